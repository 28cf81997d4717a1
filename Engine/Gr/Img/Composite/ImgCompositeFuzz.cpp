// Fuzz target: the block compositor over arbitrary blocks, masks, pass flags, parameters and
// geometry; rectangles off the block grid or outside an image must be refused without writing.
#include "Core/Platform/Error.h"
#include "Engine/Gr/Img/Composite/ImgComposite.h"

#include <csignal>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorShutdown();
    std::signal(SIGABRT, SIG_DFL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size < 64 || size > (1u << 14))
        return 0;
    // Geometry in pixels (often off the grid on purpose), then pass flags and parameters.
    const ImgDims destDims{u32(data[0] % 33), u32(data[1] % 33)};
    const ImgDims sourceDims{u32(data[2] % 33), u32(data[3] % 33)};
    const ImgPos destPos{u32(data[4] % 40), u32(data[5] % 40)};
    const ImgRect rect{u32(data[6] % 40), u32(data[7] % 40), u32(data[8] % 40), u32(data[9] % 40)};
    const u32 passCount = data[10] % 7;
    static const u32 FLAGS[] = {0, 0x80, 130, 200, 80, 0x40, 0xC0};
    u32 flags[6];
    f32 params[6][5];
    for (u32 i = 0; i < 6; ++i) {
        flags[i] = FLAGS[data[11 + i] % 7];
        for (u32 k = 0; k < 5; ++k)
            params[i][k] = f32(i32(data[17 + 5 * i + k]) - 128) / 32.0f;
    }
    data += 47;
    size -= 47;
    auto fill = [&](std::vector<u8>& v) {
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = data[i % size];
    };
    std::vector<u8> dest(size_t(destDims.x / 4 + 1) * (destDims.y / 4 + 1) * 16 + 64);
    std::vector<u8> source(size_t(sourceDims.x / 4 + 1) * (sourceDims.y / 4 + 1) * 16);
    fill(dest);
    fill(source);
    const std::vector<u8> before = dest;
    std::vector<std::vector<u8>> maskBits(6, std::vector<u8>(source.size() / 2 + 8));
    const u8* masks[6];
    for (u32 i = 0; i < 6; ++i) {
        fill(maskBits[i]);
        masks[i] = (data[i % size] & 7) ? maskBits[i].data() : nullptr;
    }
    const size_t used = size_t(destDims.x / 4) * (destDims.y / 4) * 16;
    if (!ImgComposite(dest.data(), source.data(), destPos, destDims, rect, sourceDims, passCount, masks, params,
                      flags)) {
        if (dest != before)
            __builtin_trap();
        return 0;
    }
    for (size_t i = used; i < dest.size(); ++i)
        if (dest[i] != before[i])
            __builtin_trap();
    return 0;
}
