// Services/StrList/StrListTest.cpp
#include "Services/StrList/StrList.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Bytes in a buffer of their own size, so that a read past the range shows in the sanitizer build.
struct SRange {
    std::vector<unsigned char> bytes;
    explicit SRange(std::initializer_list<unsigned char> b) : bytes(b) {}
    const wchar* Begin() const { return reinterpret_cast<const wchar*>(bytes.data()); }
    const void* End() const { return bytes.data() + bytes.size(); }
};

TEST(StrListNext, EdgeCases) {
    {
        SRange r{'a', 0, 0, 0};
        const wchar* cursor = reinterpret_cast<const wchar*>(r.End());
        EXPECT_EQ(StrListNext(&cursor, r.End()), nullptr);
        cursor = reinterpret_cast<const wchar*>(static_cast<const char*>(r.End()) - 1);
        const wchar* before = cursor;
        EXPECT_EQ(StrListNext(&cursor, r.End()), nullptr);
        EXPECT_EQ(cursor, before);
    }
    {
        SRange r{'h', 0, 'i', 0, 0, 0};  // two characters and their terminator
        const wchar* cursor = r.Begin();
        const wchar* s = StrListNext(&cursor, r.End());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(std::u16string(s), u"hi");
        EXPECT_EQ(static_cast<const void*>(cursor), r.End());
        EXPECT_EQ(StrListNext(&cursor, r.End()), nullptr);
    }
    {
        SRange r{'h', 0, 'i', 0};  // no terminator
        const wchar* cursor = r.Begin();
        EXPECT_EQ(StrListNext(&cursor, r.End()), nullptr);
        EXPECT_EQ(cursor, r.Begin());
    }
    {
        SRange r{0, 0, 0, 0};  // two empty strings
        const wchar* cursor = r.Begin();
        const wchar* a = StrListNext(&cursor, r.End());
        ASSERT_EQ(a, r.Begin());
        EXPECT_EQ(a[0], 0);
        const wchar* b = StrListNext(&cursor, r.End());
        ASSERT_EQ(b, r.Begin() + 1);
        EXPECT_EQ(static_cast<const void*>(cursor), r.End());
        EXPECT_EQ(StrListNext(&cursor, r.End()), nullptr);
    }
    {
        // An empty range (no storage at all) and a null cursor.
        const wchar* none = nullptr;
        EXPECT_EQ(StrListNext(&none, nullptr), nullptr);
        SRange empty{};
        const wchar* cursor = empty.Begin();
        EXPECT_EQ(StrListNext(&cursor, empty.End()), nullptr);
    }
    {
        SRange r{'x', 0, 0, 0, 0};  // five bytes: the last is never read
        const wchar* cursor = r.Begin();
        const wchar* s = StrListNext(&cursor, r.End());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(std::u16string(s), u"x");
        const wchar* before = cursor;
        EXPECT_EQ(StrListNext(&cursor, r.End()), nullptr);
        EXPECT_EQ(cursor, before);
    }
}

}  // namespace
