// The thread pools over our own completion queues, the worker procedures and the APC thread.
//
// [queue]     CCompletionQueue: the completion port of a pool
// [pool]      pool objects, their threads and the pool-packet handler
// [run-all]   ThreadPoolRunOnAllComputeThreads
// [apc]       "ThreadPoolComputeWakeUpAndAPC": queued calls, ticks and counter samples
// [life]      start-up, shutdown and the entry points
#include "Core/Platform/ThreadPool.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Common/WorkerProc.h"
#include "Core/Platform/IoConn.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Perf.h"
#include "Core/Platform/Platform.h"
#include "Core/Platform/Thread.h"
#include "Core/Platform/Time.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <sched.h>
#include <unistd.h>

namespace {

constexpr u32 BATCH_MAX = 8;
constexpr u32 IO_WAIT_MS = 1000;
constexpr u32 WAKE_ALL_WAIT_MS = 1000;
constexpr u32 APC_WAIT_MS = 40;
constexpr u32 APC_WAITS_PER_SAMPLE = 25;
constexpr u32 BUSY_WINDOW_MS = 60000;

// =============================================================================================
// [queue]
// =============================================================================================
struct CompletionEntry {
    CIoConn* key;
    IoOp* op;
    u32 bytes;
    u32 error;
};

// A FIFO of completions: any thread posts, the pool's threads take batches. Each post wakes one
// waiting thread.
class CCompletionQueue {
public:
    CCompletionQueue() = default;
    ~CCompletionQueue() { MemFree(m_ring); }
    CCompletionQueue(const CCompletionQueue&) = delete;
    CCompletionQueue& operator=(const CCompletionQueue&) = delete;

    void Post(const CompletionEntry& entry) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_count == m_capacity)
                Grow();
            m_ring[(m_head + m_count) % m_capacity] = entry;
            ++m_count;
        }
        m_ready.notify_one();
    }

    // Up to max entries in posting order, waiting up to timeoutMs (SYNC_INFINITE: without limit)
    // for the first; 0 on time-out.
    u32 Get(CompletionEntry* out, u32 max, u32 timeoutMs) {
        std::unique_lock<std::mutex> guard(m_lock);
        if (!m_count && timeoutMs) {
            if (timeoutMs == SYNC_INFINITE) {
                m_ready.wait(guard, [this] { return m_count != 0; });
            } else {
                auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
                m_ready.wait_until(guard, until, [this] { return m_count != 0; });
            }
        }
        u32 n = 0;
        while (n < max && m_count) {
            out[n++] = m_ring[m_head];
            m_head = (m_head + 1) % m_capacity;
            --m_count;
        }
        // More left than this thread takes: let another waiter have them.
        if (m_count && n)
            m_ready.notify_one();
        return n;
    }

private:
    void Grow() {
        u32 capacity = m_capacity ? m_capacity * 2 : 64;
        CompletionEntry* ring =
            static_cast<CompletionEntry*>(MemAlloc(u32(capacity * sizeof(CompletionEntry))));
        for (u32 i = 0; i < m_count; ++i)
            ring[i] = m_ring[(m_head + i) % m_capacity];
        MemFree(m_ring);
        m_ring = ring;
        m_capacity = capacity;
        m_head = 0;
    }

    std::mutex m_lock;
    std::condition_variable m_ready;
    CompletionEntry* m_ring = nullptr;
    u32 m_capacity = 0;
    u32 m_head = 0;
    u32 m_count = 0;
};

// A pool's own packet: travels through the queue with a null key.
struct ThreadPoolPacket final : IoOp {
    ThreadPoolPacket(u32 type_, ThreadPoolCallback callback_, void* param_)
        : type(type_), callback(callback_), param(param_) {}
    u32 type;
    ThreadPoolCallback callback;
    void* param;
};

// =============================================================================================
// [pool]
// =============================================================================================
struct alignas(64) ThreadPoolEntry {
    CThreadPool* pool = nullptr;
    CThread* thread = nullptr;
    u32 index = 0;          // 1-based
    u32 handled = 0;        // completions since the last sample (atomic)
    u32 longestPassMs = 0;  // longest worker-procedure pass since the last sample (atomic)
    u32 inWorker = 0;       // set while inside the worker procedures (atomic)
};

const wchar* const s_poolNames[THREAD_POOLS] = {u"Compute", u"Socket", u"File"};
const u32 s_poolCounters[THREAD_POOLS][3] = {
    {PERF_COMPUTE_THREADS_LIVE, PERF_COMPUTE_THREADS_STARTED, PERF_COMPUTE_COMPLETIONS},
    {PERF_SOCKET_THREADS_LIVE, PERF_SOCKET_THREADS_STARTED, PERF_SOCKET_COMPLETIONS},
    {PERF_FILE_THREADS_LIVE, PERF_FILE_THREADS_STARTED, PERF_FILE_COMPLETIONS},
};

}  // namespace

class CThreadPool {
public:
    explicit CThreadPool(EThreadPool type_)
        : type(type_),
          counterThreads(s_poolCounters[type_][0]),
          counterStarted(s_poolCounters[type_][1]),
          counterHandled(s_poolCounters[type_][2]) {}

    ~CThreadPool() {
        // Packets nobody took any more: free the pool's own; completions of connections
        // belong to their owners.
        CompletionEntry left[BATCH_MAX];
        while (u32 n = queue.Get(left, BATCH_MAX, 0)) {
            for (u32 i = 0; i < n; ++i) {
                if (!left[i].key)
                    delete left[i].op;
            }
        }
    }

    const EThreadPool type;
    CCompletionQueue queue;
    u32 threadCount = 0;
    u32 liveThreads = 0;  // atomic; the chain counts on this, not on a counter anyone may set
    CEvent wakeAllSignal{false, true};
    u32 wakeAllCount = 0;  // atomic
    u32 quitCount = 0;     // atomic
    const u32 counterThreads;
    const u32 counterStarted;
    const u32 counterHandled;
    ThreadPoolEntry entries[THREAD_POOL_MAX_THREAD_COUNT];  // entry i at [i - 1]
    u32 busyMax = 0;      // APC thread only
    u32 windowStart = 0;  // APC thread only
};

namespace {

// Module state. s_stateLock orders start-up, shutdown and the count settings.
enum EPoolsState : u32 { POOLS_NOT_STARTED = 0, POOLS_RUNNING = 1, POOLS_SHUT_DOWN = 2 };
CCritSect s_stateLock;
u32 s_state = POOLS_NOT_STARTED;  // atomic for the entry points' fast path
CThreadPool* s_threadPools[THREAD_POOLS];  // atomic pointers
bool s_threadPoolCountSpecified[THREAD_POOLS];
u32 s_threadPoolCount[THREAD_POOLS];
u32 s_processorCountForTests = 0;
// The APC thread's waits between two samples of the pool statistics.
u32 s_apcWaitsPerSample = APC_WAITS_PER_SAMPLE;

// The APC thread, guarded by its own lock so that queuing never waits for a shutdown.
CCritSect s_apcLock;
CThread* s_apcThread = nullptr;

CWorkerProc& WorkerProcs() {
    // Never destroyed: pool threads may walk it until the very end of the process.
    static CWorkerProc* procs = new CWorkerProc;
    return *procs;
}

CThreadPool* GetPool(EThreadPool pool) {
    return __atomic_load_n(&s_threadPools[pool], __ATOMIC_ACQUIRE);
}

// Posts through the entry points run between BeginPost and EndPost. The shutdown stops taking
// them first and waits for those in progress before it frees a pool, so a post either reaches a
// live pool or fails.
u32 s_posters = 0;         // atomic
bool s_accepting = false;  // atomic

CThreadPool* BeginPost(EThreadPool pool) {
    __atomic_add_fetch(&s_posters, 1u, __ATOMIC_SEQ_CST);
    CThreadPool* p = __atomic_load_n(&s_accepting, __ATOMIC_SEQ_CST) ? GetPool(pool) : nullptr;
    if (!p)
        __atomic_sub_fetch(&s_posters, 1u, __ATOMIC_SEQ_CST);
    return p;
}

void EndPost() {
    __atomic_sub_fetch(&s_posters, 1u, __ATOMIC_SEQ_CST);
}

void PostPacket(CThreadPool* pool, u32 type, ThreadPoolCallback callback = nullptr,
                void* param = nullptr) {
    pool->queue.Post({nullptr, new ThreadPoolPacket(type, callback, param), 0, 0});
}

void EnsureStarted() {
    if (__atomic_load_n(&s_state, __ATOMIC_ACQUIRE) == POOLS_RUNNING)
        return;
    PlatformInit();
    ThreadPoolStartup();
}

u32 ProcessorCount() {
    static const u32 count = [] {
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
            return u32(CPU_COUNT(&set));
        long n = sysconf(_SC_NPROCESSORS_ONLN);
        return n > 0 ? u32(n) : 1u;
    }();
    u32 forTests = __atomic_load_n(&s_processorCountForTests, __ATOMIC_RELAXED);
    return forTests ? forTests : count;
}

void AtomicMax(u32* value, u32 candidate) {
    u32 seen = __atomic_load_n(value, __ATOMIC_RELAXED);
    while (candidate > seen &&
           !__atomic_compare_exchange_n(value, &seen, candidate, true, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED)) {
    }
}

// Each woken thread holds until every thread of the pool is awake; the last one releases the
// others one after another.
void HandleWakeAll(CThreadPool* pool) {
    u32 threads = __atomic_load_n(&pool->liveThreads, __ATOMIC_SEQ_CST);
    u32 awake = AtomicIncrement(&pool->wakeAllCount);
    while (awake < threads) {
        PostPacket(pool, THREAD_POOL_PACKET_WAKE_ALL);
        if (pool->wakeAllSignal.Wait(WAKE_ALL_WAIT_MS))
            break;
        AtomicDecrement(&pool->wakeAllCount);
        threads = __atomic_load_n(&pool->liveThreads, __ATOMIC_SEQ_CST);
        awake = AtomicIncrement(&pool->wakeAllCount);
    }
    if (AtomicDecrement(&pool->wakeAllCount) != 0)
        pool->wakeAllSignal.Set();
}

// True for a quit.
bool HandlePacket(CThreadPool* pool, ThreadPoolPacket* packet) {
    bool quit = false;
    switch (packet->type) {
        case THREAD_POOL_PACKET_WAKE_ALL:
            HandleWakeAll(pool);
            break;
        case THREAD_POOL_PACKET_WORK_ITEM:
            packet->callback(packet->param);
            if (pool->type == THREAD_POOL_COMPUTE)
                PerfDecrement(PERF_COMPUTE_ITEMS_QUEUED);
            else if (pool->type == THREAD_POOL_SOCKET)
                PerfDecrement(PERF_SOCKET_ITEMS_QUEUED);
            break;
        case THREAD_POOL_PACKET_QUIT:
            if (AtomicDecrement(&pool->quitCount) != 0)
                PostPacket(pool, THREAD_POOL_PACKET_QUIT);
            quit = true;
            break;
        default:  // a tick only wakes the thread
            break;
    }
    delete packet;
    return quit;
}

u32 PoolThreadProc(IThreadContext* context, void* param) {
    ThreadPoolEntry* entry = static_cast<ThreadPoolEntry*>(param);
    CThreadPool* pool = entry->pool;
    const bool compute = pool->type == THREAD_POOL_COMPUTE;
    AtomicIncrement(&pool->liveThreads);
    PerfIncrement(pool->counterThreads);
    PerfIncrement(pool->counterStarted);
    CompletionEntry batch[BATCH_MAX];
    u32 timeout = compute ? 0 : IO_WAIT_MS;
    for (bool quit = false; !quit;) {
        context->MarkIdle();
        u32 n = pool->queue.Get(batch, BATCH_MAX, timeout);
        context->MarkBusy();
        u32 handled = 0;
        for (u32 i = 0; i < n; ++i) {
            IoOp* op = batch[i].op;
            if (!op)
                continue;
            ++handled;
            if (batch[i].key) {
                op->error = batch[i].error;
                batch[i].key->Dispatch(op, batch[i].bytes);
            } else {
                quit |= HandlePacket(pool, static_cast<ThreadPoolPacket*>(op));
            }
        }
        if (handled)
            __atomic_add_fetch(&entry->handled, handled, __ATOMIC_RELAXED);
        if (compute && !quit) {
            __atomic_store_n(&entry->inWorker, 1u, __ATOMIC_RELAXED);
            u32 start = TimeGetTime();
            timeout = WorkerProcs().Run(entry->index);
            u32 pass = TimeGetTime() - start;
            __atomic_store_n(&entry->inWorker, 0u, __ATOMIC_RELAXED);
            AtomicMax(&entry->longestPassMs, pass);
        }
    }
    PerfDecrement(pool->counterThreads);
    AtomicDecrement(&pool->liveThreads);
    return 0;
}

CThreadPool* CreatePool(EThreadPool type) {
    ASSERT_TEXT(type < THREAD_POOLS, "poolType < THREAD_POOLS");
    CThreadPool* pool = new CThreadPool(type);
    pool->windowStart = TimeGetTime();
    u32 count = s_threadPoolCountSpecified[type] ? s_threadPoolCount[type]
                : type == THREAD_POOL_COMPUTE     ? ProcessorCount() + 2
                                                  : 2;
    if (!count)
        count = 1;
    if (count > THREAD_POOL_MAX_THREAD_COUNT) {
        LogWrite(LOG_PERF, "Number of cores is capped at %d (requested %u)",
                 i32(THREAD_POOL_MAX_THREAD_COUNT), count);
        count = THREAD_POOL_MAX_THREAD_COUNT;
    }
    for (u32 i = 1; i <= count; ++i) {
        ThreadPoolEntry& entry = pool->entries[pool->threadCount];
        entry.pool = pool;
        entry.index = pool->threadCount + 1;
        wchar name[80];
        StrPrintf(name, arrsize(name), u"ThreadPool%s%02u", s_poolNames[type], entry.index);
        // The entry holds the reference that comes back through `out`.
        if (!ThreadCreateEx(PoolThreadProc, &entry, name, type == THREAD_POOL_COMPUTE,
                            &entry.thread))
            break;
        ++pool->threadCount;
    }
    return pool;
}

// =============================================================================================
// [run-all]
// =============================================================================================
struct RunOnAllEntry {
    ThreadPoolCallback callback;
    void* param;
    u64 mask;  // bit i-1: Compute thread i has still to run it
};

CCritSect s_runOnAllLock;
TArray<RunOnAllEntry> s_runOnAll;

u32 RunOnAllProc(u32 threadIndex) {
    const u64 bit = 1ull << (threadIndex - 1);
    for (;;) {
        ThreadPoolCallback callback = nullptr;
        void* param = nullptr;
        s_runOnAllLock.Enter();
        for (u32 i = 0; i < s_runOnAll.Count(); ++i) {
            RunOnAllEntry& e = s_runOnAll[i];
            if (!(e.mask & bit))
                continue;
            callback = e.callback;
            param = e.param;
            e.mask &= ~bit;
            if (!e.mask)
                s_runOnAll.DeleteOrdered(i);
            break;
        }
        // Added and removed only under the lock, so that an entry never waits without it.
        if (!s_runOnAll.Count())
            WorkerProcs().Remove(RunOnAllProc);
        s_runOnAllLock.Leave();
        if (!callback)
            return WORKER_PROC_NO_WISH;
        callback(param);
    }
}

// =============================================================================================
// [apc]
// =============================================================================================
void SampleStats() {
    for (u32 type = 0; type < THREAD_POOLS; ++type) {
        CThreadPool* pool = GetPool(EThreadPool(type));
        if (!pool)
            continue;
        u32 handled = 0;
        for (u32 i = 0; i < pool->threadCount; ++i)
            handled += __atomic_exchange_n(&pool->entries[i].handled, 0u, __ATOMIC_RELAXED);
        PerfSet(pool->counterHandled, handled);
        if (type != THREAD_POOL_COMPUTE)
            continue;
        u32 inWorker = 0;
        u32 longest = 0;
        for (u32 i = 0; i < pool->threadCount; ++i) {
            inWorker += __atomic_load_n(&pool->entries[i].inWorker, __ATOMIC_RELAXED);
            u32 pass = __atomic_exchange_n(&pool->entries[i].longestPassMs, 0u, __ATOMIC_RELAXED);
            if (pass > longest)
                longest = pass;
        }
        PerfSet(PERF_COMPUTE_IN_WORKER_PROCS, inWorker);
        u32 now = TimeGetTime();
        if (TimeTickDiff(now, pool->windowStart) > i32(BUSY_WINDOW_MS)) {
            pool->windowStart = now;
            pool->busyMax = 0;
        }
        if (inWorker > pool->busyMax)
            pool->busyMax = inWorker;
        PerfSet(PERF_COMPUTE_IN_WORKER_PROCS_MAX, pool->busyMax);
        // A pass still running has not been measured yet: keep the last value then.
        if (longest || !inWorker)
            PerfSet(PERF_WORKER_PROC_LONGEST_MS, longest);
    }
}

u32 ApcThreadProc(IThreadContext* context, void*) {
    CThreadPool* compute = GetPool(THREAD_POOL_COMPUTE);
    for (;;) {
        const u32 waits = __atomic_load_n(&s_apcWaitsPerSample, __ATOMIC_RELAXED);
        for (u32 i = 0; i < waits; ++i) {
            if (context->WaitForWakeAlertable(APC_WAIT_MS) == THREAD_WAKE_STOP) {
                // The last queued calls.
                SyncSleepAlertable(1);
                SyncRunApcs();
                return 0;
            }
            PostPacket(compute, THREAD_POOL_PACKET_TICK);
            PerfIncrement(PERF_COMPUTE_TICKS);
        }
        SampleStats();
    }
}

// =============================================================================================
// [life]
// =============================================================================================
// Under s_stateLock. The pools' threads are all joined before any pool is freed, so that a pool
// thread may post to another pool up to its end.
void StopPools(EPoolsState next) {
    if (__atomic_load_n(&s_state, __ATOMIC_RELAXED) != POOLS_RUNNING) {
        if (next == POOLS_SHUT_DOWN)
            __atomic_store_n(&s_state, u32(POOLS_SHUT_DOWN), __ATOMIC_RELEASE);
        return;
    }
    __atomic_store_n(&s_accepting, false, __ATOMIC_SEQ_CST);
    while (__atomic_load_n(&s_posters, __ATOMIC_SEQ_CST))
        sched_yield();
    s_apcLock.Enter();
    CThread* apc = s_apcThread;
    s_apcThread = nullptr;
    s_apcLock.Leave();
    if (apc) {
        apc->StopAndJoin();
        apc->Release();
    }
    CThreadPool* pools[THREAD_POOLS];
    for (u32 type = 0; type < THREAD_POOLS; ++type) {
        pools[type] = GetPool(EThreadPool(type));
        if (pools[type] && pools[type]->threadCount) {
            __atomic_store_n(&pools[type]->quitCount, pools[type]->threadCount, __ATOMIC_SEQ_CST);
            PostPacket(pools[type], THREAD_POOL_PACKET_QUIT);
        }
    }
    for (u32 type = 0; type < THREAD_POOLS; ++type) {
        if (!pools[type])
            continue;
        for (u32 i = 0; i < pools[type]->threadCount; ++i) {
            CThread* thread = pools[type]->entries[i].thread;
            thread->StopAndJoin();
            thread->Release();
            pools[type]->entries[i].thread = nullptr;
        }
    }
    for (u32 type = 0; type < THREAD_POOLS; ++type) {
        __atomic_store_n(&s_threadPools[type], static_cast<CThreadPool*>(nullptr),
                         __ATOMIC_RELEASE);
        delete pools[type];
    }
    __atomic_store_n(&s_state, u32(next), __ATOMIC_RELEASE);
}

// The platform runs the pools' start-up and shutdown as its stages.
__attribute__((constructor)) void RegisterStages() {
    PlatformSetStageProc(PLATFORM_STAGE_POOLS_START, ThreadPoolStartup);
    PlatformSetStageProc(PLATFORM_STAGE_POOLS_SHUTDOWN, ThreadPoolShutdown);
}

}  // namespace

void ThreadPoolStartup() {
    s_stateLock.Enter();
    if (__atomic_load_n(&s_state, __ATOMIC_RELAXED) != POOLS_NOT_STARTED) {
        s_stateLock.Leave();
        return;
    }
    ASSERT(!s_threadPools[0]);
    for (u32 type = 0; type < THREAD_POOLS; ++type)
        __atomic_store_n(&s_threadPools[type], CreatePool(EThreadPool(type)), __ATOMIC_RELEASE);
    CThread* apc = nullptr;
    ThreadCreate(ApcThreadProc, nullptr, u"ThreadPoolComputeWakeUpAndAPC", &apc);
    s_apcLock.Enter();
    s_apcThread = apc;
    s_apcLock.Leave();
    __atomic_store_n(&s_accepting, true, __ATOMIC_SEQ_CST);
    __atomic_store_n(&s_state, u32(POOLS_RUNNING), __ATOMIC_RELEASE);
    s_stateLock.Leave();
}

void ThreadPoolShutdown() {
    s_stateLock.Enter();
    StopPools(POOLS_SHUT_DOWN);
    s_stateLock.Leave();
}

void ThreadPoolResetForTests() {
    s_stateLock.Enter();
    StopPools(POOLS_NOT_STARTED);
    __atomic_store_n(&s_state, u32(POOLS_NOT_STARTED), __ATOMIC_RELEASE);
    for (u32 type = 0; type < THREAD_POOLS; ++type) {
        s_threadPoolCountSpecified[type] = false;
        s_threadPoolCount[type] = 0;
    }
    s_runOnAllLock.Enter();
    s_runOnAll.Clear();
    s_runOnAllLock.Leave();
    WorkerProcs().Clear();
    __atomic_store_n(&s_processorCountForTests, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&s_apcWaitsPerSample, APC_WAITS_PER_SAMPLE, __ATOMIC_RELAXED);
    s_stateLock.Leave();
}

void ThreadPoolSetSampleWaitsForTests(u32 waits) {
    __atomic_store_n(&s_apcWaitsPerSample, waits ? waits : APC_WAITS_PER_SAMPLE,
                     __ATOMIC_RELAXED);
}

void ThreadPoolSetProcessorCountForTests(u32 count) {
    __atomic_store_n(&s_processorCountForTests, count, __ATOMIC_RELAXED);
}

void ThreadPoolSetThreadPoolCount(EThreadPool pool, u32 count) {
    ASSERT(count);
    ASSERT(pool < THREAD_POOLS);
    if (!count || pool >= THREAD_POOLS)
        return;
    s_stateLock.Enter();
    const bool specified = s_threadPoolCountSpecified[pool];
    if (!specified) {
        s_threadPoolCountSpecified[pool] = true;
        s_threadPoolCount[pool] =
            count > THREAD_POOL_MAX_THREAD_COUNT ? THREAD_POOL_MAX_THREAD_COUNT : count;
    }
    s_stateLock.Leave();
    ASSERT_TEXT(!specified, "!s_threadPoolCountSpecified[pool]");
    if (!specified && count > THREAD_POOL_MAX_THREAD_COUNT) {
        LogWrite(LOG_ERROR,
                 "ThreadPoolSetThreadPoolCount: count (%u) is larger than "
                 "THREAD_POOL_MAX_THREAD_COUNT (%u)",
                 count, THREAD_POOL_MAX_THREAD_COUNT);
    }
}

u32 ThreadPoolGetComputeThreadCount() {
    EnsureStarted();
    return ThreadPoolGetThreadCount(THREAD_POOL_COMPUTE);
}

u32 ThreadPoolGetThreadCount(EThreadPool pool) {
    if (pool >= THREAD_POOLS)
        return 0;
    CThreadPool* p = GetPool(pool);
    return p ? p->threadCount : 0;
}

CThreadPool* ThreadPoolGet(EThreadPool pool) {
    ASSERT(pool < THREAD_POOLS);
    return pool < THREAD_POOLS ? GetPool(pool) : nullptr;
}

bool ThreadPoolQueue(EThreadPool pool, ThreadPoolCallback callback, void* param) {
    ASSERT(callback);
    ASSERT(pool < THREAD_POOLS);
    if (!callback || pool >= THREAD_POOLS)
        return false;
    EnsureStarted();
    CThreadPool* p = BeginPost(pool);
    if (!p)
        return false;  // the shutdown has begun
    if (pool == THREAD_POOL_COMPUTE)
        PerfIncrement(PERF_COMPUTE_ITEMS_QUEUED);
    else if (pool == THREAD_POOL_SOCKET)
        PerfIncrement(PERF_SOCKET_ITEMS_QUEUED);
    PostPacket(p, THREAD_POOL_PACKET_WORK_ITEM, callback, param);
    EndPost();
    return true;
}

bool ThreadPoolQueueCompute(ThreadPoolCallback callback, void* param) {
    return ThreadPoolQueue(THREAD_POOL_COMPUTE, callback, param);
}

bool ThreadPoolQueueSocket(ThreadPoolCallback callback, void* param) {
    return ThreadPoolQueue(THREAD_POOL_SOCKET, callback, param);
}

void ThreadPoolWakeCompute() {
    EnsureStarted();
    if (CThreadPool* p = BeginPost(THREAD_POOL_COMPUTE)) {
        PostPacket(p, THREAD_POOL_PACKET_WAKE_ALL);
        EndPost();
    }
}

void ThreadPoolRunOnAllComputeThreads(ThreadPoolCallback callback, void* param) {
    ASSERT(callback);
    if (!callback)
        return;
    EnsureStarted();
    CThreadPool* p = BeginPost(THREAD_POOL_COMPUTE);
    if (!p)
        return;
    if (p->threadCount) {
        const u64 mask = p->threadCount >= 64 ? ~0ull : (1ull << p->threadCount) - 1;
        s_runOnAllLock.Enter();
        s_runOnAll.Add({callback, param, mask});
        WorkerProcs().Add(RunOnAllProc);
        s_runOnAllLock.Leave();
        PostPacket(p, THREAD_POOL_PACKET_WAKE_ALL);
    }
    EndPost();
}

void ThreadQueueApc(SyncApcProc callback, u64 param) {
    ASSERT(callback);
    if (!callback)
        return;
    EnsureStarted();
    s_apcLock.Enter();
    if (s_apcThread)
        s_apcThread->QueueApc(callback, param);
    s_apcLock.Leave();
}

bool ThreadPoolPost(EThreadPool pool, CIoConn* key, IoOp* op, u32 bytes, u32 error) {
    ASSERT(pool < THREAD_POOLS);
    ASSERT(op);
    ASSERT_TEXT(key || dynamic_cast<ThreadPoolPacket*>(op), "key || IsPoolPacket(op)");
    if (pool >= THREAD_POOLS || !op || (!key && !dynamic_cast<ThreadPoolPacket*>(op)))
        return false;
    EnsureStarted();
    CThreadPool* p = BeginPost(pool);
    if (!p) {
        if (!key)
            delete op;
        return false;
    }
    p->queue.Post({key, op, bytes, error});
    EndPost();
    return true;
}

bool ThreadPoolAssociate(EThreadPool pool, CIoConn* conn) {
    ASSERT(conn);
    if (!conn)
        return false;
    conn->SetThreadPool(pool);
    return true;
}

bool WorkerProcAdd(WorkerProc workerProc) {
    return WorkerProcs().Add(workerProc);
}

bool WorkerProcRemove(WorkerProc workerProc) {
    return WorkerProcs().Remove(workerProc);
}
