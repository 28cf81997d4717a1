// Tools/StsPeer/StsPeer.cpp
// A minimal STS peer on blocking loopback sockets, written against the wire format alone.
//
//   StsPeer server            listens on 127.0.0.1, prints "port N", then serves connections one
//                             after another: every message is printed ("msg ...", "body ...");
//                             fragments are reassembled on its own. Requests to /Test/Echo are
//                             answered with their body, /Test/Big with that many bytes, /Test/Raw
//                             by writing the body's bytes ("{id}" becomes the transaction id);
//                             Sts/Stopping gets a success status; /Test/Flood sends that many
//                             replies out of order.
//   StsPeer client PORT HEX MSG...
//                             connects, writes the byte HEX (unless "-") and the messages (with
//                             \r \n escapes), then prints what comes back until the end.
// Both stop by themselves after two minutes.
#include "Tools/StsPeer/StsPeerFrame.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace StsPeer;

namespace {

constexpr size_t kFragment = 65536;

void Print(const Message& m) {
    std::string line = "msg " + Escape(m.startLine);
    for (const auto& h : m.headers)
        line += " " + h.first + "=" + Escape(h.second);
    line += " body=" + std::to_string(m.body.size());
    printf("%s\n", line.c_str());
    if (m.body.size() <= 4096)
        printf("body %s\n", Escape(m.body).c_str());
    fflush(stdout);
}

// A reply with the body, in fragments of 64 KiB when larger.
void SendReply(int fd, unsigned id, const std::string& body) {
    const std::string txn = "s:" + std::to_string(id) + "R\r\n";
    if (body.size() <= kFragment) {
        WriteAll(fd, "STS/1.0 200 OK\r\n" + txn + "l:" + std::to_string(body.size()) + "\r\n\r\n" +
                         body);
        return;
    }
    for (size_t first = 0; first < body.size(); first += kFragment) {
        const size_t n = std::min(kFragment, body.size() - first);
        const std::string range = "n:bytes " + std::to_string(first) + "-" +
                                  std::to_string(first + n - 1) + "/" + std::to_string(body.size()) +
                                  "\r\n";
        WriteAll(fd, "STS/1.0 200 OK\r\n" + txn + range + "l:" + std::to_string(n) + "\r\n\r\n" +
                         body.substr(first, n));
    }
}

struct Pending {
    size_t total = 0;
    std::string data;
    std::vector<bool> have;
    size_t count = 0;
};

void Serve(int fd) {
    std::string pending;
    std::map<std::string, Pending> incompletes;
    // A first byte that cannot start a request line is a connection type byte.
    char first = 0;
    if (recv(fd, &first, 1, MSG_PEEK) == 1 && !(first >= 'A' && first <= 'Z')) {
        unsigned char type = 0;
        if (read(fd, &type, 1) == 1)
            printf("typebyte %02x\n", type);
        fflush(stdout);
    }
    Message m;
    while (ReadMessage(fd, &pending, &m)) {
        if (const std::string* range = m.Find("n")) {
            size_t a = 0, b = 0, t = 0;
            if (sscanf(range->c_str(), "bytes %zu-%zu/%zu", &a, &b, &t) != 3 || b < a || b >= t ||
                m.body.size() != b - a + 1) {
                printf("badfragment %s\n", range->c_str());
                fflush(stdout);
                continue;
            }
            printf("fragment %zu-%zu/%zu\n", a, b, t);
            fflush(stdout);
            const std::string* seq = m.Find("q");
            const std::string key = std::to_string(m.TxnId()) + "/" + (seq ? *seq : "");
            Pending& p = incompletes[key];
            if (!p.total) {
                p.total = t;
                p.data.assign(t, '\0');
                p.have.assign(t, false);
            }
            for (size_t i = a; i <= b; ++i) {
                if (!p.have[i]) {
                    p.have[i] = true;
                    ++p.count;
                }
            }
            p.data.replace(a, b - a + 1, m.body);
            if (p.count < p.total)
                continue;
            m.body = p.data;
            incompletes.erase(key);
            for (auto it = m.headers.begin(); it != m.headers.end();) {
                if (it->first == "n")
                    it = m.headers.erase(it);
                else
                    ++it;
            }
        }
        Print(m);
        const std::string path = m.Path();
        const unsigned id = m.TxnId();
        if (path == "/Test/Echo") {
            SendReply(fd, id, m.body);
        } else if (path == "/Test/Big") {
            const size_t n = size_t(strtoul(m.body.c_str(), nullptr, 10));
            std::string body(n, 'a');
            for (size_t i = 0; i < n; ++i)
                body[i] = char('a' + i % 26);
            SendReply(fd, id, body);
        } else if (path == "/Test/Flood") {
            // Replies 2 to N+1 of 60 KiB each, none of them deliverable before reply 1.
            const size_t n = size_t(strtoul(m.body.c_str(), nullptr, 10));
            const std::string body(61440, 'f');
            for (size_t i = 2; i < n + 2; ++i) {
                if (!WriteAll(fd, "STS/1.0 200 OK\r\ns:" + std::to_string(id) + "r" +
                                      std::to_string(i) + "\r\nl:61440\r\n\r\n" + body))
                    break;
            }
        } else if (path == "/Sts/Stopping") {
            const std::string body = "<Error/>\n";
            WriteAll(fd, "STS/1.0 400 Success\r\ns:" + std::to_string(id) + "R\r\nl:" +
                             std::to_string(body.size()) + "\r\n\r\n" + body);
        } else if (path == "/Test/Raw") {
            std::string bytes = Unescape(m.body);
            for (size_t at; (at = bytes.find("{id}")) != std::string::npos;)
                bytes.replace(at, 4, std::to_string(id));
            WriteAll(fd, bytes);
        }
    }
    printf("eof\n");
    fflush(stdout);
}

int Server() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(listener, 4) != 0)
        return 1;
    socklen_t len = sizeof(addr);
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    printf("port %u\n", unsigned(ntohs(addr.sin_port)));
    fflush(stdout);
    for (;;) {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0)
            return 1;
        printf("accept\n");
        fflush(stdout);
        Serve(fd);
        close(fd);
    }
}

int Client(int argc, char** argv) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(u_int16_t(atoi(argv[2])));
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
        return 1;
    std::string out;
    if (strcmp(argv[3], "-") != 0)
        out += char(strtoul(argv[3], nullptr, 16));
    for (int i = 4; i < argc; ++i)
        out += Unescape(argv[i]);
    WriteAll(fd, out);
    printf("connected\n");
    fflush(stdout);
    std::string pending;
    Message m;
    while (ReadMessage(fd, &pending, &m))
        Print(m);
    printf("eof\n");
    fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    alarm(120);
    if (argc >= 2 && strcmp(argv[1], "server") == 0)
        return Server();
    if (argc >= 4 && strcmp(argv[1], "client") == 0)
        return Client(argc, argv);
    fprintf(stderr, "usage: StsPeer server | StsPeer client PORT HEX MSG...\n");
    return 2;
}
