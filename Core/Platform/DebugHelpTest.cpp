#include "Core/Platform/DebugHelp.h"
#include "Core/Platform/Platform.h"
#include "Core/Platform/Testing/DebugHelpTesting.h"
#include "Testing/Testing.h"

#include <gmock/gmock.h>

#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

u32 Tid() {
    return u32(syscall(SYS_gettid));
}

// A record made by hand, as the error core would hand it over.
class CTestRecord final : public IErrorInfo {
public:
    EErrorType type = ERROR_TYPE_EXCEPTION;
    const char* message = "Exception";
    const char* file = "Core/Some/File.cpp";
    u32 line = 42;
    const char* description = nullptr;
    ErrorExceptionRecord exception = {};
    ErrorCpuContext context = {};
    ErrorExceptionPointers pointers = {&exception, &context};
    bool hasCaller = false;
    ErrorCallerContext caller = {};
    u32 id = Tid();
    const wchar* name = u"Main";
    ErrorContextProc proc = nullptr;

    EErrorType GetType() const override { return type; }
    const char* GetMessage() const override { return message; }
    const char* GetFile() const override { return file; }
    u32 GetLine() const override { return line; }
    const char* GetDescription() const override { return description; }
    const ErrorExceptionPointers* GetExceptionPointers() const override { return &pointers; }
    const ErrorCallerContext* GetCallerContext() const override {
        return hasCaller ? &caller : nullptr;
    }
    u32 GetThreadCount() const override { return 1; }
    const wchar* GetThreadName(u32) const override { return name; }
    bool IsThreadDeadlocked(u32) const override { return false; }
    u32 GetThreadId(u32) const override { return id; }
    const ErrorCpuContext* GetThreadContext(u32) const override { return &context; }
    ErrorContextProc GetContextProc() const override { return proc; }
};

struct ReportText {
    std::string text;
    explicit ReportText(IErrorInfo* record, const char* errorLog = "") {
        CDebugReport* report = DebugReportCreate(record, errorLog);
        if (report)
            text = report->Text();
        DebugReportRelease(report);
    }
};

class DebugReport : public ::testing::Test {
protected:
    void SetUp() override {
        ErrSettingsReset();
        DebugReportSetCommandLine(u"-windowed", true);
        DebugReportSetTimeZone(true, 0);
    }
    void TearDown() override {
        DebugReportSetCommandLine(nullptr, false);
        ErrSettingsReset();
    }
};

void ProcWritesContext(CDebugReport* report) {
    report->Section("Game Context");
    report->Printf("frame %u\r\n", 7u);
}

}  // namespace

// ---- Sections and text ---------------------------------------------------------------------------

TEST_F(DebugReport, SectionsComeInTheirOrderWithOnlyCrLfLineEnds) {
    Testing::CFakeClock clock;
    ErrSetProgramInfo(38569, 101, 0);
    ErrAddReportSection(u"Device", u"adapter one");
    CTestRecord record;
    record.description = "what happened";
    record.proc = ProcWritesContext;
    static u8 buffer[64];
    record.context.rip = reinterpret_cast<u64>(&ProcWritesContext);
    record.context.rsp = reinterpret_cast<u64>(buffer);
    ReportText r(&record, "an error line\r\n");
    const char* order[] = {
        "*--> Crash <--*\r\nException: ", "App: ", "Pid: ", "Cmdline: -windowed\r\n",
        "BaseAddr: ", "ProgramId: 101\r\n", "Build: 38569\r\n", "When: ", "Uptime: ",
        "Flags: 0\r\n\r\n", "*--> System <--*\r\nName: ", "IpAddr: ", "Processors: ",
        "OSVersion: Linux ", "*--> System Memory <--*\r\nPhysical: ", "CommitTotal: ",
        "*--> Process Memory <--*\r\nPrivate: ", "*--> Game Context <--*\r\nframe 7\r\n",
        "[Stack walker is ", "*--> Main Thread ", "*--> Trace <--*", "*--> Thread registers <--*",
        "*--> Code <--*", "*--> Stack <--*", "*--> Error Logs <--*\r\nan error line\r\n",
        "*--> Description <--*\r\nwhat happened\r\n", "*--> Device <--*\r\nadapter one\r\n"};
    size_t at = 0;
    for (const char* part : order) {
        size_t found = r.text.find(part, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part << "\n"
                                            << r.text;
        at = found;
    }
    for (size_t i = 0; i < r.text.size(); ++i) {
        if (r.text[i] == '\n') {
            ASSERT_TRUE(i > 0 && r.text[i - 1] == '\r') << "lone line feed at " << i;
        }
    }
}

TEST_F(DebugReport, LoneLineFeedBecomesASpaceAndAFullReportDropsTextSilently) {
    CDebugReport* report = DebugReportAllocate(4096);
    ASSERT_NE(report, nullptr);
    report->Printf("a\nb\r\n%s\n", "c");
    EXPECT_STREQ(report->Text(), "a b\r\nc ");
    // The first added byte counts as having no carriage return before it.
    report->Printf("\r");
    report->Printf("\nd");
    EXPECT_STREQ(report->Text(), "a b\r\nc \r d");
    std::string line(100, 'x');
    for (int i = 0; i < 100; ++i)
        report->Printf("%s\r\n", line.c_str());
    EXPECT_EQ(report->Length(), report->Capacity() - 1);
    EXPECT_EQ(strlen(report->Text()), report->Length());
    report->Section("More");
    EXPECT_EQ(report->Length(), report->Capacity() - 1);
    DebugReportRelease(report);
}

TEST_F(DebugReport, TypeLineByRecordType) {
    struct Case {
        EErrorType type;
        u32 code;
        u64 kind;
        const char* start;
    };
    const Case cases[] = {
        {ERROR_TYPE_ASSERTION, 0, 0, "Assertion: x < 3 \r\nFile: Core/Some/File.cpp(42)\r\n"},
        {ERROR_TYPE_DEADLOCK, 0, 0, "x < 3, \r\n"},
        {ERROR_TYPE_EXCEPTION, ERROR_CODE_ACCESS_VIOLATION, 0,
         "x < 3: c0000005  \r\nMemory at address 0000000000000010 could not be read\r\n"},
        {ERROR_TYPE_EXCEPTION, ERROR_CODE_ACCESS_VIOLATION, 1,
         "x < 3: c0000005  \r\nMemory at address 0000000000000010 could not be written\r\n"},
        {ERROR_TYPE_EXCEPTION, ERROR_CODE_INT_DIVIDE_BY_ZERO, 0, "x < 3: c0000094  \r\nApp: "},
        {ERROR_TYPE_OUT_OF_MEMORY, 0, 0, "OOM: x < 3, \r\n"},
        {ERROR_TYPE_MEM_LEAK, 0, 0, "Memory Leak: x < 3, \r\n"},
        {ERROR_TYPE_HANDLE_LEAK, 0, 0, "Handle Leak: x < 3, \r\n"},
        {ERROR_TYPE_FATAL, 0, 0, "Fatal Error: x < 3, \r\n"},
        {ERROR_TYPE_LOGGING_THREADS, 0, 0, "Fatal Error: x < 3, \r\n"},
    };
    for (const Case& k : cases) {
        CTestRecord record;
        record.type = k.type;
        record.message = "x < 3";
        record.exception.code = k.code;
        record.exception.paramCount = 2;
        record.exception.params[0] = k.kind;
        record.exception.params[1] = 0x10;
        ReportText r(&record);
        EXPECT_THAT(r.text, StartsWith(std::string("*--> Crash <--*\r\n") + k.start));
    }
    ErrSetFlags(ERR_FLAG_COMPAT_LAYER);
    ErrSetMacOsVersion(10, 6, 64);
    CTestRecord record;
    record.type = ERROR_TYPE_FATAL;
    record.message = "m";
    ReportText r(&record);
    EXPECT_THAT(r.text, StartsWith("*--> Crash <--*\r\nFatal Error: m, (Transgaming)\r\n"));
    EXPECT_THAT(r.text, HasSubstr("OSVersion: Mac OS 10.6 (64 bit)\r\n"));
}

TEST_F(DebugReport, WhenHasALocalPartOnlyWithABias) {
    // 2027-01-15T08:00:00Z.
    Testing::CFakeClock clock(1000000000ull, 1800000000ll * 1000000000ll);
    struct Case {
        i64 offset;
        const char* line;
    };
    const Case cases[] = {
        {0, "When: 2027-01-15T08:00:00Z\r\n"},
        {3600, "When: 2027-01-15T08:00:00Z 2027-01-15T09:00:00+01:00\r\n"},
        {-5 * 3600 - 1800, "When: 2027-01-15T08:00:00Z 2027-01-15T02:30:00-05:30\r\n"},
    };
    for (const Case& k : cases) {
        DebugReportSetTimeZone(true, k.offset);
        CTestRecord record;
        EXPECT_THAT(ReportText(&record).text, HasSubstr(k.line));
    }
    DebugReportSetTimeZone(false, 3600);
    CTestRecord record;
    EXPECT_THAT(ReportText(&record).text, HasSubstr("When: 2027-01-15T08:00:00Z\r\n"));
}

// ---- Command line ------------------------------------------------------------------------------

TEST(DebugReportCmdline, SecretsAreMaskedInEverySwitchSyntax) {
    struct Case {
        const char16_t* line;
        const char16_t* masked;
    };
    const Case cases[] = {
        {u"-password hunter2 -windowed", u"-password ******** -windowed"},
        {u"/password hunter2", u"/password ********"},
        {u"-password=hunter2 -x", u"-password=******** -x"},
        {u"-password:hunter2", u"-password:********"},
        {u"-passwordhunter2", u"-password********"},
        {u"-PassWord \"hunter 2\" -nosound", u"-PassWord ******** -nosound"},
        {u"-password=\"hunter 2\"", u"-password=********"},
        {u"-token abc -tokenpassword def", u"-token ******** -tokenpassword ********"},
        {u"-tokenpassword=def", u"-tokenpassword=********"},
        {u"-nosoundpassword=abc", u"-nosoundpassword=********"},
        {u"-password+x hunter2", u"-password******** ********"},
        {u"-password -windowed", u"-password ********"},
        {u"-password", u"-password"},
        {u"-password=", u"-password="},
        {u"-lang 2 @resp.txt # -password x", u"-lang 2 @resp.txt # -password ********"},
        {u"password hunter2", u"password hunter2"},
        {u"", u""},
    };
    for (const Case& k : cases) {
        wchar out[256];
        u32 n = DebugReportMaskCommandLine(k.line, out, 256);
        EXPECT_EQ(Testing::Utf8(out), Testing::Utf8(k.masked)) << Testing::Utf8(k.line);
        EXPECT_EQ(n, std::u16string(out).size());
    }
    // A short buffer is cut and terminated.
    wchar small[8];
    DebugReportMaskCommandLine(u"-password hunter2", small, 8);
    EXPECT_EQ(Testing::Utf8(small), "-passwo");
}

TEST_F(DebugReport, CmdlineLineShowsTheMaskedCommandLine) {
    DebugReportSetCommandLine(u"-user bob -password hunter2 -token=t0k3n", true);
    CTestRecord record;
    std::string text = ReportText(&record).text;
    EXPECT_THAT(text, HasSubstr("Cmdline: -user bob -password ******** -token=********\r\n"));
    EXPECT_THAT(text, Not(HasSubstr("hunter2")));
    EXPECT_THAT(text, Not(HasSubstr("t0k3n")));
}

TEST(DebugReportCmdlineDeathTest, OwnCommandLineIsReadWithoutTheProgramPath) {
    // The process's own arguments: the test program's, which gtest gave it.
    EXPECT_IN_CHILD({
        DebugReportSetCommandLine(nullptr, false);
        CTestRecord record;
        std::string text = ReportText(&record).text;
        size_t at = text.find("Cmdline: ");
        ASSERT_NE(at, std::string::npos);
        std::string line = text.substr(at, text.find("\r\n", at) - at);
        EXPECT_THAT(line, HasSubstr("--gtest_filter="));
        EXPECT_THAT(line, Not(HasSubstr("CorePlatformReportTest ")));
    });
}

// ---- Threads ------------------------------------------------------------------------------------

namespace {

__attribute__((noinline)) u64 CalledFrom() {
    return reinterpret_cast<u64>(__builtin_return_address(0));
}

}  // namespace

TEST_F(DebugReport, CallerContextStartsTheTraceAtTheFailingCallAndLeavesTheRecord) {
    CTestRecord record;
    record.type = ERROR_TYPE_ASSERTION;
    record.message = "value < 3";
    u64 ret = CalledFrom();
    record.hasCaller = true;
    record.caller.pc = ret - 5;
    record.caller.framePointer = reinterpret_cast<u64>(__builtin_frame_address(0));
    record.caller.frame = record.caller.framePointer - 64;
    record.context.rip = 0x1234;
    record.context.rsp = 0x5678;
    record.context.rbp = 0x9abc;
    ErrorCpuContext before = record.context;
    std::string text = ReportText(&record).text;
    char first[64];
    snprintf(first, sizeof(first), "*--> Trace <--*\r\nPc:%016llx ",
             static_cast<unsigned long long>(ret - 5));
    EXPECT_THAT(text, HasSubstr(first));
    // The next frame is this test's caller, found through the frame pointer.
    u64 callerOfTest = reinterpret_cast<u64>(__builtin_return_address(0));
    char second[32];
    snprintf(second, sizeof(second), "\r\nPc:%016llx ", static_cast<unsigned long long>(callerOfTest));
    EXPECT_THAT(text, HasSubstr(second));
    EXPECT_EQ(memcmp(&before, &record.context, sizeof(before)), 0);
    // The failing call lies in the executable itself: no module line.
    EXPECT_THAT(text, Not(HasSubstr("Module: ")));
}

TEST_F(DebugReport, RegisterRowsShowReadableMemoryOnlyAndOverflowShowsNone) {
    alignas(16) static u64 words[16];
    for (u64 i = 0; i < 16; ++i)
        words[i] = 0x1111111111111111ull * (i % 15 + 1);
    // A page that cannot be read.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    CTestRecord record;
    record.context.rbx = reinterpret_cast<u64>(&words[6]);
    record.context.rcx = reinterpret_cast<u64>(page) + 64;
    record.context.rip = reinterpret_cast<u64>(&CalledFrom);
    record.context.rsp = reinterpret_cast<u64>(&words[0]);
    std::string text = ReportText(&record).text;
    char row[128];
    snprintf(row, sizeof(row), "rbx +0 %016llx  %016llx %016llx \r\n",
             static_cast<unsigned long long>(record.context.rbx),
             static_cast<unsigned long long>(words[6]), static_cast<unsigned long long>(words[7]));
    EXPECT_THAT(text, HasSubstr(row));
    EXPECT_THAT(text, HasSubstr("rbx-32 "));
    EXPECT_THAT(text, HasSubstr("rbx+48 "));
    EXPECT_THAT(text.substr(text.find("*--> Thread registers")), Not(HasSubstr("\r\nrcx")));
    char stackRow[128];
    snprintf(stackRow, sizeof(stackRow), "*--> Stack <--*\r\n%016llx  %016llx %016llx ",
             static_cast<unsigned long long>(record.context.rsp),
             static_cast<unsigned long long>(words[0]), static_cast<unsigned long long>(words[1]));
    EXPECT_THAT(text, HasSubstr(stackRow));
    munmap(page, 4096);

    record.exception.code = ERROR_CODE_STACK_OVERFLOW;
    std::string overflow = ReportText(&record).text;
    EXPECT_THAT(overflow, HasSubstr("*--> Trace <--*"));
    EXPECT_THAT(overflow, Not(HasSubstr("Thread registers")));
    EXPECT_THAT(overflow, Not(HasSubstr("*--> Code <--*")));
    EXPECT_THAT(overflow, Not(HasSubstr("*--> Stack <--*")));
}

TEST(DebugHelp, ReadMemoryStopsAtTheFirstUnreadablePage) {
    long page = sysconf(_SC_PAGESIZE);
    u8* two = static_cast<u8*>(mmap(nullptr, size_t(page) * 2, PROT_READ | PROT_WRITE,
                                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(two, MAP_FAILED);
    memset(two, 0xAB, size_t(page));
    mprotect(two + page, size_t(page), PROT_NONE);
    u8 out[64];
    EXPECT_EQ(DebugHelpReadMemory(reinterpret_cast<u64>(two + page - 16), out, 64), 16u);
    EXPECT_EQ(out[15], 0xAB);
    EXPECT_EQ(DebugHelpReadMemory(reinterpret_cast<u64>(two + page), out, 64), 0u);
    EXPECT_EQ(DebugHelpReadMemory(0, out, 8), 0u);
    munmap(two, size_t(page) * 2);
}

// ---- Settings and the error-log ring ------------------------------------------------------------

TEST(ErrSettings, NamesAreNarrowedAndCutAndSectionsAccumulate) {
    ErrSettingsReset();
    ErrSetAppName(u"Ov2\u00e9.exe");
    EXPECT_STREQ(ErrGetAppName(), "Ov2?.exe");
    std::u16string longName(300, u'a');
    ErrSetReportAddress(longName.c_str());
    EXPECT_EQ(strlen(ErrGetReportAddress()), 127u);
    EXPECT_EQ(ErrGetReportSections(), nullptr);
    ErrAddReportSection(u"One", u"1");
    std::u16string big(600, u'b');
    ErrAddReportSection(u"Two", big.c_str());
    std::string sections = ErrGetReportSections();
    EXPECT_THAT(sections, StartsWith("*--> One <--*\r\n1\r\n*--> Two <--*\r\nbbb"));
    EXPECT_EQ(sections.size(), 19u + 16u + 600u);
    ErrSettingsReset();
}

TEST(ErrLogRing, LongLinesAreCutAndTheRingKeepsTheNewestBytes) {
    ErrSettingsReset();
    // A line over 2,046 bytes keeps 1,021 bytes of text and its line end.
    std::u16string huge(3000, u'x');
    ErrLogCollector(huge.c_str());
    char ring[ERR_LOG_RING_BYTES + 16];
    EXPECT_EQ(ErrGetErrorLog(ring, sizeof(ring)), 1023u);
    EXPECT_EQ(std::string(ring), std::string(1021, 'x') + "\r\n");
    ErrLogCollector(u"second line");
    ErrLogCollector(huge.c_str());
    // 1023 + 13 + 1023 bytes: the oldest bytes go so that 2,047 and the terminator fit.
    u32 n = ErrGetErrorLog(ring, sizeof(ring));
    EXPECT_EQ(n, ERR_LOG_RING_BYTES - 1);
    std::string text(ring);
    EXPECT_EQ(text.substr(text.size() - 1023), std::string(1021, 'x') + "\r\n");
    EXPECT_NE(text.find("second line\r\n"), std::string::npos);
    // A short destination gets a cut, terminated copy.
    char small[5];
    EXPECT_EQ(ErrGetErrorLog(small, sizeof(small)), 4u);
    EXPECT_EQ(small[4], 0);
    ErrSettingsReset();
}

TEST(ErrLogRing, ManyThreadsLeaveWholeLinesInTheRing) {
    ErrSettingsReset();
    constexpr int THREADS = 8;
    constexpr int LINES = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < LINES; ++i) {
                // Each line holds its thread's letter only, so that a torn line shows.
                std::u16string line(20 + (i % 40), char16_t(u'a' + t));
                ErrLogCollector(line.c_str());
            }
        });
    for (std::thread& t : threads)
        t.join();
    char ring[ERR_LOG_RING_BYTES];
    u32 n = ErrGetErrorLog(ring, sizeof(ring));
    EXPECT_GE(n, ERR_LOG_RING_BYTES - 64);
    std::string text(ring, n);
    // Every whole line after the first (which may be cut) is one thread's letter, repeated.
    size_t at = text.find("\r\n") + 2;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        std::string line = text.substr(at, end - at);
        ASSERT_GE(line.size(), 20u);
        EXPECT_EQ(line, std::string(line.size(), line[0]));
        at = end + 2;
    }
    ErrSettingsReset();
}

// ---- Appending to a file -----------------------------------------------------------------------

TEST_F(DebugReport, AppendToFileTakesRelativeNamesInTheDataDirectory) {
    Testing::CTempDir dir;
    wchar old[EXE_MAX_PATH];
    ExeGetDirectory(EXE_MAX_PATH, old);
    ASSERT_TRUE(ExeSetDirectory(dir.SystemPath().c_str()));
    CDebugReport* report = DebugReportAllocate(4096);
    report->Printf("first\r\n");
    EXPECT_TRUE(DebugReportAppendToFile(report, u"Zantrel.log"));
    EXPECT_TRUE(DebugReportAppendToFile(report, u"Zantrel.log"));
    EXPECT_EQ(dir.ReadFile("Zantrel.log"), "first\r\nfirst\r\n");
    EXPECT_TRUE(DebugReportAppendToFile(report, (dir.SystemPath() + u"\\Other.log").c_str()));
    EXPECT_EQ(dir.ReadFile("Other.log"), "first\r\n");
    EXPECT_FALSE(DebugReportAppendToFile(report, u"no\\such\\folder\\x.log"));
    DebugReportRelease(report);
    ExeSetDirectory(old);
}
