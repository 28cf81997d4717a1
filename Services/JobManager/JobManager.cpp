// Services/JobManager/JobManager.cpp
//
// [records]  free lists of job and group records
// [queue]    the two priority queues and the workers' wake-up
// [groups]   adding, chaining, running and waiting
// [module]   start-up and shutdown
//
// The queues and free lists are short mutex-guarded sections: a lock-free queue of counted
// pointers would need a 128-bit compare-and-swap here, and a counting semaphore would cap the
// number of queued jobs. Group and job counters stay atomic, and a job is queued exactly once by
// whoever wins its state's compare-and-swap.
#include "Services/JobManager/JobManager.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/PlatformInfo.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/Thread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

struct JmGroup {
    std::atomic<i32> jobCount{1};  // unfinished jobs, plus a reservation while last of the chain
    std::atomic<JmJob*> jobs{nullptr};
    std::atomic<u32> started{0};
    CEvent doneEvent{false, false};  // manual reset
    std::atomic<JmGroup*> next{nullptr};
    JmGroup* root = this;
    std::atomic<i32> pendingCount{1};  // on the head: 1 + jobs added in the chain - jobs finished
};

namespace {

constexpr u32 JM_DEFAULT_JOB_RECORDS = 2048;
constexpr u32 JM_DEFAULT_GROUP_RECORDS = 1024;
constexpr u32 JM_DEFAULT_RESERVED = 0x40000;
constexpr u32 JM_INITIAL_REFILL = 256;
constexpr u32 JM_MIN_REFILL = 8;
constexpr u32 JM_JOB_TRIM_ABOVE = 2048;
constexpr u32 JM_JOB_TRIM_COUNT = 1024;
constexpr u32 JM_GROUP_TRIM_ABOVE = 1024;
constexpr u32 JM_GROUP_TRIM_COUNT = 512;

// With useLock, every queue and free-list operation also holds this one lock. It is always taken
// last, inside the structure's own mutex, and nothing else is taken while it is held.
CCritSect s_lock;
std::atomic<bool> s_useLock{false};

struct CUseLock {
    CUseLock() : held(s_useLock.load(std::memory_order_relaxed)) {
        if (held)
            s_lock.Enter();
    }
    ~CUseLock() {
        if (held)
            s_lock.Leave();
    }
    CUseLock(const CUseLock&) = delete;
    CUseLock& operator=(const CUseLock&) = delete;
    bool held;
};

// =============================================================================================
// [records]
// =============================================================================================
// A stack of equal records, each allocated with one link word (padded to keep the record's
// 16-byte alignment) in front of the part handed out. Records are built once when allocated
// and destroyed when the list frees them.
template <class T>
class TFreeList {
public:
    TFreeList() = default;
    TFreeList(const TFreeList&) = delete;
    TFreeList& operator=(const TFreeList&) = delete;
    ~TFreeList() { FreeAll(); }

    T* Pop() {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            CUseLock useLock;
            if (Node* node = m_head) {
                m_head = node->link;
                --m_depth;
                return Record(node);
            }
        }
        // Empty: put a batch on the list, then allocate one more for the caller.
        Add(m_refill.load(std::memory_order_relaxed));
        return Record(NewNode());
    }

    // The depth after the push.
    u32 Push(T* record) {
        Node* node = NodeOf(record);
        std::lock_guard<std::mutex> guard(m_mutex);
        CUseLock useLock;
        node->link = m_head;
        m_head = node;
        return ++m_depth;
    }

    void Add(u32 count) {
        for (u32 i = 0; i < count; ++i)
            Push(Record(NewNode()));
    }

    // Frees up to `count` records from the list.
    void Trim(u32 count) {
        Node* chain = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            CUseLock useLock;
            for (; count && m_head; --count, --m_depth) {
                Node* node = m_head;
                m_head = node->link;
                node->link = chain;
                chain = node;
            }
        }
        FreeChain(chain);
    }

    void FreeAll() {
        Node* chain;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            CUseLock useLock;
            chain = m_head;
            m_head = nullptr;
            m_depth = 0;
        }
        FreeChain(chain);
    }

    u32 Depth() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_depth;
    }
    void SetRefill(u32 count) { m_refill.store(count, std::memory_order_relaxed); }

private:
    struct Node {
        Node* link;
        u64 pad;
    };
    static_assert(sizeof(Node) == 16);

    static T* Record(Node* node) { return reinterpret_cast<T*>(node + 1); }
    static Node* NodeOf(T* record) { return reinterpret_cast<Node*>(record) - 1; }
    static Node* NewNode() {
        static_assert(alignof(T) <= 16);
        auto* node = static_cast<Node*>(MemAlloc(sizeof(Node) + sizeof(T)));
        node->link = nullptr;
        new (node + 1) T();
        return node;
    }
    static void FreeChain(Node* chain) {
        while (chain) {
            Node* next = chain->link;
            Record(chain)->~T();
            MemFree(chain);
            chain = next;
        }
    }

    std::mutex m_mutex;
    Node* m_head = nullptr;
    u32 m_depth = 0;
    std::atomic<u32> m_refill{JM_INITIAL_REFILL};
};

// =============================================================================================
// [queue]
// =============================================================================================
// A ring of job pointers that doubles when full; it only allocates when the queue is deeper than
// it ever was.
class CJobRing {
public:
    CJobRing() = default;
    CJobRing(const CJobRing&) = delete;
    CJobRing& operator=(const CJobRing&) = delete;
    ~CJobRing() { MemFree(m_slots); }

    bool Empty() const { return m_count == 0; }
    u32 Count() const { return m_count; }
    void Push(JmJob* job) {
        if (m_count == m_capacity)
            Grow();
        m_slots[(m_first + m_count) & (m_capacity - 1)] = job;
        ++m_count;
    }
    JmJob* Pop() {
        JmJob* job = m_slots[m_first];
        m_first = (m_first + 1) & (m_capacity - 1);
        --m_count;
        return job;
    }
    void Clear() {
        m_first = 0;
        m_count = 0;
    }

private:
    void Grow() {
        u32 capacity = m_capacity ? m_capacity * 2 : 1024;
        auto* slots = static_cast<JmJob**>(MemAlloc(capacity * sizeof(JmJob*)));
        for (u32 i = 0; i < m_count; ++i)
            slots[i] = m_slots[(m_first + i) & (m_capacity - 1)];
        MemFree(m_slots);
        m_slots = slots;
        m_capacity = capacity;
        m_first = 0;
    }

    JmJob** m_slots = nullptr;
    u32 m_capacity = 0;  // a power of two
    u32 m_first = 0;
    u32 m_count = 0;
};

struct CJobQueues {
    std::mutex mutex;
    std::condition_variable wake;
    CJobRing rings[JOB_PRIORITY_COUNT];
    std::atomic<u32> queued{0};  // jobs in both rings, read without the lock by spinning workers
    u32 sleepers = 0;
    bool shutdown = false;
};

// A worker that finds no job looks again this many times before it sleeps: bursts of tiny jobs
// then cost no wake-up in the kernel per job.
constexpr u32 JM_IDLE_SPINS = 2000;

// Module state. The workers end before it goes (JmShutdown, or the exit routine below).
struct CJobModule {
    TFreeList<JmJob> jobs;
    TFreeList<JmGroup> groups;
    CJobQueues queues;
    std::vector<std::thread> threads;
    std::atomic<u32> threadsCount{0};

    ~CJobModule();
};

CJobModule s_module;

// Queues the job at its priority and wakes a sleeping worker, if there is one.
void JmJobQueue(JmJob* job, u32 priority) {
    ASSERT(priority < JOB_PRIORITY_COUNT);
    if (priority >= JOB_PRIORITY_COUNT)
        priority = JOB_PRIORITY_HIGH;
    CJobQueues& q = s_module.queues;
    bool wake;
    {
        std::lock_guard<std::mutex> guard(q.mutex);
        CUseLock useLock;
        q.rings[priority].Push(job);
        q.queued.fetch_add(1, std::memory_order_relaxed);
        wake = q.sleepers != 0;
    }
    if (wake)
        q.wake.notify_one();
}

void JmQueueIfFirst(JmJob* job) {
    u32 idle = 0;
    if (__atomic_compare_exchange_n(&job->state, &idle, 1u, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST))
        JmJobQueue(job, job->flags & JM_JOB_FLAG_HIGH_PRIORITY);
}

// =============================================================================================
// [groups]
// =============================================================================================
JmGroup* LastOf(JmGroup* group) {
    while (JmGroup* next = group->next.load(std::memory_order_acquire))
        group = next;
    return group;
}

JmGroup* JmGroupAlloc() {
    JmGroup* group = s_module.groups.Pop();
    group->jobCount.store(1, std::memory_order_relaxed);
    group->jobs.store(nullptr, std::memory_order_relaxed);
    group->started.store(0, std::memory_order_relaxed);
    group->doneEvent.Reset();
    group->next.store(nullptr, std::memory_order_relaxed);
    group->root = group;
    group->pendingCount.store(1, std::memory_order_relaxed);
    return group;
}

void JmRunJob(JmJob* job) {
    job->proc(job);

    JmGroup* group = job->group;
    JmGroup* root = group->root;
    if (group->jobCount.fetch_sub(1) == 1) {
        // The group is done and no longer last: start the next one that has work.
        for (JmGroup* x = group->next.load(); x; x = x->next.load()) {
            if (x->started.exchange(1))
                break;
            if (x->jobCount.load() != 0) {
                for (JmJob* j = x->jobs.load(); j; j = j->next)
                    JmQueueIfFirst(j);
                break;
            }
        }
    }
    if (root->pendingCount.fetch_sub(1) == 1)
        root->doneEvent.Set();
}

void JmWorkerThreadProc() {
    CJobQueues& q = s_module.queues;
    for (;;) {
        JmJob* job;
        for (u32 spin = 0; spin < JM_IDLE_SPINS && !q.queued.load(std::memory_order_relaxed);
             ++spin)
            __builtin_ia32_pause();
        {
            std::unique_lock<std::mutex> lock(q.mutex);
            while (!q.shutdown && q.rings[JOB_PRIORITY_HIGH].Empty() &&
                   q.rings[JOB_PRIORITY_NORMAL].Empty()) {
                ++q.sleepers;
                q.wake.wait(lock);
                --q.sleepers;
            }
            if (q.shutdown)
                return;
            CUseLock useLock;
            CJobRing& ring = q.rings[JOB_PRIORITY_HIGH].Empty() ? q.rings[JOB_PRIORITY_NORMAL]
                                                                  : q.rings[JOB_PRIORITY_HIGH];
            job = ring.Pop();
            q.queued.fetch_sub(1, std::memory_order_relaxed);
        }
        JmRunJob(job);
    }
}

CJobModule::~CJobModule() {
    // Workers still running at process exit are stopped before the records go.
    if (threadsCount.load())
        JmShutdown();
}

}  // namespace

// =============================================================================================
// [module]
// =============================================================================================
u32 JmDefaultThreadCount(u32 logical, u32 cores) {
    u32 hardwareThreads = logical;
    u32 jobThreads;
    if (logical > cores && logical > 2)
        jobThreads = logical - 2;
    else
        jobThreads = cores > 1 ? cores - 1 : 1;
    ASSERT(jobThreads && (jobThreads <= hardwareThreads));
    return jobThreads;
}

void JmSetupDataInitDefault(JmSetupData* setup) {
    ASSERT(setup);
    if (!setup)
        return;
    u32 logical = 0;
    u32 cores = PlatformGetCpuCount(&logical);
    setup->size = sizeof(JmSetupData);
    setup->jobRecords = JM_DEFAULT_JOB_RECORDS;
    setup->groupRecords = JM_DEFAULT_GROUP_RECORDS;
    setup->jobThreads = JmDefaultThreadCount(logical, cores);
    setup->reserved = JM_DEFAULT_RESERVED;
    setup->threadPriority = 0;
    setup->useLock = 0;
}

void JmStartup(const JmSetupData* setup) {
    JmSetupData defaults;
    if (!setup) {
        JmSetupDataInitDefault(&defaults);
        setup = &defaults;
    }
    ASSERT(setup->size == sizeof(JmSetupData));
    u32 s_threadsCount = s_module.threadsCount.load();
    ASSERT(s_threadsCount == 0);
    if (s_threadsCount)
        return;

    {
        std::lock_guard<std::mutex> guard(s_module.queues.mutex);
        s_module.queues.shutdown = false;
    }
    s_useLock.store(setup->useLock != 0);

    s_module.jobs.Add(setup->jobRecords);
    s_module.jobs.SetRefill(setup->jobRecords / 2 > JM_MIN_REFILL ? setup->jobRecords / 2
                                                                   : JM_MIN_REFILL);
    s_module.groups.Add(setup->groupRecords);
    s_module.groups.SetRefill(setup->groupRecords / 2 > JM_MIN_REFILL ? setup->groupRecords / 2
                                                                       : JM_MIN_REFILL);

    s_module.threads.reserve(setup->jobThreads);
    for (u32 i = 0; i < setup->jobThreads; ++i) {
        char name[256];
        StrPrintf(name, sizeof(name), "%s_%d", "JobWorker", i);
        try {
            s_module.threads.emplace_back(JmWorkerThreadProc);
        } catch (const std::system_error& e) {
            LogWrite(LOG_ERROR, "Failed to create thread %s: (%d)", name, e.code().value());
            ASSERT_TEXT(false, "JmStartup");
            break;
        }
    }
    s_module.threadsCount.store(static_cast<u32>(s_module.threads.size()));
}

void JmShutdown() {
    CJobQueues& q = s_module.queues;
    {
        std::lock_guard<std::mutex> guard(q.mutex);
        q.shutdown = true;
    }
    q.wake.notify_all();
    for (std::thread& thread : s_module.threads) {
        if (thread.joinable())
            thread.join();
    }
    s_module.threads.clear();
    s_module.threads.shrink_to_fit();
    s_module.threadsCount.store(0);

    // Jobs still queued are dropped without running.
    {
        std::lock_guard<std::mutex> guard(q.mutex);
        CUseLock useLock;
        for (CJobRing& ring : q.rings)
            ring.Clear();
        q.queued.store(0, std::memory_order_relaxed);
    }
    s_module.groups.FreeAll();
    s_module.jobs.FreeAll();
}

u32 JmGetThreadCount() {
    return s_module.threadsCount.load();
}

JmGroup* JmGroupCreate() {
    ASSERT_TEXT(JmGetThreadCount() != 0, "s_threadsCount != 0");
    JmGroup* group = JmGroupAlloc();
    group->started.store(1);
    return group;
}

void JmGroupFree(JmGroup* group) {
    ASSERT(group);
    if (!group)
        return;
    ASSERT_TEXT(group->jobCount.load() == 0, "group->jobCount == 0");
    if (group->jobCount.load() != 0)
        return;  // jobs may still reach it: keep it out of circulation
    if (s_module.groups.Push(group) > JM_GROUP_TRIM_ABOVE)
        s_module.groups.Trim(JM_GROUP_TRIM_COUNT);
}

void JmGroupAddJob(JmGroup* group, JmJob* job) {
    ASSERT(group);
    ASSERT(job);
    if (!group || !job)
        return;
    ASSERT(job->proc);
    ASSERT_TEXT(__atomic_load_n(&job->state, __ATOMIC_SEQ_CST) == 0, "job->state == 0");
    if (!job->proc || __atomic_load_n(&job->state, __ATOMIC_SEQ_CST) != 0)
        return;

    JmGroup* last = LastOf(group);
    group->root->pendingCount.fetch_add(1);
    // Counted before it can run, so a finishing job never sees the count below the reservation.
    last->jobCount.fetch_add(1);
    job->group = last;
    job->next = last->jobs.load(std::memory_order_relaxed);
    last->jobs.store(job);
    // Either this sees the group started, or the worker that starts it sees the job.
    if (last->started.load())
        JmQueueIfFirst(job);
}

void JmGroupChain(JmGroup* group) {
    ASSERT(group);
    if (!group)
        return;
    JmGroup* last = LastOf(group);
    if (!last->jobs.load())
        return;
    JmGroup* next = JmGroupAlloc();
    next->root = group->root;
    last->next.store(next);
    if (last->jobCount.fetch_sub(1) == 1) {
        // Every job of the last group has finished already: the new one starts at once.
        u32 idle = 0;
        next->started.compare_exchange_strong(idle, 1);
    }
}

void JmGroupWait(JmGroup* group) {
    ASSERT(group);
    if (!group)
        return;
    if (group->pendingCount.load() != 1)
        ThreadAssertCanWait();
    if (group->pendingCount.fetch_sub(1) != 1) {
        group->doneEvent.WaitInfinite();
        group->doneEvent.Reset();
    }
    // Every job of the chain has finished: drop the last group's reservation, empty the head and
    // return the chained groups.
    LastOf(group)->jobCount.fetch_sub(1);
    group->jobs.store(nullptr);
    group->jobCount.store(1);
    group->pendingCount.store(1);
    JmGroup* chained = group->next.exchange(nullptr);
    while (chained) {
        JmGroup* next = chained->next.load();
        JmGroupFree(chained);
        chained = next;
    }
}

void JmGroupWaitAndDestroy(JmGroup* group) {
    ASSERT(group);
    if (!group)
        return;
    JmGroupWait(group);
    group->jobCount.fetch_sub(1);
    JmGroupFree(group);
}

JmJob* JmJobAlloc() {
    return s_module.jobs.Pop();
}

void JmJobFree(JmJob* job) {
    ASSERT(job);
    if (!job)
        return;
    if (s_module.jobs.Push(job) > JM_JOB_TRIM_ABOVE)
        s_module.jobs.Trim(JM_JOB_TRIM_COUNT);
}

void JmJobSetProc(JmJob* job, JmJobProc proc) {
    ASSERT(job);
    if (job)
        job->proc = proc;
}

void JmJobReset(JmJob* job, JmJobProc proc, u32 flags) {
    ASSERT(job);
    if (!job)
        return;
    job->proc = proc;
    job->group = nullptr;
    job->next = nullptr;
    __atomic_store_n(&job->state, 0u, __ATOMIC_SEQ_CST);
    job->flags = flags;
}

u32 JmGetFreeJobCount() {
    return s_module.jobs.Depth();
}

u32 JmGetFreeGroupCount() {
    return s_module.groups.Depth();
}

u32 JmGetQueuedJobCount() {
    CJobQueues& q = s_module.queues;
    std::lock_guard<std::mutex> guard(q.mutex);
    return q.rings[JOB_PRIORITY_NORMAL].Count() + q.rings[JOB_PRIORITY_HIGH].Count();
}

bool JmIsShutdownRequested() {
    CJobQueues& q = s_module.queues;
    std::lock_guard<std::mutex> guard(q.mutex);
    return q.shutdown;
}
