// Services/HwLighting/HwLighting.h
// The lighting device list: owns the one process-wide lighting driver, starts and stops it,
// enumerates its devices and lights into a fixed-size list, finds lights by name, sets colours.
//
// Threads: no lock; the callers (game view, options, lighting effects) serialise their calls.
// Ownership: the caller owns each HwlDeviceList; light pointers from HwlFindLight point into it.
// Failure: a missing library or a failing driver leaves no driver; every call then does nothing,
// returns false or HWL_RESULT_NO_DRIVER. The library is named by a setting (none by default).
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Common/MathTypes.h"

inline constexpr u32 HWL_MAX_DEVICES = 8;
inline constexpr u32 HWL_MAX_LIGHTS = 32;
inline constexpr u32 HWL_DESCRIPTION_BYTES = 32;
// The only result the front adds to the driver's own: no driver, or not ready.
inline constexpr u32 HWL_RESULT_NO_DRIVER = 3;

// Colours are bytes blue, green, red, alpha (alpha is the brightness).
struct HwlLight {
    u32 device;
    u32 light;
    ColorBgra color;
    char description[HWL_DESCRIPTION_BYTES];
    u32 reserved;
};

struct HwlDevice {
    u32 type;
    HwlLight lights[HWL_MAX_LIGHTS];
    u32 lightCount;
    char description[HWL_DESCRIPTION_BYTES];
};

struct HwlDeviceList {
    HwlDevice devices[HWL_MAX_DEVICES];
    u32 deviceCount;
};

// The lighting library's file name as dlopen takes it; null or empty: no library.
void HwlSetLibraryName(const char* name);
const char* HwlGetLibraryName();

bool HwlIsAvailable();
bool HwlStartup();
bool HwlIsReady();
void HwlShutdown();

void HwlDeviceListInit(HwlDeviceList* list);
u32 HwlGetNumDevices(u32* count);
// Keeps at most HWL_MAX_DEVICES devices and HWL_MAX_LIGHTS lights each (logged once).
bool HwlEnumerate(HwlDeviceList* list);
bool HwlFindLight(HwlDeviceList* list, const char* deviceName, const char* lightName,
                  HwlLight** out);

void HwlSetAllColor(ColorBgra color);
u32 HwlSetLightColor(u32 device, u32 light, ColorBgra color);
void HwlUpdate();
