// Named threads over pthreads, the global thread list, thread roles, thread-local slots and the
// hang watchdog.
//
// [thread object]  CThreadImpl: references, wake signal, stop request, watchdog words
// [creation]       suspended start through a start gate, the trampoline
// [queries]        current thread, names, sleeping
// [roles]
// [tls]
// [watchdog]
// [shutdown]
#include "Core/Platform/Thread.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Error.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Perf.h"
#include "Core/Platform/Platform.h"
#include "Core/Platform/Time.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <new>

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr u32 MAX_TIMEOUT_MS = 0x7FFFFFFF;
constexpr u32 SHUTDOWN_WAIT_MS = 10000;
constexpr u32 SHUTDOWN_POLL_MS = 10;
constexpr u32 OS_NAME_BYTES = 16;  // the system keeps 15 bytes and the terminator

// Time-outs above 2^31 - 1 ms would turn negative in the signed tick arithmetic of the waits and
// end at once; they are cut instead. SYNC_INFINITE keeps its meaning.
u32 ClampTimeout(u32 ms) {
    return ms == SYNC_INFINITE ? ms : (ms > MAX_TIMEOUT_MS ? MAX_TIMEOUT_MS : ms);
}

void FutexWait(u32* word, u32 expected) {
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWakeAll(u32* word) {
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 0x7FFFFFFF, nullptr, nullptr, 0);
}

thread_local u32 t_threadId = 0;

class CThreadImpl;
thread_local CThreadImpl* t_current = nullptr;

// The thread list and its lock. Every change of the list and every walk over it holds the lock.
CCritSect s_listLock;
CThreadImpl* s_listHead = nullptr;
CThreadImpl* s_listTail = nullptr;
u32 s_listCount = 0;

// =============================================================================================
// [thread object]
// =============================================================================================
class CThreadImpl final : public CThread, public IThreadContext {
public:
    CThreadImpl(ThreadProc proc, void* param, const wchar* name) : m_proc(proc), m_param(param) {
        u32 i = 0;
        if (name)
            for (; i + 1 < THREAD_NAME_CHARS && name[i]; ++i)
                m_name[i] = name[i];
        m_name[i] = 0;
    }

    // CThread
    u32 Release() override {
        u32 count = m_refCount.load();
        ASSERT_TEXT(count, "m_refCount.count");
        if (!count)
            return 0;
        u32 left = m_refCount.fetch_sub(1) - 1;
        if (!left) {
            this->~CThreadImpl();
            MemFree(this);
        }
        return left;
    }
    void AddRef() override { m_refCount.fetch_add(1); }
    u32 GetRefCount() const override { return m_refCount.load(); }
    void StopAndJoin() override {
        RequestStop();
        Join(SYNC_INFINITE);
    }
    void Wake() override { m_pauseSignal.Set(); }
    u32 GetThreadId() const override { return m_threadId; }
    void RequestStop() override {
        m_stopRequested.store(true);
        m_pauseSignal.Set();
    }
    bool Join(u32 timeoutMs) override {
        ASSERT_TEXT(t_current != this, "t_current != this");
        if (t_current == this)
            return false;
        if (m_ended.load(std::memory_order_acquire))
            return true;
        ThreadAssertCanWait();
        return m_endedSignal.Wait(ClampTimeout(timeoutMs));
    }
    bool HasEnded() const override { return m_ended.load(std::memory_order_acquire); }
    u32 GetExitCode() const override { return HasEnded() ? m_exitCode : 0; }
    const wchar* GetName() const override { return m_name; }
    bool QueueApc(SyncApcProc fn, u64 param) override {
        ASSERT(fn);
        if (!fn || !m_syncThread || HasEnded())
            return false;
        return SyncQueueApc(m_syncThread, fn, param);
    }
    bool IsBusy() const override { return m_busy.load(); }
    u32 GetLastWake() const override { return m_lastWake.load(); }
    bool IsHangWatched() const override { return m_watched.load(); }

    // IThreadContext
    void EnableHangWatch() override { m_watched.store(true); }
    u32 WaitForWake(u32 timeoutMs) override { return Wait(timeoutMs, false); }
    u32 WaitForWakeAlertable(u32 timeoutMs) override { return Wait(timeoutMs, true); }
    bool IsStopRequested() const override { return m_stopRequested.load(); }
    CThread* GetThread() override { return this; }
    void MarkIdle() override { m_busy.store(false); }
    void MarkBusy() override {
        m_lastWake.store(TimeGetTime());
        m_busy.store(true);
    }

    // The watchdog moves the last wake of a reported thread.
    void SetLastWake(u32 tick) { m_lastWake.store(tick); }

    bool Start(bool bigStack);
    static void* Trampoline(void* arg);

    // The list link, under s_listLock.
    CThreadImpl* m_prev = nullptr;
    CThreadImpl* m_next = nullptr;
    bool m_listed = false;
    pthread_t m_handle{};

private:
    ~CThreadImpl() override {
        if (m_syncThread)
            SyncThreadRelease(m_syncThread);
    }

    u32 Wait(u32 timeoutMs, bool alertable) {
        ThreadAssertCanWait();
        MarkIdle();
        bool signalled = m_pauseSignal.Wait(ClampTimeout(timeoutMs), alertable);
        MarkBusy();
        if (!signalled)
            return THREAD_WAKE_TIMEOUT;
        return m_stopRequested.load() ? THREAD_WAKE_STOP : THREAD_WAKE_SIGNALLED;
    }

    std::atomic<u32> m_refCount{0};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_watched{false};
    std::atomic<bool> m_busy{false};
    std::atomic<u32> m_lastWake{0};
    CEvent m_pauseSignal{false, true};
    CEvent m_endedSignal{false, false};
    std::atomic<bool> m_ended{false};
    u32 m_threadId = 0;
    SyncThread m_syncThread = nullptr;
    ThreadProc m_proc;
    void* m_param;
    u32 m_exitCode = 0;
    // The suspended start: the thread announces itself (born) and waits for the gate.
    u32 m_born = 0;
    u32 m_gate = 0;
    wchar m_name[THREAD_NAME_CHARS];

    friend bool CreateThread(ThreadProc, void*, const wchar*, bool, CThread**);
};

void ListAppend(CThreadImpl* thread) {
    thread->m_prev = s_listTail;
    thread->m_next = nullptr;
    if (s_listTail)
        s_listTail->m_next = thread;
    else
        s_listHead = thread;
    s_listTail = thread;
    thread->m_listed = true;
    ++s_listCount;
}

void ListRemove(CThreadImpl* thread) {
    if (!thread->m_listed)
        return;
    if (thread->m_prev)
        thread->m_prev->m_next = thread->m_next;
    else
        s_listHead = thread->m_next;
    if (thread->m_next)
        thread->m_next->m_prev = thread->m_prev;
    else
        s_listTail = thread->m_prev;
    thread->m_prev = thread->m_next = nullptr;
    thread->m_listed = false;
    --s_listCount;
}

const wchar* CurrentThreadName() {
    CThreadImpl* self = t_current;
    return self ? self->GetName() : u"";
}

// The system's name: UTF-8, cut at a character boundary to 15 bytes.
void SetOsName(const wchar* name) {
    char utf8[4 * THREAD_NAME_CHARS];
    StrWideToUtf8(utf8, name, arrsize(utf8));
    u32 len = 0;
    while (utf8[len])
        ++len;
    if (len >= OS_NAME_BYTES) {
        len = OS_NAME_BYTES - 1;
        while (len && (u8(utf8[len]) & 0xC0) == 0x80)
            --len;
        utf8[len] = 0;
    }
    pthread_setname_np(pthread_self(), utf8);
}

// =============================================================================================
// [creation]
// =============================================================================================
void* CThreadImpl::Trampoline(void* arg) {
    CThreadImpl* self = static_cast<CThreadImpl*>(arg);
    t_current = self;
    self->m_threadId = ThreadGetCurrentId();
    self->m_syncThread = SyncGetCurrentThread();
    SyncThreadAddRef(self->m_syncThread);
    SetOsName(self->m_name);
    // The alternate signal stack lets the error core report this thread's stack overflow.
    ErrorSetStackGuarantee(true);
    PerfIncrement(PERF_THREADS_LIVE);
    PerfIncrement(PERF_THREADS_STARTED);

    __atomic_store_n(&self->m_born, 1u, __ATOMIC_RELEASE);
    FutexWakeAll(&self->m_born);
    while (!__atomic_load_n(&self->m_gate, __ATOMIC_ACQUIRE))
        FutexWait(&self->m_gate, 0);

    u32 result = self->m_proc(self, self->m_param);

    s_listLock.Enter();
    ListRemove(self);
    s_listLock.Leave();
    t_current = nullptr;
    self->m_exitCode = result;
    self->Release();  // the list's
    PerfDecrement(PERF_THREADS_LIVE);
    // A joiner sees the thread unlisted and counted out; the running reference keeps the object.
    self->m_ended.store(true, std::memory_order_release);
    self->m_endedSignal.Set();
    self->Release();
    return reinterpret_cast<void*>(uintptr_t(result));
}

size_t DefaultStackBytes() {
    pthread_attr_t attr;
    size_t bytes = 0;
    if (pthread_attr_init(&attr) == 0) {
        pthread_attr_getstacksize(&attr, &bytes);
        pthread_attr_destroy(&attr);
    }
    return bytes;
}

bool CreateThread(ThreadProc proc, void* param, const wchar* name, bool bigStack, CThread** out) {
    if (out)
        *out = nullptr;
    ASSERT(proc);
    if (!proc)
        return false;
    ErrorSetThreadNameSource(CurrentThreadName);
    void* memory = MemAlloc(sizeof(CThreadImpl));
    CThreadImpl* thread = new (memory) CThreadImpl(proc, param, name);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (bigStack) {
        // At least 1 MB less one page; the system's default is often larger already.
        size_t page = size_t(sysconf(_SC_PAGESIZE));
        size_t big = (size_t(1) << 20) - page;
        size_t def = DefaultStackBytes();
        pthread_attr_setstacksize(&attr, def > big ? def : big);
    }
    // The creating thread's references come first: the thread may end as soon as it is resumed.
    thread->m_refCount.store(1);  // the running thread's
    int rc = pthread_create(&thread->m_handle, &attr, CThreadImpl::Trampoline, thread);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        LogWrite(LOG_ERROR, "ThreadCreate failed (%d)", rc);
        thread->m_refCount.store(0);
        thread->~CThreadImpl();
        MemFree(memory);
        ASSERT_TEXT(false, "_beginthreadex");
        return false;
    }
    while (!__atomic_load_n(&thread->m_born, __ATOMIC_ACQUIRE))
        FutexWait(&thread->m_born, 0);

    s_listLock.Enter();
    thread->AddRef();  // the list's
    ListAppend(thread);
    s_listLock.Leave();
    if (out) {
        thread->AddRef();
        *out = thread;
    }
    thread->MarkBusy();
    __atomic_store_n(&thread->m_gate, 1u, __ATOMIC_RELEASE);
    FutexWakeAll(&thread->m_gate);
    return true;
}

}  // namespace

bool ThreadCreate(ThreadProc proc, void* param, const wchar* name, CThread** out) {
    return CreateThread(proc, param, name, false, out);
}

bool ThreadCreate(ThreadProc proc, void* param, const wchar* name, u32 /*stackBytes*/,
                  CThread** out) {
    return CreateThread(proc, param, name, false, out);
}

bool ThreadCreateEx(ThreadProc proc, void* param, const wchar* name, bool bigStack,
                    CThread** out) {
    return CreateThread(proc, param, name, bigStack, out);
}

// =============================================================================================
// [queries]
// =============================================================================================
u32 ThreadGetCurrentId() {
    u32 id = t_threadId;
    if (__builtin_expect(id == 0, 0)) {
        id = u32(syscall(SYS_gettid));
        t_threadId = id;
    }
    return id;
}

CThread* ThreadGetCurrent() {
    return t_current;
}

bool ThreadGetName(u32 threadId, wchar* dst, u32 chars) {
    if (!dst || !chars)
        return false;
    dst[0] = 0;
    bool found = false;
    s_listLock.Enter();
    for (CThreadImpl* t = s_listHead; t; t = t->m_next) {
        if (t->GetThreadId() == threadId) {
            const wchar* name = t->GetName();
            u32 i = 0;
            for (; i + 1 < chars && name[i]; ++i)
                dst[i] = name[i];
            dst[i] = 0;
            found = true;
            break;
        }
    }
    s_listLock.Leave();
    return found;
}

const wchar* ThreadGetName(u32 threadId) {
    // A copy: the thread may end and its object go as soon as the lock is left.
    thread_local wchar t_name[THREAD_NAME_CHARS];
    ThreadGetName(threadId, t_name, THREAD_NAME_CHARS);
    return t_name;
}

u32 ThreadGetListedCount() {
    s_listLock.Enter();
    u32 count = s_listCount;
    s_listLock.Leave();
    return count;
}

CCritSect* ThreadGetListLock() {
    return &s_listLock;
}

void ThreadSleep(u32 ms) {
    ThreadAssertCanWait();
    if (ms == 0) {
        sched_yield();
        return;
    }
    if (ms == SYNC_INFINITE) {
        for (;;)
            pause();
    }
    ms = ClampTimeout(ms);
    timespec left = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
    // Signals (the error core's thread capture among them) cut the sleep short: sleep the rest.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// =============================================================================================
// [roles]
// =============================================================================================
namespace {
std::atomic<u32> s_roles[THREAD_ROLES];
}

void ThreadRoleSet(EThreadRole role, u32 threadId) {
    ASSERT(role < THREAD_ROLES);
    if (role < THREAD_ROLES)
        s_roles[role].store(threadId);
}

void ThreadRoleSetCurrent(EThreadRole role) {
    ThreadRoleSet(role, ThreadGetCurrentId());
}

u32 ThreadRoleGet(EThreadRole role) {
    ASSERT(role < THREAD_ROLES);
    return role < THREAD_ROLES ? s_roles[role].load() : 0;
}

bool ThreadRoleIs(EThreadRole role) {
    u32 id = ThreadRoleGet(role);
    return id && id == ThreadGetCurrentId();
}

bool ThreadRoleCheck(EThreadRole role) {
    u32 id = ThreadRoleGet(role);
    return !id || id == ThreadGetCurrentId();
}

void ThreadRoleResetForTests() {
    for (std::atomic<u32>& role : s_roles)
        role.store(0);
}

// =============================================================================================
// [tls]
// =============================================================================================
namespace {
constexpr u32 TLS_MAX_KEYS = 1024;
std::atomic<u64> s_tlsKeys[TLS_MAX_KEYS / 64];
}

u32 ThreadTlsAlloc() {
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0)
        return THREAD_TLS_INVALID;
    if (key >= TLS_MAX_KEYS) {
        pthread_key_delete(key);
        return THREAD_TLS_INVALID;
    }
    s_tlsKeys[key / 64].fetch_or(u64(1) << (key % 64));
    return u32(key);
}

bool ThreadTlsValid(u32 slot) {
    return slot < TLS_MAX_KEYS && (s_tlsKeys[slot / 64].load() >> (slot % 64)) & 1;
}

void ThreadTlsFree(u32 slot) {
    bool valid = ThreadTlsValid(slot);
    ASSERT_TEXT(valid, "ThreadTlsValid(slot)");
    if (!valid)
        return;
    s_tlsKeys[slot / 64].fetch_and(~(u64(1) << (slot % 64)));
    pthread_key_delete(pthread_key_t(slot));
}

void* ThreadTlsGet(u32 slot) {
    bool valid = ThreadTlsValid(slot);
    ASSERT_TEXT(valid, "ThreadTlsValid(slot)");
    return valid ? pthread_getspecific(pthread_key_t(slot)) : nullptr;
}

void ThreadTlsSet(u32 slot, void* value) {
    bool valid = ThreadTlsValid(slot);
    ASSERT_TEXT(valid, "ThreadTlsValid(slot)");
    if (valid)
        pthread_setspecific(pthread_key_t(slot), value);
}

// =============================================================================================
// [watchdog]
// =============================================================================================
namespace {

std::atomic<u32> s_watchdogFlags{0};
std::atomic<u32> s_watchdogStarted{0};
std::atomic<bool> s_watchdogStop{false};
std::atomic<u32> s_watchdogInterval{THREAD_WATCHDOG_INTERVAL_MS};
std::atomic<bool (*)()> s_hotKeyProc{nullptr};
std::atomic<u32> s_lastErrorReport{0};
std::atomic<u32> s_shutdownWait{SHUTDOWN_WAIT_MS};
pthread_t s_watchdogThread;
std::atomic<CEvent*> s_watchdogEvent{nullptr};
// Tests take the reports of all threads here (Testing/PlatformTesting.h).
using ThreadReportHook = void (*)(const ErrorThreadRef* threads, u32 count, i32 hungIndex);
std::atomic<ThreadReportHook> s_reportHook{nullptr};

// Under s_listLock: every listed thread but the caller, with the index of `marked` or -1.
void ReportListedThreads(CThreadImpl* marked) {
    u32 count = s_listCount;
    ErrorThreadRef* refs =
        static_cast<ErrorThreadRef*>(MemAlloc(sizeof(ErrorThreadRef) * (count ? count : 1), true));
    u32 n = 0;
    i32 hung = -1;
    for (CThreadImpl* t = s_listHead; t && n < count; t = t->m_next) {
        if (t == t_current)
            continue;
        if (t == marked)
            hung = i32(n);
        refs[n].handle = u64(t->m_handle);
        refs[n].id = t->GetThreadId();
        refs[n].name = t->GetName();
        ++n;
    }
    if (ThreadReportHook hook = s_reportHook.load())
        hook(refs, n, hung);
    else
        ErrorReportThreads(refs, n, hung);
    MemFree(refs);
}

// Under s_listLock: the first watched thread that has been busy 120,001 ms or more, nothing
// within 60,000 ms of the last error report.
CThreadImpl* FindHungThread() {
    u32 now = TimeGetTime();
    u32 last = s_lastErrorReport.load();
    u32 core = ErrorGetLastReportTime();
    if (core && (!last || TimeTickDiff(core, last) > 0))
        last = core;
    if (last && TimeTickDiff(now, last) < i32(THREAD_WATCHDOG_REPORT_QUIET_MS))
        return nullptr;
    for (CThreadImpl* t = s_listHead; t; t = t->m_next) {
        if (!t->IsHangWatched() || !t->IsBusy())
            continue;
        if (TimeTickDiff(now, t->GetLastWake()) >= i32(THREAD_WATCHDOG_HANG_MS)) {
            // Reported again only after another two minutes.
            t->SetLastWake(now);
            return t;
        }
    }
    return nullptr;
}

void WatchdogStep(bool signalled) {
    s_listLock.Enter();
    u32 flags = s_watchdogFlags.load();
    CThreadImpl* hung = (flags & THREAD_WATCHDOG_HANG_TEST) ? FindHungThread() : nullptr;
    bool (*hotKey)() = s_hotKeyProc.load();
    if (hung)
        ReportListedThreads(hung);
    else if ((flags & THREAD_WATCHDOG_HOTKEY_DUMP) && hotKey && hotKey())
        ReportListedThreads(nullptr);
    else if (signalled)
        ReportListedThreads(nullptr);
    s_listLock.Leave();
}

void* WatchdogProc(void*) {
    pthread_setname_np(pthread_self(), "ThreadWatchdog");
    // Raised priority where the system allows it; an ordinary one otherwise.
    setpriority(PRIO_PROCESS, pid_t(ThreadGetCurrentId()), -2);
    for (;;) {
        bool signalled = s_watchdogEvent.load()->Wait(s_watchdogInterval.load());
        if (s_watchdogStop.load())
            break;
        WatchdogStep(signalled);
    }
    return nullptr;
}

void WatchdogStart() {
    if (s_watchdogStarted.exchange(1))
        return;
    s_watchdogStop.store(false);
    // One event for the life of the process, so that a late wake never touches a freed one.
    alignas(CEvent) static unsigned char s_eventMemory[sizeof(CEvent)];
    static CEvent* s_event = new (s_eventMemory) CEvent(false, true);
    s_event->Reset();
    s_watchdogEvent.store(s_event);
    int rc = pthread_create(&s_watchdogThread, nullptr, WatchdogProc, nullptr);
    if (rc != 0)
        ErrorFatalF(__FILE__, __LINE__, "_beginthreadex %#x", u32(rc));
}

}  // namespace

void ThreadWatchdogEnable(u32 flags) {
    s_watchdogFlags.fetch_or(flags);
    if (flags)
        WatchdogStart();
}

u32 ThreadWatchdogGetFlags() {
    return s_watchdogFlags.load();
}

void ThreadWatchdogWake() {
    if (CEvent* event = s_watchdogEvent.load())
        event->Set();
}

void ThreadWatchdogSetHotKeyProc(bool (*proc)()) {
    s_hotKeyProc.store(proc);
}

void ThreadNoteErrorReport() {
    u32 now = TimeGetTime();
    s_lastErrorReport.store(now ? now : 1);
}

void ThreadWatchdogSetInterval(u32 ms) {
    s_watchdogInterval.store(ms ? ms : THREAD_WATCHDOG_INTERVAL_MS);
}

void ThreadSetReportHookForTests(ThreadReportHook hook) {
    s_reportHook.store(hook);
}

void ThreadSetShutdownWait(u32 ms) {
    s_shutdownWait.store(ms ? ms : SHUTDOWN_WAIT_MS);
}

// =============================================================================================
// [shutdown]
// =============================================================================================
void ThreadShutdown() {
    if (s_watchdogStarted.load()) {
        s_watchdogStop.store(true);
        CEvent* event = s_watchdogEvent.load();
        event->Set();
        pthread_join(s_watchdogThread, nullptr);
        s_watchdogEvent.store(nullptr);
        s_watchdogFlags.store(0);
        s_watchdogStarted.store(0);
    }

    // A CThread that shuts the platform down does not wait for itself.
    u32 own = t_current ? 1 : 0;
    u32 limit = s_shutdownWait.load();
    for (u32 waited = 0; PerfGetValue(PERF_THREADS_LIVE) > own && waited < limit;
         waited += SHUTDOWN_POLL_MS) {
        ThreadAssertCanWait();
        ThreadSleep(SHUTDOWN_POLL_MS);
    }

    s_listLock.Enter();
    bool others = s_listCount > (t_current && t_current->m_listed ? 1u : 0u);
    if (others) {
        LogWrite(LOG_ERROR, "Deadlock on shutdown");
        ReportListedThreads(nullptr);
    }
    s_listLock.Leave();
}
