#include "Engine/Gr/GrHalf.h"
#include "Engine/Gr/Img/Img.h"
#include "Engine/Gr/Img/ImgBltKernel.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Runs the registered kernel for (dest, source) over one row of pixels given as bytes.
std::vector<u8> RunKernel(u32 dest, u32 source, const std::vector<u8>& in, u32 pixels) {
    ImgBltStartup();
    const ImgBltKernel* kernel = ImgBltFindKernel(dest, source, 0);
    EXPECT_NE(nullptr, kernel) << dest << " " << source;
    const u32 outBytes = ImgFmtGetBitsPerPixel(dest) / 8 * pixels;
    std::vector<u8> out(outBytes + 4, 0xCD);
    if (kernel)
        ImgBltKernelBlit(kernel, out.data(), i32(outBytes), in.data(), i32(in.size()), ImgDims{pixels, 1});
    for (u32 i = outBytes; i < out.size(); ++i)
        EXPECT_EQ(0xCD, out[i]) << "written past the row";
    out.resize(outBytes);
    return out;
}

std::vector<u8> Le(u64 value, u32 bytes) {
    std::vector<u8> v(bytes);
    for (u32 i = 0; i < bytes; ++i)
        v[i] = u8(value >> (8 * i));
    return v;
}

u64 FromLe(const std::vector<u8>& v) {
    u64 value = 0;
    for (size_t i = 0; i < v.size() && i < 8; ++i)
        value |= u64(v[i]) << (8 * i);
    return value;
}

TEST(ImgBltKernelTest, WorkedValues) {
    struct Case {
        u32 dest, source;
        u64 in;
        u64 out;
    };
    const Case cases[] = {
        {GR_FORMAT_ARGB_8888, GR_FORMAT_ARGB_4444, 0xF80C, 0xFF8800CC},
        {GR_FORMAT_ARGB_8888, GR_FORMAT_ARGB_1555, 0x7FFF, 0x00FFFFFF},
        {GR_FORMAT_ARGB_8888, GR_FORMAT_ARGB_1555, 0x8000, 0xFF000000},
        {GR_FORMAT_RGB_565, GR_FORMAT_ARGB_8888, 0x80FF8040, 0xFC08},
        {GR_FORMAT_ARGB_1555, GR_FORMAT_ARGB_8888, 0x80FF8040, 0xFE08},
        {GR_FORMAT_ARGB_8888, GR_FORMAT_VU_88, 0x8000, 0xFF8000FF},
        {GR_FORMAT_ARGB_8888, GR_FORMAT_RGB_888, 0x123456, 0xFF123456},
        {GR_FORMAT_ARGB_8888, GR_FORMAT_RGB_555, 0xFFFF, 0xFFFFFFFF},
        {GR_FORMAT_ARGB_8888, GR_FORMAT_AL_88, 0x8040, 0x80404040},
        {GR_FORMAT_ARGB_8888, GR_FORMAT_AL_44, 0x3C, 0x33CCCCCC},
        {GR_FORMAT_ARGB_8888, GR_FORMAT_AL_8, 0x40, 0x40404040},
        {GR_FORMAT_ARGB_8888, GR_FORMAT_L_8, 0x40, 0xFF404040},
        {GR_FORMAT_ARGB_8888, GR_FORMAT_A_8, 0x40, 0x40FFFFFF},
        {GR_FORMAT_ARGB_8888, GR_FORMAT_XRGB_8888, 0x00123456, 0xFF123456},
        {GR_FORMAT_XRGB_8888, GR_FORMAT_ARGB_8888, 0x12345678, 0x12345678},
        {GR_FORMAT_RGB_888, GR_FORMAT_ARGB_8888, 0x12345678, 0x345678},
        {GR_FORMAT_A_8, GR_FORMAT_ARGB_8888, 0x12345678, 0x12},
        {GR_FORMAT_AL_88, GR_FORMAT_ARGB_8888, 0x80FFFFFF, 0x80FF},
        {GR_FORMAT_AL_8, GR_FORMAT_ARGB_8888, 0x00FFFFFF, 0xFF},  // the alpha is dropped
        {GR_FORMAT_L_8, GR_FORMAT_ARGB_8888, 0xFF000000, 0},
        {GR_FORMAT_AL_44, GR_FORMAT_ARGB_8888, 0x88FFFFFF, 0x8F},
        {GR_FORMAT_RGB_555, GR_FORMAT_ARGB_8888, 0xFFFFFFFF, 0x7FFF},  // bit 15 written 0
        {GR_FORMAT_VU_88, GR_FORMAT_ARGB_8888, 0xFF8000FF, 0x8000},
        {GR_FORMAT_ARGB_4444, GR_FORMAT_A_8, 0x80, 0x8FFF},
        {GR_FORMAT_RGB_565, GR_FORMAT_L_8, 0xFF, 0xFFFF},
        {GR_FORMAT_RGB_565, GR_FORMAT_L_8, 0x80, 0x8410},
        // ARGB 2101010: 10 bits to 8 by nearest, 2 bits to 8 by replication.
        {GR_FORMAT_ARGB_8888, GR_FORMAT_ARGB_2101010, 0x00000000, 0x00000000},
        {GR_FORMAT_ARGB_8888, GR_FORMAT_ARGB_2101010, 0x40000000 | 1023u << 20 | 1u << 10 | 512, 0x55FF0080},
        {GR_FORMAT_ARGB_8888, GR_FORMAT_ARGB_2101010, 0x80000000 | 2u << 20 | 3u << 10 | 1022, 0xAA0001FF},
        {GR_FORMAT_ARGB_8888, GR_FORMAT_ARGB_2101010, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        const u32 inBytes = ImgFmtGetBitsPerPixel(c.source) / 8;
        EXPECT_EQ(c.out, FromLe(RunKernel(c.dest, c.source, Le(c.in, inBytes), 1)))
            << std::hex << c.dest << " from " << c.source << " of " << c.in;
    }
}

TEST(ImgBltKernelTest, PackedChannelsWidenAndNarrowBack) {
    // Every 4-, 5- and 6-bit value through ARGB 8888 and back, exhaustively per format.
    for (u32 format : {GR_FORMAT_ARGB_4444, GR_FORMAT_ARGB_1555, GR_FORMAT_RGB_565, GR_FORMAT_RGB_555,
                       GR_FORMAT_AL_44, GR_FORMAT_VU_88, GR_FORMAT_AL_88, GR_FORMAT_L_8, GR_FORMAT_A_8}) {
        const u32 bits = ImgFmtGetBitsPerPixel(format);
        const u32 mask = format == GR_FORMAT_RGB_555 ? 0x7FFF : (1u << bits) - 1;
        std::vector<u8> in;
        for (u32 v = 0; v < (1u << bits); ++v) {
            const std::vector<u8> b = Le(v, bits / 8);
            in.insert(in.end(), b.begin(), b.end());
        }
        const u32 pixels = 1u << bits;
        const std::vector<u8> wide = RunKernel(GR_FORMAT_ARGB_8888, format, in, pixels);
        const std::vector<u8> back = RunKernel(format, GR_FORMAT_ARGB_8888, wide, pixels);
        for (u32 v = 0; v < pixels; ++v) {
            u32 got = 0;
            std::memcpy(&got, back.data() + v * bits / 8, bits / 8);
            ASSERT_EQ(v & mask, got) << "format " << format << " value " << v;
        }
    }
}

TEST(ImgBltKernelTest, Rgb565NarrowingFollowsTheChannelRuleAtEveryWidth) {
    // Eight pixels at a time, then the rest one by one.
    u32 seed = 5;
    for (u32 width = 1; width <= 37; ++width) {
        std::vector<u8> in(width * 4);
        for (u8& b : in) {
            seed = seed * 1103515245u + 12345u;
            b = u8(seed >> 16);
        }
        const std::vector<u8> out = RunKernel(GR_FORMAT_RGB_565, GR_FORMAT_ARGB_8888, in, width);
        for (u32 x = 0; x < width; ++x) {
            const u32 want = ImgEqDn(5, 8, in[4 * x + 2]) << 11 | ImgEqDn(6, 8, in[4 * x + 1]) << 5 |
                             ImgEqDn(5, 8, in[4 * x]);
            ASSERT_EQ(want, u32(out[2 * x]) | u32(out[2 * x + 1]) << 8) << width << " " << x;
        }
    }
}

TEST(ImgBltKernelTest, CopiesLeaveTheBytesAroundTheAreaAlone) {
    struct Case {
        u32 format;
        ImgDims dims;
        u32 rowBytes, rows;
    };
    const Case cases[] = {
        {GR_FORMAT_L_8, {5, 3}, 5, 3},          {GR_FORMAT_RGB_565, {5, 3}, 10, 3},
        {GR_FORMAT_RGB_888, {5, 3}, 15, 3},     {GR_FORMAT_ARGB_8888, {5, 3}, 20, 3},
        {GR_FORMAT_ARGB_16161616F, {5, 3}, 40, 3}, {GR_FORMAT_DXT1, {2, 2}, 8, 1},
        {GR_FORMAT_DXT5, {5, 5}, 32, 2},        {GR_FORMAT_DXTA, {8, 12}, 16, 3},
    };
    ImgBltStartup();
    for (const Case& c : cases) {
        for (u32 extra : {0u, 7u}) {
            SCOPED_TRACE(testing::Message() << c.format << " extra " << extra);
            const u32 pitch = c.rowBytes + extra;
            std::vector<u8> source(pitch * c.rows), dest(pitch * c.rows + 16, 0xEE);
            for (size_t i = 0; i < source.size(); ++i)
                source[i] = u8(i * 7 + 1);
            ImgBltKernelBlit(ImgBltFindKernel(c.format, c.format, 0), dest.data(), i32(pitch), source.data(),
                             i32(pitch), c.dims);
            for (u32 y = 0; y < c.rows; ++y)
                for (u32 x = 0; x < pitch; ++x)
                    ASSERT_EQ(x < c.rowBytes ? source[y * pitch + x] : 0xEE, dest[y * pitch + x]) << x << "," << y;
            for (size_t i = pitch * c.rows; i < dest.size(); ++i)
                ASSERT_EQ(0xEE, dest[i]);
        }
    }
}

std::vector<u8> Floats(std::initializer_list<f32> values) {
    std::vector<u8> bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}

u32 Pixel(const std::vector<u8>& v, u32 i) {
    u32 p;
    std::memcpy(&p, v.data() + 4 * i, 4);
    return p;
}

TEST(ImgBltKernelTest, NormalisedFloatSources) {
    std::vector<u8> out = RunKernel(GR_FORMAT_ARGB_8888, GR_FORMAT_R_32F, Floats({3.5f, 3.5f, 3.5f}), 3);
    for (u32 i = 0; i < 3; ++i)
        EXPECT_EQ(0xFF000000u, Pixel(out, i));
    out = RunKernel(GR_FORMAT_ARGB_8888, GR_FORMAT_R_32F, Floats({-1.0f, 0.0f, 1.0f}), 3);
    EXPECT_EQ(0xFF000000u, Pixel(out, 0));
    EXPECT_EQ(0xFF7F7F7Fu, Pixel(out, 1));
    EXPECT_EQ(0xFFFFFFFFu, Pixel(out, 2));
    // Two channels share one range: R the first float, G the second, B 0.
    out = RunKernel(GR_FORMAT_ARGB_8888, GR_FORMAT_RG_3232F, Floats({-1.0f, 1.0f, 0.0f, -1.0f}), 2);
    EXPECT_EQ(0xFF00FF00u, Pixel(out, 0));
    EXPECT_EQ(0xFF7F0000u, Pixel(out, 1));
    // Values from files: NaN and infinities stay out of the range and never assert.
    const f32 nan = std::nanf(""), inf = INFINITY;
    out = RunKernel(GR_FORMAT_ARGB_8888, GR_FORMAT_R_32F, Floats({nan, -inf, inf, 0.0f, 2.0f}), 5);
    EXPECT_EQ(0xFF000000u, Pixel(out, 0));
    EXPECT_EQ(0xFF000000u, Pixel(out, 1));
    EXPECT_EQ(0xFFFFFFFFu, Pixel(out, 2));
    EXPECT_EQ(0xFF000000u, Pixel(out, 3));
    EXPECT_EQ(0xFFFFFFFFu, Pixel(out, 4));
    out = RunKernel(GR_FORMAT_ARGB_8888, GR_FORMAT_R_32F, Floats({-3e38f, 3e38f, 0.0f}), 3);
    for (u32 i = 0; i < 3; ++i)
        EXPECT_EQ(0xFF000000u, Pixel(out, i) & 0xFF000000u);
    out = RunKernel(GR_FORMAT_ARGB_8888, GR_FORMAT_R_32F, Floats({nan, nan}), 2);
    EXPECT_EQ(0xFF000000u, Pixel(out, 0));

    const ImgBltKernel* r32 = ImgBltFindKernel(GR_FORMAT_ARGB_8888, GR_FORMAT_R_32F, 0);
    const ImgBltKernel* rg = ImgBltFindKernel(GR_FORMAT_ARGB_8888, GR_FORMAT_RG_3232F, 0);
    const ImgBltKernel* half = ImgBltFindKernel(GR_FORMAT_ARGB_8888, GR_FORMAT_ARGB_16161616F, 0);
    u8 buffer[64] = {};
    EXPECT_ASSERT(ImgBltKernelBlit(r32, buffer, 8, buffer, 12, ImgDims{2, 1}),
                  "sourcePitch == (int)(dims.x * sizeof(float))");
    EXPECT_ASSERT(ImgBltKernelBlit(rg, buffer, 8, buffer, 12, ImgDims{2, 1}),
                  "sourcePitch == (int)(dims.x * 2 * sizeof(float))");
    EXPECT_ASSERT(ImgBltKernelBlit(half, buffer, 8, buffer, 12, ImgDims{2, 1}),
                  "sourcePitch == (int)(dims.x * 2 * sizeof(float))");
}

TEST(ImgBltKernelTest, HalfFloatAndR16fSources) {
    std::vector<u8> in;
    for (f32 v : {2.0f, -0.5f, 0.5f, 1.0f}) {
        const u16 h = MathFloatToHalf(v);
        in.push_back(u8(h));
        in.push_back(u8(h >> 8));
    }
    // Memory order red, green, blue, alpha.
    EXPECT_EQ(0xFFFF007Fu, Pixel(RunKernel(GR_FORMAT_ARGB_8888, GR_FORMAT_ARGB_16161616F, in, 1), 0));
    // A NaN half (exponent 31 reads as a number here) and an infinity-sized one clamp to 1.
    const std::vector<u8> big = {0xFF, 0x7F, 0x00, 0xFC, 0x00, 0x00, 0x00, 0x3C};
    EXPECT_EQ(0xFFFF0000u, Pixel(RunKernel(GR_FORMAT_ARGB_8888, GR_FORMAT_ARGB_16161616F, big, 1), 0));
    // R 16F gives opaque black without reading its source.
    ImgBltStartup();
    u8 dest[16];
    std::memset(dest, 0x11, sizeof(dest));
    ImgBltKernelBlit(ImgBltFindKernel(GR_FORMAT_ARGB_8888, GR_FORMAT_R_16F, 0), dest, 8, nullptr, 4, ImgDims{2, 2});
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(0xFF000000u, Pixel(std::vector<u8>(dest, dest + 16), i));
}

TEST(ImgBltKernelTest, R32fFromArgbMultipliesByTheConstant) {
    std::vector<u8> in;
    for (u32 r = 0; r < 256; ++r) {
        const std::vector<u8> b = Le(r << 16 | 0xFF00FFFF, 4);
        in.insert(in.end(), b.begin(), b.end());
    }
    const std::vector<u8> out = RunKernel(GR_FORMAT_R_32F, GR_FORMAT_ARGB_8888, in, 256);
    u32 differFromDivision = 0;
    for (u32 r = 0; r < 256; ++r) {
        f32 v;
        std::memcpy(&v, out.data() + 4 * r, 4);
        EXPECT_EQ(f32(r) * 0.003921569f, v);
        differFromDivision += v != f32(r) / 255.0f;
    }
    f32 top;
    std::memcpy(&top, out.data() + 4 * 255, 4);
    EXPECT_EQ(1.0f, top);
    EXPECT_EQ(126u, differFromDivision);
}

TEST(ImgBltKernelTest, AlphaCarryingBlocksKeepTheirCopyUnderTheBlendFlag) {
    // (26,26,1) and (27,27,1) are copies: blending DXTA onto DXTA replaces the destination's alpha.
    ImgBltStartup();
    const ImgBltKernel* copy = ImgBltFindKernel(GR_FORMAT_DXTA, GR_FORMAT_DXTA, 0);
    const ImgBltKernel* blend = ImgBltFindKernel(GR_FORMAT_DXTA, GR_FORMAT_DXTA, GR_BLT_ALPHA_BLEND);
    ASSERT_NE(nullptr, blend);
    EXPECT_EQ(typeid(*copy), typeid(*blend));
    u8 source[8] = {0, 0, 0, 0, 0, 0, 0, 0}, dest[8] = {255, 255, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ImgBltKernelBlit(blend, dest, 8, source, 8, ImgDims{4, 4});
    EXPECT_EQ(0, std::memcmp(source, dest, 8));
}

}  // namespace
