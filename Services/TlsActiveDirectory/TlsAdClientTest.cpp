// The directory key exchange against a scripted security provider and a scripted server flight;
// libcrypto checks the client's Finished (TLS1-PRF, AES-256-CBC, HMAC-SHA1).
#include "Services/TlsActiveDirectory/TlsAdClient.h"

#include "Services/Crypt/Crypt.h"
#include "Services/SspiAuth/SspiAuth.h"
#include "Services/SspiAuth/Testing/SspiAuthTesting.h"
#include "Services/TlsRsa/Testing/TlsRsaTesting.h"

#include "Testing/Testing.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;
using TlsTesting::CClient;

Bytes AdPrf(const Bytes& secret, const std::string& label, const Bytes& seed, size_t bytes) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    Bytes fullSeed(label.begin(), label.end());
    fullSeed.insert(fullSeed.end(), seed.begin(), seed.end());
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET,
                                          const_cast<u8*>(secret.data()), secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, fullSeed.data(), fullSeed.size()),
        OSSL_PARAM_construct_end()};
    Bytes out(bytes);
    EXPECT_EQ(EVP_KDF_derive(ctx, out.data(), out.size(), params), 1);
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    return out;
}

Bytes AdCat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes AdMessage(u8 type, const Bytes& body) {
    u32 n = u32(body.size());
    return AdCat({type, u8(n >> 16), u8(n >> 8), u8(n)}, body);
}

Bytes AdRecord(u8 type, const Bytes& payload) {
    return AdCat({type, 3, 3, u8(payload.size() >> 8), u8(payload.size())}, payload);
}

struct SentRecord {
    u8 type;
    Bytes payload;
};

std::vector<SentRecord> AdRecords(const Bytes& sent) {
    std::vector<SentRecord> out;
    size_t at = 0;
    while (at + 5 <= sent.size()) {
        size_t n = size_t(sent[at + 3]) << 8 | sent[at + 4];
        out.push_back({sent[at], Bytes(sent.begin() + long(at + 5),
                                       sent.begin() + long(at + 5 + n))});
        at += 5 + n;
    }
    return out;
}

// The login's side: the scripted provider gives the tokens and the session key.
struct AdOwner final : ITlsAdNotify {
    CSspiAuth* auth = nullptr;
    bool callSet = true;
    Bytes premaster;
    void ReceiveServerKeyExchange(ITlsAdSetter* setter, const u8* bytes, u32 length) override {
        TArray<u8> token, key;
        bool done = false;
        if (auth->Step(bytes, length, &token, &done) || auth->GetSessionKey(&key) || !callSet)
            return;
        premaster.resize(32);
        SHA256(key.Ptr(), key.Count(), premaster.data());
        setter->Set(token.Ptr(), token.Count(), premaster.data(), u32(premaster.size()));
    }
    ~AdOwner() { delete auth; }
};

struct DirectoryLogin {
    SspiTesting::Script script;
    std::unique_ptr<SspiTesting::CFakeProvider> provider;
    AdOwner owner;
    CClient client{"localhost", true};
    Bytes serverRandom = Bytes(32, 0x5A);
    Bytes transcript;

    explicit DirectoryLogin(const std::string& name = "CORP\\someone") {
        script.steps = {{{}, {0x4E, 0x54, 1}, SSPI_OK, false},
                        {{0xC0, 0xDE}, {0x4E, 0x54, 3, 3, 3}, SSPI_OK, true}};
        script.sessionKey = Bytes(16, 0x77);
        provider = std::make_unique<SspiTesting::CFakeProvider>(script);
        owner.auth = SspiAuthCreate("NTLM", SSPI_ROLE_CLIENT);
        EXPECT_EQ(owner.auth->AcquireCredentials("CORP", 4, "someone", 7, "pw", 2), 0u);
        TArray<u8> first;
        bool done = false;
        EXPECT_EQ(owner.auth->Step(nullptr, 0, &first, &done), 0u);
        SetupDirectory(client.tls, name.c_str(), first.Ptr(), first.Count(), &owner);
        client.Attach([](const u8*, u32) {});
        client.tls->StartHandshake();
    }

    // ServerHello for 0xFFAD, the server's token, ServerHelloDone.
    void ServerFlight(const Bytes& serverKeyExchange) {
        Bytes hello = AdCat({3, 3}, serverRandom);
        hello = AdCat(hello, {0, 0xFF, 0xAD, 0});
        Bytes messages = AdCat(AdCat(AdMessage(TLS_SERVER_HELLO, hello),
                                 AdMessage(TLS_SERVER_KEY_EXCHANGE, serverKeyExchange)),
                             AdMessage(TLS_SERVER_HELLO_DONE, {}));
        Bytes clientHello = AdRecords(client.socket->sent)[0].payload;
        transcript = AdCat(clientHello, messages);
        Bytes flight = AdRecord(22, messages);
        client.Receive(flight.data(), u32(flight.size()));
    }
};

TEST(TlsAdClient, ExtensionCarriesNameAndToken) {
    DirectoryLogin login;
    Bytes hello = AdRecords(login.client.socket->sent)[0].payload;
    // Suites: only the directory suite.
    size_t at = 4 + 2 + 32;
    at += 1 + hello[at];
    EXPECT_EQ(Bytes(hello.begin() + long(at), hello.begin() + long(at + 4)),
              (Bytes{0, 2, 0xFF, 0xAD}));
    std::string name = "CORP\\someone";
    Bytes expected = AdCat({u8(name.size())}, Bytes(name.begin(), name.end()));
    expected = AdCat(expected, {0, 3, 0x4E, 0x54, 1});
    Bytes extension = AdCat({0xAD, 0xAD, 0, u8(expected.size())}, expected);
    EXPECT_NE(std::search(hello.begin(), hello.end(), extension.begin(), extension.end()),
              hello.end());
}

TEST(TlsAdClient, ProviderTokenGoesOutAndSessionKeyHashIsThePremaster) {
    DirectoryLogin login;
    login.ServerFlight({0xC0, 0xDE});
    ASSERT_TRUE(login.client.errors.empty());
    std::vector<SentRecord> sent = AdRecords(login.client.socket->sent);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[1].type, 22);
    EXPECT_EQ(sent[1].payload, AdMessage(TLS_CLIENT_KEY_EXCHANGE, {0x4E, 0x54, 3, 3, 3}));
    EXPECT_EQ(sent[2].type, 20);
    EXPECT_EQ(login.provider->last->inputs[1], (Bytes{0xC0, 0xDE}));

    // The Finished decrypts and verifies under keys from SHA-256(session key).
    Bytes premaster(32);
    SHA256(login.script.sessionKey.data(), login.script.sessionKey.size(), premaster.data());
    Bytes hello = sent[0].payload;
    Bytes clientRandom(hello.begin() + 6, hello.begin() + 38);
    Bytes master = AdPrf(premaster, "master secret", AdCat(clientRandom, login.serverRandom), 48);
    Bytes block = AdPrf(master, "key expansion", AdCat(login.serverRandom, clientRandom), 104);
    Bytes macKey(block.begin(), block.begin() + 20);
    Bytes key(block.begin() + 40, block.begin() + 72);
    const Bytes& record = sent[3].payload;
    ASSERT_EQ(record.size() % 16, 0u);
    Bytes plain(record.size());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), record.data());
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0;
    EVP_DecryptUpdate(ctx, plain.data(), &n, record.data() + 16, int(record.size() - 16));
    EVP_CIPHER_CTX_free(ctx);
    plain.resize(size_t(n));
    ASSERT_FALSE(plain.empty());
    size_t pad = plain.back();
    ASSERT_GE(plain.size(), pad + 1 + 20 + 16);
    Bytes content(plain.begin(), plain.end() - long(pad + 1 + 20));
    Bytes mac(plain.end() - long(pad + 1 + 20), plain.end() - long(pad + 1));
    Bytes macInput = AdCat(Bytes(8, 0), {22, 3, 3, 0, u8(content.size())});
    macInput = AdCat(macInput, content);
    u8 expectedMac[20];
    unsigned macBytes = 0;
    HMAC(EVP_sha1(), macKey.data(), int(macKey.size()), macInput.data(), macInput.size(),
         expectedMac, &macBytes);
    EXPECT_EQ(mac, Bytes(expectedMac, expectedMac + 20));
    Bytes transcript = AdCat(login.transcript, sent[1].payload);
    Bytes digest(32);
    SHA256(transcript.data(), transcript.size(), digest.data());
    EXPECT_EQ(content, AdMessage(TLS_FINISHED, AdPrf(master, "client finished", digest, 12)));
}

TEST(TlsAdClient, OwnerThatNeverSetsEndsWithFatalAlert) {
    {
        DirectoryLogin login;
        login.owner.callSet = false;
        login.ServerFlight({0xC0, 0xDE});
        EXPECT_EQ(login.client.errors, std::vector<u32>{47});
        EXPECT_EQ(login.client.socket->sentTypes, (std::vector<u8>{22, 21}));
        EXPECT_TRUE(login.client.socket->Closed());
    }
    {
        // The provider refuses the server's token: no Set either.
        DirectoryLogin login;
        login.ServerFlight({0xBA, 0xD0});
        EXPECT_EQ(login.client.errors, std::vector<u32>{47});
        EXPECT_EQ(login.client.socket->sentTypes, (std::vector<u8>{22, 21}));
    }
}

TEST(TlsAdClient, NameOf256CharactersAsserts) {
    CClient client("localhost", true);
    AdOwner owner;
    std::string name(256, 'n');
    const u8 token[1] = {1};
    EXPECT_ASSERT(SetupDirectory(client.tls, name.c_str(), token, 1, &owner),
                  "length <= vector.max");
    name.resize(255);
    SetupDirectory(client.tls, name.c_str(), token, 1, &owner);
}

}  // namespace
