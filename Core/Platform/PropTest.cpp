#include "Core/Platform/Prop.h"

#include "Core/Platform/Testing/PlatformTesting.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

namespace {

// What the registered functions saw: the slot, and for each call the current context and how many
// of the slots below were filled at that moment.
struct PropCall {
    u32 slot;
    PropContext* current;
    u32 lowerFilled;
};
std::vector<PropCall> s_creates;
std::vector<PropCall> s_destroys;
std::vector<void*> s_destroyedObjects;

u32 LowerFilled(u32 slot) {
    PropContext* current = PropContextGet();
    if (!current)
        return 0;
    u32 n = 0;
    for (u32 i = 0; i < slot; ++i)
        n += current->slots[i] != nullptr;
    return n;
}

// Each slot's object is a distinct address: element `slot` of this array.
char s_objects[PROP_SLOTS];

template <u32 SLOT>
void* CreateSlot() {
    s_creates.push_back({SLOT, PropContextGet(), LowerFilled(SLOT)});
    return &s_objects[SLOT];
}

template <u32 SLOT>
void DestroySlot(void* object) {
    s_destroys.push_back({SLOT, PropContextGet(), LowerFilled(SLOT)});
    s_destroyedObjects.push_back(object);
}

template <u32... SLOTS>
void RegisterAll(std::integer_sequence<u32, SLOTS...>) {
    (PropRegisterCreate(SLOTS, CreateSlot<SLOTS>), ...);
    (PropRegisterDestroy(SLOTS, DestroySlot<SLOTS>), ...);
}

void RegisterEverySlot() {
    RegisterAll(std::make_integer_sequence<u32, PROP_SLOTS>{});
}

class PropTest : public ::testing::Test {
protected:
    void SetUp() override {
        PropResetForTests();
        s_creates.clear();
        s_destroys.clear();
        s_destroyedObjects.clear();
    }
    void TearDown() override { PropResetForTests(); }
};

TEST_F(PropTest, EachThreadHasItsOwnCurrentContext) {
    EXPECT_EQ(PropContextGet(), nullptr);
    PropContext* mine = PropContextCreate(0);
    PropContextSet(mine);

    PropContext* seenByOther[2] = {};
    PropContext* others[2] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            // A new thread starts with none, whatever the creating thread has current.
            seenByOther[i] = PropContextGet();
            others[i] = PropContextCreate(0);
            PropContextSet(others[i]);
            PropSet(9, &s_objects[i]);
            if (PropContextGet() != others[i] || PropGet(9) != &s_objects[i])
                others[i] = nullptr;
            PropContextSet(nullptr);
        });
    }
    for (auto& t : threads)
        t.join();

    EXPECT_EQ(seenByOther[0], nullptr);
    EXPECT_EQ(seenByOther[1], nullptr);
    ASSERT_NE(others[0], nullptr);
    ASSERT_NE(others[1], nullptr);
    EXPECT_NE(others[0], others[1]);
    EXPECT_EQ(PropContextGet(), mine);
    EXPECT_EQ(mine->slots[9], nullptr);
    EXPECT_EQ(others[1]->slots[9], &s_objects[1]);

    PropContextDestroy(others[0]);
    PropContextDestroy(others[1]);
    PropContextDestroy(mine);
    EXPECT_EQ(PropContextGet(), nullptr);
}

TEST_F(PropTest, CreateFillsSlotsInOrderWhileTheNewContextIsCurrent) {
    RegisterEverySlot();
    PropContext* outer = PropContextCreate(PROP_CREATE_NO_SLOTS);
    PropContextSet(outer);

    PropContext* context = PropContextCreate(0);
    EXPECT_EQ(PropContextGet(), outer);

    ASSERT_EQ(s_creates.size(), PROP_SLOTS);
    for (u32 i = 0; i < PROP_SLOTS; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s_creates[i].slot, i);
        EXPECT_EQ(s_creates[i].current, context);
        EXPECT_EQ(s_creates[i].lowerFilled, i);
        EXPECT_EQ(context->slots[i], &s_objects[i]);
    }
    for (u32 i = 0; i < PROP_SLOTS; ++i)
        EXPECT_EQ(outer->slots[i], nullptr);

    PropContextDestroy(context);
    PropContextSet(nullptr);
    PropContextDestroy(outer);
}

TEST_F(PropTest, CreateWithoutSlotsCallsNothing) {
    RegisterEverySlot();
    PropContext* context = PropContextCreate(PROP_CREATE_NO_SLOTS);
    EXPECT_TRUE(s_creates.empty());
    EXPECT_EQ(PropContextGet(), nullptr);
    for (u32 i = 0; i < PROP_SLOTS; ++i)
        EXPECT_EQ(context->slots[i], nullptr);
    PropContextDestroy(context);
    EXPECT_TRUE(s_destroys.empty());
}

TEST_F(PropTest, FlagFollowsTheInteractiveBit) {
    struct Case {
        u32 flags;
        u32 flagWord;
        u32 getFlag;
    } const cases[] = {
        {0, 1, 0},
        {PROP_CREATE_INTERACTIVE, 0, 1},
        {PROP_CREATE_NO_SLOTS, 1, 0},
        {PROP_CREATE_INTERACTIVE | PROP_CREATE_NO_SLOTS, 0, 1},
    };
    // The default context counts as interactive.
    EXPECT_EQ(PropContextGetFlag(), 1u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        PropContext* context = PropContextCreate(c.flags);
        EXPECT_EQ(context->flag, c.flagWord);
        PropContextSet(context);
        EXPECT_EQ(PropContextGetFlag(), c.getFlag);
        PropContextSet(nullptr);
        PropContextDestroy(context);
    }
}

TEST_F(PropTest, DestroyRunsFromSlot75DownSkippingEmptySlots) {
    RegisterEverySlot();
    PropContext* context = PropContextCreate(0);
    // A slot without object and a slot without destroy function are skipped.
    context->slots[40] = nullptr;
    PropRegisterDestroy(7, nullptr);
    PropContext* outer = PropContextCreate(PROP_CREATE_NO_SLOTS);
    PropContextSet(outer);

    PropContextDestroy(context);

    EXPECT_EQ(PropContextGet(), outer);
    std::vector<u32> order;
    for (const PropCall& call : s_destroys) {
        order.push_back(call.slot);
        EXPECT_EQ(call.current, context);
        // While slot n is destroyed, the lower slots still hold their objects (all but the
        // emptied slot 40).
        EXPECT_EQ(call.lowerFilled, call.slot - (call.slot > 40)) << call.slot;
    }
    std::vector<u32> expected;
    for (u32 slot = PROP_SLOTS; slot-- > 0;) {
        if (slot != 40 && slot != 7)
            expected.push_back(slot);
    }
    EXPECT_EQ(order, expected);
    for (size_t i = 0; i < s_destroyedObjects.size(); ++i)
        EXPECT_EQ(s_destroyedObjects[i], &s_objects[expected[i]]);

    PropContextSet(nullptr);
    PropContextDestroy(outer);
}

TEST_F(PropTest, DestroyingTheCurrentContextLeavesNoneCurrent) {
    RegisterEverySlot();
    PropContext* context = PropContextCreate(0);
    PropContextSet(context);
    PropContextDestroy(context);
    EXPECT_EQ(PropContextGet(), nullptr);
    ASSERT_EQ(s_destroys.size(), PROP_SLOTS);
    EXPECT_EQ(s_destroys.front().current, context);
}

TEST_F(PropTest, DestroyingTheDefaultContextAssertsAndKeepsItsObjects) {
    RegisterEverySlot();
    PropSet(12, &s_objects[12]);
    PropContext* defaultContext = PropContextGetSafe();
    EXPECT_ASSERT(PropContextDestroy(defaultContext), "context != GetContextSafe()");
    EXPECT_TRUE(s_destroys.empty());
    EXPECT_EQ(PropGet(12), &s_objects[12]);
}

TEST_F(PropTest, SetAndGetUseTheCurrentOrDefaultContext) {
    PropSet(3, &s_objects[3]);
    PropContext* context = PropContextCreate(PROP_CREATE_NO_SLOTS);
    PropContextSet(context);
    EXPECT_EQ(PropGet(3), nullptr);
    PropSet(3, &s_objects[4]);
    EXPECT_EQ(context->slots[3], &s_objects[4]);
    PropContextSet(nullptr);
    EXPECT_EQ(PropGet(3), &s_objects[3]);
    EXPECT_EQ(PropContextGetSafe()->slots[3], &s_objects[3]);
    PropContextDestroy(context);
}

TEST_F(PropTest, SlotOutOfRangeAsserts) {
    EXPECT_ASSERT(PropSet(PROP_SLOTS, nullptr), "slot < PROP_SLOTS");
    EXPECT_ASSERT(PropRegisterCreate(PROP_SLOTS, nullptr), "slot < PROP_SLOTS");
    EXPECT_ASSERT(PropRegisterDestroy(200, nullptr), "slot < PROP_SLOTS");
}

TEST_F(PropTest, DefaultTeardownDestroysDownwardAndUnregisters) {
    RegisterEverySlot();
    const u32 filled[] = {0, 5, 6, 31, 75};
    for (u32 slot : filled)
        PropSet(slot, &s_objects[slot]);

    PropDefaultContextDestroy();

    std::vector<u32> order;
    for (const PropCall& call : s_destroys)
        order.push_back(call.slot);
    EXPECT_EQ(order, (std::vector<u32>{75, 31, 6, 5, 0}));
    for (u32 slot : filled)
        EXPECT_EQ(PropGet(slot), nullptr);

    // The called destroy functions are gone; the others stay registered.
    s_destroys.clear();
    PropContext* context = PropContextCreate(0);
    PropContextDestroy(context);
    EXPECT_EQ(s_destroys.size(), PROP_SLOTS - std::size(filled));
    for (const PropCall& call : s_destroys) {
        for (u32 slot : filled)
            EXPECT_NE(call.slot, slot);
    }
}

TEST_F(PropTest, DefaultTeardownWithAnotherContextCurrentAsserts) {
    RegisterEverySlot();
    PropSet(20, &s_objects[20]);
    PropContext* context = PropContextCreate(PROP_CREATE_NO_SLOTS);
    PropContextSet(context);
    EXPECT_ASSERT(PropDefaultContextDestroy(), "context == &s_defaultContext");
    EXPECT_TRUE(s_destroys.empty());
    PropContextSet(nullptr);
    PropContextDestroy(context);
}

void ExitMarker(void* object) {
    std::fprintf(stderr, "destroyed %s\n", static_cast<const char*>(object));
}

TEST(PropDeathTest, ProcessExitTearsTheDefaultContextDown) {
    EXPECT_EXIT(
        {
            PropResetForTests();
            static char name[] = "startup object";
            PropRegisterDestroy(70, ExitMarker);
            PropSet(70, name);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "destroyed startup object");
}

}  // namespace
