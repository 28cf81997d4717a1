#include "Engine/Event/Testing/EvtTestUtil.h"

#include <functional>
#include <map>

namespace {

using namespace EvtTest;

// Handler N logs "hN" and then runs its action, if any.
std::map<int, std::function<void(const EvtHandlerInfo*, const void*)>>& Actions() {
    static std::map<int, std::function<void(const EvtHandlerInfo*, const void*)>> actions;
    return actions;
}

template <int N>
void H(const EvtHandlerInfo* info, const void* data) {
    Log(("h" + std::to_string(N)).c_str(), info, data);
    auto it = Actions().find(N);
    if (it != Actions().end())
        it->second(info, data);
}

std::vector<std::string> Tags(const std::vector<Call>& calls) {
    std::vector<std::string> tags;
    for (const Call& call : calls)
        tags.push_back(call.tag);
    return tags;
}

using Tags_ = std::vector<std::string>;

class EvtDispatchTest : public CEventTest {
protected:
    void SetUp() override {
        CEventTest::SetUp();
        Actions().clear();
        m_context = EvtContextCreate(0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(m_context);
        m_in = new CInContext(m_context);
        // The queued EVENT_CREATE makes it a running context.
        EXPECT_EQ(Frame(m_context), 1u);
        TakeCalls();
    }
    void TearDown() override {
        Actions().clear();
        delete m_in;
        EvtContextDestroy(m_context);
        CEventTest::TearDown();
    }
    void Dispatch(u32 id, const std::vector<u8>& data = {}) {
        EvtContextDispatch(m_context, id, u32(data.size()), data.data(), 0, false, true);
    }
    void Message(u32 channel) { Dispatch(EVENT_MESSAGE, Bytes({channel, 1, 0})); }

    EvtContext* m_context = nullptr;
    CInContext* m_in = nullptr;
};

TEST_F(EvtDispatchTest, HigherPrioritiesFirstThenOrderOfRegistration) {
    EvtHandlerAdd(EVENT_CHAR, H<1>, 0);
    EvtHandlerAdd(EVENT_CHAR, H<2>, 5);
    EvtHandlerAdd(EVENT_CHAR, H<3>, 0);
    EvtHandlerAdd(EVENT_CHAR, H<4>, 10);
    EvtHandlerAdd(EVENT_CHAR, H<5>, 5);
    EvtHandlerAdd(EVENT_CHAR, H<6>, -3);
    EvtHandlerAdd(EVENT_KEY_UP, H<7>, 0);  // another id's list is separate
    Dispatch(EVENT_CHAR, Bytes({1, 2, 3, 4}));
    std::vector<Call> calls = TakeCalls();
    EXPECT_EQ(Tags(calls), (Tags_{"h4", "h2", "h5", "h1", "h3", "h6"}));
    EXPECT_EQ(calls[0].mode, u32(EVT_MODE_LIVE));
    EXPECT_EQ(calls[0].data, Bytes({1, 2, 3, 4}));

    EvtHandlerRemove(EVENT_CHAR, H<2>);
    EvtHandlerRemove(EVENT_CHAR, H<7>);  // not in this list: nothing
    Dispatch(EVENT_CHAR, Bytes({0, 0, 0, 0}));
    EXPECT_EQ(Tags(TakeCalls()), (Tags_{"h4", "h5", "h1", "h3", "h6"}));
}

TEST_F(EvtDispatchTest, HandlersMayAddAndRemoveHandlersWhileTheEventIsDispatched) {
    // h2 removes itself and h4 (after it) and adds h5 (low priority: after the cursor, so it
    // runs in this dispatch) and h6 (high priority: before the cursor, so it waits).
    Actions()[2] = [](const EvtHandlerInfo*, const void*) {
        EvtHandlerRemove(EVENT_CHAR, H<2>);
        EvtHandlerRemove(EVENT_CHAR, H<4>);
        EvtHandlerAdd(EVENT_CHAR, H<5>, -100);
        EvtHandlerAdd(EVENT_CHAR, H<6>, 100);
    };
    // h3 removes h1, which has already run.
    Actions()[3] = [](const EvtHandlerInfo*, const void*) { EvtHandlerRemove(EVENT_CHAR, H<1>); };
    EvtHandlerAdd(EVENT_CHAR, H<1>, 50);
    EvtHandlerAdd(EVENT_CHAR, H<2>, 40);
    EvtHandlerAdd(EVENT_CHAR, H<3>, 30);
    EvtHandlerAdd(EVENT_CHAR, H<4>, 20);
    Dispatch(EVENT_CHAR, Bytes({0, 0, 0, 0}));
    EXPECT_EQ(Tags(TakeCalls()), (Tags_{"h1", "h2", "h3", "h5"}));
    Actions().clear();
    Dispatch(EVENT_CHAR, Bytes({0, 0, 0, 0}));
    EXPECT_EQ(Tags(TakeCalls()), (Tags_{"h6", "h3", "h5"}));
}

TEST_F(EvtDispatchTest, StopEndsTheDispatch) {
    Actions()[2] = [](const EvtHandlerInfo* info, const void*) { *info->stop = 1; };
    EvtHandlerAdd(EVENT_KEY_DOWN, H<1>, 3);
    EvtHandlerAdd(EVENT_KEY_DOWN, H<2>, 2);
    EvtHandlerAdd(EVENT_KEY_DOWN, H<3>, 1);
    Dispatch(EVENT_KEY_DOWN, Bytes({1, 0, 0, 0}));
    EXPECT_EQ(Tags(TakeCalls()), (Tags_{"h1", "h2"}));
    // The stop bit belongs to one dispatch.
    Actions().clear();
    Dispatch(EVENT_KEY_DOWN, Bytes({1, 0, 0, 0}));
    EXPECT_EQ(Tags(TakeCalls()), (Tags_{"h1", "h2", "h3"}));
}

TEST_F(EvtDispatchTest, DeclinedChannelsAreSkippedPerHandler) {
    // h1 declines channels 5 and 600; h2 declines nothing.
    Actions()[1] = [](const EvtHandlerInfo* info, const void* data) {
        u32 channel = EvtDataU32(data, 0);
        if (channel == 5 || channel == 600)
            *info->decline = 1;
    };
    EvtHandlerAdd(EVENT_MESSAGE, H<1>, 1);
    EvtHandlerAdd(EVENT_MESSAGE, H<2>, 0);
    const struct {
        u32 channel;
        Tags_ expected;
    } cases[] = {
        {5, {"h1", "h2"}},    // declines now
        {5, {"h2"}},          // skipped from now on
        {6, {"h1", "h2"}},    // another channel is not affected
        {5, {"h2"}},
        {600, {"h1", "h2"}},  // channels of 512 and more are never skipped
        {600, {"h1", "h2"}},
        {511, {"h1", "h2"}},
    };
    for (const auto& c : cases) {
        Message(c.channel);
        EXPECT_EQ(Tags(TakeCalls()), c.expected) << "channel " << c.channel;
    }
}

TEST_F(EvtDispatchTest, AHandlerThatDeclinesAndRemovesItselfIsSafe) {
    // The decline bit is written after the handler returns: the removed record must still be
    // there (a new registration must not receive it).
    Actions()[1] = [](const EvtHandlerInfo* info, const void*) {
        *info->decline = 1;
        EvtHandlerRemove(EVENT_MESSAGE, H<1>);
        EvtHandlerAdd(EVENT_MESSAGE, H<3>, 5);
    };
    EvtHandlerAdd(EVENT_MESSAGE, H<1>, 10);
    EvtHandlerAdd(EVENT_MESSAGE, H<2>, 0);
    Message(9);
    EXPECT_EQ(Tags(TakeCalls()), (Tags_{"h1", "h3", "h2"}));
    Actions().clear();
    Message(9);
    EXPECT_EQ(Tags(TakeCalls()), (Tags_{"h3", "h2"}));
}

TEST_F(EvtDispatchTest, NestedDispatchOfTheSameIdReachesEveryHandler) {
    static int depth = 0;
    depth = 0;
    Actions()[1] = [this](const EvtHandlerInfo*, const void*) {
        if (depth++ == 0)
            Dispatch(EVENT_CHAR, Bytes({2, 0, 0, 0}));
    };
    EvtHandlerAdd(EVENT_CHAR, H<1>, 2);
    EvtHandlerAdd(EVENT_CHAR, H<2>, 1);
    Dispatch(EVENT_CHAR, Bytes({1, 0, 0, 0}));
    std::vector<Call> calls = TakeCalls();
    EXPECT_EQ(Tags(calls), (Tags_{"h1", "h1", "h2", "h2"}));
    EXPECT_EQ(calls[2].data, Bytes({2, 0, 0, 0}));
    EXPECT_EQ(calls[3].data, Bytes({1, 0, 0, 0}));
}

TEST_F(EvtDispatchTest, RegistrationChecksAssert) {
    EXPECT_ASSERT(EvtHandlerAdd(EVENT_TIMER, H<1>, 0), "id != EVENT_TIMER");
    EXPECT_ASSERT(EvtHandlerAdd(EVENTS, H<1>, 0), "id < EVENTS");
    EXPECT_ASSERT(EvtHandlerAdd(EVENT_CHAR, nullptr, 0), "handler");
    EXPECT_ASSERT(EvtHandlerRemove(EVENT_PLAYBACK_MARKER, H<1>), "id < EVENTS");
    EXPECT_ASSERT(EvtTimerAdd(nullptr, 0, 1.0f), "handler");
    {
        PropContext* saved = PropContextGet();
        PropContextSet(nullptr);
        EXPECT_ASSERT(EvtHandlerAdd(EVENT_CHAR, H<1>, 0), "context");
        EXPECT_ASSERT(EvtTimerAdd(H<1>, 0, 1.0f), "context");
        PropContextSet(saved);
    }
    // Events 47 and 48 have no handler lists: dispatching them reaches nobody.
    EvtHandlerAdd(EVENT_CHAR, H<1>, 0);
    Dispatch(EVENT_PLAYBACK_MARKER, Bytes({1}));
    EXPECT_TRUE(TakeCalls().empty());
}

// ---------------------------------------------------------------------------------------------
// Timers
// ---------------------------------------------------------------------------------------------
class EvtTimerTest : public EvtDispatchTest {
protected:
    // A frame after the fake clock has moved on by ms.
    void FrameAfter(u32 ms) {
        m_clock.AdvanceMs(ms);
        ASSERT_EQ(Frame(m_context), 1u);
    }
    std::vector<Call> Timers() {
        std::vector<Call> timers;
        for (const Call& call : TakeCalls())
            if (call.id == EVENT_TIMER)
                timers.push_back(call);
        return timers;
    }
    static u64 Param(const Call& call) {
        EvtTimerData data;
        __builtin_memcpy(&data, call.data.data(), sizeof(data));
        return data.param;
    }
    static f32 Seconds(const Call& call) {
        EvtTimerData data;
        __builtin_memcpy(&data, call.data.data(), sizeof(data));
        return data.seconds;
    }
};

TEST_F(EvtTimerTest, ZeroSecondTimerFiresOnTheNextFrame) {
    EvtTimerAdd(H<1>, 77, 0.0f);
    EXPECT_TRUE(Timers().empty());
    FrameAfter(0);  // even when the clock has not moved
    std::vector<Call> timers = Timers();
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(Param(timers[0]), 77u);
    EXPECT_EQ(Seconds(timers[0]), 0.0f);
    EXPECT_EQ(timers[0].mode, 0u);
    FrameAfter(16);
    EXPECT_TRUE(Timers().empty());  // once only
}

TEST_F(EvtTimerTest, TimersFireInOrderAtTheFirstFrameThatReachesThem) {
    EvtTimerAdd(H<1>, 1, 1.5f);
    EvtTimerAdd(H<1>, 2, 0.25f);
    EvtTimerAdd(H<1>, 3, 0.5f);
    FrameAfter(200);
    EXPECT_TRUE(Timers().empty());
    FrameAfter(400);  // 600 ms: the two short ones, in fire order
    std::vector<Call> timers = Timers();
    ASSERT_EQ(timers.size(), 2u);
    EXPECT_EQ(Param(timers[0]), 2u);
    EXPECT_EQ(Param(timers[1]), 3u);
    EXPECT_FLOAT_EQ(Seconds(timers[0]), 0.6f);
    FrameAfter(899);
    EXPECT_TRUE(Timers().empty());
    FrameAfter(1);
    timers = Timers();
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(Param(timers[0]), 1u);
    EXPECT_FLOAT_EQ(Seconds(timers[0]), 1.5f);
}

TEST_F(EvtTimerTest, TimersRemovedInsideCallbacks) {
    // h1's timer removes itself (already gone: nothing happens) and h2's timer of param 5,
    // which is due in the same frame; h2's timer of param 6 stays.
    Actions()[1] = [](const EvtHandlerInfo*, const void*) {
        EvtTimerRemove(H<1>, 1);
        EvtTimerRemove(H<2>, 5);
    };
    EvtTimerAdd(H<1>, 1, 0.1f);
    EvtTimerAdd(H<2>, 5, 0.2f);
    EvtTimerAdd(H<2>, 6, 0.2f);
    EvtTimerAdd(H<3>, 7, 1.0f);
    EvtTimerRemove(H<3>, 7);
    EvtTimerRemove(H<3>, 8);  // never added
    FrameAfter(300);
    std::vector<Call> timers = Timers();
    ASSERT_EQ(timers.size(), 2u);
    EXPECT_EQ(timers[0].tag, "h1");
    EXPECT_EQ(timers[1].tag, "h2");
    EXPECT_EQ(Param(timers[1]), 6u);
    FrameAfter(2000);
    EXPECT_TRUE(Timers().empty());
}

TEST_F(EvtTimerTest, ATimerThatReaddsItselfWithNoDelayFiresOncePerFrame) {
    static u32 fired = 0;
    fired = 0;
    Actions()[1] = [](const EvtHandlerInfo*, const void*) {
        ++fired;
        EvtTimerAdd(H<1>, 1, 0.0f);
    };
    EvtTimerAdd(H<1>, 1, 0.0f);
    for (u32 frame = 1; frame <= 3; ++frame) {
        FrameAfter(10);
        EXPECT_EQ(fired, frame);
    }
    // A re-added timer can also be removed before it fires.
    EvtTimerRemove(H<1>, 1);
    FrameAfter(10);
    EXPECT_EQ(fired, 3u);
}

TEST_F(EvtTimerTest, DelaysAreConvertedWithChecks) {
    EXPECT_ASSERT(EvtTimerAdd(H<1>, 1, -1.0f), "val >= -0.5f");
    EXPECT_ASSERT(EvtTimerAdd(H<1>, 2, __builtin_nanf("")), "val >= -0.5f");
    // A delay past the 32-bit range is held at 2^31 - 1 ms, not wrapped into the past.
    EvtTimerAdd(H<1>, 3, 3.0e9f);
    EvtTimerAdd(H<1>, 4, __builtin_inff());
    EvtTimerAdd(H<1>, 5, 0.0004f);  // rounds to 0 ms
    FrameAfter(1);
    std::vector<Call> timers = Timers();
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(Param(timers[0]), 5u);
    FrameAfter(600000);
    FrameAfter(600000);
    EXPECT_TRUE(Timers().empty());
}

}  // namespace
