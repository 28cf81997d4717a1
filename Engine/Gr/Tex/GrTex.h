// Engine/Gr/Tex/GrTex.h
// Two-dimensional textures and texture handles.
//
// Sections: flags and kinds · the texture-data interface · 2D texture data · operations and the
// queue · handles · creation · calls on handles · the upload path · fan-out to the texture kinds.
//
// Threads: everything runs on the main thread, except GrTexInvokeLockCallbackById, which the
// device back end calls from its render thread; the lock callback may therefore run there, and
// it runs exactly once (taken and cleared under a lock).
// Ownership: a handle holds one owner reference on its data; the last owner destroys the data,
// which releases its device texture (never the shared placeholder) and frees its bits. Creators
// return a handle with one reference for the caller, except GrTex2dCreateFromDevice (see there).
// Failures: misuse asserts with the condition's text; a device that answers no texture gives the
// placeholder and an error line; a failed fallible allocation gives no texture.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Gr/GrDevTex.h"
#include "Engine/Gr/GrId.h"
#include "Engine/Gr/Img/Img.h"

#include <mutex>
#include <vector>

// ---- Flags and kinds ----------------------------------------------------------------------------
enum : u32 {
    GR_TEXTURE_AUTOGEN_MIPMAPS = 0x1,
    GR_TEXTURE_BLIT_SOURCE = 0x2,
    GR_TEXTURE_CPU_ONLY = 0x4,
    GR_TEXTURE_CURSOR = 0x8,
    GR_TEXTURE_FULL_DETAIL = 0x10,
    GR_TEXTURE_DISABLE_MIP_MAPPING = 0x20,
    GR_TEXTURE_FORCE_MIP_LEVELS = 0x40,
    GR_TEXTURE_NO_HIGH_RES = 0x80,
    GR_TEXTURE_NOT_READY_ON_CREATE = 0x100,
    GR_TEXTURE_TRANSFER_OWNERSHIP = 0x400,
    GR_TEXTURE_TRY_ALLOC = 0x1000,
    GR_TEXTURE_INT_PUBLIC_FLAGS = 0x1FFF,
    GR_TEXTURE_INT_READY = 0x2000,
    GR_TEXTURE_INT_PLACEHOLDER = 0x4000,
    GR_TEXTURE_INT_NO_LOD = 0x8000,
    GR_TEXTURE_INT_LOCKED = 0x10000,
    DDI_TEXTURE_DEPTH = 0x40000,
    DDI_TEXTURE_MULTISAMPLE = 0x100000,
    DDI_TEXTURE_RENDER_TARGET = 0x200000,
};

enum : u32 {
    DDI_TEXTURE_2D = 0,
    DDI_TEXTURE_3D = 1,
    DDI_TEXTURE_CUBE = 2,
};

constexpr u32 TEXTURE_INVALID_LOD_ID = 0xFFFFFFFF;

u32 ConvertTo2dDataFlags(u32 flags);

class CIGrTexture;
using GrTexLockCallback = void (*)(void* context);
using GrTexReleaseCallback = void (*)(void* context);

// ---- The texture-data interface shared by the 2D, cube and volume kinds ---------------------------
class CIGrTextureData : public CIGrIdObject {
public:
    CIGrTextureData() : CIGrIdObject(DDI_ID_TEXTURE) {}
    ~CIGrTextureData() override = default;

    virtual void AddOwner(CIGrTexture* handle, bool shared) = 0;
    virtual void RemoveOwner(CIGrTexture* handle) = 0;
    virtual void GetDims(u32 dims[3]) const = 0;
    virtual bool GetName(wchar* buffer, u32 capacity) const = 0;
    virtual u32 GetFlags() const = 0;
    virtual u32 GetFormat() const = 0;
    // The texture kind (DDI_TEXTURE_*).
    virtual u32 GetKind() const = 0;
    virtual bool IsReady() const = 0;
    virtual bool IsLocked() const = 0;
    virtual u8* Lock(u32* pitchOut, GrTexLockCallback callback, void* context) = 0;
    virtual void CopyToImage(void** bitsOut, u32* format, ImgDims* dims, u32* levels) const = 0;
    virtual void InvokeLockCallback() = 0;
    virtual void Unlock(const GrDevRect* dirty, u32 option) = 0;

    GrDevTexture* m_deviceTexture = nullptr;
};

class CIGrTexture2dData;

// ---- Operations ---------------------------------------------------------------------------------
class CGrTexOp {
public:
    explicit CGrTexOp(const GrDevRect& rect) : m_rect(rect) {}
    virtual ~CGrTexOp() = default;
    // True when finished; the operation is then destroyed.
    virtual bool Process() = 0;
    virtual bool IsReady() const = 0;
    virtual void Cancel() = 0;

    GrDevRect m_rect;  // destination (x0, y0, x1, y1)
};

// ---- 2D texture data ------------------------------------------------------------------------------
class CIGrTexture2dData final : public CIGrTextureData {
public:
    explicit CIGrTexture2dData(u32 flags);
    ~CIGrTexture2dData() override;

    void AddOwner(CIGrTexture* handle, bool shared) override;
    void RemoveOwner(CIGrTexture* handle) override;
    void GetDims(u32 dims[3]) const override;
    bool GetName(wchar* buffer, u32 capacity) const override;
    u32 GetFlags() const override { return m_flags; }
    u32 GetFormat() const override { return m_format; }
    u32 GetKind() const override { return DDI_TEXTURE_2D; }
    bool IsReady() const override;
    bool IsLocked() const override { return (m_flags & GR_TEXTURE_INT_LOCKED) != 0; }
    u8* Lock(u32* pitchOut, GrTexLockCallback callback, void* context) override;
    void CopyToImage(void** bitsOut, u32* format, ImgDims* dims, u32* levels) const override;
    void InvokeLockCallback() override;
    void Unlock(const GrDevRect* dirty, u32 option) override;
    // Without files these answer as a texture without files.
    bool IsLoaded() const { return true; }
    bool IsReloadPending() const { return false; }

    static bool CheckDimsError(ImgDims dims) { return dims.x < 4 || dims.y < 4; }
    bool IsDeviceTexture() const {
        return !(m_flags & (GR_TEXTURE_BLIT_SOURCE | GR_TEXTURE_CPU_ONLY | GR_TEXTURE_CURSOR));
    }

    // Attaches storage; false only when a fallible CPU allocation failed.
    bool Init(u8** bits, u32 format, ImgDims dims, u32 srcLevels, u32 levels, bool transfer,
              bool* transferRejected, u32 alloc0, u32 alloc1);
    // CPU storage of the creator's path (GrTex2dCreateCpu); false when a fallible one failed.
    bool AllocStorage(u32 format, ImgDims dims, u32 levels);
    void Upload(u8** bits, u32 width, u32 height, u32 format, u32 srcLevels, u32 dstX, u32 dstY,
                const GrDevRect& srcRect, bool transfer, CIGrTexture2dData* srcTex);
    bool ReadBack(CIGrTexture2dData* src, u32 levels);
    void BltCpuToDevice(CIGrTexture2dData* src);
    void ApplyCursor(u32 hotX, u32 hotY);
    // Device path steps 2-6 (also the render-target resize).
    void CreateDeviceTexture(u8** bits, u32 srcLevels, bool transfer, u32 alloc0, u32 alloc1);
    void ReleaseDeviceTexture();

    void AddOp(CGrTexOp* op);
    void AddDependent(CIGrTexture2dData* dest);
    void ClearDependents() { m_dependents.clear(); }
    void MarkReady() { m_flags |= GR_TEXTURE_INT_READY; }

    u8** GetBits() const { return m_bits; }
    u32 GetLevels() const { return m_levels; }
    ImgDims GetDataDims() const { return m_dataDims; }
    u32 GetOwnerCount() const { return m_ownerCount; }
    CIGrTexture* GetSharedHandle() const { return m_readOnlyTexture; }
    const std::vector<CGrTexOp*>& GetOps() const { return m_opList; }
    const std::vector<CIGrTexture2dData*>& GetDependents() const { return m_dependents; }
    u32 GetRemainingCount() const { return m_remainingCount; }
    void AddRemaining();
    void DropRemaining();

    u32 m_flags;
    u32 m_format = GR_FORMATS;
    ImgDims m_dataDims{0, 0};
    u32 m_levels = 0;
    u8** m_bits = nullptr;  // image block (level table first)
    u32 m_lodId = TEXTURE_INVALID_LOD_ID;
    // Files of 10.115 are not attached yet.
    void* m_file = nullptr;
    void* m_highResFile = nullptr;

private:
    friend void GrTex2dProcessOps(CIGrTexture2dData* data);
    friend void GrTex2dDiscardOps(CIGrTexture2dData* data);
    bool InitCpu(u8** bits, u32 srcLevels, bool transfer, bool* transferRejected);

    CIGrTexture* m_readOnlyTexture = nullptr;
    u32 m_ownerCount = 0;
    u32 m_remainingCount = 0;
    std::vector<CGrTexOp*> m_opList;
    std::vector<CIGrTexture2dData*> m_dependents;
    std::mutex m_callbackLock;
    GrTexLockCallback m_lockCallback = nullptr;
    void* m_lockContext = nullptr;
};

// The number of live texture data objects.
u32 GrTex2dGetTextureCount();

// Runs the queue: oldest first, holding back an operation whose rectangle strictly overlaps an
// earlier queued one (the per-frame update and finished sources call it).
void GrTex2dProcessOps(CIGrTexture2dData* data);
// Cancels and destroys every queued operation.
void GrTex2dDiscardOps(CIGrTexture2dData* data);
// The textures with queued operations, oldest first.
const std::vector<CIGrTexture2dData*>& GrTex2dGetOpTargets();
// The file manager's list of textures with work in flight: called when a texture's remaining
// count leaves or reaches zero.
using GrTexActiveHook = void (*)(CIGrTexture2dData* data, bool active);
void GrTex2dSetActiveHook(GrTexActiveHook hook);

// ---- Handles ------------------------------------------------------------------------------------
class CIGrTexture {
public:
    void AddRef() { ++m_refCount; }
    // The last release destroys the handle: release callback, then the data loses this owner.
    void Release();
    u32 GetRefCount() const { return m_refCount; }

    u32 m_refCount = 0;
    CIGrTextureData* m_data = nullptr;
    GrTexReleaseCallback m_releaseCallback = nullptr;
    void* m_releaseContext = nullptr;
};

// Reference count 0; the caller adds its reference.
CIGrTexture* GrTexCreateHandle(CIGrTextureData* data, bool shared);
void GrTexSetReleaseCallback(CIGrTexture* handle, GrTexReleaseCallback fn, void* context);
bool GrTexIsReady(CIGrTexture* texturePtr);
bool GrTexGetDims(CIGrTexture* texturePtr, ImgDims* dims);
ImgDims GrTexGetDimsOr(CIGrTexture* texturePtr, ImgDims fallback);
u8* GrTexLock(CIGrTexture* texturePtr, u32* pitch, GrTexLockCallback callback, void* context);
void GrTexUnlock(CIGrTexture* texturePtr, const GrDevRect* dirty, u32 option);
GrDevTexture* GrTexGetDeviceTexture(CIGrTexture* texturePtr);
u32 GrTexGetId(CIGrTexture* texturePtr);
u32 IGrTextureGetType(CIGrTexture* texturePtr);
u32 GrTexGetStamp();
// Render thread: the lock completed for the data of that id. The id must name live data for the
// whole call (the back end notifies only while the texture is bound); a free id logs and asserts.
void GrTexInvokeLockCallbackById(u32 id);

// ---- Creation -----------------------------------------------------------------------------------
CIGrTexture* GrTex2dCreate(u32 format, ImgDims dims, u32 levels, u32 flags, u32 alloc0, u32 alloc1);
CIGrTexture* GrTex2dCreateCpu(u32 format, ImgDims dims, u32 levels, u32 flags, u32 alloc0, u32 alloc1);
// bits: an image block whose level table holds `levels` source levels.
CIGrTexture* IGrTextureCreate(u8** bits, u32 format, ImgDims dims, u32 levels, u32 flags, u32 alloc0,
                              u32 alloc1);
CIGrTexture* GrTex2dCreateFromBits(u8** bits, u32 format, ImgDims dims, u32 levels, u32 flags,
                                   u32 alloc0, u32 alloc1);
CIGrTexture* GrTex2dCreateFromLevels(u8** bits, u32 format, ImgDims dims, u32 levels, u32 flags,
                                     u32 alloc0, u32 alloc1);
CIGrTexture* GrTex2dCreateRenderTarget(ImgDims dims, u32 alloc0, u32 format, u32 flags, bool multisample);
CIGrTexture* GrTex2dCreateDefaultRenderTarget(ImgDims dims, u32 alpha);
CIGrTexture* GrTex2dCreateDepth(u32 format, ImgDims dims, u32 alloc0);
// Unlike every other creator this returns the handle WITHOUT a reference: the caller adds its own.
CIGrTexture* GrTex2dCreateFromDevice(GrDevTexture* deviceTexture, u32 flags);
void GrTex2dResizeRenderTarget(CIGrTexture* texture, ImgDims dims, u32 format, u32 alloc0);

// ---- Calls on 2D handles ------------------------------------------------------------------------
bool GrTex2dIsPlaceholder(CIGrTexture* texturePtr);
bool GrTex2dGetName(CIGrTexture* texturePtr, wchar* buffer, u32 capacity);
bool GrTex2dFlushLoad(CIGrTexture* texturePtr);
bool GrTex2dSameData(CIGrTexture* a, CIGrTexture* b);
CIGrTexture2dData* GrTex2dGetData(CIGrTexture* texturePtr);

// ---- Uploads, read-back, cursor ---------------------------------------------------------------
void GrTex2dUpload(CIGrTexture* texturePtr, u8** srcBits, u32 dstX, u32 dstY, u32 srcFormat,
                   const GrDevRect& srcRect, ImgDims dims, u32 levels);
void GrTex2dBltCpuToDevice(CIGrTexture2dData* dst, CIGrTexture2dData* src);
void GrTex2dCopy(CIGrTexture* dst, CIGrTexture* src);
bool GrTex2dReadBack(CIGrTexture* dst, CIGrTexture* src, u32 levels);
// Null clears the cursor; a texture not ready yet becomes the pending cursor.
void GrTex2dSetCursor(CIGrTexture* texturePtr, u32 hotX, u32 hotY);

// ---- Fan-out to the texture kinds --------------------------------------------------------------
enum : u32 { GR_TEX_KIND_2D, GR_TEX_KIND_VOLUME, GR_TEX_KIND_CUBE, GR_TEX_KINDS };
struct GrTexKindHooks {
    void (*init)();
    void (*update)();
    void (*shutdown)();
};
// Set by the file managers of each kind at start-up (null clears).
void GrTexSetKindHooks(u32 kind, const GrTexKindHooks* hooks);
void GrTexInit();
void GrTexUpdateFiles();
void GrTexShutdown();
