#include "Engine/Gr/GrDevTex.h"

#include "Core/Basics/Assert.h"

namespace {
IGrDeviceTextures* s_device = nullptr;
}

void GrDevTexSet(IGrDeviceTextures* device) {
    s_device = device;
}

IGrDeviceTextures* GrDevTexGet() {
    ASSERT_OR_STOP(s_device, "s_activeDevice");
    return s_device;
}

u32 GrDeviceGetAccess() {
    return GrDevTexGet()->GetAccess();
}
