// Services/Base64/Base64.h
// Base64 text of bytes, narrow or wide: the alphabet A-Z a-z 0-9 "+" "/", "=" padding, no line
// breaks. Decoding also reads "-" as 63.
//
// Decoding works on whole groups of four characters; a trailing partial group is ignored. Any
// character outside the alphabet in the third or fourth place of a group ("=" padding or not)
// ends the data after the bytes before it ("YW!!" gives 1 byte, "YWJ!" 2, "YWJjYW.j" 4). Text
// that cannot be Base64 - a character outside the alphabet (or "=") in the first two places of a
// group, or a character above 0x7F (narrow) or U+00FF (wide) in a group that is read - is
// rejected: the result is 0 bytes. Missing buffers and short destinations are programming errors
// and assert. Pure functions; any thread.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

// Characters of the encoding of bytes, terminator included.
inline u32 Base64EncodeSize(u32 bytes) {
    return u32((u64(bytes) + 2) / 3 * 4 + 1);
}
// Most bytes that chars characters decode to.
inline u32 Base64DecodeSize(u32 chars) {
    return chars / 4 * 3;
}

// Writes the encoding and a terminator; returns the characters written, terminator included.
u32 Base64Encode(u32 bytes, const void* src, u32 dstChars, char* dst);
u32 Base64Encode(u32 bytes, const void* src, u32 dstChars, wchar* dst);
// out gets the encoding and its terminator (its count includes the terminator).
void Base64EncodeToArray(TArray<wchar>* out, const void* src, u32 bytes);

// Decodes chars characters of src; returns the bytes written (0 for text that is not Base64).
u32 Base64Decode(u32 chars, const char* src, u32 dstBytes, void* dst);
u32 Base64Decode(u32 chars, const wchar* src, u32 dstBytes, void* dst);
// out gets the decoded bytes; chars 0xFFFFFFFF (-1) reads src up to its terminator.
void Base64DecodeToArray(TArray<u8>* out, const char* src, u32 chars);
void Base64DecodeToArray(TArray<u8>* out, const wchar* src, u32 chars);

// True for the characters of the alphabet, "-" and "=".
bool Base64IsChar(wchar c);
