#include "Services/TokenTable/TokenTable.h"
#include "Services/TokenTable/TournSearchTokens.h"

#include "Core/Basics/Str.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Testing::Latin1;
using Testing::Utf8;

const TokenPair s_colors[] = {{"Red", 1}, {"Green", 2}, {"Blue", 4}, {"Black", 0}};
const TokenPairW s_colorsW[] = {{u"Red", 1}, {u"Green", 2}, {u"Blue", 4}, {u"Black", 0}};

TEST(CTokenTableTest, NamesAndValuesAreFoundBothWaysIgnoringCase) {
    CTokenTable narrow(arrsize(s_colors), s_colors);
    CTokenTable wide(arrsize(s_colorsW), s_colorsW);
    EXPECT_FALSE(narrow.IsWide());
    EXPECT_TRUE(wide.IsWide());
    EXPECT_EQ(3u, narrow.GetHashLength());
    struct Case {
        const char* name;
        bool found;
        u32 value;
    } const cases[] = {
        {"Red", true, 1},   {"red", true, 1},   {"GREEN", true, 2}, {"bLuE", true, 4},
        {"Black", true, 0}, {"Bla", false, ~0u}, {"Blacks", false, ~0u}, {"", false, ~0u},
        {"Purple", false, ~0u},
    };
    for (const CTokenTable* table : {&narrow, &wide}) {
        for (const Case& c : cases) {
            u32 value = 12345;
            EXPECT_EQ(c.found, table->FindValue(c.name, &value)) << c.name;
            EXPECT_EQ(c.value, value) << c.name;
            value = 12345;
            EXPECT_EQ(c.found, table->FindValue(Latin1(c.name).c_str(), &value)) << c.name;
            EXPECT_EQ(c.value, value) << c.name;
        }
    }
    const char* name = "x";
    EXPECT_TRUE(narrow.FindName(4, &name));
    EXPECT_EQ(s_colors[2].name, name) << "the table keeps the caller's pointer";
    EXPECT_FALSE(narrow.FindName(3, &name));
    EXPECT_EQ(nullptr, name);
    const wchar* wname = nullptr;
    EXPECT_TRUE(wide.FindName(0, &wname));
    EXPECT_EQ("Black", Utf8(wname));
    EXPECT_ASSERT(wide.FindName(1, &name), "!m_wide");
    EXPECT_ASSERT(narrow.FindName(1, &wname), "m_wide");
}

TEST(CTokenTableTest, PrefixMatchPrefersTheNameListedFirst) {
    const TokenPairW offFirst[] = {{u"Off", 1}, {u"Offset", 2}, {u"On", 3}};
    const TokenPairW offsetFirst[] = {{u"Offset", 2}, {u"Off", 1}, {u"On", 3}};
    struct Case {
        const TokenPairW* pairs;
        const char16_t* text;
        bool found;
        u32 value;
        const char16_t* rest;
    } const cases[] = {
        {offFirst, u"Offset=3", true, 1, u"set=3"},
        {offsetFirst, u"Offset=3", true, 2, u"=3"},
        {offFirst, u"ON or off", true, 3, u" or off"},
        {offFirst, u"oFF", true, 1, u""},
        {offsetFirst, u"Offs", true, 1, u"s"},
        {offFirst, u"O", false, ~0u, u"O"},
        {offFirst, u"Out", false, ~0u, u"Out"},
        {offFirst, u"", false, ~0u, u""},
    };
    for (const Case& c : cases) {
        CTokenTable table(3, c.pairs);
        const wchar* cursor = c.text;
        u32 value = 12345;
        EXPECT_EQ(c.found, table.MatchPrefix(&cursor, &value)) << Utf8(c.text);
        EXPECT_EQ(c.value, value) << Utf8(c.text);
        EXPECT_EQ(Utf8(c.rest), Utf8(cursor)) << Utf8(c.text);
    }
    // The narrow form on a narrow table.
    const TokenPair narrowPairs[] = {{"Off", 1}, {"Offset", 2}};
    CTokenTable narrow(2, narrowPairs);
    const char* cursor = "offset";
    u32 value = 0;
    EXPECT_TRUE(narrow.MatchPrefix(&cursor, &value));
    EXPECT_EQ(1u, value);
    EXPECT_STREQ("set", cursor);
}

TEST(CTokenTableTest, DuplicateValuesGiveTheFirstListedName) {
    const TokenPair pairs[] = {{"Zero", 0}, {"None", 0}, {"Nil", 0}, {"One", 1}};
    CTokenTable table(arrsize(pairs), pairs);
    const char* name = nullptr;
    EXPECT_TRUE(table.FindName(0, &name));
    EXPECT_STREQ("Zero", name);
    u32 value = 7;
    EXPECT_TRUE(table.FindValue("nil", &value));
    EXPECT_EQ(0u, value);
}

TEST(CTokenTableTest, TablesHaveTwiceThePairsInSlotsRoundedToAPowerOfTwo) {
    struct Case {
        u32 count, slots;
    } const cases[] = {{1, 2}, {2, 4}, {3, 8}, {4, 8}, {5, 16}, {9, 32}};
    const TokenPair pairs[] = {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5},
                               {"f", 6}, {"g", 7}, {"h", 8}, {"i", 9}};
    for (const Case& c : cases) {
        CTokenTable table(c.count, pairs);
        EXPECT_EQ(c.slots, table.GetSlotCount()) << c.count;
    }
}

TEST(CTokenTableTest, GetNextVisitsEveryPairOnceInSlotOrder) {
    const TokenPairW pairs[] = {{u"w", 3}, {u"x", 1}, {u"y", 9}, {u"z", 1}};
    CTokenTable table(arrsize(pairs), pairs);
    std::multiset<std::pair<std::string, u32>> seen;
    u32 index = 0;
    u32 lastIndex = 0;
    while (const TokenPairW* entry = table.GetNext<wchar>(&index)) {
        EXPECT_GT(index, lastIndex);
        lastIndex = index;
        seen.insert({Utf8(entry->name), entry->value});
    }
    EXPECT_EQ((std::multiset<std::pair<std::string, u32>>{{"w", 3}, {"x", 1}, {"y", 9}, {"z", 1}}),
              seen);
    EXPECT_EQ(nullptr, table.GetNext<wchar>(&index));
    // Slot order: eight slots, each value probing from value & 7. w 3 -> 3, x 1 -> 1, y 9 -> 1
    // taken -> 2, z 1 -> 1, 2, 3 taken -> 4.
    std::vector<std::string> order;
    index = 0;
    while (const TokenPairW* entry = table.GetNext<wchar>(&index))
        order.push_back(Utf8(entry->name));
    EXPECT_EQ((std::vector<std::string>{"x", "y", "w", "z"}), order);
    EXPECT_ASSERT(table.GetNext<char>(&index), "m_wide == wide");
}

TEST(CTokenTableTest, BuildingRejectsNoPairsAndEmptyNames) {
    CTokenTable table;
    EXPECT_ASSERT(table.Init(0, s_colors), "count");
    u32 value = 0;
    EXPECT_FALSE(table.FindValue("Red", &value));
    const TokenPair withEmpty[] = {{"Red", 1}, {"", 2}};
    EXPECT_ASSERT(table.Init(2, withEmpty), "m_hashLength");
}

TEST(CTokenTableTest, LookupsAgreeWithAMapModel) {
    std::mt19937 rng(21);
    for (u32 round = 0; round < 20; ++round) {
        std::map<std::string, u32> model;  // lower-case name -> value
        std::vector<std::string> spelled;  // the names as the table gets them
        u32 count = 1 + rng() % 200;
        while (model.size() < count) {
            std::string name;
            u32 length = 2 + rng() % 8;
            for (u32 k = 0; k < length; ++k)
                name.push_back(char('a' + rng() % 26));
            if (!model.emplace(name, u32(model.size() * 7)).second)
                continue;
            if (rng() % 2)
                name[0] = char(std::toupper(name[0]));
            spelled.push_back(name);
        }
        std::vector<TokenPair> pairs;
        for (const auto& [lower, value] : model) {
            for (const std::string& name : spelled)
                if (StrCmpI(name.c_str(), lower.c_str()) == 0)
                    pairs.push_back({name.c_str(), value});
        }
        CTokenTable table(u32(pairs.size()), pairs.data());
        for (auto& [name, expected] : model) {
            std::string asked = name;
            for (char& c : asked)
                if (rng() % 2)
                    c = char(std::toupper(c));
            u32 value = 0;
            ASSERT_TRUE(table.FindValue(asked.c_str(), &value)) << asked;
            ASSERT_EQ(expected, value) << asked;
            const char* found = nullptr;
            ASSERT_TRUE(table.FindName(expected, &found));
            ASSERT_EQ(0, StrCmpI(found, name.c_str()));
            std::string absent = name + "q";
            if (!model.count(absent)) {
                ASSERT_FALSE(table.FindValue(absent.c_str(), &value)) << absent;
            }
        }
    }
}

// ---- Tournament search tables -----------------------------------------------------------------

TEST(TournSearchTokensTest, EveryPairIsFoundBothWays) {
    struct Case {
        ETournSearchTable table;
        std::vector<std::pair<const char*, u32>> pairs;
    } const cases[] = {
        {TOURN_SEARCH_TABLE_REQUEST_KIND, {{"BulkFind", 1}, {"Search", 2}}},
        {TOURN_SEARCH_TABLE_GAME_FLAGS,
         {{"Autobalance", 1}, {"LockGear", 2}, {"LockSkills", 4}, {"Password", 16},
          {"ReadyButton", 32}, {"Spectators", 64}, {"DisableStats", 8}, {"TournCommands", 128},
          {"ForceRespawn", 256}}},
        {TOURN_SEARCH_TABLE_RESPAWN_TYPE, {{"Individual", 0}, {"Wave", 1}}},
        {TOURN_SEARCH_TABLE_PARTS,
         {{"Admins", 16}, {"Events", 32}, {"Banned", 8}, {"Guilds", 4}, {"Members", 2},
          {"Metrics", 64}, {"Settings", 1}}},
        {TOURN_SEARCH_TABLE_CONFIG_KIND,
         {{"StandardConfig", 0}, {"TournamentConfig", 1}, {"GloryEnabled", 2}}},
        {TOURN_SEARCH_TABLE_ACTIVITY, {{"Active", 0}, {"Inactive", 1}}},
    };
    for (const Case& c : cases) {
        const CTokenTable& table = TournSearchTable(c.table);
        u32 index = 0, entries = 0;
        while (table.GetNext<char>(&index))
            ++entries;
        EXPECT_EQ(c.pairs.size(), entries) << c.table;
        for (auto [name, value] : c.pairs) {
            u32 found = 0;
            EXPECT_TRUE(table.FindValue(name, &found)) << name;
            EXPECT_EQ(value, found) << name;
            const char* back = nullptr;
            EXPECT_TRUE(table.FindName(value, &back)) << name;
            EXPECT_STREQ(name, back);
        }
    }
    const char* name = nullptr;
    EXPECT_FALSE(TournSearchTable(TOURN_SEARCH_TABLE_GAME_FLAGS).FindName(512, &name));
    EXPECT_FALSE(TournSearchTable(TOURN_SEARCH_TABLE_PARTS).FindName(3, &name));
}

TEST(TournSearchTokensTest, ActivityOfAMissingOrUnknownStateIsTwo) {
    EXPECT_EQ(0u, TournSearchActivityFromName("Active"));
    EXPECT_EQ(1u, TournSearchActivityFromName("inactive"));
    EXPECT_EQ(2u, TournSearchActivityFromName("Paused"));
    EXPECT_EQ(2u, TournSearchActivityFromName(""));
    EXPECT_EQ(2u, TournSearchActivityFromName(nullptr));
}

}  // namespace
