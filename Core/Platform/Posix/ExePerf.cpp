// The platform counters. The two address-space counters are read from the system on demand.
#include "Core/Platform/Perf.h"

#include "Core/Basics/Assert.h"

#include <atomic>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

struct alignas(64) PerfSlot {
    std::atomic<u32> value{0};
};
static_assert(sizeof(PerfSlot) == 64);

PerfSlot s_perfs[PERF_COUNTERS];

// The user half of the x86-64 address space (47 bits), less the top page.
constexpr u64 USER_ADDRESS_SPACE = (u64(1) << 47) - 4096;

u64 TotalAddressSpace() {
    rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        u64(limit.rlim_cur) < USER_ADDRESS_SPACE)
        return u64(limit.rlim_cur);
    return USER_ADDRESS_SPACE;
}

// The process's mapped address space; no allocation, so it may be read at any time.
u64 UsedAddressSpace() {
    int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[64];
    ssize_t n = read(fd, text, sizeof(text) - 1);
    close(fd);
    u64 pages = 0;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
        pages = pages * 10 + u64(text[i] - '0');
    return pages * u64(sysconf(_SC_PAGESIZE));
}

}  // namespace

u32 PerfBytesToMb(u64 bytes) {
    u64 mb = bytes > ~u64(0) - 0x80000 ? (bytes >> 20) + 1 : (bytes + 0x80000) >> 20;
    return mb > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(mb);
}

namespace {

bool PerfValid(u32 perf) {
    ASSERT_TEXT(perf < PERF_COUNTERS, "perf < arrsize(s_perfs)");
    return perf < PERF_COUNTERS;
}

}  // namespace

void PerfAdd(u32 perf, u32 value) {
    if (PerfValid(perf))
        s_perfs[perf].value.fetch_add(value);
}

void PerfSub(u32 perf, u32 value) {
    if (PerfValid(perf))
        s_perfs[perf].value.fetch_sub(value);
}

void PerfIncrement(u32 perf) {
    PerfAdd(perf, 1);
}

void PerfDecrement(u32 perf) {
    PerfSub(perf, 1);
}

void PerfSet(u32 perf, u32 value) {
    if (PerfValid(perf))
        s_perfs[perf].value.store(value);
}

u32 PerfGetValue(u32 perf) {
    if (!PerfValid(perf))
        return 0;
    if (perf == PERF_VIRTUAL_TOTAL_MB)
        return PerfBytesToMb(TotalAddressSpace());
    if (perf == PERF_VIRTUAL_USED_MB) {
        u64 total = TotalAddressSpace();
        u64 used = UsedAddressSpace();
        return PerfBytesToMb(used < total ? used : total);
    }
    return s_perfs[perf].value.load();
}
