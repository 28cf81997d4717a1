#include "Services/Timer/Timer.h"

#include "Core/Basics/Str.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Core/Platform/Thread.h"
#include "Core/Platform/Time.h"
#include "Services/Timer/Testing/TimerTesting.h"
#include "Testing/Testing.h"

#include <atomic>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A notify object that answers OnTimer from a script of results (then TIMER_SLEEP_NEVER), or from
// a function when one is given.
class CNotify final : public ITimerNotify {
public:
    explicit CNotify(std::vector<i32> results = {}) : m_results(std::move(results)) {}

    i32 OnTimer() override {
        u32 call = m_calls.fetch_add(1);
        m_threadId = ThreadGetCurrentId();
        if (m_onTimer)
            return m_onTimer();
        return call < m_results.size() ? m_results[call] : TIMER_SLEEP_NEVER;
    }
    void OnTimerDeleted() override {
        m_deleted.fetch_add(1);
        m_deletedThreadId = ThreadGetCurrentId();
    }

    std::vector<i32> m_results;
    std::function<i32()> m_onTimer;
    std::atomic<u32> m_calls{0};
    std::atomic<u32> m_deleted{0};
    std::atomic<u32> m_threadId{0};
    std::atomic<u32> m_deletedThreadId{0};
};

class TimerTest : public ::testing::Test {
protected:
    // The log's reset drops every callback: the capture comes after it and goes before the next.
    void SetUp() override {
        TimerResetForTests();
        LogResetForTests();
        m_log.emplace();
    }
    void TearDown() override {
        TimerResetForTests();
        m_log.reset();
        LogResetForTests();
    }

    u32 NegativeSleepWarnings() const {
        u32 count = 0;
        for (const std::u16string& line : m_log->Lines(LOG_ERROR))
            count += line.find(u"Timer: negative sleep from ") != std::u16string::npos;
        return count;
    }

    // Moves the clock and lets the timer thread catch up.
    void Advance(u64 ms) {
        m_clock.AdvanceMs(ms);
        TimerSyncForTests();
    }
    static void Destroy(CTimer* timer) {
        timer->TimerDelete();
        timer->TimerRelease();
    }

    Testing::CFakeClock m_clock;
    std::optional<Testing::CLogCapture> m_log;
};

struct ScheduleCase {
    const char* name;
    i32 createSleep;
    std::vector<i32> results;                      // what OnTimer answers, call by call
    std::vector<std::pair<u64, u32>> steps;         // {advance ms, calls expected by then}
    u32 warnings;
};

void PrintTo(const ScheduleCase& c, std::ostream* os) {
    *os << c.name;
}

class TimerScheduleTest : public TimerTest, public ::testing::WithParamInterface<ScheduleCase> {};

TEST_P(TimerScheduleTest, CallsFollowTheReturnedSleeps) {
    const ScheduleCase& c = GetParam();
    CNotify notify(c.results);
    CTimer* timer = nullptr;
    TimerCreate(&notify, c.createSleep, &timer);
    ASSERT_NE(timer, nullptr);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        Advance(c.steps[i].first);
        EXPECT_EQ(notify.m_calls.load(), c.steps[i].second) << "after step " << i;
    }
    EXPECT_EQ(NegativeSleepWarnings(), c.warnings);
    Destroy(timer);
    EXPECT_EQ(notify.m_deleted.load(), 1u);
}

const u64 LONG_MS = 10u * 60 * 1000;

INSTANTIATE_TEST_SUITE_P(
    Cases, TimerScheduleTest,
    ::testing::Values(
        ScheduleCase{"CreateZeroFiresAtOnce", 0, {TIMER_SLEEP_NEVER}, {{0, 1}, {LONG_MS, 1}}, 0},
        ScheduleCase{"CreateNeverStaysUnscheduled", TIMER_SLEEP_NEVER, {}, {{0, 0}, {LONG_MS, 0}}, 0},
        // At creation a negative delay is a tick in the past: due at once.
        ScheduleCase{"CreateMinusFiveIsDueAtOnce", -5, {TIMER_SLEEP_NEVER}, {{0, 1}}, 0},
        ScheduleCase{"FiresWhenDueNotBefore", 100, {}, {{99, 0}, {1, 1}, {LONG_MS, 1}}, 0},
        ScheduleCase{"ZeroCallsAgainInTheSamePass", 100, {0, 0, TIMER_SLEEP_NEVER},
                     {{99, 0}, {1, 3}, {LONG_MS, 3}}, 0},
        ScheduleCase{"Periodic", 100, {50, 50, TIMER_SLEEP_NEVER},
                     {{100, 1}, {49, 1}, {1, 2}, {50, 3}, {LONG_MS, 3}}, 0},
        ScheduleCase{"NeverFromOnTimerUnschedules", 0, {TIMER_SLEEP_NEVER}, {{0, 1}, {LONG_MS, 1}}, 0},
        ScheduleCase{"NegativeSleepWaitsTwoMinutesAndWarnsOnce", 0, {-5, -5, TIMER_SLEEP_NEVER},
                     {{0, 1}, {119999, 1}, {1, 2}, {119999, 2}, {1, 3}}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct UpdateCase {
    const char* name;
    i32 sleep;
    bool onlyIfSooner;
    i64 firesAtMs;  // after creation; -1: never
    u32 warnings;
};

void PrintTo(const UpdateCase& c, std::ostream* os) {
    *os << c.name;
}

class TimerUpdateTest : public TimerTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(TimerUpdateTest, UpdateOfATimerDueIn100Ms) {
    const UpdateCase& c = GetParam();
    CNotify notify;
    CTimer* timer = nullptr;
    TimerCreate(&notify, 100, &timer);
    timer->TimerUpdate(c.sleep, c.onlyIfSooner);
    if (c.firesAtMs < 0) {
        Advance(LONG_MS);
        EXPECT_EQ(notify.m_calls.load(), 0u);
    } else {
        Advance(u64(c.firesAtMs) - 1);
        EXPECT_EQ(notify.m_calls.load(), 0u);
        Advance(1);
        EXPECT_EQ(notify.m_calls.load(), 1u);
    }
    EXPECT_EQ(NegativeSleepWarnings(), c.warnings);
    Destroy(timer);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimerUpdateTest,
    ::testing::Values(UpdateCase{"LaterWithFlagKeepsTheEarlierTick", 500, true, 100, 0},
                      UpdateCase{"LaterWithoutFlagMovesIt", 500, false, 500, 0},
                      UpdateCase{"SoonerWithFlagMovesIt", 50, true, 50, 0},
                      UpdateCase{"NeverWithoutFlagUnschedules", TIMER_SLEEP_NEVER, false, -1, 0},
                      UpdateCase{"NeverWithFlagChangesNothing", TIMER_SLEEP_NEVER, true, 100, 0},
                      UpdateCase{"NegativeBecomesTwoMinutes", -5, false, 120000, 1},
                      UpdateCase{"NegativeWithFlagKeepsTheEarlierTick", -5, true, 100, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimerTest, UpdateArmsAnUnscheduledTimerAndWarnsOncePerTimer) {
    CNotify a, b;
    CTimer* ta = nullptr;
    CTimer* tb = nullptr;
    TimerCreate(&a, TIMER_SLEEP_NEVER, &ta);
    TimerCreate(&b, TIMER_SLEEP_NEVER, &tb);
    ta->TimerUpdate(-5, false);
    ta->TimerUpdate(-7, false);
    EXPECT_EQ(NegativeSleepWarnings(), 1u);
    tb->TimerUpdate(-1000, true);  // an unscheduled timer takes the tick even with the flag
    EXPECT_EQ(NegativeSleepWarnings(), 2u);
    Advance(TIMER_NEGATIVE_SLEEP_MS);
    EXPECT_EQ(a.m_calls.load(), 1u);
    EXPECT_EQ(b.m_calls.load(), 1u);
    // Each warning names its own notify object.
    char16_t expected[64];
    StrPrintf(expected, arrsize(expected), u"Timer: negative sleep from %p",
              static_cast<const void*>(static_cast<ITimerNotify*>(&b)));
    const std::vector<std::u16string> errors = m_log->Lines(LOG_ERROR);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[1].find(expected), std::u16string::npos);
    Destroy(ta);
    Destroy(tb);
}

TEST_F(TimerTest, RunsOnTheTimerThreadAndCallbacksMayScheduleOtherTimers) {
    CNotify second;
    CTimer* secondTimer = nullptr;
    TimerCreate(&second, TIMER_SLEEP_NEVER, &secondTimer);
    CNotify first;
    first.m_onTimer = [&] {
        secondTimer->TimerUpdate(0, false);  // no deadlock: the lock is not held here
        return TIMER_SLEEP_NEVER;
    };
    CTimer* firstTimer = nullptr;
    TimerCreate(&first, 10, &firstTimer);
    Advance(10);
    EXPECT_EQ(first.m_calls.load(), 1u);
    EXPECT_EQ(second.m_calls.load(), 1u);
    EXPECT_EQ(std::u16string(ThreadGetName(first.m_threadId.load())), u"TimerThread");
    EXPECT_NE(first.m_threadId.load(), ThreadGetCurrentId());
    Destroy(firstTimer);
    Destroy(secondTimer);
    EXPECT_EQ(std::u16string(ThreadGetName(first.m_deletedThreadId.load())), u"TimerThread");
}

TEST_F(TimerTest, TicksOrderAcrossTheWrapOfTheCounter) {
    Testing::CFakeClock nearWrap(u64(0xFFFFFFF0u) * 1000000u);
    TimerResetForTests();  // the thread reads the new clock from its start
    ASSERT_EQ(TimeGetTime(), 0xFFFFFFF0u);
    CNotify early, late;
    CTimer* lateTimer = nullptr;
    CTimer* earlyTimer = nullptr;
    TimerCreate(&late, 0x20, &lateTimer);    // due at 0x00000010, after the wrap
    TimerCreate(&early, 0x08, &earlyTimer);  // due at 0xFFFFFFF8
    nearWrap.AdvanceMs(8);
    TimerSyncForTests();
    EXPECT_EQ(early.m_calls.load(), 1u);
    EXPECT_EQ(late.m_calls.load(), 0u);
    nearWrap.AdvanceMs(0x17);  // now 0x0000000F
    TimerSyncForTests();
    EXPECT_EQ(late.m_calls.load(), 0u);
    nearWrap.AdvanceMs(1);
    TimerSyncForTests();
    EXPECT_EQ(late.m_calls.load(), 1u);
    Destroy(lateTimer);
    Destroy(earlyTimer);
    TimerResetForTests();  // before this clock goes
}

TEST_F(TimerTest, DeletedTimerIsNeverCalledAgainEvenWhenDue) {
    CNotify notify;
    CTimer* timer = nullptr;
    TimerCreate(&notify, 50, &timer);
    m_clock.AdvanceMs(50);  // due, but the thread has not looked yet
    timer->TimerDelete();
    u32 calls = notify.m_calls.load();
    EXPECT_LE(calls, 1u);
    EXPECT_EQ(notify.m_deleted.load(), 1u);
    timer->TimerUpdate(0, false);  // a deleted timer is not scheduled again
    Advance(LONG_MS);
    EXPECT_EQ(notify.m_calls.load(), calls);
    timer->TimerRelease();
    TimerSyncForTests();
    EXPECT_EQ(notify.m_deleted.load(), 1u);  // not a second time at the release
}

TEST_F(TimerTest, DeleteRacingABusyTimerStopsItsCalls) {
    // A timer that always answers 0 keeps the thread calling it; deletions must still get in,
    // and no call may start after TimerDelete has returned.
    for (int round = 0; round < 50; ++round) {
        std::atomic<bool> deleteReturned{false};
        std::atomic<u32> lateCalls{0};
        CNotify notify;
        notify.m_onTimer = [&] {
            if (deleteReturned.load())
                lateCalls.fetch_add(1);
            return 0;
        };
        CTimer* timer = nullptr;
        TimerCreate(&notify, 0, &timer);
        ASSERT_TRUE(Testing::WaitUntil([&] { return notify.m_calls.load() >= u32(round % 5 + 1); }));
        timer->TimerDelete();
        deleteReturned = true;
        TimerSyncForTests();
        EXPECT_EQ(lateCalls.load(), 0u) << "round " << round;
        EXPECT_EQ(notify.m_deleted.load(), 1u);
        timer->TimerRelease();
    }
}

TEST_F(TimerTest, LastReleaseWithoutDeleteTakesTheTimerOutOfService) {
    CNotify notify;
    CTimer* timer = nullptr;
    TimerCreate(&notify, 100, &timer);
    EXPECT_EQ(timer->GetRefCount(), 1u);
    timer->TimerRelease();
    TimerSyncForTests();
    EXPECT_EQ(notify.m_deleted.load(), 1u);
    Advance(LONG_MS);
    EXPECT_EQ(notify.m_calls.load(), 0u);
}

TEST_F(TimerTest, DeleteFromACallbackAssertsTheThread) {
    CNotify notify;
    CTimer* timer = nullptr;
    std::atomic<bool> raised{false};
    notify.m_onTimer = [&] {
        try {
            timer->TimerDelete();
        } catch (const ErrorRaised& e) {
            raised = true;
            Testing::HandleRaised(e);
        }
        return TIMER_SLEEP_NEVER;
    };
    TimerCreate(&notify, 0, &timer);
    TimerSyncForTests();
    EXPECT_TRUE(raised.load());
    EXPECT_TRUE(Testing::OneReport("!TimerIsThread()"));
    EXPECT_EQ(notify.m_deleted.load(), 0u);  // the assertion stopped it before any change
    Destroy(timer);
    EXPECT_EQ(notify.m_deleted.load(), 1u);
}

TEST_F(TimerTest, DeleteAndReleaseFromTheOwnCallbackCompleteWhenTheAssertionReturns) {
    CNotify notify;
    CTimer* timer = nullptr;
    notify.m_onTimer = [&] {
        timer->TimerDelete();  // asserts, then deletes at once instead of waiting for itself
        EXPECT_EQ(notify.m_deleted.load(), 1u);
        timer->TimerRelease();
        return 0;  // would call it again, were it not deleted
    };
    Testing::TakeReports();
    {
        Testing::CAssertReturns returns;
        TimerCreate(&notify, 0, &timer);
        TimerSyncForTests();
    }
    EXPECT_TRUE(Testing::OneReport("!TimerIsThread()"));
    Advance(LONG_MS);
    EXPECT_EQ(notify.m_calls.load(), 1u);
    EXPECT_EQ(notify.m_deleted.load(), 1u);
}

TEST_F(TimerTest, AfterShutdownTimersNeverFireAndDeleteRunsOnTheCaller) {
    CNotify pending;
    CTimer* timer = nullptr;
    TimerCreate(&pending, 10, &timer);
    TimerShutdown();
    Advance(LONG_MS);
    EXPECT_EQ(pending.m_calls.load(), 0u);

    CNotify later;
    CTimer* laterTimer = nullptr;
    TimerCreate(&later, 0, &laterTimer);  // the thread does not start again
    // No thread that could fire it later: the stopped one leaves the system's list soon after its
    // join, and none comes back.
    EXPECT_TRUE(Testing::WaitUntil([] { return Testing::FindThread("TimerThread") == 0; }));
    EXPECT_EQ(later.m_calls.load(), 0u);

    timer->TimerDelete();
    EXPECT_EQ(pending.m_deleted.load(), 1u);
    EXPECT_EQ(pending.m_deletedThreadId.load(), ThreadGetCurrentId());
    timer->TimerRelease();
    EXPECT_EQ(pending.m_deleted.load(), 1u);  // once only
    laterTimer->TimerRelease();
    EXPECT_EQ(later.m_deleted.load(), 1u);
}

}  // namespace
