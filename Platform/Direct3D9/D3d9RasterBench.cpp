// Platform/Direct3D9/D3d9RasterBench.cpp
// Fill rate of the software device on a 1024 x 768 scene of textured, blended triangles against
// llvmpipe drawing the same scene (megapixels a second; llvmpipe's thread count in the label),
// and the pixel VM's throughput on a 20-instruction program (pixels a second).
#include "Platform/Direct3D9/D3d9.h"
#include "Platform/Direct3D9/D3d9Device.h"
#include "Platform/Direct3D9/SoftDevice.h"
#include "Platform/Direct3D9/Testing/ShaderTokens.h"
#include "Platform/System/Testing/SysTesting.h"
#include "Platform/Window/Testing/WndTesting.h"
#include "Platform/Window/Window.h"
#include "Testing/GlOracle/GlOracle.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr u32 W = 1024, H = 768;

struct BenchVertex {
    f32 x, y, z, rhw;
    u32 colour;
    f32 u, v;
};

// Large overlapping triangles: about 60 full screens of pixels.
std::vector<BenchVertex> Scene() {
    std::vector<BenchVertex> v;
    u32 seed = 3;
    auto next = [&]() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (u32 i = 0; i < 120; ++i)
        for (u32 k = 0; k < 3; ++k)
            v.push_back({f32(next() % (W + 400)) - 200, f32(next() % (H + 300)) - 150, 0.5f, 1,
                         0x80000000u | (next() & 0xFFFFFF), f32(next() % 400) / 100.0f, f32(next() % 400) / 100.0f});
    return v;
}

std::vector<u8> TextureTexels() {
    std::vector<u8> t(256 * 256 * 4);
    for (u32 i = 0; i < 256 * 256; ++i) {
        t[i * 4 + 0] = u8(i * 7);
        t[i * 4 + 1] = u8(i >> 8);
        t[i * 4 + 2] = u8(i);
        t[i * 4 + 3] = 255;
    }
    return t;
}

void BM_SoftDeviceFillRate(benchmark::State& state) {
    WndResetForTests();
    D3d9InstallProfile(*D3d9FindProfile("generic"));
    WndCreateInfo info{u"bench", 0, 0, W, H, WND_STYLE_VISIBLE, nullptr, WndDefProc, nullptr};
    WndHandle window = WndCreate(info);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    IDirect3DDevice9* dev = nullptr;
    if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev) != D3D_OK) {
        state.SkipWithError("no device");
        return;
    }
    IDirect3DTexture9* tex = nullptr;
    dev->CreateTexture(256, 256, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr);
    D3DLOCKED_RECT lr{};
    tex->LockRect(0, &lr, nullptr, 0);
    const std::vector<u8> texels = TextureTexels();
    for (u32 y = 0; y < 256; ++y)
        std::memcpy(static_cast<u8*>(lr.pBits) + y * lr.Pitch, &texels[y * 1024], 1024);
    tex->UnlockRect(0);
    dev->SetTexture(0, tex);
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    IDirect3DQuery9* query = nullptr;
    dev->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query);
    const std::vector<BenchVertex> scene = Scene();
    u64 pixels = 0;
    for (auto _ : state) {
        dev->BeginScene();
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0);
        query->Issue(D3DISSUE_BEGIN);
        dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, u32(scene.size() / 3), scene.data(), sizeof(BenchVertex));
        query->Issue(D3DISSUE_END);
        dev->EndScene();
        DWORD count = 0;
        query->GetData(&count, 4, D3DGETDATA_FLUSH);
        pixels += count;
    }
    state.counters["Mpixels/s"] = benchmark::Counter(f64(pixels) / 1e6, benchmark::Counter::kIsRate);
    // A digest of the frame, so that a faster path that changes a byte shows here.
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* copy = nullptr;
    dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    dev->CreateOffscreenPlainSurface(W, H, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
    if (back && copy && dev->GetRenderTargetData(back, copy) == D3D_OK && copy->LockRect(&lr, nullptr, 0) == D3D_OK) {
        u64 digest = 1469598103934665603ull;
        for (u32 y = 0; y < H; ++y)
            for (u32 x = 0; x < W * 4; ++x)
                digest = (digest ^ static_cast<const u8*>(lr.pBits)[y * lr.Pitch + x]) * 1099511628211ull;
        copy->UnlockRect();
        state.SetLabel("frame digest " + std::to_string(digest));
    }
    if (copy)
        copy->Release();
    if (back)
        back->Release();
    query->Release();
    dev->SetTexture(0, nullptr);
    tex->Release();
    dev->Release();
    d3d->Release();
    WndResetForTests();
    SysResetForTests();
}
BENCHMARK(BM_SoftDeviceFillRate)->Unit(benchmark::kMillisecond)->UseRealTime();

// Many middle-sized draws (64 x 64 pixel quads, one draw each): what splitting a draw into bands
// costs when each draw is small.
void BM_SoftDeviceSmallDraws(benchmark::State& state) {
    WndResetForTests();
    D3d9InstallProfile(*D3d9FindProfile("generic"));
    WndCreateInfo info{u"bench", 0, 0, W, H, WND_STYLE_VISIBLE, nullptr, WndDefProc, nullptr};
    WndHandle window = WndCreate(info);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    IDirect3DDevice9* dev = nullptr;
    if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev) != D3D_OK) {
        state.SkipWithError("no device");
        return;
    }
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    u64 pixels = 0;
    for (auto _ : state) {
        dev->BeginScene();
        for (u32 i = 0; i < 192; ++i) {
            const f32 x = f32((i % 16) * 64) - 0.5f, y = f32((i / 16) * 64) - 0.5f;
            const BenchVertex v[4] = {{x, y, 0.5f, 1, 0xFF204080u + i, 0, 0}, {x + 64, y, 0.5f, 1, 0xFF204080u, 1, 0},
                                      {x, y + 64, 0.5f, 1, 0xFF204080u, 0, 1}, {x + 64, y + 64, 0.5f, 1, 0xFF204080u, 1, 1}};
            dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(BenchVertex));
        }
        dev->EndScene();
        pixels += 192 * 64 * 64;
    }
    state.counters["Mpixels/s"] = benchmark::Counter(f64(pixels) / 1e6, benchmark::Counter::kIsRate);
    dev->Release();
    d3d->Release();
    WndResetForTests();
    SysResetForTests();
}
BENCHMARK(BM_SoftDeviceSmallDraws)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LlvmpipeFillRate(benchmark::State& state) {
    Testing::CGlOracle gl;
    std::string reason;
    if (!gl.Start(W, H, &reason)) {
        state.SkipWithError(reason.c_str());
        return;
    }
    Testing::OracleTexture tex;
    tex.width = tex.height = 256;
    tex.levels = {TextureTexels()};
    for (size_t i = 0; i < tex.levels[0].size(); i += 4)
        std::swap(tex.levels[0][i], tex.levels[0][i + 2]);  // B, G, R, A to R, G, B, A
    tex.minFilter = tex.magFilter = 0x2601;
    Testing::OracleState st;
    st.blend = true;
    st.srcRgb = st.srcAlpha = 0x0302;
    st.dstRgb = st.dstAlpha = 0x0303;
    st.depthTest = true;  // the samples-passed count needs the depth stage; ALWAYS passes
    st.depthFunc = 0x0207;
    st.depthWrite = false;
    std::vector<Testing::OracleVertex> scene;
    for (const BenchVertex& v : Scene())
        scene.push_back({v.x, v.y, v.z, v.rhw,
                         {((v.colour >> 16) & 255) / 255.0f, ((v.colour >> 8) & 255) / 255.0f, (v.colour & 255) / 255.0f,
                          (v.colour >> 24) / 255.0f},
                         {v.u, v.v, 0, 1}});
    const f32 black[4] = {0, 0, 0, 0};
    u64 pixels = 0;
    for (auto _ : state) {
        gl.Clear(black, 1, 0);
        gl.Draw(scene, st, &tex);  // waits for the samples-passed result
        pixels += gl.TakeSamplesPassed();
    }
    state.counters["Mpixels/s"] = benchmark::Counter(f64(pixels) / 1e6, benchmark::Counter::kIsRate);
    state.SetLabel(gl.Renderer());
}
BENCHMARK(BM_LlvmpipeFillRate)->Unit(benchmark::kMillisecond)->UseRealTime();

// Twenty arithmetic instructions on two interpolated inputs.
void BM_PixelVmTwentyInstructions(benchmark::State& state) {
    using namespace ShTok;
    Stream ps(0xFFFF0300u);
    ps.Add({Op(D3DSIO_DCL, 2), 0x80000000u | D3DDECLUSAGE_TEXCOORD, Dst(INPUT, 0)});
    ps.Add({Op(D3DSIO_DCL, 2), 0x80000000u | D3DDECLUSAGE_TEXCOORD | (1u << 16), Dst(INPUT, 1)});
    ps.Add({Op(D3DSIO_MUL, 3), Dst(TEMP, 0), Src(INPUT, 0), Src(INPUT, 1)});
    const u32 ops[] = {D3DSIO_ADD, D3DSIO_MUL, D3DSIO_MAD, D3DSIO_MAX, D3DSIO_MIN, D3DSIO_DP3, D3DSIO_ADD, D3DSIO_MUL,
                       D3DSIO_FRC, D3DSIO_MAD, D3DSIO_DP4, D3DSIO_ADD, D3DSIO_MUL, D3DSIO_MAX, D3DSIO_LRP, D3DSIO_ADD,
                       D3DSIO_CMP, D3DSIO_MUL};
    for (u32 op : ops) {
        const bool three = op == D3DSIO_MAD || op == D3DSIO_LRP || op == D3DSIO_CMP;
        if (op == D3DSIO_FRC)
            ps.Add({Op(op, 2), Dst(TEMP, 1), Src(TEMP, 0)});
        else if (three)
            ps.Add({Op(op, 4), Dst(TEMP, 0), Src(TEMP, 0), Src(INPUT, 0), Src(INPUT, 1)});
        else
            ps.Add({Op(op, 3), Dst(TEMP, 0), Src(TEMP, 0), Src(INPUT, 1)});
    }
    ps.Add({Op(D3DSIO_MOV, 2), Dst(8, 0), Src(TEMP, 0)});
    const std::vector<DWORD> tokens = ps.Done();
    ShProgram program;
    std::string reason;
    if (!ShParse(tokens.data(), tokens.size(), ShLimits{}, &program, &reason)) {
        state.SkipWithError(reason.c_str());
        return;
    }
    CShPixelVm vm;
    vm.Bind(program, nullptr, 0, nullptr);
    ShPixelQuad quad{};
    for (u32 lane = 0; lane < 4; ++lane)
        for (u32 k = 0; k < 4; ++k) {
            quad.inputs[lane][0][k] = 0.1f * f32(lane + k);
            quad.inputs[lane][1][k] = 0.3f - 0.05f * f32(k);
        }
    for (auto _ : state) {
        vm.RunQuad(quad);
        benchmark::DoNotOptimize(quad.colour[0][0][0]);
    }
    state.counters["pixels/s"] = benchmark::Counter(f64(state.iterations()) * 4, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PixelVmTwentyInstructions);

}  // namespace

