#include "Core/Platform/Lock.h"

#include "Testing/Testing.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <pthread.h>

namespace {

using namespace std::chrono_literals;

u32 ActiveReaders(const CLock& lock) {
    return lock.GetStatus() & CLock::ACTIVE_READERS_MASK;
}
u32 WaitingReaders(const CLock& lock) {
    return (lock.GetStatus() & CLock::WAITING_READERS_MASK) / CLock::WAITING_READER_UNIT;
}
u32 WaitingWriters(const CLock& lock) {
    return (lock.GetStatus() & CLock::WAITING_WRITERS_MASK) / CLock::WAITING_WRITER_UNIT;
}
bool WriterHolds(const CLock& lock) {
    return lock.GetStatus() & CLock::WRITER_BIT;
}

using Testing::WaitUntil;

// Many threads with small stacks, so that a thousand of them stay cheap.
class CThreadGroup {
public:
    ~CThreadGroup() { JoinAll(); }
    void Start(std::function<void()> body) {
        auto* fn = new std::function<void()>(std::move(body));
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 256 * 1024);
        pthread_t thread;
        int rc = pthread_create(&thread, &attr, Run, fn);
        pthread_attr_destroy(&attr);
        ASSERT_EQ(rc, 0);
        m_threads.push_back(thread);
    }
    void JoinAll() {
        for (pthread_t t : m_threads)
            pthread_join(t, nullptr);
        m_threads.clear();
    }

private:
    static void* Run(void* p) {
        std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(p));
        (*fn)();
        return nullptr;
    }
    std::vector<pthread_t> m_threads;
};

// The status word as a table: every step's expected counts.
struct Expected {
    u32 active, waitingReaders, waitingWriters;
    bool writer;
};
::testing::AssertionResult StatusIs(const CLock& lock, Expected e) {
    if (ActiveReaders(lock) == e.active && WaitingReaders(lock) == e.waitingReaders &&
        WaitingWriters(lock) == e.waitingWriters && WriterHolds(lock) == e.writer)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "status " << std::hex << lock.GetStatus() << ": active " << ActiveReaders(lock)
           << ", waiting readers " << WaitingReaders(lock) << ", waiting writers "
           << WaitingWriters(lock) << ", writer " << WriterHolds(lock);
}

// Two readers hold; a writer waits; a third reader arriving waits too; when both readers leave the
// writer enters; when it leaves, the third reader enters.
TEST(CLock, WaitingWriterGoesBeforeNewReaders) {
    CLock lock;
    lock.EnterRead();
    lock.EnterRead();
    std::atomic<int> writerIn{0}, readerIn{0};
    std::atomic<bool> writerLeave{false}, readerLeave{false};
    std::atomic<u32> writerId{0};
    std::thread writer([&] {
        writerId = Testing::SystemThreadId();
        lock.EnterWrite();
        writerIn = 1;
        while (!writerLeave)
            std::this_thread::sleep_for(1ms);
        lock.LeaveWrite();
    });
    ASSERT_TRUE(WaitUntil([&] { return WaitingWriters(lock) == 1; }));
    std::thread reader([&] {
        lock.EnterRead();
        readerIn = 1;
        while (!readerLeave)
            std::this_thread::sleep_for(1ms);
        lock.LeaveRead();
    });
    ASSERT_TRUE(WaitUntil([&] { return WaitingReaders(lock) == 1; }));
    EXPECT_TRUE(StatusIs(lock, {2, 1, 1, false}));

    lock.LeaveRead();
    // One reader still holds: the writer waits on, in the lock's own state and in its wait.
    EXPECT_TRUE(StatusIs(lock, {1, 1, 1, false}));
    EXPECT_TRUE(Testing::WaitUntilBlocked(writerId));
    EXPECT_EQ(writerIn.load(), 0) << "one reader still holds";
    lock.LeaveRead();
    ASSERT_TRUE(WaitUntil([&] { return writerIn.load() == 1; }));
    EXPECT_TRUE(StatusIs(lock, {0, 1, 0, true}));
    EXPECT_EQ(readerIn.load(), 0);

    writerLeave = true;
    ASSERT_TRUE(WaitUntil([&] { return readerIn.load() == 1; }));
    EXPECT_TRUE(StatusIs(lock, {1, 0, 0, false}));
    readerLeave = true;
    writer.join();
    reader.join();
    EXPECT_EQ(lock.GetStatus(), 0u);
}

// A writer leaving with both writers and readers waiting hands the lock to a writer.
TEST(CLock, LeavingWriterHandsOverToAWaitingWriterFirst) {
    CLock lock;
    lock.EnterWrite();
    std::atomic<int> order{0}, readerAt{0}, writerAt{0};
    std::atomic<u32> readerId{0};
    std::thread reader([&] {
        readerId = Testing::SystemThreadId();
        lock.EnterRead();
        readerAt = ++order;
        lock.LeaveRead();
    });
    ASSERT_TRUE(WaitUntil([&] { return WaitingReaders(lock) == 1; }));
    std::thread writer([&] {
        lock.EnterWrite();
        writerAt = ++order;
        // The reader still waits while the writer holds.
        EXPECT_TRUE(Testing::WaitUntilBlocked(readerId));
        lock.LeaveWrite();
    });
    ASSERT_TRUE(WaitUntil([&] { return WaitingWriters(lock) == 1; }));
    EXPECT_TRUE(StatusIs(lock, {0, 1, 1, true}));
    lock.LeaveWrite();
    writer.join();
    reader.join();
    EXPECT_EQ(writerAt.load(), 1);
    EXPECT_EQ(readerAt.load(), 2);
    EXPECT_EQ(lock.GetStatus(), 0u);
}

// 500 readers waiting behind a writer all become active in the writer's one release.
TEST(CLock, FiveHundredWaitingReadersEnterTogether) {
    constexpr u32 N = 500;
    CLock lock;
    lock.EnterWrite();
    std::atomic<u32> inside{0}, maxInside{0};
    std::atomic<bool> leave{false};
    CThreadGroup group;
    for (u32 i = 0; i < N; ++i)
        group.Start([&] {
            lock.EnterRead();
            u32 now = ++inside;
            u32 seen = maxInside.load();
            while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
            }
            while (!leave)
                std::this_thread::sleep_for(1ms);
            --inside;
            lock.LeaveRead();
        });
    ASSERT_TRUE(WaitUntil([&] { return WaitingReaders(lock) == N; }));
    EXPECT_EQ(inside.load(), 0u);
    lock.LeaveWrite();
    // Counted active by the release itself, before any of them has run.
    EXPECT_TRUE(StatusIs(lock, {N, 0, 0, false}));
    EXPECT_TRUE(WaitUntil([&] { return inside.load() == N; }));
    leave = true;
    group.JoinAll();
    EXPECT_EQ(maxInside.load(), N);
    EXPECT_EQ(lock.GetStatus(), 0u);
}

TEST(CLock, LeavingWhatIsNotHeldAsserts) {
    struct Case {
        const char* what;
        void (*hold)(CLock&);
        void (*leave)(CLock&);
        void (*release)(CLock&);
        const char* text;
    };
    const Case cases[] = {
        {"reader on a free lock", [](CLock&) {}, [](CLock& l) { l.LeaveRead(); },
         [](CLock&) {}, "CLock: reader not owned"},
        {"writer on a free lock", [](CLock&) {}, [](CLock& l) { l.LeaveWrite(); },
         [](CLock&) {}, "CLock: writer not owned"},
        {"writer while a reader holds", [](CLock& l) { l.EnterRead(); },
         [](CLock& l) { l.LeaveWrite(); }, [](CLock& l) { l.LeaveRead(); },
         "CLock: writer not owned"},
        {"reader while the writer holds", [](CLock& l) { l.EnterWrite(); },
         [](CLock& l) { l.LeaveRead(); }, [](CLock& l) { l.LeaveWrite(); },
         "CLock: reader not owned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CLock lock;
        c.hold(lock);
        u32 before = lock.GetStatus();
        EXPECT_ASSERT(c.leave(lock), c.text);
        EXPECT_EQ(lock.GetStatus(), before) << "the status is left alone";
        c.release(lock);
        EXPECT_EQ(lock.GetStatus(), 0u);
    }
}

TEST(CLock, DestroyingAHeldLockAsserts) {
    for (bool writer : {false, true}) {
        SCOPED_TRACE(writer);
        auto* lock = new CLock;
        writer ? lock->EnterWrite() : lock->EnterRead();
        EXPECT_ASSERT_RETURNS(delete lock, "!m_status");
    }
}

// The 10-bit counts stop at 1,023: one more asserts instead of carrying into the next field.
TEST(CLock, CountsThatWouldOverflowAssert) {
    CLock lock;
    for (u32 i = 0; i < CLock::MAX_COUNT; ++i)
        lock.EnterRead();
    EXPECT_TRUE(StatusIs(lock, {1023, 0, 0, false}));
    EXPECT_ASSERT(lock.EnterRead(), "CLock: too many readers");
    EXPECT_TRUE(StatusIs(lock, {1023, 0, 0, false}));
    for (u32 i = 0; i < CLock::MAX_COUNT; ++i)
        lock.LeaveRead();
    EXPECT_EQ(lock.GetStatus(), 0u);
}

TEST(CLock, WaitingCountsThatWouldOverflowAssert) {
    struct Case {
        const char* what;
        bool readers;  // waiting readers behind a writer, else waiting writers behind a reader
        const char* text;
    };
    const Case cases[] = {
        {"readers", true, "CLock: too many waiting readers"},
        {"writers", false, "CLock: too many waiting writers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CLock lock;
        c.readers ? lock.EnterWrite() : lock.EnterRead();
        std::atomic<u32> done{0};
        CThreadGroup group;
        for (u32 i = 0; i < CLock::MAX_COUNT; ++i)
            group.Start([&] {
                if (c.readers) {
                    lock.EnterRead();
                    lock.LeaveRead();
                } else {
                    lock.EnterWrite();
                    lock.LeaveWrite();
                }
                ++done;
            });
        auto waiting = [&] { return c.readers ? WaitingReaders(lock) : WaitingWriters(lock); };
        ASSERT_TRUE(WaitUntil([&] { return waiting() == CLock::MAX_COUNT; }));
        u32 before = lock.GetStatus();
        // Returns at once instead of waiting.
        if (c.readers) {
            EXPECT_ASSERT(lock.EnterRead(), c.text);
        } else {
            EXPECT_ASSERT(lock.EnterWrite(), c.text);
        }
        EXPECT_EQ(lock.GetStatus(), before);
        c.readers ? lock.LeaveWrite() : lock.LeaveRead();
        group.JoinAll();
        EXPECT_EQ(done.load(), CLock::MAX_COUNT);
        EXPECT_EQ(lock.GetStatus(), 0u);
    }
}

// Readers and writers hammer one lock; plain data guarded by it shows any breach (and gives
// ThreadSanitizer the accesses to check).
TEST(CLock, ReadersAndWritersExcludeEachOtherUnderLoad) {
    CLock lock;
    u64 shared[4] = {};
    std::atomic<int> readersIn{0}, writersIn{0};
    std::atomic<bool> breach{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 rng(t);
            for (int i = 0; i < 4000; ++i) {
                if (rng() % 4 == 0) {
                    lock.EnterWrite();
                    if (++writersIn != 1 || readersIn.load() != 0)
                        breach = true;
                    for (u64& v : shared)
                        ++v;
                    --writersIn;
                    lock.LeaveWrite();
                } else {
                    lock.EnterRead();
                    ++readersIn;
                    if (writersIn.load() != 0)
                        breach = true;
                    if (shared[0] != shared[3])
                        breach = true;
                    --readersIn;
                    lock.LeaveRead();
                }
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_FALSE(breach.load());
    EXPECT_EQ(shared[0], shared[3]);
    EXPECT_EQ(lock.GetStatus(), 0u);
}

}  // namespace
