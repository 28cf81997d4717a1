// The input API: the engine key table, the OS record buffer and its translation into input
// records, mouse capture and raw input, the re-enumeration timer, the text input hooks and the
// on-screen keyboard.
#include "Core/Basics/Assert.h"
#include "Core/Basics/Math.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Log.h"
#include "Engine/Input/Input.h"
#include "Engine/Input/InputPriv.h"
#include "Services/Timer/Timer.h"

#include <algorithm>
#include <atomic>

namespace {

// ---- Keys -------------------------------------------------------------------------------------
struct KeyPair {
    u32 vk;
    u32 key;
};
constexpr u32 X = VK_EXTENDED;
// clang-format off
const KeyPair s_keyTable[] = {
    {VK_MENU, 0}, {VK_CONTROL, 1}, {VK_SHIFT, 2}, {VK_OEM_7, 3}, {VK_OEM_5, 4}, {VK_CAPITAL, 5},
    {VK_OEM_COMMA, 6}, {VK_OEM_MINUS, 7}, {VK_OEM_PLUS, 8}, {VK_ESCAPE, 9}, {VK_OEM_4, 10},
    {VK_NUMLOCK | X, 11}, {VK_OEM_PERIOD, 12}, {VK_OEM_6, 13}, {VK_OEM_1, 14}, {VK_OEM_2, 15},
    {VK_OEM_3, 17}, {VK_BACK, 18}, {VK_DELETE | X, 19}, {VK_RETURN, 20}, {VK_SPACE, 21},
    {VK_TAB, 22}, {VK_END | X, 23}, {VK_HOME | X, 24}, {VK_INSERT | X, 25}, {VK_NEXT | X, 26},
    {VK_PRIOR | X, 27}, {VK_DOWN | X, 28}, {VK_LEFT | X, 29}, {VK_RIGHT | X, 30}, {VK_UP | X, 31},
    {VK_F1, 32}, {VK_F1 + 1, 33}, {VK_F1 + 2, 34}, {VK_F1 + 3, 35}, {VK_F1 + 4, 36},
    {VK_F1 + 5, 37}, {VK_F1 + 6, 38}, {VK_F1 + 7, 39}, {VK_F1 + 8, 40}, {VK_F1 + 9, 41},
    {VK_F1 + 10, 42}, {VK_F1 + 11, 43},
    {'0', 48}, {'1', 49}, {'2', 50}, {'3', 51}, {'4', 52}, {'5', 53}, {'6', 54}, {'7', 55},
    {'8', 56}, {'9', 57},
    {'A', 65}, {'B', 66}, {'C', 67}, {'D', 68}, {'E', 69}, {'F', 70}, {'G', 71}, {'H', 72},
    {'I', 73}, {'J', 74}, {'K', 75}, {'L', 76}, {'M', 77}, {'N', 78}, {'O', 79}, {'P', 80},
    {'Q', 81}, {'R', 82}, {'S', 83}, {'T', 84}, {'U', 85}, {'V', 86}, {'W', 87}, {'X', 88},
    {'Y', 89}, {'Z', 90},
    {VK_ADD, 91}, {VK_DECIMAL, 92}, {VK_DELETE, 92}, {VK_DIVIDE, 93}, {VK_OEM_2 | X, 93},
    {VK_MULTIPLY, 94},
    {VK_NUMPAD0, 95}, {VK_INSERT, 95}, {VK_NUMPAD0 + 1, 96}, {VK_END, 96},
    {VK_NUMPAD0 + 2, 97}, {VK_DOWN, 97}, {VK_NUMPAD0 + 3, 98}, {VK_NEXT, 98},
    {VK_NUMPAD0 + 4, 99}, {VK_LEFT, 99}, {VK_NUMPAD0 + 5, 100}, {VK_CLEAR, 100},
    {VK_NUMPAD0 + 6, 101}, {VK_RIGHT, 101}, {VK_NUMPAD0 + 7, 102}, {VK_HOME, 102},
    {VK_NUMPAD0 + 8, 103}, {VK_UP, 103}, {VK_NUMPAD0 + 9, 104}, {VK_PRIOR, 104},
    {VK_RETURN | X, 105}, {VK_SUBTRACT, 106}, {VK_KANA, 107}, {VK_KANJI, 108},
    {VK_MENU | X, 109}, {VK_CONTROL | X, 110}, {VK_OEM_102, 111},
};
// clang-format on
constexpr u32 KEY_PAIRS = sizeof(s_keyTable) / sizeof(s_keyTable[0]);
static_assert(KEY_PAIRS == 112);

// Copied at start-up into one array sorted by virtual key and one by engine key.
struct KeyArrays {
    KeyPair byVk[KEY_PAIRS];
    KeyPair byKey[KEY_PAIRS];
    KeyArrays() {
        std::copy(std::begin(s_keyTable), std::end(s_keyTable), byVk);
        std::copy(std::begin(s_keyTable), std::end(s_keyTable), byKey);
        std::stable_sort(byVk, byVk + KEY_PAIRS, [](const KeyPair& a, const KeyPair& b) { return a.vk < b.vk; });
        std::stable_sort(byKey, byKey + KEY_PAIRS,
                         [](const KeyPair& a, const KeyPair& b) { return a.key < b.key; });
    }
};
const KeyArrays s_keys;

// ---- State ------------------------------------------------------------------------------------
// The OS records: read position, marked close record (-1: none).
TArray<InputOsMsg> s_osMsgs(4096 / sizeof(InputOsMsg));
u32 s_read = 0;
i64 s_marked = -1;

bool s_captured = false;
i32 s_savedCursorX = 0, s_savedCursorY = 0;
i32 s_basisX = 0, s_basisY = 0;
bool s_relativeRaw = true;
bool s_tracking = false;
u32 s_screenWidth = 0, s_screenHeight = 0;
u32 s_buttonMask = 0;  // buttons held in the window
bool s_havePrevAbs = false;
i32 s_prevAbsX = 0, s_prevAbsY = 0;
InputMessageFilter s_filter = nullptr;
WndHandle s_attached = nullptr;

// ---- The re-enumeration timer -------------------------------------------------------------------
constexpr u32 REENUM_CALLS = 20;
constexpr i32 REENUM_FIRST_MS = 100;
constexpr i32 REENUM_STEP_MS = 10;

class CReenumTimer final : public ITimerNotify {
public:
    i32 OnTimer() override {
        if (m_calls.load() >= REENUM_CALLS)
            return TIMER_SLEEP_NEVER;
        ++m_calls;
        JoyUpdate();
        return REENUM_STEP_MS;
    }
    void OnTimerDeleted() override {}
    std::atomic<u32> m_calls{0};
};
CReenumTimer s_reenum;
CTimer* s_reenumTimer = nullptr;

void RestartReenum() {
    s_reenum.m_calls = 0;
    if (s_reenumTimer)
        s_reenumTimer->TimerUpdate(REENUM_FIRST_MS, true);
}

// ---- The pass-through text layer ----------------------------------------------------------------
class CPassThroughText final : public IInputTextLayer {
public:
    u32 OnMessage(InputOsMsg*) override { return 0; }
    bool TakeMessage(WndMsg* out, bool* consumed) override {
        *consumed = false;
        return WndPeekMessage(out, true);
    }
    void OnFocusGained() override {}
    void OnFocusLost() override {}
    bool Translate(const InputOsMsg&, InputRecord*) override { return false; }
    void OnPageKey(bool) override {}
    void SetText(const wchar*, u32) override {}
    void SetTextRect(const WndRect&) override {}
    void SetSelection(u32, u32) override {}
};
CPassThroughText s_passThrough;
IInputTextLayer* s_text = &s_passThrough;

// ---- The on-screen keyboard ------------------------------------------------------------------------
class COsk final : public IInputOsk {
public:
    u32 Show(u32, u32, u32, u32) override { return 0; }
    u32 IsAvailable() override { return 1; }
    u32 IsShown() override { return 0; }
    void GetText(wchar* dest, u32 count) override {
        ASSERT(dest);
        ASSERT(count);
    }
};
COsk s_osk;

// ---- Translation ------------------------------------------------------------------------------
void Set(InputRecord* out, u32 type, u32 p1 = 0, u32 p2 = 0, u32 p3 = 0, u32 p4 = 0) {
    *out = {type, p1, p2, p3, p4, nullptr};
}

bool CharRule(u32 ch) {
    return ch >= 32 && ch != 127;
}

bool TranslateKey(const InputOsMsg& msg, InputRecord* out) {
    const bool down = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
    if (msg.wParam == VK_PROCESSKEY)
        return false;
    u32 key;
    if (msg.wParam == VK_SNAPSHOT) {
        key = KEY_PRINT_SCREEN;
    } else {
        u32 vk = WndUsScanToVk(WndKeyScan(msg.lParam));
        // Under the compatibility layer the key beside left Shift reads as the one below Escape.
        if (s_filter && vk == VK_OEM_102)
            vk = VK_OEM_3;
        if (vk && WndKeyExtended(msg.lParam))
            vk |= VK_EXTENDED;
        key = InputKeyFromVirtualKey(vk);
    }
    if (msg.message == WM_SYSKEYDOWN && (key == KEY_ENTER || key == KEY_F4))
        return false;
    Set(out, down ? INPUT_EVENT_KEY_DOWN : INPUT_EVENT_KEY_UP, 0, 0, key, u32(u64(msg.lParam)));
    return true;
}

bool TranslateButton(const InputOsMsg& msg, InputRecord* out) {
    u32 button = 0;
    bool down = true, dbl = false;
    switch (msg.message) {
    case WM_LBUTTONDOWN: button = 0; break;
    case WM_LBUTTONUP: button = 0; down = false; break;
    case WM_LBUTTONDBLCLK: button = 0; dbl = true; break;
    case WM_RBUTTONDOWN: button = 2; break;
    case WM_RBUTTONUP: button = 2; down = false; break;
    case WM_RBUTTONDBLCLK: button = 2; dbl = true; break;
    case WM_MBUTTONDOWN: button = 1; break;
    case WM_MBUTTONUP: button = 1; down = false; break;
    case WM_MBUTTONDBLCLK: button = 1; dbl = true; break;
    default: {
        const u32 which = u32(msg.wParam >> 16) & 0xFFFF;
        button = which == 1 ? 3 : 4;
        down = msg.message != WM_XBUTTONUP;
        dbl = msg.message == WM_XBUTTONDBLCLK;
        break;
    }
    }
    const u32 x = u32(WndLowWordSigned(msg.lParam)), y = u32(WndHighWordSigned(msg.lParam));
    const u32 bit = 1u << button;
    if (down) {
        if (!s_buttonMask)
            WndSetCapture(msg.window);
        s_buttonMask |= bit;
        Set(out, INPUT_EVENT_MOUSE_DOWN, x, y, button, dbl ? 1 : 0);
    } else {
        s_buttonMask &= ~bit;
        if (!s_buttonMask)
            WndReleaseCapture();
        Set(out, INPUT_EVENT_MOUSE_UP, x, y, button, 0);
    }
    return true;
}

bool TranslateMove(const InputOsMsg& msg, InputRecord* out) {
    if (s_captured && s_relativeRaw)
        return false;
    if (!s_tracking) {
        s_tracking = WndTrackMouseLeave(msg.window);
    }
    if (!s_captured) {
        Set(out, INPUT_EVENT_MOUSE_MOVE, u32(WndLowWordSigned(msg.lParam)),
            u32(WndHighWordSigned(msg.lParam)));
        return true;
    }
    i32 x, y;
    WndGetCursorPos(&x, &y);
    Set(out, INPUT_EVENT_MOUSE_MOVE_RELATIVE, u32(x - s_basisX), u32(y - s_basisY));
    WndSetCursorPos(s_basisX, s_basisY);
    return true;
}

bool TranslateTablet(const InputOsMsg& msg, InputRecord* out) {
    CtlTabletPacket packet;
    const bool fetched = TabletGetPacket(u32(msg.wParam), &packet);  // zeros when it fails
    if (!TabletIsOpen() && !fetched)
        return false;
    i32 min, max;
    TabletGetPressureRange(&min, &max);
    const u32 buttons = packet.buttons | ((packet.status & CTL_TABLET_STATUS_INVERTED) ? 0x100 : 0);
    const u32 pressure = max > 0 ? u32(u64(packet.normalPressure) * 65535 / u64(u32(max))) : 0;
    Set(out, INPUT_EVENT_TABLET, 0, 0, buttons, pressure);
    return true;
}

// One OS record into at most one input record.
bool Translate(const InputOsMsg& msg, InputRecord* out) {
    switch (msg.message) {
    case WM_MOVE:
        Set(out, INPUT_EVENT_WINDOW_MOVE, u32(WndLowWordSigned(msg.lParam)),
            u32(WndHighWordSigned(msg.lParam)));
        return true;
    case WM_SIZE:
        Set(out, INPUT_EVENT_WINDOW_SIZE, u32(u64(msg.lParam) & 0xFFFF),
            u32(u64(msg.lParam) >> 16) & 0xFFFF, msg.wParam == SIZE_MINIMIZED ? 1 : 0);
        return true;
    case WM_ACTIVATE:
        Set(out, INPUT_EVENT_WINDOW_ACTIVATE, 0, 0, (msg.wParam & 0xFFFF) ? 1 : 0);
        return true;
    case WM_SETFOCUS:
        s_text->OnFocusGained();
        Set(out, INPUT_EVENT_FOCUS_GAINED);
        return true;
    case WM_KILLFOCUS:
        s_text->OnFocusLost();
        Set(out, INPUT_EVENT_FOCUS_LOST);
        return true;
    case WM_CLOSE:
        WndDestroy(msg.window);
        return false;
    case WM_ACTIVATEAPP:
        Set(out, INPUT_EVENT_APP_ACTIVATE, 0, 0, u32(msg.wParam));
        return true;
    case WM_SETCURSOR:
        Set(out, INPUT_EVENT_SET_CURSOR);
        return true;
    case WM_DISPLAYCHANGE:
        s_screenWidth = u32(u64(msg.lParam) & 0xFFFF);
        s_screenHeight = u32(u64(msg.lParam) >> 16) & 0xFFFF;
        return false;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP:
        return TranslateKey(msg, out);
    case WM_CHAR:
        if (!CharRule(u32(msg.wParam)))
            return false;
        Set(out, INPUT_EVENT_CHAR, 0, 0, u32(msg.wParam), u32(u64(msg.lParam)));
        return true;
    case WM_TIMER:
        Set(out, INPUT_EVENT_TIMER);
        return true;
    case WM_MOUSEMOVE:
        return TranslateMove(msg, out);
    case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN: case WM_RBUTTONUP: case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN: case WM_MBUTTONUP: case WM_MBUTTONDBLCLK:
    case WM_XBUTTONDOWN: case WM_XBUTTONUP: case WM_XBUTTONDBLCLK:
        return TranslateButton(msg, out);
    case WM_MOUSEWHEEL: {
        i32 x = WndLowWordSigned(msg.lParam), y = WndHighWordSigned(msg.lParam);
        if (!WndScreenToClient(msg.window, &x, &y))
            return false;
        Set(out, INPUT_EVENT_MOUSE_WHEEL, u32(x), u32(y), u32(WndHighWordSigned(i64(msg.wParam))));
        return true;
    }
    case WM_CAPTURECHANGED:
        if (!s_buttonMask)
            return false;
        s_buttonMask = 0;
        Set(out, INPUT_EVENT_CAPTURE_LOST);
        return true;
    case WM_DEVICECHANGE:
        if (msg.wParam != 7 && (msg.wParam < 0x8000 || msg.wParam > 0x8005))
            return false;
        RestartReenum();
        Set(out, INPUT_EVENT_DEVICE_CHANGE, 0, 0, msg.wParam == 0x8000 ? 1 : 0);
        return true;
    case WM_MOUSELEAVE:
        s_tracking = false;
        Set(out, INPUT_EVENT_MOUSE_LEAVE);
        return true;
    case WM_WTSSESSION_CHANGE:
        if (msg.wParam == 7) {
            Set(out, INPUT_EVENT_SESSION_LOCK);
            return true;
        }
        if (msg.wParam == 8) {
            Set(out, INPUT_EVENT_SESSION_UNLOCK);
            return true;
        }
        return false;
    case INPUT_MSG_TABLET_PACKET_SYSTEM:
    case INPUT_MSG_TABLET_PACKET:
        return TranslateTablet(msg, out);
    case INPUT_MSG_PRIVATE_0:
        Set(out, INPUT_EVENT_PRIVATE_0);
        return true;
    case INPUT_MSG_PRIVATE_1:
        Set(out, INPUT_EVENT_PRIVATE_1);
        return true;
    case INPUT_MSG_IME_CHAR:
        if (!CharRule(u32(msg.wParam)))
            return false;
        Set(out, INPUT_EVENT_IME_CHAR, 0, 0, u32(msg.wParam), u32(u64(msg.lParam)));
        return true;
    case INPUT_MSG_RAW_DELTA:
        if (!s_captured || !s_relativeRaw)
            return false;
        Set(out, INPUT_EVENT_MOUSE_MOVE_RELATIVE, u32(WndLowWordSigned(msg.lParam)),
            u32(WndHighWordSigned(msg.lParam)));
        return true;
    case INPUT_MSG_TRACKPAD_SCROLL:
        Set(out, INPUT_EVENT_TRACKPAD_SCROLL, u32(WndLowWordSigned(msg.lParam)),
            u32(WndHighWordSigned(msg.lParam)));
        return true;
    case INPUT_MSG_TRACKPAD_MAGNIFY:
        Set(out, INPUT_EVENT_TRACKPAD_MAGNIFY, u32(WndLowWordSigned(msg.lParam)),
            u32(WndHighWordSigned(msg.lParam)), u32(WndHighWordSigned(i64(msg.wParam))));
        return true;
    default:
        if (s_text->Translate(msg, out)) {
            out->record = msg.record;
            return true;
        }
        return false;
    }
}

}  // namespace

// ---- Keys -------------------------------------------------------------------------------------
u32 InputKeyFromVirtualKey(u32 vk) {
    const KeyPair* begin = s_keys.byVk;
    const KeyPair* end = begin + KEY_PAIRS;
    const KeyPair* found =
        std::lower_bound(begin, end, vk, [](const KeyPair& p, u32 v) { return p.vk < v; });
    return found != end && found->vk == vk ? found->key : KEY_NONE;
}

u32 InputKeyToVirtualKey(u32 key) {
    if (key == KEY_PRINT_SCREEN)
        return VK_SNAPSHOT;
    const KeyPair* begin = s_keys.byKey;
    const KeyPair* end = begin + KEY_PAIRS;
    const KeyPair* found =
        std::lower_bound(begin, end, key, [](const KeyPair& p, u32 k) { return p.key < k; });
    return found != end && found->key == key ? found->vk : 0;
}

u32 InputKeyGetChar(u32 key) {
    const u32 vk = InputKeyToVirtualKey(key) & ~VK_EXTENDED;
    if (!vk)
        return 0;
    const u32 scan = WndUsVkToScan(vk);
    return scan ? WndKeyboardScanToChar(scan, false) : 0;
}

bool InputKeyIsDownAsync(u32 key) {
    u32 vk;
    switch (key) {
    case KEY_ALT: vk = VK_MENU; break;
    case KEY_CTRL: vk = VK_CONTROL; break;
    case KEY_SHIFT: vk = VK_SHIFT; break;
    case KEY_SPACE: vk = VK_SPACE; break;
    case KEY_RIGHT: vk = VK_RIGHT; break;
    default:
        ASSERT_UNREACHABLE_SWITCH(key);
        return false;
    }
    return (WndGetKeyState(vk) & 0x8000) != 0;
}

bool InputKeyIsShiftDown(u32 key) {
    switch (key) {
    case KEY_SHIFT:
        return (WndGetKeyState(VK_SHIFT) & 0x8000) != 0;
    default:
        ASSERT_UNREACHABLE_SWITCH(key);
        return false;
    }
}

bool InputKeyIsToggled(u32 key) {
    switch (key) {
    case KEY_CAPS_LOCK:
        return (WndGetKeyState(VK_CAPITAL) & 0x1) != 0;
    default:
        ASSERT_UNREACHABLE_SWITCH(key);
        return false;
    }
}

u32 InputGetModifiers() {
    u32 modifiers = 0;
    if (WndGetKeyState(VK_MENU) & 0x8000)
        modifiers |= 0x1;
    if (WndGetKeyState(VK_CONTROL) & 0x8000)
        modifiers |= 0x2;
    if (WndGetKeyState(VK_SHIFT) & 0x8000)
        modifiers |= 0x4;
    return modifiers;
}

// ---- Messages and records ---------------------------------------------------------------------
u32 InputOnWindowMessage(WndHandle window, u32 message, u64 wParam, i64 lParam) {
    InputOsMsg msg{window, message, wParam, lParam, nullptr};
    if (message == WM_INPUT) {
        WndRawMouse raw;
        if (!WndGetRawInputData(lParam, &raw))
            return 0;
        i32 dx = raw.x, dy = raw.y;
        if (raw.absolute) {
            if (!s_screenWidth)
                WndGetScreenSize(&s_screenWidth, &s_screenHeight);
            const i32 ddx = s_havePrevAbs ? raw.x - s_prevAbsX : 0;
            const i32 ddy = s_havePrevAbs ? raw.y - s_prevAbsY : 0;
            s_prevAbsX = raw.x;
            s_prevAbsY = raw.y;
            s_havePrevAbs = true;
            dx = MathRoundToInt(f32(f64(s_screenWidth) * ddx / 65535.0));
            dy = MathRoundToInt(f32(f64(s_screenHeight) * ddy / 65535.0));
        }
        msg.message = INPUT_MSG_RAW_DELTA;
        msg.wParam = 0;
        msg.lParam = WndMakeLParam(dx, dy);
    } else if (s_filter) {
        s_filter(&msg);
    }
    const u32 handled = s_text->OnMessage(&msg);
    if (msg.message == WM_CLOSE)
        s_marked = s_osMsgs.Count();
    s_osMsgs.Add(msg);
    return handled;
}

u32 InputPumpMessage(u32* quit) {
    WndMsg msg;
    bool consumed = false;
    if (!s_text->TakeMessage(&msg, &consumed))
        return 0;
    if (msg.message == WM_QUIT) {
        *quit = 1;
        return 1;
    }
    if (!consumed) {
        WndTranslateMessage(msg);
        WndDispatchMessage(msg);
    }
    return 1;
}

u32 InputGetRecord(InputRecord* out) {
    while (s_read < s_osMsgs.Count()) {
        const InputOsMsg msg = s_osMsgs[s_read++];
        ASSERT_TEXT(msg.window || msg.message >= 0x8000, "osMsg");
        const bool produced = Translate(msg, out);
        if (s_read >= s_osMsgs.Count()) {
            s_osMsgs.SetCount(0);
            s_read = 0;
            s_marked = -1;
        }
        if (produced)
            return 1;
    }
    return JoyGetRecord(out) ? 1 : 0;
}

void InputAttachWindow(WndHandle window) {
    JoyAttach(window);
    if (!s_reenumTimer)
        TimerCreate(&s_reenum, TIMER_SLEEP_NEVER, &s_reenumTimer);
    s_reenum.m_calls = 0;
    s_reenumTimer->TimerUpdate(REENUM_FIRST_MS, false);
    WndRegisterRawMouse(window);
    WndGetScreenSize(&s_screenWidth, &s_screenHeight);
    s_attached = window;
}

void InputDetachWindow() {
    if (s_reenumTimer) {
        s_reenumTimer->TimerDelete();
        s_reenumTimer->TimerRelease();
        s_reenumTimer = nullptr;
    }
    if (s_attached)
        WndUnregisterRawMouse(s_attached);
    s_attached = nullptr;
}

void InputOnWindowDestroy(WndHandle window) {
    const bool closeRead = s_marked >= 0 && u32(s_marked) < s_read;
    s_osMsgs.DeleteOrdered(0, s_read);
    if (s_marked >= 0)
        s_marked = closeRead ? -1 : s_marked - i64(s_read);
    s_read = 0;
    if (closeRead)
        WndDestroy(window);
}

// ---- Mouse ------------------------------------------------------------------------------------
u32 InputMouseCapture() {
    if (s_captured)
        return 1;
    WndHandle focus = WndGetFocus();
    WndGetCursorPos(&s_savedCursorX, &s_savedCursorY);
    WndShowCursor(false);
    u32 width, height;
    i32 left = 0, top = 0;
    if (!focus || !WndGetClientSize(focus, &width, &height) ||
        !WndClientToScreen(focus, &left, &top)) {
        WndShowCursor(true);
        return 0;
    }
    const WndRect clip{left, top, left + i32(width), top + i32(height)};
    WndClipCursor(&clip);
    if (s_relativeRaw) {
        u32 sw, sh;
        WndGetScreenSize(&sw, &sh);
        i32 x, y;
        WndGetCursorPos(&x, &y);
        s_basisX = sw ? i32(i64(x) * 65535 / sw) : 0;
        s_basisY = sh ? i32(i64(y) * 65535 / sh) : 0;
    } else {
        s_basisX = left + i32(width / 2);
        s_basisY = top + i32(height / 2);
        WndSetCursorPos(s_basisX, s_basisY);
    }
    s_captured = true;
    return 1;
}

void InputMouseRelease() {
    if (!s_captured)
        return;
    s_captured = false;
    WndClipCursor(nullptr);
    WndSetCursorPos(s_savedCursorX, s_savedCursorY);
    WndShowCursor(true);
}

bool InputMouseIsCaptured() {
    return s_captured;
}

void InputSetRelativeMouse(bool off) {
    s_relativeRaw = !off;
}

void InputSetMessageFilter(InputMessageFilter filter) {
    s_filter = filter;
}

// ---- Text input hooks and the on-screen keyboard ------------------------------------------------
void InputSetTextLayer(IInputTextLayer* layer) {
    s_text = layer ? layer : &s_passThrough;
}
void InputTextPageKey(bool down) {
    s_text->OnPageKey(down);
}
void InputTextSetText(const wchar* text, u32 chars) {
    s_text->SetText(text, chars);
}
void InputTextSetRect(const WndRect& rect) {
    s_text->SetTextRect(rect);
}
void InputTextSetSelection(u32 start, u32 end) {
    s_text->SetSelection(start, end);
}

IInputOsk* InputOskGet() {
    return &s_osk;
}

// ---- Tests ------------------------------------------------------------------------------------
void InputResetForTests() {
    InputDetachWindow();
    s_osMsgs.SetCount(0);
    s_read = 0;
    s_marked = -1;
    s_captured = false;
    s_relativeRaw = true;
    s_tracking = false;
    s_screenWidth = s_screenHeight = 0;
    s_buttonMask = 0;
    s_havePrevAbs = false;
    s_filter = nullptr;
    s_text = &s_passThrough;
    JoyReset();
}

u32 InputReenumCallsForTests() {
    return s_reenum.m_calls.load();
}
