// Resources: images in the published memory layouts, the pools and their lock rules, managed
// textures with their device copies and dirty regions, buffers with DISCARD and NOOVERWRITE,
// declarations, shaders, queries, and the copies between surfaces.
//
// New resources and discarded regions hold 0xCD bytes, so reading stale data fails visibly and
// the same way every run.
#include "Platform/Direct3D9/D3d9Pipeline.h"

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr u8 FRESH = 0xCD;
constexpr u64 MAX_RESOURCE_BYTES = 1ull << 30;

std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

const char* PoolName(D3DPOOL pool) {
    switch (pool) {
    case D3DPOOL_DEFAULT: return "DEFAULT";
    case D3DPOOL_MANAGED: return "MANAGED";
    case D3DPOOL_SYSTEMMEM: return "SYSTEMMEM";
    case D3DPOOL_SCRATCH: return "SCRATCH";
    }
    return "?";
}

u32 FullChain(u32 w, u32 h, u32 d) {
    u32 levels = 1;
    while (w > 1 || h > 1 || d > 1) {
        w = std::max(w / 2, 1u);
        h = std::max(h / 2, 1u);
        d = std::max(d / 2, 1u);
        ++levels;
    }
    return levels;
}

u64 ImageBytes(const D3d9FormatInfo& info, u32 w, u32 h, u32 d) {
    return u64(D3d9RowPitch(info, w)) * D3d9RowCount(info, h) * d;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Half floats and colours
// ---------------------------------------------------------------------------------------------
f32 D3d9HalfToFloat(u16 h) {
    const u32 sign = u32(h >> 15) << 31;
    u32 exponent = (h >> 10) & 0x1F;
    u32 mantissa = h & 0x3FF;
    u32 bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {  // subnormal: normalise
            exponent = 127 - 15 + 1;
            while (!(mantissa & 0x400)) {
                mantissa <<= 1;
                --exponent;
            }
            bits = sign | (exponent << 23) | ((mantissa & 0x3FF) << 13);
        }
    } else if (exponent == 31) {
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    f32 f;
    std::memcpy(&f, &bits, 4);
    return f;
}

namespace {

u16 FloatToHalf(f32 f) {
    u32 x;
    std::memcpy(&x, &f, 4);
    const u32 sign = (x >> 16) & 0x8000;
    const i32 exponent = i32((x >> 23) & 0xFF) - 127 + 15;
    u32 mantissa = x & 0x7FFFFF;
    if (((x >> 23) & 0xFF) == 0xFF)
        return u16(sign | 0x7C00 | (mantissa ? 0x200 : 0));
    if (exponent >= 31)
        return u16(sign | 0x7C00);
    if (exponent <= 0) {
        if (exponent < -10)
            return u16(sign);
        mantissa |= 0x800000;
        const u32 shift = u32(14 - exponent);
        u32 half = mantissa >> shift;
        const u32 rest = mantissa & ((1u << shift) - 1), mid = 1u << (shift - 1);
        if (rest > mid || (rest == mid && (half & 1)))
            ++half;
        return u16(sign | half);
    }
    u32 half = sign | (u32(exponent) << 10) | (mantissa >> 13);
    const u32 rest = mantissa & 0x1FFF;
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1)))
        ++half;
    return u16(half);
}

u32 Unorm(f32 v, u32 max) {
    v = v > 0 ? (v < 1 ? v : 1) : 0;
    return u32(f64(v) * max + 0.5);  // v >= 0 here: rounds half up, no libm in the pixel path
}

}  // namespace

bool D3d9EncodeColor(D3DFORMAT format, const f32 c[4], u8* out) {
    auto put16 = [&](u32 v) { out[0] = u8(v); out[1] = u8(v >> 8); };
    auto put32 = [&](u32 v) { std::memcpy(out, &v, 4); };
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        out[0] = u8(Unorm(c[2], 255));
        out[1] = u8(Unorm(c[1], 255));
        out[2] = u8(Unorm(c[0], 255));
        out[3] = format == D3DFMT_A8R8G8B8 ? u8(Unorm(c[3], 255)) : 0xFF;
        return true;
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
        out[0] = u8(Unorm(c[0], 255));
        out[1] = u8(Unorm(c[1], 255));
        out[2] = u8(Unorm(c[2], 255));
        out[3] = format == D3DFMT_A8B8G8R8 ? u8(Unorm(c[3], 255)) : 0xFF;
        return true;
    case D3DFMT_R8G8B8:
        out[0] = u8(Unorm(c[2], 255));
        out[1] = u8(Unorm(c[1], 255));
        out[2] = u8(Unorm(c[0], 255));
        return true;
    case D3DFMT_R5G6B5:
        put16((Unorm(c[0], 31) << 11) | (Unorm(c[1], 63) << 5) | Unorm(c[2], 31));
        return true;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        put16(((format == D3DFMT_X1R5G5B5 ? 1 : Unorm(c[3], 1)) << 15) | (Unorm(c[0], 31) << 10) |
              (Unorm(c[1], 31) << 5) | Unorm(c[2], 31));
        return true;
    case D3DFMT_A4R4G4B4:
        put16((Unorm(c[3], 15) << 12) | (Unorm(c[0], 15) << 8) | (Unorm(c[1], 15) << 4) | Unorm(c[2], 15));
        return true;
    case D3DFMT_A2B10G10R10:
        put32((Unorm(c[3], 3) << 30) | (Unorm(c[2], 1023) << 20) | (Unorm(c[1], 1023) << 10) | Unorm(c[0], 1023));
        return true;
    case D3DFMT_G16R16:
        put32(Unorm(c[0], 65535) | (Unorm(c[1], 65535) << 16));
        return true;
    case D3DFMT_A8:
        out[0] = u8(Unorm(c[3], 255));
        return true;
    case D3DFMT_L8:
        out[0] = u8(Unorm(c[0], 255));
        return true;
    case D3DFMT_R16F:
        put16(FloatToHalf(c[0]));
        return true;
    case D3DFMT_G16R16F:
    case D3DFMT_A16B16G16R16F:
        for (u32 i = 0; i < (format == D3DFMT_G16R16F ? 2u : 4u); ++i) {
            const u16 h = FloatToHalf(c[i]);
            out[2 * i] = u8(h);
            out[2 * i + 1] = u8(h >> 8);
        }
        return true;
    case D3DFMT_R32F:
        std::memcpy(out, c, 4);
        return true;
    case D3DFMT_G32R32F:
        std::memcpy(out, c, 8);
        return true;
    case D3DFMT_A32B32G32R32F:
        std::memcpy(out, c, 16);
        return true;
    default:
        return false;
    }
}

bool D3d9DecodeColor(D3DFORMAT format, const u8* in, f32 c[4]) {
    auto get16 = [&]() { return u32(in[0]) | (u32(in[1]) << 8); };
    u32 word;
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        c[0] = in[2] / 255.0f;
        c[1] = in[1] / 255.0f;
        c[2] = in[0] / 255.0f;
        c[3] = format == D3DFMT_A8R8G8B8 ? in[3] / 255.0f : 1.0f;
        return true;
    case D3DFMT_R8G8B8:
        c[0] = in[2] / 255.0f;
        c[1] = in[1] / 255.0f;
        c[2] = in[0] / 255.0f;
        c[3] = 1;
        return true;
    case D3DFMT_R5G6B5:
        word = get16();
        c[0] = ((word >> 11) & 31) / 31.0f;
        c[1] = ((word >> 5) & 63) / 63.0f;
        c[2] = (word & 31) / 31.0f;
        c[3] = 1;
        return true;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        word = get16();
        c[0] = ((word >> 10) & 31) / 31.0f;
        c[1] = ((word >> 5) & 31) / 31.0f;
        c[2] = (word & 31) / 31.0f;
        c[3] = format == D3DFMT_A1R5G5B5 ? f32(word >> 15) : 1.0f;
        return true;
    case D3DFMT_A4R4G4B4:
        word = get16();
        c[0] = ((word >> 8) & 15) / 15.0f;
        c[1] = ((word >> 4) & 15) / 15.0f;
        c[2] = (word & 15) / 15.0f;
        c[3] = (word >> 12) / 15.0f;
        return true;
    case D3DFMT_A8:
        c[0] = c[1] = c[2] = 0;
        c[3] = in[0] / 255.0f;
        return true;
    case D3DFMT_L8:
        c[0] = c[1] = c[2] = in[0] / 255.0f;
        c[3] = 1;
        return true;
    case D3DFMT_R16F:
        c[0] = D3d9HalfToFloat(u16(get16()));
        c[1] = c[2] = c[3] = 1;
        return true;
    case D3DFMT_G16R16F:
    case D3DFMT_A16B16G16R16F: {
        const u32 n = format == D3DFMT_G16R16F ? 2 : 4;
        c[2] = c[3] = 1;
        for (u32 i = 0; i < n; ++i)
            c[i] = D3d9HalfToFloat(u16(in[2 * i] | (in[2 * i + 1] << 8)));
        return true;
    }
    case D3DFMT_R32F:
        std::memcpy(c, in, 4);
        c[1] = c[2] = c[3] = 1;
        return true;
    case D3DFMT_G32R32F:
        std::memcpy(c, in, 8);
        c[2] = c[3] = 1;
        return true;
    case D3DFMT_A32B32G32R32F:
        std::memcpy(c, in, 16);
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Images and surfaces
// ---------------------------------------------------------------------------------------------
void CImage::Allocate(D3DFORMAT fmt, u32 w, u32 h, u32 d, bool managed) {
    format = fmt;
    info = D3d9GetFormatInfo(fmt);
    width = w;
    height = h;
    depth = d;
    pitch = D3d9RowPitch(*info, w);
    slicePitch = pitch * D3d9RowCount(*info, h);
    bytes.assign(size_t(slicePitch) * d, FRESH);
    if (managed)
        device.assign(bytes.size(), FRESH);
}

CSurface::CSurface(CSoftDevice* device, std::string origin, CTextureBase* container, CImage* image)
    : CObj(device, OBJ_SURFACE, std::move(origin)), m_container(container), m_image(image) {
    m_bindParent = container;
}

ULONG CSurface::AddRef() {
    return m_container ? m_container->ObjAddRef() : ObjAddRef();
}

ULONG CSurface::Release() {
    return m_container ? m_container->ObjRelease() : ObjRelease();
}

HRESULT CSurface::GetDevice(IDirect3DDevice9** device) {
    if (!device)
        return D3DERR_INVALIDCALL;
    m_device->AddRef();
    *device = m_device;
    return D3D_OK;
}

HRESULT CSurface::GetDesc(D3DSURFACE_DESC* desc) {
    if (!desc)
        return D3DERR_INVALIDCALL;
    *desc = m_desc;
    return D3D_OK;
}

namespace {

// Checks a lock rectangle against the image and its blocks; fills the locked pointer.
HRESULT LockImage(CSoftDevice* device, const char* what, CImage& image, const RECT* rect, u32 depthSlice,
                  D3DLOCKED_RECT* locked) {
    const D3d9FormatInfo& info = *image.info;
    RECT r{0, 0, LONG(image.width), LONG(image.height)};
    if (rect) {
        r = *rect;
        if (r.left < 0 || r.top < 0 || r.left >= r.right || r.top >= r.bottom || u32(r.right) > image.width ||
            u32(r.bottom) > image.height) {
            device->Misuse(Fmt("%s with a rectangle outside the level", what));
            return D3DERR_INVALIDCALL;
        }
        if (info.block > 1 && (r.left % 4 || r.top % 4)) {
            device->Misuse(Fmt("%s of a block format off the 4 x 4 grid", what));
            return D3DERR_INVALIDCALL;
        }
    }
    if (image.bytes.empty()) {
        device->Misuse(Fmt("%s of a surface without memory", what));
        return D3DERR_INVALIDCALL;
    }
    locked->Pitch = INT(image.pitch);
    locked->pBits = image.bytes.data() + size_t(depthSlice) * image.slicePitch +
                    size_t(r.top / info.block) * image.pitch + size_t(r.left / info.block) * info.bytes;
    return D3D_OK;
}

}  // namespace

HRESULT CSurface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    if (m_container)
        return m_container->LockLevel("LockRect", m_face, m_level, locked, nullptr, rect, nullptr, flags);
    D3D9_ENTER_DEV(m_device, D3D9_CALL_LOCK, {m_desc.Format, m_desc.Usage, m_desc.Pool, D3D9_ANY});
    if (!locked)
        return D3DERR_INVALIDCALL;
    if (m_locked) {
        m_device->Misuse("LockRect of a surface that is locked");
        return D3DERR_INVALIDCALL;
    }
    if (!m_lockable) {
        m_device->Misuse("LockRect of a surface that is not lockable");
        return D3DERR_INVALIDCALL;
    }
    const HRESULT hr = LockImage(m_device, "LockRect", *m_image, rect, 0, locked);
    if (SUCCEEDED(hr))
        m_locked = true;
    return hr;
}

HRESULT CSurface::UnlockRect() {
    if (m_container)
        return m_container->UnlockLevel("UnlockRect", m_face, m_level);
    D3D9_ENTER_DEV(m_device, D3D9_CALL_UNLOCK, {m_desc.Format, m_desc.Usage, m_desc.Pool, D3D9_ANY});
    if (!m_locked) {
        m_device->Misuse("UnlockRect of a surface that is not locked");
        return D3DERR_INVALIDCALL;
    }
    m_locked = false;
    return D3D_OK;
}

// ---------------------------------------------------------------------------------------------
// Textures
// ---------------------------------------------------------------------------------------------
CTextureBase::CTextureBase(CSoftDevice* device, EObjKind kind, std::string origin)
    : CObj(device, kind, std::move(origin)) {}

bool CTextureBase::AnyLocked() const {
    for (u8 l : m_locked)
        if (l)
            return true;
    return false;
}

HRESULT CTextureBase::LockLevel(const char* what, u32 face, u32 level, D3DLOCKED_RECT* lockedRect,
                                D3DLOCKED_BOX* lockedBox, const RECT* rect, const D3DBOX* box, DWORD flags) {
    D3D9_ENTER_DEV(m_device, D3D9_CALL_LOCK, {m_format, m_usage, m_pool, level});
    if ((!lockedRect && !lockedBox) || level >= m_levels || face >= m_faces)
        return D3DERR_INVALIDCALL;
    if (m_pool == D3DPOOL_DEFAULT && !(m_usage & D3DUSAGE_DYNAMIC)) {
        m_device->Misuse(Fmt("%s of a default-pool texture (%s)", what, m_origin.c_str()));
        return D3DERR_INVALIDCALL;
    }
    if ((flags & D3DLOCK_DISCARD) && !(m_usage & D3DUSAGE_DYNAMIC)) {
        m_device->Misuse(Fmt("%s with DISCARD on a texture that is not dynamic", what));
        return D3DERR_INVALIDCALL;
    }
    u8& locked = m_locked[face * m_levels + level];
    if (locked) {
        m_device->Misuse(Fmt("%s of level %u that is locked already", what, level));
        return D3DERR_INVALIDCALL;
    }
    CImage& image = *Image(face, level);
    HRESULT hr;
    if (lockedBox) {
        D3DBOX b{0, 0, image.width, image.height, 0, image.depth};
        if (box) {
            b = *box;
            if (b.Left >= b.Right || b.Top >= b.Bottom || b.Front >= b.Back || b.Right > image.width ||
                b.Bottom > image.height || b.Back > image.depth)
                return D3DERR_INVALIDCALL;
        }
        RECT r{LONG(b.Left), LONG(b.Top), LONG(b.Right), LONG(b.Bottom)};
        D3DLOCKED_RECT lr;
        hr = LockImage(m_device, what, image, &r, b.Front, &lr);
        if (SUCCEEDED(hr)) {
            lockedBox->RowPitch = lr.Pitch;
            lockedBox->SlicePitch = INT(image.slicePitch);
            lockedBox->pBits = lr.pBits;
        }
    } else {
        if ((flags & D3DLOCK_DISCARD) && rect)
            return D3DERR_INVALIDCALL;
        hr = LockImage(m_device, what, image, rect, 0, lockedRect);
        if (SUCCEEDED(hr) && (flags & D3DLOCK_DISCARD))
            std::fill(image.bytes.begin(), image.bytes.end(), FRESH);
    }
    if (FAILED(hr))
        return hr;
    locked = 1;
    // A managed texture remembers what was written, unless told not to.
    if (m_pool == D3DPOOL_MANAGED && !(flags & (D3DLOCK_READONLY | D3DLOCK_NO_DIRTY_UPDATE))) {
        RECT r{0, 0, LONG(image.width), LONG(image.height)};
        if (rect)
            r = *rect;
        if (box)
            r = {LONG(box->Left), LONG(box->Top), LONG(box->Right), LONG(box->Bottom)};
        r = {r.left << level, r.top << level, r.right << level, r.bottom << level};
        MarkDirty(&r);
    }
    return D3D_OK;
}

HRESULT CTextureBase::UnlockLevel(const char* what, u32 face, u32 level) {
    D3D9_ENTER_DEV(m_device, D3D9_CALL_UNLOCK, {m_format, m_usage, m_pool, level});
    if (level >= m_levels || face >= m_faces)
        return D3DERR_INVALIDCALL;
    u8& locked = m_locked[face * m_levels + level];
    if (!locked) {
        m_device->Misuse(Fmt("%s of level %u that is not locked", what, level));
        return D3DERR_INVALIDCALL;
    }
    locked = 0;
    return D3D_OK;
}

void CTextureBase::MarkDirty(const RECT* rect) {
    RECT r = rect ? *rect : RECT{0, 0, LONG(m_width), LONG(m_height)};
    if (!m_dirty) {
        m_dirtyRect = r;
        m_dirty = true;
        return;
    }
    m_dirtyRect.left = std::min(m_dirtyRect.left, r.left);
    m_dirtyRect.top = std::min(m_dirtyRect.top, r.top);
    m_dirtyRect.right = std::max(m_dirtyRect.right, r.right);
    m_dirtyRect.bottom = std::max(m_dirtyRect.bottom, r.bottom);
}

void CTextureBase::Upload() {
    if (m_pool != D3DPOOL_MANAGED || (!m_dirty && !m_dirtyAll))
        return;
    for (u32 face = 0; face < m_faces; ++face)
        for (u32 level = 0; level < m_levels; ++level) {
            CImage& image = *Image(face, level);
            if (m_dirtyAll) {
                image.device = image.bytes;
                continue;
            }
            // The dirty rectangle scaled to the level, widened to whole blocks.
            const u32 b = image.info->block;
            u32 x0 = u32(m_dirtyRect.left) >> level, y0 = u32(m_dirtyRect.top) >> level;
            u32 x1 = (u32(m_dirtyRect.right) + (1u << level) - 1) >> level;
            u32 y1 = (u32(m_dirtyRect.bottom) + (1u << level) - 1) >> level;
            x1 = std::min(x1, image.width);
            y1 = std::min(y1, image.height);
            if (x0 >= x1 || y0 >= y1)
                continue;
            x0 = x0 / b;
            y0 = y0 / b;
            x1 = (x1 + b - 1) / b;
            y1 = (y1 + b - 1) / b;
            for (u32 z = 0; z < image.depth; ++z)
                for (u32 y = y0; y < y1; ++y) {
                    const size_t at = size_t(z) * image.slicePitch + size_t(y) * image.pitch + size_t(x0) * image.info->bytes;
                    std::memcpy(&image.device[at], &image.bytes[at], size_t(x1 - x0) * image.info->bytes);
                }
        }
    m_dirty = false;
    m_dirtyAll = false;
}

HRESULT CTexture2D::GetDevice(IDirect3DDevice9** device) {
    return m_surfaces[0]->GetDevice(device);
}

void CTexture2D::PreLoad() {
    std::lock_guard<std::recursive_mutex> g(m_device->m_lock);
    Upload();
}

HRESULT CTexture2D::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
    if (level >= m_levels)
        return D3DERR_INVALIDCALL;
    return m_surfaces[level]->GetDesc(desc);
}

HRESULT CTexture2D::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) {
    D3D9_ENTER_DEV(m_device, D3D9_CALL_GET_SURFACE_LEVEL, {m_format, m_usage, m_pool, level});
    if (!surface || level >= m_levels)
        return D3DERR_INVALIDCALL;
    ObjAddRef();
    *surface = m_surfaces[level].get();
    return D3D_OK;
}

HRESULT CTexture2D::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    return LockLevel("LockRect", 0, level, locked, nullptr, rect, nullptr, flags);
}

HRESULT CTexture2D::UnlockRect(UINT level) {
    return UnlockLevel("UnlockRect", 0, level);
}

HRESULT CTexture2D::AddDirtyRect(const RECT* rect) {
    D3D9_ENTER_DEV(m_device, D3D9_CALL_ADD_DIRTY_RECT, {m_format, m_usage, m_pool, D3D9_ANY});
    if (rect && (rect->left < 0 || rect->top < 0 || rect->left > rect->right || rect->top > rect->bottom))
        return D3DERR_INVALIDCALL;
    MarkDirty(rect);
    return D3D_OK;
}

HRESULT CCubeTexture::GetDevice(IDirect3DDevice9** device) {
    return m_surfaces[0]->GetDevice(device);
}

void CCubeTexture::PreLoad() {
    std::lock_guard<std::recursive_mutex> g(m_device->m_lock);
    Upload();
}

HRESULT CCubeTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
    if (level >= m_levels)
        return D3DERR_INVALIDCALL;
    return m_surfaces[level]->GetDesc(desc);
}

HRESULT CCubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) {
    D3D9_ENTER_DEV(m_device, D3D9_CALL_GET_SURFACE_LEVEL, {m_format, m_usage, m_pool, level});
    if (!surface || level >= m_levels || face > 5)
        return D3DERR_INVALIDCALL;
    ObjAddRef();
    *surface = m_surfaces[face * m_levels + level].get();
    return D3D_OK;
}

HRESULT CCubeTexture::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                               DWORD flags) {
    return LockLevel("LockRect", face, level, locked, nullptr, rect, nullptr, flags);
}

HRESULT CCubeTexture::UnlockRect(D3DCUBEMAP_FACES face, UINT level) {
    return UnlockLevel("UnlockRect", face, level);
}

HRESULT CCubeTexture::AddDirtyRect(D3DCUBEMAP_FACES, const RECT* rect) {
    D3D9_ENTER_DEV(m_device, D3D9_CALL_ADD_DIRTY_RECT, {m_format, m_usage, m_pool, D3D9_ANY});
    MarkDirty(rect);
    return D3D_OK;
}

HRESULT CVolumeTexture::GetDevice(IDirect3DDevice9** device) {
    if (!device)
        return D3DERR_INVALIDCALL;
    m_device->AddRef();
    *device = m_device;
    return D3D_OK;
}

void CVolumeTexture::PreLoad() {
    std::lock_guard<std::recursive_mutex> g(m_device->m_lock);
    Upload();
}

HRESULT CVolumeTexture::GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) {
    if (!desc || level >= m_levels)
        return D3DERR_INVALIDCALL;
    const CImage& image = m_images[level];
    *desc = {m_format, D3DRTYPE_VOLUME, m_usage, m_pool, image.width, image.height, image.depth};
    return D3D_OK;
}

HRESULT CVolumeTexture::LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) {
    return LockLevel("LockBox", 0, level, nullptr, locked, nullptr, box, flags);
}

HRESULT CVolumeTexture::UnlockBox(UINT level) {
    return UnlockLevel("UnlockBox", 0, level);
}

HRESULT CVolumeTexture::AddDirtyBox(const D3DBOX* box) {
    D3D9_ENTER_DEV(m_device, D3D9_CALL_ADD_DIRTY_RECT, {m_format, m_usage, m_pool, D3D9_ANY});
    if (box) {
        RECT r{LONG(box->Left), LONG(box->Top), LONG(box->Right), LONG(box->Bottom)};
        MarkDirty(&r);
    } else {
        MarkDirty(nullptr);
    }
    return D3D_OK;
}

// ---------------------------------------------------------------------------------------------
// Buffers
// ---------------------------------------------------------------------------------------------
HRESULT CBufferBase::LockBuffer(UINT offset, UINT size, void** data, DWORD flags) {
    D3D9_ENTER_DEV(m_device, D3D9_CALL_LOCK, {D3D9_ANY, m_usage, m_pool, D3D9_ANY});
    if (!data)
        return D3DERR_INVALIDCALL;
    *data = nullptr;
    if (size == 0 && offset == 0)
        size = m_length;
    if (u64(offset) + size > m_length || (size == 0 && offset != 0)) {
        m_device->Misuse(Fmt("Lock of bytes %u-%u of a %u-byte buffer", offset, offset + size, m_length));
        return D3DERR_INVALIDCALL;
    }
    const bool dynamic = (m_usage & D3DUSAGE_DYNAMIC) != 0;
    if ((flags & (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE)) == (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE)) {
        m_device->Misuse("Lock with both DISCARD and NOOVERWRITE");
        return D3DERR_INVALIDCALL;
    }
    if ((flags & D3DLOCK_DISCARD) && dynamic) {
        if (m_lockCount) {
            m_device->Misuse("Lock with DISCARD of a buffer that is locked");
            return D3DERR_INVALIDCALL;
        }
        // A fresh region; the old one is kept until the next DISCARD, so the new one never has
        // the address the caller wrote to last.
        std::vector<u8> fresh(m_length, FRESH);
        m_retired.swap(m_bytes);
        m_bytes.swap(fresh);
    }
    ++m_lockCount;
    *data = m_bytes.data() + offset;
    return D3D_OK;
}

HRESULT CBufferBase::UnlockBuffer() {
    D3D9_ENTER_DEV(m_device, D3D9_CALL_UNLOCK, {D3D9_ANY, m_usage, m_pool, D3D9_ANY});
    if (!m_lockCount) {
        m_device->Misuse("Unlock of a buffer that is not locked");
        return D3DERR_INVALIDCALL;
    }
    --m_lockCount;
    return D3D_OK;
}

HRESULT CVertexBuffer::GetDevice(IDirect3DDevice9** device) {
    if (!device)
        return D3DERR_INVALIDCALL;
    m_device->AddRef();
    *device = m_device;
    return D3D_OK;
}

HRESULT CVertexBuffer::Lock(UINT offset, UINT size, void** data, DWORD flags) {
    return LockBuffer(offset, size, data, flags);
}

HRESULT CVertexBuffer::Unlock() {
    return UnlockBuffer();
}

HRESULT CVertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
    if (!desc)
        return D3DERR_INVALIDCALL;
    *desc = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, m_usage, m_pool, m_length, m_fvf};
    return D3D_OK;
}

HRESULT CIndexBuffer::GetDevice(IDirect3DDevice9** device) {
    if (!device)
        return D3DERR_INVALIDCALL;
    m_device->AddRef();
    *device = m_device;
    return D3D_OK;
}

HRESULT CIndexBuffer::Lock(UINT offset, UINT size, void** data, DWORD flags) {
    return LockBuffer(offset, size, data, flags);
}

HRESULT CIndexBuffer::Unlock() {
    return UnlockBuffer();
}

HRESULT CIndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* desc) {
    if (!desc)
        return D3DERR_INVALIDCALL;
    *desc = {m_format, D3DRTYPE_INDEXBUFFER, m_usage, m_pool, m_length};
    return D3D_OK;
}

// ---------------------------------------------------------------------------------------------
// Declarations, shaders, queries
// ---------------------------------------------------------------------------------------------
HRESULT CVertexDecl::GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) {
    if (!count)
        return D3DERR_INVALIDCALL;
    const UINT n = UINT(m_elements.size() + 1);
    if (elements) {
        if (*count < n)
            return D3DERR_INVALIDCALL;
        std::copy(m_elements.begin(), m_elements.end(), elements);
        elements[n - 1] = D3DDECL_END();
    }
    *count = n;
    return D3D_OK;
}

namespace {

HRESULT CopyFunction(const std::vector<DWORD>& tokens, void* data, UINT* size) {
    if (!size)
        return D3DERR_INVALIDCALL;
    const UINT bytes = UINT(tokens.size() * 4);
    if (data) {
        if (*size < bytes)
            return D3DERR_INVALIDCALL;
        std::memcpy(data, tokens.data(), bytes);
    }
    *size = bytes;
    return D3D_OK;
}

}  // namespace

HRESULT CVertexShader::GetFunction(void* data, UINT* size) {
    return CopyFunction(m_tokens, data, size);
}

HRESULT CPixelShader::GetFunction(void* data, UINT* size) {
    return CopyFunction(m_tokens, data, size);
}

CQuery::~CQuery() {
    auto& active = m_device->m_activeQueries;
    active.erase(std::remove(active.begin(), active.end(), this), active.end());
}

HRESULT CQuery::Issue(DWORD flags) {
    D3D9_ENTER_DEV(m_device, D3D9_CALL_QUERY_ISSUE, {D3D9_ANY, 0, D3D9_ANY, m_type});
    if (flags == D3DISSUE_BEGIN) {
        if (m_type != D3DQUERYTYPE_OCCLUSION)
            return D3DERR_INVALIDCALL;
        m_begun = true;
        m_count = 0;
        auto& active = m_device->m_activeQueries;
        if (std::find(active.begin(), active.end(), this) == active.end())
            active.push_back(this);
        return D3D_OK;
    }
    if (flags != D3DISSUE_END)
        return D3DERR_INVALIDCALL;
    if (m_type == D3DQUERYTYPE_OCCLUSION && !m_begun) {
        m_device->Misuse("Issue(END) of an occlusion query that was not begun");
        return D3DERR_INVALIDCALL;
    }
    m_begun = false;
    m_issued = true;
    auto& active = m_device->m_activeQueries;
    active.erase(std::remove(active.begin(), active.end(), this), active.end());
    m_slowPolls = scope_.fault.hit && scope_.fault.effect == D3D9_FAULT_QUERY_SLOW ? scope_.fault.count : 0;
    return D3D_OK;
}

HRESULT CQuery::GetData(void* data, DWORD size, DWORD) {
    D3D9_ENTER_DEV(m_device, D3D9_CALL_QUERY_GET_DATA, {D3D9_ANY, 0, D3D9_ANY, m_type});
    if (m_device->m_lostState)
        return D3DERR_DEVICELOST;
    if (!m_issued) {
        m_device->Misuse("GetData of a query that was never issued");
        return D3DERR_INVALIDCALL;
    }
    if (data && size < 4)
        return D3DERR_INVALIDCALL;
    if (m_slowPolls) {
        --m_slowPolls;
        return S_FALSE;
    }
    if (data) {
        const u32 value = m_type == D3DQUERYTYPE_EVENT ? 1u : m_count;
        std::memcpy(data, &value, 4);
    }
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Creation
// ---------------------------------------------------------------------------------------------
HRESULT CSoftDevice::ChargeVideoMemory(CObj* object, u64 bytes) {
    if (object->m_pool != D3DPOOL_DEFAULT)
        return D3D_OK;
    if (m_videoBytes + bytes > m_adapterProfile.videoMemoryBytes)
        return D3DERR_OUTOFVIDEOMEMORY;
    object->m_videoBytes = bytes;
    m_videoBytes += bytes;
    return D3D_OK;
}

HRESULT CSoftDevice::NewSurface(const char* call, u32 width, u32 height, D3DFORMAT format, D3DPOOL pool,
                                DWORD usage, D3DMULTISAMPLE_TYPE ms, DWORD quality, bool lockable,
                                CSurface** out) {
    const D3d9FormatInfo* info = D3d9GetFormatInfo(format);
    if (!info || width == 0 || height == 0)
        return D3DERR_INVALIDCALL;
    const u64 bytes = ImageBytes(*info, width, height, 1);
    if (bytes > MAX_RESOURCE_BYTES)
        return E_OUTOFMEMORY;
    auto* s = new CSurface(this, Fmt("%s (%ux%u %s %s)", call, width, height, D3d9FormatName(format).c_str(),
                                     PoolName(pool)),
                           nullptr, nullptr);
    s->m_pool = pool;
    const HRESULT hr = ChargeVideoMemory(s, bytes);
    if (FAILED(hr)) {
        delete s;
        return hr;
    }
    s->m_own = std::make_unique<CImage>();
    if (format == D3DFMT_NULL) {  // takes no memory
        s->m_own->format = format;
        s->m_own->info = info;
        s->m_own->width = width;
        s->m_own->height = height;
    } else {
        s->m_own->Allocate(format, width, height, 1, false);
    }
    s->m_image = s->m_own.get();
    s->m_desc = {format, D3DRTYPE_SURFACE, usage, pool, ms, quality, width, height};
    s->m_lockable = lockable;
    AddObject(s);
    *out = s;
    return D3D_OK;
}

namespace {

// What a texture of that usage and pool needs of its format.
u32 TextureNeed(EObjKind kind, DWORD usage) {
    u32 need = kind == OBJ_CUBE_TEXTURE ? D3D9_SUPPORT_CUBE
               : kind == OBJ_VOLUME_TEXTURE ? D3D9_SUPPORT_VOLUME
                                            : D3D9_SUPPORT_TEXTURE;
    if (usage & D3DUSAGE_RENDERTARGET)
        need |= D3D9_SUPPORT_RENDERTARGET;
    if (usage & D3DUSAGE_DEPTHSTENCIL)
        need |= D3D9_SUPPORT_DEPTHSTENCIL;
    return need;
}

template <class T>
HRESULT MakeTexture(CSoftDevice* device, EObjKind kind, const char* call, u32 width, u32 height, u32 depth,
                    u32 levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, T** out) {
    const D3d9FormatInfo* info = D3d9GetFormatInfo(format);
    if (!out || !info || width == 0 || height == 0 || depth == 0 || pool > D3DPOOL_SCRATCH)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    const D3DCAPS9& caps = device->Adapter().caps;
    if (width > caps.MaxTextureWidth || height > caps.MaxTextureHeight ||
        (kind == OBJ_VOLUME_TEXTURE && depth > caps.MaxVolumeExtent))
        return D3DERR_INVALIDCALL;
    const bool target = (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) != 0;
    if (target && pool != D3DPOOL_DEFAULT)
        return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED)
        return D3DERR_INVALIDCALL;
    if (pool != D3DPOOL_SCRATCH && !device->Supports(format, TextureNeed(kind, usage)))
        return D3DERR_INVALIDCALL;
    const u32 chain = FullChain(width, height, depth);
    if (usage & D3DUSAGE_AUTOGENMIPMAP) {
        if (levels > 1)
            return D3DERR_INVALIDCALL;
        levels = 1;
    }
    if (levels == 0)
        levels = chain;
    if (levels > chain)
        return D3DERR_INVALIDCALL;
    const u32 faces = kind == OBJ_CUBE_TEXTURE ? 6 : 1;
    u64 bytes = 0;
    for (u32 l = 0; l < levels; ++l)
        bytes += ImageBytes(*info, std::max(width >> l, 1u), std::max(height >> l, 1u), std::max(depth >> l, 1u)) * faces;
    if (bytes > MAX_RESOURCE_BYTES)
        return E_OUTOFMEMORY;

    auto* t = new T(device, kind,
                    Fmt("%s (%ux%u%s, %u levels, %s, %s)", call, width, height,
                        kind == OBJ_VOLUME_TEXTURE ? Fmt("x%u", depth).c_str() : "", levels,
                        D3d9FormatName(format).c_str(), PoolName(pool)));
    t->m_pool = pool;
    const HRESULT hr = device->ChargeVideoMemory(t, bytes);
    if (FAILED(hr)) {
        delete t;
        return hr;
    }
    t->m_format = format;
    t->m_usage = usage;
    t->m_levels = levels;
    t->m_faces = faces;
    t->m_width = width;
    t->m_height = height;
    t->m_depth = depth;
    t->m_images.resize(size_t(faces) * levels);
    t->m_locked.assign(size_t(faces) * levels, 0);
    for (u32 f = 0; f < faces; ++f)
        for (u32 l = 0; l < levels; ++l) {
            CImage* image = t->Image(f, l);
            image->Allocate(format, std::max(width >> l, 1u), std::max(height >> l, 1u), std::max(depth >> l, 1u),
                            pool == D3DPOOL_MANAGED);
            if (kind == OBJ_VOLUME_TEXTURE)
                continue;
            auto s = std::make_unique<CSurface>(device, t->m_origin, t, image);
            s->m_pool = pool;
            s->m_face = f;
            s->m_level = l;
            s->m_desc = {format, D3DRTYPE_SURFACE, usage, pool, D3DMULTISAMPLE_NONE, 0, image->width, image->height};
            s->m_lockable = true;
            t->m_surfaces.push_back(std::move(s));
        }
    device->AddObject(t);
    *out = t;
    return D3D_OK;
}

}  // namespace

HRESULT CSoftDevice::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                   D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* shared) {
    D3D9_ENTER_DEV(this, D3D9_CALL_CREATE_TEXTURE, {format, usage, pool, D3D9_ANY});
    if (shared)
        return D3DERR_INVALIDCALL;
    CTexture2D* t = nullptr;
    const HRESULT hr = MakeTexture(this, OBJ_TEXTURE, "CreateTexture", width, height, 1, levels, usage, format, pool, &t);
    if (texture)
        *texture = t;
    return hr;
}

HRESULT CSoftDevice::CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                         D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9** texture,
                                         HANDLE* shared) {
    D3D9_ENTER_DEV(this, D3D9_CALL_CREATE_VOLUME_TEXTURE, {format, usage, pool, D3D9_ANY});
    if (shared || (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)))
        return D3DERR_INVALIDCALL;
    CVolumeTexture* t = nullptr;
    const HRESULT hr = MakeTexture(this, OBJ_VOLUME_TEXTURE, "CreateVolumeTexture", width, height, depth, levels,
                                   usage, format, pool, &t);
    if (texture)
        *texture = t;
    return hr;
}

HRESULT CSoftDevice::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                       IDirect3DCubeTexture9** texture, HANDLE* shared) {
    D3D9_ENTER_DEV(this, D3D9_CALL_CREATE_CUBE_TEXTURE, {format, usage, pool, D3D9_ANY});
    if (shared)
        return D3DERR_INVALIDCALL;
    CCubeTexture* t = nullptr;
    const HRESULT hr =
        MakeTexture(this, OBJ_CUBE_TEXTURE, "CreateCubeTexture", edge, edge, 1, levels, usage, format, pool, &t);
    if (texture)
        *texture = t;
    return hr;
}

HRESULT CSoftDevice::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                        IDirect3DVertexBuffer9** buffer, HANDLE* shared) {
    D3D9_ENTER_DEV(this, D3D9_CALL_CREATE_VERTEX_BUFFER, {D3D9_ANY, usage, pool, D3D9_ANY});
    if (!buffer || shared || length == 0 || pool > D3DPOOL_SCRATCH ||
        (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) ||
        ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED))
        return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    if (length > MAX_RESOURCE_BYTES)
        return E_OUTOFMEMORY;
    auto* b = new CVertexBuffer(this, OBJ_VERTEX_BUFFER,
                                Fmt("CreateVertexBuffer (%u bytes, usage 0x%x, %s)", length, usage, PoolName(pool)));
    b->m_pool = pool;
    const HRESULT hr = ChargeVideoMemory(b, length);
    if (FAILED(hr)) {
        delete b;
        return hr;
    }
    b->m_usage = usage;
    b->m_length = length;
    b->m_fvf = fvf;
    b->m_bytes.assign(length, FRESH);
    AddObject(b);
    *buffer = b;
    return D3D_OK;
}

HRESULT CSoftDevice::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                       IDirect3DIndexBuffer9** buffer, HANDLE* shared) {
    D3D9_ENTER_DEV(this, D3D9_CALL_CREATE_INDEX_BUFFER, {format, usage, pool, D3D9_ANY});
    if (!buffer || shared || length == 0 || pool > D3DPOOL_SCRATCH ||
        (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) ||
        (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) ||
        ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED))
        return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    if (length > MAX_RESOURCE_BYTES)
        return E_OUTOFMEMORY;
    auto* b = new CIndexBuffer(this, OBJ_INDEX_BUFFER,
                               Fmt("CreateIndexBuffer (%u bytes, %s, usage 0x%x, %s)", length,
                                   D3d9FormatName(format).c_str(), usage, PoolName(pool)));
    b->m_pool = pool;
    const HRESULT hr = ChargeVideoMemory(b, length);
    if (FAILED(hr)) {
        delete b;
        return hr;
    }
    b->m_usage = usage;
    b->m_length = length;
    b->m_format = format;
    b->m_bytes.assign(length, FRESH);
    AddObject(b);
    *buffer = b;
    return D3D_OK;
}

HRESULT CSoftDevice::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms,
                                        DWORD quality, BOOL lockable, IDirect3DSurface9** surface,
                                        HANDLE* shared) {
    D3D9_ENTER_DEV(this, D3D9_CALL_CREATE_RENDER_TARGET, {format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, D3D9_ANY});
    if (!surface || shared)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (!Supports(format, D3D9_SUPPORT_RENDERTARGET))
        return D3DERR_INVALIDCALL;
    if (ms != D3DMULTISAMPLE_NONE) {
        bool ok = false;
        for (const auto& m : m_adapterProfile.multiSamples)
            ok |= m.type == ms && quality < m.qualityLevels;
        if (!ok || lockable)
            return D3DERR_INVALIDCALL;
    }
    CSurface* s = nullptr;
    const HRESULT hr = NewSurface("CreateRenderTarget", width, height, format, D3DPOOL_DEFAULT,
                                  D3DUSAGE_RENDERTARGET, ms, quality, lockable != 0 && format != D3DFMT_NULL, &s);
    *surface = s;
    return hr;
}

HRESULT CSoftDevice::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms,
                                               DWORD quality, BOOL, IDirect3DSurface9** surface, HANDLE* shared) {
    D3D9_ENTER_DEV(this, D3D9_CALL_CREATE_DEPTH_STENCIL, {format, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, D3D9_ANY});
    if (!surface || shared)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    const D3d9FormatInfo* info = D3d9GetFormatInfo(format);
    if (!info || !info->depthBits || !Supports(format, D3D9_SUPPORT_DEPTHSTENCIL))
        return D3DERR_INVALIDCALL;
    CSurface* s = nullptr;
    const HRESULT hr = NewSurface("CreateDepthStencilSurface", width, height, format, D3DPOOL_DEFAULT,
                                  D3DUSAGE_DEPTHSTENCIL, ms, quality,
                                  format == D3DFMT_D16_LOCKABLE || format == D3DFMT_D32F_LOCKABLE, &s);
    *surface = s;
    return hr;
}

HRESULT CSoftDevice::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                 IDirect3DSurface9** surface, HANDLE* shared) {
    D3D9_ENTER_DEV(this, D3D9_CALL_CREATE_OFFSCREEN_PLAIN, {format, 0, pool, D3D9_ANY});
    if (!surface || shared || pool == D3DPOOL_MANAGED || pool > D3DPOOL_SCRATCH)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    const D3d9FormatInfo* info = D3d9GetFormatInfo(format);
    if (!info || info->depthBits || (pool != D3DPOOL_SCRATCH && !Supports(format, D3D9_SUPPORT_SURFACE)))
        return D3DERR_INVALIDCALL;
    CSurface* s = nullptr;
    const HRESULT hr = NewSurface("CreateOffscreenPlainSurface", width, height, format, pool, 0,
                                  D3DMULTISAMPLE_NONE, 0, true, &s);
    *surface = s;
    return hr;
}

HRESULT CSoftDevice::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** decl) {
    D3D9_ENTER_DEV(this, D3D9_CALL_CREATE_VERTEX_DECLARATION);
    if (!elements || !decl)
        return D3DERR_INVALIDCALL;
    *decl = nullptr;
    std::vector<D3DVERTEXELEMENT9> list;
    for (u32 i = 0;; ++i) {
        if (i >= MAXD3DDECLLENGTH)
            return D3DERR_INVALIDCALL;
        const D3DVERTEXELEMENT9& e = elements[i];
        if (e.Stream == 0xFF)
            break;
        if (e.Stream >= 16 || e.Type >= D3DDECLTYPE_UNUSED || e.Usage > D3DDECLUSAGE_SAMPLE || e.Offset % 4)
            return D3DERR_INVALIDCALL;
        for (const auto& o : list)
            if (o.Usage == e.Usage && o.UsageIndex == e.UsageIndex)
                return D3DERR_INVALIDCALL;
        list.push_back(e);
    }
    auto* d = new CVertexDecl(this, OBJ_DECLARATION, Fmt("CreateVertexDeclaration (%zu elements)", list.size()));
    d->m_elements = std::move(list);
    AddObject(d);
    *decl = d;
    return D3D_OK;
}

namespace {

// Programs are read up to their end token; a stream without one within this many tokens is
// refused rather than read without end.
constexpr size_t MAX_SHADER_TOKENS = 1u << 16;

ShLimits LimitsOf(const D3DCAPS9& caps) {
    ShLimits l;
    l.vertexShaderVersion = caps.VertexShaderVersion;
    l.pixelShaderVersion = caps.PixelShaderVersion;
    l.vertexConstants = caps.MaxVertexShaderConst;
    l.vertexSlots30 = std::max<u32>(caps.MaxVertexShader30InstructionSlots, 512);
    l.pixelSlots30 = std::max<u32>(caps.MaxPixelShader30InstructionSlots, 512);
    return l;
}

template <class T>
HRESULT MakeShader(CSoftDevice* device, bool pixel, const DWORD* function, T** out) {
    if (!function || !out)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    const char* call = pixel ? "CreatePixelShader" : "CreateVertexShader";
    const size_t count = ShTokenCount(function, MAX_SHADER_TOKENS);
    ShProgram program;
    std::string reason;
    bool ok = count > 0;
    if (!ok)
        reason = "no end token";
    else if ((function[0] >> 16) != (pixel ? 0xFFFFu : 0xFFFEu))
        ok = false, reason = pixel ? "not a pixel program" : "not a vertex program";
    else
        ok = ShParse(function, count, LimitsOf(device->Adapter().caps), &program, &reason);
    if (!ok) {
        D3d9TraceRefusalAdd(std::string(call) + ": " + reason);
        device->Misuse(std::string(call) + " refused: " + reason);
        return D3DERR_INVALIDCALL;
    }
    auto* s = new T(device, pixel ? OBJ_PIXEL_SHADER : OBJ_VERTEX_SHADER,
                    Fmt("%s (%s_%u_0, %zu tokens)", call, pixel ? "ps" : "vs", program.major, count));
    s->m_tokens.assign(function, function + count);
    s->m_program = std::move(program);
    device->AddObject(s);
    *out = s;
    return D3D_OK;
}

}  // namespace

HRESULT CSoftDevice::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) {
    D3D9_ENTER_DEV(this, D3D9_CALL_CREATE_VERTEX_SHADER);
    CVertexShader* s = nullptr;
    const HRESULT hr = MakeShader(this, false, function, &s);
    if (shader)
        *shader = s;
    return hr;
}

HRESULT CSoftDevice::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) {
    D3D9_ENTER_DEV(this, D3D9_CALL_CREATE_PIXEL_SHADER);
    CPixelShader* s = nullptr;
    const HRESULT hr = MakeShader(this, true, function, &s);
    if (shader)
        *shader = s;
    return hr;
}

HRESULT CSoftDevice::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) {
    D3D9_ENTER_DEV(this, D3D9_CALL_CREATE_QUERY, {D3D9_ANY, 0, D3D9_ANY, type});
    if (type != D3DQUERYTYPE_OCCLUSION && type != D3DQUERYTYPE_EVENT)
        return D3DERR_NOTAVAILABLE;
    if (!query)  // asks whether the type is supported
        return D3D_OK;
    auto* q = new CQuery(this, OBJ_QUERY, Fmt("CreateQuery (%s)", type == D3DQUERYTYPE_OCCLUSION ? "occlusion" : "event"));
    q->m_type = type;
    AddObject(q);
    *query = q;
    return D3D_OK;
}

// ---------------------------------------------------------------------------------------------
// Copies between surfaces
// ---------------------------------------------------------------------------------------------
namespace {

bool IsTarget(const CSurface* s) {
    return (s->m_desc.Usage & D3DUSAGE_RENDERTARGET) != 0;
}

void CopyRows(const CImage& src, const RECT& sr, CImage& dst, LONG dx, LONG dy) {
    const u32 b = src.info->block, bytes = src.info->bytes;
    const u32 rows = u32(sr.bottom - sr.top + b - 1) / b, cols = u32(sr.right - sr.left + b - 1) / b;
    for (u32 y = 0; y < rows; ++y)
        std::memcpy(&dst.bytes[size_t(dy / b + y) * dst.pitch + size_t(dx / b) * bytes],
                    &src.bytes[size_t(sr.top / b + y) * src.pitch + size_t(sr.left / b) * bytes], size_t(cols) * bytes);
}

}  // namespace

HRESULT CSoftDevice::UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                                   const POINT* destPoint) {
    D3D9_ENTER_DEV(this, D3D9_CALL_UPDATE_SURFACE);
    auto* s = static_cast<CSurface*>(source);
    auto* d = static_cast<CSurface*>(dest);
    if (!s || !d || s->m_device != this || d->m_device != this)
        return D3DERR_INVALIDCALL;
    if (s->m_desc.Pool != D3DPOOL_SYSTEMMEM || d->m_desc.Pool != D3DPOOL_DEFAULT ||
        s->m_desc.Format != d->m_desc.Format || (d->m_desc.Usage & D3DUSAGE_DEPTHSTENCIL) ||
        d->m_desc.MultiSampleType != D3DMULTISAMPLE_NONE) {
        Misuse("UpdateSurface needs a system-memory source and a default-pool destination of one format");
        return D3DERR_INVALIDCALL;
    }
    RECT sr = sourceRect ? *sourceRect : RECT{0, 0, LONG(s->m_desc.Width), LONG(s->m_desc.Height)};
    const POINT p = destPoint ? *destPoint : POINT{0, 0};
    const u32 b = s->m_image->info->block;
    if (sr.left < 0 || sr.top < 0 || sr.left >= sr.right || sr.top >= sr.bottom ||
        u32(sr.right) > s->m_desc.Width || u32(sr.bottom) > s->m_desc.Height || p.x < 0 || p.y < 0 ||
        u64(p.x) + (sr.right - sr.left) > d->m_desc.Width || u64(p.y) + (sr.bottom - sr.top) > d->m_desc.Height ||
        (b > 1 && (sr.left % 4 || sr.top % 4 || p.x % 4 || p.y % 4)))
        return D3DERR_INVALIDCALL;
    CopyRows(*s->m_image, sr, *d->m_image, p.x, p.y);
    return D3D_OK;
}

HRESULT CSoftDevice::GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) {
    D3D9_ENTER_DEV(this, D3D9_CALL_GET_RENDER_TARGET_DATA);
    auto* s = static_cast<CSurface*>(renderTarget);
    auto* d = static_cast<CSurface*>(dest);
    if (!s || !d || s->m_device != this || d->m_device != this)
        return D3DERR_INVALIDCALL;
    if (m_lostState)
        return D3DERR_DEVICELOST;
    if (!IsTarget(s) || s->m_desc.MultiSampleType != D3DMULTISAMPLE_NONE || d->m_desc.Pool != D3DPOOL_SYSTEMMEM ||
        s->m_desc.Format != d->m_desc.Format || s->m_desc.Width != d->m_desc.Width ||
        s->m_desc.Height != d->m_desc.Height || s->m_image->bytes.empty()) {
        Misuse("GetRenderTargetData needs a single-sample target and a system-memory surface of its size and format");
        return D3DERR_INVALIDCALL;
    }
    d->m_image->bytes = s->m_image->bytes;
    return D3D_OK;
}

HRESULT CSoftDevice::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                                 const RECT* destRect, D3DTEXTUREFILTERTYPE filter) {
    D3D9_ENTER_DEV(this, D3D9_CALL_STRETCH_RECT);
    auto* s = static_cast<CSurface*>(source);
    auto* d = static_cast<CSurface*>(dest);
    if (!s || !d || s->m_device != this || d->m_device != this || s == d || filter > D3DTEXF_LINEAR)
        return D3DERR_INVALIDCALL;
    if (m_lostState)
        return D3DERR_DEVICELOST;
    const bool depth = (s->m_desc.Usage & D3DUSAGE_DEPTHSTENCIL) != 0;
    if (s->m_desc.Pool != D3DPOOL_DEFAULT || d->m_desc.Pool != D3DPOOL_DEFAULT ||
        (!depth && !IsTarget(d)) || depth != ((d->m_desc.Usage & D3DUSAGE_DEPTHSTENCIL) != 0)) {
        Misuse("StretchRect needs default-pool surfaces and a render-target destination");
        return D3DERR_INVALIDCALL;
    }
    if (depth && m_inScene) {
        Misuse("StretchRect of depth inside a scene");
        return D3DERR_INVALIDCALL;
    }
    RECT sr = sourceRect ? *sourceRect : RECT{0, 0, LONG(s->m_desc.Width), LONG(s->m_desc.Height)};
    RECT dr = destRect ? *destRect : RECT{0, 0, LONG(d->m_desc.Width), LONG(d->m_desc.Height)};
    auto inside = [](const RECT& r, const D3DSURFACE_DESC& desc) {
        return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && u32(r.right) <= desc.Width &&
               u32(r.bottom) <= desc.Height;
    };
    if (!inside(sr, s->m_desc) || !inside(dr, d->m_desc))
        return D3DERR_INVALIDCALL;
    const CImage& si = *s->m_image;
    CImage& di = *d->m_image;
    if (si.bytes.empty() || di.bytes.empty())
        return D3D_OK;  // a "NULL" target takes no memory
    const bool sameSize = sr.right - sr.left == dr.right - dr.left && sr.bottom - sr.top == dr.bottom - dr.top;
    if (si.format == di.format && sameSize) {
        // A resolve or a copy: the same bytes.
        CopyRows(si, sr, di, dr.left, dr.top);
        return D3D_OK;
    }
    if (depth || si.info->block > 1 || di.info->block > 1)
        return D3DERR_INVALIDCALL;
    // Scaled or converted: the nearest texel, or with D3DTEXF_LINEAR the four nearest weighted,
    // decoded and encoded through the colour codecs.
    const u32 dw = u32(dr.right - dr.left), dh = u32(dr.bottom - dr.top);
    const u32 sw = u32(sr.right - sr.left), sh = u32(sr.bottom - sr.top);
    const bool linear = filter == D3DTEXF_LINEAR && !sameSize;
    u8 probe[16];
    const f32 black[4] = {0, 0, 0, 1};
    if (si.format != di.format && !D3d9EncodeColor(di.format, black, probe))
        return D3DERR_INVALIDCALL;
    for (u32 y = 0; y < dh; ++y)
        for (u32 x = 0; x < dw; ++x) {
            const u32 sx = sr.left + u32((u64(x) * 2 + 1) * sw / (2 * dw));
            const u32 sy = sr.top + u32((u64(y) * 2 + 1) * sh / (2 * dh));
            const u8* sp = &si.bytes[size_t(sy) * si.pitch + size_t(sx) * si.info->bytes];
            u8* dp = &di.bytes[size_t(dr.top + y) * di.pitch + size_t(dr.left + x) * di.info->bytes];
            if (si.format == di.format && !linear) {
                std::memcpy(dp, sp, si.info->bytes);
                continue;
            }
            f32 rgba[4] = {0, 0, 0, 1};
            if (linear) {
                // Source position of the destination pixel's centre, in texel-centre units.
                const f32 u = (f32(x) + 0.5f) * f32(sw) / f32(dw) - 0.5f, v = (f32(y) + 0.5f) * f32(sh) / f32(dh) - 0.5f;
                const i32 x0 = u < 0 ? -1 : i32(u), y0 = v < 0 ? -1 : i32(v);
                const f32 fx = u - f32(x0), fy = v - f32(y0);
                for (u32 i = 0; i < 4; ++i)
                    rgba[i] = 0;
                for (u32 k = 0; k < 4; ++k) {
                    const i32 tx = std::clamp<i32>(x0 + i32(k & 1), 0, i32(sw) - 1) + sr.left;
                    const i32 ty = std::clamp<i32>(y0 + i32(k >> 1), 0, i32(sh) - 1) + sr.top;
                    const f32 w = ((k & 1) ? fx : 1 - fx) * ((k >> 1) ? fy : 1 - fy);
                    f32 c[4];
                    D3d9FetchTexel(si, si.bytes.data(), u32(tx), u32(ty), 0, c);
                    for (u32 i = 0; i < 4; ++i)
                        rgba[i] = rgba[i] + w * c[i];
                }
                if (!D3d9EncodeColor(di.format, rgba, dp))
                    return D3DERR_INVALIDCALL;
                continue;
            }
            if (!D3d9FetchTexel(si, si.bytes.data(), sx, sy, 0, rgba) || !D3d9EncodeColor(di.format, rgba, dp))
                return D3DERR_INVALIDCALL;
        }
    return D3D_OK;
}
