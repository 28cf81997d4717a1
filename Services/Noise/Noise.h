// Services/Noise/Noise.h
// Gradient noise over the permutation table that Services/Random fills at start-up. Pure
// functions of their arguments: the same point gives the same bits on every machine. Any thread.
//
// - NoiseGradient: improved gradient noise, a smooth function in [-1.2248, 1.2248] (in practice
//   about [-1, 1]) that is 0 at every integer lattice point.
// - NoiseSample: the noise of a quality: 0 one octave, 1 two, 2 three (higher values read as 2),
//   the octaves weighted 1, 1/2, 1/4 and divided by their sum, so the range stays that of one.
//   NOISE_FLAG_ABS takes the absolute value; other flag bits are ignored.
// - GrCloudCurlNoise: the curl of the vector field fieldScale * (N(p), N(p + a), N(p + b)) with
//   N = NoiseSample of the quality and fixed decorrelating offsets a, b; each partial derivative
//   is a central difference of +-0.0001. Its divergence is 0 up to the difference error.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Common/MathTypes.h"

constexpr u32 NOISE_QUALITY_COUNT = 3;
constexpr u32 NOISE_FLAG_ABS = 1u << 0;
constexpr f64 NOISE_CURL_DELTA = 0.0001;

f32 NoiseGradient(f32 x, f32 y, f32 z);
f32 NoiseSample(u32 quality, const Vector3& point, u32 flags);
// Writes the curl to *out and returns out.
Vector3* GrCloudCurlNoise(Vector3* out, const Vector3* point, u32 quality, u32 flags,
                          f32 fieldScale);
