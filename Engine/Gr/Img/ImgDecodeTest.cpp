#include "Engine/Gr/Img/Img.h"
#include "Engine/Gr/Img/Testing/ImgTesting.h"

#include "Core/Basics/Mem.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using ImgTesting::CFakeReaders;

ImgDecoder MakeDecoder(const std::vector<u8>& file, u32 fileSize, u32 platform = TARGET_PLATFORM_WIN32) {
    ImgDecoder d{};
    std::memset(&d, 0xCD, sizeof(d));
    d.in = file.data();
    d.inAvail = 0;
    d.fileSize = fileSize;
    d.platform = platform;
    ImgDecodeInit(&d);
    return d;
}

std::vector<u8> SomeFile(u32 size, u8 first = 'B') {
    std::vector<u8> f(size);
    for (u32 i = 0; i < size; ++i)
        f[i] = u8(first + i * 7);
    return f;
}

TEST(ImgDecodeTest, InitSetsUnknownStateAndKeepsCallerFields) {
    const std::vector<u8> file = SomeFile(8);
    ImgDecoder d = MakeDecoder(file, 8, 3);
    EXPECT_EQ(d.in, file.data());
    EXPECT_EQ(d.fileSize, 8u);
    EXPECT_EQ(d.platform, 3u);
    EXPECT_EQ(d.kind, 3u);
    EXPECT_EQ(d.format, u32(GR_FORMATS));
    EXPECT_EQ(d.fileType, -1);
    EXPECT_EQ(d.staging, nullptr);
    EXPECT_EQ(d.out, nullptr);
    EXPECT_EQ(d.error, nullptr);
    EXPECT_EQ(d.consumed + d.gathered + d.pendingCount + d.level + d.levels + d.tiled, 0u);
    ImgDecodeRelease(&d);
}

TEST(ImgDecodeTest, OneBytePerCallGathersThenDetectsInTheSameCall) {
    CFakeReaders fakes;
    fakes.acceptSlot = IMG_READER_BMP;
    const std::vector<u8> file = SomeFile(6);
    ImgDecoder d = MakeDecoder(file, 6);
    for (u32 i = 0; i < 3; ++i) {
        d.inAvail = 1;
        EXPECT_EQ(ImgDecodeStep(&d), IMG_DECODE_NEED_INPUT);
        EXPECT_EQ(d.gathered, i + 1);
        EXPECT_EQ(d.fileType, -1);
        EXPECT_EQ(d.inAvail, 0u);
    }
    d.inAvail = 1;
    // The fourth byte completes the signature; the buffered step then takes the four bytes.
    EXPECT_EQ(ImgDecodeStep(&d), IMG_DECODE_NEED_INPUT);
    EXPECT_EQ(d.fileType, 2);
    EXPECT_EQ(d.gathered, 4u);
    EXPECT_EQ(d.consumed, 4u);
    d.inAvail = 2;
    EXPECT_EQ(ImgDecodeStep(&d), IMG_DECODE_HEADER);
    EXPECT_EQ(d.consumed, 6u);
    ImgDecodeRelease(&d);
}

TEST(ImgDecodeTest, WholeFileThroughTheBmpSlot) {
    CFakeReaders fakes;
    fakes.acceptSlot = IMG_READER_BMP;
    const std::vector<u8> file = SomeFile(64);
    ImgDecoder d = MakeDecoder(file, 64);
    d.inAvail = 64;
    EXPECT_EQ(ImgDecodeStep(&d), IMG_DECODE_HEADER);
    EXPECT_EQ(d.kind, 0u);
    EXPECT_EQ(d.format, u32(GR_FORMAT_ARGB_8888));
    EXPECT_EQ(d.dims.x, 4u);
    EXPECT_EQ(d.levels, 1u);
    // Still no output: the header again.
    EXPECT_EQ(ImgDecodeStep(&d), IMG_DECODE_HEADER);
    void* image = ImgMemAlloc(GR_FORMAT_ARGB_8888, d.dims, 1);
    d.out = static_cast<u8**>(image);
    EXPECT_EQ(ImgDecodeStep(&d), IMG_DECODE_DONE);
    EXPECT_EQ(ImgDecodeStep(&d), IMG_DECODE_DONE);
    ASSERT_EQ(fakes.reads.size(), 1u);
    EXPECT_EQ(fakes.reads[0].slot, u32(IMG_READER_BMP));
    EXPECT_EQ(fakes.reads[0].size, 64u);
    EXPECT_EQ(fakes.reads[0].format, u32(GR_FORMAT_ARGB_8888));
    EXPECT_EQ(fakes.reads[0].levels, 1u);
    EXPECT_EQ(fakes.reads[0].platform, u32(TARGET_PLATFORM_WIN32));
    EXPECT_EQ(fakes.reads[0].out, d.out);
    // The reader saw the whole file, signature bytes included.
    EXPECT_EQ(std::memcmp(d.out[0], file.data(), 64), 0);
    ImgDecodeRelease(&d);
    ImgMemFree(image);
}

TEST(ImgDecodeTest, ProbesAskedInOrderUntilTheFirstTrue) {
    const u32 cases[] = {IMG_READER_BMP, IMG_READER_JPEG, IMG_READER_TGA};
    for (u32 accept : cases) {
        CFakeReaders fakes;
        fakes.acceptSlot = accept;
        const std::vector<u8> file = SomeFile(16);
        ImgDecoder d = MakeDecoder(file, 16);
        d.inAvail = 16;
        EXPECT_EQ(ImgDecodeStep(&d), IMG_DECODE_HEADER);
        ASSERT_EQ(fakes.probes.size(), accept + 1);
        for (u32 i = 0; i <= accept; ++i)
            EXPECT_EQ(fakes.probes[i].slot, i);
        ImgDecodeRelease(&d);
        EXPECT_TRUE(fakes.reads.empty());
    }
}

TEST(ImgDecodeTest, ThreeByteFileNeverCompletesTheSignature) {
    CFakeReaders fakes;
    const std::vector<u8> file = SomeFile(3);
    ImgDecoder d = MakeDecoder(file, 3);
    d.inAvail = 3;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ImgDecodeStep(&d), IMG_DECODE_NEED_INPUT);
    EXPECT_EQ(d.gathered, 3u);
    EXPECT_EQ(d.fileType, -1);
    ImgDecodeRelease(&d);
}

TEST(ImgDecodeTest, UnknownFormatIsStickyAndSurplusInputStays) {
    CFakeReaders fakes;
    const std::vector<u8> file = SomeFile(40);
    ImgDecoder d = MakeDecoder(file, 30);
    d.inAvail = 40;
    EXPECT_EQ(ImgDecodeStep(&d), IMG_DECODE_ERROR);
    EXPECT_STREQ(d.error, "Unknown image file format");
    EXPECT_EQ(fakes.probes.size(), u32(IMG_READERS));
    EXPECT_EQ(d.inAvail, 10u);
    EXPECT_EQ(d.in, file.data() + 30);
    EXPECT_EQ(d.consumed, 30u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ImgDecodeStep(&d), IMG_DECODE_ERROR);
    EXPECT_EQ(d.inAvail, 10u);
    ImgDecodeRelease(&d);
}

TEST(ImgDecodeTest, ReaderFailureIsAnErrorNotAFinishedImage) {
    CFakeReaders fakes;
    fakes.acceptSlot = IMG_READER_PNG;
    fakes.readResult = false;
    const std::vector<u8> file = SomeFile(32);
    ImgDecoder d = MakeDecoder(file, 32);
    d.inAvail = 32;
    ASSERT_EQ(ImgDecodeStep(&d), IMG_DECODE_HEADER);
    void* image = ImgMemAlloc(GR_FORMAT_ARGB_8888, d.dims, 1);
    d.out = static_cast<u8**>(image);
    EXPECT_EQ(ImgDecodeStep(&d), IMG_DECODE_ERROR);
    EXPECT_STREQ(d.error, "Image decode failed");
    EXPECT_EQ(ImgDecodeStep(&d), IMG_DECODE_ERROR);
    ImgDecodeRelease(&d);
    ImgMemFree(image);
}

TEST(ImgDecodeTest, OversizedFileFailsWithoutEndingTheProcess) {
    CFakeReaders fakes;
    const std::vector<u8> file = SomeFile(8);
    for (u32 size : {u32(MAX_ALLOC), 0xFFFFFFFFu}) {
        ImgDecoder d = MakeDecoder(file, size);
        d.inAvail = 8;
        EXPECT_EQ(ImgDecodeStep(&d), IMG_DECODE_ERROR);
        EXPECT_STREQ(d.error, "Image file too large");
        EXPECT_EQ(ImgDecodeStep(&d), IMG_DECODE_ERROR);
        ImgDecodeRelease(&d);
    }
}

TEST(ImgDecodeTest, DdsSignatureDependsOnPlatformByteOrder) {
    struct Case {
        u32 platform;
        const char* bytes;
        i32 fileType;
    };
    const Case cases[] = {
        {4, " SDD", 1}, {5, " SDD", 1}, {1, " SDD", 2}, {1, "DDS ", 1}, {4, "DDS ", 2}, {1, "ATEX", 0}, {4, "XETA", 0},
    };
    for (const Case& c : cases) {
        CFakeReaders fakes;
        std::vector<u8> file(c.bytes, c.bytes + 4);
        file.resize(12, 0);
        ImgDecoder d = MakeDecoder(file, 12, c.platform);
        d.inAvail = 12;
        ImgDecodeStep(&d);
        EXPECT_EQ(d.fileType, c.fileType) << c.platform << " " << c.bytes;
        if (c.fileType != 2) {
            ASSERT_EQ(fakes.streamInits.size(), 1u);
            // The streaming decoder sees the file from its first byte.
            EXPECT_EQ(d.consumed, 12u);
        }
        ImgDecodeRelease(&d);
        if (c.fileType != 2) {
            EXPECT_EQ(fakes.streamReleases.size(), 1u);
        }
    }
}

TEST(ImgDecodeTest, ReleaseInEveryStateFreesWhatTheRecordHolds) {
    CFakeReaders fakes;
    fakes.acceptSlot = IMG_READER_GIF;
    const std::vector<u8> file = SomeFile(20);
    // Steps before release: none, partial signature, partial file, header, done, failed.
    for (int steps = 0; steps < 6; ++steps) {
        ImgDecoder d = MakeDecoder(file, 20);
        d.staging = MemAlloc(32);
        void* image = nullptr;
        if (steps >= 1) {
            d.inAvail = 2;
            ImgDecodeStep(&d);
        }
        if (steps >= 2) {
            d.inAvail = 8;
            ImgDecodeStep(&d);
        }
        if (steps >= 3) {
            d.inAvail = 10;
            fakes.readResult = steps != 5;
            ASSERT_EQ(ImgDecodeStep(&d), IMG_DECODE_HEADER);
        }
        if (steps >= 4) {
            image = ImgMemAlloc(GR_FORMAT_ARGB_8888, d.dims, 1);
            d.out = static_cast<u8**>(image);
            EXPECT_EQ(ImgDecodeStep(&d), steps == 5 ? IMG_DECODE_ERROR : IMG_DECODE_DONE);
        }
        ImgDecodeRelease(&d);
        EXPECT_EQ(d.staging, nullptr);
        EXPECT_EQ(d.detail, nullptr);
        ImgMemFree(image);
    }
}

TEST(ImgDecodeTest, MisuseAsserts) {
    const std::vector<u8> file = SomeFile(4);
    ImgDecoder d = MakeDecoder(file, 4);
    d.in = nullptr;
    d.inAvail = 1;
    EXPECT_ASSERT(ImgDecodeStep(&d), "decoder->in != NULL || decoder->inAvail == 0");
    d = MakeDecoder(file, 0);
    EXPECT_ASSERT(ImgDecodeStep(&d), "decoder->fileSize > 0");
    for (u32 platform : {0u, 6u}) {
        d = MakeDecoder(file, 4, platform);
        EXPECT_ASSERT(ImgDecodeStep(&d),
                      "decoder->platform > TARGET_PLATFORM_INVALID && decoder->platform < TARGET_PLATFORM_MAX");
    }
    d = MakeDecoder(file, 4);
    d.fileType = 7;
    EXPECT_ASSERT(ImgDecodeStep(&d), "No valid case for switch variable 'decoder->fileType'");
    d.fileType = -1;
    d.tiled = 1;
    EXPECT_ASSERT(ImgDecodeOutputOffset(&d, 16), "!decoder->tiled || decoder->staging");
    d.tiled = 0;
    EXPECT_EQ(ImgDecodeOutputOffset(&d, 16), 16u);
}

}  // namespace
