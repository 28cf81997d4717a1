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

class IDirect3D9;

// One enumerated adapter, as far as the binding and the compatibility rules fill it.
struct DxDeviceDesc {
    u32 adapter;
    u32 compatFlags;
    u32 deviceType;  // only the hardware type (1) is examined by the rules
    u32 driverVersionLow;
    u32 driverVersionHigh;
    u32 deviceId;
    u32 vendorId;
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
u32 IDxEnumGetCount();
const DxDeviceDesc* IDxEnumGetDesc(u32 index);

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
