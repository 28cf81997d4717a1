// The input API: the key table, messages into records, capture and raw input, the re-enumeration
// timer, the controller front and the tablet.
#include "Engine/Input/Input.h"
#include "Engine/Input/Testing/InputTesting.h"
#include "Platform/Controller/Testing/CtlFake.h"
#include "Platform/Window/Testing/WndTesting.h"
#include "Services/Timer/Testing/TimerTesting.h"
#include "Services/Timer/Timer.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

i64 InputProc(WndHandle window, u32 message, u64 wParam, i64 lParam) {
    if (InputOnWindowMessage(window, message, wParam, lParam))
        return 0;
    return message == WM_CLOSE ? 0 : WndDefProc(window, message, wParam, lParam);
}

class InputFixture : public ::testing::Test {
protected:
    void SetUp() override {
        WndResetForTests();
        InputResetForTests();
        CtlSetProvider(nullptr);
        WndKeyboardSetLayout("us", nullptr);
        WndCreateInfo info{u"game", 0, 0, 640, 480, WND_STYLE_VISIBLE, nullptr, InputProc, nullptr};
        m_window = WndCreate(info);
        Records();  // the creation's own records
    }
    void TearDown() override {
        InputResetForTests();
        CtlSetProvider(nullptr);
        WndResetForTests();
    }

    // Pumps the queue and reads every record.
    static std::vector<InputRecord> Records() {
        u32 quit = 0;
        while (InputPumpMessage(&quit) && !quit) {
        }
        std::vector<InputRecord> out;
        InputRecord record;
        while (InputGetRecord(&record))
            out.push_back(record);
        return out;
    }
    static std::vector<u32> Types(const std::vector<InputRecord>& records) {
        std::vector<u32> types;
        for (const InputRecord& r : records)
            types.push_back(r.type);
        return types;
    }

    Testing::CFakeClock m_clock;
    WndHandle m_window = nullptr;
    // Outlives TearDown, which closes the tablet it may have opened.
    CtlTest::CFakeProvider m_provider;
};

TEST_F(InputFixture, TheKeyTableGoesBothWaysWithItsExtendedAndNumericPadPairs) {
    struct {
        u32 vk;
        u32 key;
    } const table[] = {
        {VK_MENU, KEY_ALT},
        {VK_MENU | VK_EXTENDED, KEY_RIGHT_ALT},
        {VK_CONTROL | VK_EXTENDED, KEY_RIGHT_CTRL},
        {VK_RETURN, KEY_ENTER},
        {VK_RETURN | VK_EXTENDED, KEY_NUMPAD_ENTER},
        {VK_DELETE | VK_EXTENDED, KEY_DELETE},
        {VK_DELETE, KEY_NUMPAD_DECIMAL},
        {VK_DECIMAL, KEY_NUMPAD_DECIMAL},
        {VK_OEM_2, 15},
        {VK_OEM_2 | VK_EXTENDED, KEY_NUMPAD_DIVIDE},
        {VK_DIVIDE, KEY_NUMPAD_DIVIDE},
        {VK_INSERT, KEY_NUMPAD_0},
        {VK_INSERT | VK_EXTENDED, KEY_INSERT},
        {VK_CLEAR, 100},
        {VK_NUMPAD0 + 9, 104},
        {VK_PRIOR, 104},
        {VK_NUMLOCK | VK_EXTENDED, KEY_NUM_LOCK},
        {VK_NUMLOCK, KEY_NONE},
        {'A', KEY_A},
        {VK_F1 + 11, 43},
        {VK_OEM_102, KEY_OEM_102},
        {VK_KANJI, KEY_KANJI},
        {VK_SNAPSHOT, KEY_NONE},  // handled before the table
        {0xFF, KEY_NONE},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.vk);
        EXPECT_EQ(InputKeyFromVirtualKey(row.vk), row.key);
    }
    // Back: the first pair of each key.
    EXPECT_EQ(InputKeyToVirtualKey(KEY_NUMPAD_DECIMAL), u32(VK_DECIMAL));
    EXPECT_EQ(InputKeyToVirtualKey(KEY_NUMPAD_0), u32(VK_NUMPAD0));
    EXPECT_EQ(InputKeyToVirtualKey(KEY_NUMPAD_DIVIDE), u32(VK_DIVIDE));
    EXPECT_EQ(InputKeyToVirtualKey(KEY_RIGHT_CTRL), VK_CONTROL | VK_EXTENDED);
    EXPECT_EQ(InputKeyToVirtualKey(44), 0u);
    u32 keys = 0;
    for (u32 key = 0; key < KEYS; ++key)
        keys += InputKeyToVirtualKey(key) != 0;
    EXPECT_EQ(keys, 112u - 12u + 1u);  // 12 keys with two pairs; Print Screen without a pair
}

struct KeyMessageCase {
    const char* name;
    std::vector<WndInputRecord> keys;
    std::vector<u32> keyRecords;  // engine keys of the key records, in order (down keys only)
};

TEST_F(InputFixture, KeysBecomeRecordsByTheirUsPosition) {
    const KeyMessageCase cases[] = {
        {"A", {WndRecKey(0x1E, true)}, {KEY_A}},
        {"right Alt", {WndRecKey(0x38, true, true)}, {KEY_RIGHT_ALT}},
        {"numpad Enter", {WndRecKey(0x1C, true, true)}, {KEY_NUMPAD_ENTER}},
        {"numpad 0", {WndRecKey(0x52, true)}, {KEY_NUMPAD_0}},
        {"Insert", {WndRecKey(0x52, true, true)}, {KEY_INSERT}},
        {"Alt+F4", {WndRecKey(0x38, true), WndRecKey(0x3E, true)}, {KEY_ALT}},
        {"Alt+Enter", {WndRecKey(0x38, true), WndRecKey(0x1C, true)}, {KEY_ALT}},
        {"Print Screen", {WndRecKey(0x37, true, true)}, {KEY_PRINT_SCREEN}},
    };
    for (const KeyMessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        WndResetKeyState();
        for (const WndInputRecord& key : c.keys)
            WndInject(key);
        std::vector<u32> keys;
        for (const InputRecord& r : Records()) {
            if (r.type == INPUT_EVENT_KEY_DOWN)
                keys.push_back(r.p3);
        }
        EXPECT_EQ(keys, c.keyRecords);
    }
}

TEST_F(InputFixture, OnAFrenchLayoutKeysStayPositionalAndCharactersFollowTheLayout) {
    ASSERT_TRUE(WndKeyboardSetLayout("fr", nullptr));
    WndInject(WndRecKey(0x1E, true));  // the US A position: "q" in French
    std::vector<InputRecord> records = Records();
    ASSERT_EQ(Types(records), (std::vector<u32>{INPUT_EVENT_KEY_DOWN, INPUT_EVENT_CHAR}));
    EXPECT_EQ(records[0].p3, u32(KEY_A));
    EXPECT_EQ(records[1].p3, u32('q'));
    EXPECT_EQ(InputKeyGetChar(KEY_A), u32('q'));
    EXPECT_EQ(InputKeyGetChar(81), u32('a'));  // the US Q position
    EXPECT_EQ(InputKeyGetChar(44), 0u);
    ASSERT_TRUE(WndKeyboardSetLayout("us", nullptr));
    EXPECT_EQ(InputKeyGetChar(KEY_A), u32('a'));
}

TEST_F(InputFixture, CharactersBelowSpaceAndDeleteGiveNoRecord) {
    for (u32 ch : {0u, 8u, 13u, 27u, 31u, 32u, 126u, 127u, 128u, 0x20ACu}) {
        WndInject(WndRecChar(ch));
        const std::vector<InputRecord> records = Records();
        const bool expected = ch >= 32 && ch != 127;
        ASSERT_EQ(records.size(), expected ? 1u : 0u) << ch;
        if (expected) {
            EXPECT_EQ(records[0].p3, ch);
        }
    }
    WndPostMessage(m_window, INPUT_MSG_IME_CHAR, 127, 0);
    WndPostMessage(m_window, INPUT_MSG_IME_CHAR, 0x4E2D, 0);
    const std::vector<InputRecord> records = Records();
    ASSERT_EQ(Types(records), (std::vector<u32>{INPUT_EVENT_IME_CHAR}));
}

TEST_F(InputFixture, ButtonsCaptureTheWindowAndARightDoubleClickIsADownRecord) {
    WndMove(m_window, 50, 50);
    Records();
    WndInject(WndRecButton(5, 6, 2, true, true));
    std::vector<InputRecord> records = Records();
    ASSERT_EQ(Types(records), (std::vector<u32>{INPUT_EVENT_MOUSE_DOWN}));
    EXPECT_EQ(records[0].p1, 5u);
    EXPECT_EQ(records[0].p2, 6u);
    EXPECT_EQ(records[0].p3, 2u);
    EXPECT_EQ(records[0].p4, 1u);
    EXPECT_EQ(WndGetCapture(), m_window);
    WndInject(WndRecButton(-3, 6, 2, false));
    records = Records();
    ASSERT_EQ(Types(records), (std::vector<u32>{INPUT_EVENT_MOUSE_UP}));
    EXPECT_EQ(i32(records[0].p1), -3);
    EXPECT_EQ(WndGetCapture(), nullptr);

    // Losing the capture while a button is held gives one record and clears the mask.
    WndInject(WndRecButton(1, 1, 0, true));
    WndInject(WndRecButton(1, 1, 4, true));
    Records();
    WndReleaseCapture();
    EXPECT_EQ(Types(Records()), (std::vector<u32>{INPUT_EVENT_CAPTURE_LOST}));
    WndReleaseCapture();
    EXPECT_EQ(Types(Records()), std::vector<u32>{});
}

TEST_F(InputFixture, CapturedMotionIsRelativeFromRawInputOrFromTheCentre) {
    InputAttachWindow(m_window);
    WndInject(WndRecMove(100, 100));
    EXPECT_EQ(Types(Records()), (std::vector<u32>{INPUT_EVENT_MOUSE_MOVE}));
    ASSERT_EQ(InputMouseCapture(), 1u);
    EXPECT_EQ(InputMouseCapture(), 1u);
    WndRect clip;
    ASSERT_TRUE(WndGetClipCursor(&clip));
    EXPECT_EQ(clip.right, 640);
    // Relative-raw mode: moves are ignored, raw deltas come through; absolute raw positions give
    // pixel deltas scaled by the screen size.
    WndInject(WndRecMove(120, 100));
    WndInject({WND_INPUT_RAW_MOTION, nullptr, 7, -2, 0, 0, 0, nullptr, nullptr});
    WndInject({WND_INPUT_RAW_MOTION, nullptr, 0, 0, 0, WND_INPUT_ABSOLUTE, 0, nullptr, nullptr});
    WndInject({WND_INPUT_RAW_MOTION, nullptr, 6554, 65535, 0, WND_INPUT_ABSOLUTE, 0, nullptr, nullptr});
    std::vector<InputRecord> records = Records();
    ASSERT_EQ(Types(records), (std::vector<u32>{INPUT_EVENT_MOUSE_MOVE_RELATIVE,
                                                INPUT_EVENT_MOUSE_MOVE_RELATIVE,
                                                INPUT_EVENT_MOUSE_MOVE_RELATIVE}));
    EXPECT_EQ(i32(records[0].p1), 7);
    EXPECT_EQ(i32(records[0].p2), -2);
    EXPECT_EQ(records[1].p1, 0u);
    EXPECT_EQ(records[2].p1, 192u);   // 1920 * 6554 / 65535 = 192.01
    EXPECT_EQ(records[2].p2, 1080u);
    InputMouseRelease();
    EXPECT_FALSE(WndGetClipCursor(&clip));
    i32 x, y;
    WndGetCursorPos(&x, &y);
    EXPECT_EQ(x, 100);

    // Without relative-raw mode the motion is the cursor's distance from the centre.
    InputSetRelativeMouse(true);
    ASSERT_EQ(InputMouseCapture(), 1u);
    WndGetCursorPos(&x, &y);
    EXPECT_EQ(x, 320);
    EXPECT_EQ(y, 240);
    WndInject(WndRecMove(330, 235));
    records = Records();
    ASSERT_EQ(Types(records), (std::vector<u32>{INPUT_EVENT_MOUSE_MOVE_RELATIVE}));
    EXPECT_EQ(i32(records[0].p1), 10);
    EXPECT_EQ(i32(records[0].p2), -5);
    WndGetCursorPos(&x, &y);
    EXPECT_EQ(x, 320);
    InputMouseRelease();

    // No focus window: capture fails and the cursor shows again.
    WndSetFocus(nullptr);
    const i32 before = WndShowCursor(true) - 1;
    WndShowCursor(false);
    EXPECT_EQ(InputMouseCapture(), 0u);
    EXPECT_EQ(WndShowCursor(true) - 1, before);
    InputDetachWindow();
    TimerResetForTests();
}

TEST_F(InputFixture, WindowMessagesBecomeTheirRecords) {
    WndInject({WND_INPUT_RESIZE, nullptr, 800, 600, 0, 0, 0, nullptr, nullptr});
    WndMove(m_window, -10, 20);
    WndPostMessage(m_window, WM_DEVICECHANGE, 0x8000, 0);
    WndPostMessage(m_window, WM_DEVICECHANGE, 0x8004, 0);
    WndPostMessage(m_window, WM_DEVICECHANGE, 0x18, 0);
    WndPostMessage(m_window, WM_WTSSESSION_CHANGE, 7, 0);
    WndPostMessage(m_window, WM_WTSSESSION_CHANGE, 8, 0);
    WndPostMessage(m_window, INPUT_MSG_TRACKPAD_MAGNIFY, u64(0xFFFD) << 16, WndMakeLParam(-4, 9));
    WndPostMessage(m_window, 0x9999, 0, 0);
    WndInject(WndRecWheel(10, 10, 240));
    std::vector<InputRecord> records = Records();
    ASSERT_EQ(Types(records),
              (std::vector<u32>{INPUT_EVENT_WINDOW_SIZE, INPUT_EVENT_WINDOW_MOVE,
                                INPUT_EVENT_DEVICE_CHANGE, INPUT_EVENT_DEVICE_CHANGE,
                                INPUT_EVENT_SESSION_LOCK, INPUT_EVENT_SESSION_UNLOCK,
                                INPUT_EVENT_TRACKPAD_MAGNIFY, INPUT_EVENT_MOUSE_WHEEL}));
    EXPECT_EQ(records[0].p1, 800u);
    EXPECT_EQ(i32(records[1].p1), -10);
    EXPECT_EQ(records[2].p3, 1u);
    EXPECT_EQ(records[3].p3, 0u);
    EXPECT_EQ(i32(records[6].p1), -4);
    EXPECT_EQ(i32(records[6].p3), -3);
    EXPECT_EQ(records[7].p1, 10u);  // client position again
    EXPECT_EQ(records[7].p3, 240u);

    // A close destroys the window and gives no record.
    WndInject(WndRecClose());
    EXPECT_EQ(Records().size(), 0u);
    EXPECT_FALSE(WndIsWindow(m_window));
}

TEST_F(InputFixture, KeyStateQueriesCoverOnlyTheirKeys) {
    WndInject(WndRecKey(0x2A, true));
    WndInject(WndRecKey(0x3A, true));
    EXPECT_TRUE(InputKeyIsDownAsync(KEY_SHIFT));
    EXPECT_FALSE(InputKeyIsDownAsync(KEY_SPACE));
    EXPECT_TRUE(InputKeyIsShiftDown(KEY_SHIFT));
    EXPECT_TRUE(InputKeyIsToggled(KEY_CAPS_LOCK));
    EXPECT_EQ(InputGetModifiers(), 0x4u);
    EXPECT_ASSERT(InputKeyIsDownAsync(KEY_A), "No valid case for switch variable 'key'");
    EXPECT_ASSERT(InputKeyIsShiftDown(KEY_CTRL), "No valid case for switch variable 'key'");
    EXPECT_ASSERT(InputKeyIsToggled(KEY_NUM_LOCK), "No valid case for switch variable 'key'");
    IInputOsk* osk = InputOskGet();
    EXPECT_EQ(osk->Show(1, 2, 3, 4), 0u);
    EXPECT_EQ(osk->IsAvailable(), 1u);
    EXPECT_EQ(osk->IsShown(), 0u);
    EXPECT_ASSERT(osk->GetText(nullptr, 1), "dest");
}

// ---- Controllers ----------------------------------------------------------------------------------
struct JoyCounts {
    std::atomic<u32> polls{0}, updates{0}, deleted{0};
    std::vector<std::pair<u32, f32>> feedback;
    Testing::CGate* updateGate = nullptr;
};

class CCountingJoy final : public IJoyBackEnd {
public:
    explicit CCountingJoy(JoyCounts* counts) : m_counts(counts) {}
    ~CCountingJoy() override { ++m_counts->deleted; }
    void Attach(WndHandle) override {}
    void Poll() override { ++m_counts->polls; }
    void Update() override {
        ++m_counts->updates;
        if (m_counts->updateGate)
            m_counts->updateGate->Pass();
    }
    bool GetRecord(InputRecord* out) override {
        if (!m_pending)
            return false;
        --m_pending;
        *out = {INPUT_EVENT_PAD_BUTTON_DOWN, 1, 0, 2, 360, nullptr};
        return true;
    }
    void Feedback(u32 device, f32 first, f32) override { m_counts->feedback.push_back({device, first}); }
    u32 m_pending = 0;

private:
    JoyCounts* m_counts;
};

TEST_F(InputFixture, TheReenumerationTimerUpdatesTwentyTimesAndRestartsOnADeviceChange) {
    JoyCounts counts;
    JoySetBackEnd(0, new CCountingJoy(&counts));
    InputAttachWindow(m_window);
    TimerSyncForTests();
    EXPECT_EQ(counts.updates.load(), 0u);
    m_clock.AdvanceMs(100);
    TimerSyncForTests();
    EXPECT_EQ(counts.updates.load(), 1u);
    for (int i = 0; i < 30; ++i) {
        m_clock.AdvanceMs(10);
        TimerSyncForTests();
    }
    EXPECT_EQ(counts.updates.load(), 20u);
    EXPECT_EQ(InputReenumCallsForTests(), 20u);
    // A device change starts it again: 100 ms, then 10 ms steps.
    WndPostMessage(m_window, WM_DEVICECHANGE, 7, 0);
    Records();
    m_clock.AdvanceMs(99);
    TimerSyncForTests();
    EXPECT_EQ(counts.updates.load(), 20u);
    m_clock.AdvanceMs(1);
    TimerSyncForTests();
    EXPECT_EQ(counts.updates.load(), 21u);
    InputDetachWindow();
    TimerResetForTests();
    JoyShutdown();  // the back end goes before the counts it writes to
}

TEST_F(InputFixture, ControllerRecordsFeedbackAndTheBusySection) {
    JoyCounts first, second;
    auto* a = new CCountingJoy(&first);
    auto* b = new CCountingJoy(&second);
    b->m_pending = 1;
    JoySetBackEnd(0, a);
    JoySetBackEnd(1, b);
    // Records come after the stored messages, from the first back end, else the second.
    std::vector<InputRecord> records = Records();
    ASSERT_EQ(Types(records), (std::vector<u32>{INPUT_EVENT_PAD_BUTTON_DOWN}));

    for (u32 device : {0u, 359u, 360u, 361u, JOY_DEVICE_NONE})
        JoyFeedback(device, f32(device % 7), 0.5f);
    ASSERT_EQ(second.feedback.size(), 2u);
    EXPECT_EQ(second.feedback[0].first, 360u);
    EXPECT_EQ(second.feedback[1].first, 361u);
    EXPECT_TRUE(first.feedback.empty());

    JoyPoll();
    EXPECT_EQ(first.polls.load(), 1u);
    // Another thread holds the section inside an update: the poll is skipped, not waited for.
    Testing::CGate gate;
    first.updateGate = &gate;
    std::thread updater([] { JoyUpdate(); });
    ASSERT_TRUE(gate.WaitUntilHeld());
    JoyPoll();
    EXPECT_EQ(first.polls.load(), 1u);
    gate.Open();
    updater.join();
    first.updateGate = nullptr;
    JoyPoll();
    EXPECT_EQ(first.polls.load(), 2u);

    JoyShutdown();
    EXPECT_EQ(first.deleted.load(), 1u);
    EXPECT_EQ(second.deleted.load(), 1u);
    JoyFeedback(360, 1, 1);
    EXPECT_EQ(second.feedback.size(), 2u);
}

TEST_F(InputFixture, EntryPointsAreStubsUntilLoadedAndAgainAfterShutdown) {
    CtlPadState state;
    EXPECT_EQ(JoyDeviceCreate(nullptr, 0, nullptr, nullptr, nullptr), JOY_ERROR_DLL_NOT_FOUND);
    EXPECT_EQ(JoyPadGetState(0, &state), JOY_ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(JoyLoadLibraries(), 0u);  // nothing here to load
    CtlTest::CFakeProvider& provider = m_provider;
    CtlSetProvider(&provider);
    EXPECT_EQ(JoyLoadLibraries(), 3u);
    EXPECT_EQ(JoyPadGetState(0, &state), 0u);
    EXPECT_EQ(JoyDeviceCreate(nullptr, 0, nullptr, nullptr, nullptr), 0u);
    JoyPadEnable(true);
    EXPECT_EQ(provider.pads.enables, 1u);
    JoyShutdown();
    EXPECT_EQ(InputJoyLibraryLoaded(), 0u);
    EXPECT_EQ(provider.freed.size(), 2u);
    EXPECT_EQ(JoyDeviceCreate(nullptr, 0, nullptr, nullptr, nullptr), JOY_ERROR_DLL_NOT_FOUND);
    for (u32 user = 0; user < 4; ++user) {
        EXPECT_EQ(JoyPadGetState(user, &state), JOY_ERROR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(JoyPadSetState(user, 1, 2), JOY_ERROR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(JoyPadGetCapabilities(user, 0, nullptr), JOY_ERROR_DEVICE_NOT_CONNECTED);
    }
    JoyPadEnable(false);
    EXPECT_EQ(provider.pads.enables, 1u);
}

// ---- Tablet -----------------------------------------------------------------------------------------
TEST_F(InputFixture, OnlyAWacomTabletWithAPressureRangeOpens) {
    CtlTest::CFakeProvider& provider = m_provider;
    CtlSetProvider(&provider);
    struct {
        const char16_t* name;
        i32 max;
        bool present;
        bool opens;
    } const cases[] = {
        {u"WACOM Intuos", 1023, true, true},
        {u"WACOM", 1023, true, true},
        {u"Wacom Intuos", 1023, true, false},
        {u"WACO", 1023, true, false},
        {u"XP-Pen", 1023, true, false},
        {u"WACOM Intuos", 0, true, false},
        {u"WACOM Intuos", 1023, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Testing::Utf8(c.name));
        provider.tablet.deviceName = c.name;
        provider.tablet.pressure.max = c.max;
        provider.tablet.present = c.present;
        TabletOpen(m_window);
        EXPECT_EQ(TabletIsOpen(), c.opens);
        i32 min = -1, max = -1;
        EXPECT_EQ(TabletGetPressureRange(&min, &max), c.opens);
        EXPECT_EQ(max, c.opens ? c.max : 0);
        TabletClose();
    }
    provider.tablet.deviceName = u"WACOM Intuos";
    provider.tablet.pressure.max = 1023;
    provider.tablet.present = true;
    TabletOpen(m_window);
    const CtlTabletContext& context = provider.tablet.lastContext;
    EXPECT_EQ(context.packetData, 0x3462u);
    EXPECT_EQ(context.buttonUpMask, 0x3462u);
    EXPECT_EQ(context.options, 0x100u | CTL_CXO_SYSTEM | CTL_CXO_MESSAGES);
    EXPECT_EQ(Testing::Utf8(context.name).rfind("WacomTablet ", 0), 0u);
    // A second open closes the first context before opening the next.
    const u64 firstContext = provider.tablet.opened.back();
    TabletOpen(m_window);
    ASSERT_FALSE(provider.tablet.closed.empty());
    EXPECT_EQ(provider.tablet.closed.back(), firstContext);
    EXPECT_NE(provider.tablet.opened.back(), firstContext);
    EXPECT_TRUE(TabletIsOpen());
}

TEST_F(InputFixture, TabletPacketsScaleThePressureAndMarkTheInvertedPen) {
    CtlTest::CFakeProvider& provider = m_provider;
    CtlSetProvider(&provider);
    // Closed: no record, and queries answer zeros.
    WndPostMessage(m_window, INPUT_MSG_TABLET_PACKET, 1, 0);
    EXPECT_EQ(Records().size(), 0u);
    CtlTabletPacket packet;
    packet.buttons = 7;
    EXPECT_FALSE(TabletGetPacket(1, &packet));
    EXPECT_EQ(packet.buttons, 0u);

    provider.tablet.pressure.max = 1023;
    TabletOpen(m_window);
    ASSERT_TRUE(TabletIsOpen());
    struct {
        u32 pressure, status, buttons;
        u32 p3, p4;
    } const cases[] = {
        {1023, 0, 1, 1, 65535},
        {0, 0, 0, 0, 0},
        {512, CTL_TABLET_STATUS_INVERTED, 2, 0x102, 32799},  // 512 * 65535 / 1023
    };
    for (const auto& c : cases) {
        provider.tablet.packet = {c.status, 0, c.buttons, c.pressure, {}, {}};
        WndPostMessage(m_window, INPUT_MSG_TABLET_PACKET_SYSTEM, 5, 0);
        const std::vector<InputRecord> records = Records();
        ASSERT_EQ(Types(records), (std::vector<u32>{INPUT_EVENT_TABLET}));
        EXPECT_EQ(records[0].p3, c.p3);
        EXPECT_EQ(records[0].p4, c.p4);
    }
}

}  // namespace
