// Services/Asset/Asset.cpp
#include "Services/Asset/Asset.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/AsyncFile.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/ThreadPool.h"
#include "Services/Archive3/Archive.h"
#include "Services/Archive3/MultiArchive.h"
#include "Services/File3/ArchiveName.h"
#include "Services/File3/FileLayer.h"
#include "Services/FileNameTable/FileNameTable.h"
#include "Services/Packfile/PackFile.h"
#include "Services/SerialLoader/SerialWorker.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The back end's four functions.
using GetInfoFunc = u32 (*)(const wchar* name, u32* bytes);
using LoadFunc = bool (*)(const wchar* name, u32 offset, u32 bytes, TArray<u8>* out);
using ClearFunc = void (*)(const wchar* name);
using WriteFunc = u32 (*)(const wchar* name, u32 bytes, const void* data);

std::atomic<GetInfoFunc> s_getInfoFunc{nullptr};
std::atomic<LoadFunc> s_loadFunc{nullptr};
std::atomic<ClearFunc> s_clearFunc{nullptr};
std::atomic<WriteFunc> s_writeFunc{nullptr};
CSerialWorker* s_workers = nullptr;
CArtCatalog* s_catalog = nullptr;
CArtCatalog* s_setCatalog = nullptr;
CCritSect s_jobLock;  // guards CAssetHandle::m_job

u32 BackEndGetInfo(const wchar* name, u32* bytes) {
    const wchar* resolved = FileNameTableResolve(name);
    u8 stream = 0;
    if (const u32 id = ExtractArchiveFileId(resolved, &stream)) {
        u32 fileId = 0;
        CArchive* archive = FileArchiveRoute(id);
        ArchiveFileInfo info;
        const bool found = archive && (archive->GetFileInfo(id, stream, &info) ||
                                       (MultiArchiveGetFileId(id, &fileId) &&
                                        archive->GetFileInfo(fileId, stream, &info)));
        CRefCounted::Release(archive);
        if (found && bytes)
            *bytes = info.size;
        // Listed but not stored yet: a load downloads it first.
        u32 listed = 0;
        if (!found && stream == 0 && MultiArchiveIsListed(id, &listed)) {
            if (bytes)
                *bytes = listed;
            return 1;
        }
        return found ? 1 : 0;
    }
    File::CFile* f = File::Open(resolved, FILE_OPEN_READ | FILE_OPEN_SHARED_READ, nullptr);
    if (!f)
        return 0;
    if (bytes)
        *bytes = u32(File::GetSize(f, true));
    f->DecRef();
    return 1;
}

bool BackEndLoad(const wchar* name, u32 offset, u32 bytes, TArray<u8>* out) {
    const wchar* resolved = FileNameTableResolve(name);
    u8 stream = 0;
    if (const u32 id = ExtractArchiveFileId(resolved, &stream)) {
        CArchive* archive = FileArchiveRoute(id);
        u32 fileId = id;
        if (archive && !archive->HasFile(id, stream))
            MultiArchiveGetFileId(id, &fileId);
        const bool ok = archive && archive->ReadRange(fileId, stream, offset, bytes, nullptr, out);
        CRefCounted::Release(archive);
        return ok;
    }
    File::CFile* f = File::Open(resolved, FILE_OPEN_READ | FILE_OPEN_SHARED_READ, nullptr);
    if (!f)
        return false;
    u32 size = 0;
    const u8* data = static_cast<const u8*>(File::Lock(f, &size));
    const u32 len = bytes ? bytes : (offset <= size ? size - offset : 0);
    const bool ok = data && u64(offset) + len <= size;
    if (ok)
        out->Add(data + offset, len);
    File::Unlock(f, data);
    f->DecRef();
    return ok;
}

void BackEndClear(const wchar* name) {
    File::Delete(name);
}

u32 BackEndWrite(const wchar* name, u32 bytes, const void* data) {
    File::CFile* f = File::Open(name, FILE_OPEN_WRITE | FILE_LAYER_TRUNCATE, nullptr);
    if (!f)
        return 0;
    const bool ok = File::Write(f, data, bytes, 0);
    f->DecRef();
    return ok ? 1 : 0;
}

}  // namespace

// One load: queued on the asset workers, run by Run.
struct AssetJob {
    CSerialWorkItem item;
    CAssetHandle* handle;
    std::u16string name;
    AssetLoadParams params;
    bool pack = false;
    u32 packFlags = 0;
    bool started = false;
    bool fetched = false;

    static void Run(void* p) {
        AssetJob* job = static_cast<AssetJob*>(p);
        s_jobLock.Enter();
        job->handle->m_job = nullptr;
        s_jobLock.Leave();
        if (job->Execute())
            return;  // parked until its file is downloaded
        job->handle->Release();
        delete job;
    }

    // A file that a mounted manifest lists but the archive lacks is downloaded first: the job
    // waits in the downloader's queue, not on this worker, and comes back here when it is stored.
    static void OnFetched(void* p, u32 error) {
        AssetJob* job = static_cast<AssetJob*>(p);
        // The workers are gone once the asset layer has shut down: the load then fails.
        if (!error && !s_workers)
            error = 7;
        if (!error) {
            s_workers->Enqueue(&job->item, std::min<u32>(job->params.priority, ASSET_PRIORITIES - 1));
            return;
        }
        LogWrite(LOG_ERROR, u"Asset '%s': its download failed with error %u", job->name.c_str(), error);
        job->handle->m_loaded = 0;
        job->handle->Fail(job->name.c_str());
        job->handle->Complete();
        job->handle->Release();
        delete job;
    }

    // True when the job is parked (OnFetched finishes it).
    bool Execute() {
        CAssetHandle* h = handle;
        if (!started) {
            if (!h->Start())
                return false;  // cancelled before it ran
            started = true;
        }
        if (!fetched) {
            fetched = true;
            u8 stream = 0;
            const u32 id = ExtractArchiveFileId(FileNameTableResolve(name.c_str()), &stream);
            if (id && stream == 0 && MultiArchiveFetchMissing(id, OnFetched, this))
                return true;
        }
        TArray<u8> data;
        LoadFunc load = s_loadFunc.load();
        bool ok = load && load(name.c_str(), params.chunk ? 0 : params.offset,
                               params.chunk ? 0 : params.bytes, &data);
        if (ok && params.destination && !params.chunk && data.Count())
            memcpy(params.destination, data.Ptr(), std::min<u32>(data.Count(), h->GetBytes()));
        if (ok && params.decode)
            ok = params.decode(params.decodeParam,
                               params.destination ? params.destination : data.Ptr(), data.Count());
        if (params.chunk) {
            const u32 total = data.Count();
            u32 at = 0;
            bool first = true;
            while (ok && (at < total || first)) {
                const u32 n = std::min<u32>(ASSET_CHUNK_BYTES, total - at);
                const bool last = at + n >= total;
                const u32 flags = (first ? u32(ASSET_CHUNK_FIRST) : 0u) | (last ? u32(ASSET_CHUNK_COMPLETE) : 0u);
                if (params.chunk(data.Ptr() + at, n, at, total, flags, params.chunkUser) != 0)
                    ok = false;
                at += n;
                first = false;
                if (last)
                    break;
            }
            if (!ok)
                params.chunk(nullptr, 0, at, total, ASSET_CHUNK_FAILED, params.chunkUser);
        }
        if (ok && pack) {
            h->m_pack = data.Count() ? PackFileCreate(packFlags, data.Count(), data.Ptr()) : nullptr;
            ok = h->m_pack != nullptr;
        }
        h->m_loaded = ok ? data.Count() : 0;
        if (!ok)
            h->Fail(name.c_str());
        h->Complete();
        return false;
    }
};

namespace {

class CAssetHandleImpl final : public CAssetHandle {
public:
    CAssetHandleImpl(void* buffer, u32 bytes, ILoadNotify* notify)
        : CAssetHandle(buffer, 0, bytes, notify) {}
};

}  // namespace

CAssetHandle* AssetQueue(const AssetLoadParams& params, bool pack, u32 packFlags) {
    ASSERT_TEXT(params.name, "name");
    ASSERT_TEXT(s_workers, "s_workers");
    if (!params.name || !s_workers)
        return nullptr;
    CAssetHandle* h = new CAssetHandleImpl(params.destination, params.bytes, params.notify);
    h->AddRef();
    AssetJob* job = new AssetJob;
    job->item.m_proc = AssetJob::Run;
    job->item.m_param = job;
    job->handle = h;
    job->name = params.name;
    job->params = params;
    job->pack = pack;
    job->packFlags = packFlags;
    h->m_job = job;
    h->AddRef();
    s_workers->Enqueue(&job->item, std::min<u32>(params.priority, ASSET_PRIORITIES - 1));
    return h;
}

CAssetHandle::~CAssetHandle() {
    if (m_pack)
        m_pack->Release();
}

void AssetPlatformStartup() {
    s_getInfoFunc = BackEndGetInfo;
    s_loadFunc = BackEndLoad;
    s_clearFunc = BackEndClear;
    s_writeFunc = BackEndWrite;
    SerialLoaderStart();
    if (!s_workers) {
        s_workers = new CSerialWorker;
        const u32 count = std::clamp<u32>(ThreadPoolGetComputeThreadCount(), 1, 4);
        s_workers->Initialize(u"AssetWorkerCpu", count);
    }
}

void AssetPlatformShutdown() {
    if (s_workers) {
        s_workers->Shutdown();
        delete s_workers;
        s_workers = nullptr;
    }
    SerialLoaderStop();
    s_getInfoFunc = nullptr;
    s_loadFunc = nullptr;
    s_clearFunc = nullptr;
    s_writeFunc = nullptr;
}

u32 AssetGetInfo(const wchar* name, u32* bytes) {
    if (bytes)
        *bytes = 0;
    GetInfoFunc f = s_getInfoFunc.load();
    ASSERT_TEXT(f, "s_getInfoFunc");
    if (!f || !name)
        return 0;
    return f(name, bytes);
}

void AssetClearInfo(const wchar* name) {
    if (ClearFunc f = s_clearFunc.load(); f && name)
        f(name);
}

u32 AssetWrite(const wchar* name, u32 bytes, const void* data) {
    WriteFunc f = s_writeFunc.load();
    return f && name ? f(name, bytes, data) : 0;
}

CAssetHandle* AssetLoad(const AssetLoadParams& params) {
    ASSERT_TEXT(params.destination || params.decode || params.chunk,
                "destination || decodeFunc || chunkFunc");
    if (!params.destination && !params.decode && !params.chunk)
        return nullptr;
    return AssetQueue(params, false, 0);
}

CAssetHandle* AssetLoadBuffer(const wchar* name, u32 bytes, void* destination,
                              AssetDecodeFunc decode, u32 priority) {
    AssetLoadParams p;
    p.name = name;
    p.bytes = bytes;
    p.destination = destination;
    p.decode = decode;
    p.priority = priority;
    return AssetLoad(p);
}

CAssetHandle* AssetLoadRange(const wchar* name, u32 offset, u32 bytes, void* destination,
                             ILoadNotify* notify, u32 option, AssetDecodeFunc decode,
                             void* decodeParam) {
    AssetLoadParams p;
    p.name = name;
    p.offset = offset;
    p.bytes = bytes;
    p.destination = destination;
    p.notify = notify;
    p.option = option;
    p.decode = decode;
    p.decodeParam = decodeParam;
    return AssetLoad(p);
}

CAssetHandle* AssetLoadChunks(const wchar* name, AssetChunkFunc callback, void* user,
                              u32 priority) {
    AssetLoadParams p;
    p.name = name;
    p.chunk = callback;
    p.chunkUser = user;
    p.priority = priority;
    return AssetLoad(p);
}

CAssetHandle* AssetLoadNotify(const wchar* name, u32 bytes, void* buffer, ILoadNotify* notify) {
    AssetLoadParams p;
    p.name = name;
    p.bytes = bytes;
    p.destination = buffer;
    p.notify = notify;
    return AssetLoad(p);
}

void AssetLoadWait(const wchar* name, u32 reserved, CAssetHandle* handle) {
    (void)name;
    (void)reserved;
    ASSERT_TEXT(handle, "handle");
    if (!handle)
        return;
    // A load still queued is taken out and run here; one that runs is waited for.
    AssetJob* job = nullptr;
    s_jobLock.Enter();
    if (handle->m_job && s_workers &&
        s_workers->Remove(&static_cast<AssetJob*>(handle->m_job)->item))
        job = static_cast<AssetJob*>(handle->m_job);
    s_jobLock.Leave();
    if (job)
        AssetJob::Run(job);
    handle->CancelOrWait();
}

CAssetHandle* AssetLoadPackFile(u32 fileId, u32 flags) {
    if (!fileId)
        return nullptr;
    wchar name[ARCHIVE_NAME_CHARS];
    MakeArchiveFileName(fileId, name);
    if (!AssetGetInfo(name, nullptr))
        return nullptr;
    AssetLoadParams p;
    p.name = name;
    p.decode = [](void*, void*, u32) { return true; };
    return AssetQueue(p, true, flags);
}

// ---- Art catalog -------------------------------------------------------------------------------
namespace {

struct ArtVariant {
    u32 fileId;
    u32 variantId;
};
struct ArtVariantTable {
    TPackArray<ArtVariant> entries;
};
PACK_DEF(ArtVariant, 8, PACK_FIELD(PACK_TYPE_DWORD, fileId), PACK_FIELD(PACK_TYPE_DWORD, variantId));
PACK_DEF(ArtVariantTable, 8, PACK_FIELD_SUB(PACK_TYPE_ARRAY, entries, ArtVariantDef));
const PackFilterVersion s_variantVersions[] = {{ArtVariantTableDef, nullptr, 0}};
const PackFilter s_variantFilter[] = {{PackFourCC("VARI"), 1, s_variantVersions}};

struct CatalogRead {
    CArtCatalog::DataFunc data;
    void* context;
    u32 result = 0;
};

// The read ends with exactly one call that has an end flag: the last chunk when every chunk was
// taken, else the failure call that follows a refused chunk; the read's state goes with it.
u32 CatalogChunk(const void* data, u32 bytes, u32, u32, u32 flags, void* user) {
    CatalogRead* read = static_cast<CatalogRead*>(user);
    if (flags & ASSET_CHUNK_FAILED) {
        delete read;
        return 0;
    }
    const u32 options = ((flags & ASSET_CHUNK_FIRST) ? 1u : 0u) | ((flags & ASSET_CHUNK_COMPLETE) ? 2u : 0u);
    read->result = read->data(data, bytes, read->context, options);
    if (read->result)
        return 3;  // the failure call follows
    if (flags & ASSET_CHUNK_COMPLETE)
        delete read;
    return 0;
}

}  // namespace

CArtCatalog::~CArtCatalog() {
    delete[] m_variants;
}

u64 CArtCatalog::RefFromName(const wchar* name) const {
    if (!name || !name[0])
        return 0;
    if (const u32 id = ExtractArchiveFileId(name, nullptr))
        return id;
    return FileNameTableReverse(name);
}

u32 CArtCatalog::GetVariant(u64 ref, u32 kind) const {
    (void)kind;
    const Variant* end = m_variants + m_variantCount;
    const Variant* begin = m_variants;
    const Variant* v = std::lower_bound(begin, end, ref,
                                        [](const Variant& a, u64 id) { return a.fileId < id; });
    return v != end && v->fileId == ref ? v->variantId : 0;
}

bool CArtCatalog::CatalogFileName(u64 ref, wchar* out) const {
    if (!ref || ref > ARCHIVE_FILE_ID_MAX) {
        out[0] = 0;
        return false;
    }
    MakeArchiveFileName(u32(ref), out);
    return true;
}

bool CArtCatalog::LoadVariants(u32 bytes, const void* data) {
    static std::atomic<bool> registered{false};
    if (!registered.exchange(true))
        PackDefRegisterTable(PackFourCC("ARTC"), 1, s_variantFilter);
    if (!data || PackFileGetType(bytes, data) != PackFourCC("ARTC"))
        return false;
    CPackFile* pack = PackFileCreate(PACKFILE_FLAG_READ_ONLY, bytes, data);
    if (!pack)
        return false;
    const ArtVariantTable* t = static_cast<const ArtVariantTable*>(pack->ChunkLock(PackFourCC("VARI"), 0));
    if (t) {
        delete[] m_variants;
        m_variants = new Variant[t->entries.count ? t->entries.count : 1];
        m_variantCount = t->entries.count;
        for (u32 i = 0; i < t->entries.count; ++i)
            m_variants[i] = {t->entries.data[i].fileId, t->entries.data[i].variantId};
        // Sorted for the lookups; the stable sort keeps the first row of a file first.
        std::stable_sort(m_variants, m_variants + m_variantCount,
                         [](const Variant& a, const Variant& b) { return a.fileId < b.fileId; });
        pack->ChunkUnlock(PackFourCC("VARI"));
    }
    pack->Release();
    return t != nullptr;
}

bool CArtCatalog::Read(u64 ref, DataFunc data, void* context, ILoadNotify* notify,
                       CAssetHandle** asset, u32 priority) {
    if (asset)
        *asset = nullptr;
    wchar name[ARCHIVE_NAME_CHARS];
    if (!data || !CatalogFileName(ref, name))
        return false;
    CatalogRead* read = new CatalogRead{data, context};
    AssetLoadParams p;
    p.name = name;
    p.chunk = CatalogChunk;
    p.chunkUser = read;
    p.notify = notify;
    p.priority = priority;
    CAssetHandle* h = AssetLoad(p);
    if (!h) {
        delete read;
        return false;
    }
    if (asset)
        *asset = h;
    else
        h->Release();
    return true;
}

void ArtCatalogWriteVariants(const ArtCatalogVariant* variants, u32 count, TArray<u8>* image) {
    ASSERT(image && (variants || !count));
    std::vector<ArtVariant> rows(count);
    for (u32 i = 0; i < count; ++i)
        rows[i] = {variants[i].fileId, variants[i].variantId};
    ArtVariantTable table{{count, rows.data()}};
    CPackFile* pack = PackFileCreateEmpty(PackFourCC("ARTC"));
    pack->ChunkWrite(PackFourCC("VARI"), 0, ArtVariantTableDef, &table);
    pack->Serialize(image);
    pack->Release();
}

CArtCatalog* ArtCatalogGet() {
    if (!s_catalog)
        s_catalog = new CArtCatalog;
    return s_catalog;
}

void ArtCatalogDestroy() {
    delete s_catalog;
    s_catalog = nullptr;
    s_setCatalog = nullptr;
}

void AssetSetCatalog(CArtCatalog* catalog) {
    s_setCatalog = catalog;
}
