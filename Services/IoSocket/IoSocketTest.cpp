// Connections of the message service over loopback against plain sockets of the test's own.
#include "Services/IoSocket/IoSocket.h"

#include "Testing/Testing.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Testing::WaitUntil;

// What one connection's procedure saw, by its parameter.
struct Seen {
    std::vector<std::string> events;  // "connected", "read:<bytes>", "disconnected", "failed"
    CIoSocket* socket = nullptr;
    IoSocketConnectRecord record{};
    void* slotSeen = nullptr;
};

std::mutex s_lock;
std::map<int, Seen> s_seen;
u32 s_answerConnected = 1;
u32 s_consumeLimit = 0xFFFFFFFF;

int Key(void* param) {
    return int(reinterpret_cast<unsigned_ptr>(param));
}

// The procedure of the tests: records every event; the user slot carries the parameter after
// the connect, to show the slot belongs to the connection.
u32 Proc(CIoSocket* socket, u32 event, const void* record, void** userSlot) {
    std::lock_guard<std::mutex> guard(s_lock);
    switch (event) {
    case IO_SOCKET_EVENT_CONNECT_FAILED: {
        const auto* r = static_cast<const IoSocketConnectRecord*>(record);
        Seen& seen = s_seen[Key(r->param)];
        seen.events.push_back(socket ? "failed with a socket" : "failed");
        seen.record = *r;
        return 0;
    }
    case IO_SOCKET_EVENT_CONNECTED: {
        const auto* r = static_cast<const IoSocketConnectRecord*>(record);
        Seen& seen = s_seen[Key(r->param)];
        seen.events.push_back("connected");
        seen.socket = socket;
        seen.record = *r;
        *userSlot = r->param;
        return s_answerConnected;
    }
    case IO_SOCKET_EVENT_READ: {
        auto* r = static_cast<IoSocketReadRecord*>(const_cast<void*>(record));
        Seen& seen = s_seen[Key(*userSlot)];
        r->consumed = std::min(r->bytes, s_consumeLimit);
        seen.events.push_back("read:" + std::string(reinterpret_cast<const char*>(r->data), r->consumed));
        return 1;
    }
    case IO_SOCKET_EVENT_DISCONNECTED: {
        Seen& seen = s_seen[Key(*userSlot)];
        seen.events.push_back(record ? "disconnected with a record" : "disconnected");
        return 0;
    }
    default:
        return 0;
    }
}

u32 OtherProc(CIoSocket* socket, u32 event, const void* record, void** userSlot) {
    return Proc(socket, event, record, userSlot);
}

Seen SeenOf(int key) {
    std::lock_guard<std::mutex> guard(s_lock);
    return s_seen[key];
}

std::vector<std::string> EventsOf(int key) {
    return SeenOf(key).events;
}

void* Param(int n) {
    return reinterpret_cast<void*>(unsigned_ptr(n));
}

class CServer {
public:
    explicit CServer(int backlog = 8) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
        EXPECT_EQ(listen(m_fd, backlog), 0);
        socklen_t len = sizeof(sa);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
        AddressSetIpv4(0x7F000001, ntohs(sa.sin_port), &m_address);
    }
    ~CServer() { close(m_fd); }
    CServer(const CServer&) = delete;
    CServer& operator=(const CServer&) = delete;

    const NetAddress& Address() const { return m_address; }
    int Accept() const {
        pollfd p{m_fd, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 20000), 1);
        return accept(m_fd, nullptr, nullptr);
    }
    // Plain connects that fill the accept queue, so that a further connect stays pending.
    void FillQueue() {
        for (int i = 0; i < 3; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(u16(AddressGetPort(m_address)));
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
            m_fillers.push_back(fd);
        }
    }
    void CloseFillers() {
        for (int fd : m_fillers)
            close(fd);
        m_fillers.clear();
    }

private:
    int m_fd;
    NetAddress m_address;
    std::vector<int> m_fillers;
};

std::string ReadAll(int fd, size_t n) {
    std::string out;
    while (out.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0)
            break;
        char buffer[256];
        ssize_t got = recv(fd, buffer, std::min(sizeof(buffer), n - out.size()), 0);
        if (got <= 0)
            break;
        out.append(buffer, size_t(got));
    }
    return out;
}

class IoSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::lock_guard<std::mutex> guard(s_lock);
        s_seen.clear();
        s_answerConnected = 1;
        s_consumeLimit = 0xFFFFFFFF;
    }
};

TEST_F(IoSocketTest, EventsComeInOrderAndTheHeaderGoesFirst) {
    CServer server;
    const std::string header("\0\x05\x0c\0\x01\0\0\0\x02\0\0\0\x04\0\0\0", 16);
    u32 connectId = 0;
    IoSocketConnect(&connectId, &server.Address(), Proc, Param(7), u32(header.size()), header.data());
    EXPECT_NE(connectId, 0u);
    const int peer = server.Accept();
    EXPECT_EQ(ReadAll(peer, header.size()), header);
    ASSERT_TRUE(WaitUntil([] { return EventsOf(7).size() == 1; }));
    const Seen seen = SeenOf(7);
    EXPECT_EQ(seen.record.connectId, connectId);
    EXPECT_EQ(seen.record.param, Param(7));
    EXPECT_EQ(seen.record.type, 5u);
    EXPECT_EQ(AddressGetPort(seen.record.remote), AddressGetPort(server.Address()));

    // A read the procedure takes in part: the rest comes again with the next bytes.
    s_consumeLimit = 3;
    EXPECT_EQ(send(peer, "abcde", 5, 0), 5);
    ASSERT_TRUE(WaitUntil([] { return EventsOf(7).size() == 2; }));
    EXPECT_EQ(EventsOf(7)[1], "read:abc");
    s_consumeLimit = 0xFFFFFFFF;
    EXPECT_EQ(send(peer, "f", 1, 0), 1);
    ASSERT_TRUE(WaitUntil([] {
        std::string all;
        for (const std::string& e : EventsOf(7))
            if (e.rfind("read:", 0) == 0)
                all += e.substr(5);
        return all == "abcdef";
    }));

    EXPECT_TRUE(IoSocketSend(seen.socket, "out", 3));
    EXPECT_EQ(ReadAll(peer, 3), "out");
    close(peer);
    ASSERT_TRUE(WaitUntil([] { return EventsOf(7).back() == "disconnected"; }));
    const std::vector<std::string> events = EventsOf(7);
    EXPECT_EQ(events.front(), "connected");
    EXPECT_EQ(std::count(events.begin(), events.end(), "disconnected"), 1);
    IoSocketDestroy(seen.socket);
}

TEST_F(IoSocketTest, RefusingTheConnectClosesItAndTheDisconnectFollows) {
    CServer server;
    s_answerConnected = 0;
    IoSocketConnect(nullptr, &server.Address(), Proc, Param(3), 0, nullptr);
    const int peer = server.Accept();
    ASSERT_TRUE(WaitUntil([] { return EventsOf(3).size() == 2; }));
    EXPECT_EQ(EventsOf(3), (std::vector<std::string>{"connected", "disconnected"}));
    char byte;
    pollfd p{peer, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 20000), 1);
    EXPECT_LE(recv(peer, &byte, 1, 0), 0) << "the client closed";
    close(peer);
    IoSocketDestroy(SeenOf(3).socket);
}

TEST_F(IoSocketTest, AFailedConnectGivesNoSocketAndEndsTheObject) {
    NetAddress address;
    {
        CServer gone;
        address = gone.Address();
    }
    u32 connectId = 0;
    IoSocketConnect(&connectId, &address, Proc, Param(4), 0, nullptr);
    ASSERT_TRUE(WaitUntil([] { return EventsOf(4).size() == 1; }));
    EXPECT_EQ(EventsOf(4), (std::vector<std::string>{"failed"}));
    EXPECT_EQ(SeenOf(4).record.connectId, connectId);
}

TEST_F(IoSocketTest, CancelTakesThePendingConnectsOfOneProcedure) {
    CServer server(0);
    server.FillQueue();
    u32 a1 = 0, a2 = 0, b1 = 0, b2 = 0;
    IoSocketConnect(&a1, &server.Address(), Proc, Param(1), 0, nullptr);
    IoSocketConnect(&a2, &server.Address(), Proc, Param(2), 0, nullptr);
    IoSocketConnect(&b1, &server.Address(), OtherProc, Param(11), 0, nullptr);
    IoSocketConnect(&b2, &server.Address(), OtherProc, Param(12), 0, nullptr);
    EXPECT_EQ(std::set<u32>({a1, a2, b1, b2}).size(), 4u);

    IoSocketCancel(OtherProc, b2);
    ASSERT_TRUE(WaitUntil([] { return EventsOf(12).size() == 1; }));
    IoSocketCancel(Proc, 0);
    ASSERT_TRUE(WaitUntil([] { return EventsOf(1).size() == 1 && EventsOf(2).size() == 1; }));
    EXPECT_EQ(EventsOf(1), (std::vector<std::string>{"failed"}));
    EXPECT_EQ(EventsOf(2), (std::vector<std::string>{"failed"}));
    EXPECT_EQ(EventsOf(12), (std::vector<std::string>{"failed"}));
    EXPECT_TRUE(EventsOf(11).empty()) << "another procedure's connect stays";

    IoSocketCancel(OtherProc, 0);
    ASSERT_TRUE(WaitUntil([] { return EventsOf(11).size() == 1; }));
    EXPECT_EQ(EventsOf(11), (std::vector<std::string>{"failed"}));
    server.CloseFillers();
}

TEST_F(IoSocketTest, DestroyingAConnectedSocketAsserts) {
    CServer server;
    IoSocketConnect(nullptr, &server.Address(), Proc, Param(5), 0, nullptr);
    const int peer = server.Accept();
    ASSERT_TRUE(WaitUntil([] { return EventsOf(5).size() == 1; }));
    CIoSocket* socket = SeenOf(5).socket;
    EXPECT_ASSERT(IoSocketDestroy(socket), "!m_connected");
    IoSocketClose(socket);
    ASSERT_TRUE(WaitUntil([] { return EventsOf(5).back() == "disconnected"; }));
    EXPECT_FALSE(IoSocketSend(nullptr, "x", 1));
    IoSocketDestroy(socket);
    IoSocketDestroy(nullptr);
    close(peer);
}

}  // namespace
