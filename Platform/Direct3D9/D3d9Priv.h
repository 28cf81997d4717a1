// Platform/Direct3D9/D3d9Priv.h
// Inside the software device: the format table, the hooks of the trace and the fault script, and
// the device's internal access that the module's test support reads.
#pragma once

#include "Platform/Direct3D9/D3d9.h"
#include "Platform/Direct3D9/SoftDevice.h"

#include <string>
#include <vector>

// ---- Formats ---------------------------------------------------------------------------------
struct D3d9FormatInfo {
    D3DFORMAT format;
    u8 bytes;       // per pixel, or per 4 x 4 block for block formats
    u8 block;       // 1, or 4 for block formats
    u8 depthBits;   // non-zero for depth formats
    u8 stencilBits;
    const char* name;
};
// Null for a format the device does not know.
const D3d9FormatInfo* D3d9GetFormatInfo(D3DFORMAT format);
// Bytes of one row of pixels (or of one row of blocks).
u32 D3d9RowPitch(const D3d9FormatInfo& info, u32 width);
// Rows of pixels (or of blocks) of an image of that height.
u32 D3d9RowCount(const D3d9FormatInfo& info, u32 height);
std::string D3d9FormatName(D3DFORMAT format);

// ---- Trace and fault script --------------------------------------------------------------
// What a call names, for the script's match and the trace's index.
struct D3d9CallArgs {
    u32 format = D3D9_ANY;
    u32 usage = 0;
    u32 pool = D3D9_ANY;
    u32 index = D3D9_ANY;
};

struct D3d9FaultOutcome {
    bool hit = false;
    ED3d9FaultEffect effect = D3D9_FAULT_RESULT;
    HRESULT result = S_OK;
    u32 count = 0;
};
// Counts the call against every rule and returns the first rule that takes effect.
D3d9FaultOutcome D3d9FaultCheck(ED3d9Call call, const D3d9CallArgs& args);

void D3d9TraceCall(ED3d9Call call, u32 index);
bool D3d9TraceLogging();
// The optional log: an entry is begun when a call enters (a token of the enclosing call comes
// back), takes the scripted answer or D3DERR_INVALIDCALL when misuse is reported inside it, and
// is ended when the call leaves.
u64 D3d9TraceLogBegin(ED3d9Call call, const D3d9CallArgs& args);
void D3d9TraceLogResult(HRESULT result);
void D3d9TraceLogEnd(u64 previous);
// Writes "Direct3D9 misuse: <text>" at Error and keeps the text.
void D3d9TraceMisuseAdd(const std::string& text);
void D3d9TraceLeakAdd(const std::string& text);
void D3d9TraceRefusalAdd(const std::string& text);

// The profile in force (the installed one, or the one named by the environment).
const D3d9Profile& D3d9ProfileLocked();
void D3d9ProfileLock();
void D3d9ProfileUnlock();
