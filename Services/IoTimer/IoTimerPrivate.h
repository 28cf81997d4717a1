// Services/IoTimer/IoTimerPrivate.h
// The timer service's entry points for its test support.
#pragma once

// Wakes the thread and returns once it has completed a pass begun after the call: every timer
// due by the clock at that time has run.
void IoTimerSyncPass();
// IoTimerShutdown, then forgets every timer still queued (tests that leave one behind).
void IoTimerResetAll();
