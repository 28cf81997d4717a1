// Game/Content/ContentItemNameTest.cpp
#include "Game/Content/Content.h"

#include "Engine/Text/Testing/TextTesting.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Content;

namespace {

std::string Shape(const wchar* coded) {
    return TextCodedShape(coded);
}

TEST(ContentItemName, ComposedFromSkinOrDefinitionWithSuffixOrPrefix) {
    ContentItemDef item{};
    item.nameText = 100;
    ContentSkinDef skin{};
    skin.nameText = 200;
    ContentSkinDef unnamedSkin{};
    NamedDef stats{};
    stats.nameText = 300;
    NamedDef rune{};
    rune.nameText = 400;
    NamedDef unnamed{};
    struct SCase {
        const ContentSkinDef* skin;
        const NamedDef* stats;
        const NamedDef* upgrade;
        const char* shape;
    } cases[] = {
        {nullptr, nullptr, nullptr, "100"},
        {&skin, nullptr, nullptr, "200"},
        {&unnamedSkin, nullptr, nullptr, "100"},
        {&skin, nullptr, &rune, "122300(200,400)"},
        {nullptr, &stats, nullptr, "122300(300,100)"},
        {&skin, &stats, &rune, "122300(200,400)"},  // the suffix wins
        {&skin, &unnamed, &unnamed, "200"},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(Shape(ContentComposeItemName(&item, c.skin, c.stats, c.upgrade)), c.shape)
            << c.shape;
    ContentItemDef nameless{};
    EXPECT_EQ(ContentComposeItemName(&nameless, nullptr, &stats, &rune), nullptr);
    EXPECT_EQ(Shape(ContentComposeItemName(&nameless, &skin, nullptr, nullptr)), "200");
    EXPECT_ASSERT(ContentComposeItemName(nullptr, &skin, nullptr, nullptr), "itemDef");
}

TEST(ContentItemName, BaseNameFallsBackInOrder) {
    ContentSkinDef skin{};
    skin.nameText = 200;
    ContentSkinDef defaultSkin{};
    defaultSkin.nameText = 210;
    ContentTraitDef trait{};
    trait.nameText = 500;
    ContentItemDef item{};
    item.nameText = 100;
    item.defaultSkin.object = &defaultSkin;
    EXPECT_EQ(Shape(ContentItemBaseName(&item, &skin)), "200");
    EXPECT_EQ(Shape(ContentItemBaseName(&item, nullptr)), "100");
    ContentItemDef guide{};
    guide.itemType = ITEM_TYPE_TRAIT_GUIDE;
    guide.trait.object = &trait;
    guide.defaultSkin.object = &defaultSkin;
    EXPECT_EQ(Shape(ContentItemBaseName(&guide, nullptr)), "296170(500)");
    ContentItemDef plain{};
    plain.defaultSkin.object = &defaultSkin;
    EXPECT_EQ(Shape(ContentItemBaseName(&plain, nullptr)), "210");
    ContentItemDef nothing{};
    EXPECT_EQ(ContentItemBaseName(&nothing, nullptr), nullptr);
    guide.trait.object = nullptr;
    EXPECT_EQ(Shape(ContentItemBaseName(&guide, nullptr)), "210");
}

}  // namespace
