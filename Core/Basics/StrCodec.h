// Core/Basics/StrCodec.h
// The UTF-8 <-> UTF-16 steps shared by the string library and the formatter (private to
// Core/Basics). Each UTF-16 code unit is encoded by itself, surrogates included.
#pragma once

#include "Core/Basics/Types.h"

namespace StrCodec {

inline u32 Utf8Units(wchar c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
}

// Writes the 1 to 3 bytes of c; returns their number.
inline u32 Utf8Encode(char* dst, wchar c) {
    if (c < 0x80) {
        dst[0] = char(c);
        return 1;
    }
    if (c < 0x800) {
        dst[0] = char(0xC0 | (c >> 6));
        dst[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    dst[0] = char(0xE0 | (c >> 12));
    dst[1] = char(0x80 | ((c >> 6) & 0x3F));
    dst[2] = char(0x80 | (c & 0x3F));
    return 3;
}

// One step of the lenient decoder over src[*pos, end): a lead byte of 0xxxxxxx, 110xxxxx or
// 1110xxxx starts a character; any other lead byte of 128 or more is dropped; a continuation
// position holding a byte that is not 10xxxxxx is consumed and adds no bits; the end of the
// bytes (or a terminator) inside a sequence ends decoding.
// Returns 1 with *out set, 0 for a dropped byte, -1 at the end.
inline int Utf8DecodeStep(const char* src, u32 end, u32* pos, wchar* out) {
    u32 i = *pos;
    if (i >= end)
        return -1;
    u32 lead = u8(src[i]);
    if (lead < 0x80) {
        if (!lead)
            return -1;
        *out = wchar(lead);
        *pos = i + 1;
        return 1;
    }
    u32 extra;
    u32 value;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        value = lead & 0x0F;
    } else {
        *pos = i + 1;
        return 0;
    }
    for (u32 k = 1; k <= extra; ++k) {
        if (i + k >= end || !src[i + k]) {
            *pos = end;
            return -1;
        }
        u32 next = u8(src[i + k]);
        value <<= 6;
        if ((next & 0xC0) == 0x80)
            value |= next & 0x3F;
    }
    *out = wchar(value);
    *pos = i + 1 + extra;
    return 1;
}

// The bytes of the whole, well-formed character at src (limited to `bytes`), or 0 when there is
// none: a terminator, a malformed or 4-byte lead, a bad continuation or a cut sequence.
inline u32 Utf8WholeChar(const char* src, u32 bytes) {
    if (!bytes)
        return 0;
    u32 lead = u8(src[0]);
    u32 size;
    if (lead < 0x80)
        return lead ? 1 : 0;
    if ((lead & 0xE0) == 0xC0)
        size = 2;
    else if ((lead & 0xF0) == 0xE0)
        size = 3;
    else
        return 0;
    if (size > bytes)
        return 0;
    for (u32 k = 1; k < size; ++k) {
        if ((u8(src[k]) & 0xC0) != 0x80)
            return 0;
    }
    return size;
}

}  // namespace StrCodec
