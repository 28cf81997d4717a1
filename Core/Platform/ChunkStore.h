// Core/Platform/ChunkStore.h
// The chunked asynchronous file store: a directory tree of fixed-size chunk files offered as one
// large asynchronous file (IFileAsync, AsyncFile.h).
//
// For root R, chunk size S and D chunks per directory, chunk i holds the store's bytes
// [i * S, (i + 1) * S) in "R\<i / D>-<S >> 20>-<D>\<i>.dat". A range is cut at chunk boundaries;
// each piece goes to its chunk file (opened while an operation uses it) and the caller's notify
// gets one notification when every piece is done. A range that ends on a chunk boundary also
// touches the next chunk with a piece of 0 bytes, so a write creates that chunk's file empty.
//
// Reads never create anything. A read reports the part of its range that lies inside the store
// (fewer bytes than asked at the end of the store); inside it, a missing chunk or one shorter
// than the store's later data reads as zeros. InsertSequence and CloseAsync report once every
// operation queued before them has been reported (that report has returned). Timestamps and
// truncation are not supported (they assert).
//
// A chunk file that cannot be opened (other than a missing one for a read) fails the whole
// operation: nothing is moved, it is reported in order with 0 bytes (a synchronous read fills
// the buffer with zeros), and TakeOpenError gives FileAsyncOpen's error code. The size comes
// from the highest chunk in any directory of the layout, so a sparse store keeps its far data.
//
// "Lock.dat" in R, held open without sharing and with an exclusive flock, keeps a second store on
// the same root out, in this process and in others.
//
// Any thread may call; notifications run on File-pool threads.
#pragma once

#include "Core/Platform/AsyncFile.h"

class IFileAsyncChunked : public IFileAsync {
public:
    // Creates R when missing and holds R\Lock.dat; false with the file error on failure.
    virtual bool OpenLockFile(u32* error) = 0;
    virtual void CloseLockFile() = 0;
    // The store's size: the last chunk's start plus that chunk file's size, found on the disk
    // once and then moved by the writes.
    virtual u64 GetSize() = 0;
    // The number of chunks GetSize found (chunk files, the last one possibly empty).
    virtual u32 GetChunkCount() = 0;
    // FileAsyncOpen's error of the latest operation that failed on a chunk file, and clears it;
    // FILE_ERROR_NONE when none has failed since the last call.
    virtual u32 TakeOpenError() = 0;

protected:
    ~IFileAsyncChunked() override = default;
};

// Opens the store at path (made a full path first) with chunks of chunkBytes and
// chunksPerDirectory chunks in each directory. Null with *error set when the path is bad or the
// lock file cannot be held (FILE_ERROR_SHARING while another store holds it). error and size
// may be null; size receives GetSize.
IFileAsyncChunked* FileAsyncChunkedOpen(const wchar* path, u32 chunkBytes,
                                        u32 chunksPerDirectory, u32* error, u64* size);
