// Texture reads of the pixel stage: texel decoding of every stored format (block formats and
// depth textures included), addressing, point and linear filtering within and between levels,
// cube faces and volumes. No libm: floor and the sRGB curve are our own or the VM's.
#include "Platform/Direct3D9/D3d9Device.h"
#include "Platform/Direct3D9/D3d9Pipeline.h"

#include <algorithm>
#include <cstring>

#include <emmintrin.h>

// ---------------------------------------------------------------------------------------------
// Block decoders
// ---------------------------------------------------------------------------------------------
namespace {

void Expand565(u16 c, u8 out[3]) {
    const u32 r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    out[0] = u8((r << 3) | (r >> 2));
    out[1] = u8((g << 2) | (g >> 4));
    out[2] = u8((b << 3) | (b >> 2));
}

// Colour part of every DXT block; `fourColour` forces the four-colour mode (DXT2-5). The
// interpolants are the reference decoder's (steps of 85/256 and 170/256 rounded down, a rounded
// average in the three-colour mode), so images match it byte for byte.
void DecodeColourBlock(const u8* b, bool fourColour, u8 out[16][4]) {
    const u16 c0 = u16(b[0] | (b[1] << 8)), c1 = u16(b[2] | (b[3] << 8));
    u8 palette[4][4];
    Expand565(c0, palette[0]);
    Expand565(c1, palette[1]);
    palette[0][3] = palette[1][3] = 255;
    if (fourColour || c0 > c1) {
        for (u32 i = 0; i < 3; ++i) {
            const i32 c0i = palette[0][i], step = i32(palette[1][i]) - c0i;
            palette[2][i] = u8(c0i + ((step * 85) >> 8));
            palette[3][i] = u8(c0i + ((step * 170) >> 8));
        }
        palette[2][3] = palette[3][3] = 255;
    } else {
        // Three colours and transparent black.
        for (u32 i = 0; i < 3; ++i)
            palette[2][i] = u8((palette[0][i] + palette[1][i] + 1) / 2);
        palette[2][3] = 255;
        palette[3][0] = palette[3][1] = palette[3][2] = palette[3][3] = 0;
    }
    const u32 bits = u32(b[4]) | (u32(b[5]) << 8) | (u32(b[6]) << 16) | (u32(b[7]) << 24);
    for (u32 i = 0; i < 16; ++i)
        std::memcpy(out[i], palette[(bits >> (2 * i)) & 3], 4);
}

// Interpolated 8-bit channel block (DXT4/5 alpha, each half of ATI2), with the reference
// decoder's steps: a0 + ((a1 - a0) * floor(i * 255 / n)) >> 8.
void DecodeChannelBlock(const u8* b, u8 out[16]) {
    const i32 a0 = b[0], a1 = b[1];
    u8 palette[8];
    palette[0] = u8(a0);
    palette[1] = u8(a1);
    if (a0 > a1) {
        for (i32 i = 1; i < 7; ++i)
            palette[i + 1] = u8(a0 + (((a1 - a0) * (i * 255 / 7)) >> 8));
    } else {
        for (i32 i = 1; i < 5; ++i)
            palette[i + 1] = u8(a0 + (((a1 - a0) * (i * 255 / 5)) >> 8));
        palette[6] = 0;
        palette[7] = 255;
    }
    u64 bits = 0;
    for (u32 i = 0; i < 6; ++i)
        bits |= u64(b[2 + i]) << (8 * i);
    for (u32 i = 0; i < 16; ++i)
        out[i] = palette[(bits >> (3 * i)) & 7];
}

}  // namespace

bool D3d9DecodeBlock(D3DFORMAT format, const u8* b, u8 out[16][4]) {
    switch (u32(format)) {
    case D3DFMT_DXT1:
        DecodeColourBlock(b, false, out);
        return true;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
        DecodeColourBlock(b + 8, true, out);
        for (u32 i = 0; i < 16; ++i) {
            const u32 a = (b[i / 2] >> (4 * (i & 1))) & 15;
            out[i][3] = u8(a * 17);
        }
        return true;
    case D3DFMT_DXT4:
    case D3DFMT_DXT5: {
        DecodeColourBlock(b + 8, true, out);
        u8 alpha[16];
        DecodeChannelBlock(b, alpha);
        for (u32 i = 0; i < 16; ++i)
            out[i][3] = alpha[i];
        return true;
    }
    case D3DFMT_ATI2: {
        // The engine's 3DC order: the first block holds green, the second red.
        u8 first[16], second[16];
        DecodeChannelBlock(b, first);
        DecodeChannelBlock(b + 8, second);
        for (u32 i = 0; i < 16; ++i) {
            out[i][0] = second[i];
            out[i][1] = first[i];
            out[i][2] = 0;
            out[i][3] = 255;
        }
        return true;
    }
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Texels
// ---------------------------------------------------------------------------------------------
f32 D3d9SrgbToLinear(f32 c) {
    if (c <= 0.04045f)
        return c / 12.92f;
    return ShExp2(2.4f * ShLog2((c + 0.055f) / 1.055f));
}

f32 D3d9LinearToSrgb(f32 c) {
    if (!(c > 0.0031308f))
        return c > 0 ? c * 12.92f : 0.0f;
    if (c >= 1)
        return 1;
    return 1.055f * ShExp2(ShLog2(c) / 2.4f) - 0.055f;
}

bool D3d9FetchTexel(const CImage& image, const u8* bytes, u32 x, u32 y, u32 z, f32 rgba[4]) {
    rgba[0] = rgba[1] = rgba[2] = 0;
    rgba[3] = 1;
    if (!bytes || !image.info)
        return false;
    const size_t slice = size_t(z) * image.slicePitch;
    if (image.info->block == 4) {
        const u8* block = bytes + slice + size_t(y / 4) * image.pitch + size_t(x / 4) * image.info->bytes;
        u8 texels[16][4];
        if (!D3d9DecodeBlock(image.format, block, texels))
            return false;
        const u8* t = texels[(y & 3) * 4 + (x & 3)];
        for (u32 i = 0; i < 4; ++i)
            rgba[i] = t[i] / 255.0f;
        return true;
    }
    const u8* p = bytes + slice + size_t(y) * image.pitch + size_t(x) * image.info->bytes;
    auto word32 = [&]() { return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24); };
    auto word16 = [&](u32 i) { return u32(p[2 * i]) | (u32(p[2 * i + 1]) << 8); };
    auto snorm8 = [](u8 v) { const f32 f = i8(v) / 127.0f; return f < -1 ? -1.0f : f; };
    switch (u32(image.format)) {
    case D3DFMT_INTZ:
    case D3DFMT_DF24:
    case D3DFMT_D24S8:
    case D3DFMT_D24X8: {
        const f32 d = f32(f64(word32() >> 8) / 16777215.0);
        rgba[0] = rgba[1] = rgba[2] = rgba[3] = d;
        return true;
    }
    case D3DFMT_RAWZ: {
        const u32 d = word32() >> 8;
        rgba[3] = f32(d >> 16) / 255.0f;
        rgba[0] = f32((d >> 8) & 255) / 255.0f;
        rgba[1] = f32(d & 255) / 255.0f;
        rgba[2] = 0;
        return true;
    }
    case D3DFMT_DF16:
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE:
        rgba[0] = rgba[1] = rgba[2] = rgba[3] = f32(word16(0)) / 65535.0f;
        return true;
    case D3DFMT_X4R4G4B4: {
        const u32 w = word16(0);
        rgba[0] = ((w >> 8) & 15) / 15.0f;
        rgba[1] = ((w >> 4) & 15) / 15.0f;
        rgba[2] = (w & 15) / 15.0f;
        return true;
    }
    case D3DFMT_R3G3B2:
    case D3DFMT_A8R3G3B2: {
        const u32 w = image.format == D3DFMT_R3G3B2 ? p[0] : word16(0);
        rgba[0] = ((w >> 5) & 7) / 7.0f;
        rgba[1] = ((w >> 2) & 7) / 7.0f;
        rgba[2] = (w & 3) / 3.0f;
        rgba[3] = image.format == D3DFMT_A8R3G3B2 ? (w >> 8) / 255.0f : 1.0f;
        return true;
    }
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
        for (u32 i = 0; i < 3; ++i)
            rgba[i] = p[i] / 255.0f;
        rgba[3] = image.format == D3DFMT_A8B8G8R8 ? p[3] / 255.0f : 1.0f;
        return true;
    case D3DFMT_A2R10G10B10:
    case D3DFMT_A2B10G10R10: {
        const u32 w = word32();
        const f32 lo = (w & 1023) / 1023.0f, hi = ((w >> 20) & 1023) / 1023.0f;
        rgba[0] = image.format == D3DFMT_A2B10G10R10 ? lo : hi;
        rgba[1] = ((w >> 10) & 1023) / 1023.0f;
        rgba[2] = image.format == D3DFMT_A2B10G10R10 ? hi : lo;
        rgba[3] = (w >> 30) / 3.0f;
        return true;
    }
    case D3DFMT_G16R16:
        rgba[0] = word16(0) / 65535.0f;
        rgba[1] = word16(1) / 65535.0f;
        rgba[2] = 1;
        return true;
    case D3DFMT_A16B16G16R16:
        for (u32 i = 0; i < 4; ++i)
            rgba[i] = word16(i) / 65535.0f;
        return true;
    case D3DFMT_L16:
        rgba[0] = rgba[1] = rgba[2] = word16(0) / 65535.0f;
        return true;
    case D3DFMT_A8L8:
        rgba[0] = rgba[1] = rgba[2] = p[0] / 255.0f;
        rgba[3] = p[1] / 255.0f;
        return true;
    case D3DFMT_A4L4:
        rgba[0] = rgba[1] = rgba[2] = (p[0] & 15) / 15.0f;
        rgba[3] = (p[0] >> 4) / 15.0f;
        return true;
    case D3DFMT_V8U8:
        rgba[0] = snorm8(p[0]);
        rgba[1] = snorm8(p[1]);
        rgba[2] = 1;
        return true;
    case D3DFMT_Q8W8V8U8:
        for (u32 i = 0; i < 4; ++i)
            rgba[i] = snorm8(p[i]);
        return true;
    case D3DFMT_X8L8V8U8:
        rgba[0] = snorm8(p[0]);
        rgba[1] = snorm8(p[1]);
        rgba[2] = p[2] / 255.0f;
        return true;
    case D3DFMT_V16U16:
        for (u32 i = 0; i < 2; ++i) {
            const f32 f = i16(u16(word16(i))) / 32767.0f;
            rgba[i] = f < -1 ? -1.0f : f;
        }
        rgba[2] = 1;
        return true;
    default:
        return D3d9DecodeColor(image.format, p, rgba);
    }
}

// ---------------------------------------------------------------------------------------------
// Sampling
// ---------------------------------------------------------------------------------------------
namespace {

// Bytes to unit floats exactly as the texel decoders compute them (i / 255.0f).
struct CUnormTable {
    f32 v[256];
    CUnormTable() {
        for (u32 i = 0; i < 256; ++i)
            v[i] = f32(i) / 255.0f;
    }
};
const CUnormTable s_unorm;

// Index of a texel for an addressing mode; -1 for the border.
inline i32 Address(i32 i, i32 n, DWORD mode) {
    switch (mode) {
    case D3DTADDRESS_MIRROR: {
        i32 m = i % (2 * n);
        if (m < 0)
            m += 2 * n;
        return m < n ? m : 2 * n - 1 - m;
    }
    case D3DTADDRESS_CLAMP:
        return i < 0 ? 0 : (i >= n ? n - 1 : i);
    case D3DTADDRESS_BORDER:
        return i < 0 || i >= n ? -1 : i;
    case D3DTADDRESS_MIRRORONCE: {
        const i32 j = i < 0 ? -1 - i : i;
        return j >= n ? n - 1 : j;
    }
    default: {
        i32 m = i % n;
        return m < 0 ? m + n : m;
    }
    }
}

// Texel space coordinate kept within a range where the integer conversions are exact.
f32 TexelSpace(f32 c, u32 size) {
    f32 t = c * f32(size);
    if (t != t)
        return 0;
    return t < -4194304.0f ? -4194304.0f : (t > 4194304.0f ? 4194304.0f : t);
}

struct CLevelRead {
    const CImage* image;
    const u8* bytes;
    const DWORD* states;
    bool srgb;
    bool volume;
    bool bgra8;

    void Texel(i32 x, i32 y, i32 z, f32 out[4]) const {
        const i32 ix = Address(x, i32(image->width), states[D3DSAMP_ADDRESSU]);
        const i32 iy = Address(y, i32(image->height), states[D3DSAMP_ADDRESSV]);
        const i32 iz = volume ? Address(z, i32(image->depth), states[D3DSAMP_ADDRESSW]) : 0;
        if (ix < 0 || iy < 0 || iz < 0) {
            const DWORD c = states[D3DSAMP_BORDERCOLOR];
            out[0] = ((c >> 16) & 255) / 255.0f;
            out[1] = ((c >> 8) & 255) / 255.0f;
            out[2] = (c & 255) / 255.0f;
            out[3] = (c >> 24) / 255.0f;
            return;
        }
        if (bgra8 && bytes) {
            // The common 8-bit layout without the general decoder.
            const u8* p = bytes + size_t(iz) * image->slicePitch + size_t(iy) * image->pitch + size_t(ix) * 4;
            out[0] = s_unorm.v[p[2]];
            out[1] = s_unorm.v[p[1]];
            out[2] = s_unorm.v[p[0]];
            out[3] = image->format == D3DFMT_A8R8G8B8 ? s_unorm.v[p[3]] : 1.0f;
        } else {
            D3d9FetchTexel(*image, bytes, u32(ix), u32(iy), u32(iz), out);
        }
        if (srgb)
            for (u32 i = 0; i < 3; ++i)
                out[i] = D3d9SrgbToLinear(out[i]);
    }

    // Four texels of the 8-bit layout, in the order and with the weights of the general path.
    void Bilinear8(i32 x0, i32 y0, f32 fx, f32 fy, f32 out[4]) const {
        const DWORD du = states[D3DSAMP_ADDRESSU], dv = states[D3DSAMP_ADDRESSV];
        const i32 xs[2] = {Address(x0, i32(image->width), du), Address(x0 + 1, i32(image->width), du)};
        const i32 ys[2] = {Address(y0, i32(image->height), dv), Address(y0 + 1, i32(image->height), dv)};
        const bool alpha = image->format == D3DFMT_A8R8G8B8;
        f32 border[4] = {0, 0, 0, 0};
        if (xs[0] < 0 || xs[1] < 0 || ys[0] < 0 || ys[1] < 0) {
            const DWORD bc = states[D3DSAMP_BORDERCOLOR];
            border[0] = ((bc >> 16) & 255) / 255.0f;
            border[1] = ((bc >> 8) & 255) / 255.0f;
            border[2] = (bc & 255) / 255.0f;
            border[3] = (bc >> 24) / 255.0f;
        }
        // Four lanes at once: each lane is the scalar sum of the general path (no fused steps).
        __m128 sum = _mm_setzero_ps();
        for (u32 j = 0; j < 2; ++j) {
            const f32 wy = j ? fy : 1 - fy;
            const u8* row = ys[j] < 0 ? nullptr : bytes + size_t(ys[j]) * image->pitch;
            for (u32 i = 0; i < 2; ++i) {
                const f32 weight = (i ? fx : 1 - fx) * wy * 1.0f;
                __m128 t;
                if (row && xs[i] >= 0) {
                    const u8* p = row + size_t(xs[i]) * 4;
                    t = _mm_setr_ps(s_unorm.v[p[2]], s_unorm.v[p[1]], s_unorm.v[p[0]], alpha ? s_unorm.v[p[3]] : 1.0f);
                } else {
                    t = _mm_loadu_ps(border);
                }
                sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(weight), t));
            }
        }
        _mm_storeu_ps(out, sum);
    }

    void Filter(const f32 c[3], bool linear, f32 out[4]) const {
        if (!linear) {
            Texel(D3d9FloorToInt(TexelSpace(c[0], image->width)), D3d9FloorToInt(TexelSpace(c[1], image->height)),
                  volume ? D3d9FloorToInt(TexelSpace(c[2], image->depth)) : 0, out);
            return;
        }
        const f32 u = TexelSpace(c[0], image->width) - 0.5f, v = TexelSpace(c[1], image->height) - 0.5f;
        const f32 w = volume ? TexelSpace(c[2], image->depth) - 0.5f : 0.0f;
        const i32 x0 = D3d9FloorToInt(u), y0 = D3d9FloorToInt(v), z0 = D3d9FloorToInt(w);
        const f32 fx = u - f32(x0), fy = v - f32(y0), fz = volume ? w - f32(z0) : 0.0f;
        if (!volume && bgra8 && !srgb && bytes) {
            Bilinear8(x0, y0, fx, fy, out);
            return;
        }
        for (u32 i = 0; i < 4; ++i)
            out[i] = 0;
        for (u32 k = 0; k < (volume ? 2u : 1u); ++k)
            for (u32 j = 0; j < 2; ++j)
                for (u32 i = 0; i < 2; ++i) {
                    const f32 weight = (i ? fx : 1 - fx) * (j ? fy : 1 - fy) * (volume ? (k ? fz : 1 - fz) : 1.0f);
                    f32 t[4];
                    Texel(x0 + i32(i), y0 + i32(j), z0 + i32(k), t);
                    for (u32 n = 0; n < 4; ++n)
                        out[n] = out[n] + weight * t[n];
                }
    }
};

// Cube direction to face and face coordinates, after the published face table.
u32 CubeFace(const f32 d[3], f32 uv[2]) {
    const f32 ax = d[0] < 0 ? -d[0] : d[0], ay = d[1] < 0 ? -d[1] : d[1], az = d[2] < 0 ? -d[2] : d[2];
    u32 face;
    f32 sc, tc, ma;
    if (ax >= ay && ax >= az) {
        face = d[0] >= 0 ? 0 : 1;
        sc = d[0] >= 0 ? -d[2] : d[2];
        tc = -d[1];
        ma = ax;
    } else if (ay >= az) {
        face = d[1] >= 0 ? 2 : 3;
        sc = d[0];
        tc = d[1] >= 0 ? d[2] : -d[2];
        ma = ay;
    } else {
        face = d[2] >= 0 ? 4 : 5;
        sc = d[2] >= 0 ? d[0] : -d[0];
        tc = -d[1];
        ma = az;
    }
    if (ma == 0) {
        uv[0] = uv[1] = 0.5f;
        return face;
    }
    uv[0] = (sc / ma + 1) * 0.5f;
    uv[1] = (tc / ma + 1) * 0.5f;
    return face;
}

f32 Length(f32 a, f32 b, f32 c) {
    return __builtin_sqrtf(a * a + b * b + c * c);
}

}  // namespace

void D3d9RefreshAutoMips(CTextureBase& t) {
    if (!(t.m_usage & D3DUSAGE_AUTOGENMIPMAP) || t.m_levels == 0)
        return;
    const CImage& top0 = *t.Image(0, 0);
    if (!top0.info || top0.info->block != 1)
        return;
    // The source of every face, as draws read it.
    std::vector<u8> source;
    for (u32 face = 0; face < t.m_faces; ++face) {
        const CImage& top = *t.Image(face, 0);
        const std::vector<u8>& bytes = t.m_pool == D3DPOOL_MANAGED ? top.device : top.bytes;
        source.insert(source.end(), bytes.begin(), bytes.end());
    }
    if (source == t.m_autoSource && !t.m_autoMips.empty())
        return;
    t.m_autoSource = source;
    const bool volume = t.m_kind == OBJ_VOLUME_TEXTURE;
    u32 levels = 1;
    while ((top0.width >> levels) || (top0.height >> levels) || (volume && (top0.depth >> levels)))
        ++levels;
    t.m_autoLevels = levels - 1;
    t.m_autoMips.assign(size_t(t.m_faces) * t.m_autoLevels, CImage{});
    u8 probe[16];
    const f32 zero[4] = {0, 0, 0, 0};
    if (!D3d9EncodeColor(top0.format, zero, probe)) {
        t.m_autoLevels = 0;
        t.m_autoMips.clear();
        return;
    }
    for (u32 face = 0; face < t.m_faces; ++face)
        for (u32 level = 1; level < levels; ++level) {
            const CImage* above = level == 1 ? t.Image(face, 0) : &t.m_autoMips[face * t.m_autoLevels + level - 2];
            const u8* aboveBytes = level == 1 ? (t.m_pool == D3DPOOL_MANAGED ? above->device.data() : above->bytes.data())
                                              : above->bytes.data();
            CImage& image = t.m_autoMips[face * t.m_autoLevels + level - 1];
            image.Allocate(top0.format, std::max(top0.width >> level, 1u), std::max(top0.height >> level, 1u),
                           volume ? std::max(top0.depth >> level, 1u) : 1u, false);
            // A 2 x 2 box, or 2 x 2 x 2 for a volume.
            const u32 taps = volume ? 8 : 4;
            const f32 scale = volume ? 0.125f : 0.25f;
            for (u32 z = 0; z < image.depth; ++z)
                for (u32 y = 0; y < image.height; ++y)
                    for (u32 x = 0; x < image.width; ++x) {
                        f32 sum[4] = {0, 0, 0, 0};
                        for (u32 k = 0; k < taps; ++k) {
                            const u32 sx = std::min(2 * x + (k & 1), above->width - 1);
                            const u32 sy = std::min(2 * y + ((k >> 1) & 1), above->height - 1);
                            const u32 sz = volume ? std::min(2 * z + (k >> 2), above->depth - 1) : 0;
                            f32 c[4];
                            D3d9FetchTexel(*above, aboveBytes, sx, sy, sz, c);
                            for (u32 i = 0; i < 4; ++i)
                                sum[i] = sum[i] + c[i];
                        }
                        for (f32& v : sum)
                            v = v * scale;
                        D3d9EncodeColor(image.format, sum,
                                        &image.bytes[size_t(z) * image.slicePitch + size_t(y) * image.pitch +
                                                     size_t(x) * image.info->bytes]);
                    }
        }
}

i32 D3d9FloorToInt(f32 x) {
    if (x != x)
        return 0;
    if (x <= -2147483648.0f)
        return INT32_MIN;
    if (x >= 2147483647.0f)
        return INT32_MAX;
    const i32 t = i32(x);
    return f32(t) > x ? t - 1 : t;
}

void D3d9SampleQuad(CSoftDevice& device, u32 sampler, const f32 (*coords)[4], u32 control, bool lodInW,
                    f32 (*out)[4]) {
    for (u32 lane = 0; lane < 4; ++lane) {
        out[lane][0] = out[lane][1] = out[lane][2] = 0;
        out[lane][3] = 1;
    }
    if (sampler >= 16)
        return;
    CTextureBase* t = device.m_textures[sampler];
    if (!t || t->m_levels == 0)
        return;
    const DWORD* states = device.m_samplerStates[sampler];
    const bool cube = t->m_kind == OBJ_CUBE_TEXTURE, volume = t->m_kind == OBJ_VOLUME_TEXTURE;

    // Coordinates per lane (projected for texldp), faces for cubes.
    f32 c[4][3];
    u32 face[4] = {0, 0, 0, 0};
    for (u32 lane = 0; lane < 4; ++lane) {
        f32 v[3] = {coords[lane][0], coords[lane][1], coords[lane][2]};
        if ((control & D3DSI_TEXLD_PROJECT) && !lodInW && coords[lane][3] != 0)
            for (f32& x : v)
                x = x / coords[lane][3];
        if (cube) {
            f32 uv[2];
            face[lane] = CubeFace(v, uv);
            c[lane][0] = uv[0];
            c[lane][1] = uv[1];
            c[lane][2] = 0;
        } else {
            std::memcpy(c[lane], v, 12);
        }
    }

    // Level of detail: the larger footprint of the quad's column and row steps, one for the quad.
    // Its logarithm is only taken when a mip filter needs it; otherwise the footprint alone
    // chooses between the magnification and minification filters.
    const CImage& base = *t->Image(0, 0);
    const DWORD mipFilter = states[D3DSAMP_MIPFILTER];
    f32 bias;
    const DWORD biasBits = states[D3DSAMP_MIPMAPLODBIAS];
    std::memcpy(&bias, &biasBits, 4);
    const bool needLog = mipFilter != D3DTEXF_NONE || bias != 0 || (control & D3DSI_TEXLD_BIAS);
    f32 lod[4];
    f32 quadLod = 0;
    if (!lodInW) {
        const f32 w = f32(base.width), h = f32(base.height), d = volume ? f32(base.depth) : 0.0f;
        const f32 dx = Length((c[1][0] - c[0][0]) * w, (c[1][1] - c[0][1]) * h, (c[1][2] - c[0][2]) * d);
        const f32 dy = Length((c[2][0] - c[0][0]) * w, (c[2][1] - c[0][1]) * h, (c[2][2] - c[0][2]) * d);
        const f32 rho = dx > dy ? dx : dy;
        if (needLog)
            quadLod = (rho > 0 ? ShLog2(rho) : -1000.0f) + bias;
        else
            quadLod = rho > 1 ? 1.0f : 0.0f;  // only its sign is read
    }
    for (u32 lane = 0; lane < 4; ++lane) {
        lod[lane] = lodInW ? coords[lane][3] : quadLod;
        if (!lodInW && (control & D3DSI_TEXLD_BIAS))
            lod[lane] = lod[lane] + coords[lane][3];
    }

    const bool srgb = states[D3DSAMP_SRGBTEXTURE] != 0;
    const bool autoMips = (t->m_usage & D3DUSAGE_AUTOGENMIPMAP) && t->m_autoLevels > 0;
    const u32 maxLevel = autoMips ? t->m_autoLevels : t->m_levels - 1;
    const u32 firstLevel = states[D3DSAMP_MAXMIPLEVEL] < maxLevel ? states[D3DSAMP_MAXMIPLEVEL] : maxLevel;
    for (u32 lane = 0; lane < 4; ++lane) {
        const f32 l = lod[lane];
        const DWORD filter = l <= 0 ? states[D3DSAMP_MAGFILTER] : states[D3DSAMP_MINFILTER];
        const bool linear = filter >= D3DTEXF_LINEAR;  // anisotropic is taken as linear
        const DWORD mip = mipFilter;
        u32 l0 = firstLevel, l1 = firstLevel;
        f32 blend = 0;
        if (mip != D3DTEXF_NONE && l > 0) {
            const f32 clamped = l > 64 ? 64.0f : l;
            if (mip == D3DTEXF_POINT) {
                const i32 n = D3d9FloorToInt(clamped + 0.5f);
                l0 = l1 = u32(n) + firstLevel;
            } else {
                const i32 n = D3d9FloorToInt(clamped);
                l0 = u32(n) + firstLevel;
                l1 = l0 + 1;
                blend = clamped - f32(n);
            }
            l0 = l0 < maxLevel ? l0 : maxLevel;
            l1 = l1 < maxLevel ? l1 : maxLevel;
        }
        auto read = [&](u32 level, f32 result[4]) {
            const bool hidden = autoMips && level > 0;
            const CImage& image = hidden ? t->m_autoMips[face[lane] * t->m_autoLevels + level - 1]
                                         : *t->Image(face[lane], level);
            const std::vector<u8>& bytes = t->m_pool == D3DPOOL_MANAGED && !hidden ? image.device : image.bytes;
            const bool bgra8 = image.format == D3DFMT_A8R8G8B8 || image.format == D3DFMT_X8R8G8B8;
            CLevelRead r{&image, bytes.empty() ? nullptr : bytes.data(), states, srgb, volume, bgra8};
            r.Filter(c[lane], linear, result);
        };
        read(l0, out[lane]);
        if (l1 != l0 && blend > 0) {
            f32 second[4];
            read(l1, second);
            for (u32 i = 0; i < 4; ++i)
                out[lane][i] = out[lane][i] + blend * (second[i] - out[lane][i]);
        }
    }
}
