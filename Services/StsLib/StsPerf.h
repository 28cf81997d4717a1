// Services/StsLib/StsPerf.h
// The registry of the STS library's performance counters. Owners declare their counters in static
// tables, register them once, and change the values with atomic operations at the point of use;
// the registry only knows where they are and how to print them. Every non-zero counter is written
// to the log once, when the library shuts down (StsPerfLogAll).
//
// Rules
// - Registration and the final dump take the registry's lock; counting never does.
// - An invalid descriptor (unknown type, or a float or string with a scale) is a caller's error:
//   registering it asserts "ValidCounter(perfs[i])" and it is skipped.
// - Descriptors must live until StsPerfLogAll has run (static tables).
#pragma once

#include "Core/Basics/Types.h"

// The value for getter counters; for the string types a pointer to the text.
using StsPerfGetter = u64 (*)(u32 id);

enum : u32 {
    STS_PERF_GETTER = 0x80000000,

    STS_PERF_TYPE_MASK = 0xF000,
    STS_PERF_TYPE_UNSIGNED = 0x0000,
    STS_PERF_TYPE_SIGNED = 0x1000,
    STS_PERF_TYPE_FLOAT = 0x2000,
    STS_PERF_TYPE_STRING = 0x3000,
    STS_PERF_TYPE_WSTRING = 0x4000,

    STS_PERF_SCALE_MASK = 0xF0000,
    STS_PERF_SCALE_KB = 0x10000,
    STS_PERF_SCALE_MB = 0x20000,
    STS_PERF_SCALE_MIN = 0x30000,
    STS_PERF_SCALE_SEC = 0x40000,

    STS_PERF_UNIT_MASK = 0xF00,
    STS_PERF_UNIT_PER_SEC = 0x100,
    STS_PERF_UNIT_PERCENT = 0x200,
    STS_PERF_UNIT_SEC = 0x300,
    STS_PERF_UNIT_KB = 0x400,
    STS_PERF_UNIT_MB = 0x500,
    STS_PERF_UNIT_MS = 0x600,
    STS_PERF_UNIT_MIN = 0x700,
    STS_PERF_UNIT_PER_MIN = 0x800,
};

// One counter. With STS_PERF_GETTER the getter yields the value; otherwise `value` is the counter
// (numbers, float bits) and `text` the string of the string types.
struct StsPerfCounter {
    u32 id;
    u32 flags;
    const wchar* name;
    u32 value;
    StsPerfGetter getter;
    const void* text;
};

// Appends pointers to count descriptors; asserts each one valid.
void StsPerfRegister(u32 count, StsPerfCounter* counters);
// Atomically increments counters[index]; raises counters[peakIndex] to the new value when it is
// larger (a plain store). The new value.
u32 StsPerfIncrement(StsPerfCounter* counters, u32 index, u32 peakIndex);
// The value scaled, printed by type, digit-grouped and followed by the unit; the characters
// written (the output is always terminated when size is not 0).
u32 StsPerfFormat(char* text, u32 size, const StsPerfCounter& counter);
// Takes the whole registry (it becomes empty) and logs "Counter; %s; %S" at severity Perf for
// every counter whose value is not 0.
void StsPerfLogAll();
// The registrations since the last StsPerfLogAll.
u32 StsPerfGeneration();
