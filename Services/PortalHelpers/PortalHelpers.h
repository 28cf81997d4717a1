// Services/PortalHelpers/PortalHelpers.h
// The portal's message builders and readers: the name tables of its services, commands and
// enumerations, the text forms of user, channel, group and gate addresses, one builder per
// request and small readers of received XML.
//
// - Builders write into a fresh CInetMsgOut: start line, headers ("t" To, "f" From), a
//   "Request" body, end of head. Arguments that callers must never give (invalid references,
//   out-of-range enumerations, missing required values) assert with the texts quoted beside
//   each function.
// - Readers take an element of a parsed reply or pushed message; they never assert on what the
//   portal sent: absent or unparsable values give the stated default. Wide texts come from the
//   caller's temporary heap (null heap: null result), "" when the value is absent.
// - No state of their own but the name tables, built on first use and read-only after, and the
//   group history converters, registered once at start-up. Any thread.
#pragma once

#include "Core/Basics/Guid.h"
#include "Core/Basics/Types.h"

class CInetMsgOut;
class CTempHeap;
class CTokenTable;
class XNode;

constexpr u32 NET_PORTAL_GROUP_TYPES = 2;
constexpr u32 NET_PORTAL_CHANNEL_TYPES = 7;
constexpr u32 NET_PORTAL_CHANNEL_ROLES = 5;
constexpr u32 NET_PORTAL_STATUSES = 3;

inline bool PhGuidIsZero(const GUID& id) {
    return id == GUID{};
}

// The product code that scopes the game's services ("Game.ov2.ItemSearch") and presence.
const char* PhGameCodeA();
const wchar* PhGameCode();

// ---------------------------------------------------------------------------------------------
// Name tables
// ---------------------------------------------------------------------------------------------
enum EPhService : u32 {
    PH_SERVICE_ACCOUNT = 1,
    PH_SERVICE_AUTH = 2,
    PH_SERVICE_AUTH2F = 3,
    PH_SERVICE_CHANNEL = 4,
    PH_SERVICE_GATE = 5,
    PH_SERVICE_GAME = 6,
    PH_SERVICE_GEM_STORE = 7,
    PH_SERVICE_GROUP = 8,
    PH_SERVICE_INDEX = 9,
    PH_SERVICE_ITEM_SEARCH = 10,
    PH_SERVICE_LEADERBOARD = 11,
    PH_SERVICE_MAIL = 12,
    PH_SERVICE_PRESENCE = 13,
    PH_SERVICE_UNKNOWN = 14,
};

enum EPhTable : u32 {
    PH_TABLE_SERVICE,
    PH_TABLE_AUTH_COMMANDS,
    PH_TABLE_AUTH2F_COMMANDS,
    PH_TABLE_GROUP_COMMANDS,
    PH_TABLE_GROUP_MESSAGES,
    PH_TABLE_GROUP_TYPES,
    PH_TABLE_CHANNEL_COMMANDS,
    PH_TABLE_CHANNEL_MESSAGES,
    PH_TABLE_CHANNEL_TYPES,
    PH_TABLE_CHANNEL_ROLES,
    PH_TABLE_PRESENCE_COMMANDS,
    PH_TABLE_PRESENCE_MESSAGES,
    PH_TABLE_STATUSES,
    PH_TABLE_ITEM_SEARCH_COMMANDS,
    PH_TABLE_GEM_STORE_COMMANDS,
    PH_TABLE_INDEX_COMMANDS,
    PH_TABLE_MAIL_COMMANDS,
    PH_TABLE_PASSWORD_TYPES,
    PH_TABLE_AUTH_TYPES,
    PH_TABLE_CONTACT_TYPES,
    PH_TABLES
};

// Commands of "Auth" and "Auth2f" (the values the start-line writers take).
enum EPhAuthCommand : u32 {
    PH_AUTH_INVALID = 0,
    PH_AUTH_CHANGE_MY_LOGIN_NAME = 5,
    PH_AUTH_CHANGE_MY_PASSWORD = 6,
    PH_AUTH_GET_HOSTNAME = 11,
    PH_AUTH_GET_USER_INFO = 13,
    PH_AUTH_LIST_MY_GAME_ACCOUNTS = 16,
    PH_AUTH_LOGIN_FINISH = 17,
    PH_AUTH_LOGOUT_MY_CLIENT = 18,
    PH_AUTH_RESUME = 23,
    PH_AUTH_REQUEST_GAME_TOKEN = 24,
    PH_AUTH_START_SSO_LOGIN = 27,
    PH_AUTH_START_TLS = 28,
    PH_AUTH_UPGRADE_SSO_LOGIN = 29,
    PH_AUTH_WAIT_FOR_SSO_AUTHZ = 30,
};
enum EPhAuth2fCommand : u32 {
    PH_AUTH2F_INVALID = 0,
    PH_AUTH2F_CHECK = 1,
    PH_AUTH2F_PHONE_REGISTER_START = 2,
    PH_AUTH2F_PHONE_REGISTER_FINISH = 3,
    PH_AUTH2F_WAIT_FOR_AUTHZ = 4,
    PH_AUTH2F_UPGRADE = 5,
    PH_AUTH2F_UNREGISTER = 6,
};

// Password token types and their "none" value.
enum : u32 {
    PH_PASSWORD_SRP = 0,
    PH_PASSWORD_SRP2 = 1,
    PH_PASSWORD_OV1 = 2,
    PH_PASSWORD_NONE = 3,
    PH_PASSWORD_SSO_TOKEN = 255,
};
// Second-factor kinds.
enum : u32 {
    PH_AUTH_TYPE_NONE = 0,
    PH_AUTH_TYPE_TOTP = 5,
    PH_AUTH_TYPE_MULTI_INPUT = 6,
    PH_AUTH_TYPE_UNKNOWN = 7,
};

// Asserts "table < PH_TABLES".
const CTokenTable& PhTable(EPhTable table);
// The table's name of value, or null when it has none.
const char* PhTableName(EPhTable table, u32 value);
// The value of name, or defaultValue for a null or unknown name.
u32 PhTableValue(EPhTable table, const char* name, u32 defaultValue);

u32 PhServiceFromName(const char* name);  // 14 when unknown
const char* PhServiceName(u32 service);   // "Invalid" when none
u32 PhPasswordTypeFromName(const char* name);  // 3 when unknown
const char* PhPasswordTypeName(u32 type);      // null when none
u32 PhAuthTypeFromName(const char* name);      // 7 when unknown
const char* PhAuthTypeName(u32 type);
u32 PhTournamentStatusFromName(const char* name);  // 2 when unknown
const char* PhTournamentFlagName(u32 flag);        // flag is one bit
u32 PhReadGroupType(const char* name);             // 2 when unknown
u32 PhGroupMsgType(const char* name);              // 0 when unknown
u32 PhChannelMsgType(const char* name);
u32 PhPresenceMsgType(const char* name);
// Assert "role < NET_PORTAL_CHANNEL_ROLES" and "status < NET_PORTAL_STATUSES".
const char* PhChannelRoleName(u32 role);
const char* PhStatusName(u32 status);

// ---------------------------------------------------------------------------------------------
// References: who or what a request addresses. Texts are UTF-8, converted from wide.
// ---------------------------------------------------------------------------------------------
struct PhUserRef {
    char name[214] = {};
    GUID id = {};

    PhUserRef() = default;
    PhUserRef(const wchar* userName, const GUID& userId);
    bool IsValid() const { return name[0] != 0 || !PhGuidIsZero(id); }
};

struct PhChannelRef {
    PhUserRef user;
    char channelName[382] = {};

    PhChannelRef() = default;
    PhChannelRef(const wchar* channel, const PhUserRef& owner);
    bool IsValid() const { return channelName[0] != 0 || user.IsValid(); }
};

struct PhGroupRef {
    char name[358] = {};
    GUID id = {};

    PhGroupRef() = default;
    PhGroupRef(const wchar* groupName, const GUID& groupId);
    bool IsValid() const { return name[0] != 0 || !PhGuidIsZero(id); }
};

// "@name", "$id;name" or "$id"; asserts "userRef.IsValid()".
void PhUserRefFormat(const PhUserRef& ref, char* buffer, u32 size);
// "$channel" (or the channel as it is when it holds "$"), else "@user:" and the user form;
// asserts "channelRef.IsValid()".
void PhChannelRefFormat(const PhChannelRef& ref, char* buffer, u32 size);
// "$id" for an id without a name, else "@name"; asserts "groupRef.IsValid()".
void PhGroupRefFormat(const PhGroupRef& ref, char* buffer, u32 size);
// The game code for 0, else "code.number"; asserts "out".
void PhGameScope(u32 number, char* out, u32 size);

// ---------------------------------------------------------------------------------------------
// Addresses and headers
// ---------------------------------------------------------------------------------------------
// "To" of a gate: "$address" with an address text; else for a zero id "@portal" or
// "@login:name" (neither: asserts "None of portal id or name specified"); else "$id;portal" or
// "$id". Asserts "out".
void PortalCliGateAddress(CInetMsgOut* out, const GUID& userId, const char* portalName,
                          const char* loginName, const char* address);
void PhSetFromUser(CInetMsgOut* out, const PhUserRef& user);
void PhSetToUser(CInetMsgOut* out, const PhUserRef& user);
void PhSetToChannel(CInetMsgOut* out, const PhChannelRef& channel);  // nothing when empty
void PhSetToGroup(CInetMsgOut* out, const PhGroupRef& group);        // nothing when empty
void PhSetToId(CInetMsgOut* out, const GUID& id);
void PhSetTo(CInetMsgOut* out, const char* text);

// ---------------------------------------------------------------------------------------------
// Element writers
// ---------------------------------------------------------------------------------------------
void PhTextRequired(CInetMsgOut* out, const char* name, const char* value);
void PhTextWRequired(CInetMsgOut* out, const char* name, const wchar* value);
void PhTextOptional(CInetMsgOut* out, const char* name, const char* value);
void PhTextWOptional(CInetMsgOut* out, const char* name, const wchar* value);
void PhGuidRequired(CInetMsgOut* out, const char* name, const GUID& value);
void PhGuidOptional(CInetMsgOut* out, const char* name, const GUID& value);
void PhUIntRequired(CInetMsgOut* out, const char* name, u32 value);
void PhUIntOptional(CInetMsgOut* out, const char* name, u32 value);
void PhUInt(CInetMsgOut* out, const char* name, u32 value);
void PhFlagElement(CInetMsgOut* out, u32 bit, u32 mask, const char* name);
void PhAttrRequired(CInetMsgOut* out, const char* name, const char* value);
void PhAttrOptional(CInetMsgOut* out, const char* name, const char* value);
// Nothing for null; an "AppData" node (any case) as it stands; anything else inside a new one.
void PhAppData(CInetMsgOut* out, const XNode* node);
void PhRequestBegin(CInetMsgOut* out);
void PhRequestEnd(CInetMsgOut* out);

// Start lines alone, for callers that write their own body. A value outside the table writes
// "Invalid".
void PhAuthRequestStart(CInetMsgOut* out, u32 command);
void PhAuth2fRequestStart(CInetMsgOut* out, u32 command);
void PhChannelRequestStart(CInetMsgOut* out, u32 command);
void PhPresenceRequestStart(CInetMsgOut* out, u32 command);

// Bit sets: the wrapper with one empty element per set bit, in table order.
void PhGroupParts(CInetMsgOut* out, u32 parts);
void PhGroupFlags(CInetMsgOut* out, u32 flags);
void PhChannelParts(CInetMsgOut* out, u32 parts);
void PhPresenceParts(CInetMsgOut* out, u32 parts);
void PhPresenceRelation(CInetMsgOut* out, u32 relation);  // nothing at all for 0

// ---------------------------------------------------------------------------------------------
// Request builders
// ---------------------------------------------------------------------------------------------
// Group: the group history converter of a group type gives the "type" and "scope" texts of the
// "Events" element of an event bit and a watch key (scope may stay empty). Texts are kept in
// the caller's buffers, size bytes each.
using PhGroupHistoryConverter = void (*)(u32 bitIndex, u64 key, char* type, char* scope,
                                         u32 size);
struct PhHistoryWatch {
    u64 key;
    u32 eventMask;
};
void PhRegisterGroupHistoryConverter(u32 groupType, PhGroupHistoryConverter converter);

void PhGroupGetInfo(CInetMsgOut* out, const PhGroupRef& group, u32 parts);
void PhGroupInvite(CInetMsgOut* out, const GUID& groupId, const PhUserRef& invited,
                   u32 groupType, const char* password, const wchar* text);
void PhGroupSetRoleData(CInetMsgOut* out, const GUID& groupId, const char* name,
                        const char* newName, u32 rank, u32 flags, const XNode* appData);
void PhGroupSetRole(CInetMsgOut* out, const GUID& groupId, const GUID& userId, u32 role);
void PhGroupSetWatch(CInetMsgOut* out, const GUID& groupId, u32 groupType, u32 parts,
                     const PhHistoryWatch* watches, u32 count);

void PhChannelInvite(CInetMsgOut* out, const PhChannelRef& channel, u32 type,
                     const PhUserRef& from, const PhUserRef& invited, const char* password,
                     const wchar* text);
void PhChannelInviteData(CInetMsgOut* out, const PhChannelRef& channel, u32 type,
                         const PhUserRef& invited, const char* password, const wchar* text,
                         const XNode* appData);
void PhChannelJoin(CInetMsgOut* out, const PhChannelRef& channel, const PhUserRef& user,
                   u32 role, u32 type, const char* password, const wchar* text, bool force,
                   const XNode* appData);
void PhChannelSetRole(CInetMsgOut* out, const PhChannelRef& channel, const GUID& portalUserId,
                      u32 role, const wchar* text);
void PhChannelSetWatch(CInetMsgOut* out, const char* channelName, u32 parts);
void PhChannelTalk(CInetMsgOut* out, const PhChannelRef& channel, const PhUserRef& from,
                   const wchar* text);

void PhPresenceGetUserInfo(CInetMsgOut* out, const PhUserRef& user, u32 parts);
void PhPresenceSetContactData(CInetMsgOut* out, const PhUserRef& user,
                              const PhUserRef& contactUserRef, u32 dataCenter,
                              const wchar* nickname);
void PhPresenceSetContactRelation(CInetMsgOut* out, const PhUserRef& user,
                                  const PhUserRef& contact, u32 dataCenter, u32 relation,
                                  const wchar* text);
void PhPresenceSetStatus(CInetMsgOut* out, const PhUserRef& user, u32 status,
                         const wchar* text);
void PhPresenceSetWatch(CInetMsgOut* out, const GUID& userId, u32 parts);
void PhPresenceWhisper(CInetMsgOut* out, const PhUserRef& user, const wchar* text);

void PhAuth2fPhoneRegisterStart(CInetMsgOut* out, const wchar* phoneNumber, u32 contactType);
void PhAuth2fPhoneRegisterFinish(CInetMsgOut* out, const wchar* otp);

void PhItemSearchCategory(CInetMsgOut* out, u32 category);
void PhItemSearchItems(CInetMsgOut* out, const GUID* guids, u32 count);
void PhGemStorePurchase(CInetMsgOut* out, u32 typeId, u32 dataId, u32 quantity,
                        u32 totalPrice);
// A zero parts mask stops the watch of the group finder.
void PhIndexSetWatch(CInetMsgOut* out, const char* groupFinder, const char* dataCenter,
                     const char* world, bool worldFlag, u32 parts);
void PhMailSetOptIn(CInetMsgOut* out, bool optIn);

// Tournament search; index is the search service's number ("Game.ov2.TrnSrch.<index>").
struct PhTournamentFilter {
    u32 startIndex = 0;
    u32 limit = 0;
    u32 randomSeed = 0;
    const u32* maps = nullptr;  // not desired
    u32 mapCount = 0;
    const u32* desiredMaps = nullptr;
    u32 desiredMapCount = 0;
    u32 flagsOn = 0;
    u32 flagsOff = 0;
    u32 respawn = 2;  // 0 individual, 1 wave, 2 both
    u32 reservedSlots[2] = {};  // minimum, maximum
    u32 respawnTime[2] = {};
    u32 scoreLimit[2] = {};
    u32 teamSize[2] = {};
    u32 timeLimit[2] = {};
};
void PhTournamentFindOwner(CInetMsgOut* out, u32 index, const GUID& ownerId, u32 parts);
void PhTournamentFind(CInetMsgOut* out, u32 index, const PhTournamentFilter& filter);
void PhTournamentBulkFind(CInetMsgOut* out, u32 index, const GUID* ids, u32 count);
void PhTournamentFindName(CInetMsgOut* out, u32 index, const wchar* name, u32 startIndex,
                          u32 numResults);
void PhTournamentFindConfig(CInetMsgOut* out, u32 index, u32 config, u32 startIndex,
                            u32 limit);

// ---------------------------------------------------------------------------------------------
// Readers
// ---------------------------------------------------------------------------------------------
u32 PhReadDataCenter(const XNode* element);  // 0 when absent
u32 PhReadJoinTime(const XNode* element);
const wchar* PhReadText(const XNode* element, CTempHeap* heap);      // at most 71 characters
const wchar* PhReadUserName(const XNode* element, CTempHeap* heap);  // 71
const wchar* PhReadNickname(const XNode* element, CTempHeap* heap);  // 71
const wchar* PhReadGroupName(const XNode* element, CTempHeap* heap);    // 119
const wchar* PhReadChannel(const XNode* element, CTempHeap* heap);      // 127
const wchar* PhReadChannelName(const XNode* element, CTempHeap* heap);  // 127
GUID PhReadUserId(const XNode* element);  // the null id when absent or unparsable
GUID PhReadGroupId(const XNode* element);
GUID PhReadContentGuid(const XNode* element);
GUID PhReadGemStoreGuid(const XNode* element);
u32 PhReadChannelRole(const XNode* element);  // 5 when absent or unknown
u32 PhReadUserRole(const XNode* element);     // "UserRole", else "Role"
u32 PhReadChannelType(const XNode* element);  // 7
u32 PhReadStatus(const XNode* element);       // 3
u32 PhReadRelation(const XNode* element);
void PhReadFlag8(const XNode* element, const char* name, u8* flags, u8 bit);
void PhReadFlag16(const XNode* element, const char* name, u16* flags, u16 bit);
const wchar* PhReadAlias(const XNode* element, CTempHeap* heap);  // 71
u32 PhReadAliasCenter(const XNode* element);                      // 0 when absent
// Seconds since the game's "Online" time, 0 when unknown or in the future.
u32 PhReadOnlineAge(const XNode* element);
u32 PhReadPrice(const XNode* element, u32 count);  // all bits set when no quantity matches
bool PhHasDiscount(const XNode* element, u32 count);
u32 PhReadDataId(const XNode* element);  // all bits set when absent
u32 PhReadTypeId(const XNode* element);
bool PhIsNewItem(const XNode* element);
