// CSrp2 against libcrypto's SRP functions (SRP_Calc_*): the RFC 5054 server side is computed
// by the oracle and must reach the same secret.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "Services/Srp2/Srp2.h"

#include "Testing/Testing.h"

#include <openssl/bn.h>
#include <openssl/sha.h>
#include <openssl/srp.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

u32 s_seed = 0;
void SeededRandom(u32 count, u8* buffer) {
    for (u32 i = 0; i < count; ++i)
        buffer[i] ^= u8(0x3C + 11 * s_seed++);
}

Bytes Bin(const BIGNUM* n) {
    Bytes out(size_t(BN_num_bytes(n)));
    BN_bn2bin(n, out.data());
    return out;
}

Bytes Arr(const TArray<u8>& a) {
    return Bytes(a.Ptr(), a.Ptr() + a.Count());
}

Bytes Vec(u32 lengthBytes, const Bytes& value) {
    Bytes out;
    if (lengthBytes == 2)
        out.push_back(u8(value.size() >> 8));
    out.push_back(u8(value.size()));
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes Body(const Bytes& n, const Bytes& g, const Bytes& s, const Bytes& b) {
    Bytes out = Vec(2, n);
    for (const Bytes& part : {Vec(2, g), Vec(1, s), Vec(2, b)})
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

struct Bn {
    BIGNUM* p;
    explicit Bn(BIGNUM* q = BN_new()) : p(q) {}
    ~Bn() { BN_clear_free(p); }
    Bn(const Bn&) = delete;
};

const SRP_gN* Group1024() {
    return SRP_get_default_gN("1024");
}

TEST(Srp2, GroupIsRfc5054s1024BitGroup) {
    u32 bytes = 0;
    const u8* n = Srp2GroupModulus(&bytes);
    EXPECT_EQ(Bytes(n, n + bytes), Bin(Group1024()->N));
    EXPECT_EQ(BN_get_word(Group1024()->g), Srp2GroupGenerator());
}

TEST(Srp2, VerifierFoldsAsciiLettersOnly) {
    const SRP_gN* gN = Group1024();
    const struct {
        const char* user;
        const char* oracleUser;  // the name the oracle must see
    } rows[] = {{"Alice", "alice"}, {"ALICE", "alice"}, {"alice", "alice"},
                {"J\xC3\x96rg", "j\xC3\x96rg"}};  // Ö stays as it is
    for (const auto& row : rows) {
        CSrp2 srp(SeededRandom);
        srp.SetCredentials(row.user, "Pass:Word");
        u8 h[SHA_DIGEST_LENGTH];
        std::string text = std::string(row.oracleUser) + ":Pass:Word";
        SHA1(reinterpret_cast<const u8*>(text.data()), text.size(), h);
        u32 bytes = 0;
        const u8* stored = srp.GetPasswordHash(&bytes);
        EXPECT_EQ(Bytes(stored, stored + bytes), Bytes(h, h + 20)) << row.user;

        TArray<u8> salt, verifier;
        srp.MakeSaltAndVerifier(&salt, &verifier);
        ASSERT_EQ(salt.Count(), 8u);
        Bn s(BN_bin2bn(salt.Ptr(), 8, nullptr));
        Bn x(SRP_Calc_x(s.p, row.oracleUser, "Pass:Word"));
        Bn v;
        BN_CTX* ctx = BN_CTX_new();
        BN_mod_exp(v.p, gN->g, x.p, gN->N, ctx);
        BN_CTX_free(ctx);
        EXPECT_EQ(Arr(verifier), Bin(v.p)) << row.user;
    }
}

TEST(Srp2, PasswordHashIsUsedAsStoredAndEmptyIsRefused) {
    u8 hash[20];
    for (u32 i = 0; i < 20; ++i)
        hash[i] = u8(3 * i);
    CSrp2 srp(SeededRandom);
    EXPECT_TRUE(srp.SetPasswordHash(hash, 20));
    TArray<u8> a, b;
    const u8 salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    srp.ComputeVerifier(&a, salt, 8);
    CSrp2 other(SeededRandom);
    other.SetCredentials("User", "pw");
    u32 bytes = 0;
    const u8* stored = other.GetPasswordHash(&bytes);
    EXPECT_TRUE(srp.SetPasswordHash(Bytes(stored, stored + bytes).data(), bytes));
    srp.ComputeVerifier(&b, salt, 8);
    TArray<u8> c;
    other.ComputeVerifier(&c, salt, 8);
    EXPECT_EQ(Arr(b), Arr(c));
    EXPECT_NE(Arr(a), Arr(b));
    EXPECT_FALSE(srp.SetPasswordHash(hash, 0));
    EXPECT_ASSERT(srp.ComputeVerifier(&c, salt, 8), "m_hash.Count()");
}

TEST(Srp2, ClientStepReachesTheOraclesServerKey) {
    const SRP_gN* gN = Group1024();
    BN_CTX* ctx = BN_CTX_new();
    for (u32 round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        CSrp2 srp(SeededRandom);
        srp.SetCredentials("Tester", "hunter2");
        Bytes salt = {0x11, 0x22, 0x33, u8(round)};
        Bn s(BN_bin2bn(salt.data(), int(salt.size()), nullptr));
        Bn x(SRP_Calc_x(s.p, "tester", "hunter2"));
        Bn v;
        BN_mod_exp(v.p, gN->g, x.p, gN->N, ctx);
        Bn b;
        BN_set_word(b.p, 0x5DEECE66Du + round);
        BN_lshift(b.p, b.p, 180 + int(round));
        Bn bigB(SRP_Calc_B(b.p, gN->N, gN->g, v.p));

        Bytes body = Body(Bin(gN->N), Bin(gN->g), salt, Bin(bigB.p));
        s_seed = round * 5;
        TArray<u8> cke, pms;
        ASSERT_TRUE(srp.TlsClientStep(&cke, &pms, u32(body.size()), body.data()));

        Bytes aBytes(32, 0);
        s_seed = round * 5;
        SeededRandom(32, aBytes.data());
        Bn a(BN_bin2bn(aBytes.data(), 32, nullptr));
        Bn bigA(SRP_Calc_A(a.p, gN->N, gN->g));
        EXPECT_EQ(Arr(cke), Vec(2, Bin(bigA.p)));
        Bn u(SRP_Calc_u(bigA.p, bigB.p, gN->N));
        Bn serverKey(SRP_Calc_server_key(bigA.p, v.p, u.p, b.p, gN->N));
        EXPECT_EQ(Arr(pms), Bin(serverKey.p));
        Bn clientKey(SRP_Calc_client_key(gN->N, bigB.p, gN->g, x.p, a.p, u.p));
        EXPECT_EQ(Arr(pms), Bin(clientKey.p));
    }
    BN_CTX_free(ctx);
}

TEST(Srp2, ServerKeyExchangeChecks) {
    const SRP_gN* gN = Group1024();
    Bytes n = Bin(gN->N), g = Bin(gN->g), salt = {1, 2, 3};
    Bn nPlus(BN_dup(gN->N));
    BN_add_word(nPlus.p, 1);
    Bytes otherN = n;
    otherN[100] ^= 0x01;
    Bytes good = Body(n, g, salt, {0x05});
    const struct {
        const char* name;
        Bytes body;
    } rows[] = {
        {"empty", {}},
        {"N differs", Body(otherN, g, salt, {5})},
        {"g differs", Body(n, {5}, salt, {5})},
        {"B = 0", Body(n, g, salt, {0})},
        {"B empty", Body(n, g, salt, {})},
        {"B = N", Body(n, g, salt, n)},
        {"B > N", Body(n, g, salt, Bin(nPlus.p))},
        {"truncated", Bytes(good.begin(), good.end() - 1)},
        {"truncated in N", Bytes(good.begin(), good.begin() + 60)},
        {"bytes left over", [&] {
             Bytes b = good;
             b.push_back(0);
             return b;
         }()},
    };
    for (const auto& row : rows) {
        CSrp2 srp(SeededRandom);
        srp.SetCredentials("u", "p");
        TArray<u8> cke, pms;
        cke.Add(n.data(), 2);
        pms.Add(n.data(), 2);
        EXPECT_FALSE(srp.TlsClientStep(&cke, &pms, u32(row.body.size()), row.body.data()))
            << row.name;
        EXPECT_EQ(cke.Count() + pms.Count(), 0u) << row.name;
    }
    CSrp2 srp(SeededRandom);
    srp.SetCredentials("u", "p");
    TArray<u8> cke, pms;
    EXPECT_TRUE(srp.TlsClientStep(&cke, &pms, u32(good.size()), good.data()));
    // A leading zero byte in N or g does not change the number.
    Bytes padded = n;
    padded.insert(padded.begin(), 0);
    Bytes g0 = {0, 2};
    Bytes alsoGood = Body(padded, g0, salt, {5});
    EXPECT_TRUE(srp.TlsClientStep(&cke, &pms, u32(alsoGood.size()), alsoGood.data()));
}

}  // namespace
