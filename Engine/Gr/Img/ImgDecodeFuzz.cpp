// Fuzz target: the decoding front end over any bytes, fed in chunks whose sizes come from the
// input, with any file size and platform. Fake readers accept by one byte of the content; the
// real readers take their slots once they are installed.
#include "Core/Platform/Error.h"
#include "Engine/Gr/Img/Img.h"
#include "Engine/Gr/Img/Testing/ImgTesting.h"

#include <csignal>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorShutdown();
    std::signal(SIGABRT, SIG_DFL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size < 8 || size > (1u << 16))
        return 0;
    static ImgTesting::CFakeReaders* fakes = [] {
        auto* f = new ImgTesting::CFakeReaders;
        f->byContent = true;
        return f;
    }();
    fakes->probes.clear();
    fakes->reads.clear();
    fakes->readResult = data[0] & 1;
    const u32 platform = 1 + data[1] % 5;
    const u32 chunkSeed = data[2];
    // The file size: the content's size, or a bit less or more, or huge.
    const u8 sizeMode = data[3];
    data += 8;
    size -= 8;
    u32 fileSize = u32(size);
    if (sizeMode % 4 == 1)
        fileSize = u32(size) / 2 + 1;
    else if (sizeMode % 4 == 2)
        fileSize = u32(size) + sizeMode;
    else if (sizeMode % 4 == 3 && sizeMode > 250)
        fileSize = 0xFFFFFFF0u;
    if (fileSize == 0)
        fileSize = 1;

    ImgDecoder d{};
    d.fileSize = fileSize;
    d.platform = platform;
    d.in = data;
    ImgDecodeInit(&d);
    size_t offset = 0;
    void* image = nullptr;
    for (int steps = 0; steps < 4096; ++steps) {
        const u32 chunk = u32(1 + (chunkSeed * (steps + 1)) % 97);
        if (d.inAvail == 0 && offset < size) {
            d.in = data + offset;
            d.inAvail = u32(size - offset < chunk ? size - offset : chunk);
            offset += d.inAvail;
        }
        const u8* before = d.in;
        const u32 r = ImgDecodeStep(&d);
        offset -= d.inAvail;
        d.inAvail = 0;
        (void)before;
        if (r == IMG_DECODE_DONE || r == IMG_DECODE_ERROR)
            break;
        if (r == IMG_DECODE_HEADER && !image) {
            image = ImgMemAlloc(GR_FORMAT_ARGB_8888, d.dims, 1);
            d.out = static_cast<u8**>(image);
        }
        if (r == IMG_DECODE_NEED_INPUT && offset >= size)
            break;
    }
    ImgDecodeRelease(&d);
    ImgMemFree(image);
    return 0;
}
