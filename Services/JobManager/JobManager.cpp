// Services/JobManager/JobManager.cpp
//
// [records]  free lists of job and group records
// [queue]    the two priority queues and the workers' wake-up
// [groups]   adding, chaining, running and waiting
// [module]   start-up and shutdown
//
// Each priority queue is a bounded lock-free ring of job pointers (one compare-and-swap to push,
// one to pop) with a mutex-guarded overflow behind it, so its depth has no cap: once a push finds
// the ring full, pushes go to the overflow until it has drained, which keeps the queue's order.
// A counting semaphore would cap the number of queued jobs, so a worker instead looks for work
// briefly and then sleeps until a push sees it asleep and wakes it.
//
// Group counters stay atomic, and a job is queued exactly once by whoever wins its state's
// compare-and-swap. Two things keep the group's cache line from moving between threads once per
// job: the owner raises a group's counters in steps of JM_COUNT_CREDIT and spends the step one
// add at a time (what is left goes back at the chain or the wait), and a worker lowers the
// counters once for a run of jobs of the same group that it took one after another (it settles
// before it takes a job of another group, before it looks for work and after JM_COUNT_CREDIT
// jobs). A group's count therefore never reaches zero early: unspent steps and unsettled jobs
// hold it up exactly as jobs not yet finished do.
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

// The counters that workers change sit a cache line apart from what the owner reads and writes
// at every add (records are 16-byte aligned, so the gap is a full line); the root is kept on both
// sides for that reason.
struct JmGroup {
    std::atomic<i32> jobCount{1};  // unfinished jobs, plus a reservation while last of the chain
    std::atomic<u32> started{0};
    std::atomic<i32> pendingCount{1};  // on the head: 1 + jobs added in the chain - jobs finished
    JmGroup* root = this;
    CEvent doneEvent{false, false};  // manual reset

    u8 gap[64];

    // The owner's side (workers read next only when they start a chained group).
    std::atomic<JmJob*> jobs{nullptr};
    std::atomic<JmGroup*> next{nullptr};
    JmGroup* ownerRoot = this;
    i32 jobCredit = 0;      // jobCount raised ahead of adds not yet made (on the last group)
    i32 pendingCredit = 0;  // the same for pendingCount (on the head)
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

// With useLock, every queue and free-list operation also holds this one lock. A free list takes
// it inside its own mutex; a queue operation takes it first, and the queue's overflow mutex, which
// is never held with a free list's, inside it.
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
// it ever was. The overflow of a priority queue, under its mutex.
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

// Slots of each lock-free ring: a push that finds it full goes to the overflow.
constexpr u32 JM_RING_SLOTS = 1u << 14;

// One priority's queue: the bounded ring of Vyukov (each slot carries the position that may use
// it next: a pusher waits for pos, a popper for pos + 1), then the overflow.
class CJobQueue {
public:
    CJobQueue() {
        for (u32 i = 0; i < JM_RING_SLOTS; ++i)
            m_slots[i].seq.store(i, std::memory_order_relaxed);
    }
    CJobQueue(const CJobQueue&) = delete;
    CJobQueue& operator=(const CJobQueue&) = delete;

    void Push(JmJob* job) {
        if (m_overflowCount.load(std::memory_order_acquire) == 0 && TryPushRing(job))
            return;
        std::lock_guard<std::mutex> guard(m_overflowMutex);
        // Drained meanwhile: the ring holds only older jobs, so the ring keeps the order.
        if (m_overflow.Empty() && TryPushRing(job))
            return;
        m_overflow.Push(job);
        m_overflowCount.fetch_add(1);
    }

    JmJob* Pop() {
        if (JmJob* job = TryPopRing())
            return job;
        if (m_overflowCount.load(std::memory_order_acquire) == 0)
            return nullptr;
        std::lock_guard<std::mutex> guard(m_overflowMutex);
        // Jobs pushed to the ring before the overflow began go first.
        if (JmJob* job = TryPopRing())
            return job;
        if (m_overflow.Empty())
            return nullptr;
        m_overflowCount.fetch_sub(1);
        return m_overflow.Pop();
    }

    // Whether a pop could find a job; read without taking anything. The tail, not the slot: a
    // slot is published by a plain release store, which a sleeping worker might not see before
    // the pusher looks for sleepers; the tail moves by a full-fence compare-and-swap.
    bool MayHaveWork() const {
        return m_head.load() != m_tail.load() || m_overflowCount.load() != 0;
    }

    u32 Count() {
        std::lock_guard<std::mutex> guard(m_overflowMutex);
        return u32(m_tail.load() - m_head.load()) + m_overflow.Count();
    }

    // Only with no worker running and no job being added.
    void Clear() {
        std::lock_guard<std::mutex> guard(m_overflowMutex);
        while (TryPopRing()) {
        }
        m_overflow.Clear();
        m_overflowCount.store(0);
    }

private:
    struct SSlot {
        std::atomic<u64> seq;
        JmJob* job;
    };

    bool TryPushRing(JmJob* job) {
        u64 pos = m_tail.load(std::memory_order_relaxed);
        for (;;) {
            SSlot& slot = m_slots[pos & (JM_RING_SLOTS - 1)];
            const u64 seq = slot.seq.load(std::memory_order_acquire);
            const i64 diff = i64(seq - pos);
            if (diff == 0) {
                if (m_tail.compare_exchange_weak(pos, pos + 1, std::memory_order_seq_cst,
                                                 std::memory_order_relaxed)) {
                    slot.job = job;
                    slot.seq.store(pos + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false;  // full
            } else {
                pos = m_tail.load(std::memory_order_relaxed);
            }
        }
    }

    JmJob* TryPopRing() {
        u64 pos = m_head.load(std::memory_order_relaxed);
        for (;;) {
            SSlot& slot = m_slots[pos & (JM_RING_SLOTS - 1)];
            const u64 seq = slot.seq.load(std::memory_order_acquire);
            const i64 diff = i64(seq - (pos + 1));
            if (diff == 0) {
                if (m_head.compare_exchange_weak(pos, pos + 1, std::memory_order_seq_cst,
                                                 std::memory_order_relaxed)) {
                    JmJob* job = slot.job;
                    slot.seq.store(pos + JM_RING_SLOTS, std::memory_order_release);
                    return job;
                }
            } else if (diff < 0) {
                return nullptr;  // empty
            } else {
                pos = m_head.load(std::memory_order_relaxed);
            }
        }
    }

    alignas(64) std::atomic<u64> m_tail{0};
    alignas(64) std::atomic<u64> m_head{0};
    alignas(64) std::atomic<u32> m_overflowCount{0};
    std::mutex m_overflowMutex;
    CJobRing m_overflow;
    alignas(64) SSlot m_slots[JM_RING_SLOTS];
};

struct CJobQueues {
    CJobQueue queues[JOB_PRIORITY_COUNT];
    // Idle workers: at most one looks for work (spinning); the others sleep. A push that sees
    // no worker spinning and one asleep takes the mutex, moves the generation on and wakes one; so
    // does a worker that takes a job and leaves more behind, so that the workers come up one by
    // one as the work grows. A worker counts itself asleep (or stops spinning) before it looks at
    // the queues a last time, so either it sees the job or the push sees it.
    alignas(64) std::atomic<u32> spinning{0};
    alignas(64) std::atomic<u32> sleepers{0};
    std::atomic<bool> shutdown{false};
    std::mutex mutex;
    std::condition_variable wake;
    u64 generation = 0;  // under mutex

    bool MayHaveWork() const {
        return queues[JOB_PRIORITY_HIGH].MayHaveWork() || queues[JOB_PRIORITY_NORMAL].MayHaveWork();
    }
};

// A worker that finds no job looks again this many times before it sleeps: bursts of tiny jobs
// then cost no wake-up in the kernel per job.
constexpr u32 JM_IDLE_SPINS = 4000;
// The most pauses between two looks.
constexpr u32 JM_IDLE_SPIN_STEP = 64;
// The step by which an owner raises a group's counters ahead of its adds, and the most jobs a
// worker runs before it settles their count.
constexpr i32 JM_COUNT_CREDIT = 64;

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

void WakeOneWorker() {
    CJobQueues& q = s_module.queues;
    {
        std::lock_guard<std::mutex> guard(q.mutex);
        ++q.generation;
    }
    q.wake.notify_one();
}

// Queues the job at its priority and wakes a sleeping worker, if there is one.
void JmJobQueue(JmJob* job, u32 priority) {
    ASSERT(priority < JOB_PRIORITY_COUNT);
    if (priority >= JOB_PRIORITY_COUNT)
        priority = JOB_PRIORITY_HIGH;
    CJobQueues& q = s_module.queues;
    {
        CUseLock useLock;
        q.queues[priority].Push(job);
    }
    // The push ended in a sequentially consistent compare-and-swap or increment, so these loads
    // cannot pass it. Sleepers first: that line changes only when a worker sleeps or wakes.
    if (q.sleepers.load() != 0 && q.spinning.load() == 0)
        WakeOneWorker();
}

JmJob* JmJobTake() {
    CJobQueues& q = s_module.queues;
    CUseLock useLock;
    if (JmJob* job = q.queues[JOB_PRIORITY_HIGH].Pop())
        return job;
    return q.queues[JOB_PRIORITY_NORMAL].Pop();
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
    group->ownerRoot = group;
    group->pendingCount.store(1, std::memory_order_relaxed);
    group->jobCredit = 0;
    group->pendingCredit = 0;
    return group;
}

// Counts `count` finished jobs of `group`: when that finishes the group, the next group of the
// chain that has work starts; when it finishes the chain, the owner's wait ends.
void JmJobsFinished(JmGroup* group, i32 count) {
    JmGroup* root = group->root;
    if (group->jobCount.fetch_sub(count) == count) {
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
    if (root->pendingCount.fetch_sub(count) == count)
        root->doneEvent.Set();
}

// A worker's finished jobs not yet counted: all of one group.
struct SUnsettled {
    JmGroup* group = nullptr;
    i32 count = 0;

    void Settle() {
        if (count)
            JmJobsFinished(group, count);
        group = nullptr;
        count = 0;
    }
};

void JmRunJob(JmJob* job, SUnsettled* unsettled) {
    JmGroup* group = job->group;
    if (group != unsettled->group)
        unsettled->Settle();
    job->proc(job);
    unsettled->group = group;
    if (++unsettled->count >= JM_COUNT_CREDIT)
        unsettled->Settle();
}

// Sleeps until a push wakes this worker or shutdown starts; false at shutdown.
bool JmWorkerSleep() {
    CJobQueues& q = s_module.queues;
    std::unique_lock<std::mutex> lock(q.mutex);
    q.sleepers.fetch_add(1, std::memory_order_seq_cst);
    // Counted first, looked second: a push either left its job where this sees it, or sees
    // this worker counted and moves the generation on under the mutex.
    if (!q.shutdown.load() && !q.MayHaveWork()) {
        const u64 generation = q.generation;
        while (q.generation == generation && !q.shutdown.load())
            q.wake.wait(lock);
    }
    q.sleepers.fetch_sub(1, std::memory_order_relaxed);
    return !q.shutdown.load();
}

// Looks for work for a while, when no other worker does; true when there may be some.
bool JmWorkerSpin() {
    CJobQueues& q = s_module.queues;
    bool found = false;
    if (q.spinning.fetch_add(1) == 0) {
        // Looks less and less often: each look pulls the queue's lines away from a pushing
        // owner, and a worker that comes back a little later finds several jobs at once.
        u32 wait = 1;
        for (u32 spin = 0; spin < JM_IDLE_SPINS; spin += wait) {
            if (q.MayHaveWork() || q.shutdown.load(std::memory_order_relaxed)) {
                found = true;
                break;
            }
            for (u32 i = 0; i < wait; ++i)
                __builtin_ia32_pause();
            if (wait < JM_IDLE_SPIN_STEP)
                wait *= 2;
        }
    }
    q.spinning.fetch_sub(1);
    return found || q.MayHaveWork();
}

thread_local bool t_isWorker = false;

void JmWorkerThreadProc() {
    t_isWorker = true;
    CJobQueues& q = s_module.queues;
    SUnsettled unsettled;
    bool wasIdle = false;
    for (;;) {
        if (q.shutdown.load())
            break;
        if (JmJob* job = JmJobTake()) {
            // Back from idling with work left over: bring up one more worker.
            if (wasIdle && q.MayHaveWork() && q.sleepers.load() != 0 && q.spinning.load() == 0)
                WakeOneWorker();
            wasIdle = false;
            JmRunJob(job, &unsettled);
            continue;
        }
        unsettled.Settle();
        wasIdle = true;
        if (!JmWorkerSpin() && !JmWorkerSleep())
            break;
    }
    unsettled.Settle();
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
        s_module.queues.shutdown.store(false);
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
        q.shutdown.store(true);
        ++q.generation;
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
        CUseLock useLock;
        for (CJobQueue& queue : q.queues)
            queue.Clear();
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
    ASSERT_TEXT(__atomic_load_n(&job->state, __ATOMIC_RELAXED) == 0, "job->state == 0");
    if (!job->proc || __atomic_load_n(&job->state, __ATOMIC_RELAXED) != 0)
        return;

    JmGroup* last = LastOf(group);
    JmGroup* root = group->ownerRoot;
    // Counted before it can run, so a finishing job never sees a count below the reservation;
    // the counts rise a step at a time and the step is spent here.
    if (!root->pendingCredit) {
        root->pendingCount.fetch_add(JM_COUNT_CREDIT);
        root->pendingCredit = JM_COUNT_CREDIT;
    }
    --root->pendingCredit;
    if (!last->jobCredit) {
        last->jobCount.fetch_add(JM_COUNT_CREDIT);
        last->jobCredit = JM_COUNT_CREDIT;
    }
    --last->jobCredit;
    job->group = last;
    job->next = last->jobs.load(std::memory_order_relaxed);
    if (last == root) {
        // The head started when it was created, and no worker ever walks the head's jobs to
        // start them: nobody else can queue this one, so no compare-and-swap is needed.
        last->jobs.store(job, std::memory_order_relaxed);
        __atomic_store_n(&job->state, 1u, __ATOMIC_RELAXED);
        JmJobQueue(job, job->flags & JM_JOB_FLAG_HIGH_PRIORITY);
        return;
    }
    if (last->started.load(std::memory_order_acquire)) {
        // Started for good: the worker that started it may be walking its jobs, and meets this
        // one through the compare-and-swap.
        last->jobs.store(job, std::memory_order_release);
        JmQueueIfFirst(job);
        return;
    }
    // Either this sees the group started, or the worker that starts it sees the job.
    last->jobs.store(job, std::memory_order_seq_cst);
    if (last->started.load(std::memory_order_seq_cst))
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
    next->root = group->ownerRoot;
    next->ownerRoot = group->ownerRoot;
    last->next.store(next);
    // The reservation goes, with the unspent step.
    const i32 drop = 1 + last->jobCredit;
    last->jobCredit = 0;
    if (last->jobCount.fetch_sub(drop) == drop) {
        // Every job of the last group has finished already: the new one starts at once.
        u32 idle = 0;
        next->started.compare_exchange_strong(idle, 1);
    }
}

void JmGroupWait(JmGroup* group) {
    ASSERT(group);
    if (!group)
        return;
    const i32 drop = 1 + group->pendingCredit;
    if (group->pendingCount.load() != drop)
        ThreadAssertCanWait();  // a failed assertion leaves the group as it was
    group->pendingCredit = 0;
    if (group->pendingCount.fetch_sub(drop) != drop) {
        group->doneEvent.WaitInfinite();
        group->doneEvent.Reset();
    }
    // Every job of the chain has finished: drop the last group's reservation, empty the head and
    // return the chained groups.
    JmGroup* last = LastOf(group);
    last->jobCount.fetch_sub(1 + last->jobCredit);
    last->jobCredit = 0;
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
    // The owner's own add reads it next; a worker reads it only after the add has published it.
    __atomic_store_n(&job->state, 0u, __ATOMIC_RELAXED);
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
    return q.queues[JOB_PRIORITY_NORMAL].Count() + q.queues[JOB_PRIORITY_HIGH].Count();
}

bool JmIsWorkerThread() {
    return t_isWorker;
}

bool JmIsShutdownRequested() {
    return s_module.queues.shutdown.load();
}
