// Node addresses and address objects: literals, configured systems against a fed server model,
// host names through the platform lookup (a fake resolver where the test needs to see or hold
// the names), re-lookups on the fake clock and the shutdown's wait for the last object.
#include "Services/StsLib/StsAddress.h"

#include "Core/Platform/AddrLookup.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Core/Platform/ThreadPool.h"
#include "Services/Config/Config.h"
#include "Services/StsLib/StsLibPrivate.h"
#include "Services/StsLib/StsMain.h"
#include "Services/StsLib/StsMonitor.h"
#include "Services/StsLib/StsServer.h"
#include "Services/StsLib/Testing/StsLibTesting.h"
#include "Testing/Testing.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// ---- Node addresses ------------------------------------------------------------------------
TEST(StsNodeAddressText, ParseTable) {
    struct SCase {
        const char* text;
        bool ok;
        const char* address;  // with port, as formatted
        u32 node, app, instance, start, extra;
    } const cases[] = {
        {"10.0.0.5:6112 0 3 0 0", true, "10.0.0.5:6112", 0, 3, 0, 0, 0},
        {"10.0.0.5 1 2 3 4", true, "10.0.0.5", 1, 2, 3, 4, 0},
        {"10.0.0.5:9 1 2 3 4", true, "10.0.0.5", 1, 2, 3, 4, 0},  // port 9 is "no port"
        {"10.0.0.5:80 1 2 3 4 77", true, "10.0.0.5:80", 1, 2, 3, 4, 77},
        {"10.0.0.5:80 1 2 3 4;tail words", true, "10.0.0.5:80", 1, 2, 3, 4, 0},
        {"10.0.0.5:80 1 2 3 4 5;x", true, "10.0.0.5:80", 1, 2, 3, 4, 5},
        {"[2001:db8::1]:443 0 1 0 4294967295", true, "[2001:db8::1]:443", 0, 1, 0, 4294967295u, 0},
        {"10.0.0.5:80 1 2 3", false, nullptr, 0, 0, 0, 0, 0},
        {"10.0.0.5:80 1 2 3 4 5 6", false, nullptr, 0, 0, 0, 0, 0},
        {"10.0.0.5:80  1 2 3 4", false, nullptr, 0, 0, 0, 0, 0},
        {"10.0.0.5:80 1 2 3 x", false, nullptr, 0, 0, 0, 0, 0},
        {"10.0.0.5:80 1 2 3 4x", false, nullptr, 0, 0, 0, 0, 0},
        {"10.0.0.5:80 1 2 3 4294967296", false, nullptr, 0, 0, 0, 0, 0},
        {"host.example:80 1 2 3 4", false, nullptr, 0, 0, 0, 0, 0},
        {"10.0.0.5:70000 1 2 3 4", false, nullptr, 0, 0, 0, 0, 0},
        {"10.0.0.5:80", false, nullptr, 0, 0, 0, 0, 0},
        {"", false, nullptr, 0, 0, 0, 0, 0},
        {"1.2.3.4:80000000000000000000000000000000000000000000000000 1 2 3 4", false, nullptr,
         0, 0, 0, 0, 0},
    };
    for (const SCase& c : cases) {
        StsNodeAddress node;
        memset(&node, 0xAB, sizeof(node));
        u32 extra = 99;
        EXPECT_EQ(StsNodeAddressParse(&node, c.text, &extra), c.ok) << c.text;
        if (!c.ok) {
            const StsNodeAddress zero{};
            EXPECT_EQ(memcmp(&node, &zero, sizeof(node)), 0) << c.text;
            continue;
        }
        char text[STS_NODE_ADDRESS_CHARS];
        AddressToString(node.address, sizeof(text), text,
                        AddressGetPort(node.address) ? ADDRESS_FORMAT_ADDRESS_PORT
                                                     : ADDRESS_FORMAT_ADDRESS);
        EXPECT_STREQ(text, c.address) << c.text;
        EXPECT_EQ(node.nodeIndex, c.node);
        EXPECT_EQ(node.appIndex, c.app);
        EXPECT_EQ(node.instanceIndex, c.instance);
        EXPECT_EQ(node.startSeconds, c.start);
        EXPECT_EQ(extra, c.extra);
        // Round trip through the text form.
        StsNodeAddressFormat(text, sizeof(text), node, extra);
        StsNodeAddress again;
        u32 extraAgain = 0;
        ASSERT_TRUE(StsNodeAddressParse(&again, text, &extraAgain)) << text;
        EXPECT_TRUE(StsNodeAddressEqual(node, again)) << text;
        EXPECT_EQ(extraAgain, extra);
    }
    // Formatting stops at the buffer and stays terminated.
    StsNodeAddress node;
    ASSERT_TRUE(StsNodeAddressParse(&node, "10.0.0.5:6112 0 3 0 0"));
    char small[9];
    small[8] = 'Z';
    StsNodeAddressFormat(small, 8, node);
    EXPECT_STREQ(small, "10.0.0.");
    EXPECT_EQ(small[8], 'Z');
}

TEST(StsNodeAddressText, OrderAndEquality) {
    const char* const sorted[] = {
        "10.0.0.5 0 0 0 0", "10.0.0.5:80 0 0 0 0", "10.0.0.5:80 1 0 0 0", "10.0.0.5:80 1 2 0 0",
        "10.0.0.5:80 1 2 3 0", "10.0.0.5:80 1 2 3 4", "10.0.0.6 0 0 0 0",
    };
    const u32 n = sizeof(sorted) / sizeof(sorted[0]);
    for (u32 i = 0; i < n; ++i) {
        for (u32 j = 0; j < n; ++j) {
            StsNodeAddress a, b;
            ASSERT_TRUE(StsNodeAddressParse(&a, sorted[i]));
            ASSERT_TRUE(StsNodeAddressParse(&b, sorted[j]));
            const int c = StsNodeAddressCompare(a, b);
            EXPECT_EQ(c < 0, i < j) << sorted[i] << " / " << sorted[j];
            EXPECT_EQ(c == 0, i == j);
            EXPECT_EQ(StsNodeAddressEqual(a, b), i == j);
        }
    }
}

TEST(StsNodeAddressText, ServiceNames) {
    struct SCase {
        const char* name;
        const char* service;
        const char* expected;
    } const cases[] = {
        {"host.example", "ExLogin", "_login._tcp.host.example"},
        {"host.example", "Exlogin", "_exlogin._tcp.host.example"},
        {"host.example", "Portal", "_portal._tcp.host.example"},
        {"host.example", "Ex", "_ex._tcp.host.example"},
        {"_login._tcp.host.example", "ExLogin", "_login._tcp.host.example"},
        {"host.example", nullptr, "host.example"},
        {"host.example", "", "host.example"},
    };
    for (const SCase& c : cases) {
        char out[256];
        StsAddressServiceName(out, sizeof(out), c.name, c.service);
        EXPECT_STREQ(out, c.expected) << c.name;
    }
    const std::string longName(300, 'h');
    char out[300];
    StsAddressServiceName(out, sizeof(out), longName.c_str(), "ExLogin");
    EXPECT_EQ(strlen(out), 255u);
}

// ---- Address objects -----------------------------------------------------------------------
class CNotify final : public IStsAddressNotify {
public:
    void OnAddressFailed() override { m_failed.fetch_add(1); }
    void OnAddresses(const StsNodeAddress* addresses, u32 count) override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_reports.emplace_back(addresses, addresses + count);
        }
        if (m_onAddresses)
            m_onAddresses();
    }
    void OnAddressReleased(IStsAddress*) override { m_released.fetch_add(1); }

    std::vector<std::vector<StsNodeAddress>> Reports() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_reports;
    }
    size_t Count() { return Reports().size(); }

    std::atomic<u32> m_failed{0};
    std::atomic<u32> m_released{0};
    std::function<void()> m_onAddresses;  // set before the object is created

private:
    std::mutex m_lock;
    std::vector<std::vector<StsNodeAddress>> m_reports;
};

// Knows names ending in "svc.example" or "fallback.example"; records every name asked.
class CFakeResolver final : public IAddressResolver {
public:
    u32 Resolve(const char* name, TArray<NetAddress>* out) override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_names.push_back(name);
        }
        const std::string text = name;
        auto endsWith = [&](const std::string& tail) {
            return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
        };
        if (endsWith("svc.example") || endsWith("fallback.example")) {
            NetAddress addr;
            AddressSetIpv4(0x0A000063, 0, &addr);  // 10.0.0.99
            out->Add(addr);
            return 0;
        }
        return 11001;
    }
    std::vector<std::string> Names() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_names;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_names;
};

class StsAddressTest : public ::testing::Test {
protected:
    void SetUp() override {
        ThreadPoolResetForTests();
        ThreadPoolSetThreadPoolCount(THREAD_POOL_SOCKET, 1);
        LogResetForTests();
        Testing::StsLibReset();
        NetAddress own;
        AddressSetIpv4(0x0A000007, 0, &own);  // 10.0.0.7
        m_machine.Add(own);
        Testing::StsSetMachineAddresses(&m_machine);
        StsAppStartConsole(u"Ov");
    }
    void TearDown() override {
        StsAddressCancelAll();
        EXPECT_TRUE(Testing::WaitUntil([] { return !StsAddressAnyLeft(); }));
        AddressLookupSetResolver(nullptr);
        Testing::StsLibReset();
        // The pools stop before the fake clock they read goes away.
        ThreadPoolResetForTests();
    }

    void FeedModel() {
        // The console's monitors would deliver their empty files over the fed model.
        StsMonitorDestroyAll();
        auto feed = [](const char16_t* name, const char16_t* text) {
            CConfig* config = ConfigCreate(name, text);
            Testing::StsServerNotify()->OnIni(config);
            ConfigFree(config);
        };
        feed(u"Network.ini",
             u"[Datacenters]\ncenter = east, 1\n[Addresses]\nAddr = east, lan, 10.0.0.*\n");
        feed(u"StServer.ini",
             u"[Systems]\n"
             u"Addr = 10.0.0.7, Game, 1\n"
             u"Addr = 10.0.0.7, Game, 2\n"
             u"Addr = 10.0.0.8, Game, 1\n"
             u"Host = lobby.svc.example, Web\n"
             u"[Systems.Game]\n"
             u"ServicesStsLibTest = 6112, 1, main\n"
             u"[Systems.Web]\n"
             u"Portal = 443, 0, web\n");
    }

    Testing::CFakeClock m_clock;
    TArray<NetAddress> m_machine;
};

TEST_F(StsAddressTest, LiteralReportsOnceBeforeTheFactoryReturns) {
    CNotify notify;
    IStsAddress* address = StsAddressCreate(&notify, "10.0.0.5:6112 0 3 0 0", 80, "Test", nullptr);
    const auto reports = notify.Reports();
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(reports[0].size(), 1u);
    EXPECT_EQ(reports[0][0].appIndex, 3u);
    EXPECT_EQ(AddressGetPort(reports[0][0].address), 6112u);

    // A plain address takes the default port.
    CNotify plain;
    IStsAddress* second = StsAddressCreate(&plain, "10.0.0.6", 80, nullptr, nullptr);
    ASSERT_EQ(plain.Count(), 1u);
    EXPECT_EQ(AddressGetPort(plain.Reports()[0][0].address), 80u);
    EXPECT_EQ(plain.Reports()[0][0].appIndex, 0u);

    // Cancelling twice (by a holder of a reference of its own) does the work once: the
    // creator's reference goes back once.
    address->AddRef();
    address->Cancel();
    address->Cancel();
    EXPECT_EQ(notify.m_released.load(), 0u);
    address->Release();
    EXPECT_EQ(notify.m_released.load(), 1u);
    second->Cancel();
    EXPECT_EQ(plain.m_released.load(), 1u);
    EXPECT_FALSE(StsAddressAnyLeft());
}

TEST_F(StsAddressTest, HostNameLocalhost) {
    CNotify notify;
    IStsAddress* address = StsAddressCreate(&notify, "localhost", 6112, "Test", nullptr);
    ASSERT_TRUE(Testing::WaitUntil([&] { return notify.Count() == 1; }));
    bool loopback = false;
    const auto reports = notify.Reports();
    for (const StsNodeAddress& node : reports[0]) {
        EXPECT_EQ(AddressGetPort(node.address), 6112u);
        loopback |= AddressGetType(node.address) == ADDRESS_TYPE_LOOPBACK;
    }
    EXPECT_TRUE(loopback);
    address->Cancel();
    ASSERT_TRUE(Testing::WaitUntil([&] { return notify.m_released.load() == 1; }));
}

TEST_F(StsAddressTest, ServiceNameIsLookedUpAndAgainAfter30Minutes) {
    CFakeResolver resolver;
    AddressLookupSetResolver(&resolver);
    CNotify notify;
    const u32 queued = Testing::StsTimerQueued();
    IStsAddress* address =
        StsAddressCreateService(&notify, "login.svc.example", 1119, "Test", nullptr, "ExLogin");
    ASSERT_TRUE(Testing::WaitUntil([&] { return notify.Count() == 1; }));
    // The re-lookup is armed after the report: the clock moves once it is.
    ASSERT_TRUE(Testing::WaitUntil([&] { return Testing::StsTimerQueued() == queued + 1; }));
    EXPECT_EQ(resolver.Names(), (std::vector<std::string>{"_login._tcp.login.svc.example"}));
    EXPECT_EQ(AddressGetPort(notify.Reports()[0][0].address), 1119u);

    m_clock.AdvanceMs(STS_ADDRESS_RELOOKUP_MS - 1);
    Testing::StsTimerSync();
    EXPECT_EQ(resolver.Names().size(), 1u);
    m_clock.AdvanceMs(1);
    Testing::StsTimerSync();
    ASSERT_TRUE(Testing::WaitUntil([&] { return notify.Count() == 2; }));
    EXPECT_EQ(resolver.Names().size(), 2u);

    // A name that resolves to nothing is reported as failed, and tried again later too.
    CNotify missing;
    IStsAddress* none = StsAddressCreate(&missing, "nowhere.example", 80, "Test", nullptr);
    ASSERT_TRUE(Testing::WaitUntil([&] { return missing.m_failed.load() == 1; }));
    address->Cancel();
    none->Cancel();
}

TEST_F(StsAddressTest, ConfiguredSystemsAndVisibilityLetters) {
    CFakeResolver resolver;
    AddressLookupSetResolver(&resolver);
    FeedModel();

    // Datacenter first, then everything: the three servers of the product, nearest first.
    CNotify all;
    IStsAddress* a = StsAddressCreate(&all, "@ServicesStsLibTest.main", 0, "Test", nullptr);
    ASSERT_EQ(all.Count(), 1u);
    const auto found = all.Reports()[0];
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(AddressGetPort(found[0].address), 6112u);
    EXPECT_EQ(found[0].appIndex, 1u);

    // ":m" limits the query to the machine; ";s" the delivered list to the stack.
    CNotify machine;
    IStsAddress* b = StsAddressCreate(&machine, "@ServicesStsLibTest.main:m", 0, "Test", nullptr);
    ASSERT_EQ(machine.Count(), 1u);
    EXPECT_EQ(machine.Reports()[0].size(), 2u);
    CNotify stack;
    IStsAddress* c = StsAddressCreate(&stack, "@ServicesStsLibTest.main;s", 0, "Test", nullptr);
    ASSERT_EQ(stack.Count(), 1u);
    EXPECT_EQ(stack.Reports()[0].size(), 2u);

    // No server and no fallback: an empty list and the log line.
    Testing::CLogCapture log;
    CNotify nothing;
    IStsAddress* d = StsAddressCreate(&nothing, "@Missing.main", 0, "Test", nullptr);
    ASSERT_EQ(nothing.Count(), 1u);
    EXPECT_TRUE(nothing.Reports()[0].empty());
    bool logged = false;
    for (const std::string& line : log.Utf8Lines(LOG_ERROR))
        logged |= line.find("{Test}: no servers found in config file (Missing.main)") !=
                  std::string::npos;
    EXPECT_TRUE(logged);

    // With a fallback host the host is looked up instead.
    CNotify fallback;
    IStsAddress* e = StsAddressCreate(&fallback, "@Missing.main", 0, "Test", "fallback.example");
    ASSERT_TRUE(Testing::WaitUntil([&] { return fallback.Count() == 1; }));
    ASSERT_EQ(fallback.Reports()[0].size(), 1u);
    bool asked = false;
    for (const std::string& name : resolver.Names())
        asked |= name.size() >= 16 && name.substr(name.size() - 16) == "fallback.example";
    EXPECT_TRUE(asked);

    // A host-named server becomes a host lookup of its own.
    CNotify portal;
    IStsAddress* f = StsAddressCreate(&portal, "@Portal.web", 0, "Test", nullptr);
    ASSERT_TRUE(Testing::WaitUntil([&] { return portal.Count() == 1; }));
    EXPECT_EQ(AddressGetPort(portal.Reports()[0][0].address), 443u);

    for (IStsAddress* address : {a, b, c, d, e, f})
        address->Cancel();
    EXPECT_TRUE(Testing::WaitUntil([] { return !StsAddressAnyLeft(); }));
    EXPECT_EQ(all.m_released.load(), 1u);
    EXPECT_EQ(portal.m_released.load(), 1u);
}

// The host lookup of a host-named server delivers on a Socket-pool task that still holds its
// sub-address; a cancel meanwhile must leave the configured object alive until that task is done.
TEST_F(StsAddressTest, CancelWhileTheHostLookupDelivers) {
    CFakeResolver resolver;
    AddressLookupSetResolver(&resolver);
    FeedModel();
    for (const char* name : {"@Portal.web", "@Missing.main"}) {
        CNotify notify;
        Testing::CGate gate;
        notify.m_onAddresses = [&] { gate.Pass(); };
        IStsAddress* address = StsAddressCreate(&notify, name, 0, "Test", "fallback.example");
        ASSERT_TRUE(gate.WaitUntilHeld()) << name;
        address->Cancel();
        EXPECT_EQ(notify.m_released.load(), 0u) << name;
        EXPECT_TRUE(StsAddressAnyLeft());
        gate.Open();
        ASSERT_TRUE(Testing::WaitUntil([&] { return !StsAddressAnyLeft(); })) << name;
        EXPECT_EQ(notify.m_released.load(), 1u) << name;
        EXPECT_EQ(notify.Count(), 1u) << name;
    }
}

TEST_F(StsAddressTest, ShutdownWaitsForTheLastObject) {
    CNotify notify;
    IStsAddress* address = StsAddressCreate(&notify, "10.0.0.5:6112 0 3 0 0", 80, nullptr, nullptr);
    address->AddRef();  // someone still holds it after the shutdown cancels everything
    std::atomic<bool> done{false};
    std::thread shutdown([&] {
        StsAppShutdown();
        done = true;
    });
    ASSERT_TRUE(Testing::WaitUntil([] { return StsAppStopping(); }));
    for (int step = 0; step < 20; ++step) {
        m_clock.AdvanceMs(10);
        Testing::StsTimerSync();
    }
    EXPECT_FALSE(done.load());
    EXPECT_EQ(notify.m_released.load(), 0u);
    address->Release();
    EXPECT_EQ(notify.m_released.load(), 1u);
    while (!done) {
        m_clock.AdvanceMs(10);
        Testing::StsTimerSync();
    }
    shutdown.join();
}

// ---- Service records (configured modes) -----------------------------------------------------
// DNS wire pieces for the responder and the parse table.
std::vector<u8> DnsName(const std::string& name) {
    std::vector<u8> out;
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        out.push_back(u8(dot - start));
        out.insert(out.end(), name.begin() + long(start), name.begin() + long(dot));
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

void Put16(std::vector<u8>* out, u32 value) {
    out->push_back(u8(value >> 8));
    out->push_back(u8(value));
}

std::vector<u8> SrvData(u32 priority, u32 weight, u32 port, const std::string& target) {
    std::vector<u8> out;
    Put16(&out, priority);
    Put16(&out, weight);
    Put16(&out, port);
    const std::vector<u8> name = DnsName(target);
    out.insert(out.end(), name.begin(), name.end());
    return out;
}

std::vector<u8> AData(u32 ipv4) {
    return {u8(ipv4 >> 24), u8(ipv4 >> 16), u8(ipv4 >> 8), u8(ipv4)};
}

struct SDnsRecord {
    std::string owner;
    u32 type;  // 33 SRV, 1 A
    std::vector<u8> data;
};

// A whole answer: the header (id, response flags, rcode), the question as asked, the answer
// records (their owner a pointer to the question's name) and the additional ones.
std::vector<u8> DnsAnswer(u32 id, u32 rcode, const std::vector<u8>& question,
                          const std::vector<SDnsRecord>& answers,
                          const std::vector<SDnsRecord>& additional) {
    std::vector<u8> out;
    Put16(&out, id);
    Put16(&out, 0x8180 | rcode);
    Put16(&out, 1);
    Put16(&out, u32(answers.size()));
    Put16(&out, 0);
    Put16(&out, u32(additional.size()));
    out.insert(out.end(), question.begin(), question.end());
    auto record = [&](const SDnsRecord& r, bool pointer) {
        if (pointer) {
            out.push_back(0xC0);
            out.push_back(12);
        } else {
            const std::vector<u8> name = DnsName(r.owner);
            out.insert(out.end(), name.begin(), name.end());
        }
        Put16(&out, r.type);
        Put16(&out, 1);
        Put16(&out, 0);
        Put16(&out, 60);
        Put16(&out, u32(r.data.size()));
        out.insert(out.end(), r.data.begin(), r.data.end());
    };
    for (const SDnsRecord& r : answers)
        record(r, true);
    for (const SDnsRecord& r : additional)
        record(r, false);
    return out;
}

// A DNS server on loopback UDP: answers a question from its table (records whose owner and type
// match; for SRV questions every A record marked additional goes along) and says "no such name"
// to any other. Records every question as "<type> <name>".
class CDnsResponder {
public:
    CDnsResponder() {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(m_fd, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(addr);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        EXPECT_EQ(getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &length), 0);
        AddressSetIpv4(0x7F000001, ntohs(addr.sin_port), &m_address);
        m_thread = std::thread([this] { Serve(); });
    }
    ~CDnsResponder() {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }
    CDnsResponder(const CDnsResponder&) = delete;
    CDnsResponder& operator=(const CDnsResponder&) = delete;

    void Add(const std::string& owner, u32 type, std::vector<u8> data, bool additional = false) {
        std::lock_guard<std::mutex> guard(m_lock);
        (additional ? m_additional : m_records).push_back({owner, type, std::move(data)});
    }
    const NetAddress& Address() const { return m_address; }
    std::vector<std::string> Questions() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_questions;
    }

private:
    void Serve() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            u8 query[512];
            sockaddr_in from{};
            socklen_t fromLength = sizeof(from);
            const ssize_t got = recvfrom(m_fd, query, sizeof(query), 0,
                                         reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (got < 17)
                continue;
            // The question: labels from byte 12, then type and class.
            std::string name;
            size_t pos = 12;
            while (pos < size_t(got) && query[pos]) {
                if (!name.empty())
                    name += '.';
                name.append(reinterpret_cast<const char*>(query + pos + 1), query[pos]);
                pos += 1 + query[pos];
            }
            if (pos + 5 > size_t(got))
                continue;
            const u32 type = u32(query[pos + 1]) << 8 | query[pos + 2];
            const std::vector<u8> question(query + 12, query + pos + 5);
            std::vector<SDnsRecord> answers, additional;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_questions.push_back((type == 33 ? "SRV " : type == 1 ? "A " : "other ") + name);
                for (const SDnsRecord& r : m_records) {
                    if (r.owner == name && r.type == type)
                        answers.push_back(r);
                }
                if (type == 33 && !answers.empty())
                    additional = m_additional;
            }
            const u32 id = u32(query[0]) << 8 | query[1];
            const std::vector<u8> reply =
                DnsAnswer(id, answers.empty() ? 3 : 0, question, answers, additional);
            sendto(m_fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                   fromLength);
        }
    }

    int m_fd = -1;
    NetAddress m_address;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<SDnsRecord> m_records, m_additional;
    std::vector<std::string> m_questions;
    std::thread m_thread;
};

TEST(StsSrvAnswer, ParseTable) {
    const std::vector<u8> question = [] {
        std::vector<u8> q = DnsName("_login._tcp.svc.test");
        Put16(&q, 33);
        Put16(&q, 1);
        return q;
    }();
    const SDnsRecord a{"", 33, SrvData(10, 1, 1119, "a.svc.test")};
    const SDnsRecord b{"", 33, SrvData(5, 0, 2000, "b.svc.test")};
    const SDnsRecord c{"", 33, SrvData(10, 9, 3000, "c.svc.test")};
    const SDnsRecord none{"", 33, SrvData(0, 0, 0, "")};
    const SDnsRecord glue{"b.svc.test", 1, AData(0x7F000002)};

    // Lowest priority first, heavier first within one; "." offers nothing; A records kept.
    std::vector<u8> answer = DnsAnswer(7, 0, question, {a, b, c, none}, {glue});
    std::vector<StsSrvRecord> records;
    std::vector<StsSrvAddress> addresses;
    ASSERT_TRUE(StsSrvParseAnswer(answer.data(), u32(answer.size()), &records, &addresses));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].target, "b.svc.test");
    EXPECT_EQ(records[0].port, 2000u);
    EXPECT_EQ(records[1].target, "c.svc.test");
    EXPECT_EQ(records[2].target, "a.svc.test");
    EXPECT_EQ(records[2].priority, 10u);
    ASSERT_EQ(addresses.size(), 1u);
    EXPECT_EQ(addresses[0].name, "b.svc.test");
    EXPECT_EQ(addresses[0].ipv4, 0x7F000002u);

    // Bytes that are not a whole answer: each is refused with nothing kept.
    struct SBad {
        const char* what;
        std::vector<u8> bytes;
    };
    std::vector<SBad> bad;
    bad.push_back({"cut in the last record", std::vector<u8>(answer.begin(), answer.end() - 3)});
    bad.push_back({"header only", std::vector<u8>(answer.begin(), answer.begin() + 11)});
    {
        SDnsRecord shortSrv{"", 33, {0, 1, 0, 2}};
        bad.push_back({"SRV data of four bytes", DnsAnswer(7, 0, question, {shortSrv}, {})});
    }
    {
        // The target a pointer to itself.
        SDnsRecord loop{"", 33, {0, 1, 0, 2, 0, 80}};
        std::vector<u8> bytes = DnsAnswer(7, 0, question, {loop}, {});
        const u32 at = u32(bytes.size());
        loop.data.push_back(u8(0xC0 | (at >> 8)));
        loop.data.push_back(u8(at));
        bytes = DnsAnswer(7, 0, question, {loop}, {});
        bad.push_back({"compression loop", bytes});
    }
    {
        SDnsRecord wide{"b.svc.test", 1, {127, 0, 0, 2, 9}};
        bad.push_back({"A record of five bytes", DnsAnswer(7, 0, question, {a}, {wide})});
    }
    for (const SBad& b2 : bad) {
        records.assign(1, StsSrvRecord{});
        EXPECT_FALSE(StsSrvParseAnswer(b2.bytes.data(), u32(b2.bytes.size()), &records,
                                       &addresses))
            << b2.what;
        EXPECT_TRUE(records.empty() || b2.what[0] == 'A') << b2.what;
    }
    EXPECT_FALSE(StsSrvParseAnswer(nullptr, 0, &records, nullptr));
}

// In a configured mode a service name is looked up as service records at the DNS server: the
// targets in record order, each with its record's port, its address from the answer or from an
// A question of its own; again after 30 minutes; no records is a failed lookup.
TEST_F(StsAddressTest, ServiceRecordsInAConfiguredMode) {
    Testing::CTempDir dir;
    Testing::StsLibReset();
    StsAppInitialize(1, u"Ov", 1, APPMODE_CONFIGURED_LISTENER, 0, nullptr);
    Testing::StsSetConfigDirectory(Testing::Wide(dir.Path()).c_str());
    CFakeResolver platform;  // must not be asked
    AddressLookupSetResolver(&platform);
    CDnsResponder dns;
    const u32 queued = Testing::StsTimerQueued();
    dns.Add("_login._tcp.svc.test", 33, SrvData(10, 0, 1119, "a.svc.test"));
    dns.Add("_login._tcp.svc.test", 33, SrvData(5, 0, 2000, "b.svc.test"));
    dns.Add("b.svc.test", 1, AData(0x7F000002), true);
    dns.Add("a.svc.test", 1, AData(0x7F000003));
    Testing::StsSetDnsServer(&dns.Address());

    CNotify notify;
    IStsAddress* address =
        StsAddressCreateService(&notify, "svc.test", 80, "Test", nullptr, "ExLogin");
    ASSERT_TRUE(Testing::WaitUntil([&] { return notify.Count() == 1; }));
    ASSERT_TRUE(Testing::WaitUntil([&] { return Testing::StsTimerQueued() == queued + 1; }));
    const auto found = notify.Reports()[0];
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(AddressGetIpv4(found[0].address), 0x7F000002u);
    EXPECT_EQ(AddressGetPort(found[0].address), 2000u);
    EXPECT_EQ(AddressGetIpv4(found[1].address), 0x7F000003u);
    EXPECT_EQ(AddressGetPort(found[1].address), 1119u);
    EXPECT_EQ(dns.Questions(),
              (std::vector<std::string>{"SRV _login._tcp.svc.test", "A a.svc.test"}));

    m_clock.AdvanceMs(STS_ADDRESS_RELOOKUP_MS);
    Testing::StsTimerSync();
    ASSERT_TRUE(Testing::WaitUntil([&] { return notify.Count() == 2; }));
    EXPECT_EQ(dns.Questions().size(), 4u);

    CNotify missing;
    IStsAddress* none =
        StsAddressCreateService(&missing, "nothing.test", 80, "Test", nullptr, "Portal");
    ASSERT_TRUE(Testing::WaitUntil([&] { return missing.m_failed.load() == 1; }));
    EXPECT_EQ(dns.Questions().back(), "SRV _portal._tcp.nothing.test");
    EXPECT_TRUE(platform.Names().empty());

    address->Cancel();
    none->Cancel();
    EXPECT_TRUE(Testing::WaitUntil([] { return !StsAddressAnyLeft(); }));
}

}  // namespace
