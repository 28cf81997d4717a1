// Engine/Window/Window.h
// The small window layer beneath the program's own software-drawn dialogs, the modal message boxes
// and the download splash: a window owns a pixel buffer that the program fills itself (24-bit
// rows of blue, green, red for an ordinary window; 32-bit with alpha for a layered one). The layer
// keeps a table of open windows, pumps their messages, hands their input records to the window
// object, makes fonts, measures and draws text, and shows the buffer.
//
// Threads: windows, their table and their messages belong to the thread that created them; there
// is no lock. Failure: a window that cannot be created fails "data->window"; unknown entries fail
// "index < m_count".
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Input/Input.h"

class CWindow {
public:
    // width and height are rounded up to multiples of 4. Creates the window centred on the screen;
    // a layered window has no parent.
    CWindow(const wchar* title, u32 width, u32 height, bool systemMenu, bool layered,
            WndHandle parent);
    virtual ~CWindow();
    CWindow(const CWindow&) = delete;
    CWindow& operator=(const CWindow&) = delete;

    // Called when the message queue is empty.
    virtual void OnIdle() {}
    // An input record made from one of the window's messages.
    virtual void OnEvent(const InputRecord& record) { (void)record; }
    // Paints into the window's 24-bit buffer; width is the row length in pixels.
    virtual void Paint(u8* pixels, u32 width) {
        (void)pixels;
        (void)width;
    }

    u32 Index() const { return m_index; }

private:
    u32 m_index;
};

// 0 when no window of the table is open; else 1 after handling at most one message (waiting for one
// when wait is set). With no message waiting, every window object's OnIdle runs first.
u32 WindowPumpMessages(u32 wait);
// Destroys the window (the entry stays until its object goes).
void WindowDestroy(CWindow* window);
// The window system's handle; null after the window was destroyed.
WndHandle WindowGetHandle(const CWindow* window);
u32 WindowGetWidth(const CWindow* window);
u32 WindowGetHeight(const CWindow* window);
bool WindowIsLayered(const CWindow* window);
// The 32-bit buffer of a layered window (width × height pixels), which its owner fills.
u8* WindowGetLayeredPixels(CWindow* window);

// Timer id 1 of the window.
void WindowSetTimer(CWindow* window, u32 ms);
void WindowKillTimer(CWindow* window);

// Returns the font's index. A font of absolute height 20 or less uses the dialog face, a larger
// one the system's default face.
u32 WindowAddFont(CWindow* window, i32 height, bool bold, bool underline);
u32 WindowFontHeight(CWindow* window, u32 font);
// The distance between lines of the font: its cell height and its leading.
u32 WindowLineHeight(CWindow* window, u32 font);
// The face the font was made with.
const char* WindowFontFace(CWindow* window, u32 font);
// 0 unless the system code page is East Asian and so is the user interface language; then 1 for
// fonts below 12 pixels, 2 below 18, 3 otherwise.
u32 WindowEastAsianLineGap(CWindow* window, u32 font);
i32 WindowTextWidth(CWindow* window, u32 font, const char* text);

// The locale the text functions consult: the system code page (1252 by default) and the user
// interface language (Core/Basics/Language.h ids).
void WindowSetTextLocale(u32 systemCodePage, u32 uiLanguage);

// Text flags of WindowDrawText.
enum : u32 {
    WINDOW_TEXT_CENTER = 0x1,
    WINDOW_TEXT_RIGHT = 0x2,
    WINDOW_TEXT_VCENTER = 0x4,
    WINDOW_TEXT_BOTTOM = 0x8,
    WINDOW_TEXT_WRAP = 0x10,
};
// Draws one line of the narrow (UTF-8) text, up to the first line feed, while the window paints
// (asserts "data->memDc" otherwise). With WINDOW_TEXT_WRAP the line is cut to the rectangle's
// width, back to its last space unless Korean or Chinese text is set up; without it the text is
// clipped to the rectangle. Always clipped to the buffer. colour is 0x00RRGGBB. *next (when given)
// points after the drawn part, past spaces and one line break.
void WindowDrawText(CWindow* window, u32 font, u32 colour, const WndRect& rect, u32 flags,
                    const char* text, const char** next);
// Paints now.
void WindowRedraw(CWindow* window);

// Deletes the object and clears the pointer.
template <class T>
void DeleteOwned(T** pointer) {
    delete *pointer;
    *pointer = nullptr;
}
