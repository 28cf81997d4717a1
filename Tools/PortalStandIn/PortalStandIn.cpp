// Tools/PortalStandIn/PortalStandIn.cpp
// A stand-in portal gate on blocking loopback sockets, written against the wire format alone
// (its message framing is the STS peer's, not the client's).
//
//   PortalStandIn SCRIPT
//     listens on 127.0.0.1, prints "port N", then serves connections one after another. Every
//     message is printed ("msg ...", "body ..."). Sts/Connect is taken silently. Test/Push writes
//     the body's bytes (escaped "\r" "\n") to the connection, as pushed messages; Test/Drop
//     closes the connection. Any other request is answered from SCRIPT, whose lines are
//     "PATH ESCAPED-BYTES": the bytes are written with "{id}" replaced by the transaction id;
//     several lines of one path answer in turn, the last one again and again. A request without
//     a line gets no answer (it times out at the client).
// Stops by itself after two minutes.
#include "Tools/StsPeer/StsPeerFrame.h"

#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace StsPeer;

namespace {

struct SScript {
    std::map<std::string, std::vector<std::string>> replies;
    std::map<std::string, size_t> used;

    const std::string* Next(const std::string& path) {
        auto it = replies.find(path);
        if (it == replies.end() || it->second.empty())
            return nullptr;
        size_t& n = used[path];
        const std::string* reply = &it->second[std::min(n, it->second.size() - 1)];
        ++n;
        return reply;
    }
};

bool LoadScript(const char* path, SScript* script) {
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        if (line.empty() || space == std::string::npos)
            continue;
        script->replies[line.substr(0, space)].push_back(Unescape(line.substr(space + 1)));
    }
    return true;
}

void Print(const Message& m) {
    std::string line = "msg " + Escape(m.startLine);
    for (const auto& h : m.headers)
        line += " " + h.first + "=" + Escape(h.second);
    printf("%s\n", line.c_str());
    printf("body %s\n", Escape(m.body).c_str());
    fflush(stdout);
}

void Serve(int fd, SScript* script) {
    std::string pending;
    // A first byte that cannot start a request line is the connection type byte.
    char first = 0;
    if (recv(fd, &first, 1, MSG_PEEK) == 1 && !(first >= 'A' && first <= 'Z')) {
        unsigned char type = 0;
        if (read(fd, &type, 1) == 1)
            printf("typebyte %02x\n", type);
    }
    Message m;
    while (ReadMessage(fd, &pending, &m)) {
        Print(m);
        if (!m.IsRequest())
            continue;
        const std::string path = m.Path();
        if (path == "/Sts/Connect")
            continue;
        if (path == "/Test/Push") {
            WriteAll(fd, Unescape(m.body));
            continue;
        }
        if (path == "/Test/Drop")
            break;
        const std::string* reply = script->Next(path);
        if (!reply)
            continue;
        std::string bytes = *reply;
        for (size_t at; (at = bytes.find("{id}")) != std::string::npos;)
            bytes.replace(at, 4, std::to_string(m.TxnId()));
        WriteAll(fd, bytes);
    }
    printf("eof\n");
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    alarm(120);
    SScript script;
    if (argc < 2 || !LoadScript(argv[1], &script)) {
        fprintf(stderr, "usage: PortalStandIn SCRIPT\n");
        return 2;
    }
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
        Serve(fd, &script);
        close(fd);
    }
}
