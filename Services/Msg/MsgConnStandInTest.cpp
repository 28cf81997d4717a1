// The message connection against the stand-in game server (Tools/GameServerStandIn) over
// loopback: the handshake and its keys, the received stream (and its recording replayed split at
// every byte), dispatch failures, and sending. The stand-in deciphers and checks what the client
// sends; its exit code says whether every check of its script passed.
#include "Services/Msg/Msg.h"

#include "Core/Platform/Log.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Core/Platform/ThreadPool.h"
#include "Services/Msg/Testing/MsgConnSchemas.h"
#include "Services/Msg/Testing/MsgConnTesting.h"
#include "Services/Msg/Testing/MsgTesting.h"
#include "Testing/Testing.h"

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace MsgConnSchemas;
using Testing::CStandIn;

const u8 s_seed[24] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC,
                       0xDD, 0xEE, 0xF0, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78, 0x87};
int s_marker = 0;

// What dispatch is handed: standard dispatch gives its first word to the handlers.
struct DispatchContext {
    void* first;
};


std::string HexOf(const std::vector<u8>& bytes) {
    return Hex(bytes.data(), u32(bytes.size()));
}

std::vector<u8> RandomBytes(u32 count, u32 seed) {
    std::mt19937 rng(seed);
    std::vector<u8> out(count);
    for (u8& b : out)
        b = u8(rng());
    return out;
}

// The handshake part of a script, for one connection.
std::string Prologue(const std::string& encrypt = "encrypt") {
    return "accept\nheader\nconnect\n" + encrypt + "\n";
}

const std::vector<u8> s_connectData = {1, 2, 3, 4, 5, 6, 7, 8};

// One client connection to a stand-in, keyed from its parameter block.
class CClientConn {
public:
    CClientConn(CStandIn& server, u32 protocol, u32 seedBytes, const u8* seed) : m_protocol(protocol) {
        EXPECT_TRUE(m_client.Connect(server.Address(),
                                     Testing::ConnectBytes(5, 0x01020304, 0xA0B0C0D0, s_connectData)));
        const std::vector<u8>& params = server.Params();
        m_conn = MsgConnCreateClient(m_client.Socket(), protocol, RecordStatus, u32(params.size()),
                                     params.data(), seedBytes, seed);
        EXPECT_TRUE(m_conn);
    }
    ~CClientConn() { Close(); }
    CClientConn(const CClientConn&) = delete;
    CClientConn& operator=(const CClientConn&) = delete;

    MsgConn* Conn() const { return m_conn; }
    Testing::CMsgClient& Client() { return m_client; }
    // The context handed to dispatch: standard dispatch hands its first word to the handlers.
    void* Context() { return &m_context; }
    const void* HandlerContext() const {
        return m_protocol == MSG_PROTOCOL_GAME ? static_cast<const void*>(&s_marker) : &m_context;
    }

    // Dispatches what arrives until the handlers have seen count messages (or dispatch fails, or
    // the server closes).
    MsgError PumpUntil(size_t count) {
        return m_client.DispatchUntil(m_conn, Context(), [&] { return Seen().size() >= count; });
    }
    MsgError PumpUntilFailure() {
        return m_client.DispatchUntil(m_conn, Context(), [] { return false; });
    }
    void Send(const Ping& ping) { MsgConnSend(m_conn, sizeof(ping), &ping); }
    void Close() {
        if (m_conn)
            MsgConnDestroy(m_conn, false, 0);
        m_conn = nullptr;
        m_client.Close();
    }

private:
    DispatchContext m_context{&s_marker};
    u32 m_protocol;
    Testing::CMsgClient m_client;
    MsgConn* m_conn = nullptr;
};

class MsgConnStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        // As the client runs: one Socket-pool thread, set before the platform starts.
        static const bool s_pools = (ThreadPoolSetThreadPoolCount(THREAD_POOL_SOCKET, 1), true);
        (void)s_pools;
        Testing::MsgReset();
        Register();
        Clear(&s_marker);
        Statuses().clear();
        LogResetForTests();
        m_log.emplace();
    }
    void TearDown() override {
        m_log.reset();
        LogResetForTests();
        Testing::MsgReset();
    }

    // A socketless connection keyed as a live one was: for replaying what the stand-in recorded.
    static MsgConn* Replayer(const std::vector<u8>& params, u32 protocol, u32 seedBytes, const u8* seed) {
        return MsgConnCreateClient(nullptr, protocol, RecordStatus, u32(params.size()), params.data(),
                                   seedBytes, seed);
    }

    std::optional<Testing::CLogCapture> m_log;
};

// ---------------------------------------------------------------------------------------------
// Handshake
// ---------------------------------------------------------------------------------------------
// One stand-in, one connection per seed: each handshake must give working keys (a message each
// way), and the public values show how the seed was taken.
TEST_F(MsgConnStandIn, SeedsOfEveryLengthGiveWorkingKeys) {
    struct Case {
        const char* what;
        std::vector<u8> seed;  // empty: drawn from the entropy pool
    };
    std::vector<u8> eightPadded(s_seed, s_seed + 8);
    eightPadded.resize(20, 0);
    const Case cases[] = {
        {"20 bytes", std::vector<u8>(s_seed, s_seed + 20)},
        {"8 bytes", std::vector<u8>(s_seed, s_seed + 8)},
        {"8 bytes and 12 zero bytes", eightPadded},
        {"24 bytes", std::vector<u8>(s_seed, s_seed + 24)},
        {"the same 20 bytes again", std::vector<u8>(s_seed, s_seed + 20)},
        {"from the pool", {}},
        {"from the pool again", {}},
    };
    std::string script;
    for (u32 i = 0; i < std::size(cases); ++i)
        script += Prologue() + "msg 5 d:" + std::to_string(i) + " s:seed\nblock\nsend\nexpect 20 d:" +
                  std::to_string(100 + i) + "\nclose\n";
    CStandIn server(script);
    ASSERT_TRUE(server.Start());
    for (u32 i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        Clear(&s_marker);
        CClientConn client(server, MSG_PROTOCOL_GAME, u32(c.seed.size()), c.seed.empty() ? nullptr : c.seed.data());
        ASSERT_TRUE(client.Conn()) << c.what;
        EXPECT_TRUE(client.PumpUntil(1).IsSuccess()) << c.what;
        EXPECT_EQ(Seen(), (std::vector<std::string>{"5 a=" + std::to_string(i) + " s=seed"})) << c.what;
        EXPECT_EQ(MsgConnGetMode(client.Conn()), u32(MSGCONN_MODE_ENCRYPTED));
        client.Send(Ping{20, 100 + i});
        MsgConnFlush(client.Conn());
        EXPECT_TRUE(client.Client().WaitClosedByServer()) << c.what;
    }
    ASSERT_EQ(server.Finish(), 0) << server.ReportText();
    EXPECT_EQ(Statuses().size(), std::size(cases));
    for (const std::vector<u32>& status : Statuses())
        EXPECT_EQ(status, (std::vector<u32>{MSGCONN_STATUS_OK0, MSGCONN_STATUS_OK1}));

    // The header and connect data came first on every connection.
    const std::string header = server.Line("header");
    EXPECT_EQ(CStandIn::Value(header, "type"), "5");
    EXPECT_EQ(CStandIn::Value(header, "x"), std::to_string(0x01020304));
    EXPECT_EQ(CStandIn::Value(header, "y"), std::to_string(0xA0B0C0D0u));
    EXPECT_EQ(CStandIn::Value(header, "data"), "0C000000" + HexOf(s_connectData));

    std::vector<std::string> publics;
    for (u32 i = 0; i < std::size(cases); ++i)
        publics.push_back(CStandIn::Value(server.Line("connect", i), "public"));
    EXPECT_EQ(publics[1], publics[2]) << "8 bytes of seed leave the other 12 zero";
    EXPECT_EQ(publics[3], publics[0]) << "a 24-byte seed gives its first 20";
    EXPECT_EQ(publics[4], publics[0]) << "the same seed gives the same connect packet";
    EXPECT_NE(publics[1], publics[0]);
    EXPECT_NE(publics[5], publics[6]) << "pool seeds differ";
    EXPECT_NE(publics[5], publics[0]);
    for (const std::string& value : publics)
        EXPECT_EQ(value.size() % 8, 0u) << "whole 32-bit limbs: " << value;
}

TEST_F(MsgConnStandIn, EncryptRepliesOtherThan22BytesAreRefused) {
    const std::string script = Prologue("encrypt length=21") + "send\nexpect-close\n" +
                               Prologue("encrypt length=23") + "send\nexpect-close\n" +
                               Prologue("encrypt length=22") + "msg 7 b:9\nblock\nsend\nexpect-close\n";
    CStandIn server(script);
    ASSERT_TRUE(server.Start());
    for (u32 length : {21u, 23u}) {
        CClientConn client(server, MSG_PROTOCOL_GAME, 20, s_seed);
        ASSERT_TRUE(client.Client().WaitQueued(length));
        const MsgError err = client.Client().DispatchQueued(client.Conn(), client.Context());
        EXPECT_STREQ(err.text, "Raw dispatch failed") << length;
        EXPECT_TRUE(m_log->Contains(LOG_ERROR, "Connect packet too small")) << length;
        EXPECT_EQ(MsgConnGetMode(client.Conn()), u32(MSGCONN_MODE_CLIENT_START)) << length;
        EXPECT_TRUE(Statuses().empty()) << length;
    }
    CClientConn client(server, MSG_PROTOCOL_GAME, 20, s_seed);
    EXPECT_TRUE(client.PumpUntil(1).IsSuccess());
    EXPECT_EQ(Seen(), (std::vector<std::string>{"7 b=9"}));
    EXPECT_EQ(Statuses().size(), 1u);
    client.Close();
    EXPECT_EQ(server.Finish(), 0) << server.ReportText();
}

TEST_F(MsgConnStandIn, AnErrorReplyReachesTheConnectProcedure) {
    CStandIn server(Prologue("error 0x1234 0xABCDEF01") + "send\nexpect-close\n");
    ASSERT_TRUE(server.Start());
    CClientConn client(server, MSG_PROTOCOL_GAME, 20, s_seed);
    const MsgError err = client.PumpUntilFailure();
    EXPECT_STREQ(err.text, "Raw dispatch failed");
    EXPECT_STREQ(err.function, "MsgConnDispatch");
    ASSERT_EQ(Statuses().size(), 1u);
    EXPECT_EQ(Statuses()[0], (std::vector<u32>{0x1234, 0xABCDEF01}));
    u32 reason = 99, id = 0;
    MsgConnGetCloseReason(client.Conn(), &reason, &id);
    EXPECT_EQ(reason, u32(MSGCONN_CLOSE_NONE));
    const u8 more = 0;
    EXPECT_STREQ(MsgConnDispatch(client.Conn(), &more, 1, nullptr).text, "msgConn already closed");
    client.Close();
    EXPECT_EQ(server.Finish(), 0) << server.ReportText();
}

// A modulus of 61 bits: the shared secret has two limbs, and the key material after them is zero
// on both sides.
TEST_F(MsgConnStandIn, ASharedSecretShorterThanTheKeyLeavesTheRestZero) {
    CStandIn server(Prologue() + "msg 5 d:1 s:small\nblock\nsend\nexpect 20 d:2\nclose\n",
                    {"--modulus", "1FFFFFFFFFFFFFFF", "--secret", "123456789ABCDEF", "--g", "3"});
    ASSERT_TRUE(server.Start());
    CClientConn client(server, MSG_PROTOCOL_GAME, 20, s_seed);
    EXPECT_TRUE(client.PumpUntil(1).IsSuccess());
    EXPECT_EQ(Seen(), (std::vector<std::string>{"5 a=1 s=small"}));
    client.Send(Ping{20, 2});
    MsgConnFlush(client.Conn());
    EXPECT_TRUE(client.Client().WaitClosedByServer());
    client.Close();
    ASSERT_EQ(server.Finish(), 0) << server.ReportText();
    EXPECT_LE(CStandIn::Value(server.Line("connect"), "shared").size(), 16u);
    EXPECT_EQ(CStandIn::Value(server.Line("connect"), "length"), "10") << "B takes two limbs";
}

// ---------------------------------------------------------------------------------------------
// The received stream
// ---------------------------------------------------------------------------------------------
// A session with messages in compressible, incompressible and high-compression blocks, a message
// cut between two blocks in its id and one in its body, played live and then replayed from the
// stand-in's recording split at every byte.
TEST_F(MsgConnStandIn, RecordedSessionSplitAtEveryByteDispatchesTheSame) {
    const std::vector<u8> noise = RandomBytes(700, 5);
    const std::string repeat(30, 'r');
    const std::string script = Prologue("encrypt seed=0102030405060708090A0B0C0D0E0F1011121314") +
                               "msg 5 d:7 s:hello\n"
                               "msg 7 b:1\n"
                               "block\n"
                               "msg 6 w:700 x:" + HexOf(noise) + "\n"
                               "block\n"
                               "msg 5 d:300000 s:" + repeat + "\n"
                               "msg 7 b:2\n"
                               "plain 07\n"       // Small b=3, cut inside its id
                               "block hc\n"
                               "plain 0003\n"
                               "plain 06000A0000112233\n"  // Blob of 10, cut in its body
                               "block\n"
                               "plain 445566778899\n"
                               "msg 7 b:4\n"
                               "block hc\n"
                               "send chunks=1,1,2,3,5,8,13,21,34,55,89,144\n"
                               "expect 20 d:1\n"
                               "close\n";
    const std::vector<std::string> expected = {
        "5 a=7 s=hello", "7 b=1", "6 700 " + HexOf(noise), "5 a=300000 s=" + repeat, "7 b=2",
        "7 b=3",         "6 10 00112233445566778899",     "7 b=4"};

    CStandIn server(script);
    ASSERT_TRUE(server.Start());
    const std::vector<u8> params = server.Params();
    {
        CClientConn client(server, MSG_PROTOCOL_GAME, 20, s_seed);
        EXPECT_TRUE(client.PumpUntil(expected.size()).IsSuccess());
        EXPECT_EQ(Seen(), expected);
        client.Send(Ping{20, 1});
        MsgConnFlush(client.Conn());
        EXPECT_TRUE(client.Client().WaitClosedByServer());
    }
    ASSERT_EQ(server.Finish(), 0) << server.ReportText();
    const std::vector<u8> record = server.Record();
    ASSERT_GT(record.size(), 22u + 700u);
    std::vector<u32> blockAt;
    for (u32 i = 0; !server.Line("block", i).empty(); ++i)
        blockAt.push_back(u32(std::stoul(CStandIn::Value(server.Line("block", i), "offset"))));
    ASSERT_EQ(blockAt.size(), 5u);

    auto where = [&](u32 p) {
        for (size_t b = blockAt.size(); b-- > 0;)
            if (p >= blockAt[b])
                return "block " + std::to_string(b) + " +" + std::to_string(p - blockAt[b]);
        return "the encrypt reply +" + std::to_string(p);
    };
    // Two reads, cut at every position (0 and the whole: the reply and the first enciphered bytes
    // in one read).
    for (u32 p = 0; p <= record.size(); ++p) {
        Clear(&s_marker);
        MsgConn* conn = Replayer(params, MSG_PROTOCOL_GAME, 20, s_seed);
        ASSERT_TRUE(conn);
        DispatchContext ctx{&s_marker};
        const MsgError a = MsgConnDispatch(conn, record.data(), p, &ctx);
        const MsgError b = MsgConnDispatch(conn, record.data() + p, u32(record.size() - p), &ctx);
        MsgConnDestroy(conn, false, 0);
        ASSERT_TRUE(a.IsSuccess() && b.IsSuccess()) << "cut at " << p << " (" << where(p) << ")";
        ASSERT_EQ(Seen(), expected) << "cut at " << p << " (" << where(p) << ")";
    }
    // One byte per read.
    Clear(&s_marker);
    MsgConn* conn = Replayer(params, MSG_PROTOCOL_GAME, 20, s_seed);
    DispatchContext ctx{&s_marker};
    for (u8 byte : record)
        ASSERT_TRUE(MsgConnDispatch(conn, &byte, 1, &ctx).IsSuccess());
    MsgConnDestroy(conn, false, 0);
    EXPECT_EQ(Seen(), expected);
}

TEST_F(MsgConnStandIn, AnUnknownIdClosesWithNoHandler) {
    CStandIn server(Prologue() + "msg 5 d:1 s:a\nmsg 99 w:1\nmsg 7 b:1\nblock\nsend\nexpect-close\n");
    ASSERT_TRUE(server.Start());
    CClientConn client(server, MSG_PROTOCOL_GAME, 20, s_seed);
    const MsgError err = client.PumpUntilFailure();
    EXPECT_STREQ(err.text, "ERR_NO_HANDLER");
    EXPECT_STREQ(err.function, "Msg::DispatchStream");
    EXPECT_EQ(err.msgId, 99u);
    EXPECT_EQ(err.prevMsgId, 5u);
    EXPECT_EQ(Seen(), (std::vector<std::string>{"5 a=1 s=a"}));
    u32 reason = 0, id = 0;
    MsgConnGetCloseReason(client.Conn(), &reason, &id);
    EXPECT_EQ(reason, u32(MSGCONN_CLOSE_NO_HANDLER));
    EXPECT_EQ(id, 99u);
    const u8 more = 0;
    const MsgError again = MsgConnDispatch(client.Conn(), &more, 1, client.Context());
    EXPECT_STREQ(again.text, "msgConn already closed");
    EXPECT_EQ(again.msgId, 99u);
    client.Close();
    EXPECT_EQ(server.Finish(), 0) << server.ReportText();
}

// Every refusal fails the dispatch at once, on both protocols: the game server's error report
// (message 1) is recorded by its handler first and not offered again.
TEST_F(MsgConnStandIn, ARefusedMessageFailsTheDispatchAndClosesAtOnce) {
    struct Case {
        const char* what;
        u32 protocol;
        std::string message;
        std::string seen;
        u32 id;
    };
    const Case cases[] = {
        {"a refusing handler, game", MSG_PROTOCOL_GAME, "msg 8 b:4", "8 b=4", 8},
        {"the server's error report", MSG_PROTOCOL_GAME, "msg 1 d:1234", "1 code=1234", 1},
        {"a refusing handler, auth", MSG_PROTOCOL_AUTH, "msg 8 b:5", "8 b=5", 8},
        {"the error report on auth", MSG_PROTOCOL_AUTH, "msg 1 d:77", "1 code=77", 1},
    };
    std::string script;
    for (const Case& c : cases)
        script += Prologue() + "msg 7 b:1\n" + c.message + "\nmsg 7 b:2\nblock\nsend\nexpect-close\n";
    CStandIn server(script);
    ASSERT_TRUE(server.Start());
    for (const Case& c : cases) {
        CClientConn client(server, c.protocol, 20, s_seed);
        Clear(client.HandlerContext());
        const MsgError err = client.PumpUntilFailure();
        EXPECT_STREQ(err.text, "ERR_DISPATCH_FAILED") << c.what;
        EXPECT_STREQ(err.function, "Msg::DispatchStream") << c.what;
        EXPECT_EQ(err.msgId, c.id) << c.what;
        EXPECT_EQ(Seen(), (std::vector<std::string>{"7 b=1", c.seen})) << c.what;
        u32 reason = 0, id = 0;
        MsgConnGetCloseReason(client.Conn(), &reason, &id);
        EXPECT_EQ(reason, u32(MSGCONN_CLOSE_DISPATCH_FAILED)) << c.what;
        const u8 more = 0;
        EXPECT_STREQ(MsgConnDispatch(client.Conn(), &more, 1, client.Context()).text,
                     "msgConn already closed")
            << c.what;
        EXPECT_EQ(Seen().size(), 2u) << c.what << ": offered again";
    }
    EXPECT_EQ(server.Finish(), 0) << server.ReportText();
}

TEST_F(MsgConnStandIn, ABlockThatDoesNotDecodeToItsRawSizeCloses) {
    const std::string script = Prologue() + "msg 7 b:1\nblock\nmsg 5 d:1 s:longer\nblock rawdelta=1\nsend\nexpect-close\n" +
                               Prologue() + "msg 7 b:1\nblock\nmsg 5 d:1 s:longer\nblock rawdelta=-1\nsend\nexpect-close\n";
    CStandIn server(script);
    ASSERT_TRUE(server.Start());
    for (int delta : {1, -1}) {
        Clear(&s_marker);
        m_log->Clear();
        CClientConn client(server, MSG_PROTOCOL_GAME, 20, s_seed);
        const MsgError err = client.PumpUntilFailure();
        EXPECT_STREQ(err.text, "ERR_DISPATCH_FAILED") << delta;
        EXPECT_STREQ(err.function, "MsgConnDecompress") << delta;
        EXPECT_TRUE(m_log->Contains(LOG_ERROR, "MsgConnDecompress: a block of")) << m_log->Joined();
        EXPECT_EQ(Seen(), (std::vector<std::string>{"7 b=1"})) << delta;
        u32 reason = 0, id = 0;
        MsgConnGetCloseReason(client.Conn(), &reason, &id);
        EXPECT_EQ(reason, u32(MSGCONN_CLOSE_DISPATCH_FAILED));
    }
    EXPECT_EQ(server.Finish(), 0) << server.ReportText();
}

// A message that can never be whole (its schema ends in a server-side marker) grows beyond half
// the ring: the connection fails, with a log line, wherever the bytes were cut.
TEST_F(MsgConnStandIn, AMessageLongerThanTheRingCanHoldFailsTheConnection) {
    const std::string script = Prologue() + "msg 7 b:1\nmsg 9 b:1\nplain " + std::string(200, '0') +
                               "\nblock\nplain " + std::string(8000, 'A') + "\nblock\nsend\nexpect-close\n";
    CStandIn server(script);
    ASSERT_TRUE(server.Start());
    const std::vector<u8> params = server.Params();
    {
        CClientConn client(server, MSG_PROTOCOL_GAME, 20, s_seed);
        const MsgError err = client.PumpUntilFailure();
        EXPECT_STREQ(err.text, "ERR_DISPATCH_FAILED");
        EXPECT_EQ(err.msgId, 9u);
    }
    ASSERT_EQ(server.Finish(), 0) << server.ReportText();
    const std::vector<u8> record = server.Record();
    const u32 secondBlock = u32(std::stoul(CStandIn::Value(server.Line("block", 1), "offset")));
    // The first block's 100 bytes wait in the ring; the second's overflow it.
    Clear(&s_marker);
    m_log->Clear();
    MsgConn* conn = Replayer(params, MSG_PROTOCOL_GAME, 20, s_seed);
    DispatchContext ctx{&s_marker};
    EXPECT_TRUE(MsgConnDispatch(conn, record.data(), secondBlock, &ctx).IsSuccess());
    EXPECT_EQ(Seen(), (std::vector<std::string>{"7 b=1"}));
    const MsgError err = MsgConnDispatch(conn, record.data() + secondBlock, u32(record.size() - secondBlock), &ctx);
    EXPECT_STREQ(err.text, "ERR_DISPATCH_FAILED");
    EXPECT_TRUE(m_log->Contains(LOG_ERROR, "Msg::DispatchStream: message 9 longer than")) << m_log->Joined();
    MsgConnDestroy(conn, false, 0);
}

// ---------------------------------------------------------------------------------------------
// Sending
// ---------------------------------------------------------------------------------------------
TEST_F(MsgConnStandIn, SendsArriveInOrderAcrossFlushes) {
    const std::vector<u8> exact = RandomBytes(MSGCONN_SEND_BUFFER_BYTES - 4, 8);
    const std::vector<u8> big = RandomBytes(1400, 9);
    const std::string script = Prologue() + "msg 7 b:1\nblock\nsend\n"
                               "expect 21 w:" + std::to_string(exact.size()) + " x:" + HexOf(exact) + "\n"
                               "expect 20 d:1\n"
                               "expect 21 w:1400 x:" + HexOf(big) + "\n"
                               "expect 21 w:1400 x:" + HexOf(big) + "\n"
                               "expect 20 d:70000\n"
                               "close\n";
    CStandIn server(script);
    ASSERT_TRUE(server.Start());
    CClientConn client(server, MSG_PROTOCOL_GAME, 20, s_seed);
    // Before the encrypt reply nothing is sent: the stand-in would read it as the first message.
    client.Send(Ping{20, 99});
    EXPECT_EQ(MsgConnGetPendingSendBytes(client.Conn()), 0u);
    EXPECT_TRUE(client.PumpUntil(1).IsSuccess());

    // Exactly 1,460 bytes go at once.
    const Fill exactFill{21, u16(exact.size()), exact.data()};
    MsgConnSend(client.Conn(), sizeof(exactFill), &exactFill);
    EXPECT_EQ(MsgConnGetPendingSendBytes(client.Conn()), 0u);
    // A message larger than the room left is split across two flushes.
    client.Send(Ping{20, 1});
    const Fill bigFill{21, u16(big.size()), big.data()};
    MsgConnSend(client.Conn(), sizeof(bigFill), &bigFill);
    MsgConnSend(client.Conn(), sizeof(bigFill), &bigFill);
    EXPECT_EQ(MsgConnGetPendingSendBytes(client.Conn()), (3 + 2 * 1404) % MSGCONN_SEND_BUFFER_BYTES);
    client.Send(Ping{20, 70000});
    MsgConnFlushIfPending(client.Conn());
    EXPECT_EQ(MsgConnGetPendingSendBytes(client.Conn()), 0u);
    EXPECT_TRUE(client.Client().WaitClosedByServer());
    client.Close();
    EXPECT_EQ(server.Finish(), 0) << server.ReportText();
}

}  // namespace
