#include "Services/JobManager/JobManager.h"

#include "Core/Platform/PlatformInfo.h"
#include "Core/Platform/Thread.h"
#include "Testing/Testing.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Testing::WaitUntil;

// What the test jobs share.
struct Board {
    std::atomic<bool> gate{true};        // gated jobs spin until it opens
    std::atomic<u32> ran{0};
    std::vector<std::atomic<u32>> runs;  // per job index: times run
    std::vector<std::atomic<u32>> stageDone;
    std::mutex orderLock;
    std::vector<u32> order;  // indices in the order they ran
    std::atomic<u32> orderViolations{0};

    explicit Board(u32 jobs = 0, u32 stages = 0) : runs(jobs), stageDone(stages) {}
};

// The parameters a test job carries in its data area.
struct JobArgs {
    Board* board;
    u32 index;
    u32 stage;     // jobs of stage s check that stage s - 1 has finished entirely
    u32 stageSize;
    u32 gated;
    u32 record;    // append index to board->order
};

JobArgs& Args(JmJob* job) {
    static_assert(sizeof(JobArgs) <= JM_JOB_DATA_BYTES);
    return *reinterpret_cast<JobArgs*>(job->data);
}

u32 TestJobProc(JmJob* job) {
    JobArgs& a = Args(job);
    Board* b = a.board;
    while (a.gated && !b->gate.load())
        std::this_thread::yield();
    if (a.stage && b->stageDone[a.stage - 1].load() != a.stageSize)
        b->orderViolations.fetch_add(1);
    if (a.record) {
        std::lock_guard<std::mutex> guard(b->orderLock);
        b->order.push_back(a.index);
    }
    if (a.index < b->runs.size())
        b->runs[a.index].fetch_add(1);
    if (a.stage < b->stageDone.size())
        b->stageDone[a.stage].fetch_add(1);
    b->ran.fetch_add(1);
    return 0xDEAD;  // ignored
}

JmJob* MakeJob(Board* board, u32 index, u32 flags = 0) {
    JmJob* job = JmJobAlloc();
    JmJobReset(job, TestJobProc, flags);
    JobArgs& a = Args(job);
    a = JobArgs{};
    a.board = board;
    a.index = index;
    return job;
}

class JobManagerTest : public ::testing::Test {
protected:
    void Start(u32 threads, u32 jobRecords = 64, u32 groupRecords = 16, u32 useLock = 0) {
        JmSetupData setup;
        JmSetupDataInitDefault(&setup);
        setup.jobThreads = threads;
        setup.jobRecords = jobRecords;
        setup.groupRecords = groupRecords;
        setup.useLock = useLock;
        JmStartup(&setup);
        ASSERT_EQ(JmGetThreadCount(), threads);
    }
    void TearDown() override {
        ThreadSetFailWaitCall(false);
        JmShutdown();
    }
};

void FreeJobs(std::vector<JmJob*>& jobs) {
    for (JmJob* job : jobs)
        JmJobFree(job);
    jobs.clear();
}

}  // namespace

TEST(JobManagerSetup, DefaultThreadCountFollowsProcessorTopology) {
    struct Case {
        u32 logical, cores, expected;
    } const cases[] = {
        {1, 1, 1},    // one core: still one worker
        {2, 1, 1},    // two logical on one core: not "more than two"
        {2, 2, 1},    // cores - 1
        {3, 3, 2},
        {4, 2, 2},    // hyper-threaded: logical - 2
        {8, 8, 7},
        {16, 8, 14},
        {3, 2, 1},    // logical > cores and > 2: logical - 2
    };
    for (const Case& c : cases)
        EXPECT_EQ(JmDefaultThreadCount(c.logical, c.cores), c.expected)
            << c.logical << " logical, " << c.cores << " cores";
    // No logical processor reported: the count exceeds the hardware.
    EXPECT_ASSERT(JmDefaultThreadCount(0, 0), "jobThreads && (jobThreads <= hardwareThreads)");
}

TEST(JobManagerSetup, DefaultsAndMisuseAssert) {
    JmSetupData setup;
    std::memset(&setup, 0xCC, sizeof(setup));
    JmSetupDataInitDefault(&setup);
    u32 logical = 0;
    u32 cores = PlatformGetCpuCount(&logical);
    EXPECT_EQ(setup.size, 28u);
    EXPECT_EQ(setup.jobRecords, 2048u);
    EXPECT_EQ(setup.groupRecords, 1024u);
    EXPECT_EQ(setup.jobThreads, JmDefaultThreadCount(logical, cores));
    EXPECT_EQ(setup.reserved, 0x40000u);
    EXPECT_EQ(setup.threadPriority, 0u);
    EXPECT_EQ(setup.useLock, 0u);

    EXPECT_ASSERT(JmSetupDataInitDefault(nullptr), "setup");
    setup.size = 24;
    EXPECT_ASSERT(JmStartup(&setup), "setup->size == sizeof(JmSetupData)");
    EXPECT_EQ(JmGetThreadCount(), 0u);
    EXPECT_ASSERT(JmGroupCreate(), "s_threadsCount != 0");
    EXPECT_ASSERT(JmGroupWait(nullptr), "group");
    EXPECT_ASSERT(JmGroupChain(nullptr), "group");
}

TEST_F(JobManagerTest, NullSetupStartsDefaultsAndSecondStartAsserts) {
    JmStartup(nullptr);
    JmSetupData defaults;
    JmSetupDataInitDefault(&defaults);
    EXPECT_EQ(JmGetThreadCount(), defaults.jobThreads);
    EXPECT_EQ(JmGetFreeJobCount(), 2048u);
    EXPECT_EQ(JmGetFreeGroupCount(), 1024u);
    EXPECT_ASSERT(JmStartup(nullptr), "s_threadsCount == 0");
    EXPECT_EQ(JmGetThreadCount(), defaults.jobThreads);
}

TEST_F(JobManagerTest, EveryJobRunsOnceWithItsOwnRecordAndTheGroupIsReusable) {
    Start(4);
    constexpr u32 kJobs = 500;
    JmGroup* group = JmGroupCreate();
    for (u32 round = 0; round < 3; ++round) {
        Board board(kJobs);
        std::vector<JmJob*> jobs;
        for (u32 i = 0; i < kJobs; ++i) {
            jobs.push_back(MakeJob(&board, i, i % 3 == 0 ? JM_JOB_FLAG_HIGH_PRIORITY : 0));
            JmGroupAddJob(group, jobs.back());
        }
        JmGroupWait(group);
        EXPECT_EQ(board.ran.load(), kJobs) << "round " << round;
        for (u32 i = 0; i < kJobs; ++i)
            ASSERT_EQ(board.runs[i].load(), 1u) << "job " << i << " round " << round;
        for (JmJob* job : jobs)
            EXPECT_EQ(job->state, 1u);
        FreeJobs(jobs);
    }
    JmGroupWaitAndDestroy(group);
}

TEST_F(JobManagerTest, WaitOnEmptyGroupReturnsAtOnceAndBlockingWaitAssertsOnNoWaitThread) {
    Start(1);
    u32 freeGroups = JmGetFreeGroupCount();
    JmGroup* group = JmGroupCreate();
    ThreadSetFailWaitCall(true);
    JmGroupWait(group);  // nothing to wait for: no "AssertCanWait"
    JmGroupChain(group); // no jobs: no chained group is taken
    EXPECT_EQ(JmGetFreeGroupCount(), freeGroups - 1);

    Board board(1);
    board.gate = false;
    JmJob* job = MakeJob(&board, 0);
    Args(job).gated = 1;
    JmGroupAddJob(group, job);
    EXPECT_ASSERT(JmGroupWait(group), "AssertCanWait");
    ThreadSetFailWaitCall(false);
    board.gate = true;
    JmGroupWait(group);  // the failed wait left the group intact
    EXPECT_EQ(board.runs[0].load(), 1u);

    // Used again after the wait.
    JmJobReset(job, TestJobProc);
    Args(job).gated = 0;
    JmGroupAddJob(group, job);
    JmGroupWaitAndDestroy(group);
    EXPECT_EQ(board.runs[0].load(), 2u);
    EXPECT_EQ(JmGetFreeGroupCount(), freeGroups);
    JmJobFree(job);
}

TEST_F(JobManagerTest, ChainedStagesStartOnlyAfterEveryEarlierJobEvenAtHighPriority) {
    Start(4, 256, 16);
    constexpr u32 kStages = 5;
    constexpr u32 kPerStage = 40;
    JmGroup* group = JmGroupCreate();
    u32 freeGroups = JmGetFreeGroupCount();
    for (u32 round = 0; round < 3; ++round) {
        Board board(kStages * kPerStage, kStages);
        std::vector<JmJob*> jobs;
        board.gate = false;  // stage 0 is held, so later stages are added while it runs
        for (u32 s = 0; s < kStages; ++s) {
            for (u32 i = 0; i < kPerStage; ++i) {
                // Later stages at high priority: they must still wait for the barrier.
                JmJob* job = MakeJob(&board, s * kPerStage + i, s ? JM_JOB_FLAG_HIGH_PRIORITY : 0);
                Args(job).stage = s;
                Args(job).stageSize = kPerStage;
                Args(job).gated = s == 0;
                jobs.push_back(job);
                JmGroupAddJob(group, job);
            }
            if (s + 1 < kStages)
                JmGroupChain(group);
        }
        EXPECT_EQ(JmGetFreeGroupCount(), freeGroups - (kStages - 1));
        EXPECT_EQ(board.stageDone[1].load(), 0u);
        board.gate = true;
        JmGroupWait(group);
        EXPECT_EQ(board.ran.load(), kStages * kPerStage);
        EXPECT_EQ(board.orderViolations.load(), 0u) << "round " << round;
        // The chained groups went back to the free list.
        EXPECT_EQ(JmGetFreeGroupCount(), freeGroups);
        FreeJobs(jobs);
    }
    JmGroupWaitAndDestroy(group);
}

TEST_F(JobManagerTest, ChainAfterEarlierJobsFinishedStartsTheNewGroupAtOnce) {
    Start(1);
    Board board(3);
    JmGroup* group = JmGroupCreate();
    JmGroup* other = JmGroupCreate();
    JmJob* first = MakeJob(&board, 0);
    JmGroupAddJob(group, first);
    // One worker: once this job has run, the first one has been retired entirely.
    JmJob* fence = MakeJob(&board, 1);
    JmGroupAddJob(other, fence);
    JmGroupWait(other);
    ASSERT_EQ(board.runs[0].load(), 1u);

    JmGroupChain(group);
    JmJob* second = MakeJob(&board, 2);
    JmGroupAddJob(group, second);
    // Queued as it is added, before anyone waits.
    EXPECT_TRUE(WaitUntil([&] { return board.runs[2].load() == 1; }));
    JmGroupWaitAndDestroy(group);
    JmGroupWaitAndDestroy(other);
    JmJobFree(first);
    JmJobFree(fence);
    JmJobFree(second);
}

TEST_F(JobManagerTest, HighPriorityJobOvertakesQueuedNormalJobsWhichKeepTheirOrder) {
    Start(1);
    Board board;
    board.gate = false;
    JmGroup* group = JmGroupCreate();
    std::vector<JmJob*> jobs;
    JmJob* blocker = MakeJob(&board, 1000);
    Args(blocker).gated = 1;
    jobs.push_back(blocker);
    JmGroupAddJob(group, blocker);
    ASSERT_TRUE(WaitUntil([] { return JmGetQueuedJobCount() == 0; }));  // the worker holds it
    for (u32 i = 0; i < 50; ++i) {
        JmJob* job = MakeJob(&board, i);
        Args(job).record = 1;
        jobs.push_back(job);
        JmGroupAddJob(group, job);
    }
    JmJob* urgent = MakeJob(&board, 999, JM_JOB_FLAG_HIGH_PRIORITY);
    Args(urgent).record = 1;
    jobs.push_back(urgent);
    JmGroupAddJob(group, urgent);
    EXPECT_EQ(JmGetQueuedJobCount(), 51u);
    board.gate = true;
    JmGroupWaitAndDestroy(group);
    ASSERT_EQ(board.order.size(), 51u);
    EXPECT_EQ(board.order[0], 999u);
    for (u32 i = 0; i < 50; ++i)
        EXPECT_EQ(board.order[i + 1], i);
    FreeJobs(jobs);
}

// A queue deeper than the lock-free ring in front of it: the jobs past the ring wait in the
// overflow, and every job still runs once and in the order queued, normal and high priority
// alike (the high ones first).
TEST_F(JobManagerTest, DeepQueuesKeepTheirOrderPastTheRing) {
    Start(1);
    Board board;
    board.gate = false;
    JmGroup* group = JmGroupCreate();
    std::vector<JmJob*> jobs;
    JmJob* blocker = MakeJob(&board, 100000);
    Args(blocker).gated = 1;
    jobs.push_back(blocker);
    JmGroupAddJob(group, blocker);
    ASSERT_TRUE(WaitUntil([] { return JmGetQueuedJobCount() == 0; }));  // the worker holds it
    constexpr u32 kNormal = 40000;  // well past the ring
    constexpr u32 kHigh = 20000;
    for (u32 i = 0; i < kNormal + kHigh; ++i) {
        const bool high = i % 3 == 2 && i / 3 < kHigh;
        JmJob* job = MakeJob(&board, i, high ? JM_JOB_FLAG_HIGH_PRIORITY : 0);
        Args(job).record = 1;
        jobs.push_back(job);
        JmGroupAddJob(group, job);
    }
    EXPECT_EQ(JmGetQueuedJobCount(), kNormal + kHigh);
    // More normal jobs while the worker drains the queues: they queue behind the overflow even
    // when the ring has room again.
    board.gate = true;
    constexpr u32 kMore = 30000;
    for (u32 i = kNormal + kHigh; i < kNormal + kHigh + kMore; ++i) {
        JmJob* job = MakeJob(&board, i);
        Args(job).record = 1;
        jobs.push_back(job);
        JmGroupAddJob(group, job);
    }
    JmGroupWait(group);
    ASSERT_EQ(board.order.size(), size_t(kNormal + kHigh + kMore));
    std::vector<u32> expected;
    for (u32 pass = 0; pass < 2; ++pass)
        for (u32 i = 0; i < kNormal + kHigh + kMore; ++i)
            if ((i % 3 == 2 && i / 3 < kHigh && i < kNormal + kHigh) == (pass == 0))
                expected.push_back(i);
    EXPECT_TRUE(board.order == expected);
    // Emptied, the ring takes jobs again.
    Board again(10);
    for (u32 i = 0; i < 10; ++i) {
        jobs.push_back(MakeJob(&again, i));
        JmGroupAddJob(group, jobs.back());
    }
    JmGroupWaitAndDestroy(group);
    EXPECT_EQ(again.ran.load(), 10u);
    FreeJobs(jobs);
}

// Stage sizes around the step in which an owner raises a group's counts, and around the run of
// jobs after which a worker settles them: a barrier must hold for every size, and every wait
// must end.
TEST_F(JobManagerTest, BarriersHoldForEveryStageSize) {
    Start(3, 256, 16);
    const u32 sizes[] = {1, 2, 63, 64, 65, 127, 128, 129, 300, 1};
    JmGroup* group = JmGroupCreate();
    for (u32 round = 0; round < 4; ++round) {
        u32 total = 0;
        for (u32 size : sizes)
            total += size;
        Board board(total, u32(std::size(sizes)));
        std::vector<JmJob*> jobs;
        u32 index = 0;
        for (u32 s = 0; s < std::size(sizes); ++s) {
            for (u32 i = 0; i < sizes[s]; ++i, ++index) {
                JmJob* job = MakeJob(&board, index, (round + i) & 1);
                Args(job).stage = s;
                Args(job).stageSize = s ? sizes[s - 1] : 0;
                jobs.push_back(job);
                JmGroupAddJob(group, job);
            }
            if (s + 1 < std::size(sizes))
                JmGroupChain(group);
        }
        JmGroupWait(group);
        EXPECT_EQ(board.ran.load(), total);
        EXPECT_EQ(board.orderViolations.load(), 0u) << "round " << round;
        for (auto& runs : board.runs)
            EXPECT_EQ(runs.load(), 1u);
        FreeJobs(jobs);
    }
    JmGroupWaitAndDestroy(group);
}

// A group that can never be waited for, kept reachable (outside the anonymous namespace, so the
// store is not optimised away).
JmGroup* g_abandonedGroup = nullptr;

TEST_F(JobManagerTest, ShutdownDropsQueuedJobsAndTheManagerStartsAgain) {
    Start(2);
    Board board;
    board.gate = false;
    JmGroup* group = JmGroupCreate();
    std::vector<JmJob*> jobs;
    for (u32 i = 0; i < 2; ++i) {  // one per worker, both held
        JmJob* job = MakeJob(&board, 0);
        Args(job).gated = 1;
        jobs.push_back(job);
        JmGroupAddJob(group, job);
    }
    ASSERT_TRUE(WaitUntil([] { return JmGetQueuedJobCount() == 0; }));
    for (u32 i = 0; i < 100; ++i) {
        jobs.push_back(MakeJob(&board, 0));
        JmGroupAddJob(group, jobs.back());
    }
    std::thread stopper([] { JmShutdown(); });
    ASSERT_TRUE(WaitUntil([] { return JmIsShutdownRequested(); }));
    board.gate = true;  // the running jobs finish; the workers then end
    stopper.join();
    EXPECT_EQ(board.ran.load(), 2u);
    EXPECT_EQ(JmGetThreadCount(), 0u);
    EXPECT_EQ(JmGetQueuedJobCount(), 0u);
    EXPECT_EQ(JmGetFreeJobCount(), 0u);
    EXPECT_EQ(JmGetFreeGroupCount(), 0u);
    // Our records were out, so they were not freed. The group is abandoned with its dropped jobs
    // (it can never be waited for); kept reachable so the leak checker does not count it.
    g_abandonedGroup = group;
    FreeJobs(jobs);

    Start(2);
    EXPECT_FALSE(JmIsShutdownRequested());
    Board again(10);
    JmGroup* fresh = JmGroupCreate();
    for (u32 i = 0; i < 10; ++i) {
        jobs.push_back(MakeJob(&again, i));
        JmGroupAddJob(fresh, jobs.back());
    }
    JmGroupWaitAndDestroy(fresh);
    EXPECT_EQ(again.ran.load(), 10u);
    FreeJobs(jobs);
}

TEST_F(JobManagerTest, MisuseOfGroupsAndJobsAsserts) {
    Start(1);
    Board board(1);
    board.gate = false;
    JmGroup* group = JmGroupCreate();
    JmJob* job = MakeJob(&board, 0);
    Args(job).gated = 1;
    JmGroupAddJob(group, job);
    ASSERT_TRUE(WaitUntil([] { return JmGetQueuedJobCount() == 0; }));
    EXPECT_ASSERT(JmGroupFree(group), "group->jobCount == 0");
    // Added again while still queued: it would never be queued a second time.
    EXPECT_ASSERT(JmGroupAddJob(group, job), "job->state == 0");
    JmJob* noProc = JmJobAlloc();
    JmJobReset(noProc, nullptr);
    EXPECT_ASSERT(JmGroupAddJob(group, noProc), "job->proc");
    board.gate = true;
    JmGroupWaitAndDestroy(group);
    EXPECT_EQ(board.runs[0].load(), 1u);
    JmJobFree(job);
    JmJobFree(noProc);
}

TEST_F(JobManagerTest, FreeListsGrowInBatchesAndShrinkAboveTheirLimits) {
    Start(1, 16, 16);
    EXPECT_EQ(JmGetFreeJobCount(), 16u);
    std::vector<JmJob*> jobs;
    for (u32 i = 0; i < 16; ++i)
        jobs.push_back(JmJobAlloc());
    EXPECT_EQ(JmGetFreeJobCount(), 0u);
    jobs.push_back(JmJobAlloc());  // empty: a batch of max(16 / 2, 8) plus the caller's
    EXPECT_EQ(JmGetFreeJobCount(), 8u);
    FreeJobs(jobs);
    EXPECT_EQ(JmGetFreeJobCount(), 25u);

    // Far more records out than the limit: the list never keeps more than 2048 spares.
    for (u32 i = 0; i < 5000; ++i)
        jobs.push_back(JmJobAlloc());
    u32 most = 0;
    for (JmJob* job : jobs) {
        JmJobFree(job);
        most = std::max(most, JmGetFreeJobCount());
    }
    jobs.clear();
    EXPECT_LE(most, 2048u);
    EXPECT_GE(JmGetFreeJobCount(), 1024u);

    std::vector<JmGroup*> groups;
    for (u32 i = 0; i < 3000; ++i)
        groups.push_back(JmGroupCreate());
    most = 0;
    for (JmGroup* group : groups) {
        JmGroupWaitAndDestroy(group);
        most = std::max(most, JmGetFreeGroupCount());
    }
    EXPECT_LE(most, 1024u);
    EXPECT_GE(JmGetFreeGroupCount(), 512u);
}

// Many owners at once, each with its own group and chained stages, allocating and freeing records
// from the shared lists; with and without the process-wide lock.
class JobManagerProducers : public JobManagerTest, public ::testing::WithParamInterface<u32> {};

TEST_P(JobManagerProducers, ManyOwnersAcrossThreadsLoseNoJob) {
    Start(4, 64, 8, GetParam());
    constexpr u32 kOwners = 8;
    constexpr u32 kRounds = 20;
    constexpr u32 kStages = 3;
    constexpr u32 kPerStage = 25;
    std::atomic<u32> failures{0};
    std::vector<std::thread> owners;
    for (u32 o = 0; o < kOwners; ++o) {
        owners.emplace_back([&, o] {
            JmGroup* group = JmGroupCreate();
            for (u32 round = 0; round < kRounds; ++round) {
                Board board(kStages * kPerStage, kStages);
                std::vector<JmJob*> jobs;
                for (u32 s = 0; s < kStages; ++s) {
                    for (u32 i = 0; i < kPerStage; ++i) {
                        u32 index = s * kPerStage + i;
                        JmJob* job = MakeJob(&board, index, (index + o) & 1);
                        Args(job).stage = s;
                        Args(job).stageSize = kPerStage;
                        jobs.push_back(job);
                        JmGroupAddJob(group, job);
                    }
                    if (s + 1 < kStages)
                        JmGroupChain(group);
                }
                // Half the rounds free the group and take a new one.
                if (round & 1) {
                    JmGroupWaitAndDestroy(group);
                    group = JmGroupCreate();
                } else {
                    JmGroupWait(group);
                }
                bool ok = board.ran.load() == kStages * kPerStage &&
                          board.orderViolations.load() == 0;
                for (auto& runs : board.runs)
                    ok = ok && runs.load() == 1;
                if (!ok)
                    failures.fetch_add(1);
                FreeJobs(jobs);
            }
            JmGroupWaitAndDestroy(group);
        });
    }
    for (std::thread& t : owners)
        t.join();
    EXPECT_EQ(failures.load(), 0u);
    EXPECT_EQ(JmGetQueuedJobCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Lock, JobManagerProducers, ::testing::Values(0u, 1u));

// Jobs that add jobs to other groups from the workers.
TEST_F(JobManagerTest, JobsMayFeedOtherGroupsFromWorkers) {
    Start(3);
    struct Fan {
        Board board{200};
        JmGroup* inner = nullptr;
        std::vector<JmJob*> children;
        std::mutex lock;
    } fan;
    fan.inner = JmGroupCreate();
    JmGroup* outer = JmGroupCreate();
    // The inner group has one owner at a time: the single spawning job.
    JmJob* spawner = JmJobAlloc();
    JmJobReset(spawner, [](JmJob* job) -> u32 {
        Fan* f = *reinterpret_cast<Fan**>(job->data);
        for (u32 i = 0; i < 200; ++i) {
            JmJob* child = MakeJob(&f->board, i);
            f->children.push_back(child);
            JmGroupAddJob(f->inner, child);
        }
        return 0;
    });
    Fan* fanPtr = &fan;
    std::memcpy(spawner->data, &fanPtr, sizeof(fanPtr));
    JmGroupAddJob(outer, spawner);
    JmGroupWaitAndDestroy(outer);
    JmGroupWaitAndDestroy(fan.inner);
    EXPECT_EQ(fan.board.ran.load(), 200u);
    JmJobFree(spawner);
    FreeJobs(fan.children);
}
