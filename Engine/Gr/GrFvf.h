// Engine/Gr/GrFvf.h
// Vertex formats: the 32-bit format word `fvf`, element sizes and places, the short text form,
// the packed unit-vector encodings, and ConvertFvf, which converts runs of vertices between
// formats (optionally through per-group matrices) by a registered fixed-format converter or the
// generic element walk. Every registered converter gives the generic walk's bytes.
//
// Threads: any; nothing here keeps mutable shared state (the converter registry is filled once,
// on first use, and only read afterwards). Ownership: callers own every buffer; source and
// destination must not overlap. Failures: broken contracts (bad field masks, formats that break
// the consistency rules, cursors that do not end where the formats say) assert and the operation
// goes on with the values it was given.
#pragma once

#include "Core/Basics/Types.h"

#include <bit>

enum : u32 {
    GR_FVF_POSITION = 0x1,
    GR_FVF_WEIGHTS = 0x2,
    GR_FVF_GROUP = 0x4,
    GR_FVF_NORMAL = 0x8,
    GR_FVF_DIFFUSE = 0x10,
    GR_FVF_TANGENT = 0x20,
    GR_FVF_BITANGENT = 0x40,
    GR_FVF_TANGENT_FRAME = 0x80,
    GR_FVF_TEXCOORD_BITS = 0xFF00,
    GR_FVF_TEXCOORD_F16_BITS = 0xFF0000,
    // Counted in the size only; no element walk reads or writes them.
    GR_FVF_RESERVED_48 = 0x01000000,
    GR_FVF_RESERVED_4 = 0x02000000,
    GR_FVF_NORMAL_COMPRESSED = 0x04000000,
    // 16 bytes placed before the weights; counted in sizes and offsets, never converted.
    GR_FVF_RESERVED_16 = 0x08000000,
    GR_FVF_POSITION_COMPRESSED = 0x10000000,
    GR_FVF_TANGENT_FRAME_HIGH = 0x20000000,
};

// Conversion options.
enum : u32 {
    GR_FVF_CONVERT_DEST_NORMAL_HIGH = 0x1,    // destination compressed normal in 11:11:10
    GR_FVF_CONVERT_SOURCE_NORMAL_HIGH = 0x2,  // source compressed normal in 11:11:10
    GR_FVF_CONVERT_KEEP_MISSING = 0x4,        // leave elements the source lacks untouched
};

constexpr u32 GrFvfTexcoordCount(u32 fvf) {
    return (fvf & 0xFF00) ? u32(31 - std::countl_zero(fvf & 0xFF00u)) - 7 : 0;
}
constexpr u32 GrFvfTexcoordCountF16(u32 fvf) {
    return (fvf & 0xFF0000) ? u32(31 - std::countl_zero(fvf & 0xFF0000u)) - 15 : 0;
}
#define GR_FVF_TEXCOORD_COUNT(fvf) GrFvfTexcoordCount(fvf)
#define GR_FVF_TEXCOORD_COUNT_F16(fvf) GrFvfTexcoordCountF16(fvf)

u32 GrFvfCalcStride(u32 fvf);
// Byte offset of the element `field` (exactly one bit, held by fvf) in memory order.
u32 GrFvfCalcOffset(u32 fvf, u32 field);
// Writes the text form ("pwintb1"); count must be at least 11.
void GrFvfToString(char* buffer, u32 count, u32 fvf);

// 8:8:8 (x in bits 16-23) and signed 11:11:10 (x in bits 0-10) unit vectors.
u32 Vec3PackNormal888(f32 x, f32 y, f32 z);
void Vec3UnpackNormal888(u32 word, f32 out[3]);
u32 Vec3PackNormal111110(f32 x, f32 y, f32 z);
void Vec3UnpackNormal111110(u32 word, f32 out[3]);

// IEEE binary16 of texture coordinates (with infinities and NaN).
f32 FvfHalfToFloat(u16 half);
u16 FvfFloatToHalf(f32 value);

// Three rows of four floats, each row on a 16-byte boundary.
struct alignas(16) Matrix34 {
    f32 m[3][4];
};

// Converts `count` vertices into dest starting at vertex destIndex. groupTransform maps a group
// index to a matrix of combinedTransform; transform asks for the matrices even for equal formats.
void ConvertFvf(void* dest, u32 destIndex, u32 destFvf, const void* source, u32 sourceFvf, u32 count,
                const u32* groupTransform, const Matrix34* combinedTransform, bool transform, u32 options);
void ConvertFvf(void* dest, u32 destFvf, const void* source, u32 sourceFvf, u32 count,
                const u32* groupTransform, const Matrix34* combinedTransform, u32 options);
void ConvertFvf(void* dest, u32 destFvf, const void* source, u32 sourceFvf, u32 count);

// The element walk that every converter reproduces; `transform` is the decided one.
void FvfConvertGeneric(void* dest, u32 destFvf, const void* source, u32 sourceFvf, u32 count,
                       const u32* groupTransform, const Matrix34* combinedTransform, bool transform,
                       u32 options);

// One depth key per vertex: plane (a, b, c, d) of the vertex's group (blended by weights) at its
// float position.
void GrFvfCalcDepths(f32* out, const void* vertices, u32 fvf, u32 count, const f32 (*planes)[4]);

// A registered fixed-format converter (key: destination, source, transform).
class IFvfConverter;
// The converter registered for the key, or null (the generic walk serves it).
const IFvfConverter* FvfFindConverter(u32 destFvf, u32 sourceFvf, u32 transform);
// Number of registered converters.
u32 FvfConverterCount();
