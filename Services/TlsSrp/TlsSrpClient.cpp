// The TLS-SRP key exchange.
#include "Services/TlsSrp/TlsSrpClient.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Platform/Log.h"
#include "Services/Crypt/Crypt.h"
#include "Services/Srp/Srp.h"
#include "Services/Srp2/Srp2.h"
#include "Services/Tls/TlsRecord.h"
#include "Services/TlsSrp/TlsSrpFactory.h"

#include <cstring>

namespace {

struct SuiteRow {
    u16 suite;
    ETlsSrpVersion version;
    bool aes256;
};
const SuiteRow kSuites[] = {
    {0xC020, TLS_SRP_VERSION_SRP6A, true},     {0xC01D, TLS_SRP_VERSION_SRP6A, false},
    {0xFF02, TLS_SRP_VERSION_SRP6, true},      {0xFF01, TLS_SRP_VERSION_SRP6, false},
    {0xFF04, TLS_SRP_VERSION_SRP6A_OV1, true}, {0xFF03, TLS_SRP_VERSION_SRP6A_OV1, false},
};

void WipeArray(TArray<u8>* bytes) {
    if (bytes->Count())
        MemZero(bytes->Ptr(), bytes->Count());
    bytes->SetCount(0);
}

class CSrpFactory;

class CSrpHandshake final : public ITlsHandshakeNotify {
public:
    explicit CSrpHandshake(CSrpFactory* factory);
    ~CSrpHandshake() {
        WipeArray(&m_clientKeyExchange);
        WipeArray(&m_preMasterSecret);
    }
    bool OnServerKeyExchange(CTls* connection, CTlsReader* reader) override;
    bool OnServerHelloDone(CTls* connection, CTlsReader*) override {
        if (!m_stepped) {
            // Without the server's numbers there is no secret to finish with.
            LogWrite(LOG_ERROR, "TlsSrp: no ServerKeyExchange before ServerHelloDone");
            connection->Fail(TLS_ALERT(TLS_ALERT_ILLEGAL_PARAMETER));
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
    void Release() override;

private:
    CSrpFactory* m_factory;
    TArray<u8> m_clientKeyExchange;
    TArray<u8> m_preMasterSecret;
    bool m_stepped = false;
};

class CSrpFactory final : public ITlsKeyExchangeFactory {
public:
    CSrpFactory(CSrp* srp, CSrp2* srp2) : m_srp(srp), m_srp2(srp2) {}
    void AddRef() override { ++m_refCount; }
    void Release() override {
        ASSERT_TEXT(m_refCount, "m_refCount.count");
        if (m_refCount && !--m_refCount)
            delete this;
    }
    ITlsHandshakeNotify* Create() override { return new CSrpHandshake(this); }

    bool Step(TArray<u8>* cke, TArray<u8>* pms, u32 bytes, const u8* body) {
        return m_srp ? m_srp->TlsClientStep(cke, pms, bytes, body)
                     : m_srp2->TlsClientStep(cke, pms, bytes, body);
    }

private:
    ~CSrpFactory() {
        delete m_srp;
        delete m_srp2;
    }
    u32 m_refCount = 1;
    CSrp* m_srp;
    CSrp2* m_srp2;
};

CSrpHandshake::CSrpHandshake(CSrpFactory* factory) : m_factory(factory) {
    m_factory->AddRef();
}

void CSrpHandshake::Release() {
    m_factory->Release();
    delete this;
}

bool CSrpHandshake::OnServerKeyExchange(CTls* connection, CTlsReader* reader) {
    u32 bytes = reader->Remaining();
    const u8* body = bytes ? reader->Read(bytes) : nullptr;
    if (m_stepped || !m_factory->Step(&m_clientKeyExchange, &m_preMasterSecret, bytes, body)) {
        LogWrite(LOG_ERROR, "TlsSrp: the server's SRP parameters fail their checks");
        connection->Fail(TLS_ALERT(TLS_ALERT_ILLEGAL_PARAMETER));
        return false;
    }
    m_stepped = true;
    return true;
}

ITlsCipherFactory* CipherOf(const SuiteRow& row) {
    return row.aes256 ? TlsCipherAes256Cbc() : TlsCipherAes128Cbc();
}

void RegisterSrp(CTls* connection, const char* user, ITlsKeyExchangeFactory* srpFact,
                 ITlsKeyExchangeFactory* srp2Fact, ITlsKeyExchangeFactory* srp2Ov1Fact) {
    ASSERT_TEXT(srpFact || srp2Fact || srp2Ov1Fact, "srpFact || srp2Fact || srp2Ov1Fact");
    TlsSrpAddExtension(connection, user);
    ITlsKeyExchangeFactory* factories[TLS_SRP_VERSIONS] = {srpFact, srp2Fact, srp2Ov1Fact};
    for (const SuiteRow& row : kSuites) {
        if (ITlsKeyExchangeFactory* factory = factories[row.version])
            connection->AddCipherSuite(row.suite, factory, CipherOf(row), TlsMacSha1());
    }
}

void LegacyHash(const char* user, const char* password, u8 digest[SHA1_DIGEST_BYTES]) {
    CryptPasswordHash(digest, user, password, 0xFFFFFFFF);
}

}  // namespace

ITlsKeyExchangeFactory* TlsSrpFactoryCreate(CSrp* srp, CSrp2* srp2) {
    ASSERT(!srp != !srp2);
    return new CSrpFactory(srp, srp2);
}

void TlsSrpAddExtension(CTls* connection, const char* user) {
    u32 bytes = u32(strlen(user));
    ASSERT_TEXT(bytes <= 0xFF, "length <= vector.max");
    if (bytes > 0xFF)
        return;
    TArray<u8> data;
    const u8 length = u8(bytes);
    data.Add(&length, 1);
    data.Add(reinterpret_cast<const u8*>(user), bytes);
    connection->AddExtensionData(TLS_SRP_EXTENSION, data.Ptr(), data.Count());
}

static bool NameFits(const char* user) {
    bool fits = strlen(user) <= 0xFF;
    ASSERT_TEXT(fits, "length <= vector.max");
    return fits;
}

void SetupSrp(CTls* connection, const char* user, const char* password, TlsRandomProc random) {
    ASSERT(connection && user && password && random);
    if (!NameFits(user))
        return;
    CSrp* srp = new CSrp(random);
    srp->SetCredentials(user, password);
    CSrp2* srp2 = new CSrp2(random);
    srp2->SetCredentials(user, password);
    u8 legacy[SHA1_DIGEST_BYTES];
    LegacyHash(user, password, legacy);
    CSrp2* ov1 = new CSrp2(random);
    ov1->SetCredentials(user, reinterpret_cast<const char*>(legacy), sizeof(legacy));
    MemZero(legacy, sizeof(legacy));
    ITlsKeyExchangeFactory* f0 = TlsSrpFactoryCreate(srp, nullptr);
    ITlsKeyExchangeFactory* f1 = TlsSrpFactoryCreate(nullptr, srp2);
    ITlsKeyExchangeFactory* f2 = TlsSrpFactoryCreate(nullptr, ov1);
    RegisterSrp(connection, user, f0, f1, f2);
    f0->Release();
    f1->Release();
    f2->Release();
}

bool SetupSrpWithHash(CTls* connection, ETlsSrpVersion version, const char* user, const u8* hash,
                      u32 hashBytes, TlsRandomProc random) {
    ASSERT(connection && user && random);
    ASSERT_TEXT(version < TLS_SRP_VERSIONS, "Invalid ETlsSrpVersion");
    if (version >= TLS_SRP_VERSIONS || !NameFits(user))
        return false;
    ITlsKeyExchangeFactory* factory = nullptr;
    if (version == TLS_SRP_VERSION_SRP6) {
        CSrp* srp = new CSrp(random);
        if (!srp->SetPasswordHash(user, hash, hashBytes)) {
            delete srp;
            LogWrite(LOG_ERROR, "TlsSrp: a stored hash of %u bytes is refused", hashBytes);
            return false;
        }
        factory = TlsSrpFactoryCreate(srp, nullptr);
    } else {
        CSrp2* srp2 = new CSrp2(random);
        if (hashBytes != SHA1_DIGEST_BYTES || !srp2->SetPasswordHash(hash, hashBytes)) {
            delete srp2;
            LogWrite(LOG_ERROR, "TlsSrp: a stored hash of %u bytes is refused", hashBytes);
            return false;
        }
        factory = TlsSrpFactoryCreate(nullptr, srp2);
    }
    ITlsKeyExchangeFactory* factories[TLS_SRP_VERSIONS] = {};
    factories[version] = factory;
    RegisterSrp(connection, user, factories[0], factories[1], factories[2]);
    factory->Release();
    return true;
}

void RegisterSrpResume(CTls* connection) {
    for (const SuiteRow& row : kSuites)
        connection->AddCipherSuite(row.suite, nullptr, CipherOf(row), TlsMacSha1());
}

void MakeVerifier(ETlsSrpVersion version, const char* user, const char* password,
                  TArray<u8>* salt, TArray<u8>* verifier) {
    ASSERT_TEXT(version < TLS_SRP_VERSIONS, "Invalid ETlsSrpVersion");
    if (version == TLS_SRP_VERSION_SRP6) {
        CSrp srp(CryptRandomBytes);
        srp.SetCredentials(user, password);
        srp.MakeSaltAndVerifier(salt, verifier);
    } else if (version < TLS_SRP_VERSIONS) {
        CSrp2 srp2(CryptRandomBytes);
        if (version == TLS_SRP_VERSION_SRP6A) {
            srp2.SetCredentials(user, password);
        } else {
            u8 legacy[SHA1_DIGEST_BYTES];
            LegacyHash(user, password, legacy);
            srp2.SetCredentials(user, reinterpret_cast<const char*>(legacy), sizeof(legacy));
            MemZero(legacy, sizeof(legacy));
        }
        srp2.MakeSaltAndVerifier(salt, verifier);
    }
}

void MakePasswordHash(ETlsSrpVersion version, const char* user, const char* password,
                      TArray<u8>* hash) {
    ASSERT_TEXT(version < TLS_SRP_VERSIONS, "Invalid ETlsSrpVersion");
    hash->SetCount(0);
    u32 bytes = 0;
    if (version == TLS_SRP_VERSION_SRP6) {
        CSrp srp(CryptRandomBytes);
        srp.SetCredentials(user, password);
        const u8* p = srp.GetPasswordHash(&bytes);
        hash->Add(p, bytes);
    } else if (version < TLS_SRP_VERSIONS) {
        CSrp2 srp2(CryptRandomBytes);
        if (version == TLS_SRP_VERSION_SRP6A) {
            srp2.SetCredentials(user, password);
        } else {
            u8 legacy[SHA1_DIGEST_BYTES];
            LegacyHash(user, password, legacy);
            srp2.SetCredentials(user, reinterpret_cast<const char*>(legacy), sizeof(legacy));
            MemZero(legacy, sizeof(legacy));
        }
        const u8* p = srp2.GetPasswordHash(&bytes);
        hash->Add(p, bytes);
    }
}

u32 SuiteSrpVersion(u16 suite) {
    for (const SuiteRow& row : kSuites) {
        if (row.suite == suite)
            return row.version;
    }
    return TLS_SRP_VERSIONS;
}
