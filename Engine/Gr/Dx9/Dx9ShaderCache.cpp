// Engine/Gr/Dx9/Dx9ShaderCache.cpp
// Sections: [KEYS] entry keys and their hash, [DATA] the shader data cache, [GENERATED] the
// generated vertex shader cache with its simplification, [PRECACHE] the "CDHS" image.
#include "Engine/Gr/Dx9/Dx9ShaderCache.h"

#include "Core/Basics/Assert.h"
#include "Core/Collections/HashKey.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Time.h"
#include "Engine/Gr/Dx9/Dx9ShaderGen.h"
#include "Platform/Direct3D9/D3d9.h"
#include "Services/Packfile/PackFile.h"
#include "Services/Reflection/Reflection.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace {

// ---- [KEYS] --------------------------------------------------------------------------------
struct VsKey {
    u32 vsGenParams = 0;
    u32 vertexFormat = 0;
    u32 dataId = DX_SHADER_DATA_NONE;
    u32 texGenCount = 0;
    u32 texGen[VS_GEN_TEXGEN_MAX] = {};
    u32 vsVersion = 0;

    bool operator==(const VsKey& o) const {
        return vsGenParams == o.vsGenParams && vertexFormat == o.vertexFormat && dataId == o.dataId &&
               texGenCount == o.texGenCount && vsVersion == o.vsVersion &&
               std::memcmp(texGen, o.texGen, texGenCount * sizeof(u32)) == 0;
    }
    u32 Hash() const {
        const u32 head[4] = {vsGenParams, vertexFormat, dataId, vsVersion};
        u8 bytes[16];
        for (u32 i = 0; i < 4; ++i)
            for (u32 b = 0; b < 4; ++b)
                bytes[4 * i + b] = u8(head[i] >> (8 * b));
        u32 h = HashBytes(bytes, 16);
        for (u32 i = 0; i < texGenCount; ++i) {
            const u8 w[4] = {u8(texGen[i]), u8(texGen[i] >> 8), u8(texGen[i] >> 16), u8(texGen[i] >> 24)};
            h = HashBytesContinue(h, w, 4);
        }
        return h;
    }
};

struct VsEntry {
    VsKey key;
    u32 warnings = 0;
    DxConstMap map;
    IDirect3DVertexShader9* shader = nullptr;

    ~VsEntry() {
        if (shader)
            shader->Release();
    }
};

// Entries by key hash, in insertion order within a bucket.
class CEntryTable {
public:
    VsEntry* Find(const VsKey& key) const {
        auto it = m_buckets.find(key.Hash());
        if (it == m_buckets.end())
            return nullptr;
        for (const auto& e : it->second)
            if (e->key == key)
                return e.get();
        return nullptr;
    }
    VsEntry* Insert(const VsKey& key) {
        auto entry = std::make_unique<VsEntry>();
        entry->key = key;
        VsEntry* raw = entry.get();
        m_buckets[key.Hash()].push_back(std::move(entry));
        m_order.push_back(raw);
        return raw;
    }
    void EraseData(u32 dataId) {
        std::erase_if(m_order, [&](VsEntry* e) { return e->key.dataId == dataId; });
        for (auto& [hash, list] : m_buckets)
            std::erase_if(list, [&](const std::unique_ptr<VsEntry>& e) { return e->key.dataId == dataId; });
    }
    void Clear() {
        m_order.clear();
        m_buckets.clear();
    }
    const std::vector<VsEntry*>& Entries() const { return m_order; }

private:
    std::unordered_map<u32, std::vector<std::unique_ptr<VsEntry>>> m_buckets;
    std::vector<VsEntry*> m_order;
};

// Generator output pairs sorted by id.
void SortConstMap(DxConstMap* map) {
    std::vector<std::pair<u32, u32>> pairs;
    for (size_t i = 0; i + 1 < map->size(); i += 2)
        pairs.emplace_back((*map)[i], (*map)[i + 1]);
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    map->clear();
    for (const auto& [id, reg] : pairs) {
        map->push_back(id);
        map->push_back(reg);
    }
}

// Slot tokens below DX_CONST_COUNT are the slots themselves; any other token is a named constant.
u32 DxConstIdFromToken(u32 token) { return token; }

}  // namespace

// ---- [DATA] --------------------------------------------------------------------------------
struct DxShaderData {
    u32 refCount = 0;
    std::vector<u32> tokens;
    std::vector<u32> registers;
    std::vector<u32> constTokens;
    u32 id = 0;
    bool isPixelShader = false;
    u32 hash = 0;
    DxConstMap map;  // pixel code: built on first use
    IDirect3DPixelShader9* pixelShader = nullptr;

    ~DxShaderData() {
        if (pixelShader) {
            const u32 count = pixelShader->Release();
            ASSERT_TEXT(count == 0, "count == 0");
        }
    }
};

struct DxShaderCache {
    IDirect3DDevice9* device;
    CEntryTable entries;  // vertex shaders made from precompiled code
    std::vector<std::unique_ptr<DxShaderData>> shaderData;
    std::vector<u32> freeIds;
    std::unordered_map<u32, std::vector<DxShaderData*>> pixelData, vertexData;
};

namespace {

u32 DataHash(const std::vector<u32>& tokens, const std::vector<u32>& regs, const std::vector<u32>& consts) {
    u32 h = HASH_BYTES_SEED;
    for (const std::vector<u32>* a : {&tokens, &regs, &consts})
        for (u32 w : *a) {
            const u8 b[4] = {u8(w), u8(w >> 8), u8(w >> 16), u8(w >> 24)};
            h = HashBytesContinue(h, b, 4);
        }
    return h;
}

void BuildConstMap(const DxShaderData& data, DxConstMap* map) {
    ASSERT_TEXT(data.registers.size() == data.constTokens.size(), "shader.constRegisterCount == shader.constTokenCount");
    map->clear();
    const size_t n = std::min(data.registers.size(), data.constTokens.size());
    for (size_t i = 0; i < n; ++i) {
        const u32 id = DxConstIdFromToken(data.constTokens[i]);
        const u32 count = data.registers[i] >> 16;
        ASSERT_TEXT((count > 0 && count <= 4) || id == DX_CONST_BONES,
                    "(count > 0 && count <= 4) || id == DX_CONST_BONES");
        map->push_back(id);
        map->push_back(data.registers[i]);
    }
    SortConstMap(map);
}

std::unordered_map<u32, std::vector<DxShaderData*>>& TableOf(DxShaderCache* cache, bool pixel) {
    return pixel ? cache->pixelData : cache->vertexData;
}

void Unlink(DxShaderCache* cache, DxShaderData* data) {
    auto& table = TableOf(cache, data->isPixelShader);
    auto it = table.find(data->hash);
    if (it != table.end())
        std::erase(it->second, data);
}

}  // namespace

DxShaderCache* IDxShaderCacheCreate(IDirect3DDevice9* device) {
    DxShaderCache* cache = new DxShaderCache;
    cache->device = device;
    return cache;
}

void IDxShaderCacheDestroy(DxShaderCache* cache) {
    if (!cache)
        return;
    cache->entries.Clear();
    // Code still registered is reported; its memory goes with the cache all the same.
    for (auto& data : cache->shaderData) {
        if (data) {
            ASSERT_TEXT(!data->refCount, "!m_refCount");
        }
    }
    delete cache;
}

u32 IDxShaderDataRegister(DxShaderCache* cache, const DxShaderDataDesc& desc) {
    ASSERT(cache);
    ASSERT_TEXT(desc.tokens && desc.tokenCount, "shader && shader->tokenCount");
    std::vector<u32> tokens(desc.tokens, desc.tokens + desc.tokenCount);
    std::vector<u32> regs(desc.constRegisters, desc.constRegisters + desc.constRegisterCount);
    std::vector<u32> consts(desc.constTokens, desc.constTokens + desc.constTokenCount);
    const bool pixel = (tokens[0] >> 16) == 0xFFFF;
    const u32 hash = DataHash(tokens, regs, consts);
    auto& table = TableOf(cache, pixel);
    for (DxShaderData* d : table[hash])
        if (d->tokens == tokens && d->registers == regs && d->constTokens == consts) {
            ++d->refCount;
            return d->id;
        }
    auto data = std::make_unique<DxShaderData>();
    data->tokens = std::move(tokens);
    data->registers = std::move(regs);
    data->constTokens = std::move(consts);
    data->isPixelShader = pixel;
    data->hash = hash;
    data->refCount = 1;
    u32 id;
    if (!cache->freeIds.empty()) {
        id = cache->freeIds.back();
        cache->freeIds.pop_back();
    } else {
        id = u32(cache->shaderData.size());
        cache->shaderData.emplace_back();
    }
    data->id = id;
    table[hash].push_back(data.get());
    cache->shaderData[id] = std::move(data);
    return id;
}

void IDxShaderDataRelease(DxShaderCache* cache, u32 id) {
    ASSERT(cache);
    DxShaderData* data = id < cache->shaderData.size() ? cache->shaderData[id].get() : nullptr;
    ASSERT_TEXT(data, "ptr");
    if (!data)
        return;
    ASSERT_TEXT(data->refCount, "m_refCount");
    if (!data->refCount)
        return;
    if (--data->refCount)
        return;
    if (!data->isPixelShader)
        cache->entries.EraseData(id);
    Unlink(cache, data);
    cache->shaderData[id].reset();
    cache->freeIds.push_back(id);
}

u32 IDxShaderDataRefCount(const DxShaderCache* cache, u32 id) {
    return id < cache->shaderData.size() && cache->shaderData[id] ? cache->shaderData[id]->refCount : 0;
}

IDirect3DPixelShader9* IDxShaderDataGetPixelShader(DxShaderCache* cache, u32 id, const DxConstMap** map) {
    ASSERT_TEXT(id < cache->shaderData.size(), "pixelShaderId < m_shaderData.Count()");
    DxShaderData* data = id < cache->shaderData.size() ? cache->shaderData[id].get() : nullptr;
    ASSERT_TEXT(data && data->id == id, "ptr->id == pixelShaderId");
    if (!data)
        return nullptr;
    ASSERT_TEXT(data->isPixelShader, "ptr->isPixelShader");
    if (!data->pixelShader) {
        const HRESULT hr = cache->device->CreatePixelShader(data->tokens.data(), &data->pixelShader);
        if (FAILED(hr)) {
            LogWrite(LOG_ERROR, "!FAILED(result), result = 0x%x", u32(hr));
            data->pixelShader = nullptr;
        }
        BuildConstMap(*data, &data->map);
    }
    if (map)
        *map = &data->map;
    return data->pixelShader;
}

IDirect3DVertexShader9* IDxShaderCacheGetVertexShader(DxShaderCache* cache, const DxConstMap** map, u32 id,
                                                      u32 vsVersion) {
    VsKey key;
    key.dataId = id;
    key.vsVersion = vsVersion;
    VsEntry* entry = cache->entries.Find(key);
    if (!entry) {
        DxShaderData* data = id < cache->shaderData.size() ? cache->shaderData[id].get() : nullptr;
        ASSERT_TEXT(data, "data");
        if (!data)
            return nullptr;
        ASSERT_TEXT(!data->isPixelShader, "!vsData->isPixelShader");
        ASSERT_TEXT(data->id == id, "data->id == vertexShaderId");
        entry = cache->entries.Insert(key);
        BuildConstMap(*data, &entry->map);
        const HRESULT hr = cache->device->CreateVertexShader(data->tokens.data(), &entry->shader);
        if (FAILED(hr)) {
            LogWrite(LOG_ERROR, "!FAILED(result), result = 0x%x", u32(hr));
            entry->shader = nullptr;
        }
    }
    if (map)
        *map = &entry->map;
    return entry->shader;
}

// ---- [GENERATED] ---------------------------------------------------------------------------
struct DxVsCache {
    IDirect3DDevice9* device;
    CEntryTable entries;
    u32 count = 0;
    u32 loading = 0;
};

u32 IDxBoneCapacity(IDirect3DDevice9* device) {
    D3DCAPS9 caps{};
    if (!device || FAILED(device->GetDeviceCaps(&caps)) || caps.MaxVertexShaderConst <= SHADER_MAX_VS_CONST)
        return 0;
    return (caps.MaxVertexShaderConst - SHADER_MAX_VS_CONST) / 3;
}

DxVsCache* IDxVsCacheCreate(IDirect3DDevice9* device) {
    DxVsCache* cache = new DxVsCache;
    cache->device = device;
    return cache;
}

void IDxVsCacheDestroy(DxVsCache* cache) {
    delete cache;
}

u32 IDxVsCacheCount(const DxVsCache* cache) {
    return cache->count;
}

namespace {

// The next simpler key: point winds, then spot lights, then point lights, then haze; false when
// nothing is left to drop.
bool Simplify(u32* p) {
    if (*p & (VS_GEN_POINT_WIND_MASK << VS_GEN_POINT_WIND_SHIFT)) {
        *p -= 1u << VS_GEN_POINT_WIND_SHIFT;
    } else if (*p & (VS_GEN_LIGHT_SPOT_MASK << VS_GEN_LIGHT_SPOT_SHIFT)) {
        *p -= 1u << VS_GEN_LIGHT_SPOT_SHIFT;
    } else if (*p & (VS_GEN_LIGHT_POINT_MASK << VS_GEN_LIGHT_POINT_SHIFT)) {
        *p -= 1u << VS_GEN_LIGHT_POINT_SHIFT;
    } else if (*p & (VS_GEN_HAZE_MASK << VS_GEN_HAZE_SHIFT)) {
        *p &= ~(VS_GEN_HAZE_MASK << VS_GEN_HAZE_SHIFT);
    } else {
        return false;
    }
    return true;
}

}  // namespace

IDirect3DVertexShader9* IDxVsCacheGetShader(DxVsCache* cache, const DxConstMap** map, u32 vsGenParams,
                                            u32 vertexFormat, u32 texGenCount, const u32* texGen, u32 boneCapacity,
                                            u32 contextValue, u32 vsVersion) {
    ASSERT(cache);
    ASSERT_TEXT(texGenCount <= VS_GEN_TEXGEN_MAX, "texGenCount <= arrsize(key.texGen)");
    texGenCount = std::min(texGenCount, VS_GEN_TEXGEN_MAX);
    VsKey key;
    key.vsGenParams = vsGenParams;
    key.vertexFormat = vertexFormat;
    key.texGenCount = texGenCount;
    if (texGenCount)
        std::memcpy(key.texGen, texGen, texGenCount * sizeof(u32));
    key.vsVersion = vsVersion;
    VsEntry* entry = cache->entries.Find(key);
    if (!entry) {
        entry = cache->entries.Insert(key);
        ++cache->count;
        u32 p = vsGenParams;
        for (;;) {
            std::vector<u32> tokens;
            entry->map.clear();
            entry->warnings =
                IDxVsGenerate(&tokens, &entry->map, p, vertexFormat, texGenCount, key.texGen, boneCapacity,
                              contextValue, vsVersion);
            // An empty stream is a key the register model refuses: simplified like a device refusal.
            if (!tokens.empty()) {
                const HRESULT hr = cache->device->CreateVertexShader(tokens.data(), &entry->shader);
                if (SUCCEEDED(hr) && entry->shader)
                    break;
                entry->shader = nullptr;
            }
            if (!Simplify(&p)) {
                LogWrite(LOG_ERROR, "No vertex shader for params 0x%x fvf 0x%x", vsGenParams, vertexFormat);
                entry->map.clear();
                break;
            }
        }
        SortConstMap(&entry->map);
    }
    if (map)
        *map = &entry->map;
    return entry->shader;
}

// ---- [PRECACHE] ----------------------------------------------------------------------------
namespace {

struct PackVsGenParams {
    u8 pointWindCount;
    u8 lightPointCount;
    u8 lightSpotCount;
    u8 texTransCount;
    u8 hazeMode;
    u16 flags;
};
struct PackVertexShaderKey {
    PackVsGenParams vsGenParams;
    u32 vertexFormat;
    u32 texGenCount;
    u32 texGen[VS_GEN_TEXGEN_MAX];
    u32 vsVersion;
};
struct PackShaderCache {
    TPackArray<PackVertexShaderKey> data;
};
struct PackVertexShaderKeyV0 {
    u32 params;
    u32 vertexFormat;
    u32 texGenCount;
    u32 texGen[VS_GEN_TEXGEN_MAX];
    u32 vsVersion;
};
struct PackShaderCacheV0 {
    TPackArray<PackVertexShaderKeyV0> data;
};

PACK_DEF(PackVsGenParams, 7, PACK_FIELD(PACK_TYPE_BYTE, pointWindCount), PACK_FIELD(PACK_TYPE_BYTE, lightPointCount),
         PACK_FIELD(PACK_TYPE_BYTE, lightSpotCount), PACK_FIELD(PACK_TYPE_BYTE, texTransCount),
         PACK_FIELD(PACK_TYPE_BYTE, hazeMode), PACK_FIELD(PACK_TYPE_WORD | PACK_ATTR_FLAGS, flags));
PACK_DEF(PackVertexShaderKey, 75, PACK_FIELD_SUB(PACK_TYPE_INLINE, vsGenParams, PackVsGenParamsDef),
         PACK_FIELD(PACK_TYPE_DWORD, vertexFormat), PACK_FIELD(PACK_TYPE_DWORD, texGenCount),
         PACK_FIELD_FIXED(texGen, PackElemDwordDef, VS_GEN_TEXGEN_MAX), PACK_FIELD(PACK_TYPE_DWORD, vsVersion));
PACK_DEF(PackShaderCache, 8, PACK_FIELD_SUB(PACK_TYPE_ARRAY, data, PackVertexShaderKeyDef));
PACK_DEF(PackVertexShaderKeyV0, 72, PACK_FIELD(PACK_TYPE_DWORD | PACK_ATTR_FLAGS, params),
         PACK_FIELD(PACK_TYPE_DWORD, vertexFormat), PACK_FIELD(PACK_TYPE_DWORD, texGenCount),
         PACK_FIELD_FIXED(texGen, PackElemDwordDef, VS_GEN_TEXGEN_MAX), PACK_FIELD(PACK_TYPE_DWORD, vsVersion));
PACK_DEF(PackShaderCacheV0, 8, PACK_FIELD_SUB(PACK_TYPE_ARRAY, data, PackVertexShaderKeyV0Def));

void UpgradeV0(void*, const void* oldRoot, void* newRoot, CTempHeap*) {
    const PackShaderCacheV0* from = static_cast<const PackShaderCacheV0*>(oldRoot);
    PackShaderCache* to = static_cast<PackShaderCache*>(newRoot);
    const u32 n = std::min(from->data.count, to->data.count);
    for (u32 i = 0; i < n; ++i) {
        const u32 p = from->data.data[i].params;
        PackVsGenParams& g = to->data.data[i].vsGenParams;
        g.pointWindCount = u8(p & 7);
        g.lightPointCount = u8((p >> 3) & 31);
        g.lightSpotCount = 0;
        g.texTransCount = u8((p >> 8) & 15);
        g.hazeMode = u8((p >> 12) & 3);
        g.flags = u16(p >> 14);
    }
}

const PackFilterVersion s_cacheVersions[] = {{PackShaderCacheV0Def, nullptr, 0},
                                             {PackShaderCacheDef, UpgradeV0, 0}};
const PackFilter s_cacheFilter[] = {{DX_SHADER_CACHE_FOURCC, 2, s_cacheVersions}};

u32 PackParams(const PackVsGenParams& g) {
    return (u32(g.pointWindCount) & 7) | ((u32(g.lightPointCount) & 31) << 3) | ((u32(g.lightSpotCount) & 7) << 8) |
           ((u32(g.texTransCount) & 15) << 11) | ((u32(g.hazeMode) & 3) << 15) | ((u32(g.flags) & 0x7FFF) << 17);
}

// A record is generated only when every field is one a saved cache can hold.
const char* CheckRecord(const PackVertexShaderKey& r) {
    const PackVsGenParams& g = r.vsGenParams;
    if (r.texGenCount > VS_GEN_TEXGEN_MAX)
        return "texGenCount above 14";
    if (r.vsVersion != 0x200 && r.vsVersion != 0x300)
        return "unknown vsVersion";
    if (g.pointWindCount > 7 || g.lightPointCount > 31 || g.lightSpotCount > 7 || g.texTransCount > 15)
        return "count out of range";
    if (g.hazeMode > 3 && g.hazeMode < 0xFE)
        return "hazeMode out of range";
    return nullptr;
}

}  // namespace

u32 IDxVsCacheReadKeys(const void* image, u32 bytes, std::vector<VertexShaderKey>* keys) {
    ASSERT(keys);
    CPackFile* file = image && bytes ? PackFileCreate(PACKFILE_FLAG_READ_ONLY, bytes, image) : nullptr;
    if (!file) {
        LogWrite(LOG_ERROR, "Shader precache image is not a pack file (%u bytes)", bytes);
        return 0;
    }
    u32 records = 0;
    if (file->GetType() != DX_SHADER_CACHE_FOURCC) {
        LogWrite(LOG_ERROR, "Shader precache image has file type 0x%x", file->GetType());
    } else {
        file->FilterChunks(1, s_cacheFilter, nullptr);
        const auto* root = static_cast<const PackShaderCache*>(file->ChunkLock(DX_SHADER_CACHE_FOURCC, 1));
        if (root) {
            records = root->data.count;
            for (u32 i = 0; i < root->data.count; ++i) {
                const PackVertexShaderKey& r = root->data.data[i];
                if (const char* why = CheckRecord(r)) {
                    LogWrite(LOG_ERROR, "Shader precache record %u skipped: %s", i, why);
                    continue;
                }
                VertexShaderKey key;
                key.vsGenParams = PackParams(r.vsGenParams);
                key.vertexFormat = r.vertexFormat;
                key.texGenCount = r.texGenCount;
                std::memcpy(key.texGen, r.texGen, sizeof key.texGen);
                for (u32 k = r.texGenCount; k < VS_GEN_TEXGEN_MAX; ++k)
                    key.texGen[k] = 0;
                key.vsVersion = r.vsVersion;
                keys->push_back(key);
            }
            file->ChunkUnlock(DX_SHADER_CACHE_FOURCC);
        } else {
            LogWrite(LOG_ERROR, "Shader precache image has no readable \"CDHS\" chunk");
        }
    }
    file->Release();
    return records;
}

void IDxVsCacheLoad(DxVsCache* cache, const void* image, u32 bytes) {
    ASSERT(cache);
    cache->loading = 1;
    const u32 start = TimeGetTime();
    if (!image) {
        cache->entries.Clear();
        cache->count = 0;
        cache->loading = 0;
        return;
    }
    std::vector<VertexShaderKey> keys;
    const u32 records = IDxVsCacheReadKeys(image, bytes, &keys);
    const u32 capacity = IDxBoneCapacity(cache->device);
    for (const VertexShaderKey& k : keys)
        IDxVsCacheGetShader(cache, nullptr, k.vsGenParams, k.vertexFormat, k.texGenCount, k.texGen, capacity, 0,
                            k.vsVersion);
    LogWrite(LOG_DEBUG, "Loaded %d precached vertex shaders in %u ms.", i32(records), TimeGetTime() - start);
    cache->loading = 0;
}

void IDxVsCacheWriteKeys(const std::vector<VertexShaderKey>& keys, TArray<u8>* out) {
    ASSERT(out);
    std::vector<PackVertexShaderKey> records;
    records.reserve(keys.size());
    for (const VertexShaderKey& k : keys) {
        ASSERT_TEXT(k.texGenCount <= VS_GEN_TEXGEN_MAX, "texGenCount <= arrsize(key.texGen)");
        PackVertexShaderKey r{};
        const u32 p = k.vsGenParams;
        r.vsGenParams.pointWindCount = u8(p & 7);
        r.vsGenParams.lightPointCount = u8((p >> 3) & 31);
        r.vsGenParams.lightSpotCount = u8((p >> 8) & 7);
        r.vsGenParams.texTransCount = u8((p >> 11) & 15);
        // The two-bit field sign-extended, as stored files have it.
        const u32 haze = (p >> 15) & 3;
        r.vsGenParams.hazeMode = u8(haze & 2 ? haze | 0xFC : haze);
        r.vsGenParams.flags = u16(p >> 17);
        r.vertexFormat = k.vertexFormat;
        r.texGenCount = std::min(k.texGenCount, VS_GEN_TEXGEN_MAX);
        std::memcpy(r.texGen, k.texGen, r.texGenCount * sizeof(u32));
        r.vsVersion = k.vsVersion;
        records.push_back(r);
    }
    PackShaderCache root{{u32(records.size()), records.empty() ? nullptr : records.data()}};
    CPackFile* file = PackFileCreateEmpty(DX_SHADER_CACHE_FOURCC);
    if (!file->ChunkWrite(DX_SHADER_CACHE_FOURCC, 1, PackShaderCacheDef, &root))
        LogWrite(LOG_ERROR, "Shader precache could not be written");
    file->Serialize(out);
    file->Release();
}

void IDxVsCacheSave(DxVsCache* cache, TArray<u8>* out) {
    ASSERT(cache && out);
    std::vector<VertexShaderKey> keys;
    for (const VsEntry* e : cache->entries.Entries()) {
        if (e->key.dataId != DX_SHADER_DATA_NONE || e->warnings)
            continue;
        VertexShaderKey k;
        k.vsGenParams = e->key.vsGenParams;
        k.vertexFormat = e->key.vertexFormat;
        k.texGenCount = e->key.texGenCount;
        std::memcpy(k.texGen, e->key.texGen, sizeof k.texGen);
        k.vsVersion = e->key.vsVersion;
        keys.push_back(k);
    }
    IDxVsCacheWriteKeys(keys, out);
}
