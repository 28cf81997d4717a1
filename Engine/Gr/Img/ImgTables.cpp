// Engine/Gr/Img/ImgTables.cpp
// The channel precision and alpha tables shared by every kernel, generated at compile time, and
// the palette and channel rules of the block formats.
#include "Engine/Gr/Img/Img.h"

#include "Core/Basics/Assert.h"

#include <initializer_list>


namespace {

struct PrecRun {
    u32 n, m;
    bool up;
};
// In table order: each run indexed by an m-bit input.
constexpr PrecRun PREC_RUNS[] = {{5, 4, true},  {6, 4, true},  {8, 4, true},  {4, 5, false},
                                 {6, 5, true},  {8, 5, true},  {4, 6, false}, {5, 6, false},
                                 {8, 6, true},  {4, 8, false}, {5, 8, false}, {6, 8, false}};

struct PrecTable {
    u32 v[1104];
};
struct BlendTable {
    u32 v[16][256];
};
struct ExpandTable {
    u32 v[16];
};

constexpr PrecTable MakePrecTable() {
    PrecTable t{};
    u32 i = 0;
    for (const PrecRun& run : PREC_RUNS)
        for (u32 a = 0; a < (1u << run.m); ++a)
            t.v[i++] = run.up ? ImgEqUp(run.n, run.m, a) : ImgEqDn(run.n, run.m, a);
    return t;
}

constexpr BlendTable MakeBlendTable() {
    BlendTable t{};
    for (u32 w = 0; w < 8; ++w)
        for (u32 v = 0; v < 256; ++v)
            t.v[w][v] = (v * w + 8) / 15;
    for (u32 w = 8; w < 16; ++w)
        for (u32 v = 0; v < 256; ++v)
            t.v[w][v] = v - t.v[15 - w][v];
    return t;
}

constexpr ExpandTable MakeExpandTable() {
    ExpandTable t{};
    for (u32 w = 0; w < 16; ++w)
        t.v[w] = 0x11000000u * w;
    return t;
}

constexpr PrecTable PREC = MakePrecTable();
constexpr BlendTable BLEND = MakeBlendTable();
constexpr ExpandTable EXPAND = MakeExpandTable();

constexpr bool PrecRoundTrips() {
    // Every widening followed by the matching narrowing gives the value back.
    for (u32 m : {4u, 5u, 6u})
        for (u32 a = 0; a < (1u << m); ++a)
            if (ImgEqDn(m, 8, ImgEqUp(8, m, a)) != a)
                return false;
    // The narrowing equals ((a + 1)(2^n - 1) + 128) >> 8 for 8-bit inputs.
    for (u32 n : {4u, 5u, 6u})
        for (u32 a = 0; a < 256; ++a)
            if (ImgEqDn(n, 8, a) != (((a + 1) * ((1u << n) - 1) + 128) >> 8))
                return false;
    return true;
}
static_assert(PrecRoundTrips());
static_assert(PREC.v[32 + 15] == 255 && PREC.v[336 + 255] == 15 && PREC.v[1103] == 63);

constexpr bool BlendRowsAddUp() {
    for (u32 w = 0; w < 16; ++w)
        for (u32 v = 0; v < 256; ++v)
            if (BLEND.v[w][v] + BLEND.v[15 - w][v] != v || (w < 8 && BLEND.v[w][v] != (v * w + 8) / 15))
                return false;
    return true;
}
static_assert(BlendRowsAddUp());
static_assert(BLEND.v[15][200] == 200 && BLEND.v[0][255] == 0);
static_assert(EXPAND.v[15] == 0xFF000000u && EXPAND.v[8] == 0x88000000u);

}  // namespace

const u32 (&g_imgPrecTable)[1104] = PREC.v;
const u32 (&g_alphaBlendTable)[16][256] = BLEND.v;
const u32 (&g_alphaExpandTable)[16] = EXPAND.v;

void ImgTablesCheck() {
    for (u32 alpha = 0; alpha < 8; ++alpha) {
        for (u32 value = 0; value < 256; ++value) {
            ASSERT(g_alphaBlendTable[alpha][value] == (value * alpha + 0x8) / 0xf);
            ASSERT(g_alphaBlendTable[0xf - alpha][value] == value - g_alphaBlendTable[alpha][value]);
        }
    }
    for (u32 alpha = 0; alpha < 16; ++alpha)
        ASSERT(g_alphaExpandTable[alpha] == 0x11000000 * alpha);
    u32 offset = 0;
    for (const PrecRun& run : PREC_RUNS) {
        for (u32 a = 0; a < (1u << run.m); ++a, ++offset)
            ASSERT(g_imgPrecTable[offset] == (run.up ? ImgEqUp(run.n, run.m, a) : ImgEqDn(run.n, run.m, a)));
    }
}

u32 ImgBltUnpremultiply(u32 argb) {
    const u32 alpha = argb >> 24;
    if (!alpha)
        return argb;
    u32 result = argb & 0xFF000000u;
    for (u32 shift = 0; shift < 24; shift += 8) {
        const u32 c = (((argb >> shift) & 0xFF) * 255 + (alpha >> 1)) / alpha;
        result |= (c > 255 ? 255 : c) << shift;
    }
    return result;
}

u32 ImgBltAddSat(u32 a, u32 b) {
    ASSERT(!(a & ~0xffffff));
    ASSERT(!(b & ~0xffffff));
    a &= 0xFFFFFF;
    b &= 0xFFFFFF;
    const u32 sum = a + b;
    const u32 carries = (sum ^ a ^ b) & 0x01010100u;
    // Take each carry back out of the byte above, then fill the byte that carried.
    const u32 fixed = sum - carries;
    return (fixed | (carries - (carries >> 8))) & 0xFFFFFF;
}

u32 ImgBlt565ToArgb(u32 c) {
    const u32 r = ImgEqUp(8, 5, (c >> 11) & 0x1F);
    const u32 g = ImgEqUp(8, 6, (c >> 5) & 0x3F);
    const u32 b = ImgEqUp(8, 5, c & 0x1F);
    return (r << 16) | (g << 8) | b;
}

bool ImgBltDecodeColorPalette(const u8 block[8], bool dxt1, u32 palette[4]) {
    const u32 c0 = u32(block[0]) | u32(block[1]) << 8;
    const u32 c1 = u32(block[2]) | u32(block[3]) << 8;
    const u32 p0 = ImgBlt565ToArgb(c0), p1 = ImgBlt565ToArgb(c1);
    const u32 alpha = dxt1 ? 0xFF000000u : 0;
    palette[0] = p0 | alpha;
    palette[1] = p1 | alpha;
    u32 p2 = 0, p3 = 0;
    const bool four = c0 > c1;
    for (u32 shift = 0; shift < 24; shift += 8) {
        const u32 a = (p0 >> shift) & 0xFF, b = (p1 >> shift) & 0xFF;
        if (four) {
            p2 |= ((2 * a + b + 1) / 3) << shift;
            p3 |= ((a + 2 * b + 1) / 3) << shift;
        } else {
            p2 |= ((a + b + 1) / 2) << shift;
        }
    }
    palette[2] = p2 | alpha;
    if (four)
        palette[3] = p3 | alpha;
    else
        palette[3] = p2;  // transparent in DXT1, a copy of entry 2 otherwise (both alpha 0)
    return four;
}

void ImgBltDecodeAlphaPalette(const u8 block[8], u8 alphas[8]) {
    const u32 a0 = block[0], a1 = block[1];
    alphas[0] = u8(a0);
    alphas[1] = u8(a1);
    if (a0 > a1) {
        for (u32 i = 1; i < 7; ++i)
            alphas[i + 1] = u8(((7 - i) * a0 + i * a1 + 3) / 7);
    } else {
        for (u32 i = 1; i < 5; ++i)
            alphas[i + 1] = u8(((5 - i) * a0 + i * a1 + 2) / 5);
        alphas[6] = 0;
        alphas[7] = 255;
    }
}

u32 ImgBltAlphaIndex(const u8 block[8], u32 texel) {
    const u8* bits = block + 2 + (texel >= 8 ? 3 : 0);
    const u32 word = u32(bits[0]) | u32(bits[1]) << 8 | u32(bits[2]) << 16;
    return (word >> (3 * (texel & 7))) & 7;
}
