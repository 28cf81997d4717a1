// The portal client against Tools/PortalStandIn (its own STS framing on blocking loopback
// sockets): each request kind's reply handling, the bodies we send (checked by xmllint), pushes
// reaching the right observer slots, queued requests, redirects and lookups through a fake
// resolver, and the shutdown component's query-destroy on the fake clock.
#include "Services/PortalCli/PortalCli.h"

#include "Core/Platform/AddrLookup.h"
#include "Core/Platform/NetAddr.h"
#include "Core/Platform/Socket.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Core/Platform/ThreadPool.h"
#include "Services/DnsName/DnsName.h"
#include "Services/InetMsg/InetMsg.h"
#include "Services/InetMsg/InetMsgOut.h"
#include "Services/PortalCli/PortalCliPrivate.h"
#include "Services/PortalCli/Testing/PortalCliTesting.h"
#include "Services/StsInetSocket/StsInetSocket.h"
#include "Services/StsLib/StsMain.h"
#include "Services/StsLib/Testing/StsLibTesting.h"
#include "Services/Crypt/Crypt.h"
#include "Services/TlsSrp/TlsSrpClient.h"
#include "Services/Xml/XBuilder.h"
#include "Services/Xml/XParser.h"
#include "Testing/Testing.h"

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

const GUID kCliId = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
constexpr const char* kCliIdText = "01234567-89AB-CDEF-0123-456789ABCDEF";

class CLines {
public:
    void Add(std::string line) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back(std::move(line));
    }
    std::vector<std::string> Get() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }
    bool Has(const std::string& line) {
        for (const std::string& l : Get())
            if (l == line)
                return true;
        return false;
    }
    bool WaitFor(const std::string& line) {
        return Testing::WaitUntil([&] { return Has(line); });
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

std::string IdText(const GUID& id) {
    char text[GUID_STRING_CHARS];
    GuidToString(id, text, sizeof(text));
    return text;
}

// A requester that writes what it is told as lines "<name> ...".
class CCaller final : public IPortalCliRequestNotify {
public:
    CCaller(CLines* lines, std::string name) : m_lines(lines), m_name(std::move(name)) {}
    void Release() override { m_lines->Add(m_name + " released"); }
    void OnResult(const StsError& status) override {
        m_lines->Add(m_name + " result " + std::to_string(status.code));
    }
    void OnReply(CInetMsg*, const XNode* root) override {
        m_lines->Add(m_name + " xml " + root->Name());
    }
    void OnReply(const GUID& id) override { m_lines->Add(m_name + " id " + IdText(id)); }
    void OnReply(const wchar* texts) override {
        std::string s;
        for (const wchar* p = texts; *p; p += StrLen(p) + 1)
            s += Testing::Utf8(p) + "|";
        m_lines->Add(m_name + " texts " + s);
    }

private:
    CLines* m_lines;
    std::string m_name;
};

class CHandler final : public IPortalCliReplyHandler {
public:
    CHandler(CLines* lines, std::string name) : m_lines(lines), m_name(std::move(name)) {}
    void OnReply(CInetMsg*, const XNode* root) override {
        m_lines->Add(m_name + " handler " + root->Name());
    }

private:
    CLines* m_lines;
    std::string m_name;
};

// Every observer slot, as lines "slot N SERVICE/NAME".
class CObserver final : public IPortalCliEventNotify {
public:
    explicit CObserver(CLines* lines) : m_lines(lines) {}
    void OnChannelInfo(CInetMsg* m, const XNode*) override { Add(5, m); }
    void OnChannelTalk(CInetMsg* m, const XNode*) override { Add(6, m); }
    void OnChannelMessage(CInetMsg* m, const XNode*) override { Add(7, m); }
    void OnGroupInfo(CInetMsg* m, const XNode*) override { Add(8, m); }
    void OnGroupMessage(CInetMsg* m, const XNode*) override { Add(9, m); }
    void OnIndexMessage(CInetMsg* m, const XNode*) override { Add(11, m); }
    void OnPresenceBroadcast(CInetMsg* m, const XNode*) override { Add(13, m); }
    void OnPresenceUserInfo(CInetMsg* m, const XNode*) override { Add(14, m); }
    void OnPresenceWhisper(CInetMsg* m, const XNode*) override { Add(15, m); }
    void OnPresenceMessage(CInetMsg* m, const XNode*) override { Add(16, m); }

private:
    void Add(int slot, CInetMsg* m) {
        m_lines->Add("slot " + std::to_string(slot) + " " + m->GetSegment0() + "/" +
                     m->GetSegment1());
    }
    CLines* m_lines;
};

// Knows a few names; "held.test" waits at a gate first. Names may end with a dot.
class CFakeResolver final : public IAddressResolver {
public:
    u32 Resolve(const char* name, TArray<NetAddress>* out) override {
        std::string n = name;
        if (!n.empty() && n.back() == '.')
            n.pop_back();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_asked.push_back(n);
        }
        if (n == "held.test")
            m_hold.Pass();
        if (n.find("missing") == std::string::npos) {
            NetAddress a;
            AddressSetIpv4(0x7F000001, 0, &a);
            out->Add(a);
            return 0;
        }
        return 1;
    }
    std::vector<std::string> Asked() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_asked;
    }
    Testing::CGate m_hold;

private:
    std::mutex m_lock;
    std::vector<std::string> m_asked;
};

std::string Esc(const std::string& bytes) {
    std::string out;
    for (char c : bytes)
        out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// A script line's bytes: a final reply with the body.
std::string Reply(const std::string& body) {
    return Esc("STS/1.0 200 OK\r\ns:{id}R\r\nl:" + std::to_string(body.size()) + "\r\n\r\n" +
               body);
}

std::string ErrorReply(int code) {
    const std::string body = "<Error code=\"" + std::to_string(code) + "\"/>\n";
    return Esc("STS/1.0 400 Error\r\ns:{id}R\r\nl:" + std::to_string(body.size()) +
               "\r\n\r\n" + body);
}

// A pushed request (no transaction) with an XML body or none.
std::string Push(const std::string& service, const std::string& name, const std::string& body) {
    return "P /" + service + "/" + name + " STS/1.0\r\nl:" + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

class PortalCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        ThreadPoolResetForTests();
        ThreadPoolSetThreadPoolCount(THREAD_POOL_SOCKET, 1);
        Testing::StsLibReset();
        AddressLookupSetResolver(&m_resolver);
        DnsNameSetBase(0, 1, "portal.test");
        DnsNameSetBase(2, 1, "region.test");
        StsAppStartConsole(u"Ov");
    }
    void TearDown() override {
        if (m_started)
            ShutDown();
        Testing::PortalCliReset();
        Testing::StsLibReset();
        AddressLookupShutdown();
        AddressLookupSetResolver(nullptr);
        ThreadPoolResetForTests();
        // The reactor and listen threads read the clock hook; they stop before m_clock dies.
        SocketShutdown();
    }
    // Runs work on the Socket pool, where the STS library calls its components, and waits.
    static bool OnPool(const std::function<bool()>& work) {
        struct CTask final : IStsTask {
            void Run() override {
                result = work();
                done = true;
            }
            std::function<bool()> work;
            std::atomic<bool> result{false};
            std::atomic<bool> done{false};
        } task;
        task.work = work;
        StsAppQueueTask(&task);
        EXPECT_TRUE(Testing::WaitUntil([&] { return task.done.load(); }));
        return task.result;
    }
    // The shutdown's client phases, driven here with the clock moving.
    void ShutDown() {
        IStsComponent* component = PortalCliComponent();
        OnPool([&] {
            component->ClientStartCleanup();
            return true;
        });
        ASSERT_TRUE(Testing::WaitUntil([&] {
            Advance(100);
            return OnPool([&] { return component->ClientQueryDestroy(); });
        }));
        m_started = false;
    }
    void StartStandIn(const std::vector<std::string>& script) {
        std::ofstream out(m_dir.File("script.txt"));
        for (const std::string& line : script)
            out << line << "\n";
        out.close();
        ASSERT_TRUE(m_standIn.Start(Testing::ProgramPath("Tools/PortalStandIn"),
                                    {m_dir.File("script.txt")}));
        const auto line = m_standIn.ReadLine();
        ASSERT_TRUE(line && line->rfind("port ", 0) == 0);
        m_port = u32(std::stoul(line->substr(5)));
    }
    void StartFixed() {
        NetAddress addr;
        AddressSetIpv4(0x7F000001, m_port, &addr);
        PortalCliStart(101, &addr, m_port, false, nullptr);
        m_started = true;
    }
    // The next stand-in line that starts with prefix.
    std::string Next(const std::string& prefix, u32 timeoutMs = 20000) {
        for (;;) {
            const auto line = m_standIn.ReadLine(timeoutMs);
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

    Testing::CFakeClock m_clock;
    Testing::CTempDir m_dir;
    Testing::CEnvVar m_state{"XDG_STATE_HOME", m_dir.Path().c_str()};
    Testing::CChildProgram m_standIn;
    CFakeResolver m_resolver;
    u32 m_port = 0;
    bool m_started = false;
    CLines m_lines;
};

TEST_F(PortalCliTest, EachKindReadsItsReply) {
    StartStandIn({
        "/Session/CreateSession " + Reply("<Reply><Session>" + std::string(kCliIdText) +
                                          "</Session></Reply>\n"),
        "/Session/CreateSession " + Reply("<Reply><Other/></Reply>\n"),
        "/Auth/RequestGameToken " + Reply("<Reply><Token>" + std::string(kCliIdText) +
                                          "</Token></Reply>\n"),
        "/Auth/RequestGameToken " + Reply("<Reply><Token>nope</Token></Reply>\n"),
        "/Auth/ListMyGameAccounts " +
            Reply("<Reply><A><Alias>one</Alias></A><B><Alias/></B><C><Alias>two</Alias></C>"
                  "</Reply>\n"),
        "/Auth/ListMyGameAccounts " + Reply("<Reply/>\n"),
        "/Auth/ListMyGameAccounts " + Reply("<Reply><A><Alias>x</Alias></A><B/></Reply>\n"),
        "/Presence/Whisper " + Reply(""),
        "/Group/GetGroupInfo " + Reply("<GroupInfo/>\n"),
        "/Group/Invite " + Reply("<Reply/>\n"),
        "/Index/SetWatch " + ErrorReply(3013),
        "/Index/SetWatch " + ErrorReply(3053),
        "/Index/SetWatch " + ErrorReply(77),
        "/Auth/GetUserInfo " + Reply("<UserInfo/>\n"),
        "/Auth/GetUserInfo " + Reply(""),
    });
    StartFixed();
    CCaller session1(&m_lines, "s1"), session2(&m_lines, "s2"), token1(&m_lines, "t1"),
        token2(&m_lines, "t2"), list1(&m_lines, "l1"), list2(&m_lines, "l2"),
        list3(&m_lines, "l3"), whisper(&m_lines, "w"), group(&m_lines, "g"),
        invite(&m_lines, "i"), index1(&m_lines, "x1"), index2(&m_lines, "x2"),
        index3(&m_lines, "x3"), info1(&m_lines, "u1"), info2(&m_lines, "u2");
    CHandler handler1(&m_lines, "u1"), handler2(&m_lines, "u2");
    PortalCliCreateSession(&session1);
    PortalCliCreateSession(&session2);
    PortalCliRequestGameToken("ov2", "Main", &token1);
    PortalCliRequestGameToken("ov2", "Main", &token2);
    PortalCliListGameAccounts("ov2", &list1);
    PortalCliListGameAccounts(nullptr, &list2);
    PortalCliListGameAccounts("", &list3);
    PortalCliPresenceWhisper(PhUserRef(u"Ann", GUID{}), u"hi", &whisper);
    PortalCliGroupGetInfo(PhGroupRef(u"G", GUID{}), 0, &group);
    PortalCliGroupInvite(kCliId, PhUserRef(u"Bob", GUID{}), 0, "secret", nullptr, &invite);
    PortalCliIndexSetWatch("lfg", "1", "w", true, 1, &index1);
    PortalCliIndexSetWatch("lfg", "1", "w", true, 1, &index2);
    PortalCliIndexSetWatch("lfg", "1", "w", true, 1, &index3);
    PortalCliGetUserInfo(kCliId, "portal", &handler1, &info1);
    PortalCliGetUserInfo(GUID{}, "", &handler2, &info2);

    for (const char* name : {"s1", "s2", "t1", "t2", "l1", "l2", "l3", "w", "g", "i", "x1", "x2",
                             "x3", "u1", "u2"})
        ASSERT_TRUE(m_lines.WaitFor(std::string(name) + " released")) << name;
    const std::string id = kCliIdText;
    const std::vector<std::string> expected = {
        "s1 id " + id,    "s2 result 63",       "t1 id " + id,         "t2 result 63",
        "l1 texts one|two|", "l2 texts ",       "l3 result 63",        "w result 63",
        "g xml GroupInfo", "i result 0",        "u1 handler UserInfo", "u2 result 63",
    };
    for (const std::string& line : expected)
        EXPECT_TRUE(m_lines.Has(line)) << line;
    for (const std::string& line : m_lines.Get())
        EXPECT_NE(line.rfind("u1 result", 0), 0u) << line;
    // The three watches may reach the portal in any order: 3013 and 3053 are dropped, 77 is told.
    u32 told = 0;
    for (const std::string& line : m_lines.Get())
        if (line.size() > 1 && line[0] == 'x' && line.find(" result ") != std::string::npos) {
            EXPECT_EQ(line.substr(3), "result 77") << line;
            ++told;
        }
    EXPECT_EQ(told, 1u);
    EXPECT_EQ(PortalCliPerfGetTotal(PORTAL_CLI_PERF_REQUESTS), 0u);
    EXPECT_EQ(PortalCliPerfGetTotal(PORTAL_CLI_PERF_CONNECTED), 1u);
    EXPECT_GT(PortalCliPerfGetTotal(PORTAL_CLI_PERF_BYTES_SENT), 0u);
    EXPECT_GT(PortalCliPerfGetTotal(PORTAL_CLI_PERF_BYTES_RECEIVED), 0u);
    EXPECT_EQ(PortalCliPerfGetTotal(2), 0u);

    // What went out: the gate address of the user info, and well-formed bodies throughout.
    std::vector<std::string> msgs, bodies;
    for (;;) {
        const auto line = m_standIn.ReadLine(2000);
        if (!line)
            break;
        if (line->rfind("msg ", 0) == 0)
            msgs.push_back(*line);
        if (line->rfind("body ", 0) == 0)
            bodies.push_back(line->substr(5));
        if (msgs.size() == 16 && bodies.size() == 16)
            break;
    }
    ASSERT_EQ(msgs.size(), 16u);  // the Connect and fifteen requests
    EXPECT_EQ(msgs[0].rfind("msg P /Sts/Connect", 0), 0u);
    bool sawGate = false, sawBare = false;
    for (const std::string& m : msgs) {
        if (m.find("/Auth/GetUserInfo") == std::string::npos)
            continue;
        if (m.find(" t=$" + id + ";portal") != std::string::npos)
            sawGate = true;
        else if (m.find(" t=") == std::string::npos)
            sawBare = true;
    }
    EXPECT_TRUE(sawGate);
    EXPECT_TRUE(sawBare);
    for (size_t i = 1; i < bodies.size(); ++i) {
        std::string body;
        for (size_t j = 0; j < bodies[i].size(); ++j) {
            if (bodies[i][j] == '\\' && j + 1 < bodies[i].size() && bodies[i][j + 1] == 'n') {
                body += '\n';
                ++j;
            } else {
                body += bodies[i][j];
            }
        }
        std::ofstream(m_dir.File("body.xml")) << body;
        const std::string command = "xmllint --noout --nonet '" + m_dir.File("body.xml") + "'";
        EXPECT_EQ(system(command.c_str()), 0) << body;
    }
}

TEST_F(PortalCliTest, PushesReachTheirSlots) {
    StartStandIn({"/Test/Ping " + Reply("<Pong/>\n")});
    StartFixed();
    CObserver observer(&m_lines), second(&m_lines);
    PortalCliNotifyAdd(&observer);
    PortalCliNotifyAdd(&observer);  // once only
    const std::string xml = "<Msg/>\n";
    const std::string pushes =
        Push("Presence", "Whisper", xml) + Push("Presence", "Whisper", "") +
        Push("Mail", "New", xml) + Push("Gate", "Info", xml) + Push("Channel", "ChannelInfo", xml) +
        Push("Channel", "Talk", xml) + Push("Channel", "Kick", xml) +
        Push("Group", "GroupInfo", xml) + Push("Group", "GetGroupInfo", xml) +
        Push("Group", "Left", xml) + Push("Index", "Anything", xml) +
        Push("Presence", "Broadcast", xml) + Push("Presence", "UserInfo", xml) +
        Push("Presence", "Other", xml) + Push("Presence", "End", xml);
    CInetMsgOut out(0);
    out.StartRequest("Push", "Test");
    const std::string escaped = Esc(pushes);
    out.WriteBody(escaped.data(), u32(escaped.size()));
    out.EndHead();
    PortalCliSendMessage(&out);
    ASSERT_TRUE(m_lines.WaitFor("slot 16 Presence/End"));
    const std::vector<std::string> expected = {
        "slot 15 Presence/Whisper",   "slot 5 Channel/ChannelInfo", "slot 6 Channel/Talk",
        "slot 7 Channel/Kick",        "slot 8 Group/GroupInfo",     "slot 8 Group/GetGroupInfo",
        "slot 9 Group/Left",          "slot 11 Index/Anything",     "slot 13 Presence/Broadcast",
        "slot 14 Presence/UserInfo",  "slot 16 Presence/Other",     "slot 16 Presence/End",
    };
    EXPECT_EQ(m_lines.Get(), expected);

    // A second observer sees the next push too; a removed one no more.
    PortalCliNotifyAdd(&second);
    PortalCliNotifyRemove(&observer);
    CInetMsgOut again(0);
    again.StartRequest("Push", "Test");
    const std::string one = Esc(Push("Index", "Again", xml));
    again.WriteBody(one.data(), u32(one.size()));
    again.EndHead();
    PortalCliSendMessage(&again);
    ASSERT_TRUE(m_lines.WaitFor("slot 11 Index/Again"));
    EXPECT_EQ(m_lines.Get().size(), expected.size() + 1);
    PortalCliNotifyRemove(&second);
}

TEST_F(PortalCliTest, QueuedRequestsGoOutOnConnectOrTimeOut) {
    StartStandIn({"/Group/Invite " + Reply("<Reply/>\n")});
    // The gate's name is held at the resolver: no socket yet.
    PortalCliStart(101, nullptr, m_port, false, u"held.test");
    m_started = true;
    ASSERT_TRUE(m_resolver.m_hold.WaitUntilHeld());
    CCaller late(&m_lines, "late"), early(&m_lines, "early");
    PortalCliGroupInvite(kCliId, PhUserRef(u"Bob", GUID{}), 0, nullptr, nullptr, &early);
    Advance(PORTAL_CLI_TIMEOUT_MS + 1);
    ASSERT_TRUE(m_lines.WaitFor("early released"));
    EXPECT_TRUE(m_lines.Has("early result 42"));

    PortalCliGroupInvite(kCliId, PhUserRef(u"Bob", GUID{}), 0, nullptr, nullptr, &late);
    Advance(10000);
    m_resolver.m_hold.Open();
    Testing::StsTimerSync();
    ASSERT_TRUE(m_lines.WaitFor("late released"));
    EXPECT_TRUE(m_lines.Has("late result 0"));
    // The second went out as a transaction with the time it had left.
    std::string sent;
    for (std::string line = Next("msg P /Group/Invite"); line != "(none)";
         line = Next("msg P /Group/Invite", 1000)) {
        if (line.find(" s=") != std::string::npos)
            sent = line;
    }
    const size_t at = sent.find("timeout=");
    ASSERT_NE(at, std::string::npos) << sent;
    const u32 left = u32(std::stoul(sent.substr(at + 8)));
    EXPECT_LE(left, 20000u);
    EXPECT_GE(left, 19000u);
}

TEST_F(PortalCliTest, FailedLookupFallsBackToThePlainName) {
    StartStandIn({});
    PortalCliStart(101, nullptr, m_port, false, u"missing.test");
    m_started = true;
    ASSERT_TRUE(Testing::WaitUntil([&] { return m_resolver.Asked().size() >= 2; }));
    EXPECT_EQ(m_resolver.Asked()[0], "missing.test");
    EXPECT_EQ(m_resolver.Asked()[1], "cligate.101.portal.test");
    char host[130];
    PortalCliGetHostName(host, sizeof(host));
    EXPECT_STREQ(host, "cligate.101.portal.test.");
    EXPECT_EQ(Next("accept"), "accept");
}

TEST_F(PortalCliTest, StartNamesAndRedirects) {
    StartStandIn({});
    // Without a host: the regional form of the gate's name.
    PortalCliStart(111, nullptr, m_port, false, nullptr);
    m_started = true;
    char host[130];
    PortalCliGetHostName(host, sizeof(host));
    EXPECT_STREQ(host, "cligate.111.region.test.");
    EXPECT_EQ(Next("accept"), "accept");
    EXPECT_ASSERT(PortalCliStart(101, nullptr, m_port, true, nullptr), "!s_socketManager");
    EXPECT_FALSE(PortalCliIsCliConn3());

    // The same host with the keep flag: nothing to do.
    EXPECT_FALSE(PortalCliRedirect(host, true, false));
    // Another host, kept: a new lookup, the addresses stay.
    EXPECT_TRUE(PortalCliRedirect("other.test", true, false));
    PortalCliGetHostName(host, sizeof(host));
    EXPECT_STREQ(host, "other.test");
    ASSERT_TRUE(Testing::WaitUntil([&] {
        const auto asked = m_resolver.Asked();
        return !asked.empty() && asked.back() == "other.test";
    }));
    // Switching to CliConn3 disconnects the primary transport and looks the name up again.
    EXPECT_TRUE(PortalCliRedirect("gate.test", false, true));
    EXPECT_TRUE(PortalCliIsCliConn3());
    ASSERT_TRUE(Testing::WaitUntil([&] {
        const auto asked = m_resolver.Asked();
        return !asked.empty() && asked.back() == "gate.test";
    }));
    PortalCliStop();
    EXPECT_TRUE(PortalCliIsStopping());
    EXPECT_FALSE(PortalCliRedirect("x.test", false, false));
}

TEST_F(PortalCliTest, CliConn3WithAFixedAddressConnectsThere) {
    StartStandIn({"/Session/CreateLinked " + Reply("<Reply><SessionId>" +
                                                   std::string(kCliIdText) +
                                                   "</SessionId></Reply>\n")});
    StartFixed();
    ASSERT_EQ(Next("accept"), "accept");
    EXPECT_TRUE(PortalCliRedirect("gate.test", false, true));
    EXPECT_TRUE(PortalCliIsCliConn3());
    ASSERT_EQ(Next("accept"), "accept");
    CCaller session(&m_lines, "s");
    PortalCliCreateSession(&session);
    ASSERT_TRUE(m_lines.WaitFor("s released"));
    EXPECT_TRUE(m_lines.Has(std::string("s id ") + kCliIdText));
    EXPECT_TRUE(m_resolver.Asked().empty());
}

TEST_F(PortalCliTest, ShutdownDestroysBothTransports) {
    StartStandIn({});
    StartFixed();
    ASSERT_EQ(Next("accept"), "accept");
    ASSERT_TRUE(Testing::WaitUntil([] { return PortalCliGetSocket() != nullptr; }));
    ShutDown();
    EXPECT_EQ(Next("eof"), "eof");
    // Nothing to send to any more.
    CCaller after(&m_lines, "after");
    PortalCliCreateSession(&after);
    EXPECT_TRUE(m_lines.Has("after result 42"));
    EXPECT_TRUE(m_lines.Has("after released"));
}

TEST_F(PortalCliTest, ChannelRequestsNeedTheLocalUser) {
    StartStandIn({"/Channel/SetRole " + Reply("<Reply/>\n"), "/Channel/Talk " + Reply("<Reply/>\n")});
    StartFixed();
    CCaller noUser(&m_lines, "n");
    PortalCliChannelSetRole(u"chan", kCliId, 3, nullptr, &noUser);
    EXPECT_TRUE(m_lines.Has("n result 7"));
    EXPECT_TRUE(m_lines.Has("n released"));

    struct CLocal final : IPortalCliLocalUser {
        bool GetLocalUser(PhUserRef* out) override {
            *out = PhUserRef(u"Me", GUID{});
            return true;
        }
    } local;
    PortalCliSetLocalUser(&local);
    CCaller role(&m_lines, "r"), talk(&m_lines, "t");
    PortalCliChannelSetRole(u"chan", kCliId, 3, nullptr, &role);
    PortalCliChannelTalk(u"chan", u"hello", &talk);
    ASSERT_TRUE(m_lines.WaitFor("r released"));
    ASSERT_TRUE(m_lines.WaitFor("t released"));
    EXPECT_TRUE(m_lines.Has("r xml Reply"));
    EXPECT_FALSE(m_lines.Has("t result 0"));  // a talk's reply is dropped
    std::string setRole, talkLine;
    while (setRole.empty() || talkLine.empty()) {
        const std::string line = Next("msg P /Channel/");
        if (line == "(none)")
            break;
        (line.find("/SetRole") != std::string::npos ? setRole : talkLine) = line;
    }
    EXPECT_NE(setRole.find("t=$chan"), std::string::npos) << setRole;
    EXPECT_NE(talkLine.find("f=@Me"), std::string::npos) << talkLine;
    PortalCliSetLocalUser(nullptr);
}

// The text of an element holding bytes in Base64, as our writer makes it.
std::string Base64Element(const char* name, const u8* data, u32 bytes) {
    TArray<char> text;
    XArrayBuilder builder(&text);
    builder.ElementBase64(name, data, bytes);
    builder.End();
    return std::string(text.Ptr());
}

TEST_F(PortalCliTest, ChangeLoginNameSendsTheTokensOfBothNames) {
    StartStandIn({"/Auth/ChangeMyLoginName " + Reply("<Reply/>\n")});
    StartFixed();
    CCaller change(&m_lines, "c"), bad(&m_lines, "b");
    PortalCliChangeLoginName(u"Old", u"pw\u00e9", 3, u"New", &bad);
    EXPECT_TRUE(m_lines.Has("b result 11"));
    PortalCliChangeLoginName(u"Old", u"pw\u00e9", 1, u"New", &change);
    ASSERT_TRUE(m_lines.WaitFor("c released"));
    // The outcome reaches slot 3, whatever the transport made of the reply.
    bool reported = false;
    for (const std::string& line : m_lines.Get())
        reported |= line.rfind("c result ", 0) == 0;
    EXPECT_TRUE(reported);
    Next("msg P /Auth/ChangeMyLoginName");
    const std::string body = Next("body ");

    TArray<u8> newHash, oldHash;
    MakePasswordHash(TLS_SRP_VERSION_SRP6A, "New", "pw\xc3\xa9", &newHash);
    MakePasswordHash(TLS_SRP_VERSION_SRP6A, "Old", "pw\xc3\xa9", &oldHash);
    u8 legacy[20];
    CryptPasswordHash(legacy, "New", "pw\xc3\xa9", 0xFFFFFFFF);
    for (const std::string& part :
         {std::string("<LoginName>New</LoginName>"),
          Base64Element("PasswordHash", newHash.Ptr(), newHash.Count()),
          std::string("<PasswordType>srp2</PasswordType>"),
          Base64Element("OldPasswordHash", oldHash.Ptr(), oldHash.Count()),
          std::string("<OldPasswordType>srp2</OldPasswordType>"),
          Base64Element("Ov1PasswordHash", legacy, 20)}) {
        std::string trimmed = part;
        while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == 0))
            trimmed.pop_back();
        EXPECT_NE(body.find(trimmed), std::string::npos) << trimmed << " in " << body;
    }
    EXPECT_EQ(body.find("pw"), std::string::npos);
}

}  // namespace
