#include "Engine/Gr/Img/ImgJpeg.h"

#include "Core/Platform/Log.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<u8> JpegToBytes(const std::string& s) {
    return std::vector<u8>(s.begin(), s.end());
}

// A test picture with smooth gradients, edges and fine detail, as a PPM or PGM file.
std::string MakePnm(u32 w, u32 h, bool grey) {
    std::string f = (grey ? "P5\n" : "P6\n") + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) {
            const u32 r = (x * 255) / w, g = (y * 255) / h, b = ((x / 8 + y / 8) & 1) ? 200 : 40;
            if (grey)
                f.push_back(char((r + g + b) / 3));
            else {
                f.push_back(char(r));
                f.push_back(char(g));
                f.push_back(char((b + x * 3) & 255));
            }
        }
    return f;
}

// Pixels of a PNM file (after its three header lines).
std::vector<u8> PnmPixels(const std::string& f) {
    size_t p = 0;
    for (int lines = 0; lines < 3; ++lines)
        p = f.find('\n', p) + 1;
    return std::vector<u8>(f.begin() + long(p), f.end());
}

struct JpegFixture {
    Testing::CTempDir dir;
    std::vector<u8> jpeg;
    std::vector<u8> reference;  // djpeg's pixels: RGB or grey

    bool Make(u32 w, u32 h, bool grey, const std::string& cjpegArgs) {
        dir.WriteFile("in.pnm", MakePnm(w, h, grey));
        const std::string cmd = "cjpeg " + cjpegArgs + " -outfile " + dir.File("a.jpg") + " " +
                                dir.File("in.pnm");
        if (std::system(cmd.c_str()) != 0)
            return false;
        jpeg = JpegToBytes(dir.ReadFile("a.jpg"));
        return !jpeg.empty() && Reference();
    }
    bool Reference() {
        dir.WriteFile("b.jpg", std::string(jpeg.begin(), jpeg.end()));
        const std::string cmd = "djpeg -dct int -pnm -outfile " + dir.File("b.pnm") + " " + dir.File("b.jpg");
        if (std::system(cmd.c_str()) != 0)
            return false;
        reference = PnmPixels(dir.ReadFile("b.pnm"));
        return !reference.empty();
    }
};

size_t JpegFindMarker(const std::vector<u8>& f, u8 code) {
    for (size_t i = 0; i + 1 < f.size(); ++i)
        if (f[i] == 0xFF && f[i + 1] == code)
            return i;
    return std::string::npos;
}

struct JpegDecoded {
    bool probed = false, ok = false;
    u32 format = GR_FORMATS;
    ImgDims dims{};
    std::vector<u8> level;
};

JpegDecoded DecodeJpeg(const std::vector<u8>& f) {
    JpegDecoded d;
    u32 levels = 0;
    d.probed = ImgJpegGetInfo(f.data(), u32(f.size()), &d.format, &d.dims, &levels);
    if (!d.probed)
        return d;
    EXPECT_EQ(levels, 1u);
    d.level.assign(size_t(d.dims.x) * d.dims.y * (d.format == GR_FORMAT_L_8 ? 1 : 4), 0xCD);
    u8* out[1] = {d.level.data()};
    d.ok = ImgJpegRead(f.data(), u32(f.size()), d.format, &d.dims, 1, TARGET_PLATFORM_WIN32, out);
    return d;
}

// Largest channel difference against djpeg's RGB or grey output; alpha must be 255.
int JpegMaxDiff(const JpegDecoded& d, const std::vector<u8>& ref) {
    const bool grey = d.format == GR_FORMAT_L_8;
    const size_t n = size_t(d.dims.x) * d.dims.y;
    EXPECT_EQ(ref.size(), n * (grey ? 1 : 3));
    if (ref.size() != n * (grey ? 1 : 3))
        return 999;
    int worst = 0;
    for (size_t i = 0; i < n; ++i) {
        if (grey) {
            worst = std::max(worst, std::abs(int(d.level[i]) - int(ref[i])));
            continue;
        }
        const u8* p = &d.level[i * 4];
        worst = std::max({worst, std::abs(int(p[2]) - int(ref[i * 3])), std::abs(int(p[1]) - int(ref[i * 3 + 1])),
                          std::abs(int(p[0]) - int(ref[i * 3 + 2]))});
        if (p[3] != 255)
            return 1000;
    }
    return worst;
}

TEST(ImgJpegTest, MatchesDjpegAcrossSamplings) {
    struct Case {
        const char* name;
        bool grey;
        const char* args;
        int tolerance;
    };
    const Case cases[] = {
        {"4:4:4", false, "-quality 90 -sample 1x1", 2},
        {"4:2:2", false, "-quality 90 -sample 2x1", 2},
        {"4:2:0", false, "-quality 90 -sample 2x2", 2},
        {"4:2:0 low quality", false, "-quality 30 -sample 2x2", 2},
        {"grey", true, "-quality 90 -grayscale", 1},
        {"restart every MCU", false, "-quality 90 -sample 2x2 -restart 1B", 2},
        {"optimised tables", false, "-quality 95 -optimize -sample 2x1", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegFixture fx;
        ASSERT_TRUE(fx.Make(67, 45, c.grey, c.args));
        const JpegDecoded d = DecodeJpeg(fx.jpeg);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.format, u32(c.grey ? GR_FORMAT_L_8 : GR_FORMAT_XRGB_8888));
        EXPECT_EQ(d.dims.x, 67u);
        EXPECT_EQ(d.dims.y, 45u);
        EXPECT_LE(JpegMaxDiff(d, fx.reference), c.tolerance);
    }
}

TEST(ImgJpegTest, RestartMarkersDecodeAsWithout) {
    JpegFixture plain, restarts;
    ASSERT_TRUE(plain.Make(40, 24, false, "-quality 85 -sample 2x2"));
    ASSERT_TRUE(restarts.Make(40, 24, false, "-quality 85 -sample 2x2 -restart 1B"));
    ASSERT_NE(JpegFindMarker(restarts.jpeg, 0xD0), std::string::npos);
    const JpegDecoded a = DecodeJpeg(plain.jpeg), b = DecodeJpeg(restarts.jpeg);
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_EQ(a.level, b.level);
}

TEST(ImgJpegTest, PatchedFramesAndComponentIds) {
    JpegFixture fx;
    ASSERT_TRUE(fx.Make(33, 17, false, "-quality 90 -sample 2x1"));
    const size_t sof = JpegFindMarker(fx.jpeg, 0xC0);
    const size_t sos = JpegFindMarker(fx.jpeg, 0xDA);
    ASSERT_NE(sof, std::string::npos);
    ASSERT_NE(sos, std::string::npos);
    ASSERT_EQ(fx.jpeg[sof + 10], 1);  // cjpeg numbers components from 1

    std::vector<u8> sof1 = fx.jpeg;
    sof1[sof + 1] = 0xC1;
    JpegDecoded d = DecodeJpeg(sof1);
    ASSERT_TRUE(d.ok);
    EXPECT_LE(JpegMaxDiff(d, fx.reference), 2);

    std::vector<u8> zeroBased = fx.jpeg;
    for (u32 i = 0; i < 3; ++i) {
        zeroBased[sof + 10 + i * 3] -= 1;
        zeroBased[sos + 5 + i * 2] -= 1;
    }
    d = DecodeJpeg(zeroBased);
    ASSERT_TRUE(d.ok);
    EXPECT_LE(JpegMaxDiff(d, fx.reference), 2);

    std::vector<u8> ids134 = fx.jpeg;
    ids134[sof + 13] = 3;
    ids134[sof + 16] = 4;
    EXPECT_FALSE(DecodeJpeg(ids134).probed);

    std::vector<u8> twelveBit = fx.jpeg;
    twelveBit[sof + 4] = 12;
    EXPECT_FALSE(DecodeJpeg(twelveBit).probed);
}

TEST(ImgJpegTest, ProbeRefusesProgressiveAndFourComponents) {
    JpegFixture fx;
    ASSERT_TRUE(fx.Make(16, 16, false, "-progressive"));
    EXPECT_FALSE(DecodeJpeg(fx.jpeg).probed);
    // A CMYK frame header: four components.
    const std::vector<u8> cmyk = {0xFF, 0xD8, 0xFF, 0xC0, 0, 20, 8, 0, 16, 0, 16, 4,
                                  1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0, 4, 0x11, 0};
    EXPECT_FALSE(DecodeJpeg(cmyk).probed);
    const std::vector<u8> notJpeg = {0xFF, 0xD9, 0xFF, 0xC0};
    EXPECT_FALSE(DecodeJpeg(notJpeg).probed);
}

TEST(ImgJpegTest, HugeFramePassesTheProbeAndFailsTheSizeCheck) {
    Testing::CLogCapture log;
    std::vector<u8> f = {0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 0xFF, 0xFF, 0xFF, 0xFF, 3,
                         1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0, 0xFF, 0xD9};
    u32 format = 0, levels = 0;
    ImgDims dims{};
    ASSERT_TRUE(ImgJpegGetInfo(f.data(), u32(f.size()), &format, &dims, &levels));
    EXPECT_EQ(dims.x, 65535u);
    EXPECT_EQ(dims.y, 65535u);
    // The reader must not touch a level this large: hand it a small one under the same dims.
    std::vector<u8> tiny(16, 0xCD);
    ImgDims small{2, 2};
    u8* out[1] = {tiny.data()};
    EXPECT_FALSE(ImgJpegRead(f.data(), u32(f.size()), format, &small, 1, TARGET_PLATFORM_WIN32, out));
    f[7] = 0;  // height 255: the header matches, the size check fails
    f[8] = 2;
    dims = ImgDims{65535, 2};
    std::vector<u8> row(size_t(65535) * 2 * 4, 0xCD);
    out[0] = row.data();
    // 65535 x 2 x 3 passes the size check: the image decodes from missing data as flat grey.
    EXPECT_TRUE(ImgJpegRead(f.data(), u32(f.size()), format, &dims, 1, TARGET_PLATFORM_WIN32, out));
    EXPECT_EQ(log.Utf8Lines(LOG_ERROR), std::vector<std::string>{"Error decoding JPEG data!"});
}

TEST(ImgJpegTest, BrokenTablesFailWithTheLineAndAnOpaqueBlackLevel) {
    JpegFixture fx;
    ASSERT_TRUE(fx.Make(16, 8, false, "-quality 90"));
    struct Case {
        const char* name;
        void (*patch)(std::vector<u8>&);
    };
    const Case cases[] = {
        {"Huffman counts above 256 symbols",
         [](std::vector<u8>& f) {
             const size_t dht = JpegFindMarker(f, 0xC4);
             for (u32 i = 0; i < 16; ++i)
                 f[dht + 5 + i] = 200;
         }},
        {"quantisation precision", [](std::vector<u8>& f) { f[JpegFindMarker(f, 0xDB) + 4] = 0x10; }},
        {"scan Ss", [](std::vector<u8>& f) { f[JpegFindMarker(f, 0xDA) + 11] = 1; }},
        {"scan naming an unknown component", [](std::vector<u8>& f) { f[JpegFindMarker(f, 0xDA) + 5] = 9; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> f = fx.jpeg;
        c.patch(f);
        Testing::CLogCapture log;
        u32 format = 0, levels = 0;
        ImgDims dims{};
        if (!ImgJpegGetInfo(f.data(), u32(f.size()), &format, &dims, &levels))
            continue;  // refused earlier is fine too
        std::vector<u8> level(16 * 8 * 4, 0xCD);
        u8* out[1] = {level.data()};
        EXPECT_FALSE(ImgJpegRead(f.data(), u32(f.size()), format, &dims, 1, TARGET_PLATFORM_WIN32, out));
        EXPECT_EQ(log.Utf8Lines(LOG_ERROR), std::vector<std::string>{"Error decoding JPEG data!"});
        for (size_t i = 0; i < level.size(); ++i)
            ASSERT_EQ(level[i], i % 4 == 3 ? 255 : 0) << i;
    }
}

TEST(ImgJpegTest, TruncatedDataStillFillsTheLevel) {
    JpegFixture fx;
    ASSERT_TRUE(fx.Make(24, 24, false, "-quality 90 -sample 2x2"));
    for (size_t cut : {fx.jpeg.size() - 2, fx.jpeg.size() / 2, JpegFindMarker(fx.jpeg, 0xDA) + 14}) {
        std::vector<u8> f(fx.jpeg.begin(), fx.jpeg.begin() + long(cut));
        const JpegDecoded d = DecodeJpeg(f);
        ASSERT_TRUE(d.probed);
        for (size_t i = 3; i < d.level.size(); i += 4)
            ASSERT_EQ(d.level[i], 255) << cut;
    }
}

}  // namespace
