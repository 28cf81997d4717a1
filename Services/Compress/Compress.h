// Services/Compress/Compress.h
// Checksums and the archive compressor. Pure functions; any thread.
//
// - Crc32: CRC-32 in the zlib convention (reflected polynomial 0xEDB88320, complemented in and
//   out): previous 0 starts a checksum, and passing a result back in continues it over the next
//   bytes. Crc32c: the same for CRC-32C (Castagnoli, reflected 0x82F63B78), on the processor's
//   crc32 instruction when it has one.
// - A compressed block starts with the little-endian word (method << 28) | (size & 0x0FFFFFFF),
//   then the CRC-32C of the uncompressed bytes, then the coded stream. Method 0 is the dictionary
//   coder (matches within the last 64 KiB of output); method 1 the delta coder, whose matches
//   address the old source data followed by the output so far. A block whose compressed size
//   equals its size is stored as it is.
// - Compressed bytes come from disk and the network: decoding never asserts on them, never
//   reads or writes outside the buffers, and fails with a log line on anything inconsistent.
#pragma once

#include "Core/Basics/Types.h"

u32 Crc32(u32 previous, const void* data, u32 bytes);
u32 Crc32c(u32 previous, const void* data, u32 bytes);

constexpr u32 CMP_METHOD_DICTIONARY = 0;
constexpr u32 CMP_METHOD_DELTA = 1;
constexpr u32 CMP_HEADER_BYTES = 8;
// Larger blocks are stored uncompressed: the header keeps 28 bits of size.
constexpr u32 CMP_MAX_CODED_BYTES = 0x0FFFFFFF;
constexpr u32 CMP_WINDOW_BYTES = 0x10000;
// The most old and new data together that the delta coder takes.
constexpr u32 CMP_MAX_DELTA_TOTAL = 0x40000000;

// Compresses source into output; *outputBytes holds the capacity on entry (asserts
// "*outputBytes >= sourceBytes") and the bytes written on return. Uses the delta coder when
// oldSource is given and the dictionary coder otherwise; the delta coder holds the old and the
// new data in one block, so when together they pass CMP_MAX_DELTA_TOTAL (1 GiB) the block is
// made by the dictionary coder instead (it decodes without the old data) and the log says so:
// "CmpCompress(): old and new data of %u and %u bytes pass %u; coded without the old data". When coding does not shrink the block,
// the source is copied as it is, so *outputBytes == sourceBytes always means "stored". flags: 0.
void CmpCompress(void* output, u32* outputBytes, const void* source, u32 sourceBytes,
                 const void* oldSource, u32 oldSourceBytes, u32 flags = 0);

// Decodes a block made by CmpCompress into exactly outputBytes bytes (asserts
// "compressedBytes <= outputBytes"). Returns 1 on success; on corrupt data logs
// "CmpDecompress(): corrupt data, Method = %d " and returns 0, the output then being undefined.
// A delta block needs the same old source data it was made against.
u32 CmpDecompress(void* output, u32 outputBytes, const void* compressed, u32 compressedBytes,
                  const void* oldSource = nullptr, u32 oldSourceBytes = 0);
