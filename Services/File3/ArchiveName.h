// Services/File3/ArchiveName.h
// Archive file names: a file inside an archive is named by two (or three) UTF-16 units, each
// 0x100 or above, instead of a path:
//   unit 0   0x100 + (id - 1) % 0xFF00
//   unit 1   0x100 + (id - 1) / 0xFF00
//   unit 2   0x100 + stream, only when the stream is not 0
// so ids run from 1 to ARCHIVE_FILE_ID_MAX. Any other text is an ordinary path. Any thread.
#pragma once

#include "Core/Basics/Types.h"

constexpr u32 ARCHIVE_NAME_BASE = 0x100;
constexpr u32 ARCHIVE_NAME_RADIX = 0xFF00;
// Both units at 0xFFFF.
constexpr u32 ARCHIVE_FILE_ID_MAX = ARCHIVE_NAME_RADIX * ARCHIVE_NAME_RADIX;
// Two units, an optional stream unit and the terminator.
constexpr u32 ARCHIVE_NAME_CHARS = 4;

// The file id of an archive name (and its stream through `stream` when not null), or 0 with
// stream 0 for any other name. Asserts "data" for a null name.
u32 ExtractArchiveFileId(const wchar* data, u8* stream);

// Writes the archive name of fileId and stream into name (ARCHIVE_NAME_CHARS units). Asserts
// "fileId" for 0 and "fileId <= ARCHIVE_FILE_ID_MAX" past the range; both write an empty name.
void MakeArchiveFileName(u32 fileId, u8 stream, wchar name[ARCHIVE_NAME_CHARS]);
inline void MakeArchiveFileName(u32 fileId, wchar name[ARCHIVE_NAME_CHARS]) {
    MakeArchiveFileName(fileId, 0, name);
}

// A file name for display into out (capacity characters, terminator included): an archive name
// as "0x%x" of its file id, any other name copied; either is cut to fit. Asserts "data" for a
// null name (out becomes empty).
void FileFormatName(const wchar* name, u32 capacity, wchar* out);
