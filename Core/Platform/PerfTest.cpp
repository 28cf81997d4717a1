#include "Core/Platform/Perf.h"
#include "Testing/Testing.h"

#include <functional>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

// Puts every stored counter back as it was: a live-thread count left at 1,000 made the
// platform's shutdown at the end of the program wait its full time for threads that never were.
class CPerfRestore {
public:
    CPerfRestore() {
        for (u32 i = 0; i < PERF_COUNTERS; ++i)
            m_saved[i] = PerfGetValue(i);
    }
    ~CPerfRestore() {
        for (u32 i = 0; i < PERF_COUNTERS; ++i)
            if (i != PERF_VIRTUAL_TOTAL_MB && i != PERF_VIRTUAL_USED_MB)
                PerfSet(i, m_saved[i]);
    }

private:
    u32 m_saved[PERF_COUNTERS];
};

}  // namespace

TEST(Perf, ChangesAreExactAndWrapAsUnsigned) {
    CPerfRestore restore;
    // Each step on a counter of its own, so that the table also shows counters do not share.
    PerfSet(PERF_THREADS_LIVE, 10);
    PerfAdd(PERF_THREADS_LIVE, 5);
    PerfSub(PERF_THREADS_LIVE, 3);
    PerfIncrement(PERF_THREADS_LIVE);
    PerfDecrement(PERF_THREADS_LIVE);
    PerfDecrement(PERF_THREADS_LIVE);
    EXPECT_EQ(PerfGetValue(PERF_THREADS_LIVE), 11u);

    PerfSet(PERF_SOCKET_BYTES_RECEIVED, 0);
    PerfDecrement(PERF_SOCKET_BYTES_RECEIVED);
    EXPECT_EQ(PerfGetValue(PERF_SOCKET_BYTES_RECEIVED), 0xFFFFFFFFu);
    PerfAdd(PERF_SOCKET_BYTES_RECEIVED, 2);
    EXPECT_EQ(PerfGetValue(PERF_SOCKET_BYTES_RECEIVED), 1u);

    // Every stored counter keeps its own value.
    for (u32 i = 0; i < PERF_COUNTERS; ++i)
        if (i != PERF_VIRTUAL_TOTAL_MB && i != PERF_VIRTUAL_USED_MB)
            PerfSet(i, 1000 + i);
    for (u32 i = 0; i < PERF_COUNTERS; ++i) {
        if (i != PERF_VIRTUAL_TOTAL_MB && i != PERF_VIRTUAL_USED_MB) {
            EXPECT_EQ(PerfGetValue(i), 1000 + i) << i;
        }
    }
}

TEST(Perf, ConcurrentChangesAreNotLost) {
    PerfSet(PERF_FILE_READS, 0);
    PerfSet(PERF_FILE_WRITES, 0);
    constexpr u32 THREADS = 8, ROUNDS = 100000;
    std::vector<std::thread> threads;
    for (u32 t = 0; t < THREADS; ++t)
        threads.emplace_back([] {
            for (u32 i = 0; i < ROUNDS; ++i) {
                PerfIncrement(PERF_FILE_READS);
                PerfAdd(PERF_FILE_WRITES, 3);
                PerfDecrement(PERF_FILE_WRITES);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(PerfGetValue(PERF_FILE_READS), THREADS * ROUNDS);
    EXPECT_EQ(PerfGetValue(PERF_FILE_WRITES), THREADS * ROUNDS * 2);
}

TEST(Perf, IndexBeyondTheCountersAssertsAndChangesNothing) {
    const std::function<void()> calls[] = {
        [] { PerfGetValue(PERF_COUNTERS); },    [] { PerfAdd(PERF_COUNTERS, 1); },
        [] { PerfSub(PERF_COUNTERS, 1); },      [] { PerfIncrement(PERF_COUNTERS); },
        [] { PerfDecrement(PERF_COUNTERS); },   [] { PerfSet(0xFFFFFFFFu, 1); },
    };
    for (const std::function<void()>& call : calls)
        EXPECT_ASSERT(call(), "perf < arrsize(s_perfs)");
    u32 returned = 7;
    EXPECT_ASSERT_RETURNS(returned = PerfGetValue(PERF_COUNTERS), "perf < arrsize(s_perfs)");
    EXPECT_EQ(returned, 0u);
}

TEST(Perf, BytesRoundToTheNearestMegabyte) {
    const std::pair<u64, u32> cases[] = {
        {0, 0},
        {0x7FFFF, 0},                            // just under half a MB
        {0x80000, 1},                            // half a MB rounds up
        {2ull << 30, 2048},                      // a 2 GB address space
        {u64(1536.6 * 1048576.0), 1537},         // 1,536.6 MB
        {u64(1536.4 * 1048576.0), 1536},
        {(1ull << 47) - 4096, 134217728},        // the user half of a 47-bit space
        {~0ull, 0xFFFFFFFFu},                    // beyond 32 bits: saturated
    };
    for (const auto& [bytes, mb] : cases)
        EXPECT_EQ(PerfBytesToMb(bytes), mb) << bytes;
}

TEST(Perf, UsedAddressSpaceFollowsMappings) {
    u32 before = PerfGetValue(PERF_VIRTUAL_USED_MB);
    constexpr size_t BYTES = size_t(512) << 20;
    void* block = mmap(nullptr, BYTES, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    u32 during = PerfGetValue(PERF_VIRTUAL_USED_MB);
    munmap(block, BYTES);
    u32 after = PerfGetValue(PERF_VIRTUAL_USED_MB);
    // Other threads of the test program may map a little meanwhile.
    EXPECT_NEAR(double(during) - double(before), 512.0, 8.0);
    EXPECT_NEAR(double(during) - double(after), 512.0, 8.0);
    EXPECT_LE(during, PerfGetValue(PERF_VIRTUAL_TOTAL_MB));
}

namespace {

void PrintTotalUnderALimit() {
    u32 unlimited = PerfGetValue(PERF_VIRTUAL_TOTAL_MB);
    rlimit limit;
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = rlim_t(u64(1536.6 * 1048576.0));
    setrlimit(RLIMIT_AS, &limit);
    u32 limited = PerfGetValue(PERF_VIRTUAL_TOTAL_MB);
    u32 used = PerfGetValue(PERF_VIRTUAL_USED_MB);
    fprintf(stderr, "unlimited=%u limited=%u capped=%d\n", unlimited, limited, used <= limited);
    _exit(0);
}

}  // namespace

TEST(PerfDeathTest, TotalAddressSpaceIsTheLimit) {
    // Lowering the limit is for a process of its own.
    EXPECT_EXIT(PrintTotalUnderALimit(), ::testing::ExitedWithCode(0),
                "unlimited=134217728 limited=1537 capped=1");
}
