// Core/Basics/StringTest.cpp
// TStringConstPtr and TString: the growth rule, the editing operations over tables, formatting
// into a growing string and the conversions between the two widths.
#include "Core/Basics/String.h"

#include "Core/Platform/Error.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Testing::Latin1;

// The text with its count checked: count = length + 1, terminator in place.
template <class C>
std::basic_string<C> Checked(const TStringConstPtr<C>& s) {
    if (s.Count()) {
        EXPECT_EQ(s.Ptr()[s.Count() - 1], 0) << "not terminated";
        EXPECT_EQ(std::char_traits<C>::length(s.Ptr()), s.Length()) << "count disagrees";
    }
    return std::basic_string<C>(s.Str());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Growth rule

TEST(TStringCalcAlloc, FollowsTheGrowthRule) {
    struct {
        u32 alloc;
        u32 request;
        u32 wide;    // MIN 128
        u32 narrow;  // MIN 256
    } cases[] = {
        {100, 150, 192, 256},   // two highest bits plus a step / doubled to a power of two
        {100, 300, 300, 300},   // twice the capacity or more: as asked
        {40, 90, 128, 128},
        {0, 5, 5, 5},           // nothing yet: as asked
        {0, 1000, 1000, 1000},
        {1, 1, 2, 2},
        {3, 5, 8, 8},
        {64, 65, 128, 128},
        {100, 128, 192, 256},
        {200, 300, 384, 384},   // 300 -> 384
        {300, 384, 512, 512},   // 384 -> 512
        {1000, 1500, 1536, 1536},
        {1000, 1024, 1536, 1536},
        {0x40000000, 0x60000001, 0x80000000, 0x80000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.alloc) + " / " + std::to_string(c.request));
        EXPECT_EQ(TString<wchar>::CalcAlloc(c.request, c.alloc), c.wide);
        EXPECT_EQ(TString<char>::CalcAlloc(c.request, c.alloc), c.narrow);
    }
}

TEST(TStringCalcAlloc, NeverGivesLessThanAskedAndStaysWithinHalfAgain) {
    for (u32 alloc = 1; alloc < 700; ++alloc) {
        for (u32 request = alloc + 1; request < alloc * 2 + 8; ++request) {
            u32 wide = TString<wchar>::CalcAlloc(request, alloc);
            u32 narrow = TString<char>::CalcAlloc(request, alloc);
            ASSERT_GE(wide, request);
            ASSERT_GE(narrow, request);
            if (request >= 256 && request < alloc * 2) {
                ASSERT_LE(narrow, request + request / 2 + 1) << alloc << " " << request;
            }
        }
    }
}

TEST(TStringCalcAlloc, MemberUsesTheCurrentCapacity) {
    TString<wchar> s;
    s.Reserve(100);
    EXPECT_EQ(s.Alloc(), 100u);
    EXPECT_EQ(s.CalcAlloc(150), 192u);
    EXPECT_EQ(s.CalcAlloc(300), 300u);
    s.Reserve(40);
    EXPECT_EQ(s.CalcAlloc(90), 128u);
}

// ---------------------------------------------------------------------------------------------
// Capacity

TEST(TStringReserve, SetsTheExactCapacityAndKeepsTheText) {
    TString<char> s("hello");
    EXPECT_EQ(s.Alloc(), 6u);
    for (u32 chars : {6u, 7u, 64u, 4096u, 100000u, 64u, 6u}) {
        s.Reserve(chars);
        EXPECT_EQ(s.Alloc(), chars);
        EXPECT_EQ(Checked(s), "hello");
        EXPECT_EQ(s.Count(), 6u);
    }
    // Below the count the text is cut and stays terminated.
    s.Reserve(3);
    EXPECT_EQ(s.Alloc(), 3u);
    EXPECT_EQ(s.Count(), 3u);
    EXPECT_EQ(Checked(s), "he");
    s.Reserve(0);
    EXPECT_EQ(s.Alloc(), 0u);
    EXPECT_EQ(s.Count(), 0u);
    EXPECT_EQ(s.Ptr(), nullptr);
    EXPECT_EQ(Checked(s), "");
}

TEST(TStringReserve, ClearKeepsTheBlockReleaseFreesIt) {
    TString<wchar> s(u"abc");
    s.Clear();
    EXPECT_EQ(s.Count(), 0u);
    EXPECT_EQ(s.Alloc(), 4u);
    EXPECT_EQ(Checked(s), u"");
    EXPECT_TRUE(s.Empty());
    s.Assign(u"xy");
    s.Release();
    EXPECT_EQ(s.Count(), 0u);
    EXPECT_EQ(s.Alloc(), 0u);
    EXPECT_EQ(s.Ptr(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Views

TEST(TStringConstPtr, CountsTheTerminator) {
    TStringConstPtr<char> null;
    EXPECT_EQ(null.Count(), 0u);
    EXPECT_EQ(null.Length(), 0u);
    EXPECT_TRUE(null.Empty());
    EXPECT_STREQ(null.Str(), "");
    TStringConstPtr<char> nullText(static_cast<const char*>(nullptr));
    EXPECT_EQ(nullText.Count(), 0u);
    TStringConstPtr<char> empty("");
    EXPECT_EQ(empty.Count(), 1u);
    EXPECT_TRUE(empty.Empty());
    TStringConstPtr<wchar> text(u"abc");
    EXPECT_EQ(text.Count(), 4u);
    EXPECT_EQ(text.Length(), 3u);
    EXPECT_FALSE(text.Empty());
    EXPECT_EQ(text[2], u'c');
    EXPECT_EQ(text[3], 0);  // the terminator may be read
    TStringConstPtr<wchar> tail = text.Substring(1);
    EXPECT_EQ(tail.Count(), 3u);
    EXPECT_EQ(std::u16string(tail.Str()), u"bc");
}

TEST(TStringConstPtr, IndexAndSubstringAssert) {
    TStringConstPtr<char> text("abc");
    EXPECT_ASSERT((void)text[4], "index < TStringConstPtr<C>::m_count");
    EXPECT_ASSERT(text.Substring(3), "startIndex < TStringConstPtr<C>::Length()");
    TString<wchar> wide(u"ab");
    EXPECT_ASSERT((void)wide[3], "index < TStringConstPtr<C>::m_count");
}

// ---------------------------------------------------------------------------------------------
// Editing

TEST(TString, AssignAppendAndCopy) {
    TString<char> s;
    EXPECT_STREQ(s.Assign("abc"), "abc");
    EXPECT_EQ(s.Count(), 4u);
    s.Append("de");
    s.AppendChar('f');
    EXPECT_EQ(Checked(s), "abcdef");
    TString<char> copy(s);
    copy.AppendChar('!');
    EXPECT_EQ(Checked(s), "abcdef");
    EXPECT_EQ(Checked(copy), "abcdef!");
    TString<char> assigned;
    assigned = copy;
    EXPECT_EQ(Checked(assigned), "abcdef!");
    TString<char> moved(std::move(copy));
    EXPECT_EQ(Checked(moved), "abcdef!");
    EXPECT_EQ(copy.Count(), 0u);
    EXPECT_EQ(copy.Ptr(), nullptr);
    assigned = std::move(moved);
    EXPECT_EQ(Checked(assigned), "abcdef!");
    // AppendChar on a null string starts the text.
    TString<wchar> w;
    w.AppendChar(u'\u20AC');
    EXPECT_EQ(Checked(w), u"\u20AC");
    EXPECT_EQ(w.Count(), 2u);
    EXPECT_EQ(s.Assign(nullptr), nullptr);
    EXPECT_EQ(s.Count(), 0u);
}

struct SubstringCase {
    const char* src;
    u32 count;
    u32 offset;
    const char* part;  // null: the source does not reach the offset
};

const SubstringCase SUBSTRING_CASES[] = {
    {"hello", STR_ALL, 0, "hello"},
    {"hello", 2, 1, "el"},
    {"hello", 10, 3, "lo"},  // cut to the characters present
    {"hello", 0, 2, ""},
    {"hello", STR_ALL, 5, ""},  // the terminator is reached: an empty text
    {"hello", STR_ALL, 6, nullptr},
    {nullptr, STR_ALL, 0, nullptr},
};

template <class C>
void CheckSubstrings(const SubstringCase& c) {
    std::basic_string<C> src;
    for (const char* p = c.src; p && *p; ++p)
        src += C(*p);
    const C* source = c.src ? src.c_str() : nullptr;
    std::basic_string<C> part, initial;
    for (const char* p = c.part; p && *p; ++p)
        part += C(*p);
    for (const char* p = "xyz"; *p; ++p)
        initial += C(*p);

    TString<C> assigned(initial.c_str());
    const C* result = assigned.AssignSubstring(source, c.count, c.offset);
    if (c.part) {
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result, assigned.Str());
        EXPECT_EQ(Checked(assigned), part);
        EXPECT_EQ(assigned.Count(), part.size() + 1);
    } else {
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(assigned.Count(), 0u);
    }

    TString<C> appended(initial.c_str());
    result = appended.AppendSubstring(source, c.count, c.offset);
    EXPECT_EQ(result != nullptr, c.part != nullptr);
    EXPECT_EQ(Checked(appended), initial + part);  // unchanged when the source falls short

    TString<C> fresh;
    result = fresh.AppendSubstring(source, c.count, c.offset);
    EXPECT_EQ(fresh.Count(), c.part ? part.size() + 1 : 0u);
}

TEST(TString, SubstringsAsTheTableSays) {
    for (const SubstringCase& c : SUBSTRING_CASES) {
        SCOPED_TRACE(std::string(c.src ? c.src : "(null)") + " @" + std::to_string(c.offset));
        CheckSubstrings<char>(c);
        CheckSubstrings<wchar>(c);
    }
}

TEST(TString, SubstringsMayComeFromTheStringItself) {
    TString<char> s("hello world");
    s.AssignSubstring(s.Str(), 5, 6);
    EXPECT_EQ(Checked(s), "world");
    // Doubling moves the block while the source is the old text.
    for (int i = 0; i < 8; ++i)
        s.Append(s.Str());
    EXPECT_EQ(s.Length(), 5u * 256);
    EXPECT_EQ(std::string(s.Str()).find_first_not_of("world"), std::string::npos);
    EXPECT_EQ(std::string(s.Str(), 10), "worldworld");
    TString<wchar> w(u"abcdef");
    w.Reserve(7);
    w.AppendSubstring(w.Str(), 3, 2);
    EXPECT_EQ(Checked(w), u"abcdefcde");
    w.AssignSubstring(w.Str(), STR_ALL, 3);
    EXPECT_EQ(Checked(w), u"defcde");
}

TEST(TString, PopRemovesTheLastCharacterAndKeepsTheTerminator) {
    TString<char> s("abc");
    EXPECT_EQ(s.Pop(), 'c');
    EXPECT_EQ(Checked(s), "ab");
    EXPECT_EQ(s.Count(), 3u);
    EXPECT_EQ(s.Pop(), 'b');
    EXPECT_EQ(s.Pop(), 'a');
    EXPECT_EQ(s.Count(), 1u);
    EXPECT_EQ(s.Pop(), 0);  // the empty text gives its terminator
    EXPECT_EQ(s.Count(), 0u);
    EXPECT_ASSERT(s.Pop(), "TStringConstPtr<C>::m_count");
    TString<wchar> w;
    EXPECT_ASSERT(w.Pop(), "TStringConstPtr<C>::m_count");
}

// ---------------------------------------------------------------------------------------------
// Formatting

TEST(TStringPrintf, ReplacesAndAppends) {
    TString<char> s("old");
    EXPECT_EQ(s.Printf("%d-%s", 5, "x"), 3u);
    EXPECT_EQ(Checked(s), "5-x");
    EXPECT_EQ(s.AppendF("[%u]", 7u), 3u);
    EXPECT_EQ(Checked(s), "5-x[7]");
    EXPECT_EQ(s.Count(), 7u);
    TString<wchar> w;
    w.AppendF(u"%s/%S", u"wide", "narrow");
    EXPECT_EQ(Checked(w), u"wide/narrow");
    w.Printf(u"");
    EXPECT_EQ(w.Count(), 1u);
    EXPECT_EQ(Checked(w), u"");
}

TEST(TStringPrintf, GrowsByDoublingTheRoom) {
    // Narrow room starts at 256: 300 characters need 512 of room; wide room starts at 128.
    struct {
        u32 length;
        u32 narrowAlloc;
        u32 wideAlloc;
    } cases[] = {{0, 256, 128}, {2, 256, 128}, {127, 256, 128}, {128, 256, 256}, {255, 256, 256},
                 {256, 512, 512}, {300, 512, 512}, {1000, 1024, 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::string text(c.length, 'q');
        TString<char> narrow;
        EXPECT_EQ(narrow.Printf("%s", text.c_str()), c.length);
        EXPECT_EQ(Checked(narrow), text);
        EXPECT_EQ(narrow.Alloc(), c.narrowAlloc);
        TString<wchar> wide;
        EXPECT_EQ(wide.Printf(u"%s", Latin1(text).c_str()), c.length);
        EXPECT_EQ(Checked(wide), Latin1(text));
        EXPECT_EQ(wide.Alloc(), c.wideAlloc);
    }
    // Appending counts the room from the end of the text.
    TString<char> s(std::string(200, 'a').c_str());
    s.AppendF("%s", std::string(100, 'b').c_str());
    EXPECT_EQ(s.Count(), 301u);
    EXPECT_EQ(Checked(s), std::string(200, 'a') + std::string(100, 'b'));
    EXPECT_EQ(s.Alloc(), 456u);  // 200 + 256 of room is twice 201 or more: taken as asked
}

TEST(TStringPrintf, ArgumentsMayComeFromTheStringItself) {
    TString<char> s;
    s.Printf("%s", "abc");
    for (int i = 0; i < 8; ++i)
        s.AppendF("%s", s.Str());
    EXPECT_EQ(s.Length(), 3u * 256);
    s.Printf("<%s>", s.Str());
    EXPECT_EQ(Checked(s), "<" + [] {
        std::string r;
        for (int i = 0; i < 256; ++i)
            r += "abc";
        return r;
    }() + ">");
    TString<wchar> w(u"xy");
    w.Printf(u"%s%s", w.Str(), w.Str());
    EXPECT_EQ(Checked(w), u"xyxy");
}

TEST(TStringPrintf, NullFormatAssertsAndAFailedConversionLeavesTheTextTerminated) {
    TString<char> s("keep");
    EXPECT_ASSERT(s.AppendF(static_cast<const char*>(nullptr)), "format");
    EXPECT_EQ(Checked(s), "keep");
    // A conversion without its argument asserts inside the formatter.
    Testing::TakeReports();
    bool raised = false;
    try {
        s.AppendF("%s %d", "more");
    } catch (const ErrorRaised& e) {
        raised = true;
        Testing::HandleRaised(e);
    }
    EXPECT_FALSE(Testing::TakeReports().empty());
    if (raised) {
        EXPECT_EQ(s.Count(), 5u);
        EXPECT_EQ(Checked(s), "keep");
    }
}

// ---------------------------------------------------------------------------------------------
// Conversions

TEST(TStringConvert, ToWideAndBack) {
    struct {
        std::string utf8;
        std::u16string wide;
    } cases[] = {
        {"", u""},
        {"abc", u"abc"},
        {"caf\xC3\xA9 \xE2\x82\xAC", u"caf\u00E9 \u20AC"},
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},  // above U+FFFF: 4 bytes, a surrogate pair
        {"a\xF4\x8F\xBF\xBFz", u"a\xDBFF\xDFFFz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        TString<wchar> wide(u"previous text");
        TStringConstPtr<char>(c.utf8.c_str()).ToWide(&wide);
        EXPECT_EQ(Checked(wide), c.wide);
        EXPECT_EQ(wide.Count(), c.wide.size() + 1);
        TString<char> utf8("previous");
        TStringConstPtr<wchar>(c.wide.c_str()).ToUtf8(&utf8);
        EXPECT_EQ(Checked(utf8), c.utf8);
        TString<char> fresh;
        wide.ToUtf8(&fresh);
        EXPECT_EQ(fresh.Alloc(), c.wide.size() * 3 + 1);  // 3 bytes a unit and the terminator
        EXPECT_EQ(Checked(fresh), c.utf8);
    }
    // Broken UTF-8 becomes U+FFFD, never a character a check of the bytes did not see; a lone
    // surrogate is written as U+FFFD.
    const struct {
        std::string utf8;
        std::u16string wide;
    } broken[] = {
        {"\xC0\xAE\xC0\xAE\xC0\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},  // not "../"
        {"\xC1\xBC", u"\uFFFD\uFFFD"},                                          // not "|"
        {"a\xC0" "b", u"a\uFFFDb"},                   // no U+0000 inside, "b" kept
        {"\xED\xA0\xBD\xED\xB8\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : broken) {
        SCOPED_TRACE(c.utf8);
        TString<wchar> wide;
        TStringConstPtr<char>(c.utf8.c_str()).ToWide(&wide);
        EXPECT_EQ(Checked(wide), c.wide);
        EXPECT_EQ(wide.Count(), c.wide.size() + 1);
    }
    TString<char> lone;
    TStringConstPtr<wchar>(u"x\xD83Dy").ToUtf8(&lone);
    EXPECT_EQ(Checked(lone), "x\xEF\xBF\xBDy");
    // A counted source stops at its count, not at a later terminator.
    TString<wchar> wide;
    TStringConstPtr<char>("abcdef", 4).ToWide(&wide);
    EXPECT_EQ(Checked(wide), u"abc");
    TString<char> narrow;
    TStringConstPtr<wchar>(u"\u20ACxyz", 3).ToUtf8(&narrow);
    EXPECT_EQ(Checked(narrow), "\xE2\x82\xACx");
}

TEST(TStringConvert, AsciiBothWays) {
    TString<wchar> wide;
    TStringConstPtr<char>("a\xE9z").AsciiToWide(&wide);
    EXPECT_EQ(Checked(wide), u"az");
    EXPECT_EQ(wide.Count(), 3u);
    TString<char> narrow;
    TStringConstPtr<wchar>(u"a\u00E9z").ToAscii(&narrow);
    EXPECT_EQ(Checked(narrow), "a?z");
    EXPECT_EQ(narrow.Count(), 4u);
}

TEST(TStringConvert, NullSourceLeavesANullTarget) {
    TString<wchar> wide(u"old");
    TString<char> narrow("old");
    TStringConstPtr<char>().ToWide(&wide);
    EXPECT_EQ(wide.Count(), 0u);
    TStringConstPtr<wchar>().ToUtf8(&narrow);
    EXPECT_EQ(narrow.Count(), 0u);
    wide.Assign(u"old");
    narrow.Assign("old");
    TStringConstPtr<char>().AsciiToWide(&wide);
    TStringConstPtr<wchar>().ToAscii(&narrow);
    EXPECT_EQ(wide.Count(), 0u);
    EXPECT_EQ(narrow.Count(), 0u);
    // An empty but terminated source gives an empty, terminated target.
    TStringConstPtr<char>("").ToWide(&wide);
    EXPECT_EQ(wide.Count(), 1u);
    EXPECT_EQ(Checked(wide), u"");
}
