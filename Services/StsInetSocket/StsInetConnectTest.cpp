// The connection identity: the Connect body attribute by attribute, its three accepted forms and
// their refusals, and the internal command table.
#include "Services/StsInetSocket/StsInetSocket.h"

#include "Core/Platform/DebugHelp.h"
#include "Core/Platform/NetAddr.h"
#include "Services/InetMsg/InetMsg.h"
#include "Services/InetMsg/InetMsgOut.h"
#include "Services/InetMsg/Testing/InetMsgTestSupport.h"
#include "Testing/Testing.h"

#include <cstring>
#include <string>

namespace {

using InetTest::Bytes;
using InetTest::MsgPtr;
using InetTest::NewMsg;

// A portal-like identity: type 400, build 1002, program 101, this end 10.1.2.3:6112.
StsInetAccept PortalIdentity() {
    StsInetAccept a{};
    a.connType = 400;
    a.build = 1002;
    a.program = 101;
    a.process = 4242;
    AddressSetIpv4(0x0A010203, 6112, &a.localAddress);
    a.connProductType = 7;
    strcpy(a.connProductName, "Ov");
    a.connAppIndex = 1;
    a.connEpoch = 900;
    return a;
}

// Sts/Connect with the attributes given (the element's text after its name).
std::string Connect(const std::string& attributes) {
    const std::string body = "<Connect " + attributes + "\n";
    return "P /Sts/Connect STS/1.0\r\nl:" + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct SParsedMsg {
    std::string bytes;
    MsgPtr msg = NewMsg();
    bool complete = false;
    explicit SParsedMsg(std::string text) : bytes(std::move(text)) {
        u32 used = 0;
        complete = msg->Feed(&complete, &used, reinterpret_cast<u8*>(bytes.data()),
                             u32(bytes.size())) &&
                   complete;
    }
};

TEST(StsInetConnectTest, ConnectBodyHasEachAttributeInOrder) {
    CInetMsgOut out(0);
    StsNodeAddress target{};
    ASSERT_TRUE(StsConnectBuild(&out, PortalIdentity(), target));
    const std::string body =
        "<Connect ConnType=\"400\" Address=\"10.1.2.3:6112\" ProductType=\"7\" ProductName=\"Ov\" "
        "AppIndex=\"1\" Epoch=\"900\" Program=\"101\" Build=\"1002\" Process=\"4242\"/>\n";
    EXPECT_EQ(Bytes(&out), "P /Sts/Connect STS/1.0\r\nl:" + std::to_string(body.size()) +
                               "\r\n\r\n" + body);

    // The target's identity words, the flags and a zero port; program and build 0 take the
    // process's own values.
    StsInetAccept a = PortalIdentity();
    a.program = 0;
    a.build = 0;
    a.notifyFlags = 2;
    a.versionFlags = 3;
    a.connDeployment = 5;
    AddressSetPort(0, &a.localAddress);
    target.nodeIndex = 11;
    target.startSeconds = 12;
    CInetMsgOut out2(0);
    ASSERT_TRUE(StsConnectBuild(&out2, a, target));
    const std::string text = Bytes(&out2);
    EXPECT_NE(text.find("<Connect ConnType=\"400\" ConnProductType=\"11\" ConnEpoch=\"12\" "
                        "Address=\"10.1.2.3\" ProductType=\"7\" ProductName=\"Ov\" AppIndex=\"1\" "
                        "Deployment=\"5\" Epoch=\"900\" Program=\"" +
                        std::to_string(ErrGetProgramId()) + "\" Build=\"" +
                        std::to_string(ErrGetBuild()) +
                        "\" Process=\"4242\" NotifyFlags=\"2\" VersionFlags=\"3\"/>"),
              std::string::npos)
        << text;

    // Connection type 0 sends nothing.
    a.connType = 0;
    CInetMsgOut none(0);
    EXPECT_FALSE(StsConnectBuild(&none, a, target));
}

TEST(StsInetConnectTest, ConnectMessageParsesBackToTheIdentity) {
    CInetMsgOut out(0);
    StsNodeAddress target{};
    target.appIndex = 3;
    ASSERT_TRUE(StsConnectBuild(&out, PortalIdentity(), target));
    SParsedMsg p(Bytes(&out));
    ASSERT_TRUE(p.complete);
    StsInetAccept in;
    ASSERT_TRUE(StsConnectParse(p.msg.get(), &in));
    EXPECT_EQ(in.connType, 400u);
    EXPECT_EQ(in.program, 101u);
    EXPECT_EQ(in.build, 1002u);
    EXPECT_EQ(in.process, 4242u);
    EXPECT_EQ(in.productType, 7u);
    EXPECT_STREQ(in.productName, "Ov");
    EXPECT_EQ(in.appIndex, 1u);
    EXPECT_EQ(in.epoch, 900u);
    EXPECT_EQ(in.connAppIndex, 3u);
    EXPECT_EQ(AddressGetIpv4(in.address), 0x0A010203u);
    EXPECT_EQ(AddressGetPort(in.address), 6112u);
    EXPECT_EQ(in.message, nullptr);  // the Connect itself is not dispatched
}

// Each form of the first message, accepted or refused.
TEST(StsInetConnectTest, FirstMessageFormsAndRefusals) {
    struct Case {
        const char* what;
        std::string text;
        bool ok;
        u32 type;
        u32 program;
    } cases[] = {
        {"connect, program -1 is ours",
         Connect("ConnType=\"9\" Address=\"1.2.3.4:5\" "
         "Program=\"-1\" Build=\"2\" Process=\"3\"/>"),
         true, 9, ErrGetProgramId()},
        {"connect without Process",
         Connect("ConnType=\"9\" Address=\"1.2.3.4:5\" "
         "Program=\"1\" Build=\"2\"/>"),
         false, 0, 0},
        {"connect with a bad address",
         Connect("ConnType=\"9\" Address=\"nowhere\" "
         "Program=\"1\" Build=\"2\" Process=\"3\"/>"),
         false, 0, 0},
        {"header form",
         "P /Svc/Do STS/1.0\r\nX-Sts-Connect: 400;address=1.2.3.4:5;process=7;program=101;"
         "build=1002;product=4;index=2;productName=Ov\r\n\r\n",
         true, 400, 101},
        {"header form, program -1",
         "P /Svc/Do STS/1.0\r\nX-Sts-Connect: 400;address=1.2.3.4;process=7;program=-1;"
         "build=1\r\n\r\n",
         true, 400, ErrGetProgramId()},
        {"header form without process",
         "P /Svc/Do STS/1.0\r\nX-Sts-Connect: 400;address=1.2.3.4;program=1;build=1\r\n\r\n",
         false, 0, 0},
        {"header form without program",
         "P /Svc/Do STS/1.0\r\nX-Sts-Connect: 400;address=1.2.3.4;process=1;build=1\r\n\r\n",
         false, 0, 0},
        {"header form without build",
         "P /Svc/Do STS/1.0\r\nX-Sts-Connect: 400;address=1.2.3.4;process=1;program=1\r\n\r\n",
         false, 0, 0},
        {"header form with a bad address",
         "P /Svc/Do STS/1.0\r\nX-Sts-Connect: 400;address=x;process=1;program=1;build=1\r\n\r\n",
         false, 0, 0},
        {"header form with type 0",
         "P /Svc/Do STS/1.0\r\nX-Sts-Connect: 0;address=1.2.3.4;process=1;program=1;build=1\r\n\r\n",
         false, 0, 0},
        {"plain HTTP", "GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n", true, 300, 0},
        {"WebSocket upgrade", "GET /ws HTTP/1.1\r\nUpgrade: WebSocket\r\n\r\n", true, 301, 0},
        {"upgrade list", "GET /ws HTTP/1.1\r\nUpgrade: h2c, websocket\r\n\r\n", true, 301, 0},
        {"other upgrade", "GET /ws HTTP/1.1\r\nUpgrade: h2c\r\n\r\n", true, 300, 0},
        {"a reply is no first message", "STS/1.0 200 OK\r\ns:1R\r\n\r\n", false, 0, 0},
    };
    for (const Case& c : cases) {
        SParsedMsg p(c.text);
        ASSERT_TRUE(p.complete) << c.what;
        StsInetAccept in;
        EXPECT_EQ(StsConnectParse(p.msg.get(), &in), c.ok) << c.what;
        EXPECT_EQ(in.connType, c.type) << c.what;
        EXPECT_EQ(in.program, c.program) << c.what;
        if (c.ok && c.type != 9) {
            EXPECT_EQ(in.message, p.msg.get()) << c.what;  // kept for dispatch after the accept
        }
        if (c.ok && (c.type == 300 || c.type == 301)) {
            EXPECT_EQ(in.notifyFlags, STS_INET_NOTIFY_HTTP) << c.what;
        }
    }
}

TEST(StsInetConnectTest, CommandTableBothWays) {
    const char* names[] = {"Invalid", "Connect", "Disconnect", "Ping", "Shutdown", "Stopping",
                           "Invalid"};
    for (u32 v = 0; v < 7; ++v) {
        EXPECT_STREQ(StsInetCommandName(v), names[v]);
        CInetMsgOut out(0);
        StsInetCommandMessage(&out, v);
        out.EndHead();
        SParsedMsg p(Bytes(&out));
        ASSERT_TRUE(p.complete);
        EXPECT_EQ(StsInetCommandOf(p.msg.get()), v >= 1 && v <= 5 ? v : 0u) << v;
    }
    SParsedMsg other("P /Auth/Ping STS/1.0\r\n\r\n");
    EXPECT_EQ(StsInetCommandOf(other.msg.get()), 0u);
    SParsedMsg http("POST /Sts/Ping HTTP/1.1\r\n\r\n");
    EXPECT_EQ(StsInetCommandOf(http.msg.get()), 0u);
}

}  // namespace
