// Engine/Gr/Dx9/Dx9Compat.cpp
// Compatibility flags from the adapter's PCI ids, driver version and the Windows version, and the
// shared failure path of Direct3D calls.
#include "Engine/Gr/Dx9/Dx9Bind.h"

#include "Core/Basics/Assert.h"
#include "Platform/Direct3D9/D3d9.h"
#include "Platform/System/System.h"

#include <cstdio>

namespace {

struct DeviceRange {
    u32 vendor;
    u32 deviceClass;
    u32 first;
    u32 last;
};

struct VendorClass {
    u32 vendor;
    u32 vendorClass;
};

constexpr VendorClass kVendors[] = {
    {0x121A, 1}, {0x3D3D, 2}, {0x1002, 3}, {0x8086, 4}, {0x102B, 5},
    {0x12D2, 6}, {0x10DE, 6}, {0x5333, 7}, {0x1039, 8}, {0x1023, 9},
};

// In table order: the first range holding the device wins.
constexpr DeviceRange kDevices[] = {
    {0x1002, 8, 0x4742, 0x4750}, {0x1002, 8, 0x4C47, 0x4C54},
    {0x1002, 9, 0x5041, 0x5058}, {0x1002, 9, 0x5245, 0x534E}, {0x1002, 9, 0x4C46, 0x4C46},
    {0x1002, 13, 0x4237, 0x4237}, {0x1002, 13, 0x4437, 0x4437}, {0x1002, 13, 0x5159, 0x515A},
    {0x1002, 13, 0xCAB3, 0xCAB3},
    {0x1002, 14, 0x5144, 0x5144},
    {0x1002, 15, 0x5157, 0x5157},
    {0x1002, 16, 0x4242, 0x4242}, {0x1002, 16, 0x5148, 0x5155},
    {0x1002, 17, 0x4966, 0x496F}, {0x1002, 17, 0x4C64, 0x4C64}, {0x1002, 17, 0x4C66, 0x4C66},
    {0x1002, 17, 0x4C67, 0x4C6F},
    {0x1002, 18, 0x514D, 0x516D}, {0x1002, 18, 0x5833, 0x5838}, {0x1002, 18, 0x7834, 0x7834},
    {0x1002, 19, 0x5960, 0x5964}, {0x1002, 19, 0x5940, 0x5942}, {0x1002, 19, 0x5D44, 0x5D44},
    {0x1002, 19, 0x5C41, 0x5C41}, {0x1002, 19, 0x5C43, 0x5C43}, {0x1002, 19, 0x5C61, 0x5C63},
    {0x8086, 27, 0x7120, 0x712A},
    {0x8086, 32, 0x29A2, 0x29A3}, {0x8086, 32, 0x2A02, 0x2A03}, {0x8086, 32, 0x2992, 0x2993},
    {0x8086, 33, 0x2E22, 0x2E22},
    {0x8086, 34, 0x2E32, 0x2E32},
    {0x8086, 35, 0x0046, 0x0046},
    {0x8086, 36, 0x2A42, 0x2A42},
    {0x12D2, 42, 0x0018, 0x0019},
    {0x10DE, 43, 0x0020, 0x0020},
    {0x10DE, 44, 0x0028, 0x002D}, {0x10DE, 44, 0x00A0, 0x00A0}, {0x10DE, 44, 0x002E, 0x002F},
    {0x10DE, 45, 0x0100, 0x010F},
    {0x10DE, 46, 0x0110, 0x011F}, {0x10DE, 46, 0x0150, 0x015F}, {0x10DE, 46, 0x0170, 0x0173},
    {0x10DE, 46, 0x0180, 0x018F},
    {0x10DE, 47, 0x0200, 0x020F},
    {0x10DE, 48, 0x0250, 0x025F}, {0x10DE, 48, 0x0280, 0x028F},
    {0x10DE, 50, 0x0300, 0x030F}, {0x10DE, 50, 0x0310, 0x031F}, {0x10DE, 50, 0x0330, 0x0338},
    {0x10DE, 50, 0x0341, 0x0343},
    {0x10DE, 51, 0x0321, 0x0324},
    {0x10DE, 52, 0x031A, 0x031B}, {0x10DE, 52, 0x0324, 0x032C},
};

struct VersionMap {
    u32 version;
    u32 windowsClass;
};
constexpr VersionMap kWindows[] = {
    {0x0004, 1}, {0x0A04, 2}, {0x5A04, 3}, {0x0005, 4}, {0x0105, 5}, {0x0006, 6}, {0x0106, 7},
};

// Ten words per rule: classes, a zero word, minimum (low, high), maximum (low, high), flag, zero.
struct CompatRule {
    u32 vendorClass, deviceClass, windowsClass, pad0;
    u32 minLow, minHigh, maxLow, maxHigh;
    u32 flag, pad1;
};
static_assert(sizeof(CompatRule) == 40);

constexpr u32 V(u32 a, u32 b) { return a << 16 | b; }
#define ANY 0, 0, 0xFFFFFFFF, 0xFFFFFFFF
#define RANGE(a, b, c, d, e, f, g, h) V(c, d), V(a, b), V(g, h), V(e, f)

constexpr CompatRule kRules[] = {
    {3, 8, 0, 0, ANY, 0x4000, 0},
    {3, 9, 0, 0, ANY, 0x4000, 0},
    {6, 42, 0, 0, ANY, 0x20, 0},
    {6, 0, 0, 0, RANGE(0, 0, 0, 0, 6, 0, 0, 0), 0x2000, 0},
    {6, 0, 0, 0, RANGE(4, 13, 1, 1240, 4, 13, 1, 1241), 0x80, 0},
    {6, 0, 0, 0, RANGE(5, 13, 1, 1240, 5, 13, 1, 1241), 0x80, 0},
    {6, 45, 0, 0, ANY, 0x80000, 0},
    {6, 46, 0, 0, ANY, 0x80000, 0},
    {6, 47, 0, 0, ANY, 0x80000, 0},
    {6, 47, 0, 0, ANY, 0x200, 0},
    {6, 45, 0, 0, ANY, 0x1, 0},
    {6, 46, 0, 0, ANY, 0x1, 0},
    {6, 47, 0, 0, ANY, 0x1, 0},
    {6, 48, 0, 0, ANY, 0x1, 0},
    {6, 0, 0, 0, ANY, 0x100000, 0},
    {3, 13, 0, 0, ANY, 0x10, 0},
    {3, 14, 0, 0, ANY, 0x10, 0},
    {3, 15, 0, 0, ANY, 0x10, 0},
    {6, 50, 0, 0, RANGE(4, 14, 10, 5664, 4, 14, 10, 5673), 0x8, 0},
    {6, 50, 0, 0, RANGE(6, 14, 10, 5664, 6, 14, 10, 5673), 0x8, 0},
    {6, 51, 0, 0, RANGE(4, 14, 10, 5664, 4, 14, 10, 5673), 0x8, 0},
    {6, 51, 0, 0, RANGE(6, 14, 10, 5664, 6, 14, 10, 5673), 0x8, 0},
    {6, 52, 0, 0, RANGE(4, 14, 10, 5664, 4, 14, 10, 5673), 0x8, 0},
    {6, 52, 0, 0, RANGE(6, 14, 10, 5664, 6, 14, 10, 5673), 0x8, 0},
    {4, 0, 0, 0, ANY, 0x40, 0},
    {4, 36, 0, 0, ANY, 0x1000, 0},
    {4, 35, 0, 0, ANY, 0x1000, 0},
    {4, 32, 0, 0, ANY, 0x1000, 0},
    {4, 33, 0, 0, ANY, 0x1000, 0},
    {4, 34, 0, 0, ANY, 0x1000, 0},
    {6, 0, 2, 0, ANY, 0x2, 0},
    {6, 0, 3, 0, ANY, 0x2, 0},
    {4, 27, 0, 0, ANY, 0x400, 0},
    {6, 43, 0, 0, ANY, 0x400, 0},
    {6, 44, 0, 0, ANY, 0x400, 0},
    {6, 0, 0, 0, RANGE(4, 14, 10, 5664, 4, 14, 10, 5673), 0x100, 0},
    {6, 0, 0, 0, RANGE(6, 14, 10, 5664, 6, 14, 10, 5673), 0x100, 0},
    {3, 16, 0, 0, ANY, 0x8000, 0},
    {3, 17, 0, 0, ANY, 0x8000, 0},
    {3, 18, 0, 0, ANY, 0x8000, 0},
    {3, 19, 0, 0, ANY, 0x8000, 0},
    {6, 0, 6, 0, ANY, 0x800, 0},
    {6, 0, 7, 0, ANY, 0x800, 0},
};
static_assert(sizeof(kRules) / sizeof(kRules[0]) == 43);
#undef ANY
#undef RANGE

u64 Version(u32 low, u32 high) { return u64(high) << 32 | low; }

bool ClassMatches(u32 rule, u32 actual) { return rule == 0 || rule == actual; }

}  // namespace

void IDxCompatFlagsCompute(DxDeviceDesc* desc) {
    desc->compatFlags = 0;
    if (desc->deviceType != D3DDEVTYPE_HAL)
        return;
    IDirect3D9* d3d = IDxBindGet();
    ASSERT(d3d);
    if (!d3d)
        return;
    D3DADAPTER_IDENTIFIER9 id{};
    const HRESULT hr = d3d->GetAdapterIdentifier(desc->adapter, 0, &id);
    if (FAILED(hr)) {
        IDxCheckResult(hr, __FILE__, __LINE__);
        return;
    }
    desc->driverVersionLow = u32(u64(id.DriverVersion));
    desc->driverVersionHigh = u32(u64(id.DriverVersion) >> 32);
    desc->deviceId = id.DeviceId;
    desc->vendorId = id.VendorId;

    u32 vendorClass = 0;
    u32 deviceClass = 0;
    for (const VendorClass& v : kVendors) {
        if (v.vendor == desc->vendorId) {
            vendorClass = v.vendorClass;
            break;
        }
    }
    for (const DeviceRange& d : kDevices) {
        if (d.vendor == desc->vendorId && desc->deviceId >= d.first && desc->deviceId <= d.last) {
            deviceClass = d.deviceClass;
            break;
        }
    }
    u32 windowsClass = 0;
    const u32 version = SysGetVersion() & 0xFFFF;
    for (const VersionMap& w : kWindows) {
        if (w.version == version)
            windowsClass = w.windowsClass;
    }

    const u64 driver = Version(desc->driverVersionLow, desc->driverVersionHigh);
    u32 flags = 0;
    for (const CompatRule& r : kRules) {
        if (!ClassMatches(r.vendorClass, vendorClass) || !ClassMatches(r.deviceClass, deviceClass) ||
            !ClassMatches(r.windowsClass, windowsClass))
            continue;
        if (driver >= Version(r.minLow, r.minHigh) && driver < Version(r.maxLow, r.maxHigh))
            flags |= r.flag;
    }
    desc->compatFlags = flags;
}

void IDxCheckResult(i32 result, const char* file, u32 line) {
    char text[64];
    std::snprintf(text, sizeof(text), "!FAILED(result), result = 0x%x", u32(result));
    AssertFailed(text, file, line);
}
