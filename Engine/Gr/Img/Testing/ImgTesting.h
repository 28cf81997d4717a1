// Engine/Gr/Img/Testing/ImgTesting.h
// Test support of the image layer: fakes of the mip generator and the compositor that install
// themselves while alive, and a box-filter reduction to compare regenerated levels against.
#pragma once

#include "Engine/Gr/Img/Img.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace ImgTesting {

// One call of the mip generator as the fake saw it.
struct MipCall {
    const u8* source;
    u8* dest;
    u32 format;
    ImgDims dims;
    u32 sourcePitch, destPitch;
    u32 provided, requested, flag;
};

// Reduces 2x2 texels of a 32-bit format by a per-channel average (rounding down), the rule the
// brute-force references use; records every call. Other formats are only recorded.
class CFakeMipGenerator {
public:
    CFakeMipGenerator() {
        s_current = this;
        ImgServiceSetMipGenerate(&Generate);
    }
    ~CFakeMipGenerator() {
        ImgServiceSetMipGenerate(nullptr);
        s_current = nullptr;
    }
    CFakeMipGenerator(const CFakeMipGenerator&) = delete;
    CFakeMipGenerator& operator=(const CFakeMipGenerator&) = delete;

    std::vector<MipCall> Calls() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_calls;
    }

    // The box filter over one 32-bit level: dest (w/2 x h/2, at least 1) from source (w x h).
    static void Box32(u8* dest, u32 destPitch, const u8* source, u32 sourcePitch, ImgDims dims) {
        const u32 w = dims.x > 1 ? dims.x / 2 : 1, h = dims.y > 1 ? dims.y / 2 : 1;
        for (u32 y = 0; y < h; ++y) {
            for (u32 x = 0; x < w; ++x) {
                u32 sum[4] = {0, 0, 0, 0};
                u32 n = 0;
                for (u32 dy = 0; dy < 2; ++dy) {
                    for (u32 dx = 0; dx < 2; ++dx) {
                        const u32 sx = 2 * x + dx < dims.x ? 2 * x + dx : dims.x - 1;
                        const u32 sy = 2 * y + dy < dims.y ? 2 * y + dy : dims.y - 1;
                        u32 v;
                        std::memcpy(&v, source + u64(sourcePitch) * sy + 4 * sx, 4);
                        for (u32 c = 0; c < 4; ++c)
                            sum[c] += (v >> (8 * c)) & 255;
                        ++n;
                    }
                }
                u32 out = 0;
                for (u32 c = 0; c < 4; ++c)
                    out |= (sum[c] / n) << (8 * c);
                std::memcpy(dest + u64(destPitch) * y + 4 * x, &out, 4);
            }
        }
    }

private:
    static void Generate(u8* const* levels, u32 format, ImgDims dims, const u32* pitches, u32 provided,
                         u32 requested, u32 flag) {
        CFakeMipGenerator* self = s_current;
        {
            std::lock_guard<std::mutex> lock(self->m_lock);
            self->m_calls.push_back({levels[0], levels[1], format, dims, pitches[0], pitches[1], provided,
                                     requested, flag});
        }
        if (ImgFmtGetBitsPerPixel(format) == 32 && !(ImgFmtClassify(format) & IMG_FMT_COMPRESSED))
            Box32(levels[1], pitches[1], levels[0], pitches[0], dims);
    }

    static inline CFakeMipGenerator* s_current = nullptr;
    mutable std::mutex m_lock;
    std::vector<MipCall> m_calls;
};

// Keeps a copy of every composite it is asked for.
class CRecordingCompositor {
public:
    CRecordingCompositor() {
        s_current = this;
        ImgServiceSetComposite(&Composite);
    }
    ~CRecordingCompositor() {
        ImgServiceSetComposite(nullptr);
        s_current = nullptr;
    }
    CRecordingCompositor(const CRecordingCompositor&) = delete;
    CRecordingCompositor& operator=(const CRecordingCompositor&) = delete;

    std::vector<ImgCompositeArgs> Calls() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_calls;
    }

private:
    static void Composite(const ImgCompositeArgs& args) {
        std::lock_guard<std::mutex> lock(s_current->m_lock);
        s_current->m_calls.push_back(args);
    }

    static inline CRecordingCompositor* s_current = nullptr;
    mutable std::mutex m_lock;
    std::vector<ImgCompositeArgs> m_calls;
};

}  // namespace ImgTesting
