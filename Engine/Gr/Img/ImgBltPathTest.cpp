// Every registered key, and every format pair that reaches its destination through ARGB 8888,
// blits a smooth random image; the decoded result is checked against a float reference.
#include "Engine/Gr/GrHalf.h"
#include "Engine/Gr/Img/Img.h"
#include "Engine/Gr/Img/ImgBltKernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr u32 PATH_W = 8, PATH_H = 8;

u32 PathBytes(u32 format) {
    return u32(ImgCalcLevelBytes(format, {PATH_W, PATH_H}, 0));
}
u32 PathPitch(u32 format) {
    return u32(ImgCalcLevelPitch(format, PATH_W, 0));
}

// A smooth ARGB image (gradients per channel), which block encoders reproduce closely.
std::vector<u32> SmoothImage(std::mt19937& random) {
    std::vector<u32> out(PATH_W * PATH_H);
    i32 base[4], gx[4], gy[4];
    for (u32 c = 0; c < 4; ++c) {
        base[c] = i32(random() % 256);
        gx[c] = i32(random() % 13) - 6;
        gy[c] = i32(random() % 13) - 6;
    }
    for (u32 y = 0; y < PATH_H; ++y)
        for (u32 x = 0; x < PATH_W; ++x) {
            u32 v = 0;
            for (u32 c = 0; c < 4; ++c) {
                i32 ch = base[c] + gx[c] * i32(x) + gy[c] * i32(y);
                ch = ch < 0 ? 0 : ch > 255 ? 255 : ch;
                v |= u32(ch) << (8 * c);
            }
            out[y * PATH_W + x] = v;
        }
    return out;
}

// Bytes of `format` holding the image: through its encoder where it has one, else random bytes.
std::vector<u8> MakeImage(u32 format, std::mt19937& random) {
    std::vector<u8> out(PathBytes(format));
    const std::vector<u32> argb = SmoothImage(random);
    if (format == GR_FORMAT_ARGB_8888) {
        std::memcpy(out.data(), argb.data(), out.size());
    } else if (const ImgBltKernel* k = ImgBltFindKernel(format, GR_FORMAT_ARGB_8888, 0)) {
        ImgBltKernelBlit(k, out.data(), i32(PathPitch(format)), reinterpret_cast<const u8*>(argb.data()),
                         PATH_W * 4, {PATH_W, PATH_H});
    } else if (format == GR_FORMAT_ARGB_16161616F) {
        // Memory order red, green, blue, alpha.
        for (u32 i = 0; i < PATH_W * PATH_H; ++i)
            for (u32 c = 0; c < 4; ++c) {
                const u32 shift = c == 3 ? 24 : 16 - 8 * c;
                const u16 h = MathFloatToHalf(f32((argb[i] >> shift) & 255) / 255.0f);
                out[8 * i + 2 * c] = u8(h);
                out[8 * i + 2 * c + 1] = u8(h >> 8);
            }
    } else if (format == GR_FORMAT_ARGB_2101010) {
        for (u32 i = 0; i < PATH_W * PATH_H; ++i) {
            const u32 v = argb[i];
            const u32 w = (v >> 30) << 30 | (((v >> 16) & 255) * 4) << 20 | (((v >> 8) & 255) * 4) << 10 | (v & 255) * 4;
            std::memcpy(out.data() + 4 * i, &w, 4);
        }
    } else if (format == GR_FORMAT_RG_3232F) {
        for (u32 i = 0; i < PATH_W * PATH_H; ++i) {
            const f32 rg[2] = {f32((argb[i] >> 16) & 255), f32((argb[i] >> 8) & 255)};
            std::memcpy(out.data() + 8 * i, rg, 8);
        }
    } else {
        for (u8& b : out)
            b = u8(random());
    }
    return out;
}

std::vector<u32> Expand(u32 format, const std::vector<u8>& bits) {
    std::vector<u32> out(PATH_W * PATH_H);
    if (format == GR_FORMAT_ARGB_8888) {
        std::memcpy(out.data(), bits.data(), out.size() * 4);
        return out;
    }
    const ImgBltKernel* k = ImgBltFindKernel(GR_FORMAT_ARGB_8888, format, 0);
    EXPECT_NE(nullptr, k);
    if (k)
        ImgBltKernelBlit(k, reinterpret_cast<u8*>(out.data()), PATH_W * 4, bits.data(), i32(PathPitch(format)),
                         {PATH_W, PATH_H});
    return out;
}

struct Ref {
    f64 c[4];  // B, G, R, A
};

f64 Lum(const Ref& r) {
    return (r.c[2] * 14443 + r.c[1] * 46649 + r.c[0] * 4701) / 65536.0;
}

// What expanding the destination format gives back for an exact ARGB value.
Ref AsStored(u32 format, Ref r) {
    switch (format) {
    case GR_FORMAT_XRGB_8888:
    case GR_FORMAT_RGB_888:
    case GR_FORMAT_RGB_565:
    case GR_FORMAT_RGB_555:
    case GR_FORMAT_DXTL:
        r.c[3] = 255;
        break;
    case GR_FORMAT_ARGB_1555:
    case GR_FORMAT_DXT1:
        r.c[3] = r.c[3] >= 128 ? 255 : 0;
        break;
    case GR_FORMAT_AL_88:
    case GR_FORMAT_AL_44:
        r.c[0] = r.c[1] = r.c[2] = Lum(r);
        break;
    case GR_FORMAT_AL_8:
        r.c[0] = r.c[1] = r.c[2] = r.c[3] = Lum(r);
        break;
    case GR_FORMAT_L_8:
        r.c[0] = r.c[1] = r.c[2] = Lum(r);
        r.c[3] = 255;
        break;
    case GR_FORMAT_A_8:
    case GR_FORMAT_DXTA:
        r.c[0] = r.c[1] = r.c[2] = 255;
        break;
    case GR_FORMAT_VU_88:
        r.c[0] = r.c[3] = 255;
        break;
    default:
        break;
    }
    return r;
}

// Per-channel tolerance of a destination: its quantisation, the encoder's error for blocks.
f64 Tolerance(u32 format, u32 flags) {
    f64 t;
    switch (format) {
    case GR_FORMAT_ARGB_4444:
    case GR_FORMAT_AL_44:
        t = 9;
        break;
    case GR_FORMAT_ARGB_1555:
    case GR_FORMAT_RGB_565:
    case GR_FORMAT_RGB_555:
        t = 5;
        break;
    default:
        t = format >= GR_FORMAT_DXT1 ? 28 : 1.01;
        break;
    }
    // The blend quantises its weight to 16 levels.
    return flags & GR_BLT_ALPHA_BLEND ? t + 10 : t;
}

// The float reference of one texel under the flags.
Ref Reference(u32 s, u32 d, u32 flags) {
    Ref r;
    const f64 sa = s >> 24, da = d >> 24;
    for (u32 c = 0; c < 3; ++c) {
        const f64 sc = (s >> (8 * c)) & 255, dc = (d >> (8 * c)) & 255;
        if (flags & GR_BLT_PRESERVE_DEST_RGB)
            r.c[c] = dc;
        else if (flags & GR_BLT_ALPHA_BLEND)
            r.c[c] = sc * sa / 255.0 + dc * (1.0 - sa / 255.0);
        else
            r.c[c] = sc;
    }
    if (flags & GR_BLT_PRESERVE_DEST_ALPHA)
        r.c[3] = da;
    else if ((flags & GR_BLT_ALPHA_BLEND) || flags == GR_BLT_PRESERVE_DEST_RGB)
        r.c[3] = flags & GR_BLT_ALPHA_BLEND ? std::max(sa, da) : sa;
    else
        r.c[3] = sa;
    return r;
}

bool HasExpand(u32 format) {
    return format == GR_FORMAT_ARGB_8888 || ImgBltFindKernel(GR_FORMAT_ARGB_8888, format, 0);
}

// Runs one key (direct or two-pass) and checks it; returns false when it has no path.
bool CheckPath(u32 dest, u32 source, u32 flags, std::mt19937& random) {
    const ImgBltKernel* direct = ImgBltFindKernel(dest, source, flags);
    const bool twoPass = ImgBltFindKernel(GR_FORMAT_ARGB_8888, source, 0) && ImgBltFindKernel(dest, GR_FORMAT_ARGB_8888, flags);
    if (!direct && !twoPass)
        return false;
    const std::vector<u8> src = MakeImage(source, random);
    std::vector<u8> dst = MakeImage(dest, random);
    std::vector<u32> srcArgb = Expand(source, src);
    // The blend reads XRGB's fourth byte as the alpha, which the expansion makes opaque.
    if (source == GR_FORMAT_XRGB_8888 && direct && (flags & GR_BLT_ALPHA_BLEND))
        std::memcpy(srcArgb.data(), src.data(), src.size());
    const std::vector<u32> before = Expand(dest, dst);
    u8* destLevels[1] = {dst.data()};
    const u8* sourceLevels[1] = {src.data()};
    u32 passes = 0;
    ImgBltLevelsFull(destLevels, dest, nullptr, sourceLevels, source, nullptr, {PATH_W, PATH_H}, 1, flags, &passes);
    EXPECT_EQ(direct ? 1u : 2u, passes);
    const std::vector<u32> after = Expand(dest, dst);
    const f64 tol = Tolerance(dest, flags);
    // Hard edges (sources of 1- or 2-bit alpha blended onto blocks) and colours stored scaled by
    // an alpha (premultiplied and brightness formats) are held less closely by one block's
    // palette: those keys are judged by their mean error, within a looser bound per texel.
    const u32 alphaBits = ImgFmtGetAlphaBits(source);
    const bool hard = (dest >= GR_FORMAT_DXT1 && (flags & GR_BLT_ALPHA_BLEND) &&
                       ((alphaBits && alphaBits <= 2) || source == GR_FORMAT_DXT1 || source == GR_FORMAT_DXT2 ||
                        source == GR_FORMAT_DXT4)) ||
                      dest == GR_FORMAT_DXT2 || dest == GR_FORMAT_DXT4 || dest == GR_FORMAT_DXTL;
    const bool premultiplied = dest == GR_FORMAT_DXT2 || dest == GR_FORMAT_DXT4;
    const bool normal = dest == GR_FORMAT_DXTN || dest == GR_FORMAT_3DC;
    f64 sum = 0, worst = 0;
    u32 count = 0, worstTexel = 0, worstChannel = 0;
    for (u32 i = 0; i < PATH_W * PATH_H; ++i) {
        const Ref ref = AsStored(dest, Reference(srcArgb[i], before[i], flags));
        // Colour under a transparent or nearly transparent texel carries little or no precision.
        const bool premultipliedSource = (source == GR_FORMAT_DXT2 || source == GR_FORMAT_DXT4) && dest >= GR_FORMAT_DXT1;
        const bool colorDefined = !(dest == GR_FORMAT_DXT1 && ref.c[3] < 128) && !(premultiplied && ref.c[3] < 96) &&
                                  !(premultipliedSource && (srcArgb[i] >> 24) < 96);
        for (u32 c = 0; c < 4; ++c) {
            if (c < 3 && !colorDefined)
                continue;
            if (normal && c != 1 && c != 2)
                continue;  // blue is reconstructed, alpha is opaque
            f64 err = std::fabs(f64((after[i] >> (8 * c)) & 255) - ref.c[c]);
            if (premultiplied && c < 3)
                err = err > 24 ? err - 24 : 0;
            sum += err;
            ++count;
            if (err > worst) {
                worst = err;
                worstTexel = i;
                worstChannel = c;
            }
        }
    }
    const f64 mean = count ? sum / count : 0;
    const bool ok = hard ? worst <= 192 && mean <= 12 : worst <= tol;
    EXPECT_TRUE(ok) << "(" << dest << "," << source << "," << flags << ") texel " << worstTexel << " channel "
                    << worstChannel << " off by " << worst << ", mean " << mean;
    return true;
}

TEST(ImgBltPathTest, RegistryHoldsEveryKey) {
    ImgBltStartup();
    u32 found = 0;
    for (u32 d = 0; d < GR_FORMATS; ++d)
        for (u32 s = 0; s < GR_FORMATS; ++s)
            for (u32 f = 0; f < 8; ++f)
                found += ImgBltFindKernel(d, s, f) ? 1 : 0;
    // 164 entries, one key twice: the SSE2 blend ahead of the portable one.
    EXPECT_EQ(IMG_BLT_KERNEL_KEYS - 1, found);
    const ImgBltKernel* sse2 = ImgBltBlendKernel(GR_FORMAT_DXT5, GR_FORMAT_DXT5, 3, true);
    ASSERT_NE(nullptr, sse2);
    EXPECT_EQ(sse2, ImgBltFindKernel(GR_FORMAT_DXT5, GR_FORMAT_DXT5, 3));
    EXPECT_NE(sse2, ImgBltBlendKernel(GR_FORMAT_DXT5, GR_FORMAT_DXT5, 3, false));
}

TEST(ImgBltPathTest, EveryPathMatchesAFloatReference) {
    ImgBltStartup();
    std::mt19937 random(29);
    u32 checked = 0;
    for (u32 d = 0; d < GR_FORMATS; ++d) {
        // R 32F expands by normalising over the area, so its values are not comparable one by one.
        if (!HasExpand(d) || d == GR_FORMAT_R_32F)
            continue;
        for (u32 s = 0; s < GR_FORMATS; ++s) {
            if (!HasExpand(s))
                continue;
            // Normalised float sources stretch the contrast, and reconstructed normals bend
            // sharply: neither is a smooth image for a block encoder.
            if (d >= GR_FORMAT_DXT1 && (s == GR_FORMAT_R_32F || s == GR_FORMAT_RG_3232F || s == GR_FORMAT_DXTN || s == GR_FORMAT_3DC))
                continue;
            for (u32 f : {0u, 1u, 2u, 3u, 4u, 5u}) {
                // Same-format copies are byte tests elsewhere; DXT1 onto DXT1 keeping the colour
                // rewrites the block to one colour by design.
                if (d == s && f == 0)
                    continue;
                // DXTA onto DXTA under the blend flag is registered as a copy.
                if (d == GR_FORMAT_DXTA && s == GR_FORMAT_DXTA)
                    continue;
                if (d == GR_FORMAT_DXT1 && s == GR_FORMAT_DXT1 && f == GR_BLT_PRESERVE_DEST_RGB)
                    continue;
                for (u32 round = 0; round < 3; ++round)
                    if (CheckPath(d, s, f, random))
                        ++checked;
            }
        }
    }
    EXPECT_GT(checked, 1500u);
}

}  // namespace
