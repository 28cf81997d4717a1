// The RSA key exchange: chain checks and the encrypted premaster secret.
#include "Services/TlsRsa/TrClient.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Time.h"
#include "Services/Crypt/Crypt.h"
#include "Services/Tls/Tls.h"

#include <cstring>
#include <string>

namespace {

// The build's issuers; none are shipped with the sources.
const TrTrustedIssuer* s_issuers = nullptr;
u32 s_issuerCount = 0;

u8 LowerAscii(u8 c) {
    return c >= 'A' && c <= 'Z' ? u8(c + 32) : c;
}

bool EqualNoCase(const u8* a, const u8* b, u32 bytes) {
    for (u32 i = 0; i < bytes; ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    }
    return true;
}

bool SameBytes(const u8* a, u32 aBytes, const u8* b, u32 bBytes) {
    return aBytes == bBytes && (!aBytes || memcmp(a, b, aBytes) == 0);
}

bool HasHostName(const TrCertificate& cert, const char* host) {
    if (!cert.subjectAltNames)
        return false;
    DerInput in = {cert.subjectAltNames, cert.subjectAltNamesBytes};
    DerInput names;
    if (!DerReadSequence(&in, &names))
        return false;
    while (names.bytes) {
        DerElement e;
        if (!DerReadElement(&names, &e))
            return false;
        if (e.cls == DER_CLASS_CONTEXT && !e.constructed && e.tag == 2 &&
            TrHostNameMatches(e.contents, e.length, host))
            return true;
    }
    return false;
}

bool KeyOf(const TrCertificate& cert, RsaPublicKey* key) {
    return cert.publicKeyAlgorithm == DER_OID_RSA_ENCRYPTION && cert.publicKeyBits % 8 == 0 &&
           ParseRsaPublicKey(cert.publicKey, cert.publicKeyBits / 8, key);
}

bool SignedBy(const TrCertificate& cert, const RsaPublicKey& key) {
    return RsaVerifyPkcs1Sha1(key, cert.tbs, cert.tbsBytes, cert.signature,
                              cert.signatureBits / 8);
}

class CTrClient final : public ITlsHandshakeNotify {
public:
    CTrClient(TrRandomProc random, const char* host) : m_random(random), m_host(host) {}
    ~CTrClient() { MemZero(m_preMasterSecret, sizeof(m_preMasterSecret)); }

    bool OnServerKeyExchange(CTls* connection, CTlsReader*) override {
        connection->Fail(TLS_ALERT(TLS_ALERT_UNEXPECTED_MESSAGE));
        return false;
    }

    bool OnServerHelloDone(CTls* connection, CTlsReader*) override {
        if (!m_encrypted.Count()) {
            connection->Fail(TLS_ALERT(TLS_ALERT_HANDSHAKE_FAILURE));
            return false;
        }
        CTlsWriter body;
        body.BeginVector(0xFFFF);
        body.Write(m_encrypted.Ptr(), m_encrypted.Count());
        body.EndVector();
        u32 bytes = body.Bytes();
        connection->SendHandshakeMessage(TLS_CLIENT_KEY_EXCHANGE, body.Flatten(), bytes);
        connection->SetPreMasterSecret(m_preMasterSecret, sizeof(m_preMasterSecret));
        MemZero(m_preMasterSecret, sizeof(m_preMasterSecret));
        m_encrypted.SetCount(0);
        connection->Continue();
        return true;
    }

    bool OnHandshakeMessage(CTls* connection, u8 type, CTlsReader* reader) override {
        if (type != TLS_CERTIFICATE)
            return false;
        if (!CheckChain(reader))
            return false;
        m_preMasterSecret[0] = 0;
        MemZero(m_preMasterSecret, sizeof(m_preMasterSecret));
        m_random(sizeof(m_preMasterSecret), m_preMasterSecret);
        connection->GetVersion(&m_preMasterSecret[0], &m_preMasterSecret[1]);
        u32 outBytes = RsaModulusBytes(m_serverKey);
        m_encrypted.SetCount(outBytes);
        if (!RsaEncryptPkcs1(m_serverKey, m_preMasterSecret, sizeof(m_preMasterSecret),
                             m_encrypted.Ptr(), &outBytes)) {
            LogWrite(LOG_ERROR, "TlsRsa: the server's key cannot hold the premaster secret");
            m_encrypted.SetCount(0);
            return false;
        }
        m_encrypted.SetCount(outBytes);
        return true;
    }

    void Release() override { delete this; }

private:
    bool CheckChain(CTlsReader* reader) {
        CTlsReader list = reader->ReadVector(0xFFFFFF);
        if (reader->HasError() || reader->Remaining() || list.HasError()) {
            LogWrite(LOG_ERROR, "TlsRsa: unreadable certificate list");
            return false;
        }
        u64 now = TimeGetFileTime();
        TrCertificate previous;
        u32 issuers = 0;
        u32 index = 0;
        while (list.Remaining()) {
            CTlsReader der = list.ReadVector(0xFFFFFF);
            TrCertificate cert;
            if (list.HasError() || der.HasError() ||
                !ParseCertificate(der.CurrentPointer(), der.Remaining(), &cert))
                return Refuse(index, "unreadable");
            if (now < cert.notBefore || now > cert.notAfter)
                return Refuse(index, "outside its validity");
            RsaPublicKey key;
            if (cert.signatureAlgorithm != DER_OID_SHA1_WITH_RSA || cert.signatureBits % 8 ||
                !KeyOf(cert, &key))
                return Refuse(index, "not SHA-1 with RSA");
            if (index == 0) {
                if (cert.keyUsagePresent && !(cert.keyUsage & TR_KEY_USAGE_KEY_ENCIPHERMENT))
                    return Refuse(index, "without key encipherment");
                if (!HasHostName(cert, m_host.c_str()))
                    return Refuse(index, "for another host");
                m_serverKey = key;
            } else {
                if (cert.pathLenPresent && cert.pathLen < issuers)
                    return Refuse(index, "past its path length");
                if (!SameBytes(cert.issuer, cert.issuerBytes, cert.subject, cert.subjectBytes))
                    ++issuers;
                if (!cert.basicConstraintsPresent || !cert.cA)
                    return Refuse(index, "not a CA");
                if (cert.keyUsagePresent && !(cert.keyUsage & TR_KEY_USAGE_KEY_CERT_SIGN))
                    return Refuse(index, "not for certificates");
                if (!SameBytes(cert.subject, cert.subjectBytes, previous.issuer,
                               previous.issuerBytes))
                    return Refuse(index, "not the issuer below");
                if (!SignedBy(previous, key))
                    return Refuse(index - 1, "with a bad signature");
            }
            previous = cert;
            ++index;
        }
        if (!index)
            return Refuse(0, "missing");
        for (u32 i = 0; i < s_issuerCount; ++i) {
            const TrTrustedIssuer& row = s_issuers[i];
            if (!SameBytes(row.name, row.nameBytes, previous.issuer, previous.issuerBytes))
                continue;
            RsaPublicKey rowKey;
            if (ParseRsaPublicKey(row.key, row.keyBytes, &rowKey) && SignedBy(previous, rowKey))
                return true;
        }
        return Refuse(index - 1, "from an unknown issuer");
    }

    bool Refuse(u32 index, const char* why) {
        LogWrite(LOG_ERROR, "TlsRsa: certificate %u %s", index, why);
        return false;
    }

    TrRandomProc m_random;
    std::string m_host;
    RsaPublicKey m_serverKey;
    u8 m_preMasterSecret[48] = {};
    TArray<u8> m_encrypted;
};

class CTrFactory final : public ITlsKeyExchangeFactory {
public:
    CTrFactory(TrRandomProc random, const char* host) : m_random(random), m_host(host) {}
    void AddRef() override { ++m_refCount; }
    void Release() override {
        ASSERT_TEXT(m_refCount, "m_refCount.count");
        if (m_refCount && !--m_refCount)
            delete this;
    }
    ITlsHandshakeNotify* Create() override { return new CTrClient(m_random, m_host.c_str()); }

private:
    u32 m_refCount = 1;
    TrRandomProc m_random;
    std::string m_host;
};

}  // namespace

void TrSetTrustedIssuers(const TrTrustedIssuer* rows, u32 count) {
    s_issuers = rows;
    s_issuerCount = rows ? count : 0;
}

bool TrHostNameMatches(const u8* name, u32 nameBytes, const char* host) {
    u32 hostBytes = u32(strlen(host));
    if (nameBytes >= 2 && name[0] == '*' && name[1] == '.') {
        // "*.example.com" names "a.example.com": one whole, non-empty label in front.
        const char* dot = strchr(host, '.');
        if (!dot || dot == host)
            return false;
        const u8* domain = reinterpret_cast<const u8*>(dot + 1);
        u32 domainBytes = hostBytes - u32(dot + 1 - host);
        return nameBytes - 2 == domainBytes && domainBytes &&
               EqualNoCase(name + 2, domain, domainBytes);
    }
    return nameBytes == hostBytes && nameBytes &&
           EqualNoCase(name, reinterpret_cast<const u8*>(host), hostBytes);
}

void SetupRsa(CTls* connection, TrRandomProc random, const char* host) {
    ASSERT(connection && random && host);
    CTrFactory* factory = new CTrFactory(random, host);
    connection->AddCipherSuite(0x002F, factory, TlsCipherAes128Cbc(), TlsMacSha1());
    connection->AddCipherSuite(0x0035, factory, TlsCipherAes256Cbc(), TlsMacSha1());
    connection->AddCipherSuite(0x003C, factory, TlsCipherAes128Cbc(), TlsMacSha256());
    connection->AddCipherSuite(0x003D, factory, TlsCipherAes256Cbc(), TlsMacSha256());
    factory->Release();
}
