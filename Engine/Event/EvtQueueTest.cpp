#include "Engine/Event/EvtPriv.h"
#include "Engine/Event/Testing/EvtTestUtil.h"

#include <atomic>
#include <thread>

namespace {

using namespace EvtTest;

struct Entry {
    u32 id;
    bool source;
    std::vector<u8> data;
    u32 age;
};

std::vector<Entry> ReadAll(EvtQueue* queue) {
    std::vector<Entry> out;
    EvtQueueReader* reader = EvtQueueReaderTake(queue);
    u32 id, age, bytes;
    bool source;
    while (const void* data = EvtQueueRead(reader, &id, &age, &bytes, &source)) {
        const u8* p = static_cast<const u8*>(data);
        out.push_back({id, source, std::vector<u8>(p, p + bytes), age});
    }
    EvtQueueReaderRelease(reader);
    return out;
}

std::vector<u8> Pattern(u32 bytes, u32 seed) {
    std::vector<u8> out(bytes);
    for (u32 i = 0; i < bytes; ++i)
        out[i] = u8(seed * 31 + i * 7);
    return out;
}

class EvtQueueTest : public CEventTest {
protected:
    void SetUp() override {
        CEventTest::SetUp();
        m_queue = EvtQueueCreate();
    }
    void TearDown() override {
        EvtQueueDestroy(m_queue);
        CEventTest::TearDown();
    }
    EvtQueue* m_queue = nullptr;
};

TEST_F(EvtQueueTest, EntriesComeBackInOrderWithSourceMarkAgeAndData) {
    // Sizes around the 4-byte alignment, and enough of them to fill several 64 KiB nodes (an
    // entry never spans two nodes).
    std::vector<Entry> posted;
    u32 seed = 0;
    for (u32 round = 0; round < 200; ++round) {
        for (u32 bytes : {0u, 1u, 3u, 4u, 5u, 1021u}) {
            bool source = (seed % 3) == 0;
            std::vector<u8> data = Pattern(bytes, seed);
            u32 id = seed % EVENT_IDS == EVENT_QUIT ? 1 : seed % EVENT_IDS;
            ASSERT_EQ(EvtQueuePostFrom(m_queue, id, bytes, data.data(), source), 1u);
            posted.push_back({id, source, data, 0});
            ++seed;
        }
    }
    m_clock.AdvanceMs(25);
    EXPECT_EQ(EvtQueueBytesWaiting(m_queue) > 200u * 1034u, true);
    std::vector<Entry> read = ReadAll(m_queue);
    ASSERT_EQ(read.size(), posted.size());
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].id, posted[i].id) << i;
        EXPECT_EQ(read[i].source, posted[i].source) << i;
        EXPECT_EQ(read[i].data, posted[i].data) << i;
        EXPECT_EQ(read[i].age, 25u) << i;
    }
    EXPECT_TRUE(EvtQueueIsEmpty(m_queue));
    EXPECT_EQ(EvtQueueBytesWaiting(m_queue), 0u);
    EvtQueueStats stats = EvtQueueGetStats();
    EXPECT_EQ(stats.posted, posted.size());
    EXPECT_EQ(stats.read, posted.size());
    EXPECT_EQ(stats.latencyMs, 25u * posted.size());
}

TEST_F(EvtQueueTest, QueueSourceMarkAppliesToPlainPosts) {
    u8 word[4] = {1, 2, 3, 4};
    EvtQueuePost(m_queue, EVENT_KEY_DOWN, 4, word);
    EvtQueueSetSource(m_queue, true);
    EvtQueuePost2(m_queue, EVENT_KEY_UP, 4, word, 4, word);
    std::vector<Entry> read = ReadAll(m_queue);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_FALSE(read[0].source);
    EXPECT_TRUE(read[1].source);
    EXPECT_EQ(read[1].data, (std::vector<u8>{1, 2, 3, 4, 1, 2, 3, 4}));
}

TEST_F(EvtQueueTest, OversizedAndMalformedPostsAssertAndStoreNothing) {
    std::vector<u8> big(65536, 0xAB);
    // 65,535 bytes is the largest event.
    EXPECT_EQ(EvtQueuePost(m_queue, EVENT_MESSAGE, 65535, big.data()), 1u);
    EXPECT_ASSERT(EvtQueuePost(m_queue, EVENT_MESSAGE, 65536, big.data()), "bytes + bytes2 <= MAX_WORD");
    EXPECT_ASSERT(EvtQueuePost2(m_queue, EVENT_MESSAGE, 65535, big.data(), 1, big.data()),
                  "bytes + bytes2 <= MAX_WORD");
    u32 size = 65536 - EVENT_MESSAGE_HEADER_BYTES;
    const void* datas[1] = {big.data()};
    EXPECT_ASSERT(EvtQueuePostMessage(m_queue, 1, 2, 1, &size, datas), "bytes + bytes2 <= MAX_WORD");
    EXPECT_ASSERT(EvtQueuePost(m_queue, 0x8000, 0, nullptr), "hdr.id < SOURCE_FLAG");
    EXPECT_ASSERT(EvtQueuePost(m_queue, EVENT_CHAR, 4, nullptr), "!bytes || data");
    EXPECT_ASSERT(EvtQueuePost2(m_queue, EVENT_CHAR, 0, nullptr, 4, nullptr), "!bytes2 || data2");
    std::vector<Entry> read = ReadAll(m_queue);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].data.size(), 65535u);
}

TEST_F(EvtQueueTest, QuitClosesTheQueueAfterStoringIt) {
    u8 word[4] = {};
    EXPECT_EQ(EvtQueuePost(m_queue, EVENT_CHAR, 4, word), 1u);
    EXPECT_EQ(EvtQueuePost(m_queue, EVENT_QUIT, 0, nullptr), 1u);
    EXPECT_TRUE(EvtQueueIsClosed(m_queue));
    EXPECT_EQ(EvtQueuePost(m_queue, EVENT_CHAR, 4, word), 0u);
    EXPECT_EQ(EvtQueuePostFrom(m_queue, EVENT_QUIT, 0, nullptr, true), 0u);
    std::vector<Entry> read = ReadAll(m_queue);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].id, u32(EVENT_QUIT));
}

TEST_F(EvtQueueTest, MessagesCarryTheirHeaderAndPartsInOrderEvenAcrossANodeBoundary) {
    // Fill the first node nearly full, so the message must go whole into the next one.
    std::vector<u8> filler(EVT_QUEUE_NODE_BYTES - 16 - 16 - 40);
    EvtQueuePost(m_queue, EVENT_CHAR, u32(filler.size()), filler.data());
    std::vector<u8> a = Pattern(30, 1), b = Pattern(0, 2), c = Pattern(70, 3);
    const void* datas[3] = {a.data(), b.data(), c.data()};
    const u32 sizes[3] = {30, 0, 70};
    EXPECT_EQ(EvtQueuePostMessage(m_queue, 7, 9, 3, sizes, datas), 1u);
    std::vector<Entry> read = ReadAll(m_queue);
    ASSERT_EQ(read.size(), 2u);
    std::vector<u8> expected = Bytes({7, 9, 100});
    expected.insert(expected.end(), a.begin(), a.end());
    expected.insert(expected.end(), c.begin(), c.end());
    EXPECT_EQ(read[1].id, u32(EVENT_MESSAGE));
    EXPECT_EQ(read[1].data, expected);
}

TEST_F(EvtQueueTest, UnreadEntriesReturnFirstAndReleasedOnesGoBackBeforeNewPosts) {
    for (u32 i = 0; i < 4; ++i) {
        u8 b = u8(i);
        EvtQueuePostFrom(m_queue, EVENT_APP_ACTIVATE, 1, &b, i & 1);
    }
    EvtQueueReader* reader = EvtQueueReaderTake(m_queue);
    u32 id, age, bytes;
    bool source;
    const u8* p = static_cast<const u8*>(EvtQueueRead(reader, &id, &age, &bytes, &source));
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, 0);
    p = static_cast<const u8*>(EvtQueueRead(reader, &id, &age, &bytes, &source));
    EXPECT_EQ(*p, 1);
    EXPECT_TRUE(source);
    EXPECT_ASSERT(EvtQueueUnread(reader, EVENT_CHAR, bytes, source), "hdr->id == id && hdr->bytes == bytes");
    EvtQueueUnread(reader, id, bytes, source);
    p = static_cast<const u8*>(EvtQueueRead(reader, &id, &age, &bytes, &source));
    EXPECT_EQ(*p, 1);
    EvtQueueUnread(reader, id, bytes, source);
    // Posting goes on while the reader holds the entries.
    u8 late = 9;
    EvtQueuePostFrom(m_queue, EVENT_APP_ACTIVATE, 1, &late, false);
    EvtQueueReaderRelease(reader);
    std::vector<Entry> read = ReadAll(m_queue);
    ASSERT_EQ(read.size(), 4u);
    EXPECT_EQ(read[0].data[0], 1);
    EXPECT_EQ(read[1].data[0], 2);
    EXPECT_EQ(read[2].data[0], 3);
    EXPECT_EQ(read[3].data[0], 9);
}

u32 FreeNodes(EvtQueue* queue) {
    u32 count = 0;
    for (EvtQueueNode* node : queue->freeNodes) {
        (void)node;
        ++count;
    }
    return count;
}

// A burst holds its memory only while it waits: once it is read, a few emptied nodes stay for
// the next posts and the rest go back to the heap. Entries of near the largest size take a node
// each.
TEST_F(EvtQueueTest, ABurstGivesItsNodesBackOnceRead) {
    std::vector<u8> big(60000, 0x5A);
    for (u32 burst = 0; burst < 3; ++burst) {
        for (u32 i = 0; i < 100; ++i)
            ASSERT_EQ(EvtQueuePost(m_queue, EVENT_CHAR, u32(big.size()), big.data()), 1u);
        std::vector<Entry> read = ReadAll(m_queue);
        ASSERT_EQ(read.size(), 100u);
        EXPECT_EQ(read[99].data, big);
        EXPECT_EQ(FreeNodes(m_queue), EVT_QUEUE_FREE_NODES_MAX) << burst;
    }
    // A reader given back with entries left keeps their nodes in the queue, in order.
    for (u32 i = 0; i < 10; ++i)
        EvtQueuePost(m_queue, EVENT_CHAR, u32(big.size()), big.data());
    EvtQueueReader* reader = EvtQueueReaderTake(m_queue);
    u32 id, age, bytes;
    bool source;
    for (u32 i = 0; i < 6; ++i)
        ASSERT_NE(EvtQueueRead(reader, &id, &age, &bytes, &source), nullptr);
    EvtQueueReaderRelease(reader);
    EXPECT_EQ(ReadAll(m_queue).size(), 4u);
    EXPECT_EQ(FreeNodes(m_queue), EVT_QUEUE_FREE_NODES_MAX);
}

// Each drain takes a reader: the queue keeps the one given back for the next drain, and a drain
// inside another gets one of its own.
TEST_F(EvtQueueTest, DrainsReuseTheReaderGivenBack) {
    u8 word[4] = {1, 2, 3, 4};
    EvtQueuePost(m_queue, EVENT_CHAR, 4, word);
    u32 id, age, bytes;
    bool source;
    EvtQueueReader* outer = EvtQueueReaderTake(m_queue);
    EXPECT_NE(EvtQueueRead(outer, &id, &age, &bytes, &source), nullptr);
    EvtQueueReader* inner = EvtQueueReaderTake(m_queue);
    EXPECT_NE(outer, inner);
    EXPECT_EQ(EvtQueueRead(inner, &id, &age, &bytes, &source), nullptr);
    EvtQueueReaderRelease(inner);
    EvtQueueReaderRelease(outer);
    // Blocks of a reader's size now would take the place of a reader that went to the heap.
    void* hold1 = ::operator new(sizeof(EvtQueueReader));
    void* hold2 = ::operator new(sizeof(EvtQueueReader));
    for (u32 drain = 0; drain < 3; ++drain) {
        EvtQueuePost(m_queue, EVENT_CHAR, 4, word);
        EvtQueueReader* reader = EvtQueueReaderTake(m_queue);
        EXPECT_TRUE(reader == inner || reader == outer) << drain;
        EXPECT_NE(EvtQueueRead(reader, &id, &age, &bytes, &source), nullptr);
        EXPECT_EQ(EvtQueueRead(reader, &id, &age, &bytes, &source), nullptr);
        EvtQueueReaderRelease(reader);
    }
    ::operator delete(hold1);
    ::operator delete(hold2);
}

TEST_F(EvtQueueTest, ManyThreadsPostWhileOneReads) {
    constexpr u32 THREADS = 8;
    constexpr u32 POSTS = 4000;
    std::atomic<u32> running{THREADS};
    std::vector<std::thread> posters;
    for (u32 t = 0; t < THREADS; ++t) {
        posters.emplace_back([this, t, &running] {
            for (u32 i = 0; i < POSTS; ++i) {
                u8 data[12];
                EvtDataSetU32(data, 0, t);
                EvtDataSetU32(data, 1, i);
                EvtDataSetU32(data, 2, t * 1000003u + i);
                // Every tenth post is a message of a growing size.
                if (i % 10 == 0) {
                    std::vector<u8> payload(i % 300, u8(t));
                    const void* datas[2] = {data, payload.data()};
                    const u32 sizes[2] = {12, u32(payload.size())};
                    ASSERT_EQ(EvtQueuePostMessage(m_queue, t, i, 2, sizes, datas), 1u);
                } else {
                    ASSERT_EQ(EvtQueuePost(m_queue, EVENT_WINDOW_SIZE, 12, data), 1u);
                }
            }
            running.fetch_sub(1);
        });
    }
    std::vector<u32> next(THREADS, 0);
    u32 total = 0;
    auto drain = [&] {
        EvtQueueReader* reader = EvtQueueReaderTake(m_queue);
        u32 id, age, bytes;
        bool source;
        while (const u8* p = static_cast<const u8*>(EvtQueueRead(reader, &id, &age, &bytes, &source))) {
            const u8* words = id == EVENT_MESSAGE ? p + EVENT_MESSAGE_HEADER_BYTES : p;
            u32 t = EvtDataU32(words, 0), i = EvtDataU32(words, 1);
            ASSERT_LT(t, THREADS);
            EXPECT_EQ(i, next[t]) << "thread " << t;  // each thread's posts stay in order
            EXPECT_EQ(EvtDataU32(words, 2), t * 1000003u + i);
            if (id == EVENT_MESSAGE) {
                EXPECT_EQ(bytes, EVENT_MESSAGE_HEADER_BYTES + 12 + i % 300);
            }
            next[t] = i + 1;
            ++total;
        }
        EvtQueueReaderRelease(reader);
    };
    while (running.load())
        drain();
    for (std::thread& poster : posters)
        poster.join();
    drain();
    EXPECT_EQ(total, THREADS * POSTS);
    for (u32 t = 0; t < THREADS; ++t)
        EXPECT_EQ(next[t], POSTS);
}

}  // namespace
