// Services/Msg/MsgConn.cpp
// The message connection's receiving side.
//
// [keys]       key-exchange parameters, the exchange, the connection's RC4
// [create]     creation, seed, connect packet, reset, destruction
// [handshake]  the raw packets before the connection is enciphered
// [stream]     deciphering, block decoding, cutting the plain stream into messages
//
// Streams: received bytes are deciphered in place inside the compressed stream, MSGCONN_DECIPHER_
// STEP bytes at a time, and decoded block by block into the plain stream, where messages are
// unpacked without copying. Only a message whose bytes are not all there yet is copied, into the
// ring, where it waits for the rest. During the handshake the compressed stream holds the raw
// packets until each is whole.
#include "Services/Msg/MsgConnPrivate.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Platform/Log.h"
#include "Services/Crypt/BigNum.h"
#include "Services/Crypt/Crypt.h"
#include "Services/IoSocket/IoSocket.h"

#include <lz4.h>

#include <cstring>

namespace {

constexpr u32 KEY_EXPONENT_BITS = 512;
constexpr u32 PLAIN_INITIAL_BYTES = 2920;

u16 Load16(const u8* p) {
    return u16(p[0] | p[1] << 8);
}

u32 Load32(const u8* p) {
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

// The built-in parameters: g = 2 and a 512-bit safe prime N, with the server's public value S.
// A deployment whose servers use other numbers configures them with MsgKeyParamsSet.
const u8 s_builtinModulus[MSG_KEY_NUMBER_BYTES] = {
    0x9F, 0x54, 0xD1, 0x5D, 0xC7, 0xC1, 0x8A, 0x0D, 0xFC, 0x22, 0xDB, 0xCA, 0xCE, 0x51, 0xAD, 0x8E,
    0x2F, 0xB5, 0x4C, 0x98, 0x41, 0x8A, 0xFB, 0x25, 0xC3, 0x03, 0xCD, 0x06, 0x0C, 0x9C, 0xC8, 0x79,
    0x3E, 0x67, 0x72, 0xE6, 0x66, 0xB3, 0x38, 0x76, 0x6A, 0x27, 0x7C, 0x3E, 0x3B, 0xF7, 0x56, 0xD8,
    0xC7, 0xAF, 0xB9, 0x10, 0x48, 0xC2, 0xDD, 0xB4, 0x56, 0x4B, 0xF9, 0x4B, 0xD2, 0xC4, 0xDE, 0xC7};
const u8 s_builtinServerPublic[MSG_KEY_NUMBER_BYTES] = {
    0x59, 0xCF, 0x54, 0xFD, 0x80, 0x4F, 0x73, 0xEE, 0x89, 0x98, 0x5E, 0xFE, 0xA6, 0xC8, 0xE7, 0x43,
    0x26, 0xD6, 0x83, 0x20, 0x6E, 0x5F, 0xA7, 0x35, 0x66, 0x5E, 0xC5, 0xF0, 0x22, 0x58, 0x74, 0xFE,
    0x62, 0x7F, 0x51, 0x03, 0x3D, 0xEF, 0xFF, 0x28, 0xD6, 0x6C, 0x9A, 0x92, 0xEA, 0xEF, 0x27, 0x15,
    0x9B, 0x4D, 0x56, 0x63, 0xF7, 0x2F, 0xED, 0x0C, 0x0A, 0xCC, 0x3A, 0xEA, 0x34, 0x38, 0x26, 0x52};
constexpr u32 BUILTIN_GENERATOR = 2;

struct KeyParamsBlock {
    u8 bytes[MSG_KEY_PARAMS_BYTES];
};

KeyParamsBlock MakeBuiltin() {
    MsgKeyParams params;
    params.kind = MSG_KEY_KIND;
    params.generator = BUILTIN_GENERATOR;
    std::memcpy(params.modulus, s_builtinModulus, MSG_KEY_NUMBER_BYTES);
    std::memcpy(params.serverPublic, s_builtinServerPublic, MSG_KEY_NUMBER_BYTES);
    KeyParamsBlock block;
    MsgKeyParamsWrite(params, block.bytes);
    return block;
}

// Configured at start-up, before connections are made; read afterwards.
KeyParamsBlock s_keyParams = MakeBuiltin();

MsgError Fail(const char* text, const char* function, u32 line, const MsgConn* conn) {
    return MsgErrorMake(text, function, __FILE__, line, conn ? conn->msgId : 0,
                        conn ? conn->prevMsgId : 0);
}

// Zeroes secrets in a way the compiler keeps even right before the memory is freed.
void Wipe(void* data, size_t bytes) {
    volatile u8* p = static_cast<volatile u8*>(data);
    while (bytes--)
        *p++ = 0;
}

void Store32(u8* p, u32 v) {
    p[0] = u8(v);
    p[1] = u8(v >> 8);
    p[2] = u8(v >> 16);
    p[3] = u8(v >> 24);
}

}  // namespace

// =============================================================================================
// [keys]
// =============================================================================================
bool MsgKeyParamsRead(const u8* bytes, u32 count, MsgKeyParams* out) {
    ASSERT_TEXT(out, "out");
    if (!out || !bytes || count != MSG_KEY_PARAMS_BYTES)
        return false;
    out->kind = Load32(bytes);
    out->generator = Load32(bytes + 4);
    std::memcpy(out->modulus, bytes + 8, MSG_KEY_NUMBER_BYTES);
    std::memcpy(out->serverPublic, bytes + 8 + MSG_KEY_NUMBER_BYTES, MSG_KEY_NUMBER_BYTES);
    return true;
}

void MsgKeyParamsWrite(const MsgKeyParams& params, u8 out[MSG_KEY_PARAMS_BYTES]) {
    Store32(out, params.kind);
    Store32(out + 4, params.generator);
    std::memcpy(out + 8, params.modulus, MSG_KEY_NUMBER_BYTES);
    std::memcpy(out + 8 + MSG_KEY_NUMBER_BYTES, params.serverPublic, MSG_KEY_NUMBER_BYTES);
}

const u8* MsgKeyParamsGet(u32* bytes) {
    if (bytes)
        *bytes = MSG_KEY_PARAMS_BYTES;
    return s_keyParams.bytes;
}

bool MsgKeyParamsSet(u32 bytes, const u8* params) {
    const u8 seed[4] = {1, 0, 0, 0};
    CBigNum shared, publicValue;
    if (!MsgKeyExchange(bytes, params, sizeof(seed), seed, &shared, &publicValue))
        return false;
    std::memcpy(s_keyParams.bytes, params, MSG_KEY_PARAMS_BYTES);
    return true;
}

bool MsgKeyExchange(u32 paramsBytes, const u8* params, u32 seedBytes, const u8* seed,
                    CBigNum* shared, CBigNum* publicValue) {
    ASSERT_TEXT(shared && publicValue, "shared && publicValue");
    if (!shared || !publicValue)
        return false;
    shared->SetU32(0);
    publicValue->SetU32(0);
    MsgKeyParams p;
    if (!MsgKeyParamsRead(params, paramsBytes, &p) || p.kind != MSG_KEY_KIND)
        return false;
    CBigNum modulus(MSG_KEY_NUMBER_BYTES, p.modulus);
    CBigNum serverPublic(MSG_KEY_NUMBER_BYTES, p.serverPublic);
    CBigNum seedNumber(seed ? seedBytes : 0, seed);
    // Numbers that would make the exchange a contract breach (a zero modulus or seed) or give a
    // key anyone knows.
    if (modulus.CompareU32(1) <= 0 || !p.generator || serverPublic.IsZero() ||
        seedNumber.IsZero())
        return false;
    CBigNum exponent;
    exponent.SetRandomBits(KEY_EXPONENT_BITS, &seedNumber);
    shared->ModExp(serverPublic, exponent, modulus);
    publicValue->ModExpU32(p.generator, exponent, modulus);
    exponent.Wipe();
    seedNumber.Wipe();
    return true;
}

void MsgRc4Init(MsgRc4State* state, const u8* key, u32 keyBytes) {
    ASSERT_TEXT(state, "state");
    ASSERT_TEXT(keyBytes <= MSG_SEED_BYTES, "init");
    if (!state)
        return;
    if (keyBytes > MSG_SEED_BYTES)
        keyBytes = MSG_SEED_BYTES;
    u8 padded[MSG_SEED_BYTES] = {};
    for (u32 k = 0; k < keyBytes; ++k)
        padded[k] ^= key[k];
    CByteArray mixed;
    CryptMixKey20(MSG_SEED_BYTES, padded, &mixed);
    state->i = state->j = 0;
    for (u32 k = 0; k < 256; ++k)
        state->s[k] = u8(k);
    u8 j = 0;
    for (u32 k = 0; k < 256; ++k) {
        j = u8(j + state->s[k] + mixed[k % MSG_SEED_BYTES]);
        const u8 t = state->s[k];
        state->s[k] = state->s[j];
        state->s[j] = t;
    }
    Wipe(padded, sizeof(padded));
    Wipe(mixed.Ptr(), mixed.Count());
}

void MsgRc4Process(MsgRc4State* state, u8* data, u32 bytes) {
    u8 i = u8(state->i), j = u8(state->j);
    u8* s = state->s;
    for (u32 k = 0; k < bytes; ++k) {
        i = u8(i + 1);
        const u8 si = s[i];
        j = u8(j + si);
        const u8 sj = s[j];
        s[i] = sj;
        s[j] = si;
        data[k] ^= s[u8(si + sj)];
    }
    state->i = i;
    state->j = j;
}

// =============================================================================================
// [create]
// =============================================================================================
namespace {

// Builds the key material from the stored seed and sends {0, length, B}. False when the
// parameters cannot serve an exchange.
bool SendConnect(MsgConn* conn, u32 paramsBytes, const u8* params) {
    CBigNum shared, publicValue;
    if (!MsgKeyExchange(paramsBytes, params, MSG_SEED_BYTES, conn->keyMaterial, &shared,
                        &publicValue))
        return false;
    std::memset(conn->keyMaterial, 0, sizeof(conn->keyMaterial));
    u32 sharedBytes = 0;
    const u8* sharedLe = shared.GetBytes(&sharedBytes);
    if (sharedBytes)
        std::memcpy(conn->keyMaterial, sharedLe, sharedBytes < MSG_SEED_BYTES ? sharedBytes : MSG_SEED_BYTES);
    shared.Wipe();

    u32 publicBytes = 0;
    const u8* publicLe = publicValue.GetBytes(&publicBytes);
    // B < N < 2^512: at most 64 bytes, a whole number of limbs.
    ASSERT_TEXT(publicBytes <= MSG_KEY_NUMBER_BYTES && publicBytes % 4 == 0,
                "bytes <= 64 && (bytes % sizeof(dword)) == 0");
    if (publicBytes > MSG_KEY_NUMBER_BYTES)
        return false;
    if (conn->socket) {
        u8 packet[2 + MSG_KEY_NUMBER_BYTES];
        packet[0] = u8(MSG_RAW_CONNECT);
        packet[1] = u8(publicBytes + 2);
        if (publicBytes)
            std::memcpy(packet + 2, publicLe, publicBytes);
        IoSocketSend(conn->socket, packet, publicBytes + 2);
    }
    return true;
}

}  // namespace

MsgConn* MsgConnCreate(CIoSocket* socket, u32 protocolKey, u32 mode) {
    u32 bound = 0;
    CMsgChannel* channel = MsgChannelAcquire(protocolKey, mode ? 0 : 1, &bound);
    if (!channel)
        return nullptr;
    MsgConn* conn = new MsgConn;
    conn->ringSize = 2 * bound + 2;
    conn->ring = static_cast<u8*>(MemAlloc(conn->ringSize, true));
    conn->heap = MsgPropGetHeap();
    if (!conn->heap) {
        MsgHeapInit(&conn->ownHeap, MSG_PROP_HEAP_MIN_BLOCK);
        conn->heap = &conn->ownHeap;
        conn->flags |= MSGCONN_FLAG_OWN_HEAP;
    }
    conn->socket = socket;
    conn->protocolKey = protocolKey;
    conn->channel = channel;
    conn->mode = mode;
    conn->plain.Reserve(PLAIN_INITIAL_BYTES);
    MsgConnReset(conn);
    return conn;
}

MsgConn* MsgConnCreateClient(CIoSocket* socket, u32 protocolKey, MsgConnConnectProc proc,
                             u32 keyParamsBytes, const u8* keyParams, u32 seedBytes,
                             const u8* seed) {
    MsgConn* conn = MsgConnCreate(socket, protocolKey, MSGCONN_MODE_CLIENT_START);
    if (!conn) {
        LogWrite(LOG_ERROR, "MsgConnCreateClient: no channel for protocol %u", protocolKey);
        return nullptr;
    }
    conn->connectProc = proc;
    MsgConnSetSeed(conn, seedBytes, seed);
    // Without a usable exchange the key would be all zero, or the cleartext server seed: no
    // connection at all is better than that.
    if (!SendConnect(conn, keyParamsBytes, keyParams)) {
        LogWrite(LOG_ERROR, "MsgConnCreateClient: key parameters refused (%u bytes)",
                 keyParamsBytes);
        MsgConnDestroy(conn, false, 0);
        return nullptr;
    }
    return conn;
}

void MsgConnSetSeed(MsgConn* conn, u32 seedBytes, const u8* seed) {
    ASSERT_TEXT(conn, "mc");
    if (!conn)
        return;
    std::memset(conn->keyMaterial, 0, sizeof(conn->keyMaterial));
    if (!seedBytes || !seed) {
        EntropyPoolMix(MSG_SEED_BYTES, conn->keyMaterial);
        return;
    }
    if (seedBytes <= MSG_SEED_BYTES)
        ASSERT_TEXT(seedBytes % 4 == 0, "(seedBytes % sizeof(dword)) == 0");
    u32 bytes = seedBytes & ~3u;
    if (bytes > MSG_SEED_BYTES)
        bytes = MSG_SEED_BYTES;
    std::memcpy(conn->keyMaterial, seed, bytes);
}

void MsgConnReset(MsgConn* conn) {
    ASSERT_TEXT(conn, "mc");
    if (!conn)
        return;
    conn->closeReason = MSGCONN_CLOSE_NONE;
    conn->msgId = conn->prevMsgId = 0xFFFFFFFF;
    conn->pending = nullptr;
    conn->sendPos = 0;
    conn->compressed.SetCount(0);
    conn->compressedRead = 0;
    conn->plain.SetCount(0);
    conn->plainRead = 0;
    conn->ringHeld = 0;
    conn->flags |= MSGCONN_FLAG_OPEN | MSGCONN_FLAG_SEND;
}

void MsgConnDestroy(MsgConn* conn, bool closeSocket, u32 playerId) {
    if (!conn)
        return;
    MsgChannelRelease(conn->channel);
    if (closeSocket && conn->socket)
        IoSocketDestroy(conn->socket);
    if (playerId)
        MsgPropUnregisterConn(conn, playerId);
    if (conn->flags & MSGCONN_FLAG_OWN_HEAP)
        MsgHeapDestroy(&conn->ownHeap);
    conn->sendLink.Unlink();
    MemFree(conn->ring);
    // Key material, cipher states and what was sent and received go with the record.
    Wipe(conn->keyMaterial, sizeof(conn->keyMaterial));
    Wipe(conn->recvCipher.s, sizeof(conn->recvCipher.s));
    Wipe(conn->sendCipher.s, sizeof(conn->sendCipher.s));
    Wipe(conn->sendBuffer, sizeof(conn->sendBuffer));
    delete conn;
}

u32 MsgConnGetMode(const MsgConn* conn) {
    return conn ? conn->mode : 0;
}

CIoSocket* MsgConnGetSocket(const MsgConn* conn) {
    return conn ? conn->socket : nullptr;
}

void MsgConnGetCloseReason(const MsgConn* conn, u32* reason, u32* lastMsgId) {
    ASSERT_TEXT(conn, "mc");
    ASSERT_TEXT(reason, "reason");
    ASSERT_TEXT(lastMsgId, "lastMsgId");
    if (!conn || !reason || !lastMsgId)
        return;
    *reason = conn->closeReason;
    *lastMsgId = conn->msgId;
}

// =============================================================================================
// [handshake]
// =============================================================================================
namespace Msg::Raw {

MsgError RecvInvalid(MsgConn* conn, void*, const u8*) {
    return Fail("RecvInvalid", "Msg::Raw::RecvInvalid", __LINE__, conn);
}

MsgError ClientRecvEncrypt(MsgConn* conn, void* context, const u8* packet) {
    if (conn->mode != MSGCONN_MODE_CLIENT_START)
        return Fail("!MSGCONN_MODE_CLIENT_START", "Msg::Raw::ClientRecvEncrypt", __LINE__, conn);
    if (packet[1] != MSG_RAW_ENCRYPT_BYTES)
        return Fail("Connect packet too small", "Msg::Raw::ClientRecvEncrypt", __LINE__, conn);
    u8 key[MSG_SEED_BYTES];
    for (u32 k = 0; k < MSG_SEED_BYTES; ++k)
        key[k] = conn->keyMaterial[k] ^ packet[2 + k];
    conn->mode = MSGCONN_MODE_ENCRYPTED;
    MsgRc4Init(&conn->recvCipher, key, MSG_SEED_BYTES);
    conn->sendCipher = conn->recvCipher;
    Wipe(key, sizeof(key));
    const u32 status[2] = {MSGCONN_STATUS_OK0, MSGCONN_STATUS_OK1};
    return conn->connectProc ? conn->connectProc(context, status) : MsgError{};
}

MsgError ClientRecvError(MsgConn* conn, void* context, const u8* packet) {
    if (conn->mode != MSGCONN_MODE_CLIENT_START)
        return Fail("!MSGCONN_MODE_CLIENT_START", "Msg::Raw::ClientRecvError", __LINE__, conn);
    if (packet[1] < MSG_RAW_ERROR_MIN_BYTES)
        return Fail("Connect packet too small", "Msg::Raw::ClientRecvError", __LINE__, conn);
    const u32 status[2] = {Load32(packet + 2), Load32(packet + 6)};
    if (conn->connectProc)
        conn->connectProc(context, status);
    return Fail("ClientRecvError", "Msg::Raw::ClientRecvError", __LINE__, conn);
}

}  // namespace Msg::Raw

namespace {

using RawHandler = MsgError (*)(MsgConn*, void*, const u8*);
const RawHandler s_rawHandlers[MSG_RAW_TYPES] = {
    Msg::Raw::RecvInvalid, Msg::Raw::ClientRecvEncrypt, Msg::Raw::ClientRecvError};

MsgError DispatchFailed(MsgConn* conn, u32 line, const MsgError& inner) {
    if (inner.text)
        LogWrite(LOG_ERROR, "MsgConnDispatch: handshake packet refused (%s)", inner.text);
    return Fail("Raw dispatch failed", "MsgConnDispatch", line, conn);
}

// Takes the raw packets of the held bytes while the handshake runs; a packet cut short waits for
// the rest. Success leaves in the held bytes what follows the packets.
MsgError DispatchRaw(MsgConn* conn, void* context) {
    TArray<u8>& held = conn->compressed;
    while (conn->mode != MSGCONN_MODE_ENCRYPTED) {
        const u32 left = held.Count() - conn->compressedRead;
        const u8* packet = held.Ptr() + conn->compressedRead;
        if (left < 2)
            return MsgError{};
        const u32 type = packet[0];
        const u32 length = packet[1];
        if (type >= MSG_RAW_TYPES || length < 2)
            return DispatchFailed(conn, __LINE__, MsgError{});
        if (length > left)
            return MsgError{};
        const MsgError err = s_rawHandlers[type](conn, context, packet);
        if (!err.IsSuccess())
            return DispatchFailed(conn, __LINE__, err);
        MsgPerfAdd(MSG_PERF_DECODED, length);
        conn->compressedRead += length;
    }
    return MsgError{};
}

// Empties a stream whose bytes have all been read, so that appends start at its front.
void Compact(TArray<u8>* stream, u32* read) {
    if (*read && *read == stream->Count()) {
        stream->SetCount(0);
        *read = 0;
    }
}

}  // namespace

// =============================================================================================
// [stream]
// =============================================================================================
namespace {

bool CallHandler(const MsgChannelRecvEntry* entry, void* context, const void* message) {
    void* arg = context;
    if (entry->dispatchType == MSG_DISPATCH_STANDARD) {
        arg = nullptr;
        if (context)
            std::memcpy(&arg, context, sizeof(arg));
    }
    return entry->dispatch(arg, message);
}

}  // namespace

namespace {

// Moves every whole block of the compressed stream into the plain stream. False (logged) at a
// block that does not decode to exactly its raw size: the blocks before it stay decoded.
bool Decompress(MsgConn* conn) {
    TArray<u8>& in = conn->compressed;
    while (in.Count() - conn->compressedRead >= MSGCONN_BLOCK_HEADER_BYTES) {
        const u8* block = in.Ptr() + conn->compressedRead;
        const u32 left = in.Count() - conn->compressedRead;
        const u32 compressedSize = Load16(block);
        const u32 rawSize = Load16(block + 2);
        if (compressedSize > left - MSGCONN_BLOCK_HEADER_BYTES)
            return true;  // wait for the rest of the block
        if (compressedSize || rawSize) {
            Compact(&conn->plain, &conn->plainRead);
            const u32 before = conn->plain.Count();
            conn->plain.Reserve(before + rawSize + 1);
            u8* target = conn->plain.New(rawSize);
            const int decoded =
                compressedSize ? LZ4_decompress_safe(reinterpret_cast<const char*>(block + 4),
                                                     reinterpret_cast<char*>(target),
                                                     int(compressedSize), int(rawSize))
                               : -1;
            if (decoded != int(rawSize)) {
                conn->plain.SetCount(before);
                LogWrite(LOG_ERROR,
                         "MsgConnDecompress: a block of %u bytes decoded to %d bytes, not %u",
                         compressedSize, decoded, rawSize);
                return false;
            }
            MsgPerfAdd(MSG_PERF_DECODED, rawSize);
        }
        conn->compressedRead += MSGCONN_BLOCK_HEADER_BYTES + compressedSize;
    }
    return true;
}

MsgError DispatchFailure(MsgConn* conn, u32 line) {
    conn->closeReason = MSGCONN_CLOSE_DISPATCH_FAILED;
    return Fail("ERR_DISPATCH_FAILED", "Msg::DispatchStream", line, conn);
}

// A message that cannot be held while its rest is missing: longer than any the channel knows.
MsgError TooLong(MsgConn* conn, u32 line, u32 bytes) {
    LogWrite(LOG_ERROR, "Msg::DispatchStream: message %u longer than %u bytes", conn->msgId, bytes);
    return DispatchFailure(conn, line);
}

void EmptyPlain(MsgConn* conn) {
    conn->plain.SetCount(0);
    conn->plainRead = 0;
}

}  // namespace

MsgError Msg::DispatchStream(MsgConn* conn, void* context) {
    const u32 half = conn->ringSize / 2;
    while (conn->plainRead < conn->plain.Count()) {
        const u8* src = conn->plain.Ptr() + conn->plainRead;
        const u32 left = conn->plain.Count() - conn->plainRead;
        if (!conn->pending) {
            if (left < 2)
                return MsgError{};
            const u32 id = Load16(src);
            conn->prevMsgId = conn->msgId;
            conn->msgId = id;
            conn->pending = conn->channel->FindRecvDef(id);
            if (!conn->pending) {
                conn->closeReason = MSGCONN_CLOSE_NO_HANDLER;
                return Fail("ERR_NO_HANDLER", "Msg::DispatchStream", __LINE__, conn);
            }
        }
        const MsgFieldDef* def = conn->pending->defArray;
        const u32 defSize = __atomic_load_n(&def[0].defSize, __ATOMIC_RELAXED);
        ASSERT_TEXT(defSize, "mc->recvMsgPacked->defArray[0].defSize");
        u8* message = MsgHeapAlloc(conn->heap, defSize ? defSize : 1, 8);
        bool invalid = false;
        if (!conn->ringHeld) {
            const u8* cursor = src;
            if (!MsgUnpack(def, &cursor, src + left, message, message + defSize, conn->heap,
                           &invalid)) {
                if (invalid)
                    return DispatchFailure(conn, __LINE__);
                if (left >= half)
                    return TooLong(conn, __LINE__, half);
                std::memcpy(conn->ring, src, left);
                conn->ringHeld = left;
                EmptyPlain(conn);
                return MsgError{};
            }
            if (!CallHandler(conn->pending, context, message))
                return DispatchFailure(conn, __LINE__);
            conn->plainRead += u32(cursor - src);
        } else {
            // The start of the message waits in the ring: add what the stream has of the rest.
            if (conn->ringHeld >= half)
                return TooLong(conn, __LINE__, half);
            const u32 room = half - conn->ringHeld;
            const u32 take = left < room ? left : room;
            std::memcpy(conn->ring + conn->ringHeld, src, take);
            const u32 total = conn->ringHeld + take;
            const u8* cursor = conn->ring;
            if (!MsgUnpack(def, &cursor, conn->ring + total, message, message + defSize,
                           conn->heap, &invalid)) {
                if (invalid)
                    return DispatchFailure(conn, __LINE__);
                if (take < left || total >= half)
                    return TooLong(conn, __LINE__, half);
                conn->ringHeld = total;
                EmptyPlain(conn);
                return MsgError{};
            }
            if (!CallHandler(conn->pending, context, message))
                return DispatchFailure(conn, __LINE__);
            const u32 used = u32(cursor - conn->ring);
            conn->plainRead += used - conn->ringHeld;
            conn->ringHeld = 0;
        }
        conn->pending = nullptr;
    }
    return MsgError{};
}

namespace {

// Deciphers bytes into the compressed stream, a step at a time, each followed by decoding and
// dispatch.
MsgError DispatchEnciphered(MsgConn* conn, const u8* data, u32 bytes, void* context) {
    while (bytes) {
        const u32 step = bytes < MSGCONN_DECIPHER_STEP ? bytes : MSGCONN_DECIPHER_STEP;
        Compact(&conn->compressed, &conn->compressedRead);
        u8* target = conn->compressed.New(step);
        std::memcpy(target, data, step);
        MsgRc4Process(&conn->recvCipher, target, step);
        data += step;
        bytes -= step;
        // The messages of the blocks before a bad one are dispatched first.
        const bool blocksWhole = Decompress(conn);
        const MsgError err = Msg::DispatchStream(conn, context);
        if (!err.IsSuccess())
            return err;
        if (!blocksWhole) {
            conn->closeReason = MSGCONN_CLOSE_DISPATCH_FAILED;
            return Fail("ERR_DISPATCH_FAILED", "MsgConnDecompress", __LINE__, conn);
        }
    }
    return MsgError{};
}

}  // namespace

MsgError MsgConnDispatch(MsgConn* conn, const u8* data, u32 bytes, void* context) {
    ASSERT_TEXT(conn, "mc");
    if (!conn)
        return MsgErrorMake("mc", "MsgConnDispatch", __FILE__, __LINE__);
    MsgPerfAdd(MSG_PERF_DISPATCHED, bytes);
    if (!(conn->flags & MSGCONN_FLAG_OPEN))
        return Fail("msgConn already closed", "MsgConnDispatch", __LINE__, conn);
    if (!data)
        bytes = 0;

    MsgError err;
    if (conn->mode != MSGCONN_MODE_ENCRYPTED) {
        Compact(&conn->compressed, &conn->compressedRead);
        if (bytes)
            std::memcpy(conn->compressed.New(bytes), data, bytes);
        err = DispatchRaw(conn, context);
        bytes = 0;
        if (err.IsSuccess() && conn->mode == MSGCONN_MODE_ENCRYPTED) {
            // What came after the encrypt reply is the start of the enciphered stream.
            TArray<u8> rest;
            const u32 restBytes = conn->compressed.Count() - conn->compressedRead;
            if (restBytes)
                std::memcpy(rest.New(restBytes), conn->compressed.Ptr() + conn->compressedRead,
                            restBytes);
            conn->compressed.SetCount(0);
            conn->compressedRead = 0;
            err = DispatchEnciphered(conn, rest.Ptr(), restBytes, context);
        }
    } else {
        err = DispatchEnciphered(conn, data, bytes, context);
    }
    if (!err.IsSuccess())
        conn->flags &= ~MSGCONN_FLAG_OPEN;
    return err;
}

