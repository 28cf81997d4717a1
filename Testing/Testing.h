// Testing/Testing.h
// The shared test library: assertion capture, clock control, temporary folders, text in both
// widths, log capture, waiting for a state, gates and child processes.
//
// Every test program starts with the error core set as the client sets it (assert behaviour 2:
// a failed assertion is raised as a C++ exception) and with a report handler that records each
// report's text instead of ending the process.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Platform/Clock.h"
#include "Core/Platform/Error.h"
#include "Core/Platform/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Testing {

// One report as the handler saw it.
struct Report {
    EErrorType type;
    std::string message;
    std::string file;
    u32 line;
    std::string description;
};

// Reports recorded since the last call (from any thread); clears the list.
std::vector<Report> TakeReports();

// Runs the guard path on a raised assertion: the record is reported to the test handler and freed.
void HandleRaised(const ErrorRaised& raised);

// Puts the error core back into the state every test starts in.
void ResetErrorCore();

// While alive, a failed assertion returns to its caller (behaviour 1 with the pass-on
// breakpoint swallowed), for code that cannot let an exception through (destructors).
class CAssertReturns {
public:
    CAssertReturns();
    ~CAssertReturns();
    CAssertReturns(const CAssertReturns&) = delete;
    CAssertReturns& operator=(const CAssertReturns&) = delete;
};

// For death tests: inside the dying statement, call this first. The error core then runs as in
// production (assert behaviour 2, exception behaviour 0) with a handler that writes
// "Report(<type>): <message>" to standard error and answers 0, so the process ends with exit code 1
// once the failure reaches the filter that takes it. Match it with ReportPattern.
void UseReportingErrorCore();
std::string ReportPattern(EErrorType type, const std::string& messageRegex);

// The dying side of EXPECT_OV_DEATH: UseReportingErrorCore, then the statement; a raised record
// that escapes it goes to the unhandled filter (gtest would otherwise catch it as "threw an
// exception").
void RunDying(const std::function<void()>& statement);

// Checks that exactly one report came, of the given type and text.
::testing::AssertionResult OneReport(const char* expected, EErrorType type = ERROR_TYPE_ASSERTION);

// A clock that moves only when told, or by the sleeps and pauses made on it. Installed while the
// object lives.
class CFakeClock final : public IClock {
public:
    explicit CFakeClock(u64 monotonicNs = 1000000000ull, i64 wallNs = 1800000000ll * 1000000000ll);
    ~CFakeClock();
    CFakeClock(const CFakeClock&) = delete;
    CFakeClock& operator=(const CFakeClock&) = delete;

    u64 MonotonicNs() override;
    i64 WallNs() override;
    // A sleep moves the clock by the time slept and returns at once; a pause moves it by 1 ms, so
    // that a busy wait on the clock ends. Both are counted; OnSleep / OnPause replace the move
    // (set them before the code under test runs; they run on the sleeping thread).
    void SleepMs(u32 ms) override;
    void Pause() override;
    void OnSleep(std::function<void(u32 ms)> action) { m_onSleep = std::move(action); }
    void OnPause(std::function<void()> action) { m_onPause = std::move(action); }
    u32 Sleeps() const { return m_sleeps.load(); }
    u32 Pauses() const { return m_pauses.load(); }
    void AdvanceMs(u64 ms);
    void AdvanceNs(u64 ns);
    void SetWallNs(i64 ns);

private:
    std::atomic<u64> m_monotonic;
    std::atomic<i64> m_wall;
    std::atomic<u32> m_sleeps{0};
    std::atomic<u32> m_pauses{0};
    std::function<void(u32 ms)> m_onSleep;
    std::function<void()> m_onPause;
    IClock* m_previous;
};

// A fresh folder under the system's temporary folder, removed with everything in it.
// Sets (or, with nullptr, unsets) an environment variable while the object lives.
class CEnvVar {
public:
    CEnvVar(const char* name, const char* value);
    ~CEnvVar();
    CEnvVar(const CEnvVar&) = delete;
    CEnvVar& operator=(const CEnvVar&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

class CTempDir {
public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::string& Path() const { return m_path; }          // POSIX path
    std::u16string SystemPath() const;                           // the system's "\" grammar
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    std::string ReadFile(const std::string& name) const;         // "" when missing
    void WriteFile(const std::string& name, const std::string& bytes) const;

private:
    std::string m_path;
};


// ---- Text in both widths --------------------------------------------------------------------
// UTF-8 from our wide text and back, by the string module's own converters (StrWideToUtf8,
// StrUtf8ToWide). Null is "".
std::string Utf8(const wchar* text);
std::string Utf8(std::u16string_view text);
std::u16string Wide(std::string_view utf8);
// Each byte as one code unit (ASCII and Latin-1 text), independent of every converter.
std::u16string Latin1(std::string_view text);

// ---- Log lines ------------------------------------------------------------------------------
// Captures the lines the log writes while alive, from any thread. Several captures may live at
// once (each sees every line); they take log callback slots, of which there are few.
class CLogCapture {
public:
    CLogCapture();
    ~CLogCapture();
    CLogCapture(const CLogCapture&) = delete;
    CLogCapture& operator=(const CLogCapture&) = delete;

    // The lines of one severity, oldest first; LOG_NUM_LOGTYPES stands for every severity.
    std::vector<std::u16string> Lines(ELogSeverity severity = LOG_NUM_LOGTYPES) const;
    std::vector<std::string> Utf8Lines(ELogSeverity severity = LOG_NUM_LOGTYPES) const;
    // As Lines, and forgets every line captured so far.
    std::vector<std::u16string> Take(ELogSeverity severity = LOG_NUM_LOGTYPES);
    std::vector<std::string> TakeUtf8(ELogSeverity severity = LOG_NUM_LOGTYPES);
    // The lines of one severity joined by "; ", for a readable comparison.
    std::string Joined(ELogSeverity severity = LOG_NUM_LOGTYPES) const;
    bool Has(ELogSeverity severity, std::u16string_view line) const;
    // Whether some line of the severity contains the text.
    bool Contains(ELogSeverity severity, std::string_view text) const;
    void Clear();

private:
    friend struct LogCaptureAccess;
    void Add(ELogSeverity severity, const wchar* text);

    mutable std::mutex m_lock;
    std::vector<std::pair<ELogSeverity, std::u16string>> m_lines;
};

// ---- Waiting for a state --------------------------------------------------------------------
// Polls pred until it holds. The time-out only ends a wait that has already failed: it is long
// (real time) so that a loaded machine never trips it.
bool WaitUntil(const std::function<bool()>& pred, u32 timeoutMs = 20000);
// The calling thread's system id (as ThreadGetCurrentId gives it), for the waits below.
u32 SystemThreadId();
// Whether the thread (by system id) sleeps in a blocking system call now: a futex wait (a lock,
// an event, a condition, a join), poll, epoll or a sleep. Read from /proc.
bool IsBlocked(u32 threadId);
// Waits until the thread is blocked: it has reached the wait a test needs it in (a sleep of a few
// milliseconds proves nothing on a loaded machine). False when it never is, or /proc cannot tell.
bool WaitUntilBlocked(u32 threadId, u32 timeoutMs = 20000);
// Waits until some thread of the process has a name beginning with namePrefix and every such
// thread is blocked at once: a pool that has run out of work. What was queued to it before has
// then been taken and done, so a test can check that something did not happen.
bool WaitUntilThreadsBlocked(std::string_view namePrefix, u32 timeoutMs = 20000);
// The system id of a thread of the process whose name begins with namePrefix (the system keeps
// 15 characters of a name); 0 when there is none.
u32 FindThread(std::string_view namePrefix);
// For a thread that loops around a wait (a poll with a time-out, a timer): waits until it has
// gone to sleep and woken again `passes` times since the call, and sleeps once more, so a whole
// pass of its loop has run since the call. Counted by its voluntary context switches.
bool WaitUntilThreadPasses(u32 threadId, u32 passes = 2, u32 timeoutMs = 20000);

// A gate threads stop at until the test opens it. It opens when it goes away (a test that stops
// early), and then waits for the threads held at it to leave.
class CGate {
public:
    CGate() = default;
    ~CGate();
    CGate(const CGate&) = delete;
    CGate& operator=(const CGate&) = delete;

    void Open();
    bool IsOpen() const;
    // Waits at the gate; false when it stayed shut for timeoutMs.
    bool Pass(u32 timeoutMs = 20000);
    // Waits until some thread has come to the gate.
    bool WaitUntilHeld(u32 timeoutMs = 20000);
    // Threads at the gate now.
    u32 Held() const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
    bool m_reached = false;
    u32 m_inside = 0;
};

// ---- Programs of the build ------------------------------------------------------------------
// The path of the program a module folder makes (ov_module PROGRAM): <build>/<folder>/<name>,
// the name being the folder's last component. The build folder comes from OV_BUILD_DIR (set by
// CTest for modules that name the folder in TEST_PROGRAMS), else from the nearest folder above
// the running test that holds a CMakeCache.txt.
std::string ProgramPath(const std::string& folder);

// The python3 that runs test oracles: the system's, whose modules test.sh installs (a version
// manager's shim first on PATH can take seconds a start and lacks them).
const char* Python3();

// A program run by a test: its standard output comes through a pipe, read line by line; standard
// error is the test's. The child is killed (SIGKILL) and reaped when the object goes away.
class CChildProgram {
public:
    CChildProgram() = default;
    ~CChildProgram();
    CChildProgram(const CChildProgram&) = delete;
    CChildProgram& operator=(const CChildProgram&) = delete;

    // Starts path with the arguments (argv[0] is the path); false when it cannot be started.
    bool Start(const std::string& path, const std::vector<std::string>& args);
    // The next line of standard output without its end; nullopt at the end of the output or when
    // none came within timeoutMs.
    std::optional<std::string> ReadLine(u32 timeoutMs = 20000);
    // Waits for the end; the exit code, 128 + the signal for a killed child, -1 on time-out.
    int Wait(u32 timeoutMs = 20000);
    int Pid() const { return m_pid; }

private:
    int m_pid = -1;
    int m_out = -1;
    std::string m_pending;
    std::optional<int> m_status;
};

// ---- Child processes ------------------------------------------------------------------------
// The child side of EXPECT_IN_CHILD: the error core as every test starts, then the statement;
// the child ends with exit code 1 when it failed an expectation (written to standard error, where
// the parent shows it) and 0 otherwise. The child gets no test events of its own.
[[noreturn]] void RunInChild(const std::function<void()>& statement);

}  // namespace Testing

// EXPECT_IN_CHILD(statements): runs the statements in a child process (for tests that start or
// shut down process-wide state) and expects every expectation inside to hold.
#define EXPECT_IN_CHILD(...)                                                            \
    do {                                                                                \
        auto childStatement_ = [&]() { __VA_ARGS__; };                                  \
        EXPECT_EXIT(::Testing::RunInChild(childStatement_), ::testing::ExitedWithCode(0), ""); \
    } while (0)

// EXPECT_ASSERT(statement, "condition text"): the statement fails exactly one assertion with that
// text. The assertion is raised as an exception, so the statement does not go on past it.
#define EXPECT_ASSERT(statement, text)                                        \
    do {                                                                      \
        ::Testing::TakeReports();                                             \
        bool raised_ = false;                                                 \
        try {                                                                 \
            statement;                                                        \
        } catch (const ErrorRaised& e_) {                                     \
            raised_ = true;                                                   \
            ::Testing::HandleRaised(e_);                                      \
        }                                                                     \
        EXPECT_TRUE(raised_) << "no assertion raised by: " #statement;       \
        EXPECT_TRUE(::Testing::OneReport(text));                              \
    } while (0)

// EXPECT_ASSERT_RETURNS(statement, "condition text"): as EXPECT_ASSERT, for assertions in code that
// cannot let an exception through; the assertion returns and the statement goes on.
#define EXPECT_ASSERT_RETURNS(statement, text)                                \
    do {                                                                      \
        ::Testing::TakeReports();                                             \
        {                                                                     \
            ::Testing::CAssertReturns returns_;                               \
            statement;                                                        \
        }                                                                     \
        EXPECT_TRUE(::Testing::OneReport(text));                              \
    } while (0)

// EXPECT_OV_DEATH(statement, regex): the statement, run in a child process with the error core as
// the client runs it (UseReportingErrorCore), ends the process with exit code 1 and standard error
// matches regex (build it with Testing::ReportPattern). The statement may contain commas; the
// last argument is the regex.
#define EXPECT_OV_DEATH(...) \
    OV_DEATH_CAT_(OV_DEATH_SPLIT_, OV_DEATH_COUNT_(__VA_ARGS__))(__VA_ARGS__)

#define OV_DEATH_EXPECT_(regex, ...)                                                  \
    EXPECT_EXIT(::Testing::RunDying([&]() { __VA_ARGS__; }), ::testing::ExitedWithCode(1), \
                regex)
#define OV_DEATH_CAT_(a, b) OV_DEATH_CAT2_(a, b)
#define OV_DEATH_CAT2_(a, b) a##b
#define OV_DEATH_COUNT_(...) OV_DEATH_NTH_(__VA_ARGS__, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define OV_DEATH_NTH_(a1, a2, a3, a4, a5, a6, a7, a8, a9, n, ...) n
#define OV_DEATH_SPLIT_2(s1, r) OV_DEATH_EXPECT_(r, s1)
#define OV_DEATH_SPLIT_3(s1, s2, r) OV_DEATH_EXPECT_(r, s1, s2)
#define OV_DEATH_SPLIT_4(s1, s2, s3, r) OV_DEATH_EXPECT_(r, s1, s2, s3)
#define OV_DEATH_SPLIT_5(s1, s2, s3, s4, r) OV_DEATH_EXPECT_(r, s1, s2, s3, s4)
#define OV_DEATH_SPLIT_6(s1, s2, s3, s4, s5, r) OV_DEATH_EXPECT_(r, s1, s2, s3, s4, s5)
#define OV_DEATH_SPLIT_7(s1, s2, s3, s4, s5, s6, r) OV_DEATH_EXPECT_(r, s1, s2, s3, s4, s5, s6)
#define OV_DEATH_SPLIT_8(s1, s2, s3, s4, s5, s6, s7, r) \
    OV_DEATH_EXPECT_(r, s1, s2, s3, s4, s5, s6, s7)
#define OV_DEATH_SPLIT_9(s1, s2, s3, s4, s5, s6, s7, s8, r) \
    OV_DEATH_EXPECT_(r, s1, s2, s3, s4, s5, s6, s7, s8)
