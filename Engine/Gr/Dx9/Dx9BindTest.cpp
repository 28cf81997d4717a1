// The binding against the software device's modules: loading, references, vendor probes, the
// exception guard and the adapter table.
#include "Engine/Gr/Dx9/Dx9Bind.h"

#include "Core/Platform/Log.h"
#include "Platform/Direct3D9/D3d9.h"
#include "Platform/Direct3D9/SoftDevice.h"
#include "Platform/System/System.h"
#include "Platform/System/Testing/SysTesting.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct BindFixture : ::testing::Test {
    void SetUp() override {
        D3d9RegisterModules();
        D3d9FaultClear();
        D3d9InstallProfile(*D3d9FindProfile("generic"));
    }
    void TearDown() override {
        while (references-- > 0)
            IDxBindRelease();
        D3d9FaultClear();
        SysResetForTests();
    }
    bool Acquire(u32 flags = 0) {
        ++references;
        return IDxBindAcquire(flags);
    }
    void Release() {
        --references;
        IDxBindRelease();
    }
    int references = 0;
};

TEST_F(BindFixture, MissingRuntimeFailsAndTheNextBindRetries) {
    SysModuleSetAbsentForTest("d3d9.dll", true);
    EXPECT_FALSE(Acquire());
    EXPECT_EQ(IDxBindGet(), nullptr);
    EXPECT_EQ(SysModuleLoadCount("d3d9.dll"), 0u);

    SysModuleSetAbsentForTest("d3d9.dll", false);
    SysModuleSetExportMissingForTest("d3d9.dll", "Direct3DCreate9", true);
    EXPECT_FALSE(Acquire());
    // The loaded module stays for the retry.
    EXPECT_EQ(SysModuleLoadCount("d3d9.dll"), 1u);

    SysModuleSetExportMissingForTest("d3d9.dll", "Direct3DCreate9", false);
    EXPECT_TRUE(Acquire());
    EXPECT_NE(IDxBindGet(), nullptr);
    EXPECT_EQ(SysModuleLoadCount("d3d9.dll"), 1u);
}

TEST_F(BindFixture, ReferencesKeepDirect3DUntilTheLastRelease) {
    EXPECT_TRUE(Acquire());
    IDirect3D9* d3d = IDxBindGet();
    ASSERT_NE(d3d, nullptr);
    EXPECT_TRUE(Acquire());
    EXPECT_EQ(IDxBindGet(), d3d);
    Release();
    EXPECT_EQ(SysModuleLoadCount("d3d9.dll"), 1u);
    EXPECT_EQ(IDxEnumGetCount(), 1u);
    Release();
    EXPECT_EQ(SysModuleLoadCount("d3d9.dll"), 0u);
    EXPECT_EQ(IDxEnumGetCount(), 0u);
    EXPECT_ASSERT_RETURNS(IDxBindRelease(), "m_refCount");
}

TEST_F(BindFixture, GetBindsWithoutAReference) {
    EXPECT_NE(IDxBindGet(), nullptr);
    EXPECT_TRUE(Acquire());
    Release();
    EXPECT_EQ(SysModuleLoadCount("d3d9.dll"), 0u);
}

TEST_F(BindFixture, VendorProbes) {
    struct Case {
        const char* name;
        bool nvInstalled;
        i32 enumGpus;
        bool adlInstalled;
        u32 flags;
        bool nvLoaded;
        u32 nvLoads;
        bool amd;
    };
    const Case cases[] = {
        {"no vendor library", false, -6, false, 0, false, 0, false},
        {"NVIDIA driver without an NVIDIA GPU, AMD library", true, -6, true, 0, false, 0, true},
        {"NVIDIA GPU: the AMD library is not asked", true, 0, true, 0, true, 1, false},
        {"probes skipped", true, 0, true, DX_BIND_SKIP_VENDOR_PROBES, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        D3d9EditProfile([&](D3d9Profile& p) {
            p.nvapi.installed = c.nvInstalled;
            p.nvapi.enumPhysicalGpus = c.enumGpus;
            p.nvapi.physicalGpuCount = c.enumGpus == 0 ? 1 : 0;
            p.adl.installedPrimary = c.adlInstalled;
        });
        EXPECT_TRUE(Acquire(c.flags));
        EXPECT_EQ(IDxBindIsNvApiLoaded(), c.nvLoaded);
        EXPECT_EQ(SysModuleLoadCount("nvapi64.dll"), c.nvLoads);
        EXPECT_EQ(IDxBindIsAmd(), c.amd);
        // The display library probe never keeps its library.
        EXPECT_EQ(SysModuleLoadCount("atiadlxx.dll"), 0u);
        Release();
        EXPECT_EQ(SysModuleLoadCount("nvapi64.dll"), 0u);
        EXPECT_FALSE(IDxBindIsNvApiLoaded());
    }
}

TEST_F(BindFixture, ExceptionInsideTheBindIsCaughtAndLogged) {
    D3d9FaultRule rule;
    rule.call = D3D9_CALL_GET_ADAPTER_COUNT;
    rule.first = rule.last = 1;
    rule.effect = D3D9_FAULT_THROW;
    D3d9FaultAdd(rule);
    Testing::CLogCapture log;
    EXPECT_FALSE(Acquire());
    EXPECT_TRUE(log.Has(LOG_ERROR, u"Direct3D9 initialization exception caught"));
    EXPECT_EQ(SysModuleLoadCount("d3d9.dll"), 0u);
    // The next bind starts over and succeeds.
    EXPECT_NE(IDxBindGet(), nullptr);
}

TEST_F(BindFixture, AdapterTableHoldsEveryAdapter) {
    D3d9InstallProfile(*D3d9FindProfile("twoadapters"));
    const D3d9Profile profile = D3d9CurrentProfile();
    ASSERT_EQ(profile.adapters.size(), 2u);
    EXPECT_TRUE(Acquire());
    ASSERT_EQ(IDxEnumGetCount(), 2u);
    for (u32 i = 0; i < 2; ++i) {
        const DxDeviceDesc* desc = IDxEnumGetDesc(i);
        ASSERT_NE(desc, nullptr);
        EXPECT_EQ(desc->adapter, i);
        EXPECT_EQ(desc->vendorId, profile.adapters[i].vendorId);
        EXPECT_EQ(desc->deviceId, profile.adapters[i].deviceId);
        EXPECT_EQ((u64(desc->driverVersionHigh) << 32 | desc->driverVersionLow),
                  u64(profile.adapters[i].driverVersion));
    }
    EXPECT_ASSERT_RETURNS(EXPECT_EQ(IDxEnumGetDesc(2), nullptr), "index < s_devices.size()");
}

TEST_F(BindFixture, DisplayLibraryProbe) {
    struct Case {
        const char* name;
        bool primary, secondary;
        const char* missingExport;
        i32 create, versions;
        i32 result;
    };
    const Case cases[] = {
        {"no library", false, false, nullptr, 0, 0, -2},
        {"first name", true, false, nullptr, 0, 0, 1},
        {"second name", false, true, nullptr, 0, 0, 1},
        {"missing destroy", true, false, "ADL_Main_Control_Destroy", 0, 0, -1},
        {"missing versions", true, false, "ADL_Graphics_Versions_Get", 0, 0, -1},
        {"create fails", true, false, nullptr, -1, 0, 0},
        {"versions fail", true, false, nullptr, 0, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SysResetForTests();
        D3d9EditProfile([&](D3d9Profile& p) {
            p.adl.installedPrimary = c.primary;
            p.adl.installedSecondary = c.secondary;
            p.adl.mainControlCreate = c.create;
            p.adl.versionsGet = c.versions;
            p.adl.driverVersion = "8.970.100.9001";
            p.adl.catalystVersion = "12.10";
            p.adl.catalystWebLink = "link";
        });
        if (c.missingExport) {
            SysModuleSetExportMissingForTest("atiadlxx.dll", c.missingExport, true);
        }
        char driver[256] = "x", catalyst[256] = "x", link[256] = "x";
        EXPECT_EQ(AdlProbe(driver, catalyst, link), c.result);
        if (c.result == 1) {
            EXPECT_STREQ(driver, "8.970.100.9001");
            EXPECT_STREQ(catalyst, "12.10");
            EXPECT_STREQ(link, "link");
        } else {
            EXPECT_STREQ(driver, "x");
        }
        EXPECT_EQ(SysModuleLoadCount("atiadlxx.dll"), 0u);
        EXPECT_EQ(SysModuleLoadCount("atiadlxy.dll"), 0u);
    }
    EXPECT_EQ(AdlProbe(nullptr, nullptr, nullptr), 0);
}

}  // namespace
