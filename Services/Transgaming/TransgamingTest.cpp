// The compatibility-layer wrapper: absent by default, trackpad translation, display modes, the
// allocation-failure text, and start-up under a fake layer.
#include "Services/Transgaming/Transgaming.h"
#include "Platform/Window/Window.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class CFakeHost final : public ITransgamingHost {
public:
    void SetMessageFilter(bool install) override { filter = install; }
    void DisableRawCapturedMotion(bool disable) override { rawOff = disable; }
    void SetGraphicsFlag(u32 flag, bool on) override { flags.push_back({flag, on}); }
    bool EnumDisplayMode(u32 adapter, u32 index, u32* w, u32* h) override {
        EXPECT_EQ(adapter, 0u);
        if (index >= modes.size())
            return false;
        *w = modes[index].first;
        *h = modes[index].second;
        return true;
    }
    void SetModeMetric(u32 mode, u32 metric, u32 value) override {
        metrics.push_back({mode, metric, value});
    }
    void ShowEmbeddedTextBox(u32 textId, const char* caption, u32 style) override {
        boxes.push_back(std::to_string(textId) + "/" + caption + "/" + std::to_string(style));
    }
    void SetErrorPlatform(u32 platform, u32 a, u32 b, u32 c) override {
        errorPlatform = {platform, a, b, c};
    }
    bool filter = false, rawOff = false;
    std::vector<std::pair<u32, bool>> flags;
    std::vector<std::pair<u32, u32>> modes;
    std::vector<std::vector<u32>> metrics;
    std::vector<std::string> boxes;
    std::vector<u32> errorPlatform;
};

class CFakeLayer final : public ITransgamingLayer {
public:
    bool IsTransgaming() override { return true; }
    void GetSystemInfo(u8* record, u32 bytes) override {
        firstField = record[0];
        for (u32 i = 0; i < bytes; ++i)
            record[i] = u8(i);
    }
    u32 TrackpadSetScrollMode(u32 mode, u32 option) override {
        scrollModes.push_back({mode, option});
        return 7;
    }
    void RegisterNotificationCallback(void (*callback)(u32, u32, u32, u32)) override {
        this->callback = callback;
    }
    bool IsFullscreen() override { return true; }
    void MinimizeApp() override {}
    void SetFullscreen(u32) override {}
    void StartFullscreen(u32 value) override { starts.push_back(value); }
    i32 InstallAsRoot(const char* program, const char* const* args, u32 count) override {
        std::string line = program;
        for (u32 i = 0; i < count; ++i)
            line += std::string(" ") + args[i];
        installs.push_back(line);
        return installResult;
    }
    u8 firstField = 0;
    std::vector<std::pair<u32, u32>> scrollModes;
    void (*callback)(u32, u32, u32, u32) = nullptr;
    std::vector<u32> starts;
    std::vector<std::string> installs;
    i32 installResult = 0;
};

class TransgamingFixture : public ::testing::Test {
protected:
    void SetUp() override { TransgamingSetHost(&m_host); }
    void TearDown() override {
        TransgamingSetHost(nullptr);
        TransgamingSetLayer(nullptr);
        TransgamingSetStartFullscreen(0);
    }
    CFakeHost m_host;
};

TEST_F(TransgamingFixture, WithoutTheLayerNothingChanges) {
    EXPECT_FALSE(TransgamingIsActive());
    TransgamingAcknowledgeLayer();
    EXPECT_FALSE(TransgamingStartup(false));
    EXPECT_FALSE(TransgamingStartup(true));
    EXPECT_FALSE(m_host.filter);
    EXPECT_TRUE(m_host.errorPlatform.empty());
    EXPECT_EQ(TransgamingSetScrollMode(1), 0u);
    EXPECT_FALSE(TransgamingIsFullscreen());
    TransgamingSetStartFullscreen(1);
    TransgamingApplyModeMetrics();
    EXPECT_TRUE(m_host.metrics.empty());
    EXPECT_ASSERT(TransgamingSetScrollMode(2), "No valid case for switch variable 'mode'");
}

TEST_F(TransgamingFixture, TrackpadGesturesBecomeTheClientsMessages) {
    ASSERT_TRUE(TransgamingRegisterTrackpadMessages());
    ASSERT_TRUE(TransgamingRegisterTrackpadMessages());  // once
    const u32 magnify = WndRegisterMessage("TG_TRACKPAD_MAGNIFY");
    const u32 hscroll = WndRegisterMessage("TG_TRACKPAD_RAWHSCROLL");
    const u32 vscroll = WndRegisterMessage("TG_TRACKPAD_RAWVSCROLL");
    const u32 rotate = WndRegisterMessage("TG_TRACKPAD_ROTATE");
    struct {
        u32 message;
        u64 wParam;
        u32 outMessage;
        u64 outWParam;
        i64 outLParam;
    } const cases[] = {
        {magnify, 0x01800000, 0x800D, u64(75) << 16, 0x1234},           // 1.5
        {magnify, 0x00800000, 0x800D, u64(0xFFB5) << 16, 0x1234},       // 0.5: -75
        {vscroll, 0x01000000, 0x800C, 0, i64(0xFFFD) << 16},            // 1.0: -3
        {hscroll, 0x01000000, 0x800C, 0, 3},
        {hscroll, 0x00800000, 0x800C, 0, 2},                            // 1.5: ties to even
        {hscroll, 0x01800000, 0x800C, 0, 4},                            // 4.5: ties to even
        {hscroll, 0xFF800000, 0x800C, 0, 0xFFFE},                       // -0.5 x 3 = -1.5: -2
        {vscroll, 0x00555555, 0x800C, 0, i64(0xFFFF) << 16},            // 1/3 x 3: -1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wParam);
        TransgamingMsg msg{nullptr, c.message, c.wParam, 0x1234};
        ASSERT_TRUE(TransgamingTranslateMessage(&msg));
        EXPECT_EQ(msg.message, c.outMessage);
        EXPECT_EQ(msg.wParam, c.outWParam);
        EXPECT_EQ(msg.lParam, c.outLParam);
    }
    TransgamingMsg other{nullptr, rotate, 0x01000000, 5};
    EXPECT_FALSE(TransgamingTranslateMessage(&other));
    other.message = 0x0100;
    EXPECT_FALSE(TransgamingTranslateMessage(&other));
    EXPECT_EQ(other.lParam, 5);
}

TEST_F(TransgamingFixture, TheDisplayModeIsTheSmallestLargeEnoughOne) {
    struct {
        std::vector<std::pair<u32, u32>> modes;
        u32 w, h;
    } const cases[] = {
        {{{800, 600}, {1024, 576}, {1280, 720}}, 1024, 576},
        {{{1920, 1080}, {1280, 720}, {1280, 720}, {1024, 768}}, 1024, 768},
        {{{1280, 800}, {1280, 720}, {640, 480}}, 1280, 720},
    };
    for (const auto& c : cases) {
        m_host.modes = c.modes;
        u32 w = 0, h = 0;
        TransgamingFindDisplayMode(&w, &h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
    m_host.modes = {{800, 600}, {1023, 576}};
    u32 w = 1, h = 1;
    EXPECT_ASSERT(TransgamingFindDisplayMode(&w, &h), "index < m_count");
}

TEST_F(TransgamingFixture, AnAllocationFailureIsFatalWithItsText) {
    EXPECT_OV_DEATH(TransgamingOnAllocFailure(4096),
                    Testing::ReportPattern(ERROR_TYPE_OUT_OF_MEMORY, "TCMalloc, bytes=4096"));
}

TEST_F(TransgamingFixture, StartupUnderTheLayerInstallsTheFixOrTheFilter) {
    Testing::CTempDir dir;
    CFakeLayer layer;
    TransgamingSetLayer(&layer);
    dir.WriteFile("tar", "x");
    TransgamingSetFixPaths(dir.File("gnutar").c_str(), dir.File("tar").c_str(), "/bin/ln");
    // The fix is installed now: relaunch.
    EXPECT_TRUE(TransgamingStartup(false));
    ASSERT_EQ(layer.installs.size(), 1u);
    EXPECT_EQ(layer.installs[0], "/bin/ln -s " + dir.File("tar") + " " + dir.File("gnutar"));
    EXPECT_EQ(layer.firstField, 1);
    EXPECT_EQ(m_host.errorPlatform, (std::vector<u32>{16, 0x47464544, 0x4B4A4948, 0xCFCECDCC}));
    EXPECT_FALSE(m_host.filter);
    // Refused: the player is told and start-up goes on with the filter.
    layer.installResult = 2;
    EXPECT_FALSE(TransgamingStartup(false));
    EXPECT_EQ(m_host.boxes, (std::vector<std::string>{"87/Orvane 2/48"}));
    EXPECT_TRUE(m_host.filter);
    EXPECT_TRUE(m_host.rawOff);
    EXPECT_EQ(layer.scrollModes, (std::vector<std::pair<u32, u32>>{{0, 3}}));
    // Already there: no command.
    dir.WriteFile("gnutar", "x");
    EXPECT_FALSE(TransgamingStartup(false));
    EXPECT_EQ(layer.installs.size(), 2u);
    // Notifications 4 and 5 of kind 0 set and clear graphics flag 7.
    ASSERT_TRUE(layer.callback);
    layer.callback(0, 4, 0, 0);
    layer.callback(0, 5, 0, 0);
    layer.callback(1, 4, 0, 0);
    EXPECT_EQ(m_host.flags, (std::vector<std::pair<u32, bool>>{{7, true}, {7, false}}));
    // Forwarders and mode metrics.
    EXPECT_EQ(TransgamingSetScrollMode(1), 7u);
    TransgamingSetStartFullscreen(1);
    EXPECT_EQ(layer.starts, (std::vector<u32>{0}));
    TransgamingApplyModeMetrics();
    EXPECT_EQ(m_host.metrics, (std::vector<std::vector<u32>>{{0, 15, 920}, {0, 16, 493}}));
    TransgamingSetFixPaths("/usr/bin/gnutar", "/usr/bin/tar", "/bin/ln");
}

}  // namespace
