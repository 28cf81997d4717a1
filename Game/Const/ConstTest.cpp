// Game/Const/ConstTest.cpp
#include "Game/Const/Const.h"

#include "Game/Content/Content.h"
#include "Services/Packfile/PackFile.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Content;

namespace {

// Runs a python3 script over an input text; its output lines.
std::vector<std::string> RunPython(const std::string& script, const std::string& input) {
    Testing::CTempDir dir;
    dir.WriteFile("oracle.py", script);
    dir.WriteFile("input.txt", input);
    const std::string python = Testing::Python3();
    const std::string command =
        python + " '" + dir.File("oracle.py") + "' < '" + dir.File("input.txt") + "'";
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return lines;
    char line[512];
    while (fgets(line, sizeof(line), pipe)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        lines.push_back(s);
    }
    pclose(pipe);
    return lines;
}

TEST(ConstTables, GivenTablesEntryByEntry) {
    for (u32 level = 0; level <= 100; ++level) {
        const u32 points = level < 30 ? 0 : level < 36 ? 1 : level < 42 ? 2 : level < 48 ? 3
                         : level < 54 ? 4 : level < 60 ? 5 : level < 66 ? 6 : level < 72 ? 8
                         : level < 78 ? 10 : level < 80 ? 12 : 14;
        EXPECT_EQ(ConstGetPlayerTraitPoints(level), points) << level;
        const u32 tier = level < 30 ? 0 : level < 60 ? 1 : level < 80 ? 2 : 3;
        EXPECT_EQ(ConstTablePlayerTraitTier(level), tier) << level;
    }
    const u32 vip[22] = {0,    0,    24,   60,   108,  180,  330,  480,  630,  780,  960,
                         1200, 1500, 1980, 2520, 3060, 3600, 4140, 4860, 5760, 6960, 8460};
    for (u32 i = 0; i < 22; ++i)
        EXPECT_EQ(ConstExperienceForVipLevel(i), vip[i]) << i;
    const u32 waypoint[101] = {
        0,  4,  5,  6,  7,  7,  8,  8,  9,  10, 10, 11, 11, 12, 12, 13, 14, 14, 15, 15, 16,
        16, 17, 17, 18, 19, 19, 20, 20, 21, 21, 22, 23, 23, 24, 24, 25, 25, 26, 26, 27, 28,
        28, 29, 29, 30, 30, 31, 32, 32, 33, 33, 34, 34, 35, 35, 36, 37, 37, 38, 38, 39, 39,
        40, 41, 41, 42, 42, 43, 43, 44, 44, 45, 46, 46, 47, 47, 48, 48, 49, 50, 50, 51, 51,
        52, 52, 53, 53, 54, 55, 55, 56, 56, 57, 57, 58, 59, 59, 60, 60, 61};
    for (u32 i = 0; i < 101; ++i)
        EXPECT_EQ(ConstWaypointCost(i), waypoint[i]) << i;
}

TEST(ConstTables, FormulaTablesAreMonotoneAndLevel101Asserts) {
    using Fn = u32 (*)(u32);
    const Fn tables[] = {ConstExperienceForLevel, ConstExperienceForVipLevel,
                         ConstGetExperienceForContent, ConstGetMonsterAttribute, ConstMonsterDefense,
                         ConstGadgetPower, ConstGetMonsterHealth, ConstGetPlayerAttributeBase,
                         ConstTableGetPlayerAttributeMax, ConstGetPlayerHealth, ConstPlayerItemPower,
                         ConstMonsterPower, ConstPlayerItemDefense, ConstItemUpgradeAttributeBase,
                         ConstItemCoinValue};
    for (Fn f : tables)
        for (u32 level = 1; level <= 100; ++level)
            EXPECT_LE(f(level - 1), f(level));
    for (u32 level = 1; level <= 100; ++level)
        EXPECT_LT(ConstGetCriticalDefense(level - 1), ConstGetCriticalDefense(level));
    EXPECT_ASSERT(ConstExperienceForLevel(101), "level < arrsize(s_experienceForLevelLut)");
    EXPECT_ASSERT(ConstGetPlayerTraitPoints(101), "level < arrsize(s_playerTraitPoints)");
    EXPECT_ASSERT(ConstWaypointCost(101), "level < arrsize(s_waypointCostLut)");
    EXPECT_ASSERT(ConstGetCriticalDefense(200), "level < arrsize(s_criticalDefenseLut)");
}

TEST(ConstProficiency, AlwaysAllowedTypesAndAssertions) {
    for (u32 p = 1; p <= 8; ++p)
        for (u32 hand = 0; hand < 2; ++hand) {
            EXPECT_EQ(ConstGetWeaponProficiency(p, 17, hand), 1u);
            EXPECT_EQ(ConstGetWeaponProficiency(p, 18, hand), 1u);
            EXPECT_TRUE(ConstProficiencyCanUseWeapon(p, 17, hand));
        }
    // Some type is refused to each profession in some hand.
    for (u32 p = 1; p <= 8; ++p) {
        bool refused = false;
        for (u32 w = 0; w < 24; ++w)
            refused = refused || !ConstProficiencyCanUseWeapon(p, w, 1);
        EXPECT_TRUE(refused) << p;
    }
    const char* profession = "profession > CHAR_PROFESSION_NONE && profession < CHAR_PROFESSION_MONSTER";
    EXPECT_ASSERT(ConstGetWeaponProficiency(0, 1, 0), profession);
    EXPECT_ASSERT(ConstGetWeaponProficiency(9, 1, 0), profession);
    EXPECT_ASSERT(ConstGetWeaponProficiency(1, 24, 0), "weaponType < Content::ITEM_WEAPON_CONTENT_TYPES");
}

u32 s_mode = PVP_TYPE_NONE;

TEST(ConstRules, OverridesFollowTheGameMode) {
    RuleSetGameModeGetter(nullptr);
    EXPECT_EQ(RuleGetStatRarityOverride(), 8u);
    EXPECT_EQ(RuleGetStatLevelOverride(), 0u);
    RuleSetGameModeGetter([] { return s_mode; });
    const struct {
        u32 mode, rarity, level;
    } cases[] = {{PVP_TYPE_NONE, 8, 0}, {PVP_TYPE_CONQUEST, 5, 80}, {PVP_TYPE_LOBBY, 5, 80},
                 {PVP_TYPE_ACTIVITY, 5, 80}};
    for (const auto& c : cases) {
        s_mode = c.mode;
        EXPECT_EQ(RuleGetStatRarityOverride(), c.rarity);
        EXPECT_EQ(RuleConstModeCount(), c.rarity);
        EXPECT_EQ(RuleConstRarity(), c.rarity);
        EXPECT_EQ(RuleGetStatLevelOverride(), c.level);
        EXPECT_EQ(RuleConstModeLevel(), c.level);
        EXPECT_EQ(RuleConstItemLevel(), c.level);
    }
    RuleSetGameModeGetter(nullptr);
}

// Loads the common set with the given tables into the thread's content context.
void LoadTables(const std::vector<u32>& thresholds, const std::vector<Redirector>& redirectors) {
    static std::vector<PackElemDword> values;
    static std::vector<Redirector> reds;
    values.clear();
    for (u32 t : thresholds)
        values.push_back({t});
    reds = redirectors;
    static TableDef magic{}, red{};
    memcpy(magic.obj.guid, CONST_ACCOUNT_MAGIC_FIND_TABLE_ID, 16);
    magic.obj.type = CONTENT_TYPE_TABLE_CONTAINER;
    magic.obj.dataId = 1;
    magic.values = {u32(values.size()), values.data()};
    memcpy(red.obj.guid, CONST_REDIRECTOR_TABLE_ID, 16);
    red.obj.type = CONTENT_TYPE_TABLE_CONTAINER;
    red.obj.dataId = 2;
    red.redirectors = {u32(reds.size()), reds.data()};
    CContentSetWriter w;
    w.Add(CONTENT_TYPE_TABLE_CONTAINER, &magic);
    w.Add(CONTENT_TYPE_TABLE_CONTAINER, &red);
    TArray<u8> image;
    ASSERT_TRUE(w.Write(&image));
    CPackFile* pack = PackFileCreate(0, image.Count(), image.Ptr());
    ASSERT_TRUE(CnContextGet()->LoadSetFromPack(0, pack));
    pack->Release();
}

TEST(ConstRules, MagicFindTiers) {
    LoadTables({100, 300, 600}, {});
    const struct {
        u32 points, tier, into, size;
    } cases[] = {
        {0, 0, 0, 100},    {99, 0, 99, 100},  {100, 1, 0, 200}, {299, 1, 199, 200},
        {300, 2, 0, 300},  {599, 2, 299, 300}, {600, 3, 0, 0},  {5000, 3, 4400, 0},
    };
    for (const auto& c : cases) {
        u32 tier = 99, into = 99, size = 99;
        RuleAccountMagicFindTier(c.points, &tier, &into, &size);
        EXPECT_EQ(tier, c.tier) << c.points;
        EXPECT_EQ(into, c.into) << c.points;
        EXPECT_EQ(size, c.size) << c.points;
    }
}

TEST(ConstRules, MagicFindWithoutATableLogsOnce) {
    // Cases may share a process: start from no content.
    CnContextGet()->UnloadSet(CONTENT_SET_COMMON);
    CnContextGet()->UnloadSet(CONTENT_SET_MAP);
    Testing::CLogCapture log;
    for (int i = 0; i < 3; ++i) {
        u32 tier = 9, into = 9, size = 9;
        RuleAccountMagicFindTier(1234, &tier, &into, &size);
        EXPECT_EQ(tier, 0u);
        EXPECT_EQ(into, 1234u);
        EXPECT_EQ(size, 0u);
    }
    EXPECT_EQ(log.TakeUtf8(LOG_ERROR).size(), 1u);
}

TEST(ConstRedirectors, BinarySearchCountAndIndex) {
    std::vector<Redirector> table;
    const u16 maps[] = {3, 3, 7, 9, 9, 9, 20};
    for (u32 i = 0; i < 7; ++i)
        table.push_back({maps[i], u16(100 + i), u8(i), u8(i & 1), {i32(i), -i32(i), 5}, {1, 2, 3}});
    LoadTables({1}, table);
    EXPECT_EQ(ConstGetRedirectorCount(), 7u);
    const struct {
        u32 map, first, count;
    } cases[] = {{3, 0, 2}, {7, 2, 1}, {9, 3, 3}, {20, 6, 1}};
    for (const auto& c : cases) {
        u32 count = 99;
        const Redirector* r = ConstGetMapRedirectors(c.map, &count);
        ASSERT_TRUE(r) << c.map;
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(ConstGetRedirectorIndex(r), c.first);
        EXPECT_EQ(r->destMapId, 100 + c.first);
        EXPECT_EQ(r->position[1], -i32(c.first));
    }
    for (u32 none : {0u, 4u, 8u, 21u, 65535u}) {
        u32 count = 99;
        EXPECT_EQ(ConstGetMapRedirectors(none, &count), nullptr);
        EXPECT_EQ(count, 0u);
    }
    EXPECT_EQ(ConstGetRedirector(7), nullptr);
    Redirector outside{};
    EXPECT_ASSERT(ConstGetRedirectorIndex(&outside), "redirector is a record of the redirector table");
}

TEST(ConstRedirectors, UnsortedTableCountsAsNone) {
    std::vector<Redirector> table = {Redirector{5, 1, 0, 0, {}, {}}, Redirector{2, 1, 0, 0, {}, {}}};
    Testing::CLogCapture log;
    LoadTables({1}, table);
    u32 count = 9;
    EXPECT_EQ(ConstGetMapRedirectors(5, &count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(log.TakeUtf8(LOG_ERROR).size(), 1u);
}

TEST(ConstSkins, TransmutationAndWeight) {
    ContentSkinDef heavy{}, weapon{};
    heavy.obj.type = weapon.obj.type = CONTENT_TYPE_SKIN;
    heavy.skinType = ITEM_TYPE_ARMOR;
    heavy.weightClass = 2;
    weapon.skinType = ITEM_TYPE_WEAPON;
    ContentItemDef stone{}, armor{}, sword{};
    stone.itemType = ITEM_TYPE_CONSUMABLE;
    stone.subType = CONSUMABLE_KIND_TRANSMUTATION;
    stone.fixedSkin.object = &heavy;
    armor.itemType = ITEM_TYPE_ARMOR;
    armor.defaultSkin.object = &heavy;
    sword.itemType = ITEM_TYPE_WEAPON;
    sword.defaultSkin.object = &weapon;
    EXPECT_EQ(ConstItemGetTransmutationSkin(&stone, &armor), &heavy);
    EXPECT_EQ(ConstItemGetTransmutationSkin(&stone, &sword), nullptr);
    EXPECT_EQ(ConstItemGetTransmutationSkin(&armor, &armor), nullptr);
    stone.subType = CONSUMABLE_KIND_UNLOCK;
    EXPECT_EQ(ConstItemGetTransmutationSkin(&stone, &armor), nullptr);
    EXPECT_EQ(ConstItemGetSkinForWeight(&armor, 2), &heavy);
    EXPECT_EQ(ConstItemGetSkinForWeight(&armor, 1), nullptr);
    EXPECT_EQ(ConstItemGetSkinForWeight(&sword, 1), &weapon);
    EXPECT_EQ(ConstItemGetSkinForWeight(nullptr, 1), nullptr);
}

TEST(ConstUi, TextStylesAndColors) {
    const ConstTextStyle* last = ConstGetTextStyle(25);
    ASSERT_TRUE(last);
    EXPECT_LE(last->font, 13u);
    EXPECT_EQ(TextStyleTable(25), last);
    EXPECT_ASSERT(ConstGetTextStyle(26), "index < arrsize(s_textStyle)");
    EXPECT_TRUE(ConstGetUiColor(18));
    EXPECT_ASSERT(ConstGetUiColor(CONST_UI_COLORS), "index < arrsize(s_uiColor)");
    EXPECT_TRUE(ConstGetConfidenceColor(12));
    EXPECT_TRUE(ConstGetTerritoryColor(8));
    EXPECT_ASSERT(ConstGetTerritoryColor(0), "territory >= 1 && territory <= arrsize(s_territoryColor)");
}

const char* const DYE_SCRIPT = R"(
import sys
import numpy as np
two_pi = np.float32(6.28318530717958647692)
def clamp(v):
    v = np.float32(v)
    if not (v > np.float32(0)):
        return 0
    if v >= np.float32(255):
        return 255
    return int(v)
for line in sys.stdin:
    f = [np.float32(float.fromhex(x)) for x in line.split()]
    hue = f[2]
    if hue < np.float32(0):
        hue = np.float32(hue + two_pi)
    out = [clamp(f[0] * np.float32(255) + np.float32(128)), clamp(f[1] * np.float32(64)),
           clamp(np.float32(hue * np.float32(256)) / two_pi), clamp(f[3] * np.float32(64)),
           clamp(f[4] * np.float32(128))]
    print(' '.join(map(str, out)))
)";

TEST(ConstDye, ColorToBytesAgreesWithNumpy) {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<f32> wide(-8.0f, 8.0f);
    std::vector<std::array<f32, 5>> inputs;
    const f32 twoPi = 6.28318530717958647692f;
    // Clamps: negative hue, hue 2pi and above, ends of every byte.
    inputs.push_back({-1.0f, -1.0f, -0.5f, -1.0f, -1.0f});
    inputs.push_back({1.0f, 4.0f, twoPi, 4.0f, 2.0f});
    inputs.push_back({0.0f, 1.0f, twoPi * 1.5f, 1.0f, 1.0f});
    inputs.push_back({-0.502f, 3.99f, -twoPi, 0.0f, 1.999f});
    for (u32 i = 0; i < 400; ++i)
        inputs.push_back({wide(rng) / 8.0f, wide(rng) / 2.0f, wide(rng), wide(rng) / 2.0f, wide(rng) / 4.0f});
    std::string text;
    char buf[64];
    for (const auto& in : inputs) {
        for (f32 v : in) {
            snprintf(buf, sizeof(buf), "%a ", f64(v));
            text += buf;
        }
        text += "\n";
    }
    const auto lines = RunPython(DYE_SCRIPT, text);
    ASSERT_EQ(lines.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        u8 bytes[5];
        DyeColorToBytes(inputs[i].data(), bytes);
        std::ostringstream got;
        got << int(bytes[0]) << ' ' << int(bytes[1]) << ' ' << int(bytes[2]) << ' ' << int(bytes[3])
            << ' ' << int(bytes[4]);
        EXPECT_EQ(got.str(), lines[i]) << i;
    }
}

TEST(ConstDye, BytesToRgbOnItsDocumentedPoints) {
    const struct {
        u8 in[5];
        u8 rgb[3];
    } cases[] = {
        {{128, 64, 0, 0, 64}, {128, 128, 128}},    // no saturation: grey at L 0.5
        {{128, 64, 77, 0, 128}, {255, 255, 255}},  // grey at L 1, hue ignored
        {{128, 64, 0, 0, 0}, {0, 0, 0}},
        {{128, 64, 0, 64, 64}, {255, 0, 0}},       // pure red
        {{128, 64, 85, 64, 64}, {2, 255, 0}},      // hue 119.5 degrees (colorsys)
        {{128, 64, 171, 64, 64}, {2, 0, 255}},     // hue 240.5 degrees (colorsys)
        {{128, 0, 0, 64, 64}, {128, 128, 128}},    // contrast 0: middle grey
        {{255, 64, 0, 0, 64}, {255, 255, 255}},    // brightness +0.498
        {{0, 64, 0, 0, 64}, {0, 0, 0}},            // brightness -0.502
    };
    for (const auto& c : cases) {
        u8 rgb[3];
        DyeBytesToRgb(c.in, rgb);
        EXPECT_EQ(rgb[0], c.rgb[0]);
        EXPECT_EQ(rgb[1], c.rgb[1]);
        EXPECT_EQ(rgb[2], c.rgb[2]);
    }
}

}  // namespace
