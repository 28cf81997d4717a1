// Engine/Gr/GrFvfConvert.cpp
// ConvertFvf: the generic element walk and the fixed-format converters.
//
// Index
//   [Stages]      one vertex, element by element; inline so that a converter with constant
//                 formats loses every bit test and keeps exactly the generic walk's arithmetic
//   [Generic]     the walk over a run with run-time formats
//   [Converters]  TFvfConverter per registered key and the registry
//   [Entry]       ConvertFvf
#include "Engine/Gr/GrFvf.h"

#include "Core/Basics/Assert.h"
#include "Engine/Gr/GrHalf.h"
#include "Engine/Gr/GrRegistry.h"

#include <cmath>
#include <cstring>

#define FVF_INLINE inline __attribute__((always_inline))

class IFvfConverter : public CGrRegistryEntry {
public:
    IFvfConverter(u32 dest, u32 source, u32 transform) : CGrRegistryEntry(dest, source, transform) {}
    virtual void Convert(u8* dest, u8* destTerm, const u8* source, const u8* sourceTerm, u32 count,
                         const u32* groupTransform, const Matrix34* combinedTransform,
                         u32 options) const = 0;
};

namespace {

// [Stages] ----------------------------------------------------------------------------------------
struct Vec3 {
    f32 x, y, z;
};

FVF_INLINE Vec3 Load3(const u8* p) {
    Vec3 v;
    std::memcpy(&v, p, 12);
    return v;
}
FVF_INLINE void Store3(u8* p, Vec3 v) { std::memcpy(p, &v, 12); }
FVF_INLINE u32 Load32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}
FVF_INLINE void Store32(u8* p, u32 v) { std::memcpy(p, &v, 4); }

FVF_INLINE Vec3 LoadHalf3(const u8* p) {
    u16 h[3];
    std::memcpy(h, p, 6);
    return {MathHalfToFloat(h[0]), MathHalfToFloat(h[1]), MathHalfToFloat(h[2])};
}
FVF_INLINE void StoreHalf3(u8* p, Vec3 v) {
    const u16 h[3] = {MathFloatToHalf(v.x), MathFloatToHalf(v.y), MathFloatToHalf(v.z)};
    std::memcpy(p, h, 6);
}

FVF_INLINE Vec3 Unpack(u32 word, bool high) {
    f32 o[3];
    if (high)
        Vec3UnpackNormal111110(word, o);
    else
        Vec3UnpackNormal888(word, o);
    return {o[0], o[1], o[2]};
}
FVF_INLINE u32 Pack(Vec3 v, bool high) {
    return high ? Vec3PackNormal111110(v.x, v.y, v.z) : Vec3PackNormal888(v.x, v.y, v.z);
}

FVF_INLINE Vec3 TransformPoint(const f32* m, Vec3 p) {
    return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
            m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
}
FVF_INLINE Vec3 TransformDir(const f32* m, Vec3 d) {
    return {m[0] * d.x + m[1] * d.y + m[2] * d.z, m[4] * d.x + m[5] * d.y + m[6] * d.z,
            m[8] * d.x + m[9] * d.y + m[10] * d.z};
}

constexpr u32 kAnyFrame = GR_FVF_TANGENT_FRAME | GR_FVF_TANGENT_FRAME_HIGH;
constexpr Vec3 kX = {1, 0, 0}, kY = {0, 1, 0}, kZ = {0, 0, 1}, kZero = {0, 0, 0};

// Bytes of the separate vectors that lie between the normal and a frame.
FVF_INLINE u32 BackToTangent(u32 fvf) { return (fvf & GR_FVF_BITANGENT) ? 12 : 0; }
FVF_INLINE u32 BackToDiffuse(u32 fvf) { return BackToTangent(fvf) + ((fvf & GR_FVF_TANGENT) ? 12 : 0); }
FVF_INLINE u32 BackToNormal(u32 fvf) {
    return BackToDiffuse(fvf) + ((fvf & GR_FVF_DIFFUSE) ? 4 : 0) +
           ((fvf & GR_FVF_NORMAL) ? 12 : (fvf & GR_FVF_NORMAL_COMPRESSED) ? 4 : 0);
}

FVF_INLINE void FvfConvertPosition(u32 D, u32 S, u8*& d, const u8*& s, u32 options) {
    const bool keep = options & GR_FVF_CONVERT_KEEP_MISSING;
    if (D & GR_FVF_POSITION_COMPRESSED) {
        if (S & GR_FVF_POSITION_COMPRESSED)
            std::memcpy(d, s, 6);
        else if (S & GR_FVF_POSITION)
            StoreHalf3(d, Load3(s));
        else if (!keep)
            StoreHalf3(d, kX);
        d += 6;
    } else if (D & GR_FVF_POSITION) {
        if (S & GR_FVF_POSITION_COMPRESSED)
            Store3(d, LoadHalf3(s));
        else if (S & GR_FVF_POSITION)
            std::memcpy(d, s, 12);
        else if (!keep)
            Store3(d, kX);
        d += 12;
    }
    s += (S & GR_FVF_POSITION) ? 12 : (S & GR_FVF_POSITION_COMPRESSED) ? 6 : 0;
}

FVF_INLINE void ConvertWord(u32 D, u32 S, u32 bit, u8*& d, const u8*& s, u32 options) {
    if (D & bit) {
        if (S & bit)
            std::memcpy(d, s, 4);
        else if (!(options & GR_FVF_CONVERT_KEEP_MISSING))
            Store32(d, 0);
        d += 4;
    }
    if (S & bit)
        s += 4;
}

FVF_INLINE void ConvertVector(u32 D, u32 S, u32 bit, u8*& d, const u8*& s, u32 options, Vec3 missing) {
    if (D & bit) {
        if (S & bit)
            std::memcpy(d, s, 12);
        else if (!(options & GR_FVF_CONVERT_KEEP_MISSING))
            Store3(d, missing);
        d += 12;
    }
    if (S & bit)
        s += 12;
}

// The source normal in floats; false when the source has none.
FVF_INLINE bool ReadNormal(u32 S, const u8* s, u32 options, Vec3* out) {
    if (S & GR_FVF_NORMAL) {
        *out = Load3(s);
        return true;
    }
    if (S & GR_FVF_NORMAL_COMPRESSED) {
        *out = Unpack(Load32(s), options & GR_FVF_CONVERT_SOURCE_NORMAL_HIGH);
        return true;
    }
    return false;
}

FVF_INLINE void WriteNormal(u32 D, u8* d, u32 options, Vec3 n) {
    if (D & GR_FVF_NORMAL_COMPRESSED)
        Store32(d, Pack(n, options & GR_FVF_CONVERT_DEST_NORMAL_HIGH));
    else if (D & GR_FVF_NORMAL)
        Store3(d, n);
}

FVF_INLINE u32 NormalBytes(u32 fvf) {
    return (fvf & GR_FVF_NORMAL_COMPRESSED) ? 4 : (fvf & GR_FVF_NORMAL) ? 12 : 0;
}

FVF_INLINE void FvfConvertNormal(u32 D, u32 S, u8*& d, const u8*& s, u32 options) {
    const bool keep = options & GR_FVF_CONVERT_KEEP_MISSING;
    const bool destHigh = options & GR_FVF_CONVERT_DEST_NORMAL_HIGH;
    const bool sourceHigh = options & GR_FVF_CONVERT_SOURCE_NORMAL_HIGH;
    if ((D & GR_FVF_NORMAL_COMPRESSED) && (S & GR_FVF_NORMAL_COMPRESSED) && destHigh == sourceHigh) {
        std::memcpy(d, s, 4);
    } else if (D & (GR_FVF_NORMAL | GR_FVF_NORMAL_COMPRESSED)) {
        Vec3 n;
        if (!ReadNormal(S, s, options, &n)) {
            if (keep)
                goto done;
            n = kX;
        }
        if ((D & GR_FVF_NORMAL) && !(D & GR_FVF_NORMAL_COMPRESSED) && (S & GR_FVF_NORMAL))
            std::memcpy(d, s, 12);
        else
            WriteNormal(D, d, options, n);
    }
done:
    d += NormalBytes(D);
    s += NormalBytes(S);
}

// Writes n, t, b into the separate vectors that stand before a destination cursor at the frame.
FVF_INLINE void WriteSeparate(u32 D, u8* d, Vec3 n, Vec3 t, Vec3 b) {
    if (D & GR_FVF_NORMAL)
        Store3(d - BackToNormal(D), n);
    if (D & GR_FVF_TANGENT)
        Store3(d - BackToTangent(D) - 12, t);
    if (D & GR_FVF_BITANGENT)
        Store3(d - 12, b);
}

// The source's own vectors (frame defaults where it has none); false when it has none at all.
FVF_INLINE bool ReadSeparate(u32 S, const u8* s, u32 options, Vec3 v[3]) {
    v[0] = kX;
    v[1] = kY;
    v[2] = kZ;
    bool any = false;
    if (S & (GR_FVF_NORMAL | GR_FVF_NORMAL_COMPRESSED))
        any = ReadNormal(S, s - BackToNormal(S), options, &v[0]);
    if (S & GR_FVF_TANGENT) {
        v[1] = Load3(s - BackToTangent(S) - 12);
        any = true;
    }
    if (S & GR_FVF_BITANGENT) {
        v[2] = Load3(s - 12);
        any = true;
    }
    return any;
}

FVF_INLINE void FvfConvertTangentFrame(u32 D, u32 S, u8*& d, const u8*& s, u32 options) {
    if (S & kAnyFrame) {
        const bool sourceHigh = S & GR_FVF_TANGENT_FRAME_HIGH;
        if ((D & kAnyFrame) && bool(D & GR_FVF_TANGENT_FRAME_HIGH) == sourceHigh) {
            std::memcpy(d, s, 12);
        } else if (D & kAnyFrame) {
            for (u32 w = 0; w < 3; ++w)
                Store32(d + 4 * w, Pack(Unpack(Load32(s + 4 * w), sourceHigh), !sourceHigh));
        } else {
            WriteSeparate(D, d, Unpack(Load32(s), sourceHigh), Unpack(Load32(s + 4), sourceHigh),
                          Unpack(Load32(s + 8), sourceHigh));
        }
    } else {
        Vec3 v[3];
        const bool any = ReadSeparate(S, s, options, v);
        if ((any || !(options & GR_FVF_CONVERT_KEEP_MISSING)) && (D & kAnyFrame)) {
            const bool high = D & GR_FVF_TANGENT_FRAME_HIGH;
            for (u32 w = 0; w < 3; ++w)
                Store32(d + 4 * w, Pack(v[w], high));
        }
    }
    if (D & kAnyFrame)
        d += 12;
    if (S & kAnyFrame)
        s += 12;
}

FVF_INLINE void ConvertTexcoords(u32 D, u32 S, u8*& d, const u8*& s, u32 options) {
    const u32 destSets = GR_FVF_TEXCOORD_COUNT(D) + GR_FVF_TEXCOORD_COUNT_F16(D);
    const u32 sourceSets = GR_FVF_TEXCOORD_COUNT(S) + GR_FVF_TEXCOORD_COUNT_F16(S);
    const u32 slots = destSets > sourceSets ? destSets : sourceSets;
    for (u32 i = 0; i < slots; ++i) {
        const u32 fbit = 0x100u << i, hbit = 0x10000u << i;
        if ((D & fbit) && (S & fbit)) {
            std::memcpy(d, s, 8);
        } else if ((D & hbit) && (S & hbit)) {
            std::memcpy(d, s, 4);
        } else if ((D & hbit) && (S & fbit)) {
            f32 uv[2];
            std::memcpy(uv, s, 8);
            const u16 h[2] = {FvfFloatToHalf(uv[0]), FvfFloatToHalf(uv[1])};
            std::memcpy(d, h, 4);
        } else if ((D & fbit) && (S & hbit)) {
            u16 h[2];
            std::memcpy(h, s, 4);
            const f32 uv[2] = {FvfHalfToFloat(h[0]), FvfHalfToFloat(h[1])};
            std::memcpy(d, uv, 8);
        } else if (!(options & GR_FVF_CONVERT_KEEP_MISSING)) {
            if (D & fbit)
                std::memset(d, 0, 8);
            else if (D & hbit)
                std::memset(d, 0, 4);
        }
        d += (D & fbit) ? 8 : (D & hbit) ? 4 : 0;
        s += (S & fbit) ? 8 : (S & hbit) ? 4 : 0;
    }
}

FVF_INLINE void CheckTexcoordKinds(u32 D, u32 S) {
    ASSERT(!(GR_FVF_TEXCOORD_COUNT(S) && GR_FVF_TEXCOORD_COUNT_F16(S)));
    ASSERT(!(GR_FVF_TEXCOORD_COUNT(D) && GR_FVF_TEXCOORD_COUNT_F16(D)));
}

FVF_INLINE void ConvertVertex(u32 D, u32 S, u8*& d, const u8*& s, u32 options) {
    FvfConvertPosition(D, S, d, s, options);
    ConvertWord(D, S, GR_FVF_WEIGHTS, d, s, options);
    ConvertWord(D, S, GR_FVF_GROUP, d, s, options);
    FvfConvertNormal(D, S, d, s, options);
    ConvertWord(D, S, GR_FVF_DIFFUSE, d, s, options);
    ConvertVector(D, S, GR_FVF_TANGENT, d, s, options, kZero);
    ConvertVector(D, S, GR_FVF_BITANGENT, d, s, options, kZero);
    FvfConvertTangentFrame(D, S, d, s, options);
    ConvertTexcoords(D, S, d, s, options);
}

// The blend matrix of one source vertex, as twelve floats.
FVF_INLINE void BlendMatrix(u32 S, const u8* s, const u32* G, const Matrix34* C, f32 m[12]) {
    const u32 posBytes = (S & GR_FVF_POSITION) ? 12 : (S & GR_FVF_POSITION_COMPRESSED) ? 6 : 0;
    if (S & GR_FVF_WEIGHTS) {
        ASSERT(S & GR_FVF_GROUP);
        const u8* weights = s + posBytes;
        const u8* index = weights + 4;
        const f32 w0 = f32(weights[0]) * 0.003921568859368563f;
        const f32* c0 = &C[G[index[0]]].m[0][0];
        for (u32 e = 0; e < 12; ++e)
            m[e] = w0 * c0[e];
        for (u32 k = 1; k < 4; ++k) {
            if (!weights[k])
                continue;
            const f32 w = f32(weights[k]) * 0.003921568859368563f;
            const f32* ck = &C[G[index[k]]].m[0][0];
            for (u32 e = 0; e < 12; ++e)
                m[e] += w * ck[e];
        }
        return;
    }
    const u32 g = (S & GR_FVF_GROUP) ? s[posBytes] : 0;
    std::memcpy(m, &C[G[g]].m[0][0], 48);
}

FVF_INLINE Vec3 Normalised(Vec3 v, Vec3 fallback) {
    const f32 lengthSq = v.x * v.x + v.y * v.y + v.z * v.z;
    // A vector that collapses has no direction: it keeps its default.
    if (!(lengthSq > 0.0f) || !std::isfinite(lengthSq))
        return fallback;
    const f32 scale = 1.0f / std::sqrt(lengthSq);
    return {v.x * scale, v.y * scale, v.z * scale};
}

FVF_INLINE void TransformVertex(u32 D, u32 S, u8*& d, const u8*& s, u32 options, const f32* m) {
    const bool keep = options & GR_FVF_CONVERT_KEEP_MISSING;
    // Position.
    {
        Vec3 p = kX;
        const bool has = S & (GR_FVF_POSITION | GR_FVF_POSITION_COMPRESSED);
        if (S & GR_FVF_POSITION)
            p = Load3(s);
        else if (S & GR_FVF_POSITION_COMPRESSED)
            p = LoadHalf3(s);
        if (has || !keep) {
            p = TransformPoint(m, p);
            if (D & GR_FVF_POSITION_COMPRESSED)
                StoreHalf3(d, p);
            else if (D & GR_FVF_POSITION)
                Store3(d, p);
        }
        d += (D & GR_FVF_POSITION_COMPRESSED) ? 6 : (D & GR_FVF_POSITION) ? 12 : 0;
        s += (S & GR_FVF_POSITION) ? 12 : (S & GR_FVF_POSITION_COMPRESSED) ? 6 : 0;
    }
    ASSERT(!(D & GR_FVF_WEIGHTS));
    ASSERT(!(D & GR_FVF_GROUP));
    s += ((S & GR_FVF_WEIGHTS) ? 4 : 0) + ((S & GR_FVF_GROUP) ? 4 : 0);
    // Normal.
    if (D & (GR_FVF_NORMAL | GR_FVF_NORMAL_COMPRESSED)) {
        Vec3 n = kX;
        const bool has = ReadNormal(S, s, options, &n);
        if (has || !keep)
            WriteNormal(D, d, options, TransformDir(m, n));
    }
    d += NormalBytes(D);
    s += NormalBytes(S);
    ConvertWord(D, S, GR_FVF_DIFFUSE, d, s, options);
    ConvertVector(D, S, GR_FVF_TANGENT, d, s, options, kX);
    ConvertVector(D, S, GR_FVF_BITANGENT, d, s, options, kX);
    // Frame.
    if ((S | D) & kAnyFrame) {
        Vec3 v[3] = {kX, kY, kZ};
        bool any = true;
        if (S & kAnyFrame) {
            const bool high = S & GR_FVF_TANGENT_FRAME_HIGH;
            for (u32 w = 0; w < 3; ++w)
                v[w] = Unpack(Load32(s + 4 * w), high);
        } else {
            any = ReadSeparate(S, s, options, v);
        }
        if (any || !keep) {
            const Vec3 defaults[3] = {kX, kY, kZ};
            for (u32 w = 0; w < 3; ++w)
                v[w] = Normalised(TransformDir(m, v[w]), defaults[w]);
            if (D & kAnyFrame) {
                const bool high = D & GR_FVF_TANGENT_FRAME_HIGH;
                for (u32 w = 0; w < 3; ++w)
                    Store32(d + 4 * w, Pack(v[w], high));
            } else {
                if (D & GR_FVF_NORMAL_COMPRESSED)
                    Store32(d - BackToNormal(D), Pack(v[0], options & GR_FVF_CONVERT_DEST_NORMAL_HIGH));
                WriteSeparate(D, d, v[0], v[1], v[2]);
            }
        }
        if (D & kAnyFrame)
            d += 12;
        if (S & kAnyFrame)
            s += 12;
    }
    ConvertTexcoords(D, S, d, s, options);
}

FVF_INLINE void ConvertRun(u32 D, u32 S, bool transform, u8* d, const u8* s, u32 count,
                           const u32* G, const Matrix34* C, u32 options, u8* destTerm,
                           const u8* sourceTerm) {
    CheckTexcoordKinds(D, S);
    if (transform && (!C || !G)) {
        // Nothing to transform by: the contract was broken and already reported by the caller.
        transform = false;
    }
    for (u32 i = 0; i < count; ++i) {
        if (transform) {
            alignas(16) f32 m[12];
            BlendMatrix(S, s, G, C, m);
            TransformVertex(D, S, d, s, options, m);
        } else {
            ConvertVertex(D, S, d, s, options);
        }
    }
    ASSERT(d == destTerm);
    ASSERT(s == sourceTerm);
}

}  // namespace

// [Generic] ---------------------------------------------------------------------------------------
void FvfConvertGeneric(void* dest, u32 destFvf, const void* source, u32 sourceFvf, u32 count,
                       const u32* groupTransform, const Matrix34* combinedTransform, bool transform,
                       u32 options) {
    u8* d = static_cast<u8*>(dest);
    const u8* s = static_cast<const u8*>(source);
    ConvertRun(destFvf, sourceFvf, transform, d, s, count, groupTransform, combinedTransform, options,
               d + size_t(count) * GrFvfCalcStride(destFvf), s + size_t(count) * GrFvfCalcStride(sourceFvf));
}

// [Converters] ------------------------------------------------------------------------------------
namespace {

template <u32 D, u32 S, u32 T>
class TFvfConverter final : public IFvfConverter {
public:
    TFvfConverter() : IFvfConverter(D, S, T) {}
    void Convert(u8* dest, u8* destTerm, const u8* source, const u8* sourceTerm, u32 count,
                 const u32* groupTransform, const Matrix34* combinedTransform,
                 u32 options) const override {
        ConvertRun(D, S, T != 0, dest, source, count, groupTransform, combinedTransform, options,
                   destTerm, sourceTerm);
    }
};

#define FVF_CONVERTERS(X)                                                                          \
    X(0x0001, 0x0009, 0) X(0x0009, 0x0001, 0) X(0x0009, 0x000D, 1) X(0x0101, 0x0109, 0)          \
    X(0x0109, 0x0101, 0) X(0x0109, 0x0109, 1) X(0x0101, 0x0105, 1) X(0x0109, 0x010D, 1)          \
    X(0x0119, 0x0119, 1) X(0x0111, 0x0111, 1) X(0x0301, 0x0309, 0) X(0x0309, 0x0301, 0)          \
    X(0x0309, 0x0309, 1) X(0x0309, 0x030D, 1) X(0x0701, 0x0709, 0) X(0x0709, 0x0701, 0)          \
    X(0x0709, 0x0709, 1) X(0x0709, 0x070D, 1) X(0x0F01, 0x0F09, 0) X(0x0F09, 0x0F01, 0)          \
    X(0x0F09, 0x0F09, 1) X(0x0F09, 0x0F0D, 1) X(0x0009, 0x0109, 0) X(0x0009, 0x0309, 0)          \
    X(0x0009, 0x0709, 0) X(0x0009, 0x0F09, 0) X(0x0009, 0x010D, 1) X(0x0009, 0x030D, 1)          \
    X(0x0009, 0x070D, 1) X(0x0009, 0x0F0D, 1) X(0x0119, 0x0109, 1) X(0x0319, 0x0109, 1)          \
    X(0x0319, 0x0119, 1) X(0x0119, 0x0111, 0) X(0x0119, 0x0169, 1) X(0x0181, 0x0169, 0)          \
    X(0x0381, 0x0369, 0) X(0x0381, 0x036D, 1) X(0x0385, 0x036D, 0) X(0x0781, 0x0769, 0)          \
    X(0x0781, 0x076D, 1) X(0x0785, 0x076D, 0) X(0x0F81, 0x0F6D, 1) X(0x0F85, 0x0F6D, 0)          \
    X(0x0F81, 0x0F69, 0) X(0x0191, 0x0179, 0) X(0x0391, 0x0379, 0) X(0x0791, 0x0779, 0)          \
    X(0x0F91, 0x0F79, 0) X(0x0197, 0x017F, 0) X(0x0187, 0x016F, 0) X(0x0387, 0x036F, 0)

#define FVF_INSTANCE(d, s, t) TFvfConverter<d, s, t> s_converter_##d##_##s##_##t;
FVF_CONVERTERS(FVF_INSTANCE)
#undef FVF_INSTANCE

#define FVF_POINTER(d, s, t) &s_converter_##d##_##s##_##t,
IFvfConverter* const kConverters[] = {FVF_CONVERTERS(FVF_POINTER)};
#undef FVF_POINTER
static_assert(sizeof(kConverters) / sizeof(kConverters[0]) == 52);

// Filled on first use, in table order; read-only afterwards.
struct CConverterRegistry {
    CConverterRegistry() : registry(GrRegistryHashVertexConversion) {
        for (IFvfConverter* converter : kConverters)
            registry.Register(converter);
    }
    CGrRegistry registry;
};

const CGrRegistry& Registry() {
    static CConverterRegistry s_registry;
    return s_registry.registry;
}

}  // namespace

const IFvfConverter* FvfFindConverter(u32 destFvf, u32 sourceFvf, u32 transform) {
    return static_cast<const IFvfConverter*>(Registry().Find(destFvf, sourceFvf, transform));
}

u32 FvfConverterCount() { return Registry().Count(); }

// [Entry] -----------------------------------------------------------------------------------------
void ConvertFvf(void* dest, u32 destIndex, u32 destFvf, const void* source, u32 sourceFvf, u32 count,
                const u32* groupTransform, const Matrix34* combinedTransform, bool transform,
                u32 options) {
    const u32 destStride = GrFvfCalcStride(destFvf);
    const u32 sourceStride = GrFvfCalcStride(sourceFvf);
    u8* first = static_cast<u8*>(dest) + size_t(destIndex) * destStride;
    u8* destTerm = first + size_t(count) * destStride;
    const u8* s = static_cast<const u8*>(source);
    const u8* sourceTerm = s + size_t(count) * sourceStride;
    if (destFvf == sourceFvf && !transform) {
        if (count)
            std::memcpy(first, s, size_t(count) * destStride);
        return;
    }
    bool t = transform;
    if (!t)
        t = (sourceFvf & GR_FVF_GROUP) && !(destFvf & GR_FVF_GROUP) && combinedTransform;
    if (t) {
        ASSERT(!transform || !(destFvf & GR_FVF_GROUP));
        ASSERT(!transform || combinedTransform);
    }
    if (const IFvfConverter* converter = FvfFindConverter(destFvf, sourceFvf, t ? 1 : 0)) {
        converter->Convert(first, destTerm, s, sourceTerm, count, groupTransform, combinedTransform,
                           options);
        return;
    }
    // No fast path for this pair: the generic walk does it (a debug-trace matter only).
    FvfConvertGeneric(first, destFvf, s, sourceFvf, count, groupTransform, combinedTransform, t,
                      options);
}

void ConvertFvf(void* dest, u32 destFvf, const void* source, u32 sourceFvf, u32 count,
                const u32* groupTransform, const Matrix34* combinedTransform, u32 options) {
    ConvertFvf(dest, 0, destFvf, source, sourceFvf, count, groupTransform, combinedTransform, false,
               options);
}

void ConvertFvf(void* dest, u32 destFvf, const void* source, u32 sourceFvf, u32 count) {
    ConvertFvf(dest, 0, destFvf, source, sourceFvf, count, nullptr, nullptr, false, 0);
}
