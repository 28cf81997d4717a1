#include "Services/HwLighting/HwLighting.h"

#include <cstring>

#include "Core/Basics/Str.h"
#include "Core/Platform/Log.h"
#include "Services/HwLighting/HwlAlienFx.h"

namespace {

CHwlAlienFX* s_driver = nullptr;
char s_libraryName[256] = "";
bool s_warnedDevices = false;
bool s_warnedLights = false;

bool Ready() {
    return s_driver && s_driver->IsReady();
}

}  // namespace

CHwlAlienFX* HwlDriver() {
    return s_driver;
}

void HwlSetLibraryName(const char* name) {
    StrCopy(s_libraryName, name ? name : "", sizeof(s_libraryName));
}

const char* HwlGetLibraryName() {
    return s_libraryName;
}

bool HwlIsAvailable() {
    return CHwlAlienFX::IsAvailable();
}

bool HwlStartup() {
    s_driver = new CHwlAlienFX;
    if (!s_driver->Initialize()) {
        delete s_driver;
        s_driver = nullptr;
        return false;
    }
    return s_driver->IsReady();
}

bool HwlIsReady() {
    return Ready();
}

void HwlShutdown() {
    if (!s_driver)
        return;
    s_driver->Release();
    delete s_driver;
    s_driver = nullptr;
}

void HwlDeviceListInit(HwlDeviceList* list) {
    std::memset(list, 0, sizeof(*list));
}

u32 HwlGetNumDevices(u32* count) {
    if (!Ready())
        return HWL_RESULT_NO_DRIVER;
    return s_driver->GetDeviceCount(count);
}

bool HwlEnumerate(HwlDeviceList* list) {
    if (!Ready() || !list)
        return false;
    u32 reported = 0;
    if (s_driver->GetDeviceCount(&reported) != 0)
        return false;
    if (reported > HWL_MAX_DEVICES) {
        // The list has room for no more; the rest of the devices stay dark.
        if (!s_warnedDevices)
            LogWrite(LOG_ERROR, "Lighting driver reports %u devices, keeping %u", reported,
                     HWL_MAX_DEVICES);
        s_warnedDevices = true;
        reported = HWL_MAX_DEVICES;
    }
    list->deviceCount = reported;
    for (u32 d = 0; d < list->deviceCount; ++d) {
        HwlDevice& device = list->devices[d];
        if (!Ready())
            return false;
        if (s_driver->GetDeviceDescription(d, device.description, HWL_DESCRIPTION_BYTES,
                                           &device.type) != 0)
            return false;
        device.description[HWL_DESCRIPTION_BYTES - 1] = 0;
        if (!Ready())
            return false;
        u32 lights = 0;
        const u32 result = s_driver->GetLightCount(d, &lights);
        if (lights > HWL_MAX_LIGHTS) {
            if (!s_warnedLights)
                LogWrite(LOG_ERROR, "Lighting device %u reports %u lights, keeping %u", d, lights,
                         HWL_MAX_LIGHTS);
            s_warnedLights = true;
            lights = HWL_MAX_LIGHTS;
        }
        device.lightCount = lights;
        if (result != 0)
            return false;
        for (u32 l = 0; l < device.lightCount; ++l) {
            HwlLight& light = device.lights[l];
            light.device = d;
            light.light = l;
            if (!Ready())
                return false;
            if (s_driver->GetLightColor(d, l, &light.color) != 0)
                return false;
            if (!Ready())
                return false;
            if (s_driver->GetLightDescription(d, l, light.description, HWL_DESCRIPTION_BYTES) != 0)
                return false;
            light.description[HWL_DESCRIPTION_BYTES - 1] = 0;
        }
    }
    return true;
}

bool HwlFindLight(HwlDeviceList* list, const char* deviceName, const char* lightName,
                  HwlLight** out) {
    if (!Ready() || !list || !lightName)
        return false;
    const u32 devices = list->deviceCount < HWL_MAX_DEVICES ? list->deviceCount : HWL_MAX_DEVICES;
    for (u32 d = 0; d < devices; ++d) {
        HwlDevice& device = list->devices[d];
        if (deviceName && StrCmp(deviceName, device.description) != 0)
            continue;
        const u32 lights = device.lightCount < HWL_MAX_LIGHTS ? device.lightCount : HWL_MAX_LIGHTS;
        for (u32 l = 0; l < lights; ++l) {
            if (StrCmp(device.lights[l].description, lightName) == 0) {
                *out = &device.lights[l];
                return true;
            }
        }
    }
    return false;
}

void HwlSetAllColor(ColorBgra color) {
    if (Ready())
        s_driver->SetAllLights(color.r, color.g, color.b, color.a);
}

u32 HwlSetLightColor(u32 device, u32 light, ColorBgra color) {
    if (!Ready())
        return HWL_RESULT_NO_DRIVER;
    return s_driver->SetLightColor(device, light, color);
}

void HwlUpdate() {
    if (Ready())
        s_driver->Update();
}
