// Services/Crypt/CptKey.cpp
// Ciphers behind CKey: RC4, AES (FIPS 197; tables, and the processor's AES instructions where
// present) and CBC (SP 800-38A) over any block cipher; the 20-byte key mixing before RC4 keys.
#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Services/Crypt/CptInternal.h"
#include "Services/Crypt/Crypt.h"

#include <immintrin.h>

namespace {

inline u32 LoadBE(const u8* p) {
    return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3];
}
inline void StoreBE(u8* p, u32 v) {
    p[0] = u8(v >> 24);
    p[1] = u8(v >> 16);
    p[2] = u8(v >> 8);
    p[3] = u8(v);
}
inline u32 Rol(u32 v, u32 s) {
    return (v << (s & 31)) | (v >> ((32 - s) & 31));
}
inline u32 Ror(u32 v, u32 s) {
    return (v >> (s & 31)) | (v << ((32 - s) & 31));
}

void ResizeOut(CByteArray* out, u32 bytes) {
    ASSERT(out);
    out->SetCount(bytes);
}

// [AES tables] --------------------------------------------------------------------------------
u8 GfMul(u8 a, u8 b) {
    u8 r = 0;
    while (b) {
        if (b & 1)
            r ^= a;
        a = u8((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
        b >>= 1;
    }
    return r;
}

struct AesTables {
    u8 s[256];
    u8 si[256];
    u32 te[4][256];
    u32 td[4][256];

    AesTables() {
        // S-box: multiplicative inverse, then the affine map.
        for (u32 x = 0; x < 256; ++x) {
            u8 inv = 0;
            for (u32 y = 1; y < 256 && x; ++y) {
                if (GfMul(u8(x), u8(y)) == 1) {
                    inv = u8(y);
                    break;
                }
            }
            u8 v = inv;
            u8 r = u8(v ^ (v << 1 | v >> 7) ^ (v << 2 | v >> 6) ^ (v << 3 | v >> 5) ^
                      (v << 4 | v >> 4) ^ 0x63);
            s[x] = r;
            si[r] = u8(x);
        }
        for (u32 x = 0; x < 256; ++x) {
            u8 v = s[x];
            u32 e = u32(GfMul(v, 2)) << 24 | u32(v) << 16 | u32(v) << 8 | GfMul(v, 3);
            u8 w = si[x];
            u32 d = u32(GfMul(w, 14)) << 24 | u32(GfMul(w, 9)) << 16 | u32(GfMul(w, 13)) << 8 |
                    GfMul(w, 11);
            for (u32 k = 0; k < 4; ++k) {
                te[k][x] = Ror(e, 8 * k);
                td[k][x] = Ror(d, 8 * k);
            }
        }
    }
};

const AesTables& Aes() {
    static const AesTables s_tables;
    return s_tables;
}

void AesEncryptBlock(const AesTables& T, const u32* rk, u32 rounds, const u8* in, u8* out) {
    u32 s0 = LoadBE(in) ^ rk[0], s1 = LoadBE(in + 4) ^ rk[1];
    u32 s2 = LoadBE(in + 8) ^ rk[2], s3 = LoadBE(in + 12) ^ rk[3];
    for (u32 r = 1; r < rounds; ++r) {
        rk += 4;
        u32 t0 = T.te[0][s0 >> 24] ^ T.te[1][(s1 >> 16) & 255] ^ T.te[2][(s2 >> 8) & 255] ^
                 T.te[3][s3 & 255] ^ rk[0];
        u32 t1 = T.te[0][s1 >> 24] ^ T.te[1][(s2 >> 16) & 255] ^ T.te[2][(s3 >> 8) & 255] ^
                 T.te[3][s0 & 255] ^ rk[1];
        u32 t2 = T.te[0][s2 >> 24] ^ T.te[1][(s3 >> 16) & 255] ^ T.te[2][(s0 >> 8) & 255] ^
                 T.te[3][s1 & 255] ^ rk[2];
        u32 t3 = T.te[0][s3 >> 24] ^ T.te[1][(s0 >> 16) & 255] ^ T.te[2][(s1 >> 8) & 255] ^
                 T.te[3][s2 & 255] ^ rk[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    const u8* S = T.s;
    StoreBE(out, (u32(S[s0 >> 24]) << 24 | u32(S[(s1 >> 16) & 255]) << 16 |
                  u32(S[(s2 >> 8) & 255]) << 8 | S[s3 & 255]) ^ rk[0]);
    StoreBE(out + 4, (u32(S[s1 >> 24]) << 24 | u32(S[(s2 >> 16) & 255]) << 16 |
                      u32(S[(s3 >> 8) & 255]) << 8 | S[s0 & 255]) ^ rk[1]);
    StoreBE(out + 8, (u32(S[s2 >> 24]) << 24 | u32(S[(s3 >> 16) & 255]) << 16 |
                      u32(S[(s0 >> 8) & 255]) << 8 | S[s1 & 255]) ^ rk[2]);
    StoreBE(out + 12, (u32(S[s3 >> 24]) << 24 | u32(S[(s0 >> 16) & 255]) << 16 |
                       u32(S[(s1 >> 8) & 255]) << 8 | S[s2 & 255]) ^ rk[3]);
}

void AesDecryptBlock(const AesTables& T, const u32* rk, u32 rounds, const u8* in, u8* out) {
    u32 s0 = LoadBE(in) ^ rk[0], s1 = LoadBE(in + 4) ^ rk[1];
    u32 s2 = LoadBE(in + 8) ^ rk[2], s3 = LoadBE(in + 12) ^ rk[3];
    for (u32 r = 1; r < rounds; ++r) {
        rk += 4;
        u32 t0 = T.td[0][s0 >> 24] ^ T.td[1][(s3 >> 16) & 255] ^ T.td[2][(s2 >> 8) & 255] ^
                 T.td[3][s1 & 255] ^ rk[0];
        u32 t1 = T.td[0][s1 >> 24] ^ T.td[1][(s0 >> 16) & 255] ^ T.td[2][(s3 >> 8) & 255] ^
                 T.td[3][s2 & 255] ^ rk[1];
        u32 t2 = T.td[0][s2 >> 24] ^ T.td[1][(s1 >> 16) & 255] ^ T.td[2][(s0 >> 8) & 255] ^
                 T.td[3][s3 & 255] ^ rk[2];
        u32 t3 = T.td[0][s3 >> 24] ^ T.td[1][(s2 >> 16) & 255] ^ T.td[2][(s1 >> 8) & 255] ^
                 T.td[3][s0 & 255] ^ rk[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    const u8* S = T.si;
    StoreBE(out, (u32(S[s0 >> 24]) << 24 | u32(S[(s3 >> 16) & 255]) << 16 |
                  u32(S[(s2 >> 8) & 255]) << 8 | S[s1 & 255]) ^ rk[0]);
    StoreBE(out + 4, (u32(S[s1 >> 24]) << 24 | u32(S[(s0 >> 16) & 255]) << 16 |
                      u32(S[(s3 >> 8) & 255]) << 8 | S[s2 & 255]) ^ rk[1]);
    StoreBE(out + 8, (u32(S[s2 >> 24]) << 24 | u32(S[(s1 >> 16) & 255]) << 16 |
                      u32(S[(s0 >> 8) & 255]) << 8 | S[s3 & 255]) ^ rk[2]);
    StoreBE(out + 12, (u32(S[s3 >> 24]) << 24 | u32(S[(s2 >> 16) & 255]) << 16 |
                       u32(S[(s1 >> 8) & 255]) << 8 | S[s0 & 255]) ^ rk[3]);
}

// [AES instructions] --------------------------------------------------------------------------
// Round keys as the instructions take them: the schedule's words as big-endian bytes (the
// decryption schedule already carries the inverse column mixing).
#define CPT_AES_TARGET __attribute__((target("aes,sse4.1")))

void RoundKeyBytes(const u32* words, u32 rounds, u8* bytes) {
    for (u32 k = 0; k < 4 * (rounds + 1); ++k)
        StoreBE(bytes + 4 * k, words[k]);
}

CPT_AES_TARGET void AesEncryptHw(const u8* rkBytes, u32 rounds, const u8* in, u8* out,
                                 u32 blocks) {
    __m128i rk[15];
    for (u32 r = 0; r <= rounds; ++r)
        rk[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rkBytes + 16 * r));
    for (; blocks >= 4; blocks -= 4, in += 64, out += 64) {
        __m128i b[4];
        for (u32 k = 0; k < 4; ++k)
            b[k] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * k)),
                                 rk[0]);
        for (u32 r = 1; r < rounds; ++r)
            for (u32 k = 0; k < 4; ++k)
                b[k] = _mm_aesenc_si128(b[k], rk[r]);
        for (u32 k = 0; k < 4; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k),
                             _mm_aesenclast_si128(b[k], rk[rounds]));
    }
    for (; blocks; --blocks, in += 16, out += 16) {
        __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), rk[0]);
        for (u32 r = 1; r < rounds; ++r)
            b = _mm_aesenc_si128(b, rk[r]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_aesenclast_si128(b, rk[rounds]));
    }
}

CPT_AES_TARGET void AesDecryptHw(const u8* rkBytes, u32 rounds, const u8* in, u8* out,
                                 u32 blocks) {
    __m128i rk[15];
    for (u32 r = 0; r <= rounds; ++r)
        rk[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rkBytes + 16 * r));
    for (; blocks >= 4; blocks -= 4, in += 64, out += 64) {
        __m128i b[4];
        for (u32 k = 0; k < 4; ++k)
            b[k] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * k)),
                                 rk[0]);
        for (u32 r = 1; r < rounds; ++r)
            for (u32 k = 0; k < 4; ++k)
                b[k] = _mm_aesdec_si128(b[k], rk[r]);
        for (u32 k = 0; k < 4; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k),
                             _mm_aesdeclast_si128(b[k], rk[rounds]));
    }
    for (; blocks; --blocks, in += 16, out += 16) {
        __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), rk[0]);
        for (u32 r = 1; r < rounds; ++r)
            b = _mm_aesdec_si128(b, rk[r]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_aesdeclast_si128(b, rk[rounds]));
    }
}

CPT_AES_TARGET void AesCbcEncryptHw(const u8* rkBytes, u32 rounds, const u8* in, u8* out,
                                    u32 blocks, u8* chain) {
    __m128i rk[15];
    for (u32 r = 0; r <= rounds; ++r)
        rk[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rkBytes + 16 * r));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
    for (; blocks; --blocks, in += 16, out += 16) {
        c = _mm_xor_si128(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
        c = _mm_xor_si128(c, rk[0]);
        for (u32 r = 1; r < rounds; ++r)
            c = _mm_aesenc_si128(c, rk[r]);
        c = _mm_aesenclast_si128(c, rk[rounds]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), c);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), c);
}

// Constants folded into the key mixing. They are part of the protocol: changing them changes
// every key derived with it.
constexpr u32 MIX_CONSTANTS[4] = {0x3C6EF372, 0xA54FF53A, 0x510E527F, 0x9B05688C};

}  // namespace

// ---- RC4 -------------------------------------------------------------------------------------
CKeyRc4::~CKeyRc4() {
    CptWipe(m_s, sizeof(m_s));
}

void CKeyRc4::SetKey(u32 keyBytes, const u8* key) {
    ASSERT(keyBytes);
    ASSERT(key);
    if (!keyBytes || !key)
        return;
    for (u32 k = 0; k < 256; ++k)
        m_s[k] = u8(k);
    u8 j = 0;
    for (u32 k = 0; k < 256; ++k) {
        j = u8(j + m_s[k] + key[k % keyBytes]);
        u8 t = m_s[k];
        m_s[k] = m_s[j];
        m_s[j] = t;
    }
    m_i = 0;
    m_j = 0;
}

void CKeyRc4::EncryptRaw(u8* dst, const u8* src, u32 bytes) {
    u8 i = u8(m_i), j = u8(m_j);
    u8* s = m_s;
    for (u32 k = 0; k < bytes; ++k) {
        i = u8(i + 1);
        u8 si = s[i];
        j = u8(j + si);
        u8 sj = s[j];
        s[i] = sj;
        s[j] = si;
        dst[k] = src[k] ^ s[u8(si + sj)];
    }
    m_i = i;
    m_j = j;
}

void CKeyRc4::Encrypt(CByteArray* out, u32 sourceBytes, const u8* source) {
    ResizeOut(out, sourceBytes);
    EncryptRaw(out->Ptr(), source, sourceBytes);
}

void CKeyRc4::Decrypt(CByteArray* out, u32 sourceBytes, const u8* source) {
    Encrypt(out, sourceBytes, source);
}

void CKeyRc4::SetInitVector(u32, const u8*) {
    ASSERT_TEXT(false, "CKeyRc4 does not have an initialization vector");
}

void CKeyRc4::GetInitVector(u8*, u32) {
    ASSERT_TEXT(false, "CKeyRc4 does not have an initialization vector");
}

CKeyRc4* CKeyRc4Create(u32 keyBytes, const u8* key) {
    CKeyRc4* k = new CKeyRc4();
    k->SetKey(keyBytes, key);
    return k;
}

// ---- AES -------------------------------------------------------------------------------------
CKeyAes::~CKeyAes() {
    CptWipe(this->m_encKeys, sizeof(m_encKeys));
    CptWipe(this->m_decKeys, sizeof(m_decKeys));
    CptWipe(this->m_key, sizeof(m_key));
    CptWipe(this->m_hwEncKeys, sizeof(m_hwEncKeys));
    CptWipe(this->m_hwDecKeys, sizeof(m_hwDecKeys));
}

bool CKeyAes::HardwareAvailable() {
    return CptCpuHasAesNi();
}

void CKeyAes::UseHardware(bool use) {
    m_hardware = use && HardwareAvailable();
    if (m_keyBytes)
        Expand();
}

void CKeyAes::SetKey(u32 keyBytes, const u8* key) {
    ASSERT_TEXT(keyBytes == 16 || keyBytes == 24 || keyBytes == 32,
                "AES key must be 128, 192, or 256 bits");
    if (keyBytes != 16 && keyBytes != 24 && keyBytes != 32)
        return;
    MemCopy(m_key, key, keyBytes);
    m_keyBytes = keyBytes;
    Expand();
}

void CKeyAes::Expand() {
    const AesTables& T = Aes();
    u32 nk = m_keyBytes / 4;
    u32 rounds = nk + 6;
    u32 words = 4 * (rounds + 1);
    u32* w = m_encKeys;
    for (u32 i = 0; i < nk; ++i)
        w[i] = LoadBE(m_key + 4 * i);
    u8 rcon = 1;
    for (u32 i = nk; i < words; ++i) {
        u32 t = w[i - 1];
        if (i % nk == 0) {
            t = Rol(t, 8);
            t = u32(T.s[t >> 24]) << 24 | u32(T.s[(t >> 16) & 255]) << 16 |
                u32(T.s[(t >> 8) & 255]) << 8 | T.s[t & 255];
            t ^= u32(rcon) << 24;
            rcon = GfMul(rcon, 2);
        } else if (nk > 6 && i % nk == 4) {
            t = u32(T.s[t >> 24]) << 24 | u32(T.s[(t >> 16) & 255]) << 16 |
                u32(T.s[(t >> 8) & 255]) << 8 | T.s[t & 255];
        }
        w[i] = w[i - nk] ^ t;
    }
    // The decryption schedule: rounds in reverse, the inner ones through InvMixColumns.
    u32* d = m_decKeys;
    for (u32 r = 0; r <= rounds; ++r)
        for (u32 c = 0; c < 4; ++c)
            d[4 * r + c] = w[4 * (rounds - r) + c];
    for (u32 k = 4; k < 4 * rounds; ++k) {
        u32 v = d[k];
        d[k] = T.td[0][T.s[v >> 24]] ^ T.td[1][T.s[(v >> 16) & 255]] ^
               T.td[2][T.s[(v >> 8) & 255]] ^ T.td[3][T.s[v & 255]];
    }
    m_encRounds = rounds;
    m_decRounds = rounds;
    RoundKeyBytes(m_encKeys, rounds, m_hwEncKeys);
    RoundKeyBytes(m_decKeys, rounds, m_hwDecKeys);
}

void CKeyAes::EncryptRaw(u8* dst, const u8* src, u32 bytes) {
    ASSERT(!(bytes % AES_BLOCK_BYTES));
    ASSERT(m_keyBytes);
    if (bytes % AES_BLOCK_BYTES || !m_keyBytes)
        return;
    if (m_hardware) {
        AesEncryptHw(m_hwEncKeys, m_encRounds, src, dst, bytes / 16);
        return;
    }
    const AesTables& T = Aes();
    for (u32 k = 0; k < bytes; k += 16)
        AesEncryptBlock(T, m_encKeys, m_encRounds, src + k, dst + k);
}

void CKeyAes::DecryptRaw(u8* dst, const u8* src, u32 bytes) {
    ASSERT(!(bytes % AES_BLOCK_BYTES));
    ASSERT(m_keyBytes);
    if (bytes % AES_BLOCK_BYTES || !m_keyBytes)
        return;
    if (m_hardware) {
        AesDecryptHw(m_hwDecKeys, m_decRounds, src, dst, bytes / 16);
        return;
    }
    const AesTables& T = Aes();
    for (u32 k = 0; k < bytes; k += 16)
        AesDecryptBlock(T, m_decKeys, m_decRounds, src + k, dst + k);
}

bool CKeyAes::EncryptCbc(u8* dst, const u8* src, u32 bytes, u8* chain) {
    if (bytes % AES_BLOCK_BYTES || !m_keyBytes)
        return false;
    if (m_hardware) {
        AesCbcEncryptHw(m_hwEncKeys, m_encRounds, src, dst, bytes / 16, chain);
        return true;
    }
    const AesTables& T = Aes();
    for (u32 k = 0; k < bytes; k += 16) {
        for (u32 b = 0; b < 16; ++b)
            chain[b] ^= src[k + b];
        AesEncryptBlock(T, m_encKeys, m_encRounds, chain, dst + k);
        MemCopy(chain, dst + k, 16);
    }
    return true;
}

void CKeyAes::Encrypt(CByteArray* out, u32 sourceBytes, const u8* source) {
    ASSERT_TEXT(!(sourceBytes % AES_BLOCK_BYTES), "!(sourceBytes % BLOCK_SIZE)");
    if (sourceBytes % AES_BLOCK_BYTES)
        return;
    ResizeOut(out, sourceBytes);
    EncryptRaw(out->Ptr(), source, sourceBytes);
}

void CKeyAes::Decrypt(CByteArray* out, u32 sourceBytes, const u8* source) {
    ASSERT_TEXT(!(sourceBytes % AES_BLOCK_BYTES), "!(sourceBytes % BLOCK_SIZE)");
    if (sourceBytes % AES_BLOCK_BYTES)
        return;
    ResizeOut(out, sourceBytes);
    DecryptRaw(out->Ptr(), source, sourceBytes);
}

void CKeyAes::SetInitVector(u32, const u8*) {
    ASSERT_TEXT(false, "CKeyAes does not have an initialization vector");
}

void CKeyAes::GetInitVector(u8*, u32) {
    ASSERT_TEXT(false, "CKeyAes does not have an initialization vector");
}

CKeyAes* CKeyAesCreate(u32 keyBytes, const u8* key) {
    CKeyAes* k = new CKeyAes();
    k->SetKey(keyBytes, key);
    return k;
}

// ---- CBC -------------------------------------------------------------------------------------
CKeyCbc::CKeyCbc(CKey* blockCipher) : m_crypt(blockCipher) {
    ASSERT(blockCipher);
}

CKeyCbc::~CKeyCbc() {
    CptWipe(m_initVector.Ptr(), m_initVector.Count());
    CptWipe(m_counter.Ptr(), m_counter.Count());
    delete m_crypt;
}

void CKeyCbc::SetKey(u32 keyBytes, const u8* key) {
    m_crypt->SetKey(keyBytes, key);
    CptWipe(m_counter.Ptr(), m_counter.Count());
    m_counter.Clear();
}

void CKeyCbc::SetInitVector(u32 bytes, const u8* iv) {
    ASSERT_TEXT(bytes == GetInitVectorBytes(), "initVectorBytes == GetInitVectorBytes()");
    if (bytes != GetInitVectorBytes())
        return;
    m_initVector.SetCount(0);
    m_initVector.Add(iv, bytes);
}

void CKeyCbc::EncryptRaw(u8* dst, const u8* src, u32 bytes) {
    u32 block = m_crypt->GetBlockBytes();
    ASSERT_TEXT(m_initVector.Count(), "m_initVector.Count()");
    ASSERT_TEXT(!(bytes % block), "!(sourceBytes % m_crypt->GetBlockBytes())");
    if (!m_initVector.Count() || bytes % block || block > 64)
        return;
    u8 chain[64];
    MemCopy(chain, m_initVector.Ptr(), block);
    if (m_crypt->EncryptCbc(dst, src, bytes, chain)) {
        MemCopy(m_initVector.Ptr(), chain, block);
        return;
    }
    for (u32 k = 0; k < bytes; k += block) {
        for (u32 b = 0; b < block; ++b)
            chain[b] ^= src[k + b];
        m_crypt->EncryptRaw(dst + k, chain, block);
        MemCopy(chain, dst + k, block);
    }
    MemCopy(m_initVector.Ptr(), chain, block);
}

void CKeyCbc::DecryptRaw(u8* dst, const u8* src, u32 bytes) {
    u32 block = m_crypt->GetBlockBytes();
    ASSERT_TEXT(m_initVector.Count(), "m_initVector.Count()");
    ASSERT_TEXT(!(bytes % block), "!(sourceBytes % m_crypt->GetBlockBytes())");
    if (!m_initVector.Count() || bytes % block || block > 64)
        return;
    // The blocks decrypt independently (in parallel where the cipher can); each chunk of source
    // is copied first so that dst may be src.
    constexpr u32 CHUNK = 512;
    u8 cipher[CHUNK];
    u8 chain[64];
    MemCopy(chain, m_initVector.Ptr(), block);
    u32 chunk = CHUNK / block * block;
    for (u32 k = 0; k < bytes; k += chunk) {
        u32 n = bytes - k < chunk ? bytes - k : chunk;
        MemCopy(cipher, src + k, n);
        m_crypt->DecryptRaw(dst + k, cipher, n);
        for (u32 b = 0; b < block; ++b)
            dst[k + b] ^= chain[b];
        for (u32 b = block; b < n; ++b)
            dst[k + b] ^= cipher[b - block];
        MemCopy(chain, cipher + n - block, block);
    }
    MemCopy(m_initVector.Ptr(), chain, block);
}

void CKeyCbc::Encrypt(CByteArray* out, u32 sourceBytes, const u8* source) {
    ResizeOut(out, sourceBytes);
    EncryptRaw(out->Ptr(), source, sourceBytes);
}

void CKeyCbc::Decrypt(CByteArray* out, u32 sourceBytes, const u8* source) {
    ResizeOut(out, sourceBytes);
    DecryptRaw(out->Ptr(), source, sourceBytes);
}

void CKeyCbc::GetInitVector(u8* out, u32 bytes) {
    u32 size = GetInitVectorBytes();
    ASSERT_TEXT(bytes == size, "outBytes == GetInitVectorBytes()");
    if (bytes != size)
        return;
    if (!m_counter.Count()) {
        m_counter.SetCount(size);
        RandomBytes(m_counter.Ptr(), size);
    }
    IncrementCounter(m_counter.Ptr(), size);
    m_crypt->EncryptRaw(out, m_counter.Ptr(), size);
}

CKeyCbc* CKeyCbcCreate(CKey* blockCipher) {
    return new CKeyCbc(blockCipher);
}

// ---- Key mixing ------------------------------------------------------------------------------
void CryptMixKey20(u32 keyBytes, const u8* key, CByteArray* out) {
    ASSERT(keyBytes);
    ASSERT(key);
    ASSERT(out);
    if (!keyBytes || !key || !out)
        return;
    u8 folded[20];
    for (u32 k = 0; k < 20; ++k)
        folded[k] = key[k % keyBytes];
    for (u32 k = 20; k < keyBytes; ++k)
        folded[k % 20] ^= key[k];
    u32 w[5];
    for (u32 k = 0; k < 5; ++k)
        w[k] = u32(folded[4 * k]) | u32(folded[4 * k + 1]) << 8 | u32(folded[4 * k + 2]) << 16 |
               u32(folded[4 * k + 3]) << 24;
    // Four steps of SHA-1's first-round function, each added into the word it replaces.
    for (u32 step = 0; step < 4; ++step) {
        u32 a = w[step % 5], b = w[(step + 1) % 5], c = w[(step + 2) % 5], d = w[(step + 3) % 5];
        u32 e = w[(step + 4) % 5];
        u32 t = Rol(a, 5) + ((b & c) | (~b & d)) + e + MIX_CONSTANTS[step];
        w[(step + 1) % 5] = Rol(b, 30);
        w[(step + 4) % 5] += t;
    }
    out->SetCount(20);
    for (u32 k = 0; k < 5; ++k)
        for (u32 b = 0; b < 4; ++b)
            (*out)[4 * k + b] = u8(w[k] >> (8 * b));
    CptWipe(folded, sizeof(folded));
    CptWipe(w, sizeof(w));
}
