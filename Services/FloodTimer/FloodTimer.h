// Services/FloodTimer/FloodTimer.h
// FloodTimer: a leaky-bucket rate limiter held in one millisecond tick, the time at which every
// charge made so far is paid off. A caller may run up to maxChargeMs of charges ahead of the
// clock; credit comes back at one millisecond per millisecond, and idle time earns no more than
// maxChargeMs. A refused charge still counts a quarter, never pushing the time more than
// 3 x maxChargeMs ahead. Ticks compare by signed difference, across the tick counter's wrap.
//
// Not locked: the owner serialises. Charge reads the clock hook (TimeGetTime).
#pragma once

#include "Core/Basics/Types.h"

// The largest maxChargeMs: three times it must fit in 31 bits.
constexpr u32 FLOOD_TIMER_MAX_CHARGE_MS = 0x7FFFFFFF / 3;

struct FloodTimer {
    u32 m_time = 0;

    void Init();
    // True when accepted. Asserts "chargeMs < maxChargeMs" and "maxChargeMs <= MAX_INT / 3".
    bool Charge(u32 chargeMs, u32 maxChargeMs);
    bool ChargeAt(u32 chargeMs, u32 maxChargeMs, u32 now);
    // The milliseconds still owed at now: 0 for a time in the past or more than 3 x maxChargeMs
    // ahead.
    u32 DebtMs(u32 maxChargeMs, u32 now) const;
};
