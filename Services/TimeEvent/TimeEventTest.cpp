#include "Services/TimeEvent/TimeEvent.h"

#include "Core/Platform/Prop.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Testing/Testing.h"

namespace {

// Each test runs inside a property context of its own, as code in an event context does.
class TimeEventTest : public ::testing::Test {
protected:
    void SetUp() override {
        PropResetForTests();
        TimeEventRegister();
        m_context = PropContextCreate(0);
        PropContextSet(m_context);
    }
    void TearDown() override {
        PropContextDestroy(m_context);
        PropResetForTests();
    }
    PropContext* m_context = nullptr;
};

constexpr u64 T = 0x01DA000012345678ull;

TEST_F(TimeEventTest, AdvanceMovesBothTimesTogether) {
    TimeEventSetRealTime(1000, T);
    EXPECT_EQ(TimeEventAdvance(250), 1250u);
    EXPECT_EQ(TimeEventGetRealTime(), T + 2500000);
    EXPECT_EQ(TimeEventAdvance(0), 1250u);
    // The event time wraps as ticks do; the real time keeps counting.
    EXPECT_EQ(TimeEventAdvance(0xFFFFFFFFu), 1249u);
    EXPECT_EQ(TimeEventGetRealTime(), T + 2500000 + 0xFFFFFFFFull * 10000);
    EXPECT_EQ(TimeEventGetTimeMs(), 1249u);
}

TEST_F(TimeEventTest, MisuseAsserts) {
    EXPECT_ASSERT(TimeEventAdvance(10), "context->realTime");
    EXPECT_ASSERT(TimeEventSetRealTime(5, 0), "realTime");
    TimeEventSetRealTime(5, T);
    EXPECT_ASSERT(TimeEventSetRealTime(6, T + 1), "!context->realTime");
    // The first setting stands.
    EXPECT_EQ(TimeEventGetRealTime(), T);
    EXPECT_EQ(TimeEventGetTimeMs(), 5u);
}

TEST_F(TimeEventTest, EachPropertyContextHasItsOwnClock) {
    TimeEventSetRealTime(100, T);
    PropContext* other = PropContextCreate(0);
    PropContextSet(other);
    EXPECT_EQ(TimeEventGetRealTime(), 0u);
    TimeEventSetRealTime(7, T + 99);
    EXPECT_EQ(TimeEventAdvance(3), 10u);
    PropContextSet(m_context);
    EXPECT_EQ(TimeEventAdvance(1), 101u);
    PropContextDestroy(other);
    PropContextSet(m_context);
}

}  // namespace
