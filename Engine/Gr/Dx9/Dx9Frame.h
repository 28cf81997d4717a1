// Engine/Gr/Dx9/Dx9Frame.h
// Frame, render-target and device-state commands of the back end: clear, present, copies, the
// depth copy, read-back, render targets, viewport and scissor (commands 2, 4, 5, 20, 21, 23, 24,
// 27); textures, clip planes, depth bias, occlusion geometry, haze, identity, the stored words,
// wind and occlusion queries (0, 1, 3, 8-11, 15, 19, 26, 28, 44, 47, 49-51); and the hardware
// cursor. Handlers are installed into the device driver interface by IDxFrameInstallHandlers.
//
// Threads: handlers run on the thread that executes commands (the render thread while it runs);
// the cursor functions run on the main thread after the ring has drained. Ownership: the cached
// surfaces belong to the context until IDxFrameReleaseSurfaces. Failures: handlers return
// EDdiResult codes; unexpected Direct3D failures go through the result check; misuse asserts.
#pragma once

#include "Core/Basics/Types.h"

class IDirect3DSurface9;
struct DdiCmd;
struct DxContext;

// What these commands need of the texture module: surfaces and sizes by texture id. Installed at
// start-up; without one every texture id answers DDI_NO_SURFACE. Surfaces come with one
// reference for the caller. Results are EDdiResult codes.
class IDxTextureAccess {
public:
    // The texture's surface for copying or reading (a readable copy when forLocking); format is
    // the engine image format (GR_FORMAT_*). 7 when a render target is required and it is none.
    virtual u32 GetSurfaceForCopy(DxContext* context, u32 texture, bool forLocking,
                                  bool requireRenderTarget, u32* format, u32* width, u32* height,
                                  IDirect3DSurface9** surface) = 0;
    // The surface to render into (the multisampled one when it has one), size and public flags.
    virtual u32 GetRenderSurface(DxContext* context, u32 texture, IDirect3DSurface9** surface,
                                 u32* width, u32* height, u32* flags) = 0;
    // The depth-stencil surface of a depth texture and its size.
    virtual u32 GetDepthSurface(DxContext* context, u32 texture, IDirect3DSurface9** surface,
                                u32* width, u32* height) = 0;
    // Width and height; false for an unknown id.
    virtual bool GetDims(u32 texture, u32* width, u32* height) = 0;
    // Binds the texture to a pixel sampler (the depth copy reads its source this way).
    virtual void BindSampler(DxContext* context, u32 sampler, u32 texture) = 0;
    // Commands 0 and 1.
    virtual void SetTexture(DxContext* context, u32 texture, u32 slot) = 0;
    virtual void SetVertexTexture(DxContext* context, u32 texture, u32 slot) = 0;
    // Bytes of texture memory in use (frame counter 44).
    virtual u32 MemoryTotal() = 0;

protected:
    ~IDxTextureAccess() = default;
};
void IDxSetTextureAccess(IDxTextureAccess* access);

constexpr u32 DDI_TEXTURE_MULTISAMPLE = 0x100000;

// Work of other back-end modules that frames and state commands call at fixed points. Each entry
// may be null (nothing to do). Installed at start-up.
struct DxFrameHooks {
    bool (*HasPerfGraphs)(DxContext* context);
    void (*DrawPerfGraphs)(DxContext* context);   // overlay preset, current graph, draw reset
    void (*SetDepthCopyState)(DxContext* context);
    void (*SetOcclusionState)(DxContext* context);
    void (*BufferFrameEnd)(DxContext* context);
    void (*StereoFrameUpdate)(DxContext* context);
    u32 (*OcclusionCounter)();                    // frame counter 16
};
void IDxSetFrameHooks(const DxFrameHooks& hooks);

// Installs the handlers of the commands above and the cursor slots of the driver operations.
void IDxFrameInstallHandlers();

// Opens a scene unless one is open: 0, or 2 when BeginScene fails (no scene then).
u32 IDxBeginScene(DxContext* context);
void IDxFrameEndScene(DxContext* context);
// Sets the viewport from the stored fractions and the current target's size (empty: skipped).
void IDxSetViewport(DxContext* context);
// Releases the cached back buffer, depth, NULL-target and read-back surfaces.
void IDxFrameReleaseSurfaces(DxContext* context);

// Clip planes: the current clip frustum, and applying the planes transformed by a 4 x 4 row
// matrix (null: untransformed, the frustum must then be DDI_INVALID_ID).
u32 IDxGetClipFrustum(DxContext* context);
void IDxSetClipFrustum(DxContext* context, u32 frustumId, const f32* matrix);
// Re-applies the stored planes untransformed: 0, or 7 when the device refused one.
u32 IDxApplyClipPlanes(DxContext* context, const f32* matrix);

// Draw execution meets query records (47, 49, 50, 51) inside batches and runs them here; the
// result is the record's handler result.
u32 IDxQueryRecord(DxContext* context, const DdiCmd* cmd);

// The hardware cursor: a 32 x 32 picture in any engine format (null bits removes it) and its hot
// spot. Main thread. Both rebuild the cursor; so does an update after a reset.
constexpr u32 DDI_TEXDIMS_CURSOR_CX = 32;
constexpr u32 DDI_TEXDIMS_CURSOR_CY = 32;
u32 IDxCursorSetImage(const void* bits, u32 format, u32 width, u32 height);
void IDxCursorSetHotSpot(u32 x, u32 y);
void IDxCursorRebuild();
// The window layer's cursor of the built picture, or null.
struct WndCursor* IDxCursorGetHandle();
// Destroys the cursor handle (before a reset); the picture stays.
void IDxCursorDestroy();
