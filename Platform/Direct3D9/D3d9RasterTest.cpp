// The pixel pipeline against analytic expectations: coverage rules, clipping, interpolation,
// depth, stencil, blending, masks, targets, sampling, block decoders, occlusion counts, the pixel
// VM in quads and determinism.
#include "Platform/Direct3D9/D3d9.h"
#include "Platform/Direct3D9/D3d9Device.h"
#include "Platform/Direct3D9/D3d9Pipeline.h"
#include "Platform/Direct3D9/SoftDevice.h"
#include "Platform/Direct3D9/Testing/ShaderTokens.h"
#include "Platform/System/Testing/SysTesting.h"
#include "Platform/Window/Testing/WndTesting.h"
#include "Platform/Window/Window.h"

#include "Testing/GlOracle/GlOracle.h"
#include "Testing/Image/TestImage.h"
#include "Testing/Testing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using ShTok::Dst;
using ShTok::Op;
using ShTok::Src;

constexpr u32 RW = 64, RH = 48;  // the window, and so the back buffer

struct TlVertex {
    f32 x, y, z, rhw;
    u32 colour;
    f32 u, v;
};
constexpr DWORD TL_FVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

u32 Ps(u32 major, u32 minor) {
    return 0xFFFF0000u | (major << 8) | minor;
}
constexpr u32 R_COLOROUT = 8, R_DEPTHOUT = 9, R_TEXTURE = 3, R_MISC = 17;

struct RasterFixture : ::testing::Test {
    WndHandle window = nullptr;
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* dev = nullptr;
    CSoftDevice* soft = nullptr;
    const char* profile = "generic";

    void SetUp() override {
        WndResetForTests();
        D3d9TraceReset();
        D3d9FaultClear();
        D3d9InstallProfile(*D3d9FindProfile(profile));
        WndCreateInfo info{u"raster", 0, 0, RW, RH, WND_STYLE_VISIBLE, nullptr, WndDefProc, nullptr};
        window = WndCreate(info);
        ASSERT_NE(window, nullptr);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS pp{};
        pp.Windowed = TRUE;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev),
                  D3D_OK);
        soft = static_cast<CSoftDevice*>(dev);
        ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.0f, 0), D3D_OK);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        ASSERT_EQ(dev->BeginScene(), D3D_OK);
    }
    void TearDown() override {
        if (dev) {
            dev->EndScene();
            dev->Release();
        }
        if (d3d)
            d3d->Release();
        D3d9FaultClear();
        WndResetForTests();
        SysResetForTests();
    }

    // B, G, R, A bytes of the back buffer.
    const u8* Px(u32 x, u32 y) const {
        const CImage& img = *soft->m_backBuffer->m_image;
        return img.bytes.data() + size_t(y) * img.pitch + size_t(x) * 4;
    }
    u32 Argb(u32 x, u32 y) const {
        const u8* p = Px(x, y);
        return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
    }
    u32 CountLit() const {
        u32 n = 0;
        for (u32 y = 0; y < RH; ++y)
            for (u32 x = 0; x < RW; ++x)
                n += (Argb(x, y) & 0xFFFFFF) != 0;
        return n;
    }
    void Tri(const TlVertex& a, const TlVertex& b, const TlVertex& c) {
        const TlVertex v[3] = {a, b, c};
        ASSERT_EQ(dev->SetFVF(TL_FVF), D3D_OK);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(TlVertex)), D3D_OK);
    }
    // A screen rectangle as two triangles sharing the diagonal.
    void Rect(f32 x0, f32 y0, f32 x1, f32 y1, u32 colour, f32 z = 0.5f) {
        const TlVertex v[4] = {{x0, y0, z, 1, colour, 0, 0}, {x1, y0, z, 1, colour, 1, 0},
                               {x0, y1, z, 1, colour, 0, 1}, {x1, y1, z, 1, colour, 1, 1}};
        ASSERT_EQ(dev->SetFVF(TL_FVF), D3D_OK);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TlVertex)), D3D_OK);
    }
    IDirect3DPixelShader9* PixelShader(const std::vector<DWORD>& tokens) {
        IDirect3DPixelShader9* ps = nullptr;
        EXPECT_EQ(dev->CreatePixelShader(tokens.data(), &ps), D3D_OK);
        return ps;
    }
    IDirect3DTexture9* Texture(u32 w, u32 h, D3DFORMAT format, const std::vector<u8>& bytes, u32 levels = 1) {
        IDirect3DTexture9* t = nullptr;
        EXPECT_EQ(dev->CreateTexture(w, h, levels, 0, format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
        if (!t)
            return nullptr;
        size_t offset = 0;
        for (u32 level = 0; level < levels; ++level) {
            D3DSURFACE_DESC desc{};
            t->GetLevelDesc(level, &desc);
            D3DLOCKED_RECT lr{};
            EXPECT_EQ(t->LockRect(level, &lr, nullptr, 0), D3D_OK);
            const D3d9FormatInfo& info = *D3d9GetFormatInfo(format);
            const u32 row = D3d9RowPitch(info, desc.Width), rows = D3d9RowCount(info, desc.Height);
            for (u32 y = 0; y < rows && offset + row <= bytes.size(); ++y, offset += row)
                std::memcpy(static_cast<u8*>(lr.pBits) + size_t(y) * lr.Pitch, &bytes[offset], row);
            t->UnlockRect(level);
        }
        return t;
    }
};

// ---- Coverage -----------------------------------------------------------------------------------
TEST_F(RasterFixture, SharedEdgesAreDrawnOnceAndPixelCentresLieAtIntegers) {
    // Additive blending shows a pixel drawn twice as 0x80.
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    const u32 c = 0xFF400000;
    // A fan of triangles around an off-centre point, edges at fractional positions.
    const f32 cx = 20.3f, cy = 17.7f;
    const f32 ring[][2] = {{3.2f, 2.5f}, {30.0f, 1.0f}, {40.5f, 20.5f}, {35.0f, 40.25f}, {10.0f, 44.0f}, {1.5f, 25.0f}};
    for (u32 i = 0; i < 6; ++i) {
        const auto& p = ring[i];
        const auto& q = ring[(i + 1) % 6];
        Tri({cx, cy, 0.5f, 1, c, 0, 0}, {p[0], p[1], 0.5f, 1, c, 0, 0}, {q[0], q[1], 0.5f, 1, c, 0, 0});
    }
    u32 lit = 0;
    for (u32 y = 0; y < RH; ++y)
        for (u32 x = 0; x < RW; ++x) {
            const u32 red = Px(x, y)[2];
            ASSERT_TRUE(red == 0 || red == 0x40) << x << "," << y << " drawn " << red / 0x40 << " times";
            lit += red != 0;
        }
    EXPECT_GT(lit, 900u);

    // A rectangle from (1, 1) to (5, 3) covers the centres 1..4 x 1..2: exactly 8 pixels, and a
    // rectangle with edges on the centres keeps its top and left rows only.
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), D3D_OK);
    Rect(1, 1, 5, 3, c);
    EXPECT_EQ(CountLit(), 8u);
    for (u32 y = 1; y < 3; ++y)
        for (u32 x = 1; x < 5; ++x)
            EXPECT_EQ(Px(x, y)[2], 0x40) << x << "," << y;
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), D3D_OK);
    Rect(0.5f, 0.5f, 4.5f, 2.5f, c);
    EXPECT_EQ(CountLit(), 8u);
    EXPECT_EQ(Px(1, 1)[2], 0x40);
    EXPECT_EQ(Px(0, 0)[2], 0);
}

TEST_F(RasterFixture, AQuadFromMinusHalfMapsTexelsOneToOneWithPointAndLinearFiltering) {
    // 64 x 48 texels, each its own colour.
    std::vector<u8> texels(size_t(RW) * RH * 4);
    for (u32 y = 0; y < RH; ++y)
        for (u32 x = 0; x < RW; ++x) {
            u8* p = &texels[(size_t(y) * RW + x) * 4];
            p[0] = u8(x * 4);
            p[1] = u8(y * 5);
            p[2] = u8((x * 7 + y * 13) & 255);
            p[3] = 255;
        }
    IDirect3DTexture9* tex = Texture(RW, RH, D3DFMT_A8R8G8B8, texels);
    ASSERT_NE(tex, nullptr);
    dev->SetTexture(0, tex);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    for (DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
        SCOPED_TRACE(filter);
        dev->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
        dev->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
        ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), D3D_OK);
        Rect(-0.5f, -0.5f, RW - 0.5f, RH - 0.5f, 0xFFFFFFFF);
        u32 wrong = 0;
        for (u32 y = 0; y < RH; ++y)
            for (u32 x = 0; x < RW; ++x)
                wrong += std::memcmp(Px(x, y), &texels[(size_t(y) * RW + x) * 4], 4) != 0;
        EXPECT_EQ(wrong, 0u);
    }
    dev->SetTexture(0, nullptr);
    tex->Release();
}

TEST_F(RasterFixture, ADegenerateTriangleDrawsItsSegmentInWireframeAndNothingWhenSolid) {
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    const TlVertex a{2, 3, 0.5f, 1, 0xFFFFFFFF, 0, 0}, b{10, 3, 0.5f, 1, 0xFFFFFFFF, 0, 0};
    Tri(a, a, b);
    EXPECT_EQ(CountLit(), 0u);
    dev->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
    // Additive blending: the segment is drawn once although two edges name it.
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    const TlVertex a2{2, 3, 0.5f, 1, 0xFF400000, 0, 0}, b2{10, 3, 0.5f, 1, 0xFF400000, 0, 0};
    Tri(a2, a2, b2);
    EXPECT_EQ(CountLit(), 8u);  // x = 2..9: the last pixel is not drawn
    for (u32 x = 2; x < 10; ++x)
        EXPECT_EQ(Px(x, 3)[2], 0x40) << x;
    // A vertical segment the same way.
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), D3D_OK);
    const TlVertex c{5, 10, 0.5f, 1, 0xFF400000, 0, 0}, d{5, 4, 0.5f, 1, 0xFF400000, 0, 0};
    Tri(c, d, d);
    EXPECT_EQ(CountLit(), 6u);
    for (u32 y = 5; y <= 10; ++y)
        EXPECT_EQ(Px(5, y)[2], 0x40) << y;
}

// Line primitives draw their end pixel unless D3DRS_LASTPIXEL is off (it is on by default);
// strips draw each segment so, and the segments' shared pixels once more.
TEST_F(RasterFixture, LinesDrawTheirLastPixelUnlessLastPixelIsOff) {
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetFVF(TL_FVF);
    struct Case {
        f32 x0, y0, x1, y1;
        DWORD lastPixel;
        u32 lit;
        u32 endX, endY;  // the end pixel
    };
    const Case cases[] = {
        {2, 3, 10, 3, TRUE, 9, 10, 3},   // right: x = 2..10
        {2, 3, 10, 3, FALSE, 8, 10, 3},  // x = 2..9
        {5, 10, 5, 4, TRUE, 7, 5, 4},    // up: y = 10..4
        {5, 10, 5, 4, FALSE, 6, 5, 4},
        {1, 1, 9, 5, TRUE, 9, 9, 5},     // x-major with a slope: the end pixel sits on the end row
        {1, 1, 9, 5, FALSE, 8, 9, 5},
        {3, 3, 3.2f, 3.1f, TRUE, 1, 3, 3},  // shorter than a pixel: only its end pixel
    };
    for (const Case& k : cases) {
        ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), D3D_OK);
        dev->SetRenderState(D3DRS_LASTPIXEL, k.lastPixel);
        const TlVertex v[2] = {{k.x0, k.y0, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {k.x1, k.y1, 0.5f, 1, 0xFFFFFFFF, 0, 0}};
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_LINELIST, 1, v, sizeof(TlVertex)), D3D_OK);
        EXPECT_EQ(CountLit(), k.lit) << k.x0 << "," << k.y0 << " " << k.lastPixel;
        EXPECT_EQ(Argb(k.endX, k.endY) != 0, k.lastPixel != FALSE) << k.x0 << "," << k.y0;
    }
    // A strip of two segments with additive blending: the joint is drawn by both.
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), D3D_OK);
    dev->SetRenderState(D3DRS_LASTPIXEL, TRUE);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    const TlVertex strip[3] = {{2, 2, 0.5f, 1, 0xFF400000, 0, 0}, {6, 2, 0.5f, 1, 0xFF400000, 0, 0},
                               {6, 8, 0.5f, 1, 0xFF400000, 0, 0}};
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_LINESTRIP, 2, strip, sizeof(TlVertex)), D3D_OK);
    EXPECT_EQ(CountLit(), 11u);  // x = 2..6 on row 2, y = 2..8 in column 6, the joint shared
    EXPECT_EQ(Px(6, 2)[2], 0x80);
    EXPECT_EQ(Px(6, 8)[2], 0x40);
    EXPECT_EQ(Px(2, 2)[2], 0x40);
}

// Points are squares of D3DRS_POINTSIZE (or the vertex's own size) clamped to the size limits;
// with sprites on, every texture coordinate runs from 0 to 1 across the square.
TEST_F(RasterFixture, PointsAreSquaresOfTheirSizeAndSpritesSpanTheTexture) {
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    auto bits = [](f32 f) {
        DWORD d;
        std::memcpy(&d, &f, 4);
        return d;
    };
    struct Case {
        f32 x, y, size, maxSize;
        u32 x0, y0, side;  // the pixels drawn
    };
    const Case cases[] = {
        {10, 10, 1, 64, 10, 10, 1},      // one pixel, the nearest
        {10, 10, 4, 64, 8, 8, 4},        // 8 <= i < 12
        {10, 10, 3, 64, 9, 9, 3},        // 8.5 <= i < 11.5
        {10.5f, 10, 2, 64, 10, 9, 2},    // 9.5 <= x < 11.5, 9 <= y < 11
        {10, 10, 6, 2, 9, 9, 2},         // clamped to D3DRS_POINTSIZE_MAX
    };
    dev->SetFVF(TL_FVF);
    for (const Case& k : cases) {
        ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), D3D_OK);
        dev->SetRenderState(D3DRS_POINTSIZE, bits(k.size));
        dev->SetRenderState(D3DRS_POINTSIZE_MAX, bits(k.maxSize));
        const TlVertex v{k.x, k.y, 0.5f, 1, 0xFFFFFFFF, 0, 0};
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &v, sizeof(TlVertex)), D3D_OK);
        EXPECT_EQ(CountLit(), k.side * k.side) << k.x << " " << k.size;
        for (u32 y = k.y0; y < k.y0 + k.side; ++y)
            for (u32 x = k.x0; x < k.x0 + k.side; ++x)
                EXPECT_NE(Argb(x, y), 0u) << x << "," << y << " size " << k.size;
    }
    dev->SetRenderState(D3DRS_POINTSIZE_MAX, bits(64));

    // The vertex's own size (D3DFVF_PSIZE sits between the position and the colour).
    struct SizedVertex {
        f32 x, y, z, rhw, size;
        u32 colour;
    };
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), D3D_OK);
    dev->SetRenderState(D3DRS_POINTSIZE, bits(1));
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_PSIZE | D3DFVF_DIFFUSE);
    const SizedVertex sized{20, 20, 0.5f, 1, 6, 0xFF00FF00};
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &sized, sizeof(SizedVertex)), D3D_OK);
    EXPECT_EQ(CountLit(), 36u);
    EXPECT_EQ(Argb(17, 17), 0xFF00FF00u);
    EXPECT_EQ(Argb(22, 22), 0xFF00FF00u);

    // A sprite of 4 x 4 pixels over a 4 x 4 texture with point filtering: texel for pixel.
    std::vector<u8> texels;
    for (u32 i = 0; i < 16; ++i)
        texels.insert(texels.end(), {u8(i * 16), u8(255 - i * 16), u8(i), 255});
    IDirect3DTexture9* tex = Texture(4, 4, D3DFMT_A8R8G8B8, texels);
    dev->SetTexture(0, tex);
    dev->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE);
    dev->SetRenderState(D3DRS_POINTSIZE, bits(4));
    dev->SetFVF(TL_FVF);
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), D3D_OK);
    const TlVertex sprite{30, 20, 0.5f, 1, 0xFFFFFFFF, 0.9f, 0.9f};
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &sprite, sizeof(TlVertex)), D3D_OK);
    EXPECT_EQ(CountLit(), 16u);
    for (u32 j = 0; j < 4; ++j)
        for (u32 i = 0; i < 4; ++i) {
            const u8* px = Px(28 + i, 18 + j);
            EXPECT_EQ(px[0], u8((j * 4 + i) * 16)) << i << "," << j;
            EXPECT_EQ(px[1], u8(255 - (j * 4 + i) * 16)) << i << "," << j;
        }
    dev->SetRenderState(D3DRS_POINTSPRITEENABLE, FALSE);
    dev->SetTexture(0, nullptr);
    tex->Release();
}

TEST_F(RasterFixture, CullingFollowsScreenWinding) {
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    const TlVertex a{0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0}, b{16, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0},
        c{0, 16, 0.5f, 1, 0xFFFFFFFF, 0, 0};
    struct {
        DWORD cull;
        bool clockwise;
        bool drawn;
    } const cases[] = {{D3DCULL_CCW, true, true}, {D3DCULL_CCW, false, false}, {D3DCULL_CW, true, false},
                       {D3DCULL_CW, false, true}, {D3DCULL_NONE, false, true}};
    for (const auto& k : cases) {
        ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), D3D_OK);
        dev->SetRenderState(D3DRS_CULLMODE, k.cull);
        if (k.clockwise)
            Tri(a, b, c);  // right, then down-left: clockwise on screen
        else
            Tri(a, c, b);
        EXPECT_EQ(CountLit() > 0, k.drawn) << k.cull << " " << k.clockwise;
    }
}

// ---- Clipping and interpolation ---------------------------------------------------------------
struct ClipVertexIn {
    f32 x, y, z, w;
    u32 colour;
};

TEST_F(RasterFixture, NearFarAndUserPlanesClipInClipSpace) {
    // A vertex program passes clip-space positions and colours through.
    ShTok::Stream vs(ShTok::Vs(2, 0));
    vs.Dcl(D3DDECLUSAGE_POSITION, 0, Dst(ShTok::INPUT, 0)).Dcl(D3DDECLUSAGE_COLOR, 0, Dst(ShTok::INPUT, 1));
    vs.Add({Op(D3DSIO_MOV, 2), Dst(ShTok::RASTOUT, 0), Src(ShTok::INPUT, 0)});
    vs.Add({Op(D3DSIO_MOV, 2), Dst(ShTok::ATTROUT, 0), Src(ShTok::INPUT, 1)});
    const std::vector<DWORD> tokens = vs.Done();
    IDirect3DVertexShader9* shader = nullptr;
    ASSERT_EQ(dev->CreateVertexShader(tokens.data(), &shader), D3D_OK);
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          D3DDECL_END()};
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(dev->CreateVertexDeclaration(elements, &decl), D3D_OK);
    dev->SetVertexShader(shader);
    dev->SetVertexDeclaration(decl);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    auto quad = [&](f32 zLeft, f32 zRight, f32 w) {
        // The whole viewport; z varies from left to right.
        const ClipVertexIn v[4] = {{-w, w, zLeft, w, 0xFFFFFFFF}, {w, w, zRight, w, 0xFFFFFFFF},
                                   {-w, -w, zLeft, w, 0xFFFFFFFF}, {w, -w, zRight, w, 0xFFFFFFFF}};
        ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), D3D_OK);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]), D3D_OK);
    };
    auto litColumns = [&]() {
        u32 n = 0;
        for (u32 x = 0; x < RW; ++x)
            n += Px(x, RH / 2)[0] != 0;
        return n;
    };
    quad(0.5f, 0.5f, 1);
    EXPECT_EQ(CountLit(), RW * RH);
    // z from -1 to 1 (w 1): the half with z < 0 is in front of the near plane.
    quad(-1, 1, 1);
    EXPECT_EQ(litColumns(), RW / 2);
    EXPECT_EQ(Px(0, RH / 2)[0], 0);
    EXPECT_NE(Px(RW - 1, RH / 2)[0], 0);
    // z from 0 to 2 (w 1): the half beyond z = w is behind the far plane.
    quad(0, 2, 1);
    EXPECT_EQ(litColumns(), RW / 2);
    EXPECT_NE(Px(0, RH / 2)[0], 0);
    // With w = 2 the same screen area: clipping is homogeneous.
    quad(-2, 2, 2);
    EXPECT_EQ(litColumns(), RW / 2);
    // A user plane keeps y >= 0 in clip space: the upper half of the screen.
    const f32 plane[4] = {0, 1, 0, 0};
    dev->SetClipPlane(0, plane);
    dev->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
    quad(0.5f, 0.5f, 1);
    EXPECT_EQ(CountLit(), RW * RH / 2);
    EXPECT_NE(Px(3, 0)[0], 0);
    EXPECT_EQ(Px(3, RH - 1)[0], 0);
    dev->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
    dev->SetVertexShader(nullptr);
    dev->SetVertexDeclaration(nullptr);
    decl->Release();
    shader->Release();
}

TEST_F(RasterFixture, InterpolationIsPerspectiveCorrect) {
    // A horizontal ramp of u with 1/w from 1 (left) to 1/4 (right): at the screen middle the
    // perspective-correct u is 1/5 of the way, not 1/2.
    std::vector<u8> ramp(256 * 4);
    for (u32 x = 0; x < 256; ++x) {
        ramp[x * 4 + 0] = ramp[x * 4 + 1] = ramp[x * 4 + 2] = u8(x);
        ramp[x * 4 + 3] = 255;
    }
    IDirect3DTexture9* tex = Texture(256, 1, D3DFMT_A8R8G8B8, ramp);
    ASSERT_NE(tex, nullptr);
    dev->SetTexture(0, tex);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    const f32 x0 = -0.5f, x1 = 63.5f;
    const TlVertex v[4] = {{x0, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0.5f}, {x1, -0.5f, 0.5f, 0.25f, 0xFFFFFFFF, 1, 0.5f},
                           {x0, 47.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0.5f}, {x1, 47.5f, 0.5f, 0.25f, 0xFFFFFFFF, 1, 0.5f}};
    ASSERT_EQ(dev->SetFVF(TL_FVF), D3D_OK);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TlVertex)), D3D_OK);
    for (u32 x : {0u, 16u, 32u, 48u, 63u}) {
        const f64 s = (f64(x) - x0) / (x1 - x0);  // screen fraction
        const f64 u = s * 0.25 / ((1 - s) * 1 + s * 0.25);
        const i32 expected = i32(u * 256);
        EXPECT_NEAR(Px(x, 20)[0], expected, 1) << x;
    }
    dev->SetTexture(0, nullptr);
    tex->Release();
}

// ---- Depth, stencil, occlusion ------------------------------------------------------------------
TEST_F(RasterFixture, DepthFunctionsCompareAtTheStoredPrecision) {
    struct {
        DWORD func;
        f32 z;
        bool passes;
    } const cases[] = {
        {D3DCMP_LESS, 0.25f, true},          {D3DCMP_LESS, 0.5f, false},      {D3DCMP_LESSEQUAL, 0.5f, true},
        {D3DCMP_EQUAL, 0.5f, true},          {D3DCMP_EQUAL, 0.5001f, false},  {D3DCMP_GREATER, 0.75f, true},
        {D3DCMP_GREATER, 0.5f, false},       {D3DCMP_NOTEQUAL, 0.5f, false},  {D3DCMP_GREATEREQUAL, 0.5f, true},
        {D3DCMP_NEVER, 0.0f, false},         {D3DCMP_ALWAYS, 1.0f, true},
    };
    for (const auto& k : cases) {
        ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 0.5f, 0), D3D_OK);
        dev->SetRenderState(D3DRS_ZFUNC, k.func);
        Rect(0, 0, 8, 8, 0xFFFFFFFF, k.z);
        EXPECT_EQ(CountLit(), k.passes ? 64u : 0u) << k.func << " " << k.z;
    }
}

TEST_F(RasterFixture, DepthBiasAndSlopeScaledBiasMoveTheTestedDepth) {
    const CImage& depth = *soft->m_depth->m_image;
    auto stored = [&](u32 x, u32 y) {
        u32 word;
        std::memcpy(&word, depth.bytes.data() + size_t(y) * depth.pitch + x * 4, 4);
        return word >> 8;
    };
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1, 0), D3D_OK);
    Rect(0, 0, 8, 8, 0xFFFFFFFF, 0.5f);
    EXPECT_EQ(stored(3, 3), 8388608u);  // round(0.5 * (2^24 - 1))
    f32 bias = 0.125f;
    dev->SetRenderState(D3DRS_DEPTHBIAS, *reinterpret_cast<DWORD*>(&bias));
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    Rect(0, 0, 8, 8, 0xFFFFFFFF, 0.5f);
    EXPECT_EQ(stored(3, 3), u32(0.625 * 16777215 + 0.5));
    bias = 0;
    dev->SetRenderState(D3DRS_DEPTHBIAS, 0);
    // z rises 0.01 a pixel along x: a slope scale of 2 adds 0.02.
    f32 scale = 2;
    dev->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, *reinterpret_cast<DWORD*>(&scale));
    const TlVertex v[3] = {{0, 0, 0.1f, 1, 0xFFFFFFFF, 0, 0}, {32, 0, 0.42f, 1, 0xFFFFFFFF, 0, 0},
                           {0, 32, 0.1f, 1, 0xFFFFFFFF, 0, 0}};
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(TlVertex)), D3D_OK);
    EXPECT_NEAR(f64(stored(10, 2)) / 16777215.0, 0.1 + 0.01 * 10 + 0.02, 1e-6);
}

TEST_F(RasterFixture, StencilOperationsFollowTheirTests) {
    const CImage& depth = *soft->m_depth->m_image;
    auto stencilAt = [&](u32 x, u32 y) { return u32(depth.bytes[size_t(y) * depth.pitch + x * 4]); };
    struct {
        DWORD op;
        u32 before;
        u32 after;
    } const ops[] = {{D3DSTENCILOP_KEEP, 7, 7},      {D3DSTENCILOP_ZERO, 7, 0},      {D3DSTENCILOP_REPLACE, 7, 0x35},
                     {D3DSTENCILOP_INCRSAT, 255, 255}, {D3DSTENCILOP_DECRSAT, 0, 0}, {D3DSTENCILOP_INVERT, 0x0F, 0xF0},
                     {D3DSTENCILOP_INCR, 255, 0},    {D3DSTENCILOP_DECR, 0, 255},    {D3DSTENCILOP_INCR, 7, 8}};
    dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    dev->SetRenderState(D3DRS_STENCILREF, 0x35);
    for (const auto& k : ops) {
        for (u32 which = 0; which < 3; ++which) {  // pass, stencil fail, depth fail
            ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 0.5f, k.before),
                      D3D_OK);
            dev->SetRenderState(D3DRS_STENCILPASS, which == 0 ? k.op : D3DSTENCILOP_KEEP);
            dev->SetRenderState(D3DRS_STENCILFAIL, which == 1 ? k.op : D3DSTENCILOP_KEEP);
            dev->SetRenderState(D3DRS_STENCILZFAIL, which == 2 ? k.op : D3DSTENCILOP_KEEP);
            dev->SetRenderState(D3DRS_STENCILFUNC, which == 1 ? D3DCMP_NEVER : D3DCMP_ALWAYS);
            Rect(0, 0, 4, 4, 0xFFFFFFFF, which == 2 ? 0.75f : 0.25f);
            EXPECT_EQ(stencilAt(1, 1), k.after) << k.op << " " << which;
            EXPECT_EQ(stencilAt(6, 6), k.before);
            EXPECT_EQ(CountLit(), which == 0 ? 16u : 0u);
        }
    }
    // The write mask keeps the other bits; the read mask applies to both sides of the compare.
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1, 0xA5), D3D_OK);
    dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
    dev->SetRenderState(D3DRS_STENCILWRITEMASK, 0x0F);
    dev->SetRenderState(D3DRS_STENCILMASK, 0xF0);
    dev->SetRenderState(D3DRS_STENCILREF, 0xA3);
    dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);  // 0xA0 == 0xA0 under the mask
    Rect(0, 0, 4, 4, 0xFFFFFFFF, 0.25f);
    EXPECT_EQ(stencilAt(1, 1), 0xA3u);
}

TEST_F(RasterFixture, OcclusionQueriesCountThePixelsThatPassedDepthAndStencil) {
    IDirect3DQuery9* query = nullptr;
    ASSERT_EQ(dev->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), D3D_OK);
    // Half of a 20 x 10 rectangle lies behind what is already there.
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1, 0), D3D_OK);
    Rect(0, 0, 10, 48, 0xFF000000, 0.2f);
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), D3D_OK);
    D3d9FaultRule slow;
    slow.call = D3D9_CALL_QUERY_ISSUE;
    slow.effect = D3D9_FAULT_QUERY_SLOW;
    slow.count = 2;
    slow.first = slow.last = 2;  // the end of the first query
    D3d9FaultAdd(slow);
    ASSERT_EQ(query->Issue(D3DISSUE_BEGIN), D3D_OK);
    Rect(0, 5, 20, 15, 0xFFFFFFFF, 0.5f);
    ASSERT_EQ(query->Issue(D3DISSUE_END), D3D_OK);
    Rect(0, 20, 20, 30, 0xFFFFFFFF, 0.5f);  // after the end: not counted
    DWORD count = 12345;
    EXPECT_EQ(query->GetData(&count, 4, D3DGETDATA_FLUSH), S_FALSE);
    EXPECT_EQ(query->GetData(&count, 4, D3DGETDATA_FLUSH), S_FALSE);
    EXPECT_EQ(count, 12345u);
    ASSERT_EQ(query->GetData(&count, 4, D3DGETDATA_FLUSH), S_OK);
    EXPECT_EQ(count, 100u);
    EXPECT_EQ(CountLit(), 200u);

    // Stencil failures are not counted either; an empty draw counts 0.
    dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_NEVER);
    ASSERT_EQ(query->Issue(D3DISSUE_BEGIN), D3D_OK);
    Rect(30, 0, 40, 10, 0xFFFFFFFF, 0.5f);
    ASSERT_EQ(query->Issue(D3DISSUE_END), D3D_OK);
    ASSERT_EQ(query->GetData(&count, 4, 0), S_OK);
    EXPECT_EQ(count, 0u);

    // An event query is ready once issued.
    IDirect3DQuery9* event = nullptr;
    ASSERT_EQ(dev->CreateQuery(D3DQUERYTYPE_EVENT, &event), D3D_OK);
    ASSERT_EQ(event->Issue(D3DISSUE_END), D3D_OK);
    BOOL done = FALSE;
    EXPECT_EQ(event->GetData(&done, sizeof done, D3DGETDATA_FLUSH), S_OK);
    EXPECT_TRUE(done);
    event->Release();
    // A query released between begin and end stops counting without harm.
    ASSERT_EQ(query->Issue(D3DISSUE_BEGIN), D3D_OK);
    query->Release();
    dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    Rect(30, 0, 40, 10, 0xFFFFFFFF, 0.5f);
    EXPECT_TRUE(soft->m_activeQueries.empty());
}

// ---- Blending, masks, targets, scissor ----------------------------------------------------------
TEST_F(RasterFixture, EveryBlendFactorAndOperation) {
    // Destination (0.2, 0.4, 0.6, 0.8) as bytes 51, 102, 153, 204; source (0.6, 0.2, 1.0, 0.4).
    const f32 s[4] = {0.6f, 0.2f, 1.0f, 0.4f}, d[4] = {0.2f, 0.4f, 0.6f, 0.8f};
    const f32 k[4] = {0.2f, 0.6f, 0.8f, 0.4f};  // blend factor 0x66CC33... in ARGB below
    const DWORD kArgb = (102u << 24) | (51u << 16) | (153u << 8) | 204u;
    const f32 kf[4] = {51 / 255.0f, 153 / 255.0f, 204 / 255.0f, 102 / 255.0f};
    (void)k;
    struct Case {
        DWORD src, dst, op;
    };
    std::vector<Case> cases;
    for (DWORD f : {D3DBLEND_ZERO, D3DBLEND_ONE, D3DBLEND_SRCCOLOR, D3DBLEND_INVSRCCOLOR, D3DBLEND_SRCALPHA,
                    D3DBLEND_INVSRCALPHA, D3DBLEND_DESTALPHA, D3DBLEND_INVDESTALPHA, D3DBLEND_DESTCOLOR,
                    D3DBLEND_INVDESTCOLOR, D3DBLEND_SRCALPHASAT, D3DBLEND_BLENDFACTOR, D3DBLEND_INVBLENDFACTOR}) {
        cases.push_back({f, D3DBLEND_ONE, D3DBLENDOP_ADD});
        cases.push_back({D3DBLEND_ONE, f, D3DBLENDOP_REVSUBTRACT});
    }
    for (DWORD op : {D3DBLENDOP_ADD, D3DBLENDOP_SUBTRACT, D3DBLENDOP_REVSUBTRACT, D3DBLENDOP_MIN, D3DBLENDOP_MAX})
        cases.push_back({D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, op});
    auto factor = [&](DWORD f, u32 i) -> f32 {
        const f32 dq[4] = {51 / 255.0f, 102 / 255.0f, 153 / 255.0f, 204 / 255.0f};
        const f32 sq[4] = {153 / 255.0f, 51 / 255.0f, 1.0f, 102 / 255.0f};
        switch (f) {
        case D3DBLEND_ZERO: return 0;
        case D3DBLEND_ONE: return 1;
        case D3DBLEND_SRCCOLOR: return sq[i];
        case D3DBLEND_INVSRCCOLOR: return 1 - sq[i];
        case D3DBLEND_SRCALPHA: return sq[3];
        case D3DBLEND_INVSRCALPHA: return 1 - sq[3];
        case D3DBLEND_DESTALPHA: return dq[3];
        case D3DBLEND_INVDESTALPHA: return 1 - dq[3];
        case D3DBLEND_DESTCOLOR: return dq[i];
        case D3DBLEND_INVDESTCOLOR: return 1 - dq[i];
        case D3DBLEND_SRCALPHASAT: return i == 3 ? 1 : std::min(sq[3], 1 - dq[3]);
        case D3DBLEND_BLENDFACTOR: return kf[i];
        default: return 1 - kf[i];
        }
    };
    (void)s;
    (void)d;
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev->SetRenderState(D3DRS_BLENDFACTOR, kArgb);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    const u32 srcArgb = (102u << 24) | (153u << 16) | (51u << 8) | 255u;
    const u32 dstArgb = (204u << 24) | (51u << 16) | (102u << 8) | 153u;
    for (const Case& c : cases) {
        ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, dstArgb, 1, 0), D3D_OK);
        dev->SetRenderState(D3DRS_SRCBLEND, c.src);
        dev->SetRenderState(D3DRS_DESTBLEND, c.dst);
        dev->SetRenderState(D3DRS_BLENDOP, c.op);
        Rect(0, 0, 2, 2, srcArgb);
        const f32 sq[4] = {153 / 255.0f, 51 / 255.0f, 1.0f, 102 / 255.0f};
        const f32 dq[4] = {51 / 255.0f, 102 / 255.0f, 153 / 255.0f, 204 / 255.0f};
        const u8* p = Px(0, 0);
        const u8 got[4] = {p[2], p[1], p[0], p[3]};
        for (u32 i = 0; i < 4; ++i) {
            const f32 a = sq[i] * factor(c.src, i), b = dq[i] * factor(c.dst, i);
            f32 r = c.op == D3DBLENDOP_ADD ? a + b
                    : c.op == D3DBLENDOP_SUBTRACT ? a - b
                    : c.op == D3DBLENDOP_REVSUBTRACT ? b - a
                    : c.op == D3DBLENDOP_MIN ? std::min(sq[i], dq[i]) : std::max(sq[i], dq[i]);
            r = std::clamp(r, 0.0f, 1.0f);
            EXPECT_NEAR(got[i], r * 255, 0.51) << "src " << c.src << " dst " << c.dst << " op " << c.op << " ch " << i;
        }
    }
}

TEST_F(RasterFixture, ColourMasksScissorAndFourTargets) {
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    // Colour masks keep the masked channels.
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0x11223344, 1, 0), D3D_OK);
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0x1 | 0x4);  // red and blue
    Rect(0, 0, 2, 2, 0xAABBCCDD);
    EXPECT_EQ(Argb(0, 0), 0x11BB33DDu);
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    // The scissor limits the pixels drawn.
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), D3D_OK);
    const RECT scissor{3, 2, 7, 5};
    dev->SetScissorRect(&scissor);
    dev->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    Rect(0, 0, 20, 20, 0xFFFFFFFF);
    EXPECT_EQ(CountLit(), 12u);
    EXPECT_NE(Argb(3, 2), 0u);
    EXPECT_EQ(Argb(7, 5) & 0xFFFFFF, 0u);
    dev->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);

    // ps_3_0 writes a different constant to each of four targets, with its own mask each.
    IDirect3DSurface9* targets[3] = {};
    for (auto& t : targets)
        ASSERT_EQ(dev->CreateRenderTarget(RW, RH, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &t, nullptr), D3D_OK);
    for (u32 i = 0; i < 3; ++i)
        ASSERT_EQ(dev->SetRenderTarget(i + 1, targets[i]), D3D_OK);
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), D3D_OK);
    ShTok::Stream ps(Ps(3, 0));
    const f32 k[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
    for (u32 t = 0; t < 4; ++t) {
        ps.Add({Op(D3DSIO_DEF, 5), Dst(ShTok::CONST, t)});
        for (f32 f : k[t]) {
            u32 bits;
            std::memcpy(&bits, &f, 4);
            ps.Add({bits});
        }
    }
    for (u32 t = 0; t < 4; ++t)
        ps.Add({Op(D3DSIO_MOV, 2), Dst(R_COLOROUT, t), Src(ShTok::CONST, t)});
    IDirect3DPixelShader9* shader = PixelShader(ps.Done());
    ASSERT_NE(shader, nullptr);
    dev->SetPixelShader(shader);
    dev->SetRenderState(D3DRS_COLORWRITEENABLE3, 0x2);  // green only on the fourth
    Rect(0, 0, 4, 4, 0);
    EXPECT_EQ(Argb(1, 1), 0xFFFF0000u);
    const u32 expected[3] = {0xFF00FF00u, 0xFF0000FFu, 0x0000FF00u};
    for (u32 i = 0; i < 3; ++i) {
        const CImage& img = *static_cast<CSurface*>(targets[i])->m_image;
        u32 v;
        std::memcpy(&v, img.bytes.data() + img.pitch + 4, 4);
        EXPECT_EQ(v, expected[i]) << i;
    }
    dev->SetPixelShader(nullptr);
    shader->Release();
    for (u32 i = 0; i < 3; ++i) {
        dev->SetRenderTarget(i + 1, nullptr);
        targets[i]->Release();
    }
}

TEST_F(RasterFixture, AlphaTestComparesEightBitAlphaWithTheReference) {
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    dev->SetRenderState(D3DRS_ALPHAREF, 0x80);
    dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    Rect(0, 0, 2, 2, 0x7FFFFFFF);
    Rect(4, 0, 6, 2, 0x80FFFFFF);
    EXPECT_EQ(CountLit(), 4u);
    EXPECT_NE(Argb(4, 0), 0u);
}

TEST_F(RasterFixture, SrgbWritesBlendInLinearSpace) {
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetRenderState(D3DRS_SRGBWRITEENABLE, TRUE);
    // Linear 0.5 is stored as sRGB 188.
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), D3D_OK);
    Rect(0, 0, 2, 2, 0xFF808080);
    EXPECT_NEAR(Px(0, 0)[0], 188, 1);
    // Adding linear 0.5 twice gives 1.0 (255), where sRGB-space addition would overflow earlier
    // and a quarter twice gives linear 0.5 again: 188.
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), D3D_OK);
    Rect(0, 0, 2, 2, 0xFF404040);
    Rect(0, 0, 2, 2, 0xFF404040);
    EXPECT_NEAR(Px(0, 0)[0], 188, 1);
}

// ---- Sampling -----------------------------------------------------------------------------------
TEST_F(RasterFixture, AddressModesOutsideTheTexture) {
    // A 4 x 1 texture of 10, 20, 30, 40 read at texel centres -6..9 with point sampling.
    const std::vector<u8> bytes = {10, 10, 10, 255, 20, 20, 20, 255, 30, 30, 30, 255, 40, 40, 40, 255};
    IDirect3DTexture9* tex = Texture(4, 1, D3DFMT_A8R8G8B8, bytes);
    ASSERT_NE(tex, nullptr);
    dev->SetTexture(0, tex);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0xFF050505);
    struct {
        DWORD mode;
        u8 expected[16];
    } const cases[] = {
        {D3DTADDRESS_WRAP, {30, 40, 10, 20, 30, 40, 10, 20, 30, 40, 10, 20, 30, 40, 10, 20}},
        {D3DTADDRESS_MIRROR, {30, 40, 40, 30, 20, 10, 10, 20, 30, 40, 40, 30, 20, 10, 10, 20}},
        {D3DTADDRESS_CLAMP, {10, 10, 10, 10, 10, 10, 10, 20, 30, 40, 40, 40, 40, 40, 40, 40}},
        {D3DTADDRESS_BORDER, {5, 5, 5, 5, 5, 5, 10, 20, 30, 40, 5, 5, 5, 5, 5, 5}},
        {D3DTADDRESS_MIRRORONCE, {40, 40, 40, 30, 20, 10, 10, 20, 30, 40, 40, 40, 40, 40, 40, 40}},
    };
    for (const auto& k : cases) {
        dev->SetSamplerState(0, D3DSAMP_ADDRESSU, k.mode);
        // Pixels 0..15 read u = (x - 6 + 0.5) / 4.
        const TlVertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, -6 / 4.0f, 0.5f},
                               {15.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 10 / 4.0f, 0.5f},
                               {-0.5f, 0.5f, 0.5f, 1, 0xFFFFFFFF, -6 / 4.0f, 0.5f},
                               {15.5f, 0.5f, 0.5f, 1, 0xFFFFFFFF, 10 / 4.0f, 0.5f}};
        ASSERT_EQ(dev->SetFVF(TL_FVF), D3D_OK);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TlVertex)), D3D_OK);
        for (u32 x = 0; x < 16; ++x)
            EXPECT_EQ(Px(x, 0)[0], k.expected[x]) << "mode " << k.mode << " x " << x;
    }
    dev->SetTexture(0, nullptr);
    tex->Release();
}

TEST_F(RasterFixture, MipLevelsFollowTheFootprint) {
    // Three levels of 16, 8 and 4 texels a side: 50, 150, 250.
    std::vector<u8> bytes;
    for (u32 level = 0, size = 16; level < 3; ++level, size /= 2)
        for (u32 i = 0; i < size * size; ++i)
            bytes.insert(bytes.end(), {u8(50 + 100 * level), 0, 0, 255});
    IDirect3DTexture9* tex = Texture(16, 16, D3DFMT_A8R8G8B8, bytes, 3);
    ASSERT_NE(tex, nullptr);
    dev->SetTexture(0, tex);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    auto draw = [&](f32 repeat) {
        // 16 x 16 pixels showing `repeat` copies of the texture: a footprint of 16*repeat/16 texels.
        ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), D3D_OK);
        const TlVertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {15.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, repeat, 0},
                               {-0.5f, 15.5f, 0.5f, 1, 0xFFFFFFFF, 0, repeat}, {15.5f, 15.5f, 0.5f, 1, 0xFFFFFFFF, repeat, repeat}};
        ASSERT_EQ(dev->SetFVF(TL_FVF), D3D_OK);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TlVertex)), D3D_OK);
    };
    dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    draw(1);
    EXPECT_EQ(Px(5, 5)[0], 50);
    draw(2);
    EXPECT_EQ(Px(5, 5)[0], 150);
    draw(4);
    EXPECT_EQ(Px(5, 5)[0], 250);
    draw(16);
    EXPECT_EQ(Px(5, 5)[0], 250);  // no level beyond the last
    dev->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 1);
    draw(1);
    EXPECT_EQ(Px(5, 5)[0], 150);
    dev->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
    dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    draw(4);
    EXPECT_EQ(Px(5, 5)[0], 50);
    // Linear between levels: a footprint of 2^1.5 lies half way between 150 and 250.
    dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    draw(2.8284271f);
    EXPECT_NEAR(Px(5, 5)[0], 200, 1);
    dev->SetTexture(0, nullptr);
    tex->Release();
}

// texldd chooses the level from the derivatives it is given, not from the quad's.
TEST_F(RasterFixture, TexlddTakesTheLevelFromTheGivenDerivatives) {
    std::vector<u8> bytes;
    for (u32 level = 0, size = 16; level < 3; ++level, size /= 2)
        for (u32 i = 0; i < size * size; ++i)
            bytes.insert(bytes.end(), {u8(50 + 100 * level), 0, 0, 255});
    IDirect3DTexture9* tex = Texture(16, 16, D3DFMT_A8R8G8B8, bytes, 3);
    ASSERT_NE(tex, nullptr);
    dev->SetTexture(0, tex);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    // ps_3_0: texldd r0, v0, s0, c0, c1; mov oC0, r0.
    ShTok::Stream ps(Ps(3, 0));
    ps.Add({Op(D3DSIO_DCL, 2), 0x80000000u | D3DDECLUSAGE_TEXCOORD, Dst(ShTok::INPUT, 0)});
    ps.Add({Op(D3DSIO_DCL, 2), 0x80000000u | D3DSTT_2D, Dst(ShTok::SAMPLER, 0)});
    ps.Add({Op(D3DSIO_TEXLDD, 5), Dst(ShTok::TEMP, 0), Src(ShTok::INPUT, 0), Src(ShTok::SAMPLER, 0),
            Src(ShTok::CONST, 0), Src(ShTok::CONST, 1)});
    ps.Add({Op(D3DSIO_MOV, 2), Dst(R_COLOROUT, 0), Src(ShTok::TEMP, 0)});
    IDirect3DPixelShader9* shader = PixelShader(ps.Done());
    ASSERT_NE(shader, nullptr);
    dev->SetPixelShader(shader);
    // The quad maps texels one to one (level 0 by its own footprint); the derivatives say otherwise.
    const struct {
        f32 dsx[4], dsy[4];
        u8 expected;
    } cases[] = {
        {{1 / 16.0f, 0, 0, 0}, {0, 1 / 16.0f, 0, 0}, 50},   // one texel a pixel
        {{2 / 16.0f, 0, 0, 0}, {0, 1 / 16.0f, 0, 0}, 150},  // the larger step decides
        {{0, 0, 0, 0}, {0, 4 / 16.0f, 0, 0}, 250},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, 50},                   // no footprint: magnified
    };
    for (const auto& k : cases) {
        ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), D3D_OK);
        dev->SetPixelShaderConstantF(0, k.dsx, 1);
        dev->SetPixelShaderConstantF(1, k.dsy, 1);
        Rect(-0.5f, -0.5f, 15.5f, 15.5f, 0xFFFFFFFF);
        EXPECT_EQ(Px(5, 5)[0], k.expected) << k.dsx[0] << " " << k.dsy[1];
        EXPECT_EQ(Px(12, 3)[0], k.expected) << k.dsx[0] << " " << k.dsy[1];
    }
    dev->SetPixelShader(nullptr);
    shader->Release();
    dev->SetTexture(0, nullptr);
    tex->Release();
}

TEST_F(RasterFixture, AutomaticMipmapsFollowTheTopLevel) {
    // An 8 x 8 checker of 0 and 255: every level below averages 127.5.
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(dev->CreateTexture(8, 8, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    EXPECT_EQ(tex->GetLevelCount(), 1u);
    auto fill = [&](bool checker) {
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
        for (u32 y = 0; y < 8; ++y)
            for (u32 x = 0; x < 8; ++x) {
                u8* p = static_cast<u8*>(lr.pBits) + y * lr.Pitch + x * 4;
                p[0] = p[1] = p[2] = !checker || ((x + y) & 1) ? 255 : 0;
                p[3] = 255;
            }
        tex->UnlockRect(0);
    };
    fill(true);
    dev->SetTexture(0, tex);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    auto draw = [&]() {
        // 2 x 2 pixels over the whole texture: a footprint of 4 texels, level 2.
        const TlVertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {1.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 1, 0},
                               {-0.5f, 1.5f, 0.5f, 1, 0xFFFFFFFF, 0, 1}, {1.5f, 1.5f, 0.5f, 1, 0xFFFFFFFF, 1, 1}};
        ASSERT_EQ(dev->SetFVF(TL_FVF), D3D_OK);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TlVertex)), D3D_OK);
    };
    draw();
    EXPECT_EQ(Px(0, 0)[0], 128);
    EXPECT_EQ(Px(1, 1)[0], 128);
    fill(false);
    draw();
    EXPECT_EQ(Px(0, 0)[0], 255);
    dev->SetTexture(0, nullptr);
    tex->Release();
}

TEST_F(RasterFixture, AutomaticMipmapsOfAVolumeAverageEightTexels) {
    // 4 x 4 x 4 with slices of 0, 80, 160 and 240: level 1 holds 40 and 200, level 2 holds 120.
    IDirect3DVolumeTexture9* tex = nullptr;
    ASSERT_EQ(dev->CreateVolumeTexture(4, 4, 4, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex,
                                       nullptr),
              D3D_OK);
    EXPECT_EQ(tex->GetLevelCount(), 1u);
    D3DLOCKED_BOX box{};
    ASSERT_EQ(tex->LockBox(0, &box, nullptr, 0), D3D_OK);
    for (u32 z = 0; z < 4; ++z)
        for (u32 y = 0; y < 4; ++y)
            for (u32 x = 0; x < 4; ++x) {
                u8* p = static_cast<u8*>(box.pBits) + z * box.SlicePitch + y * box.RowPitch + x * 4;
                p[0] = p[1] = p[2] = u8(80 * z);
                p[3] = 255;
            }
    tex->UnlockBox(0);
    dev->SetTexture(0, tex);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    // 2 x 2 pixels over 4 x 4 texels (a footprint of 2, level 1) or over 8 x 8 (4, level 2); the
    // coordinate w is 0, so the first slice of each level is read.
    const struct {
        f32 extent;
        u8 expected;
    } cases[] = {{1, 40}, {2, 120}, {0.5f, 0}};
    for (const auto& k : cases) {
        const TlVertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                               {1.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, k.extent, 0},
                               {-0.5f, 1.5f, 0.5f, 1, 0xFFFFFFFF, 0, k.extent},
                               {1.5f, 1.5f, 0.5f, 1, 0xFFFFFFFF, k.extent, k.extent}};
        ASSERT_EQ(dev->SetFVF(TL_FVF), D3D_OK);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TlVertex)), D3D_OK);
        EXPECT_EQ(Px(0, 0)[0], k.expected) << k.extent;
    }
    dev->SetTexture(0, nullptr);
    tex->Release();
}

TEST_F(RasterFixture, StretchRectFiltersWhenItScales) {
    IDirect3DSurface9* src = nullptr;
    IDirect3DSurface9* dst = nullptr;
    ASSERT_EQ(dev->CreateRenderTarget(2, 1, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &src, nullptr), D3D_OK);
    ASSERT_EQ(dev->CreateRenderTarget(4, 1, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &dst, nullptr), D3D_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(src->LockRect(&lr, nullptr, 0), D3D_OK);
    const u8 texels[8] = {0, 0, 0, 255, 255, 255, 255, 255};
    std::memcpy(lr.pBits, texels, 8);
    src->UnlockRect();
    struct {
        D3DTEXTUREFILTERTYPE filter;
        u8 expected[4];
    } const cases[] = {{D3DTEXF_POINT, {0, 0, 255, 255}}, {D3DTEXF_LINEAR, {0, 64, 191, 255}}};
    for (const auto& k : cases) {
        ASSERT_EQ(dev->StretchRect(src, nullptr, dst, nullptr, k.filter), D3D_OK);
        ASSERT_EQ(dst->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        for (u32 x = 0; x < 4; ++x) {
            EXPECT_EQ(static_cast<const u8*>(lr.pBits)[x * 4], k.expected[x]) << k.filter << " " << x;
            EXPECT_EQ(static_cast<const u8*>(lr.pBits)[x * 4 + 3], 255);  // X8R8G8B8 converted
        }
        dst->UnlockRect();
    }
    dst->Release();
    src->Release();
}

// ---- Block decoders -----------------------------------------------------------------------------
TEST(BlockDecoderTest, HandMadeBlocksDecodeAsPublished) {
    u8 out[16][4];
    // DXT1 four-colour mode: c0 = pure red (0xF800) > c1 = pure blue (0x001F); indices 0,1,2,3 in
    // the first row.
    const u8 four[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0};
    ASSERT_TRUE(D3d9DecodeBlock(D3DFMT_DXT1, four, out));
    const u8 row4[4][4] = {{255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 84, 255}, {85, 0, 169, 255}};
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(std::memcmp(out[i], row4[i], 4), 0) << i;
    EXPECT_EQ(std::memcmp(out[4], row4[0], 4), 0);  // index 0 elsewhere
    // Three-colour mode (c0 <= c1): the midpoint and transparent black.
    const u8 three[8] = {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0, 0, 0};
    ASSERT_TRUE(D3d9DecodeBlock(D3DFMT_DXT1, three, out));
    const u8 row3[4][4] = {{0, 0, 255, 255}, {255, 0, 0, 255}, {128, 0, 128, 255}, {0, 0, 0, 0}};
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(std::memcmp(out[i], row3[i], 4), 0) << i;
    // DXT3: explicit 4-bit alpha, low nibble first; the colour block is always four-colour.
    u8 dxt3[16] = {0x10, 0xF2, 0, 0, 0, 0, 0, 0};
    std::memcpy(dxt3 + 8, three, 8);
    ASSERT_TRUE(D3d9DecodeBlock(D3DFMT_DXT3, dxt3, out));
    EXPECT_EQ(out[0][3], 0);
    EXPECT_EQ(out[1][3], 17);
    EXPECT_EQ(out[2][3], 34);
    EXPECT_EQ(out[3][3], 255);
    EXPECT_EQ(out[3][0], 169);  // four-colour mode even though c0 <= c1: 0 + (255 * 170) >> 8
    // DXT5: eight-alpha mode (a0 > a1) and six-alpha mode with 0 and 255.
    u8 dxt5[16] = {200, 60, 0, 0, 0, 0, 0, 0};
    // Indices 0..7 for texels 0..7: 3 bits each.
    u64 bits = 0;
    for (u32 i = 0; i < 8; ++i)
        bits |= u64(i) << (3 * i);
    for (u32 i = 0; i < 6; ++i)
        dxt5[2 + i] = u8(bits >> (8 * i));
    std::memcpy(dxt5 + 8, four, 8);
    ASSERT_TRUE(D3d9DecodeBlock(D3DFMT_DXT5, dxt5, out));
    const u8 eight[8] = {200, 60, 180, 160, 140, 120, 100, 80};
    for (u32 i = 0; i < 8; ++i)
        EXPECT_EQ(out[i][3], eight[i]) << i;
    dxt5[0] = 60;
    dxt5[1] = 200;
    ASSERT_TRUE(D3d9DecodeBlock(D3DFMT_DXT5, dxt5, out));
    const u8 six[8] = {60, 200, 87, 115, 143, 171, 0, 255};  // steps of 51/256, rounded down
    for (u32 i = 0; i < 8; ++i)
        EXPECT_EQ(out[i][3], six[i]) << i;
    // ATI2: the first half is green, the second red; blue 0, alpha 1.
    u8 ati2[16] = {};
    ati2[0] = ati2[1] = 10;   // green everywhere 10
    ati2[8] = ati2[9] = 240;  // red everywhere 240
    ASSERT_TRUE(D3d9DecodeBlock(D3DFMT_ATI2, ati2, out));
    for (u32 i = 0; i < 16; ++i) {
        EXPECT_EQ(out[i][0], 240);
        EXPECT_EQ(out[i][1], 10);
        EXPECT_EQ(out[i][2], 0);
        EXPECT_EQ(out[i][3], 255);
    }
    EXPECT_FALSE(D3d9DecodeBlock(D3DFMT_A8R8G8B8, ati2, out));
}

// ---- Depth textures -----------------------------------------------------------------------------
// "RAWZ" exists on the profile of that name only.
struct RawzRasterFixture : RasterFixture {
    RawzRasterFixture() { profile = "rawz"; }
};

void DrawAndReadDepthTexture(RasterFixture& f, D3DFORMAT format) {
    IDirect3DDevice9* dev = f.dev;
    {
        IDirect3DTexture9* depthTex = nullptr;
        ASSERT_EQ(dev->CreateTexture(RW, RH, 1, D3DUSAGE_DEPTHSTENCIL, format, D3DPOOL_DEFAULT, &depthTex, nullptr),
                  D3D_OK);
        IDirect3DSurface9* depthSurface = nullptr;
        ASSERT_EQ(depthTex->GetSurfaceLevel(0, &depthSurface), D3D_OK);
        IDirect3DSurface9* oldDepth = nullptr;
        dev->GetDepthStencilSurface(&oldDepth);
        ASSERT_EQ(dev->SetDepthStencilSurface(depthSurface), D3D_OK);
        ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1, 0), D3D_OK);
        const f32 z = 0.3f;
        f.Rect(0, 0, 8, 8, 0xFFFFFFFF, z);
        ASSERT_EQ(dev->SetDepthStencilSurface(oldDepth), D3D_OK);
        oldDepth->Release();
        depthSurface->Release();

        // Sample it one to one into the back buffer.
        dev->SetRenderState(D3DRS_ZENABLE, FALSE);
        dev->SetTexture(0, depthTex);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        f.Rect(-0.5f, -0.5f, RW - 0.5f, RH - 0.5f, 0xFFFFFFFF);
        dev->SetTexture(0, nullptr);
        dev->SetRenderState(D3DRS_ZENABLE, TRUE);
        const u32 D = u32(f64(z) * 16777215.0 + 0.5);
        const u8* p = f.Px(3, 3);  // B, G, R, A
        if (format == D3DFMT_INTZ) {
            const u32 byte = u32(f64(D) / 16777215.0 * 255.0 + 0.5);
            EXPECT_EQ(p[0], byte);
            EXPECT_EQ(p[3], byte);
            EXPECT_EQ(f.Px(20, 20)[2], 255);  // cleared to 1
        } else {
            EXPECT_EQ(p[3], D >> 16);
            EXPECT_EQ(p[2], (D >> 8) & 255);
            EXPECT_EQ(p[1], D & 255);
            // The reconstruction of the shaders: (a * 65536 + r * 256 + g) / 2^24 after * 255.
            const f64 back = (p[3] * 65536.0 + p[2] * 256.0 + p[1]) / 16777216.0;
            EXPECT_NEAR(back, z, 1e-6);
        }
        depthTex->Release();
    }
}

TEST_F(RasterFixture, IntzReadsBackTheDepthDrawnInEveryChannel) {
    DrawAndReadDepthTexture(*this, D3DFMT_INTZ);
}

TEST_F(RawzRasterFixture, RawzReadsBackTheDepthBytesThatTheReconstructionTurnsIntoDepth) {
    DrawAndReadDepthTexture(*this, D3DFMT_RAWZ);
}

// ---- Pixel VM -----------------------------------------------------------------------------------
TEST(PixelVmTest, OpcodesRunInQuadsLikeTheVertexVm) {
    struct {
        u32 opcode;
        u32 sources;
    } const ops[] = {{D3DSIO_ADD, 2}, {D3DSIO_SUB, 2}, {D3DSIO_MUL, 2}, {D3DSIO_MAD, 3}, {D3DSIO_DP3, 2},
                     {D3DSIO_DP4, 2}, {D3DSIO_MIN, 2}, {D3DSIO_MAX, 2},
                     {D3DSIO_FRC, 1}, {D3DSIO_LRP, 3}, {D3DSIO_CMP, 3}, {D3DSIO_ABS, 1}, {D3DSIO_NRM, 1},
                     {D3DSIO_CRS, 2}, {D3DSIO_MOV, 1}};
    // Lane l reads t0..t2 = base values shifted by the lane.
    for (const auto& op : ops) {
        SCOPED_TRACE(ShOpcodeName(op.opcode));
        ShTok::Stream ps(Ps(2, 0));
        for (u32 i = 0; i < 3; ++i)
            ps.Add({Op(D3DSIO_DCL, 2), 0x80000000u, Dst(R_TEXTURE, i)});
        ps.Add({Op(op.opcode, 1 + op.sources), Dst(ShTok::TEMP, 0, op.opcode == D3DSIO_CRS ? 0x7 : 0xF)});
        for (u32 i = 0; i < op.sources; ++i)
            ps.Add({Src(R_TEXTURE, i)});
        ps.Add({Op(D3DSIO_MOV, 2), Dst(R_COLOROUT, 0, op.opcode == D3DSIO_CRS ? 0x7 : 0xF), Src(ShTok::TEMP, 0)});
        const std::vector<DWORD> tokens = ps.Done();
        ShProgram program;
        std::string reason;
        ASSERT_TRUE(ShParse(tokens.data(), tokens.size(), ShLimits{}, &program, &reason)) << reason;
        CShPixelVm vm;
        vm.Bind(program, nullptr, 0, nullptr);
        ShPixelQuad q{};
        for (u32 lane = 0; lane < 4; ++lane)
            for (u32 i = 0; i < 3; ++i)
                for (u32 k = 0; k < 4; ++k)
                    q.inputs[lane][i][k] = f32(i32(lane * 3 + i * 5 + k * 7) % 11) * 0.37f - 1.5f;
        vm.RunQuad(q);
        for (u32 lane = 0; lane < 4; ++lane) {
            f32 expected[4];
            ASSERT_TRUE(ShEvalAlu(op.opcode, q.inputs[lane][0], q.inputs[lane][1], q.inputs[lane][2], expected));
            if (op.opcode == D3DSIO_CRS)
                expected[3] = 1;  // oC0.w is not written
            for (u32 k = 0; k < 4; ++k)
                EXPECT_EQ(q.colour[lane][0][k], expected[k]) << lane << " " << k;
        }
    }
}

// Each lane keeps its own p0: setp_lt p0, t0, c0 ; (p0) mov r0, c1 ; mov oC0, r0.
TEST(PixelVmTest, PredicationIsPerLane) {
    constexpr u32 PRED = 19, PREDICATED = 0x10000000u, LT = 4u << 16;
    ShTok::Stream ps(Ps(3, 0));
    ps.Add({Op(D3DSIO_DCL, 2), 0x80000000u | D3DDECLUSAGE_TEXCOORD, Dst(ShTok::INPUT, 0)});
    ps.Add({Op(D3DSIO_DEF, 5), Dst(ShTok::CONST, 0), 0x3F000000u, 0x3F000000u, 0x3F000000u, 0x3F000000u});  // 0.5
    ps.Add({Op(D3DSIO_DEF, 5), Dst(ShTok::CONST, 1), 0x3F800000u, 0x3F800000u, 0x3F800000u, 0x3F800000u});  // 1
    ps.Add({Op(D3DSIO_MOV, 2), Dst(ShTok::TEMP, 0), Src(ShTok::INPUT, 0)});
    ps.Add({Op(D3DSIO_SETP, 3) | LT, Dst(PRED, 0), Src(ShTok::INPUT, 0), Src(ShTok::CONST, 0)});
    ps.Add({Op(D3DSIO_MOV, 3) | PREDICATED, Dst(ShTok::TEMP, 0), Src(PRED, 0), Src(ShTok::CONST, 1)});
    ps.Add({Op(D3DSIO_MOV, 2), Dst(R_COLOROUT, 0), Src(ShTok::TEMP, 0)});
    const std::vector<DWORD> tokens = ps.Done();
    ShProgram program;
    std::string reason;
    ASSERT_TRUE(ShParse(tokens.data(), tokens.size(), ShLimits{}, &program, &reason)) << reason;
    CShPixelVm vm;
    const f32 constants[2][4] = {};  // the defs take their place
    vm.Bind(program, constants, 2, nullptr);
    ShPixelQuad q{};
    for (u32 lane = 0; lane < 4; ++lane)
        for (u32 k = 0; k < 4; ++k)
            q.inputs[lane][0][k] = 0.2f * f32(lane + k);  // below 0.5 up to lane + k = 2
    vm.RunQuad(q);
    for (u32 lane = 0; lane < 4; ++lane)
        for (u32 k = 0; k < 4; ++k)
            EXPECT_EQ(q.colour[lane][0][k], lane + k <= 2 ? 1.0f : 0.2f * f32(lane + k)) << lane << " " << k;
}

TEST(PixelVmTest, DsxDsyOnLinearRampsAndTexkill) {
    // ps_3_0: r0 = dsx(v0), r1 = dsy(v0); oC0 = (r0.x, r1.y, 0, 1); texkill v1.
    ShTok::Stream ps(Ps(3, 0));
    ps.Add({Op(D3DSIO_DCL, 2), 0x80000000u | D3DDECLUSAGE_TEXCOORD, Dst(ShTok::INPUT, 0)});
    ps.Add({Op(D3DSIO_DCL, 2), 0x80000000u | D3DDECLUSAGE_TEXCOORD | (1u << 16), Dst(ShTok::INPUT, 1)});
    ps.Add({Op(D3DSIO_DSX, 2), Dst(ShTok::TEMP, 0), Src(ShTok::INPUT, 0)});
    ps.Add({Op(D3DSIO_DSY, 2), Dst(ShTok::TEMP, 1), Src(ShTok::INPUT, 0)});
    ps.Add({Op(D3DSIO_MOV, 2), Dst(R_COLOROUT, 0, 0x1), Src(ShTok::TEMP, 0, ShTok::X)});
    ps.Add({Op(D3DSIO_MOV, 2), Dst(R_COLOROUT, 0, 0x2), Src(ShTok::TEMP, 1, ShTok::Y)});
    ps.Add({Op(D3DSIO_MOV, 2), Dst(ShTok::TEMP, 2), Src(ShTok::INPUT, 1)});
    ps.Add({Op(D3DSIO_TEXKILL, 1), Dst(ShTok::TEMP, 2)});
    const std::vector<DWORD> tokens = ps.Done();
    ShProgram program;
    std::string reason;
    ASSERT_TRUE(ShParse(tokens.data(), tokens.size(), ShLimits{}, &program, &reason)) << reason;
    CShPixelVm vm;
    vm.Bind(program, nullptr, 0, nullptr);
    ShPixelQuad q{};
    for (u32 lane = 0; lane < 4; ++lane) {
        const f32 x = f32(10 + (lane & 1)), y = f32(4 + (lane >> 1));
        // v0 = (3x + 0.5y, -2x + 5y): dsx (3, -2), dsy (0.5, 5).
        q.inputs[lane][0][0] = 3 * x + 0.5f * y;
        q.inputs[lane][0][1] = -2 * x + 5 * y;
        q.inputs[lane][1][0] = q.inputs[lane][1][1] = q.inputs[lane][1][2] = 1;
        q.inputs[lane][1][3] = -1;  // w is not tested
    }
    q.inputs[2][1][2] = -0.001f;  // lane 2 killed by z
    vm.RunQuad(q);
    for (u32 lane = 0; lane < 4; ++lane) {
        EXPECT_EQ(q.colour[lane][0][0], 3.0f) << lane;
        EXPECT_EQ(q.colour[lane][0][1], 5.0f) << lane;
    }
    EXPECT_EQ(q.killed, 1u << 2);
}

// ---- Determinism --------------------------------------------------------------------------------
std::vector<u8> RenderScene(IDirect3DDevice9* dev, CSoftDevice* soft) {
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030, 1, 0);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    dev->SetFVF(TL_FVF);
    u32 seed = 12345;
    auto next = [&]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFF;
    };
    for (u32 i = 0; i < 40; ++i) {
        TlVertex v[3];
        for (auto& p : v)
            p = {f32(next() % 7000) / 100.0f - 3, f32(next() % 5400) / 100.0f - 3, f32(next() % 1000) / 1000.0f,
                 0.5f + f32(next() % 100) / 100.0f, (next() << 16) | next(), 0, 0};
        dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(TlVertex));
    }
    return soft->m_backBuffer->m_image->bytes;
}

TEST_F(RasterFixture, OneSceneGivesTheSameBytesTwiceAndInAnotherProcess) {
    const std::vector<u8> first = RenderScene(dev, soft);
    const std::vector<u8> second = RenderScene(dev, soft);
    EXPECT_EQ(first, second);
    u32 lit = 0;
    for (size_t i = 0; i < first.size(); i += 4)
        lit += first[i] != 0x30;
    EXPECT_GT(lit, 500u);
    // A child process renders the scene again and compares it with what this process drew.
    EXPECT_IN_CHILD({
        const std::vector<u8> child = RenderScene(dev, soft);
        EXPECT_TRUE(child == first);
    });
}

// A large scene drawn with a given number of raster threads: blended, textured and shaded
// triangles under depth and stencil, wireframe and lines; the colour, depth and stencil bytes
// and the occlusion count.
struct BandScene {
    std::vector<u8> colour, depth;
    DWORD passed = 0;
};

BandScene RenderLargeScene(RasterFixture& f, const char* threads) {
    Testing::CEnvVar env("OV_SOFTDEVICE_THREADS", threads);
    IDirect3DDevice9* dev = f.dev;
    constexpr u32 W = 640, H = 480;
    BandScene out;
    IDirect3DSurface9* target = nullptr;
    IDirect3DSurface9* depth = nullptr;
    IDirect3DSurface9* oldTarget = nullptr;
    IDirect3DSurface9* oldDepth = nullptr;
    EXPECT_EQ(dev->CreateRenderTarget(W, H, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &target, nullptr), D3D_OK);
    EXPECT_EQ(dev->CreateDepthStencilSurface(W, H, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &depth, nullptr),
              D3D_OK);
    if (!target || !depth)
        return out;
    dev->GetRenderTarget(0, &oldTarget);
    dev->GetDepthStencilSurface(&oldDepth);
    dev->SetRenderTarget(0, target);
    dev->SetDepthStencilSurface(depth);
    const D3DVIEWPORT9 vp{0, 0, W, H, 0, 1};
    dev->SetViewport(&vp);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF203040, 1, 0);

    std::vector<u8> texels(64 * 64 * 4);
    u32 seed = 99;
    auto next = [&]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFF;
    };
    for (u8& b : texels)
        b = u8(next());
    IDirect3DTexture9* tex = f.Texture(64, 64, D3DFMT_A8R8G8B8, texels);
    dev->SetTexture(0, tex);
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
    dev->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_INVERT);
    dev->SetFVF(TL_FVF);
    IDirect3DQuery9* query = nullptr;
    dev->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query);
    query->Issue(D3DISSUE_BEGIN);
    auto triangles = [&](u32 count) {
        std::vector<TlVertex> v;
        for (u32 i = 0; i < count * 3; ++i)
            v.push_back({f32(next() % (W + 200)) - 100.3f, f32(next() % (H + 200)) - 100.6f, f32(next() % 1000) / 1000.0f,
                         0.5f + f32(next() % 100) / 100.0f, (next() << 16) | next(), f32(next() % 300) / 100.0f,
                         f32(next() % 300) / 100.0f});
        dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, count, v.data(), sizeof(TlVertex));
    };
    triangles(30);
    dev->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
    triangles(10);
    dev->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
    // ps_2_0: texld r0, t0, s0; mul r0, r0, v0; mov oC0, r0.
    ShTok::Stream ps(Ps(2, 0));
    ps.Add({Op(D3DSIO_DCL, 2), 0x80000000u, Dst(R_TEXTURE, 0)});
    ps.Add({Op(D3DSIO_DCL, 2), 0x80000000u, Dst(ShTok::INPUT, 0)});
    ps.Add({Op(D3DSIO_DCL, 2), 0x80000000u | D3DSTT_2D, Dst(ShTok::SAMPLER, 0)});
    ps.Add({Op(D3DSIO_TEX, 3), Dst(ShTok::TEMP, 0), Src(R_TEXTURE, 0), Src(ShTok::SAMPLER, 0)});
    ps.Add({Op(D3DSIO_MUL, 3), Dst(ShTok::TEMP, 0), Src(ShTok::TEMP, 0), Src(ShTok::INPUT, 0)});
    ps.Add({Op(D3DSIO_MOV, 2), Dst(R_COLOROUT, 0), Src(ShTok::TEMP, 0)});
    IDirect3DPixelShader9* shader = f.PixelShader(ps.Done());
    EXPECT_NE(shader, nullptr);
    dev->SetPixelShader(shader);
    triangles(20);
    dev->SetPixelShader(nullptr);
    query->Issue(D3DISSUE_END);
    while (query->GetData(&out.passed, 4, D3DGETDATA_FLUSH) == S_FALSE) {
    }

    out.colour = static_cast<CSurface*>(target)->m_image->bytes;
    out.depth = static_cast<CSurface*>(depth)->m_image->bytes;
    dev->SetTexture(0, nullptr);
    dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    dev->SetRenderTarget(0, oldTarget);
    dev->SetDepthStencilSurface(oldDepth);
    for (IUnknown9* object : std::initializer_list<IUnknown9*>{query, shader, tex, target, depth, oldTarget, oldDepth})
        if (object)
            object->Release();
    return out;
}

TEST_F(RasterFixture, ALargeSceneGivesTheSameBytesOnOneThreadAndOnSeveral) {
    const BandScene one = RenderLargeScene(*this, "1");
    ASSERT_FALSE(one.colour.empty());
    u32 lit = 0, stencilled = 0;
    for (size_t i = 0; i < one.colour.size(); i += 4) {
        lit += one.colour[i] != 0x40;
        stencilled += one.depth[i] != 0;
    }
    EXPECT_GT(lit, 100000u);
    EXPECT_GT(stencilled, 100000u);
    EXPECT_GT(one.passed, 100000u);
    for (const char* threads : {"2", "3", "8"}) {
        const BandScene many = RenderLargeScene(*this, threads);
        EXPECT_TRUE(many.colour == one.colour) << threads;
        EXPECT_TRUE(many.depth == one.depth) << threads;
        EXPECT_EQ(many.passed, one.passed) << threads;
    }
}

// The engine's read-back of an antialiased back buffer: StretchRect into a single-sample target,
// then GetRenderTargetData; the multisampled surface itself is never read or locked.
TEST_F(RasterFixture, AMultisampledBackBufferIsResolvedByStretchRect) {
    dev->EndScene();
    dev->Release();
    dev = nullptr;
    D3DPRESENT_PARAMETERS pp{};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.MultiSampleType = D3DMULTISAMPLE_4_SAMPLES;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev), D3D_OK);
    soft = static_cast<CSoftDevice*>(dev);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000010, 1, 0), D3D_OK);
    ASSERT_EQ(dev->BeginScene(), D3D_OK);
    Rect(-0.5f, -0.5f, 20 - 0.5f, 10 - 0.5f, 0xFF40C080);
    ASSERT_EQ(dev->EndScene(), D3D_OK);

    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* resolved = nullptr;
    IDirect3DSurface9* readback = nullptr;
    ASSERT_EQ(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    D3DSURFACE_DESC desc{};
    back->GetDesc(&desc);
    EXPECT_EQ(desc.MultiSampleType, D3DMULTISAMPLE_4_SAMPLES);
    ASSERT_EQ(dev->CreateRenderTarget(RW, RH, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &resolved, nullptr), D3D_OK);
    ASSERT_EQ(dev->CreateOffscreenPlainSurface(RW, RH, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &readback, nullptr), D3D_OK);
    D3DLOCKED_RECT lr{};
    EXPECT_EQ(back->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->GetRenderTargetData(back, readback), D3DERR_INVALIDCALL);
    ASSERT_EQ(dev->StretchRect(back, nullptr, resolved, nullptr, D3DTEXF_POINT), D3D_OK);
    ASSERT_EQ(dev->GetRenderTargetData(resolved, readback), D3D_OK);
    ASSERT_EQ(readback->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    u32 inside = 0, outside = 0;
    for (u32 y = 0; y < RH; ++y)
        for (u32 x = 0; x < RW; ++x) {
            u32 v;
            std::memcpy(&v, static_cast<const u8*>(lr.pBits) + size_t(y) * lr.Pitch + x * 4, 4);
            const bool covered = x < 20 && y < 10;
            inside += covered && (v & 0xFFFFFF) == 0x40C080;
            outside += !covered && (v & 0xFFFFFF) == 0x000010;
        }
    readback->UnlockRect();
    EXPECT_EQ(inside, 200u);
    EXPECT_EQ(outside, RW * RH - 200u);
    readback->Release();
    resolved->Release();
    back->Release();
    ASSERT_EQ(dev->BeginScene(), D3D_OK);
}

// ---- Capture ------------------------------------------------------------------------------------
TEST_F(RasterFixture, ThePresentedImageAndARenderTargetWrittenAsPngReadBackByteForByte) {
    const std::vector<u8> scene = RenderScene(dev, soft);
    ASSERT_EQ(dev->EndScene(), D3D_OK);
    Testing::CTempDir dir;
    {
        Testing::CEnvVar dump("OV_SOFTDEVICE_DUMP", dir.Path().c_str());
        ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    }
    ASSERT_EQ(dev->BeginScene(), D3D_OK);
    // The dumped frame and the hook's PNG are the back buffer with opaque alpha.
    Testing::CTestImage expected{RW, RH, 4, {}};
    for (size_t i = 0; i < scene.size(); i += 4)
        expected.pixels.insert(expected.pixels.end(), {scene[i + 2], scene[i + 1], scene[i], 255});
    const std::string hookPath = dir.Path() + "/presented.png";
    ASSERT_TRUE(D3d9SavePresentedPng(dev, hookPath.c_str()));
    for (const std::string& path : {dir.Path() + "/frame00001.png", hookPath}) {
        Testing::CTestImage png;
        std::string reason;
        ASSERT_TRUE(Testing::ReadPng(path, &png, &reason)) << path << ": " << reason;
        EXPECT_EQ(Testing::ImagesMatch("capture-presented", expected, png, 0, 0), "");
        EXPECT_TRUE(png.pixels == expected.pixels);
    }

    // A render target read back through GetRenderTargetData keeps its alpha.
    IDirect3DSurface9* target = nullptr;
    IDirect3DSurface9* copy = nullptr;
    ASSERT_EQ(dev->CreateRenderTarget(RW, RH, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr), D3D_OK);
    ASSERT_EQ(dev->CreateOffscreenPlainSurface(RW, RH, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(dev->GetRenderTarget(0, &back), D3D_OK);
    ASSERT_EQ(dev->SetRenderTarget(0, target), D3D_OK);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x20406080, 1, 0), D3D_OK);
    Rect(3, 4, 40, 30, 0x7F10E0A0);
    ASSERT_EQ(dev->GetRenderTargetData(target, copy), D3D_OK);
    const std::string targetPath = dir.Path() + "/target.png";
    ASSERT_TRUE(D3d9SaveSurfacePng(copy, targetPath.c_str()));
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    Testing::CTestImage surface{RW, RH, 4, {}};
    for (u32 y = 0; y < RH; ++y)
        for (u32 x = 0; x < RW; ++x) {
            const u8* p = static_cast<const u8*>(lr.pBits) + size_t(y) * lr.Pitch + x * 4;
            surface.pixels.insert(surface.pixels.end(), {p[2], p[1], p[0], p[3]});
        }
    copy->UnlockRect();
    Testing::CTestImage png;
    ASSERT_TRUE(Testing::ReadPng(targetPath, &png));
    EXPECT_TRUE(png.pixels == surface.pixels);
    EXPECT_EQ(png.At(10, 10)[3], 0x7F);
    EXPECT_EQ(png.At(1, 1)[3], 0x20);
    dev->SetRenderTarget(0, back);
    back->Release();
    copy->Release();
    target->Release();
}

// ---- Oracle scenes ------------------------------------------------------------------------------
// The same scene drawn by the device and by llvmpipe; 2/255 a channel, a few edge pixels apart.
constexpr u32 GL_NEAREST_ = 0x2600, GL_LINEAR_ = 0x2601, GL_LINEAR_MIPMAP_LINEAR_ = 0x2703,
              GL_NEAREST_MIPMAP_NEAREST_ = 0x2700, GL_REPEAT_ = 0x2901, GL_MIRRORED_REPEAT_ = 0x8370,
              GL_CLAMP_TO_EDGE_ = 0x812F, GL_CLAMP_TO_BORDER_ = 0x812D, GL_MIRROR_CLAMP_TO_EDGE_ = 0x8743;

struct OracleFixture : RasterFixture {
    Testing::CGlOracle oracle;
    bool started = false;
    u32 oracleTargets = 1;
    Testing::EOracleTarget oracleFormat = Testing::ORACLE_RGBA8;

    void SetUp() override {
        RasterFixture::SetUp();
        std::string reason;
        started = oracle.Start(RW, RH, &reason, oracleTargets, oracleFormat);
        if (!started)
            GTEST_SKIP() << "the GL oracle cannot start: " << reason;
    }

    static Testing::OracleVertex ToOracle(const TlVertex& v) {
        Testing::OracleVertex o{v.x, v.y, v.z, v.rhw, {}, {v.u, v.v, 0, 1}};
        o.colour[0] = ((v.colour >> 16) & 255) / 255.0f;
        o.colour[1] = ((v.colour >> 8) & 255) / 255.0f;
        o.colour[2] = (v.colour & 255) / 255.0f;
        o.colour[3] = (v.colour >> 24) / 255.0f;
        return o;
    }
    void ClearBoth(u32 argb, f32 z) {
        ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, argb, z, 0), D3D_OK);
        const f32 c[4] = {((argb >> 16) & 255) / 255.0f, ((argb >> 8) & 255) / 255.0f, (argb & 255) / 255.0f,
                          (argb >> 24) / 255.0f};
        oracle.Clear(c, z, 0);
    }
    void DrawBoth(const std::vector<TlVertex>& tris, const Testing::OracleState& st,
                  const Testing::OracleTexture* tex = nullptr) {
        ASSERT_EQ(dev->SetFVF(TL_FVF), D3D_OK);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, u32(tris.size() / 3), tris.data(), sizeof(TlVertex)), D3D_OK);
        std::vector<Testing::OracleVertex> o;
        for (const TlVertex& v : tris)
            o.push_back(ToOracle(v));
        oracle.Draw(o, st, tex);
    }
    // Device pixels as R, G, B, A.
    Testing::CTestImage DeviceImage() const {
        Testing::CTestImage img{RW, RH, 4, {}};
        for (u32 y = 0; y < RH; ++y)
            for (u32 x = 0; x < RW; ++x) {
                const u8* p = Px(x, y);
                img.pixels.insert(img.pixels.end(), {p[2], p[1], p[0], p[3]});
            }
        return img;
    }
    std::string Compare(const std::string& name, u32 edgePixels) {
        Testing::CTestImage gl{RW, RH, 4, oracle.Read()};
        return Testing::ImagesMatch(name, gl, DeviceImage(), 2, edgePixels);
    }
};

std::vector<TlVertex> RandomTriangles(u32 count, u32 seed, bool perspective) {
    std::vector<TlVertex> out;
    auto next = [&]() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (u32 i = 0; i < count * 3; ++i) {
        TlVertex v;
        v.x = f32(next() % 7600) / 100.0f - 6;
        v.y = f32(next() % 6000) / 100.0f - 6;
        v.z = f32(next() % 1000) / 1000.0f;
        v.rhw = perspective ? 0.25f + f32(next() % 100) / 100.0f : 1.0f;
        v.colour = 0xFF000000u | (next() & 0xFFFFFF);
        v.u = f32(next() % 400) / 100.0f - 1;
        v.v = f32(next() % 400) / 100.0f - 1;
        out.push_back(v);
    }
    return out;
}

TEST_F(OracleFixture, FillRuleInterpolationAndDepthAgreeWithTheOracle) {
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    ClearBoth(0xFF000000, 1);
    DrawBoth(RandomTriangles(30, 7, false), {});
    EXPECT_EQ(Compare("oracle-fill", 12), "");
    // Gouraud colours with perspective.
    ClearBoth(0xFF000000, 1);
    DrawBoth(RandomTriangles(30, 11, true), {});
    EXPECT_EQ(Compare("oracle-perspective", 12), "");
    // Depth functions over overlapping triangles.
    dev->SetRenderState(D3DRS_ZENABLE, TRUE);
    const std::pair<DWORD, u32> funcs[] = {{D3DCMP_LESS, 0x0201}, {D3DCMP_LESSEQUAL, 0x0203}, {D3DCMP_GREATER, 0x0204},
                                           {D3DCMP_GREATEREQUAL, 0x0206}, {D3DCMP_NOTEQUAL, 0x0205}};
    for (const auto& [d3d, gl] : funcs) {
        ClearBoth(0xFF000000, 0.5f);
        dev->SetRenderState(D3DRS_ZFUNC, d3d);
        Testing::OracleState st;
        st.depthTest = true;
        st.depthFunc = gl;
        DrawBoth(RandomTriangles(20, 100 + d3d, false), st);
        EXPECT_EQ(Compare("oracle-depth-" + std::to_string(d3d), 16), "") << d3d;
    }
}

TEST_F(OracleFixture, BlendFactorsAndOperationsAgreeWithTheOracle) {
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    dev->SetRenderState(D3DRS_BLENDFACTOR, 0x80402010);
    const std::pair<DWORD, u32> factors[] = {
        {D3DBLEND_ZERO, 0}, {D3DBLEND_ONE, 1}, {D3DBLEND_SRCCOLOR, 0x0300}, {D3DBLEND_INVSRCCOLOR, 0x0301},
        {D3DBLEND_SRCALPHA, 0x0302}, {D3DBLEND_INVSRCALPHA, 0x0303}, {D3DBLEND_DESTALPHA, 0x0304},
        {D3DBLEND_INVDESTALPHA, 0x0305}, {D3DBLEND_DESTCOLOR, 0x0306}, {D3DBLEND_INVDESTCOLOR, 0x0307},
        {D3DBLEND_SRCALPHASAT, 0x0308}, {D3DBLEND_BLENDFACTOR, 0x8001}, {D3DBLEND_INVBLENDFACTOR, 0x8002}};
    const std::pair<DWORD, u32> ops[] = {{D3DBLENDOP_ADD, 0x8006}, {D3DBLENDOP_SUBTRACT, 0x800A},
                                         {D3DBLENDOP_REVSUBTRACT, 0x800B}, {D3DBLENDOP_MIN, 0x8007},
                                         {D3DBLENDOP_MAX, 0x8008}};
    std::vector<TlVertex> tris = RandomTriangles(6, 99, false);
    for (size_t i = 0; i < tris.size(); ++i)
        tris[i].colour = (tris[i].colour & 0xFFFFFF) | (u32((i * 37) % 256) << 24);
    u32 scene = 0;
    for (const auto& [s, gs] : factors)
        for (const auto& [d, gd] : factors) {
            const auto& [op, gop] = ops[scene++ % 5];
            ClearBoth(0x80336699, 1);
            dev->SetRenderState(D3DRS_SRCBLEND, s);
            dev->SetRenderState(D3DRS_DESTBLEND, d);
            dev->SetRenderState(D3DRS_BLENDOP, op);
            Testing::OracleState st;
            st.blend = true;
            st.srcRgb = st.srcAlpha = gs;
            st.dstRgb = st.dstAlpha = gd;
            st.opRgb = st.opAlpha = gop;
            st.blendColour[0] = 0x40 / 255.0f;
            st.blendColour[1] = 0x20 / 255.0f;
            st.blendColour[2] = 0x10 / 255.0f;
            st.blendColour[3] = 0x80 / 255.0f;
            DrawBoth(tris, st);
            EXPECT_EQ(Compare("oracle-blend-" + std::to_string(s) + "-" + std::to_string(d), 12), "")
                << s << " " << d << " " << op;
        }
}

TEST_F(OracleFixture, FilteringAndAddressModesAgreeWithTheOracle) {
    // 16 x 16 with three levels of distinct noise.
    Testing::OracleTexture gl;
    gl.width = gl.height = 16;
    gl.levelCount = 3;
    std::vector<u8> deviceBytes;
    u32 seed = 5;
    for (u32 level = 0; level < 3; ++level) {
        const u32 size = 16 >> level;
        std::vector<u8> rgba;
        for (u32 i = 0; i < size * size; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const u8 r = u8(seed >> 24), g = u8(seed >> 16), b = u8(seed >> 8), a = 255;
            rgba.insert(rgba.end(), {r, g, b, a});
            deviceBytes.insert(deviceBytes.end(), {b, g, r, a});
        }
        gl.levels.push_back(rgba);
    }
    IDirect3DTexture9* tex = Texture(16, 16, D3DFMT_A8R8G8B8, deviceBytes, 3);
    ASSERT_NE(tex, nullptr);
    dev->SetTexture(0, tex);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    dev->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0xFF20C040);
    gl.border[0] = 0x20 / 255.0f;
    gl.border[1] = 0xC0 / 255.0f;
    gl.border[2] = 0x40 / 255.0f;
    gl.border[3] = 1;
    struct Filter {
        DWORD min, mag, mip;
        u32 glMin, glMag;
    } const filters[] = {{D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE, GL_NEAREST_, GL_NEAREST_},
                         {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_NONE, GL_LINEAR_, GL_LINEAR_},
                         {D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_POINT, GL_NEAREST_MIPMAP_NEAREST_, GL_NEAREST_},
                         {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_LINEAR, GL_LINEAR_MIPMAP_LINEAR_, GL_LINEAR_}};
    const std::pair<DWORD, u32> modes[] = {{D3DTADDRESS_WRAP, GL_REPEAT_}, {D3DTADDRESS_MIRROR, GL_MIRRORED_REPEAT_},
                                           {D3DTADDRESS_CLAMP, GL_CLAMP_TO_EDGE_}, {D3DTADDRESS_BORDER, GL_CLAMP_TO_BORDER_},
                                           {D3DTADDRESS_MIRRORONCE, GL_MIRROR_CLAMP_TO_EDGE_}};
    // Textured quads: magnified, one to one and minified, with coordinates beyond [0, 1].
    auto quad = [](f32 x0, f32 y0, f32 x1, f32 y1, f32 u0, f32 v0, f32 u1, f32 v1) {
        const TlVertex a{x0, y0, 0.5f, 1, 0xFFFFFFFF, u0, v0}, b{x1, y0, 0.5f, 1, 0xFFFFFFFF, u1, v0},
            c{x0, y1, 0.5f, 1, 0xFFFFFFFF, u0, v1}, d{x1, y1, 0.5f, 1, 0xFFFFFFFF, u1, v1};
        return std::vector<TlVertex>{a, b, c, c, b, d};
    };
    for (const Filter& f : filters)
        for (const auto& [mode, glMode] : modes) {
            ClearBoth(0xFF000000, 1);
            dev->SetSamplerState(0, D3DSAMP_MINFILTER, f.min);
            dev->SetSamplerState(0, D3DSAMP_MAGFILTER, f.mag);
            dev->SetSamplerState(0, D3DSAMP_MIPFILTER, f.mip);
            dev->SetSamplerState(0, D3DSAMP_ADDRESSU, mode);
            dev->SetSamplerState(0, D3DSAMP_ADDRESSV, mode);
            gl.minFilter = f.glMin;
            gl.magFilter = f.glMag;
            gl.wrapS = gl.wrapT = glMode;
            Testing::OracleState st;
            // Magnified 3x and shifted, one to one, and minified by 4 (off the texel edges, where
            // mirrored point sampling may pick either neighbour).
            DrawBoth(quad(-0.5f, -0.5f, 23.5f, 23.5f, -0.25f, -0.25f, 1.25f, 1.25f), st, &gl);
            DrawBoth(quad(23.5f, -0.5f, 39.5f, 15.5f, 0, 0, 1, 1), st, &gl);
            DrawBoth(quad(39.5f, -0.5f, 63.5f, 47.5f, -1.37f, -2.03f, 4.61f, 9.91f), st, &gl);
            EXPECT_EQ(Compare("oracle-filter-" + std::to_string(f.glMin) + "-" + std::to_string(mode), 12), "")
                << "filter " << f.glMin << " mode " << mode;
        }
    dev->SetTexture(0, nullptr);
    tex->Release();
}

TEST_F(OracleFixture, OcclusionCountsAgreeWithTheOracle) {
    IDirect3DQuery9* query = nullptr;
    ASSERT_EQ(dev->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), D3D_OK);
    ClearBoth(0xFF000000, 0.6f);
    Testing::OracleState st;
    st.depthTest = true;
    st.depthFunc = 0x0203;
    oracle.TakeSamplesPassed();
    ASSERT_EQ(query->Issue(D3DISSUE_BEGIN), D3D_OK);
    DrawBoth(RandomTriangles(25, 1234, true), st);
    ASSERT_EQ(query->Issue(D3DISSUE_END), D3D_OK);
    DWORD count = 0;
    ASSERT_EQ(query->GetData(&count, 4, D3DGETDATA_FLUSH), S_OK);
    const u64 glCount = oracle.TakeSamplesPassed();
    EXPECT_GT(count, 100u);
    EXPECT_NEAR(f64(count), f64(glCount), 24.0);  // edge pixels only
    query->Release();
}

TEST_F(OracleFixture, BlockDecodersMatchMesaOnRandomBlocks) {
    struct {
        D3DFORMAT format;
        u32 gl;
        u32 blockBytes;
        bool swapRedGreen;  // ATI2 holds green first, GL's RGTC2 red first
    } const formats[] = {{D3DFMT_DXT1, 0x83F1, 8, false}, {D3DFMT_DXT3, 0x83F2, 16, false},
                         {D3DFMT_DXT5, 0x83F3, 16, false}, {D3DFMT_ATI2, 0x8DBD, 16, true}};
    u32 seed = 77;
    for (const auto& f : formats) {
        SCOPED_TRACE(D3d9FormatName(f.format));
        // 16 x 16 texels: 16 random blocks, and a few with equal or ordered end points.
        std::vector<u8> blocks(16 * f.blockBytes);
        for (u8& b : blocks) {
            seed = seed * 1664525u + 1013904223u;
            b = u8(seed >> 24);
        }
        blocks[f.blockBytes * 3] = blocks[f.blockBytes * 3 + 1];          // equal first end points
        std::memcpy(&blocks[f.blockBytes * 5 + f.blockBytes - 8], &blocks[f.blockBytes * 5 + f.blockBytes - 6], 2);
        const std::vector<u8> gl = oracle.Decompress(f.gl, 16, 16, blocks);
        u32 wrong = 0;
        for (u32 block = 0; block < 16; ++block) {
            u8 out[16][4];
            ASSERT_TRUE(D3d9DecodeBlock(f.format, &blocks[block * f.blockBytes], out));
            for (u32 t = 0; t < 16; ++t) {
                const u32 x = (block % 4) * 4 + t % 4, y = (block / 4) * 4 + t / 4;
                const u8* g = &gl[(size_t(y) * 16 + x) * 4];
                const u8 expected[4] = {f.swapRedGreen ? g[1] : g[0], f.swapRedGreen ? g[0] : g[1], g[2], g[3]};
                if (std::memcmp(expected, out[t], 4) != 0 && ++wrong < 5)
                    ADD_FAILURE() << "block " << block << " texel " << t << ": mesa " << int(expected[0]) << ","
                                  << int(expected[1]) << "," << int(expected[2]) << "," << int(expected[3]) << " ours "
                                  << int(out[t][0]) << "," << int(out[t][1]) << "," << int(out[t][2]) << ","
                                  << int(out[t][3]);
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// Cube faces, volumes, sRGB reads and half-float texels through a ps_3_0 texld, against the
// same lookup in GLSL.
TEST_F(OracleFixture, CubeVolumeSrgbAndHalfTexturesAgreeWithTheOracle) {
    struct DeclVertex {
        f32 x, y, z, rhw;
        u32 colour;
        f32 t[4];
    };
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                                          {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          {0, 20, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                          D3DDECL_END()};
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(dev->CreateVertexDeclaration(elements, &decl), D3D_OK);
    dev->SetVertexDeclaration(decl);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    u32 seed = 21;
    auto noise = [&]() {
        seed = seed * 1664525u + 1013904223u;
        return u8(seed >> 24);
    };
    auto halfOf = [](f32 v) {  // exact for the multiples of 1/256 used here
        u32 bits;
        std::memcpy(&bits, &v, 4);
        if (v == 0)
            return u16(0);
        const i32 e = i32((bits >> 23) & 255) - 127 + 15;
        return u16((e << 10) | ((bits >> 13) & 0x3FF));
    };
    enum Kind { CUBE, VOLUME, SRGB, HALF };
    for (Kind kind : {CUBE, VOLUME, SRGB, HALF}) {
        SCOPED_TRACE(kind);
        const u32 size = 8, faces = kind == CUBE ? 6 : 1, depth = kind == VOLUME ? 4 : 1;
        Testing::OracleTexture gl;
        gl.kind = kind == CUBE ? Testing::OracleTexture::TEX_CUBE
                  : kind == VOLUME ? Testing::OracleTexture::TEX_3D
                                   : Testing::OracleTexture::TEX_2D;
        gl.width = gl.height = size;
        gl.depth = depth;
        gl.srgb = kind == SRGB;
        gl.half = kind == HALF;
        gl.minFilter = gl.magFilter = GL_LINEAR_;
        gl.wrapS = gl.wrapT = gl.wrapR = GL_CLAMP_TO_EDGE_;
        IDirect3DBaseTexture9* base = nullptr;
        IDirect3DCubeTexture9* cube = nullptr;
        IDirect3DVolumeTexture9* volume = nullptr;
        IDirect3DTexture9* flat = nullptr;
        const D3DFORMAT format = kind == HALF ? D3DFMT_A16B16G16R16F : D3DFMT_A8R8G8B8;
        if (kind == CUBE) {
            ASSERT_EQ(dev->CreateCubeTexture(size, 1, 0, format, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
            base = cube;
        } else if (kind == VOLUME) {
            ASSERT_EQ(dev->CreateVolumeTexture(size, size, depth, 1, 0, format, D3DPOOL_MANAGED, &volume, nullptr), D3D_OK);
            base = volume;
        } else {
            ASSERT_EQ(dev->CreateTexture(size, size, 1, 0, format, D3DPOOL_MANAGED, &flat, nullptr), D3D_OK);
            base = flat;
        }
        for (u32 face = 0; face < faces; ++face) {
            std::vector<u8> rgba;
            D3DLOCKED_RECT lr{};
            D3DLOCKED_BOX lb{};
            u8* bits = nullptr;
            u32 pitch = 0, slicePitch = 0;
            if (cube) {
                ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACES(face), 0, &lr, nullptr, 0), D3D_OK);
                bits = static_cast<u8*>(lr.pBits), pitch = u32(lr.Pitch);
            } else if (volume) {
                ASSERT_EQ(volume->LockBox(0, &lb, nullptr, 0), D3D_OK);
                bits = static_cast<u8*>(lb.pBits), pitch = u32(lb.RowPitch), slicePitch = u32(lb.SlicePitch);
            } else {
                ASSERT_EQ(flat->LockRect(0, &lr, nullptr, 0), D3D_OK);
                bits = static_cast<u8*>(lr.pBits), pitch = u32(lr.Pitch);
            }
            for (u32 z = 0; z < depth; ++z)
                for (u32 y = 0; y < size; ++y)
                    for (u32 x = 0; x < size; ++x) {
                        const u8 r = noise(), g = noise(), b = noise(), a = 255;
                        u8* p = bits + size_t(z) * slicePitch + size_t(y) * pitch;
                        if (kind == HALF) {
                            const u16 h[4] = {halfOf(r / 256.0f), halfOf(g / 256.0f), halfOf(b / 256.0f), halfOf(1)};
                            std::memcpy(p + x * 8, h, 8);
                            for (u16 v : h)
                                rgba.insert(rgba.end(), {u8(v), u8(v >> 8)});
                        } else {
                            u8* q = p + x * 4;
                            q[0] = b, q[1] = g, q[2] = r, q[3] = a;
                            rgba.insert(rgba.end(), {r, g, b, a});
                        }
                    }
            if (cube)
                cube->UnlockRect(D3DCUBEMAP_FACES(face), 0);
            else if (volume)
                volume->UnlockBox(0);
            else
                flat->UnlockRect(0);
            gl.levels.push_back(rgba);
        }
        // ps_3_0: texld r0, v0, s0; mov oC0, r0.
        ShTok::Stream ps(Ps(3, 0));
        const u32 textureType = kind == CUBE ? D3DSTT_CUBE : kind == VOLUME ? D3DSTT_VOLUME : D3DSTT_2D;
        ps.Add({Op(D3DSIO_DCL, 2), 0x80000000u | D3DDECLUSAGE_TEXCOORD, Dst(ShTok::INPUT, 0)});
        ps.Add({Op(D3DSIO_DCL, 2), 0x80000000u | textureType, Dst(ShTok::SAMPLER, 0)});
        ps.Add({Op(D3DSIO_TEX, 3), Dst(ShTok::TEMP, 0), Src(ShTok::INPUT, 0), Src(ShTok::SAMPLER, 0)});
        ps.Add({Op(D3DSIO_MOV, 2), Dst(R_COLOROUT, 0), Src(ShTok::TEMP, 0)});
        IDirect3DPixelShader9* shader = PixelShader(ps.Done());
        ASSERT_NE(shader, nullptr);
        dev->SetPixelShader(shader);
        dev->SetTexture(0, base);
        for (DWORD a : {D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV, D3DSAMP_ADDRESSW})
            dev->SetSamplerState(0, D3DSAMPLERSTATETYPE(a), D3DTADDRESS_CLAMP);
        dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        dev->SetSamplerState(0, D3DSAMP_SRGBTEXTURE, kind == SRGB);
        // Quads over the screen; cubes sweep directions through every face.
        std::vector<DeclVertex> verts;
        std::vector<Testing::OracleVertex> oracleVerts;
        auto quad = [&](f32 x0, f32 y0, f32 x1, f32 y1, const f32 t00[3], const f32 t10[3], const f32 t01[3],
                        const f32 t11[3]) {
            const f32* ts[4] = {t00, t10, t01, t11};
            const f32 xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
            for (u32 i : {0u, 1u, 2u, 2u, 1u, 3u}) {
                verts.push_back({xs[i], ys[i], 0.5f, 1, 0xFFFFFFFF, {ts[i][0], ts[i][1], ts[i][2], 1}});
                oracleVerts.push_back({xs[i], ys[i], 0.5f, 1, {1, 1, 1, 1}, {ts[i][0], ts[i][1], ts[i][2], 1}});
            }
        };
        if (kind == CUBE) {
            const f32 dirs[6][4][3] = {
                {{1, 0.9f, 0.8f}, {1, 0.7f, -0.9f}, {1, -0.8f, 0.9f}, {1, -0.9f, -0.7f}},
                {{-1, 0.9f, -0.8f}, {-1, 0.7f, 0.9f}, {-1, -0.8f, -0.9f}, {-1, -0.9f, 0.7f}},
                {{-0.9f, 1, -0.8f}, {0.8f, 1, -0.9f}, {-0.7f, 1, 0.9f}, {0.9f, 1, 0.8f}},
                {{-0.9f, -1, 0.8f}, {0.8f, -1, 0.9f}, {-0.7f, -1, -0.9f}, {0.9f, -1, -0.8f}},
                {{-0.9f, 0.8f, 1}, {0.8f, 0.9f, 1}, {-0.7f, -0.9f, 1}, {0.9f, -0.8f, 1}},
                {{0.9f, 0.8f, -1}, {-0.8f, 0.9f, -1}, {0.7f, -0.9f, -1}, {-0.9f, -0.8f, -1}}};
            for (u32 f = 0; f < 6; ++f) {
                const f32 x0 = f32(f % 3) * 21 - 0.5f, y0 = f32(f / 3) * 24 - 0.5f;
                quad(x0, y0, x0 + 20, y0 + 20, dirs[f][0], dirs[f][1], dirs[f][2], dirs[f][3]);
            }
        } else {
            for (u32 z = 0; z < (kind == VOLUME ? 4u : 1u); ++z) {
                const f32 w = kind == VOLUME ? (f32(z) + 0.3f) / 4.0f : 0;
                const f32 a[3] = {0.02f, 0.03f, w}, b[3] = {0.97f, 0.05f, w}, c[3] = {0.04f, 0.98f, w},
                          d[3] = {0.99f, 0.96f, w};
                const f32 x0 = f32(z % 2) * 32 - 0.5f, y0 = f32(z / 2) * 24 - 0.5f;
                quad(x0, y0, x0 + 31, y0 + 23, a, b, c, d);
            }
        }
        ClearBoth(0xFF000000, 1);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, u32(verts.size() / 3), verts.data(), sizeof(DeclVertex)),
                  D3D_OK);
        Testing::OracleState st;
        st.fragmentBody = kind == CUBE || kind == VOLUME ? "result = texture(tex, uv.xyz);" : "result = texture(tex, uv.xy);";
        oracle.Draw(oracleVerts, st, &gl);
        EXPECT_EQ(Compare("oracle-texture-" + std::to_string(kind), 12), "");
        EXPECT_GT(CountLit(), 600u);
        dev->SetTexture(0, nullptr);
        dev->SetPixelShader(nullptr);
        shader->Release();
        base->Release();
    }
    dev->SetVertexDeclaration(nullptr);
    decl->Release();
}

// A small pixel program and the same computation in GLSL.
TEST_F(OracleFixture, APixelProgramAgreesWithTheSameGlsl) {
    ShTok::Stream ps(Ps(3, 0));
    auto def = [&](u32 reg, f32 x, f32 y, f32 z, f32 w) {
        ps.Add({Op(D3DSIO_DEF, 5), Dst(ShTok::CONST, reg)});
        for (f32 f : {x, y, z, w}) {
            u32 bits;
            std::memcpy(&bits, &f, 4);
            ps.Add({bits});
        }
    };
    def(0, 0.5f, 1.5f, -0.75f, 1);
    def(1, 0.5f, 0.5f, 0.5f, 0.5f);
    def(2, 3, 3, 3, 0);  // w 0: an interpolated 1 may land either side of an integer
    ps.Add({Op(D3DSIO_DCL, 2), 0x80000000u | D3DDECLUSAGE_TEXCOORD, Dst(ShTok::INPUT, 0)});
    ps.Add({Op(D3DSIO_DCL, 2), 0x80000000u | D3DDECLUSAGE_COLOR, Dst(ShTok::INPUT, 1)});
    ps.Add({Op(D3DSIO_MAD, 4), Dst(ShTok::TEMP, 0), Src(ShTok::INPUT, 0), Src(ShTok::CONST, 0), Src(ShTok::INPUT, 1)});
    ps.Add({Op(D3DSIO_MUL, 3), Dst(ShTok::TEMP, 1), Src(ShTok::INPUT, 0), Src(ShTok::CONST, 2)});
    ps.Add({Op(D3DSIO_FRC, 2), Dst(ShTok::TEMP, 1), Src(ShTok::TEMP, 1)});
    ps.Add({Op(D3DSIO_ADD, 3), Dst(ShTok::TEMP, 3), Src(ShTok::TEMP, 0), Src(ShTok::CONST, 1) | D3DSPSM_NEG});
    ps.Add({Op(D3DSIO_CMP, 4), Dst(ShTok::TEMP, 2), Src(ShTok::TEMP, 3), Src(ShTok::TEMP, 1), Src(ShTok::TEMP, 0)});
    ps.Add({Op(D3DSIO_MOV, 2), Dst(R_COLOROUT, 0), Src(ShTok::TEMP, 2)});
    IDirect3DPixelShader9* shader = PixelShader(ps.Done());
    ASSERT_NE(shader, nullptr);
    dev->SetPixelShader(shader);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    Testing::OracleState st;
    st.fragmentBody =
        "vec4 r0 = uv * vec4(0.5, 1.5, -0.75, 1.0) + colour;\n"
        "    vec4 r1 = fract(uv * vec4(3.0, 3.0, 3.0, 0.0));\n"
        "    result = mix(r0, r1, vec4(greaterThanEqual(r0 - 0.5, vec4(0.0))));";
    ClearBoth(0xFF000000, 1);
    std::vector<TlVertex> tris = RandomTriangles(20, 4321, true);
    DrawBoth(tris, st);
    EXPECT_EQ(Compare("oracle-pixel-program", 16), "");
    EXPECT_GT(CountLit(), 1000u);
    dev->SetPixelShader(nullptr);
    shader->Release();
}

// One opcode at a time against the same GLSL: v0 = uv (texture coordinate 0), v1 = colour,
// c0 = (0.5, 1.5, -0.75, 1), c1 = 0.25, c2 = 2. The chosen inputs keep each result continuous, so
// only rounding separates device and oracle.
TEST_F(OracleFixture, EachOpcodeAgreesWithItsGlsl) {
    using namespace ShTok;
    constexpr u32 V0 = 0, V1 = 1;
    const u32 uv = Src(INPUT, V0), colour = Src(INPUT, V1), c0 = Src(CONST, 0), c1 = Src(CONST, 1),
              c2 = Src(CONST, 2), r1 = Src(TEMP, 1);
    const u32 r0 = Dst(TEMP, 0), r1d = Dst(TEMP, 1);
    struct Case {
        const char* name;
        std::vector<std::vector<u32>> code;  // instructions before mov oC0, r0
        const char* glsl;
    };
    const Case cases[] = {
        {"add", {{Op(D3DSIO_ADD, 3), r0, uv, colour}}, "result = uv + colour;"},
        {"sub", {{Op(D3DSIO_SUB, 3), r0, colour, uv}}, "result = colour - uv;"},
        {"mul", {{Op(D3DSIO_MUL, 3), r0, uv, colour}}, "result = uv * colour;"},
        {"mad", {{Op(D3DSIO_MAD, 4), r0, uv, c0, colour}}, "result = uv * vec4(0.5, 1.5, -0.75, 1.0) + colour;"},
        {"dp3", {{Op(D3DSIO_DP3, 3), r0, uv, colour}}, "result = vec4(dot(uv.xyz, colour.xyz));"},
        {"dp4", {{Op(D3DSIO_DP4, 3), r0, uv, colour}}, "result = vec4(dot(uv, colour));"},
        {"dp2add", {{Op(D3DSIO_DP2ADD, 4), r0, uv, colour, Src(CONST, 1, X)}},
         "result = vec4(dot(uv.xy, colour.xy) + 0.25);"},
        {"min", {{Op(D3DSIO_MIN, 3), r0, uv, colour}}, "result = min(uv, colour);"},
        {"max", {{Op(D3DSIO_MAX, 3), r0, uv, c1}}, "result = max(uv, vec4(0.25));"},
        {"lrp", {{Op(D3DSIO_LRP, 4), r0, colour, uv, c1}}, "result = mix(vec4(0.25), uv, colour);"},
        {"abs", {{Op(D3DSIO_ABS, 2), r0, uv}}, "result = abs(uv);"},
        {"neg and abs modifiers", {{Op(D3DSIO_ADD, 3), r0, uv | D3DSPSM_NEG, Src(INPUT, V0) | (11u << 24)}},
         "result = abs(uv) - uv;"},
        {"rcp", {{Op(D3DSIO_ADD, 3), r1d, colour, c2}, {Op(D3DSIO_RCP, 2), r0, Src(TEMP, 1, X)}},
         "result = vec4(1.0 / (colour.x + 2.0));"},
        {"rsq", {{Op(D3DSIO_ADD, 3), r1d, colour, c2}, {Op(D3DSIO_RSQ, 2), r0, Src(TEMP, 1, Y)}},
         "result = vec4(inversesqrt(colour.y + 2.0));"},
        {"exp", {{Op(D3DSIO_ADD, 3), r1d, colour, c2 | D3DSPSM_NEG}, {Op(D3DSIO_EXP, 2), r0, Src(TEMP, 1, Z)}},
         "result = vec4(exp2(colour.z - 2.0));"},
        {"log", {{Op(D3DSIO_ADD, 3), r1d, colour, c2}, {Op(D3DSIO_LOG, 2), r1d, Src(TEMP, 1, X)},
                 {Op(D3DSIO_MUL, 3), r0, r1, c1}},
         "result = vec4(log2(colour.x + 2.0) * 0.25);"},
        {"pow", {{Op(D3DSIO_POW, 3), r0, Src(INPUT, V1, Y), Src(CONST, 2, X)}}, "result = vec4(pow(colour.y, 2.0));"},
        {"crs", {{Op(D3DSIO_MOV, 2), Dst(TEMP, 0, 0x8), c1}, {Op(D3DSIO_CRS, 3), Dst(TEMP, 0, 0x7), uv, colour}},
         "result = vec4(cross(uv.xyz, colour.xyz), 0.25);"},
        {"sincos", {{Op(D3DSIO_MOV, 2), Dst(TEMP, 0, 0xC), c1}, {Op(D3DSIO_SINCOS, 2), Dst(TEMP, 0, 0x3), Src(INPUT, V0, X)}},
         "result = vec4(cos(uv.x), sin(uv.x), 0.25, 0.25);"},
    };
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    const std::vector<TlVertex> tris = RandomTriangles(16, 777, true);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Stream ps(Ps(3, 0));
        const f32 defs[3][4] = {{0.5f, 1.5f, -0.75f, 1}, {0.25f, 0.25f, 0.25f, 0.25f}, {2, 2, 2, 2}};
        for (u32 reg = 0; reg < 3; ++reg) {
            ps.Add({Op(D3DSIO_DEF, 5), Dst(CONST, reg)});
            for (f32 f : defs[reg]) {
                u32 bits;
                std::memcpy(&bits, &f, 4);
                ps.Add({bits});
            }
        }
        ps.Add({Op(D3DSIO_DCL, 2), 0x80000000u | D3DDECLUSAGE_TEXCOORD, Dst(INPUT, V0)});
        ps.Add({Op(D3DSIO_DCL, 2), 0x80000000u | D3DDECLUSAGE_COLOR, Dst(INPUT, V1)});
        for (const std::vector<u32>& in : k.code)
            ps.t.insert(ps.t.end(), in.begin(), in.end());
        ps.Add({Op(D3DSIO_MOV, 2), Dst(R_COLOROUT, 0), Src(TEMP, 0)});
        IDirect3DPixelShader9* shader = PixelShader(ps.Done());
        ASSERT_NE(shader, nullptr);
        dev->SetPixelShader(shader);
        Testing::OracleState st;
        st.fragmentBody = k.glsl;
        ClearBoth(0xFF000000, 1);
        DrawBoth(tris, st);
        EXPECT_EQ(Compare(std::string("oracle-opcode-") + k.name, 16), "");
        dev->SetPixelShader(nullptr);
        shader->Release();
    }
}

// Stencil, scissor and colour masks together.
TEST_F(OracleFixture, StencilScissorAndMasksAgreeWithTheOracle) {
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    ClearBoth(0xFF000000, 1);
    // First pass: increment the stencil wherever triangles land.
    dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    Testing::OracleState st;
    st.stencilTest = true;
    st.stencilFunc = 0x0207;   // GL_ALWAYS
    st.stencilPass = 0x8507;   // GL_INCR_WRAP
    st.colourMask[0] = st.colourMask[1] = st.colourMask[2] = st.colourMask[3] = false;
    DrawBoth(RandomTriangles(12, 55, false), st);
    // Second pass: draw where the stencil equals 2, inside the scissor, red and alpha only.
    dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    dev->SetRenderState(D3DRS_STENCILREF, 2);
    dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0x1 | 0x8);
    const RECT scissor{5, 4, 50, 40};
    dev->SetScissorRect(&scissor);
    dev->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    st.stencilFunc = 0x0202;  // GL_EQUAL
    st.stencilRef = 2;
    st.stencilPass = 0x1E00;
    st.colourMask[0] = st.colourMask[3] = true;
    st.scissor = true;
    st.scissorRect[0] = 5, st.scissorRect[1] = 4, st.scissorRect[2] = 50, st.scissorRect[3] = 40;
    const TlVertex a{-0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0}, b{RW - 0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0},
        c{-0.5f, RH - 0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0}, d{RW - 0.5f, RH - 0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0};
    DrawBoth({a, b, c, c, b, d}, st);
    EXPECT_EQ(Compare("oracle-stencil-scissor-masks", 12), "");
    EXPECT_GT(CountLit(), 20u);
}

}  // namespace

namespace {

// Device and oracle from clip-space positions: the device runs a pass-through vertex program, the
// oracle gets the same points in screen space and rebuilds the clip position from them.
struct ClipOracleFixture : OracleFixture {
    IDirect3DVertexShader9* shader = nullptr;
    IDirect3DVertexDeclaration9* decl = nullptr;

    void SetUp() override {
        OracleFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ShTok::Stream vs(ShTok::Vs(2, 0));
        vs.Dcl(D3DDECLUSAGE_POSITION, 0, Dst(ShTok::INPUT, 0)).Dcl(D3DDECLUSAGE_COLOR, 0, Dst(ShTok::INPUT, 1));
        vs.Add({Op(D3DSIO_MOV, 2), Dst(ShTok::RASTOUT, 0), Src(ShTok::INPUT, 0)});
        vs.Add({Op(D3DSIO_MOV, 2), Dst(ShTok::ATTROUT, 0), Src(ShTok::INPUT, 1)});
        const std::vector<DWORD> tokens = vs.Done();
        ASSERT_EQ(dev->CreateVertexShader(tokens.data(), &shader), D3D_OK);
        const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                              {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                              D3DDECL_END()};
        ASSERT_EQ(dev->CreateVertexDeclaration(elements, &decl), D3D_OK);
        dev->SetVertexShader(shader);
        dev->SetVertexDeclaration(decl);
    }
    void TearDown() override {
        if (dev) {
            dev->SetVertexShader(nullptr);
            dev->SetVertexDeclaration(nullptr);
        }
        if (decl)
            decl->Release();
        if (shader)
            shader->Release();
        OracleFixture::TearDown();
    }
    void DrawClipBoth(const std::vector<ClipVertexIn>& tris, const Testing::OracleState& st) {
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, u32(tris.size() / 3), tris.data(), sizeof(ClipVertexIn)),
                  D3D_OK);
        std::vector<Testing::OracleVertex> o;
        for (const ClipVertexIn& c : tris) {
            const TlVertex v{(c.x / c.w + 1) * RW / 2, (1 - c.y / c.w) * RH / 2, c.z / c.w, 1 / c.w, c.colour, 0, 0};
            o.push_back(ToOracle(v));
        }
        oracle.Draw(o, st);
    }
};

// Triangles straddling the near and far planes (z from -w to 2w), w from 0.5 to 2.
std::vector<ClipVertexIn> ClipTriangles(u32 count, u32 seed) {
    std::vector<ClipVertexIn> out;
    auto next = [&]() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (u32 i = 0; i < count * 3; ++i) {
        const f32 w = 0.5f + f32(next() % 150) / 100.0f;
        ClipVertexIn c;
        c.x = (f32(next() % 240) / 100.0f - 1.2f) * w;
        c.y = (f32(next() % 240) / 100.0f - 1.2f) * w;
        c.z = (f32(next() % 300) / 100.0f - 1.0f) * w;
        c.w = w;
        c.colour = 0xFF000000u | (next() & 0xFFFFFF);
        out.push_back(c);
    }
    return out;
}

TEST_F(ClipOracleFixture, NearFarAndUserPlaneClippingAgreeWithTheOracle) {
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    const std::vector<ClipVertexIn> tris = ClipTriangles(16, 2024);
    // The scene must really cross both planes, or the comparison proves nothing.
    u32 nearCut = 0, farCut = 0;
    for (const ClipVertexIn& c : tris) {
        nearCut += c.z < 0;
        farCut += c.z > c.w;
    }
    ASSERT_GT(nearCut, 5u);
    ASSERT_GT(farCut, 5u);
    ClearBoth(0xFF000000, 1);
    DrawClipBoth(tris, {});
    EXPECT_EQ(Compare("oracle-clip-near-far", 24), "");
    const u32 unclipped = CountLit();
    EXPECT_GT(unclipped, 500u);

    // User planes: a slanted one and one that cuts in depth.
    const f32 planes[][4] = {{0.4f, -0.7f, 0, 0.1f}, {0, 0, -1, 0.6f}, {-1, 0.2f, 0.5f, 0.3f}};
    for (const auto& plane : planes) {
        SCOPED_TRACE(::testing::Message() << plane[0] << " " << plane[1] << " " << plane[2] << " " << plane[3]);
        dev->SetClipPlane(0, plane);
        dev->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
        Testing::OracleState st;
        st.userClip = true;
        std::memcpy(st.clipPlane, plane, sizeof st.clipPlane);
        ClearBoth(0xFF000000, 1);
        DrawClipBoth(tris, st);
        EXPECT_EQ(Compare("oracle-clip-user", 24), "");
        EXPECT_GT(CountLit(), 100u);
        EXPECT_LT(CountLit() + 100, unclipped);
    }
    dev->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
}

}  // namespace

namespace {

// Random triangles with depth kept in 0.1..0.9, so a constant bias never reaches the near or far
// plane (the oracle moves the vertices, the device only the tested depth).
std::vector<TlVertex> BiasTriangles(u32 count, u32 seed) {
    std::vector<TlVertex> tris = RandomTriangles(count, seed, false);
    for (TlVertex& v : tris)
        v.z = 0.1f + v.z * 0.8f;
    return tris;
}

TEST_F(OracleFixture, ConstantAndSlopeScaledDepthBiasAgreeWithTheOracle) {
    dev->SetRenderState(D3DRS_ZENABLE, TRUE);
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    struct {
        f32 constant, slope;
    } const cases[] = {{0.05f, 0}, {-0.05f, 0}, {0, 3}, {0, -3}, {0.02f, 1.5f}};
    const std::vector<TlVertex> first = BiasTriangles(12, 31), second = BiasTriangles(12, 77);
    for (const auto& k : cases) {
        SCOPED_TRACE(::testing::Message() << "bias " << k.constant << " slope " << k.slope);
        ClearBoth(0xFF000000, 1);
        dev->SetRenderState(D3DRS_DEPTHBIAS, 0);
        dev->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, 0);
        Testing::OracleState st;
        st.depthTest = true;
        st.depthFunc = 0x0201;  // GL_LESS
        DrawBoth(first, st);
        // The second set drawn biased: the bias moves where it cuts through the first.
        f32 constant = k.constant, slope = k.slope;
        DWORD bits;
        std::memcpy(&bits, &constant, 4);
        dev->SetRenderState(D3DRS_DEPTHBIAS, bits);
        std::memcpy(&bits, &slope, 4);
        dev->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, bits);
        st.depthBias = k.constant;
        st.slopeBias = k.slope;
        DrawBoth(second, st);
        EXPECT_EQ(Compare("oracle-depth-bias", 24), "");
        const Testing::CTestImage biased = DeviceImage();
        // Against the same scene without bias: the bias must have changed something.
        ClearBoth(0xFF000000, 1);
        dev->SetRenderState(D3DRS_DEPTHBIAS, 0);
        dev->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, 0);
        st.depthBias = st.slopeBias = 0;
        DrawBoth(first, st);
        DrawBoth(second, st);
        u32 moved = 0;
        const Testing::CTestImage plain = DeviceImage();
        for (size_t i = 0; i < plain.pixels.size(); i += 4)
            moved += std::memcmp(&plain.pixels[i], &biased.pixels[i], 3) != 0;
        EXPECT_GT(moved, 50u);
    }
    dev->SetRenderState(D3DRS_DEPTHBIAS, 0);
    dev->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, 0);
}

}  // namespace

namespace {

struct SrgbOracleFixture : OracleFixture {
    SrgbOracleFixture() { oracleFormat = Testing::ORACLE_SRGB8; }
};

TEST_F(SrgbOracleFixture, SrgbWritesAndLinearBlendingAgreeWithTheOracle) {
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    std::vector<TlVertex> tris = RandomTriangles(16, 808, true);
    for (size_t i = 0; i < tris.size(); ++i)
        tris[i].colour = (tris[i].colour & 0xFFFFFF) | (u32(40 + (i * 53) % 200) << 24);
    struct {
        DWORD src, dst;
        u32 glSrc, glDst;
    } const cases[] = {{D3DBLEND_ONE, D3DBLEND_ZERO, 1, 0},
                       {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, 0x0302, 0x0303},
                       {D3DBLEND_ONE, D3DBLEND_ONE, 1, 1}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.src * 100 + k.dst);
        ClearBoth(0xFF3060A0, 1);
        dev->SetRenderState(D3DRS_SRGBWRITEENABLE, TRUE);
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        dev->SetRenderState(D3DRS_SRCBLEND, k.src);
        dev->SetRenderState(D3DRS_DESTBLEND, k.dst);
        Testing::OracleState st;
        st.srgbWrite = true;
        st.blend = true;
        st.srcRgb = st.srcAlpha = k.glSrc;
        st.dstRgb = st.dstAlpha = k.glDst;
        DrawBoth(tris, st);
        dev->SetRenderState(D3DRS_SRGBWRITEENABLE, FALSE);
        EXPECT_EQ(Compare("oracle-srgb-write", 16), "");
    }
    // Written without conversion the additive scene comes out otherwise: the comparison above saw
    // the encoding, not two plain writes.
    const Testing::CTestImage encoded = DeviceImage();
    ClearBoth(0xFF3060A0, 1);
    Testing::OracleState st;
    st.blend = true;
    st.srcRgb = st.srcAlpha = st.dstRgb = st.dstAlpha = 1;
    DrawBoth(tris, st);
    EXPECT_EQ(Compare("oracle-srgb-off", 16), "");
    const Testing::CTestImage plain = DeviceImage();
    u32 apart = 0;
    for (size_t i = 0; i < plain.pixels.size(); i += 4)
        apart += std::abs(i32(plain.pixels[i]) - i32(encoded.pixels[i])) > 8;
    EXPECT_GT(apart, 500u);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
}

}  // namespace

namespace {

struct FourTargetOracleFixture : OracleFixture {
    FourTargetOracleFixture() { oracleTargets = 4; }
};

// A device target's pixels as R, G, B, A.
Testing::CTestImage TargetImage(IDirect3DSurface9* surface) {
    const CImage& img = *static_cast<CSurface*>(surface)->m_image;
    Testing::CTestImage out{RW, RH, 4, {}};
    for (u32 y = 0; y < RH; ++y)
        for (u32 x = 0; x < RW; ++x) {
            const u8* p = img.bytes.data() + size_t(y) * img.pitch + size_t(x) * 4;
            out.pixels.insert(out.pixels.end(), {p[2], p[1], p[0], p[3]});
        }
    return out;
}

TEST_F(FourTargetOracleFixture, FourTargetsWithBlendingAgreeWithTheOracle) {
    IDirect3DSurface9* targets[4] = {};
    ASSERT_EQ(dev->GetRenderTarget(0, &targets[0]), D3D_OK);
    for (u32 i = 1; i < 4; ++i) {
        ASSERT_EQ(dev->CreateRenderTarget(RW, RH, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &targets[i], nullptr),
                  D3D_OK);
        ASSERT_EQ(dev->SetRenderTarget(i, targets[i]), D3D_OK);
    }
    // Each target its own function of the colour and the coordinates.
    ShTok::Stream ps(Ps(3, 0));
    const f32 k[3][4] = {{0.25f, 1, 0.5f, 1}, {0.5f, -0.25f, 0.75f, 0}, {0.2f, 0.6f, 0.1f, 0.5f}};
    for (u32 t = 0; t < 3; ++t) {
        ps.Add({Op(D3DSIO_DEF, 5), Dst(ShTok::CONST, t)});
        for (f32 f : k[t]) {
            u32 bits;
            std::memcpy(&bits, &f, 4);
            ps.Add({bits});
        }
    }
    ps.Add({Op(D3DSIO_DCL, 2), 0x80000000u | D3DDECLUSAGE_TEXCOORD, Dst(ShTok::INPUT, 0)});
    ps.Add({Op(D3DSIO_DCL, 2), 0x80000000u | D3DDECLUSAGE_COLOR, Dst(ShTok::INPUT, 1)});
    ps.Add({Op(D3DSIO_MOV, 2), Dst(R_COLOROUT, 0), Src(ShTok::INPUT, 1)});
    ps.Add({Op(D3DSIO_MUL, 3), Dst(R_COLOROUT, 1), Src(ShTok::INPUT, 1), Src(ShTok::CONST, 0)});
    ps.Add({Op(D3DSIO_MAD, 4), Dst(R_COLOROUT, 2), Src(ShTok::INPUT, 0), Src(ShTok::CONST, 1), Src(ShTok::CONST, 2)});
    ps.Add({Op(D3DSIO_ADD, 3), Dst(R_COLOROUT, 3), Src(ShTok::INPUT, 1), Src(ShTok::INPUT, 0)});
    IDirect3DPixelShader9* shader = PixelShader(ps.Done());
    ASSERT_NE(shader, nullptr);
    dev->SetPixelShader(shader);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    Testing::OracleState st;
    st.blend = true;
    st.srcRgb = st.srcAlpha = 0x0302;  // GL_SRC_ALPHA
    st.dstRgb = st.dstAlpha = 0x0303;  // GL_ONE_MINUS_SRC_ALPHA
    st.fragmentBody =
        "result = colour;\n"
        "    result1 = colour * vec4(0.25, 1.0, 0.5, 1.0);\n"
        "    result2 = uv * vec4(0.5, -0.25, 0.75, 0.0) + vec4(0.2, 0.6, 0.1, 0.5);\n"
        "    result3 = colour + uv;";
    std::vector<TlVertex> tris = RandomTriangles(16, 1234, true);
    for (size_t i = 0; i < tris.size(); ++i)
        tris[i].colour = (tris[i].colour & 0xFFFFFF) | (u32(60 + (i * 29) % 190) << 24);
    ClearBoth(0xFF204060, 1);
    DrawBoth(tris, st);
    for (u32 i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        Testing::CTestImage gl{RW, RH, 4, oracle.Read(i)};
        const Testing::CTestImage mine = TargetImage(targets[i]);
        EXPECT_EQ(Testing::ImagesMatch("oracle-four-targets-" + std::to_string(i), gl, mine, 2, 16), "");
        // Every target was drawn on.
        u32 changed = 0;
        for (size_t p = 0; p < mine.pixels.size(); p += 4)
            changed += mine.pixels[p] != 0x20 || mine.pixels[p + 1] != 0x40;
        EXPECT_GT(changed, 500u);
    }
    dev->SetPixelShader(nullptr);
    shader->Release();
    for (u32 i = 1; i < 4; ++i) {
        dev->SetRenderTarget(i, nullptr);
        targets[i]->Release();
    }
    targets[0]->Release();
}

}  // namespace

namespace {

TEST_F(OracleFixture, DsxAndDsyAgreeWithGlslFineDerivatives) {
    // oC0 = (dsx(t * t).xy, dsy(t * t).xy) * 2 + 0.5: the square makes the differences change
    // inside a quad, so each row and column must take its own.
    ShTok::Stream ps(Ps(3, 0));
    for (u32 reg = 0; reg < 2; ++reg) {
        ps.Add({Op(D3DSIO_DEF, 5), Dst(ShTok::CONST, reg)});
        const f32 value = reg ? 0.5f : 2.0f;
        u32 bits;
        std::memcpy(&bits, &value, 4);
        ps.Add({bits, bits, bits, bits});
    }
    constexpr u32 XYXY = 0x44;
    ps.Add({Op(D3DSIO_DCL, 2), 0x80000000u | D3DDECLUSAGE_TEXCOORD, Dst(ShTok::INPUT, 0)});
    ps.Add({Op(D3DSIO_MUL, 3), Dst(ShTok::TEMP, 2), Src(ShTok::INPUT, 0), Src(ShTok::INPUT, 0)});
    ps.Add({Op(D3DSIO_DSX, 2), Dst(ShTok::TEMP, 0), Src(ShTok::TEMP, 2)});
    ps.Add({Op(D3DSIO_DSY, 2), Dst(ShTok::TEMP, 1), Src(ShTok::TEMP, 2)});
    ps.Add({Op(D3DSIO_MAD, 4), Dst(R_COLOROUT, 0, 0x3), Src(ShTok::TEMP, 0), Src(ShTok::CONST, 0),
            Src(ShTok::CONST, 1)});
    ps.Add({Op(D3DSIO_MAD, 4), Dst(R_COLOROUT, 0, 0xC), Src(ShTok::TEMP, 1, XYXY), Src(ShTok::CONST, 0),
            Src(ShTok::CONST, 1)});
    IDirect3DPixelShader9* shader = PixelShader(ps.Done());
    ASSERT_NE(shader, nullptr);
    dev->SetPixelShader(shader);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    Testing::OracleState st;
    st.fragmentBody =
        "vec4 dx = dFdxFine(uv * uv), dy = dFdyFine(uv * uv);\n"
        "    result = vec4(dx.xy, dy.xy) * 2.0 + 0.5;";
    ClearBoth(0xFF000000, 1);
    DrawBoth(RandomTriangles(20, 4242, true), st);
    EXPECT_EQ(Compare("oracle-dsx-dsy", 24), "");
    // The derivatives are not one flat value: many distinct colours.
    const Testing::CTestImage mine = DeviceImage();
    std::vector<bool> seen(256);
    for (size_t p = 0; p < mine.pixels.size(); p += 4)
        seen[mine.pixels[p]] = true;
    u32 distinct = 0;
    for (bool s : seen)
        distinct += s;
    EXPECT_GT(distinct, 20u);
    dev->SetPixelShader(nullptr);
    shader->Release();
}

}  // namespace

namespace {

struct HalfOracleFixture : OracleFixture {
    HalfOracleFixture() { oracleFormat = Testing::ORACLE_RGBA16F; }
};

TEST_F(HalfOracleFixture, HalfFloatTargetsKeepRangeAndBlendLikeTheOracle) {
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(dev->CreateRenderTarget(RW, RH, D3DFMT_A16B16G16R16F, D3DMULTISAMPLE_NONE, 0, TRUE, &target, nullptr),
              D3D_OK);
    ASSERT_EQ(dev->SetRenderTarget(0, target), D3D_OK);
    // oC0 = colour * 4 - 1: values below zero and above one, which a float target keeps.
    ShTok::Stream ps(Ps(3, 0));
    for (u32 reg = 0; reg < 2; ++reg) {
        ps.Add({Op(D3DSIO_DEF, 5), Dst(ShTok::CONST, reg)});
        const f32 value = reg ? -1.0f : 4.0f;
        u32 bits;
        std::memcpy(&bits, &value, 4);
        ps.Add({bits, bits, bits, bits});
    }
    ps.Add({Op(D3DSIO_DCL, 2), 0x80000000u | D3DDECLUSAGE_COLOR, Dst(ShTok::INPUT, 0)});
    ps.Add({Op(D3DSIO_MAD, 4), Dst(R_COLOROUT, 0), Src(ShTok::INPUT, 0), Src(ShTok::CONST, 0), Src(ShTok::CONST, 1)});
    IDirect3DPixelShader9* shader = PixelShader(ps.Done());
    ASSERT_NE(shader, nullptr);
    dev->SetPixelShader(shader);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    Testing::OracleState st;
    st.blend = true;
    st.srcRgb = st.srcAlpha = st.dstRgb = st.dstAlpha = 1;
    st.fragmentBody = "result = colour * 4.0 - 1.0;";
    ClearBoth(0xFF204060, 1);
    DrawBoth(RandomTriangles(16, 5150, true), st);

    const std::vector<u16> gl = oracle.ReadHalf();
    const CImage& img = *static_cast<CSurface*>(target)->m_image;
    u32 wrong = 0, high = 0, low = 0;
    for (u32 y = 0; y < RH; ++y)
        for (u32 x = 0; x < RW; ++x) {
            bool bad = false;
            for (u32 c = 0; c < 4; ++c) {
                u16 bits;
                std::memcpy(&bits, img.bytes.data() + size_t(y) * img.pitch + x * 8 + c * 2, 2);
                const f32 mine = D3d9HalfToFloat(bits), theirs = D3d9HalfToFloat(gl[(size_t(y) * RW + x) * 4 + c]);
                const f32 scale = std::max(1.0f, std::abs(theirs));
                bad |= std::abs(mine - theirs) > 2.0f / 255 * scale;
                high += mine > 1.5f;
                low += mine < -0.5f;
            }
            wrong += bad;
        }
    EXPECT_LE(wrong, 16u) << "pixels apart beyond 2/255 (relative above one)";
    EXPECT_GT(high, 200u);
    EXPECT_GT(low, 50u);
    dev->SetPixelShader(nullptr);
    shader->Release();
    IDirect3DSurface9* back = nullptr;
    dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    dev->SetRenderTarget(0, back);
    back->Release();
    target->Release();
}

}  // namespace

namespace {

TEST_F(OracleFixture, DsxAndDsyTakeEachRowAndColumnOfAQuad) {
    // d(x * y)/dx is y on every row only when each row takes its own difference (a coarse
    // derivative repeats the top row's); likewise for columns. Out: (dsx - y, dsy - x) / 4 + 0.5.
    // llvmpipe takes fine differences for coarse ones too, so the check below carries the fault.
    ShTok::Stream ps(Ps(3, 0));
    for (u32 reg = 0; reg < 2; ++reg) {
        ps.Add({Op(D3DSIO_DEF, 5), Dst(ShTok::CONST, reg)});
        const f32 value = reg ? 0.5f : 0.25f;
        u32 bits;
        std::memcpy(&bits, &value, 4);
        ps.Add({bits, bits, bits, bits});
    }
    constexpr u32 YXYX = 0x11;
    ps.Add({Op(D3DSIO_DCL, 2), 0x80000000u, Dst(R_MISC, 0, 0x3)});
    ps.Add({Op(D3DSIO_MUL, 3), Dst(ShTok::TEMP, 0, 0x1), Src(R_MISC, 0, ShTok::X), Src(R_MISC, 0, ShTok::Y)});
    ps.Add({Op(D3DSIO_DSX, 2), Dst(ShTok::TEMP, 1, 0x1), Src(ShTok::TEMP, 0, ShTok::X)});
    ps.Add({Op(D3DSIO_DSY, 2), Dst(ShTok::TEMP, 1, 0x2), Src(ShTok::TEMP, 0, ShTok::X)});
    ps.Add({Op(D3DSIO_ADD, 3), Dst(ShTok::TEMP, 2, 0x3), Src(ShTok::TEMP, 1), Src(R_MISC, 0, YXYX) | D3DSPSM_NEG});
    ps.Add({Op(D3DSIO_MAD, 4), Dst(R_COLOROUT, 0, 0x3), Src(ShTok::TEMP, 2), Src(ShTok::CONST, 0),
            Src(ShTok::CONST, 1)});
    ps.Add({Op(D3DSIO_MOV, 2), Dst(R_COLOROUT, 0, 0xC), Src(ShTok::CONST, 1)});
    IDirect3DPixelShader9* shader = PixelShader(ps.Done());
    ASSERT_NE(shader, nullptr);
    dev->SetPixelShader(shader);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    Testing::OracleState st;
    st.fragmentBody =
        "vec2 p = gl_FragCoord.xy;\n"
        "    float xy = p.x * p.y;\n"
        "    result = vec4((dFdxFine(xy) - p.y) * 0.25 + 0.5, (dFdyFine(xy) - p.x) * 0.25 + 0.5, 0.5, 0.5);";
    ClearBoth(0xFF000000, 1);
    DrawBoth(RandomTriangles(12, 999, false), st);
    EXPECT_EQ(Compare("oracle-dsx-dsy-rows", 8), "");
    // Fine differences: every drawn pixel holds 0.5, 0.5.
    u32 drawn = 0, off = 0;
    for (u32 y = 0; y < RH; ++y)
        for (u32 x = 0; x < RW; ++x) {
            const u8* p = Px(x, y);
            if (p[3] == 0xFF)
                continue;  // the clear
            ++drawn;
            off += std::abs(i32(p[2]) - 128) > 1 || std::abs(i32(p[1]) - 128) > 1;
        }
    EXPECT_GT(drawn, 500u);
    EXPECT_EQ(off, 0u);
    dev->SetPixelShader(nullptr);
    shader->Release();
}

}  // namespace
