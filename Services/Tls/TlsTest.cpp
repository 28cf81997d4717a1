// The connection's contracts: calls out of order and bad arguments assert and change nothing.
#include "Services/Tls/Tls.h"

#include "Testing/Testing.h"

#include <vector>

namespace {

class CQuietOwner final : public ITlsNotify {};

void ZeroRandom(u32 count, u8* buffer) {
    for (u32 i = 0; i < count; ++i)
        buffer[i] = 0;
}

TEST(TlsContracts, BreachesAssertAndChangeNothing) {
    CQuietOwner owner;
    CTls* tls = TlsClientCreate(&owner, ZeroRandom);
    tls->AddCipherSuite(0x002F, nullptr, TlsCipherAes128Cbc(), TlsMacSha1());
    EXPECT_ASSERT(tls->AddCipherSuite(0x002F, nullptr, TlsCipherAes256Cbc(), TlsMacSha1()),
                  "!m_cipherSuites.Find(cipherSuite)");
    std::vector<u8> id(33, 1), master(48, 2);
    EXPECT_ASSERT(tls->SetSession(id.data(), 33, master.data(), 48),
                  "sessionIdBytes <= TLS_SESSION_ID_LENGTH");
    EXPECT_ASSERT(tls->SetSession(id.data(), 32, master.data(), 47),
                  "masterSecretBytes == TLS_MASTER_SECRET_LENGTH");
    EXPECT_ASSERT(tls->BeginFinish(), "m_recordParser->IsPaused()");
    EXPECT_ASSERT(tls->NextExtension(), "m_extensionEvent");
    EXPECT_ASSERT(tls->FinishNow(), "m_extensionEvent");
    EXPECT_EQ(tls->GetHandshakeStep(), u32(HANDSHAKE_STEP_CLIENT_HELLO));
    // A Finished may not be sent before the handshake reached it.
    u8 verify[12] = {};
    EXPECT_ASSERT(tls->SendHandshakeMessage(TLS_FINISHED, verify, 12),
                  "handshake message sent out of order");
    EXPECT_EQ(tls->GetHandshakeStep(), u32(HANDSHAKE_STEP_CLIENT_HELLO));
    u8 major = 0, minor = 0;
    tls->GetVersion(&major, &minor);
    EXPECT_EQ(major, 3);
    EXPECT_EQ(minor, 3);
    EXPECT_EQ(tls->Release(), 0u);
}

}  // namespace
