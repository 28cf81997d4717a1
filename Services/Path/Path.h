// Services/Path/Path.h
// Directory and file-list helpers for the start-up, the installer and the archive code: creating
// a directory with a simple result, removing empty directories upwards, listing a search into an
// array and making a path absolute. Thin layers over Core/Platform/File.h; any thread.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/File.h"

// One entry of a file search.
struct FileListEntry {
    u32 type;        // FILE_TYPE_* as FileFindFiles reports it
    u64 size;        // bytes
    u64 writeTime;   // FILETIME
    wchar path[FILE_MAX_PATH];
};
using FileList = TArray<FileListEntry>;

// Flags of PathCreateDirectory and PathRemoveDirectory.
enum : u32 {
    PATH_DIRECTORY_TREE = 0x1,            // create every missing level / remove parents upwards
    PATH_DIRECTORY_FAIL_IF_EXISTS = 0x2,  // creation only
};

// Results of PathCreateDirectory.
enum : u32 {
    PATH_DIR_OK = 0,  // created or present
    PATH_DIR_FAILED = 1,  // bad path or another failure
    PATH_DIR_ACCESS_DENIED = 2,
    PATH_DIR_FILE_IN_THE_WAY = 3,
    PATH_DIR_ALREADY_EXISTS = 4,  // only with PATH_DIRECTORY_FAIL_IF_EXISTS
};

u32 PathCreateDirectory(const wchar* path, u32 flags);
// Removes the directory when it is empty; with PATH_DIRECTORY_TREE then each parent in turn,
// stopping at the first that cannot be removed (one that is not empty). Returns whether the last
// removal tried succeeded.
bool PathRemoveDirectory(const wchar* path, u32 flags);
bool PathRemoveDirectoryTree(const wchar* path);
// Appends one entry per entry that FileFindFiles reports; the list grows by at least 64.
void FileFindFilesToArray(FileList* list, const wchar* fileSpec, u32 flags);
bool PathMakeFull(wchar* dst, const wchar* src, u32 dstChars);

// The executable's full path, and its drive and directory (with the trailing "\"); each returns
// dst, empty when the path cannot be read or does not fit. Assert "dst" and "dstChars".
wchar* PathGetExeFile(wchar* dst, u32 dstChars);
wchar* PathGetExeDirectory(wchar* dst, u32 dstChars);
// Makes the executable's folder the process's current directory (start-up, before relative paths
// are used). False, with "PathSetCurrentToExeDirectory: ..." in the log, when the folder cannot
// be read or entered; the current directory then stays as it was.
bool PathSetCurrentToExeDirectory();
