// The error reporter against the scripted HTTP server on loopback, with the service's name
// resolved by a test resolver; the shell's open through a recording opener.
#include "Services/ClientErrorCli/ClientErrorCli.h"

#include "Core/Platform/AddrLookup.h"
#include "Core/Platform/Log.h"
#include "Services/ClientErrorCli/Testing/ClientErrorTesting.h"
#include "Services/DnsName/DnsName.h"
#include "Services/DnsName/Testing/DnsNameTesting.h"
#include "Services/HttpRequest/Testing/HttpPeers.h"
#include "Services/Url/Url.h"
#include "Testing/Testing.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Every name is loopback, or nothing when told to fail; the names asked for are kept.
class CLoopbackResolver final : public IAddressResolver {
public:
    u32 Resolve(const char* name, TArray<NetAddress>* out) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_names.push_back(name);
        if (m_fail)
            return 11001;
        NetAddress address;
        AddressSetIpv4(0x7F000001, 0, &address);
        out->Add(address);
        return 0;
    }
    std::vector<std::string> Names() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_names;
    }
    bool m_fail = false;

private:
    std::mutex m_lock;
    std::vector<std::string> m_names;
};

class ClientErrorCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClientErrorResetForTests();
        DnsNameSetBase(0, 1, "errors.test");
        AddressLookupSetResolver(&m_resolver);
    }
    void TearDown() override {
        // Every submitter has gone (a leak check in the sanitizer build confirms the memory).
        EXPECT_TRUE(Testing::WaitUntil([] { return ClientErrorLiveSubmitters() == 0; }));
        AddressLookupSetResolver(nullptr);
        DnsNameResetBases();
        ClientErrorResetForTests();
    }

    CLoopbackResolver m_resolver;
};

TEST_F(ClientErrorCliTest, AReportPostsItsFourPartsToTheServiceHostWithoutTheFinalDot) {
    Testing::CTempDir dir;
    HttpPeers::CScripted server;
    ASSERT_TRUE(server.Start(dir));
    ClientErrorSetPort(server.Port());
    const ErrInfo error{65535, 11, 2, 860};
    CClientErrorSubmitter::Create(&error);
    EXPECT_EQ(server.NextLine(), "REQUEST POST /clienterror/post/-1/11/2/860/ HTTP/1.1");
    EXPECT_EQ(server.NextLine(), "HOST clienterror.101.errors.test");
    EXPECT_EQ(server.NextLine().rfind("PEER ", 0), 0u);
    ASSERT_TRUE(Testing::WaitUntil([] { return ClientErrorLiveSubmitters() == 0; }));
    const auto names = m_resolver.Names();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("clienterror.101.errors.test", 0), 0u) << names[0];
}

TEST_F(ClientErrorCliTest, TwoReportsMakeTwoConnections) {
    Testing::CTempDir dir;
    HttpPeers::CScripted server;
    ASSERT_TRUE(server.Start(dir));
    ClientErrorSetPort(server.Port());
    ClientErrorSetProgramId(7);
    const ErrInfo first{5, 11, 3, 40000};  // the line is signed: 40000 is -25536
    const ErrInfo second{1, 11, 65535, 1};
    CClientErrorSubmitter::Create(&first);
    CClientErrorSubmitter::Create(&second);
    std::vector<std::string> requests;
    std::vector<std::string> peers;
    for (int i = 0; i < 6; ++i) {
        const std::string line = server.NextLine();
        if (line.rfind("REQUEST ", 0) == 0)
            requests.push_back(line);
        else if (line.rfind("PEER ", 0) == 0)
            peers.push_back(line);
        else
            EXPECT_EQ(line, "HOST clienterror.7.errors.test");
    }
    std::sort(requests.begin(), requests.end());
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], "REQUEST POST /clienterror/post/1/11/65535/1/ HTTP/1.1");
    EXPECT_EQ(requests[1], "REQUEST POST /clienterror/post/5/11/3/-25536/ HTTP/1.1");
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_NE(peers[0], peers[1]);
}

TEST_F(ClientErrorCliTest, AFailedLookupLogsAndFreesTheSubmitter) {
    m_resolver.m_fail = true;
    Testing::CLogCapture log;
    const ErrInfo error{3, 11, 2, 1};
    CClientErrorSubmitter::Create(&error);
    ASSERT_TRUE(Testing::WaitUntil([] { return ClientErrorLiveSubmitters() == 0; }));
    EXPECT_TRUE(log.Has(LOG_ERROR, u"Couldn't find address for clienterror.101.errors.test."))
        << log.Joined();
}

TEST_F(ClientErrorCliTest, AFailedConnectLogsTheAddressAndFreesTheSubmitter) {
    const u32 port = HttpPeers::FreeLoopbackPort();
    ClientErrorSetPort(port);
    Testing::CLogCapture log;
    const ErrInfo error{3, 11, 2, 1};
    CClientErrorSubmitter::Create(&error);
    ASSERT_TRUE(Testing::WaitUntil([] { return ClientErrorLiveSubmitters() == 0; }));
    const std::u16string expected = u"CClientErrorSubmitter: Failed to connect to address " +
                                    Testing::Latin1("127.0.0.1:" + std::to_string(port));
    EXPECT_TRUE(log.Has(LOG_ERROR, expected)) << log.Joined();
}

std::vector<std::string> s_opened;
int RecordOpen(const char* url) {
    s_opened.push_back(url);
    return 42;
}

TEST_F(ClientErrorCliTest, ShellOpenHandsTheTargetToTheOpenerAndReturnsItsResult) {
    s_opened.clear();
    const UrlOpener previous = UrlSetOpener(&RecordOpen);
    EXPECT_EQ(ShellOpen(u"https://example.test/a b;$(rm -rf x)"), 42);
    EXPECT_EQ(ShellOpen(u""), EINVAL);
    UrlSetOpener(previous);
    ASSERT_EQ(s_opened.size(), 1u);
    EXPECT_EQ(s_opened[0], "https://example.test/a b;$(rm -rf x)");
}

}  // namespace
