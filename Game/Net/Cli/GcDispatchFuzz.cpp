// Fuzz target: the auth server's and the game server's messages after the handshake. The first
// byte chooses the protocol (bit 0: game); the rest is a plain message stream, cut into blocks of
// 1 + (next byte * 4) bytes that this target compresses with liblz4 and enciphers under the key
// of a fixed server seed, as the stand-in server would. The handlers run on an auth connection
// object without a socket, inside an event context, as on the client context thread.
#include "Core/Platform/Prop.h"
#include "Engine/Event/Event.h"
#include "Game/Net/Cli/GcPrivate.h"
#include "Services/Msg/Msg.h"

#include <lz4.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const u8 s_serverSeed[MSG_SEED_BYTES] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23,
                                         0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x11, 0x22, 0x33, 0x44};

EvtContext* s_eventContext = nullptr;

void Teardown() {
    GcAuthTestDropActive();
    Gc::AuthReset();
    PropContextSet(nullptr);
    EvtContextDestroy(s_eventContext);
}

EvtContext* Setup() {
    s_eventContext = EvtContextCreate(0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    PropContextSet(EvtContextGetProperty(s_eventContext));
    std::atexit(Teardown);
    return s_eventContext;
}

MsgConn* Enciphered(u32 protocol) {
    MsgConn* conn = MsgConnCreate(nullptr, protocol, MSGCONN_MODE_CLIENT_START);
    if (!conn)
        __builtin_trap();
    u8 reply[MSG_RAW_ENCRYPT_BYTES] = {MSG_RAW_ENCRYPT, MSG_RAW_ENCRYPT_BYTES};
    std::memcpy(reply + 2, s_serverSeed, MSG_SEED_BYTES);
    if (!MsgConnDispatch(conn, reply, sizeof(reply), nullptr).IsSuccess())
        __builtin_trap();
    return conn;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    static EvtContext* s_context = Setup();
    (void)s_context;
    if (size < 1 || size > 0x10000)
        return 0;
    const bool game = data[0] & 1;
    ++data;
    --size;
    std::vector<u8> stream;
    size_t at = 0;
    while (at < size) {
        const size_t want = 1 + size_t(data[at]) * 4;
        ++at;
        const size_t n = std::min(want, size - at);
        std::vector<char> block(size_t(LZ4_compressBound(int(n))) + 1);
        const int c = LZ4_compress_default(reinterpret_cast<const char*>(data + at), block.data(),
                                           int(n), int(block.size()));
        if (c <= 0 || c > 0xFFFF)
            __builtin_trap();
        stream.push_back(u8(c));
        stream.push_back(u8(c >> 8));
        stream.push_back(u8(n));
        stream.push_back(u8(n >> 8));
        stream.insert(stream.end(), block.begin(), block.begin() + c);
        at += n;
    }
    MsgRc4State cipher;
    MsgRc4Init(&cipher, s_serverSeed, MSG_SEED_BYTES);
    MsgRc4Process(&cipher, stream.data(), u32(stream.size()));

    GcApiResetForTests();
    Gc::AuthReset();
    Gc::GameReset();
    Gc::AccountReset();
    MsgConn* conn = Enciphered(game ? MSG_PROTOCOL_GAME : MSG_PROTOCOL_AUTH);
    void* context = game ? nullptr : GcAuthTestSetActive(1, false);
    u8 user[8] = {};
    MsgConnDispatch(conn, stream.data(), u32(stream.size()), game ? static_cast<void*>(user) : context);
    MsgConnDestroy(conn, false, 0);
    GcAuthTestDropActive();
    return 0;
}
