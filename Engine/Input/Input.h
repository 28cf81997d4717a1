// Engine/Input/Input.h
// The input API: the boundary between the window system and the engine's input. A window
// procedure hands every message to InputOnWindowMessage, which stores it as an OS record; the
// frame pumps the thread's queue (InputPumpMessage) and reads the stored messages back as input
// records (InputGetRecord), which the event layer turns into events. Here also: the engine key
// codes, mouse capture with relative movement, raw mouse input, the on-screen keyboard object, the
// hooks of the text input layer, the controller front (two back-end slots, the controller
// libraries' entry points) and the pen tablet.
//
// Threads: messages, pumping, records, capture and the tablet belong to the thread that owns the
// window (the client context thread). The controller slots are guarded by their own critical
// section (polling skips when it is busy); the re-enumeration timer runs on the timer thread.
// Failure: unknown messages produce no record; keys outside the table become KEY_NONE; contract
// breaches assert.
#pragma once

#include "Core/Basics/Types.h"
#include "Platform/Controller/Controller.h"
#include "Platform/Window/Window.h"

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------
// A stored window message. record: a heap record the text input layer attached (owned by the
// consumer of the input record made from it).
struct InputOsMsg {
    WndHandle window;
    u32 message;
    u64 wParam;
    i64 lParam;
    void* record;
};

// Input record types.
enum : u32 {
    INPUT_EVENT_CHAR = 0,
    INPUT_EVENT_DEVICE_CHANGE = 1,
    INPUT_EVENT_PRIVATE_0 = 2,
    INPUT_EVENT_PRIVATE_1 = 3,
    INPUT_EVENT_TRACKPAD_SCROLL = 4,
    INPUT_EVENT_TRACKPAD_MAGNIFY = 5,
    INPUT_EVENT_IME_CAND_CHANGE = 6,
    INPUT_EVENT_IME_CAND_OPEN = 7,
    INPUT_EVENT_IME_CAND_CLOSE = 8,
    INPUT_EVENT_IME_CHAR = 9,
    INPUT_EVENT_IME_STATE = 10,
    INPUT_EVENT_IME_READING = 11,
    INPUT_EVENT_IME_READING_CLOSE = 12,
    INPUT_EVENT_IME_SELECTION = 13,
    INPUT_EVENT_IME_COMPOSITION = 14,
    INPUT_EVENT_KEY_DOWN = 15,
    INPUT_EVENT_KEY_UP = 16,
    INPUT_EVENT_FOCUS_LOST = 17,
    INPUT_EVENT_MOUSE_MOVE_RELATIVE = 18,
    INPUT_EVENT_MOUSE_DOWN = 19,
    INPUT_EVENT_MOUSE_LEAVE = 20,
    INPUT_EVENT_MOUSE_MOVE = 21,
    INPUT_EVENT_MOUSE_UP = 22,
    INPUT_EVENT_CAPTURE_LOST = 23,
    INPUT_EVENT_MOUSE_WHEEL = 24,
    INPUT_EVENT_WINDOW_MOVE = 25,
    INPUT_EVENT_APP_ACTIVATE = 26,
    INPUT_EVENT_WINDOW_ACTIVATE = 27,
    INPUT_EVENT_SET_CURSOR = 28,
    INPUT_EVENT_FOCUS_GAINED = 29,
    INPUT_EVENT_SESSION_LOCK = 30,
    INPUT_EVENT_SESSION_UNLOCK = 31,
    INPUT_EVENT_WINDOW_SIZE = 32,
    INPUT_EVENT_TIMER = 33,
    INPUT_EVENT_TABLET = 34,
    INPUT_EVENT_PAD_AXIS = 35,
    INPUT_EVENT_PAD_HAT = 36,
    INPUT_EVENT_PAD_BUTTON_DOWN = 37,
    INPUT_EVENT_PAD_BUTTON_UP = 38,
    INPUT_EVENT_PAD_CONNECTION = 39,
};

struct InputRecord {
    u32 type;
    u32 p1, p2, p3, p4;
    void* record;  // a heap record (IME types), owned by the consumer
};

// Private messages of this layer.
enum : u32 {
    INPUT_MSG_PRIVATE_0 = 0x8000,
    INPUT_MSG_PRIVATE_1 = 0x8001,
    INPUT_MSG_IME_CHAR = 0x8003,
    INPUT_MSG_RAW_DELTA = 0x800B,
    INPUT_MSG_TRACKPAD_SCROLL = 0x800C,
    INPUT_MSG_TRACKPAD_MAGNIFY = 0x800D,
    INPUT_MSG_TABLET_PACKET = 0x7FF0,
    INPUT_MSG_TABLET_PACKET_SYSTEM = 0x02CC,
};

// Stores the message as an OS record (raw input is converted first, the message filter may rewrite
// it, the text input layer sees it). Returns the handled flag: 1 = do not call the default
// procedure.
u32 InputOnWindowMessage(WndHandle window, u32 message, u64 wParam, i64 lParam);
// 0 when the thread's queue is empty, else 1 after taking one message (translated and dispatched
// unless it was the quit message, which sets *quit, or the text input layer consumed it).
u32 InputPumpMessage(u32* quit);
// The next input record from the stored messages, then from the controller back ends; 0 when there
// is none. Asserts "osMsg".
u32 InputGetRecord(InputRecord* out);

void InputAttachWindow(WndHandle window);
void InputDetachWindow();
// Compacts the stored records; destroys the window when its close record was among those read.
void InputOnWindowDestroy(WndHandle window);

// ---------------------------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------------------------
constexpr u32 KEYS = 113;
constexpr u32 KEY_NONE = 112;
constexpr u32 VK_EXTENDED = 0x80000000u;

// Engine keys named by the tests and the modules above.
enum : u32 {
    KEY_ALT = 0, KEY_CTRL = 1, KEY_SHIFT = 2, KEY_CAPS_LOCK = 5, KEY_ESCAPE = 9,
    KEY_NUM_LOCK = 11, KEY_PRINT_SCREEN = 16, KEY_BACKSPACE = 18, KEY_DELETE = 19,
    KEY_ENTER = 20, KEY_SPACE = 21, KEY_TAB = 22, KEY_END = 23, KEY_HOME = 24, KEY_INSERT = 25,
    KEY_PAGE_DOWN = 26, KEY_PAGE_UP = 27, KEY_DOWN = 28, KEY_LEFT = 29, KEY_RIGHT = 30,
    KEY_UP = 31, KEY_F1 = 32, KEY_F4 = 35, KEY_0 = 48, KEY_A = 65, KEY_W = 87, KEY_Z = 90,
    KEY_NUMPAD_ADD = 91, KEY_NUMPAD_DECIMAL = 92, KEY_NUMPAD_DIVIDE = 93,
    KEY_NUMPAD_MULTIPLY = 94, KEY_NUMPAD_0 = 95, KEY_NUMPAD_ENTER = 105,
    KEY_NUMPAD_SUBTRACT = 106, KEY_KANA = 107, KEY_KANJI = 108, KEY_RIGHT_ALT = 109,
    KEY_RIGHT_CTRL = 110, KEY_OEM_102 = 111,
};

// The engine key of a virtual key (with VK_EXTENDED for extended keys); KEY_NONE outside the table.
u32 InputKeyFromVirtualKey(u32 vk);
// The first virtual key of an engine key (with its extended flag); 0 outside the table.
u32 InputKeyToVirtualKey(u32 key);

// The character the key produces unshifted in the user's layout; 0 when the key is not in the table.
u32 InputKeyGetChar(u32 key);
// Only Alt, Ctrl, Shift, Space and Right; other keys assert "No valid case for switch variable 'key'".
bool InputKeyIsDownAsync(u32 key);
bool InputKeyIsShiftDown(u32 key);  // only Shift
bool InputKeyIsToggled(u32 key);    // only Caps Lock
// The modifier word of events: 0x1 Alt, 0x2 Ctrl, 0x4 Shift.
u32 InputGetModifiers();

// ---------------------------------------------------------------------------------------------
// Mouse
// ---------------------------------------------------------------------------------------------
// 1 when the mouse is (or already was) captured; 0 and the cursor visible when it cannot be.
u32 InputMouseCapture();
void InputMouseRelease();
bool InputMouseIsCaptured();
// Relative-raw mode = !off.
void InputSetRelativeMouse(bool off);

// A filter may rewrite an OS record; returns true when it did.
using InputMessageFilter = bool (*)(InputOsMsg* msg);
void InputSetMessageFilter(InputMessageFilter filter);

// ---------------------------------------------------------------------------------------------
// The text input layer's hooks
// ---------------------------------------------------------------------------------------------
// Installed at start-up by the text input layer; the default passes everything through.
class IInputTextLayer {
public:
    // The handled flag; may attach a heap record to msg.
    virtual u32 OnMessage(InputOsMsg* msg) = 0;
    // Takes the thread's next message; *consumed when the layer used it itself.
    virtual bool TakeMessage(WndMsg* out, bool* consumed) = 0;
    virtual void OnFocusGained() = 0;
    virtual void OnFocusLost() = 0;
    // The layer's own messages (0x0051, 0x010D to 0x010F, 0x0281, 0x0282, 0x8002, 0x8004 to
    // 0x800A) into records; false for none.
    virtual bool Translate(const InputOsMsg& msg, InputRecord* out) = 0;
    virtual void OnPageKey(bool down) = 0;
    virtual void SetText(const wchar* text, u32 chars) = 0;
    virtual void SetTextRect(const WndRect& rect) = 0;
    virtual void SetSelection(u32 start, u32 end) = 0;

protected:
    ~IInputTextLayer() = default;
};
// Null puts the pass-through layer back.
void InputSetTextLayer(IInputTextLayer* layer);
void InputTextPageKey(bool down);
void InputTextSetText(const wchar* text, u32 chars);
void InputTextSetRect(const WndRect& rect);
void InputTextSetSelection(u32 start, u32 end);

// ---------------------------------------------------------------------------------------------
// The on-screen keyboard
// ---------------------------------------------------------------------------------------------
class IInputOsk {
public:
    virtual u32 Show(u32 a, u32 b, u32 c, u32 d) = 0;  // 0: nothing shown
    virtual u32 IsAvailable() = 0;                     // 1
    virtual u32 IsShown() = 0;                         // 0
    virtual void GetText(wchar* dest, u32 count) = 0;  // asserts "dest" and "count"

protected:
    ~IInputOsk() = default;
};
IInputOsk* InputOskGet();

// ---------------------------------------------------------------------------------------------
// Controllers
// ---------------------------------------------------------------------------------------------
// A controller back end. The two slots hold the null back end until one is installed.
class IJoyBackEnd {
public:
    virtual ~IJoyBackEnd() = default;  // deleting: the slot owns the back end
    virtual void Attach(WndHandle window) = 0;
    virtual void Poll() = 0;
    virtual void Update() = 0;
    virtual bool GetRecord(InputRecord* out) = 0;
    virtual void Feedback(u32 deviceId, f32 first, f32 second) = 0;
};
constexpr u32 JOY_SLOTS = 2;
constexpr u32 JOY_DEVICE_NONE = 0xFFFFFFFF;
constexpr u32 JOY_FIRST_SECOND_KIND_DEVICE = 360;  // ids from here use the second description

// Puts a back end into a slot (which takes ownership; the previous one is deleted).
void JoySetBackEnd(u32 slot, IJoyBackEnd* backEnd);
// Polls both back ends unless the section is busy (then this poll is skipped).
void JoyPoll();
void JoyUpdate();
// Ids of 360 and more (but not JOY_DEVICE_NONE) reach the second back end.
void JoyFeedback(u32 deviceId, f32 first, f32 second);
// The null back end into both slots; the libraries' entry points back to their stubs.
void JoyShutdown();

// The controller libraries' entry points: stubs until the libraries are loaded.
constexpr u32 JOY_ERROR_DLL_NOT_FOUND = 1157;
constexpr u32 JOY_ERROR_DEVICE_NOT_CONNECTED = 1167;
// Loads both libraries through the controller provider; the bits of InputJoyLibraryLoaded.
u32 JoyLoadLibraries();
u32 InputJoyLibraryLoaded();  // 0x1 device library, 0x2 pad library
u32 JoyDeviceCreate(void* instance, u32 version, const void* interfaceId, void** out, void* outer);
u32 JoyPadGetState(u32 user, CtlPadState* state);
u32 JoyPadSetState(u32 user, u16 leftMotor, u16 rightMotor);
u32 JoyPadGetCapabilities(u32 user, u32 flags, void* capabilities);
void JoyPadEnable(bool enable);

// ---------------------------------------------------------------------------------------------
// Pen tablet
// ---------------------------------------------------------------------------------------------
// Opens the tablet for the window: only a device whose name begins with "WACOM" and whose pressure
// maximum is not 0. Any failure leaves it closed. A second open closes the first.
void TabletOpen(WndHandle window);
void TabletClose();
bool TabletIsOpen();
bool TabletGetPacket(u32 serial, CtlTabletPacket* out);
bool TabletGetPressureRange(i32* min, i32* max);
