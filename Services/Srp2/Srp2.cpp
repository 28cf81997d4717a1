// SRP-6a (RFC 5054) with SHA-1.
#include "Services/Srp2/Srp2.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Services/Crypt/BigNum.h"
#include "Services/Crypt/Crypt.h"
#include "Services/Srp/Srp.h"

#include <cstring>

namespace {

// The build's group (RFC 5054's 1,024-bit group); it must equal the servers'.
const u8 kModulus[SRP2_GROUP_BYTES] = {
    0xEE, 0xAF, 0x0A, 0xB9, 0xAD, 0xB3, 0x8D, 0xD6, 0x9C, 0x33, 0xF8, 0x0A, 0xFA, 0x8F, 0xC5, 0xE8,
    0x60, 0x72, 0x61, 0x87, 0x75, 0xFF, 0x3C, 0x0B, 0x9E, 0xA2, 0x31, 0x4C, 0x9C, 0x25, 0x65, 0x76,
    0xD6, 0x74, 0xDF, 0x74, 0x96, 0xEA, 0x81, 0xD3, 0x38, 0x3B, 0x48, 0x13, 0xD6, 0x92, 0xC6, 0xE0,
    0xE0, 0xD5, 0xD8, 0xE2, 0x50, 0xB9, 0x8B, 0xE4, 0x8E, 0x49, 0x5C, 0x1D, 0x60, 0x89, 0xDA, 0xD1,
    0x5D, 0xC7, 0xD7, 0xB4, 0x61, 0x54, 0xD6, 0xB6, 0xCE, 0x8E, 0xF4, 0xAD, 0x69, 0xB1, 0x5D, 0x49,
    0x82, 0x55, 0x9B, 0x29, 0x7B, 0xCF, 0x18, 0x85, 0xC5, 0x29, 0xF5, 0x66, 0x66, 0x0E, 0x57, 0xEC,
    0x68, 0xED, 0xBC, 0x3C, 0x05, 0x72, 0x6C, 0xC0, 0x2F, 0xD4, 0xCB, 0xF4, 0x97, 0x6E, 0xAA, 0x9A,
    0xFD, 0x51, 0x38, 0xFE, 0x83, 0x76, 0x43, 0x5B, 0x9F, 0xC6, 0x1D, 0x2F, 0xC0, 0xEB, 0x06, 0xE3,
};
constexpr u32 kGenerator = 2;

void FromBigEndian(const u8* data, u32 bytes, CBigNum* out) {
    TArray<u8> le;
    le.SetCount(bytes);
    for (u32 i = 0; i < bytes; ++i)
        le[i] = data[bytes - 1 - i];
    out->SetBytes(bytes, le.Ptr());
    if (bytes)
        MemZero(le.Ptr(), bytes);
}

// Big-endian bytes; pad 0 means no leading zeros, else exactly pad bytes.
void ToBigEndian(const CBigNum& n, u32 pad, TArray<u8>* out) {
    u32 bytes = 0;
    const u8* le = n.GetBytes(&bytes);
    while (bytes && !le[bytes - 1])
        --bytes;
    ASSERT_TEXT(!pad || pad >= bytes, "!pad || pad >= temp.Count()");
    u32 width = pad ? pad : bytes;
    out->SetCountZeroed(width);
    for (u32 i = 0; i < bytes && i < width; ++i)
        (*out)[width - 1 - i] = le[i];
}

void Sha1Of(CHashSha1* sha, CBigNum* out) {
    FromBigEndian(sha->GetDigest(), SHA1_DIGEST_BYTES, out);
}

struct Srp2Group {
    CBigNum n;
    CBigNum g{kGenerator};
    CBigNum k;
    Srp2Group() {
        FromBigEndian(kModulus, sizeof(kModulus), &n);
        TArray<u8> padG;
        ToBigEndian(g, SRP2_GROUP_BYTES, &padG);
        CHashSha1 sha;
        sha.Update(kModulus, sizeof(kModulus));
        sha.Update(padG.Ptr(), padG.Count());
        Sha1Of(&sha, &k);
    }
};

const Srp2Group& Group() {
    static const Srp2Group group;
    return group;
}

[[maybe_unused]] const Srp2Group& s_groupAtStart = Group();

void X(const u8* salt, u32 saltBytes, const TArray<u8>& hash, CBigNum* x) {
    CHashSha1 sha;
    sha.Update(salt, saltBytes);
    sha.Update(hash.Ptr(), hash.Count());
    Sha1Of(&sha, x);
}

void Wipe(TArray<u8>* bytes) {
    if (bytes->Count())
        MemZero(bytes->Ptr(), bytes->Count());
    bytes->SetCount(0);
}

}  // namespace

const u8* Srp2GroupModulus(u32* bytes) {
    *bytes = sizeof(kModulus);
    return kModulus;
}

u32 Srp2GroupGenerator() {
    return kGenerator;
}

CSrp2::CSrp2(Srp2RandomProc random) : m_random(random) {
    ASSERT(random);
}

CSrp2::~CSrp2() {
    Wipe(&m_hash);
}

void CSrp2::SetCredentials(const char* user, const char* password, u32 passwordBytes) {
    ASSERT(user && password);
    if (passwordBytes == SRP2_TEXT)
        passwordBytes = u32(strlen(password));
    CHashSha1 sha;
    for (const char* c = user; *c; ++c) {
        u8 ch = u8(*c);
        if (ch >= 'A' && ch <= 'Z')
            ch = u8(ch + 32);
        sha.Update(&ch, 1);
    }
    sha.Update(reinterpret_cast<const u8*>(":"), 1);
    sha.Update(reinterpret_cast<const u8*>(password), passwordBytes);
    Wipe(&m_hash);
    m_hash.Add(sha.GetDigest(), SHA1_DIGEST_BYTES);
}

bool CSrp2::SetPasswordHash(const u8* hash, u32 bytes) {
    Wipe(&m_hash);
    if (!bytes || !hash)
        return false;
    m_hash.Add(hash, bytes);
    return true;
}

const u8* CSrp2::GetPasswordHash(u32* bytes) const {
    *bytes = m_hash.Count();
    return m_hash.Ptr();
}

void CSrp2::ComputeVerifier(TArray<u8>* verifier, const u8* salt, u32 saltBytes) {
    ASSERT_TEXT(m_hash.Count(), "m_hash.Count()");
    CBigNum x;
    X(salt, saltBytes, m_hash, &x);
    CBigNum v;
    v.ModExp(Group().g, x, Group().n);
    ToBigEndian(v, 0, verifier);
    x.Wipe();
}

void CSrp2::MakeSaltAndVerifier(TArray<u8>* salt, TArray<u8>* verifier) {
    ASSERT_TEXT(m_hash.Count(), "m_hash.Count()");
    salt->SetCountZeroed(8);
    m_random(8, salt->Ptr());
    ComputeVerifier(verifier, salt->Ptr(), 8);
}

bool CSrp2::TlsClientStep(TArray<u8>* clientKeyExchange, TArray<u8>* preMasterSecret, u32 bytes,
                          const u8* body) {
    clientKeyExchange->SetCount(0);
    preMasterSecret->SetCount(0);
    if (!m_hash.Count() || (bytes && !body))
        return false;
    u32 at = 0;
    auto vector = [&](u32 lengthBytes, const u8** data, u32* count) {
        if (bytes - at < lengthBytes)
            return false;
        *count = lengthBytes == 1 ? body[at] : u32(body[at]) << 8 | body[at + 1];
        at += lengthBytes;
        if (*count > bytes - at)
            return false;
        *data = body + at;
        at += *count;
        return true;
    };
    const u8 *nData = nullptr, *gData = nullptr, *salt = nullptr, *bData = nullptr;
    u32 nBytes = 0, gBytes = 0, saltBytes = 0, bBytes = 0;
    if (!vector(2, &nData, &nBytes) || !vector(2, &gData, &gBytes) ||
        !vector(1, &salt, &saltBytes) || !vector(2, &bData, &bBytes) || at != bytes)
        return false;
    const Srp2Group& group = Group();
    CBigNum n, g, b;
    FromBigEndian(nData, nBytes, &n);
    FromBigEndian(gData, gBytes, &g);
    FromBigEndian(bData, bBytes, &b);
    if (n.Compare(group.n) || g.Compare(group.g) || b.IsZero() || b.Compare(group.n) >= 0)
        return false;

    u8 secret[32];
    MemZero(secret, sizeof(secret));
    m_random(sizeof(secret), secret);
    CBigNum a;
    FromBigEndian(secret, sizeof(secret), &a);
    MemZero(secret, sizeof(secret));
    CBigNum bigA;
    bigA.ModExp(group.g, a, group.n);

    TArray<u8> padded;
    CHashSha1 sha;
    ToBigEndian(bigA, SRP2_GROUP_BYTES, &padded);
    sha.Update(padded.Ptr(), padded.Count());
    ToBigEndian(b, SRP2_GROUP_BYTES, &padded);
    sha.Update(padded.Ptr(), padded.Count());
    CBigNum u;
    Sha1Of(&sha, &u);
    if (u.IsZero()) {
        a.Wipe();
        return false;
    }

    CBigNum x;
    X(salt, saltBytes, m_hash, &x);
    CBigNum s;
    SrpClientSecret(group.n, group.g, group.k, b, a, u, x, &s);

    TArray<u8> aBytes;
    ToBigEndian(bigA, 0, &aBytes);
    const u8 length[2] = {u8(aBytes.Count() >> 8), u8(aBytes.Count())};
    clientKeyExchange->Add(length, 2);
    clientKeyExchange->Add(aBytes.Ptr(), aBytes.Count());
    ToBigEndian(s, 0, preMasterSecret);
    a.Wipe();
    x.Wipe();
    s.Wipe();
    return true;
}
