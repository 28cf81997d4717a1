// Services/Archive3/ArchiveFileLayer.cpp
// The archive part of the file layer: main archive, shared access, corruption reports, archive
// entries as file objects, and the routing of archive file names.
#include "Services/Archive3/Archive.h"
#include "Services/Archive3/MultiArchive.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/AsyncFile.h"
#include "Core/Platform/File.h"
#include "Core/Platform/FileObj.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/Time.h"
#include "Services/Archive3/ArchiveInternal.h"
#include "Services/File3/ArchiveName.h"
#include "Services/File3/FileLayer.h"

#include <atomic>
#include <cstring>

namespace {

CCritSect s_layerLock;
CArchive* s_main = nullptr;
std::atomic<u32> s_shared{0};
std::atomic<FileArchiveCorruptCallback> s_corruptCallback{nullptr};
std::atomic<IArchiveCorruptionSink*> s_sink{nullptr};
std::atomic<ArchiveRouteProc> s_routeProc{nullptr};
std::atomic<u32> s_xidCounter{0};
CCritSect s_reportLock;

// Appends bytes to a disk file (creating it), or replaces it.
void WriteDiskFile(const wchar* path, const void* data, u32 bytes, bool append) {
    u32 error = 0;
    u64 size = 0;
    IFileAsync* file = FileAsyncOpen(path, FILE_OPEN_WRITE,
                                     append ? FILE_OPEN_ALWAYS : FILE_OPEN_CREATE_ALWAYS, &error,
                                     &size);
    if (!file) {
        LogWrite(LOG_ERROR, "Unable to write '%S' (%u)", path, error);
        return;
    }
    if (bytes)
        file->WriteSync(append ? size : 0, data, bytes);
    file->Close();
}

// ---------------------------------------------------------------------------------------------
// An archive entry as a file object: the contents are read on first use and kept in a counted
// buffer, so readers holding an old buffer keep it across a write.
class CArchiveEntryFile final : public CPlatformFile {
public:
    CArchiveEntryFile(CArchive* archive, u32 fileId, u8 stream, bool writable)
        : m_archive(archive), m_fileId(fileId), m_stream(stream), m_writable(writable) {
        m_archive->AddRef();
        MakeArchiveFileName(fileId, stream, m_name);
        ArchiveFileInfo info;
        if (m_archive->GetFileInfo(fileId, stream, &info))
            m_initialSize = info.size;
    }

    void Release() override {
        ASSERT_TEXT(m_refCount.load(), "m_refCount.count");
        if (m_refCount.fetch_sub(1) == 1)
            delete this;
    }
    void AddRef() override { m_refCount.fetch_add(1); }
    u32 GetRefCount() override { return m_refCount.load(); }
    u64 GetLastWriteTime() override { return 0; }
    bool IsLoaded() override {
        m_lock.Enter();
        const bool loaded = m_buffer != nullptr;
        m_lock.Leave();
        return loaded;
    }
    const void* LockBuffer(u32* size) override {
        m_lock.Enter();
        if (!m_buffer && !Load()) {
            m_lock.Leave();
            if (size)
                *size = 0;
            return nullptr;
        }
        Buffer* b = m_buffer;
        b->refs.fetch_add(1);
        m_lock.Leave();
        if (size)
            *size = b->size;
        return b->Data();
    }
    void UnlockBuffer(const void* data) override {
        if (data)
            Buffer::Drop(Buffer::Of(data));
    }
    bool ReadAll(TArray<u8>* out) override {
        u32 size = 0;
        const void* data = LockBuffer(&size);
        if (!data)
            return false;
        out->Add(static_cast<const u8*>(data), size);
        UnlockBuffer(data);
        return true;
    }
    bool ReplaceContents(u32 bytes, const void* data) override {
        if (!m_writable)
            return false;
        if (!m_archive->WriteFile(m_fileId, m_fileId, m_stream, data, bytes, ARCHIVE_WRITE_COMMIT))
            return false;
        Buffer* b = Buffer::Make(static_cast<const u8*>(data), bytes);
        m_lock.Enter();
        Buffer* old = m_buffer;
        m_buffer = b;
        m_lock.Leave();
        if (old)
            Buffer::Drop(old);
        return true;
    }
    u32 GetWriteOpenError() override {
        return m_writable ? FILE_ERROR_NONE : FILE_ERROR_SHARING;
    }
    u64 GetInitialFileSize() override { return m_initialSize; }
    const wchar* GetPath() override { return m_name; }

private:
    struct Buffer {
        std::atomic<u32> refs{1};
        u32 size = 0;
        u8* Data() { return reinterpret_cast<u8*>(this) + HEAD; }
        static constexpr u32 HEAD = 16;
        static Buffer* Make(const u8* data, u32 size) {
            static_assert(sizeof(Buffer) <= HEAD);
            void* mem = MemAlloc(HEAD + size + 2);
            Buffer* b = new (mem) Buffer;
            b->size = size;
            if (size)
                memcpy(b->Data(), data, size);
            b->Data()[size] = 0;
            b->Data()[size + 1] = 0;
            return b;
        }
        static Buffer* Of(const void* data) {
            return reinterpret_cast<Buffer*>(const_cast<u8*>(static_cast<const u8*>(data)) - HEAD);
        }
        static void Drop(Buffer* b) {
            if (b->refs.fetch_sub(1) == 1) {
                b->~Buffer();
                MemFree(b);
            }
        }
    };

    ~CArchiveEntryFile() override {
        if (m_buffer)
            Buffer::Drop(m_buffer);
        m_archive->DecRef();
    }

    // Under m_lock.
    bool Load() {
        TArray<u8> data;
        if (!m_archive->ReadFile(m_fileId, m_stream, &data)) {
            if (!m_writable || m_archive->HasFile(m_fileId, m_stream))
                return false;
            // A file opened for writing that is not stored yet reads as empty.
        }
        m_buffer = Buffer::Make(data.Ptr(), data.Count());
        return true;
    }

    std::atomic<u32> m_refCount{1};
    CArchive* m_archive;
    u32 m_fileId;
    u8 m_stream;
    bool m_writable;
    u64 m_initialSize = 0;
    wchar m_name[ARCHIVE_NAME_CHARS];
    CCritSect m_lock;
    Buffer* m_buffer = nullptr;
};

// The id to use in archive: the id itself when stored, else the routing's resolution.
u32 ResolveIn(CArchive* archive, u32 fileId, u8 stream, u32 resolved) {
    if (archive->HasFile(fileId, stream) || !resolved)
        return fileId;
    return resolved;
}

// The archive for fileId (one reference) and the id to use in it.
CArchive* Route(u32 fileId, u8 stream, u32* id) {
    *id = fileId;
    u32 resolved = 0;
    CArchive* archive = nullptr;
    if (ArchiveRouteProc proc = s_routeProc.load(std::memory_order_acquire))
        archive = proc(fileId, &resolved);
    else
        archive = FileArchiveGetMain();
    if (archive)
        *id = ResolveIn(archive, fileId, stream, resolved);
    return archive;
}

CPlatformFile* OpenEntry(CArchive* archive, u32 id, u8 stream, u32 flags, u32* error) {
    const bool write = (flags & FILE_OPEN_WRITE) != 0;
    if (write && (archive->IsShared() || FileWritesDisallowed())) {
        *error = FILE_ERROR_ACCESS_DENIED;
        return nullptr;
    }
    if (!write && !archive->HasFile(id, stream)) {
        *error = FILE_ERROR_NOT_FOUND;
        return nullptr;
    }
    return new CArchiveEntryFile(archive, id, stream, write);
}

class CArchiveRouter final : public IFileArchiveRouter {
public:
    CPlatformFile* OpenArchiveFile(u32 fileId, u8 stream, u32 flags, u32* error) override {
        u32 id = 0;
        CArchive* archive = Route(fileId, stream, &id);
        if (!archive) {
            *error = FILE_ERROR_NOT_FOUND;
            return nullptr;
        }
        CPlatformFile* file = OpenEntry(archive, id, stream, flags, error);
        archive->DecRef();
        return file;
    }
    bool ArchiveFileExists(u32 fileId, u8 stream) override {
        u32 id = 0;
        CArchive* archive = Route(fileId, stream, &id);
        const bool found = archive && archive->HasFile(id, stream);
        CRefCounted::Release(archive);
        return found;
    }
    bool DeleteArchiveFile(u32 fileId, u8 stream) override {
        (void)stream;
        u32 id = 0;
        CArchive* archive = Route(fileId, stream, &id);
        const bool deleted = archive && archive->DeleteFile(id, ARCHIVE_WRITE_COMMIT);
        CRefCounted::Release(archive);
        return deleted;
    }
};

CArchiveRouter s_router;

}  // namespace

// ---------------------------------------------------------------------------------------------
void ArchiveSetRouteProc(ArchiveRouteProc proc) {
    s_routeProc.store(proc, std::memory_order_release);
    FileArchiveInstallRouting();
}

void FileArchiveInstallRouting() {
    FileSetArchiveRouter(&s_router);
}

void FileArchiveSetCorruptCallback(FileArchiveCorruptCallback callback) {
    s_corruptCallback.store(callback, std::memory_order_release);
}

void ArchiveSetCorruptionSink(IArchiveCorruptionSink* sink) {
    s_sink.store(sink, std::memory_order_release);
}

void ArchiveReportCorruption(CArchive* archive, const ArchiveFileInfo& entry, u32 reason,
                             u32 blockOffset, u32 blockBytes, u32 decodeOffset, u32 decodeBytes,
                             u32 readOffset, u32 readLength, const u8* block, u32 blockDataBytes) {
    const u32 count = s_xidCounter.fetch_add(1) + 1;
    const u32 xid = (count * 0x9E3779B1u) ^ u32(TimeGetFileTime() / 10000);
    LogWrite(LOG_ERROR, "Archive '%S': file 0x%08x is corrupt (reason %u, xid 2-0x%08x)",
             archive->GetPath(), entry.fileId, reason, xid);
    wchar dir[FILE_MAX_PATH];
    PathGetDirectory(dir, archive->GetPath(), arrsize(dir));
    char record[512];
    const int len = StrPrintf(
        record, arrsize(record),
        "Reason: %d\r\nFileId: 0x%08x (%u)\r\nTotalBytes: %u\r\nBlockOffset: %u\r\n"
        "BlockBytes: %u\r\nDecodeOffset: %u\r\nDecodeBytes: %u\r\nReadOffset: %u\r\n"
        "ReadLength: %u\r\nXid: 2-0x%08x\r\n\r\n",
        i32(reason), entry.fileId, entry.fileId, entry.storedSize, blockOffset, blockBytes,
        decodeOffset, decodeBytes, readOffset, readLength, xid);
    wchar path[FILE_MAX_PATH];
    s_reportLock.Enter();
    PathCombine(path, dir, u"CorruptArchive.log", arrsize(path));
    WriteDiskFile(path, record, len > 0 ? u32(len) : 0, true);
    wchar name[32];
    StrPrintf(name, arrsize(name), u"Corrupt-%08x.dat", xid);
    PathCombine(path, dir, name, arrsize(path));
    WriteDiskFile(path, block, block ? blockDataBytes : 0, false);
    s_reportLock.Leave();

    if (IArchiveCorruptionSink* sink = s_sink.load(std::memory_order_acquire))
        sink->OnArchiveCorruption(archive, entry.fileId);
    CArchive* main = FileArchiveGetMain();
    const bool isMain = main == archive;
    CRefCounted::Release(main);
    if (isMain) {
        if (FileArchiveCorruptCallback callback = s_corruptCallback.load(std::memory_order_acquire))
            callback(entry.fileId, !FileWritesDisallowed() && !archive->IsShared() ? 1 : 0);
    }
}

// ---------------------------------------------------------------------------------------------
CArchive* FileStreamedOpenPath(const wchar* path, u32 programId, u32 openMode, u32 reserved1,
                               u32 reserved2, u32* error, ArchiveProgressProc progress,
                               u32* corruptionFlag, u32 one) {
    (void)reserved1;
    (void)reserved2;
    (void)one;
    FileArchiveInstallRouting();
    return CArchive::Open(path, programId, openMode, error, progress, corruptionFlag);
}

CArchive* FileArchiveGetMain() {
    s_layerLock.Enter();
    CArchive* main = s_main;
    if (main)
        main->AddRef();
    s_layerLock.Leave();
    return main;
}

void FileArchiveSetMain(CArchive* archive) {
    ASSERT_TEXT(archive, "archive");
    if (!archive)
        return;
    FileArchiveInstallRouting();
    archive->AddRef();
    s_layerLock.Enter();
    CArchive* old = s_main;
    s_main = archive;
    s_layerLock.Leave();
    CRefCounted::Release(old);
}

void FileArchiveClearMain() {
    s_layerLock.Enter();
    CArchive* old = s_main;
    s_main = nullptr;
    s_layerLock.Leave();
    CRefCounted::Release(old);
}

void FileArchiveSetShared(u32 shared) {
    s_shared.store(shared ? 1 : 0);
}

bool FileArchiveIsShared() {
    return s_shared.load() != 0;
}

bool FileWritesDisallowed() {
    if (FileArchiveIsShared())
        return true;
    CArchive* main = FileArchiveGetMain();
    const bool shared = main && main->IsShared();
    CRefCounted::Release(main);
    return shared;
}

CArchive* FileArchiveRoute(u32 fileId) {
    u32 id = 0;
    return Route(fileId, 0, &id);
}

File::CFile* FileArchiveOpen(CArchive* archive, u32 fileId, u8 stream, u32 flags, u32* error) {
    u32 ignored = 0;
    if (!error)
        error = &ignored;
    *error = FILE_ERROR_NONE;
    if (!fileId) {
        *error = FILE_ERROR_NOT_FOUND;
        return nullptr;
    }
    u32 id = fileId;
    if (archive) {
        archive->AddRef();
    } else {
        archive = Route(fileId, stream, &id);
        if (!archive) {
            *error = FILE_ERROR_NOT_FOUND;
            return nullptr;
        }
    }
    CPlatformFile* entry = OpenEntry(archive, id, stream, flags, error);
    archive->DecRef();
    if (!entry)
        return nullptr;
    File::CFile* handle = new File::CFile(entry, flags);
    handle->AddRef();
    return handle;
}

FileArchiveInfo FileArchiveGetFileInfo(CArchive* archive, u32 fileId, u32 flags) {
    (void)flags;
    FileArchiveInfo result;
    u32 id = fileId;
    if (archive)
        archive->AddRef();
    else
        archive = Route(fileId, 0, &id);
    ArchiveFileInfo info;
    if (archive && archive->GetFileInfo(id, 0, &info)) {
        result.size = info.size;
        result.present = 1;
    }
    CRefCounted::Release(archive);
    return result;
}

bool FileArchiveDiscard(CArchive* archive, u32 fileId) {
    u32 id = fileId;
    if (archive)
        archive->AddRef();
    else
        archive = Route(fileId, 0, &id);
    const bool done = archive && archive->DeleteFile(id, ARCHIVE_WRITE_COMMIT);
    CRefCounted::Release(archive);
    return done;
}

bool FileArchiveGetCompanions(CArchive* archive, u32 fileId, u32* first, u32* second) {
    u32 id = fileId;
    if (archive)
        archive->AddRef();
    else
        archive = Route(fileId, 0, &id);
    const bool found = archive && archive->GetCompanions(id, first, second);
    if (!archive) {
        if (first)
            *first = 0;
        if (second)
            *second = 0;
    }
    CRefCounted::Release(archive);
    return found;
}

bool FileArchivePrepare(CArchive* archive, u32 reserved, u32 fileId, u32* out) {
    (void)reserved;
    // A file a mounted manifest lists but the archive lacks is downloaded ahead of the others.
    const bool fetching = MultiArchiveFetchMissing(fileId, nullptr, nullptr) != 0;
    const FileArchiveInfo info = FileArchiveGetFileInfo(archive, fileId, 0);
    const bool present = info.present && !fetching;
    if (out)
        *out = present ? 1 : 0;
    return present;
}
