// The STS transport against Tools/StsPeer (our own independent peer on blocking loopback sockets):
// the Connect message, queues, keep-alive, transactions, replies in order, status replies,
// time-outs, fragments both ways, size limits and the stop mark.
#include "Services/StsInetSocket/StsInetSocket.h"

#include "Core/Platform/DebugHelp.h"
#include "Core/Platform/NetAddr.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Core/Platform/ThreadPool.h"
#include "Core/Platform/Socket.h"
#include "Services/InetMsg/InetMsg.h"
#include "Services/InetMsg/InetMsgOut.h"
#include "Services/StsInetSocket/StsInetPrivate.h"
#include "Services/StsInetSocket/Testing/StsInetTesting.h"
#include "Services/StsLib/StsMain.h"
#include "Services/StsLib/StsPerf.h"
#include "Services/StsLib/StsPort.h"
#include "Services/StsLib/StsTimer.h"
#include "Services/StsLib/Testing/StsLibTesting.h"
#include "Services/ZantrelSocket/ZantrelSocket.h"
#include "Testing/Testing.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// What the transport told the test, one line per event.
class CEvents {
public:
    void Add(std::string line) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back(std::move(line));
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }
    size_t Count() { return Lines().size(); }
    bool WaitFor(size_t count) {
        return Testing::WaitUntil([&] { return Count() >= count; });
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

std::string BodyOf(CInetMsg* msg) {
    const char* text = msg->GetBodyText();
    return text ? std::string(text, msg->GetBodyLength()) : std::string();
}

// A transaction user with the default reply checks; it lives on the test's stack.
class CTransRecorder : public IStsInetTransNotify {
public:
    explicit CTransRecorder(CEvents* events, u32 flags = STS_REPLY_SINGLE) : m_events(events) {
        replyFlags = flags;
    }
    void Release() override { m_released = true; }
    void OnTransProgress() override { ++m_progress; }
    void OnTransMessage(CInetMsg* msg) override {
        m_events->Add("message " + std::to_string(msg->GetReplyNumber()) + " " + BodyOf(msg));
    }
    void OnTransError(const StsError& status) override {
        m_events->Add("status " + std::to_string(status.code) + " " + std::to_string(status.server) +
                      " " + (status.text ? status.text : ""));
    }
    CEvents* m_events;
    std::atomic<bool> m_released{false};
    std::atomic<u32> m_progress{0};
};

// Records every reply as it comes, numbered.
class COrderRecorder final : public CTransRecorder {
public:
    using CTransRecorder::CTransRecorder;
    void OnTransReply(const StsError& status, CInetMsg* msg) override {
        m_events->Add("reply " + std::to_string(status.code) + " " +
                      (msg ? BodyOf(msg) : std::string("-")));
    }
};

class CConnNotify final : public IStsInetSocketNotify {
public:
    CConnNotify(CEvents* events, IStsInetSocket* conn) : m_events(events), m_conn(conn) {}
    void OnMessage(CInetMsg* msg) override {
        m_events->Add(std::string("request ") + msg->GetSegment0() + "/" + msg->GetSegment1() +
                      " " + BodyOf(msg));
        if (m_onMessage)
            m_onMessage(m_conn, msg);
    }
    void OnDestroy() override { m_destroyed = true; }
    void OnDisconnected() override { m_disconnected = true; }
    void OnUnhandled() override { ++m_unhandled; }
    CEvents* m_events;
    IStsInetSocket* m_conn;
    std::function<void(IStsInetSocket*, CInetMsg*)> m_onMessage;
    std::atomic<bool> m_destroyed{false};
    std::atomic<bool> m_disconnected{false};
    std::atomic<u32> m_unhandled{0};
};

class CFactory final : public IStsInetNotifyFactory {
public:
    explicit CFactory(CEvents* events) : m_events(events) {}
    ~CFactory() {
        for (CConnNotify* n : m_made)
            delete n;
    }
    IStsInetSocketNotify* Create(IStsInetSocket* conn, CInetMsg*, u32) override {
        std::lock_guard<std::mutex> guard(m_lock);
        CConnNotify* n = new CConnNotify(m_events, conn);
        n->m_onMessage = m_onMessage;
        m_made.push_back(n);
        return n;
    }
    CConnNotify* Last() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_made.empty() ? nullptr : m_made.back();
    }
    CEvents* m_events;
    std::mutex m_lock;
    std::vector<CConnNotify*> m_made;
    std::function<void(IStsInetSocket*, CInetMsg*)> m_onMessage;
};

// An STS request with a body.
void Request(CInetMsgOut* out, const char* name, const std::string& body) {
    out->StartRequest(name, "Test");
    if (!body.empty())
        out->WriteBody(body.data(), u32(body.size()));
    out->EndHead();
}

// The escaped text StsPeer writes back for /Test/Raw.
std::string Esc(const std::string& bytes) {
    std::string out;
    for (char c : bytes)
        out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

std::string Reply(const std::string& txn, const std::string& body, const std::string& extra = "",
                  const char* statusLine = "STS/1.0 200 OK") {
    return std::string(statusLine) + "\r\ns:{id}" + txn + "\r\n" + extra + "l:" +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

class StsInetSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        ThreadPoolResetForTests();
        ThreadPoolSetThreadPoolCount(THREAD_POOL_SOCKET, 1);
        Testing::StsLibReset();
        Testing::StsInetDumpReset();
        StsAppStartConsole(u"Ov");
        ASSERT_TRUE(m_peer.Start(Testing::ProgramPath("Tools/StsPeer"), {"server"}));
        const auto line = m_peer.ReadLine();
        ASSERT_TRUE(line && line->rfind("port ", 0) == 0);
        m_port = u32(std::stoul(line->substr(5)));
    }
    void TearDown() override {
        if (m_mgr)
            StopAndDestroy(m_mgr);
        Testing::StsLibReset();
        ThreadPoolResetForTests();
    }
    void StopAndDestroy(IStsInetMgr* mgr) {
        mgr->Stop();
        ASSERT_TRUE(Testing::WaitUntil([&] {
            Testing::StsTimerSync();
            return mgr->QueryDestroy();
        }));
        mgr->Destroy();
        if (mgr == m_mgr)
            m_mgr = nullptr;
    }
    // The portal's manager: rotate and queue, type 400, build 1002, program 101.
    void Create(u32 options = 0x2001) {
        m_mgr = StsInetMgrCreate(u"Cli2PortalAuth", &m_factory, 400, 0, 0, options, 100000, 1002,
                                 101, 0);
    }
    void Connect() {
        NetAddress addr;
        AddressSetIpv4(0x7F000001, m_port, &addr);
        m_mgr->SetTargetAddresses(1, &addr, false);
        Testing::StsTimerSync();
        ASSERT_EQ(NextPeer("accept"), "accept");
        const std::string connect = NextPeer("msg ");
        ASSERT_EQ(connect.rfind("msg P /Sts/Connect STS/1.0", 0), 0u) << connect;
        m_connectBody = NextPeer("body ");
        ASSERT_TRUE(Testing::WaitUntil([&] { return m_factory.Last() != nullptr; }));
    }
    // The next line of the peer that starts with prefix.
    std::string NextPeer(const std::string& prefix) {
        for (;;) {
            const auto line = m_peer.ReadLine();
            if (!line)
                return "(none)";
            if (line->rfind(prefix, 0) == 0)
                return *line;
        }
    }
    void Advance(u32 ms) {
        m_clock.AdvanceMs(ms);
        Testing::StsTimerSync();
    }
    // Asks the peer to write bytes back on the transaction of the request.
    void Raw(IStsInetTransNotify* notify, const std::string& bytes, u32 timeoutMs = 20000) {
        CInetMsgOut out(0);
        Request(&out, "Raw", Esc(bytes));
        m_mgr->SendTransaction(&out, notify, timeoutMs);
    }

    Testing::CFakeClock m_clock;
    Testing::CTempDir m_dir;
    Testing::CEnvVar m_state{"XDG_STATE_HOME", m_dir.Path().c_str()};
    Testing::CChildProgram m_peer;
    u32 m_port = 0;
    CEvents m_events;
    CFactory m_factory{&m_events};
    IStsInetMgr* m_mgr = nullptr;
    std::string m_connectBody;
};

TEST_F(StsInetSocketTest, PortalManagerQueuesWhileDisconnectedConnectsAndPings) {
    Create();
    // Written before any connection: queued, then sent in order after the Connect.
    CInetMsgOut a(0), b(0), echo(0);
    Request(&a, "A", "first");
    Request(&b, "B", "second");
    Request(&echo, "Echo", "third");
    m_mgr->SendMessage(&a);
    m_mgr->SendMessage(&b);
    CTransRecorder trans(&m_events);
    m_mgr->SendTransaction(&echo, &trans, 20000);
    Connect();
    EXPECT_EQ(m_connectBody,
              "body <Connect ConnType=\"400\" Address=\"" +
                  [] {
                      char text[64];
                      NetAddress addr = StsAppAddress();
                      AddressToString(addr, 64, text, 0);
                      return std::string(text);
                  }() +
                  "\" ProductType=\"0\" ProductName=\"" + Testing::Utf8(StsAppProductName()) +
                  "\" AppIndex=\"1\" Epoch=\"" + std::to_string(StsAppStartSeconds()) +
                  "\" Program=\"101\" Build=\"1002\" Process=\"" + std::to_string(getpid()) +
                  "\"/>\\n");
    EXPECT_EQ(NextPeer("msg "), "msg P /Test/A STS/1.0 body=5");
    EXPECT_EQ(NextPeer("msg "), "msg P /Test/B STS/1.0 body=6");
    const std::string third = NextPeer("msg ");
    EXPECT_EQ(third.rfind("msg P /Test/Echo STS/1.0 s=1;timeout=", 0), 0u) << third;
    ASSERT_TRUE(m_events.WaitFor(1));
    EXPECT_EQ(m_events.Lines()[0], "message 0 third");
    EXPECT_TRUE(Testing::WaitUntil([&] { return trans.m_released.load(); }));

    // The keep-alive sends Sts/Ping.
    Advance(30000);
    EXPECT_EQ(NextPeer("msg "), "msg P /Sts/Ping STS/1.0 body=0");
}

TEST_F(StsInetSocketTest, TimeoutIsWrittenTenMsShortAndExpiresWithItsText) {
    Create();
    Connect();
    Testing::CLogCapture log;
    CTransRecorder slow(&m_events), quick(&m_events);
    CInetMsgOut a(0), b(0);
    Request(&a, "Silent", "");
    Request(&b, "Silent", "");
    m_mgr->SendTransaction(&a, &slow, 5000);
    EXPECT_EQ(NextPeer("msg "), "msg P /Test/Silent STS/1.0 s=1;timeout=4990 body=0");
    m_mgr->SendTransaction(&b, &quick, 10);
    EXPECT_EQ(NextPeer("msg "), "msg P /Test/Silent STS/1.0 s=2;timeout=10 body=0");
    Advance(10);
    ASSERT_TRUE(m_events.WaitFor(1));
    Advance(4989);
    EXPECT_EQ(m_events.Count(), 1u);
    Advance(1);
    ASSERT_TRUE(m_events.WaitFor(2));
    EXPECT_EQ(m_events.Lines()[0],
              "status 42 0 Cli2PortalAuth, transaction timeout {#2}, {P /Test/Silent STS/1.0}");
    EXPECT_EQ(m_events.Lines()[1],
              "status 42 0 Cli2PortalAuth, transaction timeout {#1}, {P /Test/Silent STS/1.0}");
    // The second line differs only inside braces: the error log's rate limit drops it.
    EXPECT_EQ(log.Joined(LOG_ERROR),
              "42 (0:9001:1): Cli2PortalAuth, transaction timeout {#2}, {P /Test/Silent STS/1.0}");
    EXPECT_TRUE(slow.m_released && quick.m_released);
}

TEST_F(StsInetSocketTest, RepliesOutOfOrderAreDeliveredInOrder) {
    Create();
    Connect();
    COrderRecorder trans(&m_events, STS_REPLY_MANY);
    Raw(&trans, Reply("r2", "b") + Reply("r1", "a") + Reply("R3", "c"));
    ASSERT_TRUE(m_events.WaitFor(3));
    EXPECT_EQ(m_events.Lines(), (std::vector<std::string>{"reply -1 a", "reply -1 b", "reply 0 c"}));
    EXPECT_EQ(trans.m_progress.load(), 1u);  // the held reply 2
    EXPECT_TRUE(Testing::WaitUntil([&] { return trans.m_released.load(); }));
}

TEST_F(StsInetSocketTest, RepeatedReplyNumberEndsWithCodeFour) {
    Create();
    Connect();
    COrderRecorder trans(&m_events, STS_REPLY_MANY);
    Raw(&trans, Reply("r2", "b") + Reply("r2", "b"));
    ASSERT_TRUE(m_events.WaitFor(1));
    EXPECT_EQ(m_events.Lines()[0], "reply 4 -");
    EXPECT_TRUE(Testing::WaitUntil([&] { return trans.m_released.load(); }));
}

TEST_F(StsInetSocketTest, StatusRepliesWithAndWithoutErrorElement) {
    Create();
    Connect();
    struct Case {
        const char* what;
        std::string bytes;
        u32 flags;
        std::string expected;
    } cases[] = {
        {"success, no server", Reply("R", "<Error/>\n", "", "STS/1.0 400 Success"), STS_REPLY_SINGLE,
         "status 0 65535 "},
        {"success needs a message", Reply("R", "<Error/>\n", "", "STS/1.0 400 Success"),
         STS_REPLY_MESSAGE_REQUIRED, "status 4 0 reply not message"},
        {"error with its record", Reply("R", "<Error code=\"7\" server=\"3\" text=\"no\"/>\n", "",
                                        "STS/1.0 400 Error"),
         STS_REPLY_SINGLE, "status 7 3 no"},
        {"no Error element", Reply("R", "<Other/>\n", "", "STS/1.0 400 Error"), STS_REPLY_SINGLE,
         "status 4 0 StsInetSocket: invalid transaction reply"},
        {"no body", Reply("R", "", "", "STS/1.0 400 Error"), STS_REPLY_SINGLE,
         "status 4 0 StsInetSocket: invalid transaction reply"},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        CTransRecorder trans(&m_events, c.flags);
        Raw(&trans, c.bytes);
        ASSERT_TRUE(m_events.WaitFor(++seen)) << c.what;
        EXPECT_EQ(m_events.Lines().back(), c.expected) << c.what;
        ASSERT_TRUE(Testing::WaitUntil([&] { return trans.m_released.load(); }));
    }
}

// Every branch of the default reply check, without a connection.
TEST(StsInetTransNotifyTest, DefaultReplyCheckTable) {
    struct Case {
        const char* what;
        i32 code;
        u32 server;
        const char* message;  // null: no message
        u32 flags;
        const char* expected;
    } cases[] = {
        {"status 0", 0, 0, nullptr, 0, "error 0"},
        {"status 0 from a server, message required", 0, 5, nullptr, 0x1, "error 4 reply not message"},
        {"status 0 locally, message required", 0, 0, nullptr, 0x1, "error 0"},
        {"status -1 without message", -1, 0, nullptr, 0x100, "error 4 invalid one/many reply"},
        {"failure status", 42, 0, nullptr, 0x100, "error 42"},
        {"more, many allowed", -1, 0, "STS/1.0 200 OK\r\ns:1r1\r\n\r\n", 0x100, "message"},
        {"more, many not allowed", -1, 0, "STS/1.0 200 OK\r\ns:1r1\r\n\r\n", 0x10,
         "error 4 has many replies"},
        {"not final with status 0", 0, 0, "STS/1.0 200 OK\r\ns:1r1\r\n\r\n", 0x100,
         "error 4 invalid one/many reply"},
        {"single final, single allowed", 0, 0, "STS/1.0 200 OK\r\ns:1R\r\n\r\n", 0x10, "message"},
        {"single final, single not allowed", 0, 0, "STS/1.0 200 OK\r\ns:1R\r\n\r\n", 0x100,
         "error 4 reply not pass/fail"},
        {"numbered final, many allowed", 0, 0, "STS/1.0 200 OK\r\ns:1R3\r\n\r\n", 0x100, "message"},
        {"numbered final, many not allowed", 0, 0, "STS/1.0 200 OK\r\ns:1R3\r\n\r\n", 0x10,
         "error 4 has many replies"},
        {"final with a failure code", 7, 0, "STS/1.0 200 OK\r\ns:1R\r\n\r\n", 0x10,
         "error 4 invalid set of replies"},
    };
    class CCheck final : public IStsInetTransNotify {
    public:
        void OnTransMessage(CInetMsg*) override { m_got = "message"; }
        void OnTransError(const StsError& s) override {
            m_got = "error " + std::to_string(s.code) + (s.text ? std::string(" ") + s.text : "");
        }
        std::string m_got;
    };
    for (const Case& c : cases) {
        CCheck check;
        check.replyFlags = c.flags;
        std::string bytes = c.message ? c.message : "";
        CInetMsg* msg = nullptr;
        if (c.message) {
            msg = CInetMsg::Create(INET_MSG_ROOM, INET_MSG_GROWTH);
            bool complete = false;
            u32 used = 0;
            ASSERT_TRUE(msg->Feed(&complete, &used, reinterpret_cast<u8*>(bytes.data()),
                                  u32(bytes.size())));
        }
        check.OnTransReply(StsError{c.code, c.server, STS_INET_MODULE, 0, nullptr}, msg);
        EXPECT_EQ(check.m_got, c.expected) << c.what;
        delete msg;
    }
}

TEST_F(StsInetSocketTest, WithoutQueueingAndConnectionATransactionEndsAfterThreeSeconds) {
    Create(0x1);
    CTransRecorder trans(&m_events);
    CInetMsgOut out(0);
    Request(&out, "Echo", "x");
    m_mgr->SendTransaction(&out, &trans, 20000);
    Advance(2999);
    EXPECT_EQ(m_events.Count(), 0u);
    Advance(1);
    ASSERT_TRUE(m_events.WaitFor(1));
    EXPECT_EQ(m_events.Lines()[0].rfind("status 42 0 Cli2PortalAuth, transaction timeout", 0), 0u);
}

TEST_F(StsInetSocketTest, ElevenMiBQueuedKeepsTheNewestTenMiB) {
    Create();
    // Each message is a little under 1 MiB in all: ten fit in 10 MiB, eleven do not.
    const std::string body(1048576 - 200, 'x');
    std::vector<std::unique_ptr<CTransRecorder>> trans;
    for (u32 i = 1; i <= 11; ++i) {
        CInetMsgOut out(0);
        Request(&out, ("M" + std::to_string(i)).c_str(), body);
        trans.push_back(std::make_unique<CTransRecorder>(&m_events));
        m_mgr->SendTransaction(&out, trans.back().get(), 60000);
    }
    Connect();
    for (u32 i = 2; i <= 11; ++i) {
        const std::string line = NextPeer("msg ");
        EXPECT_EQ(line.rfind("msg P /Test/M" + std::to_string(i) + " STS/1.0", 0), 0u) << line;
    }
    // The dropped first one ends as cancelled.
    Advance(3000);
    ASSERT_TRUE(m_events.WaitFor(1));
    EXPECT_EQ(m_events.Lines()[0].rfind("status 42 0 Cli2PortalAuth, transaction timeout", 0), 0u);
    EXPECT_TRUE(trans[0]->m_released);
    for (u32 i = 1; i < 11; ++i)
        EXPECT_FALSE(trans[i]->m_released) << i;
    // The stop ends the rest while their notifies still live.
    StopAndDestroy(m_mgr);
    for (u32 i = 1; i < 11; ++i)
        EXPECT_TRUE(trans[i]->m_released) << i;
}

TEST_F(StsInetSocketTest, FragmentsBothWays) {
    Create();
    Connect();
    for (const u32 size : {65536u, 65537u, 200000u}) {
        std::string body(size, 'a');
        for (u32 i = 0; i < size; ++i)
            body[i] = char('a' + (i * 7) % 26);
        CTransRecorder trans(&m_events);
        CInetMsgOut out(0);
        Request(&out, "Echo", body);
        m_mgr->SendTransaction(&out, &trans, 20000);
        std::vector<std::string> fragments;
        std::string line;
        while ((line = NextPeer("")).rfind("msg ", 0) != 0) {
            if (line.rfind("fragment ", 0) == 0)
                fragments.push_back(line);
        }
        EXPECT_NE(line.find(" body=" + std::to_string(size)), std::string::npos) << line;
        if (size == 65536) {
            EXPECT_TRUE(fragments.empty());
        }
        if (size == 65537) {
            EXPECT_EQ(fragments, (std::vector<std::string>{"fragment 0-65535/65537",
                                                           "fragment 65536-65536/65537"}));
        }
        if (size == 200000) {
            EXPECT_EQ(fragments.size(), 4u);
        }
        // The peer's answer comes back in fragments too and is reassembled.
        ASSERT_TRUE(Testing::WaitUntil([&] { return trans.m_released.load(); })) << size;
        const std::string got = m_events.Lines().back();
        EXPECT_EQ(got, "message 0 " + body) << size;
    }
}

TEST_F(StsInetSocketTest, BadReplyFragmentsEndTheTransaction) {
    Create();
    Connect();
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"overlap", Reply("R", std::string(10, 'a'), "n:bytes 0-9/20\r\n") +
                        Reply("R", std::string(10, 'b'), "n:bytes 5-14/20\r\n")},
        {"changed total", Reply("R", std::string(10, 'a'), "n:bytes 0-9/20\r\n") +
                              Reply("R", std::string(10, 'b'), "n:bytes 10-19/30\r\n")},
        {"length differs from the range", Reply("R", std::string(9, 'a'), "n:bytes 0-9/20\r\n")},
        {"total above 64 MiB", Reply("R", std::string(10, 'a'), "n:bytes 0-9/67108865\r\n")},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        COrderRecorder trans(&m_events);
        Raw(&trans, c.bytes);
        ASSERT_TRUE(m_events.WaitFor(++seen)) << c.what;
        EXPECT_EQ(m_events.Lines().back(), "reply 4 -") << c.what;
        ASSERT_TRUE(Testing::WaitUntil([&] { return trans.m_released.load(); }));
    }
}

TEST_F(StsInetSocketTest, RequestFragmentsAreReassembledOrRefused) {
    Create();
    Connect();
    Testing::CLogCapture log;
    CTransRecorder trigger(&m_events);
    // A request in two fragments keyed by sequence, and one without id or sequence.
    const std::string whole = "P /Test/Frag STS/1.0\r\nq:5\r\nn:bytes 3-5/6\r\nl:3\r\n\r\ndef" +
                              std::string("P /Test/Frag STS/1.0\r\nq:5\r\nn:bytes 0-2/6\r\nl:3\r\n\r\nabc");
    Raw(&trigger, whole + "P /Test/Lost STS/1.0\r\nn:bytes 0-0/2\r\nl:1\r\n\r\nx" +
                      Reply("R", "done"));
    ASSERT_TRUE(m_events.WaitFor(2));
    EXPECT_EQ(m_events.Lines()[0], "request Test/Frag abcdef");
    EXPECT_EQ(m_events.Lines()[1], "message 0 done");
    EXPECT_NE(log.Joined(LOG_ERROR).find("10 (0:9001:10): StsInetSocket: message fragment without "
                                         "txnId or sequence, {Test/Lost}"),
              std::string::npos)
        << log.Joined(LOG_ERROR);
}

TEST_F(StsInetSocketTest, IncompleteRequestDiesAfterThirtySeconds) {
    Create();
    Connect();
    StsPerfCounter* counters = StsInetCounters();
    const u32 before = counters[STS_INET_CTR_INCOMPLETES_CURRENT].value;
    CTransRecorder first(&m_events), second(&m_events);
    Raw(&first, "P /Test/Frag STS/1.0\r\nq:9\r\nn:bytes 0-0/2\r\nl:1\r\n\r\na" + Reply("R", "1"));
    ASSERT_TRUE(m_events.WaitFor(1));
    EXPECT_EQ(counters[STS_INET_CTR_INCOMPLETES_CURRENT].value, before + 1);
    Advance(29999);
    EXPECT_EQ(counters[STS_INET_CTR_INCOMPLETES_CURRENT].value, before + 1);
    Advance(1);
    EXPECT_EQ(counters[STS_INET_CTR_INCOMPLETES_CURRENT].value, before);
    // The second half now starts a message of its own: nothing is delivered.
    Raw(&second, "P /Test/Frag STS/1.0\r\nq:9\r\nn:bytes 1-1/2\r\nl:1\r\n\r\nb" + Reply("R", "2"));
    ASSERT_TRUE(m_events.WaitFor(2));
    EXPECT_EQ(m_events.Lines(), (std::vector<std::string>{"message 0 1", "message 0 2"}));
}

TEST_F(StsInetSocketTest, HeadAndBodyLimits) {
    Create();
    Connect();
    Testing::CLogCapture log;
    // A header "x" sized so that the head has exactly headBytes.
    auto withHead = [](CInetMsgOut* out, u32 headBytes) {
        CInetMsgOut probe(0);
        probe.StartRequest("Big", "Test");
        probe.Header("x", std::string(100, 'h').c_str());
        probe.EndHead();
        const u32 fixed = probe.HeaderBytes() - 100;
        out->StartRequest("Big", "Test");
        out->Header("x", std::string(headBytes - fixed, 'h').c_str());
        out->EndHead();
    };
    CInetMsgOut warn(0), drop(0);
    withHead(&warn, STS_INET_HEAD_WARN);
    ASSERT_EQ(warn.HeaderBytes(), STS_INET_HEAD_WARN);
    withHead(&drop, STS_INET_HEAD_LIMIT + 1);
    ASSERT_EQ(drop.HeaderBytes(), STS_INET_HEAD_LIMIT + 1);
    m_mgr->SendMessage(&drop);
    m_mgr->SendMessage(&warn);
    // Only the warned one arrives.
    EXPECT_NE(NextPeer("msg ").find("/Test/Big"), std::string::npos);
    EXPECT_NE(log.Joined(LOG_ERROR).find("StsInetSocket: Cli2PortalAuth, dropped overly large "
                                         "message {32769 head + 0 body}, P /Test/Big STS/1.0"),
              std::string::npos)
        << log.Joined(LOG_ERROR);
    EXPECT_NE(log.Joined(LOG_ERROR).find("large message warning {29491 head + 0 body}"),
              std::string::npos);

    // A body above 64 MiB is dropped; the transaction then times out.
    CInetMsgOut huge(0);
    Request(&huge, "Huge", std::string(STS_INET_MESSAGE_LIMIT + 1, 'z'));
    CInetMsgOut small(0);
    Request(&small, "Small", "s");
    m_mgr->SendMessage(&huge);
    m_mgr->SendMessage(&small);
    EXPECT_EQ(NextPeer("msg "), "msg P /Test/Small STS/1.0 body=1");
    EXPECT_NE(log.Joined(LOG_ERROR).find("dropped overly large message {"), std::string::npos);

    // A body of 60,397,977 bytes only warns: it goes out in fragments and arrives whole.
    CInetMsgOut large(0);
    Request(&large, "Large", std::string(STS_INET_BODY_WARN, 'w'));
    m_mgr->SendMessage(&large);
    EXPECT_EQ(NextPeer("msg "), "msg P /Test/Large STS/1.0 q=1 body=60397977");
    EXPECT_NE(log.Joined(LOG_ERROR).find("large message warning {"), std::string::npos);
    EXPECT_NE(log.Joined(LOG_ERROR).find(" + 60397977 body}, P /Test/Large STS/1.0"),
              std::string::npos)
        << log.Joined(LOG_ERROR);
}

TEST(StsInetMgrTest, SocketPoolMustHaveOneThread) {
    ThreadPoolResetForTests();
    ThreadPoolSetThreadPoolCount(THREAD_POOL_SOCKET, 2);
    Testing::StsLibReset();
    {
        Testing::CFakeClock clock;
        StsAppStartConsole(u"Ov");
        ASSERT_EQ(ThreadPoolGetThreadCount(THREAD_POOL_SOCKET), 2u);
        EXPECT_ASSERT(StsInetMgrCreate(u"Two", nullptr, 400, 0, 0, 0, 0, 0, 0, 0),
                      "ThreadPoolGetThreadCount(THREAD_POOL_SOCKET) <= 1");
        Testing::StsLibReset();
    }
    ThreadPoolResetForTests();
}

// After SetFilter the rest of a read belongs to the filter, not to STS.
// The library's start-up starts the transport once it is installed, and its shutdown stops it
// after every phase; a library reset uninstalls it.
TEST(StsInetMgrTest, LibraryStartAndShutdownStartAndStopTheTransport) {
    ThreadPoolResetForTests();
    ThreadPoolSetThreadPoolCount(THREAD_POOL_SOCKET, 1);
    Testing::StsLibReset();
    {
        Testing::CFakeClock clock;
        const auto run = [&](bool installed) {
            if (installed) {
                StsInetInitialize();
                StsInetInitialize();
            }
            StsPortAddOpen(0, STS_PORT_FLAG_LISTEN | STS_PORT_FLAG_OPTIONAL);
            StsAppInitialize(1, u"Ov", 1, APPMODE_LISTENING_CLIENT, 0, nullptr);
            StsAppStart();
            EXPECT_EQ(StsInetStartCount(), installed ? 1u : 0u);
            std::atomic<bool> done{false};
            std::thread thread([&] {
                StsAppShutdown();
                done = true;
            });
            while (!done) {
                clock.AdvanceMs(10);
                Testing::StsTimerSync();
            }
            thread.join();
            EXPECT_EQ(StsInetStartCount(), 0u);
            Testing::StsLibReset();
        };
        run(true);
        run(false);
    }
    ThreadPoolResetForTests();
}

TEST_F(StsInetSocketTest, StopMarkLeavesTheRestOfAReadToTheFilter) {
    class CFilter final : public ISocketSecurity {
    public:
        u32 Release() override { return 0; }
        void SetSocket(CZantrelSocket*, IZantrelSocketNotify*, ISocket*) override {}
        bool Write(ISocket* socket, u32 count, const SocketBuf* buffers) override {
            return socket && socket->SendV(count, buffers);
        }
        bool OnReceive(IZantrelSocketNotify*, CZantrelSocket*, u32 bytes, const u8* data,
                       u32* consumed) override {
            std::lock_guard<std::mutex> guard(m_lock);
            m_bytes.append(reinterpret_cast<const char*>(data), bytes);
            *consumed = bytes;
            return true;
        }
        void OnDisconnect(IZantrelSocketNotify* notify, CZantrelSocket* conn) override {
            notify->OnDisconnected(conn);
        }
        std::string Bytes() {
            std::lock_guard<std::mutex> guard(m_lock);
            return m_bytes;
        }
        std::mutex m_lock;
        std::string m_bytes;
    } filter;
    m_factory.m_onMessage = [&](IStsInetSocket* conn, CInetMsg* msg) {
        if (std::string(msg->GetSegment1()) == "First")
            conn->SetFilter(&filter);
    };
    Create();
    Connect();
    CTransRecorder trigger(&m_events), next(&m_events);
    Raw(&trigger, "P /Test/First STS/1.0\r\n\r\nP /Test/Second STS/1.0\r\n\r\n");
    ASSERT_TRUE(m_events.WaitFor(1));
    // The bytes left over wait for the next read, which now goes to the filter with them.
    Raw(&next, Reply("R", "late"));
    ASSERT_TRUE(Testing::WaitUntil([&] { return filter.Bytes().size() > 26; }));
    EXPECT_EQ(filter.Bytes().rfind("P /Test/Second STS/1.0\r\n\r\nSTS/1.0 200 OK", 0), 0u)
        << filter.Bytes();
    EXPECT_EQ(m_events.Lines(), (std::vector<std::string>{"request Test/First "}));
    StopAndDestroy(m_mgr);
}

TEST_F(StsInetSocketTest, TypedConnectionByteLeadsTheConnect) {
    Create(0x2801);
    NetAddress addr;
    AddressSetIpv4(0x7F000001, m_port, &addr);
    m_mgr->SetTargetAddresses(1, &addr, false);
    Testing::StsTimerSync();
    EXPECT_EQ(NextPeer("typebyte"), "typebyte 90");
    EXPECT_EQ(NextPeer("msg ").rfind("msg P /Sts/Connect STS/1.0", 0), 0u);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Hooks
// ---------------------------------------------------------------------------------------------
namespace {

// The first line of an out message.
std::string StartLine(CInetMsgOut* msg) {
    char text[80];
    const u32 n = msg->CopyTo(text, sizeof(text));
    std::string line(text, n);
    return line.substr(0, line.find('\r'));
}

class CHook final : public IStsInetHook {
public:
    explicit CHook(CEvents* events) : m_events(events) {}
    void OnSend(CInetMsgOut* msg, const StsInetAccept*, u32) override {
        m_events->Add("send " + StartLine(msg));
    }
    bool WantMessage(CInetMsgOut*, StsInetWaiterInfo*, StsInetTransInfo*, u32) override {
        return false;
    }
    void OnMessage(CInetMsg*, const StsInetAccept*, StsInetWaiterInfo*, StsInetTransInfo*,
                   u32) override {}
    void OnDispatch(CInetMsg* msg, const StsInetAccept*, StsInetWaiterInfo*, StsInetTransInfo*,
                    u32) override {
        m_events->Add(msg->GetMethod() ? std::string("dispatch ") + msg->GetSegment1()
                                       : "dispatch reply " + std::to_string(msg->GetReplyNumber()));
    }
    void OnDispatchEnd(CInetMsg*, const StsInetAccept*, u32) override { m_events->Add("end"); }
    bool TakeRequest(bool* hasReply, StsError* status, CInetMsgOut*, CInetMsg* request,
                     u32) override {
        if (std::string(request->GetSegment1()) != "Ask")
            return true;
        m_events->Add("take");
        *hasReply = true;
        *status = StsError{0, 0, STS_INET_MODULE, 0, nullptr};
        return false;
    }
    void Restore(const StsInetHookArea& area) override {
        m_events->Add("restore " + std::to_string(area.words[0]));
    }
    void Save(StsInetHookArea* area) override {
        area->words[0] = ++m_saves;
        m_events->Add("save " + std::to_string(area->words[0]));
    }
    CEvents* m_events;
    u32 m_saves = 0;
};

}  // namespace

TEST_F(StsInetSocketTest, HooksSaveAndRestoreAroundHeldReplies) {
    Create();
    Connect();
    CEvents hookEvents;
    CHook hook(&hookEvents);
    StsInetHookAdd(&hook);
    COrderRecorder trans(&m_events, STS_REPLY_MANY);
    Raw(&trans, Reply("r2", "b") + Reply("r1", "a") + Reply("R3", "c"));
    ASSERT_TRUE(m_events.WaitFor(3));
    EXPECT_TRUE(StsInetHookRemove(&hook));
    EXPECT_FALSE(StsInetHookRemove(&hook));
    EXPECT_EQ(hookEvents.Lines(),
              (std::vector<std::string>{"send P /Test/Raw STS/1.0", "dispatch reply 2", "save 1",
                                        "end", "dispatch reply 1", "save 2", "restore 1",
                                        "restore 2", "end", "dispatch reply 3", "end"}));
}

TEST_F(StsInetSocketTest, HookTakesARequestAndAnswersIt) {
    Create();
    Connect();
    CEvents hookEvents;
    CHook hook(&hookEvents);
    StsInetHookAdd(&hook);
    CTransRecorder trans(&m_events);
    Raw(&trans, "P /Test/Ask STS/1.0\r\ns:77;timeout=5000\r\n\r\nP /Test/Tell STS/1.0\r\n\r\n" +
                    Reply("R", "ok"));
    ASSERT_TRUE(m_events.WaitFor(2));
    StsInetHookRemove(&hook);
    // The hook's answer goes to the peer; the notify sees only the request it did not take.
    EXPECT_EQ(m_events.Lines(), (std::vector<std::string>{"request Test/Tell ", "message 0 ok"}));
    const std::string answer = NextPeer("msg STS/1.0");
    EXPECT_EQ(answer.rfind("msg STS/1.0 400 Success s=77R body=", 0), 0u) << answer;
    EXPECT_EQ(hookEvents.Lines(),
              (std::vector<std::string>{"send P /Test/Raw STS/1.0", "dispatch Ask", "take",
                                        "send STS/1.0 400 Success", "end", "dispatch Tell", "end",
                                        "dispatch reply 0", "end"}));

    // The counters are registered once however many managers there are.
    IStsInetMgr* second = StsInetMgrCreate(u"Second", &m_factory, 400, 0, 0, 0x2001, 0, 0, 0, 0);
    StopAndDestroy(second);
    Testing::CLogCapture log;
    StsPerfLogAll();
    const std::string perf = log.Joined(LOG_PERF);
    const size_t first = perf.find("30d.1m.transactions (total)");
    ASSERT_NE(first, std::string::npos) << perf;
    EXPECT_EQ(perf.find("30d.1m.transactions (total)", first + 1), std::string::npos) << perf;
}

// ---------------------------------------------------------------------------------------------
// The listening side
// ---------------------------------------------------------------------------------------------
TEST(StsInetListenTest, RoutedMultiPartAnswersAndRejection) {
    ThreadPoolResetForTests();
    ThreadPoolSetThreadPoolCount(THREAD_POOL_SOCKET, 1);
    Testing::StsLibReset();
    Testing::StsInetDumpReset();
    {
        Testing::CFakeClock clock;
        Testing::CTempDir dir;
        Testing::CEnvVar state("XDG_STATE_HOME", dir.Path().c_str());
        StsPortAddOpen(0, STS_PORT_FLAG_LISTEN | STS_PORT_FLAG_OPTIONAL);
        StsAppInitialize(1, u"Ov", 1, APPMODE_LISTENING_CLIENT, 0, nullptr);
        StsAppStart();
        const u32 port = StsPortListening(0);
        ASSERT_NE(port, 0u);
        CEvents events;
        CFactory factory(&events);
        IStsInetMgr* mgr = StsInetMgrCreate(u"Listen", &factory, 400, 0, 0, 0x0900, 0, 0, 0, 0);
        factory.m_onMessage = [&](IStsInetSocket*, CInetMsg* msg) {
            const u32 id = msg->GetTxnId();
            const std::string name = msg->GetSegment1();
            if (name == "Multi") {
                for (i32 i = 1; i <= 3; ++i) {
                    CInetMsgOut part(0);
                    part.StartReply(200, nullptr, nullptr);
                    const std::string body = "p" + std::to_string(i);
                    part.WriteBody(body.data(), u32(body.size()));
                    mgr->Reply(id, StsError{i < 3 ? -1 : 0, 0, STS_INET_MODULE, 0, nullptr}, &part);
                }
            } else if (name == "Bad") {
                mgr->RejectRequest(msg, StsError{7, 0, STS_INET_MODULE, 99, nullptr}, "refused");
            }
        };
        mgr->Listen();
        const std::string connect =
            "<Connect ConnType=\"400\" Address=\"127.0.0.1:1\" Program=\"5\" Build=\"6\" "
            "Process=\"7\"/>\n";
        Testing::CChildProgram client;
        ASSERT_TRUE(client.Start(
            Testing::ProgramPath("Tools/StsPeer"),
            {"client", std::to_string(port), "90",
             "P /Sts/Connect STS/1.0\\r\\nl:" + std::to_string(connect.size()) + "\\r\\n\\r\\n" +
                 Esc(connect),
             "P /Test/Multi STS/1.0\\r\\ns:5;timeout=20000\\r\\n\\r\\n",
             "P /Test/Bad STS/1.0\\r\\ns:6\\r\\np:*elsewhere;protocol=Game\\r\\n\\r\\n"}));
        std::vector<std::string> msgs;
        while (msgs.size() < 4) {
            const auto line = client.ReadLine();
            ASSERT_TRUE(line);
            if (line->rfind("msg ", 0) == 0)
                msgs.push_back(*line);
        }
        EXPECT_EQ(msgs[0], "msg STS/1.0 200 OK s=5r1 body=2");
        EXPECT_EQ(msgs[1], "msg STS/1.0 200 OK s=5r2 body=2");
        EXPECT_EQ(msgs[2], "msg STS/1.0 200 OK s=5R3 body=2");
        EXPECT_EQ(msgs[3].rfind("msg STS/1.0 400 Error s=6R t=*elsewhere;protocol=Game body=", 0),
                  0u)
            << msgs[3];
        EXPECT_EQ(events.Count(), 2u);
        // The socket manager lists an accepted socket only after its first bytes were handled:
        // a stop before that would leave it behind.
        ASSERT_TRUE(Testing::WaitUntilThreadsBlocked("ThreadPoolSock"));
        mgr->Stop();
        ASSERT_TRUE(Testing::WaitUntil([&] {
            Testing::StsTimerSync();
            return mgr->QueryDestroy();
        }));
        mgr->Destroy();
        Testing::StsLibReset();
    }
    ThreadPoolResetForTests();
}

// Option 0x8000: the stop first asks each connection with Sts/Stopping and goes on once answered.
TEST_F(StsInetSocketTest, GracefulStopSendsStoppingAndWaitsForTheAnswer) {
    Create(0xA001);
    Connect();
    m_mgr->Stop();
    const std::string stopping = NextPeer("msg ");
    EXPECT_EQ(stopping.rfind("msg P /Sts/Stopping STS/1.0 s=1;timeout=29990", 0), 0u) << stopping;
    ASSERT_TRUE(Testing::WaitUntil([&] {
        Testing::StsTimerSync();
        return m_mgr->QueryDestroy();
    }));
    m_mgr->Destroy();
    m_mgr = nullptr;
    EXPECT_EQ(NextPeer("eof"), "eof");
}

// The STS listener's HTTP fallback, driven by curl: plain requests reach the manager of type
// 300, WebSocket upgrades the one of type 301; each answers with an HTTP reply.
TEST(StsInetListenTest, CurlReachesTheHttpAndWebSocketManagers) {
    ThreadPoolResetForTests();
    ThreadPoolSetThreadPoolCount(THREAD_POOL_SOCKET, 1);
    Testing::StsLibReset();
    {
        Testing::CFakeClock clock;
        StsPortAddOpen(0, STS_PORT_FLAG_LISTEN | STS_PORT_FLAG_OPTIONAL);
        StsAppInitialize(1, u"Ov", 1, APPMODE_LISTENING_CLIENT, 0, nullptr);
        StsAppStart();
        const u32 port = StsPortListening(0);
        ASSERT_NE(port, 0u);
        CEvents events;
        CFactory plain(&events), upgrade(&events);
        auto answer = [](IStsInetSocket* conn, CInetMsg* msg) {
            CInetMsgOut out(INET_OUT_HTTP);
            out.StartReply(200, nullptr, nullptr);
            const std::string body = "type " + std::to_string(conn->PeerIdentity().connType) + " " +
                                     msg->GetPath() + "\n";
            out.WriteBody(body.data(), u32(body.size()));
            conn->Reply(msg->GetTxnId(), StsError{0, 0, STS_INET_MODULE, 0, nullptr}, &out);
        };
        plain.m_onMessage = answer;
        upgrade.m_onMessage = answer;
        IStsInetMgr* http = StsInetMgrCreate(u"Http", &plain, 300, 0, 0, 0, 0, 0, 0, 0);
        IStsInetMgr* ws = StsInetMgrCreate(u"Ws", &upgrade, 301, 0, 0, 0, 0, 0, 0, 0);
        http->ListenSts(0, 0);
        ws->ListenSts(0, 0);
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/Test/Hello";
        for (const bool withUpgrade : {false, true}) {
            Testing::CChildProgram curl;
            std::vector<std::string> args = {"-s", "--max-time", "20", url};
            if (withUpgrade)
                args.insert(args.begin(), {"-H", "Upgrade: websocket"});
            ASSERT_TRUE(curl.Start("/usr/bin/curl", args));
            const auto line = curl.ReadLine();
            ASSERT_TRUE(line) << withUpgrade;
            EXPECT_EQ(*line, withUpgrade ? "type 301 /Test/Hello" : "type 300 /Test/Hello");
            EXPECT_EQ(curl.Wait(), 0);
        }
        ASSERT_TRUE(Testing::WaitUntilThreadsBlocked("ThreadPoolSock"));
        for (IStsInetMgr* mgr : {http, ws}) {
            mgr->Stop();
            ASSERT_TRUE(Testing::WaitUntil([&] {
                Testing::StsTimerSync();
                return mgr->QueryDestroy();
            }));
            mgr->Destroy();
        }
        Testing::StsLibReset();
    }
    ThreadPoolResetForTests();
}

// A routing manager passes a request on with the time its waiter has left and its Reply-To;
// an expired waiter forwards nothing.
TEST(StsInetListenTest, ForwardingCarriesTheRemainingTimeAndReplyTo) {
    ThreadPoolResetForTests();
    ThreadPoolSetThreadPoolCount(THREAD_POOL_SOCKET, 1);
    Testing::StsLibReset();
    {
        Testing::CFakeClock clock;
        StsPortAddOpen(0, STS_PORT_FLAG_LISTEN | STS_PORT_FLAG_OPTIONAL);
        StsAppInitialize(1, u"Ov", 1, APPMODE_LISTENING_CLIENT, 0, nullptr);
        StsAppStart();
        const u32 port = StsPortListening(0);
        CEvents events;
        CFactory factory(&events);
        std::atomic<u32> routed[2] = {0, 0};
        factory.m_onMessage = [&](IStsInetSocket*, CInetMsg* msg) {
            routed[std::string(msg->GetSegment1()) == "Late" ? 1 : 0] = msg->GetTxnId();
        };
        IStsInetMgr* mgr = StsInetMgrCreate(u"Router", &factory, 400, 0, 0, 0x0900, 0, 0, 0, 0);
        mgr->Listen();
        const std::string connect =
            "<Connect ConnType=\"400\" Address=\"127.0.0.1:1\" Program=\"5\" Build=\"6\" "
            "Process=\"7\"/>\n";
        Testing::CChildProgram client;
        ASSERT_TRUE(client.Start(
            Testing::ProgramPath("Tools/StsPeer"),
            {"client", std::to_string(port), "90",
             "P /Sts/Connect STS/1.0\\r\\nl:" + std::to_string(connect.size()) + "\\r\\n\\r\\n" +
                 Esc(connect),
             "P /Test/Go STS/1.0\\r\\ns:5;timeout=20000\\r\\np:*origin;protocol=Game\\r\\n\\r\\n",
             "P /Test/Late STS/1.0\\r\\ns:6;timeout=1000\\r\\n\\r\\n"}));
        ASSERT_TRUE(events.WaitFor(2));
        ASSERT_NE(routed[0].load(), 0u);
        EXPECT_NE(routed[0].load(), 5u);  // the wire id was replaced by a routed one
        clock.AdvanceMs(5000);
        Testing::StsTimerSync();  // the 1000 ms waiter expires
        CInetMsgOut next(0);
        next.StartRequest("Next", "Test");
        next.EndHead();
        EXPECT_TRUE(mgr->ForwardRequest(routed[0], &next));
        CInetMsgOut late(0);
        late.StartRequest("Late", "Test");
        late.EndHead();
        EXPECT_FALSE(mgr->ForwardRequest(routed[1], &late));
        std::string line;
        do {
            const auto got = client.ReadLine();
            ASSERT_TRUE(got);
            line = *got;
        } while (line.rfind("msg ", 0) != 0);
        EXPECT_EQ(line, "msg P /Test/Next STS/1.0 s=5;timeout=15000 p=*origin;protocol=Game body=0");
        EXPECT_EQ(StsInetCounters()[STS_INET_CTR_WAITERS_EXPIRED].value, 1u);
        // The socket manager lists an accepted socket only after its first bytes were handled:
        // a stop before that would leave it behind.
        ASSERT_TRUE(Testing::WaitUntilThreadsBlocked("ThreadPoolSock"));
        mgr->Stop();
        ASSERT_TRUE(Testing::WaitUntil([&] {
            Testing::StsTimerSync();
            return mgr->QueryDestroy();
        }));
        mgr->Destroy();
        Testing::StsLibReset();
    }
    ThreadPoolResetForTests();
}

// Held replies past 64 MiB on one connection drop it with a code-10 report; the transaction is
// cancelled with the connection.
TEST_F(StsInetSocketTest, HeldBytesOfAConnectionAreCapped) {
    Create();
    Connect();
    Testing::CLogCapture log;
    CTransRecorder trans(&m_events, STS_REPLY_MANY);
    CInetMsgOut out(0);
    Request(&out, "Flood", "1200");
    m_mgr->SendTransaction(&out, &trans, 60000);
    EXPECT_EQ(NextPeer("eof"), "eof");
    ASSERT_TRUE(Testing::WaitUntil([&] {
        return log.Joined(LOG_ERROR).find("10 (0:9001:14): StsInetSocket: connection holds too much") !=
               std::string::npos;
    })) << log.Joined(LOG_ERROR);
    EXPECT_GT(trans.m_progress.load(), 1000u);
    ASSERT_TRUE(Testing::WaitUntil([&] { return m_factory.Last()->m_disconnected.load(); }));
    Advance(3000);
    ASSERT_TRUE(m_events.WaitFor(1));
    EXPECT_EQ(m_events.Lines()[0].rfind("status 42 0 Cli2PortalAuth, transaction timeout", 0), 0u);
}

// The header form through the STS listener: the request that carries "X-Sts-Connect" is the
// first message the manager sees, and it is answered on the same connection.
TEST(StsInetListenTest, XStsConnectRequestIsDispatchedAndAnswered) {
    ThreadPoolResetForTests();
    ThreadPoolSetThreadPoolCount(THREAD_POOL_SOCKET, 1);
    Testing::StsLibReset();
    {
        Testing::CFakeClock clock;
        StsPortAddOpen(0, STS_PORT_FLAG_LISTEN | STS_PORT_FLAG_OPTIONAL);
        StsAppInitialize(1, u"Ov", 1, APPMODE_LISTENING_CLIENT, 0, nullptr);
        StsAppStart();
        const u32 port = StsPortListening(0);
        CEvents events;
        CFactory factory(&events);
        factory.m_onMessage = [&](IStsInetSocket* conn, CInetMsg* msg) {
            events.Add("peer " + std::to_string(conn->PeerIdentity().program) + " " +
                       std::to_string(conn->PeerIdentity().process));
            CInetMsgOut out(0);
            out.StartReply(200, nullptr, nullptr);
            out.WriteBody("hi", 2);
            conn->Reply(msg->GetTxnId(), StsError{0, 0, STS_INET_MODULE, 0, nullptr}, &out);
        };
        IStsInetMgr* mgr = StsInetMgrCreate(u"Sts", &factory, 400, 0, 0, 0, 0, 0, 0, 0);
        mgr->ListenSts(0, 0);
        Testing::CChildProgram client;
        ASSERT_TRUE(client.Start(
            Testing::ProgramPath("Tools/StsPeer"),
            {"client", std::to_string(port), "-",
             "P /Test/Hi STS/1.0\\r\\ns:9\\r\\nX-Sts-Connect: 400;address=127.0.0.1:2;process=77;"
             "program=-1;build=3\\r\\n\\r\\n",
             "P /Test/Again STS/1.0\\r\\ns:10\\r\\n\\r\\n"}));
        std::vector<std::string> msgs;
        while (msgs.size() < 2) {
            const auto line = client.ReadLine();
            ASSERT_TRUE(line);
            if (line->rfind("msg ", 0) == 0)
                msgs.push_back(*line);
        }
        EXPECT_EQ(msgs[0], "msg STS/1.0 200 OK s=9R body=2");
        EXPECT_EQ(msgs[1], "msg STS/1.0 200 OK s=10R body=2");
        const std::string own = std::to_string(ErrGetProgramId());
        EXPECT_EQ(events.Lines(), (std::vector<std::string>{"request Test/Hi ", "peer " + own + " 77",
                                                            "request Test/Again ",
                                                            "peer " + own + " 77"}));
        // The socket manager lists an accepted socket only after its first bytes were handled:
        // a stop before that would leave it behind.
        ASSERT_TRUE(Testing::WaitUntilThreadsBlocked("ThreadPoolSock"));
        mgr->Stop();
        ASSERT_TRUE(Testing::WaitUntil([&] {
            Testing::StsTimerSync();
            return mgr->QueryDestroy();
        }));
        mgr->Destroy();
        Testing::StsLibReset();
    }
    ThreadPoolResetForTests();
}

// A stop from inside a reply's notify call ends the transaction only after that call returned.
TEST_F(StsInetSocketTest, StopInsideANotifyCallEndsTheTransactionAfterIt) {
    class CStopper final : public IStsInetTransNotify {
    public:
        CStopper(CEvents* events, IStsInetMgr* mgr) : m_events(events), m_mgr(mgr) {}
        void OnTransReply(const StsError& status, CInetMsg* msg) override {
            m_events->Add("reply " + std::to_string(status.code) + (msg ? " message" : ""));
            if (msg)
                m_mgr->Stop();
            m_events->Add("returned");
        }
        void Release() override { m_events->Add("released"); }
        CEvents* m_events;
        IStsInetMgr* m_mgr;
    };
    Create();
    Connect();
    CStopper trans(&m_events, m_mgr);
    Raw(&trans, Reply("r1", "a") + Reply("R2", "b"));
    ASSERT_TRUE(m_events.WaitFor(5));
    EXPECT_EQ(m_events.Lines(), (std::vector<std::string>{"reply -1 message", "returned",
                                                          "reply 42", "returned", "released"}));
    ASSERT_TRUE(Testing::WaitUntil([&] {
        Testing::StsTimerSync();
        return m_mgr->QueryDestroy();
    }));
    m_mgr->Destroy();
    m_mgr = nullptr;
}
