// The window table, the per-thread queues, window timers, focus, activation, capture, the cursor
// and the input injector with its script.
//
// Index: state - windows - queues and timers - focus and capture - cursor - injection - raw input
// - clipboard.
// One mutex guards everything here; it is released before any window procedure or presenter call,
// so procedures may call back into the module.
#include "Core/Basics/Str.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Thread.h"
#include "Core/Platform/Time.h"
#include "Platform/Window/WndPriv.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct WndObject {
    u32 thread = 0;
    std::u16string title;
    i32 x = 0, y = 0;
    u32 width = 0, height = 0;
    u32 style = 0;
    WndHandle parent = nullptr;
    WndProc proc = nullptr;
    void* userData = nullptr;
    std::vector<u8> surface;
    bool invalid = false;
    bool trackLeave = false;
    bool rawMouse = false;
    bool destroying = false;
    bool starvedLogged = false;
    struct Timer {
        u64 id;
        u32 ms;
        u32 due;
    };
    std::vector<Timer> timers;
    u32 BytesPerPixel() const { return (style & WND_STYLE_LAYERED) ? 4 : 3; }
};

namespace {

// ---- State ------------------------------------------------------------------------------------
std::mutex s_lock;
std::vector<WndObject*> s_windows;
std::unordered_map<u32, std::deque<WndMsg>> s_queues;
std::deque<WndInputRecord> s_script;
WndHandle s_focus = nullptr;
WndHandle s_active = nullptr;
WndHandle s_capture = nullptr;
WndHandle s_lastMouse = nullptr;
u32 s_screenWidth = 1920;
u32 s_screenHeight = 1080;
i32 s_cursorX = 960;
i32 s_cursorY = 540;
i32 s_cursorCount = 0;
WndCursor* s_currentCursor = nullptr;
bool s_clipped = false;
WndRect s_clip{};
u32 s_buttons = 0;  // MK_ bits held
u16 s_keys[256];    // 0x8000 down, 0x1 toggled

struct RawEntry {
    i64 id;
    WndRawMouse data;
};
constexpr u32 RAW_KEPT = 64;
RawEntry s_raw[RAW_KEPT];
i64 s_rawNext = 1;

std::u16string s_clipboard;

// Asks the window's own thread to activate it (WndSetForeground from another thread); handled by
// WndDispatchMessage, never seen by a window procedure.
constexpr u32 WND_MSG_FOREGROUND = 0x7FF0;

bool Alive(WndHandle window) {
    return window && std::find(s_windows.begin(), s_windows.end(), window) != s_windows.end();
}

WndHandle Live(WndHandle window) {
    return Alive(window) ? window : nullptr;
}

void PostLocked(WndHandle window, u32 message, u64 wParam, i64 lParam, u32 keyChar = 0) {
    s_queues[window->thread].push_back({window, message, wParam, lParam, TimeGetTime(), keyChar});
}

// Characters of a translated key come next, before anything posted after the key.
void PostCharsLocked(WndHandle window, u32 message, u32 ch, i64 lParam) {
    std::deque<WndMsg>& queue = s_queues[window->thread];
    const u32 now = TimeGetTime();
    if (ch >= 0x10000) {
        const u32 v = ch - 0x10000;
        queue.push_front({window, message, 0xDC00 + (v & 0x3FF), lParam, now, 0});
        queue.push_front({window, message, 0xD800 + (v >> 10), lParam, now, 0});
    } else {
        queue.push_front({window, message, ch, lParam, now, 0});
    }
}

i64 Call(WndHandle window, u32 message, u64 wParam, i64 lParam) {
    WndProc proc;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        if (!Alive(window))
            return 0;
        proc = window->proc;
    }
    return proc(window, message, wParam, lParam);
}

u32 Modifiers() {
    u32 bits = s_buttons;
    if (s_keys[VK_SHIFT] & 0x8000)
        bits |= MK_SHIFT;
    if (s_keys[VK_CONTROL] & 0x8000)
        bits |= MK_CONTROL;
    return bits;
}

void ClampToClip(i32* x, i32* y) {
    i32 left = 0, top = 0, right = i32(s_screenWidth), bottom = i32(s_screenHeight);
    if (s_clipped) {
        left = std::max(left, s_clip.left);
        top = std::max(top, s_clip.top);
        right = std::min(right, s_clip.right);
        bottom = std::min(bottom, s_clip.bottom);
    }
    *x = std::clamp(*x, left, std::max(left, right - 1));
    *y = std::clamp(*y, top, std::max(top, bottom - 1));
}

}  // namespace

// ---- Windows ----------------------------------------------------------------------------------
WndHandle WndCreate(const WndCreateInfo& info) {
    if (!info.proc)
        return nullptr;
    auto* window = new WndObject;
    window->thread = ThreadGetCurrentId();
    window->title = info.title ? std::u16string(info.title) : std::u16string();
    window->width = info.width;
    window->height = info.height;
    window->style = info.style;
    window->proc = info.proc;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        window->parent = Live(info.parent);
        window->x = info.x == WND_POS_CENTER ? (i32(s_screenWidth) - i32(info.width)) / 2 : info.x;
        window->y = info.y == WND_POS_CENTER ? (i32(s_screenHeight) - i32(info.height)) / 2 : info.y;
        window->surface.assign(size_t(info.width) * info.height * window->BytesPerPixel(), 0);
        s_windows.push_back(window);
    }
    if (info.proc(window, WM_CREATE, 0, i64(reinterpret_cast<intptr_t>(info.createParam))) == -1) {
        WndDestroy(window);
        return nullptr;
    }
    if (!WndIsWindow(window))
        return nullptr;
    WndPresenterGet()->OnCreate(window, window->title.c_str(), window->x, window->y, window->width,
                                window->height, (info.style & WND_STYLE_LAYERED) != 0);
    if ((info.style & WND_STYLE_VISIBLE) && !(info.style & WND_STYLE_CHILD))
        WndSetActive(window);
    WndInvalidate(window);
    return window;
}

bool WndDestroy(WndHandle window) {
    std::vector<WndHandle> children;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        if (!Alive(window) || window->destroying)
            return false;
        window->destroying = true;
        for (WndObject* other : s_windows) {
            if (other->parent == window)
                children.push_back(other);
        }
    }
    for (WndHandle child : children)
        WndDestroy(child);
    Call(window, WM_DESTROY, 0, 0);
    WndHandle reactivate = nullptr;
    bool hadCapture = false;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        s_windows.erase(std::find(s_windows.begin(), s_windows.end(), window));
        for (auto& [thread, queue] : s_queues) {
            queue.erase(std::remove_if(queue.begin(), queue.end(),
                                       [window](const WndMsg& m) { return m.window == window; }),
                        queue.end());
        }
        if (s_focus == window)
            s_focus = nullptr;
        if (s_capture == window) {
            s_capture = nullptr;
            hadCapture = true;
        }
        if (s_lastMouse == window)
            s_lastMouse = nullptr;
        if (s_active == window) {
            s_active = nullptr;
            if (Alive(window->parent) && !(window->parent->style & WND_STYLE_CHILD))
                reactivate = window->parent;
        }
    }
    (void)hadCapture;
    WndPresenterGet()->OnDestroy(window);
    delete window;
    if (reactivate)
        WndSetActive(reactivate);
    return true;
}

bool WndIsWindow(WndHandle window) {
    std::lock_guard<std::mutex> lock(s_lock);
    return Alive(window);
}

u32 WndCountThreadWindows() {
    const u32 thread = ThreadGetCurrentId();
    std::lock_guard<std::mutex> lock(s_lock);
    u32 count = 0;
    for (WndObject* window : s_windows)
        count += window->thread == thread;
    return count;
}

void WndSetUserData(WndHandle window, void* data) {
    std::lock_guard<std::mutex> lock(s_lock);
    if (Alive(window))
        window->userData = data;
}

void* WndGetUserData(WndHandle window) {
    std::lock_guard<std::mutex> lock(s_lock);
    return Alive(window) ? window->userData : nullptr;
}

bool WndSetTitle(WndHandle window, const wchar* title) {
    {
        std::lock_guard<std::mutex> lock(s_lock);
        if (!Alive(window))
            return false;
        window->title = title ? std::u16string(title) : std::u16string();
    }
    WndPresenterGet()->OnTitle(window, title ? title : u"");
    return true;
}

u32 WndGetTitle(WndHandle window, wchar* dst, u32 chars) {
    std::lock_guard<std::mutex> lock(s_lock);
    if (!chars || !dst)
        return 0;
    dst[0] = 0;
    if (!Alive(window))
        return 0;
    return StrCopyCount(dst, window->title.c_str(), chars);
}

u32 WndGetStyle(WndHandle window) {
    std::lock_guard<std::mutex> lock(s_lock);
    return Alive(window) ? window->style : 0;
}

WndHandle WndGetParent(WndHandle window) {
    std::lock_guard<std::mutex> lock(s_lock);
    return Alive(window) ? Live(window->parent) : nullptr;
}

bool WndGetClientSize(WndHandle window, u32* width, u32* height) {
    std::lock_guard<std::mutex> lock(s_lock);
    if (!Alive(window))
        return false;
    *width = window->width;
    *height = window->height;
    return true;
}

namespace {
bool Resize(WndHandle window, u32 width, u32 height, u64 kind) {
    i32 x, y;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        if (!Alive(window))
            return false;
        window->width = width;
        window->height = height;
        window->surface.assign(size_t(width) * height * window->BytesPerPixel(), 0);
        x = window->x;
        y = window->y;
    }
    WndPresenterGet()->OnGeometry(window, x, y, width, height);
    Call(window, WM_SIZE, kind, WndMakeLParam(i32(width), i32(height)));
    WndInvalidate(window);
    return true;
}
}  // namespace

bool WndSetClientSize(WndHandle window, u32 width, u32 height) {
    return Resize(window, width, height, SIZE_RESTORED);
}

bool WndMinimize(WndHandle window) {
    return Resize(window, 0, 0, SIZE_MINIMIZED);
}

bool WndGetPosition(WndHandle window, i32* x, i32* y) {
    std::lock_guard<std::mutex> lock(s_lock);
    if (!Alive(window))
        return false;
    *x = window->x;
    *y = window->y;
    return true;
}

bool WndMove(WndHandle window, i32 x, i32 y) {
    u32 width, height;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        if (!Alive(window))
            return false;
        window->x = x;
        window->y = y;
        width = window->width;
        height = window->height;
    }
    WndPresenterGet()->OnGeometry(window, x, y, width, height);
    Call(window, WM_MOVE, 0, WndMakeLParam(x, y));
    return true;
}

bool WndClientToScreen(WndHandle window, i32* x, i32* y) {
    std::lock_guard<std::mutex> lock(s_lock);
    if (!Alive(window))
        return false;
    *x += window->x;
    *y += window->y;
    return true;
}

bool WndScreenToClient(WndHandle window, i32* x, i32* y) {
    std::lock_guard<std::mutex> lock(s_lock);
    if (!Alive(window))
        return false;
    *x -= window->x;
    *y -= window->y;
    return true;
}

void WndGetScreenSize(u32* width, u32* height) {
    std::lock_guard<std::mutex> lock(s_lock);
    *width = s_screenWidth;
    *height = s_screenHeight;
}

void WndSetScreenSize(u32 width, u32 height) {
    std::vector<WndHandle> tops;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        s_screenWidth = width;
        s_screenHeight = height;
        ClampToClip(&s_cursorX, &s_cursorY);
        for (WndObject* window : s_windows) {
            if (!(window->style & WND_STYLE_CHILD))
                tops.push_back(window);
        }
    }
    for (WndHandle window : tops)
        Call(window, WM_DISPLAYCHANGE, 24, WndMakeLParam(i32(width), i32(height)));
}

i64 WndDefProc(WndHandle window, u32 message, u64 wParam, i64) {
    switch (message) {
    case WM_CLOSE:
        WndDestroy(window);
        return 0;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE)
            WndSendMessage(window, WM_CLOSE, 0, 0);
        return 0;
    case WM_PAINT:
        WndValidate(window);
        return 0;
    default:
        return 0;
    }
}

// ---- Queues and timers -------------------------------------------------------------------------
u32 WndRegisterMessage(const char* name) {
    if (!name || !*name)
        return 0;
    static std::vector<std::string> s_registered;  // id 0xC000 + index
    std::lock_guard<std::mutex> lock(s_lock);
    for (size_t i = 0; i < s_registered.size(); ++i) {
        if (s_registered[i] == name)
            return u32(0xC000 + i);
    }
    if (s_registered.size() >= 0x4000)
        return 0;
    s_registered.push_back(name);
    return u32(0xC000 + s_registered.size() - 1);
}

bool WndPostMessage(WndHandle window, u32 message, u64 wParam, i64 lParam) {
    std::lock_guard<std::mutex> lock(s_lock);
    if (!Alive(window))
        return false;
    PostLocked(window, message, wParam, lParam);
    return true;
}

void WndPostQuitMessage(i32 code) {
    std::lock_guard<std::mutex> lock(s_lock);
    s_queues[ThreadGetCurrentId()].push_back({nullptr, WM_QUIT, u64(i64(code)), 0, TimeGetTime(), 0});
}

i64 WndSendMessage(WndHandle window, u32 message, u64 wParam, i64 lParam) {
    return Call(window, message, wParam, lParam);
}

namespace {

// A posted message, a paint or a due timer of the calling thread.
bool TakeLocked(u32 thread, WndMsg* out, bool remove) {
    auto found = s_queues.find(thread);
    if (found != s_queues.end() && !found->second.empty()) {
        *out = found->second.front();
        if (remove)
            found->second.pop_front();
        return true;
    }
    for (WndObject* window : s_windows) {
        if (window->thread == thread && window->invalid) {
            *out = {window, WM_PAINT, 0, 0, TimeGetTime(), 0};
            if (remove)
                window->invalid = false;
            return true;
        }
    }
    const u32 now = TimeGetTime();
    WndObject* dueWindow = nullptr;
    WndObject::Timer* due = nullptr;
    for (WndObject* window : s_windows) {
        if (window->thread != thread)
            continue;
        for (WndObject::Timer& timer : window->timers) {
            if (TimeTickDiff(now, timer.due) >= 0 &&
                (!due || TimeTickDiff(due->due, timer.due) > 0)) {
                due = &timer;
                dueWindow = window;
            }
        }
    }
    if (due) {
        *out = {dueWindow, WM_TIMER, due->id, 0, now, 0};
        if (remove)
            due->due = now + due->ms;
        return true;
    }
    return false;
}

}  // namespace

bool WndPeekMessage(WndMsg* out, bool remove) {
    const u32 thread = ThreadGetCurrentId();
    IWndPresenter* presenter = WndPresenterGet();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(s_lock);
            if (TakeLocked(thread, out, remove))
                return true;
        }
        if (presenter->IsLive()) {
            presenter->Poll(0);
            std::lock_guard<std::mutex> lock(s_lock);
            if (TakeLocked(thread, out, remove))
                return true;
        }
        WndInputRecord record;
        {
            std::lock_guard<std::mutex> lock(s_lock);
            if (!remove || s_script.empty())
                return false;
            record = s_script.front();
            s_script.pop_front();
        }
        WndInject(record);
    }
}

bool WndGetMessage(WndMsg* out) {
    const u32 thread = ThreadGetCurrentId();
    for (;;) {
        if (WndPeekMessage(out, true))
            return out->message != WM_QUIT;
        IWndPresenter* presenter = WndPresenterGet();
        if (presenter->IsLive()) {
            presenter->Poll(20);
            continue;
        }
        // Nothing can answer: close what the thread shows instead of waiting for ever.
        WndHandle victim = nullptr;
        std::u16string title;
        bool log = false;
        {
            std::lock_guard<std::mutex> lock(s_lock);
            if (Alive(s_active) && s_active->thread == thread)
                victim = s_active;
            for (auto it = s_windows.rbegin(); !victim && it != s_windows.rend(); ++it) {
                if ((*it)->thread == thread && !((*it)->style & WND_STYLE_CHILD))
                    victim = *it;
            }
            if (victim) {
                title = victim->title;
                log = !victim->starvedLogged;
                victim->starvedLogged = true;
                PostLocked(victim, WM_CLOSE, 0, 0);
            }
        }
        if (!victim) {
            LogWrite(LOG_ERROR, "Window: a wait with no window and no input source ends as a quit");
            *out = {nullptr, WM_QUIT, 0, 0, TimeGetTime(), 0};
            return false;
        }
        if (log)
            LogWrite(LOG_ERROR, u"Window: no input can answer \"%s\"; closing it", title.c_str());
    }
}

bool WndTranslateMessage(const WndMsg& msg) {
    if ((msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) || !msg.keyChar)
        return false;
    const u32 message = msg.message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
    std::lock_guard<std::mutex> lock(s_lock);
    if (!Alive(msg.window))
        return false;
    PostCharsLocked(msg.window, message, msg.keyChar, msg.lParam);
    return true;
}

i64 WndDispatchMessage(const WndMsg& msg) {
    if (!msg.window)
        return 0;
    if (msg.message == WND_MSG_FOREGROUND) {
        WndSetActive(msg.window);
        return 0;
    }
    return Call(msg.window, msg.message, msg.wParam, msg.lParam);
}

void WndInvalidate(WndHandle window) {
    std::lock_guard<std::mutex> lock(s_lock);
    if (Alive(window))
        window->invalid = true;
}

void WndUpdate(WndHandle window) {
    {
        std::lock_guard<std::mutex> lock(s_lock);
        if (!Alive(window) || !window->invalid)
            return;
        window->invalid = false;
    }
    Call(window, WM_PAINT, 0, 0);
}

void WndValidate(WndHandle window) {
    std::lock_guard<std::mutex> lock(s_lock);
    if (Alive(window))
        window->invalid = false;
}

bool WndSetTimer(WndHandle window, u64 id, u32 ms) {
    std::lock_guard<std::mutex> lock(s_lock);
    if (!Alive(window))
        return false;
    const u32 due = TimeGetTime() + ms;
    for (WndObject::Timer& timer : window->timers) {
        if (timer.id == id) {
            timer.ms = ms;
            timer.due = due;
            return true;
        }
    }
    window->timers.push_back({id, ms, due});
    return true;
}

bool WndKillTimer(WndHandle window, u64 id) {
    std::lock_guard<std::mutex> lock(s_lock);
    if (!Alive(window))
        return false;
    auto& timers = window->timers;
    auto it = std::find_if(timers.begin(), timers.end(),
                           [id](const WndObject::Timer& t) { return t.id == id; });
    if (it == timers.end())
        return false;
    timers.erase(it);
    // A WM_TIMER already queued for it is dropped too.
    for (auto& [thread, queue] : s_queues) {
        queue.erase(std::remove_if(queue.begin(), queue.end(),
                                   [&](const WndMsg& m) {
                                       return m.window == window && m.message == WM_TIMER &&
                                              m.wParam == id;
                                   }),
                    queue.end());
    }
    return true;
}

// ---- Focus and capture -------------------------------------------------------------------------
WndHandle WndSetFocus(WndHandle window) {
    WndHandle old;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        window = Live(window);
        old = s_focus;
        if (old == window)
            return old;
        s_focus = window;
    }
    if (old)
        Call(old, WM_KILLFOCUS, u64(reinterpret_cast<uintptr_t>(window)), 0);
    if (window)
        Call(window, WM_SETFOCUS, u64(reinterpret_cast<uintptr_t>(old)), 0);
    return old;
}

WndHandle WndGetFocus() {
    std::lock_guard<std::mutex> lock(s_lock);
    return s_focus;
}

WndHandle WndSetActive(WndHandle window) {
    WndHandle old;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        window = Live(window);
        old = s_active;
        if (old == window)
            return old;
        s_active = window;
    }
    if (old) {
        Call(old, WM_ACTIVATE, 0, i64(reinterpret_cast<intptr_t>(window)));
        if (!window)
            Call(old, WM_ACTIVATEAPP, 0, 0);
    }
    if (window) {
        if (!old)
            Call(window, WM_ACTIVATEAPP, 1, 0);
        Call(window, WM_ACTIVATE, 1, i64(reinterpret_cast<intptr_t>(old)));
    }
    WndSetFocus(window);
    return old;
}

bool WndSetForeground(WndHandle window) {
    {
        std::lock_guard<std::mutex> lock(s_lock);
        if (!Alive(window))
            return false;
        if (window->thread != ThreadGetCurrentId()) {
            PostLocked(window, WND_MSG_FOREGROUND, 0, 0);
            return true;
        }
    }
    WndSetActive(window);
    return true;
}

WndHandle WndGetActive() {
    std::lock_guard<std::mutex> lock(s_lock);
    return s_active;
}

WndHandle WndSetCapture(WndHandle window) {
    WndHandle old;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        window = Live(window);
        old = s_capture;
        s_capture = window;
    }
    if (old && old != window)
        Call(old, WM_CAPTURECHANGED, 0, i64(reinterpret_cast<intptr_t>(window)));
    return old;
}

bool WndReleaseCapture() {
    WndHandle old;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        old = s_capture;
        s_capture = nullptr;
    }
    if (old)
        Call(old, WM_CAPTURECHANGED, 0, 0);
    return true;
}

WndHandle WndGetCapture() {
    std::lock_guard<std::mutex> lock(s_lock);
    return s_capture;
}

// ---- Cursor -----------------------------------------------------------------------------------
i32 WndShowCursor(bool show) {
    std::lock_guard<std::mutex> lock(s_lock);
    s_cursorCount += show ? 1 : -1;
    return s_cursorCount;
}

bool WndGetCursorPos(i32* x, i32* y) {
    std::lock_guard<std::mutex> lock(s_lock);
    *x = s_cursorX;
    *y = s_cursorY;
    return true;
}

bool WndSetCursorPos(i32 x, i32 y) {
    std::lock_guard<std::mutex> lock(s_lock);
    ClampToClip(&x, &y);
    s_cursorX = x;
    s_cursorY = y;
    return true;
}

void WndClipCursor(const WndRect* rect) {
    std::lock_guard<std::mutex> lock(s_lock);
    s_clipped = rect != nullptr;
    if (rect)
        s_clip = *rect;
    ClampToClip(&s_cursorX, &s_cursorY);
}

bool WndGetClipCursor(WndRect* rect) {
    std::lock_guard<std::mutex> lock(s_lock);
    if (s_clipped)
        *rect = s_clip;
    else
        *rect = {0, 0, i32(s_screenWidth), i32(s_screenHeight)};
    return s_clipped;
}

struct WndCursor {
    std::vector<u32> argb;
    u32 width, height, hotX, hotY;
};

WndCursor* WndCreateCursor(const u32* argb, u32 width, u32 height, u32 hotX, u32 hotY) {
    if (!argb || !width || !height || hotX >= width || hotY >= height)
        return nullptr;
    return new WndCursor{std::vector<u32>(argb, argb + size_t(width) * height), width, height, hotX,
                         hotY};
}

void WndDestroyCursor(WndCursor* cursor) {
    if (!cursor)
        return;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        if (s_currentCursor == cursor)
            s_currentCursor = nullptr;
    }
    delete cursor;
}

WndCursor* WndSetCursor(WndCursor* cursor) {
    std::lock_guard<std::mutex> lock(s_lock);
    WndCursor* old = s_currentCursor;
    s_currentCursor = cursor;
    return old;
}

WndCursor* WndGetCursor() {
    std::lock_guard<std::mutex> lock(s_lock);
    return s_currentCursor;
}

bool WndGetCursorImage(const WndCursor* cursor, u32* width, u32* height, u32* hotX, u32* hotY,
                       const u32** argb) {
    if (!cursor)
        return false;
    *width = cursor->width;
    *height = cursor->height;
    *hotX = cursor->hotX;
    *hotY = cursor->hotY;
    *argb = cursor->argb.data();
    return true;
}

bool WndTrackMouseLeave(WndHandle window) {
    std::lock_guard<std::mutex> lock(s_lock);
    if (!Alive(window))
        return false;
    window->trackLeave = true;
    return true;
}

// ---- Keyboard state ---------------------------------------------------------------------------
u16 WndGetKeyState(u32 vk) {
    std::lock_guard<std::mutex> lock(s_lock);
    return vk < 256 ? s_keys[vk] : 0;
}

void WndResetKeyState() {
    std::lock_guard<std::mutex> lock(s_lock);
    for (u16& key : s_keys)
        key &= 0x1;
    s_buttons = 0;
}

// ---- Injection --------------------------------------------------------------------------------
namespace {

WndHandle TargetLocked(const WndInputRecord& record) {
    if (record.window)
        return Live(record.window);
    switch (record.kind) {
    case WND_INPUT_MOUSE_MOVE:
    case WND_INPUT_MOUSE_BUTTON:
        if (s_capture)
            return s_capture;
        return s_active;
    case WND_INPUT_KEY:
    case WND_INPUT_CHAR:
    case WND_INPUT_WHEEL:
        return s_focus ? s_focus : s_active;
    default:
        return s_active;
    }
}

bool InjectKey(WndHandle target, const WndInputRecord& record) {
    const bool down = (record.flags & WND_INPUT_DOWN) != 0;
    const bool extended = (record.flags & WND_INPUT_EXTENDED) != 0;
    const u32 scan = record.code & 0xFF;
    const u32 vk = WndKeyboardScanToVk(scan, extended);
    u32 chars[4] = {};
    if (down)
        WndKeyboardKeyChars(scan, extended, chars, 4);
    WndKeyboardNoteKey(scan, extended, down);
    std::lock_guard<std::mutex> lock(s_lock);
    if (!Alive(target))
        return false;
    const bool wasDown = vk && (s_keys[vk] & 0x8000);
    if (vk) {
        if (down) {
            if (!wasDown && (vk == VK_CAPITAL || vk == VK_NUMLOCK || vk == VK_SCROLL))
                s_keys[vk] ^= 0x1;
            s_keys[vk] |= 0x8000;
        } else {
            s_keys[vk] &= 0x1;
        }
    }
    const bool alt = (s_keys[VK_MENU] & 0x8000) != 0;
    const bool ctrl = (s_keys[VK_CONTROL] & 0x8000) != 0;
    const bool system = (alt && !ctrl) || vk == VK_F10 || (vk == VK_MENU && !ctrl);
    u32 message;
    if (down)
        message = system ? WM_SYSKEYDOWN : WM_KEYDOWN;
    else
        message = system ? WM_SYSKEYUP : WM_KEYUP;
    u64 lParam = 1 | (u64(scan) << 16) | (extended ? WND_KEY_EXTENDED_BIT : 0);
    if (alt)
        lParam |= 1ull << 29;
    if (down ? wasDown : true)
        lParam |= 1ull << 30;
    if (!down)
        lParam |= 1ull << 31;
    PostLocked(target, message, vk, i64(lParam), chars[0]);
    return true;
}

u64 MouseWParam(u32 button) {
    u64 wParam = Modifiers();
    if (button == 3)
        wParam |= 1ull << 16;
    else if (button == 4)
        wParam |= 2ull << 16;
    return wParam;
}

// Moves the cursor to the client point and posts what the desktop would: leave, then the message.
bool InjectMouse(WndHandle target, const WndInputRecord& record) {
    WndHandle leaveTo = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        if (!Alive(target))
            return false;
        i32 x = target->x + record.x, y = target->y + record.y;
        ClampToClip(&x, &y);
        s_cursorX = x;
        s_cursorY = y;
        const i32 cx = x - target->x, cy = y - target->y;
        const bool inside = cx >= 0 && cy >= 0 && cx < i32(target->width) && cy < i32(target->height);
        WndHandle last = Live(s_lastMouse);
        if (last && last->trackLeave && (last != target || !inside)) {
            last->trackLeave = false;
            leaveTo = last;
        }
        if (target->trackLeave && !inside && !leaveTo) {
            target->trackLeave = false;
            leaveTo = target;
        }
        s_lastMouse = target;
        if (leaveTo)
            PostLocked(leaveTo, WM_MOUSELEAVE, 0, 0);
        const i64 lParam = WndMakeLParam(cx, cy);
        if (record.kind == WND_INPUT_MOUSE_MOVE) {
            PostLocked(target, WM_MOUSEMOVE, Modifiers(), lParam);
            return true;
        }
        static const u32 masks[5] = {MK_LBUTTON, MK_MBUTTON, MK_RBUTTON, MK_XBUTTON1, MK_XBUTTON2};
        static const u32 downs[5] = {WM_LBUTTONDOWN, WM_MBUTTONDOWN, WM_RBUTTONDOWN,
                                     WM_XBUTTONDOWN, WM_XBUTTONDOWN};
        static const u32 ups[5] = {WM_LBUTTONUP, WM_MBUTTONUP, WM_RBUTTONUP, WM_XBUTTONUP,
                                   WM_XBUTTONUP};
        static const u32 doubles[5] = {WM_LBUTTONDBLCLK, WM_MBUTTONDBLCLK, WM_RBUTTONDBLCLK,
                                       WM_XBUTTONDBLCLK, WM_XBUTTONDBLCLK};
        const u32 button = record.code;
        if (button >= 5)
            return false;
        const bool down = (record.flags & WND_INPUT_DOWN) != 0;
        if (down)
            s_buttons |= masks[button];
        else
            s_buttons &= ~masks[button];
        const u32 message = !down ? ups[button]
                                  : ((record.flags & WND_INPUT_DOUBLE) ? doubles[button] : downs[button]);
        PostLocked(target, message, MouseWParam(button), lParam);
    }
    return true;
}

}  // namespace

bool WndInject(const WndInputRecord& record) {
    if (record.kind == WND_INPUT_CALL) {
        if (record.call)
            record.call(record.param);
        return record.call != nullptr;
    }
    WndHandle target;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        target = TargetLocked(record);
        if (record.kind == WND_INPUT_RAW_MOTION) {
            RawEntry& entry = s_raw[u64(s_rawNext) % RAW_KEPT];
            entry.id = s_rawNext++;
            entry.data = {(record.flags & WND_INPUT_ABSOLUTE) != 0, record.x, record.y};
            bool any = false;
            for (WndObject* window : s_windows) {
                if (window->rawMouse) {
                    PostLocked(window, WM_INPUT, 0, entry.id);
                    any = true;
                }
            }
            return any;
        }
        if (!target)
            return false;
    }
    switch (record.kind) {
    case WND_INPUT_KEY:
        return InjectKey(target, record);
    case WND_INPUT_CHAR: {
        std::lock_guard<std::mutex> lock(s_lock);
        if (!Alive(target))
            return false;
        if (record.code >= 0x10000) {
            const u32 v = record.code - 0x10000;
            PostLocked(target, WM_CHAR, 0xD800 + (v >> 10), 1);
            PostLocked(target, WM_CHAR, 0xDC00 + (v & 0x3FF), 1);
        } else {
            PostLocked(target, WM_CHAR, record.code, 1);
        }
        return true;
    }
    case WND_INPUT_MOUSE_MOVE:
    case WND_INPUT_MOUSE_BUTTON:
        return InjectMouse(target, record);
    case WND_INPUT_WHEEL: {
        std::lock_guard<std::mutex> lock(s_lock);
        if (!Alive(target))
            return false;
        const i32 sx = target->x + record.x, sy = target->y + record.y;
        PostLocked(target, WM_MOUSEWHEEL, (u64(u16(i16(record.value))) << 16) | Modifiers(),
                   WndMakeLParam(sx, sy));
        return true;
    }
    case WND_INPUT_FOCUS:
        if (record.flags & WND_INPUT_DOWN) {
            WndSetActive(target);
        } else if (WndGetActive() == target) {
            WndSetActive(nullptr);
        }
        return true;
    case WND_INPUT_CLOSE:
        return WndPostMessage(target, WM_CLOSE, 0, 0);
    case WND_INPUT_RESIZE:
        return WndSetClientSize(target, u32(std::max(record.x, 0)), u32(std::max(record.y, 0)));
    case WND_INPUT_MOVE:
        return WndMove(target, record.x, record.y);
    default:
        return false;
    }
}

void WndScriptPush(const WndInputRecord& record) {
    std::lock_guard<std::mutex> lock(s_lock);
    s_script.push_back(record);
}

u32 WndScriptPending() {
    std::lock_guard<std::mutex> lock(s_lock);
    return u32(s_script.size());
}

void WndScriptClear() {
    std::lock_guard<std::mutex> lock(s_lock);
    s_script.clear();
}

bool WndInputIsLive() {
    {
        std::lock_guard<std::mutex> lock(s_lock);
        if (!s_script.empty())
            return true;
    }
    return WndPresenterGet()->IsLive();
}

// ---- Raw input --------------------------------------------------------------------------------
bool WndRegisterRawMouse(WndHandle window) {
    std::lock_guard<std::mutex> lock(s_lock);
    if (!Alive(window))
        return false;
    window->rawMouse = true;
    return true;
}

bool WndUnregisterRawMouse(WndHandle window) {
    std::lock_guard<std::mutex> lock(s_lock);
    if (!Alive(window))
        return false;
    window->rawMouse = false;
    return true;
}

bool WndGetRawInputData(i64 lParam, WndRawMouse* out) {
    std::lock_guard<std::mutex> lock(s_lock);
    if (lParam <= 0)
        return false;
    const RawEntry& entry = s_raw[u64(lParam) % RAW_KEPT];
    if (entry.id != lParam)
        return false;
    *out = entry.data;
    return true;
}

// ---- Surfaces ---------------------------------------------------------------------------------
bool WndPresent(WndHandle window, const WndBitmap& pixels) {
    WndBitmap copy{};
    {
        std::lock_guard<std::mutex> lock(s_lock);
        if (!Alive(window) || pixels.width != window->width || pixels.height != window->height ||
            pixels.bytesPerPixel != window->BytesPerPixel() || !pixels.pixels)
            return false;
        const u32 row = window->width * window->BytesPerPixel();
        for (u32 y = 0; y < window->height; ++y)
            std::copy_n(pixels.pixels + size_t(y) * pixels.strideBytes, row,
                        window->surface.data() + size_t(y) * row);
        copy = {window->surface.data(), window->width, window->height, row, window->BytesPerPixel()};
    }
    WndPresenterGet()->Present(window, copy);
    return true;
}

bool WndGetSurface(WndHandle window, WndBitmap* out) {
    std::lock_guard<std::mutex> lock(s_lock);
    if (!Alive(window))
        return false;
    *out = {window->surface.data(), window->width, window->height,
            window->width * window->BytesPerPixel(), window->BytesPerPixel()};
    return true;
}

bool WndSavePng(WndHandle window, const char* path) {
    std::vector<u8> pixels;
    WndBitmap bitmap{};
    {
        std::lock_guard<std::mutex> lock(s_lock);
        if (!Alive(window))
            return false;
        pixels = window->surface;
        bitmap = {pixels.data(), window->width, window->height,
                  window->width * window->BytesPerPixel(), window->BytesPerPixel()};
    }
    return WndSavePngBitmap(bitmap, path);
}

// ---- Clipboard --------------------------------------------------------------------------------
bool WndClipboardSetText(const wchar* text, u32 chars) {
    if (!text && chars)
        return false;
    if (WndPresenterGet()->ClipboardSet(text, chars))
        return true;
    std::lock_guard<std::mutex> lock(s_lock);
    s_clipboard.assign(text ? text : u"", chars);
    return true;
}

void WndClipboardGetText(TArray<wchar>* out) {
    out->SetCount(0);
    if (WndPresenterGet()->ClipboardGet(out))
        return;
    std::lock_guard<std::mutex> lock(s_lock);
    out->Add(s_clipboard.data(), u32(s_clipboard.size()));
}

// ---- Tests ------------------------------------------------------------------------------------
void WndResetForTests() {
    WndPresenterStop();
    std::lock_guard<std::mutex> lock(s_lock);
    for (WndObject* window : s_windows)
        delete window;
    s_windows.clear();
    s_queues.clear();
    s_script.clear();
    s_focus = s_active = s_capture = s_lastMouse = nullptr;
    s_screenWidth = 1920;
    s_screenHeight = 1080;
    s_cursorX = 960;
    s_cursorY = 540;
    s_cursorCount = 0;
    s_currentCursor = nullptr;  // cursors belong to their makers
    s_clipped = false;
    s_buttons = 0;
    for (u16& key : s_keys)
        key = 0;
    for (RawEntry& entry : s_raw)
        entry = {};
    s_clipboard.clear();
}
