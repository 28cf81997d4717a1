// Engine/Gr/Img/ImgTga.cpp
// TGA files: uncompressed and run-length true-colour and greyscale images of one level. The probe
// checks every size against the file; the decoder never reads past the pixel data's end.
#include "Engine/Gr/Img/ImgCodec.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Engine/Gr/Img/ImgCodecStream.h"

#include <cstring>
#include <vector>

namespace {

constexpr char TGA_SIGNATURE[18] = "TRUEVISION-XFILE.";  // with its zero byte: 18 bytes
constexpr u32 TGA_FOOTER = 26;

struct TgaHeader {
    u32 idLength, cmapType, imageType, cmapFirst, cmapLength, cmapEntryBits, width, height, depth, descriptor;
    u64 dataStart;  // after the header, ID and colour map
};

TgaHeader ParseHeader(const u8* p) {
    TgaHeader h;
    h.idLength = p[0];
    h.cmapType = p[1];
    h.imageType = p[2];
    h.cmapFirst = ImgStream::Le16(p + 3);
    h.cmapLength = ImgStream::Le16(p + 5);
    h.cmapEntryBits = p[7];
    h.width = ImgStream::Le16(p + 12);
    h.height = ImgStream::Le16(p + 14);
    h.depth = p[16];
    h.descriptor = p[17];
    const u64 cmapBytes = (h.cmapType & 1) ? u64((h.cmapEntryBits + 7) / 8) * h.cmapLength : 0;
    h.dataStart = 18 + h.idLength + cmapBytes;
    return h;
}

bool HasFooter(const u8* data, u32 size) {
    return size > TGA_FOOTER && std::memcmp(data + size - 18, TGA_SIGNATURE, 18) == 0;
}

u32 FormatOf(const TgaHeader& h) {
    const u32 alphaBits = h.descriptor & 15;
    switch (h.depth) {
    case 32: return GR_FORMAT_ARGB_8888;
    case 24: return GR_FORMAT_RGB_888;
    case 16: return alphaBits ? GR_FORMAT_ARGB_1555 : GR_FORMAT_RGB_555;
    case 15: return GR_FORMAT_RGB_555;
    default: return alphaBits == 8 ? GR_FORMAT_A_8 : GR_FORMAT_L_8;
    }
}

}  // namespace

bool ImgTgaGetInfo(const u8* data, u32 size, u32* format, ImgDims* dims, u32* levels) {
    if (!data || size < 18)
        return false;
    const TgaHeader h = ParseHeader(data);
    const u32 kind = h.imageType & 7;
    if (kind == 2) {
        if (h.depth != 8 && h.depth != 15 && h.depth != 16 && h.depth != 24 && h.depth != 32)
            return false;
    } else if (kind == 3) {
        if (h.depth != 8)
            return false;
    } else {
        return false;  // colour-mapped and unknown kinds
    }
    const u32 alphaBits = h.descriptor & 15;
    if (alphaBits > h.depth || alphaBits > 8)
        return false;
    if ((h.depth == 15 || h.depth == 16 || h.depth == 24) && alphaBits > 1)
        return false;
    if (h.cmapType & 1) {
        if (!h.cmapLength || h.cmapFirst + h.cmapLength > 256)
            return false;
        if (h.cmapEntryBits != 15 && h.cmapEntryBits != 16 && h.cmapEntryBits != 24 && h.cmapEntryBits != 32)
            return false;
    }
    if (!h.width || !h.height)
        return false;
    const u64 pixelBytes = (h.imageType & 8) ? 0 : u64((h.depth + 7) / 8) * h.width * h.height;
    const u64 minSize = h.dataStart + pixelBytes;
    if (minSize > size)
        return false;
    if (HasFooter(data, size)) {
        if (minSize + TGA_FOOTER > size)
            return false;
        const u32 ext = ImgStream::Le32(data + size - TGA_FOOTER);
        const u32 dev = ImgStream::Le32(data + size - TGA_FOOTER + 4);
        for (u32 offset : {ext, dev})
            if (offset > size || (offset && offset < minSize))
                return false;
    }
    *format = FormatOf(h);
    *dims = ImgDims{h.width, h.height};
    *levels = 1;
    return true;
}

bool ImgTgaRead(const u8* data, u32 size, u32 format, ImgDims* dims, u32 levels, u32 platform, u8** out) {
    ASSERT_TEXT(levels == 1, "levels == 1");
    ASSERT_TEXT(platform == TARGET_PLATFORM_WIN32, "platform == TARGET_PLATFORM_WIN32");
    if (!data || size < 18 || !out || !out[0])
        return false;
    const TgaHeader h = ParseHeader(data);
    if (h.width != dims->x || h.height != dims->y)
        return false;
    u64 end = size;
    if (HasFooter(data, size)) {
        end = size - TGA_FOOTER;
        const u32 ext = ImgStream::Le32(data + size - TGA_FOOTER);
        const u32 dev = ImgStream::Le32(data + size - TGA_FOOTER + 4);
        if (ext && ext < end)
            end = ext;
        if (dev && dev < end)
            end = dev;
    }
    if (h.dataStart > end)
        return false;
    const u32 pixel = ImgFmtGetBitsPerPixel(format) / 8;
    if (pixel == 0 || pixel > 4)  // TGA pixels are 1 to 4 bytes; a run value holds at most 4
        return false;
    const u64 rowBytes = u64(pixel) * h.width;
    const bool topDown = h.descriptor & 0x20, rightToLeft = h.descriptor & 0x10;
    u8* dest = out[0];
    auto place = [&](u64 index, const u8* value) {
        const u64 row = index / h.width, col = index % h.width;
        const u64 y = topDown ? row : h.height - 1 - row;
        const u64 x = rightToLeft ? h.width - 1 - col : col;
        std::memcpy(dest + y * rowBytes + x * pixel, value, pixel);
    };
    const u64 count = u64(h.width) * h.height;
    u64 at = h.dataStart;
    if (!(h.imageType & 8)) {
        if (at + count * pixel > end)
            return false;
        for (u64 i = 0; i < count; ++i, at += pixel)
            place(i, data + at);
        return true;
    }
    u8 value[4];
    auto fetch = [&](u8* v) {
        for (u32 b = 0; b < pixel; ++b)
            v[b] = at < end ? data[at++] : 0;
    };
    for (u64 i = 0; i < count;) {
        const u32 header = at < end ? data[at++] : 0;
        const u32 n = (header & 127) + 1;
        if (header & 0x80) {
            fetch(value);
            for (u32 k = 0; k < n && i < count; ++k)
                place(i++, value);
        } else {
            for (u32 k = 0; k < n && i < count; ++k) {
                fetch(value);
                place(i++, value);
            }
        }
    }
    return true;
}

bool ImgTgaWrite(const u8* const* levels, u32 format, ImgDims dims, u32 levelCount, TArray<u8>& out, u32 platform) {
    ASSERT_TEXT(platform == TARGET_PLATFORM_WIN32, "platform == TARGET_PLATFORM_WIN32");
    ASSERT_TEXT(format != GR_FORMAT_P_8, "format != GR_FORMAT_P_8");
    if (format >= GR_FORMATS)
        return false;
    ASSERT_TEXT((ImgFmtClassify(format) & IMG_FMT_PALETTED) == 0, "(fmtFlags & IMG_FMT_PALETTED) == 0");
    if (levelCount != 1 || !levels || !dims.x || !dims.y || dims.x > 0xFFFF || dims.y > 0xFFFF)
        return false;
    if (format != GR_FORMAT_ARGB_8888 && format != GR_FORMAT_ARGB_1555 && format != GR_FORMAT_RGB_888 &&
        format != GR_FORMAT_RGB_555 && format != GR_FORMAT_L_8 && format != GR_FORMAT_A_8)
        return false;
    const u32 bpp = ImgFmtGetBitsPerPixel(format), pixel = bpp / 8;
    const u64 rowBytes = u64(dims.x) * pixel, rawBytes = rowBytes * dims.y;
    if (18 + rawBytes + TGA_FOOTER > MAX_ALLOC_FROM_DATA)
        return false;
    std::vector<u8> file(18, 0);
    file[2] = u8(bpp > 8 ? 2 : 3);
    ImgStream::Put16(&file[12], dims.x);
    ImgStream::Put16(&file[14], dims.y);
    file[16] = u8(bpp);
    file[17] = u8(ImgFmtGetAlphaBits(format) & 15);
    const u8* src = levels[0];
    // Run-length pass, abandoned as soon as it is no smaller than the raw rows.
    bool rle = true;
    for (u32 row = dims.y; row-- > 0 && rle;) {
        const u8* line = src + u64(row) * rowBytes;
        size_t rawHeader = SIZE_MAX;
        for (u32 x = 0; x < dims.x;) {
            const u8* p = line + u64(x) * pixel;
            u32 followers = 0;
            while (followers < 127 && x + followers + 1 < dims.x &&
                   std::memcmp(p, p + u64(followers + 1) * pixel, pixel) == 0)
                ++followers;
            if (followers) {
                file.push_back(u8(0x80 | followers));
                file.insert(file.end(), p, p + pixel);
                rawHeader = SIZE_MAX;
                x += followers + 1;
            } else {
                if (rawHeader != SIZE_MAX && file[rawHeader] < 127) {
                    ++file[rawHeader];
                } else {
                    rawHeader = file.size();
                    file.push_back(0);
                }
                file.insert(file.end(), p, p + pixel);
                ++x;
            }
            if (file.size() - 18 >= rawBytes) {
                rle = false;
                break;
            }
        }
    }
    if (rle) {
        file[2] |= 8;
    } else {
        file.resize(18);
        for (u32 row = dims.y; row-- > 0;) {
            const u8* line = src + u64(row) * rowBytes;
            file.insert(file.end(), line, line + rowBytes);
        }
    }
    file.insert(file.end(), 8, 0);
    file.insert(file.end(), TGA_SIGNATURE, TGA_SIGNATURE + 18);
    out.SetCount(u32(file.size()));
    std::memcpy(out.Ptr(), file.data(), file.size());
    return true;
}
