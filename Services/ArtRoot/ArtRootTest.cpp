// Services/ArtRoot/ArtRootTest.cpp
#include "Services/ArtRoot/ArtRoot.h"

#include "Core/Platform/Env.h"
#include "Core/Platform/File.h"
#include "Services/ArtRoot/Testing/ArtRootTesting.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using std::u16string;

const wchar* const s_variables[] = {u"ArtRoot", u"ArtRoot2", u"ContentRoot", u"ToolsRoot"};

// Every test starts with none of the variables set and nothing cached.
class RootFolders : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    static void Clear() {
        for (const wchar* name : s_variables)
            EnvSetVariable(name, nullptr);
        RootFoldersResetForTests();
    }
    static u16string FullWithSlash(const u16string& path) {
        wchar full[ROOT_FOLDER_MAX_CHARS];
        EXPECT_TRUE(PathGetFullPath(path.c_str(), ROOT_FOLDER_MAX_CHARS, full));
        u16string out(full);
        if (out.back() != u'\\')
            out += u'\\';
        return out;
    }
};

TEST_F(RootFolders, DefaultsWithoutEnvironment) {
    EXPECT_EQ(u16string(ArtRootGet()), u"R:\\");
    EXPECT_EQ(u16string(ContentRootGet()), u"U:\\Content");
    EXPECT_EQ(u16string(ToolsRootGet()), u"R:\\Tools\\");
}

TEST_F(RootFolders, RootsComeFromTheEnvironmentInOrder) {
    Testing::CTempDir art, art2, content, tools;
    const u16string artPath = art.SystemPath(), art2Path = art2.SystemPath();
    const u16string contentPath = content.SystemPath(), toolsPath = tools.SystemPath();
    using Value = std::optional<u16string>;  // none: the variable is not set
    const Value none;
    struct Case {
        const char* name;
        Value artRoot, artRoot2, contentRoot, toolsRoot;
        u16string art, content, tools;
    } cases[] = {
        {"ArtRoot2 alone serves art and tools", none, art2Path, none, none,
         FullWithSlash(art2Path), u"U:\\Content", FullWithSlash(art2Path) + u"Tools\\"},
        {"ArtRoot before ArtRoot2", artPath, art2Path, none, none, FullWithSlash(artPath),
         u"U:\\Content", FullWithSlash(art2Path) + u"Tools\\"},
        {"an empty ArtRoot counts as unset", u"", art2Path, none, none, FullWithSlash(art2Path),
         u"U:\\Content", FullWithSlash(art2Path) + u"Tools\\"},
        {"ArtRoot does not give tools", artPath, none, none, none, FullWithSlash(artPath),
         u"U:\\Content", u"R:\\Tools\\"},
        {"ToolsRoot and ContentRoot", none, art2Path, contentPath, toolsPath,
         FullWithSlash(art2Path), FullWithSlash(contentPath), FullWithSlash(toolsPath)},
        {"a trailing separator is kept, not doubled", artPath + u"\\", none, none, none,
         FullWithSlash(artPath), u"U:\\Content", u"R:\\Tools\\"},
        {"a relative value becomes a full path", u"rel\\art", none, u"rel", none,
         FullWithSlash(u"rel\\art"), FullWithSlash(u"rel"), u"R:\\Tools\\"},
        // 259 characters fit but leave no room for the separator.
        {"a value too long for a root counts as unset",
         u"\\" + u16string(ROOT_FOLDER_MAX_CHARS - 2, u'a'), none,
         u"\\" + u16string(ROOT_FOLDER_MAX_CHARS + 5, u'c'), none, u"R:\\", u"U:\\Content",
         u"R:\\Tools\\"},
    };
    auto set = [](const wchar* name, const Value& value) {
        EnvSetVariable(name, value ? value->c_str() : nullptr);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        set(u"ArtRoot", c.artRoot);
        set(u"ArtRoot2", c.artRoot2);
        set(u"ContentRoot", c.contentRoot);
        set(u"ToolsRoot", c.toolsRoot);
        EXPECT_EQ(u16string(ArtRootGet()), c.art);
        EXPECT_EQ(u16string(ContentRootGet()), c.content);
        EXPECT_EQ(u16string(ToolsRootGet()), c.tools);
    }
}

TEST_F(RootFolders, RootsAreReadOnceAndKept) {
    Testing::CTempDir art;
    EnvSetVariable(u"ArtRoot", art.SystemPath().c_str());
    const u16string first = ArtRootGet();
    EnvSetVariable(u"ArtRoot", nullptr);
    EXPECT_EQ(u16string(ArtRootGet()), first);
    RootFoldersResetForTests();
    EXPECT_EQ(u16string(ArtRootGet()), u"R:\\");
}

TEST_F(RootFolders, NamesJoinedUnderEachRoot) {
    wchar dst[ROOT_FOLDER_MAX_CHARS];
    ArtRootPath(u"maps\\a.dat", ROOT_FOLDER_MAX_CHARS, dst);
    EXPECT_EQ(u16string(dst), u"R:\\maps\\a.dat");
    ContentRootPath(u"Data\\x.xml", ROOT_FOLDER_MAX_CHARS, dst);
    EXPECT_EQ(u16string(dst), u"U:\\Content\\Data\\x.xml");
    ToolsRootPath(u"bin", ROOT_FOLDER_MAX_CHARS, dst);
    EXPECT_EQ(u16string(dst), u"R:\\Tools\\bin");
    ArtRootPath(u"maps\\a.dat", 8, dst);  // cut to the buffer
    EXPECT_EQ(u16string(dst), u"R:\\maps");
}

TEST_F(RootFolders, MakeRelativeStripsTheArtRoot) {
    Testing::CTempDir art;
    EnvSetVariable(u"ArtRoot", art.SystemPath().c_str());
    const u16string root = ArtRootGet();
    u16string upper = root;
    for (char16_t& c : upper)
        c = (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
    struct Case {
        u16string path;
        u32 dstChars;
        u16string expected;
    } cases[] = {
        {root + u"maps\\a.dat", ROOT_FOLDER_MAX_CHARS, u"maps\\a.dat"},
        {upper + u"maps\\a.dat", ROOT_FOLDER_MAX_CHARS, u"maps\\a.dat"},  // case ignored
        {u"Q:\\other\\b.dat", ROOT_FOLDER_MAX_CHARS, u"Q:\\other\\b.dat"},
        {root.substr(0, root.size() - 1), ROOT_FOLDER_MAX_CHARS,  // the root without "\"
         root.substr(0, root.size() - 1)},
        {root + u"maps\\" + u16string(40, u'x'), u32(root.size() + 1),  // cut
         (u"maps\\" + u16string(40, u'x')).substr(0, root.size())},
        {root + u"maps\\a.dat", u32(root.size()), u"untouched"},    // root does not fit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        wchar dst[ROOT_FOLDER_MAX_CHARS] = u"untouched";
        ArtRootMakeRelative(c.path.c_str(), c.dstChars, dst);
        EXPECT_EQ(u16string(dst), c.expected);
    }
}

}  // namespace
