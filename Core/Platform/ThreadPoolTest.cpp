#include "Core/Platform/ThreadPool.h"

#include "Core/Platform/IoConn.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Perf.h"
#include "Core/Platform/Platform.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Core/Platform/Thread.h"
#include "Testing/Testing.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Testing::WaitUntil;

std::u16string CurrentThreadName() {
    return ThreadGetName(ThreadGetCurrentId());
}

// Every test starts and ends with the pools stopped and forgotten, so that each can set its own
// thread counts.
class ThreadPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        ThreadPoolResetForTests();
        m_log.Clear();
    }
    void TearDown() override { ThreadPoolResetForTests(); }

    // Log lines written while the test runs.
    Testing::CLogCapture m_log;
};

// Reads counters sampled once a second of real time, so it runs alone (the RealTime rule).
using ThreadPoolRealTimeTest = ThreadPoolTest;

// Thread names seen by work items and run-on-all calls, keyed by the call's parameter.
struct CNameLog {
    std::mutex lock;
    std::multimap<u64, std::u16string> names;
    std::atomic<u32> calls{0};

    void Add(u64 key) {
        std::lock_guard<std::mutex> guard(lock);
        names.emplace(key, CurrentThreadName());
        calls.fetch_add(1);
    }
    std::multiset<std::u16string> NamesOf(u64 key) {
        std::lock_guard<std::mutex> guard(lock);
        std::multiset<std::u16string> out;
        auto range = names.equal_range(key);
        for (auto it = range.first; it != range.second; ++it)
            out.insert(it->second);
        return out;
    }
};
CNameLog* s_names = nullptr;

void RecordName(void* param) {
    s_names->Add(reinterpret_cast<u64>(param));
}

void RecordNameSlowly(void* param) {
    std::this_thread::sleep_for(5ms);
    s_names->Add(reinterpret_cast<u64>(param));
}

std::multiset<std::u16string> ExpectedNames(const char16_t* pool, u32 count) {
    std::multiset<std::u16string> names;
    for (u32 i = 1; i <= count; ++i) {
        char16_t digits[3] = {char16_t(u'0' + i / 10), char16_t(u'0' + i % 10), 0};
        names.insert(std::u16string(u"ThreadPool") + pool + digits);
    }
    return names;
}

}  // namespace

// ---- Thread counts -----------------------------------------------------------------------------

TEST_F(ThreadPoolTest, CountAbove64IsClampedAfterTheLogLine) {
    ThreadPoolSetThreadPoolCount(THREAD_POOL_COMPUTE, 100);
    ASSERT_EQ(m_log.Lines().size(), 1u);
    const std::vector<std::u16string> error = {
        u"ThreadPoolSetThreadPoolCount: count (100) is larger than "
        u"THREAD_POOL_MAX_THREAD_COUNT (64)"};
    EXPECT_EQ(m_log.Take(LOG_ERROR), error);
    EXPECT_EQ(ThreadPoolGetComputeThreadCount(), 64u);

    // Every one of the 64 threads runs the call once: the mask covers all 64 bits.
    CNameLog names;
    s_names = &names;
    ThreadPoolRunOnAllComputeThreads(RecordName, reinterpret_cast<void*>(1));
    EXPECT_TRUE(WaitUntil([&] { return names.calls == 64; }));
    // Every Compute thread idle again: a second call would have come by now.
    EXPECT_TRUE(Testing::WaitUntilThreadsBlocked("ThreadPoolCompu"));
    EXPECT_EQ(names.NamesOf(1), ExpectedNames(u"Compute", 64));
    ThreadPoolResetForTests();
    s_names = nullptr;
}

TEST_F(ThreadPoolTest, DefaultCountsFollowTheProcessorsAndAreCappedWithAPerfLine) {
    struct Case {
        u32 processors;
        u32 compute;
        const char16_t* log;  // the Perf line, or null for none
    };
    const Case cases[] = {
        {1, 3, nullptr},
        {6, 8, nullptr},
        {62, 64, nullptr},
        {63, 64, u"Number of cores is capped at 64 (requested 65)"},
        {200, 64, u"Number of cores is capped at 64 (requested 202)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.processors);
        ThreadPoolResetForTests();
        ThreadPoolSetProcessorCountForTests(c.processors);
        m_log.Clear();
        EXPECT_EQ(ThreadPoolGetComputeThreadCount(), c.compute);
        EXPECT_EQ(ThreadPoolGetThreadCount(THREAD_POOL_SOCKET), 2u);
        EXPECT_EQ(ThreadPoolGetThreadCount(THREAD_POOL_FILE), 2u);
        if (c.log) {
            ASSERT_EQ(m_log.Lines().size(), 1u);
            EXPECT_EQ(m_log.Lines(LOG_PERF), std::vector<std::u16string>{c.log});
        } else {
            EXPECT_TRUE(m_log.Lines().empty());
        }
    }
}

TEST_F(ThreadPoolTest, BadCountsAssertAndASecondSettingIsIgnored) {
    EXPECT_ASSERT(ThreadPoolSetThreadPoolCount(THREAD_POOL_SOCKET, 0), "count");
    EXPECT_ASSERT(ThreadPoolSetThreadPoolCount(EThreadPool(3), 1), "pool < THREAD_POOLS");
    ThreadPoolSetThreadPoolCount(THREAD_POOL_SOCKET, 3);
    EXPECT_ASSERT(ThreadPoolSetThreadPoolCount(THREAD_POOL_SOCKET, 5),
                  "!s_threadPoolCountSpecified[pool]");
    // A count of 0 did not use up the pool's one setting, and the second one changed nothing.
    ThreadPoolGetComputeThreadCount();
    EXPECT_EQ(ThreadPoolGetThreadCount(THREAD_POOL_SOCKET), 3u);
}

// ---- Threads and their names -------------------------------------------------------------------

TEST_F(ThreadPoolTest, PoolsSetToOneThreadGetExactlyOneNamedThreadEach) {
    u32 listedBefore = ThreadGetListedCount();
    const u32 liveCounters[] = {PERF_COMPUTE_THREADS_LIVE, PERF_SOCKET_THREADS_LIVE,
                                PERF_FILE_THREADS_LIVE};
    u32 liveBefore[THREAD_POOLS];
    for (u32 pool = 0; pool < THREAD_POOLS; ++pool) {
        liveBefore[pool] = PerfGetValue(liveCounters[pool]);
        ThreadPoolSetThreadPoolCount(EThreadPool(pool), 1);
    }
    EXPECT_EQ(ThreadPoolGetComputeThreadCount(), 1u);
    // One thread per pool plus the APC thread.
    EXPECT_EQ(ThreadGetListedCount(), listedBefore + 4);
    for (u32 pool = 0; pool < THREAD_POOLS; ++pool) {
        u32 counter = liveCounters[pool];
        u32 expected = liveBefore[pool] + 1;
        EXPECT_TRUE(WaitUntil([&] { return PerfGetValue(counter) == expected; })) << "pool " << pool;
    }

    CNameLog names;
    s_names = &names;
    ThreadPoolQueueCompute(RecordName, reinterpret_cast<void*>(0));
    ThreadPoolQueueSocket(RecordName, reinterpret_cast<void*>(1));
    ThreadPoolQueue(THREAD_POOL_FILE, RecordName, reinterpret_cast<void*>(2));
    ThreadQueueApc([](u64) { s_names->Add(3); }, 0);
    ASSERT_TRUE(WaitUntil([&] { return names.calls == 4; }));
    EXPECT_EQ(names.NamesOf(0), ExpectedNames(u"Compute", 1));
    EXPECT_EQ(names.NamesOf(1), ExpectedNames(u"Socket", 1));
    EXPECT_EQ(names.NamesOf(2), ExpectedNames(u"File", 1));
    EXPECT_EQ(names.NamesOf(3), std::multiset<std::u16string>{u"ThreadPoolComputeWakeUpAndAPC"});

    // The shutdown's quit packets end every thread, and the counters follow.
    ThreadPoolResetForTests();
    EXPECT_EQ(ThreadGetListedCount(), listedBefore);
    for (u32 pool = 0; pool < THREAD_POOLS; ++pool)
        EXPECT_EQ(PerfGetValue(liveCounters[pool]), liveBefore[pool]) << "pool " << pool;
    s_names = nullptr;
}

// ---- Work items and quit ------------------------------------------------------------------------

namespace {

std::atomic<u32> s_itemRuns[1000];

void CountItem(void* param) {
    s_itemRuns[reinterpret_cast<u64>(param)].fetch_add(1);
    if (reinterpret_cast<u64>(param) % 16 == 0)
        std::this_thread::yield();
}

}  // namespace

// Items queued before the shutdown run before the quit packets that come behind them, on every
// thread of a many-threaded pool.
TEST_F(ThreadPoolTest, EveryWorkItemRunsOnceAndItemsQueuedBeforeShutdownStillRun) {
    ThreadPoolSetThreadPoolCount(THREAD_POOL_COMPUTE, 6);
    ThreadPoolSetThreadPoolCount(THREAD_POOL_SOCKET, 3);
    for (auto& runs : s_itemRuns)
        runs = 0;
    const u32 queuedBefore[2] = {PerfGetValue(PERF_COMPUTE_ITEMS_QUEUED),
                                 PerfGetValue(PERF_SOCKET_ITEMS_QUEUED)};
    for (u64 i = 0; i < 1000; ++i) {
        if (i % 2)
            ThreadPoolQueueCompute(CountItem, reinterpret_cast<void*>(i));
        else
            ThreadPoolQueueSocket(CountItem, reinterpret_cast<void*>(i));
    }
    ThreadPoolResetForTests();
    for (u32 i = 0; i < 1000; ++i)
        ASSERT_EQ(s_itemRuns[i].load(), 1u) << "item " << i;
    EXPECT_EQ(PerfGetValue(PERF_COMPUTE_ITEMS_QUEUED), queuedBefore[0]);
    EXPECT_EQ(PerfGetValue(PERF_SOCKET_ITEMS_QUEUED), queuedBefore[1]);
}

namespace {

std::atomic<u32> s_refusedRuns{0};
std::atomic<u32> s_racePosts{0};

void CountRefused(void*) {
    s_refusedRuns.fetch_add(1);
}

void CountRacePost(void*) {
    s_racePosts.fetch_add(1);
}

// A connection whose one operation must never be dispatched.
class CIoConnProbe final : public CIoConn {
public:
    bool OnComplete(IoOp*, u32) override {
        ADD_FAILURE() << "a refused completion was dispatched";
        return true;
    }
    void OnIoIdle() override {}
    IoOp op;
};

}  // namespace

// Once the shutdown has begun (here held by a File item that has not finished), every post
// fails and nothing of it runs; the items queued before still run, and the next post after the
// reset starts the pools again.
TEST_F(ThreadPoolTest, PostingAfterTheShutdownBeganFails) {
    s_refusedRuns = 0;
    Testing::CGate gate;
    ASSERT_TRUE(ThreadPoolQueue(
        THREAD_POOL_FILE, [](void* g) { EXPECT_TRUE(static_cast<Testing::CGate*>(g)->Pass()); },
        &gate));
    ASSERT_TRUE(gate.WaitUntilHeld());
    std::thread shutdown([] { ThreadPoolResetForTests(); });
    // Accepted posts before the shutdown begins are fine; the first refusal marks its start.
    EXPECT_TRUE(WaitUntil([] { return !ThreadPoolQueueSocket(CountItem, nullptr); }));
    for (EThreadPool pool : {THREAD_POOL_COMPUTE, THREAD_POOL_SOCKET, THREAD_POOL_FILE}) {
        EXPECT_FALSE(ThreadPoolQueue(pool, CountRefused, nullptr));
        CIoConnProbe probe;
        EXPECT_FALSE(ThreadPoolPost(pool, &probe, &probe.op, 0));
    }
    EXPECT_FALSE(ThreadPoolQueueCompute(CountRefused, nullptr));
    ThreadPoolWakeCompute();
    ThreadPoolRunOnAllComputeThreads(CountRefused, nullptr);
    gate.Open();
    shutdown.join();
    EXPECT_EQ(s_refusedRuns.load(), 0u);
    std::atomic<bool> ran{false};
    EXPECT_TRUE(ThreadPoolQueueCompute([](void* r) { static_cast<std::atomic<bool>*>(r)->store(true); },
                                       &ran));
    EXPECT_TRUE(WaitUntil([&] { return ran.load(); }));
}

// Posters racing the shutdown over and over: each post reaches a live pool or fails, never a
// pool that is being freed (the sanitizer builds catch a post into freed memory).
TEST_F(ThreadPoolTest, PostersRacingTheShutdownNeverReachAFreedPool) {
    ThreadPoolSetThreadPoolCount(THREAD_POOL_COMPUTE, 2);
    ThreadPoolSetThreadPoolCount(THREAD_POOL_SOCKET, 1);
    ThreadPoolSetThreadPoolCount(THREAD_POOL_FILE, 1);
    s_racePosts = 0;
    std::atomic<bool> stop{false};
    std::atomic<u32> accepted{0};
    std::vector<std::thread> posters;
    for (u32 t = 0; t < 4; ++t) {
        posters.emplace_back([&, t] {
            while (!stop.load()) {
                if (ThreadPoolQueue(EThreadPool(t % THREAD_POOLS), CountRacePost, nullptr))
                    accepted.fetch_add(1);
            }
        });
    }
    for (u32 round = 0; round < 10; ++round) {
        const u32 before = accepted.load();
        ASSERT_TRUE(WaitUntil([&] { return accepted.load() > before; }));
        ThreadPoolResetForTests();
    }
    stop = true;
    for (std::thread& poster : posters)
        poster.join();
    ThreadPoolResetForTests();
    // Every accepted item ran: none went into a pool that was already on its way out.
    EXPECT_EQ(s_racePosts.load(), accepted.load());
}

TEST_F(ThreadPoolTest, QueueingANullCallbackAsserts) {
    EXPECT_ASSERT(ThreadPoolQueueCompute(nullptr, nullptr), "callback");
    EXPECT_ASSERT(ThreadPoolQueueSocket(nullptr, nullptr), "callback");
    EXPECT_ASSERT(ThreadPoolRunOnAllComputeThreads(nullptr, nullptr), "callback");
    EXPECT_ASSERT(ThreadQueueApc(nullptr, 0), "callback");
}

// ---- Strict order on one thread ----------------------------------------------------------------

namespace {

struct COrderLog {
    std::mutex lock;
    std::vector<u32> seen[THREAD_POOLS];
};
COrderLog* s_order = nullptr;

template <EThreadPool Pool>
void RecordOrder(void* param) {
    std::lock_guard<std::mutex> guard(s_order->lock);
    s_order->seen[Pool].push_back(u32(reinterpret_cast<u64>(param)));
}

// A connection whose operations carry their sequence number; it records the order of
// OnComplete and of retirement.
struct CSeqOp : IoOp {
    CSeqOp(u32 seq_, std::vector<u32>* retired_) : seq(seq_), retired(retired_) {}
    ~CSeqOp() override { retired->push_back(seq); }
    u32 seq;
    std::vector<u32>* retired;
};

class CSeqConn final : public CIoConn {
public:
    bool OnComplete(IoOp* op, u32 bytes) override {
        std::lock_guard<std::mutex> guard(lock);
        completed.push_back(static_cast<CSeqOp*>(op)->seq);
        if (bytes != static_cast<CSeqOp*>(op)->seq * 3 || op->error != static_cast<CSeqOp*>(op)->seq)
            ++badCompletions;
        return true;
    }
    void OnIoIdle() override { idle.fetch_add(1); }

    std::mutex lock;
    std::vector<u32> completed;
    std::vector<u32> retired;  // under the connection's lock
    u32 badCompletions = 0;
    std::atomic<u32> idle{0};
};

}  // namespace

TEST_F(ThreadPoolTest, SocketAndFilePoolsOnOneThreadKeepStrictOrder) {
    ThreadPoolSetThreadPoolCount(THREAD_POOL_SOCKET, 1);
    ThreadPoolSetThreadPoolCount(THREAD_POOL_FILE, 1);
    COrderLog order;
    s_order = &order;
    CSeqConn conn;
    conn.AddIo();
    ThreadPoolAssociate(THREAD_POOL_FILE, &conn);
    constexpr u32 N = 3000;
    std::vector<CSeqOp*> ops;
    conn.Lock();
    for (u32 i = 0; i < N; ++i) {
        CSeqOp* op = new CSeqOp(i, &conn.retired);
        op->id = conn.NextId();
        conn.PrepareOp(op);
        conn.AppendOp(op);
        ops.push_back(op);
    }
    conn.Unlock();
    // Work items of both pools interleaved with completions of the connection on the File pool.
    for (u32 i = 0; i < N; ++i) {
        ThreadPoolQueueSocket(RecordOrder<THREAD_POOL_SOCKET>, reinterpret_cast<void*>(u64(i)));
        ThreadPoolQueue(THREAD_POOL_FILE, RecordOrder<THREAD_POOL_FILE>,
                        reinterpret_cast<void*>(u64(i)));
        conn.PostCompletion(ops[i], i * 3, i);
    }
    ThreadPoolResetForTests();
    std::vector<u32> expected(N);
    for (u32 i = 0; i < N; ++i)
        expected[i] = i;
    EXPECT_EQ(order.seen[THREAD_POOL_SOCKET], expected);
    EXPECT_EQ(order.seen[THREAD_POOL_FILE], expected);
    EXPECT_EQ(conn.completed, expected);
    EXPECT_EQ(conn.retired, expected);
    EXPECT_EQ(conn.badCompletions, 0u);
    EXPECT_EQ(conn.idle.load(), 0u);
    conn.ReleaseIo();
    EXPECT_EQ(conn.idle.load(), 1u);
    s_order = nullptr;
}

// Completions of one connection handled by several threads at once still retire in queue order.
TEST_F(ThreadPoolTest, CompletionsOnManyThreadsRetireInQueueOrder) {
    ThreadPoolSetThreadPoolCount(THREAD_POOL_COMPUTE, 6);
    CSeqConn conn;
    conn.AddIo();
    ThreadPoolAssociate(THREAD_POOL_COMPUTE, &conn);
    constexpr u32 N = 4000;
    std::vector<CSeqOp*> ops;
    conn.Lock();
    for (u32 i = 0; i < N; ++i) {
        CSeqOp* op = new CSeqOp(i, &conn.retired);
        op->id = conn.NextId();
        conn.AppendOp(op);
        ops.push_back(op);
    }
    conn.Unlock();
    // Completed back to front in blocks, so that most complete before their turn.
    for (u32 block = N; block > 0; block -= 100) {
        for (u32 i = block - 100; i < block; ++i)
            ThreadPoolPost(THREAD_POOL_COMPUTE, &conn, ops[i], i * 3, i);
    }
    ASSERT_TRUE(WaitUntil([&] { return conn.GetIoCount() == 1; }));
    EXPECT_EQ(conn.GetRetiredId(), N);
    std::vector<u32> expected(N);
    for (u32 i = 0; i < N; ++i)
        expected[i] = i;
    conn.Lock();
    EXPECT_EQ(conn.retired, expected);
    conn.Unlock();
    EXPECT_EQ(conn.badCompletions, 0u);
    conn.ReleaseIo();
    EXPECT_EQ(conn.idle.load(), 1u);
}

TEST_F(ThreadPoolTest, PostingAnOperationThatIsNoPoolPacketWithoutAKeyAsserts) {
    std::vector<u32> retired;
    CSeqOp op(1, &retired);
    EXPECT_ASSERT(ThreadPoolPost(THREAD_POOL_COMPUTE, nullptr, &op, 0), "key || IsPoolPacket(op)");
}

// ---- Run on all Compute threads ----------------------------------------------------------------

TEST_F(ThreadPoolTest, RunOnAllRunsOnceOnEveryComputeThreadAlsoWhenCalledAgainMeanwhile) {
    ThreadPoolSetThreadPoolCount(THREAD_POOL_COMPUTE, 8);
    CNameLog names;
    s_names = &names;
    // The second round is queued while the slow first one runs.
    ThreadPoolRunOnAllComputeThreads(RecordNameSlowly, reinterpret_cast<void*>(1));
    ThreadPoolRunOnAllComputeThreads(RecordNameSlowly, reinterpret_cast<void*>(2));
    ASSERT_TRUE(WaitUntil([&] { return names.calls == 16; }));
    ThreadPoolRunOnAllComputeThreads(RecordName, reinterpret_cast<void*>(3));
    ASSERT_TRUE(WaitUntil([&] { return names.calls == 24; }));
    EXPECT_TRUE(Testing::WaitUntilThreadsBlocked("ThreadPoolCompu"));
    EXPECT_EQ(names.calls.load(), 24u);
    for (u64 round = 1; round <= 3; ++round)
        EXPECT_EQ(names.NamesOf(round), ExpectedNames(u"Compute", 8)) << "round " << round;
    ThreadPoolResetForTests();
    s_names = nullptr;
}

// ---- Wake-all ----------------------------------------------------------------------------------

namespace {

std::atomic<u32> s_passes[THREAD_POOL_MAX_THREAD_COUNT + 1];

u32 CountPasses(u32 threadIndex) {
    s_passes[threadIndex].fetch_add(1);
    return WORKER_PROC_NO_WISH;
}

CEvent* s_blockRelease = nullptr;
std::atomic<u32> s_blockedIndex{0};

void BlockUntilReleased(void*) {
    s_blockedIndex = 1;
    s_blockRelease->WaitInfinite();
}

}  // namespace

// Woken threads hold in the chain until every thread is awake: while one thread is busy in a
// work item, the others run no worker procedures (ticks included); once it is free, all do.
TEST_F(ThreadPoolTest, WakeAllHoldsEveryThreadUntilAllAreAwake) {
    ThreadPoolSetThreadPoolCount(THREAD_POOL_COMPUTE, 3);
    CEvent release(false, false);
    s_blockRelease = &release;
    s_blockedIndex = 0;
    ASSERT_EQ(ThreadPoolGetComputeThreadCount(), 3u);
    ThreadPoolQueueCompute(BlockUntilReleased, nullptr);
    ASSERT_TRUE(WaitUntil([] { return s_blockedIndex == 1; }));
    for (auto& p : s_passes)
        p = 0;
    WorkerProcAdd(CountPasses);
    ThreadPoolWakeCompute();
    // The two free threads hold in the chain (blocked, as the busy one and the APC thread are);
    // then seven ticks come and go.
    EXPECT_TRUE(Testing::WaitUntilThreadsBlocked("ThreadPoolCompu"));
    u32 before = 0;
    for (auto& p : s_passes)
        before += p;
    const u32 ticks = PerfGetValue(PERF_COMPUTE_TICKS);
    EXPECT_TRUE(WaitUntil([&] { return PerfGetValue(PERF_COMPUTE_TICKS) - ticks >= 7; }));
    u32 after = 0;
    for (auto& p : s_passes)
        after += p;
    EXPECT_EQ(after, before) << "worker procedures ran while the chain was held";

    for (auto& p : s_passes)
        p = 0;
    release.Set();
    EXPECT_TRUE(WaitUntil([] { return s_passes[1] && s_passes[2] && s_passes[3]; }));
    ThreadPoolResetForTests();
    s_blockRelease = nullptr;
}

// ---- Worker procedures and their intervals ------------------------------------------------------

namespace {

std::atomic<u32> s_wishA{WORKER_PROC_NO_WISH};
std::atomic<u32> s_callsA{0};
std::atomic<u32> s_callsB{0};

u32 ProcA(u32) {
    s_callsA.fetch_add(1);
    return s_wishA;
}

u32 ProcB(u32) {
    s_callsB.fetch_add(1);
    return WORKER_PROC_NO_WISH;
}

}  // namespace

TEST_F(ThreadPoolTest, WorkerProcAddAndRemoveReportPresence) {
    EXPECT_TRUE(WorkerProcAdd(ProcA));
    EXPECT_FALSE(WorkerProcAdd(ProcA));
    EXPECT_FALSE(WorkerProcRemove(ProcB));
    EXPECT_TRUE(WorkerProcRemove(ProcA));
    EXPECT_FALSE(WorkerProcRemove(ProcA));
    EXPECT_ASSERT(WorkerProcAdd(nullptr), "workerProc");
    EXPECT_ASSERT(WorkerProcRemove(nullptr), "workerProc");
}

// On one Compute thread the smallest wish of all procedures sets the next wait: a procedure
// without a wish runs as often as one with a short wish beside it, and only on ticks (every
// 40 ms) alone. The window is a count of ticks, so a slow machine stretches it instead of
// shrinking the counts; the calls are bounded per tick.
TEST_F(ThreadPoolTest, TheSmallestWishSetsHowSoonTheProceduresRunAgain) {
    constexpr u32 TICKS = 12;
    struct Case {
        u32 wishA;
        bool withB;
        u32 minCalls;
        u32 maxCalls;
    };
    const Case cases[] = {
        // The lower bounds sit well below the free-running counts (hundreds a tick flat out,
        // about 8 a tick with a 5 ms wish) and above what ticks alone give (1 a tick), so a
        // loaded machine that starves the worker between ticks cannot fail them.
        {0, false, 20 * TICKS, ~0u},                // runs flat out
        {5, true, 2 * TICKS, ~0u},                  // about 8 a tick; ticks alone give 1
        {WORKER_PROC_NO_WISH, false, TICKS / 2, 3 * TICKS + 4},  // ticks only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wishA);
        ThreadPoolResetForTests();
        ThreadPoolSetThreadPoolCount(THREAD_POOL_COMPUTE, 1);
        ThreadPoolGetComputeThreadCount();
        s_wishA = c.wishA;
        WorkerProcAdd(ProcA);
        if (c.withB)
            WorkerProcAdd(ProcB);
        // Running: the procedures have been called.
        EXPECT_TRUE(WaitUntil([] { return s_callsA.load() >= 2; }));
        s_callsA = 0;
        s_callsB = 0;
        const u32 ticks = PerfGetValue(PERF_COMPUTE_TICKS);
        EXPECT_TRUE(WaitUntil([&] { return PerfGetValue(PERF_COMPUTE_TICKS) - ticks >= TICKS; }));
        u32 a = s_callsA;
        u32 b = s_callsB;
        EXPECT_GE(a, c.minCalls);
        EXPECT_LE(a, c.maxCalls);
        if (c.withB) {
            // The same passes, give or take the one in progress at either end.
            EXPECT_LE(a - b + 1, 2u) << "a " << a << " b " << b;
        }
        ThreadPoolResetForTests();
    }
}

// ---- Counters sampled by the APC thread ---------------------------------------------------------

// The APC thread stores each second's completions in the pool's counter. A batch is counted at
// once, so the seven items taken together after the blocker land in one sample; the blocker may
// land in the same one or in the one before.
TEST_F(ThreadPoolRealTimeTest, CompletionsPerSecondAreCountedPerPool) {
    ThreadPoolSetThreadPoolCount(THREAD_POOL_SOCKET, 1);
    CEvent release(false, false);
    s_blockRelease = &release;
    s_blockedIndex = 0;
    ThreadPoolQueueSocket(BlockUntilReleased, nullptr);
    ASSERT_TRUE(WaitUntil([] { return s_blockedIndex == 1; }));
    for (u32 i = 0; i < 7; ++i)
        ThreadPoolQueueSocket([](void*) {}, nullptr);
    // A sample of this pool with nothing counted yet (the blocker counts when it returns).
    ASSERT_TRUE(WaitUntil([] { return PerfGetValue(PERF_SOCKET_COMPLETIONS) == 0; }));
    release.Set();
    std::vector<u32> samples;
    u32 last = 0;
    auto until = SteadyClock::now() + std::chrono::seconds(20);  // ends only a failed wait
    while (SteadyClock::now() < until) {
        u32 value = PerfGetValue(PERF_SOCKET_COMPLETIONS);
        if (value != last) {
            if (value)
                samples.push_back(value);
            last = value;
            if (!value)
                break;  // a second without traffic
        }
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(samples == std::vector<u32>{8} || samples == (std::vector<u32>{1, 7}))
        << ::testing::PrintToString(samples);
    ThreadPoolResetForTests();
    s_blockRelease = nullptr;
}

namespace {

Testing::CFakeClock* s_clock = nullptr;
std::atomic<bool> s_advanceOnce{false};
std::atomic<bool> s_blockOnce{false};
std::atomic<bool> s_inside{false};
CEvent* s_workerRelease = nullptr;

// Its first pass takes 250 ms of the fake clock.
u32 SlowPassProc(u32) {
    if (s_advanceOnce.exchange(false))
        s_clock->AdvanceMs(250);
    return WORKER_PROC_NO_WISH;
}

// Its first pass stays inside until released.
u32 BlockingProc(u32) {
    if (s_blockOnce.exchange(false)) {
        s_inside = true;
        s_workerRelease->WaitInfinite();
        s_inside = false;
    }
    return WORKER_PROC_NO_WISH;
}

}  // namespace

// The longest pass is measured on the clock hook, and the busy maximum keeps a 60-second window
// of that clock.
TEST_F(ThreadPoolTest, WorkerProcedureCountersFollowTheClockHook) {
    Testing::CFakeClock clock;
    s_clock = &clock;
    CEvent release(false, false);
    s_workerRelease = &release;
    ThreadPoolSetThreadPoolCount(THREAD_POOL_COMPUTE, 1);
    // A sample every wait, not every second: the checks below wait for five samples.
    ThreadPoolSetSampleWaitsForTests(1);
    ThreadPoolGetComputeThreadCount();

    s_advanceOnce = true;
    WorkerProcAdd(SlowPassProc);
    ThreadPoolWakeCompute();
    EXPECT_TRUE(WaitUntil([] { return PerfGetValue(PERF_WORKER_PROC_LONGEST_MS) == 250; }));
    EXPECT_TRUE(WaitUntil([] { return PerfGetValue(PERF_WORKER_PROC_LONGEST_MS) == 0; }));

    s_blockOnce = true;
    WorkerProcAdd(BlockingProc);
    ThreadPoolWakeCompute();
    ASSERT_TRUE(WaitUntil([] { return s_inside.load(); }));
    EXPECT_TRUE(WaitUntil([] {
        return PerfGetValue(PERF_COMPUTE_IN_WORKER_PROCS) == 1 &&
               PerfGetValue(PERF_COMPUTE_IN_WORKER_PROCS_MAX) == 1;
    }));
    release.Set();
    EXPECT_TRUE(WaitUntil([] { return PerfGetValue(PERF_COMPUTE_IN_WORKER_PROCS) == 0; }));
    // Within the window the maximum stays; 60,001 ms later a new window starts.
    EXPECT_EQ(PerfGetValue(PERF_COMPUTE_IN_WORKER_PROCS_MAX), 1u);
    clock.AdvanceMs(60001);
    EXPECT_TRUE(WaitUntil([] { return PerfGetValue(PERF_COMPUTE_IN_WORKER_PROCS_MAX) == 0; }));

    // No reader of the clock may outlive it.
    ThreadPoolResetForTests();
    s_clock = nullptr;
    s_workerRelease = nullptr;
}

// ---- The APC thread ----------------------------------------------------------------------------

namespace {

std::mutex s_apcLock;
std::vector<u64> s_apcSeen;

void AppendApcParam(u64 param) {
    std::lock_guard<std::mutex> guard(s_apcLock);
    s_apcSeen.push_back(param);
}

}  // namespace

TEST_F(ThreadPoolTest, QueuedCallsRunInOrderOnTheApcThreadAndTheLastOnesRunAtShutdown) {
    s_apcSeen.clear();
    CNameLog names;
    s_names = &names;
    ThreadQueueApc([](u64) { s_names->Add(0); }, 0);
    for (u64 i = 1; i <= 500; ++i)
        ThreadQueueApc(AppendApcParam, i);
    ThreadPoolResetForTests();
    std::vector<u64> expected;
    for (u64 i = 1; i <= 500; ++i)
        expected.push_back(i);
    EXPECT_EQ(s_apcSeen, expected);
    EXPECT_EQ(names.NamesOf(0), std::multiset<std::u16string>{u"ThreadPoolComputeWakeUpAndAPC"});
    s_names = nullptr;
}

// ---- Platform shutdown (in a process of its own) -----------------------------------------------

namespace {

std::atomic<u32> s_afterShutdownRuns{0};

void CountAfterShutdown(void*) {
    s_afterShutdownRuns.fetch_add(1);
}

// 0 when the pools end with the platform and stay down afterwards.
int ShutDownThePlatformAndQueueAgain() {
    ThreadPoolSetThreadPoolCount(THREAD_POOL_COMPUTE, 2);
    u32 listedBefore = ThreadGetListedCount();
    ThreadPoolQueueCompute(CountAfterShutdown, nullptr);
    if (!WaitUntil([] { return s_afterShutdownRuns == 1; }))
        return 2;
    // Two Compute, two Socket, two File threads and the APC thread.
    if (ThreadGetListedCount() != listedBefore + 7)
        return 3;
    PlatformShutdown();
    if (ThreadGetListedCount() != listedBefore || ThreadPoolGet(THREAD_POOL_COMPUTE) ||
        PerfGetValue(PERF_COMPUTE_THREADS_LIVE) != 0)  // a fresh process: nothing else set it
        return 4;
    Testing::CLogCapture log;
    ThreadPoolQueueCompute(CountAfterShutdown, nullptr);
    ThreadQueueApc([](u64) { s_afterShutdownRuns.fetch_add(1); }, 0);
    // Nothing ran, and no thread started that could run it later.
    if (s_afterShutdownRuns != 1 || ThreadPoolGet(THREAD_POOL_COMPUTE) ||
        ThreadGetListedCount() != listedBefore)
        return 5;
    const std::vector<std::u16string> lines = log.Lines();
    if (lines.empty() || lines[0] != u"PlatformInit: attempt to reinitialize after shutdown")
        return 6;
    return 0;
}

}  // namespace

TEST(ThreadPoolPlatform, ThePlatformShutdownEndsThePoolsForGood) {
    EXPECT_EXIT(exit(ShutDownThePlatformAndQueueAgain()), ::testing::ExitedWithCode(0), "");
}
