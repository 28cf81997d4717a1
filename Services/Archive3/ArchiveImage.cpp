// Services/Archive3/ArchiveImage.cpp
// Stored images: the checksummed, optionally compressed form in which an archive keeps a file.
#include "Services/Archive3/Archive.h"

#include "Core/Basics/Assert.h"
#include "Services/Archive3/ArchiveInternal.h"
#include "Services/Compress/Compress.h"

#include <cstring>

namespace {

u64 BlockCount(u64 n) {
    const u64 blocks = (n + ARCHIVE_BLOCK_DATA_BYTES - 1) / ARCHIVE_BLOCK_DATA_BYTES;
    return blocks ? blocks : 1;
}

}  // namespace

u32 ArchiveStoredSizeBound(u32 n) {
    if (!n)
        return 20;
    const u64 bound = u64(n) + 4 * ((u64(n) + ARCHIVE_BLOCK_DATA_BYTES - 1) / ARCHIVE_BLOCK_DATA_BYTES) + 16;
    ASSERT_TEXT(bound <= 0xFFFFFFFFull, "bound <= 0xFFFFFFFF");
    return bound > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(bound);
}

u64 ArchiveStoredSize(u64 n) {
    return n + 4 * BlockCount(n);
}

bool ArchivePayloadSize(u32 storedSize, u32* payload) {
    // Every block but the last is full: the block count follows from the stored size.
    const u64 blocks = (u64(storedSize) + ARCHIVE_BLOCK_BYTES - 1) / ARCHIVE_BLOCK_BYTES;
    if (!blocks || u64(storedSize) < 4 * blocks)
        return false;
    const u64 n = storedSize - 4 * blocks;
    if (ArchiveStoredSize(n) != storedSize)
        return false;
    if (payload)
        *payload = u32(n);
    return true;
}

void ArchiveMakeStoredImage(u32 uncompressedLength, u32 compressedLength, u32 bufferCapacity,
                            u8* buffer, u32* storedSize, u32* headerBytes) {
    if (storedSize)
        *storedSize = 0;
    if (headerBytes)
        *headerBytes = 0;
    ASSERT_TEXT(compressedLength <= uncompressedLength, "compressedLength <= uncompressedLength");
    if (compressedLength > uncompressedLength)
        return;
    const u32 header = compressedLength < uncompressedLength ? ARCHIVE_STORED_HEADER_BYTES : 0;
    const u64 n = u64(compressedLength) + header;
    const u64 spaceRequired = ArchiveStoredSize(n);
    ASSERT_TEXT(u64(bufferCapacity) >= spaceRequired, "bufferCapacity >= spaceRequired");
    if (u64(bufferCapacity) < spaceRequired || !buffer)
        return;
    const u64 blocks = BlockCount(n);
    // From the last block back to the first every byte moves up (or stays), so nothing is
    // overwritten before it has moved.
    for (u64 k = blocks; k-- > 0;) {
        const u64 begin = k * ARCHIVE_BLOCK_DATA_BYTES;
        const u64 end = begin + ARCHIVE_BLOCK_DATA_BYTES < n ? begin + ARCHIVE_BLOCK_DATA_BYTES : n;
        const u64 srcBegin = begin < header ? 0 : begin - header;
        const u64 dst = k * ARCHIVE_BLOCK_BYTES + (begin < header ? header - begin : 0);
        if (end > header && end - header > srcBegin)
            memmove(buffer + dst, buffer + srcBegin, size_t(end - header - srcBegin));
    }
    if (header) {
        ArchivePut32(buffer, ARCHIVE_STORED_MAGIC);
        ArchivePut32(buffer + 4, uncompressedLength);
    }
    for (u64 k = 0; k < blocks; ++k) {
        const u64 begin = k * ARCHIVE_BLOCK_DATA_BYTES;
        const u32 len = u32((n - begin) < ARCHIVE_BLOCK_DATA_BYTES ? n - begin : ARCHIVE_BLOCK_DATA_BYTES);
        u8* block = buffer + k * ARCHIVE_BLOCK_BYTES;
        ArchivePut32(block + len, Crc32c(0, block, len));
    }
    if (storedSize)
        *storedSize = u32(spaceRequired);
    if (headerBytes)
        *headerBytes = header;
}

bool ArchiveVerifyStoredImage(const u8* stored, u32 storedBytes, TArray<u8>* payload,
                              ArchiveDecodeFailure* failure) {
    ArchiveDecodeFailure ignored;
    if (!failure)
        failure = &ignored;
    *failure = ArchiveDecodeFailure{};
    u32 n = 0;
    if (!ArchivePayloadSize(storedBytes, &n)) {
        failure->reason = ARCHIVE_CORRUPT_SIZE;
        failure->blockOffset = storedBytes;
        return false;
    }
    payload->SetCount(n);
    u8* out = payload->Ptr();
    for (u32 at = 0, done = 0; at < storedBytes;) {
        const u32 len = n - done < ARCHIVE_BLOCK_DATA_BYTES ? n - done : ARCHIVE_BLOCK_DATA_BYTES;
        const u32 crc = ArchiveGet32(stored + at + len);
        if (Crc32c(0, stored + at, len) != crc) {
            failure->reason = ARCHIVE_CORRUPT_CHECKSUM;
            failure->blockOffset = at + len + 4;
            failure->blockBytes = len + 4;
            return false;
        }
        if (len)
            memcpy(out + done, stored + at, len);
        done += len;
        at += len + 4;
    }
    return true;
}

bool ArchiveDecodeStoredImage(const u8* stored, u32 storedBytes, u32 uncompressedBytes,
                              bool compressed, TArray<u8>* out, ArchiveDecodeFailure* failure) {
    ArchiveDecodeFailure ignored;
    if (!failure)
        failure = &ignored;
    TArray<u8> payload;
    if (!ArchiveVerifyStoredImage(stored, storedBytes, &payload, failure))
        return false;
    return ArchiveDecodePayload(payload.Ptr(), payload.Count(), uncompressedBytes, compressed, out,
                                failure, storedBytes);
}

bool ArchiveDecodePayload(const u8* payload, u32 n, u32 uncompressedBytes, bool compressed,
                          TArray<u8>* out, ArchiveDecodeFailure* failure, u32 storedBytes) {
    if (compressed && (n < ARCHIVE_STORED_HEADER_BYTES || ArchiveGet32(payload) != ARCHIVE_STORED_MAGIC ||
                       n - ARCHIVE_STORED_HEADER_BYTES >= uncompressedBytes)) {
        failure->reason = ARCHIVE_CORRUPT_SIZE;
        failure->blockOffset = storedBytes;
        return false;
    }
    if (!compressed) {
        if (n != uncompressedBytes || uncompressedBytes > ARCHIVE_MAX_FILE_BYTES) {
            failure->reason = ARCHIVE_CORRUPT_SIZE;
            failure->blockOffset = storedBytes;
            return false;
        }
        out->SetCount(n);
        if (n)
            memcpy(out->Ptr(), payload, n);
        return true;
    }
    const u32 length = ArchiveGet32(payload + 4);
    if (length != uncompressedBytes || uncompressedBytes > ARCHIVE_MAX_FILE_BYTES) {
        failure->reason = ARCHIVE_CORRUPT_SIZE;
        failure->blockOffset = storedBytes;
        return false;
    }
    out->SetCount(uncompressedBytes);
    const u32 coded = n - ARCHIVE_STORED_HEADER_BYTES;
    if (!CmpDecompress(out->Ptr(), uncompressedBytes, payload + ARCHIVE_STORED_HEADER_BYTES,
                       coded)) {
        failure->reason = ARCHIVE_CORRUPT_DECODE;
        failure->blockOffset = storedBytes;
        return false;
    }
    return true;
}

void ArchiveEncodeStoredImage(const void* data, u32 bytes, TArray<u8>* stored, bool* compressed) {
    ASSERT(data || !bytes);
    ASSERT_TEXT(bytes <= ARCHIVE_MAX_FILE_BYTES, "bytes <= ARCHIVE_MAX_FILE_BYTES");
    const u32 capacity = ArchiveStoredSizeBound(bytes);
    stored->SetCount(capacity);
    u32 coded = bytes;
    if (bytes)
        CmpCompress(stored->Ptr(), &coded, data, bytes, nullptr, 0);
    u32 size = 0;
    ArchiveMakeStoredImage(bytes, coded, capacity, stored->Ptr(), &size, nullptr);
    stored->SetCount(size);
    if (compressed)
        *compressed = coded < bytes;
}
