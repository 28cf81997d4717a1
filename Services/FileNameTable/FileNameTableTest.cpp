// Services/FileNameTable/FileNameTableTest.cpp
#include "Services/FileNameTable/FileNameTable.h"

#include "Services/ArtRoot/ArtRoot.h"
#include "Services/ArtRoot/Testing/ArtRootTesting.h"
#include "Services/File3/ArchiveName.h"
#include "Services/Packfile/PackFile.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

namespace {

struct TableFixture : ::testing::Test {
    Testing::CTempDir dir;
    std::string artPosix;
    std::optional<Testing::CEnvVar> art;
    std::optional<Testing::CEnvVar> tablePath;

    // An art root of exactly rootChars characters (trailing separator included).
    void UseArtRoot(u32 rootChars) {
        const std::u16string base = dir.SystemPath();
        ASSERT_LT(base.size() + 3, rootChars);
        const std::string pad(rootChars - base.size() - 2, 'a');
        artPosix = dir.Path() + "/" + pad;
        mkdir(artPosix.c_str(), 0755);
        art.emplace("ArtRoot", artPosix.c_str());
        RootFoldersResetForTests();
        ASSERT_EQ(std::u16string(ArtRootGet()).size(), rootChars);
    }
    void WriteTable(const std::string& folder) {
        const u32 ids[] = {300, 100, 200};
        const wchar* paths[] = {u"maps\\c.dat", u"models\\a.dat", u"models\\b.dat"};
        TArray<u8> image;
        FileNameTableWrite(ids, paths, 3, &image);
        dir.WriteFile(folder + "/FileDb101_data.dat",
                      std::string(reinterpret_cast<const char*>(image.Ptr()), image.Count()));
        tablePath.emplace("FILE_NAME_TABLE_PATH", dir.File(folder).c_str());
    }
    void TearDown() override {
        FileNameTableShutdown();
        RootFoldersResetForTests();
    }
};

std::u16string Name(u32 id) {
    wchar name[ARCHIVE_NAME_CHARS];
    MakeArchiveFileName(id, name);
    return name;
}

TEST_F(TableFixture, ArtRootOf64LoadsAnd65IsRefused) {
    mkdir(dir.File("t").c_str(), 0755);
    WriteTable("t");
    UseArtRoot(64);
    FileNameTableEnable(101, u"build");
    EXPECT_TRUE(FileNameTableIsActive());
    ASSERT_TRUE(FileNameTableLookup(100));
    EXPECT_EQ(Testing::Utf8(FileNameTableLookup(100)), Testing::Utf8(ArtRootGet()) + "models\\a.dat");
    FileNameTableShutdown();

    UseArtRoot(65);
    Testing::CLogCapture log;
    FileNameTableEnable(101, u"build");
    EXPECT_FALSE(FileNameTableIsActive());
    EXPECT_TRUE(log.Contains(LOG_ERROR, "length is too long (65 when max is 64)."));
    EXPECT_EQ(FileNameTableLookup(100), nullptr);
}

TEST_F(TableFixture, LoadThenEnableLoadsOnceAndTurnsLookupsOn) {
    mkdir(dir.File("t").c_str(), 0755);
    WriteTable("t");
    UseArtRoot(40);
    FileNameTableLoad(101, u"build");
    EXPECT_FALSE(FileNameTableIsActive());
    EXPECT_EQ(FileNameTableLookup(200), nullptr);
    // A second load does nothing; the table file can go away.
    remove(dir.File("t/FileDb101_data.dat").c_str());
    FileNameTableLoad(101, u"build");
    FileNameTableEnable(101, u"build");
    EXPECT_TRUE(FileNameTableIsActive());
    EXPECT_TRUE(FileNameTableLookup(200));
    EXPECT_EQ(FileNameTableLookup(250), nullptr);
    EXPECT_EQ(FileNameTableReverse(FileNameTableLookup(300)), 300u);
}

TEST_F(TableFixture, ResolveCases) {
    mkdir(dir.File("t").c_str(), 0755);
    WriteTable("t");
    UseArtRoot(40);
    FileNameTableEnable(101, u"build");
    mkdir((artPosix + "/models").c_str(), 0755);
    dir.WriteFile(artPosix.substr(dir.Path().size() + 1) + "/models/a.dat", "loose");
    const std::u16string disk = u"some\\file.txt";
    const std::u16string a = Name(100), b = Name(200), missing = Name(150);
    EXPECT_EQ(FileNameTableResolve(disk.c_str()), disk.c_str());  // not an archive name
    const wchar* empty = u"";
    EXPECT_EQ(FileNameTableResolve(empty), empty);
    EXPECT_EQ(FileNameTableResolve(nullptr), nullptr);
    EXPECT_EQ(FileNameTableResolve(missing.c_str()), missing.c_str());  // no entry
    EXPECT_EQ(FileNameTableResolve(b.c_str()), b.c_str());              // no loose file
    EXPECT_EQ(FileNameTableResolve(a.c_str()), FileNameTableLookup(100));
}

TEST_F(TableFixture, FailuresLeaveTheTableUnloaded) {
    UseArtRoot(40);
    {
        Testing::CEnvVar none("FILE_NAME_TABLE_PATH", nullptr);
        Testing::CLogCapture log;
        FileNameTableEnable(101, u"build");
        EXPECT_FALSE(FileNameTableIsActive());
        EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed to open the table file path"));
    }
    FileNameTableShutdown();
    mkdir(dir.File("bad").c_str(), 0755);
    dir.WriteFile("bad/FileDb101_data.dat", "not a pack file at all");
    Testing::CEnvVar bad("FILE_NAME_TABLE_PATH", dir.File("bad").c_str());
    Testing::CLogCapture log;
    FileNameTableEnable(101, u"build");
    EXPECT_FALSE(FileNameTableIsActive());
    EXPECT_TRUE(log.Contains(LOG_ERROR, "may be corrupt."));
}

TEST_F(TableFixture, NamesShorterThanTheReservedCharactersAreSkipped) {
    // Written by hand: one entry without its reserved characters.
    FileNameTableEntry entries[] = {{100, u"short"}, {200, nullptr}};
    FileNameTable table{{2, entries}};
    CPackFile* pack = PackFileCreateEmpty(PackFourCC("FNTB"));
    pack->ChunkWrite(PackFourCC("FNTC"), 0, FileNameTableDef, &table);
    TArray<u8> image;
    pack->Serialize(&image);
    pack->Release();
    mkdir(dir.File("s").c_str(), 0755);
    dir.WriteFile("s/FileDb7_data.dat", std::string(reinterpret_cast<const char*>(image.Ptr()),
                                                     image.Count()));
    Testing::CEnvVar path("FILE_NAME_TABLE_PATH", dir.File("s").c_str());
    UseArtRoot(40);
    FileNameTableEnable(7, u"build");
    EXPECT_TRUE(FileNameTableIsActive());
    EXPECT_EQ(FileNameTableLookup(100), nullptr);
    EXPECT_EQ(FileNameTableLookup(200), nullptr);
}

}  // namespace
