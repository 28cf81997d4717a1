// Services/HwTest/Testing/HwTestTesting.h
// The self-test's state for tests. Test programs only; defined in the module's own sources.
#pragma once

#include "Core/Basics/Types.h"
#include "Services/HwTest/HwTestPriv.h"

HwTestSnapshot HwTestGetSnapshot();
// Sets the rate counters (to reach their wrap-around).
void HwTestSetCounters(u32 steps, u32 ms);
// The doubles of a block of the buffer (null before the first run).
double* HwTestBlock(u32 block);
// Frees the buffer and puts every field back as the executable starts it.
void HwTestReset();
// Called with the step count before every step (null: none); a test moves its clock in it.
void HwTestSetStepHook(void (*hook)(u32 stepsRun));
const char* HwTestAppName();
