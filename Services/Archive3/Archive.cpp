// Services/Archive3/Archive.cpp
// The archive container.
//
// Index
//   [Format]   header and table entry layouts
//   [Extents]  which blocks are in use; first-fit allocation
//   [Open]     reading the headers and the table, repair
//   [Read]     whole files and ranges, with corruption reports
//   [Write]    files, deletes, commits, trimming
//
// Locks: m_lock (a critical section) guards the table, the extents and the header fields; m_io (a
// reader/writer lock) is held for reading around every read of file blocks and for writing while
// a commit releases blocks, so no block is reused while a read may still see it.
#include "Services/Archive3/Archive.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Basics/String.h"
#include "Core/Platform/AsyncFile.h"
#include "Core/Platform/Lock.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Sync.h"
#include "Services/Archive3/ArchiveInternal.h"
#include "Services/Compress/Compress.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

void ArchiveReportCorruption(CArchive* archive, const ArchiveFileInfo& entry, u32 reason,
                             u32 blockOffset, u32 blockBytes, u32 decodeOffset, u32 decodeBytes,
                             u32 readOffset, u32 readLength, const u8* block, u32 blockDataBytes);

namespace {

// [Format] ------------------------------------------------------------------------------------
// Header (ARCHIVE_HEADER_BYTES):
//   0 magic "OVAR"   4 format version   8 block bytes   12 program id   16 u64 generation
//   24 u64 table offset   32 table stored bytes   36 table entries   40 next sequence
//   44..59 zero   60 Crc32c of bytes 0..59
// Table entry (ARCHIVE_ENTRY_BYTES):
//   0 u64 offset   8 base id   12 file id   16 u8 stream   17 u8 flags   18 u16 zero
//   20 stored size   24 size   28 Crc32c of the file's bytes   32 sequence
constexpr u32 HEADER_MAGIC = 0x5241564F;  // "OVAR"
constexpr u32 HEADER_CRC_AT = 60;
static_assert(HEADER_CRC_AT + 4 == ARCHIVE_HEADER_BYTES);
static_assert(8 + 4 + 4 + 1 + 1 + 2 + 4 + 4 + 4 + 4 == ARCHIVE_ENTRY_BYTES);
constexpr u32 MAX_ENTRIES = ARCHIVE_MAX_FILE_BYTES / ARCHIVE_ENTRY_BYTES;

struct Header {
    u32 programId = 0;
    u64 generation = 0;
    u64 tableOffset = 0;
    u32 tableStored = 0;
    u32 tableEntries = 0;
    u32 nextSequence = 1;
};

void WriteHeader(const Header& h, u8 out[ARCHIVE_HEADER_BYTES]) {
    memset(out, 0, ARCHIVE_HEADER_BYTES);
    ArchivePut32(out, HEADER_MAGIC);
    ArchivePut32(out + 4, ARCHIVE_FORMAT_VERSION);
    ArchivePut32(out + 8, ARCHIVE_BLOCK_BYTES);
    ArchivePut32(out + 12, h.programId);
    ArchivePut64(out + 16, h.generation);
    ArchivePut64(out + 24, h.tableOffset);
    ArchivePut32(out + 32, h.tableStored);
    ArchivePut32(out + 36, h.tableEntries);
    ArchivePut32(out + 40, h.nextSequence);
    ArchivePut32(out + HEADER_CRC_AT, Crc32c(0, out, HEADER_CRC_AT));
}

bool ReadHeader(const u8 in[ARCHIVE_HEADER_BYTES], Header* h) {
    if (ArchiveGet32(in) != HEADER_MAGIC || ArchiveGet32(in + 4) != ARCHIVE_FORMAT_VERSION ||
        ArchiveGet32(in + 8) != ARCHIVE_BLOCK_BYTES ||
        ArchiveGet32(in + HEADER_CRC_AT) != Crc32c(0, in, HEADER_CRC_AT))
        return false;
    h->programId = ArchiveGet32(in + 12);
    h->generation = ArchiveGet64(in + 16);
    h->tableOffset = ArchiveGet64(in + 24);
    h->tableStored = ArchiveGet32(in + 32);
    h->tableEntries = ArchiveGet32(in + 36);
    h->nextSequence = ArchiveGet32(in + 40);
    return true;
}

void WriteEntry(const ArchiveFileInfo& e, u8* out) {
    memset(out, 0, ARCHIVE_ENTRY_BYTES);
    ArchivePut64(out, e.offset);
    ArchivePut32(out + 8, e.baseId);
    ArchivePut32(out + 12, e.fileId);
    out[16] = e.stream;
    out[17] = e.flags;
    ArchivePut32(out + 20, e.storedSize);
    ArchivePut32(out + 24, e.size);
    ArchivePut32(out + 28, e.crc);
    ArchivePut32(out + 32, e.sequence);
}

void ReadEntry(const u8* in, ArchiveFileInfo* e) {
    e->offset = ArchiveGet64(in);
    e->baseId = ArchiveGet32(in + 8);
    e->fileId = ArchiveGet32(in + 12);
    e->stream = in[16];
    e->flags = in[17];
    e->storedSize = ArchiveGet32(in + 20);
    e->size = ArchiveGet32(in + 24);
    e->crc = ArchiveGet32(in + 28);
    e->sequence = ArchiveGet32(in + 32);
}

u64 BlocksOf(u64 bytes) {
    return (bytes + ARCHIVE_BLOCK_BYTES - 1) / ARCHIVE_BLOCK_BYTES;
}

u64 Key(u32 fileId, u8 stream) {
    return u64(fileId) << 8 | stream;
}

// Whether an entry can describe a stored file at all (not yet whether it fits the archive).
bool EntryShapeValid(const ArchiveFileInfo& e) {
    u32 n = 0;
    if (!e.fileId || e.offset % ARCHIVE_BLOCK_BYTES ||
        e.offset < u64(ARCHIVE_FIRST_DATA_BLOCK) * ARCHIVE_BLOCK_BYTES ||
        !ArchivePayloadSize(e.storedSize, &n) || e.size > ARCHIVE_MAX_FILE_BYTES ||
        (e.flags & ~ARCHIVE_ENTRY_COMPRESSED))
        return false;
    if (e.flags & ARCHIVE_ENTRY_COMPRESSED)
        return n >= ARCHIVE_STORED_HEADER_BYTES && n - ARCHIVE_STORED_HEADER_BYTES < e.size;
    return n == e.size;
}

// [Extents] -----------------------------------------------------------------------------------
// Used block runs by first block; every run of the committed generation, of files written since
// and of files and tables released but not yet committed away.
class CExtents {
public:
    void Clear() { m_runs.clear(); }
    // False when the run overlaps one already in use.
    bool Add(u64 first, u64 count) {
        if (!count)
            return true;
        auto next = m_runs.lower_bound(first);
        if (next != m_runs.end() && next->first < first + count)
            return false;
        if (next != m_runs.begin()) {
            auto prev = std::prev(next);
            if (prev->first + prev->second > first)
                return false;
        }
        m_runs.emplace(first, count);
        return true;
    }
    void Remove(u64 first) { m_runs.erase(first); }
    // The first free run of count blocks at or after ARCHIVE_FIRST_DATA_BLOCK, taken.
    u64 Allocate(u64 count) {
        u64 at = ARCHIVE_FIRST_DATA_BLOCK;
        for (const auto& run : m_runs) {
            if (run.first >= at + count)
                break;
            at = std::max(at, run.first + run.second);
        }
        m_runs.emplace(at, count);
        return at;
    }
    u64 End() const {
        return m_runs.empty() ? ARCHIVE_FIRST_DATA_BLOCK
                              : std::max<u64>(ARCHIVE_FIRST_DATA_BLOCK,
                                              m_runs.rbegin()->first + m_runs.rbegin()->second);
    }

private:
    std::map<u64, u64> m_runs;
};

class CArchiveImpl final : public CArchive {
public:
    ~CArchiveImpl() override {
        if (m_file) {
            m_file->WaitAll();
            m_file->Close();
        }
    }

    bool OpenFile(const wchar* path, u32 programId, u32 mode, u32* error,
                  ArchiveProgressProc progress, u32* corruptionFlag);

    const wchar* Path() const { return m_path.Str(); }
    u32 ProgramId() const { return m_header.programId; }
    bool Shared() const { return m_shared; }
    u64 Generation() const {
        m_lock.Enter();
        const u64 g = m_header.generation;
        m_lock.Leave();
        return g;
    }
    u64 FileBytes() const {
        m_lock.Enter();
        const u64 b = m_fileBytes;
        m_lock.Leave();
        return b;
    }

    // Under m_lock.
    const ArchiveFileInfo* Find(u32 id, u8 stream) const {
        auto it = m_entries.find(Key(id, stream));
        if (it != m_entries.end())
            return &it->second;
        const ArchiveFileInfo* best = nullptr;
        auto range = m_byBase.equal_range(id);
        for (auto b = range.first; b != range.second; ++b) {
            auto e = m_entries.find(b->second);
            if (e != m_entries.end() && e->second.stream == stream &&
                (!best || e->second.sequence > best->sequence))
                best = &e->second;
        }
        return best;
    }

    bool Info(u32 id, u8 stream, ArchiveFileInfo* info) const {
        m_lock.Enter();
        const ArchiveFileInfo* e = Find(id, stream);
        if (e && info)
            *info = *e;
        m_lock.Leave();
        return e != nullptr;
    }

    void Files(TArray<ArchiveFileInfo>* out) const {
        m_lock.Enter();
        for (const auto& e : m_entries)
            out->Add(e.second);
        m_lock.Leave();
    }

    bool Companions(u32 fileId, u32* first, u32* second) const {
        if (first)
            *first = 0;
        if (second)
            *second = 0;
        m_lock.Enter();
        std::vector<std::pair<u32, u32>> found;  // sequence, file id
        u32 base = 0;
        auto it = m_entries.find(Key(fileId, 0));
        if (it != m_entries.end())
            base = it->second.baseId;
        else if (m_byBase.count(fileId))
            base = fileId;
        if (base) {
            auto range = m_byBase.equal_range(base);
            for (auto b = range.first; b != range.second; ++b) {
                auto e = m_entries.find(b->second);
                if (e != m_entries.end() && e->second.stream == 0 && e->second.fileId != fileId)
                    found.emplace_back(e->second.sequence, e->second.fileId);
            }
        }
        m_lock.Leave();
        std::sort(found.begin(), found.end(), std::greater<>());
        if (found.empty())
            return false;
        if (first)
            *first = found[0].second;
        if (second && found.size() > 1)
            *second = found[1].second;
        return true;
    }

    bool Read(u32 id, u8 stream, u32 offset, u32 bytes, bool whole, void* dest, TArray<u8>* out,
              u32* bytesRead);
    bool Write(u32 baseId, u32 fileId, u8 stream, u32 size, bool compressed, u32 crc,
               const u8* stored, u32 storedBytes, u32 flags);
    bool Delete(u32 fileId, u32 flags);
    bool DoCommit(u32 flags);
    bool Pending() const {
        m_lock.Enter();
        const bool dirty = m_dirty;
        m_lock.Leave();
        return dirty;
    }
    bool DoTrim(KeepProc keep, void* keepParam, StopProc stop, void* stopParam);

    void RepairList(TArray<u32>* out) const {
        m_lock.Enter();
        out->Add(m_repairList.Ptr(), m_repairList.Count());
        m_lock.Leave();
    }

private:
    // Under m_lock: adds an entry to the indexes (the extents are the caller's).
    void Index(const ArchiveFileInfo& e) {
        m_entries[Key(e.fileId, e.stream)] = e;
        m_byBase.emplace(e.baseId, Key(e.fileId, e.stream));
    }
    void Unindex(const ArchiveFileInfo& e) {
        auto range = m_byBase.equal_range(e.baseId);
        for (auto b = range.first; b != range.second; ++b) {
            if (b->second == Key(e.fileId, e.stream)) {
                m_byBase.erase(b);
                break;
            }
        }
        m_entries.erase(Key(e.fileId, e.stream));
    }
    // Under m_lock: the entry's blocks stay in use until the next commit.
    void Release(const ArchiveFileInfo& e) {
        m_released.push_back(e.offset / ARCHIVE_BLOCK_BYTES);
        Unindex(e);
        m_dirty = true;
    }
    bool LoadTable(const Header& h, u64 fileBytes, ArchiveProgressProc progress, bool* repaired);
    void WriteAt(u64 offset, const void* data, u32 bytes) { m_file->WriteSync(offset, data, bytes); }

    TString<wchar> m_path;
    IFileAsync* m_file = nullptr;
    bool m_shared = false;
    mutable CCritSect m_lock;
    CLock m_io;
    Header m_header;
    u32 m_headerSlot = 0;  // the slot the committed header is in
    u64 m_fileBytes = 0;
    bool m_dirty = false;
    std::unordered_map<u64, ArchiveFileInfo> m_entries;
    std::unordered_multimap<u32, u64> m_byBase;
    CExtents m_extents;
    std::vector<u64> m_released;  // first blocks of runs to free at the next commit
    TArray<u32> m_repairList;
    std::map<u64, u32> m_reported;  // (key) -> sequence already reported as corrupt

public:
    bool ShouldReport(const ArchiveFileInfo& e) {
        m_lock.Enter();
        auto it = m_reported.find(Key(e.fileId, e.stream));
        const bool fresh = it == m_reported.end() || it->second != e.sequence;
        m_reported[Key(e.fileId, e.stream)] = e.sequence;
        m_lock.Leave();
        return fresh;
    }
};

// [Open] --------------------------------------------------------------------------------------
bool CArchiveImpl::LoadTable(const Header& h, u64 fileBytes, ArchiveProgressProc progress,
                             bool* repaired) {
    m_entries.clear();
    m_byBase.clear();
    m_extents.Clear();
    m_repairList.Clear();
    *repaired = false;
    if (!h.tableEntries && !h.tableStored) {
        if (progress)
            progress(0, 0);
        return true;
    }
    if (h.tableEntries > MAX_ENTRIES || h.tableOffset % ARCHIVE_BLOCK_BYTES ||
        h.tableOffset < u64(ARCHIVE_FIRST_DATA_BLOCK) * ARCHIVE_BLOCK_BYTES ||
        h.tableOffset > fileBytes || h.tableStored > fileBytes - h.tableOffset ||
        ArchiveStoredSize(u64(h.tableEntries) * ARCHIVE_ENTRY_BYTES) != h.tableStored)
        return false;
    TArray<u8> stored;
    stored.SetCount(h.tableStored);
    m_file->ReadSync(h.tableOffset, stored.Ptr(), h.tableStored);
    TArray<u8> table;
    if (!ArchiveVerifyStoredImage(stored.Ptr(), stored.Count(), &table, nullptr) ||
        table.Count() != h.tableEntries * ARCHIVE_ENTRY_BYTES)
        return false;
    m_extents.Add(h.tableOffset / ARCHIVE_BLOCK_BYTES, BlocksOf(h.tableStored));

    // Valid entries by offset (the older first at one offset); an entry that overlaps one kept
    // before it is dropped.
    std::vector<ArchiveFileInfo> entries;
    entries.reserve(h.tableEntries);
    for (u32 i = 0; i < h.tableEntries; ++i) {
        ArchiveFileInfo e;
        ReadEntry(table.Ptr() + u64(i) * ARCHIVE_ENTRY_BYTES, &e);
        const bool inside = e.offset <= fileBytes && e.storedSize <= fileBytes - e.offset;
        if (EntryShapeValid(e) && inside)
            entries.push_back(e);
        else {
            if (e.fileId)
                m_repairList.Add(e.fileId);
            *repaired = true;
        }
        if (progress && ((i & 255) == 255 || i + 1 == h.tableEntries))
            progress(i + 1, h.tableEntries);
    }
    std::sort(entries.begin(), entries.end(),
              [](const ArchiveFileInfo& a, const ArchiveFileInfo& b) {
                  return a.offset != b.offset ? a.offset < b.offset : a.sequence < b.sequence;
              });
    for (const ArchiveFileInfo& e : entries) {
        auto dup = m_entries.find(Key(e.fileId, e.stream));
        const bool overlaps = !m_extents.Add(e.offset / ARCHIVE_BLOCK_BYTES, BlocksOf(e.storedSize));
        if (overlaps) {
            m_repairList.Add(e.fileId);
            *repaired = true;
            continue;
        }
        if (dup != m_entries.end()) {
            // Two entries for one file: the newer stays; the other's blocks are free again.
            *repaired = true;
            if (dup->second.sequence >= e.sequence) {
                m_extents.Remove(e.offset / ARCHIVE_BLOCK_BYTES);
                continue;
            }
            m_extents.Remove(dup->second.offset / ARCHIVE_BLOCK_BYTES);
            Unindex(dup->second);
        }
        Index(e);
    }
    return true;
}

bool CArchiveImpl::OpenFile(const wchar* path, u32 programId, u32 mode, u32* error,
                            ArchiveProgressProc progress, u32* corruptionFlag) {
    m_path.Assign(path);
    m_shared = mode == ARCHIVE_OPEN_SHARED;
    const u32 flags = m_shared ? FILE_OPEN_READ | FILE_OPEN_LOCK_SHARED | FILE_OPEN_SHORT_READ
                               : FILE_OPEN_WRITE | FILE_OPEN_LOCK_PROCESS | FILE_OPEN_SHORT_READ;
    u64 size = 0;
    m_file = FileAsyncOpen(path, flags, m_shared ? FILE_OPEN_EXISTING : FILE_OPEN_ALWAYS, error,
                           &size);
    if (!m_file)
        return false;
    m_fileBytes = size;

    Header headers[2];
    bool valid[2] = {false, false};
    for (u32 slot = 0; slot < 2; ++slot) {
        const u64 at = u64(slot) * ARCHIVE_BLOCK_BYTES;
        if (size >= at + ARCHIVE_HEADER_BYTES) {
            u8 raw[ARCHIVE_HEADER_BYTES];
            m_file->ReadSync(at, raw, ARCHIVE_HEADER_BYTES);
            valid[slot] = ReadHeader(raw, &headers[slot]);
        }
    }
    if (!valid[0] && !valid[1] && size == 0) {
        // A new archive: an empty first generation.
        if (m_shared) {
            *error = FILE_ERROR_NOT_FOUND;
            return false;
        }
        m_header.programId = programId;
        m_header.generation = 1;
        u8 raw[ARCHIVE_HEADER_BYTES];
        WriteHeader(m_header, raw);
        WriteAt(0, raw, ARCHIVE_HEADER_BYTES);
        m_headerSlot = 0;
        m_fileBytes = ARCHIVE_HEADER_BYTES;
        return true;
    }
    for (u32 slot = 0; slot < 2; ++slot) {
        if (valid[slot] && programId && headers[slot].programId != programId) {
            LogWrite(LOG_ERROR, "Archive '%S' belongs to program %u, not %u", path,
                     headers[slot].programId, programId);
            *error = FILE_ERROR_ACCESS_DENIED;
            return false;
        }
    }
    // The newer valid copy first; the older one when the newer's table is damaged.
    u32 order[2] = {0, 1};
    if (valid[1] && (!valid[0] || headers[1].generation > headers[0].generation))
        std::swap(order[0], order[1]);
    bool loaded = false;
    bool repaired = !valid[0] || !valid[1];
    for (u32 i = 0; i < 2 && !loaded; ++i) {
        const u32 slot = order[i];
        if (!valid[slot])
            continue;
        bool dropped = false;
        loaded = LoadTable(headers[slot], size, progress, &dropped);
        if (loaded) {
            m_header = headers[slot];
            m_headerSlot = slot;
            repaired = repaired || dropped || i > 0;
        }
    }
    // Two copies exist once a second commit ran; a lone valid copy is a young archive.
    if (loaded && valid[order[0]] && !valid[order[0] ^ 1] && m_header.generation <= 1)
        repaired = !m_repairList.Empty();
    if (!loaded) {
        LogWrite(LOG_ERROR, "Archive '%S' has no readable file table; starting empty", path);
        m_entries.clear();
        m_byBase.clear();
        m_extents.Clear();
        m_header = Header{};
        m_header.programId = programId;
        m_header.generation = std::max(valid[0] ? headers[0].generation : 0,
                                       valid[1] ? headers[1].generation : 0);
        m_headerSlot = valid[0] ? 0 : 1;
        repaired = true;
        if (progress)
            progress(0, 0);
    }
    if (m_header.nextSequence == 0)
        m_header.nextSequence = 1;
    for (const auto& e : m_entries)
        if (e.second.sequence >= m_header.nextSequence)
            m_header.nextSequence = e.second.sequence + 1;
    if (repaired) {
        if (corruptionFlag)
            *corruptionFlag = 1;
        LogWrite(LOG_ERROR, "Archive '%S' was repaired: %u damaged entries dropped", path,
                 m_repairList.Count());
        m_dirty = true;
        if (!m_shared)
            DoCommit(0);
    }
    return true;
}

// [Read] --------------------------------------------------------------------------------------
bool CArchiveImpl::Read(u32 id, u8 stream, u32 offset, u32 bytes, bool whole, void* dest,
                        TArray<u8>* out, u32* bytesRead) {
    if (bytesRead)
        *bytesRead = 0;
    m_io.EnterRead();
    ArchiveFileInfo e;
    m_lock.Enter();
    const ArchiveFileInfo* found = Find(id, stream);
    if (found)
        e = *found;
    m_lock.Leave();
    if (!found) {
        m_io.LeaveRead();
        return false;
    }
    if (whole) {
        offset = 0;
        bytes = e.size;
    } else if (!bytes) {
        if (offset > e.size) {
            m_io.LeaveRead();
            return false;
        }
        bytes = e.size - offset;
    }
    if (u64(offset) + bytes > e.size) {
        m_io.LeaveRead();
        return false;
    }
    ArchiveDecodeFailure failure;
    u32 n = 0;
    ArchivePayloadSize(e.storedSize, &n);
    // Reported once the read lock is left: the report writes to an archive, maybe this one.
    struct {
        bool due = false;
        u32 reason, blockOffset, blockBytes, decodeOffset, decodeBytes;
        TArray<u8> block;
    } report;
    auto defer = [&](u32 reason, u32 blockOffset, u32 blockBytes, u32 decodeOffset,
                     u32 decodeBytes, const u8* block, u32 blockData) {
        report.due = ShouldReport(e);
        report.reason = reason;
        report.blockOffset = blockOffset;
        report.blockBytes = blockBytes;
        report.decodeOffset = decodeOffset;
        report.decodeBytes = decodeBytes;
        if (block && blockData)
            report.block.Add(block, blockData);
    };
    const bool compressed = (e.flags & ARCHIVE_ENTRY_COMPRESSED) != 0;
    u8* target = nullptr;
    if (!dest) {
        out->SetCount(bytes);
        target = out->Ptr();
    } else {
        target = static_cast<u8*>(dest);
    }
    bool ok = true;
    TArray<u8> stored;
    if (!compressed) {
        // Only the blocks that hold the range.
        const u32 firstBlock = offset / ARCHIVE_BLOCK_DATA_BYTES;
        const u32 endBlock = bytes ? (offset + bytes - 1) / ARCHIVE_BLOCK_DATA_BYTES + 1
                                   : firstBlock + 1;
        const u64 from = u64(firstBlock) * ARCHIVE_BLOCK_BYTES;
        const u64 to = std::min<u64>(u64(endBlock) * ARCHIVE_BLOCK_BYTES, e.storedSize);
        stored.SetCount(u32(to - from));
        m_file->ReadSync(e.offset + from, stored.Ptr(), stored.Count());
        for (u32 b = firstBlock; b < endBlock && ok; ++b) {
            const u64 dataAt = u64(b) * ARCHIVE_BLOCK_DATA_BYTES;
            const u32 len = u32(std::min<u64>(ARCHIVE_BLOCK_DATA_BYTES, n - dataAt));
            const u8* block = stored.Ptr() + (u64(b - firstBlock) * ARCHIVE_BLOCK_BYTES);
            if (Crc32c(0, block, len) != ArchiveGet32(block + len)) {
                ok = false;
                failure.reason = ARCHIVE_CORRUPT_CHECKSUM;
                failure.blockOffset = u32(u64(b) * ARCHIVE_BLOCK_BYTES + len + 4);
                failure.blockBytes = len + 4;
                defer(failure.reason, failure.blockOffset, failure.blockBytes, u32(dataAt), len,
                      block, len);
                break;
            }
            const u64 lo = std::max<u64>(dataAt, offset);
            const u64 hi = std::min<u64>(dataAt + len, u64(offset) + bytes);
            if (hi > lo)
                memcpy(target + (lo - offset), block + (lo - dataAt), size_t(hi - lo));
        }
        if (ok && whole && Crc32c(0, target, bytes) != e.crc) {
            ok = false;
            defer(ARCHIVE_CORRUPT_DECODE, e.storedSize, e.storedSize, 0, n, nullptr, 0);
        }
    } else {
        stored.SetCount(e.storedSize);
        m_file->ReadSync(e.offset, stored.Ptr(), e.storedSize);
        TArray<u8> payload;
        TArray<u8> plain;
        ok = ArchiveVerifyStoredImage(stored.Ptr(), stored.Count(), &payload, &failure) &&
             ArchiveDecodePayload(payload.Ptr(), payload.Count(), e.size, true, &plain, &failure,
                                  e.storedSize);
        if (ok && Crc32c(0, plain.Ptr(), plain.Count()) != e.crc) {
            ok = false;
            failure.reason = ARCHIVE_CORRUPT_DECODE;
            failure.blockOffset = e.storedSize;
        }
        if (ok) {
            if (bytes)
                memcpy(target, plain.Ptr() + offset, bytes);
        } else {
            const u8* block = nullptr;
            u32 blockData = 0;
            if (failure.reason == ARCHIVE_CORRUPT_CHECKSUM && failure.blockBytes >= 4) {
                block = stored.Ptr() + (failure.blockOffset - failure.blockBytes);
                blockData = failure.blockBytes - 4;
            }
            const u32 decodeOffset = failure.reason == ARCHIVE_CORRUPT_CHECKSUM
                                         ? failure.blockOffset / ARCHIVE_BLOCK_BYTES *
                                               ARCHIVE_BLOCK_DATA_BYTES
                                         : 0;
            defer(failure.reason, failure.blockOffset, failure.blockBytes, decodeOffset,
                  blockData ? blockData : n, block, blockData);
        }
    }
    m_io.LeaveRead();
    if (report.due)
        ArchiveReportCorruption(this, e, report.reason, report.blockOffset, report.blockBytes,
                                report.decodeOffset, report.decodeBytes, offset, bytes,
                                report.block.Ptr(), report.block.Count());
    if (!ok) {
        if (!dest)
            out->Clear();
        return false;
    }
    if (bytesRead)
        *bytesRead = bytes;
    return true;
}

// [Write] -------------------------------------------------------------------------------------
bool CArchiveImpl::Write(u32 baseId, u32 fileId, u8 stream, u32 size, bool compressed, u32 crc,
                         const u8* stored, u32 storedBytes, u32 flags) {
    if (m_shared || FileWritesDisallowed()) {
        LogWrite(LOG_ERROR, "Archive '%S': write of 0x%08x refused (shared access)", Path(),
                 fileId);
        return false;
    }
    ArchiveFileInfo e;
    e.baseId = baseId ? baseId : fileId;
    e.fileId = fileId;
    e.stream = stream;
    e.flags = compressed ? ARCHIVE_ENTRY_COMPRESSED : 0;
    e.storedSize = storedBytes;
    e.size = size;
    e.crc = crc;
    m_lock.Enter();
    const u64 first = m_extents.Allocate(BlocksOf(storedBytes));
    e.offset = first * ARCHIVE_BLOCK_BYTES;
    m_lock.Leave();
    // The blocks are ours alone: no committed entry refers to them.
    WriteAt(e.offset, stored, storedBytes);
    m_lock.Enter();
    e.sequence = m_header.nextSequence++;
    if (const ArchiveFileInfo* old = Find(fileId, stream); old && old->fileId == fileId)
        Release(*old);
    Index(e);
    m_dirty = true;
    m_fileBytes = std::max(m_fileBytes, e.offset + storedBytes);
    m_lock.Leave();
    if (flags & ARCHIVE_WRITE_COMMIT)
        return DoCommit(0);
    return true;
}

bool CArchiveImpl::Delete(u32 fileId, u32 flags) {
    if (m_shared || FileWritesDisallowed())
        return false;
    bool found = false;
    m_lock.Enter();
    for (u32 stream = 0; stream < 256; ++stream) {
        auto it = m_entries.find(Key(fileId, u8(stream)));
        if (it != m_entries.end()) {
            const ArchiveFileInfo e = it->second;
            Release(e);
            found = true;
        }
    }
    m_lock.Leave();
    if (found && (flags & ARCHIVE_WRITE_COMMIT))
        return DoCommit(0);
    return found;
}

bool CArchiveImpl::DoCommit(u32 flags) {
    if (m_shared)
        return false;
    m_lock.Enter();
    if (!m_dirty) {
        m_lock.Leave();
        return true;
    }
    const u32 count = u32(m_entries.size());
    TArray<u8> table;
    table.SetCount(count * ARCHIVE_ENTRY_BYTES);
    u32 at = 0;
    for (const auto& e : m_entries) {
        WriteEntry(e.second, table.Ptr() + at);
        at += ARCHIVE_ENTRY_BYTES;
    }
    TArray<u8> stored;
    stored.SetCount(u32(ArchiveStoredSize(table.Count())));
    if (table.Count())
        memcpy(stored.Ptr(), table.Ptr(), table.Count());
    u32 storedBytes = 0;
    ArchiveMakeStoredImage(table.Count(), table.Count(), stored.Count(), stored.Ptr(), &storedBytes,
                           nullptr);
    Header next = m_header;
    next.generation = m_header.generation + 1;
    next.tableEntries = count;
    next.tableStored = count ? storedBytes : 0;
    next.tableOffset = count ? m_extents.Allocate(BlocksOf(storedBytes)) * ARCHIVE_BLOCK_BYTES : 0;
    const u64 oldTable = m_header.tableStored ? m_header.tableOffset / ARCHIVE_BLOCK_BYTES : 0;
    std::vector<u64> released;
    released.swap(m_released);
    m_dirty = false;
    const u32 slot = m_headerSlot ^ 1;

    // New table, then the other header copy: the committed generation is untouched until the
    // header write, which is one sector.
    if (count)
        WriteAt(next.tableOffset, stored.Ptr(), storedBytes);
    if (flags & ARCHIVE_COMMIT_FLUSH)
        m_file->Flush();
    u8 raw[ARCHIVE_HEADER_BYTES];
    WriteHeader(next, raw);
    WriteAt(u64(slot) * ARCHIVE_BLOCK_BYTES, raw, ARCHIVE_HEADER_BYTES);
    if (flags & ARCHIVE_COMMIT_FLUSH)
        m_file->Flush();
    m_header = next;
    m_headerSlot = slot;
    if (count)
        m_fileBytes = std::max(m_fileBytes, next.tableOffset + storedBytes);
    m_fileBytes = std::max<u64>(m_fileBytes, u64(slot) * ARCHIVE_BLOCK_BYTES + ARCHIVE_HEADER_BYTES);
    m_lock.Leave();

    // Blocks the previous generation used become free once no read can still see them.
    m_io.EnterWrite();
    m_lock.Enter();
    if (oldTable)
        m_extents.Remove(oldTable);
    for (u64 first : released)
        m_extents.Remove(first);
    m_lock.Leave();
    m_io.LeaveWrite();
    return true;
}

bool CArchiveImpl::DoTrim(KeepProc keep, void* keepParam, StopProc stop, void* stopParam) {
    if (m_shared || FileWritesDisallowed())
        return false;
    // Drop what is not kept.
    TArray<ArchiveFileInfo> files;
    Files(&files);
    m_lock.Enter();
    for (const ArchiveFileInfo& e : files)
        if (keep && !keep(keepParam, e))
            Release(e);
    m_lock.Leave();
    if (!DoCommit(0))
        return false;
    // Move files from the end into free space lower down, one at a time, committing each move.
    for (;;) {
        if (stop && stop(stopParam))
            return true;
        m_lock.Enter();
        const ArchiveFileInfo* last = nullptr;
        for (const auto& e : m_entries)
            if (!last || e.second.offset > last->offset)
                last = &e.second;
        ArchiveFileInfo e;
        bool move = false;
        if (last) {
            e = *last;
            // Where a copy would go now.
            CExtents probe = m_extents;
            const u64 to = probe.Allocate(BlocksOf(e.storedSize));
            move = to < e.offset / ARCHIVE_BLOCK_BYTES;
        }
        m_lock.Leave();
        if (!move)
            break;
        TArray<u8> stored;
        stored.SetCount(e.storedSize);
        m_io.EnterRead();
        m_file->ReadSync(e.offset, stored.Ptr(), e.storedSize);
        m_io.LeaveRead();
        // Copied as stored: a damaged image stays damaged and is found by its reader.
        if (!Write(e.baseId, e.fileId, e.stream, e.size, (e.flags & ARCHIVE_ENTRY_COMPRESSED) != 0,
                   e.crc, stored.Ptr(), stored.Count(), 0))
            return false;
        m_lock.Enter();
        // Keep the moved file's age among its companions.
        auto it = m_entries.find(Key(e.fileId, e.stream));
        if (it != m_entries.end())
            it->second.sequence = e.sequence;
        m_lock.Leave();
        if (!DoCommit(0))
            return false;
    }
    // A commit may have put the table high up; once more so it lands low, then cut the file.
    m_lock.Enter();
    m_dirty = true;
    m_lock.Leave();
    DoCommit(0);
    m_lock.Enter();
    m_dirty = true;
    m_lock.Leave();
    DoCommit(0);
    m_lock.Enter();
    const u64 end = m_extents.End() * ARCHIVE_BLOCK_BYTES;
    m_lock.Leave();
    m_io.EnterWrite();
    m_file->CloseAsync(end, nullptr, nullptr);
    m_file->WaitAll();
    m_lock.Enter();
    m_fileBytes = end;
    m_lock.Leave();
    m_io.LeaveWrite();
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
CArchive* CArchive::Open(const wchar* path, u32 programId, u32 mode, u32* error,
                         ArchiveProgressProc progress, u32* corruptionFlag) {
    u32 ignored = 0;
    if (!error)
        error = &ignored;
    *error = FILE_ERROR_NONE;
    if (corruptionFlag)
        *corruptionFlag = 0;
    ASSERT_TEXT(path, "path");
    if (!path) {
        *error = FILE_ERROR_BAD_PATH;
        return nullptr;
    }
    ASSERT_TEXT(mode == ARCHIVE_OPEN_EXCLUSIVE || mode == ARCHIVE_OPEN_SHARED,
                "mode == ARCHIVE_OPEN_EXCLUSIVE || mode == ARCHIVE_OPEN_SHARED");
    if (mode != ARCHIVE_OPEN_EXCLUSIVE && mode != ARCHIVE_OPEN_SHARED) {
        *error = FILE_ERROR_BAD_PATH;
        return nullptr;
    }
    CArchiveImpl* archive = new CArchiveImpl;
    archive->AddRef();
    if (!archive->OpenFile(path, programId, mode, error, progress, corruptionFlag)) {
        if (!*error)
            *error = FILE_ERROR_BAD_PATH;
        archive->DecRef();
        return nullptr;
    }
    return archive;
}

#define IMPL static_cast<CArchiveImpl*>(this)
#define CIMPL static_cast<const CArchiveImpl*>(this)

const wchar* CArchive::GetPath() const { return CIMPL->Path(); }
u32 CArchive::GetProgramId() const { return CIMPL->ProgramId(); }
bool CArchive::IsShared() const { return CIMPL->Shared(); }
u64 CArchive::GetGeneration() const { return CIMPL->Generation(); }
u64 CArchive::GetFileBytes() const { return CIMPL->FileBytes(); }
bool CArchive::GetFileInfo(u32 id, u8 stream, ArchiveFileInfo* info) const {
    return CIMPL->Info(id, stream, info);
}
void CArchive::GetFiles(TArray<ArchiveFileInfo>* out) const {
    ASSERT(out);
    CIMPL->Files(out);
}
bool CArchive::GetCompanions(u32 fileId, u32* first, u32* second) const {
    return CIMPL->Companions(fileId, first, second);
}
bool CArchive::ReadFile(u32 id, u8 stream, TArray<u8>* out) {
    ASSERT(out);
    return IMPL->Read(id, stream, 0, 0, true, nullptr, out, nullptr);
}
bool CArchive::ReadRange(u32 id, u8 stream, u32 offset, u32 bytes, void* dest, TArray<u8>* out,
                         u32* bytesRead) {
    ASSERT(dest || out);
    return IMPL->Read(id, stream, offset, bytes, false, dest, out, bytesRead);
}
bool CArchive::WriteFile(u32 baseId, u32 fileId, u8 stream, const void* data, u32 bytes,
                         u32 flags) {
    ASSERT_TEXT(fileId, "fileId");
    ASSERT(data || !bytes);
    if (!fileId || (!data && bytes) || bytes > ARCHIVE_MAX_FILE_BYTES)
        return false;
    TArray<u8> stored;
    bool compressed = false;
    ArchiveEncodeStoredImage(data, bytes, &stored, &compressed);
    return IMPL->Write(baseId, fileId, stream, bytes, compressed, Crc32c(0, data, bytes),
                       stored.Ptr(), stored.Count(), flags);
}
bool CArchive::WriteStoredImage(u32 baseId, u32 fileId, u8 stream, u32 uncompressedBytes,
                                const void* stored, u32 storedBytes, u32 flags) {
    ASSERT_TEXT(fileId, "fileId");
    if (!fileId || !stored)
        return false;
    // The image is outside data: check it whole before it becomes an entry.
    u32 n = 0;
    if (!ArchivePayloadSize(storedBytes, &n))
        return false;
    const bool compressed = n != uncompressedBytes;
    TArray<u8> plain;
    ArchiveDecodeFailure failure;
    if (!ArchiveDecodeStoredImage(static_cast<const u8*>(stored), storedBytes, uncompressedBytes,
                                  compressed, &plain, &failure)) {
        LogWrite(LOG_ERROR, "Archive '%S': stored image of 0x%08x is invalid (reason %u)",
                 GetPath(), fileId, failure.reason);
        return false;
    }
    return IMPL->Write(baseId, fileId, stream, uncompressedBytes, compressed,
                       Crc32c(0, plain.Ptr(), plain.Count()), static_cast<const u8*>(stored),
                       storedBytes, flags);
}
bool CArchive::DeleteFile(u32 fileId, u32 flags) { return IMPL->Delete(fileId, flags); }
bool CArchive::Commit(u32 flags) { return IMPL->DoCommit(flags); }
bool CArchive::HasPendingChanges() const { return CIMPL->Pending(); }
bool CArchive::Trim(KeepProc keep, void* keepParam, StopProc stop, void* stopParam) {
    return IMPL->DoTrim(keep, keepParam, stop, stopParam);
}
void CArchive::GetRepairList(TArray<u32>* out) const {
    ASSERT(out);
    CIMPL->RepairList(out);
}
