// A scripted stand-in for the vendor lighting library: devices, lights and colours set by the
// tests, every call counted. Built as a loadable module for the lighting tests only.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct Light {
    std::string name;
    uint8_t rgba[4];
};
struct Device {
    std::string name;
    uint8_t type;
    std::vector<Light> lights;
    uint32_t reportedLights = ~0u;
};

struct State {
    uint32_t initResult = 0;
    std::vector<Device> devices;
    uint32_t reportedDevices = ~0u;
    std::map<std::string, uint32_t> calls;
    uint32_t callIndex = 0;
    uint32_t hookAt = ~0u;
    void (*hook)() = nullptr;
    uint32_t lastLightWord = 0;
    uint32_t lastSetDevice = 0, lastSetLight = 0;
    uint8_t lastSet[4] = {};
};
State s;

void Count(const char* name) {
    if (s.hook && s.callIndex == s.hookAt) {
        auto hook = s.hook;
        s.hook = nullptr;
        hook();
    }
    ++s.callIndex;
    ++s.calls[name];
}

void CopyName(const std::string& name, char* text, uint32_t bytes) {
    if (bytes == 0)
        return;
    // Deliberately unterminated when the name fills the buffer, as a careless driver would be.
    const size_t n = name.size() < bytes ? name.size() + 1 : bytes;
    std::memcpy(text, name.c_str(), n);
}

Device* Dev(uint32_t d) {
    return d < s.devices.size() ? &s.devices[d] : nullptr;
}
Light* Lit(uint32_t d, uint32_t l) {
    Device* dev = Dev(d);
    return dev && l < dev->lights.size() ? &dev->lights[l] : nullptr;
}

struct LfxColor {
    uint8_t red, green, blue, brightness;
};
struct LfxPosition {
    uint8_t x, y, z;
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void FakeLfxReset() { s = State{}; }
__attribute__((visibility("default"))) void FakeLfxSetInitResult(uint32_t r) { s.initResult = r; }
__attribute__((visibility("default"))) uint32_t FakeLfxAddDevice(const char* name, uint8_t type) {
    s.devices.push_back(Device{name, type, {}});
    return uint32_t(s.devices.size() - 1);
}
__attribute__((visibility("default"))) uint32_t FakeLfxAddLight(uint32_t d, const char* name,
                                                                 uint8_t r, uint8_t g, uint8_t b,
                                                                 uint8_t a) {
    s.devices[d].lights.push_back(Light{name, {r, g, b, a}});
    return uint32_t(s.devices[d].lights.size() - 1);
}
__attribute__((visibility("default"))) void FakeLfxSetReportedDevices(uint32_t n) { s.reportedDevices = n; }
__attribute__((visibility("default"))) void FakeLfxSetReportedLights(uint32_t d, uint32_t n) {
    s.devices[d].reportedLights = n;
}
__attribute__((visibility("default"))) void FakeLfxSetHook(uint32_t at, void (*hook)()) {
    s.hookAt = at;
    s.hook = hook;
    s.callIndex = 0;
}
__attribute__((visibility("default"))) uint32_t FakeLfxCalls(const char* name) {
    auto it = s.calls.find(name);
    return it == s.calls.end() ? 0 : it->second;
}
__attribute__((visibility("default"))) uint32_t FakeLfxLastLightWord() { return s.lastLightWord; }
__attribute__((visibility("default"))) void FakeLfxLastSetColor(uint32_t* d, uint32_t* l, uint8_t* rgba) {
    *d = s.lastSetDevice;
    *l = s.lastSetLight;
    std::memcpy(rgba, s.lastSet, 4);
}

__attribute__((visibility("default"))) uint32_t LFX_Initialize() { Count("Initialize"); return s.initResult; }
__attribute__((visibility("default"))) uint32_t LFX_Release() { Count("Release"); return 0; }
__attribute__((visibility("default"))) uint32_t LFX_Reset() { Count("Reset"); return 0; }
__attribute__((visibility("default"))) uint32_t LFX_Update() { Count("Update"); return 0; }
#ifndef FAKE_LFX_INCOMPLETE
__attribute__((visibility("default"))) uint32_t LFX_UpdateDefault() { Count("UpdateDefault"); return 0; }
#endif
__attribute__((visibility("default"))) uint32_t LFX_Light(uint32_t, uint32_t colour) {
    Count("Light");
    s.lastLightWord = colour;
    return 0;
}
__attribute__((visibility("default"))) uint32_t LFX_ActionColor(uint32_t, uint32_t, uint32_t colour) {
    Count("ActionColor");
    s.lastLightWord = colour;
    return 0;
}
__attribute__((visibility("default"))) uint32_t LFX_GetNumDevices(uint32_t* count) {
    Count("GetNumDevices");
    *count = s.reportedDevices != ~0u ? s.reportedDevices : uint32_t(s.devices.size());
    return 0;
}
__attribute__((visibility("default"))) uint32_t LFX_GetDeviceDescription(uint32_t d, char* text,
                                                                          uint32_t bytes, uint8_t* type) {
    Count("GetDeviceDescription");
    Device* dev = Dev(d);
    if (!dev) {
        CopyName("Extra device " + std::to_string(d), text, bytes);
        *type = 0;
        return 0;
    }
    CopyName(dev->name, text, bytes);
    *type = dev->type;
    return 0;
}
__attribute__((visibility("default"))) uint32_t LFX_GetNumLights(uint32_t d, uint32_t* count) {
    Count("GetNumLights");
    Device* dev = Dev(d);
    if (!dev) {
        *count = 0;
        return 0;
    }
    *count = dev->reportedLights != ~0u ? dev->reportedLights : uint32_t(dev->lights.size());
    return 0;
}
__attribute__((visibility("default"))) uint32_t LFX_GetLightDescription(uint32_t d, uint32_t l, char* text,
                                                                         uint32_t bytes) {
    Count("GetLightDescription");
    Light* light = Lit(d, l);
    CopyName(light ? light->name : "Extra light " + std::to_string(l), text, bytes);
    return 0;
}
__attribute__((visibility("default"))) uint32_t LFX_GetLightLocation(uint32_t, uint32_t, LfxPosition* p) {
    Count("GetLightLocation");
    *p = LfxPosition{1, 2, 3};
    return 0;
}
__attribute__((visibility("default"))) uint32_t LFX_GetLightColor(uint32_t d, uint32_t l, LfxColor* c) {
    Count("GetLightColor");
    Light* light = Lit(d, l);
    if (!light) {
        *c = LfxColor{};
        return 0;
    }
    *c = LfxColor{light->rgba[0], light->rgba[1], light->rgba[2], light->rgba[3]};
    return 0;
}
__attribute__((visibility("default"))) uint32_t LFX_SetLightColor(uint32_t d, uint32_t l, const LfxColor* c) {
    Count("SetLightColor");
    Light* light = Lit(d, l);
    if (!light)
        return 2;
    s.lastSetDevice = d;
    s.lastSetLight = l;
    s.lastSet[0] = c->red;
    s.lastSet[1] = c->green;
    s.lastSet[2] = c->blue;
    s.lastSet[3] = c->brightness;
    std::memcpy(light->rgba, s.lastSet, 4);
    return 0;
}

}  // extern "C"
