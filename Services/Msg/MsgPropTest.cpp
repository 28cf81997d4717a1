// Services/Msg/MsgPropTest.cpp
// The per-thread record in property slot 1, and the traffic counters under the fake clock.
#include "Services/Msg/Msg.h"

#include "Core/Platform/Prop.h"
#include "Core/Platform/Time.h"
#include "Services/Msg/Testing/MsgTesting.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

MsgConn* FakeConn(unsigned_ptr n) {
    return reinterpret_cast<MsgConn*>(n * 16);
}

// A context made current for the test, destroyed at the end.
class CPropScope {
public:
    explicit CPropScope(u32 flags) : m_context(PropContextCreate(flags)) { PropContextSet(m_context); }
    ~CPropScope() { PropContextDestroy(m_context); }
    CPropScope(const CPropScope&) = delete;
    CPropScope& operator=(const CPropScope&) = delete;
    PropContext* Get() const { return m_context; }

private:
    PropContext* m_context;
};

TEST(MsgProp, EveryContextGetsARecordWithItsHeap) {
    EXPECT_EQ(MsgPropGetHeap(), nullptr);  // no context on this thread yet
    {
        CPropScope scope(PROP_CREATE_INTERACTIVE);
        MsgProp* prop = static_cast<MsgProp*>(scope.Get()->slots[MSG_PROP_SLOT]);
        ASSERT_NE(prop, nullptr);
        EXPECT_EQ(prop->heap.minBlock, MSG_PROP_HEAP_MIN_BLOCK);
        EXPECT_EQ(prop->msgConns.Count(), 0u);
        EXPECT_EQ(prop->reserved, nullptr);
        MsgHeap* heap = MsgPropGetHeap();
        EXPECT_EQ(heap, &prop->heap);
        // Blocks the heap takes go with the context (the leak check sees them otherwise).
        std::memset(MsgHeapAlloc(heap, 100), 1, 100);
        std::memset(MsgHeapAlloc(heap, 10000), 2, 10000);

        // Another context on another thread has a record of its own.
        std::thread([prop] {
            CPropScope other(0);
            EXPECT_NE(MsgPropGetHeap(), nullptr);
            EXPECT_NE(MsgPropGetHeap(), &prop->heap);
        }).join();
    }
    EXPECT_EQ(MsgPropGetHeap(), nullptr);

    // A context made without slot objects has no record.
    CPropScope bare(PROP_CREATE_NO_SLOTS);
    EXPECT_ASSERT(MsgPropGetHeap(), "prop");
    EXPECT_ASSERT(MsgPropSetConn(FakeConn(1)), "prop");
}

TEST(MsgProp, ConnectionSlotZero) {
    CPropScope scope(PROP_CREATE_INTERACTIVE);
    EXPECT_ASSERT(MsgPropGetConn(), "prop->msgConns[0]");
    MsgPropSetConn(FakeConn(1));
    EXPECT_EQ(MsgPropGetConn(), FakeConn(1));
    MsgPropSetConn(FakeConn(2));
    EXPECT_EQ(MsgPropGetConn(), FakeConn(2));
    MsgPropSetConn(nullptr);
    EXPECT_ASSERT(MsgPropGetConn(), "prop->msgConns[0]");

    // Unregistering needs the connection that holds the slot.
    MsgPropSetConn(FakeConn(3));
    EXPECT_ASSERT(MsgPropUnregisterConn(FakeConn(4), 0), "prop->msgConns[playerId] == msgConn");
    EXPECT_ASSERT(MsgPropUnregisterConn(FakeConn(3), 1), "prop->msgConns[playerId] == msgConn");
    EXPECT_EQ(MsgPropGetConn(), FakeConn(3));
    MsgPropUnregisterConn(FakeConn(3), 0);
    EXPECT_ASSERT(MsgPropGetConn(), "prop->msgConns[0]");
}

// ---- Traffic counters -------------------------------------------------------------------------
class MsgPerf : public ::testing::Test {
protected:
    // Far from tick 0, so that unused slots (bucket 0) lie outside every window.
    MsgPerf() : m_clock(u64(1000000) * 1000000) { Testing::MsgReset(); }

    // Moves the clock to the start of the next 512-ms bucket plus offset.
    void NextBucket(u32 offset = 0) {
        const u32 now = TimeGetTime();
        const u32 next = (now | (MSG_PERF_BUCKET_MS - 1)) + 1 + offset;
        m_clock.AdvanceMs(next - now);
    }

    Testing::CFakeClock m_clock;
};

TEST_F(MsgPerf, RateOfTwoBucketsAndTheEndOfTheWindow) {
    NextBucket(100);
    MsgPerfAdd(MSG_PERF_DISPATCHED, 1000);
    // A single bucket gives no rate yet.
    EXPECT_EQ(MsgPerfGetRate(MSG_PERF_DISPATCHED), 0u);
    m_clock.AdvanceMs(400);  // still the same bucket
    MsgPerfAdd(MSG_PERF_DISPATCHED, 24);
    EXPECT_EQ(MsgPerfGetRate(MSG_PERF_DISPATCHED), 0u);

    NextBucket();
    MsgPerfAdd(MSG_PERF_DISPATCHED, 512);
    EXPECT_EQ(MsgPerfGetRate(MSG_PERF_DISPATCHED), 512u * 1000 / 512);
    // Adds inside a bucket go to its running total.
    m_clock.AdvanceMs(200);
    MsgPerfAdd(MSG_PERF_DISPATCHED, 256);
    EXPECT_EQ(MsgPerfGetRate(MSG_PERF_DISPATCHED), 768u * 1000 / 512);

    // A bucket later the base is two buckets old.
    NextBucket();
    EXPECT_EQ(MsgPerfGetRate(MSG_PERF_DISPATCHED), 768u * 1000 / 1024);
    EXPECT_EQ(MsgPerfGetTotal(MSG_PERF_DISPATCHED), 1792u);

    // Past the window without traffic: rate 0, total kept.
    m_clock.AdvanceMs(MSG_PERF_WINDOW_MS + MSG_PERF_BUCKET_MS);
    EXPECT_EQ(MsgPerfGetRate(MSG_PERF_DISPATCHED), 0u);
    EXPECT_EQ(MsgPerfGetTotal(MSG_PERF_DISPATCHED), 1792u);

    // The other counters saw nothing.
    for (u32 counter : {MSG_PERF_DECODED, MSG_PERF_SENT, MSG_PERF_SENT_COPY}) {
        EXPECT_EQ(MsgPerfGetTotal(counter), 0u);
        EXPECT_EQ(MsgPerfGetRate(counter), 0u);
    }
}

// A window longer than the ring: the base is the oldest slot still inside 4096 ms.
TEST_F(MsgPerf, RateOverManyBuckets) {
    NextBucket();
    for (u32 i = 0; i < 20; ++i) {
        MsgPerfAdd(MSG_PERF_SENT, 100);
        NextBucket();
    }
    // Twenty buckets of 100 bytes; now a bucket without traffic. The slots hold the last eight
    // buckets; the oldest of them is 8 buckets (4096 ms) old and holds 7 buckets' bytes after it.
    EXPECT_EQ(MsgPerfGetRate(MSG_PERF_SENT), 700u * 1000 / 4096);
    EXPECT_EQ(MsgPerfGetTotal(MSG_PERF_SENT), 2000u);
}

// Rates of large byte counts are computed in 64 bits.
TEST_F(MsgPerf, LargeRatesDoNotWrap) {
    NextBucket();
    MsgPerfAdd(MSG_PERF_DECODED, 1);
    NextBucket();
    MsgPerfAdd(MSG_PERF_DECODED, 5000000);
    EXPECT_EQ(MsgPerfGetRate(MSG_PERF_DECODED), 9765625u);  // 5e6 * 1000 / 512
    // The grand total wraps like the 32-bit counter it is.
    MsgPerfAdd(MSG_PERF_DECODED, 0xFFFFFFFF);
    EXPECT_EQ(MsgPerfGetTotal(MSG_PERF_DECODED), 5000000u);
}

TEST_F(MsgPerf, OnlyThePrimaryContextCounts) {
    NextBucket();
    {
        CPropScope worker(0);  // not interactive
        MsgPerfAdd(MSG_PERF_SENT, 10);
    }
    EXPECT_EQ(MsgPerfGetTotal(MSG_PERF_SENT), 0u);
    {
        CPropScope primary(PROP_CREATE_INTERACTIVE);
        MsgPerfAdd(MSG_PERF_SENT, 10);
    }
    MsgPerfAdd(MSG_PERF_SENT, 5);  // no context: the default one, which is primary
    EXPECT_EQ(MsgPerfGetTotal(MSG_PERF_SENT), 15u);
}

TEST_F(MsgPerf, CountersBeyondTheTableAssert) {
    EXPECT_ASSERT(MsgPerfAdd(MSG_PERF_COUNTERS, 1), "counter < arrsize(s_tables)");
    EXPECT_ASSERT(MsgPerfGetRate(MSG_PERF_COUNTERS), "counter < arrsize(s_tables)");
    EXPECT_ASSERT(MsgPerfGetTotal(7), "counter < arrsize(s_bytesTotal)");
}

// Adds from many threads sum exactly; readers run beside them.
TEST_F(MsgPerf, AddsFromManyThreadsSumExactly) {
    constexpr u32 THREADS = 8, ADDS = 20000;
    NextBucket();
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load())
            (void)MsgPerfGetRate(MSG_PERF_DISPATCHED);
    });
    std::vector<std::thread> threads;
    for (u32 t = 0; t < THREADS; ++t) {
        threads.emplace_back([t] {
            for (u32 i = 0; i < ADDS; ++i)
                MsgPerfAdd(MSG_PERF_DISPATCHED, 1 + (t + i) % 3);
        });
    }
    // Meanwhile the bucket changes under the adders.
    m_clock.AdvanceMs(MSG_PERF_BUCKET_MS);
    for (std::thread& thread : threads)
        thread.join();
    done = true;
    reader.join();
    u64 expected = 0;
    for (u32 t = 0; t < THREADS; ++t)
        for (u32 i = 0; i < ADDS; ++i)
            expected += 1 + (t + i) % 3;
    EXPECT_EQ(MsgPerfGetTotal(MSG_PERF_DISPATCHED), u32(expected));
}

}  // namespace
