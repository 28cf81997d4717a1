#include "Services/Mesh/Mesh.h"

#include <initializer_list>

namespace {

struct Vec {
    f32 x, y, z;
};

Vec Load(const f32* array, u32 index) {
    const f32* p = array + 3 * u64(index);
    return {p[0], p[1], p[2]};
}

void Add(f32* array, u32 index, const Vec& v) {
    f32* p = array + 3 * u64(index);
    p[0] += v.x;
    p[1] += v.y;
    p[2] += v.z;
}

void AddFaceTangents(u32 i0, u32 i1, u32 i2, const f32* positions, u32 uvStride, const f32* uvs,
                     f32* tangents, f32* bitangents, f32 guard) {
    const Vec p0 = Load(positions, i0);
    const Vec p1 = Load(positions, i1);
    const Vec p2 = Load(positions, i2);
    const Vec e1 = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
    const Vec e2 = {p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
    const f32* uv0 = uvs + 2 * u64(uvStride) * i0;
    const f32* uv1 = uvs + 2 * u64(uvStride) * i1;
    const f32* uv2 = uvs + 2 * u64(uvStride) * i2;
    const f32 du1 = uv1[0] - uv0[0], dv1 = uv1[1] - uv0[1];
    const f32 du2 = uv2[0] - uv0[0], dv2 = uv2[1] - uv0[1];
    const f32 det = du1 * dv2 - du2 * dv1 + guard;
    const Vec t = {(dv2 * e1.x - dv1 * e2.x) / det, (dv2 * e1.y - dv1 * e2.y) / det,
                   (dv2 * e1.z - dv1 * e2.z) / det};
    const Vec b = {(du1 * e2.x - du2 * e1.x) / det, (du1 * e2.y - du2 * e1.y) / det,
                   (du1 * e2.z - du2 * e1.z) / det};
    for (u32 index : {i0, i1, i2}) {
        Add(tangents, index, t);
        Add(bitangents, index, b);
    }
}

}  // namespace

void MeshAddFaceNormal(u32 i0, u32 i1, u32 i2, const f32* positions, f32* normals) {
    const Vec p0 = Load(positions, i0);
    const Vec p1 = Load(positions, i1);
    const Vec p2 = Load(positions, i2);
    const Vec e1 = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
    const Vec e2 = {p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
    const Vec n = {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z,
                   e1.x * e2.y - e1.y * e2.x};
    Add(normals, i0, n);
    Add(normals, i1, n);
    Add(normals, i2, n);
}

void MeshAddFaceTangents(u32 i0, u32 i1, u32 i2, const f32* positions, u32 uvStride,
                         const f32* uvs, f32* tangents, f32* bitangents) {
    AddFaceTangents(i0, i1, i2, positions, uvStride, uvs, tangents, bitangents, 1e-6f);
}

void MeshAddFaceTangentsExact(u32 i0, u32 i1, u32 i2, const f32* positions, u32 uvStride,
                              const f32* uvs, f32* tangents, f32* bitangents) {
    AddFaceTangents(i0, i1, i2, positions, uvStride, uvs, tangents, bitangents, 0.0f);
}
