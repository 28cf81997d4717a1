#include "Engine/Gr/Img/ImgCodec.h"
#include "Engine/Gr/Img/ImgCodecStream.h"
#include "Engine/Gr/Img/Testing/ImgCodecTesting.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

using ImgTesting::Decode;
using ImgTesting::DecodeResult;

struct TgaTiffFixture : ::testing::Test {
    void SetUp() override { ImgCodecStartup(); }
};

bool TgaRunPython(const Testing::CTempDir& dir, const std::string& script) {
    dir.WriteFile("oracle.py", script);
    const std::string command =
        std::string(Testing::Python3()) + " '" + dir.File("oracle.py") + "' '" + dir.Path() + "'";
    return std::system(command.c_str()) == 0;
}

std::vector<u8> TgaEncode(const std::vector<u8>& pixels, u32 format, ImgDims dims) {
    const u8* levels[1] = {pixels.data()};
    TArray<u8> out;
    EXPECT_TRUE(ImgTgaWrite(levels, format, dims, 1, out, TARGET_PLATFORM_WIN32));
    return std::vector<u8>(out.begin(), out.end());
}

std::vector<u8> TiffEncode(const std::vector<u8>& samples, ImgDims dims) {
    const u8* levels[1] = {samples.data()};
    TArray<u8> out;
    EXPECT_TRUE(ImgTiffWrite(levels, GR_FORMAT_R_32F, dims, 1, out, TARGET_PLATFORM_WIN32));
    return std::vector<u8>(out.begin(), out.end());
}

std::vector<u8> FromString(const std::string& s) {
    return std::vector<u8>(s.begin(), s.end());
}

// Rows of runs (lengths 1 to 9) and, below them, noise.
std::vector<u8> TgaPixels(ImgDims dims, u32 pixel, bool runs, std::mt19937& rng) {
    std::vector<u8> out(u64(dims.x) * dims.y * pixel);
    u8 value[4] = {0, 0, 0, 0};
    u32 left = 0;
    for (u64 i = 0; i < u64(dims.x) * dims.y; ++i) {
        if (!runs || !left) {
            for (u8& b : value)
                b = u8(rng());
            left = 1 + rng() % 9;
        }
        --left;
        std::memcpy(out.data() + i * pixel, value, pixel);
    }
    return out;
}

constexpr u32 s_tgaFormats[] = {GR_FORMAT_ARGB_8888, GR_FORMAT_ARGB_1555, GR_FORMAT_RGB_888,
                                GR_FORMAT_RGB_555, GR_FORMAT_L_8, GR_FORMAT_A_8};

}  // namespace

// ---- TGA ------------------------------------------------------------------------------------

TEST_F(TgaTiffFixture, TgaWriterThenReaderForEveryFormat) {
    std::mt19937 rng(12);
    for (u32 format : s_tgaFormats) {
        for (bool runs : {true, false}) {
            const ImgDims dims{37, 11};
            const u32 pixel = ImgFmtGetBitsPerPixel(format) / 8;
            const std::vector<u8> pixels = TgaPixels(dims, pixel, runs, rng);
            const std::vector<u8> file = TgaEncode(pixels, format, dims);
            EXPECT_EQ(bool(file[2] & 8), runs) << format;
            EXPECT_EQ(file[2] & 7, pixel > 1 ? 2 : 3);
            const DecodeResult r = Decode(file, 16);
            ASSERT_EQ(r.last, u32(IMG_DECODE_DONE)) << r.error;
            EXPECT_EQ(r.format, format);
            EXPECT_EQ(r.Level(0), pixels) << format << " runs " << runs;
        }
    }
}

TEST_F(TgaTiffFixture, TgaRunLengthPackets) {
    // Two equal pixels: a repeat packet; one pixel: a raw packet; 200 equal: 128 + 72.
    std::vector<u8> row(203, 9);
    row[0] = 1;
    row[1] = 1;
    row[2] = 2;
    std::vector<u8> file = TgaEncode(row, GR_FORMAT_L_8, ImgDims{203, 1});
    ASSERT_EQ(file[2], 3 | 8);
    const std::vector<u8> expected = {0x81, 1, 0x00, 2, 0xFF, 9, 0xC7, 9};
    EXPECT_EQ(std::vector<u8>(file.begin() + 18, file.end() - 26), expected);
    // Footer: two zero offsets and the signature with its zero byte.
    EXPECT_EQ(0, std::memcmp(file.data() + file.size() - 18, "TRUEVISION-XFILE.", 18));
    EXPECT_EQ(ImgStream::Le32(file.data() + file.size() - 26), 0u);
    // No pair anywhere: the coded rows are longer than the raw ones, so the rows go raw.
    std::vector<u8> noise(64);
    for (u32 i = 0; i < 64; ++i)
        noise[i] = u8(i);
    file = TgaEncode(noise, GR_FORMAT_L_8, ImgDims{16, 4});
    EXPECT_EQ(file[2], 3);
    EXPECT_EQ(file.size(), 18 + 64 + 26u);
    // Bottom row first.
    EXPECT_EQ(file[18], 48);
}

TEST_F(TgaTiffFixture, TgaProbeEdgeCases) {
    auto header = [](u8 type, u8 depth, u8 desc, u32 w = 2, u32 h = 2) {
        std::vector<u8> f(18, 0);
        f[2] = type;
        f[12] = u8(w);
        f[14] = u8(h);
        f[16] = depth;
        f[17] = desc;
        return f;
    };
    struct Case {
        const char* name;
        std::vector<u8> file;
        bool accepted;
        u32 format;
    };
    std::vector<Case> cases = {
        {"short", std::vector<u8>(17, 0), false, 0},
        {"colour-mapped", header(1, 8, 0), false, 0},
        {"kind 2 depth 12", header(2, 12, 0), false, 0},
        {"kind 3 depth 16", header(3, 16, 0), false, 0},
        {"kind 4", header(4, 8, 0), false, 0},
        {"alpha 9", header(2, 32, 9), false, 0},
        {"alpha over depth", header(3, 8, 9), false, 0},
        {"depth 24 alpha 2", header(2, 24, 2), false, 0},
        {"zero width", header(2, 32, 8, 0, 2), false, 0},
        {"pixels missing", header(2, 32, 8), false, 0},
        {"32", header(2, 32, 8), true, GR_FORMAT_ARGB_8888},
        {"24", header(2, 24, 0), true, GR_FORMAT_RGB_888},
        {"16 alpha", header(2, 16, 1), true, GR_FORMAT_ARGB_1555},
        {"16", header(2, 16, 0), true, GR_FORMAT_RGB_555},
        {"15", header(2, 15, 0), true, GR_FORMAT_RGB_555},
        {"8 alpha", header(3, 8, 8), true, GR_FORMAT_A_8},
        {"8", header(3, 8, 0), true, GR_FORMAT_L_8},
        {"rle needs no pixels", header(10, 32, 8), true, GR_FORMAT_ARGB_8888},
    };
    for (Case& c : cases)
        if (c.accepted)
            c.file.resize(c.file.size() + 2 * 2 * 4, 0);
    // Colour map checks (a true-colour file may carry a map).
    auto mapped = [&](u32 first, u32 length, u8 bits) {
        std::vector<u8> f = header(2, 8, 0);
        f[1] = 1;
        ImgStream::Put16(&f[3], first);
        ImgStream::Put16(&f[5], length);
        f[7] = bits;
        f.resize(18 + 3 * 256 + 4, 0);
        return f;
    };
    cases.push_back({"map length 0", mapped(0, 0, 24), false, 0});
    cases.push_back({"map past 256", mapped(200, 57, 24), false, 0});
    cases.push_back({"map entry 8", mapped(0, 16, 8), false, 0});
    cases.push_back({"map fine", mapped(0, 16, 24), true, GR_FORMAT_L_8});
    for (const Case& c : cases) {
        u32 format = GR_FORMATS, levels = 0;
        ImgDims dims{0, 0};
        EXPECT_EQ(ImgTgaGetInfo(c.file.data(), u32(c.file.size()), &format, &dims, &levels), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(format, c.format) << c.name;
            EXPECT_EQ(levels, 1u);
        }
    }
    // Through the front end a colour-mapped file is no image any reader takes.
    std::vector<u8> cm = header(1, 8, 0);
    cm[1] = 1;
    cm[5] = 2;
    cm[7] = 24;
    cm.resize(18 + 6 + 4, 0);
    EXPECT_EQ(Decode(cm).error, "Unknown image file format");
}

TEST_F(TgaTiffFixture, TgaFooterOffsetsInsideThePixelDataAreRefused) {
    std::mt19937 rng(2);
    const std::vector<u8> pixels = TgaPixels(ImgDims{8, 8}, 4, false, rng);
    const std::vector<u8> good = TgaEncode(pixels, GR_FORMAT_ARGB_8888, ImgDims{8, 8});
    u32 format, levels;
    ImgDims dims;
    ASSERT_TRUE(ImgTgaGetInfo(good.data(), u32(good.size()), &format, &dims, &levels));
    struct Case {
        u32 ext, dev;
        bool accepted;
    } cases[] = {{18 + 100, 0, false}, {0, 18 + 255, false}, {18 + 256, 0, true},
                 {u32(good.size()), 0, true}, {u32(good.size()) + 1, 0, false}};
    for (const Case& c : cases) {
        std::vector<u8> f = good;
        ImgStream::Put32(f.data() + f.size() - 26, c.ext);
        ImgStream::Put32(f.data() + f.size() - 22, c.dev);
        EXPECT_EQ(ImgTgaGetInfo(f.data(), u32(f.size()), &format, &dims, &levels), c.accepted) << c.ext << " " << c.dev;
    }
}

// Run-length data that ends early: what is missing reads as zero, nothing past the data is read.
TEST_F(TgaTiffFixture, TgaTruncatedRunLengthDataStopsAtItsEnd) {
    std::vector<u8> f(18, 0);
    f[2] = 10;
    f[12] = 4;
    f[14] = 2;
    f[16] = 32;
    f[17] = 0x28;
    f.insert(f.end(), {0x82, 1, 2, 3, 4, 0x03, 9, 9});  // 3 repeats, then a raw packet cut short
    const DecodeResult r = Decode(f);
    ASSERT_EQ(r.last, u32(IMG_DECODE_DONE));
    std::vector<u8> expected(32, 0);
    for (u32 i = 0; i < 3; ++i)
        std::memcpy(expected.data() + 4 * i, "\x01\x02\x03\x04", 4);
    expected[12] = 9;
    expected[13] = 9;
    EXPECT_EQ(r.Level(0), expected);
}

// The same image stored in each of the four orders decodes alike.
TEST_F(TgaTiffFixture, TgaOrientationsDecodeAlike) {
    std::vector<u8> image(15);
    for (u32 i = 0; i < 15; ++i)
        image[i] = u8(10 + i);
    for (u8 desc : {0x00, 0x10, 0x20, 0x30}) {
        std::vector<u8> f(18, 0);
        f[2] = 3;
        f[12] = 5;
        f[14] = 3;
        f[16] = 8;
        f[17] = desc;
        for (u32 row = 0; row < 3; ++row) {
            const u32 y = (desc & 0x20) ? row : 2 - row;
            for (u32 col = 0; col < 5; ++col) {
                const u32 x = (desc & 0x10) ? 4 - col : col;
                f.push_back(image[y * 5 + x]);
            }
        }
        const DecodeResult r = Decode(f);
        ASSERT_EQ(r.last, u32(IMG_DECODE_DONE));
        EXPECT_EQ(r.Level(0), image) << int(desc);
    }
}

TEST_F(TgaTiffFixture, TgaWriterRefusals) {
    const std::vector<u8> px(64 * 8, 0);
    const u8* levels[2] = {px.data(), px.data()};
    for (u32 format : {GR_FORMAT_ARGB_4444, GR_FORMAT_RGB_565, GR_FORMAT_DXT1, GR_FORMAT_R_32F}) {
        TArray<u8> out;
        EXPECT_FALSE(ImgTgaWrite(levels, format, ImgDims{4, 4}, 1, out, TARGET_PLATFORM_WIN32));
        EXPECT_EQ(out.Count(), 0u);
    }
    TArray<u8> out;
    EXPECT_FALSE(ImgTgaWrite(levels, GR_FORMAT_L_8, ImgDims{4, 4}, 2, out, TARGET_PLATFORM_WIN32));
    EXPECT_ASSERT(ImgTgaWrite(levels, GR_FORMAT_L_8, ImgDims{4, 4}, 1, out, 4), "platform == TARGET_PLATFORM_WIN32");
}

// Pillow reads our raw and run-length files of every format; we read Pillow's and ImageMagick's
// files bottom-up, top-down and right to left.
TEST_F(TgaTiffFixture, TgaAgainstPillowAndImageMagick) {
    Testing::CTempDir dir;
    std::mt19937 rng(40);
    const ImgDims dims{16, 8};
    std::vector<std::pair<std::string, std::pair<u32, std::vector<u8>>>> ours;
    for (u32 format : s_tgaFormats) {
        for (bool runs : {true, false}) {
            const std::vector<u8> pixels = TgaPixels(dims, ImgFmtGetBitsPerPixel(format) / 8, runs, rng);
            const std::vector<u8> file = TgaEncode(pixels, format, dims);
            ASSERT_EQ(bool(file[2] & 8), runs);
            const std::string name = "ours" + std::to_string(format) + (runs ? "r" : "u");
            dir.WriteFile(name + ".tga", std::string(file.begin(), file.end()));
            ours.push_back({name, {format, pixels}});
        }
    }
    std::string list;
    for (const auto& o : ours)
        list += "'" + o.first + "',";
    ASSERT_TRUE(TgaRunPython(dir, R"(
import sys, subprocess
from PIL import Image
d = sys.argv[1]
for name in [)" + list + R"(]:
    im = Image.open(f"{d}/{name}.tga")
    open(f"{d}/{name}.rgba", "wb").write(im.convert("RGBA").tobytes())
pix = bytes((i * 7 + 3) & 255 for i in range(16 * 8 * 4))
open(f"{d}/pattern.rgba", "wb").write(pix)
im = Image.frombytes("RGBA", (16, 8), pix)
im.save(f"{d}/pil_bottom.tga")
im.save(f"{d}/pil_top.tga", orientation=1)
im.save(f"{d}/pil_rle.tga", compression="tga_rle")
im.convert("L").save(f"{d}/pil_l.tga", compression="tga_rle", orientation=1)
open(f"{d}/pil_l.raw", "wb").write(im.convert("L").tobytes())
for o in ["TopLeft", "TopRight", "BottomLeft", "BottomRight"]:
    for c in ["None", "RLE"]:
        subprocess.check_call(["/usr/bin/convert", "-size", "16x8", "-depth", "8", f"rgba:{d}/pattern.rgba",
                               "-orient", o, "-compress", c, f"{d}/im_{o}_{c}.tga"])
        # ImageMagick keeps the right-to-left bit as a label; its oriented reading is the truth.
        subprocess.check_call(["/usr/bin/convert", f"{d}/im_{o}_{c}.tga", "-auto-orient", "-depth", "8",
                               f"rgba:{d}/im_{o}_{c}.rgba"])
)"));
    for (const auto& o : ours) {
        const u32 format = o.second.first;
        const std::vector<u8>& px = o.second.second;
        const std::string got = dir.ReadFile(o.first + ".rgba");
        ASSERT_EQ(got.size(), 16 * 8 * 4u) << o.first;
        for (u32 i = 0; i < 16 * 8; ++i) {
            const u8* g = reinterpret_cast<const u8*>(got.data()) + 4 * i;
            u32 r, gr, b, a = 255;
            switch (format) {
            case GR_FORMAT_ARGB_8888: b = px[4 * i]; gr = px[4 * i + 1]; r = px[4 * i + 2]; a = px[4 * i + 3]; break;
            case GR_FORMAT_RGB_888: b = px[3 * i]; gr = px[3 * i + 1]; r = px[3 * i + 2]; break;
            case GR_FORMAT_L_8:
            case GR_FORMAT_A_8: r = gr = b = px[i]; break;  // Pillow reads grey either way
            default: {
                const u32 v = ImgStream::Le16(&px[2 * i]);
                r = (v >> 10) & 31;
                gr = (v >> 5) & 31;
                b = v & 31;
                // Pillow widens 5-bit channels; compare their top five bits.
                ASSERT_EQ(u32(g[0] >> 3), r) << o.first << " " << i;
                ASSERT_EQ(u32(g[1] >> 3), gr);
                ASSERT_EQ(u32(g[2] >> 3), b);
                continue;
            }
            }
            ASSERT_EQ(g[0], r) << o.first << " " << i;
            ASSERT_EQ(g[1], gr) << o.first << " " << i;
            ASSERT_EQ(g[2], b) << o.first << " " << i;
            ASSERT_EQ(g[3], a) << o.first << " " << i;
        }
    }
    const std::string pattern = dir.ReadFile("pattern.rgba");
    std::vector<std::string> theirs = {"pil_bottom", "pil_top", "pil_rle", "pil_l"};
    for (const char* o : {"TopLeft", "TopRight", "BottomLeft", "BottomRight"})
        for (const char* c : {"None", "RLE"})
            theirs.push_back(std::string("im_") + o + "_" + c);
    for (const std::string& name : theirs) {
        const std::vector<u8> file = FromString(dir.ReadFile(name + ".tga"));
        const DecodeResult r = Decode(file, 9);
        ASSERT_EQ(r.last, u32(IMG_DECODE_DONE)) << name << " " << r.error;
        const bool grey = name == "pil_l";
        const std::string truth = name.rfind("im_", 0) == 0 ? dir.ReadFile(name + ".rgba") : pattern;
        ASSERT_EQ(truth.size(), 16 * 8 * 4u);
        EXPECT_EQ(r.format, grey ? GR_FORMAT_L_8 : GR_FORMAT_ARGB_8888) << name;
        if (grey) {
            EXPECT_EQ(r.Level(0), FromString(dir.ReadFile("pil_l.raw")));
            continue;
        }
        for (u32 i = 0; i < 16 * 8; ++i) {
            const u8* p = r.Level(0).data() + 4 * i;
            ASSERT_EQ(p[0], u8(truth[4 * i + 2])) << name << " " << i;
            ASSERT_EQ(p[1], u8(truth[4 * i + 1])) << name << " " << i;
            ASSERT_EQ(p[2], u8(truth[4 * i + 0])) << name << " " << i;
            ASSERT_EQ(p[3], u8(truth[4 * i + 3])) << name << " " << i;
        }
    }
}

// ---- TIFF -----------------------------------------------------------------------------------

namespace {

std::vector<u8> FloatSamples(ImgDims dims) {
    std::vector<u8> out(u64(dims.x) * dims.y * 4);
    for (u32 i = 0; i < dims.x * dims.y; ++i) {
        const f32 v = f32(i) * 0.25f - 3.5f;
        std::memcpy(out.data() + 4 * i, &v, 4);
    }
    return out;
}

}  // namespace

TEST_F(TgaTiffFixture, TiffWriterLayoutAndReadBack) {
    const ImgDims dims{3, 17};  // taller than wide
    const std::vector<u8> samples = FloatSamples(dims);
    const std::vector<u8> file = TiffEncode(samples, dims);
    ASSERT_EQ(file.size(), 146 + samples.size());
    EXPECT_EQ(ImgStream::Le16(file.data() + 8), 10u);
    for (u32 i = 130; i < 146; ++i)
        EXPECT_EQ(file[i], 0) << i;  // the eleventh slot and the next-directory offset
    EXPECT_EQ(ImgStream::Le16(file.data() + 10 + 12 * 5), 273u);
    EXPECT_EQ(ImgStream::Le32(file.data() + 10 + 12 * 5 + 8), 146u);
    const DecodeResult r = Decode(file, 11);
    ASSERT_EQ(r.last, u32(IMG_DECODE_DONE)) << r.error;
    EXPECT_EQ(r.format, GR_FORMAT_R_32F);
    EXPECT_EQ(r.Level(0), samples);
    TArray<u8> out;
    const u8* levels[1] = {samples.data()};
    EXPECT_FALSE(ImgTiffWrite(levels, GR_FORMAT_R_16F, dims, 1, out, TARGET_PLATFORM_WIN32));
    EXPECT_FALSE(ImgTiffWrite(levels, GR_FORMAT_R_32F, dims, 2, out, TARGET_PLATFORM_WIN32));
}

// Offsets of the directory, the strip table and the strips are checked against the data.
TEST_F(TgaTiffFixture, TiffOffsetsOutsideTheDataAreNeverRead) {
    const ImgDims dims{4, 6};
    const std::vector<u8> samples = FloatSamples(dims);
    const std::vector<u8> good = TiffEncode(samples, dims);
    u32 format, levels;
    ImgDims d;
    auto entry = [](std::vector<u8>& f, u32 index) { return f.data() + 10 + 12 * index; };
    {
        std::vector<u8> f = good;
        ImgStream::Put32(f.data() + 4, u32(f.size()) - 1);  // directory past the end
        EXPECT_FALSE(ImgTiffGetInfo(f.data(), u32(f.size()), &format, &d, &levels));
        f = good;
        ImgStream::Put16(f.data() + 8, 2000);  // entries past the end
        EXPECT_FALSE(ImgTiffGetInfo(f.data(), u32(f.size()), &format, &d, &levels));
        f = good;
        ImgStream::Put16(f.data() + 8, 0);
        EXPECT_FALSE(ImgTiffGetInfo(f.data(), u32(f.size()), &format, &d, &levels));
    }
    // A strip partly outside: what lies inside is copied, the rest is zero.
    {
        std::vector<u8> f = good;
        ImgStream::Put32(entry(f, 5) + 8, u32(f.size()) - 10);
        const DecodeResult r = Decode(f);
        ASSERT_EQ(r.last, u32(IMG_DECODE_DONE));
        std::vector<u8> expected(samples.size(), 0);
        std::memcpy(expected.data(), f.data() + f.size() - 10, 10);
        EXPECT_EQ(r.Level(0), expected);
    }
    // Several strips whose table lies past the end: nothing copied; RowsPerStrip 0: one strip.
    {
        std::vector<u8> f = good;
        ImgStream::Put32(entry(f, 5) + 4, 3);
        ImgStream::Put32(entry(f, 5) + 8, u32(f.size()) - 4);
        ImgStream::Put32(entry(f, 7) + 8, 2);
        const DecodeResult r = Decode(f);
        ASSERT_EQ(r.last, u32(IMG_DECODE_DONE));
        EXPECT_EQ(r.Level(0), std::vector<u8>(samples.size(), 0));
        f = good;
        ImgStream::Put32(entry(f, 7) + 8, 0);
        EXPECT_EQ(Decode(f).Level(0), samples);
    }
    // Compression 5 is refused even when every other tag fits.
    std::vector<u8> f = good;
    ImgStream::Put32(entry(f, 3) + 8, 5);
    EXPECT_FALSE(ImgTiffGetInfo(f.data(), u32(f.size()), &format, &d, &levels));
    EXPECT_FALSE(ImgTiffGetInfo(f.data(), 7, &format, &d, &levels));
}

TEST_F(TgaTiffFixture, TiffAgainstTifffilePillowAndTiffinfo) {
    Testing::CTempDir dir;
    const ImgDims dims{7, 19};
    const std::vector<u8> samples = FloatSamples(dims);
    const std::vector<u8> ours = TiffEncode(samples, dims);
    dir.WriteFile("ours.tif", std::string(ours.begin(), ours.end()));
    ASSERT_TRUE(TgaRunPython(dir, R"(
import sys, subprocess
import numpy as np, tifffile
from PIL import Image
d = sys.argv[1]
expected = (np.arange(7 * 19, dtype=np.float32) * 0.25 - 3.5).reshape(19, 7)
a = tifffile.imread(f"{d}/ours.tif")
assert a.dtype == np.float32 and a.shape == (19, 7) and (a == expected).all(), "tifffile"
im = Image.open(f"{d}/ours.tif")
assert im.mode == "F" and im.size == (7, 19), im.mode
assert (np.asarray(im) == expected).all(), "pillow"
subprocess.check_call(["tiffinfo", f"{d}/ours.tif"], stdout=subprocess.DEVNULL)
tifffile.imwrite(f"{d}/strips.tif", expected, rowsperstrip=5, photometric="minisblack")
tifffile.imwrite(f"{d}/big.tif", expected, byteorder=">", photometric="minisblack")
tifffile.imwrite(f"{d}/half.tif", expected.astype(np.float16), photometric="minisblack")
tifffile.imwrite(f"{d}/rgb.tif", np.stack([expected] * 3, axis=-1), photometric="rgb")
tifffile.imwrite(f"{d}/int.tif", expected.astype(np.int32), photometric="minisblack")
tifffile.imwrite(f"{d}/uint16.tif", expected.astype(np.uint16), photometric="minisblack")
)"));
    {
        const std::vector<u8> file = FromString(dir.ReadFile("strips.tif"));
        const DecodeResult r = Decode(file);
        ASSERT_EQ(r.last, u32(IMG_DECODE_DONE)) << r.error;
        EXPECT_EQ(r.Level(0), samples);
    }
    for (const char* name : {"big.tif", "half.tif", "rgb.tif", "int.tif", "uint16.tif"}) {
        const std::vector<u8> file = FromString(dir.ReadFile(name));
        ASSERT_FALSE(file.empty()) << name;
        u32 format, levels;
        ImgDims d;
        EXPECT_FALSE(ImgTiffGetInfo(file.data(), u32(file.size()), &format, &d, &levels)) << name;
    }
}
