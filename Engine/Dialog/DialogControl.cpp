// The renderer's primitives (every one clipped to the buffer), BC1 decoding, the background image
// and the controls.
#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Log.h"
#include "Engine/Dialog/Dialog.h"
#include "Services/Compress/Compress.h"

#include <algorithm>
#include <cstring>

// The generated background image (Tools/DialogArt).
extern const u32 g_dialogBackgroundWidth;
extern const u32 g_dialogBackgroundHeight;
extern const u32 g_dialogBackgroundBlockBytes;
extern const u32 g_dialogBackgroundBytes;
extern const u8 g_dialogBackground[];

namespace {

void BlendAt(u8* p, u32 colour) {
    const u32 a = colour >> 24;
    p[0] = DialogBlend(a, colour & 0xFF, p[0]);
    p[1] = DialogBlend(a, (colour >> 8) & 0xFF, p[1]);
    p[2] = DialogBlend(a, (colour >> 16) & 0xFF, p[2]);
}

u32 Rgb(u32 colour) {
    return colour & 0xFFFFFF;
}

u32 Shade(u32 colour, i32 delta) {
    u32 out = colour & 0xFF000000;
    for (u32 shift = 0; shift < 24; shift += 8) {
        const i32 c = std::clamp(i32((colour >> shift) & 0xFF) + delta, 0, 255);
        out |= u32(c) << shift;
    }
    return out;
}

}  // namespace

// ---- Images -------------------------------------------------------------------------------------
const DialogImageDesc* DialogGetBackgroundImage() {
    static const DialogImageDesc desc{g_dialogBackgroundWidth, g_dialogBackgroundHeight,
                                      g_dialogBackgroundBytes, g_dialogBackground,
                                      g_dialogBackgroundBlockBytes};
    return &desc;
}

void DialogDecodeBc1Block(const u8 block[8], u32 out[16]) {
    const u32 c0 = u32(block[0]) | u32(block[1]) << 8;
    const u32 c1 = u32(block[2]) | u32(block[3]) << 8;
    u32 r[4], g[4], b[4], a[4] = {255, 255, 255, 255};
    for (u32 i = 0; i < 2; ++i) {
        const u32 c = i ? c1 : c0;
        const u32 r5 = (c >> 11) & 31, g6 = (c >> 5) & 63, b5 = c & 31;
        r[i] = (r5 << 3) | (r5 >> 2);
        g[i] = (g6 << 2) | (g6 >> 4);
        b[i] = (b5 << 3) | (b5 >> 2);
    }
    if (c0 > c1) {
        r[2] = (2 * r[0] + r[1] + 1) / 3;
        g[2] = (2 * g[0] + g[1] + 1) / 3;
        b[2] = (2 * b[0] + b[1] + 1) / 3;
        r[3] = (r[0] + 2 * r[1] + 1) / 3;
        g[3] = (g[0] + 2 * g[1] + 1) / 3;
        b[3] = (b[0] + 2 * b[1] + 1) / 3;
    } else {
        r[2] = (r[0] + r[1] + 1) / 2;
        g[2] = (g[0] + g[1] + 1) / 2;
        b[2] = (b[0] + b[1] + 1) / 2;
        r[3] = g[3] = b[3] = a[3] = 0;
    }
    const u32 indices = u32(block[4]) | u32(block[5]) << 8 | u32(block[6]) << 16 | u32(block[7]) << 24;
    for (u32 i = 0; i < 16; ++i) {
        const u32 k = (indices >> (2 * i)) & 3;
        out[i] = a[k] << 24 | r[k] << 16 | g[k] << 8 | b[k];
    }
}

void DialogCenterRect(WndRect* out, const WndRect& within, DialogSize size, DialogSize bounds) {
    const i32 w = i32(size.width), h = i32(size.height);
    i32 left = within.left + (within.right - within.left) / 2 - w / 2;
    i32 top = within.top + (within.bottom - within.top) / 2 - h / 2;
    if (left + w > i32(bounds.width))
        left = i32(bounds.width) - w;
    if (top + h > i32(bounds.height))
        top = i32(bounds.height) - h;
    *out = {left, top, left + w, top + h};
    if (out->left < 0) {
        out->left = 0;
        out->right = std::min(w, i32(bounds.width));
    }
    if (out->top < 0) {
        out->top = 0;
        out->bottom = std::min(h, i32(bounds.height));
    }
}

// ---- The renderer ------------------------------------------------------------------------------------
WndRect CDialogRenderer::Clip(const WndRect& rect) const {
    return {std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, i32(m_width)),
            std::min(rect.bottom, i32(m_height))};
}

u8* CDialogRenderer::PixelAddress(i32 x, i32 y, u32* stride) {
    ASSERT_TEXT(m_bits, "m_bits");
    if (stride)
        *stride = m_stride;
    if (!m_bits)
        return nullptr;
    return m_bits + (size_t(y) * m_stride + size_t(x)) * 3;
}

void CDialogRenderer::FillRect(u32 colour, const WndRect& rect) {
    const WndRect r = Clip(rect);
    for (i32 y = r.top; y < r.bottom; ++y) {
        u8* p = PixelAddress(r.left, y, nullptr);
        if (!p)
            return;
        for (i32 x = r.left; x < r.right; ++x, p += 3)
            BlendAt(p, colour);
    }
}

void CDialogRenderer::DrawFrame(u32 colour, const WndRect& rect, u32 thickness) {
    const i32 t = i32(thickness);
    if (rect.right - rect.left <= 2 * t || rect.bottom - rect.top <= 2 * t) {
        FillRect(colour, rect);
        return;
    }
    FillRect(colour, {rect.left, rect.top, rect.right, rect.top + t});
    FillRect(colour, {rect.left, rect.bottom - t, rect.right, rect.bottom});
    FillRect(colour, {rect.left, rect.top + t, rect.left + t, rect.bottom - t});
    FillRect(colour, {rect.right - t, rect.top + t, rect.right, rect.bottom - t});
}

void CDialogRenderer::DrawDottedRect(u32 colour, const WndRect& rect) {
    auto dot = [&](i32 x, i32 y) {
        if (x >= 0 && y >= 0 && x < i32(m_width) && y < i32(m_height))
            BlendAt(PixelAddress(x, y, nullptr), colour);
    };
    for (i32 x = rect.left + 1; x < rect.right - 1; x += 2) {
        dot(x, rect.top);
        dot(x, rect.bottom - 1);
    }
    for (i32 y = rect.top + 1; y < rect.bottom - 1; y += 2) {
        dot(rect.left, y);
        dot(rect.right - 1, y);
    }
}

u32 CDialogRenderer::FontOf(u32 flags) const {
    const u32 size = (flags & DIALOG_TEXT_LARGE) ? 2 : (flags & DIALOG_TEXT_MEDIUM) ? 1 : 0;
    const u32 style = (flags & DIALOG_TEXT_BOLD) ? 1 : (flags & DIALOG_TEXT_UNDERLINE) ? 2 : 0;
    return m_fonts[size * 3 + style];
}

i32 CDialogRenderer::TextWidth(u32 flags, const char* text) {
    return WindowTextWidth(m_window, FontOf(flags), text);
}

void CDialogRenderer::DrawText(u32 colour, const WndRect& rect, u32 flags, const char* text) {
    ASSERT_TEXT(m_bits, "m_bits");
    if (!m_bits || !text)
        return;
    const u32 font = FontOf(flags);
    const u32 placement = flags & (DIALOG_TEXT_CENTER | DIALOG_TEXT_RIGHT | DIALOG_TEXT_VCENTER |
                                   DIALOG_TEXT_BOTTOM);
    if (!(flags & DIALOG_TEXT_LINES)) {
        WindowDrawText(m_window, font, Rgb(colour), rect, placement, text, nullptr);
        return;
    }
    // Lines one below the other, a line's height and the font's leading apart.
    const i32 height = i32(WindowLineHeight(m_window, font));
    const char* line = text;
    i32 top = rect.top;
    while (*line && top < rect.bottom) {
        const char* next = line;
        WindowDrawText(m_window, font, Rgb(colour), {rect.left, top, rect.right, rect.bottom},
                       placement | WINDOW_TEXT_WRAP, line, &next);
        if (next == line)
            break;
        line = next;
        top += height;
    }
}

void CDialogRenderer::FillPattern(const u32* colours, u32 count, const WndRect& rect) {
    if (!count)
        return;
    const WndRect r = Clip(rect);
    for (i32 y = r.top; y < r.bottom; ++y) {
        u8* p = PixelAddress(r.left, y, nullptr);
        if (!p)
            return;
        for (i32 x = r.left; x < r.right; ++x, p += 3) {
            const u32 c = colours[u32(x - rect.left) % count];
            p[0] = u8(c);
            p[1] = u8(c >> 8);
            p[2] = u8(c >> 16);
        }
    }
}

void CDialogRenderer::DrawBc1(const u8* blocks, u32 blockBytes, u32 width, u32 height,
                              const WndRect& rect) {
    const u32 blocksWide = (width + 3) / 4;
    if (!width || !height || u64(blocksWide) * ((height + 3) / 4) * 8 > blockBytes)
        return;
    const WndRect r = Clip(rect);
    u32 decoded[16];
    i64 decodedBlock = -1;
    for (i32 y = r.top; y < r.bottom; ++y) {
        const u32 iy = u32(y - rect.top) % height;
        u8* p = PixelAddress(r.left, y, nullptr);
        if (!p)
            return;
        for (i32 x = r.left; x < r.right; ++x, p += 3) {
            const u32 ix = u32(x - rect.left) % width;
            const i64 block = i64(iy / 4) * blocksWide + ix / 4;
            if (block != decodedBlock) {
                DialogDecodeBc1Block(blocks + block * 8, decoded);
                decodedBlock = block;
            }
            const u32 c = decoded[(iy % 4) * 4 + ix % 4];
            if (!(c >> 24))
                continue;  // transparent
            p[0] = u8(c);
            p[1] = u8(c >> 8);
            p[2] = u8(c >> 16);
        }
    }
}

// ---- Controls -------------------------------------------------------------------------------------
CDialogControl::CDialogControl(u32 id, const WndRect& rect, u32 bits)
    : m_bits(bits), m_id(id), m_rect(rect), m_width(u32(std::max(0, rect.right - rect.left))),
      m_height(u32(std::max(0, rect.bottom - rect.top))) {}

const char* CDialogControl::Text() const {
    return m_data.Count() ? reinterpret_cast<const char*>(m_data.Ptr()) : "";
}

void CDialogControl::SetText(const char* text) {
    m_data.SetCount(0);
    if (text)
        m_data.Add(reinterpret_cast<const u8*>(text), StrLen(text) + 1);
}

CDialogFill::CDialogFill(u32 id, const WndRect& rect, u32 colour)
    : CDialogControl(id, rect, 0), m_colour(colour) {}
void CDialogFill::Draw(CDialogRenderer& renderer) {
    renderer.FillRect(m_colour, m_rect);
}

CDialogFrame::CDialogFrame(u32 id, const WndRect& rect, u32 colour)
    : CDialogControl(id, rect, 0), m_colour(colour) {}
void CDialogFrame::Draw(CDialogRenderer& renderer) {
    renderer.DrawFrame(m_colour, m_rect, 2);
}

CDialogImage::CDialogImage(u32 id, const WndRect& rect, const DialogImageDesc& image)
    : CDialogControl(id, rect, 0), m_imageWidth(image.width), m_imageHeight(image.height),
      m_valid(false) {
    if (!image.compressed || image.compressedBytes > image.blockBytes) {
        LogWrite(LOG_ERROR, "Dialog: image of %u bytes does not fit its %u block bytes",
                 image.compressedBytes, image.blockBytes);
        return;
    }
    m_data.SetCount(image.blockBytes);
    m_valid = CmpDecompress(m_data.Ptr(), image.blockBytes, image.compressed,
                            image.compressedBytes) != 0;
}
void CDialogImage::Draw(CDialogRenderer& renderer) {
    if (m_valid)
        renderer.DrawBc1(m_data.Ptr(), m_data.Count(), m_imageWidth, m_imageHeight, m_rect);
}

CDialogPattern::CDialogPattern(u32 id, const WndRect& rect, u32 count, const u32* colours)
    : CDialogControl(id, rect, 0) {
    ASSERT_TEXT(count && colours, "patternCount");
    if (count && colours)
        m_data.Add(reinterpret_cast<const u8*>(colours), count * 4);
}
void CDialogPattern::Draw(CDialogRenderer& renderer) {
    TArray<u32> colours;
    colours.SetCount(m_data.Count() / 4);
    if (colours.Count())
        std::memcpy(colours.Ptr(), m_data.Ptr(), colours.Count() * 4);
    renderer.FillPattern(colours.Ptr(), colours.Count(), m_rect);
}

CDialogProgress::CDialogProgress(u32 id, const WndRect& rect, u32 colour, u32 value)
    : CDialogControl(id, rect, 0), m_colour(colour), m_value(value) {}
void CDialogProgress::Draw(CDialogRenderer& renderer) {
    const u32 value = std::min(m_value, FULL);
    const i32 width = i32(u64(m_width) * value / FULL);
    renderer.FillRect(m_colour, {m_rect.left, m_rect.top, m_rect.left + width, m_rect.bottom});
}

CDialogButton::CDialogButton(u32 id, const WndRect& rect, u32 bits, u32 faceColour,
                             u32 textColour, u32 textFlags, const char* text, bool hoverFocus)
    : CDialogControl(id, rect,
                     bits | DIALOG_BIT_BUTTON | DIALOG_BIT_TAB_STOP |
                         (hoverFocus ? DIALOG_BIT_HOVER_FOCUS : 0u)),
      m_face(faceColour), m_textColour(textColour), m_textFlags(textFlags) {
    SetText(text);
}
void CDialogButton::Draw(CDialogRenderer& renderer) {
    const bool pressed = (m_bits & DIALOG_BIT_PRESSED) != 0;
    const WndRect& r = m_rect;
    renderer.FillRect(m_face, r);
    const u32 light = Shade(m_face, 64), dark = Shade(m_face, -64);
    const u32 topLeft = pressed ? dark : light, bottomRight = pressed ? light : dark;
    renderer.FillRect(topLeft, {r.left, r.top, r.right, r.top + 1});
    renderer.FillRect(topLeft, {r.left, r.top + 1, r.left + 1, r.bottom});
    renderer.FillRect(bottomRight, {r.left + 1, r.bottom - 1, r.right, r.bottom});
    renderer.FillRect(bottomRight, {r.right - 1, r.top + 1, r.right, r.bottom - 1});
    if (m_bits & DIALOG_BIT_DEFAULT_MARK)
        renderer.DrawFrame(0xFF000000, r, 1);
    const i32 shift = pressed ? 1 : 0;
    renderer.DrawText(m_textColour, {r.left + shift, r.top + shift, r.right + shift, r.bottom + shift},
                      (m_textFlags & ~0xFu) | DIALOG_TEXT_CENTER | DIALOG_TEXT_VCENTER, Text());
    if ((m_bits & DIALOG_BIT_FOCUSED) && m_width > 8 && m_height > 8)
        renderer.DrawDottedRect(0xFF000000, {r.left + 4, r.top + 4, r.right - 4, r.bottom - 4});
}

CDialogLink::CDialogLink(u32 id, const WndRect& rect, u32 colour, u32 hoverColour, u32 textFlags,
                         const char* text)
    : CDialogControl(id, rect, DIALOG_BIT_BUTTON | DIALOG_BIT_HOVER_FOCUS | DIALOG_BIT_TAB_STOP),
      m_colour(colour), m_hoverColour(hoverColour), m_textFlags(textFlags) {
    SetText(text);
}
void CDialogLink::Draw(CDialogRenderer& renderer) {
    const u32 flags = (m_textFlags & ~DIALOG_TEXT_BOLD) | DIALOG_TEXT_UNDERLINE;
    renderer.DrawText((m_bits & DIALOG_BIT_HOT) ? m_hoverColour : m_colour, m_rect, flags, Text());
    if (m_bits & DIALOG_BIT_FOCUSED) {
        const i32 width = std::min(renderer.TextWidth(flags, Text()), i32(m_width));
        renderer.DrawDottedRect(0xFF000000, {m_rect.left - 1, m_rect.top, m_rect.left + width + 1,
                                             m_rect.bottom});
    }
}

CDialogLabel::CDialogLabel(u32 id, const WndRect& rect, u32 colour, u32 textFlags,
                           const char* text)
    : CDialogControl(id, rect, 0), m_colour(colour), m_textFlags(textFlags) {
    SetText(text);
}
void CDialogLabel::Draw(CDialogRenderer& renderer) {
    renderer.DrawText(m_colour, m_rect, m_textFlags, Text());
}
