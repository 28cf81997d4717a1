#include "Services/TlsResource/TlsResource.h"

#include "Core/Platform/Testing/PlatformTesting.h"
#include "Core/Platform/Thread.h"
#include "Core/Platform/ThreadPool.h"
#include "Services/TlsResource/Testing/TlsResourceTesting.h"
#include "Testing/Testing.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// One event of a resource: what ran, for which resource, on which thread, with which argument.
struct Event {
    std::string what;
    int resource;
    u32 threadId;
    u32 arg;
};

std::mutex s_eventLock;
std::vector<Event> s_events;

class CResource final : public ITlsResourceNotify {
public:
    explicit CResource(int id) : m_id(id) {}
    void Acquire(u32 arg) override { Record("acquire", arg); }
    void Release(u32 arg) override { Record("release", arg); }
    void AcquireThread(u32 arg) override { Record("acquireThread", arg); }
    void ReleaseThread(u32 arg) override { Record("releaseThread", arg); }

private:
    void Record(const char* what, u32 arg) {
        std::lock_guard<std::mutex> lock(s_eventLock);
        s_events.push_back({what, m_id, ThreadGetCurrentId(), arg});
    }
    int m_id;
};

std::vector<Event> TakeEvents() {
    std::lock_guard<std::mutex> lock(s_eventLock);
    std::vector<Event> out;
    out.swap(s_events);
    return out;
}

constexpr u32 COMPUTE_THREADS = 3;

class TlsResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        TlsResourceResetForTests();
        ThreadPoolResetForTests();
        ThreadPoolSetThreadPoolCount(THREAD_POOL_COMPUTE, COMPUTE_THREADS);
        TakeEvents();
    }
    void TearDown() override {
        ThreadPoolResetForTests();
        TlsResourceResetForTests();
    }
};

TEST_F(TlsResourceTest, CreateAllPreparesOnTheCallerThenMakesEveryComputeThreadsPart) {
    CResource a(0), b(1);
    TlsResourceRegister(&a);
    TlsResourceRegister(&b);
    TlsResourceCreateAll(1);
    std::vector<Event> events = TakeEvents();  // all there when it returns
    ASSERT_EQ(events.size(), 2 + 2 * COMPUTE_THREADS);
    u32 self = ThreadGetCurrentId();
    EXPECT_EQ(events[0].what, "acquire");
    EXPECT_EQ(events[0].resource, 0);
    EXPECT_EQ(events[1].what, "acquire");
    EXPECT_EQ(events[1].resource, 1);
    EXPECT_EQ(events[0].threadId, self);
    std::set<std::u16string> names;
    for (size_t i = 2; i < events.size(); ++i) {
        EXPECT_EQ(events[i].what, "acquireThread");
        EXPECT_EQ(events[i].arg, 1u);
        EXPECT_NE(events[i].threadId, self);
        if (events[i].resource == 0)
            names.insert(ThreadGetName(events[i].threadId));
    }
    // Each Compute thread exactly once per resource.
    EXPECT_EQ(names, (std::set<std::u16string>{u"ThreadPoolCompute01", u"ThreadPoolCompute02",
                                               u"ThreadPoolCompute03"}));
}

TEST_F(TlsResourceTest, DestroyAllDropsThePartsBeforeTheCallerReleases) {
    CResource a(0);
    TlsResourceRegister(&a);
    TlsResourceCreateAll(7);
    TakeEvents();
    TlsResourceDestroyAll(7);
    std::vector<Event> events = TakeEvents();
    ASSERT_EQ(events.size(), 1 + COMPUTE_THREADS);
    std::set<u32> threads;
    for (u32 i = 0; i < COMPUTE_THREADS; ++i) {
        EXPECT_EQ(events[i].what, "releaseThread");
        EXPECT_EQ(events[i].arg, 7u);
        threads.insert(events[i].threadId);
    }
    EXPECT_EQ(threads.size(), COMPUTE_THREADS);
    EXPECT_EQ(events.back().what, "release");
    EXPECT_EQ(events.back().threadId, ThreadGetCurrentId());
}

TEST_F(TlsResourceTest, ANinthResourceAsserts) {
    std::vector<CResource> resources;
    for (int i = 0; i < 9; ++i)
        resources.emplace_back(i);
    for (u32 i = 0; i < TLS_RESOURCE_SLOTS; ++i)
        TlsResourceRegister(&resources[i]);
    EXPECT_ASSERT(TlsResourceRegister(&resources[8]), "i < arrsize(s_notifyArray)");
    TlsResourceCreateAll(1);
    std::vector<Event> events = TakeEvents();
    // The eight registered ones ran on the caller, in slot order; the ninth never.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(events[size_t(i)].what, "acquire");
        EXPECT_EQ(events[size_t(i)].resource, i);
    }
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const Event& e) { return e.resource == 8; }), 0);
    EXPECT_EQ(events.size(), 8 + 8 * COMPUTE_THREADS);
    TlsResourceDestroyAll(1);
}

}  // namespace
