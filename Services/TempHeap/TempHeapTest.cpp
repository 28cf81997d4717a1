#include "Services/TempHeap/RollingTempHeap.h"
#include "Services/TempHeap/TempHeap.h"

#include "Core/Basics/Str.h"
#include "Core/Platform/Log.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

unsigned_ptr Addr(const void* p) {
    return reinterpret_cast<unsigned_ptr>(p);
}

// Allocations filled with a byte of their own, checked at the end: an allocation that overlaps
// another or lies outside its block shows up as a changed byte (or under ASan as an overrun).
struct CFilled {
    struct Entry {
        u8* p;
        u32 bytes;
        u8 fill;
    };
    std::vector<Entry> entries;

    void Add(void* p, u32 bytes) {
        u8 fill = u8(entries.size() * 37 + 1);
        MemSet(p, fill, bytes);
        entries.push_back({static_cast<u8*>(p), bytes, fill});
    }
    bool Intact() const {
        for (const Entry& e : entries)
            for (u32 i = 0; i < e.bytes; ++i)
                if (e.p[i] != e.fill)
                    return false;
        return true;
    }
};

// ---- CTempHeap -------------------------------------------------------------------------------

TEST(CTempHeapTest, ConstructorsSetBlockSizeAndTags) {
    CTempHeap tags(5, 136);
    CTempHeap sized(128);
    CTempHeap both(256, 4, 22);
    EXPECT_EQ(4096u, tags.GetBlockSize());
    EXPECT_EQ(5u, tags.GetTag1());
    EXPECT_EQ(136u, tags.GetTag2());
    EXPECT_EQ(128u, sized.GetBlockSize());
    EXPECT_EQ(4u, sized.GetTag1());
    EXPECT_EQ(14u, sized.GetTag2());
    EXPECT_EQ(256u, both.GetBlockSize());
    EXPECT_EQ(4u, both.GetTag1());
    EXPECT_EQ(22u, both.GetTag2());
}

TEST(CTempHeapTest, AllocationsRunFrontToBackAndSpillIntoANewBlock) {
    CTempHeap heap(64, 4, 17);
    u8* a = static_cast<u8*>(heap.Alloc(10));
    u8* b = static_cast<u8*>(heap.Alloc(20));
    EXPECT_EQ(a + 10, b);
    EXPECT_EQ(34u, heap.GetBytesLeft());
    u8* c = static_cast<u8*>(heap.Alloc(34));  // exactly fills the block
    EXPECT_EQ(b + 20, c);
    EXPECT_EQ(0u, heap.GetBytesLeft());
    u8* d = static_cast<u8*>(heap.Alloc(1));   // a new block
    EXPECT_TRUE(d < a || d >= a + 64);
    EXPECT_EQ(63u, heap.GetBytesLeft());
}

TEST(CTempHeapTest, ZeroByteRequestOnAnEmptyHeapStartsABlock) {
    CTempHeap heap(64, 4, 17);
    u8* p = static_cast<u8*>(heap.Alloc(0));
    u8* q = static_cast<u8*>(heap.Alloc(8));
    EXPECT_EQ(p, q);
    MemSet(q, 1, 8);
    EXPECT_EQ(56u, heap.GetBytesLeft());
}

TEST(CTempHeapTest, EveryBlockStartsSixteenByteAligned) {
    // The block header is padded to 16 bytes on this platform, so the first allocation of every
    // block is aligned for any scalar or SIMD type.
    for (u32 blockSize : {16u, 100u, 4096u}) {
        CTempHeap heap(blockSize, 4, 17);
        for (u32 i = 0; i < 20; ++i) {
            void* first = heap.Alloc(blockSize);  // a block of its own each time
            EXPECT_EQ(0u, Addr(first) % 16) << blockSize;
            heap.Alloc(blockSize - 1);
            void* fresh = heap.Alloc(2);  // spills into a fresh block
            EXPECT_EQ(0u, Addr(fresh) % 16) << blockSize;
        }
    }
}

TEST(CTempHeapTest, LargeRequestGetsItsOwnBlockAndSmallOnesContinueInTheFirst) {
    CTempHeap heap(4, 17);
    u8* a = static_cast<u8*>(heap.Alloc(100));
    u8* big = static_cast<u8*>(heap.Alloc(5000));
    u8* b = static_cast<u8*>(heap.Alloc(100));
    EXPECT_EQ(a + 100, b);
    EXPECT_TRUE(big + 5000 <= a || big >= a + 4096);
    EXPECT_EQ(4096u - 200u, heap.GetBytesLeft());
    CFilled filled;
    filled.Add(a, 100);
    filled.Add(big, 5000);
    filled.Add(b, 100);
    EXPECT_TRUE(filled.Intact());
}

TEST(CTempHeapTest, LargeRequestOnAnEmptyHeapThenSmallOnes) {
    CTempHeap heap(64, 4, 17);
    u8* big = static_cast<u8*>(heap.Alloc(64));
    u8* small = static_cast<u8*>(heap.Alloc(8));
    EXPECT_TRUE(small + 8 <= big || small >= big + 64);
    CFilled filled;
    filled.Add(big, 64);
    filled.Add(small, 8);
    filled.Add(heap.Alloc(56), 56);
    EXPECT_TRUE(filled.Intact());
}

TEST(CTempHeapTest, AlignedAllocationConsumesThePaddingInTheSameBlock) {
    CTempHeap heap(4, 17);
    u8* start = static_cast<u8*>(heap.Alloc(0));
    // Bring the next free address to 8 bytes past a 64-byte boundary.
    u32 lead = u32((8 - Addr(start)) & 63);
    heap.Alloc(lead);
    u8* p = static_cast<u8*>(heap.Alloc(0));
    ASSERT_EQ(8u, Addr(p) % 64);
    u32 left = heap.GetBytesLeft();
    u8* a = static_cast<u8*>(heap.AllocAligned(16, 64));
    EXPECT_EQ(p + 56, a);
    EXPECT_EQ(left - 56 - 16, heap.GetBytesLeft());
    EXPECT_EQ(a + 16, heap.Alloc(1));
}

TEST(CTempHeapTest, AlignedAllocationThatDoesNotFitTakesAFreshBlock) {
    CTempHeap heap(256, 4, 17);
    heap.Alloc(250);
    u8* a = static_cast<u8*>(heap.AllocAligned(32, 32));
    EXPECT_EQ(0u, Addr(a) % 32);
    CFilled filled;
    filled.Add(a, 32);
    EXPECT_TRUE(filled.Intact());
    // An empty heap has no next address: the padded request goes to Alloc.
    CTempHeap empty(256, 4, 17);
    u8* e = static_cast<u8*>(empty.AllocAligned(100, 128));
    EXPECT_EQ(0u, Addr(e) % 128);
    MemSet(e, 1, 100);
}

TEST(CTempHeapTest, RandomMixOfRequestsNeverOverlaps) {
    std::mt19937 rng(7);
    for (u32 blockSize : {64u, 4096u}) {
        CTempHeap heap(blockSize, 4, 17);
        CFilled filled;
        for (u32 i = 0; i < 2000; ++i) {
            u32 bytes = rng() % (blockSize + blockSize / 2);
            if (rng() % 2) {
                u32 align = 1u << (rng() % 8);
                void* p = heap.AllocAligned(bytes, align);
                ASSERT_EQ(0u, Addr(p) % align);
                filled.Add(p, bytes);
            } else {
                filled.Add(heap.Alloc(bytes), bytes);
            }
        }
        EXPECT_TRUE(filled.Intact()) << blockSize;
    }
}

TEST(CTempHeapTest, AlignedAllocationRejectsBadAlignments) {
    struct Case {
        u32 align;
        const char* text;
    } const cases[] = {
        {256, "align <= 128"},
        {0, "MathIsPow2(align)"},
        {24, "MathIsPow2(align)"},
    };
    for (const Case& c : cases) {
        CTempHeap heap(4, 17);
        EXPECT_ASSERT(heap.AllocAligned(8, c.align), c.text);
    }
}

TEST(CTempHeapTest, AllocZeroClearsRecycledMemory) {
    CTempHeap heap(128, 4, 17);
    for (u32 round = 0; round < 3; ++round) {
        u8* p = static_cast<u8*>(heap.AllocZero(100));
        for (u32 i = 0; i < 100; ++i)
            ASSERT_EQ(0, p[i]);
        MemSet(p, 0xAB, 100);
        heap.FreeAll();
    }
}

TEST(CTempHeapTest, FreeAllEmptiesTheHeapAndItStaysUsable) {
    CTempHeap heap(64, 4, 17);
    for (u32 i = 0; i < 50; ++i)
        heap.Alloc(i * 3);
    heap.FreeAll();
    EXPECT_EQ(0u, heap.GetBytesLeft());
    heap.FreeAll();
    u8* a = static_cast<u8*>(heap.Alloc(10));
    EXPECT_EQ(a + 10, heap.Alloc(4));
    EXPECT_EQ(50u, heap.GetBytesLeft());
}

// ---- CRollingTempHeap ------------------------------------------------------------------------

TEST(CRollingTempHeapTest, SmallAllocationsAreCarvedAndCounted) {
    CRollingTempHeap heap(4, 17);
    u8* a = static_cast<u8*>(heap.Alloc(100));
    u8* b = static_cast<u8*>(heap.Alloc(200));
    EXPECT_EQ(a + 100, b);
    EXPECT_EQ(0u, Addr(a) % 16);
    EXPECT_EQ(2u, heap.GetLiveCount());
    EXPECT_EQ(1u, heap.GetBlockCount());
    heap.Free(b);
    heap.Free(a);
    EXPECT_EQ(0u, heap.GetLiveCount());
}

TEST(CRollingTempHeapTest, FreeingTheLastAllocationOfTheCurrentBlockRewindsIt) {
    CRollingTempHeap heap(4, 17);
    void* a = heap.Alloc(1000);
    void* b = heap.Alloc(1000);
    heap.Free(a);
    EXPECT_NE(a, heap.Alloc(8)) << "a live allocation keeps the block where it was";
    heap.FreeAll();
    a = heap.Alloc(1000);
    b = heap.Alloc(1000);
    heap.Free(b);
    heap.Free(a);
    EXPECT_EQ(1u, heap.GetBlockCount());
    EXPECT_EQ(a, heap.Alloc(4000)) << "carving restarts at the data start";
}

TEST(CRollingTempHeapTest, AnOldBlockGoesWhenItsLastAllocationIsFreed) {
    CRollingTempHeap heap(4, 17);
    std::vector<void*> first;
    for (u32 i = 0; i < 4; ++i)
        first.push_back(heap.Alloc(1024));  // fills the first block exactly
    void* next = heap.Alloc(16);            // a second block becomes current
    EXPECT_EQ(2u, heap.GetBlockCount());
    for (void* p : first)
        heap.Free(p);
    EXPECT_EQ(1u, heap.GetBlockCount());
    heap.Free(next);
    EXPECT_EQ(1u, heap.GetBlockCount()) << "the current block is kept";
    EXPECT_EQ(0u, heap.GetLiveCount());
}

TEST(CRollingTempHeapTest, LargeAllocationGetsItsOwnBlockAndLeavesTheCurrentOne) {
    CRollingTempHeap heap(4, 17);
    u8* a = static_cast<u8*>(heap.Alloc(10));
    u8* big = static_cast<u8*>(heap.Alloc(10000));
    EXPECT_EQ(a + 10, heap.Alloc(10));
    EXPECT_EQ(2u, heap.GetBlockCount());
    MemSet(big, 0x5A, 10000);
    heap.Free(big);
    EXPECT_EQ(1u, heap.GetBlockCount());
    EXPECT_EQ(2u, heap.GetLiveCount());
}

TEST(CRollingTempHeapTest, PointersPastTheBlocksFirstPageFindTheirBlock) {
    std::mt19937 rng(3);
    CRollingTempHeap heap(4, 17);
    std::vector<void*> live;
    u32 pastFirstPage = 0;
    for (u32 round = 0; round < 20; ++round) {
        for (u32 i = 0; i < 200; ++i) {
            u32 align = 1u << (rng() % 8);
            u32 bytes = rng() % 3 ? rng() % 200 : 4096 + rng() % 3000;
            void* p = heap.AllocAligned(bytes, align);
            ASSERT_EQ(0u, Addr(p) % align);
            MemSet(p, u8(i), bytes);
            live.push_back(p);
        }
        // Pointers whose page differs from the page of the first allocation of their block exist
        // in every round: blocks are not page-aligned.
        std::shuffle(live.begin(), live.end(), rng);
        for (void* p : live) {
            if ((Addr(p) >> 12) != (Addr(live.front()) >> 12))
                ++pastFirstPage;
            heap.Free(p);
        }
        live.clear();
        ASSERT_EQ(0u, heap.GetLiveCount());
        ASSERT_LE(heap.GetBlockCount(), 1u);
    }
    EXPECT_GT(pastFirstPage, 0u);
}

TEST(CRollingTempHeapTest, EndOfASmallBlockLiesOnTheNextPageAndIsFound) {
    CRollingTempHeap heap(4, 17);
    std::vector<u8*> all;
    for (u32 i = 0; i < 64; ++i)
        all.push_back(static_cast<u8*>(heap.Alloc(64)));
    ASSERT_EQ(1u, heap.GetBlockCount());
    ASSERT_NE(Addr(all.front()) >> 12, Addr(all.back()) >> 12);
    heap.Free(all.back());  // on the page after the block's start page
    EXPECT_EQ(63u, heap.GetLiveCount());
    for (u32 i = 0; i + 1 < all.size(); ++i)
        heap.Free(all[i]);
    EXPECT_EQ(0u, heap.GetLiveCount());
}

TEST(CRollingTempHeapTest, BadFreesAssert) {
    CRollingTempHeap heap(4, 17);
    void* a = heap.Alloc(32);
    u8 unrelated[16];
    EXPECT_ASSERT(heap.Free(unrelated), "block");
    heap.Free(a);
    EXPECT_ASSERT(heap.Free(a), "block->count");
    EXPECT_ASSERT(heap.AllocAligned(8, 256), "align <= ROLLING_TEMP_MAX_ALIGN_ALLOC");
    EXPECT_ASSERT(heap.AllocAligned(8, 48), "MathIsPow2(align)");
}

TEST(CRollingTempHeapTest, StrDupCopiesTheTextWithItsTerminator) {
    CRollingTempHeap heap(4, 17);
    heap.Alloc(1);  // leaves the next address odd
    const wchar* text = u"Ov2 \u00e9t\u00e9";
    wchar* copy = heap.StrDup(text);
    EXPECT_NE(text, copy);
    EXPECT_EQ(0u, Addr(copy) % alignof(wchar));
    EXPECT_EQ(0, StrCmp(text, copy));
    EXPECT_EQ(2u, heap.GetLiveCount());
    heap.Free(copy);
}

TEST(CRollingTempHeapTest, FreeAllDropsEveryBlock) {
    CRollingTempHeap heap(4, 17);
    for (u32 i = 0; i < 100; ++i)
        heap.Alloc(i * 97);
    heap.FreeAll();
    EXPECT_EQ(0u, heap.GetBlockCount());
    EXPECT_EQ(0u, heap.GetLiveCount());
    void* p = heap.Alloc(8);
    heap.Free(p);
}

TEST(CRollingTempHeapTest, DestroyingWithLiveAllocationsReportsTheLeak) {
    Testing::CLogCapture log;
    {
        CRollingTempHeap heap(5, 136);
        heap.Alloc(10);
        heap.Alloc(5000);
        heap.Free(heap.Alloc(3));
    }
    {
        CRollingTempHeap clean(4, 17);
        clean.Free(clean.Alloc(10));
    }
    std::vector<std::string> lines = log.Utf8Lines(LOG_ERROR);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("RollingTempHeap Leak: 2 allocations, tags 5 136", lines[0]);
}

TEST(CRollingTempHeapTest, ThreadsAllocateAndFreeConcurrently) {
    CRollingTempHeap heap(4, 17);
    std::vector<std::thread> threads;
    for (u32 t = 0; t < 4; ++t) {
        threads.emplace_back([&heap, t] {
            std::mt19937 rng(t);
            std::vector<std::pair<u8*, u32>> mine;
            for (u32 i = 0; i < 3000; ++i) {
                if (mine.size() < 50 && rng() % 3) {
                    u32 bytes = 1 + rng() % (rng() % 10 ? 300 : 6000);
                    u8* p = static_cast<u8*>(heap.Alloc(bytes));
                    MemSet(p, u8(t + 1), bytes);
                    mine.push_back({p, bytes});
                } else if (!mine.empty()) {
                    auto [p, bytes] = mine.back();
                    mine.pop_back();
                    for (u32 k = 0; k < bytes; ++k)
                        ASSERT_EQ(u8(t + 1), p[k]);
                    heap.Free(p);
                }
            }
            for (auto [p, bytes] : mine)
                heap.Free(p);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(0u, heap.GetLiveCount());
    EXPECT_LE(heap.GetBlockCount(), 1u);
}

}  // namespace
