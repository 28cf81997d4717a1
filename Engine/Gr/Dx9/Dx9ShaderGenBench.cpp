// Vertex shader generation per key (a cache miss), the cache hit on a draw, and reading a
// precache image of 500 keys. The device's own validator (what CreateVertexShader costs beside
// generation) is measured as the reference.
#include "Engine/Gr/Dx9/Dx9Fvf.h"
#include "Engine/Gr/Dx9/Dx9ShaderCache.h"
#include "Engine/Gr/Dx9/Dx9ShaderGen.h"
#include "Platform/Direct3D9/D3d9.h"
#include "Platform/Direct3D9/Shader.h"
#include "Platform/Direct3D9/SoftDevice.h"
#include "Platform/Window/Window.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

struct BenchKey {
    u32 params, fvf, version;
    std::vector<u32> texGen;
};

const BenchKey& LitKey() {
    static const BenchKey key{VsGenParams(0, 3, 1, 1, 1, 0),
                              0x2 | D3DFVF_NORMAL | D3DFVF_TANGENT | D3DFVF_BITANGENT | D3DFVF_DIFFUSE | 0x200,
                              0x300,
                              {TexGen(0), TexGen(1), TexGen(TEXGEN_EYE_DIRECTION, 1), TexGen(TEXGEN_LIGHTING),
                               TexGen(TEXGEN_HAZE), TexGen(TEXGEN_SH_RED)}};
    return key;
}

void BM_GenerateLitKey(benchmark::State& state) {
    const BenchKey& k = LitKey();
    for (auto _ : state) {
        std::vector<u32> tokens, consts;
        IDxVsGenerate(&tokens, &consts, k.params, k.fvf, u32(k.texGen.size()), k.texGen.data(), 65, 0, k.version);
        benchmark::DoNotOptimize(tokens.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GenerateLitKey);

void BM_GenerateMinimalKey(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<u32> tokens, consts;
        IDxVsGenerate(&tokens, &consts, 0, 0x2, 0, nullptr, 65, 0, 0x200);
        benchmark::DoNotOptimize(tokens.data());
    }
}
BENCHMARK(BM_GenerateMinimalKey);

// Reference: the device's decoder and validator on the same shader.
void BM_ValidateLitKey(benchmark::State& state) {
    const BenchKey& k = LitKey();
    std::vector<u32> tokens, consts;
    IDxVsGenerate(&tokens, &consts, k.params, k.fvf, u32(k.texGen.size()), k.texGen.data(), 65, 0, k.version);
    for (auto _ : state) {
        ShProgram program;
        std::string reason;
        benchmark::DoNotOptimize(ShParse(tokens.data(), tokens.size(), ShLimits{}, &program, &reason));
    }
}
BENCHMARK(BM_ValidateLitKey);

// 500 distinct keys written as a precache image, then read back (without the device).
void BM_ReadPrecache500(benchmark::State& state) {
    std::vector<VertexShaderKey> keys(500);
    for (u32 i = 0; i < 500; ++i) {
        keys[i].vsGenParams = VsGenParams(i % 3, i % 5, i % 2, 0, i % 4, 0);
        keys[i].vertexFormat = 0x2 | D3DFVF_NORMAL | ((i % 3) << 8);
        keys[i].texGenCount = 2;
        keys[i].texGen[0] = TexGen(i % 8);
        keys[i].texGen[1] = TexGen(TEXGEN_NORMAL, i % 4);
        keys[i].vsVersion = 0x300;
    }
    TArray<u8> image;
    IDxVsCacheWriteKeys(keys, &image);
    for (auto _ : state) {
        std::vector<VertexShaderKey> read;
        benchmark::DoNotOptimize(IDxVsCacheReadKeys(image.Ptr(), image.Count(), &read));
    }
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_ReadPrecache500);

// Reading and generating all 500 keys: what loading costs before the device creates them.
void BM_ReadAndGeneratePrecache500(benchmark::State& state) {
    std::vector<VertexShaderKey> keys(500);
    for (u32 i = 0; i < 500; ++i) {
        keys[i].vsGenParams = VsGenParams(0, i % 5, i % 2, 0, i % 4, 0);
        keys[i].vertexFormat = 0x2 | D3DFVF_NORMAL | ((i % 3) << 8);
        keys[i].texGenCount = 3;
        keys[i].texGen[0] = TexGen(i % 8);
        keys[i].texGen[1] = TexGen(TEXGEN_NORMAL, i % 4);
        keys[i].texGen[2] = TexGen(TEXGEN_LIGHTING);
        keys[i].vsVersion = 0x300;
    }
    TArray<u8> image;
    IDxVsCacheWriteKeys(keys, &image);
    for (auto _ : state) {
        std::vector<VertexShaderKey> read;
        IDxVsCacheReadKeys(image.Ptr(), image.Count(), &read);
        for (const VertexShaderKey& k : read) {
            std::vector<u32> tokens, consts;
            IDxVsGenerate(&tokens, &consts, k.vsGenParams, k.vertexFormat, k.texGenCount, k.texGen, 65, 0,
                          k.vsVersion);
            benchmark::DoNotOptimize(tokens.data());
        }
    }
}
BENCHMARK(BM_ReadAndGeneratePrecache500);

// A lookup that hits, as every draw does: the key's hash and one compare.
void BM_CacheHit(benchmark::State& state) {
    D3d9InstallProfile(*D3d9FindProfile("generic"));
    WndCreateInfo info{u"bench", 0, 0, 64, 48, WND_STYLE_VISIBLE, nullptr, WndDefProc, nullptr};
    HWND window = WndCreate(info);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    IDirect3DDevice9* device = nullptr;
    if (!d3d || d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device) != D3D_OK) {
        state.SkipWithError("no device");
        return;
    }
    DxVsCache* cache = IDxVsCacheCreate(device);
    const BenchKey& k = LitKey();
    // A few hundred other keys in the table beside the one looked up.
    for (u32 i = 0; i < 300; ++i) {
        const u32 word = TexGen(i % 8);
        IDxVsCacheGetShader(cache, nullptr, VsGenParams(0, i % 4, 0, 0, i % 3, 0), 0x2 | D3DFVF_NORMAL | ((i / 12 % 8) << 8),
                            1, &word, 65, 0, 0x300);
    }
    for (auto _ : state) {
        const DxConstMap* map = nullptr;
        benchmark::DoNotOptimize(IDxVsCacheGetShader(cache, &map, k.params, k.fvf, u32(k.texGen.size()),
                                                     k.texGen.data(), 65, 0, k.version));
    }
    IDxVsCacheDestroy(cache);
    device->Release();
    d3d->Release();
    WndDestroy(window);
}
BENCHMARK(BM_CacheHit);

}  // namespace
