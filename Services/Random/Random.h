// Services/Random/Random.h
// Pseudo-random numbers. None of these is fit for secrets.
//
// - CRandom: a Park-Miller style generator with 31-bit state; CRandomMwc: Marsaglia's two 16-bit
//   multiply-with-carry generators. A generator object is not locked: each user owns its own.
// - The thread generator: a CRandom per thread, seeded by the thread's first RandomThreadInit.
// - The context functions (RandomInt and the rest): the random context in slot 0 of the current
//   property context. A thread without a current context draws from the global context kept in
//   the default context, which is meant for the start-up thread alone.
// - CRandomWobble: a smooth random signal for environment effects.
// - The permutation table of the gradient-noise functions.
//
// Points are passed as float arrays: 2 floats (x, y) or 3 floats (x, y, z).
#pragma once

#include "Core/Basics/Types.h"

class CRandom {
public:
    static constexpr u32 DEFAULT_SEED = 123459876;

    explicit CRandom(u32 seed = 0) { Seed(seed); }

    // Sets seed and state; 0 takes DEFAULT_SEED.
    void Seed(u32 seed);
    // Back to the seed.
    void Reset() { m_state = m_seed; }
    // The next value, in 1 .. 2^31 - 1; also the new state.
    u32 Next();
    // A value in [lo, hi] (taken as unsigned); [0, 0xFFFFFFFF] gives the next value as it is.
    u32 Range(u32 lo, u32 hi);
    // [0, 1]: the float rounding of the draw can reach 1.
    f32 Unit();
    // [0, 1).
    f32 UnitBelowOne();
    // [lo, hi); lo when lo >= hi, or when either bound is not a finite number.
    f32 FloatRange(f32 lo, f32 hi);
    // A point in the unit disc or ball, by rejection from the square or cube [-1, 1].
    void InDisc(f32 out[2]);
    void InBall(f32 out[3]);
    // A point uniformly in the triangle, which must be wound clockwise or be degenerate
    // (asserts "det <= 0").
    void InTriangle(const f32 a[2], const f32 b[2], const f32 c[2], f32 out[2]);

    u32 GetSeed() const { return m_seed; }
    u32 GetState() const { return m_state; }

private:
    u32 m_seed;
    u32 m_state;
};

class CRandomMwc {
public:
    static constexpr u32 DEFAULT_SEED_W = 521288629;
    static constexpr u32 DEFAULT_SEED_Z = 362436069;

    explicit CRandomMwc(u32 seedW = 0, u32 seedZ = 0) { Seed(seedW, seedZ); }

    // Sets seeds and states; a seed of 0 takes its default.
    void Seed(u32 seedW, u32 seedZ);
    u32 Next();
    u32 Range(u32 lo, u32 hi);
    f32 Unit();
    f32 UnitBelowOne();
    f32 FloatRange(f32 lo, f32 hi);
    void InDisc(f32 out[2]);

private:
    u32 m_seedW;
    u32 m_seedZ;
    u32 m_w;
    u32 m_z;
};

// ---- Thread generator ----------------------------------------------------------------------

struct VarianceValue {
    f32 base;
    f32 spread;
};

// Seeds the calling thread's generator with seed + 897932384 the first time; later calls do
// nothing. A thread that draws before calling it gets the generator of seed 0.
void RandomThreadInit(u32 seed);
// base + Unit × spread from the thread generator (base alone when spread is 0).
f32 RandomVariance(const VarianceValue& variance);
// A vector from the thread generator: zero for {0, 0}; a point in the ball of radius spread for
// base 0; else a random direction of length base + Unit × spread.
void RandomVarianceVector(const VarianceValue& variance, f32 out[3]);

// ---- Random context (slot 0 of the property context) -----------------------------------------
// Each asserts "context" when the context has no random context, and then returns the smallest
// answer it can (min, 0, or the origin).

// [min, max]; over the whole 32-bit range, any value.
i32 RandomInt(i32 min, i32 max);
u32 RandomU32();
// [min, max); min when min >= max.
f32 RandomFloatRange(f32 min, f32 max);
// [0, 1).
f32 RandomFloat();
// [0, 1].
f32 RandomFloatInclusive();
// A point uniformly in the unit disc; returns out.
f32* RandomUnitDisk(f32 out[2]);
// Seeds the minimal-standard generator with seedA and the multiply-with-carry one with
// (seedA, seedB); 0 takes a generator's default.
void RandomSeed(u32 seedA, u32 seedB);

// ---- Wobble ----------------------------------------------------------------------------------

class CRandomWobble {
public:
    CRandomWobble();

    // Advances the signal; nothing for less than a microsecond.
    void Update(f32 seconds);
    f32 GetValue() const { return m_value; }
    // Clamped to 0 .. 1: how much the signal slows where it is near zero.
    void SetAmount(f32 amount);

private:
    f32 m_time;
    CRandom m_random;
    f32 m_rate;
    f32 m_prevRate;
    f32 m_phase;
    f32 m_value;
    f32 m_amount;
};

// ---- Gradient noise --------------------------------------------------------------------------

constexpr u32 RANDOM_NOISE_PERM_ENTRIES = 512;
// Entry i is entry i mod 256 of the reference permutation of 0..255 of improved noise. Ready
// before any static initialiser runs.
const u32* RandomGetNoisePermutation();
