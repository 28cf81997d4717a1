// Engine/DiagLib/DiagTests.h
// The diagnostic run without its dialog: the test list, commands run through pipes, host
// lookups and connections, the external-address request, and the log file.
//
// Threads: DiagRunTests runs on the caller's ("Diag") thread; commands add one "Exec" thread per
// parallel trace and two "Reader" threads per command; lookup and connection results arrive on
// the pool threads. The log text is guarded by one lock, each command's capture by its own.
// Failure: every failure is a line in the log and the run goes on; only cancel stops it. Every
// wait also ends on cancel.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Core/Basics/Types.h"

enum EDiagGroup : u32 {
    DIAG_GROUP_ADAPTERS,
    DIAG_GROUP_CONNECTIONS,
    DIAG_GROUP_EXTERNAL,
    DIAG_GROUP_SERVERS,
    DIAG_GROUP_TRACE,
    DIAG_GROUP_DIRECTX,
    DIAG_GROUPS,
    DIAG_GROUP_NONE = 0xFFFFFFFF,
};
const char* DiagGroupName(u32 group);

inline constexpr u32 DIAG_WAIT_MS = 10000;
inline constexpr u32 DIAG_WAIT_STEP_MS = 1000;
inline constexpr size_t DIAG_REPLY_CAP = 64 * 1024;
inline constexpr size_t DIAG_CAPTURE_CAP = 1024 * 1024;
inline constexpr u32 DIAG_READ_BLOCK = 8192;

// What the dialog shows; called on the "Diag" thread.
class IDiagUi {
public:
    virtual void GroupStatus(u32 group, bool complete) = 0;
    // The run ended: complete (offer the results) or cancelled (end the dialog).
    virtual void RunEnded(bool complete) = 0;

protected:
    ~IDiagUi() = default;
};

// The cancel flag and the two events: cancel (manual) and test (automatic).
class CDiagSignals {
public:
    CDiagSignals();
    ~CDiagSignals();
    CDiagSignals(const CDiagSignals&) = delete;
    CDiagSignals& operator=(const CDiagSignals&) = delete;

    void Cancel();
    bool IsCanceled() const { return m_canceled.load(); }
    // Runs change under the signals' lock and wakes every wait.
    void Update(const std::function<void()>& change);
    // Waits until done() holds (checked under the lock), up to timeoutMs; a cancel ends the wait
    // too when endOnCancel. Returns done().
    bool Wait(const std::function<bool()>& done, u32 timeoutMs, bool endOnCancel);
    // Readable once cancelled, for poll.
    int CancelFd() const { return m_cancelFd; }

private:
    std::atomic<bool> m_canceled{false};
    std::mutex m_lock;
    std::condition_variable m_wake;
    int m_cancelFd = -1;
};

// The shared log text.
class CDiagLog {
public:
    CDiagLog() { m_text.reserve(65536); }
    void Append(const std::string& text);
    void Appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Clear();
    std::string Text() const;

private:
    mutable std::mutex m_lock;
    std::string m_text;
};

// Splits a command's output into complete lines, as the readers append it; caps the capture.
class CDiagLineSplitter {
public:
    // One block as read; a full block without a line feed goes out whole.
    void Feed(const char* data, size_t bytes, bool fullBlock, std::string* out);
    // The stream ended: the rest goes out.
    void Finish(std::string* out);
    // Appends to out, keeping it within DIAG_CAPTURE_CAP with one line saying so.
    static void AppendCapped(std::string* out, const char* data, size_t bytes);

private:
    std::string m_pending;
};

// The external-address reply: the text between "<body>" and "</body>" (any ASCII case) as a
// line and a blank line, else "Invalid http response\n".
std::string DiagReadReply(const std::string& reply);

// Writes the log: carriage returns and zero bytes dropped, then every line feed as CR LF; an
// older file is replaced. False (and a log line) when the file cannot be written.
bool DiagWriteLogFile(const char* path, const std::string& text);

struct DiagContext {
    CDiagLog log;
    CDiagSignals signals;
    IDiagUi* ui = nullptr;
};

class CDiagTest {
public:
    virtual ~CDiagTest() = default;
    // False stops the run.
    virtual bool Run(DiagContext* context) = 0;
    virtual u32 Group() const { return DIAG_GROUP_NONE; }
};

// Runs a command (argument vector, never a shell) with its output and error captured, and
// appends "*--> command <--*" and the capture to the log. Cancel ends its process group.
void DiagExec(const std::vector<std::string>& argv, CDiagLog* log, CDiagSignals* signals);

struct DiagSettings {
    u32 buildId = 0;
    u32 programId = 0;
    std::string diagHost = "diag.zantrel.example";   // the maker's diagnostic host
    std::string pingHost = "ping.zantrel.example";   // the trace's target
    std::string echoHost = "checkip.zantrel.example";  // address-echo service; ":port" allowed
    std::string graphicsDescription;  // the graphics device's description; empty: none
};

// The tests of the standard run, in order.
std::vector<std::unique_ptr<CDiagTest>> DiagBuildTests(const DiagSettings& settings);
// Single tests, for other lists.
std::unique_ptr<CDiagTest> DiagMakeHeaderTest(u32 buildId);
std::unique_ptr<CDiagTest> DiagMakeExecTest(u32 group, std::vector<std::vector<std::string>> commands);
std::unique_ptr<CDiagTest> DiagMakeExternalTest(const std::string& echoHost);
std::unique_ptr<CDiagTest> DiagMakeSectionTest(u32 group);
std::unique_ptr<CDiagTest> DiagMakeHostTest(const std::string& host, std::vector<u32> ports);
// Runs the commands at once, one "Exec" thread each, and appends their captures in order.
void DiagExecParallel(const std::vector<std::vector<std::string>>& commands, CDiagLog* log,
                      CDiagSignals* signals);
std::unique_ptr<CDiagTest> DiagMakeTraceTest(const std::string& host);
std::unique_ptr<CDiagTest> DiagMakeDirectXTest(const std::string& description);

// Runs the tests with timing lines and the result section, writes the log file (when a path is
// given) and tells the UI. True when every test ran.
bool DiagRunTests(DiagContext* context, std::vector<std::unique_ptr<CDiagTest>>& tests,
                  const char* logPath);
