// Session tickets against `openssl s_server` (a first connection stores a ticket, a second
// resumes with it, -no_ticket gives none) and the handler's rules driven directly through a
// connection double.
#include "Services/TlsSessionTicket/TlsStClient.h"

#include "Services/Crypt/Testing/CryptTestSupport.h"
#include "Services/Tls/Tls.h"
#include "Services/TlsRsa/Testing/TlsRsaTesting.h"

#include "Testing/Testing.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace TlsTesting;
using CryptTesting::Hex;

class CTicketStore final : public ITlsStNotify {
public:
    void StoreTicket(const u8* t, u32 tb, const u8* m, u32 mb) override {
        ++calls;
        ticket.assign(t, t + tb);
        master.assign(m, m + mb);
    }
    u32 calls = 0;
    std::vector<u8> ticket;
    std::vector<u8> master;
};

// Records the handshake message types the connection receives.
class CTypeLog final : public ITlsExtension {
public:
    CTypeLog(CTls* connection, std::vector<u8>* types) : m_connection(connection), m_types(types) {}
    bool OnHandshakeMessage(u8 type, CTlsReader*) override {
        m_types->push_back(type);
        return false;
    }
    void OnClientHello() override {}
    void OnMasterSecret(u16, u8, const u8*, u32) override { m_connection->NextExtension(); }

private:
    CTls* m_connection;
    std::vector<u8>* m_types;
};

struct TicketConnection {
    TicketConnection(CTicketStore* store, const std::vector<u8>& ticket,
                     const std::vector<u8>& master) {
        SetupSessionTicket(client.tls, store, ticket.data(), u32(ticket.size()), master.data(),
                           u32(master.size()));
        client.tls->RegisterExtension(0xFFFE, new CTypeLog(client.tls, &types));
    }
    // The ClientHello's session id.
    std::vector<u8> OfferedSessionId() const {
        const std::vector<u8>& s = client.socket->sent;
        return std::vector<u8>(s.begin() + 44, s.begin() + 44 + s[43]);
    }
    CClient client;
    std::vector<u8> types;
};

std::vector<std::string> ServerArgs(CChain& chain, bool tickets) {
    std::vector<std::string> args = {"-tls1_2", "-cert", chain.Path("srv.pem"), "-key",
                                     chain.Path("srv.key"), "-cert_chain", chain.Path("ca.pem"),
                                     "-cipher", "AES256-SHA256:@SECLEVEL=0", "-rev",
                                     "-naccept", "2"};
    if (!tickets)
        args.push_back("-no_ticket");
    return args;
}

TEST(TlsSessionTickets, StoredOnceThenResumedWithoutCertificate) {
    CChain chain;
    chain.MakeRoot("ca", "/CN=Ov Ticket Root");
    chain.MakeServer("srv", "ca");
    chain.Trust({"ca"});
    CServerProcess server(ServerArgs(chain, true));
    ASSERT_TRUE(server.Started());

    CTicketStore store;
    {
        TicketConnection first(&store, {}, {});
        CTcpLink link(&first.client, server.Port());
        first.client.tls->StartHandshake();
        // Asking for a ticket: extension 35 empty, and no session id.
        const std::vector<u8>& hello = first.client.socket->sent;
        EXPECT_EQ(Hex(&hello[hello.size() - 6], 6), "000400230000");
        EXPECT_TRUE(first.OfferedSessionId().empty());
        ASSERT_TRUE(link.PumpUntil([&] { return first.client.complete; }));
        EXPECT_EQ(store.calls, 1u);
        EXPECT_FALSE(store.ticket.empty());
        EXPECT_EQ(store.master.size(), 48u);
        EXPECT_EQ(first.types, (std::vector<u8>{2, 11, 14, 4, 20}));
        first.client.Write("first\n");
        EXPECT_TRUE(link.PumpUntil([&] { return first.client.received == "tsrif\n"; }));
        first.client.Disconnect();
    }
    CTicketStore second;
    {
        TicketConnection resumed(&second, store.ticket, store.master);
        CTcpLink link(&resumed.client, server.Port());
        resumed.client.tls->StartHandshake();
        EXPECT_EQ(resumed.OfferedSessionId().size(), 32u);
        ASSERT_TRUE(link.PumpUntil([&] {
            return resumed.client.complete || resumed.client.disconnected;
        })) << server.Output();
        // The resumed steps: ServerHello, then the server's Finished; no Certificate.
        std::vector<u8> types = resumed.types;
        types.erase(std::remove(types.begin(), types.end(), 4), types.end());
        EXPECT_EQ(types, (std::vector<u8>{2, 20}));
        resumed.client.Write("second\n");
        EXPECT_TRUE(link.PumpUntil([&] { return resumed.client.received == "dnoces\n"; }));
        // A new ticket, if the server renewed it, was stored once with the same secret.
        EXPECT_LE(second.calls, 1u);
        if (second.calls) {
            EXPECT_EQ(second.master, store.master);
        }
    }
    // The server counts the resumption once both connections have closed.
    Testing::WaitUntil([&] { return server.Output().find("session cache hits") != std::string::npos; });
    EXPECT_NE(server.Output().find("1 session cache hits"), std::string::npos) << server.Output();
}

TEST(TlsSessionTickets, NoTicketServerGivesNone) {
    CChain chain;
    chain.MakeRoot("ca", "/CN=Ov Ticket Root");
    chain.MakeServer("srv", "ca");
    chain.Trust({"ca"});
    CServerProcess server(ServerArgs(chain, false));
    ASSERT_TRUE(server.Started());
    CTicketStore store;
    TicketConnection first(&store, {}, {});
    CTcpLink link(&first.client, server.Port());
    first.client.tls->StartHandshake();
    ASSERT_TRUE(link.PumpUntil([&] { return first.client.complete; }));
    EXPECT_EQ(store.calls, 0u);
    EXPECT_EQ(first.types, (std::vector<u8>{2, 11, 14, 20}));
}

// ---------------------------------------------------------------------------------------------
// The handler through a connection double
// ---------------------------------------------------------------------------------------------
class CFakeTls final : public CTls {
public:
    u32 Release() override { return 1; }
    void AddRef() override {}
    u32 GetRefCount() const override { return 1; }
    ISocketSecurity* GetSocketSecurity() override { return nullptr; }
    void SendHandshakeMessage(u8, const u8*, u32) override {}
    void SetPreMasterSecret(const u8*, u32) override {}
    void Fail(const TlsAlert&) override {}
    void SendAlert(const TlsAlert&) override {}
    void BeginFinish() override {}
    void NextExtension() override { ++nextCalls; }
    void FinishNow() override {}
    void AddCipherSuite(u16, ITlsKeyExchangeFactory*, ITlsCipherFactory*, ITlsMacFactory*) override {}
    void AddExtensionData(u16 type, const u8* data, u32 bytes) override {
        extensions.push_back(std::to_string(type) + ":" + Hex(data, bytes));
    }
    void RegisterExtension(u16 type, ITlsExtension* h) override {
        EXPECT_EQ(type, TLS_SESSIONTICKET_EXTENSION);
        handler.reset(h);
    }
    void GetVersion(u8* major, u8* minor) const override { *major = 3, *minor = 3; }
    void StartHandshake() override {}
    void SetSession(const u8* id, u32 idBytes, const u8* master, u32 masterBytes) override {
        sessionId.assign(id, id + idBytes);
        sessionMaster.assign(master, master + masterBytes);
    }
    void Continue() override {}
    u32 GetHandshakeStep() const override { return 0; }

    std::unique_ptr<ITlsExtension> handler;
    std::vector<std::string> extensions;
    std::vector<u8> sessionId, sessionMaster;
    u32 nextCalls = 0;
};

std::vector<u8> TicketMessage(const std::vector<u8>& ticket) {
    std::vector<u8> body = {0, 0, 0x1C, 0x20, u8(ticket.size() >> 8), u8(ticket.size())};
    body.insert(body.end(), ticket.begin(), ticket.end());
    return body;
}

TEST(TlsSessionTicketHandler, StoresOnceWhicheverArrivesLast) {
    const std::vector<u8> master(48, 0x4D);
    for (bool ticketFirst : {true, false}) {
        SCOPED_TRACE(ticketFirst);
        CFakeTls tls;
        CTicketStore store;
        SetupSessionTicket(&tls, &store, nullptr, 0, nullptr, 0);
        tls.handler->OnClientHello();
        EXPECT_EQ(tls.extensions, std::vector<std::string>{"35:"});
        EXPECT_TRUE(tls.sessionId.empty());
        std::vector<u8> body = TicketMessage({1, 2, 3});
        CTlsReader reader(body.data(), u32(body.size()));
        if (ticketFirst) {
            EXPECT_TRUE(tls.handler->OnHandshakeMessage(4, &reader));
            EXPECT_EQ(store.calls, 0u);
            tls.handler->OnMasterSecret(0x2F, 0, master.data(), 48);
        } else {
            tls.handler->OnMasterSecret(0x2F, 0, master.data(), 48);
            EXPECT_EQ(store.calls, 0u);
            EXPECT_TRUE(tls.handler->OnHandshakeMessage(4, &reader));
        }
        EXPECT_EQ(tls.nextCalls, 1u);
        EXPECT_EQ(store.calls, 1u);
        EXPECT_EQ(store.ticket, (std::vector<u8>{1, 2, 3}));
        EXPECT_EQ(store.master, master);
        // The next hello offers the stored ticket with a fresh 32-byte id and the secret.
        tls.handler->OnClientHello();
        EXPECT_EQ(tls.extensions.back(), "35:010203");
        EXPECT_EQ(tls.sessionId.size(), 32u);
        EXPECT_EQ(tls.sessionMaster, master);
    }
}

TEST(TlsSessionTicketHandler, ClaimsOnlyReadableTickets) {
    CFakeTls tls;
    CTicketStore store;
    SetupSessionTicket(&tls, &store, nullptr, 0, nullptr, 0);
    const struct {
        u8 type;
        std::vector<u8> body;
        bool handled;
    } rows[] = {
        {4, TicketMessage({9}), true},
        {4, {0, 0, 0, 1, 0}, false},         // a cut vector length
        {4, {0, 0, 0, 1, 0, 5, 1}, false},   // a vector past the end
        {2, {3, 3}, false},                  // another type is not claimed
        {0, {}, false},
        {200, {0, 0}, false},
    };
    for (const auto& row : rows) {
        CTlsReader reader(row.body.data(), u32(row.body.size()));
        EXPECT_EQ(tls.handler->OnHandshakeMessage(row.type, &reader), row.handled)
            << int(row.type) << " " << Hex(row.body);
    }
    EXPECT_EQ(store.calls, 0u);
}

}  // namespace
