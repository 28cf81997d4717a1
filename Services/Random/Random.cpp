// The generators, the thread generator, the wobble signal and the noise permutation table.
#include "Services/Random/Random.h"

#include "Core/Basics/Assert.h"

#include <array>
#include <cmath>

namespace {

constexpr f32 FloatFromBits(u32 bits) {
    return __builtin_bit_cast(f32, bits);
}

// Unit scales (2^-31 and 2^-32) and the largest floats below them, for draws that stay below 1.
constexpr f32 UNIT_31 = FloatFromBits(0x30000000);
constexpr f32 UNIT_31_BELOW = FloatFromBits(0x2FFFFFFF);
constexpr f32 UNIT_32 = FloatFromBits(0x2F800000);
constexpr f32 UNIT_32_BELOW = FloatFromBits(0x2F7FFFFF);
static_assert(UNIT_31 == 1.0f / 2147483648.0f && UNIT_32 == UNIT_31 / 2);

// n mod (hi - lo + 1) + lo. The count wraps to 0 only for the whole 32-bit range, where every
// value is in range.
template <typename G>
u32 DrawRange(G& gen, u32 lo, u32 hi) {
    u32 count = hi - lo + 1;
    u32 n = gen.Next();
    return count ? n % count + lo : n;
}

template <typename G>
f32 DrawFloatRange(G& gen, f32 lo, f32 hi) {
    if (!(lo < hi) || !std::isfinite(lo) || !std::isfinite(hi))
        return lo;
    f32 width = hi - lo;
    for (;;) {
        f32 r;
        if (std::isfinite(width)) {
            r = gen.UnitBelowOne() * width + lo;
        } else {
            // The width overflows a float: draw in half scale, where it fits.
            f32 half = hi * 0.5f - lo * 0.5f;
            r = (gen.UnitBelowOne() * half + lo * 0.5f) * 2.0f;
        }
        if (r < hi)
            return r;
    }
}

// Components n × 2k - 1, in -1 .. 1, until the point lies in the unit disc.
template <typename G>
void DrawInDisc(G& gen, f32 twoK, f32 out[2]) {
    for (;;) {
        f32 x = f32(gen.Next()) * twoK - 1.0f;
        f32 y = f32(gen.Next()) * twoK - 1.0f;
        if (x * x + y * y <= 1.0f) {
            out[0] = x;
            out[1] = y;
            return;
        }
    }
}

f32 SmoothCubic(f32 x) {
    return x * x * (3.0f - 2.0f * x);
}

f32 SmoothStep(f32 x, f32 edge0, f32 edge1) {
    if (x < edge0)
        return 0.0f;
    if (x >= edge1)
        return 1.0f;
    return SmoothCubic((x - edge0) / (edge1 - edge0));
}

// The fractional part, keeping the sign of its argument.
f32 Fract(f32 x) {
    return x - std::trunc(x);
}

thread_local CRandom t_random;
thread_local CRandom* t_randomPtr = nullptr;

CRandom& ThreadRandom() {
    if (!t_randomPtr)
        RandomThreadInit(0);
    return *t_randomPtr;
}

// Ken Perlin's reference permutation of improved noise.
constexpr u8 NOISE_PERMUTATION[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103,
    30,  69,  142, 8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,
    197, 62,  94,  252, 219, 203, 117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174,
    20,  125, 136, 171, 168, 68,  175, 74,  165, 71,  134, 139, 48,  27,  166, 77,  146, 158, 231,
    83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,  55,  46,  245, 40,  244, 102, 143,
    54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,  18,  169, 200, 196,
    135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250, 124,
    123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,
    182, 189, 28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101,
    155, 167, 43,  172, 9,   129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185,
    112, 104, 218, 246, 97,  228, 251, 34,  242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,
    51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,  181, 199, 106, 157, 184, 84,  204, 176,
    115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114, 67,  29,  24,  72,  243,
    141, 128, 195, 78,  66,  215, 61,  156, 180,
};

constexpr std::array<u32, RANDOM_NOISE_PERM_ENTRIES> MakeNoisePermutation() {
    std::array<u32, RANDOM_NOISE_PERM_ENTRIES> table{};
    for (u32 i = 0; i < RANDOM_NOISE_PERM_ENTRIES; ++i)
        table[i] = NOISE_PERMUTATION[i & 0xFF];
    return table;
}

// Constant-initialised, so the noise functions find it filled whenever they first run.
constinit const std::array<u32, RANDOM_NOISE_PERM_ENTRIES> s_noisePermutation =
    MakeNoisePermutation();

}  // namespace

// ---- CRandom ---------------------------------------------------------------------------------

void CRandom::Seed(u32 seed) {
    if (!seed)
        seed = DEFAULT_SEED;
    m_seed = seed;
    m_state = seed;
}

u32 CRandom::Next() {
    // x × 48271 mod (2^31 - 1) in 32 bits: the wrapped difference is the true one, or it is
    // negative and reads above 0x7FFFFFFF. The correction adds 2^31, not 2^31 - 1, which keeps
    // the result within 31 bits.
    u32 x = m_state;
    u32 y = x * 48271u - (x / 44488u) * 0x7FFFFFFFu;
    if (y > 0x7FFFFFFFu)
        y += 0x80000000u;
    if (!y)
        y = DEFAULT_SEED;
    m_state = y;
    return y;
}

u32 CRandom::Range(u32 lo, u32 hi) {
    return DrawRange(*this, lo, hi);
}

f32 CRandom::Unit() {
    return f32(Next()) * UNIT_31;
}

f32 CRandom::UnitBelowOne() {
    return f32(Next()) * UNIT_31_BELOW;
}

f32 CRandom::FloatRange(f32 lo, f32 hi) {
    return DrawFloatRange(*this, lo, hi);
}

void CRandom::InDisc(f32 out[2]) {
    DrawInDisc(*this, 2.0f * UNIT_31, out);
}

void CRandom::InBall(f32 out[3]) {
    constexpr f32 twoK = 2.0f * UNIT_31;
    for (;;) {
        f32 x = f32(Next()) * twoK - 1.0f;
        f32 y = f32(Next()) * twoK - 1.0f;
        f32 z = f32(Next()) * twoK - 1.0f;
        if (x * x + y * y + z * z <= 1.0f) {
            out[0] = x;
            out[1] = y;
            out[2] = z;
            return;
        }
    }
}

void CRandom::InTriangle(const f32 a[2], const f32 b[2], const f32 c[2], f32 out[2]) {
    f32 abx = b[0] - a[0];
    f32 aby = b[1] - a[1];
    f32 acx = c[0] - a[0];
    f32 acy = c[1] - a[1];
    f32 det = abx * acy - aby * acx;
    ASSERT(det <= 0);
    // u and v span the parallelogram on a; a point beyond the edge bc (u + v > 1) folds back
    // into the triangle, which keeps the spread uniform for either winding.
    f32 u = Unit();
    f32 v = Unit();
    if (u + v > 1.0f) {
        u = 1.0f - u;
        v = 1.0f - v;
    }
    out[0] = a[0] + u * abx + v * acx;
    out[1] = a[1] + u * aby + v * acy;
}

// ---- CRandomMwc ------------------------------------------------------------------------------

void CRandomMwc::Seed(u32 seedW, u32 seedZ) {
    m_seedW = seedW ? seedW : DEFAULT_SEED_W;
    m_seedZ = seedZ ? seedZ : DEFAULT_SEED_Z;
    m_w = m_seedW;
    m_z = m_seedZ;
}

u32 CRandomMwc::Next() {
    m_z = 36969u * (m_z & 0xFFFF) + (m_z >> 16);
    if (!m_z)
        m_z = DEFAULT_SEED_Z;
    m_w = 18000u * (m_w & 0xFFFF) + (m_w >> 16);
    if (!m_w)
        m_w = DEFAULT_SEED_W;
    return (m_z << 16) + m_w;
}

u32 CRandomMwc::Range(u32 lo, u32 hi) {
    return DrawRange(*this, lo, hi);
}

f32 CRandomMwc::Unit() {
    return f32(Next()) * UNIT_32;
}

f32 CRandomMwc::UnitBelowOne() {
    return f32(Next()) * UNIT_32_BELOW;
}

f32 CRandomMwc::FloatRange(f32 lo, f32 hi) {
    return DrawFloatRange(*this, lo, hi);
}

void CRandomMwc::InDisc(f32 out[2]) {
    DrawInDisc(*this, 2.0f * UNIT_32, out);
}

// ---- Thread generator ------------------------------------------------------------------------

void RandomThreadInit(u32 seed) {
    if (t_randomPtr)
        return;
    t_random.Seed(seed + 897932384u);
    t_randomPtr = &t_random;
}

f32 RandomVariance(const VarianceValue& variance) {
    if (variance.spread == 0)
        return variance.base;
    return variance.base + ThreadRandom().Unit() * variance.spread;
}

void RandomVarianceVector(const VarianceValue& variance, f32 out[3]) {
    const f32 base = variance.base;
    const f32 spread = variance.spread;
    if (base == 0 && spread == 0) {
        out[0] = out[1] = out[2] = 0.0f;
        return;
    }
    CRandom& gen = ThreadRandom();
    if (base == 0) {
        const f32 limit = spread * spread;
        f32 x, y, z;
        do {
            x = gen.Unit() * 2.0f * spread - spread;
            y = gen.Unit() * 2.0f * spread - spread;
            z = gen.Unit() * 2.0f * spread - spread;
        } while (x * x + y * y + z * z > limit);
        out[0] = x;
        out[1] = y;
        out[2] = z;
        return;
    }
    f32 x, y, z, lengthSq;
    do {
        x = gen.Unit() * 2.0f - 1.0f;
        y = gen.Unit() * 2.0f - 1.0f;
        z = gen.Unit() * 2.0f - 1.0f;
        lengthSq = x * x + y * y + z * z;
    } while (lengthSq == 0 || lengthSq > 1.0f);
    const f32 length = std::sqrt(lengthSq);
    const f32 scale = spread == 0 ? base : base + gen.Unit() * spread;
    out[0] = x / length * scale;
    out[1] = y / length * scale;
    out[2] = z / length * scale;
}

// ---- CRandomWobble ---------------------------------------------------------------------------

CRandomWobble::CRandomWobble()
    : m_time(0), m_random(CRandom::DEFAULT_SEED), m_phase(0), m_value(1), m_amount(1) {
    m_rate = m_random.Unit();
    m_prevRate = m_random.Unit();
}

void CRandomWobble::Update(f32 seconds) {
    if (seconds < 0.000001f)
        return;
    // Near zero the signal moves slower, by the amount.
    f32 s = std::fabs(m_value) + 0.01f;
    f32 step = ((1.0f - s) * m_amount + s) * seconds;
    m_time += step;
    m_phase += step;
    if (m_phase > m_rate) {
        m_prevRate = m_rate;
        m_rate = m_random.Unit() + 0.2f;
        m_phase = 0;
    }
    auto tri = [this](f32 f) { return std::fabs(2.0f * Fract(f * m_time) - 1.0f); };
    f32 sa = SmoothCubic(tri(m_rate));
    f32 sb = SmoothCubic(tri(m_prevRate));
    m_value = sb + (sa - sb) * SmoothStep(m_phase, 0.0f, m_rate);
}

void CRandomWobble::SetAmount(f32 amount) {
    m_amount = amount < 0.0f ? 0.0f : (amount > 1.0f ? 1.0f : amount);
}

// ---- Gradient noise --------------------------------------------------------------------------

const u32* RandomGetNoisePermutation() {
    return s_noisePermutation.data();
}
