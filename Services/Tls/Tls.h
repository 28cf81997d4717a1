// Services/Tls/Tls.h
// The TLS 1.2 client: a counted connection that fills the socket front end's security filter
// slot, runs the client handshake as a table-driven state machine and protects application data.
// Key exchanges register cipher suites with a factory; extensions register handlers.
//
// Rules
// - One thread: the socket front end's (SetSocket, Write, OnReceive, OnDisconnect), the owner's
//   calls and the handshake timer are not locked here; only the reference count is interlocked.
// - The owner creates the connection (one reference) and hands it to the socket front end with
//   SetFilter(GetSocketSecurity()) after an AddRef; the front end releases that reference when
//   it ends or takes another filter. Registered extension handlers are owned by the connection.
// - Bytes from the peer never assert: every failure becomes a fatal alert through Fail, which
//   stops reading, tells the owner (whose default sends the alert) and closes the socket.
//   Calls out of order, a suite registered twice or a message sent out of order assert.
// - Kept because the portal speaks them: CBC with MAC-then-encrypt; RSA key exchange with
//   SHA-1-signed chains checked against a built-in issuer table, without revocation; no SNI,
//   signature_algorithms, renegotiation_info or extended master secret. Trust anchors should
//   have keys of 2,048 bits or more.
#pragma once

#include "Core/Basics/Types.h"
#include "Services/Tls/TlsRecord.h"

class CTls;
class CZantrelSocket;
class ISocketSecurity;
class IZantrelSocketNotify;
class ISocket;

constexpr u32 TLS_MASTER_SECRET_LENGTH = 48;
constexpr u32 TLS_SESSION_ID_LENGTH = 32;
constexpr u32 TLS_RANDOM_LENGTH = 32;
constexpr u32 TLS_FINISHED_LENGTH = 12;
constexpr u32 TLS_HANDSHAKE_TIMEOUT_MS = 60000;

// Handshake message types.
enum : u8 {
    TLS_HELLO_REQUEST = 0,
    TLS_CLIENT_HELLO = 1,
    TLS_SERVER_HELLO = 2,
    TLS_NEW_SESSION_TICKET = 4,
    TLS_CERTIFICATE = 11,
    TLS_SERVER_KEY_EXCHANGE = 12,
    TLS_CERTIFICATE_REQUEST = 13,
    TLS_SERVER_HELLO_DONE = 14,
    TLS_CERTIFICATE_VERIFY = 15,
    TLS_CLIENT_KEY_EXCHANGE = 16,
    TLS_FINISHED = 20,
};

enum ETlsHandshakeStep : u32 {
    HANDSHAKE_STEP_CLIENT_HELLO = 0,
    HANDSHAKE_STEP_SERVER_HELLO = 1,
    HANDSHAKE_STEP_SERVER_CERTIFICATE = 2,
    HANDSHAKE_STEP_SERVER_KEY_EXCHANGE = 3,
    HANDSHAKE_STEP_CERTIFICATE_REQUEST = 4,
    HANDSHAKE_STEP_SERVER_HELLO_DONE = 5,
    HANDSHAKE_STEP_CLIENT_CERTIFICATE = 6,
    HANDSHAKE_STEP_CLIENT_KEY_EXCHANGE = 7,
    HANDSHAKE_STEP_CERTIFICATE_VERIFY = 8,
    HANDSHAKE_STEP_CLIENT_CHANGE_CIPHER_SPEC = 9,
    HANDSHAKE_STEP_CLIENT_FINISHED = 10,
    HANDSHAKE_STEP_SERVER_CHANGE_CIPHER_SPEC = 11,
    HANDSHAKE_STEP_SERVER_FINISHED = 12,
    HANDSHAKE_STEP_RESUME_SERVER_FINISHED = 14,
    HANDSHAKE_STEP_RESUME_CLIENT_CHANGE_CIPHER_SPEC = 15,
    HANDSHAKE_STEP_RESUME_CLIENT_FINISHED = 16,
    HANDSHAKE_STEP_COMPLETE = 17,
};

// Fills count bytes with random data (CryptRandomBytes fits).
using TlsRandomProc = void (*)(u32 count, u8* buffer);

struct TlsAlert {
    u32 level;        // TLS_ALERT_LEVEL_FATAL
    u32 description;
    const char* file;
    u32 line;
};
#define TLS_ALERT(description) TlsAlert{TLS_ALERT_LEVEL_FATAL, (description), __FILE__, __LINE__}

// ---------------------------------------------------------------------------------------------
// Interfaces of the owner, the key exchanges and the extensions
// ---------------------------------------------------------------------------------------------
class ITlsNotify {
public:
    virtual void OnAlert(CTls* connection, u32 level, u32 description) {
        (void)connection, (void)level, (void)description;
    }
    // A local failure. The default sends the alert to the peer.
    virtual void OnError(CTls* connection, const TlsAlert& alert);
    // The client key exchange is sent and the keys derived. The default calls BeginFinish.
    virtual void OnKeyExchangeDone(CTls* connection);
    virtual void OnHandshakeComplete(CTls* connection, u16 suite) { (void)connection, (void)suite; }
    virtual void OnDisconnected(CTls* connection) { (void)connection; }

protected:
    ~ITlsNotify() = default;
};

// The key exchange of one handshake. Each returns true when it handled the message.
class ITlsHandshakeNotify {
public:
    virtual bool OnServerKeyExchange(CTls* connection, CTlsReader* reader) = 0;
    virtual bool OnServerHelloDone(CTls* connection, CTlsReader* reader) = 0;
    virtual bool OnHandshakeMessage(CTls* connection, u8 type, CTlsReader* reader) = 0;
    virtual void Release() = 0;

protected:
    ~ITlsHandshakeNotify() = default;
};

class ITlsKeyExchangeFactory {
public:
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    virtual ITlsHandshakeNotify* Create() = 0;

protected:
    ~ITlsKeyExchangeFactory() = default;
};

class ITlsCipherFactory {
public:
    virtual u32 KeyBytes() const = 0;
    // A CBC cipher keyed with key.
    virtual CKey* Create(const u8* key, u32 bytes) = 0;

protected:
    ~ITlsCipherFactory() = default;
};

class ITlsMacFactory {
public:
    virtual u32 DigestBytes() const = 0;
    virtual CCryptHmac* Create() = 0;

protected:
    ~ITlsMacFactory() = default;
};

// The four suite factories; they live as long as the process.
ITlsCipherFactory* TlsCipherAes128Cbc();
ITlsCipherFactory* TlsCipherAes256Cbc();
ITlsMacFactory* TlsMacSha1();
ITlsMacFactory* TlsMacSha256();

class ITlsExtension {
public:
    virtual ~ITlsExtension() = default;
    // True only for a message of the handler's own type that it read.
    virtual bool OnHandshakeMessage(u8 type, CTlsReader* reader) = 0;
    // Before the ClientHello is built; may call AddExtensionData.
    virtual void OnClientHello() = 0;
    // Must call NextExtension (or FinishNow) on the connection when done.
    virtual void OnMasterSecret(u16 suite, u8 compression, const u8* masterSecret, u32 bytes) = 0;
};

// ---------------------------------------------------------------------------------------------
// The connection
// ---------------------------------------------------------------------------------------------
class CTls {
public:
    // Asserts "m_refCount.count"; the last reference destroys the connection.
    virtual u32 Release() = 0;
    virtual void AddRef() = 0;
    virtual u32 GetRefCount() const = 0;

    virtual ISocketSecurity* GetSocketSecurity() = 0;
    virtual void SendHandshakeMessage(u8 type, const u8* body, u32 bytes) = 0;
    virtual void SetPreMasterSecret(const u8* secret, u32 bytes) = 0;
    virtual void Fail(const TlsAlert& alert) = 0;
    virtual void SendAlert(const TlsAlert& alert) = 0;
    virtual void BeginFinish() = 0;
    virtual void NextExtension() = 0;
    virtual void FinishNow() = 0;
    // A null key-exchange factory: the suite serves only a resumed session.
    virtual void AddCipherSuite(u16 suite, ITlsKeyExchangeFactory* keyExchange,
                                ITlsCipherFactory* cipher, ITlsMacFactory* mac) = 0;
    virtual void AddExtensionData(u16 type, const u8* data, u32 bytes) = 0;
    // The connection owns the handler from now on.
    virtual void RegisterExtension(u16 type, ITlsExtension* handler) = 0;
    virtual void GetVersion(u8* major, u8* minor) const = 0;
    virtual void StartHandshake() = 0;
    virtual void SetSession(const u8* sessionId, u32 sessionIdBytes, const u8* masterSecret,
                            u32 masterSecretBytes) = 0;
    virtual void Continue() = 0;
    virtual u32 GetHandshakeStep() const = 0;

protected:
    virtual ~CTls() = default;
};

// A client connection with one reference.
CTls* TlsClientCreate(ITlsNotify* owner, TlsRandomProc random);
