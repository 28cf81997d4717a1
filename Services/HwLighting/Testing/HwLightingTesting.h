// Services/HwLighting/Testing/HwLightingTesting.h
// Test seams of the lighting driver, and the scripting calls of the fake lighting library that
// the tests build (loaded by its file name, HWL_FAKE_LIBRARY).
#pragma once

#include "Core/Basics/Types.h"

// Sets the running driver's ready flag without releasing it: a driver that stops being ready.
void HwlTestingSetReady(bool ready);

// The fake library's scripting entry points, looked up in the loaded fake.
struct HwlFakeScript {
    void (*reset)();
    void (*setInitResult)(u32 result);
    u32 (*addDevice)(const char* name, u8 type);
    u32 (*addLight)(u32 device, const char* name, u8 red, u8 green, u8 blue, u8 brightness);
    // Reports this many devices or lights regardless of what was added (~0u: the real count).
    void (*setReportedDevices)(u32 count);
    void (*setReportedLights)(u32 device, u32 count);
    // Calls hook once, just before the driver call numbered callIndex (counted from 0).
    void (*setHook)(u32 callIndex, void (*hook)());
    u32 (*calls)(const char* name);
    u32 (*lastLightWord)();
    void (*lastSetColor)(u32* device, u32* light, u8* rgba);
};

// Loads the fake (kept loaded for the whole test) and fills the script; false when it fails.
bool HwlTestingLoadFake(const char* path, HwlFakeScript* script);
