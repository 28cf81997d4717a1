// Services/LaunchExe/LaunchExeTest.cpp
#include "Services/LaunchExe/LaunchExe.h"
#include "Services/LaunchExe/LaunchExePriv.h"
#include "Services/LaunchExe/Testing/LaunchExeTesting.h"

#include "Core/Platform/Env.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Path.h"
#include "Services/Cmd/Cmd.h"
#include "Testing/Testing.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace {

using Testing::Latin1;
using Testing::Utf8;

// A POSIX path in the system's grammar, as the client hands paths around.
std::u16string SystemPath(const std::string& posix) {
    wchar out[4096];
    EXPECT_TRUE(PosixPathToSystem(posix.c_str(), out, 4096));
    return out;
}

struct RelaunchCase {
    const char* line;
    u32 flag;
    const char* args;
};

// The program name is skipped up to the first blank after it (after its closing quote when
// quoted); the switch is added once, matched as a whole argument in any case.
const RelaunchCase kRelaunchCases[] = {
    {"\"C:\\Games\\Ov 2\\Ov2.exe\" -log -nopatch", 1, " -log -nopatch -isRelaunch"},
    {"\"Ov2.exe\" -log -ISRELAUNCH", 1, " -log -ISRELAUNCH"},
    {"\"Ov2.exe\" -isrelaunch -log", 1, " -isrelaunch -log"},
    {"\"Ov2.exe\"", 1, " -isRelaunch"},
    {"Ov2.exe", 1, " -isRelaunch"},
    {"Ov2.exe -log", 1, " -log -isRelaunch"},
    {"\"Ov2.exe -log -x", 1, " -isRelaunch"},  // quote never closed: all name
    {"", 1, " -isRelaunch"},
    // Only whole arguments count.
    {"Ov2.exe -isRelaunchNow", 1, " -isRelaunchNow -isRelaunch"},
    {"Ov2.exe \"-dat=-isRelaunch\"", 1, " \"-dat=-isRelaunch\" -isRelaunch"},
    {"\"Ov2.exe\" -log -nopatch", 0, ""},
};

TEST(LaunchExeRelaunchArgs, FollowTheCommandLineRules) {
    for (const auto& c : kRelaunchCases) {
        std::u16string out = u"stale";
        LaunchExeRelaunchArgs(Latin1(c.line).c_str(), c.flag, &out);
        EXPECT_EQ(Utf8(out), c.args) << c.line << " flag " << c.flag;
    }
}

TEST(LaunchExeRelaunchArgs, LongCommandLinesAreNotCut) {
    // A cut argument would start the client with a different switch.
    std::string line = "Ov2.exe";
    for (int i = 0; i < 40; ++i)
        line += " -switch" + std::to_string(i);
    std::u16string out;
    LaunchExeRelaunchArgs(Latin1(line).c_str(), 1, &out);
    EXPECT_EQ(Utf8(out), line.substr(7) + " -isRelaunch");
}

TEST(LaunchExeAtExit, RelaunchKeepsTheProcessArgumentsAndOwnPath) {
    wchar own[4096];
    ASSERT_TRUE(ExeGetModuleFileName(4096, own));
    CmdSetProcessCommandLine(u"\"Ov2\" -log -nopatch");
    std::u16string exe, args;

    EXPECT_NE(LaunchExeRelaunch(), 0u);
    ASSERT_TRUE(LaunchExePending(&exe, &args));
    EXPECT_EQ(exe, std::u16string(own));
    EXPECT_EQ(Utf8(args), " -log -nopatch -isRelaunch");

    // The last pending launch wins.
    EXPECT_NE(LaunchExeRelaunchEx(0), 0u);
    ASSERT_TRUE(LaunchExePending(&exe, &args));
    EXPECT_EQ(args, u"");

    EXPECT_NE(LaunchExeRestartWithArgs(u"-uninstallSilent"), 0u);
    ASSERT_TRUE(LaunchExePending(&exe, &args));
    EXPECT_EQ(exe, std::u16string(own));
    EXPECT_EQ(args, u"-uninstallSilent");

    LaunchExeClearPending();
    CmdSetProcessCommandLine(nullptr);
    EXPECT_FALSE(LaunchExePending(&exe, &args));
    EXPECT_ASSERT(LaunchExeAtExit(nullptr, u"x"), "executable");
}

TEST(LaunchExeAtExit, StartsARealChildWhenTheProcessExits) {
    // The death test's child runs this body again from the start: it takes the parent's folder
    // from the environment.
    Testing::CTempDir temp;
    const char* inherited = std::getenv("OV_LAUNCH_TEST_DIR");
    const std::string dir = inherited ? inherited : temp.Path();
    Testing::CEnvVar env("OV_LAUNCH_TEST_DIR", dir.c_str());
    // A file name a shell would split into two commands: made as one file, or not at all.
    const std::string made = dir + "/made by launch;touch injected";
    EXPECT_EXIT(
        {
            LaunchExeAtExit(SystemPath("/usr/bin/touch").c_str(),
                            (u"\"" + Latin1(made) + u"\"").c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(Testing::WaitUntil([&] { return std::filesystem::exists(made); }));
    EXPECT_FALSE(std::filesystem::exists(dir + "/injected"));
    EXPECT_FALSE(std::filesystem::exists("injected"));
}

TEST(LaunchApplication, StartsNowWithTheFirstArgumentAsProgram) {
    Testing::CTempDir dir;
    const std::string a = dir.File("a"), b = dir.File("b c");
    EXPECT_NE(LaunchApplication(nullptr, (u"/usr/bin/touch " + Latin1(a)).c_str()), 0u);
    EXPECT_NE(LaunchApplication(SystemPath("/usr/bin/touch").c_str(),
                                (u"\"" + Latin1(b) + u"\"").c_str()),
              0u);
    EXPECT_TRUE(Testing::WaitUntil(
        [&] { return std::filesystem::exists(a) && std::filesystem::exists(b); }));
}

TEST(LaunchApplication, AFailedStartIsLoggedAndReportsZero) {
    Testing::CLogCapture log;
    EXPECT_EQ(LaunchApplication(nullptr, u"/nonexistent/prog -a"), 0u);
    EXPECT_TRUE(log.Has(LOG_ERROR,
                        u"LaunchApplication failed for (null) with error 2 (/nonexistent/prog -a)"))
        << log.Joined();
    EXPECT_EQ(LaunchApplication(u"\\nonexistent\\prog", nullptr), 0u);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "LaunchApplication failed for \\nonexistent\\prog"));
    // Nothing to start at all.
    EXPECT_EQ(LaunchApplication(nullptr, u"  "), 0u);
    EXPECT_EQ(LaunchApplication(nullptr, nullptr), 0u);
}

class FakeVerifier final : public ILaunchExeVerifier {
public:
    bool IsTrusted(const wchar* path) override {
        ++calls;
        return std::u16string(path) == u"signed.exe";
    }
    int calls = 0;
};

TEST(LaunchExeIsTrusted, AsksTheVerifierAndDefaultsToUntrusted) {
    EXPECT_FALSE(LaunchExeIsTrusted(u"signed.exe"));
    FakeVerifier verifier;
    LaunchExeSetVerifier(&verifier);
    EXPECT_TRUE(LaunchExeIsTrusted(u"signed.exe"));
    EXPECT_FALSE(LaunchExeIsTrusted(u"other.exe"));
    EXPECT_FALSE(LaunchExeIsTrusted(u""));
    EXPECT_FALSE(LaunchExeIsTrusted(nullptr));
    EXPECT_EQ(verifier.calls, 2);
    LaunchExeSetVerifier(nullptr);
    EXPECT_FALSE(LaunchExeIsTrusted(u"signed.exe"));
}

TEST(ClientReportRing, TheEleventhMessageOverwritesTheFirst) {
    ClientReportReset();
    ClientReportHandlerInstall();
    for (int i = 1; i <= 11; ++i)
        LogWrite(LOG_REPORT, "report %d", i);
    EXPECT_EQ(ClientReportSlot(0), u"report 11");
    EXPECT_EQ(ClientReportSlot(1), u"report 2");
    EXPECT_EQ(ClientReportSlot(9), u"report 10");
    EXPECT_EQ(ClientReportNext(), 1u);

    // A long message is cut and terminated.
    std::string longText(5000, 'x');
    LogWrite(LOG_REPORT, "%s", longText.c_str());
    EXPECT_LE(ClientReportSlot(1).size(), CLIENT_REPORT_CHARS - 1);

    // The reports went to this ring, not the log's default one, so the exit teardown is quiet.
    ClientReportHandlerRemove();
    EXPECT_NO_THROW(LogShutdownReportRing());
    EXPECT_TRUE(Testing::TakeReports().empty());
}

TEST(RingSetOwner, StampsTheSentinelAndEveryMember) {
    int owner = 0;
    RingNode sentinel{&sentinel, &sentinel, nullptr};
    RingSetOwner(&sentinel, &owner);
    EXPECT_EQ(sentinel.owner, &owner);

    RingNode a{}, b{}, c{};
    sentinel = {&c, &a, nullptr};
    a = {&sentinel, &b, nullptr};
    b = {&a, &c, nullptr};
    c = {&b, &sentinel, nullptr};
    RingSetOwner(&sentinel, &owner);
    for (RingNode* node : {&sentinel, &a, &b, &c})
        EXPECT_EQ(node->owner, &owner);
}

}  // namespace
