// Core/Platform/Perf.h
// The platform counters: PERF_COUNTERS unsigned 32-bit values, each alone in a cache line so that
// counters written by different threads never share one. Every change is atomic; any thread.
// An index of PERF_COUNTERS or more asserts "perf < arrsize(s_perfs)" and changes nothing.
#pragma once

#include "Core/Basics/Types.h"

enum EPerfCounter : u32 {
    PERF_THREADS_LIVE = 0,
    PERF_THREADS_STARTED = 1,
    PERF_SOCKET_SEND_BYTES_ISSUED = 2,
    PERF_SOCKET_SEND_BYTES_QUEUED = 3,
    PERF_SOCKET_CONNECTIONS = 4,
    PERF_SOCKET_ACCEPTED = 5,
    PERF_CONNECTS_IN_PROGRESS = 6,
    PERF_CONNECTS_STARTED = 7,
    PERF_SOCKET_BACKLOG_DROPS = 8,
    PERF_COMPUTE_THREADS_LIVE = 9,
    PERF_COMPUTE_THREADS_STARTED = 10,
    PERF_COMPUTE_IN_WORKER_PROCS = 11,
    PERF_COMPUTE_IN_WORKER_PROCS_MAX = 12,
    PERF_COMPUTE_COMPLETIONS = 13,
    PERF_WORKER_PROC_LONGEST_MS = 14,
    PERF_SOCKET_THREADS_LIVE = 15,
    PERF_SOCKET_THREADS_STARTED = 16,
    PERF_SOCKET_COMPLETIONS = 17,
    PERF_FILE_THREADS_LIVE = 18,
    PERF_FILE_THREADS_STARTED = 19,
    PERF_FILE_COMPLETIONS = 20,
    PERF_FILE_ASYNC_READ_BYTES = 21,
    PERF_FILE_ASYNC_WRITE_BYTES = 22,
    PERF_FILE_ASYNC_OPEN = 23,
    PERF_LOOKUPS_IN_PROGRESS = 24,
    PERF_LOOKUPS_STARTED = 25,
    PERF_FILE_READS = 26,
    PERF_FILE_WRITES = 27,
    PERF_COMPUTE_ITEMS_QUEUED = 28,
    PERF_SOCKET_ITEMS_QUEUED = 29,
    PERF_VIRTUAL_TOTAL_MB = 30,
    PERF_VIRTUAL_USED_MB = 31,
    PERF_SOCKET_ACCEPTED_IPV6 = 32,
    PERF_SOCKET_BYTES_SENT = 33,
    PERF_SOCKET_BYTES_RECEIVED = 34,
    PERF_SOCKET_WRITE_RECORDS = 35,  // send records queued or in flight, every connection
    PERF_LOG_QUEUE_MESSAGES = 36,    // messages the log queue holds for its readers
    PERF_SPACES = 37,                // blocks the space cache holds, in use or free
    PERF_SPACES_FREE = 38,           // of those, the free ones
    PERF_COMPUTE_TICKS = 39,         // ticks the APC thread has posted to the Compute pool
    PERF_COUNTERS = 40
};

void PerfAdd(u32 perf, u32 value);
void PerfSub(u32 perf, u32 value);
void PerfIncrement(u32 perf);
void PerfDecrement(u32 perf);
void PerfSet(u32 perf, u32 value);
// Counters 30 and 31 are computed on read: the process's address space (the address-space limit,
// else the user half of the 47-bit space) and the part of it mapped, in MB.
u32 PerfGetValue(u32 perf);
// Bytes to MB, rounded to the nearest (half a MB rounds up), as counters 30 and 31 read.
u32 PerfBytesToMb(u64 bytes);
