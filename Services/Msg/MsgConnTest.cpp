// The message connection without a peer: creation and its refusals, the key exchange against GMP,
// the connection's RC4 against libcrypto, raw handshake packets, the send buffer, send queues and
// the flush-rate window on the fake clock. The exchanges with a server are in MsgConnStandInTest.
#include "Services/Msg/Msg.h"

#include "Core/Platform/Log.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Core/Platform/Time.h"
#include "Services/Crypt/BigNum.h"
#include "Services/Crypt/Crypt.h"
#include "Services/Msg/Testing/MsgConnSchemas.h"
#include "Services/Msg/Testing/MsgConnTesting.h"
#include "Services/Msg/Testing/MsgTesting.h"
#include "Testing/Testing.h"

#include <gmp.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace MsgConnSchemas;

std::vector<u8> BuiltinParams() {
    u32 bytes = 0;
    const u8* block = MsgKeyParamsGet(&bytes);
    return std::vector<u8>(block, block + bytes);
}

const u8 s_seed20[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};


class MsgConnUnit : public ::testing::Test {
protected:
    void SetUp() override {
        Testing::MsgReset();
        Register();
        Statuses().clear();
        LogResetForTests();
        m_log.emplace();
    }
    void TearDown() override {
        for (MsgConn* conn : m_conns)
            MsgConnDestroy(conn, false, 0);
        m_log.reset();
        LogResetForTests();
        Testing::MsgReset();
    }

    // A client connection without a socket, keyed by the built-in parameters and a fixed seed.
    MsgConn* Client(u32 protocol = MSG_PROTOCOL_GAME) {
        const std::vector<u8> params = BuiltinParams();
        MsgConn* conn = MsgConnCreateClient(nullptr, protocol, RecordStatus, u32(params.size()),
                                            params.data(), 20, s_seed20);
        if (conn)
            m_conns.push_back(conn);
        return conn;
    }
    // The same, taken through the encrypt reply.
    MsgConn* Encrypted() {
        MsgConn* conn = Client();
        u8 reply[22] = {1, 22};
        EXPECT_TRUE(MsgConnDispatch(conn, reply, 22, nullptr).IsSuccess());
        EXPECT_EQ(MsgConnGetMode(conn), u32(MSGCONN_MODE_ENCRYPTED));
        return conn;
    }

    std::vector<MsgConn*> m_conns;
    std::optional<Testing::CLogCapture> m_log;
};

// ---------------------------------------------------------------------------------------------
// Creation and keys
// ---------------------------------------------------------------------------------------------
TEST_F(MsgConnUnit, NoChannelNoConnection) {
    EXPECT_FALSE(MsgConnCreate(nullptr, 77, MSGCONN_MODE_CLIENT_START));
    const std::vector<u8> params = BuiltinParams();
    EXPECT_FALSE(MsgConnCreateClient(nullptr, 77, nullptr, u32(params.size()), params.data(), 0, nullptr));
    EXPECT_TRUE(m_log->Contains(LOG_ERROR, "no channel for protocol 77"));
    MsgConn* conn = MsgConnCreate(nullptr, MSG_PROTOCOL_GAME, MSGCONN_MODE_CLIENT_START);
    ASSERT_TRUE(conn);
    m_conns.push_back(conn);
    EXPECT_EQ(MsgConnGetMode(conn), u32(MSGCONN_MODE_CLIENT_START));
}

TEST_F(MsgConnUnit, KeyParametersThatCannotServeAnExchangeAreRefused) {
    const std::vector<u8> good = BuiltinParams();
    MsgKeyParams parsed;
    ASSERT_TRUE(MsgKeyParamsRead(good.data(), u32(good.size()), &parsed));
    EXPECT_EQ(parsed.kind, MSG_KEY_KIND);
    EXPECT_EQ(parsed.generator, 2u);

    struct Case {
        const char* what;
        std::vector<u8> params;
        std::vector<u8> seed;
    };
    auto with = [&](auto change) {
        MsgKeyParams p = parsed;
        change(p);
        std::vector<u8> out(MSG_KEY_PARAMS_BYTES);
        MsgKeyParamsWrite(p, out.data());
        return out;
    };
    const std::vector<u8> seed(s_seed20, s_seed20 + 20);
    const Case cases[] = {
        {"one byte short", std::vector<u8>(good.begin(), good.end() - 1), seed},
        {"one byte long", [&] { auto v = good; v.push_back(0); return v; }(), seed},
        {"kind 0", with([](MsgKeyParams& p) { p.kind = 0; }), seed},
        {"kind 2", with([](MsgKeyParams& p) { p.kind = 2; }), seed},
        {"modulus 0", with([](MsgKeyParams& p) { std::memset(p.modulus, 0, 64); }), seed},
        {"modulus 1", with([](MsgKeyParams& p) { std::memset(p.modulus, 0, 64); p.modulus[0] = 1; }), seed},
        {"generator 0", with([](MsgKeyParams& p) { p.generator = 0; }), seed},
        {"server value 0", with([](MsgKeyParams& p) { std::memset(p.serverPublic, 0, 64); }), seed},
        {"seed of zeros", good, std::vector<u8>(20, 0)},
    };
    for (const Case& c : cases) {
        m_log->Clear();
        EXPECT_FALSE(MsgConnCreateClient(nullptr, MSG_PROTOCOL_GAME, RecordStatus, u32(c.params.size()),
                                         c.params.data(), u32(c.seed.size()), c.seed.data()))
            << c.what;
        EXPECT_TRUE(m_log->Contains(LOG_ERROR, "MsgConnCreateClient: key parameters refused")) << c.what;
        EXPECT_EQ(MsgKeyParamsSet(u32(c.params.size()), c.params.data()), c.seed == seed ? false : true)
            << c.what;
    }
    EXPECT_EQ(BuiltinParams(), good) << "refused blocks change nothing";
    EXPECT_TRUE(Client()) << "the built-in block serves";
}

// shared = S^x and B = g^x agree with the server's B^s (GMP), for a group of our choosing.
TEST_F(MsgConnUnit, KeyExchangeAgreesWithTheServersSideByGmp) {
    mpz_t n, g, s, serverPublic, b, serverShared;
    mpz_inits(n, g, s, serverPublic, b, serverShared, nullptr);
    mpz_set_str(n, "C7DEC4D24BF94B56B4DDC24810B9AFC7D856F73B3E7C276A7638B366E672673E"
                   "79C89C0C06CD03C325FB8A41984CB52F8EAD51CECADB22FC0D8AC1C75DD1549F", 16);
    mpz_set_ui(g, 5);
    std::mt19937 rng(11);
    for (int round = 0; round < 8; ++round) {
        u8 secret[40];
        for (u8& byte : secret)
            byte = u8(rng());
        mpz_import(s, sizeof(secret), -1, 1, -1, 0, secret);
        mpz_powm(serverPublic, g, s, n);
        MsgKeyParams p;
        p.kind = 1;
        p.generator = 5;
        size_t count = 0;
        mpz_export(p.modulus, &count, -1, 1, -1, 0, n);
        mpz_export(p.serverPublic, &count, -1, 1, -1, 0, serverPublic);
        u8 block[MSG_KEY_PARAMS_BYTES];
        MsgKeyParamsWrite(p, block);

        u8 seed[20];
        for (u8& byte : seed)
            byte = u8(rng());
        CBigNum shared, publicValue;
        ASSERT_TRUE(MsgKeyExchange(sizeof(block), block, sizeof(seed), seed, &shared, &publicValue));
        u32 bytes = 0;
        const u8* le = publicValue.GetBytes(&bytes);
        mpz_import(b, bytes, -1, 1, -1, 0, le);
        mpz_powm(serverShared, b, s, n);
        le = shared.GetBytes(&bytes);
        mpz_t clientShared;
        mpz_init(clientShared);
        mpz_import(clientShared, bytes, -1, 1, -1, 0, le);
        EXPECT_EQ(mpz_cmp(clientShared, serverShared), 0) << "round " << round;
        mpz_clear(clientShared);

        // The same seed gives the same numbers.
        CBigNum again, againPublic;
        MsgKeyExchange(sizeof(block), block, sizeof(seed), seed, &again, &againPublic);
        EXPECT_EQ(again.Compare(shared), 0);
        EXPECT_EQ(againPublic.Compare(publicValue), 0);
    }
    mpz_clears(n, g, s, serverPublic, b, serverShared, nullptr);
}

TEST_F(MsgConnUnit, SeedLengthsThatAreNotWholeWordsAssert) {
    MsgConn* conn = Client();
    ASSERT_TRUE(conn);
    const u8 seed[8] = {1, 2, 3, 4, 5, 6};
    EXPECT_ASSERT(MsgConnSetSeed(conn, 6, seed), "(seedBytes % sizeof(dword)) == 0");
    MsgConnSetSeed(conn, 24, s_seed20);  // longer than 20: the first 20, no check
}

// ---------------------------------------------------------------------------------------------
// RC4
// ---------------------------------------------------------------------------------------------
const EVP_CIPHER* LibcryptoRc4() {
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
    EXPECT_TRUE(legacy && base) << "libcrypto's legacy provider is needed for RC4";
    static EVP_CIPHER* rc4 = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    return rc4;
}

TEST(MsgRc4, KeystreamIsLibcryptosRc4UnderTheMixedKey) {
    std::mt19937 rng(3);
    for (u32 keyBytes : {0u, 1u, 7u, 19u, 20u}) {
        std::vector<u8> key(keyBytes);
        for (u8& b : key)
            b = u8(rng());
        u8 padded[20] = {};
        if (keyBytes)
            std::memcpy(padded, key.data(), keyBytes);
        CByteArray mixed;
        CryptMixKey20(20, padded, &mixed);

        std::vector<u8> data(5000);
        for (u8& b : data)
            b = u8(rng());
        std::vector<u8> expected(data.size());
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        ASSERT_TRUE(EVP_CipherInit_ex(ctx, LibcryptoRc4(), nullptr, nullptr, nullptr, 1));
        EVP_CIPHER_CTX_set_key_length(ctx, 20);
        EVP_CipherInit_ex(ctx, nullptr, nullptr, mixed.Ptr(), nullptr, 1);
        int n = 0;
        EVP_CipherUpdate(ctx, expected.data(), &n, data.data(), int(data.size()));
        EVP_CIPHER_CTX_free(ctx);

        // In pieces: the state carries over between calls.
        MsgRc4State state;
        MsgRc4Init(&state, key.data(), keyBytes);
        std::vector<u8> ours = data;
        u32 at = 0;
        for (u32 piece : {1u, 2u, 300u, 1000u, 3697u}) {
            MsgRc4Process(&state, ours.data() + at, piece);
            at += piece;
        }
        EXPECT_EQ(ours, expected) << keyBytes << " key bytes";
    }
    MsgRc4State state;
    u8 tooLong[21] = {};
    EXPECT_ASSERT(MsgRc4Init(&state, tooLong, 21), "init");
}

// ---------------------------------------------------------------------------------------------
// Raw handshake packets
// ---------------------------------------------------------------------------------------------
TEST_F(MsgConnUnit, MalformedOrRefusedHandshakePacketsFailAndClose) {
    struct Case {
        const char* what;
        std::vector<u8> bytes;
        const char* logged;  // the handler's refusal, when one refused
    };
    const Case cases[] = {
        {"a type of 3", {3, 2}, nullptr},
        {"a length below 2", {1, 1}, nullptr},
        {"a length of 0", {1, 0}, nullptr},
        {"type 0 from the server", {0, 2}, "RecvInvalid"},
        {"an encrypt reply of 2 bytes", {1, 2}, "Connect packet too small"},
        {"an error reply of 9 bytes", {2, 9, 1, 2, 3, 4, 5, 6, 7}, "Connect packet too small"},
    };
    for (const Case& c : cases) {
        m_log->Clear();
        MsgConn* conn = Client();
        const MsgError err = MsgConnDispatch(conn, c.bytes.data(), u32(c.bytes.size()), nullptr);
        EXPECT_FALSE(err.IsSuccess()) << c.what;
        EXPECT_STREQ(err.text, "Raw dispatch failed") << c.what;
        EXPECT_STREQ(err.function, "MsgConnDispatch") << c.what;
        if (c.logged) {
            EXPECT_TRUE(m_log->Contains(LOG_ERROR, c.logged)) << c.what << ": " << m_log->Joined();
        }
        EXPECT_EQ(MsgConnGetMode(conn), u32(MSGCONN_MODE_CLIENT_START)) << c.what;
        u32 reason = 99, id = 0;
        MsgConnGetCloseReason(conn, &reason, &id);
        EXPECT_EQ(reason, u32(MSGCONN_CLOSE_NONE)) << c.what;
        const MsgError again = MsgConnDispatch(conn, c.bytes.data(), 1, nullptr);
        EXPECT_STREQ(again.text, "msgConn already closed") << c.what;
    }
    EXPECT_TRUE(Statuses().empty());
}

TEST_F(MsgConnUnit, AHandshakePacketCutByTheStreamWaitsForItsRest) {
    MsgConn* conn = Client();
    u8 reply[22] = {1, 22};
    for (u32 i = 2; i < 22; ++i)
        reply[i] = u8(i);
    EXPECT_TRUE(MsgConnDispatch(conn, reply, 1, nullptr).IsSuccess());
    EXPECT_TRUE(MsgConnDispatch(conn, reply + 1, 10, nullptr).IsSuccess());
    EXPECT_EQ(MsgConnGetMode(conn), u32(MSGCONN_MODE_CLIENT_START));
    EXPECT_TRUE(Statuses().empty());
    EXPECT_TRUE(MsgConnDispatch(conn, reply + 11, 11, nullptr).IsSuccess());
    EXPECT_EQ(MsgConnGetMode(conn), u32(MSGCONN_MODE_ENCRYPTED));
    ASSERT_EQ(Statuses().size(), 1u);
    EXPECT_EQ(Statuses()[0], (std::vector<u32>{MSGCONN_STATUS_OK0, MSGCONN_STATUS_OK1}));
}

TEST_F(MsgConnUnit, ARefusingConnectProcedureFailsTheDispatch) {
    const std::vector<u8> params = BuiltinParams();
    MsgConn* conn = MsgConnCreateClient(
        nullptr, MSG_PROTOCOL_GAME,
        [](void*, const u32*) { return MsgErrorMake("nope", "test", "test", 1); },
        u32(params.size()), params.data(), 20, s_seed20);
    ASSERT_TRUE(conn);
    m_conns.push_back(conn);
    u8 reply[22] = {1, 22};
    const MsgError err = MsgConnDispatch(conn, reply, 22, nullptr);
    EXPECT_STREQ(err.text, "Raw dispatch failed");
    EXPECT_TRUE(m_log->Contains(LOG_ERROR, "nope"));
}

// ---------------------------------------------------------------------------------------------
// Sending
// ---------------------------------------------------------------------------------------------
TEST_F(MsgConnUnit, NothingIsBufferedBeforeTheEncryptReply) {
    MsgConn* conn = Client();
    const Ping ping{20, 5};
    MsgConnSend(conn, sizeof(ping), &ping);
    EXPECT_EQ(MsgConnGetPendingSendBytes(conn), 0u);
    u8 reply[22] = {1, 22};
    MsgConnDispatch(conn, reply, 22, nullptr);
    MsgConnSend(conn, sizeof(ping), &ping);
    EXPECT_EQ(MsgConnGetPendingSendBytes(conn), 3u) << "id and a one-byte number";
}

TEST_F(MsgConnUnit, SendingMisuseAsserts) {
    MsgConn* conn = Encrypted();
    const Ping ping{20, 5};
    const Small unknown{99, 1};
    EXPECT_ASSERT(MsgConnSend(conn, sizeof(unknown), &unknown), "sendMsg");
    EXPECT_ASSERT(MsgConnSend(conn, sizeof(ping) - 1, &ping), "rawDataBytes == sendMsg->defArray[0].defSize");
    EXPECT_ASSERT(MsgConnSend(conn, 1, &ping), "rawDataBytes >= sizeof(word)");
    EXPECT_ASSERT(MsgConnSend(conn, sizeof(ping), nullptr), "rawData");
    const Fill tooMany{21, BLOB_MAX + 1, nullptr};
    EXPECT_ASSERT(MsgConnSend(conn, sizeof(tooMany), &tooMany), "err.IsSuccess()");
    const u8 three[3] = {};
    EXPECT_ASSERT(MsgConnWrite(conn, 1, three, 3), "No valid case for switch variable '\"invalid element size\"'");
    u32 reason = 0;
    EXPECT_ASSERT(MsgConnGetCloseReason(conn, &reason, nullptr), "lastMsgId");
}

TEST_F(MsgConnUnit, WritesOfEveryElementSizeFlushWhenTheBufferFills) {
    for (u32 size : {1u, 2u, 4u, 8u}) {
        MsgConn* conn = Encrypted();
        std::vector<u8> elements(3000, 0x5A);
        const u32 count = 1000 / size;
        MsgConnWrite(conn, count, elements.data(), size);
        EXPECT_EQ(MsgConnGetPendingSendBytes(conn), count * size) << size;
        // Fill to the end: whatever the element size, the buffer never holds more than it can.
        MsgConnWrite(conn, 2000 / size, elements.data(), size);
        const u32 total = (count + 2000 / size) * size;
        const u32 perFlush = MSGCONN_SEND_BUFFER_BYTES / size * size;
        EXPECT_EQ(MsgConnGetPendingSendBytes(conn), total % perFlush) << size;
        EXPECT_EQ(Testing::MsgConnRateCount(conn), 0u) << "no window set";
    }
}

TEST_F(MsgConnUnit, QueueFlushesTwelvePerThreeSecondsAndHoldsTheRest) {
    Testing::CFakeClock clock;
    MsgConn* conn = Encrypted();
    MsgSendQueue* queue = MsgSendQueueCreate(0);
    EXPECT_EQ(MsgSendQueueGetInterval(queue), 0u);
    EXPECT_EQ(MsgSendQueueGetLastFlush(queue), TimeGetTime() - 1) << "the first flush is due at once";
    MsgConnSetSendQueue(conn, queue);
    MsgConnSetPeriod(conn, 3000, 12);
    const Ping ping{20, 1};
    for (u32 i = 0; i < 12; ++i) {
        MsgConnSend(conn, sizeof(ping), &ping);
        EXPECT_TRUE(Testing::MsgConnIsQueued(conn));
        MsgSendQueueFlush(queue);
        EXPECT_EQ(MsgConnGetPendingSendBytes(conn), 0u) << i;
        EXPECT_FALSE(Testing::MsgConnIsQueued(conn));
        clock.AdvanceMs(10);
    }
    // The thirteenth within 3,000 ms of the first stays queued, bytes kept.
    MsgConnSend(conn, sizeof(ping), &ping);
    MsgSendQueueFlush(queue);
    EXPECT_EQ(MsgConnGetPendingSendBytes(conn), 3u);
    EXPECT_TRUE(Testing::MsgConnIsQueued(conn));
    clock.AdvanceMs(3000 - 120 - 1);  // the first flush is 2,999 ms old
    MsgSendQueueFlush(queue);
    EXPECT_EQ(MsgConnGetPendingSendBytes(conn), 3u);
    clock.AdvanceMs(1);
    MsgSendQueueFlush(queue);
    EXPECT_EQ(MsgConnGetPendingSendBytes(conn), 0u);
    EXPECT_FALSE(Testing::MsgConnIsQueued(conn));
    EXPECT_EQ(MsgSendQueueGetLastFlush(queue), TimeGetTime());

    // A full buffer goes at once, queue or not; the queue then only lets the connection go.
    std::vector<u8> bytes(MSGCONN_SEND_BUFFER_BYTES - 4, 7);
    const Fill fill{21, u16(bytes.size()), bytes.data()};
    MsgConnSend(conn, sizeof(fill), &fill);
    EXPECT_EQ(MsgConnGetPendingSendBytes(conn), 0u);
    EXPECT_TRUE(Testing::MsgConnIsQueued(conn));
    const u32 recorded = Testing::MsgConnRateCount(conn);
    MsgSendQueueFlush(queue);
    EXPECT_FALSE(Testing::MsgConnIsQueued(conn));
    EXPECT_EQ(Testing::MsgConnRateCount(conn), recorded) << "nothing was flushed";

    MsgConnSend(conn, sizeof(ping), &ping);
    MsgSendQueueDestroy(queue);
    EXPECT_FALSE(Testing::MsgConnIsQueued(conn));
    MsgConnSend(conn, sizeof(ping), &ping);  // no queue any more
    EXPECT_FALSE(Testing::MsgConnIsQueued(conn));
    EXPECT_ASSERT(MsgConnSetPeriod(conn, 0, 1), "periodMs");
    EXPECT_ASSERT(MsgSendQueueFlush(nullptr), "msgQ");
}

TEST(MsgRate, WindowDropsTimesOnceAPeriodOld) {
    MsgRateWindow window;
    EXPECT_FALSE(MsgRateIsFull(&window, 0)) << "no period: never full";
    MsgRateRecord(&window, 5);
    EXPECT_EQ(window.times.Count(), 0u);
    MsgRateSetup(&window, 100, 3);
    // Across the tick's wrap.
    const u32 t0 = 0xFFFFFFC0u;
    MsgRateRecord(&window, t0);
    MsgRateRecord(&window, t0 + 50);
    MsgRateRecord(&window, t0 + 99);
    EXPECT_TRUE(MsgRateIsFull(&window, t0 + 99));
    EXPECT_FALSE(MsgRateIsFull(&window, t0 + 100)) << "the first is 100 ms old";
    EXPECT_EQ(window.times.Count(), 2u);
    MsgRateExpire(&window, t0 + 199);
    EXPECT_EQ(window.times.Count(), 0u);
}

}  // namespace
