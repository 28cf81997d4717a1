// Engine/Gr/Dev/GrDevMetrics.cpp
#include "Engine/Gr/Dev/GrDevice.h"

#include "Core/Basics/Assert.h"
#include "Engine/Gr/Dx9/Dx9Ddi.h"
#include "Engine/Gr/Dx9/Dx9Device.h"
#include "Engine/Gr/GrDdi.h"

namespace {

CIGrDevice* s_activeDevice = nullptr;
GrTextureMetricSink s_textureSink = nullptr;

// Queues through the driver interface while a device is active.
class CDeviceLink final : public IGrDeviceLink {
public:
    bool IsAvailable() override { return s_activeDevice != nullptr; }
    void Submit(const void* records, u32 bytes) override { IDxDdiSubmit(records, bytes); }
};
CDeviceLink s_link;

CIGrDevice* Active() {
    ASSERT(s_activeDevice);
    return s_activeDevice;
}

bool IsSet(const CIGrDevice* device, u32 mode, u32 metric) {
    return device->m_metricSet[mode] >> metric & 1;
}

void Store(CIGrDevice* device, u32 mode, u32 metric, u32 value, bool raise) {
    if (metric == GR_METRIC_MULTISAMPLE)
        return;
    device->m_metric[mode][metric] = value;
    device->m_metricSet[mode] |= u64(1) << metric;
    if (mode != device->m_mode)
        return;
    if (metric >= GR_METRIC_TEXTURE_LIMIT && metric <= GR_METRIC_TEXTURE_LOD) {
        if (s_textureSink)
            s_textureSink(metric, metric == GR_METRIC_TEXTURE_LOD ? u32(!value) : value);
        return;
    }
    if (raise)
        device->m_changeFlags |= GrDeviceMetricChangeFlag(metric);
}

bool CheckModeMetric(u32 mode, u32 metric) {
    ASSERT(mode < GR_MODES);
    ASSERT(metric < GR_METRICS);
    return mode < GR_MODES && metric < GR_METRICS;
}

void ApplyIfOpenable(CIGrDevice* device) {
    if (!device->m_frameOpen)
        GrDeviceApplyChanges();
}

}  // namespace

CIGrDevice::CIGrDevice() : CIGrIdObject(DDI_ID_DEVICE) {}

CIGrDevice::~CIGrDevice() {
    if (m_created)
        IGrDeviceTeardown(this);
    if (s_activeDevice == this)
        GrDeviceSetActive(nullptr);
}

u32 GrDeviceMetricChangeFlag(u32 metric) {
    switch (metric) {
    case GR_METRIC_COLOR_BITS: return 0x1;
    case GR_METRIC_3: return 0x4;
    case GR_METRIC_LOCKABLE_BACKBUFFER: return 0x8;
    case GR_METRIC_GAMMA: return 0x20;
    case GR_METRIC_WINDOW_X:
    case GR_METRIC_WINDOW_Y: return 0x200;
    case GR_METRIC_REFRESH_RATE:
    case GR_METRIC_VSYNC: return 0x400;
    case GR_METRIC_SHADER_QUALITY: return 0x1000;
    case GR_METRIC_WIDTH:
    case GR_METRIC_HEIGHT: return 0x2000;
    case GR_METRIC_STEREO: return 0x4000;
    case GR_METRIC_BEST_FILTERING: return 0x8000;
    case GR_METRIC_23: return 0x20000;
    case GR_METRIC_BORDERLESS: return 0x2200;
    default: return 0;
    }
}

void GrDeviceSetActive(CIGrDevice* device) {
    s_activeDevice = device;
    GrDeviceLinkSet(device ? &s_link : nullptr);
}

CIGrDevice* GrDeviceGetActive() {
    return s_activeDevice;
}

void GrDeviceSetTextureMetricSink(GrTextureMetricSink sink) {
    s_textureSink = sink;
}

void GrDeviceApplyChanges() {
    CIGrDevice* device = Active();
    if (!device || !device->m_changeFlags)
        return;
    IDxDdiWaitIdle();
    IGrDeviceReleaseHeld();
    DdiCmdApplyChanges cmd{{sizeof(DdiCmdApplyChanges), DDI_CMD_APPLY_CHANGES},
                           device->m_changeFlags, 0};
    if (IDxDdiExecute(sizeof(cmd), &cmd) == DDI_OK)
        device->m_changeFlags = 0;
}

bool GrDeviceQueryModeMetric(u32 mode, u32 metric, u32* out, bool begin) {
    CIGrDevice* device = Active();
    if (!device || !CheckModeMetric(mode, metric))
        return false;
    if (begin)
        ApplyIfOpenable(device);
    if (!IsSet(device, mode, metric))
        return false;
    *out = device->m_metric[mode][metric];
    return true;
}

u32 GrDeviceGetModeMetric(u32 mode, u32 metric, bool begin) {
    u32 value = 0;
    return GrDeviceQueryModeMetric(mode, metric, &value, begin) ? value : 0;
}

bool GrDeviceGetMetric(u32 metric, u32* out, bool begin) {
    CIGrDevice* device = Active();
    ASSERT(metric < GR_METRICS);
    if (!device || metric >= GR_METRICS)
        return false;
    return GrDeviceQueryModeMetric(device->m_mode, metric, out, begin);
}

u32 GrDeviceGetMetricValue(u32 metric, bool begin) {
    u32 value = 0;
    return GrDeviceGetMetric(metric, &value, begin) ? value : 0;
}

void GrDeviceSetModeMetric(u32 mode, u32 metric, u32 value) {
    CIGrDevice* device = Active();
    if (!device || !CheckModeMetric(mode, metric))
        return;
    ASSERT(metric != GR_METRIC_TEXTURE_MAX_CX);
    ASSERT(metric != GR_METRIC_TEXTURE_MAX_CY);
    if (metric == GR_METRIC_TEXTURE_MAX_CX || metric == GR_METRIC_TEXTURE_MAX_CY)
        return;
    Store(device, mode, metric, value, true);
}

void GrDeviceSetMetric(u32 metric, u32 value) {
    for (u32 mode = 0; mode < GR_MODES; ++mode)
        GrDeviceSetModeMetric(mode, metric, value);
}

void GrDeviceSetMode(u32 mode) {
    CIGrDevice* device = Active();
    ASSERT(mode < GR_MODES);
    if (!device || mode >= GR_MODES)
        return;
    if (mode != device->m_mode) {
        device->m_mode = mode;
        device->m_changeFlags = GR_CHANGE_ALL;
    }
}

u32 GrDeviceGetMode() {
    CIGrDevice* device = Active();
    if (!device)
        return GR_MODE_FULLSCREEN;
    ApplyIfOpenable(device);
    return device->m_mode;
}

void GrDeviceGetTargetSize(u32 out[2]) {
    CIGrDevice* device = Active();
    out[0] = out[1] = 0;
    if (!device)
        return;
    if (device->m_sizeOverride[0]) {
        out[0] = device->m_sizeOverride[0];
        out[1] = device->m_sizeOverride[1];
        return;
    }
    out[0] = GrDeviceGetMetricValue(GR_METRIC_WIDTH, false);
    out[1] = GrDeviceGetMetricValue(GR_METRIC_HEIGHT, false);
}

f32 GrDeviceGetAspectRatio() {
    u32 size[2];
    GrDeviceGetTargetSize(size);
    if (!size[0] || !size[1])
        return 1.0f;
    return f32(size[0]) / f32(size[1]);
}

void GrDeviceRaiseChange(u32 flags) {
    if (CIGrDevice* device = Active())
        device->m_changeFlags |= flags;
}

bool IGrDeviceGetMetric(u32 metric, u32* out) {
    CIGrDevice* device = Active();
    if (!device || metric >= GR_METRICS || !IsSet(device, device->m_mode, metric))
        return false;
    *out = device->m_metric[device->m_mode][metric];
    return true;
}

bool IGrDeviceGetMode() {
    CIGrDevice* device = Active();
    return device && device->m_mode < GR_MODES;
}

void IGrDeviceSetModeMetric(u32 mode, u32 metric, u32 value, bool raise) {
    CIGrDevice* device = Active();
    if (!device || !CheckModeMetric(mode, metric))
        return;
    Store(device, mode, metric, value, raise);
}

void IGrDeviceSetMetricAll(u32 metric, u32 value, bool raise) {
    for (u32 mode = 0; mode < GR_MODES; ++mode)
        IGrDeviceSetModeMetric(mode, metric, value, raise);
}

void IGrDeviceSetMode(u32 mode, bool markAllChanged) {
    CIGrDevice* device = Active();
    ASSERT(mode < GR_MODES);
    if (!device || mode >= GR_MODES)
        return;
    device->m_mode = mode;
    if (markAllChanged)
        device->m_changeFlags = GR_CHANGE_ALL;
}
