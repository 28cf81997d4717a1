// Services/PortalCli/PortalCliPrivate.h
// What the parts of the portal client share inside the module.
#pragma once

#include "Core/Basics/Types.h"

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
struct GUID;
void PortalCliSetUserId(const GUID& id);
// Back to the state before PortalCliStart (for tests, after the STS library's shutdown).
void PortalCliResetState();
class CInetMsg;
// A message the portal pushed: to the observers of its service and name (none without XML).
void PortalCliDispatchPush(CInetMsg* msg);
class IStsComponent;
// The client's part in the STS library's shutdown.
IStsComponent* PortalCliComponent();

// The bodies of the login's requests (start line, "Request" body, head ended).
struct GUID;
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
