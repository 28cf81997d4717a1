// Testing/GlOracle/GlOracle.h
// The rasterizer oracle: draws the scenes the software device draws with Mesa's llvmpipe (EGL
// surfaceless, GALLIUM_DRIVER=llvmpipe, GL 4.5 core, glClipControl upper-left and zero-to-one)
// into an off-screen RGBA8 target with a 24/8 depth-stencil buffer, and reads the pixels back.
// Vertices come in the device's screen space (pixel centres at integers, z, 1/w); the oracle's
// vertex stage shifts them by half a pixel to GL's centres. One object per thread; a test skips
// when Start fails and says why.
#pragma once

#include "Core/Basics/Types.h"

#include <memory>
#include <string>
#include <vector>

namespace Testing {

struct OracleVertex {
    f32 x, y, z, rhw;
    f32 colour[4];
    f32 uv[4];  // texture coordinate (s, t, r, q); q divides when `projected`
};

// A texture: 2D levels (RGBA8 rows, or RGBA16F when `half`), 6 faces for a cube, or a volume.
struct OracleTexture {
    enum EKind { TEX_2D, TEX_CUBE, TEX_3D } kind = TEX_2D;
    u32 width = 1, height = 1, depth = 1;
    std::vector<std::vector<u8>> levels;  // per level (cube: per face then level, face-major)
    u32 levelCount = 1;
    bool srgb = false;
    bool half = false;  // levels hold R, G, B, A binary16 values
    u32 compressed = 0;  // a GL compressed format: levels hold its blocks
    u32 minFilter = 0x2600, magFilter = 0x2600;  // GL enums (GL_NEAREST by default)
    u32 wrapS = 0x2901, wrapT = 0x2901, wrapR = 0x2901;  // GL_REPEAT
    f32 border[4] = {0, 0, 0, 0};
    f32 lodBias = 0;
    i32 baseLevel = 0;
};

// The colour targets' format; all targets share it.
enum EOracleTarget { ORACLE_RGBA8, ORACLE_SRGB8, ORACLE_RGBA16F };

// Fixed-function state in GL terms (enums as GL numbers).
struct OracleState {
    bool blend = false;
    u32 srcRgb = 1, dstRgb = 0, srcAlpha = 1, dstAlpha = 0;  // GL_ONE, GL_ZERO
    u32 opRgb = 0x8006, opAlpha = 0x8006;                   // GL_FUNC_ADD
    f32 blendColour[4] = {0, 0, 0, 0};
    bool depthTest = false;
    u32 depthFunc = 0x0201;  // GL_LESS
    bool depthWrite = true;
    bool stencilTest = false;
    u32 stencilFunc = 0x0207, stencilRef = 0, stencilMask = 0xFF, stencilWriteMask = 0xFF;
    u32 stencilFail = 0x1E00, stencilZFail = 0x1E00, stencilPass = 0x1E00;  // GL_KEEP
    bool colourMask[4] = {true, true, true, true};
    bool scissor = false;
    i32 scissorRect[4] = {0, 0, 0, 0};  // left, top, right, bottom in device pixels
    f32 depthBias = 0;  // added to the window depth
    f32 slopeBias = 0;
    bool srgbWrite = false;  // GL_FRAMEBUFFER_SRGB: blend in linear space on an sRGB target
    // A user clip plane on the device's clip-space position (before the half-pixel shift): keeps
    // dot >= 0.
    bool userClip = false;
    f32 clipPlane[4] = {0, 0, 0, 0};
    // Fragment program: colour * texture (when a texture is bound), or this GLSL body when set;
    // it sees `vec4 colour`, `vec4 uv`, `sampler2D/samplerCube/sampler3D tex` and writes
    // `vec4 result` (and `result1`..`result3` for the further targets, zero unless written).
    std::string fragmentBody;
};

class CGlOracle {
public:
    CGlOracle();
    ~CGlOracle();
    CGlOracle(const CGlOracle&) = delete;
    CGlOracle& operator=(const CGlOracle&) = delete;

    // Off-screen targets of that size (one to four); false with the reason when EGL or GL 4.5 is
    // missing.
    bool Start(u32 width, u32 height, std::string* reason, u32 targets = 1, EOracleTarget format = ORACLE_RGBA8);
    void Clear(const f32 rgba[4], f32 depth, u32 stencil);
    // Triangles (three vertices each) with the state and an optional texture.
    void Draw(const std::vector<OracleVertex>& triangles, const OracleState& state,
              const OracleTexture* texture = nullptr);
    // Rows top-down, R, G, B, A bytes (sRGB targets as stored, not converted).
    std::vector<u8> Read(u32 target = 0);
    // An RGBA16F target's rows top-down, R, G, B, A binary16 values.
    std::vector<u16> ReadHalf(u32 target = 0);
    // Mesa's own decoding of a compressed image (glGetTexImage after glCompressedTexImage2D),
    // as R, G, B, A rows.
    std::vector<u8> Decompress(u32 glFormat, u32 width, u32 height, const std::vector<u8>& blocks);
    // Samples that passed depth and stencil during the draws since the last call.
    u64 TakeSamplesPassed();
    // The renderer string ("llvmpipe (LLVM ..., 256 bits)") and llvmpipe's thread count.
    std::string Renderer() const;

private:
    struct CImpl;
    std::unique_ptr<CImpl> m_impl;
};

}  // namespace Testing
