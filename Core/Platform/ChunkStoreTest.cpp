#include "Core/Platform/ChunkStore.h"

#include "Core/Platform/Testing/AsyncFileTestUtil.h"
#include "Core/Platform/Sync.h"
#include "Testing/Testing.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace AsyncFileTest;

namespace {

class ChunkStoreTest : public CFileTestBase {
protected:
    static constexpr u32 MB = 1024 * 1024;

    std::u16string Root() const { return m_dir.SystemPath() + u"\\store"; }
    std::string RootPosix() const { return m_dir.File("store"); }

    IFileAsyncChunked* OpenStore(u32 chunkBytes, u32 perDirectory, u64* size = nullptr) {
        u32 error = 99;
        IFileAsyncChunked* store =
            FileAsyncChunkedOpen(Root().c_str(), chunkBytes, perDirectory, &error, size);
        EXPECT_TRUE(store) << "error " << error;
        return store;
    }

    std::string Chunk(const char* directory, u32 index) const {
        return m_dir.ReadFile("store/" + std::string(directory) + "/" + std::to_string(index) + ".dat");
    }
    bool Exists(const std::string& relative) const {
        struct stat st;
        return stat((RootPosix() + "/" + relative).c_str(), &st) == 0;
    }

};

// Chunks of 1 MB, two per directory: a 5.5 MB write lands in six chunk files in three
// directories, and reads anywhere in it (and past it) come back as one notification.
TEST_F(ChunkStoreTest, ChunksSpanFilesAndDirectories) {
    const u32 SIZE = 5 * MB + MB / 2;
    const std::vector<u8> data = RandomBytes(SIZE, 21);
    IFileAsyncChunked* store = OpenStore(MB, 2);
    ASSERT_TRUE(store);
    CRecorder written;
    u32 id = 0;
    store->Write(0, data.data(), SIZE, &written, &id);
    ASSERT_TRUE(store->Wait(id, SYNC_INFINITE));
    ASSERT_EQ(written.Events().size(), 1u);
    EXPECT_EQ(written.Events()[0].kind, 'W');
    EXPECT_EQ(written.Events()[0].id, id);
    EXPECT_EQ(written.Events()[0].bytes, SIZE);
    store->Close();

    const std::string bytes = AsString(data);
    const char* directories[] = {"0-1-2", "0-1-2", "1-1-2", "1-1-2", "2-1-2", "2-1-2"};
    for (u32 i = 0; i < 6; ++i)
        EXPECT_TRUE(Chunk(directories[i], i) == bytes.substr(i * MB, MB)) << "chunk " << i;
    EXPECT_TRUE(Exists("Lock.dat"));

    u64 size = 0;
    store = OpenStore(MB, 2, &size);
    ASSERT_TRUE(store);
    EXPECT_EQ(size, SIZE);
    EXPECT_EQ(store->GetChunkCount(), 6u);
    struct Case {
        u64 offset;
        u32 bytes;
        u32 reported;
    } cases[] = {
        {100, 1000, 1000},                          // inside one chunk
        {MB - 10, 20, 20},                          // across a chunk boundary
        {2 * MB - 5, 3 * MB, 3 * MB},               // across directories
        {MB, MB, MB},                               // ends on a boundary (an empty piece after)
        {5 * MB, MB, MB / 2},                       // past the end: what is there
        {6 * MB, 100, 0},                           // beyond the last chunk
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        for (bool sync : {false, true}) {
            std::vector<u8> buffer(c.bytes, 0xCC);
            if (sync) {
                store->ReadSync(c.offset, buffer.data(), c.bytes);
            } else {
                CRecorder recorder;
                store->Read(c.offset, buffer.data(), c.bytes, &recorder, &id);
                EXPECT_TRUE(store->Wait(id, SYNC_INFINITE));
                ASSERT_EQ(recorder.Events().size(), 1u);
                EXPECT_EQ(recorder.Events()[0].bytes, c.reported);
                EXPECT_EQ(recorder.Events()[0].offset, c.offset);
                EXPECT_EQ(recorder.Events()[0].buffer, buffer.data());
            }
            EXPECT_TRUE(memcmp(buffer.data(), data.data() + std::min<u64>(c.offset, SIZE),
                               c.reported) == 0);
            // Past the store: untouched by a queued read, zeros for a synchronous one.
            const u8 rest = sync ? 0 : 0xCC;
            EXPECT_TRUE(std::all_of(buffer.begin() + c.reported, buffer.end(),
                                    [rest](u8 b) { return b == rest; }));
        }
    }
    store->Close();
    // Reads create nothing.
    EXPECT_FALSE(Exists("3-1-2"));
    EXPECT_FALSE(Exists("2-1-2/6.dat"));
}

// A range that ends on a chunk boundary also touches the next chunk: a write creates it empty.
// With 16 MB chunks, 1 MB at 15.5 MB touches chunks 0 and 1 and is reported once.
TEST_F(ChunkStoreTest, WritesAcrossAndUpToABoundary) {
    IFileAsyncChunked* store = OpenStore(16 * MB, 4);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->GetSize(), 0u);
    EXPECT_EQ(store->GetChunkCount(), 0u);
    const std::vector<u8> data = RandomBytes(MB, 22);
    CRecorder recorder;
    store->Write(15 * MB + MB / 2, data.data(), MB, &recorder, nullptr);
    store->WaitAll();
    ASSERT_EQ(recorder.Events().size(), 1u);
    EXPECT_EQ(recorder.Events()[0].bytes, MB);
    EXPECT_EQ(m_dir.ReadFile("store/0-16-4/0.dat").substr(15 * MB + MB / 2), AsString(data).substr(0, MB / 2));
    EXPECT_EQ(Chunk("0-16-4", 1), AsString(data).substr(MB / 2));
    EXPECT_EQ(store->GetSize(), 16 * MB + MB / 2);
    EXPECT_EQ(store->GetChunkCount(), 2u);

    // Up to the end of chunk 1: chunk 2 appears, empty.
    store->WriteSync(32 * MB - MB, data.data(), MB);
    EXPECT_TRUE(Exists("0-16-4/2.dat"));
    EXPECT_EQ(Chunk("0-16-4", 2), "");
    EXPECT_EQ(store->GetSize(), 32 * MB);
    EXPECT_EQ(store->GetChunkCount(), 3u);
    store->Close();
}

TEST_F(ChunkStoreTest, SizeOfTwentyMegabytesInSixteenMegabyteChunks) {
    {
        u64 size = 99;
        IFileAsyncChunked* store = OpenStore(16 * MB, 2, &size);
        ASSERT_TRUE(store);
        EXPECT_EQ(size, 0u);
        const std::vector<u8> data = RandomBytes(20 * MB, 23);
        store->Write(0, data.data(), 20 * MB, nullptr, nullptr);
        store->WaitAll();
        store->Close();
    }
    u64 size = 0;
    IFileAsyncChunked* store = OpenStore(16 * MB, 2, &size);
    ASSERT_TRUE(store);
    EXPECT_EQ(size, 20 * MB);
    EXPECT_EQ(store->GetChunkCount(), 2u);
    store->Close();
}

// Holes inside the store (a chunk never written, a chunk shorter than the next one's start) read
// as zeros; the read reports up to the last byte the store holds in the range.
TEST_F(ChunkStoreTest, HolesInsideTheStoreReadAsZeros) {
    IFileAsyncChunked* store = OpenStore(MB, 4);
    ASSERT_TRUE(store);
    store->WriteSync(0, "head", 4);
    store->WriteSync(2 * MB + 10, "tail", 4);
    std::vector<u8> buffer(3 * MB, 0xCC);
    CRecorder recorder;
    store->Read(0, buffer.data(), 3 * MB, &recorder, nullptr);
    store->WaitAll();
    ASSERT_EQ(recorder.Events().size(), 1u);
    EXPECT_EQ(recorder.Events()[0].bytes, 2 * MB + 14);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 4), "head");
    EXPECT_TRUE(std::all_of(buffer.begin() + 4, buffer.begin() + 2 * MB + 10, [](u8 b) { return b == 0; }));
    EXPECT_EQ(std::string(buffer.begin() + 2 * MB + 10, buffer.begin() + 2 * MB + 14), "tail");
    EXPECT_TRUE(std::all_of(buffer.begin() + 2 * MB + 14, buffer.end(), [](u8 b) { return b == 0xCC; }));
    store->Close();
}

// Batches of queued writes that do not overlap, then reads anywhere, against a plain byte array.
TEST_F(ChunkStoreTest, RandomTransfersMatchAPlainByteArray) {
    constexpr u32 CHUNK = 64 * 1024;
    IFileAsyncChunked* store = OpenStore(CHUNK, 3);
    ASSERT_TRUE(store);
    std::vector<u8> model;
    std::mt19937 random(24);
    std::vector<std::vector<u8>> buffers;
    for (int round = 0; round < 12; ++round) {
        // Up to six writes in flight at once, in disjoint slots of 40 KB.
        buffers.clear();
        for (u32 slot = 0; slot < 6; ++slot) {
            if (random() % 3 == 0)
                continue;
            const u64 offset = slot * 40000ull + random() % 1000 + (round % 4) * 240000ull;
            const u32 size = 1 + random() % 38000;
            buffers.push_back(RandomBytes(size, random()));
            const std::vector<u8>& bytes = buffers.back();
            if (model.size() < offset + bytes.size())
                model.resize(offset + bytes.size(), 0);
            std::copy(bytes.begin(), bytes.end(), model.begin() + offset);
            if (random() % 2)
                store->Write(offset, bytes.data(), u32(bytes.size()), nullptr, nullptr);
            else
                store->WriteSync(offset, bytes.data(), u32(bytes.size()));
        }
        store->WaitAll();
        for (int r = 0; r < 8; ++r) {
            const u64 offset = random() % (model.size() + 1000);
            const u32 bytes = random() % 200000;
            std::vector<u8> buffer(bytes, 0xCC);
            CRecorder recorder;
            store->Read(offset, buffer.data(), bytes, &recorder, nullptr);
            store->WaitAll();
            const u32 expected = offset >= model.size() ? 0 : u32(std::min<u64>(bytes, model.size() - offset));
            ASSERT_EQ(recorder.Events().size(), 1u);
            ASSERT_EQ(recorder.Events()[0].bytes, expected) << offset << " " << bytes;
            ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + expected, model.begin() + offset));
        }
    }
    EXPECT_EQ(store->GetSize(), model.size());
    store->Close();
}

// A sequence or close step reports after every operation queued before it, on any chunk.
TEST_F(ChunkStoreTest, SequenceAndCloseStepWaitForEveryEarlierOperation) {
    CRecorder recorder;
    Testing::CGate gate;
    IFileAsyncChunked* store = OpenStore(MB, 2);
    ASSERT_TRUE(store);
    // Nothing in flight: reported at once, on the calling thread.
    u32 first = 0;
    store->InsertSequence(&recorder, &first);
    ASSERT_EQ(recorder.Events().size(), 1u);
    EXPECT_EQ(recorder.Events()[0].kind, 'S');
    EXPECT_EQ(recorder.Events()[0].id, first);

    SetScript([&](bool write, u64, u32 bytes) -> u32 {
        if (write && bytes == 100) {
            EXPECT_TRUE(gate.Pass());
        }
        return 0;
    });
    const std::vector<u8> data = RandomBytes(300, 25);
    store->Write(10, data.data(), 100, &recorder, nullptr);  // chunk 0, held
    ASSERT_TRUE(gate.WaitUntilHeld());
    store->Write(3 * MB, data.data() + 100, 200, &recorder, nullptr);  // chunk 3
    u32 sequence = 0;
    u32 close = 0;
    store->InsertSequence(&recorder, &sequence);
    store->CloseAsync(&recorder, &close);
    ASSERT_TRUE(recorder.WaitFor(2));  // the chunk 3 write
    // The File pool has done all it can while chunk 0 is held: the marker and the close wait.
    ASSERT_TRUE(Testing::WaitUntilThreadsBlocked("ThreadPoolFile"));
    EXPECT_EQ(recorder.Events().size(), 2u);
    EXPECT_FALSE(store->Wait(sequence, 0));
    EXPECT_FALSE(store->Wait(close, 10));
    gate.Open();
    EXPECT_TRUE(store->Wait(close, SYNC_INFINITE));
    EXPECT_TRUE(store->Wait(sequence, 0));
    ASSERT_TRUE(recorder.WaitFor(5));
    std::vector<FileEvent> events = recorder.Events();
    EXPECT_EQ(events[2].kind, 'W');
    EXPECT_EQ(events[2].bytes, 100u);
    std::string tail = {events[3].kind, events[4].kind};
    std::sort(tail.begin(), tail.end());
    EXPECT_EQ(tail, "CS");
    store->Close();
}

// "Lock.dat" keeps a second store on the same root out: in this process by its share mode, in
// another by its lock.
TEST_F(ChunkStoreTest, LockFileExcludesASecondStoreAlsoInAnotherProcess) {
    int toChild[2];
    int toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    const std::u16string root = Root();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Forked before the parent opens its store, so only the lock can refuse it.
        char go;
        u8 results[2];
        for (u8& result : results) {
            if (read(toChild[0], &go, 1) != 1)
                _exit(3);
            u32 error = 0;
            IFileAsyncChunked* store = FileAsyncChunkedOpen(root.c_str(), MB, 2, &error, nullptr);
            result = store ? 0xFF : u8(error);
            if (store)
                store->Close();
            if (write(toParent[1], &result, 1) != 1)
                _exit(3);
        }
        _exit(0);
    }
    IFileAsyncChunked* store = OpenStore(MB, 2);
    ASSERT_TRUE(store);
    u32 error = 0;
    EXPECT_EQ(FileAsyncChunkedOpen(root.c_str(), MB, 2, &error, nullptr), nullptr);
    EXPECT_EQ(error, FILE_ERROR_SHARING);
    u8 result = 0;
    ASSERT_EQ(write(toChild[1], "1", 1), 1);
    ASSERT_EQ(read(toParent[0], &result, 1), 1);
    EXPECT_EQ(result, FILE_ERROR_SHARING) << "the other process opened the store";
    store->Close();
    ASSERT_EQ(write(toChild[1], "2", 1), 1);
    ASSERT_EQ(read(toParent[0], &result, 1), 1);
    EXPECT_EQ(result, 0xFF) << "the other process could not open the freed store";
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
        close(fd);
    // Free again for this process too.
    store = OpenStore(MB, 2);
    ASSERT_TRUE(store);
    store->Close();
}

TEST_F(ChunkStoreTest, UnsupportedOperationsAssert) {
    IFileAsyncChunked* store = OpenStore(MB, 2);
    ASSERT_TRUE(store);
    EXPECT_ASSERT(store->GetLastWriteTime(), "GetLastWriteTime not supported in CFileAsyncChunked");
    EXPECT_ASSERT(store->SetLastWriteTime(1), "SetLastWriteTime not supported in CFileAsyncChunked");
    EXPECT_ASSERT(store->InsertSequence(nullptr, nullptr),
                  "Inserting sequence without notify interface makes no sense");
    CRecorder recorder;
    EXPECT_ASSERT(store->CloseAsync(5, &recorder, nullptr),
                  "Non-MAX_QWORD truncation not supported in CFileAsyncChunked");
    EXPECT_ASSERT(store->Close(5), "Non-MAX_QWORD truncation not supported in CFileAsyncChunked");
    store->Close();
    u32 error = 0;
    EXPECT_EQ(FileAsyncChunkedOpen(u"C:\\store", MB, 2, &error, nullptr), nullptr);
    EXPECT_EQ(error, FILE_ERROR_BAD_PATH);
}

}  // namespace
