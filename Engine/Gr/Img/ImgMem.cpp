// Engine/Gr/Img/ImgMem.cpp
// Image blocks: a level table, then the levels from the smallest to the largest, each at a
// 16-byte multiple, so chains of one image with more or fewer top levels share the offsets of
// their common levels. Sizes are 64-bit and saturate; nothing is narrowed to the allocator's
// 32 bits before it has been checked against MAX_ALLOC.
#include "Engine/Gr/Img/Img.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Common/MathScalar.h"

namespace {

constexpr u64 SIZE_MAX64 = ~u64(0);

u64 AddSat(u64 a, u64 b) {
    u64 r;
    return __builtin_add_overflow(a, b, &r) ? SIZE_MAX64 : r;
}

u64 RoundUpSat(u64 v, u32 align) {
    return v > SIZE_MAX64 - align ? SIZE_MAX64 : MathRoundUpToMultiple<u64>(v, align);
}

void CheckBlockDims(ImgDims blockSize) {
    ASSERT(MathIsPow2(blockSize.x));
    ASSERT(MathIsPow2(blockSize.y));
}

u8** Table(void* block) {
    return static_cast<u8**>(block);
}

const u8* const* Table(const void* block) {
    return static_cast<const u8* const*>(block);
}

// The allocator's fatal form keeps its own assertion for sizes it cannot take.
void* Allocate(u64 bytes, bool fallible, bool zeroed) {
    if (bytes >= MAX_ALLOC) {
        if (fallible)
            return nullptr;
        return MemAlloc(MAX_ALLOC, zeroed);
    }
    return fallible ? MemHeapAlloc(u32(bytes), zeroed) : MemAlloc(u32(bytes), zeroed);
}

// The layout of one 2D chain with the default slot count.
u64 ChainBytes(u32 bpp, ImgDims blockDims, ImgDims dims, u32 levels, u32* slots, u64* tableBytes) {
    *slots = ImgMemDefaultSlots(levels);
    return ImgMemCalcLayout(bpp, blockDims, dims, levels, slots, tableBytes, IMG_MEM_ALIGN);
}

u32 CountLevels(const void* block, u32 limit) {
    u32 count = 0;
    while (count < limit && Table(block)[count])
        ++count;
    return count;
}

// Level pointers and trailing nulls of one chain at `base` (steps 5 and 6 of validation).
bool ChainMatches(const u8* base, u32 bpp, ImgDims blockDims, ImgDims dims, u32 levels, u32 slots) {
    u64 offsets[MAX_MIP_LEVEL_COUNT * 3];
    u64 tableBytes = 0;
    u32 layoutSlots = slots;
    ImgMemCalcLayoutEx(bpp, blockDims, dims, levels, &layoutSlots, &tableBytes, IMG_MEM_ALIGN,
                       IMG_MEM_ENTRY_BYTES, offsets);
    const u8* const* table = reinterpret_cast<const u8* const*>(base);
    for (u32 level = levels; level-- > 0;)
        if (table[level] != base + offsets[level])
            return false;
    for (u32 i = levels; i < layoutSlots; ++i)
        if (table[i])
            return false;
    return true;
}

}  // namespace

u32 ImgMemDefaultSlots(u32 levels, u32 entryBytes) {
    const u32 slots = levels + 5 > 12 ? levels + 5 : 12;
    return u32(MathRoundUpToMultiple<u64>(u64(slots) * entryBytes, IMG_MEM_ALIGN) / entryBytes);
}

u32 ImgMemClampLevels(ImgDims blockDims, ImgDims dims, u32 levels) {
    const u32 full = ImgCalcLevelCountForBlocks(blockDims, dims);
    const u32 result = !levels || levels > full ? full : levels;
    ASSERT(result);
    return result;
}

u64 ImgMemCalcLayoutEx(u32 bpp, ImgDims blockDims, ImgDims dims, u32 levels, u32* levelSlots,
                       u64* tableBytes, u32 align, u32 entryBytes, u64* levelOffsets) {
    ASSERT(*levelSlots > levels);
    // Offsets are kept for at most the levels a blit may take part in, three times over.
    ASSERT(!levelOffsets || levels <= MAX_MIP_LEVEL_COUNT * 3);
    *tableBytes = MathRoundUpToMultiple<u64>(u64(*levelSlots) * entryBytes, align);
    *levelSlots = u32(*tableBytes / entryBytes);
    u64 offset = *tableBytes;
    for (u32 level = levels; level-- > 0;) {
        if (levelOffsets && level < MAX_MIP_LEVEL_COUNT * 3)
            levelOffsets[level] = offset;
        offset = RoundUpSat(AddSat(offset, ImgCalcLevelBytesForBpp(bpp, blockDims, dims, level)), align);
    }
    return offset;
}

u64 ImgMemCalcLayout(u32 bpp, ImgDims blockDims, ImgDims dims, u32 levels, u32* levelSlots,
                     u64* tableBytes, u32 align) {
    return ImgMemCalcLayoutEx(bpp, blockDims, dims, levels, levelSlots, tableBytes, align,
                              IMG_MEM_ENTRY_BYTES);
}

void ImgMemSetLevelPointers(void* block, u32 bpp, ImgDims blockDims, ImgDims dims, u32 levels,
                            u32 levelSlots, u64 tableBytes, u32 align) {
    u8** table = Table(block);
    u8* base = static_cast<u8*>(block);
    u64 offset = tableBytes;
    for (u32 level = levels; level-- > 0;) {
        table[level] = base + offset;
        offset = RoundUpSat(offset + ImgCalcLevelBytesForBpp(bpp, blockDims, dims, level), align);
    }
    for (u32 i = levels; i < levelSlots; ++i)
        table[i] = nullptr;
}

void* ImgMemAllocBpp(u32 bpp, ImgDims blockDims, ImgDims dims, u32 levels, bool fallible, bool zeroed) {
    CheckBlockDims(blockDims);
    levels = ImgMemClampLevels(blockDims, dims, levels);
    u32 slots;
    u64 tableBytes;
    const u64 total = ChainBytes(bpp, blockDims, dims, levels, &slots, &tableBytes);
    void* block = Allocate(total, fallible, zeroed);
    if (!block)
        return nullptr;
    ImgMemSetLevelPointers(block, bpp, blockDims, dims, levels, slots, tableBytes, IMG_MEM_ALIGN);
    return block;
}

void* ImgMemAllocEx(u32 format, ImgDims dims, u32 levels, bool fallible, bool zeroed) {
    return ImgMemAllocBpp(ImgFmtGetBitsPerPixel(format), ImgFmtGetBlockDims(format), dims, levels,
                          fallible, zeroed);
}

void* ImgMemAlloc(u32 format, ImgDims dims, u32 levels) {
    return ImgMemAllocEx(format, dims, levels, false, false);
}

void* ImgMemAllocCubeBpp(u32 bpp, ImgDims blockDims, ImgDims dims, u32 levels) {
    CheckBlockDims(blockDims);
    levels = ImgMemClampLevels(blockDims, dims, levels);
    u32 slots;
    u64 tableBytes;
    const u64 stride = RoundUpSat(ChainBytes(bpp, blockDims, dims, levels, &slots, &tableBytes), IMG_MEM_ALIGN);
    const u64 total = stride >= MAX_ALLOC ? SIZE_MAX64 : AddSat(6 * stride, IMG_MEM_CUBE_HEADER);
    u8* block = static_cast<u8*>(Allocate(total, false, false));
    for (u32 face = 0; face < 6; ++face) {
        u8* faceBase = block + IMG_MEM_CUBE_HEADER + face * stride;
        Table(block)[face] = faceBase;
        ImgMemSetLevelPointers(faceBase, bpp, blockDims, dims, levels, slots, tableBytes, IMG_MEM_ALIGN);
    }
    return block;
}

void* ImgMemAllocCube(u32 format, ImgDims dims, u32 levels) {
    ASSERT(!(ImgFmtClassify(format) & IMG_FMT_PALETTED));
    return ImgMemAllocCubeBpp(ImgFmtGetBitsPerPixel(format), ImgFmtGetBlockDims(format), dims, levels);
}

void* ImgMemAllocSlicesBpp(u32 bpp, ImgDims blockDims, const u32 dims3[3], u32 levels) {
    CheckBlockDims(blockDims);
    const ImgDims dims{dims3[0], dims3[1]};
    const u32 count = dims3[2];
    ASSERT(count);
    levels = ImgMemClampLevels(blockDims, dims, levels);
    u32 slots;
    u64 tableBytes;
    const u64 stride = RoundUpSat(ChainBytes(bpp, blockDims, dims, levels, &slots, &tableBytes), IMG_MEM_ALIGN);
    // The slice table is filled up to the alignment so that every slice starts 16-byte aligned.
    const u64 header = MathRoundUpToMultiple<u64>(u64(count) * IMG_MEM_ENTRY_BYTES, IMG_MEM_ALIGN);
    u64 body;
    const u64 total = __builtin_mul_overflow(stride, u64(count), &body) ? SIZE_MAX64 : AddSat(body, header);
    u8* block = static_cast<u8*>(Allocate(total, false, false));
    for (u32 slice = 0; slice < count; ++slice) {
        u8* sliceBase = block + header + slice * stride;
        Table(block)[slice] = sliceBase;
        ImgMemSetLevelPointers(sliceBase, bpp, blockDims, dims, levels, slots, tableBytes, IMG_MEM_ALIGN);
    }
    return block;
}

void* ImgMemAllocSlices(u32 format, const u32 dims3[3], u32 levels) {
    ASSERT(!(ImgFmtClassify(format) & (IMG_FMT_PALETTED | IMG_FMT_COMPRESSED)));
    return ImgMemAllocSlicesBpp(ImgFmtGetBitsPerPixel(format), ImgFmtGetBlockDims(format), dims3, levels);
}

void* ImgMemResizeLevelsBpp(void* block, u32 bpp, ImgDims blockDims, ImgDims dims, u32 levels) {
    ASSERT(block);
    if (!block)
        return nullptr;
    CheckBlockDims(blockDims);
    levels = ImgMemClampLevels(blockDims, dims, levels);
    const u32 entries = MemSize(block) / IMG_MEM_ENTRY_BYTES;
    const u32 prevLevels = CountLevels(block, entries);
    ASSERT(prevLevels);
    if (!prevLevels || prevLevels == levels)
        return block;

    const u64 oldSlots = u64(Table(block)[prevLevels - 1] - static_cast<u8*>(block)) / IMG_MEM_ENTRY_BYTES;
    if (oldSlots >= u64(levels) + 1) {
        u32 slots = u32(oldSlots);
        u64 tableBytes;
        const u64 total = ImgMemCalcLayout(bpp, blockDims, dims, levels, &slots, &tableBytes, IMG_MEM_ALIGN);
        if (total < MAX_ALLOC && MemReallocInPlace(block, u32(total))) {
            ImgMemSetLevelPointers(block, bpp, blockDims, dims, levels, slots, tableBytes, IMG_MEM_ALIGN);
            return block;
        }
    }

    void* fresh = ImgMemAllocBpp(bpp, blockDims, dims, levels, false, false);
    const u8* const* oldTable = Table(static_cast<const void*>(block));
    u8** newTable = Table(fresh);
    if (levels > prevLevels) {
        const u32 k = levels - prevLevels;
        for (u32 i = k; i < levels; ++i)
            MemCopy(newTable[i], oldTable[i - k], u32(ImgCalcLevelBytesForBpp(bpp, blockDims, dims, i)));
    } else {
        const u32 k = prevLevels - levels;
        for (u32 i = 0; i < levels; ++i)
            MemCopy(newTable[i], oldTable[i + k], u32(ImgCalcLevelBytesForBpp(bpp, blockDims, dims, i)));
    }
    MemFree(block);
    return fresh;
}

void* ImgMemResizeLevels(void* block, u32 format, ImgDims dims, u32 levels) {
    ASSERT(!(ImgFmtClassify(format) & IMG_FMT_PALETTED));
    return ImgMemResizeLevelsBpp(block, ImgFmtGetBitsPerPixel(format), ImgFmtGetBlockDims(format), dims, levels);
}

bool ImgMemValidateBpp(const void* block, u32 bpp, ImgDims blockDims, ImgDims dims, u32 levels,
                       bool allowSlack) {
    if (!block)
        return false;
    CheckBlockDims(blockDims);
    levels = ImgMemClampLevels(blockDims, dims, levels);
    const u64 size = MemSize(block);
    if (size <= u64(levels) * IMG_MEM_ENTRY_BYTES + IMG_MEM_ENTRY_BYTES)
        return false;
    const u8* base = static_cast<const u8*>(block);
    const u8* const* table = Table(block);
    if (!table[0])
        return false;
    // The smallest level's entry lies inside the block (the size test above); the address it
    // holds is the caller's and is checked before any arithmetic with it.
    const uintptr_t smallest = reinterpret_cast<uintptr_t>(table[levels - 1]);
    const uintptr_t start = reinterpret_cast<uintptr_t>(base);
    if (smallest <= start + u64(levels) * IMG_MEM_ENTRY_BYTES || smallest >= start + size ||
        (smallest - start) % IMG_MEM_ENTRY_BYTES)
        return false;
    const u32 blockSlots = u32((smallest - start) / IMG_MEM_ENTRY_BYTES);
    u32 levelSlots = blockSlots;
    u64 tableBytes;
    const u64 total = ImgMemCalcLayout(bpp, blockDims, dims, levels, &levelSlots, &tableBytes, IMG_MEM_ALIGN);
    ASSERT_TEXT(levelSlots == blockSlots, "levelsSlotsInOutParam == levelSlots");
    if (levelSlots != blockSlots)
        return false;
    if (size < total || (!allowSlack && size > total + 4096))
        return false;
    return ChainMatches(base, bpp, blockDims, dims, levels, levelSlots);
}

bool ImgMemValidate(const void* block, u32 format, ImgDims dims, u32 levels, bool allowSlack) {
    return ImgMemValidateBpp(block, ImgFmtGetBitsPerPixel(format), ImgFmtGetBlockDims(format), dims,
                             levels, allowSlack);
}

bool ImgMemValidateCubeBpp(const void* block, u32 bpp, ImgDims blockDims, ImgDims dims, u32 levels) {
    if (!block)
        return false;
    CheckBlockDims(blockDims);
    levels = ImgMemClampLevels(blockDims, dims, levels);
    const u64 size = MemSize(block);
    if (size <= u64(levels) * IMG_MEM_ENTRY_BYTES + IMG_MEM_CUBE_HEADER + IMG_MEM_ENTRY_BYTES)
        return false;
    u32 slots;
    u64 tableBytes;
    const u64 stride = RoundUpSat(ChainBytes(bpp, blockDims, dims, levels, &slots, &tableBytes), IMG_MEM_ALIGN);
    if (stride >= MAX_ALLOC)
        return false;
    const u64 low = 6 * stride + IMG_MEM_CUBE_HEADER;
    if (size < low || size > low + 4096)
        return false;
    const u8* base = static_cast<const u8*>(block);
    for (u32 face = 0; face < 6; ++face) {
        const u8* faceBase = base + IMG_MEM_CUBE_HEADER + face * stride;
        if (Table(block)[face] != faceBase || !ChainMatches(faceBase, bpp, blockDims, dims, levels, slots))
            return false;
    }
    return true;
}

bool ImgMemValidateCube(const void* block, u32 format, ImgDims dims, u32 levels) {
    ASSERT(!(ImgFmtClassify(format) & IMG_FMT_PALETTED));
    return ImgMemValidateCubeBpp(block, ImgFmtGetBitsPerPixel(format), ImgFmtGetBlockDims(format), dims, levels);
}

void ImgMemFree(void* block) {
    MemFree(block);
}
