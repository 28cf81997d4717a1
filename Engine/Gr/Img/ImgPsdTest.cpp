#include "Engine/Gr/Img/ImgPsd.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A document: header, empty sections, compression, then `body` (planes, or counts and rows).
std::vector<u8> PsdDoc(u32 channels, u32 width, u32 height, u32 mode, u32 compression, const std::vector<u8>& body) {
    std::vector<u8> f = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, u8(channels),
                         u8(height >> 24), u8(height >> 16), u8(height >> 8), u8(height),
                         u8(width >> 24), u8(width >> 16), u8(width >> 8), u8(width), 0, 8, 0, u8(mode)};
    // Colour mode data of 3 bytes, empty resources and layers: lengths are honoured.
    f.insert(f.end(), {0, 0, 0, 3, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, u8(compression)});
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

struct PsdDecoded {
    bool probed = false, ok = false;
    u32 format = GR_FORMATS;
    ImgDims dims{};
    std::vector<u8> level;
};

PsdDecoded ReadPsd(const std::vector<u8>& f) {
    PsdDecoded d;
    u32 levels;
    d.probed = ImgPsdGetInfo(f.data(), u32(f.size()), &d.format, &d.dims, &levels);
    if (!d.probed)
        return d;
    d.level.assign(size_t(d.dims.x) * d.dims.y * ImgFmtGetBitsPerPixel(d.format) / 8, 0xCD);
    u8* out[1] = {d.level.data()};
    d.ok = ImgPsdRead(f.data(), u32(f.size()), d.format, &d.dims, 1, TARGET_PLATFORM_WIN32, out);
    return d;
}

TEST(ImgPsdTest, WriterRoundTripsAndLaysOutPlanes) {
    const u8 argb[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const u8* levels[1] = {argb};
    std::vector<u8> file;
    ASSERT_TRUE(ImgPsdWrite(levels, GR_FORMAT_ARGB_8888, ImgDims{2, 2}, 1, &file, TARGET_PLATFORM_WIN32, 0));
    ASSERT_EQ(file.size(), 56u);
    EXPECT_EQ(std::vector<u8>(file.end() - 4, file.end()), (std::vector<u8>{4, 8, 12, 16}));
    EXPECT_EQ(std::vector<u8>(file.begin() + 40, file.begin() + 44), (std::vector<u8>{3, 7, 11, 15}));  // red
    for (u32 format : {u32(GR_FORMAT_ARGB_8888), u32(GR_FORMAT_RGB_888), u32(GR_FORMAT_L_8)}) {
        SCOPED_TRACE(format);
        const u32 bpp = ImgFmtGetBitsPerPixel(format) / 8;
        std::vector<u8> px(5 * 3 * bpp);
        for (size_t i = 0; i < px.size(); ++i)
            px[i] = u8(i * 13 + 5);
        levels[0] = px.data();
        ASSERT_TRUE(ImgPsdWrite(levels, format, ImgDims{5, 3}, 1, &file, TARGET_PLATFORM_WIN32, 0));
        const PsdDecoded d = ReadPsd(file);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.format, format);
        EXPECT_EQ(d.level, px);
    }
    EXPECT_FALSE(ImgPsdWrite(levels, GR_FORMAT_XRGB_8888, ImgDims{2, 2}, 1, &file, TARGET_PLATFORM_WIN32, 0));
    EXPECT_FALSE(ImgPsdWrite(levels, GR_FORMAT_L_8, ImgDims{2, 2}, 2, &file, TARGET_PLATFORM_WIN32, 0));
}

TEST(ImgPsdTest, FiveChannelsAndGreyWithAlphaUseTheirFirstChannels) {
    // 2 x 1, five raw planes.
    const std::vector<u8> planes = {10, 11, 20, 21, 30, 31, 40, 41, 50, 51};
    PsdDecoded d = ReadPsd(PsdDoc(5, 2, 1, 3, 0, planes));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.format, u32(GR_FORMAT_ARGB_8888));
    EXPECT_EQ(d.level, (std::vector<u8>{30, 20, 10, 40, 31, 21, 11, 41}));
    // Grey with a second channel: the level holds the grey plane only.
    d = ReadPsd(PsdDoc(2, 2, 1, 1, 0, {7, 8, 90, 91}));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.format, u32(GR_FORMAT_L_8));
    EXPECT_EQ(d.level, (std::vector<u8>{7, 8}));
}

TEST(ImgPsdTest, PackBitsRows) {
    // 4 x 2 grey, run-length: row 0 a literal of 4, row 1 a run of 4.
    std::vector<u8> body = {0, 5, 0, 2, /* rows */ 3, 1, 2, 3, 4, 0xFD, 9};
    PsdDecoded d = ReadPsd(PsdDoc(1, 4, 2, 1, 1, body));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.level, (std::vector<u8>{1, 2, 3, 4, 9, 9, 9, 9}));
    // Row 0's count ends inside its literal: the row stops there, row 1 still starts at its place.
    body = {0, 3, 0, 2, /* rows */ 3, 1, 2, 0xFD, 9};
    d = ReadPsd(PsdDoc(1, 4, 2, 1, 1, body));
    ASSERT_TRUE(d.probed);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.level, (std::vector<u8>{1, 2, 0, 0, 9, 9, 9, 9}));
    // RGB, 2 x 1, three channel rows.
    body = {0, 2, 0, 2, 0, 3, /* R */ 0xFF, 5, /* G */ 0xFF, 6, /* B */ 1, 7, 8};
    d = ReadPsd(PsdDoc(3, 2, 1, 3, 1, body));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.level, (std::vector<u8>{7, 6, 5, 8, 6, 5}));
}

TEST(ImgPsdTest, RefusalsAndTruncation) {
    const std::vector<u8> planes(4, 1);
    EXPECT_FALSE(ReadPsd(PsdDoc(1, 2, 2, 2, 0, planes)).probed);  // indexed
    EXPECT_FALSE(ReadPsd(PsdDoc(2, 2, 2, 3, 0, planes)).probed);  // RGB of two channels
    EXPECT_FALSE(ReadPsd(PsdDoc(1, 2, 2, 1, 2, planes)).probed);  // compression 2
    std::vector<u8> f = PsdDoc(1, 2, 2, 1, 0, planes);
    f[23] = 16;
    EXPECT_FALSE(ReadPsd(f).probed);
    f = PsdDoc(1, 2, 2, 1, 0, planes);
    f[29] = 200;  // colour mode data past the end
    EXPECT_FALSE(ReadPsd(f).probed);
    // Raw planes cut short: the missing bytes read as 0.
    const PsdDecoded d = ReadPsd(PsdDoc(1, 2, 2, 1, 0, {5, 6, 7}));
    ASSERT_TRUE(d.probed);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.level, (std::vector<u8>{5, 6, 7, 0}));
    const PsdDecoded r = ReadPsd(PsdDoc(3, 2, 2, 3, 1, {0, 9}));
    ASSERT_TRUE(r.probed);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.level, std::vector<u8>(12, 0));
}

TEST(ImgPsdTest, RawDumps) {
    std::vector<u8> blocks(32, 3);
    const u8* levels[1] = {blocks.data()};
    std::vector<u8> out;
    ASSERT_TRUE(ImgRawWrite(levels, GR_FORMAT_DXT1, ImgDims{8, 8}, 1, &out, TARGET_PLATFORM_WIN32, 0));
    EXPECT_EQ(out, blocks);
    ASSERT_TRUE(ImgRawWrite(levels, GR_FORMAT_RGB_565, ImgDims{4, 2}, 1, &out, TARGET_PLATFORM_WIN32, 0));
    EXPECT_EQ(out.size(), 16u);
    EXPECT_FALSE(ImgRawWrite(levels, GR_FORMAT_P_8, ImgDims{4, 2}, 1, &out, TARGET_PLATFORM_WIN32, 0));
    EXPECT_FALSE(ImgRawWrite(levels, GR_FORMAT_L_8, ImgDims{4, 2}, 2, &out, TARGET_PLATFORM_WIN32, 0));
}

}  // namespace
