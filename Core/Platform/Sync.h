// Core/Platform/Sync.h
// Locks, events, semaphores, interlocked operations and queued procedure calls.
//
// Every primitive may be used from any thread. CCritSect is recursive for the thread that holds
// it. Event waits can be alertable: then procedure calls queued to the waiting thread
// (SyncQueueApc) run inside the wait, on that thread, and the wait goes on for the time that is
// left. Each thread has one wait mechanism that event waits, alertable sleeps and procedure-call
// delivery share. Time-outs are in milliseconds of real time (a test's clock hook does not move
// them); SYNC_INFINITE waits without limit.
#pragma once

#include "Core/Basics/Types.h"

constexpr u32 SYNC_INFINITE = 0xFFFFFFFF;

// ---------------------------------------------------------------------------------------------
// Critical section
// ---------------------------------------------------------------------------------------------
class CCritSect {
public:
    CCritSect() = default;
    CCritSect(const CCritSect&) = delete;
    CCritSect& operator=(const CCritSect&) = delete;

    void Enter();
    void Leave();
    // True when it entered without blocking (or the calling thread already holds it).
    bool TryEnter();

private:
    u32 m_lock = 0;       // 0 free, 1 held, 2 held with threads asleep on it
    u32 m_owner = 0;      // system thread id of the holder, 0 when free
    u32 m_recursion = 0;  // read and written by the holder only
};

// Holds a critical section for its scope.
class CLockGuard {
public:
    explicit CLockGuard(CCritSect& lock) : m_lock(lock) { m_lock.Enter(); }
    ~CLockGuard() { m_lock.Leave(); }
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;

private:
    CCritSect& m_lock;
};

// ---------------------------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------------------------
struct SyncEvent;

class CEvent {
public:
    // A named event is shared by every CEvent of the process created with the same name; the
    // first one's initial state and reset mode hold.
    explicit CEvent(bool initialState = false, bool autoReset = false,
                    const wchar* name = nullptr);
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    bool Set();
    bool Reset();
    // True when the event was signalled; false on time-out, or when this handle is closed.
    // Alertable: queued calls run inside the wait, which then goes on to the same deadline.
    bool Wait(u32 timeoutMs, bool alertable = false);
    bool WaitAlertable(u32 timeoutMs) { return Wait(timeoutMs, true); }
    bool WaitInfinite(bool alertable = false) { return Wait(SYNC_INFINITE, alertable); }
    // May run while other threads use the handle: calls that start later fail, and waits in
    // progress go on until signalled (through another handle of a named event) or timed out.
    void Close();

private:
    SyncEvent* Acquire();

    SyncEvent* m_event;
    u32 m_entering = 0;  // calls between reading m_event and holding a reference on it
};

// ---------------------------------------------------------------------------------------------
// Semaphore
// ---------------------------------------------------------------------------------------------
struct SyncSemaphore;

class CSemaphore {
public:
    // Asserts "m_semaphore" when it cannot be made (maximum 0, or initial above maximum).
    CSemaphore(u32 initial, u32 maximum);
    ~CSemaphore();
    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;

    // Waits without limit for a unit, then counts it taken.
    void Wait();
    // Counts a unit, then releases it; releasing above the maximum counts nothing and asserts
    // "CSemaphore::Release() failed.".
    void Release();
    // The units available as counted by Wait and Release.
    u32 GetCount() const { return __atomic_load_n(&m_count, __ATOMIC_RELAXED); }

private:
    SyncSemaphore* m_semaphore;
    u32 m_count;
};

// ---------------------------------------------------------------------------------------------
// Interlocked operations: all are full barriers.
// ---------------------------------------------------------------------------------------------
// The new value.
inline u32 AtomicIncrement(u32* value) {
    return __atomic_add_fetch(value, 1u, __ATOMIC_SEQ_CST);
}
inline u32 AtomicDecrement(u32* value) {
    return __atomic_sub_fetch(value, 1u, __ATOMIC_SEQ_CST);
}
// The previous value.
inline u32 AtomicAdd(u32* value, u32 addend) {
    return __atomic_fetch_add(value, addend, __ATOMIC_SEQ_CST);
}
inline u32 AtomicExchange(u32* value, u32 exchange) {
    return __atomic_exchange_n(value, exchange, __ATOMIC_SEQ_CST);
}
// True when *value equalled comparand and was replaced by exchange.
inline bool AtomicCompareExchange(u32* value, u32 comparand, u32 exchange) {
    return __atomic_compare_exchange_n(value, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
}
// The previous value; a 32-bit addend is taken unsigned.
inline u64 AtomicAdd64(u64* value, u64 addend) {
    return __atomic_fetch_add(value, addend, __ATOMIC_SEQ_CST);
}
inline u64 AtomicExchange64(u64* value, u64 exchange) {
    return __atomic_exchange_n(value, exchange, __ATOMIC_SEQ_CST);
}
inline bool AtomicCompareExchange64(u64* value, u64 comparand, u64 exchange) {
    return __atomic_compare_exchange_n(value, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
}

// ---------------------------------------------------------------------------------------------
// Ticket waits
// ---------------------------------------------------------------------------------------------
// A worker serves numbered requests in order and publishes the last ticket it served in a word;
// a requester blocks until its ticket is served. Tickets wrap: ticket t is served once
// i32(served - t) >= 0. Whoever serves calls SyncTicketServe, which stores the word and wakes
// every waiter (a worker that ends serves what it leaves behind, or the waiters wait on).
void SyncTicketServe(u32* served, u32 ticket);
// True once the ticket is served; false when timeoutMs (real time) passed first. No polling: the
// waiter sleeps until the word changes.
bool SyncTicketWait(const u32* served, u32 ticket, u32 timeoutMs = SYNC_INFINITE);

// ---------------------------------------------------------------------------------------------
// Queued procedure calls
// ---------------------------------------------------------------------------------------------
// A thread's handle for queued procedure calls. The one SyncGetCurrentThread gives stays valid
// while the thread runs; to keep it past the thread's end (a thread object that outlives its
// thread), take a reference.
struct SyncThreadState;
using SyncThread = SyncThreadState*;
using SyncApcProc = void (*)(u64 param);

SyncThread SyncGetCurrentThread();
void SyncThreadAddRef(SyncThread thread);
void SyncThreadRelease(SyncThread thread);
// Queues fn(param) to run on the target thread at its next alertable wait, in queue order.
// False when the thread has ended: its calls are dropped, as are calls still queued at its end.
bool SyncQueueApc(SyncThread target, SyncApcProc fn, u64 param);
// Runs the calling thread's queued calls now; the number run.
u32 SyncRunApcs();
// Sleeps up to ms (SYNC_INFINITE: without limit), ending early after running queued calls;
// true when it ran some.
bool SyncSleepAlertable(u32 ms);
