// Services/ChunkedBuffer/ChunkedBuffer.cpp
#include "Services/ChunkedBuffer/ChunkedBuffer.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"

#include <cstdint>
#include <new>

namespace {

inline u32 Min(u32 a, u32 b) {
    return a < b ? a : b;
}

}  // namespace

CChunkedBuffer::CChunkedBuffer(u32 firstChunkBytes, void* inlineFirstChunk, u32 chunkBytes)
    : m_first{nullptr, static_cast<u8*>(inlineFirstChunk), firstChunkBytes, 0},
      m_last(&m_first),
      m_chunkBytes(chunkBytes ? chunkBytes
                              : (firstChunkBytes > CHUNKED_BUFFER_MIN_CHUNK
                                     ? firstChunkBytes
                                     : CHUNKED_BUFFER_MIN_CHUNK)),
      m_firstOwned(false) {
    if (!inlineFirstChunk && firstChunkBytes) {
        m_first.data = static_cast<u8*>(MemAlloc(firstChunkBytes));
        m_firstOwned = true;
    }
}

CChunkedBuffer::~CChunkedBuffer() {
    FreeChunksAfter(&m_first);
    if (m_firstOwned)
        MemFree(m_first.data);
}

CChunkedBuffer::Chunk* CChunkedBuffer::AllocChunk(u32 capacity) {
    ASSERT(capacity <= MAX_ALLOC - sizeof(Chunk));
    Chunk* chunk = static_cast<Chunk*>(MemAlloc(u32(sizeof(Chunk)) + capacity));
    chunk->next = nullptr;
    chunk->data = reinterpret_cast<u8*>(chunk + 1);
    chunk->capacity = capacity;
    chunk->used = 0;
    return chunk;
}

void CChunkedBuffer::FreeChunksAfter(Chunk* chunk) {
    Chunk* next = chunk->next;
    chunk->next = nullptr;
    while (next) {
        Chunk* after = next->next;
        MemFree(next);
        next = after;
    }
}

void CChunkedBuffer::DropEmptyChunks() {
    // The first chunk and the last one stay even when empty: the first is the buffer's home,
    // the last keeps its room (or the fresh chunk NewChunk asked for).
    Chunk* prev = &m_first;
    for (Chunk* chunk = m_first.next; chunk;) {
        Chunk* next = chunk->next;
        if (!chunk->used && chunk != m_last) {
            prev->next = next;
            MemFree(chunk);
        } else {
            prev = chunk;
        }
        chunk = next;
    }
}

CChunkedBuffer::Chunk* CChunkedBuffer::Locate(u32 offset, bool atEnd, u32* outLocal,
                                              Chunk** outPrev) const {
    Chunk* last = m_last;
    const u32 lastStart = m_bytes - last->used;
    if (!outPrev && (offset > lastStart || (!atEnd && offset == lastStart))) {
        *outLocal = offset - lastStart;
        return last;
    }
    Chunk* prev = nullptr;
    Chunk* chunk = const_cast<Chunk*>(&m_first);
    u32 start = 0;
    for (;;) {
        const u32 end = start + chunk->used;
        if (chunk == last || (atEnd ? offset <= end : offset < end))
            break;
        start = end;
        prev = chunk;
        chunk = chunk->next;
    }
    *outLocal = offset - start;
    if (outPrev)
        *outPrev = prev;
    return chunk;
}

u32 CChunkedBuffer::CheckRange(u32 offset, u32 count) const {
    const bool inside = offset <= m_bytes && count <= m_bytes - offset;
    ASSERT_TEXT(inside, "offset + count <= m_bytes");
    if (offset > m_bytes)
        return 0;
    return Min(count, m_bytes - offset);
}

void CChunkedBuffer::Append(const u8* data, u32 bytes) {
    ASSERT_TEXT(bytes <= 0xFFFFFFFFu - m_bytes, "m_bytes + bytes >= m_bytes");
    if (bytes > 0xFFFFFFFFu - m_bytes)
        return;
    while (bytes) {
        Chunk* last = m_last;
        u32 room = last->capacity - last->used;
        if (!room) {
            Chunk* chunk = AllocChunk(m_chunkBytes);
            last->next = chunk;
            m_last = chunk;
            continue;
        }
        const u32 step = Min(room, bytes);
        MemCopy(last->data + last->used, data, step);
        last->used += step;
        m_bytes += step;
        data += step;
        bytes -= step;
    }
}

void CChunkedBuffer::PutByte(u8 b) {
    Chunk* last = m_last;
    if (last->used < last->capacity && m_bytes != 0xFFFFFFFFu) {
        last->data[last->used++] = b;
        ++m_bytes;
        return;
    }
    Append(&b, 1);
}

void CChunkedBuffer::Write(const void* data, u32 bytes) {
    if (bytes == CHUNKED_BUFFER_TERMINATED)
        bytes = data ? StrLen(static_cast<const char*>(data)) : 0;
    ASSERT_TEXT(data || !bytes, "data");
    if (!data)
        return;
    Append(static_cast<const u8*>(data), bytes);
}

void CChunkedBuffer::WriteString(const char* text) {
    ASSERT(text);
    if (text)
        Append(reinterpret_cast<const u8*>(text), StrLen(text));
}

void CChunkedBuffer::CopyWithin(u32 offset, u32 bytes) {
    if (offset >= m_bytes)
        return;
    bytes = Min(bytes, m_bytes - offset);
    u32 local;
    Chunk* chunk = Locate(offset, false, &local, nullptr);
    // The source ends at or before the old end, so appending (which may grow the chunk being
    // read, past the source) never disturbs it. Each step is sized before it appends.
    while (bytes) {
        const u32 step = Min(chunk->used - local, bytes);
        Append(chunk->data + local, step);
        bytes -= step;
        chunk = chunk->next;
        local = 0;
    }
}

void CChunkedBuffer::NewChunk() {
    if (!m_last->used)
        return;
    Chunk* chunk = AllocChunk(m_chunkBytes);
    m_last->next = chunk;
    m_last = chunk;
}

void CChunkedBuffer::Align(u32 multiple) {
    ASSERT(multiple);
    if (!multiple)
        return;
    static const u8 s_zeros[64] = {};
    u32 pad = (multiple - m_bytes % multiple) % multiple;
    while (pad) {
        const u32 step = Min(pad, u32(sizeof(s_zeros)));
        Append(s_zeros, step);
        pad -= step;
    }
}

void CChunkedBuffer::AppendBuffer(const CChunkedBuffer& other) {
    other.AppendRangeTo(this, 0, other.m_bytes);
}

void CChunkedBuffer::AppendRangeTo(CChunkedBuffer* other, u32 offset, u32 length) const {
    ASSERT(other);
    length = CheckRange(offset, length);
    if (!other || !length)
        return;
    if (other == this) {
        other->CopyWithin(offset, length);
        return;
    }
    u32 local;
    const Chunk* chunk = Locate(offset, false, &local, nullptr);
    while (length) {
        const u32 step = Min(chunk->used - local, length);
        other->Append(chunk->data + local, step);
        length -= step;
        chunk = chunk->next;
        local = 0;
    }
}

void CChunkedBuffer::Overwrite(u32 offset, u32 count, const void* data) {
    count = CheckRange(offset, count);
    ASSERT_TEXT(data || !count, "data");
    if (!count || !data)
        return;
    const u8* src = static_cast<const u8*>(data);
    u32 local;
    Chunk* chunk = Locate(offset, false, &local, nullptr);
    while (count) {
        const u32 step = Min(chunk->used - local, count);
        MemCopy(chunk->data + local, src, step);
        src += step;
        count -= step;
        chunk = chunk->next;
        local = 0;
    }
}

void CChunkedBuffer::Insert(u32 offset, const void* data, u32 count) {
    ASSERT_TEXT(offset <= m_bytes, "offset <= m_bytes");
    if (offset > m_bytes)
        offset = m_bytes;
    ASSERT_TEXT(data || !count, "data");
    if (!count || !data)
        return;
    if (offset == m_bytes) {
        Append(static_cast<const u8*>(data), count);
        return;
    }
    ASSERT_TEXT(count <= 0xFFFFFFFFu - m_bytes, "m_bytes + bytes >= m_bytes");
    if (count > 0xFFFFFFFFu - m_bytes)
        return;
    u32 local;
    Chunk* chunk = Locate(offset, true, &local, nullptr);
    const u32 tail = chunk->used - local;
    if (chunk->capacity - chunk->used >= count) {
        MemMove(chunk->data + local + count, chunk->data + local, tail);
        MemCopy(chunk->data + local, data, count);
        chunk->used += count;
    } else {
        // The inserted bytes and the chunk's tail move to a new chunk behind it.
        const u32 need = count + tail;
        Chunk* added = AllocChunk(need > m_chunkBytes ? need : m_chunkBytes);
        MemCopy(added->data, data, count);
        MemCopy(added->data + count, chunk->data + local, tail);
        added->used = need;
        chunk->used = local;
        added->next = chunk->next;
        chunk->next = added;
        if (chunk == m_last)
            m_last = added;
    }
    m_bytes += count;
}

void CChunkedBuffer::Replace(u32 offset, u32 count, const void* data, u32 newCount) {
    count = CheckRange(offset, count);
    ASSERT_TEXT(data || !newCount, "data");
    if (!data)
        newCount = 0;
    const u8* src = static_cast<const u8*>(data);
    const u32 common = Min(count, newCount);
    Overwrite(offset, common, src);
    if (newCount > count)
        Insert(offset + common, src + common, newCount - count);
    else if (count > newCount)
        Erase(offset + common, count - newCount);
}

void CChunkedBuffer::Erase(u32 offset, u32 count) {
    count = CheckRange(offset, count);
    if (!count)
        return;
    u32 local;
    Chunk* chunk = Locate(offset, false, &local, nullptr);
    u32 left = count;
    while (left) {
        const u32 step = Min(chunk->used - local, left);
        MemMove(chunk->data + local, chunk->data + local + step, chunk->used - local - step);
        chunk->used -= step;
        left -= step;
        chunk = chunk->next;
        local = 0;
    }
    m_bytes -= count;
    DropEmptyChunks();
}

void CChunkedBuffer::SetLength(u32 bytes) {
    ASSERT_TEXT(bytes <= m_bytes, "bytes <= m_bytes");
    if (bytes >= m_bytes)
        return;
    if (!bytes) {
        Reset();
        return;
    }
    u32 local;
    Chunk* chunk = Locate(bytes, true, &local, nullptr);
    chunk->used = local;
    FreeChunksAfter(chunk);
    m_last = chunk;
    m_bytes = bytes;
}

u32 CChunkedBuffer::Capacity() const {
    return m_bytes + (m_last->capacity - m_last->used);
}

int CChunkedBuffer::Compare(u32 offset, const void* data, u32 bytes) const {
    if (offset > m_bytes || bytes > m_bytes - offset)
        return -1;
    if (!bytes)
        return 0;
    const u8* src = static_cast<const u8*>(data);
    u32 local;
    const Chunk* chunk = Locate(offset, false, &local, nullptr);
    while (bytes) {
        const u32 step = Min(chunk->used - local, bytes);
        if (int result = MemCmp(chunk->data + local, src, step))
            return result;
        src += step;
        bytes -= step;
        chunk = chunk->next;
        local = 0;
    }
    return 0;
}

u32 CChunkedBuffer::CopyOut(u32 offset, void* dst, u32 bytes) const {
    if (offset >= m_bytes)
        return 0;
    bytes = Min(bytes, m_bytes - offset);
    ASSERT_TEXT(dst || !bytes, "dst");
    if (!dst)
        return 0;
    u8* out = static_cast<u8*>(dst);
    u32 local;
    const Chunk* chunk = Locate(offset, false, &local, nullptr);
    u32 left = bytes;
    while (left) {
        const u32 step = Min(chunk->used - local, left);
        MemCopy(out, chunk->data + local, step);
        out += step;
        left -= step;
        chunk = chunk->next;
        local = 0;
    }
    return bytes;
}

CChunkedBuffer::Chunk* CChunkedBuffer::Join(Chunk* first, Chunk* prev, u32 firstStart,
                                            u32 endOffset) {
    u32 total = 0;
    u32 position = firstStart;
    Chunk* end = first;
    for (;;) {
        total += end->used;
        position += end->used;
        if (position >= endOffset)
            break;
        end = end->next;
    }
    Chunk* after = end->next;
    if (first->capacity >= total) {
        for (Chunk* chunk = first->next; chunk != after;) {
            Chunk* next = chunk->next;
            MemCopy(first->data + first->used, chunk->data, chunk->used);
            first->used += chunk->used;
            MemFree(chunk);
            chunk = next;
        }
        first->next = after;
        if (end == m_last)
            m_last = first;
        return first;
    }
    Chunk* joined = AllocChunk(total);
    for (Chunk* chunk = first; chunk != after; chunk = chunk->next) {
        MemCopy(joined->data + joined->used, chunk->data, chunk->used);
        joined->used += chunk->used;
    }
    joined->next = after;
    Chunk* chunk = first;
    if (first == &m_first) {
        // The first chunk stays as the buffer's home, empty, in front of the joined one.
        chunk = first->next;
        first->used = 0;
        first->next = joined;
    } else {
        prev->next = joined;
    }
    while (chunk != after) {
        Chunk* next = chunk->next;
        MemFree(chunk);
        chunk = next;
    }
    if (end == m_last)
        m_last = joined;
    return joined;
}

u8* CChunkedBuffer::GetRange(u32 offset, u32 length) {
    length = CheckRange(offset, length);
    if (offset > m_bytes)
        offset = m_bytes;
    u32 local;
    Chunk* chunk = Locate(offset, false, &local, nullptr);
    if (local + length <= chunk->used)
        return chunk->data ? chunk->data + local : nullptr;
    Chunk* prev;
    chunk = Locate(offset, false, &local, &prev);
    return Join(chunk, prev, offset - local, offset + length)->data + local;
}

const ChunkedBufferPiece* CChunkedBuffer::GetChunkRanges(u32* outCount, u32 offset,
                                                         u32 length) {
    ASSERT(outCount);
    length = CheckRange(offset, length);
    m_pieces.SetCount(0);
    if (length) {
        u32 local;
        const Chunk* chunk = Locate(offset, false, &local, nullptr);
        while (length) {
            const u32 step = Min(chunk->used - local, length);
            if (step)
                m_pieces.Add(ChunkedBufferPiece{step, chunk->data + local});
            length -= step;
            chunk = chunk->next;
            local = 0;
        }
    }
    if (outCount)
        *outCount = m_pieces.Count();
    return m_pieces.Ptr();
}

u8* CChunkedBuffer::Flatten() {
    if (!m_bytes)
        return m_first.data;
    if (m_bytes <= m_first.capacity) {
        Join(&m_first, nullptr, 0, m_bytes);
        DropEmptyChunks();
        return m_first.data;
    }
    u8* data = GetRange(0, m_bytes);
    DropEmptyChunks();
    return data;
}

void CChunkedBuffer::Reset() {
    FreeChunksAfter(&m_first);
    m_first.used = 0;
    m_last = &m_first;
    m_bytes = 0;
}

bool CChunkedBuffer::CheckIntegrity() const {
    u64 sum = 0;
    const Chunk* last = nullptr;
    for (const Chunk* chunk = &m_first; chunk; chunk = chunk->next) {
        if (chunk->used > chunk->capacity || (chunk->capacity && !chunk->data))
            return false;
        sum += chunk->used;
        last = chunk;
    }
    return sum == m_bytes && last == m_last;
}

CChunkedBuffer* ChunkedBufferCreateInPlace(u32 bytes, void* memory, u32 chunkBytes) {
    if (!memory)
        return nullptr;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t aligned =
        (start + alignof(CChunkedBuffer) - 1) & ~std::uintptr_t(alignof(CChunkedBuffer) - 1);
    const u64 header = u64(aligned - start) + sizeof(CChunkedBuffer);
    if (bytes < header)
        return nullptr;
    u8* first = reinterpret_cast<u8*>(aligned) + sizeof(CChunkedBuffer);
    return new (reinterpret_cast<void*>(aligned))
        CChunkedBuffer(u32(bytes - header), first, chunkBytes);
}
