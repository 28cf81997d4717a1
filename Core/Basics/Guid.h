// Core/Basics/Guid.h
// 128-bit ids and their text forms. In memory the fields are data1 (32 bits), data2 and data3
// (16 bits each) and eight bytes; the text form writes the first three fields most significant
// digit first and the eight bytes in order: "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", no braces.
// Reentrant; any thread.
#pragma once

#include "Core/Basics/Types.h"

struct GUID {
    u32 data1;
    u16 data2;
    u16 data3;
    u8 data4[8];

    bool operator==(const GUID&) const = default;
};

constexpr u32 GUID_STRING_CHARS = 37;  // 36 characters and the terminator

// Upper-case text; the result is that of StrPrintf (cut text: dstChars - 1).
int GuidToString(const GUID& guid, char* dst, u32 dstChars);
int GuidToString(const GUID& guid, wchar* dst, u32 dstChars);
// Lower-case narrow text.
int GuidToStringLower(const GUID& guid, char* dst, u32 dstChars);

// Lenient: 32 hexadecimal digits of either case after an optional "0x", with dashes allowed
// anywhere between them; text after the 32nd digit is not read. On failure the GUID is zeroed and
// the result is false.
bool GuidFromString(GUID* guid, const char* text);
bool GuidFromString(GUID* guid, const wchar* text);

// Strict: exactly groups of 8, 4, 4, 4 and 12 hexadecimal digits joined by single dashes and
// nothing after them. On failure the GUID is left as it was and the result is false.
bool GuidFromText(const char* text, GUID* guid);
bool GuidFromText(const wchar* text, GUID* guid);
