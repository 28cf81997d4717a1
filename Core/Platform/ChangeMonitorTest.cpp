#include "Core/Platform/ChangeMonitor.h"

#include "Core/Basics/Str.h"
#include "Core/Platform/Thread.h"
#include "Testing/Testing.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

// FILETIME of a POSIX time, computed here from the definition (100 ns units since 1601).
constexpr u64 FILETIME_UNIX_EPOCH = 116444736000000000ull;
u64 FileTimeOf(i64 seconds, i64 nanoseconds) {
    return FILETIME_UNIX_EPOCH + u64(seconds) * 10000000ull + u64(nanoseconds) / 100;
}
u64 FileTimeOfFile(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return 0;
    return FileTimeOf(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// Writes the file as a whole under its final name at once (a rename), with the given time.
void ReplaceFile(const std::string& path, const std::string& bytes, i64 seconds) {
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary);
        out << bytes;
    }
    const timespec times[2] = {{seconds, 0}, {seconds, 123456700}};
    ASSERT_EQ(utimensat(AT_FDCWD, temp.c_str(), times, 0), 0);
    ASSERT_EQ(std::rename(temp.c_str(), path.c_str()), 0);
}

std::u16string Join(const std::u16string& root, const std::u16string& path) {
    return root + u"\\" + path;
}

struct SChange {
    std::u16string path;
    u64 time;
};

class CMonitorRecorder final : public IChangeNotify {
public:
    void OnFileChanged(const wchar* path, u64 lastWriteTime) override {
        std::function<void()> first;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_deleted || m_closed)
                m_late = true;
            m_changes.push_back({path, lastWriteTime});
            m_threadName = ThreadGetName(ThreadGetCurrentId());
            m_changed.notify_all();
            first.swap(m_onFirstChange);
        }
        if (first)
            first();
    }
    // Runs once, inside the first notification.
    void OnFirstChange(std::function<void()> action) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_onFirstChange = std::move(action);
    }
    void OnMonitorDeleted() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_deleted;
        m_deletedThreadName = ThreadGetName(ThreadGetCurrentId());
        m_changed.notify_all();
    }

    // Waits until count reports have come (20 s end only a failed wait); true when they have,
    // and no more.
    bool WaitForCount(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, 20s, [&] { return m_changes.size() >= count; });
        return m_changes.size() == count;
    }
    bool WaitForDeleted() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, 20s, [&] { return m_deleted > 0; });
    }
    std::vector<SChange> Changes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_changes;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_changes.size();
    }
    SChange Last() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_changes.empty() ? SChange{u"", ~0ull} : m_changes.back();
    }
    u32 Deleted() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deleted;
    }
    void MarkClosed() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }
    bool Late() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_late;
    }
    std::u16string ThreadName() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threadName;
    }
    std::u16string DeletedThreadName() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deletedThreadName;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SChange> m_changes;
    u32 m_deleted = 0;
    bool m_closed = false;
    bool m_late = false;
    std::u16string m_threadName;
    std::u16string m_deletedThreadName;
    std::function<void()> m_onFirstChange;
};

class ChangeMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = m_dir.SystemPath();
        ASSERT_TRUE(ChangeMonitorSetRoot(m_root.c_str()));
    }
    void TearDown() override { ChangeMonitorShutdown(); }

    CChangeMonitor* Create(const char16_t* path, CMonitorRecorder* recorder) {
        CChangeMonitor* monitor = nullptr;
        EXPECT_TRUE(ChangeMonitorCreate(path, recorder, &monitor));
        return monitor;
    }
    static void End(CChangeMonitor* monitor) {
        monitor->Close();
        monitor->Release();
    }

    Testing::CTempDir m_dir;
    std::u16string m_root;
};

// ---------------------------------------------------------------------------------------------
// Reports
// ---------------------------------------------------------------------------------------------

TEST_F(ChangeMonitorTest, CreationChangesAndDeletionAreEachReportedOnce) {
    struct Case {
        const char16_t* path;   // monitored, system grammar
        const char* file;       // the same under the temporary folder
        const char* folder;     // made before the monitor, or null
        const char* later;      // made after it (with its parents), or null
        const char* removed;    // removed (with everything in it) to delete the file
    };
    const Case cases[] = {
        {u"cfg.ini", "cfg.ini", nullptr, nullptr, "cfg.ini"},
        {u"sub\\cfg.ini", "sub/cfg.ini", "sub", nullptr, "sub/cfg.ini"},
        // The folders do not exist yet: the nearest one above is watched until they do.
        {u"new\\deeper\\cfg.ini", "new/deeper/cfg.ini", nullptr, "new/deeper", "new"},
        // The whole folder goes: its watch goes with it.
        {u"gone\\cfg.ini", "gone/cfg.ini", "gone", nullptr, "gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (c.folder)
            std::filesystem::create_directories(m_dir.File(c.folder));
        CMonitorRecorder recorder;
        CChangeMonitor* monitor = Create(c.path, &recorder);
        ASSERT_NE(monitor, nullptr);
        const std::u16string full = Join(m_root, c.path);
        EXPECT_EQ(std::u16string(monitor->GetPath()), full);

        // Nothing exists: a rescan reports time 0, and before it returns.
        monitor->Rescan(true);
        ASSERT_EQ(recorder.Count(), 1u);
        EXPECT_EQ(recorder.Last().time, 0u);
        EXPECT_EQ(recorder.Last().path, full);

        if (c.later)
            std::filesystem::create_directories(m_dir.File(c.later));
        ReplaceFile(m_dir.File(c.file), "a=1", 1500000000);
        ASSERT_TRUE(recorder.WaitForCount(2));
        EXPECT_EQ(recorder.Last().time, FileTimeOf(1500000000, 123456700));
        EXPECT_EQ(recorder.Last().path, full);

        ReplaceFile(m_dir.File(c.file), "a=2", 1600000000);
        ASSERT_TRUE(recorder.WaitForCount(3));
        EXPECT_EQ(recorder.Last().time, FileTimeOf(1600000000, 123456700));

        // Written in place: one report or more while it is written; the last has the new time.
        {
            std::ofstream out(m_dir.File(c.file), std::ios::binary | std::ios::app);
            out << "\nb=3";
        }
        const u64 written = FileTimeOfFile(m_dir.File(c.file));
        ASSERT_NE(written, FileTimeOf(1600000000, 123456700));
        EXPECT_TRUE(Testing::WaitUntil([&] { return recorder.Last().time == written; }));
        EXPECT_EQ(recorder.Last().time, written);
        const size_t beforeDelete = recorder.Count();

        std::filesystem::remove_all(m_dir.File(c.removed));
        ASSERT_TRUE(recorder.WaitForCount(beforeDelete + 1));
        EXPECT_EQ(recorder.Last().time, 0u);

        // Made again after its folder went away.
        std::filesystem::create_directories(std::filesystem::path(m_dir.File(c.file)).parent_path());
        ReplaceFile(m_dir.File(c.file), "a=4", 1700000000);
        ASSERT_TRUE(recorder.WaitForCount(beforeDelete + 2));
        EXPECT_EQ(recorder.Last().time, FileTimeOf(1700000000, 123456700));
        EXPECT_EQ(recorder.ThreadName(), u"ChangeMonitor");

        End(monitor);
        EXPECT_EQ(recorder.Deleted(), 1u);
        EXPECT_FALSE(recorder.Late());
    }
}

TEST_F(ChangeMonitorTest, UnchangedFilesAreNotReportedAndRescanReportsOnDemand) {
    ReplaceFile(m_dir.File("cfg.ini"), "x", 1500000000);
    CMonitorRecorder watched;
    CMonitorRecorder twin;
    CMonitorRecorder other;
    CChangeMonitor* a = Create(u"cfg.ini", &watched);
    CChangeMonitor* b = Create(u"cfg.ini", &twin);
    CChangeMonitor* c = Create(u"other.ini", &other);

    // Changes next to the file wake the thread but are not the file's.
    ReplaceFile(m_dir.File("other.ini"), "y", 1500000001);
    ASSERT_TRUE(other.WaitForCount(1));
    ReplaceFile(m_dir.File("third.ini"), "z", 1500000002);
    c->Rescan(true);  // the thread has scanned since both changes
    ASSERT_EQ(other.Count(), 2u);
    EXPECT_EQ(watched.Count(), 0u);
    EXPECT_EQ(twin.Count(), 0u);

    a->Rescan(true);
    ASSERT_EQ(watched.Count(), 1u);
    EXPECT_EQ(watched.Last().time, FileTimeOf(1500000000, 123456700));
    EXPECT_EQ(twin.Count(), 0u);
    a->Rescan(false);
    EXPECT_TRUE(watched.WaitForCount(2));

    // Every monitor of a file hears of its change.
    ReplaceFile(m_dir.File("cfg.ini"), "x2", 1500000100);
    ASSERT_TRUE(watched.WaitForCount(3));
    ASSERT_TRUE(twin.WaitForCount(1));
    EXPECT_EQ(twin.Last().time, FileTimeOf(1500000100, 123456700));
    EXPECT_EQ(other.Count(), 2u);

    End(a);
    End(b);
    End(c);
}

// ---------------------------------------------------------------------------------------------
// Ending monitors
// ---------------------------------------------------------------------------------------------

TEST_F(ChangeMonitorTest, NoNotificationRunsAfterCloseHasReturned) {
    const std::string file = m_dir.File("busy.ini");
    ReplaceFile(file, "0", 1000000000);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (i64 i = 1; !stop; ++i) {
            {
                std::ofstream out(file, std::ios::binary | std::ios::trunc);
                out << i;
            }
            const timespec times[2] = {{1000000000 + i, 0}, {1000000000 + i, 0}};
            utimensat(AT_FDCWD, file.c_str(), times, 0);
        }
    });
    std::vector<std::unique_ptr<CMonitorRecorder>> recorders;
    for (int round = 0; round < 150; ++round) {
        recorders.push_back(std::make_unique<CMonitorRecorder>());
        CMonitorRecorder* recorder = recorders.back().get();
        CChangeMonitor* monitor = Create(u"busy.ini", recorder);
        if (round % 3 == 0)
            recorder->WaitForCount(1);
        if (round % 5 == 0)
            monitor->Rescan(false);
        monitor->Close();
        EXPECT_EQ(recorder->Deleted(), 1u) << round;
        recorder->MarkClosed();
        monitor->Release();
    }
    // The writer goes on while the thread works off what it still had for the closed monitors'
    // file, until it sleeps with nothing left (a late notification would have come by then).
    EXPECT_TRUE(Testing::WaitUntilThreadsBlocked("ChangeMonitor"));
    stop = true;
    writer.join();
    ChangeMonitorShutdown();
    size_t reported = 0;
    for (const auto& recorder : recorders) {
        EXPECT_FALSE(recorder->Late());
        EXPECT_EQ(recorder->Deleted(), 1u);
        reported += recorder->Count();
    }
    EXPECT_GT(reported, 0u);
}

TEST_F(ChangeMonitorTest, ANotificationMayCloseAndRescanWithoutWaitingForItself) {
    CMonitorRecorder trigger;
    CMonitorRecorder victim;
    CMonitorRecorder rescanned;
    CMonitorRecorder changer;
    CChangeMonitor* t = Create(u"t.ini", &trigger);
    CChangeMonitor* v = Create(u"t.ini", &victim);  // reported in the same pass, after t
    CChangeMonitor* r = Create(u"r.ini", &rescanned);
    CChangeMonitor* c = Create(u"c.ini", &changer);
    trigger.OnFirstChange([&] {
        v->Close();
        v->Release();
        r->Rescan(true);
        t->Close();
        EXPECT_EQ(trigger.Deleted(), 0u);  // not yet: this notification is still running
    });
    // The file changes on the monitors' own thread, after this pass has looked at t and v: the
    // next pass sees it for both, and a change seen between their two looks cannot reach v first.
    changer.OnFirstChange([&] { ReplaceFile(m_dir.File("t.ini"), "1", 1500000000); });
    c->Rescan(false);
    ASSERT_TRUE(trigger.WaitForDeleted());
    ASSERT_TRUE(victim.WaitForDeleted());
    EXPECT_EQ(trigger.DeletedThreadName(), u"ChangeMonitor");
    EXPECT_TRUE(rescanned.WaitForCount(1));
    EXPECT_EQ(trigger.Count(), 1u);
    EXPECT_EQ(victim.Count(), 0u);
    t->Release();
    End(r);
    End(c);
}

TEST_F(ChangeMonitorTest, ReleasingWithoutCloseHandsTheMonitorToTheThread) {
    CMonitorRecorder recorder;
    CChangeMonitor* monitor = Create(u"cfg.ini", &recorder);
    EXPECT_EQ(monitor->GetRefCount(), 1u);
    monitor->AddRef();
    EXPECT_EQ(monitor->Release(), 1u);
    EXPECT_EQ(recorder.Deleted(), 0u);
    EXPECT_EQ(monitor->Release(), 0u);
    ASSERT_TRUE(recorder.WaitForDeleted());
    EXPECT_EQ(recorder.DeletedThreadName(), u"ChangeMonitor");
    EXPECT_EQ(recorder.Count(), 0u);
}

TEST_F(ChangeMonitorTest, WithoutTheThreadNothingWaitsAndCloseEndsTheMonitorItself) {
    CMonitorRecorder closed;
    CMonitorRecorder released;
    CChangeMonitor* a = Create(u"a.ini", &closed);
    CChangeMonitor* b = Create(u"b.ini", &released);
    EXPECT_ASSERT(ChangeMonitorShutdown(), "!s_monitors.Head()");

    a->Rescan(true);  // returns: nobody is there to answer
    EXPECT_EQ(closed.Count(), 0u);
    a->Close();
    EXPECT_EQ(closed.Deleted(), 1u);
    EXPECT_EQ(closed.DeletedThreadName(), ThreadGetName(ThreadGetCurrentId()));
    a->Release();
    b->Release();
    EXPECT_EQ(released.Deleted(), 1u);
    ChangeMonitorShutdown();  // nothing open any more: no assertion
}

TEST_F(ChangeMonitorTest, MisuseAsserts) {
    CMonitorRecorder recorder;
    CChangeMonitor* monitor = Create(u"cfg.ini", &recorder);
    CChangeMonitor* out = monitor;
    EXPECT_ASSERT(ChangeMonitorCreate(nullptr, &recorder, &out), "path");
    EXPECT_EQ(out, nullptr);
    EXPECT_ASSERT(ChangeMonitorCreate(u"x", nullptr, &out), "notify");
    monitor->Close();
    EXPECT_ASSERT(monitor->Close(), "!m_deleteId");
    EXPECT_ASSERT(monitor->Rescan(true), "!m_deleteId");
    EXPECT_EQ(recorder.Deleted(), 1u);
    monitor->Release();
}

// ---------------------------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------------------------

TEST_F(ChangeMonitorTest, FullPathsMustFit) {
    // Full path: root, "\", name; it fits with at most 259 characters.
    const size_t room = CHANGE_MONITOR_MAX_PATH - 1 - m_root.size() - 1;
    struct Case {
        size_t nameChars;
        bool created;
    };
    const Case cases[] = {{room, true}, {room + 1, false}, {CHANGE_MONITOR_MAX_PATH + 40, false}};
    for (const Case& c : cases) {
        const std::u16string name(c.nameChars, u'n');
        CMonitorRecorder recorder;
        CChangeMonitor* monitor = reinterpret_cast<CChangeMonitor*>(1);
        EXPECT_EQ(ChangeMonitorCreate(name.c_str(), &recorder, &monitor), c.created) << c.nameChars;
        if (!c.created) {
            EXPECT_EQ(monitor, nullptr);
            continue;
        }
        EXPECT_EQ(std::u16string(monitor->GetPath()), Join(m_root, name));
        End(monitor);
    }
}

TEST_F(ChangeMonitorTest, TheRootAppliesToMonitorsCreatedLater) {
    std::filesystem::create_directories(m_dir.File("one"));
    ASSERT_TRUE(ChangeMonitorSetRoot((m_root + u"\\one\\..\\one").c_str()));
    wchar root[CHANGE_MONITOR_MAX_PATH];
    ChangeMonitorGetRoot(root, CHANGE_MONITOR_MAX_PATH);
    EXPECT_EQ(std::u16string(root), m_root + u"\\one");
    CMonitorRecorder recorder;
    CChangeMonitor* monitor = Create(u"cfg.ini", &recorder);
    EXPECT_EQ(std::u16string(monitor->GetPath()), m_root + u"\\one\\cfg.ini");
    ReplaceFile(m_dir.File("one/cfg.ini"), "v", 1500000000);
    ASSERT_TRUE(recorder.WaitForCount(1));
    End(monitor);
}

}  // namespace
