// Fuzz target: any bytes as a GAE_SRV_VO_KEYS message through the message layer's unpacking,
// then the receive function on a context.
#include "Game/AssetEncryption/AssetEncryption.h"

#include "Core/Platform/Prop.h"
#include "Services/Msg/Msg.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static PropContext* s_props = [] {
        PropContext* props = PropContextCreate(0);
        PropContextSet(props);
        return props;
    }();
    (void)s_props;
    CMsgBuffer buffer;
    if (const void* msg = buffer.Unpack(s_gaeSrvVoKeys, data, uint32_t(size)))
        RecvVoKeys(nullptr, msg);
    return 0;
}
