// Services/Archive3/ArchiveInternal.h
// Shared inside the module: byte helpers, payload decoding and the multi-archive's routing hook.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Services/Archive3/Archive.h"

inline u32 ArchiveGet32(const u8* p) {
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}
inline u64 ArchiveGet64(const u8* p) {
    return u64(ArchiveGet32(p)) | u64(ArchiveGet32(p + 4)) << 32;
}
inline u16 ArchiveGet16(const u8* p) {
    return u16(p[0] | p[1] << 8);
}
inline void ArchivePut32(u8* p, u32 v) {
    p[0] = u8(v);
    p[1] = u8(v >> 8);
    p[2] = u8(v >> 16);
    p[3] = u8(v >> 24);
}
inline void ArchivePut64(u8* p, u64 v) {
    ArchivePut32(p, u32(v));
    ArchivePut32(p + 4, u32(v >> 32));
}
inline void ArchivePut16(u8* p, u16 v) {
    p[0] = u8(v);
    p[1] = u8(v >> 8);
}

// The file's bytes from a verified payload (header included).
bool ArchiveDecodePayload(const u8* payload, u32 n, u32 uncompressedBytes, bool compressed,
                          TArray<u8>* out, ArchiveDecodeFailure* failure, u32 storedBytes);

// The multi-archive's routing: the archive for a file id (one reference) and the id to open in
// it (a base id resolved through the manifests and the local version table).
using ArchiveRouteProc = CArchive* (*)(u32 fileId, u32* resolvedId);
void ArchiveSetRouteProc(ArchiveRouteProc proc);
