// OS input to engine events: keys, mouse, capture, window size, gamepads and the dispatched state.
#include "Engine/Event/EvtOs/EvtOs.h"
#include "Engine/Event/EvtOs/Testing/EvtOsTesting.h"
#include "Engine/Event/Testing/EvtTestUtil.h"
#include "Engine/Input/Input.h"
#include "Engine/Input/Testing/InputTesting.h"
#include "Platform/Window/Testing/WndTesting.h"
#include "Services/Timer/Timer.h"

#include <bit>
#include <cmath>
#include <limits>

namespace {

using EvtTest::CInContext;

i64 GameProc(WndHandle window, u32 message, u64 wParam, i64 lParam) {
    if (InputOnWindowMessage(window, message, wParam, lParam))
        return 0;
    return message == WM_CLOSE ? 0 : WndDefProc(window, message, wParam, lParam);
}

struct Event {
    u32 id;
    std::vector<u8> data;
    u32 Word(u32 i) const { return EvtDataU32(data.data(), i); }
    f32 Float(u32 i) const { return std::bit_cast<f32>(Word(i)); }
};

// A controller back end that hands out records the test queues.
class CRecordJoy final : public IJoyBackEnd {
public:
    void Attach(WndHandle) override {}
    void Poll() override {}
    void Update() override {}
    bool GetRecord(InputRecord* out) override {
        if (m_records.empty())
            return false;
        *out = m_records.front();
        m_records.erase(m_records.begin());
        return true;
    }
    void Feedback(u32, f32, f32) override {}
    std::vector<InputRecord> m_records;
};

class EvtOsFixture : public EvtTest::CEventTest {
protected:
    void SetUp() override {
        CEventTest::SetUp();
        WndResetForTests();
        InputResetForTests();
        EvtOsResetForTests();
        WndKeyboardSetLayout("us", nullptr);
        m_queue = EvtQueueCreate();
        WndCreateInfo info{u"game", 0, 0, 400, 200, WND_STYLE_VISIBLE, nullptr, GameProc, nullptr};
        m_window = WndCreate(info);
        m_joy = new CRecordJoy;
        JoySetBackEnd(1, m_joy);
        Pump();
    }
    void TearDown() override {
        EvtQueueDestroy(m_queue);
        InputResetForTests();
        WndResetForTests();
        CEventTest::TearDown();
    }

    std::vector<Event> Pump() {
        EvtOsPump(m_queue);
        std::vector<Event> out;
        EvtQueueReader* reader = EvtQueueReaderTake(m_queue);
        u32 id, age, bytes;
        bool source;
        while (const void* data = EvtQueueRead(reader, &id, &age, &bytes, &source)) {
            const u8* p = static_cast<const u8*>(data);
            out.push_back({id, std::vector<u8>(p, p + bytes)});
        }
        if (!out.empty() || reader)
            EvtQueueReaderRelease(reader);
        return out;
    }
    static std::vector<u32> Ids(const std::vector<Event>& events) {
        std::vector<u32> ids;
        for (const Event& e : events)
            ids.push_back(e.id);
        return ids;
    }
    void Size(u32 w, u32 h) {
        WndInject({WND_INPUT_RESIZE, nullptr, i32(w), i32(h), 0, 0, 0, nullptr, nullptr});
    }
    // A gamepad record through the controller front.
    std::vector<Event> Pad(u32 type, u32 p1, u32 p2, u32 p3, u32 device) {
        m_joy->m_records.push_back({type, p1, p2, p3, device, nullptr});
        return Pump();
    }

    EvtQueue* m_queue = nullptr;
    WndHandle m_window = nullptr;
    CRecordJoy* m_joy = nullptr;
};

TEST_F(EvtOsFixture, DeactivationReleasesEveryReportedKeyLowestFirst) {
    WndInject(WndRecKey(0x11, true));  // W
    WndInject(WndRecKey(0x2A, true));  // Shift
    std::vector<Event> events = Pump();
    ASSERT_EQ(Ids(events), (std::vector<u32>{EVENT_KEY_DOWN, EVENT_CHAR, EVENT_KEY_DOWN}));
    events.erase(events.begin() + 1);
    EXPECT_EQ(events[0].Word(0), u32(KEY_W));
    EXPECT_EQ(events[0].Word(2), 0x00110001u);  // the message's key data
    EXPECT_EQ(events[1].Word(3), 0x4u);         // Shift is down in the modifiers

    WndInject({WND_INPUT_FOCUS, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr});
    events = Pump();
    std::vector<Event> ups;
    for (const Event& e : events) {
        if (e.id == EVENT_KEY_UP)
            ups.push_back(e);
    }
    ASSERT_EQ(ups.size(), 2u);
    EXPECT_EQ(ups[0].data, EvtTest::Bytes({KEY_SHIFT, 0, 0, 0}));
    EXPECT_EQ(ups[1].data, EvtTest::Bytes({KEY_W, 0, 0, 0}));
    // Nothing is reported down any more: the real key-ups that follow give nothing.
    WndSetActive(m_window);
    Pump();
    WndInject(WndRecKey(0x11, false));
    EXPECT_EQ(Ids(Pump()), std::vector<u32>{});
}

TEST_F(EvtOsFixture, KeyRepeatsAndPrintScreensLoneRelease) {
    WndInject(WndRecKey(0x1E, true));
    WndInject(WndRecKey(0x1E, true));
    std::vector<Event> events = Pump();
    ASSERT_EQ(Ids(events), (std::vector<u32>{EVENT_KEY_DOWN, EVENT_CHAR, EVENT_KEY_DOWN, EVENT_CHAR}));
    EXPECT_EQ(events[0].Word(1), 0u);
    EXPECT_EQ(events[2].Word(1), 0x4000u);
    EXPECT_EQ(events[1].Word(0), u32('a'));
    // The system reports only the release of Print Screen.
    WndInject(WndRecKey(0x37, false, true));
    events = Pump();
    ASSERT_EQ(Ids(events), (std::vector<u32>{EVENT_KEY_DOWN, EVENT_KEY_UP}));
    EXPECT_EQ(events[0].Word(0), u32(KEY_PRINT_SCREEN));
    EXPECT_EQ(events[1].Word(0), u32(KEY_PRINT_SCREEN));
    // Any other lone release gives nothing.
    WndInject(WndRecKey(0x30, false));
    EXPECT_EQ(Ids(Pump()), std::vector<u32>{});
}

TEST_F(EvtOsFixture, PositionsAreZeroBeforeASizeAndAMoveToTheSamePixelIsSilent) {
    WndInject(WndRecButton(100, 50, 0, true));
    WndInject(WndRecButton(100, 50, 0, false));
    WndInject(WndRecMove(120, 70));  // still (0, 0), the stored position: nothing
    std::vector<Event> events = Pump();
    ASSERT_EQ(Ids(events), (std::vector<u32>{EVENT_MOUSE_DOWN, EVENT_MOUSE_UP}));
    EXPECT_EQ(events[0].Float(2), 0.0f);
    EXPECT_EQ(events[0].Float(3), 0.0f);
    EXPECT_EQ(events[1].Float(2), 0.0f);
    Size(400, 200);
    events = Pump();
    ASSERT_EQ(Ids(events), (std::vector<u32>{EVENT_WINDOW_SIZE}));
    EXPECT_EQ(events[0].data, EvtTest::Bytes({400, 200, 0}));
    WndInject(WndRecMove(100, 49));
    events = Pump();
    ASSERT_EQ(Ids(events), (std::vector<u32>{EVENT_MOUSE_MOVE}));
    EXPECT_EQ(events[0].Word(0), 20u);
    EXPECT_EQ(events[0].Float(2), 0.25f);
    EXPECT_EQ(events[0].Float(3), 0.75f);  // 1 - (49 + 1) / 200
    WndInject(WndRecMove(100, 49));
    EXPECT_EQ(Ids(Pump()), std::vector<u32>{});
    // The wheel normalises too.
    WndInject(WndRecWheel(0, 199, -120));
    events = Pump();
    ASSERT_EQ(Ids(events), (std::vector<u32>{EVENT_MOUSE_WHEEL}));
    EXPECT_EQ(i32(events[0].Word(0)), -120);
    EXPECT_EQ(events[0].Float(3), 0.0f);
}

TEST_F(EvtOsFixture, CaptureReportsInfinitePositionsAndItsLossReleasesButtonsLowestFirst) {
    Size(400, 200);
    WndInject(WndRecButton(200, 100, 2, true));
    WndInject(WndRecButton(200, 100, 0, true));
    std::vector<Event> events = Pump();
    ASSERT_EQ(Ids(events), (std::vector<u32>{EVENT_WINDOW_SIZE, EVENT_MOUSE_DOWN, EVENT_MOUSE_DOWN}));
    EXPECT_EQ(events[2].Word(4), 0x5u);  // held buttons including this one
    {
        // Capture belongs to the current context; here a plain one stands for it.
        EvtContext* context = EvtContextCreate(0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr,
                                               nullptr, nullptr);
        CInContext in(context);
        for (const Event& e : events)
            EvtOsNote(e.id, e.data.data(), u32(e.data.size()));
        EvtOsMouseCapture(2);
        EvtOsMouseCapture(0);
        EXPECT_TRUE(InputMouseIsCaptured());
        EvtQueueReader* reader = EvtQueueReaderTake(EvtContextGetLiveQueue(context));
        u32 id, age, bytes;
        bool source;
        u32 captures = 0;
        while (const void* data = EvtQueueRead(reader, &id, &age, &bytes, &source)) {
            if (id == EVENT_MOUSE_CAPTURE) {
                ++captures;
                EXPECT_EQ(EvtDataU32(data, 0), 0u);
            }
        }
        EvtQueueReaderRelease(reader);
        EXPECT_EQ(captures, 1u);
        EvtContextDestroy(context);
    }
    // A third button pressed during capture has no position.
    WndInject(WndRecButton(10, 10, 1, true));
    events = Pump();
    ASSERT_EQ(Ids(events), (std::vector<u32>{EVENT_MOUSE_DOWN}));
    EXPECT_TRUE(std::isinf(events[0].Float(2)));
    EXPECT_TRUE(std::isinf(events[0].Float(3)));
    // Consumers turn it into pixels by checked conversions: the position holds at the limits.
    EvtOsNote(events[0].id, events[0].data.data(), u32(events[0].data.size()));
    EvtOsNote(EVENT_WINDOW_SIZE, EvtTest::Bytes({400, 200, 0}).data(), 12);
    f32 x, y;
    u32 buttons;
    EvtOsGetMouse(&x, &y, &buttons);
    i32 px, py;
    EvtOsMouseToPixels(x, y, &px, &py);
    EXPECT_EQ(px, std::numeric_limits<i32>::max());
    EXPECT_EQ(py, std::numeric_limits<i32>::min());
    EvtOsMouseToPixels(0.25f, 0.75f, &px, &py);
    EXPECT_EQ(px, 100);
    EXPECT_EQ(py, 49);

    // Capture lost: one capture release, then a button-up for each held button, lowest first.
    WndReleaseCapture();
    events = Pump();
    ASSERT_EQ(Ids(events), (std::vector<u32>{EVENT_MOUSE_CAPTURE, EVENT_MOUSE_UP, EVENT_MOUSE_UP,
                                             EVENT_MOUSE_UP}));
    EXPECT_EQ(events[0].Word(0), 1u);
    EXPECT_EQ(events[1].Word(0), 0u);
    EXPECT_EQ(events[2].Word(0), 1u);
    EXPECT_EQ(events[3].Word(0), 2u);
    EXPECT_EQ(events[3].Word(4), 0u);
    EXPECT_FALSE(InputMouseIsCaptured());
    // Ups of buttons no longer held give nothing.
    WndInject(WndRecButton(10, 10, 0, false));
    EXPECT_EQ(Ids(Pump()), std::vector<u32>{});
}

TEST_F(EvtOsFixture, ACapturedButtonGoingUpEndsTheCaptureAndKeepsThePosition) {
    Size(400, 200);
    WndInject(WndRecButton(100, 49, 0, true));
    std::vector<Event> events = Pump();
    EvtContext* context = EvtContextCreate(0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr, nullptr,
                                           nullptr);
    {
        CInContext in(context);
        EvtOsNote(events.back().id, events.back().data.data(), u32(events.back().data.size()));
        EvtOsMouseCapture(0);
    }
    EvtContextDestroy(context);
    WndInject(WndRecButton(300, 10, 0, false));
    events = Pump();
    ASSERT_EQ(Ids(events), (std::vector<u32>{EVENT_MOUSE_CAPTURE, EVENT_MOUSE_UP}));
    EXPECT_EQ(events[1].Float(2), 0.25f);  // the stored position, not the release's
    EXPECT_EQ(events[1].Float(3), 0.75f);
    EXPECT_FALSE(InputMouseIsCaptured());
}

TEST_F(EvtOsFixture, StickHysteresisKeepsTheButtonUntilTheReleaseValue) {
    auto raw = [](f32 v) { return u32(u16(i16(i32(v * 32767.0f)))); };  // truncated
    struct Step {
        f32 prev, cur;
        std::vector<u32> buttons;  // ids of button events
        u32 control;               // 25: code 60 (positive), 26: code 61 (negative)
    } const steps[] = {
        {0.0f, 0.7f, {EVENT_GAMEPAD_BUTTON_DOWN}, 25},
        {0.7f, 0.5f, {}, 25},  // between release and press: stays down
        {0.5f, 0.4f, {EVENT_GAMEPAD_BUTTON_UP}, 25},
        {0.4f, 0.59f, {}, 25},
        {0.59f, -0.7f, {EVENT_GAMEPAD_BUTTON_DOWN}, 26},
        {-0.7f, -0.5f, {}, 26},
        {-0.5f, -0.39f, {EVENT_GAMEPAD_BUTTON_UP}, 26},
    };
    u32 step = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(step++);
        std::vector<Event> events = Pad(INPUT_EVENT_PAD_AXIS, raw(s.cur), raw(s.prev), 0, 360);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events[0].id, u32(EVENT_GAMEPAD_AXIS));
        EXPECT_EQ(events[0].Word(1), 21u);
        std::vector<u32> ids;
        for (size_t i = 1; i < events.size(); ++i) {
            ids.push_back(events[i].id);
            EXPECT_EQ(events[i].Word(0), 360u);
            // Code 60 (positive) is control 25, code 61 (negative) control 26.
            EXPECT_EQ(events[i].Word(1), s.control);
        }
        EXPECT_EQ(ids, s.buttons);
    }
}

TEST_F(EvtOsFixture, DeviceIdsChooseTheDescriptionAndItsInvertedAxes) {
    // Axis 4 is inverted for ids below 360 only, axis 5 for both.
    struct {
        u32 device, axis;
        f32 sign;
    } const cases[] = {
        {359, 4, -1}, {360, 4, 1}, {359, 5, -1}, {360, 5, -1}, {359, 1, -1}, {360, 1, 1},
        {359, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device * 10 + c.axis);
        std::vector<Event> events = Pad(INPUT_EVENT_PAD_AXIS, 16384, 16384, c.axis, c.device);
        ASSERT_GE(events.size(), 1u);
        EXPECT_EQ(events[0].Word(0), c.device);
        EXPECT_NEAR(events[0].Float(2), c.sign * 0.5f, 0.001f);
    }
    EXPECT_EQ(Pad(INPUT_EVENT_PAD_AXIS, 1, 0, 8, 360).size(), 0u);
    // Buttons scale the raw value by the trigger scale.
    std::vector<Event> events = Pad(INPUT_EVENT_PAD_BUTTON_DOWN, 65535, 0, 12, 360);
    ASSERT_EQ(Ids(events), (std::vector<u32>{EVENT_GAMEPAD_BUTTON_DOWN}));
    EXPECT_EQ(events[0].Word(1), 4u);
    EXPECT_EQ(events[0].Float(2), 1.0f);
}

TEST_F(EvtOsFixture, SlidersPressAtTheirTriggerValuesAndClickOtherwise) {
    struct Step {
        u32 prev, cur;
        std::vector<std::pair<u32, u32>> buttons;  // {event id, control}
    } const steps[] = {
        {0, 62000, {{EVENT_GAMEPAD_BUTTON_DOWN, 6}}},   // 0.946: pressed
        {62000, 30000, {}},                             // above the release value: still down
        {30000, 62000, {{EVENT_GAMEPAD_BUTTON_DOWN, 7}, {EVENT_GAMEPAD_BUTTON_UP, 7}}},  // click
        {62000, 3000, {{EVENT_GAMEPAD_BUTTON_UP, 6}}},  // released
        {3000, 30000, {}},
        {30000, 3000, {{EVENT_GAMEPAD_BUTTON_DOWN, 7}, {EVENT_GAMEPAD_BUTTON_UP, 7}}},  // click
    };
    u32 step = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(step++);
        std::vector<Event> events = Pad(INPUT_EVENT_PAD_AXIS, s.cur, s.prev, 6, 360);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events[0].Word(1), 14u);
        std::vector<std::pair<u32, u32>> buttons;
        for (size_t i = 1; i < events.size(); ++i)
            buttons.push_back({events[i].id, events[i].Word(1)});
        EXPECT_EQ(buttons, s.buttons);
    }
    // The second slider clicks control 10.
    Pad(INPUT_EVENT_PAD_AXIS, 62000, 0, 7, 360);
    Pad(INPUT_EVENT_PAD_AXIS, 30000, 62000, 7, 360);
    std::vector<Event> events = Pad(INPUT_EVENT_PAD_AXIS, 62000, 30000, 7, 360);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].Word(1), 10u);
}

TEST_F(EvtOsFixture, HatsReleaseGoneDirectionsBeforePressingNewOnes) {
    struct Step {
        u32 prev, cur;
        std::vector<std::pair<u32, u32>> buttons;
    } const steps[] = {
        {0xFFFFFFFF, 4500, {{EVENT_GAMEPAD_BUTTON_DOWN, 16}, {EVENT_GAMEPAD_BUTTON_DOWN, 18}}},
        {4500, 9000, {{EVENT_GAMEPAD_BUTTON_UP, 16}}},  // up-right to right: up goes, nothing new
        {9000, 22500, {{EVENT_GAMEPAD_BUTTON_UP, 18}, {EVENT_GAMEPAD_BUTTON_DOWN, 17},
                       {EVENT_GAMEPAD_BUTTON_DOWN, 19}}},
        {22500, 65535, {{EVENT_GAMEPAD_BUTTON_UP, 17}, {EVENT_GAMEPAD_BUTTON_UP, 19}}},
        {31500, 0, {{EVENT_GAMEPAD_BUTTON_UP, 19}}},      // left-up to up
        {35999, 4500, {{EVENT_GAMEPAD_BUTTON_DOWN, 18}}},  // 359.99 degrees is still up
    };
    u32 step = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(step++);
        std::vector<Event> events = Pad(INPUT_EVENT_PAD_HAT, s.cur, s.prev, 9, 360);
        std::vector<std::pair<u32, u32>> buttons;
        for (const Event& e : events) {
            buttons.push_back({e.id, e.Word(1)});
            EXPECT_EQ(e.Float(2), e.id == EVENT_GAMEPAD_BUTTON_DOWN ? 1.0f : 0.0f);
        }
        EXPECT_EQ(buttons, s.buttons);
    }
    EXPECT_EQ(Pad(INPUT_EVENT_PAD_HAT, 4500, 0, 7, 360).size(), 0u);
    EXPECT_EQ(Pad(INPUT_EVENT_PAD_HAT, 4500, 0, 12, 360).size(), 0u);
}

// Registered for every key, mouse and size event; the dispatched state is checked inside it.
std::vector<bool> s_seenDown;
void OnKey(const EvtHandlerInfo*, const void*) {
    s_seenDown.push_back(EvtOsKeyIsDown(KEY_A));
}

TEST_F(EvtOsFixture, TheAsyncStateFollowsDispatchedEvents) {
    EvtOsInstall();
    EvtContext* context = EvtContextCreate(EVT_CONTEXT_INTERACTIVE, nullptr, 0, 0, nullptr, 0,
                                           nullptr, nullptr, nullptr, nullptr);
    {
        CInContext in(context);
        EvtHandlerAdd(EVENT_KEY_DOWN, OnKey, 0);
        EvtHandlerAdd(EVENT_KEY_UP, OnKey, 0);
    }
    s_seenDown.clear();
    Size(400, 200);
    WndInject(WndRecKey(0x1E, true));
    // Before the frame dispatches them, nothing is noted.
    EXPECT_FALSE(EvtOsKeyIsDown(KEY_A));
    Frame(context);
    EXPECT_TRUE(EvtOsKeyIsDown(KEY_A));
    u32 size[2];
    EvtOsGetWindowSize(size);
    EXPECT_EQ(size[0], 400u);
    EXPECT_EQ(size[1], 200u);
    WndInject(WndRecKey(0x1E, false));
    WndInject(WndRecMove(200, 99));
    m_clock.AdvanceMs(16);
    Frame(context);
    EXPECT_FALSE(EvtOsKeyIsDown(KEY_A));
    EXPECT_EQ(s_seenDown, (std::vector<bool>{true, false}));  // noted before the handlers run
    f32 x, y;
    u32 buttons;
    EvtOsGetMouse(&x, &y, &buttons);
    EXPECT_EQ(x, 0.5f);
    EXPECT_EQ(y, 0.5f);
    EXPECT_ASSERT(EvtOsKeyIsDown(KEYS), "key < KEYS");
    // A quit message ends the context's frame with EVENT_QUIT.
    WndPostQuitMessage(0);
    m_clock.AdvanceMs(16);
    EXPECT_EQ(Frame(context), 0u);
    EvtSetOsInput(nullptr);
}

TEST_F(EvtOsFixture, OtherRecordsMapToTheirEvents) {
    Size(400, 200);
    Pump();
    WndPostMessage(m_window, INPUT_MSG_TRACKPAD_SCROLL, 0, WndMakeLParam(100, -50));
    WndPostMessage(m_window, INPUT_MSG_PRIVATE_1, 0, 0);
    WndPostMessage(m_window, WM_WTSSESSION_CHANGE, 7, 0);
    WndPostMessage(m_window, WM_DEVICECHANGE, 0x8000, 0);
    std::vector<Event> events = Pump();
    ASSERT_EQ(Ids(events), (std::vector<u32>{EVENT_TRACKPAD_SCROLL, EVENT_PRIVATE_1,
                                             EVENT_SESSION_LOCK}));
    EXPECT_EQ(events[0].Float(1), 0.25f);
    EXPECT_EQ(events[0].Float(2), 0.25f);
    // Tablet packets: buttons, inverted flag and pressure.
    m_joy->m_records.push_back({INPUT_EVENT_TABLET, 0, 0, 0x103, 32767, nullptr});
    events = Pump();
    ASSERT_EQ(Ids(events), (std::vector<u32>{EVENT_TABLET_PEN}));
    EXPECT_EQ(events[0].Word(0), 3u);
    EXPECT_EQ(events[0].Word(1), 1u);
    EXPECT_NEAR(events[0].Float(2), 0.5f, 0.0001f);
}

}  // namespace
