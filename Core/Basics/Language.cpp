// Core/Basics/Language.cpp
#include "Core/Basics/Language.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"

namespace {

LanguageInfo s_languages[LANGUAGES] = {
    {0, u"English", u"en", 0},
    {1, u"Korean", u"ko", 0},
    {2, u"French", u"fr", 0},
    {3, u"German", u"de", 0},
    {4, u"Spanish", u"es", 0},
    {5, u"ChineseSimplified", u"zh-Hans", 0},
};

struct CLanguageHashInit {
    CLanguageHashInit() {
        for (LanguageInfo& info : s_languages)
            info.nameHash = StrHashI(info.name, STR_ALL);
    }
};
const CLanguageHashInit s_languageHashInit;

const LanguageInfo* Row(u32 language) {
    ASSERT_TEXT(language < LANGUAGES, "LANGUAGE_FIRST <= language && language < LANGUAGES");
    return language < LANGUAGES ? &s_languages[language] : nullptr;
}

}  // namespace

const wchar* LanguageGetName(u32 language) {
    const LanguageInfo* row = Row(language);
    return row ? row->name : u"";
}

const wchar* LanguageGetCode(u32 language) {
    const LanguageInfo* row = Row(language);
    return row ? row->code : u"";
}

u32 LanguageFromName(const wchar* name) {
    ASSERT(name);
    if (!name)
        return LANGUAGES;
    u32 hash = StrHashI(name, STR_ALL);
    for (const LanguageInfo& info : s_languages) {
        if (info.nameHash == hash && !StrCmpI(info.name, name, STR_ALL))
            return info.language;
    }
    return LANGUAGES;
}
