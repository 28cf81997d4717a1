// Builders of the "Channel" service.
#include "Core/Basics/Assert.h"
#include "Services/InetMsg/InetMsgOut.h"
#include "Services/PortalHelpers/PhPrivate.h"
#include "Services/PortalHelpers/PortalHelpers.h"

namespace {

enum : u32 {
    CHANNEL_INVITE = 2,
    CHANNEL_JOIN = 3,
    CHANNEL_SET_ROLE = 6,
    CHANNEL_SET_WATCH = 7,
    CHANNEL_TALK = 8,
};

void Start(CInetMsgOut* out, u32 command) {
    PhStartRequest(out, PH_TABLE_CHANNEL_COMMANDS, command, "Channel");
}

const char* TypeName(u32 type) {
    ASSERT(type < NET_PORTAL_CHANNEL_TYPES);
    return PhTableName(PH_TABLE_CHANNEL_TYPES, type);
}

// The invitation's body without application data.
void InviteBody(CInetMsgOut* out, u32 type, const PhUserRef& invited, const char* password,
                const wchar* text) {
    PhUserElements(out, invited);
    PhTextRequired(out, "Type", TypeName(type));
    PhTextOptional(out, "Password", password);
    PhTextWOptional(out, "Text", text);
}

}  // namespace

void PhChannelInvite(CInetMsgOut* out, const PhChannelRef& channel, u32 type,
                     const PhUserRef& from, const PhUserRef& invited, const char* password,
                     const wchar* text) {
    Start(out, CHANNEL_INVITE);
    PhSetToChannel(out, channel);
    PhSetFromUser(out, from);
    PhRequestBegin(out);
    InviteBody(out, type, invited, password, text);
    PhRequestEnd(out);
}

void PhChannelInviteData(CInetMsgOut* out, const PhChannelRef& channel, u32 type,
                         const PhUserRef& invited, const char* password, const wchar* text,
                         const XNode* appData) {
    ASSERT_TEXT(invited.IsValid(), "userRef.IsValid()");
    Start(out, CHANNEL_INVITE);
    PhSetToChannel(out, channel);
    PhRequestBegin(out);
    InviteBody(out, type, invited, password, text);
    PhAppData(out, appData);
    PhRequestEnd(out);
}

void PhChannelJoin(CInetMsgOut* out, const PhChannelRef& channel, const PhUserRef& user,
                   u32 role, u32 type, const char* password, const wchar* text, bool force,
                   const XNode* appData) {
    Start(out, CHANNEL_JOIN);
    PhSetToChannel(out, channel);
    PhRequestBegin(out);
    PhUserElements(out, user);
    PhTextRequired(out, "UserRole", PhChannelRoleName(role));
    PhTextRequired(out, "Type", TypeName(type));
    PhTextOptional(out, "Password", password);
    PhTextWOptional(out, "Text", text);
    if (force)
        out->ElementText("Force", "");
    PhAppData(out, appData);
    PhRequestEnd(out);
}

void PhChannelSetRole(CInetMsgOut* out, const PhChannelRef& channel, const GUID& portalUserId,
                      u32 role, const wchar* text) {
    ASSERT_TEXT(!PhGuidIsZero(portalUserId), "!portalUserId.IsZero()");
    Start(out, CHANNEL_SET_ROLE);
    PhSetToChannel(out, channel);
    PhRequestBegin(out);
    PhGuidRequired(out, "UserId", portalUserId);
    PhTextRequired(out, "UserRole", PhChannelRoleName(role));
    PhTextWOptional(out, "Text", text);
    PhRequestEnd(out);
}

void PhChannelSetWatch(CInetMsgOut* out, const char* channelName, u32 parts) {
    ASSERT(channelName);
    Start(out, CHANNEL_SET_WATCH);
    PhSetTo(out, channelName ? channelName : "");
    PhRequestBegin(out);
    PhChannelParts(out, parts);
    PhRequestEnd(out);
}

void PhChannelTalk(CInetMsgOut* out, const PhChannelRef& channel, const PhUserRef& from,
                   const wchar* text) {
    Start(out, CHANNEL_TALK);
    PhSetToChannel(out, channel);
    PhSetFromUser(out, from);
    PhRequestBegin(out);
    PhTextWRequired(out, "Text", text);
    PhRequestEnd(out);
}
