// Engine/Gr/GrDdi.h
// The device command record shared by the graphics layer and the Direct3D 9 back end: DdiCmd, the
// command types, the id types and the handlers' result codes, and IGrDeviceLink, the seam through
// which modules below the device front end queue commands.
//
// Records never leave the process: each is {u32 size including the 8-byte header, u32 type} and a
// payload laid out by one struct per command with native pointers; sizes come from sizeof and are
// multiples of 8. Threads: records are built on the main thread; the link is installed at start-up.
#pragma once

#include "Core/Basics/Types.h"

struct DdiCmd {
    u32 size;
    u32 type;
};
static_assert(sizeof(DdiCmd) == 8);

enum EDdiCmd : u32 {
    DDI_CMD_SET_TEXTURE = 0,
    DDI_CMD_SET_VERTEX_TEXTURE = 1,
    DDI_CMD_CLEAR = 2,
    DDI_CMD_SET_CLIP_PLANES = 3,
    DDI_CMD_COPY = 4,
    DDI_CMD_DEPTH_COPY = 5,
    DDI_CMD_RESERVED_6 = 6,
    DDI_CMD_DESTROY = 7,
    DDI_CMD_SET_DEPTH_BIAS = 8,
    DDI_CMD_OCCLUSION_GEOMETRY = 9,
    DDI_CMD_SET_HAZE = 10,
    DDI_CMD_GET_IDENTITY = 11,
    DDI_CMD_GET_WINDOW = 12,
    DDI_CMD_WINDOW = 13,
    DDI_CMD_CREATE = 14,
    DDI_CMD_SET_MODE_WORD = 15,
    DDI_CMD_MINIMIZE = 16,
    DDI_CMD_FORCE_RESET = 17,
    DDI_CMD_OVERLAY = 18,
    DDI_CMD_SET_DRAW_VALUES = 19,
    DDI_CMD_PRESENT = 20,
    DDI_CMD_READ_BACK = 21,
    DDI_CMD_APPLY_CHANGES = 22,
    DDI_CMD_SET_RENDER_TARGETS = 23,
    DDI_CMD_SET_SCISSOR = 24,
    DDI_CMD_SET_GLOBAL_CONSTANT = 25,
    DDI_CMD_SET_SHADER_INPUT = 26,
    DDI_CMD_SET_VIEWPORT = 27,
    DDI_CMD_SET_WIND_VECTOR = 28,
    DDI_CMD_DRAW_BATCH = 29,
    DDI_CMD_BATCH_FIRST = 30,  // 30-36: records inside a draw batch only
    DDI_CMD_BATCH_LAST = 36,
    DDI_CMD_CLEAR_LIGHTS = 37,
    DDI_CMD_SET_POINT_LIGHT = 38,
    DDI_CMD_SET_SH_LIGHT = 39,
    DDI_CMD_SET_SPOT_LIGHT = 40,
    DDI_CMD_GET_ADAPTER = 41,
    DDI_CMD_GET_DISPLAY_MODE = 42,
    DDI_CMD_RELEASE_ID = 43,
    DDI_CMD_PERF_BEGIN = 44,
    DDI_CMD_PERF_END = 45,
    DDI_CMD_PERF_GRAPH = 46,
    DDI_CMD_QUERY_BEGIN = 47,
    DDI_CMD_QUERY_NONE = 48,
    DDI_CMD_QUERY_RELEASE = 49,
    DDI_CMD_QUERY_GET = 50,
    DDI_CMD_QUERY_END = 51,
    DDI_CMD_SHADER_PRELOAD = 52,
    DDI_CMD_SHADER_QUERY = 53,
    DDI_CMD_SET_EFFECT_WIND = 54,
    DDI_CMD_SHADER_CACHE_LOAD = 55,
    DDI_CMD_SHADER_CACHE_SAVE = 56,
    DDI_CMDS = 57,
};

// Handler results. Two numbers carry two meanings each, by the command that returns them.
enum EDdiResult : u32 {
    DDI_OK = 0,
    DDI_DEVICE_LOST = 2,           // nothing done
    DDI_DRIVER_INTERNAL_ERROR = 3,
    DDI_CREATE_FAILED = 4,         // the adapter or device could not be made; also: no device
    DDI_NOT_AVAILABLE = 5,         // Direct3D is not available
    DDI_BAD_INDEX = 6,             // an index (display mode, adapter) past the end
    DDI_FAILED = 7,
    DDI_NO_SURFACE = 8,            // commands that need a surface
    DDI_OUT_OF_MEMORY = 8,         // device creation and reset
    DDI_QUERY_FAILED = 9,          // query result not available, or the query failed
    DDI_UNKNOWN_COMMAND = 10,      // the executor, for a type it does not know
    DDI_DIRECT3D_FAILURE = 10,     // device creation and reset
};

// Id types of graphics id objects.
enum EDdiIdType : u32 {
    DDI_ID_TEXSET = 0,
    DDI_ID_DEVICE = 1,
    DDI_ID_DYNASET = 2,
    DDI_ID_FRUSTUM = 3,
    DDI_ID_GEOSET = 4,
    DDI_ID_UNUSED_5 = 5,
    DDI_ID_BUFFER = 6,
    DDI_ID_LIGHTNING_NODE = 7,
    DDI_ID_LIGHTNING = 8,
    DDI_ID_MODEL = 9,
    DDI_ID_PERF_GRAPH = 10,
    DDI_ID_SHADER = 11,
    DDI_ID_SHADER_DATA = 12,
    DDI_ID_TEXTURE = 13,
    DDI_IDS = 14,
};
constexpr u32 DDI_INVALID_ID = 0xFFFFFFFF;

// Command 43.
struct DdiCmdReleaseId {
    DdiCmd header;
    u32 idType;
    u32 id;
};
static_assert(sizeof(DdiCmdReleaseId) == 16);

// Command 44: a colour word and the name copied behind the record (terminated, padded to 8).
struct DdiCmdPerfBegin {
    DdiCmd header;
    u32 color;
    u32 nameBytes;  // with the terminator
    // char name[nameBytes] follows
};
static_assert(sizeof(DdiCmdPerfBegin) == 16);

// Command 46: the graph's values at the time of the update, copied behind the record.
struct DdiCmdPerfGraph {
    DdiCmd header;
    u32 graphId;
    u32 valueCount;
    // f32 values[valueCount] follow
};
static_assert(sizeof(DdiCmdPerfGraph) == 16);

constexpr u32 DdiCmdRoundSize(u32 bytes) {
    return (bytes + 7) & ~u32(7);
}

// What the graphics layer needs of the device front end. The front end installs one at start-up;
// without one, queued commands and releases go nowhere and no device is available.
class IGrDeviceLink {
public:
    virtual bool IsAvailable() = 0;
    // Queues whole records (each with its size word), bytes in all.
    virtual void Submit(const void* records, u32 bytes) = 0;

protected:
    ~IGrDeviceLink() = default;
};

// Null removes the link. Main thread, with no command under way.
void GrDeviceLinkSet(IGrDeviceLink* link);
IGrDeviceLink* GrDeviceLinkGet();
// Queues records through the link when a device is available; false when not.
bool GrDeviceLinkSubmit(const void* records, u32 bytes);
