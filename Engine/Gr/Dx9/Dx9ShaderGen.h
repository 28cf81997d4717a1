// Engine/Gr/Dx9/Dx9ShaderGen.h
// The vertex shader generator: writes a Direct3D 9 vertex shader token stream for a
// VertexShaderKey, together with the list of constant registers the draw code must fill.
//
// Threads: the render thread (any single thread; the generator keeps no state between calls).
// Ownership: the caller's arrays receive the tokens and the constant pairs.
// Failures: keys come from material data and from the precache file, so nothing a key asks for
// asserts. A key whose shader cannot be written inside the register model (temporaries, constant
// registers below the bone palette, more than nine texture-coordinate inputs) leaves the token
// array empty and is logged: the caller treats it as a shader the device refused. Missing vertex
// colour and unhandled vector/space pairs are counted as warnings and replaced by safe values.
#pragma once

#include "Core/Basics/Types.h"

#include <vector>

constexpr u32 VS_GEN_TEXGEN_MAX = 14;

struct VertexShaderKey {
    u32 vsGenParams = 0;
    u32 vertexFormat = 0;
    u32 texGenCount = 0;
    u32 texGen[VS_GEN_TEXGEN_MAX] = {};
    u32 vsVersion = 0x200;
};

// vsGenParams fields.
constexpr u32 VS_GEN_POINT_WIND_SHIFT = 0, VS_GEN_POINT_WIND_MASK = 0x7;
constexpr u32 VS_GEN_LIGHT_POINT_SHIFT = 3, VS_GEN_LIGHT_POINT_MASK = 0x1F;
constexpr u32 VS_GEN_LIGHT_SPOT_SHIFT = 8, VS_GEN_LIGHT_SPOT_MASK = 0x7;
constexpr u32 VS_GEN_TEX_TRANS_SHIFT = 11, VS_GEN_TEX_TRANS_MASK = 0xF;
constexpr u32 VS_GEN_HAZE_SHIFT = 15, VS_GEN_HAZE_MASK = 0x3;
constexpr u32 VS_GEN_FLAGS_SHIFT = 17;

constexpr u32 DX_MAX_LIGHT_COUNT_POINT = 8;
constexpr u32 DX_MAX_LIGHT_COUNT_SPOT = 5;
constexpr u32 DX_MAX_POINT_WINDS = 4;

enum : u32 {
    VS_GEN_FLAG_CONSTANT_W = 1u << 17,
    VS_GEN_FLAG_NO_TEXCOORD_PACKING = 1u << 18,
    VS_GEN_FLAG_FAR_PLANE = 1u << 23,
    VS_GEN_FLAG_GROUND_COVER = 1u << 24,
    VS_GEN_FLAG_VEGETATION = 1u << 25,
    VS_GEN_FLAG_TANGENT_FROM_NORMAL = 1u << 26,
    VS_GEN_FLAG_GROUND_COVER_MAP = 1u << 27,
    VS_GEN_FLAG_BILLBOARD = 1u << 28,
    VS_GEN_FLAG_BILLBOARD_AXIAL = 1u << 29,
    VS_GEN_FLAG_INSTANCE_FADE = 1u << 30,
    VS_GEN_FLAG_WAVE_FORM = 1u << 31,
};

constexpr u32 VsGenParams(u32 pointWinds, u32 pointLights, u32 spotLights, u32 texTrans, u32 hazeMode,
                          u32 flags) {
    return (pointWinds & VS_GEN_POINT_WIND_MASK) | ((pointLights & VS_GEN_LIGHT_POINT_MASK) << 3) |
           ((spotLights & VS_GEN_LIGHT_SPOT_MASK) << 8) | ((texTrans & VS_GEN_TEX_TRANS_MASK) << 11) |
           ((hazeMode & VS_GEN_HAZE_MASK) << 15) | (flags & 0xFFFE0000u);
}

// texGen word.
enum : u32 {
    TEXGEN_TEXCOORD0 = 0,
    TEXGEN_EYE_DIRECTION = 8,
    TEXGEN_HALF_ANGLE = 9,
    TEXGEN_LIGHT_DIRECTION = 10,
    TEXGEN_NORMAL = 11,
    TEXGEN_POSITION = 12,
    TEXGEN_TANGENT = 13,
    TEXGEN_BITANGENT = 14,
    TEXGEN_DOWN = 15,
    TEXGEN_INSTANCE_COLOR = 16,
    TEXGEN_EYE_VECTOR = 17,
    TEXGEN_NONE = 18,
    TEXGEN_SH_BLUE = 19,
    TEXGEN_SH_GREEN = 20,
    TEXGEN_SH_RED = 21,
    TEXGEN_CLIP_Z = 22,
    TEXGEN_SKIP = 23,
    TEXGEN_DISTANCE_BANDS = 24,
    TEXGEN_VERTEX_COLOR = 25,
    TEXGEN_HAZE = 26,
    TEXGEN_LIGHTING_WRAP = 27,
    TEXGEN_LIGHTING = 28,
    TEXGEN_LIGHT_PROJECTION = 30,
    TEXGEN_DEPTH = 31,

    TEXGEN_SPACE_OBJECT = 0,
    TEXGEN_SPACE_TANGENT = 1,
    TEXGEN_SPACE_VIEW = 2,
    TEXGEN_SPACE_WORLD = 3,
    TEXGEN_SPACE_CLIP = 4,
    TEXGEN_SPACE_SHIFT = 5,

    TEXGEN_FLAG_XYZW = 1u << 8,
    TEXGEN_FLAG_XYZ = 1u << 9,
    TEXGEN_FLAG_SPHERE_MAP = 1u << 10,
    TEXGEN_FLAG_REFLECT = 1u << 13,
    TEXGEN_FLAG_COLOR_OUTPUT = 1u << 17,
    TEXGEN_FLAG_EYE_IN_W = 1u << 19,
    TEXGEN_FLAG_DISTANCE_IN_W = 1u << 20,
    TEXGEN_FLAG_PACK_HIGH = 1u << 29,
    TEXGEN_PACK_REG_SHIFT = 30,
    TEXGEN_EMPTY = 0xFFFFFFFFu,
};

constexpr u32 TexGen(u32 coordIndex, u32 space = 0, u32 flags = 0) {
    return (coordIndex & 31) | ((space & 7) << TEXGEN_SPACE_SHIFT) | flags;
}

// Constant slots the generator reads (the rest of the DX constant slots belong to the draw code).
enum : u32 {
    DX_CONST_VIEW = 1,
    DX_CONST_VIEW_PROJ = 2,
    DX_CONST_WORLD = 3,
    DX_CONST_WORLD_VIEW = 4,
    DX_CONST_WORLD_VIEW_PROJ = 5,
    DX_CONST_LIGHTS = 7,
    DX_CONST_MAIN_LIGHT_DIR = 27,
    DX_CONST_TEX_TRANSFORM = 29,
    DX_CONST_CAMERA_POS = 37,
    DX_CONST_INSTANCE_FADE = 38,
    DX_CONST_INSTANCE_COLOR = 39,
    DX_CONST_INSTANCE_FADE_CENTER = 40,
    DX_CONST_ANIM_TIME = 43,
    DX_CONST_ANIM_PARAMS = 44,
    DX_CONST_WIND_BASE = 45,
    DX_CONST_WIND_GUST = 46,
    DX_CONST_POINT_WIND_POS = 47,
    DX_CONST_POINT_WIND_PARAMS = 51,
    DX_CONST_HAZE = 55,
    DX_CONST_BONES = 61,
    DX_CONST_COUNT = 62,
};

// Named constants (tokens at or above DX_CONST_COUNT).
constexpr u32 DX_NAMED_CONSTANT_W = 0x04000000;
constexpr u32 DX_NAMED_LIGHT_PROJECTION[4] = {0x35A12FD5, 0x3E740906, 0x4746E237, 0x5019BB68};
constexpr u32 DX_NAMED_DISTANCE_BANDS[6] = {0x362EF762, 0x3F01D093, 0x47D4A9C4,
                                            0x50A782F5, 0x597A5C26, 0x624D3557};
constexpr u32 DX_NAMED_DISTANCE_ALPHA = 0x302E1191;

// The first constant register of the bone palette, and the register count below it.
constexpr u32 SHADER_MAX_VS_CONST = 61;

// Writes the shader for the key into the empty `output` and its (slot id or named token,
// (count << 16) | first register) pairs into the empty `constList`. boneCount: the palette
// capacity (rows of three registers from c61). fileId names the material in messages (0: none).
// Returns the warning count. A refused key leaves `output` empty.
u32 IDxVsGenerate(std::vector<u32>* output, std::vector<u32>* constList, u32 vsGenParams, u32 vertexFormat,
                  u32 texGenCount, const u32* texGen, u32 boneCount, u32 fileId, u32 vsVersion);
