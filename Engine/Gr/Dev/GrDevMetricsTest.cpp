#include "Engine/Gr/Dev/GrDevice.h"

#include "Engine/Gr/Dx9/Dx9Ddi.h"
#include "Engine/Gr/Dx9/Dx9Device.h"
#include "Engine/Gr/Testing/GrTesting.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<u32> s_applied;
u32 s_applyResult = DDI_OK;

struct MetricsTest : ::testing::Test {
    CIGrDevice* device = nullptr;
    void SetUp() override {
        IGrIdResetState();
        s_applied.clear();
        s_applyResult = DDI_OK;
        IDxDdiSetHandler(DDI_CMD_APPLY_CHANGES, [](DxContext*, const DdiCmd* cmd) {
            DdiCmdApplyChanges apply;
            std::memcpy(&apply, cmd, sizeof(apply));
            s_applied.push_back(apply.flags);
            return s_applyResult;
        });
        DdiCmdCreate create{};
        create.header = {sizeof(create), DDI_CMD_CREATE};
        create.initFlags = DDI_INIT_SINGLE_THREAD;
        ASSERT_EQ(0u, IDxDdiExecute(sizeof(create), &create));
        device = new CIGrDevice;
        GrDeviceSetActive(device);
    }
    void TearDown() override {
        delete device;
        DdiCmd destroy{8, DDI_CMD_DESTROY};
        IDxDdiExecute(sizeof(destroy), &destroy);
        IDxDdiSetHandler(DDI_CMD_APPLY_CHANGES, nullptr);
        IDxSetRenderThreadEnabled(true);
        GrDeviceSetTextureMetricSink(nullptr);
        IGrIdResetState();
    }
};

TEST_F(MetricsTest, EachMetricRaisesItsChangeFlagInTheCurrentModeOnly) {
    // metric, flag
    const std::pair<u32, u32> table[] = {
        {0, 0},       {1, 0x1},     {2, 0},      {3, 0x4},      {4, 0},       {5, 0x8},
        {6, 0x20},    {8, 0},       {9, 0},      {10, 0x200},   {11, 0x200},  {12, 0x400},
        {13, 0x1000}, {14, 0},      {15, 0x2000}, {16, 0x2000}, {17, 0x4000}, {18, 0},
        {19, 0x8000}, {23, 0x20000}, {24, 0x400}, {25, 0x2200},  {26, 0},      {27, 0},
        {28, 0},      {29, 0},      {30, 0},     {31, 0},       {32, 0},      {33, 0},
        {36, 0},
    };
    GrDeviceSetMode(GR_MODE_WINDOWED);
    for (const auto& [metric, flag] : table) {
        device->m_changeFlags = 0;
        GrDeviceSetModeMetric(GR_MODE_FULLSCREEN, metric, 100 + metric);
        EXPECT_EQ(0u, device->m_changeFlags) << "another mode: " << metric;
        EXPECT_EQ(100 + metric, GrDeviceGetModeMetric(GR_MODE_FULLSCREEN, metric, false));
        GrDeviceSetModeMetric(GR_MODE_WINDOWED, metric, 200 + metric);
        EXPECT_EQ(flag, device->m_changeFlags) << metric;
        u32 value = 0;
        EXPECT_TRUE(GrDeviceGetMetric(metric, &value, false));
        EXPECT_EQ(200 + metric, value);
    }
    EXPECT_TRUE(s_applied.empty()) << "no getter asked to begin";
}

TEST_F(MetricsTest, Metric7IsNeverStoredAndTheTextureSizesAreRefused) {
    u32 value = 5;
    GrDeviceSetMetric(GR_METRIC_MULTISAMPLE, 4);
    IGrDeviceSetMetricAll(GR_METRIC_MULTISAMPLE, 4, true);
    EXPECT_FALSE(GrDeviceGetMetric(GR_METRIC_MULTISAMPLE, &value, false));
    EXPECT_EQ(5u, value);
    EXPECT_EQ(0u, GrDeviceGetMetricValue(GR_METRIC_MULTISAMPLE, false));
    EXPECT_ASSERT(GrDeviceSetMetric(GR_METRIC_TEXTURE_MAX_CX, 4096),
                  "metric != GR_METRIC_TEXTURE_MAX_CX");
    EXPECT_ASSERT(GrDeviceSetModeMetric(0, GR_METRIC_TEXTURE_MAX_CY, 4096),
                  "metric != GR_METRIC_TEXTURE_MAX_CY");
    EXPECT_FALSE(GrDeviceGetMetric(GR_METRIC_TEXTURE_MAX_CY, &value, false));
    IGrDeviceSetMetricAll(GR_METRIC_TEXTURE_MAX_CX, 8192, false);
    EXPECT_EQ(8192u, GrDeviceGetMetricValue(GR_METRIC_TEXTURE_MAX_CX, false));
    EXPECT_ASSERT(GrDeviceSetModeMetric(GR_MODES, 1, 1), "mode < GR_MODES");
    EXPECT_ASSERT(GrDeviceGetMetric(GR_METRICS, &value, false), "metric < GR_METRICS");
}

TEST_F(MetricsTest, AModeSwitchRaisesEveryFlagAndTheNextBeginAppliesThem) {
    device->m_changeFlags = 0;
    GrDeviceSetMode(GR_MODE_FULLSCREEN);  // no switch
    EXPECT_EQ(0u, device->m_changeFlags);
    GrDeviceSetMode(GR_MODE_HIDDEN);
    EXPECT_EQ(0xFFFFFFFFu, device->m_changeFlags);
    // A frame is open: nothing is applied.
    device->m_frameOpen = true;
    GrDeviceGetMetricValue(GR_METRIC_WIDTH, true);
    EXPECT_TRUE(s_applied.empty());
    device->m_frameOpen = false;
    // A failed application keeps the flags for the next opportunity.
    s_applyResult = DDI_FAILED;
    EXPECT_EQ(u32(GR_MODE_HIDDEN), GrDeviceGetMode());
    ASSERT_EQ(1u, s_applied.size());
    EXPECT_EQ(0xFFFFFFFFu, s_applied[0]);
    EXPECT_EQ(0xFFFFFFFFu, device->m_changeFlags);
    s_applyResult = DDI_OK;
    GrDeviceGetMetricValue(GR_METRIC_WIDTH, true);
    EXPECT_EQ(2u, s_applied.size());
    EXPECT_EQ(0u, device->m_changeFlags);
    GrDeviceGetMode();
    EXPECT_EQ(2u, s_applied.size()) << "nothing raised, nothing run";
    GrDeviceRaiseChange(GR_CHANGE_VIEWPORT);
    GrDeviceSetMetric(GR_METRIC_GAMMA, 30000);
    GrDeviceApplyChanges();
    EXPECT_EQ(0x40020u, s_applied.back());
    // The back end's switch leaves the flags unless asked.
    IGrDeviceSetMode(GR_MODE_WINDOWED, false);
    EXPECT_EQ(0u, device->m_changeFlags);
    IGrDeviceSetMode(GR_MODE_FULLSCREEN, true);
    EXPECT_EQ(0xFFFFFFFFu, device->m_changeFlags);
}

TEST_F(MetricsTest, AspectRatioAndTargetSize) {
    EXPECT_EQ(1.0f, GrDeviceGetAspectRatio()) << "nothing set";
    GrDeviceSetMetric(GR_METRIC_WIDTH, 1280);
    GrDeviceSetMetric(GR_METRIC_HEIGHT, 0);
    EXPECT_EQ(1.0f, GrDeviceGetAspectRatio()) << "height 0";
    GrDeviceSetMetric(GR_METRIC_HEIGHT, 720);
    EXPECT_FLOAT_EQ(1280.0f / 720.0f, GrDeviceGetAspectRatio());
    device->m_sizeOverride[0] = 200;
    device->m_sizeOverride[1] = 100;
    u32 size[2];
    GrDeviceGetTargetSize(size);
    EXPECT_EQ(200u, size[0]);
    EXPECT_EQ(2.0f, GrDeviceGetAspectRatio());
}

TEST_F(MetricsTest, TextureMetricsGoToTheTextureModuleInTheCurrentMode) {
    static std::vector<std::pair<u32, u32>> handed;
    handed.clear();
    GrDeviceSetTextureMetricSink([](u32 metric, u32 value) { handed.push_back({metric, value}); });
    device->m_changeFlags = 0;
    GrDeviceSetMetric(GR_METRIC_TEXTURE_QUALITY, 2);
    GrDeviceSetMetric(GR_METRIC_TEXTURE_LOD, 0);
    GrDeviceSetModeMetric(GR_MODE_WINDOWED, GR_METRIC_TEXTURE_LIMIT, 9);  // not current
    ASSERT_EQ(2u, handed.size());
    EXPECT_EQ(std::make_pair(21u, 2u), handed[0]);
    EXPECT_EQ(std::make_pair(22u, 1u), handed[1]) << "the negated truth value";
    EXPECT_EQ(0u, device->m_changeFlags);
}

TEST(MetricsNoDeviceTest, OperationsAssertWithoutAnActiveDevice) {
    GrDeviceSetActive(nullptr);
    EXPECT_ASSERT(GrDeviceSetMetric(1, 1), "s_activeDevice");
    EXPECT_ASSERT(GrDeviceGetMode(), "s_activeDevice");
}

}  // namespace
