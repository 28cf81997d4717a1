#define OPENSSL_SUPPRESS_DEPRECATED
#include "Services/TlsSrp/Testing/TlsSrpTesting.h"

#include "Services/Crypt/Crypt.h"
#include "Services/Srp/Srp.h"
#include "Services/Srp2/Srp2.h"
#include "Services/TlsSrp/TlsSrpFactory.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/sha.h>
#include <openssl/srp.h>
#include <openssl/ssl.h>

#include <gtest/gtest.h>

namespace TlsSrpTesting {

void RegisterSuite(CTls* connection, u16 suite, ETlsSrpVersion version, const char* user,
                   const char* password, TlsRandomProc random) {
    ITlsKeyExchangeFactory* factory = nullptr;
    if (version == TLS_SRP_VERSION_SRP6) {
        CSrp* srp = new CSrp(random);
        srp->SetCredentials(user, password);
        factory = TlsSrpFactoryCreate(srp, nullptr);
    } else {
        CSrp2* srp2 = new CSrp2(random);
        if (version == TLS_SRP_VERSION_SRP6A) {
            srp2->SetCredentials(user, password);
        } else {
            u8 legacy[20];
            CryptPasswordHash(legacy, user, password, 0xFFFFFFFF);
            srp2->SetCredentials(user, reinterpret_cast<const char*>(legacy), sizeof(legacy));
        }
        factory = TlsSrpFactoryCreate(nullptr, srp2);
    }
    TlsSrpAddExtension(connection, user);
    connection->AddCipherSuite(suite, factory, TlsCipherAes128Cbc(), TlsMacSha1());
    factory->Release();
}

static int UserCallback(SSL* s, int* ad, void*) {
    auto* server = static_cast<CSrpServer*>(SSL_get_app_data(s));
    const char* name = SSL_get_srp_username(s);
    auto it = name ? server->users.find(name) : server->users.end();
    if (it == server->users.end()) {
        *ad = SSL_AD_UNKNOWN_PSK_IDENTITY;
        return SSL3_AL_FATAL;
    }
    if (it->second.hash.empty()) {
        std::string verifierName = it->second.verifierName;
        std::string password = it->second.password;
        return SSL_set_srp_server_param_pw(s, verifierName.data(), password.data(), "1024") == 1
                   ? SSL_ERROR_NONE
                   : SSL3_AL_FATAL;
    }
    SRP_gN* gN = SRP_get_default_gN("1024");
    u8 salt[16];
    for (u32 i = 0; i < sizeof(salt); ++i)
        salt[i] = u8(0x40 + i);
    u8 x[SHA_DIGEST_LENGTH];
    SHA_CTX sha;
    SHA1_Init(&sha);
    SHA1_Update(&sha, salt, sizeof(salt));
    SHA1_Update(&sha, it->second.hash.data(), it->second.hash.size());
    SHA1_Final(x, &sha);
    BIGNUM* bx = BN_bin2bn(x, sizeof(x), nullptr);
    BIGNUM* v = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    BN_mod_exp(v, gN->g, bx, gN->N, ctx);
    BIGNUM* bs = BN_bin2bn(salt, sizeof(salt), nullptr);
    int ok = SSL_set_srp_server_param(s, gN->N, gN->g, bs, v, nullptr);
    BN_free(bs);
    BN_free(v);
    BN_free(bx);
    BN_CTX_free(ctx);
    return ok == 1 ? SSL_ERROR_NONE : SSL3_AL_FATAL;
}

static void InfoCallback(const SSL* s, int where, int value) {
    auto* server = static_cast<CSrpServer*>(SSL_get_app_data(s));
    if (where & SSL_CB_ALERT) {
        if (where & SSL_CB_READ)
            server->lastAlertReceived = value & 0xFF;
        else
            server->lastAlertSent = value & 0xFF;
    }
}

CSrpServer::CSrpServer(const std::string& cipher, bool tickets) {
    m_ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(m_ctx, TLS1_2_VERSION);
    SSL_CTX_set_security_level(m_ctx, 0);
    EXPECT_EQ(SSL_CTX_set_cipher_list(m_ctx, (cipher + ":@SECLEVEL=0").c_str()), 1);
    if (!tickets)
        SSL_CTX_set_options(m_ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_srp_username_callback(m_ctx, UserCallback);
    SSL_CTX_set_info_callback(m_ctx, InfoCallback);
    Restart();
}

void CSrpServer::Restart() {
    if (ssl)
        SSL_free(ssl);
    ssl = SSL_new(m_ctx);
    SSL_set_app_data(ssl, this);
    SSL_set_bio(ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_accept_state(ssl);
    lastAlertSent = lastAlertReceived = -1;
    received.clear();
}

bool CSrpServer::SessionReused() const {
    return SSL_session_reused(ssl) == 1;
}

CSrpServer::~CSrpServer() {
    SSL_free(ssl);
    SSL_CTX_free(m_ctx);
}

void CSrpServer::AddPassword(const std::string& user, const std::string& verifierName,
                             const std::string& password) {
    users[user] = User{verifierName, password, {}};
}

void CSrpServer::AddHash(const std::string& user, const std::vector<u8>& hash) {
    users[user] = User{"", "", hash};
}

bool Exchange(const std::function<void(const u8*, u32)>& toClient, CSrpServer* server,
              std::vector<u8>* toServer, const std::function<bool()>& done,
              const std::function<void(std::vector<u8>*)>& filter) {
    for (int round = 0; round < 100 && !done(); ++round) {
        bool moved = false;
        if (!toServer->empty()) {
            std::vector<u8> bytes;
            bytes.swap(*toServer);
            server->Feed(bytes.data(), u32(bytes.size()));
            moved = true;
        }
        if (!server->Step().empty())
            moved = true;
        std::vector<u8> out = server->Take();
        if (!out.empty()) {
            if (filter)
                filter(&out);
            toClient(out.data(), u32(out.size()));
            moved = true;
        }
        if (!moved)
            break;
    }
    return done();
}

}  // namespace TlsSrpTesting
