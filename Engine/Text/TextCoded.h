// Engine/Text/TextCoded.h
// Coded strings: a text id with its parameters, as 16-bit units, which the text database turns
// into the localised text when it is decoded.
//
// Layout (all 16-bit units, zero-terminated):
//   coded   = segment (0x0002 segment)* 0x0000
//   segment = textId param*
//   param   = (256 + type) value
// A number (text id or parameter value) is one or more units, most significant first; every
// unit but the last has bit 15 set and the low 15 bits hold 0x100 + a digit below 0x7F00. So the
// first unit, masked, lies in 256..32767. A number parameter holds its zigzag-coded value; a
// literal its characters (each 10 or above) closed by 0x0001; a coded parameter a nested coded
// string closed by 0x0001 instead of 0. Units 1-9 are structural.
//
// Builders return text in a per-thread ring of TEXT_RING_BUFFERS temporary buffers: a result
// stays valid for TEXT_RING_BUFFERS - 1 further builder calls on the same thread, and other
// threads never touch it. Keep a result only for the statement that uses it; copy it into a
// CTextBuffer to keep it longer. Builders may be called from any thread.
//
// Arguments the caller owns assert; coded strings that came from outside (server names, mail,
// chat) are checked with TextValidateCoded, and the parser never reads past a terminator.
#pragma once

#include "Core/Basics/Str.h"
#include "Core/Basics/Types.h"

#include <cstdarg>

// Parameter types of the (type, value) pairs: numbers (i32), literal wide strings and coded
// strings, each in slots 1-6.
enum : u32 {
    TEXT_PARAM_NUM1 = 1,
    TEXT_PARAM_NUM6 = 6,
    TEXT_PARAM_STR1 = 7,
    TEXT_PARAM_STR6 = 12,
    TEXT_PARAM_CODED1 = 13,
    TEXT_PARAM_CODED6 = 18,
};
constexpr u32 TEXT_PARAM_SLOTS = 6;
constexpr u32 TEXT_PARAM_WORD = 256;  // the stored word of a parameter is 256 + its type

// Structural units.
constexpr wchar TEXT_UNIT_END = 0;
constexpr wchar TEXT_UNIT_CLOSE = 1;
constexpr wchar TEXT_UNIT_CONCAT = 2;
constexpr wchar TEXT_UNIT_FIRST_LITERAL = 10;
constexpr wchar TEXT_UNIT_MORE = 0x8000;
constexpr u32 TEXT_DIGIT_BASE = 0x7F00;
constexpr u32 TEXT_DIGIT_OFFSET = 0x100;

// How deep coded parameters may nest.
constexpr u32 TEXT_MAX_NESTING = 16;
constexpr u32 TEXT_RING_BUFFERS = 16;

// Texts with a role of their own.
enum : u32 {
    TEXT_ID_QUOTED = 49787,    // shows its literal parameter 1 unchanged
    TEXT_ID_NEW_LINE = 49788,  // a new line
    TEXT_ID_EMPTY = 49789,
};

// The coded string of a text id without parameters.
const wchar* TextMakeStr(u32 textId);
// The text id with (type, value) pairs ended by type 0: numbers are int, literals and coded
// strings const wchar* (a null literal is empty). A literal character below 10 becomes U+FFFD
// with a log line. Asserts that the result validates.
const wchar* TextMakeStrParams(u32 textId, ...);
const wchar* TextMakeStrParamsV(u32 textId, va_list args);
// The coded string with the pairs set on its first segment (a slot given again is replaced).
const wchar* TextMakeCodedParams(const wchar* coded, ...);
// a followed by b; asserts "codedString" and "codedString[0]" on a null or empty string.
const wchar* TextConcatCoded(const wchar* a, const wchar* b);
// The coded string followed by the text id with its parameters.
const wchar* TextConcatStrParams(const wchar* coded, u32 textId, ...);
const wchar* TextConcatStr(const wchar* coded, u32 textId);
inline const wchar* TextAppendId(const wchar* coded, u32 textId) {
    return TextConcatStr(coded, textId);
}
// The first coded string followed by the second with the pairs set on its first segment.
const wchar* TextConcatCodedParams(const wchar* coded, const wchar* second, ...);
// The coded form of a plain text (TEXT_ID_QUOTED with the text as literal 1).
const wchar* TextLiteralToCoded(const wchar* text);

// The coded string of the text id in the first word of a record; null for id 0 (or a null
// record), the fallback in the second form.
const wchar* TextRefGetStr(const u32* textRef);
const wchar* TextRefGetStr(const u32* textRef, const wchar* fallback);

// True when the first unit (masked) is 256 or above and the parser reaches the terminator within
// maxUnits units with balanced nesting and literals free of structural units.
bool TextValidateCoded(const wchar* text, u32 maxUnits = STR_ALL);
// The text id of the first segment, 0 when the string does not start with one.
u32 TextGetFirstId(const wchar* coded);

// A caller's growable coded text; its first member points to the text (null while empty).
class CTextBuffer {
public:
    CTextBuffer() = default;
    ~CTextBuffer();
    CTextBuffer(const CTextBuffer&) = delete;
    CTextBuffer& operator=(const CTextBuffer&) = delete;

    const wchar* Get() const { return m_text; }
    bool IsEmpty() const { return !m_units; }
    void Clear();

    wchar* m_text = nullptr;
    u32 m_units = 0;  // without the terminator
    u32 m_capacity = 0;
};

void TextBufferAppendCoded(CTextBuffer* buffer, const wchar* coded);
void TextBufferAppendStrParams(CTextBuffer* buffer, u32 textId, ...);
void TextBufferAppendNewLine(CTextBuffer* buffer);
// Replaces the content by the text id without parameters.
void TextBufferSetStr(CTextBuffer* buffer, u32 textId);
