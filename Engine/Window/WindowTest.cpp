// The window layer: sizes, pumping and idling, faces, text placement and wrapping, painting,
// input records, and the graphics device reference.
#include "Engine/Event/Event.h"
#include "Engine/Input/Testing/InputTesting.h"
#include "Engine/Window/Window.h"
#include "Platform/Window/Testing/WndTesting.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

class CTestWindow final : public CWindow {
public:
    CTestWindow(u32 w, u32 h, bool layered = false)
        : CWindow(u"Test", w, h, true, layered, nullptr) {}
    void OnIdle() override { ++idles; }
    void OnEvent(const InputRecord& record) override { events.push_back(record.type); }
    void Paint(u8* pixels, u32 width) override {
        ++paints;
        lastWidth = width;
        if (painter)
            painter(pixels, width);
    }
    u32 idles = 0, paints = 0, lastWidth = 0;
    std::vector<u32> events;
    std::function<void(u8*, u32)> painter;
};

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        WndResetForTests();
        InputResetForTests();
        WindowSetTextLocale(1252, 0);
    }
    void TearDown() override {
        WindowSetTextLocale(1252, 0);
        InputResetForTests();
        WndResetForTests();
    }
    static void DrainPump() {
        u32 guard = 0;
        WndMsg msg;
        while (WndPeekMessage(&msg, false) && ++guard < 100)
            WindowPumpMessages(0);
    }
    Testing::CFakeClock m_clock;
};

TEST_F(WindowFixture, ClientSizesRoundUpToMultiplesOfFour) {
    CTestWindow window(599, 201);
    EXPECT_EQ(WindowGetWidth(&window), 600u);
    EXPECT_EQ(WindowGetHeight(&window), 204u);
    u32 w, h;
    ASSERT_TRUE(WndGetClientSize(WindowGetHandle(&window), &w, &h));
    EXPECT_EQ(w, 600u);
    EXPECT_EQ(h, 204u);
    i32 x, y;
    WndGetPosition(WindowGetHandle(&window), &x, &y);
    EXPECT_EQ(x, (1920 - 600) / 2);  // centred on the screen
    WindowRedraw(&window);
    EXPECT_EQ(window.lastWidth, 600u);
}

TEST_F(WindowFixture, AnEmptyQueueIdlesEveryWindowOnceAndNoWindowReturnsZero) {
    EXPECT_EQ(WindowPumpMessages(0), 0u);
    CTestWindow a(40, 40), b(40, 40);
    DrainPump();
    a.idles = b.idles = 0;
    EXPECT_EQ(WindowPumpMessages(0), 1u);
    EXPECT_EQ(a.idles, 1u);
    EXPECT_EQ(b.idles, 1u);
    WindowDestroy(&a);
    EXPECT_EQ(WindowGetHandle(&a), nullptr);
    DrainPump();
    b.idles = 0;
    EXPECT_EQ(WindowPumpMessages(0), 1u);
    EXPECT_EQ(a.idles, 1u);  // a has no window any more
    EXPECT_EQ(b.idles, 1u);
    WindowDestroy(&b);
    EXPECT_EQ(WindowPumpMessages(1), 0u);
}

TEST_F(WindowFixture, FontsUpToTwentyPixelsUseTheDialogFace) {
    CTestWindow window(40, 40);
    struct {
        i32 height;
        const char* face;
    } const cases[] = {
        {-15, WND_FACE_DIALOG}, {-20, WND_FACE_DIALOG}, {20, WND_FACE_DIALOG},
        {-21, WndGetDefaultFaceName()}, {21, WndGetDefaultFaceName()}, {-22, WndGetDefaultFaceName()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        const u32 font = WindowAddFont(&window, c.height, false, false);
        EXPECT_STREQ(WindowFontFace(&window, font), c.face);
        EXPECT_EQ(WindowFontHeight(&window, font), u32(c.height < 0 ? -c.height : c.height));
    }
    // East Asian line gaps need both an East Asian code page and interface language.
    const u32 f11 = WindowAddFont(&window, -11, false, false);
    const u32 f17 = WindowAddFont(&window, -17, false, false);
    const u32 f18 = WindowAddFont(&window, -18, false, false);
    EXPECT_EQ(WindowEastAsianLineGap(&window, f11), 0u);
    WindowSetTextLocale(949, 0);
    EXPECT_EQ(WindowEastAsianLineGap(&window, f11), 0u);
    WindowSetTextLocale(949, 1);
    EXPECT_EQ(WindowEastAsianLineGap(&window, f11), 1u);
    EXPECT_EQ(WindowEastAsianLineGap(&window, f17), 2u);
    EXPECT_EQ(WindowEastAsianLineGap(&window, f18), 3u);
    EXPECT_ASSERT(WindowFontHeight(&window, 99), "index < m_count");
}

TEST_F(WindowFixture, WrappingKeepsWordsWholeExceptForKoreanAndChineseText) {
    CTestWindow window(400, 40);
    const u32 font = WindowAddFont(&window, -15, false, false);
    const char* text = "hello world again";
    const i32 room = WindowTextWidth(&window, font, "hello world ag") + 1;
    struct {
        u32 codePage, language;
        const char* rest;
    } const cases[] = {
        {1252, 0, "again"},
        {949, 1, "ain"},   // Korean code page and interface: cut anywhere
        {936, 5, "ain"},   // simplified Chinese
        {949, 5, "again"}, // mixed: words stay whole
        {936, 0, "again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePage * 10 + c.language);
        WindowSetTextLocale(c.codePage, c.language);
        const char* next = nullptr;
        window.painter = [&](u8*, u32) {
            WindowDrawText(&window, font, 0, {0, 0, room, 20}, WINDOW_TEXT_WRAP, text, &next);
        };
        WindowRedraw(&window);
        ASSERT_TRUE(next);
        EXPECT_STREQ(next, c.rest);
    }
    // One line at a time: the next line starts after the line feed.
    WindowSetTextLocale(1252, 0);
    const char* next = nullptr;
    window.painter = [&](u8*, u32) {
        WindowDrawText(&window, font, 0, {0, 0, 400, 20}, 0, "one  \ntwo", &next);
    };
    WindowRedraw(&window);
    EXPECT_STREQ(next, "two");
    // Outside painting the call is a contract breach.
    EXPECT_ASSERT(WindowDrawText(&window, font, 0, {0, 0, 10, 10}, 0, "x", nullptr), "data->memDc");
}

// The columns that hold text pixels (not the button face) in rows [top, bottom).
std::pair<i32, i32> InkColumns(const u8* pixels, u32 width, u32 top, u32 bottom) {
    i32 first = -1, last = -1;
    for (u32 y = top; y < bottom; ++y) {
        for (u32 x = 0; x < width; ++x) {
            const u8* p = pixels + (size_t(y) * width + x) * 3;
            if (p[0] != 0xC8 || p[1] != 0xD0 || p[2] != 0xD4) {
                if (first < 0 || i32(x) < first)
                    first = i32(x);
                last = std::max(last, i32(x));
            }
        }
    }
    return {first, last};
}

TEST_F(WindowFixture, TextIsPlacedByItsAlignmentFlagsAndClippedToItsRectangle) {
    CTestWindow window(200, 40);
    const u32 font = WindowAddFont(&window, -15, true, false);
    const i32 width = WindowTextWidth(&window, font, "IIII");
    std::pair<i32, i32> ink;
    u32 flags = 0;
    WndRect rect{20, 0, 180, 40};
    window.painter = [&](u8* pixels, u32 w) {
        WindowDrawText(&window, font, 0x000000, rect, flags, "IIII", nullptr);
        ink = InkColumns(pixels, w, 0, 40);
    };
    WindowRedraw(&window);
    EXPECT_NEAR(ink.first, 20, 3);
    flags = WINDOW_TEXT_RIGHT;
    WindowRedraw(&window);
    EXPECT_NEAR(ink.second, 180, 3);
    flags = WINDOW_TEXT_CENTER;
    WindowRedraw(&window);
    EXPECT_NEAR((ink.first + ink.second) / 2, 100, 3);
    EXPECT_LE(ink.second - ink.first, width);
    // Clipped to the rectangle without the wrap flag.
    rect = {20, 0, 25, 40};
    flags = 0;
    WindowRedraw(&window);
    EXPECT_GE(ink.first, 20);
    EXPECT_LT(ink.second, 25);
    // Far outside the buffer: nothing drawn, nothing broken.
    rect = {-500, -500, -400, -400};
    flags = WINDOW_TEXT_WRAP;
    WindowRedraw(&window);
    EXPECT_EQ(ink.first, -1);
}

TEST_F(WindowFixture, PaintingFillsTheFaceColourAndShowsTheBuffer) {
    CTestWindow window(8, 4);
    window.painter = [](u8* pixels, u32) { pixels[0] = 0x12; };
    WindowRedraw(&window);
    WndBitmap surface;
    ASSERT_TRUE(WndGetSurface(WindowGetHandle(&window), &surface));
    EXPECT_EQ(surface.pixels[0], 0x12);
    EXPECT_EQ(surface.pixels[3], 0xC8);
    EXPECT_EQ(surface.pixels[4], 0xD0);
    EXPECT_EQ(surface.pixels[5], 0xD4);

    CTestWindow layered(4, 4, true);
    u8* pixels = WindowGetLayeredPixels(&layered);
    ASSERT_TRUE(pixels);
    pixels[3] = 0x80;
    WindowRedraw(&layered);
    ASSERT_TRUE(WndGetSurface(WindowGetHandle(&layered), &surface));
    EXPECT_EQ(surface.bytesPerPixel, 4u);
    EXPECT_EQ(surface.pixels[3], 0x80);
    EXPECT_EQ(layered.paints, 0u);  // its owner fills the buffer
}

TEST_F(WindowFixture, InputRecordsReachTheWindowObjectAndCloseEndsIt) {
    WndKeyboardSetLayout("us", nullptr);
    CTestWindow window(40, 40);
    DrainPump();
    window.events.clear();
    WndInject(WndRecKey(0x1E, true));
    WndInject(WndRecButton(3, 3, 0, true));
    DrainPump();
    EXPECT_EQ(window.events, (std::vector<u32>{INPUT_EVENT_KEY_DOWN, INPUT_EVENT_CHAR,
                                               INPUT_EVENT_MOUSE_DOWN}));
    EXPECT_EQ(WndGetCapture(), WindowGetHandle(&window));
    WndInject(WndRecButton(3, 3, 0, false));
    DrainPump();
    EXPECT_EQ(WndGetCapture(), nullptr);
    // The keyboard menu is swallowed; a close destroys the window but keeps the entry.
    EXPECT_EQ(WndSendMessage(WindowGetHandle(&window), WM_SYSCOMMAND, SC_KEYMENU, 0), 0);
    WndInject(WndRecClose());
    DrainPump();
    EXPECT_EQ(WindowGetHandle(&window), nullptr);
    EXPECT_EQ(WindowPumpMessages(0), 0u);
}

TEST_F(WindowFixture, TimersComeAsRecords) {
    CTestWindow window(40, 40);
    DrainPump();
    window.events.clear();
    WindowSetTimer(&window, 500);
    m_clock.AdvanceMs(500);
    DrainPump();
    EXPECT_EQ(window.events, (std::vector<u32>{INPUT_EVENT_TIMER}));
    WindowKillTimer(&window);
    m_clock.AdvanceMs(500);
    DrainPump();
    EXPECT_EQ(window.events.size(), 1u);
}

class CFakeDevice final : public IEvtGrDevice {
public:
    void AddRef() override { ++refs; }
    void Release() override { --refs; }
    bool FlushAndWait() override { return flushes++, flushOk; }
    void LeaveFullscreen() override { ++leaves; }
    i32 refs = 1;
    u32 flushes = 0, leaves = 0;
    bool flushOk = true;
};

TEST_F(WindowFixture, TheGraphicsDeviceIsHeldOnceAndReleasedOnce) {
    CFakeDevice device;
    EvtGrSetDevice(&device);
    EXPECT_EQ(device.refs, 2);
    EXPECT_EQ(device.flushes, 1u);
    EXPECT_EQ(EvtGrGetDevice(), &device);
    EXPECT_ASSERT(EvtGrSetDevice(&device), "!s_grDevice");
    EvtGrReleaseDevice();
    EXPECT_EQ(device.refs, 1);
    EXPECT_EQ(EvtGrGetDevice(), nullptr);
    EXPECT_ASSERT(EvtGrReleaseDevice(), "s_grDevice");
    EXPECT_ASSERT(EvtGrSetDevice(nullptr), "device");
    device.flushOk = false;
    EXPECT_ASSERT(EvtGrSetDevice(&device), "Failed to validate Gr device");
    EvtGrReleaseDevice();
    EvtSetDestroyHook(nullptr);
}

}  // namespace
