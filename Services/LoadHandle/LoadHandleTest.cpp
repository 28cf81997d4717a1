#include "Services/LoadHandle/LoadHandle.h"

#include "Core/Platform/Log.h"
#include "Core/Platform/Thread.h"
#include "Services/File3/ArchiveName.h"
#include "Testing/Testing.h"

#include <atomic>
#include <barrier>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<u32> s_destroyed{0};

class CTestHandle : public CLoadHandle {
public:
    using CLoadHandle::CLoadHandle;
    void OnComplete() override { hookCalls.fetch_add(1); }
    std::atomic<u32> hookCalls{0};

protected:
    ~CTestHandle() override { s_destroyed.fetch_add(1); }
};

class CSoftHandle : public CSoftFailLoadHandle {
public:
    using CSoftFailLoadHandle::CSoftFailLoadHandle;
};

// Counts its calls and checks what it is given.
class CCountingNotify final : public ILoadNotify {
public:
    CCountingNotify(void* buffer, u32 bytes) : m_buffer(buffer), m_bytes(bytes) {}
    void OnLoadComplete(void* buffer, u32 bytes) override {
        if (buffer != m_buffer || bytes != m_bytes)
            wrongArgs.fetch_add(1);
        calls.fetch_add(1);
    }
    std::atomic<u32> calls{0};
    std::atomic<u32> wrongArgs{0};

private:
    void* m_buffer;
    u32 m_bytes;
};

// A handle with one reference, released at the end of the scope.
template <class T>
struct Held {
    explicit Held(T* h) : handle(h) { handle->AddRef(); }
    ~Held() { handle->Release(); }
    T* operator->() const { return handle; }
    T* handle;
};

}  // namespace

TEST(CLoadHandle, ConstructionKeepsTheCallersWordsAndStartsQueuedWithoutReference) {
    u8 buffer[16];
    CCountingNotify notify(buffer, 16);
    CTestHandle* handle = new CTestHandle(buffer, 77, 16, &notify);
    EXPECT_EQ(handle->GetRefCount(), 0u);
    EXPECT_EQ(handle->GetState(), LOAD_STATE_QUEUED);
    EXPECT_EQ(handle->GetKey(), 77u);
    EXPECT_EQ(handle->GetBytes(), 16u);
    EXPECT_EQ(handle->GetBuffer(), buffer);
    EXPECT_ASSERT(handle->Release(), "m_refCount.count");
    u32 destroyed = s_destroyed.load();
    handle->AddRef();
    handle->AddRef();
    EXPECT_EQ(handle->Release(), 1u);
    EXPECT_EQ(s_destroyed.load(), destroyed);
    EXPECT_EQ(handle->Release(), 0u);
    EXPECT_EQ(s_destroyed.load(), destroyed + 1);
    EXPECT_EQ(notify.calls.load(), 0u);
}

// Each operation from each state: its result, the state after it, and the assertion it fails.
TEST(CLoadHandle, TransitionsFromEveryState) {
    enum EOp { START, CANCEL, COMPLETE, REQUEUE, CANCEL_OR_WAIT };
    struct Case {
        ELoadState from;
        EOp op;
        int result;  // -1: no result to compare
        ELoadState to;
        const char* assertion;
        u32 notifyCalls;
    } const cases[] = {
        {LOAD_STATE_QUEUED, START, 1, LOAD_STATE_LOADING, nullptr, 0},
        {LOAD_STATE_QUEUED, CANCEL, 1, LOAD_STATE_CANCELLED, nullptr, 0},
        {LOAD_STATE_QUEUED, COMPLETE, -1, LOAD_STATE_QUEUED,
         "Load was not in progress when Complete() occurred.", 0},
        {LOAD_STATE_QUEUED, REQUEUE, -1, LOAD_STATE_QUEUED, nullptr, 0},
        {LOAD_STATE_QUEUED, CANCEL_OR_WAIT, 1, LOAD_STATE_CANCELLED, nullptr, 0},
        {LOAD_STATE_LOADING, START, 0, LOAD_STATE_LOADING, nullptr, 0},
        {LOAD_STATE_LOADING, CANCEL, 0, LOAD_STATE_LOADING, nullptr, 0},
        {LOAD_STATE_LOADING, COMPLETE, -1, LOAD_STATE_COMPLETE, nullptr, 1},
        {LOAD_STATE_LOADING, REQUEUE, -1, LOAD_STATE_QUEUED, nullptr, 0},
        {LOAD_STATE_COMPLETE, START, 0, LOAD_STATE_COMPLETE, nullptr, 1},
        {LOAD_STATE_COMPLETE, CANCEL, 0, LOAD_STATE_COMPLETE, nullptr, 1},
        {LOAD_STATE_COMPLETE, COMPLETE, -1, LOAD_STATE_COMPLETE,
         "Load was not in progress when Complete() occurred.", 1},
        {LOAD_STATE_COMPLETE, REQUEUE, -1, LOAD_STATE_COMPLETE, "!IsReady()", 1},
        {LOAD_STATE_COMPLETE, CANCEL_OR_WAIT, 0, LOAD_STATE_COMPLETE, nullptr, 1},
        {LOAD_STATE_CANCELLED, START, 0, LOAD_STATE_CANCELLED, nullptr, 0},
        {LOAD_STATE_CANCELLED, CANCEL, 0, LOAD_STATE_CANCELLED, nullptr, 0},
        {LOAD_STATE_CANCELLED, COMPLETE, -1, LOAD_STATE_CANCELLED,
         "Load was not in progress when Complete() occurred.", 0},
        {LOAD_STATE_CANCELLED, REQUEUE, -1, LOAD_STATE_QUEUED, nullptr, 0},
        {LOAD_STATE_CANCELLED, CANCEL_OR_WAIT, 1, LOAD_STATE_CANCELLED, nullptr, 0},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index++);
        u8 buffer[4];
        CCountingNotify notify(buffer, 4);
        Held<CTestHandle> h(new CTestHandle(buffer, 0, 4, &notify));
        switch (c.from) {
            case LOAD_STATE_QUEUED:
                break;
            case LOAD_STATE_LOADING:
                ASSERT_TRUE(h->Start());
                break;
            case LOAD_STATE_COMPLETE:
                ASSERT_TRUE(h->Start());
                h->Complete();
                break;
            case LOAD_STATE_CANCELLED:
                ASSERT_TRUE(h->Cancel());
                break;
        }
        ASSERT_EQ(h->GetState(), c.from);
        int result = -1;
        auto run = [&] {
            switch (c.op) {
                case START: result = h->Start(); break;
                case CANCEL: result = h->Cancel(); break;
                case COMPLETE: h->Complete(); break;
                case REQUEUE: h->Requeue(); break;
                case CANCEL_OR_WAIT: result = static_cast<int>(h->CancelOrWait()); break;
            }
        };
        if (c.assertion) {
            EXPECT_ASSERT(run(), c.assertion);
        } else {
            run();
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(h->GetState(), c.to);
        EXPECT_EQ(h->IsReady(), c.to == LOAD_STATE_COMPLETE);
        EXPECT_EQ(h->IsCancelled(), c.to == LOAD_STATE_CANCELLED);
        EXPECT_EQ(notify.calls.load(), c.notifyCalls);
        EXPECT_EQ(notify.wrongArgs.load(), 0u);
    }
}

TEST(CLoadHandle, CompleteRunsTheHookAndTheNotifyOnceEvenAfterRequeue) {
    u8 buffer[8];
    CCountingNotify notify(buffer, 8);
    Held<CTestHandle> h(new CTestHandle(buffer, 0, 8, &notify));
    ASSERT_TRUE(h->Start());
    h->Requeue();  // a loader gave it back
    ASSERT_TRUE(h->Start());
    h->Complete();
    EXPECT_EQ(h->hookCalls.load(), 1u);
    EXPECT_EQ(notify.calls.load(), 1u);
    // A null notify is allowed.
    Held<CTestHandle> quiet(new CTestHandle(buffer, 0, 8, nullptr));
    ASSERT_TRUE(quiet->Start());
    quiet->Complete();
    EXPECT_TRUE(quiet->IsReady());
    EXPECT_EQ(quiet->CancelOrWait(), 0u);
}

TEST(CLoadHandle, CancelOrWaitOnLoadingHandleBlocksUntilCompletion) {
    u8 buffer[8];
    CCountingNotify notify(buffer, 8);
    Held<CTestHandle> h(new CTestHandle(buffer, 0, 8, &notify));
    ASSERT_TRUE(h->Start());
    std::atomic<int> result{-1};
    std::atomic<u32> waiterId{0};
    std::thread waiter([&] {
        waiterId = Testing::SystemThreadId();
        result = static_cast<int>(h->CancelOrWait());
    });
    ASSERT_TRUE(Testing::WaitUntil([&] { return waiterId.load() != 0; }));
    EXPECT_TRUE(Testing::WaitUntilBlocked(waiterId));  // in its wait
    EXPECT_EQ(result.load(), -1) << "returned before the load completed";
    EXPECT_FALSE(h->Cancel());  // a started load cannot be cancelled
    h->Complete();
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(notify.calls.load(), 1u);
    EXPECT_EQ(notify.wrongArgs.load(), 0u);
}

TEST(CLoadHandle, CancelOrWaitAssertsBeforeBlockingOnNoWaitThread) {
    Held<CTestHandle> h(new CTestHandle(nullptr, 0, 0, nullptr));
    ASSERT_TRUE(h->Start());
    ThreadSetFailWaitCall(true);
    EXPECT_ASSERT(h->CancelOrWait(), "AssertCanWait");
    ThreadSetFailWaitCall(false);
    h->Complete();  // no waiter was left behind in the notify field
    EXPECT_TRUE(h->IsReady());
}

// A loader racing with cancellers: every round ends in exactly one outcome. Either the load was
// cancelled before it started (no notify, every caller gets 1, the loader's Start fails), or it
// completed (the notify ran exactly once, every caller gets 0). The loader and the callers are
// the same four threads in every round, lined up by a barrier: starting them afresh each round
// was most of the test's time.
TEST(CLoadHandle, CompletionRacingWithCancellationHasOneOutcome) {
#if defined(OV_SANITIZE_THREAD)
    constexpr u32 kRounds = 600;
#else
    constexpr u32 kRounds = 3000;
#endif
    constexpr u32 kMaxWaiters = 3;
    struct Round {
        CTestHandle* handle = nullptr;
        u32 number = 0;
        u32 waiters = 0;
        int loaderStarted = -1;
        int results[kMaxWaiters] = {};
        bool stop = false;
    } current;
    // main, the loader and the callers: once to start a round, once when it is done.
    std::barrier<> line(2 + kMaxWaiters);
    std::thread loader([&] {
        for (;;) {
            line.arrive_and_wait();
            if (current.stop)
                return;
            bool started = current.handle->Start();
            current.loaderStarted = started;
            if (started) {
                if (current.number & 1)
                    std::this_thread::yield();
                current.handle->Complete();
            }
            line.arrive_and_wait();
        }
    });
    std::vector<std::thread> cancellers;
    for (u32 w = 0; w < kMaxWaiters; ++w) {
        cancellers.emplace_back([&, w] {
            for (;;) {
                line.arrive_and_wait();
                if (current.stop)
                    return;
                if (w < current.waiters)
                    current.results[w] = static_cast<int>(current.handle->CancelOrWait());
                line.arrive_and_wait();
            }
        });
    }

    u32 cancelled = 0;
    u32 completed = 0;
    for (u32 round = 0; round < kRounds; ++round) {
        u8 buffer[4];
        CCountingNotify notify(buffer, 4);
        Held<CTestHandle> h(new CTestHandle(buffer, round, 4, &notify));
        current.handle = h.handle;
        current.number = round;
        current.waiters = 1 + round % kMaxWaiters;  // up to three callers at once
        current.loaderStarted = -1;
        for (int& r : current.results)
            r = -1;
        line.arrive_and_wait();  // go
        line.arrive_and_wait();  // all done

        if (current.loaderStarted == 1) {
            ++completed;
            EXPECT_TRUE(h->IsReady());
            EXPECT_EQ(notify.calls.load(), 1u) << "round " << round;
            for (u32 w = 0; w < current.waiters; ++w)
                EXPECT_EQ(current.results[w], 0) << "round " << round;
            EXPECT_EQ(h->hookCalls.load(), 1u);
        } else {
            ++cancelled;
            EXPECT_TRUE(h->IsCancelled());
            EXPECT_EQ(notify.calls.load(), 0u) << "round " << round;
            for (u32 w = 0; w < current.waiters; ++w)
                EXPECT_EQ(current.results[w], 1) << "round " << round;
            EXPECT_EQ(h->hookCalls.load(), 0u);
        }
        EXPECT_EQ(notify.wrongArgs.load(), 0u);
        if (HasFailure())
            break;
    }
    current.stop = true;
    line.arrive_and_wait();
    loader.join();
    for (std::thread& t : cancellers)
        t.join();
    // Both outcomes happen: the race is really run.
    EXPECT_GT(cancelled, 0u);
    EXPECT_GT(completed, 0u);
}

namespace {

// A handle whose readiness checks can be held at chosen points: IsReady is the one virtual that
// CancelOrWait calls after publishing its waiter and that Complete calls between its state change
// and taking the notify.
class CProbedHandle final : public CLoadHandle {
public:
    using CLoadHandle::CLoadHandle;
    bool IsReady() const override {
        u32 call = ++t_calls;
        if (t_role && probe)
            probe(t_role, call, false, false);
        bool ready = CLoadHandle::IsReady();
        if (t_role && probe)
            probe(t_role, call, true, ready);
        return ready;
    }
    // role, the thread's call number, before (false) or after (true) the read, the result.
    std::function<void(int, u32, bool, bool)> probe;
    static thread_local int t_role;
    static thread_local u32 t_calls;
};
thread_local int CProbedHandle::t_role = 0;
thread_local u32 CProbedHandle::t_calls = 0;

struct Flag {
    std::atomic<bool> set{false};
    void Raise() { set = true; }
    bool WaitFor() {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!set.load()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::yield();
        }
        return true;
    }
};

}  // namespace

// The worst interleaving of two waiters and the completion: waiter 1 publishes its waiter, waiter 2
// publishes its own on top (taking waiter 1 as its previous) and commits to waiting; the load
// then completes its state change; waiter 1 sees it complete and tries to take its waiter back
// while waiter 2's is in the field; only then does the completing thread take the notify field.
// Taking the field back by exchange would strand waiter 2's waiter (and with it both waiters);
// taking back only our own pointer lets the completion reach waiter 2, which passes on to 1.
TEST(CLoadHandle, TwoWaitersAroundTheCompletionBothReturn) {
    u8 buffer[4];
    CCountingNotify notify(buffer, 4);
    Held<CProbedHandle> h(new CProbedHandle(buffer, 0, 4, &notify));
    ASSERT_TRUE(h->Start());
    Flag w1Held, w1Go, w2Committed, completerHeld, completerGo;
    h->probe = [&](int role, u32 call, bool after, bool ready) {
        if (role == 1 && call == 2 && !after) {  // waiter 1, after publishing its waiter
            w1Held.Raise();
            w1Go.WaitFor();
        } else if (role == 2 && call == 2 && after && !ready) {  // waiter 2 will wait
            w2Committed.Raise();
        } else if (role == 3 && call == 1 && after) {  // Complete's check after the state change
            completerHeld.Raise();
            completerGo.WaitFor();
        }
    };
    std::atomic<int> done{0};
    std::atomic<int> results[2] = {{-1}, {-1}};
    std::atomic<u32> w1Id{0};
    std::atomic<bool> w1Done{false};
    std::thread w1([&] {
        w1Id = Testing::SystemThreadId();
        CProbedHandle::t_role = 1;
        results[0] = static_cast<int>(h->CancelOrWait());
        w1Done = true;
        done.fetch_add(1);
    });
    ASSERT_TRUE(w1Held.WaitFor());
    std::thread w2([&] {
        CProbedHandle::t_role = 2;
        results[1] = static_cast<int>(h->CancelOrWait());
        done.fetch_add(1);
    });
    ASSERT_TRUE(w2Committed.WaitFor());
    std::thread completer([&] {
        CProbedHandle::t_role = 3;
        h->Complete();
        done.fetch_add(1);
    });
    ASSERT_TRUE(completerHeld.WaitFor());
    w1Go.Raise();
    // Waiter 1 takes its turn: it tries to take its waiter back and then sleeps in its wait (or,
    // taking the field by exchange, returns at once).
    ASSERT_TRUE(Testing::WaitUntil([&] { return w1Done.load() || Testing::IsBlocked(w1Id); }));
    completerGo.Raise();
    Testing::WaitUntil([&] { return done.load() == 3; });
    if (done.load() != 3) {
        // Deadlocked: the blocked threads never wake; leave them to the process's end.
        w1.detach();
        w2.detach();
        completer.detach();
        h.handle->AddRef();
        FAIL() << "waiters still blocked after the completion";
    }
    w1.join();
    w2.join();
    completer.join();
    EXPECT_EQ(results[0].load(), 0);
    EXPECT_EQ(results[1].load(), 0);
    EXPECT_EQ(notify.calls.load(), 1u);
}

TEST(CLoadHandle, FailedLoadsReportTheArchiveIdOrTheName) {
    wchar archived[ARCHIVE_NAME_CHARS];
    MakeArchiveFileName(0x12345, 3, archived);
    wchar plain[ARCHIVE_NAME_CHARS];
    MakeArchiveFileName(7, 0, plain);
    struct Case {
        const wchar* name;
        const wchar* line;
    } const cases[] = {
        {archived, u"Failed to load file 0x00012345[3]"},
        {plain, u"Failed to load file 0x00000007[0]"},
        {u"Data\\Missing.bin", u"Failed to load file Data\\Missing.bin"},
        {u"\u0100", u"Failed to load file \u0100"},  // one unit is not an archive name
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index++);
        Testing::CLogCapture log;
        Held<CTestHandle> hard(new CTestHandle(nullptr, 0, 0, nullptr));
        EXPECT_ASSERT(hard->Fail(c.name), "Failed to load file.");
        Held<CSoftHandle> soft(new CSoftHandle(nullptr, 0, 0, nullptr));
        ::Testing::TakeReports();
        soft->Fail(c.name);
        EXPECT_TRUE(::Testing::TakeReports().empty());  // the program goes on
        EXPECT_TRUE(soft->HasFailed());
        const std::vector<std::u16string> errors = log.Lines(LOG_ERROR);
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_TRUE(errors[0] == c.line);
        EXPECT_TRUE(errors[1] == c.line);
    }
}

TEST(CSoftFailLoadHandle, RequeueClearsTheFailureForAnotherTry) {
    u8 buffer[2];
    CCountingNotify notify(buffer, 2);
    Held<CSoftHandle> h(new CSoftHandle(buffer, 0, 2, &notify));
    Testing::CLogCapture log;
    ASSERT_TRUE(h->Start());
    h->Fail(u"Patch\\Manifest");
    EXPECT_EQ(log.Take(LOG_ERROR), std::vector<std::u16string>{u"Failed to load file Patch\\Manifest"});
    EXPECT_TRUE(h->HasFailed());
    h->Requeue();
    EXPECT_FALSE(h->HasFailed());
    EXPECT_EQ(h->GetState(), LOAD_STATE_QUEUED);
    ASSERT_TRUE(h->Start());
    h->Complete();
    EXPECT_EQ(notify.calls.load(), 1u);
    EXPECT_FALSE(h->HasFailed());
    EXPECT_TRUE(log.Lines(LOG_ERROR).empty()) << "the second try succeeded quietly";
}
