// Core/Basics/StrCodec.h
// The UTF-8 <-> UTF-16 steps shared by the string library and the formatter (private to
// Core/Basics). UTF-8 is read strictly: a character above U+FFFF becomes a surrogate pair and a
// pair becomes its 4-byte form. Broken input never turns into a character a validator did not
// see: an overlong form, a surrogate code point, a code point above U+10FFFF, a stray or cut
// sequence each decode to U+FFFD (never to NUL or to ASCII), one U+FFFD for each maximal part of
// a sequence, which consumes only the bytes that belong to it. A lone surrogate unit encodes as
// U+FFFD. No character takes more than 3 bytes per UTF-16 unit.
#pragma once

#include "Core/Basics/Types.h"

namespace StrCodec {

constexpr wchar REPLACEMENT = 0xFFFD;

inline bool IsHighSurrogate(u32 c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
inline bool IsLowSurrogate(u32 c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// The UTF-8 bytes of the character at src[i] (i < count): 4 for a surrogate pair whose two units
// lie before count (*units 2), else those of the unit, a lone surrogate taking U+FFFD's 3.
inline u32 Utf8CharBytes(const wchar* src, u32 i, u32 count, u32* units) {
    const u32 c = src[i];
    *units = 1;
    if (c < 0x80)
        return 1;
    if (c < 0x800)
        return 2;
    if (IsHighSurrogate(c) && i + 1 < count && IsLowSurrogate(src[i + 1])) {
        *units = 2;
        return 4;
    }
    return 3;
}

// Writes the bytes Utf8CharBytes gives for src[i] to dst; returns their number.
inline u32 Utf8EncodeChar(char* dst, const wchar* src, u32 i, u32 count, u32* units) {
    u32 c = src[i];
    *units = 1;
    if (c < 0x80) {
        dst[0] = char(c);
        return 1;
    }
    if (c < 0x800) {
        dst[0] = char(0xC0 | (c >> 6));
        dst[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    if (IsHighSurrogate(c) && i + 1 < count && IsLowSurrogate(src[i + 1])) {
        c = 0x10000 + ((c - 0xD800) << 10) + (u32(src[i + 1]) - 0xDC00);
        *units = 2;
        dst[0] = char(0xF0 | (c >> 18));
        dst[1] = char(0x80 | ((c >> 12) & 0x3F));
        dst[2] = char(0x80 | ((c >> 6) & 0x3F));
        dst[3] = char(0x80 | (c & 0x3F));
        return 4;
    }
    if (c >= 0xD800 && c <= 0xDFFF)
        c = REPLACEMENT;
    dst[0] = char(0xE0 | (c >> 12));
    dst[1] = char(0x80 | ((c >> 6) & 0x3F));
    dst[2] = char(0x80 | (c & 0x3F));
    return 3;
}

// One unit by itself (the formatter's %C): a surrogate unit is U+FFFD.
inline u32 Utf8EncodeUnit(char* dst, wchar c) {
    u32 units;
    return Utf8EncodeChar(dst, &c, 0, 1, &units);
}

// The byte range of the second byte after a lead, per the well-formed sequences of UTF-8:
// overlong forms, surrogates and code points above U+10FFFF are cut off here.
inline bool Utf8Lead(u32 lead, u32* extra, u32* value, u32* low, u32* high) {
    *low = 0x80;
    *high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        *extra = 1;
        *value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        *extra = 2;
        *value = lead & 0x0F;
        if (lead == 0xE0)
            *low = 0xA0;
        else if (lead == 0xED)
            *high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        *extra = 3;
        *value = lead & 0x07;
        if (lead == 0xF0)
            *low = 0x90;
        else if (lead == 0xF4)
            *high = 0x8F;
    } else {
        return false;
    }
    return true;
}

// Decodes the character at src[*pos] (bytes before end; a zero byte ends the text too) into out:
// returns its 1 or 2 UTF-16 units, or 0 at the end. A broken sequence gives one U+FFFD and
// consumes its lead and the continuation bytes that fit it, nothing more.
inline u32 Utf8DecodeChar(const char* src, u32 end, u32* pos, wchar out[2]) {
    const u32 i = *pos;
    if (i >= end)
        return 0;
    const u32 lead = u8(src[i]);
    if (lead < 0x80) {
        if (!lead)
            return 0;
        out[0] = wchar(lead);
        *pos = i + 1;
        return 1;
    }
    u32 extra, value, low, high;
    if (!Utf8Lead(lead, &extra, &value, &low, &high)) {
        out[0] = REPLACEMENT;
        *pos = i + 1;
        return 1;
    }
    u32 k = 1;
    for (; k <= extra; ++k) {
        if (i + k >= end)
            break;
        const u32 next = u8(src[i + k]);  // a terminator fails the range
        if (next < low || next > high)
            break;
        value = (value << 6) | (next & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    *pos = i + k;
    if (k <= extra) {
        out[0] = REPLACEMENT;
        return 1;
    }
    if (value < 0x10000) {
        out[0] = wchar(value);
        return 1;
    }
    value -= 0x10000;
    out[0] = wchar(0xD800 + (value >> 10));
    out[1] = wchar(0xDC00 + (value & 0x3FF));
    return 2;
}

// The bytes of the whole, well-formed character at src (limited to `bytes`), or 0 when there is
// none: a terminator, a broken or cut sequence. *units gets its UTF-16 units (2 above U+FFFF).
inline u32 Utf8WholeChar(const char* src, u32 bytes, u32* units) {
    *units = 1;
    if (!bytes)
        return 0;
    const u32 lead = u8(src[0]);
    if (lead < 0x80)
        return lead ? 1 : 0;
    u32 extra, value, low, high;
    if (!Utf8Lead(lead, &extra, &value, &low, &high) || extra >= bytes)
        return 0;
    for (u32 k = 1; k <= extra; ++k) {
        const u32 next = u8(src[k]);
        if (next < low || next > high)
            return 0;
        low = 0x80;
        high = 0xBF;
    }
    *units = extra == 3 ? 2 : 1;
    return extra + 1;
}

}  // namespace StrCodec
