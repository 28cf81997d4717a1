// Fuzz target: texel bytes as they arrive in texture files, read through every stored format's
// decoder (block formats included) at every texel of a small image.
#include "Platform/Direct3D9/D3d9Pipeline.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const D3DFORMAT formats[] = {
        D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_A8,
        D3DFMT_L8, D3DFMT_A8L8, D3DFMT_V8U8, D3DFMT_L16, D3DFMT_G16R16, D3DFMT_A16B16G16R16, D3DFMT_R16F,
        D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_R32F, D3DFMT_A32B32G32R32F, D3DFMT_A2R10G10B10,
        D3DFMT_A2B10G10R10, D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5, D3DFMT_ATI2,
        D3DFMT_INTZ, D3DFMT_RAWZ, D3DFMT_DF16, D3DFMT_DF24, D3DFMT_D24S8, D3DFMT_Q8W8V8U8, D3DFMT_X8L8V8U8};
    if (size < 3)
        return 0;
    const D3DFORMAT format = formats[data[0] % (sizeof formats / sizeof formats[0])];
    const u32 width = 1 + data[1] % 13, height = 1 + data[2] % 11;
    CImage image;
    image.Allocate(format, width, height, 1, false);
    // The texel bytes: the input, then zeros (an exact-size copy, so overreads show).
    std::vector<u8> bytes(image.bytes.size());
    std::memcpy(bytes.data(), data + 3, std::min(bytes.size(), size - 3));
    for (u32 y = 0; y < height; ++y)
        for (u32 x = 0; x < width; ++x) {
            f32 rgba[4];
            D3d9FetchTexel(image, bytes.data(), x, y, 0, rgba);
            for (f32 v : rgba)
                if (image.info->block == 4 && !(v >= 0 && v <= 1))
                    std::abort();  // block formats decode to unorm bytes
        }
    return 0;
}
