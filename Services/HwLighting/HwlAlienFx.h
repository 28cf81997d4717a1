// Services/HwLighting/HwlAlienFx.h
// The lighting driver over the vendor library, loaded once for all drivers and counted. Every
// operation but Initialize and IsReady does nothing without the ready flag (results then 1).
// Not thread-safe; the front serialises.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Common/MathTypes.h"

// The library's colour record: red, green, blue, brightness.
struct LfxColor {
    u8 red, green, blue, brightness;
};
struct LfxPosition {
    u8 x, y, z;
};

class CHwlAlienFX {
public:
    CHwlAlienFX() = default;
    virtual ~CHwlAlienFX() = default;
    CHwlAlienFX(const CHwlAlienFX&) = delete;
    CHwlAlienFX& operator=(const CHwlAlienFX&) = delete;

    virtual bool Initialize();
    virtual bool IsReady() const;
    virtual void Release();
    // Colour word d << 24 | a << 16 | b << 8 | c to every location.
    virtual void SetAllLights(u8 a, u8 b, u8 c, u8 d);
    virtual void SetAllLightsAction(u32 action, u8 a, u8 b, u8 c, u8 d);
    virtual void Reset();
    virtual void Update();
    virtual void UpdateDefault();
    virtual u32 GetDeviceCount(u32* count);
    virtual u32 GetDeviceDescription(u32 device, char* text, u32 textBytes, u32* type);
    virtual u32 GetLightCount(u32 device, u32* numLights);
    virtual u32 GetLightDescription(u32 device, u32 light, char* text, u32 textBytes);
    virtual u32 GetLightLocation(u32 device, u32 light, LfxPosition* location);
    virtual u32 GetLightColor(u32 device, u32 light, ColorBgra* color);
    virtual u32 SetLightColor(u32 device, u32 light, ColorBgra color);

    static bool IsAvailable();

private:
    friend void HwlTestingSetReady(bool ready);
    bool m_ready = false;
};

// The process-wide driver, null while none runs.
CHwlAlienFX* HwlDriver();
