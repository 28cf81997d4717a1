#include "Services/TlsRsa/Testing/TlsRsaTesting.h"

#include "Services/Crypt/Crypt.h"
#include "Services/Crypt/Testing/CryptTestSupport.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

extern char** environ;

namespace TlsTesting {

using CryptTesting::Shell;

// ---------------------------------------------------------------------------------------------
// Chains
// ---------------------------------------------------------------------------------------------
const std::string& TestRsaKeyPem(u32 bits, u32 index) {
    static std::mutex s_lock;
    static std::map<std::pair<u32, u32>, std::string> s_keys;
    std::lock_guard<std::mutex> hold(s_lock);
    std::string& pem = s_keys[{bits, index}];
    if (pem.empty()) {
        EVP_PKEY* key = EVP_RSA_gen(bits);
        BIO* out = BIO_new(BIO_s_mem());
        if (key && out && PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr)) {
            char* data = nullptr;
            long length = BIO_get_mem_data(out, &data);
            pem.assign(data, size_t(length));
        }
        BIO_free(out);
        EVP_PKEY_free(key);
        EXPECT_FALSE(pem.empty()) << "RSA key generation failed (" << bits << " bits)";
    }
    return pem;
}

std::string CChain::NextKey(const std::string& name, u32 bits) {
    m_der.erase(name);  // a certificate made again
    m_dir.WriteFile(name + ".key", TestRsaKeyPem(bits ? bits : m_bits, m_nextKey++));
    return Path(name + ".key");
}

void CChain::MakeRoot(const std::string& name, const std::string& subject,
                      const std::string& ext) {
    std::string args;
    size_t at = 0;
    while (at < ext.size()) {
        size_t end = ext.find('\n', at);
        if (end == std::string::npos)
            end = ext.size();
        if (end > at)
            args += " -addext '" + ext.substr(at, end - at) + "'";
        at = end + 1;
    }
    Shell("openssl req -x509 -sha1 -key " + NextKey(name, 0) + " -out " +
          Path(name + ".pem") + " -days 3650 -subj '" + subject + "'" + args + " 2>/dev/null");
}

void CChain::MakeCert(const std::string& name, const std::string& issuer,
                      const std::string& subject, const std::string& ext,
                      const std::string& start, const std::string& end, u32 bits) {
    m_dir.WriteFile(name + ".ext", ext);
    Shell("openssl req -new -key " + NextKey(name, bits) + " -out " + Path(name + ".csr") +
          " -subj '" + subject + "' 2>/dev/null");
    if (start.empty()) {
        Shell("openssl x509 -req -sha1 -in " + Path(name + ".csr") + " -CA " +
              Path(issuer + ".pem") + " -CAkey " + Path(issuer + ".key") + " -set_serial " +
              std::to_string(++m_serial) + " -days 30 -out " + Path(name + ".pem") +
              " -extfile " + Path(name + ".ext") + " 2>/dev/null");
        return;
    }
    m_dir.WriteFile("index.txt", "");
    m_dir.WriteFile("serial", std::to_string(++m_serial) + "\n");
    m_dir.WriteFile("ca.cnf", "[ca]\ndefault_ca=d\n[d]\ndatabase=" + Path("index.txt") +
                                  "\nnew_certs_dir=" + m_dir.Path() + "\nserial=" +
                                  Path("serial") +
                                  "\ndefault_md=sha1\npolicy=p\nunique_subject=no\n"
                                  "[p]\ncommonName=supplied\n");
    Shell("openssl ca -batch -config " + Path("ca.cnf") + " -cert " + Path(issuer + ".pem") +
          " -keyfile " + Path(issuer + ".key") + " -in " + Path(name + ".csr") + " -out " +
          Path(name + ".pem") + " -startdate " + start + " -enddate " + end + " -extfile " +
          Path(name + ".ext") + " -notext 2>/dev/null");
}

std::string CChain::Bundle(const std::string& name, const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts)
        text += m_dir.ReadFile(part + ".pem");
    m_dir.WriteFile(name + ".pem", text);
    return Path(name + ".pem");
}

std::vector<u8> CChain::Der(const std::string& name) {
    // Kept per name: Trust asks again for every row of a table.
    auto cached = m_der.find(name);
    if (cached != m_der.end())
        return cached->second;
    Shell("openssl x509 -in " + Path(name + ".pem") + " -outform DER -out " + Path(name + ".der"));
    std::string bytes = m_dir.ReadFile(name + ".der");
    return m_der[name] = std::vector<u8>(bytes.begin(), bytes.end());
}

void CChain::BreakSignature(const std::string& name) {
    std::vector<u8> der = Der(name);
    der[der.size() - 10] ^= 0x01;  // inside the signature bit string, the last element
    m_der[name] = der;
    m_dir.WriteFile(name + ".der", std::string(der.begin(), der.end()));
    Shell("openssl x509 -inform DER -in " + Path(name + ".der") + " -out " + Path(name + ".pem"));
}

void CChain::Trust(const std::vector<std::string>& names) {
    m_trustedDer.clear();
    m_rows.clear();
    for (const std::string& name : names)
        m_trustedDer.push_back(Der(name));
    for (const std::vector<u8>& der : m_trustedDer) {
        TrCertificate cert;
        EXPECT_TRUE(ParseCertificate(der.data(), u32(der.size()), &cert));
        m_rows.push_back(TrTrustedIssuer{cert.subject, cert.subjectBytes, cert.publicKey,
                                         cert.publicKeyBits / 8});
    }
    TrSetTrustedIssuers(m_rows.data(), u32(m_rows.size()));
}

CChain::~CChain() {
    TrSetTrustedIssuers(nullptr, 0);
}

// ---------------------------------------------------------------------------------------------
// s_server
// ---------------------------------------------------------------------------------------------
static u16 FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

CServerProcess::CServerProcess(const std::vector<std::string>& args) {
    for (int attempt = 0; attempt < 5 && !m_port; ++attempt)
        Start(args);
    EXPECT_NE(m_port, 0) << m_output;
}

bool CServerProcess::Start(const std::vector<std::string>& args) {
    u16 port = FreePort();
    std::vector<std::string> argv = {"openssl", "s_server", "-accept",
                                     "127.0.0.1:" + std::to_string(port)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC))
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (rc) {
        close(in[1]);
        close(out[0]);
        return false;
    }
    m_pid = pid;
    m_stdin = in[1];
    m_stdout = out[0];
    m_output.clear();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p = {m_stdout, POLLIN, 0};
        if (poll(&p, 1, 200) > 0) {
            char buf[4096];
            ssize_t n = read(m_stdout, buf, sizeof(buf));
            if (n <= 0)
                break;
            m_output.append(buf, size_t(n));
            if (m_output.find("ACCEPT") != std::string::npos) {
                m_port = port;
                return true;
            }
        }
    }
    // It did not come up (the port was taken, or a bad argument): clear up for another try.
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
    close(m_stdin);
    close(m_stdout);
    m_pid = m_stdin = m_stdout = -1;
    return false;
}

std::string CServerProcess::Output() {
    if (m_stdout >= 0) {
        pollfd p = {m_stdout, POLLIN, 0};
        while (poll(&p, 1, 0) > 0) {
            char buf[4096];
            ssize_t n = read(m_stdout, buf, sizeof(buf));
            if (n <= 0)
                break;
            m_output.append(buf, size_t(n));
        }
    }
    return m_output;
}

CServerProcess::~CServerProcess() {
    if (m_pid > 0) {
        close(m_stdin);
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        close(m_stdout);
    }
}

// ---------------------------------------------------------------------------------------------
// Sink socket and client
// ---------------------------------------------------------------------------------------------
bool CSinkSocket::Send(u32 bytes, const void* data) {
    const u8* p = static_cast<const u8*>(data);
    if (bytes)
        sentTypes.push_back(p[0]);
    sent.insert(sent.end(), p, p + bytes);
    if (!m_closed.load())
        m_sink(p, bytes);
    return !m_closed.load();
}

bool CSinkSocket::SendV(u32 count, const SocketBuf* buffers) {
    for (u32 i = 0; i < count; ++i)
        Send(buffers[i].bytes, buffers[i].data);
    return true;
}

static void SystemRandom(u32 count, u8* buffer) {
    CryptRandomBytes(count, buffer);
}

CClient::CClient(const char* host, bool noRsa) {
    tls = TlsClientCreate(this, SystemRandom);
    if (!noRsa)
        SetupRsa(tls, SystemRandom, host);
}

CClient::~CClient() {
    if (m_attached && !disconnected)
        Disconnect();
    if (m_attached)
        tls->Release();  // the front end's reference
    if (tls)
        tls->Release();
}

void CClient::Attach(std::function<void(const u8*, u32)> sink) {
    socket = std::make_unique<CSinkSocket>(std::move(sink));
    tls->AddRef();  // the front end's reference, dropped when the client goes
    tls->GetSocketSecurity()->SetSocket(nullptr, this, socket.get());
    m_attached = true;
}

void CClient::Receive(const u8* data, u32 bytes) {
    u32 consumed = 0;
    tls->GetSocketSecurity()->OnReceive(this, nullptr, bytes, data, &consumed);
    EXPECT_EQ(consumed, bytes);
}

void CClient::Write(const std::string& text) {
    SocketBuf buffer{u32(text.size()), text.data()};
    EXPECT_TRUE(tls->GetSocketSecurity()->Write(socket.get(), 1, &buffer));
}

void CClient::Disconnect() {
    if (!m_attached || disconnected)
        return;
    tls->GetSocketSecurity()->OnDisconnect(this, nullptr);
}

void CClient::OnAlert(CTls*, u32 level, u32 description) {
    alerts.emplace_back(level, description);
    events.push_back("alert " + std::to_string(description));
}

void CClient::OnError(CTls* connection, const TlsAlert& alert) {
    errors.push_back(alert.description);
    events.push_back("error " + std::to_string(alert.description));
    if (sendAlerts)
        ITlsNotify::OnError(connection, alert);
}

void CClient::OnHandshakeComplete(CTls*, u16 chosen) {
    complete = true;
    suite = chosen;
    events.push_back("complete");
    dataSentBeforeComplete = !socket->sentTypes.empty() && socket->sentTypes.back() == 23;
}

void CClient::OnDisconnected(CTls*) {
    events.push_back("disconnected");
}

bool CClient::OnReceive(CZantrelSocket*, u32 bytes, const u8* data, u32* consumed) {
    received.append(reinterpret_cast<const char*>(data), bytes);
    *consumed = bytes;
    return true;
}

// ---------------------------------------------------------------------------------------------
// TCP link
// ---------------------------------------------------------------------------------------------
CTcpLink::CTcpLink(CClient* client, u16 port) : m_client(client) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr))) {
        close(fd);
        ADD_FAILURE() << "connect to " << port << ": " << strerror(errno);
        return;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    m_fd = fd;
    client->Attach([fd](const u8* data, u32 bytes) {
        while (bytes) {
            ssize_t n = send(fd, data, bytes, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            data += n;
            bytes -= u32(n);
        }
    });
}

CTcpLink::~CTcpLink() {
    if (m_fd >= 0)
        close(m_fd);
}

bool CTcpLink::PumpUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        if (m_client->socket->Closed()) {
            shutdown(m_fd, SHUT_RDWR);
        }
        pollfd p = {m_fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        u8 buf[32768];
        ssize_t n = recv(m_fd, buf, sizeof(buf), 0);
        if (n <= 0) {
            m_client->Disconnect();
            break;
        }
        if (tamper)
            tamper(m_received, buf, u32(n));
        m_received += u64(n);
        m_client->Receive(buf, u32(n));
    }
    return done();
}

// ---------------------------------------------------------------------------------------------
// libssl on memory BIOs
// ---------------------------------------------------------------------------------------------
static void AlertCallback(const SSL* ssl, int where, int value) {
    if ((where & SSL_CB_READ_ALERT) == SSL_CB_READ_ALERT) {
        auto* server = static_cast<CMemServer*>(SSL_get_app_data(ssl));
        server->lastAlert = value & 0xFF;
    }
}

CMemServer::CMemServer(const std::string& cert, const std::string& key, const std::string& chain,
                       const std::string& cipher, bool tickets) {
    m_ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(m_ctx, TLS1_2_VERSION);
    SSL_CTX_set_security_level(m_ctx, 0);
    EXPECT_EQ(SSL_CTX_set_cipher_list(m_ctx, cipher.c_str()), 1);
    EXPECT_EQ(SSL_CTX_use_certificate_file(m_ctx, cert.c_str(), SSL_FILETYPE_PEM), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(m_ctx, key.c_str(), SSL_FILETYPE_PEM), 1);
    if (!chain.empty()) {
        EXPECT_EQ(SSL_CTX_use_certificate_chain_file(m_ctx, chain.c_str()), 1);
    }
    if (!tickets)
        SSL_CTX_set_options(m_ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_info_callback(m_ctx, AlertCallback);
    ssl = SSL_new(m_ctx);
    SSL_set_app_data(ssl, this);
    SSL_set_bio(ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_accept_state(ssl);
}

CMemServer::~CMemServer() {
    SSL_free(ssl);
    SSL_CTX_free(m_ctx);
}

void CMemSsl::Feed(const u8* data, u32 bytes) {
    if (bytes)
        BIO_write(SSL_get_rbio(ssl), data, int(bytes));
}

std::vector<u8> CMemSsl::Take() {
    std::vector<u8> out;
    BIO* w = SSL_get_wbio(ssl);
    u8 buf[16384];
    int n;
    while ((n = BIO_read(w, buf, sizeof(buf))) > 0)
        out.insert(out.end(), buf, buf + n);
    return out;
}

std::string CMemSsl::Step() {
    if (!SSL_is_init_finished(ssl)) {
        SSL_do_handshake(ssl);
        ERR_clear_error();
        if (!SSL_is_init_finished(ssl))
            return "";
    }
    std::string text;
    char buf[32768];
    int n;
    while ((n = SSL_read(ssl, buf, sizeof(buf))) > 0)
        text.append(buf, size_t(n));
    ERR_clear_error();
    received += text;
    return text;
}

bool CMemSsl::HandshakeDone() const {
    return SSL_is_init_finished(ssl);
}

int CMemSsl::Write(const std::string& data) {
    return SSL_write(ssl, data.data(), int(data.size()));
}

void CMemServer::ServerWriteKeys(std::vector<u8>* macKey, std::vector<u8>* key, u32 macBytes,
                                 u32 keyBytes) {
    u8 master[48], client[32], server[32];
    SSL_SESSION_get_master_key(SSL_get_session(ssl), master, sizeof(master));
    SSL_get_client_random(ssl, client, sizeof(client));
    SSL_get_server_random(ssl, server, sizeof(server));
    std::vector<u8> block(2 * macBytes + 2 * keyBytes);
    TlsPrfSha256(master, 48, "key expansion", server, 32, client, 32, block.data(),
                 u32(block.size()));
    macKey->assign(block.begin() + macBytes, block.begin() + 2 * macBytes);
    key->assign(block.begin() + 2 * macBytes + keyBytes, block.end());
}

bool Exchange(CClient* client, CMemServer* server, std::vector<u8>* toServer,
              const std::function<bool()>& done,
              const std::function<void(std::vector<u8>*)>& filter) {
    for (int round = 0; round < 100 && !done(); ++round) {
        bool moved = false;
        if (!toServer->empty()) {
            server->Feed(toServer->data(), u32(toServer->size()));
            toServer->clear();
            moved = true;
        }
        std::string text = server->Step();
        if (!text.empty())
            moved = true;
        std::vector<u8> out = server->Take();
        if (!out.empty()) {
            if (filter)
                filter(&out);
            client->Receive(out.data(), u32(out.size()));
            moved = true;
        }
        if (!moved)
            break;
    }
    return done();
}

}  // namespace TlsTesting
