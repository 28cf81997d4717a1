// Game/Net/Cli/GcConn.cpp
// The connection layer: auth server addresses per data centre, host-name lookups, and one
// counted connect context per socket connect. Socket and lookup callbacks run on pool threads
// and only post events to the client context. One lock guards the module state and the
// contexts' reference counts; it is taken before the socket service's own locks.
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/Thread.h"
#include "Engine/Event/Event.h"
#include "Game/Net/Cli/GcPrivate.h"
#include "Game/Program/Program.h"
#include "Services/Crypt/Crypt.h"
#include "Services/DnsName/DnsName.h"
#include "Services/IoAddress/IoAddress.h"
#include "Services/IoSocket/IoSocket.h"
#include "Services/Random/Random.h"

#include <atomic>
#include <cstring>

using namespace Gc;

namespace {

struct CConnContext {
    u32 refCount = 1;  // the table's
    u32 id = 0;
    u32 protocol = 0;
    u32 datacenter = 0;
    u32 connectHandle = 0;
    CIoSocket* socket = nullptr;
    u32 retries = 0;
    NetAddress address{};
    TArray<u8> header{256};
};

CCritSect s_lock;
EvtContext* s_context = nullptr;
u32 s_port = GC_DEFAULT_PORT;
CRandom s_random;
u32 s_datacenter = GC_DATACENTER_NONE;
bool s_explicit = false;
TArray<NetAddress> s_addresses;
NetAddress s_preferred{};
CConnContext* s_pendingAuth = nullptr;
u64 s_lookups = 0;
std::atomic<i32> s_outstanding{0};
TArray<CConnContext*> s_contexts;
u32 s_lastId = 0;

u32 SocketProc(CIoSocket* socket, u32 event, const void* record, void** userSlot);

CConnContext* FindLocked(u32 id) {
    for (u32 i = 0; i < s_contexts.Count(); ++i) {
        if (s_contexts[i]->id == id)
            return s_contexts[i];
    }
    return nullptr;
}

CConnContext* CreateLocked(u32 protocol, u32 datacenter, u32 retries) {
    CConnContext* ctx = new CConnContext;
    do {
        ++s_lastId;
    } while (!s_lastId || FindLocked(s_lastId));
    ctx->id = s_lastId;
    ctx->protocol = protocol;
    ctx->datacenter = datacenter;
    ctx->retries = retries;
    s_contexts.Add(ctx);
    s_outstanding.fetch_add(1);
    return ctx;
}

void DestroyLocked(CConnContext* ctx) {
    ASSERT(!ctx->refCount);
    IoSocketDestroy(ctx->socket);
    for (u32 i = 0; i < s_contexts.Count(); ++i) {
        if (s_contexts[i] == ctx) {
            s_contexts.DeleteOrdered(i);
            break;
        }
    }
    if (s_pendingAuth == ctx)
        s_pendingAuth = nullptr;
    delete ctx;
    s_outstanding.fetch_sub(1);
}

void ReleaseLocked(CConnContext* ctx) {
    ASSERT_TEXT(ctx->refCount, "m_refCount");
    if (ctx->refCount && !--ctx->refCount)
        DestroyLocked(ctx);
}

void StartConnectLocked(CConnContext* ctx) {
    IoSocketConnect(&ctx->connectHandle, &ctx->address, SocketProc, ctx, ctx->header.Count(),
                    ctx->header.Ptr());
}

void FormatAddress(const NetAddress& address, char* out, u32 chars) {
    AddressToString(address, chars, out, ADDRESS_FORMAT_ADDRESS_PORT);
}

void StartAuthConnectLocked() {
    if (s_pendingAuth || !s_addresses.Count())
        return;
    CConnContext* ctx = CreateLocked(GC_PROTOCOL_AUTH, s_datacenter, 0);
    s_pendingAuth = ctx;
    u8 header[GC_AUTH_HEADER_BYTES] = {0, 4, 12, 0};
    Put32(header + 4, ProgramBuildId());
    Put32(header + 8, ProgramId());
    Put32(header + 12, 4);
    ctx->header.Add(header, GC_AUTH_HEADER_BYTES);
    u32 pick = s_addresses.Count();
    for (u32 i = 0; i < s_addresses.Count(); ++i) {
        if (!std::memcmp(&s_addresses[i], &s_preferred, sizeof(NetAddress))) {
            pick = i;
            break;
        }
    }
    if (pick == s_addresses.Count())
        pick = s_random.Next() % s_addresses.Count();
    ctx->address = s_addresses[pick];
    char text[64];
    FormatAddress(ctx->address, text, 64);
    LogWrite(LOG_PERF, "Connecting to auth server %s...", text);
    StartConnectLocked(ctx);
}

void LookupProc(void* param, const wchar* host, u32 count, const NetAddress* addresses);

void StartLookupLocked() {
    const u32 dc = s_datacenter;
    if (dc >= 64 || (s_lookups >> dc) & 1)
        return;
    s_lookups |= 1ull << dc;
    wchar name[128];
    DnsNameBuild(0, u"Auth", dc, ProgramId(), 128, name);
    s_outstanding.fetch_add(1);
    IoAddressLookup(nullptr, LookupProc, name, s_port, reinterpret_cast<void*>(uintptr_t(dc)));
}

void LookupProc(void* param, const wchar*, u32 count, const NetAddress* addresses) {
    const u32 dc = u32(reinterpret_cast<uintptr_t>(param));
    {
        CLockGuard guard(s_lock);
        s_lookups &= ~(1ull << dc);
        if (dc == s_datacenter && s_context && !s_explicit) {
            s_addresses.Clear();
            for (u32 i = 0; i < count; ++i)
                s_addresses.Add(addresses[i]);
            StartAuthConnectLocked();
            EvtPostEx(s_context, 0, GC_EVENT_PUMP, nullptr, 0);
        }
    }
    s_outstanding.fetch_sub(1);
}

void DropLocked(bool all, u32 protocol) {
    // Copy: cancels and closes may report back into this module on this thread.
    TArray<CConnContext*> contexts;
    for (u32 i = 0; i < s_contexts.Count(); ++i) {
        if (all || s_contexts[i]->protocol == protocol)
            contexts.Add(s_contexts[i]);
    }
    for (u32 i = 0; i < contexts.Count(); ++i) {
        CConnContext* ctx = contexts[i];
        const bool auth = ctx->protocol == GC_PROTOCOL_AUTH;
        if (!ctx->socket && ctx->connectHandle) {
            if (auth)
                LogWrite(LOG_PERF, "Cancel auth connection");
            ctx->retries = 0;
            IoSocketCancel(SocketProc, ctx->connectHandle);
        } else if (ctx->socket) {
            if (auth)
                LogWrite(LOG_PERF, "Drop auth connection");
            IoSocketClose(ctx->socket);
        }
    }
}

bool Post(u32 target, u32 code, const void* data, u32 bytes) {
    return s_context && EvtPostEx(s_context, target, code, data, bytes) != 0;
}

u32 SocketProc(CIoSocket* socket, u32 event, const void* record, void** userSlot) {
    CLockGuard guard(s_lock);
    switch (event) {
    case IO_SOCKET_EVENT_CONNECT_FAILED: {
        CConnContext* ctx = static_cast<CConnContext*>(
            static_cast<const IoSocketConnectRecord*>(record)->param);
        if (s_pendingAuth == ctx)
            s_pendingAuth = nullptr;
        ctx->connectHandle = 0;
        if (s_context && ctx->retries) {
            --ctx->retries;
            LogWrite(LOG_ERROR, "Retrying server connection");
            StartConnectLocked(ctx);
            return 0;
        }
        const u32 protocol = ctx->protocol;
        Post(0, GC_EVENT_CONNECT_FAILED, &protocol, 4);
        std::memset(&s_preferred, 0, sizeof(s_preferred));
        ReleaseLocked(ctx);
        return 0;
    }
    case IO_SOCKET_EVENT_CONNECTED: {
        CConnContext* ctx = static_cast<CConnContext*>(
            static_cast<const IoSocketConnectRecord*>(record)->param);
        ctx->connectHandle = 0;
        ctx->socket = socket;
        *userSlot = ctx;
        // The socket and context words stay 0: pointers do not fit them, and the server
        // connections find both by the connection id.
        u8 connected[GC_CONNECTED_RECORD_BYTES] = {};
        std::memcpy(connected + 8, &ctx->address, sizeof(NetAddress));
        Put32(connected + 36, ctx->protocol);
        Put32(connected + 40, ctx->id);
        EntropyPoolMix(20, connected + 44);
        s_preferred = ctx->address;
        if (s_context && Post(0, GC_EVENT_CONNECTED, connected, GC_CONNECTED_RECORD_BYTES)) {
            ++ctx->refCount;
            MemZeroSmall(connected, sizeof(connected));
            return 1;
        }
        MemZeroSmall(connected, sizeof(connected));
        return 0;
    }
    case IO_SOCKET_EVENT_DISCONNECTED: {
        CConnContext* ctx = static_cast<CConnContext*>(*userSlot);
        if (!ctx)
            return 0;
        char text[64];
        FormatAddress(ctx->address, text, 64);
        LogWrite(LOG_PERF, "Disconnected from server %s", text);
        if (s_pendingAuth == ctx)
            s_pendingAuth = nullptr;
        Post(ctx->id, GC_EVENT_DISCONNECTED, nullptr, 0);
        ReleaseLocked(ctx);
        return 0;
    }
    case IO_SOCKET_EVENT_READ: {
        CConnContext* ctx = static_cast<CConnContext*>(*userSlot);
        IoSocketReadRecord* read =
            const_cast<IoSocketReadRecord*>(static_cast<const IoSocketReadRecord*>(record));
        read->consumed = read->bytes;
        if (!s_context || !ctx)
            return 0;
        return Post(ctx->id, GC_EVENT_DATA, read->data, read->bytes) ? 1 : 0;
    }
    default:
        return 0;
    }
}

}  // namespace

void GcConnInit(u32 port) {
    CLockGuard guard(s_lock);
    s_context = EvtContextGet();
    s_port = port;
    u8 seed[4];
    EntropyPoolMix(4, seed);
    s_random.Seed(Get32(seed));
    s_datacenter = GC_DATACENTER_NONE;
}

bool GcConnSetServer(const wchar* text) {
    NetAddress address;
    CLockGuard guard(s_lock);
    if (!IoAddressParse(&address, text, GC_DEFAULT_PORT)) {
        s_explicit = false;
        return false;
    }
    LogWrite(LOG_PERF, u"AuthSrv (%s)", text);
    s_datacenter = 1;
    s_addresses.Clear();
    s_addresses.Add(address);
    s_explicit = true;
    return true;
}

bool GcConnSelectDatacenter(u32 datacenter) {
    CLockGuard guard(s_lock);
    bool changed = false;
    if (!s_explicit) {
        if (datacenter != GC_DATACENTER_NONE && datacenter != s_datacenter) {
            changed = true;
            s_datacenter = datacenter;
            s_pendingAuth = nullptr;
            DropLocked(false, GC_PROTOCOL_AUTH);
            s_addresses.Clear();
            std::memset(&s_preferred, 0, sizeof(s_preferred));
        }
        if (!s_addresses.Count()) {
            StartLookupLocked();
            return changed;
        }
    }
    StartAuthConnectLocked();
    return changed;
}

u32 GcConnCurrentDatacenter() {
    CLockGuard guard(s_lock);
    const u32 dc = s_pendingAuth ? s_pendingAuth->datacenter : s_datacenter;
    return dc == GC_DATACENTER_NONE ? 0 : dc;
}

u32 GcConnRandomDatacenter() {
    CLockGuard guard(s_lock);
    for (;;) {
        const u32 dc = s_random.Next() % 10;
        if (dc == 1 || dc == 2)
            return dc;
    }
}

void GcConnClearAddresses() {
    CLockGuard guard(s_lock);
    s_addresses.Clear();
    std::memset(&s_preferred, 0, sizeof(s_preferred));
}

ErrInfo GcConnStatus() {
    CLockGuard guard(s_lock);
    if (s_lookups || s_pendingAuth)
        return Err(NET_PENDING, GC_MODULE_CONN, 533);
    if (!s_addresses.Count())
        return Err(26, GC_MODULE_CONN, 537);
    return Err(58, GC_MODULE_CONN, 535);
}

void GcConnConnectGame(const NetAddress* server, const u8* header, u32 headerBytes) {
    if (EvtIsPlayback())
        return;
    CLockGuard guard(s_lock);
    CConnContext* ctx = CreateLocked(GC_PROTOCOL_GAME, GC_DATACENTER_NONE, 2);
    ctx->address = *server;
    AddressSetPort(s_port, &ctx->address);
    ctx->header.Add(header, headerBytes);
    StartConnectLocked(ctx);
}

void GcConnDrop(u32 protocol) {
    CLockGuard guard(s_lock);
    DropLocked(false, protocol);
}

u32 GcConnPortGet() {
    CLockGuard guard(s_lock);
    return s_port;
}

void GcConnStopSockets() {
    IoSocketCancel(SocketProc, 0);
    IoAddressCancel(LookupProc, 0);
    CLockGuard guard(s_lock);
    s_context = nullptr;
    DropLocked(true, 0);
}

void GcConnStop() {
    ASSERT(!s_context);
    while (s_outstanding.load() > 0)
        ThreadSleep(10);
}

void Gc::ConnRelease(void* connectContext) {
    if (!connectContext)
        return;
    CLockGuard guard(s_lock);
    ReleaseLocked(static_cast<CConnContext*>(connectContext));
}

bool GcConnTakeConnected(u32 id, CIoSocket** socket, void** context) {
    CLockGuard guard(s_lock);
    CConnContext* ctx = FindLocked(id);
    // The connect stays pending until its protocol counts the connection, so that the status
    // never reads "no server" in between.
    if (ctx && s_pendingAuth == ctx)
        s_pendingAuth = nullptr;
    *socket = ctx ? ctx->socket : nullptr;
    *context = ctx;
    return ctx != nullptr;
}

// ---- test hooks -----------------------------------------------------------------------------
u32 GcConnTestAddressCount() {
    CLockGuard guard(s_lock);
    return s_addresses.Count();
}

NetAddress GcConnTestPreferred() {
    CLockGuard guard(s_lock);
    return s_preferred;
}

void GcConnTestSetPreferred(const NetAddress& address) {
    CLockGuard guard(s_lock);
    s_preferred = address;
}

u32 GcConnTestContextCount() {
    CLockGuard guard(s_lock);
    return s_contexts.Count();
}

i32 GcConnTestOutstanding() {
    return s_outstanding.load();
}

void GcConnTestSeed(u32 seed) {
    CLockGuard guard(s_lock);
    s_random.Seed(seed);
}

void GcConnResetForTests() {
    CLockGuard guard(s_lock);
    s_context = nullptr;
    s_port = GC_DEFAULT_PORT;
    s_datacenter = GC_DATACENTER_NONE;
    s_explicit = false;
    s_addresses.Clear();
    std::memset(&s_preferred, 0, sizeof(s_preferred));
    s_pendingAuth = nullptr;
    s_lookups = 0;
    s_outstanding.store(0);
    s_contexts.Clear();
    s_lastId = 0;
}

void GcConnTestPortSet(u32 port) {
    CLockGuard guard(s_lock);
    s_port = port;
}

void GcConnTestDetach() {
    CLockGuard guard(s_lock);
    s_context = nullptr;
}
