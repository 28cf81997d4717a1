// Locks, events and semaphores over futexes and one parker per thread.
//
// [thread state]  per-thread parker (mutex + condition variable) and queued procedure calls
// [critical section]
// [events]        waiter lists of parked threads; named events
// [semaphore]
#include "Core/Platform/Sync.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <new>

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

void FutexWait(u32* word, u32 expected) {
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWake(u32* word, u32 count) {
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

u64 SteadyNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return u64(ts.tv_sec) * 1000000000ull + u64(ts.tv_nsec);
}

thread_local u32 t_threadId = 0;

inline u32 CurrentThreadId() {
    u32 id = t_threadId;
    if (__builtin_expect(id == 0, 0)) {
        id = u32(syscall(SYS_gettid));
        t_threadId = id;
    }
    return id;
}

template <typename T>
T* NewObject() {
    return new (MemAlloc(sizeof(T))) T();
}

template <typename T>
void DeleteObject(T* object) {
    object->~T();
    MemFree(object);
}

}  // namespace

// =============================================================================================
// [thread state]
// =============================================================================================
struct SyncApc {
    SyncApc* next;
    SyncApcProc fn;
    u64 param;
};

struct SyncThreadState {
    u32 refs = 1;  // the thread's own until it ends, plus held handles
    std::mutex lock;
    std::condition_variable wake;  // only the owning thread sleeps on it
    SyncApc* apcHead = nullptr;    // under lock
    SyncApc* apcTail = nullptr;
    bool ended = false;  // under lock
};

namespace {

thread_local SyncThreadState* t_state = nullptr;

void ThreadStateEnded(void* value) {
    SyncThreadState* state = static_cast<SyncThreadState*>(value);
    SyncApc* dropped;
    {
        std::lock_guard<std::mutex> guard(state->lock);
        state->ended = true;
        dropped = state->apcHead;
        state->apcHead = state->apcTail = nullptr;
    }
    while (dropped) {
        SyncApc* next = dropped->next;
        MemFree(dropped);
        dropped = next;
    }
    t_state = nullptr;
    SyncThreadRelease(state);
}

pthread_key_t ThreadStateKey() {
    static const pthread_key_t key = [] {
        pthread_key_t k;
        int failed = pthread_key_create(&k, ThreadStateEnded);
        ASSERT(!failed);
        return k;
    }();
    return key;
}

SyncThreadState* CurrentState() {
    SyncThreadState* state = t_state;
    if (__builtin_expect(state != nullptr, 1))
        return state;
    state = NewObject<SyncThreadState>();
    // The key's destructor releases the thread's reference when the thread ends.
    pthread_setspecific(ThreadStateKey(), state);
    t_state = state;
    return state;
}

// One call at a time, so that a call that raises leaves the rest queued.
u32 RunApcs(SyncThreadState* state) {
    u32 ran = 0;
    for (;;) {
        SyncApc* apc;
        {
            std::lock_guard<std::mutex> guard(state->lock);
            apc = state->apcHead;
            if (!apc)
                return ran;
            state->apcHead = apc->next;
            if (!state->apcHead)
                state->apcTail = nullptr;
        }
        SyncApcProc fn = apc->fn;
        u64 param = apc->param;
        MemFree(apc);
        fn(param);
        ++ran;
    }
}

}  // namespace

SyncThread SyncGetCurrentThread() {
    return CurrentState();
}

void SyncThreadAddRef(SyncThread thread) {
    __atomic_add_fetch(&thread->refs, 1u, __ATOMIC_RELAXED);
}

void SyncThreadRelease(SyncThread thread) {
    if (__atomic_sub_fetch(&thread->refs, 1u, __ATOMIC_ACQ_REL) == 0)
        DeleteObject(thread);
}

bool SyncQueueApc(SyncThread target, SyncApcProc fn, u64 param) {
    ASSERT(target);
    ASSERT(fn);
    if (!target || !fn)
        return false;
    SyncApc* apc = static_cast<SyncApc*>(MemAlloc(sizeof(SyncApc)));
    apc->next = nullptr;
    apc->fn = fn;
    apc->param = param;
    {
        std::lock_guard<std::mutex> guard(target->lock);
        if (!target->ended) {
            if (target->apcTail)
                target->apcTail->next = apc;
            else
                target->apcHead = apc;
            target->apcTail = apc;
            // Under the lock: once it is released the thread may end and its state go.
            target->wake.notify_one();
            return true;
        }
    }
    MemFree(apc);
    return false;
}

u32 SyncRunApcs() {
    return RunApcs(CurrentState());
}

bool SyncSleepAlertable(u32 ms) {
    SyncThreadState* self = CurrentState();
    {
        std::unique_lock<std::mutex> guard(self->lock);
        if (ms == SYNC_INFINITE) {
            while (!self->apcHead)
                self->wake.wait(guard);
        } else {
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            while (!self->apcHead) {
                if (self->wake.wait_until(guard, until) == std::cv_status::timeout)
                    break;
            }
        }
    }
    return RunApcs(self) != 0;
}

// =============================================================================================
// [critical section]
// =============================================================================================
// The lock word follows the classic three-state futex mutex; a short spin first, since most
// sections are held for a few hundred cycles.
void CCritSect::Enter() {
    u32 self = CurrentThreadId();
    if (__atomic_load_n(&m_owner, __ATOMIC_RELAXED) == self) {
        ++m_recursion;
        return;
    }
    u32 c = 0;
    if (!__atomic_compare_exchange_n(&m_lock, &c, 1u, false, __ATOMIC_ACQUIRE,
                                     __ATOMIC_RELAXED)) {
        for (int spin = 0; spin < 100 && c == 1; ++spin) {
            __builtin_ia32_pause();
            c = __atomic_load_n(&m_lock, __ATOMIC_RELAXED);
            if (c == 0) {
                if (__atomic_compare_exchange_n(&m_lock, &c, 1u, false, __ATOMIC_ACQUIRE,
                                                __ATOMIC_RELAXED))
                    goto entered;
            }
        }
        if (c != 2)
            c = __atomic_exchange_n(&m_lock, 2u, __ATOMIC_ACQUIRE);
        while (c != 0) {
            FutexWait(&m_lock, 2);
            c = __atomic_exchange_n(&m_lock, 2u, __ATOMIC_ACQUIRE);
        }
    }
entered:
    __atomic_store_n(&m_owner, self, __ATOMIC_RELAXED);
    m_recursion = 1;
}

bool CCritSect::TryEnter() {
    u32 self = CurrentThreadId();
    if (__atomic_load_n(&m_owner, __ATOMIC_RELAXED) == self) {
        ++m_recursion;
        return true;
    }
    u32 c = 0;
    if (!__atomic_compare_exchange_n(&m_lock, &c, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
        return false;
    __atomic_store_n(&m_owner, self, __ATOMIC_RELAXED);
    m_recursion = 1;
    return true;
}

void CCritSect::Leave() {
    if (--m_recursion)
        return;
    __atomic_store_n(&m_owner, 0u, __ATOMIC_RELAXED);
    if (__atomic_exchange_n(&m_lock, 0u, __ATOMIC_RELEASE) == 2)
        FutexWake(&m_lock, 1);
}

// =============================================================================================
// [events]
// =============================================================================================
// A parked waiter. It lives on the waiting thread's stack while linked into the event's list;
// a setter that takes it off the list marks it satisfied under the waiter's parker lock.
struct SyncWaitBlock {
    SyncWaitBlock* prev;
    SyncWaitBlock* next;
    SyncThreadState* thread;
    bool satisfied;  // written under both the event's and the thread's lock
};

struct SyncEvent {
    std::mutex lock;
    SyncWaitBlock* head = nullptr;  // waiters in arrival order
    SyncWaitBlock* tail = nullptr;
    bool signalled = false;
    bool autoReset = false;
    // Every CEvent on it and every wait in progress holds one. A named event's count only falls
    // under s_namedLock, so a lookup never finds one on its way out.
    u32 refs = 1;
    wchar* name = nullptr;
    SyncEvent* nextNamed = nullptr;
};

namespace {

using SteadyClock = std::chrono::steady_clock;

std::mutex s_namedLock;
SyncEvent* s_named = nullptr;  // under s_namedLock

bool SameName(const wchar* a, const wchar* b) {
    for (; *a == *b; ++a, ++b) {
        if (!*a)
            return true;
    }
    return false;
}

SyncEvent* FindNamed(const wchar* name) {
    for (SyncEvent* e = s_named; e; e = e->nextNamed) {
        if (SameName(e->name, name))
            return e;
    }
    return nullptr;
}

void AddRefEvent(SyncEvent* e) {
    __atomic_add_fetch(&e->refs, 1u, __ATOMIC_RELAXED);
}

void ReleaseEvent(SyncEvent* e) {
    // Only the last reference needs the name list's lock.
    u32 refs = __atomic_load_n(&e->refs, __ATOMIC_RELAXED);
    while (refs > 1) {
        if (__atomic_compare_exchange_n(&e->refs, &refs, refs - 1, true, __ATOMIC_ACQ_REL,
                                        __ATOMIC_RELAXED))
            return;
    }
    if (e->name) {
        std::lock_guard<std::mutex> guard(s_namedLock);
        if (__atomic_sub_fetch(&e->refs, 1u, __ATOMIC_ACQ_REL))
            return;
        for (SyncEvent** link = &s_named; *link; link = &(*link)->nextNamed) {
            if (*link == e) {
                *link = e->nextNamed;
                break;
            }
        }
    } else if (__atomic_sub_fetch(&e->refs, 1u, __ATOMIC_ACQ_REL)) {
        return;
    }
    MemFree(e->name);
    DeleteObject(e);
}

void Link(SyncEvent* e, SyncWaitBlock* wb) {
    wb->prev = e->tail;
    wb->next = nullptr;
    if (e->tail)
        e->tail->next = wb;
    else
        e->head = wb;
    e->tail = wb;
}

void Unlink(SyncEvent* e, SyncWaitBlock* wb) {
    if (wb->prev)
        wb->prev->next = wb->next;
    else
        e->head = wb->next;
    if (wb->next)
        wb->next->prev = wb->prev;
    else
        e->tail = wb->prev;
}

// Takes the waiter off the list (event lock held) and wakes its thread.
void Satisfy(SyncEvent* e, SyncWaitBlock* wb) {
    Unlink(e, wb);
    SyncThreadState* thread = wb->thread;
    std::lock_guard<std::mutex> guard(thread->lock);
    wb->satisfied = true;
    thread->wake.notify_one();
}

enum EWaitResult { WAIT_SIGNALLED, WAIT_TIMEOUT, WAIT_APC };

// One wait on the event, ended by the signal, the deadline or, when alertable, a queued call,
// which it runs. A signal that is already there wins over queued calls.
EWaitResult WaitOnce(SyncEvent* e, SyncThreadState* self, bool infinite, SteadyClock::time_point until,
                     bool alertable) {
    SyncWaitBlock wb{nullptr, nullptr, self, false};
    {
        std::lock_guard<std::mutex> guard(e->lock);
        if (e->signalled) {
            if (e->autoReset)
                e->signalled = false;
            return WAIT_SIGNALLED;
        }
        Link(e, &wb);
    }
    {
        std::unique_lock<std::mutex> guard(self->lock);
        while (!wb.satisfied && !(alertable && self->apcHead)) {
            if (infinite)
                self->wake.wait(guard);
            else if (self->wake.wait_until(guard, until) == std::cv_status::timeout)
                break;
        }
    }
    {
        std::lock_guard<std::mutex> guard(e->lock);
        if (wb.satisfied)
            return WAIT_SIGNALLED;
        Unlink(e, &wb);
    }
    if (alertable && RunApcs(self))
        return WAIT_APC;
    return WAIT_TIMEOUT;
}

}  // namespace

CEvent::CEvent(bool initialState, bool autoReset, const wchar* name) {
    if (name) {
        std::lock_guard<std::mutex> guard(s_namedLock);
        if (SyncEvent* e = FindNamed(name)) {
            AddRefEvent(e);
            m_event = e;
            return;
        }
    }
    SyncEvent* e = NewObject<SyncEvent>();
    e->signalled = initialState;
    e->autoReset = autoReset;
    if (name) {
        u32 chars = 0;
        while (name[chars])
            ++chars;
        e->name = static_cast<wchar*>(MemDup(name, (chars + 1) * sizeof(wchar)));
        std::lock_guard<std::mutex> guard(s_namedLock);
        // Another thread may have made the same name meanwhile; the first one stays.
        if (SyncEvent* other = FindNamed(name)) {
            AddRefEvent(other);
            m_event = other;
            MemFree(e->name);
            DeleteObject(e);
            return;
        }
        e->nextNamed = s_named;
        s_named = e;
    }
    m_event = e;
}

CEvent::~CEvent() {
    Close();
}

// The event with a reference for the caller, or null once closed. Close waits out the few
// instructions between the read and the reference, so it never frees an event being taken.
SyncEvent* CEvent::Acquire() {
    __atomic_add_fetch(&m_entering, 1u, __ATOMIC_SEQ_CST);
    SyncEvent* e = __atomic_load_n(&m_event, __ATOMIC_SEQ_CST);
    if (e)
        AddRefEvent(e);
    __atomic_sub_fetch(&m_entering, 1u, __ATOMIC_RELEASE);
    return e;
}

void CEvent::Close() {
    SyncEvent* e = __atomic_exchange_n(&m_event, nullptr, __ATOMIC_SEQ_CST);
    if (!e)
        return;
    while (__atomic_load_n(&m_entering, __ATOMIC_ACQUIRE))
        __builtin_ia32_pause();
    ReleaseEvent(e);
}

bool CEvent::Set() {
    SyncEvent* e = Acquire();
    if (!e)
        return false;
    {
        std::lock_guard<std::mutex> guard(e->lock);
        if (e->autoReset) {
            // A waiter takes the signal at once; with none the event stays signalled for the next.
            if (e->head)
                Satisfy(e, e->head);
            else
                e->signalled = true;
        } else {
            e->signalled = true;
            while (e->head)
                Satisfy(e, e->head);
        }
    }
    ReleaseEvent(e);
    return true;
}

bool CEvent::Reset() {
    SyncEvent* e = Acquire();
    if (!e)
        return false;
    {
        std::lock_guard<std::mutex> guard(e->lock);
        e->signalled = false;
    }
    ReleaseEvent(e);
    return true;
}

bool CEvent::Wait(u32 timeoutMs, bool alertable) {
    SyncEvent* e = Acquire();
    if (!e)
        return false;
    if (timeoutMs == 0 && !alertable) {
        bool signalled;
        {
            std::lock_guard<std::mutex> guard(e->lock);
            signalled = e->signalled;
            if (e->autoReset)
                e->signalled = false;
        }
        ReleaseEvent(e);
        return signalled;
    }
    SyncThreadState* self = CurrentState();
    // One deadline for the whole wait: queued calls that end a pass do not extend it. It is
    // real time, whatever clock hook is installed, since the thread really sleeps.
    bool infinite = timeoutMs == SYNC_INFINITE;
    SteadyClock::time_point until = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    EWaitResult result;
    do
        result = WaitOnce(e, self, infinite, until, alertable);
    while (result == WAIT_APC);
    ReleaseEvent(e);
    return result == WAIT_SIGNALLED;
}

// =============================================================================================
// [semaphore]
// =============================================================================================
struct SyncSemaphore {
    u32 value;  // units available; the futex word
    u32 maximum;
    u32 sleepers;  // threads in or about to enter the futex wait
};

CSemaphore::CSemaphore(u32 initial, u32 maximum) : m_semaphore(nullptr), m_count(initial) {
    if (maximum != 0 && initial <= maximum) {
        m_semaphore = static_cast<SyncSemaphore*>(MemAlloc(sizeof(SyncSemaphore)));
        m_semaphore->value = initial;
        m_semaphore->maximum = maximum;
        m_semaphore->sleepers = 0;
    }
    ASSERT(m_semaphore);
}

CSemaphore::~CSemaphore() {
    MemFree(m_semaphore);
}

void CSemaphore::Wait() {
    SyncSemaphore* s = m_semaphore;
    if (!s)
        return;  // never made: the constructor asserted
    for (;;) {
        u32 v = __atomic_load_n(&s->value, __ATOMIC_RELAXED);
        while (v != 0) {
            if (__atomic_compare_exchange_n(&s->value, &v, v - 1, true, __ATOMIC_ACQUIRE,
                                            __ATOMIC_RELAXED))
                goto taken;
        }
        // Counted before sleeping, so a release between the check and the sleep either sees
        // the sleeper or changes the word the futex wait compares.
        __atomic_add_fetch(&s->sleepers, 1u, __ATOMIC_SEQ_CST);
        FutexWait(&s->value, 0);
        __atomic_sub_fetch(&s->sleepers, 1u, __ATOMIC_SEQ_CST);
    }
taken:
    __atomic_sub_fetch(&m_count, 1u, __ATOMIC_SEQ_CST);
}

void CSemaphore::Release() {
    __atomic_add_fetch(&m_count, 1u, __ATOMIC_SEQ_CST);
    bool released = false;
    if (SyncSemaphore* s = m_semaphore) {
        u32 v = __atomic_load_n(&s->value, __ATOMIC_RELAXED);
        while (v < s->maximum) {
            if (__atomic_compare_exchange_n(&s->value, &v, v + 1, true, __ATOMIC_SEQ_CST,
                                            __ATOMIC_RELAXED)) {
                released = true;
                break;
            }
        }
        if (released && __atomic_load_n(&s->sleepers, __ATOMIC_SEQ_CST))
            FutexWake(&s->value, 1);
    }
    // A unit that was not released is not available either.
    if (!released)
        __atomic_sub_fetch(&m_count, 1u, __ATOMIC_SEQ_CST);
    ASSERT_TEXT(released, "CSemaphore::Release() failed.");
}

// =============================================================================================
// Ticket waits
// =============================================================================================
void SyncTicketServe(u32* served, u32 ticket) {
    __atomic_store_n(served, ticket, __ATOMIC_RELEASE);
    FutexWake(served, 0x7FFFFFFF);
}

bool SyncTicketWait(const u32* served, u32 ticket, u32 timeoutMs) {
    u32* word = const_cast<u32*>(served);  // the futex wait only reads it
    const u64 start = timeoutMs == SYNC_INFINITE ? 0 : SteadyNs();
    for (;;) {
        const u32 seen = __atomic_load_n(word, __ATOMIC_ACQUIRE);
        if (i32(seen - ticket) >= 0)
            return true;
        if (timeoutMs == SYNC_INFINITE) {
            FutexWait(word, seen);
            continue;
        }
        const u64 spent = SteadyNs() - start;
        const u64 limit = u64(timeoutMs) * 1000000ull;
        if (spent >= limit)
            return false;
        const u64 left = limit - spent;
        timespec wait{time_t(left / 1000000000ull), long(left % 1000000000ull)};
        syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, seen, &wait, nullptr, 0);
    }
}
