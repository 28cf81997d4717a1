// The stand-in launcher's splash and page: drawn dialogs that follow the state machine's calls,
// close on the player's word and leave a PNG of themselves when asked.
#include "Engine/Input/Testing/InputTesting.h"
#include "Engine/SystemInfo/SystemInfo.h"
#include "Game/Launcher/Launcher.h"
#include "Game/Launcher/LauncherDialogs.h"
#include "Platform/System/Instance.h"
#include "Platform/Window/Testing/WndTesting.h"
#include "Testing/Image/TestImage.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class LauncherDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        WndResetForTests();
        InputResetForTests();
        LauncherSet(nullptr);
    }
    void TearDown() override {
        LauncherGet()->SplashDestroy();
        LauncherGet()->PageDestroy();
        WndScriptClear();
        InputResetForTests();
        WndResetForTests();
    }
    Testing::CFakeClock m_clock;
};

TEST_F(LauncherDialogs, TheSplashFollowsProgressAndStagesAndIsWrittenAsItLooks) {
    Testing::CTempDir dir;
    const std::string png = dir.File("splash.png");
    Testing::CEnvVar env("OV_SPLASH_PNG", png.c_str());

    ILauncher* l = LauncherGet();
    l->SplashCreate();
    ASSERT_NE(LauncherStandInSplash(), nullptr);
    EXPECT_EQ(WndCountThreadWindows(), 1u);

    struct {
        PatchProgress progress;
        u32 value;
    } cases[] = {
        {{0, 0, 0}, 0},                                   // nothing counted yet
        {{4096, 1, 4}, CDialogProgress::FULL / 4},
        {{8192, 9, 4}, CDialogProgress::FULL},            // more done than counted: full
        {{0, 1, 1}, CDialogProgress::FULL},
        {{~0ull, 0xFFFFFFFFu, 0xFFFFFFFFu}, CDialogProgress::FULL},  // no overflow
    };
    for (auto& c : cases) {
        EXPECT_EQ(l->SplashUpdate(c.progress), SPLASH_OPEN);
        EXPECT_EQ(LauncherStandInSplash()->ProgressValue(), c.value);
    }
    l->SplashSetStage(6);
    l->SplashSetStage(7);
    l->SplashDestroy();
    EXPECT_EQ(LauncherStandInSplash(), nullptr);
    EXPECT_EQ(WndCountThreadWindows(), 0u);

    Testing::CTestImage image;
    std::string reason;
    ASSERT_TRUE(Testing::ReadPng(png, &image, &reason)) << reason;
    EXPECT_EQ(image.width, SPLASH_WIDTH);
    EXPECT_EQ(image.height, SPLASH_HEIGHT);
    // The bar is full: its middle has the bar's colour.
    const u8* bar = image.At(256, 298);
    EXPECT_EQ(bar[0], 0x3C);
    EXPECT_EQ(bar[1], 0x8C);
    EXPECT_EQ(bar[2], 0xDC);
    // The stage line has white text in the shaded band.
    u32 white = 0;
    for (u32 x = 24; x < 488; ++x)
        for (u32 y = 262; y < 282; ++y)
            white += image.At(x, y)[0] > 200 && image.At(x, y)[1] > 200 ? 1 : 0;
    EXPECT_GT(white, 20u);
}

TEST_F(LauncherDialogs, ThePlayerClosingTheSplashIsReportedAsClosed) {
    struct {
        const char* name;
        std::vector<WndInputRecord> script;
    } cases[] = {
        {"close box", {WndRecClose()}},
        {"Cancel clicked",
         {WndRecMove(440, 330), WndRecButton(440, 330, 0, true), WndRecButton(440, 330, 0, false)}},
        {"Enter on Cancel", {WndRecKey(0x1C, true), WndRecKey(0x1C, false)}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ILauncher* l = LauncherGet();
        l->SplashCreate();
        EXPECT_EQ(l->SplashUpdate({0, 0, 1}), SPLASH_OPEN);
        for (const WndInputRecord& r : c.script)
            WndScriptPush(r);
        EXPECT_EQ(l->SplashUpdate({0, 0, 1}), SPLASH_CLOSED);
        EXPECT_EQ(l->SplashUpdate({0, 0, 1}), SPLASH_CLOSED);
        l->SplashSetStage(7);  // a closed splash still takes the last stage
        l->SplashDestroy();
        EXPECT_EQ(WndCountThreadWindows(), 0u);
        WndScriptClear();
    }
}

TEST_F(LauncherDialogs, WithoutASplashNothingIsDrawnOrWritten) {
    Testing::CTempDir dir;
    Testing::CEnvVar env("OV_SPLASH_PNG", dir.File("splash.png").c_str());
    ILauncher* l = LauncherGet();
    EXPECT_EQ(l->SplashUpdate({0, 0, 0}), SPLASH_OPEN);
    l->SplashSetStage(2);
    l->SplashShowError(3);
    l->SplashDestroy();
    EXPECT_EQ(WndCountThreadWindows(), 0u);
    EXPECT_EQ(dir.ReadFile("splash.png"), "");
}

TEST_F(LauncherDialogs, AnErrorTurnsTheStageLineRed) {
    ILauncher* l = LauncherGet();
    l->SplashCreate();
    l->SplashShowError(104);
    LauncherStandInSplash()->Update();
    WndBitmap bits{};
    ASSERT_TRUE(WndGetSurface(WindowGetHandle(LauncherStandInSplash()), &bits));
    u32 red = 0;
    for (u32 y = 262; y < 282; ++y)
        for (u32 x = 24; x < 300; ++x) {
            const u8* p = bits.pixels + y * bits.strideBytes + x * bits.bytesPerPixel;
            red += p[2] > 200 && p[1] < 120 ? 1 : 0;  // blue, green, red
        }
    EXPECT_GT(red, 20u);
}

TEST_F(LauncherDialogs, ThePageOpensAnswersContinueAndGoes) {
    ILauncher* l = LauncherGet();
    EXPECT_TRUE(l->PageCreate());
    ASSERT_NE(LauncherStandInPage(), nullptr);
    EXPECT_EQ(l->PageInstallChoice(), 0u);
    EXPECT_EQ(WndCountThreadWindows(), 1u);
    WndScriptPush(WndRecKey(0x1C, true));
    WndScriptPush(WndRecKey(0x1C, false));
    LauncherPumpDialogs();
    EXPECT_TRUE(LauncherStandInPage()->m_continued);
    l->PageDestroy();
    EXPECT_EQ(LauncherStandInPage(), nullptr);
    EXPECT_EQ(WndCountThreadWindows(), 0u);
}

}  // namespace

namespace {

void RemoveInstanceFiles(const std::string& title) {
    char path[320];
    if (SystemInstanceLockPath(("Zr-Mutex-Window-" + title).c_str(), path, sizeof(path))) {
        const std::string lock(path);
        unlink((lock.substr(0, lock.size() - 5) + ".front").c_str());
        unlink(path);
    }
}

TEST_F(LauncherDialogs, ASecondClientGivesWayAndBringsTheSplashToTheFront) {
    // This process is the first client; a forked child (which starts no thread) the second.
    const std::string title = "LauncherTest-" + std::to_string(getpid());
    Testing::CEnvVar env("OV_INSTANCE_TITLE", title.c_str());
    ILauncher* l = LauncherGet();
    ASSERT_STREQ(LauncherInstanceTitle(), title.c_str());
    ASSERT_EQ(l->InstanceCheck(), 0u);
    EXPECT_EQ(l->SplashWindow(), nullptr);
    l->SplashCreate();
    WndHandle splash = l->SplashWindow();
    ASSERT_NE(splash, nullptr);
    ASSERT_TRUE(SystemInfoAnnounceWindow(LauncherInstanceTitle(), splash));
    l->PageCreate();  // made last: the active window
    ASSERT_NE(WndGetActive(), splash);

    int answer[2];
    ASSERT_EQ(pipe(answer), 0);
    const pid_t second = fork();
    ASSERT_GE(second, 0);
    if (second == 0) {
        const char result = LauncherGet()->InstanceCheck() == 1 ? 'y' : 'n';
        _exit(write(answer[1], &result, 1) == 1 ? 0 : 2);
    }
    close(answer[1]);
    char result = 0;
    EXPECT_EQ(read(answer[0], &result, 1), 1);
    EXPECT_EQ(result, 'y');
    close(answer[0]);
    int status = 0;
    waitpid(second, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(Testing::WaitUntil([&] {
        LauncherPumpDialogs();
        return WndGetActive() == splash;
    }));
    RemoveInstanceFiles(title);
}

}  // namespace
