// The STS timer service on the fake clock: each pass is asked for (Testing::StsTimerSync) after
// the clock has moved, so what ran is exactly what was due. The service's thread stays stopped
// except where it is the subject: it posts a pass of its own whenever it finds a timer due, and
// such a pass, run between a test's steps, would run what the test means for its own pass.
#include "Services/StsLib/StsTimer.h"

#include "Core/Platform/Log.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Core/Platform/Thread.h"
#include "Core/Platform/ThreadPool.h"
#include "Core/Platform/Time.h"
#include "Services/StsLib/Testing/StsLibTesting.h"
#include "Testing/Testing.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::mutex s_timerOrderLock;
std::vector<int> s_timerOrder;

// A timer owner answering from a function, recording its calls.
class CTestTimer final : public CStsTimerPart {
public:
    explicit CTestTimer(int tag = 0) : m_tag(tag) {}
    ~CTestTimer() { StsTimerDelete(this); }

    u32 OnTimer() override {
        m_calls.fetch_add(1);
        m_ticks.push_back(TimeGetTime());
        {
            std::lock_guard<std::mutex> guard(s_timerOrderLock);
            s_timerOrder.push_back(m_tag);
        }
        return m_fn ? m_fn() : STS_TIMER_STOP;
    }

    int m_tag;
    std::function<u32()> m_fn;
    std::atomic<u32> m_calls{0};
    std::vector<u32> m_ticks;
};

class StsTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ThreadPoolResetForTests();
        ThreadPoolSetThreadPoolCount(THREAD_POOL_SOCKET, 1);
        LogResetForTests();
        s_timerOrder.clear();
        m_start = TimeGetTime();
    }
    // The pools stop before the fake clock they read goes away.
    void TearDown() override {
        StsTimerStop();
        ThreadPoolResetForTests();
    }

    Testing::CFakeClock m_clock;
    u32 m_start = 0;
};

TEST_F(StsTimerTest, FiresInDueOrderOnlyWhenDue) {
    CTestTimer a(1), b(2), c(3);
    StsTimerSet(&a, 30, false);
    StsTimerSet(&b, 10, false);
    StsTimerSet(&c, 20, false);
    m_clock.AdvanceMs(9);
    Testing::StsTimerSync();
    EXPECT_TRUE(s_timerOrder.empty());
    m_clock.AdvanceMs(21);
    Testing::StsTimerSync();
    EXPECT_EQ(s_timerOrder, (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(Testing::StsTimerQueued(), 0u);
}

TEST_F(StsTimerTest, ZeroDelayRunsAgainInTheSamePassAfterEarlierTimers) {
    CTestTimer a(1), b(2);
    a.m_fn = [&] { return a.m_calls.load() == 1 ? 0u : STS_TIMER_STOP; };
    StsTimerSet(&a, 0, false);
    StsTimerSet(&b, 5, false);
    m_clock.AdvanceMs(10);
    Testing::StsTimerSync();
    // a's second run is due at 10, after b's 5: both in the one pass.
    EXPECT_EQ(s_timerOrder, (std::vector<int>{1, 2, 1}));
}

TEST_F(StsTimerTest, KeepSoonerAndDisarm) {
    CTestTimer a(1);
    StsTimerSet(&a, 100, false);
    StsTimerSet(&a, 200, true);   // the earlier time stays
    StsTimerSet(&a, STS_TIMER_STOP, true);  // nothing changes
    m_clock.AdvanceMs(100);
    Testing::StsTimerSync();
    EXPECT_EQ(a.m_calls.load(), 1u);

    StsTimerSet(&a, 100, false);
    StsTimerSet(&a, 300, false);  // replaced without keepSooner
    m_clock.AdvanceMs(100);
    Testing::StsTimerSync();
    EXPECT_EQ(a.m_calls.load(), 1u);
    StsTimerSet(&a, STS_TIMER_STOP, false);  // disarmed
    m_clock.AdvanceMs(1000);
    Testing::StsTimerSync();
    EXPECT_EQ(a.m_calls.load(), 1u);
    EXPECT_EQ(Testing::StsTimerQueued(), 0u);
}

TEST_F(StsTimerTest, NegativeDelayWaits120SecondsAndIsLoggedOncePerTimer) {
    Testing::CLogCapture log;
    CTestTimer a(1), b(2);
    StsTimerSet(&a, 0x80000000u, false);
    StsTimerSet(&a, 0xFFFFFFFEu, false);
    StsTimerSet(&b, 0x90000000u, false);
    m_clock.AdvanceMs(119999);
    Testing::StsTimerSync();
    EXPECT_EQ(a.m_calls.load(), 0u);
    m_clock.AdvanceMs(1);
    Testing::StsTimerSync();
    EXPECT_EQ(a.m_calls.load(), 1u);
    EXPECT_EQ(b.m_calls.load(), 1u);
    const std::vector<std::string> lines = log.Utf8Lines(LOG_ERROR);
    ASSERT_EQ(lines.size(), 2u);  // one per timer
    EXPECT_NE(lines[0].find("StsTimer: negative sleep from "), std::string::npos);
}

TEST_F(StsTimerTest, FireTimesWrapAroundTheTick) {
    // Put the tick just before its wrap: a timer across it still fires in order.
    m_clock.AdvanceMs(u64(0xFFFFFFF0u - TimeGetTime()));
    CTestTimer a(1), b(2);
    StsTimerSet(&a, 40, false);
    StsTimerSet(&b, 5, false);
    m_clock.AdvanceMs(40);
    Testing::StsTimerSync();
    EXPECT_EQ(s_timerOrder, (std::vector<int>{2, 1}));
}

TEST_F(StsTimerTest, ReArmFromAnotherThreadDuringTheCallbackWins) {
    Testing::CGate gate;
    CTestTimer a(1);
    a.m_fn = [&] {
        if (a.m_calls.load() == 1)
            gate.Pass();
        return 1000u;
    };
    StsTimerSet(&a, 0, false);
    std::thread pass([] { Testing::StsTimerSync(); });
    ASSERT_TRUE(gate.WaitUntilHeld());
    StsTimerSet(&a, 5, false);
    gate.Open();
    pass.join();
    m_clock.AdvanceMs(5);
    Testing::StsTimerSync();
    EXPECT_EQ(a.m_calls.load(), 2u);
    ASSERT_EQ(a.m_ticks.size(), 2u);
    EXPECT_EQ(a.m_ticks[1] - a.m_ticks[0], 5u);
}

TEST_F(StsTimerTest, DeleteFromItsOwnCallbackDoesNotBlockNorFreeEarly) {
    auto* a = new CTestTimer(1);
    std::atomic<bool> returned{false};
    a->m_fn = [&] {
        StsTimerDelete(a);
        EXPECT_EQ(a->m_timer, nullptr);
        returned = true;
        // Re-arming answer after the delete: the record must not be used for a firing.
        return 10u;
    };
    StsTimerSet(a, 0, false);
    Testing::StsTimerSync();
    EXPECT_TRUE(returned);
    delete a;
    m_clock.AdvanceMs(100);
    Testing::StsTimerSync();
    EXPECT_EQ(Testing::StsTimerQueued(), 0u);
}

TEST_F(StsTimerTest, DeleteFromAnotherThreadWaitsForTheRunningCallback) {
    Testing::CGate gate;
    auto* a = new CTestTimer(1);
    std::atomic<bool> callbackDone{false};
    a->m_fn = [&] {
        gate.Pass();
        callbackDone = true;
        return 0u;
    };
    StsTimerSet(a, 0, false);
    std::thread pass([] { Testing::StsTimerSync(); });
    ASSERT_TRUE(gate.WaitUntilHeld());

    std::atomic<u32> deleterId{0};
    std::atomic<bool> deleted{false};
    std::thread deleter([&] {
        deleterId = ThreadGetCurrentId();
        StsTimerDelete(a);
        EXPECT_TRUE(callbackDone.load());
        deleted = true;
    });
    ASSERT_TRUE(Testing::WaitUntil([&] { return deleterId.load() != 0; }));
    ASSERT_TRUE(Testing::WaitUntilBlocked(deleterId.load()));
    EXPECT_FALSE(deleted.load());
    gate.Open();
    deleter.join();
    pass.join();
    EXPECT_TRUE(deleted.load());
    EXPECT_EQ(a->m_calls.load(), 1u);  // the callback's answer 0 does not run it again
    delete a;
    Testing::StsTimerSync();
    EXPECT_EQ(Testing::StsTimerQueued(), 0u);
}

TEST_F(StsTimerTest, TheThreadPostsDuePassesOnItsOwn) {
    // Real waiting on the thread: a timer due now runs without a test pass.
    StsTimerStart();
    CTestTimer a(1);
    StsTimerSet(&a, 0, false);
    EXPECT_TRUE(Testing::WaitUntil([&] { return a.m_calls.load() == 1; }));
    EXPECT_NE(Testing::FindThread("StsTimer"), 0u);
}

}  // namespace
