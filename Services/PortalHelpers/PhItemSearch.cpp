// Builders of the game's item-search and gem-store services, the index, mail, second-factor
// and tournament-search requests.
#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/DebugHelp.h"
#include "Services/InetMsg/InetMsgOut.h"
#include "Services/PortalHelpers/PhPrivate.h"
#include "Services/PortalHelpers/PortalHelpers.h"
#include "Services/TokenTable/TournSearchTokens.h"

namespace {

enum : u32 {
    TOURN_BULK_FIND = 1,
    TOURN_SEARCH = 2,
};

// "Game.<code>.<table name>".
void StartGameService(CInetMsgOut* out, const char* command, const char* table) {
    char service[64];
    StrPrintf(service, sizeof(service), "Game.%s.%s", PhGameCodeA(), table);
    out->StartRequest(command, service);
}

void StartTournament(CInetMsgOut* out, u32 index, u32 kind) {
    char service[64];
    StrPrintf(service, sizeof(service), "Game.%s.%s.%d", PhGameCodeA(), "TrnSrch", i32(index));
    const char* command = nullptr;
    if (!TournSearchTable(TOURN_SEARCH_TABLE_REQUEST_KIND).FindName(kind, &command))
        command = "Invalid";
    out->StartRequest(command, service);
}

void Range(CInetMsgOut* out, const char* maxName, const char* minName, const u32 (&range)[2]) {
    PhUInt(out, maxName, range[1]);
    PhUInt(out, minName, range[0]);
}

}  // namespace

void PhAuth2fPhoneRegisterStart(CInetMsgOut* out, const wchar* phoneNumber, u32 contactType) {
    PhAuth2fRequestStart(out, PH_AUTH2F_PHONE_REGISTER_START);
    PhRequestBegin(out);
    PhTextWRequired(out, "PhoneNumber", phoneNumber);
    PhTextRequired(out, "ContactType", PhTableName(PH_TABLE_CONTACT_TYPES, contactType));
    PhRequestEnd(out);
}

void PhAuth2fPhoneRegisterFinish(CInetMsgOut* out, const wchar* otp) {
    PhAuth2fRequestStart(out, PH_AUTH2F_PHONE_REGISTER_FINISH);
    PhRequestBegin(out);
    PhTextWRequired(out, "Otp", otp);
    PhRequestEnd(out);
}

void PhItemSearchCategory(CInetMsgOut* out, u32 category) {
    ASSERT_TEXT(category != 0xFFFFFFFF, "category != MAX_UNSIGNED");
    StartGameService(out, "GemStoreSearch", "ItemSearch");
    PhRequestBegin(out);
    PhUInt(out, "Category", category);
    PhRequestEnd(out);
}

void PhItemSearchItems(CInetMsgOut* out, const GUID* guids, u32 count) {
    ASSERT_TEXT(count > 0, "guids.Count() > 0");
    StartGameService(out, "GemStoreSearch", "ItemSearch");
    PhRequestBegin(out);
    out->ElementBegin("Items");
    out->Attribute("type", "array");
    for (u32 i = 0; i < count; ++i) {
        out->ElementBegin("Item");
        out->ElementGuid("ContentGuid", guids[i]);
        out->ElementEnd();
    }
    out->ElementEnd();
    PhRequestEnd(out);
}

void PhGemStorePurchase(CInetMsgOut* out, u32 typeId, u32 dataId, u32 quantity,
                        u32 totalPrice) {
    StartGameService(out, "Purchase", "GemStore");
    PhRequestBegin(out);
    PhUIntRequired(out, "TypeId", typeId);
    PhUIntRequired(out, "DataId", dataId);
    PhUIntRequired(out, "Quantity", quantity);
    PhUInt(out, "TotalPrice", totalPrice);
    PhRequestEnd(out);
}

void PhIndexSetWatch(CInetMsgOut* out, const char* groupFinder, const char* dataCenter,
                     const char* world, bool worldFlag, u32 parts) {
    out->StartRequest("SetWatch", "Index");
    if (!parts) {
        PhSetTo(out, groupFinder ? groupFinder : "");
        PhRequestBegin(out);
        out->ElementText("Parts", "");
        PhRequestEnd(out);
        return;
    }
    PhRequestBegin(out);
    const u32 center = dataCenter ? StrToUnsigned(dataCenter, nullptr, 0) : 0;
    PhUIntOptional(out, "Center", center);
    out->ElementBegin("Parts");
    PhFlagElement(out, 1, parts, "AppData");
    out->ElementEnd();
    out->ElementBegin("Params");
    out->ElementText("Protocol", "Channel");
    out->ElementTextW("Scope", PhGameCode());
    out->ElementBegin("AppData");
    PhUInt(out, "BID", ErrGetBuild());
    out->ElementText("LFG-ON", groupFinder ? groupFinder : "");
    if (worldFlag)
        out->ElementText("WID", world ? world : "");
    out->ElementEnd();
    if (!worldFlag) {
        out->ElementBegin("AppData");
        out->Attribute("priority", "1");
        out->ElementText("WID", world ? world : "");
        out->ElementEnd();
    }
    out->ElementEnd();
    PhRequestEnd(out);
}

void PhMailSetOptIn(CInetMsgOut* out, bool optIn) {
    out->StartRequest("SetOptIn", "Mail");
    PhRequestBegin(out);
    out->ElementText("OptIn", optIn ? "1" : "0");
    PhRequestEnd(out);
}

void PhTournamentFindOwner(CInetMsgOut* out, u32 index, const GUID& ownerId, u32 parts) {
    StartTournament(out, index, TOURN_SEARCH);
    PhRequestBegin(out);
    out->ElementGuid("OwnerId", ownerId);
    if (!PhGuidIsZero(ownerId))
        out->ElementText("IncludeExpiring", "");
    if (parts) {
        const CTokenTable& table = TournSearchTable(TOURN_SEARCH_TABLE_PARTS);
        out->ElementBegin("Parts");
        for (u32 bit = 1; bit; bit <<= 1) {
            const char* name = nullptr;
            if ((parts & bit) && table.FindName(bit, &name))
                out->ElementText(name, "");
        }
        out->ElementEnd();
    }
    PhRequestEnd(out);
}

void PhTournamentFind(CInetMsgOut* out, u32 index, const PhTournamentFilter& filter) {
    StartTournament(out, index, TOURN_SEARCH);
    PhRequestBegin(out);
    PhUInt(out, "StartIndex", filter.startIndex);
    PhUInt(out, "Limit", filter.limit);
    PhUInt(out, "RandomSeed", filter.randomSeed);
    out->ElementBegin("Maps");
    for (u32 pass = 0; pass < 2; ++pass) {
        const u32* maps = pass ? filter.desiredMaps : filter.maps;
        const u32 count = pass ? filter.desiredMapCount : filter.mapCount;
        for (u32 i = 0; maps && i < count; ++i) {
            out->ElementBegin("Map");
            PhUInt(out, "MapId", maps[i]);
            PhUInt(out, "Desired", pass);
            out->ElementEnd();
        }
    }
    out->ElementEnd();
    const u32 either = filter.flagsOn | filter.flagsOff;
    for (u32 bit = 1; bit; bit <<= 1) {
        const char* name = PhTournamentFlagName(bit);
        if (name && (either & bit))
            out->ElementText(name, (filter.flagsOn & bit) ? "1" : "0");
    }
    const CTokenTable& respawn = TournSearchTable(TOURN_SEARCH_TABLE_RESPAWN_TYPE);
    out->ElementBegin("RespawnTypes");
    for (u32 type = 0; type < 2; ++type) {
        const char* name = nullptr;
        if ((filter.respawn == type || filter.respawn == 2) && respawn.FindName(type, &name))
            out->ElementText("RespawnType", name);
    }
    out->ElementEnd();
    Range(out, "ReservedSlotsMax", "ReservedSlotsMin", filter.reservedSlots);
    Range(out, "RespawnTimeMax", "RespawnTimeMin", filter.respawnTime);
    Range(out, "ScoreLimitMax", "ScoreLimitMin", filter.scoreLimit);
    Range(out, "TeamSizeMax", "TeamSizeMin", filter.teamSize);
    Range(out, "TimeLimitMax", "TimeLimitMin", filter.timeLimit);
    PhRequestEnd(out);
}

void PhTournamentBulkFind(CInetMsgOut* out, u32 index, const GUID* ids, u32 count) {
    StartTournament(out, index, TOURN_BULK_FIND);
    PhRequestBegin(out);
    out->ElementBegin("Tournaments");
    for (u32 i = 0; i < count; ++i)
        out->ElementGuid("Tournament", ids[i]);
    out->ElementEnd();
    PhRequestEnd(out);
}

void PhTournamentFindName(CInetMsgOut* out, u32 index, const wchar* name, u32 startIndex,
                          u32 numResults) {
    StartTournament(out, index, TOURN_SEARCH);
    PhRequestBegin(out);
    PhTextWRequired(out, "Name", name);
    PhUInt(out, "StartIndex", startIndex);
    PhUInt(out, "NumResults", numResults);
    PhRequestEnd(out);
}

void PhTournamentFindConfig(CInetMsgOut* out, u32 index, u32 config, u32 startIndex,
                            u32 limit) {
    StartTournament(out, index, TOURN_SEARCH);
    PhRequestBegin(out);
    const char* name = nullptr;
    if (config < 3 && TournSearchTable(TOURN_SEARCH_TABLE_CONFIG_KIND).FindName(config, &name))
        out->ElementText(name, "");
    PhUInt(out, "StartIndex", startIndex);
    PhUInt(out, "Limit", limit);
    PhRequestEnd(out);
}
