#include "Services/Packfile/PackFile.h"

#include "Core/Platform/AsyncFile.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Services/Packfile/Testing/PackFileTesting.h"
#include "Services/Reflection/Testing/ReflTestRecords.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace PackTest;
using ReflTest::All;
using ReflTest::AllDef;
using ReflTest::Item;
using ReflTest::ItemDef;
using ReflTest::Leaf;
using ReflTest::LeafDef;

constexpr u32 TYPE_TEST = PackFourCC("TEST");
constexpr u32 CHUNK_ALL = PackFourCC("ALL1");
constexpr u32 CHUNK_ITEM = PackFourCC("itm");
constexpr u32 CHUNK_LEAF = PackFourCC("LEAF");

std::vector<u8> Serialized(CPackFile* file) {
    TArray<u8> bytes;
    file->Serialize(&bytes);
    return std::vector<u8>(bytes.Ptr(), bytes.Ptr() + bytes.Count());
}

std::string Hex(const std::vector<u8>& bytes) {
    std::string out;
    char hex[4];
    for (u8 b : bytes) {
        std::snprintf(hex, sizeof(hex), "%02x ", b);
        out += hex;
    }
    return out;
}

// A pack file holding every field type, an item and a leaf, written through ChunkWrite.
PackFilePtr WrittenFile(const ReflTest::CSample& sample, const Item& item, const Leaf& leaf) {
    PackFilePtr file(PackFileCreateEmpty(TYPE_TEST));
    EXPECT_TRUE(file->ChunkWrite(CHUNK_ALL, 3, AllDef, &sample.Root()));
    EXPECT_TRUE(file->ChunkWrite(CHUNK_ITEM, 0, ItemDef, &item));
    EXPECT_TRUE(file->ChunkWrite(CHUNK_LEAF, 65535, LeafDef, &leaf));
    return file;
}

// ---------------------------------------------------------------------------------------------
// Header
// ---------------------------------------------------------------------------------------------
TEST(PackFileHeaderTest, GetTypeOnValidAndInvalidHeaders) {
    const struct {
        const char* name;
        std::vector<u8> bytes;
        u32 type;
    } cases[] = {
        {"valid", CImageWriter(TYPE_TEST).Bytes(), TYPE_TEST},
        {"three-letter type", CImageWriter(PackFourCC("map")).Bytes(), PackFourCC("map")},
        {"any version word", CImageWriter(TYPE_TEST).Header(7, 0, 12).Bytes(), TYPE_TEST},
        {"header size below 12", CImageWriter(TYPE_TEST).Header(1, 0, 0).Bytes(), TYPE_TEST},
        {"header size 13", CImageWriter(TYPE_TEST).Header(1, 0, 13).Bytes(), 0},
        {"word at 4 not 0", CImageWriter(TYPE_TEST).Header(1, 1, 12).Bytes(), 0},
        {"wrong signature", {'P', 'G', 1, 0, 0, 0, 12, 0, 'T', 'E', 'S', 'T'}, 0},
        {"lower case", {'p', 'f', 1, 0, 0, 0, 12, 0, 'T', 'E', 'S', 'T'}, 0},
        {"eleven bytes", {'P', 'F', 1, 0, 0, 0, 12, 0, 'T', 'E', 'S'}, 0},
        {"empty", {}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PackFileGetType(u32(c.bytes.size()), c.bytes.data()), c.type) << c.name;
    EXPECT_EQ(PackFileGetType(100, nullptr), 0u);
    EXPECT_EQ(PackFourCC("grfx"), u32('g' | 'r' << 8 | 'f' << 16 | 'x' << 24));
    char text[5];
    PackFourCCText(PackFourCC("env"), text);
    EXPECT_STREQ(text, "env");
}

TEST(PackFileHeaderTest, CreateAssertsOnNoBytesAndRefusesWhatIsNoPackFile) {
    const u8 one = 0;
    EXPECT_ASSERT(PackFileCreate(0, 0, &one), "bytes");
    EXPECT_ASSERT(PackFileCreate(0, 12, nullptr), "data");
    Testing::CLogCapture log;
    const std::vector<u8> bad = CImageWriter(TYPE_TEST).Header(1, 2, 12).Bytes();
    EXPECT_EQ(PackFileCreate(0, u32(bad.size()), bad.data()), nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "PackFile: not a pack file (12 bytes)")) << log.Joined();
}

// ---------------------------------------------------------------------------------------------
// File form round trips
// ---------------------------------------------------------------------------------------------
TEST(PackFileTest, SerialisesTheFormatByteForByte) {
    const Leaf leaf = {0x0102, 0x0304, 0x05060708};
    PackFilePtr file(PackFileCreateEmpty(TYPE_TEST));
    ASSERT_TRUE(file->ChunkWrite(CHUNK_LEAF, 2, LeafDef, &leaf));
    Chunk expected;
    expected.fourCC = CHUNK_LEAF;
    expected.version = 2;
    expected.data = {0x02, 0x01, 0x04, 0x03, 0x08, 0x07, 0x06, 0x05};
    EXPECT_EQ(Hex(Serialized(file.get())), Hex(CImageWriter(TYPE_TEST).Add(expected).Bytes()));
    // The header: "PF", 1, 0, 12, type; the chunk: id, 28 = 8 + 8 + 4 + 0 * 4, 2, 16, 8.
    const std::vector<u8> bytes = Serialized(file.get());
    EXPECT_EQ(Hex(std::vector<u8>(bytes.begin(), bytes.begin() + 28)),
              "50 46 01 00 00 00 0c 00 54 45 53 54 4c 45 41 46 14 00 00 00 02 00 10 00 08 00 00 00 ");

    PackFilePtr empty(PackFileCreateEmpty(PackFourCC("SCEN")));
    EXPECT_EQ(Hex(Serialized(empty.get())), Hex(CImageWriter(PackFourCC("SCEN")).Bytes()));
}

TEST(PackFileTest, EveryFieldTypeRoundTripsThroughAFileUnderEveryFlag) {
    for (u32 flags = 0; flags <= 3; ++flags) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        ReflTest::CSample sample(flags + 11);
        const Item item = {4, u"label", "tag", 99};
        const Leaf leaf = {1, 2, 3};
        const std::vector<u8> image = Serialized(WrittenFile(sample, item, leaf).get());

        PackFilePtr file;
        if (flags & PACKFILE_FLAG_OWN_BUFFER) {
            // Handed over: the pack file frees it at its last release.
            void* buffer = MemCopyOf(image);
            file.reset(PackFileCreate(flags, u32(image.size()), buffer));
        } else {
            // Copied: the caller's buffer goes away at once.
            std::vector<u8>* buffer = new std::vector<u8>(image);
            file.reset(PackFileCreate(flags, u32(buffer->size()), buffer->data()));
            std::memset(buffer->data(), 0xAB, buffer->size());
            delete buffer;
        }
        ASSERT_TRUE(file);
        EXPECT_EQ(file->GetFlags(), flags);
        EXPECT_EQ(file->GetType(), TYPE_TEST);
        ASSERT_EQ(file->GetChunkCount(), 3u);

        const std::pair<u32, u32> chunks[] = {{CHUNK_ALL, 3}, {CHUNK_ITEM, 0}, {CHUNK_LEAF, 65535}};
        const PackFieldDef* defs[] = {AllDef, ItemDef, LeafDef};
        const void* roots[] = {&sample.Root(), &item, &leaf};
        // Unfiltered chunks find their layouts by the file's type.
        static const PackFilterVersion allVersions[4] = {{}, {}, {}, {AllDef, nullptr, 0}};
        static const PackFilterVersion itemVersions[1] = {{ItemDef, nullptr, 0}};
        static const PackFilter table[] = {{CHUNK_ALL, 4, allVersions}, {CHUNK_ITEM, 1, itemVersions}};
        if (flags == 0)
            PackDefRegisterTable(TYPE_TEST, arrsize(table), table);
        else
            file->FilterChunks(arrsize(table), table, nullptr);
        for (u32 i = 0; i < 2; ++i) {
            u32 bytes = 0;
            const void* root = file->ChunkLock(chunks[i].first, chunks[i].second, &bytes);
            ASSERT_TRUE(root) << i;
            EXPECT_GT(bytes, 0u);
            char where[128] = "";
            EXPECT_TRUE(PackRecordCompare(defs[i], roots[i], root, where, 128)) << where;
            file->ChunkUnlock(chunks[i].first);
        }
        // The leaf has no layout known to this file: absent for a reader, kept in the file.
        Testing::CLogCapture log;
        EXPECT_EQ(file->ChunkLock(CHUNK_LEAF, 65535), nullptr);
        EXPECT_TRUE(log.Contains(LOG_ERROR, "no record definition for version 65535"));
        if (flags & PACKFILE_FLAG_READ_ONLY)
            EXPECT_ASSERT(file->ChunkWrite(CHUNK_LEAF, 1, LeafDef, &leaf),
                          "!(m_flags & PACKFILE_FLAG_READ_ONLY)");
        EXPECT_EQ(Hex(Serialized(file.get())), Hex(image));
    }
}

TEST(PackFileTest, EveryTruncationFailsCleanlyOrLeavesWholeChunks) {
    ReflTest::CSample sample(21);
    const Item item = {4, u"label", "tag", 99};
    const Leaf leaf = {1, 2, 3};
    PackFilePtr whole = WrittenFile(sample, item, leaf);
    const std::vector<u8> image = Serialized(whole.get());
    CImageWriter layout(TYPE_TEST);
    for (u32 fourCC : {CHUNK_ALL, CHUNK_ITEM, CHUNK_LEAF}) {
        u32 bytes = 0;
        const u8* data = static_cast<const u8*>(whole->GetChunkData(fourCC, &bytes));
        Chunk c;
        c.data.assign(data, data + bytes);
        PackChunkInfo info;
        whole->GetChunkInfo(u32(layout.ChunkEnds().size() - 1), &info);
        c.refs.resize(info.references);
        layout.Add(c);
    }
    const std::vector<u32> ends = layout.ChunkEnds();
    ASSERT_EQ(ends.back(), image.size());
    static const PackFilterVersion allVersions[4] = {{}, {}, {}, {AllDef, nullptr, 0}};
    static const PackFilter table[] = {{CHUNK_ALL, 4, allVersions}};

    Testing::CLogCapture log;
    for (u32 n = 0; n < image.size(); ++n) {
        const std::vector<u8> cut(image.begin(), image.begin() + n);
        for (u32 flags : {0u, u32(PACKFILE_FLAG_OWN_BUFFER)}) {
            void* buffer = flags ? MemCopyOf(cut) : nullptr;
            const void* data = flags ? buffer : static_cast<const void*>(cut.data());
            PackFilePtr file(n ? PackFileCreate(flags, n, data) : nullptr);
            u32 kept = 0;
            while (kept < ends.size() && ends[kept] != n)
                ++kept;
            if (kept == ends.size()) {
                EXPECT_FALSE(file) << n;
                MemFree(buffer);  // refused: still the caller's
                continue;
            }
            ASSERT_TRUE(file) << n;
            EXPECT_EQ(file->GetChunkCount(), kept) << n;
            file->FilterChunks(1, table, nullptr);
            if (kept >= 1) {
                EXPECT_TRUE(PackRecordCompare(AllDef, &sample.Root(), file->ChunkLock(CHUNK_ALL, 3)));
                file->ChunkUnlock(CHUNK_ALL);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Malformed images
// ---------------------------------------------------------------------------------------------
TEST(PackFileTest, InconsistentChunkTablesAreRefused) {
    const auto base = [] {
        Chunk c;
        c.fourCC = CHUNK_LEAF;
        c.data = {1, 0, 2, 0, 3, 0, 0, 0};
        return c;
    };
    const struct {
        const char* name;
        void (*edit)(Chunk& c);
        const char* reason;
    } cases[] = {
        {"size one short", [](Chunk& c) { c.sizeDelta = -1; }, "reference table runs past the chunk"},
        {"size five short", [](Chunk& c) { c.sizeDelta = -5; }, "chunk data runs past the chunk"},
        {"size past the file", [](Chunk& c) { c.sizeDelta = 1; },
         "chunk runs past the end of the file"},
        {"size of 2 GiB", [](Chunk& c) { c.sizeDelta = 0x7FFFFFFFll; },
         "chunk runs past the end of the file"},
        {"header size 15", [](Chunk& c) { c.headerBytes = 15; }, "bad chunk header size"},
        {"data size past the chunk", [](Chunk& c) { c.dataDelta = 5; },
         "chunk data runs past the chunk"},
        {"data size of 4 GiB", [](Chunk& c) { c.dataDelta = 0xFFFFFFF0ll; },
         "chunk data runs past the chunk"},
        {"reference count past the chunk", [](Chunk& c) { c.refCountDelta = 1; },
         "reference table runs past the chunk"},
        {"reference count times four past 32 bits", [](Chunk& c) { c.refCountDelta = 0x40000000; },
         "reference table runs past the chunk"},
        {"reference entry outside the data", [](Chunk& c) { c.refs = {5}; },
         "reference table entry outside the data"},
    };
    Testing::CLogCapture log;
    for (const auto& c : cases) {
        Chunk chunk = base();
        c.edit(chunk);
        const std::vector<u8> bytes = CImageWriter(TYPE_TEST).Add(chunk).Bytes();
        log.Clear();
        EXPECT_EQ(PackFileCreate(0, u32(bytes.size()), bytes.data()), nullptr) << c.name;
        EXPECT_TRUE(log.Contains(LOG_ERROR, c.reason)) << c.name << ": " << log.Joined();
    }
    // The same chunk twice.
    const std::vector<u8> twice = CImageWriter(TYPE_TEST).Add(base()).Add(base()).Bytes();
    EXPECT_EQ(PackFileCreate(0, u32(twice.size()), twice.data()), nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "chunk appears twice"));
    // Bytes after the header that are no chunk header.
    std::vector<u8> tail = CImageWriter(TYPE_TEST).Bytes();
    tail.resize(tail.size() + 15);
    EXPECT_EQ(PackFileCreate(0, u32(tail.size()), tail.data()), nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "truncated chunk header"));
}

TEST(PackFileTest, LongerChunkHeadersAndTrailingBytesAreSkipped) {
    Chunk c;
    c.fourCC = CHUNK_LEAF;
    c.version = 4;
    c.data = {1, 0, 2, 0, 3, 0, 0, 0};
    c.headerBytes = 24;
    c.trailing = 5;
    const std::vector<u8> bytes = CImageWriter(TYPE_TEST).Add(c).Bytes();
    PackFilePtr file(PackFileCreate(0, u32(bytes.size()), bytes.data()));
    ASSERT_TRUE(file);
    static const PackFilterVersion versions[5] = {{}, {}, {}, {}, {LeafDef, nullptr, 0}};
    static const PackFilter table[] = {{CHUNK_LEAF, 5, versions}};
    file->FilterChunks(1, table, nullptr);
    const Leaf* leaf = static_cast<const Leaf*>(file->ChunkLock(CHUNK_LEAF, 4));
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf->y, 2);
    file->ChunkUnlock(CHUNK_LEAF);
}

// ---------------------------------------------------------------------------------------------
// Locks, writes, deletes
// ---------------------------------------------------------------------------------------------
TEST(PackFileTest, ABadChunkIsAbsentForReadersAndLogged) {
    // An item whose text reference points past the data.
    Chunk c;
    c.fourCC = CHUNK_ITEM;
    c.data = {1, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    c.refs = {1};
    const std::vector<u8> bytes = CImageWriter(TYPE_TEST).Add(c).Bytes();
    PackFilePtr file(PackFileCreate(0, u32(bytes.size()), bytes.data()));
    ASSERT_TRUE(file);
    static const PackFilterVersion versions[1] = {{ItemDef, nullptr, 0}};
    static const PackFilter table[] = {{CHUNK_ITEM, 1, versions}};
    file->FilterChunks(1, table, nullptr);
    Testing::CLogCapture log;
    EXPECT_EQ(file->ChunkLock(CHUNK_ITEM, 0), nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR,
                             "PackFile 'TEST' chunk 'itm': version 0 refused: reference outside "
                             "the data"))
        << log.Joined();
    // Asked again: still absent, and not unpacked or logged again.
    log.Clear();
    EXPECT_EQ(file->ChunkLock(CHUNK_ITEM, 0), nullptr);
    EXPECT_EQ(log.Lines(LOG_ERROR).size(), 0u);
    // A version the chunk does not have is bad data, not a broken contract.
    EXPECT_EQ(file->ChunkLock(CHUNK_ITEM, 1), nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "stored version 0, asked for 1 (chunk->version == version)"));
    // A missing chunk is simply absent.
    log.Clear();
    EXPECT_EQ(file->ChunkLock(CHUNK_LEAF, 0), nullptr);
    EXPECT_EQ(log.Lines().size(), 0u);
}

TEST(PackFileTest, LocksAreCountedAndGuardTheChunk) {
    const Item item = {4, u"label", "tag", 99};
    const Item other = {5, nullptr, nullptr, 7};
    PackFilePtr file(PackFileCreateEmpty(TYPE_TEST));
    ASSERT_TRUE(file->ChunkWrite(CHUNK_ITEM, 1, ItemDef, &item));
    const void* first = file->ChunkLock(CHUNK_ITEM, 1);
    const void* second = file->ChunkLock(CHUNK_ITEM, 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second) << "unpacked once";
    PackChunkInfo info;
    ASSERT_TRUE(file->GetChunkInfo(0, &info));
    EXPECT_EQ(info.readLocks, 2u);
    EXPECT_EQ(info.def, static_cast<const PackFieldDef*>(ItemDef));

    EXPECT_ASSERT(file->ChunkWrite(CHUNK_ITEM, 1, ItemDef, &other), "chunk->readLock == 0");
    EXPECT_ASSERT(file->ChunkDelete(CHUNK_ITEM), "chunk->readLock == 0");
    EXPECT_TRUE(PackRecordCompare(ItemDef, &item, first)) << "the locked record is unchanged";
    file->ChunkUnlock(CHUNK_ITEM);
    file->ChunkUnlock(CHUNK_ITEM);
    EXPECT_ASSERT(file->ChunkUnlock(CHUNK_ITEM), "chunk->readLock");
    EXPECT_ASSERT(file->ChunkUnlock(CHUNK_LEAF), "chunk");

    // Unlocked, the chunk is replaced in place and its new record read.
    const Leaf leaf = {1, 2, 3};
    ASSERT_TRUE(file->ChunkWrite(CHUNK_LEAF, 0, LeafDef, &leaf));
    ASSERT_TRUE(file->ChunkWrite(CHUNK_ITEM, 2, ItemDef, &other));
    ASSERT_TRUE(file->GetChunkInfo(0, &info));
    EXPECT_EQ(info.fourCC, CHUNK_ITEM);
    EXPECT_EQ(info.version, 2u);
    EXPECT_TRUE(PackRecordCompare(ItemDef, &other, file->ChunkLock(CHUNK_ITEM, 2)));
    file->ChunkUnlock(CHUNK_ITEM);
    EXPECT_TRUE(file->ChunkDelete(CHUNK_ITEM));
    EXPECT_FALSE(file->ChunkDelete(CHUNK_ITEM));
    EXPECT_EQ(file->GetChunkCount(), 1u);
    EXPECT_ASSERT(file->ChunkWrite(CHUNK_ITEM, 0x10000, ItemDef, &other), "version <= 0xFFFF");
}

TEST(PackFileTest, ARecordThatCannotBePackedLeavesTheChunkAsItWas) {
    ReflTest::Node node = {1, nullptr, {0, nullptr}};
    node.next = &node;
    PackFilePtr file(PackFileCreateEmpty(TYPE_TEST));
    const ReflTest::Node plain = {2, nullptr, {0, nullptr}};
    ASSERT_TRUE(file->ChunkWrite(CHUNK_ITEM, 0, ReflTest::NodeDef, &plain));
    const std::vector<u8> before = Serialized(file.get());
    Testing::CLogCapture log;
    EXPECT_FALSE(file->ChunkWrite(CHUNK_ITEM, 1, ReflTest::NodeDef, &node));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "version 1 not written: records nest too deep"))
        << log.Joined();
    EXPECT_EQ(Hex(Serialized(file.get())), Hex(before));
}

TEST(PackFileTest, TagsAndReferences) {
    const std::vector<u8> bytes = CImageWriter(TYPE_TEST).Bytes();
    CPackFile* file = PackFileCreateTagged(0, u32(bytes.size()), bytes.data(), 12, 58);
    ASSERT_TRUE(file);
    u32 tagB = 0;
    EXPECT_EQ(file->GetTags(&tagB), 12u);
    EXPECT_EQ(tagB, 58u);
    file->AddRef();
    EXPECT_EQ(file->GetRefCount(), 2u);
    EXPECT_EQ(file->Release(), 1u);
    EXPECT_EQ(file->Release(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Loading by name
// ---------------------------------------------------------------------------------------------
class PackFileLoadTest : public ::testing::Test {
protected:
    void SetUp() override { FileAsyncResetForTests(); }
    void TearDown() override { FileAsyncResetForTests(); }
    std::u16string Path(const char* name) const {
        return m_dir.SystemPath() + u"\\" + Testing::Latin1(name);
    }
    Testing::CTempDir m_dir;
};

TEST_F(PackFileLoadTest, LoadsAFileByNameAndRefusesOtherFiles) {
    const Item item = {4, u"label", "tag", 99};
    const std::vector<u8> image =
        CImageWriter(PackFourCC("acct")).Add(CHUNK_ITEM, 0, ItemDef, &item).Bytes();
    m_dir.WriteFile("good.pf", std::string(image.begin(), image.end()));
    m_dir.WriteFile("text.txt", "not a pack file at all");

    u32 type = 0;
    PackFilePtr file(PackFileLoad(Path("good.pf").c_str(), PACKFILE_FLAG_READ_ONLY, 0, 0, &type));
    ASSERT_TRUE(file);
    EXPECT_EQ(type, PackFourCC("acct"));
    EXPECT_EQ(file->GetFlags(), u32(PACKFILE_FLAG_READ_ONLY));
    EXPECT_EQ(Hex(Serialized(file.get())), Hex(image));

    for (const char* name : {"text.txt", "missing.pf"}) {
        type = 99;
        EXPECT_EQ(PackFileLoad(Path(name).c_str(), 0, 0, 0, &type), nullptr) << name;
        EXPECT_EQ(type, 0u) << name;
    }
}

}  // namespace
