// Core/Platform/Clock.h
// The one clock hook behind every time source of the system (millisecond ticks, the performance
// counter, wall time). Tests install a clock of their own; production reads the system clocks.
// Any thread may read; installing a hook is for start-up and tests, with no reader running.
#pragma once

#include "Core/Basics/Types.h"

class IClock {
public:
    virtual u64 MonotonicNs() = 0;  // steady time since an arbitrary start
    virtual i64 WallNs() = 0;       // UTC time since 1970-01-01 00:00:00
protected:
    ~IClock() = default;
};

// Null restores the system clock.
void ClockSetHook(IClock* clock);
IClock* ClockGetHook();
u64 ClockMonotonicNs();
i64 ClockWallNs();
