#include "Engine/Gr/GrPerf.h"

#include "Engine/Gr/Testing/GrTesting.h"
#include "Platform/System/System.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// "kernel32.dll" with a thread clock that moves 100 units per read.
u64 s_fakeCycles = 0;
i32 FakeQueryThreadCycleTime(u64, u64* cycles) {
    s_fakeCycles += 100;
    *cycles = s_fakeCycles;
    return 1;
}

class CFakeKernel final : public ISysModule {
public:
    bool IsPresent() override { return true; }
    void* GetExport(const char* name) override {
        return std::strcmp(name, "QueryThreadCycleTime") == 0
                   ? reinterpret_cast<void*>(&FakeQueryThreadCycleTime)
                   : nullptr;
    }
};

struct NullSurface final : IGrPerfSurface {
    struct Fill {
        f32 x0, y0, x1, y1;
        u32 color;
    };
    std::vector<Fill> fills;
    std::vector<std::u16string> texts;
    u32 outlines = 0;
    bool finished = false;
    void GetArea(f32* w, f32* h) override {
        *w = 416;
        *h = 300;
    }
    void FillRect(f32 x0, f32 y0, f32 x1, f32 y1, u32 color) override {
        fills.push_back({x0, y0, x1, y1, color});
    }
    void OutlineRect(f32, f32, f32, f32, u32) override { ++outlines; }
    void Text(f32, f32, const wchar* text) override { texts.emplace_back(text); }
    f32 TextWidth(const wchar* text) override { return f32(std::u16string(text).size()) * 6; }
    f32 LineHeight() override { return 10; }
    void Finish() override { finished = true; }
};

struct GrPerfTest : ::testing::Test {
    void SetUp() override {
        GrPerfResetState();
        IGrIdResetState();
    }
    void TearDown() override {
        GrPerfResetState();
        IGrIdResetState();
        if (SysModuleIsRegistered("kernel32.dll") && m_kernelRegistered)
            SysModuleUnregister("kernel32.dll");
    }
    // Registers the fake clock module and lets the first overlay draw find it.
    void StartTaskTiming() {
        SysModuleRegister("kernel32.dll", &m_kernel);
        m_kernelRegistered = true;
        s_fakeCycles = 0;
        NullSurface surface;
        GrPerfDrawTasks(&surface);
        ASSERT_TRUE(GrPerfHasCycleTime());
    }
    CFakeKernel m_kernel;
    bool m_kernelRegistered = false;
};

TEST_F(GrPerfTest, PeriodsOverAOneSecondHistory) {
    Testing::CFakeClock clock;
    GrPerfResetState();  // the first record takes the fake clock's time
    EXPECT_EQ(0u, GrPerfCounterGet(2, GR_PERIOD_AVERAGE)) << "one record, no frames";
    // 200 frames, 20 ms apart, 2 draw calls each, and one extra call every fourth frame.
    for (u32 frame = 1; frame <= 200; ++frame) {
        GrPerfCounterAdd(2, frame % 4 == 0 ? 3 : 2);
        clock.AdvanceMs(20);
        GrPerfFrameEnd();
    }
    // The history keeps the last 50 frames: the oldest record is exactly 1000 ms old.
    EXPECT_EQ(50u, GrPerfCounterGet(GR_COUNTER_FRAMES, GR_PERIOD_TOTAL));
    EXPECT_EQ(1u, GrPerfCounterGet(GR_COUNTER_FRAMES, GR_PERIOD_LAST_FRAME));
    EXPECT_EQ(200u, GrPerfCounterGet(GR_COUNTER_FRAMES, GR_PERIOD_CUMULATIVE));
    EXPECT_EQ(113u, GrPerfCounterGet(2, GR_PERIOD_TOTAL));  // 50 x 2 + 13 extra (152 .. 200)
    EXPECT_EQ(2u, GrPerfCounterGet(2, GR_PERIOD_AVERAGE));  // (113 + 25) / 50
    EXPECT_EQ(3u, GrPerfCounterGet(2, GR_PERIOD_LAST_FRAME));
    EXPECT_EQ(450u, GrPerfCounterGet(2, GR_PERIOD_CUMULATIVE));
    EXPECT_EQ(0u, GrPerfCounterGet(2, GR_PERIOD_CURRENT));
    GrPerfCounterAdd(2, 5);
    EXPECT_EQ(5u, GrPerfCounterGet(2, GR_PERIOD_CURRENT));
    // A long pause leaves two records: the newest and the one before it.
    clock.AdvanceMs(5000);
    GrPerfFrameEnd();
    EXPECT_EQ(1u, GrPerfCounterGet(GR_COUNTER_FRAMES, GR_PERIOD_TOTAL));
    EXPECT_EQ(5u, GrPerfCounterGet(2, GR_PERIOD_AVERAGE));
    EXPECT_ASSERT(GrPerfCounterGet(2, GR_PERIODS), "period < GR_PERIODS");
    EXPECT_ASSERT(GrPerfCounterGet(GR_COUNTERS, 0), "counter < GR_COUNTERS");
}

TEST_F(GrPerfTest, RestoreKeeps7And26And44) {
    for (u32 i = 0; i < GR_COUNTERS; ++i)
        GrPerfCounterAdd(i, 1);
    GrPerfCountersSave();
    for (u32 i = 0; i < GR_COUNTERS; ++i)
        GrPerfCounterAdd(i, 10);
    GrPerfCountersRestore();
    for (u32 i = 0; i < GR_COUNTERS; ++i) {
        u32 expected = (i == 7 || i == 26 || i == 44) ? 11 : 1;
        EXPECT_EQ(expected, GrPerfCounterGet(i, GR_PERIOD_CURRENT)) << i;
    }
}

TEST_F(GrPerfTest, CountersAddUpFromTwoThreads) {
    std::thread other([] {
        for (int i = 0; i < 100000; ++i)
            GrPerfCounterAdd(45, 1);
    });
    for (int i = 0; i < 100000; ++i)
        GrPerfCounterAdd(45, 2);
    other.join();
    EXPECT_EQ(300000u, GrPerfCounterGet(45, GR_PERIOD_CURRENT));
}

TEST_F(GrPerfTest, NestedTasksCloseTheirOwnRecords) {
    CGrRecordingLink link;
    StartTaskTiming();
    // Two names with the same text: records are matched by pointer.
    static const char outer[] = "Frame";
    static const char inner[] = "Frame";
    static const char second[] = "Shadows";
    GrPerfTaskBegin(outer);   // 100
    GrPerfTaskBegin(inner);   // 200
    GrPerfTaskEnd();          // 300
    GrPerfTaskBegin(second);  // 400
    GrPerfTaskEnd();          // 500
    GrPerfTaskEnd();          // 600
    GrPerfTaskEnd();          // no task open: nothing, no marker
    const GrPerfTaskRecord* tasks = nullptr;
    ASSERT_EQ(3u, GrPerfGetTasks(true, &tasks));
    EXPECT_EQ(outer, tasks[0].name);
    EXPECT_EQ(0u, tasks[0].level);
    EXPECT_EQ(100u, tasks[0].start);
    EXPECT_EQ(600u, tasks[0].end);
    EXPECT_EQ(inner, tasks[1].name);
    EXPECT_EQ(1u, tasks[1].level);
    EXPECT_EQ(200u, tasks[1].start);
    EXPECT_EQ(300u, tasks[1].end);
    EXPECT_EQ(1u, tasks[2].level);
    EXPECT_EQ(500u, tasks[2].end);

    std::vector<u32> types;
    for (size_t i = 0; i < link.m_records.size(); ++i)
        types.push_back(link.TypeAt(i));
    EXPECT_EQ((std::vector<u32>{44, 44, 45, 44, 45, 45}), types);
    auto begin = link.As<DdiCmdPerfBegin>(3);
    EXPECT_EQ(GR_PERF_MARKER_COLOR, begin.color);
    EXPECT_EQ(8u, begin.nameBytes);
    EXPECT_EQ(0u, begin.header.size % 8);
    EXPECT_STREQ("Shadows", reinterpret_cast<const char*>(link.m_records[3].data() + 16));

    // The frame end hands the buffer over and starts an empty one.
    GrPerfFrameEnd();
    EXPECT_EQ(0u, GrPerfGetTasks(true, &tasks));
    EXPECT_EQ(3u, GrPerfGetTasks(false, &tasks));
}

TEST_F(GrPerfTest, SixteenLevelsNestAndTheSeventeenthAsserts) {
    StartTaskTiming();
    static const char name[] = "Level";
    for (u32 i = 0; i < GR_PERF_MAX_TASK_DEPTH; ++i)
        GrPerfTaskBegin(name);
    EXPECT_ASSERT_RETURNS(GrPerfTaskBegin(name), "s_taskLevel < arrsize(s_taskNameStack)");
    const GrPerfTaskRecord* tasks = nullptr;
    EXPECT_EQ(16u, GrPerfGetTasks(true, &tasks));
    EXPECT_EQ(15u, tasks[15].level);
}

TEST_F(GrPerfTest, WithoutCycleTimeOnlyMarkersAreSent) {
    CGrRecordingLink link;
    GrPerfTaskBegin("Draw");
    GrPerfTaskEnd();
    GrPerfTaskEnd();  // nothing open, but without timing the marker still goes
    const GrPerfTaskRecord* tasks = nullptr;
    EXPECT_EQ(0u, GrPerfGetTasks(true, &tasks));
    EXPECT_EQ(3u, link.m_records.size());
    link.m_available = false;  // no device: no markers
    GrPerfTaskBegin("Draw");
    GrPerfTaskEnd();
    EXPECT_EQ(3u, link.m_records.size());
    // Without the module the overlay draws an empty frame and timing stays off.
    NullSurface surface;
    GrPerfDrawTasks(&surface);
    EXPECT_FALSE(GrPerfHasCycleTime());
    EXPECT_TRUE(surface.finished);
}

TEST_F(GrPerfTest, TimingRunsOnTheSystemThreadClock) {
    SysKernelRegister();
    NullSurface surface;
    GrPerfDrawTasks(&surface);
    EXPECT_TRUE(GrPerfHasCycleTime());
    static const char name[] = "Work";
    GrPerfTaskBegin(name);
    volatile u64 sink = 0;
    const GrPerfTaskRecord* tasks = nullptr;
    ASSERT_EQ(1u, GrPerfGetTasks(true, &tasks));
    const u64 start = tasks[0].start;
    // Ends once the thread's clock has moved on.
    EXPECT_TRUE(Testing::WaitUntil([&] {
        for (int i = 0; i < 100000; ++i)
            sink = sink + u64(i);
        GrPerfTaskEnd();
        u32 count = GrPerfGetTasks(true, &tasks);
        if (tasks[count - 1].end > start)
            return true;
        GrPerfTaskBegin(name);
        return false;
    }));
    GrPerfResetState();  // gives the module back before it is unregistered
    SysModuleUnregister("kernel32.dll");
}

TEST_F(GrPerfTest, TheOverlayDrawsThePreviousFramesBars) {
    StartTaskTiming();
    GrPerfFrameEnd();                 // frame starts at 100
    static const char a[] = "World";  // 200 .. 800
    static const char b[] = "Sky";    // 300 .. 400
    static const char c[] = "Tiny";
    GrPerfTaskBegin(a);
    GrPerfTaskBegin(b);
    GrPerfTaskEnd();
    s_fakeCycles += 300;
    GrPerfTaskEnd();
    GrPerfFrameEnd();  // ends at 900: d = 800
    GrPerfTaskBegin(c);  // in the new frame: not drawn
    GrPerfTaskEnd();
    NullSurface surface;
    GrPerfDrawTasks(&surface);
    ASSERT_EQ(3u, surface.fills.size());  // the frame's extent and two bars
    EXPECT_EQ(0x80000000u, surface.fills[0].color);
    EXPECT_EQ(0xFF34D8E8u, surface.fills[1].color);  // level 0, first bar: entry 0
    EXPECT_EQ(0xFF85FF27u, surface.fills[2].color);  // level 1, first bar: entry 1
    EXPECT_EQ(2u, surface.outlines);
    EXPECT_EQ(8.0f, surface.fills[1].y0);
    EXPECT_EQ(20.0f, surface.fills[2].y0);  // one row down: line height + 2
    EXPECT_LT(surface.fills[1].x0, surface.fills[2].x0);
    std::vector<std::u16string> expected = {u"World (75)", u"World", u"Sky (13)", u"Sky"};
    EXPECT_EQ(expected, surface.texts);
}

TEST_F(GrPerfTest, GraphsDescribeThemselvesUntilDestroyed) {
    const wchar* series[] = {u"Time", u"Smooth time"};
    const u32 colors[] = {0xFFFF0000, 0xFF00FF00};
    const f32 range[2] = {0, 100};
    CGrPerfGraph* graph = GrPerfGraphCreateUnchecked(u"Frame Time (ms)", 2, series, colors, range,
                                                     0, nullptr);
    EXPECT_EQ(1u, graph->GetRefCount());
    GrPerfGraphSetDefault(graph, 1);
    CGrPerfGraph* other = GrPerfGraphCreate(u"Network Traffic", 1, series, colors, range, 0, nullptr);

    GrPerfGraphInfo info{};
    GrPerfGraphGetInfo(graph->GetId(), &info);
    EXPECT_EQ(u"Frame Time (ms)", std::u16string(info.title));
    ASSERT_EQ(2u, info.seriesCount);
    EXPECT_EQ(u"Smooth time", std::u16string(info.seriesNames[1]));
    EXPECT_EQ(0xFF00FF00u, info.seriesColors[1]);
    EXPECT_EQ(100.0f, info.range[1]);
    EXPECT_EQ(0u, info.toggleCount);
    EXPECT_EQ(0xFFFFFFFFu, info.toggleMask);
    EXPECT_EQ(1u, info.defaultFlag);
    GrPerfGraphGetInfo(other->GetId(), &info);
    EXPECT_EQ(0u, info.defaultFlag);

    GrPerfGraphSetToggles(graph->GetId(), 5);
    GrPerfGraphGetInfo(graph->GetId(), &info);
    EXPECT_EQ(5u, info.toggleMask);

    u32 deadId = graph->GetId();
    graph->Release();
    GrPerfGraphInfo dead;
    std::memset(&dead, 0xAB, sizeof(dead));
    GrPerfGraphGetInfo(deadId, &dead);
    EXPECT_EQ(0u, dead.seriesCount);
    EXPECT_EQ(0u, dead.toggleCount);
    EXPECT_EQ(0xABABABABu, dead.toggleMask) << "the other outputs stay untouched";
    GrPerfGraphGetInfo(777, &dead);
    EXPECT_EQ(0u, dead.seriesCount);
    EXPECT_ASSERT(GrPerfGraphSetToggles(deadId, 1), "ptr");
    other->Release();
}

TEST_F(GrPerfTest, GraphTogglesAndCreationChecks) {
    const wchar* names[33];
    std::vector<std::u16string> texts;
    for (int i = 0; i < 33; ++i)
        texts.push_back(u"T" + std::u16string(1, char16_t(u'A' + i)));
    for (int i = 0; i < 33; ++i)
        names[i] = texts[size_t(i)].c_str();
    const u32 colors[] = {1};
    const f32 range[2] = {0, 1000};
    CGrPerfGraph* graph = GrPerfGraphCreate(u"Toggles", 1, names, colors, range, 32, names);
    GrPerfGraphInfo info{};
    GrPerfGraphGetInfo(graph->GetId(), &info);
    EXPECT_EQ(32u, info.toggleCount);
    EXPECT_EQ(u"TA", std::u16string(info.toggleNames[0]));
    graph->Release();
    EXPECT_ASSERT(GrPerfGraphCreate(u"Toggles", 1, names, colors, range, 33, names),
                  "toggleCount <= 32");
    EXPECT_ASSERT(GrPerfGraphCreate(nullptr, 1, names, colors, range, 0, nullptr), "title");
    EXPECT_ASSERT(GrPerfGraphCreate(u"x", 0, names, colors, range, 0, nullptr), "seriesCount");
    EXPECT_ASSERT(GrPerfGraphCreate(u"x", 1, nullptr, colors, range, 0, nullptr), "seriesName");
    EXPECT_ASSERT(GrPerfGraphCreate(u"x", 1, names, nullptr, range, 0, nullptr), "seriesColor");
}

TEST_F(GrPerfTest, EachValueUpdateCarriesItsOwnValues) {
    CGrRecordingLink link;
    const wchar* series[] = {u"In", u"Out", u"Lost"};
    const u32 colors[] = {1, 2, 3};
    const f32 range[2] = {0, 60000};
    CGrPerfGraph* graph = GrPerfGraphCreate(u"Network Traffic", 3, series, colors, range, 0, nullptr);
    const f32 first[3] = {1, 2, 3}, second[3] = {4, 5, 6};
    GrPerfGraphSetValues(graph, first);
    GrPerfGraphSetValues(graph, second);
    u32 id = graph->GetId();
    graph->Release();  // the queued values outlive the graph
    ASSERT_EQ(2u, link.m_records.size());
    for (size_t n = 0; n < 2; ++n) {
        auto cmd = link.As<DdiCmdPerfGraph>(n);
        EXPECT_EQ(u32(DDI_CMD_PERF_GRAPH), cmd.header.type);
        EXPECT_EQ(id, cmd.graphId);
        EXPECT_EQ(3u, cmd.valueCount);
        EXPECT_EQ(32u, cmd.header.size);  // 16 + 12, rounded to 8
        f32 values[3];
        std::memcpy(values, link.m_records[n].data() + 16, sizeof(values));
        const f32* expect = n ? second : first;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(expect[i], values[i]);
    }
    EXPECT_ASSERT(GrPerfGraphSetValues(nullptr, first), "ptr");
}

}  // namespace
