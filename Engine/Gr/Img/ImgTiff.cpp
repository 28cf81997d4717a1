// Engine/Gr/Img/ImgTiff.cpp
// Single-channel 32-bit float TIFF files, little-endian and uncompressed. Every offset the file
// gives (directory, strip table, strips) is checked against the data: strips partly outside are
// copied as far as they lie inside and the rest of the image stays zero.
#include "Engine/Gr/Img/ImgCodec.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Engine/Gr/Img/ImgCodecStream.h"

#include <cstring>

namespace {

using ImgStream::Le16;
using ImgStream::Le32;

struct TiffEntry {
    bool present;
    u32 count;
    u32 value;
};

// The entries of the first directory for the tags asked; false when the directory lies outside.
bool ReadDirectory(const u8* data, u32 size, const u16* tags, TiffEntry* entries, u32 tagCount) {
    for (u32 t = 0; t < tagCount; ++t)
        entries[t] = TiffEntry{false, 0, 0};
    if (!data || size < 8 || data[0] != 'I' || data[1] != 'I' || Le16(data + 2) != 42)
        return false;
    const u64 dir = Le32(data + 4);
    if (dir + 2 > size)
        return false;
    const u32 count = Le16(data + dir);
    if (!count || dir + 2 + u64(count) * 12 > size)
        return false;
    for (u32 i = 0; i < count; ++i) {
        const u8* e = data + dir + 2 + u64(i) * 12;
        const u32 tag = Le16(e);
        for (u32 t = 0; t < tagCount; ++t) {
            if (tags[t] == tag && !entries[t].present)
                entries[t] = TiffEntry{true, Le32(e + 4), Le32(e + 8)};
        }
    }
    return true;
}

enum : u32 { T_WIDTH, T_HEIGHT, T_BITS, T_COMPRESSION, T_SAMPLES, T_FORMAT, T_OFFSETS, T_ROWS, T_COUNT };
constexpr u16 s_tags[T_COUNT] = {256, 257, 258, 259, 277, 339, 273, 278};

}  // namespace

bool ImgTiffGetInfo(const u8* data, u32 size, u32* format, ImgDims* dims, u32* levels) {
    TiffEntry e[T_COUNT];
    if (!ReadDirectory(data, size, s_tags, e, T_COUNT))
        return false;
    if (e[T_COMPRESSION].present && e[T_COMPRESSION].value != 1)
        return false;
    if (!e[T_WIDTH].present || !e[T_HEIGHT].present || !e[T_WIDTH].value || !e[T_HEIGHT].value)
        return false;
    if (e[T_BITS].value != 32 || e[T_SAMPLES].value != 1 || e[T_FORMAT].value != 3)
        return false;
    if (u64(e[T_WIDTH].value) * e[T_HEIGHT].value * 4 > MAX_ALLOC_FROM_DATA)
        return false;
    *format = GR_FORMAT_R_32F;
    *dims = ImgDims{e[T_WIDTH].value, e[T_HEIGHT].value};
    *levels = 1;
    return true;
}

bool ImgTiffRead(const u8* data, u32 size, u32 format, ImgDims* dims, u32 levels, u32 platform, u8** out) {
    ASSERT_TEXT(levels == 1 && format == GR_FORMAT_R_32F, "levels == 1 && format == GR_FORMAT_R_32F");
    ASSERT_TEXT(platform == TARGET_PLATFORM_WIN32, "platform == TARGET_PLATFORM_WIN32");
    TiffEntry e[T_COUNT];
    if (!out || !out[0] || !ReadDirectory(data, size, s_tags, e, T_COUNT))
        return false;
    const u64 width = dims->x, height = dims->y, rowBytes = width * 4;
    u8* dest = out[0];
    std::memset(dest, 0, size_t(rowBytes * height));
    if (!e[T_OFFSETS].present || !e[T_OFFSETS].count)
        return true;
    const u64 rows = e[T_ROWS].present && e[T_ROWS].value ? e[T_ROWS].value : height;
    const u64 strips = (height + rows - 1) / rows;
    const u64 offsetCount = e[T_OFFSETS].count;
    for (u64 i = 0; i < strips && i < offsetCount; ++i) {
        u64 offset;
        if (offsetCount == 1) {
            offset = e[T_OFFSETS].value;
        } else {
            const u64 at = u64(e[T_OFFSETS].value) + 4 * i;
            if (at + 4 > size)
                break;
            offset = Le32(data + at);
        }
        const u64 stripRows = rows < height - i * rows ? rows : height - i * rows;
        const u64 want = stripRows * rowBytes;
        const u64 have = offset < size ? (size - offset < want ? size - offset : want) : 0;
        if (have)
            std::memcpy(dest + i * rows * rowBytes, data + offset, size_t(have));
    }
    return true;
}

bool ImgTiffWrite(const u8* const* levels, u32 format, ImgDims dims, u32 levelCount, TArray<u8>& out, u32 platform) {
    ASSERT_TEXT(platform == TARGET_PLATFORM_WIN32, "platform == TARGET_PLATFORM_WIN32");
    if (levelCount != 1 || format != GR_FORMAT_R_32F || !levels || !dims.x || !dims.y)
        return false;
    const u64 bytes = u64(dims.x) * dims.y * 4;
    if (146 + bytes > MAX_ALLOC_FROM_DATA)
        return false;
    const u32 file = u32(146 + bytes);
    out.SetCount(file);
    u8* p = out.Ptr();
    std::memset(p, 0, 146);
    p[0] = p[1] = 'I';
    ImgStream::Put16(p + 2, 42);
    ImgStream::Put32(p + 4, 8);
    // Room for eleven entries; ten are defined, so the count is ten and the last slot stays zero
    // (it reads as the next-directory offset 0).
    ImgStream::Put16(p + 8, 10);
    const u32 entries[10][2] = {{256, dims.x}, {257, dims.y}, {258, 32},  {259, 1},          {262, 1},
                                {273, 146},    {277, 1},      {278, dims.y}, {279, u32(bytes)}, {339, 3}};
    for (u32 i = 0; i < 10; ++i) {
        u8* e = p + 10 + 12 * i;
        ImgStream::Put16(e, entries[i][0]);
        ImgStream::Put16(e + 2, 4);
        ImgStream::Put32(e + 4, 1);
        ImgStream::Put32(e + 8, entries[i][1]);
    }
    std::memcpy(p + 146, levels[0], size_t(bytes));
    return true;
}
