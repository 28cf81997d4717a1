// Game/Main/MainLang.cpp
// The program's language functions. The system's language is the locale's (LC_ALL, LC_MESSAGES,
// LANG in that order, as the C library reads them); its ANSI code page is the one the system
// gives a locale of that language.
#include "Game/Main/Main.h"

#include "Core/Basics/Str.h"
#include "Engine/Text/TextLang.h"

#include <cstdlib>
#include <initializer_list>

namespace {

const char* LocaleName() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && value[0])
            return value;
    }
    return "C";
}

struct CodePageOfLocale {
    const char* prefix;  // language, or language_region
    u32 codePage;
};

// Longer prefixes first: a region overrides its language.
const CodePageOfLocale s_codePages[] = {
    {"zh_TW", 950}, {"zh_HK", 950}, {"zh_MO", 950}, {"zh", 936}, {"ja", 932}, {"ko", 949},
    {"cs", 1250},   {"pl", 1250},   {"hu", 1250},   {"sk", 1250}, {"sl", 1250}, {"hr", 1250},
    {"ro", 1250},   {"sq", 1250},   {"ru", 1251},   {"uk", 1251}, {"be", 1251}, {"bg", 1251},
    {"sr", 1251},   {"mk", 1251},
};

}  // namespace

u32 LanguageFromSystem() {
    return LangFromLocaleName(LocaleName());
}

u32 LanguageFromCodePage(u32 codePage) {
    switch (codePage) {
    case 932: return 5;
    case 936: return 4;
    case 949: return 2;
    case 950: return 3;
    case 1250: return 6;
    case 1251: return 7;
    case 1252: return 1;
    default: return 0;
    }
}

u32 SystemCodePage() {
    const char* locale = LocaleName();
    for (const CodePageOfLocale& entry : s_codePages) {
        const u32 chars = StrLen(entry.prefix);
        if (!StrCmp(locale, entry.prefix, chars) &&
            (locale[chars] == 0 || locale[chars] == '_' || locale[chars] == '.' ||
             locale[chars] == '@' || chars > 2))
            return entry.codePage;
    }
    return 1252;
}

u32 LanguageFromSystemCodePage() {
    return LanguageFromCodePage(SystemCodePage());
}

u32 CodePageFromLanguage(u32 language) {
    switch (language) {
    case LANGUAGE_KOREAN: return 949;
    case LANGUAGE_CHINESE: return 936;
    default: return 1252;
    }
}
