#include "Testing/Testing.h"

#include "Core/Basics/Str.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Platform.h"
#include "Core/Platform/Testing/PlatformTesting.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char** environ;

namespace Testing {
namespace {

std::mutex s_reportLock;
std::vector<Report> s_reports;

u32 TestReportHandler(IErrorInfo* info) {
    Report r{info->GetType(), info->GetMessage() ? info->GetMessage() : "",
             info->GetFile() ? info->GetFile() : "", info->GetLine(),
             info->GetDescription() ? info->GetDescription() : ""};
    std::lock_guard<std::mutex> lock(s_reportLock);
    s_reports.push_back(std::move(r));
    // Non-zero: the test goes on.
    return 1;
}

void SwallowBreak(u32) {}

u32 StderrReportHandler(IErrorInfo* info) {
    fprintf(stderr, "Report(%u): %s\n", u32(info->GetType()), info->GetMessage());
    fflush(stderr);
    return 0;
}

}  // namespace

std::vector<Report> TakeReports() {
    std::lock_guard<std::mutex> lock(s_reportLock);
    std::vector<Report> out;
    out.swap(s_reports);
    return out;
}

void HandleRaised(const ErrorRaised& raised) {
    if (ErrorFilterBreakpoint(raised.pointers))
        ErrorHandleException(raised.pointers);
}

std::string DescribeRaised(const ErrorRaised& raised) {
    std::vector<Report> before = TakeReports();
    HandleRaised(raised);
    std::vector<Report> made = TakeReports();
    std::string text;
    for (const Report& rep : made) {
        if (!text.empty())
            text += "; ";
        text += "\"" + rep.message + "\" at " + rep.file + ":" + std::to_string(rep.line);
    }
    if (text.empty())
        text = "an error record that made no report";
    std::lock_guard<std::mutex> lock(s_reportLock);
    before.insert(before.end(), made.begin(), made.end());
    s_reports = std::move(before);
    return text;
}

void UseReportingErrorCore() {
    ErrorResetForTests();
    ErrorSetHandlers(StderrReportHandler, nullptr, ERROR_ASSERT_EXCEPTION, ERROR_EXCEPT_DEFAULT);
}

std::string ReportPattern(EErrorType type, const std::string& messageRegex) {
    return "Report\\(" + std::to_string(u32(type)) + "\\): " + messageRegex;
}

void RunDying(const std::function<void()>& statement) {
    UseReportingErrorCore();
    try {
        statement();
    } catch (const ErrorRaised& raised) {
        ErrorRaiseUnhandled(raised);
    }
}

void ResetErrorCore() {
    ErrorResetForTests();
    ErrorSetHandlers(TestReportHandler, nullptr, ERROR_ASSERT_EXCEPTION, ERROR_EXCEPT_DEFAULT);
    TakeReports();
}

CAssertReturns::CAssertReturns() {
    ErrorResetForTests();
    ErrorSetHandlers(TestReportHandler, nullptr, ERROR_ASSERT_BREAK, ERROR_EXCEPT_DEFAULT);
    ErrorSetBreakHookForTests(SwallowBreak);
}

CAssertReturns::~CAssertReturns() {
    std::vector<Report> kept = TakeReports();
    ResetErrorCore();
    std::lock_guard<std::mutex> lock(s_reportLock);
    s_reports = std::move(kept);
}

::testing::AssertionResult OneReport(const char* expected, EErrorType type) {
    std::vector<Report> reports = TakeReports();
    if (reports.size() != 1) {
        ::testing::AssertionResult r = ::testing::AssertionFailure();
        r << "expected one report \"" << expected << "\", got " << reports.size();
        for (const Report& rep : reports)
            r << "\n  \"" << rep.message << "\" at " << rep.file << ":" << rep.line;
        return r;
    }
    if (reports[0].type != type || reports[0].message != expected)
        return ::testing::AssertionFailure()
               << "expected \"" << expected << "\" (" << ErrGetTypeName(type) << "), got \""
               << reports[0].message << "\" (" << ErrGetTypeName(reports[0].type) << ") at "
               << reports[0].file << ":" << reports[0].line;
    return ::testing::AssertionSuccess();
}

CFakeClock::CFakeClock(u64 monotonicNs, i64 wallNs)
    : m_monotonic(monotonicNs), m_wall(wallNs), m_previous(ClockGetHook()) {
    ClockSetHook(this);
}

CFakeClock::~CFakeClock() {
    ClockSetHook(m_previous);
}

u64 CFakeClock::MonotonicNs() {
    return m_monotonic.load();
}

i64 CFakeClock::WallNs() {
    return m_wall.load();
}

void CFakeClock::SleepMs(u32 ms) {
    ++m_sleeps;
    if (m_onSleep)
        m_onSleep(ms);
    else
        AdvanceMs(ms);
}

void CFakeClock::Pause() {
    ++m_pauses;
    if (m_onPause)
        m_onPause();
    else
        AdvanceMs(1);
}

void CFakeClock::AdvanceMs(u64 ms) {
    AdvanceNs(ms * 1000000ull);
}

void CFakeClock::AdvanceNs(u64 ns) {
    m_monotonic.fetch_add(ns);
    m_wall.fetch_add(i64(ns));
}

void CFakeClock::SetWallNs(i64 ns) {
    m_wall.store(ns);
}

CTempDir::CTempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/ovtest.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = buf.data();
}

CTempDir::~CTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::u16string CTempDir::SystemPath() const {
    std::u16string out(m_path.size() * 2 + 2, u'\0');
    PosixPathToSystem(m_path.c_str(), out.data(), u32(out.size()));
    out.resize(std::char_traits<char16_t>::length(out.c_str()));
    return out;
}

std::string CTempDir::ReadFile(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    if (!in)
        return "";
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void CTempDir::WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
    out << bytes;
}

CEnvVar::CEnvVar(const char* name, const char* value) : m_name(name) {
    if (const char* old = getenv(name))
        m_old = old;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

CEnvVar::~CEnvVar() {
    if (m_old)
        setenv(m_name.c_str(), m_old->c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

}  // namespace Testing

// ---- Text in both widths --------------------------------------------------------------------
namespace Testing {

std::string Utf8(const wchar* text) {
    return text ? Utf8(std::u16string_view(text)) : std::string();
}

std::string Utf8(std::u16string_view text) {
    std::string out(text.size() * 3 + 1, '\0');
    out.resize(StrWideToUtf8(out.data(), text.data(), u32(out.size()), u32(text.size())));
    return out;
}

std::u16string Wide(std::string_view utf8) {
    std::u16string out(utf8.size() + 1, u'\0');
    out.resize(StrUtf8ToWide(out.data(), utf8.data(), u32(out.size()), u32(utf8.size())));
    return out;
}

std::u16string Latin1(std::string_view text) {
    std::u16string wide;
    for (char c : text)
        wide += wchar(u8(c));
    return wide;
}

// ---- Log lines ------------------------------------------------------------------------------
// The log takes plain function pointers, so one callback serves every live capture.
struct LogCaptureAccess {
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    static std::vector<CLogCapture*>& Live() {
        static std::vector<CLogCapture*> live;
        return live;
    }
    static void Callback(ELogSeverity severity, const wchar* text) {
        std::lock_guard<std::mutex> guard(Lock());
        for (CLogCapture* capture : Live())
            capture->Add(severity, text);
    }
};

CLogCapture::CLogCapture() {
    std::lock_guard<std::mutex> guard(LogCaptureAccess::Lock());
    if (LogCaptureAccess::Live().empty())
        LogAddCallback(LogCaptureAccess::Callback);
    LogCaptureAccess::Live().push_back(this);
}

CLogCapture::~CLogCapture() {
    std::lock_guard<std::mutex> guard(LogCaptureAccess::Lock());
    std::vector<CLogCapture*>& live = LogCaptureAccess::Live();
    live.erase(std::find(live.begin(), live.end(), this));
    if (live.empty())
        LogRemoveCallback(LogCaptureAccess::Callback);
}

void CLogCapture::Add(ELogSeverity severity, const wchar* text) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.emplace_back(severity, text ? text : u"");
}

std::vector<std::u16string> CLogCapture::Lines(ELogSeverity severity) const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::u16string> out;
    for (const auto& [lineSeverity, text] : m_lines) {
        if (severity == LOG_NUM_LOGTYPES || lineSeverity == severity)
            out.push_back(text);
    }
    return out;
}

std::vector<std::string> CLogCapture::Utf8Lines(ELogSeverity severity) const {
    std::vector<std::string> out;
    for (const std::u16string& line : Lines(severity))
        out.push_back(Utf8(line));
    return out;
}

std::vector<std::u16string> CLogCapture::Take(ELogSeverity severity) {
    std::vector<std::u16string> out = Lines(severity);
    Clear();
    return out;
}

std::vector<std::string> CLogCapture::TakeUtf8(ELogSeverity severity) {
    std::vector<std::string> out = Utf8Lines(severity);
    Clear();
    return out;
}

std::string CLogCapture::Joined(ELogSeverity severity) const {
    std::string out;
    for (const std::string& line : Utf8Lines(severity))
        out += (out.empty() ? "" : "; ") + line;
    return out;
}

bool CLogCapture::Has(ELogSeverity severity, std::u16string_view line) const {
    for (const std::u16string& text : Lines(severity)) {
        if (text == line)
            return true;
    }
    return false;
}

bool CLogCapture::Contains(ELogSeverity severity, std::string_view text) const {
    for (const std::string& line : Utf8Lines(severity)) {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

void CLogCapture::Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.clear();
}

// ---- Waiting for a state --------------------------------------------------------------------
bool WaitUntil(const std::function<bool()>& pred, u32 timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until)
            return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

u32 SystemThreadId() {
    return u32(syscall(SYS_gettid));
}

bool IsBlocked(u32 threadId) {
    std::ifstream in("/proc/self/task/" + std::to_string(threadId) + "/syscall");
    long number = -1;
    if (!(in >> number))
        return false;  // "running", or the thread is gone
    switch (number) {
    case SYS_futex:
    case SYS_poll:
    case SYS_ppoll:
    case SYS_select:
    case SYS_pselect6:
    case SYS_epoll_wait:
    case SYS_epoll_pwait:
    case SYS_nanosleep:
    case SYS_clock_nanosleep:
        return true;
    default:
        return false;
    }
}

bool WaitUntilBlocked(u32 threadId, u32 timeoutMs) {
    return WaitUntil([&] { return IsBlocked(threadId); }, timeoutMs);
}

bool WaitUntilThreadsBlocked(std::string_view namePrefix, u32 timeoutMs) {
    return WaitUntil(
        [&] {
            u32 found = 0;
            std::error_code error;  // threads come and go while the folder is read
            for (std::filesystem::directory_iterator it("/proc/self/task", error), end;
                 !error && it != end; it.increment(error)) {
                const std::filesystem::directory_entry& entry = *it;
                std::ifstream comm(entry.path() / "comm");
                std::string name;
                std::getline(comm, name);
                if (name.compare(0, namePrefix.size(), namePrefix) != 0)
                    continue;
                ++found;
                if (!IsBlocked(u32(std::stoul(entry.path().filename().string()))))
                    return false;
            }
            return found != 0;
        },
        timeoutMs);
}

u32 FindThread(std::string_view namePrefix) {
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end;
         !error && it != end; it.increment(error)) {
        std::ifstream comm(it->path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (!name.empty() && name.compare(0, namePrefix.size(), namePrefix) == 0)
            return u32(std::stoul(it->path().filename().string()));
    }
    return 0;
}

namespace {

// The thread's voluntary context switches; -1 when it is gone.
long long VoluntarySwitches(u32 threadId) {
    std::ifstream in("/proc/self/task/" + std::to_string(threadId) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stoll(line.substr(line.find(':') + 1));
    }
    return -1;
}

}  // namespace

bool WaitUntilThreadPasses(u32 threadId, u32 passes, u32 timeoutMs) {
    const long long start = VoluntarySwitches(threadId);
    if (start < 0)
        return false;
    return WaitUntil(
        [&] {
            return VoluntarySwitches(threadId) >= start + passes && IsBlocked(threadId);
        },
        timeoutMs);
}

CGate::~CGate() {
    Open();
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait(guard, [&] { return m_inside == 0; });
}

void CGate::Open() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_open = true;
    m_changed.notify_all();
}

bool CGate::IsOpen() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_open;
}

bool CGate::Pass(u32 timeoutMs) {
    std::unique_lock<std::mutex> guard(m_lock);
    ++m_inside;
    m_reached = true;
    m_changed.notify_all();
    const bool opened =
        m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_open; });
    --m_inside;
    m_changed.notify_all();
    return opened;
}

bool CGate::WaitUntilHeld(u32 timeoutMs) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_reached; });
}

u32 CGate::Held() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_inside;
}

// ---- Child processes ------------------------------------------------------------------------
// ---- Programs of the build ------------------------------------------------------------------
const char* Python3() {
    return OV_PYTHON3;
}

std::string ProgramPath(const std::string& folder) {
    namespace fs = std::filesystem;
    const std::string name = fs::path(folder).filename().string();
    const char* dir = getenv("OV_BUILD_DIR");
    if (dir && *dir)
        return std::string(dir) + "/" + folder + "/" + name;
    std::error_code ec;
    for (fs::path p = fs::read_symlink("/proc/self/exe", ec).parent_path(); !p.empty();
         p = p.parent_path()) {
        if (fs::exists(p / "CMakeCache.txt", ec))
            return (p / folder / name).string();
        if (p == p.root_path())
            break;
    }
    return folder + "/" + name;
}

CChildProgram::~CChildProgram() {
    if (m_pid > 0 && !m_status) {
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    if (m_out >= 0)
        close(m_out);
}

bool CChildProgram::Start(const std::string& path, const std::vector<std::string>& args) {
    int pipeFds[2];
    if (m_pid > 0 || pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    std::vector<std::string> all{path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return false;
    }
    m_pid = pid;
    m_out = pipeFds[0];
    return true;
}

std::optional<std::string> CChildProgram::ReadLine(u32 timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return line;
        }
        if (m_out < 0)
            return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd p{m_out, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0)
            continue;
        char buffer[512];
        const ssize_t n = read(m_out, buffer, sizeof(buffer));
        if (n <= 0) {
            close(m_out);
            m_out = -1;
            continue;
        }
        m_pending.append(buffer, size_t(n));
    }
}

int CChildProgram::Wait(u32 timeoutMs) {
    if (m_pid <= 0)
        return -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_status) {
        int status = 0;
        const pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_status = status;
            break;
        }
        if (std::chrono::steady_clock::now() > until)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(*m_status))
        return WEXITSTATUS(*m_status);
    return WIFSIGNALED(*m_status) ? 128 + WTERMSIG(*m_status) : -1;
}

void RunInChild(const std::function<void()>& statement) {
    ResetErrorCore();
    statement();
    const ::testing::TestResult* result =
        ::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < result->total_part_count(); ++i) {
        const ::testing::TestPartResult& part = result->GetTestPartResult(i);
        if (part.failed())
            fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?",
                    part.line_number(), part.message());
    }
    fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace Testing
