// Name tables, references, element writers and readers shared by every portal service.
#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Time.h"
#include "Services/InetMsg/InetMsgOut.h"
#include "Services/PortalHelpers/PhPrivate.h"
#include "Services/PortalHelpers/PortalHelpers.h"
#include "Services/TempHeap/TempHeap.h"
#include "Services/Time/Iso8601.h"
#include "Services/TokenTable/TokenTable.h"
#include "Services/TokenTable/TournSearchTokens.h"
#include "Services/Xml/XParser.h"

namespace {

// The text of a child, "" when absent.
const char* PhChildText(const XNode* node, const char* name) {
    return XChildText(node, name, "");
}

// -------------------------------------------------------------------------------------------
// Tables
// -------------------------------------------------------------------------------------------
const TokenPair s_services[] = {
    {"Account", 1}, {"Auth", 2},  {"Auth2f", 3},     {"Channel", 4},     {"Gate", 5},
    {"Game", 6},    {"GemStore", 7}, {"Group", 8},   {"Index", 9},       {"ItemSearch", 10},
    {"Leaderboard", 11}, {"Mail", 12}, {"Presence", 13}};
const TokenPair s_authCommands[] = {
    {"Invalid", 0},          {"ListGameAccounts", 1},  {"AddProductKey", 2},
    {"BanUser", 3},          {"ChangeLoginName", 4},   {"ChangeMyLoginName", 5},
    {"ChangeMyPassword", 6}, {"ChangePassword", 7},    {"ChangeUserName", 8},
    {"CheckUserName", 9},    {"CreateAccount", 10},    {"GetHostname", 11},
    {"GetUserEmail", 12},    {"GetUserInfo", 13},      {"GrantRole", 14},
    {"LinkGameAccount", 15}, {"ListMyGameAccounts", 16}, {"LoginFinish", 17},
    {"LogoutMyClient", 18},  {"RemoveGameAccount", 19}, {"ResendMail", 20},
    {"ResetLoginName", 21},  {"ResetPassword", 22},    {"Resume", 23},
    {"RequestGameToken", 24}, {"SearchGameAccounts", 25}, {"SetRole", 26},
    {"StartSsoLogin", 27},   {"StartTls", 28},         {"UpgradeSsoLogin", 29},
    {"WaitForSsoAuthz", 30}};
const TokenPair s_auth2fCommands[] = {{"Invalid", 0},     {"Check", 1},
                                      {"PhoneRegisterStart", 2}, {"PhoneRegisterFinish", 3},
                                      {"WaitForAuthz", 4}, {"Upgrade", 5},
                                      {"Unregister", 6}};
const TokenPair s_groupCommands[] = {{"GetGroupInfo", 1}, {"Invite", 2}, {"Join", 3},
                                     {"SetRole", 4},      {"SetRoleData", 5}, {"SetWatch", 6}};
const TokenPair s_groupMessages[] = {{"GroupInfo", 1}, {"GetGroupInfo", 2}};
const TokenPair s_groupTypes[] = {{"ov2:Guild", 0}, {"ov2:Pvp.Roster", 1}};
const TokenPair s_channelCommands[] = {{"GetChannelInfo", 1}, {"Invite", 2},  {"Join", 3},
                                       {"JoinExisting", 4},   {"SetChannelData", 5},
                                       {"SetRole", 6},        {"SetWatch", 7}, {"Talk", 8}};
const TokenPair s_channelMessages[] = {{"ChannelInfo", 1}, {"Talk", 2}};
// Value 2 has two names; the first is the one written.
const TokenPair s_channelTypes[] = {{"ov2:All", 0},       {"grp:Member", 1},
                                    {"ov2:Party.Ui?", 2}, {"ov2:Pvp.Ui?", 2},
                                    {"ov2:Squad?", 4},    {"ov2:Team?", 5},
                                    {"ov2:Wvw?", 6}};
const TokenPair s_channelRoles[] = {{"none", 0},    {"applied", 1}, {"requested", 1},
                                    {"invited", 2}, {"member", 3},  {"admin", 4}};
const TokenPair s_presenceCommands[] = {{"GetUserInfo", 1}, {"SetContactData", 2},
                                        {"SetContactRelation", 3}, {"SetStatus", 4},
                                        {"SetUserData", 5}, {"SetWatch", 6}, {"Whisper", 7}};
const TokenPair s_presenceMessages[] = {{"Broadcast", 1}, {"UserInfo", 2}, {"Whisper", 3}};
const TokenPair s_statuses[] = {{"online", 0}, {"offline", 1}, {"away", 2}};
const TokenPair s_itemSearchCommands[] = {{"GemStoreSearch", 1}};
const TokenPair s_gemStoreCommands[] = {{"Purchase", 1}};
const TokenPair s_indexCommands[] = {{"SetWatch", 1}};
const TokenPair s_mailCommands[] = {{"SetOptIn", 1}};
const TokenPair s_passwordTypes[] = {
    {"srp", 0}, {"srp2", 1}, {"ov1", 2}, {"ssoPasswordToken", 255}};
const TokenPair s_authTypes[] = {{"None", 0},  {"SMS", 1},  {"Smartphone", 2}, {"Vasco", 3},
                                 {"Email", 4}, {"Totp", 5}, {"MultiInput", 6}};
const TokenPair s_contactTypes[] = {{"ContactCall", 0}, {"ContactSms", 1}};

struct STableDef {
    const TokenPair* pairs;
    u32 count;
};
#define PH_TABLE(a) {a, u32(sizeof(a) / sizeof(a[0]))}
const STableDef s_tableDefs[] = {
    PH_TABLE(s_services),         PH_TABLE(s_authCommands),     PH_TABLE(s_auth2fCommands),
    PH_TABLE(s_groupCommands),    PH_TABLE(s_groupMessages),    PH_TABLE(s_groupTypes),
    PH_TABLE(s_channelCommands),  PH_TABLE(s_channelMessages),  PH_TABLE(s_channelTypes),
    PH_TABLE(s_channelRoles),     PH_TABLE(s_presenceCommands), PH_TABLE(s_presenceMessages),
    PH_TABLE(s_statuses),         PH_TABLE(s_itemSearchCommands), PH_TABLE(s_gemStoreCommands),
    PH_TABLE(s_indexCommands),    PH_TABLE(s_mailCommands),     PH_TABLE(s_passwordTypes),
    PH_TABLE(s_authTypes),        PH_TABLE(s_contactTypes)};
#undef PH_TABLE
static_assert(sizeof(s_tableDefs) / sizeof(s_tableDefs[0]) == PH_TABLES);

struct STables {
    CTokenTable tables[PH_TABLES];
    STables() {
        for (u32 i = 0; i < PH_TABLES; ++i)
            tables[i].Init(s_tableDefs[i].count, s_tableDefs[i].pairs);
    }
};

const STables& Tables() {
    static const STables s_tables;
    return s_tables;
}

// Reads a whole unsigned decimal number; false for anything else or an overflow.
bool ParseDecimal(const char* text, u32* value) {
    if (!text || !*text)
        return false;
    u64 n = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        n = n * 10 + u32(*p - '0');
        if (n > 0xFFFFFFFFull)
            return false;
    }
    *value = u32(n);
    return true;
}

u32 ChildNumber(const XNode* element, const char* name, u32 defaultValue) {
    u32 value;
    return ParseDecimal(PhChildText(element, name), &value) ? value : defaultValue;
}

GUID ChildGuid(const XNode* element, const char* name) {
    GUID id = {};
    const char* text = PhChildText(element, name);
    if (!GuidFromText(text, &id))
        id = GUID{};
    return id;
}

const wchar* HeapWide(const char* text, u32 maxChars, CTempHeap* heap) {
    if (!heap)
        return nullptr;
    auto* out = static_cast<wchar*>(heap->Alloc((maxChars + 1) * sizeof(wchar)));
    out[0] = 0;
    if (text && *text)
        StrUtf8ToWide(out, text, maxChars + 1);
    return out;
}

const wchar* ChildWide(const XNode* element, const char* name, u32 maxChars, CTempHeap* heap) {
    return HeapWide(PhChildText(element, name), maxChars, heap);
}

void WriteBits(CInetMsgOut* out, const char* wrapper, const PhBitName* bits, u32 count,
               u32 mask) {
    out->ElementBegin(wrapper);
    for (u32 i = 0; i < count; ++i)
        PhFlagElement(out, bits[i].bit, mask, bits[i].name);
    out->ElementEnd();
}

const PhBitName s_groupParts[] = {
    {1, "AppData"}, {2, "Events"}, {4, "Members"}, {8, "Rules"}, {16, "Size"}};
const PhBitName s_groupFlags[] = {{1, "Admin"},  {2, "Applied"}, {4, "Design"},
                                  {8, "Invited"}, {16, "Join"},  {32, "Listen"},
                                  {64, "PeerAdmin"}, {128, "Talk"}};
const PhBitName s_channelParts[] = {{1, "AppData"}, {2, "Members"}, {4, "Rules"}};
const PhBitName s_presenceParts[] = {{1, "Status"},    {2, "Aliases"}, {4, "AppData"},
                                     {8, "Contacts"},  {16, "Channels"}, {32, "Groups"},
                                     {128, "Talk"},    {256, "Whisper"}};
const PhBitName s_presenceRelation[] = {{1, "Keep"},   {2, "Ignore"}, {4, "Block"},
                                        {8, "Follow"}, {16, "Invite"}, {32, "Follower"},
                                        {64, "Inviter"}};
template <class T, u32 N>
constexpr u32 Count(const T (&)[N]) {
    return N;
}

void StartFromTable(CInetMsgOut* out, EPhTable table, u32 command, const char* service) {
    const char* name = PhTableName(table, command);
    out->StartRequest(name ? name : "Invalid", service);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------------------------
const char* PhGameCodeA() {
    return "ov2";
}

const wchar* PhGameCode() {
    return u"ov2";
}

const CTokenTable& PhTable(EPhTable table) {
    ASSERT(table < PH_TABLES);
    return Tables().tables[table < PH_TABLES ? table : PH_TABLE_SERVICE];
}

const char* PhTableName(EPhTable table, u32 value) {
    const char* name = nullptr;
    return PhTable(table).FindName(value, &name) ? name : nullptr;
}

u32 PhTableValue(EPhTable table, const char* name, u32 defaultValue) {
    u32 value;
    if (!name || !*name || !PhTable(table).FindValue(name, &value))
        return defaultValue;
    return value;
}

u32 PhServiceFromName(const char* name) {
    return PhTableValue(PH_TABLE_SERVICE, name, PH_SERVICE_UNKNOWN);
}

const char* PhServiceName(u32 service) {
    const char* name = PhTableName(PH_TABLE_SERVICE, service);
    return name ? name : "Invalid";
}

u32 PhPasswordTypeFromName(const char* name) {
    return PhTableValue(PH_TABLE_PASSWORD_TYPES, name, PH_PASSWORD_NONE);
}

const char* PhPasswordTypeName(u32 type) {
    return PhTableName(PH_TABLE_PASSWORD_TYPES, type);
}

u32 PhAuthTypeFromName(const char* name) {
    return PhTableValue(PH_TABLE_AUTH_TYPES, name, PH_AUTH_TYPE_UNKNOWN);
}

const char* PhAuthTypeName(u32 type) {
    return PhTableName(PH_TABLE_AUTH_TYPES, type);
}

u32 PhTournamentStatusFromName(const char* name) {
    return TournSearchActivityFromName(name);
}

const char* PhTournamentFlagName(u32 flag) {
    const char* name = nullptr;
    return TournSearchTable(TOURN_SEARCH_TABLE_GAME_FLAGS).FindName(flag, &name) ? name
                                                                                  : nullptr;
}

u32 PhReadGroupType(const char* name) {
    return PhTableValue(PH_TABLE_GROUP_TYPES, name, NET_PORTAL_GROUP_TYPES);
}

u32 PhGroupMsgType(const char* name) {
    return PhTableValue(PH_TABLE_GROUP_MESSAGES, name, 0);
}

u32 PhChannelMsgType(const char* name) {
    return PhTableValue(PH_TABLE_CHANNEL_MESSAGES, name, 0);
}

u32 PhPresenceMsgType(const char* name) {
    return PhTableValue(PH_TABLE_PRESENCE_MESSAGES, name, 0);
}

const char* PhChannelRoleName(u32 role) {
    ASSERT(role < NET_PORTAL_CHANNEL_ROLES);
    return PhTableName(PH_TABLE_CHANNEL_ROLES, role);
}

const char* PhStatusName(u32 status) {
    ASSERT(status < NET_PORTAL_STATUSES);
    return PhTableName(PH_TABLE_STATUSES, status);
}

// ---------------------------------------------------------------------------------------------
// References
// ---------------------------------------------------------------------------------------------
PhUserRef::PhUserRef(const wchar* userName, const GUID& userId) : id(userId) {
    if (userName)
        StrWideToUtf8(name, userName, sizeof(name));
}

PhChannelRef::PhChannelRef(const wchar* channel, const PhUserRef& owner) : user(owner) {
    if (channel)
        StrWideToUtf8(channelName, channel, sizeof(channelName));
}

PhGroupRef::PhGroupRef(const wchar* groupName, const GUID& groupId) : id(groupId) {
    if (groupName)
        StrWideToUtf8(name, groupName, sizeof(name));
}

void PhUserRefFormat(const PhUserRef& ref, char* buffer, u32 size) {
    ASSERT(ref.IsValid());
    char id[GUID_STRING_CHARS];
    GuidToString(ref.id, id, sizeof(id));
    if (PhGuidIsZero(ref.id))
        StrPrintf(buffer, size, "@%s", ref.name);
    else if (ref.name[0])
        StrPrintf(buffer, size, "$%s;%s", id, ref.name);
    else
        StrPrintf(buffer, size, "$%s", id);
}

void PhChannelRefFormat(const PhChannelRef& ref, char* buffer, u32 size) {
    ASSERT(ref.IsValid());
    if (ref.channelName[0]) {
        if (StrChr(ref.channelName, '$'))
            StrCopy(buffer, ref.channelName, size);
        else
            StrPrintf(buffer, size, "$%s", ref.channelName);
        return;
    }
    if (!ref.user.IsValid()) {
        if (size)
            buffer[0] = 0;
        return;
    }
    char user[300];
    PhUserRefFormat(ref.user, user, sizeof(user));
    StrPrintf(buffer, size, "@user:%s", user);
}

void PhGroupRefFormat(const PhGroupRef& ref, char* buffer, u32 size) {
    ASSERT(ref.IsValid());
    if (!PhGuidIsZero(ref.id) && !ref.name[0]) {
        char id[GUID_STRING_CHARS];
        GuidToString(ref.id, id, sizeof(id));
        StrPrintf(buffer, size, "$%s", id);
    } else {
        StrPrintf(buffer, size, "@%s", ref.name);
    }
}

void PhGameScope(u32 number, char* out, u32 size) {
    ASSERT(out);
    if (!out)
        return;
    if (number == 0)
        StrCopy(out, PhGameCodeA(), size);
    else
        StrPrintf(out, size, "%s.%u", PhGameCodeA(), number);
}

// ---------------------------------------------------------------------------------------------
// Addresses and headers
// ---------------------------------------------------------------------------------------------
void PortalCliGateAddress(CInetMsgOut* out, const GUID& userId, const char* portalName,
                          const char* loginName, const char* address) {
    ASSERT(out);
    if (!out)
        return;
    char to[128];
    char id[GUID_STRING_CHARS];
    GuidToString(userId, id, sizeof(id));
    if (address) {
        StrPrintf(to, sizeof(to), "$%s", address);
    } else if (PhGuidIsZero(userId)) {
        if (portalName) {
            StrPrintf(to, sizeof(to), "@%s", portalName);
        } else if (loginName) {
            StrPrintf(to, sizeof(to), "@login:%s", loginName);
        } else {
            ASSERT_TEXT(false, "None of portal id or name specified");
            return;
        }
    } else if (portalName) {
        StrPrintf(to, sizeof(to), "$%s;%s", id, portalName);
    } else {
        StrPrintf(to, sizeof(to), "$%s", id);
    }
    out->HeaderText('t', to);
}

void PhSetFromUser(CInetMsgOut* out, const PhUserRef& user) {
    ASSERT(out);
    ASSERT_TEXT(user.IsValid(), "userRef.IsValid()");
    if (!out || !user.IsValid())
        return;
    char from[104];
    PhUserRefFormat(user, from, sizeof(from));
    out->HeaderText('f', from);
}

void PhSetToUser(CInetMsgOut* out, const PhUserRef& user) {
    ASSERT_TEXT(user.IsValid(), "userRef.IsValid()");
    if (!user.IsValid())
        return;
    char to[300];
    PhUserRefFormat(user, to, sizeof(to));
    out->HeaderText('t', to);
}

void PhSetToChannel(CInetMsgOut* out, const PhChannelRef& channel) {
    if (!channel.IsValid())
        return;
    char to[420];
    PhChannelRefFormat(channel, to, sizeof(to));
    out->HeaderText('t', to);
}

void PhSetToGroup(CInetMsgOut* out, const PhGroupRef& group) {
    if (!group.IsValid())
        return;
    char to[122];
    PhGroupRefFormat(group, to, sizeof(to));
    out->HeaderText('t', to);
}

void PhSetToId(CInetMsgOut* out, const GUID& id) {
    char text[GUID_STRING_CHARS];
    GuidToString(id, text, sizeof(text));
    char to[GUID_STRING_CHARS + 1];
    StrPrintf(to, sizeof(to), "$%s", text);
    out->HeaderText('t', to);
}

void PhSetTo(CInetMsgOut* out, const char* text) {
    out->HeaderText('t', text);
}

// ---------------------------------------------------------------------------------------------
// Element writers
// ---------------------------------------------------------------------------------------------
void PhTextRequired(CInetMsgOut* out, const char* name, const char* value) {
    ASSERT_TEXT(value != nullptr, "value != NULL");
    out->ElementText(name, value ? value : "");
}

void PhTextWRequired(CInetMsgOut* out, const char* name, const wchar* value) {
    ASSERT_TEXT(value != nullptr, "value != NULL");
    out->ElementTextW(name, value ? value : u"");
}

void PhTextOptional(CInetMsgOut* out, const char* name, const char* value) {
    if (value && *value)
        out->ElementText(name, value);
}

void PhTextWOptional(CInetMsgOut* out, const char* name, const wchar* value) {
    if (value && *value)
        out->ElementTextW(name, value);
}

void PhGuidRequired(CInetMsgOut* out, const char* name, const GUID& value) {
    ASSERT_TEXT(!PhGuidIsZero(value), "!value.IsZero()");
    out->ElementGuid(name, value);
}

void PhGuidOptional(CInetMsgOut* out, const char* name, const GUID& value) {
    if (!PhGuidIsZero(value))
        out->ElementGuid(name, value);
}

void PhUInt(CInetMsgOut* out, const char* name, u32 value) {
    char text[12];
    StrPrintf(text, sizeof(text), "%u", value);
    out->ElementText(name, text);
}

void PhUIntRequired(CInetMsgOut* out, const char* name, u32 value) {
    ASSERT_TEXT(value != 0, "value != 0");
    PhUInt(out, name, value);
}

void PhUIntOptional(CInetMsgOut* out, const char* name, u32 value) {
    if (value)
        PhUInt(out, name, value);
}

void PhFlagElement(CInetMsgOut* out, u32 bit, u32 mask, const char* name) {
    if (bit & mask)
        out->ElementText(name, "");
}

void PhAttrRequired(CInetMsgOut* out, const char* name, const char* value) {
    ASSERT_TEXT(value != nullptr, "value != NULL");
    out->Attribute(name, value ? value : "");
}

void PhAttrOptional(CInetMsgOut* out, const char* name, const char* value) {
    if (value && *value)
        out->Attribute(name, value);
}

void PhAppData(CInetMsgOut* out, const XNode* node) {
    if (!node)
        return;
    if (StrCmpI(node->Name(), "AppData") == 0) {
        out->WriteNode(node);
        return;
    }
    out->ElementBegin("AppData");
    out->WriteNode(node);
    out->ElementEnd();
}

void PhRequestBegin(CInetMsgOut* out) {
    out->ElementBegin("Request");
}

void PhRequestEnd(CInetMsgOut* out) {
    out->ElementEnd();
    out->EndHead();
}

void PhAuthRequestStart(CInetMsgOut* out, u32 command) {
    StartFromTable(out, PH_TABLE_AUTH_COMMANDS, command, "Auth");
}

void PhAuth2fRequestStart(CInetMsgOut* out, u32 command) {
    StartFromTable(out, PH_TABLE_AUTH2F_COMMANDS, command, "Auth2f");
}

void PhChannelRequestStart(CInetMsgOut* out, u32 command) {
    StartFromTable(out, PH_TABLE_CHANNEL_COMMANDS, command, "Channel");
}

void PhPresenceRequestStart(CInetMsgOut* out, u32 command) {
    StartFromTable(out, PH_TABLE_PRESENCE_COMMANDS, command, "Presence");
}

void PhStartRequest(CInetMsgOut* out, EPhTable table, u32 command, const char* service) {
    StartFromTable(out, table, command, service);
}

void PhGroupParts(CInetMsgOut* out, u32 parts) {
    WriteBits(out, "Parts", s_groupParts, Count(s_groupParts), parts);
}

void PhGroupPartsOpen(CInetMsgOut* out, u32 parts) {
    out->ElementBegin("Parts");
    for (const PhBitName& b : s_groupParts)
        PhFlagElement(out, b.bit, parts, b.name);
}

void PhGroupFlags(CInetMsgOut* out, u32 flags) {
    WriteBits(out, "Flags", s_groupFlags, Count(s_groupFlags), flags);
}

void PhChannelParts(CInetMsgOut* out, u32 parts) {
    WriteBits(out, "Parts", s_channelParts, Count(s_channelParts), parts);
}

void PhPresenceParts(CInetMsgOut* out, u32 parts) {
    WriteBits(out, "Parts", s_presenceParts, Count(s_presenceParts), parts);
}

void PhPresenceRelation(CInetMsgOut* out, u32 relation) {
    if (relation)
        WriteBits(out, "Relation", s_presenceRelation, Count(s_presenceRelation), relation);
}

void PhUserElements(CInetMsgOut* out, const PhUserRef& user) {
    PhGuidOptional(out, "UserId", user.id);
    PhTextOptional(out, "UserName", user.name);
}

// ---------------------------------------------------------------------------------------------
// Readers
// ---------------------------------------------------------------------------------------------
u32 PhReadDataCenter(const XNode* element) {
    return ChildNumber(element, "DataCenter", 0);
}

u32 PhReadJoinTime(const XNode* element) {
    return ChildNumber(element, "JoinTime", 0);
}

const wchar* PhReadText(const XNode* element, CTempHeap* heap) {
    return ChildWide(element, "Text", 71, heap);
}

const wchar* PhReadUserName(const XNode* element, CTempHeap* heap) {
    return ChildWide(element, "UserName", 71, heap);
}

const wchar* PhReadNickname(const XNode* element, CTempHeap* heap) {
    return ChildWide(element, "Nickname", 71, heap);
}

const wchar* PhReadGroupName(const XNode* element, CTempHeap* heap) {
    return ChildWide(element, "GroupName", 119, heap);
}

const wchar* PhReadChannel(const XNode* element, CTempHeap* heap) {
    return ChildWide(element, "Channel", 127, heap);
}

const wchar* PhReadChannelName(const XNode* element, CTempHeap* heap) {
    return ChildWide(element, "Name", 127, heap);
}

GUID PhReadUserId(const XNode* element) {
    return ChildGuid(element, "UserId");
}

GUID PhReadGroupId(const XNode* element) {
    return ChildGuid(element, "GroupId");
}

GUID PhReadContentGuid(const XNode* element) {
    return ChildGuid(element, "ContentGuid");
}

// A missing id is the portal's doing, not ours: the null id, never an assertion.
GUID PhReadGemStoreGuid(const XNode* element) {
    return ChildGuid(element, "GemStoreGuid");
}

u32 PhReadChannelRole(const XNode* element) {
    return PhTableValue(PH_TABLE_CHANNEL_ROLES, PhChildText(element, "Role"),
                        NET_PORTAL_CHANNEL_ROLES);
}

u32 PhReadUserRole(const XNode* element) {
    const char* text = PhChildText(element, "UserRole");
    if (!*text)
        text = PhChildText(element, "Role");
    return PhTableValue(PH_TABLE_CHANNEL_ROLES, text, NET_PORTAL_CHANNEL_ROLES);
}

u32 PhReadChannelType(const XNode* element) {
    return PhTableValue(PH_TABLE_CHANNEL_TYPES, PhChildText(element, "Type"),
                        NET_PORTAL_CHANNEL_TYPES);
}

u32 PhReadStatus(const XNode* element) {
    return PhTableValue(PH_TABLE_STATUSES, PhChildText(element, "Status"), NET_PORTAL_STATUSES);
}

u32 PhReadRelation(const XNode* element) {
    const XNode* relation = XFirstNode(element, "Relation");
    u32 bits = 0;
    for (const PhBitName& b : s_presenceRelation) {
        if (XFirstNode(relation, b.name))
            bits |= b.bit;
    }
    return bits;
}

void PhReadFlag8(const XNode* element, const char* name, u8* flags, u8 bit) {
    if (XFirstNode(element, name))
        *flags = u8(*flags | bit);
    else
        *flags = u8(*flags & ~bit);
}

void PhReadFlag16(const XNode* element, const char* name, u16* flags, u16 bit) {
    if (XFirstNode(element, name))
        *flags = u16(*flags | bit);
    else
        *flags = u16(*flags & ~bit);
}

namespace {
const XNode* AliasNode(const XNode* element) {
    const XNode* aliases = XFirstNode(element, "Aliases");
    const XNode* alias = XFirstNode(aliases, "Alias");
    return alias ? alias : XFirstNode(element, "Alias");
}
}  // namespace

const wchar* PhReadAlias(const XNode* element, CTempHeap* heap) {
    const XNode* alias = AliasNode(element);
    return HeapWide(alias ? alias->Value() : "", 71, heap);
}

u32 PhReadAliasCenter(const XNode* element) {
    const XNode* alias = AliasNode(element);
    u32 value;
    if (!alias || !ParseDecimal(alias->AttributeText("center"), &value))
        return 0;
    return value;
}

u32 PhReadOnlineAge(const XNode* element) {
    const XNode* times = XFirstNode(element, "OnlineTimes");
    for (const XNode* online = XFirstNode(times, "Online"); online;
         online = online->NextSibling("Online")) {
        const char* scope = online->AttributeText("scope");
        if (!scope || StrCmpI(scope, PhGameCodeA()) != 0)
            continue;
        u32 age;
        if (!ParseDecimal(online->AttributeText("age"), &age) || age == 0xFFFFFFFF)
            return 0;
        const u32 now = TimeGetSeconds();
        return age > now ? 0 : now - age;
    }
    return 0;
}

namespace {
const XNode* FindQuantity(const XNode* element, u32 count) {
    const XNode* quantities = XFirstNode(element, "Quantities");
    for (const XNode* q = XFirstNode(quantities, "Quantity"); q; q = q->NextSibling("Quantity")) {
        u32 n;
        if (ParseDecimal(PhChildText(q, "Count"), &n) && n == count)
            return q;
    }
    return nullptr;
}
}  // namespace

u32 PhReadPrice(const XNode* element, u32 count) {
    const XNode* q = FindQuantity(element, count);
    if (!q)
        return 0xFFFFFFFF;
    if (XFirstNode(q, "DiscountPrice"))
        return ChildNumber(q, "DiscountPrice", 0xFFFFFFFF);
    return ChildNumber(q, "Price", 0xFFFFFFFF);
}

bool PhHasDiscount(const XNode* element, u32 count) {
    return XFirstNode(FindQuantity(element, count), "DiscountPrice") != nullptr;
}

u32 PhReadDataId(const XNode* element) {
    return ChildNumber(element, "DataId", 0xFFFFFFFF);
}

u32 PhReadTypeId(const XNode* element) {
    return ChildNumber(element, "TypeId", 0xFFFFFFFF);
}

bool PhIsNewItem(const XNode* element) {
    const u64 available = TimeParseIso8601(PhChildText(element, "Available"));
    if (available == 0)
        return false;
    const u64 now = TimeGetSystemFileTime();
    constexpr u64 NEW_SPAN = 241920ull * 10000000ull;
    return available <= now && now - available < NEW_SPAN;
}
