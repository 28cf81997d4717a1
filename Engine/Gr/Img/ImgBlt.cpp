// Engine/Gr/Img/ImgBlt.cpp
// The blitter: kernel registry and choice, argument checks, the level walk that maps the
// rectangle exactly while it can and regenerates the rest from the level above, the whole-image
// form, and the job wrappers. Index: [Registry] [Checks] [Regeneration] [Blits] [Jobs] [Services].
#include "Engine/Gr/Img/ImgBltKernel.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Common/MathScalar.h"
#include "Core/Platform/PlatformInfo.h"
#include "Services/JobManager/JobManager.h"

#include <atomic>
#include <new>

// ---- [Registry] -----------------------------------------------------------------------------
namespace {

struct KeyRow {
    u8 dest, source, flags;
    u8 sse2;  // registered only when the processor has SSE2
};

// Every key of the blit-kernel registry, in registration order.
constexpr KeyRow KEYS[] = {
    // copies
    {15, 15, 0, 0}, {16, 16, 0, 0}, {17, 17, 0, 0}, {18, 18, 0, 0}, {19, 19, 0, 0}, {17, 17, 1, 0},
    {4, 4, 0, 0}, {5, 5, 0, 0}, {7, 7, 0, 0}, {8, 8, 0, 0}, {12, 12, 0, 0}, {14, 14, 0, 0}, {20, 20, 0, 0},
    {7, 7, 1, 0}, {8, 8, 1, 0}, {20, 20, 1, 0},
    {6, 6, 0, 0}, {6, 6, 1, 0},
    {1, 1, 0, 0}, {2, 2, 0, 0}, {3, 3, 0, 0}, {9, 9, 0, 0}, {13, 13, 0, 0},
    {0, 0, 0, 0}, {11, 11, 0, 0},
    {21, 21, 0, 0}, {26, 26, 0, 0}, {26, 26, 1, 0},
    {22, 22, 0, 0}, {23, 23, 0, 0}, {24, 24, 0, 0}, {25, 25, 0, 0}, {27, 27, 0, 0}, {28, 28, 0, 0},
    {29, 29, 0, 0}, {27, 27, 1, 0},
    // packed or float to ARGB 8888
    {2, 1, 0, 0}, {2, 4, 0, 0}, {2, 5, 0, 0}, {2, 6, 0, 0}, {2, 7, 0, 0}, {2, 8, 0, 0}, {2, 14, 0, 0},
    {2, 15, 0, 0}, {2, 16, 0, 0}, {2, 17, 0, 0}, {2, 18, 0, 0}, {2, 12, 0, 0}, {2, 0, 0, 0}, {2, 13, 0, 0},
    {2, 11, 0, 0}, {2, 20, 0, 0}, {2, 3, 0, 0},
    // ARGB 8888 to packed or float
    {3, 2, 0, 0}, {4, 2, 0, 0}, {5, 2, 0, 0}, {6, 2, 0, 0}, {7, 2, 0, 0}, {8, 2, 0, 0}, {14, 2, 0, 0},
    {15, 2, 0, 0}, {16, 2, 0, 0}, {17, 2, 0, 0}, {18, 2, 0, 0}, {13, 2, 0, 0}, {20, 2, 0, 0},
    // other packed pairs
    {4, 18, 0, 0}, {7, 17, 0, 0},
    // block to ARGB 8888 or packed
    {2, 29, 0, 0}, {2, 21, 0, 0}, {2, 22, 0, 0}, {2, 23, 0, 0}, {2, 24, 0, 0}, {2, 25, 0, 0}, {2, 26, 0, 0},
    {2, 27, 0, 0}, {2, 28, 0, 0}, {7, 21, 0, 0}, {17, 21, 0, 0}, {18, 21, 0, 0}, {5, 21, 0, 0}, {4, 22, 0, 0},
    {4, 23, 0, 0}, {4, 24, 0, 0}, {4, 25, 0, 0}, {7, 27, 0, 0}, {4, 26, 0, 0},
    // ARGB 8888 or 4444 to block
    {29, 2, 0, 0}, {21, 2, 0, 0}, {22, 2, 0, 0}, {23, 2, 0, 0}, {24, 2, 0, 0}, {25, 2, 0, 0}, {26, 2, 0, 0},
    {27, 2, 0, 0}, {28, 2, 0, 0}, {23, 2, 4, 0}, {25, 2, 4, 0}, {21, 2, 4, 0}, {21, 2, 2, 0}, {25, 4, 0, 0},
    // block to block
    {23, 23, 4, 0}, {25, 25, 4, 0}, {21, 23, 0, 0}, {23, 25, 0, 0}, {21, 21, 4, 0}, {23, 26, 4, 0},
    {25, 26, 4, 0}, {21, 27, 0, 0}, {23, 21, 0, 0}, {25, 26, 0, 0}, {25, 21, 0, 0}, {28, 29, 0, 0},
    // packed blend
    {2, 2, 1, 0}, {3, 3, 1, 0}, {4, 4, 1, 0}, {5, 5, 1, 0}, {14, 14, 1, 0}, {15, 15, 1, 0}, {16, 16, 1, 0},
    {18, 18, 1, 0}, {3, 2, 1, 0}, {4, 2, 1, 0}, {5, 2, 1, 0}, {6, 2, 1, 0}, {7, 2, 1, 0}, {8, 2, 1, 0},
    {14, 2, 1, 0}, {15, 2, 1, 0}, {16, 2, 1, 0}, {17, 2, 1, 0}, {18, 2, 1, 0},
    // DXT1 blend
    {21, 21, 1, 0}, {21, 21, 3, 0},
    // explicit-alpha blend
    {22, 22, 1, 0}, {22, 22, 3, 0}, {23, 23, 1, 0}, {23, 23, 3, 0}, {23, 22, 1, 0}, {23, 22, 3, 0},
    {21, 22, 1, 0}, {21, 23, 1, 0},
    // interpolated-alpha blend
    {24, 24, 1, 0}, {24, 24, 3, 0}, {25, 25, 1, 0}, {25, 25, 3, 1}, {25, 25, 3, 0}, {25, 25, 5, 0},
    {21, 25, 3, 0},
    // blend onto blocks
    {21, 2, 1, 0}, {22, 2, 1, 0}, {23, 2, 1, 0}, {24, 2, 1, 0}, {25, 2, 1, 0}, {26, 2, 1, 0}, {27, 2, 1, 0},
    {21, 2, 3, 0}, {22, 2, 3, 0}, {23, 2, 3, 0}, {24, 2, 3, 0}, {25, 2, 3, 0}, {26, 2, 3, 0}, {27, 2, 3, 0},
    {25, 4, 1, 0},
};
// The SSE2 form of (25,25,3) is one of the 164.
static_assert(sizeof(KEYS) / sizeof(KEYS[0]) == IMG_BLT_KERNEL_KEYS);

CGrRegistry& Registry() {
    static CGrRegistry s_registry(GrRegistryHashBlitKernel);
    return s_registry;
}

std::atomic<bool> s_started{false};

// The families that fill a key, in the order they are asked.
ImgBltKernel* KernelForKey(const KeyRow& key) {
    if (key.sse2)
        return ImgBltBlendKernel(key.dest, key.source, key.flags, true);
    if (ImgBltKernel* kernel = ImgBltPackedKernel(key.dest, key.source, key.flags))
        return kernel;
    if (ImgBltKernel* kernel = ImgBltDecodeKernel(key.dest, key.source, key.flags))
        return kernel;
    if (ImgBltKernel* kernel = ImgBltEncodeKernel(key.dest, key.source, key.flags))
        return kernel;
    return ImgBltBlendKernel(key.dest, key.source, key.flags, false);
}

}  // namespace

void ImgBltStartup() {
    if (s_started.load(std::memory_order_acquire))
        return;
    ImgTablesCheck();
    CGrRegistry& registry = Registry();
    const bool sse2 = (PlatformGetInstructionSets() & PLATFORM_INSTRSET_SSE2) != 0;
    for (const KeyRow& key : KEYS) {
        if (key.sse2 && !sse2)
            continue;
        if (ImgBltKernel* kernel = KernelForKey(key))
            registry.Register(kernel);
    }
    s_started.store(true, std::memory_order_release);
}

const ImgBltKernel* ImgBltFindKernel(u32 destFormat, u32 sourceFormat, u32 bltFlags) {
    return static_cast<const ImgBltKernel*>(Registry().Find(destFormat, sourceFormat, bltFlags));
}

void ImgBltKernelBlit(const ImgBltKernel* kernel, u8* dest, i32 destPitch, const u8* source,
                      i32 sourcePitch, ImgDims dims) {
    ASSERT(kernel);
    if (kernel)
        kernel->Blit(dest, destPitch, source, sourcePitch, dims);
}

namespace {

// The kernel choice; false when a needed pass is missing (after its assertion).
bool FindPasses(u32 destFormat, u32 sourceFormat, u32 bltFlags, const ImgBltKernel** passOne,
                const ImgBltKernel** passTwo) {
    *passOne = ImgBltFindKernel(destFormat, sourceFormat, bltFlags);
    *passTwo = nullptr;
    if (*passOne)
        return true;
    *passOne = ImgBltFindKernel(GR_FORMAT_ARGB_8888, sourceFormat, 0);
    *passTwo = ImgBltFindKernel(destFormat, GR_FORMAT_ARGB_8888, bltFlags);
    ASSERT(*passOne);
    ASSERT(*passTwo);
    return *passOne && *passTwo;
}

}  // namespace

void ImgBltFindKernels(u32 destFormat, u32 sourceFormat, u32 bltFlags, const ImgBltKernel** passOne,
                       const ImgBltKernel** passTwo) {
    FindPasses(destFormat, sourceFormat, bltFlags, passOne, passTwo);
}

// ---- [Checks] -------------------------------------------------------------------------------
void ImgBltCheckArgs(ImgPos destPos, ImgDims destDims, ImgRect sourceRect, ImgDims sourceDims, u32 levels) {
    if (levels > 1) {
        ASSERT(MathIsPow2(destDims.x));
        ASSERT(MathIsPow2(destDims.y));
        ASSERT(MathIsPow2(sourceDims.x));
        ASSERT(MathIsPow2(sourceDims.y));
    }
    ASSERT(destPos.x <= destDims.x);
    ASSERT(destPos.y <= destDims.y);
    ASSERT(sourceRect.x0 <= sourceDims.x);
    ASSERT(sourceRect.y0 <= sourceDims.y);
    ASSERT(sourceRect.x1 >= sourceRect.x0);
    ASSERT(sourceRect.y1 >= sourceRect.y0);
    // A rectangle past the source would read past its levels.
    ASSERT(sourceRect.x1 <= sourceDims.x);
    ASSERT(sourceRect.y1 <= sourceDims.y);
}

bool ImgBltWantsJob(u32 synchronous, u32, u32, u32, ImgRect sourceRect) {
    return !synchronous && u64(sourceRect.x1 - sourceRect.x0) * (sourceRect.y1 - sourceRect.y0) > 4096;
}

// ---- [Regeneration] -------------------------------------------------------------------------
void ImgBltRegenerateRect(u8* const* destBits, u32 destFormat, ImgDims destDims, const u32* destPitches,
                          ImgDims blockDims, u32 blockBytes, ImgRect rect, u32 level) {
    ASSERT(MathIsPow2(destDims.x));
    ASSERT(MathIsPow2(destDims.y));
    ASSERT(rect.x1 > rect.x0);
    ASSERT(rect.y1 > rect.y0);
    ASSERT(level);
    if (!level || rect.x1 <= rect.x0 || rect.y1 <= rect.y0)
        return;
    const u32 above = level - 1;
    u32 w = (rect.x1 - rect.x0) * blockDims.x * 2;
    u32 h = (rect.y1 - rect.y0) * blockDims.y * 2;
    if (u64(w) << above > destDims.x)
        w = destDims.x >> above ? destDims.x >> above : 1;
    if (u64(h) << above > destDims.y)
        h = destDims.y >> above ? destDims.y >> above : 1;
    u8* const areas[2] = {
        destBits[above] + u64(destPitches[above]) * 2 * rect.y0 + u64(2) * rect.x0 * blockBytes,
        destBits[level] + u64(destPitches[level]) * rect.y0 + u64(rect.x0) * blockBytes};
    ImgMipGenerate(areas, destFormat, ImgDims{w, h}, destPitches + above, 1, 2, 1);
}

void ImgBltRegenerateBands(u8* const* destBits, u32 destFormat, ImgDims destDims, const u32* destPitches,
                           ImgRect outer, ImgRect inner, ImgDims blockDims, u32 blockBytes, u32 level) {
    auto rect = [&](u32 x0, u32 y0, u32 x1, u32 y1) {
        ImgBltRegenerateRect(destBits, destFormat, destDims, destPitches, blockDims, blockBytes,
                             ImgRect{x0, y0, x1, y1}, level);
    };
    if (inner.y0 > outer.y0)
        rect(outer.x0, outer.y0, outer.x1, inner.y0);
    if (outer.y1 > inner.y1)
        rect(outer.x0, inner.y1, outer.x1, outer.y1);
    if (inner.x0 > outer.x0 && inner.y1 > inner.y0)
        rect(outer.x0, inner.y0, inner.x0, inner.y1);
    if (outer.x1 > inner.x1 && inner.y1 > inner.y0)
        rect(inner.x1, inner.y0, outer.x1, inner.y1);
}

// ---- [Blits] --------------------------------------------------------------------------------
namespace {

// A start coordinate in blocks with the exact fraction of a block that the true start lies below
// it, halved level by level.
struct Start {
    u64 coord, num, den;

    void Halve() {
        if (coord & 1) {
            num += den;
            den *= 2;
        } else if (num) {
            den *= 2;
        } else {
            den = 1;
        }
        coord >>= 1;
    }
    u64 First() const { return coord + (num ? 1 : 0); }
    i64 Gap() const { return num ? i64(den - num) : 0; }
};

// Moves the start of the side with the smaller blocks forward so that both starts meet.
void Meet(const Start& d, const Start& s, u32 destBlock, u32 sourceBlock, u64* first, u64* sourceFirst) {
    const i64 dd = i64(d.den), sd = i64(s.den);
    if (sourceBlock > destBlock)
        *first = u64(i64(*first) + (s.Gap() * dd * (sourceBlock / destBlock) - d.Gap() * sd) / (sd * dd));
    else if (destBlock > sourceBlock)
        *sourceFirst = u64(i64(*sourceFirst) + (d.Gap() * sd * (destBlock / sourceBlock) - s.Gap() * dd) / (sd * dd));
}

// Whether the two starts still lie the same fraction of a pixel apart.
bool SameFraction(const Start& d, const Start& s, u32 destBlock, u32 sourceBlock) {
    const u64 m = s.den * d.den;
    if ((s.num * sourceBlock * d.den) % m != (d.num * destBlock * s.den) % m)
        return false;
    if (sourceBlock > 1 || destBlock > 1) {
        const u64 sr = sourceBlock / destBlock > 1 ? sourceBlock / destBlock : 1;
        const u64 dr = destBlock / sourceBlock > 1 ? destBlock / sourceBlock : 1;
        if ((s.num * d.den * sr) % m != (s.den * d.num * dr) % m)
            return false;
    }
    return true;
}

// Pitches of tightly packed levels when the caller gave none.
const u32* PitchesOrPacked(const u32* given, u32 format, u32 width, u32 levels, u32* storage) {
    if (given && given[0])
        return given;
    ImgCalcLevelPitches(format, width, levels, storage);
    return storage;
}

void RunPasses(const ImgBltKernel* one, const ImgBltKernel* two, u8* temp, u8* dest, u32 destPitch,
               const u8* source, u32 sourcePitch, ImgDims dims) {
    if (!two) {
        one->Blit(dest, i32(destPitch), source, i32(sourcePitch), dims);
        return;
    }
    one->Blit(temp, i32(dims.x * 4), source, i32(sourcePitch), dims);
    two->Blit(dest, i32(destPitch), temp, i32(dims.x * 4), dims);
}

u8* AllocTemp(u64 pixels) {
    const u64 bytes = pixels * 4;
    ASSERT(bytes < MAX_ALLOC);
    return static_cast<u8*>(MemAlloc(u32(bytes < MAX_ALLOC ? bytes : MAX_ALLOC)));
}

}  // namespace

void ImgBltLevels(u8* const* destBits, u32 destFormat, ImgPos destPos, ImgDims destDims,
                  const u32* destPitches, const u8* const* sourceBits, u32 sourceFormat,
                  ImgRect sourceRect, ImgDims sourceDims, const u32* sourcePitches, u32 levels,
                  u32 bltFlags, u32* passesOut) {
    ImgBltCheckArgs(destPos, destDims, sourceRect, sourceDims, levels);
    ASSERT(!(bltFlags & GR_BLT_PRESERVE_DEST_RGB) || !(bltFlags & GR_BLT_PRESERVE_DEST_ALPHA));
    ASSERT(!(bltFlags & GR_BLT_PRESERVE_DEST_RGB) || (ImgFmtClassify(destFormat) & IMG_FMT_COLOR));
    ASSERT(!(bltFlags & GR_BLT_PRESERVE_DEST_ALPHA) || (ImgFmtClassify(destFormat) & IMG_FMT_ALPHA));

    const ImgDims destBlock = ImgFmtGetBlockDims(destFormat);
    const ImgDims sourceBlock = ImgFmtGetBlockDims(sourceFormat);
    const u32 destBlockBytes = ImgFmtGetBitsPerPixel(destFormat) * destBlock.x * destBlock.y / 8;
    const u32 sourceBlockBytes = ImgFmtGetBitsPerPixel(sourceFormat) * sourceBlock.x * sourceBlock.y / 8;
    const u32 destBlockMaskX = destBlock.x - 1, destBlockMaskY = destBlock.y - 1;
    const u32 sourceBlockMaskX = sourceBlock.x - 1, sourceBlockMaskY = sourceBlock.y - 1;
    ASSERT(!(destDims.x & destBlockMaskX));
    ASSERT(!(destDims.y & destBlockMaskY));
    ASSERT(!(sourceDims.x & sourceBlockMaskX));
    ASSERT(!(sourceDims.y & sourceBlockMaskY));

    // Clip to the destination, and to the source so that a wrong caller reads nothing past it.
    const u32 sourceX1 = sourceRect.x1 < sourceDims.x ? sourceRect.x1 : sourceDims.x;
    const u32 sourceY1 = sourceRect.y1 < sourceDims.y ? sourceRect.y1 : sourceDims.y;
    const u32 sourceW = sourceX1 > sourceRect.x0 ? sourceX1 - sourceRect.x0 : 0;
    const u32 sourceH = sourceY1 > sourceRect.y0 ? sourceY1 - sourceRect.y0 : 0;
    const u32 roomX = destDims.x > destPos.x ? destDims.x - destPos.x : 0;
    const u32 roomY = destDims.y > destPos.y ? destDims.y - destPos.y : 0;
    const u32 width = sourceW < roomX ? sourceW : roomX;
    const u32 height = sourceH < roomY ? sourceH : roomY;
    const ImgRect destRect{destPos.x, destPos.y, destPos.x + width, destPos.y + height};
    const ImgRect clipped{sourceRect.x0, sourceRect.y0, sourceRect.x0 + width, sourceRect.y0 + height};
    ASSERT(levels);
    ASSERT(!(destRect.x0 & destBlockMaskX));
    ASSERT(!(destRect.y0 & destBlockMaskY));
    ASSERT(!(destRect.x1 & destBlockMaskX));
    ASSERT(!(destRect.y1 & destBlockMaskY));
    ASSERT_TEXT(!(clipped.x0 & sourceBlockMaskX), "!(sourceRect.x0 & sourceBlockMaskX)");
    ASSERT_TEXT(!(clipped.y0 & sourceBlockMaskY), "!(sourceRect.y0 & sourceBlockMaskY)");
    ASSERT_TEXT(!(clipped.x1 & sourceBlockMaskX), "!(sourceRect.x1 & sourceBlockMaskX)");
    ASSERT_TEXT(!(clipped.y1 & sourceBlockMaskY), "!(sourceRect.y1 & sourceBlockMaskY)");
    if (!levels)
        return;

    const ImgBltKernel* passOne;
    const ImgBltKernel* passTwo;
    if (!FindPasses(destFormat, sourceFormat, bltFlags, &passOne, &passTwo))
        return;
    ASSERT(levels < MAX_MIP_LEVEL_COUNT);
    if (levels >= MAX_MIP_LEVEL_COUNT)
        levels = MAX_MIP_LEVEL_COUNT - 1;
    u32 destPitchStorage[MAX_MIP_LEVEL_COUNT], sourcePitchStorage[MAX_MIP_LEVEL_COUNT];
    const u32* destPitch = PitchesOrPacked(destPitches, destFormat, destDims.x, levels, destPitchStorage);
    const u32* sourcePitch = PitchesOrPacked(sourcePitches, sourceFormat, sourceDims.x, levels, sourcePitchStorage);
    u8* temp = passTwo ? AllocTemp(u64(width) * height) : nullptr;

    Start dx{destRect.x0 / destBlock.x, 0, 1}, dy{destRect.y0 / destBlock.y, 0, 1};
    Start sx{clipped.x0 / sourceBlock.x, 0, 1}, sy{clipped.y0 / sourceBlock.y, 0, 1};
    u64 x1 = destRect.x1 / destBlock.x, y1 = destRect.y1 / destBlock.y;
    u64 ix1 = x1, iy1 = y1;

    u32 level = 0;
    for (;;) {
        u64 ix0 = dx.First(), iy0 = dy.First(), isx0 = sx.First(), isy0 = sy.First();
        Meet(dx, sx, destBlock.x, sourceBlock.x, &ix0, &isx0);
        Meet(dy, sy, destBlock.y, sourceBlock.y, &iy0, &isy0);
        if (ix0 >= ix1 || iy0 >= iy1) {
            ASSERT(level);
            break;
        }
        ASSERT(destBits[level]);
        ASSERT(sourceBits[level]);
        if (!destBits[level] || !sourceBits[level])
            break;
        u8* dest = destBits[level] + u64(destPitch[level]) * iy0 + ix0 * destBlockBytes;
        const u8* source = sourceBits[level] + u64(sourcePitch[level]) * isy0 + isx0 * sourceBlockBytes;
        const ImgDims dims{u32((ix1 - ix0) * destBlock.x), u32((iy1 - iy0) * destBlock.y)};
        RunPasses(passOne, passTwo, temp, dest, destPitch[level], source, sourcePitch[level], dims);
        if (level)
            ImgBltRegenerateBands(destBits, destFormat, destDims, destPitch,
                                  ImgRect{u32(dx.coord), u32(dy.coord), u32(x1), u32(y1)},
                                  ImgRect{u32(ix0), u32(iy0), u32(ix1), u32(iy1)}, destBlock,
                                  destBlockBytes, level);
        if (++level == levels)
            break;
        dx.Halve();
        dy.Halve();
        sx.Halve();
        sy.Halve();
        ix1 /= 2;
        iy1 /= 2;
        x1 = (x1 + 1) / 2;
        y1 = (y1 + 1) / 2;
        if (ix1 <= dx.coord || iy1 <= dy.coord)
            break;
        if (!SameFraction(dx, sx, destBlock.x, sourceBlock.x) || !SameFraction(dy, sy, destBlock.y, sourceBlock.y))
            break;
    }
    // The levels the exact path did not reach are rebuilt whole from the level above.
    u64 x0 = dx.coord, y0 = dy.coord;
    for (; level && level < levels; ++level) {
        ImgBltRegenerateRect(destBits, destFormat, destDims, destPitch, destBlock, destBlockBytes,
                             ImgRect{u32(x0), u32(y0), u32(x1), u32(y1)}, level);
        x0 >>= 1;
        y0 >>= 1;
        x1 = (x1 + 1) / 2;
        y1 = (y1 + 1) / 2;
    }
    if (passesOut)
        *passesOut = passTwo ? 2 : 1;
    MemFree(temp);
}

void ImgBltLevelsFull(u8* const* destBits, u32 destFormat, const u32* destPitches,
                      const u8* const* sourceBits, u32 sourceFormat, const u32* sourcePitches,
                      ImgDims dims, u32 levels, u32 bltFlags, u32* passesOut) {
    ASSERT(levels < MAX_MIP_LEVEL_COUNT);
    if (levels >= MAX_MIP_LEVEL_COUNT)
        levels = MAX_MIP_LEVEL_COUNT - 1;
    u32 destPitchStorage[MAX_MIP_LEVEL_COUNT], sourcePitchStorage[MAX_MIP_LEVEL_COUNT];
    const u32* destPitch = PitchesOrPacked(destPitches, destFormat, dims.x, levels, destPitchStorage);
    const u32* sourcePitch = PitchesOrPacked(sourcePitches, sourceFormat, dims.x, levels, sourcePitchStorage);
    const ImgBltKernel* passOne;
    const ImgBltKernel* passTwo;
    if (!FindPasses(destFormat, sourceFormat, bltFlags, &passOne, &passTwo))
        return;
    u8* temp = passTwo ? AllocTemp(u64(dims.x) * dims.y) : nullptr;
    ImgDims levelDims = dims;
    for (u32 level = 0; level < levels; ++level) {
        ASSERT(destBits[level]);
        ASSERT(sourceBits[level]);
        if (!destBits[level] || !sourceBits[level])
            break;
        RunPasses(passOne, passTwo, temp, destBits[level], destPitch[level], sourceBits[level],
                  sourcePitch[level], levelDims);
        levelDims.x = levelDims.x > 1 ? levelDims.x / 2 : 1;
        levelDims.y = levelDims.y > 1 ? levelDims.y / 2 : 1;
    }
    if (passesOut)
        *passesOut = passTwo ? 2 : 1;
    MemFree(temp);
}

// ---- [Jobs] ---------------------------------------------------------------------------------
namespace {

struct BltJobRecord {
    u8* const* destBits;
    const u8* const* sourceBits;
    u32 destFormat, sourceFormat;
    ImgPos destPos;
    ImgDims destDims;
    ImgRect sourceRect;
    ImgDims sourceDims;
    u32 levels, bltFlags;
    std::atomic<u32> done;
};
static_assert(sizeof(BltJobRecord) <= JM_JOB_DATA_BYTES);

struct CompositeJobRecord {
    ImgCompositeArgs args;
    std::atomic<u32> done;
};
static_assert(sizeof(CompositeJobRecord) <= JM_JOB_DATA_BYTES);

u32 BltJobProc(JmJob* job) {
    BltJobRecord* r = std::launder(reinterpret_cast<BltJobRecord*>(job->data));
    ImgBltLevels(r->destBits, r->destFormat, r->destPos, r->destDims, nullptr, r->sourceBits,
                 r->sourceFormat, r->sourceRect, r->sourceDims, nullptr, r->levels, r->bltFlags, nullptr);
    r->done.store(1, std::memory_order_release);
    return 0;
}

u32 CompositeJobProc(JmJob* job) {
    CompositeJobRecord* r = std::launder(reinterpret_cast<CompositeJobRecord*>(job->data));
    ImgComposite(r->args);
    r->done.store(1, std::memory_order_release);
    return 0;
}

}  // namespace

void ImgBltLevelsAsync(u8* const* destBits, u32 destFormat, ImgPos destPos, ImgDims destDims,
                       const u8* const* sourceBits, u32 sourceFormat, ImgRect sourceRect,
                       ImgDims sourceDims, u32 levels, u32 bltFlags, JmGroup** groupOut, JmJob** jobOut) {
    ASSERT(groupOut && jobOut);
    JmGroup* group = JmGroupCreate();
    JmJob* job = JmJobAlloc();
    JmJobReset(job, BltJobProc);
    new (job->data) BltJobRecord{destBits, sourceBits, destFormat, sourceFormat, destPos, destDims,
                                 sourceRect, sourceDims, levels, bltFlags, {0}};
    *groupOut = group;
    *jobOut = job;
    JmGroupAddJob(group, job);
}

bool ImgBltJobDone(const JmJob* job) {
    return std::launder(reinterpret_cast<const BltJobRecord*>(job->data))->done.load(std::memory_order_acquire) != 0;
}

void ImgCompositeAsync(JmGroup* group, JmJob* job, u8* destBits, const u16 destPos[2],
                       const u16 destDims[2], const u8* sourceBits, ImgRect sourceRect, u16 option1,
                       u16 option2, u32 passCount, const u8* const* masks,
                       const u32 (*colorShifts)[5], const u32* passFlags) {
    ASSERT(group);
    ASSERT(job);
    ASSERT(passCount <= IMG_COMPOSITE_MAX_PASSES);
    if (passCount > IMG_COMPOSITE_MAX_PASSES)
        passCount = IMG_COMPOSITE_MAX_PASSES;
    JmJobReset(job, CompositeJobProc);
    CompositeJobRecord* r = new (job->data) CompositeJobRecord{};
    ImgCompositeArgs& a = r->args;
    a.destBits = destBits;
    a.destPos[0] = destPos[0];
    a.destPos[1] = destPos[1];
    a.destDims[0] = destDims[0];
    a.destDims[1] = destDims[1];
    a.sourceBits = sourceBits;
    a.sourceRect = sourceRect;
    a.option1 = option1;
    a.option2 = option2;
    a.passCount = passCount;
    for (u32 pass = 0; pass < passCount; ++pass) {
        a.masks[pass] = masks[pass];
        for (u32 i = 0; i < 5; ++i)
            a.colorShifts[pass][i] = colorShifts[pass][i];
        a.passFlags[pass] = passFlags[pass];
    }
    r->done.store(0, std::memory_order_relaxed);
    JmGroupAddJob(group, job);
}

bool ImgCompositeJobDone(const JmJob* job) {
    return std::launder(reinterpret_cast<const CompositeJobRecord*>(job->data))->done.load(std::memory_order_acquire) != 0;
}

// ---- [Services] -----------------------------------------------------------------------------
namespace {
std::atomic<ImgMipGenerateFn> s_mipGenerate{nullptr};
std::atomic<ImgCompositeFn> s_composite{nullptr};
}  // namespace

void ImgServiceSetMipGenerate(ImgMipGenerateFn fn) {
    s_mipGenerate.store(fn);
}

void ImgServiceSetComposite(ImgCompositeFn fn) {
    s_composite.store(fn);
}

void ImgMipGenerate(u8* const* levels, u32 format, ImgDims dims, const u32* pitches,
                    u32 levelsProvided, u32 levelsRequested, u32 flag) {
    const ImgMipGenerateFn fn = s_mipGenerate.load();
    ASSERT_TEXT(fn, "ImgMipGenerate");
    if (fn)
        fn(levels, format, dims, pitches, levelsProvided, levelsRequested, flag);
}

void ImgComposite(const ImgCompositeArgs& args) {
    const ImgCompositeFn fn = s_composite.load();
    ASSERT_TEXT(fn, "ImgComposite");
    if (fn)
        fn(args);
}
