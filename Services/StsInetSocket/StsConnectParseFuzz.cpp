// StsConnectParse over any first message: never asserts, and a success names a connection type.
#include "Services/InetMsg/InetMsg.h"
#include "Services/StsInetSocket/StsInetSocket.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<u8> bytes(data, data + size);
    CInetMsg* msg = CInetMsg::Create(INET_MSG_ROOM, INET_MSG_GROWTH);
    bool complete = false;
    u32 used = 0;
    if (msg->Feed(&complete, &used, bytes.data(), u32(bytes.size())) && complete) {
        StsInetAccept accept;
        if (StsConnectParse(msg, &accept) && !accept.connType)
            abort();
    }
    delete msg;
    return 0;
}
