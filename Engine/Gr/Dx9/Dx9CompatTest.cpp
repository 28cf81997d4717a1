// Compatibility flags against the software device's adapter identity, and the result check.
#include "Engine/Gr/Dx9/Dx9Bind.h"

#include "Platform/Direct3D9/D3d9.h"
#include "Platform/Direct3D9/SoftDevice.h"
#include "Platform/System/System.h"
#include "Platform/System/Testing/SysTesting.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <iterator>

namespace {

constexpr u64 DriverVersion(u64 a, u64 b, u64 c, u64 d) { return a << 48 | b << 32 | c << 16 | d; }
constexpr u64 kMaxVersion = ~u64(0);

struct CompatFixture : ::testing::Test {
    void SetUp() override {
        D3d9RegisterModules();
        D3d9FaultClear();
        D3d9InstallProfile(*D3d9FindProfile("generic"));
        ASSERT_TRUE(IDxBindAcquire(DX_BIND_SKIP_VENDOR_PROBES));
    }
    void TearDown() override {
        IDxBindRelease();
        D3d9FaultClear();
        SysResetForTests();
    }
    // The flags of adapter 0 with that identity on that Windows version.
    static u32 Flags(u32 vendor, u32 device, u64 driver, u32 windows = 0x0A280105) {
        D3d9EditProfile([&](D3d9Profile& p) {
            p.adapters[0].vendorId = vendor;
            p.adapters[0].deviceId = device;
            p.adapters[0].driverVersion = i64(driver);
        });
        SysSetVersion(windows);
        DxDeviceDesc desc{};
        desc.adapter = 0;
        desc.deviceType = D3DDEVTYPE_HAL;
        IDxCompatFlagsCompute(&desc);
        EXPECT_EQ(desc.vendorId, vendor);
        EXPECT_EQ(desc.deviceId, device);
        EXPECT_EQ(u64(desc.driverVersionHigh) << 32 | desc.driverVersionLow, driver);
        return desc.compatFlags;
    }
};

// One row per rule: an adapter the rule names, the Windows version it needs, the version range
// (upper end exclusive) and the flag.
struct RuleCase {
    u32 vendor, device, windows;
    u64 low, high;
    u32 flag;
};
constexpr u32 kXp = 0x0A280105;
constexpr u32 kNv = 0x10DE, kAti = 0x1002, kIntel = 0x8086;
constexpr u32 kNvOther = 0x0FFF;  // an NVIDIA device in no class the rules name
const RuleCase kRuleCases[] = {
    {kAti, 0x4742, kXp, 0, kMaxVersion, 0x4000},
    {kAti, 0x4C46, kXp, 0, kMaxVersion, 0x4000},
    {0x12D2, 0x0019, kXp, 0, kMaxVersion, 0x20},
    {kNv, kNvOther, kXp, 0, DriverVersion(6, 0, 0, 0), 0x2000},
    {kNv, kNvOther, kXp, DriverVersion(4, 13, 1, 1240), DriverVersion(4, 13, 1, 1241), 0x80},
    {kNv, kNvOther, kXp, DriverVersion(5, 13, 1, 1240), DriverVersion(5, 13, 1, 1241), 0x80},
    {kNv, 0x0100, kXp, 0, kMaxVersion, 0x80000},
    {kNv, 0x018F, kXp, 0, kMaxVersion, 0x80000},
    {kNv, 0x0200, kXp, 0, kMaxVersion, 0x80000},
    {kNv, 0x020F, kXp, 0, kMaxVersion, 0x200},
    {kNv, 0x010F, kXp, 0, kMaxVersion, 0x1},
    {kNv, 0x0150, kXp, 0, kMaxVersion, 0x1},
    {kNv, 0x0205, kXp, 0, kMaxVersion, 0x1},
    {kNv, 0x028F, kXp, 0, kMaxVersion, 0x1},
    {kNv, kNvOther, kXp, 0, kMaxVersion, 0x100000},
    {kAti, 0xCAB3, kXp, 0, kMaxVersion, 0x10},
    {kAti, 0x5144, kXp, 0, kMaxVersion, 0x10},
    {kAti, 0x5157, kXp, 0, kMaxVersion, 0x10},
    {kNv, 0x0300, kXp, DriverVersion(4, 14, 10, 5664), DriverVersion(4, 14, 10, 5673), 0x8},
    {kNv, 0x0343, kXp, DriverVersion(6, 14, 10, 5664), DriverVersion(6, 14, 10, 5673), 0x8},
    {kNv, 0x0321, kXp, DriverVersion(4, 14, 10, 5664), DriverVersion(4, 14, 10, 5673), 0x8},
    {kNv, 0x0324, kXp, DriverVersion(6, 14, 10, 5664), DriverVersion(6, 14, 10, 5673), 0x8},
    {kNv, 0x0325, kXp, DriverVersion(4, 14, 10, 5664), DriverVersion(4, 14, 10, 5673), 0x8},
    {kNv, 0x032C, kXp, DriverVersion(6, 14, 10, 5664), DriverVersion(6, 14, 10, 5673), 0x8},
    {kIntel, 0x1234, kXp, 0, kMaxVersion, 0x40},
    {kIntel, 0x2A42, kXp, 0, kMaxVersion, 0x1000},
    {kIntel, 0x0046, kXp, 0, kMaxVersion, 0x1000},
    {kIntel, 0x2993, kXp, 0, kMaxVersion, 0x1000},
    {kIntel, 0x2E22, kXp, 0, kMaxVersion, 0x1000},
    {kIntel, 0x2E32, kXp, 0, kMaxVersion, 0x1000},
    {kNv, kNvOther, 0x0A04, 0, kMaxVersion, 0x2},
    {kNv, kNvOther, 0x5A04, 0, kMaxVersion, 0x2},
    {kIntel, 0x712A, kXp, 0, kMaxVersion, 0x400},
    {kNv, 0x0020, kXp, 0, kMaxVersion, 0x400},
    {kNv, 0x00A0, kXp, 0, kMaxVersion, 0x400},
    {kNv, kNvOther, kXp, DriverVersion(4, 14, 10, 5664), DriverVersion(4, 14, 10, 5673), 0x100},
    {kNv, kNvOther, kXp, DriverVersion(6, 14, 10, 5664), DriverVersion(6, 14, 10, 5673), 0x100},
    {kAti, 0x4242, kXp, 0, kMaxVersion, 0x8000},
    {kAti, 0x4C6F, kXp, 0, kMaxVersion, 0x8000},
    {kAti, 0x7834, kXp, 0, kMaxVersion, 0x8000},
    {kAti, 0x5C63, kXp, 0, kMaxVersion, 0x8000},
    {kNv, kNvOther, 0x0006, 0, kMaxVersion, 0x800},
    {kNv, kNvOther, 0x0106, 0, kMaxVersion, 0x800},
};
static_assert(sizeof(kRuleCases) / sizeof(kRuleCases[0]) == 43);

TEST_F(CompatFixture, EveryRuleHoldsFromItsLowerEndUpToItsUpperEnd) {
    for (size_t i = 0; i < std::size(kRuleCases); ++i) {
        const RuleCase& c = kRuleCases[i];
        SCOPED_TRACE(testing::Message() << "rule " << i);
        EXPECT_TRUE(Flags(c.vendor, c.device, c.low, c.windows) & c.flag);
        EXPECT_TRUE(Flags(c.vendor, c.device, c.high - 1, c.windows) & c.flag);
        EXPECT_FALSE(Flags(c.vendor, c.device, c.high, c.windows) & c.flag);
        if (c.low > 0) {
            EXPECT_FALSE(Flags(c.vendor, c.device, c.low - 1, c.windows) & c.flag);
        }
    }
}

TEST_F(CompatFixture, WholeFlagSetsOfKnownAdapters) {
    struct Case {
        const char* name;
        u32 vendor, device;
        u64 driver;
        u32 windows;
        u32 flags;
    };
    const Case cases[] = {
        {"unknown vendor", 0x4F56, 0x0009, DriverVersion(6, 14, 10, 5664), kXp, 0},
        {"NVIDIA 0x0324 in the bad driver range", kNv, 0x0324, DriverVersion(6, 14, 10, 5664), kXp,
         0x100000 | 0x8 | 0x100},
        {"NVIDIA 0x0324 one build past it", kNv, 0x0324, DriverVersion(6, 14, 10, 5673), kXp, 0x100000},
        {"NVIDIA on Windows 7", kNv, 0x1000, DriverVersion(8, 17, 12, 5000), 0x1DB10106, 0x100000 | 0x800},
        {"NVIDIA on Vista", kNv, 0x1000, DriverVersion(8, 17, 12, 5000), 0x17700006, 0x100000 | 0x800},
        {"AMD on Windows 7", kAti, 0x6700, DriverVersion(8, 17, 12, 5000), 0x1DB10106, 0},
        {"old NVIDIA driver, GeForce 3", kNv, 0x0200, DriverVersion(5, 13, 1, 1240), kXp,
         0x2000 | 0x80 | 0x80000 | 0x200 | 0x1 | 0x100000},
        {"Intel 945", kIntel, 0x2772, DriverVersion(6, 14, 10, 4543), kXp, 0x40},
        {"ATI Radeon 8500 family", kAti, 0x514D, 0, kXp, 0x8000},
        {"ATI Radeon 9000 range (class 13 before 18)", kAti, 0x5159, 0, kXp, 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Flags(c.vendor, c.device, c.driver, c.windows), c.flags);
    }
}

TEST_F(CompatFixture, OnlyTheHardwareDeviceTypeIsExamined) {
    D3d9EditProfile([](D3d9Profile& p) { p.adapters[0].vendorId = kNv; });
    for (u32 type : {u32(D3DDEVTYPE_REF), u32(D3DDEVTYPE_SW), u32(D3DDEVTYPE_NULLREF)}) {
        const D3d9TraceMark mark = D3d9TraceMarkNow();
        DxDeviceDesc desc{};
        desc.compatFlags = 0xFFFF;
        desc.deviceType = type;
        IDxCompatFlagsCompute(&desc);
        EXPECT_EQ(desc.compatFlags, 0u);
        EXPECT_EQ(desc.vendorId, 0u);
        EXPECT_EQ(D3d9TraceCountSince(mark, D3D9_CALL_GET_ADAPTER_IDENTIFIER), 0u);
    }
}

TEST_F(CompatFixture, FailedIdentifierQueryGoesThroughTheResultCheck) {
    D3d9FaultRule rule;
    rule.call = D3D9_CALL_GET_ADAPTER_IDENTIFIER;
    rule.result = D3DERR_INVALIDCALL;
    D3d9FaultAdd(rule);
    DxDeviceDesc desc{};
    desc.deviceType = D3DDEVTYPE_HAL;
    desc.compatFlags = 0xFFFF;
    EXPECT_ASSERT_RETURNS(IDxCompatFlagsCompute(&desc), "!FAILED(result), result = 0x8876086c");
    EXPECT_EQ(desc.compatFlags, 0u);
}

TEST_F(CompatFixture, ResultCheckText) {
    EXPECT_ASSERT_RETURNS(IDxCheckResult(i32(0x88760868), "x.cpp", 7),
                          "!FAILED(result), result = 0x88760868");
    EXPECT_ASSERT_RETURNS(DX_CHECK(E_FAIL), "!FAILED(result), result = 0x80004005");
    Testing::TakeReports();
    DX_CHECK(0);
    DX_CHECK(1);  // success codes other than 0 are not failures
    EXPECT_TRUE(Testing::TakeReports().empty());
}

}  // namespace
