// Engine/Gr/GrDdi.cpp
#include "Engine/Gr/GrDdi.h"

#include <atomic>

namespace {
std::atomic<IGrDeviceLink*> s_link{nullptr};
}

void GrDeviceLinkSet(IGrDeviceLink* link) {
    s_link.store(link, std::memory_order_release);
}

IGrDeviceLink* GrDeviceLinkGet() {
    return s_link.load(std::memory_order_acquire);
}

bool GrDeviceLinkSubmit(const void* records, u32 bytes) {
    IGrDeviceLink* link = GrDeviceLinkGet();
    if (!link || !link->IsAvailable())
        return false;
    link->Submit(records, bytes);
    return true;
}
