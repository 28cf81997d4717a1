// Services/HwTest/HwTestPriv.h
// The self-test's state as its test support reads it.
#pragma once

#include "Core/Basics/Types.h"

struct HwTestSnapshot {
    bool allocated;
    u32 block;
    u32 pass;
    u32 failed;
    u32 steps;
    u32 ms;
    u32 stepsRun;  // steps run since the last reset, counted by the test seam
};
