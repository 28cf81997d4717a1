// Services/HttpRequest/Testing/HttpPeers.cpp
#include "Services/HttpRequest/Testing/HttpPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

namespace HttpPeers {

namespace {

const char kNginx[] = "/usr/sbin/nginx";

// The scripted HTTP/1.1 server. It stops by itself after five minutes.
const char kScript[] = R"PY(
import os, sys, threading, time, socket
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

folder = sys.argv[1]
out_lock = threading.Lock()
threading.Timer(300, lambda: os._exit(0)).start()

def record(text):
    with out_lock:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()

def wait_for(name, limit=120):
    end = time.time() + limit
    path = os.path.join(folder, name)
    while not os.path.exists(path) and time.time() < end:
        time.sleep(0.005)

CHUNKED = {
    "wiki": b"4\r\nWiki\r\n0\r\n\r\n",
    "ext": b"4;name=value\r\nWiki\r\n5;a;b=\"c\"\r\npedia\r\n0;end\r\n\r\n",
    "trailers": b"4\r\nWiki\r\n0\r\nX-Checksum: 1\r\nX-Other: two\r\n\r\n",
    "badsize": b"4g\r\nWiki\r\n0\r\n\r\n",
    "toolong": b"100000000\r\n",
    "sizelf": b"4\rXWiki\r\n0\r\n\r\n",
    "data": b"4\r\nWikiX\r\n0\r\n\r\n",
    "trailer": b"0\r\n\rX",
}

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    # One write for a request's lines: two connections' handlers must not interleave them.
    def note(self, *extra):
        lines = ["REQUEST " + self.requestline, "HOST " + str(self.headers.get("Host"))]
        if self.headers.get("Cookie") is not None:
            lines.append("COOKIE " + self.headers.get("Cookie"))
        record("\n".join(lines + list(extra)))

    def do_POST(self):
        self.note("PEER %d" % self.client_address[1])
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")

    def do_GET(self):
        self.note()
        path = self.path
        if path.startswith("/chunked/"):
            self.wfile.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
            for i, b in enumerate(CHUNKED[path[9:]]):
                self.wfile.write(bytes([b]))
        elif path == "/until-close":
            body = bytes((i * 7) & 0xFF for i in range(100000))
            self.wfile.write(b"HTTP/1.1 200 OK\r\n\r\n" + body)
            self.close_connection = True
        elif path == "/short":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")
            self.close_connection = True
        elif path.startswith("/status/"):
            code = int(path[8:])
            self.wfile.write(b"HTTP/1.1 %d Status\r\nContent-Length: 4\r\n\r\nbody" % code)
        elif path == "/paced":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n")
            for i in range(3):
                wait_for("step%d" % (i + 1))
                self.wfile.write(b"abc"[i:i + 1])
        elif path == "/silent":
            wait_for("release")
            self.close_connection = True
        else:
            self.wfile.write(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")

server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
server.handle_error = lambda request, address: None
record("PORT %d" % server.server_address[1])
server.serve_forever()
)PY";

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

}  // namespace

u32 FreeLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    u32 port = 0;
    if (s >= 0 && !::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) &&
        !::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length))
        port = ntohs(addr.sin_port);
    if (s >= 0)
        ::close(s);
    return port;
}

bool PortAccepts(u32 port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(u16(port));
    const bool ok = !::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::close(s);
    return ok;
}

std::string Address(u32 port) {
    return "127.0.0.1:" + std::to_string(port);
}

bool CNginx::Start(const Testing::CTempDir& dir) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = FreeLoopbackPort();
        m_log = dir.File("access" + std::to_string(attempt) + ".log");
        std::ostringstream conf;
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             << "pid " << dir.File("nginx.pid") << ";\n"
             << "error_log " << dir.File("error.log") << ";\n"
             << "events { worker_connections 64; }\n"
             << "http {\n"
             << "  log_format conns '$connection $request';\n"
             << "  access_log " << m_log << " conns;\n"
             << "  client_body_temp_path " << dir.File("body") << ";\n"
             << "  proxy_temp_path " << dir.File("proxy") << ";\n"
             << "  fastcgi_temp_path " << dir.File("fastcgi") << ";\n"
             << "  uwsgi_temp_path " << dir.File("uwsgi") << ";\n"
             << "  scgi_temp_path " << dir.File("scgi") << ";\n"
             << "  keepalive_requests 1000;\n  keepalive_timeout 120s;\n"
             << "  sendfile on;\n"
             << "  server {\n    listen 127.0.0.1:" << m_port << ";\n"
             << "    root " << dir.File("www") << ";\n"
             << "    location /close/ { keepalive_requests 1; }\n"
             << "  }\n}\n";
        WriteText(dir.File("nginx.conf"), conf.str());
        m_child = std::make_unique<Testing::CChildProgram>();
        if (!m_child->Start(kNginx, {"-p", dir.Path(), "-c", dir.File("nginx.conf")}))
            return false;
        if (Testing::WaitUntil([&] { return PortAccepts(m_port) || m_child->Wait(0) != -1; }) &&
            PortAccepts(m_port))
            return true;
    }
    return false;
}

u32 CNginx::Connections() const {
    std::ifstream in(m_log);
    std::set<std::string> ids;
    std::string line;
    while (std::getline(in, line))
        ids.insert(line.substr(0, line.find(' ')));
    return u32(ids.size());
}

u32 CNginx::Requests() const {
    std::ifstream in(m_log);
    u32 count = 0;
    std::string line;
    while (std::getline(in, line))
        ++count;
    return count;
}

bool CPythonHttp10::Start(const Testing::CTempDir& dir) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = FreeLoopbackPort();
        m_child = std::make_unique<Testing::CChildProgram>();
        if (!m_child->Start(Testing::Python3(), {"-m", "http.server", "--bind", "127.0.0.1", "--directory",
                                     dir.File("www"), std::to_string(m_port)}))
            return false;
        if (Testing::WaitUntil([&] { return PortAccepts(m_port) || m_child->Wait(0) != -1; }) &&
            PortAccepts(m_port))
            return true;
    }
    return false;
}

bool CScripted::Start(const Testing::CTempDir& dir) {
    m_dir = dir.Path();
    WriteText(dir.File("scripted.py"), kScript);
    if (!m_child.Start(Testing::Python3(), {"-u", dir.File("scripted.py"), dir.Path()}))
        return false;
    const auto line = m_child.ReadLine();
    if (!line || line->rfind("PORT ", 0) != 0)
        return false;
    m_port = u32(std::stoul(line->substr(5)));
    return true;
}

std::string CScripted::NextLine() {
    const auto line = m_child.ReadLine();
    return line ? *line : std::string();
}

void CScripted::Step(u32 step) {
    WriteText(m_dir + "/step" + std::to_string(step), "");
}

void CScripted::Release() {
    WriteText(m_dir + "/release", "");
}

}  // namespace HttpPeers
