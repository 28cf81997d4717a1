// Services/HttpRequest/HttpRequest.cpp
// Index
//   [State]       the host registry, the time-out timer and the counters
//   [Connection]  one TCP connection: connect, send, read the response, end the request
//   [Host]        lookup, queue, dispatching, closing
//   [Time-outs]   the timer pass over every running request
//   [Interface]   creation, specs, the ready-made OnData, shutdown
//
// Lifetime: a host holds one reference for its caller, one for the registry (until Close), one
// while its lookup runs and one per connection. A connection holds one reference from its
// creation until its connect failed or its socket disconnected; the host's lists hold none, so
// snapshots of them take their own.
// Lock order: a connection's lock may be held while the host's is taken (a notify submitting
// from its callback), never the reverse: the host works out what to do under its lock and starts
// connections after leaving it. A connection's socket lock is a leaf; the registry lock is taken
// under a connection's lock only to arm the timer, and is never held while a host or connection
// is called.
#include "Services/HttpRequest/HttpRequest.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/AddrLookup.h"
#include "Core/Platform/Clock.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Socket.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/Time.h"
#include "Services/ChunkedBuffer/ChunkedBuffer.h"
#include "Services/HttpRequest/HttpParse.h"
#include "Services/InetMsg/InetMsg.h"
#include "Services/InetMsg/InetMsgOut.h"
#include "Services/StsInetError/StsInetError.h"
#include "Services/Timer/Timer.h"

#include <atomic>
#include <climits>
#include <cstring>

namespace {

class CHttpHostImpl;
class CHttpConnection;

constexpr u32 HTTP_RESPONSE_ROOM = 4096;
constexpr u32 HTTP_RESPONSE_GROWTH = 16384;
constexpr u32 HTTP_BODY_INLINE = 50000;
constexpr u32 HTTP_BODY_CHUNK = 16384;

void NotifyError(IHttpRequestNotify* notify, i32 code, const char* text) {
    const StsError error = StsErrorMake(code, 0, 0, text);
    notify->OnError(&error);
}

// [State] ------------------------------------------------------------------------------------

class CHttpTimeoutNotify final : public ITimerNotify {
public:
    i32 OnTimer() override;
    void OnTimerDeleted() override {}
};

struct SHttpGlobal {
    CCritSect lock;
    TArray<CHttpHostImpl*> hosts;  // each counted
    CTimer* timer = nullptr;
    CHttpTimeoutNotify timeoutNotify;
    std::atomic<u32> liveHosts{0};
    std::atomic<u32> liveConnections{0};
    std::atomic<u32> queuedRequests{0};
    std::atomic<u32> runningRequests{0};
};

SHttpGlobal& Global() {
    static SHttpGlobal* g = new SHttpGlobal;  // outlives every static destructor's user
    return *g;
}

void ArmTimeout(u32 timeoutMs) {
    if (timeoutMs == HTTP_TIMEOUT_NONE)
        return;
    SHttpGlobal& g = Global();
    CLockGuard guard(g.lock);
    if (g.timer)
        g.timer->TimerUpdate(timeoutMs > u32(INT_MAX) ? INT_MAX : i32(timeoutMs), true);
}

struct SPending {
    u8* bytes;  // the whole head, one allocation
    u32 length;
    IHttpRequestNotify* notify;
    u32 timeout;
};

void FreePending(SPending* entry) {
    MemFree(entry->bytes);
    entry->bytes = nullptr;
}

// [Connection] -------------------------------------------------------------------------------

class CHttpConnection final : public ISocketNotify, private IHttpParseSink {
public:
    explicit CHttpConnection(CHttpHostImpl* host);

    void AddRef() { m_refs.fetch_add(1); }
    void Release() {
        if (m_refs.fetch_sub(1) == 1)
            delete this;
    }

    void Connect(const NetAddress& address);
    // Runs a request on a connected connection; the entry becomes the connection's.
    void Start(SPending entry);
    // Closes the socket, or cancels the connect; the disconnect or failure follows.
    void Disconnect();
    // The remaining time of the running request in ms, INT_MAX when none; a request past its
    // time ends with code 42 and the connection closes.
    i64 CheckTimeout(u32 now);

    // ISocketNotify
    bool OnConnect(ISocket* socket, const SocketAddressPair* addresses) override;
    void OnConnectFailed(const SocketAddressPair* addresses) override;
    void OnDisconnect(ISocket* socket) override;
    bool OnRead(ISocket* socket, u32 bytes, const void* data, u32* bytesProcessed) override;
    void OnSendQueueState(ISocket*, const u32*) override {}

private:
    ~CHttpConnection() override;
    void OnPiece(CInetMsg* response, const void* data, u32 bytes, u32 flags) override;
    // Under m_lock. error 0: the response completed.
    void EndRequestLocked(i32 error, const char* text);

    std::atomic<u32> m_refs{1};
    CHttpHostImpl* m_host;
    CCritSect m_lock;
    CCritSect m_socketLock;
    ISocket* m_socket = nullptr;  // counted; under m_socketLock
    u32 m_connectId = 0;
    bool m_active = false;
    SPending m_request{};
    u32 m_lastActivity = 0;
    u32 m_timeout = HTTP_TIMEOUT_NONE;
    CInetMsg* m_response;
    CHttpResponseParser m_parser;
    CChunkedBuffer m_body;
    alignas(16) u8 m_bodyMemory[HTTP_BODY_INLINE];
};

// [Host] -------------------------------------------------------------------------------------

class CHttpHostImpl final : public CHttpHost, public IAddressLookupNotify {
public:
    CHttpHostImpl(const char* addressName, const char* hostHeader, u32 maxConnections);

    void AddRef() override { m_refs.fetch_add(1); }
    u32 Release() override {
        const u32 left = m_refs.fetch_sub(1) - 1;
        if (!left)
            delete this;
        return left;
    }
    void Close() override;
    void Submit(const HttpRequestSpec* spec, IHttpRequestNotify* notify) override;
    void Get(const char* path, const char* precondition, IHttpRequestNotify* notify,
             u32 timeout) override;
    bool IsClosing() override {
        CLockGuard guard(m_lock);
        return m_closing;
    }

    void StartLookup();
    void OnAddressLookup(const wchar* name, u32 count, const NetAddress* addresses) override;

    // Connection events.
    void OnConnectionUp(CHttpConnection* conn);
    void OnConnectionFree(CHttpConnection* conn);
    void OnConnectionGone(CHttpConnection* conn, bool connectFailed);
    // Counted references to the busy connections.
    void SnapshotBusy(TArray<CHttpConnection*>* out);

private:
    struct SActions {
        TArray<CHttpConnection*> connects;  // counted
        TArray<CHttpConnection*> starts;    // counted, parallel to entries
        TArray<SPending> entries;
    };

    ~CHttpHostImpl() override;
    SPending TakePending();
    void DispatchLocked(SActions* actions);
    void Run(SActions* actions);
    bool RemoveFrom(TArray<CHttpConnection*>* list, CHttpConnection* conn);

    std::atomic<u32> m_refs{1};
    char m_addressName[HTTP_ADDRESS_NAME_CHARS];
    char m_hostHeader[HTTP_HOST_HEADER_CHARS];
    u32 m_maxConnections;
    CCritSect m_lock;
    u32 m_connectionCount = 0;
    u32 m_connecting = 0;
    bool m_closing = false;
    u32 m_lookupId = 0;
    bool m_lookupDone = false;
    TArray<CHttpConnection*> m_idle;
    TArray<CHttpConnection*> m_busy;
    TArray<SPending> m_pending;
    NetAddress m_address{};
    bool m_haveAddress = false;
};

// ---- Connection ----

CHttpConnection::CHttpConnection(CHttpHostImpl* host)
    : m_host(host),
      m_response(CInetMsg::Create(HTTP_RESPONSE_ROOM, HTTP_RESPONSE_GROWTH)),
      m_parser(m_response),
      m_body(HTTP_BODY_INLINE, m_bodyMemory, HTTP_BODY_CHUNK) {
    m_host->AddRef();
    Global().liveConnections.fetch_add(1);
}

CHttpConnection::~CHttpConnection() {
    ASSERT(!m_active);
    delete m_response;
    Global().liveConnections.fetch_sub(1);
    m_host->Release();
}

void CHttpConnection::Connect(const NetAddress& address) {
    u32 id = 0;
    SocketConnect(&id, &address, this, 0, nullptr, 0, nullptr, 0, 0, 0, 0);
    CLockGuard guard(m_socketLock);
    m_connectId = id;
}

void CHttpConnection::Start(SPending entry) {
    ISocket* socket;
    {
        CLockGuard guard(m_socketLock);
        socket = m_socket;
        if (socket)
            socket->AddRef();
    }
    CLockGuard guard(m_lock);
    ASSERT(!m_active);
    m_request = entry;
    m_active = true;
    m_timeout = entry.timeout;
    m_lastActivity = TimeGetTime();
    m_parser.Reset();
    m_body.Reset();
    Global().runningRequests.fetch_add(1);
    // Armed once the request is visible to the timer's pass.
    ArmTimeout(entry.timeout);
    // Sent under the lock: a disconnect or time-out ending the request meanwhile would free the
    // bytes. A closed socket fails the send; its disconnect then ends the request.
    if (socket) {
        socket->Send(entry.length, entry.bytes);
        socket->Release();
    }
}

void CHttpConnection::Disconnect() {
    ISocket* socket;
    u32 connectId;
    {
        CLockGuard guard(m_socketLock);
        socket = m_socket;
        m_socket = nullptr;
        connectId = m_connectId;
    }
    if (socket) {
        socket->Close();
        socket->Release();
    } else if (connectId) {
        SocketConnectCancel(connectId);
    }
}

void CHttpConnection::EndRequestLocked(i32 error, const char* text) {
    if (!m_active)
        return;
    IHttpRequestNotify* notify = m_request.notify;
    FreePending(&m_request);
    m_request.notify = nullptr;
    m_timeout = HTTP_TIMEOUT_NONE;
    m_active = false;
    Global().runningRequests.fetch_sub(1);
    if (error)
        NotifyError(notify, error, text);
    notify->Release();
}

void CHttpConnection::OnPiece(CInetMsg* response, const void* data, u32 bytes, u32 flags) {
    if (m_active)
        m_request.notify->OnData(&m_body, response, data, bytes, flags);
}

i64 CHttpConnection::CheckTimeout(u32 now) {
    {
        CLockGuard guard(m_lock);
        if (!m_active || m_timeout == HTTP_TIMEOUT_NONE)
            return INT_MAX;
        const i64 remaining = i64(m_timeout) - i64(TimeTickDiff(now, m_lastActivity));
        if (remaining > 0)
            return remaining;
        EndRequestLocked(HTTP_ERROR_TIMEOUT, "HTTP request timed out");
    }
    Disconnect();
    return INT_MAX;
}

bool CHttpConnection::OnConnect(ISocket* socket, const SocketAddressPair*) {
    socket->AddRef();
    {
        CLockGuard guard(m_socketLock);
        m_socket = socket;
    }
    m_host->OnConnectionUp(this);
    return true;
}

void CHttpConnection::OnConnectFailed(const SocketAddressPair*) {
    {
        CLockGuard guard(m_lock);
        EndRequestLocked(HTTP_ERROR_FAILED, "HTTP connect failed");
    }
    m_host->OnConnectionGone(this, true);
    Release();
}

void CHttpConnection::OnDisconnect(ISocket*) {
    ISocket* socket;
    {
        CLockGuard guard(m_socketLock);
        socket = m_socket;
        m_socket = nullptr;
    }
    if (socket)
        socket->Release();
    {
        CLockGuard guard(m_lock);
        if (m_active && m_parser.FeedClose(this))
            EndRequestLocked(0, nullptr);
        else
            EndRequestLocked(HTTP_ERROR_FAILED, "HTTP connection closed");
    }
    m_host->OnConnectionGone(this, false);
    Release();
}

bool CHttpConnection::OnRead(ISocket*, u32 bytes, const void* data, u32* bytesProcessed) {
    *bytesProcessed = bytes;
    const u8* p = static_cast<const u8*>(data);
    m_lock.Enter();
    m_lastActivity = TimeGetTime();
    if (!m_active) {
        m_lock.Leave();
        LogWrite(LOG_ERROR, "HTTP - data from server without a request");
        Disconnect();
        return false;
    }
    u32 used = 0;
    if (!m_parser.Feed(p, bytes, &used, this)) {
        LogWrite(LOG_ERROR, "%s", m_parser.ErrorText());
        m_lock.Leave();
        Disconnect();
        return false;
    }
    if (!m_parser.IsDone()) {
        m_lock.Leave();
        return true;
    }
    // No request was sent for bytes after a response: the server is out of step.
    const bool stray = used < bytes;
    if (stray)
        LogWrite(LOG_ERROR, "HTTP - unexpected data after a response");
    const bool close = stray || m_parser.WantsClose();
    EndRequestLocked(0, nullptr);
    m_parser.Reset();
    m_body.Reset();
    m_lock.Leave();
    if (close) {
        Disconnect();
        return false;
    }
    m_host->OnConnectionFree(this);
    return true;
}

// ---- Host ----

CHttpHostImpl::CHttpHostImpl(const char* addressName, const char* hostHeader, u32 maxConnections)
    : m_maxConnections(maxConnections ? maxConnections : 1) {
    StrCopy(m_addressName, addressName ? addressName : "", HTTP_ADDRESS_NAME_CHARS);
    StrCopy(m_hostHeader, hostHeader ? hostHeader : "", HTTP_HOST_HEADER_CHARS);
    const u32 length = StrLen(m_hostHeader);
    if (length && m_hostHeader[length - 1] == '.')
        m_hostHeader[length - 1] = 0;
    Global().liveHosts.fetch_add(1);
}

CHttpHostImpl::~CHttpHostImpl() {
    ASSERT(m_idle.Empty() && m_busy.Empty());
    for (SPending& entry : m_pending) {
        // Only a host that was never closed can still hold requests here.
        FreePending(&entry);
        Global().queuedRequests.fetch_sub(1);
        NotifyError(entry.notify, HTTP_ERROR_FAILED, "HTTP host closed");
        entry.notify->Release();
    }
    Global().liveHosts.fetch_sub(1);
}

void CHttpHostImpl::StartLookup() {
    AddRef();  // the lookup's
    TString<char> narrow(m_addressName);
    TString<wchar> wide;
    narrow.ToWide(&wide);
    u32 id = 0;
    AddressLookupStart(&id, wide.Str(), HTTP_PORT, this);
    CLockGuard guard(m_lock);
    if (!m_lookupDone)
        m_lookupId = id;
}

void CHttpHostImpl::OnAddressLookup(const wchar*, u32 count, const NetAddress* addresses) {
    NetAddress address{};
    bool valid = false;
    if (count) {
        address = addresses[0];
        valid = true;
    } else {
        valid = AddressFromString(&address, m_addressName, HTTP_PORT);
    }
    SActions actions;
    bool close = false;
    {
        CLockGuard guard(m_lock);
        m_lookupDone = true;
        m_lookupId = 0;
        if (!m_closing) {
            if (valid) {
                m_address = address;
                m_haveAddress = true;
                DispatchLocked(&actions);
            } else {
                close = true;
            }
        }
    }
    Run(&actions);
    if (close) {
        LogWrite(LOG_ERROR, "HTTP - could not resolve %s", m_addressName);
        Close();
    }
    Release();
}

SPending CHttpHostImpl::TakePending() {
    SPending entry = m_pending[0];
    m_pending.DeleteUnordered(0);
    Global().queuedRequests.fetch_sub(1);
    return entry;
}

void CHttpHostImpl::DispatchLocked(SActions* actions) {
    if (m_closing)
        return;
    while (!m_pending.Empty()) {
        if (!m_idle.Empty()) {
            CHttpConnection* conn = m_idle[0];
            m_idle.DeleteOrdered(0);
            m_busy.Add(conn);
            conn->AddRef();
            actions->starts.Add(conn);
            actions->entries.Add(TakePending());
        } else if (m_connectionCount < m_maxConnections && m_haveAddress &&
                   m_connecting < m_pending.Count()) {
            CHttpConnection* conn = new CHttpConnection(this);
            m_busy.Add(conn);
            ++m_connectionCount;
            ++m_connecting;
            conn->AddRef();
            actions->connects.Add(conn);
        } else {
            break;
        }
    }
}

void CHttpHostImpl::Run(SActions* actions) {
    for (u32 i = 0; i < actions->starts.Count(); ++i) {
        actions->starts[i]->Start(actions->entries[i]);
        actions->starts[i]->Release();
    }
    for (CHttpConnection* conn : actions->connects) {
        conn->Connect(m_address);
        conn->Release();
    }
}

bool CHttpHostImpl::RemoveFrom(TArray<CHttpConnection*>* list, CHttpConnection* conn) {
    for (u32 i = 0; i < list->Count(); ++i) {
        if ((*list)[i] == conn) {
            list->DeleteOrdered(i);
            return true;
        }
    }
    return false;
}

void CHttpHostImpl::OnConnectionUp(CHttpConnection* conn) {
    bool disconnect = false;
    bool start = false;
    SPending entry{};
    {
        CLockGuard guard(m_lock);
        if (m_connecting)
            --m_connecting;
        if (m_closing) {
            disconnect = true;
        } else if (!m_pending.Empty()) {
            entry = TakePending();
            start = true;
        } else if (RemoveFrom(&m_busy, conn)) {
            m_idle.Add(conn);
        }
    }
    if (disconnect)
        conn->Disconnect();
    else if (start)
        conn->Start(entry);
}

void CHttpHostImpl::OnConnectionFree(CHttpConnection* conn) {
    bool start = false;
    SPending entry{};
    {
        CLockGuard guard(m_lock);
        if (m_closing)
            return;  // Close disconnects it
        if (!m_pending.Empty()) {
            entry = TakePending();
            start = true;
        } else if (RemoveFrom(&m_busy, conn)) {
            m_idle.Add(conn);
        }
    }
    if (start)
        conn->Start(entry);
}

void CHttpHostImpl::OnConnectionGone(CHttpConnection* conn, bool connectFailed) {
    SActions actions;
    {
        CLockGuard guard(m_lock);
        if (RemoveFrom(&m_busy, conn) || RemoveFrom(&m_idle, conn))
            --m_connectionCount;
        if (connectFailed && m_connecting)
            --m_connecting;
        if (!connectFailed)
            DispatchLocked(&actions);
    }
    Run(&actions);
    if (connectFailed)
        Close();
}

void CHttpHostImpl::SnapshotBusy(TArray<CHttpConnection*>* out) {
    CLockGuard guard(m_lock);
    for (CHttpConnection* conn : m_busy) {
        conn->AddRef();
        out->Add(conn);
    }
}

void CHttpHostImpl::Close() {
    TArray<SPending> pending;
    TArray<CHttpConnection*> conns;
    u32 lookupId;
    {
        CLockGuard guard(m_lock);
        if (m_closing)
            return;
        m_closing = true;
        lookupId = m_lookupId;
        pending.Swap(m_pending);
        for (CHttpConnection* conn : m_idle) {
            conn->AddRef();
            conns.Add(conn);
        }
        for (CHttpConnection* conn : m_busy) {
            conn->AddRef();
            conns.Add(conn);
        }
    }
    if (lookupId)
        AddressLookupCancel(lookupId);
    bool registered = false;
    {
        SHttpGlobal& g = Global();
        CLockGuard guard(g.lock);
        for (u32 i = 0; i < g.hosts.Count(); ++i) {
            if (g.hosts[i] == this) {
                g.hosts.DeleteOrdered(i);
                registered = true;
                break;
            }
        }
    }
    for (SPending& entry : pending) {
        FreePending(&entry);
        Global().queuedRequests.fetch_sub(1);
        NotifyError(entry.notify, HTTP_ERROR_FAILED, "HTTP host closed");
        entry.notify->Release();
    }
    for (CHttpConnection* conn : conns) {
        conn->Disconnect();
        conn->Release();
    }
    if (registered)
        Release();
}

// Request heads carry the target as it stands, so it must not break the request line.
bool TargetIsSafe(const char* path) {
    for (const u8* p = reinterpret_cast<const u8*>(path); *p; ++p) {
        if (*p <= 0x20 || *p == 0x7F)
            return false;
    }
    return true;
}

void CHttpHostImpl::Submit(const HttpRequestSpec* spec, IHttpRequestNotify* notify) {
    ASSERT(spec && notify);
    if (!spec || !notify)
        return;
    if (IsClosing()) {
        NotifyError(notify, HTTP_ERROR_FAILED, "HTTP host closed");
        notify->Release();
        return;
    }
    const char* path = spec->path.Str();
    if (!TargetIsSafe(path)) {
        LogWrite(LOG_ERROR, "Invalid HTTP request!");
        NotifyError(notify, HTTP_ERROR_FAILED, "invalid request target");
        notify->Release();
        return;
    }

    CInetMsgOut out(INET_OUT_HTTP);
    out.StartRequestLine("GET", path, nullptr);
    TString<char> cookie;
    for (const auto& entry : spec->cookies) {
        if (!cookie.Empty())
            cookie.Append(";");
        if (!StrCmp(entry.key.text.Str(), HTTP_PRECONDITION_COOKIE)) {
            cookie.Append(entry.value.Str());
        } else {
            cookie.Append(entry.key.text.Str());
            cookie.Append("=");
            cookie.Append(entry.value.Str());
        }
    }
    if (!cookie.Empty())
        out.Header("Cookie", cookie.Str());
    for (const auto& entry : spec->headers)
        out.Header(entry.key.text.Str(), entry.value.Str());
    out.Header("Host", m_hostHeader);
    out.Header("Connection", "keep-alive");
    out.EndHead();

    SPending entry{};
    entry.length = out.TotalBytes();
    entry.bytes = static_cast<u8*>(MemAlloc(entry.length ? entry.length : 1));
    if (out.CopyTo(entry.bytes, entry.length) != entry.length) {
        MemFree(entry.bytes);
        LogWrite(LOG_ERROR, "Invalid HTTP request!");
        NotifyError(notify, HTTP_ERROR_FAILED, "invalid request");
        notify->Release();
        return;
    }
    entry.notify = notify;
    entry.timeout = spec->timeout;

    SActions actions;
    bool closing;
    {
        CLockGuard guard(m_lock);
        closing = m_closing;
        if (!closing) {
            m_pending.Add(entry);
            Global().queuedRequests.fetch_add(1);
            DispatchLocked(&actions);
        }
    }
    if (closing) {
        MemFree(entry.bytes);
        NotifyError(notify, HTTP_ERROR_FAILED, "HTTP host closed");
        notify->Release();
        return;
    }
    Run(&actions);
}

void CHttpHostImpl::Get(const char* path, const char* precondition, IHttpRequestNotify* notify,
                        u32 timeout) {
    HttpRequestSpec spec;
    HttpRequestSpecInit(&spec, path);
    spec.timeout = timeout;
    if (precondition && precondition[0])
        HttpRequestSpecSetPrecondition(&spec, precondition);
    Submit(&spec, notify);
}

// [Time-outs] --------------------------------------------------------------------------------

i32 CHttpTimeoutNotify::OnTimer() {
    TArray<CHttpHostImpl*> hosts;
    {
        SHttpGlobal& g = Global();
        CLockGuard guard(g.lock);
        for (CHttpHostImpl* host : g.hosts) {
            host->AddRef();
            hosts.Add(host);
        }
    }
    TArray<CHttpConnection*> conns;
    for (CHttpHostImpl* host : hosts) {
        host->SnapshotBusy(&conns);
        host->Release();
    }
    const u32 now = TimeGetTime();
    i64 next = INT_MAX;
    for (CHttpConnection* conn : conns) {
        const i64 remaining = conn->CheckTimeout(now);
        if (remaining < next)
            next = remaining;
        conn->Release();
    }
    return next == INT_MAX ? TIMER_SLEEP_NEVER : i32(next);
}

}  // namespace

// [Interface] --------------------------------------------------------------------------------

u32 HttpText::GetHash() const {
    return StrHash(text.Str());
}

bool HttpText::operator==(const HttpText& other) const {
    return !StrCmp(text.Str(), other.text.Str());
}

HttpRequestSpec::~HttpRequestSpec() {
    cookies.Clear();
    headers.Clear();
}

void HttpRequestSpecInit(HttpRequestSpec* spec, const char* path) {
    spec->timeout = HTTP_TIMEOUT_DEFAULT_MS;
    spec->path.Assign(path ? path : "");
    spec->cookies.Clear();
    spec->headers.Clear();
}

void HttpRequestSpecAddHeader(HttpRequestSpec* spec, const char* name, const char* value) {
    HttpText key{TString<char>(name)};
    spec->headers.Add(key, TString<char>(value ? value : ""));
}

void HttpRequestSpecSetPrecondition(HttpRequestSpec* spec, const char* text) {
    HttpText key{TString<char>(HTTP_PRECONDITION_COOKIE)};
    spec->cookies.Add(key, TString<char>(text ? text : ""));
}

void HttpHostCreate(CHttpHost** out, const char* addressName, const char* hostHeader,
                    u32 maxConnections) {
    ASSERT(out);
    CHttpHostImpl* host = new CHttpHostImpl(addressName, hostHeader, maxConnections);
    {
        SHttpGlobal& g = Global();
        CLockGuard guard(g.lock);
        host->AddRef();  // the registry's
        g.hosts.Add(host);
        if (!g.timer)
            TimerCreate(&g.timeoutNotify, TIMER_SLEEP_NEVER, &g.timer);
    }
    *out = host;
    host->StartLookup();
}

void HttpNotifyHandleResponse(IHttpRequestNotify* notify, CChunkedBuffer* body,
                              CInetMsg* response, const void* data, u32 bytes, u32 flags) {
    if (flags & HTTP_DATA_FIRST)
        body->Reset();
    if (bytes)
        body->Write(data, bytes);
    if (!(flags & HTTP_DATA_LAST))
        return;
    const u32 status = response->GetStatus();
    if (status == 200) {
        notify->OnComplete(response, body);
    } else if (status == 404) {
        NotifyError(notify, HTTP_ERROR_NOT_FOUND, "server replied with 404");
    } else {
        const char* reason = response->GetReason();
        LogWrite(LOG_DEBUG, "HTTP error status code %u [%s]", status, reason ? reason : "");
        NotifyError(notify, HTTP_ERROR_STATUS, "server replied with an error status code");
    }
}

void HttpShutdown() {
    SHttpGlobal& g = Global();
    for (u32 waited = 0; g.liveHosts.load() && waited < HTTP_SHUTDOWN_WAIT_MS;
         waited += HTTP_SHUTDOWN_POLL_MS)
        ClockSleepMs(HTTP_SHUTDOWN_POLL_MS);
    TArray<CHttpHostImpl*> hosts;
    CTimer* timer;
    {
        CLockGuard guard(g.lock);
        hosts.Swap(g.hosts);
        timer = g.timer;
        g.timer = nullptr;
    }
    for (CHttpHostImpl* host : hosts) {
        // Out of the registry already: Close finds nothing to release there, so this does.
        host->Close();
        host->Release();
    }
    if (timer) {
        timer->TimerDelete();
        timer->TimerRelease();
    }
}
