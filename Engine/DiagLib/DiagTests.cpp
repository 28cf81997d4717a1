#include "Engine/DiagLib/DiagTests.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Core/Basics/Str.h"
#include "Core/Platform/Clock.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/NetAddr.h"
#include "Engine/DiagLib/DiagPlatform.h"
#include "Services/DnsName/DnsName.h"
#include "Services/IoAddress/IoAddress.h"
#include "Services/IoSocket/IoSocket.h"

namespace {

const char* const GROUP_NAMES[DIAG_GROUPS] = {
    "Gathering adapter settings", "Detecting network connections", "Discovering external address",
    "Checking server connectivity", "Tracing network paths", "Running DirectX diagnostic",
};

std::string Format(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

std::string SectionHeader(const char* name) {
    const std::string rule(78, '=');
    return "\n" + rule + "\n= " + name + "\n" + rule + "\n";
}

std::u16string Widen(const std::string& text) {
    std::u16string out(text.size() + 1, u'\0');
    out.resize(StrUtf8ToWide(out.data(), text.c_str(), u32(out.size())));
    return out;
}

}  // namespace

const char* DiagGroupName(u32 group) {
    return group < DIAG_GROUPS ? GROUP_NAMES[group] : "";
}

// --- Signals and log ---------------------------------------------------------------------------

CDiagSignals::CDiagSignals() {
    m_cancelFd = DiagPlatformCancelFdCreate();
}

CDiagSignals::~CDiagSignals() {
    DiagPlatformCancelFdClose(m_cancelFd);
}

void CDiagSignals::Cancel() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_canceled = true;
    }
    DiagPlatformCancelFdSignal(m_cancelFd);
    m_wake.notify_all();
}

void CDiagSignals::Update(const std::function<void()>& change) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        change();
    }
    m_wake.notify_all();
}

bool CDiagSignals::Wait(const std::function<bool()>& done, u32 timeoutMs, bool endOnCancel) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_wake.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                    [&] { return done() || (endOnCancel && m_canceled.load()); });
    return done();
}

void CDiagLog::Append(const std::string& text) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_text += text;
}

void CDiagLog::Appendf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = Format(format, args);
    va_end(args);
    Append(text);
}

void CDiagLog::Clear() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_text.clear();
}

std::string CDiagLog::Text() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_text;
}

// --- Text helpers ------------------------------------------------------------------------------

void CDiagLineSplitter::AppendCapped(std::string* out, const char* data, size_t bytes) {
    static const char CUT[] = "\n[output cut: more than 1048576 bytes]\n";
    // Beyond the cap only once the line saying so is there.
    if (out->size() > DIAG_CAPTURE_CAP || bytes == 0)
        return;
    const size_t room = DIAG_CAPTURE_CAP - out->size();
    if (bytes <= room) {
        out->append(data, bytes);
        return;
    }
    out->append(data, room);
    out->append(CUT);
}

void CDiagLineSplitter::Feed(const char* data, size_t bytes, bool fullBlock, std::string* out) {
    const void* last = nullptr;
    for (size_t i = bytes; i > 0; --i) {
        if (data[i - 1] == '\n') {
            last = data + i - 1;
            break;
        }
    }
    if (!last) {
        m_pending.append(data, bytes);
        // A block's worth without a line end goes out as it is, so the rest stays bounded.
        if (fullBlock || m_pending.size() >= DIAG_READ_BLOCK) {
            AppendCapped(out, m_pending.data(), m_pending.size());
            m_pending.clear();
        }
        return;
    }
    const size_t upTo = size_t(static_cast<const char*>(last) - data) + 1;
    m_pending.append(data, upTo);
    AppendCapped(out, m_pending.data(), m_pending.size());
    m_pending.assign(data + upTo, bytes - upTo);
}

void CDiagLineSplitter::Finish(std::string* out) {
    AppendCapped(out, m_pending.data(), m_pending.size());
    m_pending.clear();
}

std::string DiagReadReply(const std::string& reply) {
    auto find = [&](const char* tag, size_t from) -> size_t {
        const size_t n = std::strlen(tag);
        for (size_t i = from; i + n <= reply.size(); ++i)
            if (StrCmpI(reply.c_str() + i, tag, u32(n)) == 0)
                return i;
        return std::string::npos;
    };
    const size_t open = find("<body>", 0);
    if (open != std::string::npos) {
        const size_t start = open + 6;
        const size_t close = find("</body>", start);
        if (close != std::string::npos)
            return reply.substr(start, close - start) + "\n\n";
    }
    return "Invalid http response\n";
}

bool DiagWriteLogFile(const char* path, const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\r' || c == '\0')
            continue;
        if (c == '\n')
            out += '\r';
        out += c;
    }
    // "wb" truncates: an older, longer log leaves no tail behind.
    FILE* file = std::fopen(path, "wb");
    if (!file) {
        LogWrite(LOG_ERROR, "Diag: cannot write the log file %s", path);
        return false;
    }
    const bool ok = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    const bool closed = std::fclose(file) == 0;
    if (!ok || !closed)
        LogWrite(LOG_ERROR, "Diag: writing the log file %s failed", path);
    return ok && closed;
}

// --- Lookups and connections -------------------------------------------------------------------

namespace {

struct LookupResult {
    CDiagSignals* signals = nullptr;
    bool done = false;
    std::vector<NetAddress> addresses;
};

void LookupDone(void* param, const wchar*, u32 count, const NetAddress* addresses) {
    auto* result = static_cast<LookupResult*>(param);
    result->signals->Update([&] {
        result->addresses.assign(addresses, addresses + count);
        result->done = true;
    });
}

// Waits for done up to the first limit or cancel; then stops what is pending and waits in steps
// for the answer that the stop guarantees, so that no record is freed under a callback. The stop
// is repeated each step: work that was already completing when it first ran (a connect whose
// event was on its way) is stopped once it shows.
void WaitForAnswer(CDiagSignals* signals, const std::function<bool()>& done,
                   const std::function<void()>& stopPending) {
    if (signals->Wait(done, DIAG_WAIT_MS, true))
        return;
    do
        stopPending();
    while (!signals->Wait(done, DIAG_WAIT_STEP_MS, false));
}

// Looks the host up; false (and the line) when it does not resolve or the run was cancelled.
bool Lookup(DiagContext* context, const std::string& host, u32 port,
            std::vector<NetAddress>* out) {
    LookupResult result;
    result.signals = &context->signals;
    const std::u16string wide = Widen(host.substr(0, 128));
    u32 handle = 0;
    IoAddressLookup(&handle, LookupDone, reinterpret_cast<const wchar*>(wide.c_str()), port, &result);
    WaitForAnswer(&context->signals, [&] { return result.done; },
                  [&] { IoAddressCancel(LookupDone, handle); });
    if (result.addresses.empty()) {
        if (!context->signals.IsCanceled())
            context->log.Appendf("%s - address lookup failed\n", host.c_str());
        return false;
    }
    *out = result.addresses;
    return true;
}

// External address ------------------------------------------------------------------------------

struct ExternalRequest {
    DiagContext* context = nullptr;
    std::string reply;
    bool cut = false;
    bool done = false;
    CIoSocket* socket = nullptr;  // once connected; destroyed by the test after the end
};

void ExternalFinish(ExternalRequest* request, const char* line) {
    request->context->log.Append(line);
    request->context->signals.Update([&] { request->done = true; });
}

u32 ExternalEvent(CIoSocket* socket, u32 event, const void* record, void** userSlot) {
    switch (event) {
    case IO_SOCKET_EVENT_CONNECT_FAILED: {
        auto* request = static_cast<ExternalRequest*>(
            static_cast<const IoSocketConnectRecord*>(record)->param);
        ExternalFinish(request, "Connect failed\n");
        return 0;
    }
    case IO_SOCKET_EVENT_CONNECTED: {
        auto* request = static_cast<ExternalRequest*>(
            static_cast<const IoSocketConnectRecord*>(record)->param);
        *userSlot = request;
        request->context->signals.Update([&] { request->socket = socket; });
        return 1;
    }
    case IO_SOCKET_EVENT_READ: {
        auto* request = static_cast<ExternalRequest*>(*userSlot);
        auto* read = const_cast<IoSocketReadRecord*>(static_cast<const IoSocketReadRecord*>(record));
        read->consumed = read->bytes;
        const size_t room = DIAG_REPLY_CAP - request->reply.size();
        if (read->bytes > room) {
            request->reply.append(reinterpret_cast<const char*>(read->data), room);
            request->cut = true;
            IoSocketClose(socket);
            return 0;
        }
        request->reply.append(reinterpret_cast<const char*>(read->data), read->bytes);
        return 1;
    }
    case IO_SOCKET_EVENT_DISCONNECTED: {
        auto* request = static_cast<ExternalRequest*>(*userSlot);
        std::string text = request->cut ? "Reply cut at 65536 bytes\n" : "";
        text += DiagReadReply(request->reply);
        ExternalFinish(request, text.c_str());
        return 0;
    }
    default:
        return 0;
    }
}

// Host connectivity ------------------------------------------------------------------------------

struct HostTestState {
    DiagContext* context = nullptr;
    i32 outstanding = 1;  // under the signals' lock
    std::vector<CIoSocket*> sockets;
};

struct HostAttempt {
    HostTestState* state;
    NetAddress address;
};

void HostAttemptDone(HostTestState* state, CIoSocket* socket) {
    bool last = false;
    state->context->signals.Update([&] {
        if (socket)
            state->sockets.push_back(socket);
        last = --state->outstanding == 0;
        // The blank line goes in before the waiter can see the count at 0.
        if (last)
            state->context->log.Append("\n");
    });
}

void HostLine(HostAttempt* attempt, const char* outcome) {
    char text[64];
    AddressToString(attempt->address, sizeof(text), text, ADDRESS_FORMAT_ADDRESS_PORT);
    attempt->state->context->log.Appendf("%20s - connect %s\n", text, outcome);
}

u32 HostEvent(CIoSocket* socket, u32 event, const void* record, void** userSlot) {
    switch (event) {
    case IO_SOCKET_EVENT_CONNECT_FAILED: {
        auto* attempt = static_cast<HostAttempt*>(
            static_cast<const IoSocketConnectRecord*>(record)->param);
        HostLine(attempt, "failed");
        HostTestState* state = attempt->state;
        delete attempt;
        HostAttemptDone(state, nullptr);
        return 0;
    }
    case IO_SOCKET_EVENT_CONNECTED: {
        auto* attempt = static_cast<HostAttempt*>(
            static_cast<const IoSocketConnectRecord*>(record)->param);
        *userSlot = attempt;
        HostLine(attempt, "succeeded");
        return 0;  // no reading: the connection ends at once
    }
    case IO_SOCKET_EVENT_DISCONNECTED: {
        auto* attempt = static_cast<HostAttempt*>(*userSlot);
        HostTestState* state = attempt->state;
        delete attempt;
        HostAttemptDone(state, socket);
        return 0;
    }
    default:
        return 0;
    }
}

// The tests --------------------------------------------------------------------------------------

class CGroupTest : public CDiagTest {
public:
    explicit CGroupTest(u32 group) : m_group(group) {}
    u32 Group() const override { return m_group; }
    bool Run(DiagContext* context) final {
        if (context->ui)
            context->ui->GroupStatus(m_group, false);
        context->log.Append(SectionHeader(DiagGroupName(m_group)));
        RunGroup(context);
        if (context->ui)
            context->ui->GroupStatus(m_group, true);
        return true;
    }

protected:
    virtual void RunGroup(DiagContext*) {}
    u32 m_group;
};

class CHeaderTest final : public CDiagTest {
public:
    explicit CHeaderTest(u32 buildId) : m_buildId(buildId) {}
    bool Run(DiagContext* context) override {
        context->log.Clear();
        context->log.Appendf("Zantrel diagnostic utility [%u]\n\n", m_buildId);
        context->log.Append(DiagPlatformKernelLines());
        return true;
    }

private:
    u32 m_buildId;
};

class CExecTest final : public CGroupTest {
public:
    CExecTest(u32 group, std::vector<std::vector<std::string>> commands)
        : CGroupTest(group), m_commands(std::move(commands)) {}
    void RunGroup(DiagContext* context) override {
        for (const auto& argv : m_commands) {
            if (context->signals.IsCanceled())
                return;
            DiagExec(argv, &context->log, &context->signals);
        }
    }

private:
    std::vector<std::vector<std::string>> m_commands;
};

class CExternalTest final : public CGroupTest {
public:
    explicit CExternalTest(std::string host) : CGroupTest(DIAG_GROUP_EXTERNAL), m_host(std::move(host)) {}
    void RunGroup(DiagContext* context) override {
        std::vector<NetAddress> addresses;
        if (!Lookup(context, m_host, 80, &addresses))
            return;
        // The Host header names the host without a port; the server must close after replying.
        const std::string name = m_host.substr(0, m_host.rfind(':'));
        std::string get = "GET /index.html HTTP/1.1\r\nHost: " + name +
                          "\r\nConnection: close\r\n\r\n";
        if (get.size() > 1024)
            get.resize(1024);
        ExternalRequest request;
        request.context = context;
        u32 connectId = 0;
        IoSocketConnect(&connectId, &addresses[0], ExternalEvent, &request, u32(get.size()),
                        get.data());
        bool closed = false;
        WaitForAnswer(&context->signals, [&] { return request.done; }, [&] {
            IoSocketCancel(ExternalEvent, connectId);
            CIoSocket* socket = nullptr;
            context->signals.Update([&] { socket = request.socket; });
            if (socket && !closed) {
                IoSocketClose(socket);
                closed = true;
            }
        });
        IoSocketDestroy(request.socket);
    }

private:
    std::string m_host;
};

class CHostTest final : public CDiagTest {
public:
    CHostTest(std::string host, std::vector<u32> ports) : m_host(std::move(host)), m_ports(std::move(ports)) {}
    u32 Group() const override { return DIAG_GROUP_SERVERS; }
    bool Run(DiagContext* context) override {
        std::vector<NetAddress> addresses;
        if (!Lookup(context, m_host, 6112, &addresses))
            return true;
        context->log.Appendf("%s\n", m_host.c_str());
        HostTestState state;
        state.context = context;
        for (const NetAddress& address : addresses) {
            for (u32 port : m_ports) {
                auto* attempt = new HostAttempt{&state, address};
                AddressSetPort(port, &attempt->address);
                context->signals.Update([&] { ++state.outstanding; });
                u32 connectId = 0;
                IoSocketConnect(&connectId, &attempt->address, HostEvent, attempt, 0, nullptr);
            }
        }
        HostAttemptDone(&state, nullptr);
        WaitForAnswer(&context->signals, [&] { return state.outstanding == 0; },
                      [] { IoSocketCancel(HostEvent, 0); });
        for (CIoSocket* socket : state.sockets)
            IoSocketDestroy(socket);
        return true;
    }

private:
    std::string m_host;
    std::vector<u32> m_ports;
};

class CTraceTest final : public CGroupTest {
public:
    explicit CTraceTest(std::string host) : CGroupTest(DIAG_GROUP_TRACE), m_host(std::move(host)) {}
    void RunGroup(DiagContext* context) override {
        std::vector<NetAddress> addresses;
        if (!Lookup(context, m_host, 80, &addresses))
            return;
        std::vector<std::vector<std::string>> commands;
        for (const NetAddress& address : addresses) {
            char text[64];
            AddressToString(address, sizeof(text), text, ADDRESS_FORMAT_ADDRESS);
            commands.push_back({"tracepath", "-n", text});
        }
        DiagExecParallel(commands, &context->log, &context->signals);
    }

private:
    std::string m_host;
};

class CDirectXTest final : public CGroupTest {
public:
    explicit CDirectXTest(std::string description)
        : CGroupTest(DIAG_GROUP_DIRECTX), m_description(std::move(description)) {}
    void RunGroup(DiagContext* context) override {
        if (m_description.empty())
            context->log.Append("No graphics device description available\n");
        else
            context->log.Append(m_description + "\n");
    }

private:
    std::string m_description;
};

}  // namespace

std::unique_ptr<CDiagTest> DiagMakeHeaderTest(u32 buildId) {
    return std::make_unique<CHeaderTest>(buildId);
}
std::unique_ptr<CDiagTest> DiagMakeExecTest(u32 group, std::vector<std::vector<std::string>> commands) {
    return std::make_unique<CExecTest>(group, std::move(commands));
}
std::unique_ptr<CDiagTest> DiagMakeExternalTest(const std::string& echoHost) {
    return std::make_unique<CExternalTest>(echoHost);
}
std::unique_ptr<CDiagTest> DiagMakeSectionTest(u32 group) {
    return std::make_unique<CGroupTest>(group);
}
std::unique_ptr<CDiagTest> DiagMakeHostTest(const std::string& host, std::vector<u32> ports) {
    return std::make_unique<CHostTest>(host, std::move(ports));
}
std::unique_ptr<CDiagTest> DiagMakeTraceTest(const std::string& host) {
    return std::make_unique<CTraceTest>(host);
}
std::unique_ptr<CDiagTest> DiagMakeDirectXTest(const std::string& description) {
    return std::make_unique<CDirectXTest>(description);
}

std::vector<std::unique_ptr<CDiagTest>> DiagBuildTests(const DiagSettings& settings) {
    std::vector<std::unique_ptr<CDiagTest>> tests;
    tests.push_back(DiagMakeHeaderTest(settings.buildId));
    tests.push_back(DiagMakeExecTest(DIAG_GROUP_ADAPTERS,
                                     {{"ip", "-d", "addr", "show"}, {"ip", "route", "show"}}));
    tests.push_back(DiagMakeExecTest(DIAG_GROUP_CONNECTIONS, {{"ss", "-tan"}}));
    tests.push_back(DiagMakeExternalTest(settings.echoHost));
    tests.push_back(DiagMakeSectionTest(DIAG_GROUP_SERVERS));
    tests.push_back(DiagMakeHostTest(settings.diagHost, {80, 6112}));
    struct ServiceHost {
        u32 base;
        const char* service;
        u32 number;
        u32 port;
    };
    static const ServiceHost SERVICES[] = {
        {0, "assetcdn", 0, 80}, {0, "auth", 1, 6112}, {0, "auth", 2, 6112}, {1, "cligate", 0, 6112}};
    for (const ServiceHost& service : SERVICES) {
        char host[256];
        DnsNameBuildA(service.base, service.service, service.number, settings.programId,
                      sizeof(host), host);
        tests.push_back(DiagMakeHostTest(host, {service.port}));
    }
    tests.push_back(DiagMakeTraceTest(settings.pingHost));
    tests.push_back(DiagMakeDirectXTest(settings.graphicsDescription));
    return tests;
}

bool DiagRunTests(DiagContext* context, std::vector<std::unique_ptr<CDiagTest>>& tests,
                  const char* logPath) {
    bool complete = true;
    for (auto& test : tests) {
        const u64 start = ClockMonotonicNs();
        if (!test->Run(context) || context->signals.IsCanceled()) {
            complete = false;
            break;
        }
        const double ms = double(ClockMonotonicNs() - start) / 1e6;
        context->log.Appendf("Section completed in %3.2f seconds\n\n", ms / 1000.0);
    }
    context->log.Append(SectionHeader("Result"));
    context->log.Appendf("Test %s\n<EOF>\n", complete ? "complete" : "canceled");
    if (logPath && *logPath)
        DiagWriteLogFile(logPath, context->log.Text());
    if (context->ui)
        context->ui->RunEnded(complete);
    return complete;
}
