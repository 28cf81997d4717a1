// The device: its entry checks (thread, trace, fault script), the lost-device state machine,
// swap chain and presentation, state, scenes, clears and the object registry with its leak
// report. Resources are in D3d9Resource.cpp, drawing in D3d9Draw.cpp.
#include "Platform/Direct3D9/D3d9Device.h"

#include "Core/Basics/Str.h"
#include "Core/Platform/Thread.h"
#include "Platform/Window/Window.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// Entry of every call
// ---------------------------------------------------------------------------------------------
CSoftDevice::CCall::CCall(CSoftDevice* device, ED3d9Call call, const D3d9CallArgs& args)
    : lock(device->m_lock) {
    const u32 thread = ThreadGetCurrentId();
    if (!(device->m_behavior & D3DCREATE_MULTITHREADED) && thread != device->m_creatorThread &&
        device->m_reportedThreads.insert(thread).second) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "%s from a second thread (%u) on a device made without D3DCREATE_MULTITHREADED",
                      D3d9CallName(call), thread);
        device->Misuse(text);
    }
    D3d9TraceCall(call, args.index);
    enclosingLog = D3d9TraceLogBegin(call, args);
    fault = D3d9FaultCheck(call, args);
    if (!fault.hit)
        return;
    switch (fault.effect) {
    case D3D9_FAULT_THROW:
        D3d9TraceLogEnd(enclosingLog);
        throw CD3d9FaultException(call);
    case D3D9_FAULT_LOSE_DEVICE:
        device->Lose(fault.count);
        break;
    default:
        break;
    }
}

CSoftDevice::CCall::~CCall() {
    D3d9TraceLogEnd(enclosingLog);
}

bool CSoftDevice::CCall::Faulted(HRESULT* result) const {
    if (fault.hit && fault.effect == D3D9_FAULT_RESULT) {
        D3d9TraceLogResult(fault.result);
        *result = fault.result;
        return true;
    }
    return false;
}

#define D3D9_ENTER(call, ...)                   \
    CCall scope_(this, call, ##__VA_ARGS__);    \
    do {                                        \
        HRESULT faulted_;                       \
        if (scope_.Faulted(&faulted_))          \
            return faulted_;                    \
    } while (0)

void CSoftDevice::Misuse(const std::string& text) {
    D3d9TraceMisuseAdd(text);
}

// ---------------------------------------------------------------------------------------------
// Objects
// ---------------------------------------------------------------------------------------------
namespace {

const char* KindName(EObjKind kind) {
    switch (kind) {
    case OBJ_SURFACE: return "surface";
    case OBJ_TEXTURE: return "texture";
    case OBJ_CUBE_TEXTURE: return "cube texture";
    case OBJ_VOLUME_TEXTURE: return "volume texture";
    case OBJ_VERTEX_BUFFER: return "vertex buffer";
    case OBJ_INDEX_BUFFER: return "index buffer";
    case OBJ_DECLARATION: return "vertex declaration";
    case OBJ_VERTEX_SHADER: return "vertex shader";
    case OBJ_PIXEL_SHADER: return "pixel shader";
    case OBJ_QUERY: return "query";
    case OBJ_STATE_BLOCK: return "state block";
    }
    return "object";
}

}  // namespace

CObj::CObj(CSoftDevice* device, EObjKind kind, std::string origin)
    : m_device(device), m_kind(kind), m_origin(std::move(origin)) {}

ULONG CObj::ObjAddRef() {
    std::lock_guard<std::recursive_mutex> g(m_device->m_lock);
    return ++m_refs;
}

ULONG CObj::ObjRelease() {
    CSoftDevice* device = m_device;
    std::unique_lock<std::recursive_mutex> g(device->m_lock);
    if (m_refs == 0) {
        device->Misuse(std::string("Release of ") + Describe() + " without a reference");
        return 0;
    }
    const u32 left = --m_refs;
    if (left == 0 && m_binds == 0 && !m_implicit) {
        D3d9TraceCall(D3D9_CALL_RELEASE, m_kind);
        // The device may have gone before its last object: its memory goes with it.
        const bool deviceGone = device->DestroyObject(this);
        g.unlock();
        if (deviceGone)
            delete device;
    }
    return left;
}

void CObj::Bind() {
    ++m_binds;
    if (m_bindParent)
        m_bindParent->Bind();
}

void CObj::Unbind() {
    CObj* parent = m_bindParent;
    if (--m_binds == 0 && m_refs == 0 && !m_implicit)
        m_device->DestroyObject(this);
    if (parent)
        parent->Unbind();
}

std::string CObj::Describe() const {
    char text[64];
    std::snprintf(text, sizeof text, "%s #%llu", KindName(m_kind), static_cast<unsigned long long>(m_serial));
    return text;
}

void CSoftDevice::AddObject(CObj* object) {
    object->m_serial = m_nextSerial++;
    m_objects.insert(object);
}

bool CSoftDevice::DestroyObject(CObj* object) {
    m_objects.erase(object);
    m_videoBytes -= object->m_videoBytes;
    delete object;
    return m_refs == 0 && m_objects.empty();
}

// ---------------------------------------------------------------------------------------------
// Creation, swap chain, release
// ---------------------------------------------------------------------------------------------
CSoftDevice::CSoftDevice(CSoftDirect3D* d3d, u32 adapter, HWND focus, DWORD behavior,
                         const D3DPRESENT_PARAMETERS& params)
    : m_d3d(d3d), m_adapter(adapter), m_focus(focus), m_behavior(behavior), m_params(params) {
    m_d3d->AddRef();
    D3d9ProfileLock();
    m_adapterProfile = D3d9ProfileLocked().adapters[adapter];
    D3d9ProfileUnlock();
    m_creatorThread = ThreadGetCurrentId();
    m_vsConstants.assign(size_t(m_adapterProfile.caps.MaxVertexShaderConst) * 4, 0.0f);
    for (u32 i = 0; i < 256; ++i)
        m_gamma.red[i] = m_gamma.green[i] = m_gamma.blue[i] = WORD(i * 257);
}

CSoftDevice::~CSoftDevice() {
    m_d3d->Release();
}

bool CSoftDevice::Supports(D3DFORMAT format, u32 support) const {
    return (D3d9FormatSupportOf(m_adapterProfile, format) & support) == support;
}

HRESULT CSoftDevice::CheckPresentParams(D3DPRESENT_PARAMETERS* pp) const {
    HWND window = pp->hDeviceWindow ? pp->hDeviceWindow : m_focus;
    if (!window)
        return D3DERR_INVALIDCALL;
    if (pp->Windowed) {
        if (pp->BackBufferWidth == 0 || pp->BackBufferHeight == 0) {
            u32 w = 0, h = 0;
            WndGetClientSize(window, &w, &h);
            if (pp->BackBufferWidth == 0)
                pp->BackBufferWidth = w ? w : 1;
            if (pp->BackBufferHeight == 0)
                pp->BackBufferHeight = h ? h : 1;
        }
        if (pp->BackBufferFormat == D3DFMT_UNKNOWN)
            pp->BackBufferFormat = m_adapterProfile.desktop.Format;
    } else {
        bool found = false;
        for (const auto& m : m_adapterProfile.modes)
            if (m.Width == pp->BackBufferWidth && m.Height == pp->BackBufferHeight &&
                m.Format == pp->BackBufferFormat &&
                (pp->FullScreen_RefreshRateInHz == 0 || m.RefreshRate == pp->FullScreen_RefreshRateInHz))
                found = true;
        if (!found)
            return D3DERR_INVALIDCALL;
    }
    if (!D3d9IsDisplayFormat(pp->BackBufferFormat) || !Supports(pp->BackBufferFormat, D3D9_SUPPORT_RENDERTARGET))
        return D3DERR_INVALIDCALL;
    if (pp->BackBufferCount == 0)
        pp->BackBufferCount = 1;
    if (pp->BackBufferCount > 3 || pp->SwapEffect < D3DSWAPEFFECT_DISCARD || pp->SwapEffect > D3DSWAPEFFECT_COPY)
        return D3DERR_INVALIDCALL;
    if (pp->MultiSampleType != D3DMULTISAMPLE_NONE) {
        if (pp->SwapEffect != D3DSWAPEFFECT_DISCARD || (pp->Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER))
            return D3DERR_INVALIDCALL;
        bool ok = false;
        for (const auto& m : m_adapterProfile.multiSamples)
            if (m.type == pp->MultiSampleType && pp->MultiSampleQuality < m.qualityLevels)
                ok = true;
        if (!ok)
            return D3DERR_INVALIDCALL;
    } else if (pp->MultiSampleQuality != 0) {
        return D3DERR_INVALIDCALL;
    }
    if (pp->EnableAutoDepthStencil) {
        const D3d9FormatInfo* info = D3d9GetFormatInfo(pp->AutoDepthStencilFormat);
        if (!info || !info->depthBits || !Supports(pp->AutoDepthStencilFormat, D3D9_SUPPORT_DEPTHSTENCIL))
            return D3DERR_INVALIDCALL;
    }
    return D3D_OK;
}

HRESULT CSoftDevice::CreateSwapChain(D3DPRESENT_PARAMETERS* pp) {
    CSurface* back = nullptr;
    HRESULT hr = NewSurface("the swap chain", pp->BackBufferWidth, pp->BackBufferHeight,
                            pp->BackBufferFormat, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET,
                            pp->MultiSampleType, pp->MultiSampleQuality,
                            (pp->Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0, &back);
    if (FAILED(hr))
        return hr;
    back->m_implicit = true;
    back->m_refs = 0;
    m_backBuffer = back;
    if (pp->EnableAutoDepthStencil) {
        CSurface* depth = nullptr;
        const D3DFORMAT f = pp->AutoDepthStencilFormat;
        hr = NewSurface("the swap chain", pp->BackBufferWidth, pp->BackBufferHeight, f, D3DPOOL_DEFAULT,
                        D3DUSAGE_DEPTHSTENCIL, pp->MultiSampleType, pp->MultiSampleQuality,
                        f == D3DFMT_D16_LOCKABLE || f == D3DFMT_D32F_LOCKABLE, &depth);
        if (FAILED(hr))
            return hr;
        depth->m_implicit = true;
        depth->m_refs = 0;
        m_autoDepth = depth;
    }
    return D3D_OK;
}

HRESULT CSoftDevice::Init(D3DPRESENT_PARAMETERS* params) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    HRESULT hr = CheckPresentParams(params);
    if (FAILED(hr))
        return hr;
    m_params = *params;
    if (!m_params.hDeviceWindow)
        m_params.hDeviceWindow = m_focus;
    hr = CreateSwapChain(&m_params);
    if (FAILED(hr))
        return hr;
    SetDefaultState();
    return D3D_OK;
}

void CSoftDevice::SetDefaultState() {
    static const std::pair<u32, DWORD> renderDefaults[] = {
        {D3DRS_ZENABLE, D3DZB_TRUE}, {D3DRS_FILLMODE, D3DFILL_SOLID}, {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
        {D3DRS_ZWRITEENABLE, 1}, {D3DRS_LASTPIXEL, 1}, {D3DRS_SRCBLEND, D3DBLEND_ONE},
        {D3DRS_DESTBLEND, D3DBLEND_ZERO}, {D3DRS_CULLMODE, D3DCULL_CCW}, {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
        {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS}, {D3DRS_FOGEND, 0x3F800000}, {D3DRS_FOGDENSITY, 0x3F800000},
        {D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP}, {D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP},
        {D3DRS_STENCILPASS, D3DSTENCILOP_KEEP}, {D3DRS_STENCILFUNC, D3DCMP_ALWAYS},
        {D3DRS_STENCILMASK, 0xFFFFFFFF}, {D3DRS_STENCILWRITEMASK, 0xFFFFFFFF},
        {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF}, {D3DRS_CLIPPING, 1}, {D3DRS_LIGHTING, 1},
        {D3DRS_COLORVERTEX, 1}, {D3DRS_LOCALVIEWER, 1}, {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
        {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2}, {D3DRS_POINTSIZE, 0x3F800000},
        {D3DRS_POINTSIZE_MIN, 0x3F800000}, {D3DRS_MULTISAMPLEANTIALIAS, 1},
        {D3DRS_MULTISAMPLEMASK, 0xFFFFFFFF}, {D3DRS_POINTSIZE_MAX, 0x46800000},
        {D3DRS_COLORWRITEENABLE, 0xF}, {D3DRS_BLENDOP, D3DBLENDOP_ADD},
        {D3DRS_CCW_STENCILFAIL, D3DSTENCILOP_KEEP}, {D3DRS_CCW_STENCILZFAIL, D3DSTENCILOP_KEEP},
        {D3DRS_CCW_STENCILPASS, D3DSTENCILOP_KEEP}, {D3DRS_CCW_STENCILFUNC, D3DCMP_ALWAYS},
        {D3DRS_COLORWRITEENABLE1, 0xF}, {D3DRS_COLORWRITEENABLE2, 0xF}, {D3DRS_COLORWRITEENABLE3, 0xF},
        {D3DRS_BLENDFACTOR, 0xFFFFFFFF}, {D3DRS_SRCBLENDALPHA, D3DBLEND_ONE},
        {D3DRS_DESTBLENDALPHA, D3DBLEND_ZERO}, {D3DRS_BLENDOPALPHA, D3DBLENDOP_ADD},
    };
    std::memset(m_renderStates, 0, sizeof m_renderStates);
    for (const auto& [state, value] : renderDefaults)
        m_renderStates[state] = value;
    if (!m_autoDepth)
        m_renderStates[D3DRS_ZENABLE] = D3DZB_FALSE;
    for (auto& s : m_samplerStates) {
        std::memset(s, 0, sizeof s);
        s[D3DSAMP_ADDRESSU] = s[D3DSAMP_ADDRESSV] = s[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        s[D3DSAMP_MAGFILTER] = s[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        s[D3DSAMP_MAXANISOTROPY] = 1;
    }
    for (u32 stage = 0; stage < 8; ++stage) {
        DWORD* s = m_stageStates[stage];
        std::memset(s, 0, sizeof m_stageStates[stage]);
        s[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        s[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        s[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        s[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        s[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        s[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        s[D3DTSS_TEXCOORDINDEX] = stage;
        s[D3DTSS_COLORARG0] = s[D3DTSS_ALPHAARG0] = s[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    }
    Rebind(m_targets[0], m_backBuffer);
    for (u32 i = 1; i < 4; ++i)
        Rebind(m_targets[i], static_cast<CSurface*>(nullptr));
    Rebind(m_depth, m_autoDepth);
    m_viewport = {0, 0, m_params.BackBufferWidth, m_params.BackBufferHeight, 0.0f, 1.0f};
    m_scissor = {0, 0, LONG(m_params.BackBufferWidth), LONG(m_params.BackBufferHeight)};
}

void CSoftDevice::ReleaseState() {
    for (auto*& t : m_textures)
        Rebind(t, static_cast<CTextureBase*>(nullptr));
    for (auto*& t : m_targets)
        Rebind(t, static_cast<CSurface*>(nullptr));
    Rebind(m_depth, static_cast<CSurface*>(nullptr));
    for (auto& s : m_streams)
        Rebind(s.buffer, static_cast<CVertexBuffer*>(nullptr));
    Rebind(m_indices, static_cast<CIndexBuffer*>(nullptr));
    Rebind(m_decl, static_cast<CVertexDecl*>(nullptr));
    Rebind(m_vertexShader, static_cast<CVertexShader*>(nullptr));
    Rebind(m_pixelShader, static_cast<CPixelShader*>(nullptr));
}

ULONG CSoftDevice::AddRef() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return ++m_refs;
}

ULONG CSoftDevice::Release() {
    std::unique_lock<std::recursive_mutex> g(m_lock);
    if (m_refs == 0)
        return 0;
    if (--m_refs > 0)
        return m_refs;
    D3d9TraceCall(D3D9_CALL_RELEASE, D3D9_ANY);
    ReleaseState();
    // The implicit surfaces go with the device unless someone still holds them.
    for (CSurface** implicit : {&m_backBuffer, &m_autoDepth}) {
        CSurface* s = *implicit;
        *implicit = nullptr;
        if (!s)
            continue;
        s->m_implicit = false;
        if (s->m_refs == 0 && s->m_binds == 0) {
            m_objects.erase(s);
            m_videoBytes -= s->m_videoBytes;
            delete s;
        }
    }
    for (CObj* o : m_objects) {
        char count[32];
        std::snprintf(count, sizeof count, " (%u references)", o->m_refs);
        D3d9TraceLeakAdd(o->Describe() + " made by " + o->m_origin + count);
    }
    if (m_objects.empty()) {
        g.unlock();
        delete this;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Lost device
// ---------------------------------------------------------------------------------------------
void CSoftDevice::Lose(u32 frames) {
    m_lostState = frames > 0 ? 1 : 2;
    m_lostFrames = frames;
}

// One frame poll (Present or TestCooperativeLevel): full-screen devices whose focus window is not
// active are lost; a scripted loss counts its frames down and then waits for Reset.
HRESULT CSoftDevice::Poll(bool present) {
    if (!m_params.Windowed && WndGetActive() != m_focus) {
        if (m_lostState == 0)
            m_lostState = 2;
        return D3DERR_DEVICELOST;
    }
    if (m_lostState == 1) {
        if (m_lostFrames > 0)
            --m_lostFrames;
        if (m_lostFrames == 0)
            m_lostState = 2;
        return D3DERR_DEVICELOST;
    }
    if (m_lostState == 2)
        return present ? D3DERR_DEVICELOST : D3DERR_DEVICENOTRESET;
    return D3D_OK;
}

HRESULT CSoftDevice::TestCooperativeLevel() {
    D3D9_ENTER(D3D9_CALL_TEST_COOPERATIVE_LEVEL);
    return Poll(false);
}

HRESULT CSoftDevice::Reset(D3DPRESENT_PARAMETERS* params) {
    D3D9_ENTER(D3D9_CALL_RESET);
    if (!params)
        return D3DERR_INVALIDCALL;
    if (m_lostState == 1 || (!m_params.Windowed && WndGetActive() != m_focus))
        return D3DERR_DEVICELOST;
    std::string live;
    for (CObj* o : m_objects) {
        // State blocks must go before a reset, as default-pool resources.
        const bool held = o->m_implicit ? o->m_refs > 0 : o->m_pool == D3DPOOL_DEFAULT || o->m_kind == OBJ_STATE_BLOCK;
        if (held)
            live += (live.empty() ? "" : ", ") + o->Describe() + " made by " + o->m_origin;
    }
    if (!live.empty()) {
        Misuse("Reset while default-pool objects live: " + live);
        m_lostState = 2;
        return D3DERR_INVALIDCALL;
    }
    D3DPRESENT_PARAMETERS pp = *params;
    HRESULT hr = CheckPresentParams(&pp);
    if (FAILED(hr)) {
        m_lostState = 2;
        return hr;
    }
    ReleaseState();
    for (CSurface** implicit : {&m_backBuffer, &m_autoDepth}) {
        if (CSurface* s = *implicit) {
            m_objects.erase(s);
            m_videoBytes -= s->m_videoBytes;
            delete s;
            *implicit = nullptr;
        }
    }
    m_params = pp;
    if (!m_params.hDeviceWindow)
        m_params.hDeviceWindow = m_focus;
    *params = pp;
    hr = CreateSwapChain(&m_params);
    if (FAILED(hr)) {
        m_lostState = 2;
        return hr;
    }
    std::fill(m_vsConstants.begin(), m_vsConstants.end(), 0.0f);
    std::memset(m_psConstants, 0, sizeof m_psConstants);
    m_fvf = 0;
    m_inScene = false;
    SetDefaultState();
    m_lostState = 0;
    m_lostFrames = 0;
    return D3D_OK;
}

// ---------------------------------------------------------------------------------------------
// Device information
// ---------------------------------------------------------------------------------------------
UINT CSoftDevice::GetAvailableTextureMem() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    const u64 total = m_adapterProfile.videoMemoryBytes;
    const u64 left = total > m_videoBytes ? total - m_videoBytes : 0;
    return UINT(std::min<u64>(left & ~u64(0xFFFFF), 0xFFF00000ull));
}

HRESULT CSoftDevice::EvictManagedResources() {
    D3D9_ENTER(D3D9_CALL_EVICT_MANAGED);
    for (CObj* o : m_objects)
        if (o->m_pool == D3DPOOL_MANAGED)
            if (auto* t = dynamic_cast<CTextureBase*>(o))
                t->m_dirtyAll = true;
    return D3D_OK;
}

HRESULT CSoftDevice::GetDirect3D(IDirect3D9** d3d) {
    if (!d3d)
        return D3DERR_INVALIDCALL;
    m_d3d->AddRef();
    *d3d = m_d3d;
    return D3D_OK;
}

HRESULT CSoftDevice::GetDeviceCaps(D3DCAPS9* caps) {
    if (!caps)
        return D3DERR_INVALIDCALL;
    *caps = m_adapterProfile.caps;
    caps->AdapterOrdinal = m_adapter;
    return D3D_OK;
}

HRESULT CSoftDevice::GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) {
    D3D9_ENTER(D3D9_CALL_GET_DISPLAY_MODE);
    if (swapChain != 0 || !mode)
        return D3DERR_INVALIDCALL;
    if (m_params.Windowed)
        *mode = m_adapterProfile.desktop;
    else
        *mode = {m_params.BackBufferWidth, m_params.BackBufferHeight, m_params.FullScreen_RefreshRateInHz,
                 m_params.BackBufferFormat};
    return D3D_OK;
}

HRESULT CSoftDevice::SetDialogBoxMode(BOOL enable) {
    D3D9_ENTER(D3D9_CALL_SET_DIALOG_BOX_MODE);
    if (enable && !(m_params.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER))
        return D3DERR_INVALIDCALL;
    m_dialogBoxMode = enable != 0;
    return D3D_OK;
}

void CSoftDevice::SetGammaRamp(UINT, DWORD, const D3DGAMMARAMP* ramp) {
    CCall scope(this, D3D9_CALL_SET_GAMMA_RAMP);
    if (ramp)
        m_gamma = *ramp;
}

void CSoftDevice::GetGammaRamp(UINT, D3DGAMMARAMP* ramp) {
    CCall scope(this, D3D9_CALL_GET_GAMMA_RAMP);
    if (ramp)
        *ramp = m_gamma;
}

// ---------------------------------------------------------------------------------------------
// Presentation
// ---------------------------------------------------------------------------------------------
HRESULT CSoftDevice::Present(const RECT*, const RECT*, HWND overrideWindow, const void*) {
    D3D9_ENTER(D3D9_CALL_PRESENT);
    if (m_inScene) {
        Misuse("Present inside a scene");
        return D3DERR_INVALIDCALL;
    }
    HRESULT hr = Poll(true);
    if (FAILED(hr))
        return hr;
    ++m_frame;
    HWND window = overrideWindow ? overrideWindow : m_params.hDeviceWindow;
    const CImage& back = *m_backBuffer->m_image;
    // The back buffer as B, G, R, A rows, kept for tests and dumps.
    m_lastPresentedWidth = back.width;
    m_lastPresentedHeight = back.height;
    m_lastPresented.assign(size_t(back.width) * back.height * 4, 0);
    for (u32 y = 0; y < back.height; ++y)
        for (u32 x = 0; x < back.width; ++x) {
            f32 rgba[4] = {0, 0, 0, 1};
            D3d9DecodeColor(back.format, back.bytes.data() + size_t(y) * back.pitch + x * back.info->bytes, rgba);
            u8* px = &m_lastPresented[(size_t(y) * back.width + x) * 4];
            px[0] = u8(std::lround(rgba[2] * 255));
            px[1] = u8(std::lround(rgba[1] * 255));
            px[2] = u8(std::lround(rgba[0] * 255));
            px[3] = 255;
        }
    u32 ww = 0, wh = 0;
    if (window && WndGetClientSize(window, &ww, &wh) && ww && wh) {
        const bool layered = (WndGetStyle(window) & WND_STYLE_LAYERED) != 0;
        const u32 bpp = layered ? 4 : 3;
        std::vector<u8> pixels(size_t(ww) * wh * bpp);
        for (u32 y = 0; y < wh; ++y)
            for (u32 x = 0; x < ww; ++x) {
                // The window shows the back buffer scaled to its client area (nearest texel).
                const u32 sx = u32(u64(x) * back.width / ww), sy = u32(u64(y) * back.height / wh);
                const u8* src = &m_lastPresented[(size_t(sy) * back.width + sx) * 4];
                std::memcpy(&pixels[(size_t(y) * ww + x) * bpp], src, bpp);
            }
        WndBitmap bitmap{pixels.data(), ww, wh, ww * bpp, bpp};
        WndPresent(window, bitmap);
    }
    if (const char* dump = std::getenv("OV_SOFTDEVICE_DUMP"); dump && *dump) {
        char path[1024];
        std::snprintf(path, sizeof path, "%s/frame%05u.png", dump, m_frame);
        WndBitmap bitmap{m_lastPresented.data(), back.width, back.height, back.width * 4, 4};
        WndSavePngBitmap(bitmap, path);
    }
    return D3D_OK;
}

HRESULT CSoftDevice::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface9** surface) {
    D3D9_ENTER(D3D9_CALL_GET_BACK_BUFFER);
    if (!surface || swapChain != 0 || index >= m_params.BackBufferCount || !m_backBuffer)
        return D3DERR_INVALIDCALL;
    ++m_backBuffer->m_refs;
    *surface = m_backBuffer;
    return D3D_OK;
}

// ---------------------------------------------------------------------------------------------
// Targets, scenes, clears
// ---------------------------------------------------------------------------------------------
namespace {

CSurface* AsSurface(IDirect3DSurface9* s) {
    return s ? static_cast<CSurface*>(s) : nullptr;
}

}  // namespace

HRESULT CSoftDevice::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
    D3D9_ENTER(D3D9_CALL_SET_RENDER_TARGET, {D3D9_ANY, 0, D3D9_ANY, index});
    if (index >= m_adapterProfile.caps.NumSimultaneousRTs || (index == 0 && !surface))
        return D3DERR_INVALIDCALL;
    CSurface* s = AsSurface(surface);
    if (s && (!(s->m_desc.Usage & D3DUSAGE_RENDERTARGET) || s->m_device != this))
        return D3DERR_INVALIDCALL;
    Rebind(m_targets[index], s);
    if (index == 0) {
        m_viewport = {0, 0, s->m_desc.Width, s->m_desc.Height, 0.0f, 1.0f};
        m_scissor = {0, 0, LONG(s->m_desc.Width), LONG(s->m_desc.Height)};
    }
    return D3D_OK;
}

HRESULT CSoftDevice::GetRenderTarget(DWORD index, IDirect3DSurface9** surface) {
    D3D9_ENTER(D3D9_CALL_GET_RENDER_TARGET, {D3D9_ANY, 0, D3D9_ANY, index});
    if (!surface || index >= 4)
        return D3DERR_INVALIDCALL;
    *surface = m_targets[index];
    if (!m_targets[index])
        return D3DERR_NOTFOUND;
    m_targets[index]->AddRef();
    return D3D_OK;
}

HRESULT CSoftDevice::SetDepthStencilSurface(IDirect3DSurface9* surface) {
    D3D9_ENTER(D3D9_CALL_SET_DEPTH_STENCIL);
    CSurface* s = AsSurface(surface);
    if (s && (!(s->m_desc.Usage & D3DUSAGE_DEPTHSTENCIL) || s->m_device != this))
        return D3DERR_INVALIDCALL;
    Rebind(m_depth, s);
    return D3D_OK;
}

HRESULT CSoftDevice::GetDepthStencilSurface(IDirect3DSurface9** surface) {
    D3D9_ENTER(D3D9_CALL_GET_DEPTH_STENCIL);
    if (!surface)
        return D3DERR_INVALIDCALL;
    *surface = m_depth;
    if (!m_depth)
        return D3DERR_NOTFOUND;
    m_depth->AddRef();
    return D3D_OK;
}

HRESULT CSoftDevice::BeginScene() {
    D3D9_ENTER(D3D9_CALL_BEGIN_SCENE);
    if (m_inScene) {
        Misuse("BeginScene inside a scene");
        return D3DERR_INVALIDCALL;
    }
    m_inScene = true;
    return D3D_OK;
}

HRESULT CSoftDevice::EndScene() {
    D3D9_ENTER(D3D9_CALL_END_SCENE);
    if (!m_inScene) {
        Misuse("EndScene without BeginScene");
        return D3DERR_INVALIDCALL;
    }
    m_inScene = false;
    return D3D_OK;
}

namespace {

bool Intersect(RECT& a, const RECT& b) {
    a.left = std::max(a.left, b.left);
    a.top = std::max(a.top, b.top);
    a.right = std::min(a.right, b.right);
    a.bottom = std::min(a.bottom, b.bottom);
    return a.left < a.right && a.top < a.bottom;
}

}  // namespace

HRESULT CSoftDevice::Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, f32 z, DWORD stencil) {
    D3D9_ENTER(D3D9_CALL_CLEAR, {D3D9_ANY, 0, D3D9_ANY, flags});
    if ((count && !rects) || (!count && rects))
        return D3DERR_INVALIDCALL;
    const D3d9FormatInfo* depthInfo = m_depth ? m_depth->m_image->info : nullptr;
    if ((flags & D3DCLEAR_ZBUFFER) && !m_depth)
        return D3DERR_INVALIDCALL;
    if ((flags & D3DCLEAR_STENCIL) && (!depthInfo || !depthInfo->stencilBits))
        return D3DERR_INVALIDCALL;
    if (m_lostState)
        return D3D_OK;
    RECT area{LONG(m_viewport.X), LONG(m_viewport.Y), LONG(m_viewport.X + m_viewport.Width),
              LONG(m_viewport.Y + m_viewport.Height)};
    if (m_renderStates[D3DRS_SCISSORTESTENABLE] && !Intersect(area, m_scissor))
        return D3D_OK;
    std::vector<RECT> areas;
    if (count == 0)
        areas.push_back(area);
    for (DWORD i = 0; i < count; ++i) {
        RECT r = rects[i];
        if (Intersect(r, area))
            areas.push_back(r);
    }
    const f32 rgba[4] = {f32((color >> 16) & 0xFF) / 255.0f, f32((color >> 8) & 0xFF) / 255.0f,
                         f32(color & 0xFF) / 255.0f, f32(color >> 24) / 255.0f};
    auto fill = [&](CImage& image, const u8* value, u32 bytes, const u8* keepMask) {
        if (image.bytes.empty())
            return;
        for (RECT r : areas) {
            RECT whole{0, 0, LONG(image.width), LONG(image.height)};
            if (!Intersect(r, whole))
                continue;
            for (LONG y = r.top; y < r.bottom; ++y)
                for (LONG x = r.left; x < r.right; ++x) {
                    u8* px = image.bytes.data() + size_t(y) * image.pitch + size_t(x) * bytes;
                    for (u32 b = 0; b < bytes; ++b)
                        px[b] = keepMask ? u8((px[b] & keepMask[b]) | (value[b] & ~keepMask[b])) : value[b];
                }
        }
    };
    if (flags & D3DCLEAR_TARGET)
        for (CSurface* t : m_targets) {
            if (!t || !t->m_image->info || t->m_image->info->block != 1)
                continue;
            u8 value[16] = {};
            if (D3d9EncodeColor(t->m_image->format, rgba, value))
                fill(*t->m_image, value, t->m_image->info->bytes, nullptr);
        }
    if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && depthInfo) {
        const f32 zc = z < 0 ? 0.0f : (z > 1 ? 1.0f : z);
        u8 value[16] = {}, keep[16] = {};  // as wide as any pixel the fill may be handed
        if (depthInfo->bytes == 2) {
            const u16 d = u16(std::lround(f64(zc) * 65535.0));
            std::memcpy(value, &d, 2);
            if (!(flags & D3DCLEAR_ZBUFFER))
                keep[0] = keep[1] = 0xFF;
        } else if (m_depth->m_image->format == D3DFMT_D32F_LOCKABLE) {
            std::memcpy(value, &zc, 4);
        } else {
            // 24-bit depth in the high bits, stencil in the low byte.
            const u32 d = u32(std::llround(f64(zc) * 16777215.0));
            const u32 word = (d << 8) | (stencil & 0xFF);
            std::memcpy(value, &word, 4);
            if (!(flags & D3DCLEAR_ZBUFFER))
                keep[1] = keep[2] = keep[3] = 0xFF;
            if (!(flags & D3DCLEAR_STENCIL))
                keep[0] = 0xFF;
        }
        fill(*m_depth->m_image, value, depthInfo->bytes, keep);
    }
    return D3D_OK;
}

HRESULT CSoftDevice::SetViewport(const D3DVIEWPORT9* viewport) {
    D3D9_ENTER(D3D9_CALL_SET_VIEWPORT);
    if (!viewport || !m_targets[0])
        return D3DERR_INVALIDCALL;
    const D3DSURFACE_DESC& d = m_targets[0]->m_desc;
    if (u64(viewport->X) + viewport->Width > d.Width || u64(viewport->Y) + viewport->Height > d.Height ||
        !(viewport->MinZ >= 0 && viewport->MaxZ <= 1 && viewport->MinZ <= viewport->MaxZ))
        return D3DERR_INVALIDCALL;
    m_viewport = *viewport;
    return D3D_OK;
}

HRESULT CSoftDevice::GetViewport(D3DVIEWPORT9* viewport) {
    if (!viewport)
        return D3DERR_INVALIDCALL;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    *viewport = m_viewport;
    return D3D_OK;
}

HRESULT CSoftDevice::SetScissorRect(const RECT* rect) {
    D3D9_ENTER(D3D9_CALL_SET_SCISSOR_RECT);
    if (!rect || rect->left > rect->right || rect->top > rect->bottom)
        return D3DERR_INVALIDCALL;
    m_scissor = *rect;
    return D3D_OK;
}

HRESULT CSoftDevice::GetScissorRect(RECT* rect) {
    if (!rect)
        return D3DERR_INVALIDCALL;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    *rect = m_scissor;
    return D3D_OK;
}

HRESULT CSoftDevice::SetMaterial(const D3DMATERIAL9* material) {
    D3D9_ENTER(D3D9_CALL_SET_MATERIAL);
    if (!material)
        return D3DERR_INVALIDCALL;
    m_material = *material;
    return D3D_OK;
}

HRESULT CSoftDevice::GetMaterial(D3DMATERIAL9* material) {
    if (!material)
        return D3DERR_INVALIDCALL;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    *material = m_material;
    return D3D_OK;
}

HRESULT CSoftDevice::SetClipPlane(DWORD index, const f32* plane) {
    D3D9_ENTER(D3D9_CALL_SET_CLIP_PLANE, {D3D9_ANY, 0, D3D9_ANY, index});
    if (!plane || index >= m_adapterProfile.caps.MaxUserClipPlanes)
        return D3DERR_INVALIDCALL;
    std::memcpy(m_clipPlanes[index], plane, 16);
    return D3D_OK;
}

HRESULT CSoftDevice::GetClipPlane(DWORD index, f32* plane) {
    if (!plane || index >= 6)
        return D3DERR_INVALIDCALL;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    std::memcpy(plane, m_clipPlanes[index], 16);
    return D3D_OK;
}

// ---------------------------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------------------------
namespace {

// Vertex samplers D3DVERTEXTEXTURESAMPLER0-3 are slots 16-19; -1 for another index.
i32 SamplerSlot(DWORD sampler) {
    if (sampler < 16)
        return i32(sampler);
    if (sampler >= D3DVERTEXTEXTURESAMPLER0 && sampler <= D3DVERTEXTEXTURESAMPLER3)
        return i32(16 + sampler - D3DVERTEXTEXTURESAMPLER0);
    return -1;
}

}  // namespace

HRESULT CSoftDevice::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    D3D9_ENTER(D3D9_CALL_SET_RENDER_STATE, {D3D9_ANY, 0, D3D9_ANY, state});
    if (state >= D3DRS_COUNT)
        return D3DERR_INVALIDCALL;
    if (m_recording) {
        m_recording->m_render[state] = value;
        return D3D_OK;
    }
    m_renderStates[state] = value;
    return D3D_OK;
}

HRESULT CSoftDevice::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
    if (!value || state >= D3DRS_COUNT)
        return D3DERR_INVALIDCALL;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    *value = m_renderStates[state];
    return D3D_OK;
}

HRESULT CSoftDevice::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
    D3D9_ENTER(D3D9_CALL_SET_SAMPLER_STATE, {D3D9_ANY, 0, D3D9_ANY, type});
    const i32 slot = SamplerSlot(sampler);
    if (slot < 0 || type >= D3DSAMP_COUNT)
        return D3DERR_INVALIDCALL;
    if (m_recording) {
        m_recording->m_sampler[{sampler, type}] = value;
        return D3D_OK;
    }
    m_samplerStates[slot][type] = value;
    return D3D_OK;
}

HRESULT CSoftDevice::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
    const i32 slot = SamplerSlot(sampler);
    if (!value || slot < 0 || type >= D3DSAMP_COUNT)
        return D3DERR_INVALIDCALL;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    *value = m_samplerStates[slot][type];
    return D3D_OK;
}

HRESULT CSoftDevice::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    D3D9_ENTER(D3D9_CALL_SET_TEXTURE_STAGE_STATE, {D3D9_ANY, 0, D3D9_ANY, type});
    if (stage >= 8 || type >= D3DTSS_COUNT)
        return D3DERR_INVALIDCALL;
    if (m_recording) {
        m_recording->m_stage[{stage, type}] = value;
        return D3D_OK;
    }
    m_stageStates[stage][type] = value;
    return D3D_OK;
}

HRESULT CSoftDevice::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
    if (!value || stage >= 8 || type >= D3DTSS_COUNT)
        return D3DERR_INVALIDCALL;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    *value = m_stageStates[stage][type];
    return D3D_OK;
}

HRESULT CSoftDevice::SetTexture(DWORD sampler, IDirect3DBaseTexture9* texture) {
    D3D9_ENTER(D3D9_CALL_SET_TEXTURE, {D3D9_ANY, 0, D3D9_ANY, sampler});
    const i32 slot = SamplerSlot(sampler);
    if (slot < 0)
        return D3DERR_INVALIDCALL;
    CTextureBase* t = texture ? dynamic_cast<CTextureBase*>(texture) : nullptr;
    if (texture && (!t || t->m_device != this))
        return D3DERR_INVALIDCALL;
    if (t && (t->m_pool == D3DPOOL_SCRATCH || t->m_pool == D3DPOOL_SYSTEMMEM)) {
        Misuse("SetTexture of a " + std::string(t->m_pool == D3DPOOL_SCRATCH ? "scratch" : "system-memory") +
               " texture");
        return D3DERR_INVALIDCALL;
    }
    Rebind(m_textures[slot], t);
    return D3D_OK;
}

HRESULT CSoftDevice::GetTexture(DWORD sampler, IDirect3DBaseTexture9** texture) {
    const i32 slot = SamplerSlot(sampler);
    if (!texture || slot < 0)
        return D3DERR_INVALIDCALL;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    CTextureBase* t = m_textures[slot];
    *texture = nullptr;
    if (!t)
        return D3D_OK;
    t->ObjAddRef();
    *texture = dynamic_cast<IDirect3DBaseTexture9*>(t);
    return D3D_OK;
}

HRESULT CSoftDevice::SetFVF(DWORD fvf) {
    D3D9_ENTER(D3D9_CALL_SET_FVF, {D3D9_ANY, 0, D3D9_ANY, fvf});
    m_fvf = fvf;
    Rebind(m_decl, static_cast<CVertexDecl*>(nullptr));
    return D3D_OK;
}

HRESULT CSoftDevice::GetFVF(DWORD* fvf) {
    if (!fvf)
        return D3DERR_INVALIDCALL;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    *fvf = m_fvf;
    return D3D_OK;
}

HRESULT CSoftDevice::SetVertexDeclaration(IDirect3DVertexDeclaration9* decl) {
    D3D9_ENTER(D3D9_CALL_SET_VERTEX_DECLARATION);
    CVertexDecl* d = decl ? static_cast<CVertexDecl*>(decl) : nullptr;
    if (d && d->m_device != this)
        return D3DERR_INVALIDCALL;
    Rebind(m_decl, d);
    if (d)
        m_fvf = 0;
    return D3D_OK;
}

HRESULT CSoftDevice::GetVertexDeclaration(IDirect3DVertexDeclaration9** decl) {
    if (!decl)
        return D3DERR_INVALIDCALL;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    *decl = m_decl;
    if (m_decl)
        m_decl->ObjAddRef();
    return D3D_OK;
}

HRESULT CSoftDevice::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
    D3D9_ENTER(D3D9_CALL_SET_STREAM_SOURCE, {D3D9_ANY, 0, D3D9_ANY, stream});
    CVertexBuffer* b = buffer ? static_cast<CVertexBuffer*>(buffer) : nullptr;
    if (stream >= m_adapterProfile.caps.MaxStreams || stride > m_adapterProfile.caps.MaxStreamStride ||
        (b && b->m_device != this))
        return D3DERR_INVALIDCALL;
    Rebind(m_streams[stream].buffer, b);
    m_streams[stream].offset = offset;
    m_streams[stream].stride = stride;
    return D3D_OK;
}

HRESULT CSoftDevice::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) {
    if (!buffer || !offset || !stride || stream >= 16)
        return D3DERR_INVALIDCALL;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    *buffer = m_streams[stream].buffer;
    if (*buffer)
        m_streams[stream].buffer->ObjAddRef();
    *offset = m_streams[stream].offset;
    *stride = m_streams[stream].stride;
    return D3D_OK;
}

HRESULT CSoftDevice::SetStreamSourceFreq(UINT stream, UINT setting) {
    D3D9_ENTER(D3D9_CALL_SET_STREAM_SOURCE_FREQ, {D3D9_ANY, 0, D3D9_ANY, stream});
    const bool indexed = (setting & D3DSTREAMSOURCE_INDEXEDDATA) != 0;
    const bool instance = (setting & D3DSTREAMSOURCE_INSTANCEDATA) != 0;
    if (stream >= 16 || (indexed && instance) || (setting & 0x3FFFFFFF) == 0 || (stream == 0 && instance))
        return D3DERR_INVALIDCALL;
    m_streams[stream].frequency = setting;
    return D3D_OK;
}

HRESULT CSoftDevice::GetStreamSourceFreq(UINT stream, UINT* setting) {
    if (!setting || stream >= 16)
        return D3DERR_INVALIDCALL;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    *setting = m_streams[stream].frequency;
    return D3D_OK;
}

HRESULT CSoftDevice::SetIndices(IDirect3DIndexBuffer9* indices) {
    D3D9_ENTER(D3D9_CALL_SET_INDICES);
    CIndexBuffer* b = indices ? static_cast<CIndexBuffer*>(indices) : nullptr;
    if (b && b->m_device != this)
        return D3DERR_INVALIDCALL;
    Rebind(m_indices, b);
    return D3D_OK;
}

HRESULT CSoftDevice::GetIndices(IDirect3DIndexBuffer9** indices) {
    if (!indices)
        return D3DERR_INVALIDCALL;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    *indices = m_indices;
    if (m_indices)
        m_indices->ObjAddRef();
    return D3D_OK;
}

HRESULT CSoftDevice::SetVertexShader(IDirect3DVertexShader9* shader) {
    D3D9_ENTER(D3D9_CALL_SET_VERTEX_SHADER);
    CVertexShader* s = shader ? static_cast<CVertexShader*>(shader) : nullptr;
    if (s && s->m_device != this)
        return D3DERR_INVALIDCALL;
    Rebind(m_vertexShader, s);
    return D3D_OK;
}

HRESULT CSoftDevice::GetVertexShader(IDirect3DVertexShader9** shader) {
    if (!shader)
        return D3DERR_INVALIDCALL;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    *shader = m_vertexShader;
    if (m_vertexShader)
        m_vertexShader->ObjAddRef();
    return D3D_OK;
}

HRESULT CSoftDevice::SetVertexShaderConstantF(UINT start, const f32* data, UINT count) {
    D3D9_ENTER(D3D9_CALL_SET_VERTEX_SHADER_CONSTANT, {D3D9_ANY, 0, D3D9_ANY, start});
    const u64 registers = m_vsConstants.size() / 4;
    if (!data || u64(start) + count > registers)
        return D3DERR_INVALIDCALL;
    std::memcpy(&m_vsConstants[size_t(start) * 4], data, size_t(count) * 16);
    return D3D_OK;
}

HRESULT CSoftDevice::GetVertexShaderConstantF(UINT start, f32* data, UINT count) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!data || u64(start) + count > m_vsConstants.size() / 4)
        return D3DERR_INVALIDCALL;
    std::memcpy(data, &m_vsConstants[size_t(start) * 4], size_t(count) * 16);
    return D3D_OK;
}

HRESULT CSoftDevice::SetPixelShader(IDirect3DPixelShader9* shader) {
    D3D9_ENTER(D3D9_CALL_SET_PIXEL_SHADER);
    CPixelShader* s = shader ? static_cast<CPixelShader*>(shader) : nullptr;
    if (s && s->m_device != this)
        return D3DERR_INVALIDCALL;
    Rebind(m_pixelShader, s);
    return D3D_OK;
}

HRESULT CSoftDevice::GetPixelShader(IDirect3DPixelShader9** shader) {
    if (!shader)
        return D3DERR_INVALIDCALL;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    *shader = m_pixelShader;
    if (m_pixelShader)
        m_pixelShader->ObjAddRef();
    return D3D_OK;
}

HRESULT CSoftDevice::SetPixelShaderConstantF(UINT start, const f32* data, UINT count) {
    D3D9_ENTER(D3D9_CALL_SET_PIXEL_SHADER_CONSTANT, {D3D9_ANY, 0, D3D9_ANY, start});
    const u32 registers = (m_adapterProfile.caps.PixelShaderVersion & 0xFFFF) >= 0x300 ? 224 : 32;
    if (!data || u64(start) + count > registers)
        return D3DERR_INVALIDCALL;
    std::memcpy(m_psConstants[start], data, size_t(count) * 16);
    return D3D_OK;
}

HRESULT CSoftDevice::GetPixelShaderConstantF(UINT start, f32* data, UINT count) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!data || u64(start) + count > 224)
        return D3DERR_INVALIDCALL;
    std::memcpy(data, m_psConstants[start], size_t(count) * 16);
    return D3D_OK;
}
