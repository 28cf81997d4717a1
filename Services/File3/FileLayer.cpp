// Services/File3/FileLayer.cpp
#include "Services/File3/FileLayer.h"

#include "Core/Basics/Assert.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/AsyncFile.h"
#include "Core/Platform/File.h"
#include "Core/Platform/FileObj.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Sync.h"
#include "Services/File3/ArchiveName.h"

#include <cstring>

namespace {

// Serialises read-modify-replace writes, so that two handles writing one file lose nothing.
CCritSect s_writeLock;

std::atomic<IFileArchiveRouter*> s_router{nullptr};

}  // namespace

void FileSetArchiveRouter(IFileArchiveRouter* router) {
    s_router.store(router, std::memory_order_release);
}

namespace File {

CFile::CFile(CPlatformFile* file, u32 flags) : m_file(file), m_flags(flags) {}

CFile::~CFile() {
    if (m_file) {
        // The last handle on a file returns only once what it wrote is on disk.
        if (m_wrote)
            m_file->UnlockBuffer(m_file->LockBuffer(nullptr));
        m_file->Release();
    }
}

CFile* Open(const wchar* name, u32 flags, u32* error) {
    u32 ignored;
    if (!error)
        error = &ignored;
    *error = FILE_ERROR_NONE;
    ASSERT_TEXT(name, "name");
    if (!name) {
        *error = FILE_ERROR_BAD_PATH;
        return nullptr;
    }
    u8 stream = 0;
    if (const u32 fileId = ExtractArchiveFileId(name, &stream)) {
        IFileArchiveRouter* router = s_router.load(std::memory_order_acquire);
        CPlatformFile* entry = router ? router->OpenArchiveFile(fileId, stream, flags, error)
                                      : nullptr;
        if (!entry) {
            if (!*error)
                *error = FILE_ERROR_NOT_FOUND;
            return nullptr;
        }
        CFile* handle = new CFile(entry, flags);
        handle->AddRef();
        return handle;
    }
    const bool write = (flags & FILE_OPEN_WRITE) != 0;
    if (write && (flags & FILE_OPEN_SHARED_READ)) {
        ASSERT_TEXT(false, "!(flags & FILE_OPEN_WRITE) || !(flags & FILE_OPEN_SHARED_READ)");
        *error = FILE_ERROR_BAD_PATH;
        return nullptr;
    }
    // Writers keep the contents too: a write at an offset goes into them.
    u32 objFlags = FILE_OBJ_BUFFER;
    if (write)
        objFlags |= FILE_OBJ_WRITE;
    else if (flags & FILE_OPEN_SHARED_READ)
        objFlags |= FILE_OBJ_READ_ONLY;
    CPlatformFile* file = nullptr;
    if (!FileOpen(name, objFlags, write ? FILE_OPEN_ALWAYS : FILE_OPEN_EXISTING, &file, error))
        return nullptr;
    CFile* handle = new CFile(file, flags);
    handle->AddRef();
    return handle;
}

const void* Lock(CFile* handle, u32* bytes) {
    ASSERT_TEXT(handle, "handle");
    if (!handle) {
        if (bytes)
            *bytes = 0;
        return nullptr;
    }
    u32 size = 0;
    const void* data = handle->m_file->LockBuffer(&size);
    if (data)
        handle->m_lockCount.fetch_add(1, std::memory_order_relaxed);
    if (bytes)
        *bytes = size;
    return data;
}

void Unlock(CFile* handle, const void* data) {
    ASSERT_TEXT(handle, "handle");
    if (!handle || !data)
        return;
    u32 count = handle->m_lockCount.load(std::memory_order_relaxed);
    do {
        if (!count) {
            ASSERT_TEXT(false, "m_lockCount");
            return;
        }
    } while (!handle->m_lockCount.compare_exchange_weak(count, count - 1,
                                                        std::memory_order_relaxed));
    handle->m_file->UnlockBuffer(data);
}

bool Write(CFile* handle, const void* data, u32 bytes, u32 offset) {
    ASSERT_TEXT(handle, "handle");
    if (!handle)
        return false;
    ASSERT_TEXT(handle->m_flags & FILE_OPEN_WRITE, "m_flags & FILE_OPEN_WRITE");
    if (!(handle->m_flags & FILE_OPEN_WRITE))
        return false;
    ASSERT(data || !bytes);
    if (!data && bytes)
        return false;
    const u64 end = u64(offset) + bytes;
    if (end > FILE_OBJ_MAX_BUFFER) {
        LogWrite(LOG_ERROR, "File::Write: %u bytes at %u do not fit '%S'", bytes, offset,
                 handle->m_file->GetPath());
        return false;
    }
    s_writeLock.Enter();
    TArray<u8> contents;
    handle->m_file->ReadAll(&contents);  // waits for the load or an earlier write
    const u32 oldSize = contents.Count();
    const u32 newSize = (handle->m_flags & FILE_LAYER_TRUNCATE) || end > oldSize ? u32(end)
                                                                                 : oldSize;
    contents.SetCount(newSize);
    if (offset > oldSize)
        memset(contents.Ptr() + oldSize, 0, offset - oldSize);
    if (bytes)
        memcpy(contents.Ptr() + offset, data, bytes);
    const bool written = handle->m_file->ReplaceContents(newSize, contents.Ptr());
    if (written)
        handle->m_wrote = true;
    s_writeLock.Leave();
    return written;
}

u64 GetSize(CFile* handle, bool wait) {
    ASSERT_TEXT(handle, "handle");
    if (!handle)
        return 0;
    if (!wait && !handle->m_file->IsLoaded())
        return 0;
    u32 size = 0;
    const void* data = handle->m_file->LockBuffer(&size);
    if (!data)
        return wait ? handle->m_file->GetInitialFileSize() : 0;
    handle->m_file->UnlockBuffer(data);
    return size;
}

bool Exists(const wchar* name) {
    ASSERT_TEXT(name, "name");
    if (!name)
        return false;
    u8 stream = 0;
    if (const u32 fileId = ExtractArchiveFileId(name, &stream)) {
        IFileArchiveRouter* router = s_router.load(std::memory_order_acquire);
        return router && router->ArchiveFileExists(fileId, stream);
    }
    return FileIsFile(name);
}

bool Delete(const wchar* name) {
    ASSERT_TEXT(name, "name");
    if (!name)
        return false;
    u8 stream = 0;
    if (const u32 fileId = ExtractArchiveFileId(name, &stream)) {
        IFileArchiveRouter* router = s_router.load(std::memory_order_acquire);
        return router && router->DeleteArchiveFile(fileId, stream);
    }
    return FileDelete(name);
}

}  // namespace File
