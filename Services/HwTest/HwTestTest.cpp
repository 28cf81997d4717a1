// Services/HwTest/HwTestTest.cpp
#include "Services/HwTest/HwTest.h"
#include "Services/HwTest/Testing/HwTestTesting.h"

#include "Core/Platform/DebugHelp.h"
#include "Services/Url/Url.h"
#include "Testing/Testing.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>
#include <cstdio>
#include <string>

namespace {

Testing::CFakeClock* s_hwClock = nullptr;

// Each step costs the fake clock one millisecond.
void OneMsPerStep(u32) {
    s_hwClock->AdvanceMs(1);
}

class HwTestFixture : public ::testing::Test {
protected:
    void SetUp() override {
        HwTestReset();
        s_hwClock = &m_clock;
    }
    void TearDown() override {
        HwTestReset();
        s_hwClock = nullptr;
    }
    Testing::CFakeClock m_clock;
};

TEST_F(HwTestFixture, FirstRunAllocatesAndTheFirstEightStepsFill) {
    EXPECT_FALSE(HwTestGetSnapshot().allocated);
    // The clock does not move: ms stays 0 and every run is exactly one step.
    for (u32 i = 1; i <= 8; ++i) {
        ASSERT_TRUE(HwTestRun(5));
        const HwTestSnapshot s = HwTestGetSnapshot();
        EXPECT_TRUE(s.allocated);
        EXPECT_EQ(s.stepsRun, i);
        EXPECT_EQ(s.ms, 0u);
        EXPECT_EQ(s.pass, i < 8 ? 0xFFFFFFFFu : 0u);
        EXPECT_EQ(s.block, i % 8);
    }
    // Page-aligned blocks, each filled with k + 1.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(HwTestBlock(0)) % 4096, 0u);
    for (u32 b = 0; b < HWTEST_BLOCKS; ++b) {
        const double* block = HwTestBlock(b);
        EXPECT_EQ(block[0], 1.0);
        EXPECT_EQ(block[HWTEST_BLOCK_DOUBLES - 1], 65536.0);
    }
    // The ninth step computes on block 0 and matches.
    EXPECT_TRUE(HwTestRun(5));
    EXPECT_EQ(HwTestGetSnapshot().block, 1u);
    EXPECT_EQ(HwTestGetSnapshot().pass, 0u);
}

TEST_F(HwTestFixture, StepsPerRunFollowTheMeasuredRate) {
    HwTestSetStepHook(OneMsPerStep);
    ASSERT_TRUE(HwTestRun(5));  // first run: ms 0, one step of 1 ms
    EXPECT_EQ(HwTestGetSnapshot().steps, 1u);
    EXPECT_EQ(HwTestGetSnapshot().ms, 1u);

    struct Case {
        u32 steps, ms, budget, expectedRun;
    } cases[] = {
        {100, 10, 5, 50},         // 10 steps a millisecond
        {3, 10, 1, 1},            // below one step: still one
        {0x10000000, 0x10000000, 7, 7},  // the product needs 64 bits
    };
    for (const Case& c : cases) {
        HwTestSetCounters(c.steps, c.ms);
        const u32 before = HwTestGetSnapshot().stepsRun;
        ASSERT_TRUE(HwTestRun(c.budget));
        EXPECT_EQ(HwTestGetSnapshot().stepsRun - before, c.expectedRun) << c.steps << "/" << c.ms;
    }
}

TEST_F(HwTestFixture, CountersRestartBeforeTheyWrap) {
    HwTestSetStepHook(OneMsPerStep);
    ASSERT_TRUE(HwTestRun(1));
    // steps would wrap (rate 1 step): both restart, then count this run.
    HwTestSetCounters(0xFFFFFFFF, 0xFFFFFFFF);
    ASSERT_TRUE(HwTestRun(1));
    EXPECT_EQ(HwTestGetSnapshot().steps, 1u);
    EXPECT_EQ(HwTestGetSnapshot().ms, 1u);
    // ms alone would wrap.
    HwTestSetCounters(10, 0xFFFFFFFF);
    ASSERT_TRUE(HwTestRun(1));
    EXPECT_EQ(HwTestGetSnapshot().steps, 1u);
    EXPECT_EQ(HwTestGetSnapshot().ms, 1u);
}

TEST_F(HwTestFixture, ASoundMachinePassesAWholeCycleAndFillsAgain) {
    // 8 fill steps and 8 x 1,024 compute steps, then the next cycle's fill.
    const u32 total = 8 + HWTEST_BLOCKS * HWTEST_PASSES + 8;
    HwTestSetCounters(0, 0);
    for (u32 i = 0; i < total; ++i)
        ASSERT_TRUE(HwTestRun(5)) << "step " << i << " pass " << HwTestGetSnapshot().pass;
    const HwTestSnapshot s = HwTestGetSnapshot();
    EXPECT_EQ(s.pass, 0u);
    EXPECT_EQ(s.block, 0u);
    EXPECT_EQ(s.failed, 0u);
}

TEST_F(HwTestFixture, ACorruptedBlockFailsForGood) {
    for (u32 i = 0; i < 8 + 3; ++i)
        ASSERT_TRUE(HwTestRun(5));  // filled, pass 0 through blocks 0-2
    // One flipped bit in the block the next step reads.
    double* block = HwTestBlock(3);
    for (u32 k = 0; k < HWTEST_BLOCK_DOUBLES; ++k)
        block[k] = block[k] * 3.0;
    EXPECT_FALSE(HwTestRun(5));
    HwTestSnapshot s = HwTestGetSnapshot();
    EXPECT_EQ(s.failed, 1u);
    EXPECT_EQ(s.block, 3u);
    EXPECT_EQ(s.pass, 0u);
    // Final: later runs do no step at all.
    const u32 run = s.stepsRun;
    EXPECT_FALSE(HwTestRun(5));
    EXPECT_FALSE(HwTestRun(5));
    EXPECT_EQ(HwTestGetSnapshot().stepsRun, run);
}

TEST_F(HwTestFixture, NonFiniteValuesRestartAtOne) {
    // Infinities would otherwise never scale below the limit; the run must end.
    std::vector<double> block(HWTEST_BLOCK_DOUBLES, 1.0e308);
    block[0] = std::numeric_limits<double>::infinity();
    const u32 seed = HwTestComputeBlock(block.data(), 0);
    // The same input gives the same seed (the seed tool relies on it).
    std::vector<double> again(HWTEST_BLOCK_DOUBLES, 1.0e308);
    again[0] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(HwTestComputeBlock(again.data(), 0), seed);
}

TEST_F(HwTestFixture, SetApplicationAddsTheCrashFlagAndCutsTheName) {
    ErrSetFlags(ERR_FLAG_SILENT_SEND);
    HwTestSetApplication("Orvane 2", 0);
    EXPECT_EQ(ErrGetFlags(), u32(ERR_FLAG_SILENT_SEND));
    EXPECT_STREQ(HwTestAppName(), "Orvane 2");
    HwTestSetApplication(std::string(300, 'n').c_str(), 1);
    EXPECT_EQ(ErrGetFlags(), u32(ERR_FLAG_SILENT_SEND | ERR_FLAG_HARDWARE_TEST));
    EXPECT_EQ(std::string(HwTestAppName()), std::string(255, 'n'));
    ErrSetFlags(0);
}

int PrintOpened(const char* url) {
    std::fprintf(stderr, "OPENED %s\n", url);
    return 0;
}

void PrintBox(const char* text, const char* caption, u32 style) {
    std::fprintf(stderr, "BOX [%s] [%s] %#x\n", caption, text, style);
}

TEST_F(HwTestFixture, ReportFailureOpensTheHelpPageShowsTheBoxAndExitsWithOne) {
    UrlSetLanguage(0);  // the client sets it at start-up
    std::string helpPage(512, '\0');
    UrlBuild(HWTEST_URL_ID, static_cast<u32>(helpPage.size()), helpPage.data());
    helpPage.resize(std::strlen(helpPage.c_str()));
    ASSERT_FALSE(helpPage.empty());
    std::string escaped;
    for (char c : helpPage) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            escaped += '\\';
        escaped += c;
    }
    EXPECT_EXIT(
        {
            UrlSetOpener(PrintOpened);
            HwTestSetBoxProc(PrintBox);
            HwTestSetApplication("Orvane 2", 1);
            HwTestReportFailure();
        },
        ::testing::ExitedWithCode(1),
        "OPENED " + escaped +
            "\nBOX \\[Orvane 2\\] \\[Orvane 2 detected a possible hardware malfunction\\. This "
            "may be due to a faulty or overheating processor or memory chip\\. The application "
            "will now terminate\\.\\] 0x2000");
    // Without a name no page is opened.
    EXPECT_EXIT(
        {
            UrlSetOpener(PrintOpened);
            HwTestSetBoxProc(PrintBox);
            HwTestSetApplication("", 0);
            HwTestReportFailure();
        },
        ::testing::ExitedWithCode(1), "^BOX \\[\\] \\[ detected");
}

}  // namespace
