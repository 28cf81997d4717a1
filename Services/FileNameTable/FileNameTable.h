// Services/FileNameTable/FileNameTable.h
// The file-name table: maps archive file ids to loose files under the art root, so that those
// files are opened in place of the archive's copies. The table is the pack file
// "FileDb%u_data.dat" (type "FNTB", chunk "FNTC" v0: FileNameTable) in the folder that
// "FILE_NAME_TABLE_PATH" names; there is no build share here. Each name holds 64 reserved
// characters and then the path relative to the art root; loading writes the art-root path over
// the name in place.
//
// Threads: loading and shutting down must not overlap with lookups; between them any thread may
// resolve. Failures are logged (throttled) and leave the table unloaded; lookups then return
// the names unchanged.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Services/Reflection/Reflection.h"

constexpr u32 FILE_NAME_TABLE_RESERVED_CHARS = 64;

struct FileNameTableEntry {
    u32 fileId;
    const wchar* name;
};
struct FileNameTable {
    TPackArray<FileNameTableEntry> entries;
};
PACK_DEF(FileNameTableEntry, 8, PACK_FIELD(PACK_TYPE_DWORD, fileId),
         PACK_FIELD(PACK_TYPE_WSTRING, name));
PACK_DEF(FileNameTable, 8, PACK_FIELD_SUB(PACK_TYPE_ARRAY, entries, FileNameTableEntryDef));

void FileNameTableEnable(u32 number, const wchar* buildHost);
void FileNameTableLoad(u32 number, const wchar* buildHost);
bool FileNameTableIsActive();
const wchar* FileNameTableLookup(u32 fileId);
// The file id whose (full-path) name is path, ignoring case; 0 when none or not active.
u32 FileNameTableReverse(const wchar* path);
const wchar* FileNameTableResolve(const wchar* name);
void FileNameTableShutdown();

// A table image (for tools and fixtures): each relative path gets its 64 reserved characters.
void FileNameTableWrite(const u32* fileIds, const wchar* const* relativePaths, u32 count,
                        TArray<u8>* image);
