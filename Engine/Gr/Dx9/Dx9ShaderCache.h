// Engine/Gr/Dx9/Dx9ShaderCache.h
// The back end's shader caches: the shader data cache (compiled code registered once per distinct
// code, with small reusable ids) and the generated vertex shader cache (one entry per
// VertexShaderKey, generated on a miss and simplified until the device accepts it), which can be
// written out as the "CDHS" precache image and read back.
//
// Threads: the thread that owns the device (the render thread while it runs); nothing is locked.
// Ownership: each cache owns its entries and the Direct3D shaders in them; returned shaders and
// constant maps stay valid until the entry goes (release of the code, Load with no image, Destroy).
// Failures: a precache image is outside input: bad images and records are skipped with a log line.
// A key the device refuses in every simplified form keeps a null shader. Broken contracts assert.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Engine/Gr/Dx9/Dx9ShaderGen.h"

#include <vector>

class IDirect3DDevice9;
class IDirect3DPixelShader9;
class IDirect3DVertexShader9;

// (id, (count << 16) | first register) pairs sorted by id: the DX constant slot, or the named
// constant's token.
using DxConstMap = std::vector<u32>;

// Code handed over by the compiled shader binaries.
struct DxShaderDataDesc {
    u32 tokenCount = 0;
    const u32* tokens = nullptr;
    u32 constRegisterCount = 0;
    const u32* constRegisters = nullptr;  // low 16 bits the first register, high 16 the count
    u32 constTokenCount = 0;
    const u32* constTokens = nullptr;
};

struct DxShaderCache;
struct DxVsCache;

constexpr u32 DX_SHADER_DATA_NONE = 0xFFFFFFFFu;
constexpr u32 DX_SHADER_CACHE_FOURCC = 0x53484443;  // "CDHS"

// ---- shader data cache ----------------------------------------------------------------------
DxShaderCache* IDxShaderCacheCreate(IDirect3DDevice9* device);
void IDxShaderCacheDestroy(DxShaderCache* cache);
// One more registration of the code; the id is shared by equal code.
u32 IDxShaderDataRegister(DxShaderCache* cache, const DxShaderDataDesc& desc);
void IDxShaderDataRelease(DxShaderCache* cache, u32 id);
u32 IDxShaderDataRefCount(const DxShaderCache* cache, u32 id);
IDirect3DPixelShader9* IDxShaderDataGetPixelShader(DxShaderCache* cache, u32 id, const DxConstMap** map);
IDirect3DVertexShader9* IDxShaderCacheGetVertexShader(DxShaderCache* cache, const DxConstMap** map, u32 id,
                                                      u32 vsVersion);

// ---- generated vertex shader cache ----------------------------------------------------------
DxVsCache* IDxVsCacheCreate(IDirect3DDevice9* device);
void IDxVsCacheDestroy(DxVsCache* cache);
// Finds or generates the key's shader; *map receives the entry's constant map. contextValue is
// the file id the generator names in its messages (0 when unknown).
IDirect3DVertexShader9* IDxVsCacheGetShader(DxVsCache* cache, const DxConstMap** map, u32 vsGenParams,
                                            u32 vertexFormat, u32 texGenCount, const u32* texGen, u32 boneCapacity,
                                            u32 contextValue, u32 vsVersion);
// Generates every key of a precache image now; a null image empties the cache.
void IDxVsCacheLoad(DxVsCache* cache, const void* image, u32 bytes);
// The keys of a precache image whose records hold (bad records are skipped and logged); returns
// the record count of the image, 0 when it is not a precache image.
u32 IDxVsCacheReadKeys(const void* image, u32 bytes, std::vector<VertexShaderKey>* keys);
// Appends a precache image ("CDHS" pack file, chunk version 1) of the keys to *out.
void IDxVsCacheWriteKeys(const std::vector<VertexShaderKey>& keys, TArray<u8>* out);
// Appends the precache image of the generated entries without warnings to *out.
void IDxVsCacheSave(DxVsCache* cache, TArray<u8>* out);
u32 IDxVsCacheCount(const DxVsCache* cache);
// The bone-matrix capacity of a device: (maximum vertex constants - 61) / 3.
u32 IDxBoneCapacity(IDirect3DDevice9* device);
