// Services/PortalCli/PortalCli.h
// The portal client: the process's one STS connection to the portal gate, one transaction per
// request with the reply handed to the requester, and the messages the portal pushes turned into
// calls on the observers.
//
// - Start once (PortalCliStart); the module state lives until the process ends. The STS
//   library's shutdown closes the two transports through the client's component.
// - Requests may be issued from any thread and return at once; results arrive later on the
//   transport's threads (the Socket pool, the STS timer, or the sending thread for a failure
//   found while sending). While no socket is connected the transport queues them and fails them
//   after 30 s.
// - A requester's callback is released exactly once, when its request object goes, whatever
//   the outcome. A reply that lacks its XML or the value the kind needs gives error 63.
// - Observers are called with the observer lock held: they must not add or remove observers
//   from inside a notification.
// - Bytes from the portal never assert: a malformed reply is error 63, a malformed push is
//   dropped.
// - Login: a gate name read before TLS is trusted only under the portal's base domains. Kept
//   because the portal expects them: the login name goes in cleartext in "GetHostname", and
//   "ChangeMyPassword" carries the old token and the unsalted legacy hash (sent only inside a
//   TLS session whose key exchange succeeded).
#pragma once

#include "Core/Basics/Guid.h"
#include "Core/Basics/Types.h"
#include "Core/Platform/NetAddr.h"
#include "Services/PortalHelpers/PortalHelpers.h"
#include "Services/StsInetError/StsInetError.h"

class CInetMsg;
class CInetMsgOut;
class IStsInetSocket;
class XNode;

constexpr u32 PORTAL_CLI_TIMEOUT_MS = 30000;
constexpr i32 PORTAL_CLI_ERROR_NO_REPLY_VALUE = 63;

// The counters of PortalCliPerfGetTotal.
enum : u32 {
    PORTAL_CLI_PERF_CONNECTED = 0,
    PORTAL_CLI_PERF_REQUESTS = 1,
    PORTAL_CLI_PERF_BYTES_RECEIVED = 4,
    PORTAL_CLI_PERF_BYTES_SENT = 5,
    PORTAL_CLI_PERF_COUNTERS = 6,
};

// The observers of the portal connection.
class IPortalCliEventNotify {
public:
    virtual void OnPortalLogin(const GUID& portalUserId) { (void)portalUserId; }
    virtual void OnPortalLogout() {}
    virtual void OnPortalError(const StsErrorCompact& error) { (void)error; }
    virtual void OnPortalResumed() {}
    virtual void OnPortalPasswordToken(u32 type, const u8* protectedBytes, u32 bytes) {
        (void)type, (void)protectedBytes, (void)bytes;
    }
    virtual void OnChannelInfo(CInetMsg* msg, const XNode* root) { (void)msg, (void)root; }
    virtual void OnChannelTalk(CInetMsg* msg, const XNode* root) { (void)msg, (void)root; }
    virtual void OnChannelMessage(CInetMsg* msg, const XNode* root) { (void)msg, (void)root; }
    virtual void OnGroupInfo(CInetMsg* msg, const XNode* root) { (void)msg, (void)root; }
    virtual void OnGroupMessage(CInetMsg* msg, const XNode* root) { (void)msg, (void)root; }
    virtual void OnReserved10() {}
    virtual void OnIndexMessage(CInetMsg* msg, const XNode* root) { (void)msg, (void)root; }
    virtual void OnReserved12() {}
    virtual void OnPresenceBroadcast(CInetMsg* msg, const XNode* root) { (void)msg, (void)root; }
    virtual void OnPresenceUserInfo(CInetMsg* msg, const XNode* root) { (void)msg, (void)root; }
    virtual void OnPresenceWhisper(CInetMsg* msg, const XNode* root) { (void)msg, (void)root; }
    virtual void OnPresenceMessage(CInetMsg* msg, const XNode* root) { (void)msg, (void)root; }
    virtual ~IPortalCliEventNotify() = default;
};

// A requester's callback.
class IPortalCliRequestNotify {
public:
    virtual ~IPortalCliRequestNotify() = default;
    // When the request object goes.
    virtual void Release() = 0;
    virtual void Unused() {}
    // The outcome: code 0 is success.
    virtual void OnResult(const StsError& status) { (void)status; }
    // The kind's result: the reply and its XML root, an id, or a list of terminated texts
    // closed by an empty text.
    virtual void OnReply(CInetMsg* msg, const XNode* root) { (void)msg, (void)root; }
    virtual void OnReply(const GUID& id) { (void)id; }
    virtual void OnReply(const wchar* texts) { (void)texts; }
};

// The handler of a request that reads the reply itself.
class IPortalCliReplyHandler {
public:
    virtual void OnReply(CInetMsg* msg, const XNode* root) = 0;

protected:
    ~IPortalCliReplyHandler() = default;
};

// The local user as the game's social context knows it (for channel roles and talk).
class IPortalCliLocalUser {
public:
    // False when there is none.
    virtual bool GetLocalUser(PhUserRef* out) = 0;

protected:
    ~IPortalCliLocalUser() = default;
};
// Installed at start-up; null removes it.
void PortalCliSetLocalUser(IPortalCliLocalUser* user);

// ---------------------------------------------------------------------------------------------
// Connection and lifetime
// ---------------------------------------------------------------------------------------------
// fixedAddress: connect there and look nothing up. plainName: the gate's plain host name; else
// host, when given, is the gate's name, or the regional name is built. Asserts
// "!s_socketManager" when called twice.
void PortalCliStart(u32 programId, const NetAddress* fixedAddress, u32 port, bool plainName,
                    const wchar* host);
void PortalCliStop();
bool PortalCliIsStopping();
u32 PortalCliPerfGetTotal(u32 counter);
bool PortalCliIsCliConn3();
// Moves the connection to another gate; true when a new connection is being made.
bool PortalCliRedirect(const char* host, bool keep, bool useCliConn3);
void PortalCliDisconnect();
IStsInetSocket* PortalCliGetSocket();
// The gate host name (UTF-8) in out.
void PortalCliGetHostName(char* out, u32 bytes);
void PortalCliNotifyAdd(IPortalCliEventNotify* notify);
void PortalCliNotifyRemove(IPortalCliEventNotify* notify);
// Sends a finished message without a transaction; asserts "msg" on null.
void PortalCliSendMessage(CInetMsgOut* msg);
// The portal user id of the last successful login.
GUID PortalCliGetUserId();

// ---------------------------------------------------------------------------------------------
// Requests (caller may be null)
// ---------------------------------------------------------------------------------------------
void PortalCliCreateSession(IPortalCliRequestNotify* caller);
// "To" is the user's gate unless the portal name is empty and the id null.
void PortalCliGetUserInfo(const GUID& userId, const char* portalName,
                          IPortalCliReplyHandler* handler, IPortalCliRequestNotify* caller);
// The password token (type 0 to 2) is computed for both names; the hashes and the password's
// copy are wiped once the request is written. Another type gives error 11.
void PortalCliChangeLoginName(const wchar* oldName, const wchar* password, u32 tokenType,
                              const wchar* newName, IPortalCliRequestNotify* caller);
void PortalCliListGameAccounts(const char* gameCode, IPortalCliRequestNotify* caller);
void PortalCliRequestGameToken(const char* gameCode, const char* accountAlias,
                               IPortalCliRequestNotify* caller);
void PortalCliChannelInvite(const PhChannelRef& channel, u32 type, const PhUserRef& from,
                            const PhUserRef& invited, const char* password, const wchar* text,
                            IPortalCliRequestNotify* caller);
void PortalCliChannelInviteDirect(const PhChannelRef& channel, u32 type,
                                  const PhUserRef& invited, const char* password,
                                  const wchar* text, IPortalCliRequestNotify* caller);
void PortalCliChannelJoin(const PhChannelRef& channel, const PhUserRef& user, u32 role,
                          u32 type, const char* password, const wchar* text, bool force,
                          IPortalCliRequestNotify* caller);
// For the local user (IPortalCliLocalUser); without one the caller gets error 7.
void PortalCliChannelSetRole(const wchar* channel, const GUID& userId, u32 role,
                             const wchar* text, IPortalCliRequestNotify* caller);
void PortalCliChannelTalk(const wchar* channel, const wchar* text,
                          IPortalCliRequestNotify* caller);
void PortalCliGroupGetInfo(const PhGroupRef& group, u32 parts, IPortalCliRequestNotify* caller);
void PortalCliGroupInvite(const GUID& groupId, const PhUserRef& invited, u32 groupType,
                          const char* password, const wchar* text,
                          IPortalCliRequestNotify* caller);
void PortalCliGroupSetRoleData(const GUID& groupId, const char* name, const char* newName,
                               u32 rank, u32 flags, IPortalCliRequestNotify* caller);
void PortalCliGroupSetRole(const GUID& groupId, const GUID& userId, u32 role,
                           IPortalCliRequestNotify* caller);
void PortalCliGroupSetWatch(const GUID& groupId, u32 groupType, u32 parts,
                            const PhHistoryWatch* watches, u32 count,
                            IPortalCliRequestNotify* caller);
void PortalCliIndexSetWatch(const char* groupFinder, const char* dataCenter, const char* world,
                            bool worldFlag, u32 parts, IPortalCliRequestNotify* caller);
void PortalCliItemSearchCategory(u32 category, IPortalCliRequestNotify* caller);
void PortalCliItemSearchItem(const GUID* guids, u32 count, IPortalCliRequestNotify* caller);
void PortalCliGemStorePurchase(u32 typeId, u32 dataId, u32 quantity, u32 totalPrice,
                               IPortalCliRequestNotify* caller);
void PortalCliPresenceGetUserInfo(const PhUserRef& user, u32 parts,
                                  IPortalCliRequestNotify* caller);
void PortalCliPresenceSetContactData(const PhUserRef& user, const PhUserRef& contact,
                                     u32 dataCenter, const wchar* nickname,
                                     IPortalCliRequestNotify* caller);
void PortalCliPresenceSetContactRelation(const PhUserRef& user, const PhUserRef& contact,
                                         u32 dataCenter, u32 relation, const wchar* text,
                                         IPortalCliRequestNotify* caller);
void PortalCliPresenceSetStatus(const PhUserRef& user, u32 status, const wchar* text,
                                IPortalCliRequestNotify* caller);
void PortalCliPresenceWhisper(const PhUserRef& user, const wchar* text,
                              IPortalCliRequestNotify* caller);
void PortalCliMailSetOptIn(bool optIn, IPortalCliRequestNotify* caller);
// A request the caller built; the reply handler (Ex) reads the reply when it has XML.
void PortalCliSendTransaction(CInetMsgOut* msg, u32 replyFlags, IPortalCliRequestNotify* caller);
void PortalCliSendTransactionEx(CInetMsgOut* msg, u32 replyFlags, IPortalCliRequestNotify* caller,
                                IPortalCliReplyHandler* handler);

// ---------------------------------------------------------------------------------------------
// Login (the rules the login steps share)
// ---------------------------------------------------------------------------------------------
constexpr u32 PORTAL_CLI_LOGIN_NAME_MAX = 63;  // characters of a login name
constexpr u32 PORTAL_CLI_PASSWORD_MAX = 99;    // characters of a password
constexpr i32 PORTAL_CLI_ERROR_BAD_CREDENTIALS = 11;
constexpr i32 PORTAL_CLI_ERROR_BAD_GATE = 4;
constexpr i32 PORTAL_CLI_ERROR_LOGIN_UNAVAILABLE = 51;

// The caller's parameters of a login.
struct PortalCliLoginParams {
    u32 transportMode = 0;  // 0 follow the gate; 1 never CliConn3; 2 always CliConn3
    char provider[64] = {}; // UTF-8; empty means "Portal"
    u8 reserved[128] = {};
    bool askGateFirst = true;
    bool savePassword = false;
};

// The caller's callback of a login, logout or account call; Release comes after the final report.
class IPortalCliLoginNotify {
public:
    virtual ~IPortalCliLoginNotify() = default;
    virtual void Release() = 0;
    // Code 0 is success.
    virtual void OnLoginError(const StsErrorCompact& error) = 0;
    virtual void OnError(const StsError& error);
    virtual void OnLoginDone(const GUID& userId, bool emailVerified, u32 reserved,
                             const char* gateHost) {
        (void)userId, (void)emailVerified, (void)reserved, (void)gateHost;
    }
    // The login waits for the player or an out-of-band approval (second-factor kind).
    virtual void OnLoginWaiting(u32 kind) { (void)kind; }
    virtual void OnAuthPromptInput(const wchar* message, const GUID& inputId) {
        (void)message, (void)inputId;
    }
    virtual void OnAuthPromptHeader(const wchar* header) { (void)header; }
    virtual void Unused8() {}
    virtual void OnLoginProvider(const char* provider) { (void)provider; }
};

// Answers at once: OnLoginError 51, then Release.
void PortalCliLoginUnavailable(u32 a, u32 b, u32 c, u32 d, u32 e, IPortalCliLoginNotify* caller);
// True when the system's data protection opens the bytes; the clear copy is wiped at once.
bool PortalCliTokenIsUsable(const u8* protectedBytes, u32 bytes);
// Both within their limits (name 1..63, password up to 99 characters). Longer ones are refused,
// never cut: a cut password would log in as a different secret.
bool PortalCliLoginArgsFit(const wchar* loginName, const wchar* password);
// The code a TLS alert gives the login; 0 when it is ignored (a warning).
i32 PortalCliAlertCode(u32 level, u32 description);
// A gate name from a reply read before TLS is trusted only under one of the configured portal
// base domains (DnsNameGetBase, every set); a forged reply could else send the login to any
// host holding a certificate for its own name.
bool PortalCliGateNameAllowed(const char* host);
