// Services/PerfProfile/PerfProfile.h
// The built-in sampling profiler: while a capture runs, the thread "Profiler" stops the target
// thread at a fixed interval (a signal it answers on its own stack) and records its call stack;
// other code records tagged events with their own stacks. Both go into rings sized at the start;
// a save writes them, with an optional map of the process's modules and memory regions, to a
// chunked file (little-endian, addresses 64 bits):
//
//   "PERF" u32 content bytes (264), u64 executable load address, 256 bytes executable path
//   "EVNT" u32 chunk bytes, u32 64 (depth), u32 9 (types), 9 x 16 bytes type names, u32 count,
//          count x event {u32 sequence, u32 type, u64 parameter, 64 x u64 stack}
//   "SAMP" u32 chunk bytes, u32 64, u32 count, count x sample {u32 sequence, u32 thread id,
//          64 x u64 stack (entry 0 the instruction pointer)}
//   "MMAP" u32 chunk bytes, u32 module count, per module {128 bytes name, u64 size}, u32 region
//          count, per region {u32 module index (the count: none), u64 base, u64 size,
//          u32 state, u32 protection}; both counts 0 without the map
//   "MDMP" u32 chunk bytes, u32 0
// Every chunk length but PERF's counts the whole chunk, tag and length included. Rings are saved
// in storage order: a wrapped ring whole, one that never wrapped up to its write index; the
// sequence numbers, shared by events and samples, give the time line.
//
// Threads: any thread may record events or save; start and stop belong to the profiled thread.
// Failures: results and Error log lines; a second start asserts.
#pragma once

#include "Core/Basics/Types.h"

enum EPpEvent : u32 {
    PP_EVENT_DX_BUFFER_ALLOC = 0,
    PP_EVENT_DX_BUFFER_FREE = 1,
    PP_EVENT_DX_TEXTURE_ALLOC = 2,
    PP_EVENT_DX_TEXTURE_FREE = 3,
    PP_EVENT_FRAME_BEGIN = 4,
    PP_EVENT_FRAME_END = 5,
    PP_EVENT_MEMORY_ALLOC = 6,
    PP_EVENT_MEMORY_FREE = 7,
    PP_EVENT_MEMORY_RESIZE = 8,
    PP_EVENT_TYPES = 9,
};

constexpr u32 PP_STACK_DEPTH = 64;
// Each half of the budget: samples count 528 bytes, events 536, as the budget always has.
constexpr u32 PP_SAMPLE_BUDGET_BYTES = 528;
constexpr u32 PP_EVENT_BUDGET_BYTES = 536;
constexpr u32 PP_EVENT_RECORD_BYTES = 4 + 4 + 8 + PP_STACK_DEPTH * 8;
constexpr u32 PP_SAMPLE_RECORD_BYTES = 4 + 4 + PP_STACK_DEPTH * 8;

// Profiles the calling thread every intervalMs with rings sized from bytes.
bool PpProfileStart(u32 intervalMs, u32 bytes);
void PpProfileStop();
bool PpProfileSave(const char* path, bool withMemoryMap);
// Records an event while a capture runs; nothing otherwise.
void PpProfileEvent(u32 type, u64 parameter);

// The rings' record capacities for a budget.
void PpProfileCapacities(u32 bytes, u32* samples, u32* events);
// Samples taken since the last start.
u32 PpProfileSampleCount();
