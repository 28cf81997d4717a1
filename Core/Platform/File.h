// Core/Platform/File.h
// Synchronous file-system operations on paths in the system's grammar (wide text, "\" or "/").
//
// Paths are turned into the OS's own paths only here: UTF-16 becomes UTF-8 and "\" becomes "/".
// A drive letter or UNC prefix names nothing on this OS, so such a path fails like a path that
// does not exist. Failures come back as results (false, 0, an empty buffer); nothing asserts on
// what the disk holds. Null arguments are programming errors and assert.
//
// Conventions of this OS: an entry whose name starts with "." is hidden; an entry that is neither
// a regular file nor a directory (device, pipe, socket) is a system entry; a file without any
// write permission bit is read-only; symbolic links are followed for queries but never by the
// directory-tree operations. Times are FILETIMEs (100-ns units since 1601-01-01 UTC).
//
// Any thread; nothing here changes the process's current directory.
#pragma once

#include "Core/Basics/Types.h"

// Full paths and entry paths are computed into buffers of this many characters.
constexpr u32 FILE_MAX_PATH = 260;
// FILETIME of 1970-01-01 00:00:00 UTC.
constexpr u64 FILE_TIME_UNIX_EPOCH = 116444736000000000ull;

// Results of FileCreateDirectory and FileCreateDirectoryTree.
enum : u32 {
    FILE_DIR_OK = 0,              // created, or already a directory when that is allowed
    FILE_DIR_FAILED = 1,
    FILE_DIR_ACCESS_DENIED = 2,
    FILE_DIR_FILE_IN_THE_WAY = 3,
    FILE_DIR_ALREADY_EXISTS = 4,  // only with failIfExists
};

// Search flags of FileFindFiles.
enum : u32 {
    FILE_FIND_FILES = 0x1,
    FILE_FIND_DIRECTORIES = 0x2,
    FILE_FIND_HIDDEN = 0x4,
    FILE_FIND_SYSTEM = 0x8,
    FILE_FIND_RECURSE = 0x10,
};

// Entry types passed to IFileFindNotify: FILE or DIRECTORY, plus HIDDEN and SYSTEM.
enum : u32 {
    FILE_TYPE_FILE = 0x1,
    FILE_TYPE_DIRECTORY = 0x2,
    FILE_TYPE_HIDDEN = 0x4,
    FILE_TYPE_SYSTEM = 0x8,
};

// Receives each entry FileFindFiles reports, on the searching thread. The entry may be deleted
// from inside the call; the search has already read the directory.
class IFileFindNotify {
public:
    virtual void OnFileFound(u32 type, u64 size, u64 writeTime, const wchar* path) = 0;

protected:
    ~IFileFindNotify() = default;
};

// Receives the bytes copied since its previous call; false cancels the copy.
using FileCopyProgressProc = bool (*)(u64 bytes, void* param);

// Copies src over dst (a read-only dst is refused). dst is replaced in one step only when the
// whole copy succeeded: a failed or cancelled copy leaves dst as it was. The copy keeps src's
// permissions and last write time. Copying a file onto itself fails.
bool FileCopy(const wchar* src, const wchar* dst);
bool FileCopyWithProgress(const wchar* src, const wchar* dst, FileCopyProgressProc callback,
                          void* param = nullptr);
// Renames src to dst; fails when dst exists. A file moves across file systems by copying.
bool FileMove(const wchar* src, const wchar* dst);
// Deletes a file (or a symbolic link, never its target); false for directories.
bool FileDelete(const wchar* path);

u32 FileCreateDirectory(const wchar* path, bool failIfExists);
// Creates every missing directory of the path; the result is that of the last level.
u32 FileCreateDirectoryTree(const wchar* path, bool failIfExists);
// Removes an empty directory; refuses anything else, symbolic links included.
bool FileRemoveDirectory(const wchar* path);
// Deletes everything below path, then path. Symbolic links below path are removed, never
// followed; a path that is itself a symbolic link is refused.
bool FileRemoveDirectoryTree(const wchar* path);

// False when the path does not exist.
bool FileIsDirectory(const wchar* path);
bool FileIsFile(const wchar* path);
bool FileIsReadOnly(const wchar* path);
// 0 when the path cannot be read (and for directories).
u64 FileGetSize(const wchar* path);
u64 FileGetWriteTime(const wchar* path);
// Bytes available to the caller on the volume of path, which is taken as a directory ("\" is
// appended when missing). False with 0 on failure.
bool FileGetFreeSpace(const wchar* path, u64* freeBytes);

// Reports every entry matching fileSpec (a directory part and a name pattern with "*" and "?",
// matched without regard to ASCII case; "**" or FILE_FIND_RECURSE also searches every
// subdirectory with the same pattern). Entries come in name order, each directory's entries
// before its subdirectories' ones. Directories are reported only with FILE_FIND_DIRECTORIES,
// files only with FILE_FIND_FILES, hidden and system entries only with their flags. An entry
// whose full path would not fit in FILE_MAX_PATH characters, or whose name has no form in the
// system's grammar, is skipped. Symbolic links to directories are reported but not searched.
// A search that fails for another reason than a missing directory logs
// "FileFindFiles(%s) failed %#x" and leaves errno as the failure's.
void FileFindFiles(const wchar* fileSpec, u32 flags, IFileFindNotify* notify);

// The full path of src, computed without touching the disk: relative to the current directory,
// "." and ".." resolved (".." stops at the root), a trailing separator kept. src may be dst.
// False with dst empty on failure or when the result does not fit.
bool PathGetFullPath(const wchar* src, u32 dstChars, wchar* dst);
// The same relative to baseDir, which must be an existing directory. The current directory is
// only read (for a relative baseDir), never changed.
bool PathGetFullPathFrom(const wchar* src, u32 dstChars, wchar* dst, const wchar* baseDir);
