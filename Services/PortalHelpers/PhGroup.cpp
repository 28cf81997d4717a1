// Builders of the "Group" service.
#include "Core/Basics/Assert.h"
#include "Services/InetMsg/InetMsgOut.h"
#include "Services/PortalHelpers/PhPrivate.h"
#include "Services/PortalHelpers/PortalHelpers.h"

namespace {

enum : u32 {
    GROUP_GET_INFO = 1,
    GROUP_INVITE = 2,
    GROUP_SET_ROLE = 4,
    GROUP_SET_ROLE_DATA = 5,
    GROUP_SET_WATCH = 6,
};

// Bit 0x100 of the role-data flags word means "leave the flags as they are".
constexpr u32 GROUP_FLAGS_KEEP = 0x100;
constexpr u32 HISTORY_TEXT_BYTES = 256;

PhGroupHistoryConverter s_groupHistoryListConverters[NET_PORTAL_GROUP_TYPES];

void Start(CInetMsgOut* out, u32 command) {
    PhStartRequest(out, PH_TABLE_GROUP_COMMANDS, command, "Group");
}

}  // namespace

void PhRegisterGroupHistoryConverter(u32 groupType, PhGroupHistoryConverter converter) {
    ASSERT(converter);
    ASSERT_TEXT(groupType < NET_PORTAL_GROUP_TYPES,
                "groupType < arrsize(s_groupHistoryListConverters)");
    if (groupType >= NET_PORTAL_GROUP_TYPES)
        return;
    ASSERT_TEXT(!s_groupHistoryListConverters[groupType], "!s_groupHistoryListConverters[groupType]");
    s_groupHistoryListConverters[groupType] = converter;
}

void PhGroupGetInfo(CInetMsgOut* out, const PhGroupRef& group, u32 parts) {
    Start(out, GROUP_GET_INFO);
    PhSetToGroup(out, group);
    PhRequestBegin(out);
    PhGroupParts(out, parts);
    PhRequestEnd(out);
}

void PhGroupInvite(CInetMsgOut* out, const GUID& groupId, const PhUserRef& invited,
                   u32 groupType, const char* password, const wchar* text) {
    ASSERT_TEXT(groupType < NET_PORTAL_GROUP_TYPES, "0 <= type && type < NET_PORTAL_GROUP_TYPES");
    Start(out, GROUP_INVITE);
    PhSetToId(out, groupId);
    PhRequestBegin(out);
    PhUserElements(out, invited);
    PhTextRequired(out, "Type", PhTableName(PH_TABLE_GROUP_TYPES, groupType));
    PhTextOptional(out, "Password", password);
    PhTextWOptional(out, "Text", text);
    PhRequestEnd(out);
}

void PhGroupSetRoleData(CInetMsgOut* out, const GUID& groupId, const char* name,
                        const char* newName, u32 rank, u32 flags, const XNode* appData) {
    Start(out, GROUP_SET_ROLE_DATA);
    PhSetToId(out, groupId);
    PhRequestBegin(out);
    PhTextRequired(out, "Name", name);
    if (newName)
        out->ElementText("NewName", newName);
    PhUIntOptional(out, "Rank", rank);
    if (!(flags & GROUP_FLAGS_KEEP))
        PhGroupFlags(out, flags);
    PhAppData(out, appData);
    PhRequestEnd(out);
}

void PhGroupSetRole(CInetMsgOut* out, const GUID& groupId, const GUID& userId, u32 role) {
    Start(out, GROUP_SET_ROLE);
    PhSetToId(out, groupId);
    PhRequestBegin(out);
    PhGuidRequired(out, "UserId", userId);
    PhTextRequired(out, "UserRole", PhChannelRoleName(role));
    PhRequestEnd(out);
}

void PhGroupSetWatch(CInetMsgOut* out, const GUID& groupId, u32 groupType, u32 parts,
                     const PhHistoryWatch* watches, u32 count) {
    Start(out, GROUP_SET_WATCH);
    PhSetToId(out, groupId);
    PhRequestBegin(out);
    // The history watch goes inside "Parts", after the parts themselves.
    PhGroupPartsOpen(out, parts);
    const PhGroupHistoryConverter converter =
        groupType < NET_PORTAL_GROUP_TYPES ? s_groupHistoryListConverters[groupType] : nullptr;
    char type[HISTORY_TEXT_BYTES];
    char scope[HISTORY_TEXT_BYTES];
    for (u32 i = 0; converter && i < count; ++i) {
        for (u32 bit = 0; bit < 32; ++bit) {
            if (!(watches[i].eventMask & (1u << bit)))
                continue;
            type[0] = 0;
            scope[0] = 0;
            converter(bit, watches[i].key, type, scope, HISTORY_TEXT_BYTES);
            type[HISTORY_TEXT_BYTES - 1] = 0;
            scope[HISTORY_TEXT_BYTES - 1] = 0;
            out->ElementBegin("Events");
            PhAttrRequired(out, "type", type);
            PhAttrOptional(out, "scope", scope);
            out->ElementEnd();
        }
    }
    out->ElementEnd();
    PhRequestEnd(out);
}
