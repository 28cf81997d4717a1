// The main of every test program: the error core as the client runs it, reports captured.
#include "Testing/Testing.h"

namespace {

class CErrorCoreReset : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { Testing::ResetErrorCore(); }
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
