#include "Core/Basics/Mem.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Testing/Testing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#if OV_SANITIZE
#include <malloc.h>
#else
#include <gperftools/malloc_extension.h>
#include <gperftools/tcmalloc.h>
#include <sys/resource.h>
#endif

namespace {

#if OV_SANITIZE
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// The header words before every block.
u32 HeaderSize(const void* p) {
    u32 v;
    memcpy(&v, static_cast<const u8*>(p) - 8, 4);
    return v;
}
u32 HeaderOffset(const void* p) {
    u32 v;
    memcpy(&v, static_cast<const u8*>(p) - 4, 4);
    return v;
}
const void* RawBlock(const void* p) {
    return static_cast<const u8*>(p) - HeaderOffset(p);
}

size_t HeapUsable(const void* raw) {
#if OV_SANITIZE
    return malloc_usable_size(const_cast<void*>(raw));
#else
    return tc_malloc_size(const_cast<void*>(raw));
#endif
}

// The C library's compare, the reference order for MemCmp.
int MemcmpSign(const u8* a, const u8* b, u32 n) {
    int r = memcmp(a, b, n);
    return (r > 0) - (r < 0);
}

}  // namespace

// ---- Allocator ---------------------------------------------------------------------------------

TEST(MemAlloc, BlocksAreAlignedSizedAndCarryTheHeader) {
    std::mt19937 rng(1);
    std::vector<void*> blocks;
    std::vector<u32> sizes = {0, 0, 0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 100, 4096, 65536, 1 << 20};
    for (int i = 0; i < 500; ++i)
        sizes.push_back(rng() % 3000);
    for (u32 size : sizes) {
        void* p = MemAlloc(size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<unsigned_ptr>(p) % 16, 0u) << size;
        EXPECT_EQ(MemSize(p), size);
        EXPECT_EQ(HeaderSize(p), size);
        u32 offset = HeaderOffset(p);
        EXPECT_GE(offset, 8u);
        EXPECT_LE(offset, 16u);
        EXPECT_GE(HeapUsable(RawBlock(p)), offset + size_t(size));
        memset(p, 0xCD, size);  // the whole requested size is writable
        blocks.push_back(p);
    }
    // Zero-byte blocks are real, distinct blocks like every other.
    std::set<void*> distinct(blocks.begin(), blocks.end());
    EXPECT_EQ(distinct.size(), blocks.size());
    for (void* p : blocks)
        MemFree(p);
    MemFree(nullptr);
}

TEST(MemAlloc, ZeroFillHoldsWhenTheHeapReusesFreedBlocks) {
    for (u32 size : {0u, 1u, 24u, 48u, 200u, 1000u, 5000u, 70000u}) {
        std::set<void*> dirtied;
        for (int round = 0; round < 4; ++round) {
            std::vector<void*> blocks;
            for (int i = 0; i < 64; ++i) {
                void* p = MemAlloc(size, round % 2 == 1);
                if (round % 2 == 1) {
                    EXPECT_TRUE(MemIsZero(p, size)) << "size " << size;
                } else {
                    memset(p, 0xAB, size);
                    dirtied.insert(p);
                }
                blocks.push_back(p);
            }
            // Zeroed rounds must get some of the dirtied blocks back, else the test proves
            // nothing. (The sanitizer holds freed blocks back, and fills new ones instead.)
            if (!SANITIZED && round % 2 == 1 && size > 0) {
                int reused = 0;
                for (void* p : blocks)
                    reused += dirtied.count(p) ? 1 : 0;
                EXPECT_GT(reused, 0) << "size " << size;
            }
            for (void* p : blocks)
                MemFree(p);
        }
    }
}

TEST(MemAlloc, HeapAllocRefusesTheLimitWithoutReporting) {
    EXPECT_EQ(MemHeapAlloc(MAX_ALLOC), nullptr);
    EXPECT_EQ(MemHeapAlloc(0xFFFFFFFF, true), nullptr);
    EXPECT_TRUE(Testing::TakeReports().empty());
    void* p = MemHeapAlloc(40, true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MemSize(p), 40u);
    EXPECT_TRUE(MemIsZero(p, 40));
    MemFree(p);
}

// Sizes from outside counts: the products that wrapped 32 bits (2^27 entries of 32 bytes, 2^29
// of 8) or 64 bits are refused, and so is anything the allocator's limit would end the process
// for once a heap adds its header.
TEST(MemArrayBytes, RefusesProductsPastTheLimitInsteadOfWrapping) {
    const struct {
        u64 count;
        u64 itemBytes;
        bool ok;
        u32 bytes;
    } cases[] = {
        {0, 32, true, 0},
        {0xFFFFFFFFull, 0, true, 0},
        {3, 32, true, 96},
        {MAX_ALLOC_FROM_DATA, 1, true, MAX_ALLOC_FROM_DATA},
        {MAX_ALLOC_FROM_DATA + 1ull, 1, false, 0},
        {MAX_ALLOC_FROM_DATA / 8, 8, true, MAX_ALLOC_FROM_DATA / 8 * 8},
        {MAX_ALLOC, 1, false, 0},
        {1ull << 27, 32, false, 0},       // u32(count * 32) is 0
        {(1ull << 27) + 1, 32, false, 0}, // u32(count * 32) is 32
        {1ull << 29, 8, false, 0},
        {0xFFFFFFFFull, 0xFFFFFFFFull, false, 0},
        {1ull << 63, 2, false, 0},        // wraps 64 bits to 0
        {~0ull, ~0ull, false, 0},         // wraps 64 bits to 1
    };
    for (const auto& c : cases) {
        u32 bytes = 12345;
        EXPECT_EQ(MemArrayBytes(c.count, c.itemBytes, &bytes), c.ok) << c.count << " x " << c.itemBytes;
        EXPECT_EQ(bytes, c.bytes) << c.count << " x " << c.itemBytes;
    }
    static_assert(MAX_ALLOC_FROM_DATA < MAX_ALLOC);
}

TEST(MemAlloc, RequestAtTheLimitAsserts) {
    // Raised as an exception by the assertion, before anything is allocated.
    EXPECT_ASSERT(MemAlloc(MAX_ALLOC), "bytes < MAX_ALLOC");
    EXPECT_ASSERT(MemAlloc(0xFFFFFFFF), "bytes < MAX_ALLOC");
}

namespace {

// Reports as "Report(<type>): <message>" on standard error; assertions return to their caller,
// other reports end the process (assert behaviour 0).
u32 PrintingAssertReturnHandler(IErrorInfo* info) {
    fprintf(stderr, "Report(%u): %s\n", u32(info->GetType()), info->GetMessage());
    fflush(stderr);
    return info->GetType() == ERROR_TYPE_ASSERTION ? 1 : 0;
}
void IgnoreBreak(u32) {}

void UseAssertionsThatReturn() {
    ErrorResetForTests();
    ErrorSetHandlers(PrintingAssertReturnHandler, nullptr, ERROR_ASSERT_TERMINATE,
                     ERROR_EXCEPT_DEFAULT);
    ErrorSetBreakHookForTests(IgnoreBreak);
}

}  // namespace

TEST(MemAllocDeathTest, RequestAtTheLimitEndsTheProcessAtTheAssertion) {
    // As the client runs: the raised assertion is the one report, and it ends the process.
    EXPECT_OV_DEATH(MemAlloc(MAX_ALLOC),
                    Testing::ReportPattern(ERROR_TYPE_ASSERTION, "bytes < MAX_ALLOC"));
}

TEST(MemAllocDeathTest, RequestAtTheLimitIsAFailedAllocationWhenTheAssertionReturns) {
    for (u32 bytes : {MAX_ALLOC, 0xFFFFFFFFu}) {
        std::string pattern =
            Testing::ReportPattern(ERROR_TYPE_ASSERTION, "bytes < MAX_ALLOC\n") +
            Testing::ReportPattern(ERROR_TYPE_OUT_OF_MEMORY,
                                   "Heap, bytes=" + std::to_string(bytes) + "\n");
        EXPECT_OV_DEATH(UseAssertionsThatReturn(); MemAlloc(bytes), pattern);
    }
}

#if !OV_SANITIZE
TEST(MemAllocDeathTest, HeapExhaustionIsFatal) {
    // A request below the limit that the heap cannot meet: the address space is capped.
    EXPECT_OV_DEATH(rlimit limit = {size_t(1) << 30, size_t(1) << 30};
                    setrlimit(RLIMIT_AS, &limit); MemAlloc(0x7FFFFFF0),
                    Testing::ReportPattern(ERROR_TYPE_OUT_OF_MEMORY, "Heap, bytes=2147483632\n"));
}

TEST(MemAlloc, TcmallocIsTheHeapUnderneath) {
    void* p = MemAlloc(100);
    const void* raw = RawBlock(p);
    EXPECT_EQ(MallocExtension::instance()->GetOwnership(raw), MallocExtension::kOwned);
    size_t allocated = 0;
    ASSERT_TRUE(MallocExtension::instance()->GetNumericProperty(
        "generic.current_allocated_bytes", &allocated));
    EXPECT_GT(allocated, 0u);
    EXPECT_EQ(MallocExtension::instance()->GetAllocatedSize(raw), tc_malloc_size(const_cast<void*>(raw)));
    MemFree(p);
}
#endif

#if !OV_SANITIZE
// MemFree frees 16 bytes before the block without waiting for the offset word when the word says
// 16, and where the word says otherwise. Every raw block must go back: the heap's count of bytes
// in use returns to where it started, after blocks of every kind and size, resized in place
// (grown and shrunk), and freed in an order other than that of their allocation.
TEST(MemFree, ReturnsEveryRawBlockToTheHeap) {
    auto inUse = [] {
        size_t bytes = 0;
        EXPECT_TRUE(MallocExtension::instance()->GetNumericProperty(
            "generic.current_allocated_bytes", &bytes));
        return bytes;
    };
    // The count is process-wide, and a thread of the test program that is still starting (the
    // error core's reporter) may allocate meanwhile. The same round is repeated: a block that
    // does not go back is missing in every round, another thread's allocation in one at most.
    auto round = [&] {
        std::mt19937 rng(7);
        std::vector<u32> sizes = {0, 1, 15, 16, 17, 1000, 1024, 1025, 4096, 40000, 300000, 2 << 20};
        for (int i = 0; i < 2000; ++i)
            sizes.push_back(rng() % 2048);
        std::vector<void*> blocks;
        blocks.reserve(sizes.size());
        const size_t before = inUse();
        for (size_t i = 0; i < sizes.size(); ++i) {
            const u32 size = sizes[i];
            void* p = i % 3 == 0 ? MemAlloc(size, true) : i % 3 == 1 ? MemAlloc(size) : MemHeapAlloc(size);
            EXPECT_NE(p, nullptr);
            EXPECT_EQ(HeaderOffset(p), 16u);  // both heaps align their blocks to 16
            if (i % 5 == 0)
                MemReallocInPlace(p, size / 2);
            else if (i % 5 == 1)
                MemReallocInPlace(p, size + 8);
            blocks.push_back(p);
        }
        std::shuffle(blocks.begin(), blocks.end(), rng);
        for (void* p : blocks)
            MemFree(p);
        return i64(inUse()) - i64(before);
    };
    std::vector<i64> differences;
    for (int i = 0; i < 3 && (differences.empty() || differences.back() != 0); ++i)
        differences.push_back(round());
    EXPECT_EQ(differences.back(), 0) << ::testing::PrintToString(differences);
}
#endif

TEST(MemReallocInPlace, GrowsUpToTheRawBlockAndNeverMoves) {
    for (u32 size : {0u, 1u, 20u, 100u, 1000u, 40000u}) {
        void* p = MemAlloc(size);
        u32 offset = HeaderOffset(p);
        size_t usable = HeapUsable(RawBlock(p));
        u32 fits = u32(usable - offset);
        ASSERT_GE(fits, size);
        // Growing past the raw block fails and keeps the size.
        EXPECT_FALSE(MemReallocInPlace(p, fits + 1));
        EXPECT_EQ(MemSize(p), size);
        // Up to its end it succeeds in place.
        EXPECT_TRUE(MemReallocInPlace(p, fits));
        EXPECT_EQ(MemSize(p), fits);
        memset(p, 0x5A, fits);
        EXPECT_TRUE(MemReallocInPlace(p, 0));
        EXPECT_EQ(MemSize(p), 0u);
        EXPECT_FALSE(MemReallocInPlace(p, 0x10000000));
        EXPECT_EQ(MemSize(p), 0u);
        EXPECT_EQ(HeaderOffset(p), offset);
        MemFree(p);
    }
}

TEST(MemReallocInPlace, AssertsItsArguments) {
    EXPECT_ASSERT(MemReallocInPlace(nullptr, 4), "ptr");
    void* p = MemAlloc(8);
    EXPECT_ASSERT(MemReallocInPlace(p, MAX_ALLOC), "bytes < MAX_ALLOC");
    EXPECT_EQ(MemSize(p), 8u);
    MemFree(p);
}

TEST(MemRealloc, AllocatesResizesInPlaceOrMovesKeepingTheContent) {
    // Null allocates.
    u8* p = static_cast<u8*>(MemRealloc(nullptr, 10));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MemSize(p), 10u);
    for (u32 i = 0; i < 10; ++i)
        p[i] = u8(i + 1);
    // Shrinking stays in place.
    EXPECT_EQ(MemRealloc(p, 4), p);
    EXPECT_EQ(MemSize(p), 4u);
    // Growing far past the raw block moves and copies the old size.
    u8* q = static_cast<u8*>(MemRealloc(p, 100000));
    EXPECT_NE(q, p);
    EXPECT_EQ(MemSize(q), 100000u);
    EXPECT_EQ(reinterpret_cast<unsigned_ptr>(q) % 16, 0u);
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(q[i], i + 1);
    memset(q, 0x77, 100000);
    // Shrinking a large block to a small size keeps the first bytes.
    u8* r = static_cast<u8*>(MemRealloc(q, 3));
    EXPECT_EQ(MemSize(r), 3u);
    EXPECT_EQ(r[0], 0x77);
    EXPECT_EQ(r[2], 0x77);
    MemFree(r);
}

TEST(MemDup, CopiesIntoANewBlock) {
    const char text[] = "duplicate me";
    char* d = static_cast<char*>(MemDup(text, sizeof(text)));
    EXPECT_NE(d, text);
    EXPECT_EQ(MemSize(d), sizeof(text));
    EXPECT_STREQ(d, text);
    MemFree(d);
    void* empty = MemDup(nullptr, 0);
    EXPECT_EQ(MemSize(empty), 0u);
    MemFree(empty);
}

// ---- Byte-block utilities ----------------------------------------------------------------------

TEST(MemCmp, OrdersByTheFirstDifferingUnsignedByte) {
    // Blocks differing only in their seventh byte, 0x80 against 0x7F.
    u8 a[12] = {1, 2, 3, 4, 5, 6, 0x80, 8, 9, 10, 11, 12};
    u8 b[12] = {1, 2, 3, 4, 5, 6, 0x7F, 8, 9, 10, 11, 12};
    EXPECT_EQ(MemCmp(a, b, 12), 1);
    EXPECT_EQ(MemCmp(b, a, 12), -1);
    EXPECT_EQ(MemCmp(a, b, 6), 0);
    EXPECT_EQ(MemCmp(a, a, 12), 0);
    EXPECT_EQ(MemCmp(nullptr, nullptr, 0), 0);
}

TEST(MemCmp, OrdersAsTheLibraryCompareDoes) {
    // Every length to 100 (past the switch to the library compare), every alignment offset, a
    // difference at every position, including one where a later byte would order the other way
    // if the words were compared as little-endian integers.
    std::mt19937 rng(7);
    std::vector<u8> bufA(140), bufB(140);
    const u8 pairs[][2] = {{0x80, 0x7F}, {0x7F, 0x80}, {0x00, 0xFF}, {0x01, 0x00}, {0xFE, 0xFF}};
    for (u32 len = 0; len <= 100; ++len) {
        for (u32 align = 0; align < 8; ++align) {
            u8* a = bufA.data() + align;
            u8* b = bufB.data() + (7 - align);
            for (u32 i = 0; i < len; ++i)
                a[i] = b[i] = u8(rng());
            ASSERT_EQ(MemCmp(a, b, len), 0);
            for (u32 pos = 0; pos < len; ++pos) {
                for (const auto& pair : pairs) {
                    u8 keepA = a[pos], keepB = b[pos];
                    a[pos] = pair[0];
                    b[pos] = pair[1];
                    // A later difference the other way must not matter.
                    u32 later = pos + 1 + rng() % 8;
                    u8 laterA = 0, laterB = 0;
                    if (later < len) {
                        laterA = a[later];
                        laterB = b[later];
                        a[later] = pair[1] ^ 0x81;
                        b[later] = pair[0] ^ 0x81;
                    }
                    ASSERT_EQ(MemCmp(a, b, len), MemcmpSign(a, b, len))
                        << "len " << len << " pos " << pos << " align " << align;
                    ASSERT_EQ(MemCmp(b, a, len), MemcmpSign(b, a, len));
                    if (later < len) {
                        a[later] = laterA;
                        b[later] = laterB;
                    }
                    a[pos] = keepA;
                    b[pos] = keepB;
                }
            }
        }
    }
    // Random blocks over a small alphabet, so that long common prefixes are frequent.
    for (int round = 0; round < 20000; ++round) {
        u32 len = rng() % 80;
        for (u32 i = 0; i < len; ++i) {
            bufA[i] = u8(0x7E + rng() % 4);
            bufB[i] = rng() % 8 ? bufA[i] : u8(0x7E + rng() % 4);
        }
        ASSERT_EQ(MemCmp(bufA.data(), bufB.data(), len), MemcmpSign(bufA.data(), bufB.data(), len))
            << "round " << round;
    }
}

TEST(MemIsZero, FindsAnyNonZeroByteAndNothingOutsideTheBlock) {
    std::vector<u8> buf(160);
    for (u32 len = 0; len <= 100; ++len) {
        for (u32 align = 0; align < 8; ++align) {
            // Sentinels around the block must not count.
            std::fill(buf.begin(), buf.end(), 0xEE);
            u8* block = buf.data() + 16 + align;
            memset(block, 0, len);
            ASSERT_TRUE(MemIsZero(block, len)) << "len " << len << " align " << align;
            for (u32 pos = 0; pos < len; ++pos) {
                for (u8 v : {u8(0x01), u8(0x80), u8(0xFF)}) {
                    block[pos] = v;
                    ASSERT_FALSE(MemIsZero(block, len)) << "len " << len << " pos " << pos;
                    block[pos] = 0;
                }
            }
        }
    }
}

TEST(MemUtilities, FillsAndCopiesStayInsideTheirRange) {
    u8 buf[64];
    memset(buf, 0xEE, sizeof(buf));
    MemSet(buf + 3, 0x5C, 20);
    MemZeroSmall(buf + 5, 3);
    MemZero(buf + 10, 4);
    for (u32 i = 0; i < 64; ++i) {
        u8 expected = 0xEE;
        if (i >= 3 && i < 23)
            expected = 0x5C;
        if ((i >= 5 && i < 8) || (i >= 10 && i < 14))
            expected = 0;
        EXPECT_EQ(buf[i], expected) << i;
    }
    // Overlapping moves both ways.
    u8 ref[64];
    for (u32 i = 0; i < 64; ++i)
        buf[i] = ref[i] = u8(i);
    MemMove(buf + 5, buf, 40);
    memmove(ref + 5, ref, 40);
    EXPECT_EQ(memcmp(buf, ref, 64), 0);
    MemMove(buf, buf + 7, 40);
    memmove(ref, ref + 7, 40);
    EXPECT_EQ(memcmp(buf, ref, 64), 0);
    MemCopy(buf, ref + 50, 14);
    EXPECT_EQ(memcmp(buf, ref + 50, 14), 0);
    // Empty operations accept null.
    MemCopy(nullptr, nullptr, 0);
    MemMove(nullptr, nullptr, 0);
    MemZero(nullptr, 0);
    MemZeroSmall(nullptr, 0);
    EXPECT_TRUE(MemIsZero(nullptr, 0));
}
