// Services/ContentServer/ContentServer.cpp
// Index: [Request reader] [Faults] [Server] [Connections]
#include "Services/ContentServer/ContentServer.h"

#include "Services/Compress/Compress.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fnmatch.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

u64 NowMs() {
    return u64(std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count());
}

bool EqualNoCase(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

std::string Trim(const std::string& s) {
    size_t begin = 0, end = s.size();
    while (begin < end && (s[begin] == ' ' || s[begin] == '\t'))
        ++begin;
    while (end > begin && (s[end - 1] == ' ' || s[end - 1] == '\t'))
        --end;
    return s.substr(begin, end - begin);
}

bool ReadWholeFile(const std::string& path, std::string* out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    out->clear();
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
        out->append(buffer, n);
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

}  // namespace

// [Request reader] ------------------------------------------------------------------------------
i64 ContentRequestParse(const char* data, size_t bytes, ContentRequest* out) {
    const size_t limit = bytes < CONTENT_REQUEST_MAX_BYTES ? bytes : CONTENT_REQUEST_MAX_BYTES;
    size_t end = 0;
    for (size_t i = 3; i < limit; ++i) {
        if (data[i - 3] == '\r' && data[i - 2] == '\n' && data[i - 1] == '\r' && data[i] == '\n') {
            end = i + 1;
            break;
        }
    }
    if (!end)
        return bytes >= CONTENT_REQUEST_MAX_BYTES ? -1 : 0;
    *out = ContentRequest();
    const std::string head(data, end - 4);
    size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    const size_t sp1 = first.find(' ');
    const size_t sp2 = sp1 == std::string::npos ? std::string::npos : first.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos || sp1 == 0 || sp2 == sp1 + 1)
        return -1;
    out->method = first.substr(0, sp1);
    out->path = first.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string version = first.substr(sp2 + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return -1;
    if (out->path.empty() || out->path[0] != '/')
        return -1;
    out->close = version == "HTTP/1.0";
    size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (at < head.size()) {
        size_t next = head.find("\r\n", at);
        if (next == std::string::npos)
            next = head.size();
        const std::string line = head.substr(at, next - at);
        at = next + 2;
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            return -1;
        const std::string name = line.substr(0, colon);
        const std::string value = Trim(line.substr(colon + 1));
        if (EqualNoCase(name, "Cookie"))
            out->cookie = value;
        else if (EqualNoCase(name, "Host"))
            out->host = value;
        else if (EqualNoCase(name, "Connection"))
            out->close = EqualNoCase(value, "close") || (out->close && !EqualNoCase(value, "keep-alive"));
    }
    return i64(end);
}

// [Faults] --------------------------------------------------------------------------------------
bool ContentFaultParse(const char* text, ContentFault* out) {
    std::string s(text);
    const size_t eq = s.rfind('=');
    if (eq == std::string::npos || eq == 0)
        return false;
    *out = ContentFault();
    out->pattern = s.substr(0, eq);
    std::string kind = s.substr(eq + 1);
    const size_t star = kind.find('*');
    if (star != std::string::npos) {
        out->times = u32(strtoul(kind.c_str() + star + 1, nullptr, 10));
        kind.resize(star);
    }
    const size_t colon = kind.find(':');
    if (colon != std::string::npos) {
        out->param = u32(strtoul(kind.c_str() + colon + 1, nullptr, 10));
        kind.resize(colon);
    }
    static const struct {
        const char* name;
        EContentFault kind;
    } kinds[] = {{"404", EContentFault::NotFound},      {"500", EContentFault::ServerError},
                 {"close", EContentFault::CloseMidBody}, {"silent", EContentFault::Silent},
                 {"slow", EContentFault::Slow},          {"badcrc", EContentFault::BadChecksum},
                 {"chunked", EContentFault::Chunked},    {"connclose", EContentFault::ConnectionClose},
                 {"nocrc", EContentFault::NoChecksum}};
    for (const auto& k : kinds) {
        if (kind == k.name) {
            out->kind = k.kind;
            return true;
        }
    }
    return false;
}

ContentFault CContentServer::TakeFault(const std::string& path) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (size_t i = 0; i < m_faults.size(); ++i) {
        const ContentFault& f = m_faults[i];
        if (fnmatch(f.pattern.c_str(), path.c_str(), 0) != 0)
            continue;
        if (f.times && m_faultUses[i] >= f.times)
            continue;
        ++m_faultUses[i];
        return f;
    }
    return ContentFault();
}

void CContentServer::SetFaults(const std::vector<ContentFault>& faults) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_faults = faults;
    m_faultUses.assign(faults.size(), 0);
}

// [Server] --------------------------------------------------------------------------------------
struct CContentServer::Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
};

CContentServer::CContentServer() = default;

CContentServer::~CContentServer() {
    Stop();
}

bool CContentServer::Start(const ContentServerConfig& config) {
    m_config = config;
    SetFaults(config.faults);
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        return false;
    const int one = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(u16(config.port));
    if (inet_pton(AF_INET, config.bindAddress.c_str(), &addr.sin_addr) != 1 ||
        (ntohl(addr.sin_addr.s_addr) >> 24) != 127) {
        fprintf(stderr, "ContentServer: %s is not a loopback address\n", config.bindAddress.c_str());
        close(m_listen);
        m_listen = -1;
        return false;
    }
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(m_listen, 128) != 0) {
        fprintf(stderr, "ContentServer: cannot listen on %s:%u: %s\n", config.bindAddress.c_str(),
                config.port, strerror(errno));
        close(m_listen);
        m_listen = -1;
        return false;
    }
    socklen_t len = sizeof(addr);
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_lastActivityMs = NowMs();
    m_listener = std::thread([this] { Listen(); });
    return true;
}

void CContentServer::Listen() {
    while (!Stopping()) {
        pollfd p{m_listen, POLLIN, 0};
        const int r = poll(&p, 1, 50);
        if (r > 0 && (p.revents & POLLIN)) {
            const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                const int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
                m_lastActivityMs = NowMs();
                ++m_connections;
                std::lock_guard<std::mutex> guard(m_lock);
                // Joins the threads of connections that have ended.
                for (auto it = m_conns.begin(); it != m_conns.end();) {
                    if ((*it)->done.load()) {
                        (*it)->thread.join();
                        it = m_conns.erase(it);
                    } else {
                        ++it;
                    }
                }
                auto conn = std::make_unique<Connection>();
                conn->fd = fd;
                Connection* raw = conn.get();
                conn->thread = std::thread([this, raw] { Serve(raw); });
                m_conns.push_back(std::move(conn));
            }
        }
        if (m_requests.load() >= m_config.requestLimit && !m_concurrent.load())
            break;
        if (!m_concurrent.load() && NowMs() - m_lastActivityMs.load() >= m_config.idleLimitMs)
            break;
    }
    m_stop = true;
    close(m_listen);
    m_listen = -1;
    std::vector<std::unique_ptr<Connection>> conns;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        conns.swap(m_conns);
    }
    for (auto& c : conns) {
        shutdown(c->fd, SHUT_RDWR);
        c->thread.join();
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_ended = true;
    }
    m_endedSignal.notify_all();
}

void CContentServer::Stop() {
    m_stop = true;
    if (m_listener.joinable())
        m_listener.join();
}

void CContentServer::Wait() {
    std::unique_lock<std::mutex> guard(m_lock);
    m_endedSignal.wait(guard, [this] { return m_ended.load(); });
    guard.unlock();
    if (m_listener.joinable())
        m_listener.join();
}

std::vector<std::string> CContentServer::LogLines() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_log;
}

void CContentServer::Record(const ContentRequest& request, u32 status, u64 bytes) {
    char tail[64];
    snprintf(tail, sizeof(tail), "\t%u\t%llu", status, static_cast<unsigned long long>(bytes));
    const std::string line = request.path + "\t" + request.cookie + "\t" + request.host + tail;
    std::lock_guard<std::mutex> guard(m_lock);
    m_log.push_back(line);
    if (!m_config.logPath.empty()) {
        if (FILE* f = fopen(m_config.logPath.c_str(), "ab")) {
            fprintf(f, "%s\n", line.c_str());
            fclose(f);
        }
    }
}

// [Connections] ---------------------------------------------------------------------------------
bool CContentServer::SendAll(int fd, const void* data, size_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes) {
        const ssize_t n = send(fd, p, bytes, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        p += n;
        bytes -= size_t(n);
    }
    return true;
}

void CContentServer::Serve(Connection* conn) {
    std::string buffer;
    char chunk[16384];
    bool open = true;
    while (open && !Stopping()) {
        ContentRequest request;
        i64 used = ContentRequestParse(buffer.data(), buffer.size(), &request);
        if (used < 0)
            break;
        if (used == 0) {
            pollfd p{conn->fd, POLLIN, 0};
            const int r = poll(&p, 1, 50);
            if (r <= 0)
                continue;
            const ssize_t n = recv(conn->fd, chunk, sizeof(chunk), 0);
            if (n <= 0)
                break;
            buffer.append(chunk, size_t(n));
            continue;
        }
        buffer.erase(0, size_t(used));
        m_lastActivityMs = NowMs();
        const u32 now = ++m_concurrent;
        u32 seen = m_maxConcurrent.load();
        while (now > seen && !m_maxConcurrent.compare_exchange_weak(seen, now)) {
        }
        open = Answer(conn, request) && !request.close;
        ++m_requests;
        --m_concurrent;
        m_lastActivityMs = NowMs();
        if (m_requests.load() >= m_config.requestLimit)
            break;
    }
    close(conn->fd);
    conn->done = true;
}

// Answers one request; false when the connection must close.
bool CContentServer::Answer(Connection* conn, const ContentRequest& request) {
    const ContentFault fault = TakeFault(request.path);
    const int fd = conn->fd;
    auto status = [&](u32 code, const char* reason) {
        char head[256];
        const int n = snprintf(head, sizeof(head),
                               "HTTP/1.1 %u %s\r\nContent-Length: 0\r\n%s\r\n", code, reason,
                               request.close ? "Connection: close\r\n" : "");
        Record(request, code, 0);
        return SendAll(fd, head, size_t(n));
    };
    if (request.method != "GET")
        return status(405, "Method Not Allowed") && false;
    const std::string want = "md5=" + m_config.digest;
    if (m_config.digest.empty() || request.cookie.find(want) == std::string::npos)
        return status(403, "Forbidden");
    if (fault.kind == EContentFault::Silent) {
        Record(request, 0, 0);
        while (!Stopping()) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char c[512];
                if (recv(fd, c, sizeof(c), 0) <= 0)
                    break;
            }
        }
        return false;
    }
    if (fault.kind == EContentFault::NotFound)
        return status(404, "Not Found");
    if (fault.kind == EContentFault::ServerError)
        return status(500, "Internal Server Error");
    // Paths name files under the root; nothing may climb out of it.
    const std::string& path = request.path;
    if (path.find("..") != std::string::npos || path.find('?') != std::string::npos ||
        path.find("//") != std::string::npos || path.back() == '/')
        return status(404, "Not Found");
    std::string body;
    if (!ReadWholeFile(m_config.root + path, &body))
        return status(404, "Not Found");
    u32 crc = Crc32c(0, body.data(), u32(body.size()));
    if (fault.kind == EContentFault::BadChecksum)
        crc ^= 0x5A5A5A5A;
    const bool closeAfter = request.close || fault.kind == EContentFault::ConnectionClose;
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    char line[96];
    if (fault.kind == EContentFault::Chunked) {
        head += "Transfer-Encoding: chunked\r\n";
    } else {
        snprintf(line, sizeof(line), "Content-Length: %zu\r\n", body.size());
        head += line;
    }
    if (fault.kind != EContentFault::NoChecksum) {
        snprintf(line, sizeof(line), "Content-Crc32c: %08x\r\n", crc);
        head += line;
    }
    if (closeAfter)
        head += "Connection: close\r\n";
    head += "\r\n";
    if (!SendAll(fd, head.data(), head.size()))
        return false;
    u64 sent = 0;
    bool ok = true;
    switch (fault.kind) {
    case EContentFault::CloseMidBody:
        ok = SendAll(fd, body.data(), body.size() / 2);
        sent = body.size() / 2;
        Record(request, 200, sent);
        m_bodyBytes += sent;
        return false;
    case EContentFault::Slow:
        for (size_t i = 0; ok && i < body.size() && !Stopping(); ++i) {
            ok = SendAll(fd, &body[i], 1);
            sent += ok;
            for (u32 waited = 0; ok && waited < fault.param && !Stopping(); waited += 10)
                usleep(10000);
        }
        break;
    case EContentFault::Chunked: {
        // Pieces of at most 4,000 bytes, then the last chunk.
        for (size_t at = 0; ok && at < body.size(); at += 4000) {
            const size_t n = std::min<size_t>(4000, body.size() - at);
            snprintf(line, sizeof(line), "%zx\r\n", n);
            ok = SendAll(fd, line, strlen(line)) && SendAll(fd, body.data() + at, n) &&
                 SendAll(fd, "\r\n", 2);
            sent += ok ? n : 0;
        }
        ok = ok && SendAll(fd, "0\r\n\r\n", 5);
        break;
    }
    default:
        ok = SendAll(fd, body.data(), body.size());
        sent = ok ? body.size() : 0;
        break;
    }
    Record(request, 200, sent);
    m_bodyBytes += sent;
    return ok && !closeAfter;
}
