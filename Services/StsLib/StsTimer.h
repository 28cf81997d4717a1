// Services/StsLib/StsTimer.h
// The one timer service of the STS library. A single thread "StsTimer" sleeps until the earliest
// timer is due; due timers run in one dispatch pass posted to the Socket pool, never two passes
// at once and never with the service's lock held. OnTimer returns the delay until its next
// firing (STS_TIMER_STOP: not again), so periodic work re-arms itself.
//
// Rules
// - An owner derives from CStsTimerPart; its record is made on first arming and ends with
//   StsTimerDelete, which owners call from their destructors.
// - Times are TimeGetTime ticks (the clock hook), compared by wrapping 32-bit difference.
// - An owner may re-arm its own timer inside OnTimer: the earlier of the two times wins.
// - Deleting a timer whose callback runs on another thread blocks until it returns; a callback
//   deleting its own timer does not block.
// - A delay with bit 31 set becomes 120000 ms and is logged once per timer
//   ("StsTimer: negative sleep from %p").
#pragma once

#include "Core/Basics/Types.h"

constexpr u32 STS_TIMER_STOP = 0xFFFFFFFF;
constexpr u32 STS_TIMER_NEGATIVE_SLEEP_MS = 120000;

struct StsTimerRecord;

class CStsTimerPart {
public:
    // The delay in ms until the next firing, or STS_TIMER_STOP.
    virtual u32 OnTimer() = 0;

    StsTimerRecord* m_timer = nullptr;

protected:
    ~CStsTimerPart() = default;
};

void StsTimerStart();
// Stops the thread and empties the queue, freeing the records of deleted owners.
void StsTimerStop();
// Arms the owner's timer delayMs from now. With keepSooner an earlier time already set is kept,
// and STS_TIMER_STOP changes nothing; without it STS_TIMER_STOP disarms.
void StsTimerSet(CStsTimerPart* owner, u32 delayMs, bool keepSooner);
// Ends the owner's timer (nothing when it has none).
void StsTimerDelete(CStsTimerPart* owner);
