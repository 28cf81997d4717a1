#include "Engine/Gr/GrFvf.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::string Text(u32 fvf) {
    char buffer[32];
    GrFvfToString(buffer, sizeof(buffer), fvf);
    return buffer;
}

TEST(GrFvfTest, StrideTextAndCountsFollowTheBitTable) {
    struct Case {
        u32 fvf;
        u32 stride;
        const char* text;
    };
    const Case cases[] = {
        {0x0, 0, ""},          {0x40000000, 0, ""},      {0x80000000, 0, ""},   {0x109, 32, "pn1"},
        {0x16F, 64, "pwintb1"}, {0x181, 32, "pf1"},       {0x10009, 28, "pn1"},  {0x10000000, 6, ""},
        {0x20000089, 48, "pnfF"}, {0x8000, 64, "8"},       {0x800000, 32, "8"},   {0x01000000, 48, ""},
        {0x02000000, 4, ""},   {0x04000001, 16, "p"},     {0x08000000, 16, ""},  {0x0F79, 84, "pnctb4"},
        {0x30001, 20, "p2"},   {0x197, 44, "pwicf1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.stride, GrFvfCalcStride(c.fvf)) << std::hex << c.fvf;
        EXPECT_EQ(c.text, Text(c.fvf)) << std::hex << c.fvf;
    }
    EXPECT_EQ(8u, GR_FVF_TEXCOORD_COUNT(0x8000));
    EXPECT_EQ(4u, GR_FVF_TEXCOORD_COUNT(0xF00));
    EXPECT_EQ(2u, GR_FVF_TEXCOORD_COUNT_F16(0x30000));
    EXPECT_EQ(0u, GR_FVF_TEXCOORD_COUNT_F16(0xFF00));
}

TEST(GrFvfTest, OffsetsAreMemoryOrderPlaces) {
    struct Case {
        u32 fvf;
        u32 field;
        u32 offset;
    };
    const Case cases[] = {
        {0x16F, GR_FVF_NORMAL, 20},
        {0x16F, GR_FVF_WEIGHTS, 12},
        {0x16F, GR_FVF_GROUP, 16},
        {0x16F, GR_FVF_BITANGENT, 44},
        {0x181, 0x100, 24},
        {0x181, GR_FVF_TANGENT_FRAME, 12},
        {0x0F09, 0x400, 40},
        {0x30009, 0x20000, 28},
        // Higher bits lying earlier in memory.
        {GR_FVF_POSITION_COMPRESSED | GR_FVF_NORMAL | 0x100, GR_FVF_NORMAL, 6},
        {GR_FVF_POSITION_COMPRESSED | GR_FVF_NORMAL | 0x100, 0x100, 18},
        {GR_FVF_POSITION | GR_FVF_RESERVED_16 | GR_FVF_WEIGHTS | GR_FVF_GROUP, GR_FVF_WEIGHTS, 28},
        {GR_FVF_POSITION | GR_FVF_RESERVED_16 | GR_FVF_WEIGHTS | GR_FVF_GROUP, GR_FVF_GROUP, 32},
        {GR_FVF_POSITION | GR_FVF_NORMAL_COMPRESSED | GR_FVF_DIFFUSE, GR_FVF_DIFFUSE, 16},
        {GR_FVF_POSITION | GR_FVF_TANGENT_FRAME_HIGH | 0x300, 0x200, 32},
        {GR_FVF_POSITION | GR_FVF_TANGENT_FRAME_HIGH | 0x300, GR_FVF_TANGENT_FRAME_HIGH, 12},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.offset, GrFvfCalcOffset(c.fvf, c.field)) << std::hex << c.fvf << " " << c.field;
}

TEST(GrFvfTest, OffsetOfAMissingOrDoubleFieldAssertsAndStillAnswers) {
    u32 offset = 0;
    EXPECT_ASSERT_RETURNS(offset = GrFvfCalcOffset(0x109, GR_FVF_DIFFUSE), "fvf & field");
    EXPECT_EQ(24u, offset);
    EXPECT_ASSERT_RETURNS(offset = GrFvfCalcOffset(0x109, 0x9), "std::popcount(field) == 1");
}

TEST(GrFvfTest, ShortTextBufferAssertsAndStaysInside) {
    char buffer[16];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_ASSERT_RETURNS(GrFvfToString(buffer, 4, 0x16F), "count >= 11");
    EXPECT_STREQ("pwi", buffer);
    EXPECT_EQ('x', buffer[4]);
}

TEST(GrFvfTest, PackedNormalsEncodeExactly) {
    EXPECT_EQ(0x008080FFu, Vec3PackNormal888(0, 0, 1));
    EXPECT_EQ(0x00FF8080u, Vec3PackNormal888(1, 0, 0));
    EXPECT_EQ(0x00000000u, Vec3PackNormal888(-1, -1, -1));
    EXPECT_EQ(0x0080FF80u, Vec3PackNormal888(0, 1, 0));
    f32 v[3];
    Vec3UnpackNormal888(0x00FF8000, v);
    EXPECT_EQ(0.9999982f, v[0]);
    EXPECT_NEAR(0.0039207f, v[1], 1e-7f);
    EXPECT_EQ(-1.0f, v[2]);

    const u32 word = Vec3PackNormal111110(1, -1, 1);
    EXPECT_EQ(1023u, word & 0x7FF);
    EXPECT_EQ(0x401u, (word >> 11) & 0x7FF);
    EXPECT_EQ(511u, word >> 22);
    Vec3UnpackNormal111110(word, v);
    EXPECT_EQ(1.0f, v[0]);
    EXPECT_EQ(-1.0f, v[1]);
    EXPECT_EQ(1.0f, v[2]);
    // Clamped, truncated toward zero.
    EXPECT_EQ(Vec3PackNormal111110(1, -1, 1), Vec3PackNormal111110(7, -3, 2));
    EXPECT_EQ(0u, Vec3PackNormal111110(0.0009f, -0.0009f, 0.0019f));
}

TEST(GrFvfTest, TexcoordHalvesRoundAsBinary16) {
    struct Case {
        f32 value;
        u16 half;
    };
    const Case cases[] = {
        {1.0f, 0x3C00},          {-2.0f, 0xC000},          {65504.0f, 0x7BFF},
        {65520.0f, 0x7C00},      {-65520.0f, 0xFC00},      {std::ldexp(1.0f, -25), 0x0000},
        {3 * std::ldexp(1.0f, -25), 0x0002}, {std::ldexp(1.0f, -24), 0x0001}, {std::ldexp(1.0f, -14), 0x0400},
        {INFINITY, 0x7C00},      {-0.0f, 0x8000},          {1.0f + std::ldexp(1.0f, -11), 0x3C00},
        {1.0f + 3 * std::ldexp(1.0f, -11), 0x3C02}, {1e-20f, 0x0000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.half, FvfFloatToHalf(c.value)) << c.value;
    EXPECT_EQ(0x7E00, FvfFloatToHalf(NAN) & 0x7E00);
    EXPECT_EQ(0x7C01, FvfFloatToHalf(std::bit_cast<f32>(0x7F800001u)));

    EXPECT_EQ(std::ldexp(1.0f, -24), FvfHalfToFloat(0x0001));
    EXPECT_EQ(-std::ldexp(1023.0f, -24), FvfHalfToFloat(0x83FF));
    EXPECT_EQ(INFINITY, FvfHalfToFloat(0x7C00));
    EXPECT_TRUE(std::isnan(FvfHalfToFloat(0x7C01)));
    EXPECT_EQ(0x8000u, std::bit_cast<u32>(FvfHalfToFloat(0x8000)) >> 16);
    // Every finite half goes through float and back unchanged.
    for (u32 h = 0; h < 65536; ++h) {
        if (((h >> 10) & 31) != 31) {
            ASSERT_EQ(h, FvfFloatToHalf(FvfHalfToFloat(u16(h)))) << std::hex << h;
        }
    }
}

TEST(GrFvfTest, HalfOverflowRaisesTheOverflowFlag) {
    std::feclearexcept(FE_ALL_EXCEPT);
    EXPECT_EQ(0x3C00, FvfFloatToHalf(1.0f));
    EXPECT_FALSE(std::fetestexcept(FE_OVERFLOW));
    EXPECT_EQ(0x7C00, FvfFloatToHalf(1e6f));
    EXPECT_TRUE(std::fetestexcept(FE_OVERFLOW));
}

// ---- Conversion ---------------------------------------------------------------------------------

struct FastRow {
    u32 dest, source, transform;
};
const FastRow kFastRows[] = {
    {0x0001, 0x0009, 0}, {0x0009, 0x0001, 0}, {0x0009, 0x000D, 1}, {0x0101, 0x0109, 0},
    {0x0109, 0x0101, 0}, {0x0109, 0x0109, 1}, {0x0101, 0x0105, 1}, {0x0109, 0x010D, 1},
    {0x0119, 0x0119, 1}, {0x0111, 0x0111, 1}, {0x0301, 0x0309, 0}, {0x0309, 0x0301, 0},
    {0x0309, 0x0309, 1}, {0x0309, 0x030D, 1}, {0x0701, 0x0709, 0}, {0x0709, 0x0701, 0},
    {0x0709, 0x0709, 1}, {0x0709, 0x070D, 1}, {0x0F01, 0x0F09, 0}, {0x0F09, 0x0F01, 0},
    {0x0F09, 0x0F09, 1}, {0x0F09, 0x0F0D, 1}, {0x0009, 0x0109, 0}, {0x0009, 0x0309, 0},
    {0x0009, 0x0709, 0}, {0x0009, 0x0F09, 0}, {0x0009, 0x010D, 1}, {0x0009, 0x030D, 1},
    {0x0009, 0x070D, 1}, {0x0009, 0x0F0D, 1}, {0x0119, 0x0109, 1}, {0x0319, 0x0109, 1},
    {0x0319, 0x0119, 1}, {0x0119, 0x0111, 0}, {0x0119, 0x0169, 1}, {0x0181, 0x0169, 0},
    {0x0381, 0x0369, 0}, {0x0381, 0x036D, 1}, {0x0385, 0x036D, 0}, {0x0781, 0x0769, 0},
    {0x0781, 0x076D, 1}, {0x0785, 0x076D, 0}, {0x0F81, 0x0F6D, 1}, {0x0F85, 0x0F6D, 0},
    {0x0F81, 0x0F69, 0}, {0x0191, 0x0179, 0}, {0x0391, 0x0379, 0}, {0x0791, 0x0779, 0},
    {0x0F91, 0x0F79, 0}, {0x0197, 0x017F, 0}, {0x0187, 0x016F, 0}, {0x0387, 0x036F, 0},
};

constexpr u32 kGroups = 6;

struct Transforms {
    u32 group[256];
    Matrix34 matrices[kGroups];
};

Transforms RandomTransforms(std::mt19937& rng) {
    Transforms t{};
    std::uniform_real_distribution<f32> value(-2.0f, 2.0f);
    for (Matrix34& m : t.matrices)
        for (auto& row : m.m)
            for (f32& v : row)
                v = value(rng);
    for (u32 g = 0; g < 256; ++g)
        t.group[g] = g % kGroups;
    return t;
}

// Random vertices whose vectors are unit length and whose group bytes stay inside the table.
std::vector<u8> RandomVertices(std::mt19937& rng, u32 fvf, u32 count) {
    const u32 stride = GrFvfCalcStride(fvf);
    std::vector<u8> bytes(size_t(stride) * count);
    std::uniform_real_distribution<f32> value(-100.0f, 100.0f);
    std::uniform_int_distribution<u32> byte(0, 255);
    for (u8& b : bytes)
        b = u8(byte(rng));
    auto unit = [&](u8* p) {
        f32 v[3] = {value(rng), value(rng), value(rng)};
        const f32 l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (f32& c : v)
            c /= l;
        std::memcpy(p, v, 12);
    };
    for (u32 i = 0; i < count; ++i) {
        u8* v = bytes.data() + size_t(i) * stride;
        if (fvf & GR_FVF_POSITION) {
            const f32 p[3] = {value(rng), value(rng), value(rng)};
            std::memcpy(v + GrFvfCalcOffset(fvf, GR_FVF_POSITION), p, 12);
        }
        if (fvf & GR_FVF_WEIGHTS) {
            u8* w = v + GrFvfCalcOffset(fvf, GR_FVF_WEIGHTS);
            if (i % 3 == 0)
                w[1] = w[2] = 0;  // zero weights skip their matrices
        }
        if (fvf & GR_FVF_GROUP) {
            u8* g = v + GrFvfCalcOffset(fvf, GR_FVF_GROUP);
            for (u32 k = 0; k < 4; ++k)
                g[k] = u8(byte(rng) % kGroups);
        }
        for (u32 bit : {GR_FVF_NORMAL, GR_FVF_TANGENT, GR_FVF_BITANGENT})
            if (fvf & bit)
                unit(v + GrFvfCalcOffset(fvf, bit));
        for (u32 k = 0; k < 8; ++k)
            if (fvf & (0x100u << k)) {
                const f32 uv[2] = {value(rng), value(rng)};
                std::memcpy(v + GrFvfCalcOffset(fvf, 0x100u << k), uv, 8);
            }
    }
    return bytes;
}

TEST(GrFvfTest, EveryFastPathGivesTheGenericBytes) {
    ASSERT_EQ(52u, FvfConverterCount());
    std::mt19937 rng(42);
    const Transforms t = RandomTransforms(rng);
    constexpr u32 kCount = 64;
    for (const FastRow& row : kFastRows) {
        ASSERT_NE(nullptr, FvfFindConverter(row.dest, row.source, row.transform));
        const std::vector<u8> source = RandomVertices(rng, row.source, kCount);
        for (u32 options : {0u, u32(GR_FVF_CONVERT_KEEP_MISSING)}) {
            // Same prefilled destination for both, so kept bytes compare too; one sentinel
            // vertex after the run.
            std::vector<u8> fast = RandomVertices(rng, row.dest, kCount + 1);
            std::vector<u8> generic = fast;
            ConvertFvf(fast.data(), 0, row.dest, source.data(), row.source, kCount, t.group, t.matrices,
                       row.transform != 0, options);
            FvfConvertGeneric(generic.data(), row.dest, source.data(), row.source, kCount, t.group,
                              t.matrices, row.transform != 0, options);
            ASSERT_EQ(generic, fast) << std::hex << row.dest << " " << row.source << " " << options;
        }
    }
}

TEST(GrFvfTest, ConversionWritesOnlyItsRun) {
    std::mt19937 rng(7);
    const std::vector<u8> source = RandomVertices(rng, 0x169, 3);
    std::vector<u8> dest(32 * 6, 0xAB);
    ConvertFvf(dest.data(), 2, 0x181, source.data(), 0x169, 3, nullptr, nullptr, false, 0);
    for (u32 i = 0; i < dest.size(); ++i) {
        if (i < 64 || i >= 160) {
            ASSERT_EQ(0xAB, dest[i]) << i;
        }
    }
}

TEST(GrFvfTest, EqualFormatsCopyUnlessTransformIsAsked) {
    std::mt19937 rng(1);
    Transforms t = RandomTransforms(rng);
    const std::vector<u8> source = RandomVertices(rng, 0x10D, 4);
    std::vector<u8> dest(source.size());
    ConvertFvf(dest.data(), 0x10D, source.data(), 0x10D, 4, t.group, t.matrices, 0);
    EXPECT_EQ(source, dest);
    // Same format with transform: positions move.
    const std::vector<u8> plain = RandomVertices(rng, 0x109, 1);
    std::vector<u8> moved(plain.size());
    ConvertFvf(moved.data(), 0, 0x109, plain.data(), 0x109, 1, t.group, t.matrices, true, 0);
    EXPECT_NE(0, std::memcmp(plain.data(), moved.data(), 12));
}

TEST(GrFvfTest, GroupsAreBakedOnlyWithMatrices) {
    // Source pin (group 2), destination pn.
    f32 src[7] = {1, 2, 3, 0, 0, 1, 0};
    const u32 group = 2;
    u8 vertex[28];
    std::memcpy(vertex, src, 12);
    std::memcpy(vertex + 12, &group, 4);
    std::memcpy(vertex + 16, src + 4, 12);
    Transforms t{};
    for (u32 g = 0; g < 256; ++g)
        t.group[g] = g % kGroups;
    // Group 2: translate by (10, 20, 30), identity rotation.
    t.matrices[2] = Matrix34{{{1, 0, 0, 10}, {0, 1, 0, 20}, {0, 0, 1, 30}}};
    f32 out[6];
    ConvertFvf(out, 0x9, vertex, 0xD, 1, t.group, t.matrices, 0);
    EXPECT_EQ(11.0f, out[0]);
    EXPECT_EQ(22.0f, out[1]);
    EXPECT_EQ(33.0f, out[2]);
    EXPECT_EQ(1.0f, out[4]);
    ConvertFvf(out, 0x9, vertex, 0xD, 1, t.group, nullptr, 0);
    EXPECT_EQ(1.0f, out[0]);
    EXPECT_EQ(3.0f, out[2]);
}

TEST(GrFvfTest, MissingElementsGetDefaultsOrAreKept) {
    const f32 position[3] = {4, 5, 6};
    f32 out[6] = {9, 9, 9, 9, 9, 9};
    ConvertFvf(out, 0, 0x9, position, 0x1, 1, nullptr, nullptr, false, GR_FVF_CONVERT_KEEP_MISSING);
    EXPECT_EQ(4.0f, out[0]);
    EXPECT_EQ(9.0f, out[3]);
    ConvertFvf(out, 0x9, position, 0x1, 1);
    EXPECT_EQ(1.0f, out[3]);
    EXPECT_EQ(0.0f, out[4]);
    EXPECT_EQ(0.0f, out[5]);
    // Normal dropped.
    const f32 pn[6] = {1, 2, 3, 0, 1, 0};
    f32 p[3];
    ConvertFvf(p, 0x1, pn, 0x9, 1);
    EXPECT_EQ(3.0f, p[2]);
    // A frame from a normal alone gets the default tangent and bitangent.
    u32 framed[6];
    ConvertFvf(framed, 0x81, pn, 0x9, 1);
    EXPECT_EQ(0x0080FF80u, framed[3]);
    EXPECT_EQ(0x0080FF80u, framed[4]);
    EXPECT_EQ(0x008080FFu, framed[5]);
    // A second set from a source with one is zeroed.
    const f32 p1[5] = {1, 2, 3, 7, 8};
    f32 p2[7] = {9, 9, 9, 9, 9, 9, 9};
    ConvertFvf(p2, 0x301, p1, 0x101, 1);
    EXPECT_EQ(7.0f, p2[3]);
    EXPECT_EQ(0.0f, p2[5]);
    EXPECT_EQ(0.0f, p2[6]);
}

TEST(GrFvfTest, FramePacksAndUnpacksWithinOneStep) {
    std::mt19937 rng(3);
    const std::vector<u8> source = RandomVertices(rng, 0x169, 16);
    std::vector<u8> framed(32 * 16), back(source.size());
    ConvertFvf(framed.data(), 0x181, source.data(), 0x169, 16);
    ConvertFvf(back.data(), 0x169, framed.data(), 0x181, 16);
    for (u32 i = 0; i < 16; ++i) {
        f32 a[14], b[14];
        std::memcpy(a, source.data() + i * 56, 56);
        std::memcpy(b, back.data() + i * 56, 56);
        for (u32 c = 0; c < 14; ++c)
            EXPECT_NEAR(a[c], b[c], c >= 3 && c < 12 ? 2.0f / 255.0f : 0.0f) << i << " " << c;
    }
}

TEST(GrFvfTest, WeightsBlendMatrices) {
    Transforms t{};
    for (u32 g = 0; g < 256; ++g)
        t.group[g] = g % kGroups;
    t.matrices[3] = Matrix34{{{2, 0, 0, 1}, {0, 2, 0, 1}, {0, 0, 2, 1}}};
    // pwi: weights (255, 0, 0, 0), indices (3, 200, 200, 200) -> only matrix 3.
    u8 vertex[20];
    const f32 p[3] = {1, 2, 3};
    std::memcpy(vertex, p, 12);
    const u8 wi[8] = {255, 0, 0, 0, 3, 200, 200, 200};
    std::memcpy(vertex + 12, wi, 8);
    f32 out[3];
    ConvertFvf(out, 0, 0x1, vertex, 0x7, 1, t.group, t.matrices, true, 0);
    EXPECT_EQ(3.0f, out[0]);
    EXPECT_EQ(5.0f, out[1]);
    EXPECT_EQ(7.0f, out[2]);
    // All weights zero: the zero matrix.
    std::memset(vertex + 12, 0, 4);
    ConvertFvf(out, 0, 0x1, vertex, 0x7, 1, t.group, t.matrices, true, 0);
    EXPECT_EQ(0.0f, out[0]);
    EXPECT_EQ(0.0f, out[2]);
}

TEST(GrFvfTest, CollapsedFrameVectorKeepsItsDefault) {
    Transforms t{};
    // Flattens y: a tangent (0, 1, 0) has no length after it.
    t.matrices[0] = Matrix34{{{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}}};
    const f32 pntb[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    u32 out[6];
    ConvertFvf(out, 0, 0x81, pntb, 0x69, 1, t.group, t.matrices, true, 0);
    EXPECT_EQ(0x00FF8080u, out[3]);
    EXPECT_EQ(0x0080FF80u, out[4]);
    EXPECT_EQ(0x008080FFu, out[5]);
}

TEST(GrFvfTest, TexcoordKindsConvert) {
    const f32 p1[5] = {0, 0, 0, 1.0f, 65520.0f};
    u8 half[16];
    ConvertFvf(half, 0x10001, p1, 0x101, 1);
    u16 uv[2];
    std::memcpy(uv, half + 12, 4);
    EXPECT_EQ(0x3C00, uv[0]);
    EXPECT_EQ(0x7C00, uv[1]);
    f32 back[5];
    ConvertFvf(back, 0x101, half, 0x10001, 1);
    EXPECT_EQ(1.0f, back[3]);
    EXPECT_EQ(INFINITY, back[4]);
}

TEST(GrFvfTest, ZeroCountAndUnregisteredPairs) {
    u8 dest[4] = {1, 2, 3, 4};
    ConvertFvf(dest, 0x181, nullptr, 0x9, 0);
    EXPECT_EQ(1, dest[0]);
    EXPECT_EQ(nullptr, FvfFindConverter(0x181, 0x9, 0));
    EXPECT_EQ(nullptr, FvfFindConverter(0x109, 0x109, 0));
}

TEST(GrFvfTest, SizeOnlyElementsFailTheEndCheck) {
    std::vector<u8> source(64), dest(64);
    EXPECT_ASSERT_RETURNS(ConvertFvf(dest.data(), 0x1, source.data(), 0x1 | GR_FVF_RESERVED_4, 1),
                          "s == sourceTerm");
}

TEST(GrFvfTest, DepthsUsePlanesOfGroupsAndWeights) {
    const f32 planes[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 5}, {0, 0, 1, 0}};
    u8 v[20];
    const f32 p[3] = {2, 3, 4};
    std::memcpy(v, p, 12);
    const u32 g = 1;
    std::memcpy(v + 12, &g, 4);
    f32 out;
    GrFvfCalcDepths(&out, v, 0x5, 1, planes);
    EXPECT_EQ(8.0f, out);
    GrFvfCalcDepths(&out, v, 0x1, 1, planes);
    EXPECT_EQ(2.0f, out);
    const u8 wi[8] = {255, 0, 0, 0, 2, 0, 0, 0};
    std::memcpy(v + 12, wi, 8);
    GrFvfCalcDepths(&out, v, 0x7, 1, planes);
    EXPECT_EQ(4.0f, out);
}

}  // namespace
