// Throughput of tiny jobs: the job manager against a plain pool of std::threads sharing one
// mutex-guarded queue (with the same "wake only when someone sleeps" rule), equal worker counts.
// Each iteration submits kJobs jobs and waits for all of them; items/s is the figure to compare.
#include "Services/JobManager/JobManager.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr u32 kJobs = 10000;

struct TinyArgs {
    u64 value;
    u64 result;
};

inline void TinyWork(TinyArgs* a) {
    a->result = a->value * 2654435761u + 1;
}

u32 TinyJobProc(JmJob* job) {
    TinyWork(reinterpret_cast<TinyArgs*>(job->data));
    return 0;
}

void EnsureJobManager(u32 threads) {
    if (JmGetThreadCount() == threads)
        return;
    if (JmGetThreadCount())
        JmShutdown();
    JmSetupData setup;
    JmSetupDataInitDefault(&setup);
    setup.jobThreads = threads;
    setup.jobRecords = kJobs;
    JmStartup(&setup);
}

void BM_JobManagerTinyJobs(benchmark::State& state) {
    u32 threads = static_cast<u32>(state.range(0));
    EnsureJobManager(threads);
    std::vector<JmJob*> jobs(kJobs);
    for (u32 i = 0; i < kJobs; ++i)
        jobs[i] = JmJobAlloc();
    JmGroup* group = JmGroupCreate();
    for (auto _ : state) {
        for (u32 i = 0; i < kJobs; ++i) {
            JmJobReset(jobs[i], TinyJobProc);
            reinterpret_cast<TinyArgs*>(jobs[i]->data)->value = i;
            JmGroupAddJob(group, jobs[i]);
        }
        JmGroupWait(group);
    }
    JmGroupWaitAndDestroy(group);
    for (JmJob* job : jobs)
        JmJobFree(job);
    state.SetItemsProcessed(state.iterations() * kJobs);
}

// The reference: std::thread workers, one std::mutex, a deque of (procedure, argument) and a
// condition variable; completion counted down to a second condition variable.
class CPlainPool {
public:
    explicit CPlainPool(u32 threads) {
        for (u32 i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { Run(); });
    }
    ~CPlainPool() {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }

    void Submit(TinyArgs* args) {
        bool wake;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_queue.push_back(args);
            wake = m_sleepers != 0;
        }
        if (wake)
            m_wake.notify_one();
    }
    void WaitAll() {
        std::unique_lock<std::mutex> lock(m_doneMutex);
        m_done.wait(lock, [this] { return m_finished.load() == m_submittedTarget; });
    }
    void Expect(u64 count) { m_submittedTarget += count; }

private:
    void Run() {
        for (;;) {
            TinyArgs* args;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                while (!m_stop && m_queue.empty()) {
                    ++m_sleepers;
                    m_wake.wait(lock);
                    --m_sleepers;
                }
                if (m_stop)
                    return;
                args = m_queue.front();
                m_queue.pop_front();
            }
            TinyWork(args);
            if (m_finished.fetch_add(1) + 1 == m_submittedTarget) {
                std::lock_guard<std::mutex> guard(m_doneMutex);
                m_done.notify_all();
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<TinyArgs*> m_queue;
    u32 m_sleepers = 0;
    bool m_stop = false;
    std::mutex m_doneMutex;
    std::condition_variable m_done;
    std::atomic<u64> m_finished{0};
    std::atomic<u64> m_submittedTarget{0};
    std::vector<std::thread> m_threads;
};

void BM_PlainThreadMutexQueueTinyJobs(benchmark::State& state) {
    CPlainPool pool(static_cast<u32>(state.range(0)));
    std::vector<TinyArgs> args(kJobs);
    for (auto _ : state) {
        pool.Expect(kJobs);
        for (u32 i = 0; i < kJobs; ++i) {
            args[i].value = i;
            pool.Submit(&args[i]);
        }
        pool.WaitAll();
    }
    state.SetItemsProcessed(state.iterations() * kJobs);
}

BENCHMARK(BM_JobManagerTinyJobs)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();
BENCHMARK(BM_PlainThreadMutexQueueTinyJobs)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

}  // namespace
