#include "Core/Basics/Guid.h"
#include "Testing/Testing.h"

#include <cstring>
#include <random>
#include <string>

namespace {

const GUID kSample = {0x7E47FF3B, 0x96E2, 0x418E, {0xA2, 0x60, 0x4B, 0x90, 0xA2, 0x65, 0xD3, 0xEF}};

GUID Filled(u8 byte) {
    GUID g;
    memset(&g, byte, sizeof(g));
    return g;
}

}  // namespace

// The first three fields are written most significant digit first, the eight bytes in order.
TEST(Guid, ToStringWritesFieldsBigEndianInBothWidthsAndCases) {
    char narrow[GUID_STRING_CHARS];
    EXPECT_EQ(36, GuidToString(kSample, narrow, GUID_STRING_CHARS));
    EXPECT_EQ("7E47FF3B-96E2-418E-A260-4B90A265D3EF", std::string(narrow));
    EXPECT_EQ(36, GuidToStringLower(kSample, narrow, GUID_STRING_CHARS));
    EXPECT_EQ("7e47ff3b-96e2-418e-a260-4b90a265d3ef", std::string(narrow));
    wchar wide[GUID_STRING_CHARS];
    EXPECT_EQ(36, GuidToString(kSample, wide, GUID_STRING_CHARS));
    EXPECT_EQ(u"7E47FF3B-96E2-418E-A260-4B90A265D3EF", std::u16string(wide));

    const GUID small = {0x1, 0x2, 0x3, {0, 0, 0, 0, 0, 0, 0, 0xA}};  // leading zeros kept
    EXPECT_EQ(36, GuidToString(small, narrow, GUID_STRING_CHARS));
    EXPECT_EQ("00000001-0002-0003-0000-00000000000A", std::string(narrow));

    // A short buffer is cut like StrPrintf.
    char cut[12];
    memset(cut, 'x', sizeof(cut));
    EXPECT_EQ(9, GuidToString(kSample, cut, 10));
    EXPECT_EQ("7E47FF3B-", std::string(cut));
    EXPECT_EQ('x', cut[10]);
}

TEST(Guid, FromStringIsLenient) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"7E47FF3B-96E2-418E-A260-4B90A265D3EF", true},
        {"7e47ff3b-96e2-418e-a260-4b90a265d3ef", true},
        {"0x7e47FF3B96e2418EA260-4B90a265D3eF", true},  // prefix, mixed case, one dash after 16 digits
        {"7E47FF3B96E2418EA2604B90A265D3EF", true},      // no dashes
        {"7-E47FF3B96E2418EA2604B90A265D3--EF", true},   // dashes anywhere
        {"7E47FF3B-96E2-418E-A260-4B90A265D3EF}xyz", true},  // text after the 32nd digit is not read
        {"{7E47FF3B-96E2-418E-A260-4B90A265D3EF}", false},
        {"7E47FF3B-96E2-418E-A260-4B90A265D3E", false},  // 31 digits
        {"7E47FF3B-96E2-418E-A260-4B90A265D3EG", false},
        {"7E47FF3B 96E2-418E-A260-4B90A265D3EF", false},
        {"0x", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        GUID g = Filled(0x55);
        EXPECT_EQ(c.ok, GuidFromString(&g, c.text));
        EXPECT_EQ(c.ok ? kSample : Filled(0), g);  // a failure zeroes the GUID

        std::u16string wide(c.text, c.text + strlen(c.text));
        GUID w = Filled(0x55);
        EXPECT_EQ(c.ok, GuidFromString(&w, wide.c_str()));
        EXPECT_EQ(c.ok ? kSample : Filled(0), w);
    }
}

TEST(Guid, FromTextIsStrict) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"7E47FF3B-96E2-418E-A260-4B90A265D3EF", true},
        {"7e47ff3b-96E2-418e-A260-4b90a265D3eF", true},
        {"0x7e47FF3B96e2418EA260-4B90a265D3eF", false},
        {"7E47FF3B96E2418EA2604B90A265D3EF", false},
        {"7E47FF3B-96E2-418E-A2604B90A265D3EF", false},    // a dash missing
        {"7E47FF3B-96E2-418E-A260--4B90A265D3E", false},   // a double dash
        {"7E47FF3B-96E2-418EA-260-4B90A265D3EF", false},   // dash in the wrong place
        {"{7E47FF3B-96E2-418E-A260-4B90A265D3EF}", false},
        {"7E47FF3B-96E2-418E-A260-4B90A265D3EF ", false},  // anything after the last group
        {"7E47FF3B-96E2-418E-A260-4B90A265D3E", false},
        {"7E47FF3B-96E2-418E-A260-4B90A265D3EX", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        GUID g = Filled(0x55);
        EXPECT_EQ(c.ok, GuidFromText(c.text, &g));
        EXPECT_EQ(c.ok ? kSample : Filled(0x55), g);  // a failure leaves the GUID alone

        std::u16string wide(c.text, c.text + strlen(c.text));
        GUID w = Filled(0x55);
        EXPECT_EQ(c.ok, GuidFromText(wide.c_str(), &w));
        EXPECT_EQ(c.ok ? kSample : Filled(0x55), w);
    }
}

TEST(Guid, RandomIdsRoundTripThroughEveryForm) {
    std::mt19937_64 rng(99);
    for (int i = 0; i < 2000; ++i) {
        GUID g;
        u64 a = rng(), b = rng();
        memcpy(&g.data1, &a, 4);
        memcpy(&g.data2, reinterpret_cast<const u8*>(&a) + 4, 2);
        memcpy(&g.data3, reinterpret_cast<const u8*>(&a) + 6, 2);
        memcpy(g.data4, &b, 8);

        char upper[GUID_STRING_CHARS], lower[GUID_STRING_CHARS];
        wchar wide[GUID_STRING_CHARS];
        ASSERT_EQ(36, GuidToString(g, upper, GUID_STRING_CHARS));
        ASSERT_EQ(36, GuidToStringLower(g, lower, GUID_STRING_CHARS));
        ASSERT_EQ(36, GuidToString(g, wide, GUID_STRING_CHARS));
        GUID back;
        ASSERT_TRUE(GuidFromString(&back, upper));
        ASSERT_EQ(g, back);
        ASSERT_TRUE(GuidFromText(lower, &back));
        ASSERT_EQ(g, back);
        ASSERT_TRUE(GuidFromText(wide, &back));
        ASSERT_EQ(g, back);
    }
}
