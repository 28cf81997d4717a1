#include "Services/TlsResource/TlsResource.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/Thread.h"
#include "Core/Platform/ThreadPool.h"

namespace {

ITlsResourceNotify* s_notifyArray[TLS_RESOURCE_SLOTS];
u32 s_pending = 0;

CCritSect& Lock() {
    static CCritSect s_lock;
    return s_lock;
}

class CScopedLock {
public:
    CScopedLock() { Lock().Enter(); }
    ~CScopedLock() { Lock().Leave(); }
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;
};

u32 ArgOf(void* param) {
    return u32(reinterpret_cast<unsigned_ptr>(param));
}

void CreateOnThread(void* param) {
    for (ITlsResourceNotify* resource : s_notifyArray) {
        if (!resource)
            break;
        resource->AcquireThread(ArgOf(param));
    }
    AtomicDecrement(&s_pending);
}

void DestroyOnThread(void* param) {
    for (ITlsResourceNotify* resource : s_notifyArray) {
        if (!resource)
            break;
        resource->ReleaseThread(ArgOf(param));
    }
    AtomicDecrement(&s_pending);
}

// Runs the per-thread operation on every Compute thread and waits for all of them. Lock held.
void RunOnComputeThreads(ThreadPoolCallback callback, u32 arg) {
    __atomic_store_n(&s_pending, ThreadPoolGetComputeThreadCount(), __ATOMIC_SEQ_CST);
    ThreadPoolRunOnAllComputeThreads(callback, reinterpret_cast<void*>(unsigned_ptr(arg)));
    while (__atomic_load_n(&s_pending, __ATOMIC_SEQ_CST))
        ThreadSleep(TLS_RESOURCE_POLL_MS);
}

}  // namespace

void TlsResourceRegister(ITlsResourceNotify* resource) {
    CScopedLock lock;
    u32 i = 0;
    while (i < arrsize(s_notifyArray) && s_notifyArray[i])
        ++i;
    ASSERT(i < arrsize(s_notifyArray));
    if (i < arrsize(s_notifyArray))
        s_notifyArray[i] = resource;
}

void TlsResourceCreateAll(u32 arg) {
    CScopedLock lock;
    for (ITlsResourceNotify* resource : s_notifyArray) {
        if (!resource)
            break;
        resource->Acquire(arg);
    }
    RunOnComputeThreads(CreateOnThread, arg);
}

void TlsResourceDestroyAll(u32 arg) {
    CScopedLock lock;
    RunOnComputeThreads(DestroyOnThread, arg);
    for (ITlsResourceNotify* resource : s_notifyArray) {
        if (!resource)
            break;
        resource->Release(arg);
    }
}

void TlsResourceResetForTests() {
    CScopedLock lock;
    for (ITlsResourceNotify*& resource : s_notifyArray)
        resource = nullptr;
}
