// Platform/Window/Window.h
// The window system this client runs on: a headless table of windows with their client sizes and
// screen pixels, per-thread message queues with the message ids and wParam/lParam layouts of the
// desktop the client was written for, window timers on the clock hook, focus, activation, mouse
// capture, cursor and clip, the keyboard (scan codes, virtual keys, the user's layout), text in
// fonts, the clipboard, PNG snapshots, and a scriptable input injector.
//
// Index: handles and messages - windows - queues and timers - focus, capture, cursor - keyboard -
// input injection and scripts - raw input - fonts and text - surfaces and snapshots - clipboard -
// presenters.
//
// Threads: a window belongs to the thread that created it; its messages are queued for that thread
// and its procedure runs there (WndSendMessage calls it at once on the calling thread). Posting
// and injecting may come from any thread. Every call is guarded by one lock of the module, which
// is never held while a window procedure runs.
//
// Presenters: nothing is shown until a presenter is started. The null presenter (the default)
// shows nothing and produces no input; the X11 presenter shows each window's pixels and turns X
// input into injector records. A thread that waits for input which nothing can produce (no
// script record, no live presenter) does not block: the wait logs once and closes the thread's
// active window, so no headless run can hang on a modal dialog.
//
// Failures: calls on a handle that is not a live window return 0 / false and change nothing;
// the Parts above decide whether that is an assertion.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

#include <cstddef>
#include <string>

// ---------------------------------------------------------------------------------------------
// Handles and messages
// ---------------------------------------------------------------------------------------------
struct WndObject;
using WndHandle = WndObject*;  // native pointer; null is "no window"

// Message ids (the values the input tables read).
enum : u32 {
    WM_CREATE = 0x0001,
    WM_DESTROY = 0x0002,
    WM_MOVE = 0x0003,
    WM_SIZE = 0x0005,
    WM_ACTIVATE = 0x0006,
    WM_SETFOCUS = 0x0007,
    WM_KILLFOCUS = 0x0008,
    WM_SETTEXT = 0x000C,
    WM_PAINT = 0x000F,
    WM_CLOSE = 0x0010,
    WM_QUIT = 0x0012,
    WM_ACTIVATEAPP = 0x001C,
    WM_SETCURSOR = 0x0020,
    WM_DISPLAYCHANGE = 0x007E,
    WM_INPUT = 0x00FF,
    WM_KEYDOWN = 0x0100,
    WM_KEYUP = 0x0101,
    WM_CHAR = 0x0102,
    WM_SYSKEYDOWN = 0x0104,
    WM_SYSKEYUP = 0x0105,
    WM_SYSCHAR = 0x0106,
    WM_SYSCOMMAND = 0x0112,
    WM_TIMER = 0x0113,
    WM_MOUSEMOVE = 0x0200,
    WM_LBUTTONDOWN = 0x0201,
    WM_LBUTTONUP = 0x0202,
    WM_LBUTTONDBLCLK = 0x0203,
    WM_RBUTTONDOWN = 0x0204,
    WM_RBUTTONUP = 0x0205,
    WM_RBUTTONDBLCLK = 0x0206,
    WM_MBUTTONDOWN = 0x0207,
    WM_MBUTTONUP = 0x0208,
    WM_MBUTTONDBLCLK = 0x0209,
    WM_MOUSEWHEEL = 0x020A,
    WM_XBUTTONDOWN = 0x020B,
    WM_XBUTTONUP = 0x020C,
    WM_XBUTTONDBLCLK = 0x020D,
    WM_CAPTURECHANGED = 0x0215,
    WM_DEVICECHANGE = 0x0219,
    WM_MOUSELEAVE = 0x02A3,
    WM_WTSSESSION_CHANGE = 0x02B1,
    WM_APP = 0x8000,
};

// System commands (wParam of WM_SYSCOMMAND).
constexpr u64 SC_KEYMENU = 0xF100;
constexpr u64 SC_CLOSE = 0xF060;

// WM_SIZE wParam values.
constexpr u64 SIZE_RESTORED = 0;
constexpr u64 SIZE_MINIMIZED = 1;

// Button bits of mouse messages' wParam.
enum : u32 {
    MK_LBUTTON = 0x01,
    MK_RBUTTON = 0x02,
    MK_SHIFT = 0x04,
    MK_CONTROL = 0x08,
    MK_MBUTTON = 0x10,
    MK_XBUTTON1 = 0x20,
    MK_XBUTTON2 = 0x40,
};

struct WndMsg {
    WndHandle window;
    u32 message;
    u64 wParam;
    i64 lParam;
    u32 time;     // TimeGetTime when queued
    u32 keyChar;  // key-down messages: the character (UTF-32) the key gave in the user's layout
                  // with the modifiers as they stood when it was pressed; 0 for none
};

// Packing helpers of the message layouts.
inline i64 WndMakeLParam(i32 low, i32 high) {
    return i64(u32(u16(low)) | (u32(u16(high)) << 16));
}
inline i32 WndLowWordSigned(i64 value) {
    return i16(u16(u64(value)));
}
inline i32 WndHighWordSigned(i64 value) {
    return i16(u16(u64(value) >> 16));
}

struct WndRect {
    i32 left, top, right, bottom;
};

// ---------------------------------------------------------------------------------------------
// Windows
// ---------------------------------------------------------------------------------------------
// The window procedure. Messages it does not handle go to WndDefProc.
using WndProc = i64 (*)(WndHandle window, u32 message, u64 wParam, i64 lParam);

enum : u32 {
    WND_STYLE_VISIBLE = 0x1,
    WND_STYLE_SYSMENU = 0x2,
    WND_STYLE_LAYERED = 0x4,  // 32-bit pixels with alpha; else 24-bit
    WND_STYLE_CHILD = 0x8,
    WND_STYLE_POPUP = 0x10,   // a top-level window without a frame (the full-screen game window)
};

constexpr i32 WND_POS_CENTER = i32(0x80000000);  // centre the window on the screen

struct WndCreateInfo {
    const wchar* title;
    i32 x, y;  // screen position of the client area's top left, or WND_POS_CENTER
    u32 width, height;  // client size in pixels
    u32 style;
    WndHandle parent;
    WndProc proc;
    void* createParam;  // WM_CREATE's lParam
};

// Creates the window on the calling thread: WM_CREATE goes to proc (a result of -1 fails the
// creation), a visible top-level window then becomes the active window (WM_ACTIVATEAPP,
// WM_ACTIVATE, WM_SETFOCUS) and gets a WM_PAINT. Null when proc is null or the creation failed.
WndHandle WndCreate(const WndCreateInfo& info);
// WM_DESTROY to the window (after its children), then it is gone: its queued messages, timers,
// focus, activation and capture go with it. False for a handle that is not a window.
bool WndDestroy(WndHandle window);
bool WndIsWindow(WndHandle window);
// The windows of the calling thread that are not destroyed (top-level and children).
u32 WndCountThreadWindows();

void WndSetUserData(WndHandle window, void* data);
void* WndGetUserData(WndHandle window);
bool WndSetTitle(WndHandle window, const wchar* title);
// Copies at most chars - 1 characters and a terminator; 0 characters for a dead window.
u32 WndGetTitle(WndHandle window, wchar* dst, u32 chars);
u32 WndGetStyle(WndHandle window);
WndHandle WndGetParent(WndHandle window);

bool WndGetClientSize(WndHandle window, u32* width, u32* height);
// Resizes the client area (its pixels are cleared) and sends WM_SIZE {SIZE_RESTORED, w | h << 16}.
bool WndSetClientSize(WndHandle window, u32 width, u32 height);
// SIZE_MINIMIZED with a 0 × 0 size.
bool WndMinimize(WndHandle window);
// The screen position of the client area's top left.
bool WndGetPosition(WndHandle window, i32* x, i32* y);
// Moves the client area and sends WM_MOVE {x | y << 16}.
bool WndMove(WndHandle window, i32 x, i32 y);
bool WndClientToScreen(WndHandle window, i32* x, i32* y);
bool WndScreenToClient(WndHandle window, i32* x, i32* y);

void WndGetScreenSize(u32* width, u32* height);
// A display change: WM_DISPLAYCHANGE {24, w | h << 16} to every top-level window.
void WndSetScreenSize(u32 width, u32 height);

// The procedure's default: WM_CLOSE destroys the window, WM_SYSCOMMAND SC_CLOSE closes it.
i64 WndDefProc(WndHandle window, u32 message, u64 wParam, i64 lParam);

// ---------------------------------------------------------------------------------------------
// Queues and timers
// ---------------------------------------------------------------------------------------------
// A message id of the process for the name: the same id for the same name, ids from 0xC000 on;
// 0 for a null or empty name or when the range is used up.
u32 WndRegisterMessage(const char* name);

// Queues the message for the window's thread. False for a dead window.
bool WndPostMessage(WndHandle window, u32 message, u64 wParam, i64 lParam);
// WM_QUIT {code} into the calling thread's queue.
void WndPostQuitMessage(i32 code);
// Calls the window's procedure now, on the calling thread; 0 for a dead window.
i64 WndSendMessage(WndHandle window, u32 message, u64 wParam, i64 lParam);

// The next message of the calling thread: posted ones in order, then WM_PAINT for a window marked
// for painting, then WM_TIMER for a timer that is due, then, when nothing else is there and the
// message is to be removed, the next script record is played. False when none is waiting. With
// remove false the message stays and only what is already there is looked at.
bool WndPeekMessage(WndMsg* out, bool remove);
// Waits for the next message as described in the banner. False for WM_QUIT.
bool WndGetMessage(WndMsg* out);
// Turns a key-down message into WM_CHAR (WM_SYSCHAR) messages, which the queue hands out next.
bool WndTranslateMessage(const WndMsg& msg);
// Calls the message's window procedure; 0 for thread messages and dead windows.
i64 WndDispatchMessage(const WndMsg& msg);

// Marks the window for painting; the queue hands out one WM_PAINT when nothing is posted.
void WndInvalidate(WndHandle window);
// Sends WM_PAINT now when the window is marked.
void WndUpdate(WndHandle window);
// Ends the painting mark (what a window procedure's paint does).
void WndValidate(WndHandle window);

// Timer id of the window; due ms from now on the clock hook, then every ms after each WM_TIMER.
bool WndSetTimer(WndHandle window, u64 id, u32 ms);
bool WndKillTimer(WndHandle window, u64 id);

// ---------------------------------------------------------------------------------------------
// Focus, activation, capture, cursor
// ---------------------------------------------------------------------------------------------
// WM_KILLFOCUS {new} to the old focus, WM_SETFOCUS {old} to the new one. Returns the old focus.
WndHandle WndSetFocus(WndHandle window);
WndHandle WndGetFocus();
// Deactivates the old active window (WM_ACTIVATE {0}), activates the new one (WM_ACTIVATE {1}),
// WM_ACTIVATEAPP when the application gains or loses activation, and gives it the focus.
WndHandle WndSetActive(WndHandle window);
WndHandle WndGetActive();
// The old holder gets WM_CAPTURECHANGED {lParam: the new one}. Returns the old holder.
WndHandle WndSetCapture(WndHandle window);
bool WndReleaseCapture();
WndHandle WndGetCapture();

// The display counter: the cursor shows while it is 0 or more. Returns the new counter.
i32 WndShowCursor(bool show);
bool WndGetCursorPos(i32* x, i32* y);
// Screen position, held inside the clip rectangle.
bool WndSetCursorPos(i32 x, i32 y);
// Null frees the cursor.
void WndClipCursor(const WndRect* rect);
bool WndGetClipCursor(WndRect* rect);
// Cursor shapes: a colour picture (rows top-down, 0xAARRGGBB, width x height) with its hot spot.
// Null for an empty picture or a hot spot outside it.
struct WndCursor;
WndCursor* WndCreateCursor(const u32* argb, u32 width, u32 height, u32 hotX, u32 hotY);
// Destroying the current cursor leaves no cursor set.
void WndDestroyCursor(WndCursor* cursor);
// Makes the cursor the current one (null: none); returns the previous one.
WndCursor* WndSetCursor(WndCursor* cursor);
WndCursor* WndGetCursor();
// The picture and hot spot of a cursor (for tests and the snapshot writer).
bool WndGetCursorImage(const WndCursor* cursor, u32* width, u32* height, u32* hotX, u32* hotY,
                       const u32** argb);
// WM_MOUSELEAVE is posted once the mouse leaves the window's client area (again after each call).
bool WndTrackMouseLeave(WndHandle window);

// ---------------------------------------------------------------------------------------------
// Keyboard
// ---------------------------------------------------------------------------------------------
// Virtual keys.
enum : u32 {
    VK_LBUTTON = 0x01, VK_BACK = 0x08, VK_TAB = 0x09, VK_CLEAR = 0x0C, VK_RETURN = 0x0D,
    VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_PAUSE = 0x13, VK_CAPITAL = 0x14,
    VK_KANA = 0x15, VK_KANJI = 0x19, VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21,
    VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26,
    VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_SNAPSHOT = 0x2C, VK_INSERT = 0x2D, VK_DELETE = 0x2E,
    VK_0 = 0x30, VK_A = 0x41, VK_LWIN = 0x5B, VK_RWIN = 0x5C, VK_APPS = 0x5D,
    VK_NUMPAD0 = 0x60, VK_MULTIPLY = 0x6A, VK_ADD = 0x6B, VK_SUBTRACT = 0x6D,
    VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F, VK_F1 = 0x70, VK_F4 = 0x73, VK_F10 = 0x79,
    VK_F12 = 0x7B, VK_NUMLOCK = 0x90, VK_SCROLL = 0x91, VK_OEM_1 = 0xBA, VK_OEM_PLUS = 0xBB,
    VK_OEM_COMMA = 0xBC, VK_OEM_MINUS = 0xBD, VK_OEM_PERIOD = 0xBE, VK_OEM_2 = 0xBF,
    VK_OEM_3 = 0xC0, VK_OEM_4 = 0xDB, VK_OEM_5 = 0xDC, VK_OEM_6 = 0xDD, VK_OEM_7 = 0xDE,
    VK_OEM_102 = 0xE2, VK_PROCESSKEY = 0xE5,
};

// Key message lParam: repeat count, scan code << 16, extended << 24, Alt << 29, previous state
// << 30, transition (1 for up) << 31.
constexpr u32 WND_KEY_EXTENDED_BIT = 1u << 24;
inline u32 WndKeyScan(i64 lParam) {
    return u32(u64(lParam) >> 16) & 0xFF;
}
inline bool WndKeyExtended(i64 lParam) {
    return (u64(lParam) & WND_KEY_EXTENDED_BIT) != 0;
}

// The US English layout by our table, whatever the user's layout: the virtual key at a set-1 scan
// position (Shift, Ctrl and Alt without side, the numeric pad as its navigation keys; the extended
// flag is the caller's to add), and the scan position of a virtual key. 0 outside the table.
u32 WndUsScanToVk(u32 scan);
u32 WndUsVkToScan(u32 vk);
// The Linux input (evdev) key code of a scan position, and back; 0 / false outside the table.
u32 WndScanToEvdev(u32 scan, bool extended);
bool WndEvdevToScan(u32 evdev, u32* scan, bool* extended);

// The user's layout: an XKB layout name and variant ("fr", "de", "us" ...). Null or "" takes the
// environment's (XKB_DEFAULT_LAYOUT, else US). False when the layout cannot be compiled; the US
// table then serves.
bool WndKeyboardSetLayout(const char* layout, const char* variant);
const char* WndKeyboardGetLayout();
// The unshifted character of the key at the scan position in the user's layout; 0 for none.
u32 WndKeyboardScanToChar(u32 scan, bool extended);
// The virtual key the user's layout gives the scan position (letters and digits follow the
// layout, everything else the US table).
u32 WndKeyboardScanToVk(u32 scan, bool extended);

// The key state as injected input left it: bit 0x8000 down, bit 0x1 toggled (Caps Lock, Num Lock).
u16 WndGetKeyState(u32 vk);
// Forgets every key held down (toggles stay).
void WndResetKeyState();

// ---------------------------------------------------------------------------------------------
// Input injection and scripts
// ---------------------------------------------------------------------------------------------
enum EWndInputKind : u32 {
    WND_INPUT_KEY,          // code: scan code; flags: DOWN, EXTENDED
    WND_INPUT_CHAR,         // code: character (UTF-32)
    WND_INPUT_MOUSE_MOVE,   // x, y: client position
    WND_INPUT_MOUSE_BUTTON, // x, y; code: 0 left, 1 middle, 2 right, 3 X1, 4 X2; flags: DOWN, DOUBLE
    WND_INPUT_WHEEL,        // x, y; value: delta (120 a notch)
    WND_INPUT_RAW_MOTION,   // x, y: relative motion, or the absolute position (0..65535) with ABSOLUTE
    WND_INPUT_FOCUS,        // flags: DOWN gains, else loses focus and activation
    WND_INPUT_CLOSE,        // WM_CLOSE
    WND_INPUT_RESIZE,       // x, y: new client size
    WND_INPUT_MOVE,         // x, y: new screen position
    WND_INPUT_CALL,         // call(param): a test step (moving a fake clock, checking a state)
    WND_INPUT_KINDS
};
enum : u32 {
    WND_INPUT_DOWN = 0x1,
    WND_INPUT_EXTENDED = 0x2,
    WND_INPUT_DOUBLE = 0x4,
    WND_INPUT_ABSOLUTE = 0x8,
};

struct WndInputRecord {
    EWndInputKind kind;
    WndHandle window;  // null: the capture window for the mouse, else the active window
    i32 x, y;
    u32 code;
    u32 flags;
    i32 value;
    void (*call)(void* param);
    void* param;
};

// Plays the record now, as the desktop would deliver the input (messages queued for the target's
// thread, key and button state kept). False when there is no target window.
bool WndInject(const WndInputRecord& record);
// Appends the record to the script, which the queue plays one record at a time whenever the
// waiting thread's queue is empty.
void WndScriptPush(const WndInputRecord& record);
u32 WndScriptPending();
void WndScriptClear();

// Builders of records.
inline WndInputRecord WndRecKey(u32 scan, bool down, bool extended = false) {
    return {WND_INPUT_KEY, nullptr, 0, 0, scan,
            (down ? WND_INPUT_DOWN : 0u) | (extended ? WND_INPUT_EXTENDED : 0u), 0, nullptr, nullptr};
}
inline WndInputRecord WndRecChar(u32 ch) {
    return {WND_INPUT_CHAR, nullptr, 0, 0, ch, 0, 0, nullptr, nullptr};
}
inline WndInputRecord WndRecMove(i32 x, i32 y) {
    return {WND_INPUT_MOUSE_MOVE, nullptr, x, y, 0, 0, 0, nullptr, nullptr};
}
inline WndInputRecord WndRecButton(i32 x, i32 y, u32 button, bool down, bool dbl = false) {
    return {WND_INPUT_MOUSE_BUTTON, nullptr, x, y, button,
            (down ? WND_INPUT_DOWN : 0u) | (dbl ? WND_INPUT_DOUBLE : 0u), 0, nullptr, nullptr};
}
inline WndInputRecord WndRecWheel(i32 x, i32 y, i32 delta) {
    return {WND_INPUT_WHEEL, nullptr, x, y, 0, 0, delta, nullptr, nullptr};
}
inline WndInputRecord WndRecClose() {
    return {WND_INPUT_CLOSE, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr};
}
inline WndInputRecord WndRecCall(void (*call)(void*), void* param) {
    return {WND_INPUT_CALL, nullptr, 0, 0, 0, 0, 0, call, param};
}

// True when something can still produce input: a script record or a live presenter.
bool WndInputIsLive();

// ---------------------------------------------------------------------------------------------
// Raw input
// ---------------------------------------------------------------------------------------------
// The window gets WM_INPUT {lParam: raw data id} for raw mouse motion.
bool WndRegisterRawMouse(WndHandle window);
bool WndUnregisterRawMouse(WndHandle window);
struct WndRawMouse {
    bool absolute;  // x, y: 0..65535 over the screen; else relative motion
    i32 x, y;
};
// The raw data of a WM_INPUT message; false when it is no longer kept (the last 64 are).
bool WndGetRawInputData(i64 lParam, WndRawMouse* out);

// ---------------------------------------------------------------------------------------------
// Fonts and text
// ---------------------------------------------------------------------------------------------
struct WndFont;
// The dialog face of the Parts and the system's default face.
constexpr const char* WND_FACE_DIALOG = "MS Shell Dlg";
const char* WndGetDefaultFaceName();

// height: negative is the character height in pixels, positive the cell height (as the Parts
// give them). weight 700 and more is bold. An unknown face takes the dialog face (logged once).
// Null when no face file can be loaded (logged once).
WndFont* WndFontCreate(i32 height, u32 weight, bool underline, const char* face);
void WndFontDestroy(WndFont* font);
// The face name the font was made with, and the font file that serves it.
const char* WndFontGetFace(const WndFont* font);
const char* WndFontGetFile(const WndFont* font);
struct WndFontMetrics {
    i32 height;   // ascent + descent
    i32 ascent;
    i32 descent;
    i32 leading;  // external leading
};
void WndFontGetMetrics(const WndFont* font, WndFontMetrics* out);
// The advance width of UTF-8 text (bytes of it).
i32 WndFontTextWidth(const WndFont* font, const char* text, u32 bytes);

// A pixel buffer: rows top-down, 3 bytes (blue, green, red) or 4 (blue, green, red, alpha).
struct WndBitmap {
    u8* pixels;
    u32 width;
    u32 height;
    u32 strideBytes;
    u32 bytesPerPixel;  // 3 or 4
};
// Draws UTF-8 text with its cell's top left at (x, y), in colour 0x00RRGGBB, blending the glyphs'
// coverage over the pixels (alpha set to 255 in 4-byte pixels), clipped to clip (when given) and
// to the bitmap.
void WndFontDrawText(const WndFont* font, const WndBitmap& target, i32 x, i32 y, u32 colour,
                     const WndRect* clip, const char* text, u32 bytes);

// ---------------------------------------------------------------------------------------------
// Surfaces and snapshots
// ---------------------------------------------------------------------------------------------
// Copies pixels into the window's screen pixels (24-bit for ordinary windows, 32-bit for layered
// ones, the window's client size) and hands them to the presenter. A source that differs in size
// or depth is refused.
bool WndPresent(WndHandle window, const WndBitmap& pixels);
// The window's screen pixels (valid until the window changes size or goes).
bool WndGetSurface(WndHandle window, WndBitmap* out);
// The window's screen pixels as a PNG (RGB, or RGBA for layered windows).
bool WndSavePng(WndHandle window, const char* path);
bool WndSavePngBitmap(const WndBitmap& bitmap, const char* path);

// ---------------------------------------------------------------------------------------------
// Clipboard
// ---------------------------------------------------------------------------------------------
// Text in the process (headless) or the CLIPBOARD selection as UTF-8 (X11 presenter). chars
// characters of text are taken (no terminator needed); false when the clipboard refused.
bool WndClipboardSetText(const wchar* text, u32 chars);
// The clipboard's text, bounded by its size; empty when it holds none.
void WndClipboardGetText(TArray<wchar>* out);

// Text conversions at the boundary with other programs. Bytes are bounded by their count, never by
// a terminator; a malformed sequence becomes U+FFFD; unpaired surrogates become U+FFFD.
void WndUtf8ToWide(const u8* bytes, size_t count, TArray<wchar>* out);
std::string WndWideToUtf8(const wchar* text, u32 chars);

// ---------------------------------------------------------------------------------------------
// System dialogs and message boxes
// ---------------------------------------------------------------------------------------------
// A modal dialog made from a template: a top-level window whose controls (texts, buttons, check
// boxes, edit boxes) the module keeps, draws and drives from the window's input. The dialog
// procedure sees WM_INITDIALOG {lParam: the caller's value}, WM_COMMAND {wParam: control id} when a
// button is pressed (IDCANCEL for Escape), WM_TIMER, WM_CLOSE (the close box; unhandled, it is
// IDCANCEL) and WM_DESTROY. Positions are dialog units of the dialog font (x: a quarter, y: an
// eighth of its average character cell). The procedure and the Wnd*Item calls run on the thread
// that runs the dialog.
enum : u32 {
    WM_INITDIALOG = 0x0110,
    WM_COMMAND = 0x0111,
};
enum : u32 {
    IDOK = 1,
    IDCANCEL = 2,
};
enum EWndControlKind : u32 {
    WND_CONTROL_STATIC,
    WND_CONTROL_BUTTON,
    WND_CONTROL_DEFAULT_BUTTON,  // pressed by Return unless the focus is on a button
    WND_CONTROL_CHECK_BOX,       // toggles when pressed, then sends its command
    WND_CONTROL_EDIT,
};
enum : u32 {
    WND_CONTROL_HIDDEN = 0x01,
    WND_CONTROL_DISABLED = 0x02,
    WND_CONTROL_TAB_STOP = 0x04,
    WND_CONTROL_MULTI_LINE = 0x08,
    WND_CONTROL_WANT_RETURN = 0x10,  // Return types a line break into the edit box
    WND_CONTROL_READ_ONLY = 0x20,
    WND_CONTROL_CHECKED = 0x40,
    WND_CONTROL_FIXED_PITCH = 0x80,  // drawn in the fixed-pitch face
};
struct WndControlTemplate {
    u32 id;
    EWndControlKind kind;
    u32 flags;
    i32 x, y, width, height;  // dialog units
    const char* text;         // UTF-8; null is empty
};
struct WndDialogTemplate {
    const wchar* title;
    i32 width, height;  // dialog units; the dialog is centred on the screen
    const WndControlTemplate* controls;
    u32 count;
};
using WndDialogProc = i64 (*)(WndHandle dialog, u32 message, u64 wParam, i64 lParam);

// Runs the dialog until WndEndDialog and returns its result; -1 when it cannot be made. Input that
// nothing can produce closes it (see the banner), which ends it as IDCANCEL would.
i64 WndDialogBox(const WndDialogTemplate& dialogTemplate, WndDialogProc proc, i64 param);
void WndEndDialog(WndHandle dialog, i64 result);
// True for a window that WndDialogBox runs.
bool WndIsDialog(WndHandle dialog);
// Pixels of dialog units.
i32 WndDialogUnitsX(i32 units);
i32 WndDialogUnitsY(i32 units);
// The dialog procedure's own pointer.
void WndDialogSetData(WndHandle dialog, void* data);
void* WndDialogGetData(WndHandle dialog);

// The items. False (or 0) for a dialog or id that does not exist.
bool WndSetItemText(WndHandle dialog, u32 id, const char* utf8);
// UTF-8, terminated, cut at a whole character to fit; returns the bytes written.
u32 WndGetItemText(WndHandle dialog, u32 id, char* out, u32 bytes);
// The item's text length in characters.
u32 WndGetItemTextLength(WndHandle dialog, u32 id);
bool WndShowItem(WndHandle dialog, u32 id, bool show);
bool WndIsItemVisible(WndHandle dialog, u32 id);
bool WndEnableItem(WndHandle dialog, u32 id, bool enable);
bool WndIsItemEnabled(WndHandle dialog, u32 id);
bool WndCheckItem(WndHandle dialog, u32 id, bool checked);
bool WndIsItemChecked(WndHandle dialog, u32 id);
// The most characters the player can type into an edit box (0: no limit).
bool WndLimitItemText(WndHandle dialog, u32 id, u32 chars);
bool WndSetItemFocus(WndHandle dialog, u32 id);
// The id of the control holding the focus; 0 for none.
u32 WndGetItemFocus(WndHandle dialog);
// The item's rectangle in screen pixels.
bool WndGetItemScreenRect(WndHandle dialog, u32 id, WndRect* out);

// A modal message box with the text, the caption and an OK button; returns IDOK, or IDCANCEL
// when it was closed. The owner (may be null) is only noted.
i64 WndMessageBox(WndHandle owner, const char* text, const char* caption);

// Brings the window to the front and makes it the active window. From another thread it is done
// by the window's own thread when it next dispatches its messages. False for a dead window.
bool WndSetForeground(WndHandle window);

// ---------------------------------------------------------------------------------------------
// Presenters
// ---------------------------------------------------------------------------------------------
enum EWndPresenter : u32 {
    WND_PRESENTER_NULL,
    WND_PRESENTER_X11,
    WND_PRESENTERS
};

// What shows windows and feeds native input. Called with no lock of the module held, on the
// thread that owns the window (Poll: the thread that looks for messages).
class IWndPresenter {
public:
    virtual ~IWndPresenter() = default;
    virtual bool IsLive() = 0;  // can produce input
    virtual void OnCreate(WndHandle window, const wchar* title, i32 x, i32 y, u32 width,
                          u32 height, bool layered) = 0;
    virtual void OnDestroy(WndHandle window) = 0;
    virtual void OnGeometry(WndHandle window, i32 x, i32 y, u32 width, u32 height) = 0;
    virtual void OnTitle(WndHandle window, const wchar* title) = 0;
    virtual void Present(WndHandle window, const WndBitmap& pixels) = 0;
    // Turns waiting native input into WndInject calls; waits up to waitMs for some.
    virtual void Poll(u32 waitMs) = 0;
    virtual bool ClipboardSet(const wchar* text, u32 chars) = 0;
    // False when the presenter has no clipboard of its own (the process's one serves).
    virtual bool ClipboardGet(TArray<wchar>* out) = 0;
};

// Starts the presenter of that kind; one that fails falls back to the null presenter (logged
// once). WND_PRESENTERS picks X11 when DISPLAY is set, else null. Returns the kind running.
EWndPresenter WndPresenterStart(EWndPresenter kind);
EWndPresenter WndPresenterGetKind();
const char* WndPresenterName(EWndPresenter kind);
// Back to the null presenter.
void WndPresenterStop();
