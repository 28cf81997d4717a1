// Services/Noise/Noise.cpp
// Evaluated in double precision: the curl's differences of 0.0001 would drown in single-precision
// rounding a few units away from the origin.
#include "Services/Noise/Noise.h"

#include "Services/Random/Random.h"

#include <cmath>

namespace {

inline f64 Fade(f64 t) {
    return t * t * t * (t * (t * 6 - 15) + 10);
}

inline f64 Lerp(f64 t, f64 a, f64 b) {
    return a + t * (b - a);
}

// One of the twelve edge directions of the cube (four repeated), dotted with (x, y, z).
inline f64 Grad(u32 hash, f64 x, f64 y, f64 z) {
    const u32 h = hash & 15;
    const f64 u = h < 8 ? x : y;
    const f64 v = h < 4 ? y : (h == 12 || h == 14) ? x : z;
    return ((h & 1) ? -u : u) + ((h & 2) ? -v : v);
}

f64 Gradient(f64 x, f64 y, f64 z) {
    const u32* p = RandomGetNoisePermutation();
    const f64 fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    const u32 X = u32(i64(fx) & 255), Y = u32(i64(fy) & 255), Z = u32(i64(fz) & 255);
    x -= fx;
    y -= fy;
    z -= fz;
    const f64 u = Fade(x), v = Fade(y), w = Fade(z);
    const u32 A = p[X] + Y, AA = p[A] + Z, AB = p[A + 1] + Z;
    const u32 B = p[X + 1] + Y, BA = p[B] + Z, BB = p[B + 1] + Z;
    return Lerp(w,
                Lerp(v, Lerp(u, Grad(p[AA], x, y, z), Grad(p[BA], x - 1, y, z)),
                     Lerp(u, Grad(p[AB], x, y - 1, z), Grad(p[BB], x - 1, y - 1, z))),
                Lerp(v, Lerp(u, Grad(p[AA + 1], x, y, z - 1), Grad(p[BA + 1], x - 1, y, z - 1)),
                     Lerp(u, Grad(p[AB + 1], x, y - 1, z - 1),
                          Grad(p[BB + 1], x - 1, y - 1, z - 1))));
}

f64 Octaves(u32 count, f64 x, f64 y, f64 z) {
    f64 sum = 0, weight = 1, total = 0, scale = 1;
    for (u32 i = 0; i < count; ++i) {
        sum += weight * Gradient(x * scale, y * scale, z * scale);
        total += weight;
        weight *= 0.5;
        scale *= 2;
    }
    return sum / total;
}

f64 Quality0(f64 x, f64 y, f64 z) {
    return Octaves(1, x, y, z);
}
f64 Quality1(f64 x, f64 y, f64 z) {
    return Octaves(2, x, y, z);
}
f64 Quality2(f64 x, f64 y, f64 z) {
    return Octaves(3, x, y, z);
}

using NoiseFunc = f64 (*)(f64, f64, f64);
constexpr NoiseFunc s_byQuality[NOISE_QUALITY_COUNT] = {Quality0, Quality1, Quality2};

// Offsets of the field's second and third components, far from lattice alignment.
constexpr f64 s_offsets[3][3] = {{0, 0, 0}, {31.416, -47.853, 12.793}, {-19.391, 33.147, 71.273}};

inline f64 Evaluate(NoiseFunc f, f64 x, f64 y, f64 z, u32 flags) {
    const f64 n = f(x, y, z);
    return (flags & NOISE_FLAG_ABS) ? std::fabs(n) : n;
}

NoiseFunc ForQuality(u32 quality) {
    return s_byQuality[quality < NOISE_QUALITY_COUNT ? quality : NOISE_QUALITY_COUNT - 1];
}

}  // namespace

f32 NoiseGradient(f32 x, f32 y, f32 z) {
    return f32(Gradient(x, y, z));
}

f32 NoiseSample(u32 quality, const Vector3& point, u32 flags) {
    return f32(Evaluate(ForQuality(quality), point.x, point.y, point.z, flags));
}

Vector3* GrCloudCurlNoise(Vector3* out, const Vector3* point, u32 quality, u32 flags,
                          f32 fieldScale) {
    const NoiseFunc f = ForQuality(quality);
    const f64 h = NOISE_CURL_DELTA;
    // d[c][a]: derivative of component c along axis a.
    f64 d[3][3];
    for (u32 c = 0; c < 3; ++c) {
        const f64 x = f64(point->x) + s_offsets[c][0];
        const f64 y = f64(point->y) + s_offsets[c][1];
        const f64 z = f64(point->z) + s_offsets[c][2];
        const f64 scale = f64(fieldScale) / (2 * h);
        d[c][0] = (Evaluate(f, x + h, y, z, flags) - Evaluate(f, x - h, y, z, flags)) * scale;
        d[c][1] = (Evaluate(f, x, y + h, z, flags) - Evaluate(f, x, y - h, z, flags)) * scale;
        d[c][2] = (Evaluate(f, x, y, z + h, flags) - Evaluate(f, x, y, z - h, flags)) * scale;
    }
    out->x = f32(d[2][1] - d[1][2]);
    out->y = f32(d[0][2] - d[2][0]);
    out->z = f32(d[1][0] - d[0][1]);
    return out;
}
