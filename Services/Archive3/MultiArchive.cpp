// Services/Archive3/MultiArchive.cpp
// Index: [State] [Routing and marker] [Mount] [Version table] [Manifests] [Mounts] [Trim]
//
// Lock order: s_lock (mounts, version table, archives), then s_mountedLock (the mounted list, a
// reader/writer lock read by lookups), then an archive's own lock.
#include "Services/Archive3/MultiArchive.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Basics/String.h"
#include "Core/Platform/Lock.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/Thread.h"
#include "Core/Platform/Time.h"
#include "Services/Archive3/Archive.h"
#include "Services/Archive3/ArchiveInternal.h"
#include "Services/Archive3/ArchiveStream.h"
#include "Services/LoadHandle/LoadHandle.h"
#include "Services/Packfile/PackFile.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

// [State] ---------------------------------------------------------------------------------------
struct LocalVersion {
    u32 fileId;
    u32 size;
    u32 stored;
};

struct ListedFile {
    u32 baseId;
    u32 size;
};

struct MountedManifest {
    u32 id;
    std::unordered_map<u32, u32> files;  // base id -> file id
    std::unordered_map<u32, ListedFile> listed;  // file id -> base id and size
    std::vector<u32> fileIds;
    u32 fileId;  // the manifest's own file
};

CCritSect s_lock;
CArchive* s_local = nullptr;
CArchive* s_main = nullptr;
CArchiveStream* s_localStream = nullptr;
CArchiveStream* s_mainStream = nullptr;
u32 s_mask = MULTI_ARCHIVE_LOCAL_MASK;
std::unordered_map<u32, LocalVersion> s_versions;
std::vector<u32> s_repair;
CPackFile* s_root = nullptr;
const ManifestRoot* s_rootRecord = nullptr;

CLock s_mountedLock;
std::vector<MountedManifest> s_mountedArchives;

constexpr u32 VERSION_MAGIC = 0x3154564C;  // "LVT1"

std::atomic<IArchiveDownloader*> s_downloader{nullptr};

// [Routing and marker] --------------------------------------------------------------------------
u32 Resolve(u32 fileId) {
    u32 id = 0;
    return MultiArchiveGetFileId(fileId, &id) ? id : 0;
}

CArchive* RouteProc(u32 fileId, u32* resolved) {
    *resolved = 0;
    s_lock.Enter();
    CArchive* archive = fileId <= s_mask ? s_local : s_main;
    if (!archive && !s_local && !s_main) {
        s_lock.Leave();
        // Not mounted: the file layer's main archive serves everything.
        return FileArchiveGetMain();
    }
    if (archive)
        archive->AddRef();
    s_lock.Leave();
    if (archive && fileId > s_mask)
        *resolved = Resolve(fileId);
    return archive;
}

class CMarkerSink final : public IArchiveCorruptionSink {
public:
    void OnArchiveCorruption(CArchive* archive, u32 fileId) override {
        (void)archive;
        CArchive* local = MultiArchiveGetLocal();
        if (!local)
            return;
        // The marker: when, and how often corruption was seen.
        u32 count = 0;
        TArray<u8> old;
        if (local->ReadFile(MULTI_ARCHIVE_CORRUPTION_MARKER_ID, 0, &old) && old.Count() >= 12)
            count = ArchiveGet32(old.Ptr() + 8);
        u8 record[16];
        ArchivePut64(record, TimeGetFileTime());
        ArchivePut32(record + 8, count + 1);
        ArchivePut32(record + 12, fileId);
        if (!local->IsShared())
            local->WriteFile(MULTI_ARCHIVE_CORRUPTION_MARKER_ID, MULTI_ARCHIVE_CORRUPTION_MARKER_ID,
                             0, record, sizeof(record), ARCHIVE_WRITE_COMMIT);
        local->DecRef();
    }
};
CMarkerSink s_sink;

// [Version table] ------------------------------------------------------------------------------
// Local file 1: "LVT1", u32 count, then {base id, file id, size, stored flag} each.
void LoadVersions() {
    s_versions.clear();
    TArray<u8> data;
    if (!s_local || !s_local->ReadFile(MULTI_ARCHIVE_VERSION_TABLE_ID, 0, &data))
        return;
    if (data.Count() < 8 || ArchiveGet32(data.Ptr()) != VERSION_MAGIC) {
        LogWrite(LOG_ERROR, "MultiArchive: the local version table is damaged; ignored");
        return;
    }
    const u32 count = ArchiveGet32(data.Ptr() + 4);
    if (u64(count) * 16 != u64(data.Count()) - 8) {
        LogWrite(LOG_ERROR, "MultiArchive: the local version table is damaged; ignored");
        return;
    }
    for (u32 i = 0; i < count; ++i) {
        const u8* p = data.Ptr() + 8 + u64(i) * 16;
        s_versions[ArchiveGet32(p)] = {ArchiveGet32(p + 4), ArchiveGet32(p + 8), ArchiveGet32(p + 12)};
    }
}

void SaveVersions() {
    if (!s_local || s_local->IsShared())
        return;
    std::vector<u8> data(8 + s_versions.size() * 16);
    ArchivePut32(data.data(), VERSION_MAGIC);
    ArchivePut32(data.data() + 4, u32(s_versions.size()));
    u32 at = 8;
    for (const auto& v : s_versions) {
        ArchivePut32(&data[at], v.first);
        ArchivePut32(&data[at + 4], v.second.fileId);
        ArchivePut32(&data[at + 8], v.second.size);
        ArchivePut32(&data[at + 12], v.second.stored);
        at += 16;
    }
    s_local->WriteFile(MULTI_ARCHIVE_VERSION_TABLE_ID, MULTI_ARCHIVE_VERSION_TABLE_ID, 0,
                       data.data(), u32(data.size()), ARCHIVE_WRITE_COMMIT);
}

// [Manifests] -----------------------------------------------------------------------------------
// The layouts of the manifest chunks, so that pack files read from bytes can unpack them. Older
// "MFST" versions are not readable.
const PackFilterVersion s_rootVersions[] = {{nullptr, nullptr, 0}, {ManifestRootDef, nullptr, 0}};
const PackFilterVersion s_fileVersions[] = {{nullptr, nullptr, 0}, {nullptr, nullptr, 0},
                                            {nullptr, nullptr, 0}, {nullptr, nullptr, 0},
                                            {nullptr, nullptr, 0}, {ManifestFileDef, nullptr, 0}};
const PackFilterVersion s_crcVersions[] = {{CrcManifestDef, nullptr, 0}};
const PackFilter s_manifestTable[] = {
    {PackFourCC("ARMF"), 2, s_rootVersions},
    {PackFourCC("MFST"), 6, s_fileVersions},
};
const PackFilter s_crcTable[] = {{PackFourCC("CRCM"), 1, s_crcVersions}};

void RegisterDefinitions() {
    static std::once_flag once;
    std::call_once(once, [] {
        PackDefRegisterTable(PackFourCC("ARMF"), 2, s_manifestTable);
        PackDefRegisterTable(PackFourCC("CRCM"), 1, s_crcTable);
    });
}

CPackFile* LoadPack(CArchive* archive, u32 fileId) {
    RegisterDefinitions();
    TArray<u8> data;
    if (!archive || !archive->ReadFile(fileId, 0, &data) || !data.Count())
        return nullptr;
    return PackFileCreate(PACKFILE_FLAG_READ_ONLY, data.Count(), data.Ptr());
}

// Under s_lock.
const ManifestRootEntry* RootEntry(u32 manifestId) {
    if (!s_rootRecord)
        return nullptr;
    for (u32 i = 0; i < s_rootRecord->entries.count; ++i)
        if (s_rootRecord->entries.data[i].manifestId == manifestId)
            return &s_rootRecord->entries.data[i];
    return nullptr;
}

// [Mounts] ------------------------------------------------------------------------------------
class CMount final : public CManifestMount {
public:
    CMount(u32 id, const ManifestRootEntry& entry)
        : m_id(id), m_fileId(entry.fileId) {
        m_name.Assign(entry.name ? entry.name : u"");
    }

    void Update() override {
        const u32 state = m_state.load();
        if (m_stopRequested.load() && state != MOUNT_STATE_READY && state != MOUNT_STATE_FAILED &&
            state != MOUNT_STATE_MOUNTED && state != MOUNT_STATE_STOPPED) {
            // Ends once nothing of the batch is on its way any more.
            std::lock_guard<std::mutex> guard(m_progressLock);
            if (!m_batch || m_batch->IsSettled())
                m_state = MOUNT_STATE_STOPPED;
            return;
        }
        if (state == MOUNT_STATE_UPDATING) {
            UpdateDownload();
            return;
        }
        if (state == MOUNT_STATE_CREATED || state == MOUNT_STATE_LOADING) {
            m_state = MOUNT_STATE_LOADING;
            CArchive* main = MultiArchiveGetMainArchive();
            if (!main)
                return;  // waits for the content archive
            const bool stored = main->HasFile(m_fileId);
            CPackFile* pack = LoadPack(main, m_fileId);
            main->DecRef();
            if (!pack && stored) {
                LogWrite(LOG_ERROR, "Manifest 0x%08x (file 0x%08x) is damaged", m_id, m_fileId);
                m_error = 2;
                m_state = MOUNT_STATE_FAILED;
                return;
            }
            if (!pack) {
                // The manifest itself is not stored yet: it has to be fetched.
                m_missing = 1;
                m_state = MOUNT_STATE_NEEDS_UPDATE;
                return;
            }
            if (!ManifestFileCheck(pack)) {
                pack->Release();
                m_error = 2;
                m_state = MOUNT_STATE_FAILED;
                return;
            }
            m_pack = pack;
            m_state = MOUNT_STATE_CHECKING;
            return;
        }
        if (state == MOUNT_STATE_CHECKING) {
            const ManifestFile* file =
                static_cast<const ManifestFile*>(m_pack->ChunkLock(PackFourCC("MFST"), MANIFEST_FILE_VERSION));
            CArchive* main = MultiArchiveGetMainArchive();
            u32 missing = 0;
            for (u32 i = 0; file && main && i < file->entries.count; ++i) {
                const ManifestEntry& e = file->entries.data[i];
                ArchiveFileInfo info;
                if (!main->GetFileInfo(e.fileId, 0, &info) || info.fileId != e.fileId ||
                    info.size != e.size)
                    ++missing;
            }
            CRefCounted::Release(main);
            if (file)
                m_pack->ChunkUnlock(PackFourCC("MFST"));
            {
                std::lock_guard<std::mutex> guard(m_progressLock);
                m_progress.filesTotal = file ? file->entries.count : 0;
                m_progress.filesDone = m_progress.filesTotal - missing;
            }
            m_missing = missing;
            m_state = missing ? MOUNT_STATE_NEEDS_UPDATE : MOUNT_STATE_READY;
        }
    }
    u32 GetState() const override { return m_state.load(); }
    const wchar* GetName() const override { return m_name.Str(); }
    u32 GetId() const override { return m_id; }
    void StartUpdate() override {
        ASSERT_TEXT(m_state.load() == MOUNT_STATE_NEEDS_UPDATE, "m_state == MOUNT_STATE_NEEDS_UPDATE");
        if (m_state.load() != MOUNT_STATE_NEEDS_UPDATE)
            return;
        m_state = MOUNT_STATE_UPDATING;
        if (!StartBatch())
            Fail(m_error ? m_error : 1);
    }
    bool IsDone() const override {
        const u32 s = m_state.load();
        return s == MOUNT_STATE_READY || s == MOUNT_STATE_MOUNTED || s == MOUNT_STATE_FAILED ||
               s == MOUNT_STATE_STOPPED;
    }
    bool IsFailed() const override { return m_state.load() == MOUNT_STATE_FAILED; }
    u32 GetError() const override { return m_error; }
    MountProgress GetProgress() const override {
        std::lock_guard<std::mutex> guard(m_progressLock);
        MountProgress p = m_progress;
        if (m_batch && !m_fetchingManifest) {
            const MountProgress b = m_batch->GetProgress();
            p.bytes = b.bytes;
            p.filesDone += b.filesDone;
        }
        return p;
    }
    void Stop() override {
        const u32 s = m_state.load();
        if (s == MOUNT_STATE_READY || s == MOUNT_STATE_FAILED || s == MOUNT_STATE_MOUNTED ||
            s == MOUNT_STATE_STOPPED)
            return;
        m_stopRequested = true;
        std::lock_guard<std::mutex> guard(m_progressLock);
        if (m_batch)
            m_batch->Stop();
    }
    void Commit() override {
        const u32 s = m_state.load();
        ASSERT_TEXT(s == MOUNT_STATE_READY || s == MOUNT_STATE_NEEDS_UPDATE,
                    "(m_state == MOUNT_STATE_READY) || (m_state == MOUNT_STATE_NEEDS_UPDATE)");
        if (s != MOUNT_STATE_READY && s != MOUNT_STATE_NEEDS_UPDATE)
            return;
        MountedManifest mounted;
        mounted.id = m_id;
        mounted.fileId = m_fileId;
        if (m_pack) {
            if (const ManifestFile* file = static_cast<const ManifestFile*>(
                    m_pack->ChunkLock(PackFourCC("MFST"), MANIFEST_FILE_VERSION))) {
                for (u32 i = 0; i < file->entries.count; ++i) {
                    mounted.files[file->entries.data[i].baseId] = file->entries.data[i].fileId;
                    mounted.listed[file->entries.data[i].fileId] = {file->entries.data[i].baseId,
                                                                    file->entries.data[i].size};
                    mounted.fileIds.push_back(file->entries.data[i].fileId);
                }
                m_pack->ChunkUnlock(PackFourCC("MFST"));
            }
        }
        s_mountedLock.EnterWrite();
        for (auto it = s_mountedArchives.begin(); it != s_mountedArchives.end(); ++it) {
            if (it->id == m_id) {
                s_mountedArchives.erase(it);
                break;
            }
        }
        s_mountedArchives.push_back(std::move(mounted));
        s_mountedLock.LeaveWrite();
        m_state = MOUNT_STATE_MOUNTED;
    }
    void Release() override { delete this; }

private:
    ~CMount() override {
        if (m_batch) {
            m_batch->Stop();
            m_batch->Release();
        }
        if (m_pack)
            m_pack->Release();
    }

    void Fail(u32 error) {
        m_error = error;
        m_state = MOUNT_STATE_FAILED;
    }

    // The files the archive lacks: the manifest itself first, then its entries.
    bool StartBatch() {
        std::vector<DownloadFile> files;
        CArchive* main = MultiArchiveGetMainArchive();
        if (!main)
            return false;
        if (!m_pack) {
            s_lock.Enter();
            const ManifestRootEntry* entry = RootEntry(m_id);
            const u32 size = entry ? entry->size : 0;
            s_lock.Leave();
            if (!entry) {
                main->DecRef();
                return false;
            }
            files.push_back({m_id, m_fileId, size, main});
            m_fetchingManifest = true;
        } else {
            const ManifestFile* file = static_cast<const ManifestFile*>(
                m_pack->ChunkLock(PackFourCC("MFST"), MANIFEST_FILE_VERSION));
            for (u32 i = 0; file && i < file->entries.count; ++i) {
                const ManifestEntry& e = file->entries.data[i];
                ArchiveFileInfo info;
                if (!main->GetFileInfo(e.fileId, 0, &info) || info.fileId != e.fileId ||
                    info.size != e.size)
                    files.push_back({e.baseId, e.fileId, e.size, main});
            }
            if (file)
                m_pack->ChunkUnlock(PackFourCC("MFST"));
            m_fetchingManifest = false;
        }
        IDownloadBatch* batch = nullptr;
        if (!files.empty()) {
            IArchiveDownloader* downloader = s_downloader.load();
            if (!downloader) {
                LogWrite(LOG_ERROR, "Manifest 0x%08x: %u files are missing and cannot be downloaded",
                         m_id, u32(files.size()));
                main->DecRef();
                return false;
            }
            batch = downloader->StartBatch(files.data(), u32(files.size()));
        }
        main->DecRef();
        if (files.empty()) {
            m_state = MOUNT_STATE_READY;
            return true;
        }
        if (!batch)
            return false;
        std::lock_guard<std::mutex> guard(m_progressLock);
        m_batch = batch;
        return true;
    }

    void UpdateDownload() {
        IDownloadBatch* batch;
        {
            std::lock_guard<std::mutex> guard(m_progressLock);
            batch = m_batch;
        }
        if (!batch || (!batch->IsFailed() && !batch->IsDone()))
            return;
        const bool failed = batch->IsFailed();
        const u32 error = batch->GetError();
        const MountProgress done = batch->GetProgress();
        {
            std::lock_guard<std::mutex> guard(m_progressLock);
            if (failed && !batch->IsSettled())
                return;  // what is on its way settles first
            m_batch = nullptr;
            if (!m_fetchingManifest) {
                m_progress.bytes = done.bytes;
                m_progress.filesDone += done.filesDone;
            }
        }
        batch->Release();
        if (failed) {
            Fail(error ? error : 7);
            return;
        }
        if (m_fetchingManifest) {
            CArchive* main = MultiArchiveGetMainArchive();
            CPackFile* pack = LoadPack(main, m_fileId);
            CRefCounted::Release(main);
            if (!pack || !ManifestFileCheck(pack)) {
                if (pack)
                    pack->Release();
                Fail(2);
                return;
            }
            m_pack = pack;
            const ManifestFile* file = static_cast<const ManifestFile*>(
                m_pack->ChunkLock(PackFourCC("MFST"), MANIFEST_FILE_VERSION));
            {
                std::lock_guard<std::mutex> guard(m_progressLock);
                m_progress.filesTotal = file ? file->entries.count : 0;
                m_progress.filesDone = 0;
            }
            if (file)
                m_pack->ChunkUnlock(PackFourCC("MFST"));
            if (!StartBatch()) {
                Fail(m_error ? m_error : 1);
                return;
            }
            std::lock_guard<std::mutex> guard(m_progressLock);
            const u32 missing = m_batch ? m_batch->GetProgress().filesTotal : 0;
            m_progress.filesDone = m_progress.filesTotal - missing;
            return;
        }
        m_state = MOUNT_STATE_READY;
    }

    u32 m_id;
    u32 m_fileId;
    TString<wchar> m_name;
    std::atomic<u32> m_state{MOUNT_STATE_CREATED};
    u32 m_error = 0;
    u32 m_missing = 0;
    mutable std::mutex m_progressLock;  // progress and the batch pointer
    MountProgress m_progress;
    CPackFile* m_pack = nullptr;
    IDownloadBatch* m_batch = nullptr;
    bool m_fetchingManifest = false;
    std::atomic<bool> m_stopRequested{false};
};

// [Trim] --------------------------------------------------------------------------------------
class CTrimmer final : public CArchiveTrimmer {
public:
    explicit CTrimmer(CArchive* archive) : m_archive(archive) {
        std::vector<u32> manifests;
        s_lock.Enter();
        for (const auto& v : s_versions)
            m_keep.push_back(v.second.fileId);
        // Without a root nothing tells which files are still referenced: everything stays.
        m_keepAll = !s_rootRecord;
        if (s_rootRecord)
            for (u32 i = 0; i < s_rootRecord->entries.count; ++i)
                manifests.push_back(s_rootRecord->entries.data[i].fileId);
        s_lock.Leave();
        // Every file a listed manifest names stays, mounted or not yet.
        for (u32 id : manifests) {
            m_keep.push_back(id);
            CPackFile* pack = LoadPack(archive, id);
            if (!pack)
                continue;
            if (ManifestFileCheck(pack)) {
                const ManifestFile* file = static_cast<const ManifestFile*>(
                    pack->ChunkLock(PackFourCC("MFST"), MANIFEST_FILE_VERSION));
                for (u32 i = 0; file && i < file->entries.count; ++i)
                    m_keep.push_back(file->entries.data[i].fileId);
                if (file)
                    pack->ChunkUnlock(PackFourCC("MFST"));
            }
            pack->Release();
        }
        s_mountedLock.EnterRead();
        for (const MountedManifest& m : s_mountedArchives) {
            m_keep.push_back(m.fileId);
            m_keep.insert(m_keep.end(), m.fileIds.begin(), m.fileIds.end());
        }
        s_mountedLock.LeaveRead();
        std::sort(m_keep.begin(), m_keep.end());
        ThreadCreate(Proc, this, u"ArchiveTrim", &m_thread);
    }
    bool Done() const override { return m_done.load(); }
    void RequestExit() override { m_exit = true; }
    void Release() override {
        if (m_thread) {
            m_thread->StopAndJoin();
            m_thread->Release();
        }
        delete this;
    }

private:
    ~CTrimmer() override { m_archive->DecRef(); }
    static u32 Proc(IThreadContext*, void* param) {
        CTrimmer* self = static_cast<CTrimmer*>(param);
        self->m_archive->Trim(
            [](void* p, const ArchiveFileInfo& e) {
                const CTrimmer* t = static_cast<CTrimmer*>(p);
                return t->m_keepAll || e.fileId <= s_mask ||
                       std::binary_search(t->m_keep.begin(), t->m_keep.end(), e.fileId);
            },
            self, [](void* p) { return static_cast<CTrimmer*>(p)->m_exit.load(); }, self);
        self->m_done = true;
        return 0;
    }

    CArchive* m_archive;
    std::vector<u32> m_keep;
    bool m_keepAll = false;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_exit{false};
    CThread* m_thread = nullptr;
};

void SetArchive(CArchive** slot, CArchiveStream** stream, CArchive* archive) {
    if (archive)
        archive->AddRef();
    CArchiveStream* made = archive ? ArchiveAsyncStreamingCreate(archive) : nullptr;
    s_lock.Enter();
    CArchive* old = *slot;
    CArchiveStream* oldStream = *stream;
    *slot = archive;
    *stream = made;
    s_lock.Leave();
    CRefCounted::Release(oldStream);
    CRefCounted::Release(old);
    // What the archive's open dropped has to be fetched again.
    if (archive) {
        TArray<u32> dropped;
        archive->GetRepairList(&dropped);
        for (u32 id : dropped)
            MultiArchiveMarkForRepair(id, ARCHIVE_CORRUPT_ENTRY, 0);
    }
}

}  // namespace

// [Mount] ---------------------------------------------------------------------------------------
bool MultiArchiveMount(const wchar* folder, u32 programId, u32 mode, u32 flag, CArchive* local,
                       u32 mask) {
    (void)folder;
    (void)programId;
    (void)flag;
    ASSERT_TEXT(local, "local");
    ASSERT_TEXT(mode == MULTI_ARCHIVE_MODE_SHARED || mode == MULTI_ARCHIVE_MODE_EXCLUSIVE,
                "mode == MULTI_ARCHIVE_MODE_SHARED || mode == MULTI_ARCHIVE_MODE_EXCLUSIVE");
    if (!local)
        return false;
    SetArchive(&s_local, &s_localStream, local);
    s_lock.Enter();
    s_mask = mask;
    LoadVersions();
    auto root = s_versions.find(MULTI_ARCHIVE_ROOT_BASE_ID);
    // Without a version the newest stored root serves.
    const u32 rootId = root != s_versions.end() ? root->second.fileId : MULTI_ARCHIVE_ROOT_BASE_ID;
    s_lock.Leave();
    {
        if (CPackFile* pack = LoadPack(local, rootId)) {
            if (ManifestRootCheck(pack))
                MultiManifestSetRoot(pack);
            pack->Release();
        }
    }
    ArchiveSetRouteProc(RouteProc);
    ArchiveSetCorruptionSink(&s_sink);
    if (mode == MULTI_ARCHIVE_MODE_SHARED)
        FileArchiveSetShared(1);
    return true;
}

void MultiArchiveUnmount() {
    s_mountedLock.EnterWrite();
    s_mountedArchives.clear();
    s_mountedLock.LeaveWrite();
    ArchiveSetCorruptionSink(nullptr);
    SetArchive(&s_local, &s_localStream, nullptr);
    s_lock.Enter();
    s_versions.clear();
    s_lock.Leave();
}

void MultiArchiveShutdown() {
    MultiArchiveUnmount();
    SetArchive(&s_main, &s_mainStream, nullptr);
    s_lock.Enter();
    s_repair.clear();
    s_mask = MULTI_ARCHIVE_LOCAL_MASK;
    s_lock.Leave();
    ArchiveSetRouteProc(nullptr);
    s_mountedLock.EnterRead();
    const size_t mounted = s_mountedArchives.size();
    s_mountedLock.LeaveRead();
    ASSERT_TEXT(!mounted, "!s_mountedArchives.Count()");
}

void MultiManifestShutdown() {
    MultiManifestSetRoot(nullptr);
}

void MultiArchiveSetMainArchive(CArchive* archive) {
    SetArchive(&s_main, &s_mainStream, archive);
}

CArchive* MultiArchiveGetMainArchive() {
    s_lock.Enter();
    CArchive* a = s_main;
    if (a)
        a->AddRef();
    s_lock.Leave();
    return a;
}

CArchive* MultiArchiveGetLocal() {
    s_lock.Enter();
    CArchive* a = s_local;
    if (a)
        a->AddRef();
    s_lock.Leave();
    return a;
}

CArchiveStream* MultiArchiveGetStream(CArchive* archive) {
    s_lock.Enter();
    CArchiveStream* s = archive == s_local ? s_localStream : archive == s_main ? s_mainStream : nullptr;
    if (s)
        s->AddRef();
    s_lock.Leave();
    return s;
}

void MultiArchiveMarkForRepair(u32 fileId, u32 reason, u32 atOnce) {
    LogWrite(LOG_ERROR, "MultiArchive: file 0x%08x marked for repair (reason %u%s)", fileId, reason,
             atOnce ? ", at once" : "");
    s_lock.Enter();
    if (std::find(s_repair.begin(), s_repair.end(), fileId) == s_repair.end())
        s_repair.push_back(fileId);
    s_lock.Leave();
}

void MultiArchiveGetRepairList(TArray<u32>* out) {
    s_lock.Enter();
    for (u32 id : s_repair)
        out->Add(id);
    s_lock.Leave();
}

u32 MultiArchiveGetFileId(u32 fileId, u32* idOut) {
    if (idOut)
        *idOut = 0;
    u32 found = 0;
    s_mountedLock.EnterRead();
    for (const MountedManifest& m : s_mountedArchives) {
        auto it = m.files.find(fileId);
        if (it != m.files.end()) {
            found = it->second;
            break;
        }
    }
    s_mountedLock.LeaveRead();
    if (!found) {
        s_lock.Enter();
        auto it = s_versions.find(fileId);
        if (it != s_versions.end())
            found = it->second.fileId;
        s_lock.Leave();
    }
    if (idOut)
        *idOut = found;
    return found ? 1 : 0;
}

// [On-demand downloads] --------------------------------------------------------------------------
namespace {

struct SFetch {
    IDownloadBatch* batch = nullptr;
    bool ended = false;
    std::vector<std::pair<MultiArchiveReadyProc, void*>> waiters;
};
std::mutex s_fetchLock;
// By file id; only downloads still running, so a request after one ended starts another (the file
// may have gone again), while its starter may still hold the ended one.
std::unordered_map<u32, std::shared_ptr<SFetch>> s_fetches;

void FetchDone(void* param, u32 error) {
    const u32 fileId = u32(reinterpret_cast<uintptr_t>(param));
    std::vector<std::pair<MultiArchiveReadyProc, void*>> waiters;
    IDownloadBatch* batch = nullptr;
    {
        std::lock_guard<std::mutex> guard(s_fetchLock);
        auto it = s_fetches.find(fileId);
        if (it == s_fetches.end())
            return;
        SFetch& fetch = *it->second;
        waiters.swap(fetch.waiters);
        batch = fetch.batch;
        fetch.ended = true;  // without a batch yet, its starter releases it
        s_fetches.erase(it);
    }
    if (error)
        LogWrite(LOG_ERROR, "MultiArchive: download of 0x%08x on demand failed with error %u",
                 fileId, error);
    for (auto& w : waiters)
        w.first(w.second, error);
    if (batch)
        batch->Release();
}

}  // namespace

namespace {

// The mounted manifests' entry for a base id or file id.
bool FindListed(u32 id, DownloadFile* file) {
    bool found = false;
    s_mountedLock.EnterRead();
    for (const MountedManifest& m : s_mountedArchives) {
        auto base = m.files.find(id);
        auto it = m.listed.find(base != m.files.end() ? base->second : id);
        if (it != m.listed.end()) {
            *file = {it->second.baseId, it->first, it->second.size, nullptr};
            found = true;
            break;
        }
    }
    s_mountedLock.LeaveRead();
    return found;
}

}  // namespace

bool MultiArchiveIsListed(u32 id, u32* size) {
    DownloadFile file{0, 0, 0, nullptr};
    const bool found = FindListed(id, &file);
    if (size)
        *size = found ? file.size : 0;
    return found;
}

u32 MultiArchiveFetchMissing(u32 id, MultiArchiveReadyProc ready, void* param) {
    DownloadFile file{0, 0, 0, nullptr};
    const bool found = FindListed(id, &file);
    CArchive* main = found ? MultiArchiveGetMainArchive() : nullptr;
    if (!main)
        return 0;
    ArchiveFileInfo info;
    if (main->GetFileInfo(file.fileId, 0, &info) && info.fileId == file.fileId &&
        info.size == file.size) {
        main->DecRef();
        return 0;
    }
    file.archive = main;
    IArchiveDownloader* downloader = s_downloader.load();
    std::shared_ptr<SFetch> fetch;
    {
        std::lock_guard<std::mutex> guard(s_fetchLock);
        auto it = s_fetches.find(file.fileId);
        if (it != s_fetches.end()) {
            if (ready)
                it->second->waiters.push_back({ready, param});
            main->DecRef();
            return 1;
        }
        if (!downloader) {
            main->DecRef();
            return 0;
        }
        fetch = std::make_shared<SFetch>();
        s_fetches[file.fileId] = fetch;
        if (ready)
            fetch->waiters.push_back({ready, param});
    }
    LogWrite(LOG_DEBUG, "MultiArchive: 0x%08x (base 0x%08x) is missing; downloading it on demand",
             file.fileId, file.baseId);
    IDownloadBatch* batch = downloader->StartPriorityBatch(
        &file, 1, FetchDone, reinterpret_cast<void*>(uintptr_t(file.fileId)));
    main->DecRef();
    std::vector<std::pair<MultiArchiveReadyProc, void*>> orphans;
    bool release = false;
    {
        std::lock_guard<std::mutex> guard(s_fetchLock);
        if (!batch) {
            // Nothing started: the waiters hear nothing, as the caller is told (0).
            orphans.swap(fetch->waiters);
            auto it = s_fetches.find(file.fileId);
            if (it != s_fetches.end() && it->second == fetch)
                s_fetches.erase(it);
        } else if (fetch->ended) {
            release = true;  // it ended before the batch was stored here
        } else {
            fetch->batch = batch;
        }
    }
    if (release)
        batch->Release();
    if (!batch) {
        // Others that joined meanwhile are told it failed; the caller gets 0.
        for (auto& w : orphans)
            if (w.first != ready || w.second != param)
                w.first(w.second, 1);
        return 0;
    }
    return 1;
}

bool MultiArchiveDeleteFile(u32 id) {
    CArchive* archive = nullptr;
    s_lock.Enter();
    if (id <= s_mask)
        archive = s_local;
    else if (s_main && s_main->HasFile(id))
        archive = s_main;
    else if (s_local && s_local->HasFile(id))
        archive = s_local;
    if (archive)
        archive->AddRef();
    s_lock.Leave();
    bool deleted = archive && archive->DeleteFile(id, ARCHIVE_WRITE_COMMIT);
    // A base id stands for its newest version: that one goes.
    ArchiveFileInfo info;
    while (archive && !deleted && archive->GetFileInfo(id, 0, &info) && info.fileId != id)
        deleted = archive->DeleteFile(info.fileId, ARCHIVE_WRITE_COMMIT);
    CRefCounted::Release(archive);
    if (!deleted)
        LogWrite(LOG_ERROR, "Attempted deletion of unknown file 0x%08x", id);
    return deleted;
}

void MultiArchiveFlush(u32 flag) {
    s_lock.Enter();
    if (s_main)
        s_main->Commit(flag);
    s_lock.Leave();
}

bool MultiArchiveIsLocalFile(u32 id) {
    s_lock.Enter();
    const bool local = id <= s_mask;
    s_lock.Leave();
    return local;
}

bool MultiArchiveLocalGetFileSize(u32 id, u32* size, u32* stored) {
    s_lock.Enter();
    auto it = s_versions.find(id);
    const bool found = it != s_versions.end();
    if (found) {
        if (size)
            *size = it->second.size;
        if (stored)
            *stored = it->second.stored;
    }
    s_lock.Leave();
    return found;
}

bool MultiArchiveLocalRead(u32 baseId, u32 flags, CLoadHandle* handle, u32 mode) {
    (void)flags;
    (void)mode;
    s_lock.Enter();
    auto it = s_versions.find(baseId);
    const u32 fileId = it != s_versions.end() ? it->second.fileId : baseId;
    CArchiveStream* stream = s_localStream;
    if (stream)
        stream->AddRef();
    s_lock.Leave();
    const bool queued = stream && stream->ReadAsync(fileId, 0, 0, 0, handle, 2);
    CRefCounted::Release(stream);
    return queued;
}

void MultiArchiveLocalSetVersion(u32 baseId, u32 fileId, u32 size) {
    s_lock.Enter();
    auto it = s_versions.find(baseId);
    if (it != s_versions.end() && it->second.fileId == fileId && it->second.size != size)
        LogWrite(LOG_ERROR, "Warning: changing size of versioned file 0x%08x:0x%08x from %u to %u",
                 baseId, fileId, it->second.size, size);
    const u32 stored = s_local && s_local->HasFile(fileId) ? 1 : 0;
    s_versions[baseId] = {fileId, size, stored};
    SaveVersions();
    s_lock.Leave();
}

CArchiveTrimmer* MultiArchiveTrim(u32 argument) {
    (void)argument;
    ASSERT_TEXT(!FileWritesDisallowed(), "!FileWritesDisallowed()");
    CArchive* main = MultiArchiveGetMainArchive();
    if (!main || FileWritesDisallowed()) {
        CRefCounted::Release(main);
        return nullptr;
    }
    return new CTrimmer(main);
}

// [Manifests] -----------------------------------------------------------------------------------
bool ManifestRootCheck(CPackFile* root) {
    RegisterDefinitions();
    if (!root || root->GetType() != PackFourCC("ARMF"))
        return false;
    const void* r = root->ChunkLock(PackFourCC("ARMF"), MANIFEST_ROOT_VERSION);
    if (!r) {
        LogWrite(LOG_ERROR, "Root manifest chunk not found.");
        return false;
    }
    root->ChunkUnlock(PackFourCC("ARMF"));
    return true;
}

bool ManifestFileCheck(CPackFile* manifest) {
    RegisterDefinitions();
    if (!manifest || manifest->GetType() != PackFourCC("ARMF"))
        return false;
    u32 version = 0;
    if (!manifest->GetChunkVersion(PackFourCC("MFST"), &version) ||
        version != MANIFEST_FILE_VERSION) {
        LogWrite(LOG_ERROR, "Manifest chunk not found.");
        return false;
    }
    const void* r = manifest->ChunkLock(PackFourCC("MFST"), MANIFEST_FILE_VERSION);
    if (!r)
        return false;
    manifest->ChunkUnlock(PackFourCC("MFST"));
    return true;
}

bool CrcManifestCheck(CPackFile* manifest) {
    RegisterDefinitions();
    if (!manifest || manifest->GetType() != PackFourCC("CRCM"))
        return false;
    u32 version = 0;
    if (!manifest->GetChunkVersion(PackFourCC("CRCM"), &version) || version != CRC_MANIFEST_VERSION)
        return false;
    const void* r = manifest->ChunkLock(PackFourCC("CRCM"), CRC_MANIFEST_VERSION);
    if (!r)
        return false;
    manifest->ChunkUnlock(PackFourCC("CRCM"));
    return true;
}

void MultiManifestSetRoot(CPackFile* root) {
    const ManifestRoot* record = nullptr;
    if (root) {
        u32 version = 0;
        const bool valid = root->GetChunkVersion(PackFourCC("ARMF"), &version) &&
                           version == MANIFEST_ROOT_VERSION;
        record = valid ? static_cast<const ManifestRoot*>(
                             root->ChunkLock(PackFourCC("ARMF"), MANIFEST_ROOT_VERSION))
                       : nullptr;
        ASSERT_TEXT(record, "m_root");
        if (!record)
            return;
        root->AddRef();
    }
    s_lock.Enter();
    CPackFile* old = s_root;
    s_root = root;
    s_rootRecord = record;
    s_lock.Leave();
    if (old) {
        old->ChunkUnlock(PackFourCC("ARMF"));
        old->Release();
    }
}

void MultiManifestGetForLanguage(u32 language, TArray<u32>* ids) {
    ASSERT(ids);
    s_lock.Enter();
    if (s_rootRecord && language < 32) {
        for (u32 i = 0; i < s_rootRecord->entries.count; ++i) {
            const ManifestRootEntry& e = s_rootRecord->entries.data[i];
            if ((e.languageMask >> language & 1) && !(e.flags & MANIFEST_FLAG_CRC))
                ids->Add(e.manifestId);
        }
    }
    s_lock.Leave();
}

u32 MultiManifestGetId(const wchar* name) {
    if (!name)
        return 0;
    u32 id = 0;
    s_lock.Enter();
    for (u32 i = 0; s_rootRecord && i < s_rootRecord->entries.count && !id; ++i) {
        const ManifestRootEntry& e = s_rootRecord->entries.data[i];
        if (e.name && !StrCmpI(e.name, name))
            id = e.manifestId;
    }
    s_lock.Leave();
    return id;
}

u32 MultiManifestGetBuild() {
    s_lock.Enter();
    const u32 build = s_rootRecord ? s_rootRecord->build : 0;
    s_lock.Leave();
    return build;
}

u32 MultiManifestGetCrcManifest(u32 flags, u32* size) {
    (void)flags;
    u32 id = 0;
    s_lock.Enter();
    for (u32 i = 0; s_rootRecord && i < s_rootRecord->entries.count && !id; ++i) {
        const ManifestRootEntry& e = s_rootRecord->entries.data[i];
        if (e.flags & MANIFEST_FLAG_CRC) {
            id = e.fileId;
            if (size)
                *size = e.size;
        }
    }
    s_lock.Leave();
    return id;
}

void MultiManifestCreateMounts(const TArray<u32>& ids, TArray<CManifestMount*>* mounts) {
    ASSERT(mounts);
    for (u32 id : ids) {
        s_lock.Enter();
        const ManifestRootEntry* entry = RootEntry(id);
        CMount* mount = entry ? new CMount(id, *entry) : nullptr;
        s_lock.Leave();
        if (!mount) {
            LogWrite(LOG_ERROR, "Unknown manifest 0x%08x was requested.", id);
            ASSERT_TEXT(false, "Unknown manifest-ID.");
            continue;
        }
        mounts->Add(mount);
    }
}

void MultiManifestOpenArchives(const TArray<u32>& ids, TArray<CManifestMount*>* archives) {
    MultiManifestCreateMounts(ids, archives);
}

bool MultiArchiveWaitReady(CManifestMount* const* mounts, u32 count, u32 timeoutMs) {
    const u32 start = TimeGetTime();
    for (;;) {
        bool ready = true;
        for (u32 i = 0; i < count; ++i) {
            mounts[i]->Update();
            const u32 state = mounts[i]->GetState();
            if (state == MOUNT_STATE_FAILED)
                return false;
            if (state < MOUNT_STATE_NEEDS_UPDATE)
                ready = false;
        }
        if (ready)
            return true;
        if (u32(TimeGetTime() - start) >= timeoutMs)
            return false;
        ThreadSleep(1);
    }
}

bool MultiManifestIsMounted(u32 id) {
    s_mountedLock.EnterRead();
    bool found = false;
    for (const MountedManifest& m : s_mountedArchives)
        found = found || m.id == id;
    s_mountedLock.LeaveRead();
    return found;
}

void MultiManifestRemove(u32 id) {
    s_mountedLock.EnterWrite();
    for (auto it = s_mountedArchives.begin(); it != s_mountedArchives.end(); ++it) {
        if (it->id == id) {
            s_mountedArchives.erase(it);
            break;
        }
    }
    s_mountedLock.LeaveWrite();
}

u32 ManifestFindFileIdByName(const wchar* name) {
    if (!name)
        return 0;
    CArchive* main = MultiArchiveGetMainArchive();
    std::vector<u32> manifestFiles;
    s_mountedLock.EnterRead();
    for (const MountedManifest& m : s_mountedArchives)
        manifestFiles.push_back(m.fileId);
    s_mountedLock.LeaveRead();
    u32 found = 0;
    for (u32 fileId : manifestFiles) {
        CPackFile* pack = LoadPack(main, fileId);
        if (!pack)
            continue;
        if (const ManifestFile* file = static_cast<const ManifestFile*>(
                pack->ChunkLock(PackFourCC("MFST"), MANIFEST_FILE_VERSION))) {
            for (u32 i = 0; i < file->entries.count && !found; ++i)
                if (file->entries.data[i].name && !StrCmpI(file->entries.data[i].name, name))
                    found = file->entries.data[i].fileId;
            pack->ChunkUnlock(PackFourCC("MFST"));
        }
        pack->Release();
        if (found)
            break;
    }
    CRefCounted::Release(main);
    return found;
}

namespace {

template <class Root>
void WritePack(u32 type, u32 chunk, u32 version, const PackFieldDef* def, const Root& root,
               TArray<u8>* image) {
    CPackFile* pack = PackFileCreateEmpty(type);
    pack->ChunkWrite(chunk, version, def, &root);
    pack->Serialize(image);
    pack->Release();
}

}  // namespace

bool MultiManifestIsListed(u32 id) {
    s_lock.Enter();
    const bool listed = RootEntry(id) != nullptr;
    s_lock.Leave();
    return listed;
}

void MultiArchiveSetDownloader(IArchiveDownloader* downloader) {
    s_downloader = downloader;
}

bool MultiManifestRequestFile(u32 baseId, u32 fileId, u32 size, IDownloadBatch** outBatch) {
    ASSERT_TEXT(outBatch, "outBatch");
    *outBatch = nullptr;
    s_lock.Enter();
    // The caller has just recorded the version it wants.
    ASSERT_TEXT(s_versions.count(baseId), "rootManifestExists");
    CArchive* local = s_local;
    if (local)
        local->AddRef();
    s_lock.Leave();
    if (!local)
        return false;
    ArchiveFileInfo info;
    if (local->GetFileInfo(fileId, 0, &info) && info.fileId == fileId && info.size == size) {
        local->DecRef();
        return false;
    }
    IArchiveDownloader* downloader = s_downloader.load();
    const DownloadFile file{baseId, fileId, size, local};
    *outBatch = downloader ? downloader->StartBatch(&file, 1) : nullptr;
    if (!downloader)
        LogWrite(LOG_ERROR, "File 0x%08x is missing and cannot be downloaded", fileId);
    local->DecRef();
    return *outBatch != nullptr;
}

bool MultiManifestUpdateManifests(IDownloadBatch** outBatch) {
    ASSERT_TEXT(outBatch, "outBatch");
    *outBatch = nullptr;
    std::vector<DownloadFile> files;
    CArchive* main = MultiArchiveGetMainArchive();
    if (!main)
        return false;
    s_lock.Enter();
    for (u32 i = 0; s_rootRecord && i < s_rootRecord->entries.count; ++i) {
        const ManifestRootEntry& e = s_rootRecord->entries.data[i];
        ArchiveFileInfo info;
        if (!main->GetFileInfo(e.fileId, 0, &info) || info.fileId != e.fileId || info.size != e.size)
            files.push_back({e.manifestId, e.fileId, e.size, main});
    }
    s_lock.Leave();
    IArchiveDownloader* downloader = s_downloader.load();
    if (!files.empty() && downloader)
        *outBatch = downloader->StartBatch(files.data(), u32(files.size()));
    main->DecRef();
    return *outBatch != nullptr;
}

void ManifestWriteRoot(u32 build, const ManifestRootEntry* entries, u32 count, TArray<u8>* image) {
    ManifestRoot root{build, {count, const_cast<ManifestRootEntry*>(entries)}};
    WritePack(PackFourCC("ARMF"), PackFourCC("ARMF"), MANIFEST_ROOT_VERSION, ManifestRootDef, root,
              image);
}

void ManifestWriteFile(const ManifestEntry* entries, u32 count, TArray<u8>* image) {
    ManifestFile file{{count, const_cast<ManifestEntry*>(entries)}};
    WritePack(PackFourCC("ARMF"), PackFourCC("MFST"), MANIFEST_FILE_VERSION, ManifestFileDef, file,
              image);
}

void CrcManifestWrite(const CrcManifestEntry* entries, u32 count, TArray<u8>* image) {
    CrcManifest file{{count, const_cast<CrcManifestEntry*>(entries)}};
    WritePack(PackFourCC("CRCM"), PackFourCC("CRCM"), CRC_MANIFEST_VERSION, CrcManifestDef, file,
              image);
}
