// Host-name lookup: requests wait in one list; the thread "AddressLookup" resolves them in turn
// with getaddrinfo and queues each completion to the Compute pool.
//
// A request belongs to the list until it is completed, cancelled or shut down; whoever takes it
// out of the list (under s_lock) queues its completion, which frees it. The lookup thread works
// on a copy of the name and finds its request again by id, so a request cancelled during its
// resolution is never touched by the thread again.
#include "Core/Platform/AddrLookup.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/List.h"
#include "Core/Platform/Perf.h"
#include "Core/Platform/Platform.h"
#include "Core/Platform/Posix/SockAddr.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/Thread.h"
#include "Core/Platform/ThreadPool.h"

#include <cstring>
#include <netdb.h>
#include <netinet/in.h>

namespace {

// Longest name handed to the resolver (a DNS name has at most 253 characters).
constexpr u32 NAME_CHARS = 256;
constexpr u32 ERROR_HOST_NOT_FOUND = 11001;

struct LookupRequest {
    TLink<LookupRequest> m_link;
    u32 port = 0;   // host order
    u32 error = 0;
    IAddressLookupNotify* notify = nullptr;
    u32 id = 0;
    bool resolving = false;  // taken by the lookup thread
    wchar* name = nullptr;   // as the caller gave it
    char narrow[NAME_CHARS] = {};
    TArray<NetAddress> results;

    ~LookupRequest() { MemFree(name); }
};

CCritSect s_lock;
TList<LookupRequest> s_requests(LIST_LINK_OFFSET(LookupRequest, m_link));
u32 s_nextId = 0;
CThread* s_thread = nullptr;

class CSystemResolver final : public IAddressResolver {
public:
    u32 Resolve(const char* name, TArray<NetAddress>* out) override;
};
CSystemResolver s_systemResolver;
IAddressResolver* s_resolver = &s_systemResolver;  // atomic

u32 CSystemResolver::Resolve(const char* name, TArray<NetAddress>* out) {
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(name, nullptr, &hints, &list);
    if (rc != 0)
        return rc < 0 ? u32(-rc) : u32(rc);
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        NetAddress addr;
        if (!SockAddrToAddress(ai->ai_addr, ai->ai_addrlen, &addr))
            continue;
        bool seen = false;
        for (const NetAddress& other : *out)
            seen |= !memcmp(other.bytes, addr.bytes, NET_ADDRESS_BYTES);
        if (!seen)
            out->Add(addr);
    }
    freeaddrinfo(list);
    return out->Count() ? 0 : ERROR_HOST_NOT_FOUND;
}

// A Compute-pool work item: tells the notify and frees the request.
void CompleteRequest(void* param) {
    LookupRequest* request = static_cast<LookupRequest*>(param);
    u32 count = request->error ? 0 : request->results.Count();
    for (u32 i = 0; i < count; ++i)
        AddressSetPort(request->port, &request->results[i]);
    request->notify->OnAddressLookup(request->name, count, count ? request->results.Ptr() : nullptr);
    ASSERT_TEXT(!request->m_link.IsLinked(), "!m_link.IsLinked()");
    PerfDecrement(PERF_LOOKUPS_IN_PROGRESS);
    delete request;
}

// The request is out of the list.
void QueueCompletion(LookupRequest* request, u32 error) {
    if (error)
        request->error = error;
    ThreadPoolQueueCompute(CompleteRequest, request);
}

LookupRequest* FindRequest(u32 id) {
    for (LookupRequest* r = s_requests.Head(); r; r = s_requests.Next(r)) {
        if (r->id == id)
            return r;
    }
    return nullptr;
}

u32 LookupThreadProc(IThreadContext* context, void*) {
    while (!context->IsStopRequested()) {
        char name[NAME_CHARS];
        u32 id = 0;
        s_lock.Enter();
        for (LookupRequest* r = s_requests.Head(); r; r = s_requests.Next(r)) {
            if (!r->resolving) {
                r->resolving = true;
                id = r->id;
                StrCopy(name, r->narrow, arrsize(name));
                break;
            }
        }
        s_lock.Leave();
        if (!id) {
            context->WaitForWake(SYNC_INFINITE);
            continue;
        }
        TArray<NetAddress> found;
        IAddressResolver* resolver = __atomic_load_n(&s_resolver, __ATOMIC_ACQUIRE);
        u32 error = resolver->Resolve(name, &found);
        s_lock.Enter();
        if (LookupRequest* r = FindRequest(id)) {
            s_requests.Unlink(r);
            r->results.Swap(found);
            QueueCompletion(r, error);
        }
        s_lock.Leave();
    }
    s_lock.Enter();
    while (LookupRequest* r = s_requests.Head()) {
        s_requests.Unlink(r);
        QueueCompletion(r, ADDRESS_LOOKUP_ERROR_SHUTDOWN);
    }
    s_lock.Leave();
    return 0;
}

// The narrow name cut at the first ':' and the port that follows it; false when the name does
// not fit or the port is out of range.
bool SplitName(const wchar* name, u32 defaultPort, char* narrow, u32* port) {
    u32 length = StrLen(name);
    const wchar* colon = StrChr(name, u':');
    u32 nameChars = colon ? u32(colon - name) : length;
    if (nameChars >= NAME_CHARS)
        return false;
    for (u32 i = 0; i < nameChars; ++i)
        narrow[i] = name[i] < 128 ? char(name[i]) : '?';
    narrow[nameChars] = 0;
    *port = defaultPort;
    if (colon) {
        u64 value = 0;
        for (const wchar* p = colon + 1; *p >= u'0' && *p <= u'9'; ++p) {
            value = value * 10 + u32(*p - u'0');
            if (value > 0xFFFF)
                return false;
        }
        if (value)
            *port = u32(value);
    }
    return *port <= 0xFFFF;
}

}  // namespace

void AddressLookupStart(u32* requestId, const wchar* name, u32 defaultPort,
                        IAddressLookupNotify* notify) {
    ASSERT_TEXT(name, "name");
    ASSERT_TEXT(notify, "notify");
    if (requestId)
        *requestId = 0;
    if (!name || !notify)
        return;
    PlatformInit();
    NetAddress numeric;
    if (AddressFromString(&numeric, name, defaultPort)) {
        notify->OnAddressLookup(name, 1, &numeric);
        return;
    }

    LookupRequest* request = new LookupRequest;
    request->notify = notify;
    request->name = StrDup(name);
    bool valid = SplitName(name, defaultPort, request->narrow, &request->port);
    PerfIncrement(PERF_LOOKUPS_IN_PROGRESS);
    PerfIncrement(PERF_LOOKUPS_STARTED);

    s_lock.Enter();
    if (valid && !s_thread)
        ThreadCreate(LookupThreadProc, nullptr, u"AddressLookup", &s_thread);
    if (++s_nextId == 0)
        s_nextId = 1;
    request->id = s_nextId;
    if (requestId)
        *requestId = request->id;
    if (valid && s_thread) {
        s_requests.LinkTail(request);
        s_thread->Wake();
    } else {
        QueueCompletion(request, ADDRESS_LOOKUP_ERROR_INVALID);
    }
    s_lock.Leave();
}

void AddressLookupCancel(u32 requestId) {
    if (!requestId)
        return;
    s_lock.Enter();
    if (LookupRequest* request = FindRequest(requestId)) {
        s_requests.Unlink(request);
        QueueCompletion(request, ADDRESS_LOOKUP_ERROR_CANCELLED);
    }
    s_lock.Leave();
}

void AddressLookupShutdown() {
    s_lock.Enter();
    CThread* thread = s_thread;
    s_thread = nullptr;
    s_lock.Leave();
    if (thread) {
        thread->StopAndJoin();
        thread->Release();
    }
}

void AddressLookupSetResolver(IAddressResolver* resolver) {
    __atomic_store_n(&s_resolver, resolver ? resolver : &s_systemResolver, __ATOMIC_RELEASE);
}

namespace {

__attribute__((constructor)) void RegisterStage() {
    PlatformSetStageProc(PLATFORM_STAGE_ADDRESS_LOOKUP, AddressLookupShutdown);
}

}  // namespace
