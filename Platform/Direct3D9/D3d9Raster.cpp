// The pixel pipeline of a draw.
//   [1] varyings: processed vertices to a position and ten interpolated slots
//   [2] clipping: homogeneous against 0 <= z <= w, the guard band and the enabled user planes
//   [3] setup: viewport, snapping to 1/256 pixel, culling, exact 64-bit edge functions with the
//       top-left rule; wireframe edges and lines by the diamond-exit rule; points
//   [4] quads: the pixel program or the fixed-function stages on 2 x 2 pixels
//   [5] per pixel: alpha test, stencil, depth with both biases, occlusion counts, blending,
//       colour masks, up to four targets, sRGB writes
//   [6] bands: set-up runs once; a large draw's primitives are then rasterized in bands of rows
//       on several threads, each band in draw order
// Pixel centres lie at integer coordinates. Everything is float or integer arithmetic without
// libm, in draw order, so a scene gives the same bytes every time.
#include "Platform/Direct3D9/D3d9Pipeline.h"

#include "Core/Platform/Sync.h"
#include "Core/Platform/Thread.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr u32 SLOTS = SH_PS_SLOTS;
constexpr f32 GUARD = 64.0f;  // clip-space guard band, in viewport widths

struct ClipVertex {
    f32 p[4];
    f32 v[SLOTS][4];
    f32 size;  // the vertex's point size; 0 when it has none
};

struct ScreenVertex {
    i64 fx, fy;  // 1/256 pixel
    f32 x, y;    // snapped, in pixels
    f32 z;
    f32 iw;
    f32 v[SLOTS][4];  // divided by w
};

enum EPrimKind : u32 { PRIM_TRIANGLE, PRIM_LINE, PRIM_LINE_LAST, PRIM_POINT };  // LAST: with its end pixel

// A primitive after clipping and snapping, as the rasterizer receives it.
struct ScreenPrim {
    EPrimKind kind;
    ScreenVertex v[3];
    f32 size = 1;  // points: the side of the square


    // Columns the primitive may touch, with the same margins as its rows.
    void Columns(i64* first, i64* last) const {
        const u32 n = kind == PRIM_TRIANGLE ? 3 : (kind == PRIM_POINT ? 1 : 2);
        i64 lo = v[0].fx, hi = v[0].fx;
        for (u32 i = 1; i < n; ++i) {
            lo = v[i].fx < lo ? v[i].fx : lo;
            hi = v[i].fx > hi ? v[i].fx : hi;
        }
        const i64 reach = kind == PRIM_POINT ? i64(size * 128.0f) + 256 : 0;
        *first = ((lo - reach) >> 8) - 1;
        *last = ((hi + reach) >> 8) + 1;
    }

    // Rows the primitive may touch (a pixel's row is its nearest centre, so one row of margin).
    void Rows(i64* first, i64* last) const {
        const u32 n = kind == PRIM_TRIANGLE ? 3 : (kind == PRIM_POINT ? 1 : 2);
        i64 lo = v[0].fy, hi = v[0].fy;
        for (u32 i = 1; i < n; ++i) {
            lo = v[i].fy < lo ? v[i].fy : lo;
            hi = v[i].fy > hi ? v[i].fy : hi;
        }
        // A point's square reaches half its side (at most 4096 pixels) beyond its centre.
        const i64 reach = kind == PRIM_POINT ? i64(size * 128.0f) + 256 : 0;
        *first = ((lo - reach) >> 8) - 1;
        *last = ((hi + reach) >> 8) + 1;
    }
};

inline f32 Bits(DWORD v) {
    f32 f;
    std::memcpy(&f, &v, 4);
    return f;
}

inline i64 RoundToI64(f64 v) {
    const f64 s = v + 0.5;
    i64 t = i64(s);
    if (f64(t) > s)
        --t;
    return t;
}

// Two floats to doubles (an unaligned 8-byte load through the vector type, which may alias).
inline __m128d Widen2(const f32* p) {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

inline f32 Clamp01(f32 v) {
    return v > 0 ? (v < 1 ? v : 1) : 0;
}

bool Compare(DWORD func, u32 a, u32 b) {
    switch (func) {
    case D3DCMP_NEVER: return false;
    case D3DCMP_LESS: return a < b;
    case D3DCMP_EQUAL: return a == b;
    case D3DCMP_LESSEQUAL: return a <= b;
    case D3DCMP_GREATER: return a > b;
    case D3DCMP_NOTEQUAL: return a != b;
    case D3DCMP_GREATEREQUAL: return a >= b;
    default: return true;
    }
}

u32 StencilOp(DWORD op, u32 value, u32 ref) {
    switch (op) {
    case D3DSTENCILOP_ZERO: return 0;
    case D3DSTENCILOP_REPLACE: return ref & 255;
    case D3DSTENCILOP_INCRSAT: return value < 255 ? value + 1 : 255;
    case D3DSTENCILOP_DECRSAT: return value > 0 ? value - 1 : 0;
    case D3DSTENCILOP_INVERT: return ~value & 255;
    case D3DSTENCILOP_INCR: return (value + 1) & 255;
    case D3DSTENCILOP_DECR: return (value - 1) & 255;
    default: return value;
    }
}

inline void Factor(DWORD f, const f32 s[4], const f32 d[4], const f32 k[4], f32 out[4]) {
    switch (f) {
    case D3DBLEND_ZERO: out[0] = out[1] = out[2] = out[3] = 0; return;
    case D3DBLEND_SRCCOLOR: std::memcpy(out, s, 16); return;
    case D3DBLEND_INVSRCCOLOR: for (u32 i = 0; i < 4; ++i) out[i] = 1 - s[i]; return;
    case 12:  // both source alpha
    case D3DBLEND_SRCALPHA: out[0] = out[1] = out[2] = out[3] = s[3]; return;
    case 13:  // both inverse source alpha
    case D3DBLEND_INVSRCALPHA: out[0] = out[1] = out[2] = out[3] = 1 - s[3]; return;
    case D3DBLEND_DESTALPHA: out[0] = out[1] = out[2] = out[3] = d[3]; return;
    case D3DBLEND_INVDESTALPHA: out[0] = out[1] = out[2] = out[3] = 1 - d[3]; return;
    case D3DBLEND_DESTCOLOR: std::memcpy(out, d, 16); return;
    case D3DBLEND_INVDESTCOLOR: for (u32 i = 0; i < 4; ++i) out[i] = 1 - d[i]; return;
    case D3DBLEND_SRCALPHASAT: {
        const f32 m = s[3] < 1 - d[3] ? s[3] : 1 - d[3];
        out[0] = out[1] = out[2] = m;
        out[3] = 1.0f;
        return;
    }
    case D3DBLEND_BLENDFACTOR: std::memcpy(out, k, 16); return;
    case D3DBLEND_INVBLENDFACTOR: for (u32 i = 0; i < 4; ++i) out[i] = 1 - k[i]; return;
    default: out[0] = out[1] = out[2] = out[3] = 1; return;
    }
}

// Bytes to unit floats as the colour decoder computes them (i / 255.0f).
struct CUnorm8Table {
    f32 v[256];
    CUnorm8Table() {
        for (u32 i = 0; i < 256; ++i)
            v[i] = f32(i) / 255.0f;
    }
};
const CUnorm8Table s_unorm8;

// The colour encoder's rounding for 8-bit channels.
inline u8 ToUnorm8(f32 v) {
    v = v > 0 ? (v < 1 ? v : 1) : 0;
    return u8(u32(f64(v) * 255 + 0.5));
}

inline f32 BlendOp(DWORD op, f32 s, f32 fs, f32 d, f32 fd) {
    switch (op) {
    case D3DBLENDOP_SUBTRACT: return s * fs - d * fd;
    case D3DBLENDOP_REVSUBTRACT: return d * fd - s * fs;
    case D3DBLENDOP_MIN: return s < d ? s : d;
    case D3DBLENDOP_MAX: return s > d ? s : d;
    default: return s * fs + d * fd;
    }
}

bool IsFloatFormat(D3DFORMAT f) {
    return f == D3DFMT_R16F || f == D3DFMT_G16R16F || f == D3DFMT_A16B16G16R16F || f == D3DFMT_R32F ||
           f == D3DFMT_G32R32F || f == D3DFMT_A32B32G32R32F;
}

class CRaster final : public IShPixelSampler {
public:
    CRaster(CSoftDevice& device, const D3d9DrawSource& source) : m_dev(device), m_src(source) {
        const DWORD* rs = device.m_renderStates;
        m_rs = rs;
        const D3DVIEWPORT9& vp = device.m_viewport;
        m_vp = vp;
        // The pixels a draw may touch: viewport, scissor, the first target (or the depth surface).
        i32 x0 = i32(vp.X), y0 = i32(vp.Y), x1 = i32(vp.X + vp.Width), y1 = i32(vp.Y + vp.Height);
        if (rs[D3DRS_SCISSORTESTENABLE]) {
            const RECT& s = device.m_scissor;
            x0 = x0 > s.left ? x0 : i32(s.left);
            y0 = y0 > s.top ? y0 : i32(s.top);
            x1 = x1 < s.right ? x1 : i32(s.right);
            y1 = y1 < s.bottom ? y1 : i32(s.bottom);
        }
        const CSurface* limit = device.m_targets[0] ? device.m_targets[0] : device.m_depth;
        if (limit) {
            x1 = x1 < i32(limit->m_desc.Width) ? x1 : i32(limit->m_desc.Width);
            y1 = y1 < i32(limit->m_desc.Height) ? y1 : i32(limit->m_desc.Height);
        }
        m_x0 = x0 > 0 ? x0 : 0;
        m_y0 = y0 > 0 ? y0 : 0;
        m_x1 = x1;
        m_y1 = y1;
        m_rowsFrom = m_y0;
        m_rowsTo = m_y1;
        m_pixel = device.m_pixelShader ? &device.m_pixelShader->m_program : nullptr;
        if (m_pixel)
            m_vm.Bind(*m_pixel, device.m_psConstants, 224, this);
        m_slots = UsedSlots();
        for (u32 slot = 0; slot < SLOTS; ++slot)
            if (m_slots >> slot & 1)
                m_slotList[m_slotCount++] = u8(slot);
        m_clampColours = !m_pixel || m_pixel->major < 3;
        for (u32 lane = 0; lane < 4; ++lane)
            for (u32 slot = 0; slot < SLOTS; ++slot) {
                m_quad.inputs[lane][slot][0] = m_quad.inputs[lane][slot][1] = m_quad.inputs[lane][slot][2] = 0;
                m_quad.inputs[lane][slot][3] = 1;
            }
        m_depth = device.m_depth && device.m_depth->m_image->info ? device.m_depth->m_image : nullptr;
        if (m_depth && m_depth->bytes.empty())
            m_depth = nullptr;
        m_zEnable = m_depth && rs[D3DRS_ZENABLE] != D3DZB_FALSE;
        m_stencil = m_depth && rs[D3DRS_STENCILENABLE] && m_depth->info->stencilBits;
        m_depthBits = m_depth ? (m_depth->info->bytes == 2 ? 16u : 24u) : 0;
        m_depthFloat = m_depth && m_depth->format == D3DFMT_D32F_LOCKABLE;
        const DWORD bf = rs[D3DRS_BLENDFACTOR];
        m_blendFactor[0] = ((bf >> 16) & 255) / 255.0f;
        m_blendFactor[1] = ((bf >> 8) & 255) / 255.0f;
        m_blendFactor[2] = (bf & 255) / 255.0f;
        m_blendFactor[3] = (bf >> 24) / 255.0f;
    }

    void SampleQuad(u32 sampler, const f32 (*coords)[4], u32 control, bool lodInW, f32 (*out)[4]) override {
        D3d9SampleQuad(m_dev, sampler, coords, control, lodInW, out);
    }

    void Draw(D3DPRIMITIVETYPE type);
    // Set-up only: the primitives that reach the rasterizer are kept in `out` instead of drawn.
    void Record(std::vector<ScreenPrim>* out) { m_record = out; }
    // Draws recorded primitives within rows [y0, y1).
    void Replay(const std::vector<ScreenPrim>& prims, const u32* order, size_t count, i32 y0, i32 y1);
    // Pixels that passed depth and stencil, for the running occlusion queries.
    u32 Passed() const { return m_passed; }
    // The rows and columns a draw may touch: [x0, x1) x [y0, y1).
    void Bounds(i32* x0, i32* y0, i32* x1, i32* y1) const {
        *x0 = m_x0;
        *y0 = m_rowsFrom;
        *x1 = m_x1;
        *y1 = m_rowsTo;
    }

private:
    // The interpolated slots the pixel stage reads; the others stay (0, 0, 0, 1).
    u32 UsedSlots() const {
        u32 mask = 0;
        if (!m_pixel) {
            mask |= 1u << 8;
            for (u32 stage = 0; stage < 2; ++stage) {
                const DWORD* st = m_dev.m_stageStates[stage];
                if (st[D3DTSS_COLOROP] == D3DTOP_DISABLE)
                    break;
                mask |= 1u << (st[D3DTSS_TEXCOORDINDEX] & 7);
                for (DWORD a : {st[D3DTSS_COLORARG1], st[D3DTSS_COLORARG2], st[D3DTSS_ALPHAARG1], st[D3DTSS_ALPHAARG2]})
                    if ((a & 0xF) == 4)
                        mask |= 1u << 9;
            }
            return mask;
        }
        if (m_pixel->major >= 3) {
            for (const ShDecl& d : m_pixel->decls)
                if (d.type == D3DSPR_INPUT) {
                    if (d.usage == D3DDECLUSAGE_TEXCOORD && d.usageIndex < 8)
                        mask |= 1u << d.usageIndex;
                    else if (d.usage == D3DDECLUSAGE_COLOR && d.usageIndex < 2)
                        mask |= 1u << (8 + d.usageIndex);
                }
            return mask;
        }
        auto note = [&](const ShOperand& o) {
            if (o.type == D3DSPR_TEXTURE && o.index < 8)
                mask |= 1u << o.index;
            else if (o.type == D3DSPR_INPUT && o.index < 2)
                mask |= 1u << (8 + o.index);
        };
        for (const ShInstr& in : m_pixel->code) {
            for (u32 i = 0; i < in.sourceCount && i < 4; ++i)
                note(in.source[i]);
            if (in.opcode == D3DSIO_TEXKILL)
                note(in.dest);
        }
        return mask;
    }

    void Varyings(const D3d9ProcessedVertex& in, ClipVertex& out) const;
    void ClipTriangle(const ClipVertex tri[3]);
    void ClipLine(ClipVertex a, ClipVertex b);
    bool ToScreen(const ClipVertex& c, ScreenVertex& s) const;
    void Triangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c);
    // With `lastPixel` the pixel holding the end point is drawn too.
    void Line(const ScreenVertex& a, const ScreenVertex& b, bool lastPixel);
    // A square of side `size` (pixels whose centres it holds, left and top edges included); size 1
    // without sprites is the pixel nearest the centre.
    void Point(const ScreenVertex& a, f32 size);
    f32 PointSize(const ClipVertex& c) const;
    // Shades the quad at (qx, qy) whose `live` lanes are covered; `interp` fills a lane's inputs.
    template <class Interp>
    void Quad(i32 qx, i32 qy, u32 live, f32 face, f32 slope, const Interp& interp);
    void FixedFunction(ShPixelQuad& q);
    void Pixel(i32 x, i32 y, f32 z, const ShPixelQuad& q, u32 lane, f32 slope);
    void WriteBgra8(u8* p, bool alpha, const f32 src[4], bool blend, DWORD mask) const;

    CSoftDevice& m_dev;
    const D3d9DrawSource& m_src;
    const DWORD* m_rs;
    D3DVIEWPORT9 m_vp;
    i32 m_x0, m_y0, m_x1, m_y1;
    const ShProgram* m_pixel;
    CShPixelVm m_vm;
    CImage* m_depth;
    bool m_zEnable, m_stencil, m_depthFloat;
    u32 m_depthBits;
    f32 m_blendFactor[4];
    u32 m_slots = 0;
    u8 m_slotList[SLOTS] = {};
    u32 m_slotCount = 0;
    bool m_clampColours = true;
    std::vector<ScreenPrim>* m_record = nullptr;
    u32 m_passed = 0;
    i32 m_rowsFrom, m_rowsTo;  // the draw's rows before a band narrows them
    ShPixelQuad m_quad;
};

void CRaster::Replay(const std::vector<ScreenPrim>& prims, const u32* order, size_t count, i32 y0, i32 y1) {
    m_y0 = m_rowsFrom > y0 ? m_rowsFrom : y0;
    m_y1 = m_rowsTo < y1 ? m_rowsTo : y1;
    if (m_y0 >= m_y1)
        return;
    for (size_t i = 0; i < count; ++i) {
        const ScreenPrim& p = prims[order ? order[i] : i];
        switch (p.kind) {
        case PRIM_TRIANGLE: Triangle(p.v[0], p.v[1], p.v[2]); break;
        case PRIM_LINE: Line(p.v[0], p.v[1], false); break;
        case PRIM_LINE_LAST: Line(p.v[0], p.v[1], true); break;
        default: Point(p.v[0], p.size); break;
        }
    }
}

void CRaster::Varyings(const D3d9ProcessedVertex& in, ClipVertex& out) const {
    const ShProgram* vp = m_src.vertexProgram;
    for (u32 s = 0; s < SLOTS; ++s) {
        out.v[s][0] = out.v[s][1] = out.v[s][2] = 0;
        out.v[s][3] = 1;
    }
    out.size = vp ? 0.0f : in.out[SH_POINT_SIZE][0] > 0 ? in.out[SH_POINT_SIZE][0] : 0.0f;
    if (vp && vp->major >= 3) {
        std::memcpy(out.p, in.out[vp->positionReg < SH_OUTPUT_REGS ? vp->positionReg : 0], 16);
        for (const ShOutput& o : vp->outputs) {
            if (o.reg >= SH_OUTPUT_REGS)
                continue;
            if (o.usage == D3DDECLUSAGE_PSIZE && o.usageIndex == 0)
                out.size = in.out[o.reg][0] > 0 ? in.out[o.reg][0] : 0.0f;
            if (o.usage == D3DDECLUSAGE_TEXCOORD && o.usageIndex < 8)
                std::memcpy(out.v[o.usageIndex], in.out[o.reg], 16);
            else if (o.usage == D3DDECLUSAGE_COLOR && o.usageIndex < 2)
                std::memcpy(out.v[8 + o.usageIndex], in.out[o.reg], 16);
        }
        return;
    }
    std::memcpy(out.p, in.out[SH_VS2_POSITION], 16);
    for (u32 s = 0; s < SLOTS; ++s)
        std::memcpy(out.v[s], in.out[s], 16);
}

bool CRaster::ToScreen(const ClipVertex& c, ScreenVertex& s) const {
    f32 x, y, z, iw;
    if (m_src.pretransformed) {
        x = c.p[0];
        y = c.p[1];
        z = c.p[2];
        iw = c.p[3];
        if (!(x > -1048576.0f && x < 1048576.0f && y > -1048576.0f && y < 1048576.0f))
            return false;
    } else {
        iw = 1.0f / c.p[3];
        x = f32(m_vp.X) + (c.p[0] * iw + 1) * (f32(m_vp.Width) * 0.5f);
        y = f32(m_vp.Y) + (1 - c.p[1] * iw) * (f32(m_vp.Height) * 0.5f);
        z = m_vp.MinZ + c.p[2] * iw * (m_vp.MaxZ - m_vp.MinZ);
    }
    s.fx = RoundToI64(f64(x) * 256.0);
    s.fy = RoundToI64(f64(y) * 256.0);
    s.x = f32(f64(s.fx) / 256.0);
    s.y = f32(f64(s.fy) / 256.0);
    s.z = z;
    s.iw = iw;
    for (u32 k = 0; k < SLOTS; ++k)
        for (u32 i = 0; i < 4; ++i)
            s.v[k][i] = c.v[k][i] * iw;
    return true;
}

// Sutherland-Hodgman against each plane whose distance is dot(plane, p).
void CRaster::ClipTriangle(const ClipVertex tri[3]) {
    std::vector<ClipVertex> poly(tri, tri + 3), next;
    std::vector<std::array<f32, 4>> planes = {{0, 0, 1, 0}, {0, 0, -1, 1}, {1, 0, 0, GUARD}, {-1, 0, 0, GUARD},
                                              {0, 1, 0, GUARD}, {0, -1, 0, GUARD}};
    const DWORD enabled = m_rs[D3DRS_CLIPPLANEENABLE];
    for (u32 i = 0; i < 6; ++i)
        if (enabled & (1u << i))
            planes.push_back({m_dev.m_clipPlanes[i][0], m_dev.m_clipPlanes[i][1], m_dev.m_clipPlanes[i][2],
                              m_dev.m_clipPlanes[i][3]});
    auto dist = [](const std::array<f32, 4>& pl, const ClipVertex& v) {
        return pl[0] * v.p[0] + pl[1] * v.p[1] + pl[2] * v.p[2] + pl[3] * v.p[3];
    };
    for (const auto& pl : planes) {
        next.clear();
        for (size_t i = 0; i < poly.size(); ++i) {
            const ClipVertex& a = poly[i];
            const ClipVertex& b = poly[(i + 1) % poly.size()];
            const f32 da = dist(pl, a), db = dist(pl, b);
            if (da >= 0)
                next.push_back(a);
            if ((da >= 0) != (db >= 0)) {
                const f32 t = da / (da - db);
                ClipVertex m;
                for (u32 k = 0; k < 4; ++k)
                    m.p[k] = a.p[k] + t * (b.p[k] - a.p[k]);
                for (u32 s = 0; s < SLOTS; ++s)
                    for (u32 k = 0; k < 4; ++k)
                        m.v[s][k] = a.v[s][k] + t * (b.v[s][k] - a.v[s][k]);
                next.push_back(m);
            }
        }
        poly.swap(next);
        if (poly.size() < 3)
            return;
    }
    std::vector<ScreenVertex> screen(poly.size());
    for (size_t i = 0; i < poly.size(); ++i)
        if (!(poly[i].p[3] > 0) || !ToScreen(poly[i], screen[i]))
            return;
    for (size_t i = 1; i + 1 < poly.size(); ++i)
        Triangle(screen[0], screen[i], screen[i + 1]);
}

void CRaster::ClipLine(ClipVertex a, ClipVertex b) {
    std::vector<std::array<f32, 4>> planes = {{0, 0, 1, 0}, {0, 0, -1, 1}, {1, 0, 0, GUARD}, {-1, 0, 0, GUARD},
                                              {0, 1, 0, GUARD}, {0, -1, 0, GUARD}};
    const DWORD enabled = m_rs[D3DRS_CLIPPLANEENABLE];
    for (u32 i = 0; i < 6; ++i)
        if (enabled & (1u << i))
            planes.push_back({m_dev.m_clipPlanes[i][0], m_dev.m_clipPlanes[i][1], m_dev.m_clipPlanes[i][2],
                              m_dev.m_clipPlanes[i][3]});
    if (!m_src.pretransformed)
        for (const auto& pl : planes) {
            const f32 da = pl[0] * a.p[0] + pl[1] * a.p[1] + pl[2] * a.p[2] + pl[3] * a.p[3];
            const f32 db = pl[0] * b.p[0] + pl[1] * b.p[1] + pl[2] * b.p[2] + pl[3] * b.p[3];
            if (da < 0 && db < 0)
                return;
            if ((da >= 0) == (db >= 0))
                continue;
            const f32 t = da / (da - db);
            ClipVertex m;
            for (u32 k = 0; k < 4; ++k)
                m.p[k] = a.p[k] + t * (b.p[k] - a.p[k]);
            for (u32 s = 0; s < SLOTS; ++s)
                for (u32 k = 0; k < 4; ++k)
                    m.v[s][k] = a.v[s][k] + t * (b.v[s][k] - a.v[s][k]);
            (da < 0 ? a : b) = m;
        }
    ScreenVertex sa, sb;
    if ((!m_src.pretransformed && (!(a.p[3] > 0) || !(b.p[3] > 0))) || !ToScreen(a, sa) || !ToScreen(b, sb))
        return;
    // Line primitives draw their end pixel unless D3DRS_LASTPIXEL is off; wireframe edges never do.
    Line(sa, sb, m_rs[D3DRS_LASTPIXEL] != FALSE);
}

void CRaster::Draw(D3DPRIMITIVETYPE type) {
    const u32 per = m_src.perInstance;
    if (per == 0)
        return;
    std::vector<ClipVertex> clip(per);
    for (u32 base = 0; base + per <= m_src.count; base += per) {
        for (u32 i = 0; i < per; ++i)
            Varyings(m_src.vertices[base + i], clip[i]);
        auto triangle = [&](u32 i0, u32 i1, u32 i2) {
            const ClipVertex tri[3] = {clip[i0], clip[i1], clip[i2]};
            if (m_src.pretransformed) {
                ScreenVertex s[3];
                for (u32 k = 0; k < 3; ++k)
                    if (!ToScreen(tri[k], s[k]))
                        return;
                Triangle(s[0], s[1], s[2]);
            } else {
                ClipTriangle(tri);
            }
        };
        switch (type) {
        case D3DPT_POINTLIST:
            for (u32 i = 0; i < per; ++i) {
                ScreenVertex s;
                const ClipVertex& c = clip[i];
                const bool inside = m_src.pretransformed ||
                                    (c.p[3] > 0 && c.p[2] >= 0 && c.p[2] <= c.p[3]);
                if (inside && ToScreen(c, s))
                    Point(s, PointSize(c));
            }
            break;
        case D3DPT_LINELIST:
            for (u32 i = 0; i + 1 < per; i += 2)
                ClipLine(clip[i], clip[i + 1]);
            break;
        case D3DPT_LINESTRIP:
            for (u32 i = 0; i + 1 < per; ++i)
                ClipLine(clip[i], clip[i + 1]);
            break;
        case D3DPT_TRIANGLELIST:
            for (u32 i = 0; i + 2 < per; i += 3)
                triangle(i, i + 1, i + 2);
            break;
        case D3DPT_TRIANGLESTRIP:
            for (u32 i = 0; i + 2 < per; ++i)
                if (i & 1)
                    triangle(i + 1, i, i + 2);
                else
                    triangle(i, i + 1, i + 2);
            break;
        case D3DPT_TRIANGLEFAN:
            for (u32 i = 1; i + 1 < per; ++i)
                triangle(0, i, i + 1);
            break;
        }
    }
}

void CRaster::Triangle(const ScreenVertex& a0, const ScreenVertex& b0, const ScreenVertex& c0) {
    if (m_record) {
        m_record->push_back({PRIM_TRIANGLE, {a0, b0, c0}});
        return;
    }
    const i64 cross = (b0.fx - a0.fx) * (c0.fy - a0.fy) - (b0.fy - a0.fy) * (c0.fx - a0.fx);
    const DWORD fill = m_rs[D3DRS_FILLMODE];
    const DWORD cull = m_rs[D3DRS_CULLMODE];
    // Screen y grows downwards: a positive cross product is clockwise.
    if (cross != 0 && ((cull == D3DCULL_CW && cross > 0) || (cull == D3DCULL_CCW && cross < 0)))
        return;
    if (fill == D3DFILL_WIREFRAME) {
        // Each edge once: a degenerate (a, a, b) draws a-b.
        const ScreenVertex* v[3] = {&a0, &b0, &c0};
        std::vector<std::pair<const ScreenVertex*, const ScreenVertex*>> done;
        for (u32 i = 0; i < 3; ++i) {
            const ScreenVertex* p = v[i];
            const ScreenVertex* q = v[(i + 1) % 3];
            if (p->fx == q->fx && p->fy == q->fy)
                continue;
            bool seen = false;
            for (auto& [e0, e1] : done)
                if ((e0->fx == p->fx && e0->fy == p->fy && e1->fx == q->fx && e1->fy == q->fy) ||
                    (e0->fx == q->fx && e0->fy == q->fy && e1->fx == p->fx && e1->fy == p->fy))
                    seen = true;
            if (seen)
                continue;
            done.push_back({p, q});
            Line(*p, *q, false);
        }
        return;
    }
    if (fill == D3DFILL_POINT) {
        Point(a0, 1);
        Point(b0, 1);
        Point(c0, 1);
        return;
    }
    if (cross == 0)
        return;
    const ScreenVertex& a = a0;
    const ScreenVertex& b = cross > 0 ? b0 : c0;
    const ScreenVertex& c = cross > 0 ? c0 : b0;
    const i64 area = cross > 0 ? cross : -cross;
    const f32 face = cross > 0 ? 1.0f : -1.0f;

    // Edge i is opposite vertex i; top-left edges keep the pixels that lie on them.
    const ScreenVertex* ev[3][2] = {{&b, &c}, {&c, &a}, {&a, &b}};
    i64 bias[3];
    for (u32 i = 0; i < 3; ++i) {
        const i64 dx = ev[i][1]->fx - ev[i][0]->fx, dy = ev[i][1]->fy - ev[i][0]->fy;
        const bool topLeft = (dy == 0 && dx > 0) || dy < 0;
        bias[i] = topLeft ? 0 : -1;
    }
    auto edge = [&](u32 i, i64 px, i64 py) {
        const ScreenVertex& p = *ev[i][0];
        const ScreenVertex& q = *ev[i][1];
        return (q.fx - p.fx) * (py - p.fy) - (q.fy - p.fy) * (px - p.fx);
    };

    const i64 minX = std::min({a.fx, b.fx, c.fx}), maxX = std::max({a.fx, b.fx, c.fx});
    const i64 minY = std::min({a.fy, b.fy, c.fy}), maxY = std::max({a.fy, b.fy, c.fy});
    i64 x0 = (minX + 255) >> 8, x1 = maxX >> 8, y0 = (minY + 255) >> 8, y1 = maxY >> 8;
    x0 = x0 > m_x0 ? x0 : m_x0;
    y0 = y0 > m_y0 ? y0 : m_y0;
    x1 = x1 < m_x1 - 1 ? x1 : m_x1 - 1;
    y1 = y1 < m_y1 - 1 ? y1 : m_y1 - 1;
    if (x0 > x1 || y0 > y1)
        return;

    // Depth slope for the slope-scaled bias: the plane z = A x + B y + C.
    const f64 ex1 = f64(b.x) - a.x, ey1 = f64(b.y) - a.y, ex2 = f64(c.x) - a.x, ey2 = f64(c.y) - a.y;
    const f64 det = ex1 * ey2 - ey1 * ex2;
    const f64 dzdx = ((f64(b.z) - a.z) * ey2 - (f64(c.z) - a.z) * ey1) / det;
    const f64 dzdy = ((f64(c.z) - a.z) * ex1 - (f64(b.z) - a.z) * ex2) / det;
    const f32 slope = f32((dzdx < 0 ? -dzdx : dzdx) > (dzdy < 0 ? -dzdy : dzdy) ? (dzdx < 0 ? -dzdx : dzdx)
                                                                                : (dzdy < 0 ? -dzdy : dzdy));
    const bool flat = m_rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
    const f64 inv = 1.0 / f64(area);

    // Edge values step exactly: one pixel right adds -dy * 256, one pixel down dx * 256.
    i64 stepX[3], stepY[3];
    for (u32 i = 0; i < 3; ++i) {
        stepX[i] = -(ev[i][1]->fy - ev[i][0]->fy) * 256;
        stepY[i] = (ev[i][1]->fx - ev[i][0]->fx) * 256;
    }
    const i64 qx0 = x0 & ~i64(1);
    for (i64 qy = y0 & ~i64(1); qy <= y1; qy += 2) {
        i64 row[3];
        for (u32 i = 0; i < 3; ++i)
            row[i] = edge(i, qx0 * 256, qy * 256);
        for (i64 qx = qx0; qx <= x1; qx += 2, row[0] += 2 * stepX[0], row[1] += 2 * stepX[1], row[2] += 2 * stepX[2]) {
            u32 live = 0;
            i64 edges[4][3];
            for (u32 lane = 0; lane < 4; ++lane) {
                const i64 px = qx + (lane & 1), py = qy + (lane >> 1);
                bool inside = px >= x0 && px <= x1 && py >= y0 && py <= y1;
                for (u32 i = 0; i < 3; ++i) {
                    edges[lane][i] = row[i] + (lane & 1 ? stepX[i] : 0) + (lane >> 1 ? stepY[i] : 0);
                    if (edges[lane][i] + bias[i] < 0)
                        inside = false;
                }
                if (inside)
                    live |= 1u << lane;
            }
            if (!live)
                continue;
            f64 lambda[4][3];
            for (u32 lane = 0; lane < 4; ++lane)
                for (u32 i = 0; i < 3; ++i)
                    lambda[lane][i] = f64(edges[lane][i]) * inv;
            Quad(i32(qx), i32(qy), live, face, slope, [&](u32 lane, ShPixelQuad& q, f32* z) {
                const f64* l = lambda[lane];
                const f64 iw = l[0] * a.iw + l[1] * b.iw + l[2] * c.iw;
                *z = f32(l[0] * a.z + l[1] * b.z + l[2] * c.z);
                // Two components at a time in doubles, each as ((l0 a + l1 b) + l2 c) / iw.
                const __m128d l0 = _mm_set1_pd(l[0]), l1 = _mm_set1_pd(l[1]), l2 = _mm_set1_pd(l[2]);
                const __m128d w = _mm_set1_pd(iw);
                for (u32 n = 0; n < m_slotCount; ++n) {
                    const u32 s = m_slotList[n];
                    if (flat && s >= 8) {
                        for (u32 k = 0; k < 4; ++k)
                            q.inputs[lane][s][k] = a0.v[s][k] / a0.iw;
                        continue;
                    }
                    __m128 halves[2];
                    for (u32 h = 0; h < 2; ++h) {
                        const __m128d va = Widen2(&a.v[s][2 * h]);
                        const __m128d vb = Widen2(&b.v[s][2 * h]);
                        const __m128d vc = Widen2(&c.v[s][2 * h]);
                        const __m128d sum =
                            _mm_add_pd(_mm_add_pd(_mm_mul_pd(l0, va), _mm_mul_pd(l1, vb)), _mm_mul_pd(l2, vc));
                        halves[h] = _mm_cvtpd_ps(_mm_div_pd(sum, w));
                    }
                    _mm_storeu_ps(q.inputs[lane][s], _mm_movelh_ps(halves[0], halves[1]));
                }
            });
        }
    }
}

// Lines by the diamond-exit rule along the major axis: a pixel is drawn when the segment leaves
// its diamond, so the first pixel is drawn and the last is not.
void CRaster::Line(const ScreenVertex& a, const ScreenVertex& b, bool lastPixel) {
    if (m_record) {
        m_record->push_back({lastPixel ? PRIM_LINE_LAST : PRIM_LINE, {a, b, b}});
        return;
    }
    const i64 dx = b.fx - a.fx, dy = b.fy - a.fy;
    const i64 adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    if (adx == 0 && ady == 0)
        return;
    const bool xMajor = adx >= ady;
    const i64 m0 = xMajor ? a.fx : a.fy, m1 = xMajor ? b.fx : b.fy;
    const i64 n0 = xMajor ? a.fy : a.fx, n1 = xMajor ? b.fy : b.fx;
    const i64 step = m1 > m0 ? 1 : -1;
    // Pixels p with m0 < p*256 + 128 <= m1 (or mirrored when going backwards).
    i64 first, last;
    if (step > 0) {
        first = ((m0 - 128) >> 8) + 1;
        last = (m1 - 128) >> 8;
    } else {
        // m1 <= p*256 - 128 < m0
        first = ((m0 + 128 + 255) >> 8) - 1;
        last = (m1 + 128 + 255) >> 8;
    }
    // The end pixel is the next one along the major axis; it takes the end point's values.
    if (lastPixel)
        last += step;
    for (i64 p = first; step > 0 ? p <= last : p >= last; p += step) {
        f64 t = f64(p * 256 - m0) / f64(m1 - m0);
        t = t > 1 ? 1.0 : t;
        const f64 n = f64(n0) + t * f64(n1 - n0);
        const i64 nearest = RoundToI64(n / 256.0);  // ties go down the screen and right
        const i64 px = xMajor ? p : nearest, py = xMajor ? nearest : p;
        if (px < m_x0 || px >= m_x1 || py < m_y0 || py >= m_y1)
            continue;
        const i64 qx = px & ~i64(1), qy = py & ~i64(1);
        const u32 lane = u32((px - qx) + 2 * (py - qy));
        const f32 tt = f32(t);
        Quad(i32(qx), i32(qy), 1u << lane, 1.0f, 0.0f, [&](u32, ShPixelQuad& quad, f32* z) {
            const f32 iw = a.iw + tt * (b.iw - a.iw);
            *z = a.z + tt * (b.z - a.z);
            for (u32 i = 0; i < m_slotCount; ++i)
                for (u32 s = m_slotList[i], k = 0; k < 4; ++k) {
                    const f32 v = (a.v[s][k] + tt * (b.v[s][k] - a.v[s][k])) / iw;
                    for (u32 l = 0; l < 4; ++l)
                        quad.inputs[l][s][k] = v;
                }
        });
    }
}

// The vertex's own size, else D3DRS_POINTSIZE; clamped to D3DRS_POINTSIZE_MIN..MAX and the
// device's largest point.
f32 CRaster::PointSize(const ClipVertex& c) const {
    f32 size = c.size > 0 ? c.size : Bits(m_rs[D3DRS_POINTSIZE]);
    const f32 lo = Bits(m_rs[D3DRS_POINTSIZE_MIN]), hi = Bits(m_rs[D3DRS_POINTSIZE_MAX]);
    size = size < hi ? size : hi;  // NaN limits leave the size as it is
    size = size > lo ? size : lo;
    size = size < 8192.0f ? size : 8192.0f;
    return size > 0 ? size : 0.0f;  // NaN draws nothing
}

void CRaster::Point(const ScreenVertex& a, f32 size) {
    if (m_record) {
        ScreenPrim prim{PRIM_POINT, {a, a, a}};
        prim.size = size;
        m_record->push_back(prim);
        return;
    }
    const bool sprite = m_rs[D3DRS_POINTSPRITEENABLE] != FALSE;
    if (size == 1 && !sprite) {
        const i64 px = RoundToI64(f64(a.fx) / 256.0), py = RoundToI64(f64(a.fy) / 256.0);
        if (px < m_x0 || px >= m_x1 || py < m_y0 || py >= m_y1)
            return;
        const i64 qx = px & ~i64(1), qy = py & ~i64(1);
        const u32 lane = u32((px - qx) + 2 * (py - qy));
        Quad(i32(qx), i32(qy), 1u << lane, 1.0f, 0.0f, [&](u32, ShPixelQuad& quad, f32* z) {
            *z = a.z;
            for (u32 i = 0; i < m_slotCount; ++i)
                for (u32 s = m_slotList[i], k = 0; k < 4; ++k)
                    for (u32 l = 0; l < 4; ++l)
                        quad.inputs[l][s][k] = a.v[s][k] / a.iw;
        });
        return;
    }
    if (!(size > 0))
        return;
    // Edges in 1/256 pixel; pixel i is inside when left <= 256 i < right.
    const i64 half = RoundToI64(f64(size) * 128.0);
    const i64 left = a.fx - half, right = a.fx + half, top = a.fy - half, bottom = a.fy + half;
    if (right <= left)
        return;
    i64 x0 = (left + 255) >> 8, x1 = ((right + 255) >> 8) - 1, y0 = (top + 255) >> 8, y1 = ((bottom + 255) >> 8) - 1;
    x0 = x0 > m_x0 ? x0 : m_x0;
    y0 = y0 > m_y0 ? y0 : m_y0;
    x1 = x1 < m_x1 - 1 ? x1 : m_x1 - 1;
    y1 = y1 < m_y1 - 1 ? y1 : m_y1 - 1;
    if (x0 > x1 || y0 > y1)
        return;
    const f64 side = f64(right - left);
    for (i64 qy = y0 & ~i64(1); qy <= y1; qy += 2)
        for (i64 qx = x0 & ~i64(1); qx <= x1; qx += 2) {
            u32 live = 0;
            for (u32 lane = 0; lane < 4; ++lane) {
                const i64 px = qx + (lane & 1), py = qy + (lane >> 1);
                if (px >= x0 && px <= x1 && py >= y0 && py <= y1)
                    live |= 1u << lane;
            }
            Quad(i32(qx), i32(qy), live, 1.0f, 0.0f, [&](u32 lane, ShPixelQuad& quad, f32* z) {
                *z = a.z;
                for (u32 i = 0; i < m_slotCount; ++i)
                    for (u32 s = m_slotList[i], k = 0; k < 4; ++k)
                        quad.inputs[lane][s][k] = a.v[s][k] / a.iw;
                if (sprite) {
                    // Every texture coordinate runs from (0, 0) at the top-left corner to (1, 1).
                    const i64 px = qx + (lane & 1), py = qy + (lane >> 1);
                    const f32 u = f32(f64(px * 256 - left) / side), v = f32(f64(py * 256 - top) / side);
                    for (u32 s = 0; s < 8; ++s) {
                        quad.inputs[lane][s][0] = u;
                        quad.inputs[lane][s][1] = v;
                    }
                }
            });
        }
}

template <class Interp>
void CRaster::Quad(i32 qx, i32 qy, u32 live, f32 face, f32 slope, const Interp& interp) {
    ShPixelQuad& q = m_quad;
    f32 z[4];
    for (u32 lane = 0; lane < 4; ++lane) {
        interp(lane, q, &z[lane]);
        q.position[lane][0] = f32(qx + i32(lane & 1));
        q.position[lane][1] = f32(qy + i32(lane >> 1));
        q.position[lane][2] = z[lane];
        q.position[lane][3] = 1;
        // Colour inputs of ps_2_0 and the fixed stages are clamped.
        if (m_clampColours)
            for (u32 i = 0; i < m_slotCount; ++i)
                if (m_slotList[i] >= 8)
                    for (u32 k = 0; k < 4; ++k)
                        q.inputs[lane][m_slotList[i]][k] = Clamp01(q.inputs[lane][m_slotList[i]][k]);
    }
    q.face = face;
    if (m_pixel) {
        m_vm.RunQuad(q);
    } else {
        FixedFunction(q);
    }
    for (u32 lane = 0; lane < 4; ++lane)
        if ((live & (1u << lane)) && !(q.killed & (1u << lane)))
            Pixel(qx + i32(lane & 1), qy + i32(lane >> 1), q.depthWritten ? q.depth[lane] : z[lane], q, lane,
                  q.depthWritten ? 0.0f : slope);
}

// Stages 0 and 1 with disable, select and modulate, as far as the engine uses them.
void CRaster::FixedFunction(ShPixelQuad& q) {
    f32 current[4][4];
    for (u32 lane = 0; lane < 4; ++lane) {
        std::memcpy(current[lane], q.inputs[lane][8], 16);
        q.killed = 0;
        q.depthWritten = false;
    }
    const DWORD tf = m_rs[D3DRS_TEXTUREFACTOR];
    const f32 factor[4] = {((tf >> 16) & 255) / 255.0f, ((tf >> 8) & 255) / 255.0f, (tf & 255) / 255.0f,
                           (tf >> 24) / 255.0f};
    for (u32 stage = 0; stage < 2; ++stage) {
        const DWORD* st = m_dev.m_stageStates[stage];
        if (st[D3DTSS_COLOROP] == D3DTOP_DISABLE)
            break;
        f32 texel[4][4];
        const bool textured = m_dev.m_textures[stage] != nullptr;
        if (textured) {
            const u32 set = st[D3DTSS_TEXCOORDINDEX] & 7;
            f32 coords[4][4];
            for (u32 lane = 0; lane < 4; ++lane)
                std::memcpy(coords[lane], q.inputs[lane][set], 16);
            D3d9SampleQuad(m_dev, stage, coords, 0, false, texel);
        } else {
            for (auto& t : texel)
                t[0] = t[1] = t[2] = t[3] = 1;  // no texture reads as white
        }
        for (u32 lane = 0; lane < 4; ++lane) {
            auto arg = [&](DWORD a, u32 i) {
                switch (a & 0xF) {
                case D3DTA_DIFFUSE: return q.inputs[lane][8][i];
                case D3DTA_TEXTURE: return texel[lane][i];
                case 3: return factor[i];
                case 4: return q.inputs[lane][9][i];
                default: return current[lane][i];
                }
            };
            auto op = [&](DWORD o, DWORD a1, DWORD a2, u32 i) {
                switch (o) {
                case D3DTOP_SELECTARG2: return arg(a2, i);
                case D3DTOP_MODULATE: return arg(a1, i) * arg(a2, i);
                default: return arg(a1, i);
                }
            };
            f32 next[4];
            for (u32 i = 0; i < 3; ++i)
                next[i] = op(st[D3DTSS_COLOROP], st[D3DTSS_COLORARG1], st[D3DTSS_COLORARG2], i);
            next[3] = st[D3DTSS_ALPHAOP] == D3DTOP_DISABLE
                          ? current[lane][3]
                          : op(st[D3DTSS_ALPHAOP], st[D3DTSS_ALPHAARG1], st[D3DTSS_ALPHAARG2], 3);
            std::memcpy(current[lane], next, 16);
        }
    }
    for (u32 lane = 0; lane < 4; ++lane) {
        std::memcpy(q.colour[lane][0], current[lane], 16);
        for (u32 t = 1; t < 4; ++t)
            std::memcpy(q.colour[lane][t], current[lane], 16);
    }
}

// The 8-bit colour write without sRGB and with additive blending, four channels at a time: each
// lane computes what the general path computes for its channel (no fused steps), so the bytes
// are the same.
void CRaster::WriteBgra8(u8* p, bool alpha, const f32 src[4], bool blend, DWORD mask) const {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    __m128 dst = _mm_setr_ps(0, 0, 0, 1);
    f32 d[4] = {0, 0, 0, 1};
    if (blend || mask != 0xF) {
        d[0] = s_unorm8.v[p[2]];
        d[1] = s_unorm8.v[p[1]];
        d[2] = s_unorm8.v[p[0]];
        d[3] = alpha ? s_unorm8.v[p[3]] : 1.0f;
        dst = _mm_loadu_ps(d);
    }
    __m128 out = _mm_loadu_ps(src);
    if (blend) {
        const DWORD* rs = m_rs;
        f32 fs[4], fd[4];
        Factor(rs[D3DRS_SRCBLEND], src, d, m_blendFactor, fs);
        Factor(rs[D3DRS_DESTBLEND], src, d, m_blendFactor, fd);
        out = _mm_add_ps(_mm_mul_ps(out, _mm_loadu_ps(fs)), _mm_mul_ps(dst, _mm_loadu_ps(fd)));
        if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
            f32 as[4], ad[4], o[4];
            Factor(rs[D3DRS_SRCBLENDALPHA], src, d, m_blendFactor, as);
            Factor(rs[D3DRS_DESTBLENDALPHA], src, d, m_blendFactor, ad);
            _mm_storeu_ps(o, out);
            o[3] = BlendOp(rs[D3DRS_BLENDOPALPHA], src[3], as[3], d[3], ad[3]);
            out = _mm_loadu_ps(o);
        }
        // max gives its second operand for NaN, as the clamp gives 0.
        out = _mm_min_ps(_mm_max_ps(out, zero), one);
    }
    if (mask != 0xF) {
        const __m128 keep = _mm_castsi128_ps(_mm_setr_epi32(mask & 1 ? 0 : -1, mask & 2 ? 0 : -1, mask & 4 ? 0 : -1,
                                                            mask & 8 ? 0 : -1));
        out = _mm_or_ps(_mm_and_ps(keep, dst), _mm_andnot_ps(keep, out));
    }
    // The encoder's rounding: clamp, then u32(f64(v) * 255 + 0.5).
    out = _mm_min_ps(_mm_max_ps(out, zero), one);
    const __m128d scale = _mm_set1_pd(255.0), half = _mm_set1_pd(0.5);
    const __m128i lo = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(out), scale), half));
    const __m128i hi = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(out, out)), scale), half));
    u32 c[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c), _mm_unpacklo_epi64(lo, hi));
    p[0] = u8(c[2]);
    p[1] = u8(c[1]);
    p[2] = u8(c[0]);
    p[3] = alpha ? u8(c[3]) : 0xFF;
}

void CRaster::Pixel(i32 x, i32 y, f32 z, const ShPixelQuad& q, u32 lane, f32 slope) {
    const DWORD* rs = m_rs;
    const f32* c0 = q.colour[lane][0];
    if (rs[D3DRS_ALPHATESTENABLE]) {
        const u32 alpha = u32(RoundToI64(f64(Clamp01(c0[3])) * 255.0));
        if (!Compare(rs[D3DRS_ALPHAFUNC], alpha, rs[D3DRS_ALPHAREF] & 255))
            return;
    }
    // Depth with the constant and slope-scaled biases, clamped to the viewport's range.
    z = z + Bits(rs[D3DRS_DEPTHBIAS]) + Bits(rs[D3DRS_SLOPESCALEDEPTHBIAS]) * slope;
    const f32 zmin = m_vp.MinZ < m_vp.MaxZ ? m_vp.MinZ : m_vp.MaxZ, zmax = m_vp.MinZ < m_vp.MaxZ ? m_vp.MaxZ : m_vp.MinZ;
    z = z < zmin ? zmin : (z > zmax ? zmax : z);
    if (z != z)
        z = zmin;

    u8* depthPixel = nullptr;
    u32 stored = 0, stencil = 0;
    if (m_depth && u32(x) < m_depth->width && u32(y) < m_depth->height) {
        depthPixel = m_depth->bytes.data() + size_t(y) * m_depth->pitch + size_t(x) * m_depth->info->bytes;
        if (m_depth->info->bytes == 2) {
            stored = u32(depthPixel[0]) | (u32(depthPixel[1]) << 8);
        } else {
            u32 word;
            std::memcpy(&word, depthPixel, 4);
            stored = m_depthFloat ? word : word >> 8;
            stencil = m_depthFloat ? 0 : word & 255;
        }
    }
    u32 quantised = 0;
    if (m_depthFloat)
        std::memcpy(&quantised, &z, 4);
    else
        quantised = u32(RoundToI64(f64(z) * f64((1u << m_depthBits) - 1)));

    bool pass = true;
    u32 newStencil = stencil;
    if (m_stencil && depthPixel) {
        const u32 ref = rs[D3DRS_STENCILREF] & 255, mask = rs[D3DRS_STENCILMASK] & 255;
        const bool stencilPass = Compare(rs[D3DRS_STENCILFUNC], ref & mask, stencil & mask);
        bool depthPass = true;
        if (stencilPass && m_zEnable)
            depthPass = Compare(rs[D3DRS_ZFUNC], quantised, stored);
        const DWORD op = !stencilPass ? rs[D3DRS_STENCILFAIL] : (!depthPass ? rs[D3DRS_STENCILZFAIL] : rs[D3DRS_STENCILPASS]);
        const u32 wm = rs[D3DRS_STENCILWRITEMASK] & 255;
        newStencil = (stencil & ~wm) | (StencilOp(op, stencil, ref) & wm);
        pass = stencilPass && depthPass;
    } else if (m_zEnable && depthPixel) {
        pass = Compare(rs[D3DRS_ZFUNC], quantised, stored);
    }
    if (depthPixel && (newStencil != stencil || (pass && m_zEnable && rs[D3DRS_ZWRITEENABLE]))) {
        const u32 depthOut = pass && m_zEnable && rs[D3DRS_ZWRITEENABLE] ? quantised : stored;
        if (m_depth->info->bytes == 2) {
            depthPixel[0] = u8(depthOut);
            depthPixel[1] = u8(depthOut >> 8);
        } else {
            const u32 word = m_depthFloat ? depthOut : (depthOut << 8) | newStencil;
            std::memcpy(depthPixel, &word, 4);
        }
    }
    if (!pass)
        return;
    ++m_passed;

    static const u32 maskState[4] = {D3DRS_COLORWRITEENABLE, D3DRS_COLORWRITEENABLE1, D3DRS_COLORWRITEENABLE2,
                                     D3DRS_COLORWRITEENABLE3};
    const u32 outputs = m_pixel ? 4 : 1;
    for (u32 t = 0; t < outputs; ++t) {
        CSurface* target = m_dev.m_targets[t];
        if (!target)
            continue;
        CImage& image = *target->m_image;
        if (image.bytes.empty() || !image.info || image.info->block != 1 || u32(x) >= image.width ||
            u32(y) >= image.height)
            continue;  // "NULL" targets take no memory
        const DWORD mask = rs[maskState[t]] & 0xF;
        if (!mask)
            continue;
        u8* p = image.bytes.data() + size_t(y) * image.pitch + size_t(x) * image.info->bytes;
        const bool clampable = !IsFloatFormat(image.format);
        const bool srgb = rs[D3DRS_SRGBWRITEENABLE] && clampable;
        f32 src[4], dst[4] = {0, 0, 0, 1}, out[4];
        for (u32 i = 0; i < 4; ++i)
            src[i] = clampable ? Clamp01(q.colour[lane][t][i]) : q.colour[lane][t][i];
        const bool blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
        const bool bgra8 = image.format == D3DFMT_A8R8G8B8 || image.format == D3DFMT_X8R8G8B8;
        if (bgra8 && !srgb && (!blend || rs[D3DRS_BLENDOP] == D3DBLENDOP_ADD)) {
            WriteBgra8(p, image.format == D3DFMT_A8R8G8B8, src, blend, mask);
            continue;
        }
        if ((blend || mask != 0xF) && bgra8) {
            dst[0] = s_unorm8.v[p[2]];
            dst[1] = s_unorm8.v[p[1]];
            dst[2] = s_unorm8.v[p[0]];
            dst[3] = image.format == D3DFMT_A8R8G8B8 ? s_unorm8.v[p[3]] : 1.0f;
            if (srgb)
                for (u32 i = 0; i < 3; ++i)
                    dst[i] = D3d9SrgbToLinear(dst[i]);
        } else if (blend || mask != 0xF) {
            D3d9DecodeColor(image.format, p, dst);
            if (srgb)
                for (u32 i = 0; i < 3; ++i)
                    dst[i] = D3d9SrgbToLinear(dst[i]);
        }
        if (blend) {
            f32 fs[4], fd[4];
            Factor(rs[D3DRS_SRCBLEND], src, dst, m_blendFactor, fs);
            Factor(rs[D3DRS_DESTBLEND], src, dst, m_blendFactor, fd);
            for (u32 i = 0; i < 3; ++i)
                out[i] = BlendOp(rs[D3DRS_BLENDOP], src[i], fs[i], dst[i], fd[i]);
            if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
                f32 as[4], ad[4];
                Factor(rs[D3DRS_SRCBLENDALPHA], src, dst, m_blendFactor, as);
                Factor(rs[D3DRS_DESTBLENDALPHA], src, dst, m_blendFactor, ad);
                out[3] = BlendOp(rs[D3DRS_BLENDOPALPHA], src[3], as[3], dst[3], ad[3]);
            } else {
                out[3] = BlendOp(rs[D3DRS_BLENDOP], src[3], fs[3], dst[3], fd[3]);
            }
            if (clampable)
                for (f32& v : out)
                    v = Clamp01(v);
        } else {
            std::memcpy(out, src, 16);
        }
        for (u32 i = 0; i < 4; ++i)
            if (!(mask & (1u << i)))
                out[i] = dst[i];
        if (srgb)
            for (u32 i = 0; i < 3; ++i)
                out[i] = D3d9LinearToSrgb(out[i]);
        if (bgra8) {
            p[0] = ToUnorm8(out[2]);
            p[1] = ToUnorm8(out[1]);
            p[2] = ToUnorm8(out[0]);
            p[3] = image.format == D3DFMT_A8R8G8B8 ? ToUnorm8(out[3]) : 0xFF;
            continue;
        }
        u8 encoded[16];
        if (D3d9EncodeColor(image.format, out, encoded))
            std::memcpy(p, encoded, image.info->bytes);
    }
}


// ---------------------------------------------------------------------------------------------
// Bands: a large draw is split into bands of rows that threads rasterize side by side. A band
// owns its pixels and draws its primitives in draw order, so every pixel sees the same sequence
// of writes as on one thread and the bytes do not depend on the thread count.
// ---------------------------------------------------------------------------------------------
constexpr i32 BAND_ROWS = 16;                   // even: a quad never straddles two bands
constexpr u64 PARALLEL_MIN_PIXELS = 1u << 16;  // below this, waking helpers costs more than it saves
constexpr u32 MAX_RASTER_THREADS = 16;

struct CBandJob {
    CSoftDevice* device;
    const D3d9DrawSource* source;
    const std::vector<ScreenPrim>* prims;
    const std::vector<std::vector<u32>>* bins;  // primitive indices per band, in draw order
    i32 firstRow;
    u32 nextBand = 0;
    u32 passed = 0;
};

void RunBands(CBandJob& job) {
    CRaster raster(*job.device, *job.source);
    const u32 bands = u32(job.bins->size());
    for (;;) {
        const u32 band = AtomicIncrement(&job.nextBand) - 1;
        if (band >= bands)
            break;
        const std::vector<u32>& bin = (*job.bins)[band];
        const i32 y0 = job.firstRow + i32(band) * BAND_ROWS;
        raster.Replay(*job.prims, bin.data(), bin.size(), y0, y0 + BAND_ROWS);
    }
    AtomicAdd(&job.passed, raster.Passed());
}

// Helper threads shared by every device of the process, made on first need and kept: each draw
// wakes them, the calling thread takes bands too, and it waits only for helpers that joined the
// draw. A helper that never wakes (none exist in a forked child) leaves its share to the caller.
// Draws from several threads take turns.
class CRasterHelpers {
public:
    static CRasterHelpers& Get() {
        static CRasterHelpers* s_helpers = new CRasterHelpers;  // kept for the process's life
        return *s_helpers;
    }

    void Run(CBandJob& job, u32 helpers) {
        CLockGuard turn(m_turn);
        {
            CLockGuard lock(m_lock);
            while (m_threads.size() < helpers) {
                CThread* thread = nullptr;
                if (!ThreadCreate(Proc, this, u"SoftDeviceRaster", &thread) || !thread)
                    break;
                m_threads.push_back(thread);
            }
            m_job = &job;
            m_idle.Reset();
        }
        for (u32 i = 0; i < helpers && i < m_threads.size(); ++i)
            m_threads[i]->Wake();
        RunBands(job);
        bool wait;
        {
            CLockGuard lock(m_lock);
            m_job = nullptr;
            wait = m_active != 0;
        }
        if (wait)
            m_idle.WaitInfinite();
    }

private:
    static u32 Proc(IThreadContext* context, void* param) {
        auto* self = static_cast<CRasterHelpers*>(param);
        while (context->WaitForWake(SYNC_INFINITE) != THREAD_WAKE_STOP)
            self->Help();
        return 0;
    }

    void Help() {
        CBandJob* job;
        {
            CLockGuard lock(m_lock);
            job = m_job;
            if (!job)
                return;  // woken after the draw ended
            ++m_active;
        }
        RunBands(*job);
        CLockGuard lock(m_lock);
        if (--m_active == 0 && !m_job)
            m_idle.Set();
    }

    CCritSect m_turn;  // one draw at a time
    CCritSect m_lock;  // m_job, m_active, m_threads
    CEvent m_idle{false, false};  // set when the last helper of an ended draw leaves
    CBandJob* m_job = nullptr;
    u32 m_active = 0;
    std::vector<CThread*> m_threads;
};

// Threads for one draw: "OV_SOFTDEVICE_THREADS" when set (1 keeps every draw on the calling
// thread), else the logical processors.
u32 RasterThreadCount() {
    u32 count = 0;
    if (const char* text = std::getenv("OV_SOFTDEVICE_THREADS"); text && *text) {
        for (const char* c = text; *c >= '0' && *c <= '9' && count < 1000; ++c)
            count = count * 10 + u32(*c - '0');
    } else {
        count = std::thread::hardware_concurrency();
    }
    count = count ? count : 1;
    return count < MAX_RASTER_THREADS ? count : MAX_RASTER_THREADS;
}

}  // namespace

void D3d9Rasterize(CSoftDevice& device, D3DPRIMITIVETYPE type, const D3d9DrawSource& source) {
    if (!device.m_targets[0] && !device.m_depth)
        return;
    std::vector<ScreenPrim> prims;
    i32 x0, y0, x1, y1;
    {
        CRaster setup(device, source);
        setup.Record(&prims);
        setup.Draw(type);
        setup.Bounds(&x0, &y0, &x1, &y1);
    }
    if (prims.empty() || x0 >= x1 || y0 >= y1)
        return;

    // The work the primitives stand for: the areas of their boxes within the draw's bounds.
    const u32 bandCount = u32((y1 - y0 + BAND_ROWS - 1) / BAND_ROWS);
    u64 work = 0;
    for (const ScreenPrim& p : prims) {
        i64 first, last, left, right;
        p.Rows(&first, &last);
        p.Columns(&left, &right);
        first = first > y0 ? first : y0;
        last = last < y1 - 1 ? last : y1 - 1;
        left = left > x0 ? left : x0;
        right = right < x1 - 1 ? right : x1 - 1;
        if (first <= last && left <= right)
            work += u64(last - first + 1) * u64(right - left + 1);
    }
    const u32 threads = RasterThreadCount();
    if (threads < 2 || bandCount < 2 || work < PARALLEL_MIN_PIXELS) {
        CRaster raster(device, source);
        raster.Replay(prims, nullptr, prims.size(), y0, y1);
        for (CQuery* query : device.m_activeQueries)
            query->m_count += raster.Passed();
        return;
    }

    std::vector<std::vector<u32>> bins(bandCount);
    for (u32 i = 0; i < u32(prims.size()); ++i) {
        i64 first, last;
        prims[i].Rows(&first, &last);
        first = first > y0 ? first : y0;
        last = last < y1 - 1 ? last : y1 - 1;
        if (first > last)
            continue;
        for (i64 band = (first - y0) / BAND_ROWS; band <= (last - y0) / BAND_ROWS; ++band)
            bins[size_t(band)].push_back(i);
    }
    CBandJob job{&device, &source, &prims, &bins, y0};
    CRasterHelpers::Get().Run(job, (threads < bandCount ? threads : bandCount) - 1);
    for (CQuery* query : device.m_activeQueries)
        query->m_count += job.passed;
}
