// Engine/Gr/Dx9/Dx9Bind.h
// The Direct3D 9 binding: loads "d3d9.dll" at run time through the module registry, creates the
// Direct3D object, probes the GPU vendors' libraries and builds the adapter table. The rest of the
// back end reaches Direct3D only through IDxBindGet. Also: the compatibility flags of an adapter
// (known driver and hardware problems) and the check every failed Direct3D call goes through.
//
// Threads: main thread only. Ownership: the binding owns the Direct3D object and the module until
// the last release. Failures: a failed bind returns false and leaves what it got for a retry;
// exceptions thrown by the runtime or the probes are caught and logged; misuse asserts.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Gr/GrDdi.h"

class IDirect3D9;

// One enumerated adapter. Zeroed before it is filled.
struct DxDeviceDesc {
    u32 adapter;
    u32 compatFlags;  // DX_COMPAT_* bits
    u32 deviceType;   // only the hardware type (1) is examined by the compatibility rules
    u32 devCaps;      // GR_DEVCAP_* bits
    u32 driverVersionLow;
    u32 driverVersionHigh;
    u32 deviceId;
    u32 vendorId;
    u32 maxUserClipPlanes;
    u32 maxVertexShaderConsts;     // with vertex shader 3.0, else 0
    u32 maxVertexShaderInstructions;  // with vertex shader 3.0, else 0
    u32 nonMaskableMultisample;
    const u32* multisampleQuality;  // filled at device creation
    u32 pixelShaderVersion;
    u32 maxSimultaneousTextures;
    u32 vertexShaderVersion;
    u32 videoMemory;  // bytes
};

constexpr u32 DX_COMPAT_NO_CLIP_PLANES = 0x1;
constexpr u32 DX_COMPAT_NO_ANISOTROPY = 0x10;
constexpr u32 DX_COMPAT_NO_MULTISAMPLE = 0x100;

enum : u32 {
    GR_DEVCAP_ALPHA_TO_COVERAGE = 0x2,
    GR_DEVCAP_CUBE_MIP_POINT = 0x4,
    GR_DEVCAP_ANISOTROPY_4 = 0x40,
    GR_DEVCAP_ANISOTROPY_8 = 0x80,
    GR_DEVCAP_ANISOTROPY_16 = 0x100,
    GR_DEVCAP_MIP_LINEAR = 0x200,
    GR_DEVCAP_GAMMA = 0x400,
    GR_DEVCAP_HAL = 0x800,
    GR_DEVCAP_INSTANCING = 0x1000,
    GR_DEVCAP_MULTISAMPLE = 0x2000,
    GR_DEVCAP_NONPOW2 = 0x4000,
    GR_DEVCAP_PS30 = 0x10000,
    GR_DEVCAP_REFERENCE = 0x20000,
    GR_DEVCAP_SHADOWMAP = 0x100000,
    GR_DEVCAP_STENCIL = 0x200000,
    GR_DEVCAP_STEREO = 0x400000,
    GR_DEVCAP_VS30 = 0x1000000,
    GR_DEVCAP_ALWAYS = 0x10000000,
};

constexpr u32 DX_BIND_SKIP_VENDOR_PROBES = 0x1;

// The Direct3D object; binds (flags 0) first when not bound, without taking a reference.
IDirect3D9* IDxBindGet();
// Binds when not bound and takes one reference in any case; false when binding failed.
bool IDxBindAcquire(u32 flags);
// Drops one reference; the last one frees the adapter table, Direct3D and the vendor library.
void IDxBindRelease();
bool IDxBindIsAmd();
bool IDxBindIsNvApiLoaded();

// The adapter table built at bind time (freed at the last release).
u32 IDxEnumDevices(IDirect3D9* d3d);
void IDxEnumFree();
u32 IDxEnumGetCount();
const DxDeviceDesc* IDxEnumGetDesc(u32 index);
// Copies record index; false past the end.
bool IDxEnumGetDevice(u32 index, DxDeviceDesc* out);
// Bytes of local video memory from the best source, within 256 MiB and 4 GiB - 1.
u32 IDxProbeVideoMemory();
// Installs the handlers of the adapter and display-mode commands (41, 42).
void IDxEnumInstallHandlers();

// Command 41.
struct DdiCmdGetAdapter {
    DdiCmd header;
    u32 device;
    u32 nameChars;
    wchar* name;
    u32* devCapsOut;
    u32* videoMemoryOut;
};
// Command 42.
struct DdiCmdGetDisplayMode {
    DdiCmd header;
    u32 device;
    u32 mode;
    u32* widthOut;
    u32* heightOut;
    u32* depthOut;
    u32* refreshOut;
};

// The display library probe: 1 present (texts filled, three of 256 chars each), 0 it failed to
// answer, -1 an entry point missing, -2 no library; 0 for null outputs.
i32 AdlProbe(char* driverVersion, char* catalystVersion, char* webLink);

// Fills the compatibility flags and identifier fields of the record.
void IDxCompatFlagsCompute(DxDeviceDesc* desc);
// Reports a failed Direct3D result as an assertion at the caller's file and line.
void IDxCheckResult(i32 result, const char* file, u32 line);

#define DX_CHECK(expr)                                              \
    do {                                                            \
        const i32 dxResult_ = (expr);                               \
        if (dxResult_ < 0)                                          \
            IDxCheckResult(dxResult_, __FILE__, __LINE__);          \
    } while (0)
