// Engine/Gr/Dx9/Dx9State.cpp
// Device state commands (textures, clip planes, depth bias, occlusion geometry, haze, identity,
// stored words, wind), occlusion queries and the hardware cursor.
#include "Engine/Gr/Dx9/Dx9Frame.h"

#include "Core/Basics/Assert.h"
#include "Engine/Gr/Dx9/Dx9Bind.h"
#include "Engine/Gr/Dx9/Dx9Ddi.h"
#include "Engine/Gr/Dx9/Dx9FramePriv.h"
#include "Engine/Gr/Dx9/Dx9Fvf.h"
#include "Engine/Gr/Img/Img.h"
#include "Platform/Direct3D9/D3d9.h"
#include "Platform/Window/Window.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace {

template <class T>
T ReadState(const DdiCmd* cmd) {
    T out{};
    std::memcpy(&out, cmd, cmd->size < sizeof(T) ? cmd->size : sizeof(T));
    return out;
}

// ---- Textures (0, 1) ---------------------------------------------------------------------------
u32 SetTexture(DxContext* context, const DdiCmd* record) {
    const auto cmd = ReadState<DdiCmdSetTexture>(record);
    if (context && !context->lost && IDxFrameTextures())
        IDxFrameTextures()->SetTexture(context, cmd.texture, cmd.slot);
    return DDI_OK;
}

u32 SetVertexTexture(DxContext* context, const DdiCmd* record) {
    const auto cmd = ReadState<DdiCmdSetTexture>(record);
    if (context && !context->lost && IDxFrameTextures())
        IDxFrameTextures()->SetVertexTexture(context, cmd.texture, cmd.slot);
    return DDI_OK;
}

// ---- Clip planes (3) ---------------------------------------------------------------------------
u32 SetClipPlanes(DxContext* context, const DdiCmd* record) {
    if (!context)
        return DDI_OK;
    const auto cmd = ReadState<DdiCmdSetClipPlanes>(record);
    ASSERT(cmd.count <= DDI_MAX_CLIP_PLANES);
    const u32 count = cmd.count <= DDI_MAX_CLIP_PLANES ? cmd.count : DDI_MAX_CLIP_PLANES;
    std::memcpy(context->clipPlaneArray, cmd.planes, sizeof(f32) * 4 * count);
    context->clipPlaneCount = count;
    if (cmd.apply && context->device && !context->lost) {
        context->clipFrustum = DDI_INVALID_ID;
        return IDxApplyClipPlanes(context, nullptr);
    }
    return DDI_OK;
}

// ---- Depth bias (8) ----------------------------------------------------------------------------
u32 SetDepthBias(DxContext* context, const DdiCmd* record) {
    if (!context || !context->device || context->lost)
        return DDI_OK;
    const auto cmd = ReadState<DdiCmdSetDepthBias>(record);
    if (std::memcmp(&cmd.slopeScale, &context->slopeScaleDepthBias, sizeof(f32)) != 0) {
        DWORD bits;
        std::memcpy(&bits, &cmd.slopeScale, 4);
        DX_CHECK(context->device->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, bits));
        context->slopeScaleDepthBias = cmd.slopeScale;
    }
    return DDI_OK;
}

// ---- Occlusion geometry (9) --------------------------------------------------------------------
u32 OcclusionGeometry(DxContext* context, const DdiCmd* record) {
    ASSERT_TEXT(context && context->device, "context->device");
    if (!context || !context->device)
        return DDI_CREATE_FAILED;
    const auto cmd = ReadState<DdiCmdOcclusionGeometry>(record);
    if (IDxFrameGetHooks().SetOcclusionState)
        IDxFrameGetHooks().SetOcclusionState(context);
    if (u32 result = IDxBeginScene(context))
        return result;
    if (context->viewportEmpty)
        return DDI_OK;
    IDirect3DDevice9* device = context->device;
    if (std::memcmp(cmd.matrix, context->vsConstCache, sizeof(cmd.matrix)) != 0) {
        DX_CHECK(device->SetVertexShaderConstantF(0, cmd.matrix, 4));
        std::memcpy(context->vsConstCache, cmd.matrix, sizeof(cmd.matrix));
    }
    IDxSetVertexFormat(context, D3DFVF_XYZ);
    if (cmd.vertexCount && cmd.indexCount && cmd.vertices && cmd.indices)
        DX_CHECK(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, cmd.vertexCount, cmd.indexCount,
                                                cmd.indices, D3DFMT_INDEX32, cmd.vertices, 12));
    return DDI_OK;
}

// ---- Haze (10) ---------------------------------------------------------------------------------
// Scale and offset of a range; a zero or not-a-number span keeps the span itself as the scale.
void HazeRange(f32 low, f32 high, f32* scale, f32* offset) {
    const f32 span = high - low;
    *scale = (span == 0.0f || std::isnan(span)) ? span : 1.0f / span;
    *offset = -low * *scale;
}

u32 SetHaze(DxContext* context, const DdiCmd* record) {
    if (!context)
        return DDI_OK;
    const auto cmd = ReadState<DdiCmdSetHaze>(record);
    // f[k] is field k of the record (field 1 is the mode).
    f32 f[21] = {};
    for (u32 k = 2; k <= 20; ++k)
        f[k] = cmd.values[k - 2];
    context->hazeMode = cmd.mode;
    f32(*h)[4] = context->haze;
    for (u32 i = 0; i < 4; ++i) {
        h[0][i] = f[2 + i] - f[6 + i];
        h[1][i] = f[6 + i];
        h[2][i] = f[10 + i];
        h[3][i] = f[20];
    }
    HazeRange(f[14], f[15], &h[4][0], &h[4][1]);
    HazeRange(f[16], f[17], &h[4][2], &h[4][3]);
    HazeRange(f[18], f[19], &h[5][0], &h[5][1]);
    h[5][2] = 0.0f;
    h[5][3] = 0.0f;
    return DDI_OK;
}

// ---- Identity (11), stored words (15, 19, 26), wind (28) ---------------------------------------
u32 GetIdentity(DxContext* context, const DdiCmd* record) {
    if (!context)
        return DDI_OK;
    const auto cmd = ReadState<DdiCmdGetIdentity>(record);
    if (cmd.vendorIdOut)
        *cmd.vendorIdOut = context->desc.vendorId;
    if (cmd.driverVersionOut)
        *cmd.driverVersionOut = i64((u64(context->desc.driverVersionHigh) << 32) | context->desc.driverVersionLow);
    return DDI_OK;
}

u32 SetModeWord(DxContext* context, const DdiCmd* record) {
    if (!context || context->lost)
        return DDI_DEVICE_LOST;
    context->modeWord = IDxFrameReadWord(record, 0);
    return DDI_OK;
}

u32 SetShaderInput(DxContext* context, const DdiCmd* record) {
    if (!context || context->lost)
        return DDI_DEVICE_LOST;
    context->shaderInput = IDxFrameReadWord(record, 0);
    return DDI_OK;
}

u32 SetDrawValues(DxContext* context, const DdiCmd* record) {
    if (!context)
        return DDI_OK;
    for (u32 i = 0; i < 3; ++i)
        context->drawValues[i] = IDxFrameReadWord(record, i);
    return DDI_OK;
}

u32 SetWindVector(DxContext* context, const DdiCmd* record) {
    if (!context)
        return DDI_OK;
    const auto cmd = ReadState<DdiCmdSetWindVector>(record);
    const f32 v[3] = {cmd.x, cmd.y, cmd.z};
    const f32 length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (u32 i = 0; i < 3; ++i) {
        context->windVector[i] = v[i];
        context->windScaled[i] = (length == 0.0f || std::isnan(length)) ? 0.0f : v[i] / length * cmd.strength;
    }
    context->windLength = length;
    context->windStrength = cmd.strength;
    return DDI_OK;
}

// ---- Queries (47, 49, 50, 51) ------------------------------------------------------------------
bool QueryPrologue(DxContext* context, const DdiCmdQuery& cmd, u32* result) {
    ASSERT_TEXT(context && context->device, "context->device");
    ASSERT_TEXT(cmd.slot, "cmd.query");
    if (!context || !context->device || !cmd.slot) {
        *result = DDI_QUERY_FAILED;
        return false;
    }
    if (context->lost) {
        *result = DDI_DEVICE_LOST;
        return false;
    }
    return true;
}

u32 QueryBegin(DxContext* context, const DdiCmd* record) {
    const auto cmd = ReadState<DdiCmdQuery>(record);
    u32 result;
    if (!QueryPrologue(context, cmd, &result))
        return result;
    if (!*cmd.slot) {
        IDirect3DQuery9* query = nullptr;
        if (FAILED(context->device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query)) || !query)
            return DDI_QUERY_FAILED;
        *cmd.slot = query;
    }
    DX_CHECK((*cmd.slot)->Issue(D3DISSUE_BEGIN));
    return DDI_OK;
}

u32 QueryEnd(DxContext* context, const DdiCmd* record) {
    const auto cmd = ReadState<DdiCmdQuery>(record);
    u32 result;
    if (!QueryPrologue(context, cmd, &result))
        return result;
    if (*cmd.slot)
        DX_CHECK((*cmd.slot)->Issue(D3DISSUE_END));
    return DDI_OK;
}

u32 QueryGet(DxContext* context, const DdiCmd* record) {
    const auto cmd = ReadState<DdiCmdQuery>(record);
    u32 result;
    if (!QueryPrologue(context, cmd, &result))
        return result;
    if (!*cmd.slot)
        return DDI_QUERY_FAILED;
    u32 count = 0;
    if ((*cmd.slot)->GetData(&count, sizeof(count), 0) != S_OK)
        return DDI_QUERY_FAILED;
    if (cmd.countOut)
        *cmd.countOut = count;
    if (cmd.timeOut)
        *cmd.timeOut = context->queryTime;
    return DDI_OK;
}

u32 QueryRelease(DxContext* context, const DdiCmd* record) {
    const auto cmd = ReadState<DdiCmdQuery>(record);
    u32 result;
    if (!QueryPrologue(context, cmd, &result))
        return result;
    if (!*cmd.slot)
        return DDI_OK;
    const ULONG left = (*cmd.slot)->Release();
    *cmd.slot = nullptr;
    return left ? u32(DDI_QUERY_FAILED) : u32(DDI_OK);
}

// ---- Hardware cursor ---------------------------------------------------------------------------
// The built cursor: a bottom-up 32-bit colour bitmap, its monochrome mask and hot spot, and the
// window layer's cursor made from them, which the device window sets on every mouse move.
struct DxCursor {
    u32 color[DDI_TEXDIMS_CURSOR_CX * DDI_TEXDIMS_CURSOR_CY];  // rows bottom-up, 0xAARRGGBB
    u8 mask[DDI_TEXDIMS_CURSOR_CX * DDI_TEXDIMS_CURSOR_CY / 8];
    u32 hotX;
    u32 hotY;
    WndCursor* handle = nullptr;  // null when the hot spot lies outside the picture
    ~DxCursor() { WndDestroyCursor(handle); }
};

u32 s_cursorImage[DDI_TEXDIMS_CURSOR_CX * DDI_TEXDIMS_CURSOR_CY];  // rows top-down, ARGB 8888
u32 s_cursorValid = 0;
u32 s_cursorHotX = 0;
u32 s_cursorHotY = 0;
std::unique_ptr<DxCursor> s_cursor;

}  // namespace

u32 IDxQueryRecord(DxContext* context, const DdiCmd* cmd) {
    switch (cmd->type) {
    case DDI_CMD_QUERY_BEGIN:
        return QueryBegin(context, cmd);
    case DDI_CMD_QUERY_END:
        return QueryEnd(context, cmd);
    case DDI_CMD_QUERY_GET:
        return QueryGet(context, cmd);
    case DDI_CMD_QUERY_RELEASE:
        return QueryRelease(context, cmd);
    default:
        ASSERT_TEXT(false, "No valid case for switch variable 'cmd.type'");
        return DDI_QUERY_FAILED;
    }
}

u32 IDxGetClipFrustum(DxContext* context) {
    return context->clipFrustum;
}

void IDxSetClipFrustum(DxContext* context, u32 frustumId, const f32* matrix) {
    ASSERT_TEXT(frustumId == DDI_INVALID_ID || matrix, "frustumId == DDI_INVALID_ID || matrix");
    context->clipFrustum = frustumId;
    IDxApplyClipPlanes(context, frustumId == DDI_INVALID_ID ? nullptr : matrix);
}

u32 IDxApplyClipPlanes(DxContext* context, const f32* matrix) {
    if (context->compatFlags & DX_COMPAT_NO_CLIP_PLANES) {
        context->clipPlanes = context->clipPlaneCount;
        return DDI_OK;
    }
    context->clipPlanes = context->clipPlaneCount;
    if (!matrix)
        context->clipFrustum = DDI_INVALID_ID;
    if (!context->device || context->lost)
        return DDI_OK;
    bool ok = true;
    for (u32 i = 0; i < context->clipPlaneCount; ++i) {
        const f32* p = context->clipPlaneArray[i];
        f32 out[4];
        for (u32 j = 0; j < 4; ++j)
            out[j] = matrix ? p[0] * matrix[0 * 4 + j] + p[1] * matrix[1 * 4 + j] + p[2] * matrix[2 * 4 + j] +
                                  p[3] * matrix[3 * 4 + j]
                            : p[j];
        ok = SUCCEEDED(context->device->SetClipPlane(i, out)) && ok;
    }
    ok = SUCCEEDED(context->device->SetRenderState(D3DRS_CLIPPLANEENABLE, (1u << context->clipPlaneCount) - 1)) && ok;
    return ok ? u32(DDI_OK) : u32(DDI_FAILED);
}

u32 IDxCursorSetImage(const void* bits, u32 format, u32 width, u32 height) {
    if (bits) {
        ASSERT_TEXT(width == DDI_TEXDIMS_CURSOR_CX && height == DDI_TEXDIMS_CURSOR_CY,
                    "dims.x == DDI_TEXDIMS_CURSOR_CX && dims.y == DDI_TEXDIMS_CURSOR_CY");
        if (width != DDI_TEXDIMS_CURSOR_CX || height != DDI_TEXDIMS_CURSOR_CY)
            return DDI_FAILED;
        u8* dest = reinterpret_cast<u8*>(s_cursorImage);
        const u8* source = static_cast<const u8*>(bits);
        ImgBltLevelsFull(&dest, GR_FORMAT_ARGB_8888, nullptr, &source, format, nullptr,
                         ImgDims{DDI_TEXDIMS_CURSOR_CX, DDI_TEXDIMS_CURSOR_CY}, 1, 0, nullptr);
        s_cursorValid = 1;
    } else {
        s_cursorValid = 0;
    }
    IDxCursorRebuild();
    return DDI_OK;
}

void IDxCursorSetHotSpot(u32 x, u32 y) {
    s_cursorHotX = x;
    s_cursorHotY = y;
    IDxCursorRebuild();
}

void IDxCursorDestroy() {
    s_cursor.reset();
}

void IDxCursorRebuild() {
    IDxCursorDestroy();
    if (!s_cursorValid)
        return;
    auto cursor = std::make_unique<DxCursor>();
    for (u32 y = 0; y < DDI_TEXDIMS_CURSOR_CY; ++y)
        std::memcpy(&cursor->color[y * DDI_TEXDIMS_CURSOR_CX],
                    &s_cursorImage[(DDI_TEXDIMS_CURSOR_CY - 1 - y) * DDI_TEXDIMS_CURSOR_CX],
                    DDI_TEXDIMS_CURSOR_CX * 4);
    std::memset(cursor->mask, 0, sizeof(cursor->mask));
    cursor->hotX = s_cursorHotX;
    cursor->hotY = s_cursorHotY;
    cursor->handle = WndCreateCursor(s_cursorImage, DDI_TEXDIMS_CURSOR_CX, DDI_TEXDIMS_CURSOR_CY,
                                     s_cursorHotX, s_cursorHotY);
    s_cursor = std::move(cursor);
}

WndCursor* IDxCursorGetHandle() {
    return s_cursor ? s_cursor->handle : nullptr;
}

// Test view of the current cursor (declared in Testing/Dx9Testing.h).
bool DxCursorGetCurrent(u32 colorBottomUp[DDI_TEXDIMS_CURSOR_CX * DDI_TEXDIMS_CURSOR_CY], u32* hotX, u32* hotY) {
    if (!s_cursor)
        return false;
    std::memcpy(colorBottomUp, s_cursor->color, sizeof(s_cursor->color));
    *hotX = s_cursor->hotX;
    *hotY = s_cursor->hotY;
    return true;
}

void DxCursorResetForTests() {
    s_cursor.reset();
    s_cursorValid = 0;
    s_cursorHotX = s_cursorHotY = 0;
    std::memset(s_cursorImage, 0, sizeof(s_cursorImage));
}

void IDxStateInstallHandlers() {
    IDxDdiSetHandler(DDI_CMD_SET_TEXTURE, SetTexture);
    IDxDdiSetHandler(DDI_CMD_SET_VERTEX_TEXTURE, SetVertexTexture);
    IDxDdiSetHandler(DDI_CMD_SET_CLIP_PLANES, SetClipPlanes);
    IDxDdiSetHandler(DDI_CMD_SET_DEPTH_BIAS, SetDepthBias);
    IDxDdiSetHandler(DDI_CMD_OCCLUSION_GEOMETRY, OcclusionGeometry);
    IDxDdiSetHandler(DDI_CMD_SET_HAZE, SetHaze);
    IDxDdiSetHandler(DDI_CMD_GET_IDENTITY, GetIdentity);
    IDxDdiSetHandler(DDI_CMD_SET_MODE_WORD, SetModeWord);
    IDxDdiSetHandler(DDI_CMD_SET_DRAW_VALUES, SetDrawValues);
    IDxDdiSetHandler(DDI_CMD_SET_SHADER_INPUT, SetShaderInput);
    IDxDdiSetHandler(DDI_CMD_SET_WIND_VECTOR, SetWindVector);
    IDxDdiSetHandler(DDI_CMD_QUERY_BEGIN, QueryBegin);
    IDxDdiSetHandler(DDI_CMD_QUERY_END, QueryEnd);
    IDxDdiSetHandler(DDI_CMD_QUERY_GET, QueryGet);
    IDxDdiSetHandler(DDI_CMD_QUERY_RELEASE, QueryRelease);
    DdiFunctions* functions = IDxDdiGetFunctions();
    functions->SetCursorImage = [](const void* bits, u32 format, u32 width, u32 height) -> u32 {
        IDxAssertMainThread();
        IDxDdiWaitIdle();
        return IDxCursorSetImage(bits, format, width, height);
    };
    functions->SetCursorHotSpot = [](u32 x, u32 y) {
        IDxAssertMainThread();
        IDxDdiWaitIdle();
        IDxCursorSetHotSpot(x, y);
    };
}
