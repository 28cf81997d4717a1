// The chunked asynchronous file store over asynchronous chunk files.
//
// [op]      CChunkOp: one caller operation, reported when its last piece is done
// [store]   CFileAsyncChunked: cutting ranges, the chunk table, the lock file, the size
// [entry]   FileAsyncChunkedOpen
//
// Locks: m_lock guards the operations in flight and the last range; m_chunkLock the chunk table
// and the cached size. A chunk file stays open while an operation uses it (its use count) and is
// flushed and closed by the last one, outside both locks. A sequence or close step counts the
// operations in flight before it and reports when the last of them has reported.
#include "Core/Platform/ChunkStore.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Collections/Dictionary.h"
#include "Core/Collections/Set.h"
#include "Core/Platform/Error.h"
#include "Core/Platform/File.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Platform.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/Thread.h"
#include "Core/Platform/ThreadPool.h"
#include "Core/Platform/Time.h"

#include <cstring>

namespace {

constexpr u32 UNKNOWN_COUNT = 0xFFFFFFFF;
constexpr u32 POLL_MS = 1;
// Chunk files: read, write and write-through, and a read at their end is no error.
constexpr u32 CHUNK_OPEN_FLAGS =
    FILE_OPEN_READ | FILE_OPEN_WRITE | FILE_OPEN_WRITE_THROUGH | FILE_OPEN_SHORT_READ;

u32 s_nextOpId = 0;  // process-wide ids of chunked operations (atomic)

u32 NextOpId() {
    for (;;) {
        u32 id = AtomicIncrement(&s_nextOpId);
        if (id)
            return id;
    }
}

class CFileAsyncChunked;

enum EChunkOpKind : u32 { KIND_READ, KIND_WRITE, KIND_SEQUENCE, KIND_CLOSE };

struct ChunkEntry {
    IFileAsync* file = nullptr;
    u64 size = 0;      // at open, grown by the writes queued since
    u32 uses = 0;
    bool written = false;
    bool opening = false;
    bool closing = false;
};

// A range's part in one chunk.
struct Piece {
    u32 chunk;
    IFileAsync* file;  // null: the chunk does not exist (reads only)
    u64 offset;        // within the chunk
    u32 bytes;
    u32 position;      // within the caller's buffer
    u32 readBytes;     // what the chunk holds of it
};

// =============================================================================================
// [op]
// =============================================================================================
class CChunkOp final : public IFileAsyncNotify {
public:
    CChunkOp(CFileAsyncChunked* store, u32 kind, u64 offset, u32 bytes, IFileAsyncNotify* notify)
        : m_store(store), m_kind(kind), m_offset(offset), m_bytes(bytes), m_notify(notify) {}
    ~CChunkOp() { ASSERT_TEXT(!m_isInSet, "!m_isInSet"); }

    void OnRead(IFileAsync*, u32, u64, u32 bytes, void*) override {
        ASSERT_TEXT(m_expectedReadLen != 0xFFFFFFFF, "m_expectedReadLen != MAX_UNSIGNED");
        AtomicAdd(&m_bytesDone, bytes);
        Arrive();
    }
    void OnWrite(IFileAsync*, u32, u64, u32 bytes, void*) override {
        AtomicAdd(&m_bytesDone, bytes);
        Arrive();
    }
    void OnCloseAsync(IFileAsync*, u32, u64) override {}
    void OnSequence(IFileAsync*, u32) override { Arrive(); }

    // One piece (or the issuer's guard) is done; the last one reports.
    void Arrive();
    // The guard of the issuing thread, dropped once every piece is issued; when it is the last,
    // the report goes to a File-pool thread like every other.
    void ArriveIssuer();
    void Report();

    CFileAsyncChunked* const m_store;
    const u32 m_kind;
    const u64 m_offset;
    const u32 m_bytes;
    IFileAsyncNotify* const m_notify;
    u8* m_readBuffer = nullptr;
    TArray<CChunkOp*> m_waiters;  // sequences and close steps queued after it (store's m_lock)
    const u8* m_writeBuffer = nullptr;
    u32 m_running = 1;  // pieces still running plus the issuer's guard (atomic)
    u32 m_id = 0;
    u32 m_expectedReadLen = 0xFFFFFFFF;
    u32 m_bytesDone = 0;  // atomic
    u32 m_readReported = 0;  // the part of the range inside the store
    bool m_isInSet = false;
    TArray<u32> m_chunks;  // the chunks it uses
};

// A chunk file's entry; `opening` while its first user opens it and `closing` while its last
// user flushes and closes it, both outside the table's lock (other users wait for either).

// =============================================================================================
// [store]
// =============================================================================================
class CFileAsyncChunked final : public IFileAsyncChunked {
public:
    CFileAsyncChunked(const wchar* root, u32 chunkBytes, u32 chunksPerDirectory)
        : m_chunks(8), m_ops(8), m_chunkBytes(chunkBytes), m_chunksPerDirectory(chunksPerDirectory) {
        StrCopy(m_root, root, arrsize(m_root));
        // No trailing separator: the names below add their own.
        u32 len = StrLen(m_root);
        while (len > 1 && (m_root[len - 1] == u'\\' || m_root[len - 1] == u'/'))
            m_root[--len] = 0;
    }

    ~CFileAsyncChunked() override {
        m_lock.Enter();
        const u32 inFlight = m_ops.Count();
        m_lock.Leave();
        ASSERT_TEXT(!inFlight, "Cannot destroy CFileAsyncChunked with file operations in flight");
        CloseLockFile();
        m_ops.Clear();
        m_chunkLock.Enter();
        ASSERT_TEXT(m_chunks.Count() == 0, "m_count == 0");
        for (auto& entry : m_chunks)
            entry.value.file->Close();
        m_chunks.Clear();
        m_chunkLock.Leave();
    }

    // IFileAsync
    using IFileAsync::Close;
    using IFileAsync::CloseAsync;
    u64 GetLastWriteTime() override {
        ASSERT_TEXT(false, "GetLastWriteTime not supported in CFileAsyncChunked");
        return 0;
    }
    void SetLastWriteTime(u64) override {
        ASSERT_TEXT(false, "SetLastWriteTime not supported in CFileAsyncChunked");
    }
    void Close(u64 truncateSize) override {
        ASSERT_TEXT(truncateSize == MAX_QWORD,
                    "Non-MAX_QWORD truncation not supported in CFileAsyncChunked");
        WaitAll();
        delete this;
    }
    void ReadSync(u64 offset, void* buffer, u32 bytes) override;
    void WriteSync(u64 offset, const void* buffer, u32 bytes) override;
    void Read(u64 offset, void* buffer, u32 bytes, IFileAsyncNotify* notify, u32* ioId) override;
    void Write(u64 offset, const void* buffer, u32 bytes, IFileAsyncNotify* notify,
               u32* ioId) override;
    void InsertSequence(IFileAsyncNotify* notify, u32* ioId) override;
    void CloseAsync(u64 truncateSize, IFileAsyncNotify* notify, u32* ioId) override;
    bool Wait(u32 ioId, u32 timeoutMs) override;
    void WaitAll() override;
    void Flush() override {}

    // IFileAsyncChunked
    bool OpenLockFile(u32* error) override;
    void CloseLockFile() override;
    u64 GetSize() override;
    u32 GetChunkCount() override {
        GetSize();
        m_chunkLock.Enter();
        const u32 count = m_chunkCount;
        m_chunkLock.Leave();
        return count;
    }

    u32 TakeOpenError() override { return AtomicExchange(&m_openError, FILE_ERROR_NONE); }

    void OpDone(CChunkOp* op);

private:
    void DirectoryPath(u32 chunk, wchar* dst, u32 chars) const {
        StrPrintf(dst, chars, u"%s\\%u-%u-%u", m_root, chunk / m_chunksPerDirectory,
                  m_chunkBytes >> 20, m_chunksPerDirectory);
    }
    void ChunkPath(u32 chunk, wchar* dst, u32 chars) const {
        wchar dir[FILE_MAX_PATH];
        DirectoryPath(chunk, dir, arrsize(dir));
        StrPrintf(dst, chars, u"%s\\%u.dat", dir, chunk);
    }
    // storeSize, when given, receives the store's size as the range was cut.
    u32 Cut(u64 offset, u32 bytes, bool create, TArray<Piece>& pieces, u64* storeSize = nullptr);
    void ReleaseChunks(const TArray<u32>& chunks);
    void AddToSet(CChunkOp* op, bool remember);
    void OpenFailed(u32 error, u64 offset, bool write);
    // An operation that moves nothing: reported, in order, with 0 bytes.
    void QueueFailed(u32 kind, u64 offset, u32 bytes, void* buffer, IFileAsyncNotify* notify,
                     u32* ioId);
    // A sequence over every chunk file in use; reports at once when there is none.
    void QueueBarrier(u32 kind, IFileAsyncNotify* notify, u32* ioId);

    CCritSect m_lock;       // m_ops, the last range
    CCritSect m_chunkLock;  // m_chunks, m_size, m_chunkCount, m_lockFile
    TDictionary<u32, ChunkEntry> m_chunks;
    TSet<CChunkOp*> m_ops;
    wchar m_root[FILE_MAX_PATH];
    const u32 m_chunkBytes;
    const u32 m_chunksPerDirectory;
    IFileAsync* m_lockFile = nullptr;
    u64 m_size = MAX_QWORD;
    u32 m_chunkCount = UNKNOWN_COUNT;
    u64 m_lastOffset = MAX_QWORD;
    u32 m_lastBytes = 0xFFFFFFFF;
    u32 m_openError = FILE_ERROR_NONE;  // atomic
};

void CChunkOp::Arrive() {
    if (AtomicDecrement(&m_running) == 0)
        Report();
}

void CChunkOp::ArriveIssuer() {
    if (AtomicDecrement(&m_running) == 0)
        ThreadPoolQueue(THREAD_POOL_FILE, [](void* op) { static_cast<CChunkOp*>(op)->Report(); },
                        this);
}

void CChunkOp::Report() {
    if (m_notify) {
        switch (m_kind) {
            case KIND_READ:
                m_notify->OnRead(m_store, m_id, m_offset, m_readReported, m_readBuffer);
                break;
            case KIND_WRITE:
                m_notify->OnWrite(m_store, m_id, m_offset, m_bytesDone,
                                  const_cast<u8*>(m_writeBuffer));
                break;
            case KIND_SEQUENCE:
                m_notify->OnSequence(m_store, m_id);
                break;
            case KIND_CLOSE:
                m_notify->OnCloseAsync(m_store, m_id, MAX_QWORD);
                break;
            default:
                break;
        }
    }
    m_store->OpDone(this);
}

// Under nothing. Fills `pieces`; on an open failure the pieces made so far are in it too (the
// caller releases them) and nothing of the store has changed.
u32 CFileAsyncChunked::Cut(u64 offset, u32 bytes, bool create, TArray<Piece>& pieces,
                           u64* storeSize) {
    const u64 first = offset / m_chunkBytes;
    const u64 last = (offset + bytes) / m_chunkBytes;
    ASSERT_TEXT(last < 0x80000000ull, "chunk index within range");
    if (last >= 0x80000000ull)
        return FILE_ERROR_BAD_PATH;
    u32 error = FILE_ERROR_NONE;
    m_chunkLock.Enter();
    if (storeSize)
        *storeSize = m_size;
    u32 position = 0;
    for (u64 chunk = first; chunk <= last; ++chunk) {
        const u64 pieceOffset = chunk == first ? offset % m_chunkBytes : 0;
        u32 pieceBytes;
        if (first == last)
            pieceBytes = bytes;
        else if (chunk == first)
            pieceBytes = u32(m_chunkBytes - pieceOffset);
        else if (chunk == last)
            pieceBytes = u32(offset + bytes - last * m_chunkBytes);
        else
            pieceBytes = m_chunkBytes;
        ChunkEntry* entry = m_chunks.Find(u32(chunk));
        // Another user is opening it, or its last user is flushing and closing it (the file has
        // to be gone before it can be opened again: the chunk files share nothing).
        while (entry && (entry->opening || entry->closing)) {
            m_chunkLock.Leave();
            ThreadSleep(POLL_MS);
            m_chunkLock.Enter();
            entry = m_chunks.Find(u32(chunk));
        }
        if (!entry) {
            // Opened outside the lock; the entry holds the place meanwhile.
            ChunkEntry placeholder;
            placeholder.opening = true;
            m_chunks.Add(u32(chunk), placeholder);
            m_chunkLock.Leave();
            wchar path[FILE_MAX_PATH];
            ChunkPath(u32(chunk), path, arrsize(path));
            u64 size = 0;
            u32 openError = FILE_ERROR_NONE;
            IFileAsync* file = nullptr;
            if (create) {
                wchar dir[FILE_MAX_PATH];
                DirectoryPath(u32(chunk), dir, arrsize(dir));
                FileCreateDirectoryTree(dir, false);
                file = FileAsyncOpen(path, CHUNK_OPEN_FLAGS, FILE_OPEN_ALWAYS, &openError, &size);
            } else {
                file = FileAsyncOpen(path, CHUNK_OPEN_FLAGS, FILE_OPEN_EXISTING, &openError, &size);
            }
            m_chunkLock.Enter();
            entry = m_chunks.Find(u32(chunk));
            ASSERT(entry && entry->opening);
            if (!file) {
                m_chunks.Remove(u32(chunk));
                entry = nullptr;
                if (!(openError == FILE_ERROR_NOT_FOUND && !create)) {
                    LogWrite(LOG_ERROR, "FileAsyncChunked: chunk '%S' cannot be opened (%u)",
                             path, openError);
                    error = openError ? openError : FILE_ERROR_BAD_PATH;
                    break;
                }
            } else {
                entry->file = file;
                entry->size = size;
                entry->opening = false;
            }
        }
        if (entry)
            ++entry->uses;
        pieces.Add({u32(chunk), entry ? entry->file : nullptr, pieceOffset, pieceBytes, position,
                    0});
        position += pieceBytes;
    }
    if (!error) {
        for (Piece& piece : pieces) {
            ChunkEntry* entry = piece.file ? m_chunks.Find(piece.chunk) : nullptr;
            if (!entry)
                continue;
            if (create) {
                entry->written = true;
                if (piece.bytes && piece.offset + piece.bytes > entry->size)
                    entry->size = piece.offset + piece.bytes;
            }
            if (entry->size > piece.offset)
                piece.readBytes = entry->size - piece.offset < piece.bytes
                                      ? u32(entry->size - piece.offset)
                                      : piece.bytes;
        }
        // The size stays known: a write moves the end, and the chunk it ends in (an empty one
        // on a boundary) is created.
        if (create && m_size != MAX_QWORD) {
            if (bytes && offset + bytes > m_size)
                m_size = offset + bytes;
            if (last + 1 > m_chunkCount) {
                if (!bytes && last * m_chunkBytes > m_size)
                    m_size = last * m_chunkBytes;
                m_chunkCount = u32(last + 1);
            }
        }
    }
    m_chunkLock.Leave();
    return error;
}

// The flush and close of a chunk file run outside the table's lock, so that no other operation
// of the store waits behind a disk flush; the entry stays (closing) until the file is gone.
void CFileAsyncChunked::ReleaseChunks(const TArray<u32>& chunks) {
    TArray<u32> closing;
    TArray<IFileAsync*> files;
    TArray<bool> written;
    m_chunkLock.Enter();
    for (u32 chunk : chunks) {
        ChunkEntry* entry = m_chunks.Find(chunk);
        ASSERT(entry && entry->uses && !entry->closing);
        if (!entry || !entry->uses || entry->closing)
            continue;
        if (--entry->uses)
            continue;
        entry->closing = true;
        closing.Add(chunk);
        files.Add(entry->file);
        written.Add(entry->written);
    }
    m_chunkLock.Leave();
    if (!closing.Count())
        return;
    for (u32 i = 0; i < files.Count(); ++i) {
        if (written[i])
            files[i]->Flush();
        files[i]->Close();
    }
    m_chunkLock.Enter();
    for (u32 chunk : closing)
        m_chunks.Remove(chunk);
    m_chunkLock.Leave();
}

TArray<u32> ChunksOf(const TArray<Piece>& pieces) {
    TArray<u32> chunks;
    for (const Piece& piece : pieces) {
        if (piece.file)
            chunks.Add(piece.chunk);
    }
    return chunks;
}

void CFileAsyncChunked::AddToSet(CChunkOp* op, bool remember) {
    m_lock.Enter();
    ASSERT_TEXT(!op->m_isInSet, "m_isInSet != isInSet");
    op->m_isInSet = true;
    m_ops.Add(op);
    if (remember) {
        m_lastOffset = op->m_offset;
        m_lastBytes = op->m_bytes;
    }
    m_lock.Leave();
}

void CFileAsyncChunked::OpDone(CChunkOp* op) {
    ReleaseChunks(op->m_chunks);
    m_lock.Enter();
    ASSERT_TEXT(op->m_isInSet, "m_isInSet != isInSet");
    op->m_isInSet = false;
    m_ops.Remove(op);
    TArray<CChunkOp*> waiters = static_cast<TArray<CChunkOp*>&&>(op->m_waiters);
    m_lock.Leave();
    delete op;
    // Only now, with this report returned, may a sequence or close step behind it report.
    for (CChunkOp* waiter : waiters)
        waiter->Arrive();
}

// A chunk file that cannot be opened fails the operation with the open's error; the caller
// collects it with TakeOpenError.
void CFileAsyncChunked::OpenFailed(u32 error, u64 offset, bool write) {
    LogWrite(LOG_ERROR, "FileAsyncChunked: %s at %llu in '%S' failed (%u)",
             write ? "write" : "read", offset, m_root, error);
    AtomicExchange(&m_openError, error);
}

void CFileAsyncChunked::QueueFailed(u32 kind, u64 offset, u32 bytes, void* buffer,
                                    IFileAsyncNotify* notify, u32* ioId) {
    CChunkOp* op = new CChunkOp(this, kind, offset, bytes, notify);
    op->m_readBuffer = static_cast<u8*>(buffer);
    op->m_writeBuffer = static_cast<const u8*>(buffer);
    op->m_expectedReadLen = 0;
    op->m_id = NextOpId();
    if (ioId)
        *ioId = op->m_id;
    AddToSet(op, true);
    op->ArriveIssuer();
}

void CFileAsyncChunked::Read(u64 offset, void* buffer, u32 bytes, IFileAsyncNotify* notify,
                             u32* ioId) {
    TArray<Piece> pieces;
    u64 storeSize = 0;
    const u32 error = Cut(offset, bytes, false, pieces, &storeSize);
    if (error) {
        ReleaseChunks(ChunksOf(pieces));
        OpenFailed(error, offset, false);
        QueueFailed(KIND_READ, offset, bytes, buffer, notify, ioId);
        return;
    }
    CChunkOp* op = new CChunkOp(this, KIND_READ, offset, bytes, notify);
    op->m_readBuffer = static_cast<u8*>(buffer);
    op->m_chunks = ChunksOf(pieces);
    op->m_id = NextOpId();
    if (ioId)
        *ioId = op->m_id;
    AddToSet(op, true);
    // The part inside the store is reported; holes in it (chunks missing or shorter than the
    // store's later data) read as zeros. Past the store's end nothing is touched.
    const u32 inside = offset >= storeSize ? 0
                       : storeSize - offset < bytes ? u32(storeSize - offset)
                                                    : bytes;
    u32 expected = 0;
    for (const Piece& piece : pieces) {
        expected += piece.readBytes;
        const u32 from = piece.position + piece.readBytes;
        const u32 to = piece.position + piece.bytes < inside ? piece.position + piece.bytes : inside;
        if (from < to)
            memset(op->m_readBuffer + from, 0, to - from);
    }
    op->m_expectedReadLen = expected;
    op->m_readReported = inside;
    for (const Piece& piece : pieces) {
        if (piece.readBytes)
            AtomicIncrement(&op->m_running);
    }
    for (const Piece& piece : pieces) {
        if (piece.readBytes)
            piece.file->Read(piece.offset, op->m_readBuffer + piece.position, piece.readBytes, op,
                             nullptr);
    }
    op->ArriveIssuer();
}

void CFileAsyncChunked::Write(u64 offset, const void* buffer, u32 bytes, IFileAsyncNotify* notify,
                              u32* ioId) {
    TArray<Piece> pieces;
    const u32 error = Cut(offset, bytes, true, pieces);
    if (error) {
        ReleaseChunks(ChunksOf(pieces));
        OpenFailed(error, offset, true);
        QueueFailed(KIND_WRITE, offset, bytes, const_cast<void*>(buffer), notify, ioId);
        return;
    }
    CChunkOp* op = new CChunkOp(this, KIND_WRITE, offset, bytes, notify);
    op->m_writeBuffer = static_cast<const u8*>(buffer);
    op->m_chunks = ChunksOf(pieces);
    op->m_id = NextOpId();
    if (ioId)
        *ioId = op->m_id;
    AddToSet(op, true);
    for (u32 i = 0; i < pieces.Count(); ++i)
        AtomicIncrement(&op->m_running);
    for (const Piece& piece : pieces)
        piece.file->Write(piece.offset, op->m_writeBuffer + piece.position, piece.bytes, op,
                          nullptr);
    op->ArriveIssuer();
}

// A sequence or close step waits for every operation queued before it to be reported (each
// one's pieces are done before it reports); with none in flight it reports at once.
void CFileAsyncChunked::QueueBarrier(u32 kind, IFileAsyncNotify* notify, u32* ioId) {
    const u32 id = NextOpId();
    if (ioId)
        *ioId = id;
    CChunkOp* op = new CChunkOp(this, kind, 0, 0, notify);
    op->m_id = id;
    m_lock.Enter();
    const bool alone = !m_ops.Count();
    if (!alone) {
        for (auto& entry : m_ops) {
            entry.key->m_waiters.Add(op);
            AtomicIncrement(&op->m_running);
        }
        op->m_isInSet = true;
        m_ops.Add(op);
    }
    m_lock.Leave();
    if (alone) {
        delete op;
        if (notify && kind == KIND_SEQUENCE)
            notify->OnSequence(this, id);
        else if (notify)
            notify->OnCloseAsync(this, id, MAX_QWORD);
        return;
    }
    op->ArriveIssuer();
}

void CFileAsyncChunked::InsertSequence(IFileAsyncNotify* notify, u32* ioId) {
    ASSERT_TEXT(notify, "Inserting sequence without notify interface makes no sense");
    QueueBarrier(KIND_SEQUENCE, notify, ioId);
}

void CFileAsyncChunked::CloseAsync(u64 truncateSize, IFileAsyncNotify* notify, u32* ioId) {
    ASSERT_TEXT(truncateSize == MAX_QWORD,
                "Non-MAX_QWORD truncation not supported in CFileAsyncChunked");
    QueueBarrier(KIND_CLOSE, notify, ioId);
}

void CFileAsyncChunked::ReadSync(u64 offset, void* buffer, u32 bytes) {
    TArray<Piece> pieces;
    const u32 error = Cut(offset, bytes, false, pieces);
    if (!error) {
        u8* out = static_cast<u8*>(buffer);
        for (const Piece& piece : pieces) {
            if (piece.readBytes)
                piece.file->ReadSync(piece.offset, out + piece.position, piece.readBytes);
            if (piece.readBytes < piece.bytes)
                memset(out + piece.position + piece.readBytes, 0, piece.bytes - piece.readBytes);
        }
    }
    ReleaseChunks(ChunksOf(pieces));
    if (error) {
        memset(buffer, 0, bytes);
        OpenFailed(error, offset, false);
    }
}

void CFileAsyncChunked::WriteSync(u64 offset, const void* buffer, u32 bytes) {
    TArray<Piece> pieces;
    const u32 error = Cut(offset, bytes, true, pieces);
    if (!error) {
        const u8* in = static_cast<const u8*>(buffer);
        for (const Piece& piece : pieces)
            piece.file->WriteSync(piece.offset, in + piece.position, piece.bytes);
    }
    ReleaseChunks(ChunksOf(pieces));
    if (error)
        OpenFailed(error, offset, true);
}

bool CFileAsyncChunked::Wait(u32 ioId, u32 timeoutMs) {
    ThreadAssertCanWait();
    const u32 start = TimeGetTime();
    for (;;) {
        bool inFlight = false;
        m_lock.Enter();
        for (auto& entry : m_ops) {
            if (entry.key->m_id == ioId) {
                inFlight = true;
                break;
            }
        }
        m_lock.Leave();
        if (!inFlight)
            return true;
        if (timeoutMs != SYNC_INFINITE && u32(TimeGetTime() - start) >= timeoutMs)
            return false;
        ThreadSleep(POLL_MS);
    }
}

void CFileAsyncChunked::WaitAll() {
    for (;;) {
        m_lock.Enter();
        const u32 inFlight = m_ops.Count();
        m_lock.Leave();
        if (!inFlight)
            return;
        ThreadSleep(POLL_MS);
    }
}

bool CFileAsyncChunked::OpenLockFile(u32* error) {
    if (error)
        *error = FILE_ERROR_NONE;
    m_chunkLock.Enter();
    if (m_lockFile) {
        m_chunkLock.Leave();
        return true;
    }
    FileCreateDirectoryTree(m_root, false);
    wchar path[FILE_MAX_PATH];
    StrPrintf(path, arrsize(path), u"%s\\Lock.dat", m_root);
    u32 openError = FILE_ERROR_NONE;
    m_lockFile = FileAsyncOpen(path, FILE_OPEN_READ | FILE_OPEN_WRITE | FILE_OPEN_LOCK_PROCESS,
                               FILE_OPEN_CREATE_ALWAYS, &openError, nullptr);
    const bool opened = m_lockFile != nullptr;
    m_chunkLock.Leave();
    if (!opened && error)
        *error = openError ? openError : FILE_ERROR_BAD_PATH;
    return opened;
}

void CFileAsyncChunked::CloseLockFile() {
    m_chunkLock.Enter();
    IFileAsync* file = m_lockFile;
    m_lockFile = nullptr;
    m_chunkLock.Leave();
    if (file)
        file->Close();
}

// The directory indexes of one layout ("<index>-<S in MB>-<D>") under the root.
class CDirectoryScan final : public IFileFindNotify {
public:
    CDirectoryScan(u32 megabytes, u32 perDirectory)
        : m_megabytes(megabytes), m_perDirectory(perDirectory) {}
    void OnFileFound(u32 type, u64, u64, const wchar* path) override {
        if (!(type & FILE_TYPE_DIRECTORY))
            return;
        const wchar* name = path;
        for (const wchar* c = path; *c; ++c) {
            if (*c == u'\\' || *c == u'/')
                name = c + 1;
        }
        u64 index = 0;
        const wchar* c = name;
        for (; *c >= u'0' && *c <= u'9' && index < 0x100000000ull; ++c)
            index = index * 10 + u32(*c - u'0');
        if (c == name || index >= 0x100000000ull ||
            u64(index) * m_perDirectory >= 0x80000000ull)
            return;
        wchar expect[64];
        StrPrintf(expect, arrsize(expect), u"%u-%u-%u", u32(index), m_megabytes, m_perDirectory);
        if (StrCmp(name, expect) == 0)
            m_dirs.Add(u32(index));
    }
    TArray<u32> m_dirs;

private:
    const u32 m_megabytes;
    const u32 m_perDirectory;
};

u64 CFileAsyncChunked::GetSize() {
    m_chunkLock.Enter();
    if (m_size != MAX_QWORD) {
        const u64 size = m_size;
        m_chunkLock.Leave();
        return size;
    }
    // Every directory of this layout counts, also behind missing ones: a sparse store keeps what
    // was written far out.
    wchar path[FILE_MAX_PATH];
    StrPrintf(path, arrsize(path), u"%s\\*-%u-%u", m_root, m_chunkBytes >> 20,
              m_chunksPerDirectory);
    CDirectoryScan scan(m_chunkBytes >> 20, m_chunksPerDirectory);
    FileFindFiles(path, FILE_FIND_DIRECTORIES, &scan);
    m_size = 0;
    m_chunkCount = 0;
    bool found = false;
    while (!found && scan.m_dirs.Count()) {
        u32 best = 0;
        for (u32 i = 1; i < scan.m_dirs.Count(); ++i) {
            if (scan.m_dirs[i] > scan.m_dirs[best])
                best = i;
        }
        const u64 first = u64(scan.m_dirs[best]) * m_chunksPerDirectory;
        scan.m_dirs.DeleteUnordered(best);
        for (u64 chunk = first + m_chunksPerDirectory; chunk-- > first;) {
            if (chunk >= 0x80000000ull)
                continue;
            ChunkPath(u32(chunk), path, arrsize(path));
            if (FileIsFile(path)) {
                m_size = chunk * m_chunkBytes + FileGetSize(path);
                m_chunkCount = u32(chunk) + 1;
                found = true;
                break;
            }
        }
    }
    const u64 size = m_size;
    m_chunkLock.Leave();
    return size;
}

}  // namespace

// =============================================================================================
// [entry]
// =============================================================================================
IFileAsyncChunked* FileAsyncChunkedOpen(const wchar* path, u32 chunkBytes, u32 chunksPerDirectory,
                                        u32* error, u64* size) {
    PlatformInit();
    if (error)
        *error = FILE_ERROR_NONE;
    if (size)
        *size = 0;
    ASSERT(path);
    ASSERT(chunkBytes);
    ASSERT(chunksPerDirectory);
    wchar full[FILE_MAX_PATH];
    if (!path || !chunkBytes || !chunksPerDirectory || !PathGetFullPath(path, arrsize(full), full) ||
        !full[0]) {
        if (error)
            *error = FILE_ERROR_BAD_PATH;
        return nullptr;
    }
    CFileAsyncChunked* store = new CFileAsyncChunked(full, chunkBytes, chunksPerDirectory);
    u32 lockError = FILE_ERROR_NONE;
    if (!store->OpenLockFile(&lockError)) {
        store->Close();
        if (error)
            *error = lockError;
        return nullptr;
    }
    // Known from now on: reads are clamped to it.
    const u64 storeSize = store->GetSize();
    if (size)
        *size = storeSize;
    return store;
}
