// The STS listener's first message over any bytes, fed in two reads at a split taken from the
// input: nothing asserts, and a ready message names a connection type and leaves its rest
// inside what was read.
#include "Services/InetMsg/InetMsg.h"
#include "Services/StsInetSocket/StsInetPrivate.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!size)
        return 0;
    const size_t split = size > 1 ? data[0] % size : 1;
    CInetMsg* msg = CInetMsg::Create(INET_MSG_ROOM, INET_MSG_GROWTH);
    std::vector<u8> kept;
    const u8* parts[] = {data + 1, data + split};
    const u32 lengths[] = {u32(split > 1 ? split - 1 : 0), u32(size - split)};
    for (int i = 0; i < 2; ++i) {
        StsInetDispatchData dispatch{};
        u32 rest = 0;
        dispatch.consumed = &rest;
        const u32 state = StsInetListenFeed(msg, &kept, lengths[i], parts[i], &dispatch);
        if (state == STS_LISTEN_MORE)
            continue;
        if (state == STS_LISTEN_READY) {
            if (!dispatch.accept.connType || dispatch.bytes > lengths[i] ||
                dispatch.data + dispatch.bytes != kept.data() + kept.size())
                abort();
        }
        break;
    }
    delete msg;
    return 0;
}
