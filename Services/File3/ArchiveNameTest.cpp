#include "Services/File3/ArchiveName.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

TEST(ArchiveNameTest, NamesAndIdsConvertBothWays) {
    // Expected units computed with python3 from the rule in the header.
    struct Case {
        u32 id;
        u8 stream;
        std::u16string name;
    } const cases[] = {
        {1, 0, {0x100, 0x100}},
        {0xFF00, 0, {0xFFFF, 0x100}},
        {0xFF01, 0, {0x100, 0x101}},
        {4098, 0, {0x1101, 0x100}},      // the executable's base id
        {4101, 0, {0x1104, 0x100}},      // the root manifest's base id
        {460037, 0, {0x0D04, 0x107}},
        {553489, 0, {0x7B10, 0x108}},
        {791413, 0, {0x2074, 0x10C}},
        {4261478400u, 0, {0xFFFF, 0xFFFF}},  // the largest id
        {2, 1, {0x101, 0x100, 0x101}},
        {553489, 255, {0x7B10, 0x108, 0x1FF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        wchar name[ARCHIVE_NAME_CHARS];
        MakeArchiveFileName(c.id, c.stream, name);
        EXPECT_EQ(c.name, std::u16string(name));
        u8 stream = 99;
        EXPECT_EQ(c.id, ExtractArchiveFileId(c.name.c_str(), &stream));
        EXPECT_EQ(c.stream, stream);
        EXPECT_EQ(c.id, ExtractArchiveFileId(c.name.c_str(), nullptr));
    }
    wchar plain[ARCHIVE_NAME_CHARS];
    MakeArchiveFileName(4098, plain);
    EXPECT_EQ(std::u16string({0x1101, 0x100}), std::u16string(plain));
}

TEST(ArchiveNameTest, EveryIdAndStreamRoundTrips) {
    std::mt19937 rng(4);
    for (u32 i = 0; i < 100000; ++i) {
        u32 id = 1 + rng() % ARCHIVE_FILE_ID_MAX;
        u8 stream = u8(rng());
        wchar name[ARCHIVE_NAME_CHARS];
        MakeArchiveFileName(id, stream, name);
        u8 back = 0;
        ASSERT_EQ(id, ExtractArchiveFileId(name, &back));
        ASSERT_EQ(stream, back);
    }
}

TEST(ArchiveNameTest, OtherNamesAreNotArchiveNames) {
    const std::u16string cases[] = {
        u"",
        u"a",
        u"ab",
        u"Ov2.dat",
        u"C:\\Ov2\\Local.dat",
        {0x100},                       // one unit
        {0x100, u'a'},                 // second unit below 0x100
        {u'a', 0x100},                 // first unit below 0x100
        {0xFF, 0x100},
        {0x100, 0x100, u'1'},          // stream unit below 0x100
        {0x100, 0x100, 0x200},         // stream unit past a byte
        {0x100, 0x100, 0x101, 0x101},  // a fourth unit
        {0x100, 0x100, 0x101, u'x'},
    };
    for (const std::u16string& name : cases) {
        u8 stream = 77;
        EXPECT_EQ(0u, ExtractArchiveFileId(name.c_str(), &stream)) << name.size();
        EXPECT_EQ(0u, stream);
    }
    // An explicit stream unit of 0 is read, though names are made without it.
    u8 stream = 77;
    const std::u16string zeroStream = {0x101, 0x100, 0x100};
    EXPECT_EQ(2u, ExtractArchiveFileId(zeroStream.c_str(), &stream));
    EXPECT_EQ(0u, stream);
}

// Display names: archive names by their id in hexadecimal, other names as they are, each cut to
// the capacity with a sentinel after it left alone.
TEST(ArchiveNameTest, FormatNameShowsArchiveIdsAndCopiesOtherNames) {
    wchar archive[ARCHIVE_NAME_CHARS];
    MakeArchiveFileName(0x12345, 7, archive);
    wchar first[ARCHIVE_NAME_CHARS];
    MakeArchiveFileName(1, first);
    const struct {
        std::u16string name;
        u32 capacity;
        std::u16string shown;
    } cases[] = {
        {archive, 260, u"0x12345"},
        {first, 260, u"0x1"},
        {archive, 5, u"0x12"},
        {u"maps\\a.dat", 260, u"maps\\a.dat"},
        {u"maps\\a.dat", 5, u"maps"},
        {u"", 260, u""},
        {std::u16string{0x101, u'x'}, 260, std::u16string{0x101, u'x'}},  // no archive name
        {u"abc", 1, u""},
    };
    for (const auto& c : cases) {
        wchar out[300];
        std::fill(out, out + 300, u'#');
        FileFormatName(c.name.c_str(), c.capacity, out);
        EXPECT_EQ(std::u16string(out), c.shown) << c.capacity;
        EXPECT_EQ(out[c.capacity], u'#') << c.capacity;
    }
    wchar out[8] = {u'#'};
    EXPECT_ASSERT_RETURNS(FileFormatName(nullptr, 8, out), "data");
    EXPECT_EQ(out[0], 0);
}

TEST(ArchiveNameTest, MisuseAssertsAndWritesNothingUseful) {
    u8 stream = 5;
    EXPECT_ASSERT(ExtractArchiveFileId(nullptr, &stream), "data");
    struct Case {
        u32 id;
        const char* text;
    } const cases[] = {{0, "fileId"}, {ARCHIVE_FILE_ID_MAX + 1, "fileId <= ARCHIVE_FILE_ID_MAX"},
                       {0xFFFFFFFF, "fileId <= ARCHIVE_FILE_ID_MAX"}};
    for (const Case& c : cases) {
        wchar name[ARCHIVE_NAME_CHARS + 1] = {u'#', u'#', u'#', u'#', u'#'};
        EXPECT_ASSERT_RETURNS(MakeArchiveFileName(c.id, 0, name), c.text);
        EXPECT_EQ(0, name[0]);
        EXPECT_EQ(u'#', name[1]);
    }
}

}  // namespace
