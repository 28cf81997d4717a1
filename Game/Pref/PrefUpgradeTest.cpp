#include "Game/Pref/Pref.h"
#include "Game/Pref/PrefRecords.h"

#include "Services/Packfile/Testing/PackFileTesting.h"
#include "Services/TempHeap/TempHeap.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace PackTest;

const PackFilter* Row(EPrefLocation location, u32 tag) {
    const PackFilter* table = nullptr;
    u32 rows = 0;
    PrefGetFilterTable(location, &table, &rows);
    for (u32 i = 0; i < rows; ++i)
        if (table[i].fourCC == tag)
            return &table[i];
    return nullptr;
}

// A location's pack file holding one record stored at `version`, read through the location's table.
struct Upgraded {
    PackFilePtr file;
    const void* record = nullptr;
};
Upgraded ReadBack(EPrefLocation location, u32 tag, u32 version, const PackFieldDef* def,
                  const void* stored) {
    const std::vector<u8> image =
        CImageWriter(PrefLocationFileType(location)).Add(tag, version, def, stored).Bytes();
    Upgraded out;
    out.file.reset(PackFileCreate(0, u32(image.size()), image.data()));
    const PackFilter* table = nullptr;
    u32 rows = 0;
    PrefGetFilterTable(location, &table, &rows);
    out.file->FilterChunks(rows, table, nullptr);
    out.record = out.file->ChunkLock(tag, Row(location, tag)->versionCount - 1);
    return out;
}

std::string Differs(const PackFieldDef* def, const void* expected, const void* actual) {
    char where[128] = "";
    if (!actual)
        return "no record";
    return PackRecordCompare(def, expected, actual, where, 128) ? "" : where;
}

// ---------------------------------------------------------------------------------------------
// Tables and layouts
// ---------------------------------------------------------------------------------------------
TEST(PrefTableTest, EachLocationListsItsRecordsAndVersions) {
    const struct {
        EPrefLocation location;
        std::vector<std::pair<const char*, u32>> rows;
    } cases[] = {
        {PREF_LOCATION_ACCOUNT,
         {{"chat", 3}, {"cmbt", 1}, {"umap", 1}, {"core", 1}, {"dlog", 1}, {"gusu", 2}, {"inpt", 1},
          {"plrs", 3}, {"uxac", 7}}},
        {PREF_LOCATION_CHARACTER, {{"core", 1}, {"uxch", 2}}},
        {PREF_LOCATION_LOCAL, {{"audo", 3}, {"core", 1}, {"grfx", 5}, {"pvpl", 2}, {"uxlc", 5}}},
    };
    const PackFilterVersion* core = nullptr;
    for (const auto& c : cases) {
        const PackFilter* table = nullptr;
        u32 rows = 0;
        PrefGetFilterTable(c.location, &table, &rows);
        ASSERT_EQ(rows, c.rows.size()) << c.location;
        for (u32 i = 0; i < rows; ++i) {
            char tag[5];
            PackFourCCText(table[i].fourCC, tag);
            EXPECT_STREQ(tag, c.rows[i].first) << c.location << " row " << i;
            EXPECT_EQ(table[i].versionCount, c.rows[i].second) << tag;
            for (u32 v = 0; v < table[i].versionCount; ++v) {
                EXPECT_TRUE(table[i].versions[v].rootType) << tag << " v" << v;
                EXPECT_EQ(table[i].versions[v].flags, 0u) << tag << " v" << v;
            }
            EXPECT_EQ(table[i].versions[0].filterFunc, nullptr) << tag;
            // "core" is one filter shared by the three tables.
            if (table[i].fourCC == PREF_TAG_CORE) {
                EXPECT_TRUE(!core || core == table[i].versions);
                core = table[i].versions;
                EXPECT_STREQ(PackDefName(core[0].rootType), "PackPrefCoreV0");
                EXPECT_EQ(PackDefPackedSize(core[0].rootType), 4u);
            }
        }
    }
    EXPECT_TRUE(core);
    EXPECT_EQ(PrefLocationFileType(PREF_LOCATION_ACCOUNT), PackFourCC("acct"));
    EXPECT_EQ(PrefLocationFileType(PREF_LOCATION_CHARACTER), PackFourCC("char"));
    EXPECT_EQ(PrefLocationFileType(PREF_LOCATION_LOCAL), PackFourCC("locl"));
}

TEST(PrefTableTest, ABadLocationReportsAndGivesTheLocalTable) {
    const PackFilter* table = nullptr;
    u32 rows = 0;
    EXPECT_ASSERT_RETURNS(PrefGetFilterTable(EPrefLocation(3), &table, &rows),
                          "No valid case for switch variable 'EPrefLocation'");
    EXPECT_EQ(rows, 5u);
    EXPECT_EQ(table[0].fourCC, PREF_TAG_AUDIO);
    EXPECT_ASSERT(PrefGetFilterTable(PREF_LOCATION_LOCAL, nullptr, &rows),
                  "filterTable && filterTableSize");
    EXPECT_ASSERT(PrefGetFilterTable(PREF_LOCATION_LOCAL, &table, nullptr),
                  "filterTable && filterTableSize");
    EXPECT_ASSERT(PrefLocationFileType(EPrefLocation(7)),
                  "No valid case for switch variable 'EPrefLocation'");
}

TEST(PrefTableTest, CurrentLayoutsPlaceFieldsAtTheirStoredOffsets) {
    using Offsets = std::vector<std::pair<const char*, u32>>;
    const struct {
        const PackFieldDef* def;
        Offsets offsets;
    } cases[] = {
        {PrefPackAudioV2Def,
         {{"deviceId", 0}, {"volumeDialog", 16}, {"volumeEffect", 17}, {"volumeEnvironment", 18},
          {"volumeMaster", 19}, {"volumeMusic", 20}, {"volumeUi", 21},
          {"volumePlayerInstrument", 22}, {"voipDucking", 23}, {"musicInterval", 24},
          {"mixBufferSize", 25}, {"outputFormat", 26}, {"outputType", 27}, {"quality", 28},
          {"speakerMode", 29}, {"flags", 30}}},
        {PrefPackGraphicsV4Def,
         {{"mode", 0}, {"preset", 1}, {"animations", 2}, {"antialiasing", 3}, {"cinema", 4},
          {"environment", 5}, {"flags", 6}, {"fullscreenSize", 10}, {"gamma", 14},
          {"postProc", 15}, {"reflection", 16}, {"refresh", 17}, {"sampling", 18},
          {"screenMode", 19}, {"shader", 20}, {"shadow", 21}, {"terrain", 22}, {"windowPos", 23},
          {"windowSize", 27}, {"frameLimit", 31}, {"lodDistance", 32}, {"charLimit", 33},
          {"charQuality", 34}}},
        {PrefPackUxAccountV6Def,
         {{"flags", 0}, {"clockMode", 8}, {"cameraDistance", 9}, {"cameraRotation", 11},
          {"cameraShift", 12}, {"guildRosterFilter", 13}, {"pvpServerFilter", 14},
          {"teamColorMode", 15}, {"teamScaleMode", 16}, {"worldMapFilterBits", 17},
          {"achievements", 19}, {"groundTargetingMode", 27}, {"contentDirectionMode", 28}}},
        {PrefPackUxLocalV4Def,
         {{"flags", 0}, {"cligateName", 1}, {"gameDatacenter", 5}, {"passwordVersion", 6},
          {"passwordHash", 7}, {"email", 15}, {"provider", 19}, {"languageText", 23},
          {"languageAudio", 24}, {"territory", 25}, {"uiScale", 26}, {"achievementSortOrder", 27},
          {"achWatchListSortOrder", 28}}},
        {PrefPackPlayerSummaryV2Def,
         {{"awesomePoints", 0}, {"legendaryItems", 4}, {"mapProgress", 5}, {"pvpGlory", 6},
          {"storyComplete", 10}, {"wvwKills", 11}, {"charSelectMedalDirtyBits", 15},
          {"addictionPlayTimeSeconds", 19}, {"addictionTimeStampSecondsUtc2001", 23},
          {"achDailyCompleteCount", 27}, {"achDailyExpirationTimeStampSecondsUtc2001", 28},
          {"achMonthlyCompleteCount", 32}, {"achMonthlyExpirationTimeStampSecondsUtc2001", 33},
          {"achChronicleCompleteCount", 37}, {"achChronicleCategoryId", 40},
          {"achUnlockedRewardBits", 52}}},
        {PrefPackChatTabV2Def, {{"targetChannel", 0}, {"channelMask", 1}, {"name", 5}, {"flags", 9}}},
        {PrefPackPvpFilterV1Def,
         {{"flagsDisallowed", 0}, {"flagsRequired", 4}, {"mapsDisallowed", 8},
          {"mapsRequired", 16}, {"scoreLimitRange", 24}, {"name", 28},
          {"reservedSlotsRange", 32}, {"respawnTimeRange", 34}, {"timeLimitRange", 36},
          {"teamSizeRange", 38}, {"minPlayerRange", 39}}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(PackDefEnd(c.def)->fieldCount, c.offsets.size()) << PackDefName(c.def);
        for (u32 i = 0; i < c.offsets.size(); ++i) {
            EXPECT_STREQ(c.def[i].name, c.offsets[i].first) << PackDefName(c.def);
            EXPECT_EQ(c.def[i].packOffset, c.offsets[i].second)
                << PackDefName(c.def) << "." << c.def[i].name;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Stored records read back at their current versions
// ---------------------------------------------------------------------------------------------
PrefPackGraphicsV0 GraphicsV0(u8 flags) {
    PrefPackGraphicsV0 g = {};
    g.mode = 1;
    g.preset = 2;
    g.animations = 3;
    g.antialiasing = 4;
    g.cinema = 5;
    g.environment = 6;
    g.flags = flags;
    g.fullscreenSize = {1920, 1080};
    g.gamma = 7;
    g.postProc = 8;
    g.reflection = 9;
    g.refresh = 10;
    g.sampling = 11;
    g.screenMode = 12;
    g.shader = 13;
    g.shadow = 14;
    g.terrain = 15;
    g.windowPos = {10, 20};
    g.windowSize = {800, 600};
    return g;
}

template <class To, class From>
To SameHead(const From& from) {
    To to = {};
    to.mode = from.mode;
    to.preset = from.preset;
    to.animations = from.animations;
    to.antialiasing = from.antialiasing;
    to.cinema = from.cinema;
    to.environment = from.environment;
    to.flags = from.flags;
    to.fullscreenSize = from.fullscreenSize;
    to.gamma = from.gamma;
    to.postProc = from.postProc;
    to.reflection = from.reflection;
    to.refresh = from.refresh;
    to.sampling = from.sampling;
    to.screenMode = from.screenMode;
    to.shader = from.shader;
    to.shadow = from.shadow;
    to.terrain = from.terrain;
    to.windowPos = from.windowPos;
    to.windowSize = from.windowSize;
    return to;
}

struct EdgeCase {
    const char* name;
    EPrefLocation location;
    u32 tag;
    u32 version;
    const PackFieldDef* storedDef;
    const void* stored;
    const PackFieldDef* currentDef;
    const void* expected;
};

// The records of the cases; each lives as long as the test program.
PrefPackGraphicsV0 s_grfx0 = GraphicsV0(0x08);
PrefPackGraphicsV4 s_grfx0Out = [] {
    PrefPackGraphicsV4 g = SameHead<PrefPackGraphicsV4>(s_grfx0);
    g.flags = 0x10F;
    g.frameLimit = 0;
    g.lodDistance = 1;
    g.charLimit = 1;
    g.charQuality = 2;
    return g;
}();
PrefPackGraphicsV3 s_grfx3 = [] {
    PrefPackGraphicsV3 g = SameHead<PrefPackGraphicsV3>(GraphicsV0(0));
    g.flags = 0x8000002F;
    g.frameLimit = 60;
    g.lodDistance = 3;
    g.charLimit = 4;
    g.charQuality = 5;
    return g;
}();
PrefPackGraphicsV4 s_grfx3Out = [] {
    PrefPackGraphicsV4 g = SameHead<PrefPackGraphicsV4>(s_grfx3);
    g.flags = 0x8000012F;
    g.frameLimit = 60;
    g.lodDistance = 3;
    g.charLimit = 4;
    g.charQuality = 5;
    return g;
}();
PrefPackUxAccountV0 s_uxac0 = {0x80000001, 2, 300, 4, 5, 6, 7, 0xABCD};
PrefPackUxAccountV6 s_uxac0Out = {0x84000001, 2, 300, 4, 5, 6, 7, 1, 0, 0xABCD, {0, nullptr}, 0, 0};
PrefPackUxCharV0 s_uxch0 = {5, 0xFF, {1, 2, 3, 4, 5, 6, 7, 8}};
PrefPackUxCharV1 s_uxch0Out = {5, 0x00FF, {1, 2, 3, 4, 5, 6, 7, 8}};
PackElemDword s_shards[2] = {{7}, {9}};
PrefPackGuestingSummaryV0 s_gusu0 = {500, {2, s_shards}};
PrefPackGuestingSummaryEntryV1 s_gusuEntries[2] = {{0, 7}, {0, 9}};
PrefPackGuestingSummaryV1 s_gusu0Out = {{2, s_gusuEntries}};
PrefPackGuestingSummaryV0 s_gusuEmpty = {500, {0, nullptr}};
PrefPackGuestingSummaryV1 s_gusuEmptyOut = {{0, nullptr}};
PrefPackAudioV0 s_audo0 = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
                           20, 21, 22, 23, 24, 25, 26, 27, 28};
PrefPackAudioV2 s_audo0Out = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
                              20, 21, 22, 23, 24, 25, 75, 26, 127, 0, 0, 0, 27, 0, 28};
PackElemByte s_hash[3] = {{0xAA}, {0xBB}, {0xCC}};
PrefPackUxLocalV2 s_uxlc2 = {9, 3, {3, s_hash}, u"me@example.org", u"provider", 1, 2, 3, 4};
PrefPackUxLocalV4 s_uxlc2Out = {9, "", 0, 3, {3, s_hash}, u"me@example.org", u"", 1, 2, 3, 4, 0, 0};
PrefPackUxLocalV0 s_uxlc0 = {9, 3, {0, nullptr}, nullptr, 1, 2, 3};
PrefPackUxLocalV4 s_uxlc0Out = {9, "", 0, 3, {0, nullptr}, nullptr, u"", 1, 2, 3, 1, 0, 0};
PrefPackChatTabV0 s_tabs0[3] = {{1, 0x0001, u"General"}, {2, 0x0006, u"Guild"}, {3, 0x1008, nullptr}};
PrefPackChatV0 s_chat0 = [] {
    PrefPackChatV0 c = {};
    c.flags = 0x41;
    c.filterLevel = 1;
    c.textSize = 2;
    c.selected = 1;
    c.tabs = {3, s_tabs0};
    c.width = 640;
    c.height = 300;
    return c;
}();
PrefPackChatTabV2 s_tabs0Out[3] = {
    {1, 0x1001, u"General", 1}, {2, 0x0006, u"Guild", 1}, {3, 0x1008, nullptr, 1}};
PrefPackChatV2 s_chat0Out = [] {
    PrefPackChatV2 c = {};
    c.flags = 0x41;
    c.filterLevel = 1;
    c.textSize = 2;
    c.selected = 1;
    c.tabs = {3, s_tabs0Out};
    c.width = 640;
    c.height = 300;
    return c;
}();
PrefPackChatV1 s_chat1Empty = [] {
    PrefPackChatV1 c = {};
    c.flags = 3;
    c.width = 10;
    return c;
}();
PrefPackChatV2 s_chat1EmptyOut = [] {
    PrefPackChatV2 c = {};
    c.flags = 3;
    c.width = 10;
    return c;
}();
PrefPackPlayerSummaryV0 s_plrs0 = {1, 2, 3, 4, 5, 6, 7, 8, 9};
PrefPackPlayerSummaryV2 s_plrs0Out = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, {0, 0, 0}, {0, 0, 0}, 0};
PackElemDword4 s_favorites[1] = {{{1, 2, 3, 4}}};
PackElemDword s_maps[2] = {{11}, {12}};
PrefPackPvpFilterV0 s_pvpFilter0[1] = {{1, 2, {2, s_maps}, {0, nullptr}, 3, u"ranked", 4, 5, 6, 7, 8}};
PrefPackPvpV0 s_pvpl0 = {{1, s_favorites}, {1, s_pvpFilter0}};
PrefPackPvpFilterV1 s_pvpFilter0Out[1] = {
    {1, 2, {2, s_maps}, {0, nullptr}, 6, u"ranked", 4, 5, 8, 7, 3}};
PrefPackPvpV1 s_pvpl0Out = {{1, s_favorites}, {0, nullptr}, {1, s_pvpFilter0Out}};

TEST(PrefUpgradeTest, StoredRecordsReadBackAtTheirCurrentVersions) {
    const EdgeCase cases[] = {
        {"grfx v0, flags 0x08", PREF_LOCATION_LOCAL, PREF_TAG_GRAPHICS, 0, PrefPackGraphicsV0Def,
         &s_grfx0, PrefPackGraphicsV4Def, &s_grfx0Out},
        {"grfx v3 without bit 0x100", PREF_LOCATION_LOCAL, PREF_TAG_GRAPHICS, 3,
         PrefPackGraphicsV3Def, &s_grfx3, PrefPackGraphicsV4Def, &s_grfx3Out},
        {"uxac v0, flags bits 0 and 31", PREF_LOCATION_ACCOUNT, PREF_TAG_UX_ACCOUNT, 0,
         PrefPackUxAccountV0Def, &s_uxac0, PrefPackUxAccountV6Def, &s_uxac0Out},
        {"uxch v0, bag state 0xFF", PREF_LOCATION_CHARACTER, PREF_TAG_UX_CHAR, 0,
         PrefPackUxCharV0Def, &s_uxch0, PrefPackUxCharV1Def, &s_uxch0Out},
        {"gusu v0, ids 7 and 9", PREF_LOCATION_ACCOUNT, PREF_TAG_GUESTING_SUMMARY, 0,
         PrefPackGuestingSummaryV0Def, &s_gusu0, PrefPackGuestingSummaryV1Def, &s_gusu0Out},
        {"gusu v0 without ids", PREF_LOCATION_ACCOUNT, PREF_TAG_GUESTING_SUMMARY, 0,
         PrefPackGuestingSummaryV0Def, &s_gusuEmpty, PrefPackGuestingSummaryV1Def,
         &s_gusuEmptyOut},
        {"audo v0", PREF_LOCATION_LOCAL, PREF_TAG_AUDIO, 0, PrefPackAudioV0Def, &s_audo0,
         PrefPackAudioV2Def, &s_audo0Out},
        {"uxlc v2 with a provider", PREF_LOCATION_LOCAL, PREF_TAG_UX_LOCAL, 2,
         PrefPackUxLocalV2Def, &s_uxlc2, PrefPackUxLocalV4Def, &s_uxlc2Out},
        {"uxlc v0", PREF_LOCATION_LOCAL, PREF_TAG_UX_LOCAL, 0, PrefPackUxLocalV0Def, &s_uxlc0,
         PrefPackUxLocalV4Def, &s_uxlc0Out},
        {"chat v0 with three tabs", PREF_LOCATION_ACCOUNT, PREF_TAG_CHAT, 0, PrefPackChatV0Def,
         &s_chat0, PrefPackChatV2Def, &s_chat0Out},
        {"chat v1 without tabs", PREF_LOCATION_ACCOUNT, PREF_TAG_CHAT, 1, PrefPackChatV1Def,
         &s_chat1Empty, PrefPackChatV2Def, &s_chat1EmptyOut},
        {"plrs v0: added fields start at zero", PREF_LOCATION_ACCOUNT, PREF_TAG_PLAYER_SUMMARY, 0,
         PrefPackPlayerSummaryV0Def, &s_plrs0, PrefPackPlayerSummaryV2Def, &s_plrs0Out},
        {"pvpl v0: reordered filter fields keep their values", PREF_LOCATION_LOCAL, PREF_TAG_PVP, 0,
         PrefPackPvpV0Def, &s_pvpl0, PrefPackPvpV1Def, &s_pvpl0Out},
        {"grfx already current", PREF_LOCATION_LOCAL, PREF_TAG_GRAPHICS, 4, PrefPackGraphicsV4Def,
         &s_grfx3Out, PrefPackGraphicsV4Def, &s_grfx3Out},
    };
    for (const EdgeCase& c : cases) {
        Upgraded u = ReadBack(c.location, c.tag, c.version, c.storedDef, c.stored);
        EXPECT_EQ(Differs(c.currentDef, c.expected, u.record), "") << c.name;
    }
    // Texts set by a step are empty, not absent.
    Upgraded local = ReadBack(PREF_LOCATION_LOCAL, PREF_TAG_UX_LOCAL, 2, PrefPackUxLocalV2Def, &s_uxlc2);
    const PrefPackUxLocalV4* v4 = static_cast<const PrefPackUxLocalV4*>(local.record);
    ASSERT_TRUE(v4 && v4->provider && v4->cligateName);
    EXPECT_EQ(v4->provider[0], 0);
    EXPECT_EQ(v4->cligateName[0], 0);
}

TEST(PrefUpgradeTest, ARecordAtItsCurrentVersionIsNotTouched) {
    const std::vector<u8> image = CImageWriter(PackFourCC("locl"))
                                      .Add(PREF_TAG_GRAPHICS, 4, PrefPackGraphicsV4Def, &s_grfx3Out)
                                      .Bytes();
    PackFilePtr file(PackFileCreate(0, u32(image.size()), image.data()));
    u32 bytes = 0;
    const void* before = file->GetChunkData(PREF_TAG_GRAPHICS, &bytes);
    const std::vector<u8> stored(static_cast<const u8*>(before), static_cast<const u8*>(before) + bytes);
    const PackFilter* table = nullptr;
    u32 rows = 0;
    PrefGetFilterTable(PREF_LOCATION_LOCAL, &table, &rows);
    file->FilterChunks(rows, table, nullptr);
    u32 after = 0;
    EXPECT_EQ(file->GetChunkData(PREF_TAG_GRAPHICS, &after), before);
    EXPECT_EQ(std::vector<u8>(static_cast<const u8*>(before), static_cast<const u8*>(before) + after),
              stored);
}

TEST(PrefUpgradeTest, RecordsNewerThanTheProgramAreDroppedWithTheMessage) {
    const std::vector<u8> image = CImageWriter(PackFourCC("locl"))
                                      .Add(PREF_TAG_GRAPHICS, 5, PrefPackGraphicsV4Def, &s_grfx3Out)
                                      .Add(PREF_TAG_AUDIO, 0, PrefPackAudioV0Def, &s_audo0)
                                      .Bytes();
    PackFilePtr file(PackFileCreate(0, u32(image.size()), image.data()));
    const PackFilter* table = nullptr;
    u32 rows = 0;
    PrefGetFilterTable(PREF_LOCATION_LOCAL, &table, &rows);
    Testing::CLogCapture log;
    file->FilterChunks(rows, table, nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "The executable version is behind the data version. "
                                        "Rebuild the executable."));
    EXPECT_EQ(file->ChunkLock(PREF_TAG_GRAPHICS, 4), nullptr);
    EXPECT_EQ(Differs(PrefPackAudioV2Def, &s_audo0Out, file->ChunkLock(PREF_TAG_AUDIO, 2)), "");
    file->ChunkUnlock(PREF_TAG_AUDIO);
}

// ---------------------------------------------------------------------------------------------
// The fifteen steps, each on its own: the record converted by field name, then the step
// ---------------------------------------------------------------------------------------------
PrefPackAudioV1 s_audo1 = {{}, 1, 2, 3, 4, 5, 6, 7, 127, 9, 10, 11, 12, 13, 14};
PrefPackGraphicsV1 s_grfx1 = [] {
    PrefPackGraphicsV1 g = SameHead<PrefPackGraphicsV1>(GraphicsV0(0x08));
    g.frameLimit = 9;
    g.lodDistance = 8;
    return g;
}();
PrefPackGraphicsV2 s_grfx2 = [] {
    PrefPackGraphicsV2 g = SameHead<PrefPackGraphicsV2>(GraphicsV0(0x0F));
    g.frameLimit = 9;
    g.lodDistance = 8;
    g.charLimit = 7;
    g.charQuality = 6;
    return g;
}();
PrefPackUxAccountV2 s_uxac2 = {0xFFFFFFFF, 1, 2, 3, 4, 5, 6, 7, 8, {0, nullptr}};
PrefPackUxLocalV3 s_uxlc3 = {1, 2, {0, nullptr}, u"e", u"", 3, 4, 5, 6, 7, 8};
PrefPackChatTabV1 s_tabs1[2] = {{1, 0x0001, u"a", 1}, {2, 0x0002, u"b", 0}};
PrefPackChatV1 s_chat1 = [] {
    PrefPackChatV1 c = {};
    c.tabs = {2, s_tabs1};
    return c;
}();

struct StepCase {
    const char* name;
    PackFilterFunc step;
    const PackFieldDef* oldDef;
    const void* old;
    const PackFieldDef* newDef;
    // Checks the new record; returns what is wrong, or "".
    std::function<std::string(const void*)> check;
};

TEST(PrefUpgradeTest, EachStepSetsWhatItsVersionAdds) {
    const StepCase cases[] = {
        {"PrefUpgradeAudioV1", PrefUpgradeAudioV1, PrefPackAudioV0Def, &s_audo0, PrefPackAudioV1Def,
         [](const void* r) {
             const auto* a = static_cast<const PrefPackAudioV1*>(r);
             return a->musicInterval == 127 && a->quality == 27 && a->flags == 28 &&
                            a->mixBufferSize == 0
                        ? ""
                        : "musicInterval 127, quality and flags kept";
         }},
        {"PrefUpgradeAudioV2", PrefUpgradeAudioV2, PrefPackAudioV1Def, &s_audo1, PrefPackAudioV2Def,
         [](const void* r) {
             const auto* a = static_cast<const PrefPackAudioV2*>(r);
             return a->volumePlayerInstrument == 75 && a->musicInterval == 127 &&
                            a->speakerMode == 13
                        ? ""
                        : "volumePlayerInstrument 75";
         }},
        {"PrefUpgradeChatV1", PrefUpgradeChatV1, PrefPackChatV0Def, &s_chat0, PrefPackChatV1Def,
         [](const void* r) {
             const auto* c = static_cast<const PrefPackChatV1*>(r);
             bool ok = c->tabs.count == 3;
             for (u32 i = 0; ok && i < 3; ++i)
                 ok = c->tabs.data[i].flags == 1 &&
                      c->tabs.data[i].channelMask == s_tabs0[i].channelMask;
             return ok ? "" : "every tab's flags 1";
         }},
        {"PrefUpgradeChatV2", PrefUpgradeChatV2, PrefPackChatV1Def, &s_chat1, PrefPackChatV2Def,
         [](const void* r) {
             const auto* c = static_cast<const PrefPackChatV2*>(r);
             return c->tabs.count == 2 && c->tabs.data[0].channelMask == 0x1001 &&
                            c->tabs.data[1].channelMask == 0x0002 && c->tabs.data[1].flags == 0
                        ? ""
                        : "0x1000 on the first tab only";
         }},
        {"PrefUpgradeChatV2 without tabs", PrefUpgradeChatV2, PrefPackChatV1Def, &s_chat1Empty,
         PrefPackChatV2Def,
         [](const void* r) {
             return Differs(PrefPackChatV2Def, &s_chat1EmptyOut, r);
         }},
        {"PrefUpgradeGraphicsV1", PrefUpgradeGraphicsV1, PrefPackGraphicsV0Def, &s_grfx0,
         PrefPackGraphicsV1Def,
         [](const void* r) {
             const auto* g = static_cast<const PrefPackGraphicsV1*>(r);
             return g->frameLimit == 0 && g->lodDistance == 1 && g->flags == 0x0F ? ""
                                                                                 : "0x07 added";
         }},
        {"PrefUpgradeGraphicsV2", PrefUpgradeGraphicsV2, PrefPackGraphicsV1Def, &s_grfx1,
         PrefPackGraphicsV2Def,
         [](const void* r) {
             const auto* g = static_cast<const PrefPackGraphicsV2*>(r);
             return g->charLimit == 1 && g->charQuality == 2 && g->frameLimit == 9 ? ""
                                                                                  : "1 and 2";
         }},
        {"PrefUpgradeGraphicsV3", PrefUpgradeGraphicsV3, PrefPackGraphicsV2Def, &s_grfx2,
         PrefPackGraphicsV3Def,
         [](const void* r) {
             const auto* g = static_cast<const PrefPackGraphicsV3*>(r);
             return g->flags == 0x10F && g->charQuality == 6 ? "" : "widened flags with 0x100";
         }},
        {"PrefUpgradeGraphicsV4", PrefUpgradeGraphicsV4, PrefPackGraphicsV3Def, &s_grfx3,
         PrefPackGraphicsV4Def,
         [](const void* r) {
             return static_cast<const PrefPackGraphicsV4*>(r)->flags == 0x8000012F ? ""
                                                                                  : "0x100 added";
         }},
        {"PrefUpgradeGuestingSummaryV1", PrefUpgradeGuestingSummaryV1, PrefPackGuestingSummaryV0Def,
         &s_gusu0, PrefPackGuestingSummaryV1Def,
         [](const void* r) { return Differs(PrefPackGuestingSummaryV1Def, &s_gusu0Out, r); }},
        {"PrefUpgradeUxAccountV1", PrefUpgradeUxAccountV1, PrefPackUxAccountV0Def, &s_uxac0,
         PrefPackUxAccountV1Def,
         [](const void* r) {
             const auto* a = static_cast<const PrefPackUxAccountV1*>(r);
             return a->teamColorMode == 1 && a->flags == 0x80000001 ? "" : "teamColorMode 1";
         }},
        {"PrefUpgradeUxAccountV3", PrefUpgradeUxAccountV3, PrefPackUxAccountV2Def, &s_uxac2,
         PrefPackUxAccountV3Def,
         [](const void* r) {
             return static_cast<const PrefPackUxAccountV3*>(r)->flags == 0x00000000FFFFFFFFull
                        ? ""
                        : "upper half clear";
         }},
        {"PrefUpgradeUxCharV1", PrefUpgradeUxCharV1, PrefPackUxCharV0Def, &s_uxch0,
         PrefPackUxCharV1Def,
         [](const void* r) { return Differs(PrefPackUxCharV1Def, &s_uxch0Out, r); }},
        {"PrefUpgradeUxLocalV1", PrefUpgradeUxLocalV1, PrefPackUxLocalV0Def, &s_uxlc0,
         PrefPackUxLocalV1Def,
         [](const void* r) {
             return static_cast<const PrefPackUxLocalV1*>(r)->uiScale == 1 ? "" : "uiScale 1";
         }},
        {"PrefUpgradeUxLocalV3", PrefUpgradeUxLocalV3, PrefPackUxLocalV2Def, &s_uxlc2,
         PrefPackUxLocalV3Def,
         [](const void* r) {
             const auto* l = static_cast<const PrefPackUxLocalV3*>(r);
             return l->provider && !l->provider[0] && l->achievementSortOrder == 0 &&
                            l->uiScale == 4 && Testing::Utf8(l->email) == "me@example.org"
                        ? ""
                        : "provider empty";
         }},
        {"PrefUpgradeUxLocalV4", PrefUpgradeUxLocalV4, PrefPackUxLocalV3Def, &s_uxlc3,
         PrefPackUxLocalV4Def,
         [](const void* r) {
             const auto* l = static_cast<const PrefPackUxLocalV4*>(r);
             return l->cligateName && !l->cligateName[0] && l->gameDatacenter == 0 &&
                            l->achWatchListSortOrder == 8
                        ? ""
                        : "cligateName empty";
         }},
    };
    u32 steps = 0;
    for (const StepCase& c : cases) {
        CTempHeap heap(4096u);
        void* fresh = heap.AllocAligned(PackDefMemSize(c.newDef), 16);
        ASSERT_TRUE(PackRecordConvert(c.newDef, fresh, c.oldDef, c.old, &heap));
        c.step(nullptr, c.old, fresh, &heap);
        EXPECT_EQ(c.check(fresh), "") << c.name;
        steps += std::string(c.name).find(' ') == std::string::npos;
    }
    EXPECT_EQ(steps, 15u);
}

// Stored ids widen to twice their size: a count whose entries pass what the heap may give is
// dropped with a line, not sized modulo 2^32 (2^29 entries would ask for 0 bytes).
TEST(PrefUpgradeTest, GuestingIdsTooManyToWidenAreDroppedWithALine) {
    for (u32 count : {0x20000000u, 0x10000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        Testing::CLogCapture log;
        PrefPackGuestingSummaryV0 old = {500, {count, s_shards}};  // never read past the refusal
        PrefPackGuestingSummaryV1 summary = {{1, s_gusuEntries}};
        CTempHeap heap(4096u);
        PrefUpgradeGuestingSummaryV1(nullptr, &old, &summary, &heap);
        EXPECT_EQ(summary.entries.count, 0u);
        EXPECT_EQ(summary.entries.data, nullptr);
        EXPECT_TRUE(log.Contains(LOG_ERROR, "guesting shard ids are too many to upgrade"))
            << log.Joined(LOG_ERROR);
    }
}

}  // namespace
