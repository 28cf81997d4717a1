// Services/Archive3/Archive.h
// The archive container ("Ov2.dat", "Local.dat") and the archive part of the file layer.
//
// Layout of an archive file (little-endian, 64 KiB blocks):
//   block 0, block 1   two header copies, written alternately; open takes the valid copy with
//                      the higher generation (ARCHIVE_HEADER_BYTES, checksummed)
//   later blocks       stored images of files and of the file table
// A stored image is the file's bytes (compressed when that shrinks them, then behind the 8-byte
// header {0x80010008, uncompressed length}) cut into blocks of 65,532 bytes, each followed by the
// Crc32c of its bytes. Every image starts on a block boundary. The file table is a stored image
// of ARCHIVE_ENTRY_BYTES entries (layout in Archive.cpp). A commit writes the new table into
// free blocks and then the other header copy, so an interrupted commit leaves the previous
// generation whole; blocks freed since the last commit are reused only after the next one.
//
// Everything read from an archive is untrusted: bad headers, table entries out of range or
// overlapping, and damaged blocks are dropped or reported, never asserted. A read that finds a
// damaged block appends a record to "CorruptArchive.log" beside the archive, saves the block as
// "Corrupt-%08x.dat", writes the corruption marker (local file 14) and calls the corrupt callback.
//
// Threads: any thread. Each archive serialises its table under its own lock; reads run beside
// each other and beside writes. Open modes: ARCHIVE_OPEN_EXCLUSIVE (3) takes an exclusive flock
// and creates a missing archive; ARCHIVE_OPEN_SHARED (5) a shared flock, read-only.
#pragma once

#include "Core/Basics/Ref.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

// ---------------------------------------------------------------------------------------------
// Stored images
// ---------------------------------------------------------------------------------------------
constexpr u32 ARCHIVE_BLOCK_BYTES = 0x10000;
constexpr u32 ARCHIVE_BLOCK_DATA_BYTES = ARCHIVE_BLOCK_BYTES - 4;
constexpr u32 ARCHIVE_STORED_MAGIC = 0x80010008;
constexpr u32 ARCHIVE_STORED_HEADER_BYTES = 8;
// Files are at most this large (their buffers must be allocatable).
constexpr u32 ARCHIVE_MAX_FILE_BYTES = 0x7FF00000;

// n + 4 * ceil(n / 65,532) + 16; 20 for n = 0.
u32 ArchiveStoredSizeBound(u32 n);
// Turns compressedLength bytes at the start of buffer, in place, into the stored image: with the
// 8-byte header in front when compressedLength < uncompressedLength, then cut into checksummed
// blocks (an empty image is one empty block and its checksum). Asserts "compressedLength <=
// uncompressedLength" and "bufferCapacity >= spaceRequired" (and then stores nothing).
void ArchiveMakeStoredImage(u32 uncompressedLength, u32 compressedLength, u32 bufferCapacity,
                            u8* buffer, u32* storedSize, u32* headerBytes);

// Why a stored image did not decode (the "Reason" of the corruption log).
enum EArchiveCorruptReason : u32 {
    ARCHIVE_CORRUPT_NONE = 0,
    ARCHIVE_CORRUPT_CHECKSUM = 1,  // a block's checksum
    ARCHIVE_CORRUPT_DECODE = 2,    // decompression, or the bytes' checksum afterwards
    ARCHIVE_CORRUPT_SIZE = 3,      // the image's length does not match its entry
    ARCHIVE_CORRUPT_ENTRY = 4,     // the table entry itself
};

struct ArchiveDecodeFailure {
    u32 reason = ARCHIVE_CORRUPT_NONE;
    u32 blockOffset = 0;  // end of the failing block within the image
    u32 blockBytes = 0;   // its size with the checksum
};

// The stored size of an image of n bytes (header included): n + 4 * max(1, ceil(n / 65,532)).
u64 ArchiveStoredSize(u64 n);
// The image's bytes (header included) of a stored size, or false when no image has that size.
bool ArchivePayloadSize(u32 storedSize, u32* payload);
// Checks and strips the checksums of a stored image: payload receives the bytes (header
// included). False with *failure filled on a bad block or size.
bool ArchiveVerifyStoredImage(const u8* stored, u32 storedBytes, TArray<u8>* payload,
                              ArchiveDecodeFailure* failure);
// The file's bytes from a stored image: checksums, header and decompression. uncompressedBytes is
// the size the entry gives, compressed whether it has the header (a raw image may begin with the
// same bytes). False with *failure filled (never asserts).
bool ArchiveDecodeStoredImage(const u8* stored, u32 storedBytes, u32 uncompressedBytes,
                              bool compressed, TArray<u8>* out, ArchiveDecodeFailure* failure);
// Compresses data when that shrinks it and makes its stored image; *compressed tells which.
void ArchiveEncodeStoredImage(const void* data, u32 bytes, TArray<u8>* stored, bool* compressed);

// ---------------------------------------------------------------------------------------------
// The container
// ---------------------------------------------------------------------------------------------
constexpr u32 ARCHIVE_HEADER_BYTES = 64;
constexpr u32 ARCHIVE_ENTRY_BYTES = 36;
constexpr u32 ARCHIVE_FORMAT_VERSION = 1;
constexpr u32 ARCHIVE_FIRST_DATA_BLOCK = 2;

// FileStreamedOpenPath modes.
enum : u32 {
    ARCHIVE_OPEN_EXCLUSIVE = 3,
    ARCHIVE_OPEN_SHARED = 5,
};

// Entry flags.
enum : u8 {
    ARCHIVE_ENTRY_COMPRESSED = 0x1,
};

// Write flags.
enum : u32 {
    ARCHIVE_WRITE_COMMIT = 0x1,  // commit the file table afterwards
};

// Commit flags.
enum : u32 {
    ARCHIVE_COMMIT_FLUSH = 0x1,  // flush the file to the disk as well
};

struct ArchiveFileInfo {
    u64 offset = 0;
    u32 baseId = 0;
    u32 fileId = 0;
    u8 stream = 0;
    u8 flags = 0;
    u32 storedSize = 0;
    u32 size = 0;
    u32 crc = 0;       // Crc32c of the file's bytes
    u32 sequence = 0;  // write order: higher is newer
};

// Called with (entries scanned, entries in the table) while an open checks the table.
using ArchiveProgressProc = void (*)(u32 done, u32 total);

class CArchive : public CRefCounted {
public:
    // Opens (mode ARCHIVE_OPEN_EXCLUSIVE: creating) the archive at path for programId (0: any).
    // Repairs what it finds damaged, setting *corruptionFlag (when not null) to 1 and listing the
    // dropped file ids (GetRepairList); progress (may be null) follows the scan. Null with *error
    // (FILE_ERROR_*) when it cannot be opened: missing in shared mode, locked by another process
    // in a conflicting mode, or made for another program.
    static CArchive* Open(const wchar* path, u32 programId, u32 mode, u32* error,
                          ArchiveProgressProc progress, u32* corruptionFlag);

    const wchar* GetPath() const;
    u32 GetProgramId() const;
    bool IsShared() const;
    u64 GetGeneration() const;
    // The archive file's size in bytes.
    u64 GetFileBytes() const;

    // The entry of (id, stream): a file id, or else a base id (its newest version).
    bool GetFileInfo(u32 id, u8 stream, ArchiveFileInfo* info) const;
    bool HasFile(u32 id, u8 stream = 0) const { return GetFileInfo(id, stream, nullptr); }
    // Every entry, in no particular order.
    void GetFiles(TArray<ArchiveFileInfo>* out) const;
    // The other versions stored with the same base id as fileId, newest first: false when none.
    bool GetCompanions(u32 fileId, u32* first, u32* second) const;

    // The whole file. False (a missing file, or a damaged one, which is reported) otherwise.
    bool ReadFile(u32 id, u8 stream, TArray<u8>* out);
    // bytes at offset of the file (0 bytes: to its end) into dest, or when dest is null into
    // *out. False when the range lies outside the file or the file is missing or damaged.
    bool ReadRange(u32 id, u8 stream, u32 offset, u32 bytes, void* dest, TArray<u8>* out = nullptr,
                   u32* bytesRead = nullptr);

    // Stores a file (replacing the entry of the same file id and stream). False in shared mode.
    bool WriteFile(u32 baseId, u32 fileId, u8 stream, const void* data, u32 bytes, u32 flags = 0);
    // Stores an image made by ArchiveMakeStoredImage (downloads); checked like a table entry.
    bool WriteStoredImage(u32 baseId, u32 fileId, u8 stream, u32 uncompressedBytes,
                          const void* stored, u32 storedBytes, u32 flags = 0);
    // Removes every stream of the file id; false when none was stored.
    bool DeleteFile(u32 fileId, u32 flags = 0);
    // Writes the pending table changes (nothing when there are none); ARCHIVE_COMMIT_FLUSH flushes.
    bool Commit(u32 flags = 0);
    bool HasPendingChanges() const;

    // Keeps only the files keep() accepts, moves files towards the start and shrinks the archive
    // file; stops early (true) when stop() says so. False in shared mode.
    using KeepProc = bool (*)(void* param, const ArchiveFileInfo& info);
    using StopProc = bool (*)(void* param);
    bool Trim(KeepProc keep, void* keepParam, StopProc stop, void* stopParam);

    // File ids dropped by the last open's repair.
    void GetRepairList(TArray<u32>* out) const;

protected:
    CArchive() = default;
    ~CArchive() override = default;
};

// ---------------------------------------------------------------------------------------------
// Corruption reports
// ---------------------------------------------------------------------------------------------
using FileArchiveCorruptCallback = void (*)(u32 fileId, u32 canRepair);
// The client's handler, called for a corrupt file of the main archive.
void FileArchiveSetCorruptCallback(FileArchiveCorruptCallback callback);

// What writes the corruption marker (the multi-archive installs one writing local file 14).
class IArchiveCorruptionSink {
public:
    virtual void OnArchiveCorruption(CArchive* archive, u32 fileId) = 0;

protected:
    ~IArchiveCorruptionSink() = default;
};
void ArchiveSetCorruptionSink(IArchiveCorruptionSink* sink);

// ---------------------------------------------------------------------------------------------
// The archive part of the file layer
// ---------------------------------------------------------------------------------------------
namespace File {
class CFile;
}

// Opens a disk file as an archive (see CArchive::Open) with mode ARCHIVE_OPEN_EXCLUSIVE or
// ARCHIVE_OPEN_SHARED; the two zero arguments are unused. The last argument must be 1.
CArchive* FileStreamedOpenPath(const wchar* path, u32 programId, u32 openMode, u32 reserved1,
                               u32 reserved2, u32* error, ArchiveProgressProc progress,
                               u32* corruptionFlag, u32 one);

// The file layer's main archive (one reference more for the caller) or null; SetMain takes its
// own reference (asserts "archive"); null clears it.
CArchive* FileArchiveGetMain();
void FileArchiveSetMain(CArchive* archive);
void FileArchiveClearMain();
// Shared archive access: writes to archives are refused.
void FileArchiveSetShared(u32 shared);
bool FileArchiveIsShared();
// Writes to the archives are not allowed (shared access, or a main archive opened shared).
bool FileWritesDisallowed();

// Installs the routing of archive file names (File::Open, File::Exists, File::Delete) through
// the default archive: ids at or below the local limit to the local archive, the others to the
// main archive (base ids resolved through the multi-archive). Called by the multi-archive; the
// archive functions below install it themselves.
void FileArchiveInstallRouting();

// Opens the stored file of (id, stream) in archive (null: the default archive) with File::Open
// flags (1 read, 2 write, 5 shared read). Null with *error set when it cannot.
File::CFile* FileArchiveOpen(CArchive* archive, u32 fileId, u8 stream, u32 flags, u32* error);
inline File::CFile* FileArchiveOpen(u32 fileId, u32 flags, u32* error) {
    return FileArchiveOpen(nullptr, fileId, 0, flags, error);
}

struct FileArchiveInfo {
    u32 size = 0;
    u32 present = 0;
};
FileArchiveInfo FileArchiveGetFileInfo(CArchive* archive, u32 fileId, u32 flags);
// Removes a file id from the archive (null: the default archive) and commits.
bool FileArchiveDiscard(CArchive* archive, u32 fileId);
bool FileArchiveGetCompanions(CArchive* archive, u32 fileId, u32* first, u32* second);
// A hint that a file will be needed soon: one that a mounted manifest lists but the archive
// lacks is queued for download at once (MultiArchiveFetchMissing). True when it is stored.
bool FileArchivePrepare(CArchive* archive, u32 reserved, u32 fileId, u32* out);

// The archive that serves (id) by the default routing (one reference more), or null.
CArchive* FileArchiveRoute(u32 fileId);
