// Services/TlsRsa/Testing/TlsRsaTesting.h
// Test support of the TLS client with the RSA key exchange: certificate chains made with the
// openssl tool, an `openssl s_server` peer on loopback, a libssl server on a memory-BIO pair, and
// a client harness that owns a connection and records what it reports.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Platform/Socket.h"
#include "Services/Tls/Tls.h"
#include "Services/TlsRsa/TrClient.h"
#include "Services/ZantrelSocket/ZantrelSocket.h"

#include "Testing/Testing.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace TlsTesting {

// An RSA private key (PEM) of the given size, made in this process the first time an index is
// asked for and handed out again after that: key generation was most of these tests' time.
// Different indexes give different keys.
const std::string& TestRsaKeyPem(u32 bits, u32 index);

// Certificates in a temporary folder: "<name>.pem", "<name>.key", "<name>.der". Every certificate
// of a chain has its own key (the chain's n-th certificate gets TestRsaKeyPem's n-th key), so a
// check that takes the wrong certificate's key still fails.
class CChain {
public:
    // bits: the size of every key of the chain unless MakeCert names one. A peer at the default
    // security level (`openssl s_server`) needs 2,048; checks of the chain itself do not.
    explicit CChain(u32 bits = 2048) : m_bits(bits) {}

    // A self-signed SHA-1 CA, valid for ten years. ext: extra -addext lines.
    void MakeRoot(const std::string& name, const std::string& subject,
                  const std::string& ext = "basicConstraints=critical,CA:TRUE\n"
                                           "keyUsage=critical,keyCertSign,cRLSign\n");
    // A certificate signed by issuer with the extension lines given. With start/end ("YYMMDD
    // HHMMSSZ" forms for `openssl ca`) the dates are explicit; else valid from now for 30 days.
    void MakeCert(const std::string& name, const std::string& issuer, const std::string& subject,
                  const std::string& ext, const std::string& start = "",
                  const std::string& end = "", u32 bits = 0);
    // The server certificate for host "localhost" signed by issuer.
    void MakeServer(const std::string& name, const std::string& issuer,
                    const std::string& ext = "subjectAltName=DNS:localhost\n"
                                             "keyUsage=critical,digitalSignature,keyEncipherment\n"
                                             "basicConstraints=CA:FALSE\n") {
        MakeCert(name, issuer, "/CN=localhost", ext);
    }
    // Concatenates PEM files (a chain file for -cert_chain).
    std::string Bundle(const std::string& name, const std::vector<std::string>& parts);
    // Flips a byte of the certificate's signature and writes it back as PEM.
    void BreakSignature(const std::string& name);
    std::vector<u8> Der(const std::string& name);
    // Installs the named certificates' subjects and keys as the trusted issuers.
    void Trust(const std::vector<std::string>& names);
    std::string Path(const std::string& file) const { return m_dir.File(file); }

    ~CChain();

private:
    // Writes "<name>.key", the chain's next key of that size; returns its path.
    std::string NextKey(const std::string& name, u32 bits);

private:
    Testing::CTempDir m_dir;
    std::vector<std::vector<u8>> m_trustedDer;
    std::vector<TrTrustedIssuer> m_rows;
    std::vector<std::vector<u8>> m_keys;
    u32 m_serial = 1000;
    std::map<std::string, std::vector<u8>> m_der;
    u32 m_nextKey = 0;
    u32 m_bits;
};

// `openssl s_server` on a free loopback port, its standard input held open.
class CServerProcess {
public:
    // args: everything after "s_server -accept 127.0.0.1:PORT".
    explicit CServerProcess(const std::vector<std::string>& args);
    ~CServerProcess();
    u16 Port() const { return m_port; }
    bool Started() const { return m_port != 0; }
    // What the server printed so far.
    std::string Output();

private:
    bool Start(const std::vector<std::string>& args);
    int m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    u16 m_port = 0;
    std::string m_output;
};

// The raw socket the connection writes to: a sink function; records each Send.
class CSinkSocket final : public ISocket {
public:
    explicit CSinkSocket(std::function<void(const u8*, u32)> sink) : m_sink(std::move(sink)) {}
    u32 Release() override { return 1; }
    void AddRef() override {}
    u32 GetRefCount() const override { return 1; }
    void Close() override { m_closed.store(true); }
    void SetNagling(bool) override {}
    bool SendV(u32 count, const SocketBuf* buffers) override;
    bool Send(u32 bytes, const void* data) override;
    bool SendWithNotify(ISocketSendNotify*, u32, const void*) override { return false; }
    bool Duplicate(TArray<u8>*, u32) override { return false; }
    void CloseDuplicated() override {}

    bool Closed() const { return m_closed.load(); }
    // The content type of each record sent, in order (one record per Send).
    std::vector<u8> sentTypes;
    std::vector<u8> sent;

private:
    std::function<void(const u8*, u32)> m_sink;
    std::atomic<bool> m_closed{false};
};

// The owner of a client connection, and the socket front end's notify it hands data to.
class CClient final : public ITlsNotify, public IZantrelSocketNotify {
public:
    // Creates the connection with the system random source; SetupRsa for host unless noRsa.
    explicit CClient(const char* host = "localhost", bool noRsa = false);
    ~CClient();

    CTls* tls = nullptr;
    std::unique_ptr<CSinkSocket> socket;

    // Attaches a socket writing to sink (SetSocket with the front end's reference).
    void Attach(std::function<void(const u8*, u32)> sink);
    // Bytes from the peer.
    void Receive(const u8* data, u32 bytes);
    // Application data through the filter, as the front end writes it.
    void Write(const std::string& text);
    void Disconnect();

    // What the connection reported.
    std::vector<std::string> events;
    bool complete = false;
    u16 suite = 0;
    std::string received;
    std::vector<u32> errors;  // descriptions of local failures
    std::vector<std::pair<u32, u32>> alerts;  // level, description
    bool disconnected = false;
    bool dataSentBeforeComplete = false;  // application data was on the wire at completion
    bool sendAlerts = true;               // the default OnError

    // ITlsNotify
    void OnAlert(CTls* connection, u32 level, u32 description) override;
    void OnError(CTls* connection, const TlsAlert& alert) override;
    void OnHandshakeComplete(CTls* connection, u16 suite) override;
    void OnDisconnected(CTls* connection) override;
    // IZantrelSocketNotify
    bool OnConnected(CZantrelSocket*, const ZantrelConnectRecord*) override { return true; }
    void OnConnectFailed(const ZantrelConnectRecord*) override {}
    u32 OnAccept(CZantrelSocket*, const ZantrelAcceptRecord*) override { return 0; }
    void OnDisconnected(CZantrelSocket*) override { disconnected = true; }
    bool OnReceive(CZantrelSocket*, u32 bytes, const u8* data, u32* consumed) override;

private:
    bool m_attached = false;
};

// A TCP connection from a client to a port, pumped on the calling thread.
class CTcpLink {
public:
    CTcpLink(CClient* client, u16 port);
    ~CTcpLink();
    bool Connected() const { return m_fd >= 0; }
    // Reads and feeds the client until done() or the peer closes (then the client sees the
    // disconnect) or 20 s pass; returns done().
    bool PumpUntil(const std::function<bool()>& done);
    // Sees (and may change) each piece read from the server before the client gets it, with the
    // stream offset of its first byte: a byte-flipping proxy on the link.
    std::function<void(u64 offset, u8* data, u32 bytes)> tamper;
    u64 ReceivedBytes() const { return m_received; }

private:
    CClient* m_client;
    int m_fd = -1;
    u64 m_received = 0;
};

// A libssl server on a memory-BIO pair; bytes move only when the test pumps them.
// The server side of a libssl connection over a memory-BIO pair, stepped by the test.
class CMemSsl {
public:
    SSL* ssl = nullptr;
    // Bytes for the server (from the client), and what the server has written so far.
    void Feed(const u8* data, u32 bytes);
    std::vector<u8> Take();
    // Runs the server's handshake or read as far as the bytes allow; returns its plaintext.
    std::string Step();
    bool HandshakeDone() const;
    int Write(const std::string& data);
    // The plaintext the server has read.
    std::string received;
};

class CMemServer : public CMemSsl {
public:
    // cert/key/chain: PEM files. cipher: an OpenSSL cipher list. tickets: issue tickets.
    CMemServer(const std::string& cert, const std::string& key, const std::string& chain,
               const std::string& cipher = "AES128-SHA:AES256-SHA:AES128-SHA256:AES256-SHA256",
               bool tickets = false);
    ~CMemServer();
    // The server's write keys, to make records a real server would not send.
    void ServerWriteKeys(std::vector<u8>* macKey, std::vector<u8>* key, u32 macBytes,
                         u32 keyBytes);
    // The last alert the server received (-1 none).
    int lastAlert = -1;

private:
    SSL_CTX* m_ctx = nullptr;
};

// Moves bytes between a client and a memory server until done() or nothing moves.
// filter (optional) may change or cut each piece the server sends before the client gets it.
bool Exchange(CClient* client, CMemServer* server, std::vector<u8>* toServer,
              const std::function<bool()>& done,
              const std::function<void(std::vector<u8>*)>& filter = nullptr);

}  // namespace TlsTesting
