// Services/StringTable/StringTableTest.cpp
#include "Services/StringTable/StringTable.h"

#include "Core/Platform/Log.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using std::u16string;

TEST(StringTable, AddInternsWithReferenceCounts) {
    CStringTable* table = StringTableCreate();
    EXPECT_EQ(table->GetRefCount(), 1u);
    wchar text[] = u"abc";
    const wchar* first = table->Add(text, __FILE__, __LINE__);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, text);  // the table's own copy
    text[0] = u'X';          // the caller's buffer may change
    EXPECT_EQ(u16string(first), u"abc");
    EXPECT_EQ(table->Add(u"abc", nullptr, 0), first);
    EXPECT_EQ(table->GetStringRefCount(u"abc"), 2u);
    EXPECT_EQ(table->Find(u"abc"), first);  // adds no reference
    EXPECT_EQ(table->GetStringRefCount(u"abc"), 2u);

    // Case matters; empty text is a string like any other; null is nothing.
    const wchar* upper = table->Add(u"ABC", nullptr, 0);
    EXPECT_NE(upper, first);
    EXPECT_EQ(u16string(upper), u"ABC");
    EXPECT_EQ(u16string(table->Add(u"", nullptr, 0)), u"");
    EXPECT_EQ(table->Add(nullptr, "f", 1), nullptr);
    EXPECT_EQ(table->Find(nullptr), nullptr);
    EXPECT_EQ(table->Find(u"ab"), nullptr);
    EXPECT_EQ(table->GetEntryCount(), 3u);

    // Releasing once keeps the string; the last release frees it.
    table->ReleaseString(first);
    EXPECT_EQ(table->Find(u"abc"), first);
    EXPECT_EQ(table->GetStringRefCount(u"abc"), 1u);
    table->ReleaseString(u"abc");  // an equal text finds the entry too
    EXPECT_EQ(table->Find(u"abc"), nullptr);
    EXPECT_EQ(table->Find(u"ABC"), upper);
    table->ReleaseString(nullptr);
    EXPECT_EQ(table->GetEntryCount(), 2u);

    // A string that is not there asserts and changes nothing.
    EXPECT_ASSERT(table->ReleaseString(u"abc"), "obj");
    EXPECT_EQ(table->GetEntryCount(), 2u);

    Testing::CLogCapture log;
    table->ReleaseAll();  // no leak log
    EXPECT_EQ(table->GetEntryCount(), 0u);
    EXPECT_EQ(table->Find(u"ABC"), nullptr);
    table->Release();
    EXPECT_TRUE(log.Lines(LOG_ERROR).empty());
}

TEST(StringTable, TableReferencesAndLeakReport) {
    {
        // Released right after creation: destroyed at once, nothing reported.
        Testing::CLogCapture log;
        StringTableCreate()->Release();
        EXPECT_TRUE(log.Lines(LOG_ERROR).empty());
    }
    Testing::CLogCapture log;
    CStringTable* table = StringTableCreate();
    table->AddRef();
    EXPECT_EQ(table->GetRefCount(), 2u);
    table->Add(u"abc", "Game/Audio/Queue.cpp", 12);
    table->Add(u"abc", "Other.cpp", 99);  // the first Add names the creator
    table->Add(u"xyz", nullptr, 7);
    table->Release();
    EXPECT_EQ(table->GetRefCount(), 1u);
    EXPECT_TRUE(log.Lines(LOG_ERROR).empty());
    table->Release();  // destroys it, reporting what is left
    const std::vector<u16string> expected = {
        u"abc leaked with 2 references remaining.  Originally created by Game/Audio/Queue.cpp "
        u"at line 12",
        u"xyz leaked with 1 references remaining",
    };
    EXPECT_EQ(log.Lines(LOG_ERROR), expected);
}

// A fresh table: one reference, the caller's; nothing in it.
TEST(StringTable, CreatedEmptyWithOneReference) {
    CStringTable* table = StringTableCreate();
    EXPECT_EQ(table->GetRefCount(), 1u);
    EXPECT_EQ(table->GetEntryCount(), 0u);
    for (const wchar* text : {u"", u"abc", u"\u4E2D\u6587"})
        EXPECT_EQ(table->Find(text), nullptr);
    EXPECT_EQ(table->GetStringRefCount(u"abc"), 0u);
    Testing::CLogCapture log;
    table->Release();
    EXPECT_TRUE(log.Lines().empty());
}

// A table whose count is already 0 refuses another release and stays intact.
TEST(StringTable, ReleaseWithoutAReferenceAsserts) {
    class CUncountedTable : public CStringTable {};
    CUncountedTable table;  // made without StringTableCreate: no reference taken
    EXPECT_EQ(table.GetRefCount(), 0u);
    EXPECT_ASSERT(table.Release(), "m_refCount.count");
    EXPECT_EQ(table.GetRefCount(), 0u);
    EXPECT_NE(table.Add(u"kept", nullptr, 0), nullptr);
    table.Clear();
}

// Many strings added and released in random order against a counted model: entries survive
// the hash growing and are freed exactly at their last release.
TEST(StringTable, MatchesACountedModel) {
    CStringTable* table = StringTableCreate();
    std::map<u16string, u32> model;
    std::map<u16string, const wchar*> copies;
    std::mt19937 rng(3);
    for (u32 step = 0; step < 20000; ++step) {
        const u16string text = u"s" + std::u16string(1, char16_t(u'a' + rng() % 26)) +
                               std::u16string(rng() % 3, char16_t(u'0' + rng() % 10)) +
                               (rng() % 2 ? u"" : std::u16string(u"\u4E2D"));
        if (rng() % 3 && model[text]) {
            table->ReleaseString(text.c_str());
            if (!--model[text]) {
                model.erase(text);
                copies.erase(text);
            }
        } else {
            const wchar* copy = table->Add(text.c_str(), nullptr, 0);
            if (model[text]++) {
                EXPECT_EQ(copy, copies[text]);
            }
            copies[text] = copy;
        }
        if (model.count(text) && !model[text])
            model.erase(text);
    }
    EXPECT_EQ(table->GetEntryCount(), model.size());
    for (const auto& [text, count] : model) {
        EXPECT_EQ(table->Find(text.c_str()), copies[text]);
        EXPECT_EQ(table->GetStringRefCount(text.c_str()), count);
    }
    table->Clear();
    table->Release();
}

}  // namespace
