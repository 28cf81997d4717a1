#include "Core/Platform/Platform.h"
#include "Testing/Testing.h"

#include <string>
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
