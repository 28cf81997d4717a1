#include "Services/Random/Random.h"

#include "Core/Platform/Prop.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <random>
#include <set>
#include <thread>
#include <vector>

// Expected values below come from a separate model of the generators written in python3: the
// minimal-standard step in Schrage's form with exact integers (lo × 48271 - hi × 3399, plus 2^31
// when negative) and every float operation rounded to single precision on its own.

namespace {

u32 Bits(f32 value) {
    return __builtin_bit_cast(u32, value);
}

template <typename F>
void OnFreshThread(F&& body) {
    std::thread thread(std::forward<F>(body));
    thread.join();
}

// ---- CRandom ---------------------------------------------------------------------------------

TEST(CRandomTest, NextFollowsTheModel) {
    struct Case {
        u32 seed;
        std::vector<u32> expected;
    } const cases[] = {
        {1, {48271, 182605794, 1291394886, 1914720637, 2078669042, 407403954}},
        {42, {2027382, 1226992407, 551494037, 961371815}},
        // A seed above 2^31 - 1 works as its remainder (0xFFFFFFFF is 1 modulo 2^31 - 1).
        {0xFFFFFFFF, {48271, 182605794, 1291394886}},
        // 0 takes the default seed.
        {0, {264553971, 1346969079, 182032190}},
        {CRandom::DEFAULT_SEED, {264553971, 1346969079, 182032190}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        CRandom gen(c.seed);
        std::vector<u32> got;
        for (size_t i = 0; i < c.expected.size(); ++i)
            got.push_back(gen.Next());
        EXPECT_EQ(got, c.expected);
    }
}

TEST(CRandomTest, NegativeStepsAdd2To31AndZeroTakesTheDefault) {
    // From this state the step is -1 before the correction: 2^31 - 1 comes out (the textbook
    // generator gives 2^31 - 2). From 2^31 - 1 the step is 0, which becomes the default seed.
    CRandom gen(247665088);
    EXPECT_EQ(gen.Next(), 0x7FFFFFFFu);
    EXPECT_EQ(gen.Next(), CRandom::DEFAULT_SEED);
    EXPECT_EQ(gen.GetState(), CRandom::DEFAULT_SEED);
}

TEST(CRandomTest, OneStepAgreesWithStdMinstdRand) {
    // From any state below 2^31 - 1, one step is std::minstd_rand's, or one more where the
    // intermediate went negative; it stays in 1 .. 2^31 - 1.
    std::mt19937 pick(12345);
    std::uniform_int_distribution<u32> states(1, 0x7FFFFFFE);
    u32 corrected = 0;
    for (int i = 0; i < 200000; ++i) {
        u32 x = i < 2 ? (i ? 0x7FFFFFFE : 1) : states(pick);
        std::minstd_rand reference(x);
        u32 expected = u32(reference());
        bool negative = u64(x % 44488) * 48271 < u64(x / 44488) * 3399;
        corrected += negative;
        CRandom gen(x);
        u32 got = gen.Next();
        ASSERT_EQ(got, expected + (negative ? 1 : 0)) << "state " << x;
        ASSERT_GE(got, 1u);
        ASSERT_LE(got, 0x7FFFFFFFu);
    }
    EXPECT_GT(corrected, 0u);
}

TEST(CRandomTest, SeedAndReset) {
    CRandom gen(99);
    u32 first[3] = {gen.Next(), gen.Next(), gen.Next()};
    gen.Reset();
    EXPECT_EQ(gen.GetState(), 99u);
    for (u32 value : first)
        EXPECT_EQ(gen.Next(), value);
    gen.Seed(0);
    EXPECT_EQ(gen.GetSeed(), CRandom::DEFAULT_SEED);
    EXPECT_EQ(gen.GetState(), CRandom::DEFAULT_SEED);
}

TEST(RandomRangeTest, RangeFollowsTheModel) {
    struct Case {
        bool mwc;
        u32 lo, hi;
        std::vector<u32> expected;
    } const cases[] = {
        {false, 10, 20, {20, 11, 13, 17, 12, 17, 14, 10}},
        {false, 5, 5, {5, 5, 5, 5}},
        // The whole range: the count wraps to 0 and the draw comes out as it is.
        {false, 0, 0xFFFFFFFF, {337897, 1278240558}},
        {true, 0, 0xFFFFFFFF, {330456976, 3185392897, 397045903}},
        {true, 0x80000000, 0x7FFFFFFF, {330456976, 3185392897, 397045903}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mwc << " " << c.lo << " " << c.hi);
        CRandom ms(7);
        CRandomMwc mwc(5, 9);
        std::vector<u32> got;
        for (size_t i = 0; i < c.expected.size(); ++i)
            got.push_back(c.mwc ? mwc.Range(c.lo, c.hi) : ms.Range(c.lo, c.hi));
        EXPECT_EQ(got, c.expected);
    }
}

TEST(RandomRangeTest, DrawsCoverTheRangeAndStayInIt) {
    CRandom ms(3);
    CRandomMwc mwc(3, 4);
    std::set<u32> seenMs, seenMwc;
    for (int i = 0; i < 2000; ++i) {
        u32 a = ms.Range(100, 110);
        u32 b = mwc.Range(0xFFFFFFF0, 0xFFFFFFFF);
        ASSERT_TRUE(a >= 100 && a <= 110) << a;
        ASSERT_GE(b, 0xFFFFFFF0u);
        seenMs.insert(a);
        seenMwc.insert(b);
    }
    EXPECT_EQ(seenMs.size(), 11u);
    EXPECT_EQ(seenMwc.size(), 16u);
}

// ---- CRandomMwc ------------------------------------------------------------------------------

TEST(CRandomMwcTest, NextFollowsTheModel) {
    struct Case {
        u32 w, z;
        std::vector<u32> expected;
    } const cases[] = {
        {0, 0, {820856226, 2331188998, 4033440000, 3169966213, 2572821606, 100826968}},
        {CRandomMwc::DEFAULT_SEED_W, CRandomMwc::DEFAULT_SEED_Z, {820856226, 2331188998}},
        {1, 2, {550651472, 2842876160, 2457330511, 338550345}},
        {5, 9, {330456976, 3185392897, 397045903, 1623676785}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " " << c.z);
        CRandomMwc gen(c.w, c.z);
        std::vector<u32> got;
        for (size_t i = 0; i < c.expected.size(); ++i)
            got.push_back(gen.Next());
        EXPECT_EQ(got, c.expected);
        gen.Seed(c.w, c.z);
        EXPECT_EQ(gen.Next(), c.expected[0]);
    }
}

// ---- Unit draws ------------------------------------------------------------------------------

TEST(RandomUnitTest, UnitCanReachOneAndUnitBelowOneCannot) {
    // Seeds whose first draw is the generator's largest value (2^31 - 1 and 2^32 - 1).
    CRandom ms(247665088);
    EXPECT_EQ(Bits(ms.Unit()), 0x3F800000u);
    ms.Seed(247665088);
    EXPECT_EQ(Bits(ms.UnitBelowOne()), 0x3F7FFFFFu);

    const u32 w = (11535u << 16) | 3, z = 0xFFFF0000;
    CRandomMwc mwc(w, z);
    EXPECT_EQ(mwc.Next(), 0xFFFFFFFFu);
    mwc.Seed(w, z);
    EXPECT_EQ(Bits(mwc.Unit()), 0x3F800000u);
    mwc.Seed(w, z);
    EXPECT_EQ(Bits(mwc.UnitBelowOne()), 0x3F7FFFFFu);

    CRandom one(1);
    EXPECT_EQ(Bits(one.Unit()), 0x37BC8F00u);
    EXPECT_EQ(Bits(one.UnitBelowOne()), 0x3DAE257Du);
    CRandomMwc five(5, 9);
    EXPECT_EQ(Bits(five.UnitBelowOne()), 0x3D9D92FBu);
    EXPECT_EQ(Bits(five.UnitBelowOne()), 0x3F3DDD3Cu);
    EXPECT_EQ(Bits(five.Unit()), 0x3DBD5384u);
}

TEST(RandomFloatRangeTest, FollowsTheModel) {
    CRandom ms(1);
    EXPECT_EQ(Bits(ms.FloatRange(-2, 6)), 0xBFFFFA1Cu);
    EXPECT_EQ(Bits(ms.FloatRange(-2, 6)), 0xBFA8ED42u);
    EXPECT_EQ(Bits(ms.FloatRange(-2, 6)), 0x4033E47Cu);
    CRandomMwc mwc(5, 9);
    EXPECT_EQ(Bits(mwc.FloatRange(10, 11)), 0x41213B26u);
    EXPECT_EQ(Bits(mwc.FloatRange(10, 11)), 0x412BDDD4u);
    EXPECT_EQ(Bits(mwc.FloatRange(10, 11)), 0x41217AA7u);
}

TEST(RandomFloatRangeTest, DegenerateBoundsReturnLowWithoutDrawing) {
    struct Case {
        f32 lo, hi;
    } const cases[] = {
        {2, 2},
        {3, 1},
        {NAN, 1},
        {0, NAN},
        {-INFINITY, 0},
        {0, INFINITY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << " " << c.hi);
        CRandom ms(1);
        CRandomMwc mwc(5, 9);
        EXPECT_EQ(Bits(ms.FloatRange(c.lo, c.hi)), Bits(c.lo));
        EXPECT_EQ(Bits(mwc.FloatRange(c.lo, c.hi)), Bits(c.lo));
        EXPECT_EQ(ms.Next(), 48271u);
        EXPECT_EQ(mwc.Next(), 330456976u);
    }
}

TEST(RandomFloatRangeTest, StaysInRangeEvenWhenTheWidthOverflows) {
    struct Case {
        f32 lo, hi;
    } const cases[] = {
        {-1, 1},
        {1000, 1000.0001f},
        {1.0f, std::nextafter(1.0f, 2.0f)},
        {-FLT_MAX, FLT_MAX},
        {-3e38f, 2e38f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << " " << c.hi);
        CRandom ms(5);
        CRandomMwc mwc(5, 6);
        bool sawNegative = false, sawPositive = false;
        for (int i = 0; i < 5000; ++i) {
            f32 a = ms.FloatRange(c.lo, c.hi);
            f32 b = mwc.FloatRange(c.lo, c.hi);
            ASSERT_TRUE(a >= c.lo && a < c.hi) << a;
            ASSERT_TRUE(b >= c.lo && b < c.hi) << b;
            sawNegative |= a < 0;
            sawPositive |= a > 0;
        }
        if (c.lo < 0 && c.hi > 0) {
            EXPECT_TRUE(sawNegative && sawPositive);
        }
    }
}

// ---- Points ----------------------------------------------------------------------------------

TEST(RandomPointTest, DiscAndBallFollowTheModelAndStayInside) {
    CRandom ms(3);
    f32 p[3];
    ms.InDisc(p);
    EXPECT_EQ(Bits(p[0]), 0x3F1BAD78u);
    EXPECT_EQ(Bits(p[1]), 0x3EB307A4u);
    ms.InBall(p);
    EXPECT_EQ(Bits(p[0]), 0x3F4EC7ACu);
    EXPECT_EQ(Bits(p[1]), 0x3E0D7438u);
    EXPECT_EQ(Bits(p[2]), 0x3DB805E0u);

    CRandomMwc mwc(5, 9);
    mwc.InDisc(p);
    EXPECT_EQ(Bits(p[0]), 0xBF589B41u);
    EXPECT_EQ(Bits(p[1]), 0x3EF774F4u);
    mwc.InDisc(p);
    EXPECT_EQ(Bits(p[0]), 0xBF50AB1Fu);
    EXPECT_EQ(Bits(p[1]), 0xBE79C544u);

    int quadrants[4] = {};
    for (int i = 0; i < 20000; ++i) {
        ms.InDisc(p);
        ASSERT_LE(p[0] * p[0] + p[1] * p[1], 1.0f);
        quadrants[(p[0] < 0) * 2 + (p[1] < 0)]++;
        mwc.InDisc(p);
        ASSERT_LE(p[0] * p[0] + p[1] * p[1], 1.0f);
        ms.InBall(p);
        ASSERT_LE(p[0] * p[0] + p[1] * p[1] + p[2] * p[2], 1.0f);
    }
    for (int q : quadrants)
        EXPECT_NEAR(q, 5000, 400);
}

TEST(RandomPointTest, TriangleDrawsAreUniformInsideTheTriangle) {
    struct Tri {
        f32 a[2], b[2], c[2];
    } const triangles[] = {
        {{0, 0}, {0, 1}, {1, 0}},
        {{2, -1}, {-3, 4}, {5, 6}},
    };
    for (const Tri& t : triangles) {
        f32 abx = t.b[0] - t.a[0], aby = t.b[1] - t.a[1];
        f32 acx = t.c[0] - t.a[0], acy = t.c[1] - t.a[1];
        f32 det = abx * acy - aby * acx;
        ASSERT_LT(det, 0);  // clockwise
        CRandom gen(77);
        // Counts per quarter of the triangle cut at its edge midpoints: near a, near b, near c,
        // and the middle one, by the barycentric weights of b (s) and c (r).
        int quarters[4] = {};
        const int draws = 40000;
        for (int i = 0; i < draws; ++i) {
            f32 p[2];
            gen.InTriangle(t.a, t.b, t.c, p);
            f32 px = p[0] - t.a[0], py = p[1] - t.a[1];
            f32 s = (px * acy - py * acx) / det;
            f32 r = (abx * py - aby * px) / det;
            const f32 eps = 1e-4f;
            ASSERT_TRUE(s >= -eps && r >= -eps && s + r <= 1 + eps) << p[0] << "," << p[1];
            int quarter = s > 0.5f ? 1 : r > 0.5f ? 2 : (s + r < 0.5f ? 0 : 3);
            quarters[quarter]++;
        }
        for (int q : quarters)
            EXPECT_NEAR(q, draws / 4, draws / 40);
    }
}

TEST(RandomPointTest, CounterClockwiseTriangleAsserts) {
    const f32 a[2] = {0, 0}, b[2] = {1, 0}, c[2] = {0, 1};
    CRandom gen(1);
    f32 p[2];
    EXPECT_ASSERT(gen.InTriangle(a, b, c, p), "det <= 0");
    // A degenerate triangle is allowed.
    const f32 d[2] = {2, 0};
    gen.InTriangle(a, b, d, p);
    EXPECT_EQ(p[1], 0.0f);
    EXPECT_TRUE(p[0] >= 0 && p[0] <= 2);
}

// ---- Thread generator ------------------------------------------------------------------------

TEST(RandomThreadTest, FirstInitSeedsTheThreadGeneratorLaterOnesDoNothing) {
    f32 got[3] = {};
    OnFreshThread([&] {
        RandomThreadInit(11);
        got[0] = RandomVariance({1, 2});
        RandomThreadInit(500);
        got[1] = RandomVariance({1, 2});
        got[2] = RandomVariance({1, 2});
    });
    EXPECT_EQ(Bits(got[0]), 0x40155D82u);
    EXPECT_EQ(Bits(got[1]), 0x401B2703u);
    EXPECT_EQ(Bits(got[2]), 0x3FA1D527u);

    // Another thread has its own generator, seeded by its own first call.
    f32 other = 0;
    OnFreshThread([&] {
        RandomThreadInit(11);
        other = RandomVariance({1, 2});
    });
    EXPECT_EQ(Bits(other), 0x40155D82u);
}

TEST(RandomThreadTest, DrawingBeforeInitUsesSeedZero) {
    f32 got = 0, noSpread = 0;
    OnFreshThread([&] {
        noSpread = RandomVariance({4, 0});
        got = RandomVariance({0, 1});
    });
    EXPECT_EQ(noSpread, 4.0f);
    EXPECT_EQ(Bits(got), 0x3F2AAAD1u);
}

TEST(RandomThreadTest, VarianceVector) {
    f32 zero[3] = {1, 1, 1}, ball[3], shell[3];
    std::vector<f32> lengths;
    OnFreshThread([&] {
        RandomThreadInit(11);
        RandomVarianceVector({0, 0}, zero);
        RandomVarianceVector({0, 3}, ball);
        RandomVarianceVector({2, 1}, shell);
        for (int i = 0; i < 2000; ++i) {
            f32 v[3];
            RandomVarianceVector({2, 0}, v);
            lengths.push_back(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
            RandomVarianceVector({0, 3}, v);
            lengths.push_back(-std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
            RandomVarianceVector({2, 1}, v);
            lengths.push_back(100 + std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
        }
    });
    EXPECT_EQ(zero[0], 0.0f);
    EXPECT_EQ(zero[1], 0.0f);
    EXPECT_EQ(zero[2], 0.0f);
    EXPECT_EQ(Bits(ball[0]), 0x3F803110u);
    EXPECT_EQ(Bits(ball[1]), 0x3FA2EA10u);
    EXPECT_EQ(Bits(ball[2]), 0xC00D4045u);
    EXPECT_EQ(Bits(shell[0]), 0xBEA6AECEu);
    EXPECT_EQ(Bits(shell[1]), 0x3F8B7224u);
    EXPECT_EQ(Bits(shell[2]), 0xBFEB5830u);
    for (size_t i = 0; i < lengths.size(); i += 3) {
        ASSERT_NEAR(lengths[i], 2.0f, 1e-5f);           // {2, 0}: length 2
        ASSERT_LE(-lengths[i + 1], 3.0f + 1e-5f);       // {0, 3}: inside radius 3
        ASSERT_GE(lengths[i + 2] - 100, 2.0f - 1e-4f);  // {2, 1}: length in [2, 3]
        ASSERT_LE(lengths[i + 2] - 100, 3.0f + 1e-4f);
    }
}

// ---- Wobble ----------------------------------------------------------------------------------

TEST(CRandomWobbleTest, FollowsTheModel) {
    struct Step {
        int index;
        u32 bits;
    };
    struct Case {
        f32 amount;
        bool alternate;  // steps of 0.1 and 0.02 s in turn, else 0.05 s each
        std::vector<Step> expected;
    } const cases[] = {
        {1, false,
         {{1, 0x3F7E1B59}, {2, 0x3F7E8DE6}, {10, 0x3F4BCC0C}, {30, 0x3E4374E2}, {60, 0x3E7CF5E2}}},
        {0.3f, true, {{1, 0x3F7E9710}, {5, 0x3F732B68}, {20, 0x3F298E62}, {40, 0x3DF6CD7C}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        CRandomWobble wobble;
        EXPECT_EQ(wobble.GetValue(), 1.0f);
        wobble.SetAmount(c.amount);
        size_t next = 0;
        for (int i = 1; next < c.expected.size(); ++i) {
            wobble.Update(c.alternate ? (i % 2 ? 0.1f : 0.02f) : 0.05f);
            if (i == c.expected[next].index) {
                EXPECT_EQ(Bits(wobble.GetValue()), c.expected[next].bits) << "step " << i;
                ++next;
            }
        }
    }
}

TEST(CRandomWobbleTest, TinyStepsChangeNothing) {
    CRandomWobble still, moved;
    still.Update(0);
    still.Update(0.0000005f);
    still.Update(-1);
    EXPECT_EQ(still.GetValue(), 1.0f);
    still.Update(0.05f);
    moved.Update(0.05f);
    EXPECT_EQ(Bits(still.GetValue()), Bits(moved.GetValue()));
    EXPECT_EQ(Bits(moved.GetValue()), 0x3F7E1B59u);
}

TEST(CRandomWobbleTest, AmountIsClamped) {
    struct Case {
        f32 set, same;
    } const cases[] = {{-1, 0}, {2, 1}, {7, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        CRandomWobble a, b, other;
        a.SetAmount(c.set);
        b.SetAmount(c.same);
        other.SetAmount(0.5f);
        bool differs = false;
        for (int i = 0; i < 30; ++i) {
            a.Update(0.07f);
            b.Update(0.07f);
            other.Update(0.07f);
            ASSERT_EQ(Bits(a.GetValue()), Bits(b.GetValue()));
            differs |= Bits(a.GetValue()) != Bits(other.GetValue());
        }
        EXPECT_TRUE(differs);
    }
}

// ---- Noise permutation -----------------------------------------------------------------------

TEST(RandomNoiseTest, PermutationTableIsTheReferencePermutationTwice) {
    const u32* table = RandomGetNoisePermutation();
    ASSERT_NE(table, nullptr);
    const u32 start[] = {151, 160, 137, 91, 90, 15};
    for (u32 i = 0; i < 6; ++i)
        EXPECT_EQ(table[i], start[i]);
    EXPECT_EQ(table[255], 180u);

    bool seen[256] = {};
    u64 weighted = 0;
    for (u32 i = 0; i < 256; ++i) {
        ASSERT_LT(table[i], 256u);
        EXPECT_FALSE(seen[table[i]]) << "value " << table[i] << " twice";
        seen[table[i]] = true;
        weighted += u64(i) * table[i];
    }
    // Σ i × P[i] of the published table, which catches swapped entries.
    EXPECT_EQ(weighted, 4373588u);
    for (u32 i = 256; i < RANDOM_NOISE_PERM_ENTRIES; ++i)
        EXPECT_EQ(table[i], table[i - 256]);
}

// ---- Random context of the property context --------------------------------------------------

class RandomContextTest : public ::testing::Test {
protected:
    void TearDown() override { PropContextSet(nullptr); }
};

TEST_F(RandomContextTest, EachContextHasItsOwnGenerator) {
    PropContext* a = PropContextCreate(PROP_CREATE_INTERACTIVE);
    PropContext* b = PropContextCreate(PROP_CREATE_INTERACTIVE);
    ASSERT_NE(a->slots[PROP_SLOT_RANDOM], nullptr);
    ASSERT_NE(b->slots[PROP_SLOT_RANDOM], nullptr);
    EXPECT_NE(a->slots[PROP_SLOT_RANDOM], b->slots[PROP_SLOT_RANDOM]);

    // Unseeded contexts start from the default seeds.
    PropContextSet(a);
    EXPECT_EQ(RandomU32(), 820856226u);
    RandomSeed(5, 9);
    std::vector<u32> fromA = {RandomU32(), RandomU32()};
    PropContextSet(b);
    EXPECT_EQ(RandomU32(), 820856226u);
    RandomSeed(5, 9);
    std::vector<u32> fromB = {RandomU32(), RandomU32()};
    EXPECT_EQ(fromA, (std::vector<u32>{330456976, 3185392897}));
    EXPECT_EQ(fromA, fromB);

    PropContextSet(nullptr);
    PropContextDestroy(a);
    PropContextDestroy(b);
}

TEST_F(RandomContextTest, SameSeedsGiveTheSameDrawsOfEveryKind) {
    struct Draws {
        std::vector<i32> ints;
        std::vector<u32> floats;
    };
    auto draw = [] {
        Draws d;
        RandomSeed(5, 9);
        for (int i = 0; i < 8; ++i)
            d.ints.push_back(RandomInt(-3, 3));
        d.floats.push_back(Bits(RandomFloat()));
        d.floats.push_back(Bits(RandomFloatInclusive()));
        d.floats.push_back(Bits(RandomFloatRange(10, 11)));
        f32 p[2];
        f32* out = RandomUnitDisk(p);
        d.floats.push_back(out == p ? Bits(p[0]) : 0);
        d.floats.push_back(Bits(p[1]));
        return d;
    };
    PropContext* a = PropContextCreate(0);
    PropContext* b = PropContextCreate(0);
    PropContextSet(a);
    Draws first = draw();
    PropContextSet(b);
    RandomU32();
    Draws second = draw();

    EXPECT_EQ(first.ints, (std::vector<i32>{0, -2, -1, 0, -1, 2, -1, 0}));
    EXPECT_EQ(first.ints, second.ints);
    EXPECT_EQ(first.floats, second.floats);
    RandomSeed(5, 9);
    EXPECT_EQ(Bits(RandomFloat()), 0x3D9D92FBu);
    EXPECT_EQ(Bits(RandomFloat()), 0x3F3DDD3Cu);
    EXPECT_EQ(Bits(RandomFloatInclusive()), 0x3DBD5384u);
    RandomSeed(5, 9);
    f32 p[2];
    RandomUnitDisk(p);
    EXPECT_EQ(Bits(p[0]), 0xBF589B41u);
    EXPECT_EQ(Bits(p[1]), 0x3EF774F4u);

    PropContextSet(nullptr);
    PropContextDestroy(a);
    PropContextDestroy(b);
}

TEST_F(RandomContextTest, RangesAtTheirEdges) {
    PropContext* context = PropContextCreate(0);
    PropContextSet(context);
    RandomSeed(5, 9);
    // The whole 32-bit range gives the draw itself.
    EXPECT_EQ(RandomInt(INT_MIN, INT_MAX), 330456976);
    EXPECT_EQ(RandomInt(INT_MIN, INT_MAX), -1109574399);
    EXPECT_EQ(RandomInt(0, -1), 397045903);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(RandomInt(5, 5), 5);
        ASSERT_EQ(RandomFloatRange(2, 2), 2.0f);
        i32 v = RandomInt(-1000, -990);
        ASSERT_TRUE(v >= -1000 && v <= -990) << v;
        f32 f = RandomFloat();
        ASSERT_TRUE(f >= 0 && f < 1) << f;
        f = RandomFloatInclusive();
        ASSERT_TRUE(f >= 0 && f <= 1) << f;
        f32 p[2];
        RandomUnitDisk(p);
        ASSERT_LE(p[0] * p[0] + p[1] * p[1], 1.0f);
    }
    PropContextSet(nullptr);
    PropContextDestroy(context);
}

TEST_F(RandomContextTest, ContextWithoutRandomContextAsserts) {
    PropContext* bare = PropContextCreate(PROP_CREATE_NO_SLOTS);
    PropContextSet(bare);
    i32 i = 1;
    EXPECT_ASSERT(i = RandomInt(7, 9), "context");
    EXPECT_ASSERT(RandomU32(), "context");
    EXPECT_ASSERT(RandomSeed(1, 2), "context");
    {
        // When the assertion returns, each draw answers its smallest value.
        ::Testing::CAssertReturns returns;
        EXPECT_EQ(RandomInt(7, 9), 7);
        EXPECT_EQ(RandomFloatRange(-4, 4), -4.0f);
        EXPECT_EQ(RandomFloat(), 0.0f);
        f32 p[2] = {5, 5};
        RandomUnitDisk(p);
        EXPECT_EQ(p[0], 0.0f);
        EXPECT_EQ(p[1], 0.0f);
    }
    ::Testing::TakeReports();
    (void)i;
    PropContextSet(nullptr);
    PropContextDestroy(bare);
}

TEST_F(RandomContextTest, ThreadWithoutContextUsesTheGlobalContext) {
    void* global = nullptr;
    u32 drawn = 0;
    OnFreshThread([&] {
        global = PropGet(PROP_SLOT_RANDOM);
        RandomSeed(1, 2);
        drawn = RandomU32();
    });
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(drawn, 550651472u);

    // A context that holds the global context does not free it when it goes.
    PropContext* holder = PropContextCreate(PROP_CREATE_NO_SLOTS);
    holder->slots[PROP_SLOT_RANDOM] = global;
    PropContextDestroy(holder);
    OnFreshThread([&] {
        RandomSeed(1, 2);
        drawn = RandomU32();
    });
    EXPECT_EQ(drawn, 550651472u);
}

}  // namespace
