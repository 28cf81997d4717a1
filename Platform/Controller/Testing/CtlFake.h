// Platform/Controller/Testing/CtlFake.h
// A provider with a fake tablet, device and pad library that record their calls.
#pragma once

#include "Platform/Controller/Controller.h"

#include <cstring>
#include <string>
#include <vector>

namespace CtlTest {

class CFakeTablet final : public ITabletLibrary {
public:
    bool present = true;
    std::u16string deviceName = u"WACOM Intuos";
    CtlTabletAxis pressure{0, 1023, 0, 0};
    std::vector<u64> opened;   // contexts handed out
    std::vector<u64> closed;
    CtlTabletContext lastContext{};
    WndObject* lastWindow = nullptr;
    CtlTabletPacket packet{};
    bool packetOk = true;
    u64 next = 100;

    u32 Info(u32 category, u32 index, void* out) override {
        if (category == 0 && index == 0)
            return present ? 1 : 0;
        if (category == CTL_WTI_DEVICES && index == CTL_DVC_NAME) {
            if (out) {
                auto* dst = static_cast<wchar*>(out);
                const size_t n = std::min<size_t>(deviceName.size(), CTL_TABLET_NAME_CHARS - 1);
                std::memcpy(dst, deviceName.data(), n * sizeof(wchar));
            }
            return u32((deviceName.size() + 1) * sizeof(wchar));
        }
        if (category == CTL_WTI_DEVICES && index == CTL_DVC_NPRESSURE) {
            if (out)
                std::memcpy(out, &pressure, sizeof(pressure));
            return sizeof(pressure);
        }
        if (category == CTL_WTI_DEFCONTEXT) {
            if (out) {
                CtlTabletContext context{};
                context.options = 0x100;
                std::memcpy(out, &context, sizeof(context));
            }
            return sizeof(CtlTabletContext);
        }
        return 0;
    }
    u64 Open(WndObject* window, const CtlTabletContext* context, bool) override {
        lastContext = *context;
        lastWindow = window;
        opened.push_back(next);
        return next++;
    }
    bool Close(u64 context) override {
        closed.push_back(context);
        return true;
    }
    bool Packet(u64, u32, CtlTabletPacket* out) override {
        if (!packetOk)
            return false;
        *out = packet;
        return true;
    }
};

class CFakePads final : public IPadLibrary {
public:
    u32 GetState(u32, CtlPadState* state) override {
        *state = {};
        return 0;
    }
    u32 SetState(u32, u16, u16) override { return 0; }
    u32 GetCapabilities(u32, u32, void*) override { return 0; }
    void Enable(bool) override { ++enables; }
    u32 enables = 0;
};

class CFakeDevices final : public IDeviceLibrary {
public:
    u32 Create(void*, u32, const void*, void** out, void*) override {
        if (out)
            *out = nullptr;
        return 0;
    }
};

class CFakeProvider final : public ICtlProvider {
public:
    CFakeTablet tablet;
    CFakePads pads;
    CFakeDevices devices;
    bool hasTablet = true, hasPads = true, hasDevices = true;
    std::vector<const void*> freed;
    u32 tabletLoads = 0;

    ITabletLibrary* LoadTablet() override {
        ++tabletLoads;
        return hasTablet ? &tablet : nullptr;
    }
    IDeviceLibrary* LoadDevices() override { return hasDevices ? &devices : nullptr; }
    IPadLibrary* LoadPads() override { return hasPads ? &pads : nullptr; }
    void Free(const void* library) override { freed.push_back(library); }
};

}  // namespace CtlTest
