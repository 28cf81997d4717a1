#include "Engine/DiagLib/DiagTests.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "Core/Collections/Array.h"
#include "Core/Platform/AddrLookup.h"
#include "Core/Platform/NetAddr.h"
#include "Services/HttpRequest/Testing/HttpPeers.h"
#include "Testing/Testing.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The pid of a child process of ours running the program, or 0.
int ChildNamed(const std::string& program) {
    DIR* proc = opendir("/proc");
    int found = 0;
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        const int pid = atoi(entry->d_name);
        if (pid <= 0)
            continue;
        const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(" + program + ")") == std::string::npos)
            continue;
        int ppid = 0;
        char state = 0;
        if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid())
            found = pid;
    }
    if (proc)
        closedir(proc);
    return found;
}

// Knows "three.test" (127.0.0.1 to .3) and holds "held.test" at a gate; nothing else resolves.
class CDiagResolver final : public IAddressResolver {
public:
    u32 Resolve(const char* name, TArray<NetAddress>* out) override {
        if (std::string(name) == "three.test") {
            for (u32 i = 1; i <= 3; ++i) {
                NetAddress address;
                AddressSetIpv4(0x7F000000 | i, 0, &address);
                out->Add(address);
            }
            return 0;
        }
        if (std::string(name) == "held.test")
            gate.Pass();
        return 1;
    }
    Testing::CGate gate;
};

// A listener on every loopback address that never accepts: the kernel completes connects.
class CListener {
public:
    CListener() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        listen(m_fd, 16);
        socklen_t len = sizeof(addr);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
    }
    ~CListener() { close(m_fd); }
    u32 Port() const { return m_port; }
    // Accepts one connection, reads the request up to its blank line, answers and closes.
    std::string AnswerOnce(const std::string& reply) {
        const int fd = accept(m_fd, nullptr, nullptr);
        std::string request;
        char buffer[1024];
        while (fd >= 0 && request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = read(fd, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            request.append(buffer, size_t(n));
        }
        if (fd >= 0) {
            [[maybe_unused]] ssize_t n = send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            close(fd);
        }
        return request;
    }
    // Accepts one connection and closes it without a byte.
    void AcceptAndClose() {
        const int fd = accept(m_fd, nullptr, nullptr);
        if (fd >= 0)
            close(fd);
    }

private:
    int m_fd = -1;
    u32 m_port = 0;
};

struct RecordingUi final : IDiagUi {
    void GroupStatus(u32 group, bool complete) override {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(std::to_string(group) + (complete ? " Complete" : " Testing..."));
    }
    void RunEnded(bool complete) override {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(complete ? "done" : "canceled");
    }
    std::mutex lock;
    std::vector<std::string> events;
};

TEST(DiagText, LineSplitterKeepsLinesWhole) {
    struct Case {
        std::vector<std::string> blocks;
        std::vector<bool> full;
        std::string afterFeeds;
        std::string afterFinish;
    };
    const Case cases[] = {
        {{"ab\ncd", "ef\n"}, {false, false}, "ab\ncdef\n", "ab\ncdef\n"},
        {{"no line end"}, {false}, "", "no line end"},
        {{"full block"}, {true}, "full block", "full block"},
        {{"a\nb\nc"}, {false}, "a\nb\n", "a\nb\nc"},
        {{""}, {false}, "", ""},
    };
    for (const Case& c : cases) {
        CDiagLineSplitter splitter;
        std::string out;
        for (size_t i = 0; i < c.blocks.size(); ++i)
            splitter.Feed(c.blocks[i].data(), c.blocks[i].size(), c.full[i], &out);
        EXPECT_EQ(out, c.afterFeeds);
        splitter.Finish(&out);
        EXPECT_EQ(out, c.afterFinish);
    }
    std::string exact(DIAG_CAPTURE_CAP - 2, 'x');
    CDiagLineSplitter::AppendCapped(&exact, "ab", 2);
    EXPECT_EQ(exact.size(), DIAG_CAPTURE_CAP);  // full, not yet cut
    CDiagLineSplitter::AppendCapped(&exact, "c", 1);
    EXPECT_NE(exact.find("output cut"), std::string::npos);
    std::string capped(DIAG_CAPTURE_CAP - 3, 'x');
    CDiagLineSplitter::AppendCapped(&capped, "abcdef", 6);
    EXPECT_EQ(capped.substr(DIAG_CAPTURE_CAP - 3, 4), "abc\n");
    EXPECT_NE(capped.find("output cut"), std::string::npos);
    const size_t size = capped.size();
    CDiagLineSplitter::AppendCapped(&capped, "more", 4);
    EXPECT_EQ(capped.size(), size);
}

TEST(DiagText, ReplyBodyIsTheExternalAddress) {
    const std::pair<std::string, std::string> cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\n<html><body>203.0.113.7</body></html>", "203.0.113.7\n\n"},
        {"<BODY>1.2.3.4</Body>", "1.2.3.4\n\n"},
        {"<body></body>", "\n\n"},
        {"HTTP/1.0 200 OK\r\n\r\n<html>nothing</html>", "Invalid http response\n"},
        {"<body>open only", "Invalid http response\n"},
        {"</body><body>", "Invalid http response\n"},
        {"", "Invalid http response\n"},
    };
    for (const auto& [reply, expected] : cases)
        EXPECT_EQ(DiagReadReply(reply), expected) << reply;
}

TEST(DiagText, LogFileHasCrLfAndReplacesAnOlderLog) {
    Testing::CTempDir dir;
    const std::string path = dir.Path() + "/NetworkDiag.log";
    WriteFile(path, std::string(1000, 'z'));
    ASSERT_TRUE(DiagWriteLogFile(path.c_str(), std::string("a\r\nb\0c\n\nd", 10)));
    EXPECT_EQ(ReadFile(path), "a\r\nbc\r\n\r\nd");
    EXPECT_FALSE(DiagWriteLogFile((dir.Path() + "/missing/x.log").c_str(), "x"));
}

TEST(DiagExec, CapturesOutputErrorAndExitCode) {
    CDiagLog log;
    CDiagSignals signals;
    DiagExec({"sh", "-c", "echo out; echo err >&2; exit 3"}, &log, &signals);
    const std::string text = log.Text();
    EXPECT_EQ(text.rfind("*--> sh -c echo out; echo err >&2; exit 3 <--*\n", 0), 0u) << text;
    EXPECT_NE(text.find("out\n"), std::string::npos);
    EXPECT_NE(text.find("err\n"), std::string::npos);
    EXPECT_NE(text.find("' exit code 3\n"), std::string::npos);

    CDiagLog missing;
    DiagExec({"/nonexistent/program"}, &missing, &signals);
    EXPECT_NE(missing.Text().find("Exec() failed"), std::string::npos) << missing.Text();

    CDiagLog big;
    DiagExec({Testing::Python3(), "-c", "import sys; sys.stdout.write('x' * 2000000)"}, &big,
             &signals);
    EXPECT_LT(big.Text().size(), DIAG_CAPTURE_CAP + 200);
    EXPECT_NE(big.Text().find("output cut"), std::string::npos) << big.Text().substr(0, 300);
}

// A test that takes the given time on the fake clock.
class CTimedTest final : public CDiagTest {
public:
    CTimedTest(Testing::CFakeClock* clock, u64 ms) : m_clock(clock), m_ms(ms) {}
    bool Run(DiagContext*) override {
        m_clock->AdvanceMs(m_ms);
        return true;
    }

private:
    Testing::CFakeClock* m_clock;
    u64 m_ms;
};

TEST(DiagRun, EachSectionIsTimed) {
    Testing::CFakeClock clock;
    DiagContext context;
    std::vector<std::unique_ptr<CDiagTest>> tests;
    tests.push_back(std::make_unique<CTimedTest>(&clock, 1234));
    tests.push_back(std::make_unique<CTimedTest>(&clock, 7));
    EXPECT_TRUE(DiagRunTests(&context, tests, nullptr));
    const std::string text = context.log.Text();
    EXPECT_EQ(text.rfind("Section completed in 1.23 seconds\n\nSection completed in 0.01 seconds\n\n", 0), 0u)
        << text;
}

TEST(DiagRun, CancelDuringALongCommandEndsIt) {
    Testing::CTempDir dir;
    const std::string path = dir.Path() + "/NetworkDiag.log";
    DiagContext context;
    RecordingUi ui;
    context.ui = &ui;
    std::vector<std::unique_ptr<CDiagTest>> tests;
    tests.push_back(DiagMakeHeaderTest(38569));
    tests.push_back(DiagMakeExecTest(DIAG_GROUP_ADAPTERS, {{"sleep", "30"}}));
    tests.push_back(DiagMakeDirectXTest(""));
    bool complete = true;
    std::thread run([&] { complete = DiagRunTests(&context, tests, path.c_str()); });
    int sleeper = 0;
    EXPECT_TRUE(Testing::WaitUntil([&] { return (sleeper = ChildNamed("sleep")) > 0; }));
    const auto start = std::chrono::steady_clock::now();
    context.signals.Cancel();
    run.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(complete);
    EXPECT_EQ(kill(sleeper, 0), -1);  // ended and reaped
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("*--> sleep 30 <--*\r\n"), std::string::npos);
    EXPECT_EQ(text.find("exit code"), std::string::npos);
    EXPECT_NE(text.find("= Result\r\n"), std::string::npos);
    EXPECT_NE(text.find("Test canceled\r\n<EOF>\r\n"), std::string::npos);
    EXPECT_EQ(text.find("DirectX"), std::string::npos);
    EXPECT_EQ(ui.events.back(), "canceled");
}

TEST(DiagRun, CancelEndsALookupWait) {
    CDiagResolver resolver;
    AddressLookupSetResolver(&resolver);
    DiagContext context;
    std::vector<std::unique_ptr<CDiagTest>> tests;
    tests.push_back(DiagMakeHostTest("held.test", {80}));
    bool complete = true;
    std::thread run([&] { complete = DiagRunTests(&context, tests, nullptr); });
    ASSERT_TRUE(resolver.gate.WaitUntilHeld());
    context.signals.Cancel();
    run.join();
    EXPECT_FALSE(complete);
    EXPECT_EQ(context.log.Text().find("lookup failed"), std::string::npos);
    resolver.gate.Open();
    AddressLookupSetResolver(nullptr);
}

TEST(DiagRun, CancelEndsAReplyWait) {
    CListener silent;  // completes the connect and never answers
    DiagContext context;
    std::vector<std::unique_ptr<CDiagTest>> tests;
    tests.push_back(DiagMakeExternalTest("127.0.0.1:" + std::to_string(silent.Port())));
    bool complete = true;
    std::thread run([&] { complete = DiagRunTests(&context, tests, nullptr); });
    EXPECT_TRUE(Testing::WaitUntil(
        [&] { return context.log.Text().find("= Discovering external address") != std::string::npos; }));
    context.signals.Cancel();
    run.join();
    EXPECT_FALSE(complete);
    EXPECT_NE(context.log.Text().find("Test canceled\n<EOF>\n"), std::string::npos);
}

TEST(DiagRun, ExternalRequestAsksTheServerToClose) {
    CListener server;
    std::string request;
    std::thread peer([&] { request = server.AnswerOnce("HTTP/1.1 200 OK\r\n\r\n<body>192.0.2.1</body>"); });
    DiagContext context;
    std::vector<std::unique_ptr<CDiagTest>> tests;
    tests.push_back(DiagMakeExternalTest("127.0.0.1:" + std::to_string(server.Port())));
    EXPECT_TRUE(DiagRunTests(&context, tests, nullptr));
    peer.join();
    EXPECT_EQ(request, "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_NE(context.log.Text().find("\n192.0.2.1\n\n"), std::string::npos);
}

TEST(DiagRun, ReplyIsCappedWithALineSayingSo) {
    CListener server;
    std::thread peer([&] {
        server.AnswerOnce("<body>" + std::string(100000, '1') + "</body>");
    });
    DiagContext context;
    std::vector<std::unique_ptr<CDiagTest>> tests;
    tests.push_back(DiagMakeExternalTest("127.0.0.1:" + std::to_string(server.Port())));
    EXPECT_TRUE(DiagRunTests(&context, tests, nullptr));
    peer.join();
    const std::string text = context.log.Text();
    EXPECT_NE(text.find("Reply cut at 65536 bytes\nInvalid http response\n"), std::string::npos);
}

TEST(DiagRun, CompleteRunAgainstLoopback) {
    Testing::CTempDir dir;
    ASSERT_EQ(system(("mkdir -p '" + dir.Path() + "/www'").c_str()), 0);
    WriteFile(dir.Path() + "/www/index.html", "<html><BODY>198.51.100.23</body></html>");
    HttpPeers::CPythonHttp10 http;
    ASSERT_TRUE(http.Start(dir));
    CDiagResolver resolver;
    AddressLookupSetResolver(&resolver);
    CListener listener;
    const u32 freePort = HttpPeers::FreeLoopbackPort();
    CListener silent;

    const std::string path = dir.Path() + "/NetworkDiag.log";
    DiagContext context;
    RecordingUi ui;
    context.ui = &ui;
    std::vector<std::unique_ptr<CDiagTest>> tests;
    tests.push_back(DiagMakeHeaderTest(38569));
    tests.push_back(DiagMakeExternalTest(HttpPeers::Address(http.Port())));
    tests.push_back(DiagMakeSectionTest(DIAG_GROUP_SERVERS));
    tests.push_back(DiagMakeHostTest("nowhere.test", {80}));
    tests.push_back(DiagMakeHostTest("three.test", {listener.Port(), freePort}));
    tests.push_back(DiagMakeDirectXTest(""));
    std::thread closer([&] { silent.AcceptAndClose(); });
    tests.push_back(DiagMakeExternalTest(HttpPeers::Address(silent.Port())));
    ASSERT_TRUE(DiagRunTests(&context, tests, path.c_str()));
    closer.join();
    AddressLookupSetResolver(nullptr);

    const std::string text = context.log.Text();
    EXPECT_EQ(text.rfind("Zantrel diagnostic utility [38569]\n\nKernel: ", 0), 0u) << text;
    EXPECT_NE(text.find("= Discovering external address\n"), std::string::npos);
    EXPECT_NE(text.find("198.51.100.23\n\n"), std::string::npos) << text;
    EXPECT_EQ(Count(text, "Invalid http response\n"), 1u);  // the empty reply
    EXPECT_EQ(Count(text, "nowhere.test - address lookup failed\n"), 1u);
    const size_t hostAt = text.find("three.test\n");
    ASSERT_NE(hostAt, std::string::npos);
    const std::string hostPart = text.substr(hostAt);
    EXPECT_EQ(Count(hostPart, " - connect succeeded\n"), 3u) << hostPart;
    EXPECT_EQ(Count(hostPart, " - connect failed\n"), 3u);
    for (u32 i = 1; i <= 3; ++i) {
        const std::string address = "127.0.0." + std::to_string(i) + ":";
        EXPECT_NE(hostPart.find(address + std::to_string(listener.Port()) + " - connect succeeded"),
                  std::string::npos);
        EXPECT_NE(hostPart.find(address + std::to_string(freePort) + " - connect failed"),
                  std::string::npos);
    }
    // Six lines, then one blank line, then the section's timing.
    size_t at = hostAt + std::string("three.test\n").size();
    for (int line = 0; line < 6; ++line) {
        const size_t end = text.find('\n', at);
        EXPECT_NE(text.substr(at, end - at).find(" - connect "), std::string::npos);
        at = end + 1;
    }
    EXPECT_EQ(text.substr(at, 22), "\nSection completed in ");
    EXPECT_EQ(Count(text, "Section completed in "), 7u);
    EXPECT_NE(text.find("No graphics device description available\n"), std::string::npos);
    EXPECT_NE(text.find("= Result\n" + std::string(78, '=') + "\nTest complete\n<EOF>\n"),
              std::string::npos);
    EXPECT_EQ(ReadFile(path).find('\n'), ReadFile(path).find("\r\n") + 1);
    EXPECT_EQ(ui.events.front(), "2 Testing...");
    EXPECT_EQ(ui.events.back(), "done");
}

}  // namespace
