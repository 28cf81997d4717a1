#include "Services/Timer/Timer.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Collections/List.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Platform.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/Thread.h"
#include "Core/Platform/Time.h"
#include "Services/PriQ/PriQ.h"

#include <new>

namespace {

class CTimerImpl final : public CTimer {
public:
    explicit CTimerImpl(ITimerNotify* notify) : m_notify(notify) {}

    u32 TimerRelease() override;
    void AddRef() override { AtomicIncrement(&m_refCount.count); }
    u32 GetRefCount() const override { return __atomic_load_n(&m_refCount.count, __ATOMIC_SEQ_CST); }
    ~CTimerImpl() override = default;  // the links leave the delete list and the queue
    void TimerUpdate(i32 sleepMs, bool onlyIfSooner) override;
    void TimerDelete() override;

    // Called with the timer lock held.
    u32 NegativeSleep();

    struct {
        u32 count = 0;
    } m_refCount;
    CPriority m_priority;  // the fire tick
    TLink<CTimerImpl> m_deleteLink;
    ITimerNotify* const m_notify;
    u32 m_warned = 0;
    u32 m_deleteId = 0;  // the delete ticket; once set the timer never fires again
};

// Module state, built on first use and never torn down: the timer thread may still be running
// when static destructors run.
struct CTimerModule {
    CCritSect lock;
    TPriQ<CTimerImpl> queue{LIST_LINK_OFFSET(CTimerImpl, m_priority), 64};
    TList<CTimerImpl> deleteList{LIST_LINK_OFFSET(CTimerImpl, m_deleteLink)};
    bool threadStarted = false;
    bool shutdownRegistered = false;
    CThread* thread = nullptr;
    u32 deleteTicket = 0;   // the last ticket given
    u32 lastProcessed = 0;  // the last ticket processed (read without the lock by waiters)
    u32 syncRequested = 0;  // tests: passes asked for, and the last completed
    u32 syncDone = 0;
    bool threadStopped = false;  // the thread has left its loop (set on its way out)
};

alignas(CTimerModule) u8 s_moduleStorage[sizeof(CTimerModule)];

CTimerModule& M() {
    static CTimerModule* s_module = new (s_moduleStorage) CTimerModule;
    return *s_module;
}

thread_local bool t_onTimerThread = false;

class CScopedLock {
public:
    CScopedLock() { M().lock.Enter(); }
    ~CScopedLock() { M().lock.Leave(); }
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;
};

// The timer thread with a reference for a wake outside the lock, or null. Lock held.
CThread* ThreadRefLocked() {
    CThread* thread = M().thread;
    if (thread)
        thread->AddRef();
    return thread;
}

void WakeAndRelease(CThread* thread) {
    if (!thread)
        return;
    thread->Wake();
    thread->Release();
}

u32 NextTicketLocked() {
    CTimerModule& m = M();
    if (++m.deleteTicket == 0)
        ++m.deleteTicket;
    return m.deleteTicket;
}

// Sets the fire tick. Lock held.
void TimerReschedule(CTimerImpl* timer, u32 tick, bool onlyIfSooner) {
    if (!timer->m_priority.IsLinked()) {
        timer->m_priority.SetKey(tick);
        M().queue.Enqueue(timer);
        return;
    }
    if (onlyIfSooner && TimeTickDiff(timer->m_priority.GetKey(), tick) < 0)
        return;
    timer->m_priority.SetKey(tick);
}

void TimerDestroyNow(CTimerImpl* timer) {
    timer->~CTimerImpl();
    MemFree(timer);
}

// The last reference is gone.
void TimerDestroy(CTimerImpl* timer) {
    CThread* wake = nullptr;
    bool notify = false;
    {
        CScopedLock lock;
        CTimerModule& m = M();
        if (m.thread && !timer->m_deleteId) {
            // The thread takes it out of service; it may be inside this timer's OnTimer now.
            timer->m_deleteId = NextTicketLocked();
            m.deleteList.LinkTail(timer);
            wake = ThreadRefLocked();
        } else {
            notify = !timer->m_deleteId;
            timer->m_deleteId = timer->m_deleteId ? timer->m_deleteId : NextTicketLocked();
            timer->m_priority.Unlink();
        }
    }
    if (wake) {
        WakeAndRelease(wake);
        return;
    }
    if (notify)
        timer->m_notify->OnTimerDeleted();
    CScopedLock lock;
    TimerDestroyNow(timer);
}

// Runs every pending deletion, oldest first. Lock held (and left around each callback).
void TimerProcessDeletes() {
    CTimerModule& m = M();
    while (CTimerImpl* timer = m.deleteList.Head()) {
        m.deleteList.Unlink(timer);
        ASSERT_TEXT(!m.thread || timer->m_deleteId, "!s_timerThread || m_deleteId");
        timer->AddRef();
        timer->m_priority.Unlink();
        m.lock.Leave();
        timer->m_notify->OnTimerDeleted();
        m.lock.Enter();
        // Tickets only move forward, also when deletions nest.
        if (TimeTickDiff(timer->m_deleteId, m.lastProcessed) > 0)
            SyncTicketServe(&m.lastProcessed, timer->m_deleteId);
        timer->TimerRelease();  // the last one destroys it without a second OnTimerDeleted
    }
}

u32 TimerThreadProc(IThreadContext* context, void*) {
    t_onTimerThread = true;
    CTimerModule& m = M();
    for (;;) {
        u32 waitMs = SYNC_INFINITE;
        {
            CScopedLock lock;
            u32 syncRequest = m.syncRequested;
            u32 now = TimeGetTime();
            for (;;) {
                TimerProcessDeletes();
                CTimerImpl* front = m.queue.Front();
                if (!front)
                    break;
                i32 wait = TimeTickDiff(front->m_priority.GetKey(), now);
                if (wait > 0) {
                    waitMs = u32(wait);
                    break;
                }
                m.queue.Remove(0);
                // Held across the call: the callback may delete and release its own timer.
                front->AddRef();
                m.lock.Leave();
                i32 sleepMs = front->m_notify->OnTimer();
                m.lock.Enter();
                now = TimeGetTime();
                if (sleepMs != TIMER_SLEEP_NEVER && !front->m_deleteId) {
                    if (sleepMs < 0)
                        sleepMs = i32(front->NegativeSleep());
                    u32 tick = now + u32(sleepMs);
                    if (!front->m_priority.IsLinked()) {
                        front->m_priority.SetKey(tick);
                        m.queue.Enqueue(front);
                    } else if (TimeTickDiff(tick, front->m_priority.GetKey()) < 0) {
                        // Scheduled again meanwhile: only an earlier tick wins.
                        front->m_priority.SetKey(tick);
                    }
                }
                front->TimerRelease();
            }
            SyncTicketServe(&m.syncDone, syncRequest);
        }
        if (context->WaitForWake(waitMs) == THREAD_WAKE_STOP)
            break;
    }
    {
        // Passes asked for from now on find the thread gone; those asked before end here.
        CScopedLock lock;
        m.threadStopped = true;
        SyncTicketServe(&m.syncDone, m.syncRequested);
    }
    t_onTimerThread = false;
    return 0;
}

u32 CTimerImpl::NegativeSleep() {
    if (!m_warned) {
        m_warned = 1;
        LogWrite(LOG_ERROR, "Timer: negative sleep from %p", static_cast<const void*>(m_notify));
    }
    return u32(TIMER_NEGATIVE_SLEEP_MS);
}

u32 CTimerImpl::TimerRelease() {
    u32 count = __atomic_load_n(&m_refCount.count, __ATOMIC_SEQ_CST);
    ASSERT(m_refCount.count);
    if (!count)
        return 0;
    count = AtomicDecrement(&m_refCount.count);
    if (!count)
        TimerDestroy(this);
    return count;
}

void CTimerImpl::TimerUpdate(i32 sleepMs, bool onlyIfSooner) {
    CThread* wake = nullptr;
    {
        CScopedLock lock;
        if (m_deleteId)
            return;
        if (sleepMs == TIMER_SLEEP_NEVER) {
            if (!onlyIfSooner)
                m_priority.Unlink();
            return;
        }
        if (sleepMs < 0)
            sleepMs = i32(NegativeSleep());
        TimerReschedule(this, TimeGetTime() + u32(sleepMs), onlyIfSooner);
        if (M().queue.Front() == this)
            wake = ThreadRefLocked();
    }
    WakeAndRelease(wake);
}

void CTimerImpl::TimerDelete() {
    bool onTimerThread = TimerIsThread();
    // The thread would wait for itself.
    ASSERT(!TimerIsThread());
    CTimerModule& m = M();
    u32 ticket;
    CThread* wake = nullptr;
    {
        CScopedLock lock;
        if (m_deleteId) {
            ticket = m_deleteId;  // already on its way out
        } else {
            ticket = m_deleteId = NextTicketLocked();
            m.deleteList.LinkTail(this);
        }
        if (!m.thread || onTimerThread) {
            // Nobody else will run the deletion: run it here.
            TimerProcessDeletes();
            return;
        }
        wake = ThreadRefLocked();
    }
    WakeAndRelease(wake);
    if (!SyncTicketWait(&m.lastProcessed, ticket, 0)) {
        ThreadAssertCanWait();
        SyncTicketWait(&m.lastProcessed, ticket);
    }
}

}  // namespace

void TimerCreate(ITimerNotify* notify, i32 sleepMs, CTimer** out) {
    ASSERT(notify && out);
    if (!notify || !out)
        return;
    auto* timer = new (MemAlloc(sizeof(CTimerImpl))) CTimerImpl(notify);
    timer->m_priority.SetKey(TimeGetTime() + u32(sleepMs));
    timer->AddRef();
    *out = timer;

    CThread* wake = nullptr;
    {
        CScopedLock lock;
        CTimerModule& m = M();
        if (!m.threadStarted) {
            m.threadStarted = true;
            ThreadCreate(TimerThreadProc, nullptr, u"TimerThread", &m.thread);
            if (!m.shutdownRegistered) {
                m.shutdownRegistered = true;
                PlatformAddShutdownCallback(TimerShutdown);
            }
        }
        if (sleepMs != TIMER_SLEEP_NEVER) {
            m.queue.Enqueue(timer);
            if (m.queue.Front() == timer)
                wake = ThreadRefLocked();
        }
    }
    WakeAndRelease(wake);
}

void TimerShutdown() {
    CTimerModule& m = M();
    CThread* thread;
    {
        CScopedLock lock;
        thread = m.thread;
    }
    if (thread)
        thread->StopAndJoin();
    CScopedLock lock;
    if (thread && m.thread == thread) {
        m.thread = nullptr;
        thread->Release();
    }
    TimerProcessDeletes();
}

bool TimerIsThread() {
    return t_onTimerThread;
}

void TimerResetForTests() {
    TimerShutdown();
    CScopedLock lock;
    CTimerModule& m = M();
    m.queue.Clear();
    m.threadStarted = false;
    m.threadStopped = false;
}

void TimerSyncForTests() {
    CTimerModule& m = M();
    u32 request;
    CThread* thread;
    {
        CScopedLock lock;
        if (m.threadStopped)
            return;
        request = ++m.syncRequested;
        thread = ThreadRefLocked();
    }
    if (!thread)
        return;
    thread->Wake();
    SyncTicketWait(&m.syncDone, request);
    thread->Release();
}
