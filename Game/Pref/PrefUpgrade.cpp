// Game/Pref/PrefUpgrade.cpp
// The three location filter tables and the fifteen upgrade steps of the preference records.
#include "Game/Pref/Pref.h"
#include "Game/Pref/PrefRecords.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Platform/Log.h"
#include "Services/TempHeap/TempHeap.h"

namespace {

// The versions of each record, oldest first.
const PackFilterVersion s_audio[] = {{PrefPackAudioV0Def, nullptr, 0},
                                     {PrefPackAudioV1Def, PrefUpgradeAudioV1, 0},
                                     {PrefPackAudioV2Def, PrefUpgradeAudioV2, 0}};
const PackFilterVersion s_chat[] = {{PrefPackChatV0Def, nullptr, 0},
                                    {PrefPackChatV1Def, PrefUpgradeChatV1, 0},
                                    {PrefPackChatV2Def, PrefUpgradeChatV2, 0}};
const PackFilterVersion s_combat[] = {{PrefPackCombatV0Def, nullptr, 0}};
const PackFilterVersion s_compass[] = {{PrefPackCompassV0Def, nullptr, 0}};
const PackFilterVersion s_core[] = {{PackPrefCoreV0Def, nullptr, 0}};
const PackFilterVersion s_dialog[] = {{PrefPackDialogV0Def, nullptr, 0}};
const PackFilterVersion s_graphics[] = {{PrefPackGraphicsV0Def, nullptr, 0},
                                        {PrefPackGraphicsV1Def, PrefUpgradeGraphicsV1, 0},
                                        {PrefPackGraphicsV2Def, PrefUpgradeGraphicsV2, 0},
                                        {PrefPackGraphicsV3Def, PrefUpgradeGraphicsV3, 0},
                                        {PrefPackGraphicsV4Def, PrefUpgradeGraphicsV4, 0}};
const PackFilterVersion s_guesting[] = {
    {PrefPackGuestingSummaryV0Def, nullptr, 0},
    {PrefPackGuestingSummaryV1Def, PrefUpgradeGuestingSummaryV1, 0}};
const PackFilterVersion s_input[] = {{PrefPackInputBindingV0Def, nullptr, 0}};
const PackFilterVersion s_players[] = {{PrefPackPlayerSummaryV0Def, nullptr, 0},
                                       {PrefPackPlayerSummaryV1Def, nullptr, 0},
                                       {PrefPackPlayerSummaryV2Def, nullptr, 0}};
const PackFilterVersion s_pvp[] = {{PrefPackPvpV0Def, nullptr, 0}, {PrefPackPvpV1Def, nullptr, 0}};
const PackFilterVersion s_uxAccount[] = {{PrefPackUxAccountV0Def, nullptr, 0},
                                         {PrefPackUxAccountV1Def, PrefUpgradeUxAccountV1, 0},
                                         {PrefPackUxAccountV2Def, nullptr, 0},
                                         {PrefPackUxAccountV3Def, PrefUpgradeUxAccountV3, 0},
                                         {PrefPackUxAccountV4Def, nullptr, 0},
                                         {PrefPackUxAccountV5Def, nullptr, 0},
                                         {PrefPackUxAccountV6Def, nullptr, 0}};
const PackFilterVersion s_uxChar[] = {{PrefPackUxCharV0Def, nullptr, 0},
                                      {PrefPackUxCharV1Def, PrefUpgradeUxCharV1, 0}};
const PackFilterVersion s_uxLocal[] = {{PrefPackUxLocalV0Def, nullptr, 0},
                                       {PrefPackUxLocalV1Def, PrefUpgradeUxLocalV1, 0},
                                       {PrefPackUxLocalV2Def, nullptr, 0},
                                       {PrefPackUxLocalV3Def, PrefUpgradeUxLocalV3, 0},
                                       {PrefPackUxLocalV4Def, PrefUpgradeUxLocalV4, 0}};

template <size_t N>
constexpr PackFilter Row(u32 tag, const PackFilterVersion (&versions)[N]) {
    return {tag, u32(N), versions};
}

const PackFilter s_accountTable[] = {
    Row(PREF_TAG_CHAT, s_chat),       Row(PREF_TAG_COMBAT, s_combat),
    Row(PREF_TAG_COMPASS, s_compass), Row(PREF_TAG_CORE, s_core),
    Row(PREF_TAG_DIALOG, s_dialog),   Row(PREF_TAG_GUESTING_SUMMARY, s_guesting),
    Row(PREF_TAG_INPUT, s_input),     Row(PREF_TAG_PLAYER_SUMMARY, s_players),
    Row(PREF_TAG_UX_ACCOUNT, s_uxAccount)};
const PackFilter s_characterTable[] = {Row(PREF_TAG_CORE, s_core), Row(PREF_TAG_UX_CHAR, s_uxChar)};
const PackFilter s_localTable[] = {Row(PREF_TAG_AUDIO, s_audio), Row(PREF_TAG_CORE, s_core),
                                   Row(PREF_TAG_GRAPHICS, s_graphics), Row(PREF_TAG_PVP, s_pvp),
                                   Row(PREF_TAG_UX_LOCAL, s_uxLocal)};

}  // namespace

u32 PrefLocationFileType(EPrefLocation location) {
    switch (location) {
    case PREF_LOCATION_ACCOUNT:
        return PackFourCC("acct");
    case PREF_LOCATION_CHARACTER:
        return PackFourCC("char");
    case PREF_LOCATION_LOCAL:
        return PackFourCC("locl");
    default:
        ASSERT_UNREACHABLE_SWITCH(EPrefLocation);
        return PackFourCC("locl");
    }
}

void PrefGetFilterTable(EPrefLocation location, const PackFilter** filterTable,
                        u32* filterTableSize) {
    ASSERT(filterTable && filterTableSize);
    if (!filterTable || !filterTableSize)
        return;
    switch (location) {
    case PREF_LOCATION_ACCOUNT:
        *filterTable = s_accountTable;
        *filterTableSize = arrsize(s_accountTable);
        return;
    case PREF_LOCATION_CHARACTER:
        *filterTable = s_characterTable;
        *filterTableSize = arrsize(s_characterTable);
        return;
    default:
        ASSERT_UNREACHABLE_SWITCH(EPrefLocation);
        [[fallthrough]];
    case PREF_LOCATION_LOCAL:
        *filterTable = s_localTable;
        *filterTableSize = arrsize(s_localTable);
        return;
    }
}

void PrefRegisterDefinitions() {
    for (u32 location = 0; location < PREF_LOCATIONS; ++location) {
        const PackFilter* table = nullptr;
        u32 count = 0;
        PrefGetFilterTable(EPrefLocation(location), &table, &count);
        PackDefRegisterTable(PrefLocationFileType(EPrefLocation(location)), count, table);
    }
}

// ---------------------------------------------------------------------------------------------
// Steps
// ---------------------------------------------------------------------------------------------
void PrefUpgradeAudioV1(void*, const void*, void* newRoot, CTempHeap*) {
    static_cast<PrefPackAudioV1*>(newRoot)->musicInterval = 127;
}

void PrefUpgradeAudioV2(void*, const void*, void* newRoot, CTempHeap*) {
    static_cast<PrefPackAudioV2*>(newRoot)->volumePlayerInstrument = 75;
}

void PrefUpgradeChatV1(void*, const void*, void* newRoot, CTempHeap*) {
    PrefPackChatV1* chat = static_cast<PrefPackChatV1*>(newRoot);
    // Bit 0: the tab counts alerts.
    for (u32 i = 0; i < chat->tabs.count; ++i)
        chat->tabs.data[i].flags = 1;
}

void PrefUpgradeChatV2(void*, const void*, void* newRoot, CTempHeap*) {
    PrefPackChatV2* chat = static_cast<PrefPackChatV2*>(newRoot);
    // The first tab also shows the looking-for-group channel (pack code 12).
    if (chat->tabs.count)
        chat->tabs.data[0].channelMask |= 0x1000;
}

void PrefUpgradeGraphicsV1(void*, const void*, void* newRoot, CTempHeap*) {
    PrefPackGraphicsV1* graphics = static_cast<PrefPackGraphicsV1*>(newRoot);
    graphics->frameLimit = 0;
    graphics->lodDistance = 1;
    graphics->flags |= 0x07;
}

void PrefUpgradeGraphicsV2(void*, const void*, void* newRoot, CTempHeap*) {
    PrefPackGraphicsV2* graphics = static_cast<PrefPackGraphicsV2*>(newRoot);
    graphics->charLimit = 1;
    graphics->charQuality = 2;
}

void PrefUpgradeGraphicsV3(void*, const void* oldRoot, void* newRoot, CTempHeap*) {
    // flags widened from u8 to u32: the conversion left it at zero.
    static_cast<PrefPackGraphicsV3*>(newRoot)->flags =
        u32(static_cast<const PrefPackGraphicsV2*>(oldRoot)->flags) | 0x100;
}

void PrefUpgradeGraphicsV4(void*, const void* oldRoot, void* newRoot, CTempHeap*) {
    static_cast<PrefPackGraphicsV4*>(newRoot)->flags =
        static_cast<const PrefPackGraphicsV3*>(oldRoot)->flags | 0x100;
}

void PrefUpgradeGuestingSummaryV1(void*, const void* oldRoot, void* newRoot, CTempHeap* heap) {
    const PrefPackGuestingSummaryV0* old = static_cast<const PrefPackGuestingSummaryV0*>(oldRoot);
    PrefPackGuestingSummaryV1* summary = static_cast<PrefPackGuestingSummaryV1*>(newRoot);
    const u32 count = old->guestShardIds.data ? old->guestShardIds.count : 0;
    summary->entries = {0, nullptr};
    if (!count)
        return;
    // The entries are twice the size of the stored ids: a count that fits the file may not fit
    // the heap once widened.
    u32 bytes = 0;
    if (!MemArrayBytes(count, sizeof(PrefPackGuestingSummaryEntryV1), &bytes)) {
        LogWrite(LOG_ERROR, "Pref: %u guesting shard ids are too many to upgrade; dropped", count);
        return;
    }
    PrefPackGuestingSummaryEntryV1* entries = static_cast<PrefPackGuestingSummaryEntryV1*>(
        heap->AllocAligned(bytes, alignof(PrefPackGuestingSummaryEntryV1)));
    for (u32 i = 0; i < count; ++i)
        entries[i] = {0, old->guestShardIds.data[i].value};
    summary->entries = {count, entries};
}

void PrefUpgradeUxAccountV1(void*, const void*, void* newRoot, CTempHeap*) {
    static_cast<PrefPackUxAccountV1*>(newRoot)->teamColorMode = 1;
}

void PrefUpgradeUxAccountV3(void*, const void* oldRoot, void* newRoot, CTempHeap*) {
    // flags widened from u32 to u64; the upper half stays clear.
    static_cast<PrefPackUxAccountV3*>(newRoot)->flags =
        u64(static_cast<const PrefPackUxAccountV2*>(oldRoot)->flags | 0x04000000u);
}

void PrefUpgradeUxCharV1(void*, const void* oldRoot, void* newRoot, CTempHeap*) {
    static_cast<PrefPackUxCharV1*>(newRoot)->inventoryBagState =
        static_cast<const PrefPackUxCharV0*>(oldRoot)->inventoryBagState;
}

void PrefUpgradeUxLocalV1(void*, const void*, void* newRoot, CTempHeap*) {
    static_cast<PrefPackUxLocalV1*>(newRoot)->uiScale = 1;
}

void PrefUpgradeUxLocalV3(void*, const void*, void* newRoot, CTempHeap*) {
    PrefPackUxLocalV3* local = static_cast<PrefPackUxLocalV3*>(newRoot);
    local->provider = u"";
    local->achievementSortOrder = 0;
    local->achWatchListSortOrder = 0;
}

void PrefUpgradeUxLocalV4(void*, const void*, void* newRoot, CTempHeap*) {
    PrefPackUxLocalV4* local = static_cast<PrefPackUxLocalV4*>(newRoot);
    local->cligateName = "";
    local->gameDatacenter = 0;
}
