#include "Tools/CrashDump/CrashDump.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/DebugHelp.h"
#include "Core/Platform/Error.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Platform.h"
#include "Core/Platform/Thread.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Engine/Error/Err.h"
#include "Engine/Error/ErrDump.h"
#include "Testing/Testing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

using ::testing::HasSubstr;
using Testing::CTempDir;

extern "C" char ovDumpNullWriteSite[];

namespace {

__attribute__((noinline, noclone)) void DumpNullWrite() {
    asm volatile(
        ".globl ovDumpNullWriteSite\n\t.hidden ovDumpNullWriteSite\n"
        "ovDumpNullWriteSite:\n\tmovl $1, (%0)"
        :
        : "r"(u64(0x10))
        : "memory");
}

volatile u64 g_dumpNever = ~0ull;

__attribute__((noinline)) u64 DumpRecurse(u64 depth) {
    volatile u8 pad[512];
    pad[0] = u8(depth);
    if (depth == g_dumpNever)
        return 0;
    return DumpRecurse(depth + 1) + pad[0];
}

__attribute__((noinline, noclone)) void DumpFailingAssertion() {
    volatile int x = 5;
    ASSERT(x < 3);
}

// The child side: the client's handler writing into the temporary data directory, no dialog.
// A death test's child runs the test again from its start: both sides find the data directory
// through the environment, made by the parent.
class CCrashDir {
public:
    CCrashDir() {
        if (const char* shared = getenv("OV_CRASH_TEST_DIR")) {
            m_path = shared;
        } else {
            m_temp.emplace();
            m_path = m_temp->Path();
            setenv("OV_CRASH_TEST_DIR", m_path.c_str(), 1);
        }
    }
    ~CCrashDir() {
        if (m_temp)
            unsetenv("OV_CRASH_TEST_DIR");
    }
    // A fresh sub-directory per case (the parent empties it before the child runs).
    std::string Case(const std::string& name) const {
        std::string dir = m_path + "/" + name;
        if (m_temp) {
            std::filesystem::remove_all(dir);
            std::filesystem::create_directories(dir);
        }
        return dir;
    }
    static std::string ReadFile(const std::string& dir, const char* name) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::optional<CTempDir> m_temp;
    std::string m_path;
};

void AsTheClient(const std::string& dir, u32 assertBehavior = ERROR_ASSERT_EXCEPTION) {
    wchar system[1024];
    ASSERT_TRUE(PosixPathToSystem(dir.c_str(), system, 1024));
    ASSERT_TRUE(ExeSetDirectory(system));
    ErrSetFlags(ERR_FLAG_NO_REPORT);
    ErrorResetForTests();
    ErrInstallHandlers();
    if (assertBehavior != ERROR_ASSERT_EXCEPTION) {
        ErrorResetForTests();
        ErrorSetHandlers(ErrReportHandler, ErrLogCollector, assertBehavior, ERROR_EXCEPT_DEFAULT);
    }
}

void Dying(const std::function<void()>& statement) {
    try {
        statement();
    } catch (const ErrorRaised& raised) {
        ErrorRaiseUnhandled(raised);
    }
    _exit(0);
}

struct ReadBack {
    std::string bytes;
    CrashDump dump;
    bool valid = false;
    const CrashDumpThread* failing = nullptr;
};

void ReadDump(const std::string& dir, ReadBack* out) {
    out->bytes = CCrashDir::ReadFile(dir, "Crash.dmp");
    out->valid = CrashDumpRead(reinterpret_cast<const u8*>(out->bytes.data()),
                               u32(out->bytes.size()), &out->dump);
    for (u32 i = 0; i < out->dump.threads.Count(); ++i)
        if (out->dump.threads[i].flags & ERR_DUMP_THREAD_FAILING)
            out->failing = &out->dump.threads[i];
}

// Where an address lies in its file: the child that wrote the dump loaded it elsewhere.
u64 OwnOffset(const void* address) {
    Dl_info info = {};
    if (!dladdr(address, &info))
        return 0;
    return reinterpret_cast<u64>(address) - reinterpret_cast<u64>(info.dli_fbase);
}

u64 DumpOffset(const CrashDump& dump, u64 address) {
    for (u32 i = 0; i < dump.modules.Count(); ++i)
        if (address >= dump.modules[i].base && address < dump.modules[i].end)
            return address - dump.modules[i].base;
    return ~0ull;
}

// The program built beside this test.
std::string ToolPath() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string path(self, n > 0 ? size_t(n) : 0);
    return path.substr(0, path.rfind('/')) + "/CrashDump";
}

std::string RunTool(const std::string& args) {
    std::string command = ToolPath() + " " + args + " 2>&1";
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char block[4096];
        size_t n;
        while ((n = fread(block, 1, sizeof(block), pipe)) > 0)
            text.append(block, n);
        pclose(pipe);
    }
    return text;
}

}  // namespace

TEST(CrashCaptureDeathTest, NullWriteLeavesTheLogLineAndADumpTheToolReads) {
    CCrashDir root;
    std::string dir = root.Case("null");
    EXPECT_EXIT(
        {
            AsTheClient(dir);
            Dying(DumpNullWrite);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_THAT(CCrashDir::ReadFile(dir, "Zantrel.log"),
                HasSubstr("Exception: c0000005  \r\nMemory at address 0000000000000010 could "
                          "not be written\r\n"));
    ReadBack r;
    ReadDump(dir, &r);
    ASSERT_TRUE(r.valid);
    ASSERT_TRUE(r.dump.hasException);
    EXPECT_EQ(r.dump.exception.code, ERROR_CODE_ACCESS_VIOLATION);
    EXPECT_EQ(r.dump.exception.signal, SIGSEGV);
    EXPECT_EQ(r.dump.exception.faultAddress, 0x10u);
    ASSERT_NE(r.failing, nullptr);
    EXPECT_TRUE(r.failing->flags & ERR_DUMP_THREAD_REGISTERS);
    const u64 site = OwnOffset(ovDumpNullWriteSite);
    EXPECT_EQ(DumpOffset(r.dump, r.failing->registers[0]), site);
    ASSERT_GT(r.failing->traceCount, 1u);
    EXPECT_EQ(DumpOffset(r.dump, r.dump.trace[r.failing->traceFirst]), site);
    EXPECT_GT(r.dump.modules.Count(), 0u);
    EXPECT_GT(r.dump.memory.Count(), 0u);
    EXPECT_THAT(std::string(r.dump.maps.text, r.dump.maps.bytes), HasSubstr("[stack]"));

    // The tool prints the failure and resolves the failing frame to its function.
    std::string printed = RunTool(dir + "/Crash.dmp");
    EXPECT_THAT(printed, HasSubstr("Code: C0000005\nSignal: 11 code"));
    EXPECT_THAT(printed, HasSubstr("Fault address: 0000000000000010\n"));
    EXPECT_THAT(printed, HasSubstr("DumpNullWrite"));
    EXPECT_THAT(printed, HasSubstr("(failing)"));
}

TEST(CrashCaptureDeathTest, StackOverflowOnAThreadIsReportedWithoutRegisterParts) {
    CCrashDir root;
    std::string dir = root.Case("overflow");
    EXPECT_EXIT(
        {
            AsTheClient(dir);
            // The project's threads get the alternate signal stack an overflow needs.
            ThreadCreate([](IThreadContext*, void*) -> u32 { return u32(DumpRecurse(0)); },
                         nullptr, u"Overflowing");
            // The report ends the process long before this (signals of the report wake sleep).
            for (time_t end = time(nullptr) + 60; time(nullptr) < end;)
                sleep(1);
            _exit(0);
        },
        ::testing::ExitedWithCode(1), "");
    std::string log = CCrashDir::ReadFile(dir, "Zantrel.log");
    EXPECT_THAT(log, HasSubstr("Exception: c00000fd"));
    EXPECT_THAT(log, HasSubstr("*--> Trace <--*"));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("Thread registers")));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("*--> Stack <--*")));
    ReadBack r;
    ReadDump(dir, &r);
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.dump.exception.code, ERROR_CODE_STACK_OVERFLOW);
    // The failing thread is the worker, not the main thread (whose id is the process's).
    ASSERT_NE(r.failing, nullptr);
    EXPECT_GT(r.dump.threads.Count(), 1u);
    EXPECT_GT(r.failing->traceCount, 0u);
}

TEST(CrashCaptureDeathTest, AssertionUnderEveryBehaviourStartsTheDumpAtTheFailingCall) {
    CCrashDir root;
    for (u32 behavior : {u32(ERROR_ASSERT_TERMINATE), u32(ERROR_ASSERT_EXCEPTION)}) {
        SCOPED_TRACE(behavior);
        std::string dir = root.Case("assert" + std::to_string(behavior));
        EXPECT_EXIT(
            {
                AsTheClient(dir, behavior);
                Dying(DumpFailingAssertion);
            },
            ::testing::ExitedWithCode(1), "");
        EXPECT_THAT(CCrashDir::ReadFile(dir, "Zantrel.log"), HasSubstr("Assertion: x < 3 \r\nFile: "));
        ReadBack r;
        ReadDump(dir, &r);
        ASSERT_TRUE(r.valid);
        EXPECT_EQ(r.dump.exception.type, u32(ERROR_TYPE_ASSERTION));
        EXPECT_EQ(std::string(r.dump.exception.message.text, r.dump.exception.message.bytes),
                  "x < 3");
        // The failing call, not the error core.
        u64 site = DumpOffset(r.dump, r.dump.exception.exceptionAddress);
        u64 fn = OwnOffset(reinterpret_cast<const void*>(&DumpFailingAssertion));
        EXPECT_GE(site, fn);
        EXPECT_LT(site, fn + 256);
        ASSERT_NE(r.failing, nullptr);
        EXPECT_EQ(r.failing->registers[0], r.dump.exception.exceptionAddress);
    }
}

TEST(CrashCaptureDeathTest, OutOfMemoryAndHandleLeakEachWriteTheirTypeLine) {
    CCrashDir root;
    struct Case {
        EErrorType type;
        const char* line;
    };
    const Case cases[] = {
        {ERROR_TYPE_OUT_OF_MEMORY, "OOM: heap exhausted, "},
        {ERROR_TYPE_HANDLE_LEAK, "Handle Leak: heap exhausted, "},
    };
    // A handle leak is kept and reported at exit.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        std::string dir = root.Case("fatal" + std::to_string(u32(k.type)));
        EXPECT_EXIT(
            {
                AsTheClient(dir);
                Dying([&] {
                    ErrorFatal(k.type, "heap exhausted", __FILE__, __LINE__, nullptr);
                    ErrorShutdown();
                });
            },
            ::testing::ExitedWithCode(1), "");
        EXPECT_THAT(CCrashDir::ReadFile(dir, "Zantrel.log"), HasSubstr(k.line));
        ReadBack r;
        ReadDump(dir, &r);
        ASSERT_TRUE(r.valid);
        EXPECT_EQ(r.dump.exception.type, u32(k.type));
    }
}

TEST(CrashCaptureDeathTest, TwoThreadsCrashingAtOnceWriteOneWholeReportEach) {
    CCrashDir root;
    std::string dir = root.Case("two");
    EXPECT_EXIT(
        {
            AsTheClient(dir);
            std::thread a(DumpNullWrite);
            std::thread b(DumpNullWrite);
            a.join();
            b.join();
            _exit(0);
        },
        ::testing::ExitedWithCode(1), "");
    // The first report ends the process; the second thread waits at the gate meanwhile, so the
    // log holds whole reports only and the dump reads back.
    std::string log = CCrashDir::ReadFile(dir, "Zantrel.log");
    EXPECT_EQ(log.find("*--> Crash <--*"), 0u);
    ReadBack r;
    ReadDump(dir, &r);
    EXPECT_TRUE(r.valid);
}

TEST(CrashCaptureDeathTest, CrashWhileAnotherThreadHoldsTheStdioLocksIsStillReported) {
    CCrashDir root;
    std::string dir = root.Case("stdio");
    EXPECT_EXIT(
        {
            AsTheClient(dir);
            // A thread stopped inside the C library holds its stream locks; the report takes none.
            std::atomic<bool> held{false};
            std::thread holder([&] {
                flockfile(stdout);
                flockfile(stderr);
                held.store(true);
                for (;;)
                    pause();
            });
            holder.detach();
            while (!held.load()) {
            }
            Dying(DumpNullWrite);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_THAT(CCrashDir::ReadFile(dir, "Zantrel.log"), HasSubstr("Exception: c0000005"));
    ReadBack r;
    ReadDump(dir, &r);
    EXPECT_TRUE(r.valid);
}

TEST(CrashDumpReader, RejectsBrokenDumpsAndSkipsUnknownChunks) {
    auto u32le = [](u32 v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    const std::string head = std::string("OVCD") + u32le(1);
    const std::string thread = "THRD" + u32le(172 + 16) + std::string(168, '\0') + u32le(2) +
                               std::string(16, '\x11');
    struct Case {
        const char* what;
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"empty", "", false},
        {"wrong magic", std::string("OVCX") + u32le(1), false},
        {"wrong version", std::string("OVCD") + u32le(2), false},
        {"header only", head, true},
        {"unknown chunk", head + "ZZZZ" + u32le(3) + "abc", true},
        {"chunk past the end", head + "ZZZZ" + u32le(4) + "abc", false},
        {"cut chunk header", head + "MAP", false},
        {"short exception", head + "EXCP" + u32le(75) + std::string(75, '\0'), false},
        {"thread with its trace", head + thread, true},
        {"trace past its chunk",
         head + "THRD" + u32le(172 + 8) + std::string(168, '\0') + u32le(2) +
             std::string(8, '\0'),
         false},
        {"memory past its chunk", head + "MEMR" + u32le(12) + std::string(8, '\0') + u32le(1),
         false},
        {"module text past its chunk",
         head + "MODL" + u32le(24) + std::string(16, '\0') + u32le(0) + u32le(9), false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CrashDump dump;
        EXPECT_EQ(CrashDumpRead(reinterpret_cast<const u8*>(k.bytes.data()), u32(k.bytes.size()),
                                &dump),
                  k.valid);
    }
    CrashDump dump;
    std::string bytes = head + thread;
    ASSERT_TRUE(CrashDumpRead(reinterpret_cast<const u8*>(bytes.data()), u32(bytes.size()), &dump));
    ASSERT_EQ(dump.threads.Count(), 1u);
    EXPECT_EQ(dump.threads[0].traceCount, 2u);
    EXPECT_EQ(dump.trace[1], 0x1111111111111111ull);
}

TEST(CrashDumpTool, ExitCodesForUsageUnreadableAndInvalidFiles) {
    CTempDir dir;
    dir.WriteFile("bad.dmp", "not a dump");
    struct Case {
        std::string args;
        int code;
    };
    const Case cases[] = {
        {"", CRASHDUMP_USAGE},
        {dir.File("missing.dmp"), CRASHDUMP_UNREADABLE},
        {dir.File("bad.dmp"), CRASHDUMP_INVALID},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args);
        std::string command = ToolPath() + " " + k.args + " >/dev/null 2>&1";
        int status = system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), k.code);
    }
}
