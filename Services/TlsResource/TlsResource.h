// Services/TlsResource/TlsResource.h
// Compute-thread resources: up to TLS_RESOURCE_SLOTS resources that keep a part of their own on
// every thread of the Compute pool. Create-all and destroy-all make and drop those parts on all
// Compute threads at once and return when every thread has done so.
//
// Resources register from static initialisers; slots fill in order. The client context thread
// runs create-all when it starts and destroy-all when it ends (argument 1). The two are
// serialised by the module's lock; they must not run on a Compute thread, which would wait for
// itself.
#pragma once

#include "Core/Basics/Types.h"

constexpr u32 TLS_RESOURCE_SLOTS = 8;
constexpr u32 TLS_RESOURCE_POLL_MS = 100;

class ITlsResourceNotify {
public:
    // On the calling thread, before the per-thread parts are made.
    virtual void Acquire(u32 arg) = 0;
    // On the calling thread, after the per-thread parts are gone.
    virtual void Release(u32 arg) = 0;
    // On each Compute thread: make and drop this thread's part.
    virtual void AcquireThread(u32 arg) = 0;
    virtual void ReleaseThread(u32 arg) = 0;

protected:
    ~ITlsResourceNotify() = default;
};

// Takes the first free slot; asserts "i < arrsize(s_notifyArray)" when all are taken.
void TlsResourceRegister(ITlsResourceNotify* resource);
// Acquire of every resource in slot order, then AcquireThread of every resource on every Compute
// thread; returns when all have run.
void TlsResourceCreateAll(u32 arg);
// ReleaseThread of every resource on every Compute thread; when all have run, Release of every
// resource in slot order.
void TlsResourceDestroyAll(u32 arg);

// The names the graphics and map layers know these by.
inline void TlsResourceAcquire(u32 flags) {
    TlsResourceCreateAll(flags);
}
inline void TlsResourceRelease(u32 flags) {
    TlsResourceDestroyAll(flags);
}
