// UTF-8 and UTF-16 at the boundary with other programs (the clipboard, window titles).
#include "Platform/Window/Window.h"

namespace {

void AddCodePoint(u32 cp, TArray<wchar>* out) {
    if (cp >= 0x10000) {
        out->Add(wchar(0xD800 + ((cp - 0x10000) >> 10)));
        out->Add(wchar(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
        out->Add(wchar(cp));
    }
}

}  // namespace

void WndUtf8ToWide(const u8* bytes, size_t count, TArray<wchar>* out) {
    for (size_t i = 0; i < count;) {
        const u8 lead = bytes[i];
        u32 need, cp, min;
        if (lead < 0x80) {
            out->Add(wchar(lead));
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            need = 1, cp = lead & 0x1F, min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            need = 2, cp = lead & 0x0F, min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            need = 3, cp = lead & 0x07, min = 0x10000;
        } else {
            out->Add(wchar(0xFFFD));
            ++i;
            continue;
        }
        bool bad = false;
        for (u32 k = 1; k <= need; ++k) {
            if (i + k >= count || (bytes[i + k] & 0xC0) != 0x80) {
                bad = true;
                break;
            }
            cp = (cp << 6) | (bytes[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not characters.
        if (bad || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
            out->Add(wchar(0xFFFD));
            ++i;
            continue;
        }
        AddCodePoint(cp, out);
        i += need + 1;
    }
}

std::string WndWideToUtf8(const wchar* text, u32 chars) {
    std::string out;
    for (u32 i = 0; text && i < chars; ++i) {
        u32 cp = text[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < chars && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}
