#include "Testing/Testing.h"

#include "Core/Platform/Platform.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <mutex>
#include <sstream>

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
