// Tools/GameServerStandIn/StandIn.cpp
// The stand-in game server: options, the message encoder, and one scripted run.
#include "Tools/GameServerStandIn/StandIn.h"

#include "Core/Collections/Array.h"
#include "Services/Crypt/Crypt.h"

#define OPENSSL_SUPPRESS_DEPRECATED  // the stand-in speaks RC4 because the client does
#include <openssl/rc4.h>

#include <gmp.h>
#include <lz4.h>
#include <lz4hc.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace StandIn {
namespace {

// The default test group: a 512-bit safe prime, generator 2, and the server's secret exponent.
const char* const DEFAULT_MODULUS =
    "C7DEC4D24BF94B56B4DDC24810B9AFC7D856F73B3E7C276A7638B366E672673E"
    "79C89C0C06CD03C325FB8A41984CB52F8EAD51CECADB22FC0D8AC1C75DD1549F";
const char* const DEFAULT_SECRET =
    "15BFE8320EB6C558FB0BE99FE81513464E1053A196136EB95D53A51F55DA6CFD"
    "AE7999786BB97E62E6AE332E4092A16A4BF3B0F3AE68914C70091C82F7E9083";
constexpr size_t NUMBER_BYTES = 64;
constexpr size_t SEED_BYTES = 20;
constexpr size_t HEADER_BYTES = 12;

int HexValue(char ch) {
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

bool ParseU64(const std::string& text, u64* out) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno || *end)
        return false;
    *out = v;
    return true;
}

void Put16(std::vector<u8>* out, u32 v) {
    out->push_back(u8(v));
    out->push_back(u8(v >> 8));
}

void Put32(std::vector<u8>* out, u32 v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// UTF-8 text to UTF-16 units (no surrogates needed by the tests, but handled).
bool Utf16(const std::string& text, std::vector<u16>* out) {
    for (size_t i = 0; i < text.size();) {
        const u8 b = u8(text[i]);
        u32 cp;
        size_t n;
        if (b < 0x80) {
            cp = b;
            n = 1;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            n = 2;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            n = 3;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            n = 4;
        } else {
            return false;
        }
        if (i + n > text.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            cp = cp << 6 | (u8(text[i + k]) & 0x3F);
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out->push_back(u16(0xD800 | cp >> 10));
            out->push_back(u16(0xDC00 | (cp & 0x3FF)));
        } else {
            out->push_back(u16(cp));
        }
    }
    return true;
}

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> tokens;
    std::istringstream in(line);
    std::string token;
    while (in >> token)
        tokens.push_back(token);
    return tokens;
}

// "key=value" among the tokens after the first, or "".
std::string Named(const std::vector<std::string>& tokens, const std::string& key) {
    for (size_t i = 1; i < tokens.size(); ++i) {
        if (tokens[i].rfind(key + "=", 0) == 0)
            return tokens[i].substr(key.size() + 1);
    }
    return "";
}

bool Has(const std::vector<std::string>& tokens, const std::string& word) {
    for (size_t i = 1; i < tokens.size(); ++i) {
        if (tokens[i] == word)
            return true;
    }
    return false;
}

// Little-endian bytes of a number, zero-padded to size.
std::vector<u8> Export(const mpz_t x, size_t size) {
    std::vector<u8> bytes((mpz_sizeinbase(x, 2) + 7) / 8 + 1, 0);
    size_t count = 0;
    mpz_export(bytes.data(), &count, -1, 1, -1, 0, x);
    bytes.resize(count);
    if (bytes.size() < size)
        bytes.resize(size, 0);
    return bytes;
}

// A connection parked while the script works on another one ("accept as=NAME", "use NAME").
struct ParkedConn {
    int conn = -1;
    std::vector<u8> shared;  // big-endian magnitude of the shared secret
    bool haveShared = false;
    RC4_KEY sendKey{};
    RC4_KEY recvKey{};
    bool keyed = false;
    std::vector<u8> plain;
    std::vector<u8> queued;
};

class CSession {
public:
    explicit CSession(const Options& options) : m_options(options) {
        mpz_inits(m_modulus, m_secret, m_shared, nullptr);
        m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
    }
    ~CSession() {
        mpz_clears(m_modulus, m_secret, m_shared, nullptr);
        if (m_conn >= 0)
            close(m_conn);
        for (auto& parked : m_parked) {
            if (parked.second.conn >= 0)
                close(parked.second.conn);
        }
        if (m_listen >= 0)
            close(m_listen);
    }
    CSession(const CSession&) = delete;
    CSession& operator=(const CSession&) = delete;

    int Run();

private:
    bool Fail(const std::string& why) {
        if (!m_failed)
            Report("fail " + why);
        m_failed = true;
        return false;
    }
    void Report(const std::string& line) {
        m_report.push_back(line);
        std::fprintf(stderr, "stand-in: %s\n", line.c_str());
    }
    int LeftMs() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            m_deadline - std::chrono::steady_clock::now());
        return left.count() > 0 ? int(left.count()) : 0;
    }

    bool Listen();
    bool Command(const std::vector<std::string>& tokens);
    bool Accept();
    void Park();
    bool Use(const std::string& name);
    bool ReadExact(size_t bytes, std::vector<u8>* out);
    bool WriteAll(const u8* data, size_t bytes);
    bool Header(bool withData, const std::string& want);
    bool Connect();
    bool Encrypt(const std::vector<std::string>& tokens);
    bool Block(const std::vector<std::string>& tokens);
    bool Send(const std::vector<std::string>& tokens);
    bool Expect(const std::vector<u8>& want, const std::string& what);
    bool ExpectOddVarint(const std::string& what);
    bool ExpectClose();

    const Options& m_options;
    std::chrono::steady_clock::time_point m_deadline;
    int m_listen = -1;
    int m_conn = -1;
    mpz_t m_modulus, m_secret, m_shared;
    u32 m_generator = 2;
    bool m_haveShared = false;
    RC4_KEY m_sendKey{};
    RC4_KEY m_recvKey{};
    bool m_keyed = false;
    std::vector<u8> m_plain;   // the messages of the next block
    std::vector<u8> m_queued;  // bytes for the next send, enciphered where they must be
    u64 m_sent = 0;            // bytes sent on all connections
    std::vector<std::string> m_report;
    bool m_failed = false;
    FILE* m_record = nullptr;
    std::string m_name = "0";  // the current connection's name
    std::map<std::string, ParkedConn> m_parked;
};

void CSession::Park() {
    ParkedConn& p = m_parked[m_name];
    p.conn = m_conn;
    p.haveShared = m_haveShared;
    p.shared.assign((mpz_sizeinbase(m_shared, 2) + 7) / 8 + 1, 0);
    size_t count = 0;
    mpz_export(p.shared.data(), &count, 1, 1, 1, 0, m_shared);
    p.shared.resize(count);
    p.sendKey = m_sendKey;
    p.recvKey = m_recvKey;
    p.keyed = m_keyed;
    p.plain.swap(m_plain);
    p.queued.swap(m_queued);
    m_conn = -1;
    m_haveShared = false;
    m_keyed = false;
    m_plain.clear();
    m_queued.clear();
}

bool CSession::Use(const std::string& name) {
    if (name == m_name)
        return true;
    auto it = m_parked.find(name);
    if (it == m_parked.end())
        return Fail("no connection named " + name);
    ParkedConn next = std::move(it->second);
    m_parked.erase(it);
    Park();
    m_name = name;
    m_conn = next.conn;
    m_haveShared = next.haveShared;
    mpz_import(m_shared, next.shared.size(), 1, 1, 1, 0, next.shared.data());
    m_sendKey = next.sendKey;
    m_recvKey = next.recvKey;
    m_keyed = next.keyed;
    m_plain.swap(next.plain);
    m_queued.swap(next.queued);
    Report("use " + name);
    return true;
}

bool CSession::Listen() {
    const std::string modulus = m_options.modulusHex.empty() ? DEFAULT_MODULUS : m_options.modulusHex;
    const std::string secret = m_options.secretHex.empty() ? DEFAULT_SECRET : m_options.secretHex;
    if (mpz_set_str(m_modulus, modulus.c_str(), 16) || mpz_set_str(m_secret, secret.c_str(), 16) ||
        mpz_sizeinbase(m_modulus, 2) > NUMBER_BYTES * 8 || mpz_cmp_ui(m_modulus, 2) < 0)
        return Fail("bad key parameters");
    m_generator = m_options.generator;

    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(u16(m_options.port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) || listen(m_listen, 8))
        return Fail("cannot listen");
    socklen_t length = sizeof(sa);
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&sa), &length);

    // The 136-byte parameter block the client takes: kind 1, g, N, S = g^s mod N.
    mpz_t serverPublic;
    mpz_init(serverPublic);
    mpz_t g;
    mpz_init_set_ui(g, m_generator);
    mpz_powm(serverPublic, g, m_secret, m_modulus);
    std::vector<u8> block;
    Put32(&block, 1);
    Put32(&block, m_generator);
    const std::vector<u8> n = Export(m_modulus, NUMBER_BYTES);
    const std::vector<u8> s = Export(serverPublic, NUMBER_BYTES);
    block.insert(block.end(), n.begin(), n.end());
    block.insert(block.end(), s.begin(), s.end());
    mpz_clears(serverPublic, g, nullptr);
    std::printf("port %u\nparams %s\n", u32(ntohs(sa.sin_port)), ToHex(block.data(), block.size()).c_str());
    std::fflush(stdout);
    return true;
}

bool CSession::Accept() {
    if (m_conn >= 0)
        close(m_conn);
    m_conn = -1;
    pollfd p{m_listen, POLLIN, 0};
    if (poll(&p, 1, LeftMs()) != 1)
        return Fail("timeout waiting for a connection");
    m_conn = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (m_conn < 0)
        return Fail("accept failed");
    const int on = 1;
    setsockopt(m_conn, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    m_keyed = false;
    m_haveShared = false;
    m_plain.clear();
    m_queued.clear();
    Report("accepted");
    return true;
}

bool CSession::ReadExact(size_t bytes, std::vector<u8>* out) {
    out->clear();
    if (m_conn < 0)
        return Fail("no connection");
    while (out->size() < bytes) {
        pollfd p{m_conn, POLLIN, 0};
        if (poll(&p, 1, LeftMs()) != 1)
            return Fail("timeout reading " + std::to_string(bytes) + " bytes, got " +
                        std::to_string(out->size()));
        u8 buffer[4096];
        const ssize_t got = recv(m_conn, buffer, std::min(sizeof(buffer), bytes - out->size()), 0);
        if (got <= 0)
            return Fail("the client closed after " + std::to_string(out->size()) + " of " +
                        std::to_string(bytes) + " bytes");
        out->insert(out->end(), buffer, buffer + got);
    }
    return true;
}

bool CSession::WriteAll(const u8* data, size_t bytes) {
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n = send(m_conn, data + done, bytes - done, MSG_NOSIGNAL);
        if (n <= 0)
            return Fail("send failed");
        done += size_t(n);
    }
    if (m_record)
        std::fwrite(data, 1, bytes, m_record);
    m_sent += bytes;
    return true;
}

bool CSession::Header(bool withData, const std::string& want) {
    std::vector<u8> header;
    if (!ReadExact(HEADER_BYTES, &header))
        return false;
    const u32 length = header[2] | header[3] << 8;
    if (header[0] != 0 || length < HEADER_BYTES)
        return Fail("not a connection header: " + ToHex(header.data(), header.size()));
    std::vector<u8> extra;
    if (!ReadExact(length - HEADER_BYTES, &extra))
        return false;
    auto word = [&](size_t at) {
        return u32(header[at]) | u32(header[at + 1]) << 8 | u32(header[at + 2]) << 16 |
               u32(header[at + 3]) << 24;
    };
    std::vector<u8> data;
    if (withData) {
        std::vector<u8> size;
        if (!ReadExact(4, &size))
            return false;
        const u32 dataBytes = u32(size[0]) | u32(size[1]) << 8 | u32(size[2]) << 16 | u32(size[3]) << 24;
        if (dataBytes < 4 || dataBytes > 4096)
            return Fail("connect data of " + std::to_string(dataBytes) + " bytes");
        std::vector<u8> rest;
        if (!ReadExact(dataBytes - 4, &rest))
            return false;
        data = size;
        data.insert(data.end(), rest.begin(), rest.end());
    }
    if (!want.empty()) {
        std::vector<u8> all = header;
        all.insert(all.end(), extra.begin(), extra.end());
        all.insert(all.end(), data.begin(), data.end());
        if (ToHex(all.data(), all.size()) != want)
            return Fail("header got=" + ToHex(all.data(), all.size()) + " want=" + want);
    }
    Report("header type=" + std::to_string(header[1]) + " length=" + std::to_string(length) +
           " x=" + std::to_string(word(4)) + " y=" + std::to_string(word(8)) +
           " data=" + ToHex(data.data(), data.size()));
    return true;
}

bool CSession::Connect() {
    std::vector<u8> head;
    if (!ReadExact(2, &head))
        return false;
    if (head[0] != 0 || head[1] < 2)
        return Fail("not a connect packet: " + ToHex(head.data(), 2));
    std::vector<u8> value;
    if (!ReadExact(head[1] - 2, &value))
        return false;
    mpz_t b;
    mpz_init(b);
    mpz_import(b, value.size(), -1, 1, -1, 0, value.data());
    mpz_powm(m_shared, b, m_secret, m_modulus);
    mpz_clear(b);
    m_haveShared = true;
    const std::vector<u8> shared = Export(m_shared, 0);
    Report("connect length=" + std::to_string(head[1]) + " public=" +
           ToHex(value.data(), value.size()) + " shared=" + ToHex(shared.data(), shared.size()));
    return true;
}

bool CSession::Encrypt(const std::vector<std::string>& tokens) {
    u64 length = 22;
    const std::string lengthText = Named(tokens, "length");
    if (!lengthText.empty() && (!ParseU64(lengthText, &length) || length < 2 || length > 255))
        return Fail("bad length " + lengthText);
    bool ok = true;
    std::vector<u8> seed = FromHex(Named(tokens, "seed"), &ok);
    if (!ok)
        return Fail("bad seed");
    for (size_t i = seed.size(); i < SEED_BYTES; ++i)
        seed.push_back(u8(0xA0 + i));
    m_queued.push_back(1);
    m_queued.push_back(u8(length));
    for (size_t i = 0; i + 2 < length; ++i)
        m_queued.push_back(i < seed.size() ? seed[i] : 0xEE);
    if (length != 22)
        return true;  // the client refuses it: no keys
    if (!m_haveShared)
        return Fail("encrypt before connect");
    // key = the shared secret's first 20 little-endian bytes XOR the seed, mixed, for RC4.
    std::vector<u8> material = Export(m_shared, SEED_BYTES);
    u8 key[SEED_BYTES];
    for (size_t k = 0; k < SEED_BYTES; ++k)
        key[k] = material[k] ^ seed[k];
    CByteArray mixed;
    CryptMixKey20(SEED_BYTES, key, &mixed);
    RC4_set_key(&m_sendKey, int(SEED_BYTES), mixed.Ptr());
    RC4_set_key(&m_recvKey, int(SEED_BYTES), mixed.Ptr());
    m_keyed = true;
    return true;
}

bool CSession::Block(const std::vector<std::string>& tokens) {
    if (!m_keyed)
        return Fail("block before the keys");
    const int rawSize = int(m_plain.size());
    std::vector<u8> compressed(size_t(LZ4_compressBound(rawSize)) + 1);
    const char* src = reinterpret_cast<const char*>(m_plain.data());
    char* dst = reinterpret_cast<char*>(compressed.data());
    const int capacity = int(compressed.size());
    const int size = Has(tokens, "hc") ? LZ4_compress_HC(src, dst, rawSize, capacity, LZ4HC_CLEVEL_DEFAULT)
                                       : LZ4_compress_default(src, dst, rawSize, capacity);
    if (size <= 0 || size > 0xFFFF || rawSize > 0xFFFF)
        return Fail("block too large");
    compressed.resize(size_t(size));
    i64 announced = rawSize;
    const std::string delta = Named(tokens, "rawdelta");
    if (!delta.empty())
        announced += std::strtoll(delta.c_str(), nullptr, 10);
    if (announced < 0 || announced > 0xFFFF)
        return Fail("bad rawdelta");
    std::vector<u8> frame;
    Put16(&frame, u32(size));
    Put16(&frame, u32(announced));
    frame.insert(frame.end(), compressed.begin(), compressed.end());
    Report("block offset=" + std::to_string(m_sent + m_queued.size()) + " compressed=" +
           std::to_string(size) + " raw=" + std::to_string(rawSize));
    RC4(&m_sendKey, frame.size(), frame.data(), frame.data());
    m_queued.insert(m_queued.end(), frame.begin(), frame.end());
    m_plain.clear();
    return true;
}

bool CSession::Send(const std::vector<std::string>& tokens) {
    std::vector<size_t> pieces;
    std::string chunks = Named(tokens, "chunks");
    for (size_t start = 0; !chunks.empty() && start <= chunks.size();) {
        size_t comma = chunks.find(',', start);
        if (comma == std::string::npos)
            comma = chunks.size();
        u64 n = 0;
        if (!ParseU64(chunks.substr(start, comma - start), &n) || !n)
            return Fail("bad chunks " + chunks);
        pieces.push_back(size_t(n));
        start = comma + 1;
    }
    size_t at = 0;
    for (size_t piece : pieces) {
        const size_t n = std::min(piece, m_queued.size() - at);
        if (n && !WriteAll(m_queued.data() + at, n))
            return false;
        at += n;
    }
    if (at < m_queued.size() && !WriteAll(m_queued.data() + at, m_queued.size() - at))
        return false;
    m_queued.clear();
    return true;
}

bool CSession::Expect(const std::vector<u8>& want, const std::string& what) {
    if (!m_keyed)
        return Fail("expect before the keys");
    std::vector<u8> got;
    if (!ReadExact(want.size(), &got))
        return false;
    RC4(&m_recvKey, got.size(), got.data(), got.data());
    if (got != want)
        return Fail(what + " got=" + ToHex(got.data(), got.size()) + " want=" +
                    ToHex(want.data(), want.size()));
    Report("expect ok " + what);
    return true;
}

// One variable-length integer of any value with bit 0 set (a stamp that is never 0).
bool CSession::ExpectOddVarint(const std::string& what) {
    if (!m_keyed)
        return Fail("expect before the keys");
    u64 value = 0;
    for (u32 shift = 0; shift < 35; shift += 7) {
        std::vector<u8> got;
        if (!ReadExact(1, &got))
            return false;
        RC4(&m_recvKey, 1, got.data(), got.data());
        value |= u64(got[0] & 0x7F) << shift;
        if (!(got[0] & 0x80)) {
            if (!(value & 1))
                return Fail(what + " even value " + std::to_string(value));
            Report("expect ok " + what + " odd=" + std::to_string(value));
            return true;
        }
    }
    return Fail(what + " varint too long");
}

bool CSession::ExpectClose() {
    if (m_conn < 0)
        return Fail("no connection");
    for (;;) {
        pollfd p{m_conn, POLLIN, 0};
        if (poll(&p, 1, LeftMs()) != 1)
            return Fail("timeout waiting for the client to close");
        u8 buffer[4096];
        const ssize_t got = recv(m_conn, buffer, sizeof(buffer), 0);
        if (got <= 0)
            break;
        if (m_keyed)
            RC4(&m_recvKey, size_t(got), buffer, buffer);
        return Fail("unexpected bytes " + ToHex(buffer, size_t(got)));
    }
    Report("closed by the client");
    return true;
}

bool CSession::Command(const std::vector<std::string>& tokens) {
    const std::string& verb = tokens[0];
    if (verb == "accept") {
        const std::string name = Named(tokens, "as");
        if (!name.empty()) {
            // Keeps the current connection open under its name; the new one is current.
            if (m_conn >= 0)
                Park();
            m_name = name;
        }
        return Accept();
    }
    if (verb == "use")
        return tokens.size() == 2 ? Use(tokens[1]) : Fail("bad use");
    if (verb == "header")
        return Header(!Has(tokens, "nodata"), Named(tokens, "want"));
    if (verb == "connect")
        return Connect();
    if (verb == "encrypt")
        return Encrypt(tokens);
    if (verb == "error") {
        u64 w0 = 0, w1 = 0, length = 10;
        const std::string lengthText = Named(tokens, "length");
        if (tokens.size() < 3 || !ParseU64(tokens[1], &w0) || !ParseU64(tokens[2], &w1) ||
            (!lengthText.empty() && (!ParseU64(lengthText, &length) || length < 2 || length > 255)))
            return Fail("bad error command");
        std::vector<u8> payload;
        Put32(&payload, u32(w0));
        Put32(&payload, u32(w1));
        m_queued.push_back(2);
        m_queued.push_back(u8(length));
        for (size_t i = 0; i + 2 < length; ++i)
            m_queued.push_back(i < payload.size() ? payload[i] : 0);
        return true;
    }
    if (verb == "raw" || verb == "plain") {
        bool ok = tokens.size() == 2;
        const std::vector<u8> bytes = FromHex(ok ? tokens[1] : "", &ok);
        if (!ok)
            return Fail("bad hex");
        std::vector<u8>& target = verb == "raw" ? m_queued : m_plain;
        target.insert(target.end(), bytes.begin(), bytes.end());
        return true;
    }
    if (verb == "msg" || verb == "expect") {
        u64 id = 0;
        if (tokens.size() < 2 || !ParseU64(tokens[1], &id) || id > 0xFFFF)
            return Fail("bad message id");
        if (verb == "expect") {
            // Fixed runs between "d:odd" fields are compared as bytes; each "d:odd" is read alone.
            std::vector<u8> run;
            Put16(&run, u32(id));
            const std::string what = "id=" + std::to_string(id);
            for (size_t i = 2; i < tokens.size(); ++i) {
                if (tokens[i] == "d:odd") {
                    if ((!run.empty() && !Expect(run, what)) || !ExpectOddVarint(what))
                        return false;
                    run.clear();
                } else if (!EncodeField(tokens[i], &run)) {
                    return Fail("bad field in message " + std::to_string(id));
                }
            }
            return run.empty() || Expect(run, what);
        }
        std::vector<u8> bytes;
        if (!EncodeMessage(u32(id), std::vector<std::string>(tokens.begin() + 2, tokens.end()), &bytes))
            return Fail("bad field in message " + std::to_string(id));
        m_plain.insert(m_plain.end(), bytes.begin(), bytes.end());
        return true;
    }
    if (verb == "expect-plain") {
        bool ok = tokens.size() == 2;
        const std::vector<u8> bytes = FromHex(ok ? tokens[1] : "", &ok);
        return ok ? Expect(bytes, "bytes") : Fail("bad hex");
    }
    if (verb == "block")
        return Block(tokens);
    if (verb == "send")
        return Send(tokens);
    if (verb == "delay") {
        u64 ms = 0;
        if (tokens.size() != 2 || !ParseU64(tokens[1], &ms) || ms > 10000)
            return Fail("bad delay");
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return true;
    }
    if (verb == "expect-close")
        return ExpectClose();
    if (verb == "close") {
        if (m_conn >= 0)
            close(m_conn);
        m_conn = -1;
        Report("closed");
        return true;
    }
    return Fail("unknown command " + verb);
}

int CSession::Run() {
    std::ifstream script(m_options.scriptPath);
    if (!script)
        Fail("cannot read the script " + m_options.scriptPath);
    if (!m_options.recordPath.empty()) {
        m_record = std::fopen(m_options.recordPath.c_str(), "wb");
        if (!m_record)
            Fail("cannot write the record " + m_options.recordPath);
    }
    if (!m_failed && Listen()) {
        std::string line;
        u32 number = 0;
        while (!m_failed && std::getline(script, line)) {
            ++number;
            const size_t hash = line.find('#');
            if (hash != std::string::npos)
                line.erase(hash);
            const std::vector<std::string> tokens = Split(line);
            if (!tokens.empty() && !Command(tokens))
                Fail("at line " + std::to_string(number));
        }
    }
    if (!m_failed)
        Report("done");
    if (m_record)
        std::fclose(m_record);
    if (m_conn >= 0)
        close(m_conn);
    m_conn = -1;
    std::string text;
    for (const std::string& line : m_report)
        text += line + "\n";
    if (!m_options.reportPath.empty()) {
        std::ofstream out(m_options.reportPath, std::ios::binary | std::ios::trunc);
        out << text;
    }
    return m_failed ? 1 : 0;
}

}  // namespace

std::vector<u8> FromHex(const std::string& hex, bool* ok) {
    std::vector<u8> out;
    *ok = hex.size() % 2 == 0;
    for (size_t i = 0; *ok && i < hex.size(); i += 2) {
        const int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
        if (hi < 0 || lo < 0)
            *ok = false;
        else
            out.push_back(u8(hi << 4 | lo));
    }
    return out;
}

std::string ToHex(const u8* data, size_t bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

bool EncodeField(const std::string& field, std::vector<u8>* out) {
    if (field.size() < 2 || field[1] != ':')
        return false;
    const char kind = field[0];
    const std::string value = field.substr(2);
    u64 n = 0;
    switch (kind) {
    case 'b':
        if (!ParseU64(value, &n) || n > 0xFF)
            return false;
        out->push_back(u8(n));
        return true;
    case 'w':
        if (!ParseU64(value, &n) || n > 0xFFFF)
            return false;
        Put16(out, u32(n));
        return true;
    case 'd':
        if (!ParseU64(value, &n) || n > 0xFFFFFFFF)
            return false;
        // 7-bit groups, least significant first, bit 7 on every byte but the last.
        while (n >= 0x80) {
            out->push_back(u8(n | 0x80));
            n >>= 7;
        }
        out->push_back(u8(n));
        return true;
    case 'q':
        if (!ParseU64(value, &n))
            return false;
        Put32(out, u32(n));
        Put32(out, u32(n >> 32));
        return true;
    case 'f': {
        char* end = nullptr;
        const float f = std::strtof(value.c_str(), &end);
        if (value.empty() || *end)
            return false;
        u32 bits;
        std::memcpy(&bits, &f, 4);
        Put32(out, bits);
        return true;
    }
    case 's': {
        std::string text = value;
        for (char& ch : text)
            ch = ch == '_' ? ' ' : ch;
        std::vector<u16> units;
        if (!Utf16(text, &units))
            return false;
        for (u16 unit : units)
            Put16(out, unit);
        Put16(out, 0);
        return true;
    }
    case 'c':
        out->insert(out->end(), value.begin(), value.end());
        out->push_back(0);
        return true;
    case 'x': {
        bool ok = true;
        const std::vector<u8> bytes = FromHex(value, &ok);
        out->insert(out->end(), bytes.begin(), bytes.end());
        return ok;
    }
    default:
        return false;
    }
}

bool EncodeMessage(u32 id, const std::vector<std::string>& fields, std::vector<u8>* out) {
    Put16(out, id);
    for (const std::string& field : fields) {
        if (!EncodeField(field, out))
            return false;
    }
    return true;
}

bool ParseOptions(int argc, char** argv, Options* out, std::string* error) {
    // Options come as name-value pairs.
    for (int i = 1; i < argc; i += 2) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        const std::string value = hasValue ? argv[i + 1] : "";
        u64 n = 0;
        if (!hasValue) {
            *error = "missing value for " + arg;
            return false;
        }
        if (arg == "--script") {
            out->scriptPath = value;
        } else if (arg == "--report") {
            out->reportPath = value;
        } else if (arg == "--record") {
            out->recordPath = value;
        } else if (arg == "--modulus") {
            out->modulusHex = value;
        } else if (arg == "--secret") {
            out->secretHex = value;
        } else if (arg == "--timeout-ms" && ParseU64(value, &n) && n && n <= 600000) {
            out->timeoutMs = u32(n);
        } else if (arg == "--g" && ParseU64(value, &n) && n && n <= 0xFFFFFFFF) {
            out->generator = u32(n);
        } else if (arg == "--port" && ParseU64(value, &n) && n <= 0xFFFF) {
            out->port = u32(n);
        } else {
            *error = "bad option " + arg + " " + value;
            return false;
        }
    }
    if (out->scriptPath.empty()) {
        *error = "--script is required";
        return false;
    }
    return true;
}

int Run(const Options& options) {
    CSession session(options);
    return session.Run();
}

}  // namespace StandIn
