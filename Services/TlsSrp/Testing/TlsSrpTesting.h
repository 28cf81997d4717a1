// Services/TlsSrp/Testing/TlsSrpTesting.h
// Test support of the TLS-SRP key exchange: a libssl SRP server on a memory-BIO pair (TLS 1.2,
// RFC 5054's 1,024-bit group), and a seam registering one flavour under any suite number, so
// the private suites can meet libssl under 0xC01D.
#pragma once

#include "Core/Basics/Types.h"
#include "Services/Tls/Tls.h"
#include "Services/TlsRsa/Testing/TlsRsaTesting.h"
#include "Services/TlsSrp/TlsSrpClient.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace TlsSrpTesting {

// Registers extension 12 and one suite (AES-128-CBC, HMAC-SHA1) served by the flavour given,
// from a password (flavour 2: the legacy hash of it).
void RegisterSuite(CTls* connection, u16 suite, ETlsSrpVersion version, const char* user,
                   const char* password, TlsRandomProc random);

class CSrpServer : public TlsTesting::CMemSsl {
public:
    explicit CSrpServer(const std::string& cipher = "SRP-AES-256-CBC-SHA:SRP-AES-128-CBC-SHA",
                        bool tickets = false);
    ~CSrpServer();
    // A user known by password, libssl deriving the verifier from verifierName (the client
    // hashes the lower-cased name), or by the 20-byte SRP-6a hash H, x = SHA-1(salt || H).
    void AddPassword(const std::string& user, const std::string& verifierName,
                     const std::string& password);
    void AddHash(const std::string& user, const std::vector<u8>& hash);

    // A new server connection on the same context (its ticket keys), for a resumption.
    void Restart();
    bool SessionReused() const;
    int lastAlertSent = -1;      // the alert description the server sent
    int lastAlertReceived = -1;  // and the one it received

    struct User {
        std::string verifierName;
        std::string password;
        std::vector<u8> hash;
    };
    std::map<std::string, User> users;

private:
    SSL_CTX* m_ctx = nullptr;
};

// Moves bytes between a client (its sink appends to toServer) and the server until done() or
// nothing moves. filter may change each piece the server sends.
bool Exchange(const std::function<void(const u8*, u32)>& toClient, CSrpServer* server,
              std::vector<u8>* toServer, const std::function<bool()>& done,
              const std::function<void(std::vector<u8>*)>& filter = nullptr);

}  // namespace TlsSrpTesting
