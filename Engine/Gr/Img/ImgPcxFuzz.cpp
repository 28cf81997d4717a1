// Fuzz target: the PCX and DCX probes and readers over any bytes, with a guard byte after every
// level so a write past one shows.
#include "Core/Platform/Error.h"
#include "Engine/Gr/Img/ImgPcx.h"

#include <csignal>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorShutdown();
    std::signal(SIGABRT, SIG_DFL);
    return 0;
}

namespace {

void Run(bool dcx, const u8* data, u32 size) {
    u32 format, levels;
    ImgDims dims;
    if (!(dcx ? ImgDcxGetInfo : ImgPcxGetInfo)(data, size, &format, &dims, &levels))
        return;
    const u32 bpp = format == GR_FORMAT_RGB_888 ? 3 : 1;
    if (u64(dims.x) * dims.y * bpp > (16u << 20))
        return;
    std::vector<std::vector<u8>> storage(levels);
    std::vector<u8*> out(levels);
    ImgDims d = dims;
    for (u32 i = 0; i < levels; ++i) {
        storage[i].assign(size_t(d.x) * d.y * bpp + 1, 0xA5);
        out[i] = storage[i].data();
        d = ImgDims{d.x > 1 ? d.x / 2 : 1, d.y > 1 ? d.y / 2 : 1};
    }
    (dcx ? ImgDcxRead : ImgPcxRead)(data, size, format, &dims, levels, TARGET_PLATFORM_WIN32, out.data());
    for (const std::vector<u8>& s : storage)
        if (s.back() != 0xA5)
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    Run(false, data, u32(size));
    Run(true, data, u32(size));
    return 0;
}
