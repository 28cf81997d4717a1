// Engine/Gr/Img/ImgAtex.cpp
// The ATEX texture: signatures and format codes, the streaming reader (a resumable state machine
// over the decoder's input) and the writer.
//
// Sections: [codes] signatures and format codes; [reader] bit reader, run sections, terrain
// borders, the state machine; [writer] section costing and level coding.
#include "Engine/Gr/Img/ImgCodec.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/ByteSwap.h"
#include "Core/Basics/Mem.h"
#include "Core/Platform/Log.h"
#include "Engine/Gr/Img/Atex/ImgAtexCommon.h"
#include "Engine/Gr/Img/ImgCodecStream.h"
#include "Engine/Gr/Img/ImgDxt.h"

#include <algorithm>
#include <cstring>
#include <vector>

using ImgStream::Le32;

// ---- [codes] --------------------------------------------------------------------------------
namespace {

constexpr u32 UC(char a, char b) {
    return 0x55430000u | u32(u8(a)) << 8 | u32(u8(b));
}
constexpr u32 FOURCC(char a, char b, char c, char d) {
    return u32(u8(a)) | u32(u8(b)) << 8 | u32(u8(c)) << 16 | u32(u8(d)) << 24;
}

// Indexed by format; 0 for formats without a code.
constexpr u32 s_codes[GR_FORMATS] = {
    UC('0', '1'), UC('0', '2'), UC('0', '3'), UC('0', '4'), UC('0', '5'), UC('0', '6'), UC('0', '7'),
    UC('0', '8'), UC('0', '9'), UC('1', '0'), 0, UC('1', '1'), UC('1', '2'), UC('1', '3'), UC('1', '4'),
    UC('1', '5'), UC('1', '6'), UC('1', '8'), UC('1', '9'), UC('2', '0'), UC('2', '1'),
    FOURCC('D', 'X', 'T', '1'), FOURCC('D', 'X', 'T', '2'), FOURCC('D', 'X', 'T', '3'),
    FOURCC('D', 'X', 'T', '4'), FOURCC('D', 'X', 'T', '5'), FOURCC('D', 'X', 'T', 'A'),
    FOURCC('D', 'X', 'T', 'L'), FOURCC('D', 'X', 'T', 'N'), FOURCC('3', 'D', 'C', 'X'), 0, 0};
static_assert(s_codes[GR_FORMAT_L_8] == 0x55433138 && s_codes[GR_FORMAT_3DC] == 0x58434433);

bool HasPartA(u32 f) {
    return (f >= GR_FORMAT_DXT2 && f <= GR_FORMAT_3DC);
}
bool HasPartB(u32 f) {
    return (f >= GR_FORMAT_DXT1 && f <= GR_FORMAT_3DC) && f != GR_FORMAT_DXTA;
}
bool IsCompressed(u32 f) {
    return f >= GR_FORMAT_DXT1 && f <= GR_FORMAT_3DC;
}
bool IsTerrainFormat(u32 f) {
    return f == GR_FORMAT_DXT2 || f == GR_FORMAT_DXT3;
}
bool IsBorder(u32 pos) {
    return (1u << (pos & 31)) & TERRAIN_BORDERS;
}

}  // namespace

bool ImgAtexIsSignature(u32 word) {
    switch (word & ~6u) {
    case ATEX_SIGNATURE_ATEX:
    case ATEX_SIGNATURE_ATTX:
    case ATEX_SIGNATURE_ATEC:
    case ATEX_SIGNATURE_ATEP:
    case ATEX_SIGNATURE_ATEU:
    case ATEX_SIGNATURE_ATET:
        return true;
    default:
        return false;
    }
}

u32 ImgAtexSignatureFlags(u32 signature) {
    u32 flags = 0;
    if (signature & SIGNATURE_FLAG_NO_AUTO_DOWNSIZE)
        flags |= ATEX_FLAG_NO_AUTO_DOWNSIZE;
    if (signature & SIGNATURE_FLAG_HAND_AUTHORED_MIPS)
        flags |= ATEX_FLAG_HAND_AUTHORED_MIPS;
    switch (signature & ~6u) {
    case ATEX_SIGNATURE_ATEC:
        flags |= ATEX_KIND_C;
        break;
    case ATEX_SIGNATURE_ATEP:
        flags |= ATEX_KIND_P;
        break;
    case ATEX_SIGNATURE_ATEU:
        flags |= ATEX_KIND_U;
        break;
    case ATEX_SIGNATURE_ATET:
        flags |= ATEX_KIND_T;
        break;
    default:
        break;
    }
    return flags;
}

u32 ImgAtexMakeSignature(u32 flags) {
    u32 signature = (flags & ATEX_KIND_C)   ? ATEX_SIGNATURE_ATEC
                    : (flags & ATEX_KIND_P) ? ATEX_SIGNATURE_ATEP
                    : (flags & ATEX_KIND_U) ? ATEX_SIGNATURE_ATEU
                    : (flags & ATEX_KIND_T) ? ATEX_SIGNATURE_ATET
                                            : ATEX_SIGNATURE_ATEX;
    if (flags & ATEX_FLAG_NO_AUTO_DOWNSIZE) {
        ASSERT_TEXT(0 == (signature & SIGNATURE_FLAG_NO_AUTO_DOWNSIZE),
                    "0 == (signature & SIGNATURE_FLAG_NO_AUTO_DOWNSIZE)");
        signature |= SIGNATURE_FLAG_NO_AUTO_DOWNSIZE;
    }
    if (flags & ATEX_FLAG_HAND_AUTHORED_MIPS) {
        ASSERT_TEXT(0 == (signature & SIGNATURE_FLAG_HAND_AUTHORED_MIPS),
                    "0 == (signature & SIGNATURE_FLAG_HAND_AUTHORED_MIPS)");
        signature |= SIGNATURE_FLAG_HAND_AUTHORED_MIPS;
    }
    return signature;
}

u32 ImgAtexFormatCode(u32 format) {
    return format < GR_FORMATS ? s_codes[format] : 0;
}

u32 ImgAtexFormatFromCode(u32 code) {
    if (!code)
        return GR_FORMATS;
    for (u32 f = 0; f < GR_FORMATS; ++f)
        if (s_codes[f] == code)
            return f;
    return GR_FORMATS;
}

// ---- [reader] -------------------------------------------------------------------------------
namespace {

enum : u32 { PART_A = 0, PART_B = 1 };

struct AtexDetail {
    u32 state;
    u32 levelBytes, levelFlags;
    u32 width, height;
    u32 levelW, levelH;
    u32 blockCount;
    u32 words;      // of one known-part array
    u32* known;     // part A words, then part B words
    u32 knownWords;  // allocated per array
    u32 cursor;
    u32 commonColor, commonAlpha;
    u8 solid[8];
    u8 field[8];
    u32 fieldHave;
    u8 word[4];
    u32 wordHave;
    bool aligned;
    u64 rawDone;
    u32 levelsRead;
    u32 pixelBytes;
    AtexRle rle;
};

u32 Fail(ImgDecoder* d, AtexDetail* s, const char* error) {
    d->error = error;
    s->state = 25;
    return IMG_DECODE_ERROR;
}

bool Known(const AtexDetail* s, u32 part, u32 block) {
    return s->known[part * s->knownWords + block / 32] & (1u << (block & 31));
}
void SetKnown(AtexDetail* s, u32 part, u32 block) {
    s->known[part * s->knownWords + block / 32] |= 1u << (block & 31);
}

u8* LevelBits(ImgDecoder* d) {
    return d->out[d->level];
}

// The output mapping is the identity unless the decoder tiles its output.
inline u64 OutOffset(ImgDecoder* d, u64 offset) {
    return d->tiled ? ImgDecodeOutputOffset(d, offset) : offset;
}

void WriteBytes(ImgDecoder* d, u64 offset, const u8* bytes, u32 n) {
    std::memcpy(LevelBits(d) + OutOffset(d, offset), bytes, n);
}

// Loads words until n bits are held. A file that ends inside its bit section is read as if
// padded with zero bits rather than waiting for input past its end.
bool EnsureBits(ImgDecoder* d, AtexDetail* s, u32 n) {
    while (d->bitCount < n) {
        if (ImgStream::FileLeft(d) == 0) {
            if (!s->wordHave)
                return true;
            std::memset(s->word + s->wordHave, 0, 4 - s->wordHave);
            s->wordHave = 4;
        } else if (!ImgStream::Field(d, s->word, &s->wordHave, 4)) {
            return false;
        }
        d->bitBuffer |= u64(Le32(s->word)) << (32 - d->bitCount);
        d->bitCount += 32;
        s->wordHave = 0;
    }
    return true;
}

u32 GetBits(ImgDecoder* d, u32 n) {
    if (!n)
        return 0;
    const u32 v = u32(d->bitBuffer >> (64 - n));
    d->bitBuffer <<= n;
    d->bitCount = d->bitCount > n ? d->bitCount - n : 0;
    return v;
}

// Drops the rest of a partly read word and hands a whole unread one back as pending bytes, so
// the raw data starts right after the padded bit section.
void Realign(ImgDecoder* d) {
    const u32 drop = d->bitCount % 32;
    if (drop) {
        d->bitBuffer <<= drop;
        d->bitCount -= drop;
    }
    if (d->bitCount == 32) {
        u8 bytes[4];
        ImgStream::Put32(bytes, u32(d->bitBuffer >> 32));
        ImgStream::PushBack(d, bytes, 4);
    }
    d->bitBuffer = 0;
    d->bitCount = 0;
}

// Decodes one run: its length and value kind (0 other, 1 zero or special, 2 common).
void DecodeRun(ImgDecoder* d, bool threeKinds, u32* length, u32* kind) {
    const u32 top = u32(d->bitBuffer >> 58);
    if (top < 16) {
        *length = 17 - top;
        GetBits(d, 6);
    } else if (top < 32) {
        *length = 18;
        GetBits(d, 2);
    } else {
        *length = 1;
        GetBits(d, 1);
    }
    *kind = GetBits(d, 1);
    if (threeKinds && *kind)
        *kind = 1 + GetBits(d, 1);
}

// state 9, 11, 13, 15: one run section over `part`.
bool RunSection(ImgDecoder* d, AtexDetail* s, u32 section) {
    const u32 part = (section == 11 || section == 13) ? PART_A : PART_B;
    const bool threeKinds = part == PART_A;
    const u32 partOffset = part == PART_B && HasPartA(d->format) ? 8 : 0;
    u8 special[2][8];
    switch (section) {
    case 9:
        std::memcpy(special[0], "\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);
        break;
    case 11:
        std::memset(special[0], 0, 8);
        std::memset(special[1], int(s->commonAlpha << 4 | s->commonAlpha), 8);
        break;
    case 13:
        std::memset(special[0], 0, 8);
        std::memset(special[1], 0, 8);
        special[1][0] = special[1][1] = u8(s->commonAlpha);
        break;
    default:
        std::memcpy(special[0], s->solid, 8);
        break;
    }
    while (s->cursor < s->blockCount) {
        if (!EnsureBits(d, s, 8))
            return false;
        u32 length, kind;
        DecodeRun(d, threeKinds, &length, &kind);
        for (u32 n = 0; n < length && s->cursor < s->blockCount; ++s->cursor) {
            if (Known(s, part, s->cursor))
                continue;
            if (kind) {
                WriteBytes(d, u64(s->cursor) * d->blockBytes + partOffset, special[kind - 1], 8);
                SetKnown(s, part, s->cursor);
                if (section == 9)
                    SetKnown(s, PART_A, s->cursor);
            }
            ++n;
        }
        while (s->cursor < s->blockCount && Known(s, part, s->cursor))
            ++s->cursor;
    }
    return true;
}

// state 16, 17, 18: raw bytes of every block whose part is still unknown.
bool RawPart(ImgDecoder* d, AtexDetail* s, u32 part, u32 partOffset, u32 bytes) {
    if (!s->aligned) {
        Realign(d);
        s->aligned = true;
    }
    u8* level = LevelBits(d);
    const u32* known = s->known + part * s->knownWords;
    while (s->cursor < s->blockCount) {
        if (known[s->cursor / 32] & (1u << (s->cursor & 31))) {
            ++s->cursor;
            continue;
        }
        const u64 offset = u64(s->cursor) * d->blockBytes + partOffset;
        if (!s->fieldHave && !d->pendingCount && d->inAvail >= bytes) {
            std::memcpy(level + OutOffset(d, offset), d->in, bytes);
            d->in += bytes;
            d->inAvail -= bytes;
            d->consumed += bytes;
        } else {
            if (!ImgStream::Field(d, s->field, &s->fieldHave, bytes))
                return false;
            WriteBytes(d, offset, s->field, bytes);
            s->fieldHave = 0;
        }
        ++s->cursor;
    }
    return true;
}

u32 Rev4(u32 v16) {
    return (v16 & 0xF) << 12 | (v16 & 0xF0) << 4 | (v16 & 0xF00) >> 4 | (v16 & 0xF000) >> 12;
}
u8 Rev2(u8 b) {
    return u8((b & 3) << 6 | (b & 0xC) << 2 | (b & 0x30) >> 2 | (b & 0xC0) >> 6);
}

// state 19: border blocks of a 64 x 64-block level rebuilt from the mirrored inner blocks.
void RebuildBorders(ImgDecoder* d, AtexDetail* s) {
    for (u32 i = 0; i < s->blockCount; ++i) {
        const u32 x = i % 64, y = i / 64;
        const bool bx = IsBorder(x), by = IsBorder(y);
        if (!bx && !by)
            continue;
        const u32 xs = bx ? x ^ 3 : x, ys = by ? y ^ 3 : y;
        ASSERT_TEXT(!(1 << (xs & 31) & TERRAIN_BORDERS), "!(1 << (xSource & 31) & TERRAIN_BORDERS)");
        ASSERT_TEXT(!(1 << (ys & 31) & TERRAIN_BORDERS), "!(1 << (ySource & 31) & TERRAIN_BORDERS)");
        u8 b[16];
        std::memcpy(b, LevelBits(d) + OutOffset(d, u64(ys * 64 + xs) * 16), 16);
        u32 w0 = Le32(b), w1 = Le32(b + 4);
        if (bx) {
            w0 = Rev4(w0 & 0xFFFF) | Rev4(w0 >> 16) << 16;
            w1 = Rev4(w1 & 0xFFFF) | Rev4(w1 >> 16) << 16;
            for (u32 k = 12; k < 16; ++k)
                b[k] = Rev2(b[k]);
        }
        if (by) {
            const u32 n0 = w1 >> 16 | w1 << 16, n1 = w0 >> 16 | w0 << 16;
            w0 = n0;
            w1 = n1;
            std::swap(b[12], b[15]);
            std::swap(b[13], b[14]);
        }
        ImgStream::Put32(b, w0);
        ImgStream::Put32(b + 4, w1);
        WriteBytes(d, u64(i) * 16, b, 16);
    }
}

void SetBlockCount(ImgDecoder* d, AtexDetail* s) {
    const u32 bw = d->blockDims.x, bh = d->blockDims.y;
    s->blockCount = ((s->levelH + bh - 1) / bh) * ((s->levelW + bw - 1) / bw);
    s->words = (s->blockCount + 31) / 32;
}

bool ReadU32(ImgDecoder* d, AtexDetail* s, u32* value) {
    if (!ImgStream::Field(d, s->field, &s->fieldHave, 4))
        return false;
    s->fieldHave = 0;
    *value = Le32(s->field);
    if (ImgStream::BigEndianTarget(d->platform))
        *value = ByteSwap32(*value);
    return true;
}

bool ReadU16(ImgDecoder* d, AtexDetail* s, u32* value) {
    if (!ImgStream::Field(d, s->field, &s->fieldHave, 2))
        return false;
    s->fieldHave = 0;
    *value = ImgStream::Le16(s->field);
    if (ImgStream::BigEndianTarget(d->platform))
        *value = ByteSwap16(u16(*value));
    return true;
}

u32 FinishLevel(ImgDecoder* d, AtexDetail* s) {
    ++s->levelsRead;
    ++d->level;
    s->levelW = s->width >> d->level;
    s->levelH = s->height >> d->level;
    SetBlockCount(d, s);
    const bool fileDone = d->consumed >= d->fileSize && d->pendingCount == 0;
    // A caller that asked for fewer levels than the chain gets no writes past them.
    const bool outDone = fileDone || !s->levelW || !s->levelH || (d->levels && d->level >= d->levels) ||
                         !d->out[d->level];
    if (outDone) {
        s->state = 24;
        if (!d->levels)
            d->levels = s->levelsRead;
    } else {
        s->state = 5;
    }
    return IMG_DECODE_LEVEL;
}

}  // namespace

void ImgAtexDecodeStart(ImgDecoder* decoder) {
    auto* s = static_cast<AtexDetail*>(MemAlloc(sizeof(AtexDetail), true));
    decoder->detail = s;
    decoder->kind = 0;
    decoder->depth = 1;
    decoder->bitBuffer = 0;
    decoder->bitCount = 0;
    decoder->level = 0;
}

void ImgAtexDecodeEnd(ImgDecoder* decoder) {
    ASSERT_TEXT(decoder->detail, "decoder->detail");
    auto* s = static_cast<AtexDetail*>(decoder->detail);
    if (s)
        MemFree(s->known);
    MemFree(s);
    decoder->detail = nullptr;
}

u32 ImgAtexDecode(ImgDecoder* d) {
    auto* s = static_cast<AtexDetail*>(d->detail);
    ASSERT_OR_STOP(s, "decoder->detail");
    for (;;) {
        switch (s->state) {
        case 0: {
            u32 signature;
            if (!ReadU32(d, s, &signature))
                return IMG_DECODE_NEED_INPUT;
            if (!ImgAtexIsSignature(signature))
                return Fail(d, s, "invalid ATEX file signature");
            d->flags = ImgAtexSignatureFlags(signature);
            s->state = 1;
            break;
        }
        case 1: {
            u32 code;
            if (!ReadU32(d, s, &code))
                return IMG_DECODE_NEED_INPUT;
            const u32 format = ImgAtexFormatFromCode(code);
            if (format == GR_FORMATS)
                return Fail(d, s, "invalid image format");
            if (format == GR_FORMAT_P_8)
                return Fail(d, s, "GR_FORMAT_P_8 is deprecated");
            const u32 bpp = ImgFmtGetBitsPerPixel(format);
            if (!IsCompressed(format) && (bpp < 8 || bpp > 56))
                return Fail(d, s, "unsupported ATEX pixel size");
            d->format = format;
            d->bitsPerPixel = bpp;
            d->blockDims = ImgFmtGetBlockDims(format);
            d->blockBytes = d->blockDims.x * d->blockDims.y * bpp / 8;
            s->pixelBytes = bpp / 8;
            s->state = 2;
            break;
        }
        case 2:
            if (!ReadU16(d, s, &s->width))
                return IMG_DECODE_NEED_INPUT;
            s->state = 3;
            break;
        case 3:
            if (!ReadU16(d, s, &s->height))
                return IMG_DECODE_NEED_INPUT;
            if (!s->width || !s->height)
                return Fail(d, s, "invalid ATEX image size");
            d->dims = ImgDims{s->width, s->height};
            s->levelW = s->width;
            s->levelH = s->height;
            s->state = 4;
            break;
        case 4:
            if (!d->out)
                return IMG_DECODE_HEADER;
            SetBlockCount(d, s);
            s->state = 5;
            break;
        case 5:
            if (!ReadU32(d, s, &s->levelBytes))
                return IMG_DECODE_NEED_INPUT;
            if (s->levelBytes < 8)
                return Fail(d, s, "byte count for AtexLevel is too small");
            s->levelW = s->width >> d->level;
            s->levelH = s->height >> d->level;
            d->blocksPerRow = s->levelW / d->blockDims.x;
            if (s->levelW < d->blockDims.x || s->levelH < d->blockDims.y) {
                s->state = 24;
                break;
            }
            SetBlockCount(d, s);
            s->state = 6;
            break;
        case 6:
            if (!ReadU32(d, s, &s->levelFlags))
                return IMG_DECODE_NEED_INPUT;
            if (!(s->levelFlags & ATEX_LEVEL_RLE)) {
                if (!s->known) {
                    s->knownWords = s->words;
                    s->known = static_cast<u32*>(MemAlloc(2 * s->knownWords * 4, true));
                }
                std::memset(s->known, 0, 2 * s->knownWords * 4);
            }
            s->cursor = 0;
            s->aligned = false;
            s->rawDone = 0;
            if (!IsCompressed(d->format))
                s->state = 22;
            else if (s->levelFlags == 0)
                s->state = 16;
            else if (s->levelFlags & ATEX_LEVEL_RLE)
                s->state = 20;
            else
                s->state = 7;
            break;
        case 7:
            if ((s->levelFlags & ATEX_LEVEL_TERRAIN_BORDERS) && s->levelW == 256 && s->levelH == 256 &&
                IsTerrainFormat(d->format)) {
                for (u32 i = 0; i < s->blockCount; ++i) {
                    if (IsBorder(i % 64) || IsBorder(i / 64)) {
                        SetKnown(s, PART_A, i);
                        SetKnown(s, PART_B, i);
                    }
                }
            }
            s->state = 8;
            break;
        case 8:
            s->cursor = 0;
            s->state = (s->levelFlags & ATEX_LEVEL_TRANSPARENT) && d->format == GR_FORMAT_DXT1 ? 9 : 10;
            break;
        case 9:
            if (!RunSection(d, s, 9))
                return IMG_DECODE_NEED_INPUT;
            s->state = 10;
            break;
        case 10:
            s->cursor = 0;
            if ((s->levelFlags & ATEX_LEVEL_EXPLICIT_ALPHA) && IsTerrainFormat(d->format)) {
                if (!EnsureBits(d, s, 4))
                    return IMG_DECODE_NEED_INPUT;
                s->commonAlpha = GetBits(d, 4);
                s->state = 11;
            } else {
                s->state = 12;
            }
            break;
        case 11:
            if (!RunSection(d, s, 11))
                return IMG_DECODE_NEED_INPUT;
            s->state = 12;
            break;
        case 12:
            s->cursor = 0;
            if ((s->levelFlags & ATEX_LEVEL_INTERP_ALPHA) &&
                (d->format == GR_FORMAT_DXT4 || d->format == GR_FORMAT_DXT5 || d->format == GR_FORMAT_DXTA ||
                 d->format == GR_FORMAT_DXTL)) {
                if (!EnsureBits(d, s, 8))
                    return IMG_DECODE_NEED_INPUT;
                s->commonAlpha = GetBits(d, 8);
                s->state = 13;
            } else {
                s->state = 14;
            }
            break;
        case 13:
            if (!RunSection(d, s, 13))
                return IMG_DECODE_NEED_INPUT;
            s->state = 14;
            break;
        case 14:
            s->cursor = 0;
            if ((s->levelFlags & ATEX_LEVEL_SOLID_COLOR) && HasPartB(d->format)) {
                if (!EnsureBits(d, s, 24))
                    return IMG_DECODE_NEED_INPUT;
                s->commonColor = GetBits(d, 24) | 0xFF000000u;
                ImgDxtEncodeSolidColor(s->solid, s->commonColor, d->format == GR_FORMAT_DXT1);
                s->state = 15;
            } else {
                s->state = 16;
            }
            break;
        case 15:
            if (!RunSection(d, s, 15))
                return IMG_DECODE_NEED_INPUT;
            s->cursor = 0;
            s->state = 16;
            break;
        case 16:
            if (HasPartA(d->format) && !RawPart(d, s, PART_A, 0, 8))
                return IMG_DECODE_NEED_INPUT;
            s->cursor = 0;
            s->aligned = false;
            s->state = 17;
            break;
        case 17:
        case 18: {
            if (HasPartB(d->format)) {
                const u32 offset = (HasPartA(d->format) ? 8 : 0) + (s->state == 18 ? 4 : 0);
                if (!RawPart(d, s, PART_B, offset, 4))
                    return IMG_DECODE_NEED_INPUT;
            }
            s->cursor = 0;
            s->aligned = false;
            s->state = s->state == 17 ? 18 : 19;
            break;
        }
        case 19:
            if ((s->levelFlags & ATEX_LEVEL_TERRAIN_BORDERS) && s->levelW == 256 && s->levelH == 256 &&
                IsTerrainFormat(d->format))
                RebuildBorders(d, s);
            s->state = 23;
            break;
        case 20:
            Realign(d);
            ImgAtexRleBegin(&s->rle, d->format, s->blockCount);
            s->state = 21;
            break;
        case 21:
            if (!ImgAtexRleRunJob(&s->rle, d, LevelBits(d)))
                return IMG_DECODE_NEED_INPUT;
            if (s->rle.error)
                return Fail(d, s, s->rle.error);
            s->state = 23;
            break;
        case 22: {
            if (!s->aligned) {
                Realign(d);
                s->aligned = true;
            }
            const u64 total = u64(s->blockCount) * s->pixelBytes;
            while (s->rawDone < total) {
                const u64 want = total - s->rawDone;
                u8* dest = LevelBits(d) + OutOffset(d, s->rawDone);
                const u32 got = ImgStream::Take(d, dest, want > 0x40000000 ? 0x40000000 : u32(want));
                if (!got)
                    return IMG_DECODE_NEED_INPUT;
                s->rawDone += got;
            }
            s->state = 23;
            break;
        }
        case 23:
            return FinishLevel(d, s);
        case 24:
            if (!d->levels)
                d->levels = s->levelsRead;
            return IMG_DECODE_DONE;
        case 25:
            return IMG_DECODE_ERROR;
        default:
            ASSERT_TEXT(false, "No valid case for switch variable 'state->state'");
            return Fail(d, s, "invalid ATEX reader state");
        }
    }
}

// ---- [writer] -------------------------------------------------------------------------------
namespace {

class CBitWriter {
public:
    void Put(u32 value, u32 bits) {
        for (u32 i = bits; i-- > 0;) {
            m_acc = m_acc << 1 | ((value >> i) & 1);
            if (++m_bits == 32) {
                m_words.push_back(m_acc);
                m_acc = 0;
                m_bits = 0;
            }
        }
    }
    void Flush() {
        if (m_bits) {
            m_words.push_back(m_acc << (32 - m_bits));
            m_acc = 0;
            m_bits = 0;
        }
    }
    const std::vector<u32>& Words() const { return m_words; }

private:
    std::vector<u32> m_words;
    u32 m_acc = 0, m_bits = 0;
};

u32 RunCodeBits(u32 length) {
    return length == 1 ? 1 : length == 18 ? 2 : 6;
}

// Costs the kinds of the unknown blocks as runs; writes them when they pay. Returns true when the
// section was written.
bool WriteSection(CBitWriter& bits, const std::vector<u8>& kinds, bool threeKinds, u32 headerBits, u32 header) {
    u64 cost = headerBits, gain = 0;
    for (size_t i = 0; i < kinds.size();) {
        size_t j = i + 1;
        while (j < kinds.size() && j - i < 18 && kinds[j] == kinds[i])
            ++j;
        cost += RunCodeBits(u32(j - i)) + (threeKinds && kinds[i] ? 2 : 1);
        if (kinds[i])
            gain += 64 * (j - i);
        i = j;
    }
    if (cost >= gain)
        return false;
    bits.Put(header, headerBits);
    for (size_t i = 0; i < kinds.size();) {
        size_t j = i + 1;
        while (j < kinds.size() && j - i < 18 && kinds[j] == kinds[i])
            ++j;
        const u32 length = u32(j - i);
        if (length == 1)
            bits.Put(1, 1);
        else if (length == 18)
            bits.Put(1, 2);
        else
            bits.Put(17 - length, 6);
        if (threeKinds)
            bits.Put(kinds[i] == 0 ? 0 : kinds[i] == 1 ? 2 : 3, kinds[i] ? 2 : 1);
        else
            bits.Put(kinds[i], 1);
        i = j;
    }
    return true;
}

// The most frequent non-zero uniform value; the first to reach the top count wins ties.
u32 CommonValue(const std::vector<i32>& uniform, u32 maxValue) {
    std::vector<u32> counts(maxValue + 1, 0);
    u32 best = 0, bestCount = 0;
    for (i32 v : uniform) {
        if (v <= 0)
            continue;
        if (++counts[u32(v)] > bestCount) {
            bestCount = counts[u32(v)];
            best = u32(v);
        }
    }
    return best;
}

struct LevelCoder {
    const u8* src;
    u32 format;
    u32 blockCount;
    u32 blockBytes;
    u32 partB;  // offset of part B
    std::vector<u8> known[2];

    const u8* Part(u32 block, u32 part) const { return src + u64(block) * blockBytes + (part ? partB : 0); }

    // Kinds over the blocks whose part is unknown; classify(block) gives the kind.
    template <class F>
    std::vector<u8> Kinds(u32 part, F classify) const {
        std::vector<u8> kinds;
        for (u32 i = 0; i < blockCount; ++i)
            if (!known[part][i])
                kinds.push_back(classify(i));
        return kinds;
    }
    void MarkKinds(u32 part, const std::vector<u8>& kinds, bool both) {
        size_t k = 0;
        for (u32 i = 0; i < blockCount; ++i) {
            if (known[part][i])
                continue;
            if (kinds[k++]) {
                known[part][i] = 1;
                if (both)
                    known[1 - part][i] = 1;
            }
        }
    }
};

// -1 when the explicit-alpha block is not uniform.
i32 ExplicitUniform(const u8* a) {
    const u8 v = a[0];
    if ((v >> 4) != (v & 15))
        return -1;
    for (u32 i = 1; i < 8; ++i)
        if (a[i] != v)
            return -1;
    return v & 15;
}

i32 InterpUniform(const u8* a) {
    static constexpr u32 patterns[8] = {0x00000000, 0x24924924, 0x49249249, 0x6DB6DB6D,
                                        0x92492492, 0xB6DB6DB6, 0xDB6DB6DB, 0xFFFFFFFF};
    if (std::memcmp(a + 2, a + 5, 3) != 0)
        return -1;
    const u32 w = Le32(a + 4);
    for (u32 c = 0; c < 8; ++c) {
        if (w == patterns[c]) {
            u8 alphas[8];
            ImgBltDecodeAlphaPalette(a, alphas);
            return alphas[c];
        }
    }
    return -1;
}

// The candidate colour of a colour block whose texels share one index, or -1.
i64 SolidCandidate(const u8* b) {
    const u32 indices = Le32(b + 4);
    u32 index;
    switch (indices) {
    case 0x00000000: index = 0; break;
    case 0x55555555: index = 1; break;
    case 0xAAAAAAAA: index = 2; break;
    case 0xFFFFFFFF: index = 3; break;
    default: return -1;
    }
    u32 palette[4];
    ImgBltDecodeColorPalette(b, true, palette);
    if (!(palette[index] >> 24))
        return -1;
    return palette[index] & 0xFFFFFF;
}

void CodeLevel(LevelCoder& c, CBitWriter& bits, u32* flags) {
    const u32 f = c.format;
    if (f == GR_FORMAT_DXT1) {
        auto kinds = c.Kinds(PART_B, [&](u32 i) -> u8 {
            const u8* b = c.Part(i, PART_B);
            return Le32(b + 4) == 0xFFFFFFFF && ImgStream::Le16(b) <= ImgStream::Le16(b + 2);
        });
        if (WriteSection(bits, kinds, false, 0, 0)) {
            c.MarkKinds(PART_B, kinds, true);
            *flags |= ATEX_LEVEL_TRANSPARENT;
        }
    }
    const bool explicitAlpha = IsTerrainFormat(f);
    const bool interpAlpha = f == GR_FORMAT_DXT4 || f == GR_FORMAT_DXT5 || f == GR_FORMAT_DXTA || f == GR_FORMAT_DXTL;
    if (explicitAlpha || interpAlpha) {
        std::vector<i32> uniform;
        for (u32 i = 0; i < c.blockCount; ++i)
            if (!c.known[PART_A][i])
                uniform.push_back(explicitAlpha ? ExplicitUniform(c.Part(i, PART_A)) : InterpUniform(c.Part(i, PART_A)));
        const u32 common = CommonValue(uniform, explicitAlpha ? 15 : 255);
        ASSERT_TEXT(!explicitAlpha || common <= 0x0f, "bestAlpha <= 0x0f");
        std::vector<u8> kinds(uniform.size());
        for (size_t k = 0; k < uniform.size(); ++k)
            kinds[k] = uniform[k] == 0 ? 1 : (common && uniform[k] == i32(common)) ? 2 : 0;
        if (WriteSection(bits, kinds, true, explicitAlpha ? 4 : 8, common)) {
            c.MarkKinds(PART_A, kinds, false);
            *flags |= explicitAlpha ? ATEX_LEVEL_EXPLICIT_ALPHA : ATEX_LEVEL_INTERP_ALPHA;
        }
    }
    if (HasPartB(f) && f != GR_FORMAT_3DC) {
        std::vector<i64> cand;
        std::vector<u32> colours;
        for (u32 i = 0; i < c.blockCount; ++i) {
            if (c.known[PART_B][i])
                continue;
            cand.push_back(SolidCandidate(c.Part(i, PART_B)));
            if (cand.back() >= 0)
                colours.push_back(u32(cand.back()));
        }
        if (colours.empty())
            return;
        std::sort(colours.begin(), colours.end());
        u32 common = colours[0], bestRun = 0;
        for (size_t i = 0; i < colours.size();) {
            size_t j = i;
            while (j < colours.size() && colours[j] == colours[i])
                ++j;
            if (j - i > bestRun) {
                bestRun = u32(j - i);
                common = colours[i];
            }
            i = j;
        }
        // The header colour must decode to itself; a colour that never settles leaves the
        // section out.
        u32 stable = common;
        bool settled = false;
        for (u32 round = 0; round < 16 && !settled; ++round) {
            u8 block[8];
            u32 palette[4];
            ImgDxtEncodeSolidColor(block, 0xFF000000u | stable, f == GR_FORMAT_DXT1);
            ImgBltDecodeColorPalette(block, true, palette);
            const u32 next = palette[block[4] & 3] & 0xFFFFFF;
            settled = next == stable;
            stable = next;
        }
        if (!settled)
            return;
        std::vector<u8> kinds(cand.size());
        for (size_t k = 0; k < cand.size(); ++k)
            kinds[k] = cand[k] == i64(common);
        if (WriteSection(bits, kinds, false, 24, stable)) {
            c.MarkKinds(PART_B, kinds, false);
            *flags |= ATEX_LEVEL_SOLID_COLOR;
        }
    }
}

void Append(std::vector<u8>& out, const void* p, size_t n) {
    const u8* b = static_cast<const u8*>(p);
    out.insert(out.end(), b, b + n);
}
void Append32(std::vector<u8>& out, u32 v) {
    u8 b[4];
    ImgStream::Put32(b, v);
    Append(out, b, 4);
}

}  // namespace

bool ImgAtexWrite(const u8* const* levels, u32 format, ImgDims dims, u32 levelCount, TArray<u8>& out,
                  u32 platform, u32 flags) {
    const u32 code = ImgAtexFormatCode(format);
    if (!dims.x || !dims.y || dims.x >= 65536 || dims.y >= 65536 || !levelCount || !levels)
        return false;
    if (!code || format == GR_FORMAT_P_8) {
        LogWrite(LOG_ERROR, "ATEX writer: format %u has no code", format);
        return false;
    }
    const bool swap = ImgStream::BigEndianTarget(platform);
    u64 reserve = 12;
    for (u32 level = 0; level < levelCount; ++level)
        reserve += 2 * ImgCalcLevelBytes(format, dims, level) + 72;
    if (reserve > MAX_ALLOC_FROM_DATA)
        return false;
    std::vector<u8> file;
    file.reserve(size_t(reserve));
    const u32 signature = ImgAtexMakeSignature(flags);
    Append32(file, swap ? ByteSwap32(signature) : signature);
    Append32(file, swap ? ByteSwap32(code) : code);
    const u16 w = u16(dims.x), h = u16(dims.y);
    const u16 header16[2] = {swap ? ByteSwap16(w) : w, swap ? ByteSwap16(h) : h};
    for (u16 v : header16) {
        file.push_back(u8(v));
        file.push_back(u8(v >> 8));
    }
    for (u32 level = 0; level < levelCount; ++level) {
        const u32 lw = std::max(dims.x >> level, 1u), lh = std::max(dims.y >> level, 1u);
        const size_t start = file.size();
        u32 levelFlags = 0;
        file.resize(start + 8);
        const u64 size = ImgCalcLevelBytes(format, dims, level);
        if (IsCompressed(format)) {
            LevelCoder c;
            c.src = levels[level];
            c.format = format;
            c.blockCount = ((lw + 3) / 4) * ((lh + 3) / 4);
            c.blockBytes = format == GR_FORMAT_DXT1 || format == GR_FORMAT_DXTA ? 8 : 16;
            c.partB = HasPartA(format) ? 8 : 0;
            c.known[0].assign(c.blockCount, 0);
            c.known[1].assign(c.blockCount, 0);
            CBitWriter bits;
            CodeLevel(c, bits, &levelFlags);
            bits.Flush();
            for (u32 word : bits.Words())
                Append32(file, word);
            if (HasPartA(format))
                for (u32 i = 0; i < c.blockCount; ++i)
                    if (!c.known[PART_A][i])
                        Append(file, c.Part(i, PART_A), 8);
            if (HasPartB(format)) {
                for (u32 half = 0; half < 2; ++half)
                    for (u32 i = 0; i < c.blockCount; ++i)
                        if (!c.known[PART_B][i])
                            Append(file, c.Part(i, PART_B) + 4 * half, 4);
            }
            ASSERT_TEXT(file.size() - start <= 8 + size,
                        "levelInfo->bytes <= 2 * sizeof(dword) + ImgCalcLevelSize(bitCount, "
                        "Coord2u(DXT_BLOCK_CX, DXT_BLOCK_CY), dims, level)");
        } else {
            const size_t at = file.size();
            Append(file, levels[level], size_t(size));
            const u32 bpp = ImgFmtGetBitsPerPixel(format);
            if (swap && bpp == 16)
                ByteSwapArray16(size / 2, file.data() + at);
            else if (swap && bpp == 32)
                ByteSwapArray32(size / 4, file.data() + at);
            else if (swap && bpp == 64)
                ByteSwapArray64(size / 8, file.data() + at);
        }
        const u32 bytes = u32(file.size() - start);
        ImgStream::Put32(file.data() + start, swap ? ByteSwap32(bytes) : bytes);
        ImgStream::Put32(file.data() + start + 4, swap ? ByteSwap32(levelFlags) : levelFlags);
    }
    out.SetCount(u32(file.size()));
    std::memcpy(out.Ptr(), file.data(), file.size());
    return true;
}
