// Services/StsLib/StsSocket.cpp
// [Socket]   one target's connection, reconnects, keep-alive and idle disconnect
// [Manager]  targets, rotation, sends, collect, listen and stop
#include "Services/StsLib/StsSocket.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/DebugHelp.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/Time.h"
#include "Services/Config/Config.h"
#include "Services/Crypt/Crypt.h"
#include "Services/StsLib/StsLibPrivate.h"
#include "Services/StsLib/StsMain.h"
#include "Services/StsLib/StsMonitor.h"
#include "Services/StsLib/StsPerf.h"
#include "Services/StsLib/StsPort.h"
#include "Services/StsLib/StsServer.h"
#include "Services/StsLib/StsTimer.h"
#include "Services/ZantrelSocket/ZantrelSocket.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

enum : u32 { kIdleTotal = 0, kQueueFull = 1, kQueueFullCurrent = 2 };

std::atomic<u32> s_bandwidthMs{60000};

void CounterDecrement(u32 index) {
    std::atomic_ref<u32>(StsSocketCounters()[index].value).fetch_sub(1);
}

bool WrapBefore(u32 a, u32 b) { return i32(a - b) < 0; }

class CSocketMgr;

// [Socket] ------------------------------------------------------------------------------------
class CSocket final : public StsSocket, public IZantrelSocketNotify, public CStsTimerPart {
public:
    CSocket(CSocketMgr* mgr, const StsNodeAddress& target, IStsSocketOwner* notify)
        : m_mgr(mgr), m_target(target), m_notify(notify) {}

    u32 Release() override;
    void AddRef() override { m_refCount.fetch_add(1); }
    u32 GetRefCount() const override { return m_refCount.load(); }
    void Close() override;
    void Leave() override;
    void QuietLeave() override;
    bool Duplicate(TArray<u8>* protocolInfo, u32 processId) override;
    void CloseDuplicated() override;
    void SetFilter(ISocketSecurity* filter) override;
    bool Send(u32 count, const SocketBuf* buffers) override;
    bool Send(u32 bytes, const void* data) override;
    void Connect(u32 bytes, const void* data) override;
    StsNodeAddress GetTarget() const override { return m_target; }
    void Deactivate() override;
    bool HasTransactions() const override { return false; }
    void GetInfo(StsSocketInfo* info) const override;

    bool OnConnected(CZantrelSocket* connection, const ZantrelConnectRecord* record) override;
    void OnConnectFailed(const ZantrelConnectRecord* record) override;
    u32 OnAccept(CZantrelSocket*, const ZantrelAcceptRecord*) override { return 1; }
    void OnDisconnected(CZantrelSocket* connection) override;
    bool OnReceive(CZantrelSocket* connection, u32 bytes, const u8* data, u32* consumed) override;
    void OnSocketEvent(CZantrelSocket* connection, u32 value) override;

    u32 OnTimer() override;

    // Under the manager's lock.
    void DeactivateLocked();
    void ScheduleReconnectLocked();
    u32 ReconnectDelayLocked() const;
    void CountLocked(bool receive, u32 bytes);

    CSocketMgr* m_mgr;
    StsNodeAddress m_target;
    IStsSocketOwner* m_notify;
    std::atomic<u32> m_refCount{1};
    u32 m_intervalStart = 0;
    u32 m_lastReceive = 0;
    u32 m_lastSend = 0;
    u32 m_connectTime = 0;
    u64 m_connectFileTime = 0;
    bool m_deactivated = false;
    bool m_leaving = false;
    bool m_quiet = false;
    bool m_needContinue = false;
    bool m_queueFull = false;
    bool m_unwanted = false;
    bool m_listed = false;
    bool m_released = false;
    CZantrelSocket* m_conn = nullptr;
    StsPortSettings m_settings{};
    u32 m_bufferSize = 0;
    u32 m_nagling = 0;
    StsSocketStats m_receive{};
    StsSocketStats m_send{};
    u32 m_connectId = 0;
    u32 m_lastAttempt = 0;
    bool m_attempted = false;  // m_lastAttempt is on record
};

// [Manager] -----------------------------------------------------------------------------------
class CSocketMgr final : public StsSocketMgr, public IZantrelSocketNotify,
                         public IStsMonitorNotify {
public:
    CSocketMgr(const wchar* name, IStsSocketMgrOwner* owner, u32 flags);

    void Stop() override;
    bool QueryDestroy() override;
    void Destroy() override;
    void SetOptionFlags(u32 flags) override {
        CLockGuard guard(m_lock);
        m_options = flags;
    }
    void SetIdleTimeout(u32 timeoutMs, bool bothDirections) override;
    void SetKeepAliveInterval(u32 intervalMs) override;
    void SetTargets(u32 count, const StsNodeAddress* targets, bool keepOthers) override;
    void SetTargetAddresses(u32 count, const NetAddress* targets, bool keepOthers) override;
    void GetTargets(TArray<StsNodeAddress>* targets) const override;
    void Send(u32 count, const SocketBuf* buffers) override;
    void Send(u32 bytes, const void* data) override {
        const SocketBuf buf{bytes, data};
        Send(1, &buf);
    }
    void SendAll(u32 count, const SocketBuf* buffers) override;
    void SendAll(u32 bytes, const void* data) override {
        const SocketBuf buf{bytes, data};
        SendAll(1, &buf);
    }
    u32 Collect(IStsSocketCollector* collector, bool connectedOnly, u32 maximum) override;
    void DisconnectAll() override;
    void Listen(IStsAcceptMethod* acceptMethod, u32 type, u32 x, u32 programId,
                const wchar* name) override;
    bool QueryListening() const override { return m_accept != nullptr; }
    bool QueryRunning() const override { return m_state == STS_MGR_STATE_RUNNING; }
    u32 GetState() const override { return m_state; }

    // Listener notify.
    bool OnConnected(CZantrelSocket*, const ZantrelConnectRecord*) override { return true; }
    void OnConnectFailed(const ZantrelConnectRecord*) override {}
    u32 OnAccept(CZantrelSocket* connection, const ZantrelAcceptRecord* record) override;
    void OnListenerDestroyed(ZantrelListener*) override;
    void OnDisconnected(CZantrelSocket*) override {}
    bool OnReceive(CZantrelSocket*, u32, const u8*, u32* consumed) override {
        *consumed = 0;
        return true;
    }

    // Configuration observer.
    void OnXml(const XNode*) override {}
    void OnIni(const CConfig* config) override;
    void OnRemoved() override;

    // Under the lock.
    void NoteAttemptLocked(const StsNodeAddress& target, u32 tick) {
        for (auto& entry : m_attemptTimes) {
            if (StsNodeAddressEqual(entry.first, target)) {
                entry.second = tick;
                return;
            }
        }
        m_attemptTimes.emplace_back(target, tick);
    }
    CSocket* CreateSocketLocked(const StsNodeAddress& target, IStsSocketOwner* notify);
    void Unlist(CSocket* socket);
    void MoveOnLocked(const StsNodeAddress& from);
    bool UseTargetLocked(const StsNodeAddress& target);
    void ListenLocked();
    void UnlistenLocked();

    wchar m_name[64];
    IStsSocketMgrOwner* m_owner;
    IStsAcceptMethod* m_accept = nullptr;
    u32 m_state = STS_MGR_STATE_RUNNING;
    u32 m_options = 0;
    u32 m_idleMs = STS_SOCKET_IDLE_TIMEOUT_MS;
    u32 m_keepAliveMs = STS_SOCKET_KEEP_ALIVE_MS;
    u32 m_flags;
    u32 m_listenType = 0;
    u32 m_listenX = 0;
    u32 m_listenProgram = 0;
    u32 m_listenResolved = 0;
    wchar m_listenName[64] = {};
    bool m_listening = false;
    u32 m_listenCount = 0;
    std::vector<CSocket*> m_connsByAddress;
    std::vector<CSocket*> m_socketsConnected;
    std::vector<StsNodeAddress> m_targets;
    // The last connect attempt per target, so that a new socket for a target (rotation) keeps
    // the 5 s spacing instead of trying a refusing target again at once.
    std::vector<std::pair<StsNodeAddress, u32>> m_attemptTimes;
    IStsMonitorReg* m_regServer = nullptr;
    IStsMonitorReg* m_regNetwork = nullptr;
    u32 m_observerRegs = 0;
    mutable CCritSect m_lock;
};

CCritSect s_mgrListLock;
std::vector<CSocketMgr*> s_mgrs;

// [Socket] ------------------------------------------------------------------------------------
u32 CSocket::Release() {
    ASSERT_TEXT(m_refCount.load(), "m_refCount.count");
    const u32 left = m_refCount.fetch_sub(1) - 1;
    if (!left) {
        StsTimerDelete(this);
        delete this;
    }
    return left;
}

void CSocket::Close() {
    CLockGuard guard(m_mgr->m_lock);
    if (m_connectId)
        ZantrelSocketConnectCancel(m_connectId);
    if (m_conn)
        m_conn->Disconnect();
}

void CSocket::Leave() {
    CLockGuard guard(m_mgr->m_lock);
    m_leaving = true;
    m_mgr->Unlist(this);
    if (!m_unwanted && (m_mgr->m_flags & STS_SOCKET_MGR_ROTATE))
        m_mgr->MoveOnLocked(m_target);
}

void CSocket::QuietLeave() {
    CLockGuard guard(m_mgr->m_lock);
    m_quiet = true;
    m_leaving = true;
    m_mgr->Unlist(this);
}

bool CSocket::Duplicate(TArray<u8>* protocolInfo, u32 processId) {
    CLockGuard guard(m_mgr->m_lock);
    return m_conn && m_conn->Duplicate(protocolInfo, processId);
}

void CSocket::CloseDuplicated() {
    CLockGuard guard(m_mgr->m_lock);
    if (m_connectId)
        ZantrelSocketConnectCancel(m_connectId);
    if (m_conn)
        m_conn->CloseDuplicated();
}

void CSocket::SetFilter(ISocketSecurity* filter) {
    CLockGuard guard(m_mgr->m_lock);
    if (m_conn)
        m_conn->SetFilter(filter);
    else if (filter)
        filter->Release();
}

void CSocket::CountLocked(bool receive, u32 bytes) {
    const u32 now = TimeGetTime() | 1;
    StsSocketStats& stats = receive ? m_receive : m_send;
    stats.current += bytes;
    (receive ? m_lastReceive : m_lastSend) = now;
    if (!WrapBefore(now, m_intervalStart + s_bandwidthMs.load())) {
        for (StsSocketStats* s : {&m_receive, &m_send}) {
            s->previous = s->total;
            s->total += s->current;
            s->current = 0;
        }
        m_intervalStart = WrapBefore(m_lastReceive, m_lastSend) ? m_lastSend : m_lastReceive;
    }
}

bool CSocket::Send(u32 count, const SocketBuf* buffers) {
    CZantrelSocket* conn;
    {
        CLockGuard guard(m_mgr->m_lock);
        conn = m_conn;
        if (!conn)
            return false;
        conn->AddRef();
        u32 bytes = 0;
        for (u32 i = 0; i < count; ++i)
            bytes += u32(buffers[i].bytes);
        CountLocked(false, bytes);
    }
    const bool sent = conn->SendV(count, buffers);
    conn->Release();
    return sent;
}

bool CSocket::Send(u32 bytes, const void* data) {
    const SocketBuf buf{bytes, data};
    return Send(1, &buf);
}

void CSocket::Connect(u32 bytes, const void* data) {
    CLockGuard guard(m_mgr->m_lock);
    ASSERT_TEXT(m_needContinue, "m_needContinue");
    m_needContinue = false;
    StsPortGetSettings(&m_settings, AddressGetPort(m_target.address));
    m_bufferSize = m_settings.connectedBufferA;
    m_nagling = m_settings.connectedNagling;
    // The local address is the platform's choice: the front end's connect takes no bind address.
    ZantrelSocketConnect(&m_connectId, &m_target.address, this, bytes, data);
}

// Also the end of a deactivated socket's connection: the timer then releases it.
void CSocket::DeactivateLocked() {
    if (!m_deactivated) {
        m_deactivated = true;
        m_mgr->Unlist(this);
        if (m_connectId)
            ZantrelSocketConnectCancel(m_connectId);
        if (m_conn)
            m_conn->Disconnect();
    }
    if (!m_conn && !m_connectId)
        StsTimerSet(this, 0, false);
}

void CSocket::Deactivate() {
    CLockGuard guard(m_mgr->m_lock);
    DeactivateLocked();
}

void CSocket::GetInfo(StsSocketInfo* info) const {
    CLockGuard guard(m_mgr->m_lock);
    StrCopy(info->mgrName, m_mgr->m_name, 64);
    info->listening = m_mgr->QueryListening();
    info->state = m_deactivated ? STS_SOCKET_INFO_DEACTIVATED
                  : m_unwanted  ? STS_SOCKET_INFO_UNWANTED
                  : m_needContinue ? STS_SOCKET_INFO_CONNECTING
                  : m_listed       ? STS_SOCKET_INFO_CONNECTED
                                   : STS_SOCKET_INFO_NOT_LISTED;
    info->lastReceive = m_lastReceive;
    info->lastSend = m_lastSend;
    info->connectFileTime = m_connectFileTime;
    info->receive = m_receive;
    info->send = m_send;
}

bool CSocket::OnConnected(CZantrelSocket* connection, const ZantrelConnectRecord* record) {
    StsConnectionBlock block{};
    bool keep;
    {
        CLockGuard guard(m_mgr->m_lock);
        ASSERT_TEXT(m_connectId, "m_connectId");
        ASSERT_TEXT(!m_conn, "!m_conn");
        m_connectId = 0;
        connection->AddRef();
        m_conn = connection;
        m_connectTime = TimeGetTime();
        m_connectFileTime = TimeGetFileTime();
        m_intervalStart = m_connectTime;
        m_lastReceive = m_lastSend = m_connectTime & ~1u;
        m_receive = {};
        m_send = {};
        if (!m_listed) {
            m_mgr->m_socketsConnected.push_back(this);
            m_listed = true;
        }
        if (m_mgr->m_keepAliveMs != STS_SOCKET_NO_KEEP_ALIVE)
            StsTimerSet(this, m_mgr->m_keepAliveMs, false);
        if (!m_nagling)
            connection->SetNagling(false);
        keep = !m_deactivated && !m_unwanted;
        block.remote = record->remote;
        block.local = record->local;
        block.type = record->type;
    }
    m_notify->OnConnected(this, &block);
    return keep;
}

void CSocket::OnConnectFailed(const ZantrelConnectRecord*) {
    m_notify->OnConnectFailed(this);
    CLockGuard guard(m_mgr->m_lock);
    ASSERT_TEXT(m_connectId, "m_connectId");
    m_connectId = 0;
    ScheduleReconnectLocked();
}

void CSocket::OnDisconnected(CZantrelSocket*) {
    {
        CLockGuard guard(m_mgr->m_lock);
        m_mgr->Unlist(this);
    }
    m_notify->OnDisconnected(this);
    bool wasFull;
    {
        CLockGuard guard(m_mgr->m_lock);
        wasFull = m_queueFull;
        m_queueFull = false;
    }
    if (wasFull) {
        CounterDecrement(kQueueFullCurrent);
        m_notify->OnSendQueue(this, false);
    }
    CLockGuard guard(m_mgr->m_lock);
    m_leaving = false;
    m_quiet = false;
    ASSERT_TEXT(m_conn, "m_conn");
    CZantrelSocket* conn = m_conn;
    m_conn = nullptr;
    conn->Release();
    if (TimeGetTime() - m_connectTime > STS_SOCKET_GOOD_CONNECTION_MS) {
        m_attempted = false;
        auto& times = m_mgr->m_attemptTimes;
        std::erase_if(times, [&](const auto& e) { return StsNodeAddressEqual(e.first, m_target); });
    }
    ScheduleReconnectLocked();
}

bool CSocket::OnReceive(CZantrelSocket*, u32 bytes, const u8* data, u32* consumed) {
    {
        CLockGuard guard(m_mgr->m_lock);
        if (m_quiet) {
            *consumed = bytes;
            return true;
        }
        m_lastReceive = TimeGetTime() | 1;
    }
    const u32 taken = m_notify->OnData(this, bytes, data);
    *consumed = taken;
    CLockGuard guard(m_mgr->m_lock);
    CountLocked(true, taken);
    return true;
}

void CSocket::OnSocketEvent(CZantrelSocket*, u32 value) {
    const bool full = value != 0;
    {
        CLockGuard guard(m_mgr->m_lock);
        if (full == m_queueFull)
            return;
        m_queueFull = full;
    }
    if (full) {
        StsPerfIncrement(StsSocketCounters(), kQueueFull, kQueueFull);
        StsPerfIncrement(StsSocketCounters(), kQueueFullCurrent, kQueueFullCurrent);
    } else {
        CounterDecrement(kQueueFullCurrent);
    }
    m_notify->OnSendQueue(this, full);
}

u32 CSocket::ReconnectDelayLocked() const {
    if (!m_attempted)
        return 0;
    const u32 since = TimeGetTime() - m_lastAttempt;
    return since < STS_SOCKET_RECONNECT_MS ? STS_SOCKET_RECONNECT_MS - since : 0;
}

void CSocket::ScheduleReconnectLocked() {
    ASSERT_TEXT(!m_conn, "!m_conn");
    ASSERT_TEXT(!m_connectId, "!m_connectId");
    if (m_unwanted || m_deactivated || m_mgr->QueryListening()) {
        DeactivateLocked();
        return;
    }
    if ((m_mgr->m_flags & STS_SOCKET_MGR_ROTATE) &&
        (m_mgr->m_targets.size() >= 2 || m_leaving) &&
        (m_attempted || !(m_lastReceive & 1))) {
        const bool known = std::any_of(
            m_mgr->m_targets.begin(), m_mgr->m_targets.end(),
            [&](const StsNodeAddress& t) { return StsNodeAddressEqual(t, m_target); });
        if (!known) {
            LogWrite(LOG_ERROR, "StsSocket: QueryReconnect, no matching socket");
        } else {
            m_mgr->MoveOnLocked(m_target);
            DeactivateLocked();
            return;
        }
    }
    StsTimerSet(this, ReconnectDelayLocked(), false);
}

u32 CSocket::OnTimer() {
    CSocketMgr* const mgr = m_mgr;
    mgr->m_lock.Enter();
    if (m_deactivated) {
        if (m_conn || m_connectId || m_released) {
            mgr->m_lock.Leave();
            return STS_TIMER_STOP;
        }
        m_released = true;
        auto& all = mgr->m_connsByAddress;
        const auto it = std::find(all.begin(), all.end(), this);
        const bool hashed = it != all.end();
        if (hashed)
            all.erase(it);
        mgr->m_lock.Leave();
        m_notify->OnReleased(this);
        if (hashed)
            Release();
        return STS_TIMER_STOP;
    }
    const u32 now = TimeGetTime();
    if (mgr->QueryListening()) {
        if (!m_conn) {
            mgr->m_lock.Leave();
            return STS_TIMER_STOP;
        }
        // The low bit only marks a time set by traffic.
        const u32 idle = mgr->m_idleMs;
        const u32 sinceReceive = now - (m_lastReceive & ~1u);
        const u32 sinceSend = now - (m_lastSend & ~1u);
        u32 wait = 0;
        if (sinceReceive < idle)
            wait = idle - sinceReceive;
        if (!wait && (mgr->m_flags & STS_SOCKET_MGR_IDLE_BOTH) && sinceSend < idle)
            wait = idle - sinceSend;
        if (!wait && (mgr->m_options & STS_SOCKET_OPT_DISABLE_IDLE_DISCONNECT))
            wait = idle;
        if (!wait) {
            StsPerfIncrement(StsSocketCounters(), kIdleTotal, kIdleTotal);
            DeactivateLocked();
        }
        mgr->m_lock.Leave();
        return wait ? wait : STS_TIMER_STOP;
    }
    if (m_conn) {
        const bool call = !m_leaving;
        const u32 interval = mgr->m_keepAliveMs;
        mgr->m_lock.Leave();
        if (!call)
            return STS_TIMER_STOP;
        m_notify->OnKeepAlive(this);
        return interval;
    }
    if (m_connectId) {
        mgr->m_lock.Leave();
        return STS_TIMER_STOP;
    }
    m_lastAttempt = now;
    m_attempted = true;
    mgr->NoteAttemptLocked(m_target, now);
    m_needContinue = true;
    mgr->m_lock.Leave();
    m_notify->OnConnectNeeded(this);
    CLockGuard guard(mgr->m_lock);
    ASSERT_TEXT(!m_needContinue, "!m_needContinue");
    m_needContinue = false;
    return STS_TIMER_STOP;
}

// [Manager] -----------------------------------------------------------------------------------
CSocketMgr::CSocketMgr(const wchar* name, IStsSocketMgrOwner* owner, u32 flags)
    : m_owner(owner), m_flags(flags) {
    StrCopy(m_name, name ? name : u"", 64);
}

void CSocketMgr::SetIdleTimeout(u32 timeoutMs, bool bothDirections) {
    ASSERT_TEXT(timeoutMs > 10 * 1000, "timeoutMs > 10 * 1000");
    CLockGuard guard(m_lock);
    m_idleMs = timeoutMs;
    if (bothDirections)
        m_flags |= STS_SOCKET_MGR_IDLE_BOTH;
    else
        m_flags &= ~STS_SOCKET_MGR_IDLE_BOTH;
}

void CSocketMgr::SetKeepAliveInterval(u32 intervalMs) {
    ASSERT_TEXT(intervalMs > 10 * 1000, "intervalMs > 10 * 1000");
    CLockGuard guard(m_lock);
    m_keepAliveMs = intervalMs;
}

CSocket* CSocketMgr::CreateSocketLocked(const StsNodeAddress& target, IStsSocketOwner* notify) {
    CSocket* socket = new CSocket(this, target, notify);
    for (const auto& [address, tick] : m_attemptTimes) {
        if (StsNodeAddressEqual(address, target)) {
            socket->m_lastAttempt = tick;
            socket->m_attempted = true;
        }
    }
    m_connsByAddress.push_back(socket);
    return socket;
}

void CSocketMgr::Unlist(CSocket* socket) {
    if (!socket->m_listed)
        return;
    socket->m_listed = false;
    m_socketsConnected.erase(
        std::find(m_socketsConnected.begin(), m_socketsConnected.end(), socket));
}

// A new socket for target unless a usable one exists; true when one was created.
bool CSocketMgr::UseTargetLocked(const StsNodeAddress& target) {
    for (CSocket* socket : m_connsByAddress) {
        if (StsNodeAddressEqual(socket->m_target, target) && !socket->m_deactivated &&
            !socket->m_leaving) {
            socket->m_unwanted = false;
            return false;
        }
    }
    // The owner is asked under the lock: it must not call back into the manager.
    IStsSocketOwner* notify = m_owner->CreateSocketOwner(this, target);
    CSocket* socket = CreateSocketLocked(target, notify);
    StsTimerSet(socket, socket->ReconnectDelayLocked(), false);
    return true;
}

void CSocketMgr::MoveOnLocked(const StsNodeAddress& from) {
    if (m_targets.empty() || m_state != STS_MGR_STATE_RUNNING)
        return;
    size_t next = 0;
    for (size_t i = 0; i < m_targets.size(); ++i) {
        if (StsNodeAddressEqual(m_targets[i], from))
            next = (i + 1) % m_targets.size();
    }
    for (CSocket* socket : m_connsByAddress)
        socket->m_unwanted = true;
    UseTargetLocked(m_targets[next]);
}

void CSocketMgr::SetTargets(u32 count, const StsNodeAddress* targets, bool keepOthers) {
    ASSERT_TEXT(!QueryListening(), "!QueryListening()");
    const u32 seed = u32(TimeGetFileTime()) ^ TimeGetTime();
    CLockGuard guard(m_lock);
    m_targets.assign(targets, targets + count);
    std::sort(m_targets.begin(), m_targets.end(), [](const auto& a, const auto& b) {
        return StsNodeAddressCompare(a, b) < 0;
    });
    m_targets.erase(std::unique(m_targets.begin(), m_targets.end(), StsNodeAddressEqual),
                    m_targets.end());
    if (!m_targets.empty())
        ArrayShuffle(seed, u32(m_targets.size()), sizeof(StsNodeAddress), m_targets.data());
    std::vector<StsNodeAddress> used = m_targets;
    if ((m_flags & STS_SOCKET_MGR_ROTATE) && used.size() >= 2) {
        StsNodeAddress one = used.front();
        if (!m_socketsConnected.empty())
            one = m_socketsConnected.front()->m_target;
        used.assign(1, one);
    }
    for (CSocket* socket : m_connsByAddress)
        socket->m_unwanted = true;
    for (const StsNodeAddress& target : used)
        UseTargetLocked(target);
    if (!keepOthers) {
        const std::vector<CSocket*> all = m_connsByAddress;
        for (CSocket* socket : all) {
            if (socket->m_unwanted)
                socket->DeactivateLocked();
        }
    }
}

void CSocketMgr::SetTargetAddresses(u32 count, const NetAddress* targets, bool keepOthers) {
    std::vector<StsNodeAddress> nodes(count);
    for (u32 i = 0; i < count; ++i)
        nodes[i] = StsNodeAddress{targets[i], 0, 0, 0, 0};
    SetTargets(count, nodes.data(), keepOthers);
}

void CSocketMgr::GetTargets(TArray<StsNodeAddress>* targets) const {
    CLockGuard guard(m_lock);
    targets->Clear();
    for (const StsNodeAddress& target : m_targets)
        targets->Add(target);
}

void CSocketMgr::Send(u32 count, const SocketBuf* buffers) {
    CSocket* socket;
    {
        CLockGuard guard(m_lock);
        if (m_socketsConnected.empty())
            return;
        socket = m_socketsConnected.front();
        if (m_flags & STS_SOCKET_MGR_ROUND_ROBIN) {
            m_socketsConnected.erase(m_socketsConnected.begin());
            m_socketsConnected.push_back(socket);
        }
        socket->AddRef();
    }
    socket->Send(count, buffers);
    socket->Release();
}

void CSocketMgr::SendAll(u32 count, const SocketBuf* buffers) {
    std::vector<CSocket*> sockets;
    {
        CLockGuard guard(m_lock);
        sockets = m_socketsConnected;
        for (CSocket* socket : sockets)
            socket->AddRef();
    }
    for (CSocket* socket : sockets) {
        socket->Send(count, buffers);
        socket->Release();
    }
}

u32 CSocketMgr::Collect(IStsSocketCollector* collector, bool connectedOnly, u32 maximum) {
    std::vector<CSocket*> taken;
    {
        CLockGuard guard(m_lock);
        const auto& from = (QueryListening() || connectedOnly) ? m_socketsConnected
                                                               : m_connsByAddress;
        for (CSocket* socket : from) {
            if (maximum && taken.size() == maximum)
                break;
            socket->AddRef();
            taken.push_back(socket);
        }
    }
    for (CSocket* socket : taken) {
        collector->OnSocket(socket->m_target, socket->m_notify, socket);
        socket->Release();
    }
    return u32(taken.size());
}

void CSocketMgr::DisconnectAll() {
    CLockGuard guard(m_lock);
    const std::vector<CSocket*> sockets = m_socketsConnected;
    for (CSocket* socket : sockets) {
        if (socket->m_connectId)
            ZantrelSocketConnectCancel(socket->m_connectId);
        if (socket->m_conn)
            socket->m_conn->Disconnect();
    }
}

void CSocketMgr::ListenLocked() {
    ++m_listenCount;
    m_listening = true;
    ListenerRegister(ZANTREL_KIND_TYPE_BYTE, m_listenType, this, m_listenX, m_listenResolved,
                     m_listenName);
}

void CSocketMgr::UnlistenLocked() {
    m_listening = false;
    ListenerUnregister(ZANTREL_KIND_TYPE_BYTE, m_listenType, this, m_listenX, m_listenResolved,
                       m_listenName);
}

void CSocketMgr::Listen(IStsAcceptMethod* acceptMethod, u32 type, u32 x, u32 programId,
                        const wchar* name) {
    ASSERT_TEXT(StsAppWithListeners(), "StsAppWithListeners()");
    ASSERT_TEXT(acceptMethod, "acceptMethod");
    ASSERT_TEXT(QueryRunning(), "QueryRunning()");
    CLockGuard guard(m_lock);
    if (m_accept && m_listening)
        UnlistenLocked();
    m_accept = acceptMethod;
    m_listenType = type;
    m_listenX = x;
    m_listenProgram = programId;
    m_listenResolved = programId == STS_SOCKET_THIS_PROGRAM ? ErrGetProgramId() : programId;
    StrCopy(m_listenName, name ? name : u"", 64);
    ListenLocked();
}

u32 CSocketMgr::OnAccept(CZantrelSocket* connection, const ZantrelAcceptRecord* record) {
    const StsNodeAddress peer{record->remote, 0, 0, 0, 0};
    IStsAcceptMethod* accept;
    {
        CLockGuard guard(m_lock);
        accept = m_state == STS_MGR_STATE_RUNNING ? m_accept : nullptr;
    }
    IStsSocketOwner* notify = accept ? accept->OnAccept(this, peer) : nullptr;
    if (!notify)
        return 0;
    CSocket* socket;
    {
        CLockGuard guard(m_lock);
        socket = CreateSocketLocked(peer, notify);
        connection->AddRef();
        socket->m_conn = connection;
        const u32 now = TimeGetTime();
        socket->m_connectTime = socket->m_intervalStart = now;
        socket->m_connectFileTime = TimeGetFileTime();
        socket->m_lastReceive = socket->m_lastSend = now & ~1u;
        StsPortGetSettings(&socket->m_settings, AddressGetPort(record->local));
        socket->m_bufferSize = socket->m_settings.acceptedBufferA;
        socket->m_nagling = socket->m_settings.acceptedNagling;
        socket->AddRef();  // held across the owner call
        connection->SetNotify(socket);
        StsTimerSet(socket, m_idleMs, false);
    }
    StsConnectionBlock block{record->bytes, record->data, record->consumed, record->remote,
                             record->local,  record->type, record->x,       record->y};
    const bool taken = notify->OnAccepted(socket, &block);
    {
        CLockGuard guard(m_lock);
        if (taken && !socket->m_listed && !socket->m_deactivated && socket->m_conn) {
            m_socketsConnected.push_back(socket);
            socket->m_listed = true;
            // A Stop during OnAccepted passed this socket over: it was not listed yet.
            if (m_state != STS_MGR_STATE_RUNNING)
                socket->DeactivateLocked();
        }
    }
    socket->Release();
    return 1;
}

void CSocketMgr::OnListenerDestroyed(ZantrelListener*) {
    CLockGuard guard(m_lock);
    if (m_listenCount)
        --m_listenCount;
    if (m_state == STS_MGR_STATE_STOPPING && !m_listenCount)
        m_state = STS_MGR_STATE_STOPPED;
}

void CSocketMgr::OnIni(const CConfig* config) {
    if (config) {
        const u32 options =
            (StsConfigGetInt(config, m_name, u"DisableTransTimeout", 0, 0)
                 ? u32(STS_SOCKET_OPT_DISABLE_TRANS_TIMEOUT)
                 : 0u) |
            (StsConfigGetInt(config, m_name, u"DisableIdleDisconnect", 0, 0)
                 ? u32(STS_SOCKET_OPT_DISABLE_IDLE_DISCONNECT)
                 : 0u) |
            (StsConfigGetInt(config, m_name, u"DisableTransTimeoutLogging", 0, 0)
                 ? u32(STS_SOCKET_OPT_DISABLE_TRANS_TIMEOUT_LOGGING)
                 : 0u);
        const u32 seconds = StsConfigGetInt(config, m_name, u"BandwidthIntervalSeconds", 0, 60);
        s_bandwidthMs.store(seconds * 1000);
        CLockGuard guard(m_lock);
        m_options = options;
    }
    CLockGuard guard(m_lock);
    if (m_state == STS_MGR_STATE_RUNNING && m_accept &&
        m_listenProgram == STS_SOCKET_THIS_PROGRAM) {
        if (m_listening)
            UnlistenLocked();
        m_listenResolved = ErrGetProgramId();
        ListenLocked();
    }
}

void CSocketMgr::OnRemoved() {
    CLockGuard guard(m_lock);
    if (m_observerRegs)
        --m_observerRegs;
}

void CSocketMgr::Stop() {
    IStsMonitorReg* redeliver = nullptr;
    {
        CLockGuard guard(m_lock);
        if (QueryListening()) {
            if (m_state == STS_MGR_STATE_RUNNING)
                m_state = m_listenCount ? STS_MGR_STATE_STOPPING : STS_MGR_STATE_STOPPED;
            if (m_listening)
                UnlistenLocked();
            const std::vector<CSocket*> all = m_connsByAddress;
            for (CSocket* socket : all) {
                if (socket->m_listed || (socket->m_leaving && !socket->m_deactivated))
                    socket->DeactivateLocked();
            }
            return;
        }
        if (m_state == STS_MGR_STATE_RUNNING) {
            m_state = STS_MGR_STATE_STOPPED;
            if (m_observerRegs)
                redeliver = m_regServer;
        }
    }
    if (redeliver)
        redeliver->Redeliver();
    CLockGuard guard(m_lock);
    const std::vector<CSocket*> all = m_connsByAddress;
    for (CSocket* socket : all) {
        socket->m_unwanted = true;
        socket->DeactivateLocked();
    }
}

bool CSocketMgr::QueryDestroy() {
    CLockGuard guard(m_lock);
    if (m_state == STS_MGR_STATE_RUNNING) {
        ASSERT_TEXT(!QueryRunning(), "!QueryRunning()");
        StsAppCheckShutdownTimeout();
        return false;
    }
    if (m_state == STS_MGR_STATE_STOPPING) {
        StsAppCheckShutdownTimeout();
        return false;
    }
    if (!m_connsByAddress.empty()) {
        CSocket* first = m_connsByAddress.front();
        if (first->m_deactivated)
            return false;
        ASSERT_TEXT(first->m_deactivated && first->HasTransactions(),
                    "sock->m_deactivated && sock->HasTransactions()");
        StsAppCheckShutdownTimeout();
        return false;
    }
    ASSERT_TEXT(m_socketsConnected.empty(), "!m_socketsConnected.Head()");
    return m_observerRegs == 0;
}

void CSocketMgr::Destroy() {
    ASSERT_TEXT(!QueryRunning(), "!QueryRunning()");
    ASSERT_TEXT(m_state == STS_MGR_STATE_STOPPED, "m_state == STS_MGR_STATE_STOPPED");
    ASSERT_TEXT(m_connsByAddress.empty(), "!m_connsByAddress.Head()");
    IStsMonitorReg* server;
    IStsMonitorReg* network;
    {
        CLockGuard guard(m_lock);
        server = m_observerRegs ? m_regServer : nullptr;
        network = m_observerRegs ? m_regNetwork : nullptr;
        m_regServer = m_regNetwork = nullptr;
    }
    if (server)
        server->Remove();
    if (network)
        network->Remove();
    {
        CLockGuard guard(s_mgrListLock);
        s_mgrs.erase(std::find(s_mgrs.begin(), s_mgrs.end(), this));
    }
    delete this;
}

}  // namespace

StsSocketMgr* StsSocketMgrCreate(const wchar* name, IStsSocketMgrOwner* owner, u32 flags) {
    ASSERT_TEXT(owner, "owner");
    CSocketMgr* mgr = new CSocketMgr(name, owner, flags);
    {
        CLockGuard guard(s_mgrListLock);
        s_mgrs.push_back(mgr);
    }
    if (StsAppWithConfig()) {
        mgr->m_observerRegs = 2;
        mgr->m_regServer = StsMonitorAdd(u"StServer.ini", mgr);
        mgr->m_regNetwork = StsMonitorAdd(u"Network.ini", mgr);
    }
    return mgr;
}

u32 StsSocketBandwidthIntervalMs() { return s_bandwidthMs.load(); }

void StsPortApplySettings(StsSocket* socket, const StsPortSettings& record) {
    CSocket* const sock = static_cast<CSocket*>(socket);
    CLockGuard guard(sock->m_mgr->m_lock);
    const bool accepted = sock->m_mgr->QueryListening();
    const u32 buffer = accepted ? record.acceptedBufferA : record.connectedBufferA;
    const u32 nagling = accepted ? record.acceptedNagling : record.connectedNagling;
    if (nagling != sock->m_nagling && sock->m_conn)
        sock->m_conn->SetNagling(nagling != 0);
    sock->m_settings = record;
    sock->m_bufferSize = buffer;
    sock->m_nagling = nagling;
}
