#include "Core/Platform/Sync.h"
#include "Testing/Testing.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

using SteadyClock = std::chrono::steady_clock;

i64 MsSince(SteadyClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start)
        .count();
}

using namespace std::chrono_literals;
using Testing::WaitUntil;

// Threads that record their system id, so a test can wait until each is blocked in its wait.
class CWaiters {
public:
    template <class F>
    void Start(u32 count, F body) {
        m_count = count;  // at most 8
        for (u32 i = 0; i < count; ++i) {
            m_threads.emplace_back([this, i, body] {
                m_ids[i] = Testing::SystemThreadId();
                body();
                m_done[i] = true;
            });
        }
    }
    // Every waiter that has not finished is blocked.
    bool WaitUntilBlocked() {
        return WaitUntil([&] {
            for (u32 i = 0; i < m_count; ++i) {
                if (!m_done[i] && (!m_ids[i] || !Testing::IsBlocked(m_ids[i])))
                    return false;
            }
            return true;
        });
    }
    void Join() {
        for (std::thread& t : m_threads)
            t.join();
    }

private:
    u32 m_count = 0;
    std::atomic<u32> m_ids[8] = {};
    std::atomic<bool> m_done[8] = {};
    std::vector<std::thread> m_threads;
};

// Queued calls record what ran, on which thread, in which order.
struct CCallLog {
    std::atomic<u32> count{0};
    u64 params[8] = {};
    std::thread::id threads[8];
};
CCallLog* s_log = nullptr;

void LogCall(u64 param) {
    u32 i = s_log->count.load();
    if (i < 8) {
        s_log->params[i] = param;
        s_log->threads[i] = std::this_thread::get_id();
    }
    s_log->count.store(i + 1);
}

class SyncApcTest : public ::testing::Test {
protected:
    void SetUp() override {
        SyncRunApcs();  // nothing left over from another test
        s_log = &m_log;
    }
    void TearDown() override {
        SyncRunApcs();
        s_log = nullptr;
    }
    CCallLog m_log;
};

}  // namespace

// ---- Critical section --------------------------------------------------------------------------

TEST(CCritSect, IsRecursiveForItsHolderAndExcludesOthers) {
    CCritSect cs;
    cs.Enter();
    cs.Enter();
    EXPECT_TRUE(cs.TryEnter());
    bool otherEntered = true;
    std::thread([&] { otherEntered = cs.TryEnter(); }).join();
    EXPECT_FALSE(otherEntered);
    // Still held after two of the three leaves.
    cs.Leave();
    cs.Leave();
    std::thread([&] { otherEntered = cs.TryEnter(); }).join();
    EXPECT_FALSE(otherEntered);
    cs.Leave();
    std::thread([&] {
        otherEntered = cs.TryEnter();
        if (otherEntered)
            cs.Leave();
    }).join();
    EXPECT_TRUE(otherEntered);
}

TEST(CCritSect, SerialisesContendedUpdates) {
    // A plain counter behind the lock, with nested entries, must lose no update.
    CCritSect cs;
    u64 counter = 0;
    constexpr u32 THREADS = 6, ROUNDS = 50000;
    std::vector<std::thread> threads;
    for (u32 t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            for (u32 i = 0; i < ROUNDS; ++i) {
                cs.Enter();
                u64 seen = counter;
                if (i % 3 == 0) {
                    cs.Enter();
                    counter = seen + 1;
                    cs.Leave();
                } else {
                    counter = seen + 1;
                }
                cs.Leave();
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter, u64(THREADS) * ROUNDS);
}

// ---- Events ------------------------------------------------------------------------------------

TEST(CEventRealTime, ZeroWaitReportsAndConsumesByResetMode) {
    struct Case {
        bool initial, autoReset;
        bool first, second;  // two Wait(0, false) in a row
    };
    const Case cases[] = {
        {false, false, false, false},
        {false, true, false, false},
        {true, false, true, true},   // manual reset stays signalled
        {true, true, true, false},   // auto reset is consumed by the wait
    };
    for (const Case& c : cases) {
        CEvent e(c.initial, c.autoReset);
        auto start = SteadyClock::now();
        EXPECT_EQ(e.Wait(0, false), c.first) << c.initial << c.autoReset;
        EXPECT_EQ(e.Wait(0, false), c.second) << c.initial << c.autoReset;
        EXPECT_LT(MsSince(start), 500);  // no waiting, even on a loaded machine
    }
}

TEST(CEvent, SetAndResetDriveTheState) {
    CEvent manual;
    EXPECT_TRUE(manual.Set());
    EXPECT_TRUE(manual.WaitInfinite());
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Reset());
    EXPECT_FALSE(manual.Wait(0));
    CEvent automatic(false, true);
    EXPECT_TRUE(automatic.Set());
    EXPECT_TRUE(automatic.Set());  // a second signal does not count twice
    EXPECT_TRUE(automatic.Wait(10));
    EXPECT_FALSE(automatic.Wait(0));
}

TEST(CEventRealTime, TimedWaitRunsOutAfterItsTime) {
    CEvent e;
    for (u32 ms : {1u, 30u}) {
        auto start = SteadyClock::now();
        EXPECT_FALSE(e.Wait(ms));
        i64 elapsed = MsSince(start);
        EXPECT_GE(elapsed, i64(ms));
        EXPECT_LT(elapsed, i64(ms) + 1000);
    }
}

TEST(CEvent, ManualResetReleasesEveryWaiter) {
    CEvent e;
    std::atomic<u32> released{0};
    CWaiters waiters;
    waiters.Start(4, [&] {
        if (e.WaitInfinite())
            ++released;
    });
    EXPECT_TRUE(waiters.WaitUntilBlocked());
    EXPECT_EQ(released.load(), 0u);
    e.Set();
    waiters.Join();
    EXPECT_EQ(released.load(), 4u);
    EXPECT_TRUE(e.Wait(0));
}

TEST(CEvent, AutoResetReleasesOneWaiterPerSet) {
    CEvent e(false, true);
    std::atomic<u32> released{0};
    CWaiters waiters;
    waiters.Start(4, [&] {
        if (e.WaitInfinite())
            ++released;
    });
    EXPECT_TRUE(waiters.WaitUntilBlocked());
    for (u32 n = 1; n <= 4; ++n) {
        e.Set();
        EXPECT_TRUE(WaitUntil([&] { return released.load() >= n; }));
        // The others are back in (or still in) their waits: the signal released one.
        EXPECT_TRUE(waiters.WaitUntilBlocked());
        EXPECT_EQ(released.load(), n);
    }
    waiters.Join();
    // Every signal went to a waiter; none is left over.
    EXPECT_FALSE(e.Wait(0));
}

TEST(CEvent, NamedEventsWithOneNameAreOneEvent) {
    CEvent first(false, true, u"Ov.SyncTest.Shared");
    // The second handle's state and mode are ignored: the first one's hold.
    auto second = std::make_unique<CEvent>(true, false, u"Ov.SyncTest.Shared");
    CEvent other(false, false, u"Ov.SyncTest.Other");
    EXPECT_FALSE(second->Wait(0));
    EXPECT_TRUE(first.Set());
    EXPECT_FALSE(other.Wait(0));
    EXPECT_TRUE(second->Wait(0));
    EXPECT_FALSE(second->Wait(0));  // auto reset, as the first handle made it
    // Signalled across threads through different handles.
    CWaiters waiter;
    waiter.Start(1, [&] { EXPECT_TRUE(second->WaitInfinite()); });
    EXPECT_TRUE(waiter.WaitUntilBlocked());
    first.Set();
    waiter.Join();
    // Closing one handle leaves the event to the other.
    second.reset();
    first.Set();
    CEvent third(false, false, u"Ov.SyncTest.Shared");
    EXPECT_TRUE(third.Wait(0));
    first.Close();
    third.Close();
    // With every handle gone the name is free: a new event with its own state.
    CEvent fresh(true, false, u"Ov.SyncTest.Shared");
    EXPECT_TRUE(fresh.Wait(0));
    EXPECT_TRUE(fresh.Wait(0));
}

TEST(CEvent, CloseWhileAnotherThreadWaits) {
    CEvent e;
    std::atomic<bool> result{true};
    auto start = SteadyClock::now();
    CWaiters waiter;
    waiter.Start(1, [&] { result = e.Wait(300); });
    EXPECT_TRUE(waiter.WaitUntilBlocked());
    e.Close();
    waiter.Join();
    EXPECT_FALSE(result.load());
    EXPECT_GE(MsSince(start), 300);
    // A closed handle fails everything.
    EXPECT_FALSE(e.Set());
    EXPECT_FALSE(e.Reset());
    EXPECT_FALSE(e.Wait(0));
    EXPECT_FALSE(e.Wait(10, true));
    e.Close();
}

TEST(CEvent, ConcurrentSetsWaitsAndClosesStayConsistent) {
    // Waiters, setters and a closer race on named handles; memory checkers catch a freed event.
    for (int round = 0; round < 50; ++round) {
        auto a = std::make_unique<CEvent>(false, true, u"Ov.SyncTest.Race");
        CEvent b(false, true, u"Ov.SyncTest.Race");
        std::thread waiter([&] {
            for (int i = 0; i < 20; ++i)
                a->Wait(1, true);
        });
        std::thread setter([&] {
            for (int i = 0; i < 20; ++i)
                b.Set();
        });
        std::thread closer([&] { a->Close(); });
        closer.join();
        waiter.join();
        setter.join();
    }
}

// ---- Ticket waits --------------------------------------------------------------------------------

TEST(SyncTicket, ServedTicketsAreComparedAcrossTheWrap) {
    struct Case {
        u32 served, ticket;
        bool done;
    };
    const Case cases[] = {
        {0, 0, true},          {5, 4, true},   {4, 5, false},
        {0xFFFFFFFF, 0xFFFFFFFE, true},        {0xFFFFFFFF, 0, false},  // 0 comes after the wrap
        {2, 0xFFFFFFFF, true}, {0x7FFFFFFF, 0, true},
    };
    for (const Case& c : cases) {
        u32 word = 0;
        SyncTicketServe(&word, c.served);
        EXPECT_EQ(word, c.served);
        EXPECT_EQ(SyncTicketWait(&word, c.ticket, 0), c.done) << c.served << " " << c.ticket;
    }
}

TEST(SyncTicket, WaiterSleepsUntilItsOwnTicketIsServed) {
    u32 served = 10;
    std::atomic<bool> result{false};
    std::atomic<bool> returned{false};
    CWaiters waiter;
    waiter.Start(1, [&] {
        result = SyncTicketWait(&served, 12);
        returned = true;
    });
    EXPECT_TRUE(waiter.WaitUntilBlocked());
    SyncTicketServe(&served, 11);  // an earlier ticket wakes it, and it sleeps again
    EXPECT_TRUE(waiter.WaitUntilBlocked());
    EXPECT_FALSE(returned.load());
    SyncTicketServe(&served, 13);  // served past it
    waiter.Join();
    EXPECT_TRUE(result.load());
}

TEST(SyncTicket, TimedWaitRunsOutWhenNobodyServes) {
    u32 served = 1;
    auto start = SteadyClock::now();
    EXPECT_FALSE(SyncTicketWait(&served, 2, 30));
    EXPECT_GE(MsSince(start), 30);
    // Served while a timed waiter sleeps: it returns true.
    std::atomic<bool> result{false};
    CWaiters waiter;
    waiter.Start(1, [&] { result = SyncTicketWait(&served, 2, 600000); });
    EXPECT_TRUE(waiter.WaitUntilBlocked());
    SyncTicketServe(&served, 2);
    waiter.Join();
    EXPECT_TRUE(result.load());
}

// ---- Queued procedure calls and alertable waits ------------------------------------------------

// Measures real time, so it runs alone (the RealTime rule of the build).
using SyncApcRealTimeTest = SyncApcTest;

// The second call comes when half the wait has gone: a wait that started again after a call
// would then last a whole wait beyond it, where the kept deadline leaves half a wait.
TEST_F(SyncApcRealTimeTest, AlertableWaitRunsQueuedCallsAndKeepsItsDeadline) {
    constexpr i64 WAIT_MS = 2000;
    CEvent e;
    SyncThread self = SyncGetCurrentThread();
    SyncThreadAddRef(self);
    const u32 selfId = Testing::SystemThreadId();
    std::atomic<i64> secondQueuedAt{-1};
    const auto start = SteadyClock::now();
    std::thread queuer([&] {
        EXPECT_TRUE(Testing::WaitUntilBlocked(selfId));
        EXPECT_TRUE(SyncQueueApc(self, LogCall, 1));
        EXPECT_TRUE(WaitUntil([&] { return m_log.count.load() == 1; }));
        while (MsSince(start) < WAIT_MS / 2)
            std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(Testing::WaitUntilBlocked(selfId));  // back in the wait
        secondQueuedAt = MsSince(start);
        EXPECT_TRUE(SyncQueueApc(self, LogCall, 2));
    });
    EXPECT_FALSE(e.Wait(u32(WAIT_MS), true));
    i64 elapsed = MsSince(start);
    queuer.join();
    SyncThreadRelease(self);
    // Both calls ran inside the wait, on this thread, in order ...
    ASSERT_EQ(m_log.count.load(), 2u);
    EXPECT_EQ(m_log.params[0], 1u);
    EXPECT_EQ(m_log.params[1], 2u);
    EXPECT_EQ(m_log.threads[0], std::this_thread::get_id());
    EXPECT_EQ(m_log.threads[1], std::this_thread::get_id());
    // ... and the wait still ended at the deadline it began with, not a whole wait after the
    // last call.
    EXPECT_GE(elapsed, WAIT_MS);
    EXPECT_LT(elapsed - secondQueuedAt.load(), WAIT_MS);
}

TEST_F(SyncApcTest, UnlimitedAlertableWaitGoesOnAfterCallsUntilSignalled) {
    CEvent e;
    std::atomic<bool> done{false};
    std::atomic<SyncThread> waiterThread{nullptr};
    std::atomic<u32> waiterId{0};
    std::thread waiter([&] {
        waiterId = Testing::SystemThreadId();
        SyncThread t = SyncGetCurrentThread();
        SyncThreadAddRef(t);
        waiterThread = t;
        EXPECT_TRUE(e.WaitInfinite(true));
        done = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return waiterThread.load() != nullptr; }));
    SyncThread t = waiterThread.load();
    for (u64 i = 0; i < 3; ++i)
        EXPECT_TRUE(SyncQueueApc(t, LogCall, 0x100000000ull + i));
    EXPECT_TRUE(WaitUntil([&] { return m_log.count.load() == 3; }));
    // After the calls the waiter is back in its wait, not through it.
    EXPECT_TRUE(WaitUntil([&] { return waiterId.load() != 0; }));
    EXPECT_TRUE(Testing::WaitUntilBlocked(waiterId));
    EXPECT_FALSE(done.load());
    e.Set();
    waiter.join();
    EXPECT_TRUE(done.load());
    for (u32 i = 0; i < 3; ++i)
        EXPECT_EQ(m_log.params[i], 0x100000000ull + i);  // the whole 64-bit parameter
    SyncThreadRelease(t);
}

TEST_F(SyncApcTest, PlainWaitsLeaveCallsQueued) {
    SyncThread self = SyncGetCurrentThread();
    EXPECT_TRUE(SyncQueueApc(self, LogCall, 7));
    EXPECT_TRUE(SyncQueueApc(self, LogCall, 8));
    CEvent e;
    EXPECT_FALSE(e.Wait(10, false));
    EXPECT_EQ(m_log.count.load(), 0u);
    EXPECT_EQ(SyncRunApcs(), 2u);
    EXPECT_EQ(m_log.count.load(), 2u);
    EXPECT_EQ(m_log.params[0], 7u);
    EXPECT_EQ(SyncRunApcs(), 0u);
}

TEST_F(SyncApcTest, SignalAlreadyThereEndsAnAlertableWait) {
    CEvent e(true, false);
    EXPECT_TRUE(SyncQueueApc(SyncGetCurrentThread(), LogCall, 1));
    EXPECT_TRUE(e.Wait(1000, true));
    // A zero-length alertable wait still runs what is queued.
    e.Reset();
    EXPECT_FALSE(e.Wait(0, true));
    EXPECT_EQ(m_log.count.load(), 1u);
}

TEST_F(SyncApcTest, AlertableSleepEndsEarlyOnlyForQueuedCalls) {
    auto start = SteadyClock::now();
    EXPECT_FALSE(SyncSleepAlertable(30));
    EXPECT_GE(MsSince(start), 30);

    SyncThread self = SyncGetCurrentThread();
    SyncThreadAddRef(self);
    const u32 selfId = Testing::SystemThreadId();
    std::thread queuer([&] {
        EXPECT_TRUE(Testing::WaitUntilBlocked(selfId));  // in the sleep below
        SyncQueueApc(self, LogCall, 5);
    });
    start = SteadyClock::now();
    EXPECT_TRUE(SyncSleepAlertable(SYNC_INFINITE));
    EXPECT_LT(MsSince(start), 20000);  // ended by the call, long before any time-out
    queuer.join();
    SyncThreadRelease(self);
    EXPECT_EQ(m_log.count.load(), 1u);
}

TEST_F(SyncApcTest, CallsToAnEndedThreadAreDropped) {
    CEvent queued, end;
    std::atomic<SyncThread> handle{nullptr};
    std::thread target([&] {
        SyncThread t = SyncGetCurrentThread();
        SyncThreadAddRef(t);
        handle = t;
        // Never alertable: the call queued meanwhile is still waiting when the thread ends.
        end.WaitInfinite(false);
    });
    ASSERT_TRUE(WaitUntil([&] { return handle.load() != nullptr; }));
    SyncThread t = handle.load();
    EXPECT_TRUE(SyncQueueApc(t, LogCall, 1));
    end.Set();
    target.join();
    EXPECT_FALSE(SyncQueueApc(t, LogCall, 2));
    SyncThreadRelease(t);
    EXPECT_EQ(m_log.count.load(), 0u);
}

// ---- Semaphore ---------------------------------------------------------------------------------

TEST(CSemaphore, CountsReleasesAndWaits) {
    CSemaphore s(0, 10);
    s.Release();
    s.Release();
    s.Release();
    s.Wait();
    EXPECT_EQ(s.GetCount(), 2u);
}

TEST(CSemaphore, ReleaseAboveTheMaximumAssertsAndCountsNothing) {
    CSemaphore s(1, 2);
    s.Release();
    EXPECT_ASSERT(s.Release(), "CSemaphore::Release() failed.");
    EXPECT_EQ(s.GetCount(), 2u);
    s.Wait();
    s.Wait();
    EXPECT_EQ(s.GetCount(), 0u);
}

TEST(CSemaphore, ImpossibleLimitsAssert) {
    EXPECT_ASSERT(CSemaphore(0, 0), "m_semaphore");
    EXPECT_ASSERT(CSemaphore(5, 3), "m_semaphore");
}

TEST(CSemaphore, WaitBlocksUntilAUnitIsReleased) {
    CSemaphore s(0, 1);
    std::atomic<bool> through{false};
    CWaiters waiter;
    waiter.Start(1, [&] {
        s.Wait();
        through = true;
    });
    EXPECT_TRUE(waiter.WaitUntilBlocked());
    EXPECT_FALSE(through.load());
    s.Release();
    waiter.Join();
    EXPECT_TRUE(through.load());
    EXPECT_EQ(s.GetCount(), 0u);
}

TEST(CSemaphore, ProducersAndConsumersLoseNoUnit) {
    constexpr u32 PAIRS = 4, UNITS = 20000;
    CSemaphore s(0, PAIRS * UNITS);
    std::vector<std::thread> threads;
    for (u32 i = 0; i < PAIRS; ++i) {
        threads.emplace_back([&] {
            for (u32 n = 0; n < UNITS; ++n)
                s.Wait();
        });
        threads.emplace_back([&] {
            for (u32 n = 0; n < UNITS; ++n)
                s.Release();
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(s.GetCount(), 0u);
}

// ---- Interlocked operations --------------------------------------------------------------------

TEST(Atomic, ResultsAreTheNewOrPreviousValueAsDocumented) {
    u32 v = 0xFFFFFFFE;
    EXPECT_EQ(AtomicIncrement(&v), 0xFFFFFFFFu);
    EXPECT_EQ(AtomicIncrement(&v), 0u);  // wraps
    EXPECT_EQ(AtomicDecrement(&v), 0xFFFFFFFFu);
    EXPECT_EQ(AtomicAdd(&v, 5), 0xFFFFFFFFu);
    EXPECT_EQ(v, 4u);
    EXPECT_EQ(AtomicExchange(&v, 9), 4u);
    EXPECT_FALSE(AtomicCompareExchange(&v, 8, 1));
    EXPECT_EQ(v, 9u);
    EXPECT_TRUE(AtomicCompareExchange(&v, 9, 1));
    EXPECT_EQ(v, 1u);

    u64 w = 0xFFFFFFFFull;
    EXPECT_EQ(AtomicAdd64(&w, 1u), 0xFFFFFFFFull);  // carries into the high word
    EXPECT_EQ(w, 0x100000000ull);
    EXPECT_EQ(AtomicAdd64(&w, 0xFFFFFFFFu), 0x100000000ull);  // a 32-bit addend is unsigned
    EXPECT_EQ(w, 0x1FFFFFFFFull);
    EXPECT_EQ(AtomicExchange64(&w, 0x123456789ABCDEF0ull), 0x1FFFFFFFFull);
    EXPECT_FALSE(AtomicCompareExchange64(&w, 0x9ABCDEF0ull, 0));  // the high word counts
    EXPECT_TRUE(AtomicCompareExchange64(&w, 0x123456789ABCDEF0ull, 7));
    EXPECT_EQ(w, 7u);
}

TEST(Atomic, ConcurrentUpdatesLoseNothing) {
    constexpr u32 THREADS = 6, ROUNDS = 100000;
    u32 counter = 0, casCounter = 0;
    u64 wide = 0;
    std::vector<std::thread> threads;
    for (u32 t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            for (u32 i = 0; i < ROUNDS; ++i) {
                AtomicIncrement(&counter);
                AtomicAdd64(&wide, 0xFFFFFFFFu);
                // An increment built on compare-exchange, as lock-free lists do.
                u32 seen;
                do
                    seen = __atomic_load_n(&casCounter, __ATOMIC_RELAXED);
                while (!AtomicCompareExchange(&casCounter, seen, seen + 1));
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter, THREADS * ROUNDS);
    EXPECT_EQ(casCounter, THREADS * ROUNDS);
    EXPECT_EQ(wide, u64(THREADS) * ROUNDS * 0xFFFFFFFFull);
}
