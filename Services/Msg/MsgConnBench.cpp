// Services/Msg/MsgConnBench.cpp
// MsgConnDispatch on a recorded server stream (about 256 KB of messages in LZ4 blocks of up to
// 1,460 raw bytes, enciphered, read 1,460 bytes at a time) against its parts called directly on
// the same stream: libcrypto's RC4, LZ4_decompress_safe per block and MsgUnpack per message, with
// the same handlers. The difference is what the connection adds: its streams, the ring and the
// dispatch.
#include "Services/Crypt/Crypt.h"
#include "Services/Msg/Msg.h"

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr u32 BENCH_PROTOCOL = 5;
constexpr u32 READ_BYTES = 1460;
constexpr u32 BLOCK_RAW_BYTES = 1460;
const u8 s_serverSeed[MSG_SEED_BYTES] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23,
                                         0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x11, 0x22, 0x33, 0x44};

const MsgFieldDef s_benchHello[] = {{MP_MSGID, "Hello", 5}, {MP_DWORD, "a"}, {MP_STRING, "s", 32}, {MP_END}};
const MsgFieldDef s_benchBlob[] = {{MP_MSGID, "Blob", 6}, {MP_BUFFER_VAR_LARGE, "bytes", 3000}, {MP_END}};
const MsgFieldDef s_benchSmall[] = {{MP_MSGID, "Small", 7}, {MP_BYTE, "b"}, {MP_END}};

u64 s_handled = 0;
bool Count(void*, const void* message) {
    s_handled += static_cast<const u8*>(message)[0];
    return true;
}

const MsgRecvDef s_benchRecv[] = {{s_benchHello, Count}, {s_benchBlob, Count}, {s_benchSmall, Count}};

struct Recording {
    std::vector<u8> stream;                           // enciphered, as the socket delivers it
    std::vector<std::pair<u32, u32>> blocks;          // compressed and raw size of each block
    u32 messages = 0;
    u32 plainBytes = 0;
};

void PutVarint(std::vector<u8>* out, u32 v) {
    while (v >= 0x80) {
        out->push_back(u8(v | 0x80));
        v >>= 7;
    }
    out->push_back(u8(v));
}

// A session's worth of messages: chat-like texts, small updates and compressible blobs.
const Recording& TheRecording() {
    static const Recording s_recording = [] {
        MsgRegisterRecvProtocol(BENCH_PROTOCOL, 0, 3, s_benchRecv, 1);
        Recording r;
        std::mt19937 rng(1);
        std::vector<u8> plain;
        while (plain.size() < 256 * 1024) {
            const u32 kind = rng() % 4;
            if (kind == 0) {
                plain.insert(plain.end(), {5, 0});
                PutVarint(&plain, rng() % 100000);
                const std::string name = "player" + std::to_string(rng() % 1000);
                for (char ch : name)
                    plain.insert(plain.end(), {u8(ch), 0});
                plain.insert(plain.end(), {0, 0});
            } else if (kind == 1) {
                const u32 n = 16 + rng() % 200;
                plain.insert(plain.end(), {6, 0, u8(n), u8(n >> 8)});
                for (u32 i = 0; i < n; ++i)
                    plain.push_back(u8(i % 7 == 0 ? rng() : i));
            } else {
                plain.insert(plain.end(), {7, 0, u8(rng())});
            }
            ++r.messages;
        }
        r.plainBytes = u32(plain.size());
        for (size_t at = 0; at < plain.size(); at += BLOCK_RAW_BYTES) {
            const int n = int(std::min<size_t>(BLOCK_RAW_BYTES, plain.size() - at));
            std::vector<char> block(size_t(LZ4_compressBound(n)));
            const int c = LZ4_compress_default(reinterpret_cast<const char*>(plain.data() + at),
                                               block.data(), n, int(block.size()));
            r.stream.insert(r.stream.end(), {u8(c), u8(c >> 8), u8(n), u8(n >> 8)});
            r.stream.insert(r.stream.end(), block.begin(), block.begin() + c);
            r.blocks.emplace_back(u32(c), u32(n));
        }
        MsgRc4State cipher;
        MsgRc4Init(&cipher, s_serverSeed, MSG_SEED_BYTES);
        MsgRc4Process(&cipher, r.stream.data(), u32(r.stream.size()));
        return r;
    }();
    return s_recording;
}

MsgConn* Enciphered() {
    MsgConn* conn = MsgConnCreate(nullptr, BENCH_PROTOCOL, MSGCONN_MODE_CLIENT_START);
    u8 reply[MSG_RAW_ENCRYPT_BYTES] = {MSG_RAW_ENCRYPT, MSG_RAW_ENCRYPT_BYTES};
    std::memcpy(reply + 2, s_serverSeed, MSG_SEED_BYTES);
    MsgConnDispatch(conn, reply, sizeof(reply), nullptr);
    return conn;
}

void BM_MsgConnDispatch(benchmark::State& state) {
    const Recording& r = TheRecording();
    for (auto _ : state) {
        state.PauseTiming();
        MsgConn* conn = Enciphered();
        state.ResumeTiming();
        for (size_t at = 0; at < r.stream.size(); at += READ_BYTES) {
            const u32 n = u32(std::min<size_t>(READ_BYTES, r.stream.size() - at));
            const MsgError err = MsgConnDispatch(conn, r.stream.data() + at, n, nullptr);
            if (!err.IsSuccess())
                state.SkipWithError(err.text);
        }
        state.PauseTiming();
        MsgConnDestroy(conn, false, 0);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(r.stream.size()));
    state.SetItemsProcessed(i64(state.iterations()) * r.messages);
}

const EVP_CIPHER* LibcryptoRc4() {
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
    (void)legacy, (void)base;
    static EVP_CIPHER* rc4 = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    return rc4;
}

// The same work with the parts called directly: decipher each read, decode each block, unpack
// each message.
void BM_Parts(benchmark::State& state) {
    const Recording& r = TheRecording();
    u8 padded[MSG_SEED_BYTES];
    std::memcpy(padded, s_serverSeed, MSG_SEED_BYTES);
    CByteArray key;
    CryptMixKey20(MSG_SEED_BYTES, padded, &key);
    const MsgFieldDef* defs[8] = {};
    defs[5] = s_benchHello;
    defs[6] = s_benchBlob;
    defs[7] = s_benchSmall;
    std::vector<u8> deciphered(r.stream.size());
    std::vector<u8> plain(BLOCK_RAW_BYTES * 2);
    for (auto _ : state) {
        // A fresh heap each time, as each connection of the other benchmark has.
        MsgHeap heap;
        MsgHeapInit(&heap, MSG_PROP_HEAP_MIN_BLOCK);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_CipherInit_ex(ctx, LibcryptoRc4(), nullptr, nullptr, nullptr, 1);
        EVP_CIPHER_CTX_set_key_length(ctx, MSG_SEED_BYTES);
        EVP_CipherInit_ex(ctx, nullptr, nullptr, key.Ptr(), nullptr, 1);
        for (size_t at = 0; at < r.stream.size(); at += READ_BYTES) {
            const int n = int(std::min<size_t>(READ_BYTES, r.stream.size() - at));
            int out = 0;
            EVP_CipherUpdate(ctx, deciphered.data() + at, &out, r.stream.data() + at, n);
        }
        EVP_CIPHER_CTX_free(ctx);
        // Blocks, and the messages in them (a message may run on into the next block).
        size_t at = 0;
        u32 carry = 0;
        for (const auto& [compressed, raw] : r.blocks) {
            const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(deciphered.data() + at + 4),
                                                reinterpret_cast<char*>(plain.data() + carry),
                                                int(compressed), int(raw));
            at += 4 + compressed;
            const u8* cursor = plain.data();
            const u8* end = plain.data() + carry + u32(got);
            while (end - cursor >= 2) {
                const MsgFieldDef* def = defs[cursor[0] & 7];
                const u32 size = def[0].defSize;
                u8* message = MsgHeapAlloc(&heap, size, 8);
                bool invalid = false;
                const u8* next = cursor;
                if (!MsgUnpack(def, &next, end, message, message + size, &heap, &invalid))
                    break;
                Count(nullptr, message);
                cursor = next;
            }
            carry = u32(end - cursor);
            std::memmove(plain.data(), cursor, carry);
        }
        MsgHeapDestroy(&heap);
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(r.stream.size()));
    state.SetItemsProcessed(i64(state.iterations()) * r.messages);
}

BENCHMARK(BM_MsgConnDispatch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Parts)->Unit(benchmark::kMicrosecond);

}  // namespace
