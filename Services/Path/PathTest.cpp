#include "Services/Path/Path.h"

#include "Core/Platform/Path.h"
#include "Core/Platform/Platform.h"
#include "Testing/Testing.h"

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using std::u16string;
namespace fs = std::filesystem;

u16string Sys(const std::string& posix) {
    std::vector<wchar> buffer(posix.size() * 2 + 2);
    EXPECT_TRUE(PosixPathToSystem(posix.c_str(), buffer.data(), u32(buffer.size())));
    return buffer.data();
}

TEST(PathCreateDirectory, PassesResultsThroughAndFoldsTheRest) {
    Testing::CTempDir dir;
    dir.WriteFile("file", "x");
    fs::create_directory(dir.File("existing"));
    const struct {
        std::string path;
        u32 flags;
        u32 expected;
    } cases[] = {
        {dir.File("existing"), 0, PATH_DIR_OK},
        {dir.File("existing"), PATH_DIRECTORY_FAIL_IF_EXISTS, PATH_DIR_ALREADY_EXISTS},
        {dir.File("existing"), PATH_DIRECTORY_TREE | PATH_DIRECTORY_FAIL_IF_EXISTS,
         PATH_DIR_ALREADY_EXISTS},
        {dir.File("a/b/c"), 0, PATH_DIR_FAILED},
        {dir.File("a/b/c"), PATH_DIRECTORY_TREE, PATH_DIR_OK},
        {dir.File("file"), 0, PATH_DIR_FILE_IN_THE_WAY},
        {dir.File("file/sub"), PATH_DIRECTORY_TREE, PATH_DIR_FILE_IN_THE_WAY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " flags " + std::to_string(c.flags));
        EXPECT_EQ(PathCreateDirectory(Sys(c.path).c_str(), c.flags), c.expected);
    }
    EXPECT_TRUE(fs::is_directory(dir.File("a/b/c")));
    EXPECT_EQ(PathCreateDirectory(u"C:\\x", PATH_DIRECTORY_TREE), PATH_DIR_FAILED);
    if (fs::is_directory("/sys/kernel")) {
        EXPECT_EQ(PathCreateDirectory(u"\\sys\\ovtest", 0), PATH_DIR_ACCESS_DENIED);
    }
}

TEST(PathRemoveDirectory, RemovesEmptyParentsUpToTheFirstFullOne) {
    Testing::CTempDir dir;
    fs::create_directories(dir.File("x/a/b/c"));
    dir.WriteFile("x/keep", "k");

    // Without the flag only the directory itself goes.
    EXPECT_TRUE(PathRemoveDirectory(Sys(dir.File("x/a/b/c")).c_str(), 0));
    EXPECT_FALSE(fs::exists(dir.File("x/a/b/c")));
    EXPECT_TRUE(fs::exists(dir.File("x/a/b")));

    fs::create_directory(dir.File("x/a/b/c"));
    // Separators of either kind, doubled, are cut with the component after them.
    const u16string path = Sys(dir.File("x/a")) + u"//b\\c";
    EXPECT_FALSE(PathRemoveDirectory(path.c_str(), PATH_DIRECTORY_TREE));  // x is not empty
    EXPECT_FALSE(fs::exists(dir.File("x/a")));
    EXPECT_TRUE(fs::exists(dir.File("x/keep")));

    // A directory that is not empty is left, and nothing above it is tried.
    EXPECT_FALSE(PathRemoveDirectory(Sys(dir.File("x")).c_str(), PATH_DIRECTORY_TREE));
    EXPECT_TRUE(fs::exists(dir.File("x/keep")));
    EXPECT_FALSE(PathRemoveDirectory(u"C:\\x", 0));
}

TEST(PathRemoveDirectory, RelativePathsAreMadeAbsoluteFirst) {
    Testing::CTempDir dir;
    fs::create_directories(dir.File("p/q"));
    dir.WriteFile("keep", "k");
    const fs::path saved = fs::current_path();
    fs::current_path(dir.File("p"));
    // Relative "q" alone has no parent to cut to; its absolute form does.
    EXPECT_FALSE(PathRemoveDirectory(u"q", PATH_DIRECTORY_TREE));
    fs::current_path(saved);
    EXPECT_FALSE(fs::exists(dir.File("p")));
    EXPECT_TRUE(fs::exists(dir.File("keep")));
}

TEST(PathRemoveDirectoryTree, RemovesTheWholeTree) {
    Testing::CTempDir dir;
    fs::create_directories(dir.File("t/u"));
    dir.WriteFile("t/u/f", "x");
    EXPECT_TRUE(PathRemoveDirectoryTree(Sys(dir.File("t")).c_str()));
    EXPECT_FALSE(fs::exists(dir.File("t")));
}

TEST(FileFindFilesToArray, AppendsEntriesAndRaisesTheGrowthStep) {
    Testing::CTempDir dir;
    dir.WriteFile("a.txt", "aaa");
    dir.WriteFile("b.txt", "b");
    fs::create_directory(dir.File("sub"));
    dir.WriteFile("sub/c.txt", "cc");

    FileList list(8);
    FileListEntry* first = list.New();
    first->type = 99;
    first->path[0] = 0;
    FileFindFilesToArray(&list, (Sys(dir.Path()) + u"\\**.txt").c_str(), FILE_FIND_FILES);
    EXPECT_EQ(list.GrowStep(), 64u);
    ASSERT_EQ(list.Count(), 4u);
    EXPECT_EQ(list[0].type, 99u);
    const struct {
        const char* name;
        u64 size;
    } expected[] = {{"a.txt", 3}, {"b.txt", 1}, {"sub/c.txt", 2}};
    for (u32 i = 0; i < 3; ++i) {
        const FileListEntry& e = list[i + 1];
        EXPECT_EQ(e.type, FILE_TYPE_FILE);
        EXPECT_EQ(e.size, expected[i].size);
        EXPECT_EQ(u16string(e.path), Sys(dir.File(expected[i].name)));
        EXPECT_EQ(e.writeTime, FileGetWriteTime(e.path));
    }

    FileList big(128);
    FileFindFilesToArray(&big, (Sys(dir.Path()) + u"\\*").c_str(), FILE_FIND_DIRECTORIES);
    EXPECT_EQ(big.GrowStep(), 128u);  // never lowered
    ASSERT_EQ(big.Count(), 1u);
    EXPECT_EQ(big[0].type, FILE_TYPE_DIRECTORY);
    EXPECT_EQ(u16string(big[0].path), Sys(dir.File("sub")));
}

TEST(PathMakeFull, IsTheFullPath) {
    Testing::CTempDir dir;
    const fs::path saved = fs::current_path();
    fs::current_path(dir.Path());
    wchar dst[FILE_MAX_PATH];
    EXPECT_TRUE(PathMakeFull(dst, u"a\\..\\b", arrsize(dst)));
    EXPECT_EQ(u16string(dst), Sys(dir.Path()) + u"\\b");
    EXPECT_FALSE(PathMakeFull(dst, u"C:\\b", arrsize(dst)));
    EXPECT_EQ(dst[0], 0);
    fs::current_path(saved);
}

}  // namespace
