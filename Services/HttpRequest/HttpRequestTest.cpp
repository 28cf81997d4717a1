// Requests against real servers on loopback: nginx for files, keep-alive and "Connection: close";
// Python's http.server for HTTP/1.0; a scripted Python server for chunk extensions, trailers,
// malformed chunks, bodies ended by the close, paced and silent replies. curl fetches the same
// files for comparison.
#include "Services/HttpRequest/HttpRequest.h"

#include "Core/Platform/AddrLookup.h"
#include "Core/Platform/Log.h"
#include "Services/ChunkedBuffer/ChunkedBuffer.h"
#include "Services/HttpRequest/Testing/HttpPeers.h"
#include "Services/InetMsg/InetMsg.h"
#include "Services/StsInetError/StsInetError.h"
#include "Services/Timer/Testing/TimerTesting.h"
#include "Testing/Testing.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

using HttpPeers::Address;

// A requester's notify that the test owns; it records what happened.
class CRecorder final : public IHttpRequestNotify {
public:
    // whole: collect through HttpNotifyHandleResponse; otherwise record every piece.
    explicit CRecorder(bool whole = true) : m_whole(whole) {}

    void OnComplete(CInetMsg* response, CChunkedBuffer* body) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_status = response->GetStatus();
        m_body.resize(body->Bytes());
        body->CopyOut(0, m_body.data(), body->Bytes());
        ++m_completes;
    }
    void OnError(const StsError* error) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_errorCode = error->code;
        m_errorText = error->text ? error->text : "";
        ++m_errors;
    }
    void Release() override { m_released.store(true); }
    void OnData(CChunkedBuffer* body, CInetMsg* response, const void* data, u32 bytes,
                u32 flags) override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_flags.push_back(flags);
            m_pieceBytes += bytes;
            if (!m_whole && bytes)
                m_body.append(static_cast<const char*>(data), bytes);
            if (flags & HTTP_DATA_FIRST)
                m_connectionHeader = response->FirstValue("Connection")
                                         ? response->FirstValue("Connection")->Text()
                                         : "";
        }
        if (m_whole)
            HttpNotifyHandleResponse(this, body, response, data, bytes, flags);
        else if (flags & HTTP_DATA_LAST)
            ++m_completes;
    }

    bool Released() const { return m_released.load(); }
    bool WaitReleased() {
        return Testing::WaitUntil([this] { return Released(); });
    }
    std::string Body() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_body;
    }
    u32 Status() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_status;
    }
    i32 ErrorCode() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_errorCode;
    }
    std::string ErrorText() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_errorText;
    }
    u32 Completes() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_completes;
    }
    u32 Errors() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_errors;
    }
    u32 PieceBytes() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_pieceBytes;
    }
    std::vector<u32> Flags() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_flags;
    }
    std::string ConnectionHeader() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_connectionHeader;
    }

private:
    bool m_whole;
    std::mutex m_lock;
    std::string m_body;
    std::vector<u32> m_flags;
    u32 m_pieceBytes = 0;
    u32 m_status = 0;
    u32 m_completes = 0;
    u32 m_errors = 0;
    i32 m_errorCode = 0;
    std::string m_errorText;
    std::string m_connectionHeader;
    std::atomic<bool> m_released{false};
};

std::string RandomBytes(size_t count, u32 seed) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes)
        c = char(random());
    return bytes;
}

struct SHostRelease {
    void operator()(CHttpHost* host) const {
        host->Close();
        host->Release();
    }
};
using HostPtr = std::unique_ptr<CHttpHost, SHostRelease>;

HostPtr MakeHost(const std::string& address, const char* hostHeader, u32 maxConnections) {
    CHttpHost* host = nullptr;
    HttpHostCreate(&host, address.c_str(), hostHeader, maxConnections);
    return HostPtr(host);
}

class HttpRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(m_dir.File("www/close"));
        m_dir.WriteFile("www/small.txt", "hello, world\n");
        m_dir.WriteFile("www/mid.bin", RandomBytes(100000, 1));
        m_dir.WriteFile("www/big.bin", RandomBytes(3 * 1024 * 1024 + 17, 2));
        m_dir.WriteFile("www/close/a.bin", RandomBytes(70000, 3));
        m_dir.WriteFile("www/close/b.bin", RandomBytes(5000, 4));
    }
    void TearDown() override { HttpShutdown(); }

    Testing::CTempDir m_dir;
};

TEST_F(HttpRequestTest, KeepAliveBodiesEqualNginxFilesOverOneConnection) {
    HttpPeers::CNginx nginx;
    ASSERT_TRUE(nginx.Start(m_dir));
    HostPtr host = MakeHost(Address(nginx.Port()), "localhost", 1);
    const char* const files[] = {"small.txt", "mid.bin", "big.bin", "small.txt"};
    CRecorder recorders[4];
    for (u32 i = 0; i < 4; ++i)
        host->Get((std::string("/") + files[i]).c_str(), "", &recorders[i], 30000);
    for (u32 i = 0; i < 4; ++i) {
        SCOPED_TRACE(files[i]);
        ASSERT_TRUE(recorders[i].WaitReleased());
        EXPECT_EQ(recorders[i].Completes(), 1u);
        EXPECT_EQ(recorders[i].Errors(), 0u) << recorders[i].ErrorText();
        EXPECT_EQ(recorders[i].Status(), 200u);
        EXPECT_TRUE(recorders[i].Body() == m_dir.ReadFile(std::string("www/") + files[i]));
    }
    // nginx logs a request after its reply has gone out.
    EXPECT_TRUE(Testing::WaitUntil([&] { return nginx.Requests() == 4; }));
    EXPECT_EQ(nginx.Connections(), 1u);

    // curl gets the same bytes.
    const std::string fetched = m_dir.File("curl.bin");
    const std::string command = "curl -s -f -m 60 -o '" + fetched + "' http://" +
                                Address(nginx.Port()) + "/big.bin";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(m_dir.ReadFile("curl.bin") == recorders[2].Body());
}

TEST_F(HttpRequestTest, OneConnectionQueuesTheSecondRequestTwoRunSideBySide) {
    HttpPeers::CScripted server;
    ASSERT_TRUE(server.Start(m_dir));
    {
        HostPtr host = MakeHost(Address(server.Port()), "one", 1);
        CRecorder paced(false);
        CRecorder second;
        host->Get("/paced", "", &paced, HTTP_TIMEOUT_NONE);
        host->Get("/chunked/wiki", "", &second, HTTP_TIMEOUT_NONE);
        EXPECT_EQ(server.NextLine(), "REQUEST GET /paced HTTP/1.1");
        EXPECT_EQ(server.NextLine(), "HOST one");
        ASSERT_TRUE(Testing::WaitUntil([&] { return !paced.Flags().empty(); }));
        EXPECT_FALSE(second.Released());  // waits for the connection
        server.Step(1);
        server.Step(2);
        server.Step(3);
        ASSERT_TRUE(paced.WaitReleased());
        EXPECT_EQ(paced.Body(), "abc");
        EXPECT_EQ(paced.Completes(), 1u);
        ASSERT_TRUE(second.WaitReleased());
        EXPECT_EQ(second.Body(), "Wiki");
        EXPECT_EQ(server.NextLine(), "REQUEST GET /chunked/wiki HTTP/1.1");
        EXPECT_EQ(server.NextLine(), "HOST one");
    }
    {
        // The steps are files that stay: a fresh server folder paces again.
        Testing::CTempDir other;
        HttpPeers::CScripted server2;
        ASSERT_TRUE(server2.Start(other));
        HostPtr host = MakeHost(Address(server2.Port()), "two", 2);
        CRecorder paced(false);
        CRecorder second;
        host->Get("/paced", "", &paced, HTTP_TIMEOUT_NONE);
        host->Get("/chunked/wiki", "", &second, HTTP_TIMEOUT_NONE);
        ASSERT_TRUE(second.WaitReleased());  // while the first still waits for its bytes
        EXPECT_EQ(second.Body(), "Wiki");
        EXPECT_FALSE(paced.Released());
        server2.Step(1);
        server2.Step(2);
        server2.Step(3);
        ASSERT_TRUE(paced.WaitReleased());
        EXPECT_EQ(paced.Body(), "abc");
    }
}

TEST_F(HttpRequestTest, ConnectionCloseEndsTheConnectionAndTheNextRequestOpensANewOne) {
    HttpPeers::CNginx nginx;
    ASSERT_TRUE(nginx.Start(m_dir));
    HostPtr host = MakeHost(Address(nginx.Port()), "localhost", 1);
    CRecorder first;
    host->Get("/close/a.bin", "", &first, 30000);
    ASSERT_TRUE(first.WaitReleased());
    EXPECT_EQ(first.Completes(), 1u);
    EXPECT_EQ(first.ConnectionHeader(), "close");
    EXPECT_TRUE(first.Body() == m_dir.ReadFile("www/close/a.bin"));
    CRecorder second;
    host->Get("/close/b.bin", "", &second, 30000);
    ASSERT_TRUE(second.WaitReleased());
    EXPECT_EQ(second.Completes(), 1u);
    EXPECT_TRUE(second.Body() == m_dir.ReadFile("www/close/b.bin"));
    EXPECT_TRUE(Testing::WaitUntil([&] { return nginx.Requests() == 2; }));
    EXPECT_EQ(nginx.Connections(), 2u);
}

TEST_F(HttpRequestTest, AnHttp10ServerThatClosesAfterEachReplyServesEveryRequest) {
    HttpPeers::CPythonHttp10 server;
    ASSERT_TRUE(server.Start(m_dir));
    HostPtr host = MakeHost(Address(server.Port()), "localhost", 1);
    CRecorder recorders[3];
    const char* const files[] = {"/small.txt", "/mid.bin", "/close/b.bin"};
    for (u32 i = 0; i < 3; ++i)
        host->Get(files[i], "", &recorders[i], 30000);
    for (u32 i = 0; i < 3; ++i) {
        ASSERT_TRUE(recorders[i].WaitReleased());
        EXPECT_EQ(recorders[i].Completes(), 1u) << recorders[i].ErrorText();
        EXPECT_TRUE(recorders[i].Body() == m_dir.ReadFile(std::string("www") + files[i]));
    }
}

TEST_F(HttpRequestTest, ChunkedBodiesWithExtensionsAndTrailersAndBodiesEndedByTheClose) {
    HttpPeers::CScripted server;
    ASSERT_TRUE(server.Start(m_dir));
    HostPtr host = MakeHost(Address(server.Port()), "localhost", 1);
    struct SCase {
        const char* path;
        std::string body;
    };
    std::string untilClose(100000, '\0');
    for (u32 i = 0; i < untilClose.size(); ++i)
        untilClose[i] = char((i * 7) & 0xFF);
    const SCase cases[] = {
        {"/chunked/wiki", "Wiki"},
        {"/chunked/ext", "Wikipedia"},
        {"/chunked/trailers", "Wiki"},
        {"/until-close", untilClose},
        {"/chunked/wiki", "Wiki"},  // after the close: a new connection
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.path);
        CRecorder recorder;
        host->Get(c.path, "", &recorder, 30000);
        ASSERT_TRUE(recorder.WaitReleased());
        EXPECT_EQ(recorder.Completes(), 1u) << recorder.ErrorText();
        EXPECT_TRUE(recorder.Body() == c.body);
        const std::vector<u32> flags = recorder.Flags();
        ASSERT_FALSE(flags.empty());
        EXPECT_EQ(flags.front(), u32(HTTP_DATA_FIRST));
        EXPECT_EQ(flags.back(), u32(HTTP_DATA_LAST));
    }
}

TEST_F(HttpRequestTest, ABodyCutShortByTheCloseFailsWithCode7AndTheHostGoesOn) {
    HttpPeers::CScripted server;
    ASSERT_TRUE(server.Start(m_dir));
    HostPtr host = MakeHost(Address(server.Port()), "localhost", 1);
    CRecorder cut;
    host->Get("/short", "", &cut, 30000);
    ASSERT_TRUE(cut.WaitReleased());
    EXPECT_EQ(cut.Completes(), 0u);
    EXPECT_EQ(cut.ErrorCode(), HTTP_ERROR_FAILED);
    CRecorder next;
    host->Get("/chunked/wiki", "", &next, 30000);
    ASSERT_TRUE(next.WaitReleased());
    EXPECT_EQ(next.Body(), "Wiki");
}

TEST_F(HttpRequestTest, EachMalformedChunkStateLogsItsTextAndFailsWithCode7) {
    HttpPeers::CScripted server;
    ASSERT_TRUE(server.Start(m_dir));
    HostPtr host = MakeHost(Address(server.Port()), "localhost", 1);
    const struct {
        const char* path;
        const char* log;
    } cases[] = {
        {"/chunked/badsize", "HTTP - invalid chunk size"},
        {"/chunked/toolong", "HTTP - invalid chunk size"},
        {"/chunked/sizelf", "HTTP - invalid chunk size line ending"},
        {"/chunked/data", "HTTP - invalid chunk data"},
        {"/chunked/trailer", "HTTP - invalid chunk trailer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Testing::CLogCapture log;
        CRecorder recorder;
        host->Get(c.path, "", &recorder, 30000);
        ASSERT_TRUE(recorder.WaitReleased());
        EXPECT_EQ(recorder.Completes(), 0u);
        EXPECT_EQ(recorder.ErrorCode(), HTTP_ERROR_FAILED);
        EXPECT_TRUE(log.Has(LOG_ERROR, Testing::Latin1(c.log))) << log.Joined();
    }
}

TEST_F(HttpRequestTest, StatusCodesMapToErrorCodes) {
    HttpPeers::CScripted server;
    ASSERT_TRUE(server.Start(m_dir));
    HostPtr host = MakeHost(Address(server.Port()), "localhost", 1);
    Testing::CLogCapture log;
    CRecorder notFound;
    host->Get("/status/404", "", &notFound, 30000);
    ASSERT_TRUE(notFound.WaitReleased());
    EXPECT_EQ(notFound.ErrorCode(), HTTP_ERROR_NOT_FOUND);
    EXPECT_EQ(notFound.ErrorText(), "server replied with 404");
    CRecorder failed;
    host->Get("/status/500", "", &failed, 30000);
    ASSERT_TRUE(failed.WaitReleased());
    EXPECT_EQ(failed.ErrorCode(), HTTP_ERROR_STATUS);
    EXPECT_EQ(failed.ErrorText(), "server replied with an error status code");
    EXPECT_TRUE(log.Has(LOG_DEBUG, u"HTTP error status code 500 [Status]")) << log.Joined();
    EXPECT_EQ(notFound.Completes() + failed.Completes(), 0u);
}

TEST_F(HttpRequestTest, HandleResponseEmptiesOnTheFirstPieceAndDecidesOnTheLast) {
    CInetMsg* msg = CInetMsg::Create(4096, 16384);
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n";
    bool complete = false;
    u32 used = 0;
    ASSERT_TRUE(msg->ParseHead(&complete, &used, reinterpret_cast<u8*>(head.data()),
                               u32(head.size())));
    u8 memory[64];
    CChunkedBuffer body(sizeof(memory), memory, 64);
    body.Write("stale", 5);
    CRecorder recorder;
    HttpNotifyHandleResponse(&recorder, &body, msg, nullptr, 0, HTTP_DATA_FIRST);
    EXPECT_EQ(body.Bytes(), 0u);
    HttpNotifyHandleResponse(&recorder, &body, msg, "ab", 2, 0);
    EXPECT_EQ(recorder.Completes(), 0u);
    HttpNotifyHandleResponse(&recorder, &body, msg, "c", 1, HTTP_DATA_LAST);
    EXPECT_EQ(recorder.Completes(), 1u);
    EXPECT_EQ(recorder.Body(), "abc");
    EXPECT_FALSE(recorder.Released());  // ending the request is the host's
    delete msg;
}

TEST_F(HttpRequestTest, SilenceForTheTimeoutFailsWithCode42AndTheTimerRearmsForTheNearest) {
    HttpPeers::CScripted server;
    ASSERT_TRUE(server.Start(m_dir));
    Testing::CFakeClock clock;
    HostPtr host = MakeHost(Address(server.Port()), "localhost", 2);
    CRecorder longer;
    CRecorder shorter;
    host->Get("/silent", "", &longer, 30000);
    host->Get("/silent", "", &shorter, 20000);
    // Both requests are at the server (and so running) before time moves.
    EXPECT_EQ(server.NextLine(), "REQUEST GET /silent HTTP/1.1");
    EXPECT_EQ(server.NextLine(), "HOST localhost");
    EXPECT_EQ(server.NextLine(), "REQUEST GET /silent HTTP/1.1");
    EXPECT_EQ(server.NextLine(), "HOST localhost");

    clock.AdvanceMs(19999);
    TimerSyncForTests();
    EXPECT_FALSE(shorter.Released());
    clock.AdvanceMs(1);
    TimerSyncForTests();
    ASSERT_TRUE(shorter.WaitReleased());
    EXPECT_EQ(shorter.ErrorCode(), HTTP_ERROR_TIMEOUT);
    EXPECT_FALSE(longer.Released());
    // The timer now waits for the 10 s the other request has left.
    clock.AdvanceMs(9999);
    TimerSyncForTests();
    EXPECT_FALSE(longer.Released());
    clock.AdvanceMs(1);
    TimerSyncForTests();
    ASSERT_TRUE(longer.WaitReleased());
    EXPECT_EQ(longer.ErrorCode(), HTTP_ERROR_TIMEOUT);
    server.Release();
}

TEST_F(HttpRequestTest, DataEveryTenSecondsKeepsARequestAlive) {
    HttpPeers::CScripted server;
    ASSERT_TRUE(server.Start(m_dir));
    Testing::CFakeClock clock;
    HostPtr host = MakeHost(Address(server.Port()), "localhost", 1);
    CRecorder paced(false);
    host->Get("/paced", "", &paced, 30000);
    ASSERT_TRUE(Testing::WaitUntil([&] { return !paced.Flags().empty(); }));
    for (u32 step = 1; step <= 3; ++step) {
        clock.AdvanceMs(10000);
        TimerSyncForTests();
        server.Step(step);
        ASSERT_TRUE(Testing::WaitUntil([&] { return paced.PieceBytes() == step; }));
    }
    ASSERT_TRUE(paced.WaitReleased());
    EXPECT_EQ(paced.Errors(), 0u);
    EXPECT_EQ(paced.Completes(), 1u);
    EXPECT_EQ(paced.Body(), "abc");
    // 30 s passed in all, and more silence than that afterwards harms nothing.
    clock.AdvanceMs(60000);
    TimerSyncForTests();
    EXPECT_EQ(paced.Errors(), 0u);
}

class CHeldResolver final : public IAddressResolver {
public:
    u32 Resolve(const char* name, TArray<NetAddress>*) override {
        m_gate.Pass();
        m_names.push_back(name);
        return 11001;  // host not found
    }
    Testing::CGate m_gate;
    std::vector<std::string> m_names;
};

TEST_F(HttpRequestTest, AnUnresolvableHostFailsEveryWaitingRequestAndCloses) {
    CHeldResolver resolver;
    AddressLookupSetResolver(&resolver);
    {
        HostPtr host = MakeHost("nowhere.test", "nowhere.test", 2);
        CRecorder first;
        CRecorder second;
        host->Get("/a", "", &first, 30000);
        host->Get("/b", "", &second, 30000);
        EXPECT_FALSE(first.Released());
        resolver.m_gate.Open();
        ASSERT_TRUE(first.WaitReleased());
        ASSERT_TRUE(second.WaitReleased());
        EXPECT_EQ(first.ErrorCode(), HTTP_ERROR_FAILED);
        EXPECT_EQ(second.ErrorCode(), HTTP_ERROR_FAILED);
        EXPECT_TRUE(host->IsClosing());
        // Later requests fail at once.
        CRecorder late;
        host->Get("/c", "", &late, 30000);
        EXPECT_TRUE(late.Released());
        EXPECT_EQ(late.ErrorCode(), HTTP_ERROR_FAILED);
    }
    AddressLookupSetResolver(nullptr);
}

TEST_F(HttpRequestTest, AFailedConnectFailsTheRequestAndClosesTheHost) {
    HostPtr host = MakeHost(Address(HttpPeers::FreeLoopbackPort()), "localhost", 1);
    CRecorder recorder;
    host->Get("/x", "", &recorder, 30000);
    ASSERT_TRUE(recorder.WaitReleased());
    EXPECT_EQ(recorder.ErrorCode(), HTTP_ERROR_FAILED);
    EXPECT_TRUE(host->IsClosing());
}

TEST_F(HttpRequestTest, CloseFailsRunningAndWaitingRequestsAndDisconnects) {
    HttpPeers::CScripted server;
    ASSERT_TRUE(server.Start(m_dir));
    HostPtr host = MakeHost(Address(server.Port()), "localhost", 1);
    CRecorder running;
    CRecorder waiting;
    host->Get("/silent", "", &running, HTTP_TIMEOUT_NONE);
    host->Get("/chunked/wiki", "", &waiting, HTTP_TIMEOUT_NONE);
    EXPECT_EQ(server.NextLine(), "REQUEST GET /silent HTTP/1.1");
    host->Close();
    ASSERT_TRUE(waiting.WaitReleased());
    ASSERT_TRUE(running.WaitReleased());
    EXPECT_EQ(running.ErrorCode(), HTTP_ERROR_FAILED);
    EXPECT_EQ(waiting.ErrorCode(), HTTP_ERROR_FAILED);
    EXPECT_TRUE(host->IsClosing());
    server.Release();
}

TEST_F(HttpRequestTest, ShutdownReturnsAfterFiveSecondsAndClosesHostsStillAlive) {
    HttpPeers::CScripted server;
    ASSERT_TRUE(server.Start(m_dir));
    Testing::CFakeClock clock;
    CHttpHost* host = nullptr;
    HttpHostCreate(&host, Address(server.Port()).c_str(), "localhost", 1);
    CRecorder running;
    host->Get("/silent", "", &running, HTTP_TIMEOUT_NONE);
    EXPECT_EQ(server.NextLine(), "REQUEST GET /silent HTTP/1.1");
    HttpShutdown();
    // It waited its 5 s of (fake) time in 10 ms steps, then gave up on the host.
    EXPECT_GE(clock.Sleeps(), HTTP_SHUTDOWN_WAIT_MS / HTTP_SHUTDOWN_POLL_MS);
    EXPECT_TRUE(host->IsClosing());
    ASSERT_TRUE(running.WaitReleased());
    EXPECT_EQ(running.ErrorCode(), HTTP_ERROR_FAILED);
    host->Release();
    server.Release();
}

TEST_F(HttpRequestTest, HeadersCookiesAndTheHostHeaderAreSentAsBuilt) {
    HttpPeers::CScripted server;
    ASSERT_TRUE(server.Start(m_dir));
    HostPtr host = MakeHost(Address(server.Port()), "assets.example.test.", 1);
    {
        CRecorder recorder;
        host->Get("/chunked/wiki", "etag-1", &recorder, 30000);
        ASSERT_TRUE(recorder.WaitReleased());
        EXPECT_EQ(server.NextLine(), "REQUEST GET /chunked/wiki HTTP/1.1");
        EXPECT_EQ(server.NextLine(), "HOST assets.example.test");
        EXPECT_EQ(server.NextLine(), "COOKIE etag-1");
    }
    {
        HttpRequestSpec spec;
        HttpRequestSpecInit(&spec, "/chunked/ext");
        HttpRequestSpecAddHeader(&spec, "X-Extra", "1");
        HttpText key{TString<char>("session")};
        spec.cookies.Add(key, TString<char>("abc"));
        CRecorder recorder;
        host->Submit(&spec, &recorder);
        ASSERT_TRUE(recorder.WaitReleased());
        EXPECT_EQ(recorder.Body(), "Wikipedia");
        EXPECT_EQ(server.NextLine(), "REQUEST GET /chunked/ext HTTP/1.1");
        EXPECT_EQ(server.NextLine(), "HOST assets.example.test");
        EXPECT_EQ(server.NextLine(), "COOKIE session=abc");
    }
    {
        // A target that would break the request line is refused before anything is sent.
        Testing::CLogCapture log;
        CRecorder recorder;
        host->Get("/a\r\nX-Injected: 1", "", &recorder, 30000);
        EXPECT_TRUE(recorder.Released());
        EXPECT_EQ(recorder.ErrorCode(), HTTP_ERROR_FAILED);
        EXPECT_TRUE(log.Has(LOG_ERROR, u"Invalid HTTP request!"));
    }
}

}  // namespace
