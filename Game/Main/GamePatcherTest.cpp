// Game/Main/GamePatcherTest.cpp
// The patch state machine driven by the client's own handlers in an event context on the test
// thread, with a scripted launcher and recording neighbours.
#include "Game/Main/GamePatcher.h"

#include "Core/Platform/Log.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Prop.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Core/Platform/Time.h"
#include "Engine/Event/Event.h"
#include "Engine/Event/Testing/EvtTesting.h"
#include "Game/Launcher/Launcher.h"
#include "Game/Main/Main.h"
#include "Game/Main/MainServices.h"
#include "Game/Main/Testing/MainFakes.h"
#include "Game/Main/Testing/MainTesting.h"
#include "Game/Param/Param.h"
#include "Game/Param/Testing/ParamTesting.h"
#include "Services/Cmd/Cmd.h"
#include "Services/LaunchExe/Testing/LaunchExeTesting.h"
#include "Testing/Testing.h"

#include <map>
#include <string>
#include <vector>

using namespace MainFakes;

namespace {

Testing::CFakeClock& PatchClock() {
    static Testing::CFakeClock* clock = new Testing::CFakeClock();
    return *clock;
}

class GamePatcherRun : public ::testing::Test {
protected:
    void SetUp() override {

        EvtResetForTests();
        ParamReset();
        LaunchExeClearPending();
        m_services.trace = &m_launcher.trace;
        m_services.exeDir = Testing::Utf8(m_dir.SystemPath());
        LauncherSet(&m_launcher);
        MainServicesSet(&m_services);
    }
    void TearDown() override {
        MainResetForTests();
        LaunchExeClearPending();
        LauncherSet(nullptr);
        MainServicesSet(nullptr);
        CmdSetProcessCommandLine(nullptr);
        PropContextSet(nullptr);
        EvtResetForTests();

    }
    // Runs the client's create handler and frames until the machine is gone; the outcome is
    // "view" (the game view started) or "quit" (the context ended).
    std::string Run(const char* switches, u32 maxFrames = 500) {
        CmdSetProcessCommandLine(Testing::Latin1(std::string("Ov2 ") + switches).c_str());
        ParamParseCommandLine();
        EvtSetFrameRateLimit(25);
        EvtContext* context = EvtContextCreate(0, nullptr, 0, 0, MainOnCreate, 0, nullptr,
                                               nullptr, nullptr, nullptr);
        std::string outcome = "running";
        for (u32 frame = 0; frame < maxFrames; ++frame) {
            if (frame == m_frameLimitCheckAt)
                m_limitDuringRun = EvtGetFrameRateLimit();
            PatchClock().AdvanceMs(25);
            if (!EvtContextFrame(context, TimeGetTime())) {
                outcome = "quit";
                context = nullptr;
                break;
            }
            if (frame > 0 && !MainGetPatcher() && outcome == "running") {
                // A quit posted by the machine's end ends the context in the next frame.
                outcome = "view";
                maxFrames = frame + 3;
            }
        }
        if (context)
            EvtContextDestroy(context);
        return outcome;
    }
    std::string Joined() const {
        std::string out;
        for (const std::string& step : m_launcher.trace)
            out += (out.empty() ? "" : " ") + step;
        return out;
    }

    Testing::CTempDir m_dir;
    CFakeLauncher m_launcher;
    CFakeServices m_services;
    u32 m_frameLimitCheckAt = 3;
    u32 m_limitDuringRun = 0;
};

struct RunCase {
    const char* name;
    const char* switches;
    const char* outcome;
    const char* trace;
};

// Whole runs: the steps each switch set takes, in order. Patchers end after two polls.
const RunCase kRuns[] = {
    {"default", "", "view",
     "mode0 splash page exe s2 prefs check-main manifest s5 finish archive1 s6 archive2 run mode1 "
     "~splash ~page view"},
    {"nopatchui", "-nopatchui", "view",
     "mode0 exe prefs check-main manifest finish archive1 archive2 mode1 view"},
    {"image", "-image", "quit",
     "mode0 splash page exe s2 prefs check-main manifest s5 finish archive1 s6 archive2 run s7 mode1 "
     "~splash ~page view-quit"},
    {"shareArchive", "-shareArchive", "view",
     "mode0 splash page exe-shared s2 prefs check-main manifest s5 check1 s6 check2 run mode1 ~splash "
     "~page view"},
    {"nopatch", "-nopatch", "view",
     "mode0 splash page exe s2 prefs check-main manifest s5 finish check1 s6 check2 run mode1 ~splash "
     "~page view"},
    {"analyze", "-analyzeFull -verify", "view",
     "mode0 splash page exe s2 prefs check-main manifest s5 finish s3 analyzer-full s3 verify archive1 "
     "s6 archive2 run mode1 ~splash ~page view"},
    {"uninstall", "-uninstall", "view",
     "mode0 splash page prefs check-main manifest s5 finish archive1 s6 archive2 run mode1 ~splash "
     "~page view"},
};

TEST_F(GamePatcherRun, SwitchSetsTakeTheirSteps) {
    for (const RunCase& c : kRuns) {
        SCOPED_TRACE(c.name);
        TearDown();
        m_launcher = CFakeLauncher();
        m_services.languagesAsked.clear();
        SetUp();
        EXPECT_EQ(Run(c.switches), c.outcome);
        EXPECT_EQ(Joined(), c.trace);
        EXPECT_EQ(m_launcher.alive, 0u) << "patchers left";
        EXPECT_EQ(MainGetPatcher(), nullptr);
    }
}

TEST_F(GamePatcherRun, ContentStepPatchesTheLanguageWithoutTheLauncherManifest) {
    m_services.uiLanguage = 3;
    EXPECT_EQ(Run(""), "view");
    EXPECT_EQ(m_services.languagesAsked, std::vector<u32>{3});
    EXPECT_EQ(m_launcher.lastArchiveIds, (std::vector<u32>{0x0F000001, 0x0F000002}));
    EXPECT_EQ(m_launcher.manifestBuild, 777u);
    EXPECT_EQ(m_launcher.manifestId, 4101u);
    // The notice is the archive file's bytes.
    EXPECT_EQ(m_dir.ReadFile("THIRDPARTYSOFTWAREREADME.txt"), m_services.notice);
}

TEST_F(GamePatcherRun, AnInvalidLanguageFallsBackToTheAudioLanguage) {
    Testing::CLogCapture log;
    m_services.uiLanguage = 6;
    EXPECT_EQ(Run(""), "view");
    EXPECT_TRUE(log.Has(LOG_ERROR, u"Invalid language 6 specified.")) << log.Joined();
    ASSERT_EQ(m_services.languagesAsked.size(), 1u);
    EXPECT_LT(m_services.languagesAsked[0], 6u);
}

TEST_F(GamePatcherRun, AFailedStepWaitsInTheErrorStateUntilTheSplashCloses) {
    Testing::CLogCapture log;
    m_launcher.scripts["manifest"] = {2, PATCH_FAILED, 42, false};
    EXPECT_EQ(Run("", 40), "running");
    ASSERT_NE(MainGetPatcher(), nullptr);
    EXPECT_EQ(MainGetPatcher()->State(), PATCH_STATE_ERROR);
    EXPECT_TRUE(log.Has(LOG_ERROR, u"Download failed with error 42!"));
    EXPECT_NE(Joined().find("manifest s5 error42"), std::string::npos) << Joined();
    EXPECT_EQ(m_launcher.alive, 0u);
}

TEST_F(GamePatcherRun, ClosingTheSplashInTheErrorStateEndsTheClient) {
    m_launcher.scripts["manifest"] = {2, PATCH_FAILED, 42, false};
    m_launcher.closeSplashAt = 12;  // after the failure
    EXPECT_EQ(Run(""), "quit");
    EXPECT_NE(Joined().find("error42 s7 mode1 ~splash ~page"), std::string::npos) << Joined();
}

TEST_F(GamePatcherRun, NoPatchUiErrorStateDoesNotWaitForASplash) {
    m_services.mainArchiveOpens = 0;
    EXPECT_EQ(Run("-nopatchui"), "quit");
    EXPECT_EQ(Joined(), "mode0 exe prefs check-main mode1 view-quit");
}

TEST_F(GamePatcherRun, CancelDuringAPatcherCancelsItAndEnds) {
    m_launcher.scripts["manifest"] = {50, PATCH_DONE, 0, false};
    m_launcher.closeSplashAt = 5;
    EXPECT_EQ(Run(""), "quit");
    EXPECT_NE(Joined().find("manifest s5 cancel s7 s7 mode1 ~splash ~page view-quit"),
              std::string::npos)
        << Joined();
    EXPECT_EQ(m_launcher.alive, 0u);
}

TEST_F(GamePatcherRun, AMustEndExecutablePatcherFinishesOnceAndFreesEverything) {
    // Under ASan this also proves no step touches the machine after it finished.
    m_launcher.scripts["exe"] = {2, PATCH_DONE, 0, true};
    EXPECT_EQ(Run(""), "quit");
    EXPECT_EQ(Joined(), "mode0 splash page exe s2 s7 mode1 ~splash ~page view-quit");
    EXPECT_EQ(m_launcher.alive, 0u);
}

TEST_F(GamePatcherRun, InstallChoices) {
    struct Choice {
        u32 answer;
        bool pending;
        const char* args;
    } choices[] = {{1, false, ""}, {2, true, ""}, {3, true, "-uninstallSilent"}};
    for (const Choice& c : choices) {
        SCOPED_TRACE(c.answer);
        TearDown();
        m_launcher = CFakeLauncher();
        SetUp();
        m_launcher.installChoice = c.answer;
        EXPECT_EQ(Run(""), "quit");
        EXPECT_NE(Joined().find("archive1 s7 mode1 ~splash ~page view-quit"), std::string::npos)
            << Joined();
        std::u16string exe, args;
        EXPECT_EQ(LaunchExePending(&exe, &args), c.pending);
        if (c.pending) {
            EXPECT_EQ(Testing::Utf8(args), c.args);
        }
    }
}

TEST_F(GamePatcherRun, AMissingInstallationFolderEnds) {
    m_launcher.folderPresent = 0;
    EXPECT_EQ(Run(""), "quit");
    EXPECT_NE(Joined().find("archive1 install-failed s7"), std::string::npos) << Joined();
}

TEST_F(GamePatcherRun, LowDiskSpaceWarnsAtExactly512MiB) {
    struct Disk {
        u64 bytes;
        bool warns;
    } disks[] = {{0x20000000, true}, {0x20000001, false}};
    for (const Disk& d : disks) {
        SCOPED_TRACE(d.bytes);
        TearDown();
        m_launcher = CFakeLauncher();
        SetUp();
        Testing::CLogCapture log;
        m_services.diskFree = d.bytes;
        m_launcher.scripts["archive2"] = {4, PATCH_DONE, 0, false};
        EXPECT_EQ(Run(""), "view");
        const bool warned =
            log.Has(LOG_PERF, u"Warning: low disk space! (less than 512.00 MB remaining)");
        EXPECT_EQ(warned, d.warns) << log.Joined();
        // Logged once, told to the page on every poll of the content step.
        EXPECT_EQ(m_launcher.lowDisk.size(), d.warns ? 4u : 0u);
    }
}

TEST_F(GamePatcherRun, ConnectionIssuesAreLoggedOnceAndCleared) {
    Testing::CLogCapture log;
    m_launcher.connectionIssues = {0, 1, 1, 1, 0, 0};
    EXPECT_EQ(Run(""), "view");
    u32 lines = 0;
    for (const std::string& line : log.Utf8Lines(LOG_ERROR))
        lines += line == "Connection-issues detected! Retrying...";
    EXPECT_EQ(lines, 1u);
    const size_t shown = Joined().find("connection1");
    EXPECT_NE(shown, std::string::npos) << Joined();
    EXPECT_NE(Joined().find("connection0", shown), std::string::npos) << Joined();
}

TEST_F(GamePatcherRun, VerifyAnswers) {
    struct Answer {
        u32 answer;
        const char* step;
        bool skippedLine;
    } answers[] = {{0, "choice14 archive1", true}, {1, "choice14 s3 repair archive1", false}};
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.answer);
        TearDown();
        m_launcher = CFakeLauncher();
        SetUp();
        Testing::CLogCapture log;
        m_services.archiveInfo = 5;
        m_services.choiceAnswer = a.answer;
        EXPECT_EQ(Run(""), "view");
        EXPECT_NE(Joined().find(a.step), std::string::npos) << Joined();
        EXPECT_EQ(log.Has(LOG_ERROR, u"Verify/repair was skipped by the user."), a.skippedLine);
        // A non-zero information word is reported at the end.
        EXPECT_NE(Joined().find("stat910534098:0,0,0"), std::string::npos) << Joined();
    }
}

TEST_F(GamePatcherRun, ArchivesThatNeverBecomeReadyLeadToTheErrorState) {
    Testing::CLogCapture log;
    m_services.archivesNeverReady = true;
    EXPECT_EQ(Run("-nopatch", PATCH_ARCHIVE_WAIT_FRAMES + 50), "running");
    ASSERT_NE(MainGetPatcher(), nullptr);
    EXPECT_EQ(MainGetPatcher()->State(), PATCH_STATE_ERROR);
    EXPECT_TRUE(log.Has(LOG_ERROR, u"Archive is not up to date."));
    // An archive below state 5 is the same.
    TearDown();
    m_launcher = CFakeLauncher();
    SetUp();
    m_services.archivesNeverReady = false;
    m_services.archivesResult = ARCHIVES_NOT_UP_TO_DATE;
    EXPECT_EQ(Run("-nopatch", 30), "running");
    EXPECT_EQ(MainGetPatcher()->State(), PATCH_STATE_ERROR);
}

TEST_F(GamePatcherRun, TheFrameLimitIs40WhilePatchingAndRestoredAfter) {
    EXPECT_EQ(Run(""), "view");
    EXPECT_EQ(m_limitDuringRun, PATCH_FRAME_LIMIT);
    EXPECT_EQ(EvtGetFrameRateLimit(), 25u);
}

TEST_F(GamePatcherRun, ALauncherPageThatCannotBeCreatedQuits) {
    m_launcher.pageCreates = false;
    EXPECT_EQ(Run(""), "quit");
    EXPECT_EQ(Joined(), "mode0 splash page view-quit");
}

TEST_F(GamePatcherRun, ExePatchErrorCodesShowTheirBoxes) {
    struct Code {
        u32 code;
        const char* expected;  // "" when nothing is shown
    } codes[] = {{0, ""}, {1, "box14:"}, {5, "box14:"}, {9, "box14:"}};
    for (const Code& c : codes) {
        m_launcher.trace.clear();
        MainOnExePatchError(c.code, 0);
        if (!c.expected[0]) {
            EXPECT_TRUE(m_launcher.trace.empty());
            continue;
        }
        ASSERT_EQ(m_launcher.trace.size(), 1u);
        EXPECT_EQ(m_launcher.trace[0].rfind(c.expected, 0), 0u);
        if (c.code == 9) {
            EXPECT_EQ(m_launcher.trace[0].substr(m_launcher.trace[0].size() - 2), " 9");
        }
    }
}

TEST_F(GamePatcherRun, InvalidStatesAssert) {
    CGamePatcher patcher;
    EXPECT_ASSERT(patcher.Update(0.025f), "m_launcher");
}

}  // namespace
