#include "Core/Platform/Platform.h"

#include "Core/Basics/Guid.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Thread.h"
#include "Testing/Testing.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <semaphore>
#include <set>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<int> g_ran;

void First() {
    g_ran.push_back(1);
}
void Second() {
    g_ran.push_back(2);
}
void Late() {
    g_ran.push_back(9);
}
// Registers another callback while the list runs.
void Registering() {
    g_ran.push_back(3);
    PlatformAddShutdownCallback(Late);
}

std::u16string DataDirectory() {
    wchar dir[EXE_MAX_PATH];
    ExeGetDirectory(EXE_MAX_PATH, dir);
    return dir;
}

class CScopedDataDirectory {
public:
    CScopedDataDirectory() : m_saved(DataDirectory()) {}
    ~CScopedDataDirectory() { ExeSetDirectory(m_saved.c_str()); }

private:
    std::u16string m_saved;
};

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

TEST(PlatformShutdownCallbacks, RunOnceInOrderAndLaterOnesWaitForTheNextRun) {
    g_ran.clear();
    PlatformAddShutdownCallback(First);
    PlatformAddShutdownCallback(Registering);
    PlatformAddShutdownCallback(Second);
    PlatformAddShutdownCallback(First);
    PlatformRunShutdownCallbacks();
    EXPECT_EQ(g_ran, (std::vector<int>{1, 3, 2, 1}));
    // The list was taken: only what came during the run is left.
    g_ran.clear();
    PlatformRunShutdownCallbacks();
    EXPECT_EQ(g_ran, std::vector<int>{9});
    g_ran.clear();
    PlatformRunShutdownCallbacks();
    EXPECT_TRUE(g_ran.empty());
}

TEST(PlatformDirectories, ExecutableDirectoryIsWhereTheProgramIs) {
    wchar dir[EXE_MAX_PATH];
    ExeGetModuleDirectory(EXE_MAX_PATH, dir);
    char posix[4 * EXE_MAX_PATH];
    ASSERT_TRUE(PosixPathFromSystem(dir, posix, sizeof(posix)));
    char exe[4 * EXE_MAX_PATH] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    EXPECT_EQ(std::string(posix) + "/" + program_invocation_short_name, exe);
    // Bounded copy: cut and terminated.
    wchar small[5] = {u'x', u'x', u'x', u'x', u'x'};
    ExeGetModuleDirectory(5, small);
    EXPECT_EQ(std::u16string(small), std::u16string(dir).substr(0, 4));
}

TEST(PlatformDirectories, SetDirectoryCreatesTheTreeAndMakesItTheDataDirectory) {
    Testing::CTempDir temp;
    CScopedDataDirectory saved;
    std::u16string target = temp.SystemPath() + u"\\a\\b\\c\\";
    ASSERT_TRUE(ExeSetDirectory(target.c_str()));
    EXPECT_TRUE(IsDirectory(temp.File("a/b/c")));
    // Kept without the trailing separator.
    EXPECT_EQ(DataDirectory(), temp.SystemPath() + u"\\a\\b\\c");
    // An existing folder is fine.
    EXPECT_TRUE(ExeSetDirectory((temp.SystemPath() + u"\\a").c_str()));
    EXPECT_EQ(DataDirectory(), temp.SystemPath() + u"\\a");
}

TEST(PlatformDirectories, RelativePathIsTakenFromTheWorkingDirectory) {
    Testing::CTempDir temp;
    CScopedDataDirectory saved;
    char cwd[4 * EXE_MAX_PATH];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(temp.Path().c_str()), 0);
    bool set = ExeSetDirectory(u"Logs\\Today");
    std::u16string now = DataDirectory();
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_TRUE(set);
    EXPECT_TRUE(IsDirectory(temp.File("Logs/Today")));
    wchar expected[EXE_MAX_PATH];
    char real[4 * EXE_MAX_PATH];
    ASSERT_NE(realpath(temp.Path().c_str(), real), nullptr);
    ASSERT_TRUE(PosixPathToSystem(real, expected, EXE_MAX_PATH));
    EXPECT_EQ(now, std::u16string(expected) + u"\\Logs\\Today");
}

TEST(PlatformDirectories, ReportNamesAreTakenInTheDataDirectoryUnlessRooted) {
    Testing::CTempDir temp;
    CScopedDataDirectory saved;
    ASSERT_TRUE(ExeSetDirectory(temp.SystemPath().c_str()));
    char path[4 * EXE_MAX_PATH];
    ASSERT_TRUE(PosixPathInExeDirectory(u"Crash.dmp", path, sizeof(path)));
    EXPECT_EQ(std::string(path), temp.Path() + "/Crash.dmp");
    ASSERT_TRUE(PosixPathInExeDirectory(u"\\var\\log\\x.log", path, sizeof(path)));
    EXPECT_STREQ(path, "/var/log/x.log");
    EXPECT_FALSE(PosixPathInExeDirectory(u"C:\\x.log", path, sizeof(path)));
    EXPECT_FALSE(PosixPathInExeDirectory(u"Crash.dmp", path, 4)) << "does not fit";
}

TEST(PlatformDirectories, UserDataFolderFollowsXdgThenHome) {
    const struct {
        const char* xdg;
        const char* home;
        const char* expected;  // null: no folder
    } cases[] = {
        {"/x/data", "/home/u", "/x/data/Ov2"},
        {"relative", "/home/u", "/home/u/.local/share/Ov2"},  // only absolute settings count
        {nullptr, "/home/u", "/home/u/.local/share/Ov2"},
        {"", "relative", nullptr},
        {nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected ? c.expected : "none");
        Testing::CEnvVar xdg("XDG_DATA_HOME", c.xdg);
        Testing::CEnvVar home("HOME", c.home);
        char folder[64];
        EXPECT_EQ(PosixUserDataFolder(folder, sizeof(folder)), c.expected != nullptr);
        if (c.expected) {
            EXPECT_STREQ(folder, c.expected);
        }
    }
    Testing::CEnvVar xdg("XDG_DATA_HOME", "/x/data");
    char small[11];  // "/x/data/Ov2" needs 12
    EXPECT_FALSE(PosixUserDataFolder(small, sizeof(small)));
}

TEST(PlatformDirectories, FailureLeavesTheDataDirectoryUnchanged) {
    Testing::CTempDir temp;
    CScopedDataDirectory saved;
    ASSERT_TRUE(ExeSetDirectory(temp.SystemPath().c_str()));
    std::u16string before = DataDirectory();
    temp.WriteFile("file", "x");
    const std::u16string bad[] = {
        temp.SystemPath() + u"\\file\\below",       // a parent that is a file
        temp.SystemPath() + u"\\" + std::u16string(300, u'n'),  // longer than a path may be
        u"C:\\Games",                               // a drive letter means nothing here
        u"",
    };
    for (const std::u16string& path : bad) {
        EXPECT_FALSE(ExeSetDirectory(path.c_str()));
        EXPECT_EQ(DataDirectory(), before);
    }
    EXPECT_FALSE(ExeSetDirectory(nullptr));
    EXPECT_EQ(DataDirectory(), before);
}

// ---------------------------------------------------------------------------------------------
// Start-up and shutdown. The platform's state is process-wide: each case runs in a child process.
// ---------------------------------------------------------------------------------------------
namespace {

std::mutex g_stepLock;
std::vector<std::string> g_steps;
bool g_printSteps = false;

void Step(const char* name) {
    std::lock_guard<std::mutex> lock(g_stepLock);
    g_steps.push_back(name);
    if (g_printSteps)
        fprintf(stderr, "[%s]", name);
}

std::vector<std::string> TakeSteps() {
    std::lock_guard<std::mutex> lock(g_stepLock);
    return std::move(g_steps);
}

void LateCallback() {
    Step("late callback");
}
void StepCallback() {
    Step("callback");
    PlatformAddShutdownCallback(LateCallback);
}

std::binary_semaphore g_filesGate{1};
// Shutdown steps record themselves; the file step passes a gate a test may hold.
void RegisterRecordingStages() {
    PlatformSetStageProc(PLATFORM_STAGE_POOLS_START, [] { Step("pools start"); });
    PlatformSetStageProc(PLATFORM_STAGE_FILES_CLOSE, [] {
        Step("files");
        g_filesGate.acquire();
        g_filesGate.release();
    });
    PlatformSetStageProc(PLATFORM_STAGE_SOCKETS, [] { Step("sockets"); });
    PlatformSetStageProc(PLATFORM_STAGE_ADDRESS_LOOKUP, [] { Step("lookup"); });
    PlatformSetStageProc(PLATFORM_STAGE_CHANGE_MONITORS, [] { Step("monitors"); });
    PlatformSetStageProc(PLATFORM_STAGE_POOLS_SHUTDOWN, [] {
        // The watchdog belongs to the threads' part, which comes after the pools.
        Step(ThreadWatchdogGetFlags() ? "pools shutdown (watchdog on)" : "pools shutdown");
    });
    PlatformAddShutdownCallback(StepCallback);
}

}  // namespace

TEST(PlatformStartup, InitStartsOnceAndShutdownRunsItsStepsInOrderOnce) {
    auto child = [] {
        RegisterRecordingStages();
        Testing::CLogCapture log;
        EXPECT_EQ(PlatformGetState(), PLATFORM_STATE_NOT_STARTED);
        PlatformInit();
        PlatformInit();
        EXPECT_EQ(PlatformGetState(), PLATFORM_STATE_RUNNING);
        EXPECT_EQ(TakeSteps(), std::vector<std::string>{"pools start"});
        ThreadWatchdogEnable(THREAD_WATCHDOG_HOTKEY_DUMP);

        PlatformShutdown();
        EXPECT_EQ(PlatformGetState(), PLATFORM_STATE_SHUT_DOWN);
        EXPECT_EQ(TakeSteps(),
                  (std::vector<std::string>{"callback", "files", "sockets", "lookup", "monitors",
                                            "pools shutdown (watchdog on)"}));
        EXPECT_EQ(ThreadWatchdogGetFlags(), 0u) << "the watchdog stops after the pools";
        EXPECT_FALSE(PlatformWaitForExit(0)) << "the exit event is closed";

        PlatformShutdown();
        PlatformInit();
        EXPECT_TRUE(TakeSteps().empty()) << "neither runs again";
        const std::vector<std::u16string> reinit = {
            u"PlatformInit: attempt to reinitialize after shutdown"};
        EXPECT_EQ(log.Lines(LOG_ERROR), reinit);
    };
    EXPECT_IN_CHILD(child());
}

TEST(PlatformStartup, ShutdownWithoutStartDoesNothing) {
    auto child = [] {
        RegisterRecordingStages();
        PlatformShutdown();
        EXPECT_EQ(PlatformGetState(), PLATFORM_STATE_NOT_STARTED);
        EXPECT_TRUE(TakeSteps().empty());
    };
    EXPECT_IN_CHILD(child());
}

// PlatformInit registers the exit routine: a plain exit shuts the platform down.
TEST(PlatformStartup, ProcessExitRunsTheShutdown) {
    auto child = [] {
        g_printSteps = true;
        RegisterRecordingStages();
        PlatformInit();
        exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0),
                "\\[pools start\\]\\[callback\\]\\[files\\]\\[sockets\\]\\[lookup\\]\\[monitors\\]"
                "\\[pools shutdown\\]$");
}

TEST(PlatformStartup, SecondShutdownReturnsOnlyAfterTheFirstHasFinished) {
    auto child = [] {
        RegisterRecordingStages();
        PlatformInit();
        TakeSteps();
        g_filesGate.acquire();
        std::thread first([] { PlatformShutdown(); });
        // The first shutdown is held in its file step.
        std::vector<std::string> before;
        while (before.empty() || before.back() != "files") {
            for (std::string& step : TakeSteps())
                before.push_back(std::move(step));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(before, (std::vector<std::string>{"callback", "files"}));
        std::atomic<bool> secondDone{false};
        std::atomic<u32> stateSeen{0};
        std::atomic<u32> secondId{0};
        std::thread second([&] {
            secondId = Testing::SystemThreadId();
            PlatformShutdown();
            stateSeen = PlatformGetState();
            secondDone = true;
        });
        // The second shutdown waits for the first.
        EXPECT_TRUE(Testing::WaitUntil([&] { return secondId.load() != 0; }));
        EXPECT_TRUE(Testing::WaitUntilBlocked(secondId));
        EXPECT_FALSE(secondDone.load());
        EXPECT_EQ(PlatformGetState(), PLATFORM_STATE_SHUTTING_DOWN);
        g_filesGate.release();
        first.join();
        second.join();
        EXPECT_EQ(stateSeen.load(), u32(PLATFORM_STATE_SHUT_DOWN));
        // The callbacks and steps ran once, on the first thread.
        EXPECT_EQ(TakeSteps(), (std::vector<std::string>{"sockets", "lookup", "monitors",
                                                         "pools shutdown"}));
    };
    EXPECT_IN_CHILD(child());
}

TEST(PlatformStartup, ExitEventReleasesTheWaiter) {
    auto child = [] {
        EXPECT_FALSE(PlatformWaitForExit(0));
        const u32 self = Testing::SystemThreadId();
        std::thread signaller([self] {
            EXPECT_TRUE(Testing::WaitUntilBlocked(self));  // in the wait below
            PlatformSignalExit();
        });
        PlatformWaitForExit();
        signaller.join();
        EXPECT_TRUE(PlatformWaitForExit(0)) << "manual reset: it stays signalled";
        ThreadSetFailWaitCall(true);
        EXPECT_ASSERT(PlatformWaitForExit(), "AssertCanWait");
        ThreadSetFailWaitCall(false);
    };
    
    EXPECT_IN_CHILD(child());
}

TEST(PlatformGuid, CreatesDistinctRandomIds) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        GUID guid = {};
        ASSERT_TRUE(GuidCreate(&guid));
        EXPECT_EQ(guid.data3 >> 12, 4) << "version 4";
        EXPECT_EQ(guid.data4[0] >> 6, 2) << "the standard variant";
        char text[GUID_STRING_CHARS];
        GuidToString(guid, text, GUID_STRING_CHARS);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 1000u);
}
