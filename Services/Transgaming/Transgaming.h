// Services/Transgaming/Transgaming.h
// The wrapper of the Windows-compatibility layer the client also ran under on another system: it
// acknowledges the layer, installs its fixes, turns its trackpad gestures into the client's own
// window messages and forwards fullscreen, minimise and scroll-mode requests to it.
//
// On this system the layer is never active and its allocation patcher does not exist: every
// operation does nothing or reports that the layer is absent. What the wrapper needs of the layer
// and of the modules above it (the input filter, the graphics settings and device, message boxes,
// the error core's report values) arrives through the two interfaces below, installed at start-up.
//
// Threads: the first thread at start-up or the client context thread; the notification callback
// may come from any thread and only sets a graphics-settings flag.
#pragma once

#include "Core/Basics/Types.h"

struct WndObject;

// The layer's own entry points.
class ITransgamingLayer {
public:
    virtual bool IsTransgaming() = 0;
    // Fills the layer's system-information record (its first 32-bit field set to 1 before).
    virtual void GetSystemInfo(u8* record, u32 bytes) = 0;
    virtual u32 TrackpadSetScrollMode(u32 mode, u32 option) = 0;
    virtual void RegisterNotificationCallback(void (*callback)(u32, u32, u32, u32)) = 0;
    virtual bool IsFullscreen() = 0;
    virtual void MinimizeApp() = 0;
    virtual void SetFullscreen(u32 value) = 0;
    virtual void StartFullscreen(u32 value) = 0;
    // Runs the program with its arguments with administrator rights: 0 done, above 0 refused.
    virtual i32 InstallAsRoot(const char* program, const char* const* arguments, u32 count) = 0;

protected:
    ~ITransgamingLayer() = default;
};

// What the wrapper asks of the client's other modules.
class ITransgamingHost {
public:
    // Installs (or removes) TransgamingTranslateMessage as the input layer's message filter.
    virtual void SetMessageFilter(bool install) = 0;
    // Motion while the mouse is captured from cursor positions instead of raw input.
    virtual void DisableRawCapturedMotion(bool disable) = 0;
    virtual void SetGraphicsFlag(u32 flag, bool on) = 0;
    // Display mode index of adapter; false past the last.
    virtual bool EnumDisplayMode(u32 adapter, u32 index, u32* width, u32* height) = 0;
    virtual void SetModeMetric(u32 mode, u32 metric, u32 value) = 0;
    // A message box with one of the embedded launcher texts (looked up in the current language).
    virtual void ShowEmbeddedTextBox(u32 textId, const char* caption, u32 style) = 0;
    // The error core's platform value and the three values of the layer's record.
    virtual void SetErrorPlatform(u32 platform, u32 first, u32 second, u32 third) = 0;

protected:
    ~ITransgamingHost() = default;
};

// Null puts the absent layer back / removes the host.
void TransgamingSetLayer(ITransgamingLayer* layer);
void TransgamingSetHost(ITransgamingHost* host);

// The first call of the entry function. The layer's markers live in the Windows thread block;
// there is none here, so nothing changes.
void TransgamingAcknowledgeLayer();
// True when the client must relaunch itself (the host fix was installed now).
bool TransgamingStartup(bool force);
bool TransgamingIsActive();
bool TransgamingIsFullscreen();
void TransgamingMinimize();
void TransgamingSetFullscreen(u32 value);
// Mode 0 or 1 (others assert "No valid case for switch variable 'mode'"); the layer's result, or
// 0 when it is not active.
u32 TransgamingSetScrollMode(u32 mode);
void TransgamingSetStartFullscreen(u32 value);
void TransgamingApplyModeMetrics();
// The smallest distinct display mode of at least 589,824 pixels, by width then height. Asserts
// "index < m_count" when there is none (and gives 0 × 0).
void TransgamingFindDisplayMode(u32* width, u32* height);

// The trackpad messages: registered once; false when an id could not be registered.
bool TransgamingRegisterTrackpadMessages();
// A window message as the input layer's filter sees it.
struct TransgamingMsg {
    WndObject* window;
    u32 message;
    u64 wParam;
    i64 lParam;
};
// Rewrites a trackpad gesture into the client's messages 0x800C (scroll) and 0x800D (magnify);
// true when it did.
bool TransgamingTranslateMessage(TransgamingMsg* msg);
void TransgamingOnNotification(u32 a, u32 b, u32 c, u32 d);
// Raises the fatal out-of-memory error "TCMalloc, bytes=%u".
void TransgamingOnAllocFailure(u32 bytes);

// The host fix's paths (settings, so that a run can point them elsewhere).
void TransgamingSetFixPaths(const char* target, const char* existing, const char* linker);
