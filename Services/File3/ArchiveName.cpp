#include "Services/File3/ArchiveName.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"

u32 ExtractArchiveFileId(const wchar* data, u8* stream) {
    ASSERT(data);
    if (stream)
        *stream = 0;
    if (!data || data[0] < ARCHIVE_NAME_BASE || data[1] < ARCHIVE_NAME_BASE)
        return 0;
    u32 streamByte = 0;
    if (data[2]) {
        // A stream unit must be the last and carry a byte.
        if (data[2] < ARCHIVE_NAME_BASE || data[2] > ARCHIVE_NAME_BASE + 0xFF || data[3])
            return 0;
        streamByte = u32(data[2]) - ARCHIVE_NAME_BASE;
    }
    if (stream)
        *stream = u8(streamByte);
    u32 low = u32(data[0]) - ARCHIVE_NAME_BASE;
    u32 high = u32(data[1]) - ARCHIVE_NAME_BASE;
    return low + high * ARCHIVE_NAME_RADIX + 1;
}

void MakeArchiveFileName(u32 fileId, u8 stream, wchar name[ARCHIVE_NAME_CHARS]) {
    ASSERT(fileId);
    ASSERT(fileId <= ARCHIVE_FILE_ID_MAX);
    if (!fileId || fileId > ARCHIVE_FILE_ID_MAX) {
        name[0] = 0;
        return;
    }
    u32 index = fileId - 1;
    name[0] = wchar(ARCHIVE_NAME_BASE + index % ARCHIVE_NAME_RADIX);
    name[1] = wchar(ARCHIVE_NAME_BASE + index / ARCHIVE_NAME_RADIX);
    u32 n = 2;
    if (stream)
        name[n++] = wchar(ARCHIVE_NAME_BASE + stream);
    name[n] = 0;
}

void FileFormatName(const wchar* name, u32 capacity, wchar* out) {
    ASSERT_TEXT(name, "data");
    ASSERT(out || !capacity);
    if (!out || !capacity)
        return;
    if (!name) {
        out[0] = 0;
        return;
    }
    if (const u32 id = ExtractArchiveFileId(name, nullptr))
        StrPrintf(out, capacity, u"0x%x", id);
    else
        StrCopy(out, name, capacity);
}
