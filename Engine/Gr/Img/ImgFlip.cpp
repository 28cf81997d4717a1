// Engine/Gr/Img/ImgFlip.cpp
// Mirrors an image's levels in place. Plain pixels of 8 to 32 bits and DXT blocks are moved
// without decoding (whole blocks, then the index fields inside each block); only levels that are
// larger than a block and not a whole number of blocks go through ARGB 8888.
// Index: [Fields] [Operations] [Registry] [Flip].
#include "Engine/Gr/GrRegistry.h"
#include "Engine/Gr/Img/ImgOps.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Log.h"

#include <cstring>
#include <vector>

namespace {

// ---- [Fields] -------------------------------------------------------------------------------
// Permutes the 16 fields of `bits` bits (pixel n at bit n * bits of the little-endian field
// starting at p): pixel (x, y) inside the w x h corner moves to its mirror; others stay.
void PermuteFields(u8* p, u32 bits, u32 w, u32 h, bool fx, bool fy) {
    const u32 bytes = 2 * bits;  // 16 fields
    u64 v = 0;
    for (u32 i = 0; i < bytes; ++i)
        v |= u64(p[i]) << (8 * i);
    const u64 mask = (u64(1) << bits) - 1;
    u64 out = v;
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) {
            const u32 from = 4 * y + x;
            const u32 to = 4 * (fy ? h - 1 - y : y) + (fx ? w - 1 - x : x);
            out &= ~(mask << (bits * to));
            out |= ((v >> (bits * from)) & mask) << (bits * to);
        }
    for (u32 i = 0; i < bytes; ++i)
        p[i] = u8(out >> (8 * i));
}

// kind 0: colour block; 1: explicit alpha + colour; 2: interpolated alpha + colour; 3: alpha.
void PermuteBlock(u32 kind, u8* block, u32 w, u32 h, bool fx, bool fy) {
    switch (kind) {
    case 0:
        PermuteFields(block + 4, 2, w, h, fx, fy);
        break;
    case 1:
        PermuteFields(block, 4, w, h, fx, fy);
        PermuteFields(block + 12, 2, w, h, fx, fy);
        break;
    case 2:
        PermuteFields(block + 2, 3, w, h, fx, fy);
        PermuteFields(block + 12, 2, w, h, fx, fy);
        break;
    default:
        PermuteFields(block + 2, 3, w, h, fx, fy);
        break;
    }
}

constexpr u32 BlockBytes(u32 kind) {
    return kind == 0 || kind == 3 ? 8 : 16;
}

// ---- [Operations] ---------------------------------------------------------------------------
class CImgFlipOp : public CGrRegistryEntry {
public:
    CImgFlipOp(u32 kind, u32 flipX, u32 flipY) : CGrRegistryEntry(kind, flipX, flipY) {}
    virtual void Flip(u8* bits, ImgDims dims, u32 pitch) const = 0;
};

template <u32 BYTES, bool FX, bool FY>
class TPixelFlip final : public CImgFlipOp {
public:
    TPixelFlip() : CImgFlipOp(BYTES * 8, FX, FY) {}
    void Flip(u8* bits, ImgDims dims, u32 pitch) const override {
        const u32 w = dims.x, h = dims.y;
        u8 t[BYTES];
        auto swap = [&](u8* a, u8* b) {
            std::memcpy(t, a, BYTES);
            std::memcpy(a, b, BYTES);
            std::memcpy(b, t, BYTES);
        };
        auto px = [&](u32 x, u32 y) { return bits + u64(pitch) * y + u64(x) * BYTES; };
        if (FX && !FY) {
            for (u32 y = 0; y < h; ++y)
                for (u32 x = 0; x < w / 2; ++x)
                    swap(px(x, y), px(w - 1 - x, y));
        } else if (FY && !FX) {
            for (u32 y = 0; y < h / 2; ++y)
                for (u32 x = 0; x < w; ++x)
                    swap(px(x, y), px(x, h - 1 - y));
        } else {
            for (u32 y = 0; y < h / 2; ++y)
                for (u32 x = 0; x < w; ++x)
                    swap(px(x, y), px(w - 1 - x, h - 1 - y));
            if (h & 1)
                for (u32 x = 0; x < w / 2; ++x)
                    swap(px(x, h / 2), px(w - 1 - x, h / 2));
        }
    }
};

template <u32 KIND, bool FX, bool FY>
class TBlockFlip final : public CImgFlipOp {
public:
    TBlockFlip() : CImgFlipOp(KIND, FX, FY) {}
    void Flip(u8* bits, ImgDims dims, u32 pitch) const override {
        ASSERT(!FX || !(dims.x % 4));
        ASSERT(!FY || !(dims.y % 4));
        constexpr u32 BB = BlockBytes(KIND);
        const u32 bw = (dims.x + 3) / 4, bh = (dims.y + 3) / 4;
        u8 t[BB];
        for (u32 j = 0; j < bh; ++j)
            for (u32 i = 0; i < bw; ++i) {
                const u32 pi = FX ? bw - 1 - i : i, pj = FY ? bh - 1 - j : j;
                const u64 k = u64(j) * bw + i, pk = u64(pj) * bw + pi;
                if (pk < k)
                    continue;
                u8* a = bits + u64(pitch) * j + u64(i) * BB;
                u8* b = bits + u64(pitch) * pj + u64(pi) * BB;
                PermuteBlock(KIND, a, 4, 4, FX, FY);
                if (pk != k) {
                    PermuteBlock(KIND, b, 4, 4, FX, FY);
                    std::memcpy(t, a, BB);
                    std::memcpy(a, b, BB);
                    std::memcpy(b, t, BB);
                }
            }
    }
};

// ---- [Registry] -----------------------------------------------------------------------------
template <template <u32, bool, bool> class OP, u32 K>
void RegisterThree(CGrRegistry& registry) {
    static OP<K, true, false> s_h;
    static OP<K, false, true> s_v;
    static OP<K, true, true> s_hv;
    registry.Register(&s_h);
    registry.Register(&s_v);
    registry.Register(&s_hv);
}

const CGrRegistry& Registry() {
    static CGrRegistry* s_registry = [] {
        static CGrRegistry registry(GrRegistryHashFlipKernel);
        RegisterThree<TPixelFlip, 1>(registry);
        RegisterThree<TPixelFlip, 2>(registry);
        RegisterThree<TPixelFlip, 3>(registry);
        RegisterThree<TPixelFlip, 4>(registry);
        RegisterThree<TBlockFlip, 0>(registry);
        RegisterThree<TBlockFlip, 1>(registry);
        RegisterThree<TBlockFlip, 2>(registry);
        RegisterThree<TBlockFlip, 3>(registry);
        return &registry;
    }();
    return *s_registry;
}

const CImgFlipOp* FindOp(u32 kind, u32 flipX, u32 flipY) {
    return static_cast<const CImgFlipOp*>(Registry().Find(kind, flipX, flipY));
}

constexpr u32 NO_FLIP = 0xFFFFFFFFu;

// The operation kind of a format: its bits per pixel, a DXT kind, or NO_FLIP.
u32 FlipKind(u32 format) {
    switch (format) {
    case GR_FORMAT_DXT1:
        return 0;
    case GR_FORMAT_DXT2:
    case GR_FORMAT_DXT3:
        return 1;
    case GR_FORMAT_DXT4:
    case GR_FORMAT_DXT5:
    case GR_FORMAT_DXTL:
        return 2;
    case GR_FORMAT_DXTA:
        return 3;
    default:
        break;
    }
    if (ImgFmtClassify(format) & IMG_FMT_COMPRESSED)
        return NO_FLIP;
    const u32 bpp = ImgFmtGetBitsPerPixel(format);
    return bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32 ? bpp : NO_FLIP;
}

}  // namespace

// ---- [Flip] ---------------------------------------------------------------------------------
bool ImgFlip(u8* const* levelBits, u32 format, u32 width, u32 height, u32 levelCount, u32 flipX, u32 flipY) {
    if (!flipX && !flipY)
        return true;
    const u32 kind = format < GR_FORMATS ? FlipKind(format) : NO_FLIP;
    if (kind == NO_FLIP) {
        LogWrite(LOG_ERROR, "ImgFlip: format %u cannot be flipped", format);
        return false;
    }
    if (!levelBits || !width || !height || levelCount > MAX_MIP_LEVEL_COUNT) {
        LogWrite(LOG_ERROR, "ImgFlip: no image to flip (%ux%u, %u levels)", width, height, levelCount);
        return false;
    }
    for (u32 n = 0; n < levelCount; ++n)
        if (!levelBits[n]) {
            LogWrite(LOG_ERROR, "ImgFlip: level %u of %u has no bits", n, levelCount);
            return false;
        }
    const bool fx = flipX != 0, fy = flipY != 0;
    const ImgDims block = ImgFmtGetBlockDims(format);
    const u32 bpp = ImgFmtGetBitsPerPixel(format);
    const CImgFlipOp* fullFlip = FindOp(kind, fx, fy);
    ASSERT(fullFlip);
    auto levelDims = [&](u32 n) {
        return ImgDims{(width >> n) ? width >> n : 1, (height >> n) ? height >> n : 1};
    };
    u32 n = 0;
    for (; n < levelCount; ++n) {
        const ImgDims dims = levelDims(n);
        if ((fx && dims.x % block.x) || (fy && dims.y % block.y))
            break;
        const u32 pitch = (dims.x + block.x - 1) / block.x * block.x * bpp * block.y / 8;
        fullFlip->Flip(levelBits[n], dims, pitch);
    }
    for (; n < levelCount; ++n) {
        const ImgDims dims = levelDims(n);
        if (dims.x > block.x || dims.y > block.y)
            break;
        PermuteBlock(kind, levelBits[n], dims.x, dims.y, fx, fy);
    }
    if (n == levelCount)
        return true;
    // Levels larger than a block but not a whole number of blocks: through ARGB 8888.
    const CImgFlipOp* bufferedFlip = FindOp(32, fx, fy);
    ASSERT(bufferedFlip);
    ImgBltStartup();
    const ImgDims first = levelDims(n);
    std::vector<u8> scratch(u64(first.x) * first.y * 4);
    for (; n < levelCount; ++n) {
        const ImgDims dims = levelDims(n);
        u8* argb[1] = {scratch.data()};
        u8* level[1] = {levelBits[n]};
        const u8* argbIn[1] = {scratch.data()};
        const u8* levelIn[1] = {levelBits[n]};
        ImgBltLevelsFull(argb, GR_FORMAT_ARGB_8888, nullptr, levelIn, format, nullptr, dims, 1, 0, nullptr);
        bufferedFlip->Flip(scratch.data(), dims, dims.x * 4);
        ImgBltLevelsFull(level, format, nullptr, argbIn, GR_FORMAT_ARGB_8888, nullptr, dims, 1, 0, nullptr);
    }
    return true;
}
