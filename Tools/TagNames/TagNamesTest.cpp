// Tools/TagNames/TagNamesTest.cpp
#include "Tools/TagNames/TagNames.h"

#include "Core/Basics/Str.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

namespace {

TEST(TagNames, FindsShortAsciiHangulAndQuotedNames) {
    std::vector<TagNameQuery> queries = {
        {0x33A5EAC2, 0},  // plural "s"
        {0xC067241E, 0},  // "the"
        {0xE55CD33A, 0},  // a Korean particle: two syllables
        {0x81FF8DB2, 2},  // a gender replacement: two characters and the quote
        {0xE87B47C7, 0},  // the short replacement: the quote alone
    };
    std::map<u32, std::u16string> found = TagNamesFind(queries, 4);
    ASSERT_EQ(found.size(), queries.size());
    for (const TagNameQuery& q : queries) {
        const std::u16string& name = found[q.key];
        EXPECT_EQ(StrHashI(name.c_str(), u32(name.size())), q.key) << Testing::Utf8(name);
        if (q.quotedLength) {
            EXPECT_EQ(name.size(), q.quotedLength + 1u);
            EXPECT_EQ(name.back(), u'"');
        }
    }
    EXPECT_EQ(found[0x33A5EAC2], u"S");
    EXPECT_EQ(found[0xC067241E], u"THE");
    EXPECT_EQ(found[0x81FF8DB2], u"F:\"");
}

TEST(TagNames, UsageAndKeysNotFound) {
    std::string out;
    const char* none[] = {"TagNames"};
    EXPECT_EQ(TagNamesRun(1, none, &out), 1);
    const char* bad[] = {"TagNames", "xyz"};
    EXPECT_EQ(TagNamesRun(2, bad, &out), 1);
    out.clear();
    const char* one[] = {"TagNames", "--max", "1", "33A5EAC2"};
    EXPECT_EQ(TagNamesRun(4, one, &out), 0);
    EXPECT_EQ(out, "33A5EAC2 S\n");
}

}  // namespace
