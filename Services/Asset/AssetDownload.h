// Services/Asset/AssetDownload.h
// The asset downloader and the content-server client.
//
// Requests ("/latest/%u", "/manifest/program/%u/%u", "/program/%u/0/0/%u") go to the content
// servers over the HTTP requests module, each with the access cookie as its "Cookie" header.
// The content servers are every address the host name resolves to; AssetHttpSwitchServer moves to
// the next one and keeps the "Host" header. The downloader keeps its own queue and submits only
// up to its in-flight limit (32 in mode 0, 1 otherwise). Batch files are tried 5 times, 1,000 ms
// apart, switching servers when another exists; then the batch fails with the file's last code.
// A worker thread "AssetDownloader" checks, decompresses and writes files and steps the queue
// every 10 ms; AssetDownloaderPump and AssetDownloadAdvance step it at once.
//
// Integrity: plain HTTP proves nothing about the sender. The "Content-Crc32c" header, the sizes
// the manifests give and the decompression are the only checks; nothing enters an archive before
// they pass (a failure is error 2 and is retried). Sizes from the server are bounded first.
//
// Errors (the first of the five error words): 7 transport failure or shutdown, 42 time-out,
// 51 not found, 4 other HTTP status, 2 a body that fails its checks. The words are: code,
// server, module, line, HTTP status (0 when none).
//
// Threads: any thread may call; requests and batches belong to their creator until Release.
// Nothing is called back: callers poll.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Services/Archive3/MultiArchive.h"

class CPackFile;

constexpr u32 ASSET_DOWNLOAD_ATTEMPTS = 5;
constexpr u32 ASSET_DOWNLOAD_RETRY_MS = 1000;
constexpr u32 ASSET_DOWNLOAD_STEP_MS = 10;
constexpr u32 ASSET_DOWNLOAD_LIMIT_FAST = 32;
constexpr u32 ASSET_CONNECTION_ISSUE_FAILURES = 3;
constexpr u32 ASSET_LATEST_MAX_CHARS = 127;
constexpr u32 ASSET_ERROR_WORDS = 5;
constexpr u32 ASSET_MODULE_DOWNLOADER = 4011;
constexpr u32 ASSET_ERROR_INVALID = 2;
// Bounds of sizes the server gives (settings: AssetDownloaderSetBounds).
constexpr u32 ASSET_MANIFEST_BOUND_DEFAULT = 64u << 20;
constexpr u32 ASSET_FILE_BOUND_DEFAULT = 0x80000000u;

// GetStat indexes.
enum : u32 {
    ASSET_STAT_BYTES = 0,        // since the mode was set
    ASSET_STAT_FILES_DONE = 1,   // since the mode was set
    ASSET_STAT_FAILED_TRIES = 2,  // since the mode was set
    ASSET_STAT_RATE = 3,         // bytes per second since ResetRate
    ASSET_STAT_QUEUED = 4,       // now
    ASSET_STAT_IN_FLIGHT = 5,    // now
    ASSET_STATS = 6,
};

struct AssetLatestInfo {
    u32 build = 0;
    u32 exeFileId = 0;
    u32 exeBytes = 0;
    u32 manifestFileId = 0;
    u32 manifestBytes = 0;
};

class AssetHttpRequest {
public:
    virtual bool IsDone() const = 0;
    virtual bool IsFailed() const = 0;
    // True when the request was still in the downloader's queue and is gone now; false once it
    // was submitted: it ends later and its data never reaches the caller.
    virtual bool Cancel() = 0;
    // The body as served once done (null otherwise, or after a cancel).
    virtual const u8* GetBody(u32* size) const = 0;
    virtual u64 GetReceivedBytes() const = 0;
    virtual void GetError(u32 words[ASSET_ERROR_WORDS]) const = 0;
    virtual void Release() = 0;

protected:
    virtual ~AssetHttpRequest() = default;
};

class AssetDownloadBatch : public IDownloadBatch {
public:
    virtual void GetErrorRecord(u32 words[ASSET_ERROR_WORDS]) const = 0;
};

// ---- The downloader --------------------------------------------------------------------------
// host: "name" or "name:port" (the "Host" header carries it as given). cookieFlag 1: the cookie
// goes into "Cookie" as it stands. Installs the downloader into the multi-archive.
void AssetDownloaderStart(const char* host, u32 programId, const char* cookie, u32 cookieFlag);
void AssetDownloaderResetRate();
// Whole files only, until the worker shuts down.
void AssetDownloaderDisableDelta();
bool AssetDownloaderIsDeltaDisabled();
// Mode 0: 32 in flight; any other: 1. Clears GetStat 0-2.
void AssetDownloaderSetMode(u32 mode);
// The background throttle writes the same limit (true: 1, false: 32); the last call wins.
void AssetDownloaderSetBackgroundThrottle(bool throttle);
u32 AssetDownloaderHasConnectionIssues();
// Fails every batch and request still open with 7 and closes the connections.
void AssetDownloaderShutdown();
// Ends the worker; nothing is touched afterwards.
void AssetDownloaderWorkerShutdown();
void AssetDownloaderPump();
void AssetDownloadAdvance();
void AssetDownloaderReleaseBatch(AssetDownloadBatch* batch);
bool AssetDownloaderGetStat(u32 index, u64* out);
void AssetDownloaderSetBounds(u32 manifestBytes, u32 fileBytes);
// No batch (false) when the local archive holds fileId with that size. With another size logs
// "[0x%08x] Existing exe in archive has size %u (expected %u).", deletes both ids and downloads.
bool AssetDownloadExe(u32 baseId, u32 fileId, u32 size, AssetDownloadBatch** outBatch);
// A started batch into the given archives.
AssetDownloadBatch* AssetDownloadFiles(const DownloadFile* files, u32 count);

// ---- Requests ------------------------------------------------------------------------------
bool AssetHttpRequestLatest(AssetHttpRequest** out);
// Reads at most 127 characters: five numbers separated by white space; 0, 0xFFFFFFFF, a missing
// number and one over 32 bits read 0. No body logs "Exe-request returned no data." and fails.
bool AssetHttpParseLatest(AssetHttpRequest* request, AssetLatestInfo* out);
bool AssetParseLatestText(const u8* body, u32 bytes, AssetLatestInfo* out);
bool AssetHttpRequestManifest(u32 build, u32 flags, AssetHttpRequest** out);
// Decompresses into buffer (size bytes, the uncompressed size); another size fails with 2.
bool AssetHttpRequestFile(u32 fileId, void* buffer, u32 size, u32 flags, AssetHttpRequest** out);
// The file's bytes as served.
bool AssetHttpRequestFileById(u32 fileId, u32 flags, AssetHttpRequest** out);
bool AssetHttpCanSwitchServer();
void AssetHttpSwitchServer();
// The address the requests go to now ("ip:port"), for logs and tests.
void AssetHttpCurrentServer(u32 chars, char* out);

// ---- Build manifests -------------------------------------------------------------------------
// A pack file of type "ARMF" with chunk "MFST" v5 and chunk "MBLD" v0 {u32 build}.
class CAssetManifest;
struct AssetManifestBuild {
    u32 build;
};
constexpr u32 ASSET_MANIFEST_BUILD_VERSION = 0;

// Null (logged) for bytes that are not such a pack file, or of another build.
CAssetManifest* AssetManifestParse(const void* data, u32 bytes, u32 build);
// Wraps a pack file read elsewhere (takes a reference); null when it has no build chunk.
CAssetManifest* AssetManifestMount(CPackFile* pack);
u32 AssetManifestGetBuild(const CAssetManifest* manifest);
// False when not found; logs "Manifest chunk not found." when the manifest has no "MFST".
bool AssetManifestFindFile(CAssetManifest* manifest, u32 baseId, u32* fileId, u32* size);
void AssetManifestSerialize(const CAssetManifest* manifest, TArray<u8>* out);
void AssetManifestAddRef(CAssetManifest* manifest);
void AssetManifestRelease(CAssetManifest* manifest);
// The image of a build manifest, for tools and fixtures.
void AssetManifestWrite(u32 build, const ManifestEntry* entries, u32 count, TArray<u8>* image);
