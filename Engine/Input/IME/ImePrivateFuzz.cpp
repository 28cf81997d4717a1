// Private-data images of every known input-method version: the reader must stay inside the image
// and below the longest string, whatever the pointer words say.
#include "Engine/Input/IME/Ime.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

const u32 s_versions[] = {0x05000404, 0x04020804, 0x04010804, 0x04020404, 0x04030404,
                          0x04040404, 0x05010404, 0x05020404, 0x05030804, 0x06000804};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const u32 version = s_versions[data[0] % (sizeof(s_versions) / sizeof(s_versions[0]))];
    const u32 fileVersionLow = data[1] & 3;
    const bool nt = data[1] & 4;
    // A copy of exactly the image's size, so reads past it are caught.
    const u32 imageSize = u32(size - 2);
    u8* image = static_cast<u8*>(malloc(imageSize ? imageSize : 1));
    for (u32 i = 0; i < imageSize; ++i)
        image[i] = data[2 + i];
    ImePrivateReading reading;
    if (ImeReadPrivateReading(image, imageSize, version, fileVersionLow, nt, &reading)) {
        if (reading.units > IME_STRING_MAX)
            abort();
        u32 sum = 0;
        const u32 bytes = reading.units * (reading.wide ? 2 : 1);
        if (bytes && (reading.data < image || reading.data + bytes > image + imageSize))
            abort();
        for (u32 i = 0; i < bytes; ++i)
            sum += reading.data[i];
        if (sum == 0xFFFFFFFF)
            abort();
    }
    free(image);
    return 0;
}
