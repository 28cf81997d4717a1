// Engine/Gr/Dx9/Dx9Resources.cpp
#include "Engine/Gr/Dx9/Dx9Resources.h"

#include "Engine/Gr/Dx9/Dx9Ddi.h"
#include "Engine/Gr/Dx9/Dx9DevPriv.h"
#include "Engine/Gr/Dx9/Dx9Device.h"
#include "Engine/Gr/GrDdi.h"

#include <cstring>

namespace {

constexpr u32 COMPAT_NO_LOCK_HINTS = 0x80;
constexpr u32 COMPAT_NO_SHADER_SKINNING = 0x8000;

DxBufferDevice s_bufferDevice;
DxGeometryUpload s_upload;
DxFormatSupport s_formats;
DxStreamBuffer* s_stream = nullptr;
DxShaderCache* s_shaderCache = nullptr;
DxVsCache* s_vsCache = nullptr;

void ReleaseDeviceObjects(DxContext*) {
    IDxGeometryReleaseAll(&s_upload);
    if (s_stream) {
        IDxStreamBufferDestroy(s_stream);
        s_stream = nullptr;
    }
}

void ReleaseFull(DxContext* context) {
    ReleaseDeviceObjects(context);
    if (s_vsCache) {
        IDxVsCacheDestroy(s_vsCache);
        s_vsCache = nullptr;
    }
    if (s_shaderCache) {
        IDxShaderCacheDestroy(s_shaderCache);
        s_shaderCache = nullptr;
    }
    s_bufferDevice = DxBufferDevice{};
    s_formats = DxFormatSupport{};
}

// After creation and every reset: the device may differ, so every fact is read anew.
void Restore(DxContext* context) {
    const bool driverError = s_bufferDevice.driverInternalError;
    s_bufferDevice.device = context->device;
    s_bufferDevice.softwareVertexProcessing = context->softwareVertexProcessing != 0;
    s_bufferDevice.noLockHints = (context->compatFlags & COMPAT_NO_LOCK_HINTS) != 0;
    s_bufferDevice.driverInternalError = driverError;
    s_bufferDevice.preallocate = DxDev::Metric(2, 0) != 0;
    s_upload.device = &s_bufferDevice;
    s_upload.boneCapacity = context->boneCapacity;
    s_upload.noShaderSkinning = (context->compatFlags & COMPAT_NO_SHADER_SKINNING) != 0;
    s_formats.devCaps = context->desc.devCaps;
    s_formats.compatFlags = context->compatFlags;
    s_formats.backBufferFormat = context->backBufferFormat;
    if (context->device) {
        IDxTextureProbeFormats(context->device, &s_formats);
        if (!s_shaderCache)
            s_shaderCache = IDxShaderCacheCreate(context->device);
        if (!s_vsCache)
            s_vsCache = IDxVsCacheCreate(context->device);
    }
}

template <class T>
T ReadCmd(const DdiCmd* cmd) {
    T out{};
    std::memcpy(&out, cmd, cmd->size < sizeof(out) ? cmd->size : sizeof(out));
    return out;
}

u32 ShaderCacheLoad(DxContext*, const DdiCmd* record) {
    const auto cmd = ReadCmd<DdiCmdShaderCacheLoad>(record);
    if (s_vsCache)
        IDxVsCacheLoad(s_vsCache, cmd.image, cmd.image ? cmd.bytes : 0);
    return DDI_OK;
}

u32 ShaderCacheSave(DxContext*, const DdiCmd* record) {
    const auto cmd = ReadCmd<DdiCmdShaderCacheSave>(record);
    if (s_vsCache && cmd.out)
        IDxVsCacheSave(s_vsCache, cmd.out);
    return DDI_OK;
}

void ReleaseId(DxContext*, u32 idType, u32 id) {
    if (idType == DDI_ID_GEOSET)
        IDxGeosetReleaseIndices(&s_upload, id);
    else if (idType == DDI_ID_BUFFER)
        IDxGeosetReleaseVertices(&s_upload, id);
}

}  // namespace

void IDxResourcesInstall() {
    IDxDeviceHookAdd(DX_HOOK_RELEASE_FOR_RESET, ReleaseDeviceObjects);
    IDxDeviceHookAdd(DX_HOOK_RELEASE_FULL, ReleaseFull);
    IDxDeviceHookAdd(DX_HOOK_RESTORE, Restore);
    IDxDdiSetReleaseHandler(DDI_ID_GEOSET, ReleaseId);
    IDxDdiSetReleaseHandler(DDI_ID_BUFFER, ReleaseId);
    IDxDdiSetHandler(DDI_CMD_SHADER_CACHE_LOAD, ShaderCacheLoad);
    IDxDdiSetHandler(DDI_CMD_SHADER_CACHE_SAVE, ShaderCacheSave);
}

void IDxResourcesFrameEnd(DxContext* context) {
    if (s_upload.allocator)
        IDxBufferAllocatorEndFrame(s_upload.allocator);
    if (s_stream)
        s_stream->writeOffset = 0;
    if (s_bufferDevice.driverInternalError) {
        s_bufferDevice.driverInternalError = false;
        if (context)
            context->driverError = true;
    }
}

DxBufferDevice* IDxGetBufferDevice() {
    return &s_bufferDevice;
}

DxGeometryUpload* IDxGetGeometryUpload() {
    return &s_upload;
}

const DxFormatSupport& IDxGetFormatSupport() {
    return s_formats;
}

DxStreamBuffer* IDxGetStreamBuffer() {
    if (!s_stream && s_bufferDevice.device)
        s_stream = IDxStreamBufferCreate(&s_bufferDevice);
    return s_stream;
}

DxShaderCache* IDxGetShaderCache() {
    return s_shaderCache;
}

DxVsCache* IDxGetVsCache() {
    return s_vsCache;
}
