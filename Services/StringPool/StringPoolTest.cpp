#include "Services/StringPool/StringPool.h"

#include "Core/Basics/Str.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

std::u16string Name(u32 i) {
    std::u16string name = u"Model_";
    for (u32 n = i; ; n /= 10) {
        name.push_back(char16_t(u'0' + n % 10));
        if (n < 10)
            break;
    }
    if (i % 7 == 0)
        name.append(100, u'x');  // longer than a heap block
    return name;
}

TEST(CStringPoolTest, TextsDifferingInCaseShareTheFirstSpelling) {
    std::unique_ptr<CStringPool> pool(StringPoolCreate());
    std::u16string first = u"Tree_Oak";
    const wchar* a = pool->Intern(first.c_str());
    EXPECT_NE(first.c_str(), a) << "the pool keeps its own copy";
    first[0] = u'X';  // the caller's buffer changes; the copy does not
    const wchar* b = pool->Intern(u"TREE_OAK");
    const wchar* c = pool->Intern(u"tree_oak");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(0, StrCmp(a, u"Tree_Oak"));
    EXPECT_EQ(1u, pool->GetCount());
    // Only ASCII letters fold.
    EXPECT_NE(pool->Intern(u"\u00e9"), pool->Intern(u"\u00c9"));
    EXPECT_EQ(nullptr, pool->Intern(nullptr));
    EXPECT_NE(pool->Intern(u""), nullptr);
}

TEST(CStringPoolTest, CopiesStayPutWhileThePoolGrows) {
    CStringPool pool;
    std::map<std::u16string, const wchar*> seen;
    for (u32 i = 0; i < 2000; ++i) {
        std::u16string name = Name(i);
        seen[name] = pool.Intern(name.c_str());
    }
    EXPECT_EQ(2000u, pool.GetCount());
    for (auto& [name, copy] : seen) {
        EXPECT_EQ(0, StrCmp(copy, name.c_str()));
        EXPECT_EQ(0u, reinterpret_cast<unsigned_ptr>(copy) % alignof(wchar));
        std::u16string upper = name;
        for (char16_t& ch : upper)
            if (ch >= u'a' && ch <= u'z')
                ch = char16_t(ch - 32);
        EXPECT_EQ(copy, pool.Intern(upper.c_str()));
    }
    EXPECT_EQ(2000u, pool.GetCount());
}

TEST(CStringPoolTest, ClearForgetsEverySpelling) {
    CStringPool pool;
    pool.Intern(u"Rock");
    pool.Intern(u"Sand");
    pool.Clear();
    EXPECT_EQ(0u, pool.GetCount());
    const wchar* again = pool.Intern(u"ROCK");
    EXPECT_EQ(0, StrCmp(again, u"ROCK")) << "spelled as it is interned now";
    EXPECT_EQ(1u, pool.GetCount());
}

}  // namespace
