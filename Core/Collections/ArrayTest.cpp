// TArray: the growth rule, exact block changes, the element policies against std::vector and the
// contract assertions.
#include "Core/Collections/Array.h"

#include "Core/Collections/Testing/CollectionsTestUtil.h"
#include "Testing/Testing.h"

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using CollectionsTest::CLive;


struct CalcAllocCase {
    u32 newCount;
    u32 alloc;
    u32 step;
    u32 expected;
    u32 stepAfter;
};

TEST(ArrayGrowth, CalcAllocFollowsTheRule) {
    const CalcAllocCase cases[] = {
        {5, 0, 64, 5, 64},           // empty: exactly what is asked
        {1, 0, 64, 1, 64},
        {9, 8, 64, 16, 64},          // below the step: doubles
        {3, 2, 64, 4, 64},
        {60, 8, 64, 60, 64},         // beyond double and below the step: exact
        {70, 64, 64, 128, 64},       // not below 2 * alloc
        {64, 40, 64, 104, 64},       // at the step and below 2 * alloc: one step more, not doubled
        {63, 40, 64, 80, 64},        // just below the step: doubles
        {130, 100, 64, 164, 64},     // one step more
        {200, 100, 64, 200, 64},     // at 2 * alloc: exact
        {1030, 1000, 64, 1128, 128}, // 16 steps reached: the step doubles first
        {1100, 1000, 64, 1152, 64},  // more than one step: rounded up to a multiple of the step
        {1023, 960, 64, 1024, 64},   // just below 16 steps: no doubling
        {1024, 1000, 64, 1128, 128}, // exactly 16 steps: doubling
        {40, 30, 32, 62, 32},        // another owner's step
        {3000, 2900, 128, 3156, 256},  // 16 steps of 128 reached as well
        {5, 4, 0, 5, 1},             // a zero step is taken as 1
    };
    for (const CalcAllocCase& c : cases) {
        u32 step = c.step;
        EXPECT_EQ(TArray<u32>::CalcAlloc(c.newCount, c.alloc, step), c.expected)
            << c.newCount << " " << c.alloc << " " << c.step;
        EXPECT_EQ(step, c.stepAfter) << c.newCount << " " << c.alloc << " " << c.step;
    }
}

TEST(ArrayGrowth, AddDoublesThenGrowsByStepsAndTheStepDoubles) {
    TArray<u32> a;  // step 64
    std::vector<u32> seen;
    for (u32 i = 0; i < 1300; ++i) {
        EXPECT_EQ(a.Add(i), i);
        if (seen.empty() || seen.back() != a.Alloc())
            seen.push_back(a.Alloc());
    }
    std::vector<u32> expected = {1, 2, 4, 8, 16, 32, 64};
    for (u32 alloc = 128; alloc <= 1024; alloc += 64)
        expected.push_back(alloc);
    expected.insert(expected.end(), {1152, 1280, 1408});  // the step became 128 at 1025
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(a.GrowStep(), 128u);
    for (u32 i = 0; i < 1300; ++i)
        ASSERT_EQ(a[i], i);
}

TEST(ArrayGrowth, SetCountGrowsByTheRuleAndSetAllocIsExact) {
    TArray<u32> a;
    a.SetAlloc(8, 8);
    EXPECT_EQ(a.Alloc(), 8u);
    a.SetCount(9);
    EXPECT_EQ(a.Alloc(), 16u);

    a.SetAlloc(1000, 1000);
    EXPECT_EQ(a.Alloc(), 1000u);
    EXPECT_EQ(a.Count(), 1000u);
    a.SetCount(1100);
    EXPECT_EQ(a.Alloc(), 1152u);
    a.SetAlloc(1000, 1000);
    a.SetCount(1030);
    EXPECT_EQ(a.Alloc(), 1128u);
    EXPECT_EQ(a.GrowStep(), 128u);

    // SetAlloc clamps the count, keeps what fits, then raises the count.
    for (u32 i = 0; i < 10; ++i)
        a[i] = i * 3;
    a.SetAlloc(5, 3);
    EXPECT_EQ(a.Alloc(), 5u);
    EXPECT_EQ(a.Count(), 3u);
    EXPECT_EQ(a[2], 6u);
    a.SetAlloc(20, 20);
    EXPECT_EQ(a.Count(), 20u);
    EXPECT_EQ(a[2], 6u);
    a.SetAlloc(0, 0);
    EXPECT_EQ(a.Ptr(), nullptr);
    EXPECT_EQ(a.Alloc(), 0u);

    // The object policy constructs what SetAlloc and SetCount add and destroys what they drop.
    {
        TArray<CLive> b;
        b.SetAlloc(4, 4);
        EXPECT_EQ(CLive::s_live, 4);
        b[3].text = "kept";
        b.SetCount(70);
        EXPECT_EQ(CLive::s_live, 70);
        EXPECT_EQ(b[3].text, "kept");
        b.SetAlloc(2, 1);
        EXPECT_EQ(CLive::s_live, 1);
        EXPECT_EQ(b.Alloc(), 2u);
    }
    EXPECT_EQ(CLive::s_live, 0);
}

TEST(ArrayGrowth, InlineArrayUsesItsOwnStorageUntilItOverflows) {
    TArrayInline<u32, 4> a;
    const u8* self = reinterpret_cast<const u8*>(&a);
    auto inside = [&] {
        const u8* p = reinterpret_cast<const u8*>(a.Ptr());
        return p >= self && p < self + sizeof(a);
    };
    for (u32 i = 0; i < 4; ++i)
        a.Add(i + 10);
    EXPECT_TRUE(inside());
    EXPECT_EQ(a.Alloc(), 4u);
    a.Add(14);
    EXPECT_FALSE(inside());
    a.SetAlloc(3, 3);
    EXPECT_TRUE(inside());
    EXPECT_EQ(a.Count(), 3u);
    EXPECT_EQ(a[2], 12u);

    TArrayInline<u32, 4> moved(std::move(a));
    EXPECT_EQ(moved.Count(), 3u);
    EXPECT_EQ(moved[0], 10u);
    EXPECT_EQ(a.Count(), 0u);
}

// Every contract breach asserts with its own text and leaves the array as it was.
TEST(ArrayContract, BreachesAssertAndChangeNothing) {
    using Arr = TArray<u32>;
    struct Case {
        const char* text;
        std::function<void(Arr&)> op;
    };
    const Case cases[] = {
        {"index < m_count", [](Arr& a) { (void)a[a.Count()]; }},
        {"index < m_count", [](Arr& a) { (void)static_cast<const Arr&>(a)[4000000000u]; }},
        {"index < (TFArray<T,A>::Count())", [](Arr& a) { a.DeleteUnordered(a.Count()); }},
        {"index < (TFArray<T,A>::Count())", [](Arr& a) { a.DeleteOrdered(a.Count()); }},
        {"(index <= TFArray<T,A>::Count())", [](Arr& a) { a.Insert(a.Count() + 1, 7); }},
        {"(index <= TFArray<T,A>::Count())", [](Arr& a) { a.InsertNew(a.Count() + 1); }},
        {"count <= (TFArray<T,A>::Count())", [](Arr& a) { a.Shrink(a.Count() + 1); }},
        {"destIndex + count <= (TFArray<T,A>::Count())", [](Arr& a) { a.MoveRange(3, 0, 3); }},
        {"sourceIndex + count <= (TFArray<T,A>::Count())", [](Arr& a) { a.MoveRange(0, 3, 3); }},
        {"destIndex + count <= (TFArray<T,A>::Count())", [](Arr& a) { a.CopyRange(0xFFFFFFFFu, 0, 2); }},
        {"(dest + count <= source) || (source + count <= dest)", [](Arr& a) { a.CopyRange(0, 1, 3); }},
    };
    for (const Case& c : cases) {
        Arr a;
        for (u32 i = 0; i < 5; ++i)
            a.Add(100 + i);
        EXPECT_ASSERT(c.op(a), c.text);
        ASSERT_EQ(a.Count(), 5u) << c.text;
        for (u32 i = 0; i < 5; ++i)
            EXPECT_EQ(a[i], 100 + i) << c.text;
    }

    Arr empty;
    EXPECT_ASSERT(empty.Top(), "m_count");
    EXPECT_ASSERT(empty.Pop(), "(TFArray<T,A>::Count())");
    EXPECT_ASSERT((void)empty[0], "index < m_count");
    EXPECT_EQ(empty.Count(), 0u);
}

// The byte copy refuses overlapping blocks.
TEST(ArrayContract, PolicyCopyRefusesOverlap) {
    alignas(16) u32 block[16] = {};
    volatile u32 one = 1;  // keeps the compiler from flagging the refused copy itself
    EXPECT_ASSERT(TAllocatorArrayBasic<u32>::Copy(block + one, block, 4),
                  "(dest + count <= source) || (source + count <= dest)");
    EXPECT_ASSERT(TAllocatorArrayObject<CLive>::Copy(reinterpret_cast<CLive*>(block), reinterpret_cast<const CLive*>(block), 1),
                  "(dest + count <= source) || (source + count <= dest)");
}

// Long random sequences of every operation, checked against std::vector after each step.
template <class T>
T MakeValue(u32 n);
template <>
u32 MakeValue<u32>(u32 n) {
    return n * 2654435761u;
}
template <>
CLive MakeValue<CLive>(u32 n) {
    // Long enough for some values to leave the string's inline buffer.
    return CLive(std::string(n % 40, 'x') + std::to_string(n));
}

template <class Arr>
class ArrayRandom : public ::testing::Test {};

using ArrayTypes = ::testing::Types<TArray<u32>, TArray<CLive>, TArrayInline<u32, 4>,
                                    TArrayInline<CLive, 3>>;
TYPED_TEST_SUITE(ArrayRandom, ArrayTypes);

TYPED_TEST(ArrayRandom, MatchesVectorUnderRandomOperations) {
    using Arr = TypeParam;
    using T = typename Arr::ValueType;
    std::mt19937 rng(1234);
    auto rnd = [&](u32 n) { return n ? u32(rng() % n) : 0u; };
    u32 next = 1;
    {
        Arr a(16);
        std::vector<T> v;
        for (u32 step = 0; step < 30000; ++step) {
            u32 count = u32(v.size());
            // Keep the sizes moving between empty and a few hundred.
            u32 op = rnd(count > 300 ? 9 : 16);
            if (count > 300 && op < 9)
                op = 3 + op % 2 * 2;  // DeleteOrdered or Pop
            switch (op) {
                case 0:
                case 9:
                case 10: {
                    T value = MakeValue<T>(next++);
                    EXPECT_EQ(a.Add(value), count);
                    v.push_back(value);
                    break;
                }
                case 1: {
                    // Appending a run of the array's own elements (the block may move meanwhile).
                    if (!count)
                        break;
                    u32 first = rnd(count);
                    u32 n = 1 + rnd(count - first);
                    a.Add(a.Ptr() + first, n);
                    std::vector<T> run(v.begin() + first, v.begin() + first + n);
                    v.insert(v.end(), run.begin(), run.end());
                    break;
                }
                case 2:
                case 11: {
                    u32 index = rnd(count + 1);
                    T value = MakeValue<T>(next++);
                    a.Insert(index, value);
                    v.insert(v.begin() + index, value);
                    break;
                }
                case 3: {
                    if (!count)
                        break;
                    u32 index = rnd(count);
                    u32 n = 1 + rnd(std::min(count - index, 5u));
                    a.DeleteOrdered(index, n);
                    v.erase(v.begin() + index, v.begin() + index + n);
                    break;
                }
                case 4: {
                    if (!count)
                        break;
                    u32 index = rnd(count);
                    a.DeleteUnordered(index);
                    v[index] = v.back();
                    v.pop_back();
                    break;
                }
                case 5: {
                    if (!count)
                        break;
                    EXPECT_EQ(a.Pop(), v.back());
                    v.pop_back();
                    break;
                }
                case 6: {
                    // SetCount both ways; new elements get values in both.
                    u32 newCount = rnd(count + 70);
                    a.SetCount(newCount);
                    for (u32 i = count; i < newCount; ++i)
                        a[i] = MakeValue<T>(next + i);
                    v.resize(newCount);
                    for (u32 i = count; i < newCount; ++i)
                        v[i] = MakeValue<T>(next + i);
                    next += 70;
                    break;
                }
                case 7: {
                    u32 newCount = rnd(count + 1);
                    a.Shrink(newCount);
                    v.resize(newCount);
                    break;
                }
                case 8: {
                    // Overlapping moves inside the array.
                    if (!count)
                        break;
                    u32 n = rnd(count) + 1;
                    u32 dest = rnd(count - n + 1);
                    u32 source = rnd(count - n + 1);
                    a.MoveRange(dest, source, n);
                    std::vector<T> run(v.begin() + source, v.begin() + source + n);
                    std::copy(run.begin(), run.end(), v.begin() + dest);
                    // Sources left behind are moved-from under the object policy: refill them.
                    for (u32 i = source; i < source + n; ++i) {
                        if (i < dest || i >= dest + n) {
                            a[i] = MakeValue<T>(next);
                            v[i] = MakeValue<T>(next++);
                        }
                    }
                    break;
                }
                case 12: {
                    // Non-overlapping copies.
                    if (count < 2)
                        break;
                    u32 n = 1 + rnd(count / 2);
                    u32 source = rnd(count - 2 * n + 1);
                    u32 dest = source + n + rnd(count - source - 2 * n + 1);
                    if (rnd(2))
                        std::swap(source, dest);
                    a.CopyRange(dest, source, n);
                    std::copy(v.begin() + source, v.begin() + source + n, v.begin() + dest);
                    break;
                }
                case 13: {
                    u32 newCount = rnd(count + 1);
                    u32 alloc = newCount + rnd(40);
                    a.SetAlloc(alloc, newCount);
                    EXPECT_GE(a.Alloc(), alloc);
                    if (alloc > 4) {
                        EXPECT_EQ(a.Alloc(), alloc);
                    }
                    v.resize(newCount);
                    break;
                }
                case 14: {
                    // Copies and moves of the whole array.
                    Arr copy(a);
                    EXPECT_EQ(copy.Count(), count);
                    Arr moved(std::move(copy));
                    a = moved;
                    if (rnd(2)) {
                        Arr other;
                        other.Add(MakeValue<T>(next++));
                        other = std::move(a);
                        a.Swap(other);
                    }
                    break;
                }
                case 15: {
                    u32 index = rnd(count + 1);
                    u32 n = 1 + rnd(4);
                    T* slot = a.InsertNew(index, n);
                    for (u32 i = 0; i < n; ++i)
                        slot[i] = MakeValue<T>(next + i);
                    for (u32 i = 0; i < n; ++i)
                        v.insert(v.begin() + index + i, MakeValue<T>(next + i));
                    next += n;
                    break;
                }
            }
            ASSERT_EQ(a.Count(), v.size()) << "step " << step << " op " << op;
            ASSERT_LE(a.Count(), a.Alloc());
            for (u32 i = 0; i < a.Count(); ++i)
                ASSERT_EQ(a[i], v[i]) << "step " << step << " op " << op << " index " << i;
            if (!v.empty()) {
                ASSERT_EQ(a.Top(), v.back());
            }
        }
    }
    EXPECT_EQ(CLive::s_live, 0);
}

}  // namespace
