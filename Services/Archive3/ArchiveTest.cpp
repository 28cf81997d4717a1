// Services/Archive3/ArchiveTest.cpp
#include "Services/Archive3/Archive.h"

#include "Core/Platform/AsyncFile.h"
#include "Services/Archive3/ArchiveInternal.h"
#include "Services/Archive3/Testing/ArchiveTesting.h"
#include "Services/Compress/Compress.h"
#include "Services/File3/ArchiveName.h"
#include "Services/File3/FileLayer.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

Bytes Random(size_t n, u32 seed) {
    std::mt19937 gen(seed);
    Bytes out(n);
    for (u8& b : out)
        b = u8(gen());
    return out;
}

// Compresses well.
Bytes Texty(size_t n, u32 seed) {
    static const char* words[] = {"archive ", "block ", "entry ", "stored ", "image\n", "the "};
    std::mt19937 gen(seed);
    Bytes out;
    while (out.size() < n) {
        const char* w = words[gen() % 6];
        out.insert(out.end(), w, w + strlen(w));
    }
    out.resize(n);
    return out;
}

Bytes ToBytes(const TArray<u8>& a) {
    return Bytes(a.Ptr(), a.Ptr() + a.Count());
}

struct ArchiveFixture : ::testing::Test {
    Testing::CTempDir dir;
    std::string posix = dir.File("Test.dat");
    std::u16string path = Testing::Wide(posix);

    CArchive* Open(u32 mode = ARCHIVE_OPEN_EXCLUSIVE, u32* flag = nullptr, u32* error = nullptr,
                   ArchiveProgressProc progress = nullptr) {
        return CArchive::Open(path.c_str(), 101, mode, error, progress, flag);
    }
    void TearDown() override {
        FileArchiveClearMain();
        FileArchiveSetShared(0);
        FileArchiveSetCorruptCallback(nullptr);
    }
};

// ---- Stored images ----------------------------------------------------------------------------

TEST(ArchiveStoredImage, SizeBoundTable) {
    const struct {
        u32 n, bound;
    } cases[] = {
        {0, 20},           {1, 1 + 4 + 16},         {65531, 65531 + 4 + 16},
        {65532, 65532 + 4 + 16}, {65533, 65533 + 8 + 16}, {3 * 65532 + 1, 3 * 65532 + 1 + 16 + 16},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ArchiveStoredSizeBound(c.n), c.bound) << c.n;
}

TEST(ArchiveStoredImage, MakeStoredImageTable) {
    // uncompressed, compressed -> stored size, header bytes
    const struct {
        u32 u, c, stored, header;
    } cases[] = {
        {0, 0, 4, 0},                      // one empty block
        {1, 1, 5, 0},
        {100, 60, 60 + 8 + 4, 8},          // header in front
        {65532, 65532, 65536, 0},          // exactly one block
        {65533, 65533, 65533 + 8, 0},      // a second block of one byte
        {70000, 65524, 65536, 8},          // header and data fill one block exactly
        {70000, 65525, 65525 + 8 + 8, 8},  // one byte spills into a second block
        {300000, 200000, 200008 + 16, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.u << "/" << c.c);
        const Bytes data = Random(c.c, c.u + c.c);
        Bytes buffer(ArchiveStoredSizeBound(c.u) + 3, 0xEE);
        std::copy(data.begin(), data.end(), buffer.begin());
        u32 stored = 0, header = 0;
        ArchiveMakeStoredImage(c.u, c.c, u32(buffer.size()) - 3, buffer.data(), &stored, &header);
        ASSERT_EQ(stored, c.stored);
        EXPECT_EQ(header, c.header);
        EXPECT_LE(stored, ArchiveStoredSizeBound(c.u));
        // Checksums by an independent walk, then the bytes back.
        Bytes payload;
        for (u32 at = 0; at < stored;) {
            const u32 len = std::min<u32>(ARCHIVE_BLOCK_DATA_BYTES, stored - at - 4);
            EXPECT_EQ(ArchiveGet32(&buffer[at + len]), Crc32c(0, &buffer[at], len));
            payload.insert(payload.end(), &buffer[at], &buffer[at] + len);
            at += len + 4;
        }
        if (header) {
            EXPECT_EQ(ArchiveGet32(payload.data()), ARCHIVE_STORED_MAGIC);
            EXPECT_EQ(ArchiveGet32(payload.data() + 4), c.u);
        }
        EXPECT_EQ(Bytes(payload.begin() + header, payload.end()), data);
        EXPECT_EQ(buffer[buffer.size() - 3], 0xEE);  // nothing written past the capacity
    }
}

TEST(ArchiveStoredImage, MakeStoredImageContracts) {
    u8 buffer[64] = {};
    u32 stored = 7;
    EXPECT_ASSERT(ArchiveMakeStoredImage(10, 11, sizeof(buffer), buffer, &stored, nullptr),
                  "compressedLength <= uncompressedLength");
    EXPECT_ASSERT(ArchiveMakeStoredImage(100, 100, sizeof(buffer), buffer, &stored, nullptr),
                  "bufferCapacity >= spaceRequired");
    EXPECT_EQ(stored, 0u);
}

TEST(ArchiveStoredImage, DecodeRejectsEveryFlipAndTruncation) {
    const Bytes data = Texty(70000, 3);
    TArray<u8> stored;
    bool compressed = false;
    ArchiveEncodeStoredImage(data.data(), u32(data.size()), &stored, &compressed);
    ASSERT_TRUE(compressed);
    TArray<u8> out;
    ASSERT_TRUE(ArchiveDecodeStoredImage(stored.Ptr(), stored.Count(), u32(data.size()), true,
                                         &out, nullptr));
    EXPECT_EQ(ToBytes(out), data);
    for (u32 i = 0; i < stored.Count(); i += 7) {
        TArray<u8> copy = stored;
        copy[i] ^= 1;
        EXPECT_FALSE(ArchiveDecodeStoredImage(copy.Ptr(), copy.Count(), u32(data.size()), true,
                                              &out, nullptr)) << i;
    }
    for (u32 cut = 0; cut < stored.Count(); cut += 97)
        EXPECT_FALSE(ArchiveDecodeStoredImage(stored.Ptr(), cut, u32(data.size()), true, &out,
                                              nullptr)) << cut;
    // A size the entry does not agree with.
    EXPECT_FALSE(ArchiveDecodeStoredImage(stored.Ptr(), stored.Count(), u32(data.size()) + 1,
                                          true, &out, nullptr));
}

// ---- Files ------------------------------------------------------------------------------------

TEST_F(ArchiveFixture, FilesOfEdgeSizesRoundTripCompressedAndRaw) {
    const std::vector<std::pair<u32, Bytes>> files = {
        {1, {}},
        {2, Random(1, 2)},
        {3, Random(65531, 3)},
        {4, Random(65532, 4)},
        {5, Random(65533, 5)},
        {6, Texty(65531, 6)},
        {7, Texty(65532, 7)},
        {8, Texty(65533, 8)},
        {9, Random(3 << 20, 9)},
        {10, Texty(5 << 20, 10)},
    };
    CArchive* a = Open();
    ASSERT_TRUE(a);
    for (const auto& f : files)
        ASSERT_TRUE(a->WriteFile(f.first, f.first, 0, f.second.data(), u32(f.second.size())));
    ArchiveFileInfo info;
    ASSERT_TRUE(a->GetFileInfo(10, 0, &info));
    EXPECT_TRUE(info.flags & ARCHIVE_ENTRY_COMPRESSED);
    ASSERT_TRUE(a->GetFileInfo(9, 0, &info));
    EXPECT_FALSE(info.flags & ARCHIVE_ENTRY_COMPRESSED);
    ASSERT_TRUE(a->Commit(ARCHIVE_COMMIT_FLUSH));
    a->DecRef();

    u32 flag = 7;
    a = Open(ARCHIVE_OPEN_EXCLUSIVE, &flag);
    ASSERT_TRUE(a);
    EXPECT_EQ(flag, 0u);
    for (const auto& f : files) {
        TArray<u8> out;
        ASSERT_TRUE(a->ReadFile(f.first, 0, &out)) << f.first;
        EXPECT_TRUE(ToBytes(out) == f.second) << f.first;
    }
    a->DecRef();
}

TEST_F(ArchiveFixture, RangedReadsOfRawAndCompressedFiles) {
    CArchive* a = Open();
    const Bytes raw = Random(200000, 1);
    const Bytes packed = Texty(200000, 2);
    a->WriteFile(1, 1, 0, raw.data(), u32(raw.size()));
    a->WriteFile(2, 2, 0, packed.data(), u32(packed.size()));
    // offset, bytes (0: to the end)
    const struct {
        u32 offset, bytes;
        bool ok;
    } cases[] = {
        {0, 10, true}, {65530, 10, true}, {200000 - 32, 32, true}, {131060, 0, true},
        {199999, 1, true}, {200000, 0, true}, {199990, 11, false}, {200001, 0, false},
    };
    for (u32 id : {1u, 2u}) {
        const Bytes& src = id == 1 ? raw : packed;
        for (const auto& c : cases) {
            TArray<u8> out;
            u32 got = 99;
            EXPECT_EQ(a->ReadRange(id, 0, c.offset, c.bytes, nullptr, &out, &got), c.ok)
                << id << " " << c.offset;
            if (!c.ok)
                continue;
            const u32 len = c.bytes ? c.bytes : u32(src.size()) - c.offset;
            EXPECT_EQ(got, len);
            EXPECT_TRUE(ToBytes(out) == Bytes(src.begin() + c.offset, src.begin() + c.offset + len));
        }
    }
    a->DecRef();
}

TEST_F(ArchiveFixture, BaseIdsFileIdsAndCompanionsNewestFirst) {
    CArchive* a = Open();
    const Bytes v1 = Random(10, 1), v2 = Random(20, 2), v3 = Random(30, 3);
    a->WriteFile(100, 1001, 0, v1.data(), 10);
    a->WriteFile(100, 1002, 0, v2.data(), 20);
    a->WriteFile(100, 1003, 0, v3.data(), 30);
    a->WriteFile(200, 2001, 0, v1.data(), 10);
    a->Commit();
    a->DecRef();
    a = Open();
    ArchiveFileInfo info;
    ASSERT_TRUE(a->GetFileInfo(100, 0, &info));  // a base id: the newest version
    EXPECT_EQ(info.fileId, 1003u);
    ASSERT_TRUE(a->GetFileInfo(1001, 0, &info));  // a file id: that version
    EXPECT_EQ(info.size, 10u);
    u32 first = 0, second = 0;
    EXPECT_TRUE(a->GetCompanions(1003, &first, &second));
    EXPECT_EQ(first, 1002u);
    EXPECT_EQ(second, 1001u);
    EXPECT_TRUE(a->GetCompanions(1001, &first, &second));
    EXPECT_EQ(first, 1003u);
    EXPECT_EQ(second, 1002u);
    EXPECT_FALSE(a->GetCompanions(2001, &first, &second));
    EXPECT_EQ(first, 0u);
    EXPECT_FALSE(a->GetCompanions(9999, &first, &second));
    a->DecRef();
}

TEST_F(ArchiveFixture, ReplaceAndDeleteAreSeenAtOnceAndAfterCommit) {
    CArchive* a = Open();
    const Bytes one = Random(5000, 1), two = Random(7000, 2);
    a->WriteFile(5, 5, 0, one.data(), 5000);
    a->WriteFile(6, 6, 0, one.data(), 5000);
    a->Commit();
    a->WriteFile(5, 5, 0, two.data(), 7000);
    EXPECT_TRUE(a->DeleteFile(6));
    EXPECT_FALSE(a->DeleteFile(6));
    EXPECT_TRUE(a->HasPendingChanges());
    TArray<u8> out;
    ASSERT_TRUE(a->ReadFile(5, 0, &out));
    EXPECT_TRUE(ToBytes(out) == two);
    EXPECT_FALSE(a->HasFile(6));
    a->Commit();
    a->DecRef();
    a = Open();
    ASSERT_TRUE(a->ReadFile(5, 0, &out));
    EXPECT_TRUE(ToBytes(out) == two);
    EXPECT_FALSE(a->HasFile(6));
    a->DecRef();
}

// ---- Interrupted commits ------------------------------------------------------------------------

std::atomic<int> s_writesLeft{0};

// Ends the process at the chosen write, before it happens.
class CKillAtWriteIo final : public IFileAsyncIo {
public:
    u32 Transfer(const wchar* path, int fd, bool write, u64 offset, u8* data, u32 bytes,
                 u32* done) override {
        if (write && --s_writesLeft == 0)
            _exit(3);
        return FileAsyncSystemIo()->Transfer(path, fd, write, offset, data, bytes, done);
    }
};

TEST_F(ArchiveFixture, CommitKilledAtAnyWriteLeavesAGenerationWhole) {
    const Bytes a1 = Random(90000, 1), b1 = Texty(50000, 2), a2 = Random(150000, 3),
                c2 = Texty(10, 4);
    {
        CArchive* a = Open();
        a->WriteFile(1, 1, 0, a1.data(), u32(a1.size()));
        a->WriteFile(2, 2, 0, b1.data(), u32(b1.size()));
        a->Commit();
        a->DecRef();
    }
    bool sawNew = false;
    for (int kill = 1; kill < 40 && !sawNew; ++kill) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            s_writesLeft = kill;
            static CKillAtWriteIo killer;
            FileAsyncSetIo(&killer);
            CArchive* a = Open();
            if (!a)
                _exit(4);
            a->WriteFile(1, 1, 0, a2.data(), u32(a2.size()));
            a->DeleteFile(2);
            a->WriteFile(3, 3, 0, c2.data(), u32(c2.size()));
            a->Commit();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_TRUE(WEXITSTATUS(status) == 3 || WEXITSTATUS(status) == 0) << WEXITSTATUS(status);

        CArchive* a = Open(ARCHIVE_OPEN_SHARED);
        ASSERT_TRUE(a) << kill;
        TArray<u8> one, two, three;
        ASSERT_TRUE(a->ReadFile(1, 0, &one)) << kill;
        if (ToBytes(one) == a2) {
            sawNew = true;
            EXPECT_FALSE(a->HasFile(2));
            ASSERT_TRUE(a->ReadFile(3, 0, &three));
            EXPECT_TRUE(ToBytes(three) == c2);
            EXPECT_EQ(WEXITSTATUS(status), 0);
        } else {
            EXPECT_TRUE(ToBytes(one) == a1) << kill;
            ASSERT_TRUE(a->ReadFile(2, 0, &two)) << kill;
            EXPECT_TRUE(ToBytes(two) == b1);
            EXPECT_FALSE(a->HasFile(3));
        }
        a->DecRef();
    }
    EXPECT_TRUE(sawNew);
}

// ---- Corruption ---------------------------------------------------------------------------------

std::vector<std::pair<u32, u32>> s_corrupt;
void OnCorrupt(u32 fileId, u32 canRepair) {
    s_corrupt.emplace_back(fileId, canRepair);
}

TEST_F(ArchiveFixture, DamagedBlockIsLoggedDumpedAndReported) {
    const Bytes data = Random(200000, 8);
    CArchive* a = Open();
    a->WriteFile(0x1234, 0x1234, 0, data.data(), u32(data.size()));
    a->Commit();
    ArchiveFileInfo info;
    ASSERT_TRUE(a->GetFileInfo(0x1234, 0, &info));
    a->DecRef();
    // The second block's 10th byte.
    ASSERT_TRUE(ArchiveTesting::FlipByte(posix, info.offset + ARCHIVE_BLOCK_BYTES + 9));

    a = Open();
    FileArchiveSetMain(a);
    s_corrupt.clear();
    FileArchiveSetCorruptCallback(OnCorrupt);
    Testing::CLogCapture log;
    TArray<u8> out;
    EXPECT_FALSE(a->ReadFile(0x1234, 0, &out));
    ASSERT_EQ(s_corrupt.size(), 1u);
    EXPECT_EQ(s_corrupt[0], std::make_pair(0x1234u, 1u));

    const std::string text = dir.ReadFile("CorruptArchive.log");
    const size_t xidAt = text.find("Xid: 2-0x");
    ASSERT_NE(xidAt, std::string::npos);
    const std::string xid = text.substr(xidAt + 9, 8);
    EXPECT_EQ(text, "Reason: 1\r\nFileId: 0x00001234 (4660)\r\nTotalBytes: 200016\r\n"
                    "BlockOffset: 131072\r\nBlockBytes: 65536\r\nDecodeOffset: 65532\r\n"
                    "DecodeBytes: 65532\r\nReadOffset: 0\r\nReadLength: 200000\r\nXid: 2-0x" +
                        xid + "\r\n\r\n");
    const std::string dump = dir.ReadFile("Corrupt-" + xid + ".dat");
    ASSERT_EQ(dump.size(), 65532u);
    Bytes expected(data.begin() + 65532, data.begin() + 2 * 65532);
    expected[9] ^= 0x40;
    EXPECT_TRUE(Bytes(dump.begin(), dump.end()) == expected);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "is corrupt (reason 1"));
    // Undamaged ranges still read; the damaged one fails without a second report.
    EXPECT_TRUE(a->ReadRange(0x1234, 0, 0, 100, nullptr, &out));
    EXPECT_FALSE(a->ReadRange(0x1234, 0, 70000, 100, nullptr, &out));
    EXPECT_EQ(s_corrupt.size(), 1u);
    a->DecRef();
}

TEST_F(ArchiveFixture, CompressedFileDamageReportsAndSharedArchiveCannotRepair) {
    const Bytes data = Texty(100000, 9);
    CArchive* a = Open();
    a->WriteFile(77, 77, 0, data.data(), u32(data.size()));
    a->Commit();
    ArchiveFileInfo info;
    a->GetFileInfo(77, 0, &info);
    a->DecRef();
    ASSERT_TRUE(ArchiveTesting::FlipByte(posix, info.offset + 20));
    a = Open(ARCHIVE_OPEN_SHARED);
    FileArchiveSetMain(a);
    s_corrupt.clear();
    FileArchiveSetCorruptCallback(OnCorrupt);
    TArray<u8> out;
    EXPECT_FALSE(a->ReadFile(77, 0, &out));
    ASSERT_EQ(s_corrupt.size(), 1u);
    EXPECT_EQ(s_corrupt[0], std::make_pair(77u, 0u));
    EXPECT_NE(dir.ReadFile("CorruptArchive.log").find("Reason: 1\r\nFileId: 0x0000004d (77)"),
              std::string::npos);
    a->DecRef();
}

// ---- Repair on open -----------------------------------------------------------------------------

std::vector<std::pair<u32, u32>> s_progress;
void OnProgress(u32 done, u32 total) {
    s_progress.emplace_back(done, total);
}

TEST_F(ArchiveFixture, RepairOnOpenDropsHostileEntries) {
    CArchive* a = Open();
    for (u32 id = 1; id <= 8; ++id) {
        const Bytes d = Random(1000 * id, id);
        a->WriteFile(id, id, 0, d.data(), u32(d.size()));
    }
    a->Commit();
    a->DecRef();
    std::vector<ArchiveFileInfo> entries;
    ASSERT_TRUE(ArchiveTesting::ReadTable(posix, &entries));
    u64 offsetOf2 = 0;
    for (auto& e : entries)
        if (e.fileId == 2)
            offsetOf2 = e.offset;
    ASSERT_TRUE(ArchiveTesting::RewriteTable(posix, [&](std::vector<ArchiveFileInfo>& t) {
        for (auto& e : t) {
            switch (e.fileId) {
            case 1: e.offset = 1ull << 40; break;              // past the end of the file
            case 3: e.offset = offsetOf2; break;                // on top of file 2
            case 4: e.storedSize = 5; break;                    // no image has that size
            case 5: e.offset = 7; break;                        // not on a block boundary
            case 6: e.offset = 0; break;                        // over the headers
            case 7: e.size = 0xFFFFFFFFu; break;                // impossible size
            default: break;
            }
        }
    }));
    u32 flag = 0;
    s_progress.clear();
    a = Open(ARCHIVE_OPEN_EXCLUSIVE, &flag, nullptr, OnProgress);
    ASSERT_TRUE(a);
    EXPECT_EQ(flag, 1u);
    ASSERT_FALSE(s_progress.empty());
    EXPECT_EQ(s_progress.back(), std::make_pair(8u, 8u));
    TArray<u32> dropped;
    a->GetRepairList(&dropped);
    std::vector<u32> ids(dropped.begin(), dropped.end());
    std::sort(ids.begin(), ids.end());
    // Files 2 and 3 overlap: the first one in the file stays.
    EXPECT_EQ(ids, (std::vector<u32>{1, 3, 4, 5, 6, 7}));
    for (u32 id : {2u, 8u}) {
        TArray<u8> out;
        ASSERT_TRUE(a->ReadFile(id, 0, &out)) << id;
        EXPECT_TRUE(ToBytes(out) == Random(1000 * id, id));
    }
    a->DecRef();
    // The repair was committed: the next open finds nothing wrong.
    flag = 0;
    a = Open(ARCHIVE_OPEN_EXCLUSIVE, &flag);
    EXPECT_EQ(flag, 0u);
    a->DecRef();
}

TEST_F(ArchiveFixture, DamagedHeadersAndTablesFallBackOrStartEmpty) {
    const Bytes d = Random(3000, 1);
    CArchive* a = Open();
    a->WriteFile(1, 1, 0, d.data(), 3000);
    a->Commit();  // generation 2 in slot 1
    a->WriteFile(2, 2, 0, d.data(), 3000);
    a->Commit();  // generation 3 in slot 0
    a->DecRef();
    // The newest header damaged: the previous generation (only file 1) comes back.
    ASSERT_TRUE(ArchiveTesting::FlipByte(posix, 20));
    u32 flag = 0;
    a = Open(ARCHIVE_OPEN_EXCLUSIVE, &flag);
    ASSERT_TRUE(a);
    EXPECT_EQ(flag, 1u);
    EXPECT_TRUE(a->HasFile(1));
    EXPECT_FALSE(a->HasFile(2));
    a->DecRef();
    // Both headers garbage: an empty archive, flagged.
    ASSERT_TRUE(ArchiveTesting::FlipByte(posix, 20));
    ASSERT_TRUE(ArchiveTesting::FlipByte(posix, ARCHIVE_BLOCK_BYTES + 20));
    flag = 0;
    a = Open(ARCHIVE_OPEN_EXCLUSIVE, &flag);
    ASSERT_TRUE(a);
    EXPECT_EQ(flag, 1u);
    TArray<ArchiveFileInfo> files;
    a->GetFiles(&files);
    EXPECT_EQ(files.Count(), 0u);
    a->DecRef();
}

// ---- Modes --------------------------------------------------------------------------------------

TEST_F(ArchiveFixture, MissingArchiveIsCreatedOnlyInExclusiveMode) {
    u32 error = 0;
    EXPECT_FALSE(Open(ARCHIVE_OPEN_SHARED, nullptr, &error));
    EXPECT_EQ(error, FILE_ERROR_NOT_FOUND);
    CArchive* a = Open();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->GetGeneration(), 1u);
    a->DecRef();
    struct stat st;
    ASSERT_EQ(stat(posix.c_str(), &st), 0);
    // Another program's archive is refused.
    EXPECT_FALSE(CArchive::Open(path.c_str(), 7, ARCHIVE_OPEN_EXCLUSIVE, &error, nullptr, nullptr));
    EXPECT_EQ(error, FILE_ERROR_ACCESS_DENIED);
}

TEST_F(ArchiveFixture, TwoProcessesShareMode5AndMode3Excludes) {
    CArchive* a = Open();
    a->DecRef();
    CArchive* shared = Open(ARCHIVE_OPEN_SHARED);
    ASSERT_TRUE(shared);
    EXPECT_IN_CHILD({
        u32 error = 0;
        CArchive* other = CArchive::Open(path.c_str(), 101, ARCHIVE_OPEN_SHARED, &error, nullptr,
                                         nullptr);
        EXPECT_TRUE(other);
        if (other)
            other->DecRef();
        EXPECT_FALSE(CArchive::Open(path.c_str(), 101, ARCHIVE_OPEN_EXCLUSIVE, &error, nullptr,
                                    nullptr));
        EXPECT_EQ(error, FILE_ERROR_SHARING);
    });
    shared->DecRef();
    CArchive* exclusive = Open();
    ASSERT_TRUE(exclusive);
    EXPECT_IN_CHILD({
        u32 error = 0;
        EXPECT_FALSE(CArchive::Open(path.c_str(), 101, ARCHIVE_OPEN_SHARED, &error, nullptr,
                                    nullptr));
        EXPECT_EQ(error, FILE_ERROR_SHARING);
    });
    exclusive->DecRef();
}

TEST_F(ArchiveFixture, SharedModeDisallowsWrites) {
    CArchive* a = Open();
    a->WriteFile(3, 3, 0, "abc", 3, ARCHIVE_WRITE_COMMIT);
    a->DecRef();
    a = Open(ARCHIVE_OPEN_SHARED);
    EXPECT_FALSE(FileWritesDisallowed());
    FileArchiveSetMain(a);
    EXPECT_TRUE(FileWritesDisallowed());
    EXPECT_FALSE(a->WriteFile(4, 4, 0, "x", 1));
    EXPECT_FALSE(a->DeleteFile(3));
    u32 error = 0;
    EXPECT_FALSE(FileArchiveOpen(nullptr, 3, 0, FILE_OPEN_WRITE, &error));
    EXPECT_EQ(error, FILE_ERROR_ACCESS_DENIED);
    File::CFile* f = FileArchiveOpen(nullptr, 3, 0, FILE_OPEN_READ, &error);
    ASSERT_TRUE(f);
    u32 bytes = 0;
    const void* data = File::Lock(f, &bytes);
    EXPECT_EQ(std::string(static_cast<const char*>(data), bytes), "abc");
    File::Unlock(f, data);
    f->DecRef();
    a->DecRef();
    FileArchiveClearMain();
    EXPECT_FALSE(FileWritesDisallowed());
    FileArchiveSetShared(1);
    EXPECT_TRUE(FileWritesDisallowed());
}

TEST_F(ArchiveFixture, ArchiveNamesGoThroughTheFileLayer) {
    CArchive* a = Open();
    FileArchiveSetMain(a);
    wchar name[ARCHIVE_NAME_CHARS];
    MakeArchiveFileName(0x10203, name);
    EXPECT_FALSE(File::Exists(name));
    u32 error = 0;
    EXPECT_FALSE(File::Open(name, FILE_OPEN_READ, &error));
    EXPECT_EQ(error, FILE_ERROR_NOT_FOUND);
    File::CFile* w = File::Open(name, FILE_OPEN_WRITE, &error);
    ASSERT_TRUE(w);
    EXPECT_TRUE(File::Write(w, "hello", 5, 0));
    EXPECT_TRUE(File::Write(w, "!", 1, 5));
    w->DecRef();
    EXPECT_TRUE(File::Exists(name));
    File::CFile* r = File::Open(name, FILE_OPEN_READ | FILE_OPEN_SHARED_READ, &error);
    ASSERT_TRUE(r);
    u32 bytes = 0;
    const char* data = static_cast<const char*>(File::Lock(r, &bytes));
    EXPECT_EQ(std::string(data, bytes), "hello!");
    EXPECT_EQ(data[bytes], 0);  // two zero bytes follow
    EXPECT_EQ(data[bytes + 1], 0);
    File::Unlock(r, data);
    EXPECT_EQ(File::GetSize(r, true), 6u);
    r->DecRef();
    EXPECT_FALSE(a->HasPendingChanges());  // file-layer writes commit
    EXPECT_TRUE(File::Delete(name));
    EXPECT_FALSE(File::Exists(name));
    FileArchiveInfo info = FileArchiveGetFileInfo(nullptr, 0x10203, 0);
    EXPECT_EQ(info.present, 0u);
    a->DecRef();
}

// ---- Trimming and large archives ----------------------------------------------------------------

bool KeepOdd(void*, const ArchiveFileInfo& e) {
    return e.fileId % 2 == 1;
}

TEST_F(ArchiveFixture, TrimKeepsWhatIsReferencedAndShrinksTheFile) {
    CArchive* a = Open();
    for (u32 id = 1; id <= 10; ++id) {
        const Bytes d = Random(100000 + id, id);
        a->WriteFile(id, id, 0, d.data(), u32(d.size()));
    }
    a->Commit();
    const u64 before = a->GetFileBytes();
    ASSERT_TRUE(a->Trim(KeepOdd, nullptr, nullptr, nullptr));
    const u64 after = a->GetFileBytes();
    EXPECT_LT(after, before * 2 / 3);
    struct stat st;
    ASSERT_EQ(stat(posix.c_str(), &st), 0);
    EXPECT_EQ(u64(st.st_size), after);
    a->DecRef();
    u32 flag = 0;
    a = Open(ARCHIVE_OPEN_EXCLUSIVE, &flag);
    EXPECT_EQ(flag, 0u);
    for (u32 id = 1; id <= 10; ++id) {
        TArray<u8> out;
        EXPECT_EQ(a->ReadFile(id, 0, &out), id % 2 == 1) << id;
        if (id % 2) {
            EXPECT_TRUE(ToBytes(out) == Random(100000 + id, id));
        }
    }
    a->DecRef();
}

TEST_F(ArchiveFixture, ArchivePastFourGiBIsReadAndWritten) {
    const Bytes d = Random(150000, 5);
    CArchive* a = Open();
    a->WriteFile(42, 42, 0, d.data(), u32(d.size()), ARCHIVE_WRITE_COMMIT);
    a->DecRef();
    const u64 far = (5ull << 30) + 3 * ARCHIVE_BLOCK_BYTES;
    ASSERT_TRUE(ArchiveTesting::MoveFile(posix, 42, far));
    u32 flag = 0;
    a = Open(ARCHIVE_OPEN_EXCLUSIVE, &flag);
    ASSERT_TRUE(a);
    EXPECT_EQ(flag, 0u);
    EXPECT_GT(a->GetFileBytes(), 5ull << 30);
    ArchiveFileInfo info;
    ASSERT_TRUE(a->GetFileInfo(42, 0, &info));
    EXPECT_EQ(info.offset, far);
    TArray<u8> out;
    ASSERT_TRUE(a->ReadFile(42, 0, &out));
    EXPECT_TRUE(ToBytes(out) == d);
    ASSERT_TRUE(a->ReadRange(42, 0, 149968, 32, nullptr, &out));
    EXPECT_TRUE(ToBytes(out) == Bytes(d.end() - 32, d.end()));
    // A write beside it survives a reopen.
    a->WriteFile(43, 43, 0, d.data(), 1000, ARCHIVE_WRITE_COMMIT);
    a->DecRef();
    a = Open();
    ASSERT_TRUE(a->ReadFile(42, 0, &out));
    EXPECT_TRUE(ToBytes(out) == d);
    EXPECT_TRUE(a->HasFile(43));
    a->DecRef();
}

}  // namespace
