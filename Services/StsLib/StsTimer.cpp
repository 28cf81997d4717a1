// Services/StsLib/StsTimer.cpp
// Lock order: the service lock is the innermost lock of the library; callbacks run outside it.
#include "Services/StsLib/StsTimer.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/Thread.h"
#include "Core/Platform/ThreadPool.h"
#include "Core/Platform/Time.h"
#include "Services/PriQ/PriQ.h"
#include "Services/StsLib/StsLibPrivate.h"

#include <cstddef>

enum : u32 {
    STS_TIMER_FLAG_DELETED = 0x1,
    STS_TIMER_FLAG_NEG_REPORTED = 0x2,
    STS_TIMER_FLAG_WAITING = 0x4,
    STS_TIMER_FLAG_RUNNING = 0x8,
};

struct StsTimerRecord {
    CPriority m_link;  // the key is the fire time
    CStsTimerPart* m_owner = nullptr;
    u32 m_flags = 0;
};

namespace {

CCritSect s_lock;
TPriQ<StsTimerRecord> s_queue(LIST_LINK_OFFSET(StsTimerRecord, m_link));
bool s_running;
u32 s_callbackThread;
u32 s_passInProgress;
CEvent s_deleteEvent(false, true);
CThread* s_thread;

void Schedule(StsTimerRecord* rec, u32 now, u32 delay, bool keepSooner) {
    if (i32(delay) < 0) {
        delay = STS_TIMER_NEGATIVE_SLEEP_MS;
        if (!(rec->m_flags & STS_TIMER_FLAG_NEG_REPORTED)) {
            rec->m_flags |= STS_TIMER_FLAG_NEG_REPORTED;
            LogWrite(LOG_ERROR, "StsTimer: negative sleep from %p",
                     static_cast<const void*>(rec->m_owner));
        }
    }
    const u32 fire = now + delay;
    if (rec->m_link.IsLinked()) {
        if (keepSooner && i32(rec->m_link.GetKey() - fire) < 0)
            return;
        rec->m_link.SetKey(fire);
    } else {
        rec->m_link.SetKey(fire);
        s_queue.Enqueue(rec);
    }
}

void WakeThread() {
    if (s_thread)
        s_thread->Wake();
}

void Free(StsTimerRecord* rec) {
    rec->m_link.Unlink();
    delete rec;
}

bool DispatchPassRun() {
    if (AtomicExchange(&s_passInProgress, 1))
        return false;
    u32 now = TimeGetTime();
    s_lock.Enter();
    bool waitingHead = false;
    while (StsTimerRecord* rec = s_queue.Front()) {
        if (rec->m_flags & STS_TIMER_FLAG_DELETED) {
            Free(rec);
            continue;
        }
        if (i32(rec->m_link.GetKey() - now) > 0) {
            waitingHead = true;
            break;
        }
        rec->m_link.Unlink();
        rec->m_flags |= STS_TIMER_FLAG_RUNNING;
        s_callbackThread = ThreadGetCurrentId();
        CStsTimerPart* const owner = rec->m_owner;
        s_lock.Leave();
        const u32 delay = owner->OnTimer();
        s_lock.Enter();
        rec->m_flags &= ~STS_TIMER_FLAG_RUNNING;
        s_callbackThread = 0;
        if (rec->m_flags & STS_TIMER_FLAG_WAITING) {
            rec->m_flags &= ~STS_TIMER_FLAG_WAITING;
            s_deleteEvent.Set();
        }
        now = TimeGetTime();
        if (delay != STS_TIMER_STOP)
            Schedule(rec, now, delay, true);
        else if ((rec->m_flags & STS_TIMER_FLAG_DELETED) && !rec->m_link.IsLinked())
            Free(rec);
    }
    if (s_running && waitingHead)
        WakeThread();
    AtomicExchange(&s_passInProgress, 0);
    s_lock.Leave();
    return true;
}

void DispatchPass(void*) {
    DispatchPassRun();
}

u32 TimerThread(IThreadContext* context, void*) {
    u32 wait = SYNC_INFINITE;
    for (;;) {
        if (context->WaitForWake(wait) == THREAD_WAKE_STOP || context->IsStopRequested())
            break;
        CLockGuard guard(s_lock);
        wait = SYNC_INFINITE;
        if (StsTimerRecord* head = s_queue.Front()) {
            const i32 remaining = i32(head->m_link.GetKey() - TimeGetTime());
            if (remaining <= 0)
                ThreadPoolQueueSocket(&DispatchPass, nullptr);
            else
                wait = u32(remaining);
        }
    }
    return 0;
}

}  // namespace

void StsTimerStart() {
    CThread* thread = nullptr;
    {
        CLockGuard guard(s_lock);
        if (s_running)
            return;
        s_running = true;
    }
    ThreadCreate(&TimerThread, nullptr, u"StsTimer", &thread);
    CLockGuard guard(s_lock);
    s_thread = thread;
    WakeThread();
}

void StsTimerStop() {
    CThread* thread;
    {
        CLockGuard guard(s_lock);
        s_running = false;
        thread = s_thread;
        s_thread = nullptr;
    }
    if (thread) {
        thread->StopAndJoin();
        thread->Release();
    }
    CLockGuard guard(s_lock);
    while (StsTimerRecord* rec = s_queue.Front()) {
        if (rec->m_flags & STS_TIMER_FLAG_DELETED)
            Free(rec);
        else
            rec->m_link.Unlink();
    }
}

void StsTimerSet(CStsTimerPart* owner, u32 delayMs, bool keepSooner) {
    ASSERT(owner);
    CLockGuard guard(s_lock);
    StsTimerRecord* rec = owner->m_timer;
    if (!rec) {
        rec = new StsTimerRecord;
        rec->m_owner = owner;
        owner->m_timer = rec;
    }
    if (delayMs != STS_TIMER_STOP) {
        Schedule(rec, TimeGetTime(), delayMs, keepSooner);
        if (s_queue.Front() == rec && !s_callbackThread)
            WakeThread();
    } else if (!keepSooner) {
        rec->m_link.Unlink();
    }
}

void StsTimerDelete(CStsTimerPart* owner) {
    ASSERT(owner);
    bool wait = false;
    {
        CLockGuard guard(s_lock);
        StsTimerRecord* rec = owner->m_timer;
        if (!rec)
            return;
        owner->m_timer = nullptr;
        rec->m_owner = nullptr;
        if (!s_running && !(rec->m_flags & STS_TIMER_FLAG_RUNNING)) {
            Free(rec);
            return;
        }
        rec->m_flags |= STS_TIMER_FLAG_DELETED;
        if (!rec->m_link.IsLinked()) {
            rec->m_link.SetKey(TimeGetTime());
            s_queue.Enqueue(rec);
        }
        if ((rec->m_flags & STS_TIMER_FLAG_RUNNING) && s_callbackThread != ThreadGetCurrentId()) {
            ASSERT_TEXT(!(rec->m_flags & STS_TIMER_FLAG_WAITING),
                        "!(timer->m_flags & STS_TIMER_FLAG_WAITING)");
            rec->m_flags |= STS_TIMER_FLAG_WAITING;
            wait = true;
        } else if (!s_callbackThread) {
            WakeThread();
        }
    }
    if (wait)
        s_deleteEvent.WaitInfinite();
}

bool StsTimerRunPass() {
    return DispatchPassRun();
}

u32 StsTimerQueuedCount() {
    CLockGuard guard(s_lock);
    return s_queue.Count();
}
