// Engine/Text/TextLangTest.cpp
#include "Engine/Text/TextLang.h"

#include "Engine/Text/Testing/TextTesting.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class TextLangTest : public ::testing::Test {
protected:
    void SetUp() override { LangReset(); }
    void TearDown() override { LangReset(); }
};

TEST_F(TextLangTest, PermittedSetsPerUseAndEdition) {
    // Bits of the permitted languages 0-5 (and 6, never permitted), per use, per edition.
    struct SCase {
        bool regional;
        u32 use;
        u32 mask;
    } cases[] = {
        {false, LANGUAGE_USE_TEXT, 0b011101},
        {false, LANGUAGE_USE_VOICE, 0b001101},
        {true, LANGUAGE_USE_TEXT, 0b111101},  // the regional edition adds Chinese to text only
        {true, LANGUAGE_USE_VOICE, 0b001101},
    };
    for (const SCase& c : cases) {
        LangSetup(LANGUAGE_ENGLISH, c.regional);
        for (u32 language = 0; language <= LANGUAGE_VALID_LOCALES; ++language) {
            SCOPED_TRACE(testing::Message() << c.regional << " use " << c.use << " lang " << language);
            const bool expected = (c.mask >> language) & 1;
            u32 error = 77;
            EXPECT_EQ(LangIsPermitted(language, c.use, &error), expected);
            EXPECT_EQ(error, expected ? 77u : LANGUAGE_ERROR_NOT_PERMITTED);
            EXPECT_EQ(LangIsPermitted(language, c.use), expected);  // no error pointer

            // Setting follows the same rule and leaves the language alone when refused.
            const u32 before = LanguageGet(c.use);
            error = 77;
            EXPECT_EQ(LanguageSet(language, c.use, &error), expected);
            EXPECT_EQ(LanguageGet(c.use), expected ? language : before);
            EXPECT_EQ(error, expected ? 77u : LANGUAGE_ERROR_NOT_PERMITTED);
            LangReset();
            LangSetup(LANGUAGE_ENGLISH, c.regional);
        }
    }
}

TEST_F(TextLangTest, DefaultsFollowTheSystemLanguageAndTheEdition) {
    struct SCase {
        u32 system;
        bool regional;
        u32 text;
        u32 voice;
    } cases[] = {
        {LANGUAGE_ENGLISH, false, 0, 0}, {LANGUAGE_FRENCH, false, 2, 2},
        {LANGUAGE_GERMAN, false, 3, 3},  {LANGUAGE_SPANISH, false, 4, 0},  // no Spanish voices
        {LANGUAGE_KOREAN, false, 0, 0},  {LANGUAGE_CHINESE, false, 0, 0},
        {LANGUAGE_KOREAN, true, 5, 0},   {LANGUAGE_CHINESE, true, 5, 0},
        {LANGUAGE_GERMAN, true, 3, 3},   {9, false, 0, 0},  // out of range reads as English
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "system " << c.system << " regional " << c.regional);
        LangReset();
        LangSetup(c.system, c.regional);
        EXPECT_EQ(LangGetDefault(LANGUAGE_USE_TEXT), c.text);
        EXPECT_EQ(LangGetDefault(LANGUAGE_USE_VOICE), c.voice);
        // Until a language is chosen the default is in use; every getter agrees.
        EXPECT_EQ(LanguageGet(LANGUAGE_USE_TEXT), c.text);
        EXPECT_EQ(LanguageGetText(LANGUAGE_USE_VOICE), c.voice);
        EXPECT_EQ(LanguageGetCurrentText(), c.text);
        // Whatever default is chosen, it is one the use permits.
        EXPECT_TRUE(LangIsPermitted(c.text, LANGUAGE_USE_TEXT));
        EXPECT_TRUE(LangIsPermitted(c.voice, LANGUAGE_USE_VOICE));
    }
}

std::vector<std::pair<u32, u32>> s_changes;
void OnChanged(u32 use, u32 language) {
    s_changes.push_back({use, language});
}

TEST_F(TextLangTest, ChoosingAndApplyingDefaultsReportEachChangeOnce) {
    s_changes.clear();
    LangSetup(LANGUAGE_FRENCH, false);
    LangSetChangedProc(OnChanged);
    EXPECT_TRUE(LangSet(LANGUAGE_GERMAN, LANGUAGE_USE_TEXT));
    EXPECT_TRUE(LangSet(LANGUAGE_GERMAN, LANGUAGE_USE_TEXT));  // no change, no report
    EXPECT_FALSE(LangSet(LANGUAGE_SPANISH, LANGUAGE_USE_VOICE));
    EXPECT_EQ(LanguageGet(LANGUAGE_USE_VOICE), LANGUAGE_FRENCH);
    LangApplyDefault();
    EXPECT_EQ(LanguageGet(LANGUAGE_USE_TEXT), LANGUAGE_FRENCH);
    EXPECT_EQ(s_changes, (std::vector<std::pair<u32, u32>>{{0, 3}, {0, 2}}));

    // A chosen language no longer follows the system language.
    LangSetup(LANGUAGE_GERMAN, false);
    EXPECT_EQ(LanguageGet(LANGUAGE_USE_TEXT), LANGUAGE_FRENCH);
}

TEST_F(TextLangTest, AlternateLanguageWhileTheKeyIsHeld) {
    struct SCase {
        u32 system;
        u32 chosen;
        u32 alternate;
    } cases[] = {
        {LANGUAGE_GERMAN, LANGUAGE_FRENCH, LANGUAGE_GERMAN},   // the system's language
        {LANGUAGE_GERMAN, LANGUAGE_GERMAN, LANGUAGE_ENGLISH},  // already shown: English
        {LANGUAGE_KOREAN, LANGUAGE_FRENCH, LANGUAGE_ENGLISH},  // not a text language: English
        {LANGUAGE_ENGLISH, LANGUAGE_ENGLISH, LANGUAGE_ENGLISH},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.system << " " << c.chosen);
        LangReset();
        LangSetup(c.system, false);
        ASSERT_TRUE(LangSet(c.chosen, LANGUAGE_USE_TEXT));
        ASSERT_TRUE(LangSet(LANGUAGE_FRENCH, LANGUAGE_USE_VOICE));
        LangAlternateBegin();
        EXPECT_TRUE(LangAlternateIsActive());
        EXPECT_EQ(LanguageGetCurrentText(), c.alternate);
        EXPECT_EQ(LanguageGet(LANGUAGE_USE_VOICE), LANGUAGE_FRENCH);  // voices stay
        LangAlternateBegin();  // key repeat
        EXPECT_EQ(LanguageGetCurrentText(), c.alternate);
        LangAlternateEnd();
        EXPECT_EQ(LanguageGetCurrentText(), c.chosen);
        LangAlternateEnd();
        EXPECT_EQ(LanguageGetCurrentText(), c.chosen);
        EXPECT_FALSE(LangAlternateIsActive());
    }
}

TEST_F(TextLangTest, UseOutsideTheRangeAsserts) {
    EXPECT_ASSERT(LanguageGet(LANGUAGE_USES), "(unsigned)use < LANGUAGE_USES");
    EXPECT_ASSERT(LanguageGet(~0u), "(unsigned)use < LANGUAGE_USES");
    EXPECT_ASSERT(LangIsPermitted(0, 2), "(unsigned)use < LANGUAGE_USES");
}

TEST_F(TextLangTest, LocaleNamesGiveTheSystemLanguage) {
    struct SCase {
        const char* locale;
        u32 language;
    } cases[] = {
        {"de_DE.UTF-8", LANGUAGE_GERMAN}, {"de", LANGUAGE_GERMAN},
        {"fr_CA", LANGUAGE_FRENCH},       {"es_MX.UTF-8", LANGUAGE_SPANISH},
        {"ca_ES@valencia", LANGUAGE_SPANISH}, {"eu_ES", LANGUAGE_SPANISH},
        {"gl_ES", LANGUAGE_SPANISH},      {"zh_CN.GB18030", LANGUAGE_CHINESE},
        {"zh_TW", LANGUAGE_CHINESE},      {"zh_HK", LANGUAGE_CHINESE},
        {"zh_SG", LANGUAGE_CHINESE},      {"zh_MO", LANGUAGE_CHINESE},
        {"zh", LANGUAGE_ENGLISH},         {"zh_CNX", LANGUAGE_ENGLISH},
        {"ko_KR", LANGUAGE_ENGLISH},      {"C", LANGUAGE_ENGLISH},
        {"POSIX", LANGUAGE_ENGLISH},      {"", LANGUAGE_ENGLISH},
        {"deu_DE", LANGUAGE_ENGLISH},     {"fra", LANGUAGE_ENGLISH},
        {nullptr, LANGUAGE_ENGLISH},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.locale ? c.locale : "(null)");
        EXPECT_EQ(LangFromLocaleName(c.locale), c.language);
    }
}

}  // namespace
