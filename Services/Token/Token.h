// Services/Token/Token.h
// Tokens: short names packed into 64 bits so they compare, hash and store as numbers.
//   bits 0..59   up to 12 letters, 5 bits each, the first letter lowest: 1..26 for a..z (either
//                case), 0 for any other character (shown as a space);
//   bits 60..63  a number 0..15, written as a two-digit suffix.
// A text ending in two digits gives that number (kept modulo 16); the token of no text is 0.
//
// Also the name ids of the graphics material code (0x30000000 and up) as text.
// Every function may be called from any thread.
#pragma once

#include "Core/Basics/Types.h"

using Token = u64;

constexpr u32 TOKEN_MAX_LETTERS = 12;
constexpr u32 TOKEN_LETTER_BITS = 5;
constexpr u32 TOKEN_NUMBER_SHIFT = 60;
constexpr Token TOKEN_LETTER_MASK = (Token(1) << TOKEN_NUMBER_SHIFT) - 1;
constexpr u32 TOKEN_TEMP_CHARS = 64;
constexpr u32 TOKEN_ID_BASE = 0x30000000;

inline u32 TokenGetNumber(Token token) {
    return u32(token >> TOKEN_NUMBER_SHIFT);
}

// Null text gives 0.
Token TokenFromString(const char* text);
Token TokenFromString(const wchar* text);

// Writes the letters (inner zero letters as spaces, trailing ones left out) and, when not 0, the
// number as two digits, cut to destChars - 1 characters; asserts "i < destChars" for a
// destination of 0 characters.
void TokenToString(char* dest, u32 destChars, Token token);
void TokenToString(wchar* dest, u32 destChars, Token token);
inline void TokenToStringA(char* dest, u32 destChars, Token token) {
    TokenToString(dest, destChars, token);
}
inline void TokenToStringW(wchar* dest, u32 destChars, Token token) {
    TokenToString(dest, destChars, token);
}
// The text in a buffer of the calling thread (TOKEN_TEMP_CHARS), valid until the thread's next
// call.
const wchar* TokenToStringTemp(Token token);

// True when the text comes back unchanged (ignoring ASCII case) from a token: "Music" and
// "boss01" do, "a1", "x.y" and "abc16" do not.
bool TokenIsValidString(const wchar* text);

// The letters of second follow those of first (letters past the twelfth are lost); the numbers
// add up, at most 15.
Token TokenAppend(Token first, Token second);

// The name id's base-23 digits, lowest first, over "abcdefghiklmnopvrstuwxy"; asserts "token"
// (id not 0). TOKEN_ID_BASE gives the empty text.
void TokenIdToString(u32 id, char* dest, u32 destChars);
void TokenIdToString(u32 id, wchar* dest, u32 destChars);
