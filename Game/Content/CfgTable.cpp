// Game/Content/CfgTable.cpp
// The configuration mapping (every id the game reads, its type and default) and the values of
// configuration objects (type 88) of the content, found by the mapping's name.
#include "Game/Content/Content.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Log.h"

#include <cmath>
#include <mutex>

using namespace Content;

namespace {

constexpr u32 T_ENUM = CONTENT_TYPE_ENUM;
constexpr u32 T_INT = CONTENT_TYPE_INTEGER;
constexpr u32 T_NUM = CONTENT_TYPE_NUMBER;
constexpr u32 T_DUR = CONTENT_TYPE_DURATION;

// Sorted by id.
const CfgMapping s_mapping[] = {
    {15, "SkillDefault", CONTENT_TYPE_SKILL, 0},
    {31, "LivingWorldLevel", T_INT, 0},
    {46, "BasePercentage", T_NUM, 0},
    {47, "RatingPerPercentAt80", T_INT, 0},
    {53, "SkillUnarmed1", CONTENT_TYPE_SKILL, 0},
    {54, "SkillUnarmed2", CONTENT_TYPE_SKILL, 0},
    {55, "SkillUnarmed3", CONTENT_TYPE_SKILL, 0},
    {56, "SkillInteract", CONTENT_TYPE_SKILL, 0},
    {57, "SkillRally", CONTENT_TYPE_SKILL, 0},
    {58, "SkillDowned1", CONTENT_TYPE_SKILL, 0},
    {59, "SkillDowned2", CONTENT_TYPE_SKILL, 0},
    {60, "SkillDrowned", CONTENT_TYPE_SKILL, 0},
    {61, "SkillDowned3", CONTENT_TYPE_SKILL, 0},
    {62, "DefaultGuide", CONTENT_TYPE_GUIDE, 0},
    {69, "CraftRepeatSpeedUp", T_NUM, 0},
    {74, "CraftRepeatSpeedUpMax", T_NUM, 0},
    {78, "CurrencyCoin", CONTENT_TYPE_CURRENCY, 0},
    {84, "CurrencyGem", CONTENT_TYPE_CURRENCY, 0},
    {85, "CurrencyGlory", CONTENT_TYPE_CURRENCY, 0},
    {88, "CurrencyKarma", CONTENT_TYPE_CURRENCY, 0},
    {89, "CurrencyCrown", CONTENT_TYPE_CURRENCY, 0},
    {96, "LandingFallHeight", T_NUM, 0},
    {98, "FallThreshold", T_NUM, 0},
    {104, "BankLogFallbackItem", CONTENT_TYPE_ITEM_DEF, 0},
    {114, "CoinsPerLevel", T_NUM, 32.5},
    {115, "CoinsPerLevelBonus", T_NUM, 32.5},
    {116, "KarmaPerLevel", T_NUM, 23.5},
    {117, "KarmaPerLevelBonus", T_NUM, 9.5},
    {118, "DefaultDye", CONTENT_TYPE_DYE, 0},
    {119, "TradingFee", T_NUM, 0},
    {124, "EffectDefault", CONTENT_TYPE_EFFECT, 0},
    {126, "EffectLodBudgetLow", T_NUM, 1000},
    {127, "EffectLodBudgetMedium", T_NUM, 2000},
    {128, "EffectLodBudgetHigh", T_NUM, 3000},
    {138, "DodgeEnduranceCost", T_INT, 50},
    {159, "LevelExperiencePercentage", T_NUM, 70.0},
    {199, "Marker199", CONTENT_TYPE_MARKER, 0},
    {200, "Marker200", CONTENT_TYPE_MARKER, 0},
    {201, "Marker201", CONTENT_TYPE_MARKER, 0},
    {202, "Marker202", CONTENT_TYPE_MARKER, 0},
    {203, "Marker203", CONTENT_TYPE_MARKER, 0},
    {204, "Marker204", CONTENT_TYPE_MARKER, 0},
    {205, "Marker205", CONTENT_TYPE_MARKER, 0},
    {206, "Marker206", CONTENT_TYPE_MARKER, 0},
    {207, "Marker207", CONTENT_TYPE_MARKER, 0},
    {208, "Marker208", CONTENT_TYPE_MARKER, 0},
    {211, "GuildCreationFee", T_INT, 0},
    {238, "LevelUpTable", CONTENT_TYPE_LEVEL_UP_TABLE, 0},
    {239, "PersonalStoryline", CONTENT_TYPE_STORYLINE, 0},
    {265, "Marker265", CONTENT_TYPE_MARKER, 0},
    {266, "Marker266", CONTENT_TYPE_MARKER, 0},
    {267, "Marker267", CONTENT_TYPE_MARKER, 0},
    {270, "Marker270", CONTENT_TYPE_MARKER, 0},
    {272, "Marker272", CONTENT_TYPE_MARKER, 0},
    {284, "KeyedEffects", CONTENT_TYPE_KEYED_EFFECTS, 0},
    {307, "MinipetBattleDuration", T_DUR, 0},
    {318, "MissileMotion", T_NUM, 0.8},
    {319, "MissileMotionFast", T_NUM, 0.825},
    {326, "SkillLevelUp", CONTENT_TYPE_SKILL, 0},
    {331, "PlayerSpecies", CONTENT_TYPE_SPECIES, 0},
    {359, "QuickSlots", CONTENT_TYPE_QUICK_SLOT, 0},
    {365, "DefaultMap", CONTENT_TYPE_MAP, 0},
    {379, "GuildBankPresets", CONTENT_TYPE_GUILD_BANK_PRESET, 0},
    {382, "RarityCapLevel1", T_INT, 0},
    {383, "RarityCapLevel2", T_INT, 0},
    {385, "RarityCapLevel3", T_INT, 0},
    {387, "RarityCapLevel4", T_INT, 0},
    {418, "SkillMount1", CONTENT_TYPE_SKILL, 0},
    {419, "SkillMount2", CONTENT_TYPE_SKILL, 0},
    {444, "SkillSpecial1", CONTENT_TYPE_SKILL, 0},
    {445, "SkillSpecial2", CONTENT_TYPE_SKILL, 0},
    {447, "SkillsPerTier1", T_INT, 0},
    {448, "SkillsPerTier2", T_INT, 0},
    {449, "SkillsPerTier3", T_INT, 0},
    {483, "TraitDefault", CONTENT_TYPE_TRAIT, 0},
    {492, "ProgressCounter", CONTENT_TYPE_PROGRESS, 0},
    {493, "MailBadgeLimit", T_INT, 0},
    {502, "WeaponSetLevel", T_INT, 7},
    {503, "WeaponSetLevelSecond", T_INT, 7},
    {515, "Map515", CONTENT_TYPE_MAP, 0},
    {516, "Map516", CONTENT_TYPE_MAP, 0},
    {517, "Map517", CONTENT_TYPE_MAP, 0},
    {518, "Map518", CONTENT_TYPE_MAP, 0},
    {519, "Map519", CONTENT_TYPE_MAP, 0},
    {520, "Map520", CONTENT_TYPE_MAP, 0},
};
constexpr u32 MAPPING_COUNT = u32(sizeof(s_mapping) / sizeof(s_mapping[0]));
static_assert(T_ENUM == 226);

bool IsValueType(u32 type) {
    return type == CONTENT_TYPE_ENUM || type == CONTENT_TYPE_INTEGER ||
           type == CONTENT_TYPE_INT_PAIR || type == CONTENT_TYPE_NUMBER ||
           type == CONTENT_TYPE_STRING || type == CONTENT_TYPE_DURATION ||
           type == CONTENT_TYPE_SKILL_SCRIPT_PARAM;
}

// The defaults as values: integers and enums in raw and the first word, numbers in number.
const CfgValue* Defaults() {
    static CfgValue s_defaults[MAPPING_COUNT];
    static std::once_flag once;
    std::call_once(once, [] {
        for (u32 i = 0; i < MAPPING_COUNT; ++i) {
            CfgValue& v = s_defaults[i];
            v = CfgValue{};
            v.type = s_mapping[i].contentType;
            if (v.type == CONTENT_TYPE_NUMBER) {
                v.number = f32(s_mapping[i].defaultNumber);
            } else {
                v.raw = i64(s_mapping[i].defaultNumber);
                v.words[0] = u32(v.raw);
            }
        }
    });
    return s_defaults;
}

// The mapping entry, asserting the caller's id and type.
const CfgMapping* Mapping(u32 config, u32 contentType) {
    const CfgMapping* found = CfgMappingFind(config);
    static const CfgMapping s_none = {0xFFFFFFFFu, "", 0xFFFFFFFFu, 0};
    const CfgMapping& configMapping = found ? *found : s_none;
    ASSERT_TEXT(configMapping.config == config, "configMapping.config == config");
    ASSERT_TEXT(configMapping.contentType == contentType, "configMapping.contentType == contentType");
    return found && found->contentType == contentType ? found : nullptr;
}

const ConfigDef* FindConfig(const CfgMapping* m) {
    return static_cast<const ConfigDef*>(
        CnContextGet()->GetObjectByName(CONTENT_TYPE_CONFIG, nullptr, StrHashIgnoreDots(
            // The names are ASCII: hash their wide form.
            [&] {
                static thread_local wchar wide[64];
                u32 i = 0;
                for (; m->name[i] && i < 63; ++i)
                    wide[i] = wchar(u8(m->name[i]));
                wide[i] = 0;
                return wide;
            }(),
            1)));
}

}  // namespace

const CfgMapping* CfgMappingFind(u32 configId) {
    u32 lo = 0, hi = MAPPING_COUNT;
    while (lo < hi) {
        const u32 mid = (lo + hi) / 2;
        if (s_mapping[mid].config < configId)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < MAPPING_COUNT && s_mapping[lo].config == configId ? &s_mapping[lo] : nullptr;
}

u32 CfgMappingCount() {
    return MAPPING_COUNT;
}

const CfgMapping* CfgMappingAt(u32 index) {
    return index < MAPPING_COUNT ? &s_mapping[index] : nullptr;
}

const CfgValue* CfgTableGetValue(u32 configId, u32 contentType) {
    const CfgMapping* m = Mapping(configId, contentType);
    if (!m)
        return nullptr;
    const CfgValue* fallback = &Defaults()[m - s_mapping];
    const ConfigDef* config = FindConfig(m);
    if (!config) {
        LogWrite(LOG_ERROR, "CfgTable: Unable to find %s in content.", m->name);
        return fallback;
    }
    const u32 wanted = IsValueType(contentType) ? contentType : u32(CONTENT_TYPE_CONTENT_REF);
    if (config->value.type != wanted) {
        LogWrite(LOG_ERROR, "CfgTable: %s has the type %u, not %u; the default applies.", m->name,
                 config->value.type, wanted);
        return fallback;
    }
    return &config->value;
}

bool CfgTableValueExists(u32 configId) {
    const CfgMapping* m = CfgMappingFind(configId);
    if (!m)
        return false;
    const ConfigDef* config = FindConfig(m);
    const u32 wanted = IsValueType(m->contentType) ? m->contentType : u32(CONTENT_TYPE_CONTENT_REF);
    return config && config->value.type == wanted;
}

const void* CfgTableGetContent(u32 configId, u32 contentType, u32* found) {
    if (found)
        *found = 0;
    const CfgMapping* m = Mapping(configId, contentType);
    if (!m)
        return nullptr;
    const ConfigDef* config = FindConfig(m);
    if (!config || config->value.type != CONTENT_TYPE_CONTENT_REF) {
        // Content is data: a missing entry is reported, never fatal; callers handle none.
        LogWrite(LOG_ERROR, "CfgTable: Unable to find %s in content.", m->name);
        return nullptr;
    }
    if (found)
        *found = 1;
    const void* object = config->value.content.object;
    // An entry may name another configuration object: take what that one refers to.
    for (u32 hops = 0; object && CnDataGetType(object) == CONTENT_TYPE_CONFIG && hops < 8; ++hops) {
        const auto* inner = static_cast<const ConfigDef*>(object);
        object = inner->value.type == CONTENT_TYPE_CONTENT_REF ? inner->value.content.object : nullptr;
    }
    if (object && CnDataGetType(object) != contentType) {
        LogWrite(LOG_ERROR, "CfgTable: %s names an object of type %u, not %u.", m->name,
                 CnDataGetType(object), contentType);
        return nullptr;
    }
    return object;
}

// ---------------------------------------------------------------------------------------------
namespace Content {

i32 CfgValue::GetInteger() const {
    return type == CONTENT_TYPE_INTEGER ? i32(raw) : 0;
}
f32 CfgValue::GetNumber() const {
    return type == CONTENT_TYPE_NUMBER ? number : 0.0f;
}
i32 CfgValue::GetEnum() const {
    return type == CONTENT_TYPE_ENUM ? i32(raw) : -1;
}
void CfgValue::GetIntPair(i32* a, i32* b) const {
    const bool pair = type == CONTENT_TYPE_INT_PAIR;
    if (a)
        *a = pair ? i32(words[0]) : 0;
    if (b)
        *b = pair ? i32(words[1]) : 0;
}
CfgDuration CfgValue::GetDuration() const {
    if (type != CONTENT_TYPE_DURATION)
        return {{0, 0}};
    return {{words[0], words[1]}};
}
i64 CfgValue::GetMilliseconds() const {
    // Halves away from zero without overflow at either end of i64.
    const i64 q = raw / 1000;
    const i64 r = raw % 1000;
    if (r >= 500)
        return q + 1;
    if (r <= -500)
        return q - 1;
    return q;
}
CfgString CfgValue::GetString() const {
    if (type != CONTENT_TYPE_STRING || !text)
        return {nullptr, 0};
    u32 n = 0;
    while (text[n])
        ++n;
    return {text, n};
}
const void* CfgValue::GetContent() const {
    return type == CONTENT_TYPE_CONTENT_REF ? content.object : nullptr;
}
const void* CfgValue::GetContentOfType(u32 contentType) const {
    const void* object = GetContent();
    return object && CnDataGetType(object) == contentType ? object : nullptr;
}

}  // namespace Content
