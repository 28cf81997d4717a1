// Services/UniqueId/UniqueId.h
// Unique 64-bit ids: the high word is the time in whole seconds since 2001-01-01 UTC, the low
// word a per-source counter XOR a word of machine identity (the host word). Ids of one source
// never repeat within a second; any thread may draw from one source.
//
// The host word comes from the machine's first local address (tests install another source with
// UniqueIdSetHostSource; null restores it). When the machine reports no address it is 0.
#pragma once

#include "Core/Basics/Types.h"

#include <atomic>

struct UniqueIdSource {
    std::atomic<u32> counter{0};
    u32 host = 0;
};
static_assert(sizeof(UniqueIdSource) == 8);

// Gives the host word of the machine's first local address; false when there is none.
using UniqueIdHostSource = bool (*)(u32* host);
void UniqueIdSetHostSource(UniqueIdHostSource source);
// The host word of an IPv4 address given in host order: its four bytes reversed.
inline u32 UniqueIdHostFromIpv4(u32 hostOrderAddress) {
    return __builtin_bswap32(hostOrderAddress);
}

void UniqueIdSourceInit(UniqueIdSource* source);
u64 UniqueIdNext(UniqueIdSource* source);
