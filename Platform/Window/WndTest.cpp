// The window table, queues, timers, focus, capture, injection, scripts, raw input, the keyboard
// tables and the clipboard.
#include "Platform/Window/Testing/WndTesting.h"
#include "Platform/Window/Window.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace WndTest;

namespace {

class WndFixture : public ::testing::Test {
protected:
    void SetUp() override {
        WndResetForTests();
        SeenMessages().clear();
    }
    void TearDown() override { WndResetForTests(); }

    static std::vector<u32> Ids(const std::vector<WndMsg>& msgs) {
        std::vector<u32> ids;
        for (const WndMsg& m : msgs)
            ids.push_back(m.message);
        return ids;
    }
    static std::vector<u32> SeenIds() {
        std::vector<u32> ids;
        for (const Seen& s : SeenMessages())
            ids.push_back(s.message);
        return ids;
    }

    Testing::CFakeClock m_clock;
};

TEST_F(WndFixture, CreationActivatesFocusesAndPaintsTheWindow) {
    WndHandle window = MakeWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(SeenIds(), (std::vector<u32>{WM_CREATE, WM_ACTIVATEAPP, WM_ACTIVATE, WM_SETFOCUS}));
    EXPECT_EQ(WndGetActive(), window);
    EXPECT_EQ(WndGetFocus(), window);
    EXPECT_EQ(Ids(Drain()), (std::vector<u32>{WM_PAINT}));
    EXPECT_EQ(Ids(Drain()), std::vector<u32>{});  // painted once

    // A second window takes the activation; the first is told.
    SeenMessages().clear();
    WndHandle other = MakeWindow();
    ASSERT_TRUE(other);
    std::vector<std::pair<WndHandle, u32>> seen;
    for (const Seen& s : SeenMessages())
        seen.push_back({s.window, s.message});
    EXPECT_EQ(seen, (std::vector<std::pair<WndHandle, u32>>{{other, WM_CREATE},
                                                           {window, WM_ACTIVATE},
                                                           {other, WM_ACTIVATE},
                                                           {window, WM_KILLFOCUS},
                                                           {other, WM_SETFOCUS}}));
    // Destroying the active child of nothing leaves no active window; closing goes through
    // WndDefProc.
    EXPECT_TRUE(WndPostMessage(other, WM_CLOSE, 0, 0));
    Drain();
    EXPECT_FALSE(WndIsWindow(other));
    EXPECT_EQ(WndGetActive(), nullptr);
    EXPECT_FALSE(WndPostMessage(other, WM_CLOSE, 0, 0));
    EXPECT_EQ(WndCountThreadWindows(), 1u);
}

TEST_F(WndFixture, ACreationRefusedByItsProcedureGivesNoWindow) {
    WndCreateInfo info{u"no", 0, 0, 10, 10, WND_STYLE_VISIBLE, nullptr,
                       [](WndHandle w, u32 m, u64 wp, i64 lp) -> i64 {
                           return m == WM_CREATE ? -1 : WndDefProc(w, m, wp, lp);
                       },
                       nullptr};
    EXPECT_EQ(WndCreate(info), nullptr);
    EXPECT_EQ(WndCountThreadWindows(), 0u);
    info.proc = nullptr;
    EXPECT_EQ(WndCreate(info), nullptr);
}

TEST_F(WndFixture, ChildrenGoBeforeTheirParentAndTakeTheirMessagesWithThem) {
    WndHandle parent = MakeWindow();
    WndHandle child = MakeWindow(10, 10, WND_STYLE_CHILD | WND_STYLE_VISIBLE, parent);
    EXPECT_EQ(WndGetParent(child), parent);
    EXPECT_TRUE(WndPostMessage(child, WM_APP, 1, 2));
    SeenMessages().clear();
    EXPECT_TRUE(WndDestroy(parent));
    std::vector<std::pair<WndHandle, u32>> seen;
    for (const Seen& s : SeenMessages())
        seen.push_back({s.window, s.message});
    EXPECT_EQ(seen.front(), (std::pair<WndHandle, u32>{child, WM_DESTROY}));
    EXPECT_EQ(seen.back(), (std::pair<WndHandle, u32>{parent, WM_DESTROY}));
    EXPECT_FALSE(WndIsWindow(child));
    EXPECT_EQ(Drain().size(), 0u);
    EXPECT_FALSE(WndDestroy(parent));
}

TEST_F(WndFixture, TimersFollowTheClockHookAndComeAfterPostedMessages) {
    WndHandle window = MakeWindow();
    Drain();
    ASSERT_TRUE(WndSetTimer(window, 7, 500));
    EXPECT_EQ(Drain().size(), 0u);
    m_clock.AdvanceMs(499);
    EXPECT_EQ(Drain().size(), 0u);
    m_clock.AdvanceMs(1);
    WndPostMessage(window, WM_APP, 0, 0);
    std::vector<WndMsg> msgs = Drain();
    ASSERT_EQ(Ids(msgs), (std::vector<u32>{WM_APP, WM_TIMER}));
    EXPECT_EQ(msgs[1].wParam, 7u);
    // Periodic from the delivery on; a killed timer is gone.
    m_clock.AdvanceMs(500);
    EXPECT_EQ(Ids(Drain()), (std::vector<u32>{WM_TIMER}));
    EXPECT_TRUE(WndKillTimer(window, 7));
    EXPECT_FALSE(WndKillTimer(window, 7));
    m_clock.AdvanceMs(5000);
    EXPECT_EQ(Drain().size(), 0u);
}

TEST_F(WndFixture, CaptureChangesAreToldToTheOldHolder) {
    WndHandle a = MakeWindow();
    WndHandle b = MakeWindow();
    SeenMessages().clear();
    EXPECT_EQ(WndSetCapture(a), nullptr);
    EXPECT_EQ(WndSetCapture(b), a);
    ASSERT_EQ(SeenMessages().size(), 1u);
    EXPECT_EQ(SeenMessages()[0].window, a);
    EXPECT_EQ(SeenMessages()[0].message, u32(WM_CAPTURECHANGED));
    EXPECT_EQ(SeenMessages()[0].lParam, i64(reinterpret_cast<intptr_t>(b)));
    WndReleaseCapture();
    EXPECT_EQ(SeenMessages().back().window, b);
    EXPECT_EQ(SeenMessages().back().lParam, 0);
    EXPECT_EQ(WndGetCapture(), nullptr);
}

struct KeyCase {
    const char* name;
    std::vector<WndInputRecord> keys;  // all but the last are played first
    u32 message;
    u32 vk;
    u64 lParam;
};

TEST_F(WndFixture, InjectedKeysCarryTheMessageLayout) {
    const KeyCase cases[] = {
        {"A down", {WndRecKey(0x1E, true)}, WM_KEYDOWN, 'A', 0x001E0001},
        {"A repeat", {WndRecKey(0x1E, true), WndRecKey(0x1E, true)}, WM_KEYDOWN, 'A', 0x401E0001},
        {"A up", {WndRecKey(0x1E, true), WndRecKey(0x1E, false)}, WM_KEYUP, 'A', 0xC01E0001},
        {"right Ctrl", {WndRecKey(0x1D, true, true)}, WM_KEYDOWN, VK_CONTROL, 0x011D0001},
        {"Alt+F4", {WndRecKey(0x38, true), WndRecKey(0x3E, true)}, WM_SYSKEYDOWN, VK_F4, 0x203E0001},
        {"F10", {WndRecKey(0x44, true)}, WM_SYSKEYDOWN, VK_F10, 0x00440001},
        {"numpad 7", {WndRecKey(0x47, true)}, WM_KEYDOWN, VK_HOME, 0x00470001},
        {"Print Screen", {WndRecKey(0x37, false, true)}, WM_KEYUP, VK_SNAPSHOT, 0xC1370001},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        WndResetForTests();
        WndKeyboardSetLayout("us", nullptr);
        MakeWindow();
        Drain();
        for (const WndInputRecord& key : c.keys)
            ASSERT_TRUE(WndInject(key));
        WndMsg msg{}, last{};
        while (WndPeekMessage(&msg, true))
            last = msg;
        EXPECT_EQ(last.message, c.message);
        EXPECT_EQ(last.wParam, c.vk);
        EXPECT_EQ(u64(last.lParam), c.lParam);
    }
}

TEST_F(WndFixture, TranslationGivesCharactersByShiftAndLayout) {
    ASSERT_TRUE(WndKeyboardSetLayout("us", nullptr));
    MakeWindow();
    Drain();
    auto typed = [](std::vector<WndInputRecord> keys) {
        for (const WndInputRecord& key : keys)
            WndInject(key);
        std::u16string text;
        WndMsg msg;
        while (WndPeekMessage(&msg, true)) {
            WndTranslateMessage(msg);
            if (msg.message == WM_CHAR)
                text += char16_t(msg.wParam);
        }
        return text;
    };
    EXPECT_EQ(typed({WndRecKey(0x1E, true), WndRecKey(0x1E, false)}), u"a");
    EXPECT_EQ(typed({WndRecKey(0x2A, true), WndRecKey(0x1E, true), WndRecKey(0x1E, false),
                     WndRecKey(0x2A, false)}),
              u"A");
    ASSERT_TRUE(WndKeyboardSetLayout("fr", nullptr));
    EXPECT_EQ(typed({WndRecKey(0x10, true), WndRecKey(0x10, false)}), u"a");
    EXPECT_EQ(typed({WndRecKey(0x03, true), WndRecKey(0x03, false)}), u"\u00e9");
}

TEST_F(WndFixture, TheUsTableGoesBothWaysAndTheUserLayoutMovesLetters) {
    struct {
        u32 scan;
        u32 vk;
    } const table[] = {
        {0x1E, 'A'},       {0x2A, VK_SHIFT},   {0x36, VK_SHIFT},    {0x1D, VK_CONTROL},
        {0x38, VK_MENU},   {0x47, VK_HOME},    {0x52, VK_INSERT},   {0x53, VK_DELETE},
        {0x35, VK_OEM_2},  {0x37, VK_MULTIPLY}, {0x45, VK_NUMLOCK}, {0x56, VK_OEM_102},
        {0x29, VK_OEM_3},  {0x58, VK_F12},     {0x1C, VK_RETURN},   {0x0B, '0'},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.scan);
        EXPECT_EQ(WndUsScanToVk(row.scan), row.vk);
    }
    EXPECT_EQ(WndUsScanToVk(0x7F), 0u);
    EXPECT_EQ(WndUsVkToScan('A'), 0x1Eu);
    EXPECT_EQ(WndUsVkToScan(VK_SHIFT), 0x2Au);
    EXPECT_EQ(WndUsVkToScan(VK_NUMPAD0 + 7), 0x47u);
    EXPECT_EQ(WndUsVkToScan(VK_DECIMAL), 0x53u);
    EXPECT_EQ(WndUsVkToScan(0xFF), 0u);

    // Every position survives the evdev round trip.
    for (u32 scan = 1; scan < 0x80; ++scan) {
        for (bool ext : {false, true}) {
            const u32 evdev = WndScanToEvdev(scan, ext);
            if (!evdev)
                continue;
            u32 back;
            bool backExt;
            ASSERT_TRUE(WndEvdevToScan(evdev, &back, &backExt)) << scan;
            EXPECT_EQ(back, scan);
            if (scan != 0x45) {
                EXPECT_EQ(backExt, ext) << scan;
            }
        }
    }

    ASSERT_TRUE(WndKeyboardSetLayout("fr", nullptr));
    EXPECT_STREQ(WndKeyboardGetLayout(), "fr");
    EXPECT_EQ(WndKeyboardScanToChar(0x1E, false), u32('q'));  // the US A position
    EXPECT_EQ(WndKeyboardScanToChar(0x10, false), u32('a'));
    EXPECT_EQ(WndKeyboardScanToVk(0x1E, false), u32('Q'));
    EXPECT_EQ(WndKeyboardScanToVk(0x02, false), u32('1'));  // digits sit on the shifted level
    ASSERT_TRUE(WndKeyboardSetLayout("de", nullptr));
    EXPECT_EQ(WndKeyboardScanToChar(0x15, false), u32('z'));
    EXPECT_FALSE(WndKeyboardSetLayout("no-such-layout-xx", nullptr));
    EXPECT_EQ(WndKeyboardScanToChar(0x1E, false), u32('a'));  // the US table serves
}

TEST_F(WndFixture, MouseInputCarriesButtonsPositionsAndLeaves) {
    WndHandle window = MakeWindow(200, 100);
    Drain();
    ASSERT_TRUE(WndTrackMouseLeave(window));
    ASSERT_TRUE(WndInject(WndRecMove(10, 20)));
    ASSERT_TRUE(WndInject(WndRecButton(11, 21, 2, true, true)));
    ASSERT_TRUE(WndInject(WndRecButton(11, 21, 3, true)));
    ASSERT_TRUE(WndInject(WndRecWheel(5, 6, -120)));
    ASSERT_TRUE(WndInject(WndRecMove(250, 20)));  // outside: one leave
    ASSERT_TRUE(WndInject(WndRecMove(260, 20)));
    std::vector<WndMsg> msgs = Drain();
    ASSERT_EQ(Ids(msgs), (std::vector<u32>{WM_MOUSEMOVE, WM_RBUTTONDBLCLK, WM_XBUTTONDOWN,
                                           WM_MOUSEWHEEL, WM_MOUSELEAVE, WM_MOUSEMOVE,
                                           WM_MOUSEMOVE}));
    EXPECT_EQ(msgs[0].lParam, WndMakeLParam(10, 20));
    EXPECT_EQ(msgs[1].wParam, u64(MK_RBUTTON));
    EXPECT_EQ(msgs[2].wParam >> 16, 1u);
    EXPECT_EQ(msgs[2].wParam & 0xFFFF, u64(MK_RBUTTON | MK_XBUTTON1));
    EXPECT_EQ(WndHighWordSigned(i64(msgs[3].wParam)), -120);
    EXPECT_EQ(msgs[3].lParam, WndMakeLParam(105, 56));  // screen position
    i32 x, y;
    WndGetCursorPos(&x, &y);
    EXPECT_EQ(x, 360);

    // A clip holds the cursor; the client position follows the held cursor.
    WndRect clip{100, 50, 150, 80};
    WndClipCursor(&clip);
    ASSERT_TRUE(WndInject(WndRecMove(190, 90)));
    msgs = Drain();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].lParam, WndMakeLParam(49, 29));
    WndClipCursor(nullptr);
    WndRect got;
    EXPECT_FALSE(WndGetClipCursor(&got));
    EXPECT_EQ(got.right, 1920);
}

TEST(WndCursorShape, PictureHotSpotCurrentAndDestroy) {
    u32 picture[3 * 2] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(WndCreateCursor(picture, 3, 2, 3, 0), nullptr);  // hot spot outside
    EXPECT_EQ(WndCreateCursor(picture, 0, 2, 0, 0), nullptr);
    EXPECT_EQ(WndCreateCursor(nullptr, 3, 2, 0, 0), nullptr);
    WndCursor* a = WndCreateCursor(picture, 3, 2, 2, 1);
    ASSERT_NE(a, nullptr);
    picture[5] = 99;  // the cursor keeps its own copy
    u32 w = 0, h = 0, hx = 0, hy = 0;
    const u32* argb = nullptr;
    ASSERT_TRUE(WndGetCursorImage(a, &w, &h, &hx, &hy, &argb));
    EXPECT_EQ(std::vector<u32>(argb, argb + w * h), (std::vector<u32>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(hx, 2u);
    EXPECT_EQ(hy, 1u);
    WndCursor* b = WndCreateCursor(picture, 1, 1, 0, 0);
    EXPECT_EQ(WndSetCursor(a), nullptr);
    EXPECT_EQ(WndSetCursor(b), a);
    WndDestroyCursor(a);  // not current: b stays
    EXPECT_EQ(WndGetCursor(), b);
    WndDestroyCursor(b);
    EXPECT_EQ(WndGetCursor(), nullptr);
}

TEST_F(WndFixture, RawMotionReachesRegisteredWindowsOnly) {
    WndHandle window = MakeWindow();
    Drain();
    EXPECT_FALSE(WndInject({WND_INPUT_RAW_MOTION, nullptr, 3, -4, 0, 0, 0, nullptr, nullptr}));
    ASSERT_TRUE(WndRegisterRawMouse(window));
    ASSERT_TRUE(WndInject({WND_INPUT_RAW_MOTION, nullptr, 3, -4, 0, 0, 0, nullptr, nullptr}));
    ASSERT_TRUE(WndInject({WND_INPUT_RAW_MOTION, nullptr, 65535, 0, 0, WND_INPUT_ABSOLUTE, 0,
                           nullptr, nullptr}));
    std::vector<WndMsg> msgs = Drain();
    ASSERT_EQ(Ids(msgs), (std::vector<u32>{WM_INPUT, WM_INPUT}));
    WndRawMouse raw;
    ASSERT_TRUE(WndGetRawInputData(msgs[0].lParam, &raw));
    EXPECT_FALSE(raw.absolute);
    EXPECT_EQ(raw.x, 3);
    EXPECT_EQ(raw.y, -4);
    ASSERT_TRUE(WndGetRawInputData(msgs[1].lParam, &raw));
    EXPECT_TRUE(raw.absolute);
    // Only the last 64 are kept.
    for (int i = 0; i < 64; ++i)
        WndInject({WND_INPUT_RAW_MOTION, nullptr, i, 0, 0, 0, 0, nullptr, nullptr});
    EXPECT_FALSE(WndGetRawInputData(msgs[0].lParam, &raw));
    EXPECT_FALSE(WndGetRawInputData(0, &raw));
}

TEST_F(WndFixture, AWaitThatNothingCanAnswerClosesTheActiveWindowOnce) {
    Testing::CLogCapture log;
    WndCreateInfo info{u"Lonely", WND_POS_CENTER, WND_POS_CENTER, 100, 100, WND_STYLE_VISIBLE,
                       nullptr, RecordingProc, nullptr};
    WndHandle window = WndCreate(info);
    WndMsg msg;
    u32 messages = 0;
    while (WndIsWindow(window) && WndGetMessage(&msg)) {
        WndDispatchMessage(msg);
        ASSERT_LT(++messages, 10u);
    }
    EXPECT_FALSE(WndIsWindow(window));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "no input can answer \"Lonely\""));
    // With no window left a wait ends as a quit.
    EXPECT_FALSE(WndGetMessage(&msg));
    EXPECT_EQ(msg.message, u32(WM_QUIT));
}

void AdvanceClock(void* clock) {
    static_cast<Testing::CFakeClock*>(clock)->AdvanceMs(1000);
}

TEST_F(WndFixture, TheScriptPlaysOneRecordEachTimeTheQueueRunsDry) {
    WndHandle window = MakeWindow();
    Drain();
    WndSetTimer(window, 1, 1000);
    WndScriptPush(WndRecKey(0x1E, true));
    WndScriptPush(WndRecCall(AdvanceClock, &m_clock));
    WndScriptPush(WndRecClose());
    EXPECT_TRUE(WndInputIsLive());
    WndMsg msg;
    std::vector<u32> ids;
    while (WndGetMessage(&msg)) {
        ids.push_back(msg.message);
        WndDispatchMessage(msg);
        if (!WndIsWindow(window))
            break;
    }
    EXPECT_EQ(ids, (std::vector<u32>{WM_KEYDOWN, WM_TIMER, WM_CLOSE}));
    EXPECT_EQ(WndScriptPending(), 0u);
    EXPECT_FALSE(WndInputIsLive());
}

TEST_F(WndFixture, GeometryChangesAreSentWithTheirLayouts) {
    WndHandle window = MakeWindow(200, 100);
    SeenMessages().clear();
    ASSERT_TRUE(WndInject({WND_INPUT_RESIZE, window, 320, 240, 0, 0, 0, nullptr, nullptr}));
    ASSERT_TRUE(WndMove(window, -5, 7));
    ASSERT_TRUE(WndMinimize(window));
    WndSetScreenSize(1280, 720);
    const auto& seen = SeenMessages();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].message, u32(WM_SIZE));
    EXPECT_EQ(seen[0].lParam, WndMakeLParam(320, 240));
    EXPECT_EQ(seen[1].message, u32(WM_MOVE));
    EXPECT_EQ(WndLowWordSigned(seen[1].lParam), -5);
    EXPECT_EQ(seen[2].wParam, SIZE_MINIMIZED);
    EXPECT_EQ(seen[3].message, u32(WM_DISPLAYCHANGE));
    EXPECT_EQ(seen[3].lParam, WndMakeLParam(1280, 720));
    i32 x = 1, y = 2;
    WndClientToScreen(window, &x, &y);
    EXPECT_EQ(x, -4);
    EXPECT_EQ(y, 9);
}

TEST_F(WndFixture, TheClipboardKeepsTextByItsCountNotByATerminator) {
    TArray<wchar> text;
    WndClipboardGetText(&text);
    EXPECT_EQ(text.Count(), 0u);
    const wchar with0[] = {u'a', 0, u'b'};
    ASSERT_TRUE(WndClipboardSetText(with0, 3));
    WndClipboardGetText(&text);
    ASSERT_EQ(text.Count(), 3u);
    EXPECT_EQ(text[2], u'b');
    ASSERT_TRUE(WndClipboardSetText(u"", 0));
    WndClipboardGetText(&text);
    EXPECT_EQ(text.Count(), 0u);
}

TEST_F(WndFixture, SurfacesTakeOnlyTheirOwnSizeAndDepth) {
    WndHandle window = MakeWindow(4, 2);
    std::vector<u8> pixels(4 * 2 * 3, 0x7F);
    WndBitmap bitmap{pixels.data(), 4, 2, 12, 3};
    EXPECT_TRUE(WndPresent(window, bitmap));
    WndBitmap surface;
    ASSERT_TRUE(WndGetSurface(window, &surface));
    EXPECT_EQ(surface.pixels[23], 0x7F);
    bitmap.bytesPerPixel = 4;
    EXPECT_FALSE(WndPresent(window, bitmap));
    bitmap = {pixels.data(), 3, 2, 12, 3};
    EXPECT_FALSE(WndPresent(window, bitmap));
}

}  // namespace

namespace {

// The client's use of the window system, headless: a window lives, shows pixels, gets input,
// is snapped to a PNG and goes; a presenter that cannot start falls back to the null one.
TEST_F(WndFixture, HeadlessSmokeAndPresenterFallback) {
    Testing::CTempDir dir;
    EXPECT_EQ(WndPresenterGetKind(), WND_PRESENTER_NULL);
    EXPECT_FALSE(WndInputIsLive());
    WndHandle window = MakeWindow(6, 3, WND_STYLE_VISIBLE | WND_STYLE_LAYERED);
    std::vector<u8> pixels(6 * 3 * 4, 0x40);
    ASSERT_TRUE(WndPresent(window, {pixels.data(), 6, 3, 24, 4}));
    ASSERT_TRUE(WndSavePng(window, dir.File("shot.png").c_str()));
    const std::string png = dir.ReadFile("shot.png");
    ASSERT_GE(png.size(), 8u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_FALSE(WndSavePng(nullptr, dir.File("none.png").c_str()));
    WndInject(WndRecKey(0x1E, true));
    EXPECT_EQ(Drain().size(), 2u);  // the paint and the key
    EXPECT_TRUE(WndDestroy(window));

    Testing::CLogCapture log;
    Testing::CEnvVar display("DISPLAY", ":987654");
    EXPECT_EQ(WndPresenterStart(WND_PRESENTER_X11), WND_PRESENTER_NULL);
    EXPECT_EQ(WndPresenterStart(WND_PRESENTER_X11), WND_PRESENTER_NULL);
    EXPECT_EQ(log.Utf8Lines(LOG_ERROR).size(), 1u);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "the x11 presenter cannot start"));
    EXPECT_STREQ(WndPresenterName(WND_PRESENTER_X11), "x11");
}

TEST_F(WndFixture, TextFromOtherProgramsIsDecodedByItsCount) {
    struct {
        std::string utf8;
        std::u16string wide;
    } const cases[] = {
        {"abc", u"abc"},
        {"h\xC3\xA9", u"h\u00e9"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xC3", u"\uFFFD"},               // cut short at the end of the bytes
        {"\xC0\x80", u"\uFFFD\uFFFD"},     // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        TArray<wchar> out;
        WndUtf8ToWide(reinterpret_cast<const u8*>(c.utf8.data()), c.utf8.size(), &out);
        EXPECT_EQ(std::u16string(out.Ptr(), out.Count()), c.wide);
    }
    const wchar lone[] = {u'x', 0xD800, u'y'};
    EXPECT_EQ(WndWideToUtf8(lone, 3), "x\xEF\xBF\xBDy");
    EXPECT_EQ(WndWideToUtf8(u"\U0001F600", 2), "\xF0\x9F\x98\x80");
}

}  // namespace

#include <thread>

namespace {

TEST_F(WndFixture, EachThreadGetsOnlyTheMessagesOfItsOwnWindows) {
    WndHandle mine = MakeWindow();
    Drain();
    WndHandle theirs = nullptr;
    Testing::CGate posted, done;
    std::vector<u32> theirMessages;
    std::thread other([&] {
        WndCreateInfo info{u"other", 0, 0, 10, 10, WND_STYLE_CHILD, nullptr, WndDefProc, nullptr};
        theirs = WndCreate(info);
        posted.Pass();
        WndMsg msg;
        while (WndPeekMessage(&msg, true))
            theirMessages.push_back(msg.message);
        WndDestroy(theirs);
        done.Open();
    });
    ASSERT_TRUE(posted.WaitUntilHeld());
    // Posted from this thread, queued for the window's own.
    EXPECT_TRUE(WndPostMessage(theirs, WM_APP + 1, 0, 0));
    EXPECT_TRUE(WndPostMessage(mine, WM_APP + 2, 0, 0));
    posted.Open();
    ASSERT_TRUE(done.Pass());
    other.join();
    std::vector<u32> mineSeen;
    for (const WndMsg& m : Drain())
        mineSeen.push_back(m.message);
    EXPECT_EQ(mineSeen, (std::vector<u32>{WM_APP + 2}));
    EXPECT_EQ(theirMessages, (std::vector<u32>{WM_APP + 1, WM_PAINT}));  // posted ones first
}

}  // namespace
