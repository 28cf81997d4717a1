// Core/Basics/Language.h
// The client's languages: ids 0 to 5 with their English names and codes. The table is fixed; the
// name hashes are filled in by a static initialiser, so the lookups are for use after start-up.
// Reentrant; any thread.
#pragma once

#include "Core/Basics/Types.h"

constexpr u32 LANGUAGE_FIRST = 0;
constexpr u32 LANGUAGES = 6;

struct LanguageInfo {
    u32 language;
    const wchar* name;  // "English", ..., "ChineseSimplified"
    const wchar* code;  // "en", ..., "zh-Hans"
    u32 nameHash;       // StrHashI of the name
};

// The row's texts; a language outside the table asserts (and gives an empty text).
const wchar* LanguageGetName(u32 language);
const wchar* LanguageGetCode(u32 language);
// The language of a name, ignoring the case of A-Z; LANGUAGES when there is none.
u32 LanguageFromName(const wchar* name);
