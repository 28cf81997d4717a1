#include "Core/Platform/Path.h"

#include "Testing/Testing.h"

#include <string>

namespace {

using std::u16string;

struct SSplitCase {
    const char16_t* path;
    const char16_t* drive;
    const char16_t* dir;
    const char16_t* fname;
    const char16_t* ext;
};

TEST(PathSplit, SplitsIntoFourParts) {
    const SSplitCase cases[] = {
        {u"C:/a/b.c/d.txt", u"C:", u"/a/b.c/", u"d", u".txt"},
        {u"\\\\srv\\share\\x.y", u"\\\\srv\\share", u"\\", u"x", u".y"},
        {u"//srv/share", u"//srv/share", u"", u"", u""},
        {u"\\\\srv", u"\\\\srv", u"", u"", u""},
        {u"a.b\\c", u"", u"a.b\\", u"c", u""},  // a dot before the last separator is no extension
        {u"C:x.tar.gz", u"C:", u"", u"x.tar", u".gz"},
        {u".profile", u"", u"", u"", u".profile"},
        {u"dir\\", u"", u"dir\\", u"", u""},
        {u"\\x", u"", u"\\", u"x", u""},
        {u"name.", u"", u"", u"name", u"."},
        {u"", u"", u"", u"", u""},
    };
    for (const SSplitCase& c : cases) {
        wchar drive[PATH_PART_CHARS], dir[PATH_PART_CHARS], fname[PATH_PART_CHARS],
            ext[PATH_PART_CHARS];
        PathSplit(c.path, drive, dir, fname, ext);
        SCOPED_TRACE(::testing::PrintToString(u16string(c.path)));
        EXPECT_EQ(u16string(drive), c.drive);
        EXPECT_EQ(u16string(dir), c.dir);
        EXPECT_EQ(u16string(fname), c.fname);
        EXPECT_EQ(u16string(ext), c.ext);

        // Any output may be left out.
        wchar only[PATH_PART_CHARS];
        PathSplit(c.path, nullptr, nullptr, only, nullptr);
        EXPECT_EQ(u16string(only), c.fname);
    }
}

TEST(PathSplit, CutsLongPartsTo255Characters) {
    u16string path = u"d\\" + u16string(300, u'n') + u".e";
    wchar fname[PATH_PART_CHARS + 1];
    fname[PATH_PART_CHARS] = u'#';
    PathSplit(path.c_str(), nullptr, nullptr, fname, nullptr);
    EXPECT_EQ(u16string(fname), u16string(PATH_PART_CHARS - 1, u'n'));
    EXPECT_EQ(fname[PATH_PART_CHARS], u'#');
}

TEST(PathSplit, AssertsOnNullOrAliasedPath) {
    wchar buffer[PATH_PART_CHARS] = u"a\\b.c";
    EXPECT_ASSERT(PathSplit(nullptr, nullptr, nullptr, nullptr, nullptr), "path");
    EXPECT_ASSERT(PathSplit(buffer, buffer, nullptr, nullptr, nullptr), "path != drive");
    EXPECT_ASSERT(PathSplit(buffer, nullptr, buffer, nullptr, nullptr), "path != dir");
    EXPECT_ASSERT(PathSplit(buffer, nullptr, nullptr, buffer, nullptr), "path != fname");
    EXPECT_ASSERT(PathSplit(buffer, nullptr, nullptr, nullptr, buffer), "path != ext");
}

struct SMakeCase {
    const char16_t* drive;
    const char16_t* dir;
    const char16_t* fname;
    const char16_t* ext;
    const char16_t* expected;
};

TEST(PathMake, JoinsPartsWithBackslashes) {
    const SMakeCase cases[] = {
        {nullptr, u"a/b", u"/c", u"txt", u"a\\b\\c.txt"},
        {u"C:", u"\\x\\", u"y", u".z", u"C:\\x\\y.z"},
        {u"\\\\srv\\share", u"\\", u"f", u"", u"\\\\srv\\share\\f"},
        {u"//srv/share", u"/", u"f", nullptr, u"\\\\srv\\share\\f"},
        {u"C:", nullptr, u"//n", nullptr, u"C:\\n"},  // only one leading separator is dropped
        {nullptr, nullptr, u"n", u"a/b", u"n.a\\b"},
        {u"", u"", u"", u"", u""},
        {nullptr, nullptr, nullptr, nullptr, u""},
    };
    for (const SMakeCase& c : cases) {
        wchar dst[64];
        PathMake(dst, arrsize(dst), c.drive, c.dir, c.fname, c.ext);
        EXPECT_EQ(u16string(dst), c.expected);
    }
}

TEST(PathMake, CutsAtTheBufferAndNeverWritesPastIt) {
    wchar dst[8];
    for (wchar& c : dst)
        c = u'#';
    PathMake(dst, 5, nullptr, u"abc", u"def", u"g");
    EXPECT_EQ(u16string(dst), u"abc\\");
    EXPECT_EQ(dst[5], u'#');

    PathMake(dst, 1, u"C:", u"x", nullptr, nullptr);
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[1], u'b');  // untouched from before
}

TEST(PathMake, Asserts) {
    wchar dst[32];
    EXPECT_ASSERT(PathMake(nullptr, 32, u"C:", nullptr, nullptr, nullptr), "path");
    EXPECT_ASSERT(PathMake(dst, 32, dst, nullptr, nullptr, nullptr), "path != drive");
    EXPECT_ASSERT(PathMake(dst, 32, nullptr, dst, nullptr, nullptr), "path != dir");
    EXPECT_ASSERT(PathMake(dst, 32, nullptr, nullptr, dst, nullptr), "path != fname");
    EXPECT_ASSERT(PathMake(dst, 32, nullptr, nullptr, nullptr, dst), "path != ext");
    EXPECT_ASSERT(PathMake(dst, 32, u"C:\\", nullptr, nullptr, nullptr), "!IsSlash(path[-1])");
}

TEST(PathCombine, JoinsEvenWhenDestinationIsAnInput) {
    wchar dst[64];
    PathCombine(dst, u"a/b", u"c.txt", arrsize(dst));
    EXPECT_EQ(u16string(dst), u"a\\b\\c.txt");

    wchar dir[64] = u"a/b";
    PathCombine(dir, dir, u"c.txt", arrsize(dir));
    EXPECT_EQ(u16string(dir), u"a\\b\\c.txt");

    wchar fname[64] = u"c.txt";
    PathCombine(fname, u"d", fname, arrsize(fname));
    EXPECT_EQ(u16string(fname), u"d\\c.txt");

    // A directory longer than 260 characters held in the destination is not cut.
    u16string longDir(400, u'x');
    wchar big[600];
    longDir.copy(big, longDir.size());
    big[longDir.size()] = 0;
    PathCombine(big, big, u"f", arrsize(big));
    EXPECT_EQ(u16string(big), longDir + u"\\f");

    EXPECT_ASSERT(PathCombine(nullptr, u"a", u"b", 8), "dst");
    EXPECT_ASSERT(PathCombine(dst, u"a", u"b", 0), "dstChars");
}

enum EOp { GET_DIRECTORY, GET_FILE_NAME, REMOVE_EXTENSION, SET_EXTENSION, SET_DEFAULT_EXTENSION };

struct SBuildCase {
    EOp op;
    const char16_t* src;
    const char16_t* ext;
    const char16_t* expected;
};

void RunBuild(EOp op, wchar* dst, const wchar* src, const wchar* ext, u32 dstChars) {
    switch (op) {
    case GET_DIRECTORY:
        PathGetDirectory(dst, src, dstChars);
        break;
    case GET_FILE_NAME:
        PathGetFileName(dst, src, dstChars);
        break;
    case REMOVE_EXTENSION:
        PathRemoveExtension(dst, src, dstChars);
        break;
    case SET_EXTENSION:
        PathSetExtension(dst, src, ext, dstChars);
        break;
    case SET_DEFAULT_EXTENSION:
        PathSetDefaultExtension(dst, src, ext, dstChars);
        break;
    }
}

TEST(PathBuild, DerivedPathsIntoSeparateAndSameBuffer) {
    const SBuildCase cases[] = {
        {GET_DIRECTORY, u"C:/a/b.txt", nullptr, u"C:\\a\\"},
        {GET_DIRECTORY, u"b.txt", nullptr, u""},
        {GET_DIRECTORY, u"\\\\srv\\share\\x.y", nullptr, u"\\\\srv\\share\\"},
        {GET_FILE_NAME, u"C:/a/b.txt", nullptr, u"b.txt"},
        {GET_FILE_NAME, u"a\\", nullptr, u""},
        {REMOVE_EXTENSION, u"a/b.c/d.txt", nullptr, u"a\\b.c\\d"},
        {REMOVE_EXTENSION, u"a.b\\c", nullptr, u"a.b\\c"},
        {SET_EXTENSION, u"a\\b.txt", u"dat", u"a\\b.dat"},
        {SET_EXTENSION, u"a\\b", u".dat", u"a\\b.dat"},
        {SET_EXTENSION, u"a.b\\c", u"x", u"a.b\\c.x"},
        {SET_EXTENSION, u"a\\b.txt", u"", u"a\\b"},
        {SET_DEFAULT_EXTENSION, u"a/b.txt", u"dat", u"a/b.txt"},  // left as it stands
        {SET_DEFAULT_EXTENSION, u"a/b", u"dat", u"a\\b.dat"},
    };
    for (const SBuildCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(u16string(c.src)));
        wchar dst[64];
        RunBuild(c.op, dst, c.src, c.ext, arrsize(dst));
        EXPECT_EQ(u16string(dst), c.expected);

        wchar inPlace[64];
        u16string(c.src).copy(inPlace, 63);
        inPlace[u16string(c.src).size()] = 0;
        RunBuild(c.op, inPlace, inPlace, c.ext, arrsize(inPlace));
        EXPECT_EQ(u16string(inPlace), c.expected);
    }
}

TEST(PathRemoveExtension, CopiesTheExtensionWithinItsBuffer) {
    wchar dst[32], ext[8];
    PathRemoveExtension(dst, ext, u"dir/file.longext", arrsize(dst), arrsize(ext));
    EXPECT_EQ(u16string(dst), u"dir\\file");
    EXPECT_EQ(u16string(ext), u".longex");

    PathRemoveExtension(dst, ext, u"x.tga", arrsize(dst), 3);
    EXPECT_EQ(u16string(ext), u".t");

    ext[0] = u'#';
    PathRemoveExtension(dst, ext, u"x.tga", arrsize(dst), 0);
    EXPECT_EQ(ext[0], u'#');
    EXPECT_EQ(u16string(dst), u"x");
}

TEST(PathBuild, AssertsOnNullsAndAliasedExtension) {
    wchar dst[32] = u"a.txt";
    EXPECT_ASSERT(PathGetDirectory(nullptr, u"a", 8), "dst");
    EXPECT_ASSERT(PathGetFileName(dst, nullptr, 8), "src");
    EXPECT_ASSERT(PathRemoveExtension(dst, u"a", 0), "dstChars");
    EXPECT_ASSERT(PathSetExtension(dst, u"b", dst, 32), "dst != ext");
    EXPECT_ASSERT(PathSetDefaultExtension(dst, u"b", dst, 32), "dst != ext");
    EXPECT_EQ(u16string(dst), u"a.txt");  // nothing written after the assertion
}

struct SFindCase {
    const char16_t* path;
    const char16_t* name;
    const char16_t* ext;
};

TEST(PathFind, FileNameAndExtensionPointIntoThePath) {
    const SFindCase cases[] = {
        {u"C:/a/b.txt", u"b.txt", u".txt"},
        {u"C:b.txt", u"b.txt", u".txt"},
        {u"\\\\srv\\share", u"", u""},
        {u"\\\\srv.x\\share.y\\f", u"f", u""},  // dots of the server and share are not the name's
        {u"a.b\\c", u"c", u""},
        {u"a.b.c", u"a.b.c", u".c"},
        {u"", u"", u""},
    };
    for (const SFindCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(u16string(c.path)));
        u16string path = c.path;
        const wchar* name = PathFindFileName(path.c_str());
        const wchar* ext = PathFindExtension(path.c_str());
        ASSERT_GE(name, path.c_str());
        ASSERT_LE(name, path.c_str() + path.size());
        EXPECT_EQ(u16string(name), c.name);
        EXPECT_EQ(u16string(ext), c.ext);
        if (!*c.ext) {
            EXPECT_EQ(ext, path.c_str() + path.size());  // the terminator itself
        }
    }
    EXPECT_ASSERT(PathFindFileName(static_cast<const wchar*>(nullptr)), "path");
}

TEST(PathIsRelative, DecidesByTheFirstCharacterAfterDriveOrServer) {
    const struct {
        const char16_t* path;
        bool relative;
    } cases[] = {
        {u"C:x", true},   {u"C:\\x", false},  {u"C:/x", false}, {u"\\\\s\\x", false},
        {u"\\x", false},  {u"/x", false},     {u"x\\y", true},  {u"", true},
        {u"..\\x", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathIsRelative(c.path), c.relative) << ::testing::PrintToString(u16string(c.path));
    EXPECT_ASSERT(PathIsRelative(nullptr), "src");
}

TEST(PathResolveRelative, AppendsNormalisedComponentsOrFails) {
    const struct {
        const char16_t* base;
        const char16_t* relative;
        const char16_t* expected;  // null: fails
    } cases[] = {
        {u"C:\\a\\b", u"..\\c\\.\\d", u"C:\\a\\c\\d"},
        {u"C:\\a\\b", u"..\\..\\..\\x", nullptr},  // above the root
        {u"C:\\a\\b", u"..\\..\\x", u"C:\\x"},
        {u"C:/a//b/./", u"", u"C:\\a\\b"},
        {u"c:\\", u".", u"c:\\"},
        {u"\\tmp\\a", u"b/c", u"\\tmp\\a\\b\\c"},
        {u"\\\\srv\\share\\a", u"..\\b", u"\\\\srv\\share\\b"},
        {u"C:\\a\\..\\..", u"x", nullptr},  // the base itself climbs above its root
        {u"a\\b", u"c", nullptr},           // base not rooted
        {u"C:a", u"c", nullptr},
        {u"C:\\a", u"\\c", nullptr},        // relative is rooted
        {u"C:\\a", u"D:c", nullptr},        // relative to another drive
        {u"C:\\a", u"\\\\srv\\x", nullptr},
        {u"C:\\a", u"b<c", nullptr},
        {u"C:\\a", u"b\\c:d", nullptr},
        {u"C:\\a?", u"b", nullptr},
        {u"C:\\a|b", u"c", nullptr},
        {u"C:\\a", u"x\"y", nullptr},
        {u"C:\\a", u"x*y>z", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(u16string(c.base) + u" + " + c.relative));
        wchar dst[64] = u"junk";
        bool ok = PathResolveRelative(dst, c.base, c.relative, arrsize(dst));
        EXPECT_EQ(ok, c.expected != nullptr);
        EXPECT_EQ(u16string(dst), c.expected ? c.expected : u"");
    }
}

TEST(PathResolveRelative, FailsWhenTheResultDoesNotFit) {
    wchar dst[16];
    for (wchar& c : dst)
        c = u'#';
    EXPECT_TRUE(PathResolveRelative(dst, u"C:\\abc", u"defgh", 13));  // C:\abc\defgh
    EXPECT_EQ(u16string(dst), u"C:\\abc\\defgh");
    for (wchar& c : dst)
        c = u'#';
    EXPECT_FALSE(PathResolveRelative(dst, u"C:\\abc", u"defgh", 12));
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[11], u'#');
}

TEST(PathResolveRelative, DestinationMayBeTheBase) {
    wchar dst[64] = u"\\root\\a\\b";
    EXPECT_TRUE(PathResolveRelative(dst, dst, u"..\\c", arrsize(dst)));
    EXPECT_EQ(u16string(dst), u"\\root\\a\\c");
}

}  // namespace
