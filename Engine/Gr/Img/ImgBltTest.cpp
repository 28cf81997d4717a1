#include "Engine/Gr/Img/Img.h"
#include "Engine/Gr/Img/ImgBltKernel.h"
#include "Engine/Gr/Img/Testing/ImgTesting.h"

#include "Core/Basics/Mem.h"
#include "Services/JobManager/JobManager.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// An image block of random bytes, freed with the object.
class CImage {
public:
    CImage(u32 format, ImgDims dims, u32 levels, u32 seed) : m_format(format), m_dims(dims) {
        m_block = ImgMemAlloc(format, dims, levels);
        std::mt19937 random(seed);
        u8* bytes = static_cast<u8*>(m_block);
        const u32 size = MemSize(m_block);
        // The level table stays; everything behind it is noise.
        const u32 table = u32(static_cast<u8**>(m_block)[levels - 1] - bytes);
        for (u32 i = table; i < size; ++i)
            bytes[i] = u8(random());
    }
    ~CImage() { ImgMemFree(m_block); }
    CImage(const CImage&) = delete;
    CImage& operator=(const CImage&) = delete;

    u8* const* Bits() const { return static_cast<u8* const*>(m_block); }
    u8* Level(u32 level) const { return Bits()[level]; }
    std::vector<u8> Bytes() const {
        const u8* p = static_cast<const u8*>(m_block);
        return std::vector<u8>(p, p + MemSize(m_block));
    }
    u32 Offset(u32 level) const { return u32(Level(level) - static_cast<u8*>(m_block)); }
    ImgDims Dims() const { return m_dims; }

private:
    u32 m_format;
    ImgDims m_dims;
    void* m_block;
};

u32 Argb(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

class ImgBltTest : public ::testing::Test {
protected:
    void SetUp() override { ImgBltStartup(); }
    ImgTesting::CFakeMipGenerator m_mips;
};

TEST_F(ImgBltTest, OneLevelNeedsNoPowerOfTwoAndTwoLevelsDo) {
    CImage source(GR_FORMAT_ARGB_8888, {3, 5}, 1, 1), dest(GR_FORMAT_ARGB_8888, {7, 9}, 1, 2);
    u32 passes = 0;
    ImgBltLevels(dest.Bits(), GR_FORMAT_ARGB_8888, {2, 3}, {7, 9}, nullptr, source.Bits(), GR_FORMAT_ARGB_8888,
                 {0, 0, 3, 5}, {3, 5}, nullptr, 1, 0, &passes);
    EXPECT_EQ(1u, passes);
    for (u32 y = 0; y < 5; ++y)
        EXPECT_EQ(0, std::memcmp(dest.Level(0) + 28 * (y + 3) + 8, source.Level(0) + 12 * y, 12)) << y;
    CImage dest2(GR_FORMAT_ARGB_8888, {7, 9}, 2, 3);
    EXPECT_ASSERT(ImgBltLevels(dest2.Bits(), GR_FORMAT_ARGB_8888, {0, 0}, {7, 9}, nullptr, source.Bits(),
                               GR_FORMAT_ARGB_8888, {0, 0, 3, 5}, {3, 5}, nullptr, 2, 0, nullptr),
                  "MathIsPow2(destDims.x)");
}

TEST_F(ImgBltTest, ClipsToTheDestination) {
    CImage source(GR_FORMAT_ARGB_8888, {64, 64}, 1, 4), dest(GR_FORMAT_ARGB_8888, {64, 64}, 1, 5);
    const std::vector<u8> before = dest.Bytes();
    ImgBltLevels(dest.Bits(), GR_FORMAT_ARGB_8888, {32, 32}, {64, 64}, nullptr, source.Bits(), GR_FORMAT_ARGB_8888,
                 {0, 0, 64, 64}, {64, 64}, nullptr, 1, 0, nullptr);
    for (u32 y = 0; y < 64; ++y) {
        for (u32 x = 0; x < 64; ++x) {
            const u32 got = Argb(dest.Level(0) + 256 * y + 4 * x);
            const u32 want = x >= 32 && y >= 32 ? Argb(source.Level(0) + 256 * (y - 32) + 4 * (x - 32))
                                                : Argb(before.data() + dest.Offset(0) + 256 * y + 4 * x);
            ASSERT_EQ(want, got) << x << "," << y;
        }
    }
    // A source rectangle past the source asserts and reads nothing past it.
    Testing::CAssertReturns returns;
    ImgBltLevels(dest.Bits(), GR_FORMAT_ARGB_8888, {0, 0}, {64, 64}, nullptr, source.Bits(), GR_FORMAT_ARGB_8888,
                 {0, 0, 80, 64}, {64, 64}, nullptr, 1, 0, nullptr);
    EXPECT_TRUE(Testing::OneReport("sourceRect.x1 <= sourceDims.x"));
}

TEST_F(ImgBltTest, PassCounts) {
    struct Case {
        u32 dest, source, passes;
    };
    const Case cases[] = {{GR_FORMAT_ARGB_4444, GR_FORMAT_RGB_565, 2},
                          {GR_FORMAT_RGB_565, GR_FORMAT_DXT5, 2},
                          {GR_FORMAT_RGB_565, GR_FORMAT_ARGB_8888, 1},
                          {GR_FORMAT_RGB_565, GR_FORMAT_DXT1, 1}};
    for (const Case& c : cases) {
        CImage source(c.source, {8, 8}, 1, 6), dest(c.dest, {8, 8}, 1, 7), reference(c.dest, {8, 8}, 1, 8);
        u32 passes = 0;
        ImgBltLevels(dest.Bits(), c.dest, {0, 0}, {8, 8}, nullptr, source.Bits(), c.source, {0, 0, 8, 8}, {8, 8},
                     nullptr, 1, 0, &passes);
        EXPECT_EQ(c.passes, passes) << c.dest << " " << c.source;
        // The same bytes as expanding then reducing by hand.
        CImage argb(GR_FORMAT_ARGB_8888, {8, 8}, 1, 9);
        ImgBltLevelsFull(argb.Bits(), GR_FORMAT_ARGB_8888, nullptr, source.Bits(), c.source, nullptr, {8, 8}, 1, 0,
                         nullptr);
        ImgBltLevelsFull(reference.Bits(), c.dest, nullptr, argb.Bits(), GR_FORMAT_ARGB_8888, nullptr, {8, 8}, 1, 0,
                         nullptr);
        EXPECT_EQ(0, std::memcmp(reference.Level(0), dest.Level(0), 128)) << c.dest << " " << c.source;
    }
}

TEST_F(ImgBltTest, WholeChainMapsExactlyWithNothingRegenerated) {
    CImage source(GR_FORMAT_ARGB_8888, {256, 256}, 9, 10), dest(GR_FORMAT_ARGB_8888, {256, 256}, 9, 11);
    ImgBltLevels(dest.Bits(), GR_FORMAT_ARGB_8888, {0, 0}, {256, 256}, nullptr, source.Bits(), GR_FORMAT_ARGB_8888,
                 {0, 0, 256, 256}, {256, 256}, nullptr, 9, 0, nullptr);
    EXPECT_TRUE(m_mips.Calls().empty());
    for (u32 level = 0; level < 9; ++level)
        EXPECT_EQ(0, std::memcmp(source.Level(level), dest.Level(level), ImgCalcLevelBytes(2, {256, 256}, level)));
}

TEST_F(ImgBltTest, RegeneratesBandsThenWholeOuterAreas) {
    CImage source(GR_FORMAT_ARGB_8888, {16, 16}, 5, 12), dest(GR_FORMAT_ARGB_8888, {16, 16}, 5, 13);
    ImgBltLevels(dest.Bits(), GR_FORMAT_ARGB_8888, {1, 1}, {16, 16}, nullptr, source.Bits(), GR_FORMAT_ARGB_8888,
                 {1, 1, 5, 5}, {16, 16}, nullptr, 5, 0, nullptr);
    struct Want {
        u32 level, x, y, w, h;
    };
    // Level 1 pitch 32: the bands top, bottom, left and right; then the outer areas of 2 to 4.
    const Want want[] = {{1, 0, 0, 6, 2}, {1, 0, 2, 6, 2}, {1, 0, 1, 2, 2}, {1, 2, 1, 2, 2},
                         {2, 0, 0, 4, 4}, {3, 0, 0, 2, 2}, {4, 0, 0, 2, 2}};
    const std::vector<ImgTesting::MipCall> calls = m_mips.Calls();
    ASSERT_EQ(std::size(want), calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        const Want& w = want[i];
        const u32 pitch = 64 >> w.level;
        EXPECT_EQ(dest.Level(w.level) + pitch * w.y + 4 * w.x, calls[i].dest) << i;
        EXPECT_EQ(dest.Level(w.level - 1) + 2 * pitch * 2 * w.y + 8 * w.x, calls[i].source) << i;
        EXPECT_EQ(w.w, calls[i].dims.x) << i;
        EXPECT_EQ(w.h, calls[i].dims.y) << i;
        EXPECT_EQ(2 * pitch, calls[i].sourcePitch);
        EXPECT_EQ(pitch, calls[i].destPitch);
        EXPECT_EQ(1u, calls[i].provided);
        EXPECT_EQ(2u, calls[i].requested);
        EXPECT_EQ(1u, calls[i].flag);
    }
    // Level 1: only pixel (1, 1) maps exactly, from source level 1 pixel (1, 1).
    EXPECT_EQ(Argb(source.Level(1) + 32 + 4), Argb(dest.Level(1) + 32 + 4));
}

TEST_F(ImgBltTest, ContractBreachesAssert) {
    CImage dxt(GR_FORMAT_DXT1, {16, 16}, 1, 14), argb(GR_FORMAT_ARGB_8888, {16, 16}, 1, 15);
    EXPECT_ASSERT(ImgBltLevels(dxt.Bits(), GR_FORMAT_DXT1, {0, 0}, {16, 16}, nullptr, dxt.Bits(), GR_FORMAT_DXT1,
                               {0, 0, 6, 8}, {16, 16}, nullptr, 1, 0, nullptr),
                  "!(destRect.x1 & destBlockMaskX)");
    EXPECT_ASSERT(ImgBltLevels(dxt.Bits(), GR_FORMAT_DXT1, {4, 2}, {16, 16}, nullptr, dxt.Bits(), GR_FORMAT_DXT1,
                               {0, 0, 8, 8}, {16, 16}, nullptr, 1, 0, nullptr),
                  "!(destRect.y0 & destBlockMaskY)");
    EXPECT_ASSERT(ImgBltLevels(argb.Bits(), GR_FORMAT_ARGB_8888, {0, 0}, {16, 16}, nullptr, argb.Bits(),
                               GR_FORMAT_ARGB_8888, {0, 0, 8, 8}, {16, 16}, nullptr, 1, 6, nullptr),
                  "!(bltFlags & GR_BLT_PRESERVE_DEST_RGB) || !(bltFlags & GR_BLT_PRESERVE_DEST_ALPHA)");
    EXPECT_ASSERT(ImgBltLevels(argb.Bits(), GR_FORMAT_RG_1616F, {0, 0}, {16, 16}, nullptr, argb.Bits(),
                               GR_FORMAT_RG_1616F, {0, 0, 8, 8}, {16, 16}, nullptr, 1, 0, nullptr),
                  "*passOne");
    EXPECT_ASSERT(ImgBltLevels(argb.Bits(), GR_FORMAT_ARGB_8888, {0, 0}, {16, 16}, nullptr, argb.Bits(),
                               GR_FORMAT_ARGB_8888, {0, 0, 8, 8}, {16, 16}, nullptr, 13, 0, nullptr),
                  "levels < MAX_MIP_LEVEL_COUNT");
    ImgServiceSetMipGenerate(nullptr);
    u32 pitches[2] = {64, 32};
    EXPECT_ASSERT(ImgBltRegenerateRect(argb.Bits(), GR_FORMAT_ARGB_8888, {16, 16}, pitches, {1, 1}, 4,
                                       ImgRect{0, 0, 1, 1}, 1),
                  "ImgMipGenerate");
    EXPECT_ASSERT(ImgComposite(ImgCompositeArgs{}), "ImgComposite");
}

TEST_F(ImgBltTest, RegistryHoldsEveryFamilysKernels) {
    // 164 entries over 163 keys: each key finds the member of its family, under its own key.
    u32 found = 0;
    for (u32 d = 0; d < GR_FORMATS; ++d)
        for (u32 s = 0; s < GR_FORMATS; ++s)
            for (u32 f = 0; f < 8; ++f)
                if (const ImgBltKernel* kernel = ImgBltFindKernel(d, s, f)) {
                    ++found;
                    const ImgBltKernel* member = ImgBltPackedKernel(d, s, f);
                    member = member ? member : ImgBltDecodeKernel(d, s, f);
                    member = member ? member : ImgBltEncodeKernel(d, s, f);
                    member = member ? member : ImgBltBlendKernel(d, s, f, d == 25 && s == 25 && f == 3);
                    EXPECT_EQ(kernel, member);
                    EXPECT_EQ(d, kernel->m_key[0]);
                    EXPECT_EQ(s, kernel->m_key[1]);
                    EXPECT_EQ(f, kernel->m_key[2]);
                }
    EXPECT_EQ(163u, found);
    // Pairs without a kernel stay empty.
    const u32 none[][3] = {{10, 10, 0}, {2, 30, 0}, {31, 2, 0}, {19, 2, 0}, {25, 25, 2}};
    for (const auto& key : none)
        EXPECT_EQ(nullptr, ImgBltFindKernel(key[0], key[1], key[2]));
    EXPECT_FALSE(ImgBltWantsJob(0, 1, 2, 2, ImgRect{0, 0, 64, 64}));
    EXPECT_TRUE(ImgBltWantsJob(0, 1, 2, 2, ImgRect{0, 0, 4097, 1}));
    EXPECT_FALSE(ImgBltWantsJob(1, 1, 2, 2, ImgRect{0, 0, 4097, 1}));
}

// ---- Against a brute-force reference ---------------------------------------------------------
struct BruteCase {
    u32 dest, source;
};

// The expected destination after the blit: for every block of every level, the converted source
// where it maps exactly, the box filter of the level above in the rest of the outer area (the fake
// writes 32-bit formats only; others stay), the old bytes elsewhere.
std::vector<u8> Expected(const CImage& dest, const std::vector<u8>& before, u32 destFormat, const CImage& conv,
                         ImgPos pos, ImgRect src, u32 width, u32 height, u32 levels, std::vector<u8> result) {
    std::vector<u8> out = before;
    const ImgDims bd = ImgFmtGetBlockDims(destFormat);
    const u32 blockBytes = ImgFmtGetBitsPerPixel(destFormat) * bd.x * bd.y / 8;
    const bool boxed = blockBytes == 4 && bd.x == 1;
    const i64 ox = i64(src.x0) - pos.x, oy = i64(src.y0) - pos.y;
    for (u32 level = 0; level < levels; ++level) {
        const u32 w = std::max(1u, dest.Dims().x >> level), h = std::max(1u, dest.Dims().y >> level);
        const u32 cw = std::max(1u, conv.Dims().x >> level);
        const u32 pitch = u32(ImgCalcLevelPitch(destFormat, dest.Dims().x, level));
        const u32 convPitch = u32(ImgCalcLevelPitch(destFormat, conv.Dims().x, level));
        const u32 abovePitch = level ? u32(ImgCalcLevelPitch(destFormat, dest.Dims().x, level - 1)) : 0;
        (void)cw;
        const u64 span = u64(bd.x) << level;
        for (u32 by = 0; by < (h + bd.y - 1) / bd.y; ++by) {
            for (u32 bx = 0; bx < (w + bd.x - 1) / bd.x; ++bx) {
                const u64 lx = bx * span, hx = lx + span, ly = by * span, hy = ly + span;
                const bool inside = lx >= pos.x && hx <= pos.x + width && ly >= pos.y && hy <= pos.y + height;
                const bool touches = lx < pos.x + width && hx > pos.x && ly < pos.y + height && hy > pos.y;
                const u32 at = dest.Offset(level) + pitch * by + bx * blockBytes;
                const bool aligned = (i64(lx) + ox) % i64(span) == 0 && (i64(ly) + oy) % i64(span) == 0;
                if (inside && aligned) {
                    const u64 sx = u64(i64(lx) + ox) >> level, sy = u64(i64(ly) + oy) >> level;
                    std::memcpy(out.data() + at, conv.Level(level) + convPitch * (sy / bd.y) + (sx / bd.x) * blockBytes,
                                blockBytes);
                } else if (touches && level && boxed) {
                    const u32 aw = std::max(1u, dest.Dims().x >> (level - 1)), ah = std::max(1u, dest.Dims().y >> (level - 1));
                    ImgTesting::CFakeMipGenerator::Box32(out.data() + at, pitch,
                                                         result.data() + dest.Offset(level - 1) + abovePitch * std::min(2 * by, ah - 1) +
                                                             4 * std::min(2 * bx, aw - 1),
                                                         abovePitch, ImgDims{std::min(2u, aw), std::min(2u, ah)});
                }
            }
        }
    }
    return out;
}

TEST_F(ImgBltTest, AgreesWithABruteForceReference) {
    const BruteCase cases[] = {{GR_FORMAT_ARGB_8888, GR_FORMAT_ARGB_8888}, {GR_FORMAT_XRGB_8888, GR_FORMAT_ARGB_4444},
                               {GR_FORMAT_ARGB_4444, GR_FORMAT_RGB_565},   {GR_FORMAT_L_8, GR_FORMAT_L_8},
                               {GR_FORMAT_DXT1, GR_FORMAT_DXT1},           {GR_FORMAT_DXT5, GR_FORMAT_DXT5}};
    std::mt19937 random(21);
    u32 checked = 0;
    for (u32 round = 0; round < 1500; ++round) {
        const BruteCase& c = cases[round % std::size(cases)];
        const bool blocks = ImgFmtClassify(c.dest) & IMG_FMT_COMPRESSED;
        const u32 minLog = blocks ? 2 : 0;
        auto side = [&] { return 1u << (minLog + random() % (7 - minLog)); };
        const ImgDims dd{side(), side()}, sd{side(), side()};
        const u32 step = blocks ? 4 : 1;
        // A start below the end, and a size of at least one block.
        auto pick = [&](u32 limit) { return u32(random() % (limit / step)) * step; };
        ImgRect src{pick(sd.x), pick(sd.y), 0, 0};
        src.x1 = src.x0 + step + pick(sd.x - src.x0);
        src.y1 = src.y0 + step + pick(sd.y - src.y0);
        const ImgPos pos{pick(dd.x), pick(dd.y)};
        const u32 width = std::min(src.x1 - src.x0, dd.x - pos.x), height = std::min(src.y1 - src.y0, dd.y - pos.y);
        if (!width || !height)
            continue;
        const u32 maxLevels = std::min(ImgCalcLevelCount(c.dest, dd), ImgCalcLevelCount(c.source, sd));
        const u32 levels = 1 + random() % maxLevels;
        SCOPED_TRACE(testing::Message() << "round " << round << " " << c.dest << "<-" << c.source << " dest "
                                        << dd.x << "x" << dd.y << " source " << sd.x << "x" << sd.y << " rect "
                                        << src.x0 << "," << src.y0 << "," << src.x1 << "," << src.y1 << " at "
                                        << pos.x << "," << pos.y << " levels " << levels);
        CImage source(c.source, sd, levels, round * 2 + 1), dest(c.dest, dd, levels, round * 2 + 2);
        CImage conv(c.dest, sd, levels, 0);
        ImgBltLevelsFull(conv.Bits(), c.dest, nullptr, source.Bits(), c.source, nullptr, sd, levels, 0, nullptr);
        const std::vector<u8> before = dest.Bytes();
        ImgBltLevels(dest.Bits(), c.dest, pos, dd, nullptr, source.Bits(), c.source, src, sd, nullptr, levels, 0,
                     nullptr);
        const std::vector<u8> result = dest.Bytes();
        const std::vector<u8> expected = Expected(dest, before, c.dest, conv, pos, src, width, height, levels, result);
        ASSERT_EQ(expected.size(), result.size());
        size_t first = 0;
        while (first < result.size() && result[first] == expected[first])
            ++first;
        ASSERT_EQ(result.size(), first) << "first difference at byte " << first;
        ++checked;
    }
    EXPECT_EQ(1500u, checked);
}

// ---- Jobs ------------------------------------------------------------------------------------
class ImgBltJobTest : public ImgBltTest {
protected:
    void SetUp() override {
        ImgBltTest::SetUp();
        JmSetupData setup;
        JmSetupDataInitDefault(&setup);
        setup.jobThreads = 2;
        setup.jobRecords = 16;
        setup.groupRecords = 8;
        JmStartup(&setup);
    }
    void TearDown() override { JmShutdown(); }
};

TEST_F(ImgBltJobTest, AsyncBlitGivesTheSameBytesAfterItsArgumentsHaveGone) {
    CImage source(GR_FORMAT_RGB_565, {64, 64}, 7, 31), dest(GR_FORMAT_ARGB_4444, {64, 64}, 7, 32),
        reference(GR_FORMAT_ARGB_4444, {64, 64}, 7, 32);
    JmGroup* group = nullptr;
    JmJob* job = nullptr;
    {
        const ImgPos pos{8, 4};
        const ImgDims dims{64, 64};
        const ImgRect rect{4, 8, 60, 64};
        ImgBltLevelsAsync(dest.Bits(), GR_FORMAT_ARGB_4444, pos, dims, source.Bits(), GR_FORMAT_RGB_565, rect, dims, 7,
                          0, &group, &job);
    }
    JmGroupWaitAndDestroy(group);
    EXPECT_TRUE(ImgBltJobDone(job));
    JmJobFree(job);
    ImgBltLevels(reference.Bits(), GR_FORMAT_ARGB_4444, {8, 4}, {64, 64}, nullptr, source.Bits(), GR_FORMAT_RGB_565,
                 {4, 8, 60, 64}, {64, 64}, nullptr, 7, 0, nullptr);
    EXPECT_EQ(reference.Bytes().size(), dest.Bytes().size());
    // The tables differ (their own addresses); the pixels behind them agree.
    const u32 table = dest.Offset(6);
    EXPECT_EQ(0, std::memcmp(reference.Bytes().data() + table, dest.Bytes().data() + table,
                             dest.Bytes().size() - table));
}

TEST_F(ImgBltJobTest, CompositeJobHandsOverAllFivePasses) {
    ImgTesting::CRecordingCompositor compositor;
    u8 destPixels[16], sourcePixels[16], masks[5][4];
    const u8* maskPointers[5];
    u32 shifts[5][5], flags[5];
    for (u32 p = 0; p < 5; ++p) {
        maskPointers[p] = masks[p];
        flags[p] = 0x100 + p;
        for (u32 i = 0; i < 5; ++i)
            shifts[p][i] = p * 10 + i;
    }
    JmGroup* group = JmGroupCreate();
    JmJob* job = JmJobAlloc();
    {
        const u16 pos[2] = {3, 4}, dims[2] = {64, 32};
        ImgCompositeAsync(group, job, destPixels, pos, dims, sourcePixels, ImgRect{1, 2, 3, 4}, 7, 8, 5, maskPointers,
                          shifts, flags);
    }
    JmGroupWaitAndDestroy(group);
    EXPECT_TRUE(ImgCompositeJobDone(job));
    JmJobFree(job);
    const std::vector<ImgCompositeArgs> calls = compositor.Calls();
    ASSERT_EQ(1u, calls.size());
    const ImgCompositeArgs& a = calls[0];
    EXPECT_EQ(destPixels, a.destBits);
    EXPECT_EQ(sourcePixels, a.sourceBits);
    EXPECT_EQ(3, a.destPos[0]);
    EXPECT_EQ(4, a.destPos[1]);
    EXPECT_EQ(64, a.destDims[0]);
    EXPECT_EQ(32, a.destDims[1]);
    EXPECT_EQ(3u, a.sourceRect.x1);
    EXPECT_EQ(7, a.option1);
    EXPECT_EQ(8, a.option2);
    ASSERT_EQ(5u, a.passCount);
    for (u32 p = 0; p < 5; ++p) {
        EXPECT_EQ(masks[p], a.masks[p]);
        EXPECT_EQ(0x100 + p, a.passFlags[p]);
        for (u32 i = 0; i < 5; ++i)
            EXPECT_EQ(p * 10 + i, a.colorShifts[p][i]);
    }
    JmJob* spare = JmJobAlloc();
    JmGroup* other = JmGroupCreate();
    const u16 pos[2] = {0, 0};
    EXPECT_ASSERT(ImgCompositeAsync(other, spare, destPixels, pos, pos, sourcePixels, ImgRect{}, 0, 0, 6, maskPointers,
                                    shifts, flags),
                  "passCount <= IMG_COMPOSITE_MAX_PASSES");
    JmGroupWaitAndDestroy(other);
    JmJobFree(spare);
}

}  // namespace
