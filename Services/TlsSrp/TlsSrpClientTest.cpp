// The TLS-SRP key exchange against libssl's SRP server, and the hello it sends.
#include "Services/TlsSrp/TlsSrpClient.h"

#include "Services/Crypt/Crypt.h"
#include "Services/TlsRsa/Testing/TlsRsaTesting.h"
#include "Services/TlsSessionTicket/TlsStClient.h"
#include "Services/TlsSrp/Testing/TlsSrpTesting.h"

#include "Testing/Testing.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;
using TlsSrpTesting::CSrpServer;
using TlsTesting::CClient;

void SystemRandom(u32 count, u8* buffer) {
    CryptRandomBytes(count, buffer);
}

struct Hello {
    std::vector<u16> suites;
    std::vector<std::pair<u16, Bytes>> extensions;
    u32 sessionIdBytes = 0;
};

// The first record the client sent, read as a ClientHello.
Hello ParseHello(const Bytes& sent) {
    Hello hello;
    EXPECT_GE(sent.size(), 9u);
    if (sent.size() < 9 || sent[0] != 22 || sent[5] != TLS_CLIENT_HELLO)
        return hello;
    size_t at = 9 + 2 + 32;
    hello.sessionIdBytes = sent[at];
    at += 1 + sent[at];
    u32 suiteBytes = u32(sent[at]) << 8 | sent[at + 1];
    at += 2;
    for (u32 i = 0; i < suiteBytes; i += 2)
        hello.suites.push_back(u16(sent[at + i] << 8 | sent[at + i + 1]));
    at += suiteBytes;
    at += 1 + sent[at];
    if (at + 2 > sent.size())
        return hello;
    size_t end = at + 2 + (u32(sent[at]) << 8 | sent[at + 1]);
    at += 2;
    while (at + 4 <= end) {
        u16 type = u16(sent[at] << 8 | sent[at + 1]);
        u32 bytes = u32(sent[at + 2]) << 8 | sent[at + 3];
        at += 4;
        hello.extensions.emplace_back(type, Bytes(sent.begin() + long(at),
                                                  sent.begin() + long(at + bytes)));
        at += bytes;
    }
    return hello;
}

Bytes ExtensionData(const Hello& hello, u16 type) {
    for (const auto& e : hello.extensions) {
        if (e.first == type)
            return e.second;
    }
    return {0xEE};  // absent
}

Bytes NameVector(const std::string& name) {
    Bytes out = {u8(name.size())};
    out.insert(out.end(), name.begin(), name.end());
    return out;
}

Hello HelloOf(CClient* client) {
    client->Attach([](const u8*, u32) {});
    client->tls->StartHandshake();
    return ParseHello(client->socket->sent);
}

TEST(TlsSrpHello, AllFlavoursOfferedInOrderWithTheNameAsTyped) {
    CClient client("localhost", true);
    SetupSrp(client.tls, "MixedCase.User", "pw", SystemRandom);
    Hello hello = HelloOf(&client);
    EXPECT_EQ(hello.suites, (std::vector<u16>{0xC020, 0xC01D, 0xFF02, 0xFF01, 0xFF04, 0xFF03}));
    EXPECT_EQ(ExtensionData(hello, TLS_SRP_EXTENSION), NameVector("MixedCase.User"));
}

TEST(TlsSrpHello, NameOf256BytesAsserts) {
    CClient client("localhost", true);
    std::string name(256, 'n');
    EXPECT_ASSERT(SetupSrp(client.tls, name.c_str(), "pw", SystemRandom), "length <= vector.max");
    name.resize(255);
    CClient other("localhost", true);
    SetupSrp(other.tls, name.c_str(), "pw", SystemRandom);
    EXPECT_EQ(ExtensionData(HelloOf(&other), TLS_SRP_EXTENSION), NameVector(name));
}

TEST(TlsSrpHello, StoredHashOffersOnlyItsFlavour) {
    const struct {
        ETlsSrpVersion version;
        std::vector<u16> suites;
    } rows[] = {
        {TLS_SRP_VERSION_SRP6, {0xFF02, 0xFF01}},
        {TLS_SRP_VERSION_SRP6A, {0xC020, 0xC01D}},
        {TLS_SRP_VERSION_SRP6A_OV1, {0xFF04, 0xFF03}},
    };
    for (const auto& row : rows) {
        TArray<u8> hash;
        MakePasswordHash(row.version, "Name", "pw", &hash);
        EXPECT_EQ(hash.Count(), row.version == TLS_SRP_VERSION_SRP6 ? 32u : 20u);
        CClient client("localhost", true);
        ASSERT_TRUE(SetupSrpWithHash(client.tls, row.version, "Name", hash.Ptr(), hash.Count(),
                                     SystemRandom));
        Hello hello = HelloOf(&client);
        EXPECT_EQ(hello.suites, row.suites) << row.version;
        EXPECT_EQ(ExtensionData(hello, TLS_SRP_EXTENSION), NameVector("Name"));
    }
}

TEST(TlsSrpHello, HashOfTheWrongLengthRegistersNothing) {
    u8 hash[32] = {1};
    const struct {
        ETlsSrpVersion version;
        u32 bytes;
    } rows[] = {{TLS_SRP_VERSION_SRP6, 20},
                {TLS_SRP_VERSION_SRP6, 0},
                {TLS_SRP_VERSION_SRP6A, 32},
                {TLS_SRP_VERSION_SRP6A_OV1, 0}};
    for (const auto& row : rows) {
        CClient client("localhost", true);
        EXPECT_FALSE(
            SetupSrpWithHash(client.tls, row.version, "n", hash, row.bytes, SystemRandom));
        Hello hello = HelloOf(&client);
        EXPECT_TRUE(hello.suites.empty());
        EXPECT_EQ(ExtensionData(hello, TLS_SRP_EXTENSION), Bytes{0xEE});
    }
}

TEST(TlsSrpHello, SuiteVersionsAndBadVersionsAssert) {
    const struct {
        u16 suite;
        u32 version;
    } rows[] = {{0xC020, 1}, {0xC01D, 1}, {0xFF02, 0}, {0xFF01, 0}, {0xFF04, 2},
                {0xFF03, 2}, {0x002F, 3}, {0xFFAD, 3}, {0x0000, 3}, {0xC01E, 3}};
    for (const auto& row : rows)
        EXPECT_EQ(SuiteSrpVersion(row.suite), row.version) << row.suite;
    TArray<u8> a, b;
    EXPECT_ASSERT(MakeVerifier(ETlsSrpVersion(3), "u", "p", &a, &b), "Invalid ETlsSrpVersion");
    EXPECT_ASSERT(MakePasswordHash(ETlsSrpVersion(7), "u", "p", &a), "Invalid ETlsSrpVersion");
}

TEST(TlsSrpHello, VerifiersOfEachFlavour) {
    // Flavours 1 and 2 fold the case of the name; flavour 0 does not.
    for (u32 v = 0; v < TLS_SRP_VERSIONS; ++v) {
        TArray<u8> upper, lower;
        MakePasswordHash(ETlsSrpVersion(v), "USER", "pw", &upper);
        MakePasswordHash(ETlsSrpVersion(v), "user", "pw", &lower);
        bool same = upper.Count() == lower.Count() &&
                    memcmp(upper.Ptr(), lower.Ptr(), upper.Count()) == 0;
        EXPECT_EQ(same, v != TLS_SRP_VERSION_SRP6) << v;
        TArray<u8> salt, verifier;
        MakeVerifier(ETlsSrpVersion(v), "user", "pw", &salt, &verifier);
        EXPECT_EQ(salt.Count(), 8u);
        EXPECT_GT(verifier.Count(), 100u);
    }
    // Flavour 2 is SRP-6a over the legacy hash as the password.
    u8 legacy[20];
    CryptPasswordHash(legacy, "user", "pw", 0xFFFFFFFF);
    TArray<u8> direct, viaLegacy;
    MakePasswordHash(TLS_SRP_VERSION_SRP6A, "user",
                     std::string(reinterpret_cast<char*>(legacy), 20).c_str(), &direct);
    MakePasswordHash(TLS_SRP_VERSION_SRP6A_OV1, "user", "pw", &viaLegacy);
    if (!memchr(legacy, 0, 20)) {
        ASSERT_EQ(direct.Count(), viaLegacy.Count());
        EXPECT_EQ(memcmp(direct.Ptr(), viaLegacy.Ptr(), 20), 0);
    }
}

// A client and the libssl server joined by memory.
struct Link {
    CClient client{"localhost", true};
    Bytes toServer;
    bool Run(CSrpServer* server, const std::function<void(Bytes*)>& filter = nullptr) {
        client.Attach([this](const u8* p, u32 n) { toServer.insert(toServer.end(), p, p + n); });
        client.tls->StartHandshake();
        return TlsSrpTesting::Exchange(
            [this](const u8* p, u32 n) { client.Receive(p, n); }, server, &toServer,
            [this] { return client.complete || client.disconnected || !client.errors.empty() ||
                            !client.alerts.empty(); },
            filter);
    }
};

void ExpectDataBothWays(Link* link, CSrpServer* server) {
    link->client.Write("ping");
    TlsSrpTesting::Exchange([link](const u8* p, u32 n) { link->client.Receive(p, n); }, server,
                            &link->toServer, [server] { return server->received == "ping"; });
    EXPECT_EQ(server->received, "ping");
    server->Write("pong");
    std::vector<u8> out = server->Take();
    link->client.Receive(out.data(), u32(out.size()));
    EXPECT_EQ(link->client.received, "pong");
}

TEST(TlsSrpHandshake, PasswordOnEachStandardSuite) {
    const struct {
        const char* cipher;
        u16 suite;
    } rows[] = {{"SRP-AES-256-CBC-SHA", 0xC020}, {"SRP-AES-128-CBC-SHA", 0xC01D}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.cipher);
        CSrpServer server(row.cipher);
        // The name goes out as typed; the verifier is made from its lower-cased form.
        server.AddPassword("Player.One", "player.one", "correct horse");
        Link link;
        SetupSrp(link.client.tls, "Player.One", "correct horse", SystemRandom);
        ASSERT_TRUE(link.Run(&server));
        EXPECT_TRUE(link.client.complete);
        EXPECT_EQ(link.client.suite, row.suite);
        EXPECT_TRUE(link.client.errors.empty());
        ExpectDataBothWays(&link, &server);
    }
}

TEST(TlsSrpHandshake, StoredHashesOfFlavoursOneAndTwo) {
    for (ETlsSrpVersion version : {TLS_SRP_VERSION_SRP6A, TLS_SRP_VERSION_SRP6A_OV1}) {
        SCOPED_TRACE(version);
        TArray<u8> hash;
        MakePasswordHash(version, "Some.User", "pa55", &hash);
        CSrpServer server("SRP-AES-128-CBC-SHA");
        server.AddHash("Some.User", Bytes(hash.Ptr(), hash.Ptr() + hash.Count()));
        Link link;
        if (version == TLS_SRP_VERSION_SRP6A) {
            ASSERT_TRUE(SetupSrpWithHash(link.client.tls, version, "Some.User", hash.Ptr(),
                                         hash.Count(), SystemRandom));
        } else {
            // The private suite meets libssl under 0xC01D.
            TlsSrpTesting::RegisterSuite(link.client.tls, 0xC01D, version, "Some.User", "pa55",
                                         SystemRandom);
        }
        ASSERT_TRUE(link.Run(&server));
        EXPECT_TRUE(link.client.complete);
        EXPECT_EQ(link.client.suite, 0xC01D);
        ExpectDataBothWays(&link, &server);
    }
}

TEST(TlsSrpHandshake, WrongPasswordFailsAtFinished) {
    CSrpServer server;
    server.AddPassword("user", "user", "right");
    Link link;
    SetupSrp(link.client.tls, "user", "wrong", SystemRandom);
    ASSERT_TRUE(link.Run(&server));
    EXPECT_FALSE(link.client.complete);
    EXPECT_FALSE(server.HandshakeDone());
    // The client's key exchange went out: the mismatch shows only at the Finished check.
    EXPECT_GE(link.client.tls->GetHandshakeStep(), u32(HANDSHAKE_STEP_SERVER_CHANGE_CIPHER_SPEC));
    ASSERT_FALSE(link.client.alerts.empty());
    EXPECT_EQ(link.client.alerts[0].first, TLS_ALERT_LEVEL_FATAL);
}

TEST(TlsSrpHandshake, UnknownUserGetsUnknownPskIdentity) {
    CSrpServer server;
    server.AddPassword("known", "known", "pw");
    Link link;
    SetupSrp(link.client.tls, "stranger", "pw", SystemRandom);
    ASSERT_TRUE(link.Run(&server));
    EXPECT_FALSE(link.client.complete);
    ASSERT_EQ(link.client.alerts.size(), 1u);
    EXPECT_EQ(link.client.alerts[0], std::make_pair(TLS_ALERT_LEVEL_FATAL, 115u));
}

// Rewrites the body of the ServerKeyExchange in the server's flight.
void RewriteServerKeyExchange(Bytes* flight, const std::function<void(Bytes*)>& change) {
    Bytes out;
    size_t at = 0;
    while (at + 5 <= flight->size()) {
        u32 length = u32((*flight)[at + 3]) << 8 | (*flight)[at + 4];
        Bytes payload(flight->begin() + long(at + 5), flight->begin() + long(at + 5 + length));
        u8 type = (*flight)[at];
        if (type == 22) {
            Bytes rebuilt;
            size_t m = 0;
            while (m + 4 <= payload.size()) {
                u32 bytes = u32(payload[m + 1]) << 16 | u32(payload[m + 2]) << 8 | payload[m + 3];
                Bytes body(payload.begin() + long(m + 4), payload.begin() + long(m + 4 + bytes));
                if (payload[m] == TLS_SERVER_KEY_EXCHANGE)
                    change(&body);
                rebuilt.push_back(payload[m]);
                u32 n = u32(body.size());
                rebuilt.insert(rebuilt.end(), {u8(n >> 16), u8(n >> 8), u8(n)});
                rebuilt.insert(rebuilt.end(), body.begin(), body.end());
                m += 4 + bytes;
            }
            payload = rebuilt;
        }
        out.insert(out.end(), {type, (*flight)[at + 1], (*flight)[at + 2],
                               u8(payload.size() >> 8), u8(payload.size())});
        out.insert(out.end(), payload.begin(), payload.end());
        at += 5 + length;
    }
    *flight = out;
}

struct SrpParams {
    Bytes n, g, s, b;
    static SrpParams Read(const Bytes& body) {
        SrpParams p;
        size_t at = 0;
        auto vec = [&](u32 w) {
            u32 len = w == 1 ? body[at] : u32(body[at]) << 8 | body[at + 1];
            at += w;
            Bytes v(body.begin() + long(at), body.begin() + long(at + len));
            at += len;
            return v;
        };
        p.n = vec(2);
        p.g = vec(2);
        p.s = vec(1);
        p.b = vec(2);
        return p;
    }
    Bytes Write() const {
        Bytes out;
        auto vec = [&](u32 w, const Bytes& v) {
            if (w == 2)
                out.push_back(u8(v.size() >> 8));
            out.push_back(u8(v.size()));
            out.insert(out.end(), v.begin(), v.end());
        };
        vec(2, n);
        vec(2, g);
        vec(1, s);
        vec(2, b);
        return out;
    }
};

TEST(TlsSrpHandshake, BadServerKeyExchangeEndsWithIllegalParameter) {
    const struct {
        const char* name;
        std::function<void(Bytes*)> change;
    } rows[] = {
        {"N differs",
         [](Bytes* body) {
             SrpParams p = SrpParams::Read(*body);
             p.n[64] ^= 0x10;
             *body = p.Write();
         }},
        {"g differs",
         [](Bytes* body) {
             SrpParams p = SrpParams::Read(*body);
             p.g = {5};
             *body = p.Write();
         }},
        {"B = 0",
         [](Bytes* body) {
             SrpParams p = SrpParams::Read(*body);
             p.b = Bytes(p.b.size(), 0);
             *body = p.Write();
         }},
        {"B = N",
         [](Bytes* body) {
             SrpParams p = SrpParams::Read(*body);
             p.b = p.n;
             *body = p.Write();
         }},
        {"B > N",
         [](Bytes* body) {
             SrpParams p = SrpParams::Read(*body);
             p.b = Bytes(p.n.size(), 0xFF);
             *body = p.Write();
         }},
        {"truncated", [](Bytes* body) { body->pop_back(); }},
        {"empty", [](Bytes* body) { body->clear(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CSrpServer server;
        server.AddPassword("user", "user", "pw");
        Link link;
        SetupSrp(link.client.tls, "user", "pw", SystemRandom);
        link.Run(&server, [&](Bytes* flight) { RewriteServerKeyExchange(flight, row.change); });
        EXPECT_FALSE(link.client.complete);
        ASSERT_EQ(link.client.errors, std::vector<u32>{TLS_ALERT_ILLEGAL_PARAMETER});
        // Nothing but the hello and our alert went out: no empty key exchange.
        EXPECT_EQ(link.client.socket->sentTypes, (std::vector<u8>{22, 21}));
        EXPECT_TRUE(link.client.socket->Closed());
    }
}

TEST(TlsSrpHandshake, FlavourZeroRefusesAnRfc5054Body) {
    CSrpServer server("SRP-AES-128-CBC-SHA");
    server.AddPassword("user", "user", "pw");
    Link link;
    TlsSrpTesting::RegisterSuite(link.client.tls, 0xC01D, TLS_SRP_VERSION_SRP6, "user", "pw",
                                 SystemRandom);
    link.Run(&server);
    EXPECT_EQ(link.client.errors, std::vector<u32>{TLS_ALERT_ILLEGAL_PARAMETER});
    EXPECT_EQ(link.client.socket->sentTypes, (std::vector<u8>{22, 21}));
}

struct TicketStore final : ITlsStNotify {
    Bytes ticket, master;
    void StoreTicket(const u8* t, u32 tBytes, const u8* m, u32 mBytes) override {
        ticket.assign(t, t + tBytes);
        master.assign(m, m + mBytes);
    }
};

TEST(TlsSrpHandshake, ResumesWithATicket) {
    CSrpServer server("SRP-AES-256-CBC-SHA", true);
    server.AddPassword("user", "user", "pw");
    TicketStore store;
    {
        Link first;
        SetupSrp(first.client.tls, "user", "pw", SystemRandom);
        SetupSessionTicket(first.client.tls, &store, nullptr, 0, nullptr, 0);
        ASSERT_TRUE(first.Run(&server));
        ASSERT_TRUE(first.client.complete);
        ExpectDataBothWays(&first, &server);
    }
    ASSERT_FALSE(store.ticket.empty());
    ASSERT_EQ(store.master.size(), 48u);
    server.Restart();
    Link second;
    RegisterSrpResume(second.client.tls);
    // libssl looks the user up even when it resumes.
    Bytes name = NameVector("user");
    second.client.tls->AddExtensionData(TLS_SRP_EXTENSION, name.data(), u32(name.size()));
    SetupSessionTicket(second.client.tls, &store, store.ticket.data(), u32(store.ticket.size()),
                       store.master.data(), u32(store.master.size()));
    ASSERT_TRUE(second.Run(&server)) << server.lastAlertSent;
    EXPECT_TRUE(second.client.complete);
    EXPECT_EQ(second.client.suite, 0xC020);
    EXPECT_TRUE(server.SessionReused());
    ExpectDataBothWays(&second, &server);
}

}  // namespace
