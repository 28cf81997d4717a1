// SRP-6 over SHA-256 with little-endian numbers.
#include "Services/Srp/Srp.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Services/Crypt/BigNum.h"
#include "Services/Crypt/Crypt.h"

#include <cstring>

namespace {

// The build's group (big-endian); it must equal the servers'.
const u8 kModulus[128] = {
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

// A digest read as a number: its 4-byte words in reverse order, then little-endian.
void DigestToNumber(const u8 digest[SRP_HASH_BYTES], CBigNum* out) {
    u8 words[SRP_HASH_BYTES];
    for (u32 j = 0; j < 8; ++j)
        memcpy(words + j * 4, digest + (7 - j) * 4, 4);
    out->SetBytes(sizeof(words), words);
    MemZero(words, sizeof(words));
}

void NumberBytes(const CBigNum& n, TArray<u8>* out) {
    u32 bytes = 0;
    const u8* p = n.GetBytes(&bytes);
    out->SetCount(0);
    out->Add(p, bytes);
}

struct SrpGroup {
    CBigNum n;
    CBigNum g{kGenerator};
    CBigNum k;
    SrpGroup() {
        u8 le[sizeof(kModulus)];
        for (u32 i = 0; i < sizeof(le); ++i)
            le[i] = kModulus[sizeof(le) - 1 - i];
        n.SetBytes(sizeof(le), le);
        u32 nBytes = 0;
        const u8* nData = n.GetBytes(&nBytes);
        u32 gBytes = 0;
        const u8* gData = g.GetBytes(&gBytes);
        const u32 lengths[2] = {nBytes, gBytes};
        const u8* pieces[2] = {nData, gData};
        u8 digest[SRP_HASH_BYTES];
        Sha256HashPieces(digest, 2, lengths, pieces);
        DigestToNumber(digest, &k);
    }
};

const SrpGroup& Group() {
    static const SrpGroup group;
    return group;
}

// Built with the process, as the group is read-only afterwards.
[[maybe_unused]] const SrpGroup& s_groupAtStart = Group();

void X(const u8* salt, u32 saltBytes, const u8 password[SRP_HASH_BYTES], CBigNum* x) {
    const u32 lengths[2] = {saltBytes, SRP_HASH_BYTES};
    const u8* pieces[2] = {salt, password};
    u8 digest[SRP_HASH_BYTES];
    Sha256HashPieces(digest, 2, lengths, pieces);
    DigestToNumber(digest, x);
    MemZero(digest, sizeof(digest));
}

u32 ReadU32Le(const u8* p) {
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

void WriteCounted(const CBigNum& n, TArray<u8>* out) {
    u32 bytes = 0;
    const u8* p = n.GetBytes(&bytes);
    const u8 length[4] = {u8(bytes), u8(bytes >> 8), u8(bytes >> 16), u8(bytes >> 24)};
    out->SetCount(0);
    out->Add(length, 4);
    out->Add(p, bytes);
}

}  // namespace

void SrpClientSecret(const CBigNum& n, const CBigNum& g, const CBigNum& k, const CBigNum& b,
                     const CBigNum& a, const CBigNum& u, const CBigNum& x, CBigNum* s) {
    CBigNum v;
    v.ModExp(g, x, n);
    // (B - k·v) mod N directly: adding N to B until it passes k·v takes ~2^256 steps.
    CBigNum kv;
    kv.ModMul(k, v, n);
    CBigNum base;
    if (b.Compare(kv) >= 0) {
        base.Sub(b, kv);
    } else {
        base.Add(b, n);
        base.Sub(base, kv);
    }
    CBigNum exponent;
    exponent.Mul(u, x);
    exponent.Add(exponent, a);
    s->ModExp(base, exponent, n);
    v.Wipe();
    kv.Wipe();
    base.Wipe();
    exponent.Wipe();
}

const u8* SrpGroupModulus(u32* bytes) {
    *bytes = sizeof(kModulus);
    return kModulus;
}

CSrp::CSrp(SrpRandomProc random) : m_random(random) {
    ASSERT(random);
}

CSrp::~CSrp() {
    MemZero(m_password, sizeof(m_password));
}

void CSrp::SetCredentials(const char* user, const char* password, u32 passwordBytes) {
    ASSERT(user && password);
    if (passwordBytes == SRP_TEXT)
        passwordBytes = u32(strlen(password));
    const u32 lengths[3] = {u32(strlen(user)), 1, passwordBytes};
    const u8* pieces[3] = {reinterpret_cast<const u8*>(user), reinterpret_cast<const u8*>(":"),
                           reinterpret_cast<const u8*>(password)};
    u8 p[SRP_HASH_BYTES];
    Sha256HashPieces(p, 3, lengths, pieces);
    SetPasswordHash(user, p, sizeof(p));
    MemZero(p, sizeof(p));
}

bool CSrp::SetPasswordHash(const char* user, const u8* hash, u32 bytes) {
    ASSERT(user);
    Sha256Hash(m_userHash, u32(strlen(user)), reinterpret_cast<const u8*>(user));
    if (bytes != SRP_HASH_BYTES || !hash) {
        // A default hash would be a password anyone knows.
        MemZero(m_password, sizeof(m_password));
        m_state = ST_NO_HASH;
        return false;
    }
    memmove(m_password, hash, SRP_HASH_BYTES);
    m_state = ST_SALT_B;
    return true;
}

const u8* CSrp::GetPasswordHash(u32* bytes) const {
    *bytes = SRP_HASH_BYTES;
    return m_password;
}

void CSrp::MakeSaltAndVerifier(TArray<u8>* salt, TArray<u8>* verifier) {
    ASSERT_TEXT(m_state == ST_SALT_B, "state == ST_SALT_B");
    salt->SetCountZeroed(8);
    m_random(8, salt->Ptr());
    CBigNum x;
    X(salt->Ptr(), 8, m_password, &x);
    CBigNum v;
    v.ModExp(Group().g, x, Group().n);
    NumberBytes(v, verifier);
    x.Wipe();
}

bool CSrp::TlsClientStep(TArray<u8>* clientKeyExchange, TArray<u8>* preMasterSecret, u32 bytes,
                         const u8* body) {
    clientKeyExchange->SetCount(0);
    preMasterSecret->SetCount(0);
    if (m_state != ST_SALT_B || bytes % 4 || (bytes && !body))
        return false;
    u32 at = 0;
    auto counted = [&](const u8** data, u32* count) {
        if (bytes - at < 4)
            return false;
        *count = ReadU32Le(body + at);
        at += 4;
        if (*count > bytes - at)
            return false;
        *data = body + at;
        at += *count;
        return true;
    };
    const u8* salt = nullptr;
    u32 saltBytes = 0;
    const u8* bData = nullptr;
    u32 bBytes = 0;
    if (!counted(&salt, &saltBytes) || !counted(&bData, &bBytes) || at != bytes)
        return false;
    const SrpGroup& group = Group();
    CBigNum b(bBytes, bData);
    if (b.IsZero() || b.Compare(group.n) >= 0)
        return false;

    u8 secret[32];
    MemZero(secret, sizeof(secret));
    m_random(sizeof(secret), secret);
    CBigNum a(sizeof(secret), secret);
    MemZero(secret, sizeof(secret));
    CBigNum bigA;
    bigA.ModExp(group.g, a, group.n);

    u32 aBytes = 0;
    const u8* aData = bigA.GetBytes(&aBytes);
    u32 bNormBytes = 0;
    const u8* bNorm = b.GetBytes(&bNormBytes);
    const u32 lengths[2] = {aBytes, bNormBytes};
    const u8* pieces[2] = {aData, bNorm};
    u8 digest[SRP_HASH_BYTES];
    Sha256HashPieces(digest, 2, lengths, pieces);
    CBigNum u;
    DigestToNumber(digest, &u);
    if (u.IsZero()) {
        a.Wipe();
        return false;
    }

    CBigNum x;
    X(salt, saltBytes, m_password, &x);
    CBigNum s;
    SrpClientSecret(group.n, group.g, group.k, b, a, u, x, &s);

    WriteCounted(bigA, clientKeyExchange);
    WriteCounted(s, preMasterSecret);
    a.Wipe();
    x.Wipe();
    s.Wipe();
    m_state = ST_DONE;
    return true;
}
