// The session-ticket extension handler.
#include "Services/TlsSessionTicket/TlsStClient.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Collections/Array.h"
#include "Services/Crypt/Crypt.h"
#include "Services/Tls/Tls.h"

namespace {

class CTlsStClient final : public ITlsExtension {
public:
    CTlsStClient(CTls* connection, ITlsStNotify* callback) : m_connection(connection), m_callback(callback) {}
    ~CTlsStClient() override {
        MemZero(m_masterSecret.Ptr(), m_masterSecret.Count());
        MemZero(m_newMasterSecret.Ptr(), m_newMasterSecret.Count());
    }

    void Seed(const u8* ticket, u32 ticketBytes, const u8* masterSecret, u32 masterSecretBytes) {
        if (ticketBytes)
            m_ticket.Add(ticket, ticketBytes);
        if (masterSecretBytes)
            m_masterSecret.Add(masterSecret, masterSecretBytes);
    }

    bool OnHandshakeMessage(u8 type, CTlsReader* reader) override {
        if (type != TLS_NEW_SESSION_TICKET)
            return false;
        reader->ReadU32();  // lifetime hint
        CTlsReader ticket = reader->ReadVector(0xFFFF);
        if (reader->HasError())
            return false;
        m_newTicket.SetCount(0);
        m_newTicket.Add(ticket.CurrentPointer(), ticket.Remaining());
        StoreWhenComplete();
        return true;
    }

    void OnClientHello() override {
        m_newTicket.SetCount(0);
        m_newMasterSecret.SetCount(0);
        if (!m_ticket.Count() || m_masterSecret.Count() != TLS_MASTER_SECRET_LENGTH) {
            m_connection->AddExtensionData(TLS_SESSIONTICKET_EXTENSION, nullptr, 0);
            return;
        }
        m_connection->AddExtensionData(TLS_SESSIONTICKET_EXTENSION, m_ticket.Ptr(), m_ticket.Count());
        u8 sessionId[TLS_SESSION_ID_LENGTH];
        // A fresh id: a server that accepts the ticket echoes it.
        RandomBytes(sessionId, sizeof(sessionId));
        m_connection->SetSession(sessionId, TLS_SESSION_ID_LENGTH, m_masterSecret.Ptr(),
                                 m_masterSecret.Count());
    }

    void OnMasterSecret(u16, u8, const u8* masterSecret, u32 bytes) override {
        m_newMasterSecret.SetCount(0);
        m_newMasterSecret.Add(masterSecret, bytes);
        m_connection->NextExtension();
        StoreWhenComplete();
    }

private:
    void StoreWhenComplete() {
        if (!m_newTicket.Count() || !m_newMasterSecret.Count())
            return;
        m_ticket = std::move(m_newTicket);
        MemZero(m_masterSecret.Ptr(), m_masterSecret.Count());
        m_masterSecret = std::move(m_newMasterSecret);
        m_newTicket.SetCount(0);
        m_newMasterSecret.SetCount(0);
        m_callback->StoreTicket(m_ticket.Ptr(), m_ticket.Count(), m_masterSecret.Ptr(),
                                m_masterSecret.Count());
    }

    CTls* m_connection;
    ITlsStNotify* m_callback;
    TArray<u8> m_ticket;
    TArray<u8> m_masterSecret;
    TArray<u8> m_newTicket;
    TArray<u8> m_newMasterSecret;
};

}  // namespace

void SetupSessionTicket(CTls* connection, ITlsStNotify* callback, const u8* ticket,
                        u32 ticketBytes, const u8* masterSecret, u32 masterSecretBytes) {
    ASSERT(connection && callback);
    CTlsStClient* handler = new CTlsStClient(connection, callback);
    handler->Seed(ticket, ticketBytes, masterSecret, masterSecretBytes);
    connection->RegisterExtension(TLS_SESSIONTICKET_EXTENSION, handler);
}
