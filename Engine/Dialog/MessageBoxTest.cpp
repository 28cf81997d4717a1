// Modal message boxes answered by injected input, closed, starved of input, and their link.
#include "Engine/Dialog/Dialog.h"
#include "Engine/Event/Event.h"
#include "Engine/Input/Testing/InputTesting.h"
#include "Platform/Window/Testing/WndTesting.h"
#include "Services/Url/Url.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string>& Opened() {
    static std::vector<std::string> opened;
    return opened;
}
int RecordOpen(const char* url) {
    Opened().push_back(url);
    return 0;
}

class MessageBoxFixture : public ::testing::Test {
protected:
    void SetUp() override {
        WndResetForTests();
        InputResetForTests();
        WndKeyboardSetLayout("us", nullptr);
        Opened().clear();
        UrlSetOpener(RecordOpen);
    }
    void TearDown() override {
        UrlSetOpener(nullptr);
        WndScriptClear();
        InputResetForTests();
        WndResetForTests();
    }
    static void Click(i32 x, i32 y) {
        WndScriptPush(WndRecMove(x, y));
        WndScriptPush(WndRecButton(x, y, 0, true));
        WndScriptPush(WndRecButton(x, y, 0, false));
    }
    Testing::CFakeClock m_clock;
};

TEST_F(MessageBoxFixture, TheQuestionIsAnsweredByClicksAndKeys) {
    struct {
        const char* name;
        std::vector<WndInputRecord> script;
        u32 answer;
    } cases[] = {
        {"yes", {}, 1},
        {"no", {}, 0},
        {"Enter on the default button", {WndRecKey(0x1C, true), WndRecKey(0x1C, false)}, 1},
        {"Tab to no, then Space",
         {WndRecKey(0x0F, true), WndRecKey(0x0F, false), WndRecKey(0x0F, true),
          WndRecKey(0x0F, false), WndRecKey(0x39, true), WndRecKey(0x39, false)},
         0},
        {"closed", {WndRecClose()}, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        WndScriptClear();
        if (std::string(c.name) == "yes")
            Click(250, 178);
        else if (std::string(c.name) == "no")
            Click(340, 178);
        for (const WndInputRecord& r : c.script)
            WndScriptPush(r);
        EXPECT_EQ(MessageBoxShowChoice("Question", "Go on?", "Really?", "Yes", "No", URL_ID_SUPPORT,
                                       nullptr),
                  c.answer);
        EXPECT_EQ(WndCountThreadWindows(), 0u);
    }
}

TEST_F(MessageBoxFixture, TheLinkOpensItsPageAndKeepsTheBox) {
    char expected[260];
    UrlBuild(URL_ID_SUPPORT, sizeof(expected), expected);
    Click(30, 110);            // the link of the question box
    WndScriptPush(WndRecClose());
    EXPECT_EQ(MessageBoxShowChoice("Question", "Text", "More", "Yes", "No", URL_ID_SUPPORT, nullptr),
              0u);
    ASSERT_EQ(Opened().size(), 1u);
    EXPECT_EQ(Opened()[0], expected);

    // The message box's link, then its button.
    Opened().clear();
    Click(30, 136);
    Click(300, 178);
    MessageBoxShowModal("Note", "Something happened.", "OK", URL_ID_SUPPORT_GAME, nullptr);
    ASSERT_EQ(Opened().size(), 1u);
    UrlBuild(URL_ID_SUPPORT_GAME, sizeof(expected), expected);
    EXPECT_EQ(Opened()[0], expected);
    EXPECT_EQ(WndScriptPending(), 0u);
}

class CFullscreenDevice final : public IEvtGrDevice {
public:
    void AddRef() override {}
    void Release() override {}
    bool FlushAndWait() override { return true; }
    void LeaveFullscreen() override { ++leaves; }
    u32 leaves = 0;
};

TEST_F(MessageBoxFixture, TheLinkTakesAnActiveDeviceOutOfFullScreenFirst) {
    CFullscreenDevice device;
    EvtGrSetDevice(&device);
    Click(30, 136);
    WndScriptPush(WndRecClose());
    MessageBoxShowModal("Note", "Text", "OK", URL_ID_SUPPORT, nullptr);
    EXPECT_EQ(device.leaves, 1u);
    EXPECT_EQ(Opened().size(), 1u);
    EvtGrReleaseDevice();
    EvtSetDestroyHook(nullptr);
}

TEST_F(MessageBoxFixture, WithNothingToAnswerABoxIsLoggedAndClosed) {
    Testing::CLogCapture log;
    EXPECT_EQ(MessageBoxShowChoice("Unanswered", "Text", "More", "Yes", "No", URL_ID_SUPPORT,
                                   nullptr),
              0u);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "no input can answer \"Unanswered\""));
    MessageBoxShowModal("Also unanswered", "Text", "OK", URL_ID_SUPPORT, nullptr);
    EXPECT_EQ(WndCountThreadWindows(), 0u);
}

TEST_F(MessageBoxFixture, TheBoxDrawsItsBackgroundAndControls) {
    CMessageBox box("Look", "A message.", nullptr, "OK", nullptr, URL_ID_SUPPORT, nullptr, false);
    box.Update();
    WndBitmap surface;
    ASSERT_TRUE(WndGetSurface(WindowGetHandle(&box), &surface));
    ASSERT_EQ(surface.width, 600u);
    ASSERT_EQ(surface.height, 200u);
    // The background colour in a corner; the default button's black frame at its edge.
    const u8* corner = surface.pixels + (199 * 600 + 599) * 3;
    EXPECT_EQ(corner[0], 0xD8);
    EXPECT_EQ(corner[1], 0xE9);
    EXPECT_EQ(corner[2], 0xEC);
    const u8* frame = surface.pixels + (167 * 600 + 300) * 3;
    EXPECT_EQ(frame[0] | frame[1] | frame[2], 0);
    // Some text pixels inside the label.
    u32 ink = 0;
    for (u32 y = 16; y < 40; ++y)
        for (u32 x = 16; x < 200; ++x)
            ink += surface.pixels[(y * 600 + x) * 3] < 0x80;
    EXPECT_GT(ink, 10u);
}

}  // namespace
