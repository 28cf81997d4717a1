// Services/Archive3/MultiArchive.h
// The multi-archive: the local archive ("Local.dat", ids at or below the local mask, the local
// version table in local file 1, the corruption marker in local file 14) and the main (content)
// archive, with the content manifests that map base ids to file ids.
//
// Manifests are pack files:
//   root       file type "ARMF", chunk "ARMF" v1: ManifestRoot (build, one entry per manifest:
//              id, file id, size, language mask, flags, name). Stored in the local archive under
//              the version of base id MULTI_ARCHIVE_ROOT_BASE_ID.
//   manifest   file type "ARMF", chunk "MFST" v5: ManifestFile (base id -> file id and sizes).
//              Stored in the main archive under the root entry's file id.
//   CRC        file type "CRCM", chunk "CRCM" v0: CrcManifest.
// Lookups (MultiArchiveGetFileId) go through the mounted manifests in mount order, then the local
// version table. A mount (CManifestMount) is prepared (Update until its state is 4 or more),
// then committed; committing adds it to the mounted list.
//
// Threads: any thread. One lock guards mounts, the version table and flushes; the mounted list is
// read under a reader/writer lock. Bytes of manifests are untrusted: a bad one fails its mount.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Services/Reflection/Reflection.h"

class CArchive;
class CArchiveStream;
class CLoadHandle;
class CPackFile;

// ---- Manifest records ------------------------------------------------------------------------
struct ManifestRootEntry {
    u32 manifestId;
    u32 fileId;
    u32 size;
    u32 languageMask;
    u32 flags;
    const wchar* name;
};
struct ManifestRoot {
    u32 build;
    TPackArray<ManifestRootEntry> entries;
};
struct ManifestEntry {
    u32 baseId;
    u32 fileId;
    u32 size;
    u32 storedSize;
    u32 flags;
    const wchar* name;
};
struct ManifestFile {
    TPackArray<ManifestEntry> entries;
};
struct CrcManifestEntry {
    u32 baseId;
    u32 fileId;
    u32 bytes;
    u32 crc;
};
struct CrcManifest {
    TPackArray<CrcManifestEntry> entries;
};
PACK_DEF(ManifestRootEntry, 24, PACK_FIELD(PACK_TYPE_DWORD, manifestId),
         PACK_FIELD(PACK_TYPE_DWORD, fileId), PACK_FIELD(PACK_TYPE_DWORD, size),
         PACK_FIELD(PACK_TYPE_DWORD | PACK_ATTR_FLAGS, languageMask),
         PACK_FIELD(PACK_TYPE_DWORD | PACK_ATTR_FLAGS, flags),
         PACK_FIELD(PACK_TYPE_WSTRING, name));
PACK_DEF(ManifestRoot, 12, PACK_FIELD(PACK_TYPE_DWORD, build),
         PACK_FIELD_SUB(PACK_TYPE_ARRAY, entries, ManifestRootEntryDef));
PACK_DEF(ManifestEntry, 24, PACK_FIELD(PACK_TYPE_DWORD, baseId), PACK_FIELD(PACK_TYPE_DWORD, fileId),
         PACK_FIELD(PACK_TYPE_DWORD, size), PACK_FIELD(PACK_TYPE_DWORD, storedSize),
         PACK_FIELD(PACK_TYPE_DWORD | PACK_ATTR_FLAGS, flags),
         PACK_FIELD(PACK_TYPE_WSTRING, name));
PACK_DEF(ManifestFile, 8, PACK_FIELD_SUB(PACK_TYPE_ARRAY, entries, ManifestEntryDef));
PACK_DEF(CrcManifestEntry, 16, PACK_FIELD(PACK_TYPE_DWORD, baseId),
         PACK_FIELD(PACK_TYPE_DWORD, fileId), PACK_FIELD(PACK_TYPE_DWORD, bytes),
         PACK_FIELD(PACK_TYPE_DWORD, crc));
PACK_DEF(CrcManifest, 8, PACK_FIELD_SUB(PACK_TYPE_ARRAY, entries, CrcManifestEntryDef));

constexpr u32 MANIFEST_ROOT_VERSION = 1;
constexpr u32 MANIFEST_FILE_VERSION = 5;
constexpr u32 CRC_MANIFEST_VERSION = 0;
// Root entry flags.
enum : u32 {
    MANIFEST_FLAG_CRC = 0x1,
    MANIFEST_FLAG_LAUNCHER = 0x2,
};
constexpr u32 MANIFEST_ALL_LANGUAGES = 0xFFFFFFFF;

constexpr u32 MULTI_ARCHIVE_VERSION_TABLE_ID = 1;
constexpr u32 MULTI_ARCHIVE_BUILD_MANIFEST_ID = 13;
constexpr u32 MULTI_ARCHIVE_CORRUPTION_MARKER_ID = 14;
constexpr u32 MULTI_ARCHIVE_EXE_BASE_ID = 4098;
constexpr u32 MULTI_ARCHIVE_ROOT_BASE_ID = 4101;
constexpr u32 MULTI_ARCHIVE_LOCAL_MASK = 0xFFF;

// MultiArchiveMount modes.
enum : u32 {
    MULTI_ARCHIVE_MODE_SHARED = 1,
    MULTI_ARCHIVE_MODE_EXCLUSIVE = 3,
};

// Mount states.
enum : u32 {
    MOUNT_STATE_CREATED = 0,
    MOUNT_STATE_LOADING = 1,
    MOUNT_STATE_CHECKING = 2,
    MOUNT_STATE_UPDATING = 3,
    MOUNT_STATE_NEEDS_UPDATE = 4,
    MOUNT_STATE_READY = 5,
    MOUNT_STATE_FAILED = 6,
    MOUNT_STATE_STOPPED = 7,
    MOUNT_STATE_MOUNTED = 8,
};

struct MountProgress {
    u64 bytes = 0;
    u32 filesDone = 0;
    u32 filesTotal = 0;
};

// ---- Downloads ----------------------------------------------------------------------------------
// The asset downloader fetches what the manifests lack; it installs itself here when it starts.
// A batch belongs to its creator until Release.
class IDownloadBatch {
public:
    // Every file has landed (files done == files total).
    virtual bool IsDone() const = 0;
    virtual bool IsFailed() const = 0;
    // The failing file's error code (0 while none failed).
    virtual u32 GetError() const = 0;
    virtual MountProgress GetProgress() const = 0;
    // Drops the files not yet requested; the ones on their way settle on their own.
    virtual void Stop() = 0;
    // Whether no file of the batch is on its way any more.
    virtual bool IsSettled() const = 0;
    virtual void Release() = 0;

protected:
    virtual ~IDownloadBatch() = default;
};

struct DownloadFile {
    u32 baseId;
    u32 fileId;
    u32 size;          // uncompressed
    CArchive* archive;  // where it goes (the downloader takes its own reference)
};

// The end of an on-demand download, reported once from the downloader's worker: 0 when the file
// is stored, else the download's error code.
using MultiArchiveReadyProc = void (*)(void* param, u32 error);

class IArchiveDownloader {
public:
    // A started batch for the files (count > 0), or null when none can start.
    virtual IDownloadBatch* StartBatch(const DownloadFile* files, u32 count) = 0;
    // The same at the head of the queue; its end goes to done (once). Null when none can start
    // (done is then never called). A downloader without priority downloads starts none.
    virtual IDownloadBatch* StartPriorityBatch(const DownloadFile* files, u32 count,
                                               MultiArchiveReadyProc done, void* param) {
        (void)files, (void)count, (void)done, (void)param;
        return nullptr;
    }

protected:
    ~IArchiveDownloader() = default;
};
// Null: none (mounts that need files then fail with error 1).
void MultiArchiveSetDownloader(IArchiveDownloader* downloader);

// One content manifest being prepared and mounted.
class CManifestMount {
public:
    // Advances one step.
    virtual void Update() = 0;
    virtual u32 GetState() const = 0;
    virtual const wchar* GetName() const = 0;
    virtual u32 GetId() const = 0;
    // Asserts "m_state == MOUNT_STATE_NEEDS_UPDATE". Starts one download batch for what is
    // missing (state 3); Update then follows it to 5, or to 6 with the batch's error. Without a
    // downloader the mount fails (6) with error 1.
    virtual void StartUpdate() = 0;
    virtual bool IsDone() const = 0;
    virtual bool IsFailed() const = 0;
    virtual u32 GetError() const = 0;
    virtual MountProgress GetProgress() const = 0;
    // Leaves 5, 6 and 8 alone; otherwise drops what is not yet requested, and Update ends in 7 once
    // the files on their way have settled.
    virtual void Stop() = 0;
    // Mounts it (asserts "(m_state == MOUNT_STATE_READY) || (m_state ==
    // MOUNT_STATE_NEEDS_UPDATE)"); then state 8.
    virtual void Commit() = 0;
    void Activate() { Commit(); }
    virtual void Release() = 0;

protected:
    virtual ~CManifestMount() = default;
};

// ---- The multi-archive ------------------------------------------------------------------------
// Mounts the local archive (its own reference) with the local mask, reads the version table and
// the root manifest, and routes archive names. folder and programId name the installation.
bool MultiArchiveMount(const wchar* folder, u32 programId, u32 mode, u32 flag, CArchive* local,
                       u32 mask);
void MultiArchiveUnmount();
// Releases everything (asserts "!s_mountedArchives.Count()" afterwards).
void MultiArchiveShutdown();
void MultiManifestShutdown();

void MultiArchiveSetMainArchive(CArchive* archive);
// One reference more for the caller, or null.
CArchive* MultiArchiveGetMainArchive();
inline CArchive* MultiArchiveGetMain() { return MultiArchiveGetMainArchive(); }
CArchive* MultiArchiveGetLocal();
// The streaming wrappers of the two archives (made when the archive is set), or null.
CArchiveStream* MultiArchiveGetStream(CArchive* archive);

// On-demand downloads: a file that a mounted manifest lists (by base id or file id) but the main
// archive lacks, or holds at another size, is queued for download ahead of the others. ready (may
// be null) is called once, from the downloader's worker, when it is stored or has failed; a second
// request for the same file joins the first. 1 when queued or already on its way (ready will be
// called); 0 when there is nothing to fetch or no way to (ready is not called).
u32 MultiArchiveFetchMissing(u32 id, MultiArchiveReadyProc ready, void* param);
// Whether a mounted manifest lists the id (base id or file id), with the file's size.
bool MultiArchiveIsListed(u32 id, u32* size);

// Records a file to fetch again. The files an archive's repair dropped on open are recorded here
// (reason ARCHIVE_CORRUPT_ENTRY) when it becomes the local or the main archive.
void MultiArchiveMarkForRepair(u32 fileId, u32 reason, u32 atOnce);
void MultiArchiveGetRepairList(TArray<u32>* out);
u32 MultiArchiveGetFileId(u32 fileId, u32* idOut);
bool MultiArchiveDeleteFile(u32 id);
void MultiArchiveFlush(u32 flag);
bool MultiArchiveIsLocalFile(u32 id);
bool MultiArchiveLocalGetFileSize(u32 id, u32* size, u32* stored);
// Reads the newest local version of baseId into the handle's buffer through the stream.
bool MultiArchiveLocalRead(u32 baseId, u32 flags, CLoadHandle* handle, u32 mode);
void MultiArchiveLocalSetVersion(u32 baseId, u32 fileId, u32 size);

class CArchiveTrimmer {
public:
    virtual bool Done() const = 0;
    virtual void RequestExit() = 0;
    virtual void Release() = 0;

protected:
    virtual ~CArchiveTrimmer() = default;
};
// Trims the main archive on a thread of its own: keeps files referenced by mounted manifests,
// the local version table, the root and the manifests. Asserts "!FileWritesDisallowed()".
CArchiveTrimmer* MultiArchiveTrim(u32 argument);

// ---- Manifests --------------------------------------------------------------------------------
// A started batch for fileId under baseId (asserts "outBatch"; the base id must have an entry in
// the local version table, "rootManifestExists"): false and no batch when the local archive holds
// the file with that size.
bool MultiManifestRequestFile(u32 baseId, u32 fileId, u32 size, IDownloadBatch** outBatch);
// One batch for every root entry whose stored copy has another size; false when none.
bool MultiManifestUpdateManifests(IDownloadBatch** outBatch);
// Installs the root (chunk "ARMF" v1; asserts "m_root"); takes a reference. Null removes it.
void MultiManifestSetRoot(CPackFile* root);
void MultiManifestGetForLanguage(u32 language, TArray<u32>* ids);
u32 MultiManifestGetId(const wchar* name);
u32 MultiManifestGetBuild();
u32 MultiManifestGetCrcManifest(u32 flags, u32* size);
// One mount per id; an unknown id logs "Unknown manifest 0x%08x was requested." and asserts
// "Unknown manifest-ID.".
void MultiManifestCreateMounts(const TArray<u32>& ids, TArray<CManifestMount*>* mounts);
void MultiManifestOpenArchives(const TArray<u32>& ids, TArray<CManifestMount*>* archives);
// Updates every mount, 1 ms apart, until each is at state 4 or more: true then, false at once
// when one failed, or when timeoutMs passed.
bool MultiArchiveWaitReady(CManifestMount* const* mounts, u32 count, u32 timeoutMs);
bool MultiManifestIsMounted(u32 id);
// Whether the installed root lists the manifest id.
bool MultiManifestIsListed(u32 id);
void MultiManifestRemove(u32 id);
u32 ManifestFindFileIdByName(const wchar* name);

// Checks the chunks a manifest pack file must have; false (logged) when it is not usable.
bool ManifestRootCheck(CPackFile* root);
bool ManifestFileCheck(CPackFile* manifest);
bool CrcManifestCheck(CPackFile* manifest);

// Manifest images (for tools and fixtures): pack files of the layouts above.
void ManifestWriteRoot(u32 build, const ManifestRootEntry* entries, u32 count, TArray<u8>* image);
void ManifestWriteFile(const ManifestEntry* entries, u32 count, TArray<u8>* image);
void CrcManifestWrite(const CrcManifestEntry* entries, u32 count, TArray<u8>* image);
