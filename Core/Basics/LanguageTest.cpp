#include "Core/Basics/Language.h"
#include "Core/Basics/Str.h"
#include "Testing/Testing.h"

#include <string>

TEST(Language, TableRowsAndNameLookup) {
    struct Row {
        const wchar* name;
        const wchar* code;
    };
    const Row rows[LANGUAGES] = {
        {u"English", u"en"}, {u"Korean", u"ko"},  {u"French", u"fr"},
        {u"German", u"de"},  {u"Spanish", u"es"}, {u"ChineseSimplified", u"zh-Hans"},
    };
    for (u32 language = LANGUAGE_FIRST; language < LANGUAGES; ++language) {
        SCOPED_TRACE(language);
        EXPECT_EQ(std::u16string(rows[language].name), LanguageGetName(language));
        EXPECT_EQ(std::u16string(rows[language].code), LanguageGetCode(language));
        EXPECT_EQ(language, LanguageFromName(rows[language].name));
    }

    struct Lookup {
        const wchar* name;
        u32 language;
    };
    const Lookup lookups[] = {
        {u"french", 2},
        {u"FRENCH", 2},
        {u"chineseSIMPLIFIED", 5},
        {u"Klingon", LANGUAGES},
        {u"", LANGUAGES},
        {u"Englis", LANGUAGES},
        {u"English ", LANGUAGES},
        {u"fr", LANGUAGES},  // a code is not a name
        {u"Fr\u00c9nch", LANGUAGES},
    };
    for (const Lookup& l : lookups)
        EXPECT_EQ(l.language, LanguageFromName(l.name)) << std::string(l.name, l.name + StrLen(l.name));
}

TEST(Language, OutOfRangeLanguageAsserts) {
    const wchar* text = u"unset";
    EXPECT_ASSERT_RETURNS(text = LanguageGetName(LANGUAGES), "LANGUAGE_FIRST <= language && language < LANGUAGES");
    EXPECT_EQ(std::u16string(), text);
    EXPECT_ASSERT_RETURNS(text = LanguageGetCode(0xFFFFFFFFu), "LANGUAGE_FIRST <= language && language < LANGUAGES");
    EXPECT_EQ(std::u16string(), text);
}
