// Services/StsLib/Testing/StsLibTesting.h
// Test support of the STS library.
#pragma once

#include "Core/Basics/Types.h"

namespace Testing {

// After moving a fake clock: runs one dispatch pass of the timer service on the Socket pool and
// returns when it is complete, so every timer due by then has run.
void StsTimerSync();
// Timer records in the queue (armed, or deleted and not yet freed).
u32 StsTimerQueued();

}  // namespace Testing
