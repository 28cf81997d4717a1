// The main of every test program: the error core as the client runs it, reports captured.
#include "Testing/Testing.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace Testing {
// Testing.cpp: runs the guard path on a raised assertion that escaped and describes the report it
// made ("\"<condition>\" at <file>:<line>"), leaving the other reports in the list.
std::string DescribeRaised(const ErrorRaised& raised);
}  // namespace Testing

namespace {

class CErrorCoreReset : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { Testing::ResetErrorCore(); }
    // GoogleTest reports an escaping exception from inside its catch-all, so the exception is
    // still at hand here: a failed assertion's text goes beside "Unknown C++ exception".
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (!result.failed() || !strstr(result.message(), "Unknown C++ exception"))
            return;
        const std::exception_ptr escaped = std::current_exception();
        if (!escaped)
            return;
        try {
            std::rethrow_exception(escaped);
        } catch (const ErrorRaised& raised) {
            printf("The exception is a failed assertion: %s\n",
                   Testing::DescribeRaised(raised).c_str());
            fflush(stdout);
        } catch (...) {
        }
    }
    // Nothing a test left behind (a kept handle leak, its handler) reaches the process exit.
    void OnTestEnd(const ::testing::TestInfo&) override { Testing::ResetErrorCore(); }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    ::testing::UnitTest::GetInstance()->listeners().Append(new CErrorCoreReset);
    return RUN_ALL_TESTS();
}
