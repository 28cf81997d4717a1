#include "Services/HwLighting/HwlAlienFx.h"

#include "Core/Basics/Assert.h"
#include "Services/HwLighting/HwLighting.h"
#include "Services/HwLighting/HwlLibrary.h"

namespace {

using LfxVoidFn = u32 (*)();
using LfxLightFn = u32 (*)(u32 locationMask, u32 colour);
using LfxActionColorFn = u32 (*)(u32 locationMask, u32 action, u32 colour);
using LfxNumDevicesFn = u32 (*)(u32* count);
using LfxDeviceDescriptionFn = u32 (*)(u32 device, char* text, u32 textBytes, u8* type);
using LfxNumLightsFn = u32 (*)(u32 device, u32* count);
using LfxLightDescriptionFn = u32 (*)(u32 device, u32 light, char* text, u32 textBytes);
using LfxLightLocationFn = u32 (*)(u32 device, u32 light, LfxPosition* location);
using LfxGetLightColorFn = u32 (*)(u32 device, u32 light, LfxColor* colour);
using LfxSetLightColorFn = u32 (*)(u32 device, u32 light, const LfxColor* colour);

constexpr u32 LFX_ALL_LOCATIONS = 0x7FFFFFF;

struct LfxTable {
    LfxActionColorFn actionColor;
    LfxVoidFn initialize;
    LfxLightFn light;
    LfxVoidFn release;
    LfxVoidFn reset;
    LfxVoidFn update;
    LfxVoidFn updateDefault;
    LfxNumDevicesFn getNumDevices;
    LfxDeviceDescriptionFn getDeviceDescription;
    LfxNumLightsFn getNumLights;
    LfxLightDescriptionFn getLightDescription;
    LfxLightLocationFn getLightLocation;
    LfxGetLightColorFn getLightColor;
    LfxSetLightColorFn setLightColor;
};

void* s_dll = nullptr;
u32 s_loaded = 0;
LfxTable s_lfx{};

template <typename Fn>
bool Lookup(Fn* slot, const char* name) {
    void* symbol = HwlLibrarySymbol(s_dll, name);
    *slot = reinterpret_cast<Fn>(symbol);
    return symbol != nullptr;
}

bool LookupAll() {
    bool ok = true;
    ok &= Lookup(&s_lfx.actionColor, "LFX_ActionColor");
    ok &= Lookup(&s_lfx.initialize, "LFX_Initialize");
    ok &= Lookup(&s_lfx.light, "LFX_Light");
    ok &= Lookup(&s_lfx.release, "LFX_Release");
    ok &= Lookup(&s_lfx.reset, "LFX_Reset");
    ok &= Lookup(&s_lfx.update, "LFX_Update");
    ok &= Lookup(&s_lfx.updateDefault, "LFX_UpdateDefault");
    ok &= Lookup(&s_lfx.getNumDevices, "LFX_GetNumDevices");
    ok &= Lookup(&s_lfx.getDeviceDescription, "LFX_GetDeviceDescription");
    ok &= Lookup(&s_lfx.getNumLights, "LFX_GetNumLights");
    ok &= Lookup(&s_lfx.getLightDescription, "LFX_GetLightDescription");
    ok &= Lookup(&s_lfx.getLightLocation, "LFX_GetLightLocation");
    ok &= Lookup(&s_lfx.getLightColor, "LFX_GetLightColor");
    ok &= Lookup(&s_lfx.setLightColor, "LFX_SetLightColor");
    return ok;
}

void Unload() {
    ASSERT(s_loaded > 0);
    if (--s_loaded == 0) {
        ASSERT(s_dll != NULL);
        HwlLibraryClose(s_dll);
        s_dll = nullptr;
        s_lfx = LfxTable{};
    }
}

}  // namespace

bool CHwlAlienFX::Initialize() {
    if (m_ready)
        return true;
    if (s_loaded == 0) {
        s_dll = HwlLibraryOpen(HwlGetLibraryName());
        if (!s_dll)
            return false;
        if (!LookupAll()) {
            HwlLibraryClose(s_dll);
            s_dll = nullptr;
            s_lfx = LfxTable{};
            return false;
        }
    }
    ++s_loaded;
    if (s_lfx.initialize() == 0)
        m_ready = true;
    else
        Unload();
    return m_ready;
}

bool CHwlAlienFX::IsReady() const {
    return m_ready;
}

void CHwlAlienFX::Release() {
    if (!m_ready)
        return;
    s_lfx.release();
    m_ready = false;
    Unload();
}

void CHwlAlienFX::SetAllLights(u8 a, u8 b, u8 c, u8 d) {
    if (!m_ready)
        return;
    const u32 colour = u32(d) << 24 | u32(a) << 16 | u32(b) << 8 | u32(c);
    s_lfx.reset();
    s_lfx.light(LFX_ALL_LOCATIONS, colour);
    s_lfx.update();
}

void CHwlAlienFX::SetAllLightsAction(u32 action, u8 a, u8 b, u8 c, u8 d) {
    if (!m_ready)
        return;
    const u32 colour = u32(d) << 24 | u32(a) << 16 | u32(b) << 8 | u32(c);
    s_lfx.reset();
    s_lfx.actionColor(LFX_ALL_LOCATIONS, action, colour);
    s_lfx.update();
}

void CHwlAlienFX::Reset() {
    if (m_ready)
        s_lfx.reset();
}

void CHwlAlienFX::Update() {
    if (m_ready)
        s_lfx.update();
}

void CHwlAlienFX::UpdateDefault() {
    if (m_ready)
        s_lfx.updateDefault();
}

u32 CHwlAlienFX::GetDeviceCount(u32* count) {
    if (!m_ready)
        return 1;
    *count = 0;
    return s_lfx.getNumDevices(count);
}

u32 CHwlAlienFX::GetDeviceDescription(u32 device, char* text, u32 textBytes, u32* type) {
    if (!m_ready)
        return 1;
    u8 typeByte = 0;
    const u32 result = s_lfx.getDeviceDescription(device, text, textBytes, &typeByte);
    *type = typeByte;
    return result;
}

u32 CHwlAlienFX::GetLightCount(u32 device, u32* numLights) {
    if (!m_ready)
        return 1;
    ASSERT(numLights);
    *numLights = 0;
    return s_lfx.getNumLights(device, numLights);
}

u32 CHwlAlienFX::GetLightDescription(u32 device, u32 light, char* text, u32 textBytes) {
    if (!m_ready)
        return 1;
    return s_lfx.getLightDescription(device, light, text, textBytes);
}

u32 CHwlAlienFX::GetLightLocation(u32 device, u32 light, LfxPosition* location) {
    if (!m_ready)
        return 1;
    return s_lfx.getLightLocation(device, light, location);
}

u32 CHwlAlienFX::GetLightColor(u32 device, u32 light, ColorBgra* color) {
    if (!m_ready)
        return 1;
    LfxColor lfx{};
    const u32 result = s_lfx.getLightColor(device, light, &lfx);
    // Each channel to its own byte, so that a colour read and set again is unchanged.
    color->b = lfx.blue;
    color->g = lfx.green;
    color->r = lfx.red;
    color->a = lfx.brightness;
    return result;
}

u32 CHwlAlienFX::SetLightColor(u32 device, u32 light, ColorBgra color) {
    if (!m_ready)
        return 1;
    // The colour arrives as blue, green, red, alpha; the library takes red, green, blue first.
    const LfxColor lfx{color.r, color.g, color.b, color.a};
    return s_lfx.setLightColor(device, light, &lfx);
}

bool CHwlAlienFX::IsAvailable() {
    void* library = HwlLibraryOpen(HwlGetLibraryName());
    if (!library)
        return false;
    HwlLibraryClose(library);
    return true;
}
