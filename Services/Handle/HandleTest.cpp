#include "Services/Handle/Handle.h"

#include "Services/Handle/Testing/HandleTesting.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_deleted{0};

class CThing : public CRefCounted {
public:
    explicit CThing(int value = 0) : m_value(value) {}
    ~CThing() override { g_deleted.fetch_add(1); }
    int m_value;
};

class CDerivedThing : public CThing {
public:
    CDerivedThing() : CThing(5) {}
};

class HandleTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_deleted = 0;
        HandleResetForTests();
    }
};

TEST_F(HandleTest, HandlesCountReferencesAndTheLastReleaseDeletesOnce) {
    CThing* thing = new CThing(3);
    {
        THandle<CThing> a(thing);
        EXPECT_EQ(1u, thing->GetRefCount());
        THandle<CThing> b(a);
        EXPECT_EQ(2u, thing->GetRefCount());
        THandle<CThing> c;
        c = b;
        EXPECT_EQ(3u, thing->GetRefCount());
        EXPECT_EQ(3u, HandleGetLiveCount());
        EXPECT_EQ(3, c->m_value);
        b.Reset();
        EXPECT_FALSE(b);
        EXPECT_EQ(2u, thing->GetRefCount());
        EXPECT_EQ(0, g_deleted.load());
    }
    EXPECT_EQ(1, g_deleted.load());
    EXPECT_EQ(0u, HandleGetLiveCount());
}

TEST_F(HandleTest, AssignmentTakesTheNewReferenceBeforeDroppingTheOld) {
    THandle<CThing> a(new CThing(1));
    CThing* first = a.Get();
    a = a;  // self-assignment: the only reference must survive
    EXPECT_EQ(0, g_deleted.load());
    EXPECT_EQ(1u, first->GetRefCount());
    a = first;  // the same object through its pointer
    EXPECT_EQ(0, g_deleted.load());
    a = THandle<CThing>(new CThing(2));  // the old one goes
    EXPECT_EQ(1, g_deleted.load());
    EXPECT_EQ(2, a->m_value);
    a = nullptr;
    EXPECT_EQ(2, g_deleted.load());
    EXPECT_EQ(0u, HandleGetLiveCount());
}

TEST_F(HandleTest, MovesHandOverTheReferenceWithoutCounting) {
    THandle<CThing> a(new CThing);
    CThing* thing = a.Get();
    THandle<CThing> b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(1u, thing->GetRefCount());
    THandle<CThing> c;
    c = std::move(b);
    EXPECT_EQ(1u, thing->GetRefCount());
    EXPECT_EQ(1u, HandleGetLiveCount());
    THandle<CThing> base(THandle<CDerivedThing>(new CDerivedThing));
    EXPECT_EQ(5, base->m_value);
    EXPECT_EQ(1u, base->GetRefCount());
    c.Reset();
    base.Reset();
    EXPECT_EQ(2, g_deleted.load());
}

TEST_F(HandleTest, DroppingAReferenceThatIsNotThereAsserts) {
    CThing* thing = new CThing;  // never handed to a handle: its count is 0
    EXPECT_ASSERT(thing->DecRef(), "m_refCount");
    EXPECT_EQ(0, g_deleted.load());
    delete thing;
}

TEST_F(HandleTest, HandlesCopiedAndDroppedOnManyThreadsDeleteOnce) {
    for (u32 round = 0; round < 20; ++round) {
        THandle<CThing>* shared = new THandle<CThing>(new CThing);
        std::vector<std::thread> threads;
        std::atomic<bool> go{false};
        for (u32 t = 0; t < 4; ++t) {
            threads.emplace_back([copy = *shared, &go]() mutable {
                while (!go.load())
                    std::this_thread::yield();
                for (u32 i = 0; i < 2000; ++i) {
                    THandle<CThing> local(copy);
                    THandle<CThing> other;
                    other = local;
                }
                copy.Reset();  // one of these may be the last reference
            });
        }
        delete shared;
        go = true;
        for (std::thread& thread : threads)
            thread.join();
        ASSERT_EQ(int(round + 1), g_deleted.load());
    }
    EXPECT_EQ(0u, HandleGetLiveCount());
}

TEST_F(HandleTest, NoLeakWhenEveryHandleIsGone) {
    { THandle<CThing> a(new CThing); }
    EXPECT_TRUE(HandleCheckLeaks());
    EXPECT_TRUE(Testing::TakeReports().empty());
}

TEST_F(HandleTest, HandlesLeftAtShutdownAreKeptAsAHandleLeak) {
    THandle<CThing> a(new CThing);
    THandle<CThing> b(a);
    // The core keeps the leak for the end of the process; nothing is reported now.
    EXPECT_FALSE(HandleCheckLeaks());
    EXPECT_TRUE(Testing::TakeReports().empty());
}

TEST(HandleDeathTest, HandleLeakIsReportedWhenTheProcessEnds) {
    EXPECT_OV_DEATH(
        {
            HandleResetForTests();
            static THandle<CThing> a(new CThing);
            static THandle<CThing> b(a);
            HandleCheckLeaks();
            exit(0);
        },
        Testing::ReportPattern(ERROR_TYPE_HANDLE_LEAK, "2 handles still held"));
}

}  // namespace
