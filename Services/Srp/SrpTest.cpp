// CSrp against GMP and libcrypto's SHA-256: the server side of SRP-6 is computed independently
// and must reach the same secret.
#include "Services/Srp/Srp.h"

#include "Testing/Testing.h"

#include <gmp.h>
#include <openssl/sha.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

// A deterministic random source: a counter the test can reset.
u32 s_counter = 0;
void CountingRandom(u32 count, u8* buffer) {
    for (u32 i = 0; i < count; ++i)
        buffer[i] ^= u8(0xA5 + 7 * s_counter++);
}

struct Mpz {
    mpz_t z;
    Mpz() { mpz_init(z); }
    ~Mpz() { mpz_clear(z); }
    Mpz(const Mpz&) = delete;
};

void FromLe(mpz_t z, const u8* data, size_t bytes) {
    mpz_import(z, bytes, -1, 1, 0, 0, data);
}

// Little-endian in whole 32-bit words, as the flavour writes numbers.
Bytes ToLeWords(const mpz_t z) {
    size_t count = 0;
    Bytes out((mpz_sizeinbase(z, 2) + 7) / 8 + 8, 0);
    if (mpz_sgn(z))
        mpz_export(out.data(), &count, -1, 1, 0, 0, z);
    out.resize((count + 3) / 4 * 4);
    return out;
}

Bytes Sha256(const Bytes& data) {
    Bytes d(32);
    SHA256(data.data(), data.size(), d.data());
    return d;
}

// A digest as a number: its eight words in reverse order, then little-endian.
void DigestNumber(mpz_t z, const Bytes& d) {
    Bytes r(32);
    for (int j = 0; j < 8; ++j)
        memcpy(&r[size_t(j) * 4], &d[size_t(7 - j) * 4], 4);
    FromLe(z, r.data(), r.size());
}

Bytes Cat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

struct Group {
    Mpz n, g, k;
    Group() {
        u32 bytes = 0;
        const u8* be = SrpGroupModulus(&bytes);
        mpz_import(n.z, bytes, 1, 1, 0, 0, be);
        mpz_set_ui(g.z, 2);
        DigestNumber(k.z, Sha256(Cat(ToLeWords(n.z), ToLeWords(g.z))));
    }
};

Bytes Counted(const Bytes& value) {
    u32 n = u32(value.size());
    Bytes out = {u8(n), u8(n >> 8), u8(n >> 16), u8(n >> 24)};
    return Cat(out, value);
}

Bytes Arr(const TArray<u8>& a) {
    return Bytes(a.Ptr(), a.Ptr() + a.Count());
}

TEST(Srp, PasswordHashSaltAndVerifierMatchTheOracle) {
    Group group;
    for (const char* user : {"Alice", "alice", "ALICE"}) {
        CSrp srp(CountingRandom);
        srp.SetCredentials(user, "pass word");
        Bytes p = Sha256(Text(std::string(user) + ":pass word"));
        u32 bytes = 0;
        const u8* stored = srp.GetPasswordHash(&bytes);
        ASSERT_EQ(bytes, 32u);
        // The user name is hashed as given: the three spellings differ.
        EXPECT_EQ(Bytes(stored, stored + 32), p) << user;

        TArray<u8> salt, verifier;
        srp.MakeSaltAndVerifier(&salt, &verifier);
        ASSERT_EQ(salt.Count(), 8u);
        Mpz x, v;
        DigestNumber(x.z, Sha256(Cat(Arr(salt), p)));
        mpz_powm(v.z, group.g.z, x.z, group.n.z);
        EXPECT_EQ(Arr(verifier), ToLeWords(v.z)) << user;
    }
    CSrp a(CountingRandom), b(CountingRandom);
    a.SetCredentials("Bob", "pw");
    b.SetCredentials("bob", "pw");
    u32 n = 0;
    EXPECT_NE(memcmp(a.GetPasswordHash(&n), b.GetPasswordHash(&n), 32), 0);
}

TEST(Srp, PasswordHashOfAnyOtherLengthIsRefused) {
    u8 hash[33];
    for (u32 i = 0; i < sizeof(hash); ++i)
        hash[i] = u8(i + 1);
    CSrp srp(CountingRandom);
    EXPECT_TRUE(srp.SetPasswordHash("u", hash, 32));
    EXPECT_EQ(srp.GetState(), u32(CSrp::ST_SALT_B));
    for (u32 length : {0u, 20u, 31u, 33u}) {
        EXPECT_FALSE(srp.SetPasswordHash("u", hash, length)) << length;
        // Unusable: no step with a hash anyone could guess.
        TArray<u8> cke, pms;
        Bytes body = Cat(Counted({1, 2, 3, 4}), Counted({5, 0, 0, 0}));
        EXPECT_FALSE(srp.TlsClientStep(&cke, &pms, u32(body.size()), body.data()));
        EXPECT_EQ(cke.Count() + pms.Count(), 0u);
    }
    TArray<u8> salt, verifier;
    EXPECT_ASSERT(srp.MakeSaltAndVerifier(&salt, &verifier), "state == ST_SALT_B");
}

TEST(Srp, ClientStepReachesTheServersSecret) {
    Group group;
    // Several server secrets, so that B falls both above and below k·v mod N.
    for (u32 round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        CSrp srp(CountingRandom);
        srp.SetCredentials("Player", "secret");
        Bytes p = Sha256(Text("Player:secret"));
        Bytes salt = {1, 2, 3, 4, 5, 6, 7, u8(round)};
        Mpz x, v, b, bigB, t;
        DigestNumber(x.z, Sha256(Cat(salt, p)));
        mpz_powm(v.z, group.g.z, x.z, group.n.z);
        mpz_set_ui(b.z, 0x9E3779B9u + round * 0x1234567u);
        mpz_mul_2exp(b.z, b.z, 200 + round);
        mpz_add_ui(b.z, b.z, round);
        // B = (k·v + g^b) mod N
        mpz_powm(t.z, group.g.z, b.z, group.n.z);
        mpz_mul(bigB.z, group.k.z, v.z);
        mpz_add(bigB.z, bigB.z, t.z);
        mpz_mod(bigB.z, bigB.z, group.n.z);

        Bytes body = Cat(Counted(salt), Counted(ToLeWords(bigB.z)));
        s_counter = round;
        TArray<u8> cke, pms;
        ASSERT_TRUE(srp.TlsClientStep(&cke, &pms, u32(body.size()), body.data()));
        EXPECT_EQ(srp.GetState(), u32(CSrp::ST_DONE));

        // The client's a came from the counter source.
        Bytes aBytes(32, 0);
        s_counter = round;
        CountingRandom(32, aBytes.data());
        Mpz a, bigA;
        FromLe(a.z, aBytes.data(), 32);
        mpz_powm(bigA.z, group.g.z, a.z, group.n.z);
        EXPECT_EQ(Arr(cke), Counted(ToLeWords(bigA.z)));

        // Server: S = (A · v^u)^b mod N.
        Mpz u, s;
        DigestNumber(u.z, Sha256(Cat(ToLeWords(bigA.z), ToLeWords(bigB.z))));
        mpz_powm(t.z, v.z, u.z, group.n.z);
        mpz_mul(t.z, t.z, bigA.z);
        mpz_mod(t.z, t.z, group.n.z);
        mpz_powm(s.z, t.z, b.z, group.n.z);
        EXPECT_EQ(Arr(pms), Counted(ToLeWords(s.z)));

        // Finished: a second step is refused.
        EXPECT_FALSE(srp.TlsClientStep(&cke, &pms, u32(body.size()), body.data()));
    }
}

TEST(Srp, MalformedServerBodiesProduceNothing) {
    Group group;
    Mpz nPlus;
    mpz_add_ui(nPlus.z, group.n.z, 1);
    Bytes salt = {9, 9, 9, 9};
    Bytes good = ToLeWords(group.g.z);  // any B in range
    Bytes withGood = Cat(Counted(salt), Counted(good));
    Bytes overrun = withGood;
    overrun[0] = 200;
    Bytes tooLong = withGood;
    tooLong[8] = 8;  // B's length runs past the end
    const struct {
        const char* name;
        Bytes body;
    } rows[] = {
        {"empty", {}},
        {"not whole words", Bytes(withGood.begin(), withGood.end() - 1)},
        {"salt length past the end", overrun},
        {"B length past the end", tooLong},
        {"bytes left over", Cat(withGood, {0, 0, 0, 0})},
        {"no B", Counted(salt)},
        {"B = 0", Cat(Counted(salt), Counted({0, 0, 0, 0}))},
        {"B = N", Cat(Counted(salt), Counted(ToLeWords(group.n.z)))},
        {"B > N", Cat(Counted(salt), Counted(ToLeWords(nPlus.z)))},
    };
    for (const auto& row : rows) {
        CSrp srp(CountingRandom);
        srp.SetCredentials("u", "p");
        TArray<u8> cke, pms;
        cke.Add(good.data(), 1);
        pms.Add(good.data(), 1);
        EXPECT_FALSE(srp.TlsClientStep(&cke, &pms, u32(row.body.size()), row.body.data()))
            << row.name;
        EXPECT_EQ(cke.Count(), 0u) << row.name;
        EXPECT_EQ(pms.Count(), 0u) << row.name;
        EXPECT_EQ(srp.GetState(), u32(CSrp::ST_SALT_B)) << row.name;
    }
    CSrp srp(CountingRandom);
    srp.SetCredentials("u", "p");
    TArray<u8> cke, pms;
    EXPECT_TRUE(srp.TlsClientStep(&cke, &pms, u32(withGood.size()), withGood.data()));
}

}  // namespace
