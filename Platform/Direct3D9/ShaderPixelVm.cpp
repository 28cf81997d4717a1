// The pixel program interpreter: every instruction runs on the four lanes of a quad before the
// next one starts, so dsx, dsy and the texture level of detail see their neighbours' values.
#include "Platform/Direct3D9/Shader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

const f32 s_unitPixel[4] = {0, 0, 0, 1};

inline f32 SaturatePixel(f32 v) {
    return v > 0 ? (v < 1 ? v : 1) : 0;
}

}  // namespace

void CShPixelVm::Bind(const ShProgram& program, const f32 (*constants)[4], u32 constantCount,
                      IShPixelSampler* sampler) {
    m_program = &program;
    m_sampler = sampler;
    m_constants.assign(constantCount, nullptr);
    for (u32 i = 0; i < constantCount; ++i)
        m_constants[i] = constants ? constants[i] : m_zero;
    for (const ShDef& d : program.defs)
        if (d.index < constantCount)
            m_constants[d.index] = d.value;
    m_tempCount = 0;
    for (const ShInstr& in : program.code) {
        if (in.hasDest && in.dest.type == D3DSPR_TEMP)
            m_tempCount = std::max<u32>(m_tempCount, std::min<u32>(in.dest.index, 31) + 1);
        for (u32 i = 0; i < in.sourceCount && i < 4; ++i)
            if (in.source[i].type == D3DSPR_TEMP)
                m_tempCount = std::max<u32>(m_tempCount, std::min<u32>(in.source[i].index, 31) + 1);
    }
    // ps_2_0 reads colours from v0-v1; ps_3_0 reads whatever its declarations name.
    for (u32 i = 0; i < 16; ++i)
        m_inputSlot[i] = u8(program.major >= 3 ? SH_PS_SLOTS : (i < 2 ? 8 + i : SH_PS_SLOTS));
    if (program.major >= 3)
        for (const ShDecl& d : program.decls) {
            if (d.type != D3DSPR_INPUT || d.index >= 16)
                continue;
            if (d.usage == D3DDECLUSAGE_TEXCOORD && d.usageIndex < 8)
                m_inputSlot[d.index] = d.usageIndex;
            else if (d.usage == D3DDECLUSAGE_COLOR && d.usageIndex < 2)
                m_inputSlot[d.index] = u8(8 + d.usageIndex);
        }
}

void CShPixelVm::RunQuad(ShPixelQuad& q) {
    for (auto& lane : m_temps)
        std::memset(lane, 0, sizeof lane[0] * m_tempCount);
    for (u32 lane = 0; lane < 4; ++lane) {
        for (u32 t = 0; t < 4; ++t)
            std::memcpy(q.colour[lane][t], s_unitPixel, 16);
        q.depth[lane] = 0;
    }
    q.depthWritten = false;
    q.killed = 0;
    std::memset(m_pred, 0, sizeof m_pred);
    const u32 constantCount = u32(m_constants.size());

    // Swizzle and source modifier of a register's value.
    auto finish = [](const ShOperand& o, const f32* reg, f32 out[4]) {
        const u32 sw = o.swizzle;
        f32 v[4] = {reg[sw & 3], reg[(sw >> 2) & 3], reg[(sw >> 4) & 3], reg[(sw >> 6) & 3]};
        switch (o.modifier) {
        case 1:
            for (f32& x : v)
                x = -x;
            break;
        case 11:
            for (f32& x : v)
                x = std::fabs(x);
            break;
        case 12:
            for (f32& x : v)
                x = -std::fabs(x);
            break;
        default:
            break;
        }
        std::memcpy(out, v, 16);
    };
    auto fetch = [&](const ShOperand& o, u32 lane, u32 k, f32 out[4]) {
        const f32* reg = s_unitPixel;
        f32 misc[4];
        switch (o.type) {
        case D3DSPR_TEMP:
            reg = m_temps[lane][o.index < 32 ? o.index : 0];
            break;
        case D3DSPR_INPUT: {
            const u32 slot = o.index < 16 ? m_inputSlot[o.index] : SH_PS_SLOTS;
            reg = slot < SH_PS_SLOTS ? q.inputs[lane][slot] : s_unitPixel;
            break;
        }
        case D3DSPR_TEXTURE:
            reg = o.index < 8 ? q.inputs[lane][o.index] : s_unitPixel;
            break;
        case D3DSPR_CONST: {
            const u64 index = u64(o.index) + k;
            reg = index < constantCount ? m_constants[index] : m_zero;
            break;
        }
        case D3DSPR_MISCTYPE:
            if (o.index == 0) {
                reg = q.position[lane];
            } else {
                misc[0] = misc[1] = misc[2] = misc[3] = q.face;
                reg = misc;
            }
            break;
        default:
            break;
        }
        finish(o, reg, out);
    };
    // All four lanes of a source: a constant is read once, temporaries and inputs without the
    // per-lane dispatch.
    auto fetch4 = [&](const ShOperand& o, f32 (*out)[4]) {
        switch (o.type) {
        case D3DSPR_CONST:
            fetch(o, 0, 0, out[0]);
            std::memcpy(out[1], out[0], 16);
            std::memcpy(out[2], out[0], 16);
            std::memcpy(out[3], out[0], 16);
            return;
        case D3DSPR_TEMP: {
            const u32 index = o.index < 32 ? o.index : 0;
            for (u32 lane = 0; lane < 4; ++lane)
                finish(o, m_temps[lane][index], out[lane]);
            return;
        }
        case D3DSPR_INPUT: {
            const u32 slot = o.index < 16 ? m_inputSlot[o.index] : SH_PS_SLOTS;
            for (u32 lane = 0; lane < 4; ++lane)
                finish(o, slot < SH_PS_SLOTS ? q.inputs[lane][slot] : s_unitPixel, out[lane]);
            return;
        }
        default:
            for (u32 lane = 0; lane < 4; ++lane)
                fetch(o, lane, 0, out[lane]);
            return;
        }
    };

    auto write = [&](const ShInstr& in, u32 lane, const f32 value[4]) {
        const ShOperand& d = in.dest;
        const u32 mask = ShPredicateMask(in, m_pred[lane]);
        f32* reg = nullptr;
        switch (d.type) {
        case D3DSPR_TEMP:
            reg = m_temps[lane][d.index < 32 ? d.index : 0];
            break;
        case D3DSPR_COLOROUT:
            reg = q.colour[lane][d.index < 4 ? d.index : 0];
            break;
        case D3DSPR_DEPTHOUT:
            if (!(mask & 1))
                return;
            q.depth[lane] = in.saturate ? SaturatePixel(value[0]) : value[0];
            q.depthWritten = true;
            return;
        default:
            return;
        }
        for (u32 c = 0; c < 4; ++c)
            if (mask & (1u << c))
                reg[c] = in.saturate ? SaturatePixel(value[c]) : value[c];
    };

    f32 a[4][4], b[4][4], c[4][4], e[4][4], r[4][4];
    for (const ShInstr& in : m_program->code) {
        const u32 n = in.sourceCount;
        const bool matrix = in.opcode >= D3DSIO_M4x4 && in.opcode <= D3DSIO_M3x2;
        const bool texture = in.opcode == D3DSIO_TEX || in.opcode == D3DSIO_TEXLDL || in.opcode == D3DSIO_TEXLDD;
        if (n > 0)
            fetch4(in.source[0], a);
        if (n > 1 && !matrix && !texture)
            fetch4(in.source[1], b);
        if (n > 2 && in.opcode != D3DSIO_SINCOS)
            fetch4(in.source[2], c);
        if (n > 3)
            fetch4(in.source[3], e);
        switch (in.opcode) {
        case D3DSIO_TEXKILL:
            for (u32 lane = 0; lane < 4; ++lane) {
                f32 v[4];
                ShOperand o = in.dest;
                o.swizzle = 0xE4;
                o.modifier = 0;
                fetch(o, lane, 0, v);
                if (v[0] < 0 || v[1] < 0 || v[2] < 0)
                    q.killed |= 1u << lane;
            }
            continue;
        case D3DSIO_SETP:
            for (u32 lane = 0; lane < 4; ++lane) {
                const u32 mask = ShPredicateMask(in, m_pred[lane]);
                for (u32 i = 0; i < 4; ++i)
                    if (mask & (1u << i))
                        m_pred[lane][i] = ShCompare(in.control, a[lane][i], b[lane][i]);
            }
            continue;
        case D3DSIO_DSX:
            for (u32 lane = 0; lane < 4; ++lane) {
                const u32 row = lane & 2;
                for (u32 i = 0; i < 4; ++i)
                    r[lane][i] = a[row + 1][i] - a[row][i];
            }
            break;
        case D3DSIO_DSY:
            for (u32 lane = 0; lane < 4; ++lane) {
                const u32 column = lane & 1;
                for (u32 i = 0; i < 4; ++i)
                    r[lane][i] = a[column + 2][i] - a[column][i];
            }
            break;
        case D3DSIO_TEX:
        case D3DSIO_TEXLDL:
        case D3DSIO_TEXLDD: {
            f32 texels[4][4];
            for (auto& t : texels)
                std::memcpy(t, s_unitPixel, 16);
            texels[0][3] = texels[1][3] = texels[2][3] = texels[3][3] = 1;
            if (m_sampler && in.opcode == D3DSIO_TEXLDD) {
                // The given derivatives in place of the quad's: each lane samples a quad of its
                // own whose column and row steps are dsx (src2) and dsy (src3).
                for (u32 lane = 0; lane < 4; ++lane) {
                    f32 coords[4][4], out[4][4];
                    for (u32 i = 0; i < 4; ++i) {
                        coords[0][i] = a[lane][i];
                        coords[1][i] = a[lane][i] + c[lane][i];
                        coords[2][i] = a[lane][i] + e[lane][i];
                        coords[3][i] = coords[1][i] + e[lane][i];
                    }
                    m_sampler->SampleQuad(in.source[1].index, coords, 0, false, out);
                    std::memcpy(texels[lane], out[0], 16);
                }
            } else if (m_sampler) {
                m_sampler->SampleQuad(in.source[1].index, a, in.control, in.opcode == D3DSIO_TEXLDL, texels);
            }
            const u32 sw = in.source[1].swizzle;
            for (u32 lane = 0; lane < 4; ++lane) {
                r[lane][0] = texels[lane][sw & 3];
                r[lane][1] = texels[lane][(sw >> 2) & 3];
                r[lane][2] = texels[lane][(sw >> 4) & 3];
                r[lane][3] = texels[lane][(sw >> 6) & 3];
            }
            break;
        }
        case D3DSIO_M4x4:
        case D3DSIO_M4x3:
        case D3DSIO_M3x4:
        case D3DSIO_M3x3:
        case D3DSIO_M3x2: {
            const ShMatrixShape shape = ShMatrixShapeOf(in.opcode);
            for (u32 lane = 0; lane < 4; ++lane) {
                r[lane][0] = r[lane][1] = r[lane][2] = r[lane][3] = 0;
                for (u32 k = 0; k < shape.rows; ++k) {
                    f32 row[4];
                    fetch(in.source[1], lane, k, row);
                    r[lane][k] = ShMatrixRow(shape, a[lane], row);
                }
            }
            break;
        }
        default: {
            bool known = true;
            for (u32 lane = 0; lane < 4 && known; ++lane)
                known = ShEvalAlu(in.opcode, a[lane], b[lane], c[lane], r[lane]);
            if (!known)
                continue;  // nop and what a pixel program cannot hold
            break;
        }
        }
        if (in.hasDest)
            for (u32 lane = 0; lane < 4; ++lane)
                write(in, lane, r[lane]);
    }
}
