// Engine/Gr/Img/Testing/ImgTesting.h
// Test support of the image layer: fakes of the mip generator and the compositor that install
// themselves while alive, and a box-filter reduction to compare regenerated levels against.
#pragma once

#include "Engine/Gr/Img/Img.h"

#include <cstring>
#include <mutex>
#include <utility>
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

// Fake format readers in all nine slots and fake streaming decoders for the container and DDS,
// installed while alive. A probe accepts when its slot is `acceptSlot` (or, with `byContent`,
// when the file's fifth byte modulo 10 names its slot); it reports 2D ARGB 8888 at `dims` with one
// level. The reader writes the file's bytes into level 0 (up to its size) and answers `readResult`.
struct ProbeCall {
    u32 slot;
    u32 size;
};
struct ReadCall {
    u32 slot;
    u32 size;
    u32 format;
    ImgDims dims;
    u32 levels, platform;
    u8** out;
};

class CFakeReaders {
public:
    CFakeReaders() {
        s_current = this;
        Install();
        ImgServiceSetAtexDecoder(&s_atex);
        ImgServiceSetDdsDecoder(&s_dds);
    }
    ~CFakeReaders() {
        for (u32 i = 0; i < IMG_READERS; ++i)
            ImgServiceSetReader(i, nullptr, nullptr);
        ImgServiceSetAtexDecoder(nullptr);
        ImgServiceSetDdsDecoder(nullptr);
        s_current = nullptr;
    }
    CFakeReaders(const CFakeReaders&) = delete;
    CFakeReaders& operator=(const CFakeReaders&) = delete;

    u32 acceptSlot = IMG_READERS;
    bool byContent = false;
    bool readResult = true;
    ImgDims dims{4, 4};
    // The container signature the fake container decoder claims.
    u32 atexSignature = 0x58455441;  // "ATEX"
    std::vector<ProbeCall> probes;
    std::vector<ReadCall> reads;
    std::vector<i32> streamInits, streamReleases;

private:
    template <u32 SLOT>
    static bool Probe(const u8* data, u32 size, u32* format, ImgDims* dims, u32* levels) {
        CFakeReaders* self = s_current;
        self->probes.push_back({SLOT, size});
        const bool accept = self->byContent ? (size > 4 && data[4] % 10 == SLOT) : SLOT == self->acceptSlot;
        if (!accept)
            return false;
        *format = GR_FORMAT_ARGB_8888;
        *dims = self->dims;
        *levels = 1;
        return true;
    }
    template <u32 SLOT>
    static bool Read(const u8* data, u32 size, u32 format, ImgDims* dims, u32 levels, u32 platform, u8** out) {
        CFakeReaders* self = s_current;
        self->reads.push_back({SLOT, size, format, *dims, levels, platform, out});
        const u64 bytes = u64(dims->x) * dims->y * 4;
        std::memcpy(out[0], data, size < bytes ? size : bytes);
        return self->readResult;
    }
    template <u32... S>
    void InstallAll(std::integer_sequence<u32, S...>) {
        (ImgServiceSetReader(S, &Probe<S>, &Read<S>), ...);
    }
    void Install() { InstallAll(std::make_integer_sequence<u32, IMG_READERS>{}); }

    static bool AtexSig(u32 word) { return s_current && word == s_current->atexSignature; }
    static void StreamInit(ImgDecoder* d) {
        s_current->streamInits.push_back(d->fileType);
        d->detail = new u8[16];
    }
    // Consumes the pending bytes and all input; done when the whole file was seen.
    static u32 StreamStep(ImgDecoder* d) {
        d->consumed += d->inAvail;
        d->in += d->inAvail;
        d->inAvail = 0;
        d->pendingCount = 0;
        return d->consumed >= d->fileSize ? IMG_DECODE_DONE : IMG_DECODE_NEED_INPUT;
    }
    static void StreamRelease(ImgDecoder* d) {
        if (s_current)
            s_current->streamReleases.push_back(d->fileType);
        delete[] static_cast<u8*>(d->detail);
        d->detail = nullptr;
    }

    static inline CFakeReaders* s_current = nullptr;
    static inline const ImgStreamDecoder s_atex{&AtexSig, &StreamInit, &StreamStep, &StreamRelease};
    static inline const ImgStreamDecoder s_dds{nullptr, &StreamInit, &StreamStep, &StreamRelease};
};

}  // namespace ImgTesting
