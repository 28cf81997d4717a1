// Services/TimeEvent/TimeEvent.h
// The time-event clock: one per property context (slot 4), pairing the event system's millisecond
// time with the wall-clock time (FILETIME) that belongs to it. The event system sets it once when
// its context is created and advances it by each frame's elapsed time, so that code running in a
// context (a replayed one too) sees the context's own notion of "now".
//
// Each clock belongs to the thread on which its property context is current; nothing is locked.
// Setting twice, a zero real time and advancing an unset clock are assertions.
#pragma once

#include "Core/Basics/Types.h"

// Sets the current context's clock: timeMs is the event time that belongs to realTime.
// Asserts "realTime" and "!context->realTime".
void TimeEventSetRealTime(u32 timeMs, u64 realTime);
// Moves the clock on by elapsedMs; the new event time. Asserts "context->realTime".
u32 TimeEventAdvance(u32 elapsedMs);
// The current context's pair; realTime 0 while unset (or without a clock).
u64 TimeEventGetRealTime();
u32 TimeEventGetTimeMs();

// Registers the slot's create and destroy functions (a static initialiser does it once; tests call
// it again after resetting the property contexts).
void TimeEventRegister();
