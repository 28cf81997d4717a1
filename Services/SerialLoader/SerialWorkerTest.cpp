#include "Services/SerialLoader/SerialWorker.h"

#include "Core/Platform/Thread.h"
#include "Testing/Testing.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records the order in which items ran; `done` counts them.
struct CLog {
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> done{0};
    void Add(int tag) {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(tag);
        done.fetch_add(1);
    }
    void WaitFor(int count) {
        EXPECT_TRUE(Testing::WaitUntil([&] { return done.load() >= count; }))
            << done.load() << " of " << count << " items ran";
    }
};

struct CTestItem : CSerialWorkItem {
    CTestItem() {
        m_proc = &CTestItem::Run;
        m_param = this;
    }
    static void Run(void* param) {
        auto* self = static_cast<CTestItem*>(param);
        self->m_threadId = ThreadGetCurrentId();
        if (self->m_body)
            self->m_body();
        if (self->m_log)
            self->m_log->Add(self->m_tag);
    }
    int m_tag = 0;
    CLog* m_log = nullptr;
    std::function<void()> m_body;
    u32 m_threadId = 0;
};

// A worker with one thread held busy by a first item until Release() is called, so that the
// test can arrange the queue.
class SerialWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_worker.Initialize(u"TestWorker", 1);
        m_blocker.m_body = [this] {
            m_blocked = true;
            m_gate.Pass();
        };
        m_worker.Enqueue(&m_blocker, 0);
        ASSERT_TRUE(Testing::WaitUntil([&] { return m_blocked.load(); }));
    }
    void TearDown() override {
        m_gate.Open();
        m_worker.Shutdown();
    }
    void Release() { m_gate.Open(); }

    CTestItem* Item(int tag) {
        m_items.emplace_back(std::make_unique<CTestItem>());
        m_items.back()->m_tag = tag;
        m_items.back()->m_log = &m_log;
        return m_items.back().get();
    }

    CSerialWorker m_worker;
    Testing::CGate m_gate;
    CTestItem m_blocker;
    std::atomic<bool> m_blocked{false};
    CLog m_log;
    std::vector<std::unique_ptr<CTestItem>> m_items;
};

TEST_F(SerialWorkerTest, RunsByPriorityThenInQueueOrder) {
    // tag = priority * 10 + arrival within the priority
    const int plan[] = {30, 10, 0, 20, 11, 31, 1, 21};
    for (int tag : plan)
        m_worker.Enqueue(Item(tag), u32(tag / 10));
    Release();
    m_log.WaitFor(8);
    EXPECT_EQ(m_log.order, (std::vector<int>{0, 1, 10, 11, 20, 21, 30, 31}));
    for (auto& item : m_items)
        EXPECT_EQ(item->m_threadId, m_blocker.m_threadId);
}

TEST_F(SerialWorkerTest, EnqueueingAQueuedItemMovesItToTheTailOfTheNewPriority) {
    CTestItem* a = Item(1);
    m_worker.Enqueue(a, 3);
    m_worker.Enqueue(Item(2), 1);
    m_worker.Enqueue(Item(3), 1);
    m_worker.Enqueue(a, 1);
    Release();
    m_log.WaitFor(3);
    EXPECT_EQ(m_log.order, (std::vector<int>{2, 3, 1}));
}

TEST_F(SerialWorkerTest, RemoveCancelsOnlyQueuedItems) {
    CTestItem* cancelled = Item(1);
    CTestItem never;
    m_worker.Enqueue(cancelled, 2);
    m_worker.Enqueue(Item(2), 2);
    EXPECT_TRUE(m_worker.Remove(cancelled));
    EXPECT_FALSE(m_worker.Remove(cancelled));
    EXPECT_FALSE(m_worker.Remove(&never));
    // The blocker is running: removing it fails and its run goes on.
    EXPECT_FALSE(m_worker.Remove(&m_blocker));
    Release();
    m_log.WaitFor(1);
    m_worker.Shutdown();
    EXPECT_EQ(m_log.order, (std::vector<int>{2}));
}

TEST_F(SerialWorkerTest, ShutdownRunsQueuedWorkFirstAndThenRefusesMore) {
    for (int i = 0; i < 10; ++i)
        m_worker.Enqueue(Item(i), u32(i % 4));
    // An item of the last pass may queue more work; it runs before the worker ends.
    CTestItem* chained = Item(100);
    CTestItem* spawner = Item(99);
    spawner->m_body = [this, chained] { m_worker.Enqueue(chained, 3); };
    m_worker.Enqueue(spawner, 3);

    std::atomic<u32> stopperId{0};
    std::thread stopper([&] {
        stopperId = Testing::SystemThreadId();
        m_worker.Shutdown();
    });
    // The shutdown waits for the queued work, which is still held at the gate.
    ASSERT_TRUE(Testing::WaitUntil([&] { return stopperId.load() != 0; }));
    EXPECT_TRUE(Testing::WaitUntilBlocked(stopperId));
    EXPECT_EQ(m_log.done.load(), 0);
    Release();
    stopper.join();
    EXPECT_EQ(m_log.done.load(), 12);
    EXPECT_EQ(m_log.order.back(), 100);
    EXPECT_EQ(m_worker.GetThreadCount(), 0u);
    EXPECT_ASSERT(m_worker.Enqueue(Item(7), 0), "CSerialWorker::Initialize was not called.");
}

TEST(SerialWorker, EnqueueBeforeInitialiseAndBadPriorityAssert) {
    CSerialWorker worker;
    CTestItem item;
    EXPECT_ASSERT(worker.Enqueue(&item, 0), "CSerialWorker::Initialize was not called.");
    EXPECT_FALSE(item.m_link.IsLinked());
    worker.Initialize(u"Prio", 1);
    EXPECT_ASSERT(worker.Enqueue(&item, 4), "priority < SERIAL_WORKER_PRIORITIES");
    EXPECT_FALSE(item.m_link.IsLinked());
    worker.Shutdown();
}

TEST(SerialWorker, NamesShorterThan62CharactersAreTaken) {
    std::u16string ok(61, u'n');
    std::u16string tooLong(62, u'n');
    CSerialWorker worker;
    EXPECT_ASSERT(worker.Initialize(tooLong.c_str(), 1), "StrLen(threadName) < arrsize(nameBuffer) - 2");
    EXPECT_EQ(worker.GetThreadCount(), 0u);
    worker.Initialize(ok.c_str(), 1);
    ASSERT_EQ(worker.GetThreadCount(), 1u);
    CTestItem item;
    CLog log;
    item.m_log = &log;
    worker.Enqueue(&item, 0);
    log.WaitFor(1);
    EXPECT_EQ(std::u16string(ThreadGetName(item.m_threadId)), ok + u"0");
    worker.Shutdown();
}

TEST(SerialWorker, SeveralThreadsRunItemsOfOneListInParallelAndInitialiseOnce) {
    CSerialWorker worker;
    u32 listedBefore = ThreadGetListedCount();
    worker.Initialize(u"Par", 3);
    worker.Initialize(u"Par", 5);  // threads exist: nothing happens
    EXPECT_EQ(worker.GetThreadCount(), 3u);
    EXPECT_EQ(ThreadGetListedCount(), listedBefore + 3);

    // Three items that each wait until all three are running at once.
    std::atomic<int> arrived{0};
    CLog log;
    CTestItem items[3];
    for (int i = 0; i < 3; ++i) {
        items[i].m_tag = i;
        items[i].m_log = &log;
        items[i].m_body = [&arrived] {
            arrived.fetch_add(1);
            EXPECT_TRUE(Testing::WaitUntil([&] { return arrived.load() >= 3; }));
        };
        worker.Enqueue(&items[i], 2);
    }
    log.WaitFor(3);
    std::vector<std::u16string> names;
    for (CTestItem& item : items)
        names.push_back(ThreadGetName(item.m_threadId));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Par0", u"Par1", u"Par2"}));
    worker.Shutdown();
}

TEST(SerialLoader, RunsOnItsOneThread) {
    SerialLoaderStart();
    CTestItem a, b;
    CLog log;
    a.m_log = b.m_log = &log;
    a.m_tag = 1;
    b.m_tag = 2;
    SerialLoaderEnqueue(&a, 1);
    SerialLoaderEnqueue(&b, 1);
    log.WaitFor(2);
    EXPECT_FALSE(SerialLoaderRemove(&a));
    EXPECT_EQ(std::u16string(ThreadGetName(a.m_threadId)), u"SerialLoader0");
    EXPECT_EQ(a.m_threadId, b.m_threadId);
    SerialLoaderStop();
}

}  // namespace
