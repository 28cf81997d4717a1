#include "Core/Platform/AsyncFile.h"

#include "Core/Platform/Testing/AsyncFileTestUtil.h"
#include "Core/Platform/File.h"
#include "Core/Platform/Platform.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Core/Platform/ThreadPool.h"
#include "Testing/Testing.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace AsyncFileTest;

namespace {

class AsyncFileTest : public CFileTestBase {
protected:
    static constexpr u32 MB = 1024 * 1024;

    IFileAsync* Open(const char* name, u32 flags, u32 mode = FILE_OPEN_ALWAYS) {
        u32 error = 99;
        IFileAsync* file = FileAsyncOpen(Path(name).c_str(), flags, mode, &error, nullptr);
        EXPECT_TRUE(file) << name << " error " << error;
        return file;
    }

};

// ---- Opening -----------------------------------------------------------------------------------

TEST_F(AsyncFileTest, OpenFailuresGiveTheirErrorCodes) {
    m_dir.WriteFile("exists.bin", "data");
    mkdir(m_dir.File("folder").c_str(), 0777);
    const std::u16string longName = Path(std::string(300, 'x').c_str());
    struct Case {
        const char* what;
        std::u16string path;
        u32 flags;
        u32 mode;
        u32 error;
    } cases[] = {
        {"missing file", Path("missing.bin"), FILE_OPEN_READ, FILE_OPEN_EXISTING, FILE_ERROR_NOT_FOUND},
        {"missing folder", Path("nowhere/x.bin"), FILE_OPEN_WRITE, FILE_OPEN_ALWAYS, FILE_ERROR_NOT_FOUND},
        {"a directory", Path("folder"), FILE_OPEN_READ, FILE_OPEN_EXISTING, FILE_ERROR_NOT_FOUND},
        {"a directory for writing", Path("folder"), FILE_OPEN_WRITE, FILE_OPEN_ALWAYS, FILE_ERROR_NOT_FOUND},
        {"a device", u"\\dev\\null", FILE_OPEN_READ, FILE_OPEN_EXISTING, FILE_ERROR_NOT_FOUND},
        {"create new over a file", Path("exists.bin"), FILE_OPEN_WRITE, FILE_OPEN_CREATE_NEW, FILE_ERROR_ACCESS_DENIED},
        {"a drive letter", u"C:\\Ov2.dat", FILE_OPEN_READ, FILE_OPEN_EXISTING, FILE_ERROR_BAD_PATH},
        {"261 characters or more", longName, FILE_OPEN_READ, FILE_OPEN_ALWAYS, FILE_ERROR_BAD_PATH},
        {"a file used as a folder", Path("exists.bin/x.bin"), FILE_OPEN_READ, FILE_OPEN_EXISTING, FILE_ERROR_BAD_PATH},
    };
    for (const Case& c : cases) {
        u32 error = 99;
        u64 size = 77;
        EXPECT_EQ(FileAsyncOpen(c.path.c_str(), c.flags, c.mode, &error, &size), nullptr) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
    EXPECT_EQ(m_dir.ReadFile("exists.bin"), "data");
}

TEST_F(AsyncFileTest, OpenModesCreateKeepOrTruncate) {
    struct Case {
        u32 mode;
        bool exists;
        u64 size;
        const char* contents;
    } cases[] = {
        {FILE_OPEN_CREATE_NEW, false, 0, ""},
        {FILE_OPEN_CREATE_ALWAYS, false, 0, ""},
        {FILE_OPEN_CREATE_ALWAYS, true, 0, ""},
        {FILE_OPEN_EXISTING, true, 6, "abcdef"},
        {FILE_OPEN_ALWAYS, true, 6, "abcdef"},
        {FILE_OPEN_ALWAYS, false, 0, ""},
    };
    for (const Case& c : cases) {
        unlink(m_dir.File("m.bin").c_str());
        if (c.exists)
            m_dir.WriteFile("m.bin", "abcdef");
        u32 error = 99;
        u64 size = 99;
        IFileAsync* file =
            FileAsyncOpen(Path("m.bin").c_str(), FILE_OPEN_WRITE, c.mode, &error, &size);
        ASSERT_TRUE(file) << c.mode;
        EXPECT_EQ(error, 0u);
        EXPECT_EQ(size, c.size) << c.mode;
        file->Close();
        EXPECT_EQ(m_dir.ReadFile("m.bin"), c.contents) << c.mode;
    }
}

// Windows share modes, kept within the process: the second open must be allowed by the first's
// sharing and must itself share what the first one uses.
TEST_F(AsyncFileTest, ShareModesDecideWhetherASecondOpenSucceeds) {
    constexpr u32 R = FILE_OPEN_READ, RW = FILE_OPEN_WRITE, SR = FILE_OPEN_SHARED_READ,
                  SW = FILE_OPEN_SHARED_WRITE;
    struct Case {
        u32 first;
        u32 second;
        u32 error;
    } cases[] = {
        {R, R, FILE_ERROR_NONE},              // reading alone always shares reading
        {R, RW, FILE_ERROR_SHARING},          // the reader does not share writing
        {R | SW, RW, FILE_ERROR_SHARING},     // the writer does not share the reader's reading
        {R | SW, RW | SR, FILE_ERROR_NONE},
        {RW, R, FILE_ERROR_SHARING},          // exclusive
        {RW | SR, R, FILE_ERROR_SHARING},     // the reader must share the writer's writing
        {RW | SR, R | SW, FILE_ERROR_NONE},
        {RW | SR | SW, RW | SR | SW, FILE_ERROR_NONE},
    };
    m_dir.WriteFile("s.bin", "shared");
    for (const Case& c : cases) {
        IFileAsync* first = Open("s.bin", c.first, FILE_OPEN_EXISTING);
        ASSERT_TRUE(first);
        u32 error = 99;
        IFileAsync* second =
            FileAsyncOpen(Path("s.bin").c_str(), c.second, FILE_OPEN_EXISTING, &error, nullptr);
        EXPECT_EQ(error, c.error) << c.first << " then " << c.second;
        EXPECT_EQ(second != nullptr, c.error == FILE_ERROR_NONE);
        if (second)
            second->Close();
        first->Close();
        // Once the first is closed nothing stands in the way.
        second = Open("s.bin", c.second, FILE_OPEN_EXISTING);
        if (second)
            second->Close();
    }
}

TEST_F(AsyncFileTest, CreateAlwaysRefusedBySharingLeavesTheFileAlone) {
    m_dir.WriteFile("keep.bin", "precious");
    IFileAsync* holder = Open("keep.bin", FILE_OPEN_WRITE, FILE_OPEN_EXISTING);
    ASSERT_TRUE(holder);
    u32 error = 0;
    EXPECT_EQ(FileAsyncOpen(Path("keep.bin").c_str(), FILE_OPEN_WRITE, FILE_OPEN_CREATE_ALWAYS,
                            &error, nullptr),
              nullptr);
    EXPECT_EQ(error, FILE_ERROR_SHARING);
    holder->Close();
    EXPECT_EQ(m_dir.ReadFile("keep.bin"), "precious");
}

// ---- Queued operations ---------------------------------------------------------------------------

TEST_F(AsyncFileTest, CompletionsOutOfOrderRetireInQueueOrder) {
    ThreadPoolGetComputeThreadCount();  // starts the pools
    ASSERT_GE(ThreadPoolGetThreadCount(THREAD_POOL_FILE), 2u);
    const std::vector<u8> data = RandomBytes(3 * 4096, 1);
    m_dir.WriteFile("order.bin", AsString(data));
    std::vector<u8> buffer(data.size());
    CRecorder recorder;
    Testing::CGate gate;
    SetScript([&](bool, u64 offset, u32) -> u32 {
        if (offset == 0) {
            EXPECT_TRUE(gate.Pass());
        }
        return 0;
    });
    IFileAsync* file = Open("order.bin", FILE_OPEN_READ, FILE_OPEN_EXISTING);
    ASSERT_TRUE(file);
    u32 ids[3];
    // The first read is held on one pool thread; the others are queued once it is held, so that
    // another thread takes them.
    file->Read(0, buffer.data(), 4096, &recorder, &ids[0]);
    ASSERT_TRUE(gate.WaitUntilHeld());
    for (u32 i = 1; i < 3; ++i)
        file->Read(i * 4096, buffer.data() + i * 4096, 4096, &recorder, &ids[i]);
    u32 sequenceId = 0;
    file->InsertSequence(&recorder, &sequenceId);
    EXPECT_TRUE(ids[0] && ids[1] == ids[0] + 1 && ids[2] == ids[1] + 1 && sequenceId == ids[2] + 1);

    // The other two complete, but none of them retires before the held one.
    ASSERT_TRUE(recorder.WaitFor(2));
    EXPECT_FALSE(file->Wait(ids[0], 0));
    EXPECT_FALSE(file->Wait(ids[1], 0));
    EXPECT_FALSE(file->Wait(ids[2], 0));
    EXPECT_FALSE(file->Wait(ids[2], 50));
    gate.Open();
    EXPECT_TRUE(file->Wait(sequenceId, SYNC_INFINITE));
    ASSERT_TRUE(recorder.WaitFor(4));
    std::vector<FileEvent> events = recorder.Events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2].kind, 'R');
    EXPECT_EQ(events[2].id, ids[0]);  // the held read reports last of the three
    EXPECT_EQ(events[3].kind, 'S');
    EXPECT_EQ(events[3].id, sequenceId);
    for (u32 id : ids)
        EXPECT_TRUE(file->Wait(id, 0));
    EXPECT_EQ(buffer, data);
    file->Close();
}

TEST_F(AsyncFileTest, WaitOnARetiredIdReturnsAtOnce) {
    IFileAsync* file = Open("w.bin", FILE_OPEN_WRITE);
    ASSERT_TRUE(file);
    const char text[] = "retired";
    u32 id = 0;
    file->Write(0, text, sizeof(text), nullptr, &id);
    ASSERT_TRUE(file->Wait(id, SYNC_INFINITE));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(file->Wait(id, SYNC_INFINITE));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_ASSERT(file->Wait(0, 0), "ioId");
    file->Close();
}

// Writes queued behind a close step reach the disk only after its flush and truncation; each
// close step releases the writes up to the next one.
TEST_F(AsyncFileTest, WritesQueuedBehindCloseAsyncWaitForIt) {
    const std::vector<u8> first = RandomBytes(MB, 2);
    CRecorder recorder;
    Testing::CGate gate;
    SetScript([&](bool write, u64 offset, u32 bytes) -> u32 {
        if (write && offset == 0 && bytes == MB) {
            EXPECT_TRUE(gate.Pass());
        }
        return 0;
    });
    IFileAsync* file = Open("c.bin", FILE_OPEN_WRITE, FILE_OPEN_CREATE_ALWAYS);
    ASSERT_TRUE(file);
    const char second[] = "second";
    const char third[] = "third";
    file->Write(0, first.data(), MB, &recorder, nullptr);
    file->CloseAsync(1000, &recorder, nullptr);
    file->Write(2000, second, 6, &recorder, nullptr);
    file->CloseAsync(2003, &recorder, nullptr);
    file->Write(3000, third, 5, &recorder, nullptr);
    ASSERT_TRUE(gate.WaitUntilHeld());
    // The File pool has done all it can while the write is held: nothing behind it went to disk.
    ASSERT_TRUE(Testing::WaitUntilThreadsBlocked("ThreadPoolFile"));
    EXPECT_EQ(Log().Find(Line("write", 2000, 6)), -1);
    EXPECT_EQ(Log().Find(Line("write", 3000, 5)), -1);
    gate.Open();
    file->WaitAll();
    // The second close step waits for the write before it (the content shows the rest: a write
    // issued before its close step would have been cut by the truncation).
    const int secondWrite = Log().Find(Line("write", 2000, 6));
    EXPECT_GE(secondWrite, 0);
    EXPECT_LT(secondWrite, Log().Find(Line("OnCloseAsync", 2003, 0)));
    file->Close();
    std::string expected = AsString(first).substr(0, 1000) + std::string(1000, '\0') + "sec" +
                           std::string(997, '\0') + "third";
    EXPECT_EQ(m_dir.ReadFile("c.bin"), expected);
}

// A transient failure cuts the transfer into pieces of at most 4 MB; the caller hears once, with
// the whole size. Both directions, queued and synchronous.
TEST_F(AsyncFileTest, TransientFailureSplitsIntoFourMegabytePiecesAndRetries) {
    constexpr u32 SIZE = 10 * MB;
    const std::vector<u8> data = RandomBytes(SIZE, 3);
    struct Case {
        const char* what;
        bool write;
        bool sync;
    } cases[] = {
        {"queued read", false, false},
        {"queued write", true, false},
        {"synchronous read", false, true},
        {"synchronous write", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileAsyncResetForTests();
        m_dir.WriteFile("big.bin", c.write ? std::string() : AsString(data));
        std::atomic<u32> failures{0};
        std::vector<std::pair<u64, u32>> calls;
        std::mutex callsLock;
        SetScript([&](bool write, u64 offset, u32 bytes) -> u32 {
            EXPECT_EQ(write, c.write);
            std::lock_guard<std::mutex> guard(callsLock);
            calls.emplace_back(offset, bytes);
            if (bytes == SIZE && failures.fetch_add(1) == 0)
                return ENOMEM;
            return 0;
        });
        IFileAsync* file = Open("big.bin", FILE_OPEN_WRITE, FILE_OPEN_EXISTING);
        ASSERT_TRUE(file);
        std::vector<u8> buffer(c.write ? data : std::vector<u8>(SIZE));
        CRecorder recorder;
        if (c.sync) {
            if (c.write)
                file->WriteSync(0, buffer.data(), SIZE);
            else
                file->ReadSync(0, buffer.data(), SIZE);
        } else {
            if (c.write)
                file->Write(0, buffer.data(), SIZE, &recorder, nullptr);
            else
                file->Read(0, buffer.data(), SIZE, &recorder, nullptr);
            file->WaitAll();
            std::vector<FileEvent> events = recorder.Events();
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].kind, c.write ? 'W' : 'R');
            EXPECT_EQ(events[0].bytes, SIZE);
            EXPECT_EQ(events[0].buffer, buffer.data());
        }
        file->Close();
        ClearScript();
        std::sort(calls.begin(), calls.end());
        const std::vector<std::pair<u64, u32>> expected = {
            {0, 4 * MB}, {0, SIZE}, {4 * MB, 4 * MB}, {8 * MB, 2 * MB}};
        EXPECT_EQ(calls, expected);
        if (c.write) {
            EXPECT_TRUE(m_dir.ReadFile("big.bin") == AsString(data));
        } else {
            EXPECT_TRUE(buffer == data);
        }
    }
}

TEST_F(AsyncFileTest, ThirtyTransientFailuresWithinTenSecondsAreRetried) {
    // In a child, so that a fatal error fails the test instead of ending the test program.
    EXPECT_EXIT(
        {
            Testing::CFakeClock clock;
            std::atomic<u32> failures{0};
            SetScript([&](bool, u64, u32) -> u32 { return failures.fetch_add(1) < 30 ? EAGAIN : 0; });
            IFileAsync* file = Open("t.bin", FILE_OPEN_WRITE);
            const char text[] = "persist";
            file->WriteSync(0, text, sizeof(text));
            char back[sizeof(text)] = {};
            // A new window after ten seconds: thirty more are allowed.
            clock.AdvanceMs(10001);
            failures = 0;
            CRecorder recorder;
            file->Read(0, back, sizeof(back), &recorder, nullptr);
            file->WaitAll();
            file->Close();
            ClearScript();
            exit(strcmp(back, text) == 0 && failures == 31 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

void PrintDiskError(const wchar* path, u32 kind) {
    std::u16string text(path);
    fprintf(stderr, "disk error %u on %s\n", kind, AsciiText(text).c_str());
    fflush(stderr);
}

// Every fatal disk error ends the process after the callback has seen the file's path. Transient
// shortages end it at the 31st failure within the window: a 32nd attempt would succeed.
TEST_F(AsyncFileTest, FatalDiskErrorsEndTheProcessNamingTheFile) {
    struct Case {
        const char* what;
        u32 error;     // injected
        u32 failures;  // on this many transfers, then none
        bool write;
        bool sync;
        const char* message;
        u32 kind;
    } cases[] = {
        {"31 transient failures", ENOMEM, 31, false, false,
         "Fatal disk-error \\(12: Cannot allocate memory\\) on read", FILE_DISK_ERROR_DEVICE},
        {"31 transient failures, synchronous", EAGAIN, 31, true, true,
         "Fatal disk-error \\(11: Resource temporarily unavailable\\) on write", FILE_DISK_ERROR_OTHER},
        {"an I/O error", EIO, 1, true, false, "Fatal disk-error \\(5: Input/output error\\) on write",
         FILE_DISK_ERROR_DEVICE},
        {"a full disk", ENOSPC, 1, true, false, "Ran out of hard-drive space \\(28\\)",
         FILE_DISK_ERROR_FULL},
        {"a bad handle", EBADF, 1, false, true, "Fatal disk-error \\(9: Bad file descriptor\\) on read",
         FILE_DISK_ERROR_OTHER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string pattern = "disk error " + std::to_string(c.kind) + " on .*fatal\\.bin.*" +
                                    Testing::ReportPattern(ERROR_TYPE_FATAL, c.message);
        EXPECT_OV_DEATH(
            {
                FileAsyncSetDiskErrorCallback(PrintDiskError);
                IFileAsync* file = Open("fatal.bin", FILE_OPEN_WRITE);
                file->WriteSync(0, "0123456789abcdef", 16);
                auto calls = std::make_shared<std::atomic<u32>>(0);
                SetScript([c, calls](bool, u64, u32) -> u32 {
                    return calls->fetch_add(1) < c.failures ? c.error : 0;
                });
                char buffer[16] = {};
                if (c.sync && c.write)
                    file->WriteSync(0, buffer, sizeof(buffer));
                else if (c.sync)
                    file->ReadSync(0, buffer, sizeof(buffer));
                else if (c.write)
                    file->Write(0, buffer, sizeof(buffer), nullptr, nullptr);
                else
                    file->Read(0, buffer, sizeof(buffer), nullptr, nullptr);
                file->WaitAll();
                file->Close();
            },
            pattern);
    }
}

// Reading past the end is fatal unless the file was opened for short reads: then the read
// reports what is there and the rest of the buffer reads as zeros.
TEST_F(AsyncFileTest, ReadingPastTheEndIsFatalUnlessShortReadsWereAskedFor) {
    m_dir.WriteFile("short.bin", "0123456789");
    for (bool sync : {false, true}) {
        IFileAsync* file = Open("short.bin", FILE_OPEN_READ | FILE_OPEN_SHORT_READ, FILE_OPEN_EXISTING);
        ASSERT_TRUE(file);
        char buffer[16];
        memset(buffer, 'x', sizeof(buffer));
        if (sync) {
            file->ReadSync(4, buffer, sizeof(buffer));
        } else {
            CRecorder recorder;
            file->Read(4, buffer, sizeof(buffer), &recorder, nullptr);
            file->WaitAll();
            ASSERT_EQ(recorder.Events().size(), 1u);
            EXPECT_EQ(recorder.Events()[0].bytes, 6u);
        }
        EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string("456789") + std::string(10, '\0'));
        file->Close();
    }
    EXPECT_OV_DEATH(
        {
            IFileAsync* file = Open("short.bin", FILE_OPEN_READ, FILE_OPEN_EXISTING);
            char buffer[16];
            file->Read(4, buffer, sizeof(buffer), nullptr, nullptr);
            file->WaitAll();
        },
        Testing::ReportPattern(ERROR_TYPE_FATAL, "Fatal disk-error \\(61: No data available\\) on read"));
}

// Synchronous transfers run on the caller's thread, beside queued ones and in no order with them.
TEST_F(AsyncFileTest, SynchronousTransfersRunBesideQueuedOnes) {
    const std::vector<u8> queued = RandomBytes(64 * 1024, 4);
    CRecorder recorder;
    Testing::CGate gate;
    SetScript([&](bool write, u64 offset, u32) -> u32 {
        if (write && offset == 0) {
            EXPECT_TRUE(gate.Pass());
        }
        return 0;
    });
    IFileAsync* file = Open("sync.bin", FILE_OPEN_WRITE, FILE_OPEN_CREATE_ALWAYS);
    ASSERT_TRUE(file);
    const std::vector<u8> direct = RandomBytes(64 * 1024, 5);
    for (u32 i = 0; i < 8; ++i)
        file->Write(i * 8192, queued.data() + i * 8192, 8192, &recorder, nullptr);
    ASSERT_TRUE(gate.WaitUntilHeld());
    // The first queued write is held; the synchronous ones go ahead of it.
    file->WriteSync(MB, direct.data(), u32(direct.size()));
    std::vector<u8> back(direct.size());
    file->ReadSync(MB, back.data(), u32(back.size()));
    EXPECT_TRUE(back == direct);
    EXPECT_LT(recorder.Events().size(), 8u);
    gate.Open();
    file->WaitAll();
    EXPECT_EQ(recorder.Events().size(), 8u);
    std::vector<u8> written(queued.size());
    file->ReadSync(0, written.data(), u32(written.size()));
    EXPECT_TRUE(written == queued);
    file->Close();
}

TEST_F(AsyncFileTest, CloseTruncatesAndTheWriteTimeRoundTrips) {
    IFileAsync* file = Open("t.bin", FILE_OPEN_WRITE, FILE_OPEN_CREATE_ALWAYS);
    ASSERT_TRUE(file);
    file->WriteSync(0, "0123456789", 10);
    file->Close(4);
    EXPECT_EQ(m_dir.ReadFile("t.bin"), "0123");
    const u64 time = FILE_TIME_UNIX_EPOCH + 1234567890ull * 10000000ull + 4560000ull;
    file = Open("t.bin", FILE_OPEN_WRITE, FILE_OPEN_EXISTING);
    ASSERT_TRUE(file);
    file->SetLastWriteTime(time);
    EXPECT_EQ(file->GetLastWriteTime(), time);
    file->Close();
    EXPECT_EQ(FileGetWriteTime(Path("t.bin").c_str()), time);
    u64 size = 0;
    u32 error = 0;
    file = FileAsyncOpen(Path("t.bin").c_str(), FILE_OPEN_READ, FILE_OPEN_EXISTING, &error, &size);
    ASSERT_TRUE(file);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(file->GetLastWriteTime(), time);
    file->Close();
}

TEST_F(AsyncFileTest, ClosingWithAnOperationNotYetReportedAsserts) {
    char buffer[4];
    CRecorder recorder;
    Testing::CGate gate;
    SetScript([&](bool, u64, u32) -> u32 {
        EXPECT_TRUE(gate.Pass());
        return 0;
    });
    m_dir.WriteFile("busy.bin", "busy");
    IFileAsync* file = Open("busy.bin", FILE_OPEN_READ, FILE_OPEN_EXISTING);
    ASSERT_TRUE(file);
    file->Read(0, buffer, 4, &recorder, nullptr);
    ASSERT_TRUE(gate.WaitUntilHeld());
    const std::string text = "CFileAsync::Close, " + AsciiText(Path("busy.bin"));
    EXPECT_ASSERT(file->Close(), text.c_str());
    // The file is out of the way at once; the read still finishes on its handle.
    IFileAsync* again = Open("busy.bin", FILE_OPEN_WRITE, FILE_OPEN_EXISTING);
    gate.Open();
    EXPECT_TRUE(recorder.WaitFor(1));
    EXPECT_EQ(std::string(buffer, 4), "busy");
    if (again)
        again->Close();
}

TEST_F(AsyncFileTest, BadOpenArgumentsAssert) {
    EXPECT_ASSERT(
        {
            IFileAsync* file = FileAsyncOpen(Path("wt.bin").c_str(),
                                             FILE_OPEN_READ | FILE_OPEN_WRITE_THROUGH,
                                             FILE_OPEN_ALWAYS, nullptr, nullptr);
            if (file)
                file->Close();
        },
        "flags & (FILE_OPEN_WRITE | FILE_OPEN_SHARED_WRITE)");
    EXPECT_ASSERT(FileAsyncOpen(Path("m.bin").c_str(), FILE_OPEN_READ, 7, nullptr, nullptr),
                  "No valid case for switch variable 'mode'");
}

TEST_F(AsyncFileTest, ShutdownReportsFilesLeftOpen) {
    EXPECT_OV_DEATH(
        {
            Open("left.bin", FILE_OPEN_WRITE);
            FileAsyncShutdown();
        },
        Testing::ReportPattern(ERROR_TYPE_FATAL, "Error: file '.*left\\.bin' still open"));
}

// Closes its file from the read's notification, as the last holder of a shared file object does.
class CCloseOnRead final : public IFileAsyncNotify {
public:
    void OnRead(IFileAsync* file, u32, u64, u32, void*) override { file->Close(); }
    void OnWrite(IFileAsync*, u32, u64, u32, void*) override {}
    void OnCloseAsync(IFileAsync*, u32, u64) override {}
    void OnSequence(IFileAsync*, u32) override {}
};

// The shutdown waits for the operations still alive, however long they take, so a file that one
// of them closes is not reported; it does not give them a fixed time.
TEST_F(AsyncFileTest, ShutdownWaitsForClosesMadeFromNotifications) {
    m_dir.WriteFile("closing.bin", "four");
    EXPECT_IN_CHILD({
        Testing::CGate gate;
        SetScript([&](bool, u64, u32) -> u32 {
            EXPECT_TRUE(gate.Pass());
            return 0;
        });
        IFileAsync* file = Open("closing.bin", FILE_OPEN_READ, FILE_OPEN_EXISTING);
        ASSERT_TRUE(file);
        CCloseOnRead closer;
        char buffer[4];
        file->Read(0, buffer, 4, &closer, nullptr);
        ASSERT_TRUE(gate.WaitUntilHeld());
        std::atomic<u32> shutdownThread{0};
        std::atomic<bool> shutDown{false};
        std::thread shutdown([&] {
            shutdownThread = Testing::SystemThreadId();
            FileAsyncShutdown();
            shutDown = true;
        });
        // The shutdown waits while the read is held.
        EXPECT_TRUE(Testing::WaitUntil([&] { return shutdownThread.load() != 0; }));
        EXPECT_TRUE(Testing::WaitUntilBlocked(shutdownThread));
        EXPECT_FALSE(shutDown.load());
        gate.Open();
        shutdown.join();
        ClearScript();
        EXPECT_TRUE(Testing::TakeReports().empty()) << "no file reported still open";
    });
}

}  // namespace
