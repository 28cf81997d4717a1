// Services/Packfile/PackFile.h
// Pack files: typed chunk files. An image is a 12-byte header ("PF", u16 1, u16 0, u16 header
// size 12, u32 file type) followed by chunks back to back:
//   u32 four-character id, u32 size of the rest of the chunk, u16 version, u16 header size (16,
//   from the chunk's start), u32 data size, the data (file form of the root record, Reflection.h),
//   u32 reference count, u32 offset of each reference in the data.
// Four-character codes are four bytes in memory order; three-letter codes end in a zero byte.
//
// CPackFile holds the chunks of one image. Its memory never points into the caller's buffer: with
// flags 0 or PACKFILE_FLAG_READ_ONLY the image is copied and the caller may free its buffer at
// once; with PACKFILE_FLAG_OWN_BUFFER the pack file takes the buffer (MemAlloc'd) over and frees
// it at the last Release. ChunkLock unpacks a chunk into its memory form once (cached until the
// chunk is replaced or deleted) and counts a read lock; a locked chunk cannot be replaced,
// deleted or filtered.
//
// Definitions of chunks come from the chunk filter (the version's rootType), from ChunkWrite, or
// from the process-wide registry (PackDefRegisterTable) for the file's type.
//
// Failures: bytes from disk or the network never assert. A malformed image gives no pack file; a
// chunk whose data is bad, whose stored version is not the one asked for or is newer than the
// filter knows, is logged and treated as absent. Breaking a contract (locked chunk, filter table
// rules, writes to a read-only pack file) asserts.
//
// Threads: any thread; one pack file may be used from several threads (its chunk table is locked).
// Filter functions run on the filtering thread inside that lock and may write chunks.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Services/Reflection/Reflection.h"

class CTempHeap;

constexpr u32 PACKFILE_HEADER_BYTES = 12;
constexpr u32 PACKFILE_CHUNK_HEADER_BYTES = 16;
constexpr u32 PACKFILE_VERSION = 1;

// Flags of PackFileCreate and PackFileLoad.
enum : u32 {
    PACKFILE_FLAG_READ_ONLY = 0x1,   // no ChunkWrite or ChunkDelete
    PACKFILE_FLAG_OWN_BUFFER = 0x2,  // the pack file takes the caller's buffer over
};

// "grfx" -> the u32 whose bytes in memory are 'g' 'r' 'f' 'x'; "env" -> 'e' 'n' 'v' 0.
template <size_t N>
constexpr u32 PackFourCC(const char (&code)[N]) {
    static_assert(N == 4 || N == 5, "three or four letters");
    u32 v = 0;
    for (size_t i = 0; i + 1 < N; ++i)
        v |= u32(u8(code[i])) << (8 * i);
    return v;
}
// The code as text (four characters and a terminator; unprintable bytes become '?').
void PackFourCCText(u32 fourCC, char text[5]);

// ---------------------------------------------------------------------------------------------
// Chunk filters: the upgrade of stored chunks to the versions the program reads
// ---------------------------------------------------------------------------------------------
// A step that produces a version: (the caller's context, the record in the previous version (read
// only), the record in the new version already filled by the conversion by field name, a fresh
// temporary heap for memory the new record points to).
using PackFilterFunc = void (*)(void* context, const void* oldRoot, void* newRoot, CTempHeap* heap);

constexpr u32 PACK_VERSION_SKIP = 0x1;  // passed over while converting (never the last)

struct PackFilterVersion {
    const PackFieldDef* rootType;  // the layout of this version; none: stored data unreadable
    PackFilterFunc filterFunc;     // the step producing this version; always none for version 0
    u32 flags;                     // PACK_VERSION_*
};

struct PackFilter {
    u32 fourCC;
    u32 versionCount;  // the current version is versionCount - 1; 0 removes the chunk
    const PackFilterVersion* versions;
};

// The process-wide definitions: PackDump and ChunkLock of an unfiltered chunk find the layout of
// (file type, chunk, version) here. Tables are kept by pointer and must outlive the process's use
// of them; at most PACKFILE_MAX_REGISTERED tables. Any thread.
constexpr u32 PACKFILE_MAX_REGISTERED = 64;
void PackDefRegisterTable(u32 fileType, u32 count, const PackFilter* table);
const PackFieldDef* PackDefFind(u32 fileType, u32 fourCC, u32 version);

// ---------------------------------------------------------------------------------------------
// Pack files
// ---------------------------------------------------------------------------------------------
struct PackChunkInfo {
    u32 fourCC;
    u32 version;
    u32 dataBytes;
    u32 references;
    u32 readLocks;
    const PackFieldDef* def;  // the layout known for the chunk's version, or null
};

class CPackFile {
public:
    // Drops a reference; the last one deletes the pack file (and a buffer it took over).
    virtual u32 Release() = 0;
    virtual void AddRef() = 0;
    virtual u32 GetRefCount() const = 0;
    virtual u32 GetFlags() const = 0;

    // Brings every chunk named in the table to its current version, in table order; chunks the
    // table does not name stay as they are. For each row whose chunk is present: versionCount 0
    // removes it; a stored version at or above versionCount is logged ("The executable version
    // is behind the data version. Rebuild the executable.") and the chunk removed; otherwise
    // each later version is produced in turn: the record is converted by field name into the
    // version's rootType, its filterFunc(context, old, new, heap) runs, and the new record is
    // packed again. A chunk a filter function writes at version 0 is brought up in the same call.
    // Asserts "filters[i].versionCount == 0 || filters[i].versions[0].filterFunc == NULL",
    // "!filter.filterFunc" (a skipped version with a step), "filter.rootType" (a produced
    // version without a layout) and "chunk->readLock == 0".
    virtual void FilterChunks(u32 count, const PackFilter* table, void* context) = 0;

    virtual u32 GetType() const = 0;
    virtual u32 GetTags(u32* tagB) const = 0;
    virtual u32 GetChunkCount() const = 0;
    // Chunks in file order; false past the end.
    virtual bool GetChunkInfo(u32 index, PackChunkInfo* info) const = 0;
    // The stored version of a chunk; false when there is no such chunk.
    virtual bool GetChunkVersion(u32 fourCC, u32* version) const = 0;
    // The data and reference table of a chunk as stored.
    virtual const void* GetChunkData(u32 fourCC, u32* dataBytes) const = 0;

    // The root record of the chunk in memory form at that version, with one more read lock; null
    // when there is no such chunk, or it is bad (logged). *bytes gets the chunk's data size.
    virtual const void* ChunkLock(u32 fourCC, u32 version, u32* bytes = nullptr) = 0;
    // Drops a read lock (asserts "chunk" and "chunk->readLock").
    virtual void ChunkUnlock(u32 fourCC) = 0;

    // Adds or replaces a chunk from a memory record; false (logged) when the record cannot be
    // packed. Asserts "!(m_flags & PACKFILE_FLAG_READ_ONLY)", "def", "root",
    // "version <= 0xFFFF" and "chunk->readLock == 0".
    virtual bool ChunkWrite(u32 fourCC, u32 version, const PackFieldDef* def, const void* root) = 0;
    // Removes a chunk; false when there is none. Same assertions as ChunkWrite.
    virtual bool ChunkDelete(u32 fourCC) = 0;

    // The whole image appended to buffer (asserts "buffer").
    virtual void Serialize(TArray<u8>* buffer) const = 0;

    // The names other callers use for the filter and the record store.
    void ConvertChunks(u32 count, const PackFilter* table, void* context) {
        FilterChunks(count, table, context);
    }
    void UpgradeChunks(u32 count, const PackFilter* table, void* context) {
        FilterChunks(count, table, context);
    }
    void RegisterChunkTypes(u32 count, const PackFilter* table, void* context) {
        FilterChunks(count, table, context);
    }
    void Filter(u32 count, const PackFilter* table, void* context) {
        FilterChunks(count, table, context);
    }
    const void* GetChunk(u32 fourCC, u32 version, u32* bytes = nullptr) {
        return ChunkLock(fourCC, version, bytes);
    }
    const void* Get(u32 fourCC, u32 version, u32* bytes = nullptr) {
        return ChunkLock(fourCC, version, bytes);
    }
    bool Put(u32 fourCC, u32 version, const PackFieldDef* def, const void* root) {
        return ChunkWrite(fourCC, version, def, root);
    }

protected:
    virtual ~CPackFile() = default;
};

inline void PackFileFilter(CPackFile* file, u32 count, const PackFilter* table, void* context) {
    file->FilterChunks(count, table, context);
}

// The file type of an image whose header is valid ("PF", word at 4 = 0, word at 6 <= 12), else 0.
u32 PackFileGetType(u32 bytes, const void* data);

// A pack file with one reference, or null (logged) when the image is not a valid pack file. On
// failure a buffer offered with PACKFILE_FLAG_OWN_BUFFER stays the caller's. Asserts "bytes" and
// "data".
CPackFile* PackFileCreate(u32 flags, u32 bytes, const void* data);
// The same with the caller's memory tag words.
CPackFile* PackFileCreateTagged(u32 flags, u32 bytes, const void* data, u32 tagA, u32 tagB);
// The same, with the chunks already filtered (the pack file itself is the filter's context).
CPackFile* PackFileCreateDefault(u32 flags, u32 bytes, const void* data, u32 filterCount,
                                 const PackFilter* filterTable);
// An empty, writable pack file of that type.
CPackFile* PackFileCreateEmpty(u32 fileType);
// The file's contents as a pack file, or null when the file is missing or not a pack file. Names
// are paths or archive file names; flag PACKFILE_FLAG_READ_ONLY opens it read-only. *typeOut gets
// the file type (0 on failure).
CPackFile* PackFileLoad(const wchar* name, u32 flags, u32 tagA = 0, u32 tagB = 0,
                        u32* typeOut = nullptr);
