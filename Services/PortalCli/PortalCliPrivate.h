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
