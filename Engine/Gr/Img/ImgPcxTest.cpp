#include "Engine/Gr/Img/ImgPcx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

u32 PcxRd16(const std::vector<u8>& f, u32 at) {
    return u32(f[at]) | u32(f[at + 1]) << 8;
}
u32 PcxRd32(const std::vector<u8>& f, u32 at) {
    return PcxRd16(f, at) | PcxRd16(f, at + 2) << 16;
}

std::vector<u8> Pattern(u32 bytes, u32 seed) {
    std::vector<u8> p(bytes);
    for (u32 i = 0; i < bytes; ++i)
        p[i] = u8((i / 5) * seed + (i % 7 == 0 ? 0xC7 : 0));  // runs and bytes above 0xC0
    return p;
}

struct PcxDecoded {
    bool ok = false;
    u32 format = GR_FORMATS, levels = 0;
    ImgDims dims{};
    std::vector<u8> level;
};

PcxDecoded ReadPcx(const std::vector<u8>& f) {
    PcxDecoded d;
    if (!ImgPcxGetInfo(f.data(), u32(f.size()), &d.format, &d.dims, &d.levels))
        return d;
    d.level.assign(size_t(d.dims.x) * d.dims.y * (d.format == GR_FORMAT_RGB_888 ? 3 : 1), 0xCD);
    u8* out[1] = {d.level.data()};
    d.ok = ImgPcxRead(f.data(), u32(f.size()), d.format, &d.dims, 1, TARGET_PLATFORM_WIN32, out);
    return d;
}

TEST(ImgPcxTest, RgbAndGreyRoundTrip) {
    for (u32 format : {u32(GR_FORMAT_RGB_888), u32(GR_FORMAT_L_8)}) {
        SCOPED_TRACE(format);
        const u32 bpp = format == GR_FORMAT_RGB_888 ? 3 : 1;
        const ImgDims dims{13, 7};
        const std::vector<u8> pixels = Pattern(13 * 7 * bpp, 3);
        const u8* levels[1] = {pixels.data()};
        std::vector<u8> file;
        ASSERT_TRUE(ImgPcxWrite(levels, format, dims, 1, &file, TARGET_PLATFORM_WIN32, 0));
        EXPECT_EQ(file[0], 10);
        EXPECT_EQ(file[65], bpp);
        EXPECT_EQ(PcxRd16(file, 66), 13u);
        EXPECT_EQ(PcxRd16(file, 8), 12u);
        EXPECT_EQ(PcxRd16(file, 10), 6u);
        EXPECT_EQ(PcxRd16(file, 68), bpp == 1 ? 2u : 1u);
        if (bpp == 1) {
            // The grey ramp palette closes the file and its top 16 entries fill the header's.
            const size_t pal = file.size() - 769;
            EXPECT_EQ(file[pal], 12);
            for (u32 i = 0; i < 256; ++i)
                ASSERT_EQ(file[pal + 1 + i * 3 + 1], i);
            EXPECT_EQ(file[16], 240);
            EXPECT_EQ(file[16 + 47], 255);
        }
        const PcxDecoded d = ReadPcx(file);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.format, format);
        EXPECT_EQ(d.level, pixels);
    }
}

TEST(ImgPcxTest, RunsSplitAt63AndPlanesGoRedFirst) {
    std::vector<u8> grey(100, 7);
    const u8* levels[1] = {grey.data()};
    std::vector<u8> file;
    ASSERT_TRUE(ImgPcxWrite(levels, GR_FORMAT_L_8, ImgDims{100, 1}, 1, &file, TARGET_PLATFORM_WIN32, 0));
    EXPECT_EQ(std::vector<u8>(file.begin() + 128, file.end() - 769), (std::vector<u8>{0xC0 + 63, 7, 0xC0 + 37, 7}));

    const u8 px[6] = {1, 2, 0xC5, 1, 2, 0xC5};  // B, G, R twice
    levels[0] = px;
    ASSERT_TRUE(ImgPcxWrite(levels, GR_FORMAT_RGB_888, ImgDims{2, 1}, 1, &file, TARGET_PLATFORM_WIN32, 0));
    EXPECT_EQ(std::vector<u8>(file.begin() + 128, file.end()), (std::vector<u8>{0xC2, 0xC5, 0xC2, 2, 0xC2, 1}));
}

TEST(ImgPcxTest, RunsDoNotCarryAndMissingDataReadsZero) {
    const u8 px[4] = {1, 2, 3, 4};
    const u8* levels[1] = {px};
    std::vector<u8> file;
    ASSERT_TRUE(ImgPcxWrite(levels, GR_FORMAT_L_8, ImgDims{2, 2}, 1, &file, TARGET_PLATFORM_WIN32, 0));
    file.resize(128);
    // Row 0: a run of 5 nines (3 dropped at the row's end); row 1: a zero count (its byte
    // skipped), then 8, then the data ends.
    file.insert(file.end(), {0xC5, 9, 0xC0, 0xC1, 8});
    const PcxDecoded d = ReadPcx(file);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.level, (std::vector<u8>{9, 9, 8, 0}));
}

TEST(ImgPcxTest, ProbeRefusals) {
    const u8 px[12] = {};
    const u8* levels[1] = {px};
    std::vector<u8> good;
    ASSERT_TRUE(ImgPcxWrite(levels, GR_FORMAT_RGB_888, ImgDims{2, 2}, 1, &good, TARGET_PLATFORM_WIN32, 0));
    ASSERT_TRUE(ReadPcx(good).ok);
    struct Case {
        const char* name;
        void (*patch)(std::vector<u8>&);
    };
    const Case cases[] = {
        {"256-colour palette image",
         [](std::vector<u8>& f) {
             f[65] = 1;
             f.resize(f.size() + 769, 0);
             f[f.size() - 769] = 12;
         }},
        {"bytes per line above the width", [](std::vector<u8>& f) { f[66] = 4; }},
        {"manufacturer", [](std::vector<u8>& f) { f[0] = 11; }},
        {"version 4", [](std::vector<u8>& f) { f[1] = 4; }},
        {"not run-length", [](std::vector<u8>& f) { f[2] = 0; }},
        {"4 bits per plane", [](std::vector<u8>& f) { f[3] = 4; }},
        {"x min above x max", [](std::vector<u8>& f) { f[4] = 5; }},
        {"reserved byte", [](std::vector<u8>& f) { f[64] = 1; }},
        {"two planes", [](std::vector<u8>& f) { f[65] = 2; }},
        {"short", [](std::vector<u8>& f) { f.resize(127); }},
        {"rows past the data", [](std::vector<u8>& f) { f[10] = 200; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> f = good;
        c.patch(f);
        u32 format, levels2;
        ImgDims dims;
        EXPECT_FALSE(ImgPcxGetInfo(f.data(), u32(f.size()), &format, &dims, &levels2));
    }
    std::vector<u8> out;
    EXPECT_FALSE(ImgPcxWrite(levels, GR_FORMAT_XRGB_8888, ImgDims{1, 1}, 1, &out, TARGET_PLATFORM_WIN32, 0));
    EXPECT_FALSE(ImgPcxWrite(levels, GR_FORMAT_P_8, ImgDims{1, 1}, 1, &out, TARGET_PLATFORM_WIN32, 0));
    EXPECT_FALSE(ImgPcxWrite(levels, GR_FORMAT_L_8, ImgDims{1, 1}, 2, &out, TARGET_PLATFORM_WIN32, 0));
}

TEST(ImgPcxTest, DcxChainRoundTripAndRefusals) {
    const ImgDims dims{8, 4};
    const std::vector<u8> l0 = Pattern(8 * 4 * 3, 5), l1 = Pattern(4 * 2 * 3, 9), l2 = Pattern(2 * 1 * 3, 11);
    const u8* levels[3] = {l0.data(), l1.data(), l2.data()};
    std::vector<u8> file;
    ASSERT_TRUE(ImgDcxWrite(levels, GR_FORMAT_RGB_888, dims, 3, &file, TARGET_PLATFORM_WIN32, 0));
    EXPECT_EQ(PcxRd32(file, 0), 987654321u);
    EXPECT_EQ(PcxRd32(file, 4), 20u);
    EXPECT_EQ(PcxRd32(file, 16), 0u);
    u32 format, count;
    ImgDims got;
    ASSERT_TRUE(ImgDcxGetInfo(file.data(), u32(file.size()), &format, &got, &count));
    EXPECT_EQ(format, u32(GR_FORMAT_RGB_888));
    EXPECT_EQ(got.x, 8u);
    EXPECT_EQ(count, 3u);
    std::vector<u8> o0(l0.size(), 0xCD), o1(l1.size(), 0xCD), o2(l2.size(), 0xCD);
    u8* out[3] = {o0.data(), o1.data(), o2.data()};
    ASSERT_TRUE(ImgDcxRead(file.data(), u32(file.size()), format, &got, 3, TARGET_PLATFORM_WIN32, out));
    EXPECT_EQ(o0, l0);
    EXPECT_EQ(o1, l1);
    EXPECT_EQ(o2, l2);

    // Page 1 not half of page 0.
    std::vector<u8> wrong;
    const std::vector<u8> big = Pattern(8 * 4 * 3, 1);
    const u8* same[2] = {l0.data(), big.data()};
    std::vector<u8> page0, page1;
    ASSERT_TRUE(ImgPcxWrite(same, GR_FORMAT_RGB_888, dims, 1, &page0, TARGET_PLATFORM_WIN32, 0));
    ASSERT_TRUE(ImgPcxWrite(same + 1, GR_FORMAT_RGB_888, dims, 1, &page1, TARGET_PLATFORM_WIN32, 0));
    wrong.assign(16, 0);
    wrong[0] = 0xB1, wrong[1] = 0x68, wrong[2] = 0xDE, wrong[3] = 0x3A;
    wrong[4] = 16;
    wrong[8] = u8(16 + page0.size());
    wrong.insert(wrong.end(), page0.begin(), page0.end());
    wrong.insert(wrong.end(), page1.begin(), page1.end());
    EXPECT_FALSE(ImgDcxGetInfo(wrong.data(), u32(wrong.size()), &format, &got, &count));
    // The same pages with offsets not increasing.
    wrong[8] = 16;
    EXPECT_FALSE(ImgDcxGetInfo(wrong.data(), u32(wrong.size()), &format, &got, &count));
}

TEST(ImgPcxTest, DcxOf1024PagesHasNoTerminatorAndChainsPastTheMipsAreRefused) {
    const u8 px[1] = {42};
    std::vector<const u8*> levels(1024, px);
    std::vector<u8> file;
    ASSERT_TRUE(ImgDcxWrite(levels.data(), GR_FORMAT_L_8, ImgDims{1, 1}, 1024, &file, TARGET_PLATFORM_WIN32, 0));
    EXPECT_EQ(PcxRd32(file, 4), 4u + 4096);  // page 0 right after the table, no terminator
    EXPECT_EQ(PcxRd32(file, 4 + 1023 * 4), 4100u + 1023 * u32((file.size() - 4100) / 1024));
    u32 format, count;
    ImgDims got;
    // 1 x 1 pages repeating: longer than the one level a 1 x 1 image has.
    EXPECT_FALSE(ImgDcxGetInfo(file.data(), u32(file.size()), &format, &got, &count));
    ASSERT_TRUE(ImgDcxWrite(levels.data(), GR_FORMAT_L_8, ImgDims{1, 1}, 1, &file, TARGET_PLATFORM_WIN32, 0));
    EXPECT_TRUE(ImgDcxGetInfo(file.data(), u32(file.size()), &format, &got, &count));
    ASSERT_TRUE(ImgDcxWrite(levels.data(), GR_FORMAT_L_8, ImgDims{1, 1}, 2, &file, TARGET_PLATFORM_WIN32, 0));
    EXPECT_FALSE(ImgDcxGetInfo(file.data(), u32(file.size()), &format, &got, &count));
    EXPECT_FALSE(ImgDcxWrite(levels.data(), GR_FORMAT_L_8, ImgDims{1, 1}, 0, &file, TARGET_PLATFORM_WIN32, 0));
    EXPECT_FALSE(ImgDcxWrite(levels.data(), GR_FORMAT_L_8, ImgDims{1, 1}, 1025, &file, TARGET_PLATFORM_WIN32, 0));
}

}  // namespace
