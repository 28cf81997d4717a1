// Engine/Gr/Dev/Testing/GrDevTesting.h
// Test support of the device front end: an input layer that records what the device window
// offers it, a desktop with settable work area, frame and sticky keys, and a fixture that creates
// the device on the software Direct3D 9 device with a headless device window.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Gr/Dev/GrDevice.h"
#include "Engine/Gr/Dx9/Dx9Ddi.h"
#include "Engine/Gr/Dx9/Dx9Device.h"
#include "Engine/Gr/GrPriv.h"
#include "Platform/Direct3D9/SoftDevice.h"
#include "Platform/System/Testing/SysTesting.h"
#include "Platform/Window/Testing/WndTesting.h"
#include "Platform/Window/Window.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

class CGrRecordingInput final : public IDxInputLayer {
public:
    bool WindowMessage(WndObject*, u32 message, u64, i64) override {
        messages.push_back(message);
        return false;
    }
    void ImePrepare() override { ++prepared; }
    void AttachWindow(WndObject* window) override { attached = window; }
    void DetachWindow(WndObject*) override { attached = nullptr; }
    void WindowFrame(WndObject*) override { ++frames; }
    void Shutdown() override { ++shutdowns; }
    void ImeSetFullScreen(bool fullScreen) override { fullScreenCalls.push_back(fullScreen); }
    void ImeWindowOperation(u32 operation, u32 argument) override {
        operations.push_back({operation, argument});
    }
    u32 Count(u32 message) const {
        u32 n = 0;
        for (u32 m : messages)
            n += m == message;
        return n;
    }

    std::vector<u32> messages;
    std::vector<bool> fullScreenCalls;
    std::vector<std::pair<u32, u32>> operations;
    WndObject* attached = nullptr;
    u32 prepared = 0, frames = 0, shutdowns = 0;
};

class CGrTestDesktop final : public IDxDesktop {
public:
    void GetWorkArea(i32 rect[4]) override {
        for (u32 i = 0; i < 4; ++i)
            rect[i] = workArea[i];
    }
    void GetFrameMargins(i32 out[4]) override {
        for (u32 i = 0; i < 4; ++i)
            out[i] = margins[i];
    }
    bool GetStickyKeys(u32* flags) override {
        *flags = stickyKeys;
        return true;
    }
    bool SetStickyKeys(u32 flags) override {
        stickyKeys = flags;
        return true;
    }
    void SetPriorityNormal() override { ++priorityNormal; }

    i32 workArea[4] = {0, 0, 1280, 690};
    i32 margins[4] = {8, 31, 8, 8};
    u32 stickyKeys = 0x1FE;
    u32 priorityNormal = 0;
};

struct GrDeviceFixture : ::testing::Test {
    CGrRecordingInput input;
    CGrTestDesktop desktop;
    CIGrDevice* device = nullptr;

    void SetUp() override {
        IGrIdResetState();
        D3d9RegisterModules();
        D3d9FaultClear();
        D3d9TraceReset();
        Install("generic");
        IDxSetInputLayer(&input);
        IDxSetDesktop(&desktop);
        IDxSetRenderThreadEnabled(true);
    }
    void TearDown() override {
        Release();
        IDxSetInputLayer(nullptr);
        IDxSetDesktop(nullptr);
        D3d9FaultClear();
        SysResetForTests();
    }
    static void Install(const char* name, const std::function<void(D3d9Profile&)>& edit = {}) {
        D3d9Profile p = *D3d9FindProfile(name);
        if (edit)
            edit(p);
        D3d9InstallProfile(p);
    }
    CIGrDevice* Create(u32 mode = GR_MODE_WINDOWED, u32 initFlags = DDI_INIT_KEEP_WINDOW, u32 width = 64,
                       u32 height = 48, u32* error = nullptr) {
        const u32 size[2] = {width, height};
        device = GrDeviceCreate(0, 0, mode, error, initFlags, size);
        return device;
    }
    void Release() {
        if (device) {
            device->Release();
            device = nullptr;
        }
    }
    static DxContext* Context() { return IDxGetContext(); }
    static u32 Metric(u32 metric) { return GrDeviceGetMetricValue(metric, false); }
};
