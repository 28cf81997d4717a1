// The vertex program interpreter. Arithmetic follows the published pseudocode of each
// instruction; transcendental functions are our own (double-precision series rounded to float),
// so results are the same bytes on every machine.
#include "Platform/Direct3D9/Shader.h"

#include <cfloat>
#include <cmath>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// exp2, log2, sin, cos
// ---------------------------------------------------------------------------------------------
namespace {

constexpr f64 LN2 = 0.693147180559945309417232121458;
constexpr f64 TWO_PI = 6.283185307179586476925286766559;

f64 Scale2(f64 value, i32 exponent) {
    // value * 2^exponent by steps that stay within the double range.
    while (exponent > 1000) {
        value *= 0x1p1000;
        exponent -= 1000;
    }
    while (exponent < -1000) {
        value *= 0x1p-1000;
        exponent += 1000;
    }
    u64 bits = u64(i64(exponent) + 1023) << 52;
    f64 factor;
    std::memcpy(&factor, &bits, 8);
    return value * factor;
}

f64 Exp2Double(f64 x) {
    const f64 n = std::floor(x);
    const f64 f = (x - n) * LN2;  // e^f with f in [0, ln 2)
    f64 term = 1, sum = 1;
    for (u32 k = 1; k < 20; ++k) {
        term *= f / k;
        sum += term;
    }
    return Scale2(sum, i32(n));
}

f64 Log2Double(f64 x) {
    // x = m * 2^e, m in [1, 2); ln m = 2 atanh((m - 1) / (m + 1)).
    u64 bits;
    std::memcpy(&bits, &x, 8);
    i32 e = i32((bits >> 52) & 0x7FF);
    if (e == 0) {  // subnormal: normalise first
        x *= 0x1p64;
        std::memcpy(&bits, &x, 8);
        e = i32((bits >> 52) & 0x7FF) - 64;
    }
    e -= 1023;
    bits = (bits & 0x000FFFFFFFFFFFFFull) | (u64(1023) << 52);
    f64 m;
    std::memcpy(&m, &bits, 8);
    const f64 s = (m - 1) / (m + 1), s2 = s * s;
    f64 term = s, sum = 0;
    for (u32 k = 1; k < 60; k += 2) {
        sum += term / k;
        term *= s2;
    }
    return e + 2 * sum / LN2;
}

f64 SinDouble(f64 x) {
    f64 r = x - TWO_PI * std::floor(x / TWO_PI + 0.5);  // [-pi, pi]
    f64 term = r, sum = r;
    for (u32 k = 1; k < 14; ++k) {
        term *= -r * r / ((2 * k) * (2 * k + 1));
        sum += term;
    }
    return sum;
}

f64 CosDouble(f64 x) {
    f64 r = x - TWO_PI * std::floor(x / TWO_PI + 0.5);
    f64 term = 1, sum = 1;
    for (u32 k = 1; k < 14; ++k) {
        term *= -r * r / ((2 * k - 1) * (2 * k));
        sum += term;
    }
    return sum;
}

}  // namespace

f32 ShExp2(f32 x) {
    if (x != x)
        return x;
    if (x >= 128.0f)
        return HUGE_VALF;
    if (x < -160.0f)
        return 0.0f;
    return f32(Exp2Double(x));
}

f32 ShLog2(f32 x) {
    if (x != x || x < 0)
        return NAN;
    if (x == 0)
        return -FLT_MAX;
    if (x == HUGE_VALF)
        return x;
    return f32(Log2Double(x));
}

// ---------------------------------------------------------------------------------------------
// The interpreter
// ---------------------------------------------------------------------------------------------
namespace {

inline f32 Saturate(f32 v) {
    return v > 0 ? (v < 1 ? v : 1) : 0;
}

inline f32 Rcp(f32 v) {
    if (v == 1.0f)
        return 1.0f;
    if (v == 0.0f)
        return FLT_MAX;
    return 1.0f / v;
}

inline f32 Rsq(f32 v) {
    v = std::fabs(v);
    if (v == 1.0f)
        return 1.0f;
    if (v == 0.0f)
        return FLT_MAX;
    return 1.0f / std::sqrt(v);
}

inline f32 Pow(f32 base, f32 exponent) {
    return ShExp2(exponent * ShLog2(std::fabs(base)));
}

inline f32 Dot3(const f32* a, const f32* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

inline f32 Dot4(const f32* a, const f32* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

const f32 s_unit[4] = {0, 0, 0, 1};

}  // namespace

// Arithmetic shared by the vertex and pixel interpreters: sources in, result out.
ShMatrixShape ShMatrixShapeOf(u32 opcode) {
    const u32 rows = opcode == D3DSIO_M4x4 || opcode == D3DSIO_M3x4 ? 4
                     : opcode == D3DSIO_M3x2                        ? 2
                                                                    : 3;
    return {rows, opcode == D3DSIO_M4x4 || opcode == D3DSIO_M4x3};
}

f32 ShMatrixRow(const ShMatrixShape& shape, const f32 v[4], const f32 row[4]) {
    return shape.four ? Dot4(v, row) : Dot3(v, row);
}

bool ShEvalAlu(u32 opcode, const f32 a[4], const f32 b[4], const f32 c[4], f32 r[4]) {
    switch (opcode) {
    case D3DSIO_MOV:
    case D3DSIO_ABS:
        for (u32 i = 0; i < 4; ++i)
            r[i] = opcode == D3DSIO_ABS ? std::fabs(a[i]) : a[i];
        break;
    case D3DSIO_ADD:
        for (u32 i = 0; i < 4; ++i)
            r[i] = a[i] + b[i];
        break;
    case D3DSIO_SUB:
        for (u32 i = 0; i < 4; ++i)
            r[i] = a[i] - b[i];
        break;
    case D3DSIO_MUL:
        for (u32 i = 0; i < 4; ++i)
            r[i] = a[i] * b[i];
        break;
    case D3DSIO_MAD:
        for (u32 i = 0; i < 4; ++i)
            r[i] = a[i] * b[i] + c[i];
        break;
    case D3DSIO_RCP:
        r[0] = r[1] = r[2] = r[3] = Rcp(a[3]);
        break;
    case D3DSIO_RSQ:
        r[0] = r[1] = r[2] = r[3] = Rsq(a[3]);
        break;
    case D3DSIO_DP3:
        r[0] = r[1] = r[2] = r[3] = Dot3(a, b);
        break;
    case D3DSIO_DP4:
        r[0] = r[1] = r[2] = r[3] = Dot4(a, b);
        break;
    case D3DSIO_MIN:
        for (u32 i = 0; i < 4; ++i)
            r[i] = a[i] < b[i] ? a[i] : b[i];
        break;
    case D3DSIO_MAX:
        for (u32 i = 0; i < 4; ++i)
            r[i] = a[i] >= b[i] ? a[i] : b[i];
        break;
    case D3DSIO_SLT:
        for (u32 i = 0; i < 4; ++i)
            r[i] = a[i] < b[i] ? 1.0f : 0.0f;
        break;
    case D3DSIO_SGE:
        for (u32 i = 0; i < 4; ++i)
            r[i] = a[i] >= b[i] ? 1.0f : 0.0f;
        break;
    case D3DSIO_EXP:
    case D3DSIO_EXPP:  // shader model 2 and 3: 2^x in every component, precision at least 10 bits
        r[0] = r[1] = r[2] = r[3] = ShExp2(a[3]);
        break;
    case D3DSIO_LOG:
    case D3DSIO_LOGP:
        r[0] = r[1] = r[2] = r[3] = ShLog2(std::fabs(a[3]));
        break;
    case D3DSIO_LIT: {
        r[0] = 1.0f;
        r[1] = 0.0f;
        r[2] = 0.0f;
        r[3] = 1.0f;
        f32 power = a[3];
        const f32 maxPower = 127.9961f;
        power = power < -maxPower ? -maxPower : (power > maxPower ? maxPower : power);
        if (a[0] > 0) {
            r[1] = a[0];
            if (a[1] > 0)
                r[2] = Pow(a[1], power);
        }
        break;
    }
    case D3DSIO_DST:
        r[0] = 1.0f;
        r[1] = a[1] * b[1];
        r[2] = a[2];
        r[3] = b[3];
        break;
    case D3DSIO_LRP:
        for (u32 i = 0; i < 4; ++i)
            r[i] = a[i] * (b[i] - c[i]) + c[i];
        break;
    case D3DSIO_FRC:
        for (u32 i = 0; i < 4; ++i)
            r[i] = a[i] - std::floor(a[i]);
        break;
    case D3DSIO_POW:
        r[0] = r[1] = r[2] = r[3] = Pow(a[3], b[3]);
        break;
    case D3DSIO_CRS:
        r[0] = a[1] * b[2] - a[2] * b[1];
        r[1] = a[2] * b[0] - a[0] * b[2];
        r[2] = a[0] * b[1] - a[1] * b[0];
        r[3] = 0;
        break;
    case D3DSIO_SGN:
        for (u32 i = 0; i < 4; ++i)
            r[i] = a[i] < 0 ? -1.0f : (a[i] == 0 ? 0.0f : 1.0f);
        break;
    case D3DSIO_NRM: {
        const f32 f = Rsq(Dot3(a, a));
        for (u32 i = 0; i < 4; ++i)
            r[i] = a[i] * f;
        break;
    }
    case D3DSIO_SINCOS:
        r[0] = f32(CosDouble(a[3]));
        r[1] = f32(SinDouble(a[3]));
        r[2] = 0;
        r[3] = 0;
        break;
    case D3DSIO_CMP:
        for (u32 i = 0; i < 4; ++i)
            r[i] = a[i] >= 0 ? b[i] : c[i];
        break;
    case D3DSIO_DP2ADD:
        r[0] = r[1] = r[2] = r[3] = a[0] * b[0] + a[1] * b[1] + c[3];
        break;
    case D3DSIO_CND:
        for (u32 i = 0; i < 4; ++i)
            r[i] = a[i] > 0.5f ? b[i] : c[i];
        break;
    default:
        return false;
    }
    return true;
}

void CShVertexVm::Bind(const ShProgram& program, const ShVmContext& context) {
    m_program = &program;
    m_context = context;
    u32 count = context.constantCount;
    m_constants.assign(count, nullptr);
    for (u32 i = 0; i < count; ++i)
        m_constants[i] = context.constants ? context.constants[i] : m_zero;
    for (const ShDef& d : program.defs)
        if (d.index < count)
            m_constants[d.index] = d.value;
}

void CShVertexVm::Run(const f32 (*inputs)[4], f32 (*outputs)[4]) {
    for (u32 i = 0; i < SH_OUTPUT_REGS; ++i)
        std::memcpy(outputs[i], s_unit, 16);
    std::memset(m_temps, 0, sizeof m_temps);
    m_address[0] = m_address[1] = m_address[2] = m_address[3] = 0;
    m_pred[0] = m_pred[1] = m_pred[2] = m_pred[3] = false;
    const u32 constantCount = u32(m_constants.size());

    // Source register with its swizzle and modifier; k offsets the register (matrix rows).
    auto fetch = [&](const ShOperand& o, f32 out[4], u32 k) {
        const f32* reg = m_zero;
        switch (o.type) {
        case D3DSPR_TEMP:
            reg = m_temps[o.index < 32 ? o.index : 0];
            break;
        case D3DSPR_INPUT:
            reg = o.index < 16 ? inputs[o.index] : s_unit;
            break;
        case D3DSPR_CONST: {
            i64 index = i64(o.index) + k;
            if (o.relative)
                index += m_address[o.relComponent & 3];
            reg = index >= 0 && index < i64(constantCount) ? m_constants[size_t(index)] : m_zero;
            break;
        }
        default:
            break;
        }
        const u32 sw = o.swizzle;
        f32 v[4] = {reg[sw & 3], reg[(sw >> 2) & 3], reg[(sw >> 4) & 3], reg[(sw >> 6) & 3]};
        switch (o.modifier) {
        case 1:  // neg
            for (f32& x : v)
                x = -x;
            break;
        case 11:  // abs
            for (f32& x : v)
                x = std::fabs(x);
            break;
        case 12:  // abs and neg
            for (f32& x : v)
                x = -std::fabs(x);
            break;
        default:
            break;
        }
        std::memcpy(out, v, 16);
    };

    auto write = [&](const ShInstr& in, const f32 value[4]) {
        const ShOperand& d = in.dest;
        f32* reg = nullptr;
        switch (d.type) {
        case D3DSPR_TEMP:
            reg = m_temps[d.index < 32 ? d.index : 0];
            break;
        case D3DSPR_OUTPUT:
            reg = outputs[d.index < 12 ? d.index : 0];
            break;
        case D3DSPR_RASTOUT:
            reg = outputs[SH_VS2_POSITION + (d.index < 3 ? d.index : 0)];
            break;
        case D3DSPR_ATTROUT:
            reg = outputs[SH_VS2_COLOR_BASE + (d.index < 2 ? d.index : 0)];
            break;
        default:
            return;
        }
        const u32 mask = ShPredicateMask(in, m_pred);
        for (u32 c = 0; c < 4; ++c)
            if (mask & (1u << c))
                reg[c] = in.saturate ? Saturate(value[c]) : value[c];
    };

    f32 a[4], b[4], c[4], r[4];
    for (const ShInstr& in : m_program->code) {
        const u32 n = in.sourceCount;
        if (n > 0)
            fetch(in.source[0], a, 0);
        if (n > 1 && in.opcode != D3DSIO_TEXLDL && !(in.opcode >= D3DSIO_M4x4 && in.opcode <= D3DSIO_M3x2))
            fetch(in.source[1], b, 0);
        if (n > 2 && in.opcode != D3DSIO_SINCOS)
            fetch(in.source[2], c, 0);
        switch (in.opcode) {
        case D3DSIO_M4x4:
        case D3DSIO_M4x3:
        case D3DSIO_M3x4:
        case D3DSIO_M3x3:
        case D3DSIO_M3x2: {
            const ShMatrixShape shape = ShMatrixShapeOf(in.opcode);
            r[0] = r[1] = r[2] = r[3] = 0;
            for (u32 k = 0; k < shape.rows; ++k) {
                fetch(in.source[1], b, k);
                r[k] = ShMatrixRow(shape, a, b);
            }
            break;
        }
        case D3DSIO_MOVA:
            for (u32 i = 0; i < 4; ++i)
                if (in.dest.mask & (1u << i)) {
                    f32 v = std::floor(a[i] + 0.5f);
                    v = v != v ? 0.0f : (v < -1073741824.0f ? -1073741824.0f : (v > 1073741824.0f ? 1073741824.0f : v));
                    m_address[i] = i32(v);
                }
            continue;
        case D3DSIO_SETP: {
            const u32 mask = ShPredicateMask(in, m_pred);
            for (u32 i = 0; i < 4; ++i)
                if (mask & (1u << i))
                    m_pred[i] = ShCompare(in.control, a[i], b[i]);
            continue;
        }
        case D3DSIO_TEXLDL: {
            f32 texel[4] = {0, 0, 0, 1};
            if (m_context.sampler)
                m_context.sampler->SampleLevel(in.source[1].index, a, texel);
            const u32 sw = in.source[1].swizzle;
            r[0] = texel[sw & 3];
            r[1] = texel[(sw >> 2) & 3];
            r[2] = texel[(sw >> 4) & 3];
            r[3] = texel[(sw >> 6) & 3];
            break;
        }
        default:  // nop, def and what a vertex program cannot hold
            if (!ShEvalAlu(in.opcode, a, b, c, r))
                continue;
            break;
        }
        if (in.hasDest)
            write(in, r);
    }
}

void ShRunVertex(const ShProgram& program, const ShVmContext& context, const f32 (*inputs)[4],
                 f32 (*outputs)[4]) {
    CShVertexVm vm;
    vm.Bind(program, context);
    vm.Run(inputs, outputs);
}
