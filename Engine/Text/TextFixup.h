// Engine/Text/TextFixup.h
// The grammar fixups of decoded texts: the constant table of known tags (by the StrHashI key of
// their names), its lookup, and the engine that replaces every bracketed tag of a text by the
// form that fits the words around it.
//
// The table and the lookup are constant and keep no state: any thread. TextFixupApply is
// reentrant; its log lines go through the log writer.
#pragma once

#include "Core/Basics/Types.h"

#include <string>

enum : u32 {
    FIXUP_POSITION_FREE = 0,
    FIXUP_POSITION_ATTACHED = 1,
    FIXUP_POSITION_ANY = 2,
};

enum : u32 {
    FIXUP_TYPE_MARKER = 0,
    FIXUP_TYPE_PLURAL = 1,
    FIXUP_TYPE_PARTICLE = 2,
    FIXUP_TYPE_ARTICLE = 3,
    FIXUP_TYPE_ESCAPE = 4,
    FIXUP_TYPE_GENDER = 5,
    FIXUP_TYPE_BREAK = 6,
};

// The keys of the table.
enum : u32 {
    FIXUP_MARKER_INERT_A = 0x0477E01A,
    FIXUP_MARKER_MASCULINE = 0x0B81B762,
    FIXUP_MARKER_DEFINITE = 0x0C5AEFEC,
    FIXUP_MARKER_NO_ARTICLE = 0x0EE05402,
    FIXUP_PLURAL_DE_E = 0x0EE05432,
    FIXUP_PARTICLE_AND = 0x0F42F2A2,
    FIXUP_ARTICLE_DE_INDEFINITE_DATIVE = 0x16B35BF5,
    FIXUP_MARKER_NEUTER_PLURAL = 0x1BFFDE88,
    FIXUP_MARKER_FEMININE_PLURAL = 0x25A194EB,
    FIXUP_ARTICLE_DE_DEFINITE_ACCUSATIVE = 0x2BF9BD5E,
    FIXUP_ARTICLE_EN_INDEFINITE = 0x2D1887E4,
    FIXUP_MARKER_NO_DIGIT_SEPARATOR = 0x2F8DE7BE,
    FIXUP_PLURAL_S = 0x33A5EAC2,
    FIXUP_MARKER_FEMININE = 0x41CD9892,
    FIXUP_ESCAPE_CLOSE_BRACKET = 0x45FB21B0,
    FIXUP_PARTICLE_TOPIC = 0x46E6B73D,
    FIXUP_PLURAL_DE_EN = 0x47988030,
    FIXUP_ARTICLE_INDEFINITE = 0x47988080,
    FIXUP_MARKER_COUNT = 0x48D633B8,
    FIXUP_PLURAL_REPLACE_MASCULINE = 0x51B73700,
    FIXUP_ARTICLE_DE_INDEFINITE_GENITIVE = 0x5EAF9055,
    FIXUP_ARTICLE_ES_DEFINITE = 0x66DDF346,
    FIXUP_ESCAPE_OPEN_BRACKET = 0x69D5F712,
    FIXUP_PARTICLE_TOWARD = 0x733972C1,
    FIXUP_PLURAL_DE_ER = 0x7754090C,
    FIXUP_ESCAPE_AUTO_DIGIT_SEPARATOR = 0x782D2CF2,
    FIXUP_ARTICLE_DE_DEFINITE_NOMINATIVE = 0x7A253792,
    FIXUP_MARKER_INERT_B = 0x7E23DCAA,
    FIXUP_GENDER_REPLACE_FEMININE = 0x81FF8DB2,
    FIXUP_ARTICLE_DE_DEFINITE_GENITIVE = 0x820B988D,
    FIXUP_ARTICLE_DE_INDEFINITE_ACCUSATIVE = 0x86A175A2,
    FIXUP_ESCAPE_EMPTY = 0x9439A742,
    FIXUP_MARKER_NEUTER = 0x9BB7CEB3,
    FIXUP_MARKER_SINGULAR = 0x9F439ECD,
    FIXUP_ARTICLE_FR_DEFINITE = 0x9FAFBBCC,
    FIXUP_MARKER_PLURAL = 0x9FFDDB59,
    FIXUP_PLURAL_ES_ES = 0xAF66AC63,
    FIXUP_ARTICLE_DE_INDEFINITE_NOMINATIVE = 0xB3910700,
    FIXUP_PLURAL_REPLACE_FEMININE = 0xBA8DF0CB,
    FIXUP_ARTICLE_EN_DEFINITE = 0xC067241E,
    FIXUP_PLURAL_FR_L = 0xCFDDB272,
    FIXUP_MARKER_MASCULINE_PLURAL = 0xD2D31168,
    FIXUP_GENDER_REPLACE_NEUTER = 0xDA59F993,
    FIXUP_ARTICLE_DE_DEFINITE_DATIVE = 0xDBEFE72D,
    FIXUP_PARTICLE_SUBJECT = 0xE55CD33A,
    FIXUP_PLURAL_REPLACE_SHORT = 0xE87B47C7,
    FIXUP_BREAK = 0xE87B47E7,
    FIXUP_PARTICLE_OBJECT = 0xF29C088E,
    FIXUP_PLURAL_REPLACE = 0xF327AD12,
    FIXUP_MARKER_INERT_C = 0xF38BED4A,
    FIXUP_PLURAL_FR_X = 0xF86832CC,
};

struct TextFixupData {
    u32 language;  // 0-4, or 6 for any language
    u32 type;
    u32 fixup;     // the key
    u32 position;
};

constexpr u32 TEXT_FIXUPS = 56;
extern const TextFixupData s_fixupTable[TEXT_FIXUPS];

// The first record with the key that serves the language and position (6 and 2 are wildcards on
// either side), or null. Never asserts.
const TextFixupData* TextFixupFind(u32 key, u32 language, u32 position);

// The key of a tag's inner text (between "[" and "]"): StrHashI up to and including the first
// double quote when the text ends with one and has at least two characters, else of the whole
// text; 0 for an empty text.
u32 TextFixupKey(const wchar* tag, u32 chars);

struct TextFixupContext {
    u32 language = 0;
    bool female = false;  // the default gender of gender replacements
};

// Replaces every bracketed tag of a decoded text. A tag the table does not know is logged
// (level 2, with the text) and written unchanged.
std::u16string TextFixupApply(const std::u16string& text, const TextFixupContext& context);
