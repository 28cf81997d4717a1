// Engine/Gr/GrPerf.h
// Graphics performance: the frame counters with their one-second history, the nested task
// timeline measured on the thread's CPU clock, and performance graphs (id objects describing one
// on-screen chart each, fed one value per series at a time).
//
// Threads: counters are added from any thread (relaxed atomic additions); everything else belongs
// to the client context thread, except the graph description query and the toggle setter, which
// the render side calls. Task timing needs "QueryThreadCycleTime" of "kernel32.dll" from the
// module registry; without it only the device markers are sent. Failures: misuse asserts.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Gr/GrId.h"

#include <string>
#include <vector>

constexpr u32 GR_COUNTERS = 69;
constexpr u32 GR_COUNTER_FRAMES = 4;
constexpr u32 GR_COUNTER_EFFECT_LIGHTS = 7;
constexpr u32 GR_COUNTER_26 = 26;
constexpr u32 GR_COUNTER_TEXTURE_MEMORY = 44;

enum EGrPeriod : u32 {
    GR_PERIOD_AVERAGE = 0,
    GR_PERIOD_CURRENT = 1,
    GR_PERIOD_LAST_FRAME = 2,
    GR_PERIOD_TOTAL = 3,
    GR_PERIOD_CUMULATIVE = 4,
    GR_PERIODS = 5,
};

constexpr u32 GR_PERF_MAX_TASK_DEPTH = 16;
constexpr u32 GR_PERF_MARKER_COLOR = 0xFF000000;

// Unchecked: callers pass ids below GR_COUNTERS.
void GrPerfCounterAdd(u32 counter, u32 amount);
u32 GrPerfCounterGet(u32 counter, u32 period);
void GrPerfCountersSave();
// The saved copy back, except counters 7, 26 and 44.
void GrPerfCountersRestore();

// Names must be static strings: records keep the pointer.
u32 GrPerfTaskBegin(const char* name);
void GrPerfTaskEnd();
// Once per presented frame.
void GrPerfFrameEnd();

// What the timeline overlay draws on.
class IGrPerfSurface {
public:
    virtual void GetArea(f32* width, f32* height) = 0;
    virtual void FillRect(f32 x0, f32 y0, f32 x1, f32 y1, u32 color) = 0;
    virtual void OutlineRect(f32 x0, f32 y0, f32 x1, f32 y1, u32 color) = 0;
    virtual void Text(f32 x, f32 y, const wchar* text) = 0;
    virtual f32 TextWidth(const wchar* text) = 0;
    virtual f32 LineHeight() = 0;
    virtual void Finish() = 0;

protected:
    ~IGrPerfSurface() = default;
};
// Draws the previous frame's timeline; the first call starts task timing.
void GrPerfDrawTasks(IGrPerfSurface* surface);

// --- Performance graphs ----------------------------------------------------------------------
constexpr u32 GR_PERF_GRAPH_MAX_TOGGLES = 32;

class CGrPerfGraph final : public CIGrIdObject {
public:
    CGrPerfGraph(const wchar* title, u32 seriesCount, const wchar* const* seriesName,
                 const u32* seriesColor, const f32 range[2], u32 toggleCount,
                 const wchar* const* toggleName);

    u32 m_defaultFlag = 0;
    std::u16string m_title;
    std::vector<std::u16string> m_seriesNames;
    std::vector<const wchar*> m_seriesNamePtrs;
    std::vector<u32> m_seriesColors;
    f32 m_range[2];
    std::vector<std::u16string> m_toggleNames;
    std::vector<const wchar*> m_toggleNamePtrs;
    u32 m_toggleMask = 0xFFFFFFFF;
    std::vector<f32> m_values;
};

// With one reference. Asserts "title", "seriesCount", "seriesName", "seriesColor" and
// "toggleCount <= 32".
CGrPerfGraph* GrPerfGraphCreate(const wchar* title, u32 seriesCount, const wchar* const* seriesName,
                                const u32* seriesColor, const f32 range[2], u32 toggleCount,
                                const wchar* const* toggleName);
CGrPerfGraph* GrPerfGraphCreateUnchecked(const wchar* title, u32 seriesCount,
                                         const wchar* const* seriesName, const u32* seriesColor,
                                         const f32 range[2], u32 toggleCount,
                                         const wchar* const* toggleName);

// The description of a graph: pointers into the graph's own arrays. For an id without a graph
// only seriesCount and toggleCount are written (0).
struct GrPerfGraphInfo {
    const wchar* title;
    u32 seriesCount;
    const wchar* const* seriesNames;
    const u32* seriesColors;
    const f32* range;
    u32 toggleCount;
    const wchar* const* toggleNames;
    u32 toggleMask;
    u32 defaultFlag;
};
void GrPerfGraphGetInfo(u32 id, GrPerfGraphInfo* out);
void GrPerfGraphSetToggles(u32 id, u32 mask);
// Copies seriesCount values and queues them to the device (command 46, values copied).
void GrPerfGraphSetValues(CGrPerfGraph* graph, const f32* values);
void GrPerfGraphSetValuesUnchecked(CGrPerfGraph* graph, const f32* values);
void GrPerfGraphSetDefault(CGrPerfGraph* graph, u32 flag);
