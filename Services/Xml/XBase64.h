// Services/Xml/XBase64.h
// Base64 for element texts, private to the XML reader and writer: the alphabet with "+" and "/"
// (a "-" also reads as 63), "=" padding, no line breaks. Decoding stops at the first padding
// character, gives nothing for text with a byte from 0x80, and ignores a trailing partial group.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

// Characters of the encoding of bytes, terminator included.
inline u32 XBase64EncodeSize(u32 bytes) {
    return u32((u64(bytes) + 2) / 3 * 4 + 1);
}

// Writes the encoding and a terminator into dst (XBase64EncodeSize(bytes) characters); returns
// the characters written, terminator not counted.
u32 XBase64Encode(const void* src, u32 bytes, char* dst);

// Replaces out's contents with the decoding of chars characters of src.
void XBase64Decode(const char* src, u32 chars, TArray<u8>* out);
