// The error core: records, report handlers, assert and exception behaviours, the breakpoint
// protocol, the process's unhandled filter (crash signals and the terminate handler), the
// out-of-memory and handle-leak rules and the multi-thread report.
//
// Sections: [state] [records] [raising] [filters] [signals] [reporting] [install] [threads]
// [default handler]
#include "Core/Platform/Error.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Platform/Clock.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Platform.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <fcntl.h>
#include <gperftools/stacktrace.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <ucontext.h>
#include <unistd.h>

// The process start-up lives beside the error core: every program that can fail links both.
extern char g_exeStartup;
__attribute__((used)) static char* const s_linkStartup = &g_exeStartup;

namespace {

// [state] ---------------------------------------------------------------------------------------

const char* const s_thisFile = __FILE__;
const wchar s_emptyName[] = u"";

void NoLogHook(const wchar*) {}
const wchar* NoThreadName() {
    return s_emptyName;
}

ErrorReportHandler s_errorHandler = PlatformDefaultErrorReportHandler;
ErrorLogHook s_logHook = NoLogHook;
u32 s_assertBehavior = ERROR_ASSERT_TERMINATE;
u32 s_exceptBehavior = ERROR_EXCEPT_DEFAULT;
std::atomic<u32> s_errorCount{0};
std::atomic<u32> s_lastReportTime{0};
// Tests send the pass-on breakpoint here (Testing/PlatformTesting.h).
using ErrorBreakHook = void (*)(u32 parameter);
std::atomic<ErrorBreakHook> s_breakHook{nullptr};
std::atomic<const wchar* (*)()> s_threadNameSource{NoThreadName};

// Out of memory: the first reporter and its thread.
std::atomic<bool> s_oomReported{false};
std::atomic<u32> s_oomThread{0};

// The handle leak kept for ErrorShutdown.
struct HandleLeak {
    bool kept;
    bool hasDescription;
    EErrorType type;
    u32 line;
    char message[32];
    char file[64];
    char description[128];
};
HandleLeak s_handleLeak;

// What ErrorInstall put in place, and what was there before.
const int s_crashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
constexpr u32 CRASH_SIGNALS = sizeof(s_crashSignals) / sizeof(s_crashSignals[0]);
struct sigaction s_previousActions[CRASH_SIGNALS];
std::terminate_handler s_previousTerminate = nullptr;
std::atomic<bool> s_installed{false};
int s_installName = -1;

// Per thread: the stack reserve, the stack's low end for telling an overflow, the alternate
// signal stack, the crash guard and a raise on its way to the filter.
struct ThreadSignalStack {
    void* base = nullptr;
    size_t bytes = 0;
    ~ThreadSignalStack() {
        if (!base)
            return;
        stack_t off = {};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(base, bytes);
    }
};
thread_local bool t_stackGuarantee = false;
thread_local u64 t_stackLow = 0;
thread_local ThreadSignalStack t_signalStack;
thread_local bool t_guarded = false;
thread_local ErrorContextProc t_guardProc = nullptr;
thread_local ErrorExceptionPointers* t_pendingRaise = nullptr;

// The report gate: one report at a time, whoever reports. It is held in the name of the failing
// thread (a crash report runs on the reporter for a thread that waits), so a failure of a thread
// inside its own report is seen as such instead of waiting for itself.
std::atomic<u32> s_gateOwner{0};

long GateFutex(std::atomic<u32>* word, int op, u32 value) {
    return syscall(SYS_futex, reinterpret_cast<u32*>(word), op, value, nullptr, nullptr, 0);
}

// False when `owner` holds the gate already (a failure inside its own report).
bool GateEnter(u32 owner) {
    for (;;) {
        u32 seen = 0;
        if (s_gateOwner.compare_exchange_strong(seen, owner))
            return true;
        if (seen == owner)
            return false;
        GateFutex(&s_gateOwner, FUTEX_WAIT_PRIVATE, seen);
    }
}

void GateLeave() {
    s_gateOwner.store(0);
    GateFutex(&s_gateOwner, FUTEX_WAKE_PRIVATE, 0x7FFFFFFF);
}

// A failure inside its own report: nothing more can be reported safely.
[[noreturn]] void EndAfterRecursiveFailure() {
    static const char text[] = "Error core: a failure while reporting a failure ends the process\n";
    if (write(2, text, sizeof(text) - 1) < 0) {
    }
    _exit(1);
}

// Runs the report handler under the gate in the name of `owner`.
u32 CallHandler(IErrorInfo* record, u32 owner, bool gateHeld) {
    if (!gateHeld && !GateEnter(owner))
        EndAfterRecursiveFailure();
    u32 answer = s_errorHandler(record);
    if (!gateHeld)
        GateLeave();
    return answer;
}

// [crash slot] The crash-signal handler only records what it saw here and wakes the reporter
// thread, which builds the record and runs the filters while the failing thread waits: the
// handler calls nothing that may take a lock of the C library or the heap.
constexpr u32 CRASH_TRACE_MAX = 128;
enum : u32 {
    SLOT_IDLE = 0,
    SLOT_REQUESTED = 1,
    SLOT_ANSWERED = 2,
};
enum : i32 {
    CRASH_END = 1,      // the process ends (exit code 1)
    CRASH_PASS_ON = 0,  // the previous handler or the system
};
struct CrashSlot {
    std::atomic<u32> state{SLOT_IDLE};
    int sig;
    siginfo_t info;
    ErrorCpuContext context;
    ErrorExceptionRecord exception;
    u32 threadId;
    const wchar* threadName;
    bool guarded;
    ErrorContextProc proc;
    u64 trace[CRASH_TRACE_MAX];
    u32 traceCount;
    i32 answer;
};
// Constant-initialised: ErrorInstall may start the reporter thread from another file's static
// initialiser, before this file's dynamic initialisers would have run.
constinit CrashSlot s_slot{};
// The reporter thread: its pid (0 when there is none in this process) and thread id.
std::atomic<i32> s_reporterPid{0};
std::atomic<u32> s_reporterTid{0};

constexpr size_t SIGNAL_STACK_BYTES = 256 * 1024;

u32 CurrentThreadId() {
    return u32(syscall(SYS_gettid));
}

u32 NowMs() {
    u32 ms = u32(ClockMonotonicNs() / 1000000u);
    return ms ? ms : 1;
}

// The hang watchdog skips its test for a while after a report.
void NoteReportTime() {
    s_lastReportTime.store(NowMs(), std::memory_order_relaxed);
}

void ContextFromUcontext(const ucontext_t* uc, ErrorCpuContext* out) {
    const greg_t* g = uc->uc_mcontext.gregs;
    out->rip = u64(g[REG_RIP]);
    out->rsp = u64(g[REG_RSP]);
    out->rbp = u64(g[REG_RBP]);
    out->rax = u64(g[REG_RAX]);
    out->rbx = u64(g[REG_RBX]);
    out->rcx = u64(g[REG_RCX]);
    out->rdx = u64(g[REG_RDX]);
    out->rsi = u64(g[REG_RSI]);
    out->rdi = u64(g[REG_RDI]);
    out->r8 = u64(g[REG_R8]);
    out->r9 = u64(g[REG_R9]);
    out->r10 = u64(g[REG_R10]);
    out->r11 = u64(g[REG_R11]);
    out->r12 = u64(g[REG_R12]);
    out->r13 = u64(g[REG_R13]);
    out->r14 = u64(g[REG_R14]);
    out->r15 = u64(g[REG_R15]);
    out->eflags = u64(g[REG_EFL]);
}

void CaptureCpuContext(ErrorCpuContext* out) {
    ucontext_t uc;
    getcontext(&uc);
    ContextFromUcontext(&uc, out);
}

void CopyTruncated(char* dst, u32 capacity, const char* src) {
    u32 i = 0;
    if (src)
        for (; i + 1 < capacity && src[i]; ++i)
            dst[i] = src[i];
    dst[i] = 0;
}

// The offset of local time from UTC in seconds, noted when the core is installed.
std::atomic<i64> s_timeZoneOffset{0};

void NoteTimeZone() {
    time_t now = time(nullptr);
    tm local = {};
    if (localtime_r(&now, &local))
        s_timeZoneOffset.store(local.tm_gmtoff);
}

// The calendar fields of seconds since 1970 (days to civil date after Howard Hinnant's method).
tm LocalTimeOf(i64 seconds) {
    i64 days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    i64 rest = seconds - days * 86400;
    days += 719468;
    i64 era = (days >= 0 ? days : days - 146096) / 146097;
    i64 doe = days - era * 146097;
    i64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    i64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    i64 mp = (5 * doy + 2) / 153;
    i64 day = doy - (153 * mp + 2) / 5 + 1;
    i64 month = mp < 10 ? mp + 3 : mp - 9;
    i64 year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    tm out = {};
    out.tm_year = int(year - 1900);
    out.tm_mon = int(month - 1);
    out.tm_mday = int(day);
    out.tm_hour = int(rest / 3600);
    out.tm_min = int(rest / 60 % 60);
    out.tm_sec = int(rest % 60);
    return out;
}

// [records] -------------------------------------------------------------------------------------

class CErrorRecord final : public IErrorInfo {
public:
    EErrorType m_type = ERROR_TYPE_ASSERTION;
    const char* m_message = "";
    const char* m_file = "";
    u32 m_line = 0;
    const char* m_description = nullptr;
    u32 m_threadCount = 0;
    const u32* m_threadIds = nullptr;
    const ErrorCpuContext* m_contexts = nullptr;
    const wchar* const* m_threadNames = nullptr;
    ErrorExceptionPointers m_pointers = {};
    const ErrorCallerContext* m_caller = nullptr;
    ErrorContextProc m_proc = nullptr;
    i32 m_deadlocked = -1;

    EErrorType GetType() const override { return m_type; }
    const char* GetMessage() const override { return m_message; }
    const char* GetFile() const override { return m_file; }
    u32 GetLine() const override { return m_line; }
    const char* GetDescription() const override { return m_description; }
    const ErrorExceptionPointers* GetExceptionPointers() const override { return &m_pointers; }
    const ErrorCallerContext* GetCallerContext() const override { return m_caller; }
    u32 GetThreadCount() const override { return m_threadCount; }
    const wchar* GetThreadName(u32 i) const override {
        return i < m_threadCount && m_threadNames[i] ? m_threadNames[i] : s_emptyName;
    }
    bool IsThreadDeadlocked(u32 i) const override { return i32(i) == m_deadlocked; }
    u32 GetThreadId(u32 i) const override { return i < m_threadCount ? m_threadIds[i] : 0; }
    const ErrorCpuContext* GetThreadContext(u32 i) const override {
        return i < m_threadCount ? &m_contexts[i] : nullptr;
    }
    ErrorContextProc GetContextProc() const override { return m_proc; }
};

// A record raised with assert behaviour 2 lives on the heap until the protocol takes it.
struct CHeapRecord {
    CErrorRecord record;
    ErrorExceptionRecord exception;
    ErrorCpuContext context;
    ErrorCallerContext caller;
    u32 threadId;
    const wchar* threadName;
};

// [raising] -------------------------------------------------------------------------------------

void CrashSignalHandler(int sig, siginfo_t* info, void* ucv);
void SetUpThreadSignalStack();

bool OurHandlerIsOn(int sig) {
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) != 0 || !(current.sa_flags & SA_SIGINFO))
        return false;
    return current.sa_sigaction == CrashSignalHandler;
}

bool SignalBlocked(int sig) {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, sig) == 1;
}

void SetCrashHandler(int sig) {
    struct sigaction action = {};
    action.sa_sigaction = CrashSignalHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

void SetDefaultAction(int sig) {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

// Whether a debugger is attached (the process has a tracer).
bool DebuggerAttached() {
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[4096];
    ssize_t n = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (n <= 0)
        return false;
    text[n] = 0;
    const char* tracer = strstr(text, "TracerPid:");
    if (!tracer)
        return false;
    for (tracer += 10; *tracer == ' ' || *tracer == '\t'; ++tracer) {
    }
    return *tracer && *tracer != '0';
}

int UnhandledFilter(ErrorExceptionPointers* pointers, int sig, siginfo_t* info, void* ucv);
int CallPreviousAction(u32 index, int sig, siginfo_t* info, void* ucv);
u32 CrashSignalIndex(int sig);

// A record that the error core raises itself ({1}, {2} or a heap record) on its way to the
// unhandled filter. An attached debugger sees it first, as a break signal whose handler runs the
// filter when the debugger lets it through. Otherwise the filter runs right here, on the thread's
// own stack, and what it passes on goes to the previous break handler or the system.
void RaiseToFilter(ErrorExceptionPointers* pointers) {
    if (s_installed.load() && OurHandlerIsOn(SIGTRAP) && !SignalBlocked(SIGTRAP) &&
        DebuggerAttached()) {
        t_pendingRaise = pointers;
        raise(SIGTRAP);
        t_pendingRaise = nullptr;
        // The handler may have given the signal up to the system.
        if (s_installed.load() && !OurHandlerIsOn(SIGTRAP))
            SetCrashHandler(SIGTRAP);
        return;
    }
    if (UnhandledFilter(pointers, 0, nullptr, nullptr) != 0)
        return;
    siginfo_t info = {};
    info.si_signo = SIGTRAP;
    info.si_code = SI_TKILL;
    info.si_pid = getpid();
    ucontext_t uc;
    getcontext(&uc);
    if (s_installed.load() &&
        CallPreviousAction(CrashSignalIndex(SIGTRAP), SIGTRAP, &info, &uc) != 0)
        return;
    SetDefaultAction(SIGTRAP);
    raise(SIGTRAP);
    if (s_installed.load())
        SetCrashHandler(SIGTRAP);
}

// A breakpoint with one parameter: 1 passes the failure on to a debugger or the system, 2 ends
// the process.
void RaiseBreakpoint(u32 parameter) {
    if (ErrorBreakHook hook = s_breakHook.load()) {
        hook(parameter);
        return;
    }
    ErrorCpuContext context;
    CaptureCpuContext(&context);
    ErrorExceptionRecord exception = {};
    exception.code = ERROR_CODE_BREAKPOINT;
    exception.address = context.rip;
    exception.paramCount = 1;
    exception.params[0] = parameter;
    ErrorExceptionPointers pointers = {&exception, &context};
    RaiseToFilter(&pointers);
}

// [filters] -------------------------------------------------------------------------------------

// 1 end the process, 0 pass on, -1 continue execution.
int BreakpointProtocol(ErrorExceptionPointers* pointers, ErrorContextProc proc) {
    ErrorExceptionRecord* rec = pointers->record;
    if (rec->paramCount == 1 && rec->params[0] == 2)
        return 1;
    if (rec->paramCount == 1 && rec->params[0] == 1)
        return 0;
    if (rec->paramCount == 2 && rec->params[0] == 2) {
        CHeapRecord* heap = reinterpret_cast<CHeapRecord*>(rec->params[1]);
        heap->record.m_proc = proc;
        NoteReportTime();
        u32 answer = CallHandler(&heap->record, CurrentThreadId(), false);
        MemSetErrorReported();
        // A second filtering of the same exception reads {2} and ends the process.
        rec->paramCount = 1;
        rec->params[1] = 0;
        heap->~CHeapRecord();
        MemFree(heap);
        return answer == 0 ? 1 : 0;
    }
    // A break instruction in the code: the trap has already left the instruction pointer past
    // its one byte, so execution goes on after it.
    return -1;
}

struct FreshThreadReport {
    CErrorRecord* record;
    u32 owner;
    u32 answer;
};

void* FreshThreadReportProc(void* param) {
    FreshThreadReport* job = static_cast<FreshThreadReport*>(param);
    job->answer = CallHandler(job->record, job->owner, false);
    return nullptr;
}

// Who failed: the calling thread, or the thread a crash report is made for.
struct FailingThread {
    u32 id;
    const wchar* name;
    bool gateHeld;   // the gate is held in its name already
    bool offStack;   // the report runs on another thread's stack already
};

FailingThread CallingThread() {
    return {CurrentThreadId(), s_emptyName, false, false};
}

int ExceptionCore(ErrorExceptionPointers* pointers, ErrorContextProc proc,
                  const FailingThread& failing) {
    ErrorExceptionRecord* rec = pointers->record;
    if (rec->code == ERROR_CODE_BREAKPOINT)
        return BreakpointProtocol(pointers, proc);
    // A managed runtime's own exceptions are its business.
    if (rec->code == ERROR_CODE_MANAGED)
        return 0;
    NoteReportTime();
    u32 threadId = failing.id;
    const wchar* name = failing.name ? failing.name : s_emptyName;
    CErrorRecord record;
    record.m_type = ERROR_TYPE_EXCEPTION;
    record.m_message = "Exception";
    record.m_file = s_thisFile;
    record.m_line = __LINE__;
    record.m_threadCount = 1;
    record.m_threadIds = &threadId;
    record.m_contexts = pointers->context;
    record.m_threadNames = &name;
    record.m_pointers = *pointers;
    record.m_proc = proc;
    u32 answer;
    if (!failing.offStack && !t_stackGuarantee && rec->code == ERROR_CODE_STACK_OVERFLOW) {
        // What is left of this stack may not hold the handler: it runs on a thread of its own.
        FreshThreadReport job = {&record, failing.id, 0};
        pthread_t helper;
        if (failing.gateHeld) {
            answer = s_errorHandler(&record);
        } else {
            if (pthread_create(&helper, nullptr, FreshThreadReportProc, &job) == 0)
                pthread_join(helper, nullptr);
            else
                FreshThreadReportProc(&job);
            answer = job.answer;
        }
    } else {
        answer = CallHandler(&record, failing.id, failing.gateHeld);
    }
    if (s_exceptBehavior == ERROR_EXCEPT_PASS_ON)
        answer = 1;
    MemSetErrorReported();
    return answer == 0 ? 1 : 0;
}

// The previous disposition of a crash signal, in the role of the previous filter: a handler is
// called (and execution continues when it returns); the default or ignoring is no filter.
int CallPreviousAction(u32 index, int sig, siginfo_t* info, void* ucv) {
    if (index >= CRASH_SIGNALS)
        return 0;
    const struct sigaction& prev = s_previousActions[index];
    if (prev.sa_flags & SA_SIGINFO) {
        if (prev.sa_sigaction && reinterpret_cast<void*>(prev.sa_sigaction) !=
                                     reinterpret_cast<void*>(SIG_DFL) &&
            reinterpret_cast<void*>(prev.sa_sigaction) != reinterpret_cast<void*>(SIG_IGN)) {
            prev.sa_sigaction(sig, info, ucv);
            return -1;
        }
        return 0;
    }
    if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN && prev.sa_handler) {
        prev.sa_handler(sig);
        return -1;
    }
    return 0;
}

u32 CrashSignalIndex(int sig) {
    // CRASH_SIGNALS for a signal that is not one of them.
    for (u32 i = 0; i < CRASH_SIGNALS; ++i)
        if (s_crashSignals[i] == sig)
            return i;
    return CRASH_SIGNALS;
}

// The unhandled filter's decision, without acting on it: 1 end the process, 0 pass on, -1
// continue execution.
int UnhandledDecision(ErrorExceptionPointers* pointers, const FailingThread& failing) {
    s_errorCount.fetch_add(1);
    return ExceptionCore(pointers, nullptr, failing);
}

// The unhandled filter; `sig` names the previous filter (0: none).
int UnhandledFilter(ErrorExceptionPointers* pointers, int sig, siginfo_t* info, void* ucv) {
    int r = UnhandledDecision(pointers, CallingThread());
    if (r == 1)
        _exit(1);
    if (r == 0 && sig) {
        u32 index = CrashSignalIndex(sig);
        if (index < CRASH_SIGNALS)
            r = CallPreviousAction(index, sig, info, ucv);
    }
    if (pointers->record->flags & ERROR_EXCEPTION_NONCONTINUABLE)
        _exit(1);
    return r;
}

// [signals] -------------------------------------------------------------------------------------

// A fault at the end of the thread's stack, or right below its stack pointer, is an overflow.
bool IsStackOverflow(u64 address, u64 sp) {
    if (t_stackLow && address + (1u << 20) >= t_stackLow && address < t_stackLow + (64u << 10))
        return true;
    return address <= sp + 256 && address + (64u << 10) >= sp;
}

u64 AccessKind(const ucontext_t* uc) {
    u64 err = u64(uc->uc_mcontext.gregs[REG_ERR]);
    if (err & 0x10)
        return 8;
    return (err & 2) ? 1 : 0;
}

void RecordFromSignal(int sig, const siginfo_t* info, const ucontext_t* uc,
                      const ErrorCpuContext& context, ErrorExceptionRecord* rec) {
    rec->address = context.rip;
    u64 faultAddress = info->si_code > 0 ? reinterpret_cast<u64>(info->si_addr) : 0;
    switch (sig) {
        case SIGSEGV:
            rec->code = info->si_code > 0 && IsStackOverflow(faultAddress, context.rsp)
                            ? ERROR_CODE_STACK_OVERFLOW
                            : ERROR_CODE_ACCESS_VIOLATION;
            rec->paramCount = 2;
            rec->params[0] = info->si_code > 0 ? AccessKind(uc) : 0;
            rec->params[1] = faultAddress;
            break;
        case SIGBUS:
            if (info->si_code == BUS_ADRALN) {
                rec->code = ERROR_CODE_DATATYPE_MISALIGNMENT;
            } else {
                rec->code = ERROR_CODE_IN_PAGE_ERROR;
                rec->paramCount = 2;
                rec->params[0] = info->si_code > 0 ? AccessKind(uc) : 0;
                rec->params[1] = faultAddress;
            }
            break;
        case SIGFPE:
            switch (info->si_code) {
                case FPE_INTDIV: rec->code = ERROR_CODE_INT_DIVIDE_BY_ZERO; break;
                case FPE_INTOVF: rec->code = ERROR_CODE_INT_OVERFLOW; break;
                case FPE_FLTDIV: rec->code = ERROR_CODE_FLT_DIVIDE_BY_ZERO; break;
                case FPE_FLTOVF: rec->code = ERROR_CODE_FLT_OVERFLOW; break;
                case FPE_FLTUND: rec->code = ERROR_CODE_FLT_UNDERFLOW; break;
                case FPE_FLTRES: rec->code = ERROR_CODE_FLT_INEXACT_RESULT; break;
                case FPE_FLTSUB: rec->code = ERROR_CODE_ARRAY_BOUNDS_EXCEEDED; break;
                default: rec->code = ERROR_CODE_FLT_INVALID; break;
            }
            break;
        case SIGILL:
            rec->code = info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG
                            ? ERROR_CODE_PRIV_INSTRUCTION
                            : ERROR_CODE_ILLEGAL_INSTRUCTION;
            break;
        default:
            // A break instruction (or a trap sent from outside): no parameters, and the
            // instruction pointer already stands after it.
            rec->code = ERROR_CODE_BREAKPOINT;
            if (info->si_code == SI_KERNEL)
                rec->address = context.rip - 1;
            break;
    }
}

// The system's own handling of what the filter passed on: the default action (a debugger, or the
// end of the process with the signal).
void PassToSystem(int sig, const siginfo_t* info, bool raised) {
    SetDefaultAction(sig);
    // A fault comes back by itself when the instruction runs again; anything sent must be re-sent.
    if (raised || info->si_code <= 0 || sig == SIGTRAP)
        raise(sig);
}

// Whether the reporter thread can take a crash of the calling thread: it runs in this process
// (a forked child has none) and is not the caller itself.
bool ReporterServes() {
    return s_installed.load() && s_reporterPid.load() == i32(getpid()) &&
           s_reporterTid.load() != CurrentThreadId();
}

// Hands the crash to the reporter thread and waits for its answer: CRASH_END ends the process
// here, CRASH_PASS_ON returns.
// Async-signal-safe: atomics, futexes and the stack tracer, which is made for signal handlers.
i32 ReportThroughReporter(int sig, const siginfo_t* info, const ErrorCpuContext& context,
                          const ErrorExceptionRecord& exception) {
    u32 self = CurrentThreadId();
    if (!GateEnter(self))
        EndAfterRecursiveFailure();
    CrashSlot& slot = s_slot;
    slot.sig = sig;
    slot.info = *info;
    slot.context = context;
    slot.exception = exception;
    slot.threadId = self;
    slot.threadName = s_emptyName;
    slot.guarded = t_guarded;
    slot.proc = t_guardProc;
    // The walk from here passes the signal frame; the trace starts at the failing instruction.
    void* frames[CRASH_TRACE_MAX + 32];
    int n = GetStackTrace(frames, int(CRASH_TRACE_MAX + 32), 0);
    slot.traceCount = 0;
    for (int i = 0; i < n; ++i) {
        if (reinterpret_cast<u64>(frames[i]) != context.rip)
            continue;
        for (int j = i; j < n && slot.traceCount < CRASH_TRACE_MAX; ++j)
            slot.trace[slot.traceCount++] = reinterpret_cast<u64>(frames[j]);
        break;
    }
    slot.state.store(SLOT_REQUESTED, std::memory_order_release);
    GateFutex(&slot.state, FUTEX_WAKE_PRIVATE, 0x7FFFFFFF);
    for (;;) {
        u32 state = slot.state.load(std::memory_order_acquire);
        if (state == SLOT_ANSWERED)
            break;
        GateFutex(&slot.state, FUTEX_WAIT_PRIVATE, state);
    }
    i32 answer = slot.answer;
    // Ending: the gate stays closed, so that no second crash starts a report (and truncates
    // "Crash.dmp") in the moment before the process is gone.
    if (answer == CRASH_END)
        _exit(1);
    slot.state.store(SLOT_IDLE, std::memory_order_release);
    GateLeave();
    return answer;
}

void* ReporterMain(void*) {
    // Only crashes of its own reach this thread; every other signal goes elsewhere.
    sigset_t mask;
    sigfillset(&mask);
    for (int sig : s_crashSignals)
        sigdelset(&mask, sig);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    SetUpThreadSignalStack();
    pthread_setname_np(pthread_self(), "ErrorReporter");
    s_reporterTid.store(CurrentThreadId());
    CrashSlot& slot = s_slot;
    for (;;) {
        u32 state = slot.state.load(std::memory_order_acquire);
        if (state != SLOT_REQUESTED) {
            GateFutex(&slot.state, FUTEX_WAIT_PRIVATE, state);
            continue;
        }
        ErrorExceptionPointers pointers = {&slot.exception, &slot.context};
        FailingThread failing = {slot.threadId, slot.threadName, true, true};
        i32 answer;
        if (slot.guarded) {
            s_errorCount.fetch_add(1);
            answer = ExceptionCore(&pointers, slot.proc, failing) == 1 ? CRASH_END : CRASH_PASS_ON;
        } else {
            answer = UnhandledDecision(&pointers, failing) == 1 ? CRASH_END : CRASH_PASS_ON;
        }
        slot.answer = answer;
        slot.state.store(SLOT_ANSWERED, std::memory_order_release);
        GateFutex(&slot.state, FUTEX_WAKE_PRIVATE, 0x7FFFFFFF);
    }
    return nullptr;
}

void ReporterAfterFork() {
    // The child has no reporter thread: its crashes are reported on the failing thread.
    s_reporterPid.store(0);
    s_reporterTid.store(0);
    s_gateOwner.store(0);
    s_slot.state.store(SLOT_IDLE);
}

void StartReporter() {
    static std::atomic<bool> s_forkHandler{false};
    if (!s_forkHandler.exchange(true))
        pthread_atfork(nullptr, nullptr, ReporterAfterFork);
    if (s_reporterPid.load() == i32(getpid()))
        return;
    // Warm the stack tracer up here, so that its first walk is not made inside a crash.
    void* warm[4];
    GetStackTrace(warm, 4, 0);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The report handler shows dialogs and builds texts on this stack.
    pthread_attr_setstacksize(&attr, 8u << 20);
    pthread_t thread;
    if (pthread_create(&thread, &attr, ReporterMain, nullptr) == 0)
        s_reporterPid.store(i32(getpid()));
    pthread_attr_destroy(&attr);
}

void CrashSignalHandler(int sig, siginfo_t* info, void* ucv) {
    int savedErrno = errno;
    const ucontext_t* uc = static_cast<const ucontext_t*>(ucv);
    ErrorCpuContext context;
    ContextFromUcontext(uc, &context);
    ErrorExceptionRecord exception = {};
    ErrorExceptionPointers own = {&exception, &context};
    if (sig == SIGTRAP && t_pendingRaise && info->si_code == SI_TKILL && info->si_pid == getpid()) {
        // A record the error core raised itself, let through by a debugger.
        ErrorExceptionPointers* pointers = t_pendingRaise;
        t_pendingRaise = nullptr;
        if (UnhandledFilter(pointers, sig, info, ucv) == 0)
            PassToSystem(sig, info, true);
        errno = savedErrno;
        return;
    }
    RecordFromSignal(sig, info, uc, context, &exception);
    if (exception.code == ERROR_CODE_BREAKPOINT) {
        // A break instruction in the code: execution goes on after it. The unhandled filter
        // counts it; a guard's filter only lets it continue.
        if (!t_guarded)
            s_errorCount.fetch_add(1);
        errno = savedErrno;
        return;
    }
    if (s_reporterTid.load() == CurrentThreadId() && s_slot.state.load() == SLOT_REQUESTED)
        EndAfterRecursiveFailure();
    if (ReporterServes()) {
        i32 answer = ReportThroughReporter(sig, info, context, exception);
        if (answer == CRASH_END)
            _exit(1);
        // Passed on: the previous handler, else the system, as the filter does.
        if (CallPreviousAction(CrashSignalIndex(sig), sig, info, ucv) == 0) {
            if (!t_guarded && (exception.flags & ERROR_EXCEPTION_NONCONTINUABLE))
                _exit(1);
            PassToSystem(sig, info, false);
        }
        errno = savedErrno;
        return;
    }
    // No reporter (a forked child, or the reporter itself failing outside a report): the
    // filters run here, on the failing thread.
    if (t_guarded) {
        s_errorCount.fetch_add(1);
        if (ErrorHandleException(&own, t_guardProc))
            _exit(1);
        if (CallPreviousAction(CrashSignalIndex(sig), sig, info, ucv) == 0)
            PassToSystem(sig, info, false);
        errno = savedErrno;
        return;
    }
    int r = UnhandledFilter(&own, sig, info, ucv);
    if (r == 0)
        PassToSystem(sig, info, false);
    errno = savedErrno;
}

// abort(): the fatal application exit, reported by the unhandled filter; exit code 3 when the
// filter lets it go.
void AbortSignalHandler(int sig, siginfo_t* info, void* ucv) {
    ErrorCpuContext context;
    ContextFromUcontext(static_cast<const ucontext_t*>(ucv), &context);
    ErrorExceptionRecord exception = {};
    exception.code = ERROR_CODE_FATAL_APP_EXIT;
    exception.address = context.rip;
    if (ReporterServes() &&
        !(s_reporterTid.load() == CurrentThreadId() && s_slot.state.load() == SLOT_REQUESTED)) {
        bool guarded = t_guarded;
        t_guarded = false;
        i32 answer = ReportThroughReporter(sig, info, context, exception);
        t_guarded = guarded;
        _exit(answer == CRASH_END ? 1 : 3);
    }
    ErrorExceptionPointers pointers = {&exception, &context};
    UnhandledFilter(&pointers, 0, nullptr, nullptr);
    _exit(3);
}

void TerminateHandler() {
    if (std::exception_ptr escaping = std::current_exception()) {
        try {
            std::rethrow_exception(escaping);
        } catch (const ErrorRaised& raised) {
            ErrorRaiseUnhandled(raised);
        } catch (...) {
        }
    }
    if (s_previousTerminate)
        s_previousTerminate();
    abort();
}

// Gives the calling thread an alternate signal stack (with a guard page below it) and notes where
// its own stack ends.
void SetUpThreadSignalStack() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* low = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &low, &size) == 0)
            t_stackLow = reinterpret_cast<u64>(low);
        pthread_attr_destroy(&attr);
    }
    if (t_signalStack.base)
        return;
    stack_t current = {};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return;  // someone gave the thread one already
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    size_t bytes = SIGNAL_STACK_BYTES + page;
    void* base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                      -1, 0);
    if (base == MAP_FAILED)
        return;
    mprotect(base, page, PROT_NONE);
    stack_t alt = {};
    alt.ss_sp = static_cast<u8*>(base) + page;
    alt.ss_size = SIGNAL_STACK_BYTES;
    if (sigaltstack(&alt, nullptr) != 0) {
        munmap(base, bytes);
        return;
    }
    t_signalStack.base = base;
    t_signalStack.bytes = bytes;
}

}  // namespace

// [reporting] -----------------------------------------------------------------------------------

// Shared by AssertFailed and ErrorFatal: both capture their own call site.
#define CAPTURE_CALLER(ctx)                                                              \
    do {                                                                                 \
        void* frame_ = __builtin_frame_address(0);                                       \
        (ctx).pc = reinterpret_cast<u64>(__builtin_return_address(0)) - 5;               \
        (ctx).frame = reinterpret_cast<u64>(frame_) + sizeof(void*);                     \
        (ctx).framePointer = *reinterpret_cast<u64*>(frame_);                            \
    } while (0)

namespace {

// The sinks the error core installs under assertions and the allocator.
void AssertSinkReport(const char* expression, const char* file, u32 line,
                      const AssertCallSite& site) {
    s_errorCount.fetch_add(1);
    ErrorCallerContext caller = site;
    ErrorReport(ERROR_TYPE_ASSERTION, expression, file ? file : s_thisFile, line, &caller, nullptr,
                nullptr);
}

[[noreturn]] void MemFailReport(const char* text) {
    ErrorFatal(ERROR_TYPE_OUT_OF_MEMORY, text, nullptr, 0, nullptr);
    // Only a test's break hook comes back here; nothing can be handed out.
    abort();
}

}  // namespace

__attribute__((noinline)) void ErrorFatal(EErrorType type, const char* message, const char* file,
                                          u32 line, const char* description) {
    if (!file)
        file = s_thisFile;
    if (type == ERROR_TYPE_HANDLE_LEAK) {
        // Reported at shutdown, so that the run goes on; a later leak replaces this one.
        HandleLeak& leak = s_handleLeak;
        leak.type = type;
        leak.line = line;
        CopyTruncated(leak.message, sizeof(leak.message), message);
        CopyTruncated(leak.file, sizeof(leak.file), file);
        CopyTruncated(leak.description, sizeof(leak.description), description);
        leak.hasDescription = description != nullptr;
        leak.kept = true;
        return;
    }
    if (type == ERROR_TYPE_OUT_OF_MEMORY) {
        u32 self = CurrentThreadId();
        if (s_oomReported.exchange(true)) {
            // The first report is under way: from its own thread there is nothing more to do,
            // elsewhere give it time to finish.
            if (s_oomThread.load() != self) {
                ClockSleepMs(10000);
            }
            _exit(1);
        }
        s_oomThread.store(self);
    }
    ErrorCallerContext caller;
    CAPTURE_CALLER(caller);
    ErrorReport(type, message, file, line, &caller, nullptr, description);
}

void ErrorReport(EErrorType type, const char* message, const char* file, u32 line,
                 const ErrorCallerContext* caller, const ErrorCpuContext* contextOverride,
                 const char* description) {
    if (s_assertBehavior == ERROR_ASSERT_EXCEPTION && type != ERROR_TYPE_OUT_OF_MEMORY) {
        // The guard that takes the raise runs after the stack has unwound: the texts, which may
        // live in the failing frames (a formatted message), travel in the record's block.
        if (!message)
            message = "";
        if (!file)
            file = s_thisFile;
        size_t messageBytes = strlen(message) + 1;
        size_t fileBytes = strlen(file) + 1;
        size_t descriptionBytes = description ? strlen(description) + 1 : 0;
        size_t total = sizeof(CHeapRecord) + messageBytes + fileBytes + descriptionBytes;
        void* block = MemAlloc(u32(total < MAX_ALLOC ? total : sizeof(CHeapRecord)), true);
        CHeapRecord* heap = new (block) CHeapRecord();
        char* texts = static_cast<char*>(block) + sizeof(CHeapRecord);
        if (total < MAX_ALLOC) {
            message = static_cast<const char*>(memcpy(texts, message, messageBytes));
            file = static_cast<const char*>(memcpy(texts + messageBytes, file, fileBytes));
            if (description)
                description = static_cast<const char*>(
                    memcpy(texts + messageBytes + fileBytes, description, descriptionBytes));
        }
        if (contextOverride)
            heap->context = *contextOverride;
        else
            CaptureCpuContext(&heap->context);
        heap->exception.code = ERROR_CODE_BREAKPOINT;
        heap->exception.address = heap->context.rip;
        heap->exception.paramCount = 2;
        heap->exception.params[0] = 2;
        heap->exception.params[1] = reinterpret_cast<u64>(heap);
        if (caller)
            heap->caller = *caller;
        heap->threadId = CurrentThreadId();
        heap->threadName = s_threadNameSource.load()();
        CErrorRecord& r = heap->record;
        r.m_type = type;
        r.m_message = message;
        r.m_file = file;
        r.m_line = line;
        r.m_description = description;
        r.m_threadCount = 1;
        r.m_threadIds = &heap->threadId;
        r.m_contexts = &heap->context;
        r.m_threadNames = &heap->threadName;
        r.m_pointers = {&heap->exception, &heap->context};
        r.m_caller = caller ? &heap->caller : nullptr;
        throw ErrorRaised(heap->exception, heap->context);
    }

    NoteReportTime();
    ErrorCpuContext context;
    if (contextOverride)
        context = *contextOverride;
    else
        CaptureCpuContext(&context);
    ErrorExceptionRecord exception = {};
    exception.code = ERROR_CODE_BREAKPOINT;
    exception.address = context.rip;
    u32 threadId = CurrentThreadId();
    const wchar* name = s_threadNameSource.load()();
    CErrorRecord record;
    record.m_type = type;
    record.m_message = message ? message : "";
    record.m_file = file ? file : s_thisFile;
    record.m_line = line;
    record.m_description = description;
    record.m_threadCount = 1;
    record.m_threadIds = &threadId;
    record.m_contexts = &context;
    record.m_threadNames = &name;
    record.m_pointers = {&exception, &context};
    record.m_caller = caller;
    u32 answer = CallHandler(&record, threadId, false);
    MemSetErrorReported();

    if (answer != 0)
        RaiseBreakpoint(1);
    else if (s_assertBehavior == ERROR_ASSERT_TERMINATE)
        _exit(1);
    else if (s_assertBehavior == ERROR_ASSERT_BREAK)
        RaiseBreakpoint(1);
    else
        RaiseBreakpoint(2);
}

void ErrorSetHandlers(ErrorReportHandler handler, ErrorLogHook logHook, u32 assertBehavior,
                      u32 exceptBehavior) {
    if (s_errorHandler != PlatformDefaultErrorReportHandler)
        AssertFailed("s_errorHandler == PlatformDefaultErrorReportHandler", s_thisFile, __LINE__);
    if (!(assertBehavior < ERROR_ASSERT_BEHAVIORS))
        AssertFailed("assertBehavior < ERROR_ASSERT_BEHAVIORS", s_thisFile, __LINE__);
    if (!(exceptBehavior < ERROR_EXCEPT_BEHAVIORS))
        AssertFailed("exceptBehavior < ERROR_EXCEPT_BEHAVIORS", s_thisFile, __LINE__);
    s_errorHandler = handler ? handler : PlatformDefaultErrorReportHandler;
    s_logHook = logHook ? logHook : NoLogHook;
    s_assertBehavior = assertBehavior;
    s_exceptBehavior = exceptBehavior;
}

bool ErrorHandleException(ErrorExceptionPointers* pointers, ErrorContextProc proc) {
    return ExceptionCore(pointers, proc, CallingThread()) == 1;
}

// Only tells: the report of a raised record is left to ErrorHandleException, so that a handler
// asking to pass the failure on is not followed by a second filtering that ends the process.
bool ErrorFilterBreakpoint(ErrorExceptionPointers* pointers, ErrorContextProc) {
    const ErrorExceptionRecord* rec = pointers->record;
    if (rec->code != ERROR_CODE_BREAKPOINT)
        return true;
    bool protocol = (rec->paramCount == 1 && (rec->params[0] == 1 || rec->params[0] == 2)) ||
                    (rec->paramCount == 2 && rec->params[0] == 2);
    return protocol;
}

int ErrorUnhandledException(ErrorExceptionPointers* pointers) {
    return UnhandledFilter(pointers, 0, nullptr, nullptr);
}

void ErrorRaiseUnhandled(const ErrorRaised& raised) {
    // The exception object is not const: the protocol marks its record as reported.
    RaiseToFilter(const_cast<ErrorRaised&>(raised).pointers);
    // Only a debugger that let the break go brings execution back here.
    _exit(1);
}

void ErrorSetThreadGuard(bool guarded, ErrorContextProc proc) {
    t_guarded = guarded;
    t_guardProc = guarded ? proc : nullptr;
}

void ErrorLogText(const wchar* text) {
    s_logHook(text);
}

bool ErrorHasAsserted() {
    return s_errorCount.load() > 0;
}

void ErrorSetStackGuarantee(bool guaranteed) {
    t_stackGuarantee = guaranteed;
    SetUpThreadSignalStack();
}

void ErrorSetThreadNameSource(const wchar* (*source)()) {
    s_threadNameSource.store(source ? source : NoThreadName);
}

bool ErrorGetCrashInfo(const ErrorCpuContext* context, ErrorCrashInfo* out) {
    const CrashSlot& slot = s_slot;
    if (!context || context != &slot.context || slot.state.load() != SLOT_REQUESTED)
        return false;
    out->signal = slot.sig;
    out->code = slot.info.si_code;
    out->address = slot.info.si_code > 0 ? reinterpret_cast<u64>(slot.info.si_addr) : 0;
    out->traceCount = slot.traceCount;
    for (u32 i = 0; i < slot.traceCount; ++i)
        out->trace[i] = slot.trace[i];
    return true;
}

u32 ErrorGetLastReportTime() {
    return s_lastReportTime.load(std::memory_order_relaxed);
}

const char* ErrGetTypeName(EErrorType type) {
    static const char* const s_names[ERROR_TYPES] = {
        "Assertion", "Deadlock",      "Exception",       "Fatal",
        "Mem Leak",  "Out of Memory", "Logging Threads", "Handle Leak",
    };
    return type < ERROR_TYPES ? s_names[type] : "Unknown";
}

// [install] -------------------------------------------------------------------------------------

bool ErrorInstall() {
    // Assertions and failed allocations report here from now on, whoever handles crashes.
    AssertSetSink(AssertSinkReport);
    MemSetSinks(MemFailReport, ErrorShutdown);
    // The per-process name: a socket in the abstract namespace, given back when the process ends.
    int name = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (name >= 0) {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        int len = snprintf(address.sun_path + 1, sizeof(address.sun_path) - 1,
                           "{7E47FF3B-96E2-418E-A260-4B90A265D3EF}%d", int(getpid()));
        socklen_t bytes = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(len));
        if (bind(name, reinterpret_cast<sockaddr*>(&address), bytes) != 0) {
            int error = errno;
            close(name);
            name = -1;
            // Another copy of the core in this process handles crashes.
            if (error == EADDRINUSE)
                return false;
        }
    }
    s_installName = name;

    SetUpThreadSignalStack();
    for (u32 i = 0; i < CRASH_SIGNALS; ++i) {
        struct sigaction action = {};
        action.sa_sigaction = CrashSignalHandler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(s_crashSignals[i], &action, &s_previousActions[i]);
    }
    s_previousTerminate = std::set_terminate(TerminateHandler);
    NoteTimeZone();
    s_installed.store(true);
    StartReporter();
    return true;
}

void ErrorShutdown() {
    if (s_handleLeak.kept) {
        HandleLeak leak = s_handleLeak;
        s_handleLeak.kept = false;
        try {
            ErrorReport(leak.type, leak.message, leak.file, leak.line, nullptr, nullptr,
                        leak.hasDescription ? leak.description : nullptr);
        } catch (const ErrorRaised& raised) {
            ErrorRaiseUnhandled(raised);
        }
    }
    if (!s_installed.exchange(false))
        return;
    for (u32 i = 0; i < CRASH_SIGNALS; ++i)
        if (OurHandlerIsOn(s_crashSignals[i]))
            sigaction(s_crashSignals[i], &s_previousActions[i], nullptr);
    std::set_terminate(s_previousTerminate);
    s_previousTerminate = nullptr;
    if (s_installName >= 0) {
        close(s_installName);
        s_installName = -1;
    }
}

void ErrorInstallRuntimeHandlers() {
    struct sigaction action = {};
    action.sa_sigaction = AbortSignalHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGABRT, &action, nullptr);
}

// The C++ runtime's target for a call through a pure virtual slot (a call from a constructor or a
// destructor of the abstract class). Not noexcept, so that a raised assertion reaches the guards.
extern "C" void __cxa_pure_virtual() {
    AssertFailed("A pure virtual function is called.", s_thisFile, __LINE__);
    abort();
}

// [threads] -------------------------------------------------------------------------------------

namespace {

// One stopped thread: the reporter asks, the thread's handler copies its registers and waits on
// the state word until it is let go.
enum : u32 {
    SUSPEND_IDLE = 0,
    SUSPEND_REQUESTED = 1,
    SUSPEND_CAPTURING = 2,
    SUSPEND_CAPTURED = 3,
    SUSPEND_RESUME = 4,
    SUSPEND_ABANDONED = 5,
};

struct SuspendSlot {
    std::atomic<u32> state;
    ErrorCpuContext context;
};
static_assert(sizeof(std::atomic<u32>) == sizeof(u32));

long Futex(std::atomic<u32>* word, int op, u32 value, const timespec* timeout) {
    return syscall(SYS_futex, reinterpret_cast<u32*>(word), op, value, timeout, nullptr, 0);
}

void FutexWake(std::atomic<u32>* word) {
    Futex(word, FUTEX_WAKE_PRIVATE, 0x7FFFFFFF, nullptr);
}

u64 RealNowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return u64(ts.tv_sec) * 1000000000ull + u64(ts.tv_nsec);
}

// Waits for the word to reach `want`, on the real clock (a test's clock does not move here).
bool WaitForState(std::atomic<u32>* word, u32 want, u32 timeoutMs) {
    u64 deadline = RealNowNs() + u64(timeoutMs) * 1000000ull;
    for (;;) {
        u32 seen = word->load();
        if (seen == want)
            return true;
        u64 now = RealNowNs();
        if (now >= deadline)
            return false;
        u64 left = deadline - now;
        timespec wait = {time_t(left / 1000000000ull), long(left % 1000000000ull)};
        Futex(word, FUTEX_WAIT_PRIVATE, seen, &wait);
    }
}

void SuspendHandler(int, siginfo_t* info, void* ucv) {
    if (info->si_code != SI_QUEUE || info->si_pid != getpid())
        return;
    SuspendSlot* slot = static_cast<SuspendSlot*>(info->si_value.sival_ptr);
    if (!slot)
        return;
    int savedErrno = errno;
    u32 expected = SUSPEND_REQUESTED;
    if (slot->state.compare_exchange_strong(expected, SUSPEND_CAPTURING)) {
        ContextFromUcontext(static_cast<const ucontext_t*>(ucv), &slot->context);
        // The reporter may already have given up waiting and let the thread go.
        expected = SUSPEND_CAPTURING;
        if (slot->state.compare_exchange_strong(expected, SUSPEND_CAPTURED)) {
            FutexWake(&slot->state);
            while (slot->state.load() != SUSPEND_RESUME)
                Futex(&slot->state, FUTEX_WAIT_PRIVATE, SUSPEND_CAPTURED, nullptr);
        }
        slot->state.store(SUSPEND_IDLE);
        FutexWake(&slot->state);
    }
    errno = savedErrno;
}

std::atomic<bool> s_suspendHandlerSet{false};

void SetSuspendHandler() {
    if (s_suspendHandlerSet.exchange(true))
        return;
    struct sigaction action = {};
    action.sa_sigaction = SuspendHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigfillset(&action.sa_mask);
    sigaction(ErrorSuspendSignal(), &action, nullptr);
}

constexpr u32 SUSPEND_TIMEOUT_MS = 2000;

// Slots of threads that were given up on stay allocated (and reachable): such a thread may still
// look at its slot when it gets to the signal.
struct AbandonedSlots {
    AbandonedSlots* next;
    SuspendSlot* slots;
};
std::atomic<AbandonedSlots*> s_abandoned{nullptr};

void KeepAbandoned(SuspendSlot* slots) {
    AbandonedSlots* keep = static_cast<AbandonedSlots*>(MemAlloc(sizeof(AbandonedSlots)));
    keep->slots = slots;
    keep->next = s_abandoned.load();
    while (!s_abandoned.compare_exchange_weak(keep->next, keep)) {
    }
}

}  // namespace

int ErrorSuspendSignal() {
    return SIGRTMIN + 4;
}

void ErrorReportThreads(const ErrorThreadRef* threads, u32 count, i32 hungIndex) {
    SetSuspendHandler();
    // Everything is allocated before any thread stops: a stopped thread may hold the heap's lock.
    u32 n = count;
    u32* ids = static_cast<u32*>(MemAlloc(sizeof(u32) * (n ? n : 1), true));
    ErrorCpuContext* contexts =
        static_cast<ErrorCpuContext*>(MemAlloc(sizeof(ErrorCpuContext) * (n ? n : 1), true));
    const wchar** names =
        static_cast<const wchar**>(MemAlloc(sizeof(wchar*) * (n ? n : 1), true));
    SuspendSlot* slots =
        static_cast<SuspendSlot*>(MemAlloc(sizeof(SuspendSlot) * (n ? n : 1), true));
    for (u32 i = 0; i < n; ++i)
        new (&slots[i]) SuspendSlot();

    ErrorCpuContext own;
    CaptureCpuContext(&own);
    pthread_t self = pthread_self();
    for (u32 i = 0; i < n; ++i) {
        pthread_t thread = pthread_t(threads[i].handle);
        if (pthread_equal(thread, self)) {
            slots[i].context = own;
            continue;
        }
        slots[i].state.store(SUSPEND_REQUESTED);
        sigval value;
        value.sival_ptr = &slots[i];
        if (pthread_sigqueue(thread, ErrorSuspendSignal(), value) != 0)
            slots[i].state.store(SUSPEND_IDLE);
    }
    bool abandoned = false;
    for (u32 i = 0; i < n; ++i) {
        if (slots[i].state.load() == SUSPEND_IDLE)
            continue;
        if (WaitForState(&slots[i].state, SUSPEND_CAPTURED, SUSPEND_TIMEOUT_MS))
            continue;
        // A thread that does not answer is reported with an empty context.
        u32 expected = SUSPEND_REQUESTED;
        if (slots[i].state.compare_exchange_strong(expected, SUSPEND_ABANDONED))
            abandoned = true;
        else
            WaitForState(&slots[i].state, SUSPEND_CAPTURED, SUSPEND_TIMEOUT_MS);
    }

    i32 deadlocked = -1;
    for (u32 i = 0; i < n; ++i) {
        if (i32(i) == hungIndex)
            deadlocked = i32(i);
        ids[i] = threads[i].id;
        names[i] = threads[i].name ? threads[i].name : s_emptyName;
        if (slots[i].state.load() == SUSPEND_CAPTURED || pthread_equal(pthread_t(threads[i].handle), self))
            contexts[i] = slots[i].context;
    }
    ErrorExceptionRecord exception = {};
    exception.code = ERROR_CODE_POSSIBLE_DEADLOCK;
    exception.address = own.rip;

    CErrorRecord record;
    bool hung = hungIndex >= 0;
    record.m_type = hung ? ERROR_TYPE_DEADLOCK : ERROR_TYPE_LOGGING_THREADS;
    record.m_message = hung ? "Deadlock" : "Logging threads";
    record.m_file = s_thisFile;
    record.m_line = __LINE__;
    record.m_threadCount = n;
    record.m_threadIds = ids;
    record.m_contexts = contexts;
    record.m_threadNames = names;
    ErrorCpuContext* shown = n ? &contexts[deadlocked >= 0 ? deadlocked : 0] : &own;
    record.m_pointers = {&exception, shown};
    record.m_deadlocked = deadlocked;

    for (u32 i = 0; i < n; ++i) {
        // A thread still capturing is let go as well: it reads the word before it waits.
        u32 state = slots[i].state.load();
        while ((state == SUSPEND_CAPTURED || state == SUSPEND_CAPTURING) &&
               !slots[i].state.compare_exchange_weak(state, SUSPEND_RESUME)) {
        }
        if (state == SUSPEND_CAPTURED || state == SUSPEND_CAPTURING)
            FutexWake(&slots[i].state);
    }
    for (u32 i = 0; i < n; ++i)
        if (slots[i].state.load() == SUSPEND_RESUME)
            WaitForState(&slots[i].state, SUSPEND_IDLE, SUSPEND_TIMEOUT_MS);

    CallHandler(&record, CurrentThreadId(), false);

    MemFree(ids);
    MemFree(contexts);
    MemFree(names);
    if (abandoned)
        KeepAbandoned(slots);
    else
        MemFree(slots);
    if (hung)
        _exit(1);
}

bool ErrorCaptureThreads(ErrorThreadCapture* out, u32 max, u32 skipId, u32 timeoutMs, u32* count) {
    SetSuspendHandler();
    // Made once, without the heap: a thread stopped elsewhere may hold its lock.
    constexpr u32 MAX_CAPTURE = 512;
    static SuspendSlot s_captureSlots[MAX_CAPTURE];
    static u32 s_captureIds[MAX_CAPTURE];
    *count = 0;
    int dir = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    u32 self = CurrentThreadId();
    u32 n = 0;
    char entries[4096];
    for (;;) {
        long got = syscall(SYS_getdents64, dir, entries, sizeof(entries));
        if (got <= 0)
            break;
        for (long off = 0; off < got;) {
            const char* name = entries + off + 19;
            off += *reinterpret_cast<const u16*>(entries + off + 16);
            if (name[0] < '0' || name[0] > '9')
                continue;
            u32 id = 0;
            for (const char* p = name; *p >= '0' && *p <= '9'; ++p)
                id = id * 10 + u32(*p - '0');
            if (n < max && n < MAX_CAPTURE)
                s_captureIds[n++] = id;
        }
    }
    close(dir);
    // Ask every thread at once, then wait for all of them against one deadline.
    for (u32 i = 0; i < n; ++i) {
        SuspendSlot& slot = s_captureSlots[i];
        slot.state.store(SUSPEND_IDLE);
        slot.context = {};
        u32 id = s_captureIds[i];
        if (id == self || id == skipId)
            continue;
        slot.state.store(SUSPEND_REQUESTED);
        siginfo_t info = {};
        info.si_signo = ErrorSuspendSignal();
        info.si_code = SI_QUEUE;
        info.si_pid = getpid();
        info.si_uid = getuid();
        info.si_value.sival_ptr = &slot;
        if (syscall(SYS_rt_tgsigqueueinfo, getpid(), id, ErrorSuspendSignal(), &info) != 0)
            slot.state.store(SUSPEND_IDLE);
    }
    u64 deadline = RealNowNs() + u64(timeoutMs) * 1000000ull;
    for (u32 i = 0; i < n; ++i) {
        SuspendSlot& slot = s_captureSlots[i];
        u64 now = RealNowNs();
        u32 left = now < deadline ? u32((deadline - now) / 1000000ull) : 0;
        if (slot.state.load() != SUSPEND_IDLE)
            WaitForState(&slot.state, SUSPEND_CAPTURED, left);
    }
    for (u32 i = 0; i < n; ++i) {
        SuspendSlot& slot = s_captureSlots[i];
        out[i].id = s_captureIds[i];
        out[i].captured = slot.state.load() == SUSPEND_CAPTURED;
        out[i].context = out[i].captured ? slot.context : ErrorCpuContext{};
        // A thread that has not answered gives up its request; one still capturing is let go.
        u32 expected = SUSPEND_REQUESTED;
        if (slot.state.compare_exchange_strong(expected, SUSPEND_IDLE))
            continue;
        u32 state = slot.state.load();
        while ((state == SUSPEND_CAPTURED || state == SUSPEND_CAPTURING) &&
               !slot.state.compare_exchange_weak(state, SUSPEND_RESUME)) {
        }
        if (state == SUSPEND_CAPTURED || state == SUSPEND_CAPTURING)
            FutexWake(&slot.state);
    }
    for (u32 i = 0; i < n; ++i)
        if (s_captureSlots[i].state.load() == SUSPEND_RESUME)
            WaitForState(&s_captureSlots[i].state, SUSPEND_IDLE, timeoutMs);
    *count = n;
    return true;
}

// [default handler] -----------------------------------------------------------------------------

u32 PlatformDefaultErrorReportHandler(IErrorInfo* info) {
    wchar dir[EXE_MAX_PATH];
    ExeGetDirectory(EXE_MAX_PATH, dir);
    char path[4 * EXE_MAX_PATH + 32];
    if (!PosixPathFromSystem(dir, path, sizeof(path) - 16))
        return 0;
    strcat(path, "/Zantrel.log");
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return 0;

    char exe[EXE_MAX_PATH * 4] = "";
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    exe[n > 0 ? n : 0] = 0;
    const char* app = strrchr(exe, '/');
    app = app ? app + 1 : exe;

    // Local time from the offset noted at start-up: the time-zone functions of the C library
    // take locks that a failing thread may hold.
    tm local = LocalTimeOf(ClockWallNs() / 1000000000ll + s_timeZoneOffset.load());
    char text[1024];
    int len = snprintf(text, sizeof(text),
                       "App: %s\r\nFatal error (%u): %s\r\nWhen: %d/%d/%d %02d:%02d:%02d\r\n"
                       "File: %s(%u)\r\n%s\r\n",
                       app, u32(info->GetType()), info->GetMessage(), local.tm_mon + 1,
                       local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min,
                       local.tm_sec, info->GetFile(), info->GetLine(),
                       info->GetDescription() ? info->GetDescription() : "");
    if (len > int(sizeof(text)) - 1)
        len = int(sizeof(text)) - 1;
    if (len > 0 && write(fd, text, size_t(len)) < 0) {
        // Nothing more can be done about a report that cannot be written.
    }
    close(fd);
    return 0;
}

void ErrorResetForTests() {
    s_errorHandler = PlatformDefaultErrorReportHandler;
    s_logHook = NoLogHook;
    s_assertBehavior = ERROR_ASSERT_TERMINATE;
    s_exceptBehavior = ERROR_EXCEPT_DEFAULT;
    s_errorCount.store(0);
    s_lastReportTime.store(0);
    s_breakHook.store(nullptr);
    s_oomReported.store(false);
    s_oomThread.store(0);
    s_handleLeak.kept = false;
    t_stackGuarantee = false;
    t_guarded = false;
    t_guardProc = nullptr;
}

void ErrorSetBreakHookForTests(ErrorBreakHook hook) {
    s_breakHook.store(hook);
}

void ErrorFatalF(const char* file, u32 line, const char* format, ...) {
    char message[256];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    ErrorFatal(ERROR_TYPE_FATAL, message, file, line, nullptr);
}
