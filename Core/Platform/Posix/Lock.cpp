// The reader/writer lock over one status word. Waiting readers sleep on the grant count (a
// semaphore in a futex word), waiting writers on an auto-reset signal word.
#include "Core/Platform/Lock.h"

#include "Core/Basics/Assert.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Either a writer holds or a writer waits: new readers queue.
constexpr u32 READERS_BLOCKED = CLock::WRITER_BIT | CLock::WAITING_WRITERS_MASK;
// A reader is active or a writer holds: a writer must wait.
constexpr u32 WRITER_BLOCKED = CLock::WRITER_BIT | CLock::ACTIVE_READERS_MASK;

inline u32 Load(const u32* word) {
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

inline bool Cas(u32* word, u32& expected, u32 desired) {
    return __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_ACQUIRE);
}

void FutexWait(u32* word, u32 expected) {
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWake(u32* word, u32 count) {
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

}  // namespace

CLock::~CLock() {
    ASSERT(!m_status);
}

void CLock::EnterRead() {
    u32 status = Load(&m_status);
    for (;;) {
        if (!(status & READERS_BLOCKED)) {
            if ((status & ACTIVE_READERS_MASK) == MAX_COUNT) {
                ASSERT_TEXT(false, "CLock: too many readers");
                return;
            }
            if (Cas(&m_status, status, status + 1))
                return;
        } else {
            if ((status & WAITING_READERS_MASK) == WAITING_READERS_MASK) {
                ASSERT_TEXT(false, "CLock: too many waiting readers");
                return;
            }
            if (Cas(&m_status, status, status + WAITING_READER_UNIT))
                break;
        }
    }
    // The releasing writer has already counted this reader as active.
    for (;;) {
        u32 grants = Load(&m_readerGrants);
        if (!grants) {
            FutexWait(&m_readerGrants, 0);
            continue;
        }
        if (Cas(&m_readerGrants, grants, grants - 1))
            return;
    }
}

void CLock::LeaveRead() {
    u32 status = Load(&m_status);
    for (;;) {
        if (!(status & ACTIVE_READERS_MASK)) {
            ASSERT_TEXT(false, "CLock: reader not owned");
            return;
        }
        if (Cas(&m_status, status, status - 1))
            break;
    }
    u32 now = status - 1;
    if (!(now & ACTIVE_READERS_MASK) && (now & WAITING_WRITERS_MASK)) {
        __atomic_store_n(&m_writerSignal, 1u, __ATOMIC_RELEASE);
        FutexWake(&m_writerSignal, 1);
    }
}

void CLock::EnterWrite() {
    u32 status = Load(&m_status);
    for (;;) {
        if (!(status & WRITER_BLOCKED)) {
            if (Cas(&m_status, status, status | WRITER_BIT))
                return;
        } else {
            if ((status & WAITING_WRITERS_MASK) == WAITING_WRITERS_MASK) {
                ASSERT_TEXT(false, "CLock: too many waiting writers");
                return;
            }
            if (Cas(&m_status, status, status + WAITING_WRITER_UNIT))
                break;
        }
    }
    for (;;) {
        // The writer signal, auto-reset: one waking writer takes it.
        while (__atomic_exchange_n(&m_writerSignal, 0u, __ATOMIC_ACQ_REL) == 0)
            FutexWait(&m_writerSignal, 0);
        status = Load(&m_status);
        while (!(status & WRITER_BLOCKED)) {
            if (Cas(&m_status, status, (status - WAITING_WRITER_UNIT) | WRITER_BIT))
                return;
        }
        // Another writer took the lock first; its release signals again.
    }
}

void CLock::LeaveWrite() {
    u32 status = Load(&m_status);
    for (;;) {
        if (!(status & WRITER_BIT)) {
            ASSERT_TEXT(false, "CLock: writer not owned");
            return;
        }
        u32 next = status & ~WRITER_BIT;
        if (next & WAITING_WRITERS_MASK) {
            // The waiting writers stay counted; one of them takes the lock.
            if (Cas(&m_status, status, next)) {
                __atomic_store_n(&m_writerSignal, 1u, __ATOMIC_RELEASE);
                FutexWake(&m_writerSignal, 1);
                return;
            }
        } else if (next & WAITING_READERS_MASK) {
            // Every waiting reader becomes active at once.
            u32 count = (next & WAITING_READERS_MASK) / WAITING_READER_UNIT;
            if (Cas(&m_status, status, (next & ~WAITING_READERS_MASK) | count)) {
                ASSERT(count);
                __atomic_add_fetch(&m_readerGrants, count, __ATOMIC_ACQ_REL);
                FutexWake(&m_readerGrants, count);
                return;
            }
        } else if (Cas(&m_status, status, next)) {
            return;
        }
    }
}
