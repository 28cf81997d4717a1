#include "Engine/Gr/Tex/GrTex.h"
#include "Engine/Gr/Tex/Testing/GrTexTesting.h"

#include "Core/Basics/Mem.h"
#include "Engine/Gr/Img/Testing/ImgTesting.h"
#include "Engine/Gr/Testing/GrTesting.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using GrTexTesting::CFakeDeviceTextures;

u8** MakeBits(u32 format, ImgDims dims, u32 levels, u8 seed = 1) {
    auto** bits = static_cast<u8**>(ImgMemAlloc(format, dims, levels));
    for (u32 i = 0; i < levels && bits[i]; ++i) {
        const u64 n = ImgCalcLevelBytes(format, dims, i);
        for (u64 b = 0; b < n; ++b)
            bits[i][b] = u8(seed + b * 13 + i);
    }
    return bits;
}

class GrTexTest : public ::testing::Test {
protected:
    void SetUp() override { ImgBltStartup(); }
    void TearDown() override {
        EXPECT_EQ(GrTex2dGetTextureCount(), 0u);
        for (size_t i = 0; i < link.m_records.size(); ++i)
            EXPECT_NE(link.TypeAt(i), u32(DDI_CMD_RELEASE_ID)) << "a release command was queued";
        EXPECT_EQ(device.misuse, 0u);
    }
    CGrRecordingLink link;
    CFakeDeviceTextures device;
    Testing::CLogCapture log;
};

TEST_F(GrTexTest, ConvertFlagsTable) {
    const u32 cases[][2] = {
        {0, 0},
        {GR_TEXTURE_TRANSFER_OWNERSHIP | 0x1, 0x1},
        {GR_TEXTURE_CURSOR, GR_TEXTURE_CURSOR | GR_TEXTURE_DISABLE_MIP_MAPPING | GR_TEXTURE_FULL_DETAIL},
        {DDI_TEXTURE_DEPTH, DDI_TEXTURE_DEPTH | 0x30},
        {DDI_TEXTURE_RENDER_TARGET, DDI_TEXTURE_RENDER_TARGET | 0x30},
        {GR_TEXTURE_DISABLE_MIP_MAPPING, 0x30},
        {0x200 | 0x800, 0xA00},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConvertTo2dDataFlags(c[0]), c[1]) << std::hex << c[0];
}

// One table over the creation calls: stored flags, kind, level count, readiness and what reached
// the device.
TEST_F(GrTexTest, CreationTable) {
    struct Case {
        const char* name;
        std::function<CIGrTexture*()> create;
        u32 flags;
        bool device;
        u32 levels;
        bool ready;
        u32 alloc0, alloc1;
    };
    const ImgDims d64{64, 32};
    const Case cases[] = {
        {"Create", [&] { return GrTex2dCreate(GR_FORMAT_ARGB_8888, d64, 0, 0, 7, 8); }, 0, true, 7, true, 7, 8},
        {"Create forced", [&] { return GrTex2dCreate(GR_FORMAT_DXT1, d64, 3, GR_TEXTURE_FORCE_MIP_LEVELS, 1, 2); },
         0x40, true, 3, true, 1, 2},
        {"Create autogen", [&] { return GrTex2dCreate(GR_FORMAT_RGB_565, d64, 0, GR_TEXTURE_AUTOGEN_MIPMAPS, 0, 0); },
         0x1, true, 1, true, 0, 0},
        {"Create not ready", [&] { return GrTex2dCreate(GR_FORMAT_ARGB_8888, d64, 0, 0x100, 0, 0); }, 0x100, true, 7,
         false, 0, 0},
        {"Cpu", [&] { return GrTex2dCreateCpu(GR_FORMAT_ARGB_8888, d64, 0, GR_TEXTURE_BLIT_SOURCE, 5, 5); }, 0x6,
         false, 7, true, 0, 0},
        {"Cpu not ready", [&] { return GrTex2dCreateCpu(GR_FORMAT_ARGB_8888, d64, 1, 0x124, 0, 0); }, 0x134, false, 1,
         false, 0, 0},
        {"RenderTarget", [&] { return GrTex2dCreateRenderTarget(d64, 9, GR_FORMAT_ARGB_8888, 0x1, false); }, 0x200071,
         true, 1, true, 9, 4},
        {"RenderTarget ms", [&] { return GrTex2dCreateRenderTarget(d64, 9, GR_FORMAT_XRGB_8888, 0x200, true); },
         0x300270, true, 1, true, 9, 4},
        {"Default RT", [&] { return GrTex2dCreateDefaultRenderTarget(d64, 1); }, 0x200070, true, 1, true, 49, 4},
        {"Depth", [&] { return GrTex2dCreateDepth(GR_FORMAT_D24, d64, 42); }, 0x40030, true, 1, true, 42, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const u32 createsBefore = device.Count("Create");
        CIGrTexture* tex = c.create();
        ASSERT_NE(tex, nullptr);
        EXPECT_EQ(tex->GetRefCount(), 1u);
        CIGrTexture2dData* data = GrTex2dGetData(tex);
        EXPECT_EQ(data->GetFlags() & ~u32(GR_TEXTURE_INT_READY), c.flags);
        EXPECT_EQ(data->IsDeviceTexture(), c.device);
        EXPECT_EQ(data->GetLevels(), c.levels);
        EXPECT_EQ(GrTexIsReady(tex), c.ready);
        EXPECT_EQ(device.Count("Create") - createsBefore, c.device ? 1u : 0u);
        if (c.device) {
            const auto& a = device.Last("Create")->args;
            EXPECT_EQ(a[0], 64u);
            EXPECT_EQ(a[1], 32u);
            EXPECT_EQ(a[2], 1u);
            EXPECT_EQ(a[6], data->GetFlags() & ~u32(GR_TEXTURE_INT_READY));
            EXPECT_EQ(a[7], c.alloc0);
            EXPECT_EQ(a[8], c.alloc1);
            EXPECT_EQ(GrTexGetDeviceTexture(tex), device.bound.at(GrTexGetId(tex)));
            EXPECT_EQ(data->GetSharedHandle(), tex);
        } else {
            EXPECT_NE(data->GetBits(), nullptr);
            EXPECT_EQ(GrTexGetDeviceTexture(tex), nullptr);
            EXPECT_EQ(data->GetSharedHandle(), nullptr);
        }
        tex->Release();
    }
    EXPECT_EQ(device.LiveCount(), 0u);
}

TEST_F(GrTexTest, DefaultRenderTargetFormatFollowsAlpha) {
    CIGrTexture* a = GrTex2dCreateDefaultRenderTarget(ImgDims{16, 16}, 1);
    CIGrTexture* x = GrTex2dCreateDefaultRenderTarget(ImgDims{16, 16}, 0);
    EXPECT_EQ(GrTex2dGetData(a)->GetFormat(), u32(GR_FORMAT_ARGB_8888));
    EXPECT_EQ(GrTex2dGetData(x)->GetFormat(), u32(GR_FORMAT_XRGB_8888));
    a->Release();
    x->Release();
}

TEST_F(GrTexTest, CreationAssertions) {
    u8** bits = MakeBits(GR_FORMAT_ARGB_8888, ImgDims{4, 2}, 3);
    EXPECT_ASSERT(GrTex2dCreate(GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 2, 0, 0, 0),
                  "!levels || (flags & (GR_TEXTURE_DISABLE_MIP_MAPPING|GR_TEXTURE_FORCE_MIP_LEVELS|GR_TEXTURE_AUTOGEN_MIPMAPS))");
    EXPECT_ASSERT(GrTex2dCreate(GR_FORMAT_ARGB_8888, ImgDims{8, 2}, 0, 0, 0, 0),
                  "!CIGrTexture2dData::CheckDimsError(dims)");
    EXPECT_ASSERT(GrTex2dCreate(GR_FORMAT_P_8, ImgDims{8, 8}, 0, 0, 0, 0), "!(ImgFmtClassify(format) & IMG_FMT_PALETTED)");
    EXPECT_ASSERT(GrTex2dCreate(GR_FORMATS, ImgDims{8, 8}, 0, 0, 0, 0), "(format >= 0) && (format < GR_FORMATS)");
    EXPECT_ASSERT(GrTex2dCreateCpu(GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 2, 0, 0, 0),
                  "!levels || (flags & (GR_TEXTURE_FORCE_MIP_LEVELS|GR_TEXTURE_AUTOGEN_MIPMAPS|GR_TEXTURE_DISABLE_MIP_MAPPING))");
    EXPECT_ASSERT(GrTex2dCreateFromBits(nullptr, GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 1, 0, 0, 0), "bits");
    EXPECT_ASSERT(GrTex2dCreateFromBits(bits, GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 0, 0, 0, 0), "levels");
    // A 4x2 texture with 3 levels is refused.
    EXPECT_ASSERT(GrTex2dCreateFromBits(bits, GR_FORMAT_ARGB_8888, ImgDims{4, 2}, 3, 0, 0, 0),
                  "!CIGrTexture2dData::CheckDimsError(dims) || levels == 1");
    EXPECT_ASSERT(GrTex2dCreateFromBits(bits, GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 1, 0x100, 0, 0),
                  "!(flags & GR_TEXTURE_NOT_READY_ON_CREATE)");
    EXPECT_ASSERT(GrTex2dCreateFromLevels(bits, GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 0, 0, 0, 0), "levels");
    EXPECT_ASSERT(GrTex2dCreateFromLevels(nullptr, GR_FORMAT_ARGB_8888, ImgDims{2, 8}, 1, 0, 0, 0),
                  "(flags & GR_TEXTURE_DISABLE_MIP_MAPPING) || !CIGrTexture2dData::CheckDimsError(dims)");
    EXPECT_ASSERT(GrTex2dCreateFromLevels(bits, GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 1, 0x100, 0, 0),
                  "!bits || !(flags & GR_TEXTURE_NOT_READY_ON_CREATE)");
    EXPECT_ASSERT(GrTex2dCreateRenderTarget(ImgDims{8, 8}, 0, GR_FORMAT_ARGB_8888, 0x2, false), "!(flags & ~validFlags)");
    // With 1 level the 4x2 texture is accepted, single-level and full detail.
    CIGrTexture* tex = GrTex2dCreateFromBits(bits, GR_FORMAT_ARGB_8888, ImgDims{4, 2}, 1, GR_TEXTURE_CPU_ONLY, 0, 0);
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(GrTex2dGetData(tex)->GetFlags() & 0x30, 0x30u);
    EXPECT_EQ(std::memcmp(GrTex2dGetData(tex)->GetBits()[0], bits[0], 32), 0);
    tex->Release();
    ImgMemFree(bits);
}

TEST_F(GrTexTest, DevicePathLevelsComeFromTheDevice) {
    // Forced levels beyond the chain are limited to the chain.
    CIGrTexture* tex = GrTex2dCreate(GR_FORMAT_ARGB_8888, ImgDims{16, 16}, 9, GR_TEXTURE_FORCE_MIP_LEVELS, 0, 0);
    EXPECT_EQ(device.Last("Create")->args[3], 5u);
    EXPECT_EQ(GrTex2dGetData(tex)->GetLevels(), 5u);
    tex->Release();
    device.levelLimit = 2;
    tex = GrTex2dCreate(GR_FORMAT_ARGB_8888, ImgDims{16, 16}, 0, 0, 0, 0);
    EXPECT_EQ(GrTex2dGetData(tex)->GetLevels(), 2u);
    tex->Release();
}

TEST_F(GrTexTest, PlaceholderAndNoneAnswers) {
    for (auto answer : {CFakeDeviceTextures::CREATE_PLACEHOLDER, CFakeDeviceTextures::CREATE_NONE}) {
        device.createAnswer = answer;
        u8** bits = MakeBits(GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 4);
        CIGrTexture* tex = GrTex2dCreateFromLevels(bits, GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 4,
                                                   GR_TEXTURE_TRANSFER_OWNERSHIP, 0, 0);
        ASSERT_NE(tex, nullptr);
        EXPECT_TRUE(GrTexIsReady(tex));
        EXPECT_TRUE(GrTex2dIsPlaceholder(tex));
        EXPECT_EQ(GrTexGetDeviceTexture(tex), device.PlaceholderTexture());
        EXPECT_EQ(device.Count("Upload2d"), 0u);
        EXPECT_EQ(log.Contains(LOG_ERROR, "Texture creation failed"), answer == CFakeDeviceTextures::CREATE_NONE);
        // Two textures share the placeholder; neither frees it.
        CIGrTexture* other = GrTex2dCreate(GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 0, 0, 0, 0);
        EXPECT_EQ(GrTexGetDeviceTexture(other), device.PlaceholderTexture());
        tex->Release();
        other->Release();
        EXPECT_EQ(device.Count("Release"), 0u);
        log.Clear();
    }
}

TEST_F(GrTexTest, DeviceUploadTakenNowOrQueued) {
    u8** bits = MakeBits(GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 4);
    CIGrTexture* tex = GrTex2dCreateFromLevels(bits, GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 4, 0, 0, 0);
    EXPECT_TRUE(GrTexIsReady(tex));
    const auto& a = device.Last("Upload2d")->args;
    EXPECT_EQ(a[1], 4u);
    EXPECT_EQ(a[3], u64(reinterpret_cast<uintptr_t>(bits)));  // not transferred, taken now: no copy
    EXPECT_EQ(a[4], 32u);
    GrDevTexture* dev = GrTexGetDeviceTexture(tex);
    EXPECT_EQ(std::memcmp(dev->bits[2], bits[2], 16), 0);
    tex->Release();

    // Refused by the fault script, then by the access state: queued with a staging copy.
    for (int refusal = 0; refusal < 2; ++refusal) {
        device.refuseUploads = refusal == 0 ? 2 : 0;
        device.access = refusal == 0 ? u32(GR_ACCESS_PREPARE) : 1u;
        tex = GrTex2dCreateFromLevels(bits, GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 4, 0, 0, 0);
        CIGrTexture2dData* data = GrTex2dGetData(tex);
        EXPECT_FALSE(GrTexIsReady(tex));
        ASSERT_EQ(data->GetOps().size(), 1u);
        EXPECT_EQ(data->GetRemainingCount(), 1u);
        std::memset(bits[0], 0xE0 + refusal, 4);  // the caller's bits may change once the call returns
        if (refusal == 0) {
            GrTex2dProcessOps(data);  // refused the second time
            EXPECT_FALSE(GrTexIsReady(tex));
        }
        device.access = GR_ACCESS_PREPARE;
        GrTex2dProcessOps(data);
        EXPECT_TRUE(GrTexIsReady(tex));
        EXPECT_EQ(data->GetRemainingCount(), 0u);
        EXPECT_TRUE(GrTex2dGetOpTargets().empty());
        EXPECT_NE(std::memcmp(GrTexGetDeviceTexture(tex)->bits[0], bits[0], 4), 0);
        EXPECT_EQ(std::memcmp(GrTexGetDeviceTexture(tex)->bits[0] + 4, bits[0] + 4, 252), 0);
        tex->Release();
    }
    ImgMemFree(bits);
}

TEST_F(GrTexTest, TransferredBitsQueuedWithoutCopyAndFreed) {
    device.refuseUploads = 1;
    u8** bits = MakeBits(GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 4);
    CIGrTexture* tex = GrTex2dCreateFromLevels(bits, GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 4,
                                               GR_TEXTURE_TRANSFER_OWNERSHIP, 0, 0);
    GrTex2dProcessOps(GrTex2dGetData(tex));
    EXPECT_EQ(device.Last("Upload2d")->args[3], u64(reinterpret_cast<uintptr_t>(bits)));
    EXPECT_TRUE(GrTexIsReady(tex));
    tex->Release();  // the leak report checks the bits were freed
}

TEST_F(GrTexTest, NotReadyOnCreateUntilFirstUpload) {
    CIGrTexture* tex = GrTex2dCreate(GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 0, GR_TEXTURE_NOT_READY_ON_CREATE, 0, 0);
    EXPECT_FALSE(GrTexIsReady(tex));
    ImgDims dims;
    EXPECT_FALSE(GrTexGetDims(tex, &dims));
    EXPECT_EQ(dims.x + dims.y, 0u);
    u8** bits = MakeBits(GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 4);
    // An empty rectangle does nothing.
    GrTex2dUpload(tex, bits, 0, 0, GR_FORMAT_ARGB_8888, GrDevRect{2, 2, 2, 8}, ImgDims{8, 8}, 4);
    EXPECT_FALSE(GrTexIsReady(tex));
    GrTex2dUpload(tex, bits, 0, 0, GR_FORMAT_ARGB_8888, GrDevRect{0, 0, 8, 8}, ImgDims{8, 8}, 4);
    EXPECT_TRUE(GrTexIsReady(tex));
    EXPECT_TRUE(GrTexGetDims(tex, &dims));
    EXPECT_EQ(dims.x, 8u);
    EXPECT_ASSERT(GrTex2dUpload(tex, nullptr, 0, 0, GR_FORMAT_ARGB_8888, GrDevRect{0, 0, 8, 8}, ImgDims{8, 8}, 4),
                  "srcBits");
    EXPECT_ASSERT(GrTex2dUpload(tex, bits, 0, 0, GR_FORMATS, GrDevRect{0, 0, 8, 8}, ImgDims{8, 8}, 4),
                  "srcFormat != GR_FORMATS");
    tex->Release();
    ImgMemFree(bits);
}

TEST_F(GrTexTest, DevicePathMakesNoMissingLevels) {
    u8** bits = MakeBits(GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 2);
    CIGrTexture* tex = nullptr;
    EXPECT_ASSERT_RETURNS(tex = GrTex2dCreateFromLevels(bits, GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 2, 0, 0, 0),
                          "srcLevels >= m_levels");
    ASSERT_NE(tex, nullptr);
    tex->Release();
    ImgMemFree(bits);
}

TEST_F(GrTexTest, CpuPathKeepsValidTransferredBits) {
    u8** bits = MakeBits(GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 4);
    CIGrTexture* tex = GrTex2dCreateFromLevels(bits, GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 4,
                                               GR_TEXTURE_CPU_ONLY | GR_TEXTURE_TRANSFER_OWNERSHIP, 0, 0);
    EXPECT_EQ(GrTex2dGetData(tex)->GetBits(), bits);
    tex->Release();
}

TEST_F(GrTexTest, CpuPathCopiesRefusedOrBorrowedBits) {
    struct Case {
        const char* name;
        u32 allocLevels;  // of the caller's block
        ImgDims blockDims;
        u32 slack;
        u32 flags;
    };
    const Case cases[] = {
        {"borrowed", 4, {8, 8}, 0, GR_TEXTURE_CPU_ONLY},
        {"slack without try-alloc", 4, {8, 8}, 4097, GR_TEXTURE_CPU_ONLY | GR_TEXTURE_TRANSFER_OWNERSHIP},
        {"wrong dims", 4, {8, 16}, 0, GR_TEXTURE_CPU_ONLY | GR_TEXTURE_TRANSFER_OWNERSHIP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        u8** bits;
        if (c.slack) {
            // A block laid out as image memory with spare bytes at its end.
            u32 slots = ImgMemDefaultSlots(c.allocLevels);
            u64 table = 0;
            const u64 total = ImgMemCalcLayout(32, ImgDims{1, 1}, c.blockDims, c.allocLevels, &slots, &table, IMG_MEM_ALIGN);
            bits = static_cast<u8**>(MemAlloc(u32(total + c.slack), true));
            ImgMemSetLevelPointers(bits, 32, ImgDims{1, 1}, c.blockDims, c.allocLevels, slots, table, IMG_MEM_ALIGN);
            for (u32 i = 0; i < c.allocLevels; ++i)
                for (u64 b = 0; b < ImgCalcLevelBytes(GR_FORMAT_ARGB_8888, c.blockDims, i); ++b)
                    bits[i][b] = u8(1 + b * 13 + i);
            EXPECT_TRUE(ImgMemValidate(bits, GR_FORMAT_ARGB_8888, c.blockDims, 0, true));
        } else {
            bits = MakeBits(GR_FORMAT_ARGB_8888, c.blockDims, c.allocLevels);
        }
        std::vector<u8> level0(bits[0], bits[0] + 256);
        CIGrTexture* tex = GrTex2dCreateFromLevels(bits, GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 4, c.flags, 0, 0);
        u8** kept = GrTex2dGetData(tex)->GetBits();
        EXPECT_NE(kept, bits);
        EXPECT_EQ(std::memcmp(kept[0], level0.data(), 8 * 4), 0);
        if (!(c.flags & GR_TEXTURE_TRANSFER_OWNERSHIP))
            ImgMemFree(bits);
        tex->Release();
    }
}

TEST_F(GrTexTest, CpuPathGeneratesMissingLevelsFromTheLastGiven) {
    ImgTesting::CFakeMipGenerator mips;
    u8** bits = MakeBits(GR_FORMAT_ARGB_8888, ImgDims{16, 16}, 2);
    CIGrTexture* tex = GrTex2dCreateFromLevels(bits, GR_FORMAT_ARGB_8888, ImgDims{16, 16}, 2, GR_TEXTURE_CPU_ONLY, 0, 0);
    CIGrTexture2dData* data = GrTex2dGetData(tex);
    EXPECT_EQ(data->GetLevels(), 5u);
    const auto calls = mips.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].source, data->GetBits()[1]);
    EXPECT_EQ(calls[0].dest, data->GetBits()[2]);
    EXPECT_EQ(calls[0].dims.x, 8u);
    EXPECT_EQ(calls[0].provided, 1u);
    EXPECT_EQ(calls[0].requested, 4u);
    tex->Release();
    // Without bits nothing is generated.
    tex = GrTex2dCreate(GR_FORMAT_ARGB_8888, ImgDims{16, 16}, 0, GR_TEXTURE_CPU_ONLY, 0, 0);
    EXPECT_EQ(mips.Calls().size(), 1u);
    EXPECT_TRUE(GrTexIsReady(tex));
    tex->Release();
    ImgMemFree(bits);
}

TEST_F(GrTexTest, FullChainOf4096ConvertsInRuns) {
    u8** bits = MakeBits(GR_FORMAT_A_8, ImgDims{4096, 4096}, 13);
    CIGrTexture* tex = GrTex2dCreateFromLevels(bits, GR_FORMAT_A_8, ImgDims{4096, 4096}, 13, GR_TEXTURE_CPU_ONLY, 0, 0);
    u8** kept = GrTex2dGetData(tex)->GetBits();
    ASSERT_EQ(GrTex2dGetData(tex)->GetLevels(), 13u);
    for (u32 i = 0; i < 13; ++i)
        EXPECT_EQ(std::memcmp(kept[i], bits[i], ImgCalcLevelBytes(GR_FORMAT_A_8, ImgDims{4096, 4096}, i)), 0) << i;
    tex->Release();
    ImgMemFree(bits);
}

TEST_F(GrTexTest, TryAllocWithAnImpossibleSizeGivesNothing) {
    EXPECT_EQ(GrTex2dCreateCpu(GR_FORMAT_ARGB_16161616F, ImgDims{32768, 32768}, 0,
                               GR_TEXTURE_CPU_ONLY | GR_TEXTURE_TRY_ALLOC, 0, 0),
              nullptr);
    u8** bits = MakeBits(GR_FORMAT_ARGB_8888, ImgDims{4, 4}, 1);
    EXPECT_EQ(GrTex2dCreateFromLevels(bits, GR_FORMAT_ARGB_16161616F, ImgDims{32768, 32768}, 1,
                                      GR_TEXTURE_CPU_ONLY | GR_TEXTURE_TRY_ALLOC, 0, 0),
              nullptr);
    ImgMemFree(bits);
}

TEST_F(GrTexTest, CursorOfTheWrongSizeIsReadyAndEmpty) {
    CIGrTexture* tex = GrTex2dCreate(GR_FORMAT_ARGB_8888, ImgDims{32, 16}, 0, GR_TEXTURE_CURSOR, 0, 0);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Cursor dimensions must be 32x32"));
    EXPECT_TRUE(GrTexIsReady(tex));
    EXPECT_EQ(GrTex2dGetData(tex)->GetBits(), nullptr);
    // Setting it clears the cursor instead of reading pixels that are not there.
    device.cursorW = 5;
    GrTex2dSetCursor(tex, 3, 3);
    EXPECT_EQ(device.cursorW, 0u);
    EXPECT_EQ(device.cursorFormat, u32(GR_FORMATS));
    tex->Release();
}

TEST_F(GrTexTest, CreateFromDeviceHasNoReference) {
    GrDevTexture* dev = device.Create(64, 32, 1, 3, GR_FORMAT_XRGB_8888, 0, 0, 0, 0);
    CIGrTexture* tex = GrTex2dCreateFromDevice(dev, 0x200020);
    EXPECT_EQ(tex->GetRefCount(), 0u);
    tex->AddRef();
    CIGrTexture2dData* data = GrTex2dGetData(tex);
    EXPECT_EQ(data->GetFormat(), u32(GR_FORMAT_XRGB_8888));
    EXPECT_EQ(data->GetDataDims().x, 64u);
    EXPECT_EQ(data->GetDataDims().y, 32u);
    EXPECT_EQ(data->GetLevels(), 3u);
    EXPECT_TRUE(GrTexIsReady(tex));
    EXPECT_EQ(device.bound.at(GrTexGetId(tex)), dev);
    tex->Release();
    EXPECT_EQ(device.LiveCount(), 0u);
}

TEST_F(GrTexTest, ResizeRenderTargetReleasesAndRecreates) {
    CIGrTexture* tex = GrTex2dCreateRenderTarget(ImgDims{64, 64}, 3, GR_FORMAT_ARGB_8888, 0, false);
    GrDevTexture* first = GrTexGetDeviceTexture(tex);
    GrTex2dResizeRenderTarget(tex, ImgDims{128, 32}, GR_FORMAT_XRGB_8888, 5);
    EXPECT_EQ(device.Count("Release"), 1u);
    EXPECT_EQ(device.Last("Release")->args[0], u64(reinterpret_cast<uintptr_t>(first)));
    const auto& a = device.Last("Create")->args;
    EXPECT_EQ(a[0], 128u);
    EXPECT_EQ(a[1], 32u);
    EXPECT_EQ(a[4], u64(GR_FORMAT_XRGB_8888));
    EXPECT_EQ(a[7], 5u);
    EXPECT_EQ(a[8], 4u);
    EXPECT_EQ(device.LiveCount(), 1u);
    EXPECT_EQ(device.bound.at(GrTexGetId(tex)), GrTexGetDeviceTexture(tex));
    CIGrTexture* cpu = GrTex2dCreateCpu(GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 0, GR_TEXTURE_CPU_ONLY, 0, 0);
    EXPECT_ASSERT(GrTex2dResizeRenderTarget(cpu, ImgDims{8, 8}, GR_FORMAT_ARGB_8888, 0),
                  "data->GetFlags() & DDI_TEXTURE_RENDER_TARGET");
    cpu->Release();
    tex->Release();
}

TEST_F(GrTexTest, ReadBackAndCopy) {
    u8** bits = MakeBits(GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 4, 9);
    CIGrTexture* src = GrTex2dCreateFromLevels(bits, GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 4, 0, 0, 0);
    CIGrTexture* dst = GrTex2dCreateCpu(GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 0, GR_TEXTURE_CPU_ONLY, 0, 0);
    ASSERT_TRUE(GrTex2dReadBack(dst, src, 4));
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(std::memcmp(GrTex2dGetData(dst)->GetBits()[i], bits[i],
                              ImgCalcLevelBytes(GR_FORMAT_ARGB_8888, ImgDims{8, 8}, i)),
                  0);
    device.failRead = true;
    EXPECT_FALSE(GrTex2dReadBack(dst, src, 4));
    device.failRead = false;
    device.access = 1;
    EXPECT_FALSE(GrTex2dReadBack(dst, src, 4));
    device.access = GR_ACCESS_PREPARE;
    EXPECT_ASSERT(GrTex2dReadBack(src, dst, 1), "!m_deviceTexture");
    CIGrTexture* small = GrTex2dCreateCpu(GR_FORMAT_ARGB_8888, ImgDims{4, 4}, 0, GR_TEXTURE_CPU_ONLY, 0, 0);
    EXPECT_ASSERT(GrTex2dReadBack(small, src, 1), "m_dataDims.x == src->m_dataDims.x && m_dataDims.y == src->m_dataDims.y");

    // CPU to device: the device gets the CPU texture's levels.
    std::memset(GrTex2dGetData(dst)->GetBits()[0], 0x5A, 256);
    GrTex2dCopy(src, dst);
    EXPECT_EQ(GrTexGetDeviceTexture(src)->bits[0][100], 0x5A);
    EXPECT_ASSERT(GrTex2dCopy(src, small), "m_dataDims.x == src->m_dataDims.x && m_dataDims.y == src->m_dataDims.y");
    small->Release();
    src->Release();
    dst->Release();
    ImgMemFree(bits);
}

TEST_F(GrTexTest, CpuToDeviceQueuedHoldsTheSource) {
    CIGrTexture* src = GrTex2dCreateCpu(GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 0, GR_TEXTURE_CPU_ONLY, 0, 0);
    CIGrTexture* dst = GrTex2dCreate(GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 0, 0, 0, 0);
    device.refuseUploads = 1;
    GrTex2dCopy(dst, src);
    CIGrTexture2dData* srcData = GrTex2dGetData(src);
    EXPECT_EQ(srcData->GetDependents().size(), 1u);
    device.refuseUploads = 1;
    GrTex2dCopy(dst, src);
    EXPECT_EQ(srcData->GetDependents().size(), 1u);  // each destination once
    EXPECT_EQ(GrTex2dGetData(dst)->GetOps().size(), 2u);
    // The source outlives its handle while an upload holds it.
    src->Release();
    EXPECT_EQ(GrTex2dGetTextureCount(), 2u);
    GrTex2dProcessOps(GrTex2dGetData(dst));
    EXPECT_EQ(GrTex2dGetTextureCount(), 1u);
    dst->Release();
}

TEST_F(GrTexTest, LockPaths) {
    CIGrTexture* cpu = GrTex2dCreateCpu(GR_FORMAT_RGB_565, ImgDims{12, 8}, 0, GR_TEXTURE_CPU_ONLY, 0, 0);
    u32 pitch = 0;
    EXPECT_EQ(GrTexLock(cpu, &pitch, nullptr, nullptr), GrTex2dGetData(cpu)->GetBits()[0]);
    EXPECT_EQ(pitch, 24u);
    EXPECT_TRUE(GrTex2dGetData(cpu)->IsLocked());
    GrTexUnlock(cpu, nullptr, 0);
    EXPECT_FALSE(GrTex2dGetData(cpu)->IsLocked());
    cpu->Release();

    CIGrTexture* dev = GrTex2dCreate(GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 0, 0, 0, 0);
    int runs = 0;
    auto callback = [](void* c) { ++*static_cast<int*>(c); };
    EXPECT_EQ(GrTexLock(dev, &pitch, callback, &runs), GrTexGetDeviceTexture(dev)->bits[0]);
    EXPECT_EQ(pitch, 32u);
    GrDevRect dirty{1, 2, 3, 4};
    GrTexUnlock(dev, &dirty, 7);
    EXPECT_EQ(device.Last("UnlockLevel0")->args[2], 7u);
    EXPECT_EQ(runs, 0);  // unlock forgets the callback

    // A failed lock: null, the callback forgotten, not locked, and a later unlock touches nothing.
    device.failLock = true;
    EXPECT_EQ(GrTexLock(dev, &pitch, callback, &runs), nullptr);
    EXPECT_FALSE(GrTex2dGetData(dev)->IsLocked());
    GrTex2dGetData(dev)->InvokeLockCallback();
    EXPECT_EQ(runs, 0);
    const u32 unlocks = device.Count("UnlockLevel0");
    GrTexUnlock(dev, nullptr, 0);
    EXPECT_EQ(device.Count("UnlockLevel0"), unlocks);
    device.failLock = false;

    // Exactly once: directly, by id, and from the destructor.
    GrTexLock(dev, &pitch, callback, &runs);
    GrTex2dGetData(dev)->InvokeLockCallback();
    GrTex2dGetData(dev)->InvokeLockCallback();
    EXPECT_EQ(runs, 1);
    GrTexLock(dev, &pitch, callback, &runs);
    GrTexInvokeLockCallbackById(GrTexGetId(dev));
    GrTexInvokeLockCallbackById(GrTexGetId(dev));
    EXPECT_EQ(runs, 2);
    GrTexLock(dev, &pitch, callback, &runs);
    device.lockedLevels = 0;  // the destructor does not unlock
    dev->Release();
    EXPECT_EQ(runs, 3);
}

TEST_F(GrTexTest, LockCallbackByFreeIdLogsAndAsserts) {
    CIGrTexture* tex = GrTex2dCreate(GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 0, 0, 0, 0);
    const u32 id = GrTexGetId(tex);
    tex->Release();
    EXPECT_ASSERT(GrTexInvokeLockCallbackById(id), "ptr");
    EXPECT_TRUE(log.Has(LOG_ERROR, u"Dereferenced id object of type 13 is null.\n"));
}

}  // namespace
