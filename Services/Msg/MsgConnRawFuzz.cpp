// Fuzz target: the handshake's raw dispatch. A fresh client connection takes the input in pieces
// (their count from the first byte). Whatever comes: a failure closes the connection for good,
// the connect procedure runs at most once, and a connection that became enciphered got there
// through it (one whole encrypt reply).
#include "Core/Platform/Error.h"
#include "Services/Msg/Msg.h"
#include "Services/Msg/Testing/MsgConnSchemas.h"

#include <cstring>
#include <vector>

namespace {

u32 s_connects = 0;
MsgError CountConnect(void*, const u32*) {
    ++s_connects;
    return MsgError{};
}

// A small group (2^61 - 1) keeps the key exchange of every input cheap; the handshake does not
// care about the group's size.
u8 s_params[MSG_KEY_PARAMS_BYTES];

bool Setup() {
    MsgConnSchemas::Register();
    MsgKeyParams params;
    params.kind = MSG_KEY_KIND;
    params.generator = 3;
    const u64 modulus = (u64(1) << 61) - 1;
    for (u32 i = 0; i < 8; ++i) {
        params.modulus[i] = u8(modulus >> (8 * i));
        params.serverPublic[i] = u8(0x1234567890ABCDEFull >> (8 * i));
    }
    MsgKeyParamsWrite(params, s_params);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    static const bool s_ready = Setup();
    (void)s_ready;
    if (size < 1 || size > 4096)
        return 0;
    const u8 seed[4] = {9, 9, 9, 9};
    MsgConn* conn = MsgConnCreateClient(nullptr, MSG_PROTOCOL_GAME, CountConnect, sizeof(s_params),
                                        s_params, sizeof(seed), seed);
    if (!conn)
        __builtin_trap();
    const u32 pieces = 1 + data[0] % 4;
    const std::vector<u8> input(data + 1, data + size);
    s_connects = 0;
    MsgConnSchemas::Clear(nullptr);
    size_t at = 0;
    bool failed = false;
    for (u32 i = 0; i < pieces; ++i) {
        const size_t n = i + 1 == pieces ? input.size() - at : (input.size() - at) / 2;
        // Each piece in a block of its own size, so a read past it is caught.
        std::vector<u8> piece(input.begin() + long(at), input.begin() + long(at + n));
        const MsgError err = MsgConnDispatch(conn, piece.data(), u32(piece.size()), nullptr);
        at += n;
        if (failed && (err.IsSuccess() || std::strcmp(err.text, "msgConn already closed")))
            __builtin_trap();
        failed |= !err.IsSuccess();
    }
    if (s_connects > 1)
        __builtin_trap();
    if (MsgConnGetMode(conn) == MSGCONN_MODE_ENCRYPTED && s_connects != 1)
        __builtin_trap();
    MsgConnDestroy(conn, false, 0);
    return 0;
}
