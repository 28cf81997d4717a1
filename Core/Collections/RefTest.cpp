// CRefCounted and TRef (Core/Basics/Ref.h): counting, destruction at zero from many threads, and
// weak references that follow their object and are cleared when it dies.
#include "Core/Basics/Ref.h"

#include "Testing/Testing.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct CCounted : CRefCounted {
    explicit CCounted(std::atomic<int>* deaths) : m_deaths(deaths) {}
    ~CCounted() override { m_deaths->fetch_add(1); }
    std::atomic<int>* m_deaths;
};

TEST(RefCounted, LastReleaseDestroysTheObject) {
    std::atomic<int> deaths{0};
    CCounted* object = new CCounted(&deaths);
    object->AddRef();
    object->AddRef();
    object->AddRef();
    EXPECT_EQ(object->GetRefCount(), 3u);
    EXPECT_EQ(object->DecRef(), 2u);
    EXPECT_EQ(CRefCounted::Release(object), 1u);
    EXPECT_EQ(deaths.load(), 0);
    EXPECT_EQ(CRefCounted::Release(nullptr), 0u);
    EXPECT_EQ(object->DecRef(), 0u);
    EXPECT_EQ(deaths.load(), 1);
}

TEST(RefCounted, BreachesAssert) {
    std::atomic<int> deaths{0};
    CCounted* object = new CCounted(&deaths);
    EXPECT_ASSERT(object->DecRef(), "m_refCount");
    EXPECT_EQ(deaths.load(), 0);  // a release without a reference destroys nothing
    delete object;
    EXPECT_EQ(deaths.load(), 1);

    CCounted* held = new CCounted(&deaths);
    held->AddRef();
    EXPECT_ASSERT_RETURNS(delete held, "!m_refCount");
}

TEST(RefCounted, ConcurrentReferencesDestroyExactlyOnce) {
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> deaths{0};
        CCounted* object = new CCounted(&deaths);
        constexpr int THREADS = 4;
        constexpr int PER_THREAD = 5000;
        for (int i = 0; i < THREADS; ++i)
            object->AddRef();
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([object] {
                for (int i = 0; i < PER_THREAD; ++i) {
                    object->AddRef();
                    object->DecRef();
                }
                object->DecRef();  // this thread's own reference
            });
        }
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(deaths.load(), 1);
    }
}

struct CTarget : TRefTarget<CTarget> {
    int value = 0;
};

TEST(WeakRef, FollowsItsObjectAndIsClearedWhenItDies) {
    CTarget* a = new CTarget;
    CTarget* b = new CTarget;
    a->value = 1;
    b->value = 2;
    TRef<CTarget> r1(a);
    TRef<CTarget> r2(a);
    TRef<CTarget> r3;
    r3 = r1;  // copy: a third reference to a
    TRef<CTarget> r4(b);
    EXPECT_EQ(r3->value, 1);

    r2 = b;  // moves from a's chain to b's
    r2 = b;  // the same object: nothing changes
    {
        TRef<CTarget> temp(a);  // joins and leaves a's chain again
        EXPECT_EQ(temp.Get(), a);
    }
    delete a;
    EXPECT_FALSE(r1);
    EXPECT_EQ(r3.Get(), nullptr);
    EXPECT_EQ(r2.Get(), b);
    EXPECT_EQ(r4.Get(), b);

    r4.Set(nullptr);  // leaves b's chain
    r1 = b;
    delete b;
    EXPECT_EQ(r1.Get(), nullptr);
    EXPECT_EQ(r2.Get(), nullptr);
    EXPECT_EQ(r4.Get(), nullptr);
    r1 = r2;  // null to null
    EXPECT_FALSE(r1);
}

TEST(WeakRef, ClearChainFromTheMiddleAssertsAndStillClearsAll) {
    CTarget* a = new CTarget;
    TRef<CTarget> r1(a);
    TRef<CTarget> r2(a);
    TRef<CTarget> r3(a);
    // The head is the newest reference; r2 has a predecessor.
    EXPECT_ASSERT(TRef<CTarget>::ClearChain(&r2), "!m_prev");
    EXPECT_EQ(r2.Get(), a);  // the raised assertion stopped the walk
    EXPECT_ASSERT_RETURNS(TRef<CTarget>::ClearChain(&r2), "!m_prev");
    EXPECT_EQ(r1.Get(), nullptr);
    EXPECT_EQ(r2.Get(), nullptr);
    EXPECT_EQ(r3.Get(), nullptr);
    a->GetRefChain() = nullptr;
    delete a;
}

}  // namespace
