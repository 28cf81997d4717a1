// Services/PortalCli/PortalCliPrivate.h
// What the parts of the portal client share inside the module.
#pragma once

#include "Core/Basics/Guid.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

class CInetMsgOut;
class IStsInetMgr;
class IStsInetSocket;
class IStsInetTransNotify;

// The login's view of the sockets (installed by the login; null: none).
class IPortalCliSocketEvents {
public:
    virtual void OnSocketConnected(IStsInetSocket* socket) = 0;
    virtual void OnSocketDisconnected(IStsInetSocket* socket) = 0;

protected:
    ~IPortalCliSocketEvents() = default;
};
void PortalCliSetSocketEvents(IPortalCliSocketEvents* events);

// The transport requests go to (null before start and after the shutdown).
IStsInetMgr* PortalCliManager();
void PortalCliCountRequest(i32 delta);
class IPortalCliLocalUser;
IPortalCliLocalUser* PortalCliLocalUser();
void PortalCliSetUserId(const GUID& id);
// Back to the state before PortalCliStart (for tests, after the STS library's shutdown).
void PortalCliResetState();
class CInetMsg;
class XNode;
// A message the portal pushed: to the observers of its service and name (none without XML).
void PortalCliDispatchPush(CInetMsg* msg);
class IStsComponent;
// The client's part in the STS library's shutdown.
IStsComponent* PortalCliComponent();

// The bodies of the login's requests (start line, "Request" body, head ended).
void PortalCliAuthWriteGetHostname(CInetMsgOut* out, const char* loginName, const char* provider);
void PortalCliAuthWriteStartTls(CInetMsgOut* out);
enum EPortalCliSecret : u32 {
    PORTAL_CLI_SECRET_PASSWORD = 0,
    PORTAL_CLI_SECRET_TOKEN = 1,
    PORTAL_CLI_SECRET_KEY_DATA = 2,
};
// tokenType names the token (written for types below 3 only).
void PortalCliAuthWriteStartSsoLogin(CInetMsgOut* out, const char* provider, const char* loginName,
                                     u32 kind, const u8* secret, u32 bytes, u32 tokenType,
                                     bool savePassword);
void PortalCliAuthWriteLoginFinish(CInetMsgOut* out, u32 status, i32 language);
void PortalCliAuthWriteResume(CInetMsgOut* out, const GUID& userId, const GUID& resumeToken);
void PortalCliAuthWriteLogout(CInetMsgOut* out);
void PortalCliAuthWriteWaitForAuthz(CInetMsgOut* out, bool cliConn3, const char* requestId);
void PortalCliAuthWritePromptAnswers(CInetMsgOut* out, bool cliConn3, const char* const* values,
                                     const GUID* inputIds, u32 count, bool whitelist);
void PortalCliAuthWriteOtp(CInetMsgOut* out, bool cliConn3, const wchar* otp, bool whitelist);

// What a login reply asks for next (read on parsed XML; the texts point into the tree).
enum EPortalCliLoginStep : u32 {
    PORTAL_CLI_STEP_FAIL = 0,      // report code
    PORTAL_CLI_STEP_PROMPTS = 1,   // header and prompts to the caller, then waiting (6)
    PORTAL_CLI_STEP_KEY_DATA = 2,  // the next domain-logon round with keyData
    PORTAL_CLI_STEP_TOTP = 3,      // waiting for the one-time password (5)
    PORTAL_CLI_STEP_WAIT = 4,      // wait for out-of-band approval with requestId (authKind)
    PORTAL_CLI_STEP_SUCCESS = 5,
};
struct SPortalCliPrompt {
    const char* message;
    GUID inputId;
};
struct SPortalCliLoginReply {
    u32 step = PORTAL_CLI_STEP_FAIL;
    i32 code = 0;
    const char* promptHeader = nullptr;
    TArray<SPortalCliPrompt> prompts;
    TArray<u8> keyData;
    u32 authKind = 0;
    const char* requestId = nullptr;
    GUID userId{};
    GUID resumeToken{};
    bool emailVerified = false;
    u32 tokenType = 3;  // the reply's password token (CliConn3 only); 3: none
    TArray<u8> token;
    ~SPortalCliLoginReply();  // wipes keyData and token
};
// domainRound: a security-package object exists and the transport is CliConn3.
void PortalCliAuthReadReply(const XNode* root, bool cliConn3, bool domainRound,
                            SPortalCliLoginReply* out);

// OnPortalPasswordToken on every observer.
void PortalCliRaisePasswordToken(u32 type, const u8* protectedBytes, u32 bytes);
// Saves a password token for the next login: protected, then raised to the observers; when
// protection fails type 3 is raised so that an older saved token is forgotten.
void PortalCliAuthSaveToken(u32 type, const u8* token, u32 bytes);

// Old "srp" and "ov1" tokens move to "srp2" when the password is at hand, but only for the
// portal's own accounts: another provider keeps its tokens.
bool PortalCliAuthShouldUpgrade(u32 tokenType, bool hasPassword, const char* provider);
// "ChangeMyPassword" with the current token as the old hash; newToken gets the "srp2" token.
// Salt, verifier and legacy hash are wiped before the call returns.
void PortalCliAuthWriteUpgrade(CInetMsgOut* out, const char* loginName, const char* password,
                               u32 oldType, const u8* oldToken, u32 oldBytes,
                               TArray<u8>* newToken);

// The gate reply read before TLS. Code 4 when "Hostname" is missing or not under the portal's
// base domains (a forged cleartext reply must not pick the host the password goes to).
struct SPortalCliGate {
    const char* host = nullptr;  // points into the tree
    bool keep = false;
    bool useCliConn3 = false;
};
i32 PortalCliAuthReadGate(const XNode* root, u32 transportMode, SPortalCliGate* out);
// A domain login name "DOMAIN\user[;...]": the domain before the first backslash, the user up to
// the last ";" after it. False without a backslash.
bool PortalCliAuthSplitDomainName(const char* loginName, const char** domain, u32* domainBytes,
                                  const char** user, u32* userBytes);
