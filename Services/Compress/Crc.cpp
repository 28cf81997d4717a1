// Services/Compress/Crc.cpp
// Slicing-by-8 tables for both polynomials; CRC-32 also by carry-less multiplication folding,
// CRC-32C on SSE 4.2's crc32 instruction, when the processor has them.
#include "Services/Compress/Compress.h"
#include "Services/Compress/CrcInternal.h"

#include <cstring>
#include <immintrin.h>

namespace {

struct SCrcTables {
    u32 t[8][256];
};

constexpr SCrcTables MakeTables(u32 poly) {
    SCrcTables tables{};
    for (u32 i = 0; i < 256; ++i) {
        u32 c = i;
        for (u32 k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ poly : c >> 1;
        tables.t[0][i] = c;
    }
    for (u32 i = 0; i < 256; ++i)
        for (u32 s = 1; s < 8; ++s)
            tables.t[s][i] = (tables.t[s - 1][i] >> 8) ^ tables.t[0][tables.t[s - 1][i] & 0xFF];
    return tables;
}

constexpr SCrcTables s_crc32 = MakeTables(0xEDB88320u);
constexpr SCrcTables s_crc32c = MakeTables(0x82F63B78u);

u32 Slice8(const SCrcTables& tab, u32 previous, const void* data, u32 bytes) {
    const u8* p = static_cast<const u8*>(data);
    u32 c = ~previous;
    while (bytes && (reinterpret_cast<uintptr_t>(p) & 7)) {
        c = tab.t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
        --bytes;
    }
    while (bytes >= 8) {
        u32 lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        lo ^= c;
        c = tab.t[7][lo & 0xFF] ^ tab.t[6][(lo >> 8) & 0xFF] ^ tab.t[5][(lo >> 16) & 0xFF] ^
            tab.t[4][lo >> 24] ^ tab.t[3][hi & 0xFF] ^ tab.t[2][(hi >> 8) & 0xFF] ^
            tab.t[1][(hi >> 16) & 0xFF] ^ tab.t[0][hi >> 24];
        p += 8;
        bytes -= 8;
    }
    while (bytes--)
        c = tab.t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

using CrcFunc = u32 (*)(u32, const void*, u32);

CrcFunc PickCrc32c() {
    return CrcHasCrc32Instruction() ? Crc32cInstruction : Crc32cTable;
}

const CrcFunc s_crc32cFunc = PickCrc32c();

}  // namespace

bool CrcHasCrc32Instruction() {
    return __builtin_cpu_supports("sse4.2");
}

u32 Crc32cTable(u32 previous, const void* data, u32 bytes) {
    return Slice8(s_crc32c, previous, data, bytes);
}

namespace {

// Three interleaved streams hide the instruction's latency; their registers are joined by
// moving one over the bytes of the next (a linear map, tabled per byte of the register).
constexpr u32 CRC_LONG = 8192;
constexpr u32 CRC_SHORT = 256;

struct SShiftTables {
    u32 overLong[4][256];
    u32 overShort[4][256];
};

void MakeShift(u32 (&table)[4][256], u32 zeros) {
    u32 basis[32];
    for (u32 bit = 0; bit < 32; ++bit) {
        u32 reg = 1u << bit;
        for (u32 i = 0; i < zeros; ++i)
            reg = s_crc32c.t[0][reg & 0xFF] ^ (reg >> 8);
        basis[bit] = reg;
    }
    for (u32 k = 0; k < 4; ++k)
        for (u32 b = 0; b < 256; ++b) {
            u32 v = 0;
            for (u32 bit = 0; bit < 8; ++bit)
                if (b & (1u << bit))
                    v ^= basis[k * 8 + bit];
            table[k][b] = v;
        }
}

const SShiftTables& ShiftTables() {
    static const SShiftTables tables = [] {
        SShiftTables t;
        MakeShift(t.overLong, CRC_LONG);
        MakeShift(t.overShort, CRC_SHORT);
        return t;
    }();
    return tables;
}

inline u64 Shift(const u32 (&table)[4][256], u64 reg) {
    return table[0][reg & 0xFF] ^ table[1][(reg >> 8) & 0xFF] ^ table[2][(reg >> 16) & 0xFF] ^
           table[3][(reg >> 24) & 0xFF];
}

__attribute__((target("sse4.2"))) inline u64 Crc3Way(u64 c, const u8*& p, u32& bytes,
                                                     u32 stride, const u32 (&shift)[4][256]) {
    while (bytes >= 3 * stride) {
        u64 c1 = 0, c2 = 0;
        const u8* const end = p + stride;
        do {
            u64 a, b, d;
            std::memcpy(&a, p, 8);
            std::memcpy(&b, p + stride, 8);
            std::memcpy(&d, p + 2 * stride, 8);
            c = _mm_crc32_u64(c, a);
            c1 = _mm_crc32_u64(c1, b);
            c2 = _mm_crc32_u64(c2, d);
            p += 8;
        } while (p < end);
        c = Shift(shift, c) ^ c1;
        c = Shift(shift, c) ^ c2;
        p += 2 * stride;
        bytes -= 3 * stride;
    }
    return c;
}

}  // namespace

__attribute__((target("sse4.2"))) u32 Crc32cInstruction(u32 previous, const void* data,
                                                        u32 bytes) {
    const u8* p = static_cast<const u8*>(data);
    u64 c = ~previous;
    while (bytes && (reinterpret_cast<uintptr_t>(p) & 7)) {
        c = _mm_crc32_u8(u32(c), *p++);
        --bytes;
    }
    if (bytes >= 3 * CRC_SHORT) {
        const SShiftTables& tables = ShiftTables();
        c = Crc3Way(c, p, bytes, CRC_LONG, tables.overLong);
        c = Crc3Way(c, p, bytes, CRC_SHORT, tables.overShort);
    }
    while (bytes >= 8) {
        u64 v;
        std::memcpy(&v, p, 8);
        c = _mm_crc32_u64(c, v);
        p += 8;
        bytes -= 8;
    }
    while (bytes--)
        c = _mm_crc32_u8(u32(c), *p++);
    return ~u32(c);
}

namespace {

// Folding constants for the reflected polynomial: x^(4*128+32), x^(4*128-32), x^(128+32),
// x^(128-32), x^64 mod P, then P and the Barrett constant, each bit-reflected.
alignas(16) constexpr u64 s_fold4[2] = {0x0154442bd4, 0x01c6e41596};
alignas(16) constexpr u64 s_fold1[2] = {0x01751997d0, 0x00ccaa009e};
alignas(16) constexpr u64 s_fold64[2] = {0x0163cd6124, 0};
alignas(16) constexpr u64 s_barrett[2] = {0x01db710641, 0x01f7011641};

#define OV_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

OV_FOLD_TARGET inline __m128i Load(const u8* q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// x times x^n (as given by the constant pair) plus the next 128 bits.
OV_FOLD_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// The register over bytes (at least 64, a multiple of 16).
OV_FOLD_TARGET u32 FoldCrc32(u32 reg, const u8* p, u32 bytes) {
    __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(i32(reg)));
    __m128i x2 = Load(p + 16), x3 = Load(p + 32), x4 = Load(p + 48);
    p += 64;
    bytes -= 64;
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(s_fold4));
    while (bytes >= 64) {
        x1 = Fold(x1, k, Load(p));
        x2 = Fold(x2, k, Load(p + 16));
        x3 = Fold(x3, k, Load(p + 32));
        x4 = Fold(x4, k, Load(p + 48));
        p += 64;
        bytes -= 64;
    }
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(s_fold1));
    x1 = Fold(x1, k, x2);
    x1 = Fold(x1, k, x3);
    x1 = Fold(x1, k, x4);
    while (bytes >= 16) {
        x1 = Fold(x1, k, Load(p));
        p += 16;
        bytes -= 16;
    }
    // 128 bits to 64, then Barrett reduction to 32.
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    x2 = _mm_clmulepi64_si128(x1, k, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s_fold64));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), x2);
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(s_barrett));
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, low32), k, 0x00);
    return u32(_mm_extract_epi32(_mm_xor_si128(x1, x2), 1));
}

const bool s_hasFold = CrcHasFoldInstructions();

}  // namespace

bool CrcHasFoldInstructions() {
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

u32 Crc32Table(u32 previous, const void* data, u32 bytes) {
    return Slice8(s_crc32, previous, data, bytes);
}

u32 Crc32Fold(u32 previous, const void* data, u32 bytes) {
    const u8* p = static_cast<const u8*>(data);
    if (bytes < 128)
        return Slice8(s_crc32, previous, p, bytes);
    const u32 folded = bytes & ~15u;
    const u32 reg = FoldCrc32(~previous, p, folded);
    return Slice8(s_crc32, ~reg, p + folded, bytes - folded);
}

u32 Crc32(u32 previous, const void* data, u32 bytes) {
    return (s_hasFold || CrcHasFoldInstructions()) ? Crc32Fold(previous, data, bytes)
                                                   : Crc32Table(previous, data, bytes);
}

u32 Crc32c(u32 previous, const void* data, u32 bytes) {
    // A static initialiser of another file may run first.
    CrcFunc f = s_crc32cFunc ? s_crc32cFunc : PickCrc32c();
    return f(previous, data, bytes);
}
