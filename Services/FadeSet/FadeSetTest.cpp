#include "Services/FadeSet/FadeSet.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

struct Kept {
    u32 state;
    f32 weight;
};

// The used slots by id, through Next; fails on an id held twice.
std::map<u32, Kept> Snapshot(const CFadeSet& set) {
    std::map<u32, Kept> out;
    u32 id = 0;
    f32 weight = -1;
    for (const CFadeSet::Entry* e = set.Next(nullptr, &id, &weight); e; e = set.Next(e, &id, &weight)) {
        EXPECT_EQ(e->id, id);
        EXPECT_EQ(e->weight, weight);
        EXPECT_TRUE(out.emplace(id, Kept{e->state, weight}).second) << "id " << id << " held twice";
    }
    return out;
}

// Slot order of the used slots.
std::vector<u32> WalkIds(const CFadeSet& set) {
    std::vector<u32> out;
    u32 id;
    f32 weight;
    for (const CFadeSet::Entry* e = set.Next(nullptr, &id, &weight); e; e = set.Next(e, &id, &weight))
        out.push_back(id);
    return out;
}

struct Candidates {
    std::vector<u32> ids;
    std::vector<f32> importances;
    void Add(u32 id, f32 importance) {
        ids.push_back(id);
        importances.push_back(importance);
    }
};

void Update(CFadeSet& set, const Candidates& c, CFadeSet::FKeepFading keep = nullptr, void* ctx = nullptr) {
    set.Update(u32(c.ids.size()), c.ids.data(), c.importances.data(), keep, ctx);
}

std::set<u32> Ids(const std::map<u32, Kept>& snapshot) {
    std::set<u32> out;
    for (const auto& [id, kept] : snapshot)
        out.insert(id);
    return out;
}

// The capacity most important distinct candidates.
std::set<u32> TopIds(const Candidates& c, u32 capacity) {
    std::vector<size_t> order(c.ids.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    auto key = [&](size_t i) { return std::isnan(c.importances[i]) ? INFINITY : c.importances[i]; };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
    std::set<u32> out;
    for (size_t i = 0; i < order.size() && out.size() < capacity; ++i)
        out.insert(c.ids[order[i]]);
    return out;
}

TEST(FadeSetTest, FirstUpdateKeepsTheMostImportantAtFullWeight) {
    struct Case {
        const char* what;
        u32 capacity;
        std::vector<f32> importances;  // ids are 100 + position
    } const cases[] = {
        {"fewer candidates than slots", 8, {5, 1, 3}},
        {"exactly as many", 3, {5, 1, 3}},
        // The second most important arrives last, when the preselection is already full.
        {"late strong candidate", 4, {1, 10, 2, 11, 12, 1.5f}},
        {"reverse order", 5, {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"NaN counts as least important", 2, {NAN, 3, 1, NAN}},
    };
    for (const Case& c : cases) {
        CFadeSet set(c.capacity, 1024, 0.25f, 0.1f);
        Candidates cand;
        for (size_t i = 0; i < c.importances.size(); ++i)
            cand.Add(u32(100 + i), c.importances[i]);
        Update(set, cand);
        auto snap = Snapshot(set);
        EXPECT_EQ(Ids(snap), TopIds(cand, c.capacity)) << c.what;
        for (const auto& [id, kept] : snap) {
            EXPECT_EQ(kept.state, CFadeSet::STATE_IN) << c.what << " id " << id;
            EXPECT_EQ(kept.weight, 1.0f) << c.what << " id " << id;
        }
        EXPECT_EQ(set.FreeSlotCount(), c.capacity - u32(snap.size())) << c.what;
    }
}

TEST(FadeSetTest, RandomFirstUpdatesKeepTheTopCandidates) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        const u32 capacity = 1 + rng() % 70;
        const u32 n = rng() % 200;
        CFadeSet set(capacity, 2048, 0.25f, 0.1f);
        Candidates cand;
        std::set<u32> used;
        for (u32 i = 0; i < n; ++i) {
            u32 id;
            do
                id = 1 + rng() % 100000;
            while (!used.insert(id).second);
            cand.Add(id, std::uniform_real_distribution<f32>(0.0f, 1000.0f)(rng));
        }
        Update(set, cand);
        EXPECT_EQ(Ids(Snapshot(set)), TopIds(cand, capacity)) << "round " << round;
    }
}

TEST(FadeSetTest, CandidateSeenBeforeFadesInWhenItGetsASlot) {
    CFadeSet set(2, 1024, 0.5f, 0.1f);
    Candidates first;
    first.Add(1, 1.0f);
    first.Add(2, 2.0f);
    first.Add(3, 3.0f);
    Update(set, first);
    EXPECT_EQ(Ids(Snapshot(set)), (std::set<u32>{1, 2}));

    // 1 leaves: its slot empties at once and 3, a candidate last time, fades in from 0.
    Candidates second;
    second.Add(2, 2.0f);
    second.Add(3, 3.0f);
    second.Add(4, 4.0f);
    Update(set, second);
    auto snap = Snapshot(set);
    ASSERT_EQ(Ids(snap), (std::set<u32>{2, 3}));
    EXPECT_EQ(snap[2].state, CFadeSet::STATE_IN);
    EXPECT_EQ(snap[3].state, CFadeSet::STATE_FADING_IN);
    EXPECT_EQ(snap[3].weight, 0.0f);

    // Fade time 0.5 s: a quarter second is half way, the next quarter completes it.
    const f32 expected[] = {0.5f, 1.0f, 1.0f};
    const u32 states[] = {CFadeSet::STATE_FADING_IN, CFadeSet::STATE_IN, CFadeSet::STATE_IN};
    for (int i = 0; i < 3; ++i) {
        set.Step(0.25f);
        snap = Snapshot(set);
        EXPECT_FLOAT_EQ(snap[3].weight, expected[i]) << "step " << i;
        EXPECT_EQ(snap[3].state, states[i]) << "step " << i;
        EXPECT_EQ(snap[2].weight, 1.0f);
    }
}

TEST(FadeSetTest, FullSetSwapsOnlyForAClearlyBetterCandidate) {
    // Slots hold ids 1..4 with importance = id; hysteresis 0.1, so the worst kept one (4) gives way
    // only to a newcomer below 4 / 1.1.
    struct Case {
        f32 newcomer;
        bool swaps;
    } const cases[] = {
        {3.9f, false},
        {3.7f, false},  // 4 > 4.07 fails
        {3.6f, true},   // 4 > 3.96
        {0.5f, true},
    };
    for (const Case& c : cases) {
        CFadeSet set(4, 1024, 1.0f, 0.1f);
        Candidates start;
        for (u32 id = 1; id <= 4; ++id)
            start.Add(id, f32(id));
        Update(set, start);
        Candidates next = start;
        next.Add(9, c.newcomer);
        Update(set, next);
        auto snap = Snapshot(set);
        EXPECT_EQ(Ids(snap), (std::set<u32>{1, 2, 3, 4})) << c.newcomer;  // nobody in yet
        EXPECT_EQ(snap[4].state, c.swaps ? CFadeSet::STATE_FADING_OUT : CFadeSet::STATE_IN)
            << c.newcomer;
        for (u32 id = 1; id <= 3; ++id)
            EXPECT_EQ(snap[id].state, CFadeSet::STATE_IN) << c.newcomer;
        if (!c.swaps)
            continue;
        // 4 keeps fading out although it is still a candidate; once gone, 9 fades in.
        set.Step(0.5f);
        Update(set, next);
        snap = Snapshot(set);
        EXPECT_EQ(snap[4].state, CFadeSet::STATE_FADING_OUT);
        EXPECT_FLOAT_EQ(snap[4].weight, 0.5f);
        EXPECT_EQ(snap.count(9), 0u);
        set.Step(0.5f);
        EXPECT_EQ(Ids(Snapshot(set)), (std::set<u32>{1, 2, 3}));
        Update(set, next);
        snap = Snapshot(set);
        EXPECT_EQ(Ids(snap), (std::set<u32>{1, 2, 3, 9}));
        EXPECT_EQ(snap[9].state, CFadeSet::STATE_FADING_IN);
    }
}

TEST(FadeSetTest, AtMostOneSlotStartsFadingOutPerUpdate) {
    CFadeSet set(8, 1024, 1.0f, 0.1f);
    Candidates start;
    for (u32 id = 1; id <= 8; ++id)
        start.Add(id, f32(9 + id));
    Update(set, start);
    Candidates better = start;
    better.Add(21, 1.0f);
    better.Add(22, 2.0f);
    Update(set, better);
    auto snap = Snapshot(set);
    ASSERT_EQ(Ids(snap), (std::set<u32>{1, 2, 3, 4, 5, 6, 7, 8}));
    for (u32 id = 1; id <= 8; ++id) {
        // Only the worst kept one (8) goes.
        EXPECT_EQ(snap[id].state, id == 8 ? CFadeSet::STATE_FADING_OUT : CFadeSet::STATE_IN) << id;
    }
}

struct KeepRule {
    std::set<u32> fade;
    static bool Keep(void* context, u32 id) { return static_cast<KeepRule*>(context)->fade.count(id) != 0; }
};

TEST(FadeSetTest, DisappearingIdLeavesAtOnceUnlessAskedToFade) {
    struct Case {
        const char* what;
        bool giveCallback;
        bool callbackSays;
        bool startAtZeroWeight;
        bool fadesOut;
    } const cases[] = {
        {"no callback", false, false, false, false},
        {"callback says no", true, false, false, false},
        {"callback says fade, weight above 0", true, true, false, true},
        {"callback says fade, weight 0", true, true, true, false},
    };
    for (const Case& c : cases) {
        CFadeSet set(4, 1024, 1.0f, 0.1f);
        KeepRule rule;
        if (c.callbackSays)
            rule.fade = {5};
        CFadeSet::FKeepFading keep = c.giveCallback ? &KeepRule::Keep : nullptr;
        Candidates with;
        with.Add(5, 1.0f);
        with.Add(6, 2.0f);
        Update(set, with, keep, &rule);  // 5 fades in from 0 when the callback asks for it
        if (!c.startAtZeroWeight)
            set.Step(2.0f);
        Candidates without;
        without.Add(6, 2.0f);
        const u32 freeBefore = set.FreeSlotCount();
        Update(set, without, keep, &rule);
        auto snap = Snapshot(set);
        if (c.fadesOut) {
            ASSERT_EQ(snap.count(5), 1u) << c.what;
            EXPECT_EQ(snap[5].state, CFadeSet::STATE_FADING_OUT) << c.what;
            EXPECT_EQ(set.FreeSlotCount(), freeBefore) << c.what;
            set.Step(0.75f);
            EXPECT_FLOAT_EQ(Snapshot(set)[5].weight, 0.25f) << c.what;
            set.Step(0.25f);
            EXPECT_EQ(Snapshot(set).count(5), 0u) << c.what;
            EXPECT_EQ(set.FreeSlotCount(), freeBefore + 1) << c.what;
        } else {
            EXPECT_EQ(snap.count(5), 0u) << c.what;
            EXPECT_EQ(set.FreeSlotCount(), freeBefore + 1) << c.what;
        }
        EXPECT_EQ(snap.count(6), 1u) << c.what;
    }
}

TEST(FadeSetTest, KeepFadingMakesANewIdFadeIn) {
    CFadeSet set(4, 1024, 1.0f, 0.1f);
    KeepRule rule{{7}};
    Candidates c;
    c.Add(7, 1.0f);
    c.Add(8, 2.0f);
    Update(set, c, &KeepRule::Keep, &rule);
    auto snap = Snapshot(set);
    EXPECT_EQ(snap[7].state, CFadeSet::STATE_FADING_IN);
    EXPECT_EQ(snap[7].weight, 0.0f);
    EXPECT_EQ(snap[8].state, CFadeSet::STATE_IN);
}

TEST(FadeSetTest, StepRates) {
    struct Case {
        f32 fadeTime;
        std::vector<f32> steps;
        f32 weightAfter;  // of an item fading in from 0; 1 means complete
    } const cases[] = {
        {0.0f, {0.25f, 0.25f, 0.25f}, 0.75f},          // rate 1 per second
        {0.0f, {0.25f, 0.25f, 0.25f, 0.25f}, 1.0f},    // one second completes it
        {0.25f, {1.0f / 30, 1.0f / 30, 1.0f / 30}, 0.4f},
        {5.0f, {2.5f}, 0.5f},
        {5.0f, {0.0f, -1.0f}, 0.0f},                     // no time, no change
    };
    for (const Case& c : cases) {
        CFadeSet set(1, 64, c.fadeTime, 0.1f);
        Candidates cand;
        cand.Add(3, 1.0f);
        set.HistoryAdd(3);  // seen before: fades in
        Update(set, cand);
        for (f32 s : c.steps)
            set.Step(s);
        auto snap = Snapshot(set);
        EXPECT_NEAR(snap[3].weight, c.weightAfter, 1e-6f) << c.fadeTime;
        EXPECT_EQ(snap[3].state, c.weightAfter == 1.0f ? CFadeSet::STATE_IN : CFadeSet::STATE_FADING_IN)
            << c.fadeTime;
    }
}

TEST(FadeSetTest, HistoryFilter) {
    struct Case {
        u32 bits;
        u32 words;
    } const cases[] = {{0, 2}, {63, 2}, {64, 2}, {96, 3}, {1024, 32}, {2047 * 32, 2047}, {1u << 20, 2047}};
    for (const Case& c : cases) {
        CFadeSet set(4, c.bits, 1.0f, 0.1f);
        EXPECT_EQ(set.HistoryWordCount(), c.words) << c.bits;
        // No false negatives, whatever the size.
        for (u32 id = 1; id < 200; id += 7)
            set.HistoryAdd(id);
        for (u32 id = 1; id < 200; id += 7)
            EXPECT_TRUE(set.HistoryTest(id)) << c.bits << " id " << id;
    }

    // A large filter holds only the last update's candidates.
    CFadeSet set(4, 2047 * 32, 1.0f, 0.1f);
    Candidates old;
    for (u32 id = 1; id <= 100; ++id)
        old.Add(id, f32(id));
    Update(set, old);
    for (u32 id = 1; id <= 100; ++id)
        EXPECT_TRUE(set.HistoryTest(id)) << id;
    Candidates now;
    for (u32 id = 1000; id < 1010; ++id)
        now.Add(id, f32(id));
    Update(set, now);
    u32 stale = 0;
    for (u32 id = 1; id <= 100; ++id)
        stale += set.HistoryTest(id);
    EXPECT_EQ(stale, 0u);
    for (u32 id = 1000; id < 1010; ++id)
        EXPECT_TRUE(set.HistoryTest(id)) << id;
}

int ById(void*, u32 a, u32 b) {
    return a > b ? 1 : (a < b ? -1 : 0);
}

TEST(FadeSetTest, SortOrdersSlotsAndRebuildsFreeListAscending) {
    CFadeSet set(5, 1024, 1.0f, 0.1f);
    Candidates c;
    c.Add(50, 1.0f);
    c.Add(30, 2.0f);
    c.Add(40, 3.0f);
    Update(set, c);
    EXPECT_EQ(WalkIds(set), (std::vector<u32>{40, 30, 50}));  // slots 4, 3, 2 taken in turn
    set.Sort(&ById, nullptr);
    EXPECT_EQ(WalkIds(set), (std::vector<u32>{30, 40, 50}));  // now slots 0, 1, 2
    EXPECT_EQ(set.FreeSlotCount(), 2u);
    // The free list is {3, 4}: the next fill takes slot 4, the one after slot 3.
    c.Add(70, 4.0f);
    c.Add(60, 5.0f);
    Update(set, c);
    EXPECT_EQ(WalkIds(set), (std::vector<u32>{30, 40, 50, 60, 70}));
}

TEST(FadeSetTest, ResetEmptiesEverySlotAndForgets) {
    CFadeSet set(3, 1024, 1.0f, 0.1f);
    Candidates c;
    c.Add(1, 1.0f);
    c.Add(2, 2.0f);
    Update(set, c);
    set.Reset();
    EXPECT_TRUE(WalkIds(set).empty());
    EXPECT_EQ(set.FreeSlotCount(), 3u);
    EXPECT_FALSE(set.HistoryTest(1));
    Update(set, c);
    auto snap = Snapshot(set);
    EXPECT_EQ(snap[1].state, CFadeSet::STATE_IN);  // forgotten, so no fade
}

TEST(FadeSetTest, ZeroIdIsRefused) {
    CFadeSet set(3, 1024, 1.0f, 0.1f);
    const u32 ids[] = {4, 0};
    const f32 imp[] = {1.0f, 0.5f};
    EXPECT_ASSERT(set.Update(2, ids, imp), "ids[i]");
}

// Random candidate lists over time: the invariants hold at every step, and once the candidates
// stop changing the set settles on the most important ones (within the hysteresis), every kept
// item at full weight, every other item gone.
TEST(FadeSetTest, RandomRunsSettleOnTheMostImportant) {
    std::mt19937 rng(99);
    for (int round = 0; round < 30; ++round) {
        const u32 capacity = 1 + rng() % 20;
        const f32 hysteresis = 0.1f;
        CFadeSet set(capacity, 512, 0.25f, hysteresis);
        KeepRule rule;
        for (u32 id = 1; id <= 60; id += 3)
            rule.fade.insert(id);
        Candidates cand;
        auto check = [&](const char* when) {
            auto snap = Snapshot(set);
            EXPECT_LE(snap.size(), capacity) << when;
            EXPECT_EQ(set.FreeSlotCount(), capacity - snap.size()) << when;
            for (const auto& [id, kept] : snap) {
                EXPECT_GE(kept.weight, 0.0f) << when;
                EXPECT_LE(kept.weight, 1.0f) << when;
                EXPECT_LE(kept.state, 2u) << when;
                if (kept.state == CFadeSet::STATE_IN) {
                    EXPECT_EQ(kept.weight, 1.0f) << when;
                }
            }
        };
        for (int frame = 0; frame < 60; ++frame) {
            if (frame % 5 == 0) {
                cand = Candidates();
                const u32 n = rng() % 40;
                std::set<u32> used;
                for (u32 i = 0; i < n; ++i) {
                    u32 id;
                    do
                        id = 1 + rng() % 60;
                    while (!used.insert(id).second);
                    cand.Add(id, f32(rng() % 1000));
                }
            }
            Update(set, cand, &KeepRule::Keep, &rule);
            check("after update");
            set.Step(1.0f / 30);
            check("after step");
        }
        // Hold the last list steady for long enough to settle.
        for (int frame = 0; frame < 400; ++frame) {
            Update(set, cand, &KeepRule::Keep, &rule);
            set.Step(1.0f / 30);
        }
        auto snap = Snapshot(set);
        std::set<u32> candidates(cand.ids.begin(), cand.ids.end());
        std::map<u32, f32> importance;
        for (size_t i = 0; i < cand.ids.size(); ++i)
            importance[cand.ids[i]] = cand.importances[i];
        EXPECT_EQ(snap.size(), std::min<size_t>(capacity, candidates.size())) << "round " << round;
        f32 worstKept = -1;
        for (const auto& [id, kept] : snap) {
            EXPECT_EQ(candidates.count(id), 1u) << "round " << round << " stale id " << id;
            EXPECT_EQ(kept.state, CFadeSet::STATE_IN) << "round " << round;
            worstKept = std::max(worstKept, importance[id]);
        }
        for (u32 id : candidates) {
            if (!snap.count(id)) {
                EXPECT_LE(worstKept, importance[id] * (1 + hysteresis))
                    << "round " << round << " id " << id;
            }
        }
    }
}

}  // namespace
