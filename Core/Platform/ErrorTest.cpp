#include "Core/Basics/Assert.h"
#include "Core/Platform/Error.h"
#include "Core/Platform/Platform.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Testing/Testing.h"

#include <gmock/gmock.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// Fault sites written in assembly, so that the test knows the faulting instruction's address.
extern "C" char ovNullWriteSite[], ovDivideSite[], ovIllegalSite[], ovBusSite[], ovSpinLoop[],
    ovSpinLoopEnd[];

namespace {

constexpr u64 MAGIC = 0x0123456789ABCDEFull;
constexpr const char* ERROR_CORE_FILE = "Core/Platform/Posix/ExeError.cpp";

u32 CurrentTid() {
    return u32(syscall(SYS_gettid));
}

// ---- Capturing handler ---------------------------------------------------------------------------

struct Captured {
    EErrorType type;
    std::string message;
    std::string file;
    u32 line;
    bool hasDescription;
    std::string description;
    ErrorExceptionRecord exception;
    ErrorCpuContext context;
    bool hasCaller;
    ErrorCallerContext caller;
    bool callerSlotHoldsReturn;
    u32 threadCount;
    std::vector<u32> ids;
    std::vector<std::u16string> names;
    std::vector<ErrorCpuContext> contexts;
    std::vector<bool> deadlocked;
    ErrorContextProc proc;
    u32 handlerThread;
};

std::mutex g_capturedLock;
std::vector<Captured> g_captured;
std::atomic<u32> g_answer{0};
std::vector<u32> g_breaks;
// Only while the caller's frame is known to live (assert behaviour 0 or 1).
bool g_checkCallerSlot = false;

u32 CaptureHandler(IErrorInfo* info) {
    Captured c = {};
    c.type = info->GetType();
    c.message = info->GetMessage();
    c.file = info->GetFile();
    c.line = info->GetLine();
    c.hasDescription = info->GetDescription() != nullptr;
    c.description = c.hasDescription ? info->GetDescription() : "";
    const ErrorExceptionPointers* p = info->GetExceptionPointers();
    c.exception = *p->record;
    c.context = *p->context;
    if (const ErrorCallerContext* caller = info->GetCallerContext()) {
        c.hasCaller = true;
        c.caller = *caller;
        if (g_checkCallerSlot)
            c.callerSlotHoldsReturn =
                *reinterpret_cast<const u64*>(caller->frame) == caller->pc + 5;
    }
    c.threadCount = info->GetThreadCount();
    for (u32 i = 0; i < c.threadCount; ++i) {
        c.ids.push_back(info->GetThreadId(i));
        c.names.push_back(info->GetThreadName(i));
        c.contexts.push_back(*info->GetThreadContext(i));
        c.deadlocked.push_back(info->IsThreadDeadlocked(i));
    }
    c.proc = info->GetContextProc();
    c.handlerThread = CurrentTid();
    std::lock_guard<std::mutex> lock(g_capturedLock);
    g_captured.push_back(std::move(c));
    return g_answer.load();
}

void RecordBreak(u32 parameter) {
    g_breaks.push_back(parameter);
}

// The capturing handler answering `answer`; breakpoints that would go to a debugger or the
// system are recorded instead.
void UseCapture(u32 answer, u32 assertBehavior, u32 exceptBehavior = ERROR_EXCEPT_DEFAULT) {
    ErrorResetForTests();
    ErrorSetHandlers(CaptureHandler, nullptr, assertBehavior, exceptBehavior);
    ErrorSetBreakHookForTests(RecordBreak);
    g_answer = answer;
    g_captured.clear();
    g_breaks.clear();
}

void GuardProc(CDebugReport*) {}

// ---- Printing handler for death tests ------------------------------------------------------------

volatile u64 g_expectedRip = 0;
u32 g_printAnswer = 0;

// "Report(<type>): <message>|file=<file>(<line>)|desc=<description>|code=<code>|params=<n>:<p0>:<p1>
// |site=<rip is the expected site>|rbx=<rbx>|fresh=<reported from another thread>|proc=<guard's>"
u32 PrintingHandler(IErrorInfo* info) {
    const ErrorExceptionPointers* p = info->GetExceptionPointers();
    const ErrorExceptionRecord* r = p->record;
    fprintf(stderr,
            "Report(%u): %s|file=%s(%u)|desc=%s|code=%08X|params=%u:%llx:%llx|site=%d|rbx=%llx|"
            "fresh=%d|proc=%d\n",
            u32(info->GetType()), info->GetMessage(), info->GetFile(), info->GetLine(),
            info->GetDescription() ? info->GetDescription() : "(null)", r->code, r->paramCount,
            (unsigned long long)r->params[0], (unsigned long long)r->params[1],
            g_expectedRip != 0 && p->context->rip == g_expectedRip,
            (unsigned long long)p->context->rbx, info->GetThreadId(0) != CurrentTid(),
            info->GetContextProc() == GuardProc);
    fflush(stderr);
    return g_printAnswer;
}

// For the dying statement: the error core as the client runs it unless told otherwise.
void UsePrinting(u32 answer = 0, u32 assertBehavior = ERROR_ASSERT_EXCEPTION,
                 u32 exceptBehavior = ERROR_EXCEPT_DEFAULT) {
    ErrorResetForTests();
    ErrorSetHandlers(PrintingHandler, nullptr, assertBehavior, exceptBehavior);
    g_printAnswer = answer;
    // Faults passed on to the system leave no core file behind.
    rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

// ---- Failing code --------------------------------------------------------------------------------

void* g_failFrame = nullptr;
u32 g_failLine = 0;

__attribute__((noinline)) void FailOnPurpose(int value) {
    g_failFrame = __builtin_frame_address(0);
    g_failLine = __LINE__ + 1;
    ASSERT(value < 3);
}

__attribute__((noinline, noclone)) void WriteThroughBadPointer() {
    g_expectedRip = reinterpret_cast<u64>(ovNullWriteSite);
    asm volatile(
        ".globl ovNullWriteSite\n\t.hidden ovNullWriteSite\n"
        "ovNullWriteSite:\n\tmovl $1, (%1)"
        :
        : "b"(MAGIC), "r"(u64(0x10))
        : "memory");
}

__attribute__((noinline, noclone)) void DivideByZero() {
    g_expectedRip = reinterpret_cast<u64>(ovDivideSite);
    asm volatile(
        "xorl %%edx, %%edx\n\tmovl $7, %%eax\n"
        ".globl ovDivideSite\n\t.hidden ovDivideSite\n"
        "ovDivideSite:\n\tdivl %1"
        :
        : "b"(MAGIC), "r"(0u)
        : "rax", "rdx", "cc");
}

__attribute__((noinline, noclone)) void RunIllegalInstruction() {
    g_expectedRip = reinterpret_cast<u64>(ovIllegalSite);
    asm volatile(
        ".globl ovIllegalSite\n\t.hidden ovIllegalSite\n"
        "ovIllegalSite:\n\tud2"
        :
        : "b"(MAGIC));
}

// Reads a page of a mapped file that was cut short.
__attribute__((noinline, noclone)) void ReadBeyondTheMappedFile() {
    std::string path = std::filesystem::temp_directory_path().string() + "/ovbus.XXXXXX";
    int fd = mkstemp(path.data());
    unlink(path.c_str());
    if (fd < 0 || ftruncate(fd, 8192) != 0)
        _exit(4);
    void* map = mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED || ftruncate(fd, 0) != 0)
        _exit(4);
    g_expectedRip = reinterpret_cast<u64>(ovBusSite);
    asm volatile(
        ".globl ovBusSite\n\t.hidden ovBusSite\n"
        "ovBusSite:\n\tmovl (%1), %%eax"
        :
        : "b"(MAGIC), "r"(static_cast<u8*>(map) + 4096)
        : "rax", "memory");
}

volatile u64 g_never = ~0ull;

__attribute__((noinline)) u64 Recurse(u64 depth) {
    volatile u8 pad[512];
    pad[0] = u8(depth);
    if (depth == g_never)
        return 0;
    return Recurse(depth + 1) + pad[0];
}

// Spins in assembly with MAGIC in rbx until *stop is non-zero.
// Each pass of the loop raises *spinning, so a test knows the thread is inside it.
__attribute__((noinline, noclone)) void SpinUntil(std::atomic<int>* stop,
                                                  std::atomic<int>* spinning) {
    asm volatile(
        ".globl ovSpinLoop\n\t.hidden ovSpinLoop\n"
        "ovSpinLoop:\n\tmovl $1, (%2)\n\tpause\n\tcmpl $0, (%1)\n\tje ovSpinLoop\n"
        ".globl ovSpinLoopEnd\n\t.hidden ovSpinLoopEnd\n"
        "ovSpinLoopEnd:"
        :
        : "b"(MAGIC), "r"(stop), "r"(spinning)
        : "memory", "cc");
}

std::string Pipe(const std::string& field) {
    return "\\|" + field;
}

}  // namespace

// ---- Assertions ----------------------------------------------------------------------------------

TEST(ErrorAssert, RaisedAssertionCarriesTextPathAndLine) {
    EXPECT_ASSERT(FailOnPurpose(4), "value < 3");
    FailOnPurpose(1);
    EXPECT_TRUE(Testing::TakeReports().empty());

    UseCapture(0, ERROR_ASSERT_EXCEPTION);
    bool raised = false;
    try {
        FailOnPurpose(5);
    } catch (const ErrorRaised& e) {
        raised = true;
        EXPECT_TRUE(g_captured.empty()) << "reported before a guard took it";
        EXPECT_TRUE(ErrorFilterBreakpoint(e.pointers));
        EXPECT_TRUE(ErrorHandleException(e.pointers, GuardProc));
    }
    ASSERT_TRUE(raised);
    ASSERT_EQ(g_captured.size(), 1u);
    const Captured& c = g_captured[0];
    EXPECT_EQ(c.type, ERROR_TYPE_ASSERTION);
    EXPECT_EQ(c.message, "value < 3");
    EXPECT_EQ(c.file, "Core/Platform/ErrorTest.cpp");
    EXPECT_EQ(c.line, g_failLine);
    EXPECT_FALSE(c.hasDescription);
    EXPECT_EQ(c.threadCount, 1u);
    EXPECT_EQ(c.ids, std::vector<u32>{CurrentTid()});
    EXPECT_EQ(c.proc, GuardProc);
    EXPECT_EQ(c.exception.code, ERROR_CODE_BREAKPOINT);
    EXPECT_TRUE(ErrorHasAsserted());
}

TEST(ErrorAssert, CallerContextPointsAtTheCallOfAssertFailed) {
    UseCapture(0, ERROR_ASSERT_BREAK);
    g_checkCallerSlot = true;
    FailOnPurpose(9);
    g_checkCallerSlot = false;
    ASSERT_EQ(g_captured.size(), 1u);
    const Captured& c = g_captured[0];
    ASSERT_TRUE(c.hasCaller);
    const u8* pc = reinterpret_cast<const u8*>(c.caller.pc);
    ASSERT_EQ(pc[0], 0xE8) << "not a call instruction";
    i32 rel;
    memcpy(&rel, pc + 1, 4);
    EXPECT_EQ(c.caller.pc + 5 + u64(i64(rel)), reinterpret_cast<u64>(&AssertFailed));
    EXPECT_TRUE(c.callerSlotHoldsReturn);
    EXPECT_EQ(c.caller.framePointer, reinterpret_cast<u64>(g_failFrame));
}

namespace {

enum EMode { MODE_A, MODE_B };
struct Entry {
    u32 type;
};

u32 PickByMode(EMode mode) {
    switch (mode) {
        case MODE_A: return 1;
        case MODE_B: return 2;
        default: ASSERT_UNREACHABLE_SWITCH(mode); return 0;
    }
}

u32 PickByEntry(const Entry& entry) {
    switch (entry.type) {
        case 0: return 10;
        default: ASSERT_UNREACHABLE_SWITCH(entry.type); return 0;
    }
}

}  // namespace

TEST(ErrorAssert, UnreachableSwitchNamesTheVariable) {
    EXPECT_EQ(PickByMode(MODE_B), 2u);
    EXPECT_ASSERT(PickByMode(EMode(7)), "No valid case for switch variable 'mode'");
    EXPECT_ASSERT(PickByEntry(Entry{3}), "No valid case for switch variable 'entry.type'");
}

TEST(ErrorAssert, NullFileStandsForTheErrorCore) {
    UseCapture(1, ERROR_ASSERT_BREAK);
    AssertFailed("x", nullptr, 12);
    ErrorFatal(ERROR_TYPE_FATAL, "y", nullptr, 13, "why");
    ASSERT_EQ(g_captured.size(), 2u);
    EXPECT_EQ(g_captured[0].file, ERROR_CORE_FILE);
    EXPECT_EQ(g_captured[1].file, ERROR_CORE_FILE);
    EXPECT_EQ(g_captured[1].type, ERROR_TYPE_FATAL);
    EXPECT_EQ(g_captured[1].description, "why");
    EXPECT_TRUE(g_captured[1].hasCaller);
}

// Outside an anonymous namespace, so that the compiler cannot know every class that derives.
struct CErrorTestPureBase {
    CErrorTestPureBase() { CallDo(this); }
    virtual ~CErrorTestPureBase() = default;
    virtual void Do() = 0;
    __attribute__((noinline)) static void CallDo(CErrorTestPureBase* self) {
        asm volatile("" : "+r"(self));
        self->Do();
    }
};
struct CErrorTestPureDerived : CErrorTestPureBase {
    void Do() override {}
};

TEST(ErrorAssert, PureVirtualCallIsAnAssertion) {
    EXPECT_ASSERT(CErrorTestPureDerived derived, "A pure virtual function is called.");
}

namespace {

// A static constructor of the program: the core's start-up has run before it.
struct CStartupProbe {
    bool errorCoreInstalled;
    bool crashHandlerOn;
    CStartupProbe() {
        errorCoreInstalled = !ErrorInstall();
        struct sigaction current;
        sigaction(SIGILL, nullptr, &current);
        crashHandlerOn = (current.sa_flags & SA_SIGINFO) != 0;
    }
} g_startupProbe;

const wchar* NameMain() {
    return u"Main";
}

}  // namespace

TEST(ErrorStartup, CoreIsReadyBeforeOtherStaticConstructors) {
    EXPECT_TRUE(g_startupProbe.errorCoreInstalled);
    EXPECT_TRUE(g_startupProbe.crashHandlerOn);
}

TEST(ErrorAssert, RecordsCarryTheThreadNameFromItsSource) {
    auto fail = [] {
        try {
            FailOnPurpose(3);
        } catch (const ErrorRaised& e) {
            ErrorHandleException(e.pointers);
        }
    };
    for (u32 behavior : {ERROR_ASSERT_BREAK, ERROR_ASSERT_EXCEPTION}) {
        UseCapture(1, behavior);
        ErrorSetThreadNameSource(NameMain);
        fail();
        ErrorSetThreadNameSource(nullptr);
        fail();
        ASSERT_EQ(g_captured.size(), 2u);
        EXPECT_EQ(g_captured[0].names, std::vector<std::u16string>{u"Main"});
        EXPECT_EQ(g_captured[1].names, std::vector<std::u16string>{u""});
    }
}

// ---- Assert behaviours ---------------------------------------------------------------------------

TEST(ErrorBehavior, ReportThenRaiseBreakOrPassOnByBehaviorAndAnswer) {
    struct Case {
        const char* what;
        u32 assertBehavior;
        u32 answer;
        EErrorType type;
        bool raised;               // became an ErrorRaised for the guards
        std::vector<u32> breaks;   // breakpoints {1} or {2} raised afterwards
    };
    const Case cases[] = {
        {"exception, handler done", ERROR_ASSERT_EXCEPTION, 0, ERROR_TYPE_ASSERTION, true, {}},
        {"exception, handler passes on", ERROR_ASSERT_EXCEPTION, 1, ERROR_TYPE_FATAL, true, {}},
        {"break, handler done", ERROR_ASSERT_BREAK, 0, ERROR_TYPE_ASSERTION, false, {1}},
        {"break, handler passes on", ERROR_ASSERT_BREAK, 1, ERROR_TYPE_FATAL, false, {1}},
        {"terminate, handler passes on", ERROR_ASSERT_TERMINATE, 1, ERROR_TYPE_ASSERTION, false,
         {1}},
        // Out of memory is never raised for the guards: it is reported where it happens.
        {"out of memory, handler done", ERROR_ASSERT_EXCEPTION, 0, ERROR_TYPE_OUT_OF_MEMORY,
         false, {2}},
        {"out of memory, handler passes on", ERROR_ASSERT_EXCEPTION, 1,
         ERROR_TYPE_OUT_OF_MEMORY, false, {1}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        UseCapture(k.answer, k.assertBehavior);
        bool raised = false;
        size_t reportsAtReturn = 0;
        try {
            ErrorReport(k.type, "failure", "Some/File.cpp", 77, nullptr, nullptr, "more");
            reportsAtReturn = g_captured.size();
        } catch (const ErrorRaised& e) {
            raised = true;
            // The guard's view: a raise is reported when the guard handles it.
            EXPECT_TRUE(g_captured.empty());
            EXPECT_TRUE(ErrorFilterBreakpoint(e.pointers));
            EXPECT_EQ(ErrorHandleException(e.pointers), k.answer == 0);
        }
        EXPECT_EQ(raised, k.raised);
        EXPECT_EQ(g_breaks, k.breaks);
        if (!raised) {
            EXPECT_EQ(reportsAtReturn, 1u) << "the handler runs before the caller gets back";
        }
        ASSERT_EQ(g_captured.size(), 1u);
        EXPECT_EQ(g_captured[0].type, k.type);
        EXPECT_EQ(g_captured[0].message, "failure");
        EXPECT_EQ(g_captured[0].file, "Some/File.cpp");
        EXPECT_EQ(g_captured[0].line, 77u);
        EXPECT_EQ(g_captured[0].description, "more");
        EXPECT_EQ(g_captured[0].exception.code, ERROR_CODE_BREAKPOINT);
    }
}

TEST(ErrorBehavior, ContextOverrideReplacesTheReportingThreadsContext) {
    ErrorCpuContext given = {};
    given.rip = 0x1234;
    given.rbx = MAGIC;
    for (u32 behavior : {ERROR_ASSERT_BREAK, ERROR_ASSERT_EXCEPTION}) {
        UseCapture(1, behavior);
        try {
            ErrorReport(ERROR_TYPE_FATAL, "m", "f", 1, nullptr, &given, nullptr);
        } catch (const ErrorRaised& e) {
            ErrorHandleException(e.pointers);
        }
        ASSERT_EQ(g_captured.size(), 1u);
        EXPECT_EQ(g_captured[0].context.rip, 0x1234u);
        EXPECT_EQ(g_captured[0].context.rbx, MAGIC);
        EXPECT_EQ(g_captured[0].contexts[0].rbx, MAGIC);
        EXPECT_FALSE(g_captured[0].hasCaller);
    }
}

TEST(ErrorBehavior, SetHandlersChecksItsArgumentsAndStoresThemAllTheSame) {
    std::vector<Testing::Report> reports;
    {
        Testing::CAssertReturns returns;
        ErrorSetHandlers(CaptureHandler, nullptr, ERROR_ASSERT_BEHAVIORS, ERROR_EXCEPT_BEHAVIORS);
        reports = Testing::TakeReports();
        // The new handler is in place although every check failed.
        g_captured.clear();
        g_answer = 1;
        AssertFailed("after", "f.cpp", 3);
        EXPECT_EQ(g_captured.size(), 1u);
    }
    ASSERT_EQ(reports.size(), 3u);
    const char* const texts[] = {"s_errorHandler == PlatformDefaultErrorReportHandler",
                                 "assertBehavior < ERROR_ASSERT_BEHAVIORS",
                                 "exceptBehavior < ERROR_EXCEPT_BEHAVIORS"};
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(reports[i].type, ERROR_TYPE_ASSERTION);
        EXPECT_EQ(reports[i].message, texts[i]);
        EXPECT_EQ(reports[i].file, ERROR_CORE_FILE);
    }
    EXPECT_LT(reports[0].line, reports[1].line);
    EXPECT_LT(reports[1].line, reports[2].line);
}

TEST(ErrorBehaviorDeathTest, BehaviorAndAnswerDecideHowTheProcessEnds) {
    struct Case {
        const char* what;
        u32 assertBehavior;
        u32 answer;
        std::function<bool(int)> ends;
    };
    const Case cases[] = {
        // Behaviour 0: the process ends inside AssertFailed.
        {"terminate", ERROR_ASSERT_TERMINATE, 0, ::testing::ExitedWithCode(1)},
        // Without a debugger the break goes to the system.
        {"break", ERROR_ASSERT_BREAK, 0, ::testing::KilledBySignal(SIGTRAP)},
        // Raised, taken by nobody: the unhandled filter reports and ends the process...
        {"exception", ERROR_ASSERT_EXCEPTION, 0, ::testing::ExitedWithCode(1)},
        // ...or passes it on to the system when the handler asks for a debugger.
        {"exception, passed on", ERROR_ASSERT_EXCEPTION, 1, ::testing::KilledBySignal(SIGTRAP)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EXIT(
            {
                UsePrinting(k.answer, k.assertBehavior);
                try {
                    FailOnPurpose(8);
                } catch (const ErrorRaised& e) {
                    ErrorRaiseUnhandled(e);
                }
                fprintf(stderr, "returned\n");
                _exit(5);
            },
            k.ends,
            AllOf(ContainsRegex(Testing::ReportPattern(ERROR_TYPE_ASSERTION, "value < 3")),
                  Not(HasSubstr("returned"))));
    }
}

TEST(ErrorAssertDeathTest, UnguardedAssertionEndsTheProcessAfterOneReport) {
    EXPECT_OV_DEATH(FailOnPurpose(7),
                    Testing::ReportPattern(ERROR_TYPE_ASSERTION, "value < 3\n$"));
}

TEST(ErrorAssertDeathTest, DeathStatementMayContainCommas) {
    EXPECT_OV_DEATH(int a = 1, b = 5; FailOnPurpose(a + b),
                    Testing::ReportPattern(ERROR_TYPE_ASSERTION, "value < 3\n$"));
}

TEST(ErrorAssertDeathTest, AssertionEscapingANoexceptFunctionIsReportedOnce) {
    struct CFailsInDestructor {
        ~CFailsInDestructor() { FailOnPurpose(6); }
    };
    EXPECT_OV_DEATH(
        { CFailsInDestructor failing; },
        Testing::ReportPattern(ERROR_TYPE_ASSERTION, "value < 3\n$"));
}

// ---- Exception core and the breakpoint protocol --------------------------------------------------

TEST(ErrorException, GuardFiltersFollowTheBreakpointProtocol) {
    struct Case {
        const char* what;
        u32 code;
        u32 paramCount;
        u64 param0;
        u32 answer;
        u32 exceptBehavior;
        bool filter;   // ErrorFilterBreakpoint: false continues execution
        bool handle;   // ErrorHandleException: true ends the process
        bool reported;
    };
    const Case cases[] = {
        {"break instruction", ERROR_CODE_BREAKPOINT, 0, 0, 0, 0, false, false, false},
        {"break {1}", ERROR_CODE_BREAKPOINT, 1, 1, 0, 0, true, false, false},
        {"break {2}", ERROR_CODE_BREAKPOINT, 1, 2, 0, 0, true, true, false},
        {"fault, handler done", ERROR_CODE_ACCESS_VIOLATION, 2, 1, 0, ERROR_EXCEPT_DEFAULT, true,
         true, true},
        {"fault, handler passes on", ERROR_CODE_ACCESS_VIOLATION, 2, 1, 1, ERROR_EXCEPT_DEFAULT,
         true, false, true},
        {"fault, behaviour passes on", ERROR_CODE_ILLEGAL_INSTRUCTION, 0, 0, 0,
         ERROR_EXCEPT_PASS_ON, true, false, true},
        {"managed runtime's exception", ERROR_CODE_MANAGED, 0, 0, 0, ERROR_EXCEPT_DEFAULT, true,
         false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        UseCapture(k.answer, ERROR_ASSERT_EXCEPTION, k.exceptBehavior);
        ErrorExceptionRecord rec = {};
        rec.code = k.code;
        rec.paramCount = k.paramCount;
        rec.params[0] = k.param0;
        rec.params[1] = 0xDEAD0;
        ErrorCpuContext context = {};
        context.rip = 0x4000;
        context.rbx = MAGIC;
        ErrorExceptionPointers pointers = {&rec, &context};
        EXPECT_EQ(ErrorFilterBreakpoint(&pointers, GuardProc), k.filter);
        EXPECT_TRUE(g_captured.empty()) << "the breakpoint filter only tells";
        if (k.filter) {
            EXPECT_EQ(ErrorHandleException(&pointers, GuardProc), k.handle);
        }
        ASSERT_EQ(g_captured.size(), k.reported ? 1u : 0u);
        if (!k.reported)
            continue;
        const Captured& c = g_captured[0];
        EXPECT_EQ(c.type, ERROR_TYPE_EXCEPTION);
        EXPECT_EQ(c.message, "Exception");
        EXPECT_EQ(c.file, ERROR_CORE_FILE);
        EXPECT_EQ(c.exception.code, k.code);
        EXPECT_EQ(c.context.rbx, MAGIC);
        EXPECT_EQ(c.threadCount, 1u);
        EXPECT_EQ(c.ids[0], CurrentTid());
        EXPECT_EQ(c.names[0], u"");
        EXPECT_EQ(c.contexts[0].rip, 0x4000u);
        EXPECT_FALSE(c.deadlocked[0]);
        EXPECT_FALSE(c.hasCaller);
        EXPECT_EQ(c.proc, GuardProc);
        EXPECT_NE(ErrorGetLastReportTime(), 0u);
    }
}

TEST(ErrorException, RaisedRecordIsReportedOnceEvenWhenFilteredAgain) {
    for (u32 answer : {0u, 1u}) {
        SCOPED_TRACE(answer);
        UseCapture(answer, ERROR_ASSERT_EXCEPTION);
        try {
            FailOnPurpose(4);
        } catch (const ErrorRaised& e) {
            EXPECT_EQ(ErrorHandleException(e.pointers), answer == 0);
            // The record is gone; filtering the same exception again reads {2}: the end.
            EXPECT_EQ(e.pointers->record->paramCount, 1u);
            EXPECT_TRUE(ErrorFilterBreakpoint(e.pointers));
            EXPECT_TRUE(ErrorHandleException(e.pointers));
        }
        EXPECT_EQ(g_captured.size(), 1u);
    }
}

TEST(ErrorException, StackOverflowWithoutReserveIsReportedFromAFreshThread) {
    for (bool reserve : {false, true}) {
        SCOPED_TRACE(reserve);
        UseCapture(0, ERROR_ASSERT_EXCEPTION);
        ErrorSetStackGuarantee(reserve);
        ErrorExceptionRecord rec = {};
        rec.code = ERROR_CODE_STACK_OVERFLOW;
        ErrorCpuContext context = {};
        ErrorExceptionPointers pointers = {&rec, &context};
        EXPECT_TRUE(ErrorHandleException(&pointers));
        ASSERT_EQ(g_captured.size(), 1u);
        EXPECT_EQ(g_captured[0].ids[0], CurrentTid());
        EXPECT_EQ(g_captured[0].handlerThread != CurrentTid(), !reserve);
        ErrorSetStackGuarantee(false);
    }
}

TEST(ErrorException, BreakInstructionInTheCodeIsSkipped) {
    volatile int after = 0;
    asm volatile("int3");
    after = 1;
    EXPECT_EQ(after, 1);
    EXPECT_TRUE(Testing::TakeReports().empty());
    // The unhandled filter counts what reaches it.
    EXPECT_TRUE(ErrorHasAsserted());
}

// ---- Crash signals -------------------------------------------------------------------------------

TEST(ErrorSignalDeathTest, FaultsReachTheUnhandledFilterWithTheirRecord) {
    // The x86-64 page fault error code marks a write with bit 1; the record says 1 for writes.
    struct Case {
        const char* what;
        void (*fault)();
        std::string record;
    };
    const Case cases[] = {
        {"null write", WriteThroughBadPointer, "code=C0000005" + Pipe("params=2:1:10")},
        {"integer divide by zero", DivideByZero, "code=C0000094" + Pipe("params=0:0:0")},
        {"illegal instruction", RunIllegalInstruction, "code=C000001D" + Pipe("params=0:0:0")},
        {"read beyond a mapped file", ReadBeyondTheMappedFile,
         "code=C0000006" + Pipe("params=2:0:[0-9a-f]+000")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_OV_DEATH(
            {
                UsePrinting();
                k.fault();
            },
            "^Report\\(2\\): Exception" + Pipe("file=") + ERROR_CORE_FILE + "\\([0-9]+\\)" +
                Pipe("desc=\\(null\\)") + Pipe(k.record) + Pipe("site=1") +
                Pipe("rbx=123456789abcdef") + Pipe("fresh=0") + Pipe("proc=0") + "\n$");
    }
}

TEST(ErrorSignalDeathTest, StackOverflowIsReportedFromAFreshThreadWithoutTheReserve) {
#if OV_SANITIZE_THREAD
    GTEST_SKIP() << "ThreadSanitizer refuses the thread started from the signal handler";
#endif
    for (bool reserve : {false, true}) {
        SCOPED_TRACE(reserve);
        EXPECT_OV_DEATH(
            {
                UsePrinting();
                ErrorSetStackGuarantee(reserve);
                Recurse(0);
            },
            "^Report\\(2\\): Exception.*code=C00000FD" + Pipe("params=2:[01]:") + ".*" +
                Pipe(reserve ? "fresh=0" : "fresh=1"));
    }
}

TEST(ErrorSignalDeathTest, GuardedThreadReportsToItsGuardOnce) {
    // Handler done: the guard ends the process. Handler passing on: the system gets the fault,
    // without a second report (an illegal instruction, which sanitizers leave to the system).
    EXPECT_OV_DEATH(
        {
            UsePrinting(0);
            ErrorSetThreadGuard(true, GuardProc);
            WriteThroughBadPointer();
        },
        "^Report\\(2\\): Exception.*code=C0000005.*proc=1\n$");
    EXPECT_EXIT(
        {
            UsePrinting(1);
            ErrorSetThreadGuard(true, GuardProc);
            RunIllegalInstruction();
        },
        ::testing::KilledBySignal(SIGILL), "^Report\\(2\\): Exception.*code=C000001D.*proc=1\n$");
}

TEST(ErrorSignalDeathTest, AbortIsAFatalApplicationExit) {
    // Reported by the unhandled filter; when the handler lets it go, exit code 3.
    for (u32 answer : {0u, 1u}) {
        SCOPED_TRACE(answer);
        EXPECT_EXIT(
            {
                UsePrinting(answer);
                abort();
            },
            ::testing::ExitedWithCode(answer == 0 ? 1 : 3),
            "^Report\\(2\\): Exception.*code=40000015" + Pipe("params=0"));
    }
}

namespace {

__attribute__((noinline)) void ThrowInt() {
    throw 5;
}

__attribute__((noinline)) void NoexceptCaller() noexcept {
    ThrowInt();
}

}  // namespace

TEST(ErrorSignalDeathTest, ForeignExceptionNobodyCatchesIsReported) {
    EXPECT_OV_DEATH(
        {
            UsePrinting();
            NoexceptCaller();
        },
        "Report\\(2\\): Exception.*code=40000015");
}

// ---- Out of memory and handle leaks --------------------------------------------------------------

namespace {

bool g_secondOnOtherThread = false;

void PrintWait(u32 ms) {
    fprintf(stderr, "oom wait %u\n", ms);
}

// The first report is under way while a second one comes.
u32 OutOfMemoryHandler(IErrorInfo* info) {
    fprintf(stderr, "Report(%u): %s\n", u32(info->GetType()), info->GetMessage());
    if (g_secondOnOtherThread) {
        std::thread second(
            [] { ErrorFatal(ERROR_TYPE_OUT_OF_MEMORY, "Heap B", "f.cpp", 2, nullptr); });
        second.join();
    } else {
        ErrorFatal(ERROR_TYPE_OUT_OF_MEMORY, "Heap B", "f.cpp", 2, nullptr);
    }
    fprintf(stderr, "back in the first report\n");
    return 0;
}

}  // namespace

TEST(ErrorOutOfMemoryDeathTest, OnlyTheFirstReporterReports) {
    struct Case {
        bool otherThread;
        const char* after;
    };
    // A later reporter on another thread waits 10 s for the first report, then ends the process;
    // the reporting thread itself ends it at once.
    const Case cases[] = {{true, "oom wait 10000\n$"}, {false, "$"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.otherThread);
        EXPECT_OV_DEATH(
            {
                ErrorResetForTests();
                ErrorSetHandlers(OutOfMemoryHandler, nullptr, ERROR_ASSERT_EXCEPTION, 0);
                // The grace period is slept on the clock: the fake one shows it at once.
                static Testing::CFakeClock* clock = new Testing::CFakeClock();
                clock->OnSleep(PrintWait);
                g_secondOnOtherThread = k.otherThread;
                ErrorFatal(ERROR_TYPE_OUT_OF_MEMORY, "Heap A", "f.cpp", 1, nullptr);
            },
            AllOf(ContainsRegex(std::string("^Report\\(5\\): Heap A\n") + k.after),
                  Not(HasSubstr("Heap B")), Not(HasSubstr("back in"))));
    }
}

TEST(ErrorHandleLeak, KeptForShutdownWithoutAReport) {
    UseCapture(0, ERROR_ASSERT_EXCEPTION);
    ErrorFatal(ERROR_TYPE_HANDLE_LEAK, "leak", "f.cpp", 1, nullptr);
    EXPECT_TRUE(g_captured.empty());
    EXPECT_TRUE(g_breaks.empty());
}

TEST(ErrorHandleLeakDeathTest, LatestLeakIsReportedTruncatedAtProcessExit) {
    std::string message(40, 'm'), file(70, 'f'), description(130, 'd');
    EXPECT_OV_DEATH(
        {
            UsePrinting();
            ErrorFatal(ERROR_TYPE_HANDLE_LEAK, "first", "first.cpp", 1, "first");
            ErrorFatal(ERROR_TYPE_HANDLE_LEAK, message.c_str(), file.c_str(), 77,
                       description.c_str());
            fprintf(stderr, "running on\n");
            exit(0);
        },
        "^running on\nReport\\(7\\): m{31}" + Pipe("file=f{63}\\(77\\)") + Pipe("desc=d{127}") +
            Pipe("code=80000003") + ".*\n$");
}

// ---- Multi-thread report -------------------------------------------------------------------------

namespace {

struct CReportedThreads {
    std::atomic<int> stop{0};
    std::atomic<int> spinning{0};
    std::atomic<u32> spinnerId{0};
    std::atomic<u32> sleeperId{0};
    std::mutex lock;
    std::condition_variable wake;
    bool release = false;
    bool blockSleeper = false;
    std::thread spinner;
    std::thread sleeper;

    void Start() {
        spinner = std::thread([this] {
            spinnerId = CurrentTid();
            SpinUntil(&stop, &spinning);
        });
        sleeper = std::thread([this] {
            if (blockSleeper) {
                sigset_t set;
                sigemptyset(&set);
                sigaddset(&set, ErrorSuspendSignal());
                pthread_sigmask(SIG_BLOCK, &set, nullptr);
            }
            sleeperId = CurrentTid();
            std::unique_lock<std::mutex> hold(lock);
            wake.wait(hold, [this] { return release; });
        });
        // Both in their loops: the spinner has raised its flag, the sleeper waits in the kernel.
        EXPECT_TRUE(Testing::WaitUntil([this] { return spinning.load() && sleeperId.load(); }));
        EXPECT_TRUE(Testing::WaitUntilBlocked(sleeperId));
    }
    void Stop() {
        stop = 1;
        {
            std::lock_guard<std::mutex> hold(lock);
            release = true;
        }
        wake.notify_all();
        spinner.join();
        sleeper.join();
    }
    void Refs(ErrorThreadRef* refs) {
        refs[0] = {u64(spinner.native_handle()), spinnerId, u"Spinner"};
        refs[1] = {u64(sleeper.native_handle()), sleeperId, u"Sleeper"};
    }
};

}  // namespace

TEST(ErrorReportThreads, CapturesEachThreadAndLetsThemGo) {
#if OV_SANITIZE_THREAD
    GTEST_SKIP() << "ThreadSanitizer holds signals back until the thread calls into the library";
#endif
    for (bool blockSleeper : {false, true}) {
        SCOPED_TRACE(blockSleeper);
        UseCapture(0, ERROR_ASSERT_EXCEPTION);
        CReportedThreads threads;
        threads.blockSleeper = blockSleeper;
        threads.Start();
        ErrorThreadRef refs[2];
        threads.Refs(refs);
        ErrorReportThreads(refs, 2, -1);
        // Both go on: the spinner leaves its loop, the sleeper wakes.
        threads.Stop();

        ASSERT_EQ(g_captured.size(), 1u);
        const Captured& c = g_captured[0];
        EXPECT_EQ(c.type, ERROR_TYPE_LOGGING_THREADS);
        EXPECT_EQ(c.message, "Logging threads");
        EXPECT_EQ(c.file, ERROR_CORE_FILE);
        EXPECT_EQ(c.exception.code, ERROR_CODE_POSSIBLE_DEADLOCK);
        ASSERT_EQ(c.threadCount, 2u);
        EXPECT_EQ(c.ids, (std::vector<u32>{refs[0].id, refs[1].id}));
        EXPECT_EQ(c.names, (std::vector<std::u16string>{u"Spinner", u"Sleeper"}));
        EXPECT_EQ(c.deadlocked, (std::vector<bool>{false, false}));
        // The spinner was stopped inside its loop, with its registers.
        EXPECT_EQ(c.contexts[0].rbx, MAGIC);
        EXPECT_GE(c.contexts[0].rip, reinterpret_cast<u64>(ovSpinLoop));
        EXPECT_LE(c.contexts[0].rip, reinterpret_cast<u64>(ovSpinLoopEnd));
        EXPECT_NE(c.contexts[0].rsp, 0u);
        EXPECT_EQ(c.context.rbx, MAGIC) << "no hung thread: the first thread's context";
        // A thread that cannot be stopped is reported without its registers.
        EXPECT_EQ(c.contexts[1].rip == 0, blockSleeper);
    }
}

TEST(ErrorReportThreadsDeathTest, HungThreadIsADeadlockThatEndsTheProcess) {
#if OV_SANITIZE_THREAD
    GTEST_SKIP() << "ThreadSanitizer holds signals back until the thread calls into the library";
#endif
    EXPECT_OV_DEATH(
        {
            UsePrinting(1);
            CReportedThreads threads;
            threads.Start();
            ErrorThreadRef refs[2];
            threads.Refs(refs);
            ErrorReportThreads(refs, 2, 0);
            fprintf(stderr, "returned\n");
        },
        "^Report\\(1\\): Deadlock" + Pipe("file=") + ERROR_CORE_FILE + ".*code=C0000194" +
            ".*" + Pipe("rbx=123456789abcdef") + ".*\n$");
}

// ---- Installation --------------------------------------------------------------------------------

namespace {

// Binds the core's per-process name; the socket, or -1 with errno.
int BindProcessName() {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string name = "{7E47FF3B-96E2-418E-A260-4B90A265D3EF}" + std::to_string(getpid());
    memcpy(address.sun_path + 1, name.data(), name.size());
    socklen_t bytes = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), bytes) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool HandlerIsDefault(int sig) {
    struct sigaction current;
    sigaction(sig, nullptr, &current);
    return !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL;
}

}  // namespace

TEST(ErrorInstall, ProcessNameKeepsASecondCopyOut) {
    // Installed by the start-up already: the name is taken.
    EXPECT_EQ(BindProcessName(), -1);
    EXPECT_EQ(errno, EADDRINUSE);
    EXPECT_FALSE(ErrorInstall());
    EXPECT_FALSE(HandlerIsDefault(SIGILL));
}

TEST(ErrorInstallDeathTest, ShutdownGivesTheNameAndTheSignalsBack) {
    EXPECT_EXIT(
        {
            // What was there before may be a sanitizer's handler for SIGSEGV, never for these.
            struct sigaction ours;
            sigaction(SIGSEGV, nullptr, &ours);
            ErrorShutdown();
            struct sigaction after;
            sigaction(SIGSEGV, nullptr, &after);
            bool restored = after.sa_sigaction != ours.sa_sigaction &&
                            HandlerIsDefault(SIGILL) && HandlerIsDefault(SIGTRAP);
            int fd = BindProcessName();
            bool secondRefused = fd >= 0 && !ErrorInstall() && HandlerIsDefault(SIGILL);
            close(fd);
            sigaction(SIGSEGV, nullptr, &after);
            bool reinstalled = ErrorInstall() && !HandlerIsDefault(SIGILL) &&
                               (sigaction(SIGSEGV, nullptr, &after), true) &&
                               after.sa_sigaction == ours.sa_sigaction;
            fprintf(stderr, "restored=%d secondRefused=%d reinstalled=%d\n", restored,
                    secondRefused, reinstalled);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "restored=1 secondRefused=1 reinstalled=1");
}

// ---- Type names and formatted fatal errors -----------------------------------------------------

TEST(ErrorTypes, DisplayNames) {
    const std::pair<EErrorType, const char*> names[] = {
        {ERROR_TYPE_ASSERTION, "Assertion"},       {ERROR_TYPE_DEADLOCK, "Deadlock"},
        {ERROR_TYPE_EXCEPTION, "Exception"},       {ERROR_TYPE_FATAL, "Fatal"},
        {ERROR_TYPE_MEM_LEAK, "Mem Leak"},         {ERROR_TYPE_OUT_OF_MEMORY, "Out of Memory"},
        {ERROR_TYPE_LOGGING_THREADS, "Logging Threads"}, {ERROR_TYPE_HANDLE_LEAK, "Handle Leak"},
    };
    for (const auto& [type, name] : names)
        EXPECT_STREQ(ErrGetTypeName(type), name) << type;
    static_assert(ERROR_TYPES == 8);
}

TEST(ErrorFatalF, FormatsIntoAFatalErrorOf255Characters) {
    UseCapture(1, ERROR_ASSERT_EXCEPTION);
    try {
        ErrorFatalF("Net/Wsa.cpp", 40, "WSAStartup %#x", 0x2742u);
    } catch (const ErrorRaised& e) {
        ErrorHandleException(e.pointers);
    }
    std::string longText(400, 'x');
    try {
        ErrorFatalF("Net/Wsa.cpp", 41, "%s!", longText.c_str());
    } catch (const ErrorRaised& e) {
        ErrorHandleException(e.pointers);
    }
    ASSERT_EQ(g_captured.size(), 2u);
    EXPECT_EQ(g_captured[0].type, ERROR_TYPE_FATAL);
    EXPECT_EQ(g_captured[0].message, "WSAStartup 0x2742");
    EXPECT_EQ(g_captured[0].file, "Net/Wsa.cpp");
    EXPECT_EQ(g_captured[0].line, 40u);
    EXPECT_FALSE(g_captured[0].hasDescription);
    EXPECT_EQ(g_captured[1].message, std::string(255, 'x'));
}

// ---- Default report handler ----------------------------------------------------------------------

namespace {

class CScopedTimeZone {
public:
    explicit CScopedTimeZone(const char* tz) {
        const char* old = getenv("TZ");
        m_had = old != nullptr;
        if (old)
            m_old = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~CScopedTimeZone() {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    std::string m_old;
};

class CDataDirectoryGuard {
public:
    CDataDirectoryGuard() { ExeGetDirectory(EXE_MAX_PATH, m_saved); }
    ~CDataDirectoryGuard() { ExeSetDirectory(m_saved); }

private:
    wchar m_saved[EXE_MAX_PATH];
};

}  // namespace

TEST(ErrorDefaultHandler, AppendsARecordToZantrelLogInTheDataDirectory) {
    Testing::CTempDir dir;
    CDataDirectoryGuard savedDirectory;
    ASSERT_TRUE(ExeSetDirectory((dir.SystemPath() + u"\\Data").c_str()));
    CScopedTimeZone zone("UTC0");
    tm when = {};
    when.tm_year = 2024 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 5;
    when.tm_hour = 7;
    when.tm_min = 8;
    when.tm_sec = 9;
    Testing::CFakeClock clock(1000000000ull, i64(timegm(&when)) * 1000000000ll + 999);

    ErrorResetForTests();
    ErrorSetHandlers(PlatformDefaultErrorReportHandler, nullptr, ERROR_ASSERT_BREAK, 0);
    ErrorSetBreakHookForTests(RecordBreak);
    g_breaks.clear();
    ErrorFatalF("Game/Foo.cpp", 42, "Bad value %d in %s", 7, "table");
    ErrorReport(ERROR_TYPE_DEADLOCK, "Second", nullptr, 9, nullptr, nullptr, "a description");
    // The default handler answers 0: behaviour 1 then breaks with {1}.
    EXPECT_EQ(g_breaks, (std::vector<u32>{1, 1}));

    std::string app = program_invocation_short_name;
    EXPECT_EQ(dir.ReadFile("Data/Zantrel.log"),
              "App: " + app +
                  "\r\nFatal error (3): Bad value 7 in table\r\nWhen: 3/5/2024 07:08:09\r\n"
                  "File: Game/Foo.cpp(42)\r\n\r\n"
                  "App: " + app +
                  "\r\nFatal error (1): Second\r\nWhen: 3/5/2024 07:08:09\r\n"
                  "File: " + ERROR_CORE_FILE + "(9)\r\na description\r\n");
}

TEST(ErrorDefaultHandler, RecordIsCutAt1024BytesAndAFailedOpenStillAnswers) {
    Testing::CTempDir dir;
    CDataDirectoryGuard savedDirectory;
    ASSERT_TRUE(ExeSetDirectory(dir.SystemPath().c_str()));
    ErrorResetForTests();
    ErrorSetHandlers(PlatformDefaultErrorReportHandler, nullptr, ERROR_ASSERT_BREAK, 0);
    ErrorSetBreakHookForTests(RecordBreak);
    g_breaks.clear();
    std::string longText(3000, 'd');
    ErrorReport(ERROR_TYPE_FATAL, "long", "f.cpp", 1, nullptr, nullptr, longText.c_str());
    std::string text = dir.ReadFile("Zantrel.log");
    EXPECT_EQ(text.size(), 1023u);
    EXPECT_EQ(text.compare(0, 5, "App: "), 0);
    EXPECT_EQ(text.back(), 'd');

    // A folder in the log's place: nothing is written, the answer is still 0.
    Testing::CTempDir other;
    ASSERT_TRUE(ExeSetDirectory(other.SystemPath().c_str()));
    ASSERT_EQ(mkdir(other.File("Zantrel.log").c_str(), 0755), 0);
    ErrorReport(ERROR_TYPE_FATAL, "lost", "f.cpp", 2, nullptr, nullptr, nullptr);
    EXPECT_EQ(g_breaks, (std::vector<u32>{1, 1}));
}
