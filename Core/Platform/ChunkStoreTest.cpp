#include "Core/Platform/ChunkStore.h"

#include "Core/Platform/Testing/AsyncFileTestUtil.h"
#include "Core/Platform/Sync.h"
#include "Testing/Testing.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <sys/resource.h>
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

// Holds every read report at its gate and records what it hears, in order.
class CHeldReadNotify final : public IFileAsyncNotify {
public:
    void OnRead(IFileAsync*, u32, u64, u32 bytes, void*) override {
        EXPECT_TRUE(gate.Pass());
        Add('R', bytes);
    }
    void OnWrite(IFileAsync*, u32, u64, u32 bytes, void*) override { Add('W', bytes); }
    void OnCloseAsync(IFileAsync*, u32, u64) override { Add('C', 0); }
    void OnSequence(IFileAsync*, u32) override { Add('S', 0); }
    void Add(char kind, u32 bytes) {
        std::lock_guard<std::mutex> guard(lock);
        events += kind;
        events += std::to_string(bytes);
    }
    std::string Events() {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
    Testing::CGate gate;
    std::mutex lock;
    std::string events;
};

// A read with nothing to transfer (wholly past the data of an open chunk) is reported from the
// File pool; a sequence queued after it still reports only once that report has returned.
TEST_F(ChunkStoreTest, SequenceWaitsForTheReportOfAReadWithoutPieces) {
    IFileAsyncChunked* store = OpenStore(MB, 2);
    ASSERT_TRUE(store);
    store->WriteSync(0, "data", 4);
    for (const u64 offset : {u64(100), u64(2)}) {  // wholly past the data; partly inside it
        SCOPED_TRACE(offset);
        CHeldReadNotify notify;
        char buffer[10];
        u32 read = 0;
        store->Read(offset, buffer, sizeof(buffer), &notify, &read);
        ASSERT_TRUE(notify.gate.WaitUntilHeld());
        u32 sequence = 0;
        u32 close = 0;
        store->InsertSequence(&notify, &sequence);
        store->CloseAsync(&notify, &close);
        ASSERT_TRUE(Testing::WaitUntilThreadsBlocked("ThreadPoolFile"));
        EXPECT_EQ(notify.Events(), "");
        EXPECT_FALSE(store->Wait(sequence, 0));
        EXPECT_FALSE(store->Wait(close, 0));
        notify.gate.Open();
        EXPECT_TRUE(store->Wait(close, SYNC_INFINITE));
        EXPECT_TRUE(store->Wait(sequence, SYNC_INFINITE));
        store->WaitAll();
        const std::string events = notify.Events();
        EXPECT_TRUE(events == (offset == 2 ? "R2S0C0" : "R0S0C0") ||
                    events == (offset == 2 ? "R2C0S0" : "R0C0S0"))
            << events;
    }
    store->Close();
}

// A chunk file that cannot be opened fails the operation with the open's error code; the
// process goes on and the store is left as it was.
TEST_F(ChunkStoreTest, AChunkThatCannotBeOpenedFailsTheOperation) {
    IFileAsyncChunked* store = OpenStore(MB, 2);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->TakeOpenError(), FILE_ERROR_NONE);
    // A directory where chunk 1 belongs: a write across chunks 0 and 1 moves nothing.
    ASSERT_EQ(mkdir((RootPosix() + "/0-1-2").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((RootPosix() + "/0-1-2/1.dat").c_str(), 0755), 0);
    CRecorder recorder;
    u32 id = 0;
    store->Write(MB - 2, "abcd", 4, &recorder, &id);
    EXPECT_NE(id, 0u);
    ASSERT_TRUE(store->Wait(id, SYNC_INFINITE));
    ASSERT_EQ(recorder.Events().size(), 1u);
    EXPECT_EQ(recorder.Events()[0].kind, 'W');
    EXPECT_EQ(recorder.Events()[0].bytes, 0u);
    EXPECT_EQ(store->TakeOpenError(), FILE_ERROR_NOT_FOUND);
    EXPECT_EQ(store->TakeOpenError(), FILE_ERROR_NONE);
    EXPECT_EQ(store->GetSize(), 0u);
    store->WriteSync(MB - 2, "abcd", 4);
    EXPECT_EQ(store->TakeOpenError(), FILE_ERROR_NOT_FOUND);
    EXPECT_EQ(store->GetSize(), 0u);
    EXPECT_EQ(Chunk("0-1-2", 0), "");

    // Out of descriptors: a read of an existing chunk fails with what FileAsyncOpen says then.
    store->WriteSync(10, "data", 4);
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    u32 openError = 0;
    EXPECT_EQ(FileAsyncOpen(Path("store/0-1-2/0.dat").c_str(), FILE_OPEN_READ, FILE_OPEN_EXISTING,
                            &openError, nullptr),
              nullptr);
    char buffer[4] = {'x', 'x', 'x', 'x'};
    CRecorder reader;
    store->Read(10, buffer, 4, &reader, &id);
    ASSERT_TRUE(store->Wait(id, SYNC_INFINITE));
    char sync[4] = {'x', 'x', 'x', 'x'};
    store->ReadSync(10, sync, 4);
    const u32 syncError = store->TakeOpenError();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_NE(openError, FILE_ERROR_NONE);
    EXPECT_EQ(syncError, openError);
    ASSERT_EQ(reader.Events().size(), 1u);
    EXPECT_EQ(reader.Events()[0].bytes, 0u);
    EXPECT_EQ(std::string(buffer, 4), "xxxx");
    EXPECT_EQ(std::string(sync, 4), std::string(4, '\0'));
    store->ReadSync(10, sync, 4);
    EXPECT_EQ(std::string(sync, 4), "data");
    EXPECT_EQ(store->TakeOpenError(), FILE_ERROR_NONE);
    store->Close();
}

// Data written far out in a sparse store (directories before it missing) is still there after
// a reopen.
TEST_F(ChunkStoreTest, SparseDataSurvivesAReopen) {
    IFileAsyncChunked* store = OpenStore(MB, 2);
    ASSERT_TRUE(store);
    store->WriteSync(4 * MB + 10, "far!", 4);
    char buffer[4] = {};
    store->ReadSync(4 * MB + 10, buffer, 4);
    EXPECT_EQ(std::string(buffer, 4), "far!");
    store->Close();
    EXPECT_FALSE(Exists("0-1-2"));
    // A directory of another layout and a look-alike name do not count.
    ASSERT_EQ(mkdir((RootPosix() + "/9-2-2").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((RootPosix() + "/07-1-2").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((RootPosix() + "/5-1-2").c_str(), 0755), 0);  // empty: passed over

    u64 size = 0;
    store = OpenStore(MB, 2, &size);
    ASSERT_TRUE(store);
    EXPECT_EQ(size, 4 * MB + 14);
    EXPECT_EQ(store->GetChunkCount(), 5u);
    memset(buffer, 0, sizeof(buffer));
    CRecorder recorder;
    u32 id = 0;
    store->Read(4 * MB + 10, buffer, 4, &recorder, &id);
    ASSERT_TRUE(store->Wait(id, SYNC_INFINITE));
    ASSERT_EQ(recorder.Events().size(), 1u);
    EXPECT_EQ(recorder.Events()[0].bytes, 4u);
    EXPECT_EQ(std::string(buffer, 4), "far!");
    store->Close();
}

// The last user of a chunk flushes and closes it without holding up the rest of the store: while
// the flush of chunk 0 is held, chunk 3 is written and read; chunk 0 opens again once it is gone.
TEST_F(ChunkStoreTest, AChunkFlushHoldsUpNoOtherChunk) {
    IFileAsyncChunked* store = OpenStore(MB, 2);
    ASSERT_TRUE(store);
    Testing::CGate gate;
    std::atomic<bool> holdNext{true};
    SetFlushHook([&] {
        if (holdNext.exchange(false)) {
            EXPECT_TRUE(gate.Pass());
        }
    });
    std::thread writer([&] { store->WriteSync(10, "zero", 4); });  // flushes chunk 0 at the end
    ASSERT_TRUE(gate.WaitUntilHeld());
    std::atomic<bool> done{false};
    std::string other(4, '?');
    std::thread elsewhere([&] {
        store->WriteSync(3 * MB, "tres", 4);
        store->ReadSync(3 * MB, other.data(), 4);
        done = true;
    });
    EXPECT_TRUE(Testing::WaitUntil([&] { return done.load(); }));
    std::string again(4, '?');
    std::thread reopen([&] { store->ReadSync(10, again.data(), 4); });  // waits for the close
    gate.Open();
    writer.join();
    elsewhere.join();
    reopen.join();
    EXPECT_EQ(other, "tres");
    EXPECT_EQ(again, "zero");
    EXPECT_EQ(store->TakeOpenError(), FILE_ERROR_NONE);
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
