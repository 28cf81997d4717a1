// The whole-file readers registered in the buffered decode path.
#include "Engine/Gr/Img/Img.h"
#include "Engine/Gr/Img/ImgBmp.h"
#include "Engine/Gr/Img/ImgGif.h"
#include "Engine/Gr/Img/ImgJpeg.h"
#include "Engine/Gr/Img/ImgPcx.h"
#include "Engine/Gr/Img/ImgPsd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct BufferedResult {
    u32 headerStep = IMG_DECODE_ERROR, doneStep = IMG_DECODE_ERROR;
    u32 format = GR_FORMATS;
    ImgDims dims{};
    std::string error;
    std::vector<u8> level;
};

BufferedResult DecodeBuffered(const std::vector<u8>& file) {
    ImgDecoder d{};
    d.in = file.data();
    d.inAvail = u32(file.size());
    d.fileSize = u32(file.size());
    d.platform = TARGET_PLATFORM_WIN32;
    ImgDecodeInit(&d);
    d.in = file.data();
    d.inAvail = u32(file.size());
    BufferedResult r;
    r.headerStep = ImgDecodeStep(&d);
    if (r.headerStep == IMG_DECODE_HEADER) {
        r.format = d.format;
        r.dims = d.dims;
        r.level.assign(size_t(d.dims.x) * d.dims.y * ImgFmtGetBitsPerPixel(d.format) / 8, 0xCD);
        u8* out[1] = {r.level.data()};
        d.out = out;
        r.doneStep = ImgDecodeStep(&d);
    }
    if (d.error)
        r.error = d.error;
    ImgDecodeRelease(&d);
    return r;
}

void RegisterAll() {
    ImgBmpRegister();
    ImgPcxRegister();
    ImgGifRegister();
    ImgJpegRegister();
    ImgPsdRegister();
}

TEST(ImgReadersTest, EachWrittenFileDecodesThroughTheBufferedPath) {
    RegisterAll();
    const ImgDims dims{6, 4};
    std::vector<u8> rgb(6 * 4 * 3), grey(6 * 4);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = u8(i * 5);
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = u8(i * 9);
    struct Case {
        const char* name;
        bool (*write)(const u8* const*, u32, ImgDims, u32, std::vector<u8>*, u32, u32);
        u32 format;
        const std::vector<u8>* pixels;
    };
    const Case cases[] = {
        {"bmp", &ImgBmpWrite, GR_FORMAT_RGB_888, &rgb},
        {"pcx", &ImgPcxWrite, GR_FORMAT_RGB_888, &rgb},
        {"pcx grey", &ImgPcxWrite, GR_FORMAT_L_8, &grey},
        {"psd", &ImgPsdWrite, GR_FORMAT_RGB_888, &rgb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const u8* levels[1] = {c.pixels->data()};
        std::vector<u8> file;
        ASSERT_TRUE(c.write(levels, c.format, dims, 1, &file, TARGET_PLATFORM_WIN32, 0));
        const BufferedResult r = DecodeBuffered(file);
        ASSERT_EQ(r.headerStep, u32(IMG_DECODE_HEADER)) << r.error;
        EXPECT_EQ(r.doneStep, u32(IMG_DECODE_DONE));
        EXPECT_EQ(r.format, c.format);
        EXPECT_EQ(r.level, *c.pixels);
    }
    // A GIF's indices come back through its grey ramp.
    const u8* levels[1] = {grey.data()};
    std::vector<u8> gif;
    std::vector<u8> padded(grey);
    padded.resize(grey.size() * 3);
    levels[0] = padded.data();
    ASSERT_TRUE(ImgGifWrite(levels, GR_FORMAT_RGB_888, dims, 1, &gif, TARGET_PLATFORM_WIN32, 0));
    const BufferedResult r = DecodeBuffered(gif);
    ASSERT_EQ(r.doneStep, u32(IMG_DECODE_DONE));
    for (size_t i = 0; i < grey.size(); ++i)
        ASSERT_EQ(r.level[i * 3], grey[i]);
}

TEST(ImgReadersTest, RefusedFilesEndAsUnknownFormat) {
    RegisterAll();
    // An indexed PSD and a 256-colour PCX are refused by their probes and by every other one.
    std::vector<u8> psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 8, 0, 2,
                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
    BufferedResult r = DecodeBuffered(psd);
    EXPECT_EQ(r.headerStep, u32(IMG_DECODE_ERROR));
    EXPECT_EQ(r.error, "Unknown image file format");
    std::vector<u8> pcx(128 + 4 + 769, 0);
    pcx[0] = 10, pcx[1] = 5, pcx[2] = 1, pcx[3] = 8, pcx[8] = 1, pcx[10] = 1, pcx[65] = 1, pcx[66] = 2, pcx[68] = 1;
    pcx[128 + 4] = 12;
    r = DecodeBuffered(pcx);
    EXPECT_EQ(r.error, "Unknown image file format");
}

}  // namespace
