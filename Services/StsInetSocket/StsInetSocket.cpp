// Services/StsInetSocket/StsInetSocket.cpp
// The manager, its connections and their transactions.
//
// Index
//   [Types]        transactions, unsent copies, incomplete messages, waiters
//   [Connection]   CConn: the socket owner, the receive path, sends
//   [Manager]      CMgr: tables, queues, time-outs, answers
//
// Lifetime and locks: the manager's lock (m_lock) guards every table, queue and counter of ids.
// It is never held while a notify or a hook's per-message round runs: work that ends in a notify
// call is collected under the lock and run after it (CDone). A connection is counted: the socket
// owner's reference goes with OnReleased, a transaction bound to it holds one more.
#include "Services/StsInetSocket/StsInetSocket.h"

#include "Core/Basics/Str.h"
#include "Core/Platform/DebugHelp.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/Thread.h"
#include "Core/Platform/ThreadPool.h"
#include "Core/Platform/Time.h"
#include "Services/InetMsg/InetMsg.h"
#include "Services/InetMsg/InetMsgOut.h"
#include "Services/StsInetSocket/StsInetPrivate.h"
#include "Services/StsLib/StsMain.h"
#include "Services/StsLib/StsSocket.h"
#include "Services/StsLib/StsTimer.h"
#include "Services/ZantrelSocket/ZantrelSocket.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

class CConn;
class CMgr;

// Error lines of this module (module 9001).
enum : u32 {
    LINE_TIMEOUT = 1,
    LINE_INVALID_REPLY = 2,
    LINE_SAME_SEQUENCE = 3,
    LINE_FRAGMENT_REPLY = 4,
    LINE_REQUEST_AS_REPLY = 5,
    LINE_REPLY_AS_REQUEST = 6,
    LINE_NO_TXN = 7,
    LINE_UNKNOWN_INTERNAL = 8,
    LINE_CONTENT_RANGE = 9,
    LINE_FRAGMENT_KEY = 10,
    LINE_BAD_FRAGMENT = 11,
    LINE_TOO_LARGE = 12,
    LINE_HTTP_RULE = 13,
    LINE_HELD_LIMIT = 14,
    LINE_REJECT = 15,
    LINE_REPLY_FLAGS = 16,
};

bool Before(u32 a, u32 b) {
    return i32(a - b) < 0;
}

StsError Status(i32 code, u32 line, const char* text) {
    return StsError{code, 0, STS_INET_MODULE, line, text};
}

// ---- Incomplete (fragmented) messages -------------------------------------------------------
struct Incomplete {
    u32 total = 0;
    u32 created = 0;
    std::vector<u8> buffer;
    std::vector<std::pair<u32, u32>> missing;  // sorted [first, end)
    std::vector<u8> head;                      // the head of the first fragment, as received
};

// Adds bytes [first, first + bytes) of total; false on a changed total, an overlap or a total
// above the limit.
bool IncompleteAdd(Incomplete* inc, u32 first, u32 bytes, u32 total, const u8* data) {
    if (total > STS_INET_MESSAGE_LIMIT || !bytes || first >= total || bytes > total - first)
        return false;
    if (inc->missing.empty() && inc->buffer.empty()) {
        inc->total = total;
        inc->buffer.resize(total);
        inc->missing.push_back({0, total});
    } else if (inc->total != total) {
        return false;
    }
    // The missing range whose end is the first above first.
    auto it = std::upper_bound(inc->missing.begin(), inc->missing.end(), first,
                               [](u32 v, const std::pair<u32, u32>& r) { return v < r.second; });
    if (it == inc->missing.end() || first < it->first || first + bytes > it->second)
        return false;
    const u32 end = first + bytes;
    if (first == it->first && end == it->second) {
        inc->missing.erase(it);
    } else if (first == it->first) {
        it->first = end;
    } else if (end == it->second) {
        it->second = first;
    } else {
        const u32 tail = it->second;
        it->second = first;
        inc->missing.insert(it + 1, {end, tail});
    }
    memcpy(inc->buffer.data() + first, data, bytes);
    return true;
}

// "bytes first-last/total"
bool ParseRange(const char* text, u32 length, u32* first, u32* last, u32* total) {
    std::string s(text, length);
    unsigned long long a, b, c;
    char tail;
    if (sscanf(s.c_str(), "bytes %llu-%llu/%llu%c", &a, &b, &c, &tail) != 3)
        return false;
    if (a > b || b >= c || c > 0xFFFFFFFFull)
        return false;
    *first = u32(a);
    *last = u32(b);
    *total = u32(c);
    return true;
}

// The head of raw message bytes (through the blank line).
u32 HeadLength(const u8* raw, u32 bytes) {
    for (u32 i = 0; i + 3 < bytes; ++i) {
        if (raw[i] == '\r' && raw[i + 1] == '\n' && raw[i + 2] == '\r' && raw[i + 3] == '\n')
            return i + 4;
    }
    return bytes;
}

// The whole message: the first fragment's head without "n", "l" (and "q" when asked), the body
// length, and the reassembled body.
std::vector<u8> Reassemble(const Incomplete& inc, bool dropSequence) {
    std::string head(reinterpret_cast<const char*>(inc.head.data()), inc.head.size());
    std::string out;
    size_t pos = 0;
    bool first = true;
    while (pos < head.size()) {
        size_t end = head.find("\r\n", pos);
        if (end == std::string::npos)
            break;
        const std::string line = head.substr(pos, end - pos);
        pos = end + 2;
        if (line.empty())
            break;
        const bool drop = !first && line.size() >= 2 && line[1] == ':' &&
                          (line[0] == 'n' || line[0] == 'l' || (dropSequence && line[0] == 'q'));
        if (!drop)
            out += line + "\r\n";
        first = false;
    }
    out += "l:" + std::to_string(inc.total) + "\r\n\r\n";
    std::vector<u8> bytes(out.begin(), out.end());
    bytes.insert(bytes.end(), inc.buffer.begin(), inc.buffer.end());
    return bytes;
}

// ---- Transactions ----------------------------------------------------------------------------
struct Unsent;

struct HeldReply {
    std::vector<u8> bytes;
    StsInetHookArea area;
};

}  // namespace

class CStsInetTrans {
public:
    u32 id = 0;
    IStsInetTransNotify* notify = nullptr;
    CMgr* mgr = nullptr;
    CConn* conn = nullptr;
    u32 expiry = 0;
    bool timed = false;      // in the time-out queue
    bool cancelling = false; // in the cancellation queue (armed: never re-armed)
    bool registered = false;
    bool dropped = false;
    bool delivering = false;  // a deliverer is between notify calls; ends wait for it
    bool endPending = false;
    StsError endStatus{};
    std::string endText;
    u32 lastDelivered = 0;
    u64 heldBytes = 0;
    std::string startLine;
    std::string service;
    std::map<u32, HeldReply> held;
    std::map<u32, Incomplete> incompletes;  // by reply number
    Unsent* unsent = nullptr;
};

namespace {

struct Unsent {
    std::vector<u8> bytes;
    CStsInetTrans* trans = nullptr;
    u32 timeoutMs = 0;
};

struct Waiter {
    u32 routedId;
    u32 incomingId;
    CConn* conn;
    u32 expiry;
    std::string replyTo;
    std::string protocol;
    u32 counter = 0;
};

// Work for after the lock: notify calls.
class CDone {
public:
    void Add(std::function<void()> f) { m_work.push_back(std::move(f)); }
    void Run() {
        for (auto& f : m_work)
            f();
        m_work.clear();
    }
    ~CDone() { Run(); }

private:
    std::vector<std::function<void()>> m_work;
};

// The type byte a manager's socket manager listens for: the low byte of the connection type, or
// a byte no text request line starts with.
u32 StsTypeByte(u32 connType) {
    const u32 b = connType & 0xFF;
    return b == 'G' || b == 'P' || b == 'D' || !b ? 0xFF : b;
}

// A gathered send of an out message.
bool SendOut(StsSocket* socket, CInetMsgOut* out) {
    u32 count = 0;
    const ChunkedBufferPiece* pieces = out->GetAllBuffers(&count);
    std::vector<SocketBuf> bufs(count);
    for (u32 i = 0; i < count; ++i)
        bufs[i] = SocketBuf{pieces[i].length, pieces[i].data};
    return socket->Send(count, bufs.data());
}

std::vector<u8> OutBytes(CInetMsgOut* out) {
    std::vector<u8> bytes(out->TotalBytes());
    out->CopyTo(bytes.data(), u32(bytes.size()));
    return bytes;
}

// =============================================================================================
// [Connection]
// =============================================================================================
class CConn final : public IStsSocketOwner, public IStsInetSocket {
public:
    CConn(CMgr* mgr, const StsNodeAddress& target, bool accepted);

    // IStsSocketOwner
    u32 OnData(StsSocket* socket, u32 bytes, const u8* data) override;
    void OnDisconnected(StsSocket* socket) override;
    void OnReleased(StsSocket* socket) override;
    void OnSendQueue(StsSocket*, bool full) override {
        if (m_notify)
            m_notify->OnSendQueueState(full);
    }
    bool OnAccepted(StsSocket* socket, const StsConnectionBlock* block) override;
    void OnConnected(StsSocket* socket, const StsConnectionBlock* block) override;
    void OnConnectFailed(StsSocket*) override {
        if (m_notify)
            m_notify->OnConnectFailed();
    }
    void OnKeepAlive(StsSocket* socket) override;
    void OnConnectNeeded(StsSocket* socket) override;

    // IStsInetSocket
    u32 Release() override {
        const u32 left = __atomic_sub_fetch(&m_refs, 1, __ATOMIC_ACQ_REL);
        if (!left)
            delete this;
        return left;
    }
    void AddRef() override { __atomic_add_fetch(&m_refs, 1, __ATOMIC_RELAXED); }
    void Disconnect() override;
    void SendDisconnect() override;
    void SetFilter(ISocketSecurity* filter) override;
    bool HandOver(TArray<u8>* socketInfo, TArray<u8>* data, u32) override {
        socketInfo->Clear();
        data->Clear();
        return false;
    }
    const StsInetAccept& Identity() const override { return m_identity; }
    const StsInetAccept& PeerIdentity() const override { return m_peer; }
    void SendTransaction(CInetMsgOut* msg, IStsInetTransNotify* notify, u32 timeoutMs) override;
    void SendMessage(CInetMsgOut* msg) override;
    void Reply(u32 requestId, const StsError& status, CInetMsgOut* msg) override;

    // Sends one message (fragmenting it when needed); false when it was not written.
    bool Write(CInetMsgOut* out);
    bool IsUp() const { return m_up; }
    bool Leaving() const { return m_leaving; }

    CMgr* m_mgr;
    StsSocket* m_socket = nullptr;
    IStsInetSocketNotify* m_notify = nullptr;
    StsInetAccept m_identity{};
    StsInetAccept m_peer{};
    StsNodeAddress m_target{};
    bool m_accepted;
    bool m_peerKnown = false;
    bool m_up = false;
    bool m_leaving = false;
    bool m_stop = false;
    u64 m_heldBytes = 0;  // held replies and incomplete messages of this connection
    std::map<u32, u32> m_replyCounters;  // request id -> parts answered (without routing)

private:
    ~CConn() override;
    bool Dispatch(CInetMsg* msg, const u8* raw, u32 rawBytes);
public:
    // Drops incomplete messages older than 30 s (all of them with all); the wait until the next.
    u32 ExpireIncompletes(u32 now, bool all) {
        u32 next = STS_TIMER_STOP;
        for (auto it = m_incompletes.begin(); it != m_incompletes.end();) {
            if (all || now - it->second.created >= STS_INET_INCOMPLETE_MS) {
                m_heldBytes -= std::min<u64>(m_heldBytes, it->second.buffer.size());
                StsInetCountDown(STS_INET_CTR_INCOMPLETES_CURRENT);
                it = m_incompletes.erase(it);
            } else {
                next = std::min(next, it->second.created + STS_INET_INCOMPLETE_MS - now);
                ++it;
            }
        }
        return next;
    }
    bool HasIncompletes() const { return !m_incompletes.empty(); }

private:
    void Internal(CInetMsg* msg, const u8* raw, u32 rawBytes);
    void Request(CInetMsg* msg, const u8* raw, u32 rawBytes);
    bool TakeFirst(CInetMsg* msg);
    bool AcceptIdentity(const StsInetAccept& peer, CInetMsg* msg);
    bool TakeDispatch(StsSocket* socket, const StsInetDispatchData* data);

    u32 m_refs = 1;
    std::unique_ptr<CInetMsg, void (*)(CInetMsg*)> m_msg;
    std::vector<u8> m_scratch;
    std::vector<u8> m_raw;  // the bytes of the message being parsed, as received
    std::map<std::string, Incomplete> m_incompletes;
};

// =============================================================================================
// [Manager]
// =============================================================================================
class CMgr;

// The manager's entry for kind 3: hands the connection to the socket manager's own listener,
// which makes the socket and calls back through IStsAcceptMethod.
class CStsListenEntry final : public IZantrelSocketNotify {
public:
    explicit CStsListenEntry(CMgr* mgr) : m_mgr(mgr) {}
    bool OnConnected(CZantrelSocket*, const ZantrelConnectRecord*) override { return false; }
    void OnConnectFailed(const ZantrelConnectRecord*) override {}
    u32 OnAccept(CZantrelSocket* connection, const ZantrelAcceptRecord* record) override;
    void OnDisconnected(CZantrelSocket*) override {}
    bool OnReceive(CZantrelSocket*, u32, const u8*, u32* consumed) override {
        *consumed = 0;
        return false;
    }
    CMgr* m_mgr;
};

class CMgr final : public IStsInetMgr,
                   public IStsSocketMgrOwner,
                   public IStsAcceptMethod,
                   public CStsTimerPart {
public:
    CMgr(const wchar* name, IStsInetNotifyFactory* factory, u32 connType, u32 notifyFlags,
         u32 versionFlags, u32 optionFlags, u32 parserRoom, u32 build, u32 program, u32 appIndex);
    ~CMgr();

    // IStsInetMgr
    void Stop() override;
    bool QueryDestroy() override;
    void Destroy() override;
    void SetOptionFlags(u32 flags) override;
    void SetMaxReplyBytes(u32 bytes) override {
        ASSERT_TEXT(bytes > 0, "maxBytes > 0");
        m_maxReplyBytes = bytes;
    }
    void SetIdleTimeout(u32 ms, bool both) override { m_sockets->SetIdleTimeout(ms, both); }
    void SetKeepAliveInterval(u32 ms) override { m_sockets->SetKeepAliveInterval(ms); }
    void SetMaxUnsentBytes(u32 bytes) override {
        ASSERT_TEXT(bytes > 0, "maxBytes > 0");
        m_maxUnsentBytes = bytes;
    }
    void SetTargets(u32 count, const StsNodeAddress* targets, bool keep) override {
        m_sockets->SetTargets(count, targets, keep);
    }
    void SetTargetAddresses(u32 count, const NetAddress* targets, bool keep) override {
        m_sockets->SetTargetAddresses(count, targets, keep);
    }
    void SendTransaction(CInetMsgOut* msg, IStsInetTransNotify* notify, u32 timeoutMs) override {
        SendTrans(nullptr, msg, notify, timeoutMs);
    }
    void SendRoutedTransaction(CInetMsgOut* msg, IStsInetTransNotify* notify, const char* replyTo,
                               const char* protocol, u32 timeoutMs) override;
    void SendMessage(CInetMsgOut* msg) override { SendMsg(nullptr, msg); }
    void Reply(u32 routedId, const StsError& status, CInetMsgOut* msg) override;
    void RejectRequest(CInetMsg* request, const StsError& status, const char* text) override;
    void ExtendWaiter(u32 routedId, u32 ms) override;
    bool ForwardRequest(u32 routedId, CInetMsgOut* msg) override;
    void DisconnectAll() override;
    void Listen() override;
    void ListenSts(u32 x, u32 y) override;
    void UnlistenSts() override;
    const wchar* Name() const override { return m_name; }
    u32 OptionFlags() const override { return m_options; }

    // IStsSocketMgrOwner, IStsAcceptMethod
    IStsSocketOwner* CreateSocketOwner(StsSocketMgr*, const StsNodeAddress& target) override;
    IStsSocketOwner* OnAccept(StsSocketMgr*, const StsNodeAddress& peer) override;
    // CStsTimerPart
    u32 OnTimer() override;

    // ---- Used by connections
    void SendTrans(CConn* conn, CInetMsgOut* msg, IStsInetTransNotify* notify, u32 timeoutMs);
    void SendMsg(CConn* conn, CInetMsgOut* msg);
    // Answers on a connection (wire id, number, optional Reply-To route).
    void Answer(CConn* conn, u32 wireId, u32 number, bool final, const StsError& status,
                CInetMsgOut* msg, const std::string& replyTo, const std::string& protocol);
    void MatchReply(CConn* conn, CInetMsg* msg, const u8* raw, u32 rawBytes);
    void OnConnUp(CConn* conn);
    void OnConnDown(CConn* conn);
    void ConnGone(CConn* conn);
    // A routed id for a request; the request's id is replaced.
    u32 MakeWaiter(CConn* conn, CInetMsg* msg);
    bool CheckSize(CInetMsgOut* out);
    u32 NextSequence(CConn* conn);
    void ArmTimer(u32 delay) { StsTimerSet(this, delay, true); }

    wchar m_name[64];
    IStsInetNotifyFactory* m_factory;
    StsSocketMgr* m_sockets = nullptr;
    StsInetAccept m_identity{};
    u32 m_options;
    u32 m_sockOptions = 0;
    u32 m_parserRoom;
    char m_replyAddress[98];
    CCritSect m_lock;
    bool m_connectPending;
    bool m_stopping = false;
    u32 m_maxUnsentBytes = STS_INET_UNSENT_LIMIT;
    u32 m_maxReplyBytes = STS_INET_REPLY_LIMIT;
    u64 m_unsentBytes = 0;
    std::vector<Unsent*> m_unsent;
    std::vector<CConn*> m_conns;  // live connections (not counted)
    std::vector<CStsInetTrans*> m_trans;  // every live transaction
    std::map<std::pair<CConn*, u32>, CStsInetTrans*> m_table;
    std::map<CConn*, u32> m_counters;  // id counters (null: the manager's)
    std::map<u32, Waiter> m_waiters;
    u32 m_waiterCounter = 0;
    u32 m_disconnectRequests = 0xFFFFFFFF;  // outstanding Sts/Stopping of a graceful stop
    bool m_stsListening = false;
    u32 m_stsX = 0, m_stsY = 0;
    CStsListenEntry m_stsEntry{this};

private:
    friend class ::CStsInetTrans;
    void ExpireLocked(CStsInetTrans* t, CDone* done, bool forced);
    void CancelLocked(CStsInetTrans* t);
    void RegisterLocked(CStsInetTrans* t, CConn* conn, u32 timeoutMs);
    void QueueLocked(std::vector<u8> bytes, CStsInetTrans* t, u32 timeoutMs);
    void FlushUnsent(CConn* conn);

public:
    // Takes t out of every table; the caller ends it (EndLocked).
    void UnlinkLocked(CStsInetTrans* t);
    // Ends t with status: unlink, then OnTransReply(status, none), Release and destruction after
    // the lock.
    void EndLocked(CStsInetTrans* t, const StsError& status, CDone* done, bool force = false);
    void DeliverReply(CStsInetTrans* t, CConn* conn, CInetMsg* msg, const u8* raw, u32 rawBytes);
    // False when the transaction ended (and is gone).
    bool DeliverOne(CStsInetTrans* t, CInetMsg* msg);
    u32 NewIdLocked(CConn* conn);
};

void DestroyTrans(CStsInetTrans* t) {
    if (t->conn)
        t->conn->Release();
    for (auto& [number, held] : t->held) {
        (void)number;
        StsInetCountDown(STS_INET_CTR_REPLIES_QUEUED_CURRENT);
    }
    StsInetCountDown(STS_INET_CTR_TRANS_CURRENT);
    delete t;
}

// ---- CConn ----------------------------------------------------------------------------------
CConn::CConn(CMgr* mgr, const StsNodeAddress& target, bool accepted)
    : m_mgr(mgr), m_target(target), m_accepted(accepted),
      m_msg(CInetMsg::Create(mgr->m_parserRoom, INET_MSG_GROWTH),
            [](CInetMsg* m) { delete m; }) {
    m_identity = mgr->m_identity;
    if (!accepted) {
        m_identity.address = target.address;
        m_identity.target = target.address;
    }
}

CConn::~CConn() = default;

void CConn::OnConnectNeeded(StsSocket* socket) {
    m_socket = socket;
    CInetMsgOut out(0);
    if (!StsConnectBuild(&out, m_identity, m_target)) {
        m_identity.notifyFlags |= STS_INET_NOTIFY_HTTP;
        socket->Connect(0, nullptr);
        return;
    }
    StsInetHooksOnSend(&out, &m_identity, m_mgr->m_options);
    std::vector<u8> bytes;
    if (m_mgr->m_options & STS_MGR_FLAG_TYPED_CONNECTION)
        bytes.push_back(u8(m_identity.connType & 0xFF));
    const std::vector<u8> message = OutBytes(&out);
    bytes.insert(bytes.end(), message.begin(), message.end());
    socket->Connect(u32(bytes.size()), bytes.data());
}

void CConn::OnConnected(StsSocket* socket, const StsConnectionBlock* block) {
    m_socket = socket;
    m_identity.connectedLocal = block->local;
    {
        CLockGuard guard(m_mgr->m_lock);
        m_up = true;
        m_leaving = false;
    }
    if (m_notify)
        m_notify->OnConnected(block);
    m_mgr->OnConnUp(this);
}

bool CConn::OnAccepted(StsSocket* socket, const StsConnectionBlock* block) {
    m_socket = socket;
    m_identity.connectedLocal = block->local;
    m_peer.address = block->remote;
    {
        CLockGuard guard(m_mgr->m_lock);
        m_up = true;
    }
    if (m_mgr->m_stsListening && block->bytes == sizeof(StsInetDispatchData))
        return TakeDispatch(socket, reinterpret_cast<const StsInetDispatchData*>(block->data));
    *block->consumed = block->bytes ? OnData(socket, block->bytes, block->data) : 0;
    return m_up;
}

// A connection from the STS listener: its identity is known, its first message may wait.
bool CConn::TakeDispatch(StsSocket* socket, const StsInetDispatchData* data) {
    CInetMsg* first = data->message;
    if (!AcceptIdentity(data->accept, first)) {
        *data->consumed = 0;
        return false;
    }
    if (first && StsInetCommandOf(first) != STS_CMD_CONNECT) {
        AddRef();
        Dispatch(first, nullptr, 0);
        Release();
    }
    *data->consumed = data->bytes ? OnData(socket, data->bytes, data->data) : 0;
    return m_up;
}

void CConn::OnKeepAlive(StsSocket*) {
    CInetMsgOut ping(0);
    StsInetCommandMessage(&ping, STS_CMD_PING);
    ping.EndHead();
    Write(&ping);
}

void CConn::OnDisconnected(StsSocket*) {
    m_msg->Reset();
    m_raw.clear();
    m_mgr->OnConnDown(this);
    if (m_notify)
        m_notify->OnDisconnected();
}

void CConn::OnReleased(StsSocket*) {
    m_mgr->ConnGone(this);
    if (m_notify)
        m_notify->OnDestroy();
    m_notify = nullptr;
    Release();
}

void CConn::Disconnect() {
    if (m_socket)
        m_socket->Close();
}

void CConn::SendDisconnect() {
    CInetMsgOut out(0);
    StsInetCommandMessage(&out, STS_CMD_DISCONNECT);
    out.EndHead();
    m_stop = true;
    {
        CLockGuard guard(m_mgr->m_lock);
        m_leaving = true;
    }
    Write(&out);
    if (m_socket)
        m_socket->Leave();
}

void CConn::SetFilter(ISocketSecurity* filter) {
    m_stop = true;
    if (m_socket)
        m_socket->SetFilter(filter);
}

void CConn::SendTransaction(CInetMsgOut* msg, IStsInetTransNotify* notify, u32 timeoutMs) {
    m_mgr->SendTrans(this, msg, notify, timeoutMs);
}

void CConn::SendMessage(CInetMsgOut* msg) {
    m_mgr->SendMsg(this, msg);
}

void CConn::Reply(u32 requestId, const StsError& status, CInetMsgOut* msg) {
    if (m_mgr->m_options & STS_MGR_FLAG_ENABLE_TRANS_ROUTING) {
        m_mgr->Reply(requestId, status, msg);
        return;
    }
    const bool final = status.code != STS_INET_MORE;
    u32 number;
    {
        CLockGuard guard(m_mgr->m_lock);
        u32& counter = m_replyCounters[requestId];
        number = counter || !final ? counter + 1 : 0;
        counter = number;
        if (final)
            m_replyCounters.erase(requestId);
    }
    m_mgr->Answer(this, requestId, number, final, status, msg, std::string(), std::string());
}

bool CConn::Write(CInetMsgOut* out) {
    if (!out->IsHttp() && (m_identity.notifyFlags & STS_INET_NOTIFY_HTTP)) {
        StsErrorLog(LOG_ERROR, Status(STS_INET_TOO_LARGE, LINE_HTTP_RULE,
                                      "StsInetSocket: non-http response to http client"));
        return false;
    }
    if (!m_mgr->CheckSize(out) || !m_socket)
        return false;
    StsInetCount(STS_INET_CTR_MSGS_SENT);
    const u32 head = out->HeaderBytes();
    const u32 body = out->TotalBytes() - head;
    if (out->IsHttp() || body <= STS_INET_FRAGMENT_BYTES) {
        StsInetHooksOnSend(out, &m_identity, m_mgr->m_options);
        return SendOut(m_socket, out);
    }
    StsInetCount(STS_INET_CTR_MSGS_FRAGMENTED);
    const std::vector<u8> all = OutBytes(out);
    const u8* bytes = all.data() + head;
    // Fragments of a message without transaction carry a sequence number instead.
    CInetMsg* parsed = out->GetMsg();
    (void)parsed;
    const bool hasTxn = out->HasHeader(INET_SUBJECT);
    const u32 sequence = hasTxn ? 0 : m_mgr->NextSequence(this);
    bool ok = true;
    for (u32 first = 0; first < body && ok; first += STS_INET_FRAGMENT_BYTES) {
        const u32 n = std::min(body - first, STS_INET_FRAGMENT_BYTES);
        CInetMsgOut frag(0);
        frag.CopyHeadFrom(out);
        if (!hasTxn) {
            frag.HeaderInt(INET_SEQUENCE, i32(sequence));
            if ((m_mgr->m_options & STS_MGR_FLAG_ENABLE_TRANS_ROUTING) &&
                !out->HasHeader(INET_REPLY_TO))
                frag.HeaderText(INET_REPLY_TO, m_mgr->m_replyAddress);
        }
        frag.SetContentRange(first, first + n - 1, body);
        frag.WriteBody(bytes + first, n);
        frag.EndHead();
        StsInetCount(STS_INET_CTR_FRAGMENTS_SENT);
        StsInetHooksOnSend(&frag, &m_identity, m_mgr->m_options);
        ok = SendOut(m_socket, &frag);
    }
    return ok;
}

u32 CConn::OnData(StsSocket*, u32 bytes, const u8* data) {
    m_stop = false;
    m_scratch.assign(data, data + bytes);
    u32 pos = 0;
    AddRef();
    while (pos < bytes) {
        bool complete = false;
        u32 used = 0;
        if (!m_msg->Feed(&complete, &used, m_scratch.data() + pos, bytes - pos)) {
            StsInetCount(STS_INET_CTR_DISCONNECT_FRAMING);
            LogWrite(LOG_ERROR, "%s", m_msg->GetError() ? m_msg->GetError() : "");
            m_msg->Reset();
            m_raw.clear();
            if (m_socket)
                m_socket->Close();
            Release();
            return bytes;
        }
        m_raw.insert(m_raw.end(), data + pos, data + pos + used);
        pos += used;
        if (!complete)
            break;
        const u32 started = TimeGetTime();
        StsInetCount(STS_INET_CTR_MSGS_PROCESSED);
        const bool keep = Dispatch(m_msg.get(), m_raw.data(), u32(m_raw.size()));
        StsInetCountAdd(STS_INET_CTR_MSGS_PROCESSED_MS, TimeGetTime() - started);
        m_msg->Reset();
        m_raw.clear();
        if (!keep) {
            if (m_socket)
                m_socket->Close();
            Release();
            return bytes;
        }
        if (m_stop) {
            Release();
            return pos;
        }
    }
    Release();
    return pos;
}

// The first message of an accepted connection: the peer's identity.
bool CConn::TakeFirst(CInetMsg* msg) {
    StsInetAccept peer;
    if (!StsConnectParse(msg, &peer))
        return false;
    return AcceptIdentity(peer, msg);
}

// Compares the peer with what the manager expects and asks the notify.
bool CConn::AcceptIdentity(const StsInetAccept& peer, CInetMsg* msg) {
    const StsInetAccept& mine = m_mgr->m_identity;
    if (mine.connType && peer.connType != mine.connType)
        return false;
    if (mine.build && peer.build != mine.build)
        return false;
    const u32 program = mine.program == STS_INET_OWN_PROGRAM ? ErrGetProgramId() : mine.program;
    if (program && peer.program != program)
        return false;
    const NetAddress remote = m_peer.address;
    m_peer = peer;
    if (AddressIsUnset(m_peer.address))
        m_peer.address = remote;
    m_peer.message = nullptr;
    m_notify = m_mgr->m_factory->Create(this, msg, m_mgr->m_options);
    if (!m_notify || !m_notify->AcceptPeer(m_peer))
        return false;
    m_peerKnown = true;
    m_identity.notifyFlags |= peer.notifyFlags & STS_INET_NOTIFY_HTTP;
    return true;
}

bool CConn::Dispatch(CInetMsg* msg, const u8* raw, u32 rawBytes) {
    if (m_accepted && !m_peerKnown) {
        if (!TakeFirst(msg))
            return false;
        if (StsInetCommandOf(msg) == STS_CMD_CONNECT)
            return true;
    }
    if (msg->IsReply()) {
        StsInetHooksOnDispatch(msg, &m_peer, nullptr, nullptr, m_mgr->m_options);
        m_mgr->MatchReply(this, msg, raw, rawBytes);
        StsInetHooksOnDispatchEnd(msg, &m_peer, m_mgr->m_options);
    } else if (msg->GetMethod() || !m_identity.connType) {
        if (!msg->IsHttp() && strcmp(msg->GetSegment0(), "Sts") == 0)
            Internal(msg, raw, rawBytes);
        else
            Request(msg, raw, rawBytes);
    } else {
        StsInetHooksOnDispatch(msg, &m_peer, nullptr, nullptr, m_mgr->m_options);
        m_mgr->MatchReply(this, msg, raw, rawBytes);
        StsInetHooksOnDispatchEnd(msg, &m_peer, m_mgr->m_options);
    }
    return true;
}

void CConn::Internal(CInetMsg* msg, const u8* raw, u32 rawBytes) {
    const u32 command = StsInetCommandOf(msg);
    if (m_notify)
        m_notify->OnUnhandled();
    if (command == STS_CMD_PING)
        return;
    u32 routed = msg->GetTxnId();
    const bool waiter = routed && (m_mgr->m_options & STS_MGR_FLAG_ENABLE_TRANS_ROUTING);
    if (waiter)
        routed = m_mgr->MakeWaiter(this, msg);
    StsInetHooksOnDispatch(msg, &m_peer, nullptr, nullptr, m_mgr->m_options);
    if (command == STS_CMD_DISCONNECT) {
        Disconnect();
    } else if (command == STS_CMD_STOPPING) {
        if (m_notify)
            m_notify->OnStopping(routed);
    } else {
        if (waiter) {
            CLockGuard guard(m_mgr->m_lock);
            if (m_mgr->m_waiters.erase(routed))
                StsInetCountDown(STS_INET_CTR_WAITERS_CURRENT);
        }
        char text[STS_ERROR_TEXT_BYTES];
        StrPrintf(text, arrsize(text), "StsInetSocket: unknown internal message, '%s/%s'",
                  msg->GetSegment0(), msg->GetSegment1());
        StsInetReport(Status(STS_INET_FRAMING, LINE_UNKNOWN_INTERNAL, nullptr), text, raw, rawBytes,
                      false);
    }
    StsInetHooksOnDispatchEnd(msg, &m_peer, m_mgr->m_options);
}

void CConn::Request(CInetMsg* msg, const u8* raw, u32 rawBytes) {
    const bool secret = StsInetSecretService(msg->GetSegment0(), u32(strlen(msg->GetSegment0())));
    std::vector<u8> whole;
    std::unique_ptr<CInetMsg, void (*)(CInetMsg*)> wholeMsg(nullptr, [](CInetMsg* m) { delete m; });
    if (InetValue* range = msg->FirstValue(INET_CONTENT_RANGE)) {
        StsInetCount(STS_INET_CTR_FRAGMENTS_PROCESSED);
        char text[STS_ERROR_TEXT_BYTES];
        u32 first, last, total;
        const u32 bodyLength = msg->GetBodyLength();
        if (!ParseRange(range->Text(), range->Length(), &first, &last, &total) ||
            bodyLength != last - first + 1) {
            StrPrintf(text, arrsize(text), "StsInetSocket: invalid content range, {%s/%s}",
                      msg->GetSegment0(), msg->GetSegment1());
            StsInetReport(Status(STS_INET_FRAMING, LINE_CONTENT_RANGE, nullptr), text, raw, rawBytes,
                          secret);
            return;
        }
        u32 key = msg->GetTxnId();
        if (!key) {
            InetValue* seq = msg->FirstValue(INET_SEQUENCE);
            u32 value = 0;
            bool digits = seq && seq->Length() && seq->Length() <= 9;
            for (u32 i = 0; digits && i < seq->Length(); ++i) {
                digits = seq->Text()[i] >= '0' && seq->Text()[i] <= '9';
                value = value * 10 + u32(seq->Text()[i] - '0');
            }
            if (!digits || !value) {
                StrPrintf(text, arrsize(text),
                          "StsInetSocket: message fragment without txnId or sequence, {%s/%s}",
                          msg->GetSegment0(), msg->GetSegment1());
                StsInetReport(Status(STS_INET_FRAMING, LINE_FRAGMENT_KEY, nullptr), text, raw,
                              rawBytes, secret);
                return;
            }
            key = value;
        }
        InetValue* replyTo = msg->FirstValue(INET_REPLY_TO);
        std::string mapKey = std::to_string(key) + "/" + std::to_string(msg->GetReplyNumber()) +
                             "/" + (replyTo ? std::string(replyTo->Text(), replyTo->Length()) : "");
        const u8* body = reinterpret_cast<const u8*>(msg->GetBodyText());
        const bool isNew = !m_incompletes.count(mapKey);
        Incomplete& inc = m_incompletes[mapKey];
        if (isNew) {
            inc.created = TimeGetTime();
            StsInetCount(STS_INET_CTR_INCOMPLETES_CURRENT);
            StsInetCount(STS_INET_CTR_INCOMPLETES_TOTAL);
            m_mgr->ArmTimer(STS_INET_INCOMPLETE_MS);
        }
        const u64 before = inc.buffer.size();
        if (!body || !IncompleteAdd(&inc, first, bodyLength, total, body)) {
            StrPrintf(text, arrsize(text), "StsInetSocket: bad fragment, {%s/%s}", msg->GetSegment0(),
                      msg->GetSegment1());
            StsInetReport(Status(STS_INET_FRAMING, LINE_BAD_FRAGMENT, nullptr), text, raw, rawBytes,
                          secret);
            if (isNew) {
                m_incompletes.erase(mapKey);
                StsInetCountDown(STS_INET_CTR_INCOMPLETES_CURRENT);
            }
            return;
        }
        if (inc.head.empty())
            inc.head.assign(raw, raw + HeadLength(raw, rawBytes));
        m_heldBytes += inc.buffer.size() - before;
        if (m_heldBytes > STS_INET_CONN_HELD_LIMIT) {
            StsInetReport(Status(STS_INET_FRAMING, LINE_HELD_LIMIT, nullptr),
                          "StsInetSocket: connection holds too much", raw, rawBytes, secret);
            Disconnect();
            return;
        }
        if (!inc.missing.empty())
            return;
        whole = Reassemble(inc, !msg->GetTxnId());
        m_heldBytes -= inc.buffer.size();
        m_incompletes.erase(mapKey);
        StsInetCountDown(STS_INET_CTR_INCOMPLETES_CURRENT);
        wholeMsg.reset(CInetMsg::Create(m_mgr->m_parserRoom, INET_MSG_GROWTH));
        bool complete = false;
        u32 used = 0;
        if (!wholeMsg->Feed(&complete, &used, whole.data(), u32(whole.size()), INET_WHOLE_BODY_LIMIT) ||
            !complete)
            return;
        msg = wholeMsg.get();
        raw = whole.data();
        rawBytes = u32(whole.size());
    }
    if (msg->GetTxnId() && (m_mgr->m_options & STS_MGR_FLAG_ENABLE_TRANS_ROUTING))
        m_mgr->MakeWaiter(this, msg);
    else if (!msg->GetTxnId() && (m_identity.notifyFlags & STS_INET_NOTIFY_HTTP)) {
        CLockGuard guard(m_mgr->m_lock);
        msg->SetTxnId(m_mgr->NewIdLocked(this));
    }
    StsInetHooksOnDispatch(msg, &m_peer, nullptr, nullptr, m_mgr->m_options);
    bool hasReply = false;
    StsError status{};
    CInetMsgOut reply(0);
    if (StsInetHooksTakeRequest(&hasReply, &status, &reply, msg, m_mgr->m_options)) {
        if (m_notify)
            m_notify->OnMessage(msg);
    } else if (hasReply) {
        const bool withMessage = reply.GetFlags() & START_LINE_MARK;
        Reply(msg->GetTxnId(), withMessage ? StsError{0, 0, STS_INET_MODULE, 0, nullptr} : status,
              withMessage ? &reply : nullptr);
    }
    StsInetHooksOnDispatchEnd(msg, &m_peer, m_mgr->m_options);
}

// ---- CMgr -----------------------------------------------------------------------------------
CMgr::CMgr(const wchar* name, IStsInetNotifyFactory* factory, u32 connType, u32 notifyFlags,
           u32 versionFlags, u32 optionFlags, u32 parserRoom, u32 build, u32 program, u32 appIndex)
    : m_factory(factory), m_options(optionFlags), m_parserRoom(parserRoom ? parserRoom : 4096),
      m_connectPending((optionFlags & STS_MGR_FLAG_QUEUE_TRANSACTIONS) != 0) {
    StrCopy(m_name, name ? name : u"", arrsize(m_name));
    m_identity.connType = connType;
    m_identity.notifyFlags = notifyFlags | (connType ? 0 : STS_INET_NOTIFY_HTTP);
    m_identity.versionFlags = versionFlags;
    m_identity.build = build;
    m_identity.program = program;
    m_identity.localAddress = StsAppAddress();
    // The library never records a port number in its port modes (its getter would assert):
    // the address then goes without one.
    AddressSetPort(StsAppWithPorts() ? 0 : StsAppPortNumber(), &m_identity.localAddress);
    m_identity.process = StsAppProcessId();
    m_identity.connProductType = StsAppNodeIndex();
    if (const wchar* product = StsAppProductName()) {
        u32 i = 0;
        for (; product[i] && i + 1 < STS_INET_PRODUCT_BYTES; ++i)
            m_identity.connProductName[i] = char(product[i] < 0x80 ? product[i] : '?');
        m_identity.connProductName[i] = 0;
    }
    m_identity.connAppIndex = appIndex ? appIndex : StsAppIndex();
    m_identity.connDeployment = StsAppInstanceIndex();
    m_identity.connEpoch = StsAppStartSeconds();
    const StsNodeAddress self{m_identity.localAddress, m_identity.connProductType,
                              m_identity.connAppIndex, m_identity.connDeployment,
                              m_identity.connEpoch};
    m_replyAddress[0] = '*';
    StsNodeAddressFormat(m_replyAddress + 1, arrsize(m_replyAddress) - 1, self);
    m_sockets = StsSocketMgrCreate(m_name, this, optionFlags & 0x7);
    if (!connType)
        m_sockets->SetKeepAliveInterval(STS_SOCKET_NO_KEEP_ALIVE);
}

CMgr::~CMgr() {
    ASSERT_TEXT(m_trans.empty(), "!m_transActive.Head()");
    ASSERT_TEXT(m_unsent.empty(), "!m_unsentMsgs.Head()");
    StsTimerDelete(this);
}

IStsSocketOwner* CMgr::CreateSocketOwner(StsSocketMgr*, const StsNodeAddress& target) {
    CConn* conn = new CConn(this, target, false);
    {
        CLockGuard guard(m_lock);
        m_conns.push_back(conn);
    }
    conn->m_notify = m_factory ? m_factory->Create(conn, nullptr, m_options) : nullptr;
    return conn;
}

IStsSocketOwner* CMgr::OnAccept(StsSocketMgr*, const StsNodeAddress& peer) {
    CConn* conn = new CConn(this, peer, true);
    CLockGuard guard(m_lock);
    m_conns.push_back(conn);
    return conn;
}

void CMgr::Listen() {
    ASSERT_TEXT(m_identity.connType > 0xFF, "connType > MAX_BYTE");
    ASSERT_TEXT(m_options & STS_MGR_FLAG_TYPED_CONNECTION, "OptionFlags() & 0x800");
    m_sockets->Listen(this, m_identity.connType & 0xFF, 0, 0, m_name);
}

// The socket manager listens for the type byte; the STS listener's kind-3 entry borrows that
// registration to make the manager's socket for a connection it read the first message of.
void CMgr::ListenSts(u32 x, u32 y) {
    ASSERT_TEXT(!m_stsListening, "!m_stsListening");
    m_stsListening = true;
    m_stsX = x;
    m_stsY = y;
    m_sockets->Listen(this, StsTypeByte(m_identity.connType), 0, 0, m_name);
    // A typed first byte goes to the socket manager's own listen (Listen); the text listener
    // takes the text forms.
    StsInetListenRegister(&m_stsEntry, m_identity.connType, x, y,
                          m_options & ~STS_MGR_FLAG_TYPED_CONNECTION);
}

void CMgr::UnlistenSts() {
    if (!m_stsListening)
        return;
    StsInetListenUnregister(&m_stsEntry, m_identity.connType, m_stsX, m_stsY,
                            m_options & ~STS_MGR_FLAG_TYPED_CONNECTION);
    m_stsListening = false;
}

u32 CStsListenEntry::OnAccept(CZantrelSocket* connection, const ZantrelAcceptRecord* record) {
    ZantrelListener* entry = ListenerFind(ZANTREL_KIND_TYPE_BYTE, StsTypeByte(m_mgr->m_identity.connType),
                                          0, 0, ZANTREL_FIND_EXACT_TYPE);
    if (!entry)
        return 0;
    const u32 result = ListenerGetNotify(entry)->OnAccept(connection, record);
    ListenerRelease(entry);
    return result;
}

void CMgr::SetOptionFlags(u32 flags) {
    m_sockets->SetOptionFlags(flags);
    CLockGuard guard(m_lock);
    m_sockOptions = flags;
    if (!(flags & STS_SOCKET_OPT_DISABLE_TRANS_TIMEOUT))
        ArmTimer(0);
}

u32 CMgr::NewIdLocked(CConn* conn) {
    CConn* owner = (m_options & STS_MGR_FLAG_MANAGER_TRANS) ? nullptr : conn;
    u32& counter = m_counters[owner];
    for (;;) {
        const u32 id = ++counter;
        if (id && !m_table.count({owner, id}))
            return id;
    }
}

u32 CMgr::NextSequence(CConn* conn) {
    CLockGuard guard(m_lock);
    return NewIdLocked(conn);
}

bool CMgr::CheckSize(CInetMsgOut* out) {
    const u32 head = out->HeaderBytes();
    const u32 body = out->TotalBytes() - head;
    const bool tooLarge = head > STS_INET_HEAD_LIMIT || body > STS_INET_MESSAGE_LIMIT;
    if (!tooLarge && head < STS_INET_HEAD_WARN && body < STS_INET_BODY_WARN)
        return true;
    StsInetCount(STS_INET_CTR_MSGS_TOO_LARGE);
    char start[200];
    const u32 n = out->CopyTo(start, arrsize(start) - 1);
    u32 cut = 0;
    while (cut < n && start[cut] != '\r')
        ++cut;
    StsErrorLog(LOG_ERROR, Status(STS_INET_TOO_LARGE, LINE_TOO_LARGE, nullptr),
                "StsInetSocket: %S, %s {%u head + %u body}, %.*s", m_name,
                tooLarge ? "dropped overly large message" : "large message warning", head, body,
                i32(cut), start);
    return !tooLarge;
}

void CMgr::RegisterLocked(CStsInetTrans* t, CConn* conn, u32 timeoutMs) {
    CConn* owner = (m_options & STS_MGR_FLAG_MANAGER_TRANS) ? nullptr : conn;
    if (!t->id)
        t->id = NewIdLocked(conn);
    m_table[{owner, t->id}] = t;
    t->registered = true;
    if (conn && conn != t->conn) {
        conn->AddRef();
        if (t->conn)
            t->conn->Release();
        t->conn = conn;
    }
    if (!t->cancelling) {
        t->timed = true;
        t->expiry = TimeGetTime() + (m_stopping ? 1 : timeoutMs);
        ArmTimer(m_stopping ? 1 : timeoutMs);
    }
}

void CMgr::CancelLocked(CStsInetTrans* t) {
    if (t->cancelling)
        return;
    t->cancelling = true;
    t->timed = false;
    t->expiry = TimeGetTime() + STS_INET_CANCEL_MS;
    ArmTimer(STS_INET_CANCEL_MS);
}

void CMgr::UnlinkLocked(CStsInetTrans* t) {
    if (t->registered) {
        CConn* owner = (m_options & STS_MGR_FLAG_MANAGER_TRANS) ? nullptr : t->conn;
        auto it = m_table.find({owner, t->id});
        if (it != m_table.end() && it->second == t)
            m_table.erase(it);
        t->registered = false;
    }
    if (t->unsent) {
        t->unsent->trans = nullptr;
        t->unsent = nullptr;
    }
    t->timed = t->cancelling = false;
    if (t->conn) {
        for (auto& [number, inc] : t->incompletes) {
            (void)number;
            t->conn->m_heldBytes -= std::min<u64>(t->conn->m_heldBytes, inc.buffer.size());
        }
        for (auto& [number, held] : t->held) {
            (void)number;
            t->conn->m_heldBytes -= std::min<u64>(t->conn->m_heldBytes, held.bytes.size());
        }
    }
    m_trans.erase(std::remove(m_trans.begin(), m_trans.end(), t), m_trans.end());
}

void CMgr::EndLocked(CStsInetTrans* t, const StsError& status, CDone* done, bool force) {
    if (t->delivering && !force) {
        // Its deliverer ends it once the notify call returns.
        UnlinkLocked(t);
        if (!t->endPending) {
            t->endPending = true;
            t->endStatus = status;
            t->endText = status.text ? status.text : "";
        }
        return;
    }
    UnlinkLocked(t);
    IStsInetTransNotify* notify = t->notify;
    t->notify = nullptr;
    std::string text = status.text ? status.text : "";
    const StsError copy = status;
    done->Add([t, notify, copy, text]() {
        StsError st = copy;
        st.text = copy.text ? text.c_str() : nullptr;
        if (notify) {
            notify->txn = nullptr;
            notify->OnTransReply(st, nullptr);
            notify->Release();
        }
        DestroyTrans(t);
    });
}

void CMgr::ExpireLocked(CStsInetTrans* t, CDone* done, bool forced) {
    const std::string line = t->startLine.substr(0, t->startLine.find('\r'));
    char text[STS_ERROR_TEXT_BYTES];
    StrPrintf(text, arrsize(text), "%S, transaction timeout {#%u}, {%.*s}", m_name, t->id,
              i32(line.size()), line.c_str());
    const StsError status = Status(STS_INET_TIMEOUT, LINE_TIMEOUT, text);
    if (!forced && !(m_sockOptions & STS_SOCKET_OPT_DISABLE_TRANS_TIMEOUT_LOGGING))
        StsErrorLog(LOG_ERROR, status);
    StsInetCount(STS_INET_CTR_TRANS_TIMEOUTS);
    EndLocked(t, status, done);
}

u32 CMgr::OnTimer() {
    CDone done;
    u32 next = STS_TIMER_STOP;
    {
        CLockGuard guard(m_lock);
        const u32 now = TimeGetTime();
        const bool all = m_stopping;
        const bool suspended = (m_sockOptions & STS_SOCKET_OPT_DISABLE_TRANS_TIMEOUT) != 0;
        auto consider = [&](u32 expiry) {
            const u32 wait = Before(now, expiry) ? expiry - now : 0;
            next = std::min(next, wait);
        };
        const std::vector<CStsInetTrans*> trans = m_trans;
        for (CStsInetTrans* t : trans) {
            if (!t->cancelling && !(t->timed && !suspended))
                continue;
            if (all || !Before(now, t->expiry))
                ExpireLocked(t, &done, all);
            else
                consider(t->expiry);
        }
        if (!suspended || all) {
            for (auto it = m_waiters.begin(); it != m_waiters.end();) {
                if (all || !Before(now, it->second.expiry)) {
                    StsInetCount(STS_INET_CTR_WAITERS_EXPIRED);
                    StsInetCountDown(STS_INET_CTR_WAITERS_CURRENT);
                    it = m_waiters.erase(it);
                } else {
                    consider(it->second.expiry);
                    ++it;
                }
            }
            for (CConn* conn : m_conns)
                next = std::min(next, conn->ExpireIncompletes(now, all));
            for (CStsInetTrans* t : m_trans) {
                for (auto it = t->incompletes.begin(); it != t->incompletes.end();) {
                    if (all || now - it->second.created >= STS_INET_INCOMPLETE_MS) {
                        if (t->conn)
                            t->conn->m_heldBytes -=
                                std::min<u64>(t->conn->m_heldBytes, it->second.buffer.size());
                        t->heldBytes -= std::min<u64>(t->heldBytes, it->second.buffer.size());
                        StsInetCountDown(STS_INET_CTR_INCOMPLETES_CURRENT);
                        it = t->incompletes.erase(it);
                    } else {
                        consider(it->second.created + STS_INET_INCOMPLETE_MS);
                        ++it;
                    }
                }
            }
        }
    }
    done.Run();
    return next;
}

// ---- Sending ----------------------------------------------------------------------------------
void CMgr::QueueLocked(std::vector<u8> bytes, CStsInetTrans* t, u32 timeoutMs) {
    Unsent* u = new Unsent;
    u->bytes = std::move(bytes);
    u->trans = t;
    u->timeoutMs = timeoutMs;
    m_unsentBytes += u->bytes.size();
    m_unsent.push_back(u);
    StsInetCount(STS_INET_CTR_UNSENT_CURRENT);
    StsInetCount(STS_INET_CTR_UNSENT_TOTAL);
    if (t) {
        t->unsent = u;
        if (t->conn) {
            t->conn->Release();
            t->conn = nullptr;
        }
        t->timed = true;
        t->expiry = TimeGetTime() + timeoutMs;
        ArmTimer(timeoutMs);
    }
    // The oldest copies go first.
    while (m_unsentBytes > m_maxUnsentBytes && !m_unsent.empty()) {
        Unsent* old = m_unsent.front();
        m_unsent.erase(m_unsent.begin());
        m_unsentBytes -= old->bytes.size();
        StsInetCountDown(STS_INET_CTR_UNSENT_CURRENT);
        if (CStsInetTrans* dropped = old->trans) {
            dropped->unsent = nullptr;
            dropped->dropped = true;
            CancelLocked(dropped);
        }
        delete old;
    }
}

void CMgr::SendTrans(CConn* given, CInetMsgOut* msg, IStsInetTransNotify* notify, u32 timeoutMs) {
    ASSERT_TEXT(!notify->txn || !notify->txn->notify, "!m_notify->txn || !m_notify->txn->m_notify");
    CStsInetTrans* t = new CStsInetTrans;
    t->notify = notify;
    t->mgr = this;
    notify->txn = t;
    StsInetCount(STS_INET_CTR_TRANS_CURRENT);
    StsInetCount(STS_INET_CTR_TRANS_TOTAL);
    t->service = msg->GetMsg() ? msg->GetMsg()->GetSegment0() : "";
    {
        char start[64];
        const u32 n = msg->CopyTo(start, 63);
        t->startLine.assign(start, n);
        t->service = t->startLine.size() > 3 ? t->startLine.substr(3, t->startLine.find('/', 3) - 3) : "";
    }
    if ((m_options & STS_MGR_FLAG_ENABLE_TRANS_ROUTING) && !msg->HasHeader(INET_REPLY_TO))
        msg->HeaderText(INET_REPLY_TO, m_replyAddress);
    CDone done;
    CConn* conn = nullptr;
    {
        CLockGuard guard(m_lock);
        m_trans.push_back(t);
        conn = given && !given->Leaving() ? given : nullptr;
        if (!conn) {
            if (m_connectPending) {
                if (!(msg->GetFlags() & HEADER_END_MARK))
                    msg->EndHead();
                if (!CheckSize(msg)) {
                    CancelLocked(t);
                    return;
                }
                QueueLocked(OutBytes(msg), t, timeoutMs);
                return;
            }
            for (CConn* c : m_conns) {
                if (c->IsUp() && !c->Leaving()) {
                    conn = c;
                    break;
                }
            }
            if (!conn) {
                CancelLocked(t);
                return;
            }
        }
        if (!conn->IsUp()) {
            CancelLocked(t);
            return;
        }
        RegisterLocked(t, conn, timeoutMs);
        if (m_sockets->QueryListening() && (conn->Identity().notifyFlags & STS_INET_NOTIFY_HTTP)) {
            StsErrorLog(LOG_ERROR, Status(STS_INET_TOO_LARGE, LINE_HTTP_RULE,
                                          "StsInetSocket: request to http client"));
            UnlinkLocked(t);
            m_trans.push_back(t);
            CancelLocked(t);
            return;
        }
        conn->AddRef();
    }
    // The far side gives up 10 ms earlier.
    msg->SetTxnRequest(t->id, timeoutMs > 10 ? timeoutMs - 10 : timeoutMs);
    if (!(msg->GetFlags() & HEADER_END_MARK))
        msg->EndHead();
    conn->Write(msg);
    conn->Release();
}

void CMgr::SendRoutedTransaction(CInetMsgOut* msg, IStsInetTransNotify* notify, const char* replyTo,
                                 const char* protocol, u32 timeoutMs) {
    ASSERT_TEXT(m_options & STS_MGR_FLAG_MANAGER_TRANS, "OptionFlags() & STS_MGR_FLAG_MANAGER_TRANS");
    msg->BeginHeaderCode(INET_REPLY_TO);
    msg->AddValue(replyTo);
    msg->AddParam("protocol", protocol);
    msg->EndHeader();
    SendTrans(nullptr, msg, notify, timeoutMs);
}

void CMgr::SendMsg(CConn* given, CInetMsgOut* msg) {
    if (!(msg->GetFlags() & HEADER_END_MARK))
        msg->EndHead();
    CConn* conn = nullptr;
    {
        CLockGuard guard(m_lock);
        conn = given;
        if (!conn) {
            if (m_connectPending) {
                if (CheckSize(msg))
                    QueueLocked(OutBytes(msg), nullptr, 0);
                return;
            }
            for (CConn* c : m_conns) {
                if (c->IsUp()) {
                    conn = c;
                    break;
                }
            }
            if (!conn)
                return;
        }
        conn->AddRef();
    }
    conn->Write(msg);
    conn->Release();
}

void CMgr::FlushUnsent(CConn* conn) {
    for (;;) {
        Unsent* u;
        CStsInetTrans* t;
        u32 remaining = 0;
        {
            CLockGuard guard(m_lock);
            m_connectPending = false;
            if (m_unsent.empty() || !conn->IsUp())
                return;
            u = m_unsent.front();
            m_unsent.erase(m_unsent.begin());
            m_unsentBytes -= u->bytes.size();
            StsInetCountDown(STS_INET_CTR_UNSENT_CURRENT);
            t = u->trans;
            if (t) {
                t->unsent = nullptr;
                const u32 now = TimeGetTime();
                remaining = Before(now, t->expiry) ? t->expiry - now : 1;
                RegisterLocked(t, conn, remaining);
            }
        }
        CInetMsgOut out(InetQueuedMsg{u->bytes.data(), u32(u->bytes.size())}, 0);
        if (t)
            out.SetTxnRequest(t->id, remaining > 10 ? remaining - 10 : remaining);
        out.EndHead();
        conn->Write(&out);
        delete u;
    }
}

void CMgr::OnConnUp(CConn* conn) {
    if (m_options & STS_MGR_FLAG_QUEUE_TRANSACTIONS)
        FlushUnsent(conn);
}

void CMgr::OnConnDown(CConn* conn) {
    CLockGuard guard(m_lock);
    conn->m_up = false;
    for (CStsInetTrans* t : std::vector<CStsInetTrans*>(m_trans)) {
        if (t->conn == conn && t->registered && !(m_options & STS_MGR_FLAG_MANAGER_TRANS)) {
            UnlinkLocked(t);
            m_trans.push_back(t);
            CancelLocked(t);
        }
    }
    bool any = false;
    for (CConn* c : m_conns)
        any = any || c->IsUp();
    if (!any && (m_options & STS_MGR_FLAG_QUEUE_TRANSACTIONS))
        m_connectPending = true;
}

void CMgr::ConnGone(CConn* conn) {
    CLockGuard guard(m_lock);
    m_conns.erase(std::remove(m_conns.begin(), m_conns.end(), conn), m_conns.end());
    conn->ExpireIncompletes(TimeGetTime(), true);
    for (auto it = m_waiters.begin(); it != m_waiters.end(); ++it) {
        if (it->second.conn == conn)
            it->second.conn = nullptr;
    }
}

// ---- Replies ----------------------------------------------------------------------------------
void CMgr::MatchReply(CConn* conn, CInetMsg* msg, const u8* raw, u32 rawBytes) {
    if (msg->GetMethod()) {
        StsInetReport(Status(STS_INET_FRAMING, LINE_REQUEST_AS_REPLY, nullptr),
                      "StsInetSocket: request with reply code", raw, rawBytes, false);
    } else if (!msg->GetTxnId()) {
        StsInetReport(Status(STS_INET_FRAMING, LINE_NO_TXN, nullptr),
                      "StsInetSocket: reply without transaction code", raw, rawBytes, false);
    }
    if (InetValue* to = msg->FirstValue(INET_TO)) {
        const bool mine = to->Length() == strlen(m_replyAddress) &&
                          memcmp(to->Text(), m_replyAddress, to->Length()) == 0;
        if (!mine && (m_options & STS_MGR_FLAG_PASS_OTHER_REPLIES)) {
            if (conn->m_notify)
                conn->m_notify->OnMessage(msg);
            return;
        }
    }
    CStsInetTrans* t = nullptr;
    {
        CLockGuard guard(m_lock);
        CConn* owner = (m_options & STS_MGR_FLAG_MANAGER_TRANS) ? nullptr : conn;
        auto it = m_table.find({owner, msg->GetTxnId()});
        if (it != m_table.end())
            t = it->second;
    }
    if (!t) {
        if (!conn->m_notify)
            return;
        if (m_options & STS_MGR_FLAG_PASS_UNMATCHED_REPLIES)
            conn->m_notify->OnMessage(msg);
        else
            conn->m_notify->OnUnhandled();
        return;
    }
    DeliverReply(t, conn, msg, raw, rawBytes);
}

void CMgr::DeliverReply(CStsInetTrans* t, CConn* conn, CInetMsg* msg, const u8* raw, u32 rawBytes) {
    ASSERT_TEXT(!t->delivering, "!m_notifyDelete");
    const bool secret = StsInetSecretService(t->service.c_str(), u32(t->service.size()));
    CDone done;
    std::vector<u8> whole;
    std::unique_ptr<CInetMsg, void (*)(CInetMsg*)> wholeMsg(nullptr, [](CInetMsg* m) { delete m; });
    if (msg->GetMethod()) {
        StsInetReport(Status(STS_INET_FRAMING, LINE_REPLY_AS_REQUEST, nullptr),
                      "StsInetSocket: request with transaction response code", raw, rawBytes, secret);
        CLockGuard guard(m_lock);
        EndLocked(t, Status(STS_INET_PROTOCOL, LINE_REPLY_AS_REQUEST, nullptr), &done);
        return;
    }
    if (InetValue* range = msg->FirstValue(INET_CONTENT_RANGE)) {
        StsInetCount(STS_INET_CTR_FRAGMENTS_PROCESSED);
        u32 first, last, total;
        const u32 bodyLength = msg->GetBodyLength();
        const u8* body = reinterpret_cast<const u8*>(msg->GetBodyText());
        CLockGuard guard(m_lock);
        const bool isNew = !t->incompletes.count(msg->GetReplyNumber());
        Incomplete& inc = t->incompletes[msg->GetReplyNumber()];
        const u64 before = inc.buffer.size();
        if (!ParseRange(range->Text(), range->Length(), &first, &last, &total) ||
            bodyLength != last - first + 1 || !body ||
            !IncompleteAdd(&inc, first, bodyLength, total, body)) {
            StsInetReport(Status(STS_INET_FRAMING, LINE_FRAGMENT_REPLY, nullptr),
                          "StsInetSocket: invalid or overlapping message fragment", raw, rawBytes,
                          secret);
            EndLocked(t, Status(STS_INET_PROTOCOL, LINE_FRAGMENT_REPLY, nullptr), &done);
            return;
        }
        if (isNew) {
            inc.created = TimeGetTime();
            StsInetCount(STS_INET_CTR_INCOMPLETES_CURRENT);
            StsInetCount(STS_INET_CTR_INCOMPLETES_TOTAL);
            ArmTimer(STS_INET_INCOMPLETE_MS);
        }
        if (inc.head.empty())
            inc.head.assign(raw, raw + HeadLength(raw, rawBytes));
        const u64 grown = inc.buffer.size() - before;
        t->heldBytes += grown;
        conn->m_heldBytes += grown;
        if (!inc.missing.empty()) {
            if (conn->m_heldBytes > STS_INET_CONN_HELD_LIMIT) {
                StsInetReport(Status(STS_INET_FRAMING, LINE_HELD_LIMIT, nullptr),
                              "StsInetSocket: connection holds too much", raw, rawBytes, secret);
                conn->Disconnect();
                return;
            }
            if (t->heldBytes >= m_maxReplyBytes) {
                ExpireLocked(t, &done, false);
                return;
            }
            IStsInetTransNotify* notify = t->notify;
            done.Add([notify]() { notify->OnTransProgress(); });
            return;
        }
        whole = Reassemble(inc, false);
        t->heldBytes -= std::min<u64>(t->heldBytes, inc.buffer.size());
        conn->m_heldBytes -= std::min<u64>(conn->m_heldBytes, inc.buffer.size());
        t->incompletes.erase(msg->GetReplyNumber());
        StsInetCountDown(STS_INET_CTR_INCOMPLETES_CURRENT);
        wholeMsg.reset(CInetMsg::Create(m_parserRoom, INET_MSG_GROWTH));
        bool complete = false;
        u32 used = 0;
        if (!wholeMsg->Feed(&complete, &used, whole.data(), u32(whole.size()), INET_WHOLE_BODY_LIMIT) ||
            !complete) {
            EndLocked(t, Status(STS_INET_PROTOCOL, LINE_FRAGMENT_REPLY, nullptr), &done);
            return;
        }
        msg = wholeMsg.get();
        raw = whole.data();
        rawBytes = u32(whole.size());
    }
    const u32 number = msg->GetReplyNumber();
    {
        CLockGuard guard(m_lock);
        if (number && number != t->lastDelivered + 1) {
            if (number <= t->lastDelivered || t->held.count(number)) {
                char text[128];
                StrPrintf(text, arrsize(text),
                          "StsInetSocket: multiple transaction messages with same sequence {%u}",
                          number);
                StsInetReport(Status(STS_INET_FRAMING, LINE_SAME_SEQUENCE, nullptr), text, raw,
                              rawBytes, secret);
                EndLocked(t, Status(STS_INET_PROTOCOL, LINE_SAME_SEQUENCE, nullptr), &done);
                return;
            }
            HeldReply& held = t->held[number];
            held.bytes.assign(raw, raw + rawBytes);
            held.area = {};
            StsInetHooksSave(&held.area);
            StsInetCount(STS_INET_CTR_REPLIES_QUEUED_CURRENT);
            StsInetCount(STS_INET_CTR_REPLIES_QUEUED);
            t->heldBytes += rawBytes;
            conn->m_heldBytes += rawBytes;
            if (conn->m_heldBytes > STS_INET_CONN_HELD_LIMIT) {
                StsInetReport(Status(STS_INET_FRAMING, LINE_HELD_LIMIT, nullptr),
                              "StsInetSocket: connection holds too much", raw, rawBytes, secret);
                conn->Disconnect();
                return;
            }
            if (t->heldBytes >= m_maxReplyBytes) {
                ExpireLocked(t, &done, false);
                return;
            }
            IStsInetTransNotify* notify = t->notify;
            done.Add([notify]() { notify->OnTransProgress(); });
            return;
        }
    }
    {
        CLockGuard guard(m_lock);
        t->delivering = true;
    }
    bool alive = DeliverOne(t, msg);
    // Held replies that now follow in order.
    StsInetHookArea callerArea{};
    bool saved = false;
    while (alive) {
        HeldReply held;
        {
            CLockGuard guard(m_lock);
            if (t->endPending)
                break;
            auto it = t->held.find(t->lastDelivered + 1);
            if (it == t->held.end())
                break;
            held = std::move(it->second);
            t->held.erase(it);
            StsInetCountDown(STS_INET_CTR_REPLIES_QUEUED_CURRENT);
            t->heldBytes -= std::min<u64>(t->heldBytes, held.bytes.size());
            if (t->conn)
                t->conn->m_heldBytes -= std::min<u64>(t->conn->m_heldBytes, held.bytes.size());
        }
        if (!saved) {
            StsInetHooksSave(&callerArea);
            saved = true;
        }
        StsInetHooksRestore(held.area);
        std::unique_ptr<CInetMsg, void (*)(CInetMsg*)> parsed(
            CInetMsg::Create(m_parserRoom, INET_MSG_GROWTH), [](CInetMsg* m) { delete m; });
        bool complete = false;
        u32 used = 0;
        if (!parsed->Feed(&complete, &used, held.bytes.data(), u32(held.bytes.size()),
                          INET_WHOLE_BODY_LIMIT) ||
            !complete)
            break;
        alive = DeliverOne(t, parsed.get());
    }
    if (saved)
        StsInetHooksRestore(callerArea);
    if (alive) {
        CLockGuard guard(m_lock);
        t->delivering = false;
        if (t->endPending) {
            StsError status = t->endStatus;
            const std::string text = t->endText;
            status.text = status.text ? text.c_str() : nullptr;
            EndLocked(t, status, &done, true);
        }
    }
}

// One reply in order: a message (status below 400) or a status.
bool CMgr::DeliverOne(CStsInetTrans* t, CInetMsg* msg) {
    const bool isFinal = msg->IsReplyR();
    const u32 number = msg->GetReplyNumber();
    CDone done;
    if (msg->GetStatus() >= 400) {
        StsError record{};
        XNode* root = msg->GetXml();
        bool ok = false;
        if (root)
            ok = StsErrorRead(root, strcmp(root->Name(), "Error") == 0 ? STS_ERROR_SELF : 0, &record);
        if (!ok || record.code == -1)
            record = Status(STS_INET_PROTOCOL, LINE_INVALID_REPLY,
                            "StsInetSocket: invalid transaction reply");
        else if (!record.server)
            record.server = 0xFFFF;
        CLockGuard guard(m_lock);
        EndLocked(t, record, &done, true);
        return false;
    }
    IStsInetTransNotify* notify;
    {
        CLockGuard guard(m_lock);
        if (t->endPending)
            return true;  // ended meanwhile: the caller finishes it
        notify = t->notify;
        if (isFinal) {
            UnlinkLocked(t);
            t->notify = nullptr;
        }
    }
    const StsError status{isFinal ? 0 : STS_INET_MORE, 0, STS_INET_MODULE, 0, nullptr};
    if (notify)
        notify->OnTransReply(status, msg);
    if (isFinal) {
        if (notify) {
            notify->txn = nullptr;
            notify->Release();
        }
        DestroyTrans(t);
        return false;
    }
    CLockGuard guard(m_lock);
    if (number)
        t->lastDelivered = number;
    return true;
}

// ---- Answers ----------------------------------------------------------------------------------
void CMgr::Answer(CConn* conn, u32 wireId, u32 number, bool final, const StsError& status,
                  CInetMsgOut* msg, const std::string& replyTo, const std::string& protocol) {
    CInetMsgOut statusOut(0);
    CInetMsgOut* out = msg;
    if (!msg) {
        out = &statusOut;
        out->StartReply(400, status.code == 0 ? "Success" : "Error", nullptr);
        out->SetTxnReply(wireId, final, number, 0);
        StsError record = status;
        if (!record.server)
            record.server = StsAppNodeIndex();
        StsErrorWrite(out, record, 0);
    } else {
        ASSERT_TEXT(!msg->HasHeader(INET_TO), "!msg->HasHeader(INET_TO)");
        ASSERT_TEXT(!(msg->GetFlags() & REQUEST_MARK), "!msg->IsRequest()");
        if (!(msg->GetFlags() & START_LINE_MARK))
            out->StartReply(200, nullptr, nullptr);
        if (!out->IsHttp())
            out->SetTxnReply(wireId, final, number, 0);
    }
    if (!replyTo.empty()) {
        out->BeginHeaderCode(INET_TO);
        out->AddValue(replyTo.c_str());
        if (!protocol.empty())
            out->AddParam("protocol", protocol.c_str());
        out->EndHeader();
    }
    if (!(out->GetFlags() & HEADER_END_MARK))
        out->EndHead();
    if (conn) {
        conn->Write(out);
        return;
    }
    ASSERT_TEXT(m_options & STS_MGR_FLAG_QUEUE_TRANSACTIONS,
                "socket || (OptionFlags() & STS_MGR_FLAG_QUEUE_TRANSACTIONS)");
    CLockGuard guard(m_lock);
    if (CheckSize(out))
        QueueLocked(OutBytes(out), nullptr, 0);
}

u32 CMgr::MakeWaiter(CConn* conn, CInetMsg* msg) {
    Waiter w;
    w.incomingId = msg->GetTxnId();
    w.conn = conn;
    if (InetValue* p = msg->FirstValue(INET_REPLY_TO)) {
        const InetParam* bare = msg->GetParam(p, nullptr);
        if (bare && bare->Value())
            w.replyTo.assign(bare->Value(), bare->ValueLength());
        else
            w.replyTo.assign(p->Text(), strcspn(p->Text(), ";"));
        if (const char* proto = msg->GetParamValue(p, "protocol"))
            w.protocol = proto;
    }
    const u32 timeout = msg->GetTimeout() ? msg->GetTimeout() : STS_INET_WAITER_MS;
    CLockGuard guard(m_lock);
    do {
        w.routedId = ++m_waiterCounter;
    } while (!w.routedId || m_waiters.count(w.routedId));
    w.expiry = TimeGetTime() + timeout;
    m_waiters[w.routedId] = w;
    StsInetCount(STS_INET_CTR_WAITERS_CURRENT);
    StsInetCount(STS_INET_CTR_WAITERS_TOTAL);
    ArmTimer(timeout);
    msg->SetTxnId(w.routedId);
    return w.routedId;
}

void CMgr::Reply(u32 routedId, const StsError& status, CInetMsgOut* msg) {
    ASSERT_TEXT(m_options & STS_MGR_FLAG_ENABLE_TRANS_ROUTING,
                "OptionFlags() & STS_MGR_FLAG_ENABLE_TRANS_ROUTING");
    const bool final = status.code != STS_INET_MORE;
    ASSERT_TEXT(final || msg, "msg");
    Waiter w;
    u32 number;
    CConn* conn;
    {
        CLockGuard guard(m_lock);
        auto it = m_waiters.find(routedId);
        if (it == m_waiters.end())
            return;
        number = it->second.counter || !final ? it->second.counter + 1 : 0;
        it->second.counter = number;
        w = it->second;
        if (final) {
            m_waiters.erase(it);
            StsInetCountDown(STS_INET_CTR_WAITERS_CURRENT);
        } else {
            it->second.expiry = TimeGetTime() + STS_INET_WAITER_MS;
        }
        conn = w.conn;
        if (conn)
            conn->AddRef();
    }
    Answer(conn, w.incomingId, number, final, status, msg, w.replyTo, w.protocol);
    if (conn)
        conn->Release();
}

void CMgr::RejectRequest(CInetMsg* request, const StsError& status, const char* text) {
    StsInetReport(StsErrorWithText(status, text), text, nullptr, 0, false);
    Reply(request->GetTxnId(), StsErrorWithText(status, text), nullptr);
}

void CMgr::ExtendWaiter(u32 routedId, u32 ms) {
    CLockGuard guard(m_lock);
    auto it = m_waiters.find(routedId);
    if (it != m_waiters.end()) {
        it->second.expiry = TimeGetTime() + ms;
        ArmTimer(ms);
    }
}

bool CMgr::ForwardRequest(u32 routedId, CInetMsgOut* msg) {
    Waiter w;
    u32 remaining;
    {
        CLockGuard guard(m_lock);
        auto it = m_waiters.find(routedId);
        if (it == m_waiters.end())
            return false;
        w = it->second;
        m_waiters.erase(it);
        StsInetCountDown(STS_INET_CTR_WAITERS_CURRENT);
        const u32 now = TimeGetTime();
        if (m_sockOptions & STS_SOCKET_OPT_DISABLE_TRANS_TIMEOUT)
            remaining = STS_INET_WAITER_MS;
        else if (!Before(now, w.expiry))
            return false;
        else
            remaining = w.expiry - now;
    }
    msg->SetTxnRequest(w.incomingId, remaining == STS_INET_WAITER_MS ? 0 : remaining);
    if (!w.replyTo.empty() && !msg->HasHeader(INET_REPLY_TO)) {
        msg->BeginHeaderCode(INET_REPLY_TO);
        msg->AddValue(w.replyTo.c_str());
        if (!w.protocol.empty())
            msg->AddParam("protocol", w.protocol.c_str());
        msg->EndHeader();
    }
    SendMsg(nullptr, msg);
    return true;
}

// ---- Life cycle -------------------------------------------------------------------------------
void CMgr::DisconnectAll() {
    {
        CDone done;
        CLockGuard guard(m_lock);
        if (m_options & STS_MGR_FLAG_QUEUE_TRANSACTIONS) {
            for (Unsent* u : m_unsent) {
                StsInetCountDown(STS_INET_CTR_UNSENT_CURRENT);
                if (CStsInetTrans* t = u->trans) {
                    t->unsent = nullptr;
                    ExpireLocked(t, &done, true);
                }
                delete u;
            }
            m_unsent.clear();
            m_unsentBytes = 0;
        }
    }
    m_sockets->DisconnectAll();
}

// The answer (or time-out) of one Sts/Stopping of a graceful stop.
class CStoppingNotify final : public IStsInetTransNotify {
public:
    explicit CStoppingNotify(CMgr* mgr) : m_mgr(mgr) {}
    void OnTransReply(const StsError& status, CInetMsg*) override {
        if (status.code == STS_INET_MORE)
            return;
        bool last;
        {
            CLockGuard guard(m_mgr->m_lock);
            ASSERT_TEXT(m_mgr->m_disconnectRequests && m_mgr->m_disconnectRequests != 0xFFFFFFFF,
                        "m_disconnectRequests");
            last = --m_mgr->m_disconnectRequests == 0;
        }
        if (last)
            m_mgr->Stop();
    }
    CMgr* m_mgr;
};

void CMgr::Stop() {
    {
        CLockGuard guard(m_lock);
        ASSERT_TEXT(!m_disconnectRequests || m_disconnectRequests == 0xFFFFFFFF,
                    "!m_disconnectRequests || m_disconnectRequests == MAX_UNSIGNED");
    }
    if ((m_options & STS_MGR_FLAG_GRACEFUL_STOP) && m_disconnectRequests == 0xFFFFFFFF) {
        std::vector<CConn*> conns;
        {
            CLockGuard guard(m_lock);
            m_disconnectRequests = 0;
            for (CConn* c : m_conns) {
                if (c->IsUp()) {
                    c->AddRef();
                    conns.push_back(c);
                    ++m_disconnectRequests;
                }
            }
        }
        for (CConn* c : conns) {
            CInetMsgOut out(0);
            StsInetCommandMessage(&out, STS_CMD_STOPPING);
            out.EndHead();
            SendTrans(c, &out, new CStoppingNotify(this), STS_INET_WAITER_MS);
            c->Release();
        }
        if (!conns.empty())
            return;
    }
    UnlistenSts();
    CDone done;
    m_sockets->Stop();
    CLockGuard guard(m_lock);
    m_stopping = true;
    for (Unsent* u : m_unsent) {
        StsInetCountDown(STS_INET_CTR_UNSENT_CURRENT);
        if (u->trans)
            u->trans->unsent = nullptr;
        delete u;
    }
    m_unsent.clear();
    m_unsentBytes = 0;
    for (CStsInetTrans* t : std::vector<CStsInetTrans*>(m_trans))
        ExpireLocked(t, &done, true);
    for (auto it = m_waiters.begin(); it != m_waiters.end(); it = m_waiters.erase(it))
        StsInetCountDown(STS_INET_CTR_WAITERS_CURRENT);
}

bool CMgr::QueryDestroy() {
    {
        CLockGuard guard(m_lock);
        if (m_disconnectRequests && m_disconnectRequests != 0xFFFFFFFF)
            return false;
        if (!m_unsent.empty() || !m_trans.empty())
            return false;
        for (CConn* c : m_conns) {
            if (c->HasIncompletes())
                return false;
        }
    }
    return m_sockets->QueryDestroy();
}

void CMgr::Destroy() {
    m_sockets->Destroy();
    m_sockets = nullptr;
    delete this;
}

void CheckOneSocketThread() {
    // Replies for one transaction must never overlap: the Socket pool has a single thread.
    const u32 threads = ThreadPoolGetThreadCount(THREAD_POOL_SOCKET);
    ASSERT_TEXT(threads <= 1, "ThreadPoolGetThreadCount(THREAD_POOL_SOCKET) <= 1");
}

}  // namespace

// =============================================================================================
// Free operations
// =============================================================================================
IStsInetMgr* StsInetMgrCreate(const wchar* name, IStsInetNotifyFactory* factory, u32 connType,
                              u32 notifyFlags, u32 versionFlags, u32 optionFlags, u32 parserRoom,
                              u32 build, u32 program, u32 appIndex) {
    CheckOneSocketThread();
    if (optionFlags & STS_MGR_FLAG_TYPED_CONNECTION)
        ASSERT_TEXT(connType > 0xFF, "accept.connType > MAX_BYTE");
    StsInetCountersRegister();
    return new CMgr(name, factory, connType, notifyFlags, versionFlags, optionFlags, parserRoom,
                    build, program, appIndex);
}

void StsInetTransComplete(IStsInetTransNotify* notify, const StsError& status, CInetMsg* msg) {
    if (status.code == STS_INET_MORE)
        ASSERT_TEXT(msg, "msg");
    notify->OnTransReply(status, status.code == STS_INET_MORE ? msg : nullptr);
    if (status.code != STS_INET_MORE)
        notify->Release();
}

// The default check of a reply against the notify's flags.
void IStsInetTransNotify::OnTransReply(const StsError& status, CInetMsg* msg) {
    const char* violation = nullptr;
    if (!msg) {
        if (status.code == 0) {
            if ((replyFlags & STS_REPLY_MESSAGE_REQUIRED) && status.server)
                violation = "reply not message";
        } else if (status.code == STS_INET_MORE) {
            violation = "invalid one/many reply";
        }
    } else if (!msg->IsReplyR()) {
        if (status.code == STS_INET_MORE)
            violation = (replyFlags & STS_REPLY_MANY) ? nullptr : "has many replies";
        else
            violation = "invalid one/many reply";
        if (!violation) {
            OnTransMessage(msg);
            return;
        }
    } else if (status.code == 0) {
        if (!msg->GetReplyNumber())
            violation = (replyFlags & STS_REPLY_SINGLE) ? nullptr : "reply not pass/fail";
        else
            violation = (replyFlags & STS_REPLY_MANY) ? nullptr : "has many replies";
        if (!violation) {
            OnTransMessage(msg);
            return;
        }
    } else {
        violation = "invalid set of replies";
    }
    if (violation) {
        OnTransError(Status(STS_INET_PROTOCOL, LINE_REPLY_FLAGS, violation));
        return;
    }
    OnTransError(status);
}

void IStsInetTransNotify::OnTransMessage(CInetMsg*) {
    ASSERT_TEXT(false, "!\"IStsInetTransNotify::OnTransMessage not implemented\"");
}

void IStsInetTransNotify::OnTransError(const StsError&) {
    ASSERT_TEXT(false, "!\"IStsInetTransNotify::OnTransError not implemented\"");
}
