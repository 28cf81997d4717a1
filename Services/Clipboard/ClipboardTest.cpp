// The clipboard's text: bounds, terminators and contracts.
#include "Services/Clipboard/Clipboard.h"
#include "Platform/Window/Testing/WndTesting.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class ClipboardFixture : public ::testing::Test {
protected:
    void SetUp() override { WndResetForTests(); }
    void TearDown() override { WndResetForTests(); }
    static std::u16string Get(u32 maxChars) {
        TArray<wchar> text;
        ClipboardGetText(maxChars, &text);
        EXPECT_GE(text.Count(), 1u);
        EXPECT_EQ(text.Top(), 0);
        return std::u16string(text.Ptr(), text.Count() - 1);
    }
};

TEST_F(ClipboardFixture, TakesAtMostMaxCharsLessOneAndATerminator) {
    ASSERT_TRUE(ClipboardSetText(u"0123456789"));
    struct {
        u32 maxChars;
        const char16_t* expected;
    } const cases[] = {
        {1, u""}, {2, u"0"}, {5, u"0123"}, {10, u"012345678"}, {11, u"0123456789"},
        {1000, u"0123456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxChars);
        EXPECT_EQ(Get(c.maxChars), c.expected);
    }
}

TEST_F(ClipboardFixture, AnEmptyTextIsABlockOfOneTerminator) {
    ASSERT_TRUE(ClipboardSetText(u""));
    TArray<wchar> raw;
    WndClipboardGetText(&raw);
    EXPECT_EQ(raw.Bytes(), 2u);
    EXPECT_EQ(Get(10), u"");
    // An empty clipboard gives the terminator alone.
    WndResetForTests();
    EXPECT_EQ(Get(10), u"");
}

TEST_F(ClipboardFixture, TextWithoutATerminatorIsBoundedByItsSize) {
    // Another program's text: no terminator in its block.
    ASSERT_TRUE(WndClipboardSetText(u"abcdef", 3));
    EXPECT_EQ(Get(100), u"abc");
    const wchar inner[] = {u'x', 0, u'y'};
    ASSERT_TRUE(WndClipboardSetText(inner, 3));
    EXPECT_EQ(Get(100), u"x");
}

TEST_F(ClipboardFixture, ContractBreachesAssertAndChangeNothing) {
    TArray<wchar> text;
    EXPECT_ASSERT(ClipboardGetText(0, &text), "maxChars");
    text.Clear();
    text.Add(u'q');
    EXPECT_ASSERT(ClipboardGetText(5, &text), "!text->Count()");
    EXPECT_ASSERT(ClipboardSetText(nullptr), "text");
}

}  // namespace
