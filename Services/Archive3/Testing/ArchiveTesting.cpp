// Services/Archive3/Testing/ArchiveTesting.cpp
#include "Services/Archive3/Testing/ArchiveTesting.h"

#include "Services/Archive3/ArchiveInternal.h"
#include "Services/Compress/Compress.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace ArchiveTesting {
namespace {

// Mirrors the layout in Archive.cpp.
constexpr u32 HEADER_CRC_AT = 60;

struct Raw {
    int fd = -1;
    ~Raw() {
        if (fd >= 0)
            close(fd);
    }
};

bool ReadAt(int fd, u64 offset, void* data, size_t bytes) {
    return pread(fd, data, bytes, off_t(offset)) == ssize_t(bytes);
}
bool WriteAt(int fd, u64 offset, const void* data, size_t bytes) {
    return pwrite(fd, data, bytes, off_t(offset)) == ssize_t(bytes);
}

// The slot of the newest valid header and its bytes.
bool NewestHeader(int fd, u32* slot, u8 header[ARCHIVE_HEADER_BYTES]) {
    u64 best = 0;
    bool found = false;
    for (u32 s = 0; s < 2; ++s) {
        u8 h[ARCHIVE_HEADER_BYTES];
        if (!ReadAt(fd, u64(s) * ARCHIVE_BLOCK_BYTES, h, sizeof(h)))
            continue;
        if (ArchiveGet32(h + HEADER_CRC_AT) != Crc32c(0, h, HEADER_CRC_AT))
            continue;
        const u64 gen = ArchiveGet64(h + 16);
        if (!found || gen > best) {
            best = gen;
            *slot = s;
            memcpy(header, h, sizeof(h));
            found = true;
        }
    }
    return found;
}

void PutEntry(const ArchiveFileInfo& e, u8* out) {
    memset(out, 0, ARCHIVE_ENTRY_BYTES);
    ArchivePut64(out, e.offset);
    ArchivePut32(out + 8, e.baseId);
    ArchivePut32(out + 12, e.fileId);
    out[16] = e.stream;
    out[17] = e.flags;
    ArchivePut32(out + 20, e.storedSize);
    ArchivePut32(out + 24, e.size);
    ArchivePut32(out + 28, e.crc);
    ArchivePut32(out + 32, e.sequence);
}

bool Load(int fd, std::vector<ArchiveFileInfo>* entries, u32* slot, u8* header) {
    if (!NewestHeader(fd, slot, header))
        return false;
    const u64 offset = ArchiveGet64(header + 24);
    const u32 stored = ArchiveGet32(header + 32);
    const u32 count = ArchiveGet32(header + 36);
    entries->clear();
    if (!count)
        return true;
    std::vector<u8> image(stored);
    if (!ReadAt(fd, offset, image.data(), stored))
        return false;
    TArray<u8> table;
    if (!ArchiveVerifyStoredImage(image.data(), stored, &table, nullptr))
        return false;
    for (u32 i = 0; i < count; ++i) {
        const u8* p = table.Ptr() + i * ARCHIVE_ENTRY_BYTES;
        ArchiveFileInfo e;
        e.offset = ArchiveGet64(p);
        e.baseId = ArchiveGet32(p + 8);
        e.fileId = ArchiveGet32(p + 12);
        e.stream = p[16];
        e.flags = p[17];
        e.storedSize = ArchiveGet32(p + 20);
        e.size = ArchiveGet32(p + 24);
        e.crc = ArchiveGet32(p + 28);
        e.sequence = ArchiveGet32(p + 32);
        entries->push_back(e);
    }
    return true;
}

bool Store(int fd, const std::vector<ArchiveFileInfo>& entries, u32 slot, u8* header) {
    const u32 plain = u32(entries.size()) * ARCHIVE_ENTRY_BYTES;
    std::vector<u8> image(ArchiveStoredSize(plain));
    for (size_t i = 0; i < entries.size(); ++i)
        PutEntry(entries[i], image.data() + i * ARCHIVE_ENTRY_BYTES);
    u32 stored = 0;
    ArchiveMakeStoredImage(plain, plain, u32(image.size()), image.data(), &stored, nullptr);
    const off_t end = lseek(fd, 0, SEEK_END);
    const u64 at = (u64(end) + ARCHIVE_BLOCK_BYTES - 1) / ARCHIVE_BLOCK_BYTES * ARCHIVE_BLOCK_BYTES;
    if (!WriteAt(fd, at, image.data(), stored))
        return false;
    ArchivePut64(header + 24, at);
    ArchivePut32(header + 32, stored);
    ArchivePut32(header + 36, u32(entries.size()));
    ArchivePut32(header + HEADER_CRC_AT, Crc32c(0, header, HEADER_CRC_AT));
    return WriteAt(fd, u64(slot) * ARCHIVE_BLOCK_BYTES, header, ARCHIVE_HEADER_BYTES);
}

}  // namespace

bool ReadTable(const std::string& posixPath, std::vector<ArchiveFileInfo>* entries) {
    Raw raw;
    raw.fd = open(posixPath.c_str(), O_RDONLY);
    u32 slot = 0;
    u8 header[ARCHIVE_HEADER_BYTES];
    return raw.fd >= 0 && Load(raw.fd, entries, &slot, header);
}

bool RewriteTable(const std::string& posixPath,
                  const std::function<void(std::vector<ArchiveFileInfo>&)>& edit) {
    Raw raw;
    raw.fd = open(posixPath.c_str(), O_RDWR);
    u32 slot = 0;
    u8 header[ARCHIVE_HEADER_BYTES];
    std::vector<ArchiveFileInfo> entries;
    if (raw.fd < 0 || !Load(raw.fd, &entries, &slot, header))
        return false;
    edit(entries);
    return Store(raw.fd, entries, slot, header);
}

bool MoveFile(const std::string& posixPath, u32 fileId, u64 newOffset) {
    Raw raw;
    raw.fd = open(posixPath.c_str(), O_RDWR);
    u32 slot = 0;
    u8 header[ARCHIVE_HEADER_BYTES];
    std::vector<ArchiveFileInfo> entries;
    if (raw.fd < 0 || !Load(raw.fd, &entries, &slot, header))
        return false;
    for (ArchiveFileInfo& e : entries) {
        if (e.fileId != fileId)
            continue;
        std::vector<u8> stored(e.storedSize);
        if (!ReadAt(raw.fd, e.offset, stored.data(), stored.size()) ||
            !WriteAt(raw.fd, newOffset, stored.data(), stored.size()))
            return false;
        e.offset = newOffset;
        return Store(raw.fd, entries, slot, header);
    }
    return false;
}

bool FlipByte(const std::string& posixPath, u64 offset, u8 mask) {
    Raw raw;
    raw.fd = open(posixPath.c_str(), O_RDWR);
    u8 b = 0;
    if (raw.fd < 0 || !ReadAt(raw.fd, offset, &b, 1))
        return false;
    b ^= mask;
    return WriteAt(raw.fd, offset, &b, 1);
}

}  // namespace ArchiveTesting
