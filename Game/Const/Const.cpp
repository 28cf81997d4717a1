// Game/Const/Const.cpp
// Sections: per-level tables - proficiency - skins - rules - magic find - redirectors - UI
// constants - dyes.
#include "Game/Const/Const.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Log.h"
#include "Game/Content/Content.h"

#include <atomic>
#include <cmath>

using namespace Content;

#define CONST_ARRSIZE(a) (sizeof(a) / sizeof((a)[0]))
#define CONST_LOOKUP(table, level)                                                        \
    do {                                                                                  \
        ASSERT_TEXT(level < CONST_ARRSIZE(table), "level < arrsize(" #table ")");         \
        if (level >= CONST_ARRSIZE(table))                                                \
            return 0;                                                                     \
        return table[level];                                                              \
    } while (0)

namespace {

template <class T, class F>
struct TLevelTable {
    T values[CONST_LEVELS];
    constexpr TLevelTable(F f) : values{} {
        for (u32 i = 0; i < CONST_LEVELS; ++i)
            values[i] = f(i);
    }
    constexpr const T& operator[](u32 i) const { return values[i]; }
};
template <class T, class F>
constexpr TLevelTable<T, F> MakeLevelTable(F f) {
    return TLevelTable<T, F>(f);
}
#define LEVEL_TABLE(T, name, expr)                                                      \
    constexpr auto name##Fn = [](u32 L) constexpr -> T { return expr; };                 \
    constexpr TLevelTable<T, decltype(name##Fn)> name##Obj(name##Fn);                    \
    constexpr const T(&name)[CONST_LEVELS] = name##Obj.values

// Given values.
constexpr u32 s_playerTraitPoints[CONST_LEVELS] = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  1,  1,  1,  1,  1,  2,  2,  2,  2,  2,  2,
    3,  3,  3,  3,  3,  3,  4,  4,  4,  4,  4,  4,  5,  5,  5,  5,  5,  5,  6,  6,  6,
    6,  6,  6,  8,  8,  8,  8,  8,  8,  10, 10, 10, 10, 10, 10, 12, 12, 14, 14, 14, 14,
    14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14};
constexpr u32 s_waypointCostLut[CONST_LEVELS] = {
    0,  4,  5,  6,  7,  7,  8,  8,  9,  10, 10, 11, 11, 12, 12, 13, 14, 14, 15, 15, 16,
    16, 17, 17, 18, 19, 19, 20, 20, 21, 21, 22, 23, 23, 24, 24, 25, 25, 26, 26, 27, 28,
    28, 29, 29, 30, 30, 31, 32, 32, 33, 33, 34, 34, 35, 35, 36, 37, 37, 38, 38, 39, 39,
    40, 41, 41, 42, 42, 43, 43, 44, 44, 45, 46, 46, 47, 47, 48, 48, 49, 50, 50, 51, 51,
    52, 52, 53, 53, 54, 55, 55, 56, 56, 57, 57, 58, 59, 59, 60, 60, 61};
constexpr u32 s_vipGiven[22] = {0,    0,    24,   60,   108,  180,  330,  480,
                                630,  780,  960,  1200, 1500, 1980, 2520, 3060,
                                3600, 4140, 4860, 5760, 6960, 8460};

LEVEL_TABLE(u32, s_playerTraitTier, L < 30 ? 0u : L < 60 ? 1u : L < 80 ? 2u : 3u);
// Beyond level 21 the VIP table grows by 1,500 a level (data to replace).
LEVEL_TABLE(u32, s_experienceForVipLevelLut, L < 22 ? s_vipGiven[L] : 8460u + (L - 21u) * 1500u);
// Data to replace: closed formulas, monotone in the level.
LEVEL_TABLE(u32, s_experienceForLevelLut, L == 0 ? 0u : 500u * L * (L - 1) / 2 + 1000u * (L - 1));
LEVEL_TABLE(f32, s_criticalDefenseLut, f32(L) * 2.5f + 10.0f);
LEVEL_TABLE(u32, s_experienceForContentLut, 100u + 12u * L);
LEVEL_TABLE(u32, s_monsterAttributeLut, 20u + 12u * L);
LEVEL_TABLE(u32, s_monsterDefenseLut, 50u + 25u * L);
LEVEL_TABLE(u32, s_gadgetPowerLut, 30u + 15u * L);
LEVEL_TABLE(u32, s_monsterHealthLut, 100u + 150u * L);
LEVEL_TABLE(u32, s_playerAttributeBaseLut, 37u + 12u * L);
LEVEL_TABLE(u32, s_playerAttributeMaxLut, 60u + 20u * L);
LEVEL_TABLE(u32, s_playerHealthLut, 500u + 200u * L);
LEVEL_TABLE(u32, s_playerItemPowerLut, 10u + 11u * L);
LEVEL_TABLE(u32, s_monsterPowerLut, 12u + 13u * L);
LEVEL_TABLE(u32, s_playerItemDefenseLut, 20u + 12u * L);
LEVEL_TABLE(u32, s_itemUpgradeAttributeBaseLut, 1u + L / 2u);
LEVEL_TABLE(u32, s_itemCoinValueLut, 5u + 3u * L);

static_assert(CONST_ARRSIZE(s_playerTraitPoints) == CONST_LEVELS);
static_assert(CONST_ARRSIZE(s_waypointCostLut) == CONST_LEVELS);

}  // namespace

u32 ConstExperienceForLevel(u32 level) { CONST_LOOKUP(s_experienceForLevelLut, level); }
u32 ConstExperienceForVipLevel(u32 level) { CONST_LOOKUP(s_experienceForVipLevelLut, level); }
f32 ConstGetCriticalDefense(u32 level) { CONST_LOOKUP(s_criticalDefenseLut, level); }
u32 ConstGetExperienceForContent(u32 level) { CONST_LOOKUP(s_experienceForContentLut, level); }
u32 ConstGetMonsterAttribute(u32 level) { CONST_LOOKUP(s_monsterAttributeLut, level); }
u32 ConstMonsterDefense(u32 level) { CONST_LOOKUP(s_monsterDefenseLut, level); }
u32 ConstGadgetPower(u32 level) { CONST_LOOKUP(s_gadgetPowerLut, level); }
u32 ConstGetMonsterHealth(u32 level) { CONST_LOOKUP(s_monsterHealthLut, level); }
u32 ConstGetPlayerAttributeBase(u32 level) { CONST_LOOKUP(s_playerAttributeBaseLut, level); }
u32 ConstTableGetPlayerAttributeMax(u32 level) { CONST_LOOKUP(s_playerAttributeMaxLut, level); }
u32 ConstGetPlayerHealth(u32 level) { CONST_LOOKUP(s_playerHealthLut, level); }
u32 ConstGetPlayerTraitPoints(u32 level) { CONST_LOOKUP(s_playerTraitPoints, level); }
u32 ConstTablePlayerTraitTier(u32 level) { CONST_LOOKUP(s_playerTraitTier, level); }
u32 ConstPlayerItemPower(u32 level) { CONST_LOOKUP(s_playerItemPowerLut, level); }
u32 ConstMonsterPower(u32 level) { CONST_LOOKUP(s_monsterPowerLut, level); }
u32 ConstPlayerItemDefense(u32 level) { CONST_LOOKUP(s_playerItemDefenseLut, level); }
u32 ConstItemUpgradeAttributeBase(u32 level) { CONST_LOOKUP(s_itemUpgradeAttributeBaseLut, level); }
u32 ConstItemCoinValue(u32 level) { CONST_LOOKUP(s_itemCoinValueLut, level); }
u32 ConstWaypointCost(u32 level) { CONST_LOOKUP(s_waypointCostLut, level); }

// ---------------------------------------------------------------------------------------------
namespace {

// Data to replace: each profession wields a band of weapon types in the main hand from level 1,
// a few of them in the second hand from level 7 (weapon types 17 and 18 are everybody's).
struct ProficiencyTable {
    u8 level[CHAR_PROFESSION_MONSTER][ITEM_WEAPON_CONTENT_TYPES][2] = {};
    constexpr ProficiencyTable() {
        for (u32 p = 1; p < CHAR_PROFESSION_MONSTER; ++p)
            for (u32 w = 0; w < ITEM_WEAPON_CONTENT_TYPES; ++w) {
                const bool main = (w + p) % 3 != 0;
                const bool second = (w + 2 * p) % 4 == 0;
                level[p][w][0] = main ? 1 : 0;
                level[p][w][1] = second ? 7 : 0;
            }
    }
};
constexpr ProficiencyTable s_proficiency;

}  // namespace

u32 ConstGetWeaponProficiency(u32 profession, u32 weaponType, u32 secondHand) {
    ASSERT_TEXT(profession > CHAR_PROFESSION_NONE && profession < CHAR_PROFESSION_MONSTER,
                "profession > CHAR_PROFESSION_NONE && profession < CHAR_PROFESSION_MONSTER");
    ASSERT_TEXT(weaponType < ITEM_WEAPON_CONTENT_TYPES,
                "weaponType < Content::ITEM_WEAPON_CONTENT_TYPES");
    if (weaponType == 17 || weaponType == 18)
        return 1;
    if (profession <= CHAR_PROFESSION_NONE || profession >= CHAR_PROFESSION_MONSTER ||
        weaponType >= ITEM_WEAPON_CONTENT_TYPES)
        return 0;
    return s_proficiency.level[profession][weaponType][secondHand ? 1 : 0];
}

bool ConstProficiencyCanUseWeapon(u32 profession, u32 weaponType, u32 hand) {
    return ConstGetWeaponProficiency(profession, weaponType, hand) != 0;
}

// ---------------------------------------------------------------------------------------------
const ContentSkinDef* ConstItemGetTransmutationSkin(const ContentItemDef* consumable,
                                                    const ContentItemDef* target) {
    if (!consumable || !target || consumable->itemType != ITEM_TYPE_CONSUMABLE ||
        consumable->subType != CONSUMABLE_KIND_TRANSMUTATION)
        return nullptr;
    const auto* skin = consumable->fixedSkin.Get<ContentSkinDef>();
    if (!skin || skin->obj.type != CONTENT_TYPE_SKIN || skin->skinType != target->itemType)
        return nullptr;
    return skin;
}

const ContentSkinDef* ConstItemGetSkinForWeight(const ContentItemDef* item, u32 weightClass) {
    if (!item)
        return nullptr;
    const auto* skin = item->defaultSkin.Get<ContentSkinDef>();
    if (!skin || skin->obj.type != CONTENT_TYPE_SKIN)
        return nullptr;
    if (item->itemType == ITEM_TYPE_ARMOR && skin->weightClass != weightClass)
        return nullptr;
    return skin;
}

// ---------------------------------------------------------------------------------------------
namespace {
std::atomic<ConstGameModeGetter> s_gameMode{nullptr};

bool MapHasGameMode() {
    ConstGameModeGetter getter = s_gameMode.load();
    return getter && getter() != PVP_TYPE_NONE;
}
}  // namespace

void RuleSetGameModeGetter(ConstGameModeGetter getter) {
    s_gameMode.store(getter);
}
u32 RuleGetStatRarityOverride() {
    return MapHasGameMode() ? 5 : 8;
}
u32 RuleGetStatLevelOverride() {
    return MapHasGameMode() ? 80 : 0;
}

// ---------------------------------------------------------------------------------------------
const u8 CONST_ACCOUNT_MAGIC_FIND_TABLE_ID[16] = {0x4D, 0x46, 0x54, 0x42, 0x01, 0x00, 0x00, 0x00,
                                                  0x8A, 0x3C, 0x11, 0x5E, 0x90, 0x27, 0x6B, 0xD1};
const u8 CONST_REDIRECTOR_TABLE_ID[16] = {0x52, 0x44, 0x52, 0x54, 0x01, 0x00, 0x00, 0x00,
                                          0x8A, 0x3C, 0x11, 0x5E, 0x90, 0x27, 0x6B, 0xD2};

namespace {
const TableDef* FindTable(const u8* id) {
    const auto* obj = static_cast<const ContentObject*>(CnContextGet()->GetObjectById(id));
    return obj && obj->type == CONTENT_TYPE_TABLE_CONTAINER ? reinterpret_cast<const TableDef*>(obj)
                                                            : nullptr;
}
}  // namespace

void RuleAccountMagicFindTier(u32 points, u32* tier, u32* pointsIntoTier, u32* tierSize) {
    ASSERT(tier && pointsIntoTier && tierSize);
    const TableDef* table = FindTable(CONST_ACCOUNT_MAGIC_FIND_TABLE_ID);
    if (!table || !table->values.count) {
        static std::atomic<bool> s_logged{false};
        if (!s_logged.exchange(true))
            LogWrite(LOG_ERROR, "Rule: the account magic find table is missing from the content");
        *tier = 0;
        *pointsIntoTier = points;
        *tierSize = 0;
        return;
    }
    const PackElemDword* t = table->values.data;
    const u32 n = table->values.count;
    u32 i = 0;
    while (i < n && t[i].value <= points)
        ++i;
    const u32 below = i ? t[i - 1].value : 0;
    *tier = i;
    *pointsIntoTier = points - below;
    *tierSize = i < n && t[i].value > below ? t[i].value - below : 0;
}

// ---------------------------------------------------------------------------------------------
namespace {

// The table of the content, when it is sorted by map id (checked on each use: a reloaded set may
// put another table at the same address).
const TableDef* RedirectorTable() {
    const TableDef* table = FindTable(CONST_REDIRECTOR_TABLE_ID);
    if (!table)
        return nullptr;
    for (u32 i = 1; i < table->redirectors.count; ++i)
        if (table->redirectors.data[i].mapId < table->redirectors.data[i - 1].mapId) {
            static const TableDef* s_logged = nullptr;
            if (s_logged != table) {
                s_logged = table;
                LogWrite(LOG_ERROR, "Rule: the redirector table is not sorted by map; ignored");
            }
            return nullptr;
        }
    return table;
}

}  // namespace

const Redirector* ConstGetMapRedirectors(u32 mapId, u32* count) {
    ASSERT(count);
    *count = 0;
    const TableDef* table = RedirectorTable();
    if (!table)
        return nullptr;
    const Redirector* r = table->redirectors.data;
    u32 lo = 0, hi = table->redirectors.count;
    while (lo < hi) {
        const u32 mid = lo + (hi - lo) / 2;
        if (r[mid].mapId < mapId)
            lo = mid + 1;
        else
            hi = mid;
    }
    u32 end = lo;
    while (end < table->redirectors.count && r[end].mapId == mapId)
        ++end;
    if (end == lo)
        return nullptr;
    *count = end - lo;
    return r + lo;
}

u32 ConstGetRedirectorCount() {
    const TableDef* table = RedirectorTable();
    return table ? table->redirectors.count : 0;
}

const Redirector* ConstGetRedirector(u32 index) {
    const TableDef* table = RedirectorTable();
    return table && index < table->redirectors.count ? table->redirectors.data + index : nullptr;
}

u32 ConstGetRedirectorIndex(const Redirector* redirector) {
    const TableDef* table = RedirectorTable();
    const bool inTable = table && redirector >= table->redirectors.data &&
                         redirector < table->redirectors.data + table->redirectors.count;
    ASSERT_TEXT(inTable, "redirector is a record of the redirector table");
    return inTable ? u32(redirector - table->redirectors.data) : 0;
}

// ---------------------------------------------------------------------------------------------
namespace {

// Data to replace: 26 styles over the 14 fonts with a spread of colours.
struct TextStyles {
    ConstTextStyle v[CONST_TEXT_STYLES] = {};
    constexpr TextStyles() {
        for (u32 i = 0; i < CONST_TEXT_STYLES; ++i)
            v[i] = {{i, i % 4, i % 2}, i % 14, u8(255 - i * 5), u8(200 + i * 2), u8(100 + i * 6)};
    }
};
constexpr TextStyles s_textStyles;
constexpr const ConstTextStyle (&s_textStyle)[CONST_TEXT_STYLES] = s_textStyles.v;

struct UiColors {
    ConstColor v[CONST_UI_COLORS] = {};
    constexpr UiColors() {
        for (u32 i = 0; i < CONST_UI_COLORS; ++i)
            v[i] = {u8(i * 8), u8(255 - i * 7), u8(128 + i * 3)};
    }
};
constexpr UiColors s_uiColors;
constexpr const ConstColor (&s_uiColor)[CONST_UI_COLORS] = s_uiColors.v;

// Red at no confidence to green at full; territories by team colour.
struct ConfidenceColors {
    ConstColor v[CONFIDENCE_LEVELS] = {};
    constexpr ConfidenceColors() {
        for (u32 i = 0; i < CONFIDENCE_LEVELS; ++i)
            v[i] = {u8(255 - i * 20), u8(i * 20), 40};
    }
};
constexpr ConfidenceColors s_confidenceColors;
constexpr ConstColor s_territoryColor[TERRITORY_VALUES] = {
    {200, 40, 40}, {40, 200, 40}, {40, 80, 220}, {220, 200, 40},
    {160, 60, 200}, {40, 200, 200}, {230, 120, 30}, {128, 128, 128}};

}  // namespace

const ConstTextStyle* ConstGetTextStyle(u32 index) {
    ASSERT_TEXT(index < CONST_ARRSIZE(s_textStyle), "index < arrsize(s_textStyle)");
    return index < CONST_ARRSIZE(s_textStyle) ? &s_textStyle[index] : &s_textStyle[0];
}

const ConstColor* ConstGetUiColor(u32 index) {
    ASSERT_TEXT(index < CONST_ARRSIZE(s_uiColor), "index < arrsize(s_uiColor)");
    return index < CONST_ARRSIZE(s_uiColor) ? &s_uiColor[index] : &s_uiColor[0];
}

const ConstColor* ConstGetConfidenceColor(u32 level) {
    ASSERT_TEXT(level < CONFIDENCE_LEVELS, "level < arrsize(s_confidenceColor)");
    return &s_confidenceColors.v[level < CONFIDENCE_LEVELS ? level : 0];
}

const ConstColor* ConstGetTerritoryColor(u32 territory) {
    ASSERT_TEXT(territory >= 1 && territory <= TERRITORY_VALUES,
                "territory >= 1 && territory <= arrsize(s_territoryColor)");
    return &s_territoryColor[territory >= 1 && territory <= TERRITORY_VALUES ? territory - 1 : 0];
}

// ---------------------------------------------------------------------------------------------
namespace {

u8 ClampByte(f32 v) {
    if (!(v > 0.0f))  // NaN too
        return 0;
    if (v >= 255.0f)
        return 255;
    return u8(v);
}

f32 Clamp01(f32 v) {
    return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

f32 HueToChannel(f32 p, f32 q, f32 t) {
    if (t < 0.0f)
        t += 1.0f;
    if (t > 1.0f)
        t -= 1.0f;
    if (t < 1.0f / 6.0f)
        return p + (q - p) * 6.0f * t;
    if (t < 0.5f)
        return q;
    if (t < 2.0f / 3.0f)
        return p + (q - p) * (2.0f / 3.0f - t) * 6.0f;
    return p;
}

}  // namespace

void DyeColorToBytes(const f32 color[5], u8 bytes[5]) {
    ASSERT(color && bytes);
    constexpr f32 TWO_PI = 6.28318530717958647692f;
    f32 hue = color[2];
    if (hue < 0.0f)
        hue += TWO_PI;
    bytes[0] = ClampByte(color[0] * 255.0f + 128.0f);
    bytes[1] = ClampByte(color[1] * 64.0f);
    bytes[2] = ClampByte(hue * 256.0f / TWO_PI);
    bytes[3] = ClampByte(color[3] * 64.0f);
    bytes[4] = ClampByte(color[4] * 128.0f);
}

void DyeBytesToRgb(const u8 bytes[5], u8 rgb[3]) {
    ASSERT(bytes && rgb);
    const f32 brightness = (f32(bytes[0]) - 128.0f) / 255.0f;
    const f32 contrast = f32(bytes[1]) / 64.0f;
    const f32 h = f32(bytes[2]) / 256.0f;
    const f32 s = Clamp01(f32(bytes[3]) / 64.0f);
    const f32 l = Clamp01(f32(bytes[4]) / 128.0f);
    f32 c[3];
    if (s == 0.0f) {
        c[0] = c[1] = c[2] = l;
    } else {
        const f32 q = l < 0.5f ? l * (1.0f + s) : l + s - l * s;
        const f32 p = 2.0f * l - q;
        c[0] = HueToChannel(p, q, h + 1.0f / 3.0f);
        c[1] = HueToChannel(p, q, h);
        c[2] = HueToChannel(p, q, h - 1.0f / 3.0f);
    }
    for (u32 i = 0; i < 3; ++i) {
        const f32 v = Clamp01((c[i] - 0.5f) * contrast + 0.5f + brightness);
        rgb[i] = u8(std::lround(v * 255.0f));
    }
}
