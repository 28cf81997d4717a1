// Engine/Gr/Dx9/Dx9Resources.h
// The device facts and resource sets that the buffer pools, geometry upload and texture formats
// keep beside the context, joined to device creation, reset, present, id release and teardown.
//
// Threads: the thread that owns the device (the render thread while it runs). Ownership: this
// module owns the buffer allocator (through the upload), the stream buffer and the probed format
// masks; all device objects go before every reset and at destruction. Failures: none of its own.
#pragma once
#include "Engine/Gr/Dx9/Dx9Buffer.h"
#include "Engine/Gr/Dx9/Dx9Geometry.h"
#include "Engine/Gr/Dx9/Dx9ShaderCache.h"
#include "Engine/Gr/Dx9/Dx9TexFormat.h"

struct DxContext;

// Installs the reset, release and id-release steps and the shader cache load and save commands
// (from IDxDeviceInstallHandlers).
void IDxResourcesInstall();
// The present step: frees pending allocations and rewinds the stream buffer.
void IDxResourcesFrameEnd(DxContext* context);

DxBufferDevice* IDxGetBufferDevice();
DxGeometryUpload* IDxGetGeometryUpload();
const DxFormatSupport& IDxGetFormatSupport();
// The frame's stream buffer, made on first need; null without a device.
DxStreamBuffer* IDxGetStreamBuffer();
// The shader data cache and the generated vertex shader cache: made at device creation, kept
// across resets (shaders live outside the default pool), destroyed with the device.
DxShaderCache* IDxGetShaderCache();
DxVsCache* IDxGetVsCache();
