// Core/Platform/Lock.h
// CLock: the reader/writer lock. Many readers or one writer; once a writer waits, new readers
// queue behind it, and a writer leaving with writers and readers waiting hands the lock to a
// writer. Readers woken by a writer's release enter together.
//
// All state is one 32-bit status word changed by compare-and-exchange, so an uncontended enter or
// leave is one interlocked operation; only contended paths sleep (on futexes). Any thread. The
// lock is not recursive: a thread that holds it and enters again may wait forever.
//
// Each count has 10 bits: at most 1,023 readers may hold or wait and 1,023 writers wait at a
// time. An enter that would go past that asserts ("CLock: too many readers", "CLock: too many
// waiting readers", "CLock: too many waiting writers") and returns without the lock.
#pragma once

#include "Core/Basics/Types.h"

class CLock {
public:
    enum : u32 {
        ACTIVE_READERS_MASK = 0x3FF,
        WAITING_READERS_MASK = 0xFFC00,
        WAITING_READER_UNIT = 0x400,
        WAITING_WRITERS_MASK = 0x3FF00000,
        WAITING_WRITER_UNIT = 0x100000,
        WRITER_BIT = 0x80000000,
        MAX_COUNT = 0x3FF,
    };

    CLock() = default;
    // Asserts "!m_status": nobody may hold or wait.
    ~CLock();
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    void EnterRead();
    // Asserts "CLock: reader not owned" when no reader holds the lock.
    void LeaveRead();
    void EnterWrite();
    // Asserts "CLock: writer not owned" when no writer holds the lock.
    void LeaveWrite();

    // The status word (diagnostics and tests): bits 0-9 active readers, 10-19 waiting readers,
    // 20-29 waiting writers, bit 31 a writer holds.
    u32 GetStatus() const { return __atomic_load_n(&m_status, __ATOMIC_ACQUIRE); }

private:
    u32 m_status = 0;
    // Readers granted by a leaving writer and not yet woken (the reader semaphore's count).
    u32 m_readerGrants = 0;
    // The writer event: auto-reset, 1 when signalled.
    u32 m_writerSignal = 0;
};
