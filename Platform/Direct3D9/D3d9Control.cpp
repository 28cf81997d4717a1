// The stand-in's control surface: the installed profile, the fault script and the call trace.
// Each has one mutex; none is held while device code runs, except the trace observer's call.
#include "Platform/Direct3D9/D3d9Priv.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Thread.h"
#include "Platform/System/System.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

// ---------------------------------------------------------------------------------------------
// Call names
// ---------------------------------------------------------------------------------------------
namespace {

const char* const s_callNames[] = {
    "Direct3DCreate9", "GetAdapterCount", "GetAdapterIdentifier", "GetAdapterModeCount",
    "EnumAdapterModes", "GetAdapterDisplayMode", "CheckDeviceType", "CheckDeviceFormat",
    "CheckDeviceMultiSampleType", "CheckDepthStencilMatch", "GetDeviceCaps", "CreateDevice",
    "TestCooperativeLevel", "EvictManagedResources", "GetDisplayMode", "Reset", "Present",
    "GetBackBuffer", "SetDialogBoxMode", "SetGammaRamp", "GetGammaRamp", "CreateTexture",
    "CreateVolumeTexture", "CreateCubeTexture", "CreateVertexBuffer", "CreateIndexBuffer",
    "CreateRenderTarget", "CreateDepthStencilSurface", "CreateOffscreenPlainSurface",
    "CreateVertexDeclaration", "CreateVertexShader", "CreatePixelShader", "CreateQuery",
    "UpdateSurface", "GetRenderTargetData", "StretchRect", "SetRenderTarget", "GetRenderTarget",
    "SetDepthStencilSurface", "GetDepthStencilSurface", "BeginScene", "EndScene", "Clear",
    "SetViewport", "SetScissorRect", "SetMaterial", "SetClipPlane", "SetRenderState",
    "SetSamplerState", "SetTextureStageState", "CreateStateBlock", "BeginStateBlock",
    "EndStateBlock", "Capture", "Apply", "SetTexture", "SetFVF", "SetVertexDeclaration",
    "SetStreamSource", "SetStreamSourceFreq", "SetIndices", "SetVertexShader",
    "SetVertexShaderConstantF", "SetPixelShader", "SetPixelShaderConstantF", "DrawPrimitive",
    "DrawIndexedPrimitive", "DrawPrimitiveUP", "DrawIndexedPrimitiveUP", "Lock", "Unlock",
    "AddDirtyRect", "GetSurfaceLevel", "Issue", "GetData", "Release",
};
static_assert(arrsize(s_callNames) == D3D9_CALLS, "one name per call");

}  // namespace

const char* D3d9CallName(ED3d9Call call) {
    return call < D3D9_CALLS ? s_callNames[call] : "?";
}

// ---------------------------------------------------------------------------------------------
// Trace
// ---------------------------------------------------------------------------------------------
namespace {

struct Trace {
    std::mutex lock;
    u64 serial = 0;
    u64 counts[D3D9_CALLS] = {};
    std::map<std::pair<u32, u32>, u64> indexed;
    // Each mark keeps the counters as they stood.
    std::map<u64, std::pair<std::vector<u64>, std::map<std::pair<u32, u32>, u64>>> marks;
    bool logging = false;
    u64 logGeneration = 1;
    std::vector<D3d9TraceEntry> log;
    std::vector<std::string> misuse;
    std::vector<std::string> leaks;
    std::vector<std::string> refusals;
    std::atomic<ID3d9TraceObserver*> observer{nullptr};
};

Trace& GetTrace() {
    static Trace* trace = new Trace;
    return *trace;
}

}  // namespace

void D3d9TraceCall(ED3d9Call call, u32 index) {
    Trace& t = GetTrace();
    {
        std::lock_guard<std::mutex> g(t.lock);
        ++t.counts[call];
        if (index != D3D9_ANY)
            ++t.indexed[{u32(call), index}];
    }
    if (ID3d9TraceObserver* o = t.observer.load())
        o->OnCall(call, index);
}

bool D3d9TraceLogging() {
    Trace& t = GetTrace();
    std::lock_guard<std::mutex> g(t.lock);
    return t.logging;
}

namespace {

// The entry of the call this thread is inside, so a misuse report can mark it refused. The
// generation guards against a reset of the log between the entry and its end.
struct LogCursor {
    u64 generation = 0;
    size_t index = SIZE_MAX;
};
thread_local LogCursor t_logCursor;

std::string ArgumentsText(const D3d9CallArgs& a) {
    std::string text;
    auto add = [&text](const char* name, u32 value) {
        char item[40];
        std::snprintf(item, sizeof item, "%s%s=%u", text.empty() ? "" : " ", name, value);
        text += item;
    };
    if (a.format != D3D9_ANY)
        add("format", a.format);
    if (a.usage != 0 && a.usage != D3D9_ANY)
        add("usage", a.usage);
    if (a.pool != D3D9_ANY)
        add("pool", a.pool);
    if (a.index != D3D9_ANY)
        add("index", a.index);
    return text;
}

}  // namespace

u64 D3d9TraceLogBegin(ED3d9Call call, const D3d9CallArgs& args) {
    const LogCursor previous = t_logCursor;
    Trace& t = GetTrace();
    std::lock_guard<std::mutex> g(t.lock);
    if (t.logging) {
        t.log.push_back({call, ArgumentsText(args), D3D_OK, ThreadGetCurrentId()});
        t_logCursor = {t.logGeneration, t.log.size() - 1};
    } else {
        t_logCursor = {};
    }
    return previous.index == SIZE_MAX ? 0 : (u64(previous.generation) << 32) | u64(previous.index + 1);
}

void D3d9TraceLogResult(HRESULT result) {
    Trace& t = GetTrace();
    std::lock_guard<std::mutex> g(t.lock);
    const LogCursor c = t_logCursor;
    if (c.index != SIZE_MAX && c.generation == t.logGeneration && c.index < t.log.size())
        t.log[c.index].result = result;
}

void D3d9TraceLogEnd(u64 previous) {
    if (previous == 0)
        t_logCursor = {};
    else
        t_logCursor = {previous >> 32, size_t(u32(previous)) - 1};
}

void D3d9TraceMisuseAdd(const std::string& text) {
    LogWrite(LOG_ERROR, "Direct3D9 misuse: %s", text.c_str());
    // Misuse is answered D3DERR_INVALIDCALL.
    D3d9TraceLogResult(D3DERR_INVALIDCALL);
    Trace& t = GetTrace();
    std::lock_guard<std::mutex> g(t.lock);
    t.misuse.push_back(text);
}

void D3d9TraceLeakAdd(const std::string& text) {
    LogWrite(LOG_ERROR, "Direct3D9 leak: %s", text.c_str());
    Trace& t = GetTrace();
    std::lock_guard<std::mutex> g(t.lock);
    t.leaks.push_back(text);
}

void D3d9TraceRefusalAdd(const std::string& text) {
    Trace& t = GetTrace();
    std::lock_guard<std::mutex> g(t.lock);
    t.refusals.push_back(text);
}

u64 D3d9TraceCount(ED3d9Call call) {
    Trace& t = GetTrace();
    std::lock_guard<std::mutex> g(t.lock);
    return call < D3D9_CALLS ? t.counts[call] : 0;
}

u64 D3d9TraceCount(ED3d9Call call, u32 index) {
    Trace& t = GetTrace();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.indexed.find({u32(call), index});
    return it == t.indexed.end() ? 0 : it->second;
}

D3d9TraceMark D3d9TraceMarkNow() {
    Trace& t = GetTrace();
    std::lock_guard<std::mutex> g(t.lock);
    const u64 serial = ++t.serial;
    t.marks[serial] = {std::vector<u64>(t.counts, t.counts + D3D9_CALLS), t.indexed};
    return {serial};
}

u64 D3d9TraceCountSince(const D3d9TraceMark& mark, ED3d9Call call) {
    Trace& t = GetTrace();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.marks.find(mark.serial);
    if (it == t.marks.end() || call >= D3D9_CALLS)
        return 0;
    return t.counts[call] - it->second.first[call];
}

u64 D3d9TraceCountSince(const D3d9TraceMark& mark, ED3d9Call call, u32 index) {
    Trace& t = GetTrace();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.marks.find(mark.serial);
    if (it == t.marks.end())
        return 0;
    auto now = t.indexed.find({u32(call), index});
    auto then = it->second.second.find({u32(call), index});
    const u64 a = now == t.indexed.end() ? 0 : now->second;
    const u64 b = then == it->second.second.end() ? 0 : then->second;
    return a - b;
}

void D3d9TraceSetLogging(bool on) {
    Trace& t = GetTrace();
    std::lock_guard<std::mutex> g(t.lock);
    t.logging = on;
}

std::vector<D3d9TraceEntry> D3d9TraceLog() {
    Trace& t = GetTrace();
    std::lock_guard<std::mutex> g(t.lock);
    return t.log;
}

std::vector<std::string> D3d9TraceMisuse() {
    Trace& t = GetTrace();
    std::lock_guard<std::mutex> g(t.lock);
    return t.misuse;
}

std::vector<std::string> D3d9TraceTakeMisuse() {
    Trace& t = GetTrace();
    std::lock_guard<std::mutex> g(t.lock);
    std::vector<std::string> out;
    out.swap(t.misuse);
    return out;
}

std::vector<std::string> D3d9TraceLeaks() {
    Trace& t = GetTrace();
    std::lock_guard<std::mutex> g(t.lock);
    return t.leaks;
}

std::vector<std::string> D3d9TraceShaderRefusals() {
    Trace& t = GetTrace();
    std::lock_guard<std::mutex> g(t.lock);
    return t.refusals;
}

void D3d9TraceSetObserver(ID3d9TraceObserver* observer) {
    GetTrace().observer.store(observer);
}

void D3d9TraceReset() {
    Trace& t = GetTrace();
    std::lock_guard<std::mutex> g(t.lock);
    for (u64& c : t.counts)
        c = 0;
    t.indexed.clear();
    t.marks.clear();
    t.logging = false;
    t.log.clear();
    ++t.logGeneration;
    t.misuse.clear();
    t.leaks.clear();
    t.refusals.clear();
}

// ---------------------------------------------------------------------------------------------
// Fault script
// ---------------------------------------------------------------------------------------------
namespace {

struct Script {
    std::mutex lock;
    struct Entry {
        D3d9FaultRule rule;
        u32 matched = 0;
        u32 hits = 0;
    };
    std::vector<Entry> rules;
};

Script& GetScript() {
    static Script* script = new Script;
    return *script;
}

bool Matches(const D3d9FaultRule& r, ED3d9Call call, const D3d9CallArgs& a) {
    if (r.call != call)
        return false;
    if (r.format != D3D9_ANY && r.format != a.format)
        return false;
    if (r.usage != D3D9_ANY && (a.usage & r.usage) != r.usage)
        return false;
    if (r.pool != D3D9_ANY && r.pool != a.pool)
        return false;
    if (r.index != D3D9_ANY && r.index != a.index)
        return false;
    return true;
}

}  // namespace

void D3d9FaultAdd(const D3d9FaultRule& rule) {
    Script& s = GetScript();
    std::lock_guard<std::mutex> g(s.lock);
    s.rules.push_back({rule, 0, 0});
}

void D3d9FaultClear() {
    Script& s = GetScript();
    std::lock_guard<std::mutex> g(s.lock);
    s.rules.clear();
}

u32 D3d9FaultHits(u32 rule) {
    Script& s = GetScript();
    std::lock_guard<std::mutex> g(s.lock);
    return rule < s.rules.size() ? s.rules[rule].hits : 0;
}

D3d9FaultOutcome D3d9FaultCheck(ED3d9Call call, const D3d9CallArgs& args) {
    Script& s = GetScript();
    std::lock_guard<std::mutex> g(s.lock);
    D3d9FaultOutcome out;
    for (auto& e : s.rules) {
        if (!Matches(e.rule, call, args))
            continue;
        const u32 n = ++e.matched;
        if (out.hit || n < e.rule.first || n > e.rule.last)
            continue;
        ++e.hits;
        out.hit = true;
        out.effect = e.rule.effect;
        out.result = e.rule.result;
        out.count = e.rule.count;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Profiles
// ---------------------------------------------------------------------------------------------
namespace {

constexpr u32 TEX = D3D9_SUPPORT_TEXTURE | D3D9_SUPPORT_CUBE | D3D9_SUPPORT_FILTER |
                    D3D9_SUPPORT_WRAPANDMIP | D3D9_SUPPORT_AUTOGENMIPMAP;
constexpr u32 RT = D3D9_SUPPORT_RENDERTARGET;
constexpr u32 VT = D3D9_SUPPORT_VERTEXTEXTURE;
constexpr u32 DS = D3D9_SUPPORT_DEPTHSTENCIL;
constexpr u32 SURF = D3D9_SUPPORT_SURFACE;
constexpr u32 VOL = D3D9_SUPPORT_VOLUME;

D3DCAPS9 Sm3Caps(u32 adapter) {
    D3DCAPS9 c{};
    c.DeviceType = D3DDEVTYPE_HAL;
    c.AdapterOrdinal = adapter;
    c.Caps2 = D3DCAPS2_FULLSCREENGAMMA | D3DCAPS2_CANAUTOGENMIPMAP;
    c.PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_TWO | D3DPRESENT_INTERVAL_IMMEDIATE;
    c.DevCaps = D3DDEVCAPS_HWRASTERIZATION | D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE;
    c.PrimitiveMiscCaps = D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_INDEPENDENTWRITEMASKS |
                          D3DPMISCCAPS_SEPARATEALPHABLEND | D3DPMISCCAPS_CLIPPLANESCALEDPOINTS;
    c.RasterCaps = D3DPRASTERCAPS_SCISSORTEST | D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS | D3DPRASTERCAPS_DEPTHBIAS;
    c.ZCmpCaps = c.AlphaCmpCaps = 0xFF;
    c.SrcBlendCaps = c.DestBlendCaps = 0x3FFF;
    c.TextureCaps = D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_VOLUMEMAP |
                    D3DPTEXTURECAPS_MIPMAP;
    c.TextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                          D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MIPFPOINT |
                          D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                          D3DPTFILTERCAPS_MAGFLINEAR;
    c.CubeTextureFilterCaps = c.TextureFilterCaps;
    c.VolumeTextureFilterCaps = c.TextureFilterCaps;
    c.TextureAddressCaps = c.VolumeTextureAddressCaps = 0x3F;
    c.MaxTextureWidth = c.MaxTextureHeight = 8192;
    c.MaxVolumeExtent = 2048;
    c.MaxTextureRepeat = 8192;
    c.MaxTextureAspectRatio = 8192;
    c.MaxAnisotropy = 16;
    c.MaxVertexW = 1e10f;
    c.StencilCaps = 0x1FF | D3DSTENCILCAPS_TWOSIDED;
    c.FVFCaps = 8;
    c.MaxTextureBlendStages = 8;
    c.MaxSimultaneousTextures = 8;
    c.MaxActiveLights = 8;
    c.MaxUserClipPlanes = 6;
    c.MaxPointSize = 8192.0f;
    c.MaxPrimitiveCount = 0xFFFFF;
    c.MaxVertexIndex = 0xFFFFFF;
    c.MaxStreams = 16;
    c.MaxStreamStride = 255;
    c.VertexShaderVersion = D3DVS_VERSION(3, 0);
    c.MaxVertexShaderConst = 256;
    c.PixelShaderVersion = D3DPS_VERSION(3, 0);
    c.PixelShader1xMaxValue = 65504.0f;
    c.MasterAdapterOrdinal = adapter;
    c.NumberOfAdaptersInGroup = 1;
    c.DeclTypes = 0x3FF;
    c.NumSimultaneousRTs = 4;
    c.StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                              D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    c.MaxVShaderInstructionsExecuted = 65535;
    c.MaxPShaderInstructionsExecuted = 65535;
    c.MaxVertexShader30InstructionSlots = 4096;
    c.MaxPixelShader30InstructionSlots = 4096;
    return c;
}

std::vector<D3d9FormatSupport> Sm3Formats() {
    return {
        {D3DFMT_A16B16G16R16F, TEX | RT | VT | D3D9_SUPPORT_POSTBLEND | VOL},
        {D3DFMT_A2B10G10R10, TEX | RT | D3D9_SUPPORT_POSTBLEND},
        {D3DFMT_A8R8G8B8, TEX | RT | VOL | SURF | D3D9_SUPPORT_POSTBLEND | D3D9_SUPPORT_SRGBREAD | D3D9_SUPPORT_SRGBWRITE},
        {D3DFMT_X8R8G8B8, TEX | RT | VOL | SURF | D3D9_SUPPORT_POSTBLEND | D3D9_SUPPORT_SRGBREAD | D3D9_SUPPORT_SRGBWRITE},
        {D3DFMT_A4R4G4B4, TEX | RT | SURF},
        {D3DFMT_A1R5G5B5, TEX | RT | SURF},
        {D3DFMT_R8G8B8, TEX | SURF},
        {D3DFMT_R5G6B5, TEX | RT | SURF | D3D9_SUPPORT_POSTBLEND},
        {D3DFMT_X1R5G5B5, TEX | RT | SURF},
        {D3DFMT_G16R16, TEX | RT},
        {D3DFMT_G16R16F, TEX | RT | VT},
        {D3DFMT_G32R32F, TEX | RT | VT},
        {D3DFMT_R16F, TEX | RT | VT},
        {D3DFMT_R32F, TEX | RT | VT},
        {D3DFMT_A8L8, TEX},
        {D3DFMT_A4L4, TEX},
        {D3DFMT_L8, TEX},
        {D3DFMT_A8, TEX | RT},
        {D3DFMT_V8U8, TEX},
        {D3DFMT_DXT1, TEX | VOL},
        {D3DFMT_DXT2, TEX | VOL},
        {D3DFMT_DXT3, TEX | VOL},
        {D3DFMT_DXT4, TEX | VOL},
        {D3DFMT_DXT5, TEX | VOL},
        {D3DFMT_ATI2, TEX},
        {D3DFMT_A32B32G32R32F, TEX | RT | VT | SURF},
        {D3DFMT_D24S8, DS | SURF},
        {D3DFMT_D24X8, DS | SURF},
        {D3DFMT_D16, DS | SURF},
        {D3DFMT_D16_LOCKABLE, DS | SURF},
        {D3DFMT_INTZ, DS | D3D9_SUPPORT_TEXTURE | D3D9_SUPPORT_FILTER},
        {D3DFMT_DF24, DS | D3D9_SUPPORT_TEXTURE | D3D9_SUPPORT_FILTER},
        {D3DFMT_DF16, DS | D3D9_SUPPORT_TEXTURE | D3D9_SUPPORT_FILTER},
        {D3DFMT_NULL, RT},
    };
}

std::vector<D3DDISPLAYMODE> StandardModes() {
    std::vector<D3DDISPLAYMODE> modes;
    const u32 sizes[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1280, 1024}, {1920, 1080}};
    for (D3DFORMAT f : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5})
        for (const auto& s : sizes)
            for (u32 hz : {60u, 75u})
                modes.push_back({s[0], s[1], hz, f});
    return modes;
}

D3d9AdapterProfile Sm3Adapter(u32 index) {
    D3d9AdapterProfile a;
    a.caps = Sm3Caps(index);
    a.formats = Sm3Formats();
    a.multiSamples = {{D3DMULTISAMPLE_NONMASKABLE, 4}, {D3DMULTISAMPLE_2_SAMPLES, 1},
                      {D3DMULTISAMPLE_4_SAMPLES, 1}, {D3DMULTISAMPLE_8_SAMPLES, 1}};
    a.modes = StandardModes();
    return a;
}

void SetSupport(D3d9AdapterProfile& a, D3DFORMAT format, u32 support) {
    for (auto& f : a.formats)
        if (f.format == format) {
            f.support = support;
            return;
        }
    a.formats.push_back({format, support});
}

D3d9Profile Nvidia(const char* name, const char* description, i64 version) {
    D3d9Profile p;
    p.name = name;
    D3d9AdapterProfile a = Sm3Adapter(0);
    a.driver = "nv4_disp.dll";
    a.description = description;
    a.vendorId = 0x10DE;
    a.deviceId = 0x0DE1;
    a.driverVersion = version;
    SetSupport(a, D3DFMT_ATOC, SURF);
    SetSupport(a, D3DFMT_INST, SURF);
    p.adapters.push_back(a);
    p.nvapi.installed = true;
    p.nvapi.enumPhysicalGpus = 0;
    p.nvapi.physicalGpuCount = 1;
    p.nvapi.dedicatedVideoMemoryKb = 1024 * 1024;
    return p;
}

std::vector<D3d9Profile> BuildProfiles() {
    std::vector<D3d9Profile> out;
    {
        D3d9Profile p;
        p.name = "generic";
        p.adapters.push_back(Sm3Adapter(0));
        p.ddraw.totalVideoMemory = p.ddraw.freeVideoMemory = 512u << 20;
        out.push_back(p);
    }
    {
        D3d9Profile p = out[0];
        p.name = "sm2";
        D3DCAPS9& c = p.adapters[0].caps;
        c.VertexShaderVersion = D3DVS_VERSION(2, 0);
        c.PixelShaderVersion = D3DPS_VERSION(2, 0);
        c.MaxVertexShader30InstructionSlots = 0;
        c.MaxPixelShader30InstructionSlots = 0;
        c.NumSimultaneousRTs = 1;
        for (auto& f : p.adapters[0].formats)
            f.support &= ~VT;
        out.push_back(p);
    }
    {
        D3d9Profile p = out[0];
        p.name = "desktop16";
        p.adapters[0].desktop = {1024, 768, 60, D3DFMT_R5G6B5};
        out.push_back(p);
    }
    {
        D3d9Profile p = Nvidia("rawz", "NVIDIA GeForce 7800 GTX", 0x0006000E000B1234);
        D3d9AdapterProfile& a = p.adapters[0];
        a.deviceId = 0x0091;
        SetSupport(a, D3DFMT_INTZ, 0);
        SetSupport(a, D3DFMT_DF24, 0);
        SetSupport(a, D3DFMT_DF16, 0);
        SetSupport(a, D3DFMT_RAWZ, DS | D3D9_SUPPORT_TEXTURE);
        out.push_back(p);
    }
    {
        D3d9Profile p = out[0];
        p.name = "nodepthtex";
        for (D3DFORMAT f : {D3DFMT_INTZ, D3DFMT_DF24, D3DFMT_DF16})
            SetSupport(p.adapters[0], f, 0);
        out.push_back(p);
    }
    // The two driver rows the front end knows to be bad: 8.17.12.8026 and 8.17.13.142.
    out.push_back(Nvidia("nvidia280", "NVIDIA GeForce GTX 560", 0x00080011000C1F5A));
    out.push_back(Nvidia("nvidia301", "NVIDIA GeForce GTX 560", 0x00080011000D008E));
    {
        D3d9Profile p = out[0];
        p.name = "noclip";
        p.adapters[0].caps.MaxUserClipPlanes = 0;
        out.push_back(p);
    }
    {
        D3d9Profile p = out[0];
        p.name = "nonmaskable";
        p.adapters[0].multiSamples = {{D3DMULTISAMPLE_NONMASKABLE, 4}};
        out.push_back(p);
    }
    {
        D3d9Profile p = out[0];
        p.name = "twoadapters";
        D3d9AdapterProfile b = Sm3Adapter(1);
        b.description = "Ov Software Rasterizer (second output)";
        b.deviceName = "\\\\.\\DISPLAY2";
        b.deviceId = 0x000A;
        b.desktop = {1920, 1080, 60, D3DFMT_X8R8G8B8};
        b.videoMemoryBytes = 256ull << 20;
        p.adapters.push_back(b);
        out.push_back(p);
    }
    {
        D3d9Profile p = out[0];
        p.name = "tiny";
        D3DCAPS9& c = p.adapters[0].caps;
        c.MaxVertexShaderConst = 256;
        c.MaxVertexShader30InstructionSlots = 512;
        c.MaxPixelShader30InstructionSlots = 512;
        c.NumSimultaneousRTs = 1;
        out.push_back(p);
    }
    return out;
}

const std::vector<D3d9Profile>& Profiles() {
    static const std::vector<D3d9Profile>* profiles = new std::vector<D3d9Profile>(BuildProfiles());
    return *profiles;
}

struct Installed {
    std::recursive_mutex lock;
    bool set = false;
    D3d9Profile profile;
};

Installed& GetInstalled() {
    static Installed* installed = new Installed;
    return *installed;
}

// The profile the environment names, the first time one is needed.
void EnsureInstalledLocked(Installed& in) {
    if (in.set)
        return;
    const char* name = std::getenv("OV_SOFTDEVICE_PROFILE");
    const D3d9Profile* p = name && *name ? D3d9FindProfile(name) : nullptr;
    if (name && *name && !p)
        LogWrite(LOG_ERROR, "Unknown software device profile '%s', using 'generic'", name);
    in.profile = p ? *p : Profiles()[0];
    in.set = true;
}

}  // namespace

const D3d9Profile* D3d9FindProfile(const char* name) {
    if (!name)
        return nullptr;
    for (const auto& p : Profiles())
        if (p.name == name)
            return &p;
    return nullptr;
}

std::vector<std::string> D3d9ProfileNames() {
    std::vector<std::string> names;
    for (const auto& p : Profiles())
        names.push_back(p.name);
    return names;
}

void D3d9InstallProfile(const D3d9Profile& profile) {
    Installed& in = GetInstalled();
    std::lock_guard<std::recursive_mutex> g(in.lock);
    in.profile = profile;
    in.set = true;
    SysSetVersion(profile.windowsVersion);
}

D3d9Profile D3d9CurrentProfile() {
    Installed& in = GetInstalled();
    std::lock_guard<std::recursive_mutex> g(in.lock);
    EnsureInstalledLocked(in);
    return in.profile;
}

void D3d9EditProfile(const std::function<void(D3d9Profile&)>& edit) {
    Installed& in = GetInstalled();
    std::lock_guard<std::recursive_mutex> g(in.lock);
    EnsureInstalledLocked(in);
    edit(in.profile);
}

void D3d9ProfileLock() {
    GetInstalled().lock.lock();
}

void D3d9ProfileUnlock() {
    GetInstalled().lock.unlock();
}

const D3d9Profile& D3d9ProfileLocked() {
    Installed& in = GetInstalled();
    EnsureInstalledLocked(in);
    return in.profile;
}
