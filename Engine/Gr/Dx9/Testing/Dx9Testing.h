// Engine/Gr/Dx9/Testing/Dx9Testing.h
// Test support of the Direct3D 9 back end: a software device on a headless window with its
// context filled as device creation fills it, textures by id backed by real device textures, and
// views of module state.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Gr/Dx9/Dx9Ddi.h"
#include "Engine/Gr/Dx9/Dx9Frame.h"
#include "Platform/Direct3D9/D3d9.h"

#include <map>

DxCmdHandler IDxDdiGetHandlerForTests(u32 type);

struct DxTestDeviceOptions {
    u32 width = 64;
    u32 height = 48;
    D3DFORMAT depthFormat = D3DFMT_D24S8;
    D3DMULTISAMPLE_TYPE multisample = D3DMULTISAMPLE_NONE;
    u32 devCaps = GR_DEVCAP_SHADOWMAP;
    u32 compatFlags = 0;
    const char* profile = "generic";
    u32 behavior = D3DCREATE_HARDWARE_VERTEXPROCESSING;  // with MULTITHREADED for the render thread
};

// A windowed software device; context() is what the handlers get. Resets the window table and
// the fault script on both ends. InstallAsCreated makes the driver interface's create command
// adopt a copy of this context (its destroy command then drops the copy's cached surfaces; the
// device stays this object's).
class CDxTestDevice {
public:
    explicit CDxTestDevice(const DxTestDeviceOptions& options = {});
    ~CDxTestDevice();
    CDxTestDevice(const CDxTestDevice&) = delete;
    CDxTestDevice& operator=(const CDxTestDevice&) = delete;

    bool Ok() const { return m_context.device != nullptr; }
    void InstallAsCreated();
    DxContext* context() { return &m_context; }
    IDirect3DDevice9* device() { return m_context.device; }
    // Runs one record through the installed handler of its type with this context: its result
    // exactly (the executor folds 2 and 3 into 0).
    template <class T>
    u32 Run(const T& cmd) {
        DxCmdHandler handler = IDxDdiGetHandlerForTests(cmd.header.type);
        return handler ? handler(&m_context, &cmd.header) : u32(DDI_UNKNOWN_COMMAND);
    }

private:
    IDirect3D9* m_d3d = nullptr;
    DxContext m_context{};
};

// Textures by id on the test device: render targets (engine formats 2, 12, 13) and depth
// textures ("INTZ", engine format 30). Installs itself as the texture access.
class CDxTestTextures final : public IDxTextureAccess {
public:
    explicit CDxTestTextures(IDirect3DDevice9* device);
    ~CDxTestTextures();
    CDxTestTextures(const CDxTestTextures&) = delete;
    CDxTestTextures& operator=(const CDxTestTextures&) = delete;

    // False when the device refused the texture.
    bool Add(u32 id, u32 width, u32 height, u32 grFormat, u32 flags = 0);
    IDirect3DTexture9* Texture(u32 id);

    u32 GetSurfaceForCopy(DxContext* context, u32 texture, bool forLocking, bool requireRenderTarget, u32* format,
                          u32* width, u32* height, IDirect3DSurface9** surface) override;
    u32 GetRenderSurface(DxContext* context, u32 texture, IDirect3DSurface9** surface, u32* width, u32* height,
                         u32* flags) override;
    u32 GetDepthSurface(DxContext* context, u32 texture, IDirect3DSurface9** surface, u32* width,
                        u32* height) override;
    bool GetDims(u32 texture, u32* width, u32* height) override;
    void BindSampler(DxContext* context, u32 sampler, u32 texture) override;
    void SetTexture(DxContext* context, u32 texture, u32 slot) override;
    void SetVertexTexture(DxContext* context, u32 texture, u32 slot) override;
    u32 MemoryTotal() override { return m_memory; }

    // What the command forwards saw: {texture, slot} per call.
    std::map<u32, u32> pixelSets, vertexSets;
    u32 bindCalls = 0;

private:
    struct Entry {
        IDirect3DTexture9* texture;
        IDirect3DTexture9* staging;
        u32 width, height, format, flags;
    };
    IDirect3DDevice9* m_device;
    std::map<u32, Entry> m_textures;
    u32 m_memory = 0;
};

// The current hardware cursor: its colour rows bottom-up (0xAARRGGBB) and hot spot; false when
// there is none.
bool DxCursorGetCurrent(u32 colorBottomUp[DDI_TEXDIMS_CURSOR_CX * DDI_TEXDIMS_CURSOR_CY], u32* hotX, u32* hotY);
void DxCursorResetForTests();
