// Services/Crypt/CptHash.cpp
// SHA-1 and SHA-256 (FIPS 180): the hash objects, the one-shot forms and the separate-state
// SHA-1 steps. Block functions: the portable ones, and the processor's SHA instructions where
// present (checked against each other by the tests).
#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Services/Crypt/CptInternal.h"
#include "Services/Crypt/Crypt.h"

#include <atomic>
#include <cpuid.h>
#include <immintrin.h>
#include <utility>

namespace {

inline u32 Rol(u32 v, u32 s) {
    return (v << s) | (v >> (32 - s));
}
inline u32 Ror(u32 v, u32 s) {
    return (v >> s) | (v << (32 - s));
}
inline u32 LoadBE(const u8* p) {
    return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3];
}
inline void StoreBE(u8* p, u32 v) {
    p[0] = u8(v >> 24);
    p[1] = u8(v >> 16);
    p[2] = u8(v >> 8);
    p[3] = u8(v);
}

// [Features] ----------------------------------------------------------------------------------
struct CpuFeatures {
    bool sha = false;
    bool aes = false;
    CpuFeatures() {
        unsigned a, b, c, d;
        bool sse41 = false;
        if (__get_cpuid(1, &a, &b, &c, &d)) {
            sse41 = (c >> 19) & 1;
            aes = sse41 && ((c >> 25) & 1) && ((c >> 9) & 1);
        }
        if (__get_cpuid_count(7, 0, &a, &b, &c, &d))
            sha = sse41 && ((b >> 29) & 1);
    }
};
const CpuFeatures& Features() {
    static const CpuFeatures s_features;
    return s_features;
}
std::atomic<bool> s_shaHardware{true};

// [Portable] ----------------------------------------------------------------------------------
void Sha1BlocksPortable(u32 state[5], const u8* data, u32 blocks) {
    for (; blocks; --blocks, data += 64) {
        u32 w[80];
        for (u32 t = 0; t < 16; ++t)
            w[t] = LoadBE(data + 4 * t);
        for (u32 t = 16; t < 80; ++t)
            w[t] = Rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        u32 a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        for (u32 t = 0; t < 80; ++t) {
            u32 f, k;
            if (t < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (t < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (t < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            u32 tmp = Rol(a, 5) + f + e + k + w[t];
            e = d;
            d = c;
            c = Rol(b, 30);
            b = a;
            a = tmp;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

alignas(16) const u32 K256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

void Sha256BlocksPortable(u32 state[8], const u8* data, u32 blocks) {
    for (; blocks; --blocks, data += 64) {
        u32 w[64];
        for (u32 t = 0; t < 16; ++t)
            w[t] = LoadBE(data + 4 * t);
        for (u32 t = 16; t < 64; ++t) {
            u32 s0 = Ror(w[t - 15], 7) ^ Ror(w[t - 15], 18) ^ (w[t - 15] >> 3);
            u32 s1 = Ror(w[t - 2], 17) ^ Ror(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        u32 a = state[0], b = state[1], c = state[2], d = state[3];
        u32 e = state[4], f = state[5], g = state[6], h = state[7];
        for (u32 t = 0; t < 64; ++t) {
            u32 S1 = Ror(e, 6) ^ Ror(e, 11) ^ Ror(e, 25);
            u32 ch = (e & f) ^ (~e & g);
            u32 t1 = h + S1 + ch + K256[t] + w[t];
            u32 S0 = Ror(a, 2) ^ Ror(a, 13) ^ Ror(a, 22);
            u32 maj = (a & b) ^ (a & c) ^ (b & c);
            u32 t2 = S0 + maj;
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

// [SHA instructions] --------------------------------------------------------------------------
#define CPT_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

struct Sha1Regs {
    __m128i abcd, e0, e1, msg[4];
};

// One group of four rounds: message words of group I are msg[I % 4].
template <int I>
CPT_SHA_TARGET inline void Sha1Group(Sha1Regs& r) {
    __m128i& x = r.msg[I % 4];
    __m128i& cur = (I % 2) ? r.e1 : r.e0;
    __m128i& other = (I % 2) ? r.e0 : r.e1;
    if constexpr (I == 0)
        cur = _mm_add_epi32(cur, x);
    else
        cur = _mm_sha1nexte_epu32(cur, x);
    other = r.abcd;
    if constexpr (I >= 3 && I <= 18)
        r.msg[(I + 1) % 4] = _mm_sha1msg2_epu32(r.msg[(I + 1) % 4], x);
    r.abcd = _mm_sha1rnds4_epu32(r.abcd, cur, I / 5);
    if constexpr (I >= 1 && I <= 16)
        r.msg[(I + 3) % 4] = _mm_sha1msg1_epu32(r.msg[(I + 3) % 4], x);
    if constexpr (I >= 2 && I <= 17)
        r.msg[(I + 2) % 4] = _mm_xor_si128(r.msg[(I + 2) % 4], x);
}

template <int... I>
CPT_SHA_TARGET inline void Sha1Groups(Sha1Regs& r, std::integer_sequence<int, I...>) {
    (Sha1Group<I>(r), ...);
}

CPT_SHA_TARGET void Sha1BlocksHw(u32 state[5], const u8* data, u32 blocks) {
    const __m128i mask = _mm_set_epi64x(0x0001020304050607ll, 0x08090a0b0c0d0e0fll);
    Sha1Regs r;
    r.abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    r.e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);
    for (; blocks; --blocks, data += 64) {
        __m128i abcdSave = r.abcd;
        __m128i e0Save = r.e0;
        for (int k = 0; k < 4; ++k)
            r.msg[k] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * k)), mask);
        Sha1Groups(r, std::make_integer_sequence<int, 20>());
        r.e0 = _mm_sha1nexte_epu32(r.e0, e0Save);
        r.abcd = _mm_add_epi32(r.abcd, abcdSave);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(r.abcd, 0x1B));
    state[4] = u32(_mm_extract_epi32(r.e0, 3));
}

struct Sha256Regs {
    __m128i state0, state1, msg[4];
};

template <int I>
CPT_SHA_TARGET inline void Sha256Group(Sha256Regs& r) {
    __m128i& x = r.msg[I % 4];
    __m128i m = _mm_add_epi32(x, _mm_load_si128(reinterpret_cast<const __m128i*>(K256 + 4 * I)));
    r.state1 = _mm_sha256rnds2_epu32(r.state1, r.state0, m);
    if constexpr (I >= 3 && I <= 14) {
        __m128i& next = r.msg[(I + 1) % 4];
        next = _mm_add_epi32(next, _mm_alignr_epi8(x, r.msg[(I + 3) % 4], 4));
        next = _mm_sha256msg2_epu32(next, x);
    }
    m = _mm_shuffle_epi32(m, 0x0E);
    r.state0 = _mm_sha256rnds2_epu32(r.state0, r.state1, m);
    if constexpr (I >= 1 && I <= 12)
        r.msg[(I + 3) % 4] = _mm_sha256msg1_epu32(r.msg[(I + 3) % 4], x);
}

template <int... I>
CPT_SHA_TARGET inline void Sha256Groups(Sha256Regs& r, std::integer_sequence<int, I...>) {
    (Sha256Group<I>(r), ...);
}

CPT_SHA_TARGET void Sha256BlocksHw(u32 state[8], const u8* data, u32 blocks) {
    const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
    Sha256Regs r;
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    r.state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    tmp = _mm_shuffle_epi32(tmp, 0xB1);                  // CDAB
    r.state1 = _mm_shuffle_epi32(r.state1, 0x1B);        // EFGH
    r.state0 = _mm_alignr_epi8(tmp, r.state1, 8);        // ABEF
    r.state1 = _mm_blend_epi16(r.state1, tmp, 0xF0);     // CDGH
    for (; blocks; --blocks, data += 64) {
        __m128i abefSave = r.state0;
        __m128i cdghSave = r.state1;
        for (int k = 0; k < 4; ++k)
            r.msg[k] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * k)), mask);
        Sha256Groups(r, std::make_integer_sequence<int, 16>());
        r.state0 = _mm_add_epi32(r.state0, abefSave);
        r.state1 = _mm_add_epi32(r.state1, cdghSave);
    }
    tmp = _mm_shuffle_epi32(r.state0, 0x1B);             // FEBA
    r.state1 = _mm_shuffle_epi32(r.state1, 0xB1);        // DCHG
    r.state0 = _mm_blend_epi16(tmp, r.state1, 0xF0);     // DCBA
    r.state1 = _mm_alignr_epi8(r.state1, tmp, 8);        // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), r.state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), r.state1);
}

// [Padding] -----------------------------------------------------------------------------------
// Buffers bytes into 64-byte blocks; index = bytes already in the block.
template <class BlockFn, class State>
void BlockUpdate(BlockFn fn, State* state, u8* block, u32& index, const u8* data, u32 bytes) {
    if (index) {
        u32 take = 64 - index < bytes ? 64 - index : bytes;
        MemCopy(block + index, data, take);
        index += take;
        data += take;
        bytes -= take;
        if (index < 64)
            return;
        fn(state, block, 1);
        index = 0;
    }
    if (bytes >= 64) {
        fn(state, data, bytes / 64);
        data += bytes & ~63u;
        bytes &= 63;
    }
    MemCopy(block, data, bytes);
    index = bytes;
}

template <class BlockFn, class State>
void BlockFinal(BlockFn fn, State* state, u8* block, u32 index, u64 bits) {
    block[index++] = 0x80;
    if (index > 56) {
        MemZero(block + index, 64 - index);
        fn(state, block, 1);
        index = 0;
    }
    MemZero(block + index, 56 - index);
    for (u32 k = 0; k < 8; ++k)
        block[56 + k] = u8(bits >> (56 - 8 * k));
    fn(state, block, 1);
}

const u32 SHA1_INIT[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
const u32 SHA256_INIT[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

}  // namespace

bool CptCpuHasShaNi() {
    return Features().sha;
}
bool CptCpuHasAesNi() {
    return Features().aes;
}
void CptShaUseHardware(bool use) {
    s_shaHardware.store(use, std::memory_order_relaxed);
}
bool CptShaHardwareInUse() {
    return Features().sha && s_shaHardware.load(std::memory_order_relaxed);
}

void Sha1Blocks(u32 state[5], const u8* data, u32 blocks) {
    if (CptShaHardwareInUse())
        Sha1BlocksHw(state, data, blocks);
    else
        Sha1BlocksPortable(state, data, blocks);
}

void Sha256Blocks(u32 state[8], const u8* data, u32 blocks) {
    if (CptShaHardwareInUse())
        Sha256BlocksHw(state, data, blocks);
    else
        Sha256BlocksPortable(state, data, blocks);
}

// ---- CHashSha1 -------------------------------------------------------------------------------
void CHashSha1::Reset() {
    m_bits = 0;
    MemCopy(m_state, SHA1_INIT, sizeof(m_state));
    m_complete = false;
}

void CHashSha1::Update(const u8* data, u32 bytes) {
    ASSERT(!m_complete);
    ASSERT(data || !bytes);
    if (m_complete || (!data && bytes))
        return;
    u32 index = u32(m_bits / 8 % 64);
    m_bits += u64(bytes) * 8;
    BlockUpdate(Sha1Blocks, m_state, m_block, index, data, bytes);
}

const u8* CHashSha1::GetDigest() {
    if (!m_complete) {
        BlockFinal(Sha1Blocks, m_state, m_block, u32(m_bits / 8 % 64), m_bits);
        for (u32 k = 0; k < 5; ++k)
            StoreBE(m_digest + 4 * k, m_state[k]);
        MemZero(m_block, sizeof(m_block));
        m_complete = true;
    }
    return m_digest;
}

CHashSha1* CHashSha1Create() {
    return new CHashSha1();
}

// ---- CHashSha256 -----------------------------------------------------------------------------
void CHashSha256::Reset() {
    m_bits = 0;
    m_index = 0;
    MemCopy(m_state, SHA256_INIT, sizeof(m_state));
    m_complete = false;
}

void CHashSha256::Update(const u8* data, u32 bytes) {
    ASSERT(!m_complete);
    ASSERT(data || !bytes);
    if (m_complete || (!data && bytes))
        return;
    m_bits += u64(bytes) * 8;
    BlockUpdate(Sha256Blocks, m_state, m_block, m_index, data, bytes);
}

const u8* CHashSha256::GetDigest() {
    if (!m_complete) {
        BlockFinal(Sha256Blocks, m_state, m_block, m_index, m_bits);
        for (u32 k = 0; k < 8; ++k)
            StoreBE(m_digest + 4 * k, m_state[k]);
        MemZero(m_block, sizeof(m_block));
        m_complete = true;
    }
    return m_digest;
}

CHashSha256* CHashSha256Create() {
    return new CHashSha256();
}

// ---- One-shot and separate-state forms -------------------------------------------------------
void ShaInit(ShaContext* context, u32 state[5]) {
    ASSERT_TEXT(context, "shsInfo");
    ASSERT_TEXT(state, "digest");
    if (!context || !state)
        return;
    context->bits = 0;
    MemCopy(state, SHA1_INIT, 20);
}

void ShaUpdate(ShaContext* context, u32 state[5], const u8* data, u32 bytes) {
    ASSERT_TEXT(context, "shsInfo");
    ASSERT_TEXT(state, "digest");
    ASSERT_TEXT(data || !bytes, "buffer || !bytes");
    if (!context || !state || (!data && bytes))
        return;
    u32 index = u32(context->bits / 8 % 64);
    context->bits += u64(bytes) * 8;
    BlockUpdate(Sha1Blocks, state, context->block, index, data, bytes);
}

void ShaFinal(ShaContext* context, u32 state[5]) {
    ASSERT_TEXT(context, "shsInfo");
    ASSERT_TEXT(state, "digest");
    if (!context || !state)
        return;
    BlockFinal(Sha1Blocks, state, context->block, u32(context->bits / 8 % 64), context->bits);
    MemZero(context->block, sizeof(context->block));
}

void ShaHash(u32 digest[5], u32 bytes, const u8* data) {
    ShaContext context;
    ShaInit(&context, digest);
    ShaUpdate(&context, digest, data, bytes);
    ShaFinal(&context, digest);
}

void Sha256Hash(u8 digest[SHA256_DIGEST_BYTES], u32 bytes, const u8* data) {
    CHashSha256 hash;
    hash.Update(data, bytes);
    MemCopy(digest, hash.GetDigest(), SHA256_DIGEST_BYTES);
}

void Sha256HashPieces(u8 digest[SHA256_DIGEST_BYTES], u32 count, const u32* lengths,
                      const u8* const* pieces) {
    ASSERT(lengths || !count);
    ASSERT(pieces || !count);
    CHashSha256 hash;
    for (u32 k = 0; k < count && lengths && pieces; ++k)
        hash.Update(pieces[k], lengths[k]);
    MemCopy(digest, hash.GetDigest(), SHA256_DIGEST_BYTES);
}
