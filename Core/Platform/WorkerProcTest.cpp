#include "Core/Platform/Common/WorkerProc.h"
#include "Testing/Testing.h"

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

// Procedures with distinct addresses whose wishes and calls the tests control.
std::atomic<u32> s_wish[8];
std::atomic<u32> s_calls[8];
std::atomic<u32> s_lastIndex[8];

template <int N>
u32 Proc(u32 threadIndex) {
    s_calls[N].fetch_add(1);
    s_lastIndex[N].store(threadIndex);
    return s_wish[N].load();
}

const WorkerProc s_procs[8] = {Proc<0>, Proc<1>, Proc<2>, Proc<3>,
                               Proc<4>, Proc<5>, Proc<6>, Proc<7>};

class WorkerProcTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (u32 i = 0; i < 8; ++i) {
            s_wish[i] = WORKER_PROC_NO_WISH;
            s_calls[i] = 0;
            s_lastIndex[i] = 0;
        }
    }
    CWorkerProc m_set;
};

}  // namespace

TEST_F(WorkerProcTest, AddAndRemoveReportPresenceAndNullAsserts) {
    EXPECT_TRUE(m_set.Add(s_procs[0]));
    EXPECT_FALSE(m_set.Add(s_procs[0]));
    EXPECT_TRUE(m_set.Add(s_procs[1]));
    EXPECT_EQ(m_set.Count(), 2u);
    EXPECT_FALSE(m_set.Remove(s_procs[2]));
    EXPECT_TRUE(m_set.Remove(s_procs[0]));
    EXPECT_FALSE(m_set.Remove(s_procs[0]));
    EXPECT_FALSE(m_set.Contains(s_procs[0]));
    EXPECT_TRUE(m_set.Contains(s_procs[1]));
    EXPECT_ASSERT(m_set.Add(nullptr), "workerProc");
    EXPECT_ASSERT(m_set.Remove(nullptr), "workerProc");
    EXPECT_EQ(m_set.Count(), 1u);
}

TEST_F(WorkerProcTest, RunCallsEveryProcedureOnceAndReturnsTheSmallestWish) {
    struct Case {
        std::vector<u32> wishes;  // one procedure per wish
        u32 expected;
    };
    const Case cases[] = {
        {{}, WORKER_PROC_NO_WISH},
        {{WORKER_PROC_NO_WISH}, WORKER_PROC_NO_WISH},
        {{40}, 40},
        {{WORKER_PROC_NO_WISH, 7, 12}, 7},
        {{5, 0, 9, WORKER_PROC_NO_WISH}, 0},
        {{0x80000000u, 0x7FFFFFFFu}, 0x7FFFFFFFu},  // unsigned comparison
    };
    for (const Case& c : cases) {
        CWorkerProc set;
        for (u32 i = 0; i < c.wishes.size(); ++i) {
            s_wish[i] = c.wishes[i];
            s_calls[i] = 0;
            // Added last first: the set keeps its own order.
            set.Add(s_procs[c.wishes.size() - 1 - i]);
        }
        EXPECT_EQ(set.Run(3), c.expected);
        for (u32 i = 0; i < c.wishes.size(); ++i) {
            EXPECT_EQ(s_calls[i].load(), 1u) << "procedure " << i;
            EXPECT_EQ(s_lastIndex[i].load(), 3u);
        }
    }
}

namespace {

CWorkerProc* s_selfRemoving = nullptr;
std::atomic<u32> s_retiredDuringWalk{0};

// Takes itself and Proc<1> out and puts Proc<2> in, from inside a walk.
u32 SelfRemovingProc(u32) {
    s_selfRemoving->Remove(SelfRemovingProc);
    s_selfRemoving->Remove(s_procs[1]);
    s_selfRemoving->Add(s_procs[2]);
    // The walk still reads the first snapshot: nothing retired may be freed yet.
    s_retiredDuringWalk = s_selfRemoving->RetiredCount();
    return WORKER_PROC_NO_WISH;
}

}  // namespace

TEST_F(WorkerProcTest, ChangesFromInsideAWalkTakeEffectNextWalkAndFreeingWaitsForTheWalk) {
    s_selfRemoving = &m_set;
    m_set.Add(SelfRemovingProc);
    m_set.Add(s_procs[1]);
    m_set.Run(1);
    // The walk went on over its snapshot: Proc<1> ran, Proc<2> did not.
    EXPECT_EQ(s_calls[1].load(), 1u);
    EXPECT_EQ(s_calls[2].load(), 0u);
    EXPECT_EQ(s_retiredDuringWalk.load(), 2u);
    // The walk's end freed the two retired snapshots.
    EXPECT_EQ(m_set.RetiredCount(), 0u);
    EXPECT_EQ(m_set.Count(), 1u);
    m_set.Run(1);
    EXPECT_EQ(s_calls[1].load(), 1u);
    EXPECT_EQ(s_calls[2].load(), 1u);
    s_selfRemoving = nullptr;
}

// The set's old fault: nodes were recycled while other threads still walked them. Walkers run
// flat out while writers churn the set; ASan reports a walk through freed memory, and every
// call must come from a procedure that was in the set at some point of that walk.
TEST_F(WorkerProcTest, WalksStaySafeWhileOtherThreadsAddAndRemove) {
    for (u32 i = 0; i < 8; ++i)
        s_wish[i] = 100 + i;
    std::atomic<bool> stop{false};
    std::atomic<u32> badWishes{0};
    std::atomic<u64> walks{0};
    std::vector<std::thread> threads;
    for (u32 w = 0; w < 4; ++w) {
        threads.emplace_back([&, w] {
            while (!stop) {
                u32 best = m_set.Run(w + 1);
                if (best != WORKER_PROC_NO_WISH && (best < 100 || best > 107))
                    badWishes.fetch_add(1);
                walks.fetch_add(1);
            }
        });
    }
    for (u32 t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(t + 1);
            for (u32 i = 0; i < 20000; ++i) {
                WorkerProc p = s_procs[random() % 8];
                if (random() % 2)
                    m_set.Add(p);
                else
                    m_set.Remove(p);
            }
        });
    }
    threads[4].join();
    threads[5].join();
    stop = true;
    for (u32 i = 0; i < 4; ++i)
        threads[i].join();
    EXPECT_EQ(badWishes.load(), 0u);
    EXPECT_GT(walks.load(), 0u);
    // With no walk left, the next change frees whatever writers had to leave behind.
    m_set.Add(s_procs[0]);
    m_set.Remove(s_procs[0]);
    EXPECT_EQ(m_set.RetiredCount(), 0u);
}
