// Engine/Gr/Img/ImgBmp.cpp
// Windows bitmap files. Header fields are read through bounded accessors, so a short file reads
// zeros instead of running off its end; every size is formed in 64 bits.
#include "Engine/Gr/Img/ImgBmp.h"

#include "Core/Basics/Assert.h"

#include <cstring>

namespace {

constexpr u32 kRgbAlignment = 4;
constexpr u32 kRlePixelOffset = 54 + 1024;

u32 Rd16(const u8* data, u32 size, u32 offset) {
    if (u64(offset) + 2 > size)
        return 0;
    return u32(data[offset]) | u32(data[offset + 1]) << 8;
}

u32 Rd32(const u8* data, u32 size, u32 offset) {
    if (u64(offset) + 4 > size)
        return 0;
    return u32(data[offset]) | u32(data[offset + 1]) << 8 | u32(data[offset + 2]) << 16 |
           u32(data[offset + 3]) << 24;
}

u64 RowStride(u64 width, u32 bits) {
    return ((width * bits + 7) / 8 + (kRgbAlignment - 1)) & ~u64(kRgbAlignment - 1);
}

struct BmpInfo {
    u32 infoSize, offsetBits, width, height, bits, compression, imageSize, colorsUsed;
    u32 paletteOffset;
    bool paletted;
    u32 format;
};

bool Parse(const u8* data, u32 size, BmpInfo* info) {
    if (!data || size < 30)
        return false;
    BmpInfo b{};
    b.infoSize = Rd32(data, size, 14);
    if (b.infoSize < 16 || b.infoSize > size)
        return false;
    if (Rd16(data, size, 0) != 19778 || Rd32(data, size, 2) != size || Rd32(data, size, 6) != 0)
        return false;
    b.offsetBits = Rd32(data, size, 10);
    if (u64(b.offsetBits) < u64(b.infoSize) + 14 || Rd16(data, size, 26) != 1)
        return false;
    b.bits = Rd16(data, size, 28);
    if (b.bits != 8 && b.bits != 16 && b.bits != 24 && b.bits != 32)
        return false;
    b.width = Rd32(data, size, 18);
    b.height = Rd32(data, size, 22);
    if (b.infoSize >= 40) {
        b.compression = Rd32(data, size, 30);
        b.imageSize = Rd32(data, size, 34);
        b.colorsUsed = Rd32(data, size, 46);
        if (b.compression != 0 && !(b.compression == 1 && b.bits == 8) && b.compression != 3)
            return false;
    }
    b.paletteOffset = 14 + b.infoSize + (b.infoSize == 40 && b.compression == 3 ? 12 : 0);

    if (b.compression == 3 && b.infoSize >= 40 && size >= 66) {
        const u32 masks[4] = {Rd32(data, size, 62), Rd32(data, size, 58), Rd32(data, size, 54),
                              b.infoSize >= 56 ? Rd32(data, size, 66) : 0};
        if (b.bits == 8 && b.colorsUsed != 0 && (masks[0] | masks[1] | masks[2] | masks[3]) == 0) {
            b.paletted = true;
        } else {
            b.format = ImgFmtFindByMasks(masks, false);
            if (b.format >= GR_FORMATS)
                return false;
            // The reader converts equal sizes and 32 to 24 bits only; other pairs are refused here.
            const u32 formatBits = ImgFmtGetBitsPerPixel(b.format);
            if (formatBits != b.bits && !(b.bits == 32 && formatBits == 24))
                return false;
        }
    } else if (b.bits == 8) {
        b.paletted = true;
    } else {
        b.format = b.bits == 16 ? GR_FORMAT_RGB_555 : GR_FORMAT_RGB_888;
    }
    if (b.paletted) {
        b.format = GR_FORMAT_RGB_888;
        if (b.infoSize < 40 || b.offsetBits < b.paletteOffset ||
            u64(b.colorsUsed) * 4 > u64(b.offsetBits - b.paletteOffset))
            return false;
    }

    if (u64(b.offsetBits) + b.imageSize > size)
        return false;
    if (b.compression == 0 || b.compression == 3) {
        const u64 rows = u64(b.height) * RowStride(b.width, b.bits);
        if (b.imageSize != 0 && rows > b.imageSize)
            return false;
        if (rows > u64(size) - b.offsetBits)
            return false;
    }
    // An empty image has no level to hold.
    if (b.width == 0 || b.height == 0)
        return false;
    *info = b;
    return true;
}

struct RleState {
    u8* level;
    u32 width, height, destBpp;
    const u8* palette;  // 256 entries of blue, green, red, reserved
    u32 col = 0, row = 0, eolRow = 0;
    bool Done() const { return row >= height; }
    void Put(u8 index) {
        u8* p = level + (u64(height - 1 - row) * width + col) * destBpp;
        std::memcpy(p, palette + u32(index) * 4, destBpp < 3 ? destBpp : 3);
        if (++col == width) {
            col = 0;
            ++row;
        }
    }
    // Runs and literals land only while the position is in the row the last end-of-line opened.
    void PutGated(u8 index) {
        if (row == eolRow && !Done())
            Put(index);
    }
    void Fill(u64 count) {
        while (count-- && !Done())
            Put(255);
    }
};

void DecodeRle8(const u8* src, u32 avail, RleState* s) {
    u32 pos = 0;
    auto next = [&]() -> u8 { return pos < avail ? src[pos++] : (++pos, u8(0)); };
    while (!s->Done()) {
        if (pos >= avail) {
            // Missing bytes read as zeros: a stream of ends of line fills what remains.
            s->Fill(u64(s->height - s->row) * s->width - s->col);
            return;
        }
        const u8 count = next();
        const u8 value = next();
        if (count > 0) {
            for (u32 i = 0; i < count; ++i)
                s->PutGated(value);
        } else if (value == 0) {
            if (!(s->col == 0 && s->row != s->eolRow) && !s->Done()) {
                s->Fill(s->width - s->col);
            }
            s->eolRow = s->row;
        } else if (value == 1) {
            s->Fill(~u64(0));
            return;
        } else if (value == 2) {
            const u32 dx = next();
            const u32 dy = next();
            s->Fill(u64(dx) + u64(dy) * s->width);
            s->eolRow = s->row;
        } else {
            // A literal is consumed whole even when its row is already full.
            for (u32 i = 0; i < value; ++i)
                s->PutGated(next());
            if (value & 1)
                next();
        }
    }
}

void Wr16(std::vector<u8>& a, u32 offset, u32 v, bool swap) {
    if (swap) {
        a[offset] = u8(v >> 8);
        a[offset + 1] = u8(v);
    } else {
        a[offset] = u8(v);
        a[offset + 1] = u8(v >> 8);
    }
}

void Wr32(std::vector<u8>& a, u32 offset, u32 v, bool swap) {
    for (u32 i = 0; i < 4; ++i)
        a[offset + i] = u8(v >> (swap ? 24 - 8 * i : 8 * i));
}

bool Write(const u8* const* levelBits, u32 format, ImgDims dims, u32 levelCount, std::vector<u8>* out,
           u32 platform, bool rle) {
    ASSERT(out && format < GR_FORMATS);
    if (levelCount != 1 || !out || format >= GR_FORMATS)
        return false;
    const u32 cls = ImgFmtClassify(format);
    if (!(cls & (IMG_FMT_PACKED_COLOR | IMG_FMT_PALETTED)) ||
        ((cls & IMG_FMT_PACKED_COLOR) && (cls & IMG_FMT_ALPHA)))
        return false;
    ASSERT(levelBits && levelBits[0]);
    const u32 bits = ImgFmtGetBitsPerPixel(format);
    const bool bitFields =
        (cls & IMG_FMT_PACKED_COLOR) && format != GR_FORMAT_RGB_888 && format != GR_FORMAT_RGB_555;
    const bool palette = (cls & IMG_FMT_PALETTED) || bits == 8;
    const bool wantRle = rle && !bitFields && bits == 8;
    const u32 headerSize = 54 + (bitFields ? 12 : 0) + (palette ? 1024 : 0);
    u32 offset = (headerSize + kRgbAlignment - 1) & ~(kRgbAlignment - 1);
    const u64 sourceStride = u64(dims.x) * (bits / 8);
    const u64 stride = RowStride(dims.x, bits);
    const u64 total = offset + u64(dims.y) * stride;
    ASSERT(total <= 0xFFFFFFFFu);
    if (total > 0xFFFFFFFFu)
        return false;
    out->assign(size_t(total), 0);
    std::vector<u8>& a = *out;

    u32 compression = bitFields ? 3 : 0;
    bool packed = false;
    if (wantRle) {
        const u32 space = u32(total - kRlePixelOffset);
        const u32 written = ImgBmpEncodeRle8(levelBits[0], dims, a.data() + kRlePixelOffset, space);
        if (written < space) {
            a.resize(kRlePixelOffset + written);
            offset = kRlePixelOffset;
            compression = 1;
            packed = true;
        } else {
            std::memset(a.data() + kRlePixelOffset, 0, space);
        }
    }
    if (!packed) {
        for (u32 y = 0; y < dims.y; ++y) {
            const u8* src = levelBits[0] + u64(dims.y - 1 - y) * sourceStride;
            std::memcpy(a.data() + offset + u64(y) * stride, src, size_t(sourceStride));
        }
    }

    // Platforms 4 and 5 are big-endian: their header fields are swapped, never the pixels.
    const bool swap = platform == 4 || platform == 5;
    const u32 fileSize = u32(a.size());
    a[0] = 'B';
    a[1] = 'M';
    Wr32(a, 2, fileSize, swap);
    Wr32(a, 6, 0, swap);
    Wr32(a, 10, offset, swap);
    Wr32(a, 14, 40, swap);
    Wr32(a, 18, dims.x, swap);
    Wr32(a, 22, dims.y, swap);
    Wr16(a, 26, 1, swap);
    Wr16(a, 28, bits, swap);
    Wr32(a, 30, compression, swap);
    Wr32(a, 34, fileSize - offset, swap);
    Wr32(a, 46, palette ? 256 : 0, swap);
    Wr32(a, 50, palette ? 256 : 0, swap);
    if (bitFields) {
        u32 masks[4];
        ImgFmtGetChannelMasks(format, masks);
        Wr32(a, 54, masks[2], swap);
        Wr32(a, 58, masks[1], swap);
        Wr32(a, 62, masks[0], swap);
    }
    return true;
}

bool ReaderEntry(const u8* data, u32 size, u32 format, ImgDims* dims, u32 levels, u32 platform, u8** out) {
    return ImgBmpRead(data, size, format, dims, levels, platform, out);
}

}  // namespace

bool ImgBmpGetInfo(const u8* data, u32 size, u32* format, ImgDims* dims, u32* levels) {
    BmpInfo b;
    if (!Parse(data, size, &b))
        return false;
    *format = b.format;
    *dims = ImgDims{b.width, b.height};
    *levels = 1;
    return true;
}

bool ImgBmpRead(const u8* data, u32 size, u32 format, ImgDims* dims, u32 levels, u32 platform,
                u8** levelBits) {
    ASSERT(levels == 1);
    ASSERT(platform == TARGET_PLATFORM_WIN32);
    ASSERT(levelBits && levelBits[0] && dims);
    const u32 destBpp = ImgFmtGetBitsPerPixel(format) / 8;
    u8* level = levelBits[0];
    const u64 levelBytes = u64(dims->x) * dims->y * destBpp;
    BmpInfo b;
    // The caller probed these bytes; should they no longer agree, the level is left opaque black.
    if (!Parse(data, size, &b) || b.format != format || b.width != dims->x || b.height != dims->y) {
        std::memset(level, 0, size_t(levelBytes));
        return false;
    }

    u8 palette[256 * 4];
    for (u32 i = 0; i < 256; ++i) {
        palette[i * 4 + 0] = palette[i * 4 + 1] = palette[i * 4 + 2] = 0;
        palette[i * 4 + 3] = 255;
    }
    if (b.offsetBits >= b.paletteOffset) {
        u32 entries = (b.offsetBits - b.paletteOffset) / 4;
        entries = entries > 256 ? 256 : entries;
        for (u32 i = 0; i < entries; ++i)
            std::memcpy(palette + i * 4, data + b.paletteOffset + i * 4, 3);
    }

    if (b.compression == 1) {
        std::memset(level, 0, size_t(levelBytes));
        RleState s{level, b.width, b.height, destBpp, palette};
        DecodeRle8(data + b.offsetBits, size - b.offsetBits, &s);
        return true;
    }
    const u32 sourceBpp = b.bits / 8;
    const u64 stride = RowStride(b.width, b.bits);
    for (u32 y = 0; y < b.height; ++y) {
        const u8* src = data + b.offsetBits + u64(y) * stride;
        u8* dest = level + u64(b.height - 1 - y) * b.width * destBpp;
        if (sourceBpp == destBpp && !b.paletted) {
            std::memcpy(dest, src, size_t(u64(b.width) * destBpp));
        } else if (b.paletted) {
            for (u32 x = 0; x < b.width; ++x)
                std::memcpy(dest + u64(x) * 3, palette + u32(src[x]) * 4, 3);
        } else {
            for (u32 x = 0; x < b.width; ++x)
                std::memcpy(dest + u64(x) * destBpp, src + u64(x) * sourceBpp, destBpp);
        }
    }
    return true;
}

u32 ImgBmpEncodeRle8(const u8* pixels, ImgDims dims, u8* dest, u32 space) {
    u32 pos = 0;
    auto put = [&](u8 v) {
        if (pos < space)
            dest[pos++] = v;
    };
    u8 literal[254];
    u32 pending = 0;
    auto flush = [&]() {
        if (pending >= 3) {
            put(0);
            put(u8(pending));
            for (u32 i = 0; i < pending; ++i)
                put(literal[i]);
            if (pending & 1)
                put(0);
        } else {
            for (u32 i = 0; i < pending; ++i) {
                put(1);
                put(literal[i]);
            }
        }
        pending = 0;
    };
    for (u32 r = 0; r < dims.y; ++r) {
        const u8* row = pixels + u64(dims.y - 1 - r) * dims.x;
        u32 x = 0;
        while (x < dims.x) {
            u32 run = 1;
            while (x + run < dims.x && run < 255 && row[x + run] == row[x])
                ++run;
            if (run < 4) {
                literal[pending++] = row[x++];
                if (pending == 254)
                    flush();
            } else {
                if (pending)
                    flush();
                put(u8(run));
                put(row[x]);
                x += run;
            }
        }
        if (pending)
            flush();
        put(0);
        put(r + 1 == dims.y ? 1 : 0);
    }
    return pos;
}

bool ImgBmpWrite(const u8* const* levelBits, u32 format, ImgDims dims, u32 levelCount,
                 std::vector<u8>* out, u32 platform, u32 /*flags*/) {
    return Write(levelBits, format, dims, levelCount, out, platform, false);
}

bool ImgRleWrite(const u8* const* levelBits, u32 format, ImgDims dims, u32 levelCount,
                 std::vector<u8>* out, u32 platform, u32 /*flags*/) {
    return Write(levelBits, format, dims, levelCount, out, platform, true);
}

void ImgBmpRegister() {
    ImgServiceSetReader(IMG_READER_BMP, &ImgBmpGetInfo, &ReaderEntry);
}
