// Services/QueuedFile/QueuedFileTest.cpp
#include "Services/QueuedFile/QueuedFile.h"

#include "Core/Platform/AsyncFile.h"
#include "Core/Platform/Thread.h"
#include "Core/Platform/ThreadPool.h"
#include "Services/Archive3/Archive.h"
#include "Services/Archive3/Testing/ArchiveTesting.h"
#include "Services/File3/ArchiveName.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Delivery {
    std::string name;
    u32 code;  // 0: loaded
    std::string data;
    u32 thread;
};

// Records every notification; they all come on the owner thread, so no lock (ThreadSanitizer
// would see one that does not).
struct Recorder final : IQueuedFileNotify {
    Recorder(std::string n, std::vector<Delivery>* l) : name(std::move(n)), log(l) {}
    void OnQueuedFileLoaded(u32 bytes, const void* data) override {
        log->push_back({name, 0, std::string(static_cast<const char*>(data), bytes),
                        ThreadGetCurrentId()});
    }
    void OnQueuedFileError(u32 code) override {
        log->push_back({name, code, "", ThreadGetCurrentId()});
    }
    std::string name;
    std::vector<Delivery>* log;
};

std::string RandomText(size_t n, u32 seed) {
    std::mt19937 gen(seed);
    std::string s(n, 0);
    for (char& c : s)
        c = char(gen());
    return s;
}

// The APC thread, held at a gate so that open jobs queue behind it.
class CApcHold {
public:
    CApcHold() {
        ThreadQueueApc([](u64 p) { reinterpret_cast<Testing::CGate*>(p)->Pass(); },
                       reinterpret_cast<u64>(&m_gate));
        EXPECT_TRUE(m_gate.WaitUntilHeld());
    }
    void Release() { m_gate.Open(); }

private:
    Testing::CGate m_gate;
};

// Returns once every call queued to the APC thread before it has run.
bool DrainApcThread() {
    std::atomic<bool> ran{false};
    ThreadQueueApc([](u64 p) { reinterpret_cast<std::atomic<bool>*>(p)->store(true); },
                   reinterpret_cast<u64>(&ran));
    return Testing::WaitUntil([&] { return ran.load(); });
}

// Names of the files whose bytes were read (any thread).
std::mutex s_readLock;
std::set<std::string> s_readNames;
void RecordRead(const wchar* path, bool write) {
    if (!write) {
        const std::string p = Testing::Utf8(path);
        std::lock_guard<std::mutex> g(s_readLock);
        s_readNames.insert(p.substr(p.find_last_of("/\\") + 1));
    }
}

// Notes the name of every file read, then lets the system's transfer run.
class CRecordReadIo final : public IFileAsyncIo {
public:
    u32 Transfer(const wchar* path, int fd, bool write, u64 offset, u8* data, u32 bytes,
                 u32* done) override {
        RecordRead(path, write);
        return FileAsyncSystemIo()->Transfer(path, fd, write, offset, data, bytes, done);
    }
};
CRecordReadIo s_recordReadIo;

struct QueuedFixture : ::testing::Test {
    Testing::CTempDir dir;
    CArchive* archive = nullptr;
    std::vector<Delivery> log;

    void SetUp() override {
        archive = CArchive::Open(Testing::Wide(dir.File("Ov2.dat")).c_str(), 101,
                                 ARCHIVE_OPEN_EXCLUSIVE, nullptr, nullptr, nullptr);
        ASSERT_TRUE(archive);
        FileArchiveSetMain(archive);
    }
    void TearDown() override {
        FileAsyncSetIo(nullptr);
        FileArchiveClearMain();
        CRefCounted::Release(archive);
    }
    std::u16string Disk(const std::string& name) { return Testing::Wide(dir.File(name)); }
    void Put(u32 id, const std::string& text) {
        ASSERT_TRUE(archive->WriteFile(id, id, 0, text.data(), u32(text.size()), ARCHIVE_WRITE_COMMIT));
    }
    // Updates until count deliveries have come.
    bool Deliver(CQueuedFileMgr& mgr, size_t count) {
        return Testing::WaitUntil([&] {
            mgr.Update();
            return log.size() >= count;
        });
    }
    const Delivery* Find(const std::string& name) const {
        for (const Delivery& d : log)
            if (d.name == name)
                return &d;
        return nullptr;
    }
    size_t Position(const std::string& name) const {
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].name == name)
                return i;
        return log.size();
    }
};

TEST_F(QueuedFixture, DiskAndArchiveFilesAreDeliveredOnTheOwnerThread) {
    const std::string big = RandomText(3 << 20, 1);
    dir.WriteFile("empty.bin", "");
    dir.WriteFile("small.txt", "hello");
    dir.WriteFile("big.bin", big);
    Put(0x5000, "by id");
    Put(0x5001, big.substr(0, 200000));
    Put(0x5003, std::string(100000, 'z'));
    ArchiveFileInfo info;
    ASSERT_TRUE(archive->GetFileInfo(0x5003, 0, &info));
    ASSERT_TRUE(ArchiveTesting::FlipByte(dir.File("Ov2.dat"), info.offset + 10));
    FileArchiveClearMain();
    archive->DecRef();
    archive = CArchive::Open(Testing::Wide(dir.File("Ov2.dat")).c_str(), 101,
                             ARCHIVE_OPEN_EXCLUSIVE, nullptr, nullptr, nullptr);
    FileArchiveSetMain(archive);

    wchar name5001[ARCHIVE_NAME_CHARS];
    MakeArchiveFileName(0x5001, name5001);
    const struct {
        const char* name;
        u32 code;
        std::string data;
    } cases[] = {
        {"empty.bin", 0, ""},
        {"small.txt", 0, "hello"},
        {"big.bin", 0, big},
        {"missing.bin", FILE_ERROR_NOT_FOUND, ""},
        {"id 0x5000", 0, "by id"},
        {"name 0x5001", 0, big.substr(0, 200000)},
        {"id 0x5002 (not stored)", FILE_ERROR_NOT_FOUND, ""},
        {"id 0x5003 (damaged)", QUEUED_FILE_ERROR_NO_FILE, ""},
    };
    std::vector<Recorder> recorders;
    recorders.reserve(std::size(cases));
    CQueuedFileMgr mgr;
    for (const auto& c : cases) {
        recorders.emplace_back(c.name, &log);
        Recorder* r = &recorders.back();
        const std::string n = c.name;
        CQueuedFile* q = nullptr;
        if (n == "id 0x5000")
            q = mgr.OpenById(0, 0x5000, 0, QUEUED_FILE_OPEN_FLAGS, r);
        else if (n == "name 0x5001")
            q = mgr.OpenByName(name5001, r);
        else if (n.rfind("id ", 0) == 0)
            q = mgr.OpenById(0, n == "id 0x5002 (not stored)" ? 0x5002 : 0x5003, 0,
                             QUEUED_FILE_OPEN_FLAGS, r);
        else
            q = mgr.OpenByName(Disk(n).c_str(), r);
        EXPECT_TRUE(q) << n;
    }
    EXPECT_TRUE(log.empty());  // nothing before an update
    ASSERT_TRUE(Deliver(mgr, std::size(cases)));
    EXPECT_EQ(log.size(), std::size(cases));
    for (const auto& c : cases) {
        const Delivery* d = Find(c.name);
        ASSERT_TRUE(d) << c.name;
        EXPECT_EQ(d->code, c.code) << c.name;
        EXPECT_TRUE(d->data == c.data) << c.name;
        EXPECT_EQ(d->thread, ThreadGetCurrentId()) << c.name;
    }
    EXPECT_EQ(mgr.GetUnfinishedCount(), 0u);
    EXPECT_EQ(mgr.GetFinishedCount(), 0u);
}

TEST_F(QueuedFixture, ErrorsFoundAtOnceComeBeforeTheOpenReturns) {
    CQueuedFileMgr mgr;
    Recorder r("long", &log);
    // No full path of 300 characters fits.
    const std::u16string tooLong(300, u'a');
    EXPECT_EQ(mgr.OpenByName(tooLong.c_str(), &r), nullptr);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].code, u32(QUEUED_FILE_ERROR_NO_FILE));
    EXPECT_EQ(mgr.GetUnfinishedCount(), 0u);
    // After shutdown every open fails with 7, archive and disk alike.
    mgr.Shutdown();
    Recorder late("late", &log);
    dir.WriteFile("late.txt", "x");
    EXPECT_EQ(mgr.OpenByName(Disk("late.txt").c_str(), &late), nullptr);
    EXPECT_EQ(mgr.OpenById(0, 0x5000, 0, QUEUED_FILE_OPEN_FLAGS, &late), nullptr);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].code, u32(QUEUED_FILE_ERROR_CANCELLED));
    EXPECT_EQ(log[2].code, u32(QUEUED_FILE_ERROR_CANCELLED));
}

TEST_F(QueuedFixture, CancelledRequestsAreNeitherDeliveredNorOpened) {
    for (const char* n : {"a.txt", "b.txt", "c.txt"})
        dir.WriteFile(n, n);
    s_readNames.clear();
    FileAsyncSetIo(&s_recordReadIo);
    CQueuedFileMgr mgr;
    Recorder a("a", &log), b("b", &log), c("c", &log);
    CApcHold hold;
    // a and b go to the held APC thread; c waits in the queue.
    CQueuedFile* qa = mgr.OpenByName(Disk("a.txt").c_str(), &a);
    CQueuedFile* qb = mgr.OpenByName(Disk("b.txt").c_str(), &b);
    CQueuedFile* qc = mgr.OpenByName(Disk("c.txt").c_str(), &c);
    ASSERT_TRUE(qa && qb && qc);
    qa->Cancel();
    qc->Cancel();
    hold.Release();
    ASSERT_TRUE(Testing::WaitUntil([&] {
        mgr.Update();
        return mgr.GetUnfinishedCount() == 0 && mgr.GetFinishedCount() == 0;
    }));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].name, "b");
    EXPECT_EQ(log[0].data, "b.txt");
    std::lock_guard<std::mutex> g(s_readLock);
    EXPECT_TRUE(s_readNames.count("b.txt"));
    EXPECT_FALSE(s_readNames.count("a.txt"));
    EXPECT_FALSE(s_readNames.count("c.txt"));
}

TEST_F(QueuedFixture, AtMostTwoOpenJobsRunUntilTheNextUpdate) {
    for (u32 i = 0; i < 5; ++i)
        Put(0x6000 + i, std::string(1000 + i, char('a' + i)));
    CQueuedFileMgr mgr;
    std::vector<Recorder> r;
    r.reserve(5);
    {
        CApcHold hold;
        for (u32 i = 0; i < 5; ++i) {
            r.emplace_back(std::to_string(i), &log);
            ASSERT_TRUE(mgr.OpenById(0, 0x6000 + i, 0, QUEUED_FILE_OPEN_FLAGS, &r.back()));
        }
        hold.Release();
        ASSERT_TRUE(DrainApcThread());
    }
    // Only the two jobs the opens started have run.
    EXPECT_EQ(mgr.GetFinishedCount(), 2u);
    EXPECT_EQ(mgr.GetUnfinishedCount(), 3u);
    EXPECT_TRUE(mgr.FirstFinished());
    mgr.Update();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].name, "0");
    EXPECT_EQ(log[1].name, "1");
    // Each update starts the next one.
    ASSERT_TRUE(DrainApcThread());
    EXPECT_EQ(mgr.GetFinishedCount(), 1u);
    ASSERT_TRUE(Deliver(mgr, 5));
    for (u32 i = 0; i < 5; ++i) {
        EXPECT_EQ(log[i].name, std::to_string(i));
        EXPECT_EQ(log[i].data, std::string(1000 + i, char('a' + i)));
    }
}

TEST_F(QueuedFixture, WaitForJumpsTheQueueAndDeliversTheOthersMeanwhile) {
    for (u32 i = 0; i < 5; ++i)
        Put(0x7000 + i, std::string(10, char('0' + i)));
    CQueuedFileMgr mgr;
    std::vector<Recorder> r;
    r.reserve(5);
    std::vector<CQueuedFile*> q;
    std::thread opener;
    {
        CApcHold hold;
        for (u32 i = 0; i < 5; ++i) {
            r.emplace_back(std::to_string(i), &log);
            q.push_back(mgr.OpenById(0, 0x7000 + i, 0, QUEUED_FILE_OPEN_FLAGS, &r.back()));
        }
        // The gate opens while (or before) the owner waits; either way 4 goes ahead of 2 and 3.
        opener = std::thread([&hold] { hold.Release(); });
        mgr.WaitFor(q[4]);
        opener.join();
    }
    ASSERT_TRUE(Find("4"));
    EXPECT_EQ(Find("4")->data, "4444444444");
    ASSERT_TRUE(Deliver(mgr, 5));
    EXPECT_EQ(log.size(), 5u);
    EXPECT_LT(Position("4"), Position("2"));
    EXPECT_LT(Position("2"), Position("3"));
    for (const Delivery& d : log)
        EXPECT_EQ(d.thread, ThreadGetCurrentId());
}

TEST_F(QueuedFixture, WaitForAFinishedRequestDeliversIt) {
    Put(0x7100, "done");
    CQueuedFileMgr mgr;
    Recorder r("done", &log);
    CQueuedFile* q = mgr.OpenById(0, 0x7100, 0, QUEUED_FILE_OPEN_FLAGS, &r);
    ASSERT_TRUE(Testing::WaitUntil([&] { return mgr.GetFinishedCount() == 1; }));
    mgr.WaitFor(q);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].data, "done");
}

TEST_F(QueuedFixture, ShutdownWithRequestsOutstandingGives7ToEach) {
    dir.WriteFile("d1.bin", RandomText(1 << 20, 2));
    dir.WriteFile("d2.bin", "two");
    Put(0x8000, "archived");
    std::vector<Recorder> r;
    r.reserve(5);
    for (const char* n : {"d1", "d2", "a1", "a2", "missing"})
        r.emplace_back(n, &log);
    {
        CQueuedFileMgr mgr;
        CApcHold hold;
        mgr.OpenByName(Disk("d1.bin").c_str(), &r[0]);
        mgr.OpenByName(Disk("d2.bin").c_str(), &r[1]);
        mgr.OpenById(0, 0x8000, 0, QUEUED_FILE_OPEN_FLAGS, &r[2]);
        mgr.OpenById(0, 0x8000, 0, QUEUED_FILE_OPEN_FLAGS, &r[3]);
        mgr.OpenByName(Disk("missing.bin").c_str(), &r[4]);
        mgr.OpenByName(Disk("d2.bin").c_str(), nullptr);  // no notify: nothing to tell
        hold.Release();
    }
    ASSERT_EQ(log.size(), 5u);
    for (const Delivery& d : log) {
        EXPECT_EQ(d.code, u32(QUEUED_FILE_ERROR_CANCELLED)) << d.name;
        EXPECT_EQ(d.thread, ThreadGetCurrentId());
    }
    std::set<std::string> names;
    for (const Delivery& d : log)
        names.insert(d.name);
    EXPECT_EQ(names.size(), 5u);
}

TEST_F(QueuedFixture, DiskFileOfTwoGiBIsRefusedWith1) {
    const std::string path = dir.File("huge.bin");
    dir.WriteFile("huge.bin", "");
    ASSERT_EQ(truncate(path.c_str(), off_t(QUEUED_FILE_MAX_BYTES)), 0);
    CQueuedFileMgr mgr;
    Recorder r("huge", &log);
    ASSERT_TRUE(mgr.OpenByName(Disk("huge.bin").c_str(), &r));
    ASSERT_TRUE(Deliver(mgr, 1));
    EXPECT_EQ(log[0].code, u32(QUEUED_FILE_ERROR_TOO_LARGE));
}

TEST_F(QueuedFixture, OnlyTheOwnerUpdatesWaitsAndShutsDown) {
    Put(0x9000, "x");
    CQueuedFileMgr mgr;
    Recorder r("x", &log);
    CQueuedFile* q = mgr.OpenById(0, 0x9000, 0, QUEUED_FILE_OPEN_FLAGS, &r);
    std::thread other([&] {
        EXPECT_ASSERT(mgr.Update(), "m_threadId == ThreadGetCurrentId()");
        EXPECT_ASSERT(mgr.WaitFor(q), "m_threadId == ThreadGetCurrentId()");
        EXPECT_ASSERT(mgr.Shutdown(), "m_threadId == ThreadGetCurrentId()");
    });
    other.join();
    EXPECT_TRUE(log.empty());
    ASSERT_TRUE(Deliver(mgr, 1));
    EXPECT_EQ(log[0].data, "x");
}

}  // namespace
