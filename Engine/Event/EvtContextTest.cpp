#include "Core/Platform/Platform.h"
#include "Engine/Event/Testing/EvtTestUtil.h"
#include "Engine/Event/Testing/EvtTesting.h"
#include "Services/TimeEvent/TimeEvent.h"

#include <thread>

namespace {

using namespace EvtTest;

void OnEvent(const EvtHandlerInfo* info, const void* data) {
    Log("ev", info, data);
}

// Registers OnEvent for every id that a frame produces.
void OnCreateRegister(const EvtHandlerInfo* info, const void* data) {
    Log("create", info, data);
    for (u32 id : {EVENT_FRAME_BEGIN, EVENT_FRAME, EVENT_QUIT, EVENT_MESSAGE, EVENT_KEY_DOWN,
                   EVENT_FRAME_RESULT_CHANGED, EVENT_PLAYBACK_START})
        EvtHandlerAdd(id, OnEvent, 0);
}

std::vector<Call> Only(const std::vector<Call>& calls, u32 id) {
    std::vector<Call> out;
    for (const Call& call : calls)
        if (call.id == id)
            out.push_back(call);
    return out;
}

class EvtContextTest : public CEventTest {
protected:
    EvtContext* Create(u32 flags = 0, const std::vector<u8>& createData = {}) {
        return EvtContextCreate(flags, nullptr, 0, 3, OnCreateRegister, u32(createData.size()),
                                createData.data(), nullptr, nullptr, nullptr);
    }
};

TEST_F(EvtContextTest, FirstFrameCreatesThenFramesCarryElapsedTime) {
    EvtContext* context = Create(0, {9, 8, 7});
    u32 start = TimeGetTime();
    u64 wall = TimeGetSystemFileTime();
    EXPECT_TRUE(TakeCalls().empty());
    EXPECT_EQ(PropContextGet(), nullptr);  // only current while it was made

    m_clock.AdvanceMs(5);
    ASSERT_EQ(Frame(context), 1u);
    std::vector<Call> calls = TakeCalls();
    ASSERT_EQ(calls.size(), 1u);  // no frame events before the context is created
    EXPECT_EQ(calls[0].id, u32(EVENT_CREATE));
    EXPECT_EQ(calls[0].mode, u32(EVT_MODE_LIVE));
    EventCreate create;
    ASSERT_TRUE(EventCreateUnpack(calls[0].data.data(), u32(calls[0].data.size()), &create));
    EXPECT_EQ(create.systemTime, wall);
    EXPECT_EQ(create.realTimeOverride, 0u);
    EXPECT_EQ(create.time, start);
    ASSERT_EQ(create.userBytes, 3u);
    EXPECT_EQ(static_cast<const u8*>(create.userData)[2], 7);
    EXPECT_TRUE(EvtContextGetFlags(context) & EVT_CONTEXT_CREATED);
    EXPECT_EQ(EvtContextGetTime(context), start);

    m_clock.AdvanceMs(16);
    ASSERT_EQ(Frame(context), 1u);
    calls = TakeCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].id, u32(EVENT_FRAME_BEGIN));
    EXPECT_EQ(calls[0].data, Bytes({16, 0}));
    EXPECT_EQ(calls[1].id, u32(EVENT_FRAME));
    EXPECT_EQ(calls[1].data, Bytes({16, 0}));
    EXPECT_EQ(EvtContextGetTime(context), start + 16);
    {
        // The context's time-event clock moved with it.
        CInContext in(context);
        EXPECT_EQ(TimeEventGetTimeMs(), start + 16);
        EXPECT_EQ(TimeEventGetRealTime(), wall + 16 * 10000);
        EXPECT_EQ(EvtContextGet(), context);
    }
    EvtContextDestroy(context);
}

TEST_F(EvtContextTest, ElapsedTimeIsCappedAndNeverNegative) {
    EvtContext* context = Create();
    Frame(context);
    const struct {
        i64 advanceMs;
        u32 elapsed;
    } cases[] = {
        {0, 0},
        {33, 33},
        {600000, 600000},
        {700000, 600000},     // ten minutes at most
        {-5000, 0},           // a clock that goes back
        {40, 40},             // measured from the tick that went back
        {-1, 0},
        {1, 1},
    };
    u32 expectedTime = EvtContextGetTime(context);
    for (const auto& c : cases) {
        m_clock.AdvanceNs(u64(c.advanceMs * 1000000));
        TakeCalls();
        ASSERT_EQ(Frame(context), 1u);
        std::vector<Call> begin = Only(TakeCalls(), EVENT_FRAME_BEGIN);
        ASSERT_EQ(begin.size(), 1u);
        EXPECT_EQ(EvtDataU32(begin[0].data.data(), 0), c.elapsed) << c.advanceMs;
        expectedTime += c.elapsed;
        EXPECT_EQ(EvtContextGetTime(context), expectedTime) << c.advanceMs;
    }
    EvtContextDestroy(context);
}

void FillFrameBeginResult(const EvtHandlerInfo* info, const void*) {
    info->result[0] = 111;
    info->result[1] = 222;
}
void FillFrameResult(const EvtHandlerInfo* info, const void*) {
    EXPECT_EQ(info->result[2], EVT_FRAME_RESULT_NONE);
    info->result[0] = 5;
    info->result[1] = 6;
    info->result[2] = 40;
}

TEST_F(EvtContextTest, FrameResultsReachTheFrameAndTheRecording) {
    std::vector<u8> stream;
    EvtContext* context = EvtContextCreate(0, nullptr, 0, 0, OnCreateRegister, 0, nullptr,
                                           nullptr, new CMemorySink(&stream), nullptr);
    Frame(context);
    {
        CInContext in(context);
        EvtHandlerAdd(EVENT_FRAME_BEGIN, FillFrameBeginResult, 1);
        EvtHandlerAdd(EVENT_FRAME, FillFrameResult, 1);
    }
    m_clock.AdvanceMs(10);
    Frame(context);
    std::vector<Call> frame = Only(TakeCalls(), EVENT_FRAME);
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_EQ(frame[0].data, Bytes({10, 111}));
    EXPECT_EQ(EvtContextGetFrameResult(context)[0], 5u);
    EXPECT_EQ(EvtContextGetFrameResult(context)[2], 40u);
    // The last records of the stream: EVENT_FRAME, then EVENT_FRAME_RESULT with {5, 6}.
    std::vector<u8> tail(stream.end() - 18, stream.end());
    std::vector<u8> expected = {EVENT_FRAME | 0x80};
    for (u8 b : Bytes({10, 111}))
        expected.push_back(b);
    expected.push_back(EVENT_FRAME_RESULT | 0x80);
    for (u8 b : Bytes({5, 6}))
        expected.push_back(b);
    EXPECT_EQ(tail, expected);
    EvtContextDestroy(context);
}

TEST_F(EvtContextTest, QuitPaths) {
    // A quit posted by a handler; a quit request from a thread without a context; and a quit
    // request seen by a context that replays (it ends without the live bit).
    const struct {
        const char* name;
        u32 flags;
        bool post;
        bool request;
        u32 quitMode;
    } cases[] = {
        {"posted", 0, true, false, EVT_MODE_LIVE},
        {"requested", 0, false, true, EVT_MODE_LIVE},
        {"requested in playback", EVT_CONTEXT_PLAYBACK, false, true, 0},
    };
    for (const auto& c : cases) {
        EvtResetForTests();
        EvtContext* context = Create(c.flags);
        ASSERT_EQ(Frame(context), 1u);
        if (c.post) {
            CInContext in(context);
            EvtPostQuitEvent();
        }
        if (c.request) {
            std::thread([] { EvtQuit(); }).join();
            EXPECT_TRUE(EvtIsQuitRequested());
        }
        TakeCalls();
        // The frame in which the context ends still finishes; then the context is gone (a leak
        // would show in the sanitizer build).
        EXPECT_EQ(Frame(context), 0u) << c.name;
        std::vector<Call> quits = Only(TakeCalls(), EVENT_QUIT);
        ASSERT_EQ(quits.size(), 1u) << c.name;
        EXPECT_EQ(quits[0].mode, c.quitMode) << c.name;
        EXPECT_EQ(PropContextGet(), nullptr);
    }
}

TEST_F(EvtContextTest, PlaybackContextsIgnoreQuitAndChannelZeroPosts) {
    EvtContext* context = Create(EVT_CONTEXT_PLAYBACK);
    Frame(context);  // creates itself: no recording came
    std::vector<Call> calls = TakeCalls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].id, u32(EVENT_CREATE));
    EXPECT_EQ(calls[0].data.size(), 24u);
    EXPECT_EQ(calls[1].id, u32(EVENT_PLAYBACK_START));
    {
        CInContext in(context);
        EvtQuit();
        EXPECT_FALSE(EvtIsQuitRequested());
        EXPECT_TRUE(EvtIsPlayback());
    }
    u8 payload[4] = {1, 2, 3, 4};
    EXPECT_EQ(EvtPostEx(context, 0, 1, payload, 4), 1u);
    EXPECT_TRUE(EvtQueueIsEmpty(EvtContextGetLiveQueue(context)));
    EXPECT_EQ(EvtPostEx(context, 3, 1, payload, 4), 1u);
    EXPECT_FALSE(EvtQueueIsEmpty(EvtContextGetLiveQueue(context)));
    EXPECT_EQ(EvtPostEx(nullptr, 3, 1, payload, 4), 0u);
    m_clock.AdvanceMs(1);
    EXPECT_EQ(Frame(context), 1u);
    std::vector<Call> messages = Only(TakeCalls(), EVENT_MESSAGE);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(EvtDataU32(messages[0].data.data(), 0), 3u);
    EvtContextDestroy(context);
}

TEST_F(EvtContextTest, StartHandlerRunsAtCreation) {
    EvtContext* context = EvtContextCreate(0, OnEvent, 0xABCD, 0, nullptr, 0, nullptr, nullptr,
                                           nullptr, nullptr);
    std::vector<Call> calls = TakeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].id, u32(EVENT_START));
    EXPECT_EQ(calls[0].data, Bytes({0xABCD}));
    EvtContextDestroy(context);
}

// The OS input layer's view: what it pumps and what it is told.
class CFakeOsInput final : public IEvtOsInput {
public:
    void Pump(EvtContext* context) override {
        ++pumps;
        u8 key[16] = {65};
        EvtQueuePost(EvtContextGetLiveQueue(context), EVENT_KEY_DOWN, 16, key);
    }
    void NoteEvent(EvtContext*, u32 id, u32, const void*) override { noted.push_back(id); }
    u32 pumps = 0;
    std::vector<u32> noted;
};

TEST_F(EvtContextTest, InteractiveContextsPumpTheOsInputAndEveryEventIsNoted) {
    CFakeOsInput input;
    EvtSetOsInput(&input);
    EvtContext* plain = Create(0);
    Frame(plain);
    EXPECT_EQ(input.pumps, 0u);
    EvtContextDestroy(plain);
    input.noted.clear();

    EvtContext* context = Create(EVT_CONTEXT_INTERACTIVE);
    Frame(context);
    m_clock.AdvanceMs(1);
    Frame(context);
    EXPECT_EQ(input.pumps, 2u);
    std::vector<u32> expected = {EVENT_CREATE,   EVENT_KEY_DOWN, EVENT_FRAME_BEGIN,
                                 EVENT_KEY_DOWN, EVENT_FRAME,    EVENT_FRAME_RESULT};
    EXPECT_EQ(input.noted, expected);
    std::vector<Call> keys = Only(TakeCalls(), EVENT_KEY_DOWN);
    EXPECT_EQ(keys.size(), 2u);
    EvtContextDestroy(context);
    EvtSetOsInput(nullptr);
}

TEST_F(EvtContextTest, ChildrenSeeTheParentsEventsForwardedAndDieWithIt) {
    EvtContext* parent = Create(0);
    EvtContext* child = EvtContextCreate(EVT_CONTEXT_PLAYBACK, nullptr, 0, 0, OnCreateRegister, 0,
                                         nullptr, nullptr, nullptr, nullptr);
    EvtContextAddChild(parent, child);
    Frame(parent);
    std::vector<Call> calls = TakeCalls();
    // The parent's create, then the child's copy of it, drained after the parent's frame.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].mode, u32(EVT_MODE_LIVE));
    EXPECT_EQ(calls[1].id, u32(EVENT_CREATE));
    EXPECT_EQ(calls[1].mode, u32(EVT_MODE_FORWARDED | EVT_MODE_LIVE));
    EXPECT_EQ(calls[1].data, calls[0].data);
    m_clock.AdvanceMs(7);
    Frame(parent);
    EXPECT_EQ(Ids(TakeCalls()), (std::vector<u32>{EVENT_FRAME_BEGIN, EVENT_FRAME, EVENT_FRAME_BEGIN,
                                                  EVENT_FRAME}));
    EXPECT_EQ(EvtContextGetTime(child), EvtContextGetTime(parent));
    {
        CInContext in(parent);
        EvtPostQuitEvent();
    }
    EXPECT_EQ(Frame(parent), 0u);  // the child goes with it (the sanitizer build checks leaks)
    // The frame begins before the queued quit is drained; it ends without EVENT_FRAME.
    EXPECT_EQ(Ids(TakeCalls()),
              (std::vector<u32>{EVENT_FRAME_BEGIN, EVENT_QUIT, EVENT_FRAME_BEGIN, EVENT_QUIT}));
}

TEST_F(EvtContextTest, BusyFractionIsMeasuredOverTwoSecondsOrMore) {
    static Testing::CFakeClock* clock = nullptr;
    clock = &m_clock;
    EvtContext* context = Create();
    Frame(context);
    {
        CInContext in(context);
        // Each frame's handlers take 25 ms of a 100 ms frame.
        EvtHandlerAdd(EVENT_FRAME, [](const EvtHandlerInfo*, const void*) { clock->AdvanceMs(25); }, 0);
    }
    for (u32 i = 0; i < 21; ++i) {
        m_clock.AdvanceMs(75);
        Frame(context);
    }
    EXPECT_NEAR(EvtContextGetBusyFraction(context), 0.25f, 0.02f);
    EvtContextDestroy(context);
}

TEST_F(EvtContextTest, LateEventsCarryTheLateBit) {
    EvtContext* context = Create();
    Frame(context);
    EvtContextSetLatencyThreshold(context, 50);
    u8 key[16] = {};
    EvtQueuePost(EvtContextGetLiveQueue(context), EVENT_KEY_DOWN, 16, key);
    m_clock.AdvanceMs(80);
    EvtQueuePost(EvtContextGetLiveQueue(context), EVENT_KEY_DOWN, 16, key);
    Frame(context);
    std::vector<Call> keys = Only(TakeCalls(), EVENT_KEY_DOWN);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].mode, u32(EVT_MODE_LIVE | EVT_MODE_LATE));
    EXPECT_EQ(keys[1].mode, u32(EVT_MODE_LIVE));
    // The moving average of the largest age per frame: 0.1818 x 80 + 0.5.
    EXPECT_EQ(EvtContextGetLatencyAverage(context), 15u);
    EvtContextDestroy(context);
}

TEST_F(EvtContextTest, CurrentEventsTextAndGameContextSection) {
    EvtContext* context = Create();
    CInContext in(context);
    EvtSetCurrentEventString(u"Load", u"map~1");
    EvtSetCurrentEventString(nullptr, u"plain");
    EvtSetCurrentEventStringF(u"%s %u~", u"n", 42u);
    EvtSetCurrentEventString(u"", u"x");
    EXPECT_EQ(std::u16string(EvtGetCurrentEventString()), u"Load(map>1)~plain~n 42>~x");

    EvtSetMapId(27);
    EXPECT_EQ(EvtContextGetMapId(context), 27u);
    m_clock.AdvanceMs(3723000);  // 1 h 2 min 3 s since the map was set
    Frame(context);
    char text[512];
    EvtFormatGameContext(context, text, sizeof(text));
    EXPECT_STREQ(text,
                 "MapId: 27\r\nFlags: 0x240\r\nElapsedTime: 01:02:03\r\n"
                 "CurrentEventsString: Load(map>1)~plain~n 42>~x\r\n\r\n");
    EvtContextDestroy(context);
}

}  // namespace
