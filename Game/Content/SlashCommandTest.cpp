// Game/Content/SlashCommandTest.cpp
#include "Game/Content/Content.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

std::u16string CaseVariant(const char16_t* name, int variant) {
    std::u16string s = name;
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        bool upper = variant == 1 || (variant == 2 && i % 2 == 0);
        if (upper && c >= u'a' && c <= u'z')
            s[i] = char16_t(c - 32);
        if (!upper && c >= u'A' && c <= u'Z')
            s[i] = char16_t(c + 32);
    }
    return s;
}

TEST(SlashCommand, EveryNameIsFoundInAnyCase) {
    const struct {
        u32 id;
        const char16_t* name;
        u32 flags;
    } names[] = {
        {1, u"block", 1},      {2, u"friend", 1},       {3, u"unblock", 1},   {4, u"unfriend", 1},
        {6, u"ginvite", 1},    {8, u"hint", 1},         {9, u"invite", 1},    {11, u"join", 1},
        {12, u"kick", 1},      {13, u"wiki", 1},        {14, u"leave", 1},    {16, u"squadjoin", 1},
        {17, u"squadleave", 1}, {19, u"bug", 1},        {20, u"lfg", 1},
        {118, u".executefile", 0x200}, {125, u".lod", 0x100},
        {142, u".assetencryptiondebug", 0x100}, {142, u".aed", 0x100},
        {143, u".chatClear", 0x100}, {144, u".chatDump", 0x100}, {145, u".shout", 0x100},
        {146, u".moveHist", 0x100}, {147, u".portalclient", 0x100}, {148, u".return", 0x100},
        {149, u".tutorialinfo", 0x100}, {150, u".watchallscriptsdump", 0x100},
    };
    SlashCommandBuildHash();
    for (const auto& n : names) {
        for (int variant = 0; variant < 3; ++variant) {
            std::u16string word = CaseVariant(n.name, variant);
            const SlashCommandDef* def = SlashCommandFind(word.c_str());
            ASSERT_NE(def, nullptr) << Testing::Utf8(word);
            EXPECT_EQ(def->id, n.id) << Testing::Utf8(word);
            EXPECT_EQ(def->flags, n.flags) << Testing::Utf8(word);
        }
    }
}

TEST(SlashCommand, ChannelCommandsAsTheChatWindowReadsThem) {
    const struct {
        u32 id;
        const char16_t* names[4];
    } channels[] = {
        {35, {u"g", u"guild"}},           {36, {u"s", u"say", u"l", u"local"}},
        {37, {u"m", u"map", u"y", u"yell"}}, {38, {u"sh", u"shout"}},
        {39, {u"p", u"party"}},           {40, {u"r", u"reply"}},
        {41, {u"d", u"squad"}},           {42, {u"t", u"team"}},
        {43, {u"w", u"whisper", u"tell"}},
    };
    for (const auto& c : channels) {
        for (const char16_t* name : c.names) {
            if (!name)
                continue;
            for (int variant = 0; variant < 2; ++variant) {
                std::u16string word = CaseVariant(name, variant);
                const SlashCommandDef* def = SlashCommandFind(word.c_str());
                ASSERT_NE(def, nullptr) << Testing::Utf8(word);
                EXPECT_EQ(def->id, c.id);
            }
        }
    }
    // ".shout" (145) and "shout" (38) are different commands.
    EXPECT_EQ(SlashCommandFind(u".SHOUT")->id, 145u);
}

TEST(SlashCommand, UnknownWordsGiveNull) {
    for (const char16_t* w : {u"", u"age", u"stuck", u"blocks", u"bloc", u".a", u"g ", u"/g",
                              u"gui1d", u"\u00e9"})
        EXPECT_EQ(SlashCommandFind(w), nullptr) << Testing::Utf8(w);
    EXPECT_EQ(SlashCommandFind(nullptr), nullptr);
    // Every record has an id in 1..150 and an access level of 0, 2 or 3.
    u32 count = 0;
    const SlashCommandDef* table = SlashCommandTable(&count);
    std::set<std::u16string> names;
    for (u32 i = 0; i < count; ++i) {
        EXPECT_GE(table[i].id, 1u);
        EXPECT_LE(table[i].id, 150u);
        EXPECT_TRUE(table[i].flags == 0x1 || table[i].flags == 0x100 || table[i].flags == 0x200);
        std::u16string lower = CaseVariant(table[i].name, 0);
        EXPECT_TRUE(names.insert(lower).second) << "twice: " << Testing::Utf8(lower);
    }
}

}  // namespace
