// Services/Timer/Timer.h
// Timers: objects called back after a number of milliseconds on the one thread "TimerThread".
// Each call returns the delay until the next one, so one timer serves one-shot, periodic and
// self-adjusting schedules.
//
// A user creates its timer (one reference for the caller), arms it with TimerUpdate, and at the
// end calls TimerDelete and then TimerRelease. OnTimer and OnTimerDeleted run on the timer thread
// outside the timer lock, so they may create and update timers. TimerDelete waits for the timer
// thread and must not be called from a timer callback (it asserts; if the assertion returns, the
// deletion is done at once on the timer thread).
//
// Ticks are the millisecond ticks of TimeGetTime (through the clock hook), compared by wrapping
// 32-bit difference. A negative delay other than -1 is a caller's error: it becomes
// TIMER_NEGATIVE_SLEEP_MS and is logged once per timer ("Timer: negative sleep from %p").
#pragma once

#include "Core/Basics/Types.h"

constexpr i32 TIMER_SLEEP_NEVER = -1;
constexpr i32 TIMER_NEGATIVE_SLEEP_MS = 120000;

class ITimerNotify {
public:
    // The next sleep in milliseconds; TIMER_SLEEP_NEVER leaves the timer unscheduled.
    virtual i32 OnTimer() = 0;
    // Called once, when the timer is taken out of service.
    virtual void OnTimerDeleted() = 0;

protected:
    ~ITimerNotify() = default;
};

class CTimer {
public:
    // Drops one reference (asserts "m_refCount.count" when none is left); the last one takes the
    // timer out of service (OnTimerDeleted, unless TimerDelete did) and frees it.
    virtual u32 TimerRelease() = 0;
    virtual void AddRef() = 0;
    virtual u32 GetRefCount() const = 0;

protected:
    virtual ~CTimer() = default;

public:
    // Reschedules to now + sleepMs. TIMER_SLEEP_NEVER unschedules, or with onlyIfSooner does
    // nothing. With onlyIfSooner a scheduled timer only ever moves earlier. A deleted timer stays
    // unscheduled.
    virtual void TimerUpdate(i32 sleepMs, bool onlyIfSooner) = 0;
    // Takes the timer out of service; returns when OnTimerDeleted has run. OnTimer is never
    // called after it returns. The caller then releases its reference.
    virtual void TimerDelete() = 0;
};

// A new timer in *out with one reference for the caller; TIMER_SLEEP_NEVER leaves it unscheduled,
// any other sleepMs schedules it at now + sleepMs. The first call starts the timer thread.
void TimerCreate(ITimerNotify* notify, i32 sleepMs, CTimer** out);

// The platform shutdown callback: stops the timer thread and runs the pending deletions. The
// thread does not start again; remaining timers never fire.
void TimerShutdown();

// True on the timer thread.
bool TimerIsThread();
