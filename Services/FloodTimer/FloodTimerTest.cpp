#include "Services/FloodTimer/FloodTimer.h"

#include "Core/Platform/Sync.h"
#include "Core/Platform/Time.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr u32 MAX = 180000;
constexpr u32 CHARGE = 3000;

TEST(FloodTimerTest, FiftyNineChargesAtOneInstantAndTheSixtiethIsRefused) {
    // Across the tick counter's wrap too.
    for (u32 now : {1000000u, 0u, 0x7FFFFFFFu, 0xFFFFFFFFu - 100000u}) {
        FloodTimer timer;
        timer.m_time = now;
        for (u32 i = 0; i < 59; ++i)
            ASSERT_TRUE(timer.ChargeAt(CHARGE, MAX, now)) << i;
        EXPECT_EQ(177000u, timer.DebtMs(MAX, now));
        EXPECT_FALSE(timer.ChargeAt(CHARGE, MAX, now)) << "180,000 is not below the maximum";
        EXPECT_EQ(177750u, timer.DebtMs(MAX, now)) << "a refused charge still adds a quarter";
    }
}

TEST(FloodTimerTest, CreditComesBackWithTheClock) {
    Testing::CFakeClock clock;
    FloodTimer timer;
    timer.Init();
    EXPECT_EQ(TimeGetTime(), timer.m_time);
    u32 accepted = 0;
    while (timer.Charge(CHARGE, MAX))
        ++accepted;
    EXPECT_EQ(59u, accepted);
    EXPECT_FALSE(timer.Charge(CHARGE, MAX));  // two refusals: 178,500 ms owed
    EXPECT_EQ(178500u, timer.DebtMs(MAX, TimeGetTime()));
    clock.AdvanceMs(1500);  // 177,000 owed: the next charge would reach exactly the maximum
    EXPECT_FALSE(timer.Charge(CHARGE, MAX));
    clock.AdvanceMs(751);   // the refusal's 750 paid back, and one more millisecond
    EXPECT_TRUE(timer.Charge(CHARGE, MAX));
    EXPECT_FALSE(timer.Charge(CHARGE, MAX));
}

TEST(FloodTimerTest, IdleTimeEarnsNoMoreThanTheMaximum) {
    Testing::CFakeClock clock;
    FloodTimer timer;
    timer.Init();
    clock.AdvanceMs(3600 * 1000);  // an hour idle
    u32 accepted = 0;
    while (timer.Charge(CHARGE, MAX))
        ++accepted;
    EXPECT_EQ(59u, accepted);
}

TEST(FloodTimerTest, ATimeTooFarAheadIsResetToNow) {
    const u32 now = 5000000;
    struct Case {
        u32 time;
        bool accepted;
        u32 debtBefore;
    } const cases[] = {
        {now + 3 * MAX + 1, true, 0},        // stale or wrapped: reset
        {now - 1, true, 0},                  // in the past: reset
        {now + 3 * MAX, false, 3 * MAX},     // at the limit: kept, refused
        {now + MAX - CHARGE - 1, true, MAX - CHARGE - 1},
        {now + MAX - CHARGE, false, MAX - CHARGE},
    };
    for (const Case& c : cases) {
        FloodTimer timer;
        timer.m_time = c.time;
        EXPECT_EQ(c.debtBefore, timer.DebtMs(MAX, now)) << c.time - now;
        EXPECT_EQ(c.accepted, timer.ChargeAt(CHARGE, MAX, now)) << c.time - now;
    }
}

TEST(FloodTimerTest, RefusalsNeverPushBeyondThreeTimesTheMaximum) {
    FloodTimer timer;
    timer.m_time = 0;
    const u32 max = 1000;
    for (u32 i = 0; i < 10000; ++i) {
        timer.ChargeAt(999, max, 0);
        ASSERT_LE(timer.DebtMs(max, 0), 3 * max);
    }
    EXPECT_EQ(3 * max, timer.DebtMs(max, 0));
    EXPECT_EQ(0u, timer.DebtMs(max, 3 * max + 1)) << "paid off";
}

// The same rule in unbounded integers: the timer's 32-bit ticks must agree with it wherever the
// clock starts, the counter's wrap included.
TEST(FloodTimerTest, AgreesWithAnUnboundedModelAcrossTheWrap) {
    std::mt19937 rng(17);
    for (u32 start : {0u, 0x7FFF0000u, 0xFFFF0000u}) {
        FloodTimer timer;
        timer.m_time = start;
        i64 modelTime = 0;
        i64 clock = 0;
        for (u32 i = 0; i < 100000; ++i) {
            clock += rng() % 4 ? 0 : rng() % 5000;
            u32 max = 1000 + rng() % 200000;
            u32 charge = rng() % max;
            i64 limit = clock + 3 * i64(max);
            if (modelTime < clock || modelTime > limit)
                modelTime = clock;
            bool expected = modelTime + charge - clock < max;
            if (expected) {
                modelTime += charge;
            } else {
                modelTime += charge / 4;
                if (modelTime > limit)
                    modelTime = limit;
            }
            u32 now = u32(start + u64(clock));
            ASSERT_EQ(expected, timer.ChargeAt(charge, max, now)) << i;
            ASSERT_EQ(u32(start + u64(modelTime)), timer.m_time) << i;
        }
    }
}

TEST(FloodTimerTest, ChargesAtOrAboveTheMaximumAssert) {
    FloodTimer timer;
    timer.m_time = 0;
    EXPECT_ASSERT(timer.ChargeAt(MAX, MAX, 0), "chargeMs < maxChargeMs");
    EXPECT_ASSERT(timer.ChargeAt(1, 715827883, 0), "maxChargeMs <= MAX_INT / 3");
    EXPECT_TRUE(timer.ChargeAt(1, 715827882, 0));
}

TEST(FloodTimerTest, ASharedTimerUnderItsOwnersLockAcceptsFiftyNine) {
    Testing::CFakeClock clock;
    FloodTimer timer;
    timer.Init();
    CCritSect lock;
    std::atomic<u32> accepted{0};
    std::vector<std::thread> threads;
    for (u32 t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (u32 i = 0; i < 100; ++i) {
                lock.Enter();
                bool ok = timer.Charge(CHARGE, MAX);
                lock.Leave();
                if (ok)
                    accepted.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(59u, accepted.load());
}

}  // namespace
