// Engine/Gr/Img/ImgPsd.cpp
// PSD merged images. Sections are skipped by lengths checked against the data; planes, byte-count
// tables and rows are read through a bounded accessor.
#include "Engine/Gr/Img/ImgPsd.h"

#include "Core/Basics/Assert.h"

#include <cstring>

namespace {

constexpr u32 PSD_COMP_RAW = 0;
constexpr u32 PSD_COMP_RLE = 1;

u32 Be16(const u8* d, u32 size, u64 offset) {
    return offset + 2 <= size ? (u32(d[offset]) << 8 | d[offset + 1]) : 0;
}
u32 Be32(const u8* d, u32 size, u64 offset) {
    return Be16(d, size, offset) << 16 | Be16(d, size, offset + 2);
}

struct PsdInfo {
    u32 channels, width, height, mode, compression;
    u64 dataOffset;
    u32 format;
};

bool Parse(const u8* data, u32 size, PsdInfo* p) {
    if (!data || size < 26 || std::memcmp(data, "8BPS", 4) != 0 || Be16(data, size, 4) != 1 ||
        Be16(data, size, 22) != 8)
        return false;
    p->channels = Be16(data, size, 12);
    p->height = Be32(data, size, 14);
    p->width = Be32(data, size, 18);
    p->mode = Be16(data, size, 24);
    if (p->mode == 1)
        p->format = GR_FORMAT_L_8;
    else if (p->mode == 3 && p->channels >= 3)
        p->format = p->channels == 3 ? GR_FORMAT_RGB_888 : GR_FORMAT_ARGB_8888;
    else
        return false;
    if (p->channels == 0 || p->width == 0 || p->height == 0)
        return false;
    u64 offset = 26;
    for (u32 section = 0; section < 3; ++section) {
        if (offset + 4 > size)
            return false;
        offset += 4 + u64(Be32(data, size, offset));
    }
    if (offset + 2 > size)
        return false;
    p->compression = Be16(data, size, offset);
    if (p->compression != PSD_COMP_RAW && p->compression != PSD_COMP_RLE)
        return false;
    p->dataOffset = offset + 2;
    return true;
}

}  // namespace

bool ImgPsdGetInfo(const u8* data, u32 size, u32* format, ImgDims* dims, u32* levels) {
    PsdInfo p;
    if (!Parse(data, size, &p))
        return false;
    *format = p.format;
    *dims = ImgDims{p.width, p.height};
    *levels = 1;
    return true;
}

bool ImgPsdRead(const u8* data, u32 size, u32 format, ImgDims* dims, u32 levels, u32 platform,
                u8** levelBits) {
    ASSERT(levels == 1);
    ASSERT(platform == TARGET_PLATFORM_WIN32);
    ASSERT(levelBits && levelBits[0] && dims);
    u8* level = levelBits[0];
    const u32 bpp = ImgFmtGetBitsPerPixel(format) / 8;
    const u64 pixels = u64(dims->x) * dims->y;
    std::memset(level, 0, size_t(pixels * bpp));
    PsdInfo p;
    if (!Parse(data, size, &p) || p.format != format || p.width != dims->x || p.height != dims->y)
        return false;
    // Grey documents with extra channels keep their first channel: the level holds one byte a pixel.
    const u32 planes = p.mode == 1 ? 1 : (p.channels < 4 ? p.channels : 4);
    auto at = [&](u64 offset) -> u8 { return offset < size ? data[offset] : u8(0); };
    bool complete = true;
    if (p.compression == PSD_COMP_RAW) {
        for (u32 c = 0; c < planes; ++c) {
            const u32 byte = c < 3 && planes > 1 ? 2 - c : c;
            const u64 base = p.dataOffset + u64(c) * pixels;
            for (u64 i = 0; i < pixels; ++i)
                level[i * bpp + byte] = at(base + i);
        }
        complete = p.dataOffset + u64(planes) * pixels <= size;
        return complete;
    }
    // The byte-count table covers every channel of the document, used or not.
    const u64 rows = u64(p.channels) * p.height;
    u64 rowStart = p.dataOffset + rows * 2;
    for (u32 c = 0; c < planes; ++c) {
        const u32 byte = c < 3 && planes > 1 ? 2 - c : c;
        for (u32 y = 0; y < p.height; ++y) {
            const u64 count = Be16(data, size, p.dataOffset + (u64(c) * p.height + y) * 2);
            const u64 rowEnd = rowStart + count;
            u64 src = rowStart;
            u8* dest = level + u64(y) * p.width * bpp + byte;
            u32 x = 0;
            while (src < rowEnd) {
                const i32 n = i8(at(src++));
                if (n >= 0) {
                    for (i32 k = 0; k <= n && src < rowEnd; ++k, ++src)
                        if (x < p.width)
                            dest[u64(x++) * bpp] = at(src);
                } else if (n != -128) {
                    const u8 v = src < rowEnd ? at(src) : 0;
                    ++src;
                    for (i32 k = 0; k < 1 - n; ++k)
                        if (x < p.width)
                            dest[u64(x++) * bpp] = v;
                }
            }
            // A row that overruns its count still ends there; the next starts at its own place.
            rowStart = rowEnd;
            complete = complete && x == p.width;
        }
    }
    return complete && rowStart <= size;
}

bool ImgPsdWrite(const u8* const* levelBits, u32 format, ImgDims dims, u32 levelCount,
                 std::vector<u8>* out, u32 platform, u32 /*flags*/) {
    ASSERT(platform == TARGET_PLATFORM_WIN32);
    ASSERT_TEXT(format != GR_FORMAT_P_8, "format != GR_FORMAT_P_8");
    if (levelCount != 1 || (format != GR_FORMAT_ARGB_8888 && format != GR_FORMAT_RGB_888 && format != GR_FORMAT_L_8))
        return false;
    ASSERT(out && levelBits && levelBits[0]);
    const u32 bpp = ImgFmtGetBitsPerPixel(format) / 8;
    const u64 pixels = u64(dims.x) * dims.y;
    std::vector<u8>& a = *out;
    a.assign(size_t(40 + pixels * bpp), 0);
    std::memcpy(a.data(), "8BPS", 4);
    a[5] = 1;
    a[13] = u8(bpp);
    for (u32 i = 0; i < 4; ++i) {
        a[14 + i] = u8(dims.y >> (24 - 8 * i));
        a[18 + i] = u8(dims.x >> (24 - 8 * i));
    }
    a[23] = 8;
    a[25] = format == GR_FORMAT_L_8 ? 1 : 3;
    const u8* src = levelBits[0];
    for (u32 c = 0; c < bpp; ++c) {
        const u32 byte = c < 3 && bpp > 1 ? 2 - c : c;
        u8* plane = a.data() + 40 + c * pixels;
        for (u64 i = 0; i < pixels; ++i)
            plane[i] = src[i * bpp + byte];
    }
    return true;
}

bool ImgRawWrite(const u8* const* levelBits, u32 format, ImgDims dims, u32 levelCount,
                 std::vector<u8>* out, u32 platform, u32 /*flags*/) {
    ASSERT(platform == TARGET_PLATFORM_WIN32);
    if (levelCount != 1 || format >= GR_FORMATS || (ImgFmtClassify(format) & IMG_FMT_PALETTED))
        return false;
    ASSERT(out && levelBits && levelBits[0]);
    const u64 bytes = u64(dims.x) * dims.y * ImgFmtGetBitsPerPixel(format) / 8;
    out->assign(levelBits[0], levelBits[0] + bytes);
    return true;
}

void ImgPsdRegister() {
    ImgServiceSetReader(IMG_READER_PSD, &ImgPsdGetInfo, &ImgPsdRead);
}
