#include "Core/Platform/Socket.h"

#include "Core/Basics/Str.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Perf.h"
#include "Core/Platform/Posix/SockAddr.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Core/Platform/Thread.h"
#include "Core/Platform/ThreadPool.h"
#include "Testing/Testing.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using Testing::WaitUntil;

std::string SocketAddrText(const NetAddress& addr) {
    char text[ADDRESS_STRING_CHARS];
    AddressToString(addr, arrsize(text), text, ADDRESS_FORMAT_ADDRESS_PORT);
    return text;
}

NetAddress Addr(const char* text, u32 port = 0) {
    NetAddress addr;
    EXPECT_TRUE(AddressFromString(&addr, text, port)) << text;
    return addr;
}

std::string Pattern(size_t bytes, u32 seed) {
    std::mt19937 rng(seed);
    std::string s(bytes, 0);
    for (char& c : s)
        c = char(rng());
    return s;
}

// ---------------------------------------------------------------------------------------------
// Plain sockets of the test's own: the other end of the connections under test.
// ---------------------------------------------------------------------------------------------
class CRaw {
public:
    explicit CRaw(int fd = -1) : m_fd(fd) {}
    ~CRaw() { Reset(); }
    CRaw(CRaw&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    CRaw& operator=(CRaw&& other) noexcept {
        Reset();
        m_fd = other.m_fd;
        other.m_fd = -1;
        return *this;
    }
    int fd() const { return m_fd; }
    void Reset() {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }
    // Closes with a reset instead of a graceful end.
    void Abort() {
        linger l = {1, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
        Reset();
    }

    static CRaw Listen(int family = AF_INET, int backlog = 16) {
        CRaw raw(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_storage ss = {};
        socklen_t length;
        if (family == AF_INET) {
            auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
            sin->sin_family = AF_INET;
            sin->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof(sockaddr_in);
        } else {
            auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
            sin6->sin6_family = AF_INET6;
            sin6->sin6_addr = in6addr_loopback;
            length = sizeof(sockaddr_in6);
        }
        EXPECT_EQ(bind(raw.m_fd, reinterpret_cast<sockaddr*>(&ss), length), 0);
        EXPECT_EQ(listen(raw.m_fd, backlog), 0);
        return raw;
    }
    static CRaw Connect(const char* ip, u32 port, bool blocking = true) {
        NetAddress addr = Addr(ip, port);
        int family = AddressIsIpv4(addr) ? AF_INET : AF_INET6;
        CRaw raw(socket(family, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0));
        sockaddr_storage ss = {};
        if (family == AF_INET) {
            auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
            sin->sin_family = AF_INET;
            sin->sin_port = htons(u16(port));
            sin->sin_addr.s_addr = htonl(AddressGetIpv4(addr));
        } else {
            auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
            sin6->sin6_family = AF_INET6;
            sin6->sin6_port = htons(u16(port));
            memcpy(&sin6->sin6_addr, AddressGetIpv6Bytes(addr), 16);
        }
        int rc = connect(raw.m_fd, reinterpret_cast<sockaddr*>(&ss),
                         family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
        if (rc != 0 && !(errno == EINPROGRESS && !blocking))
            raw.Reset();
        return raw;
    }
    u32 Port() const {
        sockaddr_storage ss;
        socklen_t length = sizeof(ss);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&ss), &length);
        return ss.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port)
                                       : ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    }
    CRaw Accept(u32 timeoutMs = 5000) {
        pollfd p = {m_fd, POLLIN, 0};
        if (poll(&p, 1, int(timeoutMs)) != 1)
            return CRaw();
        return CRaw(accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC));
    }
    void SendAll(const std::string& data) {
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = send(m_fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            ASSERT_GT(n, 0) << errno;
            done += size_t(n);
        }
    }
    // Reads until `bytes` arrived, the end, or the time-out.
    std::string Read(size_t bytes, u32 timeoutMs = 5000) {
        std::string out;
        auto until = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < bytes && SteadyClock::now() < until) {
            pollfd p = {m_fd, POLLIN, 0};
            if (poll(&p, 1, 50) != 1)
                continue;
            char buffer[65536];
            ssize_t n = recv(m_fd, buffer, std::min(sizeof(buffer), bytes - out.size()), 0);
            if (n <= 0)
                break;
            out.append(buffer, size_t(n));
        }
        return out;
    }
    // True when the peer has ended the connection (end of stream or reset).
    bool SeesEnd(u32 timeoutMs = 5000) {
        auto until = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
        while (SteadyClock::now() < until) {
            pollfd p = {m_fd, POLLIN, 0};
            if (poll(&p, 1, 50) != 1)
                continue;
            char buffer[4096];
            ssize_t n = recv(m_fd, buffer, sizeof(buffer), 0);
            if (n <= 0)
                return true;
        }
        return false;
    }

private:
    int m_fd;
};

// The descriptor of this process's socket with that local port (and peer port, when given).
int FindSocketFd(u32 localPort, u32 peerPort = 0) {
    DIR* dir = opendir("/proc/self/fd");
    int found = -1;
    while (dirent* e = dir ? readdir(dir) : nullptr) {
        int fd = atoi(e->d_name);
        sockaddr_storage ss;
        socklen_t length = sizeof(ss);
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &length) != 0)
            continue;
        NetAddress local, peer;
        if (!SockAddrToAddress(reinterpret_cast<sockaddr*>(&ss), length, &local) ||
            AddressGetPort(local) != localPort)
            continue;
        if (peerPort) {
            length = sizeof(ss);
            if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &length) != 0 ||
                !SockAddrToAddress(reinterpret_cast<sockaddr*>(&ss), length, &peer) ||
                AddressGetPort(peer) != peerPort)
                continue;
        }
        found = fd;
        break;
    }
    if (dir)
        closedir(dir);
    return found;
}

// ---------------------------------------------------------------------------------------------
// Notify interfaces that record what they are told.
// ---------------------------------------------------------------------------------------------
class CConn final : public ISocketNotify {
public:
    enum EReadPolicy { READ_ALL, READ_KEEP_TAIL, READ_NONE, READ_STOP };

    ~CConn() override {
        if (m_socket)
            m_socket->Release();
    }

    bool OnConnect(ISocket* socket, const SocketAddressPair* addresses) override {
        std::lock_guard<std::mutex> guard(m_lock);
        Adopt(socket);
        pair = *addresses;
        ++connects;
        m_cv.notify_all();
        return connectResult;
    }
    void OnConnectFailed(const SocketAddressPair* addresses) override {
        std::lock_guard<std::mutex> guard(m_lock);
        pair = *addresses;
        ++failures;
        m_cv.notify_all();
    }
    void OnDisconnect(ISocket*) override {
        std::lock_guard<std::mutex> guard(m_lock);
        afterEnd += disconnects;
        ++disconnects;
        m_cv.notify_all();
    }
    bool OnRead(ISocket*, u32 bytes, const void* data, u32* processed) override {
        std::lock_guard<std::mutex> guard(m_lock);
        afterEnd += disconnects;
        ++reads;
        maxOffered = std::max(maxOffered, bytes);
        u32 take = bytes;
        if (policy == READ_KEEP_TAIL)
            take = bytes > keepTail ? bytes - keepTail : 0;
        else if (policy == READ_NONE)
            take = 0;
        // What is offered again must be what was left last time.
        if (!pending.empty() &&
            (bytes < pending.size() || memcmp(data, pending.data(), pending.size()) != 0))
            ++offeredWrong;
        received.append(static_cast<const char*>(data), take);
        pending.assign(static_cast<const char*>(data) + take, bytes - take);
        *processed = take;
        m_cv.notify_all();
        return policy != READ_STOP;
    }
    void OnSendQueueState(ISocket*, const u32* state) override {
        std::lock_guard<std::mutex> guard(m_lock);
        states.push_back(*state);
        m_cv.notify_all();
    }

    // Called under the lock by the listener's notify too.
    void Adopt(ISocket* socket) {
        if (!m_socket) {
            m_socket = socket;
            socket->AddRef();
        }
    }
    ISocket* Socket() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_socket;
    }
    template <class Pred>
    bool Wait(Pred pred, u32 timeoutMs = 5000) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_cv.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return pred(*this); });
    }
    template <class F>
    auto Get(F f) {
        std::lock_guard<std::mutex> guard(m_lock);
        return f(*this);
    }
    void SetPolicy(EReadPolicy p, u32 tail = 0) {
        std::lock_guard<std::mutex> guard(m_lock);
        policy = p;
        keepTail = tail;
    }

    // Under m_lock.
    bool connectResult = true;
    EReadPolicy policy = READ_ALL;
    u32 keepTail = 0;
    SocketAddressPair pair = {};
    int connects = 0, failures = 0, disconnects = 0, afterEnd = 0, reads = 0, offeredWrong = 0;
    u32 maxOffered = 0;
    std::string received, pending;
    std::vector<u32> states;

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    ISocket* m_socket = nullptr;
};

class CListen final : public ISocketListenNotify {
public:
    ISocketNotify* OnAccept(ISocket* socket, const SocketAddressPair* addresses) override {
        std::lock_guard<std::mutex> guard(m_lock);
        pairs.push_back(*addresses);
        acceptThreads.push_back(ThreadGetName(ThreadGetCurrentId()));
        if (refuse.load())
            return nullptr;
        auto conn = std::make_unique<CConn>();
        conn->SetPolicy(policy);
        conn->Get([&](CConn& c) {
            c.Adopt(socket);
            return 0;
        });
        CConn* raw = conn.get();
        conns.push_back(std::move(conn));
        m_cv.notify_all();
        return raw;
    }
    void OnListenerClosed() override {
        std::lock_guard<std::mutex> guard(m_lock);
        ++closed;
        m_cv.notify_all();
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(m_lock);
        return pairs.size();
    }
    CConn* Conn(size_t i) {
        std::unique_lock<std::mutex> guard(m_lock);
        m_cv.wait_for(guard, 5s, [&] { return conns.size() > i; });
        return i < conns.size() ? conns[i].get() : nullptr;
    }
    int Closed() {
        std::lock_guard<std::mutex> guard(m_lock);
        return closed;
    }

    size_t ConnCount() {
        std::lock_guard<std::mutex> guard(m_lock);
        return conns.size();
    }

    std::atomic<bool> refuse{false};
    CConn::EReadPolicy policy = CConn::READ_ALL;
    std::vector<SocketAddressPair> pairs;
    std::vector<std::u16string> acceptThreads;
    std::vector<std::unique_ptr<CConn>> conns;
    int closed = 0;

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
};

class CSendNotify final : public ISocketSendNotify {
public:
    bool OnSendComplete(ISocket*, bool success, u32 bytes, const void* data) override {
        std::lock_guard<std::mutex> guard(m_lock);
        calls.push_back({success, bytes, data});
        return keepOpen;
    }
    struct Call {
        bool success;
        u32 bytes;
        const void* data;
    };
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> guard(m_lock);
        return calls;
    }
    bool keepOpen = true;

private:
    std::mutex m_lock;
    std::vector<Call> calls;
};

// Every test ends with every connection destroyed and the socket threads stopped.
class SocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        SocketShutdown();  // nothing runs yet; this zeroes the socket counters others may have set
        m_log.Clear();     // the test's own lines only
    }
    void TearDown() override {
        EXPECT_TRUE(WaitUntil([] { return PerfGetValue(PERF_SOCKET_CONNECTIONS) == 0; }))
            << PerfGetValue(PERF_SOCKET_CONNECTIONS) << " connections left";
        SocketShutdown();
        SocketSetDualStackListen(false);
    }

    // A listener of ours on loopback.
    ISocketListener* Listen(CListen* notify, const char* local = "127.0.0.1", u32 flags = 0) {
        u32 port = 0;
        ISocketListener* listener = nullptr;
        NetAddress addr = {};
        if (local)
            addr = Addr(local);
        EXPECT_TRUE(SocketListen(&port, notify, &listener, 0, 0, local ? &addr : nullptr, flags));
        EXPECT_NE(port, 0u);
        if (listener) {
            EXPECT_EQ(listener->GetPort(), port);
        }
        return listener;
    }

    static void Connect(CConn* conn, const NetAddress& remote, const std::string& first = "",
                        u32 timeoutMs = 5000, u32 sendBuffer = 0, u32 flags = 0,
                        u32* id = nullptr) {
        SocketConnect(id, &remote, conn, u32(first.size()), first.empty() ? nullptr : first.data(),
                      timeoutMs, nullptr, 0, sendBuffer, 0, flags);
    }

    Testing::CLogCapture m_log;
};

// Real time: it runs alone (the RealTime rule of the build).
using SocketRealTimeTest = SocketTest;

// The reactor and the listen thread have handed on what they had, and the Socket pool has run
// it: no callback is on its way.
bool SocketThreadsIdle() {
    return Testing::WaitUntilThreadsBlocked("Socket") &&
           Testing::WaitUntilThreadsBlocked("ThreadPoolSocke");
}

// A fake clock for tests of the socket layer. Every thread that reads the clock (the socket
// threads, the pools) is stopped before it goes, once every connection has ended.
class CSocketFakeClock final {
public:
    ~CSocketFakeClock() {
        EXPECT_TRUE(WaitUntil([] { return PerfGetValue(PERF_SOCKET_CONNECTIONS) == 0; }));
        SocketShutdown();
        ThreadPoolResetForTests();
    }
    void AdvanceMs(u64 ms) { m_clock.AdvanceMs(ms); }

private:
    Testing::CFakeClock m_clock;
};

// A listener whose accept queue is full: connects to it stay unanswered.
struct CFullListener {
    CRaw listener = CRaw::Listen(AF_INET, 0);
    CRaw first = CRaw::Connect("127.0.0.1", listener.Port());
    CRaw second = CRaw::Connect("127.0.0.1", listener.Port(), false);
};

}  // namespace

// A connect with a first block of data, on IPv4 and IPv6 loopback: both ends see the right
// addresses, the first block arrives before everything else, data flows both ways, and a close
// ends both ends once.
TEST_F(SocketTest, LoopbackConnectWithFirstDataOnBothFamilies) {
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        bool v6 = StrChr(host, ':') != nullptr;
        CListen listenNotify;
        ISocketListener* listener = Listen(&listenNotify, v6 ? "[::1]" : "127.0.0.1");
        ASSERT_TRUE(listener);
        const u32 port = listener->GetPort();
        CConn client;
        u32 id = 0;
        Connect(&client, Addr(v6 ? "[::1]" : "127.0.0.1", port), "hello ", 5000, 0, 0, &id);
        EXPECT_NE(id, 0u);
        ASSERT_TRUE(client.Wait([](CConn& c) { return c.connects == 1; }));
        ISocket* socket = client.Socket();
        ASSERT_TRUE(socket->Send(6, "world!"));
        CConn* server = listenNotify.Conn(0);
        ASSERT_TRUE(server);
        ASSERT_TRUE(server->Wait([](CConn& c) { return c.received.size() == 12; }));
        EXPECT_EQ(server->Get([](CConn& c) { return c.received; }), "hello world!");

        // Addresses: the client's remote is the listener, the server's remote is the client.
        SocketAddressPair clientPair = client.Get([](CConn& c) { return c.pair; });
        EXPECT_EQ(SocketAddrText(clientPair.remote),
                  SocketAddrText(Addr(v6 ? "[::1]" : "127.0.0.1", port)));
        EXPECT_EQ(AddressGetType(clientPair.local), ADDRESS_TYPE_LOOPBACK);
        EXPECT_NE(AddressGetPort(clientPair.local), 0u);
        ASSERT_EQ(listenNotify.Count(), 1u);
        EXPECT_TRUE(AddressEqual(listenNotify.pairs[0].remote, clientPair.local));
        EXPECT_NE(AddressGetPort(listenNotify.pairs[0].remote), 0u);
        EXPECT_EQ(AddressGetPort(listenNotify.pairs[0].local), port);
        EXPECT_EQ(listenNotify.acceptThreads[0], u"SocketListen");

        std::string reply = Pattern(10000, 5);
        ASSERT_TRUE(server->Socket()->Send(u32(reply.size()), reply.data()));
        ASSERT_TRUE(client.Wait([&](CConn& c) { return c.received.size() == reply.size(); }));
        EXPECT_TRUE(client.Get([&](CConn& c) { return c.received == reply; }));

        socket->Close();
        ASSERT_TRUE(client.Wait([](CConn& c) { return c.disconnects == 1; }));
        ASSERT_TRUE(server->Wait([](CConn& c) { return c.disconnects == 1; }));
        EXPECT_FALSE(socket->Send(3, "abc"));  // closed
        listener->Close();
        EXPECT_EQ(listenNotify.Closed(), 1);
        listener->Release();
    }
}

// Port 0 gets a free port from the system: a plain client can reach it, and nothing else holds it.
TEST_F(SocketTest, ListenOnPortZeroReturnsTheChosenPort) {
    CListen listenNotify;
    ISocketListener* listener = Listen(&listenNotify);
    ASSERT_TRUE(listener);
    const u32 port = listener->GetPort();
    int fd = FindSocketFd(port);
    ASSERT_GE(fd, 0);
    int accepting = 0;
    socklen_t length = sizeof(accepting);
    getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length);
    EXPECT_EQ(accepting, 1);
    // The listen queue is 200 long (the system caps it at somaxconn).
    tcp_info info = {};
    length = sizeof(info);
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length), 0);
    EXPECT_EQ(info.tcpi_sacked, 200u);

    CRaw raw = CRaw::Connect("127.0.0.1", port);
    ASSERT_GE(raw.fd(), 0);
    ASSERT_TRUE(WaitUntil([&] { return listenNotify.Count() == 1; }));
    raw.SendAll("ping");
    CConn* server = listenNotify.Conn(0);
    ASSERT_TRUE(server);
    EXPECT_TRUE(server->Wait([](CConn& c) { return c.received == "ping"; }));
    listener->Close();
    // Closed when Close returns: the port refuses connections at once.
    EXPECT_LT(CRaw::Connect("127.0.0.1", port).fd(), 0);
    listener->Release();
    raw.Reset();
    EXPECT_TRUE(server->Wait([](CConn& c) { return c.disconnects == 1; }));
}

// Many clients at once are all accepted, each with its own address; a refused one is cut off.
TEST_F(SocketTest, ListenerAcceptsABurstAndRefusesWhenTold) {
    CListen listenNotify;
    ISocketListener* listener = Listen(&listenNotify);
    ASSERT_TRUE(listener);
    std::vector<CRaw> clients;
    for (int i = 0; i < 100; ++i)
        clients.push_back(CRaw::Connect("127.0.0.1", listener->GetPort(), false));
    ASSERT_TRUE(WaitUntil([&] { return listenNotify.Count() == clients.size(); }));
    EXPECT_TRUE(WaitUntil([] { return PerfGetValue(PERF_SOCKET_ACCEPTED) == 100; }));
    std::vector<u32> ports;
    for (const SocketAddressPair& p : listenNotify.pairs)
        ports.push_back(AddressGetPort(p.remote));
    for (CRaw& c : clients) {
        EXPECT_NE(std::find(ports.begin(), ports.end(), c.Port()), ports.end());
        c.Reset();
    }
    for (size_t i = 0; i < clients.size(); ++i) {
        CConn* server = listenNotify.Conn(i);
        ASSERT_TRUE(server);
        EXPECT_TRUE(server->Wait([](CConn& c) { return c.disconnects == 1; }));
    }

    listenNotify.refuse = true;  // read by the listen thread only after the next accept
    CRaw refused = CRaw::Connect("127.0.0.1", listener->GetPort());
    EXPECT_TRUE(refused.SeesEnd());
    EXPECT_EQ(listenNotify.ConnCount(), clients.size());
    listener->Release();  // without Close: the listen thread closes and frees it
    EXPECT_TRUE(WaitUntil([&] { return listenNotify.Closed() == 1; }));
}

TEST_F(SocketTest, ConnectFailuresEndInOnConnectFailedOnly) {
    // A port nobody listens on.
    CRaw holder(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder.fd(), reinterpret_cast<sockaddr*>(&sin), sizeof(sin)), 0);
    const u32 closedPort = holder.Port();

    CConn refused, unset;
    Connect(&refused, Addr("127.0.0.1", closedPort));
    Connect(&unset, NetAddress{});
    ASSERT_TRUE(refused.Wait([](CConn& c) { return c.failures == 1; }));
    ASSERT_TRUE(unset.Wait([](CConn& c) { return c.failures == 1; }));
    EXPECT_EQ(SocketAddrText(refused.Get([](CConn& c) { return c.pair.remote; })),
              "127.0.0.1:" + std::to_string(closedPort));
    EXPECT_TRUE(m_log.Has(LOG_ERROR, u"BeginConnect: Invalid address family"));
    EXPECT_TRUE(WaitUntil([] { return PerfGetValue(PERF_SOCKET_CONNECTIONS) == 0; }));
    // The socket threads have run out of work: a late callback would have come.
    EXPECT_TRUE(SocketThreadsIdle());
    for (CConn* c : {&refused, &unset}) {
        EXPECT_EQ(c->Get([](CConn& x) { return x.connects + x.disconnects + x.reads; }), 0);
        EXPECT_EQ(c->Get([](CConn& x) { return x.failures; }), 1);
    }
    EXPECT_EQ(PerfGetValue(PERF_CONNECTS_IN_PROGRESS), 0u);
    EXPECT_EQ(PerfGetValue(PERF_CONNECTS_STARTED), 2u);
}

// A peer that never answers: the connect fails at its time-out, and a cancel fails it at once.
TEST_F(SocketRealTimeTest, ConnectTimesOutAndCancels) {
    CFullListener full;
    const NetAddress remote = Addr("127.0.0.1", full.listener.Port());
    CConn timed, cancelled;
    auto start = SteadyClock::now();
    Connect(&timed, remote, "", 300);
    u32 id = 0;
    Connect(&cancelled, remote, "", 60000, 0, 0, &id);
    EXPECT_TRUE(WaitUntil([] { return PerfGetValue(PERF_CONNECTS_IN_PROGRESS) == 2; }));
    SocketConnectCancel(id);
    ASSERT_TRUE(cancelled.Wait([](CConn& c) { return c.failures == 1; }, 2000));
    // Only a question while the time-out is still ahead (a loaded machine may be past it).
    const int timedFailures = timed.Get([](CConn& c) { return c.failures; });
    if (SteadyClock::now() - start < 290ms) {
        EXPECT_EQ(timedFailures, 0);
    }
    ASSERT_TRUE(timed.Wait([](CConn& c) { return c.failures == 1; }, 5000));
    auto elapsed = SteadyClock::now() - start;
    EXPECT_GE(elapsed, 290ms);
    EXPECT_LT(elapsed, 5000ms);  // its own time-out, not the default of 10 s
    SocketConnectCancel(id);  // gone already: nothing
    EXPECT_EQ(timed.Get([](CConn& c) { return c.connects + c.disconnects; }), 0);
}

// A time-out of 0 is 10 s of the system's clock.
TEST_F(SocketTest, DefaultConnectTimeoutIsTenSeconds) {
    CSocketFakeClock clock;
    CFullListener full;
    CConn conn;
    Connect(&conn, Addr("127.0.0.1", full.listener.Port()), "", 0);
    clock.AdvanceMs(9999);
    // The listen thread has checked the deadlines since (a whole pass of its loop), and the
    // Socket pool has delivered what that pass found.
    EXPECT_TRUE(Testing::WaitUntilThreadPasses(Testing::FindThread("SocketListen")));
    EXPECT_TRUE(SocketThreadsIdle());
    EXPECT_EQ(conn.Get([](CConn& c) { return c.failures; }), 0);
    clock.AdvanceMs(1);
    EXPECT_TRUE(conn.Wait([](CConn& c) { return c.failures == 1; }, 2000));
}

// Ways a connection ends: each gives exactly one OnDisconnect and nothing after it, and the
// connection is destroyed.
TEST_F(SocketTest, EveryEndGivesExactlyOneDisconnect) {
    enum EEnd { USER_CLOSE_TWICE, PEER_CLOSES, PEER_RESETS, STOP_READING, BUFFER_FULL, REFUSE_CONNECT };
    const char* names[] = {"user closes twice", "peer closes", "peer resets", "stop reading",
                           "buffer full", "OnConnect false"};
    for (int end = USER_CLOSE_TWICE; end <= REFUSE_CONNECT; ++end) {
        SCOPED_TRACE(names[end]);
        CRaw listener = CRaw::Listen();
        CConn conn;
        conn.connectResult = end != REFUSE_CONNECT;
        conn.SetPolicy(end == STOP_READING  ? CConn::READ_STOP
                       : end == BUFFER_FULL ? CConn::READ_NONE
                                            : CConn::READ_ALL);
        Connect(&conn, Addr("127.0.0.1", listener.Port()));
        CRaw peer = listener.Accept();
        ASSERT_GE(peer.fd(), 0);
        ASSERT_TRUE(conn.Wait([](CConn& c) { return c.connects == 1; }));
        ISocket* socket = conn.Socket();
        switch (end) {
            case USER_CLOSE_TWICE:
                socket->Close();
                socket->Close();
                EXPECT_TRUE(peer.SeesEnd());
                break;
            case PEER_CLOSES:
                peer.SendAll("last words");
                peer.Reset();
                break;
            case PEER_RESETS:
                peer.Abort();
                break;
            case STOP_READING:
                peer.SendAll("x");
                EXPECT_TRUE(peer.SeesEnd());  // nothing else pending: it ends
                break;
            case BUFFER_FULL:
                peer.SendAll(std::string(SOCKET_BUFFER_BYTES + 500, 'z'));
                EXPECT_TRUE(peer.SeesEnd());
                break;
            case REFUSE_CONNECT:
                EXPECT_TRUE(peer.SeesEnd());
                break;
        }
        ASSERT_TRUE(conn.Wait([](CConn& c) { return c.disconnects == 1; }));
        EXPECT_TRUE(WaitUntil([] { return PerfGetValue(PERF_SOCKET_CONNECTIONS) == 1; }));
        EXPECT_TRUE(SocketThreadsIdle());  // nothing more to come
        EXPECT_EQ(conn.Get([](CConn& c) { return c.disconnects; }), 1);
        EXPECT_EQ(conn.Get([](CConn& c) { return c.afterEnd; }), 0);
        if (end == PEER_CLOSES) {
            EXPECT_EQ(conn.Get([](CConn& c) { return c.received; }), "last words");
        }
        if (end == BUFFER_FULL) {
            EXPECT_EQ(conn.Get([](CConn& c) { return c.maxOffered; }), SOCKET_BUFFER_BYTES);
            EXPECT_EQ(conn.Get([](CConn& c) { return c.offeredWrong; }), 0);
        }
        EXPECT_EQ(socket->GetRefCount(), 1u);  // only the test's own reference is left
    }
}

// A peer that goes away while a long stream is on its way: the sender ends once, cleanly.
TEST_F(SocketTest, PeerClosingMidStreamEndsTheSenderOnce) {
    CRaw listener = CRaw::Listen();
    CConn conn;
    Connect(&conn, Addr("127.0.0.1", listener.Port()), "", 5000, 8192);
    CRaw peer = listener.Accept();
    ASSERT_TRUE(conn.Wait([](CConn& c) { return c.connects == 1; }));
    ISocket* socket = conn.Socket();
    std::string block = Pattern(64 * 1024, 1);
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(socket->Send(u32(block.size()), block.data()));
    std::string head = peer.Read(100000);
    EXPECT_EQ(head, (block + block).substr(0, head.size()));
    peer.Abort();
    ASSERT_TRUE(conn.Wait([](CConn& c) { return c.disconnects == 1; }));
    EXPECT_FALSE(socket->Send(u32(block.size()), block.data()));
    EXPECT_TRUE(SocketThreadsIdle());  // nothing more to come
    EXPECT_EQ(conn.Get([](CConn& c) { return c.disconnects + c.afterEnd; }), 1);
    EXPECT_EQ(conn.Get([](CConn& c) { return c.states.size() ? c.states.back() : 9u; }), 0u);
}

// Unconsumed bytes stay at the front and are offered again with the new ones.
TEST_F(SocketTest, UnconsumedBytesAreOfferedAgainInOrder) {
    CRaw listener = CRaw::Listen();
    CConn conn;
    conn.SetPolicy(CConn::READ_KEEP_TAIL, 7);
    Connect(&conn, Addr("127.0.0.1", listener.Port()));
    CRaw peer = listener.Accept();
    ASSERT_TRUE(conn.Wait([](CConn& c) { return c.connects == 1; }));
    std::string stream = Pattern(200000, 9);
    for (size_t done = 0; done < stream.size(); done += 997)
        peer.SendAll(stream.substr(done, 997));
    ASSERT_TRUE(conn.Wait([&](CConn& c) { return c.received.size() == stream.size() - 7; }));
    EXPECT_TRUE(conn.Get([&](CConn& c) { return c.received + c.pending == stream; }));
    EXPECT_EQ(conn.Get([](CConn& c) { return c.offeredWrong; }), 0);
    EXPECT_LE(conn.Get([](CConn& c) { return c.maxOffered; }), SOCKET_BUFFER_BYTES);
    EXPECT_EQ(PerfGetValue(PERF_SOCKET_BYTES_RECEIVED), stream.size());
    conn.Socket()->Close();
    EXPECT_TRUE(conn.Wait([](CConn& c) { return c.disconnects == 1; }));
}

// While a write is in flight, later sends coalesce into one queued record (4 KB, then more
// records); everything arrives in order and the queue state goes 1 then 0.
TEST_F(SocketTest, SendsCoalesceBehindAWriteInFlight) {
    CRaw listener = CRaw::Listen();
    CConn conn;
    Connect(&conn, Addr("127.0.0.1", listener.Port()));
    CRaw peer = listener.Accept();
    ASSERT_TRUE(conn.Wait([](CConn& c) { return c.connects == 1; }));
    ISocket* socket = conn.Socket();

    std::string big = Pattern(16 << 20, 2);  // far more than the two buffers hold
    ASSERT_TRUE(socket->Send(u32(big.size()), big.data()));
    ASSERT_EQ(PerfGetValue(PERF_SOCKET_WRITE_RECORDS), 1u);  // the rest, in flight
    std::string a = Pattern(100, 3), b = Pattern(200, 4), c = Pattern(5000, 5);
    ASSERT_TRUE(socket->Send(u32(a.size()), a.data()));
    ASSERT_TRUE(socket->Send(u32(b.size()), b.data()));
    EXPECT_EQ(PerfGetValue(PERF_SOCKET_WRITE_RECORDS), 2u);  // a and b share one record
    SocketBuf pieces[2] = {{u32(c.size()), c.data()}, {3, "end"}};
    ASSERT_TRUE(socket->SendV(2, pieces));
    // c fills the 4 KB record and spills into a third, which "end" joins.
    EXPECT_EQ(PerfGetValue(PERF_SOCKET_WRITE_RECORDS), 3u);
    EXPECT_EQ(conn.Get([](CConn& x) { return x.states; }), std::vector<u32>{1});

    std::string all = big + a + b + c + "end";
    std::string got = peer.Read(all.size(), 30000);
    ASSERT_EQ(got.size(), all.size());
    EXPECT_TRUE(got == all);
    ASSERT_TRUE(conn.Wait([](CConn& x) { return x.states.size() == 2; }));
    EXPECT_EQ(conn.Get([](CConn& x) { return x.states; }), (std::vector<u32>{1, 0}));
    EXPECT_EQ(PerfGetValue(PERF_SOCKET_WRITE_RECORDS), 0u);
    EXPECT_EQ(PerfGetValue(PERF_SOCKET_BYTES_SENT), all.size());
    EXPECT_EQ(PerfGetValue(PERF_SOCKET_SEND_BYTES_QUEUED), 0u);
    EXPECT_EQ(PerfGetValue(PERF_SOCKET_SEND_BYTES_ISSUED), 0u);

    // With the queue empty, a small send goes out directly: no record, no state change.
    ASSERT_TRUE(socket->Send(2, "ok"));
    EXPECT_EQ(PerfGetValue(PERF_SOCKET_WRITE_RECORDS), 0u);
    EXPECT_EQ(peer.Read(2), "ok");
    socket->Close();
    EXPECT_TRUE(conn.Wait([](CConn& x) { return x.disconnects == 1; }));
}

// Writes of the caller's memory report their end; false from the notify closes the connection.
TEST_F(SocketTest, SendWithNotifyReportsAndCanClose) {
    CRaw listener = CRaw::Listen();
    CConn conn;
    Connect(&conn, Addr("127.0.0.1", listener.Port()));
    CRaw peer = listener.Accept();
    ASSERT_TRUE(conn.Wait([](CConn& c) { return c.connects == 1; }));
    ISocket* socket = conn.Socket();
    CSendNotify keep, drop;
    drop.keepOpen = false;
    static const char first[] = "first-";
    static const char second[] = "second";
    ASSERT_TRUE(socket->SendWithNotify(&keep, 6, first));
    EXPECT_EQ(peer.Read(6), "first-");
    ASSERT_TRUE(WaitUntil([&] { return keep.Calls().size() == 1; }));
    EXPECT_TRUE(keep.Calls()[0].success);
    EXPECT_EQ(keep.Calls()[0].bytes, 6u);
    EXPECT_EQ(keep.Calls()[0].data, first);

    ASSERT_TRUE(socket->SendWithNotify(&drop, 6, second));
    EXPECT_EQ(peer.Read(6), "second");
    ASSERT_TRUE(conn.Wait([](CConn& c) { return c.disconnects == 1; }));
    ASSERT_EQ(drop.Calls().size(), 1u);
    EXPECT_TRUE(drop.Calls()[0].success);
    EXPECT_FALSE(socket->SendWithNotify(&keep, 6, first));
    EXPECT_TRUE(peer.SeesEnd());
}

// Close twice closes the descriptor once: a descriptor reused in between stays open.
TEST_F(SocketTest, CloseTwiceClosesTheSocketOnce) {
    CRaw listener = CRaw::Listen();
    CConn conn;
    Connect(&conn, Addr("127.0.0.1", listener.Port()));
    CRaw peer = listener.Accept();
    ASSERT_TRUE(conn.Wait([](CConn& c) { return c.connects == 1; }));
    ISocket* socket = conn.Socket();
    const u32 localPort = AddressGetPort(conn.Get([](CConn& c) { return c.pair.local; }));
    int fd = FindSocketFd(localPort, listener.Port());
    ASSERT_GE(fd, 0);

    // Nagling maps to TCP_NODELAY.
    int noDelay = -1;
    socklen_t length = sizeof(noDelay);
    socket->SetNagling(false);
    getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length);
    EXPECT_NE(noDelay, 0);
    socket->SetNagling(true);
    getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length);
    EXPECT_EQ(noDelay, 0);

    socket->Close();
    std::vector<CRaw> fillers;
    int reused = -1;
    for (int i = 0; i < 64 && reused < 0; ++i) {
        fillers.emplace_back(::socket(AF_INET, SOCK_STREAM, 0));
        if (fillers.back().fd() == fd)
            reused = fd;
    }
    ASSERT_EQ(reused, fd);
    socket->Close();
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the reused descriptor was closed again";
    ASSERT_TRUE(conn.Wait([](CConn& c) { return c.disconnects == 1; }));
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
}

// A queued write 120 s old on a connection 180 s old ends the connection at the next send.
TEST_F(SocketTest, OldBacklogDropsTheConnection) {
    CSocketFakeClock clock;
    CRaw listener = CRaw::Listen();
    CConn conn;
    Connect(&conn, Addr("127.0.0.1", listener.Port()));
    CRaw peer = listener.Accept();
    ASSERT_TRUE(conn.Wait([](CConn& c) { return c.connects == 1; }));
    ISocket* socket = conn.Socket();
    std::string big = Pattern(16 << 20, 7);
    ASSERT_TRUE(socket->Send(u32(big.size()), big.data()));  // stuck in flight
    ASSERT_TRUE(socket->Send(10, "queued....")); // a queued record, 0 ms old
    clock.AdvanceMs(179999);
    ASSERT_TRUE(socket->Send(5, "more."));  // young enough
    EXPECT_EQ(PerfGetValue(PERF_SOCKET_BACKLOG_DROPS), 0u);
    clock.AdvanceMs(1);
    EXPECT_FALSE(socket->Send(5, "late."));
    EXPECT_EQ(PerfGetValue(PERF_SOCKET_BACKLOG_DROPS), 1u);
    EXPECT_TRUE(m_log.Has(LOG_PERF, u"Backlog, q:180000, i:180000"));
    ASSERT_TRUE(conn.Wait([](CConn& c) { return c.disconnects == 1; }));
    EXPECT_TRUE(peer.SeesEnd(10000));
}

// A duplicated connection is adopted by a listener (here in the same process): the adopted one
// gets the first data and everything after, the original reads nothing more, and closing the
// original as duplicated leaves the connection up.
TEST_F(SocketTest, DuplicateAndAdoptHandOverTheConnection) {
    CRaw listener = CRaw::Listen();
    CConn original;
    Connect(&original, Addr("127.0.0.1", listener.Port()), "", 5000, 0, SOCKET_FLAG_ENABLE_DUP);
    CRaw peer = listener.Accept();
    ASSERT_TRUE(original.Wait([](CConn& c) { return c.connects == 1; }));
    ISocket* socket = original.Socket();

    TArray<u8> info;
    ASSERT_TRUE(socket->Duplicate(&info, u32(getpid())));
    ASSERT_EQ(info.Count(), SOCKET_PROTOCOL_INFO_BYTES);
    EXPECT_EQ(info[0] | (info[1] << 8) | (info[2] << 16) | (u32(info[3]) << 24),
              SOCKET_PROTOCOL_INFO_MAGIC);
    peer.SendAll("for the new owner");

    CListen adoptNotify;
    ISocketListener* adopter = Listen(&adoptNotify);
    ASSERT_TRUE(adopter);
    std::string initial = Pattern(3000, 11);  // more than the receive buffer
    ASSERT_TRUE(adopter->Adopt(info.Ptr(), info.Count(), u32(initial.size()), initial.data()));
    CConn* adopted = adoptNotify.Conn(0);
    ASSERT_TRUE(adopted);
    std::string expect = initial + "for the new owner";
    ASSERT_TRUE(adopted->Wait([&](CConn& c) { return c.received.size() == expect.size(); }));
    EXPECT_TRUE(adopted->Get([&](CConn& c) { return c.received == expect; }));
    EXPECT_EQ(original.Get([](CConn& c) { return c.reads; }), 0);
    EXPECT_EQ(PerfGetValue(PERF_SOCKET_ACCEPTED), 1u);

    socket->CloseDuplicated();
    ASSERT_TRUE(original.Wait([](CConn& c) { return c.disconnects == 1; }));
    peer.SendAll("still up");
    ASSERT_TRUE(adopted->Wait([&](CConn& c) { return c.received == expect + "still up"; }));
    ASSERT_TRUE(adopted->Socket()->Send(4, "back"));
    EXPECT_EQ(peer.Read(4), "back");

    adopted->Socket()->Close();
    EXPECT_TRUE(peer.SeesEnd());
    EXPECT_TRUE(adopted->Wait([](CConn& c) { return c.disconnects == 1; }));

    // Information for another process or of the wrong shape is refused.
    info[8] ^= 1;
    EXPECT_FALSE(adopter->Adopt(info.Ptr(), info.Count(), 0, nullptr));
    EXPECT_ASSERT(adopter->Adopt(info.Ptr(), 12, 0, nullptr),
                  "sockInfoLen == SOCKET_PROTOCOL_INFO_BYTES");
    adopter->Close();
    adopter->Release();
}

TEST_F(SocketTest, ContractsAssert) {
    CListen listenNotify;
    ISocketListener* listener = Listen(&listenNotify);
    ASSERT_TRUE(listener);
    CConn conn;
    Connect(&conn, Addr("127.0.0.1", listener->GetPort()));
    ASSERT_TRUE(conn.Wait([](CConn& c) { return c.connects == 1; }));
    CConn* server = listenNotify.Conn(0);
    ASSERT_TRUE(server);
    ISocket* socket = conn.Socket();
    TArray<u8> info;
    EXPECT_ASSERT(socket->Duplicate(&info, 1), "m_flags & FLAG_ENABLE_DUP");
    EXPECT_ASSERT(socket->Send(0, "x"), "bytes");
    EXPECT_ASSERT(socket->SendV(0, nullptr), "bufferCount");
    EXPECT_ASSERT(socket->SendWithNotify(nullptr, 0, "x"), "dataBytes");
    socket->Close();
    listener->Close();
    EXPECT_ASSERT(listener->Close(), "!m_closed");
    listener->Release();
    ASSERT_TRUE(conn.Wait([](CConn& c) { return c.disconnects == 1; }));
    ASSERT_TRUE(server->Wait([](CConn& c) { return c.disconnects == 1; }));
}

// A listener on no particular address takes IPv4 only, or both families when dual stack is on;
// an IPv4 peer of a dual-stack listener is reported in IPv4 form.
TEST_F(SocketTest, UnsetAddressListensOnIpv4OrDualStack) {
    for (bool dual : {false, true}) {
        SCOPED_TRACE(dual ? "dual stack" : "IPv4 only");
        SocketSetDualStackListen(dual);
        CListen listenNotify;
        ISocketListener* listener = Listen(&listenNotify, nullptr);
        ASSERT_TRUE(listener);
        const u32 port = listener->GetPort();
        CRaw v4 = CRaw::Connect("127.0.0.1", port);
        ASSERT_GE(v4.fd(), 0);
        ASSERT_TRUE(WaitUntil([&] { return listenNotify.Count() == 1; }));
        EXPECT_TRUE(AddressIsIpv4(listenNotify.pairs[0].remote));
        EXPECT_EQ(AddressGetIpv4(listenNotify.pairs[0].remote), 0x7F000001u);
        CRaw v6 = CRaw::Connect("[::1]", port);
        EXPECT_EQ(v6.fd() >= 0, dual);
        v4.Reset();
        v6.Reset();
        listener->Close();
        listener->Release();
        for (size_t i = 0; i < listenNotify.ConnCount(); ++i) {
            CConn* server = listenNotify.Conn(i);
            ASSERT_TRUE(server);
            EXPECT_TRUE(server->Wait([](CConn& c) { return c.disconnects == 1; }));
        }
    }
}

// A port already taken cannot be listened on; the failure is logged and reported.
TEST_F(SocketTest, ListenOnATakenPortFails) {
    CRaw taken = CRaw::Listen();
    u32 port = taken.Port();
    const u32 wanted = port;
    CListen listenNotify;
    ISocketListener* listener = reinterpret_cast<ISocketListener*>(1);
    NetAddress local = Addr("127.0.0.1");
    EXPECT_FALSE(SocketListen(&port, &listenNotify, &listener, 0, 0, &local, 0));
    EXPECT_EQ(port, 0u);
    EXPECT_EQ(listener, nullptr);
    std::string line = "bind(127.0.0.1:" + std::to_string(wanted) + ") failed (98)";
    EXPECT_TRUE(m_log.Has(LOG_ERROR, std::u16string(line.begin(), line.end()))) << line;
}

// The local end asked for is bound before the connect; a port already taken fails the connect
// with the bind logged.
TEST_F(SocketTest, ConnectBindsTheRequestedLocalEnd) {
    CRaw listener = CRaw::Listen();
    const NetAddress remote = Addr("127.0.0.1", listener.Port());
    const NetAddress local = Addr("127.0.0.1");
    u32 freePort;
    {
        CRaw probe = CRaw::Listen();
        freePort = probe.Port();
    }
    CConn bound;
    SocketConnect(nullptr, &remote, &bound, 0, nullptr, 0, &local, freePort, 0, 0, 0);
    CRaw peer = listener.Accept();
    ASSERT_TRUE(bound.Wait([](CConn& c) { return c.connects == 1; }));
    EXPECT_EQ(SocketAddrText(bound.Get([](CConn& c) { return c.pair.local; })),
              "127.0.0.1:" + std::to_string(freePort));

    CConn clash;
    SocketConnect(nullptr, &remote, &clash, 0, nullptr, 0, &local, listener.Port(), 0, 0, 0);
    ASSERT_TRUE(clash.Wait([](CConn& c) { return c.failures == 1; }));
    std::string line = "bind(port " + std::to_string(listener.Port()) + ") failed (98)";
    EXPECT_TRUE(m_log.Has(LOG_ERROR, std::u16string(line.begin(), line.end()))) << line;

    bound.Socket()->Close();
    EXPECT_TRUE(bound.Wait([](CConn& c) { return c.disconnects == 1; }));
}
