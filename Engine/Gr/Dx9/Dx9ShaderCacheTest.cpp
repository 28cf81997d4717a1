// Shader caches on the software device: data ids and their reuse, generated entries with the
// simplification a refusing device forces, and the "CDHS" precache image.
#include "Engine/Gr/Dx9/Dx9Fvf.h"
#include "Engine/Gr/Dx9/Dx9ShaderCache.h"
#include "Engine/Gr/Dx9/Dx9ShaderGen.h"
#include "Platform/Direct3D9/D3d9.h"
#include "Platform/Direct3D9/SoftDevice.h"
#include "Platform/System/Testing/SysTesting.h"
#include "Platform/Window/Testing/WndTesting.h"
#include "Platform/Window/Window.h"
#include "Services/Packfile/PackFile.h"
#include "Services/Reflection/Reflection.h"
#include "Testing/Testing.h"

#include <algorithm>
#include <string>
#include <vector>

namespace DxShaderCacheTests {

constexpr u32 kXyzB1Format = 0x6;

struct CacheDeviceFixture : ::testing::Test {
    void Open(const char* profile) {
        WndResetForTests();
        D3d9FaultClear();
        D3d9InstallProfile(*D3d9FindProfile(profile));
        WndCreateInfo info{u"device", 0, 0, 64, 48, WND_STYLE_VISIBLE, nullptr, WndDefProc, nullptr};
        window = WndCreate(info);
        ASSERT_NE(window, nullptr);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS pp{};
        pp.Windowed = TRUE;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
                  D3D_OK);
        vs = IDxVsCacheCreate(device);
        data = IDxShaderCacheCreate(device);
    }
    void SetUp() override { Open("generic"); }
    void TearDown() override {
        IDxVsCacheDestroy(vs);
        vs = nullptr;
        if (data)
            IDxShaderCacheDestroy(data);
        if (device)
            device->Release();
        if (d3d)
            d3d->Release();
        D3d9FaultClear();
        WndResetForTests();
        SysResetForTests();
    }
    IDirect3DVertexShader9* Get(u32 params, u32 fvf, std::vector<u32> texGen, u32 version = 0x200,
                                const DxConstMap** map = nullptr, u32 fileId = 0) {
        return IDxVsCacheGetShader(vs, map, params, fvf, u32(texGen.size()), texGen.data(), IDxBoneCapacity(device),
                                   fileId, version);
    }
    static bool Has(const DxConstMap* map, u32 id) {
        for (size_t i = 0; i < map->size(); i += 2)
            if ((*map)[i] == id)
                return true;
        return false;
    }

    HWND window = nullptr;
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    DxVsCache* vs = nullptr;
    DxShaderCache* data = nullptr;
};

std::vector<u32> VertexCode(u32 texGenWord) {
    std::vector<u32> tokens, consts;
    IDxVsGenerate(&tokens, &consts, 0, 0x2 | 0x100, 1, &texGenWord, 10, 0, 0x200);
    return tokens;
}

DxShaderDataDesc Desc(const std::vector<u32>& tokens, const std::vector<u32>& regs, const std::vector<u32>& consts) {
    DxShaderDataDesc d;
    d.tokenCount = u32(tokens.size());
    d.tokens = tokens.data();
    d.constRegisterCount = u32(regs.size());
    d.constRegisters = regs.data();
    d.constTokenCount = u32(consts.size());
    d.constTokens = consts.data();
    return d;
}

TEST_F(CacheDeviceFixture, DataIdsAreSharedAndReusedMostRecentlyFreedFirst) {
    const std::vector<u32> regs = {(4u << 16) | 0}, consts = {DX_CONST_WORLD_VIEW_PROJ};
    std::vector<std::vector<u32>> code;
    for (u32 word : {TexGen(0), TexGen(0, 0, TEXGEN_FLAG_SPHERE_MAP), TexGen(TEXGEN_NORMAL, 0),
                     TexGen(TEXGEN_EYE_VECTOR), TexGen(TEXGEN_DEPTH), TexGen(TEXGEN_DOWN, 3)})
        code.push_back(VertexCode(word));
    for (u32 i = 0; i < 6; ++i)
        EXPECT_EQ(IDxShaderDataRegister(data, Desc(code[i], regs, consts)), i);
    EXPECT_EQ(IDxShaderDataRegister(data, Desc(code[2], regs, consts)), 2u);
    EXPECT_EQ(IDxShaderDataRefCount(data, 2), 2u);
    IDxShaderDataRelease(data, 2);
    EXPECT_EQ(IDxShaderDataRefCount(data, 2), 1u);
    // Different constants make different code.
    const std::vector<u32> otherRegs = {(4u << 16) | 8};
    EXPECT_EQ(IDxShaderDataRegister(data, Desc(code[0], otherRegs, consts)), 6u);
    // Release 3, then 5: the next two new registrations get 5, then 3.
    const DxConstMap* map = nullptr;
    ASSERT_NE(IDxShaderCacheGetVertexShader(data, &map, 3, 0x200), nullptr);
    EXPECT_EQ(*map, (DxConstMap{DX_CONST_WORLD_VIEW_PROJ, (4u << 16) | 0}));
    IDxShaderDataRelease(data, 3);
    IDxShaderDataRelease(data, 5);
    const std::vector<u32> fresh1 = VertexCode(TexGen(TEXGEN_POSITION, 3)), fresh2 = VertexCode(TexGen(TEXGEN_NORMAL, 3));
    EXPECT_EQ(IDxShaderDataRegister(data, Desc(fresh1, regs, consts)), 5u);
    EXPECT_EQ(IDxShaderDataRegister(data, Desc(fresh2, regs, consts)), 3u);
    for (u32 id : {0u, 1u, 2u, 3u, 4u, 5u, 6u})
        IDxShaderDataRelease(data, id);
}

TEST_F(CacheDeviceFixture, RefusedKeysDropWindsThenSpotsThenPointsThenHaze) {
    const u32 fvf = 0x2 | D3DFVF_NORMAL | D3DFVF_DIFFUSE | 0x100;
    const u32 params = VsGenParams(2, 2, 1, 0, 1, VS_GEN_FLAG_GROUND_COVER);
    const std::vector<u32> texGen = {TexGen(0), TexGen(TEXGEN_LIGHTING), TexGen(TEXGEN_HAZE)};
    struct Step {
        u32 refusals;
        bool winds, spot, points, haze, shader;
    };
    // Point light 1 uses slot 9, the spot light's position 7 + 2 * 2 = 11 while both points stay.
    const Step steps[] = {
        {0, true, true, true, true, true},   {1, true, true, true, true, true},
        {2, false, true, true, true, true},  {3, false, false, true, true, true},
        {4, false, false, true, true, true}, {5, false, false, false, true, true},
        {6, false, false, false, false, true}, {7, false, false, false, false, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.refusals);
        IDxVsCacheLoad(vs, nullptr, 0);
        D3d9FaultClear();
        if (s.refusals) {
            D3d9FaultRule rule;
            rule.call = D3D9_CALL_CREATE_VERTEX_SHADER;
            rule.first = 1;
            rule.last = s.refusals;
            rule.result = D3DERR_INVALIDCALL;
            D3d9FaultAdd(rule);
        }
        const DxConstMap* map = nullptr;
        IDirect3DVertexShader9* shader = Get(params, fvf, texGen, 0x200, &map);
        EXPECT_EQ(shader != nullptr, s.shader);
        if (!s.shader) {
            EXPECT_TRUE(map->empty());
            continue;
        }
        EXPECT_EQ(Has(map, DX_CONST_POINT_WIND_POS), s.winds);
        EXPECT_EQ(Has(map, DX_CONST_POINT_WIND_POS + 1), s.winds && s.refusals == 0);
        EXPECT_EQ(Has(map, 11), s.spot);
        EXPECT_EQ(Has(map, 9), s.refusals < 4);
        EXPECT_EQ(Has(map, 7), s.points);
        EXPECT_EQ(Has(map, DX_CONST_HAZE), s.haze);
        // Filed under the key asked for: the next lookup makes nothing.
        const u32 hits = s.refusals ? D3d9FaultHits(0) : 0;
        EXPECT_EQ(Get(params, fvf, texGen, 0x200), shader);
        if (s.refusals) {
            EXPECT_EQ(D3d9FaultHits(0), hits);
        }
        EXPECT_EQ(IDxVsCacheCount(vs), 1u);
    }
}

TEST_F(CacheDeviceFixture, TinyLimitsSimplifyAKeyTheDeviceRefuses) {
    TearDown();
    Open("tiny");
    // Eight point lights and five spot lights lit three times over: far past vs_2_0's slots.
    const u32 params = VsGenParams(0, 8, 5, 0, 3, 0);
    const u32 fvf = 0x2 | D3DFVF_NORMAL | 0x100;
    const std::vector<u32> texGen = {TexGen(TEXGEN_LIGHTING), TexGen(TEXGEN_LIGHTING_WRAP), TexGen(TEXGEN_SH_RED),
                                     TexGen(TEXGEN_HAZE)};
    const DxConstMap* map = nullptr;
    IDirect3DVertexShader9* shader = Get(params, fvf, texGen, 0x200, &map);
    ASSERT_NE(shader, nullptr);
    // Spots go first: none left while point lights remain.
    EXPECT_FALSE(Has(map, 7 + 2 * 8));
    EXPECT_TRUE(Has(map, 7));
    EXPECT_TRUE(Has(map, DX_CONST_HAZE));
    EXPECT_EQ(Get(params, fvf, texGen, 0x200), shader);
}

TEST_F(CacheDeviceFixture, KeysPastThePaletteAreSimplifiedLikeRefusedOnes) {
    const u32 fvf = kXyzB1Format | D3DFVF_NORMAL | 0x800;
    std::vector<u32> texGen;
    for (u32 i = 0; i < 4; ++i) {
        texGen.push_back(TexGen(2 * i) | (i << TEXGEN_PACK_REG_SHIFT));
        texGen.push_back(TexGen(2 * i + 1, 0, TEXGEN_FLAG_PACK_HIGH) | (i << TEXGEN_PACK_REG_SHIFT));
    }
    for (u32 word : {TexGen(TEXGEN_LIGHTING), TexGen(TEXGEN_HAZE), TexGen(TEXGEN_DISTANCE_BANDS),
                     TexGen(TEXGEN_LIGHT_PROJECTION), TexGen(TEXGEN_HALF_ANGLE, 2), TexGen(TEXGEN_EYE_VECTOR)})
        texGen.push_back(word);
    const DxConstMap* map = nullptr;
    Testing::CLogCapture log;
    ASSERT_NE(Get(VsGenParams(0, 8, 5, 8, 3, VS_GEN_FLAG_CONSTANT_W), fvf, texGen, 0x300, &map), nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "reach the bone palette")) << log.Joined();
    EXPECT_TRUE(Has(map, 7));
    for (size_t i = 0; i + 1 < map->size(); i += 2) {
        if ((*map)[i] != DX_CONST_BONES) {
            EXPECT_LE(((*map)[i + 1] & 0xFFFF) + ((*map)[i + 1] >> 16), 61u);
        }
    }
}

TEST_F(CacheDeviceFixture, SaveAndLoadRoundTrip) {
    const u32 fvf = 0x2 | D3DFVF_NORMAL | 0x200;
    Get(VsGenParams(0, 1, 1, 0, 3, 0), fvf, {TexGen(0), TexGen(TEXGEN_HAZE)});
    Get(VsGenParams(0, 2, 0, 1, 2, VS_GEN_FLAG_FAR_PLANE), fvf, {TexGen(1)}, 0x300);
    Get(0, 0x2, {});
    TArray<u8> image;
    IDxVsCacheSave(vs, &image);
    EXPECT_EQ(PackFileGetType(image.Count(), image.Ptr()), DX_SHADER_CACHE_FOURCC);
    std::vector<VertexShaderKey> keys;
    EXPECT_EQ(IDxVsCacheReadKeys(image.Ptr(), image.Count(), &keys), 3u);
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].vsGenParams, VsGenParams(0, 1, 1, 0, 3, 0));
    EXPECT_EQ(keys[1].vsGenParams, VsGenParams(0, 2, 0, 1, 2, VS_GEN_FLAG_FAR_PLANE));
    EXPECT_EQ(keys[1].vsVersion, 0x300u);
    EXPECT_EQ(keys[0].texGenCount, 2u);
    EXPECT_EQ(keys[0].texGen[1], TexGen(TEXGEN_HAZE));

    DxVsCache* other = IDxVsCacheCreate(device);
    Testing::CLogCapture log;
    IDxVsCacheLoad(other, image.Ptr(), image.Count());
    EXPECT_TRUE(log.Contains(LOG_DEBUG, "Loaded 3 precached vertex shaders in")) << log.Joined();
    EXPECT_EQ(IDxVsCacheCount(other), 3u);
    const u32 texGen0 = TexGen(1);
    EXPECT_NE(IDxVsCacheGetShader(other, nullptr, VsGenParams(0, 2, 0, 1, 2, VS_GEN_FLAG_FAR_PLANE), fvf, 1, &texGen0,
                                  IDxBoneCapacity(device), 0, 0x300),
              nullptr);
    EXPECT_EQ(IDxVsCacheCount(other), 3u);
    IDxVsCacheDestroy(other);
    // A null image empties the cache.
    IDxVsCacheLoad(vs, nullptr, 0);
    EXPECT_EQ(IDxVsCacheCount(vs), 0u);
    TArray<u8> empty;
    IDxVsCacheSave(vs, &empty);
    keys.clear();
    EXPECT_EQ(IDxVsCacheReadKeys(empty.Ptr(), empty.Count(), &keys), 0u);
}

TEST_F(CacheDeviceFixture, WarningsAndPrecompiledEntriesAreNotSaved) {
    const std::vector<u32> code = VertexCode(TexGen(0));
    const std::vector<u32> regs = {(4u << 16) | 0}, consts = {DX_CONST_WORLD_VIEW_PROJ};
    const u32 id = IDxShaderDataRegister(data, Desc(code, regs, consts));
    ASSERT_NE(IDxShaderCacheGetVertexShader(data, nullptr, id, 0x200), nullptr);
    // Vegetation without vertex colour: a shader with one warning.
    ASSERT_NE(Get(VS_GEN_FLAG_VEGETATION, 0x2 | D3DFVF_NORMAL | 0x100, {TexGen(0)}, 0x200, nullptr, 0x77), nullptr);
    TArray<u8> image;
    IDxVsCacheSave(vs, &image);
    std::vector<VertexShaderKey> keys;
    EXPECT_EQ(IDxVsCacheReadKeys(image.Ptr(), image.Count(), &keys), 0u);
    EXPECT_TRUE(keys.empty());
    IDxShaderDataRelease(data, id);
}

// The older chunk layout, written as stored files have it.
struct PackVertexShaderKeyV0 {
    u32 params;
    u32 vertexFormat;
    u32 texGenCount;
    u32 texGen[14];
    u32 vsVersion;
};
struct PackShaderCacheV0 {
    TPackArray<PackVertexShaderKeyV0> data;
};
PACK_DEF(PackVertexShaderKeyV0, 72, PACK_FIELD(PACK_TYPE_DWORD, params), PACK_FIELD(PACK_TYPE_DWORD, vertexFormat),
         PACK_FIELD(PACK_TYPE_DWORD, texGenCount), PACK_FIELD_FIXED(texGen, PackElemDwordDef, 14),
         PACK_FIELD(PACK_TYPE_DWORD, vsVersion));
PACK_DEF(PackShaderCacheV0, 8, PACK_FIELD_SUB(PACK_TYPE_ARRAY, data, PackVertexShaderKeyV0Def));

TArray<u8> V0Image(std::vector<PackVertexShaderKeyV0> records) {
    PackShaderCacheV0 root{{u32(records.size()), records.data()}};
    CPackFile* file = PackFileCreateEmpty(DX_SHADER_CACHE_FOURCC);
    EXPECT_TRUE(file->ChunkWrite(DX_SHADER_CACHE_FOURCC, 0, PackShaderCacheV0Def, &root));
    TArray<u8> image;
    file->Serialize(&image);
    file->Release();
    return image;
}

TEST_F(CacheDeviceFixture, VersionZeroImagesLoadWithoutSpotLights) {
    // params: 2 winds, 3 points, 1 texture transform, haze 2, flags bit 14 -> far plane (23 - 17 = 6).
    const u32 params = 2 | (3u << 3) | (1u << 8) | (2u << 12) | ((VS_GEN_FLAG_FAR_PLANE >> 17) << 14);
    PackVertexShaderKeyV0 r{};
    r.params = params;
    r.vertexFormat = 0x2 | D3DFVF_NORMAL | 0x100;
    r.texGenCount = 1;
    r.texGen[0] = TexGen(0);
    r.vsVersion = 0x200;
    const TArray<u8> image = V0Image({r});
    std::vector<VertexShaderKey> keys;
    ASSERT_EQ(IDxVsCacheReadKeys(image.Ptr(), image.Count(), &keys), 1u);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].vsGenParams, VsGenParams(2, 3, 0, 1, 2, VS_GEN_FLAG_FAR_PLANE));
    EXPECT_EQ(keys[0].vertexFormat, r.vertexFormat);
    IDxVsCacheLoad(vs, image.Ptr(), image.Count());
    EXPECT_EQ(IDxVsCacheCount(vs), 1u);
}

TEST_F(CacheDeviceFixture, BadRecordsAndImagesAreSkippedWithALogLine) {
    PackVertexShaderKeyV0 good{}, tooMany{}, badVersion{};
    good.vertexFormat = 0x2;
    good.vsVersion = 0x200;
    tooMany = good;
    tooMany.texGenCount = 15;
    badVersion = good;
    badVersion.vsVersion = 0x101;
    const TArray<u8> image = V0Image({tooMany, good, badVersion});
    Testing::CLogCapture log;
    IDxVsCacheLoad(vs, image.Ptr(), image.Count());
    EXPECT_EQ(IDxVsCacheCount(vs), 1u);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Shader precache record 0 skipped: texGenCount above 14")) << log.Joined();
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Shader precache record 2 skipped")) << log.Joined();
    // Every truncation of a valid image is refused or read, never asserted on.
    for (u32 n = 1; n < image.Count(); ++n) {
        std::vector<u8> cut(image.Ptr(), image.Ptr() + n);
        std::vector<VertexShaderKey> keys;
        IDxVsCacheReadKeys(cut.data(), n, &keys);
        EXPECT_LE(keys.size(), 1u);
    }
    const u8 junk[16] = {1, 2, 3};
    std::vector<VertexShaderKey> keys;
    EXPECT_EQ(IDxVsCacheReadKeys(junk, sizeof junk, &keys), 0u);
}

// The image as bytes: 12-byte pack header, 16-byte chunk header, the 8-byte root (count and the
// offset to the records), then 75-byte records without padding, then the reference table.
TEST(ShaderPrecacheLayoutTest, RecordsAreSeventyFiveBytesWithTheHazeModeSignExtended) {
    VertexShaderKey key;
    key.vsGenParams = VsGenParams(3, 9, 2, 5, 2, VS_GEN_FLAG_FAR_PLANE | VS_GEN_FLAG_WAVE_FORM);
    key.vertexFormat = 0x12345678;
    key.texGenCount = 2;
    key.texGen[0] = 0xA1A2A3A4;
    key.texGen[1] = 0xB1B2B3B4;
    key.texGen[2] = 0xCCCCCCCC;  // past the count: written as 0
    key.vsVersion = 0x300;
    TArray<u8> image;
    IDxVsCacheWriteKeys({key, key}, &image);
    ASSERT_GE(image.Count(), 36u + 2 * 75u + 8u);
    const u8* b = image.Ptr();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 8), 4), "CDHS");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 12), 4), "CDHS");
    EXPECT_EQ(b[16 + 4] | (b[16 + 5] << 8), 1);  // chunk version
    auto u32At = [&](u32 at) { return u32(b[at]) | (u32(b[at + 1]) << 8) | (u32(b[at + 2]) << 16) | (u32(b[at + 3]) << 24); };
    EXPECT_EQ(u32At(24), 8u + 2 * 75u);  // data bytes
    EXPECT_EQ(u32At(28), 2u);            // record count
    const u8* r = b + 36;
    const u8 params[7] = {3, 9, 2, 5, 0xFE, u8((VS_GEN_FLAG_FAR_PLANE >> 17) & 0xFF),
                          u8((VS_GEN_FLAG_FAR_PLANE | VS_GEN_FLAG_WAVE_FORM) >> 25)};
    EXPECT_EQ(std::vector<u8>(r, r + 7), std::vector<u8>(params, params + 7));
    EXPECT_EQ(u32At(36 + 7), 0x12345678u);
    EXPECT_EQ(u32At(36 + 11), 2u);
    EXPECT_EQ(u32At(36 + 15), 0xA1A2A3A4u);
    EXPECT_EQ(u32At(36 + 19), 0xB1B2B3B4u);
    EXPECT_EQ(u32At(36 + 23), 0u);
    EXPECT_EQ(u32At(36 + 71), 0x300u);
    EXPECT_EQ(u32At(36 + 75 + 71), 0x300u);
    // Read back: the same key, the bytes past the count zero.
    std::vector<VertexShaderKey> keys;
    ASSERT_EQ(IDxVsCacheReadKeys(b, image.Count(), &keys), 2u);
    EXPECT_EQ(keys[0].vsGenParams, key.vsGenParams);
    EXPECT_EQ(keys[0].texGen[2], 0u);
    // A stored haze byte of 2 (unsigned) reads like 0xFE.
    std::vector<u8> copy(b, b + image.Count());
    copy[36 + 4] = 2;
    keys.clear();
    ASSERT_EQ(IDxVsCacheReadKeys(copy.data(), u32(copy.size()), &keys), 2u);
    EXPECT_EQ(keys[0].vsGenParams, key.vsGenParams);
}

// A draw through a generated shader: the declaration of the vertex format, the shader from the
// cache, its constant map for the upload, and the pixels read back.
TEST_F(CacheDeviceFixture, ADrawWithAGeneratedShaderReadsBackItsColourAndPlace) {
    const u32 fvf = 0x2 | D3DFVF_DIFFUSE;
    const DxConstMap* map = nullptr;
    IDirect3DVertexShader9* shader =
        Get(0, fvf, {TexGen(TEXGEN_LIGHTING, 0, TEXGEN_FLAG_COLOR_OUTPUT)}, 0x200, &map);
    ASSERT_NE(shader, nullptr);
    IDirect3DVertexDeclaration9* decl = IDxBuildVertexDecl(device, fvf);
    ASSERT_NE(decl, nullptr);
    // ps_2_0: dcl v0; mov oC0, v0.
    const u32 ps[] = {0xFFFF0200, 0x0200001F, 0x80000000, 0x900F0000,
                      0x02000001, 0x800F0800, 0x90E40000, 0x0000FFFF};
    IDirect3DPixelShader9* pixel = nullptr;
    ASSERT_EQ(device->CreatePixelShader(ps, &pixel), D3D_OK);
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(16, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &target, nullptr),
              D3D_OK);
    ASSERT_EQ(device->SetRenderTarget(0, target), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ZENABLE, 0);
    // World-view-projection halves x: the left quarter of the target stays clear.
    int wvp = -1;
    for (size_t i = 0; i < map->size(); i += 2)
        if ((*map)[i] == DX_CONST_WORLD_VIEW_PROJ)
            wvp = int((*map)[i + 1] & 0xFFFF);
    ASSERT_GE(wvp, 0);
    const f32 rows[16] = {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ASSERT_EQ(device->SetVertexShaderConstantF(u32(wvp), rows, 4), D3D_OK);
    ASSERT_EQ(device->SetVertexDeclaration(decl), D3D_OK);
    ASSERT_EQ(device->SetVertexShader(shader), D3D_OK);
    ASSERT_EQ(device->SetPixelShader(pixel), D3D_OK);
    struct Vertex {
        f32 x, y, z;
        u32 colour;
    } const v[3] = {{-1, -1, 0.5f, 0xFF20A0C0}, {3, -1, 0.5f, 0xFF20A0C0}, {-1, 3, 0.5f, 0xFF20A0C0}};
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof v[0]), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(target->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    auto px = [&](u32 x, u32 y) {
        const u8* p = static_cast<const u8*>(lr.pBits) + size_t(y) * u32(lr.Pitch) + x * 4;
        return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
    };
    EXPECT_EQ(px(12, 8), 0xFF20A0C0u);
    EXPECT_EQ(px(1, 8), 0u);
    target->UnlockRect();
    target->Release();
    pixel->Release();
    decl->Release();
}

}  // namespace DxShaderCacheTests
