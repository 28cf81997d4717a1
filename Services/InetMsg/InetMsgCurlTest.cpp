// Real request heads: curl sends to a loopback listener, the bytes it sent are parsed whole and
// byte by byte.
#include "Services/InetMsg/InetMsg.h"

#include "Services/InetMsg/InetUrl.h"
#include "Services/InetMsg/Testing/InetMsgTestSupport.h"
#include "Testing/Testing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using InetTest::MsgPtr;
using InetTest::NewMsg;

struct SCapture {
    std::string bytes;  // what curl sent for its one request
    int curlStatus = -1;
    std::string problem;
};

// Runs curl with args against http://127.0.0.1:<port><target> and captures its request. The
// listener reads until our parser says the request is complete (a stuck parse ends with the
// receive time-out, not a hang), answers 200 and closes.
SCapture CaptureCurl(const std::string& args, const std::string& target) {
    SCapture capture;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) ||
        ::listen(listener, 1) ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length)) {
        capture.problem = "no loopback listener";
        if (listener >= 0)
            ::close(listener);
        return capture;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + target;
    const std::string command = "curl -s -o /dev/null -m 20 " + args + " '" + url + "'";
    std::thread curl([&] { capture.curlStatus = std::system(command.c_str()); });

    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1) {
        capture.problem = "curl did not connect (is curl installed?)";
    } else {
        const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        timeval timeout{20, 0};
        ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        MsgPtr msg = NewMsg();
        std::deque<std::string> pieces;  // the parser refers to them: they must not move
        bool complete = false;
        while (!complete) {
            char buffer[1500];
            const ssize_t n = ::recv(conn, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                capture.problem = "the request never completed";
                break;
            }
            capture.bytes.append(buffer, size_t(n));
            pieces.emplace_back(buffer, size_t(n));
            u32 used = 0;
            if (!msg->Feed(&complete, &used, reinterpret_cast<u8*>(pieces.back().data()),
                           u32(n))) {
                capture.problem = std::string("parse error: ") + msg->GetError();
                break;
            }
        }
        static const char reply[] =
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!::send(conn, reply, sizeof(reply) - 1, MSG_NOSIGNAL);
        ::close(conn);
    }
    curl.join();
    ::close(listener);
    return capture;
}

// Parses the captured bytes whole and byte by byte; both must give the same message.
MsgPtr ParseBothWays(std::string* bytes) {
    std::string copy = *bytes;
    MsgPtr bytewise = NewMsg();
    const InetTest::SFeed b = InetTest::FeedBytewise(bytewise.get(), &copy);
    MsgPtr whole = NewMsg();
    const InetTest::SFeed w = InetTest::FeedWhole(whole.get(), bytes);
    EXPECT_TRUE(w.complete) << w.error;
    EXPECT_TRUE(b.complete) << b.error;
    EXPECT_EQ(w.used, bytes->size());
    EXPECT_EQ(b.used, bytes->size());
    EXPECT_EQ(InetTest::Picture(bytewise.get()), InetTest::Picture(whole.get()));
    return whole;
}

std::vector<std::string> Values(CInetMsg* msg, const char* name) {
    std::vector<std::string> values;
    for (InetValue* v = msg->FirstValue(name); v; v = v->Next())
        values.emplace_back(v->Text(), v->Length());
    return values;
}

TEST(InetMsgCurlTest, GetWithHeadersAndADotPath) {
    SCapture c = CaptureCurl(
        "--path-as-is -H 'X-Custom: a, \"b,c\"' -H 'Accept: text/xml, application/xml;q=0.9' "
        "-H 'X-Trace-ID: 1234' -A 'Ov-Test/1.0 (x)'",
        "/a/b%20c/./d/../e?x=1&y=%41");
    ASSERT_TRUE(c.problem.empty()) << c.problem;
    MsgPtr msg = ParseBothWays(&c.bytes);
    EXPECT_STREQ(msg->GetMethod(), "GET");
    EXPECT_STREQ(msg->GetProtocol(), "HTTP/1.1");
    std::vector<std::string> segments;
    for (u32 i = 0; i < msg->GetSegmentCount(); ++i)
        segments.emplace_back(msg->GetSegment(i));
    EXPECT_EQ(segments, (std::vector<std::string>{"a", "b c", "e"}));
    EXPECT_STREQ(msg->GetQuery(), "?x=1&y=%41");
    CInetQueryTable query;
    ParseQueryString(&query, msg->GetQuery(), STR_ALL, msg->GetPool()->Document());
    ASSERT_NE(FindQueryValue(&query, "y"), nullptr);
    EXPECT_STREQ(FindQueryValue(&query, "y")->value, "A");
    EXPECT_EQ(Values(msg.get(), "x-custom"), std::vector<std::string>{"a, \"b,c\""});
    EXPECT_EQ(Values(msg.get(), "Accept"),
              (std::vector<std::string>{"text/xml", "application/xml;q=0.9"}));
    EXPECT_STREQ(msg->GetParamValue(msg->FindHeader('a')->LastValue(), "q"), "0.9");
    EXPECT_EQ(Values(msg.get(), "i"), std::vector<std::string>{"1234"});
    EXPECT_EQ(Values(msg.get(), "User-Agent"), std::vector<std::string>{"Ov-Test/1.0 (x)"});
    const std::string host = Values(msg.get(), "HOST").at(0);
    EXPECT_EQ(host.rfind("127.0.0.1:", 0), 0u) << host;
    EXPECT_EQ(msg->GetContentLength(), 0u);
}

TEST(InetMsgCurlTest, PostedFormAndXmlAndBinaryBodies) {
    {
        SCapture c = CaptureCurl("-d 'a=1&b=two+words&c=%26'", "/form");
        ASSERT_TRUE(c.problem.empty()) << c.problem;
        MsgPtr msg = ParseBothWays(&c.bytes);
        EXPECT_STREQ(msg->GetMethod(), "POST");
        EXPECT_STREQ(msg->FirstValue(INET_CONTENT_TYPE)->Text(),
                     "application/x-www-form-urlencoded");
        CInetQueryTable form;
        ParseQueryString(&form, msg->GetBodyText(), msg->GetBodyLength(), nullptr);
        ASSERT_EQ(form.Count(), 3u);
        EXPECT_STREQ(FindQueryValue(&form, "b")->value, "two words");
        EXPECT_STREQ(FindQueryValue(&form, "c")->value, "&");
    }
    {
        Testing::CTempDir dir;
        dir.WriteFile("body.xml", "<Request>\n  <Name a=\"1\">x &amp; y</Name>\n</Request>\n");
        SCapture c = CaptureCurl("-H 'Content-Type: text/xml; charset=utf-8' --data-binary @'" +
                                     dir.File("body.xml") + "'",
                                 "/Portal/Login");
        ASSERT_TRUE(c.problem.empty()) << c.problem;
        MsgPtr msg = ParseBothWays(&c.bytes);
        EXPECT_TRUE(IsXmlBody(msg.get(), false));
        XNode* root = msg->GetXml();
        ASSERT_NE(root, nullptr) << msg->GetError();
        EXPECT_STREQ(XChildText(root, "Name"), "x & y");
    }
    {
        // Larger than curl's first write and than one receive; no "Expect" round trip.
        std::mt19937 gen(9);
        std::string data(40000, '\0');
        for (char& ch : data)
            ch = char(gen());
        Testing::CTempDir dir;
        dir.WriteFile("body.bin", data);
        SCapture c = CaptureCurl("-H 'Expect:' -H 'Content-Type: application/octet-stream' "
                                 "--data-binary @'" + dir.File("body.bin") + "'",
                                 "/upload/file.bin");
        ASSERT_TRUE(c.problem.empty()) << c.problem;
        MsgPtr msg = ParseBothWays(&c.bytes);
        EXPECT_EQ(msg->GetContentLength(), data.size());
        EXPECT_EQ(std::string(msg->GetBodyText(), msg->GetBodyLength()), data);
        EXPECT_STREQ(msg->GetExtension(""), ".bin");
    }
}

}  // namespace
