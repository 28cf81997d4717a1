// Engine/Dialog/Dialog.h
// Software-drawn dialogs: a dialog draws its controls pixel by pixel into its window's 24-bit
// buffer and turns the window's input records into focus changes, pressed controls and commands.
// Also the modal message boxes built on them.
//
// Colours are 0xAARRGGBB; the alpha weights every blend. Every primitive is clipped to the buffer
// (and images, patterns and text to their rectangles). Threads: a dialog is used by the thread that
// owns its window. Failures: a missing control id asserts "control", drawing without a buffer
// "m_bits", a pattern without colours "patternCount".
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Engine/Window/Window.h"

// ---------------------------------------------------------------------------------------------
// Blending and images
// ---------------------------------------------------------------------------------------------
// One channel of a colour over a pixel: floor((a × src + (255 − a) × old + 128) / 255).
inline u8 DialogBlend(u32 alpha, u32 src, u32 old) {
    const u32 x = alpha * src + (255 - alpha) * old + 128 + 1;
    return u8((x + (x >> 8)) >> 8);  // x / 255 for every x the blend can make
}

// A BC1 image: width and height in pixels, the compressed bytes (CmpDecompress) and the byte count
// of the blocks they hold.
struct DialogImageDesc {
    u32 width;
    u32 height;
    u32 compressedBytes;
    const u8* compressed;
    u32 blockBytes;
};
// The background image embedded in the program (our own art, 512 × 360).
const DialogImageDesc* DialogGetBackgroundImage();

// Decodes one BC1 block into 16 pixels 0xAARRGGBB (alpha 0: transparent), rows top down.
void DialogDecodeBc1Block(const u8 block[8], u32 out[16]);

struct DialogSize {
    u32 width, height;
};
// The rectangle of the size centred in within, moved left or up to end at the bounds when it
// passes them, and then, when it starts before 0, moved to 0 with its far edge held at the bound.
void DialogCenterRect(WndRect* out, const WndRect& within, DialogSize size, DialogSize bounds);

// ---------------------------------------------------------------------------------------------
// Controls
// ---------------------------------------------------------------------------------------------
// State bits.
enum : u32 {
    DIALOG_BIT_BUTTON = 0x001,
    DIALOG_BIT_DEFAULT_BUTTON = 0x004,
    DIALOG_BIT_HOVER_FOCUS = 0x008,
    DIALOG_BIT_TAB_STOP = 0x010,
    DIALOG_BIT_DEFAULT_MARK = 0x020,
    DIALOG_BIT_PRESSED = 0x040,
    DIALOG_BIT_FOCUSED = 0x080,
    DIALOG_BIT_HOT = 0x100,
};

// Text flags: placement (as WindowDrawText) with several lines for 0x10, and the font.
enum : u32 {
    DIALOG_TEXT_CENTER = 0x01,
    DIALOG_TEXT_RIGHT = 0x02,
    DIALOG_TEXT_VCENTER = 0x04,
    DIALOG_TEXT_BOTTOM = 0x08,
    DIALOG_TEXT_LINES = 0x10,
    DIALOG_TEXT_BOLD = 0x20,
    DIALOG_TEXT_UNDERLINE = 0x40,
    DIALOG_TEXT_MEDIUM = 0x80,  // height -18
    DIALOG_TEXT_LARGE = 0x100,  // height -22 (else -15)
};

class CDialogDialog;

// What controls draw with: the current buffer (set only while the dialog paints) and the fonts.
class CDialogRenderer {
public:
    void FillRect(u32 colour, const WndRect& rect);
    void DrawFrame(u32 colour, const WndRect& rect, u32 thickness);
    // Every second pixel of the border, starting one pixel in from each corner.
    void DrawDottedRect(u32 colour, const WndRect& rect);
    void DrawText(u32 colour, const WndRect& rect, u32 flags, const char* text);
    i32 TextWidth(u32 flags, const char* text);
    // The pixel's address, and the row length in pixels. Asserts "m_bits".
    u8* PixelAddress(i32 x, i32 y, u32* stride);
    // Copies (no blend) the colours in turn along each row.
    void FillPattern(const u32* colours, u32 count, const WndRect& rect);
    // Tiles BC1 blocks of a width × height image over the rectangle; transparent pixels keep the
    // buffer.
    void DrawBc1(const u8* blocks, u32 blockBytes, u32 width, u32 height, const WndRect& rect);

    u8* m_bits = nullptr;
    u32 m_stride = 0;  // pixels per row
    u32 m_width = 0, m_height = 0;
    u32 m_fonts[9] = {};
    CWindow* m_window = nullptr;

private:
    WndRect Clip(const WndRect& rect) const;
    u32 FontOf(u32 flags) const;
};

class CDialogControl {
public:
    CDialogControl(u32 id, const WndRect& rect, u32 bits);
    virtual ~CDialogControl() = default;
    CDialogControl(const CDialogControl&) = delete;
    CDialogControl& operator=(const CDialogControl&) = delete;
    virtual void Draw(CDialogRenderer& renderer) = 0;

    // The text (with terminator) or other content.
    TArray<u8> m_data;
    u32 m_bits;
    u32 m_id;
    WndRect m_rect;
    u32 m_width, m_height;

protected:
    const char* Text() const;
    void SetText(const char* text);
};

class CDialogFill final : public CDialogControl {
public:
    CDialogFill(u32 id, const WndRect& rect, u32 colour);
    void Draw(CDialogRenderer& renderer) override;
    u32 m_colour;
};

class CDialogFrame final : public CDialogControl {
public:
    CDialogFrame(u32 id, const WndRect& rect, u32 colour);
    void Draw(CDialogRenderer& renderer) override;
    u32 m_colour;
};

class CDialogImage final : public CDialogControl {
public:
    CDialogImage(u32 id, const WndRect& rect, const DialogImageDesc& image);
    void Draw(CDialogRenderer& renderer) override;
    u32 m_imageWidth, m_imageHeight;
    bool m_valid;
};

class CDialogPattern final : public CDialogControl {
public:
    CDialogPattern(u32 id, const WndRect& rect, u32 count, const u32* colours);
    void Draw(CDialogRenderer& renderer) override;
};

class CDialogProgress final : public CDialogControl {
public:
    static constexpr u32 FULL = 4096;
    CDialogProgress(u32 id, const WndRect& rect, u32 colour, u32 value);
    void Draw(CDialogRenderer& renderer) override;
    u32 m_colour;
    u32 m_value;
};

class CDialogButton final : public CDialogControl {
public:
    CDialogButton(u32 id, const WndRect& rect, u32 bits, u32 faceColour, u32 textColour,
                  u32 textFlags, const char* text, bool hoverFocus = false);
    void Draw(CDialogRenderer& renderer) override;
    u32 m_face, m_textColour, m_textFlags;
};

class CDialogLink final : public CDialogControl {
public:
    CDialogLink(u32 id, const WndRect& rect, u32 colour, u32 hoverColour, u32 textFlags,
                const char* text);
    void Draw(CDialogRenderer& renderer) override;
    u32 m_colour, m_hoverColour, m_textFlags;
};

class CDialogLabel final : public CDialogControl {
public:
    CDialogLabel(u32 id, const WndRect& rect, u32 colour, u32 textFlags, const char* text);
    void Draw(CDialogRenderer& renderer) override;
    u32 m_colour, m_textFlags;
};

// ---------------------------------------------------------------------------------------------
// Dialogs
// ---------------------------------------------------------------------------------------------
class CDialogDialog : public CWindow {
public:
    CDialogDialog(const wchar* title, DialogSize size, bool systemMenu, WndHandle parent);
    ~CDialogDialog() override;

    // Redraws when dirty.
    virtual void Update();
    void OnEvent(const InputRecord& record) override;
    void Paint(u8* pixels, u32 stride) override;
    virtual void OnDeviceArrival() {}
    virtual void OnCommand(u32 id) { (void)id; }
    // Idle time updates the drawing.
    void OnIdle() override { Update(); }

    // The dialog owns the control; later controls lie on top.
    CDialogControl* AddControl(CDialogControl* control);
    void SetControlText(u32 id, const char* text, u32 bytes);
    void SetControlText(u32 id, const char* text);
    static void SetControlBits(CDialogControl* control, u32 value, u32 mask);
    // The topmost control holding the point, or null.
    CDialogControl* HitTest(i32 x, i32 y);
    CDialogControl* FindControl(u32 id);
    u32 ControlCount() const { return m_controls.Count(); }
    CDialogControl* Control(u32 index) { return m_controls[index]; }

    enum EFocusMove { FOCUS_FORWARD, FOCUS_BACKWARD, FOCUS_STAY };
    void MoveFocus(EFocusMove move);
    bool IsDirty() const { return m_dirty != 0; }
    void MarkDirty() { m_dirty = 1; }

    static constexpr u32 HOVER_MS = 500;

protected:
    CDialogRenderer m_renderer;

private:
    void Press(CDialogControl* control);
    void Fire(CDialogControl* control);
    void Hover(i32 x, i32 y);
    void FocusControl(CDialogControl* control);
    void StopHover();

    TArray<CDialogControl*> m_controls{64};
    u32 m_dirty = 1;
    bool m_hoverTimer = false;
};

// ---------------------------------------------------------------------------------------------
// Modal message boxes
// ---------------------------------------------------------------------------------------------
// Texts are UTF-8 and already looked up. The link shows the address of web page urlId and opens it.
class CMessageBox final : public CDialogDialog {
public:
    CMessageBox(const char* title, const char* text, const char* secondText, const char* yesText,
                const char* noText, u32 urlId, WndHandle parent, bool question);
    void OnCommand(u32 id) override;

    u32 m_done = 0;
    u32 m_urlId;
    u32 m_answer = 0;
    bool m_question;
};

constexpr u32 MESSAGE_BOX_BACKGROUND = 0xFFECE9D8;
constexpr u32 MESSAGE_BOX_TEXT = 0xFF000000;
constexpr u32 MESSAGE_BOX_LINK = 0xFF003399;
constexpr u32 MESSAGE_BOX_LINK_HOT = 0xFFFF3300;

// Shows the message box and returns when it has been closed.
void MessageBoxShowModal(const char* title, const char* text, const char* buttonText, u32 urlId,
                         WndHandle parent);
// 1 for yes, 0 for no or a closed window.
u32 MessageBoxShowChoice(const char* title, const char* text, const char* secondText,
                         const char* yesText, const char* noText, u32 urlId, WndHandle parent);
