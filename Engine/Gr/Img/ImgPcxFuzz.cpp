// Fuzz target: the PCX and DCX probes and readers over any bytes, with a guard byte after every
// level so a write past one shows.
#include "Core/Platform/Error.h"
#include "Engine/Gr/Img/ImgPcx.h"
#include "Engine/Gr/Img/Testing/ImgFuzzTesting.h"

#include <csignal>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorShutdown();
    std::signal(SIGABRT, SIG_DFL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size <= (1u << 20)) {
        ImgFuzzReader(data, u32(size), ImgPcxGetInfo, ImgPcxRead);
        ImgFuzzReader(data, u32(size), ImgDcxGetInfo, ImgDcxRead);
    }
    return 0;
}
