#include "Core/Platform/Platform.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Core/Platform/Thread.h"
#include "Engine/Event/Testing/EvtTestUtil.h"

#include <atomic>
#include <thread>
#include <unistd.h>

namespace {

using namespace EvtTest;

// ---------------------------------------------------------------------------------------------
// Frame limiter
// ---------------------------------------------------------------------------------------------
Testing::CFakeClock* s_clock = nullptr;
u32 s_sleeps = 0;
u32 s_pauses = 0;
i64 s_sleepShiftMs = 10;  // how far a sleep moves the clock

void FakeSleep(u32 ms) {
    EXPECT_EQ(ms, 10u);
    ++s_sleeps;
    s_clock->AdvanceNs(u64(s_sleepShiftMs * 1000000));
}

// A pause is a processor hint of a few nanoseconds; here it stands for 1 ms so that the spin ends.
void FakePause() {
    ++s_pauses;
    s_clock->AdvanceMs(1);
}

// The limiter sleeps and spins on the clock; the fake clock's sleeps and pauses come here.

class EvtLimiterTest : public CEventTest {
protected:
    void SetUp() override {
        CEventTest::SetUp();
        s_clock = &m_clock;
        s_sleeps = s_pauses = 0;
        s_sleepShiftMs = 10;
        m_clock.OnSleep(FakeSleep);
        m_clock.OnPause(FakePause);
    }
};

TEST_F(EvtLimiterTest, SleepsInTenMillisecondStepsThenSpins) {
    const struct {
        u32 fps;
        u32 workMs;  // time the frame itself took
        u32 period;
        u32 sleeps;
        u32 pauses;
    } cases[] = {
        {0, 0, 0, 0, 0},       // no limit: no wait
        {3, 0, 333, 33, 3},    // 1000 / 3, integer division
        {25, 0, 40, 3, 10},
        {25, 15, 40, 2, 5},
        {25, 50, 40, 0, 0},    // a long frame waits for nothing
        {60, 0, 16, 1, 6},
        {1000, 0, 1, 0, 1},
        {2000, 0, 0, 0, 0},    // a period below 1 ms is no limit
    };
    for (const auto& c : cases) {
        EvtSetFrameRateLimit(c.fps);
        EXPECT_EQ(EvtGetFrameRateLimit(), c.fps);
        EXPECT_EQ(EvtGetFramePeriod(), c.period) << c.fps;
        s_sleeps = s_pauses = 0;
        u32 t0 = TimeGetTime();
        m_clock.AdvanceMs(c.workMs);
        EvtFrameLimiterWait(t0);
        EXPECT_EQ(s_sleeps, c.sleeps) << c.fps << " fps, " << c.workMs << " ms";
        EXPECT_EQ(s_pauses, c.pauses) << c.fps << " fps, " << c.workMs << " ms";
        u32 spent = TimeGetTime() - t0;
        EXPECT_EQ(spent, c.workMs > c.period ? c.workMs : c.period);
    }
}

TEST_F(EvtLimiterTest, AClockThatGoesBackEndsTheWait) {
    EvtSetFrameRateLimit(3);
    s_sleepShiftMs = -5000;
    EvtFrameLimiterWait(TimeGetTime());
    EXPECT_EQ(s_sleeps, 1u);
    EXPECT_EQ(s_pauses, 0u);
}

// ---------------------------------------------------------------------------------------------
// The client context thread
// ---------------------------------------------------------------------------------------------
std::mutex s_stepsLock;
std::vector<std::string> s_steps;
std::atomic<u32> s_frames{0};
std::atomic<bool> s_exited{false};
std::u16string s_threadName;
bool s_hadRole = false;

void Step(const std::string& step) {
    std::lock_guard<std::mutex> lock(s_stepsLock);
    s_steps.push_back(step);
}

void OnStart() {
    s_threadName = ThreadGetName(ThreadGetCurrentId());
    s_hadRole = ThreadRoleIs(THREAD_ROLE_CLIENT_CONTEXT);
    Step(PropContextGet() ? "start in a context" : "start");
}
void OnExit() {
    Step("exit");
    s_exited.store(true);
}
void OnDestroy() {
    Step("destroy");
}
void OnClientFrame(const EvtHandlerInfo*, const void*) {
    s_frames.fetch_add(1);
}
void OnQuit(const EvtHandlerInfo* info, const void*) {
    Step(info->mode & EVT_MODE_LIVE ? "quit live" : "quit");
}
void OnCreate(const EvtHandlerInfo* info, const void* data) {
    EventCreate create;
    bool ok = EventCreateUnpack(data, info->bytes, &create);
    Step(ok && create.userBytes == 2 ? "create" : "bad create");
    EvtHandlerAdd(EVENT_FRAME, OnClientFrame, 0);
    EvtHandlerAdd(EVENT_QUIT, OnQuit, 0);
}

class EvtClientTest : public CEventTest {
protected:
    void SetUp() override {
        CEventTest::SetUp();
        ThreadRoleResetForTests();
        s_steps.clear();
        s_frames.store(0);
        s_exited.store(false);
        s_threadName.clear();
        s_hadRole = false;
    }
    void TearDown() override {
        EvtClientContextStop();
        CEventTest::TearDown();
    }
    void Start() {
        static const u8 data[2] = {1, 2};
        EvtSetDestroyHook(OnDestroy);
        EvtClientContextStart(OnCreate, 2, data, OnStart, OnExit);
        ASSERT_TRUE(EvtClientContextIsRunning());
        ASSERT_TRUE(Testing::WaitUntil([] { return s_frames.load() >= 3; }));
    }
    std::vector<std::string> Steps() {
        std::lock_guard<std::mutex> lock(s_stepsLock);
        return s_steps;
    }
};

TEST_F(EvtClientTest, QuitFromAnotherThreadEndsTheLoopInOrder) {
    Start();
    EXPECT_EQ(s_threadName, u"ClientContextThreadProc");
    EXPECT_TRUE(s_hadRole);
    EvtQuit();
    ASSERT_TRUE(Testing::WaitUntil([] { return s_exited.load(); }));
    EXPECT_EQ(Steps(), (std::vector<std::string>{"start", "create", "quit live", "destroy", "exit"}));
    EXPECT_EQ(EvtGetInteractiveContext(), nullptr);
    EXPECT_EQ(EvtPump(), 0u);
    EXPECT_TRUE(EvtClientContextIsRunning());  // until it is joined
    EvtClientContextStop();
    EXPECT_FALSE(EvtClientContextIsRunning());
    EXPECT_EQ(ThreadRoleGet(THREAD_ROLE_CLIENT_CONTEXT), 0u);
}

TEST_F(EvtClientTest, StopQuitsTheContextFirst) {
    Start();
    EvtClientContextStop();
    EXPECT_TRUE(s_exited.load());
    EXPECT_EQ(Steps(), (std::vector<std::string>{"start", "create", "quit live", "destroy", "exit"}));
    EvtClientContextStop();  // nothing left to stop
}

void PostQuitOnTenthFrame(const EvtHandlerInfo*, const void*) {
    if (s_frames.load() == 10)
        EvtPostQuitEvent();
}

TEST_F(EvtClientTest, AHandlerThatPostsQuitEndsTheLoop) {
    static const u8 data[2] = {};
    EvtClientContextStart(
        [](const EvtHandlerInfo* info, const void* d) {
            OnCreate(info, d);
            EvtHandlerAdd(EVENT_FRAME, PostQuitOnTenthFrame, -1);
        },
        2, data, OnStart, OnExit);
    ASSERT_TRUE(Testing::WaitUntil([] { return s_exited.load(); }));
    EXPECT_EQ(s_frames.load(), 10u);
    EXPECT_EQ(Steps(), (std::vector<std::string>{"start", "create", "quit live", "exit"}));
}

std::atomic<u32> s_messages{0};
std::atomic<u32> s_badMessages{0};
void OnMessage(const EvtHandlerInfo* info, const void* data) {
    // {channel = thread, type = sequence, bytes = 4} and the sequence again.
    if (info->bytes != 16 || EvtDataU32(data, 1) != EvtDataU32(data, 3))
        s_badMessages.fetch_add(1);
    s_messages.fetch_add(1);
}

TEST_F(EvtClientTest, ThreadsPostIntoTheRunningContext) {
    s_messages.store(0);
    s_badMessages.store(0);
    static const u8 data[2] = {};
    EvtClientContextStart(
        [](const EvtHandlerInfo* info, const void* d) {
            OnCreate(info, d);
            EvtHandlerAdd(EVENT_MESSAGE, OnMessage, 0);
        },
        2, data, OnStart, OnExit);
    ASSERT_TRUE(Testing::WaitUntil([] { return s_frames.load() >= 1; }));
    EvtContext* context = EvtGetInteractiveContext();
    ASSERT_TRUE(context);
    constexpr u32 THREADS = 6, POSTS = 2000;
    std::vector<std::thread> posters;
    for (u32 t = 0; t < THREADS; ++t) {
        posters.emplace_back([context, t] {
            for (u32 i = 0; i < POSTS; ++i)
                EXPECT_EQ(EvtPostEx(context, t + 1, i, &i, 4), 1u);
        });
    }
    for (std::thread& poster : posters)
        poster.join();
    ASSERT_TRUE(Testing::WaitUntil([] { return s_messages.load() == THREADS * POSTS; }));
    EXPECT_EQ(s_badMessages.load(), 0u);
    EvtQuit();
    ASSERT_TRUE(Testing::WaitUntil([] { return s_exited.load(); }));
}

TEST_F(EvtClientTest, StartChecksItsCaller) {
    EXPECT_ASSERT(EvtClientContextStart(nullptr, 0, nullptr, nullptr, nullptr), "createHandler");
    PropContext* property = PropContextCreate(0);
    PropContextSet(property);
    EXPECT_ASSERT(EvtClientContextStart(OnCreate, 0, nullptr, nullptr, nullptr), "!PropContextGet()");
    PropContextSet(nullptr);
    PropContextDestroy(property);
    EXPECT_FALSE(EvtClientContextIsRunning());
}

TEST_F(EvtClientTest, TheEndOfTheInteractiveContextSignalsProcessExit) {
    // In a fresh process, so that no earlier test has signalled the exit event already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool before = PlatformWaitForExit(0);
            Start();
            bool during = PlatformWaitForExit(0);
            EvtClientContextStop();
            bool after = PlatformWaitForExit(0);
            _exit(!before && !during && after ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
