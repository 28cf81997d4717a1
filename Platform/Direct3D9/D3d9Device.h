// Platform/Direct3D9/D3d9Device.h
// Inside the software device: the object classes behind the interfaces. One recursive mutex per
// device guards the device and every object it made (their counts, locks and contents).
//
// Lifetime: an object lives while it has references (the caller's) or bindings (the device's
// state holds it). The device lives while it has references or live objects; its last released
// reference writes the leak report and drops its state, and the memory goes with the last object.
#pragma once

#include "Platform/Direct3D9/D3d9Priv.h"
#include "Platform/Direct3D9/Shader.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class CSoftDevice;

enum EObjKind : u32 {
    OBJ_SURFACE,
    OBJ_TEXTURE,
    OBJ_CUBE_TEXTURE,
    OBJ_VOLUME_TEXTURE,
    OBJ_VERTEX_BUFFER,
    OBJ_INDEX_BUFFER,
    OBJ_DECLARATION,
    OBJ_VERTEX_SHADER,
    OBJ_PIXEL_SHADER,
    OBJ_QUERY,
    OBJ_STATE_BLOCK,
};

// Pixels of one level (or one face level, or a surface): rows at `pitch`, slices at `slicePitch`.
struct CImage {
    D3DFORMAT format = D3DFMT_UNKNOWN;
    const D3d9FormatInfo* info = nullptr;
    u32 width = 0, height = 0, depth = 1;
    u32 pitch = 0, slicePitch = 0;
    std::vector<u8> bytes;   // what locks see
    std::vector<u8> device;  // managed resources: the copy draws read
    void Allocate(D3DFORMAT fmt, u32 w, u32 h, u32 d, bool managed);
};

class CObj {
public:
    CObj(CSoftDevice* device, EObjKind kind, std::string origin);
    virtual ~CObj() = default;
    CObj(const CObj&) = delete;
    CObj& operator=(const CObj&) = delete;

    ULONG ObjAddRef();
    ULONG ObjRelease();
    // The device's own holds (bound state); never part of the public count. A level of a texture
    // holds its texture too, as its references do.
    void Bind();
    void Unbind();
    std::string Describe() const;

    CSoftDevice* m_device;
    EObjKind m_kind;
    std::string m_origin;
    u64 m_serial = 0;
    u32 m_refs = 1;
    u32 m_binds = 0;
    D3DPOOL m_pool = D3DPOOL_SYSTEMMEM;
    bool m_implicit = false;  // the back buffer and the automatic depth surface
    CObj* m_bindParent = nullptr;  // a level's texture
    u64 m_videoBytes = 0;     // default-pool bytes it takes
};

class CTextureBase;

class CSurface final : public IDirect3DSurface9, public CObj {
public:
    CSurface(CSoftDevice* device, std::string origin, CTextureBase* container, CImage* image);
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
    void PreLoad() override {}
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect() override;

    CTextureBase* m_container;  // null for a surface of its own
    CImage* m_image;
    std::unique_ptr<CImage> m_own;
    D3DSURFACE_DESC m_desc{};
    u32 m_level = 0, m_face = 0;
    bool m_lockable = true;
    bool m_locked = false;
};

class CTextureBase : public CObj {
public:
    CTextureBase(CSoftDevice* device, EObjKind kind, std::string origin);
    HRESULT LockLevel(const char* what, u32 face, u32 level, D3DLOCKED_RECT* lockedRect,
                      D3DLOCKED_BOX* lockedBox, const RECT* rect, const D3DBOX* box, DWORD flags);
    HRESULT UnlockLevel(const char* what, u32 face, u32 level);
    void MarkDirty(const RECT* rect);
    // Brings the device copies of a managed texture up to date with the dirty region.
    void Upload();
    bool AnyLocked() const;
    CImage* Image(u32 face, u32 level) { return &m_images[face * m_levels + level]; }

    D3DFORMAT m_format = D3DFMT_UNKNOWN;
    DWORD m_usage = 0;
    u32 m_levels = 0;
    u32 m_faces = 1;
    u32 m_width = 0, m_height = 0, m_depth = 1;
    std::vector<CImage> m_images;
    std::vector<std::unique_ptr<CSurface>> m_surfaces;  // 2D and cube levels
    std::vector<u8> m_locked;                          // per face and level
    bool m_dirtyAll = false;
    bool m_dirty = false;
    // D3DUSAGE_AUTOGENMIPMAP: the levels below the one the caller sees, per face, made from the
    // level it was made from (kept to notice changes).
    std::vector<CImage> m_autoMips;
    std::vector<u8> m_autoSource;
    u32 m_autoLevels = 0;  // per face
    RECT m_dirtyRect{0, 0, 0, 0};  // level-0 coordinates, the union of what was marked
};

class CTexture2D final : public IDirect3DTexture9, public CTextureBase {
public:
    using CTextureBase::CTextureBase;
    ULONG AddRef() override { return ObjAddRef(); }
    ULONG Release() override { return ObjRelease(); }
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    void PreLoad() override;
    DWORD GetLevelCount() override { return m_levels; }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect(UINT level) override;
    HRESULT AddDirtyRect(const RECT* rect) override;
};

class CCubeTexture final : public IDirect3DCubeTexture9, public CTextureBase {
public:
    using CTextureBase::CTextureBase;
    ULONG AddRef() override { return ObjAddRef(); }
    ULONG Release() override { return ObjRelease(); }
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
    void PreLoad() override;
    DWORD GetLevelCount() override { return m_levels; }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) override;
    HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                     DWORD flags) override;
    HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override;
    HRESULT AddDirtyRect(D3DCUBEMAP_FACES face, const RECT* rect) override;
};

class CVolumeTexture final : public IDirect3DVolumeTexture9, public CTextureBase {
public:
    using CTextureBase::CTextureBase;
    ULONG AddRef() override { return ObjAddRef(); }
    ULONG Release() override { return ObjRelease(); }
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_VOLUMETEXTURE; }
    void PreLoad() override;
    DWORD GetLevelCount() override { return m_levels; }
    HRESULT GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) override;
    HRESULT LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) override;
    HRESULT UnlockBox(UINT level) override;
    HRESULT AddDirtyBox(const D3DBOX* box) override;
};

class CBufferBase : public CObj {
public:
    using CObj::CObj;
    HRESULT LockBuffer(UINT offset, UINT size, void** data, DWORD flags);
    HRESULT UnlockBuffer();

    std::vector<u8> m_bytes;
    std::vector<u8> m_retired;  // the region the last DISCARD replaced
    DWORD m_usage = 0;
    u32 m_length = 0;
    u32 m_lockCount = 0;
};

class CVertexBuffer final : public IDirect3DVertexBuffer9, public CBufferBase {
public:
    using CBufferBase::CBufferBase;
    ULONG AddRef() override { return ObjAddRef(); }
    ULONG Release() override { return ObjRelease(); }
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
    void PreLoad() override {}
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
    HRESULT Unlock() override;
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;
    DWORD m_fvf = 0;
};

class CIndexBuffer final : public IDirect3DIndexBuffer9, public CBufferBase {
public:
    using CBufferBase::CBufferBase;
    ULONG AddRef() override { return ObjAddRef(); }
    ULONG Release() override { return ObjRelease(); }
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
    void PreLoad() override {}
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
    HRESULT Unlock() override;
    HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) override;
    D3DFORMAT m_format = D3DFMT_INDEX16;
};

class CVertexDecl final : public IDirect3DVertexDeclaration9, public CObj {
public:
    using CObj::CObj;
    ULONG AddRef() override { return ObjAddRef(); }
    ULONG Release() override { return ObjRelease(); }
    HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override;
    std::vector<D3DVERTEXELEMENT9> m_elements;  // without the end marker
};

class CVertexShader final : public IDirect3DVertexShader9, public CObj {
public:
    using CObj::CObj;
    ULONG AddRef() override { return ObjAddRef(); }
    ULONG Release() override { return ObjRelease(); }
    HRESULT GetFunction(void* data, UINT* size) override;
    std::vector<DWORD> m_tokens;
    ShProgram m_program;
};

class CPixelShader final : public IDirect3DPixelShader9, public CObj {
public:
    using CObj::CObj;
    ULONG AddRef() override { return ObjAddRef(); }
    ULONG Release() override { return ObjRelease(); }
    HRESULT GetFunction(void* data, UINT* size) override;
    std::vector<DWORD> m_tokens;
    ShProgram m_program;
};

class CQuery final : public IDirect3DQuery9, public CObj {
public:
    using CObj::CObj;
    ULONG AddRef() override { return ObjAddRef(); }
    ULONG Release() override { return ObjRelease(); }
    D3DQUERYTYPE GetType() override { return m_type; }
    DWORD GetDataSize() override { return 4; }
    HRESULT Issue(DWORD flags) override;
    HRESULT GetData(void* data, DWORD size, DWORD flags) override;
    ~CQuery() override;
    D3DQUERYTYPE m_type = D3DQUERYTYPE_OCCLUSION;
    bool m_issued = false;  // ended at least once
    bool m_begun = false;
    u32 m_slowPolls = 0;
    u32 m_count = 0;
};

// One processed vertex of the last draw (kept while capture is on, for tests and the next stage).
struct D3d9ProcessedVertex {
    u32 instance;
    u32 index;
    f32 out[SH_OUTPUT_REGS][4];
};

class CSoftDirect3D;

struct CStream {
    CVertexBuffer* buffer = nullptr;
    u32 offset = 0;
    u32 stride = 0;
    u32 frequency = 1;
};

// States held by a state block, by index; the sampler key is the API's sampler number.
class CStateBlock final : public IDirect3DStateBlock9, public CObj {
public:
    using CObj::CObj;
    ULONG AddRef() override { return ObjAddRef(); }
    ULONG Release() override { return ObjRelease(); }
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    HRESULT Capture() override;
    HRESULT Apply() override;
    std::map<u32, DWORD> m_render;
    std::map<std::pair<u32, u32>, DWORD> m_sampler;
    std::map<std::pair<u32, u32>, DWORD> m_stage;
};

class CSoftDevice final : public IDirect3DDevice9, public IShSampler {
public:
    CSoftDevice(CSoftDirect3D* d3d, u32 adapter, HWND focus, DWORD behavior,
                const D3DPRESENT_PARAMETERS& params);
    ~CSoftDevice();

    // Builds the swap chain and the automatic depth surface; false with the result when the
    // parameters are refused.
    HRESULT Init(D3DPRESENT_PARAMETERS* params);

    // IUnknown9
    ULONG AddRef() override;
    ULONG Release() override;
    // IDirect3DDevice9
    HRESULT TestCooperativeLevel() override;
    UINT GetAvailableTextureMem() override;
    HRESULT EvictManagedResources() override;
    HRESULT GetDirect3D(IDirect3D9** d3d) override;
    HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
    HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) override;
    HRESULT Reset(D3DPRESENT_PARAMETERS* params) override;
    HRESULT Present(const RECT* source, const RECT* dest, HWND overrideWindow,
                    const void* dirtyRegion) override;
    HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                          IDirect3DSurface9** surface) override;
    HRESULT SetDialogBoxMode(BOOL enable) override;
    void SetGammaRamp(UINT swapChain, DWORD flags, const D3DGAMMARAMP* ramp) override;
    void GetGammaRamp(UINT swapChain, D3DGAMMARAMP* ramp) override;
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                          D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* shared) override;
    HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9** texture,
                                HANDLE* shared) override;
    HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DCubeTexture9** texture, HANDLE* shared) override;
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer9** buffer, HANDLE* shared) override;
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer9** buffer, HANDLE* shared) override;
    HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
                               D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL lockable,
                               IDirect3DSurface9** surface, HANDLE* shared) override;
    HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                      D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL discard,
                                      IDirect3DSurface9** surface, HANDLE* shared) override;
    HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DSurface9** surface, HANDLE* shared) override;
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                    IDirect3DVertexDeclaration9** decl) override;
    HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override;
    HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override;
    HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) override;
    HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** block) override;
    HRESULT BeginStateBlock() override;
    HRESULT EndStateBlock(IDirect3DStateBlock9** block) override;
    HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect,
                          IDirect3DSurface9* dest, const POINT* destPoint) override;
    HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) override;
    HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                        const RECT* destRect, D3DTEXTUREFILTERTYPE filter) override;
    HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override;
    HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override;
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override;
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, f32 z,
                  DWORD stencil) override;
    HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
    HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
    HRESULT SetScissorRect(const RECT* rect) override;
    HRESULT GetScissorRect(RECT* rect) override;
    HRESULT SetMaterial(const D3DMATERIAL9* material) override;
    HRESULT GetMaterial(D3DMATERIAL9* material) override;
    HRESULT SetClipPlane(DWORD index, const f32* plane) override;
    HRESULT GetClipPlane(DWORD index, f32* plane) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
    HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
    HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
    HRESULT SetTexture(DWORD sampler, IDirect3DBaseTexture9* texture) override;
    HRESULT GetTexture(DWORD sampler, IDirect3DBaseTexture9** texture) override;
    HRESULT SetFVF(DWORD fvf) override;
    HRESULT GetFVF(DWORD* fvf) override;
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* decl) override;
    HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** decl) override;
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset,
                            UINT stride) override;
    HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset,
                            UINT* stride) override;
    HRESULT SetStreamSourceFreq(UINT stream, UINT setting) override;
    HRESULT GetStreamSourceFreq(UINT stream, UINT* setting) override;
    HRESULT SetIndices(IDirect3DIndexBuffer9* indices) override;
    HRESULT GetIndices(IDirect3DIndexBuffer9** indices) override;
    HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
    HRESULT GetVertexShader(IDirect3DVertexShader9** shader) override;
    HRESULT SetVertexShaderConstantF(UINT start, const f32* data, UINT count) override;
    HRESULT GetVertexShaderConstantF(UINT start, f32* data, UINT count) override;
    HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
    HRESULT GetPixelShader(IDirect3DPixelShader9** shader) override;
    HRESULT SetPixelShaderConstantF(UINT start, const f32* data, UINT count) override;
    HRESULT GetPixelShaderConstantF(UINT start, f32* data, UINT count) override;
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex,
                                 UINT numVertices, UINT startIndex, UINT primitiveCount) override;
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertices,
                            UINT stride) override;
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices,
                                   UINT primitiveCount, const void* indices, D3DFORMAT indexFormat,
                                   const void* vertices, UINT stride) override;
    // IShSampler: vertex texture reads
    void SampleLevel(u32 sampler, const f32 coord[4], f32 out[4]) override;

    // ---- Inside the module -----------------------------------------------------------------
    // Entry of every call: takes the lock, reports a second thread, counts the call and runs the
    // fault script (which may throw or lose the device).
    struct CCall {
        CCall(CSoftDevice* device, ED3d9Call call, const D3d9CallArgs& args = {});
        ~CCall();
        CCall(const CCall&) = delete;
        CCall& operator=(const CCall&) = delete;
        std::unique_lock<std::recursive_mutex> lock;
        u64 enclosingLog = 0;
        D3d9FaultOutcome fault;
        bool Faulted(HRESULT* result) const;
    };
    void Misuse(const std::string& text);
    void AddObject(CObj* object);
    // When both counts reached zero; true when the released device should now go too.
    bool DestroyObject(CObj* object);
    void Lose(u32 frames);
    const D3d9AdapterProfile& Adapter() const { return m_adapterProfile; }
    bool Supports(D3DFORMAT format, u32 support) const;
    bool Alive() const { return m_refs > 0; }

    std::recursive_mutex m_lock;
    CSoftDirect3D* m_d3d;
    u32 m_adapter;
    HWND m_focus;
    DWORD m_behavior;
    D3d9AdapterProfile m_adapterProfile;  // as it stood at creation
    D3DPRESENT_PARAMETERS m_params{};
    u32 m_refs = 1;
    u32 m_creatorThread = 0;
    std::set<u32> m_reportedThreads;
    u64 m_nextSerial = 1;
    std::set<CObj*> m_objects;
    u64 m_videoBytes = 0;

    // Lost device: 0 operational, 1 lost, 2 lost and ready for Reset.
    u32 m_lostState = 0;
    u32 m_lostFrames = 0;

    bool m_inScene = false;
    bool m_dialogBoxMode = false;
    D3DGAMMARAMP m_gamma{};
    CSurface* m_backBuffer = nullptr;
    CSurface* m_autoDepth = nullptr;
    CSurface* m_targets[4] = {};
    CSurface* m_depth = nullptr;
    D3DVIEWPORT9 m_viewport{};
    RECT m_scissor{};
    D3DMATERIAL9 m_material{};
    f32 m_clipPlanes[6][4] = {};
    DWORD m_renderStates[D3DRS_COUNT] = {};
    DWORD m_samplerStates[20][D3DSAMP_COUNT] = {};  // 0-15 pixel samplers, 16-19 vertex samplers
    DWORD m_stageStates[8][D3DTSS_COUNT] = {};
    CStateBlock* m_recording = nullptr;  // between BeginStateBlock and EndStateBlock
    CTextureBase* m_textures[20] = {};
    DWORD m_fvf = 0;
    CVertexDecl* m_decl = nullptr;
    CStream m_streams[16];
    CIndexBuffer* m_indices = nullptr;
    CVertexShader* m_vertexShader = nullptr;
    CPixelShader* m_pixelShader = nullptr;
    std::vector<f32> m_vsConstants;  // 4 floats a register
    f32 m_psConstants[224][4] = {};
    u32 m_frame = 0;
    std::vector<CQuery*> m_activeQueries;  // occlusion queries between begin and end

    // What tests and the next stage read.
    bool m_captureVertices = false;
    std::vector<D3d9ProcessedVertex> m_lastDraw;
    std::vector<u8> m_lastPresented;  // rows of B, G, R, A bytes
    u32 m_lastPresentedWidth = 0, m_lastPresentedHeight = 0;

private:
    void SetDefaultState();
    HRESULT CreateSwapChain(D3DPRESENT_PARAMETERS* params);
    HRESULT CheckPresentParams(D3DPRESENT_PARAMETERS* params) const;
    void ReleaseState();
    template <class T>
    void Rebind(T*& slot, T* object);
    HRESULT Poll(bool present);
    HRESULT DrawCommon(ED3d9Call call, D3DPRIMITIVETYPE type, u32 primitiveCount,
                       const u8* upVertices, u32 upStride, const void* upIndices,
                       D3DFORMAT upIndexFormat, i32 baseVertex, u32 startIndex, u32 startVertex,
                       bool indexed);
    HRESULT NewSurface(const char* call, u32 width, u32 height, D3DFORMAT format, D3DPOOL pool,
                       DWORD usage, D3DMULTISAMPLE_TYPE ms, DWORD quality, bool lockable,
                       CSurface** out);

public:
    // Counts a default-pool object against the profile's video memory (OUTOFVIDEOMEMORY beyond).
    HRESULT ChargeVideoMemory(CObj* object, u64 bytes);
};

// Binding holds a bind count on the object (not a reference), which a lock checks.
template <class T>
void CSoftDevice::Rebind(T*& slot, T* object) {
    if (slot == object)
        return;
    if (object)
        object->Bind();
    T* old = slot;
    slot = object;
    if (old)
        old->Unbind();
}

class CSoftDirect3D final : public IDirect3D9 {
public:
    ULONG AddRef() override;
    ULONG Release() override;
    UINT GetAdapterCount() override;
    HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* out) override;
    UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override;
    HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) override;
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out) override;
    HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                            D3DFORMAT backBufferFormat, BOOL windowed) override;
    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                              D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) override;
    HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format,
                                       BOOL windowed, D3DMULTISAMPLE_TYPE multiSample,
                                       DWORD* qualityLevels) override;
    HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                   D3DFORMAT renderTargetFormat,
                                   D3DFORMAT depthStencilFormat) override;
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override;
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behavior,
                         D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) override;

private:
    std::mutex m_lock;
    u32 m_refs = 1;
};

// Support of a format on an adapter of a profile (0 when the profile does not list it).
u32 D3d9FormatSupportOf(const D3d9AdapterProfile& adapter, D3DFORMAT format);
// Whether a format is one a display (and so a back buffer) can have.
bool D3d9IsDisplayFormat(D3DFORMAT format);
// Colour encode and decode of the formats the device writes and presents (RGBA in [0, 1]).
bool D3d9EncodeColor(D3DFORMAT format, const f32 rgba[4], u8* out);
bool D3d9DecodeColor(D3DFORMAT format, const u8* in, f32 rgba[4]);
f32 D3d9HalfToFloat(u16 half);

// The entry of a device call made by the device's objects (resources, state blocks): CCall's
// lock, count and fault script, returning the scripted answer.
#define D3D9_ENTER_DEV(device, call, ...)                       \
    CSoftDevice::CCall scope_(device, call, ##__VA_ARGS__);     \
    do {                                                        \
        HRESULT faulted_;                                       \
        if (scope_.Faulted(&faulted_))                          \
            return faulted_;                                    \
    } while (0)
