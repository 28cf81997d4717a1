#include "Engine/Gr/Img/Img.h"

#include "Core/Basics/Mem.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct LayoutCase {
    u32 entryBytes;
    u32 format;
    ImgDims dims;
    u32 levels;
    u32 slots;
    u64 total;
    std::vector<u64> offsets;  // level 0 first
};

TEST(ImgMemTest, LayoutsForFourAndEightByteEntries) {
    const LayoutCase cases[] = {
        {4, GR_FORMAT_ARGB_8888, {4, 4}, 3, 12, 144, {80, 64, 48}},
        {4, GR_FORMAT_DXT1, {8, 8}, 2, 12, 96, {64, 48}},
        {4, GR_FORMAT_ARGB_8888, {128, 128}, 8, 16, 0, {}},
        {4, GR_FORMAT_ARGB_8888, {2048, 2048}, 11, 16, 0, {}},
        {4, GR_FORMAT_ARGB_8888, {4096, 4096}, 13, 20, 0, {}},
        {8, GR_FORMAT_ARGB_8888, {4, 4}, 3, 12, 192, {128, 112, 96}},
        {8, GR_FORMAT_DXT1, {8, 8}, 2, 12, 144, {112, 96}},
        {8, GR_FORMAT_ARGB_8888, {128, 128}, 8, 14, 0, {}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.entryBytes << " " << c.format << " " << c.levels);
        u32 slots = ImgMemDefaultSlots(c.levels, c.entryBytes);
        EXPECT_EQ(c.slots, slots);
        u64 tableBytes = 0, offsets[40] = {};
        const u64 total = ImgMemCalcLayoutEx(ImgFmtGetBitsPerPixel(c.format), ImgFmtGetBlockDims(c.format), c.dims,
                                             c.levels, &slots, &tableBytes, 16, c.entryBytes, offsets);
        EXPECT_EQ(c.slots, slots);
        EXPECT_EQ(u64(c.slots) * c.entryBytes, tableBytes);
        if (c.total) {
            EXPECT_EQ(c.total, total);
        }
        for (size_t i = 0; i < c.offsets.size(); ++i)
            EXPECT_EQ(c.offsets[i], offsets[i]) << "level " << i;
    }
    // The cube of ARGB 8888 (4, 4), 3 levels: 6 faces of 144 bytes behind a 32-byte header with
    // 4-byte entries; 48 bytes of header with this build's pointers.
    u32 slots = ImgMemDefaultSlots(3, 4);
    u64 tableBytes;
    const u64 face4 = ImgMemCalcLayoutEx(32, {1, 1}, {4, 4}, 3, &slots, &tableBytes, 16, 4);
    EXPECT_EQ(896u, 6 * face4 + ((6 * 4 + 15) & ~15u));
    EXPECT_EQ(48u, IMG_MEM_CUBE_HEADER);
}

TEST(ImgMemTest, AllocationSetsTheTableItsLevelsAndNulls) {
    void* block = ImgMemAlloc(GR_FORMAT_ARGB_8888, ImgDims{4, 4}, 0);
    u8* const* table = static_cast<u8* const*>(block);
    const u8* base = static_cast<const u8*>(block);
    EXPECT_EQ(192u, MemSize(block));
    EXPECT_EQ(base + 128, table[0]);
    EXPECT_EQ(base + 112, table[1]);
    EXPECT_EQ(base + 96, table[2]);
    for (u32 i = 3; i < 12; ++i)
        EXPECT_EQ(nullptr, table[i]) << i;
    EXPECT_TRUE(ImgMemValidate(block, GR_FORMAT_ARGB_8888, ImgDims{4, 4}, 0, false));
    ImgMemFree(block);
    ImgMemFree(nullptr);

    void* cube = ImgMemAllocCube(GR_FORMAT_ARGB_8888, ImgDims{4, 4}, 3);
    EXPECT_EQ(6u * 192 + 48, MemSize(cube));
    for (u32 face = 0; face < 6; ++face) {
        u8* faceBase = static_cast<u8**>(cube)[face];
        EXPECT_EQ(static_cast<u8*>(cube) + 48 + face * 192, faceBase);
        EXPECT_EQ(faceBase + 96, reinterpret_cast<u8**>(faceBase)[2]);
    }
    EXPECT_TRUE(ImgMemValidateCube(cube, GR_FORMAT_ARGB_8888, ImgDims{4, 4}, 3));
    static_cast<u8**>(cube)[3] += 16;
    EXPECT_FALSE(ImgMemValidateCube(cube, GR_FORMAT_ARGB_8888, ImgDims{4, 4}, 3));
    ImgMemFree(cube);

    const u32 dims3[3] = {4, 4, 3};
    void* slices = ImgMemAllocSlices(GR_FORMAT_L_8, dims3, 0);
    // 3 levels of L 8: 1, 4 and 16 bytes, each rounded to 16, behind a 96-byte table.
    EXPECT_EQ(32u + 3 * (96 + 48), MemSize(slices));
    for (u32 slice = 0; slice < 3; ++slice) {
        u8* sliceBase = static_cast<u8**>(slices)[slice];
        EXPECT_EQ(static_cast<u8*>(slices) + 32 + slice * 144, sliceBase);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(reinterpret_cast<u8**>(sliceBase)[0]) % 16);
        EXPECT_EQ(sliceBase + 128, reinterpret_cast<u8**>(sliceBase)[0]);
    }
    ImgMemFree(slices);
    EXPECT_ASSERT(ImgMemAllocSlices(GR_FORMAT_DXT1, dims3, 0),
                  "!(ImgFmtClassify(format) & (IMG_FMT_PALETTED | IMG_FMT_COMPRESSED))");
    EXPECT_ASSERT(ImgMemAllocCube(GR_FORMAT_P_8, ImgDims{4, 4}, 0), "!(ImgFmtClassify(format) & IMG_FMT_PALETTED)");
    EXPECT_ASSERT(ImgMemAllocBpp(32, ImgDims{3, 4}, ImgDims{4, 4}, 0, false, false), "MathIsPow2(blockSize.x)");
}

TEST(ImgMemTest, FallibleAllocationOfAnImpossibleSizeReturnsNull) {
    EXPECT_EQ(nullptr, ImgMemAllocEx(GR_FORMAT_ARGB_16161616F, ImgDims{0x10000, 0x10000}, 1, true, false));
    EXPECT_EQ(nullptr, ImgMemAllocEx(GR_FORMAT_ARGB_8888, ImgDims{0xFFFFFFFF, 0xFFFFFFFF}, 0, true, true));
    void* zeroed = ImgMemAllocEx(GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 0, true, true);
    ASSERT_NE(nullptr, zeroed);
    const u8* level0 = static_cast<u8* const*>(zeroed)[0];
    for (u32 i = 0; i < 256; ++i)
        ASSERT_EQ(0, level0[i]);
    ImgMemFree(zeroed);
}

// Fills every level of a chain with bytes that name the level and the offset.
void FillLevels(void* block, u32 format, ImgDims dims, u32 levels, u32 seed) {
    for (u32 level = 0; level < levels; ++level) {
        u8* p = static_cast<u8**>(block)[level];
        const u64 bytes = ImgCalcLevelBytes(format, dims, level);
        for (u64 i = 0; i < bytes; ++i)
            p[i] = u8(seed * 31 + level * 7 + i);
    }
}

TEST(ImgMemTest, ResizeKeepsTheSharedLevelsByteForByte) {
    // 10 levels of 512 x 512 shrunk to 8: the old levels 2 to 9 become the new 0 to 7.
    const ImgDims big{512, 512}, small{128, 128};
    void* block = ImgMemAlloc(GR_FORMAT_ARGB_4444, big, 10);
    FillLevels(block, GR_FORMAT_ARGB_4444, big, 10, 1);
    std::vector<std::vector<u8>> old;
    for (u32 level = 0; level < 10; ++level) {
        const u8* p = static_cast<u8**>(block)[level];
        old.emplace_back(p, p + ImgCalcLevelBytes(GR_FORMAT_ARGB_4444, big, level));
    }
    void* shrunk = ImgMemResizeLevels(block, GR_FORMAT_ARGB_4444, small, 8);
    EXPECT_EQ(block, shrunk);  // the allocator can always shrink in place
    EXPECT_TRUE(ImgMemValidate(shrunk, GR_FORMAT_ARGB_4444, small, 8, false));
    for (u32 level = 0; level < 8; ++level) {
        const u8* p = static_cast<u8**>(shrunk)[level];
        EXPECT_EQ(0, std::memcmp(old[level + 2].data(), p, old[level + 2].size())) << level;
    }
    // Growing back to 10 keeps them as levels 2 to 9, moved or not.
    void* grown = ImgMemResizeLevels(shrunk, GR_FORMAT_ARGB_4444, big, 10);
    EXPECT_TRUE(ImgMemValidate(grown, GR_FORMAT_ARGB_4444, big, 10, false));
    for (u32 level = 2; level < 10; ++level) {
        const u8* p = static_cast<u8**>(grown)[level];
        EXPECT_EQ(0, std::memcmp(old[level].data(), p, old[level].size())) << level;
    }
    ImgMemFree(grown);
}

TEST(ImgMemTest, ResizeInPlaceWhenTheTableHasRoomAndTheAllocatorAllows) {
    // 8 levels have 14 slots here: 12 levels fit the table, 16 do not.
    void* block = ImgMemAlloc(GR_FORMAT_L_8, ImgDims{128, 1}, 8);
    FillLevels(block, GR_FORMAT_L_8, ImgDims{128, 1}, 8, 2);
    const u32 before = MemSize(block);
    void* twelve = ImgMemResizeLevels(block, GR_FORMAT_L_8, ImgDims{2048, 1}, 12);
    if (twelve == block) {
        EXPECT_GT(MemSize(twelve), before);
    }
    EXPECT_TRUE(ImgMemValidate(twelve, GR_FORMAT_L_8, ImgDims{2048, 1}, 12, false));
    void* eight = ImgMemResizeLevels(twelve, GR_FORMAT_L_8, ImgDims{128, 1}, 8);
    EXPECT_EQ(twelve, eight);
    void* sixteen = ImgMemResizeLevels(eight, GR_FORMAT_L_8, ImgDims{32768, 1}, 16);
    EXPECT_NE(eight, sixteen);
    EXPECT_TRUE(ImgMemValidate(sixteen, GR_FORMAT_L_8, ImgDims{32768, 1}, 16, false));
    ImgMemFree(sixteen);

    // A small chain inside a block the heap made larger grows without moving.
    void* small = ImgMemAlloc(GR_FORMAT_L_8, ImgDims{2, 2}, 0);
    void* same = ImgMemResizeLevels(small, GR_FORMAT_L_8, ImgDims{4, 4}, 0);
    if (same == small) {
        EXPECT_TRUE(ImgMemValidate(same, GR_FORMAT_L_8, ImgDims{4, 4}, 0, false));
    }
    ImgMemFree(same);
}

// A block of `extra` spare bytes after a chain of ARGB 8888 (8, 8), copied by hand.
void* BlockWithSpare(u32 extra) {
    void* model = ImgMemAlloc(GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 0);
    const u32 size = MemSize(model);
    u8* block = static_cast<u8*>(MemAlloc(size + extra, true));
    std::memcpy(block, model, size);
    for (u32 i = 0; i < 4; ++i)
        reinterpret_cast<u8**>(block)[i] = reinterpret_cast<u8**>(block)[i]
                                               ? block + (static_cast<u8**>(model)[i] - static_cast<u8*>(model))
                                               : nullptr;
    ImgMemFree(model);
    return block;
}

TEST(ImgMemTest, ValidationRejectsWhatAllocationWouldNotMake) {
    struct Case {
        const char* what;
        u32 extra;
        bool slack;
        void (*spoil)(u8** table, u8* base);
        bool valid;
    };
    const Case cases[] = {
        {"as made", 0, false, nullptr, true},
        {"4096 spare bytes", 4096, false, nullptr, true},
        {"4097 spare bytes", 4097, false, nullptr, false},
        {"4097 spare bytes with slack", 4097, true, nullptr, true},
        {"first entry null", 0, false, [](u8** t, u8*) { t[0] = nullptr; }, false},
        {"level 1 misplaced", 0, false, [](u8** t, u8*) { t[1] += 16; }, false},
        {"an entry after the last level", 0, false, [](u8** t, u8* b) { t[5] = b; }, false},
        {"smallest level outside the block", 0, false, [](u8** t, u8* b) { t[3] = b + (1u << 20); }, false},
        {"smallest level inside the table", 0, false, [](u8** t, u8* b) { t[3] = b + 8; }, false},
        {"smallest level before the block", 0, false, [](u8** t, u8* b) { t[3] = b - 64; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        u8* block = static_cast<u8*>(BlockWithSpare(c.extra));
        if (c.spoil)
            c.spoil(reinterpret_cast<u8**>(block), block);
        EXPECT_EQ(c.valid, ImgMemValidate(block, GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 0, c.slack));
        MemFree(block);
    }
    EXPECT_FALSE(ImgMemValidate(nullptr, GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 0, false));
    // Too small for the table.
    void* tiny = MemAlloc(16, true);
    EXPECT_FALSE(ImgMemValidate(tiny, GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 0, false));
    MemFree(tiny);
    // Too small for the levels.
    void* model = ImgMemAlloc(GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 0);
    EXPECT_FALSE(ImgMemValidate(model, GR_FORMAT_ARGB_8888, ImgDims{16, 16}, 0, false));
    ImgMemFree(model);
}

}  // namespace
