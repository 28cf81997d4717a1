#include "Services/Space/Space.h"

#include "Core/Basics/Mem.h"
#include "Core/Platform/Perf.h"
#include "Services/Space/Testing/SpaceTesting.h"
#include "Testing/Testing.h"

#include <cstring>
#include <thread>
#include <vector>

namespace {

class SpaceTest : public ::testing::Test {
protected:
    void SetUp() override { SpaceResetForTests(); }
    void TearDown() override { SpaceResetForTests(); }

    static u32 Spaces() { return PerfGetValue(PERF_SPACES); }
    static u32 FreeSpaces() { return PerfGetValue(PERF_SPACES_FREE); }
};

TEST_F(SpaceTest, CacheableSizeIsReusedAndLargerSizeIsFreedAtOnce) {
    void* a = SpaceAlloc(SPACE_CACHE_MAX_BYTES, false, 0x3A, 12);
    SpaceFree(a);
    EXPECT_EQ(FreeSpaces(), 1u);
    void* b = SpaceAlloc(SPACE_CACHE_MAX_BYTES, false, 0x3A, 12);
    EXPECT_EQ(b, a);
    EXPECT_EQ(FreeSpaces(), 0u);

    // One byte more never takes a cached space, and goes away as soon as it is released.
    SpaceFree(b);
    void* big = SpaceAlloc(SPACE_CACHE_MAX_BYTES + 1, false, 0x3A, 12);
    EXPECT_NE(big, a);
    EXPECT_EQ(Spaces(), 2u);
    EXPECT_EQ(FreeSpaces(), 1u);
    SpaceFree(big);
    EXPECT_EQ(Spaces(), 1u);
    EXPECT_EQ(FreeSpaces(), 1u);
}

TEST_F(SpaceTest, LargestFreeSpaceServesARequestAndIsResizedWhenTooSmall) {
    void* small = SpaceAlloc(100, false, 1, 4);
    void* large = SpaceAlloc(5000, false, 1, 4);
    SpaceFree(small);
    SpaceFree(large);

    void* got = SpaceAlloc(200, false, 1, 4);
    EXPECT_EQ(got, large);
    EXPECT_EQ(MemSize(got), 5000u);  // the space keeps its larger size
    SpaceFree(got);

    void* resized = SpaceAlloc(6000, false, 1, 4);
    EXPECT_EQ(MemSize(resized), 6000u);
    EXPECT_NE(resized, small);
    EXPECT_EQ(Spaces(), 2u);  // resized, not added
    EXPECT_EQ(FreeSpaces(), 1u);
    std::memset(resized, 0xAB, 6000);  // the whole block is usable
    SpaceFree(resized);
    // The resized block is found again by its new address.
    EXPECT_EQ(FreeSpaces(), 2u);
    EXPECT_EQ(SpaceAlloc(6000, false, 1, 4), resized);
    SpaceFree(resized);
}

TEST_F(SpaceTest, ZeroFlagClearsAReusedBlock) {
    u8* first = static_cast<u8*>(SpaceAlloc(256, false, 0, 0));
    std::memset(first, 0xCD, 256);
    SpaceFree(first);
    u8* again = static_cast<u8*>(SpaceAlloc(256, true, 0, 0));
    ASSERT_EQ(again, first);
    EXPECT_TRUE(MemIsZero(again, 256));
    SpaceFree(again);
}

TEST_F(SpaceTest, MisuseAsserts) {
    EXPECT_ASSERT(SpaceAlloc(0, false, 0, 0), "bytes > 0");
    int local = 0;
    EXPECT_ASSERT(SpaceFree(&local), "space");
    void* block = SpaceAlloc(64, false, 0, 0);
    SpaceFree(block);
    EXPECT_ASSERT(SpaceFree(block), "!priority->IsLinked()");
    EXPECT_EQ(FreeSpaces(), 1u);  // still one free space, queued once
    void* big = SpaceAlloc(SPACE_CACHE_MAX_BYTES + 1, false, 0, 0);
    SpaceFree(big);
    EXPECT_ASSERT(SpaceFree(big), "space");
    // The cache still works after the failures.
    EXPECT_EQ(SpaceAlloc(64, false, 0, 0), block);
    SpaceFree(block);
}

TEST_F(SpaceTest, ExitCheckReportsASpaceStillHeld) {
    void* kept = SpaceAlloc(32, false, 0, 0);
    void* released = SpaceAlloc(32, false, 0, 0);
    SpaceFree(released);
    (void)kept;
    EXPECT_ASSERT_RETURNS(SpaceResetForTests(), "spaceReleased");
    EXPECT_EQ(Spaces(), 0u);  // everything freed after the report
}

TEST_F(SpaceTest, ThreadsShareTheCacheWithoutHandingOutABlockTwice) {
    constexpr int THREADS = 4;
    std::vector<std::thread> threads;
    std::atomic<int> errors{0};
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t, &errors] {
            for (int i = 0; i < 2000; ++i) {
                u32 bytes = 16 + u32((i * 37 + t * 11) % 3000);
                u8* block = static_cast<u8*>(SpaceAlloc(bytes, false, u32(t), 0));
                std::memset(block, t + 1, bytes);
                std::this_thread::yield();
                for (u32 j = 0; j < bytes; j += 97)
                    if (block[j] != t + 1)
                        ++errors;
                SpaceFree(block);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(Spaces(), FreeSpaces());
    EXPECT_LE(Spaces(), u32(THREADS));
}

}  // namespace
