#include "Platform/Direct3D9/D3d9.h"
#include "Platform/Direct3D9/D3d9Device.h"
#include "Platform/Direct3D9/SoftDevice.h"
#include "Platform/System/System.h"
#include "Platform/System/Testing/SysTesting.h"
#include "Platform/Window/Testing/WndTesting.h"
#include "Platform/Window/Window.h"

#include "Testing/Testing.h"

#include <cstring>
#include <string>
#include <thread>

namespace {

struct D3d9DeviceFixture : ::testing::Test {
    WndHandle window = nullptr;
    IDirect3D9* d3d = nullptr;

    void SetUp() override {
        WndResetForTests();
        D3d9TraceReset();
        D3d9FaultClear();
        D3d9InstallProfile(*D3d9FindProfile("generic"));
        WndCreateInfo info{u"device", 0, 0, 64, 48, WND_STYLE_VISIBLE, nullptr, WndDefProc, nullptr};
        window = WndCreate(info);
        ASSERT_NE(window, nullptr);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
    }
    void TearDown() override {
        if (d3d)
            d3d->Release();
        D3d9FaultClear();
        WndResetForTests();
        SysResetForTests();
    }

    static D3DPRESENT_PARAMETERS Windowed(D3DFORMAT depth = D3DFMT_D24S8) {
        D3DPRESENT_PARAMETERS pp{};
        pp.Windowed = TRUE;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.EnableAutoDepthStencil = depth != D3DFMT_UNKNOWN;
        pp.AutoDepthStencilFormat = depth;
        return pp;
    }
    IDirect3DDevice9* MakeDevice(DWORD behavior = D3DCREATE_HARDWARE_VERTEXPROCESSING) {
        D3DPRESENT_PARAMETERS pp = Windowed();
        IDirect3DDevice9* device = nullptr;
        EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, behavior, &pp, &device), D3D_OK);
        return device;
    }
};

// ---- The entry point and the module --------------------------------------------------------
TEST_F(D3d9DeviceFixture, TheRuntimeModuleHandsOutTheEntryPointAndFailsAsTheLoaderWhenAbsent) {
    D3d9RegisterModules();
    D3d9RegisterModules();  // once per process
    SysModuleHandle module = SysLoadLibrary("D3D9.DLL");
    ASSERT_NE(module, nullptr);
    auto create = reinterpret_cast<PFN_Direct3DCreate9>(SysGetProcAddress(module, "Direct3DCreate9"));
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create(31), nullptr);
    IDirect3D9* other = create(D3D_SDK_VERSION);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->Release(), 0u);
    EXPECT_EQ(SysGetProcAddress(module, "Direct3DCreate9Ex"), nullptr);
    EXPECT_EQ(SysGetLastError(), SYS_ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(SysFreeLibrary(module));

    SysModuleSetAbsentForTest(D3D9_MODULE_NAME, true);
    EXPECT_EQ(SysLoadLibrary(D3D9_MODULE_NAME), nullptr);
    EXPECT_EQ(SysGetLastError(), SYS_ERROR_MOD_NOT_FOUND);
    SysModuleSetAbsentForTest(D3D9_MODULE_NAME, false);

    // A profile without adapters stands for a machine without the runtime.
    D3d9EditProfile([](D3d9Profile& p) { p.adapters.clear(); });
    EXPECT_EQ(SysLoadLibrary(D3D9_MODULE_NAME), nullptr);
    EXPECT_EQ(SysGetLastError(), SYS_ERROR_MOD_NOT_FOUND);
}

// ---- Profiles ---------------------------------------------------------------------------------
TEST_F(D3d9DeviceFixture, EveryReadyMadeProfileAnswersAsWritten) {
    const std::vector<std::string> names = D3d9ProfileNames();
    for (const char* expected : {"generic", "sm2", "desktop16", "rawz", "nodepthtex", "nvidia280", "nvidia301",
                                 "noclip", "nonmaskable", "twoadapters", "tiny"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    EXPECT_EQ(D3d9FindProfile("no such profile"), nullptr);

    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const D3d9Profile& profile = *D3d9FindProfile(name.c_str());
        D3d9InstallProfile(profile);
        EXPECT_EQ(SysGetVersion(), profile.windowsVersion);
        IDirect3D9* api = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(api, nullptr);
        ASSERT_EQ(api->GetAdapterCount(), profile.adapters.size());
        for (UINT a = 0; a < api->GetAdapterCount(); ++a) {
            const D3d9AdapterProfile& ap = profile.adapters[a];
            D3DADAPTER_IDENTIFIER9 id{};
            ASSERT_EQ(api->GetAdapterIdentifier(a, 0, &id), D3D_OK);
            EXPECT_STREQ(id.Description, ap.description.c_str());
            EXPECT_EQ(id.VendorId, ap.vendorId);
            EXPECT_EQ(id.DeviceId, ap.deviceId);
            EXPECT_EQ(id.DriverVersion, ap.driverVersion);

            D3DCAPS9 caps{};
            ASSERT_EQ(api->GetDeviceCaps(a, D3DDEVTYPE_HAL, &caps), D3D_OK);
            EXPECT_EQ(std::memcmp(&caps, &ap.caps, sizeof caps), 0);

            D3DDISPLAYMODE desktop{};
            ASSERT_EQ(api->GetAdapterDisplayMode(a, &desktop), D3D_OK);
            EXPECT_EQ(desktop.Width, ap.desktop.Width);
            EXPECT_EQ(desktop.Format, ap.desktop.Format);

            // The mode list per format is the profile's modes of that format, in order.
            const UINT count = api->GetAdapterModeCount(a, D3DFMT_X8R8G8B8);
            u32 listed = 0;
            for (const D3DDISPLAYMODE& m : ap.modes)
                if (m.Format == D3DFMT_X8R8G8B8) {
                    D3DDISPLAYMODE got{};
                    ASSERT_EQ(api->EnumAdapterModes(a, D3DFMT_X8R8G8B8, listed, &got), D3D_OK);
                    EXPECT_EQ(got.Width, m.Width);
                    EXPECT_EQ(got.Height, m.Height);
                    EXPECT_EQ(got.RefreshRate, m.RefreshRate);
                    ++listed;
                }
            EXPECT_EQ(count, listed);
            D3DDISPLAYMODE beyond{};
            EXPECT_EQ(api->EnumAdapterModes(a, D3DFMT_X8R8G8B8, count, &beyond), D3DERR_INVALIDCALL);

            // Format checks answer only OK or NOTAVAILABLE, from the matrix.
            for (const D3d9FormatSupport& f : ap.formats) {
                const HRESULT tex = api->CheckDeviceFormat(a, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0,
                                                           D3DRTYPE_TEXTURE, f.format);
                EXPECT_EQ(tex, (f.support & D3D9_SUPPORT_TEXTURE) ? D3D_OK : D3DERR_NOTAVAILABLE) << f.format;
                const HRESULT ds = api->CheckDeviceFormat(a, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8,
                                                          D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, f.format);
                EXPECT_EQ(ds, (f.support & D3D9_SUPPORT_DEPTHSTENCIL) ? D3D_OK : D3DERR_NOTAVAILABLE)
                    << f.format;
            }
            EXPECT_EQ(api->CheckDeviceFormat(a, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE,
                                             D3DFORMAT(MAKEFOURCC('N', 'O', 'P', 'E'))),
                      D3DERR_NOTAVAILABLE);

            for (const D3d9MultiSampleSupport& ms : ap.multiSamples) {
                DWORD quality = 99;
                EXPECT_EQ(api->CheckDeviceMultiSampleType(a, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, ms.type,
                                                          &quality),
                          D3D_OK);
                EXPECT_EQ(quality, ms.qualityLevels);
            }
        }
        EXPECT_EQ(api->GetAdapterCount() == 0 ? D3D_OK : api->CheckDepthStencilMatch(
                      0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D24S8),
                  D3D_OK);
        EXPECT_EQ(api->Release(), 0u);
    }
}

TEST_F(D3d9DeviceFixture, ProfilesDifferWhereTheirNamesSay) {
    struct Row {
        const char* profile;
        D3DFORMAT format;
        DWORD usage;
        HRESULT expected;
    } rows[] = {
        {"generic", D3DFMT_INTZ, D3DUSAGE_DEPTHSTENCIL, D3D_OK},
        {"rawz", D3DFMT_INTZ, D3DUSAGE_DEPTHSTENCIL, D3DERR_NOTAVAILABLE},
        {"rawz", D3DFMT_RAWZ, D3DUSAGE_DEPTHSTENCIL, D3D_OK},
        {"nodepthtex", D3DFMT_INTZ, D3DUSAGE_DEPTHSTENCIL, D3DERR_NOTAVAILABLE},
        {"nodepthtex", D3DFMT_DF24, D3DUSAGE_DEPTHSTENCIL, D3DERR_NOTAVAILABLE},
    };
    for (const Row& r : rows) {
        D3d9InstallProfile(*D3d9FindProfile(r.profile));
        IDirect3D9* api = Direct3DCreate9(D3D_SDK_VERSION);
        EXPECT_EQ(api->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, r.usage, D3DRTYPE_TEXTURE, r.format),
                  r.expected)
            << r.profile << " " << r.format;
        api->Release();
    }
    D3DCAPS9 caps{};
    D3d9InstallProfile(*D3d9FindProfile("sm2"));
    IDirect3D9* api = Direct3DCreate9(D3D_SDK_VERSION);
    api->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
    EXPECT_EQ(caps.VertexShaderVersion & 0xFFFF, D3DVS_VERSION(2, 0) & 0xFFFF);
    api->Release();
    D3d9InstallProfile(*D3d9FindProfile("noclip"));
    api = Direct3DCreate9(D3D_SDK_VERSION);
    api->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
    EXPECT_EQ(caps.MaxUserClipPlanes, 0u);
    EXPECT_EQ(api->GetDeviceCaps(1, D3DDEVTYPE_HAL, &caps), D3DERR_INVALIDCALL);
    api->Release();
}

// ---- CreateDevice, counts and leaks -----------------------------------------------------------
TEST_F(D3d9DeviceFixture, CreateDeviceRefusesWhatTheProfileDoesNotOffer) {
    IDirect3DDevice9* device = nullptr;
    D3DPRESENT_PARAMETERS pp = Windowed();
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window,
                                D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp,
                                &device),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, 0, &pp, &device), D3DERR_INVALIDCALL);
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_REF, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              D3DERR_INVALIDCALL);
    D3d9EditProfile([](D3d9Profile& p) { p.adapters[0].caps.DevCaps &= ~DWORD(D3DDEVCAPS_HWTRANSFORMANDLIGHT); });
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              D3DERR_INVALIDCALL);
    // An automatic depth format the profile cannot render to.
    D3d9InstallProfile(*D3d9FindProfile("rawz"));
    pp = Windowed(D3DFMT_INTZ);
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device, nullptr);

    pp = Windowed();
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device),
              D3D_OK);
    // Windowed with zero sizes takes the client area and the desktop format.
    EXPECT_EQ(pp.BackBufferWidth, 64u);
    EXPECT_EQ(pp.BackBufferHeight, 48u);
    EXPECT_EQ(pp.BackBufferFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_TRUE(D3d9TraceLeaks().empty());
}

TEST_F(D3d9DeviceFixture, AFaultScriptThrowsOrAnswersForTheCallsItNames) {
    D3d9FaultRule thrown;
    thrown.call = D3D9_CALL_CREATE_DEVICE;
    thrown.first = thrown.last = 1;
    thrown.effect = D3D9_FAULT_THROW;
    D3d9FaultAdd(thrown);
    D3d9FaultRule refused;
    refused.call = D3D9_CALL_CREATE_DEVICE;
    refused.first = refused.last = 2;
    refused.result = D3DERR_NOTAVAILABLE;
    D3d9FaultAdd(refused);

    D3DPRESENT_PARAMETERS pp = Windowed();
    IDirect3DDevice9* device = nullptr;
    bool caught = false;
    try {
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
    } catch (const CD3d9FaultException& e) {
        caught = true;
        EXPECT_EQ(e.Call(), D3D9_CALL_CREATE_DEVICE);
    }
    EXPECT_TRUE(caught);
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(device, nullptr);
    device = MakeDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(D3d9FaultHits(0), 1u);
    EXPECT_EQ(D3d9FaultHits(1), 1u);
    EXPECT_EQ(D3d9TraceCount(D3D9_CALL_CREATE_DEVICE), 3u);

    // Matching on the arguments: only A8R8G8B8 managed textures run out of video memory, and only
    // the second of them; every query creation fails with E_OUTOFMEMORY.
    D3d9FaultRule vram;
    vram.call = D3D9_CALL_CREATE_TEXTURE;
    vram.format = D3DFMT_A8R8G8B8;
    vram.pool = D3DPOOL_MANAGED;
    vram.first = vram.last = 2;
    vram.result = D3DERR_OUTOFVIDEOMEMORY;
    D3d9FaultAdd(vram);
    D3d9FaultRule memory;
    memory.call = D3D9_CALL_CREATE_QUERY;
    memory.result = E_OUTOFMEMORY;
    D3d9FaultAdd(memory);
    D3d9FaultRule internal;
    internal.call = D3D9_CALL_END_SCENE;
    internal.result = D3DERR_DRIVERINTERNALERROR;
    D3d9FaultAdd(internal);

    IDirect3DTexture9* t[4] = {};
    EXPECT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t[0], nullptr), D3D_OK);
    EXPECT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &t[1], nullptr), D3D_OK);
    EXPECT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &t[2], nullptr), D3D_OK);
    EXPECT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t[3], nullptr),
              D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(t[3], nullptr);
    IDirect3DQuery9* query = nullptr;
    EXPECT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), E_OUTOFMEMORY);
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->EndScene(), D3DERR_DRIVERINTERNALERROR);
    for (IDirect3DTexture9* texture : t)
        if (texture)
            texture->Release();
    EXPECT_EQ(device->Release(), 0u);
}

TEST_F(D3d9DeviceFixture, CountsKeepObjectsAliveAndTheLeakReportNamesWhatOutlivesTheDevice) {
    IDirect3DDevice9* device = MakeDevice();
    ASSERT_NE(device, nullptr);
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    EXPECT_EQ(texture->GetLevelCount(), 5u);
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(1, &level), D3D_OK);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(level->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Width, 8u);
    // A level shares its texture's count.
    EXPECT_EQ(texture->AddRef(), 3u);
    EXPECT_EQ(texture->Release(), 2u);
    ASSERT_EQ(device->SetTexture(0, texture), D3D_OK);
    IDirect3DBaseTexture9* bound = nullptr;
    ASSERT_EQ(device->GetTexture(0, &bound), D3D_OK);
    EXPECT_EQ(bound, static_cast<IDirect3DBaseTexture9*>(texture));
    bound->Release();
    IDirect3DVertexBuffer9* leaked = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(64, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &leaked, nullptr), D3D_OK);
    level->Release();
    texture->Release();

    EXPECT_EQ(device->AddRef(), 2u);
    EXPECT_EQ(device->Release(), 1u);
    Testing::CLogCapture log;
    device->Release();
    const std::vector<std::string> leaks = D3d9TraceLeaks();
    ASSERT_EQ(leaks.size(), 1u);
    EXPECT_NE(leaks[0].find("vertex buffer"), std::string::npos) << leaks[0];
    EXPECT_NE(leaks[0].find("CreateVertexBuffer"), std::string::npos) << leaks[0];
    // The leaked object keeps the device's memory until it goes too.
    EXPECT_EQ(leaked->Release(), 0u);
}

// A bound level keeps its texture as the device's hold: releasing both while the level is the
// render target leaves it drawable, and rebinding frees it.
TEST_F(D3d9DeviceFixture, ABoundLevelKeepsItsTextureUntilUnbound) {
    IDirect3DDevice9* device = MakeDevice();
    ASSERT_NE(device, nullptr);
    IDirect3DSurface9* backBuffer = nullptr;
    ASSERT_EQ(device->GetRenderTarget(0, &backBuffer), D3D_OK);
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                    D3DPOOL_DEFAULT, &texture, nullptr),
              D3D_OK);
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(0, &level), D3D_OK);
    ASSERT_EQ(device->SetRenderTarget(0, level), D3D_OK);
    EXPECT_EQ(level->Release(), 1u);
    EXPECT_EQ(texture->Release(), 0u);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060, 1.0f, 0), D3D_OK);
    IDirect3DSurface9* current = nullptr;
    ASSERT_EQ(device->GetRenderTarget(0, &current), D3D_OK);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(current->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Width, 8u);
    EXPECT_EQ(current->Release(), 0u);
    ASSERT_EQ(device->SetRenderTarget(0, backBuffer), D3D_OK);
    backBuffer->Release();
    device->Release();
    EXPECT_TRUE(D3d9TraceLeaks().empty());
}

TEST_F(D3d9DeviceFixture, MultithreadedDevicesSerialiseOthersReportASecondThread) {
    for (DWORD flags : {DWORD(0), DWORD(D3DCREATE_MULTITHREADED)}) {
        SCOPED_TRACE(flags);
        D3d9TraceReset();
        IDirect3DDevice9* device = MakeDevice(D3DCREATE_HARDWARE_VERTEXPROCESSING | flags);
        ASSERT_NE(device, nullptr);
        constexpr u32 kCalls = 2000;
        auto work = [device] {
            for (u32 i = 0; i < kCalls; ++i)
                device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
        };
        std::thread a(work), b(work);
        a.join();
        b.join();
        EXPECT_EQ(D3d9TraceCount(D3D9_CALL_SET_RENDER_STATE, D3DRS_ZFUNC), 2u * kCalls);
        const std::vector<std::string> misuse = D3d9TraceTakeMisuse();
        if (flags) {
            EXPECT_TRUE(misuse.empty());
        } else {
            ASSERT_EQ(misuse.size(), 2u);  // once per thread
            EXPECT_NE(misuse[0].find("D3DCREATE_MULTITHREADED"), std::string::npos);
        }
        device->Release();
    }
}

// ---- Trace --------------------------------------------------------------------------------------
TEST_F(D3d9DeviceFixture, TheTraceCountsPerMethodAndStateWithMarksAndALog) {
    IDirect3DDevice9* device = MakeDevice();
    ASSERT_NE(device, nullptr);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    device->SetRenderState(D3DRS_ZENABLE, 1);
    const D3d9TraceMark mark = D3d9TraceMarkNow();
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    device->SetSamplerState(3, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    const u64 before = D3d9TraceCount(D3D9_CALL_SET_RENDER_STATE);
    EXPECT_GE(before, 3u);
    EXPECT_EQ(D3d9TraceCount(D3D9_CALL_SET_RENDER_STATE, D3DRS_ZFUNC), 2u);
    EXPECT_EQ(D3d9TraceCountSince(mark, D3D9_CALL_SET_RENDER_STATE, D3DRS_ZFUNC), 1u);
    EXPECT_EQ(D3d9TraceCountSince(mark, D3D9_CALL_SET_RENDER_STATE, D3DRS_ZENABLE), 0u);
    EXPECT_EQ(D3d9TraceCountSince(mark, D3D9_CALL_SET_SAMPLER_STATE), 1u);

    D3d9TraceSetLogging(true);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->BeginScene();
    device->BeginScene();  // unbalanced
    D3d9TraceSetLogging(false);
    const std::vector<D3d9TraceEntry> entries = D3d9TraceLog();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].call, D3D9_CALL_SET_RENDER_STATE);
    EXPECT_EQ(entries[0].result, D3D_OK);
    EXPECT_EQ(entries[2].call, D3D9_CALL_BEGIN_SCENE);
    EXPECT_EQ(entries[2].result, D3DERR_INVALIDCALL);
    EXPECT_EQ(D3d9TraceMisuse().size(), 1u);
    device->EndScene();
    device->Release();
    D3d9TraceReset();
    EXPECT_EQ(D3d9TraceCount(D3D9_CALL_SET_RENDER_STATE), 0u);
}

// ---- Pools and locks -----------------------------------------------------------------------------
TEST_F(D3d9DeviceFixture, BuffersDiscardToAFreshRegionAndKeepItUnderNoOverwrite) {
    IDirect3DDevice9* device = MakeDevice();
    ASSERT_NE(device, nullptr);
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(256, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb,
                                         nullptr),
              D3D_OK);
    u8* first = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, reinterpret_cast<void**>(&first), 0), D3D_OK);
    for (u32 i = 0; i < 256; ++i)
        EXPECT_EQ(first[i], 0xCD) << i;  // new default-pool memory
    std::memset(first, 0x11, 256);
    ASSERT_EQ(vb->Unlock(), D3D_OK);

    u8* kept = nullptr;
    ASSERT_EQ(vb->Lock(64, 64, reinterpret_cast<void**>(&kept), D3DLOCK_NOOVERWRITE), D3D_OK);
    EXPECT_EQ(kept, first + 64);
    EXPECT_EQ(kept[0], 0x11);
    ASSERT_EQ(vb->Unlock(), D3D_OK);

    u8* fresh = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, reinterpret_cast<void**>(&fresh), D3DLOCK_DISCARD), D3D_OK);
    EXPECT_NE(fresh, first);
    for (u32 i = 0; i < 256; ++i)
        EXPECT_EQ(fresh[i], 0xCD) << i;
    void* bad = nullptr;
    EXPECT_EQ(vb->Lock(0, 0, &bad, D3DLOCK_DISCARD), D3DERR_INVALIDCALL);
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    EXPECT_EQ(vb->Lock(200, 100, &bad, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(vb->Lock(0, 0, &bad, D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE), D3DERR_INVALIDCALL);
    EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3d9TraceTakeMisuse().size(), 4u);
    vb->Release();
    device->Release();
}

TEST_F(D3d9DeviceFixture, TextureLockRulesPerPoolAndFormat) {
    IDirect3DDevice9* device = MakeDevice();
    ASSERT_NE(device, nullptr);
    struct Row {
        D3DPOOL pool;
        DWORD usage;
        D3DFORMAT format;
        DWORD flags;
        HRESULT expected;
        INT pitch;  // of level 0, 32 texels wide
    } rows[] = {
        {D3DPOOL_MANAGED, 0, D3DFMT_A8R8G8B8, 0, D3D_OK, 128},
        {D3DPOOL_SYSTEMMEM, 0, D3DFMT_R5G6B5, 0, D3D_OK, 64},
        {D3DPOOL_SCRATCH, 0, D3DFMT_A8, 0, D3D_OK, 32},
        {D3DPOOL_MANAGED, 0, D3DFMT_DXT1, 0, D3D_OK, 64},   // 8 blocks of 8 bytes
        {D3DPOOL_MANAGED, 0, D3DFMT_DXT5, 0, D3D_OK, 128},  // 8 blocks of 16 bytes
        {D3DPOOL_MANAGED, 0, D3DFMT_ATI2, 0, D3D_OK, 128},
        {D3DPOOL_DEFAULT, 0, D3DFMT_A8R8G8B8, 0, D3DERR_INVALIDCALL, 0},
        {D3DPOOL_DEFAULT, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DLOCK_DISCARD, D3D_OK, 128},
        {D3DPOOL_MANAGED, 0, D3DFMT_A8R8G8B8, D3DLOCK_DISCARD, D3DERR_INVALIDCALL, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.pool << " " << r.usage << " " << r.format << " " << r.flags);
        IDirect3DTexture9* texture = nullptr;
        ASSERT_EQ(device->CreateTexture(32, 32, 1, r.usage, r.format, r.pool, &texture, nullptr), D3D_OK);
        D3DLOCKED_RECT locked{};
        const D3d9TraceMark mark = D3d9TraceMarkNow();
        ASSERT_EQ(texture->LockRect(0, &locked, nullptr, r.flags), r.expected);
        EXPECT_EQ(D3d9TraceCountSince(mark, D3D9_CALL_LOCK), 1u);
        if (SUCCEEDED(r.expected)) {
            EXPECT_EQ(locked.Pitch, r.pitch);
            D3DLOCKED_RECT again{};
            EXPECT_EQ(texture->LockRect(0, &again, nullptr, 0), D3DERR_INVALIDCALL);
            EXPECT_EQ(texture->UnlockRect(0), D3D_OK);
            EXPECT_EQ(D3d9TraceTakeMisuse().size(), 1u);  // the double lock
        } else {
            EXPECT_EQ(D3d9TraceTakeMisuse().size(), 1u);
        }
        texture->Release();
    }
    // Block formats lock on the 4 x 4 grid only.
    IDirect3DTexture9* dxt = nullptr;
    ASSERT_EQ(device->CreateTexture(16, 16, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &dxt, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    const RECT offGrid{2, 0, 6, 4};
    EXPECT_EQ(dxt->LockRect(0, &locked, &offGrid, 0), D3DERR_INVALIDCALL);
    const RECT onGrid{4, 4, 8, 8};
    ASSERT_EQ(dxt->LockRect(0, &locked, &onGrid, 0), D3D_OK);
    EXPECT_EQ(locked.Pitch, 32);
    dxt->UnlockRect(0);
    dxt->Release();
    device->Release();
}

TEST_F(D3d9DeviceFixture, DrawsFromALockedTextureAreRefused) {
    IDirect3DDevice9* device = MakeDevice();
    ASSERT_NE(device, nullptr);
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    device->SetTexture(0, texture);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    const f32 vertices[3][6] = {{0, 0, 0, 1, 0, 0}, {8, 0, 0, 1, 1, 0}, {0, 8, 0, 1, 0, 1}};
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    D3d9TraceTakeMisuse();
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices, sizeof vertices[0]), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3d9TraceTakeMisuse().size(), 1u);
    texture->UnlockRect(0);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices, sizeof vertices[0]), D3D_OK);
    EXPECT_TRUE(D3d9TraceTakeMisuse().empty());
    device->EndScene();
    // Outside a scene.
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices, sizeof vertices[0]), D3DERR_INVALIDCALL);
    device->SetTexture(0, nullptr);
    texture->Release();
    device->Release();
}

// ---- Lost device ---------------------------------------------------------------------------------
TEST_F(D3d9DeviceFixture, ALostDeviceRecoversOnlyByAResetWithoutDefaultPoolObjects) {
    IDirect3DDevice9* device = MakeDevice();
    ASSERT_NE(device, nullptr);
    D3d9FaultRule lose;
    lose.call = D3D9_CALL_PRESENT;
    lose.first = lose.last = 2;
    lose.effect = D3D9_FAULT_LOSE_DEVICE;
    lose.count = 2;
    D3d9FaultAdd(lose);

    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);

    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target,
                                    nullptr),
              D3D_OK);
    IDirect3DTexture9* managed = nullptr;
    ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
    D3DPRESENT_PARAMETERS pp = Windowed();
    D3d9TraceTakeMisuse();
    EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);
    const std::vector<std::string> misuse = D3d9TraceTakeMisuse();
    ASSERT_EQ(misuse.size(), 1u);
    EXPECT_NE(misuse[0].find("CreateTexture"), std::string::npos) << misuse[0];
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    target->Release();
    EXPECT_EQ(device->Reset(&pp), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    managed->Release();
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_TRUE(D3d9TraceLeaks().empty());
}

// ---- Clear, Present and copies ---------------------------------------------------------------
TEST_F(D3d9DeviceFixture, ClearAndCopiesMoveExactBytes) {
    IDirect3DDevice9* device = MakeDevice();
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(0xFF, 0x10, 0x20, 0x30), 1.0f, 0), D3D_OK);
    const RECT corner{0, 0, 2, 2};
    ASSERT_EQ(device->Clear(1, &corner, D3DCLEAR_TARGET, D3DCOLOR_ARGB(0x80, 0xA0, 0xB0, 0xC0), 1.0f, 0), D3D_OK);

    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    IDirect3DSurface9* copy = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(64, 48, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr),
              D3D_OK);
    ASSERT_EQ(device->GetRenderTargetData(back, copy), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    const u8* row0 = static_cast<const u8*>(locked.pBits);
    // B, G, R, A in memory.
    EXPECT_EQ(row0[0], 0xC0);
    EXPECT_EQ(row0[1], 0xB0);
    EXPECT_EQ(row0[2], 0xA0);
    EXPECT_EQ(row0[2 * 4 + 0], 0x30);
    EXPECT_EQ(row0[2 * 4 + 2], 0x10);
    const u8* row3 = row0 + 3 * locked.Pitch;
    EXPECT_EQ(row3[0], 0x30);
    copy->UnlockRect();

    // A system-memory surface uploaded into a render target and read back is the same bytes.
    IDirect3DSurface9* source = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &source, nullptr),
              D3D_OK);
    ASSERT_EQ(source->LockRect(&locked, nullptr, 0), D3D_OK);
    for (u32 y = 0; y < 8; ++y)
        for (u32 x = 0; x < 32; ++x)
            static_cast<u8*>(locked.pBits)[y * locked.Pitch + x] = u8(y * 32 + x);
    source->UnlockRect();
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr),
              D3D_OK);
    IDirect3DSurface9* target2 = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target2, nullptr),
              D3D_OK);
    ASSERT_EQ(device->UpdateSurface(source, nullptr, target, nullptr), D3D_OK);
    ASSERT_EQ(device->StretchRect(target, nullptr, target2, nullptr, D3DTEXF_NONE), D3D_OK);
    IDirect3DSurface9* readBack = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &readBack, nullptr),
              D3D_OK);
    ASSERT_EQ(device->GetRenderTargetData(target2, readBack), D3D_OK);
    ASSERT_EQ(readBack->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (u32 y = 0; y < 8; ++y)
        for (u32 x = 0; x < 32; ++x)
            ASSERT_EQ(static_cast<const u8*>(locked.pBits)[y * locked.Pitch + x], u8(y * 32 + x));
    readBack->UnlockRect();
    // A render target cannot be locked when not made lockable.
    EXPECT_EQ(target->LockRect(&locked, nullptr, 0), D3DERR_INVALIDCALL);

    // Present reaches the window's 24-bit screen pixels.
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    WndBitmap surface{};
    ASSERT_TRUE(WndGetSurface(window, &surface));
    ASSERT_EQ(surface.width, 64u);
    ASSERT_EQ(surface.height, 48u);
    const u8* screen = surface.pixels;
    const u32 bpp = surface.bytesPerPixel;
    EXPECT_EQ(screen[0], 0xC0);
    EXPECT_EQ(screen[2], 0xA0);
    EXPECT_EQ(screen[2 * bpp], 0x30);
    EXPECT_EQ(screen[2 * bpp + 1], 0x20);
    EXPECT_EQ(screen[2 * bpp + 2], 0x10);
    EXPECT_EQ(screen[47 * surface.strideBytes + 63 * bpp + 2], 0x10);
    for (IDirect3DSurface9* s : {back, copy, source, target, target2, readBack})
        s->Release();
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_TRUE(D3d9TraceLeaks().empty());
}

// ---- Vertex fetch ----------------------------------------------------------------------------
// vs_3_0 that copies v0-v4 to o0-o4, declared by usage.
std::vector<DWORD> PassThroughProgram() {
    auto reg = [](u32 type, u32 index) {
        return 0x80000000u | ((type & 7) << 28) | ((type & 0x18) << 8) | index;
    };
    const u32 usages[5][2] = {{D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_COLOR, 0}, {D3DDECLUSAGE_TEXCOORD, 0},
                              {D3DDECLUSAGE_BLENDINDICES, 0}, {D3DDECLUSAGE_TEXCOORD, 1}};
    std::vector<DWORD> t = {0xFFFE0300u};
    for (u32 i = 0; i < 5; ++i) {
        const u32 usage = 0x80000000u | usages[i][0] | (usages[i][1] << 16);
        t.insert(t.end(), {D3DSIO_DCL | (2u << 24), usage, reg(1, i) | 0xF0000u});
        t.insert(t.end(), {D3DSIO_DCL | (2u << 24), usage, reg(6, i) | 0xF0000u});
    }
    for (u32 i = 0; i < 5; ++i)
        t.insert(t.end(), {D3DSIO_MOV | (2u << 24), reg(6, i) | 0xF0000u, reg(1, i) | 0xE40000u});
    t.push_back(0x0000FFFF);
    return t;
}

TEST_F(D3d9DeviceFixture, FetchReadsEveryDeclarationTypeAndStepsInstances) {
    IDirect3DDevice9* device = MakeDevice();
    ASSERT_NE(device, nullptr);
    auto* soft = static_cast<CSoftDevice*>(device);
    soft->m_captureVertices = true;

    const std::vector<DWORD> program = PassThroughProgram();
    IDirect3DVertexShader9* shader = nullptr;
    ASSERT_EQ(device->CreateVertexShader(program.data(), &shader), D3D_OK);
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
        {0, 16, D3DDECLTYPE_FLOAT16_2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        {0, 20, D3DDECLTYPE_UBYTE4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDINDICES, 0},
        {1, 0, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1},
        D3DDECL_END(),
    };
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), D3D_OK);

    // Three vertices of 24 bytes: position, colour bytes B, G, R, A, two halves, four bytes.
    IDirect3DVertexBuffer9* geometry = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(72, 0, 0, D3DPOOL_MANAGED, &geometry, nullptr), D3D_OK);
    u8* g = nullptr;
    ASSERT_EQ(geometry->Lock(0, 0, reinterpret_cast<void**>(&g), 0), D3D_OK);
    const u16 halves[3][2] = {{0x3C00, 0xC000}, {0x7BFF, 0x0001}, {0x3555, 0x8000}};
    for (u32 v = 0; v < 3; ++v) {
        const f32 position[3] = {f32(v), f32(v) * 2, 0.5f};
        std::memcpy(g + 24 * v, position, 12);
        const u8 colour[4] = {0x00, 0x33, 0xFF, u8(0x80 + v)};
        std::memcpy(g + 24 * v + 12, colour, 4);
        for (u32 i = 0; i < 2; ++i) {
            g[24 * v + 16 + 2 * i] = u8(halves[v][i]);
            g[24 * v + 17 + 2 * i] = u8(halves[v][i] >> 8);
        }
        const u8 bones[4] = {u8(v), 7, 200, 255};
        std::memcpy(g + 24 * v + 20, bones, 4);
    }
    geometry->Unlock();
    IDirect3DVertexBuffer9* perInstance = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(16, 0, 0, D3DPOOL_MANAGED, &perInstance, nullptr), D3D_OK);
    f32* inst = nullptr;
    ASSERT_EQ(perInstance->Lock(0, 0, reinterpret_cast<void**>(&inst), 0), D3D_OK);
    inst[0] = 10;
    inst[1] = 11;
    inst[2] = 20;
    inst[3] = 21;
    perInstance->Unlock();
    IDirect3DIndexBuffer9* indices = nullptr;
    ASSERT_EQ(device->CreateIndexBuffer(6, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices, nullptr), D3D_OK);
    u16* ix = nullptr;
    ASSERT_EQ(indices->Lock(0, 0, reinterpret_cast<void**>(&ix), 0), D3D_OK);
    ix[0] = 0;
    ix[1] = 1;
    ix[2] = 2;
    indices->Unlock();

    device->SetVertexShader(shader);
    device->SetVertexDeclaration(decl);
    device->SetStreamSource(0, geometry, 0, 24);
    device->SetStreamSource(1, perInstance, 0, 8);
    device->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INDEXEDDATA | 2);
    device->SetStreamSourceFreq(1, D3DSTREAMSOURCE_INSTANCEDATA | 1);
    device->SetIndices(indices);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1), D3D_OK);
    device->EndScene();

    ASSERT_EQ(soft->m_lastDraw.size(), 6u);
    const f32 halfValues[3][2] = {{1.0f, -2.0f}, {65504.0f, 5.9604645e-8f}, {0.333251953125f, -0.0f}};
    for (const D3d9ProcessedVertex& v : soft->m_lastDraw) {
        SCOPED_TRACE(::testing::Message() << "instance " << v.instance << " vertex " << v.index);
        ASSERT_LT(v.index, 3u);
        EXPECT_EQ(v.out[0][0], f32(v.index));
        EXPECT_EQ(v.out[0][3], 1.0f);  // FLOAT3 leaves w at 1
        EXPECT_EQ(v.out[1][0], 1.0f);  // R from the third byte
        EXPECT_EQ(v.out[1][1], 0x33 / 255.0f);
        EXPECT_EQ(v.out[1][2], 0.0f);
        EXPECT_EQ(v.out[1][3], (0x80 + v.index) / 255.0f);
        EXPECT_EQ(v.out[2][0], halfValues[v.index][0]);
        EXPECT_EQ(v.out[2][1], halfValues[v.index][1]);
        EXPECT_EQ(v.out[2][2], 0.0f);
        EXPECT_EQ(v.out[2][3], 1.0f);
        EXPECT_EQ(v.out[3][0], f32(v.index));  // UBYTE4 is not normalised
        EXPECT_EQ(v.out[3][2], 200.0f);
        EXPECT_EQ(v.out[3][3], 255.0f);
        EXPECT_EQ(v.out[4][0], v.instance == 0 ? 10.0f : 20.0f);
        EXPECT_EQ(v.out[4][1], v.instance == 0 ? 11.0f : 21.0f);
    }
    EXPECT_EQ(soft->m_lastDraw[0].instance, 0u);
    EXPECT_EQ(soft->m_lastDraw[5].instance, 1u);

    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetStreamSource(1, nullptr, 0, 0);
    device->SetIndices(nullptr);
    device->SetVertexShader(nullptr);
    device->SetVertexDeclaration(nullptr);
    for (IUnknown9* o : std::initializer_list<IUnknown9*>{shader, decl, geometry, perInstance, indices})
        o->Release();
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_TRUE(D3d9TraceLeaks().empty());
}

TEST_F(D3d9DeviceFixture, ARefusedShaderAnswersInvalidCallWithItsReasonInTheTrace) {
    IDirect3DDevice9* device = MakeDevice();
    ASSERT_NE(device, nullptr);
    std::vector<DWORD> program = PassThroughProgram();
    program.pop_back();
    program.push_back(0xFFFFFFFFu);  // not an instruction
    program.push_back(0x0000FFFF);
    IDirect3DVertexShader9* shader = nullptr;
    EXPECT_EQ(device->CreateVertexShader(program.data(), &shader), D3DERR_INVALIDCALL);
    EXPECT_EQ(shader, nullptr);
    // A vs_3_0 program on a shader model 2 profile.
    D3d9InstallProfile(*D3d9FindProfile("sm2"));
    device->Release();
    device = MakeDevice();
    ASSERT_NE(device, nullptr);
    const std::vector<DWORD> good = PassThroughProgram();
    EXPECT_EQ(device->CreateVertexShader(good.data(), &shader), D3DERR_INVALIDCALL);
    const std::vector<std::string> refusals = D3d9TraceShaderRefusals();
    ASSERT_EQ(refusals.size(), 2u);
    for (const std::string& r : refusals)
        EXPECT_FALSE(r.empty());
    EXPECT_EQ(device->Release(), 0u);
}

}  // namespace
