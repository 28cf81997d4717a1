// Vertex formats: the flag mapping, the declaration layouts read back from the software device,
// and the per-device cache.
#include "Engine/Gr/Dx9/Dx9Fvf.h"

#include "Engine/Gr/Dx9/Dx9Ddi.h"
#include "Platform/Direct3D9/D3d9.h"
#include "Platform/Direct3D9/SoftDevice.h"
#include "Platform/System/Testing/SysTesting.h"
#include "Platform/Window/Testing/WndTesting.h"
#include "Platform/Window/Window.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct FvfDeviceFixture : ::testing::Test {
    void SetUp() override {
        WndResetForTests();
        D3d9FaultClear();
        D3d9InstallProfile(*D3d9FindProfile("generic"));
        WndCreateInfo info{u"device", 0, 0, 64, 48, WND_STYLE_VISIBLE, nullptr, WndDefProc, nullptr};
        window = WndCreate(info);
        ASSERT_NE(window, nullptr);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS pp{};
        pp.Windowed = TRUE;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                                    &context.device),
                  D3D_OK);
    }
    void TearDown() override {
        IDxFreeVertexDecls(&context);
        if (context.device)
            context.device->Release();
        if (d3d)
            d3d->Release();
        D3d9FaultClear();
        WndResetForTests();
        SysResetForTests();
    }
    std::vector<D3DVERTEXELEMENT9> Elements(u32 fvf) {
        IDirect3DVertexDeclaration9* decl = IDxBuildVertexDecl(context.device, fvf);
        EXPECT_NE(decl, nullptr);
        if (!decl)
            return {};
        UINT count = 0;
        EXPECT_EQ(decl->GetDeclaration(nullptr, &count), D3D_OK);
        std::vector<D3DVERTEXELEMENT9> out(count);
        EXPECT_EQ(decl->GetDeclaration(out.data(), &count), D3D_OK);
        decl->Release();
        EXPECT_FALSE(out.empty());
        if (!out.empty()) {
            EXPECT_EQ(out.back().Stream, 0xFF);
            out.pop_back();
        }
        return out;
    }
    WndHandle window = nullptr;
    IDirect3D9* d3d = nullptr;
    DxContext context{};
};

TEST(DxFvfMapping, EngineFlagsToDeviceFormats) {
    struct Case {
        u32 grfvf;
        u32 fvf;
    };
    const Case cases[] = {
        {GR_FVF_POSITION, 0x2},
        {GR_FVF_POSITION | GR_FVF_GROUP | GR_FVF_WEIGHTS, 0x88006},
        {GR_FVF_POSITION | GR_FVF_NORMAL | GR_FVF_DIFFUSE, 0x52},
        {GR_FVF_POSITION | GR_FVF_TANGENT | GR_FVF_BITANGENT | GR_FVF_NORMAL, 0x30012},
        {GR_FVF_POSITION | GR_FVF_TANGENT_FRAME, 0x40002},
        {GR_FVF_POSITION | 0x100 | 0x200, 0x202},
        {GR_FVF_POSITION | 0x200, 0x202},  // the count comes from the highest set
        {GR_FVF_POSITION | 0x8000, 0x802},
        {GR_FVF_POSITION | 0x10000, 0x1000002},
        {GR_FVF_POSITION | 0x70000, 0x3000002},
        {0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IDxFvfFromGrFvf(c.grfvf), c.fvf) << std::hex << c.grfvf;
}

TEST(DxFvfMapping, ContradictoryOrUnknownFlagsAssert) {
    EXPECT_ASSERT_RETURNS(IDxFvfFromGrFvf(GR_FVF_POSITION | GR_FVF_TANGENT_FRAME | GR_FVF_NORMAL),
                          "!(grfvf & (GR_FVF_NORMAL | GR_FVF_TANGENT | GR_FVF_BITANGENT))");
    EXPECT_ASSERT_RETURNS(IDxFvfFromGrFvf(GR_FVF_POSITION | 0x100 | 0x10000),
                          "!(grfvf & GR_FVF_TEXCOORD_BITS && grfvf & GR_FVF_TEXCOORD_F16_BITS)");
    u32 fvf = 0;
    EXPECT_ASSERT_RETURNS(fvf = IDxFvfFromGrFvf(GR_FVF_POSITION | 0x1000000), "!currFlag");
    EXPECT_EQ(fvf, 0x2u);
    // A group without a position has no device equivalent either.
    EXPECT_ASSERT_RETURNS(IDxFvfFromGrFvf(GR_FVF_GROUP), "!currFlag");
}

struct Element {
    WORD stream, offset;
    BYTE type, usage, index;
};

void ExpectElements(const std::vector<D3DVERTEXELEMENT9>& actual, const std::vector<Element>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i].Stream, expected[i].stream);
        EXPECT_EQ(actual[i].Offset, expected[i].offset);
        EXPECT_EQ(actual[i].Type, expected[i].type);
        EXPECT_EQ(actual[i].Method, D3DDECLMETHOD_DEFAULT);
        EXPECT_EQ(actual[i].Usage, expected[i].usage);
        EXPECT_EQ(actual[i].UsageIndex, expected[i].index);
    }
}

TEST_F(FvfDeviceFixture, DeclarationLayouts) {
    using T = D3DDECLTYPE;
    ExpectElements(Elements(0x2), {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0}});
    ExpectElements(Elements(0x88006), {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0},
                                       {0, 12, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_BLENDWEIGHT, 0},
                                       {0, 16, D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 0}});
    // Every stream-0 element once, in order, then two float and one half set.
    ExpectElements(Elements(0x10000 | 0x20000 | 0x10 | 0x40 | 0x200 | 0x1000000 | 0x2),
                   {{0, 0, T(D3DDECLTYPE_FLOAT3), D3DDECLUSAGE_POSITION, 0},
                    {0, 12, T(D3DDECLTYPE_FLOAT3), D3DDECLUSAGE_NORMAL, 0},
                    {0, 24, T(D3DDECLTYPE_D3DCOLOR), D3DDECLUSAGE_COLOR, 0},
                    {0, 28, T(D3DDECLTYPE_FLOAT3), D3DDECLUSAGE_TANGENT, 0},
                    {0, 40, T(D3DDECLTYPE_FLOAT3), D3DDECLUSAGE_BINORMAL, 0},
                    {0, 52, T(D3DDECLTYPE_FLOAT2), D3DDECLUSAGE_TEXCOORD, 0},
                    {0, 60, T(D3DDECLTYPE_FLOAT2), D3DDECLUSAGE_TEXCOORD, 1},
                    {0, 68, T(D3DDECLTYPE_FLOAT16_2), D3DDECLUSAGE_TEXCOORD, 2}});
    // Tangent frame, and the instance transform with its colour in stream 1.
    ExpectElements(Elements(0x40002 | 0x100 | 0x200000 | 0x400000),
                   {{0, 0, T(D3DDECLTYPE_FLOAT3), D3DDECLUSAGE_POSITION, 0},
                    {0, 12, T(D3DDECLTYPE_D3DCOLOR), D3DDECLUSAGE_NORMAL, 0},
                    {0, 16, T(D3DDECLTYPE_D3DCOLOR), D3DDECLUSAGE_TANGENT, 0},
                    {0, 20, T(D3DDECLTYPE_D3DCOLOR), D3DDECLUSAGE_BINORMAL, 0},
                    {0, 24, T(D3DDECLTYPE_FLOAT2), D3DDECLUSAGE_TEXCOORD, 0},
                    {1, 0, T(D3DDECLTYPE_FLOAT4), D3DDECLUSAGE_TEXCOORD, 1},
                    {1, 16, T(D3DDECLTYPE_FLOAT4), D3DDECLUSAGE_TEXCOORD, 2},
                    {1, 32, T(D3DDECLTYPE_FLOAT4), D3DDECLUSAGE_TEXCOORD, 3},
                    {1, 48, T(D3DDECLTYPE_D3DCOLOR), D3DDECLUSAGE_COLOR, 1}});
    // The instance colour needs the transform.
    ExpectElements(Elements(0x2 | 0x400000), {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0}});
}

TEST_F(FvfDeviceFixture, OneDeclarationPerFormatUntilFreed) {
    const D3d9TraceMark mark = D3d9TraceMarkNow();
    IDxSetVertexFormat(&context, 0x2);
    IDxSetVertexFormat(&context, 0x52);
    IDxSetVertexFormat(&context, 0x2);
    IDxSetVertexFormat(&context, 0x52);
    EXPECT_EQ(D3d9TraceCountSince(mark, D3D9_CALL_CREATE_VERTEX_DECLARATION), 2u);
    EXPECT_EQ(D3d9TraceCountSince(mark, D3D9_CALL_SET_VERTEX_DECLARATION), 4u);
    EXPECT_EQ(context.vertexFormat, 0x52u);
    IDirect3DVertexDeclaration9* current = nullptr;
    ASSERT_EQ(context.device->GetVertexDeclaration(&current), D3D_OK);
    ASSERT_NE(current, nullptr);
    UINT count = 0;
    current->GetDeclaration(nullptr, &count);
    EXPECT_EQ(count, 4u);  // position, normal, colour, end
    current->Release();

    IDxFreeVertexDecls(&context);
    EXPECT_EQ(context.vertexDecls, nullptr);
    IDxSetVertexFormat(&context, 0x2);
    EXPECT_EQ(D3d9TraceCountSince(mark, D3D9_CALL_CREATE_VERTEX_DECLARATION), 3u);
}

TEST_F(FvfDeviceFixture, RefusedDeclarationKeepsTheCurrentOne) {
    IDxSetVertexFormat(&context, 0x2);
    D3d9FaultRule rule;
    rule.call = D3D9_CALL_CREATE_VERTEX_DECLARATION;
    rule.result = E_OUTOFMEMORY;
    D3d9FaultAdd(rule);
    const D3d9TraceMark mark = D3d9TraceMarkNow();
    IDxSetVertexFormat(&context, 0x52);
    EXPECT_EQ(D3d9TraceCountSince(mark, D3D9_CALL_SET_VERTEX_DECLARATION), 0u);
    EXPECT_EQ(context.vertexFormat, 0x2u);
    D3d9FaultClear();
    IDxSetVertexFormat(&context, 0x52);
    EXPECT_EQ(context.vertexFormat, 0x52u);
}

TEST_F(FvfDeviceFixture, TangentFrameWithANormalAsserts) {
    EXPECT_ASSERT_RETURNS(IDxSetVertexFormat(&context, 0x40012),
                          "!(fvf & D3DFVF_TANGENT_FRAME) || !(fvf & (D3DFVF_NORMAL | D3DFVF_TANGENT | D3DFVF_BITANGENT))");
}

}  // namespace
