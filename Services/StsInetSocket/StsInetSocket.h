// Services/StsInetSocket/StsInetSocket.h
// The STS transport: transactions with ids, time-outs and numbered replies, fragmentation and
// reassembly, queues for messages written while no connection is up, the internal "Sts" commands,
// the connection identity (Sts/Connect, "X-Sts-Connect", the HTTP fallback), traffic hooks,
// counters and fault dumps, over the STS library's socket manager.
//
// Index
//   [Identity]   StsInetAccept, the first message, the internal commands
//   [Notify]     transaction and connection notifies
//   [Manager]    the manager and its connections
//   [Hooks]      process-wide observers of all traffic
//
// Rules
// - Received bytes and timers run on the one Socket-pool thread (checked when the first manager
//   is made); sends and replies may come from any thread. The manager's lock is never held while
//   a notify or a hook's per-message call runs.
// - Bytes from the peer never assert: faults end the transaction (code 4), are reported with a
//   dump (code 10), or drop the connection (parse errors, more than STS_INET_CONN_HELD_LIMIT held).
// - A transaction notify is released (Release) exactly once, after its final OnTransReply.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/NetAddr.h"
#include "Services/StsInetError/StsInetError.h"
#include "Services/StsLib/StsAddress.h"
#include "Services/StsLib/StsPerf.h"

class CInetMsg;
class CInetMsgOut;
class ISocketSecurity;
class CStsInetTrans;
struct StsConnectionBlock;

constexpr u32 STS_INET_MODULE = 9001;

// Manager option flags (the low three are the socket manager's flags).
enum : u32 {
    STS_MGR_FLAG_ROTATE = 0x0001,
    STS_MGR_FLAG_ROUND_ROBIN = 0x0002,
    STS_MGR_FLAG_IDLE_BOTH = 0x0004,
    STS_MGR_FLAG_ENABLE_TRANS_ROUTING = 0x0100,
    STS_MGR_FLAG_PASS_OTHER_REPLIES = 0x0200,
    STS_MGR_FLAG_PASS_UNMATCHED_REPLIES = 0x0400,
    STS_MGR_FLAG_TYPED_CONNECTION = 0x0800,
    STS_MGR_FLAG_QUEUE_TRANSACTIONS = 0x2000,
    STS_MGR_FLAG_MANAGER_TRANS = 0x4000,
    STS_MGR_FLAG_GRACEFUL_STOP = 0x8000,
};

// Status codes of the transport.
enum : i32 {
    STS_INET_MORE = -1,
    STS_INET_PROTOCOL = 4,
    STS_INET_FRAMING = 10,
    STS_INET_TIMEOUT = 42,
    STS_INET_TOO_LARGE = 48,
};

constexpr u32 STS_INET_UNSENT_LIMIT = 0xA00000;          // 10 MiB
constexpr u32 STS_INET_REPLY_LIMIT = 0xC000000;          // 192 MiB per transaction
constexpr u32 STS_INET_CONN_HELD_LIMIT = 0x4000000;      // 64 MiB held per connection
constexpr u32 STS_INET_FRAGMENT_BYTES = 65536;
constexpr u32 STS_INET_MESSAGE_LIMIT = 0x4000000;        // largest body and reassembled total
constexpr u32 STS_INET_HEAD_WARN = 29491;
constexpr u32 STS_INET_HEAD_LIMIT = 32768;
constexpr u32 STS_INET_BODY_WARN = 60397977;
constexpr u32 STS_INET_CANCEL_MS = 3000;
constexpr u32 STS_INET_INCOMPLETE_MS = 30000;
constexpr u32 STS_INET_WAITER_MS = 30000;
constexpr u32 STS_INET_DUMP_SPACING_MS = 60000;

// =============================================================================================
// [Identity]
// =============================================================================================
constexpr u32 STS_INET_PRODUCT_BYTES = 32;
constexpr u32 STS_INET_TYPE_HTTP = 300;
constexpr u32 STS_INET_TYPE_WEBSOCKET = 301;
constexpr u32 STS_INET_NOTIFY_HTTP = 0x1;   // notifyFlags: the connection carries plain HTTP
constexpr u32 STS_INET_ANY_PROGRAM = 0xFFFFFFFF;   // received program -1: the receiver's own
constexpr u32 STS_INET_OWN_PROGRAM = 0xFFFFFFFE;   // expected program -2: this process's

// Who speaks on a connection: the far end as it announced itself, then this end.
struct StsInetAccept {
    NetAddress address;
    u32 productType;
    u32 appIndex;
    u32 deployment;
    u32 epoch;
    u32 process;
    char productName[STS_INET_PRODUCT_BYTES];
    NetAddress target;
    NetAddress localAddress;
    NetAddress connectedLocal;
    u32 connType;
    u32 program;
    u32 build;
    u32 connProductType;
    char connProductName[STS_INET_PRODUCT_BYTES];
    u32 connAppIndex;
    u32 connDeployment;
    u32 connEpoch;
    u32 notifyFlags;
    u32 versionFlags;
    CInetMsg* message;
};

// What the STS listener hands a manager for an accepted connection (as the accept record's bytes,
// whose count is the size of this record).
struct StsInetDispatchData {
    CInetMsg* message;        // the first message when it is to be dispatched (ownership passes)
    StsInetAccept accept;
    u32 bytes;                // received after the first message
    const u8* data;
    u32* consumed;
};

// Internal commands: requests whose service segment is "Sts".
enum : u32 {
    STS_CMD_NONE = 0,
    STS_CMD_CONNECT = 1,
    STS_CMD_DISCONNECT = 2,
    STS_CMD_PING = 3,
    STS_CMD_SHUTDOWN = 4,
    STS_CMD_STOPPING = 5,
};
// The name of a command; "Invalid" for an unknown value.
const char* StsInetCommandName(u32 command);
// The command of a message: its value when the service is "Sts" and the name is known, else 0.
u32 StsInetCommandOf(CInetMsg* msg);
// Starts the request Sts/<name> in out (a fresh STS message).
void StsInetCommandMessage(CInetMsgOut* out, u32 command);

// The first message of a connection made from this side's record: nothing (false) for
// connection type 0, else the Sts/Connect request with its head closed. target: the node address
// the connection is opened to (its identity words go into the "Conn..." attributes).
bool StsConnectBuild(CInetMsgOut* out, const StsInetAccept& local, const StsNodeAddress& target);
// Reads the first message of an accepted connection: Sts/Connect, the "X-Sts-Connect" header, or
// plain HTTP (types 300 and 301). False on a missing or malformed required field. The message is
// kept in out->message for the forms that dispatch it afterwards (else null).
bool StsConnectParse(CInetMsg* msg, StsInetAccept* out);

// =============================================================================================
// [Notify]
// =============================================================================================
// Reply flags read by the default OnTransReply.
enum : u32 {
    STS_REPLY_MESSAGE_REQUIRED = 0x1,
    STS_REPLY_SINGLE = 0x10,
    STS_REPLY_MANY = 0x100,
};

// The user of one transaction. Calls come without the manager's lock, on the thread that
// delivered the reply (Socket pool) or ended the transaction (timer, sender).
class IStsInetTransNotify {
public:
    virtual ~IStsInetTransNotify() = default;
    // Each reply (status -1: more follow, 0: final) or the final status with no message.
    virtual void OnTransReply(const StsError& status, CInetMsg* msg);
    // The transaction lets go of the notify; the default deletes it.
    virtual void Release() { delete this; }
    virtual void OnTransProgress() {}
    virtual void OnTransMessage(CInetMsg* msg);
    virtual void OnTransError(const StsError& status);

    CStsInetTrans* txn = nullptr;
    u32 replyFlags = STS_REPLY_SINGLE;
};

class IStsInetSocket;

// The application's view of one connection.
class IStsInetSocketNotify {
public:
    // A request (or a passed-on reply) that no hook took.
    virtual void OnMessage(CInetMsg* msg) = 0;
    // Closed; its transactions are already cancelled.
    virtual void OnDisconnected() {}
    // The connection is going; the notify releases itself here.
    virtual void OnDestroy() = 0;
    virtual void OnUnhandled() {}
    virtual void OnStopping(u32 routedId) { (void)routedId; }
    virtual void OnSendQueueState(bool full) { (void)full; }
    // A listening-side peer presents itself; true accepts.
    virtual bool AcceptPeer(const StsInetAccept& peer) {
        (void)peer;
        return true;
    }
    virtual void OnConnected(const StsConnectionBlock* block) { (void)block; }
    virtual void OnConnectFailed() {}

protected:
    ~IStsInetSocketNotify() = default;
};

class IStsInetNotifyFactory {
public:
    // The notify of a new connection; msg: the first message of an accepted one (or null).
    virtual IStsInetSocketNotify* Create(IStsInetSocket* connection, CInetMsg* msg,
                                         u32 optionFlags) = 0;

protected:
    ~IStsInetNotifyFactory() = default;
};

// =============================================================================================
// [Manager]
// =============================================================================================
class IStsInetSocket {
public:
    virtual u32 Release() = 0;
    virtual void AddRef() = 0;
    virtual void Disconnect() = 0;
    // Sts/Disconnect, then the connection closes; nothing after it is read as STS.
    virtual void SendDisconnect() = 0;
    // Installs a security filter; the rest of the bytes in hand are not read as STS.
    virtual void SetFilter(ISocketSecurity* filter) = 0;
    // Always false here: sockets are never handed to another process; both outputs are emptied.
    virtual bool HandOver(TArray<u8>* socketInfo, TArray<u8>* data, u32 processId) = 0;
    virtual const StsInetAccept& Identity() const = 0;
    virtual const StsInetAccept& PeerIdentity() const = 0;
    virtual void SendTransaction(CInetMsgOut* msg, IStsInetTransNotify* notify, u32 timeoutMs) = 0;
    virtual void SendMessage(CInetMsgOut* msg) = 0;
    // Answers a request by its (wire or routed) id: status -1 with a message to follow, 0 final.
    virtual void Reply(u32 requestId, const StsError& status, CInetMsgOut* msg) = 0;

protected:
    virtual ~IStsInetSocket() = default;
};

class IStsInetMgr {
public:
    // Graceful stop under STS_MGR_FLAG_GRACEFUL_STOP, then the socket manager's stop; every
    // transaction ends.
    virtual void Stop() = 0;
    virtual bool QueryDestroy() = 0;
    virtual void Destroy() = 0;
    virtual void SetOptionFlags(u32 flags) = 0;
    virtual void SetMaxReplyBytes(u32 bytes) = 0;     // "maxBytes > 0"
    virtual void SetIdleTimeout(u32 ms, bool bothDirections) = 0;
    virtual void SetKeepAliveInterval(u32 ms) = 0;
    virtual void SetMaxUnsentBytes(u32 bytes) = 0;    // "maxBytes > 0"
    virtual void SetTargets(u32 count, const StsNodeAddress* targets, bool keepOthers) = 0;
    virtual void SetTargetAddresses(u32 count, const NetAddress* targets, bool keepOthers) = 0;
    // Takes ownership of nothing: msg stays the caller's and may go after the call.
    virtual void SendTransaction(CInetMsgOut* msg, IStsInetTransNotify* notify, u32 timeoutMs) = 0;
    virtual void SendRoutedTransaction(CInetMsgOut* msg, IStsInetTransNotify* notify,
                                       const char* replyTo, const char* protocol,
                                       u32 timeoutMs) = 0;
    virtual void SendMessage(CInetMsgOut* msg) = 0;
    // Requires STS_MGR_FLAG_ENABLE_TRANS_ROUTING: answers a routed request.
    virtual void Reply(u32 routedId, const StsError& status, CInetMsgOut* msg) = 0;
    // Reports the fault with a dump of the request and answers it with the status.
    virtual void RejectRequest(CInetMsg* request, const StsError& status, const char* text) = 0;
    virtual void ExtendWaiter(u32 routedId, u32 ms) = 0;
    // Passes a routed request on with the time that remains; false when its waiter is gone.
    virtual bool ForwardRequest(u32 routedId, CInetMsgOut* msg) = 0;
    virtual void DisconnectAll() = 0;
    // Listening side: accepted connections whose first byte is the low byte of the manager's
    // connection type (STS_MGR_FLAG_TYPED_CONNECTION) come to this manager.
    virtual void Listen() = 0;
    // Listening side through the STS listener: connections whose first message (Sts/Connect,
    // "X-Sts-Connect" or plain HTTP) names the manager's connection type come to this manager.
    // x and y: the build and program to match (0: any).
    virtual void ListenSts(u32 x, u32 y) = 0;
    virtual void UnlistenSts() = 0;
    virtual const wchar* Name() const = 0;
    virtual u32 OptionFlags() const = 0;

protected:
    virtual ~IStsInetMgr() = default;
};

// Registers the counters once per process. program 0 / build 0: the process's own values in the
// Connect message.
IStsInetMgr* StsInetMgrCreate(const wchar* name, IStsInetNotifyFactory* factory, u32 connType,
                              u32 notifyFlags, u32 versionFlags, u32 optionFlags, u32 parserRoom,
                              u32 build, u32 program, u32 appIndex);
// The STS listener: the text listener (first bytes G, P, D, and the low byte of connType under
// STS_MGR_FLAG_TYPED_CONNECTION) is registered with the first registration and removed with the
// last; listener is entered for kind 3 under connType. Counted: each call pairs with an
// unregistration with the same arguments.
class IZantrelSocketNotify;
void StsInetListenRegister(IZantrelSocketNotify* listener, u32 connType, u32 x, u32 y,
                           u32 optionFlags);
void StsInetListenUnregister(IZantrelSocketNotify* listener, u32 connType, u32 x, u32 y,
                             u32 optionFlags);
// Installs the transport's start and stop in the STS library's start-up and shutdown; call before
// StsAppStart (again after the library is reset). Repeated calls are harmless.
void StsInetInitialize();
// Hands a status (and for -1 a message) to a notify as if from a transaction.
void StsInetTransComplete(IStsInetTransNotify* notify, const StsError& status, CInetMsg* msg);

// =============================================================================================
// [Hooks]
// =============================================================================================
struct StsInetWaiterInfo {
    u32 replyNumber;
    u32 routedId;
    u32 incomingId;
    const char* address;
    u32 msLeft;
    u32 extra[4];
};
struct StsInetTransInfo {
    u32 txnId;
    u32 lastDelivered;
    u32 delivering;
    u32 request[2];
    u32 msLeft;
    u32 route[8];
};
struct StsInetHookArea {
    u32 words[8];
};

class IStsInetHook {
public:
    virtual void OnSend(CInetMsgOut* msg, const StsInetAccept* identity, u32 options) = 0;
    virtual bool WantMessage(CInetMsgOut* msg, StsInetWaiterInfo* waiter, StsInetTransInfo* txn,
                             u32 options) = 0;
    virtual void OnMessage(CInetMsg* msg, const StsInetAccept* identity, StsInetWaiterInfo* waiter,
                           StsInetTransInfo* txn, u32 options) = 0;
    virtual void OnDispatch(CInetMsg* msg, const StsInetAccept* identity,
                            StsInetWaiterInfo* waiter, StsInetTransInfo* txn, u32 options) = 0;
    virtual void OnDispatchEnd(CInetMsg* msg, const StsInetAccept* identity, u32 options) = 0;
    // False: the hook took the request; with *hasReply the reply (or the status) answers it.
    virtual bool TakeRequest(bool* hasReply, StsError* status, CInetMsgOut* reply, CInetMsg* request,
                             u32 options) = 0;
    virtual void Restore(const StsInetHookArea& area) = 0;
    virtual void Save(StsInetHookArea* area) = 0;

protected:
    ~IStsInetHook() = default;
};

void StsInetHookAdd(IStsInetHook* hook);
bool StsInetHookRemove(IStsInetHook* hook);

// The transport's 23 counters, in their registered order.
StsPerfCounter* StsInetCounters();
enum : u32 {
    STS_INET_CTR_FRAGMENTS_SENT = 0,
    STS_INET_CTR_FRAGMENTS_PROCESSED,
    STS_INET_CTR_DISCONNECT_FRAMING,
    STS_INET_CTR_INCOMPLETES_CURRENT,
    STS_INET_CTR_INCOMPLETES_TOTAL,
    STS_INET_CTR_MSGS_FRAGMENTED,
    STS_INET_CTR_MSGS_PROCESSED,
    STS_INET_CTR_MSGS_PROCESSED_MS,
    STS_INET_CTR_MSGS_SENT,
    STS_INET_CTR_MSGS_TOO_LARGE,
    STS_INET_CTR_TRANS_CURRENT,
    STS_INET_CTR_TRANS_PEAK,
    STS_INET_CTR_TRANS_TOTAL,
    STS_INET_CTR_TRANS_TIMEOUTS,
    STS_INET_CTR_REPLIES_QUEUED_CURRENT,
    STS_INET_CTR_REPLIES_QUEUED,
    STS_INET_CTR_WAITERS_CURRENT,
    STS_INET_CTR_WAITERS_PEAK,
    STS_INET_CTR_WAITERS_TOTAL,
    STS_INET_CTR_WAITERS_EXPIRED,
    STS_INET_CTR_UNSENT_CURRENT,
    STS_INET_CTR_UNSENT_PEAK,
    STS_INET_CTR_UNSENT_TOTAL,
    STS_INET_CTR_COUNT,
};
