// Services/ChunkedBuffer/ChunkedBuffer.h
// CChunkedBuffer: a byte buffer made of linked chunks, with a running byte count. The first
// chunk may lie in caller memory, which must outlive the buffer; later chunks come from MemAlloc,
// chunkBytes each (an insertion or a join may make one larger chunk).
//
// - Appending never moves bytes already written, so pointers from GetRange and GetChunkRanges
//   stay valid across appends. Insert, Erase, Replace, SetLength, Flatten, a GetRange that has to
//   join chunks, and Reset may move or free them.
// - Offsets and lengths past the bytes written are programming errors for the editing operations
//   (Overwrite, Insert, Replace, Erase, SetLength, GetRange, GetChunkRanges, AppendRangeTo): they
//   assert and then work on the part that exists. CopyOut, Compare and CopyWithin only clamp, so
//   they may be given counts that came from outside.
// - Data passed to Write, Insert, Overwrite and Replace must not point into this buffer (use
//   CopyWithin to repeat its own bytes).
// One thread at a time per buffer; nothing is locked.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

// Chunk size used when 0 is passed and the first chunk is smaller.
constexpr u32 CHUNKED_BUFFER_MIN_CHUNK = 4000;
// A count of Write meaning "up to the terminating zero byte".
constexpr u32 CHUNKED_BUFFER_TERMINATED = 0xFFFFFFFF;

// One contiguous piece of a span, for gathered sends.
struct ChunkedBufferPiece {
    u32 length;
    const u8* data;
};

class CChunkedBuffer {
public:
    // An empty buffer. The first chunk is inlineFirstChunk (firstChunkBytes of caller memory), or
    // a chunk of firstChunkBytes from the allocator when it is null. chunkBytes 0 means the
    // larger of firstChunkBytes and CHUNKED_BUFFER_MIN_CHUNK.
    CChunkedBuffer(u32 firstChunkBytes, void* inlineFirstChunk, u32 chunkBytes);
    ~CChunkedBuffer();
    CChunkedBuffer(const CChunkedBuffer&) = delete;
    CChunkedBuffer& operator=(const CChunkedBuffer&) = delete;

    // Appending
    void PutByte(u8 b);
    // bytes CHUNKED_BUFFER_TERMINATED (-1) writes up to, not including, a zero byte.
    void Write(const void* data, u32 bytes);
    void WriteString(const char* text);  // without its terminator
    // Appends a copy of its own bytes [offset, offset + bytes), clamped to the bytes written;
    // nothing when offset is at or past the end.
    void CopyWithin(u32 offset, u32 bytes);
    // Later bytes go into a fresh chunk (nothing when the last chunk is still empty).
    void NewChunk();
    // Pads with zero bytes up to a multiple of multiple (asserts "multiple").
    void Align(u32 multiple);
    // Appends every byte of other (which may be this buffer).
    void AppendBuffer(const CChunkedBuffer& other);
    // Appends [offset, offset + length) of this buffer to other (which may be this buffer).
    void AppendRangeTo(CChunkedBuffer* other, u32 offset, u32 length) const;
    void AppendSpanTo(CChunkedBuffer* other, u32 offset, u32 length) const {
        AppendRangeTo(other, offset, length);
    }

    // Editing
    // Replaces count written bytes at offset with data (patching lengths written earlier).
    void Overwrite(u32 offset, u32 count, const void* data);
    void Insert(u32 offset, const void* data, u32 count);
    // The count bytes at offset become the newCount bytes of data.
    void Replace(u32 offset, u32 count, const void* data, u32 newCount);
    void Erase(u32 offset, u32 count);
    // Cuts the buffer to bytes (asserts "bytes <= m_bytes").
    void SetLength(u32 bytes);

    // Reading
    u32 Bytes() const { return m_bytes; }
    // Bytes written plus the room left in the last chunk.
    u32 Capacity() const;
    // 0 only when bytes bytes are present at offset and equal data; -1 when fewer are present,
    // else the sign of the first difference (bytes taken as unsigned).
    int Compare(u32 offset, const void* data, u32 bytes) const;
    // Copies what is present of [offset, offset + bytes) to dst; returns the bytes copied.
    u32 CopyOut(u32 offset, void* dst, u32 bytes) const;
    // A contiguous pointer to [offset, offset + length), joining chunks when the range spans
    // several. Null only when there is no memory at all (nothing written, no first chunk).
    u8* GetRange(u32 offset, u32 length);
    // The pieces of [offset, offset + length) in order, without empty ones; *outCount gets their
    // number. The array is the buffer's own and lasts until the next call or edit.
    const ChunkedBufferPiece* GetChunkRanges(u32* outCount, u32 offset, u32 length);
    const ChunkedBufferPiece* Pieces(u32* outCount, u32 offset, u32 length) {
        return GetChunkRanges(outCount, offset, length);
    }
    // Joins every byte into one chunk and returns it (the first chunk when they fit there).
    u8* Flatten();

    // Frees every chunk but the first and empties the buffer.
    void Reset();
    void Clear() { Reset(); }

    // Internal consistency (chunk counts add up to m_bytes, the last chunk is the list's end),
    // for tests and debugging.
    bool CheckIntegrity() const;

    // The bytes written. Callers read it directly; only the buffer changes it.
    u32 m_bytes = 0;

private:
    struct Chunk {
        Chunk* next;
        u8* data;
        u32 capacity;
        u32 used;
    };

    static Chunk* AllocChunk(u32 capacity);
    // The chunk holding offset and the offset within it. With atEnd, an offset on a chunk
    // boundary gives the end of the earlier chunk, else the start of the later one; the end of
    // the buffer always gives the end of the last chunk. *outPrev (when not null) gets the chunk
    // before the result, null for the first chunk.
    Chunk* Locate(u32 offset, bool atEnd, u32* outLocal, Chunk** outPrev) const;
    void Append(const u8* data, u32 bytes);
    void FreeChunksAfter(Chunk* chunk);
    // Frees the allocated chunks that hold nothing and finds the last chunk again.
    void DropEmptyChunks();
    // Joins the chunks from first to the one holding byte endOffset - 1 into one chunk; returns
    // the chunk now holding the data that started first.
    Chunk* Join(Chunk* first, Chunk* prev, u32 firstStart, u32 endOffset);
    // Asserts that [offset, offset + count) lies in the bytes written; returns count cut to fit.
    u32 CheckRange(u32 offset, u32 count) const;

    Chunk m_first;  // the first chunk; its data may be caller memory
    Chunk* m_last;
    u32 m_chunkBytes;
    bool m_firstOwned;
    TArray<ChunkedBufferPiece> m_pieces;
};

// Constructs a buffer inside memory: the buffer object at the start (aligned), its first chunk
// in the rest, later chunks from the allocator. Null when memory cannot hold the object. End it
// with its destructor (buffer->~CChunkedBuffer()); the memory stays the caller's.
CChunkedBuffer* ChunkedBufferCreateInPlace(u32 bytes, void* memory, u32 chunkBytes);
