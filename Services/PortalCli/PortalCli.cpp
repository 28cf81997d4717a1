// The portal connection: start, gate lookup and redirect, per-socket events, pushed messages,
// traffic counters and the shutdown component.
//
// Lock order: the connection lock, then the observer lock. No lock is held while a transport
// or address object is created (a literal address reports inside its creation).
#include "Services/PortalCli/PortalCli.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/Time.h"
#include "Services/DnsName/DnsName.h"
#include "Services/InetMsg/InetMsg.h"
#include "Services/InetMsg/InetMsgOut.h"
#include "Services/PortalCli/PortalCliPrivate.h"
#include "Services/StsInetSocket/StsInetSocket.h"
#include "Services/StsLib/StsAddress.h"
#include "Services/StsLib/StsMain.h"
#include "Services/TagList/TagList.h"

#include <atomic>

namespace {

constexpr u32 HOST_CHARS = 129;  // 128 characters and the terminator
constexpr u64 QUERY_DESTROY_LIMIT = 150000000ull;  // 15 s in 100-ns units

class CLookupMonitor;

struct SState {
    IStsInetMgr* primary = nullptr;
    IStsInetMgr* cliConn3 = nullptr;
    IStsInetMgr* socketManager = nullptr;
    IStsInetSocket* currentSocket = nullptr;
    char host[HOST_CHARS] = {};
    u32 port = 0;
    u32 programId = 0;
    NetAddress fixedAddress = {};
    bool hasFixedAddress = false;
    IStsAddress* pendingLookup = nullptr;
    CLookupMonitor* currentMonitor = nullptr;  // the monitor whose reports still count
    bool cleaning = false;                     // the shutdown stopped the transports
    bool stopping = false;
    bool queryStarted = false;
    u64 queryStart = 0;
    GUID userId = {};
};

SState s_state;
std::atomic<u32> s_counters[PORTAL_CLI_PERF_COUNTERS];
CCritSect s_connLock;
CCritSect s_observerLock;
TTagList<IPortalCliEventNotify>* s_observers;
IPortalCliSocketEvents* s_socketEvents;
IPortalCliLocalUser* s_localUser;

struct SLock {
    explicit SLock(CCritSect& lock) : m_lock(lock) { m_lock.Enter(); }
    ~SLock() { m_lock.Leave(); }
    CCritSect& m_lock;
};

TTagList<IPortalCliEventNotify>& Observers() {
    if (!s_observers)
        s_observers = new TTagList<IPortalCliEventNotify>;
    return *s_observers;
}

void BuildPlainName(char* out, u32 chars) {
    DnsNameBuildA(1, "cligate", 0, s_state.programId, chars, out);
}

void LookupStart();

// Resolves the gate's name for one transport.
class CLookupMonitor final : public IStsAddressNotify {
public:
    explicit CLookupMonitor(IStsInetMgr* transport) : m_transport(transport) {}
    ~CLookupMonitor() { ASSERT_TEXT(!m_monitor, "!m_monitor"); }

    void SetAddress(IStsAddress* address) { m_monitor = address; }

    void OnAddressFailed() override {
        char plain[HOST_CHARS];
        BuildPlainName(plain, sizeof(plain));
        SLock lock(s_connLock);
        if (s_state.stopping || s_state.cleaning || s_state.currentMonitor != this)
            return;
        // The plain name failing as well would only start the same lookup again: the address
        // object looks again by itself later.
        if (StrCmp(plain, s_state.host) == 0)
            return;
        StrCopy(s_state.host, plain, sizeof(s_state.host));
        if (s_state.pendingLookup) {
            IStsAddress* pending = s_state.pendingLookup;
            s_state.pendingLookup = nullptr;
            pending->Cancel();
        }
        if (s_state.socketManager)
            s_state.socketManager->SetTargets(0, nullptr, false);
        LookupStart();
    }
    // A report of a lookup already replaced, or one that comes after the shutdown stopped the
    // transports, would open a connection nobody closes.
    void OnAddresses(const StsNodeAddress* addresses, u32 count) override {
        SLock lock(s_connLock);
        if (s_state.cleaning || s_state.currentMonitor != this)
            return;
        m_transport->SetTargets(count, addresses, false);
    }
    void OnAddressReleased(IStsAddress*) override {
        m_monitor = nullptr;
        delete this;
    }

private:
    IStsInetMgr* m_transport;
    IStsAddress* m_monitor = nullptr;
};

// Under the connection lock (recursive: a literal address reports inside the creation).
void LookupStart() {
    ASSERT(!StsAppStopping());
    CLookupMonitor* monitor = new CLookupMonitor(s_state.socketManager);
    s_state.currentMonitor = monitor;
    IStsAddress* address = StsAddressCreate(monitor, s_state.host, s_state.port, nullptr, nullptr);
    monitor->SetAddress(address);
    s_state.pendingLookup = address;
}

void CancelPending() {
    s_state.currentMonitor = nullptr;
    if (IStsAddress* pending = s_state.pendingLookup) {
        s_state.pendingLookup = nullptr;
        pending->Cancel();
    }
}

}  // namespace

// ---- Pushed messages ------------------------------------------------------------------------
void PortalCliDispatchPush(CInetMsg* msg) {
    const u32 service = PhServiceFromName(msg->GetSegment0());
    void (IPortalCliEventNotify::*op)(CInetMsg*, const XNode*) = nullptr;
    const char* name = msg->GetSegment1();
    switch (service) {
        case PH_SERVICE_CHANNEL:
            switch (PhChannelMsgType(name)) {
                case 1: op = &IPortalCliEventNotify::OnChannelInfo; break;
                case 2: op = &IPortalCliEventNotify::OnChannelTalk; break;
                default: op = &IPortalCliEventNotify::OnChannelMessage; break;
            }
            break;
        case PH_SERVICE_GROUP:
            op = PhGroupMsgType(name) ? &IPortalCliEventNotify::OnGroupInfo
                                      : &IPortalCliEventNotify::OnGroupMessage;
            break;
        case PH_SERVICE_INDEX:
            op = &IPortalCliEventNotify::OnIndexMessage;
            break;
        case PH_SERVICE_PRESENCE:
            switch (PhPresenceMsgType(name)) {
                case 1: op = &IPortalCliEventNotify::OnPresenceBroadcast; break;
                case 2: op = &IPortalCliEventNotify::OnPresenceUserInfo; break;
                case 3: op = &IPortalCliEventNotify::OnPresenceWhisper; break;
                default: op = &IPortalCliEventNotify::OnPresenceMessage; break;
            }
            break;
        default:
            return;
    }
    const XNode* root = msg->GetXml();
    if (!root)
        return;
    SLock lock(s_observerLock);
    Observers().Notify(op, msg, root);
}

namespace {

void SocketGone(IStsInetSocket* socket) {
    {
        SLock lock(s_connLock);
        if (s_state.currentSocket == socket)
            s_state.currentSocket = nullptr;
    }
    if (s_socketEvents)
        s_socketEvents->OnSocketDisconnected(socket);
}

// One per connection of either transport.
class CPortalSocket final : public IStsInetSocketNotify {
public:
    explicit CPortalSocket(IStsInetSocket* socket) : m_socket(socket) { m_socket->AddRef(); }

    void OnMessage(CInetMsg* msg) override { PortalCliDispatchPush(msg); }
    void OnDisconnected() override {
        if (!m_gone) {
            m_gone = true;
            SocketGone(m_socket);
        }
        if (m_counted) {
            m_counted = false;
            s_counters[PORTAL_CLI_PERF_CONNECTED].fetch_sub(1);
        }
    }
    void OnDestroy() override { delete this; }
    void OnStopping(u32) override {
        m_socket->Disconnect();
        if (!m_gone) {
            m_gone = true;
            SocketGone(m_socket);
        }
    }
    void OnConnected(const StsConnectionBlock*) override {
        {
            SLock lock(s_connLock);
            s_state.currentSocket = m_socket;
        }
        m_counted = true;
        s_counters[PORTAL_CLI_PERF_CONNECTED].fetch_add(1);
        if (s_socketEvents)
            s_socketEvents->OnSocketConnected(m_socket);
    }

private:
    ~CPortalSocket() { m_socket->Release(); }

    IStsInetSocket* m_socket;
    bool m_counted = false;
    bool m_gone = false;
};

class CFactory final : public IStsInetNotifyFactory {
public:
    IStsInetSocketNotify* Create(IStsInetSocket* connection, CInetMsg*, u32) override {
        return new CPortalSocket(connection);
    }
};
CFactory s_factory;

// ---- Traffic ----------------------------------------------------------------------------------
class CTrafficHook final : public IStsInetHook {
public:
    void OnSend(CInetMsgOut* msg, const StsInetAccept*, u32) override {
        if (msg)
            s_counters[PORTAL_CLI_PERF_BYTES_SENT].fetch_add(msg->TotalBytes());
    }
    bool WantMessage(CInetMsgOut*, StsInetWaiterInfo*, StsInetTransInfo*, u32) override {
        return false;
    }
    void OnMessage(CInetMsg*, const StsInetAccept*, StsInetWaiterInfo*, StsInetTransInfo*,
                   u32) override {}
    void OnDispatch(CInetMsg* msg, const StsInetAccept*, StsInetWaiterInfo*, StsInetTransInfo*,
                    u32) override {
        if (!msg)
            return;
        CInetMsgOut copy(msg, 0);
        s_counters[PORTAL_CLI_PERF_BYTES_RECEIVED].fetch_add(copy.TotalBytes());
    }
    void OnDispatchEnd(CInetMsg*, const StsInetAccept*, u32) override {}
    bool TakeRequest(bool*, StsError*, CInetMsgOut*, CInetMsg*, u32) override { return true; }
    void Restore(const StsInetHookArea&) override {}
    void Save(StsInetHookArea* area) override { *area = StsInetHookArea{}; }
};
CTrafficHook s_hook;

// ---- Shutdown ---------------------------------------------------------------------------------
class CComponent final : public IStsComponent {
public:
    void Initialize() override {}
    void ClientStartCleanup() override {
        {
            SLock lock(s_connLock);
            s_state.cleaning = true;
            CancelPending();
        }
        if (s_state.primary)
            s_state.primary->Stop();
        if (s_state.cliConn3)
            s_state.cliConn3->Stop();
    }
    bool ClientQueryDestroy() override {
        const u64 now = TimeGetFileTime();
        if (!s_state.queryStarted) {
            s_state.queryStarted = true;
            s_state.queryStart = now;
        }
        if (now - s_state.queryStart < QUERY_DESTROY_LIMIT) {
            for (IStsInetMgr** mgr : {&s_state.primary, &s_state.cliConn3}) {
                if (!*mgr)
                    continue;
                if (!(*mgr)->QueryDestroy())
                    return false;
                (*mgr)->Destroy();
                *mgr = nullptr;
            }
        }
        {
            SLock lock(s_connLock);
            s_state.socketManager = nullptr;
            CancelPending();
        }
        StsInetHookRemove(&s_hook);
        return true;
    }
    void ServerStartCleanup() override {}
    bool ServerQueryDestroy() override { return true; }
};
CComponent s_component;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Module-internal
// ---------------------------------------------------------------------------------------------
void PortalCliSetSocketEvents(IPortalCliSocketEvents* events) {
    s_socketEvents = events;
}

IStsInetMgr* PortalCliManager() {
    SLock lock(s_connLock);
    return s_state.socketManager;
}

void PortalCliCountRequest(i32 delta) {
    s_counters[PORTAL_CLI_PERF_REQUESTS].fetch_add(u32(delta));
}

void PortalCliSetLocalUser(IPortalCliLocalUser* user) {
    s_localUser = user;
}

IPortalCliLocalUser* PortalCliLocalUser() {
    return s_localUser;
}

// ---------------------------------------------------------------------------------------------
// Connection and lifetime
// ---------------------------------------------------------------------------------------------
void PortalCliStart(u32 programId, const NetAddress* fixedAddress, u32 port, bool plainName,
                    const wchar* host) {
    ASSERT_TEXT(!s_state.socketManager, "!s_socketManager");
    if (s_state.socketManager)
        return;
    s_state.port = port;
    s_state.programId = programId;
    s_state.stopping = false;
    s_state.queryStarted = false;
    IStsInetMgr* primary = StsInetMgrCreate(u"Cli2PortalAuth", &s_factory, 400, 0, 0, 0x2001,
                                            100000, 1002, programId, 0);
    IStsInetMgr* cliConn3 = StsInetMgrCreate(u"Cli2PortalAuth", &s_factory, 400, 0, 0, 0x2001,
                                             100000, 1004, programId, 0);
    char name[HOST_CHARS];
    if (plainName)
        BuildPlainName(name, sizeof(name));
    else if (!host)
        DnsNameBuildRegionA(1, "cligate", 0, programId, sizeof(name), name);
    else
        StrWideToUtf8(name, host, sizeof(name));
    {
        SLock lock(s_connLock);
        s_state.primary = primary;
        s_state.cliConn3 = cliConn3;
        s_state.socketManager = primary;
        StrCopy(s_state.host, name, sizeof(s_state.host));
        if (fixedAddress) {
            s_state.fixedAddress = *fixedAddress;
            s_state.hasFixedAddress = true;
            primary->SetTargetAddresses(1, fixedAddress, false);
        } else {
            s_state.fixedAddress = NetAddress{};
            s_state.hasFixedAddress = false;
            LookupStart();
        }
    }
    StsInetHookAdd(&s_hook);
    StsAppRegisterComponent(&s_component);
}

void PortalCliStop() {
    SLock lock(s_connLock);
    s_state.stopping = true;
}

bool PortalCliIsStopping() {
    SLock lock(s_connLock);
    return s_state.stopping;
}

u32 PortalCliPerfGetTotal(u32 counter) {
    if (counter >= PORTAL_CLI_PERF_COUNTERS)
        return 0;
    return s_counters[counter].load();
}

bool PortalCliIsCliConn3() {
    SLock lock(s_connLock);
    return s_state.socketManager && s_state.socketManager == s_state.cliConn3;
}

bool PortalCliRedirect(const char* host, bool keep, bool useCliConn3) {
    SLock lock(s_connLock);
    if (s_state.stopping || !s_state.socketManager)
        return false;
    const bool changed = host && StrCmp(host, s_state.host) != 0;
    if (changed)
        StrCopy(s_state.host, host, sizeof(s_state.host));
    IStsInetMgr* target = useCliConn3 ? s_state.cliConn3 : s_state.primary;
    if (target != s_state.socketManager) {
        const bool hadLookup = s_state.pendingLookup != nullptr;
        CancelPending();
        IStsInetMgr* old = s_state.socketManager;
        s_state.socketManager = target;
        old->SetTargets(0, nullptr, false);
        old->DisconnectAll();
        if (!hadLookup && s_state.hasFixedAddress) {
            target->SetTargetAddresses(1, &s_state.fixedAddress, false);
            return true;
        }
    } else {
        if (keep && !changed)
            return false;
        CancelPending();
        if (!keep)
            target->SetTargets(0, nullptr, false);
    }
    LookupStart();
    return true;
}

void PortalCliDisconnect() {
    IStsInetSocket* socket = nullptr;
    IStsInetMgr* mgr = nullptr;
    {
        SLock lock(s_connLock);
        mgr = s_state.socketManager;
        socket = s_state.currentSocket;
        s_state.currentSocket = nullptr;
        if (socket)
            socket->AddRef();
    }
    if (mgr)
        mgr->DisconnectAll();
    if (socket) {
        socket->Disconnect();
        socket->Release();
    }
}

IStsInetSocket* PortalCliGetSocket() {
    SLock lock(s_connLock);
    return s_state.currentSocket;
}

void PortalCliGetHostName(char* out, u32 bytes) {
    SLock lock(s_connLock);
    StrCopy(out, s_state.host, bytes);
}

void PortalCliNotifyAdd(IPortalCliEventNotify* notify) {
    SLock lock(s_observerLock);
    if (!Observers().Find(notify).IsValid())
        Observers().InsertAfter(notify);
}

void PortalCliNotifyRemove(IPortalCliEventNotify* notify) {
    SLock lock(s_observerLock);
    Observers().Remove(notify);
}

void PortalCliSendMessage(CInetMsgOut* msg) {
    ASSERT(msg);
    IStsInetMgr* mgr = PortalCliManager();
    if (msg && mgr)
        mgr->SendMessage(msg);
}

GUID PortalCliGetUserId() {
    SLock lock(s_connLock);
    return s_state.userId;
}

void PortalCliSetUserId(const GUID& id) {
    SLock lock(s_connLock);
    s_state.userId = id;
}

void PortalCliRaisePasswordToken(u32 type, const u8* protectedBytes, u32 bytes) {
    SLock lock(s_observerLock);
    Observers().Notify(&IPortalCliEventNotify::OnPortalPasswordToken, type, protectedBytes, bytes);
}

IStsComponent* PortalCliComponent() {
    return &s_component;
}

void PortalCliResetState() {
    {
        SLock lock(s_connLock);
        CancelPending();
        s_state = SState{};
    }
    StsInetHookRemove(&s_hook);
    for (auto& c : s_counters)
        c.store(0);
    s_socketEvents = nullptr;
    s_localUser = nullptr;
    SLock lock(s_observerLock);
    while (Observers().Head().IsValid())
        Observers().Erase(Observers().Head());
}
