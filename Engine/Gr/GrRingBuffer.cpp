// Engine/Gr/GrRingBuffer.cpp
// The writer owns m_write, the reader m_read; each publishes with a release store and reads the
// other's with an acquire load, which orders the record bytes against the positions (no separate
// fences are needed).
//
// Moving both positions back to the base (to grow, or to place a record that fits neither the
// tail nor the head of an empty ring) is the one step that writes the reader's position: the
// writer raises m_resetting and waits until no Poll is under way (m_readerIn), so a Poll never
// reads a position of an area that is being replaced.
#include "Engine/Gr/GrRingBuffer.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Platform/Error.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Sync.h"

#include <atomic>
#include <thread>

namespace {

constexpr u32 RoundUp8(u32 bytes) {
    return (bytes + 7) & ~u32(7);
}

u32 ReadWord(const u8* p) {
    return *reinterpret_cast<const u32*>(p);
}

void WriteWord(u8* p, u32 value) {
    *reinterpret_cast<u32*>(p) = value;
}

class CGrRingBuffer final : public GrRingBuffer {
public:
    explicit CGrRingBuffer(u32 capacity)
        : m_capacity(RoundUp8(capacity < 16 ? 16 : capacity)), m_drained(true, false) {
        m_base = static_cast<u8*>(MemAlloc(m_capacity + GR_RING_HEADER_BYTES));
        m_write.store(m_base, std::memory_order_relaxed);
        m_read.store(m_base, std::memory_order_relaxed);
    }

    ~CGrRingBuffer() override { MemFree(m_base); }

    u32 Release() override {
        ASSERT_TEXT(m_refCount, "m_refCount.count");
        if (!m_refCount)
            return 0;
        u32 count = --m_refCount;
        if (!count)
            delete this;
        return count;
    }
    u32 AddRef() override { return ++m_refCount; }
    u32 GetRefCount() const override { return m_refCount; }
    u32 GetCapacity() const override { return m_capacity; }

    void* Reserve(u32 bytes) override {
        ASSERT(bytes <= MAX_ALLOC / 2);
        if (bytes > MAX_ALLOC / 2)
            return nullptr;
        const u32 need = GR_RING_HEADER_BYTES + RoundUp8(bytes);
        bool reported = false;
        for (;;) {
            u8* write = m_write.load(std::memory_order_relaxed);
            u8* read = m_read.load(std::memory_order_acquire);
            if (write == read) {
                // Empty: a record that cannot fit at the current positions goes to the base of a
                // ring big enough for it.
                if (need >= m_capacity || !Fits(write, read, need)) {
                    ResetEmpty(need);
                    continue;
                }
            } else if (need >= m_capacity && !reported) {
                // The owner keeps records well below the capacity; this one waits for the ring
                // to drain and then grows it.
                ASSERT(need < m_capacity);
                reported = true;
            }
            if (u8* data = TryPlace(write, read, need, bytes))
                return data;
            m_drained.Reset();
            std::this_thread::yield();
        }
    }

    void Commit(void* data) override {
        u8* header = static_cast<u8*>(data) - GR_RING_HEADER_BYTES;
        ASSERT(header == m_write.load(std::memory_order_relaxed));
        m_write.store(header + ReadWord(header), std::memory_order_release);
        m_drained.Reset();
    }

    void WaitEmpty() override {
        while (m_write.load(std::memory_order_relaxed) != m_read.load(std::memory_order_acquire)) {
            // Only a raised error makes the positions worth comparing without a signal: the
            // reader may then never drain the ring.
            while (!m_drained.Wait(100)) {
                if (ErrorHasAsserted())
                    break;
            }
        }
    }

    bool Poll() override {
        m_readerIn.store(1, std::memory_order_seq_cst);
        if (m_resetting.load(std::memory_order_seq_cst)) {
            m_readerIn.store(0, std::memory_order_release);
            return false;
        }
        u8* read = m_read.load(std::memory_order_relaxed);
        u8* write = m_write.load(std::memory_order_acquire);
        bool ready = false;
        if (read != write) {
            if (ReadWord(read) == GR_RING_WRAP_MARKER) {
                WriteWord(read, 0);
                read = m_base;
                m_read.store(read, std::memory_order_release);
            }
            ready = read != write;
        }
        if (!ready)
            m_drained.Set();
        m_readerIn.store(0, std::memory_order_release);
        return ready;
    }

    void* Peek(u32* dataLength) override {
        u8* read = m_read.load(std::memory_order_relaxed);
        *dataLength = ReadWord(read + 4);
        return read + GR_RING_HEADER_BYTES;
    }

    void Consume() override {
        u8* read = m_read.load(std::memory_order_relaxed);
        m_read.store(read + ReadWord(read), std::memory_order_release);
    }

private:
    // Whether a record of need bytes can be placed now (the strict comparisons keep equal
    // positions meaning empty).
    bool Fits(u8* write, u8* read, u32 need) const {
        if (read <= write)
            return write + need < m_base + m_capacity || m_base + need < read;
        return write + need < read;
    }

    u8* TryPlace(u8* write, u8* read, u32 need, u32 bytes) {
        if (read <= write) {
            if (write + need < m_base + m_capacity)
                return Place(write, need, bytes);
            if (m_base + need < read) {
                WriteWord(write, GR_RING_WRAP_MARKER);
                m_write.store(m_base, std::memory_order_release);
                return Place(m_base, need, bytes);
            }
            return nullptr;
        }
        if (write + need < read)
            return Place(write, need, bytes);
        return nullptr;
    }

    static u8* Place(u8* at, u32 need, u32 bytes) {
        WriteWord(at, need);
        WriteWord(at + 4, bytes);
        return at + GR_RING_HEADER_BYTES;
    }

    void ResetEmpty(u32 need) {
        m_resetting.store(1, std::memory_order_seq_cst);
        while (m_readerIn.load(std::memory_order_seq_cst))
            std::this_thread::yield();
        if (need >= m_capacity) {
            u32 capacity = m_capacity;
            while (need >= capacity) {
                LogWrite(LOG_ERROR, "GrRingBuffer grew from %d bytes to %d bytes", capacity,
                         capacity * 2);
                capacity *= 2;
            }
            MemFree(m_base);
            m_base = static_cast<u8*>(MemAlloc(capacity + GR_RING_HEADER_BYTES));
            m_capacity = capacity;
        }
        m_read.store(m_base, std::memory_order_relaxed);
        m_write.store(m_base, std::memory_order_relaxed);
        m_resetting.store(0, std::memory_order_seq_cst);
    }

    u32 m_refCount = 0;
    u8* m_base = nullptr;
    u32 m_capacity;
    std::atomic<u8*> m_write{nullptr};
    std::atomic<u8*> m_read{nullptr};
    std::atomic<u32> m_readerIn{0};
    std::atomic<u32> m_resetting{0};
    CEvent m_drained;
};

}  // namespace

GrRingBuffer* GrRingBufferCreate(u32 capacity) {
    auto* ring = new CGrRingBuffer(capacity);
    ring->AddRef();
    return ring;
}
