// The socket manager over loopback: reconnect spacing on the fake clock, the retry after a long
// connection, rotation, keep-alive, collect and the idle-timeout contract.
#include "Services/StsLib/StsSocket.h"

#include "Core/Platform/DebugHelp.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Core/Platform/ThreadPool.h"
#include "Core/Platform/Time.h"
#include "Services/StsLib/StsLibPrivate.h"
#include "Services/StsLib/StsMain.h"
#include "Services/StsLib/StsMonitor.h"
#include "Services/StsLib/StsPerf.h"
#include "Services/StsLib/StsTimer.h"
#include "Services/StsLib/Testing/StsLibTesting.h"
#include "Services/ZantrelSocket/ZantrelSocket.h"
#include "Testing/Testing.h"

#include <atomic>
#include <mutex>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A loopback port that refuses connections: opened for a free number, then closed.
u32 RefusingPort() {
    NetAddress local;
    AddressSetIpv4(0x7F000001, 0, &local);
    u32 port = 0;
    ISocketListener* listener = nullptr;
    EXPECT_TRUE(ZantrelSocketListen(&port, &local, &listener));
    listener->Close();
    listener->Release();
    return port;
}

// A loopback listener whose connections the kernel completes and nobody reads or closes. The
// front end's listeners close a connection that stays silent for 10 s of the clock hook, so a
// test that moves the fake clock past that needs a peer that keeps its connections whatever the
// time says.
class CBacklogListener {
public:
    CBacklogListener() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(m_fd, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(addr);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        EXPECT_EQ(listen(m_fd, 16), 0);
        EXPECT_EQ(getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &length), 0);
        m_port = ntohs(addr.sin_port);
    }
    ~CBacklogListener() {
        if (m_fd >= 0)
            close(m_fd);
    }
    CBacklogListener(const CBacklogListener&) = delete;
    CBacklogListener& operator=(const CBacklogListener&) = delete;
    u32 Port() const { return m_port; }
    // The next completed connection (blocks until one is there); the caller closes it.
    int Accept() { return accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    int m_fd = -1;
    u32 m_port = 0;
};

StsNodeAddress Loopback(u32 port) {
    StsNodeAddress node{};
    AddressSetIpv4(0x7F000001, port, &node.address);
    return node;
}

// Owner of every socket of a manager; connects when asked and records what happens.
class CSockOwner final : public IStsSocketOwner, public IStsSocketMgrOwner {
public:
    IStsSocketOwner* CreateSocketOwner(StsSocketMgr*, const StsNodeAddress&) override {
        return this;
    }
    u32 OnData(StsSocket*, u32 bytes, const u8*) override {
        m_bytes += bytes;
        return bytes;
    }
    void OnDisconnected(StsSocket*) override { ++m_disconnects; }
    void OnReleased(StsSocket*) override { ++m_released; }
    void OnSendQueue(StsSocket*, bool) override {}
    bool OnAccepted(StsSocket*, const StsConnectionBlock* block) override {
        m_acceptedType = block->type;
        ++m_accepts;
        return true;
    }
    void OnConnected(StsSocket* socket, const StsConnectionBlock*) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_connected.push_back(socket);
        ++m_connects;
    }
    void OnConnectFailed(StsSocket*) override { ++m_failures; }
    void OnKeepAlive(StsSocket*) override { ++m_keepAlives; }
    void OnConnectNeeded(StsSocket* socket) override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_attempts.push_back({AddressGetPort(socket->GetTarget().address), TimeGetTime()});
        }
        socket->Connect(u32(m_header.size()), m_header.data());
    }

    struct Attempt {
        u32 port;
        u32 tick;
    };
    std::vector<Attempt> Attempts() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_attempts;
    }
    StsSocket* Connected(size_t index) {
        std::lock_guard<std::mutex> guard(m_lock);
        return index < m_connected.size() ? m_connected[index] : nullptr;
    }

    std::string m_header;
    std::mutex m_lock;
    std::vector<Attempt> m_attempts;
    std::atomic<u32> m_accepts{0}, m_acceptedType{0}, m_bytes{0};
    std::vector<StsSocket*> m_connected;
    std::atomic<u32> m_connects{0}, m_failures{0}, m_disconnects{0}, m_released{0},
        m_keepAlives{0};
};

class CAcceptAll final : public IStsAcceptMethod {
public:
    explicit CAcceptAll(IStsSocketOwner* owner) : m_owner(owner) {}
    IStsSocketOwner* OnAccept(StsSocketMgr*, const StsNodeAddress&) override { return m_owner; }
    IStsSocketOwner* m_owner;
};

class CCounting final : public IStsSocketCollector {
public:
    void OnSocket(const StsNodeAddress&, IStsSocketOwner*, StsSocket*) override { ++m_count; }
    u32 m_count = 0;
};

class StsSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        ThreadPoolResetForTests();
        ThreadPoolSetThreadPoolCount(THREAD_POOL_SOCKET, 1);
        StsTimerStart();
    }
    void TearDown() override {
        if (m_mgr)
            StopAndDestroy(m_mgr);
        StsTimerStop();
        ThreadPoolResetForTests();
    }
    static void StopAndDestroy(StsSocketMgr* mgr) {
        mgr->Stop();
        ASSERT_TRUE(Testing::WaitUntil([&] {
            Testing::StsTimerSync();
            return mgr->QueryDestroy();
        }));
        mgr->Destroy();
    }
    // Moves the clock and runs what became due.
    void Advance(u32 ms) {
        m_clock.AdvanceMs(ms);
        Testing::StsTimerSync();
    }

    Testing::CFakeClock m_clock;
    CSockOwner m_owner;
    StsSocketMgr* m_mgr = nullptr;
};

TEST_F(StsSocketTest, RefusedTargetIsTriedAtMostEveryFiveSeconds) {
    const StsNodeAddress target = Loopback(RefusingPort());
    m_mgr = StsSocketMgrCreate(u"Test", &m_owner, 0);
    m_mgr->SetTargets(1, &target, false);
    Testing::StsTimerSync();
    ASSERT_TRUE(Testing::WaitUntil([&] { return m_owner.m_failures.load() == 1; })) << m_owner.Attempts().size();
    Advance(4999);
    EXPECT_EQ(m_owner.Attempts().size(), 1u);
    Advance(1);
    ASSERT_TRUE(Testing::WaitUntil([&] { return m_owner.m_failures.load() == 2; }));
    const auto attempts = m_owner.Attempts();
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[1].tick - attempts[0].tick, 5000u);
}

TEST_F(StsSocketTest, LongConnectionIsRetriedAtOnceAndShortOneAfterFiveSeconds) {
    CBacklogListener listener;
    const StsNodeAddress target = Loopback(listener.Port());
    m_mgr = StsSocketMgrCreate(u"Test", &m_owner, 0);
    m_mgr->SetKeepAliveInterval(STS_SOCKET_NO_KEEP_ALIVE);
    m_mgr->SetTargets(1, &target, false);
    Testing::StsTimerSync();
    ASSERT_TRUE(Testing::WaitUntil([&] { return m_owner.m_connects.load() == 1; }));

    // 12 s connected: the next attempt follows the disconnect at once.
    Advance(12000);
    m_owner.m_connected[0]->Close();
    ASSERT_TRUE(Testing::WaitUntil([&] {
        Testing::StsTimerSync();
        return m_owner.m_connects.load() == 2;
    }));
    EXPECT_EQ(m_owner.Attempts()[1].tick, m_owner.Attempts()[0].tick + 12000);

    // 1 s connected: the attempt waits for 5 s after the previous one.
    Advance(1000);
    m_owner.m_connected[1]->Close();
    ASSERT_TRUE(Testing::WaitUntil([&] { return m_owner.m_disconnects.load() == 2; }));
    Advance(3999);
    EXPECT_EQ(m_owner.Attempts().size(), 2u);
    Advance(1);
    ASSERT_TRUE(Testing::WaitUntil([&] { return m_owner.m_connects.load() == 3; }));
    // No keep-alive was ever due.
    Advance(100000);
    EXPECT_EQ(m_owner.m_keepAlives.load(), 0u);
}

TEST_F(StsSocketTest, KeepAliveFollowsTheInterval) {
    CBacklogListener listener;
    const StsNodeAddress target = Loopback(listener.Port());
    m_mgr = StsSocketMgrCreate(u"Test", &m_owner, 0);
    m_mgr->SetKeepAliveInterval(20000);
    m_mgr->SetTargets(1, &target, false);
    Testing::StsTimerSync();
    ASSERT_TRUE(Testing::WaitUntil([&] { return m_owner.m_connects.load() == 1; }));
    Advance(19999);
    EXPECT_EQ(m_owner.m_keepAlives.load(), 0u);
    Advance(1);
    EXPECT_EQ(m_owner.m_keepAlives.load(), 1u);
    Advance(20000);
    EXPECT_EQ(m_owner.m_keepAlives.load(), 2u);
    // The same connection all along.
    EXPECT_EQ(m_owner.m_connects.load(), 1u);
    EXPECT_EQ(m_owner.m_disconnects.load(), 0u);
}

TEST_F(StsSocketTest, RotationMovesThroughThreeTargetsAndWraps) {
    const StsNodeAddress targets[] = {Loopback(RefusingPort()), Loopback(RefusingPort()),
                                      Loopback(RefusingPort())};
    m_mgr = StsSocketMgrCreate(u"Test", &m_owner, STS_SOCKET_MGR_ROTATE);
    m_mgr->SetTargets(3, targets, false);
    TArray<StsNodeAddress> order;
    m_mgr->GetTargets(&order);
    ASSERT_EQ(order.Count(), 3u);
    // One socket at a time: each failed target hands over to the next in the shuffled order at
    // once; the wrap comes back to the first 5 s after its attempt.
    ASSERT_TRUE(Testing::WaitUntil([&] {
        Testing::StsTimerSync();
        return m_owner.m_failures.load() == 3;
    }));
    Advance(4999);
    auto attempts = m_owner.Attempts();
    ASSERT_EQ(attempts.size(), 3u);
    Advance(1);
    ASSERT_TRUE(Testing::WaitUntil([&] { return m_owner.m_failures.load() >= 4; }));
    attempts = m_owner.Attempts();
    ASSERT_GE(attempts.size(), 4u);
    for (u32 step = 0; step < 4; ++step) {
        EXPECT_EQ(attempts[step].port, AddressGetPort(order[step % 3].address)) << step;
        EXPECT_EQ(attempts[step].tick - attempts[0].tick, step == 3 ? 5000u : 0u) << step;
    }
}

// A listening manager takes a connection whose type byte it listens for; with no traffic for
// 60 s the accepted socket is disconnected and counted, unless idle disconnects are disabled.
TEST_F(StsSocketTest, AcceptedSocketsIdleOutAfterSixtySeconds) {
    StsTimerStop();
    Testing::StsLibReset();
    StsAppInitialize(1, u"Ov", 1, APPMODE_LISTENING_CLIENT, 0, nullptr);
    NetAddress local;
    AddressSetIpv4(0x7F000001, 0, &local);
    u32 port = 0;
    ISocketListener* listener = nullptr;
    ASSERT_TRUE(ZantrelSocketListen(&port, &local, &listener));
    const StsNodeAddress target = Loopback(port);
    const u32 idleBefore = StsSocketCounters()[0].value;

    for (const bool disabled : {false, true}) {
        CSockOwner server;
        CAcceptAll accept(&server);
        StsSocketMgr* listening = StsSocketMgrCreate(u"Server", &server, 0);
        if (disabled)
            listening->SetOptionFlags(STS_SOCKET_OPT_DISABLE_IDLE_DISCONNECT);
        listening->Listen(&accept, 'T', 0, 0, nullptr);
        EXPECT_TRUE(listening->QueryListening());
        EXPECT_ASSERT(listening->SetTargets(1, &target, false), "!QueryListening()");

        CSockOwner client;
        client.m_header = "T";
        StsSocketMgr* mgr = StsSocketMgrCreate(u"Client", &client, 0);
        mgr->SetKeepAliveInterval(STS_SOCKET_NO_KEEP_ALIVE);
        mgr->SetTargets(1, &target, false);
        Testing::StsTimerSync();
        ASSERT_TRUE(Testing::WaitUntil([&] { return server.m_accepts.load() == 1; })) << disabled;
        EXPECT_EQ(server.m_acceptedType.load(), u32('T'));
        CCounting accepted;
        EXPECT_EQ(listening->Collect(&accepted, false, 0), 1u);
        // Data sent by the client manager reaches the accepted socket's owner.
        mgr->Send(5, "hello");
        mgr->SendAll(3, "abc");
        ASSERT_TRUE(Testing::WaitUntil([&] { return server.m_bytes.load() == 8; }));
        StsSocketInfo info{};
        client.m_connected[0]->GetInfo(&info);
        EXPECT_EQ(info.state, u32(STS_SOCKET_INFO_CONNECTED));
        EXPECT_EQ(info.send.current, 8u);
        EXPECT_FALSE(info.listening);

        Advance(59999);
        EXPECT_EQ(server.m_disconnects.load(), 0u);
        Advance(1);
        if (!disabled) {
            ASSERT_TRUE(Testing::WaitUntil([&] { return server.m_disconnects.load() == 1; }));
            EXPECT_EQ(StsSocketCounters()[0].value, idleBefore + 1);
        } else {
            Advance(120000);
            EXPECT_EQ(server.m_disconnects.load(), 0u);
            EXPECT_EQ(StsSocketCounters()[0].value, idleBefore + 1);
        }
        StopAndDestroy(mgr);
        StopAndDestroy(listening);
        ASSERT_TRUE(Testing::WaitUntil([&] { return server.m_released.load() >= 1; }));
    }
    listener->Close();
    listener->Release();
    StsTimerStop();
    Testing::StsLibReset();
    StsTimerStart();
}

// The manager stops while the owner is still taking the accepted socket: the socket is
// deactivated with the rest, and the manager can be destroyed.
TEST_F(StsSocketTest, StopWhileTheOwnerTakesAnAcceptedSocketStillDeactivatesIt) {
    class CStoppingOwner final : public IStsSocketOwner {
    public:
        u32 OnData(StsSocket*, u32 bytes, const u8*) override { return bytes; }
        void OnDisconnected(StsSocket*) override {}
        void OnReleased(StsSocket*) override { ++m_released; }
        void OnSendQueue(StsSocket*, bool) override {}
        bool OnAccepted(StsSocket*, const StsConnectionBlock*) override {
            m_mgr->Stop();
            ++m_accepts;
            return true;
        }
        void OnConnected(StsSocket*, const StsConnectionBlock*) override {}
        void OnConnectFailed(StsSocket*) override {}
        void OnKeepAlive(StsSocket*) override {}
        void OnConnectNeeded(StsSocket*) override {}
        StsSocketMgr* m_mgr = nullptr;
        std::atomic<u32> m_accepts{0}, m_released{0};
    };
    StsTimerStop();
    Testing::StsLibReset();
    StsAppInitialize(1, u"Ov", 1, APPMODE_LISTENING_CLIENT, 0, nullptr);
    NetAddress local;
    AddressSetIpv4(0x7F000001, 0, &local);
    u32 port = 0;
    ISocketListener* listener = nullptr;
    ASSERT_TRUE(ZantrelSocketListen(&port, &local, &listener));
    const StsNodeAddress target = Loopback(port);

    CStoppingOwner server;
    CAcceptAll accept(&server);
    CSockOwner serverMgrOwner;
    StsSocketMgr* listening = StsSocketMgrCreate(u"Server", &serverMgrOwner, 0);
    server.m_mgr = listening;
    listening->Listen(&accept, 'T', 0, 0, nullptr);

    CSockOwner client;
    client.m_header = "T";
    StsSocketMgr* mgr = StsSocketMgrCreate(u"Client", &client, 0);
    mgr->SetKeepAliveInterval(STS_SOCKET_NO_KEEP_ALIVE);
    mgr->SetTargets(1, &target, false);
    Testing::StsTimerSync();
    ASSERT_TRUE(Testing::WaitUntil([&] { return server.m_accepts.load() == 1; }));
    // No second Stop: that one would deactivate the socket listed meanwhile.
    ASSERT_TRUE(Testing::WaitUntil([&] {
        Testing::StsTimerSync();
        return listening->QueryDestroy();
    }));
    listening->Destroy();
    ASSERT_TRUE(Testing::WaitUntil([&] { return server.m_released.load() == 1; }));
    StopAndDestroy(mgr);
    listener->Close();
    listener->Release();
    StsTimerStop();
    Testing::StsLibReset();
    StsTimerStart();
}

TEST_F(StsSocketTest, CollectTakesAllOrTheMaximum) {
    const StsNodeAddress targets[] = {Loopback(RefusingPort()), Loopback(RefusingPort())};
    m_mgr = StsSocketMgrCreate(u"Test", &m_owner, 0);
    m_mgr->SetTargets(2, targets, false);
    CCounting all, one, connected;
    EXPECT_EQ(m_mgr->Collect(&all, false, 0), 2u);
    EXPECT_EQ(all.m_count, 2u);
    EXPECT_EQ(m_mgr->Collect(&one, false, 1), 1u);
    EXPECT_EQ(one.m_count, 1u);
    EXPECT_EQ(m_mgr->Collect(&connected, true, 0), 0u);
}

TEST_F(StsSocketTest, IdleTimeoutAndKeepAliveMustExceedTenSeconds) {
    m_mgr = StsSocketMgrCreate(u"Test", &m_owner, 0);
    EXPECT_ASSERT(m_mgr->SetIdleTimeout(10000, false), "timeoutMs > 10 * 1000");
    EXPECT_ASSERT(m_mgr->SetKeepAliveInterval(10000), "intervalMs > 10 * 1000");
    m_mgr->SetIdleTimeout(10001, true);
    m_mgr->SetKeepAliveInterval(10001);
}

// Leave in rotate mode: the manager moves on to the next target at once; the leaving socket keeps
// its connection but leaves the connected list, makes no keep-alive calls, and once its
// connection ends it goes (it became unwanted) instead of reconnecting.
TEST_F(StsSocketTest, LeaveMovesOnAndTheLeavingSocketGoesWithItsConnection) {
    CBacklogListener one, two;
    const StsNodeAddress targets[] = {Loopback(one.Port()), Loopback(two.Port())};
    m_mgr = StsSocketMgrCreate(u"Test", &m_owner, STS_SOCKET_MGR_ROTATE);
    m_mgr->SetKeepAliveInterval(20000);
    m_mgr->SetTargets(2, targets, false);
    TArray<StsNodeAddress> order;
    m_mgr->GetTargets(&order);
    ASSERT_EQ(order.Count(), 2u);
    Testing::StsTimerSync();
    ASSERT_TRUE(Testing::WaitUntil([&] { return m_owner.m_connects.load() == 1; }));
    StsSocket* first = m_owner.Connected(0);
    EXPECT_TRUE(StsNodeAddressEqual(first->GetTarget(), order[0]));

    first->Leave();
    ASSERT_TRUE(Testing::WaitUntil([&] {
        Testing::StsTimerSync();
        return m_owner.m_connects.load() == 2;
    }));
    EXPECT_TRUE(StsNodeAddressEqual(m_owner.Connected(1)->GetTarget(), order[1]));
    StsSocketInfo info{};
    first->GetInfo(&info);
    EXPECT_EQ(info.state, u32(STS_SOCKET_INFO_UNWANTED));
    CCounting connected, all;
    EXPECT_EQ(m_mgr->Collect(&connected, true, 0), 1u);
    EXPECT_EQ(m_mgr->Collect(&all, false, 0), 2u);
    Advance(20000);
    EXPECT_EQ(m_owner.m_keepAlives.load(), 1u);  // the new socket's only

    first->Close();
    ASSERT_TRUE(Testing::WaitUntil([&] {
        Testing::StsTimerSync();
        return m_owner.m_released.load() == 1;
    }));
    Advance(10000);
    EXPECT_EQ(m_owner.Attempts().size(), 2u);
    EXPECT_EQ(m_owner.m_connects.load(), 2u);
}

// QuietLeave: no move to another target; bytes received from then on are dropped without the
// owner hearing of them; when the connection ends the socket reconnects as usual and hears again.
TEST_F(StsSocketTest, QuietLeaveDropsWhatComesAndStaysOnItsTarget) {
    CBacklogListener peer;
    const StsNodeAddress target = Loopback(peer.Port());
    m_mgr = StsSocketMgrCreate(u"Test", &m_owner, 0);
    m_mgr->SetKeepAliveInterval(STS_SOCKET_NO_KEEP_ALIVE);
    m_mgr->SetTargets(1, &target, false);
    Testing::StsTimerSync();
    ASSERT_TRUE(Testing::WaitUntil([&] { return m_owner.m_connects.load() == 1; }));
    int fd = peer.Accept();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "abcd", 4), 4);
    ASSERT_TRUE(Testing::WaitUntil([&] { return m_owner.m_bytes.load() == 4; }));

    m_owner.Connected(0)->QuietLeave();
    CCounting connected;
    EXPECT_EQ(m_mgr->Collect(&connected, true, 0), 0u);
    // The peer's last bytes come before its close: once the disconnect is seen they were read.
    ASSERT_EQ(write(fd, "xyz", 3), 3);
    close(fd);
    ASSERT_TRUE(Testing::WaitUntil([&] { return m_owner.m_disconnects.load() == 1; }));
    EXPECT_EQ(m_owner.m_bytes.load(), 4u);
    EXPECT_EQ(m_owner.Attempts().size(), 1u);

    Advance(5000);
    ASSERT_TRUE(Testing::WaitUntil([&] { return m_owner.m_connects.load() == 2; }));
    EXPECT_EQ(m_owner.Connected(1), m_owner.Connected(0));
    fd = peer.Accept();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "ok", 2), 2);
    ASSERT_TRUE(Testing::WaitUntil([&] { return m_owner.m_bytes.load() == 6; }));
    close(fd);
}

// New targets with keepOthers leave the sockets of the old ones connected (unwanted); without it
// they are deactivated and released.
TEST_F(StsSocketTest, KeepOthersKeepsTheOldTargetsConnections) {
    CBacklogListener first, second;
    const StsNodeAddress a = Loopback(first.Port()), b = Loopback(second.Port());
    m_mgr = StsSocketMgrCreate(u"Test", &m_owner, 0);
    m_mgr->SetKeepAliveInterval(STS_SOCKET_NO_KEEP_ALIVE);
    m_mgr->SetTargets(1, &a, false);
    Testing::StsTimerSync();
    ASSERT_TRUE(Testing::WaitUntil([&] { return m_owner.m_connects.load() == 1; }));

    m_mgr->SetTargets(1, &b, true);
    ASSERT_TRUE(Testing::WaitUntil([&] {
        Testing::StsTimerSync();
        return m_owner.m_connects.load() == 2;
    }));
    CCounting both;
    EXPECT_EQ(m_mgr->Collect(&both, true, 0), 2u);
    StsSocketInfo info{};
    m_owner.Connected(0)->GetInfo(&info);
    EXPECT_EQ(info.state, u32(STS_SOCKET_INFO_UNWANTED));
    EXPECT_EQ(m_owner.m_disconnects.load(), 0u);
    // Asked for again, the old target's socket is wanted once more, not made anew.
    const StsNodeAddress pair[] = {a, b};
    m_mgr->SetTargets(2, pair, false);
    m_owner.Connected(0)->GetInfo(&info);
    EXPECT_EQ(info.state, u32(STS_SOCKET_INFO_CONNECTED));

    m_mgr->SetTargets(1, &b, false);
    ASSERT_TRUE(Testing::WaitUntil([&] {
        Testing::StsTimerSync();
        return m_owner.m_released.load() == 1;
    }));
    CCounting left;
    EXPECT_EQ(m_mgr->Collect(&left, true, 0), 1u);
    EXPECT_EQ(m_owner.m_disconnects.load(), 1u);
    EXPECT_EQ(m_owner.m_connects.load(), 2u);
}

// A manager listening for "this program" listens again under the process's current program id on
// every delivery of its configuration; one listening for a fixed id keeps it.
TEST_F(StsSocketTest, ObserverListensAgainUnderTheCurrentProgramId) {
    Testing::CTempDir dir;
    StsTimerStop();
    Testing::StsLibReset();
    StsAppInitialize(1, u"Ov", 1, APPMODE_CONFIGURED_LISTENER, 0, nullptr);
    Testing::StsSetConfigDirectory(Testing::Wide(dir.Path()).c_str());
    const u32 build = ErrGetBuild(), program = ErrGetProgramId(), flags = ErrGetFlags();
    ErrSetProgramInfo(build, 501, flags);

    CSockOwner server;
    CAcceptAll accept(&server);
    StsSocketMgr* current = StsSocketMgrCreate(u"Current", &server, 0);
    StsSocketMgr* fixed = StsSocketMgrCreate(u"Fixed", &server, 0);
    current->Listen(&accept, 'P', 0, STS_SOCKET_THIS_PROGRAM, nullptr);
    fixed->Listen(&accept, 'Q', 0, 77, nullptr);
    auto listener = [](u32 type, u32 programId) -> IZantrelSocketNotify* {
        ZantrelListener* entry =
            ListenerFind(ZANTREL_KIND_TYPE_BYTE, type, 1, programId, ZANTREL_FIND_EXACT_TYPE);
        if (!entry)
            return nullptr;
        IZantrelSocketNotify* notify = ListenerGetNotify(entry);
        ListenerRelease(entry);
        return notify;
    };
    EXPECT_NE(listener('P', 501), nullptr);
    EXPECT_EQ(listener('P', 502), nullptr);

    ErrSetProgramInfo(build, 502, flags);
    EXPECT_NE(listener('P', 501), nullptr);  // nothing moves before a delivery
    StsMonitorRefresh(u"StServer.ini");
    Testing::StsTimerSync();
    EXPECT_EQ(listener('P', 501), nullptr);
    EXPECT_NE(listener('P', 502), nullptr);
    EXPECT_EQ(listener('P', 502), listener('P', 502));
    EXPECT_NE(listener('Q', 77), nullptr);
    EXPECT_EQ(listener('Q', 502), nullptr);
    EXPECT_TRUE(current->QueryListening());

    ErrSetProgramInfo(build, program, flags);
    // A manager with an observer is destroyed once the monitors are gone, as at shutdown.
    current->Stop();
    fixed->Stop();
    StsMonitorDestroyAll();
    StopAndDestroy(current);
    StopAndDestroy(fixed);
    Testing::StsLibReset();
    StsTimerStart();
}

}  // namespace
