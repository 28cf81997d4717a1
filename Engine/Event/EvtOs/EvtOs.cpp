// OS input to engine events: the translation of input records, the gamepad descriptions and their
// virtual buttons, and the state kept from dispatched events.
#include "Engine/Event/EvtOs/EvtOs.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Math.h"
#include "Core/Basics/Mem.h"
#include "Engine/Event/Event.h"
#include "Engine/Input/Input.h"

#include <bit>
#include <limits>

namespace {

// ---- State ----------------------------------------------------------------------------------------
constexpr u32 MOUSE_BUTTONS = 20;
constexpr u32 PAD_CODES = 74;

struct Translation {
    u32 reportedKeys[(KEYS + 31) / 32];
    u32 windowWidth, windowHeight;
    f32 mouseX, mouseY;
    u32 heldButtons;
    u32 capturedButtons;
    u32 padButtons[(PAD_CODES + 31) / 32];
    u32 imeState[2];
};
Translation s_os{};

struct AsyncState {
    u32 keys[(KEYS + 31) / 32];
    f32 mouseX, mouseY;
    u32 buttonState;
    u32 width, height;
};
AsyncState s_asyncState{};

bool TestBit(const u32* bits, u32 index) {
    return (bits[index / 32] >> (index % 32)) & 1;
}
void SetBit(u32* bits, u32 index, bool on) {
    if (on)
        bits[index / 32] |= 1u << (index % 32);
    else
        bits[index / 32] &= ~(1u << (index % 32));
}

// ---- Gamepad descriptions -------------------------------------------------------------------------------
// clang-format off
const u8 s_controlTable[PAD_CODES] = {
    21, 22, 28, 28, 29, 29, 14, 15, 20, 20, 20, 20, 4, 2, 3, 1, 5, 8, 6, 9, 13, 12, 27, 34,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    16, 17, 18, 19, 16, 17, 18, 19, 16, 17, 18, 19, 16, 17, 18, 19,
    25, 26, 23, 24, 32, 33, 32, 33, 30, 31, 30, 31,
    6, 9,
};
// clang-format on

struct PadDescription {
    u32 noControl;
    u32 invertedAxes;
    f32 stickScale;
    f32 triggerScale;
    f32 stickPress, stickRelease;
    f32 triggerPress, triggerRelease;
};
const PadDescription s_pads[2] = {
    {74, 0x32, 1.0f / 32767.0f, 1.0f / 65535.0f, 0.6f, 0.4f, 0.9f, 0.1f},
    {74, 0x20, 1.0f / 32767.0f, 1.0f / 65535.0f, 0.6f, 0.4f, 0.9f, 0.1f},
};
const PadDescription& PadOf(u32 device) {
    return s_pads[device < JOY_FIRST_SECOND_KIND_DEVICE ? 0 : 1];
}

constexpr f32 NEGATIVE_SCALE = -0.9999695f;  // -32767/32768

// ---- Posting ----------------------------------------------------------------------------------------
u32 Bits(f32 v) {
    return std::bit_cast<u32>(v);
}

void Post(EvtQueue* queue, u32 id, std::initializer_list<u32> words) {
    u8 data[32];
    u32 i = 0;
    for (u32 word : words)
        EvtDataSetU32(data, i++, word);
    EvtQueuePost(queue, id, i * 4, i ? data : nullptr);
}

void PostMouse(EvtQueue* queue, u32 id, u32 first, u32 second, f32 x, f32 y, u32 held) {
    Post(queue, id, {first, second, Bits(x), Bits(y), held, InputGetModifiers()});
}

void PostPad(EvtQueue* queue, u32 id, u32 device, u32 code, f32 value) {
    Post(queue, id, {device, s_controlTable[code], Bits(value)});
}

void Normalise(u32 px, u32 py, f32* x, f32* y) {
    if (!s_os.windowWidth || !s_os.windowHeight) {
        *x = 0;
        *y = 0;
        return;
    }
    *x = f32(i32(px)) / f32(s_os.windowWidth);
    *y = 1.0f - (f32(i32(py)) + 1.0f) / f32(s_os.windowHeight);
}

void KeyDown(EvtQueue* queue, const InputRecord& r) {
    const u32 key = r.p3;
    const bool was = key < KEYS && TestBit(s_os.reportedKeys, key);
    if (key < KEYS)
        SetBit(s_os.reportedKeys, key, true);
    Post(queue, EVENT_KEY_DOWN, {key, was ? 0x4000u : 0u, r.p4, InputGetModifiers()});
}

void KeyUp(EvtQueue* queue, const InputRecord& r) {
    const u32 key = r.p3;
    if (key >= KEYS)
        return;
    if (!TestBit(s_os.reportedKeys, key)) {
        // Print Screen reports only its release.
        if (key != KEY_PRINT_SCREEN)
            return;
        KeyDown(queue, r);
    }
    SetBit(s_os.reportedKeys, key, false);
    Post(queue, EVENT_KEY_UP, {key, 0x4000u, r.p4, InputGetModifiers()});
}

// ---- Gamepad ------------------------------------------------------------------------------------------
void PadAxis(EvtQueue* queue, const InputRecord& r) {
    const u32 axis = r.p3, device = r.p4;
    if (axis >= 8)
        return;
    const PadDescription& pad = PadOf(device);
    const bool slider = axis >= 6;
    f32 cur, prev;
    if (!slider) {
        cur = f32(i16(u16(r.p1))) * pad.stickScale;
        prev = f32(i16(u16(r.p2))) * pad.stickScale;
    } else {
        cur = f32(u16(r.p1)) * pad.triggerScale;
        prev = f32(u16(r.p2)) * pad.triggerScale;
    }
    if (pad.invertedAxes & (1u << axis)) {
        cur = -cur;
        prev = -prev;
    }
    PostPad(queue, EVENT_GAMEPAD_AXIS, device, axis, cur);
    const f32 press = slider ? pad.triggerPress : pad.stickPress;
    const f32 release = slider ? pad.triggerRelease : pad.stickRelease;
    const u32 code = slider ? 72 + (axis - 6) : 60 + 2 * axis;
    bool changed = false;
    if (press > prev && cur >= press && !TestBit(s_os.padButtons, code)) {
        SetBit(s_os.padButtons, code, true);
        PostPad(queue, EVENT_GAMEPAD_BUTTON_DOWN, device, code, cur);
        changed = true;
    } else if (prev > release && release >= cur && TestBit(s_os.padButtons, code)) {
        SetBit(s_os.padButtons, code, false);
        PostPad(queue, EVENT_GAMEPAD_BUTTON_UP, device, code, cur);
        changed = true;
    }
    if (!slider) {
        const u32 negative = code + 1;
        const f32 p = NEGATIVE_SCALE * press, rel = NEGATIVE_SCALE * release;
        if (prev > p && p >= cur && !TestBit(s_os.padButtons, negative)) {
            SetBit(s_os.padButtons, negative, true);
            PostPad(queue, EVENT_GAMEPAD_BUTTON_DOWN, device, negative, cur);
        } else if (rel > prev && cur >= rel && TestBit(s_os.padButtons, negative)) {
            SetBit(s_os.padButtons, negative, false);
            PostPad(queue, EVENT_GAMEPAD_BUTTON_UP, device, negative, cur);
        }
        return;
    }
    // A slider that crossed a threshold without changing its button clicks the control above.
    const bool down = TestBit(s_os.padButtons, code);
    if (!changed && ((press > prev && cur >= press && down) ||
                     (prev > release && release >= cur && !down))) {
        const u32 control = s_controlTable[code] + 1u;
        Post(queue, EVENT_GAMEPAD_BUTTON_DOWN, {device, control, Bits(cur)});
        Post(queue, EVENT_GAMEPAD_BUTTON_UP, {device, control, Bits(cur)});
    }
}

u32 HatBits(u32 angle) {
    static const u32 bits[9] = {1, 3, 2, 6, 4, 12, 8, 9, 1};
    const u64 index = (u64(angle) + 2250) / 4500;  // 64-bit: a centred 0xFFFFFFFF does not wrap
    return index < 9 ? bits[index] : 0;
}

void PadHat(EvtQueue* queue, const InputRecord& r) {
    if (r.p3 < 8 || r.p3 > 11)
        return;
    const u32 base = 44 + (r.p3 - 8) * 4;
    const u32 device = r.p4;
    const u32 now = HatBits(r.p1), before = HatBits(r.p2);
    // Directions in the order up, down, right, left, with their bits.
    static const u32 order[4] = {1, 4, 2, 8};
    for (u32 i = 0; i < 4; ++i) {
        if ((before & order[i]) && !(now & order[i]))
            PostPad(queue, EVENT_GAMEPAD_BUTTON_UP, device, base + i, 0.0f);
    }
    const f32 one = PadOf(device).triggerScale * 65535.0f;
    for (u32 i = 0; i < 4; ++i) {
        if (!(before & order[i]) && (now & order[i]))
            PostPad(queue, EVENT_GAMEPAD_BUTTON_DOWN, device, base + i, one);
    }
}

// ---- One record ------------------------------------------------------------------------------------
// A heap record of the text input layer: its bytes go out as the event's data.
void PostHeap(EvtQueue* queue, u32 id, const InputRecord& r) {
    if (!r.record) {
        EvtQueuePost(queue, id, 0, nullptr);
        return;
    }
    const u8* bytes = static_cast<const u8*>(r.record);
    const u32 count = EvtDataU32(bytes, 0);
    EvtQueuePost(queue, id, count <= EVT_MAX_EVENT_BYTES ? count : 0, bytes + 4);
    MemFree(r.record);
}

void Translate(EvtQueue* queue, const InputRecord& r) {
    f32 x, y;
    switch (r.type) {
    case INPUT_EVENT_CHAR:
        Post(queue, EVENT_CHAR, {r.p3, 0, r.p4, InputGetModifiers()});
        break;
    case INPUT_EVENT_PRIVATE_0:
        EvtQueuePost(queue, EVENT_PRIVATE_0, 0, nullptr);
        break;
    case INPUT_EVENT_PRIVATE_1:
        EvtQueuePost(queue, EVENT_PRIVATE_1, 0, nullptr);
        break;
    case INPUT_EVENT_TRACKPAD_SCROLL: {
        const f32 w = s_os.windowWidth ? f32(i32(r.p1)) / f32(s_os.windowWidth) : 0.0f;
        const f32 h = s_os.windowHeight ? -f32(i32(r.p2)) / f32(s_os.windowHeight) : 0.0f;
        Post(queue, EVENT_TRACKPAD_SCROLL, {0, Bits(w), Bits(h)});
        break;
    }
    case INPUT_EVENT_TRACKPAD_MAGNIFY:
        Normalise(r.p1, r.p2, &x, &y);
        Post(queue, EVENT_TRACKPAD_MAGNIFY, {r.p3, Bits(x), Bits(y)});
        break;
    case INPUT_EVENT_IME_CAND_CHANGE:
        PostHeap(queue, EVENT_IME_CAND_CHANGE, r);
        break;
    case INPUT_EVENT_IME_CAND_OPEN:
        PostHeap(queue, EVENT_IME_CAND_OPEN, r);
        break;
    case INPUT_EVENT_IME_CAND_CLOSE:
        EvtQueuePost(queue, EVENT_IME_CAND_CLOSE, 0, nullptr);
        break;
    case INPUT_EVENT_IME_CHAR:
        Post(queue, EVENT_IME_CHAR, {r.p3, 0, r.p4, InputGetModifiers()});
        break;
    case INPUT_EVENT_IME_STATE:
        s_os.imeState[0] = r.p3;
        s_os.imeState[1] = r.p4;
        Post(queue, EVENT_IME_STATE, {r.p1, r.p3, r.p4});
        break;
    case INPUT_EVENT_IME_READING:
        PostHeap(queue, EVENT_IME_READING, r);
        break;
    case INPUT_EVENT_IME_READING_CLOSE:
        EvtQueuePost(queue, EVENT_IME_READING_CLOSE, 0, nullptr);
        break;
    case INPUT_EVENT_IME_SELECTION:
        Post(queue, EVENT_IME_SELECTION, {r.p1, r.p3, r.p4});
        break;
    case INPUT_EVENT_IME_COMPOSITION:
        PostHeap(queue, EVENT_IME_COMPOSITION, r);
        break;
    case INPUT_EVENT_KEY_DOWN:
        KeyDown(queue, r);
        break;
    case INPUT_EVENT_KEY_UP:
        KeyUp(queue, r);
        break;
    case INPUT_EVENT_FOCUS_LOST:
        EvtQueuePost(queue, EVENT_FOCUS_LOST, 0, nullptr);
        break;
    case INPUT_EVENT_MOUSE_MOVE_RELATIVE: {
        const f32 dx = s_os.windowWidth ? f32(i32(r.p1)) / f32(s_os.windowWidth) : 0.0f;
        const f32 dy = s_os.windowHeight ? -f32(i32(r.p2)) / f32(s_os.windowHeight) : 0.0f;
        PostMouse(queue, EVENT_MOUSE_MOVE_RELATIVE, 20, 0, dx, dy, s_os.heldButtons);
        break;
    }
    case INPUT_EVENT_MOUSE_DOWN: {
        const u32 button = r.p3;
        if (button >= MOUSE_BUTTONS || (s_os.heldButtons & (1u << button)))
            break;
        if (s_os.capturedButtons) {
            // No pointer position during capture.
            x = y = std::numeric_limits<f32>::infinity();
        } else {
            Normalise(r.p1, r.p2, &x, &y);
        }
        s_os.mouseX = x;
        s_os.mouseY = y;
        s_os.heldButtons |= 1u << button;
        PostMouse(queue, EVENT_MOUSE_DOWN, button, r.p4, x, y, s_os.heldButtons);
        break;
    }
    case INPUT_EVENT_MOUSE_LEAVE:
        EvtQueuePost(queue, EVENT_MOUSE_LEAVE, 0, nullptr);
        break;
    case INPUT_EVENT_MOUSE_MOVE:
        Normalise(r.p1, r.p2, &x, &y);
        if (x == s_os.mouseX && y == s_os.mouseY)
            break;
        s_os.mouseX = x;
        s_os.mouseY = y;
        PostMouse(queue, EVENT_MOUSE_MOVE, 20, 0, x, y, s_os.heldButtons);
        break;
    case INPUT_EVENT_MOUSE_UP: {
        const u32 button = r.p3;
        if (button >= MOUSE_BUTTONS || !(s_os.heldButtons & (1u << button)))
            break;
        if (s_os.capturedButtons & (1u << button)) {
            s_os.capturedButtons &= ~(1u << button);
            if (!s_os.capturedButtons)
                InputMouseRelease();
            Post(queue, EVENT_MOUSE_CAPTURE, {1});
        } else {
            Normalise(r.p1, r.p2, &s_os.mouseX, &s_os.mouseY);
        }
        s_os.heldButtons &= ~(1u << button);
        PostMouse(queue, EVENT_MOUSE_UP, button, 0, s_os.mouseX, s_os.mouseY, s_os.heldButtons);
        break;
    }
    case INPUT_EVENT_CAPTURE_LOST:
        if (s_os.capturedButtons) {
            InputMouseRelease();
            s_os.capturedButtons = 0;
            Post(queue, EVENT_MOUSE_CAPTURE, {1});
        }
        for (u32 button = 0; button < MOUSE_BUTTONS; ++button) {
            if (s_os.heldButtons & (1u << button))
                PostMouse(queue, EVENT_MOUSE_UP, button, 0, s_os.mouseX, s_os.mouseY, 0);
        }
        s_os.heldButtons = 0;
        break;
    case INPUT_EVENT_MOUSE_WHEEL:
        if (s_os.capturedButtons)
            break;
        Normalise(r.p1, r.p2, &s_os.mouseX, &s_os.mouseY);
        PostMouse(queue, EVENT_MOUSE_WHEEL, r.p3, 0, s_os.mouseX, s_os.mouseY, s_os.heldButtons);
        break;
    case INPUT_EVENT_WINDOW_MOVE:
        Post(queue, EVENT_WINDOW_MOVE, {r.p1, r.p2});
        break;
    case INPUT_EVENT_APP_ACTIVATE:
        Post(queue, EVENT_APP_ACTIVATE, {r.p3 != 0 ? 1u : 0u});
        break;
    case INPUT_EVENT_WINDOW_ACTIVATE:
        if (!r.p3) {
            // No key may stay down across a deactivation.
            for (u32 key = 0; key < KEYS; ++key) {
                if (TestBit(s_os.reportedKeys, key))
                    Post(queue, EVENT_KEY_UP, {key, 0, 0, 0});
            }
            for (u32& word : s_os.reportedKeys)
                word = 0;
        }
        break;
    case INPUT_EVENT_SET_CURSOR:
        EvtQueuePost(queue, EVENT_SET_CURSOR, 0, nullptr);
        break;
    case INPUT_EVENT_FOCUS_GAINED:
        EvtQueuePost(queue, EVENT_FOCUS_GAINED, 0, nullptr);
        break;
    case INPUT_EVENT_SESSION_LOCK:
        EvtQueuePost(queue, EVENT_SESSION_LOCK, 0, nullptr);
        break;
    case INPUT_EVENT_SESSION_UNLOCK:
        EvtQueuePost(queue, EVENT_SESSION_UNLOCK, 0, nullptr);
        break;
    case INPUT_EVENT_WINDOW_SIZE:
        s_os.windowWidth = r.p1;
        s_os.windowHeight = r.p2;
        Post(queue, EVENT_WINDOW_SIZE, {r.p1, r.p2, r.p3});
        break;
    case INPUT_EVENT_TABLET:
        Post(queue, EVENT_TABLET_PEN,
             {r.p3 & 0xFF, (r.p3 >> 8) & 0xFF, Bits(f32(r.p4) / 65535.0f)});
        break;
    case INPUT_EVENT_PAD_AXIS:
        PadAxis(queue, r);
        break;
    case INPUT_EVENT_PAD_HAT:
        PadHat(queue, r);
        break;
    case INPUT_EVENT_PAD_BUTTON_DOWN:
    case INPUT_EVENT_PAD_BUTTON_UP:
        if (r.p3 < PAD_CODES)
            PostPad(queue,
                    r.type == INPUT_EVENT_PAD_BUTTON_DOWN ? EVENT_GAMEPAD_BUTTON_DOWN
                                                          : EVENT_GAMEPAD_BUTTON_UP,
                    r.p4, r.p3, f32(r.p1) * PadOf(r.p4).triggerScale);
        break;
    default:
        // Device changes, timers, connection notices and unknown types give no event.
        break;
    }
}

// ---- The event system's plug ---------------------------------------------------------------------------
class CEvtOs final : public IEvtOsInput {
public:
    void Pump(EvtContext* context) override { EvtOsPump(EvtContextGetLiveQueue(context)); }
    void NoteEvent(EvtContext*, u32 id, u32 bytes, const void* data) override {
        EvtOsNote(id, data, bytes);
    }
};
CEvtOs s_plug;

}  // namespace

void EvtOsInstall() {
    EvtSetOsInput(&s_plug);
}

void EvtOsPump(EvtQueue* queue) {
    JoyPoll();
    u32 quit = 0;
    while (!quit && InputPumpMessage(&quit)) {
    }
    InputRecord record;
    while (InputGetRecord(&record))
        Translate(queue, record);
    if (quit)
        EvtQueuePost(queue, EVENT_QUIT, 0, nullptr);
}

void EvtOsNote(u32 id, const void* data, u32 bytes) {
    switch (id) {
    case EVENT_KEY_DOWN:
    case EVENT_KEY_UP:
        if (bytes >= 4 && EvtDataU32(data, 0) < KEYS)
            SetBit(s_asyncState.keys, EvtDataU32(data, 0), id == EVENT_KEY_DOWN);
        break;
    case EVENT_MOUSE_DOWN:
    case EVENT_MOUSE_MOVE:
    case EVENT_MOUSE_UP:
    case EVENT_MOUSE_WHEEL:
        if (bytes >= 20) {
            s_asyncState.mouseX = std::bit_cast<f32>(EvtDataU32(data, 2));
            s_asyncState.mouseY = std::bit_cast<f32>(EvtDataU32(data, 3));
            s_asyncState.buttonState = EvtDataU32(data, 4);
        }
        break;
    case EVENT_WINDOW_SIZE:
        if (bytes >= 8) {
            s_asyncState.width = EvtDataU32(data, 0);
            s_asyncState.height = EvtDataU32(data, 1);
        }
        break;
    default:
        break;
    }
}

void EvtOsMouseCapture(u32 button) {
    if (EvtIsPlayback())
        return;
    ASSERT(s_asyncState.buttonState);
    if (button >= MOUSE_BUTTONS || !(s_os.heldButtons & (1u << button)))
        return;
    if (!InputMouseCapture())
        return;
    const bool first = !s_os.capturedButtons;
    s_os.capturedButtons |= 1u << button;
    if (first)
        Post(EvtContextGetLiveQueue(EvtContextGet()), EVENT_MOUSE_CAPTURE, {0});
}

bool EvtOsKeyIsDown(u32 key) {
    ASSERT(key < KEYS);
    return key < KEYS && TestBit(s_asyncState.keys, key);
}

bool EvtOsKeyIsToggled(u32 key) {
    ASSERT(key < KEYS);
    return key < KEYS && InputKeyIsToggled(key);
}

void EvtOsGetWindowSize(u32 out[2]) {
    out[0] = s_asyncState.width;
    out[1] = s_asyncState.height;
}

void EvtOsGetMouse(f32* x, f32* y, u32* buttons) {
    *x = s_asyncState.mouseX;
    *y = s_asyncState.mouseY;
    *buttons = s_asyncState.buttonState;
}

void EvtOsMouseToPixels(f32 x, f32 y, i32* px, i32* py) {
    *px = MathFloorToIntFull(x * f32(s_asyncState.width));
    *py = MathFloorToIntFull((1.0f - y) * f32(s_asyncState.height) - 1.0f);
}

u32 EvtOsGetImeState(u32 word) {
    return word < 2 ? s_os.imeState[word] : 0;
}

void EvtOsSetImeState(const void* data) {
    s_os.imeState[0] = EvtDataU32(data, 1);
    s_os.imeState[1] = EvtDataU32(data, 2);
}

void EvtOsResetForTests() {
    s_os = {};
    s_asyncState = {};
}
