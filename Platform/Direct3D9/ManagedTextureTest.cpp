// Managed textures: what reaches the device copy that draws read. Locks mark what they cover,
// read-only and NO_DIRTY_UPDATE locks mark nothing, AddDirtyRect marks by hand, and the dirty
// region reaches every level scaled down.
#include "Platform/Direct3D9/D3d9.h"
#include "Platform/Direct3D9/D3d9Device.h"
#include "Platform/Direct3D9/SoftDevice.h"
#include "Platform/System/Testing/SysTesting.h"
#include "Platform/Window/Testing/WndTesting.h"
#include "Platform/Window/Window.h"

#include "Testing/Testing.h"

#include <cstring>

namespace {

struct ManagedTextureFixture : ::testing::Test {
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    IDirect3DTexture9* texture = nullptr;

    void SetUp() override {
        WndResetForTests();
        D3d9TraceReset();
        D3d9FaultClear();
        D3d9InstallProfile(*D3d9FindProfile("generic"));
        WndCreateInfo info{u"managed", 0, 0, 16, 16, WND_STYLE_VISIBLE, nullptr, WndDefProc, nullptr};
        WndHandle window = WndCreate(info);
        ASSERT_NE(window, nullptr);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS pp{};
        pp.Windowed = TRUE;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
                  D3D_OK);
        // 8 x 8 with two levels, A8R8G8B8.
        ASSERT_EQ(device->CreateTexture(8, 8, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
        Fill(0, nullptr, 0x11, 0);
        Fill(1, nullptr, 0x11, 0);
        texture->PreLoad();
    }
    void TearDown() override {
        if (texture) {
            texture->Release();
        }
        if (device) {
            device->Release();
        }
        if (d3d) {
            d3d->Release();
        }
        WndResetForTests();
        SysResetForTests();
    }
    // Writes the byte over the locked area of a level.
    void Fill(UINT level, const RECT* rect, u8 value, DWORD flags) {
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(texture->LockRect(level, &locked, rect, flags), D3D_OK);
        D3DSURFACE_DESC desc{};
        texture->GetLevelDesc(level, &desc);
        const LONG w = rect ? rect->right - rect->left : LONG(desc.Width);
        const LONG h = rect ? rect->bottom - rect->top : LONG(desc.Height);
        for (LONG y = 0; y < h; ++y)
            std::memset(static_cast<u8*>(locked.pBits) + y * locked.Pitch, value, size_t(w) * 4);
        ASSERT_EQ(texture->UnlockRect(level), D3D_OK);
    }
    // The device copy of a level as one character a texel: the first byte's value.
    std::string Copy(UINT level) {
        CImage* image = static_cast<CTexture2D*>(texture)->Image(0, level);
        std::string rows;
        for (u32 y = 0; y < image->height; ++y) {
            for (u32 x = 0; x < image->width; ++x) {
                const u8 b = image->device[y * image->pitch + x * 4];
                rows += b == 0x11 ? '.' : b == 0x22 ? '#' : '?';
            }
            rows += '\n';
        }
        return rows;
    }
};

TEST_F(ManagedTextureFixture, NoDirtyUpdateLocksReachTheDeviceOnlyThroughAddDirtyRect) {
    Fill(0, nullptr, 0x22, D3DLOCK_NO_DIRTY_UPDATE);
    Fill(1, nullptr, 0x22, D3DLOCK_NO_DIRTY_UPDATE);
    texture->PreLoad();
    const std::string clean0 = "........\n........\n........\n........\n........\n........\n........\n........\n";
    EXPECT_EQ(Copy(0), clean0);

    const D3d9TraceMark mark = D3d9TraceMarkNow();
    const RECT dirty{2, 2, 5, 4};
    ASSERT_EQ(texture->AddDirtyRect(&dirty), D3D_OK);
    texture->PreLoad();
    EXPECT_EQ(D3d9TraceCountSince(mark, D3D9_CALL_ADD_DIRTY_RECT), 1u);
    EXPECT_EQ(Copy(0),
              "........\n"
              "........\n"
              "..###...\n"
              "..###...\n"
              "........\n"
              "........\n"
              "........\n"
              "........\n");
    // Level 1 gets the rectangle halved and rounded outwards: texels 1-2 of row 1.
    EXPECT_EQ(Copy(1),
              "....\n"
              ".##.\n"
              "....\n"
              "....\n");
    // The whole texture.
    ASSERT_EQ(texture->AddDirtyRect(nullptr), D3D_OK);
    texture->PreLoad();
    EXPECT_EQ(Copy(1), "####\n####\n####\n####\n");
}

TEST_F(ManagedTextureFixture, LocksMarkWhatTheyCoverAndReadOnlyLocksNothing) {
    const RECT part{4, 0, 8, 2};
    Fill(0, &part, 0x22, 0);
    Fill(0, nullptr, 0x22, D3DLOCK_READONLY);  // writes through a read-only lock are not uploaded
    texture->PreLoad();
    EXPECT_EQ(Copy(0),
              "....####\n"
              "....####\n"
              "........\n"
              "........\n"
              "........\n"
              "........\n"
              "........\n"
              "........\n");
    // A draw uploads too, as PreLoad does.
    ASSERT_EQ(texture->AddDirtyRect(nullptr), D3D_OK);
    device->SetTexture(0, texture);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    const f32 vertices[3][6] = {{0, 0, 0, 1, 0, 0}, {8, 0, 0, 1, 1, 0}, {0, 8, 0, 1, 0, 1}};
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices, sizeof vertices[0]), D3D_OK);
    device->EndScene();
    device->SetTexture(0, nullptr);
    EXPECT_EQ(Copy(0).find('.'), std::string::npos);
}

}  // namespace
