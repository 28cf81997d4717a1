// Shared file objects with whole-file buffers.
//
// The module lock guards the file table, every object's reference count and buffer pointer.
// A buffer's own reference count and lock count are atomic. While a buffer's read or write runs,
// it holds a reference on itself and one on its file object; its notification drops both.
#include "Core/Platform/FileObj.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Dictionary.h"
#include "Core/Platform/AsyncFile.h"
#include "Core/Platform/File.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/Thread.h"

#include <cstring>
#include <new>

namespace {

enum : u32 {
    STATE_INIT = 0,
    STATE_READING = 1,
    STATE_WRITING = 2,
    STATE_COMPLETE = 3,
};

class CPlatformFileImpl;

// Followed in the same block by the data and two zero bytes.
class alignas(16) CFileBuffer final : public IFileAsyncNotify {
public:
    // Null when the memory is not there.
    static CFileBuffer* Create(CPlatformFileImpl* owner, u32 size) {
        void* block = MemHeapAlloc(u32(sizeof(CFileBuffer)) + size + 2);
        if (!block)
            return nullptr;
        CFileBuffer* buffer = new (block) CFileBuffer(owner, size);
        buffer->Data()[size] = 0;
        buffer->Data()[size + 1] = 0;
        return buffer;
    }
    static CFileBuffer* FromData(const void* data) {
        return reinterpret_cast<CFileBuffer*>(const_cast<u8*>(static_cast<const u8*>(data))) - 1;
    }

    u8* Data() { return reinterpret_cast<u8*>(this + 1); }

    void AddRef() { AtomicIncrement(&m_refCount); }
    void Release() {
        if (AtomicDecrement(&m_refCount) == 0) {
            this->~CFileBuffer();
            MemFree(this);
        }
    }

    u32 State() const { return __atomic_load_n(&m_state, __ATOMIC_ACQUIRE); }
    void SetState(u32 state) { __atomic_store_n(&m_state, state, __ATOMIC_RELEASE); }

    void OnRead(IFileAsync*, u32, u64, u32 bytes, void*) override {
        // The file shrank since it was opened: the contents end where the read ended.
        if (bytes < m_size) {
            m_size = bytes;
            Data()[bytes] = 0;
            Data()[bytes + 1] = 0;
        }
        OperationDone();
    }
    void OnWrite(IFileAsync*, u32, u64, u32, void*) override {}
    void OnCloseAsync(IFileAsync*, u32, u64) override { OperationDone(); }
    void OnSequence(IFileAsync*, u32) override {}

    void OperationDone();

    CPlatformFileImpl* const m_owner;
    u32 m_opId = 0;       // set under the module lock
    u32 m_lockCount = 0;  // atomic
    u32 m_size;           // final once the state is complete

private:
    CFileBuffer(CPlatformFileImpl* owner, u32 size) : m_owner(owner), m_size(size) {}
    ~CFileBuffer() = default;

    u32 m_refCount = 1;  // the file object's
    u32 m_state = STATE_INIT;
};

struct PathKey {
    const wchar* path;
    u32 GetHash() const { return StrHash(path); }
    bool operator==(const PathKey& other) const { return StrCmp(path, other.path) == 0; }
};

CCritSect s_lock;
TDictionary<PathKey, CPlatformFileImpl*>* s_table = nullptr;  // made on first use, never freed

TDictionary<PathKey, CPlatformFileImpl*>& Table() {
    if (!s_table)
        s_table = new TDictionary<PathKey, CPlatformFileImpl*>;
    return *s_table;
}

class CPlatformFileImpl final : public CPlatformFile {
public:
    CPlatformFileImpl(const wchar* path, IFileAsync* file, u32 writeOpenError, u64 size)
        : m_file(file), m_writeOpenError(writeOpenError), m_initialFileSize(size) {
        StrCopy(m_path, path, arrsize(m_path));
    }

    void Release() override {
        s_lock.Enter();
        const u32 count = m_refCount;
        if (count > 1) {
            --m_refCount;
            s_lock.Leave();
            return;
        }
        if (!count) {
            s_lock.Leave();
            ASSERT_TEXT(false, "m_refCount.count");
            return;
        }
        m_refCount = 0;
        // Closed under the lock, so that the next FileOpen of the path finds the file closed.
        m_file->Close();
        Table().Remove(PathKey{m_path});
        m_linked = false;
        s_lock.Leave();
        delete this;
    }

    void AddRef() override {
        s_lock.Enter();
        ++m_refCount;
        s_lock.Leave();
    }

    u32 GetRefCount() override {
        s_lock.Enter();
        const u32 count = m_refCount;
        s_lock.Leave();
        return count;
    }

    u64 GetLastWriteTime() override { return m_file->GetLastWriteTime(); }

    bool IsLoaded() override {
        s_lock.Enter();
        const bool loaded = m_buffer && m_buffer->State() == STATE_COMPLETE;
        s_lock.Leave();
        return loaded;
    }

    const void* LockBuffer(u32* size) override {
        s_lock.Enter();
        CFileBuffer* buffer = m_buffer;
        u32 opId = 0;
        if (buffer) {
            buffer->AddRef();
            AtomicIncrement(&buffer->m_lockCount);
            opId = buffer->m_opId;
        }
        s_lock.Leave();
        if (!buffer) {
            if (size)
                *size = 0;
            return nullptr;
        }
        if (buffer->State() != STATE_COMPLETE) {
            ThreadAssertCanWait();
            m_file->Wait(opId, SYNC_INFINITE);
        }
        if (size)
            *size = buffer->m_size;
        return buffer->Data();
    }

    void UnlockBuffer(const void* data) override {
        if (!data)
            return;
        CFileBuffer* buffer = CFileBuffer::FromData(data);
        const u32 locks = __atomic_load_n(&buffer->m_lockCount, __ATOMIC_ACQUIRE);
        ASSERT_TEXT(locks, "m_lockCount");
        if (!locks)
            return;
        AtomicDecrement(&buffer->m_lockCount);
        buffer->Release();  // frees a buffer replaced meanwhile
    }

    bool ReadAll(TArray<u8>* out) override {
        ASSERT(out);
        u32 size = 0;
        const void* data = LockBuffer(&size);
        if (!data)
            return false;
        if (out) {
            out->SetCount(size);
            if (size)
                memcpy(out->Ptr(), data, size);
        }
        UnlockBuffer(data);
        return true;
    }

    bool ReplaceContents(u32 bytes, const void* data) override {
        ASSERT(data || !bytes);
        if (bytes > FILE_OBJ_MAX_BUFFER || (!data && bytes)) {
            LogWrite(LOG_ERROR, "ReplaceContents: %u bytes cannot be buffered for '%S'", bytes,
                     m_path);
            return false;
        }
        s_lock.Enter();
        if (m_writeOpenError) {
            s_lock.Leave();
            LogWrite(LOG_ERROR, "ReplaceContents: '%S' is not open for writing (%u)", m_path,
                     m_writeOpenError);
            return false;
        }
        CFileBuffer* buffer = CFileBuffer::Create(this, bytes);
        if (!buffer) {
            s_lock.Leave();
            LogWrite(LOG_ERROR, "ReplaceContents: no memory for %u bytes of '%S'", bytes, m_path);
            return false;
        }
        ASSERT_TEXT(buffer->State() == STATE_INIT, "m_state == STATE_INIT");
        if (bytes)
            memcpy(buffer->Data(), data, bytes);
        CFileBuffer* old = m_buffer;
        m_buffer = buffer;
        // The operation's references: the file object and the buffer itself.
        ++m_refCount;
        buffer->AddRef();
        buffer->SetState(STATE_WRITING);
        if (bytes)
            m_file->Write(0, buffer->Data(), bytes, nullptr, nullptr);
        m_file->CloseAsync(bytes, buffer, &buffer->m_opId);
        s_lock.Leave();
        if (old)
            old->Release();
        return true;
    }

    u32 GetWriteOpenError() override { return m_writeOpenError; }
    u64 GetInitialFileSize() override { return m_initialFileSize; }
    const wchar* GetPath() override { return m_path; }

    // Under the module lock.
    void TakeRef() { ++m_refCount; }

    // Under the module lock: starts reading the whole file once. False when it cannot be
    // buffered.
    bool StartLoad() {
        if (m_buffer)
            return true;
        if (m_initialFileSize > FILE_OBJ_MAX_BUFFER) {
            LogWrite(LOG_ERROR, "FileOpen: '%S' is too large to buffer (%llu bytes)", m_path,
                     m_initialFileSize);
            return false;
        }
        const u32 size = u32(m_initialFileSize);
        CFileBuffer* buffer = CFileBuffer::Create(this, size);
        if (!buffer) {
            LogWrite(LOG_ERROR, "FileOpen: no memory to buffer '%S' (%u bytes)", m_path, size);
            return false;
        }
        ASSERT_TEXT(buffer->State() == STATE_INIT, "m_state == STATE_INIT");
        m_buffer = buffer;
        if (!size) {
            buffer->SetState(STATE_COMPLETE);
            return true;
        }
        ++m_refCount;
        buffer->AddRef();
        buffer->SetState(STATE_READING);
        m_file->Read(0, buffer->Data(), size, buffer, &buffer->m_opId);
        return true;
    }

    bool m_linked = true;

private:
    ~CPlatformFileImpl() override {
        ASSERT_TEXT(!m_linked, "!m_link.IsLinked()");
        if (m_buffer)
            m_buffer->Release();
    }

    u32 m_refCount = 1;  // under the module lock
    IFileAsync* m_file;
    CFileBuffer* m_buffer = nullptr;  // under the module lock
    const u32 m_writeOpenError;
    const u64 m_initialFileSize;
    wchar m_path[FILE_MAX_PATH];
};

void CFileBuffer::OperationDone() {
    // The operation's hold on the file object goes before the contents show as complete: whoever
    // sees them complete may release the object last and expect it closed. The buffer keeps its
    // own reference until the end.
    m_owner->Release();
    SetState(STATE_COMPLETE);
    Release();
}

}  // namespace

bool FileOpen(const wchar* path, u32 flags, u32 openMode, CPlatformFile** fileDest, u32* error) {
    ASSERT(path);
    ASSERT(fileDest);
    ASSERT(openMode < FILE_OPEN_MODES);
    ASSERT((flags & WRITE_SHARED_FLAGS) != WRITE_SHARED_FLAGS);
    if (error)
        *error = FILE_ERROR_NONE;
    if (fileDest)
        *fileDest = nullptr;
    if (!path || !fileDest || openMode >= FILE_OPEN_MODES ||
        (flags & WRITE_SHARED_FLAGS) == WRITE_SHARED_FLAGS)
        return false;
    wchar full[FILE_MAX_PATH];
    if (!PathGetFullPath(path, arrsize(full), full) || !full[0]) {
        if (error)
            *error = FILE_ERROR_NOT_FOUND;
        return false;
    }

    u32 result = FILE_ERROR_NONE;
    s_lock.Enter();
    CPlatformFileImpl* file = nullptr;
    if (CPlatformFileImpl** found = Table().Find(PathKey{full})) {
        file = *found;
        if ((flags & FILE_OBJ_WRITE) && file->GetWriteOpenError())
            result = file->GetWriteOpenError();
        else
            file->TakeRef();
    } else {
        u32 writeError = FILE_ERROR_SHARING;  // not tried
        u64 size = 0;
        IFileAsync* async = nullptr;
        if (!(flags & FILE_OBJ_READ_ONLY))
            async = FileAsyncOpen(full, FILE_OPEN_READ | FILE_OPEN_WRITE | FILE_OPEN_SHORT_READ,
                                  openMode, &writeError, &size);
        if (!async && (flags & FILE_OBJ_WRITE)) {
            result = writeError;
        } else if (!async) {
            async = FileAsyncOpen(full, FILE_OPEN_READ | FILE_OPEN_SHARED_READ | FILE_OPEN_SHORT_READ,
                                  openMode, &result, &size);
        }
        if (async) {
            file = new CPlatformFileImpl(full, async, writeError, size);
            Table().Add(PathKey{file->GetPath()}, file);
        }
    }
    bool release = false;
    if (!result && (flags & FILE_OBJ_BUFFER) && !file->StartLoad()) {
        result = FILE_ERROR_BAD_PATH;
        release = true;
    }
    s_lock.Leave();
    if (release) {
        file->Release();
        file = nullptr;
    }
    if (result) {
        if (error)
            *error = result;
        return false;
    }
    *fileDest = file;
    return true;
}
