#include "Engine/Gr/Img/ImgBmp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace BmpTests {

void Put16(std::vector<u8>& f, u32 at, u32 v) {
    f[at] = u8(v);
    f[at + 1] = u8(v >> 8);
}
void Put32(std::vector<u8>& f, u32 at, u32 v) {
    for (u32 i = 0; i < 4; ++i)
        f[at + i] = u8(v >> (8 * i));
}
u32 Get32(const std::vector<u8>& f, u32 at) {
    return u32(f[at]) | u32(f[at + 1]) << 8 | u32(f[at + 2]) << 16 | u32(f[at + 3]) << 24;
}

// A file as a third-party writer lays it out: the header, the masks when given, `paletteEntries`
// palette entries, then `pixels` as stored (bottom row first, already padded or compressed).
struct BmpSpec {
    u32 width = 2, height = 2, bits = 24, compression = 0, infoSize = 40;
    std::vector<u32> masks;  // red, green, blue[, alpha]
    std::vector<u8> palette; // 4 bytes per entry
    u32 colorsUsed = 0;
    std::vector<u8> pixels;
};

std::vector<u8> MakeBmp(const BmpSpec& s) {
    const u32 maskBytes = u32(s.masks.size()) * 4;
    const u32 extra = s.infoSize == 40 ? maskBytes : 0;
    const u32 offset = 14 + s.infoSize + extra + u32(s.palette.size());
    std::vector<u8> f(offset + s.pixels.size(), 0);
    f[0] = 'B';
    f[1] = 'M';
    Put32(f, 2, u32(f.size()));
    Put32(f, 10, offset);
    Put32(f, 14, s.infoSize);
    Put32(f, 18, s.width);
    Put32(f, 22, s.height);
    Put16(f, 26, 1);
    Put16(f, 28, s.bits);
    Put32(f, 30, s.compression);
    Put32(f, 34, u32(s.pixels.size()));
    Put32(f, 46, s.colorsUsed);
    for (size_t i = 0; i < s.masks.size(); ++i)
        Put32(f, u32(54 + i * 4), s.masks[i]);
    if (!s.palette.empty())
        std::memcpy(f.data() + 14 + s.infoSize + extra, s.palette.data(), s.palette.size());
    if (!s.pixels.empty())
        std::memcpy(f.data() + offset, s.pixels.data(), s.pixels.size());
    return f;
}

struct Decoded {
    bool ok = false;
    u32 format = GR_FORMATS;
    ImgDims dims{};
    std::vector<u8> level;
};

Decoded Decode(const std::vector<u8>& f) {
    Decoded d;
    u32 levels = 0;
    if (!ImgBmpGetInfo(f.data(), u32(f.size()), &d.format, &d.dims, &levels))
        return d;
    EXPECT_EQ(levels, 1u);
    d.level.assign(size_t(d.dims.x) * d.dims.y * (ImgFmtGetBitsPerPixel(d.format) / 8), 0xCD);
    u8* out[1] = {d.level.data()};
    d.ok = ImgBmpRead(f.data(), u32(f.size()), d.format, &d.dims, 1, TARGET_PLATFORM_WIN32, out);
    return d;
}

// A 16-entry grey-ish palette whose entry i is (blue i, green 2i, red 3i).
std::vector<u8> Palette(u32 entries) {
    std::vector<u8> p(entries * 4);
    for (u32 i = 0; i < entries; ++i) {
        p[i * 4] = u8(i);
        p[i * 4 + 1] = u8(2 * i);
        p[i * 4 + 2] = u8(3 * i);
        p[i * 4 + 3] = 0;
    }
    return p;
}

std::vector<u8> Bgr(const std::vector<u8>& palette, std::initializer_list<int> indices) {
    std::vector<u8> out;
    for (int i : indices) {
        if (u32(i) * 4 < palette.size())
            out.insert(out.end(), {palette[i * 4], palette[i * 4 + 1], palette[i * 4 + 2]});
        else
            out.insert(out.end(), {0, 0, 0});
    }
    return out;
}

TEST(ImgBmpTest, Plain24BitWritesAtOffset56AndReadsBackIdentically) {
    const ImgDims dims{5, 3};  // rows of 15 bytes pad to 16
    std::vector<u8> pixels(5 * 3 * 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = u8(i * 11 + 1);
    const u8* levels[1] = {pixels.data()};
    std::vector<u8> file;
    ASSERT_TRUE(ImgBmpWrite(levels, GR_FORMAT_RGB_888, dims, 1, &file, TARGET_PLATFORM_WIN32, 0));
    EXPECT_EQ(file.size(), 56u + 3 * 16);
    EXPECT_EQ(Get32(file, 2), u32(file.size()));
    EXPECT_EQ(Get32(file, 10), 56u);
    EXPECT_EQ(Get32(file, 30), 0u);
    EXPECT_EQ(Get32(file, 34), 48u);
    EXPECT_EQ(file[54] | file[55], 0);
    // Bottom row first, padded with a zero.
    EXPECT_EQ(std::memcmp(file.data() + 56, pixels.data() + 2 * 15, 15), 0);
    EXPECT_EQ(file[56 + 15], 0);

    const Decoded d = Decode(file);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.format, u32(GR_FORMAT_RGB_888));
    EXPECT_EQ(d.dims.x, 5u);
    EXPECT_EQ(d.dims.y, 3u);
    EXPECT_EQ(d.level, pixels);
}

TEST(ImgBmpTest, ThirtyTwoBitFilesWithAndWithoutBitFields) {
    BmpSpec s;
    s.width = 2;
    s.height = 1;
    s.bits = 32;
    s.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    Decoded d = Decode(MakeBmp(s));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.format, u32(GR_FORMAT_RGB_888));
    EXPECT_EQ(d.level, (std::vector<u8>{1, 2, 3, 5, 6, 7}));

    s.compression = 3;
    s.infoSize = 56;
    s.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    d = Decode(MakeBmp(s));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.format, u32(GR_FORMAT_ARGB_8888));
    EXPECT_EQ(d.level, s.pixels);
}

TEST(ImgBmpTest, SixteenEntryPaletteLeavesHigherIndicesBlack) {
    BmpSpec s;
    s.width = 4;
    s.height = 2;
    s.bits = 8;
    s.palette = Palette(16);
    s.colorsUsed = 16;
    s.pixels = {0, 15, 16, 255, /* top row */ 7, 200, 1, 2};
    const Decoded d = Decode(MakeBmp(s));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.format, u32(GR_FORMAT_RGB_888));
    std::vector<u8> want = Bgr(s.palette, {7, 200, 1, 2});
    const std::vector<u8> bottom = Bgr(s.palette, {0, 15, 16, 255});
    want.insert(want.end(), bottom.begin(), bottom.end());
    EXPECT_EQ(d.level, want);
}

TEST(ImgBmpTest, SixteenBitAndNarrowBitFields) {
    BmpSpec s;
    s.width = 2;
    s.height = 1;
    s.bits = 16;
    s.pixels = {0x12, 0x34, 0x56, 0x78};
    Decoded d = Decode(MakeBmp(s));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.format, u32(GR_FORMAT_RGB_555));
    EXPECT_EQ(d.level, s.pixels);

    s.compression = 3;
    s.masks = {0xF800, 0x7E0, 0x1F};
    d = Decode(MakeBmp(s));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.format, u32(GR_FORMAT_RGB_565));
    EXPECT_EQ(d.level, s.pixels);
}

// Run-length pixels: the palette maps index i to (i, 2i, 3i); 255 is the fill colour, black here.
struct RleCase {
    const char* name;
    u32 width, height;
    std::vector<u8> stream;
    std::vector<int> indices;  // top row first
};

TEST(ImgBmpTest, RunLengthEscapesByHand) {
    const RleCase cases[] = {
        {"row filled then end of line", 3, 2, {3, 5, 0, 0, 2, 6, 1, 7, 0, 1}, {6, 6, 7, 5, 5, 5}},
        {"two ends of line leave a fill row", 2, 3, {2, 4, 0, 0, 0, 0, 2, 9, 0, 1},
         {9, 9, 255, 255, 4, 4}},
        {"short row filled by end of line", 3, 2, {1, 3, 0, 0, 3, 8, 0, 1}, {8, 8, 8, 3, 255, 255}},
        {"delta fills what it skips", 3, 2, {1, 1, 0, 2, 1, 1, 1, 2, 0, 1}, {255, 255, 2, 1, 255, 255}},
        {"end of bitmap fills the rest", 2, 2, {1, 3, 0, 1, 5, 5}, {255, 255, 3, 255}},
        {"literal with padding", 3, 1, {0, 3, 10, 11, 12, 0, 0, 1}, {10, 11, 12}},
        {"runs past a full row are dropped", 2, 2, {4, 3, 0, 0, 2, 4, 0, 1}, {4, 4, 3, 3}},
        {"a literal past a full row is consumed whole", 2, 2, {2, 3, 0, 4, 1, 0, 2, 0, 0, 0, 2, 6},
         {6, 6, 3, 3}},
        {"data ending early fills", 2, 2, {1, 2}, {255, 255, 2, 255}},
    };
    for (const RleCase& c : cases) {
        SCOPED_TRACE(c.name);
        BmpSpec s;
        s.width = c.width;
        s.height = c.height;
        s.bits = 8;
        s.compression = 1;
        s.palette = Palette(256);
        for (u32 i = 0; i < 4; ++i)
            s.palette[255 * 4 + i] = 0;
        s.colorsUsed = 256;
        s.pixels = c.stream;
        const Decoded d = Decode(MakeBmp(s));
        ASSERT_TRUE(d.ok);
        std::vector<u8> want;
        for (int i : c.indices) {
            const std::vector<u8> one = Bgr(s.palette, {i});
            want.insert(want.end(), one.begin(), one.end());
        }
        EXPECT_EQ(d.level, want);
    }
}

TEST(ImgBmpTest, RleWriteKeepsTheShorterForm) {
    // Runs compress: 16 x 4 of a few values.
    const ImgDims dims{16, 4};
    std::vector<u8> pixels(16 * 4);
    for (u32 y = 0; y < 4; ++y)
        for (u32 x = 0; x < 16; ++x)
            pixels[y * 16 + x] = u8(x < 8 ? y : 100 + x);
    const u8* levels[1] = {pixels.data()};
    std::vector<u8> file;
    ASSERT_TRUE(ImgRleWrite(levels, GR_FORMAT_P_8, dims, 1, &file, TARGET_PLATFORM_WIN32, 0));
    EXPECT_EQ(Get32(file, 10), 1078u);
    EXPECT_EQ(Get32(file, 30), 1u);
    EXPECT_LT(file.size(), 1080u + 64);
    EXPECT_EQ(Get32(file, 2), u32(file.size()));
    EXPECT_EQ(Get32(file, 46), 256u);
    // Give the file a palette so the decode shows the indices: entry i = (i, i, i).
    for (u32 i = 0; i < 256; ++i)
        file[54 + i * 4] = file[55 + i * 4] = file[56 + i * 4] = u8(i);
    Decoded d = Decode(file);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.level.size(), pixels.size() * 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        EXPECT_EQ(d.level[i * 3 + 1], pixels[i]) << i;

    // Every pixel different from its neighbours: the coded form is not shorter.
    const ImgDims wide{8, 2};
    std::vector<u8> noisy(16);
    for (u32 i = 0; i < 16; ++i)
        noisy[i] = u8(i * 37);
    levels[0] = noisy.data();
    ASSERT_TRUE(ImgRleWrite(levels, GR_FORMAT_P_8, wide, 1, &file, TARGET_PLATFORM_WIN32, 0));
    EXPECT_EQ(Get32(file, 10), 1080u);
    EXPECT_EQ(Get32(file, 30), 0u);
    EXPECT_EQ(file.size(), 1080u + 16);
    EXPECT_EQ(std::memcmp(file.data() + 1080, noisy.data() + 8, 8), 0);
}

TEST(ImgBmpTest, EncoderLiteralsRunsAndSpace) {
    const u8 row[] = {1, 2, 3, 7, 7, 7, 7, 7, 9};
    u8 out[64];
    const u32 n = ImgBmpEncodeRle8(row, ImgDims{9, 1}, out, sizeof(out));
    const std::vector<u8> want = {0, 3, 1, 2, 3, 0, 5, 7, 1, 9, 0, 1};
    EXPECT_EQ(std::vector<u8>(out, out + n), want);
    EXPECT_EQ(ImgBmpEncodeRle8(row, ImgDims{9, 1}, out, 5), 5u);
    // A 300-pixel literal splits at 254.
    std::vector<u8> ramp(300);
    for (u32 i = 0; i < 300; ++i)
        ramp[i] = u8(i & 1);
    std::vector<u8> big(700);
    const u32 m = ImgBmpEncodeRle8(ramp.data(), ImgDims{300, 1}, big.data(), u32(big.size()));
    EXPECT_EQ(big[0], 0);
    EXPECT_EQ(big[1], 254);
    EXPECT_EQ(big[256], 0);
    EXPECT_EQ(big[257], 46);
    EXPECT_EQ(m, 2u + 254 + 2 + 46 + 2);
}

TEST(ImgBmpTest, XrgbWritesBitFieldsAndReadsAsRgb888) {
    const u8 px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const u8* levels[1] = {px};
    std::vector<u8> file;
    ASSERT_TRUE(ImgBmpWrite(levels, GR_FORMAT_XRGB_8888, ImgDims{2, 1}, 1, &file, TARGET_PLATFORM_WIN32, 0));
    EXPECT_EQ(Get32(file, 30), 3u);
    EXPECT_EQ(Get32(file, 54), 0xFF0000u);
    EXPECT_EQ(Get32(file, 58), 0xFF00u);
    EXPECT_EQ(Get32(file, 62), 0xFFu);
    EXPECT_EQ(Get32(file, 10), 68u);
    const Decoded d = Decode(file);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.format, u32(GR_FORMAT_RGB_888));
    EXPECT_EQ(d.level, (std::vector<u8>{1, 2, 3, 5, 6, 7}));
}

TEST(ImgBmpTest, WriterRefusalsAndBigEndianHeader) {
    const u8 px[16] = {};
    const u8* levels[1] = {px};
    std::vector<u8> file;
    EXPECT_FALSE(ImgBmpWrite(levels, GR_FORMAT_ARGB_8888, ImgDims{1, 1}, 1, &file, 1, 0));
    EXPECT_FALSE(ImgBmpWrite(levels, GR_FORMAT_A_8, ImgDims{1, 1}, 1, &file, 1, 0));
    EXPECT_FALSE(ImgBmpWrite(levels, GR_FORMAT_DXT1, ImgDims{4, 4}, 1, &file, 1, 0));
    EXPECT_FALSE(ImgBmpWrite(levels, GR_FORMAT_RGB_888, ImgDims{1, 1}, 2, &file, 1, 0));
    ASSERT_TRUE(ImgBmpWrite(levels, GR_FORMAT_RGB_888, ImgDims{1, 1}, 1, &file, 4, 0));
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[5], 60);  // file size, big-endian
    EXPECT_EQ(file[17], 40);
}

TEST(ImgBmpTest, ProbeRefusals) {
    BmpSpec good;
    good.width = 2;
    good.height = 2;
    good.pixels.assign(16, 9);
    ASSERT_TRUE(Decode(MakeBmp(good)).ok);
    struct Case {
        const char* name;
        void (*patch)(std::vector<u8>&);
    };
    const Case cases[] = {
        {"1-bit", [](std::vector<u8>& f) { Put16(f, 28, 1); }},
        {"4-bit", [](std::vector<u8>& f) { Put16(f, 28, 4); }},
        {"top-down", [](std::vector<u8>& f) { Put32(f, 22, u32(-2)); }},
        {"truncated", [](std::vector<u8>& f) { f.resize(f.size() - 1); Put32(f, 2, u32(f.size())); Put32(f, 34, 0); }},
        {"file size field", [](std::vector<u8>& f) { Put32(f, 2, u32(f.size() + 1)); }},
        {"planes", [](std::vector<u8>& f) { Put16(f, 26, 2); }},
        {"run-length 24-bit", [](std::vector<u8>& f) { Put32(f, 30, 1); }},
        {"4-bit run-length", [](std::vector<u8>& f) { Put32(f, 30, 2); }},
        {"image size past the end", [](std::vector<u8>& f) { Put32(f, 34, 17); }},
        {"pixel offset inside the header", [](std::vector<u8>& f) { Put32(f, 10, 50); }},
        {"signature", [](std::vector<u8>& f) { f[1] = 'A'; }},
        {"width of zero", [](std::vector<u8>& f) { Put32(f, 18, 0); }},
        {"huge width", [](std::vector<u8>& f) { Put32(f, 18, 0x80000000u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> f = MakeBmp(good);
        c.patch(f);
        u32 format, levels;
        ImgDims dims;
        EXPECT_FALSE(ImgBmpGetInfo(f.data(), u32(f.size()), &format, &dims, &levels));
    }
    // Bit fields narrower than the file are refused: 565 in 24 and 32 bits, 555 in 32.
    for (u32 bits : {24u, 32u}) {
        BmpSpec s;
        s.width = 1;
        s.height = 1;
        s.bits = bits;
        s.compression = 3;
        s.masks = {0xF800, 0x7E0, 0x1F};
        s.pixels.assign(4, 0);
        u32 format, levels;
        ImgDims dims;
        const std::vector<u8> f = MakeBmp(s);
        EXPECT_FALSE(ImgBmpGetInfo(f.data(), u32(f.size()), &format, &dims, &levels)) << bits;
    }
    // Fewer than 30 bytes.
    const std::vector<u8> tiny(29, 0);
    u32 format, levels;
    ImgDims dims;
    EXPECT_FALSE(ImgBmpGetInfo(tiny.data(), 29, &format, &dims, &levels));
}

}  // namespace BmpTests
