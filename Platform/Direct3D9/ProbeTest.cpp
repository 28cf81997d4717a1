// The probe stand-ins through the module registry, as the back end reaches them: each scripted
// answer of each module, absent modules and missing exports, and the state the libraries keep.
#include "Platform/Direct3D9/SoftDevice.h"
#include "Platform/Direct3D9/VendorApi.h"
#include "Platform/System/System.h"
#include "Platform/System/Testing/SysTesting.h"

#include "Testing/Testing.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct ProbeFixture : ::testing::Test {
    void SetUp() override {
        D3d9RegisterModules();
        D3d9ProbeCallsReset();
        D3d9InstallProfile(*D3d9FindProfile("generic"));
    }
    void TearDown() override {
        for (SysModuleHandle m : loaded)
            SysFreeLibrary(m);
        SysResetForTests();
        EXPECT_EQ(D3d9ProbeLiveObjects(), 0u);
    }
    SysModuleHandle Load(const char* name) {
        SysModuleHandle m = SysLoadLibrary(name);
        if (m)
            loaded.push_back(m);
        return m;
    }
    template <class F>
    static F Get(SysModuleHandle m, const char* name) {
        return reinterpret_cast<F>(SysGetProcAddress(m, name));
    }
    std::vector<SysModuleHandle> loaded;
};

// ---- Vendor driver interface -----------------------------------------------------------------
struct NvApi {
    PFN_NvAPI_Initialize initialize;
    PFN_NvAPI_Unload unload;
    PFN_NvAPI_EnumPhysicalGPUs enumGpus;
    PFN_NvAPI_EnumNvidiaDisplayHandle enumDisplay;
    PFN_NvAPI_GetDisplayDriverMemoryInfo memory;
    PFN_NvAPI_Stereo_IsEnabled isEnabled;
    PFN_NvAPI_Stereo_SetDriverMode driverMode;
    PFN_NvAPI_Stereo_CreateHandleFromIUnknown createHandle;
    PFN_NvAPI_Stereo_DestroyHandle destroyHandle;
    PFN_NvAPI_Stereo_IsActivated isActivated;
    PFN_NvAPI_Stereo_GetFloat eyeSeparation, separation, convergence;
    PFN_NvAPI_Stereo_Call activate, deactivate, capture;
    PFN_NvAPI_DISP_GetGDIPrimaryDisplayId primary;
    PFN_NvAPI_Mosaic_GetDisplayViewportsByResolution viewports;
};

NvApi BindNvApi(SysModuleHandle m) {
    auto get = [&](const char* name) {
        void* p = SysGetProcAddress(m, name);
        EXPECT_NE(p, nullptr) << name;
        return p;
    };
    NvApi a;
    a.initialize = reinterpret_cast<PFN_NvAPI_Initialize>(get("NvAPI_Initialize"));
    a.unload = reinterpret_cast<PFN_NvAPI_Unload>(get("NvAPI_Unload"));
    a.enumGpus = reinterpret_cast<PFN_NvAPI_EnumPhysicalGPUs>(get("NvAPI_EnumPhysicalGPUs"));
    a.enumDisplay = reinterpret_cast<PFN_NvAPI_EnumNvidiaDisplayHandle>(get("NvAPI_EnumNvidiaDisplayHandle"));
    a.memory = reinterpret_cast<PFN_NvAPI_GetDisplayDriverMemoryInfo>(get("NvAPI_GetDisplayDriverMemoryInfo"));
    a.isEnabled = reinterpret_cast<PFN_NvAPI_Stereo_IsEnabled>(get("NvAPI_Stereo_IsEnabled"));
    a.driverMode = reinterpret_cast<PFN_NvAPI_Stereo_SetDriverMode>(get("NvAPI_Stereo_SetDriverMode"));
    a.createHandle = reinterpret_cast<PFN_NvAPI_Stereo_CreateHandleFromIUnknown>(get("NvAPI_Stereo_CreateHandleFromIUnknown"));
    a.destroyHandle = reinterpret_cast<PFN_NvAPI_Stereo_DestroyHandle>(get("NvAPI_Stereo_DestroyHandle"));
    a.isActivated = reinterpret_cast<PFN_NvAPI_Stereo_IsActivated>(get("NvAPI_Stereo_IsActivated"));
    a.eyeSeparation = reinterpret_cast<PFN_NvAPI_Stereo_GetFloat>(get("NvAPI_Stereo_GetEyeSeparation"));
    a.separation = reinterpret_cast<PFN_NvAPI_Stereo_GetFloat>(get("NvAPI_Stereo_GetSeparation"));
    a.convergence = reinterpret_cast<PFN_NvAPI_Stereo_GetFloat>(get("NvAPI_Stereo_GetConvergence"));
    a.activate = reinterpret_cast<PFN_NvAPI_Stereo_Call>(get("NvAPI_Stereo_Activate"));
    a.deactivate = reinterpret_cast<PFN_NvAPI_Stereo_Call>(get("NvAPI_Stereo_Deactivate"));
    a.capture = reinterpret_cast<PFN_NvAPI_Stereo_Call>(get("NvAPI_Stereo_CapturePngImage"));
    a.primary = reinterpret_cast<PFN_NvAPI_DISP_GetGDIPrimaryDisplayId>(get("NvAPI_DISP_GetGDIPrimaryDisplayId"));
    a.viewports = reinterpret_cast<PFN_NvAPI_Mosaic_GetDisplayViewportsByResolution>(
        get("NvAPI_Mosaic_GetDisplayViewportsByResolution"));
    return a;
}

// A stand-in device object for the stereo handle.
struct FakeUnknown : IUnknown9 {
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
};

TEST_F(ProbeFixture, DriverInterfaceIsAbsentUnlessTheProfileInstallsIt) {
    EXPECT_EQ(Load(D3D9_NVAPI_MODULE_NAME), nullptr);  // the generic card is no NVIDIA card
    EXPECT_EQ(SysGetLastError(), SYS_ERROR_MOD_NOT_FOUND);
    D3d9InstallProfile(*D3d9FindProfile("nvidia301"));
    SysModuleHandle m = Load("NVAPI64.DLL");
    ASSERT_NE(m, nullptr);
    SysModuleSetExportMissingForTest(D3D9_NVAPI_MODULE_NAME, "NvAPI_Mosaic_GetDisplayViewportsByResolution", true);
    EXPECT_EQ(SysGetProcAddress(m, "NvAPI_Mosaic_GetDisplayViewportsByResolution"), nullptr);
    EXPECT_EQ(SysGetLastError(), SYS_ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(SysGetProcAddress(m, "NvAPI_QueryInterface"), nullptr);
    EXPECT_EQ(SysGetLastError(), SYS_ERROR_PROC_NOT_FOUND);
}

TEST_F(ProbeFixture, DriverInterfaceAnswersFromTheProfileOnceInitialised) {
    D3d9InstallProfile(*D3d9FindProfile("nvidia301"));
    SysModuleHandle m = Load(D3D9_NVAPI_MODULE_NAME);
    ASSERT_NE(m, nullptr);
    const NvApi nv = BindNvApi(m);
    NvPhysicalGpuHandle gpus[NVAPI_MAX_PHYSICAL_GPUS] = {};
    u32 count = 99;
    u8 flag = 7;
    EXPECT_EQ(nv.enumGpus(gpus, &count), NVAPI_API_NOT_INITIALIZED);
    EXPECT_EQ(count, 99u);
    EXPECT_EQ(nv.isEnabled(&flag), NVAPI_API_NOT_INITIALIZED);
    ASSERT_EQ(nv.initialize(), NVAPI_OK);
    EXPECT_EQ(nv.enumGpus(gpus, &count), NVAPI_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_NE(gpus[0], nullptr);
    EXPECT_EQ(nv.enumGpus(nullptr, &count), NVAPI_INVALID_ARGUMENT);

    // Dedicated memory in KB, for the structure version it knows only.
    NvDisplayHandle display = nullptr;
    ASSERT_EQ(nv.enumDisplay(0, &display), NVAPI_OK);
    EXPECT_EQ(nv.enumDisplay(1, &display), -7);  // end of the enumeration
    NvDisplayMemoryInfo info{NV_DISPLAY_MEMORY_INFO_VERSION, 0, 0, 0};
    EXPECT_EQ(nv.memory(display, &info), NVAPI_OK);
    EXPECT_EQ(info.dedicatedVideoMemoryKb, 1024u * 1024u);
    info.version = 0x10014;
    EXPECT_EQ(nv.memory(display, &info), NVAPI_INCOMPATIBLE_STRUCT_VERSION);
    info.version = NV_DISPLAY_MEMORY_INFO_VERSION;
    EXPECT_EQ(nv.memory(nullptr, &info), NVAPI_INVALID_ARGUMENT);

    // Stereo: the state follows Activate and Deactivate.
    D3d9EditProfile([](D3d9Profile& p) {
        p.nvapi.stereoEnabled = 1;
        p.nvapi.eyeSeparation = 6.5f;
        p.nvapi.separation = 15;
        p.nvapi.convergence = 2.5f;
    });
    EXPECT_EQ(nv.isEnabled(&flag), NVAPI_OK);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(nv.driverMode(1), NVAPI_OK);
    FakeUnknown device;
    NvStereoHandle stereo = nullptr;
    EXPECT_EQ(nv.createHandle(nullptr, &stereo), NVAPI_INVALID_ARGUMENT);
    ASSERT_EQ(nv.createHandle(&device, &stereo), NVAPI_OK);
    EXPECT_EQ(nv.isActivated(stereo, &flag), NVAPI_OK);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(nv.activate(stereo), NVAPI_OK);
    EXPECT_EQ(nv.isActivated(stereo, &flag), NVAPI_OK);
    EXPECT_EQ(flag, 1);
    f32 value = 0;
    EXPECT_EQ(nv.eyeSeparation(stereo, &value), NVAPI_OK);
    EXPECT_EQ(value, 6.5f);
    EXPECT_EQ(nv.separation(stereo, &value), NVAPI_OK);
    EXPECT_EQ(value, 15.0f);
    EXPECT_EQ(nv.convergence(stereo, &value), NVAPI_OK);
    EXPECT_EQ(value, 2.5f);
    EXPECT_EQ(nv.capture(stereo), NVAPI_OK);
    EXPECT_EQ(nv.deactivate(stereo), NVAPI_OK);
    EXPECT_EQ(D3d9CurrentProfile().nvapi.stereoActivated, 0u);
    auto* stranger = reinterpret_cast<NvStereoHandle>(&device);
    EXPECT_EQ(nv.isActivated(stranger, &flag), NVAPI_INVALID_ARGUMENT);
    EXPECT_EQ(nv.destroyHandle(stereo), NVAPI_OK);
    EXPECT_EQ(nv.destroyHandle(stereo), NVAPI_INVALID_ARGUMENT);
    EXPECT_EQ(D3d9ProbeCalls("NvAPI_Stereo_IsActivated"), 3u);

    // Unload ends the session; the library may be initialised again.
    EXPECT_EQ(nv.unload(), NVAPI_OK);
    EXPECT_EQ(nv.enumGpus(gpus, &count), NVAPI_API_NOT_INITIALIZED);
    EXPECT_EQ(nv.unload(), NVAPI_API_NOT_INITIALIZED);
    EXPECT_EQ(nv.initialize(), NVAPI_OK);
    // So does the last free of the library.
    ASSERT_TRUE(SysFreeLibrary(m));
    loaded.clear();
    m = Load(D3D9_NVAPI_MODULE_NAME);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(BindNvApi(m).enumGpus(gpus, &count), NVAPI_API_NOT_INITIALIZED);
}

TEST_F(ProbeFixture, MosaicViewportsComeInTheLibrarysOrder) {
    D3d9InstallProfile(*D3d9FindProfile("nvidia301"));
    D3d9EditProfile([](D3d9Profile& p) {
        p.nvapi.viewports = {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}, {3840, 0, 5760, 1080}};
    });
    SysModuleHandle m = Load(D3D9_NVAPI_MODULE_NAME);
    ASSERT_NE(m, nullptr);
    const NvApi nv = BindNvApi(m);
    ASSERT_EQ(nv.initialize(), NVAPI_OK);
    u32 id = 0;
    ASSERT_EQ(nv.primary(&id), NVAPI_OK);
    EXPECT_EQ(id, 0x80061080u);
    NvRect rects[NVAPI_MAX_VIEWPORTS];
    std::memset(rects, 0xEE, sizeof rects);
    u8 bezel = 9;
    ASSERT_EQ(nv.viewports(id, 5760, 1080, rects, &bezel), NVAPI_OK);
    EXPECT_EQ(rects[1].left, 1920u);
    EXPECT_EQ(rects[1].right, 3840u);
    EXPECT_EQ(rects[1].bottom, 1080u);
    EXPECT_EQ(rects[3].right, 0u);  // unused entries are zeroed
    EXPECT_EQ(bezel, 0);
    EXPECT_EQ(nv.viewports(id + 1, 5760, 1080, rects, &bezel), NVAPI_INVALID_ARGUMENT);
    EXPECT_EQ(nv.viewports(id, 0, 1080, rects, &bezel), NVAPI_INVALID_ARGUMENT);
}

// Every scripted result of the driver interface comes back from its call.
TEST_F(ProbeFixture, DriverInterfaceCallsAnswerTheirScriptedResults) {
    D3d9InstallProfile(*D3d9FindProfile("nvidia301"));
    SysModuleHandle m = Load(D3D9_NVAPI_MODULE_NAME);
    ASSERT_NE(m, nullptr);
    const NvApi nv = BindNvApi(m);
    ASSERT_EQ(nv.initialize(), NVAPI_OK);
    FakeUnknown device;
    NvStereoHandle stereo = nullptr;
    ASSERT_EQ(nv.createHandle(&device, &stereo), NVAPI_OK);
    NvDisplayHandle display = nullptr;
    ASSERT_EQ(nv.enumDisplay(0, &display), NVAPI_OK);
    struct Row {
        const char* what;
        i32 D3d9NvApiAnswers::*field;
        std::function<NvStatus()> call;
    };
    NvPhysicalGpuHandle gpus[NVAPI_MAX_PHYSICAL_GPUS];
    u32 count = 0, id = 0;
    u8 flag = 0;
    f32 value = 0;
    NvRect rects[NVAPI_MAX_VIEWPORTS];
    NvDisplayMemoryInfo info{NV_DISPLAY_MEMORY_INFO_VERSION, 0, 0, 0};
    const Row rows[] = {
        {"gpus", &D3d9NvApiAnswers::enumPhysicalGpus, [&] { return nv.enumGpus(gpus, &count); }},
        {"display", &D3d9NvApiAnswers::enumDisplayHandle, [&] { return nv.enumDisplay(0, &display); }},
        {"memory", &D3d9NvApiAnswers::memoryInfo, [&] { return nv.memory(display, &info); }},
        {"enabled", &D3d9NvApiAnswers::stereoIsEnabled, [&] { return nv.isEnabled(&flag); }},
        {"activated", &D3d9NvApiAnswers::stereoIsActivated, [&] { return nv.isActivated(stereo, &flag); }},
        {"eye", &D3d9NvApiAnswers::stereoGetValues, [&] { return nv.eyeSeparation(stereo, &value); }},
        {"separation", &D3d9NvApiAnswers::stereoGetValues, [&] { return nv.separation(stereo, &value); }},
        {"convergence", &D3d9NvApiAnswers::stereoGetValues, [&] { return nv.convergence(stereo, &value); }},
        {"mode", &D3d9NvApiAnswers::stereoCall, [&] { return nv.driverMode(1); }},
        {"activate", &D3d9NvApiAnswers::stereoCall, [&] { return nv.activate(stereo); }},
        {"deactivate", &D3d9NvApiAnswers::stereoCall, [&] { return nv.deactivate(stereo); }},
        {"capture", &D3d9NvApiAnswers::stereoCall, [&] { return nv.capture(stereo); }},
        {"create", &D3d9NvApiAnswers::stereoCall, [&] {
             NvStereoHandle other = nullptr;
             return nv.createHandle(&device, &other);
         }},
        {"primary", &D3d9NvApiAnswers::primaryDisplay, [&] { return nv.primary(&id); }},
        {"mosaic -5", &D3d9NvApiAnswers::mosaicViewports, [&] { return nv.viewports(0x80061080, 1, 1, rects, &flag); }},
        {"unload", &D3d9NvApiAnswers::unload, [&] { return nv.unload(); }},
        {"initialize", &D3d9NvApiAnswers::initialize, [&] { return nv.initialize(); }},
    };
    for (const NvStatus scripted : {NVAPI_NVIDIA_DEVICE_NOT_FOUND, NVAPI_INVALID_ARGUMENT, -176, NVAPI_ERROR}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.what);
            D3d9EditProfile([&](D3d9Profile& p) { p.nvapi.*row.field = scripted; });
            EXPECT_EQ(row.call(), scripted);
            D3d9EditProfile([&](D3d9Profile& p) { p.nvapi.*row.field = NVAPI_OK; });
        }
    }
    EXPECT_EQ(D3d9CurrentProfile().nvapi.stereoActivated, 0u);  // failed calls change nothing
}

// ---- Vendor display library ----------------------------------------------------------------
// The caller's allocator: counts what the library hands out, which the test frees.
std::vector<void*> g_adlBlocks;
bool g_adlRefuse = false;
void* AdlTestAlloc(i32 bytes) {
    if (g_adlRefuse)
        return nullptr;
    void* p = std::malloc(size_t(bytes));
    g_adlBlocks.push_back(p);
    return p;
}

struct AdlFixture : ProbeFixture {
    void TearDown() override {
        for (void* p : g_adlBlocks)
            std::free(p);
        g_adlBlocks.clear();
        g_adlRefuse = false;
        ProbeFixture::TearDown();
    }
    static void ThreeByOne(D3d9Profile& p) {
        p.adl.installedPrimary = true;
        p.adl.gridColumns = 3;
        p.adl.gridRows = 1;
        p.adl.slsWidth = 5760;
        p.adl.slsHeight = 1080;
        for (i32 c = 0; c < 3; ++c) {
            D3d9AdlDisplay d{c, 0, 5760, 1080, 0, false};
            d.visibleX = c * 1920 + 40;
            d.visibleWidth = 1840;
            d.visibleHeight = 1080;
            p.adl.displays.push_back(d);
        }
    }
};

TEST_F(AdlFixture, EitherLibraryNameServesAndAbsenceFailsTheLoad) {
    EXPECT_EQ(Load(D3D9_ADL_MODULE_NAME), nullptr);
    EXPECT_EQ(Load(D3D9_ADL_MODULE_NAME_ALT), nullptr);
    D3d9EditProfile([](D3d9Profile& p) { p.adl.installedSecondary = true; });
    EXPECT_EQ(Load(D3D9_ADL_MODULE_NAME), nullptr);
    EXPECT_EQ(SysGetLastError(), SYS_ERROR_MOD_NOT_FOUND);
    SysModuleHandle m = Load(D3D9_ADL_MODULE_NAME_ALT);
    ASSERT_NE(m, nullptr);
    for (const char* name : {"ADL_Main_Control_Create", "ADL_Main_Control_Destroy", "ADL_Adapter_NumberOfAdapters_Get",
                             "ADL_Adapter_AdapterInfo_Get", "ADL_Display_SLSMapIndex_Get",
                             "ADL_Display_SLSMapConfig_Get", "ADL_Display_Modes_Get",
                             "ADL_Display_DisplayMapConfig_Get", "ADL_Graphics_Versions_Get"})
        EXPECT_NE(SysGetProcAddress(m, name), nullptr) << name;
    SysModuleSetExportMissingForTest(D3D9_ADL_MODULE_NAME_ALT, "ADL_Graphics_Versions_Get", true);
    EXPECT_EQ(SysGetProcAddress(m, "ADL_Graphics_Versions_Get"), nullptr);
    EXPECT_EQ(SysGetLastError(), SYS_ERROR_PROC_NOT_FOUND);
}

TEST_F(AdlFixture, AdaptersAndVersionsAfterCreate) {
    D3d9EditProfile([](D3d9Profile& p) {
        p.adl.installedPrimary = true;
        p.adl.adapterCount = 2;
        p.adl.osDisplayIndex = 1;
        p.adl.catalystWebLink = std::string(300, 'w');  // cut to the field
    });
    SysModuleHandle m = Load(D3D9_ADL_MODULE_NAME);
    ASSERT_NE(m, nullptr);
    auto create = Get<PFN_ADL_Main_Control_Create>(m, "ADL_Main_Control_Create");
    auto destroy = Get<PFN_ADL_Main_Control_Destroy>(m, "ADL_Main_Control_Destroy");
    auto number = Get<PFN_ADL_Adapter_NumberOfAdapters_Get>(m, "ADL_Adapter_NumberOfAdapters_Get");
    auto infoGet = Get<PFN_ADL_Adapter_AdapterInfo_Get>(m, "ADL_Adapter_AdapterInfo_Get");
    auto versions = Get<PFN_ADL_Graphics_Versions_Get>(m, "ADL_Graphics_Versions_Get");
    i32 count = -1;
    EXPECT_EQ(number(&count), ADL_ERR_NOT_INIT);
    EXPECT_EQ(create(nullptr, 1), ADL_ERR_INVALID_PARAM);
    ASSERT_EQ(create(&AdlTestAlloc, 1), ADL_OK);
    ASSERT_EQ(number(&count), ADL_OK);
    ASSERT_EQ(count, 2);
    std::vector<AdlAdapterInfo> infos(3);
    EXPECT_EQ(infoGet(infos.data(), i32(sizeof(AdlAdapterInfo)) * 3), ADL_ERR_INVALID_PARAM_SIZE);
    ASSERT_EQ(infoGet(infos.data(), 1572 * 2), ADL_OK);
    EXPECT_EQ(infos[0].size, 1572);
    EXPECT_EQ(infos[0].osDisplayIndex, 1);
    EXPECT_EQ(infos[1].osDisplayIndex, 2);
    EXPECT_EQ(infos[0].present, 1);
    EXPECT_EQ(infos[0].exist, 1);
    AdlVersionsInfo v;
    ASSERT_EQ(versions(&v), ADL_OK);
    EXPECT_STREQ(v.driverVersion, "8.970.100.9001");
    EXPECT_STREQ(v.catalystVersion, "12.10");
    EXPECT_EQ(std::strlen(v.catalystWebLink), 255u);
    EXPECT_EQ(destroy(), ADL_OK);
    EXPECT_EQ(destroy(), ADL_ERR_NOT_INIT);
    EXPECT_EQ(versions(&v), ADL_ERR_NOT_INIT);
    EXPECT_EQ(D3d9ProbeCalls("ADL_Main_Control_Create"), 2u);
}

TEST_F(AdlFixture, SpannedGridComesWithTheCallersAllocator) {
    D3d9EditProfile([](D3d9Profile& p) {
        ThreeByOne(p);
        p.adl.displays[2].orientation = 90;
        p.adl.displays[1].modeQueryFails = true;
    });
    SysModuleHandle m = Load(D3D9_ADL_MODULE_NAME);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(Get<PFN_ADL_Main_Control_Create>(m, "ADL_Main_Control_Create")(&AdlTestAlloc, 1), ADL_OK);
    auto mapConfig = Get<PFN_ADL_Display_DisplayMapConfig_Get>(m, "ADL_Display_DisplayMapConfig_Get");
    auto mapIndex = Get<PFN_ADL_Display_SLSMapIndex_Get>(m, "ADL_Display_SLSMapIndex_Get");
    auto slsConfig = Get<PFN_ADL_Display_SLSMapConfig_Get>(m, "ADL_Display_SLSMapConfig_Get");
    auto modes = Get<PFN_ADL_Display_Modes_Get>(m, "ADL_Display_Modes_Get");

    i32 targetCount = 0;
    AdlDisplayTarget* targets = nullptr;
    ASSERT_EQ(mapConfig(0, &targetCount, &targets, 1), ADL_OK);
    ASSERT_EQ(targetCount, 3);
    EXPECT_EQ(targets[2].displayIndex, 2);
    EXPECT_EQ(g_adlBlocks.size(), 1u);
    EXPECT_EQ(mapConfig(1, &targetCount, &targets, 1), ADL_ERR_INVALID_PARAM);  // one adapter
    i32 index = -1;
    ASSERT_EQ(mapIndex(0, targetCount, targets, &index), ADL_OK);
    EXPECT_EQ(index, 0);

    AdlSlsMap map{};
    i32 nSls = 0, nNative = 0, nBezel = 0, nOffsets = 0;
    AdlSlsTarget* sls = nullptr;
    AdlSlsMode *native = nullptr, *bezel = nullptr;
    AdlSlsOffset* offsets = nullptr;
    ASSERT_EQ(slsConfig(0, 0, &map, &nSls, &sls, &nNative, &native, &nBezel, &bezel, &nOffsets, &offsets, 2), ADL_OK);
    EXPECT_EQ(map.columns, 3);
    EXPECT_EQ(map.rows, 1);
    ASSERT_EQ(nSls, 3);
    EXPECT_EQ(sls[1].column, 1);
    ASSERT_EQ(nNative, 1);
    EXPECT_EQ(native[0].xRes, 5760);
    EXPECT_EQ(nBezel, 0);
    EXPECT_EQ(bezel, nullptr);
    EXPECT_EQ(nOffsets, 0);

    // In the bezel-compensated mode the surface is a bezel mode and the visible parts come along.
    D3d9EditProfile([](D3d9Profile& p) { p.adl.bezelModes = true; });
    ASSERT_EQ(slsConfig(0, 0, &map, &nSls, &sls, &nNative, &native, &nBezel, &bezel, &nOffsets, &offsets, 2), ADL_OK);
    EXPECT_EQ(nNative, 0);
    ASSERT_EQ(nBezel, 1);
    EXPECT_EQ(bezel[0].yRes, 1080);
    ASSERT_EQ(nOffsets, 3);
    EXPECT_EQ(offsets[1].x, 1960);
    EXPECT_EQ(offsets[1].width, 1840);

    i32 modeCount = 0;
    AdlMode* mode = nullptr;
    ASSERT_EQ(modes(0, 2, &modeCount, &mode), ADL_OK);
    ASSERT_EQ(modeCount, 1);
    EXPECT_EQ(mode->orientation, 90);
    EXPECT_EQ(mode->xRes, 5760);
    EXPECT_EQ(modes(0, 1, &modeCount, &mode), ADL_ERR);
    EXPECT_EQ(modes(0, 3, &modeCount, &mode), ADL_ERR_INVALID_PARAM);

    // A failed allocation fails the call; what was handed out is still the caller's to free.
    g_adlRefuse = true;
    EXPECT_EQ(modes(0, 0, &modeCount, &mode), ADL_ERR);
    EXPECT_EQ(mapConfig(0, &targetCount, &targets, 1), ADL_ERR);

    // Scripted results of each call.
    g_adlRefuse = false;
    D3d9EditProfile([](D3d9Profile& p) {
        p.adl.displayMapConfig = ADL_ERR;
        p.adl.slsMapIndex = -5;
        p.adl.slsMapConfig = ADL_ERR_INVALID_PARAM;
    });
    EXPECT_EQ(mapConfig(0, &targetCount, &targets, 1), ADL_ERR);
    EXPECT_EQ(mapIndex(0, 0, nullptr, &index), -5);
    EXPECT_EQ(slsConfig(0, 0, &map, &nSls, &sls, &nNative, &native, &nBezel, &bezel, &nOffsets, &offsets, 2),
              ADL_ERR_INVALID_PARAM);
}

TEST_F(AdlFixture, ProbeCallsAnswerTheirScriptedResults) {
    D3d9EditProfile([](D3d9Profile& p) {
        p.adl.installedPrimary = true;
        p.adl.mainControlCreate = ADL_ERR;
    });
    SysModuleHandle m = Load(D3D9_ADL_MODULE_NAME);
    ASSERT_NE(m, nullptr);
    auto create = Get<PFN_ADL_Main_Control_Create>(m, "ADL_Main_Control_Create");
    EXPECT_EQ(create(&AdlTestAlloc, 1), ADL_ERR);
    i32 count = 0;
    EXPECT_EQ(Get<PFN_ADL_Adapter_NumberOfAdapters_Get>(m, "ADL_Adapter_NumberOfAdapters_Get")(&count), ADL_ERR_NOT_INIT);
    D3d9EditProfile([](D3d9Profile& p) {
        p.adl.mainControlCreate = ADL_OK;
        p.adl.versionsGet = ADL_ERR;
        p.adl.numberOfAdapters = ADL_ERR;
        p.adl.adapterInfo = ADL_ERR_NOT_INIT;
    });
    ASSERT_EQ(create(&AdlTestAlloc, 1), ADL_OK);
    AdlVersionsInfo v;
    EXPECT_EQ(Get<PFN_ADL_Graphics_Versions_Get>(m, "ADL_Graphics_Versions_Get")(&v), ADL_ERR);
    EXPECT_EQ(Get<PFN_ADL_Adapter_NumberOfAdapters_Get>(m, "ADL_Adapter_NumberOfAdapters_Get")(&count), ADL_ERR);
    AdlAdapterInfo info;
    EXPECT_EQ(Get<PFN_ADL_Adapter_AdapterInfo_Get>(m, "ADL_Adapter_AdapterInfo_Get")(&info, 1572), ADL_ERR_NOT_INIT);
    // The last free ends the library's session.
    ASSERT_TRUE(SysFreeLibrary(m));
    loaded.clear();
    m = Load(D3D9_ADL_MODULE_NAME);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Get<PFN_ADL_Graphics_Versions_Get>(m, "ADL_Graphics_Versions_Get")(&v), ADL_ERR_NOT_INIT);
}

// ---- Diagnostics provider --------------------------------------------------------------------
struct DxDiag {
    PFN_DxDiagCreateProvider create;
    PFN_DxVariantClear clear;
};

// The back end's walk down to the display memory text; the HRESULT of the first failing step.
HRESULT ReadDisplayMemory(const DxDiag& dx, DxVariant* value, DxDiagInitParams params) {
    IDxDiagProvider* provider = nullptr;
    HRESULT r = dx.create(&provider);
    if (FAILED(r))
        return r;
    IDxDiagContainer *root = nullptr, *devices = nullptr, *device = nullptr;
    r = provider->Initialize(&params);
    if (SUCCEEDED(r))
        r = provider->GetRootContainer(&root);
    if (SUCCEEDED(r))
        r = root->GetChildContainer(u"DxDiag_DisplayDevices", &devices);
    if (SUCCEEDED(r))
        r = devices->GetChildContainer(u"0", &device);
    try {
        if (SUCCEEDED(r))
            r = device->GetProp(u"szDisplayMemoryEnglish", value);
    } catch (const CD3d9ProbeException&) {
        r = -1;
    }
    for (IUnknown9* o : {static_cast<IUnknown9*>(device), static_cast<IUnknown9*>(devices),
                         static_cast<IUnknown9*>(root), static_cast<IUnknown9*>(provider)})
        if (o)
            o->Release();
    return r;
}

TEST_F(ProbeFixture, DiagnosticsProviderWalksDownToTheDisplayMemory) {
    SysModuleHandle m = Load("DXDIAGN.DLL");
    ASSERT_NE(m, nullptr);
    const DxDiag dx{Get<PFN_DxDiagCreateProvider>(m, "DxDiagCreateProvider"), Get<PFN_DxVariantClear>(m, "VariantClear")};
    ASSERT_NE(dx.create, nullptr);
    ASSERT_NE(dx.clear, nullptr);
    const DxDiagInitParams params{sizeof(DxDiagInitParams), DXDIAG_DX9_SDK_VERSION, FALSE, nullptr};

    DxVariant value;
    ASSERT_EQ(ReadDisplayMemory(dx, &value, params), S_OK);
    ASSERT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(Testing::Utf8(value.bstrVal), "512 MB");
    EXPECT_EQ(dx.clear(&value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);

    struct Row {
        const char* what;
        std::function<void(D3d9DxDiagAnswers&)> edit;
        HRESULT result;
        u16 vt;
    };
    const Row rows[] = {
        {"4096 MB", [](D3d9DxDiagAnswers& a) { a.memoryText = "4096 MB"; }, S_OK, VT_BSTR},
        {"missing", [](D3d9DxDiagAnswers& a) { a.memory = D3D9_DXDIAG_MISSING; }, E_INVALIDARG, VT_EMPTY},
        {"number", [](D3d9DxDiagAnswers& a) { a.memory = D3D9_DXDIAG_OTHER_TYPE; }, S_OK, VT_UI4},
        {"throws", [](D3d9DxDiagAnswers& a) { a.memory = D3D9_DXDIAG_THROW; }, -1, VT_EMPTY},
        {"no devices", [](D3d9DxDiagAnswers& a) { a.hasDisplayDevices = false; }, E_INVALIDARG, VT_EMPTY},
        {"no device 0", [](D3d9DxDiagAnswers& a) { a.hasDevice0 = false; }, E_INVALIDARG, VT_EMPTY},
        {"create fails", [](D3d9DxDiagAnswers& a) { a.createProvider = E_NOINTERFACE; }, E_NOINTERFACE, VT_EMPTY},
        {"initialize fails", [](D3d9DxDiagAnswers& a) { a.initialize = E_FAIL; }, E_FAIL, VT_EMPTY},
    };
    const D3d9DxDiagAnswers defaults = D3d9CurrentProfile().dxdiag;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        D3d9EditProfile([&](D3d9Profile& p) {
            p.dxdiag = defaults;
            row.edit(p.dxdiag);
        });
        DxVariant v;
        EXPECT_EQ(ReadDisplayMemory(dx, &v, params), row.result);
        EXPECT_EQ(v.vt, row.vt);
        if (row.vt == VT_BSTR) {
            EXPECT_EQ(Testing::Utf8(v.bstrVal), "4096 MB");
        }
        dx.clear(&v);
    }
    // Initialise parameters of another size or header version are refused.
    D3d9EditProfile([&](D3d9Profile& p) { p.dxdiag = defaults; });
    DxVariant v;
    EXPECT_EQ(ReadDisplayMemory(dx, &v, {16, DXDIAG_DX9_SDK_VERSION, FALSE, nullptr}), E_INVALIDARG);
    EXPECT_EQ(ReadDisplayMemory(dx, &v, {sizeof(DxDiagInitParams), 110, FALSE, nullptr}), E_INVALIDARG);
    EXPECT_EQ(D3d9ProbeLiveObjects(), 0u);

    D3d9EditProfile([](D3d9Profile& p) { p.dxdiag.installed = false; });
    EXPECT_EQ(SysLoadLibrary(D3D9_DXDIAG_MODULE_NAME), nullptr);
    EXPECT_EQ(SysGetLastError(), SYS_ERROR_MOD_NOT_FOUND);
}

// ---- DirectDraw --------------------------------------------------------------------------------
TEST_F(ProbeFixture, DirectDrawGivesTheTotalLocalVideoMemoryThroughVersion7) {
    SysModuleHandle m = Load(D3D9_DDRAW_MODULE_NAME);
    ASSERT_NE(m, nullptr);
    auto create = Get<PFN_DirectDrawCreate>(m, "DirectDrawCreate");
    ASSERT_NE(create, nullptr);
    D3d9EditProfile([](D3d9Profile& p) { p.ddraw.freeVideoMemory = 100u << 20; });
    auto measure = [&](DWORD* total, HRESULT* step) {
        IDirectDraw* dd = nullptr;
        *step = create(nullptr, &dd, nullptr);
        if (FAILED(*step))
            return;
        void* object = nullptr;
        *step = dd->QueryInterface(IID_IDirectDraw7, &object);
        if (SUCCEEDED(*step)) {
            auto* dd7 = static_cast<IDirectDraw7*>(object);
            DDSCAPS2 caps{DDSCAPS_LOCALVIDMEM | DDSCAPS_3DDEVICE, 0, 0, 0};
            DWORD free = 0;
            *step = dd7->GetAvailableVidMem(&caps, total, &free);
            dd7->Release();
        }
        dd->Release();
    };
    DWORD total = 0;
    HRESULT step = E_FAIL;
    measure(&total, &step);
    EXPECT_EQ(step, S_OK);
    EXPECT_EQ(total, 512u << 20);  // the total, not the free memory

    for (const auto& [field, result] : {std::pair{&D3d9DDrawAnswers::create, E_OUTOFMEMORY},
                                        std::pair{&D3d9DDrawAnswers::queryInterface7, E_NOINTERFACE},
                                        std::pair{&D3d9DDrawAnswers::availableVidMem, E_INVALIDARG}}) {
        D3d9EditProfile([&, f = field, r = result](D3d9Profile& p) { p.ddraw.*f = r; });
        total = 7;
        measure(&total, &step);
        EXPECT_EQ(step, result);
        EXPECT_EQ(total, 7u);
        D3d9EditProfile([f = field](D3d9Profile& p) { p.ddraw.*f = S_OK; });
    }
    IDirectDraw* dd = nullptr;
    ASSERT_EQ(create(nullptr, &dd, nullptr), S_OK);
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(dd->QueryInterface(GUID{1, 2, 3, {4}}, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(dd->Release(), 0u);
    EXPECT_EQ(create(nullptr, &dd, &object), E_INVALIDARG);  // no aggregation
    EXPECT_EQ(D3d9ProbeCalls("DirectDrawCreate"), 6u);

    D3d9EditProfile([](D3d9Profile& p) { p.ddraw.installed = false; });
    EXPECT_EQ(SysLoadLibrary(D3D9_DDRAW_MODULE_NAME), nullptr);
    EXPECT_EQ(SysGetLastError(), SYS_ERROR_MOD_NOT_FOUND);
}

}  // namespace
