#include "Services/SpareList/SpareList.h"

#include "Core/Basics/Mem.h"
#include "Core/Platform/Log.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

unsigned_ptr Addr(const void* p) {
    return reinterpret_cast<unsigned_ptr>(p);
}

// ---- CSpareList ------------------------------------------------------------------------------

TEST(CSpareListTest, BlocksGrowGeometricallyWithinTheirBounds) {
    struct Case {
        u32 objectSize;
        std::vector<u32> growth;  // objects per block, block by block
    } const cases[] = {
        // 256 / 36 = 7 at least, 32768 / 36 = 910 at most.
        {36, {7, 14, 28, 56, 112, 224, 448, 896, 910, 910}},
        // Small objects: 32 at least, 4096 at most.
        {8, {32, 64, 128, 256, 512, 1024, 2048, 4096, 4096}},
        // Large objects: at least 1, and the floor of 512 objects beats 32768 / 300.
        {300, {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 512}},
        {40000, {1, 2, 4}},
    };
    for (const Case& c : cases) {
        CSpareList list(4, 11);
        std::vector<u32> seen;
        std::vector<u8*> objects;
        for (u32 expected : c.growth) {
            objects.push_back(static_cast<u8*>(list.Alloc(c.objectSize)));
            seen.push_back(list.GetGrowCount());
            // The rest of the block comes without growth, highest address first.
            for (u32 i = 1; i < expected; ++i) {
                u8* p = static_cast<u8*>(list.Alloc(c.objectSize));
                ASSERT_EQ(objects.back() - c.objectSize, p) << c.objectSize;
                objects.push_back(p);
            }
        }
        EXPECT_EQ(c.growth, seen) << c.objectSize;
        EXPECT_EQ(c.growth.size(), list.GetBlockCount());
        EXPECT_EQ(objects.size(), list.GetLiveCount());
        list.Destroy();
    }
}

TEST(CSpareListTest, FreedObjectsAreHandedOutAgainLastFreedFirst) {
    CSpareList list(4, 11);
    void* a = list.Alloc(24);
    void* b = list.Alloc(24);
    void* c = list.Alloc(24);
    list.Free(a);
    list.Free(c);
    EXPECT_EQ(c, list.Alloc(24));
    EXPECT_EQ(a, list.Alloc(24));
    EXPECT_EQ(1u, list.GetBlockCount());
    list.Free(nullptr);  // ignored: the list stays sound
    EXPECT_NE(nullptr, list.Alloc(24));
    list.Free(b);
    list.Destroy();
}

TEST(CSpareListTest, RandomUseNeverHandsOutALiveObject) {
    std::mt19937 rng(11);
    for (u32 size : {8u, 12u, 36u, 64u, 200u}) {
        CSpareList list(4, 11);
        std::vector<u8*> live;
        std::set<u8*> liveSet;
        for (u32 i = 0; i < 20000; ++i) {
            if (live.empty() || rng() % 5 < 3) {
                u8* p = static_cast<u8*>(list.Alloc(size));
                ASSERT_TRUE(liveSet.insert(p).second) << "handed out twice";
                MemSet(p, u8(Addr(p)), size);
                live.push_back(p);
            } else {
                u32 k = rng() % live.size();
                u8* p = live[k];
                for (u32 j = 0; j < size; ++j)
                    ASSERT_EQ(u8(Addr(p)), p[j]) << "overwritten while live";
                live[k] = live.back();
                live.pop_back();
                liveSet.erase(p);
                list.Free(p);
            }
        }
        EXPECT_EQ(live.size(), list.GetLiveCount());
        list.Destroy();
    }
}

TEST(CSpareListTest, ObjectsKeepTheAlignmentTheirSizeAllows) {
    for (u32 size : {16u, 32u, 48u, 8u, 24u}) {
        CSpareList list(4, 11);
        u32 natural = size % 16 == 0 ? 16 : 8;
        for (u32 i = 0; i < 300; ++i)
            ASSERT_EQ(0u, Addr(list.Alloc(size)) % natural) << size;
        list.Destroy();
    }
}

TEST(CSpareListTest, DestroyStartsOverFromTheSmallestBlock) {
    CSpareList list(4, 11);
    for (u32 i = 0; i < 100; ++i)
        list.Alloc(36);
    EXPECT_EQ(56u, list.GetGrowCount());  // 7 + 14 + 28 + 56 >= 100
    list.Destroy();
    EXPECT_EQ(0u, list.GetGrowCount());
    EXPECT_EQ(0u, list.GetBlockCount());
    EXPECT_EQ(0u, list.GetLiveCount());
    list.Alloc(36);
    EXPECT_EQ(7u, list.GetGrowCount());
    list.Destroy();
}

TEST(CSpareListTest, ObjectsSmallerThanAPointerOrOfAnotherSizeAreRefused) {
    CSpareList list(4, 11);
    EXPECT_ASSERT(list.Alloc(4), "objectSize >= sizeof(void *)");
    EXPECT_EQ(0u, list.GetBlockCount());
    for (u32 i = 0; i < 7; ++i)
        list.Alloc(36);
    EXPECT_ASSERT(list.Alloc(64), "objectSize == m_objectSize");
    EXPECT_EQ(1u, list.GetBlockCount());
    list.Destroy();
}

TEST(CSpareListTest, DestroyedWithObjectsOutReportsTheLeak) {
    Testing::CLogCapture log;
    {
        CSpareList list(4, 11);
        list.Alloc(36);
        list.Free(list.Alloc(36));
        list.Alloc(36);
    }
    {
        CSpareList owned(5, 136);
        owned.Alloc(36);
        owned.Destroy();  // the owner gave everything back at once: no leak
    }
    ASSERT_EQ(1u, log.Utf8Lines(LOG_ERROR).size());
    EXPECT_EQ("SpareList Leak: 2 objects, tags 4 11", log.Utf8Lines(LOG_ERROR)[0]);
}

struct CCounted {
    static inline int s_alive = 0;
    explicit CCounted(u64 v) : value(v) { ++s_alive; }
    ~CCounted() { --s_alive; }
    u64 value;
    u64 pad = 0;
};

TEST(TSpareListTest, NewAndDeleteConstructAndDestroy) {
    TSpareList<CCounted> list(4, 11);
    CCounted* a = list.New(7u);
    CCounted* b = list.New(9u);
    EXPECT_EQ(2, CCounted::s_alive);
    EXPECT_EQ(7u, a->value);
    EXPECT_EQ(9u, b->value);
    list.Delete(a);
    EXPECT_EQ(1, CCounted::s_alive);
    EXPECT_EQ(a, list.New(1u));
    list.Delete(b);
    list.Delete(a);
    EXPECT_EQ(0, CCounted::s_alive);
    EXPECT_EQ(0u, list.GetLiveCount());
}

// ---- CFixedPool ------------------------------------------------------------------------------

TEST(CFixedPoolTest, ObjectsAreSpacedAtTheSizeRoundedToSixteen) {
    struct Case {
        u32 size, spacing;
    } const cases[] = {{1, 16}, {16, 16}, {17, 32}, {36, 48}, {0, 16}};
    for (const Case& c : cases) {
        CFixedPool pool(c.size, 4, "test", 4, 11);
        EXPECT_EQ(c.spacing, pool.GetSpacing()) << c.size;
        std::set<unsigned_ptr> seen;
        for (u32 i = 0; i < 4; ++i) {
            void* p = pool.Alloc(c.size);
            EXPECT_TRUE(pool.Contains(p));
            EXPECT_EQ(0u, Addr(p) % 16);
            seen.insert(Addr(p));
        }
        EXPECT_EQ(4u, seen.size());
        for (unsigned_ptr p : seen)
            pool.Free(reinterpret_cast<void*>(p));
    }
}

TEST(CFixedPoolTest, EmptyPoolFallsBackToTheHeapAndFreesThere) {
    CFixedPool pool(40, 3, "test", 4, 11);
    std::vector<void*> out;
    for (u32 i = 0; i < 3; ++i)
        out.push_back(pool.Alloc(40));
    void* extra = pool.Alloc(40);
    EXPECT_FALSE(pool.Contains(extra));
    EXPECT_EQ(40u, MemSize(extra));
    void* large = pool.Alloc(100);  // does not fit a pool object
    EXPECT_FALSE(pool.Contains(large));
    EXPECT_EQ(3u, pool.GetLiveCount());
    pool.Free(extra);  // to MemFree: ASan reports it if it went anywhere else
    pool.Free(large);
    for (void* p : out)
        pool.Free(p);
    EXPECT_EQ(0u, pool.GetLiveCount());
    // Every pool object is free again: three more come from the pool.
    for (u32 i = 0; i < 3; ++i)
        EXPECT_TRUE(pool.Contains(out[i] = pool.Alloc(40)));
    for (void* p : out)
        pool.Free(p);
}

TEST(CFixedPoolTest, FreeOfAPointerInsideAnObjectAsserts) {
    CFixedPool pool(32, 2, "test", 4, 11);
    u8* p = static_cast<u8*>(pool.Alloc(32));
    EXPECT_ASSERT(pool.Free(p + 8), "onSlot");
    pool.Free(p);
    EXPECT_EQ(p, pool.Alloc(32)) << "the refused pointer did not enter the free list";
    pool.Free(p);
}

TEST(CFixedPoolTest, DestroyedWithObjectsOutReportsTheLeak) {
    Testing::CLogCapture log;
    {
        CFixedPool pool(32, 4, "test", 5, 136);
        pool.Alloc(32);
        pool.Free(pool.Alloc(32));
    }
    ASSERT_EQ(1u, log.Utf8Lines(LOG_ERROR).size());
    EXPECT_EQ("FixedPool Leak: 1 objects, tags 5 136", log.Utf8Lines(LOG_ERROR)[0]);
}

}  // namespace
