// The window table, the window procedure, message pumping, painting, fonts and text.
#include "Engine/Window/Window.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct FontEntry {
    WndFont* font;
    u32 height;  // absolute
};

struct WindowEntry {
    std::vector<u8> pixels;   // the ordinary window's 24-bit buffer, made on first paint
    std::vector<u8> layered;  // the layered window's 32-bit buffer
    std::vector<FontEntry> fonts;
    bool memDc = false;  // painting
    CWindow* object = nullptr;
    u32 width = 0, height = 0;
    WndHandle window = nullptr;
    bool layered_ = false;
    bool used = false;
};

TArray<WindowEntry*> s_entries;
TArray<u32> s_free;
u32 s_creating = ~0u;
u32 s_codePage = 1252;
u32 s_uiLanguage = 0;

constexpr u32 BUTTON_FACE = 0xD4D0C8;  // 0x00RRGGBB
constexpr u32 LANGUAGE_KOREAN = 1;
constexpr u32 LANGUAGE_CHINESE = 5;

WindowEntry* Entry(u32 index) {
    ASSERT_TEXT(index < s_entries.Count(), "index < m_count");
    return index < s_entries.Count() ? s_entries[index] : nullptr;
}

WindowEntry* EntryOf(const CWindow* window) {
    return window ? Entry(window->Index()) : nullptr;
}

bool EastAsianCodePage() {
    return s_codePage == 932 || s_codePage == 936 || s_codePage == 949 || s_codePage == 950;
}

void PaintOrdinary(WindowEntry* data) {
    ASSERT(data && !data->layered_);
    if (!data || data->layered_ || !data->window)
        return;
    const size_t bytes = size_t(data->width) * data->height * 3;
    if (data->pixels.size() != bytes)
        data->pixels.assign(bytes, 0);
    for (size_t i = 0; i < bytes; i += 3) {
        data->pixels[i + 0] = u8(BUTTON_FACE);
        data->pixels[i + 1] = u8(BUTTON_FACE >> 8);
        data->pixels[i + 2] = u8(BUTTON_FACE >> 16);
    }
    data->memDc = true;
    data->object->Paint(data->pixels.data(), data->width);
    data->memDc = false;
    WndPresent(data->window, {data->pixels.data(), data->width, data->height, data->width * 3, 3});
}

void PaintLayered(WindowEntry* data) {
    ASSERT(data && data->layered_);
    if (!data || !data->layered_ || !data->window)
        return;
    WndPresent(data->window, {data->layered.data(), data->width, data->height, data->width * 4, 4});
}

void Paint(WindowEntry* data) {
    if (data->layered_)
        PaintLayered(data);
    else
        PaintOrdinary(data);
}

i64 WindowProc(WndHandle window, u32 message, u64 wParam, i64 lParam) {
    u32 index = u32(reinterpret_cast<uintptr_t>(WndGetUserData(window)));
    if (message == WM_CREATE) {
        index = s_creating;
        WndSetUserData(window, reinterpret_cast<void*>(uintptr_t(index)));
        if (WindowEntry* data = Entry(index))
            data->window = window;
        return 0;
    }
    WindowEntry* data = index < s_entries.Count() ? s_entries[index] : nullptr;
    if (!data || data->window != window)
        return WndDefProc(window, message, wParam, lParam);
    switch (message) {
    case WM_DESTROY:
        data->window = nullptr;
        break;
    case WM_PAINT:
        WndValidate(window);
        Paint(data);
        return 0;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_KEYMENU)
            return 0;
        break;
    case WM_LBUTTONDOWN:
        WndSetCapture(window);
        break;
    case WM_LBUTTONUP:
        WndReleaseCapture();
        break;
    default:
        break;
    }
    const u32 handled = InputOnWindowMessage(window, message, wParam, lParam);
    InputRecord record;
    while (InputGetRecord(&record)) {
        // The object may have been deleted by an earlier record's handler.
        if (index >= s_entries.Count() || s_entries[index] != data || !data->object)
            continue;
        data->object->OnEvent(record);
    }
    if (handled)
        return 0;
    // A close is the input translation's: it destroyed the window already.
    if (message == WM_CLOSE)
        return 0;
    return WndDefProc(window, message, wParam, lParam);
}

}  // namespace

// ---- Windows --------------------------------------------------------------------------------------
CWindow::CWindow(const wchar* title, u32 width, u32 height, bool systemMenu, bool layered,
                 WndHandle parent) {
    width = (width + 3) & ~3u;
    height = (height + 3) & ~3u;
    if (s_free.Count()) {
        m_index = s_free.Pop();
    } else {
        m_index = s_entries.Count();
        s_entries.Add(nullptr);
    }
    auto* data = new WindowEntry;
    data->object = this;
    data->width = width;
    data->height = height;
    data->layered_ = layered;
    data->used = true;
    data->fonts.reserve(32);
    if (layered)
        data->layered.assign(size_t(width) * height * 4, 0);
    s_entries[m_index] = data;
    const u32 style = WND_STYLE_VISIBLE | (systemMenu ? WND_STYLE_SYSMENU : 0u) |
                      (layered ? WND_STYLE_LAYERED : 0u);
    WndCreateInfo info{title, WND_POS_CENTER, WND_POS_CENTER, width, height, style,
                       layered ? nullptr : parent, WindowProc, nullptr};
    s_creating = m_index;
    WndCreate(info);
    s_creating = ~0u;
    ASSERT(data->window);
    if (data->window)
        WndUpdate(data->window);
}

CWindow::~CWindow() {
    WindowEntry* data = Entry(m_index);
    if (!data)
        return;
    for (auto it = data->fonts.rbegin(); it != data->fonts.rend(); ++it)
        WndFontDestroy(it->font);
    ASSERT(!data->memDc);
    data->object = nullptr;
    if (data->window)
        WndDestroy(data->window);
    delete data;
    s_entries[m_index] = nullptr;
    s_free.Add(m_index);
    if (s_free.Count() == s_entries.Count()) {
        s_free.Clear();
        s_entries.Clear();
    }
}

u32 WindowPumpMessages(u32 wait) {
    bool open = false;
    for (WindowEntry* data : s_entries)
        open = open || (data && data->window);
    if (!open)
        return 0;
    WndMsg msg{};
    bool have = false;
    if (!WndPeekMessage(&msg, false)) {
        for (u32 i = 0; i < s_entries.Count(); ++i) {
            WindowEntry* data = s_entries[i];
            if (data && data->window && data->object)
                data->object->OnIdle();
        }
        // Without waiting, input that arrives meanwhile (a presenter's, a script's) is still taken.
        if (!wait) {
            if (!WndPeekMessage(&msg, true))
                return 1;
            have = true;
        }
    }
    if (!have && !WndGetMessage(&msg))
        return 1;
    if (msg.message == WM_QUIT)
        return 1;
    WndTranslateMessage(msg);
    WndDispatchMessage(msg);
    return 1;
}

void WindowDestroy(CWindow* window) {
    WindowEntry* data = EntryOf(window);
    if (data && data->window) {
        WndHandle handle = data->window;
        WndDestroy(handle);
        data->window = nullptr;
    }
}

WndHandle WindowGetHandle(const CWindow* window) {
    WindowEntry* data = EntryOf(window);
    return data ? data->window : nullptr;
}

u32 WindowGetWidth(const CWindow* window) {
    WindowEntry* data = EntryOf(window);
    return data ? data->width : 0;
}

u32 WindowGetHeight(const CWindow* window) {
    WindowEntry* data = EntryOf(window);
    return data ? data->height : 0;
}

bool WindowIsLayered(const CWindow* window) {
    WindowEntry* data = EntryOf(window);
    return data && data->layered_;
}

u8* WindowGetLayeredPixels(CWindow* window) {
    WindowEntry* data = EntryOf(window);
    return data && data->layered_ ? data->layered.data() : nullptr;
}

void WindowSetTimer(CWindow* window, u32 ms) {
    if (WindowEntry* data = EntryOf(window))
        WndSetTimer(data->window, 1, ms);
}

void WindowKillTimer(CWindow* window) {
    if (WindowEntry* data = EntryOf(window))
        WndKillTimer(data->window, 1);
}

// ---- Fonts and text --------------------------------------------------------------------------------
u32 WindowAddFont(CWindow* window, i32 height, bool bold, bool underline) {
    WindowEntry* data = EntryOf(window);
    if (!data)
        return 0;
    const u32 absolute = u32(height < 0 ? -height : height);
    const char* face = absolute <= 20 ? WND_FACE_DIALOG : WndGetDefaultFaceName();
    data->fonts.push_back({WndFontCreate(height, bold ? 700 : 400, underline, face), absolute});
    return u32(data->fonts.size() - 1);
}

namespace {
const FontEntry* FontOf(CWindow* window, u32 font) {
    WindowEntry* data = EntryOf(window);
    if (!data)
        return nullptr;
    ASSERT_TEXT(font < data->fonts.size(), "index < m_count");
    return font < data->fonts.size() ? &data->fonts[font] : nullptr;
}
}  // namespace

u32 WindowFontHeight(CWindow* window, u32 font) {
    const FontEntry* entry = FontOf(window, font);
    return entry ? entry->height : 0;
}

u32 WindowLineHeight(CWindow* window, u32 font) {
    const FontEntry* entry = FontOf(window, font);
    if (!entry)
        return 0;
    WndFontMetrics metrics;
    WndFontGetMetrics(entry->font, &metrics);
    return u32(std::max(1, metrics.height + metrics.leading));
}

const char* WindowFontFace(CWindow* window, u32 font) {
    const FontEntry* entry = FontOf(window, font);
    return entry ? WndFontGetFace(entry->font) : "";
}

u32 WindowEastAsianLineGap(CWindow* window, u32 font) {
    const FontEntry* entry = FontOf(window, font);
    if (!entry || !EastAsianCodePage() ||
        (s_uiLanguage != LANGUAGE_KOREAN && s_uiLanguage != LANGUAGE_CHINESE))
        return 0;
    return entry->height < 12 ? 1 : entry->height < 18 ? 2 : 3;
}

i32 WindowTextWidth(CWindow* window, u32 font, const char* text) {
    const FontEntry* entry = FontOf(window, font);
    return entry && text ? WndFontTextWidth(entry->font, text, StrLen(text)) : 0;
}

void WindowSetTextLocale(u32 systemCodePage, u32 uiLanguage) {
    s_codePage = systemCodePage;
    s_uiLanguage = uiLanguage;
}

void WindowDrawText(CWindow* window, u32 font, u32 colour, const WndRect& rect, u32 flags,
                    const char* text, const char** next) {
    WindowEntry* data = EntryOf(window);
    const FontEntry* entry = FontOf(window, font);
    if (next)
        *next = text;
    if (!data || !entry || !text)
        return;
    ASSERT_TEXT(data->memDc, "data->memDc");
    if (!data->memDc)
        return;
    u32 length = 0;
    while (text[length] && text[length] != '\n')
        ++length;
    if (flags & WINDOW_TEXT_WRAP) {
        // The longest prefix that fits, cut between characters.
        const i32 room = rect.right - rect.left;
        u32 fit = 0;
        for (u32 end = 1; end <= length; ++end) {
            if (end < length && (u8(text[end]) & 0xC0) == 0x80)
                continue;
            if (WndFontTextWidth(entry->font, text, end) > room)
                break;
            fit = end;
        }
        const bool wholeWords = !((s_codePage == 949 && s_uiLanguage == LANGUAGE_KOREAN) ||
                                  (s_codePage == 936 && s_uiLanguage == LANGUAGE_CHINESE));
        if (fit < length && wholeWords) {
            u32 space = fit;
            while (space > 0 && text[space] != ' ')
                --space;
            if (space > 0)
                fit = space;
        }
        if (!fit && length)
            fit = 1;  // at least one byte of progress
        while (fit < length && (u8(text[fit]) & 0xC0) == 0x80)
            ++fit;
        length = fit;
    }
    WndFontMetrics metrics;
    WndFontGetMetrics(entry->font, &metrics);
    const i32 width = WndFontTextWidth(entry->font, text, length);
    i32 x = rect.left, y = rect.top;
    if (flags & WINDOW_TEXT_RIGHT)
        x = rect.right - width;
    else if (flags & WINDOW_TEXT_CENTER)
        x = rect.left + (rect.right - rect.left - width) / 2;
    if (flags & WINDOW_TEXT_BOTTOM)
        y = rect.bottom - metrics.height;
    else if (flags & WINDOW_TEXT_VCENTER)
        y = rect.top + (rect.bottom - rect.top - metrics.height) / 2;
    const WndBitmap bitmap{data->pixels.data(), data->width, data->height, data->width * 3, 3};
    WndFontDrawText(entry->font, bitmap, x, y, colour,
                    (flags & WINDOW_TEXT_WRAP) ? nullptr : &rect, text, length);
    if (next) {
        const char* after = text + length;
        while (*after == ' ')
            ++after;
        if (*after == '\r')
            ++after;
        if (*after == '\n')
            ++after;
        *next = after;
    }
}

void WindowRedraw(CWindow* window) {
    WindowEntry* data = EntryOf(window);
    if (!data || !data->window)
        return;
    WndValidate(data->window);
    Paint(data);
}
