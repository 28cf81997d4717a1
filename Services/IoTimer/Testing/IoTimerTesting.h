// Services/IoTimer/Testing/IoTimerTesting.h
// Test support of the timer service.
#pragma once

namespace Testing {

// After moving a fake clock: wakes the "IoTimer" thread and returns once it has completed a pass
// that began after the call, so every timer due by then has run.
void IoTimerSync();
// Stops the thread and empties the service; the next IoTimerCreate starts afresh.
void IoTimerReset();

}  // namespace Testing
