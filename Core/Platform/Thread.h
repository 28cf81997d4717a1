// Core/Platform/Thread.h
// Named threads, the global thread list, thread roles, thread-local slots and the hang watchdog.
//
// Every long-lived thread of the system except the watchdog, the crash-report thread and the job
// workers is a CThread: a reference-counted object with the thread's name (63 characters kept;
// the system's own name of the thread is cut to 15 bytes of UTF-8), a wake signal, a stop request
// and the two words the watchdog reads (busy, last wake). All CThreads sit in one list, which the
// error core walks to name threads and capture their stacks.
//
// Any thread may create, wake, stop and release threads. A thread must not join itself.
// Failures to create a thread are logged ("ThreadCreate failed (%d)") and asserted; creation then
// returns false and gives no object.
#pragma once

#include "Core/Basics/Assert.h"
#include "Core/Basics/Types.h"
#include "Core/Platform/Sync.h"

class CThread;

// What a thread procedure receives. Only the thread itself calls these.
class IThreadContext {
public:
    // Puts the thread under the watchdog's hang test.
    virtual void EnableHangWatch() = 0;
    // Marks the thread idle, waits for a Wake up to timeoutMs (SYNC_INFINITE: without limit;
    // other values above 0x7FFFFFFF are cut to 0x7FFFFFFF), stamps the last wake and marks it busy.
    // THREAD_WAKE_TIMEOUT (1) on time-out, even when a stop is requested; THREAD_WAKE_STOP (0)
    // when woken with a stop requested; THREAD_WAKE_SIGNALLED (2) when woken without one.
    virtual u32 WaitForWake(u32 timeoutMs) = 0;
    // The same wait, alertable: procedure calls queued to this thread (CThread::QueueApc,
    // SyncQueueApc) run inside it, and the wait goes on to the same deadline.
    virtual u32 WaitForWakeAlertable(u32 timeoutMs) = 0;
    virtual bool IsStopRequested() const = 0;
    // The thread this context belongs to (no reference is added).
    virtual CThread* GetThread() = 0;
    // For threads that block in waits of their own (pool threads): mark idle before the wait,
    // busy after it; MarkBusy also stamps the last wake.
    virtual void MarkIdle() = 0;
    virtual void MarkBusy() = 0;

protected:
    virtual ~IThreadContext() = default;
};

enum : u32 {
    THREAD_WAKE_STOP = 0,
    THREAD_WAKE_TIMEOUT = 1,
    THREAD_WAKE_SIGNALLED = 2,
};

// The thread procedure; its result is the thread's exit code.
using ThreadProc = u32 (*)(IThreadContext* context, void* param);

constexpr u32 THREAD_NAME_CHARS = 64;  // with the terminator: 63 characters are kept

class CThread {
public:
    // Asserts "m_refCount.count" when there is no reference left; the last one frees the object.
    virtual u32 Release() = 0;
    virtual void AddRef() = 0;
    virtual u32 GetRefCount() const = 0;
    // Sets the stop request, wakes the thread and waits without limit for it to end.
    virtual void StopAndJoin() = 0;
    // One Wake releases one WaitForWake; a Wake while the thread is busy stays pending.
    virtual void Wake() = 0;
    // The system's thread id (as ThreadGetCurrentId gives it on that thread).
    virtual u32 GetThreadId() const = 0;

    // Sets the stop request and wakes the thread, without waiting.
    virtual void RequestStop() = 0;
    // Waits up to timeoutMs for the thread to end (SYNC_INFINITE: without limit); true when it has.
    virtual bool Join(u32 timeoutMs) = 0;
    virtual bool HasEnded() const = 0;
    // The procedure's result once the thread has ended, else 0.
    virtual u32 GetExitCode() const = 0;
    // The stored name (at most 63 characters); valid while the caller holds a reference.
    virtual const wchar* GetName() const = 0;
    // Queues fn(param) to run on this thread at its next alertable wait (WaitForWakeAlertable,
    // SyncSleepAlertable, alertable event waits), in queue order. False once the thread has ended;
    // calls still queued when it ends are dropped.
    virtual bool QueueApc(SyncApcProc fn, u64 param) = 0;
    // The watchdog's words: whether the thread is busy, and the tick (TimeGetTime) of its start or
    // of the end of its last wait.
    virtual bool IsBusy() const = 0;
    virtual u32 GetLastWake() const = 0;
    virtual bool IsHangWatched() const = 0;

protected:
    virtual ~CThread() = default;
};

// Starts a named thread with the default stack. The list takes a reference and the running thread
// one; with `out`, the caller gets one more (release it with CThread::Release). The thread id is
// valid when this returns. True when the thread was started.
bool ThreadCreate(ThreadProc proc, void* param, const wchar* name, CThread** out = nullptr);
// The same; the requested stack size is not used, the thread gets the default stack.
bool ThreadCreate(ThreadProc proc, void* param, const wchar* name, u32 stackBytes, CThread** out);
// The same with the choice of the big stack (at least 1 MB less one page; used by the Compute
// pool's threads).
bool ThreadCreateEx(ThreadProc proc, void* param, const wchar* name, bool bigStack, CThread** out);

// The calling thread's system id; never 0.
u32 ThreadGetCurrentId();
// The calling thread's CThread, or null for a thread not started by ThreadCreate (no reference).
CThread* ThreadGetCurrent();
// The name of the listed thread with that id, copied into a buffer of the calling thread that
// stays valid until its next call; "" when none matches.
const wchar* ThreadGetName(u32 threadId);
// Copies the name of the listed thread with that id; false (and "") when none matches.
bool ThreadGetName(u32 threadId, wchar* dst, u32 chars);
// Listed threads (the list's own count, for tests and diagnostics).
u32 ThreadGetListedCount();
// The thread-list lock; the pools' run-on-all list shares it. Hold it briefly.
CCritSect* ThreadGetListLock();

// Asserts "AssertCanWait" when the calling thread is marked as one that must never block, then
// sleeps ms of real time (0 yields; SYNC_INFINITE without limit; other values above 0x7FFFFFFF
// are cut to 0x7FFFFFFF).
void ThreadSleep(u32 ms);
// The may-wait rule: a thread so marked must never block; ThreadSleep and other blocking waits
// assert "AssertCanWait" on it.
void ThreadSetFailWaitCall(bool mustNotWait);
bool ThreadCanWait();
void ThreadAssertCanWait();

// ---------------------------------------------------------------------------------------------
// Thread roles: the threads some functions are bound to. A role is held by at most one thread;
// the start-up code that creates the thread gives it the role (checks pass until then).
// ---------------------------------------------------------------------------------------------
enum EThreadRole : u32 {
    THREAD_ROLE_MAIN = 0,         // the process's first thread
    THREAD_ROLE_CLIENT_CONTEXT,   // "ClientContextThreadProc"
    THREAD_ROLE_RENDER,           // "RenderThread" (or the main thread when it renders itself)
    THREAD_ROLE_AUDIO,            // the audio engine's thread
    THREAD_ROLE_STS_NOTIFY,       // the thread that delivers STS notifications
    THREAD_ROLES
};

// Gives the role to a thread (0: to nobody). Asserts "role < THREAD_ROLES".
void ThreadRoleSet(EThreadRole role, u32 threadId);
// Gives the role to the calling thread.
void ThreadRoleSetCurrent(EThreadRole role);
// The id of the thread holding the role, 0 when none does.
u32 ThreadRoleGet(EThreadRole role);
// True when the calling thread holds the role.
bool ThreadRoleIs(EThreadRole role);
// True when the calling thread holds the role or nobody does yet (checks made before the role is
// given pass, as during start-up).
bool ThreadRoleCheck(EThreadRole role);

// Asserts that the calling thread holds the role (or that nobody holds it yet).
#define ASSERT_THREAD_ROLE(role) ASSERT_TEXT(ThreadRoleCheck(role), "ThreadRoleCheck(" #role ")")

// ---------------------------------------------------------------------------------------------
// Thread-local slots: process-wide slot numbers, a pointer per thread and slot (null at first).
// ---------------------------------------------------------------------------------------------
constexpr u32 THREAD_TLS_INVALID = 0xFFFFFFFF;
// A free slot, or THREAD_TLS_INVALID when none is left.
u32 ThreadTlsAlloc();
// Asserts "ThreadTlsValid(slot)" for a slot that is not allocated.
void ThreadTlsFree(u32 slot);
void* ThreadTlsGet(u32 slot);
void ThreadTlsSet(u32 slot, void* value);
bool ThreadTlsValid(u32 slot);

// ---------------------------------------------------------------------------------------------
// Hang watchdog: a plain thread (not a CThread) at raised priority that every 5 s takes the
// thread-list lock and, by its flags, reports a hung thread (the process ends) or dumps every
// listed thread's stack (ErrorReportThreads).
// ---------------------------------------------------------------------------------------------
enum : u32 {
    THREAD_WATCHDOG_HOTKEY_DUMP = 1,  // dump all threads while Ctrl+Alt+Shift+D+L are held
    THREAD_WATCHDOG_HANG_TEST = 2,    // report a watched thread busy for 120,001 ms or more
};
constexpr u32 THREAD_WATCHDOG_INTERVAL_MS = 5000;
constexpr u32 THREAD_WATCHDOG_HANG_MS = 120001;
constexpr u32 THREAD_WATCHDOG_REPORT_QUIET_MS = 60000;

// ORs the flags in and, when flags is not 0, starts the watchdog (once).
void ThreadWatchdogEnable(u32 flags);
u32 ThreadWatchdogGetFlags();
// Asks the watchdog for a step now: it runs the hang test, and without a hang dumps all threads.
void ThreadWatchdogWake();
// The hot-key state: true while Ctrl, Alt, Shift, D and L are all down. The input layer installs
// it; without one the hot-key never fires.
void ThreadWatchdogSetHotKeyProc(bool (*proc)());
// Stores the current tick as the time of the last error report; the hang test stays quiet for
// 60,000 ms after it. The error core calls it before it runs a report handler.
void ThreadNoteErrorReport();

// The threads' part of the platform shutdown, after the pools have stopped: stops the watchdog,
// waits up to 10,000 ms for every CThread to end and, if some are still listed, logs
// "Deadlock on shutdown" at severity Error and reports all threads. Then the watchdog may be
// started again (tests).
void ThreadShutdown();

// Settings: the watchdog's period (0 restores 5,000 ms), and the shutdown's wait limit (0
// restores 10,000 ms).
void ThreadWatchdogSetInterval(u32 ms);
void ThreadSetShutdownWait(u32 ms);
