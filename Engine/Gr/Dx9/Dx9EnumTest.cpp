// Adapter enumeration against the software device's profiles: capability bits, the video-memory
// chain and its bounds, and the adapter and display-mode commands.
#include "Engine/Gr/Dx9/Dx9Bind.h"

#include "Core/Platform/Log.h"
#include "Engine/Gr/Dx9/Dx9Ddi.h"
#include "Platform/Direct3D9/D3d9.h"
#include "Platform/Direct3D9/SoftDevice.h"
#include "Platform/Direct3D9/VendorApi.h"
#include "Platform/System/System.h"
#include "Platform/System/Testing/SysTesting.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

constexpr u32 kGenericCaps = GR_DEVCAP_ALWAYS | GR_DEVCAP_HAL | GR_DEVCAP_GAMMA | GR_DEVCAP_ANISOTROPY_4 |
                             GR_DEVCAP_ANISOTROPY_8 | GR_DEVCAP_ANISOTROPY_16 | GR_DEVCAP_MIP_LINEAR |
                             GR_DEVCAP_CUBE_MIP_POINT | GR_DEVCAP_PS30 | GR_DEVCAP_VS30 | GR_DEVCAP_NONPOW2 |
                             GR_DEVCAP_MULTISAMPLE | GR_DEVCAP_INSTANCING;

struct EnumFixture : ::testing::Test {
    void SetUp() override {
        D3d9RegisterModules();
        D3d9FaultClear();
        D3d9ProbeCallsReset();
        Install("generic");
    }
    void TearDown() override {
        if (bound)
            IDxBindRelease();
        D3d9FaultClear();
        SysResetForTests();
        EXPECT_EQ(D3d9ProbeLiveObjects(), 0u);
    }
    static void Install(const char* name, const std::function<void(D3d9Profile&)>& edit = {}) {
        D3d9Profile p = *D3d9FindProfile(name);
        if (edit)
            edit(p);
        D3d9InstallProfile(p);
    }
    void Bind(u32 flags = 0) {
        ASSERT_FALSE(bound);
        bound = true;
        ASSERT_TRUE(IDxBindAcquire(flags));
    }
    bool bound = false;
};

TEST_F(EnumFixture, CapabilityBitsPerProfile) {
    struct Case {
        const char* profile;
        std::function<void(D3d9Profile&)> edit;
        u32 devCaps;
        u32 compatFlags;
        u32 nonMaskable;
        u32 vsConsts, vsSlots;
    };
    const Case cases[] = {
        {"generic", {}, kGenericCaps, 0, 0, 256, 4096},
        {"sm2", {}, kGenericCaps & ~(GR_DEVCAP_PS30 | GR_DEVCAP_VS30 | GR_DEVCAP_INSTANCING), 0, 0, 0, 0},
        {"sm2", [](D3d9Profile& p) { p.adapters[0].formats.push_back({D3DFMT_INST, D3D9_SUPPORT_SURFACE}); },
         kGenericCaps & ~(GR_DEVCAP_PS30 | GR_DEVCAP_VS30), 0, 0, 0, 0},
        {"noclip", {}, kGenericCaps, DX_COMPAT_NO_CLIP_PLANES, 0, 256, 4096},
        {"nonmaskable", {}, kGenericCaps, 0, 1, 256, 4096},
        {"generic", [](D3d9Profile& p) { p.adapters[0].multiSamples.clear(); },
         kGenericCaps & ~GR_DEVCAP_MULTISAMPLE, 0, 0, 256, 4096},
        {"generic",
         [](D3d9Profile& p) {
             p.adapters[0].caps.MaxAnisotropy = 8;
             p.adapters[0].caps.Caps2 = 0;
             p.adapters[0].caps.TextureCaps |= D3DPTEXTURECAPS_POW2;
             p.adapters[0].caps.MaxVertexShaderConst = 1024;
             p.adapters[0].caps.MaxVertexShader30InstructionSlots = 100;
         },
         kGenericCaps & ~(GR_DEVCAP_ANISOTROPY_16 | GR_DEVCAP_GAMMA | GR_DEVCAP_NONPOW2), 0, 0, 1024, 512},
        // Compatibility flag 0x10 (an ATI class the rules name) turns anisotropy off; ATI always
        // has alpha to coverage.
        {"generic",
         [](D3d9Profile& p) {
             p.adapters[0].vendorId = 0x1002;
             p.adapters[0].deviceId = 0x5144;
         },
         (kGenericCaps & ~(GR_DEVCAP_ANISOTROPY_4 | GR_DEVCAP_ANISOTROPY_8 | GR_DEVCAP_ANISOTROPY_16)) |
             GR_DEVCAP_ALPHA_TO_COVERAGE,
         0x10, 0, 256, 4096},
        // NVIDIA with "ATOC", stereo enabled; the rules' multisample flag (0x100) drops multisampling.
        {"nvidia280",
         [](D3d9Profile& p) {
             p.nvapi.stereoEnabled = 1;
             p.adapters[0].driverVersion = 0x0006000E000A1620;  // 6.14.10.5664
         },
         (kGenericCaps & ~GR_DEVCAP_MULTISAMPLE) | GR_DEVCAP_ALPHA_TO_COVERAGE | GR_DEVCAP_STEREO, 0x100100, 0,
         256, 4096},
        {"nvidia280",
         [](D3d9Profile& p) {
             for (D3d9FormatSupport& f : p.adapters[0].formats)
                 if (f.format == D3DFMT_ATOC)
                     f.support = 0;
         },
         kGenericCaps, 0x100000, 0, 256, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        Install(c.profile, c.edit);
        Bind();
        ASSERT_EQ(IDxEnumGetCount(), 1u);
        DxDeviceDesc desc{};
        ASSERT_TRUE(IDxEnumGetDevice(0, &desc));
        EXPECT_EQ(desc.devCaps, c.devCaps) << std::hex << (desc.devCaps ^ c.devCaps);
        EXPECT_EQ(desc.compatFlags, c.compatFlags);
        EXPECT_EQ(desc.nonMaskableMultisample, c.nonMaskable);
        EXPECT_EQ(desc.maxVertexShaderConsts, c.vsConsts);
        EXPECT_EQ(desc.maxVertexShaderInstructions, c.vsSlots);
        EXPECT_EQ(desc.deviceType, u32(D3DDEVTYPE_HAL));
        EXPECT_EQ(desc.maxSimultaneousTextures, 8u);
        EXPECT_FALSE(IDxEnumGetDevice(1, &desc));
        IDxBindRelease();
        bound = false;
    }
}

TEST_F(EnumFixture, FormatProbesAskTheRecordsOwnAdapter) {
    Install("twoadapters", [](D3d9Profile& p) {
        p.adapters[1].vendorId = 0x10DE;
        p.adapters[1].deviceId = 0x0DE1;
        p.adapters[1].formats.push_back({D3DFMT_ATOC, D3D9_SUPPORT_SURFACE});
        p.adapters[1].caps.VertexShaderVersion = D3DVS_VERSION(2, 0);
        p.adapters[1].formats.push_back({D3DFMT_INST, D3D9_SUPPORT_SURFACE});
        p.adapters[0].vendorId = 0x10DE;
        p.adapters[0].deviceId = 0x0DE1;
    });
    Bind();
    ASSERT_EQ(IDxEnumGetCount(), 2u);
    EXPECT_FALSE(IDxEnumGetDesc(0)->devCaps & GR_DEVCAP_ALPHA_TO_COVERAGE);
    EXPECT_TRUE(IDxEnumGetDesc(1)->devCaps & GR_DEVCAP_ALPHA_TO_COVERAGE);
    EXPECT_TRUE(IDxEnumGetDesc(1)->devCaps & GR_DEVCAP_INSTANCING);
    EXPECT_EQ(IDxEnumGetDesc(1)->adapter, 1u);
}

TEST_F(EnumFixture, AdaptersThatFailTheCapsOrTheRasterizationRuleAreSkipped) {
    Install("twoadapters", [](D3d9Profile& p) { p.adapters[0].hardwareRasterization = false; });
    Bind();
    ASSERT_EQ(IDxEnumGetCount(), 1u);
    EXPECT_EQ(IDxEnumGetDesc(0)->adapter, 1u);
    IDxBindRelease();
    bound = false;

    Install("twoadapters");
    D3d9FaultRule rule;
    rule.call = D3D9_CALL_GET_DEVICE_CAPS;
    rule.first = rule.last = 2;
    D3d9FaultAdd(rule);
    Bind();
    ASSERT_EQ(IDxEnumGetCount(), 1u);
    EXPECT_EQ(IDxEnumGetDesc(0)->adapter, 0u);
}

TEST_F(EnumFixture, VideoMemoryChainAndBounds) {
    constexpr const char* kMin = "Reported video memory is below the minimum supported bytes: 268435456";
    constexpr const char* kMax = "Reported video memory exceeds the maximum supported bytes: 4294967295";
    struct Case {
        const char* name;
        std::function<void(D3d9Profile&)> edit;
        u32 bytes;
        const char* message;
    };
    const auto nvidia = [](u32 kb) {
        return [kb](D3d9Profile& p) {
            p.nvapi.installed = true;
            p.nvapi.enumPhysicalGpus = 0;
            p.nvapi.physicalGpuCount = 1;
            p.nvapi.dedicatedVideoMemoryKb = kb;
        };
    };
    const Case cases[] = {
        {"NVAPI 1 GB", nvidia(1u << 20), 1u << 30, nullptr},
        {"NVAPI 6 GB", nvidia(6u << 20), 0xFFFFFFFF, kMax},
        {"NVAPI answers 0: DxDiag", nvidia(0), 512u << 20, nullptr},
        {"DxDiag 4096 MB", [](D3d9Profile& p) { p.dxdiag.memoryText = "4096 MB"; }, 0xFFFFFFFF, kMax},
        {"DxDiag in hex", [](D3d9Profile& p) { p.dxdiag.memoryText = "0x300 MB"; }, 768u << 20, nullptr},
        {"DxDiag not text: DirectDraw",
         [](D3d9Profile& p) {
             p.dxdiag.memory = D3D9_DXDIAG_OTHER_TYPE;
             p.ddraw.totalVideoMemory = 1024u << 20;
             p.ddraw.freeVideoMemory = 1;
         },
         1024u << 20, nullptr},
        {"DxDiag missing: DirectDraw",
         [](D3d9Profile& p) {
             p.dxdiag.installed = false;
             p.ddraw.totalVideoMemory = 300u << 20;
         },
         300u << 20, nullptr},
        {"128 MB everywhere",
         [nvidia](D3d9Profile& p) {
             nvidia(128u << 10)(p);
             p.dxdiag.memoryText = "128 MB";
             p.ddraw.totalVideoMemory = 128u << 20;
         },
         0x10000000, kMin},
        {"every source fails",
         [](D3d9Profile& p) {
             p.dxdiag.hasDevice0 = false;
             p.ddraw.queryInterface7 = E_NOINTERFACE;
         },
         0x10000000, kMin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Install("generic", c.edit);
        Testing::CLogCapture log;
        Bind();
        ASSERT_EQ(IDxEnumGetCount(), 1u);
        EXPECT_EQ(IDxEnumGetDesc(0)->videoMemory, c.bytes);
        EXPECT_EQ(log.Contains(LOG_PERF, kMin), c.message == kMin);
        EXPECT_EQ(log.Contains(LOG_PERF, kMax), c.message == kMax);
        IDxBindRelease();
        bound = false;
        EXPECT_EQ(SysModuleLoadCount("dxdiagn.dll"), 0u);
        EXPECT_EQ(SysModuleLoadCount("ddraw.dll"), 0u);
    }
}

TEST_F(EnumFixture, DxDiagExceptionIsLoggedAndTheChainGoesOn) {
    Install("generic", [](D3d9Profile& p) {
        p.dxdiag.memory = D3D9_DXDIAG_THROW;
        p.ddraw.totalVideoMemory = 640u << 20;
    });
    Testing::CLogCapture log;
    Bind();
    EXPECT_TRUE(log.Has(LOG_ERROR, u"Exception while retrieving local video memory from dxdiag."));
    EXPECT_EQ(IDxEnumGetDesc(0)->videoMemory, 640u << 20);
}

u32 Execute(const DdiCmd& cmd) { return IDxDdiExecute(cmd.size, &cmd); }

DdiCmdGetAdapter AdapterCmd(u32 device, wchar* name, u32 chars, u32* caps, u32* memory) {
    DdiCmdGetAdapter c{};
    c.header = {u32(sizeof(c)), DDI_CMD_GET_ADAPTER};
    c.device = device;
    c.name = name;
    c.nameChars = chars;
    c.devCapsOut = caps;
    c.videoMemoryOut = memory;
    return c;
}

DdiCmdGetDisplayMode ModeCmd(u32 device, u32 mode, u32 out[4]) {
    DdiCmdGetDisplayMode c{};
    c.header = {u32(sizeof(c)), DDI_CMD_GET_DISPLAY_MODE};
    c.device = device;
    c.mode = mode;
    c.widthOut = &out[0];
    c.heightOut = &out[1];
    c.depthOut = &out[2];
    c.refreshOut = &out[3];
    return c;
}

TEST_F(EnumFixture, AdapterAndDisplayModeCommands) {
    IDxEnumInstallHandlers();
    Install("twoadapters", [](D3d9Profile& p) { p.adapters[1].description = "Second \xE9output"; });

    // Without Direct3D.
    SysModuleSetAbsentForTest("d3d9.dll", true);
    u32 caps = 0xAB, memory = 0xCD, mode[4] = {1, 2, 3, 4};
    EXPECT_EQ(Execute(AdapterCmd(0, nullptr, 0, &caps, &memory).header), u32(DDI_NOT_AVAILABLE));
    EXPECT_EQ(Execute(ModeCmd(0, 0, mode).header), u32(DDI_NOT_AVAILABLE));
    SysModuleSetAbsentForTest("d3d9.dll", false);

    Bind();
    EXPECT_EQ(Execute(AdapterCmd(2, nullptr, 0, &caps, &memory).header), u32(DDI_CREATE_FAILED));
    EXPECT_EQ(Execute(ModeCmd(2, 0, mode).header), u32(DDI_CREATE_FAILED));
    EXPECT_EQ(caps, 0xABu);
    EXPECT_EQ(mode[0], 1u);

    wchar name[64] = {};
    EXPECT_EQ(Execute(AdapterCmd(1, name, 64, &caps, &memory).header), u32(DDI_OK));
    EXPECT_EQ(std::u16string(name), u"Second output");
    EXPECT_EQ(caps, IDxEnumGetDesc(1)->devCaps);
    EXPECT_EQ(memory, IDxEnumGetDesc(1)->videoMemory);
    // Null outputs are skipped; a short buffer is cut and terminated.
    wchar shortName[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(Execute(AdapterCmd(1, shortName, 4, nullptr, nullptr).header), u32(DDI_OK));
    EXPECT_EQ(std::u16string(shortName), u"Sec");

    IDirect3D9* d3d = IDxBindGet();
    const u32 count = d3d->GetAdapterModeCount(1, D3DFMT_X8R8G8B8);
    ASSERT_GT(count, 1u);
    EXPECT_EQ(Execute(ModeCmd(1, count, mode).header), u32(DDI_BAD_INDEX));
    EXPECT_EQ(mode[0], 1u);
    for (u32 i : {0u, count - 1}) {
        D3DDISPLAYMODE expected{};
        ASSERT_EQ(d3d->EnumAdapterModes(1, D3DFMT_X8R8G8B8, i, &expected), D3D_OK);
        EXPECT_EQ(Execute(ModeCmd(1, i, mode).header), u32(DDI_OK));
        EXPECT_EQ(mode[0], expected.Width);
        EXPECT_EQ(mode[1], expected.Height);
        EXPECT_EQ(mode[2], 24u);
        EXPECT_EQ(mode[3], expected.RefreshRate);
    }
}

}  // namespace
