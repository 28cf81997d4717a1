// Fuzz target: the enciphered stream. The first byte chooses what the rest is:
//   bit 0 clear: the deciphered stream itself (block frames and LZ4 blocks as they come);
//   bit 0 set:   a plain message stream, cut into blocks (sizes from the next bytes) that this
//                target compresses with liblz4, so that unpacking and the ring are reached.
// The stream is enciphered under a fixed key, as the server would, and dispatched twice to fresh
// connections: in one piece, and in pieces cut where the input says. Both must see the same
// messages and end the same way; valid blocks never fail to decode.
#include "Core/Platform/Error.h"
#include "Services/Msg/Msg.h"
#include "Services/Msg/Testing/MsgConnSchemas.h"

#include <lz4.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const u8 s_serverSeed[MSG_SEED_BYTES] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23,
                                         0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x11, 0x22, 0x33, 0x44};
int s_marker = 0;

bool Setup() {
    MsgConnSchemas::Register();
    return true;
}

// A connection made enciphered by an encrypt reply; its key material is zero, so its key is the
// server seed.
MsgConn* Enciphered() {
    MsgConn* conn = MsgConnCreate(nullptr, MSG_PROTOCOL_GAME, MSGCONN_MODE_CLIENT_START);
    if (!conn)
        __builtin_trap();
    u8 reply[MSG_RAW_ENCRYPT_BYTES] = {MSG_RAW_ENCRYPT, MSG_RAW_ENCRYPT_BYTES};
    std::memcpy(reply + 2, s_serverSeed, MSG_SEED_BYTES);
    if (!MsgConnDispatch(conn, reply, sizeof(reply), nullptr).IsSuccess() ||
        MsgConnGetMode(conn) != MSGCONN_MODE_ENCRYPTED)
        __builtin_trap();
    return conn;
}

struct Outcome {
    std::vector<std::string> seen;
    std::string end;
};

Outcome Play(const std::vector<u8>& stream, const std::vector<size_t>& cuts) {
    MsgConn* conn = Enciphered();
    MsgConnSchemas::Clear(&s_marker);
    struct {
        void* first;
    } context{&s_marker};
    Outcome outcome;
    size_t at = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const size_t end = i < cuts.size() ? cuts[i] : stream.size();
        std::vector<u8> piece(stream.begin() + long(at), stream.begin() + long(end));
        at = end;
        const MsgError err = MsgConnDispatch(conn, piece.data(), u32(piece.size()), &context);
        if (!err.IsSuccess()) {
            outcome.end = std::string(err.text) + "/" + err.function + "/" + std::to_string(err.msgId);
            break;
        }
    }
    outcome.seen = MsgConnSchemas::Seen();
    MsgConnDestroy(conn, false, 0);
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    static const bool s_ready = Setup();
    (void)s_ready;
    if (size < 2 || size > 0x10000)
        return 0;
    const u8 mode = data[0];
    const u8 cutStep = data[1];
    data += 2;
    size -= 2;

    std::vector<u8> stream;
    const bool framed = mode & 1;
    if (!framed) {
        stream.assign(data, data + size);
    } else {
        // Blocks of 1 + (next byte * 4) plain bytes each.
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
    }
    MsgRc4State cipher;
    MsgRc4Init(&cipher, s_serverSeed, MSG_SEED_BYTES);
    MsgRc4Process(&cipher, stream.data(), u32(stream.size()));

    std::vector<size_t> cuts;
    for (size_t p = 1 + cutStep % 97; cutStep && p < stream.size(); p += 1 + cutStep % 97)
        cuts.push_back(p);
    const Outcome whole = Play(stream, {});
    const Outcome pieces = Play(stream, cuts);
    if (whole.seen != pieces.seen || whole.end != pieces.end)
        __builtin_trap();
    if (framed && whole.end.find("MsgConnDecompress") != std::string::npos)
        __builtin_trap();
    return 0;
}
