// Engine/Gr/Img/ImgMip.cpp
// Mipmap generation: one shrink filter per format group, reached through a registry keyed by
// format; each level is built from the level above by a 2x2 box (or 2x1 / 1x2 at the edges of the
// chain).
#include "Engine/Gr/Img/ImgDxt.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Log.h"
#include "Engine/Gr/GrRegistry.h"
#include "Services/JobManager/JobManager.h"

#include <new>

#include <atomic>
#include <cstring>

namespace {

enum class Rule { Plain, Weighted, OneBit, Float };

// A packed pixel: up to four channels (shift, bits) in a little-endian word of `bytes` bytes;
// `weight` is the index of the weight or alpha-bit channel, or -1.
struct PixelDesc {
    u32 bytes;
    u32 channels;
    u32 shift[4], bits[4];
    i32 weight;
    Rule rule;
};

inline u32 Load(const u8* p, u32 bytes) {
    u32 v = 0;
    for (u32 i = 0; i < bytes; ++i)
        v |= u32(p[i]) << (8 * i);
    return v;
}
inline void Store(u8* p, u32 bytes, u32 v) {
    for (u32 i = 0; i < bytes; ++i)
        p[i] = u8(v >> (8 * i));
}

// The averaging rules over n pixels' channel values; c[i][k] is channel k of pixel i.
void Average(const u32 (*c)[4], u32 n, u32 channels, i32 weight, Rule rule, u32 out[4]) {
    bool equal = true;
    if (weight >= 0)
        for (u32 i = 1; i < n; ++i)
            equal = equal && c[i][weight] == c[0][weight];
    if (rule == Rule::Plain || weight < 0 || equal) {
        for (u32 k = 0; k < channels; ++k) {
            u32 s = 0;
            for (u32 i = 0; i < n; ++i)
                s += c[i][k];
            out[k] = (s + n / 2) / n;
        }
        if (weight >= 0)
            out[weight] = c[0][weight];
        return;
    }
    if (rule == Rule::Weighted) {
        u32 sw = 0;
        for (u32 i = 0; i < n; ++i)
            sw += c[i][weight];
        ASSERT(sw);
        for (u32 k = 0; k < channels; ++k) {
            if (i32(k) == weight)
                continue;
            u32 s = 0;
            for (u32 i = 0; i < n; ++i)
                s += c[i][k] * c[i][weight];
            out[k] = sw ? s / sw : 0;
        }
        out[weight] = sw / n;
        return;
    }
    // One bit: the pixels whose alpha is on.
    u32 on = 0;
    for (u32 i = 0; i < n; ++i)
        on += c[i][weight] ? 1 : 0;
    for (u32 k = 0; k < channels; ++k) {
        if (i32(k) == weight)
            continue;
        u32 s = 0;
        for (u32 i = 0; i < n; ++i)
            if (c[i][weight])
                s += c[i][k];
        out[k] = s / on;
    }
    u32 onValue = 0;
    for (u32 i = 0; i < n; ++i)
        onValue = c[i][weight] ? c[i][weight] : onValue;
    out[weight] = n == 2 ? onValue : (on == 2 || on == 3) ? onValue : 0;
}

class CImgShrink : public CGrRegistryEntry {
public:
    explicit CImgShrink(u32 format) : CGrRegistryEntry(format) {}
    // Writes destDims.y rows of destDims.x pixels; mode 0 2x2, 1 pairs along x, 2 along y.
    virtual void Run(u32 mode, u8* dest, u32 destPitch, ImgDims destDims, const u8* source, u32 sourcePitch,
                     ImgDims sourceDims) const = 0;
};

class CPackedShrink final : public CImgShrink {
public:
    CPackedShrink(u32 format, const PixelDesc& desc) : CImgShrink(format), m_desc(desc) {}
    void Run(u32 mode, u8* dest, u32 destPitch, ImgDims destDims, const u8* source, u32 sourcePitch,
             ImgDims) const override {
        const PixelDesc& d = m_desc;
        for (u32 y = 0; y < destDims.y; ++y) {
            for (u32 x = 0; x < destDims.x; ++x) {
                u32 pos[4][2];
                u32 n;
                if (mode == 0) {
                    n = 4;
                    const u32 p[4][2] = {{2 * x, 2 * y}, {2 * x + 1, 2 * y}, {2 * x, 2 * y + 1}, {2 * x + 1, 2 * y + 1}};
                    std::memcpy(pos, p, sizeof p);
                } else if (mode == 1) {
                    n = 2;
                    const u32 p[2][2] = {{2 * x, y}, {2 * x + 1, y}};
                    std::memcpy(pos, p, sizeof p);
                } else {
                    n = 2;
                    const u32 p[2][2] = {{x, 2 * y}, {x, 2 * y + 1}};
                    std::memcpy(pos, p, sizeof p);
                }
                u8* out = dest + u64(destPitch) * y + u64(x) * d.bytes;
                const u8* in[4];
                for (u32 i = 0; i < n; ++i)
                    in[i] = source + u64(sourcePitch) * pos[i][1] + u64(pos[i][0]) * d.bytes;
                if (d.rule == Rule::Float) {
                    f32 v[4];
                    for (u32 i = 0; i < n; ++i)
                        std::memcpy(&v[i], in[i], 4);
                    const f32 r = n == 4 ? (v[0] + v[1] + v[2] + v[3]) * 0.25f : (v[0] + v[1]) * 0.5f;
                    std::memcpy(out, &r, 4);
                    continue;
                }
                u32 c[4][4];
                for (u32 i = 0; i < n; ++i) {
                    const u32 w = Load(in[i], d.bytes);
                    for (u32 k = 0; k < d.channels; ++k)
                        c[i][k] = (w >> d.shift[k]) & ((1u << d.bits[k]) - 1);
                }
                u32 r[4];
                Average(c, n, d.channels, d.weight, d.rule, r);
                u32 w = 0;
                for (u32 k = 0; k < d.channels; ++k)
                    w |= r[k] << d.shift[k];
                Store(out, d.bytes, w);
            }
        }
    }

private:
    const PixelDesc m_desc;
};

enum class BlockKind { Dxt1, Explicit, ExplicitPremul, Interp, InterpPremul, AlphaOnly, Plain4, Ati2 };

class CDxtShrink final : public CImgShrink {
public:
    CDxtShrink(u32 format, BlockKind kind) : CImgShrink(format), m_kind(kind) {}

    u32 BlockBytes() const { return m_kind == BlockKind::Dxt1 || m_kind == BlockKind::AlphaOnly ? 8 : 16; }

    // Decodes one block to 16 ARGB pixels (3DC: x in alpha of px, y in alpha of py).
    void Decode(const u8* b, u32 px[16], u32 py[16]) const {
        switch (m_kind) {
        case BlockKind::Dxt1:
            ImgDxtDecodeBlock(px, b, 1, 0);
            break;
        case BlockKind::Explicit:
        case BlockKind::ExplicitPremul:
            ImgDxtDecodeBlock(px, b, 2, 0);
            break;
        case BlockKind::Interp:
        case BlockKind::InterpPremul:
        case BlockKind::Plain4:
            ImgDxtDecodeBlock(px, b, 3, 0);
            break;
        case BlockKind::AlphaOnly:
            for (u32 i = 0; i < 16; ++i)
                px[i] = 0;
            ImgDxtDecodeAlphaInterp(px, b);
            break;
        case BlockKind::Ati2:
            for (u32 i = 0; i < 16; ++i)
                px[i] = py[i] = 0;
            ImgDxtDecodeAlphaInterp(px, b);
            ImgDxtDecodeAlphaInterp(py, b + 8);
            break;
        }
        if (m_kind == BlockKind::ExplicitPremul || m_kind == BlockKind::InterpPremul) {
            for (u32 i = 0; i < 16; ++i) {
                const u32 a = px[i] >> 24;
                if (!a)
                    continue;
                u32 v = a << 24;
                for (u32 s = 0; s < 24; s += 8) {
                    const u32 c = ((px[i] >> s) & 255) * 255 / a;
                    v |= (c > 255 ? 255 : c) << s;
                }
                px[i] = v;
            }
        }
    }

    u32 Reduce(const u32* p, u32 n) const {
        u32 c[4][4];
        for (u32 i = 0; i < n; ++i)
            for (u32 k = 0; k < 4; ++k)
                c[i][k] = (p[i] >> (8 * k)) & 255;
        Rule rule = Rule::Weighted;
        i32 weight = 3;
        if (m_kind == BlockKind::Dxt1) {
            rule = Rule::OneBit;
            for (u32 i = 0; i < n; ++i)
                c[i][3] = c[i][3] >= 128 ? 255 : 0;
        } else if (m_kind == BlockKind::AlphaOnly || m_kind == BlockKind::Plain4) {
            rule = Rule::Plain;
            weight = -1;
        }
        u32 r[4];
        Average(c, n, 4, weight, rule, r);
        return r[0] | r[1] << 8 | r[2] << 16 | r[3] << 24;
    }

    void Encode(u8* out, u32 px[16], u32 py[16]) const {
        u32 words[4], count = 0;
        u32 alphaEnc = 3, colorMode = 0;
        switch (m_kind) {
        case BlockKind::Dxt1: alphaEnc = 1; break;
        case BlockKind::Explicit: alphaEnc = 2; break;
        case BlockKind::ExplicitPremul: alphaEnc = 2; colorMode = 1; break;
        case BlockKind::InterpPremul: colorMode = 1; break;
        case BlockKind::AlphaOnly:
        case BlockKind::Ati2: colorMode = 3; break;
        default: break;
        }
        ImgDxtEncodeBlock(words, &count, px, alphaEnc, colorMode);
        u32 total = count;
        if (m_kind == BlockKind::Ati2) {
            ASSERT(count == 2);
            u32 y = 0;
            ImgDxtEncodeBlock(words + 2, &y, py, 3, 3);
            ASSERT(y == 2);
            total = 4;
        }
        for (u32 w = 0; w < total; ++w)
            Store(out + 4 * w, 4, words[w]);
    }

    void Run(u32 mode, u8* dest, u32 destPitch, ImgDims destDims, const u8* source, u32 sourcePitch,
             ImgDims sourceDims) const override {
        const u32 bb = BlockBytes();
        const u32 sbw = (sourceDims.x + 3) / 4, sbh = (sourceDims.y + 3) / 4;
        const u32 dbw = (destDims.x + 3) / 4, dbh = (destDims.y + 3) / 4;
        const u32 qw = mode == 2 ? 1 : 2, qh = mode == 1 ? 1 : 2;  // source blocks per dest block
        u32 area[2][8 * 8], last[2][16] = {};
        for (u32 by = 0; by < dbh; ++by) {
            for (u32 bx = 0; bx < dbw; ++bx) {
                for (u32 qy = 0; qy < qh; ++qy) {
                    for (u32 qx = 0; qx < qw; ++qx) {
                        const u32 sx = bx * qw + qx, sy = by * qh + qy;
                        // Blocks past the source level repeat the last decoded one.
                        if (sx < sbw && sy < sbh)
                            Decode(source + u64(sourcePitch) * sy + u64(sx) * bb, last[0], last[1]);
                        for (u32 r = 0; r < 4; ++r)
                            for (u32 c = 0; c < 4; ++c)
                                for (u32 ch = 0; ch < 2; ++ch)
                                    area[ch][(4 * qy + r) * 8 + 4 * qx + c] = last[ch][4 * r + c];
                    }
                }
                u32 out[2][16];
                for (u32 y = 0; y < 4; ++y) {
                    for (u32 x = 0; x < 4; ++x) {
                        for (u32 ch = 0; ch < (m_kind == BlockKind::Ati2 ? 2u : 1u); ++ch) {
                            const u32* a = area[ch];
                            u32 p[4];
                            u32 n = 4;
                            if (mode == 0) {
                                p[0] = a[16 * y + 2 * x];
                                p[1] = a[16 * y + 2 * x + 1];
                                p[2] = a[16 * y + 8 + 2 * x];
                                p[3] = a[16 * y + 8 + 2 * x + 1];
                            } else if (mode == 1) {
                                n = 2;
                                p[0] = a[8 * y + 2 * x];
                                p[1] = a[8 * y + 2 * x + 1];
                            } else {
                                n = 2;
                                p[0] = a[16 * y + x];
                                p[1] = a[16 * y + 8 + x];
                            }
                            out[ch][4 * y + x] = Reduce(p, n);
                        }
                    }
                }
                Encode(dest + u64(destPitch) * by + u64(bx) * bb, out[0], out[1]);
            }
        }
    }

private:
    const BlockKind m_kind;
};

constexpr PixelDesc ARGB8888{4, 4, {0, 8, 16, 24}, {8, 8, 8, 8}, 3, Rule::Weighted};
constexpr PixelDesc ARGB4444{2, 4, {0, 4, 8, 12}, {4, 4, 4, 4}, 3, Rule::Weighted};
constexpr PixelDesc ARGB1555{2, 4, {0, 5, 10, 15}, {5, 5, 5, 1}, 3, Rule::OneBit};
constexpr PixelDesc RGB888{3, 3, {0, 8, 16, 0}, {8, 8, 8, 0}, -1, Rule::Plain};
constexpr PixelDesc RGB565{2, 3, {0, 5, 11, 0}, {5, 6, 5, 0}, -1, Rule::Plain};
constexpr PixelDesc RGB555{2, 3, {0, 5, 10, 0}, {5, 5, 5, 0}, -1, Rule::Plain};
constexpr PixelDesc AL88{2, 2, {0, 8, 0, 0}, {8, 8, 0, 0}, 1, Rule::Weighted};
constexpr PixelDesc AL44{1, 2, {0, 4, 0, 0}, {4, 4, 0, 0}, 1, Rule::Weighted};
constexpr PixelDesc L8{1, 1, {0, 0, 0, 0}, {8, 0, 0, 0}, -1, Rule::Plain};
constexpr PixelDesc R32F{4, 0, {}, {}, -1, Rule::Float};

CPackedShrink s_argb8888(GR_FORMAT_ARGB_8888, ARGB8888);
CPackedShrink s_xrgb8888(GR_FORMAT_XRGB_8888, ARGB8888);
CPackedShrink s_argb4444(GR_FORMAT_ARGB_4444, ARGB4444);
CPackedShrink s_argb1555(GR_FORMAT_ARGB_1555, ARGB1555);
CPackedShrink s_rgb888(GR_FORMAT_RGB_888, RGB888);
CPackedShrink s_rgb565(GR_FORMAT_RGB_565, RGB565);
CPackedShrink s_rgb555(GR_FORMAT_RGB_555, RGB555);
CPackedShrink s_al88(GR_FORMAT_AL_88, AL88);
CPackedShrink s_vu88(GR_FORMAT_VU_88, AL88);
CPackedShrink s_al44(GR_FORMAT_AL_44, AL44);
CPackedShrink s_al8(GR_FORMAT_AL_8, L8);
CPackedShrink s_l8(GR_FORMAT_L_8, L8);
CPackedShrink s_a8(GR_FORMAT_A_8, L8);
CPackedShrink s_r32f(GR_FORMAT_R_32F, R32F);
CDxtShrink s_dxt1(GR_FORMAT_DXT1, BlockKind::Dxt1);
CDxtShrink s_dxt2(GR_FORMAT_DXT2, BlockKind::ExplicitPremul);
CDxtShrink s_dxt3(GR_FORMAT_DXT3, BlockKind::Explicit);
CDxtShrink s_dxt4(GR_FORMAT_DXT4, BlockKind::InterpPremul);
CDxtShrink s_dxt5(GR_FORMAT_DXT5, BlockKind::Interp);
CDxtShrink s_dxta(GR_FORMAT_DXTA, BlockKind::AlphaOnly);
CDxtShrink s_dxtl(GR_FORMAT_DXTL, BlockKind::Plain4);
CDxtShrink s_dxtn(GR_FORMAT_DXTN, BlockKind::Plain4);
CDxtShrink s_3dc(GR_FORMAT_3DC, BlockKind::Ati2);

CGrRegistry& Registry() {
    static CGrRegistry s_registry(GrRegistryHashFormat);
    return s_registry;
}
std::atomic<bool> s_started{false};

void GenerateService(u8* const* levels, u32 format, ImgDims dims, const u32* pitches, u32 levelsProvided,
                     u32 levelsRequested, u32 flag) {
    ImgMipBuild(levels, format, dims, pitches, levelsProvided, levelsRequested, flag != 0, nullptr);
}

bool UsesBands(u32 format) {
    return format == GR_FORMAT_DXT1 || format == GR_FORMAT_DXT5 || format == GR_FORMAT_DXTL ||
           format == GR_FORMAT_DXTN;
}

ImgDims LevelDims(ImgDims dims, u32 level) {
    return ImgDims{dims.x >> level ? dims.x >> level : 1, dims.y >> level ? dims.y >> level : 1};
}

u32 PitchOf(u32 format, const u32* pitches, u32 level, u32 width) {
    const u32 given = pitches && pitches[0] ? pitches[level] : 0;
    return given ? given : u32(ImgCalcLevelPitch(format, width, 0));
}

// Checks what a generation needs before anything is written; returns the count of levels that
// can be built (levelsProvided when none) and logs the reason when it is short.
bool CheckGeneration(u32 format, ImgDims dims, u32 levelsProvided, u32 levelsRequested, u32* buildable) {
    *buildable = levelsProvided;
    if (format >= GR_FORMATS || !Registry().Find(format)) {
        LogWrite(LOG_ERROR, "Mip generation: no shrink filter for format %u", format);
        return false;
    }
    if (levelsRequested > MAX_MIP_LEVEL_COUNT) {
        LogWrite(LOG_ERROR, "Mip generation: %u levels requested, at most %u", levelsRequested, MAX_MIP_LEVEL_COUNT);
        return false;
    }
    for (u32 level = levelsProvided; level < levelsRequested; ++level) {
        const ImgDims prev = LevelDims(dims, level - 1);
        if ((prev.x != 1 && (prev.x & 1)) || (prev.y != 1 && (prev.y & 1)) || (prev.x == 1 && prev.y == 1)) {
            LogWrite(LOG_ERROR, "Mip generation: cannot halve a %u x %u level", prev.x, prev.y);
            return false;
        }
        *buildable = level + 1;
    }
    return true;
}

// ---- DXT band jobs ------------------------------------------------------------------------------
struct BandParams {
    u32 sourceBandStep;
    const u8* source;
    u32 destBandStep;
    u8* dest;
    u32 alphaEnc, colorMode;
    u32 blockBytes;
    u32 destBlocksPerRow;
    u32 sourceRowAdvance;  // two source block rows
    u32 destRowAdvance;
    u32 rows;
    u32 destWidth, destHeight;
    u32* doneCounter;
    u32 firstRow;  // the band's first destination block row
};
static_assert(sizeof(BandParams) <= JM_JOB_DATA_BYTES);

void RunBand(const BandParams& p) {
    const u8* sourceRow = p.source;
    u8* destRow = p.dest;
    const u32 sourceBlockRow = p.sourceRowAdvance / 2;
    u32 last[16] = {};
    for (u32 row = 0; row < p.rows; ++row) {
        const u8* source = sourceRow;
        u8* dest = destRow;
        for (u32 b = 0; b < p.destBlocksPerRow; ++b) {
            u32 quad[4][16];
            for (u32 q = 0; q < 4; ++q) {
                const u32 x = 2 * (q & 1), y = 2 * (q >> 1);
                // A source block outside the level repeats the last one decoded, so the encoder
                // sees defined pixels.
                if (u64(b) * 4 + x < p.destWidth && (u64(p.firstRow) + row) * 4 + y < p.destHeight) {
                    const u8* block = source + (q & 1) * p.blockBytes + (q >> 1) * sourceBlockRow;
                    ImgDxtDecodeBlock(last, block, p.alphaEnc, p.colorMode);
                }
                std::memcpy(quad[q], last, sizeof last);
            }
            u32 pixels[16];
            for (u32 y = 0; y < 4; ++y) {
                for (u32 x = 0; x < 4; ++x) {
                    const u32* s = quad[(y / 2) * 2 + x / 2];
                    const u32 sx = 2 * (x & 1), sy = 2 * (y & 1);
                    pixels[4 * y + x] = ImgDxtBox2x2(s[4 * sy + sx], s[4 * sy + sx + 1], s[4 * (sy + 1) + sx],
                                                     s[4 * (sy + 1) + sx + 1]);
                }
            }
            u32 words[4], count = 0;
            ImgDxtEncodeBlock(words, &count, pixels, p.alphaEnc, p.colorMode);
            for (u32 w = 0; w < count; ++w)
                Store(dest + 4 * w, 4, words[w]);
            dest += 4 * count;
            source += 2 * p.blockBytes;
        }
        sourceRow += p.sourceRowAdvance;
        destRow += p.destRowAdvance;
    }
    if (p.doneCounter)
        std::atomic_ref<u32>(*p.doneCounter).fetch_add(1, std::memory_order_acq_rel);
}

u32 BandJobProc(JmJob* job) {
    RunBand(*std::launder(reinterpret_cast<const BandParams*>(job->data)));
    return 0;
}

// The bands of one level (destination `level`): run now in order, or as jobs stored at *cursor.
u32 PushBands(u8* const* levels, u32 format, ImgDims dims, const u32* pitches, u32 level, JmGroup* group,
              JmJob** cursor, u32* doneCounter) {
    const ImgDims prev = LevelDims(dims, level - 1), next = LevelDims(dims, level);
    BandParams p{};
    p.alphaEnc = format == GR_FORMAT_DXT1 ? 1 : 3;
    p.colorMode = 0;
    p.blockBytes = format == GR_FORMAT_DXT1 ? 8 : 16;
    p.destBlocksPerRow = (next.x + 3) / 4;
    p.sourceRowAdvance = 2 * PitchOf(format, pitches, level - 1, prev.x);
    p.destRowAdvance = PitchOf(format, pitches, level, next.x);
    p.destWidth = next.x;
    p.destHeight = next.y;
    p.doneCounter = doneCounter;
    const u32 blockRows = (next.y + 3) / 4;
    const u32 bands = (blockRows + 3) / 4;
    for (u32 i = 0; i < bands; ++i) {
        BandParams band = p;
        band.rows = blockRows - 4 * i < 4 ? blockRows - 4 * i : 4;
        band.firstRow = 4 * i;
        band.sourceBandStep = 4 * p.sourceRowAdvance;
        band.destBandStep = 4 * p.destRowAdvance;
        band.source = levels[level - 1] + u64(i) * band.sourceBandStep;
        band.dest = levels[level] + u64(i) * band.destBandStep;
        if (!group) {
            RunBand(band);
            continue;
        }
        JmJob* job = JmJobAlloc();
        JmJobReset(job, BandJobProc);
        new (job->data) BandParams(band);
        *cursor++ = job;
        JmGroupAddJob(group, job);
    }
    return bands;
}

struct ShrinkJobRecord {
    u8* const* levels;
    u32 format;
    ImgDims dims;
    u32 pitches[MAX_MIP_LEVEL_COUNT];
    bool pitchesGiven;
    u32 levelsProvided, levelsRequested;
    u32* doneFlag;
};
static_assert(sizeof(ShrinkJobRecord) <= JM_JOB_DATA_BYTES);

u32 ShrinkJobProc(JmJob* job) {
    const ShrinkJobRecord* r = std::launder(reinterpret_cast<const ShrinkJobRecord*>(job->data));
    ImgMipBuild(r->levels, r->format, r->dims, r->pitchesGiven ? r->pitches : nullptr, r->levelsProvided,
                r->levelsRequested, false, nullptr);
    if (r->doneFlag)
        std::atomic_ref<u32>(*r->doneFlag).store(1, std::memory_order_release);
    return 0;
}

bool TakesBandPath(u32 format, ImgDims dims, u32 levelsProvided) {
    const ImgDims top = LevelDims(dims, levelsProvided - 1);
    return UsesBands(format) && u64(top.x) * top.y >= 4096;
}

}  // namespace

void ImgMipStartup() {
    if (s_started.load(std::memory_order_acquire))
        return;
    CGrRegistryEntry* const entries[] = {&s_argb8888, &s_xrgb8888, &s_argb4444, &s_argb1555, &s_rgb888, &s_rgb565,
                                         &s_rgb555,   &s_al88,     &s_vu88,     &s_al44,     &s_al8,    &s_l8,
                                         &s_a8,       &s_r32f,     &s_dxt1,     &s_dxt2,     &s_dxt3,   &s_dxt4,
                                         &s_dxt5,     &s_dxta,     &s_dxtl,     &s_dxtn,     &s_3dc};
    Registry().RegisterAll(entries, arrsize(entries));
    ImgServiceSetMipGenerate(&GenerateService);
    s_started.store(true, std::memory_order_release);
}

bool ImgMipBuild(u8* const* levels, u32 format, ImgDims dims, const u32* pitches, u32 levelsProvided,
                 u32 levelsRequested, bool allowJobs, u32* levelsDone) {
    ASSERT(levelsProvided);
    ASSERT(levelsProvided <= levelsRequested);
    u32 buildable = levelsProvided;
    const bool whole = CheckGeneration(format, dims, levelsProvided, levelsRequested, &buildable);
    const bool bands = allowJobs && TakesBandPath(format, dims, levelsProvided);
    const CImgShrink* shrink =
        buildable > levelsProvided ? static_cast<const CImgShrink*>(Registry().Find(format)) : nullptr;
    for (u32 level = levelsProvided; level < buildable; ++level) {
        const ImgDims prev = LevelDims(dims, level - 1), next = LevelDims(dims, level);
        if (bands) {
            PushBands(levels, format, dims, pitches, level, nullptr, nullptr, nullptr);
            continue;
        }
        const u32 mode = prev.x <= next.x ? 2 : prev.y <= next.y ? 1 : 0;
        shrink->Run(mode, levels[level], PitchOf(format, pitches, level, next.x), next, levels[level - 1],
                    PitchOf(format, pitches, level - 1, prev.x), prev);
    }
    if (levelsDone)
        *levelsDone = buildable;
    return whole;
}

u32 ImgMipJobCount(u32 format, u32 levelsProvided, u32 width, u32 height, u32 levelsRequested) {
    if (!TakesBandPath(format, ImgDims{width, height}, levelsProvided))
        return 1;
    return ImgDxtMipJobCount(levelsProvided, levelsRequested, width, height, nullptr);
}

bool ImgMipGenerateAsync(u8* const* levels, u32 format, ImgDims dims, const u32* pitches, u32 levelsProvided,
                         u32 levelsRequested, JmGroup* group, JmJob** jobsOut, u32* jobCountOut, u32* doneFlag) {
    ASSERT(group);
    ASSERT(jobsOut);
    ASSERT(jobCountOut);
    ASSERT(levelsProvided);
    ASSERT(levelsProvided <= levelsRequested);
    *jobCountOut = 0;
    if (doneFlag)
        *doneFlag = 0;
    u32 buildable = levelsProvided;
    if (!CheckGeneration(format, dims, levelsProvided, levelsRequested, &buildable))
        return false;
    if (!TakesBandPath(format, dims, levelsProvided)) {
        JmJob* job = JmJobAlloc();
        JmJobReset(job, ShrinkJobProc);
        ShrinkJobRecord* r = new (job->data) ShrinkJobRecord{levels, format, dims, {}, false, levelsProvided,
                                                              levelsRequested, doneFlag};
        if (pitches && pitches[0]) {
            r->pitchesGiven = true;
            for (u32 i = 0; i < levelsRequested; ++i)
                r->pitches[i] = pitches[i];
        }
        jobsOut[0] = job;
        *jobCountOut = 1;
        JmGroupAddJob(group, job);
        return true;
    }
    JmJob** cursor = jobsOut;
    for (u32 level = levelsProvided; level < levelsRequested; ++level) {
        cursor += PushBands(levels, format, dims, pitches, level, group, cursor, doneFlag);
        if (level + 1 < levelsRequested)
            JmGroupChain(group);
    }
    *jobCountOut = u32(cursor - jobsOut);
    ASSERT(*jobCountOut == ImgDxtMipJobCount(levelsProvided, levelsRequested, dims.x, dims.y, nullptr));
    return true;
}

u32 ImgDxtMipJobCount(u32 firstLevel, u32 endLevel, u32, u32 height, u32* perLevel) {
    ASSERT(firstLevel);
    u32 h = height >> (firstLevel - 1) ? height >> (firstLevel - 1) : 1;
    u32 total = 0;
    for (u32 level = firstLevel; level < endLevel; ++level) {
        const u32 rows = h < 8 ? 1 : h / 8;
        const u32 count = (rows + 3) / 4;
        if (perLevel)
            perLevel[level] = count;
        total += count;
        h = h / 2 ? h / 2 : 1;
    }
    return total;
}
