// Frame and render-target commands on the software device: clear, present, read-back, render
// targets, viewport, scissor, copy and depth copy.
#include "Engine/Gr/Dx9/Dx9Frame.h"

#include "Engine/Gr/Dx9/Dx9Ddi.h"
#include "Engine/Gr/Dx9/Testing/Dx9Testing.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/Img/Img.h"
#include "Platform/Direct3D9/D3d9.h"
#include "Platform/Direct3D9/SoftDevice.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

template <class T>
T FrameCmd(u32 type) {
    T cmd{};
    cmd.header = {u32(sizeof(T)), type};
    return cmd;
}

DdiCmdClear ClearCmd(u32 flags, u32 color) {
    auto cmd = FrameCmd<DdiCmdClear>(DDI_CMD_CLEAR);
    cmd.flags = flags;
    cmd.color = color;
    return cmd;
}

DdiCmdSetViewport ViewportCmd(f32 x0, f32 y0, f32 x1, f32 y1) {
    auto cmd = FrameCmd<DdiCmdSetViewport>(DDI_CMD_SET_VIEWPORT);
    cmd.x0 = x0;
    cmd.y0 = y0;
    cmd.x1 = x1;
    cmd.y1 = y1;
    cmd.apply = 1;
    return cmd;
}

DdiCmdSetRenderTargets TargetsCmd(u32 count, u32 t0, u32 depth, u32 useDepth) {
    auto cmd = FrameCmd<DdiCmdSetRenderTargets>(DDI_CMD_SET_RENDER_TARGETS);
    cmd.count = count;
    cmd.textures[0] = t0;
    cmd.depthTexture = depth;
    cmd.useDepth = useDepth;
    return cmd;
}

// What the read-back callback saw.
struct ReadBackSeen {
    u32 calls = 0;
    bool hadBits = false;
    u32 format = 0, width = 0, height = 0, pitch = 0;
    u32 firstPixel = 0;
    const DdiReadBackData* data = nullptr;
};
ReadBackSeen* s_readBackSeen = nullptr;

void ReadBackCallback(const DdiReadBackData* data, const void* bits, u32 format, u32 width, u32 height, u32 pitch) {
    ReadBackSeen& seen = *s_readBackSeen;
    ++seen.calls;
    seen.hadBits = bits != nullptr;
    seen.format = format;
    seen.width = width;
    seen.height = height;
    seen.pitch = pitch;
    seen.data = data;
    if (bits)
        std::memcpy(&seen.firstPixel, bits, 4);
}

struct DxFrameTest : ::testing::Test {
    void SetUp() override {
        IDxFrameInstallHandlers();
        D3d9TraceReset();
        s_readBackSeen = &seen;
    }
    void TearDown() override {
        s_readBackSeen = nullptr;
        IDxSetFrameHooks({});
    }
    u32 ReadBack(CDxTestDevice& dev, DdiCmdReadBack* keep = nullptr) {
        auto cmd = FrameCmd<DdiCmdReadBack>(DDI_CMD_READ_BACK);
        cmd.callback = ReadBackCallback;
        cmd.data.width = 77;
        u32 result = dev.Run(cmd);
        if (keep)
            *keep = cmd;
        return result;
    }
    static u32 PresentedPixel(CDxTestDevice& dev, u32 x, u32 y) {
        std::vector<u8> pixels;
        u32 width = 0, height = 0;
        if (!D3d9GetPresentedImage(dev.device(), &pixels, &width, &height) || x >= width || y >= height)
            return 0;
        u32 value;
        std::memcpy(&value, &pixels[(y * width + x) * 4], 4);
        return value;
    }
    static D3DVIEWPORT9 Viewport(CDxTestDevice& dev) {
        D3DVIEWPORT9 viewport{};
        dev.device()->GetViewport(&viewport);
        return viewport;
    }
    ReadBackSeen seen;
};

// ---- Clear, present, read-back -----------------------------------------------------------------
TEST_F(DxFrameTest, ClearPresentAndReadBackCarryTheColour) {
    CDxTestDevice dev;
    ASSERT_TRUE(dev.Ok());
    EXPECT_EQ(dev.Run(ClearCmd(DDI_CLEAR_COLOR | DDI_CLEAR_DEPTH, 0xFF336699)), DDI_OK);
    EXPECT_TRUE(dev.context()->sceneOpen);
    EXPECT_EQ(ReadBack(dev), DDI_OK);
    EXPECT_FALSE(dev.context()->sceneOpen);
    ASSERT_EQ(seen.calls, 1u);
    EXPECT_TRUE(seen.hadBits);
    EXPECT_EQ(seen.format, u32(GR_FORMAT_ARGB_8888));
    EXPECT_EQ(seen.width, 64u);
    EXPECT_EQ(seen.height, 48u);
    EXPECT_GE(seen.pitch, 64u * 4);
    EXPECT_EQ(seen.firstPixel & 0xFFFFFF, 0x336699u);

    EXPECT_EQ(dev.Run(ClearCmd(DDI_CLEAR_COLOR, 0xFF102030)), DDI_OK);
    EXPECT_EQ(dev.Run(FrameCmd<DdiCmdPresent>(DDI_CMD_PRESENT)), DDI_OK);
    EXPECT_EQ(D3d9TraceCount(D3D9_CALL_PRESENT), 1u);
    EXPECT_EQ(PresentedPixel(dev, 10, 10) & 0xFFFFFF, 0x102030u);
    EXPECT_EQ(dev.context()->frame, 2u);
    EXPECT_TRUE(D3d9TraceMisuse().empty());
}

// The records through the driver interface, with the render thread on and off ("dx9single").
TEST_F(DxFrameTest, RecordsThroughTheDriverInterfaceClearReadBackAndPresent) {
    for (bool renderThread : {true, false}) {
        SCOPED_TRACE(renderThread);
        seen = {};
        DxTestDeviceOptions options;
        options.behavior |= renderThread ? u32(D3DCREATE_MULTITHREADED) : 0u;
        CDxTestDevice dev(options);
        ASSERT_TRUE(dev.Ok());
        dev.InstallAsCreated();
        IDxSetRenderThreadEnabled(renderThread);
        auto create = FrameCmd<DdiCmdCreate>(DDI_CMD_CREATE);
        create.initFlags = renderThread ? 0 : DDI_INIT_SINGLE_THREAD;
        ASSERT_EQ(IDxDdiExecute(sizeof(create), &create), DDI_OK);
        EXPECT_EQ(IDxIsRenderThreadEnabled(), renderThread);

        struct {
            DdiCmdClear clear;
            DdiCmdReadBack readBack;
            DdiCmdPresent present;
        } records{ClearCmd(DDI_CLEAR_COLOR, 0xFF445566), FrameCmd<DdiCmdReadBack>(DDI_CMD_READ_BACK),
                  FrameCmd<DdiCmdPresent>(DDI_CMD_PRESENT)};
        records.readBack.callback = ReadBackCallback;
        static_assert(sizeof(records) == sizeof(DdiCmdClear) + sizeof(DdiCmdReadBack) + sizeof(DdiCmdPresent));
        IDxDdiSubmit(&records, sizeof(records));
        IDxDdiWaitIdle();
        EXPECT_EQ(seen.calls, 1u);
        EXPECT_EQ(seen.firstPixel & 0xFFFFFF, 0x445566u);
        EXPECT_EQ(PresentedPixel(dev, 1, 1) & 0xFFFFFF, 0x445566u);
        EXPECT_EQ(IDxGetContext()->frame, 2u);

        DdiCmd destroy{sizeof(DdiCmd), DDI_CMD_DESTROY};
        EXPECT_EQ(IDxDdiExecute(sizeof(destroy), &destroy), DDI_OK);
        EXPECT_TRUE(D3d9TraceTakeMisuse().empty());
    }
    IDxSetRenderThreadEnabled(true);
}

TEST_F(DxFrameTest, ClearFlagsFollowTheTargetCompatibilityAndStencil) {
    struct Case {
        u32 flags;
        u32 compat;
        D3DFORMAT depth;
        DWORD expected;
    };
    const Case cases[] = {
        {DDI_CLEAR_COLOR, 0, D3DFMT_D24S8, D3DCLEAR_TARGET},
        {DDI_CLEAR_DEPTH, 0, D3DFMT_D24S8, D3DCLEAR_ZBUFFER},
        {DDI_CLEAR_DEPTH, 0x20000, D3DFMT_D24S8, D3DCLEAR_ZBUFFER | D3DCLEAR_TARGET},  // back buffer
        {DDI_CLEAR_DEPTH | DDI_CLEAR_STENCIL, 0, D3DFMT_D24S8, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL},
        {DDI_CLEAR_DEPTH | DDI_CLEAR_STENCIL, 0, D3DFMT_D16, D3DCLEAR_ZBUFFER},  // no stencil part
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        DxTestDeviceOptions options;
        options.compatFlags = c.compat;
        options.depthFormat = c.depth;
        CDxTestDevice dev(options);
        ASSERT_TRUE(dev.Ok());
        D3d9TraceReset();
        EXPECT_EQ(dev.Run(ClearCmd(c.flags, 0)), DDI_OK);
        EXPECT_EQ(D3d9TraceCount(D3D9_CALL_CLEAR, c.expected), 1u);
    }
}

TEST_F(DxFrameTest, ClearReturnsTheFailureOfBeginScene) {
    CDxTestDevice dev;
    ASSERT_TRUE(dev.Ok());
    D3d9FaultRule rule;
    rule.call = D3D9_CALL_BEGIN_SCENE;
    rule.result = D3DERR_DEVICELOST;
    D3d9FaultAdd(rule);
    EXPECT_EQ(dev.Run(ClearCmd(DDI_CLEAR_COLOR, 0)), DDI_DEVICE_LOST);
    EXPECT_FALSE(dev.context()->sceneOpen);
    EXPECT_EQ(D3d9TraceCount(D3D9_CALL_CLEAR), 0u);
}

TEST_F(DxFrameTest, PresentCountsSurfaceBytesPerDisplayFormat) {
    struct Case {
        D3DFORMAT format;
        u32 pixelBytes;
    };
    // R8G8B8 is three bytes a pixel.
    const Case cases[] = {{D3DFMT_R8G8B8, 3}, {D3DFMT_X8R8G8B8, 4}, {D3DFMT_A8R8G8B8, 4}, {D3DFMT_R5G6B5, 2}};
    CDxTestDevice dev;
    ASSERT_TRUE(dev.Ok());
    DxContext* context = dev.context();
    const u32 display = context->displayWidth * context->displayHeight;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        context->displayFormat = c.format;
        // Binding the back buffer caches it and the default depth surface (both 32 bits a pixel).
        ASSERT_EQ(dev.Run(TargetsCmd(0, 0, 0, 1)), DDI_OK);
        context->frameBytes = 100;
        const u32 before67 = GrPerfCounterGet(67, GR_PERIOD_CURRENT);
        const u32 before68 = GrPerfCounterGet(68, GR_PERIOD_CURRENT);
        EXPECT_EQ(dev.Run(FrameCmd<DdiCmdPresent>(DDI_CMD_PRESENT)), DDI_OK);
        EXPECT_EQ(GrPerfCounterGet(67, GR_PERIOD_CURRENT) - before67, 100u);
        EXPECT_EQ(GrPerfCounterGet(68, GR_PERIOD_CURRENT) - before68, 100 + c.pixelBytes * display + 2 * 64 * 48 * 4);
        EXPECT_EQ(context->frameBytes, 0u);
        EXPECT_EQ(context->backBuffer, nullptr);
        EXPECT_EQ(context->depthSurface, nullptr);
    }
}

TEST_F(DxFrameTest, PresentSkipsWhenAskedOrLostAndWrapsTheFrameId) {
    CDxTestDevice dev;
    ASSERT_TRUE(dev.Ok());
    DxContext* context = dev.context();
    auto present = FrameCmd<DdiCmdPresent>(DDI_CMD_PRESENT);
    present.skipPresent = 1;
    context->frame = 0xFFFFFFFF;
    EXPECT_EQ(dev.Run(present), DDI_OK);
    EXPECT_EQ(context->frame, 1u);  // 0 is skipped
    EXPECT_EQ(D3d9TraceCount(D3D9_CALL_PRESENT), 0u);

    D3d9FaultRule rule;
    rule.call = D3D9_CALL_PRESENT;
    rule.result = D3DERR_DEVICELOST;
    D3d9FaultAdd(rule);
    present.skipPresent = 0;
    EXPECT_EQ(dev.Run(present), DDI_OK);
    EXPECT_TRUE(context->lost);
    EXPECT_EQ(dev.Run(present), DDI_OK);
    EXPECT_EQ(D3d9TraceCount(D3D9_CALL_PRESENT), 1u);  // not again while lost
    EXPECT_EQ(context->frame, 3u);
}

TEST_F(DxFrameTest, PresentWithoutADeviceWindowDoesNothing) {
    CDxTestDevice dev;
    ASSERT_TRUE(dev.Ok());
    dev.context()->devWindow = nullptr;
    EXPECT_EQ(dev.Run(FrameCmd<DdiCmdPresent>(DDI_CMD_PRESENT)), DDI_OK);
    EXPECT_EQ(D3d9TraceCount(D3D9_CALL_PRESENT), 0u);
    EXPECT_EQ(dev.context()->frame, 1u);
}

TEST_F(DxFrameTest, PresentRunsTheFrameHooksInOrder) {
    static std::string s_order;
    s_order.clear();
    DxFrameHooks hooks{};
    hooks.HasPerfGraphs = [](DxContext*) { return true; };
    hooks.DrawPerfGraphs = [](DxContext*) { s_order += "graphs "; };
    hooks.BufferFrameEnd = [](DxContext*) { s_order += "buffers "; };
    hooks.StereoFrameUpdate = [](DxContext*) { s_order += "stereo"; };
    hooks.OcclusionCounter = []() -> u32 { return 5; };
    IDxSetFrameHooks(hooks);
    CDxTestDevice dev;
    ASSERT_TRUE(dev.Ok());
    const u32 before = GrPerfCounterGet(16, GR_PERIOD_CURRENT);
    EXPECT_EQ(dev.Run(FrameCmd<DdiCmdPresent>(DDI_CMD_PRESENT)), DDI_OK);
    EXPECT_EQ(s_order, "graphs buffers stereo");
    EXPECT_EQ(GrPerfCounterGet(16, GR_PERIOD_CURRENT) - before, 5u);
}

TEST_F(DxFrameTest, ReadBackCallsBackExactlyOnceInEveryCase) {
    {
        // A failed lock: null bits, still one call, with the record's own data area.
        CDxTestDevice dev;
        ASSERT_TRUE(dev.Ok());
        D3d9FaultRule rule;
        rule.call = D3D9_CALL_LOCK;
        rule.result = D3DERR_INVALIDCALL;
        D3d9FaultAdd(rule);
        EXPECT_EQ(ReadBack(dev), DDI_OK);
        EXPECT_EQ(seen.calls, 1u);
        EXPECT_FALSE(seen.hadBits);
        EXPECT_EQ(seen.pitch, 0u);
        EXPECT_EQ(seen.width, 64u);
    }
    {
        // Lost: nothing.
        seen = {};
        CDxTestDevice dev;
        ASSERT_TRUE(dev.Ok());
        dev.context()->lost = true;
        EXPECT_EQ(ReadBack(dev), DDI_DEVICE_LOST);
        EXPECT_EQ(seen.calls, 0u);
    }
    {
        // A zero-sized back buffer: nothing.
        seen = {};
        CDxTestDevice dev;
        ASSERT_TRUE(dev.Ok());
        dev.context()->backBufferWidth = 0;
        EXPECT_EQ(ReadBack(dev), DDI_OK);
        EXPECT_EQ(seen.calls, 0u);
    }
    {
        // The read-back surface is reused while size and format match.
        seen = {};
        CDxTestDevice dev;
        ASSERT_TRUE(dev.Ok());
        D3d9TraceReset();
        EXPECT_EQ(ReadBack(dev), DDI_OK);
        EXPECT_EQ(ReadBack(dev), DDI_OK);
        EXPECT_EQ(seen.calls, 2u);
        EXPECT_EQ(D3d9TraceCount(D3D9_CALL_CREATE_OFFSCREEN_PLAIN), 1u);
    }
}

TEST_F(DxFrameTest, ReadBackMapsCopyFailuresAndStillCallsBackOnce) {
    struct Case {
        HRESULT copy;
        u32 result;
    };
    const Case cases[] = {{D3DERR_DEVICELOST, DDI_DEVICE_LOST},
                          {D3DERR_NOTAVAILABLE, DDI_FAILED},
                          {E_FAIL, DDI_DIRECT3D_FAILURE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.copy);
        seen = {};
        CDxTestDevice dev;
        ASSERT_TRUE(dev.Ok());
        D3d9FaultRule rule;
        rule.call = D3D9_CALL_GET_RENDER_TARGET_DATA;
        rule.result = c.copy;
        D3d9FaultAdd(rule);
        EXPECT_EQ(ReadBack(dev), c.result);
        EXPECT_EQ(seen.calls, 1u);
    }
    {
        // No read-back surface: logged, reported, and the callback gets null bits.
        seen = {};
        CDxTestDevice dev;
        ASSERT_TRUE(dev.Ok());
        D3d9FaultRule rule;
        rule.call = D3D9_CALL_CREATE_OFFSCREEN_PLAIN;
        rule.result = D3DERR_INVALIDCALL;
        D3d9FaultAdd(rule);
        Testing::CLogCapture log;
        EXPECT_ASSERT_RETURNS(EXPECT_EQ(ReadBack(dev), DDI_OK), "!FAILED(result), result = 0x8876086c");
        EXPECT_TRUE(log.Contains(LOG_ERROR, "(64, 48, 22)"));
        EXPECT_EQ(seen.calls, 1u);
        EXPECT_FALSE(seen.hadBits);
    }
}

TEST_F(DxFrameTest, ReadBackGivesTheCallbackTheRecordsDataArea) {
    CDxTestDevice dev;
    ASSERT_TRUE(dev.Ok());
    auto cmd = FrameCmd<DdiCmdReadBack>(DDI_CMD_READ_BACK);
    cmd.callback = ReadBackCallback;
    cmd.data.width = 77;
    EXPECT_EQ(dev.Run(cmd), DDI_OK);
    EXPECT_EQ(seen.data, &cmd.data);
}

TEST_F(DxFrameTest, ReadBackOfARenderTargetReadsTheTexture) {
    CDxTestDevice dev;
    ASSERT_TRUE(dev.Ok());
    CDxTestTextures textures(dev.device());
    ASSERT_TRUE(textures.Add(100, 32, 16, GR_FORMAT_ARGB_8888));
    ASSERT_EQ(dev.Run(TargetsCmd(1, 100, 0, 0)), DDI_OK);
    ASSERT_EQ(dev.Run(ClearCmd(DDI_CLEAR_COLOR, 0xFFFF0000)), DDI_OK);
    EXPECT_EQ(ReadBack(dev), DDI_OK);
    ASSERT_EQ(seen.calls, 1u);
    EXPECT_EQ(seen.width, 32u);
    EXPECT_EQ(seen.height, 16u);
    EXPECT_EQ(seen.firstPixel, 0xFFFF0000u);
}

TEST_F(DxFrameTest, ReadBackResolvesAMultisampledBackBuffer) {
    DxTestDeviceOptions options;
    options.multisample = D3DMULTISAMPLE_4_SAMPLES;
    CDxTestDevice dev(options);
    ASSERT_TRUE(dev.Ok());
    ASSERT_EQ(dev.Run(ClearCmd(DDI_CLEAR_COLOR, 0xFF00FF00)), DDI_OK);
    EXPECT_EQ(ReadBack(dev), DDI_OK);
    ASSERT_EQ(seen.calls, 1u);
    EXPECT_EQ(seen.firstPixel & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(D3d9TraceCount(D3D9_CALL_STRETCH_RECT), 1u);
}

TEST_F(DxFrameTest, ReadBackFallsBackToTheBackBufferWithoutAResolveSurface) {
    DxTestDeviceOptions options;
    options.multisample = D3DMULTISAMPLE_4_SAMPLES;
    CDxTestDevice dev(options);
    ASSERT_TRUE(dev.Ok());
    D3d9FaultRule rule;
    rule.call = D3D9_CALL_CREATE_RENDER_TARGET;
    rule.result = D3DERR_OUTOFVIDEOMEMORY;
    D3d9FaultAdd(rule);
    Testing::CLogCapture log;
    // The multisampled back buffer itself cannot be read: a Direct3D failure, still one callback.
    EXPECT_EQ(ReadBack(dev), DDI_DIRECT3D_FAILURE);
    EXPECT_EQ(D3d9TraceCount(D3D9_CALL_CREATE_RENDER_TARGET), 2u);  // once more after evicting
    EXPECT_EQ(D3d9TraceCount(D3D9_CALL_EVICT_MANAGED), 1u);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Unable to create temp resolving surface for anti-aliased back buffer. (64, 48)"));
    EXPECT_EQ(seen.calls, 1u);
}

// ---- Viewport and scissor ----------------------------------------------------------------------
TEST_F(DxFrameTest, ViewportRoundsFractionsOfTheTarget) {
    struct Case {
        f32 x0, y0, x1, y1;
        D3DVIEWPORT9 expected;
    };
    const Case cases[] = {
        {0, 0, 1, 1, {0, 0, 1280, 720, 0, 1}},
        {0.25f, 0.25f, 0.75f, 0.75f, {320, 180, 640, 360, 0, 1}},
        {0, 0.5f, 1, 1, {0, 0, 1280, 360, 0, 1}},  // y from the bottom: the upper half
        {1.0f / 3, 0, 2.0f / 3, 1.0f / 3, {427, 480, 426, 240, 0, 1}},
    };
    DxTestDeviceOptions options;
    options.width = 1280;
    options.height = 720;
    CDxTestDevice dev(options);
    ASSERT_TRUE(dev.Ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x0);
        EXPECT_EQ(dev.Run(ViewportCmd(c.x0, c.y0, c.x1, c.y1)), DDI_OK);
        const D3DVIEWPORT9 v = Viewport(dev);
        EXPECT_EQ(v.X, c.expected.X);
        EXPECT_EQ(v.Y, c.expected.Y);
        EXPECT_EQ(v.Width, c.expected.Width);
        EXPECT_EQ(v.Height, c.expected.Height);
        EXPECT_EQ(v.MinZ, 0.0f);
        EXPECT_EQ(v.MaxZ, 1.0f);
        EXPECT_FALSE(dev.context()->viewportEmpty);
    }
}

TEST_F(DxFrameTest, EmptyViewportsAreNotSetAndSuppressDepthCopies) {
    CDxTestDevice dev;
    ASSERT_TRUE(dev.Ok());
    ASSERT_EQ(dev.Run(ViewportCmd(0, 0, 1, 1)), DDI_OK);
    const u64 sets = D3d9TraceCount(D3D9_CALL_SET_VIEWPORT);
    EXPECT_EQ(dev.Run(ViewportCmd(0, 0.5f, 1, 0.5f)), DDI_OK);  // zero height
    EXPECT_TRUE(dev.context()->viewportEmpty);
    EXPECT_EQ(dev.Run(ViewportCmd(0.2f, 0, 0.2f, 1)), DDI_OK);  // zero width
    EXPECT_TRUE(dev.context()->viewportEmpty);
    EXPECT_EQ(D3d9TraceCount(D3D9_CALL_SET_VIEWPORT), sets);

    // Without apply (or while lost) the fractions are only stored.
    auto stored = ViewportCmd(0, 0, 0.5f, 0.5f);
    stored.apply = 0;
    EXPECT_EQ(dev.Run(stored), DDI_OK);
    EXPECT_EQ(dev.context()->viewport[2], 0.5f);
    EXPECT_EQ(D3d9TraceCount(D3D9_CALL_SET_VIEWPORT), sets);

    CDxTestTextures textures(dev.device());
    ASSERT_TRUE(textures.Add(200, 64, 48, GR_FORMAT_D24));
    ASSERT_TRUE(textures.Add(300, 64, 48, GR_FORMAT_R_32F));
    dev.context()->viewportEmpty = true;
    auto copy = FrameCmd<DdiCmdDepthCopy>(DDI_CMD_DEPTH_COPY);
    copy.depthTexture = 200;
    copy.destTexture = 300;
    const u64 draws = D3d9TraceCount(D3D9_CALL_DRAW_PRIMITIVE_UP);
    EXPECT_EQ(dev.Run(copy), DDI_OK);
    EXPECT_EQ(D3d9TraceCount(D3D9_CALL_DRAW_PRIMITIVE_UP), draws);
}

TEST_F(DxFrameTest, ScissorSetsTheRectOrTurnsTheTestOff) {
    CDxTestDevice dev;
    ASSERT_TRUE(dev.Ok());
    auto scissor = FrameCmd<DdiCmdSetScissor>(DDI_CMD_SET_SCISSOR);
    scissor.left = 4;
    scissor.top = 5;
    scissor.right = 30;
    scissor.bottom = 40;
    EXPECT_EQ(dev.Run(scissor), DDI_OK);
    RECT rect{};
    dev.device()->GetScissorRect(&rect);
    EXPECT_EQ(rect.left, 4);
    EXPECT_EQ(rect.top, 5);
    EXPECT_EQ(rect.right, 30);
    EXPECT_EQ(rect.bottom, 40);
    DWORD on = 0;
    dev.device()->GetRenderState(D3DRS_SCISSORTESTENABLE, &on);
    EXPECT_EQ(on, DWORD(TRUE));

    scissor.left = scissor.top = scissor.right = scissor.bottom = -1;
    const u64 rects = D3d9TraceCount(D3D9_CALL_SET_SCISSOR_RECT);
    EXPECT_EQ(dev.Run(scissor), DDI_OK);
    dev.device()->GetRenderState(D3DRS_SCISSORTESTENABLE, &on);
    EXPECT_EQ(on, DWORD(FALSE));
    EXPECT_EQ(D3d9TraceCount(D3D9_CALL_SET_SCISSOR_RECT), rects);
}

// ---- Render targets ----------------------------------------------------------------------------
TEST_F(DxFrameTest, TargetSizesAgainstTheDepthBufferGiveResult7) {
    struct Case {
        u32 width, height;
        u32 depthTexture;
        u32 useDepth;
        u32 result;
        const char* message;
    };
    const Case cases[] = {
        {64, 48, 0, 1, DDI_OK, nullptr},
        {65, 48, 0, 1, DDI_FAILED, "Render target dims must be less than depth buffer dims"},
        {64, 49, 0, 1, DDI_FAILED, "Render target dims must be less than depth buffer dims"},
        {65, 48, 0, 0, DDI_OK, nullptr},  // no depth: any size
        {32, 32, 200, 1, DDI_OK, nullptr},
        {32, 16, 200, 1, DDI_FAILED, "Depth texture dims must match render target dims"},
    };
    u32 id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width * 1000 + c.height);
        CDxTestDevice dev;
        ASSERT_TRUE(dev.Ok());
        CDxTestTextures textures(dev.device());
        ASSERT_TRUE(textures.Add(200, 32, 32, GR_FORMAT_D24));
        ASSERT_TRUE(textures.Add(++id, c.width, c.height, GR_FORMAT_ARGB_8888));
        Testing::CLogCapture log;
        EXPECT_EQ(dev.Run(TargetsCmd(1, id, c.depthTexture, c.useDepth)), c.result);
        if (c.message) {
            EXPECT_TRUE(log.Contains(LOG_ERROR, c.message));
        }
        // A refused target leaves the back buffer current, and the viewport fits it.
        EXPECT_EQ(dev.context()->renderTarget, c.result == DDI_OK ? id : 0u);
        EXPECT_EQ(Viewport(dev).Width, c.result == DDI_OK ? c.width : 64u);
        IDirect3DSurface9* depth = nullptr;
        dev.device()->GetDepthStencilSurface(&depth);
        EXPECT_EQ(depth != nullptr, c.result == DDI_OK && c.useDepth != 0);
        if (depth)
            depth->Release();
        EXPECT_TRUE(D3d9TraceMisuse().empty());
    }
}

TEST_F(DxFrameTest, MultisampledDeviceNeedsMultisampledTargets) {
    DxTestDeviceOptions options;
    options.multisample = D3DMULTISAMPLE_4_SAMPLES;
    CDxTestDevice dev(options);
    ASSERT_TRUE(dev.Ok());
    CDxTestTextures textures(dev.device());
    ASSERT_TRUE(textures.Add(100, 32, 32, GR_FORMAT_ARGB_8888));
    ASSERT_TRUE(textures.Add(101, 32, 32, GR_FORMAT_ARGB_8888, DDI_TEXTURE_MULTISAMPLE));
    Testing::CLogCapture log;
    EXPECT_EQ(dev.Run(TargetsCmd(1, 100, 0, 0)), DDI_FAILED);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Render target multisample mode must match depth buffer multisample mode"));
    EXPECT_EQ(dev.Run(TargetsCmd(1, 101, 0, 0)), DDI_OK);
}

TEST_F(DxFrameTest, DepthOnlyRendersIntoANullTargetOfTheDepthSize) {
    CDxTestDevice dev;
    ASSERT_TRUE(dev.Ok());
    CDxTestTextures textures(dev.device());
    ASSERT_TRUE(textures.Add(200, 32, 32, GR_FORMAT_D24));
    dev.context()->noDepth = true;
    EXPECT_EQ(dev.Run(TargetsCmd(1, 200, 200, 0)), DDI_OK);
    EXPECT_FALSE(dev.context()->noDepth);
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(dev.device()->GetRenderTarget(0, &target), D3D_OK);
    D3DSURFACE_DESC desc{};
    target->GetDesc(&desc);
    target->Release();
    EXPECT_EQ(desc.Format, D3DFMT_NULL);
    EXPECT_EQ(desc.Width, 32u);
    EXPECT_EQ(desc.Height, 32u);
    const D3DVIEWPORT9 v = Viewport(dev);
    EXPECT_EQ(v.Width, 32u);
    EXPECT_EQ(v.Height, 32u);

    // The same size reuses it; another size replaces it.
    EXPECT_EQ(dev.Run(TargetsCmd(1, 200, 200, 1)), DDI_OK);
    EXPECT_EQ(D3d9TraceCount(D3D9_CALL_CREATE_RENDER_TARGET), 1u);
    ASSERT_TRUE(textures.Add(201, 16, 16, GR_FORMAT_D24));
    EXPECT_EQ(dev.Run(TargetsCmd(1, 201, 201, 1)), DDI_OK);
    EXPECT_EQ(D3d9TraceCount(D3D9_CALL_CREATE_RENDER_TARGET), 2u);
    EXPECT_EQ(dev.context()->nullTargetWidth, 16u);

    // Back to the back buffer with the default depth buffer.
    EXPECT_EQ(dev.Run(TargetsCmd(0, 0, 0, 1)), DDI_OK);
    EXPECT_EQ(dev.context()->renderTarget, 0u);
    IDirect3DSurface9* depth = nullptr;
    dev.device()->GetDepthStencilSurface(&depth);
    EXPECT_EQ(depth, dev.context()->depthSurface);
    if (depth)
        depth->Release();
    EXPECT_TRUE(D3d9TraceMisuse().empty());
}

TEST_F(DxFrameTest, DepthOnlyNeedsTheShadowMapCapabilityAndMemory) {
    DxTestDeviceOptions options;
    options.devCaps = 0;
    CDxTestDevice dev(options);
    ASSERT_TRUE(dev.Ok());
    CDxTestTextures textures(dev.device());
    ASSERT_TRUE(textures.Add(200, 32, 32, GR_FORMAT_D24));
    EXPECT_ASSERT_RETURNS(dev.Run(TargetsCmd(1, 200, 200, 1)), "context->desc.devCaps & GR_DEVCAP_SHADOWMAP");
    IDxFrameReleaseSurfaces(dev.context());

    dev.context()->desc.devCaps = GR_DEVCAP_SHADOWMAP;
    D3d9FaultRule rule;
    rule.call = D3D9_CALL_CREATE_RENDER_TARGET;
    rule.result = D3DERR_OUTOFVIDEOMEMORY;
    D3d9FaultAdd(rule);
    EXPECT_EQ(dev.Run(TargetsCmd(1, 200, 200, 1)), DDI_NO_SURFACE);
    EXPECT_EQ(dev.context()->nullTarget, nullptr);
}

TEST_F(DxFrameTest, TargetCommandsWhileLostReturn2WithoutDirect3D) {
    CDxTestDevice dev;
    ASSERT_TRUE(dev.Ok());
    dev.context()->lost = true;
    D3d9TraceReset();
    EXPECT_EQ(dev.Run(TargetsCmd(0, 0, 0, 1)), DDI_DEVICE_LOST);
    EXPECT_EQ(dev.Run(FrameCmd<DdiCmdCopy>(DDI_CMD_COPY)), DDI_DEVICE_LOST);
    EXPECT_EQ(dev.Run(FrameCmd<DdiCmdDepthCopy>(DDI_CMD_DEPTH_COPY)), DDI_DEVICE_LOST);
    EXPECT_EQ(D3d9TraceCount(D3D9_CALL_GET_BACK_BUFFER), 0u);
    EXPECT_EQ(D3d9TraceCount(D3D9_CALL_SET_RENDER_TARGET), 0u);
}

TEST_F(DxFrameTest, DriverInternalErrorOnBindingRaisesTheFlag) {
    CDxTestDevice dev;
    ASSERT_TRUE(dev.Ok());
    CDxTestTextures textures(dev.device());
    ASSERT_TRUE(textures.Add(100, 32, 32, GR_FORMAT_ARGB_8888));
    D3d9FaultRule rule;
    rule.call = D3D9_CALL_SET_RENDER_TARGET;
    rule.result = D3DERR_DRIVERINTERNALERROR;
    D3d9FaultAdd(rule);
    EXPECT_EQ(dev.Run(TargetsCmd(1, 100, 0, 1)), DDI_OK);
    EXPECT_TRUE(dev.context()->driverError);
}

// ---- Copy and depth copy -----------------------------------------------------------------------
TEST_F(DxFrameTest, CopyMovesATargetOntoTheBackBuffer) {
    CDxTestDevice dev;
    ASSERT_TRUE(dev.Ok());
    CDxTestTextures textures(dev.device());
    ASSERT_TRUE(textures.Add(100, 64, 48, GR_FORMAT_ARGB_8888));
    ASSERT_EQ(dev.Run(TargetsCmd(1, 100, 0, 0)), DDI_OK);
    ASSERT_EQ(dev.Run(ClearCmd(DDI_CLEAR_COLOR, 0xFF0000FF)), DDI_OK);
    ASSERT_EQ(dev.Run(TargetsCmd(0, 0, 0, 1)), DDI_OK);
    ASSERT_EQ(dev.Run(ClearCmd(DDI_CLEAR_COLOR, 0xFF000000)), DDI_OK);
    auto copy = FrameCmd<DdiCmdCopy>(DDI_CMD_COPY);
    copy.source = 100;
    copy.dest = 0;
    EXPECT_EQ(dev.Run(copy), DDI_OK);
    EXPECT_FALSE(dev.context()->sceneOpen);
    ASSERT_EQ(dev.Run(FrameCmd<DdiCmdPresent>(DDI_CMD_PRESENT)), DDI_OK);
    EXPECT_EQ(PresentedPixel(dev, 5, 5) & 0xFFFFFF, 0x0000FFu);
    EXPECT_TRUE(D3d9TraceMisuse().empty());
}

TEST_F(DxFrameTest, CopyMovesTheBackBufferIntoATexture) {
    CDxTestDevice dev;
    ASSERT_TRUE(dev.Ok());
    CDxTestTextures textures(dev.device());
    ASSERT_TRUE(textures.Add(100, 64, 48, GR_FORMAT_ARGB_8888));
    ASSERT_EQ(dev.Run(ClearCmd(DDI_CLEAR_COLOR, 0xFF00FF00)), DDI_OK);
    auto copy = FrameCmd<DdiCmdCopy>(DDI_CMD_COPY);
    copy.source = 0;
    copy.dest = 100;
    EXPECT_EQ(dev.Run(copy), DDI_OK);
    ASSERT_EQ(dev.Run(TargetsCmd(1, 100, 0, 0)), DDI_OK);
    EXPECT_EQ(ReadBack(dev), DDI_OK);
    EXPECT_EQ(seen.firstPixel & 0xFFFFFF, 0x00FF00u);
}

TEST_F(DxFrameTest, CopyFailuresNameTheFormatsOrReportLoss) {
    CDxTestDevice dev;
    ASSERT_TRUE(dev.Ok());
    CDxTestTextures textures(dev.device());
    ASSERT_TRUE(textures.Add(100, 64, 48, GR_FORMAT_ARGB_8888));
    auto copy = FrameCmd<DdiCmdCopy>(DDI_CMD_COPY);
    copy.source = 100;
    D3d9FaultRule rule;
    rule.call = D3D9_CALL_STRETCH_RECT;
    rule.first = rule.last = 1;
    rule.result = D3DERR_DEVICELOST;
    D3d9FaultAdd(rule);
    EXPECT_EQ(dev.Run(copy), DDI_DEVICE_LOST);

    rule.result = E_FAIL;  // the new rule's first match
    D3d9FaultAdd(rule);
    Testing::CLogCapture log;
    EXPECT_ASSERT_RETURNS(EXPECT_EQ(dev.Run(copy), DDI_OK), "!FAILED(result), result = 0x80004005");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed to copy ARGB 8888 to XRGB 8888."));

    copy.source = 999;  // no such texture
    EXPECT_EQ(dev.Run(copy), DDI_NO_SURFACE);
}

TEST_F(DxFrameTest, DepthCopyDrawsIntoAFloatTargetOfTheSameSize) {
    CDxTestDevice dev;
    ASSERT_TRUE(dev.Ok());
    CDxTestTextures textures(dev.device());
    ASSERT_TRUE(textures.Add(200, 64, 48, GR_FORMAT_D24));
    ASSERT_TRUE(textures.Add(300, 64, 48, GR_FORMAT_R_32F));
    ASSERT_TRUE(textures.Add(301, 32, 48, GR_FORMAT_R_32F));
    ASSERT_TRUE(textures.Add(302, 64, 48, GR_FORMAT_ARGB_8888));
    ASSERT_EQ(dev.Run(ViewportCmd(0, 0, 1, 1)), DDI_OK);
    struct Case {
        u32 dest;
        u32 result;
        u64 draws;
    };
    const Case cases[] = {{300, DDI_OK, 1}, {301, DDI_FAILED, 0}, {302, DDI_FAILED, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dest);
        D3d9TraceMark mark = D3d9TraceMarkNow();
        auto copy = FrameCmd<DdiCmdDepthCopy>(DDI_CMD_DEPTH_COPY);
        copy.depthTexture = 200;
        copy.destTexture = c.dest;
        copy.values[0] = 0.25f;
        copy.values[1] = 8.0f;
        EXPECT_EQ(dev.Run(copy), c.result);
        EXPECT_EQ(D3d9TraceCountSince(mark, D3D9_CALL_DRAW_PRIMITIVE_UP), c.draws);
    }
    f32 c0[4] = {};
    dev.device()->GetPixelShaderConstantF(0, c0, 1);
    EXPECT_EQ(c0[0], 0.5f / 64);
    EXPECT_EQ(c0[1], 0.5f / 48);
    EXPECT_EQ(c0[2], 0.25f);
    EXPECT_EQ(c0[3], 8.0f);
    EXPECT_FALSE(dev.context()->sceneOpen);

    // The constants are sent only when they change.
    D3d9TraceMark mark = D3d9TraceMarkNow();
    auto copy = FrameCmd<DdiCmdDepthCopy>(DDI_CMD_DEPTH_COPY);
    copy.depthTexture = 200;
    copy.destTexture = 300;
    copy.values[0] = 0.25f;
    copy.values[1] = 8.0f;
    EXPECT_EQ(dev.Run(copy), DDI_OK);
    EXPECT_EQ(D3d9TraceCountSince(mark, D3D9_CALL_SET_PIXEL_SHADER_CONSTANT), 0u);
    EXPECT_EQ(D3d9TraceCountSince(mark, D3D9_CALL_SET_VERTEX_SHADER_CONSTANT), 0u);
    EXPECT_EQ(textures.bindCalls, 2u);
}

}  // namespace
