// Fuzz target: the TIFF probe, then the decoder into a level of the size the probe reported.
#include "Core/Platform/Error.h"
#include "Engine/Gr/Img/ImgCodec.h"

#include <csignal>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorShutdown();
    std::signal(SIGABRT, SIG_DFL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    u32 format = GR_FORMATS, levels = 0;
    ImgDims dims{0, 0};
    if (!ImgTiffGetInfo(data, u32(size), &format, &dims, &levels))
        return 0;
    const u64 bytes = ImgCalcLevelBytes(format, dims, 0);
    if (bytes > (1u << 20))
        return 0;
    std::vector<u8> level(bytes);
    u8* out[1] = {level.data()};
    ImgTiffRead(data, u32(size), format, &dims, levels, TARGET_PLATFORM_WIN32, out);
    return 0;
}
