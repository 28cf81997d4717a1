// Services/AssetPatcher/AssetPatcher.h
// The asset patcher tasks: each step of bringing the client up to date with the content servers
// runs as a task that owns one named thread and reports only through its polled status (state,
// error, progress with a generation) and the log.
//   executable task   "PatchExeThread": latest build information; a newer executable goes to the
//                     callback; otherwise the root manifest's file id and size of this build
//   root manifest     "PatchManifestThread": stores and installs the root, fetches stale manifests
//   archive patch     "PatchArchiveThread": prepares a mount per manifest, downloads what each
//                     lacks with one combined progress, commits, closes
//   trim              the archive trimmer in the same polled interface (no thread of its own)
//
// Rules
// - Threads: the owner (the client context thread) calls only the slots below; the task's thread
//   writes its status. Waits poll: 10 ms for requests and batches, 1 ms for archive handles, by
//   the clock hook. Small requests are retried every 1,000 ms without limit, switching servers
//   when another exists; only RequestExit ends that loop.
// - Ownership: the owner deletes a task (delete) only once GetState reports 3, 4 or 5.
// - Failures: error 0 a needed file or manifest is not available, 2 invalid data, 3 an archive
//   read failed, else the downloader's code; never an assertion for bytes from the server.
// - The client's build and program are the ones registered with the error core (ErrGetBuild).
#pragma once

#include "Core/Basics/Types.h"

enum EApState : u32 {
    AP_STATE_IDLE = 0,
    AP_STATE_DOWNLOADING = 1,
    AP_STATE_PREPARING = 2,
    AP_STATE_DONE = 3,
    AP_STATE_FAILED = 4,
    AP_STATE_CANCELED = 5,
};

struct ApProgress {
    u64 bytes = 0;
    u32 filesDone = 0;
    u32 filesTotal = 0;
    bool operator==(const ApProgress& o) const = default;
};

constexpr u32 AP_ERROR_UNAVAILABLE = 0;
constexpr u32 AP_ERROR_INVALID = 2;
constexpr u32 AP_ERROR_ARCHIVE_READ = 3;
constexpr u32 AP_ERROR_INITIAL = 7;
constexpr u32 AP_REQUEST_POLL_MS = 10;
constexpr u32 AP_HANDLE_POLL_MS = 1;
constexpr u32 AP_RETRY_MS = 1000;
constexpr u32 AP_FLUSH_INTERVAL_MS = 10000;

class IAssetPatcher {
public:
    virtual ~IAssetPatcher() = default;
    // Sets the exit request; the previous value.
    virtual u32 RequestExit() = 0;
    virtual u32 GetState() = 0;
    virtual u32 GetError() = 0;
    // The progress and (when generation is not null) its generation, as one record.
    virtual void GetProgress(ApProgress* progress, u32* generation) = 0;
};

class IExePatcher : public IAssetPatcher {
public:
    // The root manifest of this build (asserts "Done()" before a final state).
    virtual void GetManifestFile(u32* fileId, u32* size) = 0;
    // Non-zero once a new executable went to the callback: the client must end.
    virtual u32 IsExitRequired() = 0;
};

using ApExeCallback = void (*)(const u8* data, u32 bytes);

// patchExe: non-zero when the executable may be replaced. Asserts the callback ("m_callback").
IExePatcher* PatchExeCreate(ApExeCallback callback, u32 patchExe);
IAssetPatcher* PatchManifestCreate(u32 rootBaseId, u32 rootFileId, u32 rootBytes);
// An id the root does not list logs "Unknown manifest 0x%08x was requested." and the task ends
// failed with error 0.
IAssetPatcher* PatchArchiveCreate(const u32* manifestIds, u32 count, bool commit);
// Asserts "!FileWritesDisallowed()" (the trimmer's).
IAssetPatcher* PatchTrimCreate(u32 argument);

class CArchive;
constexpr u32 AP_VERIFY_REPAIR = 0x1;
// Checks every stored file of archive against the build's CRC manifest, writing the results to
// logPath (UTF-16LE, CR LF); AP_VERIFY_REPAIR deletes bad files. Zeroes the reason counters.
IAssetPatcher* PatchVerifyCreate(CArchive* archive, const wchar* logPath, u32 flags);
// Whether a verify task (made by PatchVerifyCreate) counted a bad file.
bool PatchVerifyHasBadFiles(IAssetPatcher* task);
// The reason counters of the last verify task: unreadable files and checksum mismatches.
void PatchVerifyGetFailureCounts(u32* readFailures, u32* checksumFailures);

// The bounds of sizes the server gives (settings): manifests 64 MiB, files 2 GiB.
void ApSetBounds(u32 manifestBytes, u32 fileBytes);

// Reads "CorruptArchive.log" in folder, downloads a good copy of each damaged file, compares it
// with the saved "Corrupt-%08x.dat" blocks and writes "CorruptAnalysis.txt" in folder, then opens
// it with the desktop's opener. full: no limit on files and rows (else 16 each). Thread
// "PatchAnalyzer"; any failure ends the task failed with error 0.
IAssetPatcher* PatchAnalyzerCreate(const wchar* folder, u32 full);
