// Game/Main/MainStartupTest.cpp
// The start-up and shutdown in this process, with a scripted launcher and recording neighbours;
// the archives, log files and job manager are the real ones, in a temporary folder.
#include "Game/Main/Main.h"

#include "Core/Platform/DebugHelp.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Path.h"
#include "Engine/Error/Err.h"
#include "Engine/Event/Event.h"
#include "Engine/Text/TextEmb.h"
#include "Game/Main/Testing/MainFakes.h"
#include "Game/Main/Testing/MainTesting.h"
#include "Game/Param/Testing/ParamTesting.h"
#include "Game/Program/Program.h"
#include "Services/Archive3/Archive.h"
#include "Services/Cmd/Cmd.h"
#include "Testing/Testing.h"

#include <filesystem>
#include <sys/stat.h>

namespace {

using namespace MainFakes;

std::u16string SystemPathOf(const std::string& posix) {
    wchar out[4096];
    EXPECT_TRUE(PosixPathToSystem(posix.c_str(), out, 4096));
    return out;
}

class MainStartup : public ::testing::Test {
protected:
    void SetUp() override {
        ParamReset();
        // As Ov2's main does before the start-up: the content-server cookie checks it.
        ErrSetProgramInfo(ProgramBuildId(), ProgramId(), 0);
        m_services.trace = &m_launcher.trace;
        m_services.exeDir = Testing::Utf8(m_dir.SystemPath());
        LauncherSet(&m_launcher);
        MainServicesSet(&m_services);
    }
    void TearDown() override {
        MainResetForTests();
        LauncherSet(nullptr);
        MainServicesSet(nullptr);
        CmdSetProcessCommandLine(nullptr);
    }
    void CommandLine(const std::string& switches) {
        const std::string line = "Ov2 -log \"-dat=" + Testing::Utf8(SystemPathOf(m_dir.File("Ov2.dat"))) +
                                 "\" " + switches;
        CmdSetProcessCommandLine(Testing::Latin1(line).c_str());
    }
    std::string Joined() const {
        std::string out;
        for (const std::string& step : m_launcher.trace)
            out += (out.empty() ? "" : " ") + step;
        return out;
    }
    std::string Log() const { return m_dir.ReadFile("data/Ov2/Ov2.log"); }

    Testing::CTempDir m_dir;
    Testing::CEnvVar m_data{"XDG_DATA_HOME", m_dir.File("data").c_str()};
    Testing::CEnvVar m_docs{"XDG_DOCUMENTS_DIR", m_dir.File("docs").c_str()};
    CFakeLauncher m_launcher;
    CFakeServices m_services;
};

const char kShutdown[] = "~prefs ~audio ~ui ~gs view-destroy ~downloader";

TEST_F(MainStartup, ExitWritesTheThreeLinesAndStartsNoClientThread) {
    Testing::CEnvVar address("OV_REPORT_ADDRESS", "crash-desk@example.org");
    CommandLine("-exit");
    ClientMain();
    EXPECT_TRUE(EvtIsQuitRequested());
    EXPECT_FALSE(EvtClientContextIsRunning());
    ClientShutdown();
    EXPECT_EQ(Joined(), kShutdown);
    const std::string log = Log();
    EXPECT_NE(log.find("Perf: Build 38569\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Perf: Platform 1\n"), std::string::npos) << log;
    // The time line: an ISO 8601 text between them.
    EXPECT_NE(log.find("Z\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Error"), std::string::npos) << log;
    EXPECT_STREQ(ErrGetReportAddress(), "crash-desk@example.org");
    // The crash dialog speaks with the twelve embedded texts from the start.
    for (u32 i = 0; i < ERR_TEXTS; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STRNE(ErrGetText(i), "");
        EXPECT_EQ(ErrGetText(i), TextEmbGet(TEXTEMB_ERROR_DIALOG_FIRST + i));
    }
}

struct FailureCase {
    const char* name;
    const char* switches;
    void (*script)(CFakeLauncher*);
    const char* trace;
};

const FailureCase kFailures[] = {
    {"install", "", [](CFakeLauncher* l) { l->installCheck = 1; }, "install-check"},
    {"parental", "", [](CFakeLauncher* l) { l->parental = 0; }, "install-check parental"},
    {"selfPatch", "", [](CFakeLauncher* l) { l->selfPatch = 0; },
     "install-check parental self-patch"},
    {"instance", "", [](CFakeLauncher* l) { l->instance = 1; },
     "install-check parental self-patch instance"},
    {"diag", "-diag", [](CFakeLauncher*) {}, "diag:NetworkDiag.log"},
};

class MainStartupFailure : public MainStartup,
                           public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MainStartupFailure, QuitsAndShutsDownInOrder) {
    const FailureCase& c = GetParam();
    c.script(&m_launcher);
    CommandLine(c.switches);
    ClientMain();
    EXPECT_TRUE(EvtIsQuitRequested());
    EXPECT_FALSE(EvtClientContextIsRunning());
    ClientShutdown();
    EXPECT_EQ(Joined(), std::string(c.trace) + " " + kShutdown);
}

INSTANTIATE_TEST_SUITE_P(Paths, MainStartupFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainStartup, AFullStartUpRunsTheClientThreadAndShutsDownInOrder) {
    CommandLine("-nopatchui -assetsrv=DEFAULT");
    ClientMain();
    EXPECT_TRUE(EvtClientContextIsRunning());
    EvtQuit();
    ClientShutdown();
    EXPECT_FALSE(EvtClientContextIsRunning());
    const std::string trace = Joined();
    // "default" in any case names the content servers' host.
    EXPECT_EQ(trace.rfind("install-check parental self-patch instance downloader:assetcdn100.101.",
                          0),
              0u)
        << trace;
    EXPECT_NE(trace.find("view-create audio ui gs"), std::string::npos) << trace;
    EXPECT_EQ(trace.substr(trace.size() - std::strlen(kShutdown)), kShutdown) << trace;
    // The local archive was made in the folder of kind 1.
    EXPECT_TRUE(std::filesystem::exists(m_dir.File("data/Ov2/Local.dat")));
}

TEST_F(MainStartup, LocalArchiveMovesFromTheDocumentsFolder) {
    wchar path[1024];
    // Nowhere yet: the folder of kind 1.
    MainLocalArchivePath(1024, path);
    EXPECT_EQ(Testing::Utf8(path), Testing::Utf8(SystemPathOf(m_dir.File("data/Ov2/Local.dat"))));
    // Only in the documents folder: moved.
    m_dir.WriteFile("docs", "");
    std::filesystem::remove(m_dir.File("docs"));
    std::filesystem::create_directories(m_dir.File("docs/Ov2"));
    m_dir.WriteFile("docs/Ov2/Local.dat", "local");
    MainLocalArchivePath(1024, path);
    EXPECT_EQ(Testing::Utf8(path), Testing::Utf8(SystemPathOf(m_dir.File("data/Ov2/Local.dat"))));
    EXPECT_EQ(m_dir.ReadFile("data/Ov2/Local.dat"), "local");
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("docs/Ov2/Local.dat")));
}

TEST_F(MainStartup, LocalArchiveStaysWhereItIsWhenTheMoveFails) {
    std::filesystem::create_directories(m_dir.File("docs/Ov2"));
    m_dir.WriteFile("docs/Ov2/Local.dat", "local");
    m_dir.WriteFile("data", "a file where the folder should be");
    wchar path[1024];
    MainLocalArchivePath(1024, path);
    EXPECT_EQ(Testing::Utf8(path), Testing::Utf8(SystemPathOf(m_dir.File("docs/Ov2/Local.dat"))));
    EXPECT_EQ(m_dir.ReadFile("docs/Ov2/Local.dat"), "local");
}

TEST_F(MainStartup, AnArchiveThatCannotOpenIsTriedTenTimes500MsApart) {
    Testing::CFakeClock clock;
    std::vector<u32> sleeps;
    clock.OnSleep([&](u32 ms) { sleeps.push_back(ms); });
    Testing::CLogCapture log;
    // Shared access never creates: a missing archive fails every time.
    const std::u16string path = SystemPathOf(m_dir.File("missing/Ov2.dat"));
    EXPECT_EQ(MainOpenArchiveFile(MAIN_ARCHIVE_SHARE, path.c_str()), nullptr);
    EXPECT_EQ(sleeps, std::vector<u32>(9, 500));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Opening archive '" + Testing::Utf8(path) +
                                            "' failed with error "))
        << log.Joined();
}

TEST_F(MainStartup, ArchiveFlagsFollowTheSwitches) {
    CmdSetProcessCommandLine(u"Ov2 -multi -copydat -localdat -shareArchive");
    ParamParseCommandLine();
    EXPECT_EQ(MainArchiveOpenFlags(), 0xFu);
    CmdSetProcessCommandLine(u"Ov2");
    ParamParseCommandLine();
    EXPECT_EQ(MainArchiveOpenFlags(), 0u);
    wchar path[1024];
    MainGetArchivePath(MAIN_ARCHIVE_LOCAL_DAT, 1024, path);
    EXPECT_EQ(Testing::Utf8(path), Testing::Utf8(SystemPathOf(m_dir.File("docs/Ov2/Ov2.dat"))));
}

TEST_F(MainStartup, CorruptFilesAreLoggedAndMarkedForRepair) {
    Testing::CLogCapture log;
    MainOnArchiveCorrupt(5, 1);
    EXPECT_TRUE(log.Has(LOG_ERROR, u"File 0x00000005 not found in main archive.")) << log.Joined();
    log.Clear();
    MainOnArchiveCorrupt(0, 1);
    EXPECT_FALSE(log.Contains(LOG_ERROR, "not found")) << log.Joined();
    EXPECT_FALSE(log.Contains(LOG_ERROR, "CRC")) << log.Joined();
    EXPECT_TRUE(m_launcher.trace.empty());
}

TEST_F(MainStartup, ACorruptFileOfTheMainArchiveIsLoggedWithItsCrc) {
    CommandLine("");
    ParamParseCommandLine();
    CArchive* archive = MainOpenMainArchive(MainArchiveOpenFlags());
    ASSERT_NE(archive, nullptr);
    // The standard check text, whose CRC-32 is 0xCBF43926.
    ASSERT_TRUE(archive->WriteFile(0x1234, 0x1234, 0, "123456789", 9, ARCHIVE_WRITE_COMMIT));
    Testing::CLogCapture log;
    MainOnArchiveCorrupt(0x1234, 1);
    MainOnArchiveCorrupt(0x5678, 1);
    EXPECT_TRUE(log.Has(LOG_ERROR, u"Raw file 0x00001234:0x00000000 has CRC 0xcbf43926."))
        << log.Joined();
    EXPECT_TRUE(log.Has(LOG_ERROR, u"File 0x00005678 not found in main archive."))
        << log.Joined();
    CRefCounted::Release(archive);
    FileArchiveClearMain();
}

TEST_F(MainStartup, AnUnrepairableCorruptFileEndsTheClient) {
    EXPECT_OV_DEATH(MainOnArchiveCorrupt(7, 0),
                    Testing::ReportPattern(ERROR_TYPE_ASSERTION,
                                           "A file was corrupted in the archive\\."));
}

TEST_F(MainStartup, FileErrorsShowTheirMessageAndSilenceTheReport) {
    ErrSetFlags(0);
    MainOnFileError(0x1234, 2);
    EXPECT_TRUE(m_launcher.messages.empty());
    EXPECT_EQ(ErrGetFlags(), 0u);
    MainOnFileError(0x1234, 0);
    MainOnFileError(0x1234, 1);
    EXPECT_EQ(m_launcher.messages,
              (std::vector<std::pair<u32, u32>>{{13, 0x1234}, {14, 0}}));
    EXPECT_EQ(ErrGetFlags(), u32(ERR_FLAG_NO_REPORT));
    ErrSetFlags(0);
}

TEST_F(MainStartup, InstallerStringSlots) {
    CmdSetProcessCommandLine(u"Ov2 -defaultLang=2");
    ParamParseCommandLine();
    InstallStringsInit();
    EXPECT_EQ(std::u16string(InstallStringGet(21)), u"Ov2Setup");
    EXPECT_EQ(std::u16string(InstallStringGet(22)), u"language_%d.ini");
    for (u32 key = 0; key < INSTALL_STRINGS; ++key)
        EXPECT_NE(InstallStringGet(key), nullptr) << key;
    EXPECT_ASSERT(InstallStringsInit(), "!s_installStrings[key]");
    InstallStringsFree();
    for (u32 key = 0; key < INSTALL_STRINGS; ++key)
        EXPECT_EQ(InstallStringGet(key), nullptr) << key;
}

}  // namespace
