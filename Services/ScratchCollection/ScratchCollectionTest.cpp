#include "Services/ScratchCollection/ScContext.h"
#include "Services/ScratchCollection/ScratchCollectionInl.h"

#include "Core/Platform/Prop.h"
#include "Testing/Testing.h"

#include <set>
#include <thread>

using namespace ScratchCollection;

namespace {

using Bytes16 = TArray<TArrayElement<16>>;
using Bytes4 = TArray<TArrayElement<4>>;

// Each test runs on a property context of its own, so pools start empty.
class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_props = PropContextCreate(0);
        PropContextSet(m_props);
    }
    void TearDown() override {
        if (m_props)
            PropContextDestroy(m_props);
        PropContextSet(nullptr);
    }
    PropContext* m_props = nullptr;
};

TEST_F(ScratchTest, ContextLivesInPropertySlotTwo) {
    ASSERT_NE(m_props->slots[PROP_SLOT_SCRATCH], nullptr);
    EXPECT_EQ(ScContextGet(), m_props->slots[PROP_SLOT_SCRATCH]);
}

TEST_F(ScratchTest, ArraysAreDistinctAndComeBackClearedWithTheirStorage) {
    TScratchArray<Bytes16>* a = TScratchTypedArrayPool<Bytes16>::Borrow();
    TScratchArray<Bytes16>* b = TScratchTypedArrayPool<Bytes16>::Borrow();
    ASSERT_NE(a, b);
    a->m_array.SetCount(100);
    b->m_array.SetCount(3);
    u32 capacityA = a->m_array.Alloc();
    TScratchTypedArrayPool<Bytes16>::GiveBack(a);
    TScratchTypedArrayPool<Bytes16>::GiveBack(b);

    TScratchArray<Bytes16>* c = TScratchTypedArrayPool<Bytes16>::Borrow();
    TScratchArray<Bytes16>* d = TScratchTypedArrayPool<Bytes16>::Borrow();
    EXPECT_EQ((std::set<void*>{c, d}), (std::set<void*>{a, b}));
    EXPECT_EQ(c->m_array.Count(), 0u);
    EXPECT_EQ(d->m_array.Count(), 0u);
    EXPECT_EQ(a->m_array.Alloc(), capacityA);  // storage kept
    TScratchTypedArrayPool<Bytes16>::GiveBack(c);
    TScratchTypedArrayPool<Bytes16>::GiveBack(d);

    // Another type has a pool of its own.
    TScratchBorrow<Bytes4> other;
    EXPECT_NE(static_cast<void*>(other.Get()), static_cast<void*>(&a->m_array));
    EXPECT_NE(TScratchTypedArrayPool<Bytes4>::TypeId(), TScratchTypedArrayPool<Bytes16>::TypeId());
}

struct TrimCase {
    u32 capacity;
    u32 peak;
    bool released;
};

class ScratchTrimTest : public ScratchTest, public ::testing::WithParamInterface<TrimCase> {};

TEST_P(ScratchTrimTest, FreeArrayBelowHalfItsCapacityLosesItsStorageEveryThirtySeconds) {
    const TrimCase& c = GetParam();
    TScratchArray<Bytes4>* array = TScratchTypedArrayPool<Bytes4>::Borrow();
    array->m_array.Reserve(c.capacity);
    array->m_array.SetCount(c.peak);
    TScratchTypedArrayPool<Bytes4>::GiveBack(array);
    ASSERT_EQ(array->m_array.Alloc(), c.capacity);

    ScContextGet()->Tick(SC_TRIM_INTERVAL_MS - 1);
    EXPECT_EQ(array->m_array.Alloc(), c.capacity);  // not yet
    ScContextGet()->Tick(1);
    EXPECT_EQ(array->m_array.Alloc(), c.released ? 0u : c.capacity);

    // The trim set the peak back to 0: the next one releases any capacity of 9 or more.
    ScContextGet()->Tick(SC_TRIM_INTERVAL_MS);
    EXPECT_EQ(array->m_array.Alloc(), c.capacity >= 9 ? 0u : c.capacity);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScratchTrimTest,
                         ::testing::Values(TrimCase{64, 10, true},   // well below half
                                           TrimCase{64, 31, true},   // just below half
                                           TrimCase{64, 32, false},  // half is not below half
                                           TrimCase{9, 4, true},     // smallest trimmed capacity
                                           TrimCase{8, 0, false}));  // small arrays are kept

TEST_F(ScratchTest, TrimLeavesArraysInUseAlone) {
    TScratchBorrow<Bytes4> held;
    held->Reserve(64);
    ScContextGet()->Tick(SC_TRIM_INTERVAL_MS);
    EXPECT_EQ(held->Alloc(), 64u);
}

struct CCounted {
    static inline int s_live = 0;
    CCounted() { ++s_live; }
    CCounted(const CCounted&) { ++s_live; }
    ~CCounted() { --s_live; }
};

TEST_F(ScratchTest, ClassElementsAreDestroyedWhenTheArrayIsGivenBack) {
    {
        TScratchBorrow<TArray<CCounted>> objects;
        objects->SetCount(20);
        EXPECT_EQ(CCounted::s_live, 20);
    }
    EXPECT_EQ(CCounted::s_live, 0);
}

TEST_F(ScratchTest, ThreadsHaveContextsOfTheirOwn) {
    void* mine = TScratchTypedArrayPool<Bytes16>::Borrow();
    void* theirs = nullptr;
    ScContext* theirContext = nullptr;
    std::thread([&] {
        // No property context on this thread: it gets a context of its own.
        theirContext = ScContextGet();
        auto* array = TScratchTypedArrayPool<Bytes16>::Borrow();
        theirs = array;
        TScratchTypedArrayPool<Bytes16>::GiveBack(array);
    }).join();
    EXPECT_NE(theirContext, ScContextGet());
    EXPECT_NE(theirs, mine);
    TScratchTypedArrayPool<Bytes16>::GiveBack(static_cast<TScratchArray<Bytes16>*>(mine));
}

TEST_F(ScratchTest, DestroyingAPoolWithAnArrayInUseReportsTheLeak) {
    TScratchArray<Bytes16>* leaked = TScratchTypedArrayPool<Bytes16>::Borrow();
    leaked->m_array.SetCount(5);
    Testing::TakeReports();
    {
        Testing::CAssertReturns returns;
        PropContextDestroy(m_props);
        m_props = nullptr;
    }
    std::vector<Testing::Report> reports = Testing::TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    const std::string& m = reports[0].message;
    EXPECT_EQ(m.rfind("ScratchArray Leak: ScratchCollection::TScratchTypedArrayPool<TArray<"
                      "ScratchCollection::TArrayElement<16>",
                      0),
              0u)
        << m;
    EXPECT_TRUE(m.ends_with(">::~TScratchTypedArrayPool")) << m;
    // The holder's array is still there to be read.
    EXPECT_EQ(leaked->m_array.Count(), 5u);
    delete leaked;
}

TEST_F(ScratchTest, MisuseAsserts) {
    using Never = TArray<TArrayElement<3>>;  // a type with no pool on this thread
    using Later = TArray<TArrayElement<5>>;
    u32 neverType = TScratchTypedArrayPool<Never>::TypeId();
    TScratchBorrow<Later> later;  // its id comes after neverType, so the table covers neverType
    ASSERT_GT(TScratchTypedArrayPool<Later>::TypeId(), neverType);

    ScContext* context = ScContextGet();
    TScratchArray<Bytes16>* array = TScratchTypedArrayPool<Bytes16>::Borrow();
    u32 type16 = TScratchTypedArrayPool<Bytes16>::TypeId();
    u32 typeLater = TScratchTypedArrayPool<Later>::TypeId();

    EXPECT_ASSERT(context->Release(typeLater + 1000, array), "index < m_count");
    EXPECT_ASSERT(context->Release(neverType, array), "pool");
    EXPECT_ASSERT(context->Release(typeLater, array), "node->m_pool == this");

    context->Release(type16, array);
    EXPECT_ASSERT(context->Release(type16, array), "node->link.IsLinked()");

    // A second pool for a type the thread already has.
    auto* extra = new TScratchTypedArrayPool<Bytes16>;
    EXPECT_ASSERT(context->AddPool(extra, type16), "!m_pools[typeId]");
    auto* orphan = new TScratchTypedArrayPool<Never>;
    EXPECT_ASSERT(ScContextAddPool(orphan, neverType, nullptr), "node");
    delete extra;
    delete orphan;

    // The pool still works: the array came back once, to the right pool.
    EXPECT_EQ(TScratchTypedArrayPool<Bytes16>::Borrow(), array);
    EXPECT_EQ(context->Acquire(neverType), nullptr);
    TScratchTypedArrayPool<Bytes16>::GiveBack(array);
}

}  // namespace
