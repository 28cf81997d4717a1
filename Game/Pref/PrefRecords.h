// Game/Pref/PrefRecords.h
// The preference records, every stored version of each, with their definitions, and the upgrade
// steps that give a version's new fields their first values. The location tables that list them
// are in Pref.h (PrefGetFilterTable).
//
// Each record is packed without gaps in its pack file; the structs below are its memory form.
// Older versions consist of the fields that existed then, in the same order, with the types they
// had then. A step is called by the pack-file filter only, with the previous version's record
// (read only) and the new one already filled by the conversion by field name.
#pragma once

#include "Core/Basics/Types.h"
#include "Services/Packfile/PackFile.h"
#include "Services/Reflection/Reflection.h"

class CTempHeap;

constexpr u32 PREF_TAG_AUDIO = PackFourCC("audo");
constexpr u32 PREF_TAG_CHAT = PackFourCC("chat");
constexpr u32 PREF_TAG_COMBAT = PackFourCC("cmbt");
constexpr u32 PREF_TAG_COMPASS = PackFourCC("umap");
constexpr u32 PREF_TAG_CORE = PackFourCC("core");
constexpr u32 PREF_TAG_DIALOG = PackFourCC("dlog");
constexpr u32 PREF_TAG_GRAPHICS = PackFourCC("grfx");
constexpr u32 PREF_TAG_GUESTING_SUMMARY = PackFourCC("gusu");
constexpr u32 PREF_TAG_INPUT = PackFourCC("inpt");
constexpr u32 PREF_TAG_PLAYER_SUMMARY = PackFourCC("plrs");
constexpr u32 PREF_TAG_PVP = PackFourCC("pvpl");
constexpr u32 PREF_TAG_UX_ACCOUNT = PackFourCC("uxac");
constexpr u32 PREF_TAG_UX_CHAR = PackFourCC("uxch");
constexpr u32 PREF_TAG_UX_LOCAL = PackFourCC("uxlc");

// ---------------------------------------------------------------------------------------------
// "core": in every location's pack file, the build of the program that wrote it
// ---------------------------------------------------------------------------------------------
struct PackPrefCoreV0 {
    u32 buildId;
};
PACK_DEF(PackPrefCoreV0, 4, PACK_FIELD(PACK_TYPE_DWORD, buildId));

// ---------------------------------------------------------------------------------------------
// "audo"
// ---------------------------------------------------------------------------------------------
struct PrefPackAudioV0 {
    u8 deviceId[16];
    u8 volumeDialog;
    u8 volumeEffect;
    u8 volumeEnvironment;
    u8 volumeMaster;
    u8 volumeMusic;
    u8 volumeUi;
    u8 voipDucking;
    u8 quality;
    u8 flags;
};
PACK_DEF(PrefPackAudioV0, 25, PACK_FIELD(PACK_TYPE_BYTE16, deviceId),
         PACK_FIELD(PACK_TYPE_BYTE, volumeDialog), PACK_FIELD(PACK_TYPE_BYTE, volumeEffect),
         PACK_FIELD(PACK_TYPE_BYTE, volumeEnvironment), PACK_FIELD(PACK_TYPE_BYTE, volumeMaster),
         PACK_FIELD(PACK_TYPE_BYTE, volumeMusic), PACK_FIELD(PACK_TYPE_BYTE, volumeUi),
         PACK_FIELD(PACK_TYPE_BYTE, voipDucking), PACK_FIELD(PACK_TYPE_BYTE, quality),
         PACK_FIELD(PACK_TYPE_BYTE, flags));

struct PrefPackAudioV1 {
    u8 deviceId[16];
    u8 volumeDialog;
    u8 volumeEffect;
    u8 volumeEnvironment;
    u8 volumeMaster;
    u8 volumeMusic;
    u8 volumeUi;
    u8 voipDucking;
    u8 musicInterval;
    u8 mixBufferSize;
    u8 outputFormat;
    u8 outputType;
    u8 quality;
    u8 speakerMode;
    u8 flags;
};
PACK_DEF(PrefPackAudioV1, 30, PACK_FIELD(PACK_TYPE_BYTE16, deviceId),
         PACK_FIELD(PACK_TYPE_BYTE, volumeDialog), PACK_FIELD(PACK_TYPE_BYTE, volumeEffect),
         PACK_FIELD(PACK_TYPE_BYTE, volumeEnvironment), PACK_FIELD(PACK_TYPE_BYTE, volumeMaster),
         PACK_FIELD(PACK_TYPE_BYTE, volumeMusic), PACK_FIELD(PACK_TYPE_BYTE, volumeUi),
         PACK_FIELD(PACK_TYPE_BYTE, voipDucking), PACK_FIELD(PACK_TYPE_BYTE, musicInterval),
         PACK_FIELD(PACK_TYPE_BYTE, mixBufferSize), PACK_FIELD(PACK_TYPE_BYTE, outputFormat),
         PACK_FIELD(PACK_TYPE_BYTE, outputType), PACK_FIELD(PACK_TYPE_BYTE, quality),
         PACK_FIELD(PACK_TYPE_BYTE, speakerMode), PACK_FIELD(PACK_TYPE_BYTE, flags));

struct PrefPackAudioV2 {
    u8 deviceId[16];
    u8 volumeDialog;
    u8 volumeEffect;
    u8 volumeEnvironment;
    u8 volumeMaster;
    u8 volumeMusic;
    u8 volumeUi;
    u8 volumePlayerInstrument;
    u8 voipDucking;
    u8 musicInterval;
    u8 mixBufferSize;
    u8 outputFormat;
    u8 outputType;
    u8 quality;
    u8 speakerMode;
    u8 flags;
};
PACK_DEF(PrefPackAudioV2, 31, PACK_FIELD(PACK_TYPE_BYTE16, deviceId),
         PACK_FIELD(PACK_TYPE_BYTE, volumeDialog), PACK_FIELD(PACK_TYPE_BYTE, volumeEffect),
         PACK_FIELD(PACK_TYPE_BYTE, volumeEnvironment), PACK_FIELD(PACK_TYPE_BYTE, volumeMaster),
         PACK_FIELD(PACK_TYPE_BYTE, volumeMusic), PACK_FIELD(PACK_TYPE_BYTE, volumeUi),
         PACK_FIELD(PACK_TYPE_BYTE, volumePlayerInstrument),
         PACK_FIELD(PACK_TYPE_BYTE, voipDucking), PACK_FIELD(PACK_TYPE_BYTE, musicInterval),
         PACK_FIELD(PACK_TYPE_BYTE, mixBufferSize), PACK_FIELD(PACK_TYPE_BYTE, outputFormat),
         PACK_FIELD(PACK_TYPE_BYTE, outputType), PACK_FIELD(PACK_TYPE_BYTE, quality),
         PACK_FIELD(PACK_TYPE_BYTE, speakerMode), PACK_FIELD(PACK_TYPE_BYTE, flags));

// ---------------------------------------------------------------------------------------------
// "chat": only the tab record changes
// ---------------------------------------------------------------------------------------------
struct PrefPackChatTabV0 {
    u8 targetChannel;
    u32 channelMask;
    const wchar* name;
};
PACK_DEF(PrefPackChatTabV0, 9, PACK_FIELD(PACK_TYPE_BYTE, targetChannel),
         PACK_FIELD(PACK_TYPE_DWORD, channelMask), PACK_FIELD(PACK_TYPE_WSTRING, name));

struct PrefPackChatTabV1 {
    u8 targetChannel;
    u32 channelMask;
    const wchar* name;
    u8 flags;
};
PACK_DEF(PrefPackChatTabV1, 10, PACK_FIELD(PACK_TYPE_BYTE, targetChannel),
         PACK_FIELD(PACK_TYPE_DWORD, channelMask), PACK_FIELD(PACK_TYPE_WSTRING, name),
         PACK_FIELD(PACK_TYPE_BYTE, flags));

struct PrefPackChatTabV2 {
    u8 targetChannel;
    u32 channelMask;
    const wchar* name;
    u8 flags;
};
PACK_DEF(PrefPackChatTabV2, 10, PACK_FIELD(PACK_TYPE_BYTE, targetChannel),
         PACK_FIELD(PACK_TYPE_DWORD, channelMask), PACK_FIELD(PACK_TYPE_WSTRING, name),
         PACK_FIELD(PACK_TYPE_BYTE, flags));

template <class Tab>
struct TPrefPackChat {
    u8 flags;
    u8 filterLevel;
    u8 textSize;
    u8 selected;
    TPackArray<Tab> tabs;
    u16 width;
    u16 height;
};
struct PrefPackChatV0 : TPrefPackChat<PrefPackChatTabV0> {};
struct PrefPackChatV1 : TPrefPackChat<PrefPackChatTabV1> {};
struct PrefPackChatV2 : TPrefPackChat<PrefPackChatTabV2> {};
#define PREF_CHAT_FIELDS(tabDef)                                                           \
    PACK_FIELD(PACK_TYPE_BYTE, flags), PACK_FIELD(PACK_TYPE_BYTE, filterLevel),            \
        PACK_FIELD(PACK_TYPE_BYTE, textSize), PACK_FIELD(PACK_TYPE_BYTE, selected),        \
        PACK_FIELD_SUB(PACK_TYPE_ARRAY, tabs, tabDef), PACK_FIELD(PACK_TYPE_WORD, width),  \
        PACK_FIELD(PACK_TYPE_WORD, height)
PACK_DEF(PrefPackChatV0, 16, PREF_CHAT_FIELDS(PrefPackChatTabV0Def));
PACK_DEF(PrefPackChatV1, 16, PREF_CHAT_FIELDS(PrefPackChatTabV1Def));
PACK_DEF(PrefPackChatV2, 16, PREF_CHAT_FIELDS(PrefPackChatTabV2Def));
#undef PREF_CHAT_FIELDS

// ---------------------------------------------------------------------------------------------
// "grfx"
// ---------------------------------------------------------------------------------------------
struct PrefPackGraphicsCoord2u {
    u16 x;
    u16 y;
};
PACK_DEF(PrefPackGraphicsCoord2u, 4, PACK_FIELD(PACK_TYPE_WORD, x), PACK_FIELD(PACK_TYPE_WORD, y));

// flags is a u8 up to version 2 and a u32 from version 3; frameLimit and lodDistance come with
// version 1, charLimit and charQuality with version 2.
#define PREF_GRAPHICS_HEAD_MEMBERS(Flags)    \
    u8 mode;                                 \
    u8 preset;                               \
    u8 animations;                           \
    u8 antialiasing;                         \
    u8 cinema;                               \
    u8 environment;                          \
    Flags flags;                             \
    PrefPackGraphicsCoord2u fullscreenSize;  \
    u8 gamma;                                \
    u8 postProc;                             \
    u8 reflection;                           \
    u8 refresh;                              \
    u8 sampling;                             \
    u8 screenMode;                           \
    u8 shader;                               \
    u8 shadow;                               \
    u8 terrain;                              \
    PrefPackGraphicsCoord2u windowPos;       \
    PrefPackGraphicsCoord2u windowSize
struct PrefPackGraphicsV0 {
    PREF_GRAPHICS_HEAD_MEMBERS(u8);
};
struct PrefPackGraphicsV1 {
    PREF_GRAPHICS_HEAD_MEMBERS(u8);
    u8 frameLimit;
    u8 lodDistance;
};
struct PrefPackGraphicsV2 {
    PREF_GRAPHICS_HEAD_MEMBERS(u8);
    u8 frameLimit;
    u8 lodDistance;
    u8 charLimit;
    u8 charQuality;
};
struct PrefPackGraphicsV3 {
    PREF_GRAPHICS_HEAD_MEMBERS(u32);
    u8 frameLimit;
    u8 lodDistance;
    u8 charLimit;
    u8 charQuality;
};
struct PrefPackGraphicsV4 {
    PREF_GRAPHICS_HEAD_MEMBERS(u32);
    u8 frameLimit;
    u8 lodDistance;
    u8 charLimit;
    u8 charQuality;
};
#undef PREF_GRAPHICS_HEAD_MEMBERS
#define PREF_GRAPHICS_HEAD(flagsType)                                                        \
    PACK_FIELD(PACK_TYPE_BYTE, mode), PACK_FIELD(PACK_TYPE_BYTE, preset),                    \
        PACK_FIELD(PACK_TYPE_BYTE, animations), PACK_FIELD(PACK_TYPE_BYTE, antialiasing),    \
        PACK_FIELD(PACK_TYPE_BYTE, cinema), PACK_FIELD(PACK_TYPE_BYTE, environment),         \
        PACK_FIELD(flagsType, flags),                                                        \
        PACK_FIELD_SUB(PACK_TYPE_INLINE, fullscreenSize, PrefPackGraphicsCoord2uDef),        \
        PACK_FIELD(PACK_TYPE_BYTE, gamma), PACK_FIELD(PACK_TYPE_BYTE, postProc),             \
        PACK_FIELD(PACK_TYPE_BYTE, reflection), PACK_FIELD(PACK_TYPE_BYTE, refresh),         \
        PACK_FIELD(PACK_TYPE_BYTE, sampling), PACK_FIELD(PACK_TYPE_BYTE, screenMode),        \
        PACK_FIELD(PACK_TYPE_BYTE, shader), PACK_FIELD(PACK_TYPE_BYTE, shadow),              \
        PACK_FIELD(PACK_TYPE_BYTE, terrain),                                                 \
        PACK_FIELD_SUB(PACK_TYPE_INLINE, windowPos, PrefPackGraphicsCoord2uDef),             \
        PACK_FIELD_SUB(PACK_TYPE_INLINE, windowSize, PrefPackGraphicsCoord2uDef)
#define PREF_GRAPHICS_V1_FIELDS \
    PACK_FIELD(PACK_TYPE_BYTE, frameLimit), PACK_FIELD(PACK_TYPE_BYTE, lodDistance)
#define PREF_GRAPHICS_V2_FIELDS \
    PACK_FIELD(PACK_TYPE_BYTE, charLimit), PACK_FIELD(PACK_TYPE_BYTE, charQuality)
PACK_DEF(PrefPackGraphicsV0, 28, PREF_GRAPHICS_HEAD(PACK_TYPE_BYTE));
PACK_DEF(PrefPackGraphicsV1, 30, PREF_GRAPHICS_HEAD(PACK_TYPE_BYTE), PREF_GRAPHICS_V1_FIELDS);
PACK_DEF(PrefPackGraphicsV2, 32, PREF_GRAPHICS_HEAD(PACK_TYPE_BYTE), PREF_GRAPHICS_V1_FIELDS,
         PREF_GRAPHICS_V2_FIELDS);
PACK_DEF(PrefPackGraphicsV3, 35, PREF_GRAPHICS_HEAD(PACK_TYPE_DWORD), PREF_GRAPHICS_V1_FIELDS,
         PREF_GRAPHICS_V2_FIELDS);
PACK_DEF(PrefPackGraphicsV4, 35, PREF_GRAPHICS_HEAD(PACK_TYPE_DWORD), PREF_GRAPHICS_V1_FIELDS,
         PREF_GRAPHICS_V2_FIELDS);
#undef PREF_GRAPHICS_HEAD
#undef PREF_GRAPHICS_V1_FIELDS
#undef PREF_GRAPHICS_V2_FIELDS

// ---------------------------------------------------------------------------------------------
// "gusu"
// ---------------------------------------------------------------------------------------------
struct PrefPackGuestingSummaryV0 {
    u32 unlockTime;
    TPackArray<PackElemDword> guestShardIds;
};
PACK_DEF(PrefPackGuestingSummaryV0, 12, PACK_FIELD(PACK_TYPE_DWORD, unlockTime),
         PACK_FIELD_SUB(PACK_TYPE_ARRAY, guestShardIds, PackElemDwordDef));

struct PrefPackGuestingSummaryEntryV1 {
    u32 unlockTime;
    u32 shardId;
};
PACK_DEF(PrefPackGuestingSummaryEntryV1, 8, PACK_FIELD(PACK_TYPE_DWORD, unlockTime),
         PACK_FIELD(PACK_TYPE_DWORD, shardId));

struct PrefPackGuestingSummaryV1 {
    TPackArray<PrefPackGuestingSummaryEntryV1> entries;
};
PACK_DEF(PrefPackGuestingSummaryV1, 8,
         PACK_FIELD_SUB(PACK_TYPE_ARRAY, entries, PrefPackGuestingSummaryEntryV1Def));

// ---------------------------------------------------------------------------------------------
// "uxac"
// ---------------------------------------------------------------------------------------------
struct PrefPackUxAccountV0 {
    u32 flags;
    u8 clockMode;
    u16 cameraDistance;
    u8 cameraRotation;
    u8 cameraShift;
    u8 guildRosterFilter;
    u8 pvpServerFilter;
    u16 worldMapFilterBits;
};
#define PREF_UXAC_HEAD(flagsType)                                                           \
    PACK_FIELD(flagsType, flags), PACK_FIELD(PACK_TYPE_BYTE, clockMode),                    \
        PACK_FIELD(PACK_TYPE_WORD, cameraDistance), PACK_FIELD(PACK_TYPE_BYTE, cameraRotation), \
        PACK_FIELD(PACK_TYPE_BYTE, cameraShift), PACK_FIELD(PACK_TYPE_BYTE, guildRosterFilter), \
        PACK_FIELD(PACK_TYPE_BYTE, pvpServerFilter)
PACK_DEF(PrefPackUxAccountV0, 13, PREF_UXAC_HEAD(PACK_TYPE_DWORD),
         PACK_FIELD(PACK_TYPE_WORD, worldMapFilterBits));

struct PrefPackUxAccountV1 {
    u32 flags;
    u8 clockMode;
    u16 cameraDistance;
    u8 cameraRotation;
    u8 cameraShift;
    u8 guildRosterFilter;
    u8 pvpServerFilter;
    u8 teamColorMode;
    u16 worldMapFilterBits;
};
PACK_DEF(PrefPackUxAccountV1, 14, PREF_UXAC_HEAD(PACK_TYPE_DWORD),
         PACK_FIELD(PACK_TYPE_BYTE, teamColorMode), PACK_FIELD(PACK_TYPE_WORD, worldMapFilterBits));

struct PrefPackUxAccountV2 {
    u32 flags;
    u8 clockMode;
    u16 cameraDistance;
    u8 cameraRotation;
    u8 cameraShift;
    u8 guildRosterFilter;
    u8 pvpServerFilter;
    u8 teamColorMode;
    u16 worldMapFilterBits;
    TPackArray<PackElemDword> achievements;
};
PACK_DEF(PrefPackUxAccountV2, 22, PREF_UXAC_HEAD(PACK_TYPE_DWORD),
         PACK_FIELD(PACK_TYPE_BYTE, teamColorMode), PACK_FIELD(PACK_TYPE_WORD, worldMapFilterBits),
         PACK_FIELD_SUB(PACK_TYPE_ARRAY, achievements, PackElemDwordDef));

struct PrefPackUxAccountV3 {
    u64 flags;
    u8 clockMode;
    u16 cameraDistance;
    u8 cameraRotation;
    u8 cameraShift;
    u8 guildRosterFilter;
    u8 pvpServerFilter;
    u8 teamColorMode;
    u16 worldMapFilterBits;
    TPackArray<PackElemDword> achievements;
};
PACK_DEF(PrefPackUxAccountV3, 26, PREF_UXAC_HEAD(PACK_TYPE_QWORD),
         PACK_FIELD(PACK_TYPE_BYTE, teamColorMode), PACK_FIELD(PACK_TYPE_WORD, worldMapFilterBits),
         PACK_FIELD_SUB(PACK_TYPE_ARRAY, achievements, PackElemDwordDef));

struct PrefPackUxAccountV4 {
    u64 flags;
    u8 clockMode;
    u16 cameraDistance;
    u8 cameraRotation;
    u8 cameraShift;
    u8 guildRosterFilter;
    u8 pvpServerFilter;
    u8 teamColorMode;
    u16 worldMapFilterBits;
    TPackArray<PackElemDword> achievements;
    u8 groundTargetingMode;
};
PACK_DEF(PrefPackUxAccountV4, 27, PREF_UXAC_HEAD(PACK_TYPE_QWORD),
         PACK_FIELD(PACK_TYPE_BYTE, teamColorMode), PACK_FIELD(PACK_TYPE_WORD, worldMapFilterBits),
         PACK_FIELD_SUB(PACK_TYPE_ARRAY, achievements, PackElemDwordDef),
         PACK_FIELD(PACK_TYPE_BYTE, groundTargetingMode));

struct PrefPackUxAccountV5 {
    u64 flags;
    u8 clockMode;
    u16 cameraDistance;
    u8 cameraRotation;
    u8 cameraShift;
    u8 guildRosterFilter;
    u8 pvpServerFilter;
    u8 teamColorMode;
    u16 worldMapFilterBits;
    TPackArray<PackElemDword> achievements;
    u8 groundTargetingMode;
    u8 contentDirectionMode;
};
PACK_DEF(PrefPackUxAccountV5, 28, PREF_UXAC_HEAD(PACK_TYPE_QWORD),
         PACK_FIELD(PACK_TYPE_BYTE, teamColorMode), PACK_FIELD(PACK_TYPE_WORD, worldMapFilterBits),
         PACK_FIELD_SUB(PACK_TYPE_ARRAY, achievements, PackElemDwordDef),
         PACK_FIELD(PACK_TYPE_BYTE, groundTargetingMode),
         PACK_FIELD(PACK_TYPE_BYTE, contentDirectionMode));

struct PrefPackUxAccountV6 {
    u64 flags;
    u8 clockMode;
    u16 cameraDistance;
    u8 cameraRotation;
    u8 cameraShift;
    u8 guildRosterFilter;
    u8 pvpServerFilter;
    u8 teamColorMode;
    u8 teamScaleMode;
    u16 worldMapFilterBits;
    TPackArray<PackElemDword> achievements;
    u8 groundTargetingMode;
    u8 contentDirectionMode;
};
PACK_DEF(PrefPackUxAccountV6, 29, PREF_UXAC_HEAD(PACK_TYPE_QWORD),
         PACK_FIELD(PACK_TYPE_BYTE, teamColorMode), PACK_FIELD(PACK_TYPE_BYTE, teamScaleMode),
         PACK_FIELD(PACK_TYPE_WORD, worldMapFilterBits),
         PACK_FIELD_SUB(PACK_TYPE_ARRAY, achievements, PackElemDwordDef),
         PACK_FIELD(PACK_TYPE_BYTE, groundTargetingMode),
         PACK_FIELD(PACK_TYPE_BYTE, contentDirectionMode));
#undef PREF_UXAC_HEAD

// ---------------------------------------------------------------------------------------------
// "uxch"
// ---------------------------------------------------------------------------------------------
struct PrefPackUxCharV0 {
    u8 flags;
    u8 inventoryBagState;
    u16 dyeFavorites[8];
};
PACK_DEF(PrefPackUxCharV0, 18, PACK_FIELD(PACK_TYPE_BYTE, flags),
         PACK_FIELD(PACK_TYPE_BYTE, inventoryBagState),
         PACK_FIELD_FIXED(dyeFavorites, PackElemWordDef, 8));

struct PrefPackUxCharV1 {
    u8 flags;
    u16 inventoryBagState;
    u16 dyeFavorites[8];
};
PACK_DEF(PrefPackUxCharV1, 19, PACK_FIELD(PACK_TYPE_BYTE, flags),
         PACK_FIELD(PACK_TYPE_WORD, inventoryBagState),
         PACK_FIELD_FIXED(dyeFavorites, PackElemWordDef, 8));

// ---------------------------------------------------------------------------------------------
// "uxlc"
// ---------------------------------------------------------------------------------------------
struct PrefPackUxLocalV0 {
    u8 flags;
    u8 passwordVersion;
    TPackArray<PackElemByte> passwordHash;
    const wchar* email;
    u8 languageText;
    u8 languageAudio;
    u8 territory;
};
#define PREF_UXLC_PASSWORD                                                                   \
    PACK_FIELD(PACK_TYPE_BYTE, passwordVersion),                                             \
        PACK_FIELD_SUB(PACK_TYPE_ARRAY, passwordHash, PackElemByteDef),                      \
        PACK_FIELD(PACK_TYPE_WSTRING, email)
#define PREF_UXLC_LANGUAGES                                                                  \
    PACK_FIELD(PACK_TYPE_BYTE, languageText), PACK_FIELD(PACK_TYPE_BYTE, languageAudio),     \
        PACK_FIELD(PACK_TYPE_BYTE, territory)
PACK_DEF(PrefPackUxLocalV0, 17, PACK_FIELD(PACK_TYPE_BYTE, flags), PREF_UXLC_PASSWORD,
         PREF_UXLC_LANGUAGES);

struct PrefPackUxLocalV1 {
    u8 flags;
    u8 passwordVersion;
    TPackArray<PackElemByte> passwordHash;
    const wchar* email;
    u8 languageText;
    u8 languageAudio;
    u8 territory;
    u8 uiScale;
};
PACK_DEF(PrefPackUxLocalV1, 18, PACK_FIELD(PACK_TYPE_BYTE, flags), PREF_UXLC_PASSWORD,
         PREF_UXLC_LANGUAGES, PACK_FIELD(PACK_TYPE_BYTE, uiScale));

struct PrefPackUxLocalV2 {
    u8 flags;
    u8 passwordVersion;
    TPackArray<PackElemByte> passwordHash;
    const wchar* email;
    const wchar* provider;
    u8 languageText;
    u8 languageAudio;
    u8 territory;
    u8 uiScale;
};
PACK_DEF(PrefPackUxLocalV2, 22, PACK_FIELD(PACK_TYPE_BYTE, flags), PREF_UXLC_PASSWORD,
         PACK_FIELD(PACK_TYPE_WSTRING, provider), PREF_UXLC_LANGUAGES,
         PACK_FIELD(PACK_TYPE_BYTE, uiScale));

struct PrefPackUxLocalV3 {
    u8 flags;
    u8 passwordVersion;
    TPackArray<PackElemByte> passwordHash;
    const wchar* email;
    const wchar* provider;
    u8 languageText;
    u8 languageAudio;
    u8 territory;
    u8 uiScale;
    u8 achievementSortOrder;
    u8 achWatchListSortOrder;
};
PACK_DEF(PrefPackUxLocalV3, 24, PACK_FIELD(PACK_TYPE_BYTE, flags), PREF_UXLC_PASSWORD,
         PACK_FIELD(PACK_TYPE_WSTRING, provider), PREF_UXLC_LANGUAGES,
         PACK_FIELD(PACK_TYPE_BYTE, uiScale), PACK_FIELD(PACK_TYPE_BYTE, achievementSortOrder),
         PACK_FIELD(PACK_TYPE_BYTE, achWatchListSortOrder));

struct PrefPackUxLocalV4 {
    u8 flags;
    const char* cligateName;
    u8 gameDatacenter;
    u8 passwordVersion;
    TPackArray<PackElemByte> passwordHash;
    const wchar* email;
    const wchar* provider;
    u8 languageText;
    u8 languageAudio;
    u8 territory;
    u8 uiScale;
    u8 achievementSortOrder;
    u8 achWatchListSortOrder;
};
PACK_DEF(PrefPackUxLocalV4, 29, PACK_FIELD(PACK_TYPE_BYTE, flags),
         PACK_FIELD(PACK_TYPE_STRING, cligateName), PACK_FIELD(PACK_TYPE_BYTE, gameDatacenter),
         PREF_UXLC_PASSWORD, PACK_FIELD(PACK_TYPE_WSTRING, provider), PREF_UXLC_LANGUAGES,
         PACK_FIELD(PACK_TYPE_BYTE, uiScale), PACK_FIELD(PACK_TYPE_BYTE, achievementSortOrder),
         PACK_FIELD(PACK_TYPE_BYTE, achWatchListSortOrder));
#undef PREF_UXLC_PASSWORD
#undef PREF_UXLC_LANGUAGES

// ---------------------------------------------------------------------------------------------
// Records without steps
// ---------------------------------------------------------------------------------------------
struct PrefPackCombatV0 {
    u16 flags;
};
PACK_DEF(PrefPackCombatV0, 2, PACK_FIELD(PACK_TYPE_WORD, flags));

struct PrefPackCompassV0 {
    u8 flags;
    u8 opacity;
    u8 zoom;
    u16 width;
    u16 height;
};
PACK_DEF(PrefPackCompassV0, 7, PACK_FIELD(PACK_TYPE_BYTE, flags), PACK_FIELD(PACK_TYPE_BYTE, opacity),
         PACK_FIELD(PACK_TYPE_BYTE, zoom), PACK_FIELD(PACK_TYPE_WORD, width),
         PACK_FIELD(PACK_TYPE_WORD, height));

struct PrefPackDialogEntryV0 {
    u8 flags;
    u16 left;
    u16 right;
    u16 top;
    u16 bottom;
};
PACK_DEF(PrefPackDialogEntryV0, 9, PACK_FIELD(PACK_TYPE_BYTE, flags),
         PACK_FIELD(PACK_TYPE_WORD, left), PACK_FIELD(PACK_TYPE_WORD, right),
         PACK_FIELD(PACK_TYPE_WORD, top), PACK_FIELD(PACK_TYPE_WORD, bottom));
struct PrefPackDialogV0 {
    TPackArray<PrefPackDialogEntryV0> entryArray;
};
PACK_DEF(PrefPackDialogV0, 8,
         PACK_FIELD_SUB(PACK_TYPE_ARRAY, entryArray, PrefPackDialogEntryV0Def));

struct PrefPackInputBindingBindV0 {
    u8 type;
    u8 value1;
    u8 value2;
};
PACK_DEF(PrefPackInputBindingBindV0, 3, PACK_FIELD(PACK_TYPE_BYTE, type),
         PACK_FIELD(PACK_TYPE_BYTE, value1), PACK_FIELD(PACK_TYPE_BYTE, value2));
struct PrefPackInputBindingActionV0 {
    u8 action;
    PrefPackInputBindingBindV0 primary;
    PrefPackInputBindingBindV0 secondary;
};
PACK_DEF(PrefPackInputBindingActionV0, 7, PACK_FIELD(PACK_TYPE_BYTE, action),
         PACK_FIELD_SUB(PACK_TYPE_INLINE, primary, PrefPackInputBindingBindV0Def),
         PACK_FIELD_SUB(PACK_TYPE_INLINE, secondary, PrefPackInputBindingBindV0Def));
struct PrefPackInputBindingV0 {
    TPackArray<PrefPackInputBindingActionV0> actions;
};
PACK_DEF(PrefPackInputBindingV0, 8,
         PACK_FIELD_SUB(PACK_TYPE_ARRAY, actions, PrefPackInputBindingActionV0Def));

struct PrefPackPvpFilterV0 {
    u32 flagsDisallowed;
    u32 flagsRequired;
    TPackArray<PackElemDword> mapsDisallowed;
    TPackArray<PackElemDword> mapsRequired;
    u8 minPlayerRange;
    const wchar* name;
    u16 reservedSlotsRange;
    u16 respawnTimeRange;
    u32 scoreLimitRange;
    u8 teamSizeRange;
    u16 timeLimitRange;
};
PACK_DEF(PrefPackPvpFilterV0, 40, PACK_FIELD(PACK_TYPE_DWORD, flagsDisallowed),
         PACK_FIELD(PACK_TYPE_DWORD, flagsRequired),
         PACK_FIELD_SUB(PACK_TYPE_ARRAY, mapsDisallowed, PackElemDwordDef),
         PACK_FIELD_SUB(PACK_TYPE_ARRAY, mapsRequired, PackElemDwordDef),
         PACK_FIELD(PACK_TYPE_BYTE, minPlayerRange), PACK_FIELD(PACK_TYPE_WSTRING, name),
         PACK_FIELD(PACK_TYPE_WORD, reservedSlotsRange),
         PACK_FIELD(PACK_TYPE_WORD, respawnTimeRange), PACK_FIELD(PACK_TYPE_DWORD, scoreLimitRange),
         PACK_FIELD(PACK_TYPE_BYTE, teamSizeRange), PACK_FIELD(PACK_TYPE_WORD, timeLimitRange));

struct PrefPackPvpFilterV1 {
    u32 flagsDisallowed;
    u32 flagsRequired;
    TPackArray<PackElemDword> mapsDisallowed;
    TPackArray<PackElemDword> mapsRequired;
    u32 scoreLimitRange;
    const wchar* name;
    u16 reservedSlotsRange;
    u16 respawnTimeRange;
    u16 timeLimitRange;
    u8 teamSizeRange;
    u8 minPlayerRange;
};
PACK_DEF(PrefPackPvpFilterV1, 40, PACK_FIELD(PACK_TYPE_DWORD, flagsDisallowed),
         PACK_FIELD(PACK_TYPE_DWORD, flagsRequired),
         PACK_FIELD_SUB(PACK_TYPE_ARRAY, mapsDisallowed, PackElemDwordDef),
         PACK_FIELD_SUB(PACK_TYPE_ARRAY, mapsRequired, PackElemDwordDef),
         PACK_FIELD(PACK_TYPE_DWORD, scoreLimitRange), PACK_FIELD(PACK_TYPE_WSTRING, name),
         PACK_FIELD(PACK_TYPE_WORD, reservedSlotsRange),
         PACK_FIELD(PACK_TYPE_WORD, respawnTimeRange), PACK_FIELD(PACK_TYPE_WORD, timeLimitRange),
         PACK_FIELD(PACK_TYPE_BYTE, teamSizeRange), PACK_FIELD(PACK_TYPE_BYTE, minPlayerRange));

struct PrefPackPvpV0 {
    TPackArray<PackElemDword4> favorites;
    TPackArray<PrefPackPvpFilterV0> filters;
};
PACK_DEF(PrefPackPvpV0, 16, PACK_FIELD_SUB(PACK_TYPE_ARRAY, favorites, PackElemDword4Def),
         PACK_FIELD_SUB(PACK_TYPE_ARRAY, filters, PrefPackPvpFilterV0Def));

struct PrefPackPvpV1 {
    TPackArray<PackElemDword4> favorites;
    TPackArray<PackElemDword4> recentlyPlayed;
    TPackArray<PrefPackPvpFilterV1> filters;
};
PACK_DEF(PrefPackPvpV1, 24, PACK_FIELD_SUB(PACK_TYPE_ARRAY, favorites, PackElemDword4Def),
         PACK_FIELD_SUB(PACK_TYPE_ARRAY, recentlyPlayed, PackElemDword4Def),
         PACK_FIELD_SUB(PACK_TYPE_ARRAY, filters, PrefPackPvpFilterV1Def));

#define PREF_PLRS_V0_MEMBERS             \
    u32 awesomePoints;                    \
    u8 legendaryItems;                    \
    u8 mapProgress;                       \
    u32 pvpGlory;                         \
    u8 storyComplete;                     \
    u32 wvwKills;                         \
    u32 charSelectMedalDirtyBits;         \
    u32 addictionPlayTimeSeconds;         \
    u32 addictionTimeStampSecondsUtc2001
#define PREF_PLRS_V1_MEMBERS                         \
    u8 achDailyCompleteCount;                        \
    u32 achDailyExpirationTimeStampSecondsUtc2001;   \
    u8 achMonthlyCompleteCount;                      \
    u32 achMonthlyExpirationTimeStampSecondsUtc2001; \
    u8 achChronicleCompleteCount[3];                 \
    u32 achChronicleCategoryId[3]
struct PrefPackPlayerSummaryV0 {
    PREF_PLRS_V0_MEMBERS;
};
struct PrefPackPlayerSummaryV1 {
    PREF_PLRS_V0_MEMBERS;
    PREF_PLRS_V1_MEMBERS;
};
struct PrefPackPlayerSummaryV2 {
    PREF_PLRS_V0_MEMBERS;
    PREF_PLRS_V1_MEMBERS;
    u32 achUnlockedRewardBits;
};
#undef PREF_PLRS_V0_MEMBERS
#undef PREF_PLRS_V1_MEMBERS
#define PREF_PLRS_V0_FIELDS                                                                   \
    PACK_FIELD(PACK_TYPE_DWORD, awesomePoints), PACK_FIELD(PACK_TYPE_BYTE, legendaryItems),   \
        PACK_FIELD(PACK_TYPE_BYTE, mapProgress), PACK_FIELD(PACK_TYPE_DWORD, pvpGlory),       \
        PACK_FIELD(PACK_TYPE_BYTE, storyComplete), PACK_FIELD(PACK_TYPE_DWORD, wvwKills),     \
        PACK_FIELD(PACK_TYPE_DWORD, charSelectMedalDirtyBits),                                \
        PACK_FIELD(PACK_TYPE_DWORD, addictionPlayTimeSeconds),                                \
        PACK_FIELD(PACK_TYPE_DWORD, addictionTimeStampSecondsUtc2001)
#define PREF_PLRS_V1_FIELDS                                                                   \
    PACK_FIELD(PACK_TYPE_BYTE, achDailyCompleteCount),                                        \
        PACK_FIELD(PACK_TYPE_DWORD, achDailyExpirationTimeStampSecondsUtc2001),               \
        PACK_FIELD(PACK_TYPE_BYTE, achMonthlyCompleteCount),                                  \
        PACK_FIELD(PACK_TYPE_DWORD, achMonthlyExpirationTimeStampSecondsUtc2001),             \
        PACK_FIELD_FIXED(achChronicleCompleteCount, PackElemByteDef, 3),                      \
        PACK_FIELD_FIXED(achChronicleCategoryId, PackElemDwordDef, 3)
PACK_DEF(PrefPackPlayerSummaryV0, 27, PREF_PLRS_V0_FIELDS);
PACK_DEF(PrefPackPlayerSummaryV1, 52, PREF_PLRS_V0_FIELDS, PREF_PLRS_V1_FIELDS);
PACK_DEF(PrefPackPlayerSummaryV2, 56, PREF_PLRS_V0_FIELDS, PREF_PLRS_V1_FIELDS,
         PACK_FIELD(PACK_TYPE_DWORD, achUnlockedRewardBits));
#undef PREF_PLRS_V0_FIELDS
#undef PREF_PLRS_V1_FIELDS

// ---------------------------------------------------------------------------------------------
// The upgrade steps, each the filterFunc of the version it produces
// ---------------------------------------------------------------------------------------------
void PrefUpgradeAudioV1(void* context, const void* oldRoot, void* newRoot, CTempHeap* heap);
void PrefUpgradeAudioV2(void* context, const void* oldRoot, void* newRoot, CTempHeap* heap);
void PrefUpgradeChatV1(void* context, const void* oldRoot, void* newRoot, CTempHeap* heap);
void PrefUpgradeChatV2(void* context, const void* oldRoot, void* newRoot, CTempHeap* heap);
void PrefUpgradeGraphicsV1(void* context, const void* oldRoot, void* newRoot, CTempHeap* heap);
void PrefUpgradeGraphicsV2(void* context, const void* oldRoot, void* newRoot, CTempHeap* heap);
void PrefUpgradeGraphicsV3(void* context, const void* oldRoot, void* newRoot, CTempHeap* heap);
void PrefUpgradeGraphicsV4(void* context, const void* oldRoot, void* newRoot, CTempHeap* heap);
void PrefUpgradeGuestingSummaryV1(void* context, const void* oldRoot, void* newRoot,
                                  CTempHeap* heap);
void PrefUpgradeUxAccountV1(void* context, const void* oldRoot, void* newRoot, CTempHeap* heap);
void PrefUpgradeUxAccountV3(void* context, const void* oldRoot, void* newRoot, CTempHeap* heap);
void PrefUpgradeUxCharV1(void* context, const void* oldRoot, void* newRoot, CTempHeap* heap);
void PrefUpgradeUxLocalV1(void* context, const void* oldRoot, void* newRoot, CTempHeap* heap);
void PrefUpgradeUxLocalV3(void* context, const void* oldRoot, void* newRoot, CTempHeap* heap);
void PrefUpgradeUxLocalV4(void* context, const void* oldRoot, void* newRoot, CTempHeap* heap);
