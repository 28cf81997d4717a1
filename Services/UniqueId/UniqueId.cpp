#include "Services/UniqueId/UniqueId.h"

#include "Core/Platform/NetAddr.h"
#include "Core/Platform/Time.h"

namespace {

// The machine's first local address: an IPv4 address gives its bytes, any other its hash.
bool LocalAddressHost(u32* host) {
    NetAddress addr;
    if (!AddressGetLocal(1, &addr))
        return false;
    *host = AddressIsIpv4(addr) ? UniqueIdHostFromIpv4(AddressGetIpv4(addr)) : AddressHash(addr);
    return true;
}

std::atomic<UniqueIdHostSource> s_hostSource{&LocalAddressHost};

}  // namespace

void UniqueIdSetHostSource(UniqueIdHostSource source) {
    s_hostSource.store(source ? source : &LocalAddressHost);
}

void UniqueIdSourceInit(UniqueIdSource* source) {
    source->counter.store(0);
    u32 host = 0;
    UniqueIdHostSource hostSource = s_hostSource.load();
    if (!hostSource || !hostSource(&host))
        host = 0;
    source->host = host;
}

u64 UniqueIdNext(UniqueIdSource* source) {
    u32 seconds = TimeFileTimeToSeconds(TimeGetFileTime());
    u32 n = source->counter.fetch_add(1) + 1;
    return (u64(seconds) << 32) | (n ^ source->host);
}
