#include "Services/PerfProfile/PerfProfile.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

u32 Le32(const std::string& b, size_t at) {
    return u32(u8(b[at])) | u32(u8(b[at + 1])) << 8 | u32(u8(b[at + 2])) << 16 |
           u32(u8(b[at + 3])) << 24;
}

u64 Le64(const std::string& b, size_t at) {
    return u64(Le32(b, at)) | u64(Le32(b, at + 4)) << 32;
}

struct SavedEvent {
    u32 sequence, type;
    u64 parameter;
    u64 firstAddress;
};

struct SavedSample {
    u32 sequence, thread;
    u64 ip;
};

// Reads a saved profile back by its chunk lengths.
struct SavedProfile {
    bool valid = false;
    std::vector<SavedEvent> events;
    std::vector<SavedSample> samples;
    u32 modules = 0, regions = 0, allocations = ~0u;
    std::string typeNames;

    explicit SavedProfile(const std::string& b) {
        if (b.size() < 8 || b.compare(0, 4, "PERF") != 0 || Le32(b, 4) != 264)
            return;
        size_t at = 8 + 264;
        while (at + 8 <= b.size()) {
            std::string tag = b.substr(at, 4);
            u32 length = Le32(b, at + 4);
            if (length < 8 || at + length > b.size())
                return;
            size_t p = at + 8;
            if (tag == "EVNT") {
                if (Le32(b, p) != 64 || Le32(b, p + 4) != 9)
                    return;
                typeNames = b.substr(p + 8, 9 * 16);
                u32 count = Le32(b, p + 8 + 144);
                p += 8 + 144 + 4;
                for (u32 i = 0; i < count; ++i, p += PP_EVENT_RECORD_BYTES)
                    events.push_back({Le32(b, p), Le32(b, p + 4), Le64(b, p + 8), Le64(b, p + 16)});
            } else if (tag == "SAMP") {
                u32 count = Le32(b, p + 4);
                p += 8;
                for (u32 i = 0; i < count; ++i, p += PP_SAMPLE_RECORD_BYTES)
                    samples.push_back({Le32(b, p), Le32(b, p + 4), Le64(b, p + 8)});
            } else if (tag == "MMAP") {
                modules = Le32(b, p);
                p += 4 + modules * (128 + 8);
                regions = Le32(b, p);
            } else if (tag == "MDMP") {
                allocations = Le32(b, p);
            }
            if (p > at + length)
                return;
            at += length;
        }
        valid = at == b.size();
    }
};

std::atomic<u32> g_spinStop{0};

__attribute__((noinline)) u32 BusySpin() {
    u32 x = 0;
    while (!g_spinStop.load(std::memory_order_relaxed))
        x = x * 1664525u + 1013904223u;
    return x;
}

}  // namespace

TEST(PerfProfile, BudgetGivesTheRingCapacities) {
    u32 samples = 0, events = 0;
    PpProfileCapacities(0x400000, &samples, &events);
    EXPECT_EQ(samples, 7943u);
    EXPECT_EQ(events, 7825u);
    PpProfileCapacities(527, &samples, &events);
    EXPECT_EQ(samples, 0u);
    EXPECT_EQ(events, 0u);
}

TEST(PerfProfile, EventsOnlyWhileCapturingAndASaveWithoutTheMap) {
    Testing::CTempDir dir;
    PpProfileEvent(PP_EVENT_FRAME_BEGIN, 1);
    ASSERT_TRUE(PpProfileStart(1000, 0x400000));
    PpProfileEvent(PP_EVENT_FRAME_BEGIN, 2);
    PpProfileEvent(PP_EVENT_FRAME_END, 3);
    PpProfileStop();
    PpProfileEvent(PP_EVENT_FRAME_BEGIN, 4);
    ASSERT_TRUE(PpProfileSave(dir.File("p.prof").c_str(), false));
    SavedProfile saved(dir.ReadFile("p.prof"));
    ASSERT_TRUE(saved.valid);
    ASSERT_EQ(saved.events.size(), 2u);
    EXPECT_EQ(saved.events[0].parameter, 2u);
    EXPECT_EQ(saved.events[0].type, u32(PP_EVENT_FRAME_BEGIN));
    EXPECT_EQ(saved.events[1].parameter, 3u);
    EXPECT_LT(saved.events[0].sequence, saved.events[1].sequence);
    EXPECT_NE(saved.events[0].firstAddress, 0u);
    EXPECT_EQ(saved.typeNames.substr(0, 16), std::string("DX_BUFFER_ALLOC\0", 16));
    EXPECT_EQ(saved.typeNames.substr(8 * 16, 16), std::string("MEMORY_RESIZE\0\0\0", 16));
    EXPECT_EQ(saved.modules, 0u);
    EXPECT_EQ(saved.regions, 0u);
    EXPECT_EQ(saved.allocations, 0u);

    // With the map: this program among the modules, every region listed.
    ASSERT_TRUE(PpProfileSave(dir.File("m.prof").c_str(), true));
    SavedProfile mapped(dir.ReadFile("m.prof"));
    ASSERT_TRUE(mapped.valid);
    EXPECT_GT(mapped.modules, 0u);
    EXPECT_GT(mapped.regions, mapped.modules);
    EXPECT_FALSE(PpProfileSave(dir.File("missing/x.prof").c_str(), false));
}

TEST(PerfProfile, WrappedRingIsSavedWholeInStorageOrder) {
    Testing::CTempDir dir;
    // Four events fit.
    ASSERT_TRUE(PpProfileStart(1000, 4 * PP_EVENT_BUDGET_BYTES));
    for (u64 i = 0; i < 6; ++i)
        PpProfileEvent(PP_EVENT_MEMORY_ALLOC, i);
    PpProfileStop();
    ASSERT_TRUE(PpProfileSave(dir.File("w.prof").c_str(), false));
    SavedProfile saved(dir.ReadFile("w.prof"));
    ASSERT_TRUE(saved.valid);
    ASSERT_EQ(saved.events.size(), 4u);
    const u64 expected[] = {4, 5, 2, 3};
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(saved.events[i].parameter, expected[i]) << i;
    EXPECT_GT(saved.events[1].sequence, saved.events[0].sequence);
    EXPECT_GT(saved.events[0].sequence, saved.events[3].sequence);
}

TEST(PerfProfile, SamplesOfABusyThreadFallInsideItsFunction) {
    Testing::CTempDir dir;
    g_spinStop.store(0);
    ASSERT_TRUE(PpProfileStart(1, 0x400000));
    // The spin ends once enough samples were taken (or the wait runs out).
    std::thread stopper([] {
        Testing::WaitUntil([] { return PpProfileSampleCount() >= 20; });
        g_spinStop.store(1);
    });
    BusySpin();
    stopper.join();
    PpProfileStop();
    ASSERT_TRUE(PpProfileSave(dir.File("s.prof").c_str(), false));
    SavedProfile saved(dir.ReadFile("s.prof"));
    ASSERT_TRUE(saved.valid);
    ASSERT_GE(saved.samples.size(), 20u);
    const u64 fn = reinterpret_cast<u64>(&BusySpin);
    u32 inside = 0;
    for (const SavedSample& s : saved.samples)
        if (s.ip >= fn && s.ip < fn + 128)
            ++inside;
    // The first samples may come before the loop and the last after it; the rest fall inside.
    EXPECT_GE(inside, 15u);
    EXPECT_EQ(saved.samples[0].thread, u32(gettid()));
}
