// Services/File3/FileLayer.h
// The file layer: whole-file access by name, through counted handles.
//
// A disk name opens the process's shared file object for the path (Core/Platform/FileObj.h), so
// every handle on one path sees the same contents. An archive name (ArchiveName.h) names an entry
// of an archive, reached through the archive router that the archive layer installs
// (FileSetArchiveRouter); without one such names open nothing (FILE_ERROR_NOT_FOUND), do not
// exist and are never deleted.
//
// Open flags take the values of AsyncFile.h where they overlap:
//   FILE_OPEN_READ (1)         read an existing file; its contents load in the background
//   FILE_OPEN_WRITE (2)        write, creating the file when it is missing
//   FILE_OPEN_SHARED_READ (4)  read-only with shared reading (never with FILE_OPEN_WRITE on disk)
//   FILE_LAYER_TRUNCATE (8)    each Write ends the file where the written bytes end
// A handle without FILE_OPEN_WRITE reads. Handles drop references with CRefCounted::DecRef or
// CRefCounted::Release; the last one closes the file once its writes are on disk.
//
// Any thread. Lock, Write (when an earlier write is still running) and the last release may wait
// for the file, so the may-wait rule applies to them.
#pragma once

#include "Core/Basics/Ref.h"
#include "Core/Basics/Types.h"

#include <atomic>

class CPlatformFile;

// The layer's own flag; its value is FILE_OPEN_SHARED_WRITE's at the asynchronous-file level.
constexpr u32 FILE_LAYER_TRUNCATE = 8;

// How the file layer reaches archive entries. Open returns one reference of an object that holds
// the entry's contents (writes go back to the archive), or null with *error set.
class IFileArchiveRouter {
public:
    virtual CPlatformFile* OpenArchiveFile(u32 fileId, u8 stream, u32 flags, u32* error) = 0;
    virtual bool ArchiveFileExists(u32 fileId, u8 stream) = 0;
    virtual bool DeleteArchiveFile(u32 fileId, u8 stream) = 0;

protected:
    ~IFileArchiveRouter() = default;
};
// Installed once at start-up by the archive layer (null removes it).
void FileSetArchiveRouter(IFileArchiveRouter* router);

namespace File {

class CFile : public CRefCounted {
public:
    // Takes over one reference of file; the handle starts with no reference of its own.
    CFile(CPlatformFile* file, u32 flags);
    ~CFile() override;

    u32 GetFlags() const { return m_flags; }

private:
    friend const void* Lock(CFile*, u32*);
    friend void Unlock(CFile*, const void*);
    friend bool Write(CFile*, const void*, u32, u32);
    friend u64 GetSize(CFile*, bool);

    CPlatformFile* m_file;
    u32 m_flags;
    std::atomic<u32> m_lockCount{0};
    bool m_wrote = false;
};

// A handle with one reference, or null with *error (when not null) set to a FILE_ERROR_* code
// (AsyncFile.h). Asserts "name", and "!(flags & FILE_OPEN_WRITE) || !(flags &
// FILE_OPEN_SHARED_READ)" for a disk name (refused with FILE_ERROR_BAD_PATH).
CFile* Open(const wchar* name, u32 flags, u32* error);

// The whole contents and their size (*bytes, when not null), followed by two zero bytes; waits
// for the background load. Null with size 0 when the handle holds no contents. Every non-null
// result is given back with Unlock. Asserts "handle".
const void* Lock(CFile* handle, u32* bytes);
// Gives back a buffer from Lock; null does nothing. Asserts "handle" and "m_lockCount".
void Unlock(CFile* handle, const void* data);

// Writes bytes at offset (a gap up to it is zero-filled); with FILE_LAYER_TRUNCATE the file then
// ends at offset + bytes. The write is queued; later Locks of the file see it. False when the
// file cannot take it (larger than FILE_OBJ_MAX_BUFFER, or no memory). Asserts "handle" and
// "m_flags & FILE_OPEN_WRITE".
bool Write(CFile* handle, const void* data, u32 bytes, u32 offset = 0);

// The size of the contents, 0 while the background load or a write is still running (unless
// wait, which waits for it). Asserts "handle".
u64 GetSize(CFile* handle, bool wait = false);

// Whether the name is an existing file (a directory is not).
bool Exists(const wchar* name);
// Deletes the file; false when nothing was deleted.
bool Delete(const wchar* name);

}  // namespace File
