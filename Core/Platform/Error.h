// Core/Platform/Error.h
// The error core: every failed assertion, fatal error, crash signal and hang report of the
// process ends here as one error record (IErrorInfo) handed to the installed report handler.
// Then, by the assert and exception behaviours and the handler's answer, the process ends,
// a debugger is let in, or the caller goes on.
//
// Any thread may call AssertFailed, ErrorFatal and ErrorReport. The core keeps no lock around
// reporting: two threads that fail at once both report.
//
// On this platform a "breakpoint exception" of assert behaviour 2 is the C++ exception
// ErrorRaised, carrying the record. Thread guards catch it and run ErrorFilterBreakpoint and
// ErrorHandleException on its pointers; one that nothing catches reaches the terminate handler
// installed by ErrorInstall, which acts as the process's unhandled-exception filter. Crash
// signals (segmentation faults, bus errors, arithmetic and illegal-instruction faults, aborts and
// break instructions) reach the same filter through signal handlers, which run on the thread's
// alternate signal stack when it has one (ErrorInstall gives one to the installing thread,
// ErrorSetStackGuarantee to the calling thread). A thread without one cannot report its own stack
// overflow: the system ends the process.
//
// Reserved signals: the crash signals above, SIGABRT (the start-up's abort handler: abort() is
// reported and ends the process with exit code 3) and ErrorSuspendSignal() (the thread report's
// suspension).
#pragma once

#include "Core/Basics/Assert.h"
#include "Core/Basics/Types.h"

enum EErrorType : u32 {
    ERROR_TYPE_ASSERTION = 0,
    ERROR_TYPE_DEADLOCK = 1,
    ERROR_TYPE_EXCEPTION = 2,
    ERROR_TYPE_FATAL = 3,
    ERROR_TYPE_MEM_LEAK = 4,
    ERROR_TYPE_OUT_OF_MEMORY = 5,
    ERROR_TYPE_LOGGING_THREADS = 6,
    ERROR_TYPE_HANDLE_LEAK = 7,
    ERROR_TYPES
};

enum : u32 {
    ERROR_ASSERT_TERMINATE = 0,
    ERROR_ASSERT_BREAK = 1,
    ERROR_ASSERT_EXCEPTION = 2,
    ERROR_ASSERT_BEHAVIORS = 3,
};
enum : u32 {
    ERROR_EXCEPT_DEFAULT = 0,
    ERROR_EXCEPT_PASS_ON = 1,
    ERROR_EXCEPT_BEHAVIORS = 2,
};

// Exception codes kept from the original platform so records read the same everywhere.
enum : u32 {
    ERROR_CODE_DATATYPE_MISALIGNMENT = 0x80000002,
    ERROR_CODE_BREAKPOINT = 0x80000003,
    ERROR_CODE_SINGLE_STEP = 0x80000004,
    ERROR_CODE_ACCESS_VIOLATION = 0xC0000005,
    ERROR_CODE_IN_PAGE_ERROR = 0xC0000006,
    ERROR_CODE_ILLEGAL_INSTRUCTION = 0xC000001D,
    ERROR_CODE_ARRAY_BOUNDS_EXCEEDED = 0xC000008C,
    ERROR_CODE_FLT_DIVIDE_BY_ZERO = 0xC000008E,
    ERROR_CODE_FLT_INEXACT_RESULT = 0xC000008F,
    ERROR_CODE_FLT_INVALID = 0xC0000090,
    ERROR_CODE_FLT_OVERFLOW = 0xC0000091,
    ERROR_CODE_FLT_UNDERFLOW = 0xC0000093,
    ERROR_CODE_INT_DIVIDE_BY_ZERO = 0xC0000094,
    ERROR_CODE_INT_OVERFLOW = 0xC0000095,
    ERROR_CODE_PRIV_INSTRUCTION = 0xC0000096,
    ERROR_CODE_STACK_OVERFLOW = 0xC00000FD,
    ERROR_CODE_POSSIBLE_DEADLOCK = 0xC0000194,
    ERROR_CODE_FATAL_APP_EXIT = 0x40000015,
    ERROR_CODE_MANAGED = 0xE0434F4D,
    ERROR_EXCEPTION_NONCONTINUABLE = 1,
};

// The call site of AssertFailed or ErrorFatal: where stack walks and dumps start.
// pc: address of the call instruction; frame: address of the stack slot holding the return
// address; framePointer: the caller's frame pointer.
using ErrorCallerContext = AssertCallSite;

// A thread's processor state (x86-64 general registers).
struct ErrorCpuContext {
    u64 rip, rsp, rbp, rax, rbx, rcx, rdx, rsi, rdi;
    u64 r8, r9, r10, r11, r12, r13, r14, r15;
    u64 eflags;
};

enum : u32 { ERROR_EXCEPTION_MAX_PARAMS = 4 };
// Faults carry two parameters, as the original platform's access violations do: the kind of
// access (0 read, 1 write, 8 instruction fetch) and the faulting address.
struct ErrorExceptionRecord {
    u32 code;
    u32 flags;  // ERROR_EXCEPTION_NONCONTINUABLE or 0
    u64 address;
    u32 paramCount;
    u64 params[ERROR_EXCEPTION_MAX_PARAMS];
};

struct ErrorExceptionPointers {
    ErrorExceptionRecord* record;
    ErrorCpuContext* context;
};

class CDebugReport;
using ErrorContextProc = void (*)(CDebugReport* report);

// The error record handed to the report handler; every operation is a plain read.
class IErrorInfo {
public:
    virtual EErrorType GetType() const = 0;
    virtual const char* GetMessage() const = 0;
    virtual const char* GetFile() const = 0;
    virtual u32 GetLine() const = 0;
    virtual const char* GetDescription() const = 0;  // or null
    virtual const ErrorExceptionPointers* GetExceptionPointers() const = 0;
    virtual const ErrorCallerContext* GetCallerContext() const = 0;  // or null
    virtual u32 GetThreadCount() const = 0;
    virtual const wchar* GetThreadName(u32 index) const = 0;
    virtual bool IsThreadDeadlocked(u32 index) const = 0;
    virtual u32 GetThreadId(u32 index) const = 0;
    virtual const ErrorCpuContext* GetThreadContext(u32 index) const = 0;
    virtual ErrorContextProc GetContextProc() const = 0;  // or null

protected:
    ~IErrorInfo() = default;
};

// 0: the report is done and the process is to end; non-zero: a debugger or the system handles it.
using ErrorReportHandler = u32 (*)(IErrorInfo* info);
using ErrorLogHook = void (*)(const wchar* text);

// The C++ exception that carries a raised breakpoint (assert behaviour 2) to the guards. It owns
// its exception record ({2, error record}) and context, so that both outlive the error record,
// which the filter that reports it frees; `pointers` points at them.
struct ErrorRaised {
    ErrorExceptionRecord record;
    ErrorCpuContext context;
    ErrorExceptionPointers own;
    ErrorExceptionPointers* pointers;

    ErrorRaised(const ErrorExceptionRecord& rec, const ErrorCpuContext& ctx)
        : record(rec), context(ctx), own{&record, &context}, pointers(&own) {}
    ErrorRaised(const ErrorRaised& other)
        : record(other.record), context(other.context), own{&record, &context}, pointers(&own) {}
    ErrorRaised& operator=(const ErrorRaised&) = delete;
};

// A thread taken into a multi-thread report.
struct ErrorThreadRef {
    u64 handle;         // pthread_t of the thread
    u32 id;             // the system's thread id
    const wchar* name;  // the thread's name
};

void ErrorFatal(EErrorType type, const char* message, const char* file, u32 line,
                const char* description);
// Formats the message into 256 bytes and reports it as ERROR_TYPE_FATAL.
void ErrorFatalF(const char* file, u32 line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void ErrorReport(EErrorType type, const char* message, const char* file, u32 line,
                 const ErrorCallerContext* caller, const ErrorCpuContext* contextOverride,
                 const char* description);
void ErrorSetHandlers(ErrorReportHandler handler, ErrorLogHook logHook, u32 assertBehavior,
                      u32 exceptBehavior);
// Installs the crash-signal handlers and the terminate handler once per process (a per-process
// name keeps a second copy of the core from taking over): true when they were installed, false
// when another copy already handles crashes. Called by the start-up before the heap starts.
bool ErrorInstall();
// The C runtime's error handlers: abort() is reported by the unhandled filter as a fatal
// application exit and then ends the process with exit code 3. Called by the start-up after
// ErrorInstall.
void ErrorInstallRuntimeHandlers();
// At process exit (MemShutdown): reports a kept handle leak, gives the name back and restores the
// handlers that were there before.
void ErrorShutdown();

// The process's unhandled-exception filter: counts the error, runs the exception core and ends
// the process (exit code 1) when the core says so or the record is non-continuable; otherwise
// returns 0 (pass on to the system) or -1 (continue execution).
int ErrorUnhandledException(ErrorExceptionPointers* pointers);
// What the terminate handler does with a raised record that no guard took: the unhandled filter
// runs on it, and the process ends (exit code 1, or by the system's breakpoint handling when the
// report handler asked for it). Death tests call it for a raise escaping their statement.
[[noreturn]] void ErrorRaiseUnhandled(const ErrorRaised& raised);

// Thread guards: if ErrorFilterBreakpoint is false, execution goes on; else if
// ErrorHandleException is true, the process is to end (exit code 1); else the failure is passed on.
// ErrorFilterBreakpoint only tells (false for a break instruction in the code); the report of a
// raised record is made by ErrorHandleException, once.
bool ErrorHandleException(ErrorExceptionPointers* pointers, ErrorContextProc proc = nullptr);
bool ErrorFilterBreakpoint(ErrorExceptionPointers* pointers, ErrorContextProc proc = nullptr);

// The hang watchdog's and the shutdown deadlock check's report of several threads; hungIndex is
// the deadlocked thread's index in `threads`, or -1. The calling thread must not be among them.
void ErrorReportThreads(const ErrorThreadRef* threads, u32 count, i32 hungIndex);

// A thread that guards its own work marks it here, so that its crash signals go to its guard
// (ErrorFilterBreakpoint, ErrorHandleException with proc) before the unhandled filter. Per thread.
void ErrorSetThreadGuard(bool guarded, ErrorContextProc proc);

void ErrorLogText(const wchar* text);
bool ErrorHasAsserted();
// Per thread, at its start: whether the thread has its stack reserve. Either way the calling
// thread gets an alternate signal stack, so that its crashes, a stack overflow included, are
// reported; without the reserve a stack overflow is reported from a fresh thread.
void ErrorSetStackGuarantee(bool guaranteed);
// The source of the calling thread's name for records (the thread module registers it); null
// restores the default, an empty name.
// The name must stay valid while a raised record of the thread is on its way to a guard.
void ErrorSetThreadNameSource(const wchar* (*source)());
// The real-time signal that stops a thread for ErrorReportThreads; nothing else may use it.
int ErrorSuspendSignal();
u32 PlatformDefaultErrorReportHandler(IErrorInfo* info);
const char* ErrGetTypeName(EErrorType type);

// The time of the last error report in milliseconds (0 for none); the hang watchdog skips its
// test for a while after one.
u32 ErrorGetLastReportTime();
