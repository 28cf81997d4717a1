#include "Services/CharClass/CharClass.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cwctype>

namespace {

// The letter ranges in the order the name rules list them.
struct CRange {
    u32 first, last;
};
const CRange s_letters[] = {
    {0x0041, 0x005A}, {0x0061, 0x007A}, {0x00C0, 0x017F}, {0x0391, 0x045F},
    {0x3131, 0x318E},  // Hangul compatibility jamo
    {0xAC00, 0xD7A3},  // Hangul syllables
    {0x3105, 0x3129},  // Bopomofo
    {0x3041, 0x3094},  // Hiragana
    {0x30A1, 0x30FE},  // Katakana
    {0x4E00, 0x9FA5},  // CJK unified ideographs
    {0xF900, 0xFA6A},  // CJK compatibility ideographs
    {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A},  // full-width Latin
};

bool InLetterRanges(u32 c) {
    for (const CRange& r : s_letters) {
        if (c >= r.first && c <= r.last)
            return true;
    }
    return false;
}

// The C library's case mapping of code points, as the oracle.
class CharCaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = setlocale(LC_CTYPE, nullptr);
        ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    }
    void TearDown() override { setlocale(LC_CTYPE, m_previous.c_str()); }
    std::string m_previous;
};

}  // namespace

TEST(CharIsNameLetter, AcceptsExactlyTheLetterRanges) {
    for (u32 c = 0; c <= 0xFFFF; ++c)
        ASSERT_EQ(CharIsNameLetter(wchar(c)), InLetterRanges(c)) << std::hex << c;
    // The documented edges, spelled out.
    for (wchar c : {u'_', u'0', u'9', wchar(0x00BF), wchar(0x9FA6), wchar(0x0040), wchar(0x005B)})
        EXPECT_FALSE(CharIsNameLetter(c)) << std::hex << u32(c);
    for (wchar c : {wchar(0x00C0), wchar(0x017F), wchar(0xAC00), wchar(0x9FA5), u'A', u'z'})
        EXPECT_TRUE(CharIsNameLetter(c)) << std::hex << u32(c);
}

TEST(CharIsAsciiPunct, MatchesTheCLibrarysPunctuation) {
    for (u32 c = 0; c <= 0xFFFF; ++c) {
        bool expected = c < 0x80 && std::ispunct(int(c));
        ASSERT_EQ(CharIsAsciiPunct(wchar(c)), expected) << std::hex << c;
    }
}

TEST_F(CharCaseTest, ConvertsOnlyTheLatinLettersItKnowsAndAgreesWithTheLibrary) {
    u32 lowered = 0, raised = 0;
    for (u32 c = 0; c <= 0xFFFF; ++c) {
        wchar lower = CharToLower(wchar(c));
        if (lower != c) {
            ++lowered;
            ASSERT_EQ(u32(lower), u32(std::towlower(wint_t(c)))) << std::hex << c;
            ASSERT_EQ(u32(CharToUpper(lower)), c) << std::hex << c;  // and back
        }
        wchar upper = CharToUpper(wchar(c));
        if (upper != c) {
            ++raised;
            ASSERT_EQ(u32(upper), u32(std::towupper(wint_t(c)))) << std::hex << c;
            ASSERT_EQ(u32(CharToLower(upper)), c) << std::hex << c;
        }
    }
    // A-Z (26), U+00C0-00DD without U+00D7 and U+00D8 (28), U+0152; the same the other way.
    EXPECT_EQ(lowered, 55u);
    EXPECT_EQ(raised, 55u);
}

TEST(CharToLower, LeavesTheDocumentedExceptionsAlone) {
    struct Case {
        wchar c, lower, upper;
    };
    const Case cases[] = {
        {0x00D7, 0x00D7, 0x00D7},  // multiplication sign
        {0x00D8, 0x00D8, 0x00D8},  // O with stroke: not converted
        {0x00DE, 0x00DE, 0x00DE},  // thorn: outside the range
        {0x00DF, 0x00DF, 0x00DF},  // sharp s has no single upper case
        {0x00F7, 0x00F7, 0x00F7},  // division sign
        {0x00F8, 0x00F8, 0x00F8},
        {0x00FE, 0x00FE, 0x00FE},
        {0x00FF, 0x00FF, 0x00FF},
        {0x0152, 0x0153, 0x0152},
        {0x0153, 0x0153, 0x0152},
        {0x00C0, 0x00E0, 0x00C0},
        {0x00DD, 0x00FD, 0x00DD},
        {0x0410, 0x0410, 0x0410},  // Cyrillic is left to others
        {u'@', u'@', u'@'},
        {u'[', u'[', u'['},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CharToLower(c.c), c.lower) << std::hex << u32(c.c);
        EXPECT_EQ(CharToUpper(c.c), c.upper) << std::hex << u32(c.c);
    }
}

TEST(StrHasControlChar, LooksOnlyAtTheGivenCharactersBeforeTheTerminator) {
    struct Case {
        const char16_t* text;
        u32 maxChars;
        bool expected;
    };
    const Case cases[] = {
        {u"Hello\tWorld", 6, true},  // the tab is the sixth character
        {u"Hello\tWorld", 5, false},
        {u"Hello\tWorld", 0, false},
        {u"Hello\tWorld", 0xFFFFFFFF, true},
        {u"plain text", 100, false},
        {u"ab\0\x01", 4, false},  // nothing after the terminator counts
        {u"\x1F", 1, true},
        {u"\x7F", 1, true},
        {u" ~", 2, false},
        {u"\x80\x9F\xA0", 3, false},  // C1 controls are not checked
        {u"", 10, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StrHasControlChar(c.text, c.maxChars), c.expected)
            << "maxChars " << c.maxChars << " case " << (&c - cases);
}
