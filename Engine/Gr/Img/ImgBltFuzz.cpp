// Fuzz target: the block decoding members over any block bytes, dims 1-17 and pitches of at least
// a row, with guard bytes around the destination; and the R 32F, RG 3232F and ARGB 16161616F
// members over any bytes (NaN and infinities included), as texture files deliver them.
#include "Core/Platform/Error.h"
#include "Engine/Gr/Img/Img.h"
#include "Engine/Gr/Img/ImgBltKernel.h"

#include <csignal>
#include <cstring>
#include <vector>

namespace {

struct Member {
    u32 dest, source;
};

constexpr Member MEMBERS[] = {
    {2, 29}, {2, 21}, {2, 22}, {2, 23}, {2, 24}, {2, 25}, {2, 26}, {2, 27}, {2, 28}, {7, 21}, {17, 21},
    {18, 21}, {5, 21}, {4, 22}, {4, 23}, {4, 24}, {4, 25}, {7, 27}, {4, 26}, {2, 13}, {2, 11}, {2, 0},
};

constexpr u8 GUARD = 0xA5;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorShutdown();
    std::signal(SIGABRT, SIG_DFL);
    ImgBltStartup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size < 4 || size > (1u << 16))
        return 0;
    const Member& m = MEMBERS[data[0] % (sizeof(MEMBERS) / sizeof(MEMBERS[0]))];
    const ImgDims dims{1u + data[1] % 17, 1u + data[2] % 17};
    const u32 extra = data[3] % 9;
    data += 4;
    size -= 4;

    const bool blocks = ImgFmtClassify(m.source) & IMG_FMT_COMPRESSED;
    const u32 srcBpp = ImgFmtGetBitsPerPixel(m.source);
    u32 srcPitch, srcRows;
    if (blocks) {
        srcPitch = (dims.x + 3) / 4 * srcBpp * 2 + extra;  // a row of blocks, plus spare bytes
        srcRows = (dims.y + 3) / 4;
    } else {
        srcPitch = dims.x * srcBpp / 8;  // the float members take tightly packed rows only
        srcRows = dims.y;
    }
    std::vector<u8> source(size_t(srcPitch) * srcRows);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = size ? data[i % size] : 0;

    const u32 outBytes = ImgFmtGetBitsPerPixel(m.dest) / 8;
    const u32 destPitch = dims.x * outBytes + extra;
    const u32 lead = 16;
    std::vector<u8> dest(lead + size_t(destPitch) * dims.y + 16, GUARD);
    ImgBltKernelBlit(ImgBltFindKernel(m.dest, m.source, 0), dest.data() + lead, i32(destPitch), source.data(),
                     i32(srcPitch), dims);
    for (u32 i = 0; i < lead; ++i)
        if (dest[i] != GUARD)
            __builtin_trap();
    for (u32 y = 0; y < dims.y; ++y)
        for (u32 x = dims.x * outBytes; x < destPitch; ++x)
            if (dest[lead + size_t(y) * destPitch + x] != GUARD)
                __builtin_trap();
    for (size_t i = lead + size_t(destPitch) * dims.y; i < dest.size(); ++i)
        if (dest[i] != GUARD)
            __builtin_trap();
    return 0;
}
