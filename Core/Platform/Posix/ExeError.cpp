// The error core: records, report handlers, assert and exception behaviours, the breakpoint
// protocol.
#include "Core/Platform/Error.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Clock.h"
#include "Core/Platform/Mem.h"
#include "Core/Platform/Platform.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <ucontext.h>
#include <unistd.h>
#include <sys/syscall.h>

namespace {

const char* const s_thisFile = __FILE__;

void NoLogHook(const wchar*) {}

ErrorReportHandler s_errorHandler = PlatformDefaultErrorReportHandler;
ErrorLogHook s_logHook = NoLogHook;
u32 s_assertBehavior = ERROR_ASSERT_TERMINATE;
u32 s_exceptBehavior = ERROR_EXCEPT_DEFAULT;
std::atomic<u32> s_errorCount{0};
std::atomic<u32> s_lastReportTime{0};
std::atomic<ErrorBreakHook> s_breakHook{nullptr};
thread_local bool s_stackGuarantee = false;

const wchar s_emptyName[] = u"";

u32 CurrentThreadId() {
    return u32(syscall(SYS_gettid));
}

u32 NowMs() {
    u32 ms = u32(ClockMonotonicNs() / 1000000u);
    return ms ? ms : 1;
}

void NoteReportTime() {
    s_lastReportTime.store(NowMs(), std::memory_order_relaxed);
}

void CaptureCpuContext(ErrorCpuContext* out) {
    ucontext_t uc;
    getcontext(&uc);
    const greg_t* g = uc.uc_mcontext.gregs;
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

// Passing a failure on to a debugger or the system.
void RaiseBreakpoint(u32 parameter) {
    if (ErrorBreakHook hook = s_breakHook.load()) {
        hook(parameter);
        return;
    }
    if (parameter == 2)
        _exit(1);
    // Parameter 1: a debugger breaks in; without one the system's default ends the process.
    signal(SIGTRAP, SIG_DFL);
    raise(SIGTRAP);
}

// The breakpoint protocol: 1 end the process, 0 pass on, -1 continue execution.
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
        u32 answer = s_errorHandler(&heap->record);
        MemSetErrorReported();
        // A second filtering of the same exception reads {2} and ends the process.
        rec->paramCount = 1;
        rec->params[1] = 0;
        heap->~CHeapRecord();
        MemFree(heap);
        return answer == 0 ? 1 : 0;
    }
    // A break instruction in the code: the trap already left the instruction pointer past it.
    return -1;
}

int ExceptionCore(ErrorExceptionPointers* pointers, ErrorContextProc proc) {
    ErrorExceptionRecord* rec = pointers->record;
    if (rec->code == ERROR_CODE_BREAKPOINT)
        return BreakpointProtocol(pointers, proc);
    if (rec->code == ERROR_CODE_MANAGED)
        return 0;
    NoteReportTime();
    u32 threadId = CurrentThreadId();
    const wchar* name = s_emptyName;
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
    u32 answer = s_errorHandler(&record);
    if (s_exceptBehavior == ERROR_EXCEPT_PASS_ON)
        answer = 1;
    MemSetErrorReported();
    return answer == 0 ? 1 : 0;
}

}  // namespace

// Shared by AssertFailed and ErrorFatal: both capture their own call site.
#define CAPTURE_CALLER(ctx)                                                              \
    do {                                                                                 \
        void* frame_ = __builtin_frame_address(0);                                       \
        (ctx).pc = reinterpret_cast<u64>(__builtin_return_address(0)) - 5;               \
        (ctx).frame = reinterpret_cast<u64>(frame_) + sizeof(void*);                     \
        (ctx).framePointer = *reinterpret_cast<u64*>(frame_);                            \
    } while (0)

__attribute__((noinline)) void AssertFailed(const char* expression, const char* file, u32 line) {
    s_errorCount.fetch_add(1);
    ErrorCallerContext caller;
    CAPTURE_CALLER(caller);
    ErrorReport(ERROR_TYPE_ASSERTION, expression, file ? file : s_thisFile, line, &caller, nullptr,
                nullptr);
}

__attribute__((noinline)) void ErrorFatal(EErrorType type, const char* message, const char* file,
                                          u32 line, const char* description) {
    ErrorCallerContext caller;
    CAPTURE_CALLER(caller);
    ErrorReport(type, message, file ? file : s_thisFile, line, &caller, nullptr, description);
}

void ErrorReport(EErrorType type, const char* message, const char* file, u32 line,
                 const ErrorCallerContext* caller, const ErrorCpuContext* contextOverride,
                 const char* description) {
    if (s_assertBehavior == ERROR_ASSERT_EXCEPTION && type != ERROR_TYPE_OUT_OF_MEMORY) {
        void* block = MemAlloc(sizeof(CHeapRecord), true);
        CHeapRecord* heap = new (block) CHeapRecord();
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
        heap->threadName = s_emptyName;
        CErrorRecord& r = heap->record;
        r.m_type = type;
        r.m_message = message ? message : "";
        r.m_file = file ? file : s_thisFile;
        r.m_line = line;
        r.m_description = description;
        r.m_threadCount = 1;
        r.m_threadIds = &heap->threadId;
        r.m_contexts = &heap->context;
        r.m_threadNames = &heap->threadName;
        r.m_pointers = {&heap->exception, &heap->context};
        r.m_caller = caller ? &heap->caller : nullptr;
        throw ErrorRaised{&r.m_pointers};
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
    const wchar* name = s_emptyName;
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
    u32 answer = s_errorHandler(&record);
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
    return ExceptionCore(pointers, proc) == 1;
}

bool ErrorFilterBreakpoint(ErrorExceptionPointers* pointers, ErrorContextProc) {
    // Only a break instruction in the code continues; a raised record is left for
    // ErrorHandleException so that its report runs once.
    const ErrorExceptionRecord* rec = pointers->record;
    return !(rec->code == ERROR_CODE_BREAKPOINT && rec->paramCount == 0);
}

void ErrorLogText(const wchar* text) {
    s_logHook(text);
}

bool ErrorHasAsserted() {
    return s_errorCount.load() > 0;
}

void ErrorSetStackGuarantee(bool guaranteed) {
    s_stackGuarantee = guaranteed;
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

bool ErrorInstall() {
    return true;
}

void ErrorShutdown() {}

void ErrorReportThreads(const ErrorThreadRef*, u32, i32) {}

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

    time_t now = time_t(ClockWallNs() / 1000000000ll);
    tm local = {};
    localtime_r(&now, &local);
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

bool StrSubstringBound(const char* src, u32 offset, u32* count) {
    if (!src)
        return false;
    for (u32 i = 0; i < offset; ++i)
        if (!src[i])
            return false;
    if (count) {
        u32 available = 0;
        while (available < *count && src[offset + available])
            ++available;
        *count = available;
    }
    return true;
}

void ErrorResetForTests() {
    s_errorHandler = PlatformDefaultErrorReportHandler;
    s_logHook = NoLogHook;
    s_assertBehavior = ERROR_ASSERT_TERMINATE;
    s_exceptBehavior = ERROR_EXCEPT_DEFAULT;
    s_errorCount.store(0);
    s_lastReportTime.store(0);
    s_breakHook.store(nullptr);
}

void ErrorSetBreakHookForTests(ErrorBreakHook hook) {
    s_breakHook.store(hook);
}
