// Services/Mesh/Mesh.h
// Per-face accumulation of vertex normals, tangents and bitangents over flat float arrays, so
// that callers can run them over every face of a large mesh without conversion. Stateless; any
// thread; the caller owns the arrays and normalises the sums afterwards.
//
// positions, normals, tangents and bitangents hold 3 floats per vertex; uvs hold uvStride sets
// of 2 floats per vertex, of which the first set is used. A face is three vertex indices, which
// the caller keeps inside the arrays.
#pragma once

#include "Core/Basics/Types.h"

// Adds (p1 - p0) x (p2 - p0), twice the face's area in length, to the three vertices' normals.
void MeshAddFaceNormal(u32 i0, u32 i1, u32 i2, const f32* positions, f32* normals);
// Adds the face's tangent (along +u) and bitangent (along +v) to the three vertices. The uv
// determinant gets 1e-6 added, so that a face with collinear texture coordinates gives large
// finite vectors.
void MeshAddFaceTangents(u32 i0, u32 i1, u32 i2, const f32* positions, u32 uvStride,
                         const f32* uvs, f32* tangents, f32* bitangents);
// The same without the guard: collinear texture coordinates give infinities or NaN.
void MeshAddFaceTangentsExact(u32 i0, u32 i1, u32 i2, const f32* positions, u32 uvStride,
                              const f32* uvs, f32* tangents, f32* bitangents);
