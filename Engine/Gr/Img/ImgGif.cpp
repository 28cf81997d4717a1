// Engine/Gr/Img/ImgGif.cpp
// GIF blocks are walked with every length checked against the data; LZW codes are read from the
// image's sub-blocks gathered into one run.
#include "Engine/Gr/Img/ImgGif.h"

#include "Core/Basics/Assert.h"

#include <cstring>

namespace {

constexpr u32 kMaxCodes = 4096;
constexpr u32 kHashSize = 5003;

u32 Rd16(const u8* d, u32 offset) {
    return u32(d[offset]) | u32(d[offset + 1]) << 8;
}

struct GifImage {
    u32 width, height;
    u32 tableOffset, tableEntries;  // global table
    u32 descriptor;                 // offset of the first ',' block
};

// Skips sub-blocks from `pos` up to and past the zero terminator; false when one leaves the data.
bool SkipSubBlocks(const u8* data, u32 size, u32* pos) {
    for (;;) {
        if (*pos >= size)
            return false;
        const u32 len = data[*pos];
        *pos += 1;
        if (len == 0)
            return true;
        if (u64(*pos) + len > size)
            return false;
        *pos += len;
    }
}

bool Walk(const u8* data, u32 size, GifImage* img) {
    if (!data || size < 13 || std::memcmp(data, "GIF8", 4) != 0 || (data[4] != '7' && data[4] != '9') ||
        data[5] != 'a')
        return false;
    const u32 packed = data[10];
    bool anyTable = false;
    u32 pos = 13;
    img->tableOffset = 13;
    img->tableEntries = 0;
    if (packed & 0x80) {
        img->tableEntries = 2u << (packed & 7);
        if (u64(pos) + img->tableEntries * 3 > size)
            return false;
        pos += img->tableEntries * 3;
        anyTable = true;
    }
    bool haveImage = false;
    while (pos < size) {
        const u8 b = data[pos];
        if (b == '!') {
            if (u64(pos) + 3 > size)
                return false;
            const u32 len = data[pos + 2];
            const u64 term = u64(pos) + 3 + len;
            if (term >= size || data[term] != 0)
                return false;
            pos = u32(term + 1);
        } else if (b == ',') {
            if (u64(pos) + 10 > size)
                return false;
            const u32 local = data[pos + 9];
            u32 p = pos + 10;
            if (local & 0x80) {
                const u32 entries = 2u << (local & 7);
                if (u64(p) + entries * 3 > size)
                    return false;
                p += entries * 3;
                anyTable = true;
            }
            if (p >= size || data[p] < 2 || data[p] > 9)
                return false;
            ++p;
            if (!SkipSubBlocks(data, size, &p))
                return false;
            if (!haveImage) {
                img->width = Rd16(data, pos + 5);
                img->height = Rd16(data, pos + 7);
                img->descriptor = pos;
                haveImage = true;
            }
            pos = p;
        } else {
            break;
        }
    }
    if (pos + 1 != size || data[pos] != ';' || !haveImage || !anyTable)
        return false;
    return img->width != 0 && img->height != 0;
}

u32 InterlacedRow(u32 stored, u32 height) {
    const u32 starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
    for (u32 pass = 0; pass < 4; ++pass) {
        const u32 rows = height > starts[pass] ? (height - starts[pass] + steps[pass] - 1) / steps[pass] : 0;
        if (stored < rows)
            return starts[pass] + stored * steps[pass];
        stored -= rows;
    }
    return 0;
}

// Decodes into `level`; false when the stream ends before every pixel or breaks.
bool DecodeLzw(const u8* data, u32 size, u32 pos, const u8 palette[256 * 4], u32 width, u32 height,
               bool interlaced, u8* level) {
    const u32 minimum = data[pos++];
    std::vector<u8> codes;
    for (;;) {
        const u32 len = pos < size ? data[pos++] : 0;
        if (len == 0 || u64(pos) + len > size)
            break;
        codes.insert(codes.end(), data + pos, data + pos + len);
        pos += len;
    }
    const u64 totalBits = u64(codes.size()) * 8;
    u64 bit = 0;
    const u32 clear = 1u << minimum, end = clear + 1;
    u32 codeSize = minimum + 1, next = clear + 2, limit = 1u << codeSize;
    static thread_local u16 prefix[kMaxCodes];
    static thread_local u8 suffix[kMaxCodes];
    for (u32 i = 0; i < clear; ++i) {
        prefix[i] = 0xFFFF;
        suffix[i] = u8(i);
    }
    u8 stack[kMaxCodes];
    const u64 pixels = u64(width) * height;
    u64 written = 0;
    i32 prev = -1;
    auto emit = [&](u8 index) {
        if (written >= pixels)
            return;
        const u32 stored = u32(written / width), x = u32(written % width);
        const u32 row = interlaced ? InterlacedRow(stored, height) : stored;
        std::memcpy(level + (u64(row) * width + x) * 3, palette + u32(index) * 4, 3);
        ++written;
    };
    while (written < pixels && bit + codeSize <= totalBits) {
        u32 code = 0;
        for (u32 i = 0; i < codeSize; ++i, ++bit)
            code |= u32((codes[bit >> 3] >> (bit & 7)) & 1) << i;
        if (code == clear) {
            codeSize = minimum + 1;
            next = clear + 2;
            limit = 1u << codeSize;
            prev = -1;
            continue;
        }
        if (code == end)
            break;
        if (prev < 0) {
            // Right after a clear only a literal makes sense.
            if (code >= clear)
                return false;
            emit(u8(code));
            prev = i32(code);
            continue;
        }
        // A code past the next free one would follow entries never written.
        if (code > next || (code == next && next >= kMaxCodes))
            return false;
        u32 depth = 0;
        u32 c = code == next ? u32(prev) : code;
        if (code == next)
            ++depth;  // leaves room for the first byte at the end
        u32 count = 0;
        while (true) {
            if (count >= kMaxCodes - 1)
                return false;
            stack[count++] = suffix[c];
            if (prefix[c] == 0xFFFF || c < clear)
                break;
            c = prefix[c];
        }
        const u8 first = stack[count - 1];
        for (u32 i = count; i > 0; --i)
            emit(stack[i - 1]);
        if (depth)
            emit(first);
        if (next < kMaxCodes) {
            prefix[next] = u16(prev);
            suffix[next] = first;
            ++next;
            if (next == limit && codeSize < 12) {
                ++codeSize;
                limit <<= 1;
            }
        }
        prev = i32(code);
    }
    return written == pixels;
}

struct BitWriter {
    std::vector<u8>* out = nullptr;
    u8 block[255] = {};
    u32 blockLen = 0;
    u64 acc = 0;
    u32 bits = 0;
    void Byte(u8 b) {
        block[blockLen++] = b;
        if (blockLen == 254)
            FlushBlock();
    }
    void FlushBlock() {
        if (!blockLen)
            return;
        out->push_back(u8(blockLen));
        out->insert(out->end(), block, block + blockLen);
        blockLen = 0;
    }
    void Code(u32 code, u32 size) {
        acc |= u64(code) << bits;
        bits += size;
        while (bits >= 8) {
            Byte(u8(acc));
            acc >>= 8;
            bits -= 8;
        }
    }
    void Finish() {
        if (bits)
            Byte(u8(acc));
        FlushBlock();
        out->push_back(0);
    }
};

void EncodeLzw(const u8* indices, u64 count, std::vector<u8>* out) {
    out->push_back(8);
    BitWriter w;
    w.out = out;
    u32 codeSize = 9, next = 258, limit = 512;
    static thread_local u32 keys[kHashSize];
    static thread_local u16 values[kHashSize];
    auto reset = [&]() {
        std::memset(keys, 0xFF, sizeof(keys));
        codeSize = 9;
        next = 258;
        limit = 512;
    };
    reset();
    w.Code(256, codeSize);
    u32 p = indices[0];
    for (u64 i = 1; i < count; ++i) {
        const u32 c = indices[i];
        const u32 key = p << 8 | c;
        u32 h = ((c << 4) + p) % kHashSize, step = 1;
        bool found = false;
        while (keys[h] != 0xFFFFFFFFu) {
            if (keys[h] == key) {
                found = true;
                break;
            }
            h = (h + step) % kHashSize;
            step += 2;
        }
        if (found) {
            p = values[h];
            continue;
        }
        w.Code(p, codeSize);
        if (next + 1 < kMaxCodes) {
            keys[h] = key;
            values[h] = u16(next++);
            if (next > limit) {
                ++codeSize;
                limit <<= 1;
            }
        } else {
            w.Code(256, codeSize);
            reset();
        }
        p = c;
    }
    w.Code(p, codeSize);
    w.Code(257, codeSize);
    w.Finish();
}

}  // namespace

bool ImgGifGetInfo(const u8* data, u32 size, u32* format, ImgDims* dims, u32* levels) {
    GifImage img;
    if (!Walk(data, size, &img))
        return false;
    *format = GR_FORMAT_RGB_888;
    *dims = ImgDims{img.width, img.height};
    *levels = 1;
    return true;
}

bool ImgGifRead(const u8* data, u32 size, u32 format, ImgDims* dims, u32 levels, u32 platform,
                u8** levelBits) {
    ASSERT(format == GR_FORMAT_RGB_888);
    ASSERT(levels == 1);
    ASSERT(platform == TARGET_PLATFORM_WIN32);
    ASSERT(levelBits && levelBits[0] && dims);
    u8* level = levelBits[0];
    std::memset(level, 0, size_t(u64(dims->x) * dims->y * 3));
    GifImage img;
    if (!Walk(data, size, &img) || img.width != dims->x || img.height != dims->y)
        return false;
    u8 palette[256 * 4];
    std::memset(palette, 255, sizeof(palette));
    auto load = [&](u32 offset, u32 entries) {
        for (u32 i = 0; i < entries; ++i) {
            palette[i * 4 + 0] = data[offset + i * 3 + 2];
            palette[i * 4 + 1] = data[offset + i * 3 + 1];
            palette[i * 4 + 2] = data[offset + i * 3 + 0];
        }
    };
    load(img.tableOffset, img.tableEntries);
    const u32 local = data[img.descriptor + 9];
    u32 pos = img.descriptor + 10;
    if (local & 0x80) {
        const u32 entries = 2u << (local & 7);
        load(pos, entries);
        pos += entries * 3;
    }
    return DecodeLzw(data, size, pos, palette, img.width, img.height, (local & 0x40) != 0, level);
}

bool ImgGifWrite(const u8* const* levelBits, u32 format, ImgDims dims, u32 levelCount,
                 std::vector<u8>* out, u32 platform, u32 /*flags*/) {
    ASSERT(platform == TARGET_PLATFORM_WIN32);
    if (format != GR_FORMAT_RGB_888 || dims.x == 0 || dims.y == 0 || levelCount != 1 || dims.x > 65535 ||
        dims.y > 65535)
        return false;
    ASSERT(out && levelBits && levelBits[0]);
    std::vector<u8>& a = *out;
    a.clear();
    a.reserve(size_t(u64(dims.x) * dims.y * 2 + 795));
    const u8 head[13] = {'G', 'I', 'F', '8', '7', 'a', u8(dims.x), u8(dims.x >> 8), u8(dims.y), u8(dims.y >> 8),
                         0xF7, 0, 0};
    a.insert(a.end(), head, head + 13);
    // The indices carry no colours of their own: a grey ramp shows them as grey.
    for (u32 i = 0; i < 256; ++i)
        a.insert(a.end(), {u8(i), u8(i), u8(i)});
    const u8 desc[10] = {',', 0, 0, 0, 0, u8(dims.x), u8(dims.x >> 8), u8(dims.y), u8(dims.y >> 8), 0};
    a.insert(a.end(), desc, desc + 10);
    EncodeLzw(levelBits[0], u64(dims.x) * dims.y, &a);
    a.push_back(';');
    return true;
}

void ImgGifRegister() {
    ImgServiceSetReader(IMG_READER_GIF, &ImgGifGetInfo, &ImgGifRead);
}
