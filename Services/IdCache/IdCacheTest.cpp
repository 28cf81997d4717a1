#include "Services/IdCache/IdCache.h"

#include "Core/Collections/HashKey.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<u32> Walk(const CIdCache& cache) {
    std::vector<u32> ids;
    u32 cursor = 0;
    while (u32 id = cache.Next(&cursor))
        ids.push_back(id);
    return ids;
}

TEST(CIdCacheTest, AddingTheSameIdTwiceKeepsOne) {
    CIdCache cache;
    EXPECT_TRUE(cache.Add(42));
    EXPECT_FALSE(cache.Add(42));
    EXPECT_EQ(1u, cache.Count());
    EXPECT_GE(cache.Find(42), 0);
    EXPECT_TRUE(cache.Remove(42));
    EXPECT_FALSE(cache.Remove(42));
    EXPECT_EQ(0u, cache.Count());
    EXPECT_EQ(-1, cache.Find(42));
    EXPECT_ASSERT(cache.Add(0), "id");
    EXPECT_EQ(0u, cache.Count());
}

TEST(CIdCacheTest, TheTableDoublesWhenTheLoadWouldReachSixtyPercent) {
    // Slots after each add: 2 at first, then the smallest power of two >= 2 x count whenever
    // count x 5 >= slots x 3.
    const u32 expected[] = {2, 4, 8, 8, 16, 16, 16, 16, 16, 32, 32};
    CIdCache cache;
    EXPECT_EQ(0u, cache.SlotCount());
    for (u32 i = 0; i < arrsize(expected); ++i) {
        cache.Add(1000 + i);
        EXPECT_EQ(expected[i], cache.SlotCount()) << i + 1 << " ids";
    }
    for (u32 i = 0; i < arrsize(expected); ++i)
        EXPECT_GE(cache.Find(1000 + i), 0);
}

TEST(CIdCacheTest, FindOnAnEmptySetTouchesNoSlots) {
    CIdCache cache;
    EXPECT_EQ(-1, cache.Find(7));  // no slots at all
    cache.Add(7);
    cache.Remove(7);
    EXPECT_EQ(-1, cache.Find(7));
    u32 cursor = 0;
    EXPECT_EQ(0u, cache.Next(&cursor));
}

// Ids whose home slot in a table of 16 slots is `home`.
std::vector<u32> IdsWithHome(u32 home, u32 count, u32 from) {
    std::vector<u32> ids;
    for (u32 id = from; ids.size() < count; ++id)
        if ((THashKey<u32>::Hash(id) & 15) == home)
            ids.push_back(id);
    return ids;
}

TEST(CIdCacheTest, RemovalShiftsTheRestOfTheRunBack) {
    // Each scenario adds five fillers (homes h+6..h+10: the table has 16 slots from then on),
    // then ids by their home offset from h, removes the first, and expects the others' slots.
    struct Scenario {
        const char* name;
        std::vector<u32> homes;     // home offsets of the ids added, in order
        std::vector<i32> after;     // slot offsets of ids 1.. after removing id 0
    } const scenarios[] = {
        // h: a b c, then d (home h+1) at h+3: all move back one.
        {"contiguous", {0, 0, 0, 1}, {0, 1, 2}},
        // a (h), b (h+1) at its home stays, c (h) at h+2 jumps over b into the hole.
        {"stay and skip", {0, 1, 0}, {1, 0}},
    };
    for (const Scenario& sc : scenarios) {
        for (u32 h : {3u, 14u, 15u}) {  // 14 and 15: the run wraps past the last slot
            SCOPED_TRACE(std::string(sc.name) + " at " + std::to_string(h));
            CIdCache cache;
            u32 from = 1;
            for (u32 k = 0; k < 5; ++k)
                cache.Add(IdsWithHome((h + 6 + k) & 15, 1, 1)[0]);
            ASSERT_EQ(16u, cache.SlotCount());
            std::vector<u32> ids;
            for (u32 offset : sc.homes) {
                u32 id = IdsWithHome((h + offset) & 15, 1, from)[0];
                from = id + 1;
                ids.push_back(id);
                cache.Add(id);
            }
            ASSERT_EQ(16u, cache.SlotCount());
            EXPECT_TRUE(cache.Remove(ids[0]));
            EXPECT_EQ(-1, cache.Find(ids[0]));
            for (u32 i = 1; i < ids.size(); ++i)
                EXPECT_EQ(i32((h + sc.after[i - 1]) & 15), cache.Find(ids[i])) << i;
            EXPECT_EQ(4u + ids.size(), cache.Count());
            EXPECT_EQ(cache.Count(), Walk(cache).size());
        }
    }
}

TEST(CIdCacheTest, IterationAndCopyGiveEveryIdInSlotOrder) {
    CIdCache cache;
    for (u32 id = 1; id <= 100; ++id)
        cache.Add(id * 7919);
    std::vector<u32> walked = Walk(cache);
    ASSERT_EQ(100u, walked.size());
    for (u32 i = 1; i < walked.size(); ++i)
        EXPECT_LT(cache.Find(walked[i - 1]), cache.Find(walked[i]));
    TArray<u32> copied;
    copied.Add(5);  // appended after what is there
    cache.CopyTo(&copied);
    ASSERT_EQ(101u, copied.Count());
    EXPECT_EQ(5u, copied[0]);
    for (u32 i = 0; i < 100; ++i)
        EXPECT_EQ(walked[i], copied[i + 1]);
}

TEST(CIdCacheTest, AgreesWithASetModelUnderRandomOperations) {
    std::mt19937 rng(123);
    for (u32 range : {50u, 5000u, 0xFFFFFFFFu}) {
        CIdCache cache;
        std::set<u32> model;
        for (u32 step = 0; step < 200000; ++step) {
            u32 id = 1 + rng() % range;
            if (range == 0xFFFFFFFFu && !model.empty() && rng() % 2) {
                auto it = model.lower_bound(rng());  // revisit present ids in the wide range
                id = it == model.end() ? *model.begin() : *it;
            }
            switch (rng() % 3) {
                case 0:
                    ASSERT_EQ(model.insert(id).second, cache.Add(id)) << step;
                    break;
                case 1:
                    ASSERT_EQ(model.erase(id) == 1, cache.Remove(id)) << step;
                    break;
                default:
                    ASSERT_EQ(model.count(id) == 1, cache.Find(id) >= 0) << step;
                    break;
            }
            ASSERT_EQ(model.size(), cache.Count());
            if (step % 1000 == 0) {
                std::vector<u32> walked = Walk(cache);
                ASSERT_EQ(model, std::set<u32>(walked.begin(), walked.end())) << step;
                ASSERT_EQ(model.size(), walked.size());
                for (u32 present : model)
                    ASSERT_GE(cache.Find(present), 0) << present;
                if (cache.Count()) {
                    ASSERT_LT(u64(cache.Count()) * 5, u64(cache.SlotCount()) * 3);
                }
            }
        }
    }
}

}  // namespace
