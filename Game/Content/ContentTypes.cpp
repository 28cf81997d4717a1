// Game/Content/ContentTypes.cpp
// The record definition of every content type, the chunk layouts of a content set and their
// registration for pack-file readers (PackDump prints content sets with them).
#include "Game/Content/Content.h"
#include "Game/Content/ContentInternal.h"

#include "Core/Basics/Assert.h"
#include "Services/Packfile/PackFile.h"

#include <mutex>

namespace Content {

namespace {

struct TypeDef {
    u32 type;
    const PackFieldDef* def;
};

const TypeDef s_typeDefs[] = {
    {CONTENT_TYPE_ACHIEVEMENT, AchievementDefDef},
    {CONTENT_TYPE_ACHIEVEMENT_CATEGORY, AchievementCategoryDefDef},
    {CONTENT_TYPE_ACHIEVEMENT_CATEGORY_GROUP, AchievementCategoryGroupDefDef},
    {CONTENT_TYPE_ACHIEVEMENT_POINT_REWARD, AchievementPointRewardDefDef},
    {CONTENT_TYPE_CINEMATIC, NamedDefDef},
    {CONTENT_TYPE_COLLECTION, CollectionDefDef},
    {CONTENT_TYPE_DYE, DyeDefDef},
    {CONTENT_TYPE_PET, NamedDefDef},
    {CONTENT_TYPE_CRAFTING_RECIPE, NamedDefDef},
    {CONTENT_TYPE_CURRENCY, CurrencyDefDef},
    {CONTENT_TYPE_REWARD_SET, NamedDefDef},
    {CONTENT_TYPE_SHOP_ACCOUNT_UPGRADE, NamedDefDef},
    {CONTENT_TYPE_GUILD_UPGRADE, NamedDefDef},
    {CONTENT_TYPE_HINT, HintDefDef},
    {CONTENT_TYPE_INPUT_ACTION, NamedDefDef},
    {CONTENT_TYPE_INSTANCE_ENTRY, NamedDefDef},
    {CONTENT_TYPE_ITEM_DEF, ContentItemDefDef},
    {CONTENT_TYPE_LIMITED_CINEMATIC, NamedDefDef},
    {CONTENT_TYPE_MAIL, NamedDefDef},
    {CONTENT_TYPE_MAP, MapDefDef},
    {CONTENT_TYPE_MINIPET, NamedDefDef},
    {CONTENT_TYPE_MINI_ORDER, NamedDefDef},
    {CONTENT_TYPE_OUTFIT, NamedDefDef},
    {CONTENT_TYPE_POINT_OF_INTEREST, NamedDefDef},
    {CONTENT_TYPE_PROGRESS, NamedDefDef},
    {CONTENT_TYPE_FINISHER, NamedDefDef},
    {CONTENT_TYPE_QUEST, QuestDefDef},
    {CONTENT_TYPE_QUICK_SLOT, NamedDefDef},
    {CONTENT_TYPE_MARKER_LINKED, NamedDefDef},
    {CONTENT_TYPE_SKILL, ContentSkillDefDef},
    {CONTENT_TYPE_SKILL_PALETTE, NamedDefDef},
    {CONTENT_TYPE_SKIN, ContentSkinDefDef},
    {CONTENT_TYPE_SPECIES, ContentSpeciesDefDef},
    {CONTENT_TYPE_STORYLINE, StorylineDefDef},
    {CONTENT_TYPE_TASK_SUB_REGION, NamedDefDef},
    {CONTENT_TYPE_TITLE, NamedDefDef},
    {CONTENT_TYPE_TRAIT, ContentTraitDefDef},
    {CONTENT_TYPE_WVW, WvwDefDef},
    {CONTENT_TYPE_WVW_ABILITY_PROGRESS, WvwAbilityProgressDefDef},
    {CONTENT_TYPE_WVW_OBJECTIVE, WvwObjectiveDefDef},
    {68, NamedDefDef},   // combo
    {69, NamedDefDef},   // audio region
    {70, NamedDefDef},   // drum
    {71, NamedDefDef},   // sheet music
    {72, NamedDefDef},   // instrument
    {82, NamedDefDef},   // chatter set
    {83, NamedDefDef},   // commander icon
    {85, NamedDefDef},   // character model
    {86, NamedDefDef},   // palettes and dye sets
    {CONTENT_TYPE_CONFIG, ConfigDefDef},
    {CONTENT_TYPE_GUIDE, NamedDefDef},
    {CONTENT_TYPE_CREDITS, NamedDefDef},
    {CONTENT_TYPE_DIRECTIVE_LIST, NamedDefDef},
    {CONTENT_TYPE_EFFECT, EffectDefDef},
    {CONTENT_TYPE_LEVEL_UP_TABLE, NamedDefDef},
    {CONTENT_TYPE_LFG_CATEGORY_TABLE, NamedDefDef},
    {CONTENT_TYPE_PVP_GAME_TYPE, NamedDefDef},
    {134, NamedDefDef},
    {CONTENT_TYPE_MAD_LIB, NamedDefDef},
    {138, NamedDefDef},  // map-audio keyed names
    {CONTENT_TYPE_CONTENT_DIRECTION, NamedDefDef},
    {CONTENT_TYPE_CONTINENT, NamedDefDef},
    {CONTENT_TYPE_MARKER, NamedDefDef},
    {161, NamedDefDef},  // navigation link
    {162, NamedDefDef},  // navigation node
    {CONTENT_TYPE_PROFESSION, ProfessionDefDef},
    {CONTENT_TYPE_PVP, PvpDefDef},
    {CONTENT_TYPE_SCORE, ScoreDefDef},
    {CONTENT_TYPE_SPECTATOR_CAMERA, NamedDefDef},
    {173, NamedDefDef},  // PvP standard appearance
    {174, NamedDefDef},  // PvP stat
    {CONTENT_TYPE_REWARD_TRACK, NamedDefDef},
    {CONTENT_TYPE_GUILD_BANK_PRESET, NamedDefDef},
    {CONTENT_TYPE_SKILL_FACT, NamedDefDef},
    {CONTENT_TYPE_TABLE_CONTAINER, TableDefDef},
    {CONTENT_TYPE_KEYED_EFFECTS, NamedDefDef},
    {CONTENT_TYPE_TEAM, TeamDefDef},
    {CONTENT_TYPE_TRAIT_UNLOCK_SOURCE, NamedDefDef},
};
constexpr u32 TYPE_DEF_COUNT = u32(sizeof(s_typeDefs) / sizeof(s_typeDefs[0]));

struct Tables {
    const PackFieldDef* byType[CONTENT_TYPES] = {};
    PackFieldDef roots[TYPE_DEF_COUNT][2];
    PackFilterVersion versions[TYPE_DEF_COUNT + 1];
    PackFilter filters[TYPE_DEF_COUNT + 1];
    const PackFieldDef* rootByType[CONTENT_TYPES] = {};

    Tables() {
        for (u32 i = 0; i < TYPE_DEF_COUNT; ++i) {
            const TypeDef& t = s_typeDefs[i];
            byType[t.type] = t.def;
            // The chunk's root: TPackArray of the type's records.
            PackFieldDef& f = roots[i][0];
            f = PackFieldDef{};
            f.type = PACK_TYPE_ARRAY;
            f.name = "records";
            f.sub = t.def;
            f.fieldCount = 1;
            f.packSize = 8;
            f.memSize = u32(sizeof(TPackArray<u8>));
            f.memAlign = u32(alignof(TPackArray<u8>));
            PackFieldDef& end = roots[i][1];
            end = PackFieldDef{};
            end.type = PACK_TYPE_END;
            end.name = "ContentChunk";
            end.param = 8;
            end.fieldCount = 1;
            end.packSize = 8;
            end.memSize = f.memSize;
            end.memAlign = f.memAlign;
            rootByType[t.type] = roots[i];
            versions[i] = {roots[i], nullptr, 0};
            filters[i] = {ContentChunkFourCC(t.type), 1, &versions[i]};
        }
        versions[TYPE_DEF_COUNT] = {ContentIndexDefPtr, nullptr, 0};
        filters[TYPE_DEF_COUNT] = {PackFourCC("CIDX"), 1, &versions[TYPE_DEF_COUNT]};
    }
};

Tables& GetTables() {
    static Tables tables;
    return tables;
}

}  // namespace

const PackFieldDef* ContentTypeGetDef(u32 type) {
    return type < CONTENT_TYPES ? GetTables().byType[type] : nullptr;
}

const PackFieldDef* ContentChunkDef(u32 type) {
    return type < CONTENT_TYPES ? GetTables().rootByType[type] : nullptr;
}

void ContentRegisterDefinitions() {
    static std::once_flag once;
    std::call_once(once, [] {
        Tables& t = GetTables();
        PackDefRegisterTable(CONTENT_FILE_TYPE, TYPE_DEF_COUNT + 1, t.filters);
    });
}

}  // namespace Content
