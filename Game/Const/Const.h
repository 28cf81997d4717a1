// Game/Const/Const.h
// Rules and constant tables: the per-level tables (level 0..100), weapon proficiency, skins for
// transmutation and weight classes, the rule overrides of game modes, the account magic find
// tiers, the redirector table, text styles, UI and confidence colours, and the dye colour
// conversions.
//
// Tables whose values nobody has given are filled from closed formulas (monotone and plausible)
// and marked as data to replace; their sizes are checked at compile time. The redirector and
// magic find tables are content records (type 208) found by their 128-bit ids, so that maps and
// redirectors agree.
//
// Threads: the tables are constant (any thread); the rule overrides, the magic find tier and the
// redirectors read the content database and the game mode getter on the client context thread.
// Failures: an index out of a table asserts with the table's name; content that lacks a table
// gives the documented empty answer and one log line.
#pragma once

#include "Core/Basics/Types.h"
#include "Game/Content/ContentRecords.h"

constexpr u32 CONST_LEVELS = 101;  // levels 0..100

// ---- Per-level tables (asserting "level < arrsize(<table>)") -----------------------------------
u32 ConstExperienceForLevel(u32 level);
u32 ConstExperienceForVipLevel(u32 level);
f32 ConstGetCriticalDefense(u32 level);
u32 ConstGetExperienceForContent(u32 level);
u32 ConstGetMonsterAttribute(u32 level);
inline u32 ConstMonsterAttribute(u32 level) {
    return ConstGetMonsterAttribute(level);
}
u32 ConstMonsterDefense(u32 level);
u32 ConstGadgetPower(u32 level);
u32 ConstGetMonsterHealth(u32 level);
u32 ConstGetPlayerAttributeBase(u32 level);
inline u32 ConstPlayerAttributeBase(u32 level) {
    return ConstGetPlayerAttributeBase(level);
}
u32 ConstTableGetPlayerAttributeMax(u32 level);
u32 ConstGetPlayerHealth(u32 level);
u32 ConstGetPlayerTraitPoints(u32 level);
u32 ConstTablePlayerTraitTier(u32 level);
u32 ConstPlayerItemPower(u32 level);
u32 ConstMonsterPower(u32 level);
u32 ConstPlayerItemDefense(u32 level);
u32 ConstItemUpgradeAttributeBase(u32 level);
u32 ConstItemCoinValue(u32 level);
u32 ConstWaypointCost(u32 level);

// ---- Weapon proficiency -----------------------------------------------------------------------
constexpr u32 CHAR_PROFESSION_NONE = 0;
constexpr u32 CHAR_PROFESSION_MONSTER = 9;
// The level from which a profession (1..8) wields a weapon type (< 24) in that hand (0 main,
// 1 second), 0 for never; types 17 and 18 from level 1 for everyone. Asserts
// "profession > CHAR_PROFESSION_NONE && profession < CHAR_PROFESSION_MONSTER" and
// "weaponType < Content::ITEM_WEAPON_CONTENT_TYPES".
u32 ConstGetWeaponProficiency(u32 profession, u32 weaponType, u32 secondHand);
bool ConstProficiencyCanUseWeapon(u32 profession, u32 weaponType, u32 hand);

// ---- Skins -------------------------------------------------------------------------------------
// A transmutation consumable (kind 8) with a fixed skin gives that skin for a target that can
// wear it (same item type as the skin); otherwise null.
const Content::ContentSkinDef* ConstItemGetTransmutationSkin(const Content::ContentItemDef* consumable,
                                                            const Content::ContentItemDef* target);
// The item's default skin when it fits the weight class (armour), or its default skin (others).
const Content::ContentSkinDef* ConstItemGetSkinForWeight(const Content::ContentItemDef* item,
                                                        u32 weightClass);

// ---- Rule overrides ------------------------------------------------------------------------------
// The current map's game mode (PVP_TYPE_NONE without one), installed by the world state client.
using ConstGameModeGetter = u32 (*)();
void RuleSetGameModeGetter(ConstGameModeGetter getter);
// 5 while the current map has a game mode, else 8.
u32 RuleGetStatRarityOverride();
inline u32 RuleConstModeCount() {
    return RuleGetStatRarityOverride();
}
inline u32 RuleConstRarity() {
    return RuleGetStatRarityOverride();
}
// 80 while the current map has a game mode, else 0.
u32 RuleGetStatLevelOverride();
inline u32 RuleConstModeLevel() {
    return RuleGetStatLevelOverride();
}
inline u32 RuleConstItemLevel() {
    return RuleGetStatLevelOverride();
}

// The 128-bit ids of the table records (type 208) in the common content.
extern const u8 CONST_ACCOUNT_MAGIC_FIND_TABLE_ID[16];
extern const u8 CONST_REDIRECTOR_TABLE_ID[16];

// Tier = index of the first cumulative threshold above the points; points into the tier and the
// tier's size (0 at the highest tier). Without a usable table: tier 0, the points, size 0, and
// one log line.
void RuleAccountMagicFindTier(u32 points, u32* tier, u32* pointsIntoTier, u32* tierSize);

// ---- Redirectors ---------------------------------------------------------------------------------
constexpr u8 REDIRECTOR_FLAG_DIRECT = 0x1;
using Content::Redirector;
// The redirectors of a map (contiguous in the table sorted by map id): the first and the count,
// or null and 0. A table that is not sorted counts as none (logged once).
const Redirector* ConstGetMapRedirectors(u32 mapId, u32* count);
u32 ConstGetRedirectorCount();
const Redirector* ConstGetRedirector(u32 index);  // null past the end
// A record's index in the table; asserts that it is one of the table's records.
u32 ConstGetRedirectorIndex(const Redirector* redirector);

// ---- UI constants ---------------------------------------------------------------------------------
struct ConstTextStyle {
    u32 style[3];
    u32 font;  // 0..13
    u8 red;
    u8 green;
    u8 blue;
};
constexpr u32 CONST_TEXT_STYLES = 26;
// Asserts "index < arrsize(s_textStyle)".
const ConstTextStyle* ConstGetTextStyle(u32 index);
inline const ConstTextStyle* TextStyleTable(u32 index) {
    return ConstGetTextStyle(index);
}
struct ConstColor {
    u8 red;
    u8 green;
    u8 blue;
};
constexpr u32 CONST_UI_COLORS = 32;
// Asserts "index < arrsize(s_uiColor)".
const ConstColor* ConstGetUiColor(u32 index);
// Levels 0..12; territories 1..8.
const ConstColor* ConstGetConfidenceColor(u32 level);
const ConstColor* ConstGetTerritoryColor(u32 territory);

// ---- Dyes -------------------------------------------------------------------------------------------
// {brightness, contrast, hue (radians), saturation, lightness} -> five bytes:
// clamp(brightness * 255 + 128), clamp(contrast * 64), hue * 256 / 2pi (a negative hue gets 2pi
// added first), clamp(saturation * 64), clamp(lightness * 128); clamps to 0..255, fractions cut.
void DyeColorToBytes(const f32 color[5], u8 bytes[5]);
// The five bytes as 8-bit red, green, blue: hue byte * 360 / 256 degrees, saturation byte / 64 and
// lightness byte / 128 as HSL (each held to 0..1); then contrast (byte / 64) around the middle grey
// and brightness ((byte - 128) / 255) added: c' = (c - 0.5) * contrast + 0.5 + brightness, held to
// 0..1 and rounded to the nearest of 0..255. Saturation 0 gives grey.
void DyeBytesToRgb(const u8 bytes[5], u8 rgb[3]);

// ---- Formatters (coded text in the builders' per-thread buffers) -------------------------------
// Unit-name sets: CONST_UNIT_NAMES_LONG and CONST_UNIT_NAMES_SHORT.
enum : u32 {
    CONST_UNIT_NAMES_LONG = 0,
    CONST_UNIT_NAMES_SHORT = 1,
};
// Flags of ConstFormatTimeOfDay.
enum : u32 {
    CONST_TIME_24_HOUR = 0x1,
    CONST_TIME_AM_PM = 0x2,
    CONST_TIME_TWO_DIGIT_HOUR = 0x4,
};
enum : u32 {
    TEXT_ID_DURATION = 49177,        // number 1 = count, coded 1 = unit name
    TEXT_ID_DURATION_JOIN = 49779,
    TEXT_ID_TIME_MS = 46818,         // literal 2, 3 = minutes, seconds
    TEXT_ID_TIME_HMS = 48612,        // literal 1, 2, 3 = hours, minutes, seconds
    TEXT_ID_TIME_OF_DAY = 47506,     // literal 1, 2 = hour, minutes
    TEXT_ID_TIME_OF_DAY_AM_PM = 185890,  // and coded 3 = AM or PM
    TEXT_ID_AM = 46680,
    TEXT_ID_PM = 47277,
    TEXT_ID_DATE = 46200,            // number 2, 3, 4 = day, month, year
    TEXT_ID_MONTH_LONG_FIRST = 50001,   // January .. December (ids of ours)
    TEXT_ID_MONTH_SHORT_FIRST = 50013,  // Jan .. Dec
};

// The largest unit that fits (year 31,536,000 s, month 2,592,000, week 604,800, day 86,400,
// hour 3,600, minute 60, else seconds) with its whole count; form 1 long names, else short.
const wchar* ConstFormatDuration(u32 seconds, u32 form);
inline const wchar* ConstTimeFormatDuration(u32 seconds, u32 form) {
    return ConstFormatDuration(seconds, form);
}
// Up to maxUnits units from the largest that fits, each with the next smaller remainder, after
// text 49789 and joined by 49779; nameSet CONST_UNIT_NAMES_LONG or _SHORT. 0 seconds: "0 seconds".
const wchar* ConstFormatDurationUnits(u32 seconds, u32 maxUnits, u32 nameSet);
// True when ConstFormatDuration would show another unit or count.
bool ConstFormatDurationChanged(u32 secondsA, u32 secondsB);
// Under an hour 46818 (minutes, seconds); else 48612 (hours, minutes, seconds); two digits each.
const wchar* ConstFormatTimeHms(u32 seconds);
// Plain "mm:ss", preceded by "h:" (or "hh:" with twoDigitHours) when the hours are not 0.
void ConstFormatTime(u32 seconds, bool twoDigitHours, wchar* out, u32 outChars);
// The local time of day of a UTC file time; asserts "!showAmPm || !use24".
const wchar* ConstFormatTimeOfDay(u64 utcFileTime, u32 flags);
// The same with the user's clock format (TimeGetClockFormat: 2 24-hour, 1 AM/PM, 0 neither).
const wchar* ConstFormatLocalTime(u32 clockFormat, u64 utcFileTime);
// The local date of a UTC file time.
const wchar* ConstFormatDate(u64 utcFileTime);
// Month 1-12 (asserts "month >= 1 && month <= 12"), long or short name.
const wchar* ConstTimeMonthName(u32 month, bool shortForm);
