// Engine/Gr/Img/Testing/ImgFuzzTesting.h
// The fuzz harness of the whole-file readers: the probe, then the reader into every level the
// probe names, each followed by a guard byte; a write past a level aborts.
#pragma once

#include "Engine/Gr/Img/Img.h"

#include <cstdlib>
#include <utility>
#include <vector>

struct ImgFuzzLevels {
    u32 format = 0;
    ImgDims dims{};
    std::vector<std::vector<u8>> levels;  // each ends in its guard byte
};

// getInfo(data, size, &format, &dims, &levels) -> bool;
// read(data, size, format, &dims, levels, platform, levelPointers). False when nothing was read.
template <class GetInfo, class Read>
bool ImgFuzzReader(const u8* data, u32 size, GetInfo getInfo, Read read,
                   ImgFuzzLevels* result = nullptr) {
    u32 format = 0, levels = 0;
    ImgDims dims{};
    if (!getInfo(data, size, &format, &dims, &levels))
        return false;
    const u32 bytesPerPixel = ImgFmtGetBitsPerPixel(format) / 8;
    if (!bytesPerPixel || !levels || levels > 32 ||
        u64(dims.x) * dims.y * bytesPerPixel > (64u << 20))
        return false;
    std::vector<std::vector<u8>> storage(levels);
    std::vector<u8*> out(levels);
    ImgDims d = dims;
    for (u32 i = 0; i < levels; ++i) {
        storage[i].assign(size_t(d.x) * d.y * bytesPerPixel + 1, 0xA5);
        out[i] = storage[i].data();
        d = ImgDims{d.x > 1 ? d.x / 2 : 1, d.y > 1 ? d.y / 2 : 1};
    }
    read(data, size, format, &dims, levels, TARGET_PLATFORM_WIN32, out.data());
    for (const std::vector<u8>& level : storage)
        if (level.back() != 0xA5)
            std::abort();
    if (result)
        *result = ImgFuzzLevels{format, dims, std::move(storage)};
    return true;
}
