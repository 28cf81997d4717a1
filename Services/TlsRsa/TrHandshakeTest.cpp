// The TLS client with the RSA key exchange against real servers: `openssl s_server` on loopback
// for the four suites, and libssl on a memory-BIO pair for chain checks, ServerHello rules,
// record cutting, damaged records and alerts.
#include "Services/TlsRsa/TrClient.h"

#include "Core/Platform/Testing/PlatformTesting.h"
#include "Core/Platform/ThreadPool.h"
#include "Core/Platform/Time.h"
#include "Services/Crypt/Crypt.h"
#include "Services/Crypt/Testing/CryptTestSupport.h"
#include "Services/StsLib/StsTimer.h"
#include "Services/StsLib/Testing/StsLibTesting.h"
#include "Services/Tls/Tls.h"
#include "Services/TlsRsa/Testing/TlsRsaTesting.h"

#include "Testing/Testing.h"

#include <openssl/ssl.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <random>

namespace {

using namespace TlsTesting;
using CryptTesting::Hex;

const char kCiphers[] = "AES128-SHA:AES256-SHA:AES128-SHA256:AES256-SHA256:@SECLEVEL=0";

// One root and a server certificate for "localhost", trusted.
struct BasicChain {
    BasicChain() {
        chain.MakeRoot("ca", "/CN=Ov Test Root/O=Ov Tests");
        chain.MakeServer("srv", "ca");
        chain.Trust({"ca"});
    }
    CChain chain;
};

// ---------------------------------------------------------------------------------------------
// s_server
// ---------------------------------------------------------------------------------------------
TEST(TlsServerHandshake, EachSuiteCarriesDataBothWays) {
    BasicChain fixture;
    CChain& chain = fixture.chain;
    const struct {
        u16 suite;
        const char* name;
    } suites[] = {
        {0x002F, "AES128-SHA"},
        {0x0035, "AES256-SHA"},
        {0x003C, "AES128-SHA256"},
        {0x003D, "AES256-SHA256"},
    };
    for (const auto& s : suites) {
        SCOPED_TRACE(s.name);
        CServerProcess server({"-tls1_2", "-cert", chain.Path("srv.pem"), "-key",
                               chain.Path("srv.key"), "-cert_chain", chain.Path("ca.pem"),
                               "-cipher", std::string(s.name) + ":@SECLEVEL=0", "-rev",
                               "-naccept", "1"});
        ASSERT_TRUE(server.Started());
        CClient client;
        CTcpLink link(&client, server.Port());
        ASSERT_TRUE(link.Connected());
        // Written before the handshake: it waits and goes out before the completion is told.
        client.Write("written early\n");
        client.tls->StartHandshake();
        ASSERT_TRUE(link.PumpUntil([&] { return client.complete || client.disconnected; }))
            << server.Output();
        EXPECT_EQ(client.suite, s.suite);
        EXPECT_TRUE(client.dataSentBeforeComplete);
        EXPECT_TRUE(client.errors.empty());
        client.Write("hello tls\n");
        EXPECT_TRUE(link.PumpUntil([&] {
            return client.received.size() >= 24 || client.disconnected;
        }));
        EXPECT_EQ(client.received, "ylrae nettirw\nslt olleh\n");
        EXPECT_EQ(client.tls->GetHandshakeStep(), u32(HANDSHAKE_STEP_COMPLETE));
    }
}

TEST(TlsServerHandshake, WrongHostIsRefusedWithOurAlert) {
    BasicChain fixture;
    CChain& chain = fixture.chain;
    CServerProcess server({"-tls1_2", "-cert", chain.Path("srv.pem"), "-key",
                           chain.Path("srv.key"), "-cert_chain", chain.Path("ca.pem"), "-cipher",
                           kCiphers, "-rev", "-naccept", "1"});
    ASSERT_TRUE(server.Started());
    CClient client("other.test");
    CTcpLink link(&client, server.Port());
    client.tls->StartHandshake();
    link.PumpUntil([&] { return client.disconnected; });
    EXPECT_FALSE(client.complete);
    EXPECT_EQ(client.errors, std::vector<u32>{TLS_ALERT_UNEXPECTED_MESSAGE});
    EXPECT_TRUE(client.socket->Closed());
    Testing::WaitUntil([&] {
        return server.Output().find("alert unexpected message") != std::string::npos;
    });
    EXPECT_NE(server.Output().find("alert unexpected message"), std::string::npos)
        << server.Output();
}

TEST(TlsServerHandshake, FlippedBytesFromTheServerFailAsBadRecordMac) {
    BasicChain fixture;
    CChain& chain = fixture.chain;
    const struct {
        const char* name;
        u32 fromEnd;  // the byte flipped, counted back from the end of the server's record
    } rows[] = {
        {"content or MAC", 30},
        {"padding", 17},  // the byte over the padding length, in the block before
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CServerProcess server({"-tls1_2", "-cert", chain.Path("srv.pem"), "-key",
                               chain.Path("srv.key"), "-cipher", "AES256-SHA:@SECLEVEL=0", "-rev",
                               "-naccept", "1"});
        ASSERT_TRUE(server.Started());
        CClient client;
        CTcpLink link(&client, server.Port());
        client.tls->StartHandshake();
        ASSERT_TRUE(link.PumpUntil([&] { return client.complete; }));
        // The reply to 5 bytes is one record: header, IV, then 5 + 20 MAC + 7 padding bytes.
        u64 start = link.ReceivedBytes();
        u64 target = start + 5 + 16 + 32 - row.fromEnd;
        link.tamper = [&](u64 offset, u8* data, u32 bytes) {
            if (target >= offset && target < offset + bytes)
                data[target - offset] ^= 0x20;
        };
        client.Write("ping\n");
        link.PumpUntil([&] { return !client.errors.empty() || client.disconnected; });
        EXPECT_EQ(client.errors, std::vector<u32>{TLS_ALERT_BAD_RECORD_MAC});
        EXPECT_TRUE(client.received.empty());
        // Our alert went out, protected, and the socket closed.
        ASSERT_FALSE(client.socket->sentTypes.empty());
        EXPECT_EQ(client.socket->sentTypes.back(), TLS_CONTENT_ALERT);
        EXPECT_TRUE(client.socket->Closed());
    }
}

// Through the real socket front end: the connection sits in its filter slot, the owner writes
// with Send and reads decrypted bytes in its notify, on the Socket pool's thread.
class CFrontEndOwner final : public ITlsNotify, public IZantrelSocketNotify {
public:
    CFrontEndOwner() {
        tls = TlsClientCreate(this, [](u32 count, u8* buffer) { CryptRandomBytes(count, buffer); });
        SetupRsa(tls, [](u32 count, u8* buffer) { CryptRandomBytes(count, buffer); }, "localhost");
    }
    ~CFrontEndOwner() {
        if (conn)
            conn->Release();
        tls->Release();
    }
    bool OnConnected(CZantrelSocket* connection, const ZantrelConnectRecord*) override {
        connection->AddRef();
        conn = connection;
        tls->AddRef();  // the front end's
        connection->SetFilter(tls->GetSocketSecurity());
        EXPECT_TRUE(connection->Send(6, "early\n"));
        tls->StartHandshake();
        return true;
    }
    void OnConnectFailed(const ZantrelConnectRecord*) override { failed = true; }
    u32 OnAccept(CZantrelSocket*, const ZantrelAcceptRecord*) override { return 0; }
    void OnDisconnected(CZantrelSocket*) override { disconnected = true; }
    void OnDisconnected(CTls*) override {}
    bool OnReceive(CZantrelSocket*, u32 bytes, const u8* data, u32* consumed) override {
        std::lock_guard<std::mutex> guard(lock);
        received.append(reinterpret_cast<const char*>(data), bytes);
        *consumed = bytes;
        return true;
    }
    void OnHandshakeComplete(CTls*, u16 chosen) override {
        suite = chosen;
        complete = true;
    }
    std::string Received() {
        std::lock_guard<std::mutex> guard(lock);
        return received;
    }

    CTls* tls;
    CZantrelSocket* conn = nullptr;
    std::atomic<bool> complete{false}, disconnected{false}, failed{false};
    std::atomic<u16> suite{0};
    std::mutex lock;
    std::string received;
};

TEST(TlsServerHandshake, ThroughTheSocketFrontEnd) {
    BasicChain fixture;
    CChain& chain = fixture.chain;
    CServerProcess server({"-tls1_2", "-cert", chain.Path("srv.pem"), "-key",
                           chain.Path("srv.key"), "-cipher", kCiphers, "-rev", "-naccept", "1"});
    ASSERT_TRUE(server.Started());
    CFrontEndOwner owner;
    NetAddress address;
    AddressSetIpv4(0x7F000001, server.Port(), &address);
    ZantrelSocketConnect(nullptr, &address, &owner, 0, nullptr);
    ASSERT_TRUE(Testing::WaitUntil([&] { return owner.complete || owner.failed || owner.disconnected; }));
    EXPECT_TRUE(owner.complete) << server.Output();
    EXPECT_EQ(owner.suite, 0x002F);
    ASSERT_TRUE(Testing::WaitUntil([&] { return owner.Received() == "ylrae\n"; }));
    std::string line(3000, 'x');
    line[0] = 'a';
    line += "\n";
    EXPECT_TRUE(owner.conn->Send(u32(line.size()), line.data()));
    std::string reversed(line.rbegin() + 1, line.rend());
    EXPECT_TRUE(Testing::WaitUntil([&] { return owner.Received() == "ylrae\n" + reversed + "\n"; }));
    owner.conn->Disconnect();
    EXPECT_TRUE(Testing::WaitUntil([&] { return owner.disconnected.load(); }));
}

// ---------------------------------------------------------------------------------------------
// Chain checks, one row each, against libssl
// ---------------------------------------------------------------------------------------------
std::string OpensslDate(time_t t) {
    char buf[32];
    std::tm tm;
    gmtime_r(&t, &tm);
    strftime(buf, sizeof(buf), "%Y%m%d%H%M%SZ", &tm);
    return buf;
}

const char kLeafExt[] = "subjectAltName=DNS:localhost\n"
                        "keyUsage=critical,digitalSignature,keyEncipherment\n"
                        "basicConstraints=CA:FALSE\n";
const char kCaExt[] = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n";

// Runs one handshake against libssl serving leaf with the chain files; true when it completed.
bool HandshakeWith(CChain& chain, const std::vector<std::string>& served, const char* host,
                   CClient* client) {
    std::string bundle = chain.Bundle("served", served);
    CMemServer server(chain.Path(served[0] + ".pem"), chain.Path(served[0] + ".key"), bundle,
                      "AES128-SHA");
    std::vector<u8> toServer;
    client->Attach([&](const u8* data, u32 bytes) {
        toServer.insert(toServer.end(), data, data + bytes);
    });
    client->tls->StartHandshake();
    Exchange(client, &server, &toServer, [&] { return client->complete || !client->errors.empty(); });
    (void)host;
    return client->complete;
}

TEST(TlsChainChecks, OneRowEach) {
    // The in-process server runs at security level 0: the rows do not depend on the key size.
    CChain chain(1024);
    chain.MakeRoot("root", "/CN=Ov Root/O=Ov Tests");
    chain.MakeRoot("stranger", "/CN=Ov Root/O=Ov Tests");  // the same name, another key
    chain.MakeServer("leaf", "root");
    chain.MakeCert("wild", "root", "/CN=wild",
                   "subjectAltName=DNS:*.example.test\nbasicConstraints=CA:FALSE\n");
    chain.MakeCert("nosan", "root", "/CN=localhost", "basicConstraints=CA:FALSE\n");
    time_t now = time(nullptr);
    chain.MakeCert("expired", "root", "/CN=localhost", kLeafExt, OpensslDate(now - 20 * 86400),
                   OpensslDate(now - 86400));
    chain.MakeCert("future", "root", "/CN=localhost", kLeafExt, OpensslDate(now + 86400),
                   OpensslDate(now + 20 * 86400));
    chain.MakeCert("signonly", "root", "/CN=localhost",
                   "subjectAltName=DNS:localhost\nkeyUsage=critical,digitalSignature\n");
    chain.MakeCert("int0", "root", "/CN=Ov Int 0",
                   "basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign\n");
    chain.MakeServer("leaf0", "int0");
    chain.MakeCert("int1", "int0", "/CN=Ov Int 1", kCaExt);
    chain.MakeServer("leaf1", "int1");
    chain.MakeCert("notca", "root", "/CN=Ov Not CA", "basicConstraints=CA:FALSE\n");
    chain.MakeServer("leafnotca", "notca");
    chain.MakeServer("broken", "root");
    chain.BreakSignature("broken");
    chain.Trust({"root"});

    const struct {
        const char* name;
        std::vector<std::string> served;
        const char* host;
        bool trustStranger;
        bool ok;
    } rows[] = {
        {"good", {"leaf"}, "localhost", false, true},
        {"root sent along", {"leaf", "root"}, "localhost", false, true},
        {"host letters in other case", {"leaf"}, "LocalHost", false, true},
        {"wrong name", {"leaf"}, "other.test", false, false},
        {"wildcard, one label", {"wild"}, "www.example.test", false, true},
        {"wildcard, case", {"wild"}, "WWW.Example.TEST", false, true},
        {"wildcard, two labels", {"wild"}, "a.www.example.test", false, false},
        {"wildcard, bare domain", {"wild"}, "example.test", false, false},
        {"no SAN, common name matches", {"nosan"}, "localhost", false, false},
        {"expired", {"expired"}, "localhost", false, false},
        {"not yet valid", {"future"}, "localhost", false, false},
        {"path length 0, leaf right below", {"leaf0", "int0"}, "localhost", false, true},
        {"path length 0, intermediate below", {"leaf1", "int1", "int0"}, "localhost", false, false},
        {"issuer not a CA", {"leafnotca", "notca"}, "localhost", false, false},
        {"unknown root", {"leaf"}, "localhost", true, false},
        {"broken signature", {"broken"}, "localhost", false, false},
        {"keyUsage without keyEncipherment", {"signonly"}, "localhost", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        chain.Trust({row.trustStranger ? "stranger" : "root"});
        CClient client(row.host);
        bool ok = HandshakeWith(chain, row.served, row.host, &client);
        EXPECT_EQ(ok, row.ok);
        if (!row.ok) {
            EXPECT_EQ(client.errors, std::vector<u32>{TLS_ALERT_UNEXPECTED_MESSAGE});
        }
    }
}

TEST(TlsChainChecks, HostNameRules) {
    const struct {
        const char* name;
        const char* host;
        bool match;
    } rows[] = {
        {"portal.example.com", "portal.example.com", true},
        {"portal.example.com", "PORTAL.Example.com", true},
        {"portal.example.com", "portal.example.co", false},
        {"portal.example.com", "portal.example.com.", false},
        {"*.example.com", "a.example.com", true},
        {"*.example.com", "a.b.example.com", false},
        {"*.example.com", "example.com", false},
        {"*.example.com", ".example.com", false},
        {"*.example.com", "aexample.com", false},
        {"a*.example.com", "ab.example.com", false},  // only a whole label is a wildcard
        {"*", "anything", false},
        {"", "", false},
        {"*.", "a.", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(TrHostNameMatches(reinterpret_cast<const u8*>(row.name), u32(strlen(row.name)),
                                    row.host),
                  row.match)
            << row.name << " " << row.host;
    }
}

// ---------------------------------------------------------------------------------------------
// ServerHello rules, alerts and records, with libssl on memory BIOs
// ---------------------------------------------------------------------------------------------
struct MemFixture : BasicChain {
    explicit MemFixture(const std::string& cipher = "AES128-SHA", bool tickets = false)
        : server(chain.Path("srv.pem"), chain.Path("srv.key"), "", cipher, tickets) {
        client.Attach([this](const u8* data, u32 bytes) {
            toServer.insert(toServer.end(), data, data + bytes);
        });
    }
    bool Handshake() {
        client.tls->StartHandshake();
        return Exchange(&client, &server, &toServer, [&] {
            return (client.complete && server.HandshakeDone()) || !client.errors.empty() ||
                   !client.alerts.empty();
        });
    }
    // Hands the client's bytes to the server and lets it read.
    void Flush() {
        server.Feed(toServer.data(), u32(toServer.size()));
        toServer.clear();
        server.Step();
    }
    CMemServer server;
    CClient client;
    std::vector<u8> toServer;
};

// Offsets in the server's first flight: record header, handshake header, ServerHello body.
constexpr size_t kHelloBody = 9;

TEST(TlsServerHello, RulesEndTheHandshakeWithTheirAlert) {
    const struct {
        const char* name;
        std::function<void(std::vector<u8>*)> edit;
        u32 alert;
    } rows[] = {
        {"version 3.1", [](std::vector<u8>* b) { (*b)[kHelloBody + 1] = 1; },
         TLS_ALERT_PROTOCOL_VERSION},
        {"version 3.4", [](std::vector<u8>* b) { (*b)[kHelloBody + 1] = 4; },
         TLS_ALERT_PROTOCOL_VERSION},
        {"suite not offered",
         [](std::vector<u8>* b) {
             size_t at = kHelloBody + 2 + 32 + 1 + (*b)[kHelloBody + 34];
             (*b)[at] = 0x00;
             (*b)[at + 1] = 0x9C;
         },
         TLS_ALERT_HANDSHAKE_FAILURE},
        {"session id of 33 bytes", [](std::vector<u8>* b) { (*b)[kHelloBody + 34] = 33; },
         TLS_ALERT_DECODE_ERROR},
        {"trailing bytes",
         [](std::vector<u8>* b) {
             u32 length = (u32((*b)[6]) << 16) | (u32((*b)[7]) << 8) | (*b)[8];
             b->insert(b->begin() + kHelloBody + length, 0x00);
             ++length;
             (*b)[7] = u8(length >> 8);
             (*b)[8] = u8(length);
             u32 record = (u32((*b)[3]) << 8) | (*b)[4];
             ++record;
             (*b)[3] = u8(record >> 8);
             (*b)[4] = u8(record);
         },
         TLS_ALERT_DECODE_ERROR},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MemFixture f;
        f.client.tls->StartHandshake();
        f.Flush();
        std::vector<u8> flight = f.server.Take();
        ASSERT_GT(flight.size(), 50u);
        ASSERT_EQ(flight[0], 22);
        ASSERT_EQ(flight[5], TLS_SERVER_HELLO);
        row.edit(&flight);
        f.client.Receive(flight.data(), u32(flight.size()));
        EXPECT_EQ(f.client.errors, std::vector<u32>{row.alert});
        EXPECT_FALSE(f.client.complete);
        EXPECT_TRUE(f.client.socket->Closed());
        // Our alert reached the server.
        f.Flush();
        EXPECT_EQ(f.server.lastAlert, int(row.alert));
    }
}

TEST(TlsServerHello, ClientHelloShape) {
    Testing::CFakeClock clock;
    // 2027-01-15 08:00:00 UTC: seconds since 1601 = since 1970 + 11,644,473,600.
    clock.SetWallNs(1800000000ll * 1000000000ll);
    MemFixture f;
    f.client.tls->StartHandshake();
    const std::vector<u8>& hello = f.client.socket->sent;
    ASSERT_GT(hello.size(), 9u + 38u);
    u32 seconds = u32(1800000000ull + 11644473600ull);
    EXPECT_EQ(Hex(&hello[11], 4), Hex(std::vector<u8>{u8(seconds >> 24), u8(seconds >> 16),
                                                        u8(seconds >> 8), u8(seconds)}));
    // No session id, the four suites in order, one compression method, no extension block.
    size_t at = 9 + 2 + 32;
    EXPECT_EQ(hello[at], 0);
    EXPECT_EQ(Hex(&hello[at + 1], 10), "0008002f0035003c003d");
    EXPECT_EQ(Hex(&hello[at + 11], 2), "0100");
    EXPECT_EQ(hello.size(), at + 13);
}

TEST(TlsServerHello, AnUnknownSessionRunsTheFullHandshake) {
    MemFixture f;
    std::vector<u8> id(32, 0x17), master(48, 0x29);
    f.client.tls->SetSession(id.data(), 32, master.data(), 48);
    ASSERT_TRUE(f.Handshake());
    const std::vector<u8>& sent = f.client.socket->sent;
    EXPECT_EQ(sent[43], 32);  // the id was offered
    // The server chose another id: the full handshake ran and its keys work.
    ASSERT_EQ(f.server.Write("after a new session\n"), 20);
    std::vector<u8> records = f.server.Take();
    f.client.Receive(records.data(), u32(records.size()));
    EXPECT_EQ(f.client.received, "after a new session\n");
    EXPECT_EQ(SSL_session_reused(f.server.ssl), 0);
}

TEST(TlsServerHello, SecondServerHelloAfterCompletionIsRefused) {
    MemFixture f;
    ASSERT_TRUE(f.Handshake());
    std::vector<u8> macKey, key;
    f.server.ServerWriteKeys(&macKey, &key, 20, 16);
    CTlsSecurity security(macKey.data(), 20, CKeyCbcCreate(CKeyAesCreate(16, key.data())),
                          HmacCreate(CHashSha1Create()));
    u64 sequence = 1;  // the server's Finished was 0
    // First a HelloRequest, which is ignored, and data, which still flows.
    std::vector<u8> record(2000);
    u8 helloRequest[4] = {0, 0, 0, 0};
    memcpy(&record[5 + 16], helloRequest, 4);
    u32 length = TlsProtectRecord(&security, &sequence, record.data(), 22, 3, 3, 4);
    f.client.Receive(record.data(), length);
    memcpy(&record[5 + 16], "abc", 3);
    length = TlsProtectRecord(&security, &sequence, record.data(), 23, 3, 3, 3);
    f.client.Receive(record.data(), length);
    EXPECT_EQ(f.client.received, "abc");
    EXPECT_TRUE(f.client.errors.empty());
    // A ServerHello now is out of order.
    std::vector<u8> hello = {2, 0, 0, 38, 3, 3};
    hello.resize(4 + 38);
    memcpy(&record[5 + 16], hello.data(), hello.size());
    length = TlsProtectRecord(&security, &sequence, record.data(), 22, 3, 3, u32(hello.size()));
    f.client.Receive(record.data(), length);
    EXPECT_EQ(f.client.errors, std::vector<u32>{TLS_ALERT_HANDSHAKE_FAILURE});
    f.Flush();
    EXPECT_EQ(f.server.lastAlert, int(TLS_ALERT_HANDSHAKE_FAILURE));
}

TEST(TlsAlerts, FatalAlertFromThePeerClosesTheSocket) {
    MemFixture f;
    f.client.tls->StartHandshake();
    const u8 alert[] = {21, 3, 3, 0, 2, 2, 40};
    f.client.Receive(alert, sizeof(alert));
    EXPECT_EQ(f.client.alerts, (std::vector<std::pair<u32, u32>>{{2, 40}}));
    EXPECT_TRUE(f.client.socket->Closed());
    EXPECT_TRUE(f.client.errors.empty());
    // A warning does not.
    MemFixture g;
    g.client.tls->StartHandshake();
    const u8 warning[] = {21, 3, 3, 0, 2, 1, 90};
    g.client.Receive(warning, sizeof(warning));
    EXPECT_FALSE(g.client.socket->Closed());
}

TEST(TlsAlerts, UnexpectedMessagesAndEarlyData) {
    const struct {
        const char* name;
        std::vector<u8> records;
        u32 alert;
    } rows[] = {
        {"application data before keys", {23, 3, 3, 0, 1, 'x'}, TLS_ALERT_UNEXPECTED_MESSAGE},
        {"ChangeCipherSpec before the ServerHello", {20, 3, 3, 0, 1, 1},
         TLS_ALERT_HANDSHAKE_FAILURE},
        {"Finished out of order", {22, 3, 3, 0, 16, 20, 0, 0, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         TLS_ALERT_HANDSHAKE_FAILURE},
        {"NewSessionTicket with no handler", {22, 3, 3, 0, 10, 4, 0, 0, 6, 0, 0, 0, 1, 0, 0},
         TLS_ALERT_UNEXPECTED_MESSAGE},
        {"unknown content type", {99, 3, 3, 0, 1, 0}, TLS_ALERT_UNEXPECTED_MESSAGE},
        {"record overflow", {23, 3, 3, 0x48, 0x01}, TLS_ALERT_RECORD_OVERFLOW},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MemFixture f;
        f.client.tls->StartHandshake();
        f.client.Receive(row.records.data(), u32(row.records.size()));
        EXPECT_EQ(f.client.errors, std::vector<u32>{row.alert});
        EXPECT_TRUE(f.client.socket->Closed());
        // The last thing sent is our fatal alert, in the clear before keys.
        const std::vector<u8>& sent = f.client.socket->sent;
        ASSERT_GE(sent.size(), 7u);
        EXPECT_EQ(Hex(&sent[sent.size() - 7], 7),
                  Hex(std::vector<u8>{21, 3, 3, 0, 2, 2, u8(row.alert)}));
    }
}

// ---------------------------------------------------------------------------------------------
// Records through libssl
// ---------------------------------------------------------------------------------------------
TEST(TlsRecords, CutAnyhowAndMaximal) {
    for (const char* cipher : {"AES128-SHA", "AES256-SHA256"}) {
        SCOPED_TRACE(cipher);
        MemFixture f(cipher);
        f.client.tls->StartHandshake();
        f.Flush();
        // The server's flights reach the client cut at random places.
        std::mt19937 rng(3);
        auto cutFeed = [&](const std::vector<u8>& bytes) {
            size_t at = 0;
            while (at < bytes.size()) {
                size_t take = std::min<size_t>(bytes.size() - at, 1 + rng() % 23);
                f.client.Receive(&bytes[at], u32(take));
                at += take;
            }
        };
        for (int round = 0; round < 10 && !(f.client.complete && f.server.HandshakeDone());
             ++round) {
            cutFeed(f.server.Take());
            f.Flush();
        }
        ASSERT_TRUE(f.client.complete);
        ASSERT_TRUE(f.server.HandshakeDone());
        // Maximal records from the server, and several records in one piece.
        std::string big(16384, 'm');
        std::string expected;
        for (int i = 0; i < 3; ++i) {
            big[0] = char('0' + i);
            ASSERT_EQ(f.server.Write(big), 16384);
            expected += big;
        }
        std::vector<u8> records = f.server.Take();
        EXPECT_GE(records.size(), 3u * (5 + 16384));
        cutFeed(records);
        EXPECT_EQ(f.client.received.size(), expected.size());
        EXPECT_TRUE(f.client.received == expected);
        EXPECT_TRUE(f.client.errors.empty());
    }
}

TEST(TlsRecords, WritesAreCutAt16384) {
    MemFixture f("AES256-SHA");
    ASSERT_TRUE(f.Handshake());
    const struct {
        size_t bytes;
        size_t records;
    } rows[] = {{16384, 1}, {16385, 2}, {0, 1}, {40000, 3}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bytes);
        size_t before = f.client.socket->sentTypes.size();
        std::string data(row.bytes, 'w');
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = char('a' + i % 26);
        f.server.received.clear();
        f.client.Write(data);
        EXPECT_EQ(f.client.socket->sentTypes.size() - before, row.records);
        f.Flush();
        EXPECT_TRUE(f.server.received == data);
    }
    // Several buffers in one call share records.
    size_t before = f.client.socket->sentTypes.size();
    SocketBuf buffers[3] = {{3, "one"}, {3, "two"}, {5, "three"}};
    f.server.received.clear();
    f.client.tls->GetSocketSecurity()->Write(f.client.socket.get(), 3, buffers);
    EXPECT_EQ(f.client.socket->sentTypes.size() - before, 1u);
    f.Flush();
    EXPECT_EQ(f.server.received, "onetwothree");
}

TEST(TlsRecords, FlippedBytesFailAsBadRecordMac) {
    const struct {
        const char* name;
        i32 fromEnd;  // byte flipped, counted from the record's end
    } rows[] = {
        {"MAC or content", 40},
        {"padding length", 17},  // the previous block's byte over the padding length
        {"last byte", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MemFixture f;
        ASSERT_TRUE(f.Handshake());
        ASSERT_EQ(f.server.Write("some data for the client"), 24);
        std::vector<u8> record = f.server.Take();
        record[record.size() - size_t(row.fromEnd)] ^= 0x5A;
        f.client.Receive(record.data(), u32(record.size()));
        EXPECT_EQ(f.client.errors, std::vector<u32>{TLS_ALERT_BAD_RECORD_MAC});
        EXPECT_TRUE(f.client.received.empty());
        f.Flush();
        EXPECT_EQ(f.server.lastAlert, int(TLS_ALERT_BAD_RECORD_MAC));
    }
}

// ---------------------------------------------------------------------------------------------
// The handshake time-out
// ---------------------------------------------------------------------------------------------
class TlsTimeout : public ::testing::Test {
protected:
    void SetUp() override {
        ThreadPoolResetForTests();
        ThreadPoolSetThreadPoolCount(THREAD_POOL_SOCKET, 1);
        // Certificates made now must be valid on the fake clock.
        m_clock.SetWallNs(i64(time(nullptr)) * 1000000000ll);
        StsTimerStart();
    }
    void TearDown() override {
        StsTimerStop();
        ThreadPoolResetForTests();
    }
    Testing::CFakeClock m_clock;
};

TEST_F(TlsTimeout, SixtySecondsWithoutCompletionCloseTheSocket) {
    {
        MemFixture f;
        f.client.tls->StartHandshake();
        m_clock.AdvanceMs(59999);
        Testing::StsTimerSync();
        EXPECT_FALSE(f.client.socket->Closed());
        m_clock.AdvanceMs(1);
        Testing::StsTimerSync();
        EXPECT_TRUE(f.client.socket->Closed());
    }
    {
        // A completed handshake disarms it.
        MemFixture f;
        ASSERT_TRUE(f.Handshake());
        m_clock.AdvanceMs(120000);
        Testing::StsTimerSync();
        EXPECT_FALSE(f.client.socket->Closed());
    }
}

}  // namespace
