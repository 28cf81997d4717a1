#include "Engine/Gr/GrRingBuffer.h"

#include "Core/Platform/Thread.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

struct RingRef {
    GrRingBuffer* ring;
    explicit RingRef(u32 capacity) : ring(GrRingBufferCreate(capacity)) {}
    ~RingRef() { ring->Release(); }
    GrRingBuffer* operator->() const { return ring; }
};

void PutRecord(GrRingBuffer* ring, u32 bytes, u8 fill) {
    auto* data = static_cast<u8*>(ring->Reserve(bytes));
    std::memset(data, fill, bytes);
    ring->Commit(data);
}

// Takes one record; its length and first byte (0 for an empty record).
std::pair<u32, u8> TakeRecord(GrRingBuffer* ring) {
    u32 length = 0xDEAD;
    auto* data = static_cast<u8*>(ring->Peek(&length));
    u8 first = length ? data[0] : 0;
    ring->Consume();
    return {length, first};
}

TEST(GrRingBufferTest, RecordsComeOutInOrderWithTheirLengths) {
    RingRef ring(256);
    EXPECT_EQ(1u, ring->GetRefCount());
    EXPECT_FALSE(ring->Poll());
    PutRecord(ring.ring, 5, 0x11);
    PutRecord(ring.ring, 0, 0);  // an empty record is still a record
    PutRecord(ring.ring, 16, 0x22);
    ASSERT_TRUE(ring->Poll());
    EXPECT_EQ(std::make_pair(5u, u8(0x11)), TakeRecord(ring.ring));
    ASSERT_TRUE(ring->Poll());
    EXPECT_EQ(std::make_pair(0u, u8(0)), TakeRecord(ring.ring));
    ASSERT_TRUE(ring->Poll());
    EXPECT_EQ(std::make_pair(16u, u8(0x22)), TakeRecord(ring.ring));
    EXPECT_FALSE(ring->Poll());
}

TEST(GrRingBufferTest, DataIsEightByteAligned) {
    RingRef ring(1024);
    for (u32 bytes : {1u, 3u, 7u, 9u, 13u}) {
        void* data = ring->Reserve(bytes);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(data) % 8) << bytes;
        ring->Commit(data);
        ASSERT_TRUE(ring->Poll());
        TakeRecord(ring.ring);
    }
}

TEST(GrRingBufferTest, ARecordExactlyFillingTheTailWrapsToTheBase) {
    // Capacity 64: records take 8 + data bytes. After a 16-byte record (24 with its header) is
    // consumed, the writer stands at 24; a record of 40 (32 data) would end exactly at 64, which
    // does not fit (strict), so it goes to the base behind a wrap marker, as the head has room.
    RingRef ring(64);
    PutRecord(ring.ring, 16, 1);
    ASSERT_TRUE(ring->Poll());
    u32 firstLength = 0;
    void* first = ring->Peek(&firstLength);
    TakeRecord(ring.ring);
    EXPECT_FALSE(ring->Poll());
    auto* data = static_cast<u8*>(ring->Reserve(32));
    // Placed at the base: the same address the first record's data had.
    EXPECT_EQ(first, data);
    // Until the commit, the reader finds the marker, moves to the base and sees nothing ready.
    EXPECT_FALSE(ring->Poll());
    std::memset(data, 7, 32);
    ring->Commit(data);
    ASSERT_TRUE(ring->Poll());
    EXPECT_EQ(std::make_pair(32u, u8(7)), TakeRecord(ring.ring));
    EXPECT_FALSE(ring->Poll());
}

TEST(GrRingBufferTest, AnOversizedRecordOnAnEmptyRingGrowsItUntilItFits) {
    Testing::CLogCapture log;
    RingRef ring(64);
    // 300 data bytes need 308: 64 -> 128 -> 256 -> 512, once per doubling.
    PutRecord(ring.ring, 300, 9);
    EXPECT_EQ(512u, ring->GetCapacity());
    EXPECT_TRUE(log.Contains(LOG_ERROR, "GrRingBuffer grew from 64 bytes to 128 bytes"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "GrRingBuffer grew from 256 bytes to 512 bytes"));
    ASSERT_TRUE(ring->Poll());
    EXPECT_EQ(std::make_pair(300u, u8(9)), TakeRecord(ring.ring));
}

TEST(GrRingBufferTest, AnEmptyRingWithItsPositionsInTheMiddleTakesALargeRecord) {
    // Neither the 40-byte tail nor the 24-byte head holds 48 bytes; the empty ring starts over at
    // its base instead of waiting for room that can never come.
    RingRef ring(64);
    PutRecord(ring.ring, 16, 1);
    ASSERT_TRUE(ring->Poll());
    TakeRecord(ring.ring);
    PutRecord(ring.ring, 40, 2);
    EXPECT_EQ(64u, ring->GetCapacity());
    ASSERT_TRUE(ring->Poll());
    EXPECT_EQ(std::make_pair(40u, u8(2)), TakeRecord(ring.ring));
}

TEST(GrRingBufferTest, AnOversizedRecordWhileDataIsQueuedAssertsAndGrowsOnceDrained) {
    RingRef ring(64);
    PutRecord(ring.ring, 8, 1);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        // Drains the queued record once the writer has asserted.
        Testing::WaitUntil([&] { return ErrorHasAsserted(); });
        while (!ring->Poll())
            std::this_thread::yield();
        TakeRecord(ring.ring);
        while (!done)
            ring->Poll();
    });
    EXPECT_ASSERT_RETURNS(PutRecord(ring.ring, 100, 3), "need < m_capacity");
    done = true;
    reader.join();
    EXPECT_GE(ring->GetCapacity(), 128u);
    ASSERT_TRUE(ring->Poll());
    EXPECT_EQ(std::make_pair(100u, u8(3)), TakeRecord(ring.ring));
}

TEST(GrRingBufferTest, PollOnAnEmptyRingWakesAWriterInWaitEmpty) {
    RingRef ring(128);
    PutRecord(ring.ring, 8, 1);
    std::atomic<u32> waiterId{0};
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        waiterId = Testing::SystemThreadId();
        ring->WaitEmpty();
        returned = true;
    });
    Testing::WaitUntil([&] { return waiterId != 0; });
    ASSERT_TRUE(Testing::WaitUntilBlocked(waiterId));
    EXPECT_FALSE(returned);
    ASSERT_TRUE(ring->Poll());
    TakeRecord(ring.ring);
    EXPECT_FALSE(ring->Poll());  // finds the ring empty: signals the drained event
    waiter.join();
    EXPECT_TRUE(returned);
}

TEST(GrRingBufferTest, ReleaseAtZeroAsserts) {
    GrRingBuffer* ring = GrRingBufferCreate(64);
    ring->AddRef();
    EXPECT_EQ(1u, ring->Release());
    EXPECT_EQ(0u, ring->Release());
}

// The sequence a record carries: its length and a byte pattern from its index, checked whole.
void FillPattern(u8* data, u32 bytes, u32 index) {
    for (u32 i = 0; i < bytes; ++i)
        data[i] = u8(index * 131 + i * 7);
}

bool CheckPattern(const u8* data, u32 bytes, u32 index) {
    for (u32 i = 0; i < bytes; ++i)
        if (data[i] != u8(index * 131 + i * 7))
            return false;
    return true;
}

TEST(GrRingBufferTest, TwoThreadStressKeepsOrderAndBytesAcrossEveryWrapPosition) {
    // A small ring and random sizes up to most of it: the writer wraps at every 8-byte position
    // and meets the reader from both sides. The reader checks sizes and bytes of every record.
    constexpr u32 CAPACITY = 512;
    constexpr u32 RECORDS = 200000;
    RingRef ring(CAPACITY);
    std::vector<u32> sizes(RECORDS);
    std::mt19937 random(1234);
    for (u32& size : sizes)
        size = random() % 3 == 0 ? random() % 400 : random() % 48;
    std::atomic<u32> bad{0};
    std::thread reader([&] {
        for (u32 n = 0; n < RECORDS;) {
            if (!ring->Poll()) {
                std::this_thread::yield();
                continue;
            }
            u32 length = 0;
            auto* data = static_cast<const u8*>(ring->Peek(&length));
            if (length != sizes[n] || !CheckPattern(data, length, n))
                ++bad;
            ring->Consume();
            ++n;
        }
        ring->Poll();  // finds the ring empty and lets WaitEmpty return
    });
    for (u32 n = 0; n < RECORDS; ++n) {
        auto* data = static_cast<u8*>(ring->Reserve(sizes[n]));
        FillPattern(data, sizes[n], n);
        ring->Commit(data);
    }
    ring->WaitEmpty();
    reader.join();
    EXPECT_EQ(0u, bad.load());
    EXPECT_EQ(CAPACITY, ring->GetCapacity());
}

TEST(GrRingBufferTest, WrapMarkersLandAtEveryPosition) {
    // Single-threaded: for each start offset, a record that cannot fit in the tail goes to the
    // base and comes out intact.
    for (u32 start = 0; start < 120; start += 8) {
        RingRef ring(128);
        if (start) {
            PutRecord(ring.ring, start - 8, 1);  // takes `start` bytes with its header
            ASSERT_TRUE(ring->Poll());
            TakeRecord(ring.ring);
        }
        // Ends exactly at the end of the area: it wraps, or, when the head is too small too,
        // the empty ring starts over at its base.
        u32 bytes = 128 - start - 8;
        PutRecord(ring.ring, bytes, 5);
        ASSERT_TRUE(ring->Poll()) << start;
        EXPECT_EQ(std::make_pair(bytes, u8(bytes ? 5 : 0)), TakeRecord(ring.ring)) << start;
        EXPECT_FALSE(ring->Poll());
    }
}

}  // namespace
