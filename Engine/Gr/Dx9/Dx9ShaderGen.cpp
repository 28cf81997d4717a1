// Engine/Gr/Dx9/Dx9ShaderGen.cpp
// The vertex shader generator. Sections:
//   [TOKENS]     parameter fragments, swizzles and instruction writing
//   [REGISTERS]  constant slots, named constants, literals, temporaries
//   [HEADER]     input, sampler and output declarations
//   [MATRIX]     object-to-world forms, transforms, world and view positions, frame vectors
//   [LIGHTING]   direct lighting, harmonics, haze, distance bands
//   [ANIMATION]  vegetation, ground cover, point winds, wave form, billboards
//   [TEXCOORD]   texture-coordinate outputs
//   [FINALIZE]   literal placement and temporary folding
#include "Engine/Gr/Dx9/Dx9ShaderGen.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Log.h"
#include "Engine/Gr/Dx9/Dx9Fvf.h"
#include "Platform/Direct3D9/D3d9.h"

#include <algorithm>
#include <bit>
#include <initializer_list>

namespace {

// ---- [TOKENS] ------------------------------------------------------------------------------
constexpr u32 NONE = 0xFFFFFFFFu;
constexpr u32 FRAG_INPUT = 0x10000000u;
constexpr u32 FRAG_CONST = 0x20000000u;
constexpr u32 LITERAL_SINGLE_BASE = 512;  // CONST_FLOAT_OFFSET
constexpr u32 LITERAL_PAIR_BASE = 1024;
constexpr u32 RESERVED_TOKENS = 2048;

constexpr u32 TypeBits(u32 type) { return ((type & 7) << 28) | ((type & 0x18) << 8); }
constexpr u32 RegType(u32 token) { return ((token >> 28) & 7) | ((token >> 8) & 0x18); }

constexpr u32 FragInput(u32 n) { return FRAG_INPUT | n; }
constexpr u32 FragConst(u32 n) { return FRAG_CONST | n; }
constexpr u32 FragOut(u32 type, u32 n) { return TypeBits(type) | n; }

// Swizzles: two bits per component, x in the low bits.
constexpr u32 Sw(u32 a, u32 b, u32 c, u32 d) { return a | (b << 2) | (c << 4) | (d << 6); }
constexpr u32 XYZW = Sw(0, 1, 2, 3), XXXX = 0x00, YYYY = 0x55, ZZZZ = 0xAA, WWWW = 0xFF;
constexpr u32 Rep(u32 c) { return c * 0x55; }

// Write masks.
constexpr u32 MX = 1, MY = 2, MZ = 4, MW = 8, MXY = 3, MXYZ = 7, MZW = 12, MYZ = 6, MALL = 15;

struct Arg {
    u32 tok;
    u32 rel = 0;  // the relative-address token, or 0
};

Arg S(u32 frag, u32 swz = XYZW, bool neg = false) {
    return Arg{0x80000000u | frag | (swz << 16) | (neg ? D3DSPSM_NEG : 0u)};
}
Arg N(u32 frag, u32 swz = XYZW) { return S(frag, swz, true); }
// c[n + a0.component].
Arg Rel(u32 constReg, u32 component, u32 swz = XYZW) {
    return Arg{0x80000000u | FragConst(constReg) | (swz << 16) | D3DSHADER_ADDRMODE_RELATIVE,
               0x80000000u | TypeBits(D3DSPR_ADDR) | (Rep(component) << 16)};
}
u32 Dst(u32 frag, u32 mask, bool sat = false) {
    return 0x80000000u | frag | (mask << 16) | (sat ? D3DSPDM_SATURATE : 0u);
}

// ---- generator -----------------------------------------------------------------------------
struct NamedTemps {
    u32 bitangent = NONE, worldBitangent = NONE;
    u32 combinedWorldMatrix[3] = {NONE, NONE, NONE};
    u32 eyeDirTangent = NONE, eyeDirView = NONE, eyeDirWorld = NONE;
    u32 halfAngleTangent = NONE, halfAngleView = NONE, halfAngleWorld = NONE;
    u32 instanceColor = NONE;
    u32 instanceWorldMatrix[3] = {NONE, NONE, NONE};
    u32 lightOutput = NONE;
    u32 lightDirObject = NONE, lightDirTangent = NONE, lightDirWorld = NONE;
    u32 normal = NONE, normalTangent = NONE, normalView = NONE, normalWorld = NONE;
    u32 objectPos = NONE, clipPos = NONE, viewPos = NONE, worldPos = NONE;
    u32 sh[3] = {NONE, NONE, NONE};
    u32 downTangent = NONE;
    u32 tangent = NONE, worldTangent = NONE;
    u32 eyeVector = NONE;
};

// A value handed to an output: its fragment and whether it is a scratch temporary to free.
struct Value {
    u32 frag;
    bool scratch;
};

class CDxVsGen {
public:
    CDxVsGen(std::vector<u32>* output, std::vector<u32>* constList, u32 params, u32 fvf, u32 texGenCount,
             const u32* texGen, u32 boneCount, u32 fileId, u32 version);
    void Generate();
    u32 Warnings() const { return m_warnings; }
    bool Refused() const { return m_refused; }

private:
    // [TOKENS]
    void Emit(u32 opcode, u32 dst, std::initializer_list<Arg> args);
    void EmitNoDst(u32 opcode, std::initializer_list<u32> tokens);
    void Refuse(const char* why);

    // [REGISTERS]
    u32 ConstSlot(u32 id, u32 count);
    u32 ConstRegs(u32 token);
    u32 Literal(f32 value);
    void LiteralPair(f32 a, f32 b, u32* first, u32* second);
    u32 TempAlloc();
    void TempFree(u32 reg);
    void FreeIfScratch(const Value& v) {
        if (v.scratch)
            TempFree(v.frag);
    }

    // [HEADER]
    void DeclareInputs();
    void DeclareOutputs();

    // [MATRIX]
    void MatrixSetup();
    Arg Row(u32 k, u32 swz, u32 scratch);
    void DirToWorld(u32 dst, Arg src);
    void TranslateToWorld(u32 dst, Arg src);
    void WorldToObject(u32 dst, Arg src);
    void Normalize3(u32 reg);
    void Origin(u32 dst);
    u32 ObjectPos();
    u32 ObjectPosRead() const { return m_temp.objectPos != NONE ? m_temp.objectPos : FragInput(0); }
    u32 WorldPos();
    u32 ViewPos();
    u32 ViewDepth();
    u32 WorldNormal();
    u32 ViewNormal();
    u32 TangentNormal();
    u32 WorldFrameVector(u32 src, bool hasSource, u32* slot);
    u32 EyeDirWorld();
    u32 EyeDirView();
    u32 ToTangent(u32 worldVec, u32* slot);
    u32 HalfAngleWorld();
    u32 HalfAngleView();
    u32 LightDirObject();
    u32 DownTangent();
    u32 EyeVector();
    u32 ZeroTemp(u32* slot, u32 mask);
    void TangentFrame();
    void MissingFrameDefaults();
    void PositionOutput(bool clipTemp);
    bool HasTangentSource() const {
        return (m_fvf & (D3DFVF_TANGENT | D3DFVF_TANGENT_FRAME)) || m_tangentFromNormal;
    }
    bool HasBitangentSource() const {
        return (m_fvf & (D3DFVF_BITANGENT | D3DFVF_TANGENT_FRAME)) || m_tangentFromNormal;
    }

    // [LIGHTING]
    void LightVector(u32 b, u32 pos);
    void Attenuation(u32 b, u32 pos, u32 col);
    Value DirectLighting(bool wrap);
    void SphericalHarmonics();
    Value Haze();
    Value DistanceBands();

    // [ANIMATION]
    void SmoothWave(u32 reg, u32 mask, bool addHalf);
    void Vegetation();
    void GroundCover();
    void PointWinds(u32 p, u32 weight);
    void WaveForm();
    void Billboard(u32 p);

    // [TEXCOORD]
    Value FrameVector(u32 coordIndex, u32 space);
    Value Unhandled(u32 coordIndex, u32 space);
    Value LightProjection();
    void TexCoordOutputs();
    u32 TexOut(u32 n) const { return FragOut(D3DSPR_TEXCRDOUT, n); }

    // [FINALIZE]
    void Finalize();

    std::vector<u32>* m_output;
    std::vector<u32>* m_constList;
    u32 m_slotMap[DX_CONST_COUNT];
    std::vector<f32> m_singles;
    std::vector<f32> m_pairs;
    u32 m_constRegIndex = 0;
    u32 m_headerCount = 0;
    u32 m_boneCount;
    u32 m_tempRegisters = 0;
    u32 m_fvf;
    u32 m_params;
    u32 m_texGenCount;
    const u32* m_texGen;
    u32 m_fileId;
    u32 m_colorBase = 0;
    u32 m_positionOut = 0;
    u32 m_version;
    u32 m_warnings = 0;
    bool m_refused = false;
    bool m_paletteUsed = false;

    bool m_groundCover, m_groundCoverMap, m_vegetation, m_waveForm, m_tangentFromNormal, m_billboard;
    bool m_axial, m_weights, m_instanceData, m_instanceFade, m_shStarted = false, m_singleIndex;
    bool m_farPlane, m_constantW;
    u32 m_pointWinds, m_pointLights, m_spotLights, m_texTrans, m_hazeMode;
    u32 m_sets;
    NamedTemps m_temp;
};

// ---- [TOKENS] ------------------------------------------------------------------------------
void CDxVsGen::Emit(u32 opcode, u32 dst, std::initializer_list<Arg> args) {
    u32 length = 1;
    for (const Arg& a : args)
        length += a.rel ? 2 : 1;
    m_output->push_back(opcode | (length << D3DSI_INSTLENGTH_SHIFT));
    m_output->push_back(dst);
    for (const Arg& a : args) {
        m_output->push_back(a.tok);
        if (a.rel)
            m_output->push_back(a.rel);
    }
}

void CDxVsGen::EmitNoDst(u32 opcode, std::initializer_list<u32> tokens) {
    m_output->push_back(opcode | (u32(tokens.size()) << D3DSI_INSTLENGTH_SHIFT));
    m_output->insert(m_output->end(), tokens.begin(), tokens.end());
}

void CDxVsGen::Refuse(const char* why) {
    if (!m_refused)
        LogWrite(LOG_ERROR, "Vertex shader key refused (params 0x%x, fvf 0x%x): %s", m_params, m_fvf, why);
    m_refused = true;
}

// ---- [REGISTERS] ---------------------------------------------------------------------------
u32 CDxVsGen::ConstSlot(u32 id, u32 count) {
    if (id >= DX_CONST_COUNT) {
        Refuse("constant slot out of range");
        return FragConst(0);
    }
    if (m_slotMap[id] != NONE)
        return m_slotMap[id];
    u32 first;
    if (id == DX_CONST_BONES) {
        // The palette always starts at c61; the registers below it are checked at finalization.
        first = SHADER_MAX_VS_CONST;
        m_paletteUsed = true;
    } else {
        first = m_constRegIndex;
        m_constRegIndex += count;
        if (m_constRegIndex > SHADER_MAX_VS_CONST)
            Refuse("constant slots reach the bone palette");
    }
    m_constList->push_back(id);
    m_constList->push_back((count << 16) | first);
    m_slotMap[id] = FragConst(first);
    return m_slotMap[id];
}

u32 CDxVsGen::ConstRegs(u32 token) {
    const u32 first = m_constRegIndex++;
    if (m_constRegIndex > SHADER_MAX_VS_CONST)
        Refuse("named constants reach the bone palette");
    m_constList->push_back(token);
    m_constList->push_back((1u << 16) | first);
    return FragConst(first);
}

u32 CDxVsGen::Literal(f32 value) {
    for (size_t i = 0; i < m_singles.size(); ++i)
        if (m_singles[i] == value)
            return FragConst(LITERAL_SINGLE_BASE + u32(i));
    m_singles.push_back(value);
    return FragConst(LITERAL_SINGLE_BASE + u32(m_singles.size() - 1));
}

void CDxVsGen::LiteralPair(f32 a, f32 b, u32* first, u32* second) {
    size_t i = 0;
    for (; i < m_pairs.size(); i += 2)
        if (m_pairs[i] == a && m_pairs[i + 1] == b)
            break;
    if (i == m_pairs.size()) {
        m_pairs.push_back(a);
        m_pairs.push_back(b);
    }
    *first = FragConst(LITERAL_PAIR_BASE + u32(i));
    *second = *first + 1;
}

u32 CDxVsGen::TempAlloc() {
    if (m_tempRegisters == NONE) {
        Refuse("out of temporaries");
        return 31;
    }
    const u32 bit = u32(std::countr_one(m_tempRegisters));
    m_tempRegisters |= 1u << bit;
    return bit;
}

void CDxVsGen::TempFree(u32 reg) {
    ASSERT(reg < 32);
    const u32 bit = 1u << reg;
    if (!m_refused)
        ASSERT_TEXT(bit & m_tempRegisters, "bit & m_tempRegisters");
    m_tempRegisters &= ~bit;
}

// ---- set-up --------------------------------------------------------------------------------
CDxVsGen::CDxVsGen(std::vector<u32>* output, std::vector<u32>* constList, u32 params, u32 fvf, u32 texGenCount,
                   const u32* texGen, u32 boneCount, u32 fileId, u32 version)
    : m_output(output), m_constList(constList), m_boneCount(boneCount), m_fvf(fvf), m_params(params),
      m_texGenCount(texGenCount), m_texGen(texGen), m_fileId(fileId), m_version(version) {
    for (u32& s : m_slotMap)
        s = NONE;
    const u32 flags = params;
    m_singleIndex = (fvf & 0x400E) == 0x0006;
    m_groundCover = flags & VS_GEN_FLAG_GROUND_COVER;
    m_groundCoverMap = m_groundCover && (flags & VS_GEN_FLAG_GROUND_COVER_MAP);
    m_vegetation = flags & VS_GEN_FLAG_VEGETATION;
    m_waveForm = flags & VS_GEN_FLAG_WAVE_FORM;
    m_tangentFromNormal = (flags & VS_GEN_FLAG_TANGENT_FROM_NORMAL) && (fvf & D3DFVF_NORMAL);
    m_billboard = flags & (VS_GEN_FLAG_BILLBOARD | VS_GEN_FLAG_BILLBOARD_AXIAL);
    m_axial = flags & VS_GEN_FLAG_BILLBOARD_AXIAL;
    // Weights go with single-index binding only: nothing else builds the combined rows.
    m_weights = m_singleIndex && (fvf & D3DFVF_BLENDWEIGHTS);
    m_instanceData = !m_singleIndex && (fvf & D3DFVF_INSTANCE_TRANSFORM);
    m_instanceFade = m_instanceData && (flags & VS_GEN_FLAG_INSTANCE_FADE);
    m_farPlane = flags & VS_GEN_FLAG_FAR_PLANE;
    m_constantW = flags & VS_GEN_FLAG_CONSTANT_W;
    m_pointWinds = std::min(params & VS_GEN_POINT_WIND_MASK, DX_MAX_POINT_WINDS);
    m_pointLights = std::min((params >> VS_GEN_LIGHT_POINT_SHIFT) & VS_GEN_LIGHT_POINT_MASK, DX_MAX_LIGHT_COUNT_POINT);
    m_spotLights = std::min((params >> VS_GEN_LIGHT_SPOT_SHIFT) & VS_GEN_LIGHT_SPOT_MASK, DX_MAX_LIGHT_COUNT_SPOT);
    m_texTrans = (params >> VS_GEN_TEX_TRANS_SHIFT) & VS_GEN_TEX_TRANS_MASK;
    m_hazeMode = (params >> VS_GEN_HAZE_SHIFT) & VS_GEN_HAZE_MASK;
    m_sets = ((fvf & DX_FVF_TEXCOUNT_MASK) >> DX_FVF_TEXCOUNT_SHIFT) +
             ((fvf & DX_FVF_TEXCOUNT_F16_MASK) >> DX_FVF_TEXCOUNT_F16_SHIFT);
    m_output->reserve(RESERVED_TOKENS);

    // Vertex texture fetch exists in vs_3_0 only.
    if (m_version < 0x300 && (m_groundCoverMap || m_waveForm)) {
        if (m_groundCoverMap)
            LogWrite(LOG_DEBUG, "Ground-cover map needs vs_3_0; dropped from a vs_2_0 shader");
        if (m_waveForm)
            LogWrite(LOG_DEBUG, "Wave form needs vs_3_0; dropped from a vs_2_0 shader");
        m_groundCoverMap = false;
        m_waveForm = false;
        ++m_warnings;
    }
}

// ---- [HEADER] ------------------------------------------------------------------------------
void CDxVsGen::DeclareInputs() {
    auto dcl = [&](u32 usage, u32 usageIndex, u32 reg) {
        EmitNoDst(D3DSIO_DCL, {0x80000000u | usage | (usageIndex << 16), Dst(FragInput(reg), MALL)});
        m_headerCount += 3;
    };
    dcl(D3DDECLUSAGE_POSITION, 0, 0);
    if (m_singleIndex)
        dcl(D3DDECLUSAGE_BLENDINDICES, 0, 1);
    if (m_weights)
        dcl(D3DDECLUSAGE_BLENDWEIGHT, 0, 2);
    if (m_fvf & (D3DFVF_NORMAL | D3DFVF_TANGENT_FRAME))
        dcl(D3DDECLUSAGE_NORMAL, 0, 3);
    if (m_fvf & (D3DFVF_TANGENT | D3DFVF_TANGENT_FRAME))
        dcl(D3DDECLUSAGE_TANGENT, 0, 4);
    if (m_fvf & (D3DFVF_BITANGENT | D3DFVF_TANGENT_FRAME))
        dcl(D3DDECLUSAGE_BINORMAL, 0, 5);
    if (m_fvf & D3DFVF_DIFFUSE) {
        dcl(D3DDECLUSAGE_COLOR, 0, 6);
    } else if (m_vegetation || m_groundCover || m_waveForm) {
        // Every animation that needs the colour is switched off (one warning): one left on would
        // read an undeclared input and the device would refuse the shader.
        const char* what = m_vegetation ? "vegetation animation" : m_groundCover ? "ground cover" : "wave form";
        if (m_fileId) {
            if (m_vegetation)
                LogWrite(LOG_DEBUG, "FileId '%x': Material expected vertex color for %s but it's missing", m_fileId,
                         what);
            else
                LogWrite(LOG_DEBUG, "FileId '%x' : Material expected vertex color for %s but it's missing",
                         m_fileId, what);
        } else {
            LogWrite(LOG_DEBUG, "Material expected vertex color for %s but it's missing", what);
        }
        m_vegetation = m_groundCover = m_groundCoverMap = m_waveForm = false;
        ++m_warnings;
    }
    const u32 numTexCoords = m_sets + (m_instanceData ? 3 : 0) +
                             ((m_instanceData && (m_fvf & D3DFVF_INSTANCE_COLOR)) ? 1 : 0);
    if (numTexCoords > 9) {
        LogWrite(LOG_ERROR, "fvf(0x%x) uv32(%u) uv16(%u) instData(%s) instColor(%s)", m_fvf,
                 (m_fvf & DX_FVF_TEXCOUNT_MASK) >> DX_FVF_TEXCOUNT_SHIFT,
                 (m_fvf & DX_FVF_TEXCOUNT_F16_MASK) >> DX_FVF_TEXCOUNT_F16_SHIFT,
                 m_instanceData ? "true" : "false", (m_fvf & D3DFVF_INSTANCE_COLOR) ? "true" : "false");
        Refuse("numTexCoords <= D3DVSDE_TEXCOORD_MAX");
        return;
    }
    for (u32 i = 0; i < m_sets; ++i)
        dcl(D3DDECLUSAGE_TEXCOORD, i, 7 + i);
    if (m_instanceData) {
        for (u32 k = 0; k < 3; ++k)
            dcl(D3DDECLUSAGE_TEXCOORD, m_sets + k, 7 + m_sets + k);
        if (m_fvf & D3DFVF_INSTANCE_COLOR)
            dcl(D3DDECLUSAGE_COLOR, 1, 10 + m_sets);
    }
}

bool IsPackedHigh(u32 entry, bool packing) {
    return packing && (entry & 31) < 8 && (entry & TEXGEN_FLAG_PACK_HIGH);
}

void CDxVsGen::DeclareOutputs() {
    auto dcl = [&](u32 usageToken, u32 reg) {
        EmitNoDst(D3DSIO_DCL, {usageToken, Dst(FragOut(D3DSPR_OUTPUT, reg), MALL)});
        m_headerCount += 3;
    };
    if (m_groundCoverMap)
        EmitNoDst(D3DSIO_DCL, {0x80000000u | D3DSTT_2D, Dst(FragOut(D3DSPR_SAMPLER, 3), MALL)}), m_headerCount += 3;
    if (m_waveForm)
        EmitNoDst(D3DSIO_DCL, {0x80000000u | D3DSTT_2D, Dst(FragOut(D3DSPR_SAMPLER, 2), MALL)}), m_headerCount += 3;
    const bool packing = !(m_params & VS_GEN_FLAG_NO_TEXCOORD_PACKING);
    u32 k = 0;
    bool colorFound = false;
    for (u32 i = 0; i < m_texGenCount; ++i) {
        const u32 e = m_texGen[i];
        const u32 ci = e & 31;
        if (e != TEXGEN_EMPTY && (ci == TEXGEN_NONE || ci == TEXGEN_SKIP || IsPackedHigh(e, packing)))
            continue;
        if (!colorFound && (e & TEXGEN_FLAG_COLOR_OUTPUT)) {
            m_colorBase = k;
            colorFound = true;
        }
        if (k >= 11) {
            Refuse("more outputs than vs_3_0 has");
            return;
        }
        dcl(0x80000000u | D3DDECLUSAGE_TEXCOORD | (k << 16), k);
        ++k;
    }
    m_positionOut = k;
    dcl(0x80000000u | D3DDECLUSAGE_POSITION, k);
}

// ---- [MATRIX] ------------------------------------------------------------------------------
void CDxVsGen::MatrixSetup() {
    if (m_singleIndex && !m_weights) {
        const u32 t = TempAlloc();
        Emit(D3DSIO_MUL, Dst(t, MX), {S(FragInput(1), XXXX), S(Literal(3.0f))});
        Emit(D3DSIO_MOVA, Dst(FragOut(D3DSPR_ADDR, 0), MX), {S(t, XXXX)});
        TempFree(t);
        ConstSlot(DX_CONST_BONES, 3 * m_boneCount);
    } else if (m_singleIndex) {
        for (u32 k = 0; k < 3; ++k)
            m_temp.combinedWorldMatrix[k] = TempAlloc();
        ASSERT_TEXT(m_temp.combinedWorldMatrix[1] == m_temp.combinedWorldMatrix[0] + 1,
                    "m_temp.combinedWorldMatrix[1] == m_temp.combinedWorldMatrix[0] + 1");
        ASSERT_TEXT(m_temp.combinedWorldMatrix[2] == m_temp.combinedWorldMatrix[1] + 1,
                    "m_temp.combinedWorldMatrix[2] == m_temp.combinedWorldMatrix[1] + 1");
        const u32 t = TempAlloc();
        Emit(D3DSIO_MUL, Dst(t, MALL), {S(FragInput(1)), S(Literal(3.0f))});
        Emit(D3DSIO_MOVA, Dst(FragOut(D3DSPR_ADDR, 0), MALL), {S(t)});
        TempFree(t);
        const u32 bones = ConstSlot(DX_CONST_BONES, 3 * m_boneCount) & 0x7FF;
        // Each weight meets the index stored at the same byte position: indices z, y, x, w.
        const u32 index[4] = {2, 1, 0, 3};
        for (u32 i = 0; i < 4; ++i)
            for (u32 k = 0; k < 3; ++k) {
                const u32 c = m_temp.combinedWorldMatrix[k];
                if (i == 0)
                    Emit(D3DSIO_MUL, Dst(c, MALL), {S(FragInput(2), Rep(i)), Rel(bones + k, index[i])});
                else
                    Emit(D3DSIO_MAD, Dst(c, MALL), {S(FragInput(2), Rep(i)), Rel(bones + k, index[i]), S(c)});
            }
    } else if (m_instanceData) {
        for (u32 k = 0; k < 3; ++k)
            m_temp.instanceWorldMatrix[k] = FragInput(7 + m_sets + k);
        if (m_fvf & D3DFVF_INSTANCE_COLOR)
            m_temp.instanceColor = FragInput(10 + m_sets);
    }
}

// Row k of the object-to-world matrix as a source. Instance rows are copied into `scratch`
// first (an instruction reads one input register at most).
Arg CDxVsGen::Row(u32 k, u32 swz, u32 scratch) {
    if (m_instanceData) {
        Emit(D3DSIO_MOV, Dst(scratch, MALL), {S(m_temp.instanceWorldMatrix[k])});
        return S(scratch, swz);
    }
    if (m_singleIndex && !m_weights)
        return Rel(SHADER_MAX_VS_CONST + k, 0, swz);
    if (m_weights)
        return S(m_temp.combinedWorldMatrix[k], swz);
    return S(ConstSlot(DX_CONST_WORLD, 3) + k, swz);
}

void CDxVsGen::DirToWorld(u32 dst, Arg src) {
    const u32 s = m_instanceData ? TempAlloc() : NONE;
    for (u32 k = 0; k < 3; ++k) {
        const Arg row = Row(k, XYZW, s);
        Emit(D3DSIO_DP3, Dst(dst, 1u << k), {src, row});
    }
    if (s != NONE)
        TempFree(s);
}

void CDxVsGen::TranslateToWorld(u32 dst, Arg src) {
    if (m_instanceData) {
        const u32 s = TempAlloc();
        for (u32 k = 0; k < 3; ++k)
            Emit(D3DSIO_MOV, Dst(s, 1u << k), {S(m_temp.instanceWorldMatrix[k], WWWW)});
        Emit(D3DSIO_ADD, Dst(dst, MXYZ), {src, S(s)});
        TempFree(s);
        return;
    }
    for (u32 k = 0; k < 3; ++k) {
        Arg one = src;
        one.tok = (one.tok & ~0x00FF0000u) | (Rep((((src.tok >> 16) & 0xFF) >> (2 * k)) & 3) << 16);
        Emit(D3DSIO_ADD, Dst(dst, 1u << k), {one, Row(k, WWWW, NONE)});
    }
}

void CDxVsGen::WorldToObject(u32 dst, Arg src) {
    const u32 s = m_instanceData ? TempAlloc() : NONE;
    const u32 swz = (src.tok >> 16) & 0xFF;
    for (u32 k = 0; k < 3; ++k) {
        Arg c = src;
        c.tok = (c.tok & ~0x00FF0000u) | (Rep((swz >> (2 * k)) & 3) << 16);
        const Arg row = Row(k, XYZW, s);
        if (k == 0)
            Emit(D3DSIO_MUL, Dst(dst, MXYZ), {c, row});
        else
            Emit(D3DSIO_MAD, Dst(dst, MXYZ), {c, row, S(dst)});
    }
    if (s != NONE)
        TempFree(s);
}

// dst.xyz = the object origin in world (the translation column of M).
void CDxVsGen::Origin(u32 dst) {
    for (u32 k = 0; k < 3; ++k) {
        const Arg row = m_instanceData ? S(m_temp.instanceWorldMatrix[k], WWWW) : Row(k, WWWW, NONE);
        Emit(D3DSIO_MOV, Dst(dst, 1u << k), {row});
    }
}

void CDxVsGen::Normalize3(u32 reg) {
    Emit(D3DSIO_DP3, Dst(reg, MW), {S(reg), S(reg)});
    Emit(D3DSIO_RSQ, Dst(reg, MW), {S(reg, WWWW)});
    Emit(D3DSIO_MUL, Dst(reg, MXYZ), {S(reg), S(reg, WWWW)});
}

u32 CDxVsGen::ObjectPos() {
    if (m_temp.objectPos == NONE) {
        m_temp.objectPos = TempAlloc();
        Emit(D3DSIO_MOV, Dst(m_temp.objectPos, MALL), {S(FragInput(0))});
    }
    return m_temp.objectPos;
}

u32 CDxVsGen::WorldPos() {
    if (m_temp.worldPos != NONE)
        return m_temp.worldPos;
    const u32 p = ObjectPosRead();
    const u32 w = TempAlloc();
    m_temp.worldPos = w;
    if (m_instanceData) {
        const u32 s = TempAlloc();
        if (m_instanceFade) {
            const u32 fade = ConstSlot(DX_CONST_INSTANCE_FADE, 1);
            const u32 centre = ConstSlot(DX_CONST_INSTANCE_FADE_CENTER, 1);
            const u32 one = Literal(1.0f);
            const u32 u = TempAlloc();
            const u32* rows = m_temp.instanceWorldMatrix;
            for (u32 k = 0; k < 3; ++k)
                Emit(D3DSIO_ADD, Dst(u, 1u << k), {S(rows[k], WWWW), N(centre, Rep(k))});
            Emit(D3DSIO_DP3, Dst(u, MX), {S(u), S(u)});
            Emit(D3DSIO_RSQ, Dst(u, MX), {S(u, XXXX)});
            Emit(D3DSIO_RCP, Dst(u, MX), {S(u, XXXX)});
            const u32 alpha = m_temp.instanceColor != NONE ? m_temp.instanceColor : ConstSlot(DX_CONST_INSTANCE_COLOR, 1);
            Emit(D3DSIO_MAD, Dst(u, MY), {S(alpha, WWWW), N(fade, ZZZZ), S(fade, ZZZZ)});
            Emit(D3DSIO_ADD, Dst(u, MX), {S(u, XXXX), S(u, YYYY)});
            Emit(D3DSIO_MAD, Dst(u, MX, true), {S(u, XXXX), S(fade, XXXX), S(fade, YYYY)});
            Emit(D3DSIO_RSQ, Dst(u, MX), {S(u, XXXX)});
            Emit(D3DSIO_RSQ, Dst(u, MXYZ), {S(u, XXXX)});
            Emit(D3DSIO_MOV, Dst(u, MW), {S(one)});
            for (u32 k = 0; k < 3; ++k) {
                Emit(D3DSIO_MUL, Dst(s, MALL), {S(rows[k]), S(u)});
                Emit(D3DSIO_DP4, Dst(w, 1u << k), {S(p), S(s)});
            }
            TempFree(u);
        } else {
            for (u32 k = 0; k < 3; ++k) {
                Emit(D3DSIO_MOV, Dst(s, MALL), {S(m_temp.instanceWorldMatrix[k])});
                Emit(D3DSIO_DP4, Dst(w, 1u << k), {S(p), S(s)});
            }
        }
        TempFree(s);
    } else {
        for (u32 k = 0; k < 3; ++k)
            Emit(D3DSIO_DP4, Dst(w, 1u << k), {S(p), Row(k, XYZW, NONE)});
    }
    Emit(D3DSIO_MOV, Dst(w, MW), {S(Literal(1.0f))});
    return w;
}

// The view-space position reads the moved position (animations and billboards) like W does.
u32 CDxVsGen::ViewPos() {
    if (m_temp.viewPos != NONE)
        return m_temp.viewPos;
    const bool fromWorld = m_singleIndex || m_instanceData || m_vegetation || m_groundCover;
    const u32 src = fromWorld ? WorldPos() : ObjectPosRead();
    const u32 rows = fromWorld ? ConstSlot(DX_CONST_VIEW, 3) : ConstSlot(DX_CONST_WORLD_VIEW, 3);
    const u32 t = TempAlloc();
    for (u32 k = 0; k < 3; ++k)
        Emit(D3DSIO_DP4, Dst(t, 1u << k), {S(src), S(rows + k)});
    Emit(D3DSIO_MOV, Dst(t, MW), {S(Literal(1.0f))});
    m_temp.viewPos = t;
    return t;
}

u32 CDxVsGen::ViewDepth() {
    if (m_temp.viewPos != NONE)
        return m_temp.viewPos;
    const u32 t = TempAlloc();
    if (m_temp.worldPos == NONE && !(m_singleIndex || m_instanceData))
        Emit(D3DSIO_DP4, Dst(t, MZ), {S(ObjectPosRead()), S(ConstSlot(DX_CONST_WORLD_VIEW, 3) + 2)});
    else
        Emit(D3DSIO_DP4, Dst(t, MZ), {S(WorldPos()), S(ConstSlot(DX_CONST_VIEW, 3) + 2)});
    return t;
}

u32 CDxVsGen::WorldNormal() {
    if (m_temp.normalWorld != NONE)
        return m_temp.normalWorld;
    const u32 t = TempAlloc();
    DirToWorld(t, S(m_temp.normal));
    Emit(D3DSIO_DP3, Dst(t, MW), {S(t), S(t)});
    Emit(D3DSIO_RSQ, Dst(t, MW), {S(t, WWWW)});
    Emit(D3DSIO_MUL, Dst(t, MALL), {S(t), S(t, WWWW)});
    m_temp.normalWorld = t;
    return t;
}

u32 CDxVsGen::ViewNormal() {
    if (m_temp.normalView != NONE)
        return m_temp.normalView;
    const bool fromObject = !m_singleIndex && !m_instanceData;
    const u32 src = fromObject ? m_temp.normal : WorldNormal();
    const u32 rows = fromObject ? ConstSlot(DX_CONST_WORLD_VIEW, 3) : ConstSlot(DX_CONST_VIEW, 3);
    const u32 t = TempAlloc();
    for (u32 k = 0; k < 3; ++k)
        Emit(D3DSIO_DP3, Dst(t, 1u << k), {S(src), S(rows + k)});
    Normalize3(t);
    m_temp.normalView = t;
    return t;
}

u32 CDxVsGen::ZeroTemp(u32* slot, u32 mask) {
    if (*slot == NONE) {
        *slot = TempAlloc();
        Emit(D3DSIO_MOV, Dst(*slot, mask), {S(Literal(0.0f))});
    }
    return *slot;
}

u32 CDxVsGen::TangentNormal() {
    if (m_temp.normalTangent != NONE)
        return m_temp.normalTangent;
    if (!HasTangentSource())
        return ZeroTemp(&m_temp.normalTangent, MALL);
    const u32 t = TempAlloc();
    Emit(D3DSIO_MOV, Dst(t, MXY), {S(Literal(0.0f))});
    Emit(D3DSIO_MOV, Dst(t, MZW), {S(Literal(1.0f))});
    m_temp.normalTangent = t;
    return t;
}

u32 CDxVsGen::WorldFrameVector(u32 src, bool hasSource, u32* slot) {
    if (*slot != NONE)
        return *slot;
    if (!hasSource)
        return ZeroTemp(slot, MALL);
    const u32 t = TempAlloc();
    DirToWorld(t, S(src));
    Normalize3(t);
    Emit(D3DSIO_MOV, Dst(t, MW), {S(Literal(1.0f))});
    *slot = t;
    return t;
}

u32 CDxVsGen::EyeDirWorld() {
    if (m_temp.eyeDirWorld != NONE)
        return m_temp.eyeDirWorld;
    const u32 w = WorldPos();
    const u32 cam = ConstSlot(DX_CONST_CAMERA_POS, 1);
    const u32 t = TempAlloc();
    Emit(D3DSIO_ADD, Dst(t, MXYZ), {S(cam), N(w)});
    Normalize3(t);
    m_temp.eyeDirWorld = t;
    return t;
}

u32 CDxVsGen::EyeDirView() {
    if (m_temp.eyeDirView != NONE)
        return m_temp.eyeDirView;
    const u32 v = ViewPos();
    const u32 t = TempAlloc();
    Emit(D3DSIO_DP3, Dst(t, MW), {S(v), S(v)});
    Emit(D3DSIO_RSQ, Dst(t, MW), {S(t, WWWW)});
    Emit(D3DSIO_MUL, Dst(t, MXYZ), {N(v), S(t, WWWW)});
    m_temp.eyeDirView = t;
    return t;
}

// A world direction taken into object space, then into the tangent frame, normalised.
u32 CDxVsGen::ToTangent(u32 worldVec, u32* slot) {
    if (*slot != NONE)
        return *slot;
    if (!HasTangentSource())
        return ZeroTemp(slot, MALL);
    const u32 s = TempAlloc();
    WorldToObject(s, S(worldVec));
    const u32 t = TempAlloc();
    Emit(D3DSIO_DP3, Dst(t, MX), {S(s), S(m_temp.tangent)});
    Emit(D3DSIO_DP3, Dst(t, MY), {S(s), S(m_temp.bitangent)});
    Emit(D3DSIO_DP3, Dst(t, MZ), {S(s), S(m_temp.normal)});
    Normalize3(t);
    TempFree(s);
    *slot = t;
    return t;
}

u32 CDxVsGen::HalfAngleWorld() {
    if (m_temp.halfAngleWorld != NONE)
        return m_temp.halfAngleWorld;
    const u32 e = EyeDirWorld();
    const u32 light = ConstSlot(DX_CONST_MAIN_LIGHT_DIR, 1);
    const u32 t = TempAlloc();
    Emit(D3DSIO_ADD, Dst(t, MXYZ), {S(e), S(light)});
    Normalize3(t);
    m_temp.halfAngleWorld = t;
    return t;
}

u32 CDxVsGen::HalfAngleView() {
    if (m_temp.halfAngleView != NONE)
        return m_temp.halfAngleView;
    const u32 h = HalfAngleWorld();
    const u32 rows = ConstSlot(DX_CONST_VIEW, 3);
    const u32 t = TempAlloc();
    for (u32 k = 0; k < 3; ++k)
        Emit(D3DSIO_DP3, Dst(t, 1u << k), {S(h), S(rows + k)});
    m_temp.halfAngleView = t;
    return t;
}

u32 CDxVsGen::LightDirObject() {
    if (m_temp.lightDirObject != NONE)
        return m_temp.lightDirObject;
    const u32 t = TempAlloc();
    WorldToObject(t, S(ConstSlot(DX_CONST_MAIN_LIGHT_DIR, 1)));
    m_temp.lightDirObject = t;
    return t;
}

u32 CDxVsGen::DownTangent() {
    if (m_temp.downTangent != NONE)
        return m_temp.downTangent;
    if (!HasTangentSource())
        return ZeroTemp(&m_temp.downTangent, MALL);
    const u32 s = TempAlloc();
    const u32 row = TempAlloc();
    Emit(D3DSIO_MOV, Dst(s, MALL), {Row(2, XYZW, row)});
    TempFree(row);
    const u32 t = TempAlloc();
    Emit(D3DSIO_DP3, Dst(t, MX), {S(m_temp.tangent), N(s)});
    Emit(D3DSIO_DP3, Dst(t, MY), {S(m_temp.bitangent), N(s)});
    Emit(D3DSIO_DP3, Dst(t, MZ), {S(m_temp.normal), N(s)});
    TempFree(s);
    m_temp.downTangent = t;
    return t;
}

u32 CDxVsGen::EyeVector() {
    if (m_temp.eyeVector != NONE)
        return m_temp.eyeVector;
    const u32 e = TempAlloc();
    const u32 w = WorldPos();
    const u32 cam = ConstSlot(DX_CONST_CAMERA_POS, 1);
    Emit(D3DSIO_ADD, Dst(e, MXYZ), {S(cam), N(w)});
    Emit(D3DSIO_DP3, Dst(e, MX), {S(e), S(e)});
    Emit(D3DSIO_RSQ, Dst(e, MX), {S(e, XXXX)});
    Emit(D3DSIO_RCP, Dst(e, MX), {S(e, XXXX)});
    m_temp.eyeVector = e;
    return e;
}

void CDxVsGen::TangentFrame() {
    if (m_fvf & D3DFVF_TANGENT_FRAME) {
        u32 one, two;
        LiteralPair(1.0f, 2.0f, &one, &two);
        m_temp.tangent = TempAlloc();
        m_temp.bitangent = TempAlloc();
        m_temp.normal = TempAlloc();
        Emit(D3DSIO_MAD, Dst(m_temp.tangent, MXYZ), {S(FragInput(4)), S(two), N(one)});
        Emit(D3DSIO_MAD, Dst(m_temp.bitangent, MXYZ), {S(FragInput(5)), S(two), N(one)});
        Emit(D3DSIO_MAD, Dst(m_temp.normal, MXYZ), {S(FragInput(3)), S(two), N(one)});
    } else if (m_tangentFromNormal) {
        const u32 n = FragInput(3);
        m_temp.normal = n;
        const u32 t = TempAlloc();
        const u32 b = TempAlloc();
        m_temp.tangent = t;
        m_temp.bitangent = b;
        Emit(D3DSIO_MOV, Dst(b, MX), {S(Literal(0.0f))});
        Emit(D3DSIO_MOV, Dst(b, MY), {S(n, ZZZZ)});
        Emit(D3DSIO_MOV, Dst(b, MZ), {N(n, YYYY)});
        const u32 s = TempAlloc();
        Emit(D3DSIO_DP3, Dst(s, MX), {S(b), S(b)});
        Emit(D3DSIO_RSQ, Dst(s, MX), {S(s, XXXX)});
        Emit(D3DSIO_MUL, Dst(b, MXYZ), {S(b), S(s, XXXX)});
        Emit(D3DSIO_MUL, Dst(s, MXYZ), {S(b, Sw(2, 0, 1, 3)), S(n, Sw(1, 2, 0, 3))});
        Emit(D3DSIO_MAD, Dst(t, MXYZ), {S(b, Sw(1, 2, 0, 3)), S(n, Sw(2, 0, 1, 3)), N(s)});
        TempFree(s);
    } else {
        m_temp.normal = FragInput(3);
        m_temp.tangent = FragInput(4);
        m_temp.bitangent = FragInput(5);
    }
}

void CDxVsGen::MissingFrameDefaults() {
    const u32 zero = Literal(0.0f);
    auto fill = [&](u32* slot, u32 input, u32 bit) {
        if (*slot == FragInput(input) && !(m_fvf & bit)) {
            *slot = TempAlloc();
            Emit(D3DSIO_MOV, Dst(*slot, MXYZ), {S(zero)});
        }
    };
    fill(&m_temp.normal, 3, D3DFVF_NORMAL);
    fill(&m_temp.tangent, 4, D3DFVF_TANGENT);
    fill(&m_temp.bitangent, 5, D3DFVF_BITANGENT);
}

void CDxVsGen::PositionOutput(bool clipTemp) {
    if (m_billboard)
        ObjectPos();
    const u32 p = ObjectPosRead();
    const u32 out = m_version >= 0x300 ? FragOut(D3DSPR_OUTPUT, m_positionOut) : FragOut(D3DSPR_RASTOUT, 0);
    const u32 d = clipTemp ? TempAlloc() : out;
    if (m_billboard)
        Billboard(p);
    u32 src, rows;
    if (m_singleIndex || m_instanceData) {
        src = WorldPos();
        rows = ConstSlot(DX_CONST_VIEW_PROJ, 4);
    } else {
        src = p;
        rows = ConstSlot(DX_CONST_WORLD_VIEW_PROJ, 4);
    }
    Emit(D3DSIO_DP4, Dst(d, MX), {S(src), S(rows)});
    Emit(D3DSIO_DP4, Dst(d, MY), {S(src), S(rows + 1)});
    if (m_farPlane) {
        Emit(D3DSIO_DP4, Dst(d, MZW), {S(src), S(rows + 2)});
    } else {
        Emit(D3DSIO_DP4, Dst(d, MZ), {S(src), S(rows + 2)});
        Emit(D3DSIO_DP4, Dst(d, MW), {S(src), S(rows + 3)});
    }
    if (clipTemp) {
        if (m_constantW) {
            const u32 k = ConstRegs(DX_NAMED_CONSTANT_W);
            const u32 s = TempAlloc();
            Emit(D3DSIO_RCP, Dst(s, MX), {S(d, WWWW)});
            Emit(D3DSIO_MUL, Dst(s, MX), {S(s, XXXX), S(k, WWWW)});
            Emit(D3DSIO_MUL, Dst(d, MALL), {S(d), S(s, XXXX)});
            TempFree(s);
        }
        Emit(D3DSIO_MOV, Dst(out, MALL), {S(d)});
        m_temp.clipPos = d;
    }
}

// ---- [LIGHTING] ----------------------------------------------------------------------------
void CDxVsGen::LightVector(u32 b, u32 pos) {
    Emit(D3DSIO_ADD, Dst(b, MXYZ), {S(pos), N(WorldPos())});
    Normalize3(b);
}

// b.w: from 1/distance to saturate((range - distance) * attenuation scale).
void CDxVsGen::Attenuation(u32 b, u32 pos, u32 col) {
    Emit(D3DSIO_RCP, Dst(b, MW), {S(b, WWWW)});
    Emit(D3DSIO_ADD, Dst(b, MW), {S(pos, WWWW), N(b, WWWW)});
    Emit(D3DSIO_MUL, Dst(b, MW, true), {S(b, WWWW), S(col, WWWW)});
}

Value CDxVsGen::DirectLighting(bool wrap) {
    if (!(m_fvf & (D3DFVF_NORMAL | D3DFVF_TANGENT_FRAME)))
        return Value{(m_fvf & D3DFVF_DIFFUSE) ? FragInput(6) : Literal(1.0f), false};
    const u32 o = TempAlloc();
    m_temp.lightOutput = o;
    const u32 zero = Literal(0.0f);
    Emit(D3DSIO_MOV, Dst(o, MALL), {S(zero)});
    if (m_pointLights || m_spotLights) {
        const u32 w = WorldPos();
        const u32 n = WorldNormal();
        (void)w;
        const u32 a = TempAlloc();
        const u32 b = TempAlloc();
        const u32 half = Literal(0.5f);
        const u32 one = Literal(1.0f);
        for (u32 i = 0; i < m_pointLights; ++i) {
            const u32 pos = ConstSlot(DX_CONST_LIGHTS + 2 * i, 1);
            const u32 col = ConstSlot(DX_CONST_LIGHTS + 2 * i + 1, 1);
            LightVector(b, pos);
            Emit(D3DSIO_DP3, Dst(a, MALL), {S(n), S(b)});
            if (wrap) {
                Emit(D3DSIO_MAD, Dst(a, MALL), {S(a), S(half), S(half)});
                Emit(D3DSIO_ADD, Dst(a, MALL), {S(one), N(a)});
                Emit(D3DSIO_MAD, Dst(a, MALL), {S(a), N(a), S(one)});
            }
            Emit(D3DSIO_MAX, Dst(a, MALL), {S(a), S(zero)});
            Attenuation(b, pos, col);
            Emit(D3DSIO_MUL, Dst(a, MALL), {S(a), S(b, WWWW)});
            Emit(D3DSIO_MAD, Dst(o, MALL), {S(a), S(col), S(o)});
        }
        for (u32 j = 0; j < m_spotLights; ++j) {
            const u32 base = DX_CONST_LIGHTS + 2 * m_pointLights + 3 * j;
            const u32 pos = ConstSlot(base, 1);
            const u32 dir = ConstSlot(base + 1, 1);
            const u32 col = ConstSlot(base + 2, 1);
            LightVector(b, pos);
            if (!wrap) {
                Emit(D3DSIO_DP3, Dst(a, MALL, true), {S(n), S(b)});
            } else {
                Emit(D3DSIO_DP3, Dst(a, MALL), {S(n), S(b)});
                Emit(D3DSIO_MAD, Dst(a, MALL), {S(a), S(half), S(half)});
                Emit(D3DSIO_ADD, Dst(a, MALL), {S(one), N(a)});
                Emit(D3DSIO_MAD, Dst(a, MALL, true), {S(a), N(a), S(one)});
            }
            Attenuation(b, pos, col);
            Emit(D3DSIO_MUL, Dst(a, MALL), {S(a), S(b, WWWW)});
            Emit(D3DSIO_DP3, Dst(b, MW), {S(b), S(dir)});
            Emit(D3DSIO_ADD, Dst(b, MW, true), {S(b, WWWW), S(dir, WWWW)});
            Emit(D3DSIO_MUL, Dst(a, MALL), {S(a), S(b, WWWW)});
            Emit(D3DSIO_MAD, Dst(o, MXYZ), {S(a), S(col), S(o)});
        }
        TempFree(a);
        TempFree(b);
    }
    Emit(D3DSIO_MOV, Dst(o, MW), {S(Literal(1.0f))});
    m_temp.lightOutput = NONE;
    return Value{o, true};
}

void CDxVsGen::SphericalHarmonics() {
    if (m_temp.sh[0] != NONE)
        return;
    const u32 w = WorldPos();
    const u32 n = WorldNormal();
    for (u32& c : m_temp.sh)
        c = TempAlloc();
    const u32 zero = Literal(0.0f);
    if (!m_pointLights && !m_spotLights) {
        for (u32 c : m_temp.sh)
            Emit(D3DSIO_MOV, Dst(c, MALL), {S(zero)});
        return;
    }
    const u32 s = TempAlloc();
    const u32 l = TempAlloc();
    const u32 half = Literal(0.5f);
    const u32 one = Literal(1.0f);
    const u32 band0 = Literal(0.282095f);
    const u32 band1 = Literal(0.488603f);
    auto vectorTo = [&](u32 pos) {
        Emit(D3DSIO_ADD, Dst(l, MXYZ), {S(pos), N(w)});
        Normalize3(l);
        Emit(D3DSIO_RCP, Dst(l, MW), {S(l, WWWW)});
        Emit(D3DSIO_ADD, Dst(l, MW), {S(pos, WWWW), N(l, WWWW)});
    };
    auto project = [&](u32 col) {
        Emit(D3DSIO_MUL, Dst(s, MXYZ), {S(l), S(band1)});
        Emit(D3DSIO_MOV, Dst(s, MW), {S(band0)});
        Emit(D3DSIO_MUL, Dst(s, MALL), {S(s), S(l, WWWW)});
        Emit(D3DSIO_DP3, Dst(l, MW), {S(n), S(l)});
        Emit(D3DSIO_MAD, Dst(l, MW), {S(l, WWWW), S(half), S(half)});
        Emit(D3DSIO_MUL, Dst(s, MALL), {S(s), S(l, WWWW)});
        for (u32 c = 0; c < 3; ++c) {
            // R, G, B from the colour's x, y, z.
            const u32 acc = m_temp.sh[2 - c];
            if (!m_shStarted)
                Emit(D3DSIO_MUL, Dst(acc, MALL), {S(s), S(col, Rep(c))});
            else
                Emit(D3DSIO_MAD, Dst(acc, MALL), {S(s), S(col, Rep(c)), S(acc)});
        }
        m_shStarted = true;
    };
    for (u32 i = 0; i < m_pointLights; ++i) {
        const u32 pos = ConstSlot(DX_CONST_LIGHTS + 2 * i, 1);
        const u32 col = ConstSlot(DX_CONST_LIGHTS + 2 * i + 1, 1);
        vectorTo(pos);
        Emit(D3DSIO_MUL, Dst(l, MW), {S(l, WWWW), S(col, WWWW)});
        Emit(D3DSIO_MAX, Dst(l, MW), {S(l, WWWW), S(zero)});
        Emit(D3DSIO_MIN, Dst(l, MW), {S(l, WWWW), S(one)});
        project(col);
    }
    for (u32 j = 0; j < m_spotLights; ++j) {
        const u32 base = DX_CONST_LIGHTS + 2 * m_pointLights + 3 * j;
        const u32 pos = ConstSlot(base, 1);
        const u32 dir = ConstSlot(base + 1, 1);
        const u32 col = ConstSlot(base + 2, 1);
        vectorTo(pos);
        Emit(D3DSIO_MUL, Dst(s, MW, true), {S(l, WWWW), S(col, WWWW)});
        Emit(D3DSIO_DP3, Dst(l, MW), {S(l), S(dir)});
        Emit(D3DSIO_ADD, Dst(l, MW, true), {S(l, WWWW), S(dir, WWWW)});
        Emit(D3DSIO_MUL, Dst(l, MW), {S(s, WWWW), S(l, WWWW)});
        project(col);
    }
    TempFree(s);
    TempFree(l);
}

Value CDxVsGen::Haze() {
    switch (m_hazeMode) {
    case 0:
        return Value{Literal(0.0f), false};
    case 1: {
        const u32 w = WorldPos();
        const u32 h55 = ConstSlot(DX_CONST_HAZE, 1), h56 = ConstSlot(DX_CONST_HAZE + 1, 1);
        const u32 h57 = ConstSlot(DX_CONST_HAZE + 2, 1), h58 = ConstSlot(DX_CONST_HAZE + 3, 1);
        const u32 h59 = ConstSlot(DX_CONST_HAZE + 4, 1), cam = ConstSlot(DX_CONST_CAMERA_POS, 1);
        const u32 zero = Literal(0.0f), one = Literal(1.0f);
        const u32 o = TempAlloc();
        const u32 a = TempAlloc(), b = TempAlloc(), c = TempAlloc(), d = TempAlloc();
        Emit(D3DSIO_ADD, Dst(a, MXYZ), {S(w), N(cam)});
        Emit(D3DSIO_DP3, Dst(a, MW), {S(a), S(a)});
        Emit(D3DSIO_RSQ, Dst(a, MW), {S(a, WWWW)});
        Emit(D3DSIO_RCP, Dst(a, MX), {S(a, WWWW)});
        Emit(D3DSIO_MOV, Dst(a, MY), {S(w, ZZZZ)});
        Emit(D3DSIO_MUL, Dst(a, MZ), {S(a, XXXX), S(h58, XXXX)});
        Emit(D3DSIO_MIN, Dst(a, MZ), {S(a, ZZZZ), S(one)});
        Emit(D3DSIO_MAD, Dst(a, MXY), {S(a, Sw(0, 1, 1, 1)), S(h59, Sw(0, 2, 2, 2)), S(h59, Sw(1, 3, 3, 3))});
        Emit(D3DSIO_EXPP, Dst(a, MX), {N(a, XXXX)});
        Emit(D3DSIO_EXPP, Dst(a, MY), {N(a, YYYY)});
        Emit(D3DSIO_MIN, Dst(a, MXY), {S(a), S(one)});
        Emit(D3DSIO_MAX, Dst(a, MXY), {S(a), S(zero)});
        Emit(D3DSIO_ADD, Dst(a, MXY), {S(one), N(a)});
        Emit(D3DSIO_MUL, Dst(a, MY), {S(a, YYYY), S(a, ZZZZ)});
        Emit(D3DSIO_ADD, Dst(a, MZ), {S(one), N(a, XXXX)});
        Emit(D3DSIO_MOV, Dst(d, MALL), {S(h56)});
        Emit(D3DSIO_MAD, Dst(d, MALL), {S(a, ZZZZ), S(h55), S(d)});
        Emit(D3DSIO_MIN, Dst(b, MW), {S(a, XXXX), S(d, WWWW)});
        Emit(D3DSIO_MUL, Dst(b, MXYZ), {S(d), S(b, WWWW)});
        Emit(D3DSIO_MIN, Dst(c, MW), {S(a, YYYY), S(h57, WWWW)});
        Emit(D3DSIO_MUL, Dst(c, MXYZ), {S(h57), S(c, WWWW)});
        Emit(D3DSIO_ADD, Dst(a, MX), {S(one), N(a, XXXX)});
        Emit(D3DSIO_MAD, Dst(o, MALL), {S(c), S(a, XXXX), S(b)});
        TempFree(a), TempFree(b), TempFree(c), TempFree(d);
        return Value{o, true};
    }
    case 2: {
        const u32 h55 = ConstSlot(DX_CONST_HAZE, 1);
        const u32 h59 = ConstSlot(DX_CONST_HAZE + 4, 1);
        const u32 depth = ViewDepth();
        const u32 o = TempAlloc();
        Emit(D3DSIO_MAD, Dst(o, MW), {S(depth, ZZZZ), S(h59, XXXX), S(h59, YYYY)});
        Emit(D3DSIO_MIN, Dst(o, MW), {S(o, WWWW), S(Literal(1.0f))});
        Emit(D3DSIO_MAX, Dst(o, MW), {S(o, WWWW), S(Literal(0.0f))});
        Emit(D3DSIO_MUL, Dst(o, MXYZ), {S(h55), S(o, WWWW)});
        if (depth != m_temp.viewPos)
            TempFree(depth);
        return Value{o, true};
    }
    default: {
        const u32 w = WorldPos();
        u32 h[6];
        for (u32 i = 0; i < 6; ++i)
            h[i] = ConstSlot(DX_CONST_HAZE + i, 1);
        const u32 cam = ConstSlot(DX_CONST_CAMERA_POS, 1);
        const u32 light = ConstSlot(DX_CONST_MAIN_LIGHT_DIR, 1);
        const u32 one = Literal(1.0f);
        const u32 o = TempAlloc();
        const u32 a = TempAlloc(), b = TempAlloc(), c = TempAlloc();
        Emit(D3DSIO_ADD, Dst(a, MXYZ), {S(w), N(cam)});
        Normalize3(a);
        Emit(D3DSIO_MOV, Dst(b, MXYZ), {S(light)});
        Emit(D3DSIO_MAD, Dst(b, MX), {S(b, ZZZZ), N(b, ZZZZ), S(one)});
        Emit(D3DSIO_RSQ, Dst(b, MW), {S(b, XXXX)});
        Emit(D3DSIO_MUL, Dst(b, MYZ), {S(light, Sw(0, 1, 0, 1)), S(a, Sw(0, 1, 0, 1))});
        Emit(D3DSIO_ADD, Dst(b, MX), {S(b, YYYY), S(b, ZZZZ)});
        Emit(D3DSIO_MUL, Dst(b, MX), {S(b, XXXX), S(b, WWWW)});
        Emit(D3DSIO_MAD, Dst(b, MW, true), {S(b, XXXX), S(h[5], XXXX), S(h[5], YYYY)});
        Emit(D3DSIO_MOV, Dst(b, MXYZ), {S(h[0])});
        Emit(D3DSIO_MAD, Dst(b, MXYZ), {S(b, WWWW), S(b), S(h[1])});
        Emit(D3DSIO_RCP, Dst(a, MX), {S(a, WWWW)});
        Emit(D3DSIO_MOV, Dst(a, MY), {S(w, ZZZZ)});
        Emit(D3DSIO_MUL, Dst(a, MZ), {S(a, XXXX), S(h[3], XXXX)});
        Emit(D3DSIO_MAD, Dst(a, MXY), {S(a, Sw(0, 1, 1, 1)), S(h[4], Sw(0, 2, 2, 2)), S(h[4], Sw(1, 3, 3, 3))});
        Emit(D3DSIO_EXPP, Dst(a, MX, true), {N(a, XXXX)});
        Emit(D3DSIO_EXPP, Dst(a, MY, true), {N(a, YYYY)});
        Emit(D3DSIO_ADD, Dst(a, MXY), {S(one), N(a)});
        Emit(D3DSIO_MUL, Dst(a, MY, true), {S(a, YYYY), S(a, ZZZZ)});
        Emit(D3DSIO_MOV, Dst(b, MW), {S(a, XXXX)});
        Emit(D3DSIO_MUL, Dst(b, MXYZ), {S(b), S(a, XXXX)});
        Emit(D3DSIO_MOV, Dst(c, MW), {S(a, YYYY)});
        Emit(D3DSIO_MUL, Dst(c, MXYZ), {S(h[2]), S(a, YYYY)});
        Emit(D3DSIO_ADD, Dst(a, MX), {S(one), N(a, XXXX)});
        Emit(D3DSIO_MAD, Dst(o, MALL), {S(c), S(a, XXXX), S(b)});
        TempFree(a), TempFree(b), TempFree(c);
        return Value{o, true};
    }
    }
}

Value CDxVsGen::DistanceBands() {
    const u32 w = WorldPos();
    u32 k[6];
    for (u32 i = 0; i < 6; ++i)
        k[i] = ConstRegs(DX_NAMED_DISTANCE_BANDS[i]);
    const u32 q = ConstRegs(DX_NAMED_DISTANCE_ALPHA);
    u32 scale, one;
    LiteralPair(-1.0f / 36.0f, 1.0f, &scale, &one);
    const u32 cam = ConstSlot(DX_CONST_CAMERA_POS, 1);
    const u32 zero = Literal(0.0f);
    const u32 half = Literal(0.5f);
    const u32 o = TempAlloc();
    const u32 a = TempAlloc(), b = TempAlloc();
    for (u32 i = 0; i < 4; ++i)
        Emit(D3DSIO_MOV, Dst(a, 1u << i), {S(k[i], WWWW)});
    Emit(D3DSIO_MOV, Dst(b, MX), {S(k[4], WWWW)});
    Emit(D3DSIO_MOV, Dst(b, MY), {S(k[5], WWWW)});
    Emit(D3DSIO_ADD, Dst(b, MZW), {S(cam, Sw(0, 1, 0, 1)), N(w, Sw(0, 1, 0, 1))});
    Emit(D3DSIO_MUL, Dst(b, MZW), {S(b), S(b)});
    Emit(D3DSIO_ADD, Dst(b, MZ), {S(b, ZZZZ), S(b, WWWW)});
    Emit(D3DSIO_RSQ, Dst(b, MZ), {S(b, ZZZZ)});
    Emit(D3DSIO_RCP, Dst(b, MZ), {S(b, ZZZZ)});
    Emit(D3DSIO_ADD, Dst(a, MALL), {S(b, ZZZZ), N(a)});
    Emit(D3DSIO_ADD, Dst(b, MXY), {S(b, ZZZZ), N(b)});
    Emit(D3DSIO_MAD, Dst(a, MALL), {S(a), S(scale), S(one)});
    Emit(D3DSIO_MAD, Dst(b, MXY), {S(b), S(scale), S(one)});
    Emit(D3DSIO_MIN, Dst(a, MALL), {S(a), S(one)});
    Emit(D3DSIO_MAX, Dst(a, MALL), {S(a), S(zero)});
    Emit(D3DSIO_MIN, Dst(b, MXY), {S(b), S(one)});
    Emit(D3DSIO_MAX, Dst(b, MXY), {S(b), S(zero)});
    Emit(D3DSIO_ADD, Dst(a, MALL), {S(one), N(a)});
    Emit(D3DSIO_ADD, Dst(b, MXY), {S(one), N(b)});
    Emit(D3DSIO_MOV, Dst(o, MXYZ), {S(half)});
    const Arg weights[6] = {S(a, XXXX), S(a, YYYY), S(a, ZZZZ), S(a, WWWW), S(b, XXXX), S(b, YYYY)};
    for (u32 i = 6; i-- > 0;)
        Emit(D3DSIO_LRP, Dst(o, MXYZ), {weights[i], S(o), S(k[i])});
    Emit(D3DSIO_MAD, Dst(o, MW), {S(b, ZZZZ), S(q, XXXX), S(q, YYYY)});
    Emit(D3DSIO_MIN, Dst(o, MALL), {S(o), S(one)});
    Emit(D3DSIO_MAX, Dst(o, MALL), {S(o), S(zero)});
    TempFree(a), TempFree(b);
    return Value{o, true};
}

// ---- [ANIMATION] ---------------------------------------------------------------------------
// reg.mask = smooth triangle wave of reg.mask (with the 0.5 shift when addHalf).
void CDxVsGen::SmoothWave(u32 reg, u32 mask, bool addHalf) {
    u32 one, two, twoB, three;
    LiteralPair(1.0f, 2.0f, &one, &two);
    LiteralPair(2.0f, 3.0f, &twoB, &three);
    if (addHalf)
        Emit(D3DSIO_ADD, Dst(reg, mask), {S(reg), S(Literal(0.5f))});
    Emit(D3DSIO_FRC, Dst(reg, mask), {S(reg)});
    Emit(D3DSIO_MAD, Dst(reg, mask), {S(reg), S(two), N(one)});
    Emit(D3DSIO_ABS, Dst(reg, mask), {S(reg)});
    const u32 s = TempAlloc();
    Emit(D3DSIO_MAD, Dst(s, mask), {S(reg), N(twoB), S(three)});
    Emit(D3DSIO_MUL, Dst(s, mask), {S(s), S(reg)});
    Emit(D3DSIO_MUL, Dst(reg, mask), {S(s), S(reg)});
    TempFree(s);
}

void CDxVsGen::Vegetation() {
    const u32 p = ObjectPos();
    const u32 c45 = ConstSlot(DX_CONST_WIND_BASE, 1), c46 = ConstSlot(DX_CONST_WIND_GUST, 1);
    const u32 c43 = ConstSlot(DX_CONST_ANIM_TIME, 1), c44 = ConstSlot(DX_CONST_ANIM_PARAMS, 1);
    if (!m_instanceData)
        ConstSlot(DX_CONST_WORLD, 3);
    u32 one, two, twoB, three;
    LiteralPair(1.0f, 2.0f, &one, &two);
    LiteralPair(2.0f, 3.0f, &twoB, &three);
    const u32 l0005 = Literal(0.0005f), l05 = Literal(0.5f), l025 = Literal(0.25f), l001 = Literal(0.01f);
    const u32 l100 = Literal(100.0f);
    const u32 freq[4] = {Literal(1.975f), Literal(0.793f), Literal(0.375f), Literal(0.193f)};
    const u32 n = m_temp.normal;
    const u32 v6 = FragInput(6);
    const u32 a = TempAlloc();  // x object phase, y branch phase, z vertex phase, w gust
    Origin(a);
    Emit(D3DSIO_DP3, Dst(a, MX), {S(a), S(one)});
    Emit(D3DSIO_MUL, Dst(a, MX), {S(a, XXXX), S(l001)});
    Emit(D3DSIO_FRC, Dst(a, MX), {S(a, XXXX)});
    Emit(D3DSIO_MUL, Dst(a, MX), {S(a, XXXX), S(l100)});
    Emit(D3DSIO_ADD, Dst(a, MY), {S(a, XXXX), S(v6, YYYY)});
    Emit(D3DSIO_ADD, Dst(a, MZ), {S(a, YYYY), S(v6, XXXX)});
    Emit(D3DSIO_DP3, Dst(a, MZ), {S(p), S(a, ZZZZ)});
    Emit(D3DSIO_MAD, Dst(a, MW), {S(c43, XXXX), S(l025), S(a, XXXX)});
    SmoothWave(a, MW, true);
    Emit(D3DSIO_MAD, Dst(a, MW), {S(a, WWWW), S(l05), S(l05)});
    const u32 g = TempAlloc();
    Emit(D3DSIO_MAD, Dst(g, MXYZ), {S(c46), S(a, WWWW), S(c45)});
    const u32 x = TempAlloc();  // x bend limit, y, z the two wave sums, w the length to keep
    Emit(D3DSIO_ADD, Dst(x, MX), {S(c45, WWWW), S(c46, WWWW)});
    Emit(D3DSIO_MUL, Dst(x, MX), {S(x, XXXX), S(l0005)});
    Emit(D3DSIO_MIN, Dst(x, MX), {S(x, XXXX), S(one)});
    Emit(D3DSIO_ADD, Dst(x, MX), {S(one), N(x, XXXX)});
    Emit(D3DSIO_MUL, Dst(x, MX), {S(x, XXXX), S(x, XXXX)});
    Emit(D3DSIO_ADD, Dst(x, MX), {S(one), N(x, XXXX)});
    const u32 w = TempAlloc();
    Emit(D3DSIO_ADD, Dst(w, MXY), {S(a, ZZZZ), S(c43, XXXX)});
    Emit(D3DSIO_ADD, Dst(w, MZW), {S(a, YYYY), S(c43, XXXX)});
    for (u32 k = 0; k < 4; ++k)
        Emit(D3DSIO_MUL, Dst(w, 1u << k), {S(w, Rep(k)), S(freq[k])});
    Emit(D3DSIO_MUL, Dst(w, MXY), {S(w), S(c44, ZZZZ)});
    Emit(D3DSIO_MUL, Dst(w, MZW), {S(w), S(c44, WWWW)});
    SmoothWave(w, MALL, false);
    Emit(D3DSIO_ADD, Dst(x, MY), {S(w, XXXX), S(w, YYYY)});
    Emit(D3DSIO_ADD, Dst(x, MZ), {S(w, ZZZZ), S(w, WWWW)});
    TempFree(w);
    const u32 l = TempAlloc();
    Emit(D3DSIO_MUL, Dst(l, MXY), {S(n), S(c44, XXXX)});
    Emit(D3DSIO_MUL, Dst(l, MXY), {S(l), S(v6, XXXX)});
    Emit(D3DSIO_MUL, Dst(l, MZ), {S(c44, YYYY), S(v6, ZZZZ)});
    Emit(D3DSIO_MUL, Dst(l, MXYZ), {S(l), S(x, XXXX)});
    Emit(D3DSIO_MAD, Dst(p, MXYZ), {S(l), S(x, Sw(1, 1, 2, 2)), S(p)});
    Emit(D3DSIO_DP3, Dst(x, MW), {S(p), S(p)});
    Emit(D3DSIO_RSQ, Dst(x, MW), {S(x, WWWW)});
    Emit(D3DSIO_RCP, Dst(x, MW), {S(x, WWWW)});
    Emit(D3DSIO_MUL, Dst(a, MX), {S(v6, WWWW), S(v6, WWWW)});
    Emit(D3DSIO_MAD, Dst(a, MX), {S(a, XXXX), S(a, XXXX), S(a, XXXX)});
    Emit(D3DSIO_MUL, Dst(a, MY), {S(v6, ZZZZ), S(l05)});
    Emit(D3DSIO_MAD, Dst(a, MX), {S(a, XXXX), S(a, YYYY), S(a, XXXX)});
    WorldToObject(l, S(g));
    Emit(D3DSIO_MAD, Dst(p, MXYZ), {S(a, XXXX), S(l), S(p)});
    Emit(D3DSIO_DP3, Dst(a, MY), {S(p), S(p)});
    Emit(D3DSIO_RSQ, Dst(a, MY), {S(a, YYYY)});
    Emit(D3DSIO_MUL, Dst(p, MXYZ), {S(p), S(a, YYYY)});
    Emit(D3DSIO_MUL, Dst(p, MXYZ), {S(p), S(x, WWWW)});
    TempFree(l), TempFree(x), TempFree(g), TempFree(a);
}

void CDxVsGen::GroundCover() {
    const u32 p = ObjectPos();
    const u32 c45 = ConstSlot(DX_CONST_WIND_BASE, 1), c46 = ConstSlot(DX_CONST_WIND_GUST, 1);
    const u32 c43 = ConstSlot(DX_CONST_ANIM_TIME, 1);
    u32 one, two, twoB, three;
    LiteralPair(1.0f, 2.0f, &one, &two);
    LiteralPair(2.0f, 3.0f, &twoB, &three);
    const u32 l05 = Literal(0.5f), l06 = Literal(0.6f), l001 = Literal(0.01f), l100 = Literal(100.0f);
    const u32 l01 = Literal(0.1f), l09 = Literal(0.9f);
    const u32 v6 = FragInput(6);
    const u32 a = TempAlloc();  // the origin
    if (!m_groundCoverMap || m_instanceData) {
        Origin(a);
    } else {
        Emit(D3DSIO_MOV, Dst(a, MXYZ), {S(FragInput(6 + m_sets), Sw(0, 1, 0, 0))});
    }
    const u32 b = TempAlloc();  // x phase, y bend weight
    Emit(D3DSIO_DP3, Dst(b, MX), {S(a), S(one)});
    Emit(D3DSIO_MUL, Dst(b, MX), {S(b, XXXX), S(l001)});
    Emit(D3DSIO_FRC, Dst(b, MX), {S(b, XXXX)});
    Emit(D3DSIO_MAD, Dst(b, MX), {S(b, XXXX), S(l100), S(v6, YYYY)});
    const u32 c = TempAlloc();
    u32 l136, l1712, l257, l2666;
    LiteralPair(1.36f, 1.712f, &l136, &l1712);
    LiteralPair(2.57f, 2.666f, &l257, &l2666);
    Emit(D3DSIO_MAD, Dst(c, MXYZ), {S(c43, XXXX), S(l06), S(b, XXXX)});
    Emit(D3DSIO_MAD, Dst(c, MY), {S(c, YYYY), S(l136), S(l1712)});
    Emit(D3DSIO_MAD, Dst(c, MZ), {S(c, ZZZZ), S(l257), S(l2666)});
    (void)l05;
    SmoothWave(c, MXYZ, true);
    const u32 d = TempAlloc();
    Emit(D3DSIO_MUL, Dst(d, MXY), {S(c, Sw(1, 2, 2, 2)), S(Literal(60.0f))});
    Emit(D3DSIO_MAD, Dst(c, MX), {S(c, XXXX), S(l01), S(l09)});
    const u32 e = TempAlloc();
    Emit(D3DSIO_MAD, Dst(e, MXYZ), {S(c46), S(c, XXXX), S(c45)});
    Emit(D3DSIO_MUL, Dst(b, MY), {S(c, XXXX), S(v6, WWWW)});
    Emit(D3DSIO_MUL, Dst(b, MY), {S(b, YYYY), S(b, YYYY)});
    Emit(D3DSIO_MAD, Dst(b, MY), {S(b, YYYY), S(b, YYYY), S(b, YYYY)});
    WorldToObject(c, S(e));
    Emit(D3DSIO_MAD, Dst(p, MXY), {S(b, YYYY), S(c), S(p)});
    TempFree(e);
    if (m_pointWinds)
        PointWinds(p, b);
    if (m_groundCoverMap) {
        const u32 c44 = ConstSlot(DX_CONST_ANIM_PARAMS, 1);
        if (!m_instanceData) {
            Emit(D3DSIO_ADD, Dst(a, MXY), {S(a), S(p)});
            Emit(D3DSIO_MUL, Dst(a, MXY), {S(a), S(l05)});
        } else {
            Emit(D3DSIO_MAD, Dst(a, MXY), {S(p), S(l05), S(a)});
        }
        Emit(D3DSIO_MUL, Dst(c, MXY), {S(a), S(c44, XXXX)});
        const u32 h = TempAlloc();
        Emit(D3DSIO_TEXLDL, Dst(h, MX), {S(c, Sw(0, 1, 0, 1)), S(FragOut(D3DSPR_SAMPLER, 3))});
        Emit(D3DSIO_MUL, Dst(d, MXY), {S(d), S(v6, WWWW)});
        Emit(D3DSIO_MUL, Dst(h, MX), {S(h, XXXX), S(Literal(3.0f))});
        Emit(D3DSIO_MAD, Dst(p, MXY), {S(h, XXXX), S(d), S(p)});
        TempFree(h);
    }
    TempFree(a), TempFree(b), TempFree(c), TempFree(d);
}

// P.xy += acc.xy * weight.y, acc summed over the point wind sources.
void CDxVsGen::PointWinds(u32 p, u32 weight) {
    const u32 zero = Literal(0.0f), one = Literal(1.0f);
    const u32 o = TempAlloc();
    TranslateToWorld(o, S(zero));
    const u32 acc = TempAlloc();
    Emit(D3DSIO_MOV, Dst(acc, MXYZ), {S(zero)});
    const u32 d = TempAlloc(), e = TempAlloc();
    for (u32 i = 0; i < m_pointWinds; ++i) {
        const u32 pos = ConstSlot(DX_CONST_POINT_WIND_POS + i, 1);
        const u32 par = ConstSlot(DX_CONST_POINT_WIND_PARAMS + i, 1);
        Emit(D3DSIO_ADD, Dst(d, MXYZ), {S(o), N(pos)});
        Emit(D3DSIO_DP3, Dst(d, MW), {S(d), S(d)});
        Emit(D3DSIO_RSQ, Dst(d, MW), {S(d, WWWW)});
        Emit(D3DSIO_RCP, Dst(d, MW), {S(d, WWWW)});
        WorldToObject(e, S(d));
        Normalize3(e);
        Emit(D3DSIO_ADD, Dst(d, MW), {S(par, XXXX), N(d, WWWW)});
        Emit(D3DSIO_MUL, Dst(d, MW), {S(d, WWWW), S(par, YYYY)});
        Emit(D3DSIO_MAX, Dst(d, MW), {S(d, WWWW), S(zero)});
        Emit(D3DSIO_MIN, Dst(d, MW), {S(d, WWWW), S(one)});
        Emit(D3DSIO_MUL, Dst(e, MXYZ), {S(e), S(d, WWWW)});
        Emit(D3DSIO_MUL, Dst(e, MXYZ), {S(e), S(par, ZZZZ)});
        Emit(D3DSIO_ADD, Dst(acc, MXYZ), {S(acc), S(e)});
    }
    Emit(D3DSIO_MAD, Dst(p, MXY), {S(acc), S(weight, YYYY), S(p)});
    TempFree(o), TempFree(acc), TempFree(d), TempFree(e);
}

void CDxVsGen::WaveForm() {
    const u32 c44 = ConstSlot(DX_CONST_ANIM_PARAMS, 1);
    const u32 p = ObjectPos();
    const u32 last = FragInput(6 + m_sets);
    u32 coord = last;
    u32 a = NONE, b = NONE;
    if (m_sets > 0 && m_sets - 1 < m_texTrans) {
        const u32 k = m_sets - 1;
        const u32 r0 = ConstSlot(DX_CONST_TEX_TRANSFORM + 2 * k, 1);
        const u32 r1 = ConstSlot(DX_CONST_TEX_TRANSFORM + 2 * k + 1, 1);
        const u32 one = Literal(1.0f);
        a = TempAlloc();
        b = TempAlloc();
        Emit(D3DSIO_MOV, Dst(a, MXY), {S(last)});
        Emit(D3DSIO_MOV, Dst(a, MZW), {S(one)});
        Emit(D3DSIO_DP4, Dst(b, MX), {S(a), S(r0)});
        Emit(D3DSIO_DP4, Dst(b, MY), {S(a), S(r1)});
        coord = b;
    }
    const u32 c = TempAlloc();
    Emit(D3DSIO_TEXLDL, Dst(c, MX), {S(coord, Sw(0, 1, 0, 1)), S(FragOut(D3DSPR_SAMPLER, 2))});
    const u32 d = TempAlloc();
    Emit(D3DSIO_MUL, Dst(d, MX), {S(c44, XXXX), S(FragInput(6), WWWW)});
    Emit(D3DSIO_MAD, Dst(p, MZ), {S(c, XXXX), S(d, XXXX), S(p, ZZZZ)});
    TempFree(c), TempFree(d);
    if (a != NONE)
        TempFree(a), TempFree(b);
}

void CDxVsGen::Billboard(u32 p) {
    const u32 view = ConstSlot(DX_CONST_VIEW, 3);
    u32 r[3];
    for (u32 k = 0; k < 3; ++k) {
        r[k] = TempAlloc();
        WorldToObject(r[k], S(view + k));
    }
    const u32 v = TempAlloc();
    Emit(D3DSIO_MOV, Dst(v, MXY), {S(FragInput(5 + m_sets))});
    Emit(D3DSIO_MOV, Dst(v, MZ), {S(FragInput(6 + m_sets), XXXX)});
    const u32 u = TempAlloc();
    Emit(D3DSIO_ADD, Dst(u, MXYZ), {S(p), N(v)});
    if (m_axial) {
        const u32 zero = Literal(0.0f);
        Emit(D3DSIO_MOV, Dst(r[2], MZ), {S(zero)});
        Normalize3(r[2]);
        Emit(D3DSIO_MOV, Dst(r[0], MZ), {S(zero)});
        Normalize3(r[0]);
        Emit(D3DSIO_MOV, Dst(r[1], MXYZ), {S(zero)});
        Emit(D3DSIO_MOV, Dst(r[1], MZ), {S(Literal(-1.0f))});
    }
    auto turn = [&](u32 dst, u32 src) {
        Emit(D3DSIO_MUL, Dst(dst, MXYZ), {N(src, XXXX), S(r[0])});
        Emit(D3DSIO_MAD, Dst(dst, MXYZ), {S(src, YYYY), S(r[2]), S(dst)});
        Emit(D3DSIO_MAD, Dst(dst, MXYZ), {N(src, ZZZZ), S(r[1]), S(dst)});
    };
    turn(p, u);
    struct Frame {
        u32* slot;
        u32 bits;
    } frames[3] = {{&m_temp.normal, D3DFVF_NORMAL | D3DFVF_TANGENT_FRAME},
                   {&m_temp.bitangent, D3DFVF_BITANGENT | D3DFVF_TANGENT_FRAME},
                   {&m_temp.tangent, D3DFVF_TANGENT | D3DFVF_TANGENT_FRAME}};
    for (const Frame& f : frames) {
        if (!(m_fvf & f.bits) || *f.slot == NONE)
            continue;
        if (*f.slot & FRAG_INPUT) {
            const u32 t = TempAlloc();
            Emit(D3DSIO_MOV, Dst(t, MALL), {S(*f.slot)});
            *f.slot = t;
        }
        turn(u, *f.slot);
        Emit(D3DSIO_MOV, Dst(*f.slot, MXYZ), {S(u)});
    }
    Emit(D3DSIO_ADD, Dst(p, MXYZ), {S(p), S(v)});
    for (u32 k = 0; k < 3; ++k)
        TempFree(r[k]);
    TempFree(v), TempFree(u);
}

// ---- [TEXCOORD] ----------------------------------------------------------------------------
Value CDxVsGen::Unhandled(u32 coordIndex, u32 space) {
    ++m_warnings;
    LogWrite(LOG_DEBUG, "Unhandled vector / space combination %u, %u.", coordIndex, space);
    return Value{Literal(0.0f), false};
}

Value CDxVsGen::FrameVector(u32 ci, u32 space) {
    switch (ci) {
    case TEXGEN_EYE_DIRECTION:
        if (space == TEXGEN_SPACE_WORLD)
            return {EyeDirWorld(), false};
        if (space == TEXGEN_SPACE_VIEW)
            return {EyeDirView(), false};
        if (space == TEXGEN_SPACE_TANGENT)
            return {ToTangent(EyeDirWorld(), &m_temp.eyeDirTangent), false};
        break;
    case TEXGEN_HALF_ANGLE:
        if (space == TEXGEN_SPACE_WORLD)
            return {HalfAngleWorld(), false};
        if (space == TEXGEN_SPACE_VIEW)
            return {HalfAngleView(), false};
        if (space == TEXGEN_SPACE_TANGENT)
            return {ToTangent(HalfAngleWorld(), &m_temp.halfAngleTangent), false};
        break;
    case TEXGEN_LIGHT_DIRECTION:
        if (space == TEXGEN_SPACE_OBJECT)
            return {LightDirObject(), false};
        if (space == TEXGEN_SPACE_WORLD)
            return {ConstSlot(DX_CONST_MAIN_LIGHT_DIR, 1), false};
        if (space == TEXGEN_SPACE_TANGENT) {
            if (m_temp.lightDirTangent == NONE && !HasTangentSource())
                return {ZeroTemp(&m_temp.lightDirTangent, MALL), false};
            if (m_temp.lightDirTangent == NONE) {
                const u32 s = LightDirObject();
                const u32 t = TempAlloc();
                Emit(D3DSIO_DP3, Dst(t, MX), {S(s), S(m_temp.tangent)});
                Emit(D3DSIO_DP3, Dst(t, MY), {S(s), S(m_temp.bitangent)});
                Emit(D3DSIO_DP3, Dst(t, MZ), {S(s), S(m_temp.normal)});
                Normalize3(t);
                m_temp.lightDirTangent = t;
            }
            return {m_temp.lightDirTangent, false};
        }
        break;
    case TEXGEN_NORMAL:
        if (space == TEXGEN_SPACE_OBJECT)
            return {m_temp.normal, false};
        if (space == TEXGEN_SPACE_TANGENT)
            return {TangentNormal(), false};
        if (space == TEXGEN_SPACE_VIEW)
            return {ViewNormal(), false};
        if (space == TEXGEN_SPACE_WORLD)
            return {WorldNormal(), false};
        break;
    case TEXGEN_POSITION:
        if (space <= TEXGEN_SPACE_TANGENT)
            return {ObjectPosRead(), false};
        if (space == TEXGEN_SPACE_VIEW)
            return {ViewPos(), false};
        if (space == TEXGEN_SPACE_WORLD)
            return {WorldPos(), false};
        if (space == TEXGEN_SPACE_CLIP && m_temp.clipPos != NONE)
            return {m_temp.clipPos, false};
        break;
    case TEXGEN_TANGENT:
        if (space == TEXGEN_SPACE_OBJECT)
            return {m_temp.tangent, false};
        if (space == TEXGEN_SPACE_WORLD)
            return {WorldFrameVector(m_temp.tangent, HasTangentSource(), &m_temp.worldTangent), false};
        break;
    case TEXGEN_BITANGENT:
        if (space == TEXGEN_SPACE_OBJECT)
            return {m_temp.bitangent, false};
        if (space == TEXGEN_SPACE_WORLD)
            return {WorldFrameVector(m_temp.bitangent, HasBitangentSource(), &m_temp.worldBitangent), false};
        break;
    case TEXGEN_DOWN:
        if (space == TEXGEN_SPACE_TANGENT)
            return {DownTangent(), false};
        if (space == TEXGEN_SPACE_WORLD) {
            const u32 t = TempAlloc();
            Emit(D3DSIO_MOV, Dst(t, MXY), {S(Literal(0.0f))});
            Emit(D3DSIO_MOV, Dst(t, MZ), {S(Literal(-1.0f))});
            return {t, true};
        }
        break;
    default:
        break;
    }
    return Unhandled(ci, space);
}

Value CDxVsGen::LightProjection() {
    const u32 t = TempAlloc();
    const u32 w = WorldPos();
    const u32 depth = ViewDepth();
    u32 k[4];
    for (u32 i = 0; i < 4; ++i)
        k[i] = ConstRegs(DX_NAMED_LIGHT_PROJECTION[i]);
    for (u32 i = 0; i < 3; ++i)
        Emit(D3DSIO_DP4, Dst(t, 1u << i), {S(w), S(k[i])});
    Emit(D3DSIO_MOV, Dst(t, MW), {S(depth, ZZZZ)});
    if (depth != m_temp.viewPos)
        TempFree(depth);
    return {t, true};
}

void CDxVsGen::TexCoordOutputs() {
    const bool packing = !(m_params & VS_GEN_FLAG_NO_TEXCOORD_PACKING);
    u32 packedCount = 0;
    if (packing)
        while (packedCount < m_texGenCount && (m_texGen[packedCount] & 31) <= 7)
            ++packedCount;
    u32 n = packing ? (packedCount + 1) / 2 : 0;
    u32 colour = 0;
    const u32 zero = Literal(0.0f);
    for (u32 i = 0; i < m_texGenCount && !m_refused; ++i) {
        const u32 e = m_texGen[i];
        const u32 ci = e & 31;
        const u32 space = (e >> TEXGEN_SPACE_SHIFT) & 7;
        if (e == TEXGEN_EMPTY) {
            Emit(D3DSIO_MOV, Dst(TexOut(i), MXY), {S(zero)});
            ++n;
            continue;
        }
        if (ci == TEXGEN_SKIP)
            continue;
        u32 mask = (e & TEXGEN_FLAG_XYZW) ? MALL : ((ci >= 8 && ci <= 15) || (e & TEXGEN_FLAG_XYZ)) ? MXYZ : MXY;
        bool wReplaced = false;
        Value r{zero, false};
        if (ci <= 7) {
            if (ci < m_sets) {
                r = {FragInput(7 + ci), false};
            } else if (m_sets > 0) {
                r = {FragInput(7), false};
            } else {
                const u32 t = TempAlloc();
                Emit(D3DSIO_MOV, Dst(t, MALL), {S(zero)});
                r = {t, true};
            }
        } else if (ci <= 15) {
            const u32 before = m_warnings;
            r = FrameVector(ci, space);
            const bool handled = m_warnings == before;
            if (handled && space == TEXGEN_SPACE_WORLD && (e & (TEXGEN_FLAG_EYE_IN_W | TEXGEN_FLAG_DISTANCE_IN_W))) {
                // The w goes into a copy: the vector may be a named temporary or a constant.
                u32 wSource = NONE;
                u32 wSwizzle = 0;
                if (e & TEXGEN_FLAG_EYE_IN_W) {
                    if (ci == TEXGEN_NORMAL)
                        wSource = EyeDirWorld(), wSwizzle = ZZZZ;
                    else if (ci == TEXGEN_TANGENT)
                        wSource = EyeDirWorld(), wSwizzle = XXXX;
                    else if (ci == TEXGEN_BITANGENT)
                        wSource = EyeDirWorld(), wSwizzle = YYYY;
                    else
                        Unhandled(ci, space);
                } else {
                    wSource = EyeVector(), wSwizzle = XXXX;
                }
                if (wSource != NONE) {
                    const u32 t = TempAlloc();
                    Emit(D3DSIO_MOV, Dst(t, MXYZ), {S(r.frag)});
                    Emit(D3DSIO_MOV, Dst(t, MW), {S(wSource, wSwizzle)});
                    FreeIfScratch(r);
                    r = {t, true};
                    wReplaced = true;
                    mask = MALL;
                }
            }
        } else {
            switch (ci) {
            case TEXGEN_INSTANCE_COLOR:
                r = {m_temp.instanceColor != NONE ? m_temp.instanceColor : ConstSlot(DX_CONST_INSTANCE_COLOR, 1), false};
                break;
            case TEXGEN_EYE_VECTOR:
                r = {EyeVector(), false};
                break;
            case TEXGEN_NONE:
                continue;
            case TEXGEN_SH_BLUE:
            case TEXGEN_SH_GREEN:
            case TEXGEN_SH_RED:
                SphericalHarmonics();
                r = {m_temp.sh[ci - TEXGEN_SH_BLUE], false};
                break;
            case TEXGEN_CLIP_Z: {
                // Every component carries z: a device refuses reads of unwritten components.
                const u32 t = TempAlloc();
                Emit(D3DSIO_MOV, Dst(t, MALL), {S(m_temp.clipPos, ZZZZ)});
                r = {t, true};
                break;
            }
            case TEXGEN_DISTANCE_BANDS:
                r = DistanceBands();
                break;
            case TEXGEN_VERTEX_COLOR:
                if (m_fvf & D3DFVF_DIFFUSE) {
                    r = {FragInput(6), false};
                } else {
                    ++m_warnings;
                    LogWrite(LOG_DEBUG, "Material expected vertex color but it's missing.");
                    r = {zero, false};
                }
                break;
            case TEXGEN_HAZE:
                r = Haze();
                break;
            case TEXGEN_LIGHTING_WRAP:
                r = DirectLighting(true);
                break;
            case 28:
            case 29:
                r = DirectLighting(false);
                break;
            case TEXGEN_LIGHT_PROJECTION:
                r = LightProjection();
                mask = MALL;
                break;
            case TEXGEN_DEPTH: {
                const u32 t = TempAlloc();
                Emit(D3DSIO_RCP, Dst(t, MY), {S(m_temp.clipPos, WWWW)});
                Emit(D3DSIO_MUL, Dst(t, MX), {S(m_temp.clipPos, ZZZZ), S(t, YYYY)});
                r = {t, true};
                break;
            }
            default:
                break;
            }
        }
        if (m_refused)
            return;
        if ((e & TEXGEN_FLAG_REFLECT) && space <= TEXGEN_SPACE_WORLD) {
            const u32 m = space == TEXGEN_SPACE_OBJECT ? m_temp.normal
                          : space == TEXGEN_SPACE_TANGENT ? TangentNormal()
                          : space == TEXGEN_SPACE_VIEW    ? ViewNormal()
                                                          : WorldNormal();
            const u32 t2 = TempAlloc();
            Emit(D3DSIO_DP3, Dst(t2, MALL), {N(r.frag), S(m)});
            Emit(D3DSIO_ADD, Dst(t2, MALL), {S(t2), S(t2)});
            Emit(D3DSIO_MAD, Dst(t2, MXYZ), {N(t2), S(m), N(r.frag)});
            FreeIfScratch(r);
            r = {t2, true};
        }
        if (e & TEXGEN_FLAG_SPHERE_MAP) {
            const u32 half = Literal(0.5f);
            const u32 s = TempAlloc();
            Emit(D3DSIO_MAD, Dst(s, MX), {S(r.frag, XXXX), S(half), S(half)});
            Emit(D3DSIO_MAD, Dst(s, MY), {N(r.frag, YYYY), S(half), S(half)});
            FreeIfScratch(r);
            r = {s, true};
            if (!(e & TEXGEN_FLAG_XYZW) && !wReplaced)
                mask = MXY;
        }
        if (ci < m_sets && ci < m_texTrans) {
            const u32 r0 = ConstSlot(DX_CONST_TEX_TRANSFORM + 2 * ci, 1);
            const u32 r1 = ConstSlot(DX_CONST_TEX_TRANSFORM + 2 * ci + 1, 1);
            const u32 one = Literal(1.0f);
            const u32 a = TempAlloc();
            const u32 d = TempAlloc();
            Emit(D3DSIO_MOV, Dst(a, MXY), {S(r.frag)});
            Emit(D3DSIO_MOV, Dst(a, MZW), {S(one)});
            Emit(D3DSIO_DP4, Dst(d, MX), {S(a), S(r0)});
            Emit(D3DSIO_DP4, Dst(d, MY), {S(a), S(r1)});
            FreeIfScratch(r);
            TempFree(a);
            r = {d, true};
        }
        if (e & TEXGEN_FLAG_COLOR_OUTPUT) {
            const u32 out = m_version >= 0x300 ? FragOut(D3DSPR_OUTPUT, m_colorBase + colour)
                                               : FragOut(D3DSPR_ATTROUT, colour);
            Emit(D3DSIO_MOV, Dst(out, MALL), {S(r.frag)});
            ++colour;
        } else if (packing && ci < 8) {
            const u32 reg = e >> TEXGEN_PACK_REG_SHIFT;
            Emit(D3DSIO_MOV, Dst(TexOut(reg), (e & TEXGEN_FLAG_PACK_HIGH) ? MZW : MXY), {S(r.frag, Sw(0, 1, 0, 1))});
        } else {
            Emit(D3DSIO_MOV, Dst(TexOut(n), mask), {S(r.frag)});
            ++n;
        }
        FreeIfScratch(r);
    }
}

// ---- generation ----------------------------------------------------------------------------
void CDxVsGen::Generate() {
    m_output->push_back(m_version >= 0x300 ? 0xFFFE0300u : 0xFFFE0200u);
    m_headerCount = 1;
    DeclareInputs();
    if (m_version >= 0x300 && !m_refused)
        DeclareOutputs();
    if (m_refused)
        return;
    MatrixSetup();
    if (m_texGenCount || m_groundCover || m_vegetation)
        TangentFrame();
    MissingFrameDefaults();
    if (!m_singleIndex) {
        if (m_groundCover)
            GroundCover();
        else if (m_vegetation)
            Vegetation();
        else if (m_waveForm)
            WaveForm();
    }
    bool clipTemp = m_constantW;
    for (u32 i = 0; i < m_texGenCount; ++i) {
        const u32 e = m_texGen[i];
        const u32 ci = e & 31;
        const u32 space = (e >> TEXGEN_SPACE_SHIFT) & 7;
        if (e != TEXGEN_EMPTY &&
            (ci == TEXGEN_DEPTH || ci == TEXGEN_CLIP_Z || (ci == TEXGEN_POSITION && space == TEXGEN_SPACE_CLIP)))
            clipTemp = true;
    }
    PositionOutput(clipTemp);
    if (m_texGenCount)
        TexCoordOutputs();
    m_output->push_back(D3DVS_END);
    if (!m_refused)
        Finalize();
}

// ---- [FINALIZE] ----------------------------------------------------------------------------
void CDxVsGen::Finalize() {
    while ((m_pairs.size() + m_singles.size()) % 4)
        m_singles.push_back(0.0f);
    const u32 base = m_constRegIndex;
    const u32 literalRegs = u32(m_pairs.size() + m_singles.size()) / 4;
    m_constRegIndex += literalRegs;
    if (m_constRegIndex > LITERAL_SINGLE_BASE || (m_paletteUsed && m_constRegIndex > SHADER_MAX_VS_CONST)) {
        Refuse("literal registers reach the bone palette");
        return;
    }
    std::vector<u32>& out = *m_output;
    const u32 pairsCount = u32(m_pairs.size());
    for (u32& t : out) {
        if (!(t & 0x80000000u) || RegType(t) != D3DSPR_CONST)
            continue;
        const u32 r = t & D3DSP_REGNUM_MASK;
        if (r < LITERAL_SINGLE_BASE)
            continue;
        const u32 i = r >= LITERAL_PAIR_BASE ? r - LITERAL_PAIR_BASE : pairsCount + (r - LITERAL_SINGLE_BASE);
        t = 0x80000000u | FragConst(base + i / 4) | (Rep(i % 4) << 16) | (t & D3DSP_SRCMOD_MASK);
    }

    // Live ranges of the temporaries after the header.
    constexpr u32 kRegs = 64;
    u32 first[kRegs] = {}, last[kRegs] = {};
    auto isTemp = [](u32 t) {
        return (t & 0x80000000u) && RegType(t) == D3DSPR_TEMP && (t & D3DSP_REGNUM_MASK) < kRegs;
    };
    for (u32 i = m_headerCount; i < out.size(); ++i) {
        if (!isTemp(out[i]))
            continue;
        const u32 r = out[i] & D3DSP_REGNUM_MASK;
        if (!first[r])
            first[r] = i;
        last[r] = i;
    }
    u32 map[kRegs];
    for (u32 i = 0; i < kRegs; ++i)
        map[i] = i;
    for (u32 a = 0; a < 32; ++a) {
        if (!first[a])
            continue;
        u32 best = NONE, bestGap = NONE;
        for (u32 b = a + 1; b < kRegs; ++b) {
            if (!first[b] || first[b] <= last[a])
                continue;
            const u32 gap = last[b] - first[a];
            if (gap < bestGap)
                best = b, bestGap = gap;
        }
        if (best == NONE)
            continue;
        last[a] = last[best];
        first[best] = last[best] = 0;
        map[best] = a;
    }
    // Folded chains: a register mapped onto one that was itself folded ends at the lowest.
    for (u32 i = 0; i < kRegs; ++i)
        while (map[map[i]] != map[i])
            map[i] = map[map[i]];
    for (u32 i = m_headerCount; i < out.size(); ++i) {
        if (!isTemp(out[i]))
            continue;
        const u32 r = out[i] & D3DSP_REGNUM_MASK;
        if (map[r] >= 32) {
            LogWriteThrottled(LOG_PERF, __FILE__, __LINE__, "VS generator temp register overflow");
            continue;
        }
        out[i] = (out[i] & ~D3DSP_REGNUM_MASK) | map[r];
    }

    // One def per literal register right after the version token: pairs first, then singles.
    std::vector<u32> defs;
    defs.reserve(literalRegs * 6);
    u32 floatIndex = 0;
    auto floatAt = [&](u32 i) { return i < pairsCount ? m_pairs[i] : m_singles[i - pairsCount]; };
    for (u32 k = 0; k < literalRegs; ++k) {
        defs.push_back(D3DSIO_DEF | (5u << D3DSI_INSTLENGTH_SHIFT));
        defs.push_back(Dst(FragConst(base + k), MALL));
        for (u32 c = 0; c < 4; ++c)
            defs.push_back(std::bit_cast<u32>(floatAt(floatIndex++)));
    }
    ASSERT_TEXT(floatIndex % 4 == 0, "floatIndex % 4 == 0");
    out.insert(out.begin() + 1, defs.begin(), defs.end());
}

}  // namespace

u32 IDxVsGenerate(std::vector<u32>* output, std::vector<u32>* constList, u32 vsGenParams, u32 vertexFormat,
                  u32 texGenCount, const u32* texGen, u32 boneCount, u32 fileId, u32 vsVersion) {
    ASSERT(output && constList);
    ASSERT(output->empty() && constList->empty());
    if (texGenCount > VS_GEN_TEXGEN_MAX) {
        LogWrite(LOG_ERROR, "Vertex shader key with %u texture-coordinate outputs refused", texGenCount);
        return 0;
    }
    CDxVsGen gen(output, constList, vsGenParams, vertexFormat, texGenCount, texGen, boneCount, fileId, vsVersion);
    gen.Generate();
    if (gen.Refused()) {
        output->clear();
        constList->clear();
    }
    output->shrink_to_fit();
    return gen.Warnings();
}
