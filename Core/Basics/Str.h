// Core/Basics/Str.h
// The string library, narrow (char: ASCII or UTF-8) and wide (wchar: UTF-16) under one name.
//
// A destination is a buffer with its capacity in characters of its own width, terminator
// included; nothing is written past it. Functions that truncate leave a terminated string when
// the capacity is at least 1 and write nothing when it is 0. A source count of STR_ALL (all bits
// set) means "up to the terminator"; a count always stops early at the terminator.
// Narrow comparisons order bytes as signed 8-bit values, wide ones code units as unsigned 16-bit.
// Only StrDup and the TArray forms use the heap. Everything here is reentrant.
#pragma once

#include "Core/Basics/Assert.h"
#include "Core/Basics/Format.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Types.h"

template <class T, class A>
class TArray;

constexpr u32 STR_ALL = 0xFFFFFFFF;

// Lengths, copies and concatenation
u32 StrLen(const char* str);
u32 StrLen(const wchar* str);
// StrLen + 1 and (StrLen + 1) * 2; MAX_ALLOC when that would reach it (a copy then fails in
// MemAlloc instead of being made too small).
u32 StrBytes(const char* str);
u32 StrBytes(const wchar* str);
void StrCopy(char* dst, const char* src, u32 dstChars);
void StrCopy(wchar* dst, const wchar* src, u32 dstChars);
u32 StrCopyCount(char* dst, const char* src, u32 dstChars);
u32 StrCopyCount(wchar* dst, const wchar* src, u32 dstChars);
void StrCopyPadded(char* dst, const char* src, u32 dstChars);
void StrCopyPadded(wchar* dst, const wchar* src, u32 dstChars);
// dstChars is the whole buffer; a dst without a terminator in it is cut to dstChars - 1.
void StrCat(char* dst, const char* src, u32 dstChars);
void StrCat(wchar* dst, const wchar* src, u32 dstChars);
// A MemAlloc copy; free it with MemFree.
char* StrDup(const char* str);
wchar* StrDup(const wchar* str);
// The range check of the substring operations: false when src is null or ends before offset;
// otherwise true, with *count (when count is not null) cut to the characters present from offset.
bool StrSubstringBound(const char* src, u32 offset, u32* count);
bool StrSubstringBound(const wchar* src, u32 offset, u32* count);

// Comparison and search (-1, 0 or 1)
int StrCmp(const char* a, const char* b, u32 count = STR_ALL);
int StrCmp(const wchar* a, const wchar* b, u32 count = STR_ALL);
int StrCmpI(const char* a, const char* b, u32 count = STR_ALL);  // A-Z folded to a-z only
int StrCmpI(const wchar* a, const wchar* b, u32 count = STR_ALL);
const char* StrChr(const char* str, char ch, u32 count = STR_ALL);
const wchar* StrChr(const wchar* str, wchar ch, u32 count = STR_ALL);
const char* StrRChr(const char* str, char ch);
const wchar* StrRChr(const wchar* str, wchar ch);
const char* StrStr(const char* text, const char* find);
const wchar* StrStr(const wchar* text, const wchar* find);
const char* StrStrI(const char* text, const char* find);
const wchar* StrStrI(const wchar* text, const wchar* find);
inline char* StrChr(char* str, char ch, u32 count = STR_ALL) {
    return const_cast<char*>(StrChr(const_cast<const char*>(str), ch, count));
}
inline wchar* StrChr(wchar* str, wchar ch, u32 count = STR_ALL) {
    return const_cast<wchar*>(StrChr(const_cast<const wchar*>(str), ch, count));
}
inline char* StrRChr(char* str, char ch) {
    return const_cast<char*>(StrRChr(const_cast<const char*>(str), ch));
}
inline wchar* StrRChr(wchar* str, wchar ch) {
    return const_cast<wchar*>(StrRChr(const_cast<const wchar*>(str), ch));
}
inline char* StrStr(char* text, const char* find) {
    return const_cast<char*>(StrStr(const_cast<const char*>(text), find));
}
inline wchar* StrStr(wchar* text, const wchar* find) {
    return const_cast<wchar*>(StrStr(const_cast<const wchar*>(text), find));
}

// Case (A-Z only)
void StrLower(char* str, u32 chars = STR_ALL);
void StrLower(wchar* str, u32 chars = STR_ALL);
void StrLowerCopy(char* dst, const char* src, u32 dstChars);
void StrLowerCopy(wchar* dst, const wchar* src, u32 dstChars);

// Hashes for hash tables; the narrow and wide forms agree on ASCII text. StrHashI ignores the
// case of a-z.
u32 StrHash(const char* str, u32 count = STR_ALL);
u32 StrHash(const wchar* str, u32 count = STR_ALL);
u32 StrHashI(const char* str, u32 count = STR_ALL);
u32 StrHashI(const wchar* str, u32 count = STR_ALL);

// Numbers. The decimal writers keep the leading digits when cut and return the characters written.
u32 StrFromInt(char* dst, u32 dstChars, i32 value);
u32 StrFromInt(wchar* dst, u32 dstChars, i32 value);
u32 StrFromUnsigned(char* dst, u32 dstChars, u32 value);
u32 StrFromUnsigned(wchar* dst, u32 dstChars, u32 value);
u32 StrFromUnsigned64(char* dst, u32 dstChars, u64 value);
u32 StrFromUnsigned64(wchar* dst, u32 dstChars, u64 value);
char StrHexDigit(u32 value);  // "0123456789ABCDEF"[value & 15]
u32 StrHexValue(char ch);     // 0 for a character that is not a hexadecimal digit
u32 StrHexValue(wchar ch);
// Reads 2 * bytes digits, high nibble first, after an optional "0x"; characters of skipChars are
// passed over. On failure (another character, or the end) the cursor stays and dst is undefined.
bool StrHexToBytes(const char** cursor, u32 bytes, void* dst, const char* skipChars = nullptr);
bool StrHexToBytes(const wchar** cursor, u32 bytes, void* dst, const wchar* skipChars = nullptr);

// The C library's strtol family (leading white space, sign, base 0 = by prefix, end pointer).
// The 32-bit forms clamp to the 32-bit range, as strtol and strtoul do with a 32-bit long.
i32 StrToInt(const char* text, char** end = nullptr, u32 base = 10);
i32 StrToInt(const wchar* text, wchar** end = nullptr, u32 base = 10);
u32 StrToUnsigned(const char* text, char** end = nullptr, u32 base = 10);
u32 StrToUnsigned(const wchar* text, wchar** end = nullptr, u32 base = 10);
i64 StrToInt64(const char* text, char** end = nullptr, u32 base = 10);
i64 StrToInt64(const wchar* text, wchar** end = nullptr, u32 base = 10);
u64 StrToUnsigned64(const char* text, char** end = nullptr, u32 base = 10);
u64 StrToUnsigned64(const wchar* text, wchar** end = nullptr, u32 base = 10);
f64 StrToDouble(const char* text, char** end = nullptr);
f64 StrToDouble(const wchar* text, wchar** end = nullptr);
f32 StrToFloat(const char* text, char** end = nullptr);
f32 StrToFloat(const wchar* text, wchar** end = nullptr);

// Formatting (see Format.h for the grammar). With dstChars 0 the result is 0 and nothing is
// written; text that does not fit is cut, terminated, and the result is dstChars - 1; otherwise
// the result is the number of characters written.
int StrPrintfV(char* dst, u32 dstChars, const char* format, const FmtArgs& args);
int StrPrintfV(wchar* dst, u32 dstChars, const wchar* format, const FmtArgs& args);
template <typename... Args>
inline int StrPrintf(char* dst, u32 dstChars, const char* format, const Args&... args) {
    return StrPrintfV(dst, dstChars, format, FmtCaptureAll(args...));
}
template <typename... Args>
inline int StrPrintf(wchar* dst, u32 dstChars, const wchar* format, const Args&... args) {
    return StrPrintfV(dst, dstChars, format, FmtCaptureAll(args...));
}

// True when the format or a text argument points into [begin, end): text that a growing
// destination would move away from under the formatter.
bool StrFmtArgsInside(const void* format, const FmtArgs& args, const void* begin, const void* end);

// Appends formatted text to a terminated string held in a TArray of characters (an empty array
// counts as an empty string); the array ends in a terminator. Returns the characters appended.
template <class C, class A>
int StrPrintfArrayV(TArray<C, A>* array, const C* format, const FmtArgs& args) {
    ASSERT(array);
    ASSERT(format);
    if (!array || !format)
        return 0;
    const bool terminated = array->Count() && !array->Top();
    if (terminated)
        array->SetCount(array->Count() - 1);
    const u32 count = array->Count();
    // Should the formatter be left by a raised assertion, the array gets its text back.
    struct SRestore {
        TArray<C, A>* array;
        u32 count;
        bool terminated;
        C* aside;
        bool done;
        ~SRestore() {
            MemFree(aside);
            if (!done) {
                array->SetCount(count);
                if (terminated)
                    array->Add(C(0));
            }
        }
    } restore{array, count, terminated, nullptr, false};
    // Text taken from the array itself is formatted aside first: growing moves the block.
    C*& aside = restore.aside;
    u32 result = 0;
    if (StrFmtArgsInside(format, args, array->Ptr(), array->Ptr() + array->Alloc())) {
        C probe[1];
        result = FmtFormat(probe, 0, format, args);
        aside = static_cast<C*>(MemAlloc((result + 1) * u32(sizeof(C))));
        FmtFormat(aside, result + 1, format, args);
    }
    u32 space = 128;
    array->SetCount(count + space);
    if (!aside)
        result = FmtFormat(array->Ptr() + count, space, format, args);
    if (result >= space) {
        do {
            space *= 2;
            array->SetCount(count + space);
        } while (result >= space);
        if (!aside)
            FmtFormat(array->Ptr() + count, space, format, args);
    }
    if (aside)
        MemCopy(array->Ptr() + count, aside, (result + 1) * u32(sizeof(C)));
    array->SetCount(count + result + 1);
    restore.done = true;
    ASSERT_TEXT(!array->Top(), "!*dest->Top()");
    return int(result);
}
template <class A, typename... Args>
inline int StrPrintfArray(TArray<char, A>* array, const char* format, const Args&... args) {
    return StrPrintfArrayV(array, format, FmtCaptureAll(args...));
}
template <class A, typename... Args>
inline int StrPrintfArray(TArray<wchar, A>* array, const wchar* format, const Args&... args) {
    return StrPrintfArrayV(array, format, FmtCaptureAll(args...));
}

// Tokenizing: skips delimiters, then reads one token (quoted when '"' is a delimiter and the
// token starts with one). False when the text is exhausted.
bool StrTokenize(const char** cursor, char* dst, u32 dstChars, const char* delimiters);
bool StrTokenize(const wchar** cursor, wchar* dst, u32 dstChars, const wchar* delimiters);
// The scan alone: *token and *length give the token's characters in the source text.
bool StrTokenizeSpan(const char** cursor, const char* delimiters, const char** token, u32* length);
bool StrTokenizeSpan(const wchar** cursor, const wchar* delimiters, const wchar** token,
                     u32* length);
// As StrTokenize, appending the token and a terminator to an empty TArray of characters.
template <class C, class A>
bool StrTokenizeToArray(const C** cursor, TArray<C, A>* destArray, const C* delimiters) {
    ASSERT_TEXT(!destArray->Count(), "!destArray->Count()");
    destArray->SetCount(0);
    const C* token = nullptr;
    u32 length = 0;
    bool result = StrTokenizeSpan(cursor, delimiters, &token, &length);
    destArray->Add(token, length);
    destArray->Add(C(0));
    return result;
}

// Encodings. Each returns the characters (bytes for UTF-8) written, terminator not counted, and
// terminates when there is room.
u32 StrAsciiToWide(wchar* dst, const char* src, u32 dstChars);  // bytes >= 128 dropped
u32 StrWideToAscii(char* dst, const wchar* src, u32 dstChars);  // units >= 128 become '?'
// UTF-8 is strict on both sides. A surrogate pair is one 4-byte character, a lone surrogate unit
// is written as U+FFFD. Broken UTF-8 - an overlong form, a surrogate or a code point above
// U+10FFFF, a stray, interrupted or cut sequence - reads as U+FFFD, one for each maximal broken
// part, which consumes only its own bytes: never U+0000, never a character the bytes do not
// hold. No character is split, and no UTF-16 unit takes more than 3 bytes.
//
// Stops at the terminator or after srcCount units, and before a character whose bytes and the
// terminator no longer fit.
u32 StrWideToUtf8(char* dst, const wchar* src, u32 dstBytes, u32 srcCount = STR_ALL);
// The bytes StrWideToUtf8 writes for the first count units, terminator included.
u32 StrUtf8Bytes(const wchar* src, u32 count = STR_ALL);
// Stops at the terminator or after srcBytes bytes (a sequence cut there is U+FFFD), and before a
// character whose units no longer fit before the terminator's place.
u32 StrUtf8ToWide(wchar* dst, const char* src, u32 dstChars, u32 srcBytes = STR_ALL);
// Whole, well-formed characters in the first `bytes` bytes, counted in UTF-16 units (2 for a
// character above U+FFFF); stops at the terminator and at a broken or cut sequence.
u32 StrUtf8Chars(const char* src, u32 bytes = STR_ALL);
// Copies whole, well-formed characters of at most maxChars - 1 UTF-16 units (as StrUtf8Chars
// counts them) and terminates; returns the bytes copied, at most 3 a unit.
u32 StrUtf8CopyChars(char* dst, const char* src, u32 maxChars, u32 srcBytes = STR_ALL);
