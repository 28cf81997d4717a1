// The compatibility-layer wrapper: start-up, the host fix, trackpad translation, display modes and
// the forwarders.
#include "Services/Transgaming/Transgaming.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Math.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Error.h"
#include "Core/Platform/Log.h"
#include "Platform/Window/Window.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

namespace {

// The layer as it is here: absent.
class CAbsentLayer final : public ITransgamingLayer {
public:
    bool IsTransgaming() override { return false; }
    void GetSystemInfo(u8*, u32) override {}
    u32 TrackpadSetScrollMode(u32, u32) override { return 0; }
    void RegisterNotificationCallback(void (*)(u32, u32, u32, u32)) override {}
    bool IsFullscreen() override { return false; }
    void MinimizeApp() override {}
    void SetFullscreen(u32) override {}
    void StartFullscreen(u32) override {}
    i32 InstallAsRoot(const char*, const char* const*, u32) override { return 1; }
};
CAbsentLayer s_absent;
ITransgamingLayer* s_layer = &s_absent;
ITransgamingHost* s_host = nullptr;

u32 s_startFullscreen = 0;
u32 s_magnify = 0, s_rotate = 0, s_swipe = 0, s_hscroll = 0, s_vscroll = 0;
u32 s_minMessage = 0, s_maxMessage = 0;
std::string s_fixTarget = "/usr/bin/gnutar";
std::string s_fixExisting = "/usr/bin/tar";
std::string s_fixLinker = "/bin/ln";

constexpr u32 SYSTEM_INFO_BYTES = 1232;
constexpr u32 MIN_MODE_PIXELS = 0x90000;
constexpr u32 GRAPHICS_FLAG_LAYER_FULLSCREEN = 7;
constexpr u32 MESSAGE_BOX_EXCLAMATION = 0x30;
constexpr u32 FIX_FAILED_TEXT = 87;  // embedded launcher text: the fix could not be applied

bool CanOpen(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file)
        std::fclose(file);
    return file != nullptr;
}

// True when the fix was installed now (the client then relaunches).
bool InstallHostFix() {
    ASSERT(TransgamingIsActive());
    if (CanOpen(s_fixTarget) || !CanOpen(s_fixExisting))
        return false;
    const char* arguments[3] = {"-s", s_fixExisting.c_str(), s_fixTarget.c_str()};
    const i32 result = s_layer->InstallAsRoot(s_fixLinker.c_str(), arguments, 3);
    if (result == 0)
        return true;
    if (result > 0) {
        // The player is told once per start; start-up goes on.
        if (s_host)
            s_host->ShowEmbeddedTextBox(FIX_FAILED_TEXT, "Orvane 2", MESSAGE_BOX_EXCLAMATION);
        return false;
    }
    ASSERT_UNREACHABLE_SWITCH(result);
    return false;
}

// wParam's low 32 bits as a signed 8.24 fixed-point amount.
f32 Amount(u64 wParam) {
    return f32(i32(u32(wParam))) * 5.9604645e-8f;
}

}  // namespace

void TransgamingSetLayer(ITransgamingLayer* layer) {
    s_layer = layer ? layer : &s_absent;
}

void TransgamingSetHost(ITransgamingHost* host) {
    s_host = host;
}

void TransgamingAcknowledgeLayer() {}

bool TransgamingStartup(bool force) {
    if (!TransgamingIsActive() && !force)
        return false;
    // The allocation patches: the patcher of the other system does not exist here, and the C
    // runtime's allocations already go through the system's allocator.
    if (!TransgamingIsActive())
        return false;
    u8 info[SYSTEM_INFO_BYTES] = {1};
    s_layer->GetSystemInfo(info, sizeof(info));
    auto word = [&](u32 offset) {
        return u32(info[offset]) | u32(info[offset + 1]) << 8 | u32(info[offset + 2]) << 16 |
               u32(info[offset + 3]) << 24;
    };
    if (s_host)
        s_host->SetErrorPlatform(16, word(68), word(72), word(1228));
    if (InstallHostFix())
        return true;
    TransgamingRegisterTrackpadMessages();
    s_layer->TrackpadSetScrollMode(0, 3);
    if (s_host) {
        s_host->SetMessageFilter(true);
        s_host->DisableRawCapturedMotion(true);
    }
    s_layer->RegisterNotificationCallback(TransgamingOnNotification);
    return false;
}

bool TransgamingIsActive() {
    return s_layer->IsTransgaming();
}

bool TransgamingIsFullscreen() {
    return s_layer->IsFullscreen();
}

void TransgamingMinimize() {
    s_layer->MinimizeApp();
}

void TransgamingSetFullscreen(u32 value) {
    s_layer->SetFullscreen(value);
}

u32 TransgamingSetScrollMode(u32 mode) {
    switch (mode) {
    case 0:
    case 1:
        return TransgamingIsActive() ? s_layer->TrackpadSetScrollMode(mode, 3) : 0;
    default:
        ASSERT_UNREACHABLE_SWITCH(mode);
        return 0;
    }
}

void TransgamingSetStartFullscreen(u32 value) {
    s_startFullscreen = value;
    if (value)
        s_layer->StartFullscreen(0);
}

void TransgamingApplyModeMetrics() {
    if (TransgamingIsActive() && s_startFullscreen && s_host) {
        s_host->SetModeMetric(0, 15, 920);
        s_host->SetModeMetric(0, 16, 493);
    }
}

void TransgamingFindDisplayMode(u32* width, u32* height) {
    struct Mode {
        u32 w, h;
        bool operator==(const Mode& o) const { return w == o.w && h == o.h; }
    };
    TArray<Mode> modes;
    u32 w = 0, h = 0;
    for (u32 index = 0; s_host && s_host->EnumDisplayMode(0, index, &w, &h); ++index) {
        if (u64(w) * h >= MIN_MODE_PIXELS && !modes.Contains(Mode{w, h}))
            modes.Add({w, h});
    }
    std::sort(modes.begin(), modes.end(),
              [](const Mode& a, const Mode& b) { return a.w != b.w ? a.w < b.w : a.h < b.h; });
    ASSERT_TEXT(modes.Count() > 0, "index < m_count");
    *width = modes.Count() ? modes[0].w : 0;
    *height = modes.Count() ? modes[0].h : 0;
}

bool TransgamingRegisterTrackpadMessages() {
    if (s_magnify && s_rotate && s_swipe && s_hscroll && s_vscroll)
        return true;
    s_magnify = WndRegisterMessage("TG_TRACKPAD_MAGNIFY");
    s_rotate = WndRegisterMessage("TG_TRACKPAD_ROTATE");
    s_swipe = WndRegisterMessage("TG_TRACKPAD_SWIPE");
    s_hscroll = WndRegisterMessage("TG_TRACKPAD_RAWHSCROLL");
    s_vscroll = WndRegisterMessage("TG_TRACKPAD_RAWVSCROLL");
    if (!s_magnify || !s_rotate || !s_swipe || !s_hscroll || !s_vscroll)
        return false;
    s_minMessage = std::min({s_magnify, s_rotate, s_swipe, s_hscroll, s_vscroll});
    s_maxMessage = std::max({s_magnify, s_rotate, s_swipe, s_hscroll, s_vscroll});
    return true;
}

bool TransgamingTranslateMessage(TransgamingMsg* msg) {
    if (!s_minMessage || msg->message < s_minMessage || msg->message > s_maxMessage)
        return false;
    const f32 amount = Amount(msg->wParam);
    if (msg->message == s_magnify) {
        const i32 scaled = MathDetail::TruncToI32(f64((amount - 1.0f) * 150.0f));
        msg->message = 0x800D;
        msg->wParam = u64(u16(i16(scaled))) << 16;
        return true;
    }
    if (msg->message == s_hscroll || msg->message == s_vscroll) {
        const bool vertical = msg->message == s_vscroll;
        const f32 value = vertical ? amount * 3.0f * -1.0f : amount * 3.0f;
        const i32 rounded = MathRoundToInt(std::clamp(value, -2097151.0f, 2097151.0f));
        msg->message = 0x800C;
        msg->wParam = 0;
        msg->lParam = vertical ? i64(u64(u16(i16(rounded))) << 16) : i64(u16(i16(rounded)));
        return true;
    }
    return false;
}

void TransgamingOnNotification(u32 a, u32 b, u32, u32) {
    if (a != 0 || !s_host)
        return;
    if (b == 4)
        s_host->SetGraphicsFlag(GRAPHICS_FLAG_LAYER_FULLSCREEN, true);
    else if (b == 5)
        s_host->SetGraphicsFlag(GRAPHICS_FLAG_LAYER_FULLSCREEN, false);
}

void TransgamingOnAllocFailure(u32 bytes) {
    char text[64];
    StrPrintf(text, sizeof(text), "TCMalloc, bytes=%u", bytes);
    ErrorFatal(ERROR_TYPE_OUT_OF_MEMORY, text, __FILE__, __LINE__, nullptr);
}

void TransgamingSetFixPaths(const char* target, const char* existing, const char* linker) {
    s_fixTarget = target ? target : "";
    s_fixExisting = existing ? existing : "";
    s_fixLinker = linker ? linker : "";
}
