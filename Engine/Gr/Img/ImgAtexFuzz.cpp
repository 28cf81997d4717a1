// Fuzz target: ATEX files through the decoding front end, whole and in input-chosen splits, with
// the level counts the 2D loader asks (all, or one) and any platform.
#include "Core/Platform/Error.h"
#include "Engine/Gr/Img/ImgCodec.h"
#include "Engine/Gr/Img/Testing/ImgCodecTesting.h"

#include <csignal>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorShutdown();
    std::signal(SIGABRT, SIG_DFL);
    ImgCodecStartup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size < 4 || size > (1u << 18))
        return 0;
    const u32 chunk = data[0];
    const u32 levels = data[1] & 1;
    // Platform 4 only for the container: the whole-file readers serve the little-endian target
    // alone and assert it.
    const u32 platform = data[2] % 8 == 7 && !(data[2] & 8) ? 4 : TARGET_PLATFORM_WIN32;
    // The ATEX signature first, so that most inputs reach the reader.
    std::vector<u8> file = {'A', 'T', 'E', 'X'};
    if (platform == 4)
        file = {'X', 'E', 'T', 'A'};
    file.insert(file.end(), data + 3, data + size);
    if (data[2] & 8)
        file.assign(data + 3, data + size);
    if (file.empty())
        return 0;
    ImgTesting::Decode(file, 0, levels, platform, 0, 1u << 18);
    ImgTesting::Decode(file, chunk, levels, platform, 0, 1u << 18);
    return 0;
}
