// The one reference to the graphics device that the interactive context keeps alive.
#include "Core/Basics/Assert.h"
#include "Engine/Event/Event.h"

#include <atomic>

namespace {
std::atomic<IEvtGrDevice*> s_grDevice{nullptr};
}  // namespace

void EvtGrSetDevice(IEvtGrDevice* device) {
    ASSERT(device);
    ASSERT(!s_grDevice);
    if (!device || s_grDevice)
        return;
    device->AddRef();
    s_grDevice = device;
    EvtSetDestroyHook(EvtGrReleaseDevice);
    if (!device->FlushAndWait())
        ASSERT_TEXT(false, "Failed to validate Gr device");
}

void EvtGrReleaseDevice() {
    IEvtGrDevice* device = s_grDevice.exchange(nullptr);
    ASSERT_TEXT(device, "s_grDevice");
    if (device)
        device->Release();
}

IEvtGrDevice* EvtGrGetDevice() {
    return s_grDevice;
}
