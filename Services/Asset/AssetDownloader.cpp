// Services/Asset/AssetDownloader.cpp
// Index: [State] [Requests] [Batches] [Notify] [Step] [Worker] [Interface] [Latest] [Manifests]
//
// Lifetime: a request holds one reference for its creator and one while the downloader has it
// (queued, waiting for a retry, on its way or completed and not yet processed). A batch holds one
// reference for its creator and one per file request the downloader has. The notify given to the
// HTTP host holds a downloader reference on its request until the host releases the notify.
// Lock order: s_step (one step at a time) before g.lock; g.lock is never held while the HTTP host
// is called, since a host may call a notify on the calling thread.
#include "Services/Asset/AssetDownload.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/AddrLookup.h"
#include "Core/Platform/Clock.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/NetAddr.h"
#include "Core/Platform/Thread.h"
#include "Services/Archive3/Archive.h"
#include "Services/ChunkedBuffer/ChunkedBuffer.h"
#include "Services/Compress/Compress.h"
#include "Services/HttpRequest/HttpRequest.h"
#include "Services/InetMsg/InetMsg.h"
#include "Services/Packfile/PackFile.h"
#include "Services/StsInetError/StsInetError.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {

class CRequest;
class CBatch;

u64 NowMs() {
    return ClockMonotonicNs() / 1000000;
}

// [State] ---------------------------------------------------------------------------------------
class CLookupNotify final : public IAddressLookupNotify {
public:
    void OnAddressLookup(const wchar* name, u32 count, const NetAddress* addresses) override;
};

struct SDownloader {
    std::mutex lock;
    bool started = false;
    bool shuttingDown = false;
    std::string hostHeader;
    std::string cookie;
    u32 cookieFlag = 1;
    u32 programId = 0;
    std::vector<std::string> servers;  // "ip:port" each
    u32 current = 0;
    bool resolved = false;
    CHttpHost* host = nullptr;
    u32 lookupId = 0;
    CLookupNotify lookupNotify;

    std::deque<CRequest*> queue;   // each holds a downloader reference
    std::vector<CRequest*> retry;  // waiting for their time
    std::vector<CRequest*> completed;
    std::vector<CBatch*> batches;  // open ones (no reference)
    u32 inFlight = 0;
    u32 notifies = 0;  // notifies the HTTP host has not released yet
    u32 limit = ASSET_DOWNLOAD_LIMIT_FAST;
    u32 mode = 0;
    bool deltaDisabled = false;
    u32 transportFailures = 0;
    u64 statBytes = 0, statFiles = 0, statFailedTries = 0;
    u64 rateBytes = 0, rateStartMs = 0;
    u32 manifestBound = ASSET_MANIFEST_BOUND_DEFAULT;
    u32 fileBound = ASSET_FILE_BOUND_DEFAULT;

    CThread* worker = nullptr;
    std::atomic<bool> workerStop{false};
    std::condition_variable wake;
};

SDownloader& G() {
    static SDownloader* g = new SDownloader;  // outlives the static destructors of its users
    return *g;
}
std::mutex s_step;

enum class EKind : u32 { Latest, Manifest, File, FileById, BatchFile };
enum class EReqState : u32 { Queued, Submitted, Done, Failed };

// [Requests] ------------------------------------------------------------------------------------
class CRequest final : public AssetHttpRequest {
public:
    CRequest(EKind kind, std::string path) : m_kind(kind), m_path(std::move(path)) {}

    bool IsDone() const override { return m_state.load() == EReqState::Done; }
    bool IsFailed() const override { return m_state.load() == EReqState::Failed; }
    bool Cancel() override;
    const u8* GetBody(u32* size) const override {
        if (m_state.load() != EReqState::Done || m_cancelled.load()) {
            if (size)
                *size = 0;
            return nullptr;
        }
        if (size)
            *size = u32(m_body.size());
        return m_body.data();
    }
    u64 GetReceivedBytes() const override { return m_received.load(); }
    void GetError(u32 words[ASSET_ERROR_WORDS]) const override {
        std::lock_guard<std::mutex> guard(m_errorLock);
        memcpy(words, m_error, sizeof(m_error));
    }
    void Release() override { DecRef(); }

    void AddRef() { ++m_refs; }
    void DecRef() {
        if (--m_refs == 0)
            delete this;
    }

    EKind m_kind;
    std::string m_path;
    std::atomic<u32> m_refs{2};  // the creator's and the downloader's
    std::atomic<EReqState> m_state{EReqState::Queued};
    std::atomic<bool> m_cancelled{false};
    std::atomic<u64> m_received{0};
    // Filled by the notify before the request is completed, read by the step afterwards.
    std::vector<u8> m_body;
    bool m_ok = false;
    bool m_hasCrc = false;
    u32 m_crc = 0;
    u32 m_httpStatus = 0;
    i32 m_transportCode = 0;
    mutable std::mutex m_errorLock;
    u32 m_error[ASSET_ERROR_WORDS] = {};
    // File: the caller's buffer.
    void* m_dest = nullptr;
    u32 m_destBytes = 0;
    // BatchFile.
    CBatch* m_batch = nullptr;
    u32 m_index = 0;
    u64 m_retryAtMs = 0;
    // A delta against this stored version of the file (0: the whole file).
    u32 m_deltaBase = 0;

private:
    ~CRequest() override;
};

void SetError(CRequest* r, u32 code, u32 line) {
    std::lock_guard<std::mutex> guard(r->m_errorLock);
    r->m_error[0] = code;
    r->m_error[1] = G().current + 1;
    r->m_error[2] = ASSET_MODULE_DOWNLOADER;
    r->m_error[3] = line;
    r->m_error[4] = r->m_httpStatus;
}

// [Batches] -------------------------------------------------------------------------------------
struct SBatchFile {
    DownloadFile file;
    u32 attempts = 0;
    bool done = false;
};

class CBatch final : public AssetDownloadBatch {
public:
    bool IsDone() const override {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_done == m_files.size();
    }
    bool IsFailed() const override { return m_failed.load(); }
    u32 GetError() const override {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_error[0];
    }
    MountProgress GetProgress() const override {
        std::lock_guard<std::mutex> guard(m_lock);
        return {m_bytes, m_done, u32(m_files.size())};
    }
    void Stop() override;
    bool IsSettled() const override { return m_outstanding.load() == 0; }
    void Release() override {
        Stop();
        DecRef();
    }
    void GetErrorRecord(u32 words[ASSET_ERROR_WORDS]) const override {
        std::lock_guard<std::mutex> guard(m_lock);
        memcpy(words, m_error, sizeof(m_error));
    }

    void AddRef() { ++m_refs; }
    void DecRef() {
        if (--m_refs == 0)
            delete this;
    }
    // Under G().lock.
    void FailLocked(u32 code, const u32* record);
    // Tells the on-demand waiter how the batch ended, once; never under a lock.
    void Report(u32 code) {
        if (m_ready && !m_reported.exchange(true))
            m_ready(m_readyParam, code);
    }
    MultiArchiveReadyProc m_ready = nullptr;
    void* m_readyParam = nullptr;
    std::atomic<bool> m_reported{false};

    mutable std::mutex m_lock;  // progress and error; a leaf
    std::vector<SBatchFile> m_files;
    u32 m_done = 0;
    u64 m_bytes = 0;
    u32 m_error[ASSET_ERROR_WORDS] = {};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<u32> m_outstanding{0};  // requests the downloader has for it
    std::atomic<u32> m_refs{1};

private:
    ~CBatch() override;
};

CBatch::~CBatch() {
    {
        std::lock_guard<std::mutex> guard(G().lock);
        auto& list = G().batches;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    for (SBatchFile& f : m_files)
        CRefCounted::Release(f.file.archive);
}

CRequest::~CRequest() {
    if (m_batch) {
        --m_batch->m_outstanding;
        m_batch->DecRef();
    }
}

// Removes the requests of a batch from the queue and the retry list. Under G().lock; the caller
// drops the references it gets back after leaving the lock.
void UnqueueLocked(CBatch* batch, std::vector<CRequest*>* dropped) {
    SDownloader& g = G();
    auto match = [&](CRequest* r) {
        if (r->m_batch != batch)
            return false;
        dropped->push_back(r);
        return true;
    };
    g.queue.erase(std::remove_if(g.queue.begin(), g.queue.end(), match), g.queue.end());
    g.retry.erase(std::remove_if(g.retry.begin(), g.retry.end(), match), g.retry.end());
}

void DropAll(std::vector<CRequest*>& dropped) {
    for (CRequest* r : dropped)
        r->DecRef();
    dropped.clear();
}

void CBatch::FailLocked(u32 code, const u32* record) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_failed.load())
        return;
    if (record)
        memcpy(m_error, record, sizeof(m_error));
    else
        m_error[0] = code, m_error[2] = ASSET_MODULE_DOWNLOADER;
    m_failed = true;
}

void CBatch::Stop() {
    std::vector<CRequest*> dropped;
    {
        std::lock_guard<std::mutex> guard(G().lock);
        m_stopped = true;
        UnqueueLocked(this, &dropped);
    }
    DropAll(dropped);
}

bool CRequest::Cancel() {
    SDownloader& g = G();
    std::unique_lock<std::mutex> guard(g.lock);
    m_cancelled = true;
    auto it = std::find(g.queue.begin(), g.queue.end(), this);
    if (it == g.queue.end())
        return false;
    g.queue.erase(it);
    m_state = EReqState::Failed;
    guard.unlock();
    DecRef();
    return true;
}

// [Notify] --------------------------------------------------------------------------------------
void Completed(CRequest* r) {
    SDownloader& g = G();
    {
        std::lock_guard<std::mutex> guard(g.lock);
        g.completed.push_back(r);  // the downloader's reference moves along
        if (g.inFlight)
            --g.inFlight;
    }
    g.wake.notify_all();
}

class CNotify final : public IHttpRequestNotify {
public:
    explicit CNotify(CRequest* r) : m_request(r) {
        r->AddRef();
        std::lock_guard<std::mutex> guard(G().lock);
        ++G().notifies;
    }
    void OnComplete(CInetMsg* response, CChunkedBuffer* body) override {
        CRequest* r = m_request;
        r->m_body.resize(body->Bytes());
        if (body->Bytes())
            body->CopyOut(0, r->m_body.data(), body->Bytes());
        if (InetHeader* h = response->FindHeader("Content-Crc32c")) {
            const char* text = response->JoinValues(h);
            char* end = nullptr;
            const unsigned long v = text ? strtoul(text, &end, 16) : 0;
            r->m_hasCrc = true;
            // A header that is not eight hex digits cannot match any body.
            r->m_crc = (text && end && end != text && *end == 0 && v <= 0xFFFFFFFFul) ? u32(v)
                                                                                       : ~Crc32c(0, r->m_body.data(), u32(r->m_body.size()));
        }
        r->m_ok = true;
        Completed(r);
        m_ended = true;
    }
    void OnError(const StsError* error) override {
        m_request->m_transportCode = error ? error->code : HTTP_ERROR_FAILED;
        m_request->m_ok = false;
        Completed(m_request);
        m_ended = true;
    }
    void Release() override {
        if (!m_ended) {
            m_request->m_transportCode = HTTP_ERROR_FAILED;
            Completed(m_request);
        }
        m_request->DecRef();
        {
            std::lock_guard<std::mutex> guard(G().lock);
            --G().notifies;
        }
        G().wake.notify_all();
        delete this;
    }
    void OnData(CChunkedBuffer* body, CInetMsg* response, const void* data, u32 bytes,
                u32 flags) override {
        if (flags & HTTP_DATA_FIRST)
            m_request->m_httpStatus = response->GetStatus();
        m_request->m_received += bytes;
        HttpNotifyHandleResponse(this, body, response, data, bytes, flags);
    }

private:
    CRequest* m_request;
    bool m_ended = false;
};

// [Step] ----------------------------------------------------------------------------------------
bool IsTransport(u32 code) {
    return code == u32(HTTP_ERROR_FAILED) || code == u32(HTTP_ERROR_TIMEOUT);
}

// The check every body passes: its checksum when the server sent one.
bool ChecksumOk(const CRequest* r) {
    return !r->m_hasCrc || Crc32c(0, r->m_body.data(), u32(r->m_body.size())) == r->m_crc;
}

// Stores a served body (compressed, or raw at the file's size) as the file's stored image; 0, or
// the error code.
u32 StoreServedBody(const u8* body, u32 bytes, const DownloadFile& file) {
    if (bytes > file.size) {
        LogWrite(LOG_ERROR, "[0x%08x] Download of %u bytes is larger than the file (%u)", file.fileId,
                 bytes, file.size);
        return ASSET_ERROR_INVALID;
    }
    if (bytes < file.size) {
        // Nothing enters the archive before it decompresses to the size its manifest gives.
        std::vector<u8> plain(file.size);
        if (!CmpDecompress(plain.data(), file.size, body, bytes)) {
            LogWrite(LOG_ERROR, "[0x%08x] Download does not decompress", file.fileId);
            return ASSET_ERROR_INVALID;
        }
    }
    const u32 capacity = ArchiveStoredSizeBound(bytes + ARCHIVE_STORED_HEADER_BYTES);
    std::vector<u8> image(capacity);
    if (bytes)
        memcpy(image.data(), body, bytes);
    u32 stored = 0, header = 0;
    ArchiveMakeStoredImage(file.size, bytes, capacity, image.data(), &stored, &header);
    CArchive* local = MultiArchiveGetLocal();
    // The local archive's few files commit at once; the content archive's at MultiArchiveFlush.
    const u32 flags = file.archive == local ? u32(ARCHIVE_WRITE_COMMIT) : 0u;
    CRefCounted::Release(local);
    if (!file.archive->WriteStoredImage(file.baseId, file.fileId, 0, file.size, image.data(), stored,
                                        flags)) {
        LogWrite(LOG_ERROR, "[0x%08x] Failed to write the download into the archive", file.fileId);
        return 7;
    }
    return 0;
}

// Checks a batch file's body and stores it; 0, or the error code.
u32 StoreBatchFile(CRequest* r, const DownloadFile& file) {
    if (!ChecksumOk(r)) {
        LogWrite(LOG_ERROR, "[0x%08x] Checksum mismatch in download", file.fileId);
        return ASSET_ERROR_INVALID;
    }
    if (!r->m_deltaBase)
        return StoreServedBody(r->m_body.data(), u32(r->m_body.size()), file);
    // A delta decodes against the stored version into the whole file, which is then stored in the
    // form the server would have sent.
    TArray<u8> old;
    if (!file.archive->ReadFile(r->m_deltaBase, 0, &old)) {
        LogWrite(LOG_ERROR, "[0x%08x] Delta base 0x%08x cannot be read", file.fileId, r->m_deltaBase);
        return ASSET_ERROR_INVALID;
    }
    const u32 bytes = u32(r->m_body.size());
    if (bytes > file.size) {
        LogWrite(LOG_ERROR, "[0x%08x] Delta of %u bytes is larger than the file (%u)", file.fileId,
                 bytes, file.size);
        return ASSET_ERROR_INVALID;
    }
    std::vector<u8> plain(std::max<u32>(file.size, 1));
    if (!CmpDecompress(plain.data(), file.size, r->m_body.data(), bytes, old.Ptr(), old.Count())) {
        LogWrite(LOG_ERROR, "[0x%08x] Delta from 0x%08x does not decode", file.fileId, r->m_deltaBase);
        return ASSET_ERROR_INVALID;
    }
    std::vector<u8> served(std::max<u32>(file.size, 1));
    u32 n = file.size;
    if (file.size)
        CmpCompress(served.data(), &n, plain.data(), file.size, nullptr, 0);
    return StoreServedBody(served.data(), n, file);
}

// Checks a single request's body; 0, or the error code.
u32 CheckRequest(CRequest* r) {
    if (!ChecksumOk(r))
        return ASSET_ERROR_INVALID;
    if (r->m_kind == EKind::Manifest && r->m_body.size() > G().manifestBound)
        return ASSET_ERROR_INVALID;
    if (r->m_kind == EKind::File && !r->m_cancelled.load()) {
        const u32 bytes = u32(r->m_body.size());
        if (bytes > r->m_destBytes)
            return ASSET_ERROR_INVALID;
        if (bytes == r->m_destBytes) {
            if (bytes)
                memcpy(r->m_dest, r->m_body.data(), bytes);
        } else if (!CmpDecompress(r->m_dest, r->m_destBytes, r->m_body.data(), bytes)) {
            return ASSET_ERROR_INVALID;
        }
    }
    return 0;
}

void SwitchServerLocked();
std::string FilePath(u32 fileId);
CBatch* StartFiles(const DownloadFile* files, u32 count, bool priority, MultiArchiveReadyProc ready,
                   void* readyParam);

// Processes one completed request (its downloader reference ends here or moves to a list).
void Process(CRequest* r) {
    SDownloader& g = G();
    u32 code = 0;
    u32 line = 0;
    if (!r->m_ok) {
        code = u32(r->m_transportCode);
        line = __LINE__;
    }
    const bool transport = !r->m_ok && IsTransport(code);
    if (r->m_kind != EKind::BatchFile) {
        if (!code) {
            code = CheckRequest(r);
            line = __LINE__;
        }
        if (code)
            SetError(r, code, line);
        {
            std::lock_guard<std::mutex> guard(g.lock);
            g.transportFailures = transport ? g.transportFailures + 1 : (code ? g.transportFailures : 0);
            if (!code) {
                g.statBytes += r->m_body.size();
                g.rateBytes += r->m_body.size();
            } else {
                ++g.statFailedTries;
            }
        }
        r->m_state = code ? EReqState::Failed : EReqState::Done;
        r->DecRef();
        return;
    }
    CBatch* batch = r->m_batch;
    const DownloadFile file = batch->m_files[r->m_index].file;
    if (batch->m_stopped.load() || batch->m_failed.load()) {
        r->DecRef();
        return;
    }
    if (!code) {
        code = StoreBatchFile(r, file);
        line = __LINE__;
    }
    if (!code) {
        bool complete;
        {
            std::lock_guard<std::mutex> guard(batch->m_lock);
            batch->m_files[r->m_index].done = true;
            ++batch->m_done;
            batch->m_bytes += r->m_body.size();
            complete = batch->m_done == batch->m_files.size();
        }
        if (complete)
            batch->Report(0);
        {
            std::lock_guard<std::mutex> guard(g.lock);
            g.transportFailures = 0;
            g.statBytes += r->m_body.size();
            g.rateBytes += r->m_body.size();
            ++g.statFiles;
        }
        r->DecRef();
        return;
    }
    if (r->m_deltaBase) {
        // A delta that is missing or does not decode: the whole file, at once and uncounted.
        LogWrite(LOG_ERROR, "[0x%08x] Delta from 0x%08x failed with error %u (HTTP %u); "
                            "downloading the whole file", file.fileId, r->m_deltaBase, code,
                 r->m_httpStatus);
        {
            std::lock_guard<std::mutex> guard(g.lock);
            CRequest* plain = new CRequest(EKind::BatchFile, FilePath(file.fileId));
            plain->m_refs = 1;  // the downloader's only
            plain->m_batch = batch;
            plain->m_index = r->m_index;
            batch->AddRef();
            ++batch->m_outstanding;
            g.queue.push_back(plain);
        }
        std::vector<CRequest*> dropped = {r};
        DropAll(dropped);
        return;
    }
    SetError(r, code, line);
    u32 attempts;
    {
        std::lock_guard<std::mutex> guard(batch->m_lock);
        attempts = ++batch->m_files[r->m_index].attempts;
    }
    LogWrite(LOG_ERROR, "[0x%08x] Download attempt %u failed with error %u (HTTP %u)", file.fileId,
             attempts, code, r->m_httpStatus);
    std::vector<CRequest*> dropped;
    bool failed = false;
    {
        std::lock_guard<std::mutex> guard(g.lock);
        ++g.statFailedTries;
        if (transport)
            ++g.transportFailures;
        if (attempts >= ASSET_DOWNLOAD_ATTEMPTS) {
            u32 record[ASSET_ERROR_WORDS];
            r->GetError(record);
            batch->FailLocked(code, record);
            UnqueueLocked(batch, &dropped);
            dropped.push_back(r);
            failed = true;
        } else {
            // Tried again from a fresh request a second later, on the next server when one exists.
            CRequest* again = new CRequest(EKind::BatchFile, r->m_path);
            again->m_refs = 1;  // the downloader's only
            again->m_batch = batch;
            again->m_index = r->m_index;
            batch->AddRef();
            ++batch->m_outstanding;
            again->m_retryAtMs = NowMs() + ASSET_DOWNLOAD_RETRY_MS;
            g.retry.push_back(again);
            if (g.servers.size() > 1)
                SwitchServerLocked();
            dropped.push_back(r);
        }
    }
    if (failed)
        batch->Report(code);  // r still holds a reference to the batch
    DropAll(dropped);
}

void SwitchServerLocked() {
    SDownloader& g = G();
    if (g.servers.size() < 2)
        return;
    g.current = (g.current + 1) % u32(g.servers.size());
    CHttpHost* old = g.host;
    g.host = nullptr;
    HttpHostCreate(&g.host, g.servers[g.current].c_str(), g.hostHeader.c_str(), ASSET_DOWNLOAD_LIMIT_FAST);
    LogWrite(LOG_DEBUG, "Asset downloader: switched to content server %s", g.servers[g.current].c_str());
    if (old)
        old->Release();
}

void Step() {
    std::lock_guard<std::mutex> stepGuard(s_step);
    SDownloader& g = G();
    std::vector<CRequest*> completed;
    {
        std::lock_guard<std::mutex> guard(g.lock);
        completed.swap(g.completed);
    }
    for (CRequest* r : completed)
        Process(r);
    std::vector<CRequest*> submit;
    CHttpHost* host = nullptr;
    {
        std::lock_guard<std::mutex> guard(g.lock);
        const u64 now = NowMs();
        for (auto it = g.retry.begin(); it != g.retry.end();) {
            if ((*it)->m_retryAtMs <= now) {
                g.queue.push_back(*it);
                it = g.retry.erase(it);
            } else {
                ++it;
            }
        }
        if (!g.shuttingDown && g.resolved && g.host) {
            while (!g.queue.empty() && g.inFlight < g.limit) {
                CRequest* r = g.queue.front();
                g.queue.pop_front();
                r->m_state = EReqState::Submitted;
                ++g.inFlight;
                submit.push_back(r);
            }
            host = g.host;
            if (host && !submit.empty())
                host->AddRef();
        }
    }
    for (CRequest* r : submit) {
        // The notify takes its own reference; the downloader's reference waits for completion.
        host->Get(r->m_path.c_str(), G().cookie.c_str(), new CNotify(r), HTTP_TIMEOUT_DEFAULT_MS);
    }
    if (host && !submit.empty())
        host->Release();
}

// [Worker] --------------------------------------------------------------------------------------
u32 WorkerProc(IThreadContext*, void*) {
    SDownloader& g = G();
    while (!g.workerStop.load()) {
        Step();
        std::unique_lock<std::mutex> guard(g.lock);
        g.wake.wait_for(guard, std::chrono::milliseconds(ASSET_DOWNLOAD_STEP_MS),
                        [&] { return g.workerStop.load() || !g.completed.empty(); });
    }
    return 0;
}

void CLookupNotify::OnAddressLookup(const wchar*, u32 count, const NetAddress* addresses) {
    SDownloader& g = G();
    std::lock_guard<std::mutex> guard(g.lock);
    g.lookupId = 0;
    if (g.shuttingDown)
        return;
    g.servers.clear();
    for (u32 i = 0; i < count; ++i) {
        char text[ADDRESS_STRING_CHARS];
        AddressToString(addresses[i], sizeof(text), text, 1);
        g.servers.push_back(text);
    }
    if (g.servers.empty()) {
        // The HTTP host resolves it again and fails its requests; the retries ask once more.
        LogWrite(LOG_ERROR, "Asset downloader: content server '%s' did not resolve",
                 g.hostHeader.c_str());
        g.servers.push_back(g.hostHeader);
    }
    g.current = 0;
    HttpHostCreate(&g.host, g.servers[0].c_str(), g.hostHeader.c_str(), ASSET_DOWNLOAD_LIMIT_FAST);
    g.resolved = true;
    g.wake.notify_one();
}

// Queues a request (the downloader's reference goes with it).
void Enqueue(CRequest* r) {
    SDownloader& g = G();
    {
        std::lock_guard<std::mutex> guard(g.lock);
        if (!g.shuttingDown) {
            g.queue.push_back(r);
            r = nullptr;
        }
    }
    if (r) {
        SetError(r, u32(HTTP_ERROR_FAILED), __LINE__);
        r->m_state = EReqState::Failed;
        r->DecRef();
        return;
    }
    Step();
}

std::string FilePath(u32 fileId) {
    char path[96];
    StrPrintf(path, sizeof(path), "/program/%u/%u/%u/%u", G().programId, 0u, 0u, fileId);
    return path;
}

std::string DeltaPath(u32 baseFileId, u32 fileId) {
    char path[96];
    StrPrintf(path, sizeof(path), "/program/%u/%u/%u/%u", G().programId, 1u, baseFileId, fileId);
    return path;
}

// The stored version a delta of the file can start from: another file id under its base id,
// preferably the one the mounted manifests (or the local versions) name now.
u32 DeltaBaseOf(const DownloadFile& file) {
    if (!file.archive)
        return 0;
    ArchiveFileInfo info;
    u32 current = 0;
    if (MultiArchiveGetFileId(file.baseId, &current) && current != file.fileId &&
        file.archive->GetFileInfo(current, 0, &info) && info.fileId == current &&
        info.baseId == file.baseId)
        return current;
    if (!file.archive->GetFileInfo(file.baseId, 0, &info))
        return 0;
    if (info.baseId != file.baseId || info.fileId == file.fileId || !info.fileId)
        return 0;
    return info.fileId;
}

}  // namespace

// [Interface] -----------------------------------------------------------------------------------
class CArchiveDownloaderImpl final : public IArchiveDownloader {
public:
    IDownloadBatch* StartBatch(const DownloadFile* files, u32 count) override {
        return AssetDownloadFiles(files, count);
    }
    IDownloadBatch* StartPriorityBatch(const DownloadFile* files, u32 count,
                                       MultiArchiveReadyProc done, void* param) override {
        return StartFiles(files, count, true, done, param);
    }
};
static CArchiveDownloaderImpl s_archiveDownloader;

void AssetDownloaderStart(const char* host, u32 programId, const char* cookie, u32 cookieFlag) {
    SDownloader& g = G();
    {
        std::lock_guard<std::mutex> guard(g.lock);
        ASSERT_TEXT(!g.started, "!s_started");
        g.started = true;
        g.shuttingDown = false;
        g.hostHeader = host ? host : "";
        g.cookie = cookie ? cookie : "";
        g.cookieFlag = cookieFlag;
        g.programId = programId;
        g.servers.clear();
        g.current = 0;
        g.resolved = false;
        g.transportFailures = 0;
        g.rateStartMs = NowMs();
        g.workerStop = false;
    }
    MultiArchiveSetDownloader(&s_archiveDownloader);
    ThreadCreate(WorkerProc, nullptr, u"AssetDownloader", &g.worker);
    wchar wide[HTTP_HOST_HEADER_CHARS];
    StrUtf8ToWide(wide, host ? host : "", HTTP_HOST_HEADER_CHARS);
    u32 id = 0;
    AddressLookupStart(&id, wide, HTTP_PORT, &g.lookupNotify);
    std::lock_guard<std::mutex> guard(g.lock);
    if (!g.resolved)
        g.lookupId = id;
}

void AssetDownloaderResetRate() {
    std::lock_guard<std::mutex> guard(G().lock);
    G().rateBytes = 0;
    G().rateStartMs = NowMs();
}

void AssetDownloaderDisableDelta() {
    std::lock_guard<std::mutex> guard(G().lock);
    G().deltaDisabled = true;
}

bool AssetDownloaderIsDeltaDisabled() {
    std::lock_guard<std::mutex> guard(G().lock);
    return G().deltaDisabled;
}

void AssetDownloaderSetMode(u32 mode) {
    {
        std::lock_guard<std::mutex> guard(G().lock);
        SDownloader& g = G();
        g.mode = mode;
        g.statBytes = g.statFiles = g.statFailedTries = 0;
        g.limit = mode == 0 ? ASSET_DOWNLOAD_LIMIT_FAST : 1;
    }
    Step();
}

void AssetDownloaderSetBackgroundThrottle(bool throttle) {
    {
        std::lock_guard<std::mutex> guard(G().lock);
        G().limit = throttle ? 1 : ASSET_DOWNLOAD_LIMIT_FAST;
    }
    Step();
}

void AssetDownloaderSetBounds(u32 manifestBytes, u32 fileBytes) {
    std::lock_guard<std::mutex> guard(G().lock);
    G().manifestBound = manifestBytes;
    G().fileBound = fileBytes;
}

u32 AssetDownloaderHasConnectionIssues() {
    std::lock_guard<std::mutex> guard(G().lock);
    return G().transportFailures >= ASSET_CONNECTION_ISSUE_FAILURES ? 1 : 0;
}

bool AssetDownloaderGetStat(u32 index, u64* out) {
    SDownloader& g = G();
    std::lock_guard<std::mutex> guard(g.lock);
    switch (index) {
    case ASSET_STAT_BYTES: *out = g.statBytes; return true;
    case ASSET_STAT_FILES_DONE: *out = g.statFiles; return true;
    case ASSET_STAT_FAILED_TRIES: *out = g.statFailedTries; return true;
    case ASSET_STAT_RATE: {
        const u64 ms = NowMs() - g.rateStartMs;
        *out = ms ? g.rateBytes * 1000 / ms : 0;
        return true;
    }
    case ASSET_STAT_QUEUED: *out = g.queue.size() + g.retry.size(); return true;
    case ASSET_STAT_IN_FLIGHT: *out = g.inFlight; return true;
    default: *out = 0; return false;
    }
}

void AssetDownloaderPump() {
    Step();
}

void AssetDownloadAdvance() {
    Step();
}

void AssetDownloaderReleaseBatch(AssetDownloadBatch* batch) {
    if (batch)
        batch->Stop();
}

void AssetDownloaderShutdown() {
    SDownloader& g = G();
    std::vector<CRequest*> dropped;
    std::vector<CBatch*> failedBatches;
    CHttpHost* host = nullptr;
    u32 lookup = 0;
    {
        std::lock_guard<std::mutex> guard(g.lock);
        if (!g.started)
            return;
        g.shuttingDown = true;
        for (CRequest* r : g.queue)
            dropped.push_back(r);
        for (CRequest* r : g.retry)
            dropped.push_back(r);
        g.queue.clear();
        g.retry.clear();
        for (CBatch* b : g.batches) {
            b->FailLocked(u32(HTTP_ERROR_FAILED), nullptr);
            if (b->m_ready) {
                b->AddRef();
                failedBatches.push_back(b);
            }
        }
        host = g.host;
        if (host)
            host->AddRef();
        lookup = g.lookupId;
    }
    MultiArchiveSetDownloader(nullptr);
    for (CBatch* b : failedBatches) {
        b->Report(u32(HTTP_ERROR_FAILED));
        b->DecRef();
    }
    if (lookup)
        AddressLookupCancel(lookup);
    for (CRequest* r : dropped) {
        if (r->m_kind != EKind::BatchFile) {
            SetError(r, u32(HTTP_ERROR_FAILED), __LINE__);
            r->m_state = EReqState::Failed;
        }
        r->DecRef();
    }
    // What is on its way fails with 7 through its notify.
    if (host) {
        host->Close();
        host->Release();
    }
}

void AssetDownloaderWorkerShutdown() {
    SDownloader& g = G();
    {
        std::lock_guard<std::mutex> guard(g.lock);
        if (!g.started)
            return;
    }
    if (g.worker) {
        g.workerStop = true;
        g.wake.notify_all();
        g.worker->Join(SYNC_INFINITE);
        g.worker->Release();
        g.worker = nullptr;
    }
    // The closed host fails what it had on its sockets' threads: wait for the last of it (a
    // bounded wait; the host's own shutdown ends whatever might still hang).
    {
        std::unique_lock<std::mutex> guard(g.lock);
        if (!g.wake.wait_for(guard, std::chrono::milliseconds(HTTP_SHUTDOWN_WAIT_MS),
                             [&] { return g.inFlight == 0 && g.notifies == 0; }))
            LogWrite(LOG_ERROR, "Asset downloader: %u requests did not end at shutdown", g.inFlight);
    }
    Step();
    std::lock_guard<std::mutex> guard(g.lock);
    if (g.host) {
        g.host->Release();
        g.host = nullptr;
    }
    g.started = false;
    g.resolved = false;
    g.deltaDisabled = false;  // a setting of this downloader's life, as the command line gives it
}

namespace {

// A started batch; priority ones go to the head of the queue, and ready hears how it ended.
CBatch* StartFiles(const DownloadFile* files, u32 count, bool priority, MultiArchiveReadyProc ready,
                   void* readyParam) {
    ASSERT_TEXT(files && count, "files && count");
    SDownloader& g = G();
    CBatch* batch = new CBatch;
    batch->m_ready = ready;
    batch->m_readyParam = readyParam;
    batch->m_files.resize(count);
    u32 bound;
    {
        std::lock_guard<std::mutex> guard(g.lock);
        bound = g.fileBound;
    }
    bool tooLarge = false;
    for (u32 i = 0; i < count; ++i) {
        batch->m_files[i].file = files[i];
        files[i].archive->AddRef();
        if (files[i].size > bound) {
            LogWrite(LOG_ERROR, "[0x%08x] File of %u bytes is over the download bound (%u)",
                     files[i].fileId, files[i].size, bound);
            tooLarge = true;
        }
    }
    // Looked up before the downloader's lock: the archives have locks of their own.
    std::vector<u32> deltaBases(count, 0);
    if (!AssetDownloaderIsDeltaDisabled())
        for (u32 i = 0; i < count; ++i)
            deltaBases[i] = DeltaBaseOf(files[i]);
    std::vector<CRequest*> requests;
    u32 failed = 0;
    {
        std::lock_guard<std::mutex> guard(g.lock);
        g.batches.push_back(batch);
        if (g.shuttingDown || !g.started || tooLarge) {
            failed = tooLarge ? ASSET_ERROR_INVALID : u32(HTTP_ERROR_FAILED);
            batch->FailLocked(failed, nullptr);
        }
    }
    if (failed) {
        batch->Report(failed);
        return batch;
    }
    {
        std::lock_guard<std::mutex> guard(g.lock);
        for (u32 i = 0; i < count; ++i) {
            const u32 deltaBase = deltaBases[i];
            CRequest* r = new CRequest(EKind::BatchFile, deltaBase ? DeltaPath(deltaBase, files[i].fileId)
                                                                   : FilePath(files[i].fileId));
            r->m_deltaBase = deltaBase;
            r->m_refs = 1;  // the downloader's only
            r->m_batch = batch;
            r->m_index = i;
            batch->AddRef();
            ++batch->m_outstanding;
            if (priority)
                g.queue.insert(g.queue.begin() + i, r);
            else
                g.queue.push_back(r);
        }
    }
    Step();
    return batch;
}

}  // namespace

AssetDownloadBatch* AssetDownloadFiles(const DownloadFile* files, u32 count) {
    return StartFiles(files, count, false, nullptr, nullptr);
}

bool AssetDownloadExe(u32 baseId, u32 fileId, u32 size, AssetDownloadBatch** outBatch) {
    ASSERT_TEXT(outBatch, "outBatch");
    *outBatch = nullptr;
    CArchive* local = MultiArchiveGetLocal();
    if (!local)
        return false;
    ArchiveFileInfo info;
    if (local->GetFileInfo(fileId, 0, &info) && info.fileId == fileId) {
        if (info.size == size) {
            MultiArchiveLocalSetVersion(baseId, fileId, size);
            local->DecRef();
            return false;
        }
        LogWrite(LOG_ERROR, "[0x%08x] Existing exe in archive has size %u (expected %u).", fileId,
                 info.size, size);
        local->DeleteFile(baseId, ARCHIVE_WRITE_COMMIT);
        local->DeleteFile(fileId, ARCHIVE_WRITE_COMMIT);
    }
    MultiArchiveLocalSetVersion(baseId, fileId, size);
    const DownloadFile file{baseId, fileId, size, local};
    *outBatch = AssetDownloadFiles(&file, 1);
    local->DecRef();
    return true;
}

bool AssetHttpRequestLatest(AssetHttpRequest** out) {
    char path[64];
    StrPrintf(path, sizeof(path), "/latest/%u", G().programId);
    CRequest* r = new CRequest(EKind::Latest, path);
    *out = r;
    Enqueue(r);
    return true;
}

bool AssetHttpRequestManifest(u32 build, u32 flags, AssetHttpRequest** out) {
    (void)flags;
    char path[64];
    StrPrintf(path, sizeof(path), "/manifest/program/%u/%u", G().programId, build);
    CRequest* r = new CRequest(EKind::Manifest, path);
    *out = r;
    Enqueue(r);
    return true;
}

bool AssetHttpRequestFile(u32 fileId, void* buffer, u32 size, u32 flags, AssetHttpRequest** out) {
    (void)flags;
    ASSERT_TEXT(buffer || !size, "buffer");
    CRequest* r = new CRequest(EKind::File, FilePath(fileId));
    r->m_dest = buffer;
    r->m_destBytes = size;
    *out = r;
    Enqueue(r);
    return true;
}

bool AssetHttpRequestFileById(u32 fileId, u32 flags, AssetHttpRequest** out) {
    (void)flags;
    CRequest* r = new CRequest(EKind::FileById, FilePath(fileId));
    *out = r;
    Enqueue(r);
    return true;
}

bool AssetHttpCanSwitchServer() {
    std::lock_guard<std::mutex> guard(G().lock);
    return G().servers.size() > 1;
}

void AssetHttpSwitchServer() {
    std::lock_guard<std::mutex> guard(G().lock);
    SwitchServerLocked();
}

void AssetHttpCurrentServer(u32 chars, char* out) {
    std::lock_guard<std::mutex> guard(G().lock);
    const SDownloader& g = G();
    StrCopy(out, g.servers.empty() ? "" : g.servers[g.current].c_str(), chars);
}

// [Latest] --------------------------------------------------------------------------------------
bool AssetParseLatestText(const u8* body, u32 bytes, AssetLatestInfo* out) {
    *out = AssetLatestInfo();
    if (!body || !bytes) {
        LogWrite(LOG_ERROR, "Exe-request returned no data.");
        return false;
    }
    const u32 n = std::min(bytes, ASSET_LATEST_MAX_CHARS);
    u32 values[5] = {};
    u32 at = 0;
    for (u32 field = 0; field < 5; ++field) {
        while (at < n && (body[at] == ' ' || body[at] == '\t' || body[at] == '\r' ||
                          body[at] == '\n' || body[at] == '\v' || body[at] == '\f'))
            ++at;
        u64 v = 0;
        bool digits = false, over = false;
        while (at < n && body[at] >= '0' && body[at] <= '9') {
            v = v * 10 + u32(body[at] - '0');
            if (v > 0xFFFFFFFFull)
                over = true, v = 0xFFFFFFFFull;
            digits = true;
            ++at;
        }
        if (!digits)
            break;
        values[field] = (over || v == 0xFFFFFFFFull) ? 0 : u32(v);
        // Anything but white space ends the numbers.
        if (at < n && !(body[at] == ' ' || body[at] == '\t' || body[at] == '\r' || body[at] == '\n' ||
                        body[at] == '\v' || body[at] == '\f'))
            break;
    }
    out->build = values[0];
    out->exeFileId = values[1];
    out->exeBytes = values[2];
    out->manifestFileId = values[3];
    out->manifestBytes = values[4];
    return true;
}

bool AssetHttpParseLatest(AssetHttpRequest* request, AssetLatestInfo* out) {
    u32 bytes = 0;
    const u8* body = request ? request->GetBody(&bytes) : nullptr;
    return AssetParseLatestText(body, bytes, out);
}

// [Manifests] -----------------------------------------------------------------------------------
PACK_DEF(AssetManifestBuild, 4, PACK_FIELD(PACK_TYPE_DWORD, build));

class CAssetManifest {
public:
    std::atomic<u32> refs{1};
    CPackFile* pack = nullptr;
    u32 build = 0;
    ~CAssetManifest() {
        if (pack)
            pack->Release();
    }
};

namespace {

const PackFilterVersion s_buildVersions[] = {{AssetManifestBuildDef, nullptr, 0}};
const PackFilter s_buildTable[] = {{PackFourCC("MBLD"), 1, s_buildVersions}};

void RegisterBuildChunk() {
    static std::once_flag once;
    std::call_once(once, [] { PackDefRegisterTable(PackFourCC("ARMF"), 1, s_buildTable); });
}

// The build of a pack file's "MBLD" chunk; false when it has none.
bool ReadBuild(CPackFile* pack, u32* build) {
    RegisterBuildChunk();
    u32 version = 0;
    if (!pack->GetChunkVersion(PackFourCC("MBLD"), &version) ||
        version != ASSET_MANIFEST_BUILD_VERSION)
        return false;
    const AssetManifestBuild* b = static_cast<const AssetManifestBuild*>(
        pack->ChunkLock(PackFourCC("MBLD"), ASSET_MANIFEST_BUILD_VERSION));
    if (!b)
        return false;
    *build = b->build;
    pack->ChunkUnlock(PackFourCC("MBLD"));
    return true;
}

}  // namespace

CAssetManifest* AssetManifestMount(CPackFile* pack) {
    if (!pack)
        return nullptr;
    u32 build = 0;
    if (pack->GetType() != PackFourCC("ARMF") || !ReadBuild(pack, &build)) {
        LogWrite(LOG_ERROR, "Build manifest has no build number.");
        return nullptr;
    }
    CAssetManifest* m = new CAssetManifest;
    pack->AddRef();
    m->pack = pack;
    m->build = build;
    return m;
}

CAssetManifest* AssetManifestParse(const void* data, u32 bytes, u32 build) {
    RegisterBuildChunk();
    if (!data || !bytes || PackFileGetType(bytes, data) != PackFourCC("ARMF")) {
        LogWrite(LOG_ERROR, "Build manifest is not a manifest pack file.");
        return nullptr;
    }
    CPackFile* pack = PackFileCreate(PACKFILE_FLAG_READ_ONLY, bytes, data);
    if (!pack)
        return nullptr;
    CAssetManifest* m = AssetManifestMount(pack);
    pack->Release();
    if (!m)
        return nullptr;
    if (m->build != build) {
        LogWrite(LOG_ERROR, "Build manifest is of build %u, not %u.", m->build, build);
        AssetManifestRelease(m);
        return nullptr;
    }
    return m;
}

u32 AssetManifestGetBuild(const CAssetManifest* manifest) {
    return manifest ? manifest->build : 0;
}

bool AssetManifestFindFile(CAssetManifest* manifest, u32 baseId, u32* fileId, u32* size) {
    ASSERT_TEXT(manifest, "manifest");
    if (!ManifestFileCheck(manifest->pack))  // logs "Manifest chunk not found."
        return false;
    const ManifestFile* file = static_cast<const ManifestFile*>(
        manifest->pack->ChunkLock(PackFourCC("MFST"), MANIFEST_FILE_VERSION));
    if (!file)
        return false;
    bool found = false;
    for (u32 i = 0; i < file->entries.count; ++i) {
        if (file->entries.data[i].baseId == baseId) {
            if (fileId)
                *fileId = file->entries.data[i].fileId;
            if (size)
                *size = file->entries.data[i].size;
            found = true;
            break;
        }
    }
    manifest->pack->ChunkUnlock(PackFourCC("MFST"));
    return found;
}

void AssetManifestSerialize(const CAssetManifest* manifest, TArray<u8>* out) {
    manifest->pack->Serialize(out);
}

void AssetManifestAddRef(CAssetManifest* manifest) {
    ++manifest->refs;
}

void AssetManifestRelease(CAssetManifest* manifest) {
    if (manifest && --manifest->refs == 0)
        delete manifest;
}

void AssetManifestWrite(u32 build, const ManifestEntry* entries, u32 count, TArray<u8>* image) {
    RegisterBuildChunk();
    ManifestFile file{{count, const_cast<ManifestEntry*>(entries)}};
    const AssetManifestBuild b{build};
    CPackFile* pack = PackFileCreateEmpty(PackFourCC("ARMF"));
    pack->ChunkWrite(PackFourCC("MFST"), MANIFEST_FILE_VERSION, ManifestFileDef, &file);
    pack->ChunkWrite(PackFourCC("MBLD"), ASSET_MANIFEST_BUILD_VERSION, AssetManifestBuildDef, &b);
    pack->Serialize(image);
    pack->Release();
}
