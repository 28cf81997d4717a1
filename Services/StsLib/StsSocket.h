// Services/StsLib/StsSocket.h
// The socket manager: the TCP connections of one STS endpoint. A client manager keeps one socket
// per target node address that connects, reconnects at most every 5 s, optionally rotates through
// the targets and sends keep-alive calls; a listening manager takes accepted connections and
// disconnects them when idle.
//
// Rules
// - All socket state changes under the manager's lock; owners are always called without it.
// - A socket's owner interface is released (OnReleased) once the socket is deactivated and its
//   connection and connect request are gone; the manager's hash holds one socket reference.
// - Timers fire on Socket-pool threads, connection events on the front end's threads.
// - Misuse (a short idle timeout, targets on a listening manager, destroying a running manager)
//   asserts.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/NetAddr.h"
#include "Core/Platform/Socket.h"
#include "Services/StsLib/StsAddress.h"

class ISocketSecurity;
class StsSocket;
class StsSocketMgr;

// Manager states.
enum : u32 {
    STS_MGR_STATE_RUNNING = 0,
    STS_MGR_STATE_STOPPING = 1,
    STS_MGR_STATE_STOPPED = 2,
};

// Option flags (also from the configuration).
enum : u32 {
    STS_SOCKET_OPT_DISABLE_TRANS_TIMEOUT = 0x1,
    STS_SOCKET_OPT_DISABLE_IDLE_DISCONNECT = 0x2,
    STS_SOCKET_OPT_DISABLE_TRANS_TIMEOUT_LOGGING = 0x4,
};

// Manager flags, given at creation.
enum : u32 {
    STS_SOCKET_MGR_ROTATE = 0x1,
    STS_SOCKET_MGR_ROUND_ROBIN = 0x2,
    STS_SOCKET_MGR_IDLE_BOTH = 0x4,
};

constexpr u32 STS_SOCKET_IDLE_TIMEOUT_MS = 60000;
constexpr u32 STS_SOCKET_KEEP_ALIVE_MS = 30000;
constexpr u32 STS_SOCKET_RECONNECT_MS = 5000;
constexpr u32 STS_SOCKET_GOOD_CONNECTION_MS = 10000;
constexpr u32 STS_SOCKET_NO_KEEP_ALIVE = 0xFFFFFFFF;
constexpr u32 STS_SOCKET_THIS_PROGRAM = 0xFFFFFFFE;

// Given to the owner's OnConnected and OnAccepted. Accepted: the bytes after the connection
// header and where to store how many were consumed; connected: zeros.
struct StsConnectionBlock {
    u32 bytes;
    const u8* data;
    u32* consumed;
    NetAddress remote;
    NetAddress local;
    u32 type;
    u32 x;
    u32 y;
};

// The owner of one socket.
class IStsSocketOwner {
public:
    // The bytes consumed.
    virtual u32 OnData(StsSocket* socket, u32 bytes, const u8* data) = 0;
    virtual void OnDisconnected(StsSocket* socket) = 0;
    // The socket is done with this interface; no call follows.
    virtual void OnReleased(StsSocket* socket) = 0;
    virtual void OnSendQueue(StsSocket* socket, bool full) = 0;
    // Whether the accepted socket is taken.
    virtual bool OnAccepted(StsSocket* socket, const StsConnectionBlock* block) = 0;
    virtual void OnConnected(StsSocket* socket, const StsConnectionBlock* block) = 0;
    virtual void OnConnectFailed(StsSocket* socket) = 0;
    virtual void OnKeepAlive(StsSocket* socket) = 0;
    // Must call socket->Connect before returning.
    virtual void OnConnectNeeded(StsSocket* socket) = 0;

protected:
    ~IStsSocketOwner() = default;
};

// The creator of a manager: yields the owner of each new outgoing socket.
class IStsSocketMgrOwner {
public:
    virtual IStsSocketOwner* CreateSocketOwner(StsSocketMgr* mgr, const StsNodeAddress& target) = 0;

protected:
    ~IStsSocketMgrOwner() = default;
};

// The accept method of a listening manager: an owner for an accepted connection, or null to
// refuse it.
class IStsAcceptMethod {
public:
    virtual IStsSocketOwner* OnAccept(StsSocketMgr* mgr, const StsNodeAddress& peer) = 0;

protected:
    ~IStsAcceptMethod() = default;
};

// Called for each collected socket (outside the manager's lock).
class IStsSocketCollector {
public:
    virtual void OnSocket(const StsNodeAddress& target, IStsSocketOwner* owner,
                          StsSocket* socket) = 0;

protected:
    ~IStsSocketCollector() = default;
};

// Per direction: bytes in the current interval, the total up to the last interval end, and the
// total at the interval end before.
struct StsSocketStats {
    u64 current;
    u64 total;
    u64 previous;
};

enum : u32 {
    STS_SOCKET_INFO_DEACTIVATED = 0,
    STS_SOCKET_INFO_UNWANTED = 1,
    STS_SOCKET_INFO_CONNECTING = 2,
    STS_SOCKET_INFO_CONNECTED = 3,
    STS_SOCKET_INFO_NOT_LISTED = 4,
};

struct StsSocketInfo {
    wchar mgrName[64];
    bool listening;
    u32 state;
    u32 lastReceive;
    u32 lastSend;
    u64 connectFileTime;
    StsSocketStats receive;
    StsSocketStats send;
};

class StsSocket {
public:
    virtual u32 Release() = 0;
    virtual void AddRef() = 0;
    virtual u32 GetRefCount() const = 0;
    // Cancels a pending connect and disconnects; the socket reconnects later.
    virtual void Close() = 0;
    virtual void Leave() = 0;
    virtual void QuietLeave() = 0;
    virtual bool Duplicate(TArray<u8>* protocolInfo, u32 processId) = 0;
    virtual void CloseDuplicated() = 0;
    virtual void SetFilter(ISocketSecurity* filter) = 0;
    virtual bool Send(u32 count, const SocketBuf* buffers) = 0;
    virtual bool Send(u32 bytes, const void* data) = 0;
    // Only inside OnConnectNeeded; the bytes travel first on the connection.
    virtual void Connect(u32 bytes, const void* data) = 0;
    virtual StsNodeAddress GetTarget() const = 0;
    virtual void Deactivate() = 0;
    virtual bool HasTransactions() const = 0;
    virtual void GetInfo(StsSocketInfo* info) const = 0;

protected:
    virtual ~StsSocket() = default;
};

class StsSocketMgr {
public:
    virtual void Stop() = 0;
    virtual bool QueryDestroy() = 0;
    virtual void Destroy() = 0;
    virtual void SetOptionFlags(u32 flags) = 0;
    // Asserts "timeoutMs > 10 * 1000".
    virtual void SetIdleTimeout(u32 timeoutMs, bool bothDirections) = 0;
    // Asserts "intervalMs > 10 * 1000"; STS_SOCKET_NO_KEEP_ALIVE: no keep-alive calls.
    virtual void SetKeepAliveInterval(u32 intervalMs) = 0;
    virtual void SetTargets(u32 count, const StsNodeAddress* targets, bool keepOthers) = 0;
    virtual void SetTargetAddresses(u32 count, const NetAddress* targets, bool keepOthers) = 0;
    virtual void GetTargets(TArray<StsNodeAddress>* targets) const = 0;
    virtual void Send(u32 count, const SocketBuf* buffers) = 0;
    virtual void Send(u32 bytes, const void* data) = 0;
    virtual void SendAll(u32 count, const SocketBuf* buffers) = 0;
    virtual void SendAll(u32 bytes, const void* data) = 0;
    // maximum 0: every socket. The count visited.
    virtual u32 Collect(IStsSocketCollector* collector, bool connectedOnly, u32 maximum) = 0;
    virtual void DisconnectAll() = 0;
    // Asserts "StsAppWithListeners()", "acceptMethod" and "QueryRunning()".
    virtual void Listen(IStsAcceptMethod* acceptMethod, u32 type, u32 x, u32 programId,
                        const wchar* name) = 0;
    virtual bool QueryListening() const = 0;
    virtual bool QueryRunning() const = 0;
    virtual u32 GetState() const = 0;

protected:
    virtual ~StsSocketMgr() = default;
};

StsSocketMgr* StsSocketMgrCreate(const wchar* name, IStsSocketMgrOwner* owner, u32 flags);
struct StsPortSettings;
// The port table's socket-creation callback: an accepted socket (of a listening manager) takes the
// accepted triple, any other the connected one; a changed nagling value is set on the connection.
void StsPortApplySettings(StsSocket* socket, const StsPortSettings& record);
// The library-wide bandwidth interval (60000 until configured).
u32 StsSocketBandwidthIntervalMs();
