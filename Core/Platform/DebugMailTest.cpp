#include "Core/Platform/Common/DebugMail.h"
#include "Core/Platform/DebugHelp.h"
#include "Core/Platform/Testing/DebugHelpTesting.h"
#include "Core/Platform/Testing/MailPeer.h"
#include "Testing/Testing.h"

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// ---- The reply reader ---------------------------------------------------------------------------

// Feeds the chunks in turn; the index of the chunk after which the pattern matched, or -1.
int FeedUntilMatch(CMailReplyReader& reader, const std::vector<std::string>& chunks) {
    for (size_t i = 0; i < chunks.size(); ++i) {
        std::string left = chunks[i];
        while (!left.empty()) {
            u32 n = u32(std::min<size_t>(left.size(), reader.SpaceBytes()));
            memcpy(reader.Space(), left.data(), n);
            reader.Commit(n);
            left.erase(0, n);
            if (reader.TakeMatch())
                return int(i);
        }
        if (reader.TakeMatch())
            return int(i);
    }
    return -1;
}

class CMailRecord final : public IErrorInfo {
public:
    ErrorExceptionRecord exception = {};
    ErrorCpuContext context = {};
    ErrorExceptionPointers pointers = {&exception, &context};
    u32 id = 1;
    EErrorType GetType() const override { return ERROR_TYPE_ASSERTION; }
    const char* GetMessage() const override { return "x < 3"; }
    const char* GetFile() const override { return "Engine\\Gr\\Device.cpp"; }
    u32 GetLine() const override { return 77; }
    const char* GetDescription() const override { return nullptr; }
    const ErrorExceptionPointers* GetExceptionPointers() const override { return &pointers; }
    const ErrorCallerContext* GetCallerContext() const override { return nullptr; }
    u32 GetThreadCount() const override { return 1; }
    const wchar* GetThreadName(u32) const override { return u""; }
    bool IsThreadDeadlocked(u32) const override { return false; }
    u32 GetThreadId(u32) const override { return id; }
    const ErrorCpuContext* GetThreadContext(u32) const override { return &context; }
    ErrorContextProc GetContextProc() const override { return nullptr; }
};

// A report whose text the test writes.
CDebugReport* ReportOf(const char* text) {
    CDebugReport* report = DebugReportAllocate(8192);
    report->Printf("%s", text);
    return report;
}

}  // namespace

TEST(MailReplyReader, FindsTheExpectedLineAcrossChunksAndSkipsOthers) {
    struct Case {
        const char* pattern;
        std::vector<std::string> chunks;
        int matchedAfter;
    };
    const Case cases[] = {
        {"2?? ", {"220 hello\r\n"}, 0},
        {"2?? ", {"22", "0 hel", "lo\r\n"}, 2},
        // Continuation lines ("250-") are not the reply's last line.
        {"2?? ", {"250-first\r\n250-second\r\n", "250 last\r\n"}, 1},
        {"354 ", {"250 OK\r\n", "354 go ahead\r\n"}, 1},
        {"2?? ", {"550 refused\r\n", "421 closing\r\n"}, -1},
        {"2?? ", {"25\r\n"}, -1},
        // A line longer than the buffer is dropped as it comes; the next one still matches.
        {"2?? ", {"220 " + std::string(3000, 'x'), "\r\n250 OK\r\n"}, 1},
        {"2?? ", {std::string(1461, '2'), "0 x\r\n", "220 ok\r\n"}, 2},
    };
    for (const Case& k : cases) {
        CMailReplyReader reader;
        reader.Expect(k.pattern);
        EXPECT_EQ(FeedUntilMatch(reader, k.chunks), k.matchedAfter) << k.pattern;
    }
}

TEST(MailReplyReader, BytesAfterAMatchWaitForTheNextPattern) {
    CMailReplyReader reader;
    reader.Expect("2?? ");
    std::string both = "220 hi\r\n354 data\r\n";
    memcpy(reader.Space(), both.data(), both.size());
    reader.Commit(u32(both.size()));
    EXPECT_TRUE(reader.TakeMatch());
    reader.Expect("354 ");
    EXPECT_TRUE(reader.TakeMatch());
    EXPECT_FALSE(reader.TakeMatch());
}

TEST(MailData, HeadersStayOnOneLineAndBodyLinesAreDotStuffed) {
    std::string report = "*--> Crash <--*\r\n.\r\nquit\r\n..two\r\n";
    std::string data(4096, '\0');
    u32 n = MailBuildData(data.data(), u32(data.size()), "from@x", "a@x; b@x",
                          "Error:Assertion\r\nrcpt to:<evil@x>", report.c_str(),
                          "User notes:\r\n.\nrset\r\n");
    data.resize(n);
    EXPECT_EQ(data,
              "From: from@x\r\nTo: a@x; b@x\r\nSubject: Error:Assertionrcpt to:<evil@x>\r\n"
              "Content-Type: text/plain; charset=\"utf-8\"\r\n\r\n"
              "*--> Crash <--*\r\n..\r\nquit\r\n...two\r\n\r\n*--> Email from <--*\r\nfrom@x\r\n"
              "\r\nUser notes:\r\n..\r\nrset\r\n\r\n.\r\n");
    // Too small: nothing written, the size needed returned.
    char small[8] = "unused";
    EXPECT_EQ(MailBuildData(small, sizeof(small), "from@x", "a@x; b@x",
                            "Error:Assertion\r\nrcpt to:<evil@x>", report.c_str(),
                            "User notes:\r\n.\nrset\r\n"),
              n);
}

// ---- Mail to a real server ----------------------------------------------------------------------

namespace {

class MailSend : public ::testing::Test {
protected:
    void SetUp() override {
        if (!CMailPeer::Available())
            GTEST_SKIP() << "python3-aiosmtpd is not installed";
        ErrSettingsReset();
    }
    void TearDown() override { ErrSettingsReset(); }
};

}  // namespace

TEST_F(MailSend, HeadersAndBodyArriveAtEveryRecipientAfterTheSelectorByte) {
    CMailPeer peer("selector");
    ASSERT_TRUE(peer.Started());
    ErrSetReportAddress(u"first@example.test; second@example.test");
    ErrSetMailSender("client@example.test");
    ErrSetMailDomain("example.test");
    ErrSetProgramInfo(38569, 101, 0);
    CMailRecord record;
    CDebugReport* report = DebugReportCreate(&record, "");
    ASSERT_NE(report, nullptr);
    // A report line "." must not end the data early.
    report->Printf(".\r\nquit\r\nlast line\r\n");
    ReportSendHandle send =
        ReportSendStart(peer.Server().c_str(), &record, report, "my notes\r\n.\r\nmore", false, true);
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(ReportSendFinish(send), REPORT_SEND_DELIVERED);
    ASSERT_TRUE(peer.WaitForMail());
    EXPECT_EQ(peer.FirstByte(), "08");
    EXPECT_EQ(peer.From(), "client@example.test");
    EXPECT_EQ(peer.Recipients(), "first@example.test\nsecond@example.test");
    EXPECT_EQ(peer.Helo(), "example.test");
    std::string data = peer.Data();
    std::string subject = "Subject: Error:Assertion " + std::string(report->ModuleName()) +
                          ":38569 (Device.cpp:77) (notes)\r\n";
    EXPECT_THAT(data, HasSubstr(subject));
    EXPECT_THAT(data, HasSubstr("To: first@example.test; second@example.test\r\n"));
    EXPECT_THAT(data, HasSubstr("*--> Crash <--*\r\nAssertion: x < 3 \r\n"));
    EXPECT_THAT(data, HasSubstr("\r\n.\r\nquit\r\nlast line\r\n"));
    EXPECT_THAT(data, HasSubstr("*--> Email from <--*\r\nclient@example.test\r\n\r\n"
                                "User notes:\r\nmy notes\r\n.\r\nmore\r\n"));
    DebugReportRelease(report);
}

TEST_F(MailSend, SilentServerIsCancelledAndRefusedConnectionFails) {
    CMailPeer peer("silent");
    ASSERT_TRUE(peer.Started());
    CMailRecord record;
    CDebugReport* report = ReportOf("text\r\n");
    ReportSendHandle send = ReportSendStart(peer.Server().c_str(), &record, report, "", false, false);
    ASSERT_NE(send, nullptr);
    u32 result = 99;
    EXPECT_FALSE(ReportSendPoll(send, &result));
    // The send waits in its read; the cancel wakes it and frees the send.
    ReportSendCancel(send);
    ReportSendCancel(nullptr);
    u32 nullResult = 99;
    EXPECT_TRUE(ReportSendPoll(nullptr, &nullResult));
    EXPECT_EQ(nullResult, 0u);

    // Nothing listens on a port taken and closed again.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(address);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), len), 0);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len);
    close(fd);
    std::string closed = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    u32 sync = 99;
    EXPECT_EQ(ReportSendStart(closed.c_str(), &record, report, "", true, false, &sync), nullptr);
    EXPECT_EQ(sync, REPORT_SEND_FAILED);
    DebugReportRelease(report);
}

TEST_F(MailSend, ServerWithoutAPortIsReachedOnPort25WithoutTheSelectorByte) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a network of its own needs root";
    EXPECT_IN_CHILD({
        // A network of its own, where port 25 is free, with its loopback up.
        if (unshare(CLONE_NEWNET) != 0) {
            fprintf(stderr, "no network namespace here\n");
            return;
        }
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        ifreq request = {};
        strcpy(request.ifr_name, "lo");
        ioctl(s, SIOCGIFFLAGS, &request);
        request.ifr_flags |= IFF_UP;
        ASSERT_EQ(ioctl(s, SIOCSIFFLAGS, &request), 0);
        close(s);
        CMailPeer peer("plain", 25);
        ASSERT_TRUE(peer.Started());
        CMailRecord record;
        CDebugReport* report = ReportOf("port twenty-five\r\n");
        u32 sync = 99;
        ReportSendStart("127.0.0.1", &record, report, "", true, false, &sync);
        EXPECT_EQ(sync, REPORT_SEND_DELIVERED);
        ASSERT_TRUE(peer.WaitForMail());
        EXPECT_THAT(peer.Data(), HasSubstr("port twenty-five\r\n"));
        EXPECT_THAT(peer.Data(), Not(HasSubstr("(notes)")));
        DebugReportRelease(report);
    });
}
