// The socket front end over loopback: outgoing connects with their header, accepted connections
// routed by their first bytes, the listener registry, silent connections and the security filter.
#include "Services/ZantrelSocket/ZantrelSocket.h"

#include "Core/Basics/Str.h"
#include "Core/Platform/NetAddr.h"
#include "Services/Timer/Timer.h"
#include "Services/Timer/Testing/TimerTesting.h"
#include "Testing/Testing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Testing::WaitUntil;

// ---------------------------------------------------------------------------------------------
// The test's own plain sockets: the other end of the connections under test.
// ---------------------------------------------------------------------------------------------
class CPeer {
public:
    explicit CPeer(int fd = -1) : m_fd(fd) {}
    ~CPeer() {
        if (m_fd >= 0)
            close(m_fd);
    }
    CPeer(CPeer&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    CPeer& operator=(CPeer&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    int fd() const { return m_fd; }

    static CPeer Connect(u32 port) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(u16(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
        return CPeer(fd);
    }

    void Write(const std::string& bytes) const {
        EXPECT_EQ(send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }

    // Exactly n bytes, or what came before the peer closed or the wait ran out.
    std::string Read(size_t n, int timeoutMs = 20000) const {
        std::string out;
        while (out.size() < n) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0)
                break;
            char buffer[4096];
            ssize_t got = recv(m_fd, buffer, std::min(sizeof(buffer), n - out.size()), 0);
            if (got <= 0)
                break;
            out.append(buffer, size_t(got));
        }
        return out;
    }

    // True once the other side has closed (end of stream or reset).
    bool WaitClosed(int timeoutMs = 20000) const {
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0)
                return false;
            char buffer[256];
            if (recv(m_fd, buffer, sizeof(buffer), 0) <= 0)
                return true;
        }
    }

private:
    int m_fd;
};

class CPeerListener {
public:
    CPeerListener() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
        EXPECT_EQ(listen(m_fd, 8), 0);
        socklen_t len = sizeof(sa);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
        m_port = ntohs(sa.sin_port);
    }
    ~CPeerListener() { close(m_fd); }
    CPeerListener(const CPeerListener&) = delete;
    CPeerListener& operator=(const CPeerListener&) = delete;

    u32 Port() const { return m_port; }
    NetAddress Address() const {
        NetAddress addr;
        AddressSetIpv4(0x7F000001, m_port, &addr);
        return addr;
    }
    CPeer Accept() const {
        pollfd p{m_fd, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 20000), 1);
        return CPeer(accept(m_fd, nullptr, nullptr));
    }

private:
    int m_fd;
    u32 m_port = 0;
};

// ---------------------------------------------------------------------------------------------
// An owner and listener that records what the front end tells it.
// ---------------------------------------------------------------------------------------------
struct AcceptSeen {
    u32 type;
    u32 x;
    u32 y;
    std::string after;  // the bytes after the header
    CZantrelSocket* connection;
};

class CRecorder final : public IZantrelSocketNotify {
public:
    ~CRecorder() override {
        for (CZantrelSocket* conn : m_held)
            conn->Release();
    }

    bool OnConnected(CZantrelSocket* connection, const ZantrelConnectRecord* record) override {
        std::lock_guard<std::mutex> guard(m_lock);
        connection->AddRef();
        m_held.push_back(connection);
        m_connected = *record;
        if (m_filterOnConnect)
            connection->SetFilter(m_filterOnConnect);
        ++m_connects;
        return true;
    }
    void OnConnectFailed(const ZantrelConnectRecord* record) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_failed = *record;
        ++m_failures;
    }
    u32 OnAccept(CZantrelSocket* connection, const ZantrelAcceptRecord* record) override {
        std::lock_guard<std::mutex> guard(m_lock);
        if (connection) {
            connection->AddRef();
            m_held.push_back(connection);
        }
        m_accepts.push_back(AcceptSeen{record->type, record->x, record->y,
                                       std::string(reinterpret_cast<const char*>(record->data),
                                                   record->bytes),
                                       record->connection});
        *record->consumed = std::min(m_consumeOnAccept, record->bytes);
        return 77;
    }
    void OnListenerDestroyed(ZantrelListener*) override { ++m_destroyed; }
    void OnDisconnected(CZantrelSocket*) override { ++m_disconnects; }
    bool OnReceive(CZantrelSocket*, u32 bytes, const u8* data, u32* consumed) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_received.append(reinterpret_cast<const char*>(data), bytes);
        *consumed = bytes;
        return true;
    }

    std::string Received() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_received;
    }
    std::vector<AcceptSeen> Accepts() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_accepts;
    }
    CZantrelSocket* Held(size_t i) {
        std::lock_guard<std::mutex> guard(m_lock);
        return i < m_held.size() ? m_held[i] : nullptr;
    }

    std::mutex m_lock;
    std::vector<CZantrelSocket*> m_held;
    std::vector<AcceptSeen> m_accepts;
    ZantrelConnectRecord m_connected{};
    ZantrelConnectRecord m_failed{};
    std::string m_received;
    u32 m_consumeOnAccept = 0xFFFFFFFF;
    ISocketSecurity* m_filterOnConnect = nullptr;
    std::atomic<u32> m_connects{0};
    std::atomic<u32> m_failures{0};
    std::atomic<u32> m_disconnects{0};
    std::atomic<u32> m_destroyed{0};
};

// A front-end listening port for one test; listeners it registers go away with it.
class CFrontListen {
public:
    CFrontListen() {
        NetAddress local;
        AddressSetIpv4(0x7F000001, 0, &local);
        EXPECT_TRUE(ZantrelSocketListen(&m_port, &local, &m_listener));
    }
    ~CFrontListen() {
        for (const Entry& e : m_entries)
            ListenerUnregister(e.kind, e.type, e.notify, e.x, e.y, e.name.c_str());
        if (m_listener) {
            m_listener->Close();
            m_listener->Release();
        }
    }
    CFrontListen(const CFrontListen&) = delete;
    CFrontListen& operator=(const CFrontListen&) = delete;

    void Register(u32 kind, u32 type, IZantrelSocketNotify* notify, u32 x = 0, u32 y = 0,
                  const std::u16string& name = u"") {
        ListenerRegister(kind, type, notify, x, y, name.c_str());
        m_entries.push_back(Entry{kind, type, notify, x, y, name});
    }
    u32 Port() const { return m_port; }

private:
    struct Entry {
        u32 kind, type;
        IZantrelSocketNotify* notify;
        u32 x, y;
        std::u16string name;
    };
    u32 m_port = 0;
    ISocketListener* m_listener = nullptr;
    std::vector<Entry> m_entries;
};

std::string BinaryHeader(u32 type, u32 length, u32 x, u32 y) {
    std::string h(12, '\0');
    h[1] = char(type);
    h[2] = char(length);
    h[3] = char(length >> 8);
    for (u32 i = 0; i < 4; ++i) {
        h[4 + i] = char(x >> (8 * i));
        h[8 + i] = char(y >> (8 * i));
    }
    return h;
}

const u8* Bytes(const std::string& s) {
    return reinterpret_cast<const u8*>(s.data());
}

// ---------------------------------------------------------------------------------------------
// First bytes
// ---------------------------------------------------------------------------------------------
TEST(ZantrelHeader, FirstBytesTable) {
    struct Case {
        const char* what;
        std::string bytes;
        bool found;
        ZantrelHeader header;
    };
    const std::string full = BinaryHeader(5, 12, 0x11223344, 0x55667788);
    const Case cases[] = {
        {"a text byte is a header of one byte", "POST /", true, {ZANTREL_KIND_TYPE_BYTE, 'P', 0, 0, 1}},
        {"a lone type byte", std::string(1, '\x07'), true, {ZANTREL_KIND_TYPE_BYTE, 7, 0, 0, 1}},
        {"nothing yet", "", false, {}},
        {"a 0 with 11 bytes waits", full.substr(0, 11), false, {}},
        {"a whole binary header", full, true, {ZANTREL_KIND_HEADER, 5, 0x11223344, 0x55667788, 12}},
        {"a longer header with its data", BinaryHeader(9, 16, 1, 2) + "abcdXY", true,
         {ZANTREL_KIND_HEADER, 9, 1, 2, 16}},
        {"a length below 12 is no header", BinaryHeader(5, 11, 1, 2) + "more", false, {}},
        {"a length of 0 is no header", BinaryHeader(5, 0, 1, 2), false, {}},
        {"a length beyond the bytes waits", BinaryHeader(5, 13, 1, 2), false, {}},
        {"a length at the bytes received", BinaryHeader(5, 13, 1, 2) + "z", true,
         {ZANTREL_KIND_HEADER, 5, 1, 2, 13}},
        {"the largest length", BinaryHeader(5, 0xFFFF, 1, 2), false, {}},
    };
    for (const Case& c : cases) {
        ZantrelHeader h{};
        EXPECT_EQ(ZantrelParseHeader(Bytes(c.bytes), u32(c.bytes.size()), &h), c.found) << c.what;
        if (!c.found)
            continue;
        EXPECT_EQ(h.kind, c.header.kind) << c.what;
        EXPECT_EQ(h.type, c.header.type) << c.what;
        EXPECT_EQ(h.x, c.header.x) << c.what;
        EXPECT_EQ(h.y, c.header.y) << c.what;
        EXPECT_EQ(h.length, c.header.length) << c.what;
    }
}

TEST(ZantrelHeader, TypeOfAHeaderToSend) {
    EXPECT_EQ(ZantrelHeaderType(nullptr, 0), 0u);
    EXPECT_EQ(ZantrelHeaderType(Bytes("G"), 1), u32('G'));
    const std::string binary = BinaryHeader(4, 12, 1, 2);
    EXPECT_EQ(ZantrelHeaderType(Bytes(binary), 12), 4u);
    EXPECT_EQ(ZantrelHeaderType(Bytes(binary), 11), 0u) << "a 0 byte without a whole header";
}

// ---------------------------------------------------------------------------------------------
// Registry
// ---------------------------------------------------------------------------------------------
TEST(ZantrelRegistry, SelectorWordsOfZeroMatchAnyAndTypeZeroCatchesTheRest) {
    CRecorder exact, anyX, anyType, other;
    ListenerRegister(ZANTREL_KIND_HEADER, 5, &exact, 7, 9, u"exact");
    ListenerRegister(ZANTREL_KIND_HEADER, 6, &anyX, 0, 9, nullptr);
    ListenerRegister(ZANTREL_KIND_HEADER, 0, &anyType, 0, 0, nullptr);
    ListenerRegister(ZANTREL_KIND_TYPE_BYTE, 5, &other, 0, 0, nullptr);
    EXPECT_EQ(ZantrelSocketGetCounters().listeners, 4u);

    struct Case {
        u32 type, x, y, flags;
        IZantrelSocketNotify* expected;
    };
    const Case cases[] = {
        {5, 7, 9, 0, &exact},
        {5, 8, 9, 0, &anyType},             // x differs: the type-0 entry takes it
        {5, 8, 9, ZANTREL_FIND_EXACT_TYPE, nullptr},
        {6, 1234, 9, 0, &anyX},             // x of 0 in the entry matches any x
        {6, 1234, 8, 0, &anyType},
        {6, 1234, 8, ZANTREL_FIND_EXACT_TYPE, nullptr},
        {77, 0, 0, 0, &anyType},
        {0, 3, 4, 0, &anyType},
    };
    for (const Case& c : cases) {
        const u32 before = ZantrelSocketGetCounters().notFound;
        ZantrelListener* entry = ListenerFind(ZANTREL_KIND_HEADER, c.type, c.x, c.y, c.flags);
        EXPECT_EQ(entry ? ListenerGetNotify(entry) : nullptr, c.expected)
            << "type " << c.type << " x " << c.x << " y " << c.y << " flags " << c.flags;
        EXPECT_EQ(ZantrelSocketGetCounters().notFound - before, c.expected ? 0u : 1u);
        if (entry)
            ListenerRelease(entry);
    }

    ListenerUnregister(ZANTREL_KIND_HEADER, 5, &exact, 7, 9, u"exact");
    ListenerUnregister(ZANTREL_KIND_HEADER, 6, &anyX, 0, 9, nullptr);
    ListenerUnregister(ZANTREL_KIND_HEADER, 0, &anyType, 0, 0, nullptr);
    ListenerUnregister(ZANTREL_KIND_TYPE_BYTE, 5, &other, 0, 0, nullptr);
    EXPECT_EQ(ZantrelSocketGetCounters().listeners, 0u);
}

TEST(ZantrelRegistry, UnregisterNeedsTheSameKeyListenerAndNameAndWaitsForTheLastUse) {
    CRecorder listener, stranger;
    ListenerRegister(ZANTREL_KIND_TYPE_BYTE, 'G', &listener, 0, 0, u"web");
    ZantrelListener* held = ListenerFind(ZANTREL_KIND_TYPE_BYTE, 'G', 0, 0, 0);
    ASSERT_TRUE(held);

    // Anything but the exact registration leaves the entry in place.
    ListenerUnregister(ZANTREL_KIND_TYPE_BYTE, 'G', &listener, 0, 0, u"Web");
    ListenerUnregister(ZANTREL_KIND_TYPE_BYTE, 'G', &listener, 0, 0, nullptr);
    ListenerUnregister(ZANTREL_KIND_TYPE_BYTE, 'G', &stranger, 0, 0, u"web");
    ListenerUnregister(ZANTREL_KIND_TYPE_BYTE, 'G', &listener, 1, 0, u"web");
    ZantrelListener* again = ListenerFind(ZANTREL_KIND_TYPE_BYTE, 'G', 0, 0, 0);
    EXPECT_EQ(again, held);
    ListenerRelease(again);

    ListenerUnregister(ZANTREL_KIND_TYPE_BYTE, 'G', &listener, 0, 0, u"web");
    EXPECT_FALSE(ListenerFind(ZANTREL_KIND_TYPE_BYTE, 'G', 0, 0, 0));
    EXPECT_EQ(listener.m_destroyed.load(), 0u) << "a find still holds the entry";
    EXPECT_EQ(ZantrelSocketGetCounters().listeners, 1u);
    ListenerRelease(held);
    EXPECT_EQ(listener.m_destroyed.load(), 1u);
    EXPECT_EQ(ZantrelSocketGetCounters().listeners, 0u);
}

TEST(ZantrelRegistry, DispatchAnswersWithTheListenersResult) {
    CRecorder listener;
    ListenerRegister(ZANTREL_KIND_STS, 300, &listener, 2, 0, nullptr);
    u32 taken = 0;
    const std::string after = "rest";
    ZantrelAcceptRecord record{{}, {}, 2, 99, nullptr, 300, u32(after.size()), Bytes(after), &taken};
    u32 result = 0;
    EXPECT_TRUE(ListenerDispatch(ZANTREL_KIND_STS, nullptr, &record, 0, &result));
    EXPECT_EQ(result, 77u);
    record.x = 3;
    EXPECT_FALSE(ListenerDispatch(ZANTREL_KIND_STS, nullptr, &record, 0, &result));
    EXPECT_EQ(result, 0u);
    ListenerUnregister(ZANTREL_KIND_STS, 300, &listener, 2, 0, nullptr);
}

// Shutdown refuses to pass a listener left registered, and waits for an entry a dispatch still
// holds.
TEST(ZantrelRegistry, ShutdownAssertsOnAListenerLeftAndWaitsForTheLastUse) {
    CRecorder left;
    ListenerRegister(ZANTREL_KIND_TYPE_BYTE, 'P', &left, 0, 0, nullptr);
    EXPECT_ASSERT(ZantrelSocketShutdown(), "!s_listeners.Head()");
    ListenerUnregister(ZANTREL_KIND_TYPE_BYTE, 'P', &left, 0, 0, nullptr);

    CRecorder listener;
    ListenerRegister(ZANTREL_KIND_TYPE_BYTE, 'D', &listener, 0, 0, nullptr);
    ZantrelListener* held = ListenerFind(ZANTREL_KIND_TYPE_BYTE, 'D', 0, 0, 0);
    ASSERT_TRUE(held);
    ListenerUnregister(ZANTREL_KIND_TYPE_BYTE, 'D', &listener, 0, 0, nullptr);
    std::atomic<u32> shutdownThread{0};
    std::atomic<bool> done{false};
    std::thread shutdown([&] {
        shutdownThread = Testing::SystemThreadId();
        ZantrelSocketShutdown();
        done = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return shutdownThread.load() != 0; }));
    ASSERT_TRUE(Testing::WaitUntilThreadPasses(shutdownThread.load(), 3));
    EXPECT_FALSE(done.load()) << "an entry in use is still alive";
    ListenerRelease(held);
    shutdown.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(listener.m_destroyed.load(), 1u);
    EXPECT_EQ(ZantrelSocketGetCounters().listeners, 0u);
}

// ---------------------------------------------------------------------------------------------
// Accepted connections
// ---------------------------------------------------------------------------------------------
TEST(ZantrelAccept, TextByteSelectsItsListenerAndTheRestFollowsAtOnce) {
    CRecorder text;  // outlives the registration
    CFrontListen front;
    text.m_consumeOnAccept = 2;
    front.Register(ZANTREL_KIND_TYPE_BYTE, 'P', &text);
    CPeer peer = CPeer::Connect(front.Port());
    peer.Write("POST /x");
    ASSERT_TRUE(WaitUntil([&] { return text.Received() == "T /x"; })) << text.Received();
    const std::vector<AcceptSeen> accepts = text.Accepts();
    ASSERT_EQ(accepts.size(), 1u);
    EXPECT_EQ(accepts[0].type, u32('P'));
    EXPECT_EQ(accepts[0].after, "OST /x");
    EXPECT_EQ(accepts[0].x, 0u);
    EXPECT_EQ(accepts[0].connection->GetType(), u32('P'));

    // Later bytes go to the listener's notify.
    peer.Write("+more");
    EXPECT_TRUE(WaitUntil([&] { return text.Received() == "T /x+more"; }));
    EXPECT_EQ(ZantrelSocketGetCounters().silent, 0u);
    // The notify hears of the end before it goes.
    peer = CPeer();
    EXPECT_TRUE(WaitUntil([&] { return text.m_disconnects == 1; }));
}

TEST(ZantrelAccept, BinaryHeaderSplitAcrossReadsIsTakenOnceWhole) {
    CRecorder game;  // outlives the registration
    CFrontListen front;
    front.Register(ZANTREL_KIND_HEADER, 5, &game, 0x01020304, 0);
    CPeer peer = CPeer::Connect(front.Port());
    const std::string bytes = BinaryHeader(5, 16, 0x01020304, 42) + "\x01\x02\x03\x04" + "data";
    peer.Write(bytes.substr(0, 11));
    ASSERT_TRUE(WaitUntil([&] { return ZantrelSocketGetCounters().silent == 1; }));
    peer.Write(bytes.substr(11));
    ASSERT_TRUE(WaitUntil([&] { return game.Accepts().size() == 1; }));
    const AcceptSeen seen = game.Accepts()[0];
    EXPECT_EQ(seen.type, 5u);
    EXPECT_EQ(seen.x, 0x01020304u);
    EXPECT_EQ(seen.y, 42u);
    EXPECT_EQ(seen.after, "data");
    EXPECT_EQ(game.Received(), "");
    peer = CPeer();
    EXPECT_TRUE(WaitUntil([&] { return game.m_disconnects == 1; }));
}

TEST(ZantrelAccept, SilentConnectionsCloseAfterTenSecondsWithWalksTwoSecondsApart) {
    Testing::CFakeClock clock;
    CRecorder game;  // outlives the registration
    CFrontListen front;
    front.Register(ZANTREL_KIND_HEADER, 5, &game);

    // A: sends nothing. B, a tick later: a header whose length can never be right. C: a header
    // nobody listens to.
    CPeer a = CPeer::Connect(front.Port());
    ASSERT_TRUE(WaitUntil([&] { return ZantrelSocketGetCounters().silent == 1; }));
    clock.AdvanceMs(1);
    CPeer b = CPeer::Connect(front.Port());
    b.Write(BinaryHeader(5, 11, 0, 0) + "xxxx");
    CPeer c = CPeer::Connect(front.Port());
    const u32 notFound = ZantrelSocketGetCounters().notFound;
    c.Write(BinaryHeader(6, 12, 0, 0));
    ASSERT_TRUE(WaitUntil([&] { return ZantrelSocketGetCounters().silent == 3; }));
    ASSERT_TRUE(WaitUntil([&] { return ZantrelSocketGetCounters().notFound > notFound; }));

    clock.AdvanceMs(ZANTREL_NO_DATA_MS - 1);  // A is 10,000 ms old: not yet
    TimerSyncForTests();
    EXPECT_EQ(ZantrelSocketGetCounters().silent, 3u);

    clock.AdvanceMs(1);  // A older than 10,000 ms; B and C exactly 10,000
    TimerSyncForTests();
    EXPECT_TRUE(a.WaitClosed());
    EXPECT_EQ(ZantrelSocketGetCounters().silent, 2u);
    EXPECT_EQ(ZantrelSocketGetCounters().closedNoData, 1u);

    // B and C expire a millisecond later, but the walk waits at least 2,000 ms.
    clock.AdvanceMs(ZANTREL_NO_DATA_MIN_WALK_MS - 1);
    TimerSyncForTests();
    EXPECT_EQ(ZantrelSocketGetCounters().silent, 2u);
    clock.AdvanceMs(1);
    TimerSyncForTests();
    EXPECT_TRUE(b.WaitClosed());
    EXPECT_TRUE(c.WaitClosed());
    EXPECT_EQ(ZantrelSocketGetCounters().silent, 0u);
    EXPECT_EQ(ZantrelSocketGetCounters().closedNoData, 3u);
    EXPECT_TRUE(game.Accepts().empty());
}

// ---------------------------------------------------------------------------------------------
// Outgoing connections
// ---------------------------------------------------------------------------------------------
TEST(ZantrelConnect, HeaderGoesFirstAndTheRecordCarriesItsType) {
    struct Case {
        const char* what;
        std::string header;
        u32 type;
    };
    const Case cases[] = {
        {"binary header with connect data", BinaryHeader(5, 12, 1000, 2000) + std::string("\x08\0\0\0ABCD", 8), 5},
        {"a type byte", "G", 'G'},
        {"no header", "", 0},
    };
    for (const Case& c : cases) {
        CPeerListener server;
        CRecorder owner;
        const NetAddress address = server.Address();
        u32 connectId = 0;
        ZantrelSocketConnect(&connectId, &address, &owner, u32(c.header.size()),
                             c.header.empty() ? nullptr : c.header.data());
        EXPECT_NE(connectId, 0u) << c.what;
        CPeer peer = server.Accept();
        ASSERT_TRUE(WaitUntil([&] { return owner.m_connects == 1; })) << c.what;
        EXPECT_EQ(owner.m_connected.type, c.type) << c.what;
        EXPECT_EQ(AddressGetPort(owner.m_connected.remote), server.Port()) << c.what;
        EXPECT_NE(AddressGetPort(owner.m_connected.local), 0u) << c.what;

        CZantrelSocket* conn = owner.Held(0);
        EXPECT_TRUE(conn->Send(5, "hello"));
        EXPECT_EQ(peer.Read(c.header.size() + 5), c.header + "hello") << c.what;
        peer.Write("back");
        EXPECT_TRUE(WaitUntil([&] { return owner.Received() == "back"; })) << c.what;
        conn->Disconnect();
        EXPECT_TRUE(WaitUntil([&] { return owner.m_disconnects == 1; })) << c.what;
        EXPECT_TRUE(peer.WaitClosed()) << c.what;
    }
}

TEST(ZantrelConnect, AFailedConnectReportsTheAddressAndNothingElse) {
    NetAddress address;
    {
        CPeerListener closed;  // a port nobody listens on once this goes
        address = closed.Address();
    }
    CRecorder owner;
    ZantrelSocketConnect(nullptr, &address, &owner, 1, "G");
    ASSERT_TRUE(WaitUntil([&] { return owner.m_failures == 1; }));
    EXPECT_EQ(AddressGetPort(owner.m_failed.remote), AddressGetPort(address));
    EXPECT_TRUE(AddressIsUnset(owner.m_failed.local));
    EXPECT_EQ(owner.m_failed.type, u32('G'));
    EXPECT_EQ(owner.m_connects.load(), 0u);
    EXPECT_EQ(owner.m_disconnects.load(), 0u);
}

// ---------------------------------------------------------------------------------------------
// The security filter
// ---------------------------------------------------------------------------------------------
// XORs every byte both ways and counts what passes through it.
class CXorFilter final : public ISocketSecurity {
public:
    u32 Release() override { return --m_refs; }
    void SetSocket(CZantrelSocket* connection, IZantrelSocketNotify* notify, ISocket* socket) override {
        m_attached = connection && notify && socket;
    }
    bool Write(ISocket* socket, u32 count, const SocketBuf* buffers) override {
        std::string bytes;
        for (u32 i = 0; i < count; ++i)
            bytes.append(static_cast<const char*>(buffers[i].data), buffers[i].bytes);
        for (char& ch : bytes)
            ch ^= KEY;
        std::lock_guard<std::mutex> guard(m_lock);
        m_writeCounts.push_back(count);
        return socket->Send(u32(bytes.size()), bytes.data());
    }
    bool OnReceive(IZantrelSocketNotify* notify, CZantrelSocket* connection, u32 bytes,
                   const u8* data, u32* consumed) override {
        std::string plain(reinterpret_cast<const char*>(data), bytes);
        for (char& ch : plain)
            ch ^= KEY;
        m_readBytes += bytes;
        u32 inner = 0;
        const bool keep = notify->OnReceive(connection, bytes, reinterpret_cast<const u8*>(plain.data()), &inner);
        *consumed = inner;
        return keep;
    }
    void OnDisconnect(IZantrelSocketNotify* notify, CZantrelSocket* connection) override {
        ++m_disconnects;
        notify->OnDisconnected(connection);
    }

    static constexpr char KEY = 0x5A;
    std::mutex m_lock;
    std::vector<u32> m_writeCounts;
    std::atomic<u32> m_readBytes{0};
    std::atomic<u32> m_disconnects{0};
    std::atomic<bool> m_attached{false};
    u32 m_refs = 1;
};

std::string Xor(std::string s) {
    for (char& ch : s)
        ch ^= CXorFilter::KEY;
    return s;
}

TEST(ZantrelFilter, SeesEveryWriteAndReadAndTheDisconnect) {
    CPeerListener server;
    CXorFilter filter;
    CRecorder owner;
    owner.m_filterOnConnect = &filter;
    const NetAddress address = server.Address();
    const std::string header = BinaryHeader(5, 12, 1, 2);
    ZantrelSocketConnect(nullptr, &address, &owner, u32(header.size()), header.data());
    CPeer peer = server.Accept();
    ASSERT_TRUE(WaitUntil([&] { return owner.m_connects == 1; }));
    EXPECT_TRUE(filter.m_attached);
    CZantrelSocket* conn = owner.Held(0);

    // The header went out before the filter was set, in the clear.
    EXPECT_EQ(peer.Read(header.size()), header);
    EXPECT_TRUE(conn->Send(3, "abc"));
    const SocketBuf two[] = {{2, "de"}, {3, "fgh"}};
    EXPECT_TRUE(conn->SendV(2, two));
    EXPECT_EQ(peer.Read(8), Xor("abcdefgh"));
    {
        std::lock_guard<std::mutex> guard(filter.m_lock);
        EXPECT_EQ(filter.m_writeCounts, (std::vector<u32>{1, 2})) << "Send is one buffer";
    }
    EXPECT_ASSERT(conn->SendWithNotify(nullptr, 1, "x"), "!m_filter");

    peer.Write(Xor("from the peer"));
    ASSERT_TRUE(WaitUntil([&] { return owner.Received() == "from the peer"; }));
    EXPECT_EQ(filter.m_readBytes.load(), 13u);

    peer = CPeer();
    ASSERT_TRUE(WaitUntil([&] { return owner.m_disconnects == 1; }));
    EXPECT_EQ(filter.m_disconnects.load(), 1u);
    // The connection released the filter's reference when it went.
    conn = nullptr;
    owner.m_held.front()->Release();
    owner.m_held.clear();
    EXPECT_EQ(filter.m_refs, 0u);
}

TEST(ZantrelFilter, MisuseAsserts) {
    CPeerListener server;
    CRecorder owner;
    const NetAddress address = server.Address();
    ZantrelSocketConnect(nullptr, &address, &owner, 0, nullptr);
    CPeer peer = server.Accept();
    ASSERT_TRUE(WaitUntil([&] { return owner.m_connects == 1; }));
    CZantrelSocket* conn = owner.Held(0);
    EXPECT_ASSERT(conn->SetFilter(nullptr), "filter");
    EXPECT_ASSERT(conn->SetNotify(nullptr), "notify");
    TArray<u8> info;
    info.Add(1);
    EXPECT_FALSE(conn->Duplicate(&info, 1234));
    EXPECT_TRUE(info.Empty());
    conn->Disconnect();
    EXPECT_TRUE(WaitUntil([&] { return owner.m_disconnects == 1; }));
}

}  // namespace
