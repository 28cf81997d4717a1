// Core/Basics/Guid.cpp
#include "Core/Basics/Guid.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"

#include <cstring>

namespace {

template <typename C>
int ToString(const GUID& guid, C* dst, u32 dstChars, const C* format) {
    return StrPrintf(dst, dstChars, format, guid.data1, guid.data2, guid.data3, guid.data4[0],
                     guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4], guid.data4[5],
                     guid.data4[6], guid.data4[7]);
}

// The 16 bytes of the text form, in text order, into the fields.
void FromTextBytes(const u8* b, GUID* guid) {
    guid->data1 = u32(b[0]) << 24 | u32(b[1]) << 16 | u32(b[2]) << 8 | u32(b[3]);
    guid->data2 = u16(b[4] << 8 | b[5]);
    guid->data3 = u16(b[6] << 8 | b[7]);
    memcpy(guid->data4, b + 8, 8);
}

template <typename C>
bool FromString(GUID* guid, const C* text) {
    ASSERT(guid);
    ASSERT(text);
    if (!guid)
        return false;
    static const C s_dash[] = {'-', 0};
    u8 bytes[16];
    const C* cursor = text;
    if (!text || !StrHexToBytes(&cursor, sizeof(bytes), bytes, s_dash)) {
        memset(guid, 0, sizeof(*guid));
        return false;
    }
    FromTextBytes(bytes, guid);
    return true;
}

template <typename C>
int HexDigit(C c) {
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    return -1;
}

template <typename C>
bool FromText(const C* text, GUID* guid) {
    ASSERT(text);
    ASSERT(guid);
    if (!text || !guid)
        return false;
    u8 bytes[16];
    u32 digits = 0;
    for (u32 i = 0; i < 36; ++i) {
        C c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
            continue;
        }
        int v = HexDigit(c);
        if (v < 0)
            return false;  // also the terminator of a short text
        if (digits & 1)
            bytes[digits / 2] = u8(bytes[digits / 2] << 4 | v);
        else
            bytes[digits / 2] = u8(v);
        ++digits;
    }
    if (text[36])
        return false;
    FromTextBytes(bytes, guid);
    return true;
}

}  // namespace

int GuidToString(const GUID& guid, char* dst, u32 dstChars) {
    return ToString(guid, dst, dstChars, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X");
}
int GuidToString(const GUID& guid, wchar* dst, u32 dstChars) {
    return ToString(guid, dst, dstChars, u"%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X");
}
int GuidToStringLower(const GUID& guid, char* dst, u32 dstChars) {
    return ToString(guid, dst, dstChars, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x");
}

bool GuidFromString(GUID* guid, const char* text) {
    return FromString(guid, text);
}
bool GuidFromString(GUID* guid, const wchar* text) {
    return FromString(guid, text);
}

bool GuidFromText(const char* text, GUID* guid) {
    return FromText(text, guid);
}
bool GuidFromText(const wchar* text, GUID* guid) {
    return FromText(text, guid);
}
