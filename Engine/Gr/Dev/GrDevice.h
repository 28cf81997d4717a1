// Engine/Gr/Dev/GrDevice.h
// The device front end's metric table: 37 metrics for each of the 3 device modes, each set or not
// set, and the change flags that record which settings changed since the back end last applied
// them (command DDI_CMD_APPLY_CHANGES, run synchronously at the next opportunity).
//
// Threads: main thread only; every operation asserts "s_activeDevice". Failures: out-of-range
// modes and metrics, and the back end's own metrics given to a public setter, assert and the
// operation goes on as far as it can; a failed application keeps the flags for the next attempt.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Gr/GrId.h"
#include "Engine/Gr/GrMetric.h"

// Change flags raised by events rather than metrics.
enum : u32 {
    GR_CHANGE_CLIP_PLANES = 0x2,
    GR_CHANGE_TITLE = 0x10000,
    GR_CHANGE_VIEWPORT = 0x40000,
    GR_CHANGE_ALL = 0xFFFFFFFF,
};

// The change flag a metric raises (0: none).
u32 GrDeviceMetricChangeFlag(u32 metric);

// The device object as far as this table goes; the rest of the front end builds on it.
class CIGrDevice : public CIGrIdObject {
public:
    CIGrDevice();
    ~CIGrDevice() override;

    u32 m_metric[GR_MODES][GR_METRICS] = {};
    u64 m_metricSet[GR_MODES] = {};
    u32 m_mode = GR_MODE_FULLSCREEN;
    u32 m_changeFlags = GR_CHANGE_ALL;
    bool m_frameOpen = false;
    u32 m_sizeOverride[2] = {};
};

// The active device (one at a time); the link to the back end follows it.
void GrDeviceSetActive(CIGrDevice* device);
CIGrDevice* GrDeviceGetActive();

// Metrics 20-22 set in the current mode go to the texture module at once.
using GrTextureMetricSink = void (*)(u32 metric, u32 value);
void GrDeviceSetTextureMetricSink(GrTextureMetricSink sink);

bool GrDeviceGetMetric(u32 metric, u32* out, bool begin);
u32 GrDeviceGetMetricValue(u32 metric, bool begin);
u32 GrDeviceGetModeMetric(u32 mode, u32 metric, bool begin);
bool GrDeviceQueryModeMetric(u32 mode, u32 metric, u32* out, bool begin);
void GrDeviceSetModeMetric(u32 mode, u32 metric, u32 value);
void GrDeviceSetMetric(u32 metric, u32 value);
void GrDeviceSetMode(u32 mode);
u32 GrDeviceGetMode();
void GrDeviceGetTargetSize(u32 out[2]);
f32 GrDeviceGetAspectRatio();
// Raises event flags (clip planes, title, viewport).
void GrDeviceRaiseChange(u32 flags);
// Applies the raised flags with command 22 when any are raised; clears them on success.
void GrDeviceApplyChanges();

// Back-end facing.
bool IGrDeviceGetMetric(u32 metric, u32* out);
bool IGrDeviceGetMode();
void IGrDeviceSetModeMetric(u32 mode, u32 metric, u32 value, bool raise);
void IGrDeviceSetMetricAll(u32 metric, u32 value, bool raise);
void IGrDeviceSetMode(u32 mode, bool markAllChanged);
