#include "Core/Platform/File.h"

#include "Core/Platform/Env.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Platform.h"
#include "Testing/Testing.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using std::u16string;
namespace fs = std::filesystem;

u16string Sys(const std::string& posix) {
    std::vector<wchar> buffer(posix.size() * 2 + 2);
    EXPECT_TRUE(PosixPathToSystem(posix.c_str(), buffer.data(), u32(buffer.size())));
    return buffer.data();
}

std::string Ascii(const u16string& text) {
    std::string out;
    for (char16_t c : text)
        out.push_back(c < 128 ? char(c) : '?');
    return out;
}

void SetWriteTime(const std::string& path, i64 seconds, i64 nanoseconds) {
    struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Restores the current directory a test changes.
class CCwdGuard {
public:
    CCwdGuard() : m_saved(fs::current_path()) {}
    ~CCwdGuard() { fs::current_path(m_saved); }

private:
    fs::path m_saved;
};

std::vector<std::string> DirectoryNames(const std::string& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------------------------------------
// Copy, move, delete
// ---------------------------------------------------------------------------------------------
TEST(FileCopy, ReplacesDestinationKeepingTimeAndPermissions) {
    Testing::CTempDir dir;
    dir.WriteFile("src", "new contents");
    dir.WriteFile("dst", "old");
    chmod(dir.File("src").c_str(), 0640);
    SetWriteTime(dir.File("src"), 1500000000, 123456789);

    EXPECT_TRUE(FileCopy(Sys(dir.File("src")).c_str(), Sys(dir.File("dst")).c_str()));
    EXPECT_EQ(dir.ReadFile("dst"), "new contents");
    struct stat st;
    ASSERT_EQ(stat(dir.File("dst").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // 100-ns units since 1601: the 89 ns are below the resolution.
    const u64 expected = FILE_TIME_UNIX_EPOCH + 1500000000ull * 10000000ull + 1234567ull;
    EXPECT_EQ(FileGetWriteTime(Sys(dir.File("dst")).c_str()), expected);
    EXPECT_EQ(FileGetWriteTime(Sys(dir.File("src")).c_str()), expected);
    // Nothing but the two files is left behind.
    EXPECT_EQ(DirectoryNames(dir.Path()), (std::vector<std::string>{"dst", "src"}));
}

TEST(FileCopy, FailuresLeaveTheDestinationAsItWas) {
    Testing::CTempDir dir;
    dir.WriteFile("src", "source");
    dir.WriteFile("dst", "keep");
    dir.WriteFile("ro", "read-only");
    chmod(dir.File("ro").c_str(), 0444);
    fs::create_directory(dir.File("sub"));
    const struct {
        std::string src;
        std::string dst;
    } cases[] = {
        {dir.File("missing"), dir.File("dst")},
        {dir.File("sub"), dir.File("dst")},        // a directory is no file to copy
        {dir.File("src"), dir.File("ro")},         // a read-only destination is refused
        {dir.File("dst"), dir.File("dst")},        // onto itself: must not truncate it
        {dir.File("dst"), dir.File("./dst")},
        {dir.File("src"), dir.File("sub")},
        {dir.File("src"), dir.File("nodir/dst")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src + " -> " + c.dst);
        EXPECT_FALSE(FileCopy(Sys(c.src).c_str(), Sys(c.dst).c_str()));
    }
    EXPECT_FALSE(FileCopy(u"C:\\src", Sys(dir.File("dst")).c_str()));
    EXPECT_EQ(dir.ReadFile("dst"), "keep");
    EXPECT_EQ(dir.ReadFile("ro"), "read-only");
    EXPECT_TRUE(fs::is_empty(dir.File("sub")));
    EXPECT_EQ(DirectoryNames(dir.Path()), (std::vector<std::string>{"dst", "ro", "src", "sub"}));

    EXPECT_ASSERT(FileCopy(nullptr, u"x"), "src");
    EXPECT_ASSERT(FileCopy(u"x", nullptr), "dst");
}

struct SProgress {
    u64 total = 0;
    u32 calls = 0;
    u32 cancelAfter = 0;  // 0: never
};

bool CountProgress(u64 bytes, void* param) {
    SProgress* p = static_cast<SProgress*>(param);
    p->total += bytes;
    ++p->calls;
    return p->cancelAfter == 0 || p->calls < p->cancelAfter;
}

TEST(FileCopyWithProgress, ReportsEveryByteAndCancelsCleanly) {
    Testing::CTempDir dir;
    std::string data(300000, 'x');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char('a' + i % 26);
    dir.WriteFile("src", data);
    dir.WriteFile("dst", "previous");
    const u16string src = Sys(dir.File("src")), dst = Sys(dir.File("dst"));

    SProgress cancelled;
    cancelled.cancelAfter = 2;
    EXPECT_FALSE(FileCopyWithProgress(src.c_str(), dst.c_str(), CountProgress, &cancelled));
    EXPECT_EQ(cancelled.calls, 2u);
    EXPECT_EQ(dir.ReadFile("dst"), "previous");
    EXPECT_EQ(DirectoryNames(dir.Path()), (std::vector<std::string>{"dst", "src"}));

    SProgress full;
    EXPECT_TRUE(FileCopyWithProgress(src.c_str(), dst.c_str(), CountProgress, &full));
    EXPECT_EQ(full.total, data.size());
    EXPECT_GT(full.calls, 1u);
    EXPECT_EQ(dir.ReadFile("dst"), data);
}

TEST(FileMove, RenamesButNeverReplaces) {
    Testing::CTempDir dir;
    dir.WriteFile("a", "A");
    dir.WriteFile("b", "B");
    EXPECT_FALSE(FileMove(Sys(dir.File("a")).c_str(), Sys(dir.File("b")).c_str()));
    EXPECT_EQ(dir.ReadFile("a"), "A");
    EXPECT_EQ(dir.ReadFile("b"), "B");

    EXPECT_TRUE(FileMove(Sys(dir.File("a")).c_str(), Sys(dir.File("c")).c_str()));
    EXPECT_FALSE(fs::exists(dir.File("a")));
    EXPECT_EQ(dir.ReadFile("c"), "A");

    fs::create_directory(dir.File("d"));
    EXPECT_TRUE(FileMove(Sys(dir.File("d")).c_str(), Sys(dir.File("e")).c_str()));
    EXPECT_TRUE(fs::is_directory(dir.File("e")));

    EXPECT_FALSE(FileMove(Sys(dir.File("missing")).c_str(), Sys(dir.File("f")).c_str()));
    EXPECT_ASSERT(FileMove(nullptr, u"x"), "src");
}

TEST(FileDelete, DeletesFilesAndLinksOnly) {
    Testing::CTempDir dir, outside;
    dir.WriteFile("f", "x");
    outside.WriteFile("target", "t");
    fs::create_directory(dir.File("sub"));
    fs::create_symlink(outside.File("target"), dir.File("link"));

    EXPECT_TRUE(FileDelete(Sys(dir.File("f")).c_str()));
    EXPECT_FALSE(fs::exists(dir.File("f")));
    EXPECT_FALSE(FileDelete(Sys(dir.File("f")).c_str()));
    EXPECT_FALSE(FileDelete(Sys(dir.File("sub")).c_str()));
    EXPECT_TRUE(fs::is_directory(dir.File("sub")));
    EXPECT_TRUE(FileDelete(Sys(dir.File("link")).c_str()));
    EXPECT_FALSE(fs::is_symlink(dir.File("link")));
    EXPECT_EQ(outside.ReadFile("target"), "t");
    EXPECT_FALSE(FileDelete(u""));
    EXPECT_FALSE(FileDelete(u"C:\\x"));
}

// ---------------------------------------------------------------------------------------------
// Directories
// ---------------------------------------------------------------------------------------------
TEST(FileCreateDirectory, ResultCodes) {
    Testing::CTempDir dir;
    dir.WriteFile("file", "x");
    fs::create_directory(dir.File("existing"));
    const struct {
        std::string path;
        bool tree;
        bool failIfExists;
        u32 expected;
    } cases[] = {
        {dir.File("new"), false, false, FILE_DIR_OK},
        {dir.File("existing"), false, false, FILE_DIR_OK},
        {dir.File("existing"), false, true, FILE_DIR_ALREADY_EXISTS},
        {dir.File("file"), false, false, FILE_DIR_FILE_IN_THE_WAY},
        {dir.File("file/sub"), false, false, FILE_DIR_FILE_IN_THE_WAY},
        {dir.File("a/b"), false, false, FILE_DIR_FAILED},  // a level is missing
        {dir.File("t1/t2/t3"), true, true, FILE_DIR_OK},
        {dir.File("t1/t2/t3"), true, false, FILE_DIR_OK},
        {dir.File("t1/t2/t3"), true, true, FILE_DIR_ALREADY_EXISTS},
        {dir.File("u1/u2/"), true, true, FILE_DIR_OK},  // a trailing separator is no extra level
        {dir.File("t1/./t2/../t4"), true, true, FILE_DIR_OK},
        {dir.File("file/x/y"), true, false, FILE_DIR_FILE_IN_THE_WAY},
        {dir.File("file"), true, false, FILE_DIR_FILE_IN_THE_WAY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const u16string path = Sys(c.path);
        u32 result = c.tree ? FileCreateDirectoryTree(path.c_str(), c.failIfExists)
                            : FileCreateDirectory(path.c_str(), c.failIfExists);
        EXPECT_EQ(result, c.expected);
    }
    EXPECT_TRUE(fs::is_directory(dir.File("new")));
    EXPECT_TRUE(fs::is_directory(dir.File("t1/t2/t3")));
    EXPECT_TRUE(fs::is_directory(dir.File("t1/t4")));
    EXPECT_TRUE(fs::is_directory(dir.File("u1/u2")));
    EXPECT_FALSE(fs::exists(dir.File("a")));
    EXPECT_EQ(FileCreateDirectory(u"C:\\x", false), FILE_DIR_FAILED);
    EXPECT_EQ(FileCreateDirectoryTree(u"\\\\srv\\share\\x", false), FILE_DIR_FAILED);
}

TEST(FileCreateDirectory, AccessDenied) {
    // sysfs refuses new directories even to the superuser.
    if (!fs::is_directory("/sys/kernel"))
        GTEST_SKIP() << "no sysfs";
    EXPECT_EQ(FileCreateDirectory(u"\\sys\\ovtest", false), FILE_DIR_ACCESS_DENIED);
    EXPECT_EQ(FileCreateDirectoryTree(u"\\sys\\ovtest", false), FILE_DIR_ACCESS_DENIED);
    // Only the last level's creation decides: below the refused level it finds no parent.
    EXPECT_EQ(FileCreateDirectoryTree(u"\\sys\\ovtest\\a", false), FILE_DIR_FAILED);
}

TEST(FileRemoveDirectory, RemovesOnlyEmptyRealDirectories) {
    Testing::CTempDir dir, outside;
    fs::create_directory(dir.File("empty"));
    fs::create_directory(dir.File("full"));
    dir.WriteFile("full/f", "x");
    dir.WriteFile("file", "x");
    fs::create_symlink(outside.Path(), dir.File("link"));

    EXPECT_TRUE(FileRemoveDirectory(Sys(dir.File("empty")).c_str()));
    EXPECT_FALSE(fs::exists(dir.File("empty")));
    EXPECT_FALSE(FileRemoveDirectory(Sys(dir.File("full")).c_str()));
    EXPECT_FALSE(FileRemoveDirectory(Sys(dir.File("file")).c_str()));
    EXPECT_FALSE(FileRemoveDirectory(Sys(dir.File("link")).c_str()));
    EXPECT_FALSE(FileRemoveDirectory(Sys(dir.File("missing")).c_str()));
    EXPECT_TRUE(fs::is_symlink(dir.File("link")));
    EXPECT_TRUE(fs::is_directory(outside.Path()));
}

TEST(FileRemoveDirectoryTree, DeletesEverythingButNeverFollowsLinks) {
    Testing::CTempDir dir, outside;
    outside.WriteFile("keep", "k");
    fs::create_directory(outside.File("deep"));
    outside.WriteFile("deep/keep2", "k");
    const std::string root = dir.File("tree");
    fs::create_directories(root + "/a/b/c");
    dir.WriteFile("tree/f", "1");
    dir.WriteFile("tree/a/.hidden", "2");
    dir.WriteFile("tree/a/b/c/g", "3");
    fs::create_directory(root + "/.hiddendir");
    dir.WriteFile("tree/.hiddendir/h", "4");
    ASSERT_EQ(mkfifo((root + "/a/fifo").c_str(), 0600), 0);
    fs::create_symlink(outside.Path(), root + "/a/dirlink");
    fs::create_symlink(outside.File("keep"), root + "/filelink");
    fs::create_symlink(dir.File("nowhere"), root + "/dangling");

    EXPECT_TRUE(FileRemoveDirectoryTree(Sys(root).c_str()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
    EXPECT_EQ(outside.ReadFile("keep"), "k");
    EXPECT_EQ(outside.ReadFile("deep/keep2"), "k");

    // A path that is itself a link is refused, the linked folder untouched.
    fs::create_symlink(outside.Path(), dir.File("rootlink"));
    EXPECT_FALSE(FileRemoveDirectoryTree(Sys(dir.File("rootlink")).c_str()));
    EXPECT_EQ(outside.ReadFile("keep"), "k");
    EXPECT_FALSE(FileRemoveDirectoryTree(Sys(dir.File("missing")).c_str()));
}

// ---------------------------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------------------------
TEST(FileAttributes, QueriesOnEachKindOfPath) {
    Testing::CTempDir dir;
    dir.WriteFile("file", "12345");
    dir.WriteFile("ro", "1");
    chmod(dir.File("ro").c_str(), 0444);
    fs::create_directory(dir.File("dir"));
    fs::create_symlink(dir.File("file"), dir.File("link"));
    const struct {
        std::string path;
        bool isDir, isFile, readOnly;
        u64 size;
    } cases[] = {
        {dir.File("file"), false, true, false, 5},
        {dir.File("ro"), false, true, true, 1},
        {dir.File("dir"), true, false, false, 0},
        {dir.File("dir/"), true, false, false, 0},
        {dir.File("link"), false, true, false, 5},  // queries follow links
        {dir.File("missing"), false, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const u16string path = Sys(c.path);
        EXPECT_EQ(FileIsDirectory(path.c_str()), c.isDir);
        EXPECT_EQ(FileIsFile(path.c_str()), c.isFile);
        EXPECT_EQ(FileIsReadOnly(path.c_str()), c.readOnly);
        EXPECT_EQ(FileGetSize(path.c_str()), c.size);
        EXPECT_EQ(FileGetWriteTime(path.c_str()) != 0, c.isDir || c.isFile);
    }
    EXPECT_FALSE(FileIsFile(u"C:\\autoexec.bat"));
}

TEST(FileGetFreeSpace, MeasuresTheVolumeOfADirectory) {
    Testing::CTempDir dir;
    dir.WriteFile("file", "x");
    struct statvfs vfs;
    ASSERT_EQ(statvfs(dir.Path().c_str(), &vfs), 0);
    const u64 expected = u64(vfs.f_bavail) * vfs.f_frsize;
    const u64 slack = 256ull << 20;  // other programs write meanwhile

    for (const u16string& path : {Sys(dir.Path()), Sys(dir.Path() + "/")}) {
        u64 freeBytes = 0;
        EXPECT_TRUE(FileGetFreeSpace(path.c_str(), &freeBytes));
        EXPECT_GT(freeBytes, 0u);
        EXPECT_LE(freeBytes, expected + slack);
        EXPECT_GE(freeBytes + slack, expected);
    }
    // The path is taken as a directory: a file with a separator added names nothing.
    u64 freeBytes = 1;
    EXPECT_FALSE(FileGetFreeSpace(Sys(dir.File("file")).c_str(), &freeBytes));
    EXPECT_EQ(freeBytes, 0u);
    freeBytes = 1;
    EXPECT_FALSE(FileGetFreeSpace(Sys(dir.File("missing")).c_str(), &freeBytes));
    EXPECT_EQ(freeBytes, 0u);
    EXPECT_ASSERT(FileGetFreeSpace(u"\\tmp", nullptr), "freeSpace");
}

// ---------------------------------------------------------------------------------------------
// File search
// ---------------------------------------------------------------------------------------------
struct SFound {
    u32 type;
    u64 size;
    u64 writeTime;
    u16string path;
};

class CCollect final : public IFileFindNotify {
public:
    void OnFileFound(u32 type, u64 size, u64 writeTime, const wchar* path) override {
        found.push_back({type, size, writeTime, path});
    }
    std::vector<SFound> found;
};

class FileFindFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir.WriteFile("a.txt", "aaaa");
        m_dir.WriteFile("B.TXT", "bb");
        m_dir.WriteFile("c.dat", "c");
        m_dir.WriteFile("noext", "n");
        m_dir.WriteFile(".hidden.txt", "h");
        fs::create_directories(m_dir.File("sub/deeper"));
        m_dir.WriteFile("sub/d.txt", "d");
        m_dir.WriteFile("sub/e.dat", "e");
        m_dir.WriteFile("sub/deeper/z.txt", "z");
        fs::create_directory(m_dir.File(".hsub"));
        m_dir.WriteFile(".hsub/f.txt", "f");
        ASSERT_EQ(mkfifo(m_dir.File("pipe").c_str(), 0600), 0);
        m_outside.WriteFile("out.txt", "o");
        fs::create_symlink(m_outside.Path(), m_dir.File("link"));
    }

    // Found entries as "type:relative path" in the order reported.
    std::vector<std::string> Find(const std::string& spec, u32 flags) {
        CCollect collect;
        FileFindFiles((Sys(m_dir.Path()) + u"\\" + Sys(spec)).c_str(), flags, &collect);
        std::vector<std::string> out;
        const u16string prefix = Sys(m_dir.Path()) + u"\\";
        for (const SFound& f : collect.found) {
            EXPECT_EQ(f.path.compare(0, prefix.size(), prefix), 0);
            out.push_back(std::to_string(f.type) + ":" + Ascii(f.path.substr(prefix.size())));
        }
        return out;
    }

    Testing::CTempDir m_dir, m_outside;
};

TEST_F(FileFindFilesTest, FlagsAndPatternsSelectEntries) {
    using V = std::vector<std::string>;
    const u32 F = FILE_FIND_FILES, D = FILE_FIND_DIRECTORIES, H = FILE_FIND_HIDDEN,
              S = FILE_FIND_SYSTEM, R = FILE_FIND_RECURSE;
    const struct {
        const char* spec;
        u32 flags;
        V expected;
    } cases[] = {
        {"*.txt", F, {"1:a.txt", "1:B.TXT"}},  // ASCII case ignored, name order
        {"*.txt", F | H, {"5:.hidden.txt", "1:a.txt", "1:B.TXT"}},
        {"*", F, {"1:a.txt", "1:B.TXT", "1:c.dat", "1:noext"}},  // the pipe is a system entry
        {"*", F | S, {"1:a.txt", "1:B.TXT", "1:c.dat", "1:noext", "9:pipe"}},
        {"*.*", F, {"1:a.txt", "1:B.TXT", "1:c.dat", "1:noext"}},
        {"*", D, {"2:link", "2:sub"}},
        {"*", D | H, {"6:.hsub", "2:link", "2:sub"}},
        {"?.dat", F, {"1:c.dat"}},
        {"a.TXT", F, {"1:a.txt"}},
        {"a.txt", D, {}},
        {"sub", D, {"2:sub"}},
        {"**.txt", F, {"1:a.txt", "1:B.TXT", "1:sub\\d.txt", "1:sub\\deeper\\z.txt"}},
        {"*.txt", F | R | H,
         {"5:.hidden.txt", "1:a.txt", "1:B.TXT", "1:.hsub\\f.txt", "1:sub\\d.txt",
          "1:sub\\deeper\\z.txt"}},
        {"*", D | R, {"2:link", "2:sub", "2:sub\\deeper"}},  // the link is not searched
        {"sub/*.dat", F, {"1:sub\\e.dat"}},
        {"missing\\*", F | D, {}},
        {"a.txt\\*", F | D, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.spec) + " flags " + std::to_string(c.flags));
        EXPECT_EQ(Find(c.spec, c.flags), c.expected);
    }
}

TEST_F(FileFindFilesTest, ReportsSizeAndWriteTime) {
    SetWriteTime(m_dir.File("a.txt"), 1600000000, 0);
    CCollect collect;
    FileFindFiles((Sys(m_dir.Path()) + u"\\*").c_str(), FILE_FIND_FILES | FILE_FIND_DIRECTORIES,
                  &collect);
    bool sawFile = false, sawDir = false;
    for (const SFound& f : collect.found) {
        if (f.path == Sys(m_dir.File("a.txt"))) {
            sawFile = true;
            EXPECT_EQ(f.size, 4u);
            EXPECT_EQ(f.writeTime, FILE_TIME_UNIX_EPOCH + 1600000000ull * 10000000ull);
        } else if (f.path == Sys(m_dir.File("sub"))) {
            sawDir = true;
            EXPECT_EQ(f.size, 0u);
            EXPECT_EQ(f.writeTime, FileGetWriteTime(f.path.c_str()));
        }
    }
    EXPECT_TRUE(sawFile);
    EXPECT_TRUE(sawDir);
}

TEST_F(FileFindFilesTest, RelativeSpecUsesTheCurrentDirectory) {
    CCwdGuard cwd;
    fs::current_path(m_dir.Path());
    CCollect collect;
    FileFindFiles(u"sub\\*.txt", FILE_FIND_FILES, &collect);
    ASSERT_EQ(collect.found.size(), 1u);
    EXPECT_EQ(collect.found[0].path, u"sub\\d.txt");

    collect.found.clear();
    FileFindFiles(u"noext", FILE_FIND_FILES, &collect);
    ASSERT_EQ(collect.found.size(), 1u);
    EXPECT_EQ(collect.found[0].path, u"noext");
}

TEST_F(FileFindFilesTest, SkipsEntriesWhosePathDoesNotFit) {
    // A folder whose entries' full paths land around the 260-character limit.
    std::string deep = m_dir.Path();
    while (deep.size() < 230)
        deep += "/dddddddddd";
    fs::create_directories(deep);
    const size_t room = FILE_MAX_PATH - 1 - (deep.size() + 1);  // characters left for a name
    const std::string fits(room, 'f'), tooLong(room + 1, 'g');
    { std::ofstream(deep + "/" + fits) << "x"; }
    { std::ofstream(deep + "/" + tooLong) << "x"; }

    CCollect collect;
    FileFindFiles((Sys(deep) + u"\\*").c_str(), FILE_FIND_FILES, &collect);
    ASSERT_EQ(collect.found.size(), 1u);
    EXPECT_EQ(collect.found[0].path, Sys(deep + "/" + fits));
    EXPECT_EQ(collect.found[0].path.size(), FILE_MAX_PATH - 1);
}

TEST_F(FileFindFilesTest, LogsFailuresOtherThanMissingPaths) {
    Testing::CLogCapture log;
    CCollect collect;
    FileFindFiles((Sys(m_dir.Path()) + u"\\missing\\*").c_str(), FILE_FIND_FILES, &collect);
    FileFindFiles((Sys(m_dir.Path()) + u"\\a.txt\\*").c_str(), FILE_FIND_FILES, &collect);
    EXPECT_TRUE(log.Lines(LOG_ERROR).empty());

    const u16string tooLong = u"\\" + u16string(300, u'x') + u"\\*";
    errno = 0;
    FileFindFiles(tooLong.c_str(), FILE_FIND_FILES, &collect);
    EXPECT_EQ(errno, ENAMETOOLONG);
    ASSERT_EQ(log.Lines(LOG_ERROR).size(), 1u);
    EXPECT_EQ(log.Lines(LOG_ERROR)[0], u"FileFindFiles(" + tooLong + u") failed 0x24");
    EXPECT_TRUE(collect.found.empty());

    EXPECT_ASSERT(FileFindFiles(nullptr, FILE_FIND_FILES, &collect), "fileSpec");
    EXPECT_ASSERT(FileFindFiles(u"*", FILE_FIND_FILES, nullptr), "notify");
}

// ---------------------------------------------------------------------------------------------
// Full paths
// ---------------------------------------------------------------------------------------------
TEST(PathGetFullPath, ResolvesAgainstTheCurrentDirectoryWithoutTouchingTheDisk) {
    Testing::CTempDir dir;
    CCwdGuard cwd;
    fs::current_path(dir.Path());
    const u16string here = Sys(dir.Path());
    const struct {
        const char16_t* src;
        u16string expected;  // empty: fails
    } cases[] = {
        {u"a\\b", here + u"\\a\\b"},
        {u"a/./b/../c", here + u"\\a\\c"},
        {u"a\\", here + u"\\a\\"},
        {u".", here},
        {u"\\x\\..\\y", u"\\y"},
        {u"/x//y/", u"\\x\\y\\"},
        {u"\\..\\..", u"\\"},  // ".." stops at the root
        {u"\\", u"\\"},
        {u"*.txt", here + u"\\*.txt"},
        {u"", u""},
        {u"C:\\x", u""},
        {u"c:x", u""},
        {u"\\\\srv\\share", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(u16string(c.src)));
        wchar dst[FILE_MAX_PATH] = u"junk";
        EXPECT_EQ(PathGetFullPath(c.src, arrsize(dst), dst), !c.expected.empty());
        EXPECT_EQ(u16string(dst), c.expected);
    }

    // In place, and too small a buffer.
    wchar buffer[FILE_MAX_PATH] = u"q\\..\\r";
    EXPECT_TRUE(PathGetFullPath(buffer, arrsize(buffer), buffer));
    EXPECT_EQ(u16string(buffer), here + u"\\r");
    wchar small[8] = u"junk";
    EXPECT_FALSE(PathGetFullPath(u"r", arrsize(small), small));
    EXPECT_EQ(small[0], 0);
    wchar exact[4];
    EXPECT_TRUE(PathGetFullPath(u"\\abc", 5, buffer));
    EXPECT_FALSE(PathGetFullPath(u"\\abc", arrsize(exact), exact));
}

TEST(PathGetFullPathFrom, ResolvesAgainstABaseWithoutChangingTheCurrentDirectory) {
    Testing::CTempDir dir, base;
    fs::create_directory(base.File("sub"));
    CCwdGuard cwd;
    fs::current_path(dir.Path());

    wchar dst[FILE_MAX_PATH];
    const u16string baseDir = Sys(base.Path());
    EXPECT_TRUE(PathGetFullPathFrom(u"x\\..\\y", arrsize(dst), dst, baseDir.c_str()));
    EXPECT_EQ(u16string(dst), baseDir + u"\\y");
    EXPECT_TRUE(PathGetFullPathFrom(u"\\abs", arrsize(dst), dst, baseDir.c_str()));
    EXPECT_EQ(u16string(dst), u"\\abs");
    EXPECT_TRUE(PathGetFullPathFrom(u"z", arrsize(dst), dst, (baseDir + u"\\sub\\").c_str()));
    EXPECT_EQ(u16string(dst), baseDir + u"\\sub\\z");
    EXPECT_FALSE(PathGetFullPathFrom(u"z", arrsize(dst), dst, (baseDir + u"\\nope").c_str()));
    EXPECT_EQ(dst[0], 0);

    // A relative base is taken from the current directory.
    fs::create_directory(dir.File("rel"));
    EXPECT_TRUE(PathGetFullPathFrom(u"z", arrsize(dst), dst, u"rel"));
    EXPECT_EQ(u16string(dst), Sys(dir.Path()) + u"\\rel\\z");

    // Another thread watching the current directory never sees it move.
    std::atomic<bool> done{false}, moved{false};
    std::thread watcher([&] {
        const fs::path expected = fs::current_path();
        while (!done.load()) {
            if (fs::current_path() != expected)
                moved.store(true);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        wchar out[FILE_MAX_PATH];
        PathGetFullPathFrom(u"a\\b", arrsize(out), out, baseDir.c_str());
    }
    done.store(true);
    watcher.join();
    EXPECT_FALSE(moved.load());
    EXPECT_EQ(fs::current_path(), fs::path(dir.Path()));
}

}  // namespace
