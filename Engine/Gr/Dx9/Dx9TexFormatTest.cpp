#include "Engine/Gr/Dx9/Dx9TexFormat.h"

#include "Engine/Gr/Dx9/Testing/Dx9Testing.h"
#include "Platform/Direct3D9/D3d9.h"
#include "Platform/Direct3D9/SoftDevice.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

u32 Bits(std::initializer_list<u32> formats) {
    u32 mask = 0;
    for (u32 f : formats)
        mask |= 1u << f;
    return mask;
}

TEST(DxTexFormatTest, FallbackOrdersPickTheFirstSupported) {
    struct Case {
        u32 mask;
        u32 requested;
        u32 chosen;
        u32 bits;
    };
    const Case cases[] = {
        {Bits({2, 3}), 7, 3, 32},       // R5G6B5 on a device with only 8888 formats
        {Bits({14, 2}), 17, 14, 16},    // L8 without L8 but with A8L8
        {Bits({2, 3, 4}), 20, 32, 0},   // V8U8 has no substitute
        {Bits({20}), 20, 20, 16},
        {Bits({23, 2}), 21, 23, 8},     // DXT1 to DXT3
        {Bits({21, 2}), 29, 21, 4},     // 3Dc to DXT1
        {Bits({4}), 6, 4, 16},
        {0, 2, 32, 0},
    };
    for (const Case& c : cases) {
        DxFormatSupport support;
        support.textureFormats = c.mask;
        u32 bits = 99;
        EXPECT_EQ(c.chosen, IDxTextureCompatibleFormat(support, c.requested, false, false, &bits)) << c.requested;
        EXPECT_EQ(c.bits, bits) << c.requested;
    }
    EXPECT_EQ(32u, IDxTextureFallbackFormat(20, 1));
    EXPECT_EQ(2u, IDxTextureFallbackFormat(3, 5));
    EXPECT_EQ(32u, IDxTextureFallbackFormat(3, 6));
}

TEST(DxTexFormatTest, SixteenBitTargetsAreRefusedUnderFlag4OnA32BitBackBuffer) {
    DxFormatSupport support;
    support.renderTargetFormats = Bits({7, 8, 4, 3, 2});
    support.compatFlags = 0x4;
    support.backBufferFormat = D3DFMT_X8R8G8B8;
    u32 bits;
    EXPECT_EQ(3u, IDxTextureCompatibleFormat(support, 7, true, false, &bits));
    support.backBufferFormat = D3DFMT_R5G6B5;
    EXPECT_EQ(7u, IDxTextureCompatibleFormat(support, 7, true, false, &bits));
    support.compatFlags = 0;
    support.backBufferFormat = D3DFMT_X8R8G8B8;
    EXPECT_EQ(7u, IDxTextureCompatibleFormat(support, 7, true, false, &bits));
    // Plain textures are not affected.
    support.compatFlags = 0x4;
    support.textureFormats = Bits({7});
    EXPECT_EQ(7u, IDxTextureCompatibleFormat(support, 7, false, false, &bits));
}

TEST(DxTexFormatTest, BitsPerPixelOfDeviceFormats) {
    EXPECT_EQ(4u, IDxFormatBits(D3DFMT_DXT1));
    EXPECT_EQ(8u, IDxFormatBits(D3DFMT_ATI2));
    EXPECT_EQ(24u, IDxFormatBits(D3DFMT_R8G8B8));
    EXPECT_EQ(64u, IDxFormatBits(D3DFMT_G32R32F));
    EXPECT_EQ(16u, IDxFormatBits(D3DFMT_A8P8));
    EXPECT_EQ(0u, IDxFormatBits(D3DFMT_D24S8));
    EXPECT_EQ(64u * 48 * 4, IDxImageBytes(D3DFMT_A8R8G8B8, 64, 48));
}

// The device answers "not available" for these formats, whatever the usage.
void RefuseFormats(std::initializer_list<u32> formats) {
    for (u32 f : formats) {
        D3d9FaultRule rule;
        rule.call = D3D9_CALL_CHECK_DEVICE_FORMAT;
        rule.format = f;
        rule.result = D3DERR_NOTAVAILABLE;
        D3d9FaultAdd(rule);
    }
}

struct DxTexProbeTest : ::testing::Test {
    void TearDown() override { D3d9FaultClear(); }
};

TEST_F(DxTexProbeTest, DepthTextureProbeTakesTheFirstAcceptedFormat) {
    struct Case {
        const char* profile;
        std::vector<u32> refused;
        u32 format;
        u32 caps;  // of 0x8, 0x10, 0x20
    };
    const Case cases[] = {
        {"generic", {}, D3DFMT_INTZ, 0x10},
        {"rawz", {}, D3DFMT_RAWZ, 0x30},
        {"nodepthtex", {}, 0, 0},  // no D24S8 depth textures either
        {"generic", {D3DFMT_INTZ}, D3DFMT_DF24, 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        D3d9FaultClear();
        DxTestDeviceOptions options;
        options.profile = c.profile;
        CDxTestDevice dev(options);
        ASSERT_TRUE(dev.Ok());
        for (u32 f : c.refused)
            RefuseFormats({f});
        DxFormatSupport support;
        support.devCaps = 0x38;
        IDxTextureProbeFormats(dev.device(), &support);
        EXPECT_EQ(c.format, IDxDepthTextureFormat());
        EXPECT_EQ(c.format, IDxTextureD3dFormat(30));
        EXPECT_EQ(c.caps, support.devCaps & 0x38);
        EXPECT_EQ(c.format != 0, (support.depthTextureFormats & (1u << 30)) != 0);
    }
}

TEST_F(DxTexProbeTest, ProbeMarksSupportedFormatsAndFlag4000HidesThree) {
    CDxTestDevice dev;
    ASSERT_TRUE(dev.Ok());
    DxFormatSupport support;
    IDxTextureProbeFormats(dev.device(), &support);
    EXPECT_TRUE(support.textureFormats & (1u << 2));
    EXPECT_TRUE(support.renderTargetFormats & (1u << 2));
    EXPECT_TRUE(support.devCaps & 0x40000);
    EXPECT_TRUE(support.devCaps & 0x80000);
    EXPECT_TRUE(support.devCaps & 0x800000);
    DxFormatSupport hidden;
    hidden.compatFlags = 0x4000 | 0x1000;
    IDxTextureProbeFormats(dev.device(), &hidden);
    EXPECT_EQ(0u, hidden.textureFormats & Bits({2, 3, 6}));
    EXPECT_EQ(0u, hidden.renderTargetFormats & Bits({2, 3, 6}));
    EXPECT_FALSE(hidden.devCaps & 0x800000);
    // Without the 16-bit formats and R8G8B8, format 7 falls back to 3.
    RefuseFormats({D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_R8G8B8});
    DxFormatSupport plain;
    IDxTextureProbeFormats(dev.device(), &plain);
    u32 bits;
    EXPECT_EQ(3u, IDxTextureCompatibleFormat(plain, 7, false, false, &bits));
    EXPECT_EQ(32u, bits);
}

}  // namespace
