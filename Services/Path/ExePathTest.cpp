#include "Services/Path/Path.h"

#include "Core/Platform/Path.h"
#include "Core/Platform/Platform.h"
#include "Testing/Testing.h"

#include <string>
#include <unistd.h>

namespace {

std::u16string ExeFromProc() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    EXPECT_GT(n, 0);
    path[n > 0 ? n : 0] = 0;
    wchar wide[4096];
    EXPECT_TRUE(PosixPathToSystem(path, wide, 4096));
    return wide;
}

TEST(PathGetExe, FileAndDirectoryOfTheRunningProgram) {
    std::u16string exe = ExeFromProc();
    wchar file[1024];
    EXPECT_EQ(PathGetExeFile(file, 1024), file);
    EXPECT_EQ(std::u16string(file), exe);

    wchar dir[1024];
    EXPECT_EQ(PathGetExeDirectory(dir, 1024), dir);
    std::u16string expected = exe.substr(0, exe.rfind(u'\\') + 1);
    EXPECT_EQ(std::u16string(dir), expected);
    EXPECT_EQ(std::u16string(dir).back(), u'\\');
}

// The start-up makes the program's folder the current one, wherever it was started from.
TEST(PathGetExe, SetCurrentToExeDirectoryEntersTheProgramsFolder) {
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
    Testing::CTempDir elsewhere;
    ASSERT_EQ(chdir(elsewhere.Path().c_str()), 0);
    Testing::CLogCapture log;
    EXPECT_TRUE(PathSetCurrentToExeDirectory());
    char now[4096];
    ASSERT_NE(getcwd(now, sizeof(now)), nullptr);
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    ASSERT_GT(n, 0);
    const std::string exePath(exe, size_t(n));
    EXPECT_EQ(std::string(now), exePath.substr(0, exePath.rfind('/')));
    EXPECT_EQ(log.Joined(LOG_ERROR), "");
    ASSERT_EQ(chdir(saved), 0);
}

TEST(PathGetExe, TooSmallBufferGivesEmptyTextAndNullArgumentsAssert) {
    wchar small[4] = {u'x', u'x', u'x', u'x'};
    PathGetExeDirectory(small, 4);
    EXPECT_EQ(small[0], 0);
    EXPECT_ASSERT(PathGetExeFile(nullptr, 10), "dst");
    EXPECT_ASSERT(PathGetExeFile(small, 0), "dstChars");
}

}  // namespace
