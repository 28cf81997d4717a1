// Builders of the "Presence" service.
#include "Core/Basics/Assert.h"
#include "Services/InetMsg/InetMsgOut.h"
#include "Services/PortalHelpers/PhPrivate.h"
#include "Services/PortalHelpers/PortalHelpers.h"

namespace {

enum : u32 {
    PRESENCE_GET_USER_INFO = 1,
    PRESENCE_SET_CONTACT_DATA = 2,
    PRESENCE_SET_CONTACT_RELATION = 3,
    PRESENCE_SET_STATUS = 4,
    PRESENCE_SET_WATCH = 6,
    PRESENCE_WHISPER = 7,
};

void Start(CInetMsgOut* out, u32 command, const PhUserRef& to) {
    PhStartRequest(out, PH_TABLE_PRESENCE_COMMANDS, command, "Presence");
    PhSetToUser(out, to);
}

void Contact(CInetMsgOut* out, const PhUserRef& contact, u32 dataCenter) {
    ASSERT_TEXT(contact.IsValid(), "contactUserRef.IsValid()");
    PhUserElements(out, contact);
    PhUIntOptional(out, "DataCenter", dataCenter);
}

}  // namespace

void PhPresenceGetUserInfo(CInetMsgOut* out, const PhUserRef& user, u32 parts) {
    Start(out, PRESENCE_GET_USER_INFO, user);
    PhRequestBegin(out);
    PhPresenceParts(out, parts);
    PhRequestEnd(out);
}

void PhPresenceSetContactData(CInetMsgOut* out, const PhUserRef& user,
                              const PhUserRef& contactUserRef, u32 dataCenter,
                              const wchar* nickname) {
    Start(out, PRESENCE_SET_CONTACT_DATA, user);
    PhRequestBegin(out);
    Contact(out, contactUserRef, dataCenter);
    PhTextWRequired(out, "Nickname", nickname);
    PhRequestEnd(out);
}

void PhPresenceSetContactRelation(CInetMsgOut* out, const PhUserRef& user,
                                  const PhUserRef& contact, u32 dataCenter, u32 relation,
                                  const wchar* text) {
    Start(out, PRESENCE_SET_CONTACT_RELATION, user);
    PhRequestBegin(out);
    Contact(out, contact, dataCenter);
    PhPresenceRelation(out, relation);
    PhTextWOptional(out, "Text", text);
    PhRequestEnd(out);
}

void PhPresenceSetStatus(CInetMsgOut* out, const PhUserRef& user, u32 status,
                         const wchar* text) {
    Start(out, PRESENCE_SET_STATUS, user);
    PhRequestBegin(out);
    PhTextRequired(out, "Status", PhStatusName(status));
    PhTextWOptional(out, "Text", text);
    PhRequestEnd(out);
}

void PhPresenceSetWatch(CInetMsgOut* out, const GUID& userId, u32 parts) {
    PhStartRequest(out, PH_TABLE_PRESENCE_COMMANDS, PRESENCE_SET_WATCH, "Presence");
    PhSetToUser(out, PhUserRef(nullptr, userId));
    PhRequestBegin(out);
    PhPresenceParts(out, parts);
    PhRequestEnd(out);
}

void PhPresenceWhisper(CInetMsgOut* out, const PhUserRef& user, const wchar* text) {
    Start(out, PRESENCE_WHISPER, user);
    PhRequestBegin(out);
    PhTextWOptional(out, "Text", text);
    PhRequestEnd(out);
}
