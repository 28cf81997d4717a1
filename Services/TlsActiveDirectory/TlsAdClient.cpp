// The directory login key exchange.
#include "Services/TlsActiveDirectory/TlsAdClient.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Log.h"
#include "Services/Tls/Tls.h"

#include <atomic>
#include <cstring>

namespace {

constexpr u32 kIllegalParameter = 47;

void WipeArray(TArray<u8>* bytes) {
    if (bytes->Count())
        MemZero(bytes->Ptr(), bytes->Count());
    bytes->SetCount(0);
}

class CTlsAdClient final : public ITlsAdSetter,
                           public ITlsHandshakeNotify,
                           public ITlsKeyExchangeFactory {
public:
    explicit CTlsAdClient(ITlsAdNotify* callback) : m_callback(callback) {}

    void Set(const u8* cke, u32 ckeBytes, const u8* pms, u32 pmsBytes) override {
        WipeArray(&m_clientKeyExchange);
        WipeArray(&m_preMasterSecret);
        m_clientKeyExchange.Add(cke, ckeBytes);
        m_preMasterSecret.Add(pms, pmsBytes);
    }

    bool OnServerKeyExchange(CTls*, CTlsReader* reader) override {
        u32 bytes = reader->Remaining();
        const u8* body = bytes ? reader->Read(bytes) : nullptr;
        m_callback->ReceiveServerKeyExchange(this, body, bytes);
        return true;
    }

    bool OnServerHelloDone(CTls* connection, CTlsReader*) override {
        if (!m_preMasterSecret.Count()) {
            LogWrite(LOG_ERROR, "TlsAd: no premaster secret from the security provider");
            connection->Fail(TLS_ALERT(kIllegalParameter));
            return false;
        }
        connection->SendHandshakeMessage(TLS_CLIENT_KEY_EXCHANGE, m_clientKeyExchange.Ptr(),
                                         m_clientKeyExchange.Count());
        connection->SetPreMasterSecret(m_preMasterSecret.Ptr(), m_preMasterSecret.Count());
        WipeArray(&m_clientKeyExchange);
        WipeArray(&m_preMasterSecret);
        connection->Continue();
        return true;
    }

    bool OnHandshakeMessage(CTls*, u8, CTlsReader*) override { return false; }

    // The handshake's reference.
    void Release() override {
        ASSERT_TEXT(m_refCount.load(), "m_refCount.count");
        if (m_refCount.fetch_sub(1) == 1)
            delete this;
    }
    void AddRef() override { m_refCount.fetch_add(1); }
    ITlsHandshakeNotify* Create() override {
        AddRef();
        return this;
    }

private:
    ~CTlsAdClient() {
        WipeArray(&m_clientKeyExchange);
        WipeArray(&m_preMasterSecret);
    }
    std::atomic<u32> m_refCount{1};
    ITlsAdNotify* m_callback;
    TArray<u8> m_clientKeyExchange;
    TArray<u8> m_preMasterSecret;
};

}  // namespace

void SetupDirectory(CTls* connection, const char* accountName, const u8* token, u32 tokenBytes,
                    ITlsAdNotify* callback) {
    ASSERT(connection && accountName && callback);
    u32 nameBytes = u32(strlen(accountName));
    ASSERT_TEXT(nameBytes <= TLS_DIRECTORY_NAME_MAX, "length <= vector.max");
    ASSERT_TEXT(tokenBytes <= 0xFFFF, "length <= vector.max");
    if (nameBytes > TLS_DIRECTORY_NAME_MAX || tokenBytes > 0xFFFF)
        return;
    TArray<u8> data;
    const u8 nameLength = u8(nameBytes);
    data.Add(&nameLength, 1);
    data.Add(reinterpret_cast<const u8*>(accountName), nameBytes);
    const u8 tokenLength[2] = {u8(tokenBytes >> 8), u8(tokenBytes)};
    data.Add(tokenLength, 2);
    if (tokenBytes)
        data.Add(token, tokenBytes);
    connection->AddExtensionData(TLS_DIRECTORY_EXTENSION, data.Ptr(), data.Count());
    CTlsAdClient* client = new CTlsAdClient(callback);
    connection->AddCipherSuite(TLS_DIRECTORY_SUITE, client, TlsCipherAes256Cbc(), TlsMacSha1());
    client->Release();
}

void RegisterDirectoryResume(CTls* connection) {
    connection->AddCipherSuite(TLS_DIRECTORY_SUITE, nullptr, TlsCipherAes256Cbc(), TlsMacSha1());
}
