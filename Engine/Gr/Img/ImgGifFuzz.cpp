// Fuzz target: the GIF probe and reader over any bytes, with a guard byte after the level so a
// write past it shows.
#include "Core/Platform/Error.h"
#include "Engine/Gr/Img/ImgGif.h"

#include <csignal>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorShutdown();
    std::signal(SIGABRT, SIG_DFL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    u32 format, levels;
    ImgDims dims;
    if (!ImgGifGetInfo(data, u32(size), &format, &dims, &levels))
        return 0;
    const u64 bytes = u64(dims.x) * dims.y * (ImgFmtGetBitsPerPixel(format) / 8);
    if (bytes > (64u << 20))
        return 0;
    std::vector<u8> level(size_t(bytes) + 1, 0xA5);
    u8* out[1] = {level.data()};
    ImgGifRead(data, u32(size), format, &dims, levels, TARGET_PLATFORM_WIN32, out);
    if (level[size_t(bytes)] != 0xA5)
        std::abort();
    return 0;
}
