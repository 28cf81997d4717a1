// Services/ContentServer/ContentServerTest.cpp
#include "Services/ContentServer/ContentServer.h"

#include "Services/Compress/Compress.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kDigest = "0123456789abcdef0123456789abcdef";

// One raw client connection; reads replies by their Content-Length.
struct RawClient {
    int fd = -1;
    explicit RawClient(u32 port) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(u16(port));
        a.sin_addr.s_addr = htonl(0x7F000001);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    }
    ~RawClient() { close(fd); }
    void Send(const std::string& s) { ASSERT_EQ(send(fd, s.data(), s.size(), 0), ssize_t(s.size())); }
    // The head and the body of one reply ("" head when the connection ended first).
    std::pair<std::string, std::string> Reply() {
        std::string data;
        char c[4096];
        size_t headEnd;
        while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = recv(fd, c, sizeof(c), 0);
            if (n <= 0)
                return {"", data};
            data.append(c, size_t(n));
        }
        const std::string head = data.substr(0, headEnd + 4);
        std::string body = data.substr(headEnd + 4);
        const size_t at = head.find("Content-Length: ");
        const size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
        while (body.size() < length) {
            const ssize_t n = recv(fd, c, sizeof(c), 0);
            if (n <= 0)
                break;
            body.append(c, size_t(n));
        }
        return {head, body};
    }
    bool ClosedByPeer() {
        char c;
        return recv(fd, &c, 1, 0) == 0;
    }
};

std::string Get(const std::string& path, const std::string& cookie) {
    return "GET " + path + " HTTP/1.1\r\nHost: assetsrv:80\r\nCookie: " + cookie + "\r\n\r\n";
}

struct ContentServerFixture : ::testing::Test {
    Testing::CTempDir dir;
    CContentServer server;
    std::string body = std::string(100000, 'x') + "tail";
    std::string cookie = std::string("authCookie=access=/latest/*~md5=") + kDigest;

    void SetUp() override {
        const std::string root = dir.Path();
        mkdir((root + "/latest").c_str(), 0755);
        std::ofstream(root + "/latest/101", std::ios::binary) << body;
    }
    void StartServer(std::vector<ContentFault> faults = {}) {
        ContentServerConfig config;
        config.root = dir.Path();
        config.digest = kDigest;
        config.faults = std::move(faults);
        ASSERT_TRUE(server.Start(config));
    }
};

TEST(ContentRequestParse, ReadsHeadsAndRejectsMalformedOnes) {
    struct Case {
        const char* text;
        i64 used;  // -1 malformed, 0 incomplete, else the head's length
        const char* path;
        const char* cookie;
        bool close;
    } cases[] = {
        {"GET /latest/101 HTTP/1.1\r\nHost: a:1\r\nCookie: c=1\r\n\r\n", 52, "/latest/101", "c=1", false},
        {"GET /x HTTP/1.0\r\n\r\n", 19, "/x", "", true},
        {"GET /x HTTP/1.1\r\nConnection: close\r\n\r\n", 38, "/x", "", true},
        {"GET /x HTTP/1.1\r\ncookie:   spaced  \r\n\r\nGET", 39, "/x", "spaced", false},
        {"GET /x HTTP/1.1\r\nHost: a", 0, "", "", false},
        {"GET x HTTP/1.1\r\n\r\n", -1, "", "", false},
        {"GET /x HTTP/2\r\n\r\n", -1, "", "", false},
        {"GET /x HTTP/1.1\r\nno colon\r\n\r\n", -1, "", "", false},
        {"GET\r\n\r\n", -1, "", "", false},
    };
    for (const Case& c : cases) {
        ContentRequest r;
        const i64 used = ContentRequestParse(c.text, strlen(c.text), &r);
        EXPECT_EQ(used, c.used) << c.text;
        if (used > 0) {
            EXPECT_EQ(r.path, c.path);
            EXPECT_EQ(r.cookie, c.cookie);
            EXPECT_EQ(r.close, c.close);
        }
    }
    const std::string huge = "GET /" + std::string(CONTENT_REQUEST_MAX_BYTES, 'a');
    ContentRequest r;
    EXPECT_EQ(ContentRequestParse(huge.data(), huge.size(), &r), -1);
}

TEST(ContentFaultParse, ReadsTheScript) {
    ContentFault f;
    ASSERT_TRUE(ContentFaultParse("/program/*=slow:250*3", &f));
    EXPECT_EQ(f.pattern, "/program/*");
    EXPECT_EQ(f.kind, EContentFault::Slow);
    EXPECT_EQ(f.param, 250u);
    EXPECT_EQ(f.times, 3u);
    EXPECT_FALSE(ContentFaultParse("/x=teapot", &f));
    EXPECT_FALSE(ContentFaultParse("noequals", &f));
}

TEST_F(ContentServerFixture, ServesWithLengthChecksumAndKeepAlive) {
    StartServer();
    RawClient client(server.Port());
    for (int i = 0; i < 2; ++i) {  // the same connection twice
        client.Send(Get("/latest/101", cookie));
        auto [head, got] = client.Reply();
        EXPECT_NE(head.find("HTTP/1.1 200"), std::string::npos);
        char crc[32];
        snprintf(crc, sizeof(crc), "Content-Crc32c: %08x", Crc32c(0, body.data(), u32(body.size())));
        EXPECT_NE(head.find(crc), std::string::npos) << head;
        EXPECT_EQ(got, body);
    }
    EXPECT_EQ(server.Connections(), 1u);
    // The server counts and logs a request after its reply has gone out.
    ASSERT_TRUE(Testing::WaitUntil([&] { return server.Requests() == 2u; }));
    const auto log = server.LogLines();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "/latest/101\t" + cookie + "\tassetsrv:80\t200\t100004");
}

TEST_F(ContentServerFixture, RefusesWithoutTheDigestAndOutsideTheRoot) {
    StartServer();
    RawClient client(server.Port());
    client.Send(Get("/latest/101", "authCookie=access=/latest/*~md5=00"));
    EXPECT_NE(client.Reply().first.find("HTTP/1.1 403"), std::string::npos);
    client.Send(Get("/latest/../latest/101", cookie));
    EXPECT_NE(client.Reply().first.find("HTTP/1.1 404"), std::string::npos);
    client.Send(Get("/latest/102", cookie));
    EXPECT_NE(client.Reply().first.find("HTTP/1.1 404"), std::string::npos);
}

TEST_F(ContentServerFixture, FaultScript) {
    StartServer({{"/latest/*", EContentFault::ServerError, 0, 1},
                 {"/latest/*", EContentFault::BadChecksum, 0, 1},
                 {"/latest/*", EContentFault::NoChecksum, 0, 1},
                 {"/latest/*", EContentFault::ConnectionClose, 0, 1},
                 {"/other", EContentFault::NotFound, 0, 0}});
    RawClient client(server.Port());
    client.Send(Get("/latest/101", cookie));
    EXPECT_NE(client.Reply().first.find("HTTP/1.1 500"), std::string::npos);
    client.Send(Get("/latest/101", cookie));
    auto [head, got] = client.Reply();
    char crc[32];
    snprintf(crc, sizeof(crc), "Content-Crc32c: %08x", Crc32c(0, body.data(), u32(body.size())));
    EXPECT_EQ(head.find(crc), std::string::npos);
    EXPECT_NE(head.find("Content-Crc32c: "), std::string::npos);
    client.Send(Get("/latest/101", cookie));
    EXPECT_EQ(client.Reply().first.find("Content-Crc32c"), std::string::npos);
    client.Send(Get("/latest/101", cookie));
    auto closing = client.Reply();
    EXPECT_NE(closing.first.find("Connection: close"), std::string::npos);
    EXPECT_EQ(closing.second, body);
    EXPECT_TRUE(client.ClosedByPeer());
}

TEST_F(ContentServerFixture, CloseMidBodyAndChunked) {
    StartServer({{"/latest/*", EContentFault::CloseMidBody, 0, 1},
                 {"/latest/*", EContentFault::Chunked, 0, 1}});
    {
        RawClient client(server.Port());
        client.Send(Get("/latest/101", cookie));
        auto [head, got] = client.Reply();
        EXPECT_EQ(got.size(), body.size() / 2);
    }
    RawClient client(server.Port());
    client.Send(Get("/latest/101", cookie));
    std::string all;
    char c[4096];
    while (all.find("\r\n0\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(client.fd, c, sizeof(c), 0);
        ASSERT_GT(n, 0);
        all.append(c, size_t(n));
    }
    EXPECT_NE(all.find("Transfer-Encoding: chunked"), std::string::npos);
    EXPECT_NE(all.find("\r\nfa0\r\n"), std::string::npos);  // 4,000-byte pieces
}

TEST_F(ContentServerFixture, EndsByItselfAfterTheRequestLimit) {
    ContentServerConfig config;
    config.root = dir.Path();
    config.digest = kDigest;
    config.requestLimit = 2;
    ASSERT_TRUE(server.Start(config));
    RawClient client(server.Port());
    client.Send(Get("/latest/101", cookie));
    client.Reply();
    client.Send(Get("/latest/101", cookie));
    client.Reply();
    server.Wait();
    EXPECT_TRUE(server.HasEnded());
    EXPECT_EQ(server.Requests(), 2u);
}

TEST_F(ContentServerFixture, RefusesToBindOutsideLoopback) {
    ContentServerConfig config;
    config.root = dir.Path();
    config.digest = kDigest;
    config.bindAddress = "0.0.0.0";
    EXPECT_FALSE(server.Start(config));
}

}  // namespace
