// Engine/Gr/Img/ImgDds.cpp
// DDS: the streaming reader (header states, then the levels copied straight into the caller's
// buffers) and the writer. Sizes that come from the header are 64-bit and checked against the
// file size before any level is placed.
#include "Engine/Gr/Img/ImgCodec.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/ByteSwap.h"
#include "Core/Basics/Mem.h"
#include "Engine/Gr/Img/ImgCodecStream.h"

#include <cstring>
#include <vector>

namespace {

using ImgStream::Le32;

constexpr u32 DDSD_HEIGHT = 0x2, DDSD_WIDTH = 0x4, DDSD_PIXELFORMAT = 0x1000;
constexpr u32 DDPF_ALPHAPIXELS = 0x1, DDPF_ALPHA = 0x2, DDPF_FOURCC = 0x4, DDPF_RGB = 0x40,
              DDPF_LUMINANCE = 0x20000, DDPF_BUMPDUDV = 0x80000;
constexpr u32 DDSCAPS2_CUBEMAP = 0x200, DDSCAPS2_ALL_FACES = 0xFC00, DDSCAPS2_VOLUME = 0x200000;

constexpr u32 FOURCC(char a, char b, char c, char d) {
    return u32(u8(a)) | u32(u8(b)) << 8 | u32(u8(c)) << 16 | u32(u8(d)) << 24;
}

struct FourCcPair {
    u32 fourCC, format;
};
constexpr FourCcPair s_fourCCs[] = {
    {FOURCC('D', 'X', 'T', '1'), GR_FORMAT_DXT1}, {FOURCC('D', 'X', 'T', '2'), GR_FORMAT_DXT2},
    {FOURCC('D', 'X', 'T', '3'), GR_FORMAT_DXT3}, {FOURCC('D', 'X', 'T', '4'), GR_FORMAT_DXT4},
    {FOURCC('D', 'X', 'T', '5'), GR_FORMAT_DXT5}, {FOURCC('D', 'X', 'T', 'A'), GR_FORMAT_DXTA},
    {FOURCC('D', 'X', 'T', 'L'), GR_FORMAT_DXTL}, {FOURCC('D', 'X', 'T', 'N'), GR_FORMAT_DXTN},
    {FOURCC('A', 'T', 'I', '2'), GR_FORMAT_3DC},  {111, GR_FORMAT_R_16F},
    {114, GR_FORMAT_R_32F},                       {31, GR_FORMAT_ARGB_2101010},
    {113, GR_FORMAT_ARGB_16161616F},
};

u32 FourCcOf(u32 format) {
    for (const FourCcPair& p : s_fourCCs)
        if (p.format == format)
            return p.fourCC;
    return 0;
}

// Header field of each state 0-22: its bytes (fields read as u32; skips of 4, 12 or 32 bytes).
constexpr u32 s_fieldBytes[23] = {4, 4, 4, 4, 4, 4, 4, 4, 12, 32, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};

struct DdsState {
    u32 state;
    u64 levelOffset;
    u32 face;
    u64 faceSkip;
    u64 skipDone;
    u32 pfSize, pfFlags, fourCC, bitCount, rMask, gMask, bMask, aMask;
    u32 caps2;
    u32 headerSize;
    u8 field[32];
    u32 fieldHave;
    u32 faces;
    bool swap;
};

u32 Fail(ImgDecoder* d, DdsState* s, const char* error) {
    d->error = error;
    s->state = 28;
    return IMG_DECODE_ERROR;
}

// State 19: texture type and pixel format.
const char* ResolveFormat(ImgDecoder* d, DdsState* s) {
    if (s->caps2 & DDSCAPS2_CUBEMAP) {
        if ((s->caps2 & DDSCAPS2_ALL_FACES) != DDSCAPS2_ALL_FACES)
            return "cube map declared without all faces";
        d->kind = 2;
    } else {
        d->kind = (s->caps2 & DDSCAPS2_VOLUME) ? 1 : 0;
    }
    if (s->pfFlags & DDPF_FOURCC) {
        for (const FourCcPair& p : s_fourCCs) {
            if (p.fourCC == s->fourCC) {
                d->format = p.format;
                return nullptr;
            }
        }
        return "unknown DDS fourCC";
    }
    if (s->pfFlags & DDPF_BUMPDUDV) {
        if (s->bitCount != 16 || s->rMask != 0xFF || s->gMask != 0xFF00)
            return "invalid dUdV format";
        d->format = GR_FORMAT_VU_88;
        return nullptr;
    }
    u32 masks[4];
    const bool alphaOrLum = s->pfFlags & (DDPF_ALPHA | DDPF_LUMINANCE);
    const bool luminance = s->pfFlags & DDPF_LUMINANCE;
    if (!alphaOrLum) {
        masks[0] = s->bMask;
        masks[1] = s->gMask;
        masks[2] = s->rMask;
    } else {
        masks[0] = masks[1] = 0;
        masks[2] = (luminance && !(s->pfFlags & DDPF_ALPHA)) ? s->rMask : 0;
    }
    masks[3] = (s->pfFlags & (DDPF_ALPHAPIXELS | DDPF_ALPHA)) ? s->aMask : 0;
    u32 format = ImgFmtFindByMasks(masks, luminance);
    if (format == GR_FORMATS)
        return "invalid image format from masks";
    if (format == GR_FORMAT_RGB_888 && s->bitCount == 32)
        format = GR_FORMAT_XRGB_8888;
    d->format = format;
    return nullptr;
}

// End of state 22: the level count from the file size.
const char* CountLevels(ImgDecoder* d, DdsState* s) {
    if (!d->dims.x || !d->dims.y)
        return "invalid DDS image size";
    if (d->kind == 1 && !d->depth)
        return "invalid DDS volume depth";
    s->faces = d->kind == 2 ? 6 : d->kind == 1 ? d->depth : 1;
    const ImgDims block = ImgFmtGetBlockDims(d->format);
    // A volume's depth multiplies every level: its first level must lie within the file, or the
    // caller would allocate slices the file cannot fill.
    if (d->kind == 1) {
        u64 first;
        if (__builtin_mul_overflow(ImgCalcLevelBytes(d->format, d->dims, 0), u64(d->depth), &first) ||
            first > (d->fileSize > 128 ? d->fileSize - 128 : 0))
            return "DDS volume larger than its file";
    }
    u64 position = 128;
    u32 count = 0;
    while (position < d->fileSize && count < 32 &&
           ((d->dims.x >> count) >= block.x || (d->dims.y >> count) >= block.y)) {
        u64 bytes;
        if (__builtin_mul_overflow(ImgCalcLevelBytes(d->format, d->dims, count), u64(s->faces), &bytes) ||
            __builtin_add_overflow(position, bytes, &position))
            position = ~0ull;
        ++count;
    }
    const bool stoppedBySize = count < 32 && !((d->dims.x >> count) >= block.x || (d->dims.y >> count) >= block.y);
    if (stoppedBySize && d->kind == 2 && position < d->fileSize)
        s->faceSkip = (d->fileSize - position) / 6;
    if (!count)
        return "no level data in DDS file";
    if (!d->levels)
        d->levels = count;
    else if (d->levels > count)
        return "DDS file holds fewer levels than requested";
    // Texel swapping is defined for 16- and 32-bit texels only.
    s->swap = ImgStream::BigEndianTarget(d->platform) && !(ImgFmtClassify(d->format) & IMG_FMT_COMPRESSED);
    if (s->swap && ImgFmtGetBitsPerPixel(d->format) != 16 && ImgFmtGetBitsPerPixel(d->format) != 32)
        return "invalid bit count for this platform";
    d->level = 0;
    s->face = 0;
    return nullptr;
}

u8* LevelBuffer(ImgDecoder* d, DdsState* s) {
    if (d->kind == 0)
        return d->out[d->level];
    u8** table = reinterpret_cast<u8**>(d->out[s->face]);
    return table[d->level];
}

}  // namespace

void ImgDdsDecodeStart(ImgDecoder* decoder) {
    auto* s = static_cast<DdsState*>(MemAlloc(sizeof(DdsState), true));
    decoder->detail = s;
    decoder->depth = 1;
    decoder->level = 0;
}

void ImgDdsDecodeEnd(ImgDecoder* decoder) {
    ASSERT_TEXT(decoder->detail, "decoder->detail");
    MemFree(decoder->detail);
    decoder->detail = nullptr;
}

u32 ImgDdsDecode(ImgDecoder* d) {
    auto* s = static_cast<DdsState*>(d->detail);
    ASSERT_OR_STOP(s, "decoder->detail");
    while (s->state <= 22) {
        if (!ImgStream::Field(d, s->field, &s->fieldHave, s_fieldBytes[s->state]))
            return IMG_DECODE_NEED_INPUT;
        s->fieldHave = 0;
        u32 v = Le32(s->field);
        if (ImgStream::BigEndianTarget(d->platform))
            v = ByteSwap32(v);
        switch (s->state) {
        case 0:
            if (!ImgDdsIsSignature(v))
                return Fail(d, s, "invalid DDS file signature");
            break;
        case 1:
            if (v < 124 && v != 120)
                return Fail(d, s, "invalid header size");
            s->headerSize = v;
            break;
        case 2: {
            if ((v & (DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT)) != (DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT))
                return Fail(d, s, "header flags missing height, width, or pixel format");
            d->flags = ((v >> 24) & 0xF) << 2;
            break;
        }
        case 3: d->dims.y = v; break;
        case 4: d->dims.x = v; break;
        case 6: d->depth = v; break;
        case 10:
            if (v != 32)
                return Fail(d, s, "invalid format size");
            s->pfSize = v;
            break;
        case 11: s->pfFlags = v; break;
        case 12:
            s->fourCC = v;
            if (bool(s->pfFlags & DDPF_FOURCC) != (v != 0))
                return Fail(d, s, "flags has FOURCC bit set, but fourcc value is none");
            break;
        case 13: s->bitCount = v; break;
        case 14: s->rMask = v; break;
        case 15: s->gMask = v; break;
        case 16: s->bMask = v; break;
        case 17: s->aMask = v; break;
        case 19:
            s->caps2 = v;
            if (const char* error = ResolveFormat(d, s))
                return Fail(d, s, error);
            break;
        case 22:
            if (const char* error = CountLevels(d, s))
                return Fail(d, s, error);
            break;
        default:
            break;
        }
        ++s->state;
    }
    for (;;) {
        switch (s->state) {
        case 23:
            if (!d->out)
                return IMG_DECODE_HEADER;
            s->state = d->kind == 0 ? 24 : d->kind == 1 ? 25 : 26;
            break;
        case 24:
        case 25:
        case 26: {
            const ImgDims block = ImgFmtGetBlockDims(d->format);
            d->blockDims = block;
            d->bitsPerPixel = ImgFmtGetBitsPerPixel(d->format);
            d->blockBytes = block.x * block.y * d->bitsPerPixel / 8;
            d->blocksPerRow = (d->dims.x >> d->level) / block.x;
            if (s->levelOffset == ~0ull) {
                // The face remainder of a cube: levels smaller than a block.
                while (s->skipDone < s->faceSkip) {
                    const u64 want = s->faceSkip - s->skipDone;
                    const u32 got = ImgStream::Take(d, nullptr, want > 0x40000000 ? 0x40000000 : u32(want));
                    if (!got)
                        return IMG_DECODE_NEED_INPUT;
                    s->skipDone += got;
                }
                s->levelOffset = 0;
                s->skipDone = 0;
                if (++s->face == s->faces) {
                    s->state = 27;
                    break;
                }
                continue;
            }
            const u64 size = ImgCalcLevelBytes(d->format, d->dims, d->level);
            u8* dest = LevelBuffer(d, s);
            const u32 texel = d->bitsPerPixel / 8;
            while (s->levelOffset < size) {
                const u64 want = size - s->levelOffset;
                const u64 at = s->levelOffset;
                const u32 got = ImgStream::Take(d, dest + ImgDecodeOutputOffset(d, at),
                                                want > 0x40000000 ? 0x40000000 : u32(want));
                if (!got)
                    return IMG_DECODE_NEED_INPUT;
                s->levelOffset += got;
                if (s->swap) {
                    // Texels are swapped once their last byte has arrived.
                    const u64 first = at / texel, end = s->levelOffset / texel;
                    u8* p = dest + first * texel;
                    if (texel == 4)
                        ByteSwapArray32(end - first, p);
                    else
                        ByteSwapArray16(end - first, p);
                }
            }
            s->levelOffset = 0;
            if (++d->level == d->levels) {
                d->level = 0;
                if (s->state == 24) {
                    s->state = 27;
                } else if (s->state == 26 && s->faceSkip) {
                    s->levelOffset = ~0ull;
                } else if (++s->face == s->faces) {
                    s->state = 27;
                }
            }
            return IMG_DECODE_LEVEL;
        }
        case 27:
            return IMG_DECODE_DONE;
        case 28:
            return IMG_DECODE_ERROR;
        default:
            ASSERT_TEXT(false, "No valid case for switch variable 'state->state'");
            return Fail(d, s, "invalid DDS reader state");
        }
    }
}

bool ImgDdsWrite(const u8* const* levels, u32 format, ImgDims dims, u32 levelCount, TArray<u8>& out,
                 u32 platform, u32 flags) {
    if (format >= GR_FORMATS || (ImgFmtClassify(format) & IMG_FMT_PALETTED) || !dims.x || !dims.y || !levels)
        return false;
    if (!levelCount)
        levelCount = 1;
    const u32 cls = ImgFmtClassify(format);
    const u32 bpp = ImgFmtGetBitsPerPixel(format);
    const bool swap = ImgStream::BigEndianTarget(platform) && !(cls & IMG_FMT_COMPRESSED);
    if (swap && bpp != 16 && bpp != 32)
        return false;
    u64 total = 128;
    for (u32 level = 0; level < levelCount; ++level)
        total += ImgCalcLevelBytes(format, dims, level);
    if (total > MAX_ALLOC_FROM_DATA)
        return false;
    std::vector<u8> file(size_t(total), 0);
    u32 h[32] = {};  // header words after the magic: h[i] is at byte 4 + 4 i
    h[0] = 124;
    h[1] = 0x1007;
    h[2] = dims.y;
    h[3] = dims.x;
    h[26] = 0x1000;
    if (cls & IMG_FMT_COMPRESSED) {
        h[1] = 0x81007;
        h[4] = u32(ImgCalcLevelBytes(format, dims, 0));
    } else {
        h[1] = 0x100F;
        h[4] = u32(u64(dims.x) * bpp / 8);
    }
    if (levelCount > 1) {
        h[1] |= 0x20000;
        h[26] |= 0x400008;
        h[6] = levelCount;
    }
    if (flags & 4) h[1] |= 0x1000000;
    if (flags & 8) h[1] |= 0x2000000;
    if (flags & 16) h[1] |= 0x4000000;
    if (flags & 32) h[1] |= 0x8000000;
    h[18] = 32;
    const u32 fourCC = FourCcOf(format);
    if (fourCC) {
        h[19] = DDPF_FOURCC;
        h[20] = fourCC;
    } else {
        if (cls & IMG_FMT_SIGNED)
            h[19] = DDPF_BUMPDUDV;
        else if ((cls & IMG_FMT_ALPHA) && !(cls & (IMG_FMT_COLOR | IMG_FMT_LUMINANCE)))
            h[19] = DDPF_ALPHA;
        else
            h[19] = ((cls & IMG_FMT_COLOR) ? DDPF_RGB : 0) | ((cls & IMG_FMT_LUMINANCE) ? DDPF_LUMINANCE : 0) |
                    ((cls & IMG_FMT_ALPHA) ? DDPF_ALPHAPIXELS : 0);
        u32 masks[4];
        ImgFmtGetChannelMasks(format, masks);
        if (format == GR_FORMAT_VU_88) {
            masks[2] = 0xFF;
            masks[1] = 0xFF00;
        }
        h[21] = bpp;
        h[22] = masks[2];
        h[23] = masks[1];
        h[24] = masks[0];
        h[25] = masks[3];
    }
    // The magic is swapped too: readers swap every header word of a big-endian target, the magic
    // included, before they test it.
    ImgStream::Put32(file.data(), ImgStream::BigEndianTarget(platform) ? ByteSwap32(0x20534444) : 0x20534444);
    for (u32 i = 0; i < 31; ++i)
        ImgStream::Put32(file.data() + 4 + 4 * i, ImgStream::BigEndianTarget(platform) ? ByteSwap32(h[i]) : h[i]);
    u64 at = 128;
    for (u32 level = 0; level < levelCount; ++level) {
        const u64 size = ImgCalcLevelBytes(format, dims, level);
        std::memcpy(file.data() + at, levels[level], size_t(size));
        if (swap && bpp == 32)
            ByteSwapArray32(size / 4, file.data() + at);
        else if (swap)
            ByteSwapArray16(size / 2, file.data() + at);
        at += size;
    }
    out.SetCount(u32(file.size()));
    std::memcpy(out.Ptr(), file.data(), file.size());
    return true;
}
