// Engine/Text/TextCodedParse.h
// The coded-string tree shared by the builders and the decoder (module-private).
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Text/TextCoded.h"

#include <string>
#include <vector>

struct STextSegment;

enum ETextParamKind : u8 {
    TEXT_KIND_NONE = 0,
    TEXT_KIND_NUMBER = 1,
    TEXT_KIND_LITERAL = 2,
    TEXT_KIND_CODED = 3,
};

struct STextParam {
    ETextParamKind kind = TEXT_KIND_NONE;
    i32 number = 0;
    std::u16string literal;
    std::vector<STextSegment> coded;
};

// Numbers and strings (literal or coded) have separate slots: "%num1%" and "%str1%" both exist.
struct STextSegment {
    u32 textId = 0;
    STextParam params[2 * TEXT_PARAM_SLOTS];  // numbers 1-6, then strings 1-6
};
inline u32 TextParamIndex(u32 type) {
    return type <= TEXT_PARAM_NUM6 ? type - 1 : TEXT_PARAM_SLOTS + (type - 1) % TEXT_PARAM_SLOTS;
}

// Parses at most maxUnits units. True when the string is complete and well formed; otherwise
// false with the segments read so far in *out (the last one may lack parameters).
bool TextParseCoded(const wchar* text, u32 maxUnits, std::vector<STextSegment>* out);

// Appends the units of a number (text id or zigzag-coded parameter).
void TextWriteNumber(std::u16string* out, u32 value);
// Appends the segments; nested strings close with 0x0001, top-level ones with 0.
void TextWriteSegments(std::u16string* out, const std::vector<STextSegment>& segments,
                       bool nested);
inline u32 TextZigzag(i32 v) {
    return (u32(v) << 1) ^ u32(v >> 31);
}
inline i32 TextUnzigzag(u32 v) {
    return i32((v >> 1) ^ (0u - (v & 1)));
}
