// Services/AssetPatcher/AssetPatcher.cpp
// Index: [Status] [Waits] [Executable task] [Root manifest task] [Archive patch task] [Trim task]
//        [Verify task]
#include "Services/AssetPatcher/AssetPatcher.h"
#include "Services/AssetPatcher/ApShared.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Platform/Clock.h"
#include "Core/Platform/DebugHelp.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Thread.h"
#include "Services/Archive3/Archive.h"
#include "Services/Archive3/MultiArchive.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/AsyncFile.h"
#include "Services/Archive3/ArchiveStream.h"
#include "Services/Asset/AssetDownload.h"
#include "Services/Compress/Compress.h"
#include "Services/LoadHandle/LoadHandle.h"
#include "Services/Packfile/PackFile.h"
#include "Services/SerialLoader/SerialWorker.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <unordered_map>
#include <mutex>
#include <vector>

namespace {

std::atomic<u32> s_manifestBound{ASSET_MANIFEST_BOUND_DEFAULT};
std::atomic<u32> s_fileBound{ASSET_FILE_BOUND_DEFAULT};

u64 NowMs() {
    return ClockMonotonicNs() / 1000000;
}

ApProgress ToAp(const MountProgress& p) {
    return {p.bytes, p.filesDone, p.filesTotal};
}

// 0 completed, 1 stopped.
u32 ApWaitBatch(ApStatus* status, IDownloadBatch* batch) {
    if (!batch->IsDone()) {
        while (!batch->IsDone()) {
            if (status->Exiting() || batch->IsFailed()) {
                if (batch->IsFailed())
                    status->Fail(batch->GetError());
                batch->Stop();  // the pending downloads go
                return 1;
            }
            AssetDownloaderPump();
            status->SetProgress(ToAp(batch->GetProgress()));
            ClockSleepMs(AP_REQUEST_POLL_MS);
        }
    }
    status->SetProgress(ToAp(batch->GetProgress()));
    return 0;
}

// Waits for an archive read; a failed one sets error 3.
void ApWaitLoad(ApStatus* status, CSoftFailLoadHandle* handle, u32 pollMs) {
    bool cancelled = false;
    while (!handle->IsReady() && !handle->HasFailed()) {
        if (status->Exiting() && !cancelled) {
            if (handle->Cancel())
                return;
            cancelled = true;
        }
        ClockSleepMs(pollMs);
    }
    if (handle->HasFailed())
        status->Fail(AP_ERROR_ARCHIVE_READ);
}

class CReadHandle final : public CSoftFailLoadHandle {
public:
    CReadHandle(void* buffer, u32 key, u32 bytes) : CSoftFailLoadHandle(buffer, key, bytes, nullptr) {
        AddRef();
    }

private:
    ~CReadHandle() override = default;
};

// Reads a local file into buffer (bytes long) through the version table; false when the read
// could not even start (treated as a failed read).
bool ReadLocal(ApStatus* status, u32 baseId, void* buffer, u32 bytes, u32 pollMs, bool* exited) {
    *exited = false;
    CReadHandle* handle = new CReadHandle(buffer, baseId, bytes);
    if (!MultiArchiveLocalRead(baseId, 0, handle, 2)) {
        handle->Release();
        status->Fail(AP_ERROR_ARCHIVE_READ);
        return false;
    }
    ApWaitLoad(status, handle, pollMs);
    const bool ok = handle->IsReady() && !handle->HasFailed() && !handle->IsCancelled();
    *exited = status->Exiting() && !ok;
    // A load still running when an exit cancelled nothing has finished by now (ApWaitLoad waited).
    if (handle->GetState() == LOAD_STATE_LOADING)
        handle->CancelOrWait();
    handle->Release();
    return ok;
}

// [Executable task] -----------------------------------------------------------------------------
class CExeTask final : public IExePatcher {
public:
    CExeTask(ApExeCallback callback, u32 patchExe) : m_callback(callback), m_patchExe(patchExe) {
        ASSERT_TEXT(m_callback, "m_callback");
    }
    ~CExeTask() override { ApJoinThread(m_thread); }
    void Start() { m_thread = ApStartThread(this, u"PatchExeThread"); }

    u32 RequestExit() override { return m_status.exitRequested.exchange(1); }
    u32 GetState() override { return m_status.state.load(); }
    u32 GetError() override { return m_status.error.load(); }
    void GetProgress(ApProgress* p, u32* gen) override { m_status.GetProgress(p, gen); }
    void GetManifestFile(u32* fileId, u32* size) override {
        ASSERT_TEXT(GetState() >= AP_STATE_DONE, "Done()");
        *fileId = m_manifestFileId;
        *size = m_manifestBytes;
    }
    u32 IsExitRequired() override { return m_exitRequired; }

    void Run() {
        AssetLatestInfo latest;
        const u32 build = ErrGetBuild();
        if (!GetLatestBuild(&latest)) {
        } else if (latest.build == build) {
            m_manifestFileId = latest.manifestFileId;
            m_manifestBytes = latest.manifestBytes;
        } else if (m_patchExe && latest.build >= build) {
            DownloadExe(latest.exeFileId, latest.exeBytes);
        } else {
            GetBuildManifest();
        }
        m_status.Finish();
    }

private:
    bool GetLatestBuild(AssetLatestInfo* latest) {
        *latest = AssetLatestInfo();
        m_status.state = AP_STATE_DOWNLOADING;
        for (;;) {
            AssetHttpRequest* request = nullptr;
            AssetHttpRequestLatest(&request);
            ApWaitRequest(&m_status, request);
            if (m_status.Exiting()) {
                request->Release();
                return false;
            }
            if (request->IsDone()) {
                const bool parsed = AssetHttpParseLatest(request, latest);
                request->Release();
                if (!parsed)
                    m_status.Fail(AP_ERROR_INVALID);
                else
                    LogWrite(LOG_DEBUG, "Latest build %u (exe 0x%08x, %u bytes; root 0x%08x, %u bytes)",
                             latest->build, latest->exeFileId, latest->exeBytes,
                             latest->manifestFileId, latest->manifestBytes);
                return parsed;
            }
            u32 words[ASSET_ERROR_WORDS] = {};
            request->GetError(words);
            request->Release();
            ApLogRequestError("Failed to retrieve latest", words);
            Retry();
        }
    }

    void Retry() {
        ClockSleepMs(AP_RETRY_MS);
        if (AssetHttpCanSwitchServer())
            AssetHttpSwitchServer();
    }

    void DownloadExe(u32 exeFileId, u32 exeBytes) {
        m_exitRequired = 0;
        m_status.ResetProgress();
        m_status.state = AP_STATE_DOWNLOADING;
        if (exeBytes > s_fileBound.load() || !exeBytes) {
            LogWrite(LOG_ERROR, "Executable of %u bytes is out of bounds.", exeBytes);
            m_status.Fail(AP_ERROR_INVALID);
            return;
        }
        AssetDownloadBatch* batch = nullptr;
        AssetDownloadExe(MULTI_ARCHIVE_EXE_BASE_ID, exeFileId, exeBytes, &batch);
        if (batch && ApWaitBatch(&m_status, batch)) {
            batch->Release();
            return;
        }
        m_status.state = AP_STATE_PREPARING;
        std::vector<u8> bytes(exeBytes);
        bool exited = false;
        if (!ReadLocal(&m_status, MULTI_ARCHIVE_EXE_BASE_ID, bytes.data(), exeBytes,
                       AP_HANDLE_POLL_MS, &exited) &&
            !exited)
            LogWrite(LOG_ERROR, "Failed to load exe from disk (0x%08x)", exeFileId);
        if (!m_status.Exiting() && !m_status.failed) {
            m_callback(bytes.data(), exeBytes);
            m_exitRequired = 1;
        }
        if (batch)
            batch->Release();
    }

    bool GetBuildManifest() {
        CAssetManifest* manifest = nullptr;
        if (LoadBuildManifest(&manifest))
            return false;
        if (!manifest) {
            if (FileWritesDisallowed()) {
                LogWrite(LOG_ERROR, "Raw manifest not found. Is your archive up to date?");
                m_status.Fail(AP_ERROR_UNAVAILABLE);
                return false;
            }
            if (DownloadBuildManifest(&manifest))
                return false;
        }
        const bool found = AssetManifestFindFile(manifest, MULTI_ARCHIVE_ROOT_BASE_ID,
                                                 &m_manifestFileId, &m_manifestBytes);
        AssetManifestRelease(manifest);
        if (!found) {
            LogWrite(LOG_ERROR, "Build manifest does not list the root manifest.");
            m_status.Fail(AP_ERROR_INVALID);
        }
        return found;
    }

    // 0 done (*out null when none of this build is stored), 1 stopped or failed.
    u32 LoadBuildManifest(CAssetManifest** out) {
        *out = nullptr;
        m_status.state = AP_STATE_PREPARING;
        u32 size = 0, stored = 0;
        if (!MultiArchiveLocalGetFileSize(MULTI_ARCHIVE_BUILD_MANIFEST_ID, &size, &stored) || !size)
            return 0;
        if (size > s_manifestBound.load())
            return 0;
        std::vector<u8> bytes(size);
        bool exited = false;
        ReadLocal(&m_status, MULTI_ARCHIVE_BUILD_MANIFEST_ID, bytes.data(), size, AP_HANDLE_POLL_MS,
                  &exited);
        if (m_status.Exiting() || m_status.failed)
            return 1;
        CPackFile* pack = PackFileCreate(0, size, bytes.data());
        if (!pack) {
            LogWrite(LOG_ERROR, "Couldn't load manifest-data.");
            return 0;
        }
        CAssetManifest* manifest = AssetManifestMount(pack);
        pack->Release();
        if (manifest && AssetManifestGetBuild(manifest) == ErrGetBuild())
            *out = manifest;
        else if (manifest)
            AssetManifestRelease(manifest);
        return 0;
    }

    u32 DownloadBuildManifest(CAssetManifest** out) {
        *out = nullptr;
        m_status.state = AP_STATE_DOWNLOADING;
        m_status.ResetProgress();
        const u32 build = ErrGetBuild();
        AssetHttpRequest* request = nullptr;
        for (;;) {
            AssetHttpRequestManifest(build, 0, &request);
            ApWaitRequest(&m_status, request);
            if (m_status.Exiting()) {
                request->Release();
                return 1;
            }
            if (request->IsDone())
                break;
            u32 words[ASSET_ERROR_WORDS] = {};
            request->GetError(words);
            request->Release();
            ApLogRequestError("Failed to download manifest", words);
            Retry();
        }
        m_status.state = AP_STATE_PREPARING;
        u32 bytes = 0;
        const u8* body = request->GetBody(&bytes);
        CAssetManifest* manifest = body ? AssetManifestParse(body, bytes, build) : nullptr;
        request->Release();
        if (!manifest) {
            LogWrite(LOG_ERROR, "Received invalid manifest.");
            m_status.Fail(AP_ERROR_INVALID);
            return 1;
        }
        TArray<u8> image;
        AssetManifestSerialize(manifest, &image);
        CArchive* local = MultiArchiveGetLocal();
        const bool written =
            local && local->WriteFile(MULTI_ARCHIVE_BUILD_MANIFEST_ID, MULTI_ARCHIVE_BUILD_MANIFEST_ID,
                                      0, image.Ptr(), image.Count(), ARCHIVE_WRITE_COMMIT);
        CRefCounted::Release(local);
        if (written)
            MultiArchiveLocalSetVersion(MULTI_ARCHIVE_BUILD_MANIFEST_ID,
                                        MULTI_ARCHIVE_BUILD_MANIFEST_ID, image.Count());
        else
            LogWrite(LOG_ERROR, "Failed to write manifest for %u to disk.", build);
        *out = manifest;
        return 0;
    }

    ApStatus m_status;
    CThread* m_thread = nullptr;
    ApExeCallback m_callback;
    u32 m_patchExe;
    u32 m_exitRequired = 0;
    u32 m_manifestFileId = 0;
    u32 m_manifestBytes = 0;
};

// [Root manifest task] --------------------------------------------------------------------------
class CManifestTask final : public IAssetPatcher {
public:
    CManifestTask(u32 baseId, u32 fileId, u32 bytes)
        : m_baseId(baseId), m_fileId(fileId), m_bytes(bytes) {}
    ~CManifestTask() override { ApJoinThread(m_thread); }
    void Start() { m_thread = ApStartThread(this, u"PatchManifestThread"); }

    u32 RequestExit() override { return m_status.exitRequested.exchange(1); }
    u32 GetState() override { return m_status.state.load(); }
    u32 GetError() override { return m_status.error.load(); }
    void GetProgress(ApProgress* p, u32* gen) override { m_status.GetProgress(p, gen); }

    void Run() {
        Steps();
        m_status.Finish();
    }

private:
    void Steps() {
        if (!m_bytes || m_bytes > s_manifestBound.load()) {
            LogWrite(LOG_ERROR, "Root manifest of %u bytes is out of bounds.", m_bytes);
            m_status.Fail(AP_ERROR_INVALID);
            return;
        }
        MultiArchiveLocalSetVersion(m_baseId, m_fileId, m_bytes);
        m_status.state = AP_STATE_DOWNLOADING;
        m_status.ResetProgress();
        IDownloadBatch* batch = nullptr;
        if (MultiManifestRequestFile(m_baseId, m_fileId, m_bytes, &batch)) {
            const u32 stopped = ApWaitBatch(&m_status, batch);
            batch->Release();
            if (stopped)
                return;
        }
        std::vector<u8> bytes(m_bytes);
        m_status.state = AP_STATE_DOWNLOADING;
        m_status.ResetProgress();
        bool exited = false;
        // The wait ends on a failed read too: the task then fails with error 3.
        if (!ReadLocal(&m_status, m_baseId, bytes.data(), m_bytes, AP_REQUEST_POLL_MS, &exited)) {
            if (!exited)
                LogWrite(LOG_ERROR, "Failed to load root manifest.");
            return;
        }
        if (PackFileGetType(m_bytes, bytes.data()) != PackFourCC("ARMF")) {
            LogWrite(LOG_ERROR, "Manifest is invalid.");
            MultiArchiveDeleteFile(m_baseId);
            m_status.Fail(AP_ERROR_INVALID);
            return;
        }
        CPackFile* pack = PackFileCreate(0, m_bytes, bytes.data());
        if (!pack || !ManifestRootCheck(pack)) {
            LogWrite(LOG_ERROR, "Manifest is invalid.");
            if (pack)
                pack->Release();
            MultiArchiveDeleteFile(m_baseId);
            m_status.Fail(AP_ERROR_INVALID);
            return;
        }
        MultiManifestSetRoot(pack);
        m_status.state = AP_STATE_DOWNLOADING;
        m_status.ResetProgress();
        if (MultiManifestUpdateManifests(&batch)) {
            ApWaitBatch(&m_status, batch);
            batch->Release();
        }
        pack->Release();
    }

    ApStatus m_status;
    CThread* m_thread = nullptr;
    u32 m_baseId, m_fileId, m_bytes;
};

// [Archive patch task] --------------------------------------------------------------------------
class CArchiveTask final : public IAssetPatcher {
public:
    CArchiveTask(const u32* ids, u32 count, bool commit) : m_commit(commit) {
        for (u32 i = 0; i < count; ++i) {
            // The ids come from server data: an unknown one fails the task, not the program.
            if (!MultiManifestIsListed(ids[i])) {
                LogWrite(LOG_ERROR, "Unknown manifest 0x%08x was requested.", ids[i]);
                m_unknown = true;
            }
        }
        if (!m_unknown) {
            TArray<u32> list;
            for (u32 i = 0; i < count; ++i)
                list.Add(ids[i]);
            TArray<CManifestMount*> mounts;
            MultiManifestCreateMounts(list, &mounts);
            for (u32 i = 0; i < mounts.Count(); ++i)
                m_mounts.push_back(mounts[i]);
        }
    }
    ~CArchiveTask() override { ApJoinThread(m_thread); }
    void Start() { m_thread = ApStartThread(this, u"PatchArchiveThread"); }

    u32 RequestExit() override { return m_exitRequested.exchange(1); }
    u32 GetState() override { return m_state.load(); }
    u32 GetError() override { return m_error.load(); }
    void GetProgress(ApProgress* p, u32* gen) override {
        std::lock_guard<std::mutex> guard(m_lock);
        *p = m_progress;
        if (gen)
            *gen = 0;
    }

    void Run() {
        if (m_unknown) {
            m_error = AP_ERROR_UNAVAILABLE;
            m_failed = 1;
        } else {
            const bool ok = !Prepare() && !StartDownloads() && !Download();
            if (ok && m_commit)
                for (CManifestMount* m : m_mounts)
                    m->Commit();
            Close();
        }
        m_state.exchange(m_exitRequested.load() ? AP_STATE_CANCELED
                                                : m_failed ? AP_STATE_FAILED : AP_STATE_DONE);
    }

private:
    u32 Prepare() {
        m_state = AP_STATE_PREPARING;
        for (;;) {
            bool all = true;
            for (CManifestMount* m : m_mounts) {
                m->Update();
                const u32 state = m->GetState();
                if (state == MOUNT_STATE_FAILED) {
                    LogWrite(LOG_ERROR, u"Failed to prepare manifest '%s'.", m->GetName());
                    m_error = AP_ERROR_UNAVAILABLE;
                    m_failed = 1;
                    return 1;
                }
                if (state < MOUNT_STATE_NEEDS_UPDATE)
                    all = false;
            }
            if (all)
                return 0;
            ClockSleepMs(AP_HANDLE_POLL_MS);
            if (m_exitRequested.load())
                return 1;
        }
    }

    u32 StartDownloads() {
        m_state = AP_STATE_DOWNLOADING;
        MultiArchiveFlush(0);
        for (CManifestMount* m : m_mounts)
            if (m->GetState() == MOUNT_STATE_NEEDS_UPDATE)
                m->StartUpdate();
        return m_exitRequested.load();
    }

    u32 Download() {
        m_state = AP_STATE_DOWNLOADING;
        u64 next = NowMs() + AP_FLUSH_INTERVAL_MS;
        for (;;) {
            bool allDone = true;
            AssetDownloaderPump();
            ApProgress sum;
            for (CManifestMount* m : m_mounts) {
                m->Update();
                if (m->IsFailed())
                    m_failed = 1;
                else
                    allDone = allDone && m->IsDone();
                const MountProgress p = m->GetProgress();
                sum.bytes += p.bytes;
                sum.filesDone += p.filesDone;
                sum.filesTotal += p.filesTotal;
            }
            {
                std::lock_guard<std::mutex> guard(m_lock);
                if (!(sum == m_progress))
                    m_progress = sum;
            }
            if (NowMs() >= next) {
                next = NowMs() + AP_FLUSH_INTERVAL_MS;
                MultiArchiveFlush(0);
            }
            if (allDone) {
                if (!m_failed)
                    return 0;
                u32 error = AP_ERROR_INITIAL;
                for (CManifestMount* m : m_mounts) {
                    if (m->IsFailed()) {
                        error = m->GetError();
                        break;
                    }
                }
                m_error = error;
                return 1;
            }
            ClockSleepMs(AP_HANDLE_POLL_MS);
            if (m_exitRequested.load())
                return 1;
        }
    }

    void Close() {
        MultiArchiveFlush(1);
        for (CManifestMount* m : m_mounts)
            m->Stop();
        for (CManifestMount* m : m_mounts) {
            while (m->GetState() < MOUNT_STATE_READY) {
                ClockSleepMs(AP_HANDLE_POLL_MS);
                AssetDownloaderPump();
                m->Update();
            }
            m->Release();
        }
        m_mounts.clear();
    }

    std::vector<CManifestMount*> m_mounts;
    CThread* m_thread = nullptr;
    u32 m_failed = 0;
    std::atomic<u32> m_exitRequested{0};
    std::atomic<u32> m_state{AP_STATE_PREPARING};
    std::atomic<u32> m_error{AP_ERROR_INITIAL};
    bool m_commit;
    bool m_unknown = false;
    ApProgress m_progress;
    std::mutex m_lock;
};

// [Trim task] -----------------------------------------------------------------------------------
class CTrimTask final : public IAssetPatcher {
public:
    explicit CTrimTask(u32 argument) : m_trimmer(MultiArchiveTrim(argument)) {}
    ~CTrimTask() override {
        ASSERT_TEXT(!m_trimmer || m_trimmer->Done(), "m_trimmer->Done()");
        if (m_trimmer)
            m_trimmer->Release();
    }
    u32 RequestExit() override {
        if (m_trimmer)
            m_trimmer->RequestExit();
        return m_exit.exchange(1);
    }
    u32 GetState() override {
        return !m_trimmer || m_trimmer->Done() ? AP_STATE_DONE : AP_STATE_PREPARING;
    }
    u32 GetError() override { return AP_ERROR_INITIAL; }
    void GetProgress(ApProgress* p, u32* gen) override {
        *p = ApProgress();
        if (gen)
            *gen = 0;
    }

private:
    CArchiveTrimmer* m_trimmer;
    std::atomic<u32> m_exit{0};
};

// [Verify task] ---------------------------------------------------------------------------------
std::atomic<u32> s_failureCounts[3];

constexpr u32 VERIFY_WORKERS = 8;
constexpr u32 VERIFY_LINE_CHARS = 512;
constexpr u32 VERIFY_POLL_MS = 20;

class CVerifyTask;

// One of the eight: one read in flight at a time, its buffer reused.
class CVerifyWorker final : public ILoadNotify {
public:
    CVerifyWorker(CVerifyTask* task, CArchiveStream* stream) : m_task(task), m_stream(stream) {
        m_item.m_proc = [](void* p) { static_cast<CVerifyWorker*>(p)->Check(); };
        m_item.m_param = this;
    }
    void Next();
    void OnLoadComplete(void*, u32) override;
    void Check();

    CVerifyTask* m_task;
    CArchiveStream* m_stream;
    CSerialWorkItem m_item;
    CSoftFailLoadHandle* m_handle = nullptr;
    CrcManifestEntry m_entry;
    std::vector<u8> m_buffer;
};

class CVerifyHandle final : public CSoftFailLoadHandle {
public:
    CVerifyHandle(void* buffer, u32 key, u32 bytes, ILoadNotify* notify)
        : CSoftFailLoadHandle(buffer, key, bytes, notify) {
        AddRef();
    }

private:
    ~CVerifyHandle() override = default;
};

class CVerifyTask final : public IAssetPatcher {
public:
    CVerifyTask(CArchive* archive, const wchar* logPath, u32 flags)
        : m_archive(archive), m_flags(flags) {
        for (auto& c : s_failureCounts)
            c = 0;
        if (m_archive)
            m_archive->AddRef();
        u32 error = 0;
        m_log = logPath ? FileAsyncOpen(logPath, FILE_OPEN_WRITE, FILE_OPEN_CREATE_ALWAYS, &error,
                                         nullptr)
                        : nullptr;
        if (!m_log)
            LogWrite(LOG_ERROR, u"Opening log-file '%s' failed with error %u",
                     logPath ? logPath : u"", error);
        m_checker.Initialize(u"PatchWorker", 1);
    }
    ~CVerifyTask() override {
        ASSERT_TEXT(GetState() >= AP_STATE_DONE, "Done()");
        ApJoinThread(m_thread);
        m_checker.Shutdown();
        if (m_log) {
            m_log->WaitAll();
            m_log->Close();
        }
        if (m_archive)
            m_archive->DecRef();
    }
    void Start() { m_thread = ApStartThread(this, u"PatchVerify"); }

    u32 RequestExit() override { return m_status.exitRequested.exchange(1); }
    u32 GetState() override { return m_status.state.load(); }
    u32 GetError() override { return m_status.error.load(); }
    void GetProgress(ApProgress* p, u32* gen) override { m_status.GetProgress(p, gen); }
    bool HasBadFiles() const { return m_bad.load() > 0; }

    void Run() {
        const u64 start = NowMs();
        m_status.state = AP_STATE_PREPARING;
        if (!m_log && !(m_flags & 1)) {
            LogWrite(LOG_ERROR, "Log-file is not available! Options: choose a different file or "
                                "skip straight to -repair.");
            m_status.Fail(AP_ERROR_UNAVAILABLE);
        } else {
            CPackFile* crc = GetCrcManifest();
            if (crc) {
                CheckArchive(crc);
                crc->Release();
            }
        }
        if (m_status.Exiting())
            Line("User requested to cancel verification.");
        Line("Duration: %u seconds", u32((NowMs() - start) / 1000));
        Line("Examined %u of %u files.", m_examined.load(), u32(m_table.size()));
        Line(m_flags & 1 ? "Deleted %u bad files." : "Found %u bad files.", m_bad.load());
        Line("Skipped %u files (local files, different versions, etc).", m_skipped.load());
        m_status.Finish();
    }

    // The entry source.
    bool NextEntry(u32* baseId, u32* fileId) {
        if (i32(m_remaining.fetch_sub(1)) - 1 < 0) {
            *baseId = *fileId = 0;
            return false;
        }
        const u32 index = m_next.fetch_add(1);
        *baseId = m_table[index].baseId;
        *fileId = m_table[index].fileId;
        return true;
    }
    // The result sink.
    void FileOk() { ++m_examined; }
    void FileSkipped() {
        ++m_skipped;
        ++m_examined;
    }
    void FileFailed(u32 baseId, u32 fileId, u32 reason, const char* text) {
        Line("Verify failed: [0x%08x:0x%08x] %s", baseId, fileId, text);
        if (m_flags & 1) {
            m_archive->DeleteFile(baseId);
            if (fileId != baseId)
                m_archive->DeleteFile(fileId);
        }
        ++s_failureCounts[reason];
        ++m_bad;
        ++m_examined;
    }
    const CrcManifestEntry* Find(u32 fileId, u32 baseId) const {
        auto it = m_dict.find(fileId);
        if (it == m_dict.end())
            it = m_dict.find(baseId);
        return it == m_dict.end() ? nullptr : it->second;
    }
    void WorkerDone(CVerifyWorker* worker) {
        std::lock_guard<std::mutex> guard(m_workerLock);
        delete worker;
        --m_workers;
    }
    u32 CrcManifestId() const { return m_crcId; }
    void Queue(CVerifyWorker* worker) { m_checker.Enqueue(&worker->m_item, 0); }

private:
    template <class... Args>
    void Line(const char* format, const Args&... args) {
        if (!m_log)
            return;
        char text[VERIFY_LINE_CHARS];
        StrPrintf(text, VERIFY_LINE_CHARS, format, args...);
        wchar wide[VERIFY_LINE_CHARS + 2];
        StrUtf8ToWide(wide, text, VERIFY_LINE_CHARS);
        u32 n = 0;
        while (n < VERIFY_LINE_CHARS - 1 && wide[n])
            ++n;
        wide[n++] = u'\r';
        wide[n++] = u'\n';
        std::vector<u8> bytes(n * 2);
        for (u32 i = 0; i < n; ++i) {
            bytes[2 * i] = u8(wide[i]);
            bytes[2 * i + 1] = u8(wide[i] >> 8);
        }
        std::lock_guard<std::mutex> guard(m_logLock);
        m_log->WriteSync(m_logOffset, bytes.data(), u32(bytes.size()));
        m_logOffset += bytes.size();
    }

    CPackFile* GetCrcManifest() {
        u32 size = 0;
        const u32 fileId = MultiManifestGetCrcManifest(0, &size);
        m_crcId = fileId;
        if (!fileId) {
            LogWrite(LOG_ERROR, "File-ID for CRC manifest not available.");
            m_status.Fail(AP_ERROR_UNAVAILABLE);
            return nullptr;
        }
        if (!size || size > s_manifestBound.load()) {
            LogWrite(LOG_ERROR, "CRC manifest is invalid.");
            m_status.Fail(AP_ERROR_INVALID);
            return nullptr;
        }
        std::vector<u8> body(size);
        m_status.state = AP_STATE_DOWNLOADING;
        for (;;) {
            AssetHttpRequest* request = nullptr;
            AssetHttpRequestFile(fileId, body.data(), size, 0, &request);
            ApWaitRequest(&m_status, request);
            if (m_status.Exiting()) {
                request->Release();
                return nullptr;
            }
            if (request->IsDone()) {
                request->Release();
                break;
            }
            u32 words[ASSET_ERROR_WORDS] = {};
            request->GetError(words);
            request->Release();
            ApLogRequestError("CRC manifest download failed", words);
            ClockSleepMs(AP_RETRY_MS);
            if (AssetHttpCanSwitchServer())
                AssetHttpSwitchServer();
        }
        if (PackFileGetType(size, body.data()) != PackFourCC("CRCM")) {
            LogWrite(LOG_ERROR, "CRC manifest is invalid.");
            m_status.Fail(AP_ERROR_INVALID);
            return nullptr;
        }
        CPackFile* pack = PackFileCreate(0, size, body.data());
        if (!pack) {
            LogWrite(LOG_ERROR, "Failed to load CRC manifest.");
            m_status.Fail(AP_ERROR_INVALID);
            return nullptr;
        }
        // Downloaded bytes never assert: a manifest without its chunk is invalid data.
        if (!CrcManifestCheck(pack)) {
            LogWrite(LOG_ERROR, "CRC manifest is invalid.");
            m_status.Fail(AP_ERROR_INVALID);
            pack->Release();
            return nullptr;
        }
        return pack;
    }

    void CheckArchive(CPackFile* pack) {
        m_status.ResetProgress();
        m_status.state = AP_STATE_PREPARING;
        char when[32] = {};
        const time_t now = time(nullptr);
        tm utc;
        gmtime_r(&now, &utc);
        strftime(when, sizeof(when), "%Y-%m-%dT%H:%M:%SZ", &utc);
        Line("%s", when);
        Line("Client build is %u (%u)", ErrGetBuild(), ErrGetProgramId());
        Line("Manifest build is %u", MultiManifestGetBuild());
        Line("Verifying contents of archive...");
        if (!m_archive) {
            Line("Failed to retrieve file-table.");
            m_status.Fail(AP_ERROR_ARCHIVE_READ);
            return;
        }
        if (m_status.Exiting())
            return;
        TArray<ArchiveFileInfo> files;
        m_archive->GetFiles(&files);
        for (u32 i = 0; i < files.Count(); ++i)
            if (files[i].stream == 0)
                m_table.push_back(files[i]);
        std::sort(m_table.begin(), m_table.end(),
                  [](const ArchiveFileInfo& a, const ArchiveFileInfo& b) { return a.offset < b.offset; });
        m_remaining = u32(m_table.size());
        const CrcManifest* crc =
            static_cast<const CrcManifest*>(pack->ChunkLock(PackFourCC("CRCM"), 0));
        m_dict.reserve(size_t(float(2 * m_table.size()) * 1.4f));
        if (crc) {
            for (u32 i = 0; i < crc->entries.count; ++i) {
                const CrcManifestEntry* e = &crc->entries.data[i];
                m_dict.emplace(e->baseId, e);
                m_dict.emplace(e->fileId, e);
            }
        }
        CArchiveStream* stream = MultiArchiveGetStream(m_archive);
        if (!stream)
            stream = ArchiveAsyncStreamingCreate(m_archive);
        if (!m_status.Exiting() && stream) {
            std::vector<CVerifyWorker*> workers;
            {
                std::lock_guard<std::mutex> guard(m_workerLock);
                for (u32 i = 0; i < VERIFY_WORKERS; ++i)
                    workers.push_back(new CVerifyWorker(this, stream));
                m_workers = VERIFY_WORKERS;
            }
            for (CVerifyWorker* w : workers)
                w->Next();
        }
        bool seenExit = false;
        for (;;) {
            m_status.SetProgress({0, m_examined.load(), u32(m_table.size())});
            if (!seenExit && m_status.Exiting()) {
                seenExit = true;
                m_remaining = 0;
            }
            {
                std::lock_guard<std::mutex> guard(m_workerLock);
                if (!m_workers)
                    break;
            }
            ClockSleepMs(VERIFY_POLL_MS);
        }
        m_status.SetProgress({0, m_examined.load(), u32(m_table.size())});
        CRefCounted::Release(stream);
        m_archive->Commit(ARCHIVE_COMMIT_FLUSH);
        m_dict.clear();
        if (crc)
            pack->ChunkUnlock(PackFourCC("CRCM"));
    }

    ApStatus m_status;
    CThread* m_thread = nullptr;
    CArchive* m_archive;
    u32 m_flags;
    CSerialWorker m_checker;
    IFileAsync* m_log = nullptr;
    u64 m_logOffset = 0;
    std::mutex m_logLock;
    std::mutex m_workerLock;
    u32 m_workers = 0;
    std::vector<ArchiveFileInfo> m_table;
    std::unordered_map<u32, const CrcManifestEntry*> m_dict;
    std::atomic<u32> m_next{0};
    std::atomic<u32> m_remaining{0};
    std::atomic<u32> m_examined{0};
    std::atomic<u32> m_bad{0};
    std::atomic<u32> m_skipped{0};
    u32 m_crcId = 0;
};

void CVerifyWorker::Next() {
    for (;;) {
        u32 baseId = 0, fileId = 0;
        if (!m_task->NextEntry(&baseId, &fileId)) {
            m_task->WorkerDone(this);
            return;
        }
        // The CRC manifest cannot list itself: a stored copy of it is passed over like a local file.
        if (MultiArchiveIsLocalFile(baseId) || fileId == m_task->CrcManifestId()) {
            m_task->FileSkipped();
            continue;
        }
        const CrcManifestEntry* e = m_task->Find(fileId, baseId);
        if (!e) {
            m_task->FileFailed(baseId, fileId, 2, "Unknown file");
            continue;
        }
        if (e->baseId != baseId) {
            char text[128];
            if (fileId == baseId)
                StrPrintf(text, 128, "File 0x%08x was not linked to its base 0x%08x.", fileId,
                          e->baseId);
            else
                StrPrintf(text, 128, "Found file 0x%08x with base 0x%08x (expected 0x%08x)", fileId,
                          baseId, e->baseId);
            m_task->FileFailed(baseId, fileId, 2, text);
            continue;
        }
        if (e->fileId != fileId) {
            m_task->FileSkipped();
            continue;
        }
        m_entry = *e;
        if (m_buffer.size() < std::max<u32>(e->bytes, 1))
            m_buffer.resize(std::max<u32>(e->bytes, 1));
        m_handle = new CVerifyHandle(m_buffer.data(), e->fileId, e->bytes, this);
        if (!e->bytes || !m_stream->ReadAsync(e->fileId, 0, 0, e->bytes, m_handle, 1)) {
            m_handle->Release();
            m_handle = nullptr;
            if (e->bytes) {
                m_task->FileFailed(e->baseId, e->fileId, 0, "Load failed");
                continue;
            }
            // An empty file needs no read.
            m_task->Queue(this);
            return;
        }
        return;
    }
}

void CVerifyWorker::OnLoadComplete(void*, u32) {
    m_task->Queue(this);
}

void CVerifyWorker::Check() {
    bool failed = false;
    if (m_handle) {
        failed = m_handle->HasFailed() || m_handle->IsCancelled();
        m_handle->Release();
        m_handle = nullptr;
    }
    if (failed) {
        m_task->FileFailed(m_entry.baseId, m_entry.fileId, 0, "Load failed");
    } else {
        const u32 n = m_entry.bytes;
        if (Crc32c(0, m_buffer.data(), n) != m_entry.crc && Crc32(0, m_buffer.data(), n) != m_entry.crc)
            m_task->FileFailed(m_entry.baseId, m_entry.fileId, 1, "CRC failed");
        else
            m_task->FileOk();
    }
    Next();
}

}  // namespace

// [Shared] -------------------------------------------------------------------------------------
void ApJoinThread(CThread*& thread) {
    if (!thread)
        return;
    thread->Join(SYNC_INFINITE);
    thread->Release();
    thread = nullptr;
}

void ApLogRequestError(const char* text, const u32 words[ASSET_ERROR_WORDS]) {
    LogWrite(LOG_ERROR, "%s [error: %u:%u:%u:%u]", text, words[0], words[1], words[2], words[3]);
}

void ApWaitRequest(ApStatus* status, AssetHttpRequest* request) {
    bool cancelled = false;
    while (!request->IsDone() && !request->IsFailed()) {
        if (status->Exiting() && !cancelled) {
            if (request->Cancel())
                return;
            cancelled = true;
        }
        ClockSleepMs(AP_REQUEST_POLL_MS);
        status->SetProgress({request->GetReceivedBytes(), 0, 1});
    }
    status->SetProgress({request->GetReceivedBytes(), request->IsDone() ? 1u : 0u, 1});
}


u32 ApManifestBound() {
    return s_manifestBound.load();
}

IExePatcher* PatchExeCreate(ApExeCallback callback, u32 patchExe) {
    CExeTask* task = new CExeTask(callback, patchExe);
    task->Start();
    return task;
}

IAssetPatcher* PatchManifestCreate(u32 rootBaseId, u32 rootFileId, u32 rootBytes) {
    CManifestTask* task = new CManifestTask(rootBaseId, rootFileId, rootBytes);
    task->Start();
    return task;
}

IAssetPatcher* PatchArchiveCreate(const u32* manifestIds, u32 count, bool commit) {
    CArchiveTask* task = new CArchiveTask(manifestIds, count, commit);
    task->Start();
    return task;
}

IAssetPatcher* PatchTrimCreate(u32 argument) {
    return new CTrimTask(argument);
}

void ApSetBounds(u32 manifestBytes, u32 fileBytes) {
    s_manifestBound = manifestBytes;
    s_fileBound = fileBytes;
    AssetDownloaderSetBounds(manifestBytes, fileBytes);
}

IAssetPatcher* PatchVerifyCreate(CArchive* archive, const wchar* logPath, u32 flags) {
    CVerifyTask* task = new CVerifyTask(archive, logPath, flags);
    task->Start();
    return task;
}

bool PatchVerifyHasBadFiles(IAssetPatcher* task) {
    return static_cast<CVerifyTask*>(task)->HasBadFiles();
}

void PatchVerifyGetFailureCounts(u32* readFailures, u32* checksumFailures) {
    *readFailures = s_failureCounts[0].load();
    *checksumFailures = s_failureCounts[1].load();
}
