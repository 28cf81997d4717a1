#include "Core/Platform/Thread.h"

#include "Core/Platform/Error.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Perf.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Core/Platform/Time.h"
#include "Testing/Testing.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A CThread running a std::function; stopped and released when the object goes.
class CTestThread {
public:
    using Body = std::function<u32(IThreadContext*)>;
    CTestThread(const wchar* name, Body body) : m_body(std::move(body)) {
        EXPECT_TRUE(ThreadCreate(Run, this, name, &m_thread));
    }
    ~CTestThread() {
        if (m_thread) {
            m_thread->StopAndJoin();
            m_thread->Release();
        }
    }
    CThread* operator->() const { return m_thread; }
    CThread* Get() const { return m_thread; }

private:
    static u32 Run(IThreadContext* context, void* param) {
        return static_cast<CTestThread*>(param)->m_body(context);
    }
    Body m_body;
    CThread* m_thread = nullptr;
};

using Testing::Utf8;
using Testing::WaitUntil;

std::string OsThreadName(u32 tid) {
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// ---------------------------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------------------------
struct NameCase {
    const char* what;
    std::u16string name;
    std::u16string kept;    // in our list
    std::string osName;     // the system's, at most 15 bytes of UTF-8
};

class ThreadNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ThreadNames, ListKeeps63CharactersAndTheSystemNameIsCutTo15Bytes) {
    const NameCase& c = GetParam();
    u32 before = ThreadGetListedCount();
    std::atomic<bool> ownName{false};
    {
        CTestThread thread(c.name.c_str(), [&](IThreadContext* context) {
            ownName = ThreadGetCurrent() == context->GetThread() &&
                      std::u16string(ThreadGetName(ThreadGetCurrentId())) == c.kept;
            while (context->WaitForWake(SYNC_INFINITE) != THREAD_WAKE_STOP) {
            }
            return 0u;
        });
        EXPECT_EQ(std::u16string(thread->GetName()), c.kept);
        EXPECT_EQ(std::u16string(ThreadGetName(thread->GetThreadId())), c.kept);
        EXPECT_EQ(OsThreadName(thread->GetThreadId()), c.osName);
        EXPECT_EQ(ThreadGetListedCount(), before + 1);
        EXPECT_TRUE(WaitUntil([&] { return ownName.load(); }));
    }
    EXPECT_EQ(ThreadGetListedCount(), before);
}

const std::u16string k100 = [] {
    std::u16string s;
    for (int i = 0; i < 100; ++i)
        s += char16_t(u'A' + i % 26);
    return s;
}();

INSTANTIATE_TEST_SUITE_P(
    Table, ThreadNames,
    ::testing::Values(
        NameCase{"short", u"Worker", u"Worker", "Worker"},
        NameCase{"100 characters", k100, k100.substr(0, 63), Utf8(k100.substr(0, 15))},
        NameCase{"exactly 63", k100.substr(0, 63), k100.substr(0, 63), Utf8(k100.substr(0, 15))},
        NameCase{"64 characters", k100.substr(0, 64), k100.substr(0, 63), Utf8(k100.substr(0, 15))},
        // 10 ASCII bytes and two-byte letters: the third would end on byte 16.
        NameCase{"cut at a character", u"ThreadPool\u03A3\u03A3\u03A3\u03A3",
                 u"ThreadPool\u03A3\u03A3\u03A3\u03A3", "ThreadPool\u03A3\u03A3"},
        NameCase{"empty", u"", u"", ""}),
    [](const ::testing::TestParamInfo<NameCase>& info) {
        std::string n;
        for (const char* p = info.param.what; *p; ++p)
            n += isalnum(u8(*p)) ? *p : '_';
        return n;
    });

TEST(ThreadQueries, UnknownIdHasAnEmptyNameAndTheFirstThreadIsNoCThread) {
    EXPECT_EQ(std::u16string(ThreadGetName(0)), u"");
    wchar buffer[8] = u"junk";
    EXPECT_FALSE(ThreadGetName(0x7FFFFFF0, buffer, 8));
    EXPECT_EQ(std::u16string(buffer), u"");
    EXPECT_EQ(ThreadGetCurrent(), nullptr);
    EXPECT_EQ(ThreadGetCurrentId(), u32(gettid()));
}

TEST(ThreadQueries, NameCopyIsBoundedByTheBuffer) {
    CTestThread thread(u"Abcdefgh", [](IThreadContext* context) {
        while (context->WaitForWake(SYNC_INFINITE) != THREAD_WAKE_STOP) {
        }
        return 0u;
    });
    wchar small[4];
    EXPECT_TRUE(ThreadGetName(thread->GetThreadId(), small, 4));
    EXPECT_EQ(std::u16string(small), u"Abc");
}

std::u16string g_reportedThreadName;
u32 RecordThreadName(IErrorInfo* info) {
    g_reportedThreadName = info->GetThreadCount() ? info->GetThreadName(0) : u"<none>";
    return 0;
}

// The error core names the failing thread from our list.
TEST(ThreadQueries, AssertionOnACThreadCarriesItsName) {
    ErrorResetForTests();
    ErrorSetHandlers(RecordThreadName, nullptr, ERROR_ASSERT_EXCEPTION, ERROR_EXCEPT_DEFAULT);
    g_reportedThreadName = u"<unset>";
    std::atomic<bool> raised{false};
    CTestThread thread(u"Asserting", [&](IThreadContext* context) {
        try {
            ASSERT(!"failing on purpose");
        } catch (const ErrorRaised& e) {
            Testing::HandleRaised(e);
            raised = true;
        }
        while (context->WaitForWake(SYNC_INFINITE) != THREAD_WAKE_STOP) {
        }
        return 0u;
    });
    ASSERT_TRUE(WaitUntil([&] { return raised.load(); }));
    EXPECT_EQ(g_reportedThreadName, u"Asserting");
}

// ---------------------------------------------------------------------------------------------
// WaitForWake
// ---------------------------------------------------------------------------------------------
// A thread that performs one wait per step, on request, and reports its result.
class CWaiter {
public:
    CWaiter()
        : m_thread(u"Waiter", [this](IThreadContext* context) {
              for (;;) {
                  m_go.acquire();
                  if (m_quit)
                      return 0u;
                  u32 r = m_alertable ? context->WaitForWakeAlertable(m_timeout)
                                      : context->WaitForWake(m_timeout);
                  m_result = r;
                  m_done.release();
              }
          }) {}
    ~CWaiter() {
        m_quit = true;
        m_go.release();
    }
    void Begin(u32 timeoutMs, bool alertable = false) {
        m_timeout = timeoutMs;
        m_alertable = alertable;
        m_go.release();
    }
    bool Finished(std::chrono::milliseconds within) { return m_done.try_acquire_for(within); }
    u32 Step(u32 timeoutMs, bool alertable = false) {
        Begin(timeoutMs, alertable);
        EXPECT_TRUE(Finished(5s));
        return m_result;
    }
    CThread* Thread() const { return m_thread.Get(); }

private:
    std::binary_semaphore m_go{0};
    std::binary_semaphore m_done{0};
    std::atomic<bool> m_quit{false};
    std::atomic<u32> m_timeout{0};
    std::atomic<bool> m_alertable{false};
    std::atomic<u32> m_result{99};
    CTestThread m_thread;
};

TEST(ThreadWaitForWake, ResultsFollowWakesStopsAndTimeOuts) {
    enum Action { NONE, WAKE, WAKE_TWICE, STOP };
    struct Step {
        const char* what;
        Action action;
        u32 timeoutMs;
        u32 expected;
    };
    const Step steps[] = {
        {"nothing pending times out", NONE, 20, THREAD_WAKE_TIMEOUT},
        {"a wake while busy stays pending", WAKE, SYNC_INFINITE, THREAD_WAKE_SIGNALLED},
        {"two wakes release one wait", WAKE_TWICE, SYNC_INFINITE, THREAD_WAKE_SIGNALLED},
        {"... and not a second", NONE, 20, THREAD_WAKE_TIMEOUT},
        {"a stop wakes with 0", STOP, SYNC_INFINITE, THREAD_WAKE_STOP},
        {"a time-out is 1 even with a stop requested", NONE, 20, THREAD_WAKE_TIMEOUT},
        {"the stop is seen on the next signalled wait", WAKE, SYNC_INFINITE, THREAD_WAKE_STOP},
    };
    CWaiter waiter;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.action == WAKE || step.action == WAKE_TWICE)
            waiter.Thread()->Wake();
        if (step.action == WAKE_TWICE)
            waiter.Thread()->Wake();
        if (step.action == STOP)
            waiter.Thread()->RequestStop();
        EXPECT_EQ(waiter.Step(step.timeoutMs), step.expected);
    }
}

TEST(ThreadWaitForWake, IdleWhileWaitingAndStampsTheLastWakeFromTheClock) {
    Testing::CFakeClock clock;
    CWaiter waiter;
    waiter.Step(0);
    EXPECT_TRUE(waiter.Thread()->IsBusy());
    EXPECT_EQ(waiter.Thread()->GetLastWake(), TimeGetTime());

    waiter.Begin(SYNC_INFINITE);
    EXPECT_TRUE(WaitUntil([&] { return !waiter.Thread()->IsBusy(); }));
    clock.AdvanceMs(12345);
    waiter.Thread()->Wake();
    ASSERT_TRUE(waiter.Finished(5s));
    EXPECT_TRUE(waiter.Thread()->IsBusy());
    EXPECT_EQ(waiter.Thread()->GetLastWake(), TimeGetTime());
}

// A time-out of 2^31 ms or more must not turn negative and end the wait at once.
TEST(ThreadWaitForWake, HugeTimeOutsWaitInsteadOfEndingAtOnce) {
    for (u32 timeout : {0x80000000u, 0xFFFFFFFEu}) {
        SCOPED_TRACE(timeout);
        CWaiter waiter;
        waiter.Begin(timeout);
        EXPECT_FALSE(waiter.Finished(100ms));
        waiter.Thread()->Wake();
        ASSERT_TRUE(waiter.Finished(5s));
        waiter.Begin(0);  // collects the result of the last step
        ASSERT_TRUE(waiter.Finished(5s));
    }
}

std::atomic<u32> g_apcThread{0};
std::atomic<u64> g_apcParam{0};
void RecordApc(u64 param) {
    g_apcThread = ThreadGetCurrentId();
    g_apcParam = param;
}

TEST(ThreadWaitForWake, AlertableWaitRunsQueuedCallsOnTheThreadAndWaitsOn) {
    CWaiter waiter;
    g_apcThread = 0;
    EXPECT_TRUE(waiter.Thread()->QueueApc(RecordApc, 0x123456789ull));
    // A plain wait does not run it.
    EXPECT_EQ(waiter.Step(20), THREAD_WAKE_TIMEOUT);
    EXPECT_EQ(g_apcThread.load(), 0u);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waiter.Step(60, true), THREAD_WAKE_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 55ms);
    EXPECT_EQ(g_apcThread.load(), waiter.Thread()->GetThreadId());
    EXPECT_EQ(g_apcParam.load(), 0x123456789ull);
}

// ---------------------------------------------------------------------------------------------
// Lifetime and joins
// ---------------------------------------------------------------------------------------------
TEST(ThreadJoin, ThreadWithAnOutReferenceStaysReadableAfterItEnds) {
    u32 started = PerfGetValue(PERF_THREADS_STARTED);
    u32 live = PerfGetValue(PERF_THREADS_LIVE);
    u32 listed = ThreadGetListedCount();
    CThread* thread = nullptr;
    auto body = [](IThreadContext* context, void*) -> u32 {
        while (context->WaitForWake(SYNC_INFINITE) != THREAD_WAKE_STOP) {
        }
        return 7;
    };
    ASSERT_TRUE(ThreadCreate(body, nullptr, u"Joined", 256 * 1024, &thread));
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->GetRefCount(), 3u);  // list, running thread, ours
    EXPECT_EQ(PerfGetValue(PERF_THREADS_STARTED), started + 1);
    EXPECT_EQ(PerfGetValue(PERF_THREADS_LIVE), live + 1);
    EXPECT_FALSE(thread->Join(30));
    EXPECT_FALSE(thread->HasEnded());
    EXPECT_EQ(thread->GetExitCode(), 0u);
    u32 id = thread->GetThreadId();
    EXPECT_NE(id, 0u);

    thread->StopAndJoin();
    EXPECT_TRUE(thread->HasEnded());
    EXPECT_TRUE(thread->Join(0));
    EXPECT_EQ(thread->GetExitCode(), 7u);
    EXPECT_EQ(std::u16string(thread->GetName()), u"Joined");
    EXPECT_EQ(thread->GetThreadId(), id);
    EXPECT_TRUE(WaitUntil([&] { return thread->GetRefCount() == 1; }));
    EXPECT_EQ(ThreadGetListedCount(), listed);
    EXPECT_EQ(PerfGetValue(PERF_THREADS_LIVE), live);
    EXPECT_EQ(std::u16string(ThreadGetName(id)), u"");
    EXPECT_FALSE(thread->QueueApc(RecordApc, 1));
    thread->AddRef();
    EXPECT_EQ(thread->Release(), 1u);
    EXPECT_EQ(thread->Release(), 0u);
}

TEST(ThreadJoin, ThreadWithoutReferenceLeavesTheListWhenItEnds) {
    u32 listed = ThreadGetListedCount();
    std::binary_semaphore go{0};
    auto body = [](IThreadContext*, void* param) -> u32 {
        static_cast<std::binary_semaphore*>(param)->acquire();
        return 0;
    };
    ASSERT_TRUE(ThreadCreate(body, &go, u"Detached"));
    EXPECT_EQ(ThreadGetListedCount(), listed + 1);
    go.release();
    EXPECT_TRUE(WaitUntil([&] { return ThreadGetListedCount() == listed; }));
}

TEST(ThreadJoin, SeveralThreadsJoinOneThreadAndItCannotJoinItself) {
    std::atomic<bool> selfJoinAsserted{false};
    CTestThread thread(u"Target", [&](IThreadContext* context) {
        try {
            context->GetThread()->Join(0);
        } catch (const ErrorRaised& e) {
            Testing::HandleRaised(e);
            selfJoinAsserted = true;
        }
        while (context->WaitForWake(SYNC_INFINITE) != THREAD_WAKE_STOP) {
        }
        return 0u;
    });
    ASSERT_TRUE(WaitUntil([&] { return selfJoinAsserted.load(); }));
    EXPECT_TRUE(Testing::OneReport("t_current != this"));

    std::atomic<int> joined{0};
    std::atomic<u32> joinerIds[4] = {};
    std::vector<std::thread> joiners;
    for (int i = 0; i < 4; ++i)
        joiners.emplace_back([&, i] {
            joinerIds[i] = Testing::SystemThreadId();
            if (thread->Join(SYNC_INFINITE))
                ++joined;
        });
    // Every joiner waits in its join.
    for (std::atomic<u32>& id : joinerIds) {
        EXPECT_TRUE(WaitUntil([&] { return id.load() != 0; }));
        EXPECT_TRUE(Testing::WaitUntilBlocked(id));
    }
    EXPECT_EQ(joined.load(), 0);
    thread->RequestStop();
    for (std::thread& j : joiners)
        j.join();
    EXPECT_EQ(joined.load(), 4);
}

// ---------------------------------------------------------------------------------------------
// The may-wait rule, roles and thread-local slots
// ---------------------------------------------------------------------------------------------
TEST(ThreadMayWait, MarkedThreadAssertsOnEveryBlockingWait) {
    ThreadSetFailWaitCall(true);
    EXPECT_FALSE(ThreadCanWait());
    EXPECT_ASSERT(ThreadSleep(0), "AssertCanWait");
    // The mark is the thread's own.
    std::atomic<bool> otherCanWait{false};
    std::thread([&] { otherCanWait = ThreadCanWait(); }).join();
    EXPECT_TRUE(otherCanWait.load());
    ThreadSetFailWaitCall(false);
    EXPECT_TRUE(ThreadCanWait());
    ThreadSleep(1);
    EXPECT_TRUE(Testing::TakeReports().empty());
}

TEST(ThreadRoles, EachRoleBindsOneThreadAndPassesWhileUnset) {
    ThreadRoleResetForTests();
    for (u32 r = 0; r < THREAD_ROLES; ++r) {
        EThreadRole role = EThreadRole(r);
        SCOPED_TRACE(r);
        EXPECT_TRUE(ThreadRoleCheck(role));
        EXPECT_FALSE(ThreadRoleIs(role));
        ThreadRoleSetCurrent(role);
        EXPECT_EQ(ThreadRoleGet(role), ThreadGetCurrentId());
        EXPECT_TRUE(ThreadRoleIs(role));
        bool otherCheck = true, otherIs = true;
        std::thread([&] {
            otherCheck = ThreadRoleCheck(role);
            otherIs = ThreadRoleIs(role);
        }).join();
        EXPECT_FALSE(otherCheck);
        EXPECT_FALSE(otherIs);
    }
    // Roles are independent: moving one leaves the others.
    ThreadRoleSet(THREAD_ROLE_RENDER, 12345);
    EXPECT_FALSE(ThreadRoleCheck(THREAD_ROLE_RENDER));
    EXPECT_TRUE(ThreadRoleIs(THREAD_ROLE_MAIN));
    ThreadRoleResetForTests();
}

TEST(ThreadRoles, AssertionNamesTheRole) {
    ThreadRoleResetForTests();
    ThreadRoleSet(THREAD_ROLE_MAIN, ThreadGetCurrentId());
    ASSERT_THREAD_ROLE(THREAD_ROLE_MAIN);
    EXPECT_TRUE(Testing::TakeReports().empty());
    std::thread([] {
        EXPECT_ASSERT(ASSERT_THREAD_ROLE(THREAD_ROLE_MAIN), "ThreadRoleCheck(THREAD_ROLE_MAIN)");
    }).join();
    EXPECT_ASSERT(ThreadRoleSet(THREAD_ROLES, 1), "role < THREAD_ROLES");
    ThreadRoleResetForTests();
}

TEST(ThreadTls, SlotsHoldOneValuePerThread) {
    u32 a = ThreadTlsAlloc();
    u32 b = ThreadTlsAlloc();
    ASSERT_NE(a, THREAD_TLS_INVALID);
    ASSERT_NE(b, THREAD_TLS_INVALID);
    EXPECT_NE(a, b);
    int x = 0, y = 0;
    ThreadTlsSet(a, &x);
    ThreadTlsSet(b, &y);
    void* seenA = &x;
    std::thread([&] {
        seenA = ThreadTlsGet(a);
        ThreadTlsSet(a, &y);
    }).join();
    EXPECT_EQ(seenA, nullptr);
    EXPECT_EQ(ThreadTlsGet(a), &x);
    EXPECT_EQ(ThreadTlsGet(b), &y);
    ThreadTlsFree(a);
    ThreadTlsFree(b);
    EXPECT_FALSE(ThreadTlsValid(a));
    EXPECT_ASSERT(ThreadTlsFree(a), "ThreadTlsValid(slot)");
    EXPECT_ASSERT(ThreadTlsGet(THREAD_TLS_INVALID), "ThreadTlsValid(slot)");
}

// ---------------------------------------------------------------------------------------------
// Watchdog and shutdown. Both are process-wide; each case runs in a child process.
// ---------------------------------------------------------------------------------------------
struct ThreadReport {
    EErrorType type;
    i32 deadlocked = -1;
    std::vector<std::u16string> names;
};
std::mutex g_reportLock;
std::vector<ThreadReport> g_threadReports;

u32 CaptureThreadReport(IErrorInfo* info) {
    ThreadReport report;
    report.type = info->GetType();
    for (u32 i = 0; i < info->GetThreadCount(); ++i) {
        report.names.push_back(info->GetThreadName(i));
        if (info->IsThreadDeadlocked(i)) {
            report.deadlocked = i32(i);
            fprintf(stderr, "Deadlocked: %s\n", Utf8(info->GetThreadName(i)).c_str());
        }
    }
    std::lock_guard<std::mutex> lock(g_reportLock);
    g_threadReports.push_back(report);
    return 0;
}

#if OV_SANITIZE_THREAD
// ThreadSanitizer holds the error core's capture signals back, so there the thread reports come
// straight to the test, as ErrorReportThreads would hand them to the handler.
void FakeReportThreads(const ErrorThreadRef* threads, u32 count, i32 hungIndex) {
    ThreadReport report;
    report.type = hungIndex >= 0 ? ERROR_TYPE_DEADLOCK : ERROR_TYPE_LOGGING_THREADS;
    report.deadlocked = hungIndex;
    for (u32 i = 0; i < count; ++i)
        report.names.push_back(threads[i].name);
    if (hungIndex >= 0) {
        fprintf(stderr, "Deadlocked: %s\n", Utf8(threads[hungIndex].name).c_str());
        _exit(1);
    }
    std::lock_guard<std::mutex> lock(g_reportLock);
    g_threadReports.push_back(report);
}
#endif

void CaptureThreadReports() {
#if OV_SANITIZE_THREAD
    ThreadSetReportHookForTests(FakeReportThreads);
#endif
    ErrorResetForTests();
    ErrorSetHandlers(CaptureThreadReport, nullptr, ERROR_ASSERT_EXCEPTION, ERROR_EXCEPT_DEFAULT);
    std::lock_guard<std::mutex> lock(g_reportLock);
    g_threadReports.clear();
}

std::vector<ThreadReport> TakeThreadReports() {
    std::lock_guard<std::mutex> lock(g_reportLock);
    return std::move(g_threadReports);
}

bool Contains(const std::vector<std::u16string>& names, const std::u16string& name) {
    for (const std::u16string& n : names)
        if (n == name)
            return true;
    return false;
}

struct HangCase {
    const char* what;
    u32 flags;
    bool watched;
    bool idle;          // waiting in WaitForWake rather than busy
    u32 busyMs;         // clock advance after the thread's last wake
    u32 reportAfterMs;  // with non-zero: an error report this long before the test
    bool hung;
};

class ThreadWatchdogHang : public ::testing::TestWithParam<HangCase> {};

// The hang test reports the first watched thread busy 120,001 ms or more as deadlocked (the
// process ends); otherwise a requested step dumps every thread with none marked.
TEST_P(ThreadWatchdogHang, ReportsOnlyAWatchedThreadBusyTooLong) {
    const HangCase c = GetParam();
    auto scenario = [c] {
        Testing::CFakeClock clock;
        CaptureThreadReports();
        std::atomic<bool> release{false};
        CTestThread helper(u"Helper", [](IThreadContext* context) {
            while (context->WaitForWake(SYNC_INFINITE) != THREAD_WAKE_STOP) {
            }
            return 0u;
        });
        CTestThread hung(u"HungWorker", [&](IThreadContext* context) {
            if (c.watched)
                context->EnableHangWatch();
            if (c.idle) {
                while (context->WaitForWake(SYNC_INFINITE) != THREAD_WAKE_STOP) {
                }
            } else {
                while (!release)
                    std::this_thread::sleep_for(1ms);
            }
            return 0u;
        });
        WaitUntil([&] { return c.idle ? !hung->IsBusy() : hung->IsHangWatched() == c.watched; });
        if (c.reportAfterMs) {
            clock.AdvanceMs(c.busyMs - c.reportAfterMs);
            ThreadNoteErrorReport();
            clock.AdvanceMs(c.reportAfterMs);
        } else {
            clock.AdvanceMs(c.busyMs);
        }
        ThreadWatchdogEnable(c.flags);
        EXPECT_EQ(ThreadWatchdogGetFlags(), c.flags);
        ThreadWatchdogWake();
        EXPECT_TRUE(WaitUntil([] {
            std::lock_guard<std::mutex> lock(g_reportLock);
            return !g_threadReports.empty();
        }));
        // Only a report without a hung thread comes back here.
        std::vector<ThreadReport> reports = TakeThreadReports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].type, ERROR_TYPE_LOGGING_THREADS);
        EXPECT_EQ(reports[0].deadlocked, -1);
        EXPECT_TRUE(Contains(reports[0].names, u"HungWorker"));
        EXPECT_TRUE(Contains(reports[0].names, u"Helper"));
        release = true;
        hung->RequestStop();
        hung->Join(SYNC_INFINITE);
        helper->StopAndJoin();
        ThreadShutdown();
    };
    if (c.hung) {
        EXPECT_EXIT(scenario(), ::testing::ExitedWithCode(1), "Deadlocked: HungWorker");
    } else {
        EXPECT_IN_CHILD(scenario());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ThreadWatchdogHang,
    ::testing::Values(
        HangCase{"watched_busy_120001", THREAD_WATCHDOG_HANG_TEST, true, false, 120001, 0, true},
        HangCase{"watched_busy_120000", THREAD_WATCHDOG_HANG_TEST, true, false, 120000, 0, false},
        HangCase{"unwatched_busy", THREAD_WATCHDOG_HANG_TEST, false, false, 500000, 0, false},
        HangCase{"watched_idle", THREAD_WATCHDOG_HANG_TEST, true, true, 500000, 0, false},
        HangCase{"hotkey_flag_only", THREAD_WATCHDOG_HOTKEY_DUMP, true, false, 500000, 0, false},
        HangCase{"both_flags", THREAD_WATCHDOG_HOTKEY_DUMP | THREAD_WATCHDOG_HANG_TEST, true,
                 false, 500000, 0, true},
        HangCase{"report_59999_ms_ago", THREAD_WATCHDOG_HANG_TEST, true, false, 500000, 59999,
                 false},
        HangCase{"report_60000_ms_ago", THREAD_WATCHDOG_HANG_TEST, true, false, 500000, 60000,
                 true}),
    [](const ::testing::TestParamInfo<HangCase>& info) { return std::string(info.param.what); });

std::atomic<bool> g_hotKeyDown{false};
std::atomic<u32> g_hotKeyReads{0};  // one per watchdog pass
bool HotKeyDown() {
    ++g_hotKeyReads;
    return g_hotKeyDown.load();
}

TEST(ThreadWatchdog, HotKeyDumpsEveryThreadEachPeriodWhileHeld) {
    EXPECT_IN_CHILD({
        CaptureThreadReports();
        ThreadWatchdogSetHotKeyProc(HotKeyDown);
        ThreadWatchdogSetInterval(20);
        CTestThread a(u"DumpA", [](IThreadContext* context) {
            while (context->WaitForWake(SYNC_INFINITE) != THREAD_WAKE_STOP) {
            }
            return 0u;
        });
        CTestThread b(u"DumpB", [](IThreadContext* context) {
            while (context->WaitForWake(SYNC_INFINITE) != THREAD_WAKE_STOP) {
            }
            return 0u;
        });
        ThreadWatchdogEnable(THREAD_WATCHDOG_HOTKEY_DUMP);
        // Several passes with the keys up.
        EXPECT_TRUE(WaitUntil([] { return g_hotKeyReads.load() >= 3; }));
        EXPECT_TRUE(TakeThreadReports().empty()) << "keys up: no dump";
        g_hotKeyDown = true;
        EXPECT_TRUE(WaitUntil([] {
            std::lock_guard<std::mutex> lock(g_reportLock);
            return g_threadReports.size() >= 2;
        }));
        g_hotKeyDown = false;
        std::vector<ThreadReport> reports = TakeThreadReports();
        ASSERT_GE(reports.size(), 2u);
        EXPECT_EQ(reports[0].type, ERROR_TYPE_LOGGING_THREADS);
        EXPECT_EQ(reports[0].deadlocked, -1);
        EXPECT_EQ(reports[0].names.size(), 2u);
        EXPECT_TRUE(Contains(reports[0].names, u"DumpA"));
        EXPECT_TRUE(Contains(reports[0].names, u"DumpB"));
        a->StopAndJoin();
        b->StopAndJoin();
        ThreadShutdown();
        EXPECT_EQ(ThreadWatchdogGetFlags(), 0u);
    });
}

struct ShutdownCase {
    const char* what;
    bool endsInTheWait;  // the thread ends once the shutdown waits for it; else it never ends
    u32 waitMs;          // the shutdown's wait limit
    bool deadlock;
};

class ThreadShutdownWait : public ::testing::TestWithParam<ShutdownCase> {};

// Threads still running after the wait lead to "Deadlock on shutdown" and a dump of all of them;
// the shutdown then goes on.
TEST_P(ThreadShutdownWait, ThreadsThatOutliveTheWaitAreReportedAndShutdownGoesOn) {
    const ShutdownCase c = GetParam();
    EXPECT_IN_CHILD({
        CaptureThreadReports();
        Testing::CLogCapture log;
        ThreadSetShutdownWait(c.waitMs);
        std::atomic<bool> release{false};
        std::atomic<bool> shuttingDown{false};
        CThread* thread = nullptr;
        struct Param {
            bool endsInTheWait;
            u32 shutdownThread;
            std::atomic<bool>* shuttingDown;
            std::atomic<bool>* release;
        } param{c.endsInTheWait, Testing::SystemThreadId(), &shuttingDown, &release};
        auto body = [](IThreadContext*, void* p) -> u32 {
            Param* param = static_cast<Param*>(p);
            while (!*param->release &&
                   !(param->endsInTheWait && *param->shuttingDown &&
                     Testing::IsBlocked(param->shutdownThread)))
                std::this_thread::sleep_for(1ms);
            return 0;
        };
        ASSERT_TRUE(ThreadCreate(body, &param, u"Straggler", &thread));
        auto start = std::chrono::steady_clock::now();
        shuttingDown = true;
        ThreadShutdown();
        auto took = std::chrono::steady_clock::now() - start;
        std::vector<ThreadReport> reports = TakeThreadReports();
        EXPECT_EQ(log.Contains(LOG_ERROR, "Deadlock on shutdown"), c.deadlock);
        if (c.deadlock) {
            EXPECT_GE(took, std::chrono::milliseconds(c.waitMs - 10));
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].type, ERROR_TYPE_LOGGING_THREADS);
            EXPECT_EQ(reports[0].deadlocked, -1);
            EXPECT_TRUE(Contains(reports[0].names, u"Straggler"));
        } else {
            EXPECT_TRUE(reports.empty());
            EXPECT_TRUE(thread->HasEnded());
            EXPECT_EQ(ThreadGetListedCount(), 0u);
        }
        release = true;
        thread->Join(SYNC_INFINITE);
        thread->Release();
    });
}

INSTANTIATE_TEST_SUITE_P(Table, ThreadShutdownWait,
                         // The wait of the first case only ends a test that has failed.
                         ::testing::Values(ShutdownCase{"ends_within_the_wait", true, 20000, false},
                                           ShutdownCase{"never_ends", false, 300, true}),
                         [](const ::testing::TestParamInfo<ShutdownCase>& info) {
                             return std::string(info.param.what);
                         });

}  // namespace
