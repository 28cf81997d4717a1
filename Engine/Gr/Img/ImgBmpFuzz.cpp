// Fuzz target: the BMP probe and reader over any bytes, with a guard byte after the level so a
// write past it shows; the writer round trip of what was read.
#include "Core/Platform/Error.h"
#include "Engine/Gr/Img/ImgBmp.h"
#include "Engine/Gr/Img/Testing/ImgFuzzTesting.h"

#include <csignal>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorShutdown();
    std::signal(SIGABRT, SIG_DFL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    ImgFuzzLevels read;
    if (size > (1u << 20) || !ImgFuzzReader(data, u32(size), ImgBmpGetInfo, ImgBmpRead, &read))
        return 0;
    std::vector<u8> file;
    const u8* in[1] = {read.levels[0].data()};
    if (read.format != GR_FORMAT_ARGB_8888 && read.levels[0].size() - 1 < (1u << 20))
        ImgRleWrite(in, read.format, read.dims, 1, &file, TARGET_PLATFORM_WIN32, 0);
    return 0;
}
