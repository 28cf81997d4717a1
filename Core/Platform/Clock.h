// Core/Platform/Clock.h
// The one clock hook behind every time source of the system (millisecond ticks, the performance
// counter, wall time) and behind the waits measured on it (ClockSleepMs, ClockPause: a frame
// limiter, a grace period before ending the process). Tests install a clock of their own, whose
// time a sleep moves; production reads and sleeps on the system clocks.
// Any thread may read or sleep; installing a hook is for start-up and tests, with no reader
// running. Waits for another thread's work never sleep on the clock: they wait for the work.
#pragma once

#include "Core/Basics/Types.h"

class IClock {
public:
    virtual u64 MonotonicNs() = 0;  // steady time since an arbitrary start
    virtual i64 WallNs() = 0;       // UTC time since 1970-01-01 00:00:00
    virtual void SleepMs(u32 ms) = 0;  // blocks the calling thread while ms of this time pass
    virtual void Pause() = 0;          // one step of a busy wait on this time (a processor hint)
protected:
    ~IClock() = default;
};

// Null restores the system clock.
void ClockSetHook(IClock* clock);
IClock* ClockGetHook();
u64 ClockMonotonicNs();
i64 ClockWallNs();
void ClockSleepMs(u32 ms);
void ClockPause();
