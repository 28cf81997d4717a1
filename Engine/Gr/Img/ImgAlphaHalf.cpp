// Engine/Gr/Img/ImgAlphaHalf.cpp
// The alpha-half transforms: a registry keyed by format << 1 (flag set) or format (flag clear).
#include "Engine/Gr/Img/ImgDxt.h"

#include "Core/Platform/Log.h"
#include "Engine/Gr/GrRegistry.h"
#include "Engine/Gr/Img/Img.h"

#include <atomic>

namespace {

inline u32 LowerHalf(u32 a) {
    return a < 128 ? 2 * a : 255;
}
inline u32 UpperHalf(u32 a) {
    return a >= 128 ? 2 * a - 256 : 0;
}

template <u32 (*MAP)(u32)>
void Argb(u8* data, u32 width, u32 height) {
    const u64 count = u64(width) * height;
    for (u64 i = 0; i < count; ++i)
        data[4 * i + 3] = u8(MAP(data[4 * i + 3]));
}

template <u32 (*MAP)(u32)>
void Dxt5(u8* data, u32 width, u32 height) {
    const u64 blocks = u64((width + 3) / 4) * ((height + 3) / 4);
    for (u64 b = 0; b < blocks; ++b) {
        u8* block = data + 16 * b;
        if (!block[0])
            continue;
        u32 pixels[16] = {};
        ImgDxtDecodeAlphaInterp(pixels, block);
        for (u32& p : pixels)
            p = MAP(p >> 24) << 24;
        ImgDxtEncodeAlphaInterp(block, pixels);
    }
}

using AlphaHalfFn = void (*)(u8* data, u32 width, u32 height);

class CAlphaHalf final : public CGrRegistryEntry {
public:
    CAlphaHalf(u32 format, u32 flag, AlphaHalfFn fn) : CGrRegistryEntry(flag ? format << 1 : format), m_fn(fn) {}
    const AlphaHalfFn m_fn;
};

CAlphaHalf s_argbLower(GR_FORMAT_ARGB_8888, 1, &Argb<LowerHalf>);
CAlphaHalf s_argbUpper(GR_FORMAT_ARGB_8888, 0, &Argb<UpperHalf>);
CAlphaHalf s_dxt5Lower(GR_FORMAT_DXT5, 1, &Dxt5<LowerHalf>);
CAlphaHalf s_dxt5Upper(GR_FORMAT_DXT5, 0, &Dxt5<UpperHalf>);

CGrRegistry& Registry() {
    static CGrRegistry s_registry(GrRegistryHashFormat);
    return s_registry;
}
std::atomic<bool> s_started{false};

}  // namespace

void ImgAlphaHalfStartup() {
    if (s_started.load(std::memory_order_acquire))
        return;
    CGrRegistryEntry* const entries[] = {&s_argbLower, &s_argbUpper, &s_dxt5Lower, &s_dxt5Upper};
    Registry().RegisterAll(entries, arrsize(entries));
    s_started.store(true, std::memory_order_release);
}

bool ImgAlphaHalfApply(u32 format, u32 flag, u8* data, u32 width, u32 height) {
    const u32 key = flag ? format << 1 : format;
    const CGrRegistryEntry* entry = Registry().Find(key);
    if (!entry) {
        LogWrite(LOG_ERROR, "No alpha-half transform for format %u, flag %u", format, flag);
        return false;
    }
    static_cast<const CAlphaHalf*>(entry)->m_fn(data, width, height);
    return true;
}
