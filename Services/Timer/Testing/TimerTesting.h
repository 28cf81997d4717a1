// Services/Timer/Testing/TimerTesting.h
// The timer thread's reset and a pass to wait for.
// Test programs only; the definitions live in the module's own sources.
#pragma once

// Shuts the thread down as TimerShutdown and lets the next TimerCreate start it again.
void TimerResetForTests();
// For tests that move the clock: wakes the timer thread and returns once it has completed a pass
// that began after the call (every timer due by then has fired).
void TimerSyncForTests();
