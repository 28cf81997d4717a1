// Services/Asset/Asset.h
// The asset service: asynchronous loads by name on the asset workers ("AssetWorkerCpu%u", one per
// core, at most 4), through a back end installed at start-up (the multi-archive: archive names
// route to the local or the content archive; other names, and archive names the file-name table
// replaces, are read from disk). Every load is a CAssetHandle (a CSoftFailLoadHandle): a failed
// load sets the failed flag and still completes. Decode and chunk callbacks run on the asset
// workers; a notify runs on the completing thread.
//
// The art catalog maps names to asset references (archive file ids) and to high-resolution
// variants, and reads catalog assets in chunks.
//
// Threads: any thread may load, cancel and wait; startup and shutdown on one thread.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Services/LoadHandle/LoadHandle.h"

class CPackFile;

// Called on an asset worker with the loaded bytes; false fails the load.
using AssetDecodeFunc = bool (*)(void* param, void* data, u32 bytes);
// Chunk callback: (chunk, bytes, offset of the chunk, total size, flags, user); returns 0, or 3
// when it could not take the data. When every chunk is taken the last one carries
// ASSET_CHUNK_COMPLETE and ends the load. A missing file, or a refused chunk (the last one
// included), is followed by one more call with ASSET_CHUNK_FAILED and no data, and the load fails:
// that call is always the last.
using AssetChunkFunc = u32 (*)(const void* data, u32 bytes, u32 offset, u32 total, u32 flags,
                               void* user);
enum : u32 {
    ASSET_CHUNK_FIRST = 0x01,
    ASSET_CHUNK_COMPLETE = 0x04,
    ASSET_CHUNK_FAILED = 0x08,
    ASSET_CHUNK_END = 0x0C,  // any of these bits: the last call
};
constexpr u32 ASSET_CHUNK_BYTES = 0x10000;
constexpr u32 ASSET_PRIORITIES = 3;  // 0 forced, 1 high, 2 normal

struct AssetLoadParams {
    const wchar* name = nullptr;
    u32 offset = 0;
    u32 bytes = 0;  // 0: to the end
    void* destination = nullptr;
    AssetDecodeFunc decode = nullptr;
    void* decodeParam = nullptr;
    AssetChunkFunc chunk = nullptr;
    void* chunkUser = nullptr;
    ILoadNotify* notify = nullptr;
    u32 priority = 2;
    u32 option = 0;
};

class CAssetHandle : public CSoftFailLoadHandle {
public:
    // The bytes loaded (the range asked for, or the whole file for chunk loads).
    u32 GetLoadedBytes() const { return m_loaded; }
    // The pack file of an AssetLoadPackFile handle once ready (no reference added).
    CPackFile* GetPackFile() const { return m_pack; }

protected:
    using CSoftFailLoadHandle::CSoftFailLoadHandle;
    ~CAssetHandle() override;
    friend struct AssetJob;
    friend CAssetHandle* AssetQueue(const struct AssetLoadParams&, bool, u32);
    friend void AssetLoadWait(const wchar*, u32, CAssetHandle*);
    u32 m_loaded = 0;
    void* m_job = nullptr;  // the queued job, until a worker takes it
    CPackFile* m_pack = nullptr;
};

// Installs the back end and starts the serial loader and the asset workers.
void AssetPlatformStartup();
void AssetPlatformShutdown();

// Non-zero when the asset exists, with its size. Asserts "s_getInfoFunc" without a back end.
u32 AssetGetInfo(const wchar* name, u32* bytes);
// Runs the back end's clear hook (deletes the file).
void AssetClearInfo(const wchar* name);
// The back end writer's result (non-zero on success).
u32 AssetWrite(const wchar* name, u32 bytes, const void* data);

// The canonical load; asserts "destination || decodeFunc || chunkFunc" and "name". One reference
// for the caller, or null when nothing could start.
CAssetHandle* AssetLoad(const AssetLoadParams& params);
// The callers' forms.
CAssetHandle* AssetLoadBuffer(const wchar* name, u32 bytes, void* destination,
                              AssetDecodeFunc decode, u32 priority);
CAssetHandle* AssetLoadRange(const wchar* name, u32 offset, u32 bytes, void* destination,
                             ILoadNotify* notify, u32 option, AssetDecodeFunc decode,
                             void* decodeParam);
CAssetHandle* AssetLoadChunks(const wchar* name, AssetChunkFunc callback, void* user, u32 priority);
CAssetHandle* AssetLoadNotify(const wchar* name, u32 bytes, void* buffer, ILoadNotify* notify);
// Re-issues the handle's load on the calling thread when it has not started; returns when it
// has ended.
void AssetLoadWait(const wchar* name, u32 reserved, CAssetHandle* handle);
// A pack file by archive file id; the handle's GetPackFile once ready.
CAssetHandle* AssetLoadPackFile(u32 fileId, u32 flags);

// ---- Art catalog -------------------------------------------------------------------------------
class CArtCatalog {
public:
    u64 RefFromFileId(u32 fileId) const { return fileId; }
    // Archive names by their id; other names through the file-name table; else 0.
    u64 RefFromName(const wchar* name) const;
    // The high-resolution variant ("ARTC" pack, chunk "VARI") or 0; of two rows for one file the
    // first counts.
    u32 GetVariant(u64 ref, u32 kind) const;
    u32 FileIdFromName(const wchar* name) const { return u32(RefFromName(name)); }
    // The archive name of a reference into out[4]; false for 0.
    bool CatalogFileName(u64 ref, wchar* out) const;
    // Loads the variant table from an "ARTC" pack file image; false when it is not one.
    bool LoadVariants(u32 bytes, const void* data);
    // data(bytes, count, context, options: 1 first, 2 last) returns 0 go on, 1 failed, 2 wrong
    // kind; notify runs when the read completes. False (nothing started) for reference 0.
    using DataFunc = u32 (*)(const void* data, u32 bytes, void* context, u32 options);
    bool Read(u64 ref, DataFunc data, void* context, ILoadNotify* notify, CAssetHandle** asset,
              u32 priority);

    ~CArtCatalog();

private:
    struct Variant {
        u32 fileId;
        u32 variantId;
    };
    Variant* m_variants = nullptr;
    u32 m_variantCount = 0;
};
// A variant table image (pack file "ARTC", chunk "VARI"), for tools and fixtures.
struct ArtCatalogVariant {
    u32 fileId;
    u32 variantId;
};
void ArtCatalogWriteVariants(const ArtCatalogVariant* variants, u32 count, TArray<u8>* image);

CArtCatalog* ArtCatalogGet();
void ArtCatalogDestroy();
void AssetSetCatalog(CArtCatalog* catalog);
