// Game/Content/ContentRecords.h
// Content records: one struct per content type in namespace Content, each with its definition
// (`<Record>Def`) from which content sets are packed, unpacked, compared and written as XML. Every
// record starts with ContentObject (128-bit id, type, data id, key, internal name). A content
// reference is a ContentRef: the 16-byte id as stored and the object it names, filled in once the
// whole set is loaded (null when the target is missing). Text references are u32 text ids; file
// references are archive names.
//
// Records live in the loaded set's memory and are read only for callers; they stay valid until
// their set is unloaded.
#pragma once

#include "Core/Basics/Types.h"
#include "Services/Reflection/Reflection.h"

namespace Content {

// ---- Content types -----------------------------------------------------------------------------
enum EContentType : u32 {
    CONTENT_TYPE_ACHIEVEMENT = 0,
    CONTENT_TYPE_ACHIEVEMENT_CATEGORY = 1,
    CONTENT_TYPE_ACHIEVEMENT_CATEGORY_GROUP = 2,
    CONTENT_TYPE_ACHIEVEMENT_POINT_REWARD = 3,  // also the account-reward track
    CONTENT_TYPE_CINEMATIC = 6,
    CONTENT_TYPE_COLLECTION = 7,
    CONTENT_TYPE_DYE = 8,
    CONTENT_TYPE_PET = 9,
    CONTENT_TYPE_CRAFTING_RECIPE = 11,
    CONTENT_TYPE_CURRENCY = 12,
    CONTENT_TYPE_REWARD_SET = 13,
    CONTENT_TYPE_SHOP_ACCOUNT_UPGRADE = 16,
    CONTENT_TYPE_GUILD_UPGRADE = 19,
    CONTENT_TYPE_HINT = 20,
    CONTENT_TYPE_INPUT_ACTION = 21,
    CONTENT_TYPE_INSTANCE_ENTRY = 22,
    CONTENT_TYPE_ITEM_DEF = 23,
    CONTENT_TYPE_LIMITED_CINEMATIC = 25,
    CONTENT_TYPE_MAIL = 26,
    CONTENT_TYPE_MAP = 27,
    CONTENT_TYPE_MINIPET = 30,
    CONTENT_TYPE_MINI_ORDER = 31,
    CONTENT_TYPE_OUTFIT = 33,
    CONTENT_TYPE_POINT_OF_INTEREST = 34,
    CONTENT_TYPE_PROGRESS = 35,
    CONTENT_TYPE_FINISHER = 37,
    CONTENT_TYPE_QUEST = 38,
    CONTENT_TYPE_QUICK_SLOT = 39,
    CONTENT_TYPE_MARKER_LINKED = 41,
    CONTENT_TYPE_SKILL = 42,
    CONTENT_TYPE_SKILL_PALETTE = 43,
    CONTENT_TYPE_SKIN = 44,
    CONTENT_TYPE_SPECIES = 45,
    CONTENT_TYPE_STORYLINE = 46,
    CONTENT_TYPE_TASK_SUB_REGION = 49,
    CONTENT_TYPE_TITLE = 50,
    CONTENT_TYPE_TRAIT = 51,
    CONTENT_TYPE_WVW = 53,
    CONTENT_TYPE_WVW_ABILITY_PROGRESS = 55,
    CONTENT_TYPE_WVW_OBJECTIVE = 56,
    CONTENT_TYPE_CONFIG = 88,
    CONTENT_TYPE_GUIDE = 92,
    CONTENT_TYPE_CREDITS = 98,
    CONTENT_TYPE_DIRECTIVE_LIST = 103,
    CONTENT_TYPE_EFFECT = 105,
    CONTENT_TYPE_LEVEL_UP_TABLE = 130,
    CONTENT_TYPE_LFG_CATEGORY_TABLE = 131,
    CONTENT_TYPE_CONTENT_REF = 132,
    CONTENT_TYPE_PVP_GAME_TYPE = 133,
    CONTENT_TYPE_MAD_LIB = 135,
    CONTENT_TYPE_CONTENT_DIRECTION = 140,
    CONTENT_TYPE_CONTINENT = 149,
    CONTENT_TYPE_MARKER = 160,
    CONTENT_TYPE_PROFESSION = 166,
    CONTENT_TYPE_PVP = 169,
    CONTENT_TYPE_SCORE = 171,
    CONTENT_TYPE_SPECTATOR_CAMERA = 172,
    CONTENT_TYPE_REWARD_TRACK = 184,
    CONTENT_TYPE_GUILD_BANK_PRESET = 189,
    CONTENT_TYPE_SKILL_FACT = 193,  // also the effect type
    CONTENT_TYPE_TABLE_CONTAINER = 208,
    CONTENT_TYPE_KEYED_EFFECTS = 210,
    CONTENT_TYPE_TEAM = 213,
    CONTENT_TYPE_TRAIT_UNLOCK_SOURCE = 217,
    // Value types of configuration values.
    CONTENT_TYPE_ENUM = 226,
    CONTENT_TYPE_INTEGER = 228,
    CONTENT_TYPE_INT_PAIR = 229,
    CONTENT_TYPE_NUMBER = 231,
    CONTENT_TYPE_STRING = 235,
    CONTENT_TYPE_DURATION = 237,
    CONTENT_TYPE_SKILL_SCRIPT_PARAM = 241,
};
constexpr u32 CONTENT_TYPES = 268;

// ---- Enumerations and constants ----------------------------------------------------------------
constexpr u32 AFFINITY_ATTITUDES = 4;
constexpr u32 GADGET_TYPE_RESOURCE_NODE = 5;
constexpr u32 GATHERING_TYPES = 3;
constexpr u32 MAP_TYPE_INSTANCE = 4;
constexpr u32 MAP_TYPES = 17;
constexpr u32 POINT_OF_INTEREST_TYPE_RESURRECTION_SHRINE = 1;
constexpr u32 DAMAGE_TYPES = 9;
constexpr u32 ITEM_WEAPON_CONTENT_TYPES = 24;
constexpr u32 CRAFTING_RECIPE_TYPES = 50;
constexpr u32 SKILL_TYPE_ABILITY = 0;
constexpr u32 SKILL_TYPE_BUFF = 1;
constexpr u32 SKILL_FLAG_GROUND_TARGETED = 0x1000;
enum EItemType : u32 {
    ITEM_TYPE_ARMOR = 0,
    ITEM_TYPE_BACK = 1,
    ITEM_TYPE_CONSUMABLE = 3,
    ITEM_TYPE_CONTAINER = 4,
    ITEM_TYPE_GATHERING = 6,
    ITEM_TYPE_MINI_DECK = 9,
    ITEM_TYPE_MINIPET_ORDER = 10,
    ITEM_TYPE_MINIPET = 11,
    ITEM_TYPE_TRAIT_GUIDE = 14,
    ITEM_TYPE_SKINNED = 17,
    ITEM_TYPE_WEAPON = 18,
    ITEM_TYPES = 19,
};
constexpr u32 CONSUMABLE_KIND_TRANSMUTATION = 8;
constexpr u32 CONSUMABLE_KIND_UNLOCK = 9;
constexpr u32 PROGRESS_DATA_TYPE_BIT_MASK = 1;
constexpr u32 ACHIEVEMENT_TYPE_ITEM_SET = 1;
constexpr u32 ACHIEVEMENT_CATEGORY_TYPE_PERMANENT = 0;
constexpr u32 ACHIEVEMENT_CATEGORY_TYPE_ROTATING = 1;
constexpr u32 UI_FORCE_SHOW_FOR_HINT_FRAMES = 2;
constexpr u32 UI_HIDABLE_FRAMES = 7;
constexpr u32 AUDIO_SHEET_MUSIC_TYPE_BEAT = 3;
constexpr u32 AUDIO_SHEET_MUSIC_TYPES = 4;
constexpr u32 CONFIDENCE_LEVELS = 13;  // 0..12
constexpr u32 TERRITORY_VALUES = 8;    // 1..8
}  // namespace Content

constexpr u32 PVP_TYPE_ACTIVITY = 0;
constexpr u32 PVP_TYPE_CONQUEST = 6;
constexpr u32 PVP_TYPE_LOBBY = 8;
constexpr u32 PVP_TYPE_NONE = 13;

// A content reference field: a 16-byte id in the file, with this attribute on its inline field.
constexpr u32 CONTENT_ATTR_REF = 0x40000;

// Definitions whose field list the packed size is summed from (every field's packed size).
template <size_t N>
constexpr u32 ContentPackedSize(const PackFieldDef (&fields)[N]) {
    u32 size = 0;
    for (size_t i = 0; i < N; ++i)
        size += fields[i].packSize;
    return size;
}
#define CONTENT_DEF(T, ...)                                                       \
    inline constexpr auto T##Def = [] {                                           \
        using PackRecord_ [[maybe_unused]] = T;                                   \
        constexpr PackFieldDef fields_[] = {__VA_ARGS__};                         \
        return PackDefMake<T>(#T, ContentPackedSize(fields_), __VA_ARGS__);       \
    }()
#define CONTENT_REF(member) PACK_FIELD_SUB(PACK_TYPE_INLINE | CONTENT_ATTR_REF, member, ContentRefDef)

namespace Content {

struct ContentObject {
    u8 guid[16];
    u32 type;
    u32 dataId;
    u32 key;
    const wchar* name;  // internal name, or null
};
CONTENT_DEF(ContentObject, PACK_FIELD(PACK_TYPE_BYTE16, guid), PACK_FIELD(PACK_TYPE_DWORD, type),
            PACK_FIELD(PACK_TYPE_DWORD, dataId), PACK_FIELD(PACK_TYPE_DWORD, key),
            PACK_FIELD(PACK_TYPE_WSTRING, name));

struct ContentRef {
    u8 guid[16];
    const void* object;  // resolved at load; not stored
    template <class T>
    const T* Get() const { return static_cast<const T*>(object); }
};
CONTENT_DEF(ContentRef, PACK_FIELD(PACK_TYPE_BYTE16, guid));

#define CONTENT_OBJ() PACK_FIELD_SUB(PACK_TYPE_INLINE, obj, ContentObjectDef)

struct ContentRefElem {
    ContentRef ref;
};
CONTENT_DEF(ContentRefElem, CONTENT_REF(ref));

// ---- Achievements (0, 1, 2, 3) -----------------------------------------------------------------
struct AchievementTier {
    u32 requiredCount;
    u32 points;
    u32 flags;
};
CONTENT_DEF(AchievementTier, PACK_FIELD(PACK_TYPE_DWORD, requiredCount),
            PACK_FIELD(PACK_TYPE_DWORD, points), PACK_FIELD(PACK_TYPE_DWORD | PACK_ATTR_FLAGS, flags));
// A bit of an achievement's progress: its kind and the item (23) or skin (44) it names.
struct AchievementBit {
    u32 bitType;
    ContentRef parameter;
};
CONTENT_DEF(AchievementBit, PACK_FIELD(PACK_TYPE_DWORD, bitType), CONTENT_REF(parameter));
struct ContentLocation {
    u32 locationType;  // 0..4
    ContentRef location;
};
CONTENT_DEF(ContentLocation, PACK_FIELD(PACK_TYPE_DWORD, locationType), CONTENT_REF(location));
struct AchievementDef {
    ContentObject obj;
    u32 achievementType;
    u32 itemSet;
    u8 color[4];
    const wchar* icon;
    u32 flags;
    u32 rewardWord;
    ContentRef rewardItem;
    u32 rewardCount;
    ContentRef title;
    u32 nameText;
    u32 descriptionText;
    u32 requirementText;
    u32 progressText;
    ContentRef prerequisite;
    TPackArray<AchievementTier> tiers;
    ContentRef category;
    u32 availableStart[2];  // packed dates
    u32 availableEnd[2];
    u32 rewardMark;  // the reward's special mark
    u32 requirementDisplayMode;
    ContentRef repeat;
    u32 pointCap;
    u32 repeatPointCap;
    TPackArray<ContentLocation> locations;
    u32 progressDataType;
    TPackArray<AchievementBit> bits;
    ContentRef linkedRecord;  // its flag byte holds 0x20 and 0x80
};
CONTENT_DEF(AchievementDef, CONTENT_OBJ(), PACK_FIELD(PACK_TYPE_DWORD, achievementType),
            PACK_FIELD(PACK_TYPE_DWORD, itemSet), PACK_FIELD(PACK_TYPE_BYTE4, color),
            PACK_FIELD(PACK_TYPE_FILENAME, icon), PACK_FIELD(PACK_TYPE_DWORD | PACK_ATTR_FLAGS, flags),
            PACK_FIELD(PACK_TYPE_DWORD, rewardWord), CONTENT_REF(rewardItem),
            PACK_FIELD(PACK_TYPE_DWORD, rewardCount), CONTENT_REF(title),
            PACK_FIELD(PACK_TYPE_DWORD, nameText), PACK_FIELD(PACK_TYPE_DWORD, descriptionText),
            PACK_FIELD(PACK_TYPE_DWORD, requirementText), PACK_FIELD(PACK_TYPE_DWORD, progressText),
            CONTENT_REF(prerequisite), PACK_FIELD_SUB(PACK_TYPE_ARRAY, tiers, AchievementTierDef),
            CONTENT_REF(category), PACK_FIELD(PACK_TYPE_DWORD2, availableStart),
            PACK_FIELD(PACK_TYPE_DWORD2, availableEnd), PACK_FIELD(PACK_TYPE_DWORD, rewardMark),
            PACK_FIELD(PACK_TYPE_DWORD, requirementDisplayMode), CONTENT_REF(repeat),
            PACK_FIELD(PACK_TYPE_DWORD, pointCap), PACK_FIELD(PACK_TYPE_DWORD, repeatPointCap),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, locations, ContentLocationDef),
            PACK_FIELD(PACK_TYPE_DWORD, progressDataType),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, bits, AchievementBitDef), CONTENT_REF(linkedRecord));
using achievementDef = AchievementDef;

// A rotation's set: its number (or month 1..12), its achievements, level range and required count.
struct CategoryRotationSet {
    u32 number;
    TPackArray<ContentRefElem> achievements;
    u32 minLevel;  // 1 by default
    u32 maxLevel;  // 80 by default
    u32 requiredCount;
};
CONTENT_DEF(CategoryRotationSet, PACK_FIELD(PACK_TYPE_DWORD, number),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, achievements, ContentRefElemDef),
            PACK_FIELD(PACK_TYPE_DWORD, minLevel), PACK_FIELD(PACK_TYPE_DWORD, maxLevel),
            PACK_FIELD(PACK_TYPE_DWORD, requiredCount));
struct AchievementCategoryDef {
    ContentObject obj;
    u32 categoryType;
    const wchar* icon;
    u8 color[4];
    u32 nameText;
    u32 flags;
    u32 order;
    ContentRef group;
    TPackArray<ContentRefElem> achievements;
    u32 rotationType;
    u32 minLevel;
    u32 maxLevel;
    u32 requiredCount;
    TPackArray<CategoryRotationSet> rotationSets;
    u32 levelKind;  // which of the player's levels the sets' ranges test
};
CONTENT_DEF(AchievementCategoryDef, CONTENT_OBJ(), PACK_FIELD(PACK_TYPE_DWORD, categoryType),
            PACK_FIELD(PACK_TYPE_FILENAME, icon), PACK_FIELD(PACK_TYPE_BYTE4, color),
            PACK_FIELD(PACK_TYPE_DWORD, nameText), PACK_FIELD(PACK_TYPE_DWORD | PACK_ATTR_FLAGS, flags),
            PACK_FIELD(PACK_TYPE_DWORD, order), CONTENT_REF(group),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, achievements, ContentRefElemDef),
            PACK_FIELD(PACK_TYPE_DWORD, rotationType), PACK_FIELD(PACK_TYPE_DWORD, minLevel),
            PACK_FIELD(PACK_TYPE_DWORD, maxLevel), PACK_FIELD(PACK_TYPE_DWORD, requiredCount),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, rotationSets, CategoryRotationSetDef),
            PACK_FIELD(PACK_TYPE_DWORD, levelKind));
using categoryDef = AchievementCategoryDef;

struct AchievementCategoryGroupDef {
    ContentObject obj;
    u32 flags;
    TPackArray<ContentRefElem> categories;
    u32 order;
};
CONTENT_DEF(AchievementCategoryGroupDef, CONTENT_OBJ(),
            PACK_FIELD(PACK_TYPE_DWORD | PACK_ATTR_FLAGS, flags),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, categories, ContentRefElemDef),
            PACK_FIELD(PACK_TYPE_DWORD, order));

// Type 3 carries both readings: a point reward row and an account-reward track.
struct RewardRow {
    u32 points;
    ContentRef item;
    u32 count;
};
CONTENT_DEF(RewardRow, PACK_FIELD(PACK_TYPE_DWORD, points), CONTENT_REF(item),
            PACK_FIELD(PACK_TYPE_DWORD, count));
struct AchievementPointRewardDef {
    ContentObject obj;
    u32 points;
    ContentRef rewardItem;
    const wchar* icon;
    u32 nameText;
    TPackArray<RewardRow> rewards;
};
CONTENT_DEF(AchievementPointRewardDef, CONTENT_OBJ(), PACK_FIELD(PACK_TYPE_DWORD, points),
            CONTENT_REF(rewardItem), PACK_FIELD(PACK_TYPE_FILENAME, icon),
            PACK_FIELD(PACK_TYPE_DWORD, nameText), PACK_FIELD_SUB(PACK_TYPE_ARRAY, rewards, RewardRowDef));
using AccountRewardTrackDef = AchievementPointRewardDef;

// ---- Items, skins, skills ----------------------------------------------------------------------
struct ItemCount {
    i32 count;
    ContentRef item;
};
CONTENT_DEF(ItemCount, PACK_FIELD(PACK_TYPE_DWORD, count), CONTENT_REF(item));
struct ContentItemDef {
    ContentObject obj;
    u32 itemType;
    u32 subType;      // armour slot, weapon type, consumable kind ... by item type
    u32 weightClass;
    u32 flags;
    u32 rarity;
    u32 level;
    u32 requiredLevel;
    u32 nameText;
    u32 descriptionText;
    const wchar* internalName;
    const wchar* icon;
    u32 coinValue;
    u32 restrictionMask;
    ContentRef defaultSkin;
    ContentRef fixedSkin;  // a transmutation consumable's skin
    ContentRef trait;      // a trait guide's trait
    TPackArray<ItemCount> contents;
    TPackArray<PackElemDword> upgradeSlots;
    u64 appearanceToken;
    f64 timer;
    u32 requirement;
    u32 bagSize;
    TPackArray<ItemCount> choices;  // a container's pick-one contents
    u32 containerCoins;
    u32 unlockKind;  // an unlock consumable's kind (6 outfit)
    u32 gatheringUses;
    u32 gatheringKind;
    u32 gizmoFlags;
    u32 upgradeApplicability;
    u32 upgradeSlotMask;
    u32 coinValueSwitch;
    TPackArray<ContentRefElem> selectableStats;
    ContentRef defaultStats;
    TPackArray<ContentRefElem> defaultUpgrades;
    u32 uses;
    u32 appearanceSkinId;
    u32 specialWord;
};
CONTENT_DEF(ContentItemDef, CONTENT_OBJ(), PACK_FIELD(PACK_TYPE_DWORD, itemType),
            PACK_FIELD(PACK_TYPE_DWORD, subType), PACK_FIELD(PACK_TYPE_DWORD, weightClass),
            PACK_FIELD(PACK_TYPE_DWORD | PACK_ATTR_FLAGS, flags), PACK_FIELD(PACK_TYPE_DWORD, rarity),
            PACK_FIELD(PACK_TYPE_DWORD, level), PACK_FIELD(PACK_TYPE_DWORD, requiredLevel),
            PACK_FIELD(PACK_TYPE_DWORD, nameText), PACK_FIELD(PACK_TYPE_DWORD, descriptionText),
            PACK_FIELD(PACK_TYPE_WSTRING, internalName), PACK_FIELD(PACK_TYPE_FILENAME, icon),
            PACK_FIELD(PACK_TYPE_DWORD, coinValue), PACK_FIELD(PACK_TYPE_DWORD, restrictionMask),
            CONTENT_REF(defaultSkin), CONTENT_REF(fixedSkin), CONTENT_REF(trait),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, contents, ItemCountDef),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, upgradeSlots, PackElemDwordDef),
            PACK_FIELD(PACK_TYPE_QWORD | PACK_ATTR_TOKEN, appearanceToken),
            PACK_FIELD(PACK_TYPE_DOUBLE, timer), PACK_FIELD(PACK_TYPE_DWORD, requirement),
            PACK_FIELD(PACK_TYPE_DWORD, bagSize), PACK_FIELD_SUB(PACK_TYPE_ARRAY, choices, ItemCountDef),
            PACK_FIELD(PACK_TYPE_DWORD, containerCoins), PACK_FIELD(PACK_TYPE_DWORD, unlockKind),
            PACK_FIELD(PACK_TYPE_DWORD, gatheringUses), PACK_FIELD(PACK_TYPE_DWORD, gatheringKind),
            PACK_FIELD(PACK_TYPE_DWORD | PACK_ATTR_FLAGS, gizmoFlags),
            PACK_FIELD(PACK_TYPE_DWORD, upgradeApplicability),
            PACK_FIELD(PACK_TYPE_DWORD | PACK_ATTR_FLAGS, upgradeSlotMask),
            PACK_FIELD(PACK_TYPE_DWORD, coinValueSwitch),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, selectableStats, ContentRefElemDef), CONTENT_REF(defaultStats),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, defaultUpgrades, ContentRefElemDef),
            PACK_FIELD(PACK_TYPE_DWORD, uses), PACK_FIELD(PACK_TYPE_DWORD, appearanceSkinId),
            PACK_FIELD(PACK_TYPE_DWORD, specialWord));
using ItemDef = ContentItemDef;
using itemDef = ContentItemDef;

// An effect model attached to a skin: attach point, model file and its animation.
struct SkinEffectModel {
    u64 attachToken;
    const wchar* modelFile;
    u64 animationToken;
};
CONTENT_DEF(SkinEffectModel, PACK_FIELD(PACK_TYPE_QWORD | PACK_ATTR_TOKEN, attachToken),
            PACK_FIELD(PACK_TYPE_FILENAME, modelFile),
            PACK_FIELD(PACK_TYPE_QWORD | PACK_ATTR_TOKEN, animationToken));
struct SkinAttachedModel {
    u32 kind;  // 6 effect model
    SkinEffectModel effectModel;
};
CONTENT_DEF(SkinAttachedModel, PACK_FIELD(PACK_TYPE_DWORD, kind),
            PACK_FIELD_SUB(PACK_TYPE_INLINE, effectModel, SkinEffectModelDef));
struct ContentSkinDef {
    ContentObject obj;
    u32 skinType;
    u32 armorSlot;
    u32 weightClass;
    u32 weaponType;
    u32 flags;
    const wchar* icon;
    const wchar* model;
    u32 rarity;
    u32 nameText;
    u64 compositeToken;
    TPackArray<SkinAttachedModel> attachedModels;  // armour
    u32 gatheringKind;                             // 0..2
    TPackArray<SkinAttachedModel> weaponEffects;
};
CONTENT_DEF(ContentSkinDef, CONTENT_OBJ(), PACK_FIELD(PACK_TYPE_DWORD, skinType),
            PACK_FIELD(PACK_TYPE_DWORD, armorSlot), PACK_FIELD(PACK_TYPE_DWORD, weightClass),
            PACK_FIELD(PACK_TYPE_DWORD, weaponType), PACK_FIELD(PACK_TYPE_DWORD | PACK_ATTR_FLAGS, flags),
            PACK_FIELD(PACK_TYPE_FILENAME, icon), PACK_FIELD(PACK_TYPE_FILEREF, model),
            PACK_FIELD(PACK_TYPE_DWORD, rarity), PACK_FIELD(PACK_TYPE_DWORD, nameText),
            PACK_FIELD(PACK_TYPE_QWORD | PACK_ATTR_TOKEN, compositeToken),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, attachedModels, SkinAttachedModelDef),
            PACK_FIELD(PACK_TYPE_DWORD, gatheringKind),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, weaponEffects, SkinAttachedModelDef));
using SkinDef = ContentSkinDef;
using skinDef = ContentSkinDef;

struct SkillAbility {
    f32 recharge;
    u32 energy;
    f32 range[2];  // minimum, maximum
    f32 radius;
    u64 animationToken;
    u32 imageIds[2];
    u8 abilityFlags;  // bit 1
    u64 alternateToken;
    u32 spans[4];  // two (start, end) pairs
    u32 displayedNumber;
    u32 flags;  // 0x100
    ContentRef chainPalette;
    ContentRef chainSkill;
    TPackArray<ContentRefElem> linkedSkills;
};
CONTENT_DEF(SkillAbility, PACK_FIELD(PACK_TYPE_FLOAT, recharge), PACK_FIELD(PACK_TYPE_DWORD, energy),
            PACK_FIELD(PACK_TYPE_FLOAT2, range), PACK_FIELD(PACK_TYPE_FLOAT, radius),
            PACK_FIELD(PACK_TYPE_QWORD | PACK_ATTR_TOKEN, animationToken),
            PACK_FIELD(PACK_TYPE_DWORD2, imageIds), PACK_FIELD(PACK_TYPE_BYTE | PACK_ATTR_FLAGS, abilityFlags),
            PACK_FIELD(PACK_TYPE_QWORD | PACK_ATTR_TOKEN, alternateToken),
            PACK_FIELD(PACK_TYPE_DWORD4, spans), PACK_FIELD(PACK_TYPE_DWORD, displayedNumber),
            PACK_FIELD(PACK_TYPE_DWORD | PACK_ATTR_FLAGS, flags), CONTENT_REF(chainPalette),
            CONTENT_REF(chainSkill), PACK_FIELD_SUB(PACK_TYPE_ARRAY, linkedSkills, ContentRefElemDef));
// A buff tier's attribute (36 bytes in the original layout).
struct BuffAttribute {
    u32 attribute;
    f32 value;
};
CONTENT_DEF(BuffAttribute, PACK_FIELD(PACK_TYPE_DWORD, attribute), PACK_FIELD(PACK_TYPE_FLOAT, value));
struct BuffTier {
    ContentRef textDef;  // holds the tier's description and name texts
    TPackArray<BuffAttribute> attributes;
};
CONTENT_DEF(BuffTier, CONTENT_REF(textDef), PACK_FIELD_SUB(PACK_TYPE_ARRAY, attributes, BuffAttributeDef));
struct BuffModifier {
    u32 attribute;
    u32 formulaType;
    f32 base;
    f32 scale;
    f32 secondValue;
    u32 GetFormulaType() const { return formulaType; }
};
CONTENT_DEF(BuffModifier, PACK_FIELD(PACK_TYPE_DWORD, attribute), PACK_FIELD(PACK_TYPE_DWORD, formulaType),
            PACK_FIELD(PACK_TYPE_FLOAT, base), PACK_FIELD(PACK_TYPE_FLOAT, scale),
            PACK_FIELD(PACK_TYPE_FLOAT, secondValue));
using buffModifier = BuffModifier;
// One of a skill's effects (24 bytes in the original layout).
struct SkillEffect {
    ContentRef effect;
    u32 modelSelector;
    u64 attachToken;
    u32 placement;
    u32 kind;
};
CONTENT_DEF(SkillEffect, CONTENT_REF(effect), PACK_FIELD(PACK_TYPE_DWORD, modelSelector),
            PACK_FIELD(PACK_TYPE_QWORD | PACK_ATTR_TOKEN, attachToken),
            PACK_FIELD(PACK_TYPE_DWORD, placement), PACK_FIELD(PACK_TYPE_DWORD, kind));
struct ContentSkillDef {
    ContentObject obj;
    u32 skillType;
    u32 flags;
    u32 nameText;
    const wchar* internalName;
    const wchar* icon;
    SkillAbility abilities[2];
    u32 buffCategory;
    ContentRef chainSkill;
    u16 weaponSoundType;
    u8 buffFlags;
    f32 origin[3];
    f32 tint[4];
    u32 variantTokens[4];
    u16 loopCounts[3];
    const char* script;  // narrow script name
    TPackArray<const SkillAbility*> variants;
    u32 buffStacking;  // 0, 1
    TPackArray<PackElemDword> buffDescriptions;
    TPackArray<BuffTier> buffTiers;
    TPackArray<BuffModifier> buffModifiers;
    TPackArray<SkillEffect> effects;
    u64 launchToken;  // default launch
    u32 launchValue;
    u64 stepAnimationToken;  // the current step's two animations
    u64 stepAlternateToken;
};
CONTENT_DEF(ContentSkillDef, CONTENT_OBJ(), PACK_FIELD(PACK_TYPE_DWORD, skillType),
            PACK_FIELD(PACK_TYPE_DWORD | PACK_ATTR_FLAGS, flags), PACK_FIELD(PACK_TYPE_DWORD, nameText),
            PACK_FIELD(PACK_TYPE_WSTRING, internalName), PACK_FIELD(PACK_TYPE_FILENAME, icon),
            PACK_FIELD_FIXED(abilities, SkillAbilityDef, 2), PACK_FIELD(PACK_TYPE_DWORD, buffCategory),
            CONTENT_REF(chainSkill), PACK_FIELD(PACK_TYPE_WORD, weaponSoundType),
            PACK_FIELD(PACK_TYPE_BYTE, buffFlags), PACK_FIELD(PACK_TYPE_FLOAT3, origin),
            PACK_FIELD(PACK_TYPE_FLOAT4, tint), PACK_FIELD(PACK_TYPE_DWORD4, variantTokens),
            PACK_FIELD(PACK_TYPE_WORD3, loopCounts), PACK_FIELD(PACK_TYPE_STRING, script),
            PACK_FIELD_SUB(PACK_TYPE_PTR_ARRAY, variants, SkillAbilityDef),
            PACK_FIELD(PACK_TYPE_DWORD, buffStacking),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, buffDescriptions, PackElemDwordDef),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, buffTiers, BuffTierDef),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, buffModifiers, BuffModifierDef),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, effects, SkillEffectDef),
            PACK_FIELD(PACK_TYPE_QWORD | PACK_ATTR_TOKEN, launchToken),
            PACK_FIELD(PACK_TYPE_DWORD, launchValue),
            PACK_FIELD(PACK_TYPE_QWORD | PACK_ATTR_TOKEN, stepAnimationToken),
            PACK_FIELD(PACK_TYPE_QWORD | PACK_ATTR_TOKEN, stepAlternateToken));
using SkillDef = ContentSkillDef;
using skillDef = ContentSkillDef;

struct ContentSpeciesDef {
    ContentObject obj;
    u32 nameText;
    f32 height;
    ContentRef model;
    u32 size;
    u32 properties;
    f32 speed;
    f32 scale;
    u32 habitatFlags;
    TPackArray<ContentRefElem> weaponSkills;
};
CONTENT_DEF(ContentSpeciesDef, CONTENT_OBJ(), PACK_FIELD(PACK_TYPE_DWORD, nameText),
            PACK_FIELD(PACK_TYPE_FLOAT, height), CONTENT_REF(model), PACK_FIELD(PACK_TYPE_DWORD, size),
            PACK_FIELD(PACK_TYPE_DWORD, properties), PACK_FIELD(PACK_TYPE_FLOAT, speed),
            PACK_FIELD(PACK_TYPE_FLOAT, scale), PACK_FIELD(PACK_TYPE_DWORD | PACK_ATTR_FLAGS, habitatFlags),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, weaponSkills, ContentRefElemDef));
using SpeciesDef = ContentSpeciesDef;

struct ContentTraitDef {
    ContentObject obj;
    u32 flags;
    u32 requiredLevel;
    u32 nameText;
    u32 descriptionText;
    u32 tier;
    const wchar* icon;
};
CONTENT_DEF(ContentTraitDef, CONTENT_OBJ(), PACK_FIELD(PACK_TYPE_DWORD | PACK_ATTR_FLAGS, flags),
            PACK_FIELD(PACK_TYPE_DWORD, requiredLevel), PACK_FIELD(PACK_TYPE_DWORD, nameText),
            PACK_FIELD(PACK_TYPE_DWORD, descriptionText), PACK_FIELD(PACK_TYPE_DWORD, tier),
            PACK_FIELD(PACK_TYPE_FILENAME, icon));
using TraitDef = ContentTraitDef;

// ---- Maps ---------------------------------------------------------------------------------------
struct MapPvp {
    u32 pictureFileId;
    TPackArray<PackElemDword> instructionTexts;
    u32 captureConfig;
    u32 scoringMode;  // 0, 1, 2
};
CONTENT_DEF(MapPvp, PACK_FIELD(PACK_TYPE_DWORD, pictureFileId),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, instructionTexts, PackElemDwordDef),
            PACK_FIELD(PACK_TYPE_DWORD, captureConfig), PACK_FIELD(PACK_TYPE_DWORD, scoringMode));
using mapPvp = MapPvp;
struct MapDef {
    ContentObject obj;
    u32 mapType;
    u32 gameMode;  // PVP_TYPE_*; PVP_TYPE_NONE without one
    u32 flags;
    u32 minLevel;
    u32 maxLevel;
    ContentRef region;
    u32 defaultFloor;
    u32 nameText;
    const wchar* mapImage;
    const wchar* loadingScreen;
    const wchar* entryCinematic;
    const MapPvp* pvp;
    u32 contentFileId;  // the archive file of the map's content set, 0 for none
    TPackArray<PackElemDword> floors;
    const wchar* internalName;
    const wchar* regionImage;
    const wchar* backgroundImage;
    const wchar* entryCinematicName;
    u32 entryCinematicValue;
};
CONTENT_DEF(MapDef, CONTENT_OBJ(), PACK_FIELD(PACK_TYPE_DWORD, mapType),
            PACK_FIELD(PACK_TYPE_DWORD, gameMode), PACK_FIELD(PACK_TYPE_DWORD | PACK_ATTR_FLAGS, flags),
            PACK_FIELD(PACK_TYPE_DWORD, minLevel), PACK_FIELD(PACK_TYPE_DWORD, maxLevel),
            CONTENT_REF(region), PACK_FIELD(PACK_TYPE_DWORD, defaultFloor),
            PACK_FIELD(PACK_TYPE_DWORD, nameText), PACK_FIELD(PACK_TYPE_FILENAME, mapImage),
            PACK_FIELD(PACK_TYPE_FILENAME, loadingScreen), PACK_FIELD(PACK_TYPE_FILEREF, entryCinematic),
            PACK_FIELD_SUB(PACK_TYPE_PTR, pvp, MapPvpDef), PACK_FIELD(PACK_TYPE_DWORD, contentFileId),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, floors, PackElemDwordDef),
            PACK_FIELD(PACK_TYPE_WSTRING, internalName), PACK_FIELD(PACK_TYPE_FILENAME, regionImage),
            PACK_FIELD(PACK_TYPE_FILENAME, backgroundImage),
            PACK_FIELD(PACK_TYPE_WSTRING, entryCinematicName),
            PACK_FIELD(PACK_TYPE_DWORD, entryCinematicValue));
using mapDef = MapDef;

// ---- Collections (7), dyes (8), currencies (12), hints (20) -------------------------------------
struct CollectionItem {
    u32 itemKey;
    ContentRef item;
    u32 words[2];  // kept for the record; nothing reads them
};
CONTENT_DEF(CollectionItem, PACK_FIELD(PACK_TYPE_DWORD, itemKey), CONTENT_REF(item),
            PACK_FIELD(PACK_TYPE_DWORD2, words));
constexpr u32 COLLECTION_FLAG_HIDDEN = 0x1;
constexpr u32 COLLECTION_FLAG_SINGLE = 0x2;
constexpr u32 COLLECTION_FLAG_PVP = 0x4;
constexpr u32 COLLECTION_FLAG_OWNED_ONLY = 0x20;
struct CollectionDef {
    ContentObject obj;
    u32 nameText;
    TPackArray<CollectionItem> items;
    u32 flags;  // COLLECTION_FLAG_*
    u32 order;
    u32 ownerKind;  // 0 for the account's collections
};
CONTENT_DEF(CollectionDef, CONTENT_OBJ(), PACK_FIELD(PACK_TYPE_DWORD, nameText),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, items, CollectionItemDef),
            PACK_FIELD(PACK_TYPE_DWORD | PACK_ATTR_FLAGS, flags), PACK_FIELD(PACK_TYPE_DWORD, order),
            PACK_FIELD(PACK_TYPE_DWORD, ownerKind));

struct DyeDef {
    ContentObject obj;
    u32 nameText;
    u32 paletteIndex;
    u8 colors[3][5];  // cloth, leather, metal as the five dye bytes
    u32 sortCategories[3];  // the palette's category for sort types 0, 1, 2
    u32 paletteWord;
};
struct DyeColorBytes {
    u8 bytes[5];
};
CONTENT_DEF(DyeColorBytes, PACK_FIELD_FIXED(bytes, PackElemByteDef, 5));
CONTENT_DEF(DyeDef, CONTENT_OBJ(), PACK_FIELD(PACK_TYPE_DWORD, nameText),
            PACK_FIELD(PACK_TYPE_DWORD, paletteIndex), PACK_FIELD_FIXED(colors, DyeColorBytesDef, 3),
            PACK_FIELD_FIXED(sortCategories, PackElemDwordDef, 3), PACK_FIELD(PACK_TYPE_DWORD, paletteWord));

struct CurrencyDef {
    ContentObject obj;
    u32 nameText;
    const wchar* icon;
    u8 color[3];
};
CONTENT_DEF(CurrencyDef, CONTENT_OBJ(), PACK_FIELD(PACK_TYPE_DWORD, nameText),
            PACK_FIELD(PACK_TYPE_FILENAME, icon), PACK_FIELD(PACK_TYPE_BYTE3, color));

struct HintDef {
    ContentObject obj;
    u32 bodyText;
    u32 titleText;
    const wchar* image;
    u32 flags;
    u32 kind;
    // Input action definitions (type 21, the action id is their data id): the first one, or
    // null, then the further ones; at most 6 in all.
    ContentRef firstInputAction;
    TPackArray<ContentRefElem> inputActions;
    u32 anchorKind;  // 0..65, 66 none
    ContentRef previous;
    ContentRef next;
};
CONTENT_DEF(HintDef, CONTENT_OBJ(), PACK_FIELD(PACK_TYPE_DWORD, bodyText),
            PACK_FIELD(PACK_TYPE_DWORD, titleText), PACK_FIELD(PACK_TYPE_FILENAME, image),
            PACK_FIELD(PACK_TYPE_DWORD | PACK_ATTR_FLAGS, flags), PACK_FIELD(PACK_TYPE_DWORD, kind),
            CONTENT_REF(firstInputAction),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, inputActions, ContentRefElemDef),
            PACK_FIELD(PACK_TYPE_DWORD, anchorKind), CONTENT_REF(previous), CONTENT_REF(next));

// ---- PvP and WvW (53, 56, 169, 171, 213) ---------------------------------------------------------
struct PvpRankTier {
    u32 rank;
    u32 points;  // per rank
    u32 nameText;
    const wchar* icon;
    u32 firstRank;
    u32 lastRank;
};
CONTENT_DEF(PvpRankTier, PACK_FIELD(PACK_TYPE_DWORD, rank), PACK_FIELD(PACK_TYPE_DWORD, points),
            PACK_FIELD(PACK_TYPE_DWORD, nameText), PACK_FIELD(PACK_TYPE_FILENAME, icon),
            PACK_FIELD(PACK_TYPE_DWORD, firstRank), PACK_FIELD(PACK_TYPE_DWORD, lastRank));
// A PvP statistic: its definition (which holds the name), a word the UI does not read, its key.
struct PvpStat {
    ContentRef definition;
    u32 word;
    u32 statKey;
};
CONTENT_DEF(PvpStat, CONTENT_REF(definition), PACK_FIELD(PACK_TYPE_DWORD, word),
            PACK_FIELD(PACK_TYPE_DWORD, statKey));
struct PvpDef {
    ContentObject obj;
    TPackArray<ContentRefElem> rewardTracks;
    TPackArray<PvpRankTier> ranks;
    TPackArray<ContentRefElem> stats;
    const wchar* banner;
    ContentRef bannerRecord;
    u32 serverCostItemId;    // item definition id a rented server costs
    u32 serverRentalItemId;  // item definition id that buys rental time
    TPackArray<PvpStat> statEntries;
};
CONTENT_DEF(PvpDef, CONTENT_OBJ(), PACK_FIELD_SUB(PACK_TYPE_ARRAY, rewardTracks, ContentRefElemDef),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, ranks, PvpRankTierDef),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, stats, ContentRefElemDef),
            PACK_FIELD(PACK_TYPE_FILENAME, banner), CONTENT_REF(bannerRecord),
            PACK_FIELD(PACK_TYPE_DWORD, serverCostItemId), PACK_FIELD(PACK_TYPE_DWORD, serverRentalItemId),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, statEntries, PvpStatDef));
using pvpDef = PvpDef;

struct WvwBonus {
    ContentRef effect;
    u32 word;
    u64 threshold;
};
CONTENT_DEF(WvwBonus, CONTENT_REF(effect), PACK_FIELD(PACK_TYPE_DWORD, word),
            PACK_FIELD(PACK_TYPE_QWORD, threshold));
struct WvwObjectiveType {
    ContentRefElem teamIcons[3];  // teams 1, 2, 3
    i32 pointsPerTick;        // -1 for none
    u32 objectiveType;
};
CONTENT_DEF(WvwObjectiveType, PACK_FIELD_FIXED(teamIcons, ContentRefElemDef, 3),
            PACK_FIELD(PACK_TYPE_DWORD, pointsPerTick), PACK_FIELD(PACK_TYPE_DWORD, objectiveType));
struct WvwDef {
    ContentObject obj;
    TPackArray<ContentRefElem> objectives;
    TPackArray<ContentRefElem> abilities;
    TPackArray<WvwBonus> bonuses;
    u64 pulse;
    TPackArray<WvwObjectiveType> objectiveTypes;
};
CONTENT_DEF(WvwDef, CONTENT_OBJ(), PACK_FIELD_SUB(PACK_TYPE_ARRAY, objectives, ContentRefElemDef),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, abilities, ContentRefElemDef),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, bonuses, WvwBonusDef), PACK_FIELD(PACK_TYPE_QWORD, pulse),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, objectiveTypes, WvwObjectiveTypeDef));
using wvwDef = WvwDef;

// A WvW ability's tier: the skill it grants (its name and icon), its cost in ability points, a text.
struct WvwAbilityTier {
    ContentRef skill;
    u32 cost;
    u32 tierText;
};
CONTENT_DEF(WvwAbilityTier, CONTENT_REF(skill), PACK_FIELD(PACK_TYPE_DWORD, cost),
            PACK_FIELD(PACK_TYPE_DWORD, tierText));
struct WvwAbilityProgressDef {
    ContentObject obj;
    u32 index;  // the list entry code and the purchase key
    const wchar* icon;  // null: the first tier's skill icon
    u32 nameText;
    u32 descriptionText;
    TPackArray<WvwAbilityTier> tiers;
    u32 flags;  // bit 0 not listed
    u32 GetAbilityCount() const { return tiers.count; }
};
CONTENT_DEF(WvwAbilityProgressDef, CONTENT_OBJ(), PACK_FIELD(PACK_TYPE_DWORD, index),
            PACK_FIELD(PACK_TYPE_FILENAME, icon), PACK_FIELD(PACK_TYPE_DWORD, nameText),
            PACK_FIELD(PACK_TYPE_DWORD, descriptionText),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, tiers, WvwAbilityTierDef),
            PACK_FIELD(PACK_TYPE_DWORD | PACK_ATTR_FLAGS, flags));

struct WvwObjectiveDef {
    ContentObject obj;
    u32 nameText;
    u32 objectiveType;
    ContentRef map;
};
CONTENT_DEF(WvwObjectiveDef, CONTENT_OBJ(), PACK_FIELD(PACK_TYPE_DWORD, nameText),
            PACK_FIELD(PACK_TYPE_DWORD, objectiveType), CONTENT_REF(map));

struct ScoreDef {
    ContentObject obj;
    u32 nameText;
    i32 maxValue;
    u32 iconFileId;
    u32 flags;  // 0x1 shows a score popup
    i32 points;
    u32 tooltipText;
};
CONTENT_DEF(ScoreDef, CONTENT_OBJ(), PACK_FIELD(PACK_TYPE_DWORD, nameText),
            PACK_FIELD(PACK_TYPE_DWORD, maxValue), PACK_FIELD(PACK_TYPE_DWORD, iconFileId),
            PACK_FIELD(PACK_TYPE_DWORD | PACK_ATTR_FLAGS, flags), PACK_FIELD(PACK_TYPE_DWORD, points),
            PACK_FIELD(PACK_TYPE_DWORD, tooltipText));

struct TeamDef {
    ContentObject obj;
    u32 nameText;
    u8 rgb[3];
    ContentRef colorDef;
};
CONTENT_DEF(TeamDef, CONTENT_OBJ(), PACK_FIELD(PACK_TYPE_DWORD, nameText),
            PACK_FIELD(PACK_TYPE_BYTE3, rgb), CONTENT_REF(colorDef));
using teamDef = TeamDef;

// ---- Effects (105), professions (166), storylines (46), quests (38) ------------------------------
struct EffectDef {
    ContentObject obj;
    u32 effectType;
    u32 data;
    u32 defFlags;
    const wchar* icon;
    u32 kind;
    ContentRef skillBuff;  // when the kind is 1
    u64 attachToken;       // a model effect's data
    u32 materialMode;      // a material effect's data
    i32 materialPriority;
};
CONTENT_DEF(EffectDef, CONTENT_OBJ(), PACK_FIELD(PACK_TYPE_DWORD, effectType),
            PACK_FIELD(PACK_TYPE_DWORD, data), PACK_FIELD(PACK_TYPE_DWORD | PACK_ATTR_FLAGS, defFlags),
            PACK_FIELD(PACK_TYPE_FILENAME, icon), PACK_FIELD(PACK_TYPE_DWORD, kind),
            CONTENT_REF(skillBuff), PACK_FIELD(PACK_TYPE_QWORD | PACK_ATTR_TOKEN, attachToken),
            PACK_FIELD(PACK_TYPE_DWORD, materialMode), PACK_FIELD(PACK_TYPE_DWORD, materialPriority));

struct TraitLine {
    u32 lineType;
    TPackArray<ContentRefElem> traits;
};
CONTENT_DEF(TraitLine, PACK_FIELD(PACK_TYPE_DWORD, lineType),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, traits, ContentRefElemDef));
struct ProfessionDef {
    ContentObject obj;
    u32 profession;
    TPackArray<TraitLine> traitLines;
};
CONTENT_DEF(ProfessionDef, CONTENT_OBJ(), PACK_FIELD(PACK_TYPE_DWORD, profession),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, traitLines, TraitLineDef));

struct StorylineGroup {
    u32 flags;  // 0x1 its storylines are followed one at a time
    u32 nameText;
    u32 order;
};
CONTENT_DEF(StorylineGroup, PACK_FIELD(PACK_TYPE_DWORD | PACK_ATTR_FLAGS, flags),
            PACK_FIELD(PACK_TYPE_DWORD, nameText), PACK_FIELD(PACK_TYPE_DWORD, order));
struct StorylineDef {
    ContentObject obj;
    u32 nameText;
    u32 minLevel;
    u32 flags;  // 0x1 replayable, its goals use entrances
    ContentRef firstQuest;
    const StorylineGroup* group;  // or null
    ContentRef startRequirement;  // progress records
    ContentRef completionMarker;
    ContentRef story;
    u32 restrictionValue;
    ContentRef link;
    u32 order;
    ContentRef entry;
    u32 branchKey;
    TPackArray<ContentRefElem> followingQuests;
    TPackArray<ContentRefElem> steps;
    u32 requirementAchievementId;
};
CONTENT_DEF(StorylineDef, CONTENT_OBJ(), PACK_FIELD(PACK_TYPE_DWORD, nameText),
            PACK_FIELD(PACK_TYPE_DWORD, minLevel), PACK_FIELD(PACK_TYPE_DWORD | PACK_ATTR_FLAGS, flags),
            CONTENT_REF(firstQuest), PACK_FIELD_SUB(PACK_TYPE_PTR, group, StorylineGroupDef),
            CONTENT_REF(startRequirement), CONTENT_REF(completionMarker), CONTENT_REF(story),
            PACK_FIELD(PACK_TYPE_DWORD, restrictionValue), CONTENT_REF(link),
            PACK_FIELD(PACK_TYPE_DWORD, order), CONTENT_REF(entry), PACK_FIELD(PACK_TYPE_DWORD, branchKey),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, followingQuests, ContentRefElemDef),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, steps, ContentRefElemDef),
            PACK_FIELD(PACK_TYPE_DWORD, requirementAchievementId));
using storylineDef = StorylineDef;

struct QuestReward {
    i32 count;
    u32 kind;  // 0 granted, 1 selectable
    ContentRef item;
    u32 profession;
};
CONTENT_DEF(QuestReward, PACK_FIELD(PACK_TYPE_DWORD, count), PACK_FIELD(PACK_TYPE_DWORD, kind),
            CONTENT_REF(item), PACK_FIELD(PACK_TYPE_DWORD, profession));
struct QuestEntrance {
    u32 flags;  // bit 0 disabled, bit 3 storyline entrance
    ContentRef sourceMap;
    ContentRef destMap;
};
CONTENT_DEF(QuestEntrance, PACK_FIELD(PACK_TYPE_DWORD | PACK_ATTR_FLAGS, flags), CONTENT_REF(sourceMap),
            CONTENT_REF(destMap));
struct QuestMapLink {
    u32 flags;  // bit 3 enters the map-link table
    ContentRef map;
};
CONTENT_DEF(QuestMapLink, PACK_FIELD(PACK_TYPE_DWORD | PACK_ATTR_FLAGS, flags), CONTENT_REF(map));
struct QuestGoal {
    TPackArray<QuestEntrance> entrances;
    TPackArray<const QuestMapLink*> mapLinks;
};
CONTENT_DEF(QuestGoal, PACK_FIELD_SUB(PACK_TYPE_ARRAY, entrances, QuestEntranceDef),
            PACK_FIELD_SUB(PACK_TYPE_PTR_ARRAY, mapLinks, QuestMapLinkDef));
struct QuestDef {
    ContentObject obj;
    u32 nameText;
    ContentRef storyline;
    ContentRef chapter;  // shared by the quests of one chapter
    u32 level;           // 0 none
    u32 experience;
    u32 coins;
    TPackArray<QuestReward> rewardItems;
    TPackArray<ContentRefElem> nextQuests;
    u32 titleText;
    u32 requiredLevel;
    TPackArray<QuestGoal> goals;
    u32 GetGoalCount() const { return goals.count; }
};
CONTENT_DEF(QuestDef, CONTENT_OBJ(), PACK_FIELD(PACK_TYPE_DWORD, nameText), CONTENT_REF(storyline),
            CONTENT_REF(chapter), PACK_FIELD(PACK_TYPE_DWORD, level),
            PACK_FIELD(PACK_TYPE_DWORD, experience), PACK_FIELD(PACK_TYPE_DWORD, coins),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, rewardItems, QuestRewardDef),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, nextQuests, ContentRefElemDef),
            PACK_FIELD(PACK_TYPE_DWORD, titleText), PACK_FIELD(PACK_TYPE_DWORD, requiredLevel),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, goals, QuestGoalDef));
using questDef = QuestDef;

// ---- Configuration (88): a named value ---------------------------------------------------------
struct CfgString {
    const wchar* text;
    u32 length;
};
struct CfgDuration {
    u32 words[2];
};
// A typed configuration value as the content holds it (its first word is its value type).
struct CfgValue {
    u32 type;  // CONTENT_TYPE_INTEGER ... or CONTENT_TYPE_CONTENT_REF
    u32 words[2];
    i64 raw;
    f32 number;
    const wchar* text;
    ContentRef content;

    i32 GetInteger() const;                 // CONTENT_TYPE_INTEGER, else 0
    f32 GetNumber() const;                  // CONTENT_TYPE_NUMBER, else 0
    i32 GetEnum() const;                    // CONTENT_TYPE_ENUM, else -1
    void GetIntPair(i32* a, i32* b) const;  // CONTENT_TYPE_INT_PAIR, else 0 and 0
    CfgDuration GetDuration() const;        // CONTENT_TYPE_DURATION, else zeros
    i64 GetInt64() const { return raw; }
    i64 GetMilliseconds() const;            // raw / 1000, halves away from zero
    CfgString GetString() const;            // CONTENT_TYPE_STRING, else {null, 0}
    const void* GetContent() const;         // CONTENT_TYPE_CONTENT_REF, else null
    const void* GetContentOfType(u32 contentType) const;
    const void* GetContent12() const { return GetContentOfType(CONTENT_TYPE_CURRENCY); }
    const void* GetContent23() const { return GetContentOfType(CONTENT_TYPE_ITEM_DEF); }
    const void* GetContent27() const { return GetContentOfType(CONTENT_TYPE_MAP); }
    const void* GetContent42() const { return GetContentOfType(CONTENT_TYPE_SKILL); }
    const void* GetContent160() const { return GetContentOfType(CONTENT_TYPE_MARKER); }
};
CONTENT_DEF(CfgValue, PACK_FIELD(PACK_TYPE_DWORD, type), PACK_FIELD(PACK_TYPE_DWORD2, words),
            PACK_FIELD(PACK_TYPE_QWORD, raw), PACK_FIELD(PACK_TYPE_FLOAT, number),
            PACK_FIELD(PACK_TYPE_WSTRING, text), CONTENT_REF(content));
struct ConfigDef {
    ContentObject obj;  // obj.name is the configuration entry's name
    CfgValue value;
};
CONTENT_DEF(ConfigDef, CONTENT_OBJ(), PACK_FIELD_SUB(PACK_TYPE_INLINE, value, CfgValueDef));

// ---- Tables (208): the redirector table and the account magic find table ------------------------
struct Redirector {
    u16 mapId;
    u16 destMapId;
    u8 minLevel;
    u8 flags;  // REDIRECTOR_FLAG_DIRECT
    i32 position[3];
    i32 arrival[3];
};
CONTENT_DEF(Redirector, PACK_FIELD(PACK_TYPE_WORD, mapId), PACK_FIELD(PACK_TYPE_WORD, destMapId),
            PACK_FIELD(PACK_TYPE_BYTE, minLevel), PACK_FIELD(PACK_TYPE_BYTE | PACK_ATTR_FLAGS, flags),
            PACK_FIELD_FIXED(position, PackElemDwordDef, 3),
            PACK_FIELD_FIXED(arrival, PackElemDwordDef, 3));
struct TableDef {
    ContentObject obj;
    TPackArray<PackElemDword> values;     // thresholds of a magic find table
    TPackArray<Redirector> redirectors;   // sorted by mapId
};
CONTENT_DEF(TableDef, CONTENT_OBJ(), PACK_FIELD_SUB(PACK_TYPE_ARRAY, values, PackElemDwordDef),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, redirectors, RedirectorDef));

// ---- Records with a name and a linked object -----------------------------------------------------
// The types no caller reads further yet: a name text, a flag word, an icon and one reference.
struct NamedDef {
    ContentObject obj;
    u32 nameText;
    u32 flags;
    const wchar* icon;
    ContentRef link;
};
CONTENT_DEF(NamedDef, CONTENT_OBJ(), PACK_FIELD(PACK_TYPE_DWORD, nameText),
            PACK_FIELD(PACK_TYPE_DWORD | PACK_ATTR_FLAGS, flags), PACK_FIELD(PACK_TYPE_FILENAME, icon),
            CONTENT_REF(link));

using cinematicDef = NamedDef;
using limitedCinematicDef = NamedDef;
using InstanceEntryDef = NamedDef;
using MailDef = NamedDef;
using MarkerDef = NamedDef;
using MinipetDef = NamedDef;
using MiniOrderDef = NamedDef;
using RewardTrackDef = NamedDef;
using RewardSetDef = NamedDef;
using LevelUpTable = NamedDef;
using creditsDef = NamedDef;
using MadLibDef = NamedDef;
using ContentDirectionDef = NamedDef;
using TaskSubRegionDef = NamedDef;
using PointOfInterestDef = NamedDef;

// The definition of a content type's records, or null for a type with none.
const PackFieldDef* ContentTypeGetDef(u32 type);

}  // namespace Content

using Content::CfgDuration;
using Content::CfgString;
using Content::CfgValue;
