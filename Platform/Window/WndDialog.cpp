// System dialogs and message boxes: a template's controls kept per dialog window, drawn into the
// window's pixels and driven by its mouse, key and character messages.
//
// A dialog and its controls belong to the thread that runs it; only the table of live dialogs is
// shared (WndIsDialog may be asked from anywhere) and has its own lock.
#include "Core/Basics/Str.h"
#include "Platform/Window/Window.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The dialog font's average character cell in pixels (8-point dialog face at 96 dpi).
constexpr i32 BASE_X = 6;
constexpr i32 BASE_Y = 13;

constexpr u32 COLOUR_FACE = 0xF0F0F0;
constexpr u32 COLOUR_TEXT = 0x000000;
constexpr u32 COLOUR_GREY_TEXT = 0x6D6D6D;
constexpr u32 COLOUR_FRAME = 0x707070;
constexpr u32 COLOUR_EDIT = 0xFFFFFF;

struct DlgControl {
    u32 id;
    EWndControlKind kind;
    u32 flags;
    WndRect rect;  // client pixels
    std::u16string text;
    u32 limit = 0;
};

struct DlgState {
    WndDialogProc proc = nullptr;
    std::vector<DlgControl> controls;
    void* data = nullptr;
    bool ended = false;
    i64 result = 0;
    u32 focus = 0;    // control id
    u32 pressed = 0;  // control id under a held mouse button
    WndFont* font = nullptr;
    WndFont* fixedFont = nullptr;
};

std::mutex s_dialogsLock;
std::vector<std::pair<WndHandle, DlgState*>> s_dialogs;

DlgState* StateOf(WndHandle dialog) {
    std::lock_guard<std::mutex> lock(s_dialogsLock);
    for (auto& entry : s_dialogs)
        if (entry.first == dialog)
            return entry.second;
    return nullptr;
}

DlgControl* ControlOf(WndHandle dialog, u32 id) {
    DlgState* state = StateOf(dialog);
    if (!state)
        return nullptr;
    for (DlgControl& c : state->controls)
        if (c.id == id)
            return &c;
    return nullptr;
}

std::u16string Wide(const char* utf8) {
    if (!utf8)
        return {};
    TArray<wchar> wide;
    WndUtf8ToWide(reinterpret_cast<const u8*>(utf8), StrLen(utf8), &wide);
    return std::u16string(wide.Ptr(), wide.Count());
}

bool Usable(const DlgControl& c) {
    return !(c.flags & (WND_CONTROL_HIDDEN | WND_CONTROL_DISABLED));
}

bool IsButton(const DlgControl& c) {
    return c.kind == WND_CONTROL_BUTTON || c.kind == WND_CONTROL_DEFAULT_BUTTON ||
           c.kind == WND_CONTROL_CHECK_BOX;
}

// ---- Drawing ------------------------------------------------------------------------------------
void Fill(const WndBitmap& bitmap, WndRect r, u32 colour) {
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, i32(bitmap.width));
    r.bottom = std::min(r.bottom, i32(bitmap.height));
    for (i32 y = r.top; y < r.bottom; ++y) {
        u8* p = bitmap.pixels + size_t(y) * bitmap.strideBytes + size_t(r.left) * 3;
        for (i32 x = r.left; x < r.right; ++x, p += 3) {
            p[0] = u8(colour);
            p[1] = u8(colour >> 8);
            p[2] = u8(colour >> 16);
        }
    }
}

void Frame(const WndBitmap& bitmap, const WndRect& r, u32 colour) {
    Fill(bitmap, {r.left, r.top, r.right, r.top + 1}, colour);
    Fill(bitmap, {r.left, r.bottom - 1, r.right, r.bottom}, colour);
    Fill(bitmap, {r.left, r.top, r.left + 1, r.bottom}, colour);
    Fill(bitmap, {r.right - 1, r.top, r.right, r.bottom}, colour);
}

// Text broken into lines at line breaks and, for wrap, at the last space that fits the width.
void DrawLines(const WndFont* font, const WndBitmap& bitmap, const WndRect& r, u32 colour,
               const std::u16string& text, bool wrap, bool centre) {
    if (!font)
        return;
    WndFontMetrics metrics;
    WndFontGetMetrics(font, &metrics);
    const std::string all = WndWideToUtf8(text.data(), u32(text.size()));
    const i32 width = r.right - r.left;
    i32 y = r.top;
    size_t start = 0;
    while (start <= all.size() && y < r.bottom) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos)
            end = all.size();
        size_t cut = end;
        if (wrap) {
            while (cut > start &&
                   WndFontTextWidth(font, all.data() + start, u32(cut - start)) > width) {
                const size_t space = all.rfind(' ', cut - 1);
                cut = (space == std::string::npos || space <= start) ? start : space;
            }
            if (cut == start)
                cut = end;  // one word wider than the box: clipped
        }
        size_t lineEnd = cut;
        while (lineEnd > start && (all[lineEnd - 1] == '\r'))
            --lineEnd;
        const u32 bytes = u32(lineEnd - start);
        i32 x = r.left;
        if (centre)
            x += (width - WndFontTextWidth(font, all.data() + start, bytes)) / 2;
        WndFontDrawText(font, bitmap, x, y, colour, &r, all.data() + start, bytes);
        y += metrics.height;
        start = cut < end ? cut + 1 : end + 1;
    }
}

void Paint(WndHandle window, DlgState* state) {
    u32 width = 0, height = 0;
    if (!WndGetClientSize(window, &width, &height) || !width || !height)
        return;
    std::vector<u8> pixels(size_t(width) * height * 3);
    const WndBitmap bitmap{pixels.data(), width, height, width * 3, 3};
    Fill(bitmap, {0, 0, i32(width), i32(height)}, COLOUR_FACE);
    for (const DlgControl& c : state->controls) {
        if (c.flags & WND_CONTROL_HIDDEN)
            continue;
        const u32 ink = (c.flags & WND_CONTROL_DISABLED) ? COLOUR_GREY_TEXT : COLOUR_TEXT;
        const WndFont* font =
            (c.flags & WND_CONTROL_FIXED_PITCH) && state->fixedFont ? state->fixedFont : state->font;
        switch (c.kind) {
        case WND_CONTROL_STATIC:
            DrawLines(font, bitmap, c.rect, ink, c.text, true, false);
            break;
        case WND_CONTROL_BUTTON:
        case WND_CONTROL_DEFAULT_BUTTON: {
            Frame(bitmap, c.rect, c.kind == WND_CONTROL_DEFAULT_BUTTON ? COLOUR_TEXT : COLOUR_FRAME);
            WndRect inner{c.rect.left + 2, c.rect.top + 2, c.rect.right - 2, c.rect.bottom - 2};
            DrawLines(font, bitmap, inner, ink, c.text, false, true);
            break;
        }
        case WND_CONTROL_CHECK_BOX: {
            const i32 box = std::min(13, c.rect.bottom - c.rect.top);
            const WndRect square{c.rect.left, c.rect.top, c.rect.left + box, c.rect.top + box};
            Fill(bitmap, square, COLOUR_EDIT);
            Frame(bitmap, square, COLOUR_FRAME);
            if (c.flags & WND_CONTROL_CHECKED)
                Fill(bitmap, {square.left + 3, square.top + 3, square.right - 3, square.bottom - 3},
                     ink);
            DrawLines(font, bitmap, {square.right + 4, c.rect.top, c.rect.right, c.rect.bottom}, ink,
                      c.text, false, false);
            break;
        }
        case WND_CONTROL_EDIT: {
            Fill(bitmap, c.rect, (c.flags & WND_CONTROL_READ_ONLY) ? COLOUR_FACE : COLOUR_EDIT);
            Frame(bitmap, c.rect, COLOUR_FRAME);
            WndRect inner{c.rect.left + 3, c.rect.top + 2, c.rect.right - 3, c.rect.bottom - 2};
            DrawLines(font, bitmap, inner, ink, c.text, (c.flags & WND_CONTROL_MULTI_LINE) != 0,
                      false);
            break;
        }
        }
    }
    WndPresent(window, bitmap);
}

// ---- Input ----------------------------------------------------------------------------------------
void Command(WndHandle window, DlgState* state, u32 id) {
    state->proc(window, WM_COMMAND, id, 0);
}

void Activate(WndHandle window, DlgState* state, DlgControl& c) {
    if (c.kind == WND_CONTROL_CHECK_BOX) {
        c.flags ^= WND_CONTROL_CHECKED;
        WndInvalidate(window);
    }
    Command(window, state, c.id);
}

DlgControl* Focused(DlgState* state) {
    for (DlgControl& c : state->controls)
        if (c.id == state->focus && Usable(c))
            return &c;
    return nullptr;
}

void MoveFocus(DlgState* state, bool backward) {
    std::vector<u32> stops;
    for (const DlgControl& c : state->controls)
        if (Usable(c) && (c.flags & WND_CONTROL_TAB_STOP))
            stops.push_back(c.id);
    if (stops.empty())
        return;
    auto at = std::find(stops.begin(), stops.end(), state->focus);
    size_t index = at == stops.end() ? (backward ? stops.size() - 1 : 0)
                                     : (size_t(at - stops.begin()) + (backward ? stops.size() - 1 : 1)) %
                                           stops.size();
    state->focus = stops[index];
}

void TypeInto(DlgControl& c, char16_t ch) {
    if (ch == 0x08) {
        if (!c.text.empty()) {
            const bool pair = c.text.size() >= 2 && c.text.back() >= 0xDC00 &&
                              c.text.back() <= 0xDFFF;
            c.text.pop_back();
            if (pair)
                c.text.pop_back();
            if (!c.text.empty() && c.text.back() == u'\r')
                c.text.pop_back();
        }
        return;
    }
    if (ch < 0x20)
        return;
    if (c.limit && c.text.size() >= c.limit)
        return;
    c.text.push_back(ch);
}

i64 DialogWndProc(WndHandle window, u32 message, u64 wParam, i64 lParam) {
    DlgState* state = StateOf(window);
    if (!state)
        return WndDefProc(window, message, wParam, lParam);
    switch (message) {
    case WM_PAINT:
        Paint(window, state);
        WndValidate(window);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: {
        const i32 x = WndLowWordSigned(lParam), y = WndHighWordSigned(lParam);
        DlgControl* hit = nullptr;
        for (DlgControl& c : state->controls)
            if (Usable(c) && x >= c.rect.left && x < c.rect.right && y >= c.rect.top &&
                y < c.rect.bottom)
                hit = &c;
        if (message == WM_LBUTTONDOWN) {
            state->pressed = hit && IsButton(*hit) ? hit->id : 0;
            if (hit && (hit->kind == WND_CONTROL_EDIT || (hit->flags & WND_CONTROL_TAB_STOP)))
                state->focus = hit->id;
        } else {
            const u32 pressed = state->pressed;
            state->pressed = 0;
            if (hit && pressed == hit->id)
                Activate(window, state, *hit);
        }
        WndInvalidate(window);
        return 0;
    }
    case WM_KEYDOWN: {
        DlgControl* focus = Focused(state);
        switch (wParam) {
        case VK_TAB:
            MoveFocus(state, (WndGetKeyState(VK_SHIFT) & 0x8000) != 0);
            break;
        case VK_ESCAPE:
            Command(window, state, IDCANCEL);
            break;
        case VK_SPACE:
            if (focus && IsButton(*focus))
                Activate(window, state, *focus);
            break;
        case VK_RETURN:
            if (focus && focus->kind == WND_CONTROL_EDIT &&
                (focus->flags & WND_CONTROL_WANT_RETURN) && (focus->flags & WND_CONTROL_MULTI_LINE)) {
                if (!(focus->flags & WND_CONTROL_READ_ONLY) &&
                    (!focus->limit || focus->text.size() + 2 <= focus->limit))
                    focus->text += u"\r\n";
            } else if (focus && IsButton(*focus)) {
                Activate(window, state, *focus);
            } else {
                for (DlgControl& c : state->controls) {
                    if (c.kind == WND_CONTROL_DEFAULT_BUTTON && Usable(c)) {
                        Activate(window, state, c);
                        break;
                    }
                }
            }
            break;
        default:
            break;
        }
        WndInvalidate(window);
        return 0;
    }
    case WM_CHAR: {
        DlgControl* focus = Focused(state);
        if (focus && focus->kind == WND_CONTROL_EDIT && !(focus->flags & WND_CONTROL_READ_ONLY))
            TypeInto(*focus, char16_t(wParam));
        WndInvalidate(window);
        return 0;
    }
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE)
            WndSendMessage(window, WM_CLOSE, 0, 0);
        return 0;
    case WM_CLOSE:
        // A close the procedure does not take is the cancel command.
        if (state->proc(window, WM_CLOSE, wParam, lParam) == 0 && !state->ended)
            Command(window, state, IDCANCEL);
        return 0;
    default:
        return state->proc(window, message, wParam, lParam);
    }
}

}  // namespace

i32 WndDialogUnitsX(i32 units) {
    return (units * BASE_X + (units >= 0 ? 2 : -2)) / 4;
}

i32 WndDialogUnitsY(i32 units) {
    return (units * BASE_Y + (units >= 0 ? 4 : -4)) / 8;
}

i64 WndDialogBox(const WndDialogTemplate& dialogTemplate, WndDialogProc proc, i64 param) {
    if (!proc)
        return -1;
    auto* state = new DlgState;
    state->proc = proc;
    for (u32 i = 0; i < dialogTemplate.count; ++i) {
        const WndControlTemplate& t = dialogTemplate.controls[i];
        DlgControl c{t.id, t.kind, t.flags,
                     {WndDialogUnitsX(t.x), WndDialogUnitsY(t.y), WndDialogUnitsX(t.x + t.width),
                      WndDialogUnitsY(t.y + t.height)},
                     Wide(t.text)};
        state->controls.push_back(c);
    }
    state->font = WndFontCreate(-11, 400, false, WND_FACE_DIALOG);
    state->fixedFont = WndFontCreate(-12, 400, false, "Courier New");
    // The window's procedure finds the state as soon as the window exists.
    WndCreateInfo info{dialogTemplate.title ? dialogTemplate.title : u"",
                       WND_POS_CENTER,
                       WND_POS_CENTER,
                       u32(std::max(WndDialogUnitsX(dialogTemplate.width), 1)),
                       u32(std::max(WndDialogUnitsY(dialogTemplate.height), 1)),
                       WND_STYLE_VISIBLE | WND_STYLE_SYSMENU,
                       nullptr,
                       DialogWndProc,
                       nullptr};
    // WndCreate sends WM_CREATE and the activation before it returns the handle: the state joins
    // the table right after, and the window's procedure hands those to the default.
    WndHandle window = WndCreate(info);
    if (!window) {
        WndFontDestroy(state->font);
        WndFontDestroy(state->fixedFont);
        delete state;
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(s_dialogsLock);
        s_dialogs.emplace_back(window, state);
    }
    proc(window, WM_INITDIALOG, 0, param);
    if (!state->focus)
        MoveFocus(state, false);
    WndInvalidate(window);
    while (!state->ended) {
        WndMsg msg;
        if (!WndGetMessage(&msg)) {
            // A quit ends the dialog and stays for the loop outside it.
            WndPostQuitMessage(i32(msg.wParam));
            if (!state->ended) {
                state->ended = true;
                state->result = IDCANCEL;
            }
            break;
        }
        WndTranslateMessage(msg);
        WndDispatchMessage(msg);
        if (msg.window == window && msg.message == WM_CLOSE && !state->ended && !WndInputIsLive()) {
            // Nothing can answer the dialog and its procedure kept it open: it ends here rather
            // than wait for ever.
            state->ended = true;
            state->result = IDCANCEL;
        }
    }
    WndDestroy(window);
    {
        std::lock_guard<std::mutex> lock(s_dialogsLock);
        s_dialogs.erase(std::remove_if(s_dialogs.begin(), s_dialogs.end(),
                                       [&](const auto& e) { return e.second == state; }),
                        s_dialogs.end());
    }
    const i64 result = state->result;
    WndFontDestroy(state->font);
    WndFontDestroy(state->fixedFont);
    delete state;
    return result;
}

void WndEndDialog(WndHandle dialog, i64 result) {
    if (DlgState* state = StateOf(dialog)) {
        state->ended = true;
        state->result = result;
    }
}

bool WndIsDialog(WndHandle dialog) {
    return StateOf(dialog) != nullptr;
}

void WndDialogSetData(WndHandle dialog, void* data) {
    if (DlgState* state = StateOf(dialog))
        state->data = data;
}

void* WndDialogGetData(WndHandle dialog) {
    DlgState* state = StateOf(dialog);
    return state ? state->data : nullptr;
}

bool WndSetItemText(WndHandle dialog, u32 id, const char* utf8) {
    DlgControl* c = ControlOf(dialog, id);
    if (!c)
        return false;
    c->text = Wide(utf8);
    WndInvalidate(dialog);
    return true;
}

u32 WndGetItemText(WndHandle dialog, u32 id, char* out, u32 bytes) {
    if (!out || !bytes)
        return 0;
    out[0] = 0;
    DlgControl* c = ControlOf(dialog, id);
    if (!c)
        return 0;
    const std::string text = WndWideToUtf8(c->text.data(), u32(c->text.size()));
    u32 n = u32(std::min<size_t>(text.size(), bytes - 1));
    // Never cut inside a character.
    while (n > 0 && n < text.size() && (u8(text[n]) & 0xC0) == 0x80)
        --n;
    std::copy_n(text.data(), n, out);
    out[n] = 0;
    return n;
}

u32 WndGetItemTextLength(WndHandle dialog, u32 id) {
    DlgControl* c = ControlOf(dialog, id);
    return c ? u32(c->text.size()) : 0;
}

namespace {
bool SetFlag(WndHandle dialog, u32 id, u32 flag, bool on) {
    DlgControl* c = ControlOf(dialog, id);
    if (!c)
        return false;
    c->flags = on ? (c->flags | flag) : (c->flags & ~flag);
    WndInvalidate(dialog);
    return true;
}
bool HasFlag(WndHandle dialog, u32 id, u32 flag) {
    DlgControl* c = ControlOf(dialog, id);
    return c && (c->flags & flag) != 0;
}
}  // namespace

bool WndShowItem(WndHandle dialog, u32 id, bool show) {
    return SetFlag(dialog, id, WND_CONTROL_HIDDEN, !show);
}

bool WndIsItemVisible(WndHandle dialog, u32 id) {
    return ControlOf(dialog, id) && !HasFlag(dialog, id, WND_CONTROL_HIDDEN);
}

bool WndEnableItem(WndHandle dialog, u32 id, bool enable) {
    return SetFlag(dialog, id, WND_CONTROL_DISABLED, !enable);
}

bool WndIsItemEnabled(WndHandle dialog, u32 id) {
    return ControlOf(dialog, id) && !HasFlag(dialog, id, WND_CONTROL_DISABLED);
}

bool WndCheckItem(WndHandle dialog, u32 id, bool checked) {
    return SetFlag(dialog, id, WND_CONTROL_CHECKED, checked);
}

bool WndIsItemChecked(WndHandle dialog, u32 id) {
    return HasFlag(dialog, id, WND_CONTROL_CHECKED);
}

bool WndLimitItemText(WndHandle dialog, u32 id, u32 chars) {
    DlgControl* c = ControlOf(dialog, id);
    if (!c)
        return false;
    c->limit = chars;
    return true;
}

bool WndSetItemFocus(WndHandle dialog, u32 id) {
    DlgState* state = StateOf(dialog);
    if (!state || !ControlOf(dialog, id))
        return false;
    state->focus = id;
    return true;
}

u32 WndGetItemFocus(WndHandle dialog) {
    DlgState* state = StateOf(dialog);
    if (!state)
        return 0;
    DlgControl* c = Focused(state);
    return c ? c->id : 0;
}

bool WndGetItemScreenRect(WndHandle dialog, u32 id, WndRect* out) {
    DlgControl* c = ControlOf(dialog, id);
    i32 x = 0, y = 0;
    if (!c || !out || !WndClientToScreen(dialog, &x, &y))
        return false;
    *out = {c->rect.left + x, c->rect.top + y, c->rect.right + x, c->rect.bottom + y};
    return true;
}

namespace {
i64 MessageBoxProc(WndHandle dialog, u32 message, u64 wParam, i64) {
    if (message == WM_COMMAND && (wParam == IDOK || wParam == IDCANCEL)) {
        WndEndDialog(dialog, i64(wParam));
        return 1;
    }
    return 0;
}
}  // namespace

i64 WndMessageBox(WndHandle, const char* text, const char* caption) {
    const WndControlTemplate controls[] = {
        {1000, WND_CONTROL_STATIC, 0, 10, 10, 240, 48, text},
        {IDOK, WND_CONTROL_DEFAULT_BUTTON, WND_CONTROL_TAB_STOP, 105, 64, 50, 14, "OK"},
    };
    const std::u16string title = Wide(caption);
    const WndDialogTemplate box{title.c_str(), 260, 86, controls, 2};
    return WndDialogBox(box, MessageBoxProc, 0);
}
