// Engine/Gr/Dx9/Dx9Device.cpp
// Sections: seams and hook lists; init; create or reset (present parameters, the depth-format
// and behaviour-flag ladders); update; per-frame check; destroy; gamma ramp; command handlers.
#include "Engine/Gr/Dx9/Dx9Device.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/DebugHelp.h"
#include "Core/Platform/Log.h"
#include "Engine/Gr/Dx9/Dx9Bind.h"
#include "Engine/Gr/Dx9/Dx9DevPriv.h"
#include "Engine/Gr/Dx9/Dx9Resources.h"
#include "Engine/Gr/Dx9/Dx9Frame.h"
#include "Engine/Gr/Dx9/Dx9Fvf.h"
#include "Engine/Gr/GrHookList.h"
#include "Engine/Gr/GrMetric.h"
#include "Platform/Direct3D9/D3d9.h"
#include "Platform/System/System.h"
#include "Platform/Window/Window.h"

#include <cmath>
#include <cstring>

namespace {

constexpr u32 MAX_HOOK_STEPS = 16;
constexpr u32 COMPAT_NO_FORCED_RESET = 0x800;
constexpr u32 COMPAT_NO_STENCIL_WINDOWED = 0x2000;
constexpr u32 COMPAT_NO_WINDOWED = 0x10000;
constexpr u32 UPDATE_RECREATE_FLAGS = 0x25CD;

// Answers "not set" to every read while no front end is installed.
class CNullFrontEnd final : public IDxFrontEnd {
public:
    bool GetMetric(u32, u32*) override { return false; }
    bool GetModeMetric(u32, u32, u32*) override { return false; }
    void SetModeMetric(u32, u32, u32, bool) override {}
    void SetMetricAll(u32, u32) override {}
    u32 GetMode() override { return GR_MODE_HIDDEN; }
    void SetMode(u32) override {}
    const wchar* GetTitle() override { return u"Untitled"; }
    void SetWindowRect(const i32*) override {}
    void SetDescription(const char*) override {}
    void NotifyReset() override {}
    WndObject* GetParentWindow() override { return nullptr; }
};

CNullFrontEnd s_nullFrontEnd;
IDxFrontEnd* s_frontEnd = &s_nullFrontEnd;
IDxInputLayer* s_input = nullptr;
TGrHookList<DxDeviceHook, MAX_HOOK_STEPS> s_hooks[DX_HOOKS];
u32 s_deviceWindowCount = 0;
u32 s_updating = 0;
u32 s_deviceInfoReported = 0;

bool Desktop32(const DxContext* context) {
    const u32 format = context->desktopMode[3];
    return format == D3DFMT_R8G8B8 || format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8;
}

void ReleaseSurface(IDirect3DSurface9** surface) {
    if (*surface) {
        (*surface)->Release();
        *surface = nullptr;
    }
}

// The full form runs at destruction, in place of the reset form's default-pool releases.
void ReleaseForReset(DxContext* context, bool full) {
    DxDev::RunHooks(full ? DX_HOOK_RELEASE_FULL : DX_HOOK_RELEASE_FOR_RESET, context);
    IDxFreeVertexDecls(context);
    IDxReleaseQueries();
}

void EndScene(DxContext* context) {
    if (context->sceneOpen && context->device)
        context->device->EndScene();
    context->sceneOpen = false;
}

HRESULT CreateRaw(DxContext* context, DWORD flags, const D3DPRESENT_PARAMETERS& params) {
    if (IDxIsRenderThreadEnabled())
        flags |= D3DCREATE_MULTITHREADED;
    IDirect3D9* d3d = IDxBindGet();
    if (!d3d)
        return E_FAIL;
    D3DPRESENT_PARAMETERS pp = params;
    HRESULT hr = E_FAIL;
    try {
        hr = d3d->CreateDevice(context->desc.adapter, D3DDEVTYPE(context->desc.deviceType),
                               context->devWindow, flags, &pp, &context->device);
    } catch (...) {
        LogWrite(LOG_ERROR, "Exception while creating the Direct3D device");
        hr = E_FAIL;
    }
    if (FAILED(hr)) {
        context->device = nullptr;
        return hr;
    }
    IDxFrontEnd* fe = DxDev::FrontEnd();
    for (u32 mode = 0; mode < GR_MODES; ++mode) {
        fe->SetModeMetric(mode, GR_METRIC_VIEW_FLAG, 0, false);
        fe->SetModeMetric(mode, GR_METRIC_VIDEO_MEMORY, context->desc.videoMemory, false);
        fe->SetModeMetric(mode, GR_METRIC_DEVICE_ID, context->desc.deviceId, false);
        fe->SetModeMetric(mode, GR_METRIC_VENDOR_ID, context->desc.vendorId, false);
        fe->SetModeMetric(mode, GR_METRIC_DRIVER_VERSION_HIGH, context->desc.driverVersionHigh, false);
        fe->SetModeMetric(mode, GR_METRIC_DRIVER_VERSION_LOW, context->desc.driverVersionLow, false);
    }
    // Every device publishes its description (teardown clears it); the crash report gets the
    // section once.
    D3DADAPTER_IDENTIFIER9 id{};
    HRESULT idResult = d3d->GetAdapterIdentifier(context->desc.adapter, 0, &id);
    DX_CHECK(idResult);
    if (SUCCEEDED(idResult)) {
        id.Description[sizeof(id.Description) - 1] = 0;
        fe->SetDescription(id.Description);
    }
    if (!s_deviceInfoReported && SUCCEEDED(idResult)) {
        s_deviceInfoReported = 1;
        const u64 version = u64(id.DriverVersion);
        wchar text[1024];
        StrPrintf(text, 1024,
                  u"VendorId    = 0x%04x\r\nDeviceId    = 0x%04x\r\nVersion     = %u.%u.%04u.%04u\r\n"
                  u"Description = %S\r\nCompat      = 0x%08x\r\nVidMem      = %u MB\r\n",
                  id.VendorId, id.DeviceId, u32(version >> 48), u32(version >> 32 & 0xFFFF),
                  u32(version >> 16 & 0xFFFF), u32(version & 0xFFFF), id.Description,
                  context->desc.compatFlags, u32((u64(context->desc.videoMemory) + 0x80000) >> 20));
        ErrAddReportSection(u"DirectX Device Info", text);
    }
    return hr;
}

void FillPresentParams(DxContext* context, D3DPRESENT_PARAMETERS* pp, bool* dialogBox) {
    IDxFrontEnd* fe = DxDev::FrontEnd();
    const u32 mode = context->devMode;
    D3DFORMAT format = D3DFORMAT(context->desktopMode[3]);
    u32 refresh = 0;
    if (mode == GR_MODE_FULLSCREEN) {
        const u32 bits = DxDev::Metric(GR_METRIC_COLOR_BITS, Desktop32(context) ? 32 : 16);
        const u32 depth = bits > 16 ? 32 : 16;
        fe->SetModeMetric(mode, GR_METRIC_COLOR_BITS, depth, false);
        format = depth == 32 ? D3DFMT_X8R8G8B8 : D3DFMT_R5G6B5;
        refresh = DxDev::Metric(GR_METRIC_REFRESH_RATE, 0);
    }
    u32 interval = D3DPRESENT_INTERVAL_DEFAULT;
    u32 vsync = 0;
    if (fe->GetMetric(GR_METRIC_VSYNC, &vsync))
        interval = vsync ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
    u32 msType = 0, msQuality = 0;
    IDxGetMultisample(&msType, &msQuality);
    const u32 version = DxDev::WindowsVersion();
    *dialogBox = ((version & 0x80000000) || (version & 0xFF) <= 5) &&
                 DxDev::Metric(GR_METRIC_LOCKABLE_BACKBUFFER, 0) != 0;
    if (IDxInputLayer* input = DxDev::Input())
        input->ImeSetFullScreen(mode == GR_MODE_FULLSCREEN);
    const i32 width = context->clientRect[2] - context->clientRect[0];
    const i32 height = context->clientRect[3] - context->clientRect[1];
    *pp = {};
    pp->BackBufferWidth = width > 1 ? u32(width) : 1;
    pp->BackBufferHeight = height > 1 ? u32(height) : 1;
    pp->BackBufferFormat = format;
    pp->BackBufferCount = 0;
    pp->MultiSampleType = D3DMULTISAMPLE_TYPE(msType);
    pp->MultiSampleQuality = msQuality;
    pp->SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp->hDeviceWindow = context->devWindow;
    pp->Windowed = mode != GR_MODE_FULLSCREEN;
    pp->EnableAutoDepthStencil = 1;
    pp->Flags = *dialogBox ? DWORD(D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) : 0u;
    pp->FullScreen_RefreshRateInHz = mode == GR_MODE_FULLSCREEN ? refresh : 0;
    pp->PresentationInterval = interval;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Seams and hook lists
// ---------------------------------------------------------------------------------------------
void IDxSetFrontEnd(IDxFrontEnd* frontEnd) {
    s_frontEnd = frontEnd ? frontEnd : &s_nullFrontEnd;
}

IDxFrontEnd* IDxGetFrontEnd() {
    return s_frontEnd == &s_nullFrontEnd ? nullptr : s_frontEnd;
}

void IDxSetInputLayer(IDxInputLayer* input) {
    s_input = input;
}

void IDxDeviceHookAdd(EDxDeviceHook hook, DxDeviceHook step) {
    ASSERT(hook < DX_HOOKS && step);
    if (hook >= DX_HOOKS || !step)
        return;
    if (!s_hooks[hook].Add(step))
        ASSERT_TEXT(false, "hook list full");
}

void IDxDeviceHookRemove(EDxDeviceHook hook, DxDeviceHook step) {
    if (hook < DX_HOOKS)
        s_hooks[hook].Remove(step);
}

namespace DxDev {

IDxFrontEnd* FrontEnd() {
    return s_frontEnd;
}

IDxInputLayer* Input() {
    return s_input;
}

bool SendClient(WndObject* window, u32 message, u64 wParam, i64 lParam) {
    return s_input && s_input->WindowMessage(window, message, wParam, lParam);
}

void RunHooks(EDxDeviceHook hook, DxContext* context) {
    for (DxDeviceHook step : s_hooks[hook].steps) {
        if (!step)
            break;
        step(context);
    }
}

u32& WindowCount() {
    return s_deviceWindowCount;
}

bool Updating() {
    return s_updating != 0;
}

u32 Metric(u32 metric, u32 fallback) {
    u32 value = 0;
    return s_frontEnd->GetMetric(metric, &value) ? value : fallback;
}

bool Borderless() {
    return Metric(GR_METRIC_BORDERLESS, 0) != 0;
}

}  // namespace DxDev

bool IDxDeviceIsUpdating() {
    return s_updating != 0;
}

u32 IDxDeviceWindowCount() {
    return s_deviceWindowCount;
}

// ---------------------------------------------------------------------------------------------
// Init
// ---------------------------------------------------------------------------------------------
u32 IDxDeviceInit(DxContext* context, const DdiCmdCreate* cmd) {
    if (cmd->initFlags & DDI_INIT_SINGLE_THREAD)
        IDxSetRenderThreadEnabled(false);
    if (cmd->surfaceOut)
        std::memset(cmd->surfaceOut, 0, 3 * sizeof(void*));
    context->devMode = GR_MODE_HIDDEN;
    context->initialWidth = cmd->width;
    context->initialHeight = cmd->height;
    // A failed acquire still counts a reference; without its release the next creation would
    // find a stale binding.
    if (!IDxBindAcquire(cmd->initFlags)) {
        IDxBindRelease();
        return DDI_NOT_AVAILABLE;
    }
    if (!IDxEnumGetDevice(cmd->adapter, &context->desc)) {
        IDxBindRelease();
        return DDI_CREATE_FAILED;
    }
    context->compatFlags = context->desc.compatFlags;
    if (!IDxWindowCreate(context)) {
        IDxBindRelease();
        return DDI_CREATE_FAILED;
    }
    ASSERT(cmd->mode < GR_MODES);
    context->frame = 1;
    context->clipFrustum = DDI_INVALID_ID;
    context->initFlags = cmd->initFlags;
    context->devMode = cmd->mode < GR_MODES ? cmd->mode : u32(GR_MODE_WINDOWED);
    context->viewport[0] = context->viewport[1] = 0.0f;
    context->viewport[2] = context->viewport[3] = 1.0f;
    if (context->devMode != GR_MODE_HIDDEN)
        ++s_deviceWindowCount;
    context->boneCapacity = (context->desc.devCaps & GR_DEVCAP_VS30) && context->desc.maxVertexShaderConsts > 61
                                ? (context->desc.maxVertexShaderConsts - 61) / 3
                                : 0;
    return DDI_OK;
}

// ---------------------------------------------------------------------------------------------
// Create or reset
// ---------------------------------------------------------------------------------------------
void IDxGetMultisample(u32* type, u32* quality) {
    *type = 0;
    *quality = 0;
    DxContext* context = IDxGetContext();
    if (!context || (context->desc.compatFlags & DX_COMPAT_NO_MULTISAMPLE))
        return;
    const u32 index = DxDev::Metric(GR_METRIC_MULTISAMPLE, 0);
    if (!index)
        return;
    if (index >= 4) {
        // The index comes from stored settings: an unknown one turns antialiasing off.
        LogWrite(LOG_ERROR, "Antialiasing index %u out of range", index);
        return;
    }
    if (!context->desc.nonMaskableMultisample) {
        static const u32 kSamples[4] = {0, D3DMULTISAMPLE_2_SAMPLES, D3DMULTISAMPLE_3_SAMPLES,
                                        D3DMULTISAMPLE_4_SAMPLES};
        *type = kSamples[index];
        return;
    }
    // The enumeration keeps no quality table: choose within what the device reports.
    *type = D3DMULTISAMPLE_NONMASKABLE;
    DWORD levels = 0;
    IDirect3D9* d3d = IDxBindGet();
    const D3DFORMAT format = context->devMode == GR_MODE_FULLSCREEN ? D3DFMT_X8R8G8B8
                                                                   : D3DFORMAT(context->desktopMode[3]);
    if (d3d && SUCCEEDED(d3d->CheckDeviceMultiSampleType(context->desc.adapter,
                                                         D3DDEVTYPE(context->desc.deviceType), format,
                                                         context->devMode != GR_MODE_FULLSCREEN,
                                                         D3DMULTISAMPLE_NONMASKABLE, &levels)) &&
        levels) {
        *quality = index - 1 < levels - 1 ? index - 1 : levels - 1;
        return;
    }
    *type = 0;
}

u32 IDxGetDisplayFormat() {
    DxContext* context = IDxGetContext();
    return context ? context->displayFormat : 0;
}

bool IDxDeviceCreate(DxContext* context) {
    IDxFrontEnd* fe = DxDev::FrontEnd();
    ReleaseForReset(context, false);
    D3DPRESENT_PARAMETERS pp;
    bool dialogBox = false;
    FillPresentParams(context, &pp, &dialogBox);
    const u32 mode = context->devMode;
    fe->SetModeMetric(mode, GR_METRIC_DEV_CAPS, context->desc.devCaps, false);

    D3DFORMAT formats[2] = {D3DFMT_D24S8, D3DFMT_D16};
    u32 formatCount = 2;
    if (mode == GR_MODE_WINDOWED && (context->desc.compatFlags & COMPAT_NO_STENCIL_WINDOWED)) {
        formats[0] = D3DFMT_D16;
        formatCount = 1;
    }
    const bool reset = context->device != nullptr;
    D3DFORMAT used = D3DFMT_UNKNOWN;
    if (reset) {
        ReleaseSurface(&context->backBuffer);
        ReleaseSurface(&context->depthSurface);
        for (u32 i = 0; i < formatCount && used == D3DFMT_UNKNOWN; ++i) {
            if (mode == GR_MODE_FULLSCREEN) {
                IDxWindowShow(context, true);
                context->windowMinimized = 0;
            }
            if (context->device->TestCooperativeLevel() == D3DERR_DEVICELOST)
                continue;
            D3DPRESENT_PARAMETERS attempt = pp;
            attempt.AutoDepthStencilFormat = formats[i];
            if (SUCCEEDED(context->device->Reset(&attempt)))
                used = formats[i];
        }
    } else {
        for (u32 i = 0; i < formatCount && used == D3DFMT_UNKNOWN; ++i) {
            D3DPRESENT_PARAMETERS attempt = pp;
            attempt.AutoDepthStencilFormat = formats[i];
            if (context->desc.deviceType == D3DDEVTYPE_HAL) {
                const DWORD hardware[2] = {0x52, 0x42};
                for (DWORD flags : hardware) {
                    if (SUCCEEDED(CreateRaw(context, flags, attempt))) {
                        used = formats[i];
                        context->softwareVertexProcessing = 0;
                        break;
                    }
                }
                if (used != D3DFMT_UNKNOWN)
                    break;
            }
            if (SUCCEEDED(CreateRaw(context, 0x22, attempt))) {
                used = formats[i];
                context->softwareVertexProcessing = 1;
            }
        }
    }
    if (used == D3DFMT_UNKNOWN) {
        context->lost = true;
        return false;
    }
    context->hasStencil = used == D3DFMT_D24S8;
    context->lost = false;
    const u32 caps = context->desc.devCaps | (context->hasStencil ? u32(GR_DEVCAP_STENCIL) : 0u);
    fe->SetModeMetric(mode, GR_METRIC_DEV_CAPS, caps, false);
    if (!(context->desc.devCaps & GR_DEVCAP_VS30) || !(context->desc.devCaps & GR_DEVCAP_PS30)) {
        LogWrite(LOG_ERROR, u"Shader model 3.0 is required ");
        context->lost = true;
        return false;
    }
    IDirect3DDevice9* device = context->device;
    if (mode == GR_MODE_FULLSCREEN && u32(dialogBox) != context->dialogBoxMode) {
        device->SetDialogBoxMode(dialogBox);
        context->dialogBoxMode = dialogBox;
    }
    D3DDISPLAYMODE display{};
    DX_CHECK(device->GetDisplayMode(0, &display));
    context->displayWidth = display.Width;
    context->displayHeight = display.Height;
    context->displayRefresh = display.RefreshRate;
    context->displayFormat = display.Format;
    context->depthFormat = used;
    context->multisampleType = pp.MultiSampleType;
    context->multisampleQuality = pp.MultiSampleQuality;
    context->videoMemoryBudget = context->desc.videoMemory;
    DX_CHECK(device->SetRenderState(D3DRS_DITHERENABLE, Desktop32(context) ? 0 : 1));
    D3DMATERIAL9 material{};
    material.Diffuse = {1, 1, 1, 1};
    material.Ambient = {1, 1, 1, 1};
    DX_CHECK(device->SetMaterial(&material));
    DxDev::RunHooks(DX_HOOK_RESTORE, context);
    IDxSetGammaRamp(context);
    if (reset) {
        DxDev::SendClient(context->devWindow, DX_MSG_DEVICE_RESET, 0, 0);
        fe->NotifyReset();
    }
    fe->SetModeMetric(mode, GR_METRIC_DEV_CAPS, caps, false);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Update
// ---------------------------------------------------------------------------------------------
u32 IDxDeviceUpdate(u32 flags) {
    IDxAssertMainThread();
    DxContext* context = IDxGetContext();
    if (!context || !context->devWindow)
        return 0;
    IDxFrontEnd* fe = DxDev::FrontEnd();
    EndScene(context);
    ASSERT_TEXT(!s_updating, "!s_updating");
    s_updating = 1;
    if (context->devMode == GR_MODE_WINDOWED)
        IDxReadDesktopMode(context, false);
    if (context->devMode != GR_MODE_HIDDEN && s_deviceWindowCount)
        --s_deviceWindowCount;
    u32 mode = fe->GetMode();
    if (mode >= GR_MODES)
        mode = GR_MODE_WINDOWED;
    if ((context->desc.compatFlags & COMPAT_NO_WINDOWED) && mode == GR_MODE_WINDOWED)
        mode = GR_MODE_FULLSCREEN;
    context->devMode = mode;
    fe->SetMode(mode);
    if (mode != GR_MODE_HIDDEN)
        ++s_deviceWindowCount;
    if (flags & 0x1000)
        DxDev::RunHooks(DX_HOOK_SHADER_STATES_SHUTDOWN, context);
    if (flags & 0x10000)
        WndSetTitle(context->devWindow, fe->GetTitle());
    if ((flags & UPDATE_RECREATE_FLAGS) && !IDxWindowIsMinimized(context)) {
        IDxWindowSetStyle(context);
        IDxWindowUpdateRect(context);
        const bool created = IDxDeviceCreate(context);
        // A device whose reset failed still has its old back buffer: its size is not what was
        // asked for, and writing it back would turn the next attempt into a request for it.
        if (created && context->device) {
            ReleaseSurface(&context->backBuffer);
            D3DSURFACE_DESC desc{};
            if (SUCCEEDED(context->device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &context->backBuffer)) &&
                context->backBuffer)
                DX_CHECK(context->backBuffer->GetDesc(&desc));
            context->backBufferWidth = desc.Width;
            context->backBufferHeight = desc.Height;
            context->backBufferFormat = desc.Format;
            fe->SetModeMetric(mode, GR_METRIC_WIDTH, desc.Width, false);
            fe->SetModeMetric(mode, GR_METRIC_HEIGHT, desc.Height, false);
            ReleaseSurface(&context->depthSurface);
            context->device->GetDepthStencilSurface(&context->depthSurface);
        } else {
            context->backBufferWidth = context->backBufferHeight = 0;
        }
        if (!created) {
            ASSERT_TEXT(context->lost, "context->devLost");
            s_updating = 0;
            return 0;
        }
        IDxWindowPlace(context);
        IDxWindowShow(context, mode != GR_MODE_HIDDEN);
    } else {
        if (flags & 0x200) {
            IDxWindowUpdateRect(context);
            IDxWindowPlace(context);
        }
        if (flags & 0x1000)
            DxDev::RunHooks(DX_HOOK_SHADER_STATES_INIT, context);
    }
    if (!context->lost) {
        if (flags & 0x2042)
            DxDev::RunHooks(DX_HOOK_CLIP_PLANES, context);
        if (flags & 0x2040)
            DxDev::RunHooks(DX_HOOK_CURSOR, context);
        if (flags & 0x2060)
            IDxSetGammaRamp(context);
        if (flags & 0x42040)
            DxDev::RunHooks(DX_HOOK_VIEWPORT, context);
    }
    if (flags & 0x1000)
        context->shaderLevel = DxDev::Metric(GR_METRIC_SHADER_QUALITY, 3);
    if (flags & 0x4000)
        DxDev::RunHooks(DX_HOOK_STEREO, context);
    if (flags & 0x28000) {
        context->bestFiltering = DxDev::Metric(GR_METRIC_23, 0) != 0 &&
                                 (context->desc.devCaps & GR_DEVCAP_MIP_LINEAR);
        DxDev::RunHooks(DX_HOOK_SHADER_STATES_SHUTDOWN, context);
        DxDev::RunHooks(DX_HOOK_SHADER_STATES_INIT, context);
    }
    s_updating = 0;
    return 1;
}

u32 IDxDeviceForceReset() {
    DxContext* context = IDxGetContext();
    if (!context)
        return DDI_OK;
    EndScene(context);
    if (!context->lost && !(context->desc.compatFlags & COMPAT_NO_FORCED_RESET))
        IDxDeviceCreate(context);
    return DDI_OK;
}

void IDxDeviceRequestDriverError() {
    if (DxContext* context = IDxGetContext())
        context->driverError = true;
}

// ---------------------------------------------------------------------------------------------
// Per-frame check
// ---------------------------------------------------------------------------------------------
void IDxDeviceCheckLost() {
    DxContext* context = IDxGetContext();
    if (!context)
        return;
    if (IDxInputLayer* input = DxDev::Input())
        input->WindowFrame(context->devWindow);
    if (context->driverError) {
        context->driverError = false;
        DxDev::SendClient(context->devWindow, DX_MSG_DRIVER_ERROR, 0, 0);
    }
    if (context->lost)
        IDxDeviceUpdate(DX_UPDATE_RESET);
}

void IDxCheckLost() {
    IDxAssertMainThread();
    // The flags are written by the render thread; read them once it has caught up.
    IDxDdiWaitIdle();
    IDxDeviceCheckLost();
}

// ---------------------------------------------------------------------------------------------
// Destroy
// ---------------------------------------------------------------------------------------------
u32 IDxDeviceDestroy(DxContext* context) {
    if (!context)
        return DDI_OK;
    ASSERT_TEXT(!s_updating, "!s_updating");
    s_updating = 1;
    EndScene(context);
    ReleaseForReset(context, true);
    IDxCursorDestroy();
    ReleaseSurface(&context->backBuffer);
    ReleaseSurface(&context->depthSurface);
    if (context->device) {
        context->device->Release();
        context->device = nullptr;
    }
    if (IDxInputLayer* input = DxDev::Input())
        input->Shutdown();
    if (context->devWindow) {
        WndDestroy(context->devWindow);
        ASSERT_TEXT(!context->devWindow, "!context->devWindow");
        context->devWindow = nullptr;
    } else {
        ASSERT_TEXT(context->devMode == GR_MODE_HIDDEN, "context->devMode == GR_MODE_HIDDEN");
    }
    s_updating = 0;
    IDxBindRelease();
    return DDI_OK;
}

// ---------------------------------------------------------------------------------------------
// Gamma ramp
// ---------------------------------------------------------------------------------------------
void IDxSetGammaRamp(DxContext* context) {
    u32 value = 0;
    if (!context->device || !(context->desc.devCaps & GR_DEVCAP_GAMMA) ||
        !DxDev::FrontEnd()->GetMetric(GR_METRIC_GAMMA, &value))
        return;
    const f64 gamma = value ? f64(value) / 65536.0 : 1.0;
    D3DGAMMARAMP current{};
    context->device->GetGammaRamp(0, &current);
    D3DGAMMARAMP ramp{};
    for (u32 i = 0; i < 256; ++i) {
        const WORD entry = WORD(std::floor(65535.0 * std::pow(f64(i) / 255.0, 1.0 / gamma)));
        ramp.red[i] = ramp.green[i] = ramp.blue[i] = entry;
    }
    // A ramp equal to the current one would be dropped by the driver; nudge it so it is applied.
    if (std::memcmp(&ramp, &current, sizeof(ramp)) == 0) {
        ramp.red[255] ^= 1;
        ramp.green[255] ^= 1;
        ramp.blue[255] ^= 1;
    }
    context->device->SetGammaRamp(0, D3DSGR_CALIBRATE, &ramp);
}

// ---------------------------------------------------------------------------------------------
// Command handlers
// ---------------------------------------------------------------------------------------------
namespace {

template <class T>
T Read(const DdiCmd* cmd) {
    T value{};
    std::memcpy(&value, cmd, cmd->size < sizeof(T) ? cmd->size : sizeof(T));
    return value;
}

u32 HandleCreate(DxContext* context, const DdiCmd* cmd) {
    const auto create = Read<DdiCmdCreate>(cmd);
    return IDxDeviceInit(context, &create);
}

u32 HandleDestroy(DxContext* context, const DdiCmd*) {
    return IDxDeviceDestroy(context);
}

u32 HandleApplyChanges(DxContext* context, const DdiCmd* cmd) {
    // No window is not a failure of the update: tell the two apart before updating.
    if (!context || !context->devWindow)
        return 0;
    return IDxDeviceUpdate(Read<DdiCmdApplyChanges>(cmd).flags) ? 0 : 1;
}

u32 HandleForceReset(DxContext*, const DdiCmd*) {
    return IDxDeviceForceReset();
}

u32 HandleGetWindow(DxContext* context, const DdiCmd* cmd) {
    ASSERT_TEXT(IDxBindGet(), "d3d");
    const auto get = Read<DdiCmdGetWindow>(cmd);
    if (get.windowOut)
        *get.windowOut = context ? context->devWindow : nullptr;
    return DDI_OK;
}

u32 HandleMinimize(DxContext* context, const DdiCmd*) {
    if (context && context->devWindow && !IDxWindowIsMinimized(context)) {
        WndMinimize(context->devWindow);
        context->windowMinimized = 1;
    }
    return DDI_OK;
}

u32 HandleWindow(DxContext* context, const DdiCmd* cmd) {
    if (!context || !context->devWindow)
        return DDI_OK;
    IDxAssertMainThread();
    const auto window = Read<DdiCmdWindow>(cmd);
    IDxInputLayer* input = DxDev::Input();
    switch (window.selector) {
    case 0:
    case 1:
    case 2:
    case 5:
    case 6:
        if (input)
            input->ImeWindowOperation(window.selector, 0);
        break;
    case 3:
    case 4:
        if (input)
            input->ImeWindowOperation(window.selector, window.argument);
        break;
    default:
        ASSERT_TEXT(false, "No valid case for switch variable 'command'");
        break;
    }
    return DDI_OK;
}

void ReapplyClipPlanes(DxContext* context) {
    IDxApplyClipPlanes(context, nullptr);
}

void DestroyCursor(DxContext*) {
    IDxCursorDestroy();
}

void RebuildCursor(DxContext*) {
    IDxCursorRebuild();
}

}  // namespace

void IDxDeviceInstallHandlers() {
    IDxDdiSetHandler(DDI_CMD_CREATE, HandleCreate);
    IDxDdiSetHandler(DDI_CMD_DESTROY, HandleDestroy);
    IDxDdiSetHandler(DDI_CMD_APPLY_CHANGES, HandleApplyChanges);
    IDxDdiSetHandler(DDI_CMD_FORCE_RESET, HandleForceReset);
    IDxDdiSetHandler(DDI_CMD_GET_WINDOW, HandleGetWindow);
    IDxDdiSetHandler(DDI_CMD_MINIMIZE, HandleMinimize);
    IDxDdiSetHandler(DDI_CMD_WINDOW, HandleWindow);
    IDxEnumInstallHandlers();
    IDxFrameInstallHandlers();
    IDxResourcesInstall();
    // The cursor handle and the frame commands' cached surfaces (back buffer, depth, NULL target,
    // read-back) go before every reset and at destruction; clip planes and the cursor come back
    // after an update.
    IDxDeviceHookAdd(DX_HOOK_RELEASE_FOR_RESET, DestroyCursor);
    IDxDeviceHookAdd(DX_HOOK_RELEASE_FOR_RESET, IDxFrameReleaseSurfaces);
    IDxDeviceHookAdd(DX_HOOK_RELEASE_FULL, IDxFrameReleaseSurfaces);
    IDxDeviceHookAdd(DX_HOOK_CLIP_PLANES, ReapplyClipPlanes);
    IDxDeviceHookAdd(DX_HOOK_CURSOR, RebuildCursor);
}
