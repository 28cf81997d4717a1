#include "Core/Platform/IoConn.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Testing/Testing.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class CTestConn;

// An operation that notes, when it is freed, its id and the connection's retired id then.
struct CTestOp : IoOp {
    CTestOp(CTestConn* conn_, bool deferred = false) : IoOp(deferred), conn(conn_) {}
    ~CTestOp() override;
    CTestConn* conn;
    bool finishOnComplete = true;
};

class CTestConn final : public CIoConn {
public:
    bool OnComplete(IoOp* op, u32 bytes) override {
        std::lock_guard<std::mutex> guard(m_log);
        completed.push_back(op->id);
        completedBytes.push_back(bytes);
        completedOn.push_back(std::this_thread::get_id());
        return static_cast<CTestOp*>(op)->finishOnComplete;
    }
    void OnIoIdle() override { ++idleCalls; }

    // Queues an operation with a new id.
    CTestOp* Queue(bool deferred = false) {
        CTestOp* op = new CTestOp(this, deferred);
        Lock();
        op->id = NextId();
        PrepareOp(op);
        AppendOp(op);
        Unlock();
        return op;
    }

    std::mutex m_log;
    std::vector<u32> completed;
    std::vector<u32> completedBytes;
    std::vector<std::thread::id> completedOn;
    std::vector<u32> retired;         // ids, in the order freed
    std::vector<u32> retiredIdAtFree;  // GetRetiredId() when each was freed
    std::atomic<u32> idleCalls{0};
};

CTestOp::~CTestOp() {
    conn->retired.push_back(id);
    conn->retiredIdAtFree.push_back(conn->GetRetiredId());
}

}  // namespace

// Every order of completion of three operations retires them as 1, 2, 3, with the retired id
// passing through each id in turn, and only the owner's last release makes the connection idle.
TEST(CIoConn, OperationsRetireInQueueOrderWhateverTheOrderOfCompletion) {
    const u32 orders[][3] = {{1, 2, 3}, {1, 3, 2}, {2, 1, 3}, {2, 3, 1}, {3, 1, 2}, {3, 2, 1}};
    for (const auto& order : orders) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<u32>(order, order + 3)));
        CTestConn conn;
        conn.AddIo();
        CTestOp* ops[3] = {conn.Queue(), conn.Queue(), conn.Queue()};
        EXPECT_EQ(conn.GetIoCount(), 4u);
        for (u32 id : order) {
            conn.Dispatch(ops[id - 1], id * 100);
            // The longest prefix 1..done of the queue that has completed.
            u32 done = 0;
            while (done < 3 && std::count(conn.completed.begin(), conn.completed.end(), done + 1))
                ++done;
            // Retired: exactly the prefix 1..done of the queue.
            EXPECT_EQ(conn.GetRetiredId(), done);
            for (u32 k = 1; k <= 3; ++k)
                EXPECT_EQ(conn.IsComplete(k), k <= done) << "id " << k;
        }
        EXPECT_EQ(conn.completed, std::vector<u32>(order, order + 3));
        EXPECT_EQ(conn.completedBytes, (std::vector<u32>{order[0] * 100, order[1] * 100, order[2] * 100}));
        EXPECT_EQ(conn.retired, (std::vector<u32>{1, 2, 3}));
        EXPECT_EQ(conn.retiredIdAtFree, (std::vector<u32>{1, 2, 3}));
        EXPECT_EQ(conn.FirstOp(), nullptr);
        EXPECT_EQ(conn.GetIoCount(), 1u);
        EXPECT_EQ(conn.idleCalls.load(), 0u);
        conn.ReleaseIo();
        EXPECT_EQ(conn.idleCalls.load(), 1u);
    }
}

TEST(CIoConn, AnOperationNotFinishedByItsOwnerStaysPendingAndHoldsBackTheOthers) {
    CTestConn conn;
    conn.AddIo();
    CTestOp* first = conn.Queue();
    CTestOp* second = conn.Queue();
    first->finishOnComplete = false;  // the owner issues it again
    conn.Dispatch(first, 10);
    conn.Dispatch(second, 20);
    EXPECT_EQ(conn.GetRetiredId(), 0u);
    EXPECT_EQ(conn.FirstOp(), first);
    EXPECT_EQ(conn.LastOp(), second);
    EXPECT_FALSE(second->flags & IO_OP_PENDING);  // done, waiting for its turn
    first->finishOnComplete = true;
    conn.Dispatch(first, 30);
    EXPECT_EQ(conn.retired, (std::vector<u32>{1, 2}));
    EXPECT_EQ(conn.completed, (std::vector<u32>{1, 2, 1}));
    conn.ReleaseIo();
    EXPECT_EQ(conn.idleCalls.load(), 1u);
}

// The deferred operation runs only after both writes before it have completed, on the thread that
// retired the second of them, with that completion's byte count.
TEST(CIoConn, ADeferredOperationRunsOnTheThreadThatRetiresTheLastOneBeforeIt) {
    CTestConn conn;
    conn.AddIo();
    CTestOp* write1 = conn.Queue();
    CTestOp* write2 = conn.Queue();
    CTestOp* deferred = conn.Queue(true);
    EXPECT_EQ(deferred->flags, IO_OP_PENDING | IO_OP_DEFERRED);
    std::thread::id second;
    std::thread([&] { conn.Dispatch(write2, 7); }).join();
    EXPECT_EQ(conn.completed, (std::vector<u32>{2}));
    std::thread t([&] {
        second = std::this_thread::get_id();
        conn.Dispatch(write1, 5);
    });
    t.join();
    ASSERT_EQ(conn.completed, (std::vector<u32>{2, 1, 3}));
    EXPECT_EQ(conn.completedOn[2], second);
    EXPECT_EQ(conn.completedBytes[2], 5u);
    EXPECT_EQ(conn.retired, (std::vector<u32>{1, 2, 3}));
    EXPECT_EQ(conn.GetIoCount(), 1u);
    conn.ReleaseIo();
    EXPECT_EQ(conn.idleCalls.load(), 1u);
}

TEST(CIoConn, TheLastReleaseOnAnyThreadMakesTheConnectionIdleOnce) {
    CTestConn conn;
    conn.AddIo();
    CTestOp* op = conn.Queue();
    conn.ReleaseIo();  // the owner lets go first
    EXPECT_EQ(conn.idleCalls.load(), 0u);
    std::thread([&] { conn.Dispatch(op, 0); }).join();
    EXPECT_EQ(conn.idleCalls.load(), 1u);
    EXPECT_ASSERT(conn.ReleaseIo(), "m_ioCount");
    EXPECT_EQ(conn.GetIoCount(), 0u);
    EXPECT_EQ(conn.idleCalls.load(), 1u);
}

// Ids skip 0 when the counter wraps, and the retired id wraps the same way.
TEST(CIoConn, IdsWrapPastZeroAndIsCompleteHoldsAcrossTheWrap) {
    CTestConn conn;
    conn.AddIo();
    CIoConnTesting::SetIds(&conn, 0xFFFFFFFEu);
    CTestOp* ops[3] = {conn.Queue(), conn.Queue(), conn.Queue()};
    EXPECT_EQ(ops[0]->id, 0xFFFFFFFFu);
    EXPECT_EQ(ops[1]->id, 1u);
    EXPECT_EQ(ops[2]->id, 2u);
    struct Check {
        u32 id;
        bool complete;
    };
    const Check before[] = {{0xFFFFFFFEu, true}, {0xFFFFFFFFu, false}, {1, false}, {2, false},
                            {0x7FFFFFFFu, true}};  // 2^31 - 1 behind: complete
    for (const Check& c : before)
        EXPECT_EQ(conn.IsComplete(c.id), c.complete) << std::hex << c.id;
    conn.Dispatch(ops[2], 0);
    conn.Dispatch(ops[0], 0);
    EXPECT_EQ(conn.GetRetiredId(), 0xFFFFFFFFu);
    conn.Dispatch(ops[1], 0);
    EXPECT_EQ(conn.retiredIdAtFree, (std::vector<u32>{0xFFFFFFFFu, 1, 2}));
    // 2^31 - 1 behind still counts as retired; 2^31 away is taken as ahead.
    const Check after[] = {{0xFFFFFFFFu, true}, {1, true}, {2, true}, {3, false},
                           {0x80000003u, true}, {0x80000002u, false}};
    for (const Check& c : after)
        EXPECT_EQ(conn.IsComplete(c.id), c.complete) << std::hex << c.id;
    conn.ReleaseIo();
}

TEST(CIoConn, ContractsAssert) {
    struct Case {
        const char* text;
        std::function<void(CTestConn&)> run;
    };
    const Case cases[] = {
        {"m_lockCount", [](CTestConn& c) { c.NextId(); }},
        {"m_lockCount",
         [](CTestConn& c) {
             CTestOp op(&c);
             c.AppendOp(&op);
         }},
        {"m_lockCount",
         [](CTestConn& c) {
             CTestOp op(&c);
             c.InsertOpBefore(&op, nullptr);
         }},
        {"node != existingNode",
         [](CTestConn& c) {
             CTestOp op(&c);
             c.Lock();
             struct Unlocker {
                 CTestConn& c;
                 ~Unlocker() { c.Unlock(); }
             } unlock{c};
             c.InsertOpBefore(&op, &op);
         }},
        {"m_threadPool == THREAD_POOLS",
         [](CTestConn& c) {
             c.SetThreadPool(THREAD_POOL_FILE);
             c.SetThreadPool(THREAD_POOL_SOCKET);
         }},
        {"m_threadPool < THREAD_POOLS",
         [](CTestConn& c) {
             CTestOp op(&c);
             c.PostCompletion(&op, 0);
         }},
        {"op->ioConn == this",
         [](CTestConn& c) {
             CTestConn other;
             CTestOp op(&c);
             op.ioConn = &other;
             c.PrepareOp(&op);
         }},
        {"ioId", [](CTestConn& c) { c.WaitRetired(0, 0); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        CTestConn conn;
        EXPECT_ASSERT(k.run(conn), k.text);
        EXPECT_EQ(conn.GetIoCount(), 0u);
    }
}

TEST(CIoConn, InsertOpBeforePutsTheOperationAheadOfAnotherInTheRetirementOrder) {
    CTestConn conn;
    conn.AddIo();
    CTestOp* a = conn.Queue();
    CTestOp* b = conn.Queue();
    CTestOp* front = new CTestOp(&conn);
    conn.Lock();
    conn.InsertOpBefore(front, b);  // a, front, b
    conn.Unlock();
    EXPECT_EQ(conn.GetIoCount(), 4u);
    conn.Dispatch(b, 0);
    conn.Dispatch(front, 0);
    EXPECT_TRUE(conn.retired.empty());
    conn.Dispatch(a, 0);
    EXPECT_EQ(conn.retired, (std::vector<u32>{1, 0, 2}));
    conn.ReleaseIo();
    EXPECT_EQ(conn.idleCalls.load(), 1u);
}

// A waiter is released only when its operation retires, not when it completes before its turn.
TEST(CIoConn, WaitRetiredReturnsWhenTheOperationRetires) {
    CTestConn conn;
    conn.AddIo();
    CTestOp* first = conn.Queue();
    CTestOp* second = conn.Queue();
    EXPECT_FALSE(conn.WaitRetired(second->id, 0));
    EXPECT_FALSE(conn.WaitRetired(second->id, 20));
    std::atomic<int> result{-1};
    std::atomic<int> result2{-1};
    std::atomic<u32> tid{0}, tid2{0};
    std::thread waiter([&] {
        tid = Testing::SystemThreadId();
        result = conn.WaitRetired(2, SYNC_INFINITE);
    });
    std::thread waiter2([&] {
        tid2 = Testing::SystemThreadId();
        result2 = conn.WaitRetired(2, 60000);
    });
    ASSERT_TRUE(Testing::WaitUntil([&] { return tid && tid2; }));
    conn.Dispatch(second, 0);
    // Both wait on, after the completion before its turn.
    EXPECT_TRUE(Testing::WaitUntilBlocked(tid));
    EXPECT_TRUE(Testing::WaitUntilBlocked(tid2));
    EXPECT_EQ(result.load(), -1);
    EXPECT_EQ(result2.load(), -1);
    conn.Dispatch(first, 0);
    waiter.join();
    waiter2.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(result2.load(), 1);
    EXPECT_TRUE(conn.WaitRetired(2, 0));
    conn.ReleaseIo();
}

// Completions of one connection racing on several threads: retirement stays in queue order and
// every operation retires once.
TEST(CIoConn, ConcurrentCompletionsRetireInOrder) {
    CTestConn conn;
    conn.AddIo();
    constexpr u32 N = 20000;
    std::vector<CTestOp*> ops;
    for (u32 i = 0; i < N; ++i)
        ops.push_back(conn.Queue(i % 97 == 50));
    std::vector<std::thread> threads;
    for (u32 t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Thread t completes every fourth operation, back to front within blocks of 64;
            // deferred ones are run by whoever retires the operation before them.
            for (u32 block = 0; block < N; block += 64) {
                for (u32 i = std::min(N, block + 64); i-- > block;) {
                    if (i % 4 == t && i % 97 != 50)
                        conn.Dispatch(ops[i], i);
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    ASSERT_EQ(conn.retired.size(), N);
    for (u32 i = 0; i < N; ++i)
        ASSERT_EQ(conn.retired[i], i + 1);
    EXPECT_EQ(conn.GetRetiredId(), N);
    EXPECT_EQ(conn.GetIoCount(), 1u);
    EXPECT_EQ(conn.idleCalls.load(), 0u);
    conn.ReleaseIo();
    EXPECT_EQ(conn.idleCalls.load(), 1u);
}
