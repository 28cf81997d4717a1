// Device state commands, queries and the hardware cursor on the software device.
#include "Engine/Gr/Dx9/Dx9Frame.h"

#include "Engine/Gr/Dx9/Dx9Ddi.h"
#include "Engine/Gr/Dx9/Testing/Dx9Testing.h"
#include "Engine/Gr/Img/Img.h"
#include "Platform/Direct3D9/D3d9.h"
#include "Platform/Direct3D9/SoftDevice.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

template <class T>
T StateCmd(u32 type) {
    T cmd{};
    cmd.header = {u32(sizeof(T)), type};
    return cmd;
}

DdiCmdSetClipPlanes ClipCmd(u32 apply, u32 count) {
    auto cmd = StateCmd<DdiCmdSetClipPlanes>(DDI_CMD_SET_CLIP_PLANES);
    cmd.apply = apply;
    cmd.count = count;
    for (u32 i = 0; i < DDI_MAX_CLIP_PLANES; ++i)
        for (u32 j = 0; j < 4; ++j)
            cmd.planes[i][j] = f32(i * 4 + j + 1);
    return cmd;
}

DdiCmdQuery QueryCmd(u32 type, IDirect3DQuery9** slot, u32* countOut = nullptr, f32* timeOut = nullptr) {
    auto cmd = StateCmd<DdiCmdQuery>(type);
    cmd.slot = slot;
    cmd.countOut = countOut;
    cmd.timeOut = timeOut;
    return cmd;
}

struct DxStateTest : ::testing::Test {
    void SetUp() override {
        IDxFrameInstallHandlers();
        D3d9TraceReset();
    }
    void TearDown() override { DxCursorResetForTests(); }
    static DWORD State(CDxTestDevice& dev, D3DRENDERSTATETYPE state) {
        DWORD value = 0xDEADBEEF;
        dev.device()->GetRenderState(state, &value);
        return value;
    }
};

// ---- Clip planes -------------------------------------------------------------------------------
TEST_F(DxStateTest, ClipPlanesAreSetAndEnabledByCount) {
    CDxTestDevice dev;
    ASSERT_TRUE(dev.Ok());
    for (u32 count : {2u, 6u, 0u}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(dev.Run(ClipCmd(1, count)), DDI_OK);
        EXPECT_EQ(State(dev, D3DRS_CLIPPLANEENABLE), (1u << count) - 1);  // count 0 disables all
        EXPECT_EQ(dev.context()->clipPlanes, count);
        EXPECT_EQ(dev.context()->clipFrustum, DDI_INVALID_ID);
        for (u32 i = 0; i < count; ++i) {
            f32 plane[4] = {};
            dev.device()->GetClipPlane(i, plane);
            EXPECT_EQ(plane[0], f32(i * 4 + 1));
            EXPECT_EQ(plane[3], f32(i * 4 + 4));
        }
    }
}

TEST_F(DxStateTest, ClipPlanesAreOnlyStoredWithoutApplyWhileLostOrWithoutDeviceSupport) {
    {
        CDxTestDevice dev;
        ASSERT_TRUE(dev.Ok());
        EXPECT_EQ(dev.Run(ClipCmd(0, 3)), DDI_OK);
        dev.context()->lost = true;
        EXPECT_EQ(dev.Run(ClipCmd(1, 2)), DDI_OK);
        EXPECT_EQ(dev.context()->clipPlaneCount, 2u);
        EXPECT_EQ(dev.context()->clipPlaneArray[1][0], 5.0f);
        EXPECT_EQ(D3d9TraceCount(D3D9_CALL_SET_CLIP_PLANE), 0u);
    }
    {
        DxTestDeviceOptions options;
        options.compatFlags = DX_COMPAT_NO_CLIP_PLANES;
        CDxTestDevice dev(options);
        ASSERT_TRUE(dev.Ok());
        D3d9TraceReset();
        EXPECT_EQ(dev.Run(ClipCmd(1, 4)), DDI_OK);
        EXPECT_EQ(dev.context()->clipPlanes, 4u);
        EXPECT_EQ(D3d9TraceCount(D3D9_CALL_SET_CLIP_PLANE), 0u);
        EXPECT_EQ(D3d9TraceCount(D3D9_CALL_SET_RENDER_STATE, D3DRS_CLIPPLANEENABLE), 0u);
    }
}

TEST_F(DxStateTest, RefusedClipPlanesGiveResult7AndStayStored) {
    CDxTestDevice dev;
    ASSERT_TRUE(dev.Ok());
    D3d9FaultRule rule;
    rule.call = D3D9_CALL_SET_CLIP_PLANE;
    rule.first = rule.last = 2;
    rule.result = D3DERR_INVALIDCALL;
    D3d9FaultAdd(rule);
    EXPECT_EQ(dev.Run(ClipCmd(1, 3)), DDI_FAILED);
    EXPECT_EQ(dev.context()->clipPlaneCount, 3u);
    EXPECT_EQ(State(dev, D3DRS_CLIPPLANEENABLE), 7u);
}

TEST_F(DxStateTest, AClipFrustumTransformsThePlanesByItsMatrix) {
    CDxTestDevice dev;
    ASSERT_TRUE(dev.Ok());
    ASSERT_EQ(dev.Run(ClipCmd(0, 1)), DDI_OK);  // plane (1, 2, 3, 4)
    // Rows: x' = 2x, y' = y + x, z' = z, w' = w + 3x.
    const f32 m[16] = {2, 1, 0, 3, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    IDxSetClipFrustum(dev.context(), 7, m);
    EXPECT_EQ(IDxGetClipFrustum(dev.context()), 7u);
    f32 plane[4] = {};
    dev.device()->GetClipPlane(0, plane);
    EXPECT_EQ(plane[0], 2.0f);
    EXPECT_EQ(plane[1], 1.0f + 2.0f);
    EXPECT_EQ(plane[2], 3.0f);
    EXPECT_EQ(plane[3], 3.0f + 4.0f);

    EXPECT_ASSERT_RETURNS(IDxSetClipFrustum(dev.context(), 8, nullptr), "frustumId == DDI_INVALID_ID || matrix");
    IDxSetClipFrustum(dev.context(), DDI_INVALID_ID, nullptr);
    dev.device()->GetClipPlane(0, plane);
    EXPECT_EQ(plane[0], 1.0f);
    EXPECT_EQ(IDxGetClipFrustum(dev.context()), DDI_INVALID_ID);
}

// ---- Depth bias, stored words, identity, wind --------------------------------------------------
TEST_F(DxStateTest, DepthBiasIsSentOnlyWhenItChanges) {
    CDxTestDevice dev;
    ASSERT_TRUE(dev.Ok());
    auto bias = StateCmd<DdiCmdSetDepthBias>(DDI_CMD_SET_DEPTH_BIAS);
    for (f32 value : {1.5f, 1.5f, -2.0f, -2.0f})
    {
        bias.slopeScale = value;
        EXPECT_EQ(dev.Run(bias), DDI_OK);
    }
    EXPECT_EQ(D3d9TraceCount(D3D9_CALL_SET_RENDER_STATE, D3DRS_SLOPESCALEDEPTHBIAS), 2u);
    const DWORD bits = State(dev, D3DRS_SLOPESCALEDEPTHBIAS);
    f32 value;
    std::memcpy(&value, &bits, 4);
    EXPECT_EQ(value, -2.0f);
}

TEST_F(DxStateTest, StoredWordsAndIdentity) {
    CDxTestDevice dev;
    ASSERT_TRUE(dev.Ok());
    DxContext* context = dev.context();
    auto word = StateCmd<DdiCmdWord>(DDI_CMD_SET_MODE_WORD);
    word.value = 0x1234;
    EXPECT_EQ(dev.Run(word), DDI_OK);
    EXPECT_EQ(context->modeWord, 0x1234u);
    word.header.type = DDI_CMD_SET_SHADER_INPUT;
    word.value = 9;
    EXPECT_EQ(dev.Run(word), DDI_OK);
    EXPECT_EQ(context->shaderInput, 9u);
    auto values = StateCmd<DdiCmdSetDrawValues>(DDI_CMD_SET_DRAW_VALUES);
    values.values[0] = 1;
    values.values[2] = 3;
    EXPECT_EQ(dev.Run(values), DDI_OK);
    EXPECT_EQ(context->drawValues[0], 1u);
    EXPECT_EQ(context->drawValues[2], 3u);

    u32 vendor = 0;
    i64 version = 0;
    auto identity = StateCmd<DdiCmdGetIdentity>(DDI_CMD_GET_IDENTITY);
    identity.vendorIdOut = &vendor;
    identity.driverVersionOut = &version;
    EXPECT_EQ(dev.Run(identity), DDI_OK);
    EXPECT_EQ(vendor, 0x4F56u);
    EXPECT_EQ(version, 0x0009000100000001);

    // While lost the mode word and the shader input answer 2 and keep their values.
    context->lost = true;
    word.value = 77;
    EXPECT_EQ(dev.Run(word), DDI_DEVICE_LOST);
    word.header.type = DDI_CMD_SET_MODE_WORD;
    EXPECT_EQ(dev.Run(word), DDI_DEVICE_LOST);
    EXPECT_EQ(context->modeWord, 0x1234u);
    EXPECT_EQ(context->shaderInput, 9u);
    EXPECT_EQ(dev.Run(values), DDI_OK);
}

TEST_F(DxStateTest, WindVectorScalesTheUnitVectorByTheStrength) {
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    struct Case {
        f32 x, y, z, strength;
        f32 length;
        f32 scaled[3];
    };
    const Case cases[] = {
        {3, 4, 0, 2, 5, {1.2f, 1.6f, 0}},
        {0, 0, 0, 2, 0, {0, 0, 0}},      // zero length: zero vector
        {nan, 1, 0, 2, nan, {0, 0, 0}},  // not a number: zero vector
    };
    CDxTestDevice dev;
    ASSERT_TRUE(dev.Ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        auto wind = StateCmd<DdiCmdSetWindVector>(DDI_CMD_SET_WIND_VECTOR);
        wind.x = c.x;
        wind.y = c.y;
        wind.z = c.z;
        wind.strength = c.strength;
        EXPECT_EQ(dev.Run(wind), DDI_OK);
        const DxContext* context = dev.context();
        if (std::isnan(c.length))
            EXPECT_TRUE(std::isnan(context->windLength));
        else
            EXPECT_EQ(context->windLength, c.length);
        for (u32 i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(context->windScaled[i], c.scaled[i]);
        EXPECT_EQ(context->windStrength, c.strength);
        EXPECT_EQ(context->windVector[1], c.y);
    }
}

// ---- Haze --------------------------------------------------------------------------------------
TEST_F(DxStateTest, HazeVectorsFromTheRecord) {
    CDxTestDevice dev;
    ASSERT_TRUE(dev.Ok());
    auto haze = StateCmd<DdiCmdSetHaze>(DDI_CMD_SET_HAZE);
    haze.mode = 1;
    // f[k] is values[k - 2].
    auto f = [&](u32 k) -> f32& { return haze.values[k - 2]; };
    for (u32 i = 0; i < 4; ++i) {
        f(2 + i) = 1.0f + f32(i);     // colour A
        f(6 + i) = 0.25f * f32(i);    // colour B
        f(10 + i) = 10.0f + f32(i);   // colour C
    }
    f(14) = 10;  // range P (10, 30)
    f(15) = 30;
    f(16) = 5;  // range Q (5, 5): zero span
    f(17) = 5;
    f(18) = 2;  // a not-a-number span
    f(19) = std::numeric_limits<f32>::quiet_NaN();
    f(20) = 0.75f;
    EXPECT_EQ(dev.Run(haze), DDI_OK);
    const DxContext* context = dev.context();
    EXPECT_EQ(context->hazeMode, 1u);
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(context->haze[0][i], (1.0f + f32(i)) - 0.25f * f32(i));
        EXPECT_EQ(context->haze[1][i], 0.25f * f32(i));
        EXPECT_EQ(context->haze[2][i], 10.0f + f32(i));
        EXPECT_EQ(context->haze[3][i], 0.75f);
    }
    EXPECT_EQ(context->haze[4][0], 1.0f / 20.0f);
    EXPECT_EQ(context->haze[4][1], -10.0f * (1.0f / 20.0f));
    EXPECT_EQ(context->haze[4][2], 0.0f);  // the zero span itself, no division
    EXPECT_EQ(context->haze[4][3], -0.0f);
    EXPECT_TRUE(std::isnan(context->haze[5][0]));
    EXPECT_EQ(context->haze[5][2], 0.0f);
    EXPECT_EQ(context->haze[5][3], 0.0f);
}

// ---- Textures ----------------------------------------------------------------------------------
TEST_F(DxStateTest, TextureCommandsForwardUnlessLost) {
    CDxTestDevice dev;
    ASSERT_TRUE(dev.Ok());
    CDxTestTextures textures(dev.device());
    auto set = StateCmd<DdiCmdSetTexture>(DDI_CMD_SET_TEXTURE);
    set.texture = 5;
    set.slot = 3;
    EXPECT_EQ(dev.Run(set), DDI_OK);
    set.header.type = DDI_CMD_SET_VERTEX_TEXTURE;
    set.texture = 6;
    set.slot = 1;
    EXPECT_EQ(dev.Run(set), DDI_OK);
    EXPECT_EQ(textures.pixelSets[5], 3u);
    EXPECT_EQ(textures.vertexSets[6], 1u);
    dev.context()->lost = true;
    set.texture = 7;
    EXPECT_EQ(dev.Run(set), DDI_OK);
    EXPECT_EQ(textures.vertexSets.count(7), 0u);
}

// ---- Occlusion geometry and queries ------------------------------------------------------------
struct OcclusionScene {
    // A quad covering the left half of clip space: x in [-1, 0], y in [-1, 1], z 0.5.
    f32 vertices[4][3] = {{-1, -1, 0.5f}, {-1, 1, 0.5f}, {0, 1, 0.5f}, {0, -1, 0.5f}};
    u32 indices[6] = {0, 1, 2, 0, 2, 3};
    DdiCmdOcclusionGeometry Cmd() {
        auto cmd = StateCmd<DdiCmdOcclusionGeometry>(DDI_CMD_OCCLUSION_GEOMETRY);
        for (u32 i = 0; i < 4; ++i)
            cmd.matrix[i * 5] = 1.0f;
        cmd.vertexCount = 4;
        cmd.indexCount = 2;  // triangles
        cmd.vertices = vertices;
        cmd.indices = indices;
        return cmd;
    }
};

TEST_F(DxStateTest, QueryAnswers9UntilReadyThenTheCount) {
    Testing::CFakeClock clock(5000000000ull);  // 5 s
    CDxTestDevice dev;
    ASSERT_TRUE(dev.Ok());
    ASSERT_EQ(dev.Run(StateCmd<DdiCmdPresent>(DDI_CMD_PRESENT)), DDI_OK);  // takes the query time
    auto clear = StateCmd<DdiCmdClear>(DDI_CMD_CLEAR);
    clear.flags = DDI_CLEAR_DEPTH;
    ASSERT_EQ(dev.Run(clear), DDI_OK);
    // Without a vertex shader positions are taken as clip space.
    dev.device()->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    OcclusionScene scene;
    IDirect3DQuery9* slot = nullptr;
    D3d9FaultRule slow;
    slow.call = D3D9_CALL_QUERY_ISSUE;
    slow.effect = D3D9_FAULT_QUERY_SLOW;
    slow.count = 1;
    D3d9FaultAdd(slow);

    EXPECT_EQ(dev.Run(QueryCmd(DDI_CMD_QUERY_BEGIN, &slot)), DDI_OK);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(dev.Run(scene.Cmd()), DDI_OK);
    EXPECT_EQ(dev.Run(QueryCmd(DDI_CMD_QUERY_END, &slot)), DDI_OK);
    u32 count = 0xFFFFFFFF;
    f32 time = -1.0f;
    EXPECT_EQ(dev.Run(QueryCmd(DDI_CMD_QUERY_GET, &slot, &count, &time)), DDI_QUERY_FAILED);
    EXPECT_EQ(count, 0xFFFFFFFFu);
    EXPECT_EQ(dev.Run(QueryCmd(DDI_CMD_QUERY_GET, &slot, &count, &time)), DDI_OK);
    EXPECT_EQ(count, 32u * 48);  // the left half of 64 x 48
    EXPECT_EQ(time, 5.0f);

    // Begin again reuses the slot's query.
    EXPECT_EQ(dev.Run(QueryCmd(DDI_CMD_QUERY_BEGIN, &slot)), DDI_OK);
    EXPECT_EQ(D3d9TraceCount(D3D9_CALL_CREATE_QUERY), 1u);
    EXPECT_EQ(dev.Run(QueryCmd(DDI_CMD_QUERY_END, &slot)), DDI_OK);

    // Release: 9 while someone else holds a reference, then 0.
    slot->AddRef();
    IDirect3DQuery9* held = slot;
    EXPECT_EQ(dev.Run(QueryCmd(DDI_CMD_QUERY_RELEASE, &slot)), DDI_QUERY_FAILED);
    EXPECT_EQ(slot, nullptr);
    slot = held;
    EXPECT_EQ(dev.Run(QueryCmd(DDI_CMD_QUERY_RELEASE, &slot)), DDI_OK);
    EXPECT_EQ(dev.Run(QueryCmd(DDI_CMD_QUERY_GET, &slot, &count)), DDI_QUERY_FAILED);  // empty slot
    EXPECT_TRUE(D3d9TraceMisuse().empty());
}

TEST_F(DxStateTest, AppliedClipPlanesClipTheOcclusionDrawUntilCount0) {
    CDxTestDevice dev;
    ASSERT_TRUE(dev.Ok());
    auto clear = StateCmd<DdiCmdClear>(DDI_CMD_CLEAR);
    clear.flags = DDI_CLEAR_DEPTH;
    ASSERT_EQ(dev.Run(clear), DDI_OK);
    dev.device()->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    OcclusionScene scene;
    auto visible = [&]() -> u32 {
        IDirect3DQuery9* slot = nullptr;
        u32 count = 0xFFFFFFFF;
        EXPECT_EQ(dev.Run(QueryCmd(DDI_CMD_QUERY_BEGIN, &slot)), DDI_OK);
        EXPECT_EQ(dev.Run(scene.Cmd()), DDI_OK);
        EXPECT_EQ(dev.Run(QueryCmd(DDI_CMD_QUERY_END, &slot)), DDI_OK);
        EXPECT_EQ(dev.Run(QueryCmd(DDI_CMD_QUERY_GET, &slot, &count)), DDI_OK);
        EXPECT_EQ(dev.Run(QueryCmd(DDI_CMD_QUERY_RELEASE, &slot)), DDI_OK);
        return count;
    };
    // Keeps x <= -0.5: a quarter of the screen's width of the left-half quad.
    auto clip = ClipCmd(1, 1);
    const f32 plane[4] = {-1, 0, 0, -0.5f};
    std::memcpy(clip.planes[0], plane, sizeof(plane));
    ASSERT_EQ(dev.Run(clip), DDI_OK);
    EXPECT_EQ(visible(), 16u * 48);
    ASSERT_EQ(dev.Run(ClipCmd(1, 0)), DDI_OK);
    EXPECT_EQ(visible(), 32u * 48);
}

TEST_F(DxStateTest, QueryRecordsInsideBatchesRunTheSameHandlers) {
    CDxTestDevice dev;
    ASSERT_TRUE(dev.Ok());
    IDirect3DQuery9* slot = nullptr;
    u32 count = 0xFFFFFFFF;
    auto begin = QueryCmd(DDI_CMD_QUERY_BEGIN, &slot);
    auto end = QueryCmd(DDI_CMD_QUERY_END, &slot);
    auto get = QueryCmd(DDI_CMD_QUERY_GET, &slot, &count);
    auto release = QueryCmd(DDI_CMD_QUERY_RELEASE, &slot);
    EXPECT_EQ(IDxQueryRecord(dev.context(), &begin.header), DDI_OK);
    EXPECT_EQ(IDxQueryRecord(dev.context(), &end.header), DDI_OK);
    EXPECT_EQ(IDxQueryRecord(dev.context(), &get.header), DDI_OK);
    EXPECT_EQ(count, 0u);  // nothing drawn
    EXPECT_EQ(IDxQueryRecord(dev.context(), &release.header), DDI_OK);
    EXPECT_EQ(slot, nullptr);
    const DdiCmd other{sizeof(DdiCmd), DDI_CMD_CLEAR};
    EXPECT_ASSERT_RETURNS(EXPECT_EQ(IDxQueryRecord(dev.context(), &other), DDI_QUERY_FAILED),
                          "No valid case for switch variable 'cmd.type'");
}

TEST_F(DxStateTest, QueriesWhileLostOrUncreatable) {
    CDxTestDevice dev;
    ASSERT_TRUE(dev.Ok());
    IDirect3DQuery9* slot = nullptr;
    D3d9FaultRule rule;
    rule.call = D3D9_CALL_CREATE_QUERY;
    rule.first = rule.last = 1;
    rule.result = D3DERR_NOTAVAILABLE;
    D3d9FaultAdd(rule);
    EXPECT_EQ(dev.Run(QueryCmd(DDI_CMD_QUERY_BEGIN, &slot)), DDI_QUERY_FAILED);
    EXPECT_EQ(slot, nullptr);
    dev.context()->lost = true;
    for (u32 type : {u32(DDI_CMD_QUERY_BEGIN), u32(DDI_CMD_QUERY_END), u32(DDI_CMD_QUERY_GET),
                     u32(DDI_CMD_QUERY_RELEASE)})
        EXPECT_EQ(dev.Run(QueryCmd(type, &slot)), DDI_DEVICE_LOST);
    EXPECT_EQ(D3d9TraceCount(D3D9_CALL_CREATE_QUERY), 1u);
    EXPECT_ASSERT_RETURNS(dev.Run(QueryCmd(DDI_CMD_QUERY_END, nullptr)), "cmd.query");
}

TEST_F(DxStateTest, OcclusionGeometrySendsItsMatrixOnceAndSkipsEmptyViewports) {
    CDxTestDevice dev;
    ASSERT_TRUE(dev.Ok());
    static u32 s_presets = 0;
    s_presets = 0;
    DxFrameHooks hooks{};
    hooks.SetOcclusionState = [](DxContext*) { ++s_presets; };
    IDxSetFrameHooks(hooks);
    OcclusionScene scene;
    EXPECT_EQ(dev.Run(scene.Cmd()), DDI_OK);
    EXPECT_EQ(dev.Run(scene.Cmd()), DDI_OK);
    EXPECT_EQ(s_presets, 2u);
    EXPECT_TRUE(dev.context()->sceneOpen);
    EXPECT_EQ(D3d9TraceCount(D3D9_CALL_SET_VERTEX_SHADER_CONSTANT), 1u);
    EXPECT_EQ(D3d9TraceCount(D3D9_CALL_DRAW_INDEXED_PRIMITIVE_UP), 2u);
    dev.context()->viewportEmpty = true;
    EXPECT_EQ(dev.Run(scene.Cmd()), DDI_OK);
    EXPECT_EQ(D3d9TraceCount(D3D9_CALL_DRAW_INDEXED_PRIMITIVE_UP), 2u);
    IDxSetFrameHooks({});
}

// ---- Hardware cursor ---------------------------------------------------------------------------
TEST_F(DxStateTest, CursorPictureIs32By32BottomUpWithItsHotSpot) {
    ImgBltStartup();
    std::vector<u32> image(32 * 32);
    for (u32 y = 0; y < 32; ++y)
        for (u32 x = 0; x < 32; ++x)
            image[y * 32 + x] = 0xFF000000 | (y << 16) | x;
    DdiFunctions* functions = IDxDdiGetFunctions();
    ASSERT_NE(functions->SetCursorImage, nullptr);
    ASSERT_NE(functions->SetCursorHotSpot, nullptr);
    EXPECT_EQ(functions->SetCursorImage(image.data(), GR_FORMAT_ARGB_8888, 32, 32), DDI_OK);
    functions->SetCursorHotSpot(3, 4);
    u32 cursor[32 * 32];
    u32 hotX = 0, hotY = 0;
    ASSERT_TRUE(DxCursorGetCurrent(cursor, &hotX, &hotY));
    EXPECT_EQ(hotX, 3u);
    EXPECT_EQ(hotY, 4u);
    EXPECT_EQ(cursor[0], image[31 * 32]);          // the bottom row comes first
    EXPECT_EQ(cursor[31 * 32 + 5], image[5]);      // the top row last
    EXPECT_EQ(cursor[10 * 32 + 7], image[21 * 32 + 7]);

    // Another format is converted; a picture of another size is refused.
    std::vector<u16> rgb565(32 * 32, 0xF800);
    EXPECT_EQ(IDxCursorSetImage(rgb565.data(), GR_FORMAT_RGB_565, 32, 32), DDI_OK);
    ASSERT_TRUE(DxCursorGetCurrent(cursor, &hotX, &hotY));
    EXPECT_EQ(cursor[0], 0xFFFF0000u);
    EXPECT_ASSERT_RETURNS(IDxCursorSetImage(image.data(), GR_FORMAT_ARGB_8888, 16, 32),
                          "dims.x == DDI_TEXDIMS_CURSOR_CX && dims.y == DDI_TEXDIMS_CURSOR_CY");
    ASSERT_TRUE(DxCursorGetCurrent(cursor, &hotX, &hotY));  // the last good picture stays

    // The handle goes before a reset; the rebuild brings the picture back.
    IDxCursorDestroy();
    EXPECT_FALSE(DxCursorGetCurrent(cursor, &hotX, &hotY));
    IDxCursorRebuild();
    EXPECT_TRUE(DxCursorGetCurrent(cursor, &hotX, &hotY));

    // No picture removes the hardware cursor.
    EXPECT_EQ(IDxCursorSetImage(nullptr, 0, 0, 0), DDI_OK);
    EXPECT_FALSE(DxCursorGetCurrent(cursor, &hotX, &hotY));
    IDxCursorRebuild();
    EXPECT_FALSE(DxCursorGetCurrent(cursor, &hotX, &hotY));
}

}  // namespace
