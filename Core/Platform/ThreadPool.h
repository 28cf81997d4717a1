// Core/Platform/ThreadPool.h
// The three thread pools, the worker procedures and the APC thread.
//
// Compute runs queued work items and, after every wake-up of each of its threads, the worker
// procedures; Socket serves socket completions and socket-side work items; File serves
// asynchronous file operations. Each pool is a completion queue: a packet carries a key (the
// I/O connection to dispatch to, or null for the pool's own packets), an operation, a byte count
// and an error code. Any thread may post, the socket reactor included. A pool set to one thread
// handles its packets strictly in the order they were posted.
//
// Beside the pools runs "ThreadPoolComputeWakeUpAndAPC": it runs the procedure calls queued with
// ThreadQueueApc, ticks the Compute pool every 40 ms and samples the pools' counters (Perf.h)
// once a second.
//
// Every entry point that queues or posts starts the platform first (PlatformInit). Thread counts
// are fixed before the start. Work items and worker procedures run on pool threads; nothing
// guards them.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Platform/Sync.h"

class CIoConn;
struct IoOp;
class CThreadPool;

enum EThreadPool : u32 {
    THREAD_POOL_COMPUTE = 0,  // threads "ThreadPoolCompute01".. (big stacks)
    THREAD_POOL_SOCKET = 1,   // "ThreadPoolSocket01"..
    THREAD_POOL_FILE = 2,     // "ThreadPoolFile01"..
    THREAD_POOLS = 3
};

constexpr u32 THREAD_POOL_MAX_THREAD_COUNT = 64;

// Pool packets: a tick wakes one Compute thread, a wake-all wakes every thread of the pool in a
// chain, a work item calls its callback, a quit ends one thread after another.
enum EThreadPoolPacket : u32 {
    THREAD_POOL_PACKET_TICK = 0,
    THREAD_POOL_PACKET_WAKE_ALL = 1,
    THREAD_POOL_PACKET_WORK_ITEM = 2,
    THREAD_POOL_PACKET_QUIT = 3,
};

using ThreadPoolCallback = void (*)(void* param);
// Called by every Compute thread after each wake-up with the thread's index (1-based); returns
// the milliseconds after which it wants to run again, 0xFFFFFFFF for no such wish.
using WorkerProc = u32 (*)(u32 threadIndex);
constexpr u32 WORKER_PROC_NO_WISH = 0xFFFFFFFF;

// Fixes a pool's thread count before the platform starts, once per pool. Asserts "count",
// "pool < THREAD_POOLS" and "!s_threadPoolCountSpecified[pool]". Above 64 it logs
// "ThreadPoolSetThreadPoolCount: count (%u) is larger than THREAD_POOL_MAX_THREAD_COUNT (%u)"
// at severity Error and takes 64.
// Without it a pool gets processor count + 2 (Compute) or 2 threads.
void ThreadPoolSetThreadPoolCount(EThreadPool pool, u32 count);
// Starts the platform when needed.
u32 ThreadPoolGetComputeThreadCount();

// Work items: callback(param) on a pool thread. Assert "callback".
void ThreadPoolQueueCompute(ThreadPoolCallback callback, void* param);
void ThreadPoolQueueSocket(ThreadPoolCallback callback, void* param);
// Any pool; the platform's file and socket layers use it for their own work.
void ThreadPoolQueue(EThreadPool pool, ThreadPoolCallback callback, void* param);
// Wakes every Compute thread, so that each runs the worker procedures.
void ThreadPoolWakeCompute();
// callback(param) once on every Compute thread (from its worker-procedure pass); returns at once.
// Asserts "callback".
void ThreadPoolRunOnAllComputeThreads(ThreadPoolCallback callback, void* param);

// Queues callback(param) to the APC thread, where it runs in order with the other queued calls.
// Asserts "callback". Calls queued after the platform's shutdown are dropped.
void ThreadQueueApc(SyncApcProc callback, u64 param);

// The pool object, null before the platform starts and after its shutdown.
CThreadPool* ThreadPoolGet(EThreadPool pool);
// The pool's thread count (0 when the pool does not exist).
u32 ThreadPoolGetThreadCount(EThreadPool pool);
// Posts a completion: with a key it is dispatched to that connection (its error is stored in the
// operation first), without one the operation must be a pool packet. Never fails.
void ThreadPoolPost(EThreadPool pool, CIoConn* key, IoOp* op, u32 bytes, u32 error = 0);
// Records the pool in the connection (once); every connection is served by the queues here.
bool ThreadPoolAssociate(EThreadPool pool, CIoConn* conn);

// The worker-procedure set of the Compute pool. False when already present / absent. Both
// assert "workerProc". Any thread, also from inside a worker procedure.
bool WorkerProcAdd(WorkerProc workerProc);
bool WorkerProcRemove(WorkerProc workerProc);

// The platform's stages (registered with PlatformSetStageProc by this module): the pools and the
// APC thread start; the APC thread stops, then each pool's threads quit and are joined.
void ThreadPoolStartup();
void ThreadPoolShutdown();
