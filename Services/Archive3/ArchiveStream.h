// Services/Archive3/ArchiveStream.h
// Asynchronous archive streaming: reads of archive files served on the serial loader
// (SerialWorker.h), which the caller starts. A read is a CLoadHandle: the loader calls Start
// (dropping cancelled reads), reads and decodes into the handle's buffer and calls Complete on
// its own thread. A failed read calls the handle's Fail (fatal for a plain CLoadHandle; a
// CSoftFailLoadHandle records it) and then completes it, so waiters always wake.
//
// Priorities 0 (forced) to 3; while the stream is throttled only priority 0 reads are passed on,
// the rest wait until the throttle is released. Any thread.
#pragma once

#include "Core/Basics/Ref.h"
#include "Core/Basics/Types.h"

class CArchive;
class CLoadHandle;

class CArchiveStream : public CRefCounted {
public:
    CArchive* GetArchive() const { return m_archive; }

    // Queues a read of bytes at offset of (fileId, stream) (bytes 0: to the end, which must then
    // fit the handle's byte count) into handle->GetBuffer(). Takes a handle reference until done.
    // False (nothing queued) when the file is not stored.
    bool ReadAsync(u32 fileId, u8 stream, u32 offset, u32 bytes, CLoadHandle* handle,
                   u32 priority);
    // Holds back reads of priority 1 to 3.
    void SetThrottle(bool throttled);
    bool IsThrottled() const;
    // Reads queued or running.
    u32 GetPending() const;

protected:
    friend CArchiveStream* ArchiveAsyncStreamingCreate(CArchive* archive);
    explicit CArchiveStream(CArchive* archive);
    ~CArchiveStream() override;

    CArchive* m_archive;
};

// A streaming wrapper holding its own reference to archive (asserts "archive"); one reference.
CArchiveStream* ArchiveAsyncStreamingCreate(CArchive* archive);
