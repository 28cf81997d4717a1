// Engine/Gr/Img/ImgPcx.cpp
// PCX pages: 128-byte header, then per row each plane's run-length coded bytes.
#include "Engine/Gr/Img/ImgPcx.h"

#include "Core/Basics/Assert.h"

#include <cstring>

namespace {

constexpr u32 kHeaderBytes = 128;
constexpr u32 kPaletteBytes = 769;

u32 Rd16(const u8* d, u32 offset) {
    return u32(d[offset]) | u32(d[offset + 1]) << 8;
}

void Put16(std::vector<u8>& a, u32 offset, u32 v) {
    a[offset] = u8(v);
    a[offset + 1] = u8(v >> 8);
}

}  // namespace

bool ImgPcxGetInfo(const u8* data, u32 size, u32* format, ImgDims* dims, u32* levels) {
    if (!data || size < kHeaderBytes)
        return false;
    if (data[0] != 10 || data[1] < 5 || data[2] != 1 || data[3] != 8 || data[64] != 0)
        return false;
    const u32 xMin = Rd16(data, 4), yMin = Rd16(data, 6), xMax = Rd16(data, 8), yMax = Rd16(data, 10);
    if (xMin > xMax || yMin > yMax)
        return false;
    const u32 planes = data[65], paletteType = Rd16(data, 68);
    u32 f;
    if (planes == 3 && (paletteType == 1 || paletteType == 2))
        f = GR_FORMAT_RGB_888;
    else if (planes == 1 && paletteType == 2)
        f = GR_FORMAT_L_8;
    else
        return false;
    const u32 width = xMax - xMin + 1, height = yMax - yMin + 1;
    if (Rd16(data, 66) != width)
        return false;
    if (u64(planes) * height + kHeaderBytes > size)
        return false;
    *format = f;
    *dims = ImgDims{width, height};
    *levels = 1;
    return true;
}

bool ImgPcxRead(const u8* data, u32 size, u32 format, ImgDims* dims, u32 levels, u32 platform,
                u8** levelBits) {
    ASSERT(levels == 1);
    ASSERT(platform == TARGET_PLATFORM_WIN32);
    ASSERT(levelBits && levelBits[0] && dims);
    u8* level = levelBits[0];
    const u32 planes = format == GR_FORMAT_RGB_888 ? 3 : 1;
    u32 f;
    ImgDims own;
    u32 l;
    if (!ImgPcxGetInfo(data, size, &f, &own, &l) || f != format || own.x != dims->x || own.y != dims->y) {
        std::memset(level, 0, size_t(u64(dims->x) * dims->y * planes));
        return false;
    }
    u32 pos = kHeaderBytes;
    auto next = [&]() -> u8 { return pos < size ? data[pos++] : u8(0); };
    for (u32 y = 0; y < own.y; ++y) {
        u8* row = level + u64(y) * own.x * planes;
        for (u32 p = 0; p < planes; ++p) {
            // Plane 0 is red, which lives in byte 2 of an RGB_888 pixel.
            u8* dest = row + (planes == 3 ? 2 - p : 0);
            u32 x = 0;
            while (x < own.x) {
                const u8 b = next();
                u32 count = 1;
                u8 value = b;
                if (b >= 0xC0) {
                    count = b & 0x3F;
                    value = next();
                }
                // What is left of a run at the end of the plane's row is dropped.
                for (; count > 0 && x < own.x; --count, ++x)
                    dest[u64(x) * planes] = value;
            }
        }
    }
    return true;
}

bool ImgPcxWrite(const u8* const* levelBits, u32 format, ImgDims dims, u32 levelCount,
                 std::vector<u8>* out, u32 platform, u32 /*flags*/) {
    ASSERT(platform == TARGET_PLATFORM_WIN32);
    if (levelCount != 1 || (format != GR_FORMAT_RGB_888 && format != GR_FORMAT_L_8))
        return false;
    // The header holds sides of 16 bits.
    if (dims.x == 0 || dims.y == 0 || dims.x > 65535 || dims.y > 65535)
        return false;
    ASSERT(out && levelBits && levelBits[0]);
    const u32 planes = format == GR_FORMAT_RGB_888 ? 3 : 1;
    std::vector<u8>& a = *out;
    a.assign(kHeaderBytes, 0);
    a.reserve(size_t((u64(dims.x) * planes * dims.y + 64) * 2 + (planes == 1 ? kPaletteBytes : 0)));
    a[0] = 10;
    a[1] = 5;
    a[2] = 1;
    a[3] = 8;
    Put16(a, 8, dims.x - 1);
    Put16(a, 10, dims.y - 1);
    Put16(a, 12, 72);
    Put16(a, 14, 72);
    a[65] = u8(planes);
    Put16(a, 66, dims.x);
    Put16(a, 68, planes == 1 ? 2 : 1);
    const u8* src = levelBits[0];
    for (u32 y = 0; y < dims.y; ++y) {
        const u8* row = src + u64(y) * dims.x * planes;
        for (u32 p = 0; p < planes; ++p) {
            const u32 channel = planes == 3 ? 2 - p : 0;
            u32 x = 0;
            while (x < dims.x) {
                const u8 v = row[u64(x) * planes + channel];
                u32 run = 1;
                while (x + run < dims.x && run < 63 && row[u64(x + run) * planes + channel] == v)
                    ++run;
                if (run > 1 || v >= 0xC0)
                    a.push_back(u8(0xC0 + run));
                a.push_back(v);
                x += run;
            }
        }
    }
    if (planes == 1) {
        a.push_back(12);
        for (u32 i = 0; i < 256; ++i)
            for (u32 k = 0; k < 3; ++k)
                a.push_back(u8(i));
        for (u32 i = 240; i < 256; ++i)
            for (u32 k = 0; k < 3; ++k)
                a[16 + (i - 240) * 3 + k] = u8(i);
    }
    return true;
}
