// Services/ZantrelSocket/ZantrelSocket.cpp
// The socket front end.
//
// [module]    process-wide state: the listener table, the silent-connection list and its timer
// [registry]  listener entries, lookup and dispatch
// [conn]      the connection object and the platform events that pass through it
// [api]       connect, listen, counters, shutdown
//
// Lifetime: a connection holds one reference for its platform events, dropped after the connect
// failed or the disconnect was reported. An accepted connection sits in the silent list (no
// reference) until a listener takes it or the timer closes it; its destructor leaves the list
// under the list's lock, so the timer only ever meets live connections there.
//
// Locks: the listener table's reader/writer lock, held only for table work (a found entry is
// counted before the lock is left, so listeners are called without it); the silent list's lock,
// taken before the timer's own lock and the platform's connection locks.
#include "Services/ZantrelSocket/ZantrelSocket.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Hash.h"
#include "Core/Collections/HashKey.h"
#include "Core/Collections/List.h"
#include "Core/Platform/Lock.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Platform.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/Thread.h"
#include "Core/Platform/Time.h"
#include "Services/Timer/Timer.h"

#include <new>

class CZantrelSocketImpl;

struct ZantrelListener {
    THashLink<ZantrelListener> m_hashLink;
    u32 kind = 0;
    u32 type = 0;
    u32 x = 0;
    u32 y = 0;
    IZantrelSocketNotify* listener = nullptr;
    u32 refCount = 1;  // the table's
    wchar* name = nullptr;
};

namespace {

template <class T>
T LoadPtr(T const* p) {
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
template <class T>
void StorePtr(T* p, T v) {
    __atomic_store_n(p, v, __ATOMIC_RELEASE);
}

u32 Load32(const u8* p) {
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

// A search key; an entry's x or y of 0 matches any searched word.
struct ListenerKey {
    u32 kind;
    u32 type;
    u32 x;
    u32 y;
};

struct ListenerMatch {
    static bool Equal(const ZantrelListener& entry, const ListenerKey& key) {
        return entry.kind == key.kind && entry.type == key.type &&
               (!entry.x || entry.x == key.x) && (!entry.y || entry.y == key.y);
    }
};

// Entries hash by kind and type only, so that wildcard selector words are found in one slot.
u32 ListenerHash(u32 kind, u32 type) {
    const u8 bytes[8] = {u8(kind), u8(kind >> 8), u8(kind >> 16), u8(kind >> 24),
                         u8(type), u8(type >> 8), u8(type >> 16), u8(type >> 24)};
    return HashBytes(bytes, sizeof(bytes));
}

class CNoDataTimer final : public ITimerNotify {
public:
    i32 OnTimer() override;
    void OnTimerDeleted() override {}
};

class CAcceptNotify final : public ISocketListenNotify {
public:
    ISocketNotify* OnAccept(ISocket* socket, const SocketAddressPair* addresses) override;
    void OnListenerClosed() override {}
};

}  // namespace

// =============================================================================================
// [module]
// =============================================================================================
struct ZantrelModule {
    CLock tableLock;
    THash<ZantrelListener, ListenerKey, ListenerMatch> table{
        LIST_LINK_OFFSET(ZantrelListener, m_hashLink), 0};
    u32 live = 0;          // entries made and not yet destroyed
    u32 closedNoData = 0;
    u32 notFound = 0;
    u32 silent = 0;

    CCritSect noDataLock;
    TList<CZantrelSocketImpl> noData;  // link offset set once the class is complete
    CNoDataTimer noDataNotify;
    CTimer* noDataTimer = nullptr;
    CAcceptNotify acceptNotify;

    CCritSect shutdownLock;
    bool shutdownRegistered = false;
};

namespace {

// Built on first use and never torn down: platform shutdown callbacks run after static
// destructors may have.
alignas(ZantrelModule) u8 s_moduleStorage[sizeof(ZantrelModule)];

ZantrelModule& M();

void RegisterShutdown() {
    ZantrelModule& m = M();
    m.shutdownLock.Enter();
    const bool first = !m.shutdownRegistered;
    m.shutdownRegistered = true;
    m.shutdownLock.Leave();
    if (first)
        PlatformAddShutdownCallback(ZantrelSocketShutdown);
}

}  // namespace

// =============================================================================================
// [registry]
// =============================================================================================
void ListenerRegister(u32 kind, u32 type, IZantrelSocketNotify* listener, u32 x, u32 y,
                      const wchar* name) {
    ASSERT_TEXT(listener, "listener");
    if (!listener)
        return;
    RegisterShutdown();
    ZantrelModule& m = M();
    ZantrelListener* entry = new ZantrelListener;
    entry->kind = kind;
    entry->type = type;
    entry->x = x;
    entry->y = y;
    entry->listener = listener;
    entry->name = StrDup(name ? name : u"");
    AtomicIncrement(&m.live);
    m.tableLock.EnterWrite();
    m.table.Add(entry, ListenerHash(kind, type));
    m.tableLock.LeaveWrite();
}

void ListenerUnregister(u32 kind, u32 type, IZantrelSocketNotify* listener, u32 x, u32 y,
                        const wchar* name) {
    ZantrelModule& m = M();
    const wchar* wanted = name ? name : u"";
    ZantrelListener* found = nullptr;
    m.tableLock.EnterWrite();
    for (ZantrelListener* entry : m.table) {
        if (entry->kind == kind && entry->type == type && entry->x == x && entry->y == y &&
            entry->listener == listener && !StrCmp(entry->name, wanted)) {
            found = entry;
            m.table.Remove(entry);
            break;
        }
    }
    m.tableLock.LeaveWrite();
    if (found)
        ListenerRelease(found);
}

ZantrelListener* ListenerFind(u32 kind, u32 type, u32 x, u32 y, u32 flags) {
    ZantrelModule& m = M();
    m.tableLock.EnterRead();
    ZantrelListener* entry = m.table.Find(ListenerHash(kind, type), ListenerKey{kind, type, x, y});
    // Entries registered for type 0 take any type nobody listens to.
    if (!entry && type && !(flags & ZANTREL_FIND_EXACT_TYPE))
        entry = m.table.Find(ListenerHash(kind, 0), ListenerKey{kind, 0, x, y});
    if (entry)
        AtomicIncrement(&entry->refCount);
    m.tableLock.LeaveRead();
    if (!entry)
        AtomicIncrement(&m.notFound);
    return entry;
}

IZantrelSocketNotify* ListenerGetNotify(const ZantrelListener* entry) {
    ASSERT_TEXT(entry, "entry");
    return entry ? entry->listener : nullptr;
}

void ListenerRelease(ZantrelListener* entry) {
    ASSERT_TEXT(entry && __atomic_load_n(&entry->refCount, __ATOMIC_ACQUIRE), "m_refCount.count");
    if (!entry || !__atomic_load_n(&entry->refCount, __ATOMIC_ACQUIRE))
        return;
    if (AtomicDecrement(&entry->refCount))
        return;
    entry->listener->OnListenerDestroyed(entry);
    MemFree(entry->name);
    delete entry;
    AtomicDecrement(&M().live);
}

bool ListenerDispatch(u32 kind, CZantrelSocket* connection, const ZantrelAcceptRecord* record,
                      u32 flags, u32* result) {
    ASSERT_TEXT(record, "record");
    if (result)
        *result = 0;
    if (!record)
        return false;
    ZantrelListener* entry = ListenerFind(kind, record->type, record->x, record->y, flags);
    if (!entry)
        return false;
    const u32 answer = entry->listener->OnAccept(connection, record);
    ListenerRelease(entry);
    if (result)
        *result = answer;
    return true;
}

// =============================================================================================
// [Headers]
// =============================================================================================
bool ZantrelParseHeader(const u8* data, u32 bytes, ZantrelHeader* out) {
    ASSERT_TEXT(out, "out");
    if (!out || !data || !bytes)
        return false;
    if (data[0]) {
        *out = ZantrelHeader{ZANTREL_KIND_TYPE_BYTE, data[0], 0, 0, 1};
        return true;
    }
    if (bytes < ZANTREL_HEADER_BYTES)
        return false;
    const u32 length = u32(data[2]) | u32(data[3]) << 8;
    if (length < ZANTREL_HEADER_BYTES || length > bytes)
        return false;
    *out = ZantrelHeader{ZANTREL_KIND_HEADER, data[1], Load32(data + 4), Load32(data + 8), length};
    return true;
}

u32 ZantrelHeaderType(const u8* header, u32 bytes) {
    if (!header || !bytes)
        return 0;
    if (header[0])
        return header[0];
    return bytes >= ZANTREL_HEADER_BYTES ? header[1] : 0;
}

// =============================================================================================
// [conn]
// =============================================================================================
class CZantrelSocketImpl final : public CZantrelSocket, public ISocketNotify {
public:
    CZantrelSocketImpl(IZantrelSocketNotify* notify, u32 type) : m_notify(notify), m_type(type) {}

    // CZantrelSocket
    u32 Release() override;
    void AddRef() override { AtomicIncrement(&m_refCount.count); }
    u32 GetRefCount() const override { return __atomic_load_n(&m_refCount.count, __ATOMIC_ACQUIRE); }
    void Disconnect() override;
    void SetNagling(bool enable) override;
    bool SendV(u32 count, const SocketBuf* buffers) override;
    bool Send(u32 bytes, const void* data) override;
    bool SendWithNotify(ISocketSendNotify* notify, u32 bytes, const void* data) override;
    bool Duplicate(TArray<u8>* protocolInfo, u32 processId) override;
    void CloseDuplicated() override {}
    void SetNotify(IZantrelSocketNotify* notify) override;
    void SetFilter(ISocketSecurity* filter) override;
    NetAddress GetRemoteAddress() const override { return m_remote; }
    NetAddress GetLocalAddress() const override { return m_local; }
    u32 GetType() const override { return m_type; }

    // ISocketNotify: the platform's events.
    bool OnConnect(ISocket* socket, const SocketAddressPair* addresses) override;
    void OnConnectFailed(const SocketAddressPair* addresses) override;
    void OnDisconnect(ISocket* socket) override;
    bool OnRead(ISocket* socket, u32 bytes, const void* data, u32* bytesProcessed) override;
    void OnSendQueueState(ISocket* socket, const u32* state) override;

    // An accepted connection: the platform socket, its addresses, and a place in the silent list.
    void Accepted(ISocket* socket, const SocketAddressPair* addresses);
    // The silence timer's step for this connection (silent-list lock held): closes it when it has
    // been silent too long, else answers the milliseconds it has left.
    bool CloseIfSilent(u32 now, u32* leftMs);

    TLink<CZantrelSocketImpl> m_noDataLink;

private:
    ~CZantrelSocketImpl() override;
    bool Deliver(IZantrelSocketNotify* notify, u32 bytes, const u8* data, u32* consumed);
    bool ReadHeader(u32 bytes, const u8* data, u32* consumed);

    struct {
        u32 count = 1;  // the platform events'
    } m_refCount;
    ISocket* m_socket = nullptr;
    NetAddress m_remote = {};
    NetAddress m_local = {};
    u32 m_createTime = 0;
    IZantrelSocketNotify* m_notify;
    u32 m_type;
    ISocketSecurity* m_filter = nullptr;
};

namespace {

ZantrelModule& M() {
    static ZantrelModule* s_module = [] {
        ZantrelModule* m = new (s_moduleStorage) ZantrelModule;
        m->noData.SetLinkOffset(LIST_LINK_OFFSET(CZantrelSocketImpl, m_noDataLink));
        return m;
    }();
    return *s_module;
}

}  // namespace

CZantrelSocketImpl::~CZantrelSocketImpl() {
    ZantrelModule& m = M();
    m.noDataLock.Enter();
    if (m_noDataLink.IsLinked()) {
        m_noDataLink.Unlink();
        AtomicDecrement(&m.silent);
    }
    m.noDataLock.Leave();
    if (ISocketSecurity* filter = m_filter)
        filter->Release();
    if (m_socket)
        m_socket->Release();
}

u32 CZantrelSocketImpl::Release() {
    u32 count = GetRefCount();
    ASSERT_TEXT(count, "m_refCount.count");
    if (!count)
        return 0;
    count = AtomicDecrement(&m_refCount.count);
    if (!count)
        delete this;
    return count;
}

void CZantrelSocketImpl::Disconnect() {
    ISocket* socket = LoadPtr(&m_socket);
    ASSERT_TEXT(socket, "m_socket");
    ASSERT_TEXT(!m_noDataLink.IsLinked(), "!m_noDataLink.IsLinked()");
    if (socket)
        socket->Close();
}

void CZantrelSocketImpl::SetNagling(bool enable) {
    if (ISocket* socket = LoadPtr(&m_socket))
        socket->SetNagling(enable);
}

bool CZantrelSocketImpl::SendV(u32 count, const SocketBuf* buffers) {
    ISocket* socket = LoadPtr(&m_socket);
    if (!socket)
        return false;
    if (ISocketSecurity* filter = LoadPtr(&m_filter))
        return filter->Write(socket, count, buffers);
    return socket->SendV(count, buffers);
}

bool CZantrelSocketImpl::Send(u32 bytes, const void* data) {
    ISocket* socket = LoadPtr(&m_socket);
    if (!socket)
        return false;
    if (ISocketSecurity* filter = LoadPtr(&m_filter)) {
        const SocketBuf buffer{bytes, data};
        return filter->Write(socket, 1, &buffer);
    }
    return socket->Send(bytes, data);
}

bool CZantrelSocketImpl::SendWithNotify(ISocketSendNotify* notify, u32 bytes, const void* data) {
    ASSERT_TEXT(!LoadPtr(&m_filter), "!m_filter");
    ISocket* socket = LoadPtr(&m_socket);
    if (!socket || LoadPtr(&m_filter))
        return false;
    return socket->SendWithNotify(notify, bytes, data);
}

bool CZantrelSocketImpl::Duplicate(TArray<u8>* protocolInfo, u32 processId) {
    (void)processId;
    if (protocolInfo)
        protocolInfo->Clear();
    return false;
}

void CZantrelSocketImpl::SetNotify(IZantrelSocketNotify* notify) {
    ASSERT_TEXT(notify, "notify");
    if (notify)
        StorePtr(&m_notify, notify);
}

void CZantrelSocketImpl::SetFilter(ISocketSecurity* filter) {
    ASSERT_TEXT(filter, "filter");
    if (!filter)
        return;
    ISocketSecurity* old = __atomic_exchange_n(&m_filter, filter, __ATOMIC_ACQ_REL);
    if (old && old != filter)
        old->Release();
    filter->SetSocket(this, LoadPtr(&m_notify), LoadPtr(&m_socket));
}

bool CZantrelSocketImpl::OnConnect(ISocket* socket, const SocketAddressPair* addresses) {
    ASSERT_TEXT(!m_socket, "!m_socket");
    IZantrelSocketNotify* notify = LoadPtr(&m_notify);
    ASSERT_TEXT(notify, "m_notify");
    if (m_socket || !notify)
        return false;
    socket->AddRef();
    m_remote = addresses->remote;
    m_local = addresses->local;
    StorePtr(&m_socket, socket);
    const ZantrelConnectRecord record{m_remote, m_local, m_type};
    return notify->OnConnected(this, &record);
}

void CZantrelSocketImpl::OnConnectFailed(const SocketAddressPair* addresses) {
    const ZantrelConnectRecord record{addresses ? addresses->remote : m_remote, NetAddress{},
                                      m_type};
    if (IZantrelSocketNotify* notify = LoadPtr(&m_notify))
        notify->OnConnectFailed(&record);
    Release();
}

void CZantrelSocketImpl::OnDisconnect(ISocket*) {
    if (IZantrelSocketNotify* notify = LoadPtr(&m_notify)) {
        if (ISocketSecurity* filter = LoadPtr(&m_filter))
            filter->OnDisconnect(notify, this);
        else
            notify->OnDisconnected(this);
    }
    Release();
}

bool CZantrelSocketImpl::Deliver(IZantrelSocketNotify* notify, u32 bytes, const u8* data,
                                 u32* consumed) {
    *consumed = 0;
    bool keep;
    if (ISocketSecurity* filter = LoadPtr(&m_filter))
        keep = filter->OnReceive(notify, this, bytes, data, consumed);
    else
        keep = notify->OnReceive(this, bytes, data, consumed);
    if (*consumed > bytes)
        *consumed = bytes;
    return keep;
}

bool CZantrelSocketImpl::OnRead(ISocket*, u32 bytes, const void* data, u32* bytesProcessed) {
    const u8* bytesIn = static_cast<const u8*>(data);
    if (IZantrelSocketNotify* notify = LoadPtr(&m_notify))
        return Deliver(notify, bytes, bytesIn, bytesProcessed);
    return ReadHeader(bytes, bytesIn, bytesProcessed);
}

bool CZantrelSocketImpl::ReadHeader(u32 bytes, const u8* data, u32* consumed) {
    *consumed = 0;
    ZantrelHeader header;
    if (!ZantrelParseHeader(data, bytes, &header))
        return true;  // wait for more
    ZantrelListener* entry = ListenerFind(header.kind, header.type, header.x, header.y, 0);
    if (!entry)
        return true;  // stays silent until the timer closes it
    IZantrelSocketNotify* listener = entry->listener;
    ZantrelModule& m = M();
    m.noDataLock.Enter();
    const bool open = m_noDataLink.IsLinked();
    if (open) {
        m_noDataLink.Unlink();
        AtomicDecrement(&m.silent);
        m_type = header.type;
        StorePtr(&m_notify, listener);
    }
    m.noDataLock.Leave();
    if (!open) {
        // Closed for silence meanwhile.
        ListenerRelease(entry);
        return false;
    }
    u32 taken = 0;
    const ZantrelAcceptRecord record{m_remote,    m_local, header.x, header.y,
                                     this,        header.type,
                                     bytes - header.length, data + header.length, &taken};
    listener->OnAccept(this, &record);
    ListenerRelease(entry);
    u32 total = header.length + (taken < record.bytes ? taken : record.bytes);
    bool keep = true;
    if (total < bytes) {
        u32 more = 0;
        keep = Deliver(listener, bytes - total, data + total, &more);
        total += more;
    }
    *consumed = total;
    return keep;
}

void CZantrelSocketImpl::OnSendQueueState(ISocket*, const u32* state) {
    if (IZantrelSocketNotify* notify = LoadPtr(&m_notify))
        notify->OnSocketEvent(this, state ? *state : 0);
}

void CZantrelSocketImpl::Accepted(ISocket* socket, const SocketAddressPair* addresses) {
    socket->AddRef();
    m_socket = socket;
    m_remote = addresses->remote;
    m_local = addresses->local;
    m_createTime = TimeGetTime();
    ZantrelModule& m = M();
    m.noDataLock.Enter();
    m.noData.LinkTail(this);
    AtomicIncrement(&m.silent);
    // The walk is due when this one would expire, unless an older one makes it due sooner.
    if (!m.noDataTimer)
        TimerCreate(&m.noDataNotify, i32(ZANTREL_NO_DATA_MS + 1), &m.noDataTimer);
    else
        m.noDataTimer->TimerUpdate(i32(ZANTREL_NO_DATA_MS + 1), true);
    m.noDataLock.Leave();
}

bool CZantrelSocketImpl::CloseIfSilent(u32 now, u32* leftMs) {
    const i32 age = TimeTickDiff(now, m_createTime);
    if (age > i32(ZANTREL_NO_DATA_MS)) {
        m_noDataLink.Unlink();
        m_socket->Close();
        return true;
    }
    *leftMs = ZANTREL_NO_DATA_MS - u32(age < 0 ? 0 : age) + 1;
    return false;
}

namespace {

// Walks the silent list from the oldest; the delay until the oldest left expires.
i32 CNoDataTimer::OnTimer() {
    ZantrelModule& m = M();
    i32 next = TIMER_SLEEP_NEVER;
    m.noDataLock.Enter();
    const u32 now = TimeGetTime();
    while (CZantrelSocketImpl* conn = m.noData.Head()) {
        u32 left = 0;
        if (conn->CloseIfSilent(now, &left)) {
            AtomicDecrement(&m.silent);
            AtomicIncrement(&m.closedNoData);
            continue;
        }
        next = i32(left > ZANTREL_NO_DATA_MIN_WALK_MS ? left : ZANTREL_NO_DATA_MIN_WALK_MS);
        break;
    }
    m.noDataLock.Leave();
    return next;
}

ISocketNotify* CAcceptNotify::OnAccept(ISocket* socket, const SocketAddressPair* addresses) {
    CZantrelSocketImpl* conn = new CZantrelSocketImpl(nullptr, 0);
    conn->Accepted(socket, addresses);
    return conn;
}

}  // namespace

// =============================================================================================
// [api]
// =============================================================================================
void ZantrelSocketConnect(u32* connectId, const NetAddress* address, IZantrelSocketNotify* notify,
                          u32 headerBytes, const void* header, u32 timeoutMs) {
    ASSERT_TEXT(address, "address");
    ASSERT_TEXT(notify, "notify");
    if (connectId)
        *connectId = 0;
    if (!address || !notify)
        return;
    const u8* headerIn = static_cast<const u8*>(header);
    CZantrelSocketImpl* conn =
        new CZantrelSocketImpl(notify, ZantrelHeaderType(headerIn, header ? headerBytes : 0));
    SocketConnect(connectId, address, conn, header ? headerBytes : 0, header, timeoutMs, nullptr,
                  0, 0, 0, 0);
}

void ZantrelSocketConnectCancel(u32 connectId) {
    SocketConnectCancel(connectId);
}

bool ZantrelSocketListen(u32* port, const NetAddress* local, ISocketListener** out) {
    RegisterShutdown();
    return SocketListen(port, &M().acceptNotify, out, 0, 0, local, 0);
}

ZantrelCounters ZantrelSocketGetCounters() {
    ZantrelModule& m = M();
    return ZantrelCounters{__atomic_load_n(&m.live, __ATOMIC_ACQUIRE),
                           __atomic_load_n(&m.closedNoData, __ATOMIC_ACQUIRE),
                           __atomic_load_n(&m.notFound, __ATOMIC_ACQUIRE),
                           __atomic_load_n(&m.silent, __ATOMIC_ACQUIRE)};
}

void ZantrelSocketShutdown() {
    ZantrelModule& m = M();
    m.tableLock.EnterRead();
    u32 inTable = 0;
    for (ZantrelListener* entry : m.table) {
        (void)entry;
        ++inTable;
    }
    m.tableLock.LeaveRead();
    ASSERT_TEXT(!inTable, "!s_listeners.Head()");

    m.noDataLock.Enter();
    CTimer* timer = m.noDataTimer;
    m.noDataTimer = nullptr;
    m.noDataLock.Leave();
    if (timer) {
        timer->TimerDelete();
        timer->TimerRelease();
    }
    // Entries still referenced by a dispatch in progress go when it ends; those left in the table
    // (after the assertion above) never will.
    while (__atomic_load_n(&m.live, __ATOMIC_ACQUIRE) > inTable)
        ThreadSleep(1);
}
