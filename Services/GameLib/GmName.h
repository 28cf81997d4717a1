// Services/GameLib/GmName.h
// Name rules: whether a name typed by the player is acceptable in one of five writing systems
// (name modes) under one of seven kinds of name, and where it is not.
//
// A check copies the name into dst, writes U+00A7 over every offending character, and reports
// the failed rules (NAME_RULE_FLAG_* bits) and how many more single-width characters would fit.
// Nothing is logged. Null pointers, a mode of NAME_MODES or more, a dst of fewer than 2
// characters and rule flags that lack the mode's required set are programming errors and assert.
// Pure functions over constant tables; any thread.
#pragma once

#include "Core/Basics/Types.h"

enum ENameMode : u32 {
    NAME_MODE_CHS,      // simplified Chinese ideographs
    NAME_MODE_CHT,      // traditional Chinese ideographs
    NAME_MODE_ENGLISH,  // Latin letters with 45 accented letters
    NAME_MODE_JPN,      // Japanese ideographs and kana
    NAME_MODE_KOR,      // Hangul syllables
    NAME_MODES
};

enum : u32 {
    NAME_RULE_FLAG_MAXIMUM_CHARS = 0x001,
    NAME_RULE_FLAG_MINIMUM_CHARS = 0x002,
    NAME_RULE_FLAG_NATIVE_CHARS = 0x004,     // at least one character of the mode's own script
    NAME_RULE_FLAG_NO_FOREIGN_CHARS = 0x010, // refused and misplaced characters fail with this
    NAME_RULE_FLAG_NO_DIGITS = 0x020,
    NAME_RULE_FLAG_NO_SPACES = 0x040,
    NAME_RULE_FLAG_NO_PUNCTUATION = 0x080,
    NAME_RULE_FLAG_ANY_CASE = 0x100,         // capitals and small letters anywhere
    NAME_RULE_FLAG_SINGLE_WIDTH = 0x200,     // wide characters count once toward the length
    NAME_RULE_FLAG_LETTER_START = 0x400,     // digits, punctuation and small letters may not lead
};

// The flags every check in a mode must carry (the Korean mode needs only one of its set).
constexpr u32 NAME_RULE_FLAGS_ENGLISH_FORCE = 0x13;
constexpr u32 NAME_RULE_FLAGS_CHS_FORCE = 0x53;
constexpr u32 NAME_RULE_FLAGS_CHT_FORCE = 0x53;
constexpr u32 NAME_RULE_FLAGS_JPN_FORCE = 0x53;
constexpr u32 NAME_RULE_FLAGS_KOR_FORCE = 0x13;

// The kinds of name (the name-entry widget's creator types).
constexpr u32 NAME_CREATOR_TYPES = 7;

// Territories index the mode lists; any other value counts as territory 1.
constexpr u32 NAME_TERRITORIES = 9;

constexpr wchar NAME_FAIL_CHAR = 0x00A7;

// Checks of one kind each. dst receives the copy (cchMaxDst characters, terminated); a source
// longer than dst is cut and fails with NAME_RULE_FLAG_MAXIMUM_CHARS. An invalid mode asserts and
// leaves the outputs untouched.
void NameCheckKind0(wchar* dst, const wchar* src, u32 cchMaxDst, u32 nameMode,
                    u32* failedRuleFlags, u32* vacantEnglishCount);
void NameCheckKind1(wchar* dst, const wchar* src, u32 cchMaxDst, u32 nameMode,
                    u32* failedRuleFlags, u32* vacantEnglishCount);
void NameCheckKind2(wchar* dst, const wchar* src, u32 cchMaxDst, u32 nameMode,
                    u32* failedRuleFlags, u32* vacantEnglishCount);
void NameCheckKind3(wchar* dst, const wchar* src, u32 cchMaxDst, u32 nameMode,
                    u32* failedRuleFlags, u32* vacantEnglishCount);
void NameCheckKind4(wchar* dst, const wchar* src, u32 cchMaxDst, u32 nameMode,
                    u32* failedRuleFlags, u32* vacantEnglishCount);
void NameCheckKind5(wchar* dst, const wchar* src, u32 cchMaxDst, u32 nameMode,
                    u32* failedRuleFlags, u32* vacantEnglishCount);
void NameCheckKind6(wchar* dst, const wchar* src, u32 cchMaxDst, u32 nameMode,
                    u32* failedRuleFlags, u32* vacantEnglishCount);

// The check of one mode with explicit limits and flags; the kinds above call it.
void NameCheck(wchar* dst, const wchar* src, u32 cchMaxDst, u32 nameMode, u32 minChars,
               u32 maxValidChars, u32 ruleFlags, u32* failedRuleFlags, u32* vacantEnglishCount);

// What a kind applies in a mode, for showing the rules; the checks use the same values.
// Lengths of an invalid mode are 0 and 0, its flags 0. kind < NAME_CREATOR_TYPES.
void NameGetLength(u32 kind, u32 nameMode, u32* cchMin, u32* cchMax);
u32 NameGetRuleFlags(u32 kind, u32 nameMode);
// The modes offered for a kind in a territory; the first is the default.
const ENameMode* NameGetModes(u32 kind, u32 territory, u32* nameModeCount);

// The ideograph class byte of a code point (0 outside U+4E00..U+9FA5): 0x40 simplified Chinese,
// 0x10 traditional Chinese, 0x04 Japanese level 1, 0x08 Japanese level 2; 0x01 and 0x80 are
// further classes (Big5, Big5 without GB 2312) that the rules do not read.
u8 NameCjkClass(u32 codePoint);
