// Fuzz target: the block decoder over any block bytes and options, the alpha-half transforms over
// any ARGB and DXT5 bytes, and mip generation of every format with a filter from arbitrary level 0
// bytes at small and odd sizes, with guard bytes after every level.
#include "Core/Platform/Error.h"
#include "Engine/Gr/Img/Img.h"
#include "Engine/Gr/Img/ImgDxt.h"

#include <csignal>
#include <cstring>
#include <vector>

namespace {

constexpr u8 GUARD = 0x5A;
constexpr u32 GUARD_BYTES = 16;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorShutdown();
    std::signal(SIGABRT, SIG_DFL);
    ImgAlphaHalfStartup();
    ImgMipStartup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size < 4)
        return 0;
    const u32 format = data[0] % GR_FORMATS;
    const ImgDims dims{1u + data[1] % 40, 1u + data[2] % 40};
    const u8 options = data[3];
    data += 4;
    size -= 4;

    // Block decoder: every option pair (refused ones included) over the first 16 bytes.
    u8 block[16] = {};
    std::memcpy(block, data, size < 16 ? size : 16);
    u32 pixels[16];
    ImgDxtDecodeBlock(pixels, block, options & 3, (options >> 2) & 7);

    // Alpha halves over a copy of the bytes.
    const u32 halfFormat = options & 0x20 ? GR_FORMAT_DXT5 : GR_FORMAT_ARGB_8888;
    const u64 halfBytes = halfFormat == GR_FORMAT_DXT5 ? u64((dims.x + 3) / 4) * ((dims.y + 3) / 4) * 16
                                                       : u64(dims.x) * dims.y * 4;
    std::vector<u8> half(halfBytes + GUARD_BYTES, GUARD);
    std::memcpy(half.data(), data, size < halfBytes ? size : halfBytes);
    ImgAlphaHalfApply(halfFormat, (options >> 6) & 1, half.data(), dims.x, dims.y);
    for (u32 i = 0; i < GUARD_BYTES; ++i)
        if (half[halfBytes + i] != GUARD)
            __builtin_trap();

    // Mip generation.
    if (ImgFmtClassify(format) & IMG_FMT_PALETTED)
        return 0;
    const u32 levels = ImgCalcLevelCount(format, dims);
    std::vector<std::vector<u8>> chain(levels);
    std::vector<u8*> table(levels);
    for (u32 l = 0; l < levels; ++l) {
        const u64 bytes = ImgCalcLevelBytes(format, dims, l);
        chain[l].assign(bytes + GUARD_BYTES, GUARD);
        table[l] = chain[l].data();
    }
    const u64 topBytes = chain[0].size() - GUARD_BYTES;
    std::memcpy(table[0], data, size < topBytes ? size : topBytes);
    ImgMipBuild(table.data(), format, dims, nullptr, 1, levels, (options & 0x80) != 0, nullptr);
    for (u32 l = 0; l < levels; ++l)
        for (u64 i = chain[l].size() - GUARD_BYTES; i < chain[l].size(); ++i)
            if (chain[l][i] != GUARD)
                __builtin_trap();
    return 0;
}
