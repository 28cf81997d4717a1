// Game/Net/Cli/GcConnTest.cpp
// The connection layer against real loopback sockets and the lookup's test resolver.
#include "Core/Platform/Log.h"
#include "Game/Net/Cli/Testing/GcTesting.h"
#include "Game/Program/Program.h"
#include "Services/DnsName/DnsName.h"
#include "Services/Random/Random.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

using namespace GcTest;

namespace {

// A loopback port with nothing listening: bound, never listened on, so connects are refused.
class CDeadPort {
public:
    CDeadPort() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        socklen_t length = sizeof(sa);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &length);
        m_port = ntohs(sa.sin_port);
    }
    ~CDeadPort() { close(m_fd); }
    u32 Port() const { return m_port; }

private:
    int m_fd = -1;
    u32 m_port = 0;
};

// A listener that accepts one connection, reads what comes, writes some bytes and closes.
class COneShotServer {
public:
    COneShotServer() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        listen(m_fd, 4);
        socklen_t length = sizeof(sa);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &length);
        m_port = ntohs(sa.sin_port);
        m_thread = std::thread([this] {
            const int conn = accept(m_fd, nullptr, nullptr);
            if (conn < 0)
                return;
            u8 buffer[16];
            size_t got = 0;
            while (got < sizeof(buffer)) {
                const ssize_t n = recv(conn, buffer + got, sizeof(buffer) - got, 0);
                if (n <= 0)
                    break;
                got += size_t(n);
            }
            m_header.assign(buffer, buffer + got);
            const u8 junk[4] = {9, 9, 9, 9};
            send(conn, junk, sizeof(junk), MSG_NOSIGNAL);
            close(conn);
            m_done = true;
        });
    }
    ~COneShotServer() {
        shutdown(m_fd, SHUT_RDWR);
        close(m_fd);
        m_thread.join();
    }
    u32 Port() const { return m_port; }
    std::vector<u8> m_header;
    std::atomic<bool> m_done{false};

private:
    int m_fd = -1;
    u32 m_port = 0;
    std::thread m_thread;
};

std::string AddressText(const NetAddress& address) {
    char text[64];
    AddressToString(address, 64, text, ADDRESS_FORMAT_ADDRESS_PORT);
    return text;
}

std::string AuthName(u32 datacenter) {
    wchar name[128];
    DnsNameBuild(0, u"Auth", datacenter, ProgramId(), 128, name);
    return Testing::Utf8(name);
}

class GcConnTest : public CGcFixture {
protected:
    void SetUp() override {
        CGcFixture::SetUp();
        GcConnInit(GC_DEFAULT_PORT);
        GcSrvInit();
    }
    void TearDown() override {
        GcConnStopSockets();
        PumpUntil([] { return GcConnTestOutstanding() <= 0; });
        GcSrvDestroyAll();
        GcConnStop();
        CGcFixture::TearDown();
    }
    std::vector<u32> ConnectFailures() {
        std::vector<u32> protocols;
        for (const Posted& p : RecordedOf(GC_EVENT_CONNECT_FAILED))
            protocols.push_back(Gc::Get32(p.data.data()));
        return protocols;
    }
};

TEST_F(GcConnTest, TheLookupNameComesFromTheDatacenterAndTheProgram) {
    EXPECT_TRUE(GcConnSelectDatacenter(2));
    ASSERT_TRUE(PumpUntil([&] { return m_resolver.Calls() == 1; }));
    EXPECT_EQ(m_resolver.Names()[0], AuthName(2));
    EXPECT_NE(AuthName(2).find("Auth2.101."), std::string::npos);
    ASSERT_TRUE(PumpUntil([] { return GcConnTestOutstanding() == 0; }));
    // The name did not resolve: no addresses, so the data centre reads as refused.
    EXPECT_EQ(GcConnStatus().error, 26);
    EXPECT_EQ(GcConnStatus().line, 537);
    EXPECT_EQ(GcConnCurrentDatacenter(), 2u);
    // The same data centre again is no change.
    EXPECT_FALSE(GcConnSelectDatacenter(2));
}

TEST_F(GcConnTest, AnExplicitServerNeverLooksUpAndIsAlwaysTheOneConnected) {
    CDeadPort dead;
    const std::u16string text = u"127.0.0.1:" + Testing::Wide(std::to_string(dead.Port()));
    ASSERT_TRUE(GcConnSetServer(text.c_str()));
    Testing::CLogCapture log;
    for (u32 dc : {2u, 1u, 10u}) {
        GcConnSelectDatacenter(dc);
        ASSERT_TRUE(PumpUntil([&] { return ConnectFailures().size() == 1; }));
        Recorded().clear();
    }
    EXPECT_EQ(m_resolver.Calls(), 0u);
    EXPECT_TRUE(log.Contains(LOG_PERF, "Connecting to auth server " + AddressText(Loopback(dead.Port()))));
    EXPECT_EQ(GcConnCurrentDatacenter(), 1u);
    EXPECT_FALSE(GcConnSetServer(u"auth.example.com"));
    EXPECT_FALSE(GcConnSetServer(u"1.2.3"));
}

// Three loopback addresses on the module's port, none listening (the lookup sets the port).
std::vector<NetAddress> DeadList(u32 port) {
    std::vector<NetAddress> list;
    for (u32 host : {0x7F000002u, 0x7F000003u, 0x7F000004u}) {
        NetAddress address{};
        AddressSetIpv4(host, port, &address);
        list.push_back(address);
    }
    return list;
}

TEST_F(GcConnTest, ThePreferredAddressWinsWhileItIsInTheList) {
    CDeadPort dead;
    GcConnTestPortSet(dead.Port());
    const std::vector<NetAddress> list = DeadList(dead.Port());
    m_resolver.Set(AuthName(1), list);
    // A change of data centre forgets the preferred address: set it while the lookup runs.
    m_resolver.Hold(true);
    Testing::CLogCapture log;
    GcConnSelectDatacenter(1);
    ASSERT_TRUE(Testing::WaitUntil([&] { return m_resolver.Calls() == 1; }));
    GcConnTestSetPreferred(list[2]);
    m_resolver.Hold(false);
    ASSERT_TRUE(PumpUntil([&] { return ConnectFailures().size() == 1; }));
    EXPECT_TRUE(log.Contains(LOG_PERF, "Connecting to auth server " + AddressText(list[2])));
    EXPECT_EQ(ConnectFailures()[0], u32(GC_PROTOCOL_AUTH));
    // A failed connect forgets the preferred address.
    EXPECT_TRUE(AddressIsUnset(GcConnTestPreferred()));
}

TEST_F(GcConnTest, WithoutAPreferredAddressTheGeneratorPicks) {
    CDeadPort dead;
    GcConnTestPortSet(dead.Port());
    const std::vector<NetAddress> list = DeadList(dead.Port());
    m_resolver.Set(AuthName(1), list);
    GcConnTestSetPreferred(Loopback(1));  // not in the list
    for (u32 seed : {7u, 8u, 12345u}) {
        GcConnTestSeed(seed);
        CRandom oracle(seed);
        const u32 pick = oracle.Next() % 3;
        Testing::CLogCapture log;
        GcConnClearAddresses();
        GcConnTestSetPreferred(Loopback(1));
        Recorded().clear();
        GcConnSelectDatacenter(1);
        ASSERT_TRUE(PumpUntil([&] { return ConnectFailures().size() == 1; }));
        EXPECT_TRUE(log.Contains(LOG_PERF, "Connecting to auth server " + AddressText(list[pick])))
            << seed << " " << log.Joined();
    }
}

TEST_F(GcConnTest, TheRandomDatacenterIsOneOrTwo) {
    GcConnTestSeed(99);
    u32 seen[3] = {};
    for (u32 i = 0; i < 200; ++i) {
        const u32 dc = GcConnRandomDatacenter();
        ASSERT_TRUE(dc == 1 || dc == 2) << dc;
        ++seen[dc];
    }
    EXPECT_GT(seen[1], 0u);
    EXPECT_GT(seen[2], 0u);
}

TEST_F(GcConnTest, AGameConnectIsTriedThreeTimesBeforeItFails) {
    CDeadPort dead;
    Testing::CLogCapture log;
    const u8 header[4] = {1, 2, 3, 4};
    const NetAddress server = Loopback(1);  // the port becomes the module's
    GcConnTestPortSet(dead.Port());
    GcConnConnectGame(&server, header, sizeof(header));
    ASSERT_TRUE(PumpUntil([&] { return ConnectFailures().size() == 1; }));
    EXPECT_EQ(ConnectFailures()[0], u32(GC_PROTOCOL_GAME));
    u32 retries = 0;
    for (const std::string& line : log.Utf8Lines(LOG_ERROR))
        retries += line.find("Retrying server connection") != std::string::npos;
    EXPECT_EQ(retries, 2u);
    EXPECT_EQ(GcConnTestContextCount(), 0u);
}

TEST_F(GcConnTest, SocketEventsArePostedInOrder) {
    COneShotServer server;
    const std::u16string text = u"127.0.0.1:" + Testing::Wide(std::to_string(server.Port()));
    ASSERT_TRUE(GcConnSetServer(text.c_str()));
    GcConnSelectDatacenter(10);
    ASSERT_TRUE(PumpUntil([&] { return GcSrvTestRecordCount() == 0 && !RecordedOf(GC_EVENT_DESTROYED).empty(); }));
    std::vector<u32> codes;
    for (u32 code : RecordedCodes()) {
        if (code != GC_EVENT_PUMP)
            codes.push_back(code);
    }
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ(codes.front(), u32(GC_EVENT_CONNECTED));
    EXPECT_EQ(codes[codes.size() - 2], u32(GC_EVENT_DISCONNECTED));
    EXPECT_EQ(codes.back(), u32(GC_EVENT_DESTROYED));
    for (size_t i = 1; i + 2 < codes.size(); ++i)
        EXPECT_EQ(codes[i], u32(GC_EVENT_DATA));
    // The auth connect bytes: the 12-byte header of type 4 and the connect data {4}.
    const std::vector<u8> want = {0, 4, 12, 0, u8(ProgramBuildId()), u8(ProgramBuildId() >> 8), 0, 0,
                                  u8(ProgramId()), 0, 0, 0, 4, 0, 0, 0};
    ASSERT_TRUE(Testing::WaitUntil([&] { return server.m_done.load(); }));
    EXPECT_EQ(server.m_header, want);
    // The connected record: the address, protocol 3, the connection id; no pointers.
    const Posted connected = RecordedOf(GC_EVENT_CONNECTED)[0];
    ASSERT_EQ(connected.data.size(), GC_CONNECTED_RECORD_BYTES);
    EXPECT_EQ(Gc::Get32(connected.data.data()), 0u);
    EXPECT_EQ(Gc::Get32(connected.data.data() + 4), 0u);
    EXPECT_EQ(Gc::Get32(connected.data.data() + 36), u32(GC_PROTOCOL_AUTH));
    EXPECT_NE(Gc::Get32(connected.data.data() + 40), 0u);
    EXPECT_EQ(RecordedOf(GC_EVENT_DESTROYED)[0].target, Gc::Get32(connected.data.data() + 40));
}

TEST_F(GcConnTest, ShutdownWaitsForALookupInFlight) {
    m_resolver.Hold(true);
    GcConnSelectDatacenter(2);
    ASSERT_TRUE(Testing::WaitUntil([&] { return m_resolver.Calls() == 1; }));
    EXPECT_EQ(GcConnStatus().error, NET_PENDING);
    GcConnTestDetach();
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        GcConnStop();
        stopped = true;
    });
    ASSERT_TRUE(Testing::WaitUntil([&] { return GcConnTestOutstanding() == 1; }));
    EXPECT_FALSE(stopped.load());
    m_resolver.Hold(false);
    ASSERT_TRUE(Testing::WaitUntil([&] { return stopped.load(); }));
    stopper.join();
    EXPECT_EQ(GcConnTestOutstanding(), 0);
    // A lookup that ends after the detach changes nothing.
    EXPECT_EQ(GcConnTestAddressCount(), 0u);
}

}  // namespace
