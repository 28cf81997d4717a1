// Services/IoTimer/IoTimer.cpp
// The "IoTimer" thread and its queue.
//
// One lock guards the queue (armed timers by due tick), the delete list, the thread and the
// record of the timer whose procedure runs; it is left around every procedure call. A timer
// taken off the queue to run is not in the queue meanwhile, so an arm from inside its procedure
// simply queues it again, and the thread then keeps the earlier of the two due times.
#include "Services/IoTimer/IoTimer.h"

#include "Core/Basics/Assert.h"
#include "Core/Collections/List.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Platform.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/Thread.h"
#include "Core/Platform/Time.h"
#include "Services/IoTimer/IoTimerPrivate.h"
#include "Services/PriQ/PriQ.h"

#include <new>

struct IoTimer {
    CPriority priority;  // the due tick
    IoTimerProc proc = nullptr;
    IoTimerDestroyProc destroyProc = nullptr;
    void* param = nullptr;
    TLink<IoTimer> deleteLink;
    bool warned = false;  // a negative delay has been reported
    const char* name = nullptr;
};

namespace {

constexpr u32 THREAD_STACK_BYTES = 64 * 1024;
constexpr u32 NEGATIVE_BIT = 0x80000000;

struct IoTimerModule {
    CCritSect lock;
    TPriQ<IoTimer> queue{LIST_LINK_OFFSET(IoTimer, priority), 64};
    TList<IoTimer> deleteList{LIST_LINK_OFFSET(IoTimer, deleteLink)};
    CThread* thread = nullptr;
    bool running = false;
    IoTimer* runningTimer = nullptr;  // atomic: the timer whose procedure runs now
    bool shutdownRegistered = false;
    u32 syncRequested = 0;  // tests: passes asked for, and the last completed
    u32 syncDone = 0;       // atomic
};

// Never torn down: the platform's shutdown callbacks may run after static destructors.
alignas(IoTimerModule) u8 s_moduleStorage[sizeof(IoTimerModule)];

IoTimerModule& M() {
    static IoTimerModule* s_module = new (s_moduleStorage) IoTimerModule;
    return *s_module;
}

thread_local bool t_onTimerThread = false;

class CLockScope {
public:
    CLockScope() { M().lock.Enter(); }
    ~CLockScope() { M().lock.Leave(); }
    CLockScope(const CLockScope&) = delete;
    CLockScope& operator=(const CLockScope&) = delete;
};

void SetRunning(IoTimer* timer) {
    __atomic_store_n(&M().runningTimer, timer, __ATOMIC_RELEASE);
}

// Frees the timers on the delete list, calling their destroy procedures. Lock held (and left
// around each destroy procedure).
void ProcessDeletes() {
    IoTimerModule& m = M();
    while (IoTimer* timer = m.deleteList.Head()) {
        if (IoTimerDestroyProc destroy = timer->destroyProc) {
            SetRunning(timer);
            m.lock.Leave();
            destroy(timer->param);
            m.lock.Enter();
            SetRunning(nullptr);
        }
        m.deleteList.Unlink(timer);
        timer->priority.Unlink();
        delete timer;
    }
}

// The delay a procedure answered, a negative one reported once and replaced. Lock held.
u32 CheckDelay(IoTimer* timer, u32 delay) {
    if (!(delay & NEGATIVE_BIT))
        return delay;
    if (!timer->warned) {
        timer->warned = true;
        LogWrite(LOG_ERROR, "ExeTimer: negative sleep from %s(%p)", timer->name ? timer->name : "",
                 reinterpret_cast<const void*>(timer->proc));
    }
    return IO_TIMER_NEGATIVE_SLEEP_MS;
}

// One pass: deletions, then every due timer. The wait until the next one is due.
u32 RunPass() {
    IoTimerModule& m = M();
    u32 now = TimeGetTime();
    for (;;) {
        ProcessDeletes();
        IoTimer* front = m.queue.Front();
        if (!front)
            return SYNC_INFINITE;
        const i32 wait = TimeTickDiff(front->priority.GetKey(), now);
        if (wait > 0)
            return u32(wait);
        m.queue.Remove(0);
        SetRunning(front);
        m.lock.Leave();
        u32 delay = front->proc(front->param);
        m.lock.Enter();
        SetRunning(nullptr);
        now = TimeGetTime();
        if (delay == IO_TIMER_STOP)
            continue;  // unqueued, unless armed again meanwhile
        const u32 due = now + CheckDelay(front, delay);
        if (!front->priority.IsLinked()) {
            front->priority.SetKey(due);
            m.queue.Enqueue(front);
        } else if (TimeTickDiff(due, front->priority.GetKey()) < 0) {
            // Armed again from inside: the earlier time wins.
            front->priority.SetKey(due);
        }
    }
}

u32 TimerThreadProc(IThreadContext* context, void*) {
    t_onTimerThread = true;
    IoTimerModule& m = M();
    for (;;) {
        u32 wait;
        {
            CLockScope scope;
            const u32 request = m.syncRequested;
            wait = RunPass();
            __atomic_store_n(&m.syncDone, request, __ATOMIC_RELEASE);
        }
        if (context->WaitForWake(wait) == THREAD_WAKE_STOP)
            break;
    }
    t_onTimerThread = false;
    return 0;
}

// Starts the thread when it does not run. Lock held.
void EnsureThread() {
    IoTimerModule& m = M();
    if (m.thread)
        return;
    m.running = true;
    ThreadCreate(TimerThreadProc, nullptr, u"IoTimer", THREAD_STACK_BYTES, &m.thread);
    if (!m.shutdownRegistered) {
        m.shutdownRegistered = true;
        PlatformAddShutdownCallback(IoTimerShutdown);
    }
}

// Wakes the thread when timer is now the earliest. Lock held.
void WakeIfFront(IoTimer* timer) {
    IoTimerModule& m = M();
    if (m.thread && m.queue.Front() == timer)
        m.thread->Wake();
}

// Stops the thread and frees what is on the delete list. Lock not held.
void StopThread() {
    IoTimerModule& m = M();
    CThread* thread;
    {
        CLockScope scope;
        m.running = false;
        thread = m.thread;
        m.thread = nullptr;
    }
    if (thread) {
        thread->StopAndJoin();
        thread->Release();
    }
    CLockScope scope;
    ProcessDeletes();
}

}  // namespace

void IoTimerCreate(IoTimer** out, IoTimerProc proc, u32 delayMs, const char* name, void* param) {
    ASSERT_TEXT(out, "out");
    ASSERT_TEXT(proc, "proc");
    if (!out || !proc)
        return;
    IoTimer* timer = new IoTimer;
    timer->proc = proc;
    timer->param = param;
    timer->name = name;
    CLockScope scope;
    timer->priority.SetKey(TimeGetTime() + delayMs);
    *out = timer;
    EnsureThread();
    if (delayMs != IO_TIMER_STOP) {
        M().queue.Enqueue(timer);
        WakeIfFront(timer);
    }
}

void IoTimerSet(IoTimer* timer, u32 delayMs) {
    ASSERT_TEXT(timer, "timer");
    if (!timer)
        return;
    CLockScope scope;
    if (timer->deleteLink.IsLinked())
        return;
    if (delayMs == IO_TIMER_STOP) {
        timer->priority.Unlink();
        return;
    }
    timer->priority.SetKey(TimeGetTime() + delayMs);
    if (!timer->priority.IsLinked())
        M().queue.Enqueue(timer);
    WakeIfFront(timer);
}

void IoTimerDestroyAsync(IoTimer* timer, IoTimerDestroyProc destroyProc) {
    ASSERT_TEXT(timer, "timer");
    if (!timer)
        return;
    IoTimerModule& m = M();
    CLockScope scope;
    ASSERT_TEXT(!timer->deleteLink.IsLinked(), "!timer->deleteLink.IsLinked()");
    if (timer->deleteLink.IsLinked())
        return;
    timer->destroyProc = destroyProc;
    m.deleteList.LinkTail(timer);
    if (!m.thread) {
        ProcessDeletes();  // after shutdown nobody else would
        return;
    }
    if (destroyProc)
        m.thread->Wake();
}

void IoTimerDelete(IoTimer* timer, u32 flags) {
    IoTimerModule& m = M();
    IoTimerDestroyAsync(timer, nullptr);
    if (!(flags & IO_TIMER_DELETE_WAIT) || !timer)
        return;
    // On the thread itself the wait is either needless or endless (inside the timer's own
    // procedure): the latter is the caller's error.
    if (IoTimerIsThread()) {
        ASSERT_TEXT(__atomic_load_n(&m.runningTimer, __ATOMIC_ACQUIRE) != timer,
                    "!IoTimerIsThread() || s_running != timer");
        return;
    }
    while (__atomic_load_n(&m.runningTimer, __ATOMIC_ACQUIRE) == timer)
        ThreadSleep(1);
}

bool IoTimerIsThread() {
    return t_onTimerThread;
}

void IoTimerShutdown() {
    StopThread();
    CLockScope scope;
    ASSERT_TEXT(M().queue.Empty(), "!s_timerProcs.Root()");
}

void IoTimerSyncPass() {
    IoTimerModule& m = M();
    u32 request;
    CThread* thread;
    {
        CLockScope scope;
        request = ++m.syncRequested;
        thread = m.thread;
        if (!thread)
            return;
        thread->AddRef();
    }
    thread->Wake();
    while (TimeTickDiff(__atomic_load_n(&m.syncDone, __ATOMIC_ACQUIRE), request) < 0 &&
           !thread->HasEnded())
        ThreadSleep(1);
    thread->Release();
}

void IoTimerResetAll() {
    StopThread();
    CLockScope scope;
    IoTimerModule& m = M();
    while (IoTimer* timer = m.queue.Front()) {
        m.queue.Remove(0);
        delete timer;
    }
}
