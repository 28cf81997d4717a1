// The timer service on the fake clock: every pass is asked for (Testing::IoTimerSync) after the
// clock has moved, so what ran is exactly what was due.
#include "Services/IoTimer/IoTimer.h"

#include "Core/Platform/Log.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Core/Platform/Thread.h"
#include "Core/Platform/Time.h"
#include "Services/IoTimer/Testing/IoTimerTesting.h"
#include "Testing/Testing.h"

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

using Testing::IoTimerSync;

// One timer's procedure: answers from a script of delays (then IO_TIMER_STOP), or from a function.
struct CProc {
    std::vector<u32> answers;
    std::function<u32()> fn;
    std::atomic<u32> calls{0};
    std::vector<u32> callTicks;  // the fake tick of each call
    std::atomic<u32> threadId{0};
    IoTimer* timer = nullptr;
    std::atomic<u32> destroyed{0};

    static u32 Call(void* param) {
        CProc* self = static_cast<CProc*>(param);
        const u32 call = self->calls.fetch_add(1);
        self->callTicks.push_back(TimeGetTime());
        self->threadId = ThreadGetCurrentId();
        if (self->fn)
            return self->fn();
        return call < self->answers.size() ? self->answers[call] : IO_TIMER_STOP;
    }
    static void Destroy(void* param) { static_cast<CProc*>(param)->destroyed.fetch_add(1); }
};

// The order in which procedures ran, across timers.
std::mutex s_orderLock;
std::vector<int> s_order;

template <int N>
u32 Ordered(void*) {
    std::lock_guard<std::mutex> guard(s_orderLock);
    s_order.push_back(N);
    return IO_TIMER_STOP;
}

// Waits until the thread sleeps in the system (the wait loop of IoTimerDelete sleeps a
// millisecond at a time). Where the system hides the threads' system calls this cannot be seen,
// and the caller's check of the order of events still holds, only less sharply.
bool WaitUntilSleeping(pid_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    if (!std::ifstream(path))
        return true;
    return Testing::WaitUntil([&] {
        std::ifstream in(path);
        long number = -1;
        return in >> number && (number == SYS_nanosleep || number == SYS_clock_nanosleep);
    });
}

class IoTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Testing::IoTimerReset();
        LogResetForTests();
        m_log.emplace();
        s_order.clear();
    }
    void TearDown() override {
        Testing::IoTimerReset();
        m_log.reset();
        LogResetForTests();
    }

    IoTimer* Create(CProc& proc, u32 delay) {
        IoTimerCreate(&proc.timer, CProc::Call, delay, IO_TIMER_NAME, &proc);
        return proc.timer;
    }
    void Advance(u32 ms) {
        m_clock.AdvanceMs(ms);
        IoTimerSync();
    }

    Testing::CFakeClock m_clock;
    std::optional<Testing::CLogCapture> m_log;
};

TEST_F(IoTimerTest, RunsWhenDueOnTheIoTimerThreadWithTheAnsweredDelay) {
    CProc proc;
    proc.answers = {300, IO_TIMER_STOP};
    Create(proc, 100);
    const u32 start = TimeGetTime();
    Advance(99);
    EXPECT_EQ(proc.calls.load(), 0u);
    Advance(1);
    ASSERT_EQ(proc.calls.load(), 1u);
    EXPECT_NE(proc.threadId.load(), ThreadGetCurrentId());
    EXPECT_EQ(Testing::Utf8(ThreadGetName(proc.threadId)), "IoTimer");
    Advance(299);
    EXPECT_EQ(proc.calls.load(), 1u);
    Advance(1);
    EXPECT_EQ(proc.calls.load(), 2u);
    Advance(100000);
    EXPECT_EQ(proc.calls.load(), 2u) << "IO_TIMER_STOP leaves it unqueued";
    EXPECT_EQ(proc.callTicks, (std::vector<u32>{start + 100, start + 400}));
    IoTimerDelete(proc.timer, IO_TIMER_DELETE_WAIT);
}

TEST_F(IoTimerTest, AStoppedTimerWaitsUntilArmed) {
    CProc proc;
    proc.answers = {IO_TIMER_STOP};
    Create(proc, IO_TIMER_STOP);
    Advance(1000000);
    EXPECT_EQ(proc.calls.load(), 0u);
    IoTimerSet(proc.timer, 10);
    Advance(9);
    EXPECT_EQ(proc.calls.load(), 0u);
    Advance(1);
    EXPECT_EQ(proc.calls.load(), 1u);
    // Armed and then stopped again before it was due.
    IoTimerSet(proc.timer, 10);
    IoTimerSet(proc.timer, IO_TIMER_STOP);
    Advance(100);
    EXPECT_EQ(proc.calls.load(), 1u);
    IoTimerDelete(proc.timer, 0);
}

TEST_F(IoTimerTest, ADelayOfZeroRunsAgainWithoutTheClockMoving) {
    CProc proc;
    proc.answers = {0, 0, IO_TIMER_STOP};
    Create(proc, 0);
    IoTimerSync();
    EXPECT_EQ(proc.calls.load(), 3u);
    const u32 now = TimeGetTime();
    EXPECT_EQ(proc.callTicks, (std::vector<u32>{now, now, now}));
    IoTimerDelete(proc.timer, 0);
}

TEST_F(IoTimerTest, TimersDueOnTheSameTickAllRunInOnePass) {
    IoTimer* timers[3];
    IoTimerCreate(&timers[0], Ordered<0>, 50, IO_TIMER_NAME, nullptr);
    IoTimerCreate(&timers[1], Ordered<1>, 50, IO_TIMER_NAME, nullptr);
    IoTimerCreate(&timers[2], Ordered<2>, 49, IO_TIMER_NAME, nullptr);
    Advance(50);
    std::lock_guard<std::mutex> guard(s_orderLock);
    ASSERT_EQ(s_order.size(), 3u);
    EXPECT_EQ(s_order[0], 2) << "the earlier due time first";
    EXPECT_EQ(std::set<int>(s_order.begin() + 1, s_order.end()), (std::set<int>{0, 1}));
    for (IoTimer* timer : timers)
        IoTimerDelete(timer, 0);
}

TEST_F(IoTimerTest, DueTimesKeepTheirOrderAcrossTheTickWrap) {
    // Move the fake tick to 30 ms before the wrap.
    m_clock.AdvanceMs(u64(0xFFFFFFFFu - TimeGetTime()) - 29);
    ASSERT_EQ(TimeGetTime(), 0xFFFFFFE2u);
    IoTimer* timers[3];
    IoTimerCreate(&timers[0], Ordered<0>, 60, IO_TIMER_NAME, nullptr);  // after the wrap
    IoTimerCreate(&timers[1], Ordered<1>, 10, IO_TIMER_NAME, nullptr);  // before it
    IoTimerCreate(&timers[2], Ordered<2>, 35, IO_TIMER_NAME, nullptr);  // just after
    Advance(10);
    Advance(25);
    {
        std::lock_guard<std::mutex> guard(s_orderLock);
        EXPECT_EQ(s_order, (std::vector<int>{1, 2}));
    }
    Advance(24);
    {
        std::lock_guard<std::mutex> guard(s_orderLock);
        EXPECT_EQ(s_order.size(), 2u);
    }
    Advance(1);
    {
        std::lock_guard<std::mutex> guard(s_orderLock);
        EXPECT_EQ(s_order, (std::vector<int>{1, 2, 0}));
    }
    for (IoTimer* timer : timers)
        IoTimerDelete(timer, 0);
}

TEST_F(IoTimerTest, ANegativeDelayIsLoggedOnceAndBecomesTwoMinutes) {
    CProc proc;
    proc.answers = {0x80000000u, 0xFFFFFFFEu, IO_TIMER_STOP};
    Create(proc, 5);
    Advance(5);
    ASSERT_EQ(proc.calls.load(), 1u);
    const std::vector<std::string> lines = m_log->Utf8Lines(LOG_ERROR);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ExeTimer: negative sleep from "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("IoTimerTest.cpp:"), std::string::npos) << "names the creator";

    Advance(IO_TIMER_NEGATIVE_SLEEP_MS - 1);
    EXPECT_EQ(proc.calls.load(), 1u);
    Advance(1);
    EXPECT_EQ(proc.calls.load(), 2u);
    Advance(IO_TIMER_NEGATIVE_SLEEP_MS);
    EXPECT_EQ(proc.calls.load(), 3u);
    EXPECT_EQ(m_log->Utf8Lines(LOG_ERROR).size(), 1u) << "once per timer";
    IoTimerDelete(proc.timer, 0);
}

TEST_F(IoTimerTest, ArmingFromInsideTheProcedureKeepsTheEarlierTime) {
    struct Case {
        u32 armed;
        u32 answered;
        u32 next;
    };
    const Case cases[] = {{50, 1000, 50}, {1000, 50, 50}, {70, IO_TIMER_STOP, 70}};
    for (const Case& c : cases) {
        CProc proc;
        bool first = true;
        proc.fn = [&] {
            if (!first)
                return IO_TIMER_STOP;
            first = false;
            IoTimerSet(proc.timer, c.armed);
            return c.answered;
        };
        Create(proc, 1);
        Advance(1);
        ASSERT_EQ(proc.calls.load(), 1u);
        Advance(c.next - 1);
        EXPECT_EQ(proc.calls.load(), 1u) << c.armed << " / " << c.answered;
        Advance(1);
        EXPECT_EQ(proc.calls.load(), 2u) << c.armed << " / " << c.answered;
        IoTimerDelete(proc.timer, IO_TIMER_DELETE_WAIT);
    }
}

TEST_F(IoTimerTest, DestroyProcedureRunsOnTheThreadAndTheProcedureNeverAgain) {
    CProc proc;
    proc.answers = {10, 10, 10};
    Create(proc, 10);
    Advance(10);
    ASSERT_EQ(proc.calls.load(), 1u);
    IoTimerDestroyAsync(proc.timer, CProc::Destroy);
    ASSERT_TRUE(Testing::WaitUntil([&] { return proc.destroyed == 1; }));
    Advance(100);
    EXPECT_EQ(proc.calls.load(), 1u);
    EXPECT_EQ(proc.destroyed.load(), 1u);
}

TEST_F(IoTimerTest, DeleteWaitsForAProcedureInProgress) {
    Testing::CGate gate;
    CProc proc;
    std::atomic<bool> procDone{false};
    proc.fn = [&] {
        gate.Pass();
        procDone = true;
        return 10u;
    };
    Create(proc, 0);
    std::thread kick([] { IoTimerSync(); });
    ASSERT_TRUE(gate.WaitUntilHeld());
    std::atomic<pid_t> deleterTid{0};
    std::atomic<bool> doneAtReturn{false};
    std::thread deleter([&] {
        deleterTid = pid_t(syscall(SYS_gettid));
        IoTimerDelete(proc.timer, IO_TIMER_DELETE_WAIT);
        doneAtReturn = procDone.load();
    });
    ASSERT_TRUE(Testing::WaitUntil([&] { return deleterTid.load() != 0; }));
    EXPECT_TRUE(WaitUntilSleeping(deleterTid.load()));
    gate.Open();
    deleter.join();
    kick.join();
    EXPECT_TRUE(doneAtReturn.load()) << "the delete returned before the procedure ended";
    Advance(1000);
    EXPECT_EQ(proc.calls.load(), 1u);
}

TEST_F(IoTimerTest, DeletingWithTheWaitFlagFromTheOwnProcedureAsserts) {
    CProc proc;
    std::atomic<bool> raised{false};
    proc.fn = [&] {
        try {
            IoTimerDelete(proc.timer, IO_TIMER_DELETE_WAIT);
        } catch (const ErrorRaised& e) {
            Testing::HandleRaised(e);
            raised = true;
        }
        return 5u;
    };
    Testing::TakeReports();
    Create(proc, 0);
    IoTimerSync();
    EXPECT_TRUE(raised.load());
    EXPECT_TRUE(Testing::OneReport("!IoTimerIsThread() || s_running != timer"));
    Advance(100);
    EXPECT_EQ(proc.calls.load(), 1u) << "the timer was still deleted";
}

TEST_F(IoTimerTest, DestroyingTwiceAssertsAndShutdownAssertsOnQueuedTimers) {
    // The thread is held in another timer's procedure, so the first destroy is still pending
    // when the second comes.
    Testing::CGate gate;
    CProc holder, a, b;
    holder.fn = [&] {
        gate.Pass();
        return IO_TIMER_STOP;
    };
    Create(holder, 0);
    std::thread kick([] { IoTimerSync(); });
    ASSERT_TRUE(gate.WaitUntilHeld());
    Create(a, IO_TIMER_STOP);
    IoTimerDestroyAsync(a.timer, CProc::Destroy);
    EXPECT_ASSERT(IoTimerDestroyAsync(a.timer, CProc::Destroy), "!timer->deleteLink.IsLinked()");
    gate.Open();
    kick.join();
    IoTimerDelete(holder.timer, IO_TIMER_DELETE_WAIT);
    Create(b, 1000);
    // The delete list is emptied (destroy procedures run) before the check.
    EXPECT_ASSERT(IoTimerShutdown(), "!s_timerProcs.Root()");
    EXPECT_EQ(a.destroyed.load(), 1u);
    EXPECT_EQ(b.calls.load(), 0u);
}

}  // namespace
