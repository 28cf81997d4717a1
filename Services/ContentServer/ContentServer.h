// Services/ContentServer/ContentServer.h
// The maker's content server, as a loopback stand-in: serves a publish tree (request paths are
// file paths under the root), answers 403 to a request whose "Cookie" lacks the configured
// digest, sends Content-Length and "Content-Crc32c" (the CRC-32C of the body) and keeps
// connections alive. A fault script picks, per path pattern (fnmatch), what goes wrong.
//
// Bounded: it ends by itself after idleLimitMs without a request or after requestLimit requests.
// Plain POSIX sockets and its own request reader: it shares no HTTP code with the client.
// Threads: one listener thread and one thread per connection; the accessors may be read from any
// thread. Tests run it in-process; the program Tools/ContentServer wraps it. It is a stand-in for
// tests and ./run.sh, never part of the client.
#pragma once

#include "Core/Basics/Types.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum class EContentFault : u32 {
    None,
    NotFound,      // 404
    ServerError,   // 500
    CloseMidBody,  // half the body, then the connection closes
    Silent,        // reads the request, answers nothing
    Slow,          // one byte every param milliseconds
    BadChecksum,   // a wrong "Content-Crc32c"
    Chunked,       // chunked transfer coding
    ConnectionClose,  // "Connection: close" and a close after the reply
    NoChecksum,    // no "Content-Crc32c" header
};

struct ContentFault {
    std::string pattern;  // fnmatch pattern on the request path
    EContentFault kind = EContentFault::None;
    u32 param = 0;        // Slow: milliseconds per byte
    u32 times = 0;        // the first n matching requests only; 0: always
};

struct ContentServerConfig {
    std::string root;          // the publish tree
    std::string digest;        // the cookie must carry "md5=<digest>"
    std::string bindAddress = "127.0.0.1";
    u32 port = 0;              // 0: any free port
    u32 idleLimitMs = 60000;
    u32 requestLimit = 1000000;
    std::string logPath;       // one line per request, when set
    std::vector<ContentFault> faults;
};

// A parsed request head.
struct ContentRequest {
    std::string method;
    std::string path;
    std::string cookie;
    std::string host;
    bool close = false;  // "Connection: close" or HTTP/1.0
};
constexpr u32 CONTENT_REQUEST_MAX_BYTES = 16384;
// Reads one request head from data: the bytes it used, 0 when more are needed, -1 when it is
// malformed or longer than CONTENT_REQUEST_MAX_BYTES.
i64 ContentRequestParse(const char* data, size_t bytes, ContentRequest* out);

class CContentServer {
public:
    CContentServer();
    ~CContentServer();
    CContentServer(const CContentServer&) = delete;
    CContentServer& operator=(const CContentServer&) = delete;

    // Binds and starts listening; false (with the reason on stderr) when it cannot.
    bool Start(const ContentServerConfig& config);
    // Ends the listener and every connection (silent and slow ones included) and joins them.
    void Stop();
    // Waits until the server has ended by itself (idle or request limit) or was stopped.
    void Wait();
    bool HasEnded() const { return m_ended.load(); }

    u32 Port() const { return m_port; }
    u32 Requests() const { return m_requests.load(); }
    u64 BodyBytes() const { return m_bodyBytes.load(); }
    u32 MaxConcurrent() const { return m_maxConcurrent.load(); }
    u32 Concurrent() const { return m_concurrent.load(); }
    u32 Connections() const { return m_connections.load(); }
    // The log lines so far: "path\tcookie\thost\tstatus\tbytes".
    std::vector<std::string> LogLines() const;
    // Replaces the fault script (requests already answering keep theirs).
    void SetFaults(const std::vector<ContentFault>& faults);

private:
    struct Connection;
    void Listen();
    void Serve(Connection* conn);
    bool Answer(Connection* conn, const ContentRequest& request);
    ContentFault TakeFault(const std::string& path);
    void Record(const ContentRequest& request, u32 status, u64 bytes);
    bool SendAll(int fd, const void* data, size_t bytes);
    bool Stopping() const { return m_stop.load(); }

    ContentServerConfig m_config;
    int m_listen = -1;
    u32 m_port = 0;
    std::thread m_listener;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ended{false};
    std::atomic<u32> m_requests{0};
    std::atomic<u64> m_bodyBytes{0};
    std::atomic<u32> m_concurrent{0};
    std::atomic<u32> m_maxConcurrent{0};
    std::atomic<u32> m_connections{0};
    std::atomic<u64> m_lastActivityMs{0};
    mutable std::mutex m_lock;  // faults, log, connections
    std::condition_variable m_endedSignal;
    std::vector<ContentFault> m_faults;
    std::vector<u32> m_faultUses;
    std::vector<std::string> m_log;
    std::vector<std::unique_ptr<Connection>> m_conns;
};

// Parses "pattern=kind[:param][*times]" (kinds: 404, 500, close, silent, slow, badcrc, chunked,
// connclose, nocrc); false when malformed.
bool ContentFaultParse(const char* text, ContentFault* out);
