// Engine/Gr/Dx9/Dx9Device.h
// The back end's device manager and device window: device creation with its fallback ladder,
// reset after a lost device or a settings change, the per-frame lost-device check, teardown, the
// gamma ramp, and the window the device draws into (class, styles per mode, size and placement,
// and the window procedure that turns window messages into metric changes and mode switches).
//
// Index: seams installed at start-up (front end, input layer, desktop) - hook lists of later
// modules - command records - device operations - window operations.
//
// Threads: everything here runs on the main thread; device commands reach it synchronously
// (create, destroy, apply changes, force reset) and the window procedure runs from the main
// thread's message pump. Ownership: the context owns the device, the cached surfaces and the
// window. Failures: Direct3D failures that are not expected go through DX_CHECK (an assertion that
// returns); creation and reset failures leave the device lost and the next frame tries again.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Gr/Dx9/Dx9Ddi.h"

struct WndObject;

// ---------------------------------------------------------------------------------------------
// Seams
// ---------------------------------------------------------------------------------------------
// What the back end needs of the device front end; the front end installs it before it creates
// the device. Metrics are read in the front end's current mode.
class IDxFrontEnd {
public:
    virtual bool GetMetric(u32 metric, u32* out) = 0;
    virtual bool GetModeMetric(u32 mode, u32 metric, u32* out) = 0;
    virtual void SetModeMetric(u32 mode, u32 metric, u32 value, bool raise) = 0;
    virtual void SetMetricAll(u32 metric, u32 value) = 0;
    // The front end's current (pending) mode, and making a mode current without marking changes.
    virtual u32 GetMode() = 0;
    virtual void SetMode(u32 mode) = 0;
    // The window title; "Untitled" when none is set.
    virtual const wchar* GetTitle() = 0;
    virtual void SetWindowRect(const i32 rect[4]) = 0;
    virtual void SetDescription(const char* description) = 0;
    virtual void NotifyReset() = 0;
    // A parent window the device window is to live in, or null.
    virtual WndObject* GetParentWindow() = 0;

protected:
    ~IDxFrontEnd() = default;
};
void IDxSetFrontEnd(IDxFrontEnd* frontEnd);
IDxFrontEnd* IDxGetFrontEnd();

// The client's input and input-method layers as the device window uses them. Without one installed
// no message is handled and the other calls do nothing.
class IDxInputLayer {
public:
    // The client's window-message handler; true when it handled the message.
    virtual bool WindowMessage(WndObject* window, u32 message, u64 wParam, i64 lParam) = 0;
    virtual void ImePrepare() = 0;
    virtual void AttachWindow(WndObject* window) = 0;
    virtual void DetachWindow(WndObject* window) = 0;
    // The per-frame step for the device window.
    virtual void WindowFrame(WndObject* window) = 0;
    // Releases the input layer's window hooks before the window is destroyed.
    virtual void Shutdown() = 0;
    virtual void ImeSetFullScreen(bool fullScreen) = 0;
    virtual void ImeWindowOperation(u32 operation, u32 argument) = 0;

protected:
    ~IDxInputLayer() = default;
};
void IDxSetInputLayer(IDxInputLayer* input);

// The desktop's system parameters that the window system does not keep: the work area, the frame
// an overlapped window adds around its client area, the sticky-keys setting and the process
// priority. A built-in desktop serves until another is installed (work area = the screen, a
// 8/31/8/8 frame, sticky keys 0x1FE).
class IDxDesktop {
public:
    virtual void GetWorkArea(i32 rect[4]) = 0;
    virtual void GetFrameMargins(i32 margins[4]) = 0;
    virtual bool GetStickyKeys(u32* flags) = 0;
    virtual bool SetStickyKeys(u32 flags) = 0;
    virtual void SetPriorityNormal() = 0;

protected:
    ~IDxDesktop() = default;
};
// Null puts the built-in desktop back.
void IDxSetDesktop(IDxDesktop* desktop);
IDxDesktop* IDxGetDesktop();

// ---------------------------------------------------------------------------------------------
// Hook lists: the steps of create, reset and update that belong to later modules (textures,
// buffers, shader states, shader cache, draw state, cursor, clip planes, viewport, stereo).
// ---------------------------------------------------------------------------------------------
enum EDxDeviceHook : u32 {
    DX_HOOK_RELEASE_FOR_RESET,   // default-pool textures, buffers, NULL target, read-back surface
    DX_HOOK_RELEASE_FULL,        // at destruction, in place of the above
    DX_HOOK_RESTORE,             // draw state, textures, shader cache, shader states
    DX_HOOK_SHADER_STATES_SHUTDOWN,
    DX_HOOK_SHADER_STATES_INIT,
    DX_HOOK_CLIP_PLANES,
    DX_HOOK_CURSOR,
    DX_HOOK_VIEWPORT,
    DX_HOOK_STEREO,
    DX_HOOKS
};
using DxDeviceHook = void (*)(DxContext* context);
// Appends a step (at start-up; a step is added once however often this is called).
void IDxDeviceHookAdd(EDxDeviceHook hook, DxDeviceHook step);
void IDxDeviceHookRemove(EDxDeviceHook hook, DxDeviceHook step);

// ---------------------------------------------------------------------------------------------
// Command records
// ---------------------------------------------------------------------------------------------
// Command 22.
struct DdiCmdApplyChanges {
    DdiCmd header;
    u32 flags;
    u32 reserved;
};
static_assert(sizeof(DdiCmdApplyChanges) == 16);

// Command 12.
struct DdiCmdGetWindow {
    DdiCmd header;
    WndObject** windowOut;
};
static_assert(sizeof(DdiCmdGetWindow) == 16);

// Command 13.
struct DdiCmdWindow {
    DdiCmd header;
    u32 selector;
    u32 argument;
};
static_assert(sizeof(DdiCmdWindow) == 16);

// Init flags of command 14.
constexpr u32 DDI_INIT_KEEP_WINDOW = 0x1;  // a window destroyed by the system only detaches

// Change flag the back end passes to re-create or reset the device.
constexpr u32 DX_UPDATE_RESET = 0x40;

// Window messages to the client's handler.
constexpr u32 DX_MSG_DRIVER_ERROR = 0x8000;
constexpr u32 DX_MSG_DEVICE_RESET = 0x8001;

// Window styles (the desktop's WS_* values) and the class name.
constexpr u32 DX_WS_CHILD = 0x40000000;
constexpr u32 DX_WS_VISIBLE = 0x10000000;
constexpr u32 DX_WS_POPUP = 0x80000000;
constexpr u32 DX_WS_SYSMENU = 0x00080000;
constexpr u32 DX_WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr const char* DX_WINDOW_CLASS = "Zantrel_Dx_Window_Class";

// System commands beyond Platform/Window's.
constexpr u64 DX_SC_MAXIMIZE = 0xF030;
constexpr u64 DX_SIZE_MAXIMIZED = 2;

// ---------------------------------------------------------------------------------------------
// Device operations
// ---------------------------------------------------------------------------------------------
// Installs the handlers of commands 7, 12, 13, 14, 16, 17 and 22, the enumeration commands 41 and
// 42, and the frame, state and query commands (Dx9Frame.h) with their reset and update steps.
void IDxDeviceInstallHandlers();

u32 IDxDeviceInit(DxContext* context, const DdiCmdCreate* cmd);
// 1 on success; 0 without a window or when the device could not be created or reset.
u32 IDxDeviceUpdate(u32 flags);
u32 IDxDeviceForceReset();
void IDxDeviceCheckLost();
// The per-frame check from the front end: waits for the render thread, then checks.
void IDxCheckLost();
u32 IDxDeviceDestroy(DxContext* context);
bool IDxDeviceCreate(DxContext* context);
// The multisample type and quality creation would choose now (0, 0 when off).
void IDxGetMultisample(u32* type, u32* quality);
u32 IDxGetDisplayFormat();
// Buffer pools, texture surfaces and target binding report a driver internal error here.
void IDxDeviceRequestDriverError();
void IDxSetGammaRamp(DxContext* context);
bool IDxDeviceIsUpdating();
// Device windows whose mode is not hidden.
u32 IDxDeviceWindowCount();

// ---------------------------------------------------------------------------------------------
// Window operations
// ---------------------------------------------------------------------------------------------
bool IDxWindowCreate(DxContext* context);
void IDxWindowSetStyle(DxContext* context);
void IDxWindowUpdateRect(DxContext* context);
void IDxWindowPlace(DxContext* context);
void IDxReadDesktopMode(DxContext* context, bool seed);
i64 IDxWindowProc(WndObject* window, u32 message, u64 wParam, i64 lParam);
void IDxStickyKeysDisable(DxContext* context);
// A WM_CLOSE asked for the window to close (cleared by WM_DESTROY).
bool IDxWindowCloseRequested();
// Window state the window system stand-in does not keep: shown, minimized (IsIconic).
void IDxWindowShow(DxContext* context, bool show);
bool IDxWindowIsMinimized(DxContext* context);
