// Draws: the checks the platform makes (a scene is open, no bound texture is locked, the depth
// surface covers the target, a vertex format is set), then vertex fetch and the vertex program
// for every vertex the draw names, instances included; the processed vertices go on to the
// pixel pipeline (D3d9Raster.cpp) and are kept while capture is on.
#include "Platform/Direct3D9/D3d9Pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

u32 VertexCount(D3DPRIMITIVETYPE type, u32 primitives) {
    switch (type) {
    case D3DPT_POINTLIST: return primitives;
    case D3DPT_LINELIST: return primitives * 2;
    case D3DPT_LINESTRIP: return primitives + 1;
    case D3DPT_TRIANGLELIST: return primitives * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return primitives + 2;
    }
    return 0;
}

// Elements of a flexible vertex format, as a declaration would give them.
std::vector<D3DVERTEXELEMENT9> ElementsOfFvf(DWORD fvf) {
    std::vector<D3DVERTEXELEMENT9> e;
    WORD offset = 0;
    if ((fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW) {
        e.push_back({0, offset, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0});
        offset += 16;
    } else if ((fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZ) {
        e.push_back({0, offset, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0});
        offset += 12;
    }
    if (fvf & D3DFVF_NORMAL) {
        e.push_back({0, offset, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0});
        offset += 12;
    }
    if (fvf & D3DFVF_PSIZE) {
        e.push_back({0, offset, D3DDECLTYPE_FLOAT1, 0, D3DDECLUSAGE_PSIZE, 0});
        offset += 4;
    }
    if (fvf & D3DFVF_DIFFUSE) {
        e.push_back({0, offset, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0});
        offset += 4;
    }
    if (fvf & D3DFVF_SPECULAR) {
        e.push_back({0, offset, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 1});
        offset += 4;
    }
    const u32 sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    for (u32 i = 0; i < sets; ++i) {
        e.push_back({0, offset, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, BYTE(i)});
        offset += 8;
    }
    return e;
}

u32 ElementBytes(BYTE type) {
    static const u8 bytes[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};
    return type < sizeof bytes ? bytes[type] : 0;
}

// One element read from memory into a register; missing components read (0, 0, 0, 1).
void Fetch(BYTE type, const u8* p, f32 out[4]) {
    out[0] = out[1] = out[2] = 0;
    out[3] = 1;
    auto f = [&](u32 i) {
        f32 v;
        std::memcpy(&v, p + 4 * i, 4);
        return v;
    };
    auto s16 = [&](u32 i) { return i16(u16(p[2 * i] | (p[2 * i + 1] << 8))); };
    auto h16 = [&](u32 i) { return D3d9HalfToFloat(u16(p[2 * i] | (p[2 * i + 1] << 8))); };
    switch (type) {
    case D3DDECLTYPE_FLOAT4: out[3] = f(3); [[fallthrough]];
    case D3DDECLTYPE_FLOAT3: out[2] = f(2); [[fallthrough]];
    case D3DDECLTYPE_FLOAT2: out[1] = f(1); [[fallthrough]];
    case D3DDECLTYPE_FLOAT1: out[0] = f(0); break;
    case D3DDECLTYPE_D3DCOLOR:  // B, G, R, A bytes
        out[0] = p[2] / 255.0f;
        out[1] = p[1] / 255.0f;
        out[2] = p[0] / 255.0f;
        out[3] = p[3] / 255.0f;
        break;
    case D3DDECLTYPE_UBYTE4:
        for (u32 i = 0; i < 4; ++i)
            out[i] = f32(p[i]);
        break;
    case D3DDECLTYPE_UBYTE4N:
        for (u32 i = 0; i < 4; ++i)
            out[i] = p[i] / 255.0f;
        break;
    case D3DDECLTYPE_SHORT2:
        out[0] = s16(0);
        out[1] = s16(1);
        break;
    case D3DDECLTYPE_SHORT4:
        for (u32 i = 0; i < 4; ++i)
            out[i] = s16(i);
        break;
    case D3DDECLTYPE_SHORT2N:
        out[0] = std::max(s16(0) / 32767.0f, -1.0f);
        out[1] = std::max(s16(1) / 32767.0f, -1.0f);
        break;
    case D3DDECLTYPE_SHORT4N:
        for (u32 i = 0; i < 4; ++i)
            out[i] = std::max(s16(i) / 32767.0f, -1.0f);
        break;
    case D3DDECLTYPE_USHORT2N:
        out[0] = u16(s16(0)) / 65535.0f;
        out[1] = u16(s16(1)) / 65535.0f;
        break;
    case D3DDECLTYPE_USHORT4N:
        for (u32 i = 0; i < 4; ++i)
            out[i] = u16(s16(i)) / 65535.0f;
        break;
    case D3DDECLTYPE_FLOAT16_2:
        out[0] = h16(0);
        out[1] = h16(1);
        break;
    case D3DDECLTYPE_FLOAT16_4:
        for (u32 i = 0; i < 4; ++i)
            out[i] = h16(i);
        break;
    default:
        break;
    }
}

}  // namespace

#define D3D9_ENTER_DRAW(call)                              \
    CCall scope_(this, call);                              \
    do {                                                   \
        HRESULT faulted_;                                  \
        if (scope_.Faulted(&faulted_))                     \
            return faulted_;                               \
    } while (0)

HRESULT CSoftDevice::DrawCommon(ED3d9Call call, D3DPRIMITIVETYPE type, u32 primitiveCount, const u8* upVertices,
                                u32 upStride, const void* upIndices, D3DFORMAT upIndexFormat, i32 baseVertex,
                                u32 startIndex, u32 startVertex, bool indexed) {
    const char* name = D3d9CallName(call);
    if (type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN || primitiveCount == 0 ||
        primitiveCount > m_adapterProfile.caps.MaxPrimitiveCount)
        return D3DERR_INVALIDCALL;
    if (m_lostState)
        return D3D_OK;  // draws on a lost device do nothing and report nothing
    if (!m_inScene) {
        Misuse(std::string(name) + " outside a scene");
        return D3DERR_INVALIDCALL;
    }
    for (u32 i = 0; i < 20; ++i)
        if (m_textures[i] && m_textures[i]->AnyLocked()) {
            Misuse(std::string(name) + " from a locked texture (" + m_textures[i]->m_origin + ")");
            return D3DERR_INVALIDCALL;
        }
    if (m_depth && m_targets[0] &&
        (m_depth->m_desc.Width < m_targets[0]->m_desc.Width || m_depth->m_desc.Height < m_targets[0]->m_desc.Height)) {
        Misuse(std::string(name) + " with a depth surface smaller than the render target");
        return D3DERR_INVALIDCALL;
    }
    std::vector<D3DVERTEXELEMENT9> elements = m_decl ? m_decl->m_elements : ElementsOfFvf(m_fvf);
    if (elements.empty()) {
        Misuse(std::string(name) + " without a vertex declaration or format");
        return D3DERR_INVALIDCALL;
    }
    const ShProgram* program = m_vertexShader ? &m_vertexShader->m_program : nullptr;

    // Streams: the user pointer replaces stream 0.
    struct Source {
        const u8* bytes = nullptr;
        size_t size = 0;
        u32 stride = 0;
        u32 divider = 0;  // 0: per vertex; n: per n instances
    } sources[16];
    u32 instances = 1;
    const u32 vertices = VertexCount(type, primitiveCount);
    if (upVertices) {
        sources[0] = {upVertices, size_t(upStride) * (vertices + (indexed ? 0 : 0)), upStride, 0};
    } else {
        for (u32 s = 0; s < 16; ++s) {
            const CStream& st = m_streams[s];
            if (!st.buffer)
                continue;
            sources[s].bytes = st.buffer->m_bytes.data() + std::min<size_t>(st.offset, st.buffer->m_bytes.size());
            sources[s].size = st.buffer->m_bytes.size() - std::min<size_t>(st.offset, st.buffer->m_bytes.size());
            sources[s].stride = st.stride;
            if (indexed && (st.frequency & D3DSTREAMSOURCE_INSTANCEDATA))
                sources[s].divider = st.frequency & 0x3FFFFFFF;
        }
        if (indexed && (m_streams[0].frequency & D3DSTREAMSOURCE_INDEXEDDATA))
            instances = m_streams[0].frequency & 0x3FFFFFFF;
    }
    for (const auto& e : elements)
        if (!sources[e.Stream].bytes) {
            Misuse(std::string(name) + " with no buffer on a stream the declaration reads");
            return D3DERR_INVALIDCALL;
        }

    // Indices of the vertices to process.
    std::vector<u32> order;
    order.reserve(vertices);
    if (indexed) {
        const u8* ib = nullptr;
        size_t ibSize = 0;
        u32 indexBytes = 2;
        if (upIndices) {
            ib = static_cast<const u8*>(upIndices);
            indexBytes = upIndexFormat == D3DFMT_INDEX32 ? 4 : 2;
            ibSize = size_t(startIndex + vertices) * indexBytes;
        } else {
            if (!m_indices) {
                Misuse(std::string(name) + " without an index buffer");
                return D3DERR_INVALIDCALL;
            }
            ib = m_indices->m_bytes.data();
            ibSize = m_indices->m_bytes.size();
            indexBytes = m_indices->m_format == D3DFMT_INDEX32 ? 4 : 2;
        }
        if ((u64(startIndex) + vertices) * indexBytes > ibSize) {
            Misuse(std::string(name) + " reads past the end of the index buffer");
            return D3DERR_INVALIDCALL;
        }
        for (u32 i = 0; i < vertices; ++i) {
            u32 index = 0;
            std::memcpy(&index, ib + size_t(startIndex + i) * indexBytes, indexBytes);
            order.push_back(u32(i64(index) + baseVertex));
        }
    } else {
        for (u32 i = 0; i < vertices; ++i)
            order.push_back(startVertex + i);
    }

    // Element to input register: by the program's declarations, else in declaration order.
    struct Route {
        D3DVERTEXELEMENT9 element;
        u32 reg;
    };
    std::vector<Route> routes;
    for (const auto& e : elements) {
        if (program) {
            for (const auto& d : program->decls)
                if (d.type == D3DSPR_INPUT && d.usage == e.Usage && d.usageIndex == e.UsageIndex)
                    routes.push_back({e, d.index});
        } else {
            routes.push_back({e, u32(routes.size())});
        }
    }

    // The managed textures a draw reads are brought up to date.
    for (CTextureBase* t : m_textures)
        if (t) {
            t->Upload();
            D3d9RefreshAutoMips(*t);
        }

    CShVertexVm vm;
    if (program)
        vm.Bind(*program, {reinterpret_cast<const f32(*)[4]>(m_vsConstants.data()), u32(m_vsConstants.size() / 4), this});
    m_lastDraw.clear();
    std::vector<D3d9ProcessedVertex> processed;
    processed.reserve(size_t(order.size()) * instances);
    bool pretransformed = false, hasDiffuse = false;
    for (const Route& r : routes) {
        pretransformed |= r.element.Usage == D3DDECLUSAGE_POSITIONT;
        hasDiffuse |= r.element.Usage == D3DDECLUSAGE_COLOR && r.element.UsageIndex == 0;
    }
    pretransformed &= program == nullptr;
    f32 inputs[16][4];
    D3d9ProcessedVertex v{};
    for (u32 instance = 0; instance < instances; ++instance)
        for (u32 index : order) {
            for (auto& in : inputs) {
                in[0] = in[1] = in[2] = 0;
                in[3] = 1;
            }
            for (const Route& r : routes) {
                const Source& s = sources[r.element.Stream];
                const u64 element = s.divider ? instance / s.divider : index;
                const u64 at = element * s.stride + r.element.Offset;
                if (at + ElementBytes(r.element.Type) > s.size) {
                    Misuse(std::string(name) + " reads past the end of a vertex stream");
                    return D3DERR_INVALIDCALL;
                }
                if (r.reg < 16)
                    Fetch(r.element.Type, s.bytes + at, inputs[r.reg]);
            }
            v.instance = instance;
            v.index = index;
            if (program) {
                vm.Run(inputs, v.out);
            } else {
                // Fixed function: identity transforms; the position and colours pass through.
                for (auto& o : v.out) {
                    o[0] = o[1] = o[2] = 0;
                    o[3] = 1;
                }
                if (!hasDiffuse)  // no vertex colour: white
                    v.out[SH_VS2_COLOR_BASE][0] = v.out[SH_VS2_COLOR_BASE][1] = v.out[SH_VS2_COLOR_BASE][2] = 1;
                for (u32 i = 0; i < routes.size(); ++i) {
                    const D3DVERTEXELEMENT9& e = routes[i].element;
                    u32 slot = SH_OUTPUT_REGS;
                    if (e.Usage == D3DDECLUSAGE_POSITION || e.Usage == D3DDECLUSAGE_POSITIONT)
                        slot = SH_VS2_POSITION;
                    else if (e.Usage == D3DDECLUSAGE_COLOR && e.UsageIndex < 2)
                        slot = SH_VS2_COLOR_BASE + e.UsageIndex;
                    else if (e.Usage == D3DDECLUSAGE_TEXCOORD && e.UsageIndex < 8)
                        slot = e.UsageIndex;
                    else if (e.Usage == D3DDECLUSAGE_PSIZE && e.UsageIndex == 0)
                        slot = SH_POINT_SIZE;
                    if (slot < SH_OUTPUT_REGS)
                        std::memcpy(v.out[slot], inputs[i], 16);
                }
            }
            processed.push_back(v);
        }
    if (m_captureVertices)
        m_lastDraw = processed;
    const D3d9DrawSource source{processed.data(), u32(processed.size()), u32(order.size()), pretransformed,
                                program == nullptr, program};
    D3d9Rasterize(*this, type, source);
    return D3D_OK;
}

HRESULT CSoftDevice::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) {
    D3D9_ENTER_DRAW(D3D9_CALL_DRAW_PRIMITIVE);
    return DrawCommon(D3D9_CALL_DRAW_PRIMITIVE, type, primitiveCount, nullptr, 0, nullptr, D3DFMT_UNKNOWN, 0, 0,
                      startVertex, false);
}

HRESULT CSoftDevice::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT, UINT, UINT startIndex,
                                          UINT primitiveCount) {
    D3D9_ENTER_DRAW(D3D9_CALL_DRAW_INDEXED_PRIMITIVE);
    return DrawCommon(D3D9_CALL_DRAW_INDEXED_PRIMITIVE, type, primitiveCount, nullptr, 0, nullptr, D3DFMT_UNKNOWN,
                      baseVertex, startIndex, 0, true);
}

HRESULT CSoftDevice::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertices, UINT stride) {
    D3D9_ENTER_DRAW(D3D9_CALL_DRAW_PRIMITIVE_UP);
    if (!vertices || stride == 0)
        return D3DERR_INVALIDCALL;
    const HRESULT hr = DrawCommon(D3D9_CALL_DRAW_PRIMITIVE_UP, type, primitiveCount,
                                  static_cast<const u8*>(vertices), stride, nullptr, D3DFMT_UNKNOWN, 0, 0, 0, false);
    // The platform unbinds stream 0 and the indices after a user-pointer draw.
    Rebind(m_streams[0].buffer, static_cast<CVertexBuffer*>(nullptr));
    m_streams[0].stride = 0;
    return hr;
}

HRESULT CSoftDevice::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices,
                                            UINT primitiveCount, const void* indices, D3DFORMAT indexFormat,
                                            const void* vertices, UINT stride) {
    D3D9_ENTER_DRAW(D3D9_CALL_DRAW_INDEXED_PRIMITIVE_UP);
    if (!vertices || !indices || stride == 0 || (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32))
        return D3DERR_INVALIDCALL;
    // Every index must name one of the vertices given.
    const u32 count = VertexCount(type, primitiveCount);
    const u32 bytes = indexFormat == D3DFMT_INDEX32 ? 4 : 2;
    for (u32 i = 0; i < count; ++i) {
        u32 index = 0;
        std::memcpy(&index, static_cast<const u8*>(indices) + size_t(i) * bytes, bytes);
        if (index < minIndex || index >= u64(minIndex) + numVertices) {
            Misuse("DrawIndexedPrimitiveUP with an index outside the vertices given");
            return D3DERR_INVALIDCALL;
        }
    }
    const HRESULT hr = DrawCommon(D3D9_CALL_DRAW_INDEXED_PRIMITIVE_UP, type, primitiveCount,
                                  static_cast<const u8*>(vertices), stride, indices, indexFormat, 0, 0, 0, true);
    Rebind(m_streams[0].buffer, static_cast<CVertexBuffer*>(nullptr));
    m_streams[0].stride = 0;
    Rebind(m_indices, static_cast<CIndexBuffer*>(nullptr));
    return hr;
}

// Vertex texture reads: point sampling at the level in w, addressing by the sampler's state.
void CSoftDevice::SampleLevel(u32 sampler, const f32 coord[4], f32 out[4]) {
    out[0] = out[1] = out[2] = 0;
    out[3] = 1;
    if (sampler >= 4)
        return;
    CTextureBase* t = m_textures[16 + sampler];
    if (!t || t->m_kind != OBJ_TEXTURE)
        return;
    const DWORD* states = m_samplerStates[16 + sampler];
    f32 lod = coord[3] != coord[3] ? 0.0f : coord[3];
    lod = std::max(lod, f32(states[D3DSAMP_MAXMIPLEVEL]));
    const u32 level = std::min<u32>(u32(std::max(0.0f, std::floor(lod + 0.5f))), t->m_levels - 1);
    const CImage& image = *t->Image(0, level);
    const std::vector<u8>& bytes = t->m_pool == D3DPOOL_MANAGED ? image.device : image.bytes;
    if (bytes.empty() || image.info->block != 1)
        return;
    auto address = [](f32 c, u32 size, DWORD mode) {
        f32 x = std::floor(c * size);
        if (x != x)
            x = 0;
        i64 i = i64(std::max(-1e9f, std::min(1e9f, x)));
        if (mode == D3DTADDRESS_CLAMP || mode == D3DTADDRESS_BORDER)
            return u32(std::clamp<i64>(i, 0, size - 1));
        i %= i64(size);
        return u32(i < 0 ? i + size : i);
    };
    const u32 x = address(coord[0], image.width, states[D3DSAMP_ADDRESSU]);
    const u32 y = address(coord[1], image.height, states[D3DSAMP_ADDRESSV]);
    D3d9DecodeColor(image.format, &bytes[size_t(y) * image.pitch + size_t(x) * image.info->bytes], out);
}
