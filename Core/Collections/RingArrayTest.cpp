#include "Core/Collections/RingArray.h"

#include "Testing/Testing.h"

#include <deque>
#include <random>

namespace {

void ExpectSame(const TRingArray<u32>& ring, const std::deque<u32>& model) {
    ASSERT_EQ(ring.Count(), model.size());
    for (u32 i = 0; i < ring.Count(); ++i)
        ASSERT_EQ(ring[i], model[i]) << "index " << i;
}

TEST(RingArray, GrowsWhileWrappedAndKeepsTheOrder) {
    TRingArray<u32> ring;
    EXPECT_EQ(ring.Alloc(), 0u);
    std::deque<u32> model;
    // Fill to the first size, move the read position to the middle, then grow across the wrap.
    for (u32 v = 1; v <= RING_ARRAY_MIN_ALLOC; ++v) {
        ring.Add(v);
        model.push_back(v);
    }
    ring.RemoveHead(2);
    model.erase(model.begin(), model.begin() + 2);
    for (u32 v = 100; v < 110; ++v) {
        ring.Add(v);
        model.push_back(v);
        ExpectSame(ring, model);
    }
    EXPECT_EQ(ring.Head(), 3u);
    EXPECT_EQ(ring.Tail(), 109u);
    EXPECT_EQ(ring.Alloc(), 4 * RING_ARRAY_MIN_ALLOC);
}

TEST(RingArray, StaysWithinItsBlockWhenAddsAndRemovesBalance) {
    TRingArray<u32> ring;
    for (u32 v = 0; v < 3; ++v)
        ring.Add(v);
    const u32 alloc = ring.Alloc();
    for (u32 v = 3; v < 1000; ++v) {
        ring.Add(v);
        ring.RemoveHead();
        ASSERT_EQ(ring.Head(), v - 2);
    }
    EXPECT_EQ(ring.Alloc(), alloc);
}

TEST(RingArray, RandomSequencesMatchADeque) {
    std::mt19937 rng(7);
    TRingArray<u32> ring;
    std::deque<u32> model;
    for (u32 step = 0; step < 20000; ++step) {
        const u32 op = rng() % 10;
        if (op < 6) {
            ring.Add(step);
            model.push_back(step);
        } else if (op < 9 && !model.empty()) {
            const u32 n = 1 + rng() % u32(model.size());
            ring.RemoveHead(n);
            model.erase(model.begin(), model.begin() + n);
        } else if (op == 9 && rng() % 50 == 0) {
            ring.Clear();
            model.clear();
        }
        if (step % 97 == 0)
            ExpectSame(ring, model);
    }
    ExpectSame(ring, model);
}

TEST(RingArray, RemovingMoreThanHeldAssertsAndEmpties) {
    TRingArray<u32> ring;
    ring.Add(1);
    EXPECT_ASSERT_RETURNS(ring.RemoveHead(2), "count <= m_count");
    EXPECT_TRUE(ring.Empty());
    ring.Add(5);
    EXPECT_EQ(ring.Head(), 5u);
}

}  // namespace
