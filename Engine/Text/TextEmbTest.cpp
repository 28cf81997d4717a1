// Engine/Text/TextEmbTest.cpp
#include "Engine/Text/TextEmb.h"

#include "Engine/Text/Testing/TextTesting.h"
#include "Engine/Text/TextLang.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class TextEmbTest : public ::testing::Test {
protected:
    void SetUp() override {
        LangReset();
        TextEmbReset();
    }
    void TearDown() override {
        LangReset();
        TextEmbReset();
    }
};

TEST_F(TextEmbTest, EnglishTextsTheCallersQuote) {
    struct SCase {
        u32 id;
        const char* text;
    } cases[] = {
        {7, "Repairing data archive..."},
        {16, "OK"},
        {70, "Orvane 2"},
        {73, "OK"},
        {58, "&Send report to Zantrel"},
        {69, "Sho&w details >>"},
        {76, "Orvane 2 has encountered an unrecoverable graphics driver error and must terminate."
             "\n\nClick on the URL below to open a web page with more information."},
        {78, "Unable to initialize 3D output. Please verify that you have installed DirectX 9 and "
             "an updated video driver.\n\nClick on the URL below to open a web page with more "
             "information."},
    };
    for (const SCase& c : cases)
        EXPECT_STREQ(TextEmbGet(c.id), c.text) << c.id;
    // Every id gives a text; the ids the launcher shows are not empty.
    for (u32 id = 0; id < TEXTEMBS; ++id)
        ASSERT_NE(TextEmbGet(id), nullptr) << id;
    for (u32 id : {8u, 11u, 12u, 13u, 14u, 71u, 72u, 75u, 77u, 79u, 80u, 81u, 82u, 83u, 84u, 85u,
                   86u, 87u})
        EXPECT_STRNE(TextEmbGet(id), "") << id;
    for (u32 id = 58; id <= 69; ++id)
        EXPECT_STRNE(TextEmbGet(id), "") << id;
}

TEST_F(TextEmbTest, LanguageAndRegionTablesFallBackToEnglish) {
    static const char* french[TEXTEMBS] = {};
    french[16] = "D'accord";
    french[70] = "Orvane 2 (FR)";
    static const char* chineseRegional[TEXTEMBS] = {};
    chineseRegional[70] = "Orvane 2 (ZH)";
    static const char* englishRegional[TEXTEMBS] = {};
    englishRegional[70] = "Orvane 2 (regional)";
    englishRegional[16] = "Confirm";
    TextEmbSetTable(LANGUAGE_FRENCH, false, french);
    TextEmbSetTable(LANGUAGE_CHINESE, true, chineseRegional);
    TextEmbSetTable(LANGUAGE_ENGLISH, true, englishRegional);

    struct SCase {
        u32 id;
        u32 language;
        bool regional;
        const char* text;
    } cases[] = {
        {16, LANGUAGE_FRENCH, false, "D'accord"},
        {7, LANGUAGE_FRENCH, false, "Repairing data archive..."},  // missing: English
        {16, LANGUAGE_FRENCH, true, "D'accord"},        // no regional French: ordinary French
        {70, LANGUAGE_CHINESE, true, "Orvane 2 (ZH)"},
        {16, LANGUAGE_CHINESE, true, "Confirm"},        // then regional English
        {7, LANGUAGE_CHINESE, true, "Repairing data archive..."},
        {70, LANGUAGE_CHINESE, false, "Orvane 2"},      // regional table only in the region
        {70, LANGUAGE_GERMAN, false, "Orvane 2"},       // no German table at all
        {70, LANGUAGE_ENGLISH, true, "Orvane 2 (regional)"},
        {70, 6, false, "Orvane 2"},                     // no such language: English
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << c.language << " " << c.regional);
        EXPECT_STREQ(TextEmbGetFor(c.id, c.language, c.regional), c.text);
    }

    // TextEmbGet reads the current text language and the edition.
    LangSetup(LANGUAGE_KOREAN, true);
    EXPECT_STREQ(TextEmbGet(70), "Orvane 2 (ZH)");
    LangSetup(LANGUAGE_FRENCH, false);
    EXPECT_STREQ(TextEmbGet(16), "D'accord");
    ASSERT_TRUE(LangSet(LANGUAGE_GERMAN, LANGUAGE_USE_TEXT));
    EXPECT_STREQ(TextEmbGet(16), "OK");

    TextEmbSetTable(LANGUAGE_FRENCH, false, nullptr);
    EXPECT_STREQ(TextEmbGetFor(16, LANGUAGE_FRENCH, false), "OK");
}

TEST_F(TextEmbTest, ConstantTextsByLanguage) {
    static const wchar* german[CONST_TEXTS] = {};
    german[30] = u"Orvane 2 (DE)";
    ConstTextSetTable(LANGUAGE_GERMAN, german);
    TString<wchar> out;
    struct SCase {
        u32 id;
        u32 language;
        const wchar* text;
    } cases[] = {
        {30, LANGUAGE_GERMAN, u"Orvane 2 (DE)"},
        {52, LANGUAGE_GERMAN, u"GB"},  // not in the German table
        {53, LANGUAGE_ENGLISH, u"MB"},
        {45, LANGUAGE_FRENCH, u"Uninstall successful"},
        {28, 9, u"Please insert disc %u."},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.id);
        ConstTextGet(c.id, c.language, &out);
        EXPECT_EQ(std::u16string(out.Str()), std::u16string(c.text));
    }
    // Every installer id has a text.
    for (u32 id : {12u, 28u}) {
        ConstTextGet(id, LANGUAGE_ENGLISH, &out);
        EXPECT_NE(out.Str()[0], 0) << id;
    }
    for (u32 id = 30; id <= 57; ++id) {
        if (id == 49)
            continue;  // not an installer string
        ConstTextGet(id, LANGUAGE_ENGLISH, &out);
        EXPECT_NE(out.Str()[0], 0) << id;
    }
}

TEST_F(TextEmbTest, IdsOutsideTheTablesAssert) {
    EXPECT_ASSERT(TextEmbGet(TEXTEMBS), "textEmb < TEXTEMBS");
    TString<wchar> out(u"old");
    EXPECT_ASSERT(ConstTextGet(CONST_TEXTS, LANGUAGE_ENGLISH, &out), "textId < CONST_TEXTS");
    EXPECT_STREQ(TextEmbGet(TEXTEMBS - 1), "");
}

TEST_F(TextEmbTest, LiteralsHoldNoCharacterBelowTen) {
    struct SCase {
        std::u16string text;
        u32 valid;
    } cases[] = {
        {u"", 1},
        {u"Hello, world", 1},
        {u"tab\there", 0},           // 9
        {u"line\nbreak", 1},         // 10 is the first allowed
        {u"\x01", 0},
        {std::u16string(u"a\x02", 2), 0},
        {u"\U0001F600 \xFFFF", 1},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(TextValidateLiteral(c.text.c_str()), c.valid) << c.text.size();
    EXPECT_ASSERT(TextValidateLiteral(nullptr), "literalString");
}

}  // namespace
