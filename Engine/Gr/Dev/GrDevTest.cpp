// The device front end with the Direct3D 9 back end on the software device and a headless device
// window: creation and its fallbacks, the end-to-end frame, the lost device, the device window's
// mode switches and placement, and the front end's own rules.
#include "Engine/Gr/Dev/GrDevice.h"

#include "Core/Platform/DebugHelp.h"
#include "Core/Platform/Log.h"
#include "Engine/Gr/Dev/Testing/GrDevTesting.h"
#include "Engine/Gr/Dx9/Dx9Bind.h"
#include "Engine/Gr/Dx9/Dx9Frame.h"
#include "Engine/Gr/Dx9/Dx9Resources.h"
#include "Engine/Gr/Dx9/Testing/Dx9Testing.h"
#include "Engine/Gr/Img/Img.h"
#include "Engine/Gr/Img/ImgDxt.h"
#include "Platform/Direct3D9/D3d9.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct CreateCall {
    u32 format;
    u32 behaviour;
};

// CreateDevice calls from the trace log: "format=F usage=U index=A".
std::vector<CreateCall> CreateCalls() {
    std::vector<CreateCall> calls;
    for (const D3d9TraceEntry& e : D3d9TraceLog()) {
        if (e.call != D3D9_CALL_CREATE_DEVICE)
            continue;
        CreateCall c{0, 0};
        if (auto at = e.arguments.find("format="); at != std::string::npos)
            c.format = u32(std::strtoul(e.arguments.c_str() + at + 7, nullptr, 10));
        if (auto at = e.arguments.find("usage="); at != std::string::npos)
            c.behaviour = u32(std::strtoul(e.arguments.c_str() + at + 6, nullptr, 10));
        calls.push_back(c);
    }
    return calls;
}

D3d9FaultRule Fail(ED3d9Call call, u32 first = 1, u32 last = D3D9_ANY) {
    D3d9FaultRule rule;
    rule.call = call;
    rule.first = first;
    rule.last = last;
    rule.effect = D3D9_FAULT_RESULT;
    rule.result = E_FAIL;
    return rule;
}

// ---------------------------------------------------------------------------------------------
// End to end
// ---------------------------------------------------------------------------------------------
struct EndToEnd : GrDeviceFixture, ::testing::WithParamInterface<bool> {};

TEST_P(EndToEnd, CreatesOnAHeadlessWindowAndPresentsTheClearColour) {
    const bool single = GetParam();
    D3d9TraceSetLogging(true);
    ASSERT_TRUE(Create(GR_MODE_WINDOWED, DDI_INIT_KEEP_WINDOW | (single ? DDI_INIT_SINGLE_THREAD : 0)));
    DxContext* c = Context();
    ASSERT_TRUE(c && c->device);
    EXPECT_EQ(!single, IDxIsRenderThreadEnabled());
    // Created multithreaded exactly when the render thread runs.
    const auto calls = CreateCalls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(single ? 0x52u : 0x56u, calls[0].behaviour);
    EXPECT_EQ(64u, c->backBufferWidth);
    EXPECT_EQ(48u, c->backBufferHeight);
    u32 w = 0, h = 0;
    ASSERT_TRUE(WndGetClientSize(c->devWindow, &w, &h));
    EXPECT_EQ(64u, w);
    EXPECT_EQ(48u, h);
    EXPECT_EQ(c->devWindow, GrDeviceGetWindow());
    EXPECT_EQ(input.attached, c->devWindow);
    {
        // The device presents into its window: clear and present on the device itself.
        IDxDdiWaitIdle();
        ASSERT_EQ(D3D_OK, c->device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204080, 1.0f, 0));
        ASSERT_EQ(D3D_OK, c->device->Present(nullptr, nullptr, nullptr, nullptr));
        WndBitmap surface{};
        ASSERT_TRUE(WndGetSurface(c->devWindow, &surface));
        ASSERT_EQ(64u, surface.width);
        ASSERT_EQ(48u, surface.height);
        for (u32 y = 0; y < surface.height; ++y)
            for (u32 x = 0; x < surface.width; ++x) {
                const u8* px = surface.pixels + size_t(y) * surface.strideBytes + x * surface.bytesPerPixel;
                ASSERT_EQ(0x80, px[0]);
                ASSERT_EQ(0x40, px[1]);
                ASSERT_EQ(0x20, px[2]);
            }
    }

    // Creation installs the frame commands with the device's own.
    ASSERT_TRUE(IDxDdiHasHandler(DDI_CMD_CLEAR) && IDxDdiHasHandler(DDI_CMD_PRESENT) &&
                IDxDdiHasHandler(DDI_CMD_READ_BACK));
    const u32 colour = 0xFF3366CC;
    GrDeviceClear(0x1 | 0x2, &colour);
    GrDevicePresent();
    std::vector<u8> caller(64 * 48 * 4 + 16, 0xAB);
    const u32 size[2] = {64, 48};
    GrDeviceReadBack(GR_FORMAT_ARGB_8888, size, caller.data());
    for (u32 i = 0; i < 64 * 48; ++i) {
        u32 px;
        std::memcpy(&px, &caller[i * 4], 4);
        ASSERT_EQ(colour, px) << "pixel " << i;
    }
    for (u32 i = 64 * 48 * 4; i < caller.size(); ++i)
        ASSERT_EQ(0xAB, caller[i]) << "written past the caller's buffer";
    std::vector<u8> presented;
    ASSERT_TRUE(D3d9GetPresentedImage(c->device, &presented, &w, &h));
    ASSERT_EQ(64u * 48u * 4u, presented.size());
    for (u32 i = 0; i < 64 * 48; ++i) {
        ASSERT_EQ(0xCC, presented[i * 4 + 0]) << "pixel " << i;
        ASSERT_EQ(0x66, presented[i * 4 + 1]) << "pixel " << i;
        ASSERT_EQ(0x33, presented[i * 4 + 2]) << "pixel " << i;
    }
    // The window shows what was presented.
    WndBitmap shown{};
    ASSERT_TRUE(WndGetSurface(c->devWindow, &shown));
    const u8* px = shown.pixels + size_t(shown.height / 2) * shown.strideBytes + (shown.width / 2) * shown.bytesPerPixel;
    EXPECT_EQ(0xCC, px[0]);
    EXPECT_EQ(0x66, px[1]);
    EXPECT_EQ(0x33, px[2]);
}

INSTANTIATE_TEST_SUITE_P(RenderThread, EndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "dx9single" : "threaded"; });

// ---------------------------------------------------------------------------------------------
// Creation
// ---------------------------------------------------------------------------------------------
using Creation = GrDeviceFixture;

TEST_F(Creation, NoRuntimeLibraryGivesResultFiveAndErrorOne) {
    SysModuleSetAbsentForTest(D3D9_MODULE_NAME, true);
    u32 error = 99;
    EXPECT_EQ(nullptr, Create(GR_MODE_WINDOWED, DDI_INIT_KEEP_WINDOW, 64, 48, &error));
    EXPECT_EQ(GR_CREATE_ERROR_BACK_END, error);
    EXPECT_FALSE(GrDeviceIsAvailable());
    EXPECT_EQ(nullptr, IDxGetContext());
    IDxDeviceInstallHandlers();
    DdiCmdCreate create{};
    create.header = {sizeof(create), DDI_CMD_CREATE};
    create.mode = GR_MODE_WINDOWED;
    EXPECT_EQ(u32(DDI_NOT_AVAILABLE), IDxDdiExecute(sizeof(create), &create));
    EXPECT_EQ(0u, WndCountThreadWindows());
}

TEST_F(Creation, AdapterPastTheEndGivesResultFourAndLeavesNoWindow) {
    IDxDeviceInstallHandlers();
    DdiCmdCreate create{};
    create.header = {sizeof(create), DDI_CMD_CREATE};
    create.adapter = 5;
    create.mode = GR_MODE_WINDOWED;
    EXPECT_EQ(u32(DDI_CREATE_FAILED), IDxDdiExecute(sizeof(create), &create));
    EXPECT_EQ(nullptr, IDxGetContext());
    EXPECT_EQ(0u, WndCountThreadWindows());
}

TEST_F(Creation, ShaderModelTwoIsLoggedAndGivesErrorZero) {
    Install("sm2");
    Testing::CLogCapture log;
    u32 error = 99;
    EXPECT_EQ(nullptr, Create(GR_MODE_WINDOWED, DDI_INIT_KEEP_WINDOW, 64, 48, &error));
    EXPECT_EQ(GR_CREATE_ERROR_CAPS, error);
    EXPECT_TRUE(log.Has(LOG_ERROR, u"Shader model 3.0 is required ")) << log.Joined();
    EXPECT_FALSE(GrDeviceIsAvailable());
    EXPECT_EQ(GR_ACCESS_DESTROYED, GrDeviceGetAccess());
}

TEST_F(Creation, RefusedD24S8FallsBackToD16WithoutTheStencilBit) {
    D3d9FaultRule rule = Fail(D3D9_CALL_CREATE_DEVICE);
    rule.format = D3DFMT_D24S8;
    D3d9FaultAdd(rule);
    D3d9TraceSetLogging(true);
    ASSERT_TRUE(Create(GR_MODE_WINDOWED, DDI_INIT_KEEP_WINDOW | DDI_INIT_SINGLE_THREAD));
    EXPECT_EQ(u32(D3DFMT_D16), Context()->depthFormat);
    EXPECT_FALSE(Context()->hasStencil);
    EXPECT_EQ(0u, Metric(GR_METRIC_DEV_CAPS) & GR_DEVCAP_STENCIL);
    EXPECT_NE(0u, Metric(GR_METRIC_DEV_CAPS) & GR_DEVCAP_VS30);
    // Three behaviour flag sets with D24S8, then the first one with D16.
    const auto calls = CreateCalls();
    ASSERT_EQ(4u, calls.size());
    EXPECT_EQ(u32(D3DFMT_D16), calls[3].format);
}

TEST_F(Creation, BehaviourFlagLadder) {
    struct Case {
        u32 failingBits;  // CreateDevice fails whenever the flags hold all of these
        std::vector<u32> tried;
        u32 software;
    };
    const Case cases[] = {
        {0, {0x52}, 0},
        {D3DCREATE_PUREDEVICE, {0x52, 0x42}, 0},
        {D3DCREATE_HARDWARE_VERTEXPROCESSING, {0x52, 0x42, 0x22}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failingBits);
        D3d9FaultClear();
        D3d9TraceReset();
        D3d9TraceSetLogging(true);
        if (c.failingBits) {
            D3d9FaultRule rule = Fail(D3D9_CALL_CREATE_DEVICE);
            rule.usage = c.failingBits;
            D3d9FaultAdd(rule);
        }
        ASSERT_TRUE(Create(GR_MODE_WINDOWED, DDI_INIT_KEEP_WINDOW | DDI_INIT_SINGLE_THREAD));
        std::vector<u32> tried;
        for (const CreateCall& call : CreateCalls())
            tried.push_back(call.behaviour);
        EXPECT_EQ(c.tried, tried);
        EXPECT_EQ(c.software, Context()->softwareVertexProcessing);
        EXPECT_EQ(u32(D3DFMT_D24S8), Context()->depthFormat);
        Release();
    }
}

TEST_F(Creation, SixteenBitDesktopDithers) {
    Install("desktop16");
    ASSERT_TRUE(Create(GR_MODE_WINDOWED, DDI_INIT_KEEP_WINDOW | DDI_INIT_SINGLE_THREAD));
    DWORD dither = 0;
    ASSERT_EQ(D3D_OK, Context()->device->GetRenderState(D3DRS_DITHERENABLE, &dither));
    EXPECT_EQ(1u, dither);
    EXPECT_EQ(u32(D3DFMT_R5G6B5), Context()->backBufferFormat);
    Release();
    Install("generic");
    ASSERT_TRUE(Create(GR_MODE_WINDOWED, DDI_INIT_KEEP_WINDOW | DDI_INIT_SINGLE_THREAD));
    ASSERT_EQ(D3D_OK, Context()->device->GetRenderState(D3DRS_DITHERENABLE, &dither));
    EXPECT_EQ(0u, dither);
}

// The multisample metric is never stored by the front end; a wrapper answers it.
class CMultisampleFrontEnd final : public IDxFrontEnd {
public:
    CMultisampleFrontEnd(IDxFrontEnd* inner, u32 index) : m_inner(inner), m_index(index) {}
    bool GetMetric(u32 metric, u32* out) override {
        if (metric == GR_METRIC_MULTISAMPLE) {
            *out = m_index;
            return true;
        }
        return m_inner->GetMetric(metric, out);
    }
    bool GetModeMetric(u32 mode, u32 metric, u32* out) override { return m_inner->GetModeMetric(mode, metric, out); }
    void SetModeMetric(u32 mode, u32 metric, u32 value, bool raise) override {
        m_inner->SetModeMetric(mode, metric, value, raise);
    }
    void SetMetricAll(u32 metric, u32 value) override { m_inner->SetMetricAll(metric, value); }
    u32 GetMode() override { return m_inner->GetMode(); }
    void SetMode(u32 mode) override { m_inner->SetMode(mode); }
    const wchar* GetTitle() override { return m_inner->GetTitle(); }
    void SetWindowRect(const i32 rect[4]) override { m_inner->SetWindowRect(rect); }
    void SetDescription(const char* text) override { m_inner->SetDescription(text); }
    void NotifyReset() override { m_inner->NotifyReset(); }
    WndObject* GetParentWindow() override { return m_inner->GetParentWindow(); }

private:
    IDxFrontEnd* m_inner;
    u32 m_index;
};

TEST_F(Creation, AntialiasingIndexTwoAsksThreeSamples) {
    Install("generic", [](D3d9Profile& p) {
        p.adapters[0].multiSamples = {{D3DMULTISAMPLE_2_SAMPLES, 1}, {D3DMULTISAMPLE_3_SAMPLES, 1},
                                      {D3DMULTISAMPLE_4_SAMPLES, 1}};
    });
    ASSERT_TRUE(Create(GR_MODE_WINDOWED, DDI_INIT_KEEP_WINDOW | DDI_INIT_SINGLE_THREAD));
    IDxFrontEnd* inner = IDxGetFrontEnd();
    const u32 expected[5] = {0, 2, 3, 4, 0};  // index 4 is out of range: off
    for (u32 index = 0; index < 5; ++index) {
        CMultisampleFrontEnd fe(inner, index);
        IDxSetFrontEnd(&fe);
        u32 type = 99, quality = 99;
        IDxGetMultisample(&type, &quality);
        EXPECT_EQ(expected[index], type) << index;
        EXPECT_EQ(0u, quality);
    }
    CMultisampleFrontEnd fe(inner, 2);
    IDxSetFrontEnd(&fe);
    EXPECT_EQ(u32(DDI_OK), GrDeviceForceReset());
    EXPECT_EQ(u32(D3DMULTISAMPLE_3_SAMPLES), Context()->multisampleType);
    EXPECT_FALSE(Context()->lost);
    IDxSetFrontEnd(inner);
}

TEST_F(Creation, ZeroClientRectangleGivesOneByOne) {
    ASSERT_TRUE(Create(GR_MODE_WINDOWED, DDI_INIT_KEEP_WINDOW | DDI_INIT_SINGLE_THREAD));
    GrDeviceSetModeMetric(GR_MODE_WINDOWED, GR_METRIC_WIDTH, 0);
    GrDeviceSetModeMetric(GR_MODE_WINDOWED, GR_METRIC_HEIGHT, 0);
    GrDeviceApplyChanges();
    EXPECT_EQ(1u, Context()->backBufferWidth);
    EXPECT_EQ(1u, Context()->backBufferHeight);
    EXPECT_EQ(1u, Metric(GR_METRIC_WIDTH));
}

TEST_F(Creation, ModeThreeCreatesModeTwoAndPublishesTheAdapter) {
    ASSERT_TRUE(Create(3, DDI_INIT_KEEP_WINDOW | DDI_INIT_SINGLE_THREAD));
    EXPECT_EQ(u32(GR_MODE_WINDOWED), Context()->devMode);
    EXPECT_EQ(u32(GR_MODE_WINDOWED), device->m_mode);
    const D3d9Profile p = D3d9CurrentProfile();
    for (u32 mode = 0; mode < GR_MODES; ++mode) {
        EXPECT_EQ(p.adapters[0].vendorId, GrDeviceGetModeMetric(mode, GR_METRIC_VENDOR_ID, false));
        EXPECT_EQ(p.adapters[0].deviceId, GrDeviceGetModeMetric(mode, GR_METRIC_DEVICE_ID, false));
        EXPECT_EQ(u32(u64(p.adapters[0].driverVersion) >> 32),
                  GrDeviceGetModeMetric(mode, GR_METRIC_DRIVER_VERSION_HIGH, false));
    }
    EXPECT_EQ(2, GrDeviceGetClass());
    EXPECT_EQ(std::u16string(u"Ov Software Rasterizer"), std::u16string(GrDeviceGetDescription()));
    EXPECT_EQ(1u, IDxDeviceWindowCount());
}

// ---------------------------------------------------------------------------------------------
// Lost device
// ---------------------------------------------------------------------------------------------
IDirect3DTexture9* s_defaultPoolTexture = nullptr;
u32 s_restores = 0;

void MakeDefaultPoolTexture(DxContext* context) {
    ++s_restores;
    ASSERT_EQ(D3D_OK, context->device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                                     D3DPOOL_DEFAULT, &s_defaultPoolTexture, nullptr));
}

void ReleaseDefaultPoolTexture(DxContext*) {
    if (s_defaultPoolTexture) {
        s_defaultPoolTexture->Release();
        s_defaultPoolTexture = nullptr;
    }
}

struct LostDevice : GrDeviceFixture {
    void SetUp() override {
        GrDeviceFixture::SetUp();
        IDxDeviceHookAdd(DX_HOOK_RESTORE, MakeDefaultPoolTexture);
        IDxDeviceHookAdd(DX_HOOK_RELEASE_FOR_RESET, ReleaseDefaultPoolTexture);
        IDxDeviceHookAdd(DX_HOOK_RELEASE_FULL, ReleaseDefaultPoolTexture);
    }
    void TearDown() override {
        GrDeviceFixture::TearDown();
        IDxDeviceHookRemove(DX_HOOK_RESTORE, MakeDefaultPoolTexture);
        IDxDeviceHookRemove(DX_HOOK_RELEASE_FOR_RESET, ReleaseDefaultPoolTexture);
        IDxDeviceHookRemove(DX_HOOK_RELEASE_FULL, ReleaseDefaultPoolTexture);
    }
};

TEST_F(LostDevice, PresentLostThenResetOnALaterFrame) {
    ASSERT_TRUE(Create(GR_MODE_WINDOWED, DDI_INIT_KEEP_WINDOW | DDI_INIT_SINGLE_THREAD));
    DxContext* c = Context();
    ASSERT_EQ(1u, s_restores);
    D3d9FaultRule lose;
    lose.call = D3D9_CALL_PRESENT;
    lose.first = lose.last = 1;
    lose.effect = D3D9_FAULT_LOSE_DEVICE;
    lose.count = 3;  // Present, then both depth formats' cooperative-level checks
    D3d9FaultAdd(lose);
    // A read-back caches its system-memory surface; the reset must release it.
    std::vector<u8> pixels(64 * 48 * 4);
    const u32 size[2] = {64, 48};
    GrDeviceReadBack(GR_FORMAT_ARGB_8888, size, pixels.data());
    EXPECT_NE(nullptr, c->readback);
    const u32 frames = input.frames;
    GrDevicePresent();  // Present reports the loss; the device is still lost: no reset tried
    EXPECT_TRUE(c->lost);
    EXPECT_EQ(1u, D3d9TraceCount(D3D9_CALL_PRESENT));
    EXPECT_EQ(0u, GrDeviceGetResetCount());
    EXPECT_EQ(0u, D3d9TraceCount(D3D9_CALL_RESET));
    EXPECT_EQ(nullptr, s_defaultPoolTexture);  // released before any reset
    EXPECT_EQ(nullptr, c->readback);
    GrDevicePresent();
    EXPECT_FALSE(c->lost);
    EXPECT_EQ(1u, D3d9TraceCount(D3D9_CALL_RESET));
    EXPECT_TRUE(D3d9TraceMisuse().empty()) << D3d9TraceMisuse().front();
    EXPECT_EQ(1u, GrDeviceGetResetCount());
    EXPECT_EQ(1u, input.Count(DX_MSG_DEVICE_RESET));
    EXPECT_EQ(2u, s_restores);
    EXPECT_NE(nullptr, s_defaultPoolTexture);
    EXPECT_EQ(frames + 2, input.frames);
    // The reset told the front end to skip the next present.
    EXPECT_EQ(1u, device->m_skipPresent);
    GrDevicePresent();
    EXPECT_EQ(0u, device->m_skipPresent);
    EXPECT_EQ(1u, GrDeviceGetResetCount());
}

bool s_cursorAtRelease = false;

void NoteCursorAtRelease(DxContext*) {
    u32 rows[32 * 32];
    u32 x, y;
    s_cursorAtRelease = DxCursorGetCurrent(rows, &x, &y);
}

TEST_F(LostDevice, ResetDestroysTheCursorThenTheUpdateRebuildsItAndReappliesClipPlanes) {
    ASSERT_TRUE(Create(GR_MODE_WINDOWED, DDI_INIT_KEEP_WINDOW | DDI_INIT_SINGLE_THREAD));
    DxContext* c = Context();
    DxCursorResetForTests();
    std::vector<u32> picture(32 * 32, 0xFF00FF00);
    ASSERT_EQ(u32(DDI_OK), IDxCursorSetImage(picture.data(), GR_FORMAT_ARGB_8888, 32, 32));
    std::vector<u32> rows(32 * 32);
    u32 hotX = 0, hotY = 0;
    ASSERT_TRUE(DxCursorGetCurrent(rows.data(), &hotX, &hotY));
    const f32 plane[1][4] = {{0.0f, 1.0f, 0.0f, -0.5f}};
    IGrDeviceBeginSubFrame();
    GrDeviceSetClipPlanes(1, plane);
    GrDeviceFlush();
    DWORD enabled = 0;
    ASSERT_EQ(D3D_OK, c->device->GetRenderState(D3DRS_CLIPPLANEENABLE, &enabled));
    ASSERT_EQ(1u, enabled);
    // The reset clears the device's state; the cursor handle is gone before it.
    ASSERT_EQ(D3D_OK, c->device->SetRenderState(D3DRS_CLIPPLANEENABLE, 0));
    s_cursorAtRelease = true;
    IDxDeviceHookAdd(DX_HOOK_RELEASE_FOR_RESET, NoteCursorAtRelease);
    EXPECT_EQ(1u, IDxDeviceUpdate(DX_UPDATE_RESET));
    IDxDeviceHookRemove(DX_HOOK_RELEASE_FOR_RESET, NoteCursorAtRelease);
    EXPECT_FALSE(s_cursorAtRelease);
    EXPECT_EQ(1u, D3d9TraceCount(D3D9_CALL_RESET));
    ASSERT_EQ(D3D_OK, c->device->GetRenderState(D3DRS_CLIPPLANEENABLE, &enabled));
    EXPECT_EQ(1u, enabled);
    f32 applied[4] = {};
    ASSERT_EQ(D3D_OK, c->device->GetClipPlane(0, applied));
    EXPECT_EQ(-0.5f, applied[3]);
    ASSERT_TRUE(DxCursorGetCurrent(rows.data(), &hotX, &hotY));
    EXPECT_EQ(0xFF00FF00u, rows[0]);
    Release();
    EXPECT_FALSE(DxCursorGetCurrent(rows.data(), &hotX, &hotY));
    DxCursorResetForTests();
}

TEST_F(LostDevice, DriverInternalErrorSendsMessage0x8000Once) {
    ASSERT_TRUE(Create(GR_MODE_WINDOWED, DDI_INIT_KEEP_WINDOW | DDI_INIT_SINGLE_THREAD));
    IDxDeviceRequestDriverError();
    GrDevicePresent();
    GrDevicePresent();
    EXPECT_EQ(1u, input.Count(DX_MSG_DRIVER_ERROR));
    EXPECT_FALSE(Context()->driverError);
}

TEST_F(LostDevice, ForceResetResetsUnlessNoForcedResetIsFlagged) {
    ASSERT_TRUE(Create(GR_MODE_WINDOWED, DDI_INIT_KEEP_WINDOW | DDI_INIT_SINGLE_THREAD));
    EXPECT_EQ(u32(DDI_OK), GrDeviceForceReset());
    EXPECT_EQ(1u, D3d9TraceCount(D3D9_CALL_RESET));
    EXPECT_EQ(1u, GrDeviceGetResetCount());
    Context()->desc.compatFlags |= 0x800;
    EXPECT_EQ(u32(DDI_OK), GrDeviceForceReset());
    EXPECT_EQ(1u, D3d9TraceCount(D3D9_CALL_RESET));
}

TEST_F(LostDevice, FailedUpdateIsResultOneAndNoWindowIsResultZero) {
    ASSERT_TRUE(Create(GR_MODE_WINDOWED, DDI_INIT_KEEP_WINDOW | DDI_INIT_SINGLE_THREAD));
    D3d9FaultAdd(Fail(D3D9_CALL_RESET));
    DdiCmdApplyChanges apply{{sizeof(DdiCmdApplyChanges), DDI_CMD_APPLY_CHANGES}, DX_UPDATE_RESET, 0};
    EXPECT_EQ(1u, IDxDdiExecute(sizeof(apply), &apply));
    EXPECT_TRUE(Context()->lost);
    WndObject* window = Context()->devWindow;
    Context()->devWindow = nullptr;
    EXPECT_EQ(0u, IDxDdiExecute(sizeof(apply), &apply));
    Context()->devWindow = window;
    D3d9FaultClear();
    EXPECT_EQ(0u, IDxDdiExecute(sizeof(apply), &apply));
    EXPECT_FALSE(Context()->lost);
}

// ---------------------------------------------------------------------------------------------
// Device window
// ---------------------------------------------------------------------------------------------
struct DeviceWindow : GrDeviceFixture {
    WndObject* window = nullptr;
    void CreateWindowed(u32 initFlags = DDI_INIT_KEEP_WINDOW) {
        ASSERT_TRUE(Create(GR_MODE_WINDOWED, initFlags | DDI_INIT_SINGLE_THREAD));
        window = Context()->devWindow;
        // Full screen needs the desktop's size and focus.
        GrDeviceSetModeMetric(GR_MODE_FULLSCREEN, GR_METRIC_WIDTH, 1280);
        GrDeviceSetModeMetric(GR_MODE_FULLSCREEN, GR_METRIC_HEIGHT, 720);
        WndSetActive(window);
    }
    i64 AltEnter() { return WndSendMessage(window, WM_SYSCOMMAND, SC_KEYMENU, 13); }
};

TEST_F(DeviceWindow, AltEnterSwitchesBothWays) {
    CreateWindowed();
    EXPECT_EQ(DX_WS_OVERLAPPEDWINDOW | DX_WS_VISIBLE, Context()->windowStyle);
    EXPECT_EQ(0, AltEnter());
    EXPECT_EQ(u32(GR_MODE_FULLSCREEN), Context()->devMode);
    EXPECT_EQ(u32(GR_MODE_FULLSCREEN), device->m_mode);
    EXPECT_EQ(0x90080000u, Context()->windowStyle);
    EXPECT_EQ(1u, Context()->windowTopmost);
    EXPECT_EQ(1280u, Context()->backBufferWidth);
    EXPECT_EQ(u32(D3DFMT_X8R8G8B8), Context()->backBufferFormat);
    EXPECT_EQ(true, input.fullScreenCalls.back());
    AltEnter();
    EXPECT_EQ(u32(GR_MODE_WINDOWED), Context()->devMode);
    EXPECT_EQ(0x10CF0000u, Context()->windowStyle);
    EXPECT_EQ(0u, Context()->windowTopmost);
    EXPECT_EQ(64u, Context()->backBufferWidth);
    EXPECT_EQ(1u, IDxDeviceWindowCount());
}

TEST_F(DeviceWindow, AltEnterRetriesFullScreenAtTheDefaultRefreshRate) {
    CreateWindowed();
    GrDeviceSetModeMetric(GR_MODE_FULLSCREEN, GR_METRIC_REFRESH_RATE, 85);  // no such mode
    D3d9TraceSetLogging(true);
    AltEnter();
    EXPECT_EQ(u32(GR_MODE_FULLSCREEN), Context()->devMode);
    EXPECT_FALSE(Context()->lost);
    EXPECT_EQ(0u, GrDeviceGetModeMetric(GR_MODE_FULLSCREEN, GR_METRIC_REFRESH_RATE, false));
    // Both depth formats at 85 Hz, then D24S8 at the default rate.
    EXPECT_EQ(3u, D3d9TraceCount(D3D9_CALL_RESET));
}

TEST_F(DeviceWindow, AltEnterFallsBackAndRestoresTheRefreshRate) {
    CreateWindowed();
    GrDeviceSetModeMetric(GR_MODE_FULLSCREEN, GR_METRIC_WIDTH, 1000);  // no such mode at any rate
    GrDeviceSetModeMetric(GR_MODE_FULLSCREEN, GR_METRIC_REFRESH_RATE, 75);
    AltEnter();
    EXPECT_EQ(u32(GR_MODE_WINDOWED), Context()->devMode);
    EXPECT_FALSE(Context()->lost);
    EXPECT_EQ(75u, GrDeviceGetModeMetric(GR_MODE_FULLSCREEN, GR_METRIC_REFRESH_RATE, false));
    EXPECT_EQ(64u, Context()->backBufferWidth);
}

TEST_F(DeviceWindow, AltEnterDoesNothingWhenHidden) {
    ASSERT_TRUE(Create(GR_MODE_HIDDEN, DDI_INIT_KEEP_WINDOW | DDI_INIT_SINGLE_THREAD));
    window = Context()->devWindow;
    const u64 resets = D3d9TraceCount(D3D9_CALL_RESET);
    EXPECT_EQ(0, AltEnter());
    EXPECT_EQ(u32(GR_MODE_HIDDEN), Context()->devMode);
    EXPECT_EQ(resets, D3d9TraceCount(D3D9_CALL_RESET));
    EXPECT_EQ(0u, IDxDeviceWindowCount());
    EXPECT_TRUE(input.messages.empty());  // a hidden window offers nothing to the client
}

TEST_F(DeviceWindow, NoWindowedModeFlagKeepsFullScreen) {
    CreateWindowed();
    Context()->desc.compatFlags |= 0x10000;
    AltEnter();
    EXPECT_EQ(u32(GR_MODE_FULLSCREEN), Context()->devMode);
    AltEnter();  // a pending windowed mode becomes full screen
    EXPECT_EQ(u32(GR_MODE_FULLSCREEN), Context()->devMode);
    EXPECT_EQ(u32(GR_MODE_FULLSCREEN), device->m_mode);
    EXPECT_EQ(1u, IDxDeviceWindowCount());
    // Full screen clips the cursor to the window while active.
    WndSendMessage(window, WM_ACTIVATEAPP, 1, 0);
    WndRect clip{};
    ASSERT_TRUE(WndGetClipCursor(&clip));
    EXPECT_EQ(1280, clip.right);
    EXPECT_EQ(720, clip.bottom);
    WndSendMessage(window, WM_ACTIVATEAPP, 0, 0);
    EXPECT_FALSE(WndGetClipCursor(&clip));
}

TEST_F(DeviceWindow, MaximizeFallsBackToThePreviousMode) {
    CreateWindowed();
    GrDeviceSetModeMetric(GR_MODE_FULLSCREEN, GR_METRIC_WIDTH, 1000);
    EXPECT_EQ(0, WndSendMessage(window, WM_SYSCOMMAND, DX_SC_MAXIMIZE, 0));
    EXPECT_EQ(u32(GR_MODE_WINDOWED), Context()->devMode);
    EXPECT_FALSE(Context()->lost);
    GrDeviceSetModeMetric(GR_MODE_FULLSCREEN, GR_METRIC_WIDTH, 1280);
    WndSendMessage(window, WM_SYSCOMMAND, DX_SC_MAXIMIZE, 0);
    EXPECT_EQ(u32(GR_MODE_FULLSCREEN), Context()->devMode);
}

void MoveDuringUpdate(DxContext* context) {
    WndMove(context->devWindow, 300, 200);
    WndSetClientSize(context->devWindow, 99, 77);
}

TEST_F(DeviceWindow, MoveAndSizeAreIgnoredDuringAnUpdate) {
    CreateWindowed();
    const u32 x = Metric(GR_METRIC_WINDOW_X), y = Metric(GR_METRIC_WINDOW_Y);
    IDxDeviceHookAdd(DX_HOOK_RESTORE, MoveDuringUpdate);
    GrDeviceSetModeMetric(GR_MODE_WINDOWED, GR_METRIC_VSYNC, 1);  // an update that resets
    GrDeviceApplyChanges();
    EXPECT_EQ(1u, D3d9TraceCount(D3D9_CALL_RESET));
    IDxDeviceHookRemove(DX_HOOK_RESTORE, MoveDuringUpdate);
    EXPECT_EQ(x, Metric(GR_METRIC_WINDOW_X));
    EXPECT_EQ(y, Metric(GR_METRIC_WINDOW_Y));
    EXPECT_EQ(64u, Metric(GR_METRIC_WIDTH));
    device->m_changeFlags = 0;
    // Outside an update the user's moves and sizes become metric changes.
    WndMove(window, 40, 50);
    WndSetClientSize(window, 120, 90);
    EXPECT_EQ(40u, Metric(GR_METRIC_WINDOW_X));
    EXPECT_EQ(50u, Metric(GR_METRIC_WINDOW_Y));
    EXPECT_EQ(120u, Metric(GR_METRIC_WIDTH));
    EXPECT_EQ(90u, Metric(GR_METRIC_HEIGHT));
    EXPECT_EQ(0x2200u, device->m_changeFlags);
    GrDeviceApplyChanges();
    EXPECT_EQ(120u, Context()->backBufferWidth);
    EXPECT_EQ(90u, Context()->backBufferHeight);
}

TEST_F(DeviceWindow, CloseThenDestroyPostsQuit) {
    CreateWindowed(0);
    EXPECT_EQ(0, WndSendMessage(window, WM_CLOSE, 0, 0));
    EXPECT_TRUE(WndIsWindow(window));  // closing only asks
    EXPECT_TRUE(IDxWindowCloseRequested());
    WndDestroy(window);
    EXPECT_EQ(nullptr, Context()->devWindow);
    EXPECT_EQ(u32(GR_MODE_HIDDEN), Context()->devMode);
    EXPECT_FALSE(IDxWindowCloseRequested());
    EXPECT_EQ(1u, desktop.priorityNormal);
    EXPECT_EQ(0u, IDxDeviceWindowCount());
    WndMsg msg;
    ASSERT_TRUE(WndPeekMessage(&msg, true));
    EXPECT_EQ(u32(WM_QUIT), msg.message);
    Release();  // destroy with no window left
}

TEST_F(DeviceWindow, DestroyWithoutCloseOnlyDetachesWhenKept) {
    CreateWindowed(DDI_INIT_KEEP_WINDOW);
    WndDestroy(window);
    EXPECT_EQ(nullptr, Context()->devWindow);
    EXPECT_EQ(nullptr, input.attached);
    EXPECT_EQ(u32(GR_MODE_WINDOWED), Context()->devMode);
    WndMsg msg;
    EXPECT_FALSE(WndPeekMessage(&msg, true) && msg.message == WM_QUIT);
    EXPECT_EQ(0u, desktop.priorityNormal);
    // Without a window the update does nothing, which command 22 reports as success.
    GrDeviceSetModeMetric(GR_MODE_WINDOWED, GR_METRIC_GAMMA, 70000);
    EXPECT_TRUE(GrDeviceFinish());
    Context()->devMode = GR_MODE_HIDDEN;  // destroy expects a hidden mode without a window
}

TEST_F(DeviceWindow, RequestedSizeIsClampedToTheWorkArea) {
    desktop.workArea[2] = 800;
    desktop.workArea[3] = 600;
    CreateWindowed();
    GrDeviceSetModeMetric(GR_MODE_WINDOWED, GR_METRIC_WIDTH, 2000);
    GrDeviceSetModeMetric(GR_MODE_WINDOWED, GR_METRIC_HEIGHT, 2000);
    GrDeviceSetModeMetric(GR_MODE_WINDOWED, GR_METRIC_WINDOW_X, 10);
    GrDeviceSetModeMetric(GR_MODE_WINDOWED, GR_METRIC_WINDOW_Y, 40);
    GrDeviceApplyChanges();
    EXPECT_EQ(800u - 16u, Context()->backBufferWidth);
    EXPECT_EQ(600u - 39u, Context()->backBufferHeight);
    const i32 rect[4] = {10, 40, 10 + 784, 40 + 561};
    EXPECT_EQ(0, std::memcmp(rect, Context()->clientRect, sizeof(rect)));
    i32 x = 0, y = 0;
    WndGetPosition(window, &x, &y);
    EXPECT_EQ(10, x);
    EXPECT_EQ(40, y);
    u32 w = 0, h = 0;
    WndGetClientSize(window, &w, &h);
    EXPECT_EQ(784u, w);
    EXPECT_EQ(561u, h);
    i32 viewport[4];
    GrDeviceGetWindowRect(viewport);
    EXPECT_EQ(0, viewport[2]);  // a framed window has no display viewport
}

TEST_F(DeviceWindow, BorderlessCoversTheDesktop) {
    CreateWindowed();
    GrDeviceSetModeMetric(GR_MODE_WINDOWED, GR_METRIC_BORDERLESS, 1);
    GrDeviceApplyChanges();
    EXPECT_EQ(DX_WS_VISIBLE, Context()->windowStyle);
    EXPECT_EQ(1280u, Context()->backBufferWidth);
    EXPECT_EQ(720u, Context()->backBufferHeight);
    const i32 rect[4] = {0, 0, 1280, 720};
    EXPECT_EQ(0, std::memcmp(rect, Context()->clientRect, sizeof(rect)));
    i32 viewport[4];
    GrDeviceGetWindowRect(viewport);
    EXPECT_EQ(0, std::memcmp(rect, viewport, sizeof(rect)));
}

TEST_F(DeviceWindow, StickyKeysHotKeyIsOffWhileActive) {
    desktop.stickyKeys = 0x1FE;
    CreateWindowed();  // activates the window
    EXPECT_EQ(0x1FAu, desktop.stickyKeys);
    WndSendMessage(window, WM_ACTIVATEAPP, 0, 0);
    EXPECT_EQ(0x1FEu, desktop.stickyKeys);
    EXPECT_EQ(0u, Context()->stickyKeys);
}

TEST_F(DeviceWindow, WindowCommandForwardsInputMethodOperations) {
    CreateWindowed();
    for (u32 selector = 0; selector < 7; ++selector)
        EXPECT_EQ(0u, GrDeviceWindowCommand(selector, 9, 0));
    ASSERT_EQ(7u, input.operations.size());
    EXPECT_EQ(0u, input.operations[0].second);
    EXPECT_EQ(9u, input.operations[3].second);
    EXPECT_EQ(9u, input.operations[4].second);
    EXPECT_ASSERT(GrDeviceWindowCommand(7, 0, 0), "No valid case for switch variable 'command'");
}

TEST_F(DeviceWindow, MinimizeKeepsTheDeviceAndSkipsResets) {
    CreateWindowed();
    GrDeviceMinimize();
    EXPECT_TRUE(IDxWindowIsMinimized(Context()));
    const u64 resets = D3d9TraceCount(D3D9_CALL_RESET);
    GrDeviceSetModeMetric(GR_MODE_WINDOWED, GR_METRIC_WIDTH, 100);
    GrDeviceApplyChanges();
    EXPECT_EQ(resets, D3d9TraceCount(D3D9_CALL_RESET));
    EXPECT_EQ(64u, Context()->backBufferWidth);
}

TEST_F(DeviceWindow, MessageResultsAndWhatReachesTheClient) {
    CreateWindowed();
    struct Case {
        u32 mode;
        u32 message;
        i64 result;
        bool offered;  // reaches the client's handler
    };
    const Case cases[] = {
        {GR_MODE_WINDOWED, 0x0014 /* WM_ERASEBKGND */, 1, true},
        {GR_MODE_WINDOWED, 0x003D /* WM_GETOBJECT */, 1, true},
        {GR_MODE_WINDOWED, WM_CLOSE, 0, true},
        {GR_MODE_WINDOWED, WM_SYSCOMMAND, 0, true},  // SC_KEYMENU without Enter: consumed
        {GR_MODE_FULLSCREEN, 0x0084 /* WM_NCHITTEST */, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        if (Context()->devMode != c.mode)
            AltEnter();
        ASSERT_EQ(c.mode, Context()->devMode);
        input.messages.clear();
        const u64 wParam = c.message == WM_SYSCOMMAND ? SC_KEYMENU : 0;
        EXPECT_EQ(c.result, WndSendMessage(window, c.message, wParam, 0));
        EXPECT_EQ(c.offered ? 1u : 0u, input.Count(c.message));
    }
    EXPECT_TRUE(WndIsWindow(window));
}

TEST_F(DeviceWindow, SetCursorIsConsumedOnlyWithCompatibilityFlag2) {
    CreateWindowed();
    WndSendMessage(window, WM_SETCURSOR, 0, 0);
    Context()->desc.compatFlags |= 0x2;
    input.messages.clear();
    EXPECT_EQ(0, WndSendMessage(window, WM_SETCURSOR, 0, 0));
    EXPECT_EQ(1u, input.Count(WM_SETCURSOR));
}

TEST_F(DeviceWindow, MouseMoveSetsTheHardwareCursorWhileOneExists) {
    CreateWindowed();
    DxCursorResetForTests();
    WndSetCursor(nullptr);
    WndSendMessage(window, WM_MOUSEMOVE, 0, WndMakeLParam(5, 5));
    EXPECT_EQ(nullptr, WndGetCursor());
    std::vector<u32> picture(32 * 32, 0xFF102030);
    picture[0] = 0xFFFFFFFF;  // top-left texel
    ASSERT_EQ(u32(DDI_OK), IDxCursorSetImage(picture.data(), GR_FORMAT_ARGB_8888, 32, 32));
    IDxCursorSetHotSpot(3, 4);
    WndSendMessage(window, WM_MOUSEMOVE, 0, WndMakeLParam(6, 5));
    WndCursor* cursor = WndGetCursor();
    ASSERT_NE(nullptr, cursor);
    EXPECT_EQ(IDxCursorGetHandle(), cursor);
    u32 w = 0, h = 0, hotX = 0, hotY = 0;
    const u32* argb = nullptr;
    ASSERT_TRUE(WndGetCursorImage(cursor, &w, &h, &hotX, &hotY, &argb));
    EXPECT_EQ(32u, w);
    EXPECT_EQ(3u, hotX);
    EXPECT_EQ(4u, hotY);
    EXPECT_EQ(0xFFFFFFFFu, argb[0]);
    EXPECT_EQ(0xFF102030u, argb[32 * 32 - 1]);
    // Destroyed with the device's cursor: the window layer holds none afterwards.
    IDxCursorDestroy();
    EXPECT_EQ(nullptr, WndGetCursor());
    WndSendMessage(window, WM_MOUSEMOVE, 0, WndMakeLParam(7, 5));
    EXPECT_EQ(nullptr, WndGetCursor());
    DxCursorResetForTests();
}

TEST_F(DeviceWindow, DisplayChangeRereadsTheDesktopAndUpdates) {
    CreateWindowed();
    const u64 resets = D3d9TraceCount(D3D9_CALL_RESET);
    const u64 modeReads = D3d9TraceCount(D3D9_CALL_GET_ADAPTER_DISPLAY_MODE);
    WndSendMessage(window, WM_DISPLAYCHANGE, 32, WndMakeLParam(1280, 720));
    EXPECT_GT(D3d9TraceCount(D3D9_CALL_GET_ADAPTER_DISPLAY_MODE), modeReads);
    EXPECT_EQ(resets + 1, D3d9TraceCount(D3D9_CALL_RESET));
    EXPECT_FALSE(Context()->lost);
}

TEST_F(DeviceWindow, DeviceInformationIsReportedOncePerProcess) {
    CreateWindowed();
    GrDeviceForceReset();
    Release();
    CreateWindowed();
    const std::string sections = ErrGetReportSections() ? ErrGetReportSections() : "";
    const size_t first = sections.find("DirectX Device Info");
    ASSERT_NE(std::string::npos, first);
    EXPECT_EQ(std::string::npos, sections.find("DirectX Device Info", first + 1));
    EXPECT_NE(std::string::npos, sections.find("VendorId    = 0x4f56\r\nDeviceId    = 0x0009\r\n"));
    EXPECT_NE(std::string::npos, sections.find("Description = Ov Software Rasterizer\r\n"));
}

// ---------------------------------------------------------------------------------------------
// Front end
// ---------------------------------------------------------------------------------------------
std::vector<std::pair<u32, u32>> s_textureCommands;

u32 RecordTexture(DxContext*, const DdiCmd* cmd) {
    DdiCmdSetTexture t;
    std::memcpy(&t, cmd, sizeof(t));
    s_textureCommands.push_back({t.texture, t.slot});
    return DDI_OK;
}

class CTestObject final : public CIGrIdObject {
public:
    CTestObject() : CIGrIdObject(DDI_ID_TEXSET) {}
};

using FrontEnd = GrDeviceFixture;

TEST_F(FrontEnd, TextureBindingIsCachedUntilPresentAndHeldUntilTheWait) {
    ASSERT_TRUE(Create(GR_MODE_WINDOWED, DDI_INIT_KEEP_WINDOW));
    IDxDdiSetHandler(DDI_CMD_SET_TEXTURE, RecordTexture);
    auto* texture = new CTestObject;
    texture->AddRef();
    s_textureCommands.clear();
    GrDeviceSetTexture(texture, 2);
    GrDeviceSetTexture(texture, 2);
    EXPECT_EQ(2u, texture->GetRefCount());  // held for the queued command
    GrDeviceFlush();
    EXPECT_EQ(1u, texture->GetRefCount());
    ASSERT_EQ(1u, s_textureCommands.size());
    EXPECT_EQ(texture->GetId(), s_textureCommands[0].first);
    EXPECT_EQ(2u, s_textureCommands[0].second);
    GrDevicePresent();  // unbinds all seven slots
    IDxDdiWaitIdle();
    s_textureCommands.clear();
    GrDeviceSetTexture(texture, 2);
    GrDeviceFlush();
    EXPECT_EQ(1u, s_textureCommands.size());
    texture->Release();
}

std::vector<std::vector<u8>> s_records;

u32 RecordAny(DxContext*, const DdiCmd* cmd) {
    const u8* p = reinterpret_cast<const u8*>(cmd);
    s_records.emplace_back(p, p + cmd->size);
    return DDI_OK;
}

template <class T>
T RecordAs(size_t index) {
    T value{};
    std::memcpy(&value, s_records.at(index).data(), sizeof(T));
    return value;
}

TEST_F(FrontEnd, StateRecordsCarryTheirPayloads) {
    ASSERT_TRUE(Create(GR_MODE_WINDOWED, DDI_INIT_KEEP_WINDOW | DDI_INIT_SINGLE_THREAD));
    for (u32 type : {4u, 5u, 8u, 10u, 15u, 19u, 23u, 26u, 28u})
        IDxDdiSetHandler(type, RecordAny);
    s_records.clear();
    auto* a = new CTestObject;
    auto* b = new CTestObject;
    a->AddRef();
    b->AddRef();
    GrDeviceCopyTexture(a, nullptr);
    const f32 A[4] = {1, 2, 3, 4}, B[4] = {5, 6, 7, 8}, C[4] = {9, 10, 11, 12}, P[2] = {13, 14}, Q[2] = {15, 16};
    GrDeviceSetHaze(A, B, P, C, Q, 17);
    GrDeviceClearHaze();
    const f32 wind[3] = {0.5f, 0.25f, 0.125f};
    GrDeviceSetWindVector(wind, 2.0f);
    GrDeviceSetDepthBias(-1.5f);
    CIGrIdObject* targets[2] = {a, b};
    GrDeviceSetRenderTargets(2, targets, nullptr);
    IGrDeviceSetDrawValues(1, 2, 3);
    EXPECT_EQ(3u, a->GetRefCount());  // ours, and held for the copy and the target
    EXPECT_EQ(2u, b->GetRefCount());
    GrDeviceFlush();
    EXPECT_EQ(1u, a->GetRefCount());
    EXPECT_EQ(1u, b->GetRefCount());
    ASSERT_EQ(7u, s_records.size());
    const auto copy = RecordAs<DdiCmdCopy>(0);
    EXPECT_EQ(a->GetId(), copy.source);
    EXPECT_EQ(0u, copy.dest);  // the back buffer
    const auto haze = RecordAs<DdiCmdSetHaze>(1);
    EXPECT_EQ(8u + 80u, haze.header.size);
    EXPECT_EQ(1u, haze.mode);
    // A, B, C, P, Q, P, factor.
    EXPECT_EQ(1.0f, haze.values[0]);
    EXPECT_EQ(5.0f, haze.values[4]);
    EXPECT_EQ(9.0f, haze.values[8]);
    EXPECT_EQ(13.0f, haze.values[12]);
    EXPECT_EQ(15.0f, haze.values[14]);
    EXPECT_EQ(14.0f, haze.values[17]);  // the range P goes in twice
    EXPECT_EQ(17.0f, haze.values[18]);
    const auto cleared = RecordAs<DdiCmdSetHaze>(2);
    EXPECT_EQ(0u, cleared.mode);
    EXPECT_EQ(0.0f, cleared.values[18]);
    EXPECT_EQ(0.125f, RecordAs<DdiCmdSetWindVector>(3).z);
    EXPECT_EQ(-1.5f, RecordAs<DdiCmdSetDepthBias>(4).slopeScale);
    const auto rt = RecordAs<DdiCmdSetRenderTargets>(5);
    EXPECT_EQ(2u, rt.count);
    EXPECT_EQ(b->GetId(), rt.textures[1]);
    EXPECT_EQ(0u, rt.depthTexture);  // none
    EXPECT_EQ(3u, RecordAs<DdiCmdSetDrawValues>(6).values[2]);

    // The back buffer again: no texture closes the sub-frame.
    GrDeviceSetRenderTarget(nullptr, true);
    EXPECT_FALSE(device->m_inSubFrame);
    EXPECT_ASSERT(GrDeviceSetRenderTarget(nullptr, false), "texture || useDepthBuffer");
    EXPECT_ASSERT(GrDeviceSetRenderTargets(0, nullptr, nullptr), "count || depth");
    EXPECT_ASSERT(GrDeviceSetDebugMode(GR_DEBUGS), "debugMode < GR_DEBUGS");
    GrDeviceFlush();
    a->Release();
    b->Release();
}

TEST_F(FrontEnd, ViewportAndClipPlaneContracts) {
    ASSERT_TRUE(Create(GR_MODE_WINDOWED, DDI_INIT_KEEP_WINDOW | DDI_INIT_SINGLE_THREAD));
    EXPECT_ASSERT(GrDeviceSetViewport(0.5f, 0.0f, 0.4f, 1.0f), "viewport.x1 >= viewport.x0");
    EXPECT_ASSERT(GrDeviceSetViewport(-0.1f, 0.0f, 0.4f, 1.0f), "viewport.x0 >= 0");
    EXPECT_ASSERT(GrDeviceSetViewport(0.0f, 0.0f, 1.0f, 1.5f), "viewport.y1 <= 1");
    const f32 planes[2][4] = {{0, 1, 0, 0}, {1, 0, 0, 0}};
    EXPECT_ASSERT(GrDeviceSetClipPlanes(2, planes), "count <= GR_MAX_CLIP_PLANES");
    GrDevicePresent();  // closes the frame creation opened
    device->m_changeFlags = 0;
    GrDeviceSetClipPlanes(0, nullptr);  // outside a frame: a change to apply later
    EXPECT_EQ(u32(GR_CHANGE_CLIP_PLANES), device->m_changeFlags);
    GrDeviceSetViewport(0.0f, 0.0f, 0.5f, 0.5f);
    EXPECT_EQ(u32(GR_CHANGE_CLIP_PLANES | GR_CHANGE_VIEWPORT), device->m_changeFlags);
}

TEST_F(FrontEnd, FinishWithoutADeviceIsFalse) {
    EXPECT_FALSE(GrDeviceFinish());
    EXPECT_FALSE(GrDeviceIsAvailable());
}

u32 AnswerIdentity(DxContext* context, const DdiCmd* cmd) {
    DdiCmdGetIdentity get;
    std::memcpy(&get, cmd, sizeof(get));
    *get.vendorIdOut = context->desc.vendorId;
    *get.driverVersionOut = u64(context->desc.driverVersionHigh) << 32 | context->desc.driverVersionLow;
    return DDI_OK;
}

TEST_F(FrontEnd, DriverCheckRows) {
    struct Case {
        const char* profile;
        bool known;
        const char* current;
    };
    const Case cases[] = {{"nvidia280", true, "280.26"}, {"nvidia301", true, "301.42"}, {"generic", false, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        Install(c.profile);
        ASSERT_TRUE(Create(GR_MODE_WINDOWED, DDI_INIT_KEEP_WINDOW | DDI_INIT_SINGLE_THREAD));
        if (!IDxDdiHasHandler(DDI_CMD_GET_IDENTITY))
            IDxDdiSetHandler(DDI_CMD_GET_IDENTITY, AnswerIdentity);
        const char* vendor = "x";
        const char* current = "x";
        const char* recommended = "x";
        EXPECT_EQ(c.known, GrDeviceCheckDriver(&vendor, &current, &recommended));
        if (c.known) {
            EXPECT_STREQ("Nvidia", vendor);
            EXPECT_STREQ(c.current, current);
            EXPECT_STREQ("310.90", recommended);
        } else {
            EXPECT_EQ(nullptr, vendor);
            EXPECT_EQ(nullptr, current);
            EXPECT_EQ(nullptr, recommended);
        }
        Release();
    }
}

TEST(FrameSmoother, ShortFramesAverageAndAQuarterSecondResetsTheCarry) {
    GrFrameSmoother s;
    const f64 first = s.Add(0.05);
    EXPECT_DOUBLE_EQ(0.03 + (0.05 - 0.03) * 0.125, s.average);
    EXPECT_DOUBLE_EQ(s.average, first);
    EXPECT_DOUBLE_EQ(0.05 - first, s.carry);
    const f64 carry = s.carry;
    const f64 average = s.average;
    // Exactly 0.25 s takes the reset branch.
    EXPECT_DOUBLE_EQ(carry + 0.25, s.Add(0.25));
    EXPECT_EQ(0.0, s.carry);
    EXPECT_DOUBLE_EQ(average, s.average);
    // Just below it is a short frame.
    s.Add(0.2499);
    EXPECT_NE(0.0, s.carry);
}

TEST(ReadBack, ConvertsTheOverlapAndZeroFillsWithoutPixels) {
    ImgBltStartup();
    // A 3 x 2 source in A8R8G8B8 with a padded pitch.
    const u32 sourceSize[2] = {3, 2};
    std::vector<u8> source(2 * 16, 0xEE);
    const u32 pixels[6] = {0xFF102030, 0xFF405060, 0xFF708090, 0x80A0B0C0, 0x80D0E0F0, 0x80010203};
    for (u32 y = 0; y < 2; ++y)
        std::memcpy(&source[y * 16], &pixels[y * 3], 12);
    struct Case {
        u32 format;
        u32 width, height;
    };
    const Case cases[] = {
        {GR_FORMAT_ARGB_8888, 3, 2},
        {GR_FORMAT_ARGB_8888, 2, 1},  // the caller's buffer is smaller
        {GR_FORMAT_ARGB_8888, 4, 3},  // larger: only the overlap is written
        {GR_FORMAT_XRGB_8888, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.width << "x" << c.height);
        const u32 size[2] = {c.width, c.height};
        std::vector<u32> out(c.width * c.height + 4, 0x5A5A5A5A);
        IGrDeviceReadBackConvert(out.data(), c.format, size, source.data(), GR_FORMAT_ARGB_8888, sourceSize, 16);
        for (u32 y = 0; y < c.height; ++y)
            for (u32 x = 0; x < c.width; ++x) {
                const u32 got = out[y * c.width + x];
                if (x >= 3 || y >= 2) {
                    EXPECT_EQ(0x5A5A5A5Au, got) << x << "," << y;
                    continue;
                }
                const u32 want = pixels[y * 3 + x];
                const u32 mask = c.format == GR_FORMAT_XRGB_8888 ? 0x00FFFFFFu : 0xFFFFFFFFu;
                EXPECT_EQ(want & mask, got & mask) << x << "," << y;
            }
        for (u32 i = c.width * c.height; i < out.size(); ++i)
            EXPECT_EQ(0x5A5A5A5Au, out[i]);
    }
    const u32 size[2] = {3, 2};
    std::vector<u32> out(6 + 2, 0x5A5A5A5A);
    IGrDeviceReadBackConvert(out.data(), GR_FORMAT_ARGB_8888, size, nullptr, GR_FORMAT_ARGB_8888, sourceSize, 0);
    for (u32 i = 0; i < 6; ++i)
        EXPECT_EQ(0u, out[i]);
    EXPECT_EQ(0x5A5A5A5Au, out[6]);
}

TEST_F(FrontEnd, GammaRampIsNudgedWhenUnchanged) {
    ASSERT_TRUE(Create(GR_MODE_WINDOWED, DDI_INIT_KEEP_WINDOW | DDI_INIT_SINGLE_THREAD));
    IDirect3DDevice9* d = Context()->device;
    D3DGAMMARAMP ramp{};
    GrDeviceSetModeMetric(GR_MODE_WINDOWED, GR_METRIC_GAMMA, 2 * 65536);
    GrDeviceApplyChanges();
    d->GetGammaRamp(0, &ramp);
    EXPECT_EQ(WORD(std::floor(65535.0 * std::pow(128.0 / 255.0, 0.5))), ramp.red[128]);
    EXPECT_EQ(65535, ramp.green[255]);
    // The same gamma again would set an equal ramp: the last entries are nudged.
    GrDeviceSetModeMetric(GR_MODE_WINDOWED, GR_METRIC_GAMMA, 2 * 65536);
    GrDeviceApplyChanges();
    d->GetGammaRamp(0, &ramp);
    EXPECT_EQ(65534, ramp.red[255]);
    EXPECT_EQ(65534, ramp.green[255]);
    EXPECT_EQ(65534, ramp.blue[255]);
    EXPECT_EQ(WORD(std::floor(65535.0 * std::pow(128.0 / 255.0, 0.5))), ramp.blue[128]);
}

TEST_F(FrontEnd, TitleGoesToTheWindow) {
    ASSERT_TRUE(Create(GR_MODE_WINDOWED, DDI_INIT_KEEP_WINDOW | DDI_INIT_SINGLE_THREAD));
    wchar title[32];
    WndGetTitle(Context()->devWindow, title, 32);
    EXPECT_EQ(std::u16string(u"Untitled"), std::u16string(title));
    GrDeviceSetTitle(u"Ov");
    EXPECT_TRUE(GrDeviceFinish());
    WndGetTitle(Context()->devWindow, title, 32);
    EXPECT_EQ(std::u16string(u"Ov"), std::u16string(title));
}


// ---------------------------------------------------------------------------------------------
// Image layer start-up
// ---------------------------------------------------------------------------------------------
using ImageLayer = GrDeviceFixture;

TEST_F(ImageLayer, DeviceCreationStartsMipAndAlphaHalfAndARepeatIsHarmless) {
    // Twice over: the second creation runs every start-up again.
    for (u32 round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(Create());
        u32 top[4] = {0xFF204060, 0xFF204060, 0xFF204060, 0xFF204060};
        u32 below = 0;
        u8* levels[2] = {reinterpret_cast<u8*>(top), reinterpret_cast<u8*>(&below)};
        const u32 pitches[2] = {8, 4};
        ImgMipGenerate(levels, GR_FORMAT_ARGB_8888, ImgDims{2, 2}, pitches, 1, 2, 0);
        EXPECT_EQ(0xFF204060u, below);
        // Flag 1 stretches the lower alpha half: 0x40 doubles.
        u32 pixel = 0x40112233;
        EXPECT_TRUE(ImgAlphaHalfApply(GR_FORMAT_ARGB_8888, 1, reinterpret_cast<u8*>(&pixel), 1, 1));
        EXPECT_EQ(0x112233u, pixel & 0xFFFFFF);
        EXPECT_NE(0x40u, pixel >> 24);
        Release();
    }
}


// ---------------------------------------------------------------------------------------------
// Buffer pools, geometry upload and texture formats joined to the device
// ---------------------------------------------------------------------------------------------
using DeviceResources = GrDeviceFixture;

TEST_F(DeviceResources, CreationAndResetFillTheFactsAndResetReleasesTheBuffers) {
    ASSERT_TRUE(Create(GR_MODE_WINDOWED, DDI_INIT_KEEP_WINDOW | DDI_INIT_SINGLE_THREAD));
    DxBufferDevice* bufferDevice = IDxGetBufferDevice();
    DxGeometryUpload* upload = IDxGetGeometryUpload();
    EXPECT_EQ(Context()->device, bufferDevice->device);
    EXPECT_EQ(bufferDevice, upload->device);
    EXPECT_EQ(Context()->boneCapacity, upload->boneCapacity);
    EXPECT_NE(0u, IDxGetFormatSupport().textureFormats) << "the probe ran at creation";
    // The probe adds the bits it measures to the device's own.
    EXPECT_EQ(Context()->desc.devCaps, IDxGetFormatSupport().devCaps & Context()->desc.devCaps);

    // A cached index allocation under geoset id 3, and stream bytes written this frame.
    upload->allocator = IDxBufferAllocatorCreate(bufferDevice);
    DxBufferAlloc* alloc = IDxBufferAlloc(upload->allocator, bufferDevice, false, 2, 6, false);
    ASSERT_NE(nullptr, alloc);
    upload->indexCache.resize(4);
    upload->indexCache[3] = DxIndexCacheEntry{alloc, 4};
    DxStreamBuffer* stream = IDxGetStreamBuffer();
    ASSERT_NE(nullptr, stream);
    u8* data = nullptr;
    u32 offset = 0;
    ASSERT_TRUE(IDxStreamBufferAppend(bufferDevice, stream, 64, &data, &offset));
    IDxStreamBufferUnlock(stream);
    EXPECT_EQ(64u, stream->writeOffset);

    // Present rewinds the stream; id release drops the geoset's indices.
    GrDevicePresent();
    EXPECT_EQ(0u, stream->writeOffset);
    IGrDeviceReleaseId(DDI_ID_GEOSET, 3);
    ASSERT_TRUE(GrDeviceFinish());
    EXPECT_EQ(nullptr, upload->indexCache[3].alloc);

    // A reset takes the allocator and the stream with it and probes again.
    const u32 probesBefore = D3d9TraceCount(D3D9_CALL_CHECK_DEVICE_FORMAT);
    EXPECT_EQ(u32(DDI_OK), GrDeviceForceReset());
    EXPECT_EQ(1u, D3d9TraceCount(D3D9_CALL_RESET));
    EXPECT_EQ(nullptr, upload->allocator);
    EXPECT_TRUE(upload->indexCache.empty());
    EXPECT_LT(probesBefore, D3d9TraceCount(D3D9_CALL_CHECK_DEVICE_FORMAT));
    EXPECT_EQ(Context()->device, bufferDevice->device);
    EXPECT_NE(nullptr, IDxGetStreamBuffer());

    Release();
    EXPECT_EQ(nullptr, IDxGetBufferDevice()->device) << "teardown forgets the device";
    EXPECT_EQ(nullptr, IDxGetStreamBuffer());
}


// ---------------------------------------------------------------------------------------------
// Shader cache through the device commands
// ---------------------------------------------------------------------------------------------
using DeviceShaderCache = GrDeviceFixture;

TEST_F(DeviceShaderCache, SaveAndLoadRunOnTheDeviceCacheAndItLivesWithTheDevice) {
    ASSERT_TRUE(Create(GR_MODE_WINDOWED, DDI_INIT_KEEP_WINDOW | DDI_INIT_SINGLE_THREAD));
    DxVsCache* cache = IDxGetVsCache();
    ASSERT_NE(nullptr, cache);
    ASSERT_NE(nullptr, IDxGetShaderCache());
    const u32 fvf = 0x2 | D3DFVF_NORMAL | 0x100;
    ASSERT_NE(nullptr, IDxVsCacheGetShader(cache, nullptr, VsGenParams(0, 8, 5, 0, 3, 0), fvf, 0, nullptr,
                                           Context()->boneCapacity, 0, 0x300));
    ASSERT_EQ(1u, IDxVsCacheCount(cache));

    TArray<u8> image;
    GrDeviceSaveShaderCache(&image);
    ASSERT_GE(image.Count(), 16u);
    EXPECT_EQ(std::string("CDHS"), std::string(reinterpret_cast<const char*>(image.Ptr() + 8), 4));
    GrDeviceLoadShaderCache(nullptr, 0);
    EXPECT_EQ(0u, IDxVsCacheCount(cache));
    GrDeviceLoadShaderCache(image.Ptr(), image.Count());
    EXPECT_EQ(1u, IDxVsCacheCount(cache));

    // A reset keeps the generated shaders; teardown takes both caches.
    EXPECT_EQ(u32(DDI_OK), GrDeviceForceReset());
    EXPECT_EQ(cache, IDxGetVsCache());
    EXPECT_EQ(1u, IDxVsCacheCount(cache));
    Release();
    EXPECT_EQ(nullptr, IDxGetVsCache());
    EXPECT_EQ(nullptr, IDxGetShaderCache());
}

}  // namespace
