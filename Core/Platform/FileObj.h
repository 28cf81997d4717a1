// Core/Platform/FileObj.h
// Shared file objects: at most one open CPlatformFile per full path in the process, each over
// an asynchronous file (AsyncFile.h), optionally holding the whole file's contents in memory.
//
// FileOpen returns the existing object (one more reference) when the path is already open.
// With FILE_OBJ_BUFFER the contents are read asynchronously; LockBuffer waits for that read when
// it is still running and returns the data followed by two zero bytes, so text files can be used
// as zero-terminated narrow or wide strings. ReplaceContents swaps in a new buffer and writes it
// as one step (write, then truncate to its size); readers that lock meanwhile wait for it, while
// readers holding the old buffer keep it until they unlock.
//
// A file is opened for writing when it can be; otherwise (or with FILE_OBJ_READ_ONLY) read-only
// with shared reading, and the failed write open's error is kept (GetWriteOpenError). Buffers
// hold at most FILE_OBJ_MAX_BUFFER bytes: FILE_OBJ_BUFFER on a larger file fails with
// FILE_ERROR_BAD_PATH.
//
// Any thread. LockBuffer may block, so the may-wait rule applies to it.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

// FileOpen flags.
enum : u32 {
    FILE_OBJ_BUFFER = 1,     // load the whole file into a buffer
    FILE_OBJ_WRITE = 2,      // write access required
    FILE_OBJ_READ_ONLY = 4,  // do not try write access
    WRITE_SHARED_FLAGS = 6,  // FILE_OBJ_WRITE and FILE_OBJ_READ_ONLY together are invalid
};

constexpr u32 FILE_OBJ_MAX_BUFFER = 0x7FFFFF00;

class CPlatformFile {
public:
    // The last Release closes the file. Release asserts "m_refCount.count".
    virtual void Release() = 0;
    virtual void AddRef() = 0;
    virtual u32 GetRefCount() = 0;
    virtual u64 GetLastWriteTime() = 0;
    // A buffer exists and holds the complete contents.
    virtual bool IsLoaded() = 0;
    // Null (size 0) when the object has no buffer; otherwise the data, waiting for it first.
    // Every LockBuffer that returns data is matched by UnlockBuffer(data).
    virtual const void* LockBuffer(u32* size) = 0;
    // Asserts "m_lockCount"; null does nothing.
    virtual void UnlockBuffer(const void* data) = 0;
    // A copy of the buffer's bytes; false when there is no buffer.
    virtual bool ReadAll(TArray<u8>* out) = 0;
    // False when the file is not open for writing or the buffer cannot be made.
    virtual bool ReplaceContents(u32 bytes, const void* data) = 0;
    // FILE_ERROR_NONE when open for writing, else the error of the write open (FILE_ERROR_SHARING
    // when it was not tried).
    virtual u32 GetWriteOpenError() = 0;
    virtual u64 GetInitialFileSize() = 0;
    virtual const wchar* GetPath() = 0;

protected:
    virtual ~CPlatformFile() = default;
};

// Opens or finds the object for path in a FILE_OPEN_* mode (AsyncFile.h). False, with *error
// set to a FILE_ERROR_* code (FILE_ERROR_NOT_FOUND for a path that cannot be made full), when it
// cannot be opened, or, with FILE_OBJ_WRITE, not for writing. Asserts "path", "fileDest",
// "openMode < FILE_OPEN_MODES" and "(flags & WRITE_SHARED_FLAGS) != WRITE_SHARED_FLAGS".
bool FileOpen(const wchar* path, u32 flags, u32 openMode, CPlatformFile** fileDest, u32* error);
