// Engine/Gr/GrPerf.cpp
// Sections: counters and the frame history; the task timeline; the timeline overlay; graphs.
//
// The timeline reads the thread's CPU clock through "QueryThreadCycleTime"; unlike cycle
// counters that clock needs no pinning of the process to one processor, so none is done.
#include "Engine/Gr/GrPerf.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Time.h"
#include "Engine/Gr/GrDdi.h"
#include "Engine/Gr/GrPriv.h"
#include "Platform/System/System.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>

namespace {

// ---------------------------------------------------------------------------------------------
// Counters and the frame history
// ---------------------------------------------------------------------------------------------
struct FrameRecord {
    u32 counter[GR_COUNTERS];
    u32 time;
};

std::atomic<u32> s_counters[GR_COUNTERS];
u32 s_saved[GR_COUNTERS];

struct FrameHistory {
    std::deque<FrameRecord*> frameList;
    std::vector<FrameRecord*> spareList;
    FrameHistory() { Start(); }
    ~FrameHistory() { Clear(); }
    void Start() {
        auto* first = new FrameRecord{};
        first->time = TimeGetTime();
        frameList.push_back(first);
    }
    void Clear() {
        for (FrameRecord* record : frameList)
            delete record;
        for (FrameRecord* record : spareList)
            delete record;
        frameList.clear();
        spareList.clear();
    }
};

FrameHistory& History() {
    static FrameHistory history;
    return history;
}

u32 Counter(u32 counter) {
    return s_counters[counter].load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// Task timeline
// ---------------------------------------------------------------------------------------------
using QueryThreadCycleTimeProc = i32 (*)(u64 thread, u64* cycles);
constexpr u64 CURRENT_THREAD_HANDLE = u64(-2);

struct TaskBuffer {
    u64 start = 0;
    u64 end = 0;
    std::vector<GrPerfTaskRecord> tasks;
};

struct Timeline {
    TaskBuffer buffers[2];
    u32 current = 0;
    const char* nameStack[GR_PERF_MAX_TASK_DEPTH] = {};
    u32 level = 0;
    bool lookedUp = false;
    QueryThreadCycleTimeProc queryCycles = nullptr;
    SysModuleHandle module = nullptr;
    f64 timeScale = 1.0;
};

Timeline& Tasks() {
    static Timeline timeline;
    return timeline;
}

u64 ReadCycles() {
    u64 cycles = 0;
    Tasks().queryCycles(CURRENT_THREAD_HANDLE, &cycles);
    return cycles;
}

void SendBeginMarker(const char* name) {
    IGrDeviceLink* link = GrDeviceLinkGet();
    if (!link || !link->IsAvailable())
        return;
    u32 nameBytes = u32(std::strlen(name)) + 1;
    if (nameBytes > 256)
        nameBytes = 256;
    u32 size = DdiCmdRoundSize(sizeof(DdiCmdPerfBegin) + nameBytes);
    u8 record[sizeof(DdiCmdPerfBegin) + 256 + 8] = {};
    DdiCmdPerfBegin cmd{{size, DDI_CMD_PERF_BEGIN}, GR_PERF_MARKER_COLOR, nameBytes};
    std::memcpy(record, &cmd, sizeof(cmd));
    std::memcpy(record + sizeof(cmd), name, nameBytes - 1);
    link->Submit(record, size);
}

void SendEndMarker() {
    DdiCmd cmd{sizeof(DdiCmd), DDI_CMD_PERF_END};
    GrDeviceLinkSubmit(&cmd, sizeof(cmd));
}

constexpr u8 TASK_COLORS[5][4] = {
    {232, 216, 52, 255}, {39, 255, 133, 255}, {11, 231, 255, 255}, {1, 122, 255, 255},
    {53, 0, 255, 255}};

u32 TaskColor(u32 index) {
    const u8* b = TASK_COLORS[index % 5];
    return u32(b[0]) | u32(b[1]) << 8 | u32(b[2]) << 16 | u32(b[3]) << 24;
}

}  // namespace

void GrPerfCounterAdd(u32 counter, u32 amount) {
    s_counters[counter].fetch_add(amount, std::memory_order_relaxed);
}

u32 GrPerfCounterGet(u32 counter, u32 period) {
    ASSERT(counter < GR_COUNTERS);
    ASSERT(period < GR_PERIODS);
    if (counter >= GR_COUNTERS)
        return 0;
    const auto& list = History().frameList;
    const FrameRecord* newest = list.back();
    const FrameRecord* oldest = list.front();
    switch (period) {
    case GR_PERIOD_AVERAGE: {
        u32 frames = newest->counter[GR_COUNTER_FRAMES] - oldest->counter[GR_COUNTER_FRAMES];
        if (!frames)
            return 0;
        return (newest->counter[counter] - oldest->counter[counter] + frames / 2) / frames;
    }
    case GR_PERIOD_CURRENT:
        return Counter(counter) - newest->counter[counter];
    case GR_PERIOD_LAST_FRAME: {
        const FrameRecord* before = list.size() > 1 ? list[list.size() - 2] : newest;
        return newest->counter[counter] - before->counter[counter];
    }
    case GR_PERIOD_TOTAL:
        return newest->counter[counter] - oldest->counter[counter];
    case GR_PERIOD_CUMULATIVE:
        return newest->counter[counter];
    default:
        ASSERT_UNREACHABLE_SWITCH(period);
        return 0;
    }
}

void GrPerfCountersSave() {
    for (u32 i = 0; i < GR_COUNTERS; ++i)
        s_saved[i] = Counter(i);
}

void GrPerfCountersRestore() {
    for (u32 i = 0; i < GR_COUNTERS; ++i) {
        if (i == GR_COUNTER_EFFECT_LIGHTS || i == GR_COUNTER_26 || i == GR_COUNTER_TEXTURE_MEMORY)
            continue;
        s_counters[i].store(s_saved[i], std::memory_order_relaxed);
    }
}

u32 GrPerfTaskBegin(const char* name) {
    Timeline& t = Tasks();
    if (t.queryCycles) {
        ASSERT_TEXT(t.level < arrsize(t.nameStack), "s_taskLevel < arrsize(s_taskNameStack)");
        if (t.level < arrsize(t.nameStack)) {
            t.nameStack[t.level++] = name;
            u64 now = ReadCycles();
            t.buffers[t.current].tasks.push_back({t.level - 1, name, now, now});
        }
    }
    SendBeginMarker(name);
    return 1;
}

void GrPerfTaskEnd() {
    Timeline& t = Tasks();
    if (t.queryCycles) {
        if (!t.level)
            return;
        u64 now = ReadCycles();
        auto& tasks = t.buffers[t.current].tasks;
        const char* top = t.nameStack[t.level - 1];
        i32 index = i32(tasks.size()) - 1;
        while (index >= 0 && tasks[u32(index)].name != top)
            --index;
        ASSERT_TEXT(index >= 0, "index >= 0");
        --t.level;
        if (index >= 0)
            tasks[u32(index)].end = now;
    }
    SendEndMarker();
}

void GrPerfFrameEnd() {
    s_counters[GR_COUNTER_FRAMES].fetch_add(1, std::memory_order_relaxed);
    FrameHistory& history = History();
    ASSERT_TEXT(Counter(GR_COUNTER_FRAMES) ==
                    history.frameList.back()->counter[GR_COUNTER_FRAMES] + 1,
                "counter[GR_COUNTER_FRAMES] == m_frameList.Tail()->counter[GR_COUNTER_FRAMES] + 1");
    FrameRecord* record;
    if (!history.spareList.empty()) {
        record = history.spareList.back();
        history.spareList.pop_back();
    } else {
        record = new FrameRecord;
    }
    for (u32 i = 0; i < GR_COUNTERS; ++i)
        record->counter[i] = Counter(i);
    record->time = TimeGetTime();
    history.frameList.push_back(record);
    while (history.frameList.size() > 1 &&
           i64(record->time) - i64(history.frameList[1]->time) >= 1000) {
        history.spareList.push_back(history.frameList.front());
        history.frameList.pop_front();
    }

    Timeline& t = Tasks();
    if (t.queryCycles) {
        u64 now = ReadCycles();
        t.buffers[t.current].end = now;
        t.current ^= 1;
        t.level = 0;
        t.buffers[t.current].tasks.clear();
        t.buffers[t.current].start = now;
    }
}

void GrPerfDrawTasks(IGrPerfSurface* surface) {
    Timeline& t = Tasks();
    if (!t.lookedUp) {
        t.lookedUp = true;
        t.module = SysLoadLibrary("kernel32.dll");
        if (t.module)
            t.queryCycles = reinterpret_cast<QueryThreadCycleTimeProc>(
                SysGetProcAddress(t.module, "QueryThreadCycleTime"));
    }
    const TaskBuffer& buffer = t.buffers[t.current ^ 1];
    f64 d = f64(buffer.end - buffer.start);
    if (buffer.end <= buffer.start)
        d = 1;
    while (d / 4 > t.timeScale)
        t.timeScale *= 2;
    while (t.timeScale > 4 * d)
        t.timeScale /= 2;
    const f64 s = t.timeScale;

    f32 width = 0, height = 0;
    surface->GetArea(&width, &height);
    const f64 w = f64(width) - 16;
    const f32 line = surface->LineHeight();
    u32 deepest = 0;
    for (const GrPerfTaskRecord& task : buffer.tasks)
        if (task.level > deepest)
            deepest = task.level;
    const f32 rowsBottom = 8 + f32(deepest + 1) * (line + 2);
    surface->FillRect(8, 8, f32(8 + d / s * w), rowsBottom + line, 0x80000000);

    u32 count[GR_PERF_MAX_TASK_DEPTH] = {};
    f32 listY = rowsBottom + line + 2;
    for (const GrPerfTaskRecord& task : buffer.tasks) {
        u64 length = task.end - task.start;
        i32 p = i32(std::lround(100.0 * f64(length) / d));
        if (p <= 0)
            continue;
        u32 level = task.level < GR_PERF_MAX_TASK_DEPTH ? task.level : GR_PERF_MAX_TASK_DEPTH - 1;
        f32 x0 = f32(f64(task.start - buffer.start) / s * w + 8);
        f32 x1 = f32(f64(task.end - buffer.start) / s * w + 8);
        f32 y0 = 8 + f32(level) * (line + 2);
        f32 y1 = y0 + line;
        surface->FillRect(x0, y0, x1, y1, TaskColor(count[level] + level));
        surface->OutlineRect(x0, y0, x1, y1, 0xFF000000);
        ++count[level];
        wchar text[300];
        StrPrintf(text, arrsize(text), u"%S (%d)", task.name, p);
        surface->Text(8 + 16 * f32(level), listY, text);
        listY += line;
        StrPrintf(text, arrsize(text), u"%S", task.name);
        if (surface->TextWidth(text) < x1 - x0)
            surface->Text(x0, y0, text);
    }
    surface->Finish();
}

u32 GrPerfGetTasks(bool current, const GrPerfTaskRecord** out) {
    const TaskBuffer& buffer = Tasks().buffers[current ? Tasks().current : Tasks().current ^ 1];
    *out = buffer.tasks.data();
    return u32(buffer.tasks.size());
}

bool GrPerfHasCycleTime() {
    return Tasks().queryCycles != nullptr;
}

void GrPerfResetState() {
    for (auto& counter : s_counters)
        counter.store(0, std::memory_order_relaxed);
    std::memset(s_saved, 0, sizeof(s_saved));
    History().Clear();
    History().Start();
    Timeline& t = Tasks();
    if (t.module)
        SysFreeLibrary(t.module);
    t = Timeline{};
}

// ---------------------------------------------------------------------------------------------
// Performance graphs
// ---------------------------------------------------------------------------------------------
CGrPerfGraph::CGrPerfGraph(const wchar* title, u32 seriesCount, const wchar* const* seriesName,
                           const u32* seriesColor, const f32 range[2], u32 toggleCount,
                           const wchar* const* toggleName)
    : CIGrIdObject(DDI_ID_PERF_GRAPH) {
    m_title = title ? title : u"";
    for (u32 i = 0; i < seriesCount && seriesName && seriesColor; ++i) {
        m_seriesNames.emplace_back(seriesName[i] ? seriesName[i] : u"");
        m_seriesColors.push_back(seriesColor[i]);
    }
    for (const std::u16string& name : m_seriesNames)
        m_seriesNamePtrs.push_back(name.c_str());
    m_range[0] = range ? range[0] : 0.0f;
    m_range[1] = range ? range[1] : 0.0f;
    if (toggleCount > GR_PERF_GRAPH_MAX_TOGGLES)
        toggleCount = GR_PERF_GRAPH_MAX_TOGGLES;
    for (u32 i = 0; i < toggleCount && toggleName; ++i)
        m_toggleNames.emplace_back(toggleName[i] ? toggleName[i] : u"");
    for (const std::u16string& name : m_toggleNames)
        m_toggleNamePtrs.push_back(name.c_str());
    m_values.assign(m_seriesColors.size(), 0.0f);
}

CGrPerfGraph* GrPerfGraphCreateUnchecked(const wchar* title, u32 seriesCount,
                                         const wchar* const* seriesName, const u32* seriesColor,
                                         const f32 range[2], u32 toggleCount,
                                         const wchar* const* toggleName) {
    auto* graph = new CGrPerfGraph(title, seriesCount, seriesName, seriesColor, range, toggleCount,
                                   toggleName);
    graph->AddRef();
    return graph;
}

CGrPerfGraph* GrPerfGraphCreate(const wchar* title, u32 seriesCount, const wchar* const* seriesName,
                                const u32* seriesColor, const f32 range[2], u32 toggleCount,
                                const wchar* const* toggleName) {
    ASSERT(title);
    ASSERT(seriesCount);
    ASSERT(seriesName);
    ASSERT(seriesColor);
    ASSERT(toggleCount <= 32);
    return GrPerfGraphCreateUnchecked(title, seriesCount, seriesName, seriesColor, range,
                                      toggleCount, toggleName);
}

void GrPerfGraphGetInfo(u32 id, GrPerfGraphInfo* out) {
    CIGrIdObject* object = IGrIdFind(DDI_ID_PERF_GRAPH, id);
    if (!object) {
        out->seriesCount = 0;
        out->toggleCount = 0;
        return;
    }
    auto* graph = static_cast<CGrPerfGraph*>(IGrIdCheck(object, DDI_ID_PERF_GRAPH));
    if (!graph) {
        out->seriesCount = 0;
        out->toggleCount = 0;
        return;
    }
    out->title = graph->m_title.c_str();
    out->seriesCount = u32(graph->m_seriesColors.size());
    out->seriesNames = graph->m_seriesNamePtrs.data();
    out->seriesColors = graph->m_seriesColors.data();
    out->range = graph->m_range;
    out->toggleCount = u32(graph->m_toggleNames.size());
    out->toggleNames = graph->m_toggleNamePtrs.data();
    out->toggleMask = graph->m_toggleMask;
    out->defaultFlag = graph->m_defaultFlag;
}

void GrPerfGraphSetToggles(u32 id, u32 mask) {
    if (auto* graph = static_cast<CGrPerfGraph*>(IGrIdGet(DDI_ID_PERF_GRAPH, id)))
        graph->m_toggleMask = mask;
}

void GrPerfGraphSetValuesUnchecked(CGrPerfGraph* graph, const f32* values) {
    if (!graph)
        return;
    const u32 count = u32(graph->m_values.size());
    std::memcpy(graph->m_values.data(), values, count * sizeof(f32));
    // The values travel in the record: the render side reads them later, maybe after the graph
    // is gone.
    const u32 size = DdiCmdRoundSize(u32(sizeof(DdiCmdPerfGraph)) + count * u32(sizeof(f32)));
    std::vector<u8> record(size, 0);
    DdiCmdPerfGraph cmd{{size, DDI_CMD_PERF_GRAPH}, graph->GetId(), count};
    std::memcpy(record.data(), &cmd, sizeof(cmd));
    std::memcpy(record.data() + sizeof(cmd), graph->m_values.data(), count * sizeof(f32));
    GrDeviceLinkSubmit(record.data(), size);
}

void GrPerfGraphSetValues(CGrPerfGraph* graph, const f32* values) {
    ASSERT_TEXT(graph, "ptr");
    GrPerfGraphSetValuesUnchecked(graph, values);
}

void GrPerfGraphSetDefault(CGrPerfGraph* graph, u32 flag) {
    if (graph)
        graph->m_defaultFlag = flag;
}
