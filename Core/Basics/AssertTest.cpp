// The assertion entry and its sink: what a sink receives, the default that stops the process when
// no error core is there, and the allocator's failure and exit sinks.
#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <string>

#include <sys/wait.h>

namespace {

struct SeenAssert {
    std::string expression;
    std::string file;
    u32 line = 0;
    AssertCallSite site{};
    int count = 0;
};
SeenAssert s_seen;

void RecordingSink(const char* expression, const char* file, u32 line, const AssertCallSite& site) {
    s_seen.expression = expression;
    s_seen.file = file;
    s_seen.line = line;
    s_seen.site = site;
    ++s_seen.count;
}

// Restores the error core's sinks, which every test program starts with.
class AssertSinkTest : public ::testing::Test {
protected:
    void SetUp() override { s_seen = {}; }
    void TearDown() override { ErrorInstall(); }
};

u32 s_assertLine = 0;

__attribute__((noinline)) void AssertsOnce(bool fail) {
    s_assertLine = __LINE__ + 1;
    ASSERT(!fail);
}

// The process ended on the trap, or on the error core's report of it (its crash capture takes
// the signal in test programs).
bool Stopped(int status) {
    return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
}

}  // namespace

TEST_F(AssertSinkTest, TheSinkGetsTheTextTheRootRelativeFileTheLineAndTheCallSite) {
    AssertSetSink(RecordingSink);
    AssertsOnce(true);
    const u32 line = s_assertLine;
    AssertsOnce(false);
    ASSERT_EQ(s_seen.count, 1);
    EXPECT_EQ(s_seen.expression, "!fail");
    EXPECT_EQ(s_seen.file, "Core/Basics/AssertTest.cpp");
    EXPECT_EQ(s_seen.line, line);
    // The call site lies inside the asserting function and its frames on this thread's stack.
    const u64 fn = reinterpret_cast<u64>(&AssertsOnce);
    EXPECT_GT(s_seen.site.pc, fn);
    EXPECT_LT(s_seen.site.pc, fn + 256);
    int local = 0;
    const u64 here = reinterpret_cast<u64>(&local);
    EXPECT_LT(s_seen.site.frame, here);
    EXPECT_GT(s_seen.site.framePointer, s_seen.site.frame);
}

TEST_F(AssertSinkTest, WithoutASinkTheReportGoesToStandardErrorAndTheProcessStops) {
    EXPECT_EXIT(
        {
            AssertSetSink(nullptr);
            AssertsOnce(true);
            _exit(0);  // not reached: the default sink traps
        },
        Stopped, "AssertTest.cpp\\([0-9]+\\): Assertion failed: !fail");
}

TEST_F(AssertSinkTest, StopAssertionTrapsEvenWhenTheSinkReturns) {
    AssertSetSink(RecordingSink);
    EXPECT_EXIT(
        {
            ASSERT_OR_STOP(false, "index < count");
            _exit(0);
        },
        Stopped, "");
}

TEST_F(AssertSinkTest, AFailedAllocationGoesToTheFailureSink) {
    EXPECT_EXIT(
        {
            MemSetSinks(
                [](const char* text) {
                    fprintf(stderr, "sink: %s\n", text);
                    _exit(3);
                },
                nullptr);
            AssertSetSink(RecordingSink);  // the limit's assertion returns
            MemAlloc(MAX_ALLOC);
        },
        ::testing::ExitedWithCode(3), "sink: Heap, bytes=2147483647");
}

TEST_F(AssertSinkTest, TheExitSinkRunsOnceAtProcessExit) {
    EXPECT_EXIT(
        {
            MemSetSinks(nullptr, [] { fprintf(stderr, "exit sink\n"); });
            exit(0);
        },
        ::testing::ExitedWithCode(0), "^exit sink\n$");
}
