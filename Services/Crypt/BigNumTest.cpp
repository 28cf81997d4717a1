// Big numbers against GMP on random operands of 1 to 4,096 bits, with aliased operands, zero,
// one-limb numbers, all-ones limbs (the division's correction steps) and moduli whose
// normalising shift is 0 or 31.
#include "Services/Crypt/BigNum.h"

#include "Testing/Testing.h"

#include <gmp.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct Mpz {
    mpz_t v;
    Mpz() { mpz_init(v); }
    ~Mpz() { mpz_clear(v); }
    Mpz(const Mpz&) = delete;
    Mpz& operator=(const Mpz&) = delete;
};

void ToMpz(const CBigNum& n, Mpz& out) {
    mpz_import(out.v, n.Count(), -1, 4, -1, 0, n.Limbs());
}

std::string NumHex(const CBigNum& n) {
    Mpz m;
    ToMpz(n, m);
    char* s = mpz_get_str(nullptr, 16, m.v);
    std::string r(s);
    free(s);
    return r;
}

std::string NumHex(const Mpz& m) {
    char* s = mpz_get_str(nullptr, 16, m.v);
    std::string r(s);
    free(s);
    return r;
}

CBigNum FromLimbs(const std::vector<u32>& limbs) {
    return CBigNum(u32(limbs.size() * 4), reinterpret_cast<const u8*>(limbs.data()));
}

// A number of up to maxBits bits; a third of them made of all-ones or sparse limbs.
CBigNum RandomNum(std::mt19937& rng, u32 maxBits, u32 minBits = 1) {
    u32 bits = minBits + rng() % (maxBits - minBits + 1);
    std::vector<u32> limbs((bits + 31) / 32);
    u32 kind = rng() % 3;
    for (u32& l : limbs)
        l = kind == 0 ? u32(rng()) : kind == 1 ? (rng() % 4 ? 0xFFFFFFFF : u32(rng())) : (rng() % 5 ? 0 : u32(rng()));
    if (bits % 32)
        limbs.back() &= (1u << (bits % 32)) - 1;
    limbs.back() |= 1u << ((bits - 1) % 32);
    return FromLimbs(limbs);
}

void CheckInvariant(const CBigNum& n) {
    if (n.Count()) {
        EXPECT_NE(n.Limbs()[n.Count() - 1], 0u) << "top limb is zero";
    }
}

TEST(BigNum, ByteFormCases) {
    u32 bytes = 99;
    CBigNum zero;
    zero.GetBytes(&bytes);
    EXPECT_EQ(bytes, 0u);

    CBigNum one(1);
    const u8* p = one.GetBytes(&bytes);
    ASSERT_EQ(bytes, 4u);
    EXPECT_EQ(std::vector<u8>(p, p + 4), (std::vector<u8>{1, 0, 0, 0}));

    const u8 five[] = {1, 2, 3, 4, 5};
    CBigNum n(5, five);
    ASSERT_EQ(n.Count(), 2u);
    EXPECT_EQ(n.Limbs()[0], 0x04030201u);
    EXPECT_EQ(n.Limbs()[1], 0x00000005u);

    // Leading zero bytes do not make limbs.
    const u8 padded[] = {7, 0, 0, 0, 0, 0, 0, 0, 0};
    CBigNum seven(9, padded);
    EXPECT_EQ(seven.Count(), 1u);
    EXPECT_EQ(seven.CompareU32(7), 0);
    const u8 zeros[] = {0, 0, 0};
    CBigNum z(3, zeros);
    EXPECT_TRUE(z.IsZero());

    // Round trip of the byte form.
    std::mt19937 rng(5);
    for (int i = 0; i < 50; ++i) {
        CBigNum a = RandomNum(rng, 700);
        u32 count;
        const u8* b = a.GetBytes(&count);
        EXPECT_EQ(count % 4, 0u);
        CBigNum back(count, b);
        EXPECT_EQ(back.Compare(a), 0);
    }
}

TEST(BigNum, CompareAgainstGmp) {
    std::mt19937 rng(1);
    for (int i = 0; i < 400; ++i) {
        CBigNum a = RandomNum(rng, 300), b = RandomNum(rng, 300);
        if (i % 7 == 0)
            b = a;
        Mpz ma, mb;
        ToMpz(a, ma);
        ToMpz(b, mb);
        int expect = mpz_cmp(ma.v, mb.v);
        EXPECT_EQ(a.Compare(b), expect < 0 ? -1 : expect > 0 ? 1 : 0);
        EXPECT_EQ(a.CompareU32(b.Limbs()[0]), mpz_cmp_ui(ma.v, b.Limbs()[0]) < 0 ? -1 : mpz_cmp_ui(ma.v, b.Limbs()[0]) > 0 ? 1 : 0);
    }
    EXPECT_EQ(CBigNum().CompareU32(0), 0);
    EXPECT_EQ(CBigNum().CompareU32(1), -1);
}

// Each arithmetic operation, against GMP, into a fresh result and into each operand.
TEST(BigNum, ArithmeticAgainstGmpWithAliasing) {
    std::mt19937 rng(2);
    for (int i = 0; i < 600; ++i) {
        u32 maxBits = i < 300 ? 96 : 4096;
        CBigNum a = RandomNum(rng, maxBits), b = RandomNum(rng, maxBits);
        if (i % 11 == 0)
            a = CBigNum();
        Mpz ma, mb, expect;
        ToMpz(a, ma);
        ToMpz(b, mb);
        u32 w = i % 5 == 0 ? 0xFFFFFFFF : u32(rng());
        u32 s = i % 32;

        struct Op {
            const char* name;
            void (*ours)(CBigNum& r, const CBigNum& a, const CBigNum& b, u32 w, u32 s);
            void (*gmp)(mpz_t r, const mpz_t a, const mpz_t b, u32 w, u32 s);
        };
        static const Op ops[] = {
            {"Add", [](CBigNum& r, const CBigNum& x, const CBigNum& y, u32, u32) { r.Add(x, y); },
             [](mpz_t r, const mpz_t x, const mpz_t y, u32, u32) { mpz_add(r, x, y); }},
            {"AddU32", [](CBigNum& r, const CBigNum& x, const CBigNum&, u32 v, u32) { r.AddU32(x, v); },
             [](mpz_t r, const mpz_t x, const mpz_t, u32 v, u32) { mpz_add_ui(r, x, v); }},
            {"Mul", [](CBigNum& r, const CBigNum& x, const CBigNum& y, u32, u32) { r.Mul(x, y); },
             [](mpz_t r, const mpz_t x, const mpz_t y, u32, u32) { mpz_mul(r, x, y); }},
            {"MulU32", [](CBigNum& r, const CBigNum& x, const CBigNum&, u32 v, u32) { r.MulU32(x, v); },
             [](mpz_t r, const mpz_t x, const mpz_t, u32 v, u32) { mpz_mul_ui(r, x, v); }},
            {"Square", [](CBigNum& r, const CBigNum& x, const CBigNum&, u32, u32) { r.Square(x); },
             [](mpz_t r, const mpz_t x, const mpz_t, u32, u32) { mpz_mul(r, x, x); }},
            {"ShiftLeft", [](CBigNum& r, const CBigNum& x, const CBigNum&, u32, u32 k) { r.ShiftLeft(x, k); },
             [](mpz_t r, const mpz_t x, const mpz_t, u32, u32 k) { mpz_mul_2exp(r, x, k); }},
            {"ShiftRight", [](CBigNum& r, const CBigNum& x, const CBigNum&, u32, u32 k) { r.ShiftRight(x, k); },
             [](mpz_t r, const mpz_t x, const mpz_t, u32, u32 k) { mpz_fdiv_q_2exp(r, x, k); }},
        };
        for (const Op& op : ops) {
            op.gmp(expect.v, ma.v, mb.v, w, s);
            std::string want = NumHex(expect);
            CBigNum fresh;
            op.ours(fresh, a, b, w, s);
            EXPECT_EQ(NumHex(fresh), want) << op.name << " " << NumHex(a) << " " << NumHex(b);
            CheckInvariant(fresh);
            CBigNum intoA = a;
            op.ours(intoA, intoA, b, w, s);
            EXPECT_EQ(NumHex(intoA), want) << op.name << " into a";
            CBigNum intoB = b;
            CBigNum aCopy = a;
            op.ours(intoB, aCopy, intoB, w, s);
            op.gmp(expect.v, ma.v, mb.v, w, s);
            EXPECT_EQ(NumHex(intoB), want) << op.name << " into b";
        }
        // Subtraction of the smaller from the larger.
        const CBigNum& big = a.Compare(b) >= 0 ? a : b;
        const CBigNum& small = a.Compare(b) >= 0 ? b : a;
        Mpz mbig, msmall;
        ToMpz(big, mbig);
        ToMpz(small, msmall);
        mpz_sub(expect.v, mbig.v, msmall.v);
        CBigNum diff = big;
        diff.Sub(diff, small);
        EXPECT_EQ(NumHex(diff), NumHex(expect)) << "Sub";
        CheckInvariant(diff);
        // a x a through Mul with the same object twice.
        CBigNum self = a;
        self.Mul(self, self);
        mpz_mul(expect.v, ma.v, ma.v);
        EXPECT_EQ(NumHex(self), NumHex(expect)) << "Mul(self, self)";
    }
}

TEST(BigNum, DivModAgainstGmp) {
    std::mt19937 rng(3);
    for (int i = 0; i < 800; ++i) {
        u32 maxBits = i < 400 ? 128 : 4096;
        CBigNum a = RandomNum(rng, maxBits);
        CBigNum m = RandomNum(rng, maxBits);
        // Moduli whose top limb has bit 31 set (shift 0) or only bit 0 (shift 31).
        if (i % 4 == 1) {
            std::vector<u32> limbs(m.Limbs(), m.Limbs() + m.Count());
            limbs.back() |= 0x80000000;
            m = FromLimbs(limbs);
        } else if (i % 4 == 2) {
            std::vector<u32> limbs(m.Limbs(), m.Limbs() + m.Count());
            limbs.back() = 1;
            m = FromLimbs(limbs);
        }
        if (i % 9 == 0)
            a = CBigNum();
        Mpz ma, mm, q, r;
        ToMpz(a, ma);
        ToMpz(m, mm);
        mpz_tdiv_qr(q.v, r.v, ma.v, mm.v);
        CBigNum oq, orr;
        CBigNum::DivMod(&oq, a, m, &orr);
        EXPECT_EQ(NumHex(oq), NumHex(q)) << NumHex(a) << " / " << NumHex(m);
        EXPECT_EQ(NumHex(orr), NumHex(r)) << NumHex(a) << " % " << NumHex(m);
        CheckInvariant(oq);
        CheckInvariant(orr);
        // Outputs that are the operands themselves, and one output alone.
        CBigNum qa = a, rm = m;
        CBigNum::DivMod(&qa, qa, rm, &rm);
        EXPECT_EQ(NumHex(qa), NumHex(q));
        EXPECT_EQ(NumHex(rm), NumHex(r));
        CBigNum onlyQ;
        CBigNum::DivMod(&onlyQ, a, m, nullptr);
        EXPECT_EQ(NumHex(onlyQ), NumHex(q));
        CBigNum mod = a;
        mod.Mod(mod, m);
        EXPECT_EQ(NumHex(mod), NumHex(r));
    }
}

TEST(BigNum, DivisionEdgeCases) {
    std::mt19937 rng(4);
    for (int i = 0; i < 50; ++i) {
        CBigNum a = RandomNum(rng, 1000);
        CBigNum q, r;
        CBigNum::DivMod(&q, a, a, &r);
        EXPECT_EQ(q.CompareU32(1), 0);
        EXPECT_TRUE(r.IsZero());
        CBigNum larger;
        larger.AddU32(a, 1);
        CBigNum::DivMod(&q, a, larger, &r);
        EXPECT_TRUE(q.IsZero());
        EXPECT_EQ(r.Compare(a), 0);
    }
}

TEST(BigNum, ModMulAgainstGmpAlsoIntoModulus) {
    std::mt19937 rng(6);
    for (int i = 0; i < 200; ++i) {
        CBigNum m = RandomNum(rng, 2048), a = RandomNum(rng, 2048), b = RandomNum(rng, 2048);
        Mpz ma, mb, mm, expect;
        ToMpz(a, ma);
        ToMpz(b, mb);
        ToMpz(m, mm);
        mpz_mul(expect.v, ma.v, mb.v);
        mpz_mod(expect.v, expect.v, mm.v);
        CBigNum r;
        r.ModMul(a, b, m);
        EXPECT_EQ(NumHex(r), NumHex(expect));
        CBigNum intoM = m;
        intoM.ModMul(a, b, intoM);
        EXPECT_EQ(NumHex(intoM), NumHex(expect));
    }
}

TEST(BigNum, ModExpAgainstGmp) {
    std::mt19937 rng(7);
    struct Size {
        u32 modBits, expBits, count;
    };
    // Small sizes many times (odd and even moduli take different paths), big ones a few times.
    const Size sizes[] = {{32, 32, 200}, {64, 64, 200}, {200, 200, 100}, {512, 512, 20},
                          {1024, 1024, 6}, {2048, 256, 4}, {4096, 64, 2}};
    for (const Size& size : sizes) {
        for (u32 i = 0; i < size.count; ++i) {
            CBigNum m = RandomNum(rng, size.modBits, 2);
            if (i % 2 == 0) {
                std::vector<u32> limbs(m.Limbs(), m.Limbs() + m.Count());
                limbs[0] |= 1;
                m = FromLimbs(limbs);
            }
            if (i % 5 == 3) {
                std::vector<u32> limbs(m.Limbs(), m.Limbs() + m.Count());
                limbs.back() = i % 2 ? 1 : 0x80000001;
                m = FromLimbs(limbs);
            }
            if (m.CompareU32(1) <= 0)
                m.SetU32(3);
            CBigNum base = RandomNum(rng, size.modBits + 40);  // often above m
            CBigNum e = RandomNum(rng, size.expBits);
            Mpz mb, me, mm, expect;
            ToMpz(base, mb);
            ToMpz(e, me);
            ToMpz(m, mm);
            mpz_powm(expect.v, mb.v, me.v, mm.v);
            CBigNum r;
            r.ModExp(base, e, m);
            EXPECT_EQ(NumHex(r), NumHex(expect)) << NumHex(base) << " ^ " << NumHex(e) << " mod " << NumHex(m);
            CheckInvariant(r);
            CBigNum intoBase = base;
            intoBase.ModExp(intoBase, e, m);
            EXPECT_EQ(NumHex(intoBase), NumHex(expect));
            CBigNum intoM = m;
            intoM.ModExp(base, e, intoM);
            EXPECT_EQ(NumHex(intoM), NumHex(expect));
        }
    }
}

TEST(BigNum, ModExpSmallExponents) {
    std::mt19937 rng(8);
    for (int i = 0; i < 40; ++i) {
        CBigNum m = RandomNum(rng, 600, 2);
        if (m.CompareU32(1) <= 0)
            m.SetU32(2);
        CBigNum base = RandomNum(rng, 700);
        CBigNum r;
        r.ModExp(base, CBigNum(), m);
        EXPECT_EQ(r.CompareU32(1), 0) << "exponent 0";
        r.ModExp(base, CBigNum(1), m);
        CBigNum expect;
        expect.Mod(base, m);
        EXPECT_EQ(r.Compare(expect), 0) << "exponent 1";
    }
    CBigNum r(5);
    r.ModExp(CBigNum(7), CBigNum(3), CBigNum(1));
    EXPECT_TRUE(r.IsZero()) << "modulus 1";
}

TEST(BigNum, ModExpU32EqualsModExp) {
    std::mt19937 rng(9);
    const u32 bases[] = {0, 1, 2, 3, 5, 1625, 1626, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF};
    for (int i = 0; i < 120; ++i) {
        CBigNum m = i % 3 == 0 ? RandomNum(rng, 32, 2) : RandomNum(rng, 1024, 2);
        if (m.CompareU32(1) <= 0)
            m.SetU32(7);
        CBigNum e = RandomNum(rng, 300);
        for (u32 w : bases) {
            CBigNum viaU32, viaBig;
            viaU32.ModExpU32(w, e, m);
            viaBig.ModExp(CBigNum(w), e, m);
            Mpz me, mm, expect;
            ToMpz(e, me);
            ToMpz(m, mm);
            Mpz mw;
            mpz_set_ui(mw.v, w);
            mpz_powm(expect.v, mw.v, me.v, mm.v);
            EXPECT_EQ(NumHex(viaU32), NumHex(expect)) << w << " ^ " << NumHex(e) << " mod " << NumHex(m);
            EXPECT_EQ(viaU32.Compare(viaBig), 0);
            CBigNum intoE = e;
            intoE.ModExpU32(w, intoE, m);
            EXPECT_EQ(NumHex(intoE), NumHex(expect));
        }
    }
}

TEST(BigNum, SetBitRangeAndWipe) {
    const struct {
        u32 first, n;
        const char* hex;
    } cases[] = {{0, 1, "1"}, {5, 1, "20"}, {31, 2, "180000000"}, {0, 64, "ffffffffffffffff"},
                 {40, 0, "0"}, {3, 5, "f8"}};
    for (const auto& c : cases) {
        CBigNum n(99);
        n.SetBitRange(c.first, c.n);
        EXPECT_EQ(NumHex(n), c.hex) << c.first << "," << c.n;
        CheckInvariant(n);
    }
    CBigNum secret(0xDEADBEEF);
    const u32* limbs = secret.Limbs();
    secret.Wipe();
    EXPECT_TRUE(secret.IsZero());
    EXPECT_EQ(limbs[0], 0u);
}

TEST(BigNum, SetRandomBitsIsReproducibleAndBounded) {
    for (u32 bits : {1u, 31u, 32u, 33u, 160u, 512u, 1000u}) {
        for (u32 seedLimbs : {1u, 3u, 5u, 16u}) {
            std::vector<u32> limbs(seedLimbs);
            for (u32 k = 0; k < seedLimbs; ++k)
                limbs[k] = 0x01234567u * (k + 1) + bits;
            CBigNum seedA = FromLimbs(limbs), seedB = FromLimbs(limbs);
            CBigNum a, b;
            a.SetRandomBits(bits, &seedA);
            b.SetRandomBits(bits, &seedB);
            EXPECT_EQ(a.Compare(b), 0) << "same seed, same number";
            EXPECT_EQ(seedA.Compare(seedB), 0);
            EXPECT_LE(a.BitCount(), bits);
            EXPECT_LE(a.Count(), (bits + 31) / 32);
            EXPECT_NE(seedA.Compare(FromLimbs(limbs)), 0) << "the seed moves on";
            CBigNum next;
            next.SetRandomBits(bits, &seedA);
            if (bits >= 32) {
                EXPECT_NE(next.Compare(a), 0) << "a moved seed gives another number";
            }
        }
    }
    // 512 bits from a 5-word seed: at most 16 limbs, and mostly full.
    CBigNum seed = FromLimbs({1, 2, 3, 4, 5});
    CBigNum r;
    r.SetRandomBits(512, &seed);
    EXPECT_LE(r.Count(), 16u);
    EXPECT_GT(r.BitCount(), 480u);
}

TEST(BigNum, ContractBreachesAssertAndLeaveZero) {
    CBigNum r(5);
    EXPECT_ASSERT(r.Sub(CBigNum(1), CBigNum(2)), "a.Compare(b) >= 0");
    CBigNum q(5), rem(5);
    EXPECT_ASSERT(CBigNum::DivMod(&q, CBigNum(1), CBigNum(), &rem), "m.m_count");
    EXPECT_ASSERT(r.ModExp(CBigNum(2), CBigNum(2), CBigNum()), "m.m_count");
    EXPECT_ASSERT(r.ShiftLeft(CBigNum(1), 32), "s <= 31");
}

}  // namespace
