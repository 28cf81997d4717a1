#include "Services/UniqueId/UniqueId.h"

#include "Core/Platform/Time.h"

namespace {

std::atomic<UniqueIdHostSource> s_hostSource{nullptr};

}  // namespace

void UniqueIdSetHostSource(UniqueIdHostSource source) {
    s_hostSource.store(source);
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
