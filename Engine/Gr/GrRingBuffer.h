// Engine/Gr/GrRingBuffer.h
// GrRingBuffer: a lock-free byte ring through which one writer thread hands variable-length
// records to one reader thread. The ring does not interpret the records.
//
// Threads: Reserve, Commit and WaitEmpty belong to the writer; Poll, Peek and Consume to the
// reader. AddRef and Release are plain counts: the owner serialises them.
// Layout: each record is an 8-byte header {u32 stride, u32 data bytes} and its data, rounded up to
// 8 bytes, so every record's data is 8-byte aligned. A stride word of GR_RING_WRAP_MARKER tells
// the reader that the next record starts at the base.
// Failure: a record that can never fit grows the ring once it is empty; Reserve asserts for a
// record that cannot fit while data is queued.
#pragma once

#include "Core/Basics/Types.h"

constexpr u32 GR_RING_WRAP_MARKER = 0xFFFFFFFF;
constexpr u32 GR_RING_HEADER_BYTES = 8;

class GrRingBuffer {
public:
    virtual u32 Release() = 0;
    virtual u32 AddRef() = 0;
    virtual u32 GetRefCount() const = 0;

    // Writer: room for bytes of record data, 8-byte aligned; waits (yielding) while the ring is
    // full. Fill it, then Commit with the same pointer.
    virtual void* Reserve(u32 bytes) = 0;
    virtual void Commit(void* data) = 0;
    // Writer: returns once the reader has consumed every committed record.
    virtual void WaitEmpty() = 0;

    // Reader: true when a committed record is ready; Peek gives its data and length, Consume moves
    // past it.
    virtual bool Poll() = 0;
    virtual void* Peek(u32* dataLength) = 0;
    virtual void Consume() = 0;

    // The usable bytes now (after any growth).
    virtual u32 GetCapacity() const = 0;

protected:
    virtual ~GrRingBuffer() = default;
};

// A ring of capacity bytes (rounded up to 8), handed out with one reference.
GrRingBuffer* GrRingBufferCreate(u32 capacity);
