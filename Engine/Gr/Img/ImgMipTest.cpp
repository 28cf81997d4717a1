#include "Engine/Gr/Img/Img.h"
#include "Engine/Gr/Img/ImgDxt.h"

#include "Services/JobManager/JobManager.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// A chain in one image block with sentinel bytes after every level's tight size.
struct MipChain {
    u32 format;
    ImgDims dims;
    u32 count;
    std::vector<std::vector<u8>> bytes;
    std::vector<u8*> levels;
    MipChain(u32 f, ImgDims d, u32 n) : format(f), dims(d), count(n), bytes(n) {
        for (u32 i = 0; i < n; ++i) {
            bytes[i].assign(ImgCalcLevelBytes(f, d, i) + 16, 0xCD);
            levels.push_back(bytes[i].data());
        }
    }
    bool SentinelsIntact() const {
        for (u32 i = 0; i < count; ++i)
            for (u64 b = bytes[i].size() - 16; b < bytes[i].size(); ++b)
                if (bytes[i][b] != 0xCD)
                    return false;
        return true;
    }
};

u32 MipWord(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

TEST(ImgMipTest, ArgbGroupsWeightedAndPlain) {
    ImgMipStartup();
    struct Row {
        u32 px[4];
        u32 want;
    } rows[] = {
        {{0x10203040, 0x10203040, 0x10000000, 0x10FFFFFF}, 0x10505860},  // equal weights: plain mean
        {{0x00112233, 0x00FFFFFF, 0x00000000, 0xFFC80000}, 0x3FC80000},  // 0, 0, 0, 255
        {{0xFF640000, 0x55C80000, 0xFF640000, 0x55C80000}, 0xAA7D0000},  // unequal weights
        {{0, 0, 0, 0}, 0},
    };
    for (const Row& r : rows) {
        MipChain c(GR_FORMAT_ARGB_8888, {2, 2}, 2);
        std::memcpy(c.levels[0], r.px, 16);
        u32 done = 0;
        ASSERT_TRUE(ImgMipBuild(c.levels.data(), c.format, c.dims, nullptr, 1, 2, false, &done));
        EXPECT_EQ(2u, done);
        EXPECT_EQ(r.want, MipWord(c.levels[1])) << std::hex << r.px[0];
        EXPECT_TRUE(c.SentinelsIntact());
    }
}

TEST(ImgMipTest, OneBitFloatAnd3dc) {
    ImgMipStartup();
    // 1555: one opaque pixel gives its colour with alpha off; two give their mean, alpha on.
    {
        MipChain c(GR_FORMAT_ARGB_1555, {2, 2}, 2);
        const u16 px[4] = {0x8000 | 10 << 10, 0x1234, 0x0000, 0x0421};
        std::memcpy(c.levels[0], px, 8);
        ASSERT_TRUE(ImgMipBuild(c.levels.data(), c.format, c.dims, nullptr, 1, 2, false, nullptr));
        EXPECT_EQ(10u << 10, u32(c.levels[1][0] | c.levels[1][1] << 8));
        const u16 two[4] = {0x8000 | 10 << 10, 0x8000 | 21 << 10 | 3, 0x0000, 0x7FFF};
        std::memcpy(c.levels[0], two, 8);
        ASSERT_TRUE(ImgMipBuild(c.levels.data(), c.format, c.dims, nullptr, 1, 2, false, nullptr));
        EXPECT_EQ(0x8000u | 15u << 10 | 1u, u32(c.levels[1][0] | c.levels[1][1] << 8));
    }
    {
        MipChain c(GR_FORMAT_R_32F, {2, 2}, 2);
        const f32 px[4] = {1.0f, 2.0f, 3.0f, 10.0f};
        std::memcpy(c.levels[0], px, 16);
        ASSERT_TRUE(ImgMipBuild(c.levels.data(), c.format, c.dims, nullptr, 1, 2, false, nullptr));
        f32 out;
        std::memcpy(&out, c.levels[1], 4);
        EXPECT_EQ(4.0f, out);
    }
    // 3DC: each channel by the weighted rule on its own; solid blocks stay.
    {
        MipChain c(GR_FORMAT_3DC, {8, 8}, 2);
        u32 px[16];
        for (u32 b = 0; b < 4; ++b) {
            u8* block = c.levels[0] + 16 * b;
            for (u32& p : px)
                p = (40u + 40 * b) << 24;
            ImgDxtEncodeAlphaInterp(block, px);
            for (u32& p : px)
                p = 200u << 24;
            ImgDxtEncodeAlphaInterp(block + 8, px);
        }
        ASSERT_TRUE(ImgMipBuild(c.levels.data(), c.format, c.dims, nullptr, 1, 2, false, nullptr));
        u32 x[16] = {}, y[16] = {};
        ImgDxtDecodeAlphaInterp(x, c.levels[1]);
        ImgDxtDecodeAlphaInterp(y, c.levels[1] + 8);
        EXPECT_EQ(40u, x[0] >> 24);   // top-left quadrant from block 0
        EXPECT_NEAR(80, int(x[3] >> 24), 120 / 14 + 1);  // top-right from block 1, re-encoded
        EXPECT_EQ(160u, x[15] >> 24); // bottom-right from block 3
        EXPECT_EQ(200u, y[5] >> 24);
        EXPECT_TRUE(c.SentinelsIntact());
    }
}

TEST(ImgMipTest, EdgeShapesAndRefusals) {
    ImgMipStartup();
    {
        MipChain c(GR_FORMAT_L_8, {1, 8}, 4);
        for (u32 i = 0; i < 8; ++i)
            c.levels[0][i] = u8(10 * i);
        ASSERT_TRUE(ImgMipBuild(c.levels.data(), c.format, c.dims, nullptr, 1, 4, false, nullptr));
        EXPECT_EQ(5, c.levels[1][0]);   // (0 + 10 + 1) / 2
        EXPECT_EQ(25, c.levels[1][1]);
        EXPECT_EQ(35, c.levels[3][0]);
        EXPECT_TRUE(c.SentinelsIntact());
    }
    {
        MipChain c(GR_FORMAT_L_8, {8, 1}, 4);
        for (u32 i = 0; i < 8; ++i)
            c.levels[0][i] = u8(10 * i);
        ASSERT_TRUE(ImgMipBuild(c.levels.data(), c.format, c.dims, nullptr, 1, 4, false, nullptr));
        EXPECT_EQ(25, c.levels[1][1]);
        EXPECT_EQ(35, c.levels[3][0]);
        EXPECT_TRUE(c.SentinelsIntact());
    }
    Testing::CLogCapture log;
    {
        MipChain c(GR_FORMAT_ARGB_8888, {6, 6}, 3);
        u32 done = 0;
        EXPECT_FALSE(ImgMipBuild(c.levels.data(), c.format, c.dims, nullptr, 1, 3, false, &done));
        EXPECT_EQ(2u, done);  // 3 x 3 written, not its half
        EXPECT_TRUE(c.SentinelsIntact());
    }
    {
        MipChain c(GR_FORMAT_ARGB_8888, {1, 1}, 2);
        u32 done = 0;
        EXPECT_FALSE(ImgMipBuild(c.levels.data(), c.format, c.dims, nullptr, 1, 2, false, &done));
        EXPECT_EQ(1u, done);
    }
    {
        MipChain c(GR_FORMAT_P_8, {4, 4}, 2);
        EXPECT_FALSE(ImgMipBuild(c.levels.data(), c.format, c.dims, nullptr, 1, 2, false, nullptr));
        MipChain big(GR_FORMAT_L_8, {8192, 1}, 14);
        EXPECT_FALSE(ImgMipBuild(big.levels.data(), big.format, big.dims, nullptr, 1, 14, false, nullptr));
    }
}

TEST(ImgMipTest, DxtChainsEveryFormatAndSmallSizes) {
    ImgMipStartup();
    const u32 formats[] = {GR_FORMAT_DXT1, GR_FORMAT_DXT2, GR_FORMAT_DXT3, GR_FORMAT_DXT4, GR_FORMAT_DXT5,
                           GR_FORMAT_DXTA, GR_FORMAT_DXTL, GR_FORMAT_DXTN, GR_FORMAT_3DC};
    const ImgDims sizes[] = {{16, 16}, {4, 16}, {16, 4}, {2, 8}, {8, 2}, {4, 4}};
    std::mt19937 random(2);
    for (u32 f : formats) {
        for (ImgDims d : sizes) {
            const u32 n = ImgCalcLevelCount(f, d);
            MipChain c(f, d, n);
            for (u64 i = 0; i < c.bytes[0].size() - 16; ++i)
                c.levels[0][i] = u8(random());
            u32 done = 0;
            ASSERT_TRUE(ImgMipBuild(c.levels.data(), f, d, nullptr, 1, n, false, &done)) << f;
            EXPECT_EQ(n, done);
            EXPECT_TRUE(c.SentinelsIntact()) << f << " " << d.x << "x" << d.y;
        }
    }
    // A solid DXT5 image stays solid down the chain.
    MipChain c(GR_FORMAT_DXT5, {16, 16}, 5);
    u32 px[16];
    for (u32 b = 0; b < 16; ++b) {
        for (u32& p : px)
            p = 0x80406080u;
        u32 words[4], count;
        ImgDxtEncodeBlock(words, &count, px, 3, 0);
        std::memcpy(c.levels[0] + 16 * b, words, 16);
    }
    ASSERT_TRUE(ImgMipBuild(c.levels.data(), c.format, c.dims, nullptr, 1, 5, false, nullptr));
    u32 out[16];
    ASSERT_TRUE(ImgDxtDecodeBlock(out, c.levels[4], 3, 0));
    u32 first[16];
    ASSERT_TRUE(ImgDxtDecodeBlock(first, c.levels[0], 3, 0));
    EXPECT_EQ(first[0], out[0]);
}

TEST(ImgMipTest, ServiceEntryAndJobCounts) {
    ImgMipStartup();
    MipChain c(GR_FORMAT_A_8, {2, 2}, 2);
    const u8 px[4] = {0, 1, 2, 3};
    std::memcpy(c.levels[0], px, 4);
    ImgMipGenerate(c.levels.data(), c.format, c.dims, nullptr, 1, 2, 0);
    EXPECT_EQ(2, c.levels[1][0]);
    u32 per[13] = {};
    EXPECT_EQ(7u, ImgDxtMipJobCount(1, 7, 64, 64, per));
    EXPECT_EQ(2u, per[1]);
    EXPECT_EQ(1u, per[6]);
    EXPECT_EQ(2u, ImgDxtMipJobCount(1, 2, 64, 64, nullptr));
}

namespace {

// A random level 0 of `dims` in a chain of `levels`.
MipChain RandomDxt(u32 format, ImgDims dims, u32 levels, u32 seed) {
    MipChain c(format, dims, levels);
    std::mt19937 random(seed);
    for (u64 i = 0; i < c.bytes[0].size() - 16; ++i)
        c.levels[0][i] = u8(random());
    return c;
}

class ImgMipJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        ImgMipStartup();
        JmSetupData setup;
        JmSetupDataInitDefault(&setup);
        setup.jobThreads = 4;
        setup.jobRecords = 32;
        setup.groupRecords = 8;
        JmStartup(&setup);
    }
    void TearDown() override { JmShutdown(); }
};

}  // namespace

TEST(ImgMipTest, JobCounts) {
    ImgMipStartup();
    EXPECT_EQ(7u, ImgMipJobCount(GR_FORMAT_DXT5, 1, 64, 64, 7));
    EXPECT_EQ(1u, ImgMipJobCount(GR_FORMAT_DXT1, 1, 32, 32, 6));
    EXPECT_EQ(1u, ImgMipJobCount(GR_FORMAT_DXT3, 1, 2048, 2048, 12));
    EXPECT_EQ(1u, ImgMipJobCount(GR_FORMAT_ARGB_8888, 1, 2048, 2048, 12));
    EXPECT_EQ(8u + 4 + 2 + 1 + 1 + 1, ImgMipJobCount(GR_FORMAT_DXTN, 1, 256, 256, 7));
}

TEST(ImgMipTest, BandRuleAgainstCpuRule) {
    ImgMipStartup();
    // DXT5: both are the weighted box over decoded pixels and the same encoder: same bytes.
    // DXT1, DXTL, DXTN: one-bit and plain rules on the CPU path differ from the weighted box.
    struct Row {
        u32 format;
        bool same;
    } rows[] = {{GR_FORMAT_DXT5, true}, {GR_FORMAT_DXT1, false}, {GR_FORMAT_DXTL, false}, {GR_FORMAT_DXTN, false}};
    for (const Row& r : rows) {
        MipChain a = RandomDxt(r.format, {64, 128}, 8, 7);
        MipChain b = RandomDxt(r.format, {64, 128}, 8, 7);
        ASSERT_TRUE(ImgMipBuild(a.levels.data(), r.format, a.dims, nullptr, 1, 8, true, nullptr));
        ASSERT_TRUE(ImgMipBuild(b.levels.data(), r.format, b.dims, nullptr, 1, 8, false, nullptr));
        bool equal = true;
        for (u32 l = 1; l < 8; ++l)
            equal = equal && a.bytes[l] == b.bytes[l];
        EXPECT_EQ(r.same, equal) << r.format;
        EXPECT_TRUE(a.SentinelsIntact());
    }
}

TEST_F(ImgMipJobTest, AsyncBandsMatchInlineBands) {
    for (u32 format : {GR_FORMAT_DXT1, GR_FORMAT_DXT5}) {
        const ImgDims dims{64, 256};  // tall and narrow: one or two blocks a row below
        MipChain a = RandomDxt(format, dims, 9, 11);
        MipChain b = RandomDxt(format, dims, 9, 11);
        ASSERT_TRUE(ImgMipBuild(a.levels.data(), format, dims, nullptr, 1, 9, true, nullptr));
        const u32 count = ImgMipJobCount(format, 1, dims.x, dims.y, 9);
        std::vector<JmJob*> jobs(count);
        u32 jobCount = 0, done = 99;
        JmGroup* group = JmGroupCreate();
        ASSERT_TRUE(ImgMipGenerateAsync(b.levels.data(), format, dims, nullptr, 1, 9, group, jobs.data(), &jobCount,
                                        &done));
        EXPECT_EQ(count, jobCount);
        JmGroupWaitAndDestroy(group);
        for (JmJob* job : jobs)
            JmJobFree(job);
        EXPECT_EQ(count, done);
        for (u32 l = 1; l < 9; ++l)
            EXPECT_EQ(a.bytes[l], b.bytes[l]) << format << " level " << l;
        EXPECT_TRUE(b.SentinelsIntact());
    }
}

TEST_F(ImgMipJobTest, AsyncCpuJobSetsDoneFlag) {
    MipChain a(GR_FORMAT_ARGB_8888, {16, 16}, 5), b(GR_FORMAT_ARGB_8888, {16, 16}, 5);
    std::mt19937 random(4);
    for (u64 i = 0; i < a.bytes[0].size() - 16; ++i)
        a.levels[0][i] = b.levels[0][i] = u8(random());
    ASSERT_TRUE(ImgMipBuild(a.levels.data(), a.format, a.dims, nullptr, 1, 5, true, nullptr));
    JmJob* job = nullptr;
    u32 count = 0, done = 5;
    JmGroup* group = JmGroupCreate();
    ASSERT_TRUE(ImgMipGenerateAsync(b.levels.data(), b.format, b.dims, nullptr, 1, 5, group, &job, &count, &done));
    EXPECT_EQ(1u, count);
    JmGroupWaitAndDestroy(group);
    JmJobFree(job);
    EXPECT_EQ(1u, done);
    for (u32 l = 1; l < 5; ++l)
        EXPECT_EQ(a.bytes[l], b.bytes[l]);
}
