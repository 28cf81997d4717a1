// Core/Platform/AddrLookup.h
// Asynchronous host-name lookup: a name (with an optional ":port") becomes network addresses
// without blocking the caller.
//
// A numeric address (AddressFromString) is answered at once, on the caller's thread, before
// AddressLookupStart returns. Other names are resolved one after another by the thread
// "AddressLookup" with the system's resolver; each result is delivered to the caller's notify
// on a Compute-pool thread, exactly once per request: with the addresses, or with none when the
// name could not be resolved, the request was cancelled or the lookup was shut down. Completions
// of different requests come in no particular order, so the notify must be thread-safe.
// Requests may be started and cancelled from any thread.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/NetAddr.h"

class IAddressLookupNotify {
public:
    // name: the text given to AddressLookupStart. addresses: count records valid only during the
    // call, each with the request's port; count 0 when the name could not be resolved (or the
    // request was cancelled or shut down).
    virtual void OnAddressLookup(const wchar* name, u32 count, const NetAddress* addresses) = 0;

protected:
    virtual ~IAddressLookupNotify() = default;
};

// Request errors (only the lookup itself sees them; the notify gets count 0).
enum : u32 {
    ADDRESS_LOOKUP_ERROR_CANCELLED = 1223,
    ADDRESS_LOOKUP_ERROR_SHUTDOWN = 1115,
    ADDRESS_LOOKUP_ERROR_INVALID = 10022,  // a port above 65535, or a name too long to resolve
};

// Starts the platform. A numeric name is answered at once and gets no id (*requestId is 0).
// Otherwise a request starts: the digits after a ":" are the port (none, or 0, keep
// defaultPort) and the name ends at the ":". A port above 65535, given or default, fails the
// request (count 0) without asking the resolver. The id (never 0) goes to requestId when given.
void AddressLookupStart(u32* requestId, const wchar* name, u32 defaultPort,
                        IAddressLookupNotify* notify);
// The request completes with count 0 now, unless it has completed already; an unknown id does
// nothing. A resolution still running for it is left to finish and its result dropped.
void AddressLookupCancel(u32 requestId);
// Part of the platform's shutdown: stops the lookup thread (waiting for a resolution in
// progress) and completes every remaining request with count 0. A later start starts it again.
void AddressLookupShutdown();

// Host-name resolution, called on the lookup thread for one name at a time. The system's resolver
// (getaddrinfo) serves unless another is installed at start-up; tests install a fake that knows
// a few names and can hold a resolution. It may block; the lookup waits for it.
class IAddressResolver {
public:
    // Appends the name's addresses to out (their ports are set afterwards): 0, or an error.
    virtual u32 Resolve(const char* name, TArray<NetAddress>* out) = 0;

protected:
    ~IAddressResolver() = default;
};
// Null restores the system's resolver. Install with no lookup under way.
void AddressLookupSetResolver(IAddressResolver* resolver);
