// Services/Crypt/CptRsa.cpp
// RSA public-key operations with PKCS#1 v1.5 padding, and big-endian number conversions.
// Signature checks rebuild the whole expected block and compare it in constant time, so no
// padding variant an attacker shapes can pass.
#include "Core/Basics/Mem.h"
#include "Services/Crypt/CptInternal.h"
#include "Services/Crypt/Crypt.h"

namespace {

// DigestInfo of a SHA-1 digest: SEQUENCE { AlgorithmIdentifier { sha1, NULL }, OCTET STRING }.
constexpr u8 SHA1_DIGEST_INFO[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                   0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
constexpr u32 PKCS1_MIN_PADDING = 8;

}  // namespace

bool BigFromBytesBE(const u8* bytes, u32 length, CBigNum* out) {
    if (!out || length % 4 || (!bytes && length))
        return false;
    CByteArray le;
    le.SetCount(length);
    for (u32 k = 0; k < length; ++k)
        le[k] = bytes[length - 1 - k];
    out->SetBytes(length, le.Ptr());
    CptWipe(le.Ptr(), length);
    return true;
}

bool BigToBytesBE(const CBigNum& number, u8* buffer, u32 length) {
    u32 bytes;
    const u8* le = number.GetBytes(&bytes);
    while (bytes && !le[bytes - 1])
        --bytes;
    if (bytes > length || (!buffer && length))
        return false;
    MemZero(buffer, length);
    for (u32 k = 0; k < bytes; ++k)
        buffer[length - 1 - k] = le[k];
    return true;
}

bool ParseRsaPublicKey(const u8* der, u32 bytes, RsaPublicKey* key) {
    if (!der || !key)
        return false;
    DerInput in = {der, bytes};
    DerInput seq;
    CBigNum n, e;
    if (!DerReadSequence(&in, &seq) || in.bytes || !DerReadBigInteger(&seq, &n) ||
        !DerReadBigInteger(&seq, &e) || seq.bytes)
        return false;
    // A modulus past the limit would only cost time; zero values are no key at all.
    if (n.BitCount() > RSA_MAX_MODULUS_BITS || n.CompareU32(1) <= 0 || e.IsZero())
        return false;
    key->n = n;
    key->e = e;
    return true;
}

u32 RsaModulusBytes(const RsaPublicKey& key) {
    return 4 * key.n.Count();
}

bool RsaPublic(const RsaPublicKey& key, const u8* in, u32 inBytes, u8* out, u32* outBytes) {
    if (!in || !out || !outBytes || key.n.CompareU32(1) <= 0)
        return false;
    u32 k = RsaModulusBytes(key);
    if (*outBytes < k)
        return false;
    CBigNum x;
    if (!BigFromBytesBE(in, inBytes, &x) || x.IsZero() || x.Compare(key.n) >= 0)
        return false;
    CBigNum y;
    y.ModExp(x, key.e, key.n);
    if (!BigToBytesBE(y, out, k))
        return false;
    *outBytes = k;
    return true;
}

bool RsaEncryptPkcs1(const RsaPublicKey& key, const u8* message, u32 messageBytes, u8* out,
                     u32* outBytes) {
    u32 k = RsaModulusBytes(key);
    if (!out || !outBytes || (!message && messageBytes) || k < 11 || messageBytes > k - 11 ||
        *outBytes < k)
        return false;
    CByteArray block;
    block.SetCount(k);
    u8* b = block.Ptr();
    u32 padding = k - messageBytes - 3;
    b[0] = 0x00;
    b[1] = 0x02;
    RandomBytes(b + 2, padding);
    for (u32 i = 0; i < padding; ++i) {
        while (!b[2 + i])
            RandomBytes(b + 2 + i, 1);
    }
    b[2 + padding] = 0x00;
    MemCopy(b + 3 + padding, message, messageBytes);
    bool ok = RsaPublic(key, b, k, out, outBytes);
    CptWipe(b, k);
    return ok;
}

bool RsaVerifyPkcs1Sha1(const RsaPublicKey& key, const u8* data, u32 dataBytes,
                        const u8* signature, u32 signatureBytes) {
    u32 k = RsaModulusBytes(key);
    u32 tail = sizeof(SHA1_DIGEST_INFO) + SHA1_DIGEST_BYTES;
    if (!signature || (!data && dataBytes) || signatureBytes != k ||
        k < 3 + PKCS1_MIN_PADDING + tail)
        return false;
    CByteArray m;
    m.SetCount(k);
    u32 mBytes = k;
    if (!RsaPublic(key, signature, signatureBytes, m.Ptr(), &mBytes))
        return false;

    CByteArray expected;
    expected.SetCount(k);
    u8* e = expected.Ptr();
    e[0] = 0x00;
    e[1] = 0x01;
    MemSet(e + 2, 0xFF, k - 3 - tail);
    e[k - 1 - tail] = 0x00;
    MemCopy(e + k - tail, SHA1_DIGEST_INFO, sizeof(SHA1_DIGEST_INFO));
    CHashSha1 sha;
    sha.Update(data, dataBytes);
    MemCopy(e + k - SHA1_DIGEST_BYTES, sha.GetDigest(), SHA1_DIGEST_BYTES);
    return EqualConstTime(m.Ptr(), e, k);
}
