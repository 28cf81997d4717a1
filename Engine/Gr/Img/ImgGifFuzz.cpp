// Fuzz target: the GIF probe and reader over any bytes, with a guard byte after the level so a
// write past it shows.
#include "Core/Platform/Error.h"
#include "Engine/Gr/Img/ImgGif.h"
#include "Engine/Gr/Img/Testing/ImgFuzzTesting.h"

#include <csignal>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorShutdown();
    std::signal(SIGABRT, SIG_DFL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size <= (1u << 20))
        ImgFuzzReader(data, u32(size), ImgGifGetInfo, ImgGifRead);
    return 0;
}
