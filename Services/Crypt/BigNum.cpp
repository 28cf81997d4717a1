// Services/Crypt/BigNum.cpp
// Index
//   [Limbs]     raw limb arithmetic on spans, and the scratch buffers of the temporaries
//   [Number]    storage, byte form, comparison
//   [Arith]     add, subtract, multiply, divide
//   [ModExp]    Montgomery exponentiation for odd moduli, the normalised-shift method otherwise
//   [Random]    seeded bits
#include "Services/Crypt/BigNum.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Collections/Array.h"

#include <bit>

static_assert(std::endian::native == std::endian::little, "limbs are exposed as little-endian bytes");

namespace {

// [Limbs] ------------------------------------------------------------------------------------

// Temporary limbs: a stack block for the sizes the protocols use, the heap past it. Wiped when
// dropped, since they hold intermediate values of secret computations.
class CScratch {
public:
    static constexpr u32 INLINE_LIMBS = 320;

    explicit CScratch(u32 count) : m_count(count) {
        m_limbs = count <= INLINE_LIMBS ? m_inline : static_cast<u32*>(MemAlloc(count * 4, true));
        if (m_limbs == m_inline)
            MemZero(m_inline, count * 4);
    }
    ~CScratch() {
        volatile u32* p = m_limbs;
        for (u32 i = 0; i < m_count; ++i)
            p[i] = 0;
        if (m_limbs != m_inline)
            MemFree(m_limbs);
    }
    CScratch(const CScratch&) = delete;
    CScratch& operator=(const CScratch&) = delete;

    u32* Get() { return m_limbs; }

private:
    u32* m_limbs;
    u32 m_count;
    alignas(16) u32 m_inline[INLINE_LIMBS];  // also read as 64-bit limbs
};

u32 Trim(const u32* a, u32 n) {
    while (n && !a[n - 1])
        --n;
    return n;
}

int CmpRaw(const u32* a, u32 an, const u32* b, u32 bn) {
    an = Trim(a, an);
    bn = Trim(b, bn);
    if (an != bn)
        return an < bn ? -1 : 1;
    for (u32 i = an; i-- > 0;) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

// r = a + b, an >= bn; r has an + 1 limbs (r may be a).
void AddRaw(u32* r, const u32* a, u32 an, const u32* b, u32 bn) {
    u64 carry = 0;
    for (u32 i = 0; i < an; ++i) {
        carry += u64(a[i]) + (i < bn ? b[i] : 0);
        r[i] = u32(carry);
        carry >>= 32;
    }
    r[an] = u32(carry);
}

// a -= b over n limbs of a (b has bn <= n limbs); returns the borrow.
u32 SubInPlace(u32* a, u32 n, const u32* b, u32 bn) {
    u32 borrow = 0;
    for (u32 i = 0; i < n; ++i) {
        u64 t = u64(a[i]) - (i < bn ? b[i] : 0) - borrow;
        a[i] = u32(t);
        borrow = u32(t >> 63);
    }
    return borrow;
}

// r = a x b; r has an + bn limbs and shares storage with neither.
void MulRaw(u32* r, const u32* a, u32 an, const u32* b, u32 bn) {
    MemZero(r, (an + bn) * 4);
    for (u32 i = 0; i < an; ++i) {
        u64 carry = 0;
        u64 ai = a[i];
        for (u32 j = 0; j < bn; ++j) {
            carry += ai * b[j] + r[i + j];
            r[i + j] = u32(carry);
            carry >>= 32;
        }
        r[i + bn] = u32(carry);
    }
}

// r = a x a; off-diagonal products once, doubled, then the squares added.
void SqrRaw(u32* r, const u32* a, u32 n) {
    MemZero(r, 2 * n * 4);
    for (u32 i = 0; i < n; ++i) {
        u64 carry = 0;
        u64 ai = a[i];
        for (u32 j = i + 1; j < n; ++j) {
            carry += ai * a[j] + r[i + j];
            r[i + j] = u32(carry);
            carry >>= 32;
        }
        r[i + n] = u32(carry);
    }
    u32 top = 0;
    for (u32 i = 0; i < 2 * n; ++i) {
        u32 next = r[i] >> 31;
        r[i] = (r[i] << 1) | top;
        top = next;
    }
    u64 carry = 0;
    for (u32 i = 0; i < n; ++i) {
        u64 sq = u64(a[i]) * a[i];
        carry += u64(r[2 * i]) + u32(sq);
        r[2 * i] = u32(carry);
        carry >>= 32;
        carry += u64(r[2 * i + 1]) + (sq >> 32);
        r[2 * i + 1] = u32(carry);
        carry >>= 32;
    }
}

u32 ShiftLeftRaw(u32* r, const u32* a, u32 n, u32 s) {
    if (!s) {
        MemMove(r, a, n * 4);
        return 0;
    }
    u32 out = 0;
    for (u32 i = 0; i < n; ++i) {
        u32 v = a[i];
        r[i] = (v << s) | out;
        out = v >> (32 - s);
    }
    return out;
}

void ShiftRightRaw(u32* r, const u32* a, u32 n, u32 s) {
    if (!s) {
        MemMove(r, a, n * 4);
        return;
    }
    for (u32 i = 0; i < n; ++i) {
        u32 hi = i + 1 < n ? a[i + 1] : 0;
        r[i] = (a[i] >> s) | (hi << (32 - s));
    }
}

u32 NormShift(u32 top) {
    return u32(std::countl_zero(top));
}

// The long division. a has an limbs, m has mn >= 1 limbs with a non-zero top. q receives
// an - mn + 1 limbs (when an >= mn), rem receives mn limbs; either may be null.
void DivRaw(u32* q, u32* rem, const u32* a, u32 an, const u32* m, u32 mn) {
    if (q && an >= mn)
        MemZero(q, (an - mn + 1) * 4);
    if (CmpRaw(a, an, m, mn) < 0) {
        if (rem) {
            MemZero(rem, mn * 4);
            MemCopy(rem, a, Trim(a, an) * 4);
        }
        return;
    }
    if (mn == 1) {
        u64 r = 0;
        for (u32 i = an; i-- > 0;) {
            r = (r << 32) | a[i];
            if (q)
                q[i] = u32(r / m[0]);
            r %= m[0];
        }
        if (rem)
            rem[0] = u32(r);
        return;
    }
    u32 s = NormShift(m[mn - 1]);
    CScratch dBuf(mn);
    CScratch wBuf(an + 1);
    u32* d = dBuf.Get();
    u32* w = wBuf.Get();
    ShiftLeftRaw(d, m, mn, s);
    w[an] = ShiftLeftRaw(w, a, an, s);
    u64 dTop = u64(d[mn - 1]) + 1;
    for (u32 j = an - mn + 1; j-- > 0;) {
        u32* win = w + j;
        u64 top = (u64(win[mn]) << 32) | win[mn - 1];
        u32 qhat = u32(top / dTop);
        if (qhat) {
            u64 carry = 0;
            u32 borrow = 0;
            for (u32 i = 0; i < mn; ++i) {
                carry += u64(qhat) * d[i];
                u64 t = u64(win[i]) - u32(carry) - borrow;
                win[i] = u32(t);
                borrow = u32(t >> 63);
                carry >>= 32;
            }
            win[mn] = u32(u64(win[mn]) - carry - borrow);
        }
        while (CmpRaw(win, mn + 1, d, mn) >= 0) {
            SubInPlace(win, mn + 1, d, mn);
            ++qhat;
        }
        if (q)
            q[j] = qhat;
    }
    if (rem)
        ShiftRightRaw(rem, w, mn, s);
}

}  // namespace

// Private access for the exponentiation helpers below.
struct CBigNumAccess {
    static u32* Reserve(CBigNum& n, u32 count) { return n.Reserve(count); }
    static void SetCount(CBigNum& n, u32 count) {
        n.m_count = count;
        n.Normalize();
    }
    static void Assign(CBigNum& n, const u32* limbs, u32 count) { n.Assign(limbs, count); }
};

// [Number] -----------------------------------------------------------------------------------

CBigNum::~CBigNum() {
    Release();
}

void CBigNum::Release() {
    if (m_limbs) {
        volatile u32* p = m_limbs;
        for (u32 i = 0; i < m_alloc; ++i)
            p[i] = 0;
        MemFree(m_limbs);
    }
    m_limbs = nullptr;
    m_alloc = 0;
    m_count = 0;
}

// Room for count limbs, keeping the used ones; the count is left as it was.
u32* CBigNum::Reserve(u32 count) {
    if (count <= m_alloc)
        return m_limbs;
    u32 step = m_growth;
    u32 alloc = ArrayCalcAlloc(count, m_alloc, step);
    if (alloc < count)
        alloc = count;
    u32* limbs = static_cast<u32*>(MemAlloc(alloc * 4, true));
    if (m_limbs) {
        MemCopy(limbs, m_limbs, m_count * 4);
        volatile u32* p = m_limbs;
        for (u32 i = 0; i < m_alloc; ++i)
            p[i] = 0;
        MemFree(m_limbs);
    }
    m_limbs = limbs;
    m_alloc = alloc;
    return m_limbs;
}

void CBigNum::Normalize() {
    m_count = Trim(m_limbs, m_count);
}

void CBigNum::Assign(const u32* limbs, u32 count) {
    count = Trim(limbs, count);
    if (count && limbs != m_limbs) {
        Reserve(count);
        MemMove(m_limbs, limbs, count * 4);
    }
    m_count = count;
}

void CBigNum::SetU32(u32 w) {
    Assign(&w, 1);
}

void CBigNum::SetBytes(u32 bytes, const u8* data) {
    ASSERT(data || !bytes);
    u32 count = (bytes + 3) / 4;
    Reserve(count);
    if (count) {
        m_limbs[count - 1] = 0;
        MemCopy(m_limbs, data, bytes);
    }
    m_count = count;
    Normalize();
}

void CBigNum::Set(const CBigNum& a) {
    if (&a != this)
        Assign(a.m_limbs, a.m_count);
}

const u8* CBigNum::GetBytes(u32* bytes) const {
    ASSERT(bytes);
    if (bytes)
        *bytes = m_count * 4;
    return reinterpret_cast<const u8*>(m_limbs);
}

int CBigNum::Compare(const CBigNum& a) const {
    return CmpRaw(m_limbs, m_count, a.m_limbs, a.m_count);
}

int CBigNum::CompareU32(u32 w) const {
    return CmpRaw(m_limbs, m_count, &w, 1);
}

u32 CBigNum::BitCount() const {
    return m_count ? 32 * m_count - NormShift(m_limbs[m_count - 1]) : 0;
}

void CBigNum::Wipe() {
    volatile u32* p = m_limbs;
    for (u32 i = 0; i < m_count; ++i)
        p[i] = 0;
    m_count = 0;
}

// [Arith] ------------------------------------------------------------------------------------

void CBigNum::Add(const CBigNum& a, const CBigNum& b) {
    const CBigNum& big = a.m_count >= b.m_count ? a : b;
    const CBigNum& small = a.m_count >= b.m_count ? b : a;
    u32 n = big.m_count;
    CScratch r(n + 1);
    AddRaw(r.Get(), big.m_limbs, n, small.m_limbs, small.m_count);
    Assign(r.Get(), n + 1);
}

void CBigNum::AddU32(const CBigNum& a, u32 w) {
    CBigNum b(w);
    Add(a, b);
}

void CBigNum::Sub(const CBigNum& a, const CBigNum& b) {
    ASSERT(a.Compare(b) >= 0);
    if (a.Compare(b) < 0) {
        m_count = 0;
        return;
    }
    u32 n = a.m_count;
    CScratch r(n);
    MemCopy(r.Get(), a.m_limbs, n * 4);
    SubInPlace(r.Get(), n, b.m_limbs, b.m_count);
    Assign(r.Get(), n);
}

void CBigNum::Mul(const CBigNum& a, const CBigNum& b) {
    if (!a.m_count || !b.m_count) {
        m_count = 0;
        return;
    }
    if (&a == &b) {
        Square(a);
        return;
    }
    u32 n = a.m_count + b.m_count;
    CScratch r(n);
    MulRaw(r.Get(), a.m_limbs, a.m_count, b.m_limbs, b.m_count);
    Assign(r.Get(), n);
}

void CBigNum::MulU32(const CBigNum& a, u32 w) {
    CBigNum b(w);
    Mul(a, b);
}

void CBigNum::Square(const CBigNum& a) {
    if (!a.m_count) {
        m_count = 0;
        return;
    }
    u32 n = 2 * a.m_count;
    CScratch r(n);
    SqrRaw(r.Get(), a.m_limbs, a.m_count);
    Assign(r.Get(), n);
}

void CBigNum::DivMod(CBigNum* quotient, const CBigNum& a, const CBigNum& m, CBigNum* remainder) {
    ASSERT(m.m_count);
    ASSERT(!quotient || quotient != remainder);
    if (!m.m_count) {
        if (quotient)
            quotient->m_count = 0;
        if (remainder)
            remainder->m_count = 0;
        return;
    }
    u32 an = a.m_count;
    u32 mn = m.m_count;
    u32 qn = an >= mn ? an - mn + 1 : 1;
    CScratch q(qn);
    CScratch r(mn);
    DivRaw(quotient ? q.Get() : nullptr, remainder ? r.Get() : nullptr, a.m_limbs, an, m.m_limbs,
           mn);
    if (quotient)
        quotient->Assign(q.Get(), an >= mn ? qn : 0);
    if (remainder)
        remainder->Assign(r.Get(), mn);
}

void CBigNum::Mod(const CBigNum& a, const CBigNum& m) {
    DivMod(nullptr, a, m, this);
}

void CBigNum::ModMul(const CBigNum& a, const CBigNum& b, const CBigNum& m) {
    CBigNum product;
    product.Mul(a, b);
    Mod(product, m);
}

void CBigNum::ShiftLeft(const CBigNum& a, u32 s) {
    ASSERT(s <= 31);
    s &= 31;
    u32 n = a.m_count;
    Reserve(n + 1);
    u32 top = ShiftLeftRaw(m_limbs, a.m_limbs, n, s);
    m_limbs[n] = top;
    m_count = n + 1;
    Normalize();
}

void CBigNum::ShiftRight(const CBigNum& a, u32 s) {
    ASSERT(s <= 31);
    s &= 31;
    u32 n = a.m_count;
    Reserve(n);
    ShiftRightRaw(m_limbs, a.m_limbs, n, s);
    m_count = n;
    Normalize();
}

void CBigNum::SetBitRange(u32 first, u32 n) {
    if (!n) {
        m_count = 0;
        return;
    }
    u32 count = (first + n + 31) / 32;
    Reserve(count);
    MemZero(m_limbs, count * 4);
    for (u32 bit = first; bit < first + n; ++bit)
        m_limbs[bit / 32] |= 1u << (bit % 32);
    m_count = count;
    Normalize();
}

// [ModExp] -----------------------------------------------------------------------------------
namespace {

using u128 = unsigned __int128;

// -m^-1 mod 2^64 for odd m, by Newton steps (each doubles the correct low bits).
u64 MontInverse(u64 m0) {
    u64 x = m0;  // correct to 3 bits for odd m0
    for (int i = 0; i < 5; ++i)
        x *= 2 - m0 * x;
    return ~x + 1;
}

// r = a x b x R^-1 mod m over n 64-bit limbs (CIOS); a, b < m; r may alias a or b.
void MontMul(u64* r, const u64* a, const u64* b, const u64* m, u64 minv, u32 n, u64* t) {
    MemZero(t, (n + 2) * 8);
    for (u32 i = 0; i < n; ++i) {
        u64 bi = b[i];
        u64 c = 0;
        for (u32 j = 0; j < n; ++j) {
            u128 p = u128(a[j]) * bi + t[j] + c;
            t[j] = u64(p);
            c = u64(p >> 64);
        }
        u128 s = u128(t[n]) + c;
        t[n] = u64(s);
        t[n + 1] = u64(s >> 64);

        u64 q = t[0] * minv;
        u128 p = u128(q) * m[0] + t[0];
        c = u64(p >> 64);
        for (u32 j = 1; j < n; ++j) {
            p = u128(q) * m[j] + t[j] + c;
            t[j - 1] = u64(p);
            c = u64(p >> 64);
        }
        s = u128(t[n]) + c;
        t[n - 1] = u64(s);
        t[n] = t[n + 1] + u64(s >> 64);
    }
    bool ge = t[n] != 0;
    if (!ge) {
        ge = true;
        for (u32 j = n; j-- > 0;) {
            if (t[j] != m[j]) {
                ge = t[j] > m[j];
                break;
            }
        }
    }
    if (ge) {
        u64 borrow = 0;
        for (u32 j = 0; j < n; ++j) {
            u128 d = u128(t[j]) - m[j] - borrow;
            t[j] = u64(d);
            borrow = u64(d >> 64) & 1;
        }
    }
    MemCopy(r, t, n * 8);
}

// Bits [bit, bit + width) of the exponent, width <= 8.
u32 ExpWindow(const u32* e, u32 en, u32 bit, u32 width) {
    u32 v = 0;
    for (u32 k = 0; k < width; ++k) {
        u32 b = bit + k;
        if (b / 32 < en && (e[b / 32] >> (b % 32) & 1))
            v |= 1u << k;
    }
    return v;
}

// x x 2^(64 n) mod m, into n 64-bit limbs.
void ToMont(u64* out, const CBigNum& x, const CBigNum& m, u32 n) {
    CBigNum shifted;
    u32 count = x.Count() + 2 * n;
    u32* limbs = CBigNumAccess::Reserve(shifted, count);
    MemZero(limbs, 2 * n * 4);
    MemCopy(limbs + 2 * n, x.Limbs(), x.Count() * 4);
    CBigNumAccess::SetCount(shifted, count);
    CBigNum r;
    r.Mod(shifted, m);
    MemZero(out, n * 8);
    MemCopy(out, r.Limbs(), r.Count() * 4);
    shifted.Wipe();
    r.Wipe();
}

// base ^ e mod m for an odd m > 1, in Montgomery form with a fixed window.
void ModExpMont(CBigNum& result, const CBigNum& base, const CBigNum& e, const CBigNum& m) {
    u32 n = (m.Count() + 1) / 2;
    u32 bits = e.BitCount();
    u32 width = bits > 512 ? 5 : bits > 64 ? 4 : 2;
    u32 entries = 1u << width;
    CScratch mBuf(2 * n);
    CScratch tBuf(2 * (n + 2));
    CScratch table(2 * n * entries);
    CScratch acc(2 * n);
    u64* mm = reinterpret_cast<u64*>(mBuf.Get());
    u64* t = reinterpret_cast<u64*>(tBuf.Get());
    u64* tab = reinterpret_cast<u64*>(table.Get());
    u64* a = reinterpret_cast<u64*>(acc.Get());
    MemCopy(mm, m.Limbs(), m.Count() * 4);
    u64 minv = MontInverse(mm[0]);

    CBigNum one(1);
    ToMont(tab, one, m, n);
    ToMont(tab + n, base, m, n);
    for (u32 i = 2; i < entries; ++i)
        MontMul(tab + i * n, tab + (i - 1) * n, tab + n, mm, minv, n, t);

    MemCopy(a, tab, n * 8);
    bool started = false;
    for (u32 w = (bits + width - 1) / width; w-- > 0;) {
        u32 v = ExpWindow(e.Limbs(), e.Count(), w * width, width);
        if (started) {
            for (u32 k = 0; k < width; ++k)
                MontMul(a, a, a, mm, minv, n, t);
            if (v)
                MontMul(a, a, tab + v * n, mm, minv, n, t);
        } else if (v) {
            MemCopy(a, tab + v * n, n * 8);
            started = true;
        }
    }
    // Out of Montgomery form: multiply by plain 1.
    u64* plainOne = tab + n;  // the table is no longer needed
    MemZero(plainOne, n * 8);
    plainOne[0] = 1;
    MontMul(a, a, plainOne, mm, minv, n, t);
    CBigNumAccess::Assign(result, reinterpret_cast<const u32*>(a), 2 * n);
}

// The normalised-shift method: the accumulator holds the partial result x 2^s below M = m << s,
// so every reduction divides by a modulus whose top limb has bit 31 set. mulBy multiplies the
// accumulator by table entry v.
template <class MulBy>
void ModExpShift(CBigNum& result, const CBigNum& e, const CBigNum& m, u32 windowBits,
                 MulBy mulBy) {
    u32 s = NormShift(m.Limbs()[m.Count() - 1]);
    CBigNum M;
    M.ShiftLeft(m, s);
    CBigNum A;
    A.SetBitRange(s, 1);
    CBigNum sq;
    bool started = false;
    u32 mask = (1u << windowBits) - 1;
    const u32* el = e.Limbs();
    for (u32 limb = e.Count(); limb-- > 0;) {
        for (i32 bit = 32 - i32(windowBits); bit >= 0; bit -= i32(windowBits)) {
            u32 v = (el[limb] >> bit) & mask;
            if (!started && !v)
                continue;
            started = true;
            for (u32 k = 0; k < windowBits; ++k) {
                sq.Square(A);
                sq.ShiftRight(sq, s);
                A.Mod(sq, M);
            }
            if (v)
                mulBy(A, v, M);
        }
    }
    result.ShiftRight(A, s);
    A.Wipe();
    sq.Wipe();
}

}  // namespace

void CBigNum::ModExp(const CBigNum& base, const CBigNum& exponent, const CBigNum& m) {
    ASSERT(m.m_count);
    if (!m.m_count || !m.CompareU32(1)) {
        m_count = 0;
        return;
    }
    if (m.m_limbs[0] & 1) {
        ModExpMont(*this, base, exponent, m);
        return;
    }
    CBigNum table[3];
    table[0].Mod(base, m);
    table[1].ModMul(table[0], table[0], m);
    table[2].ModMul(table[0], table[1], m);
    CBigNum product;
    ModExpShift(*this, exponent, m, 2, [&](CBigNum& A, u32 v, const CBigNum& M) {
        product.Mul(A, table[v - 1]);
        A.Mod(product, M);
    });
    product.Wipe();
    for (CBigNum& t : table)
        t.Wipe();
}

void CBigNum::ModExpU32(u32 w, const CBigNum& exponent, const CBigNum& m) {
    ASSERT(m.m_count);
    if (!m.m_count || !m.CompareU32(1)) {
        m_count = 0;
        return;
    }
    u64 w2 = u64(w) * w;
    u64 w3 = w2 * w;
    bool fits = w2 <= 0xFFFFFFFFull && (w == 0 || w3 / w == w2) && w3 <= 0xFFFFFFFFull;
    bool smallModulus = m.m_count == 1 && u64(m.m_limbs[0]) <= w3;
    CBigNum product;
    if (fits && !smallModulus) {
        u32 table[3] = {w, u32(w2), u32(w3)};
        ModExpShift(*this, exponent, m, 2, [&](CBigNum& A, u32 v, const CBigNum& M) {
            product.MulU32(A, table[v - 1]);
            A.Mod(product, M);
        });
    } else {
        // w mod m first, so that the products stay bounded whatever w and m are.
        CBigNum wm(w);
        wm.Mod(wm, m);
        ModExpShift(*this, exponent, m, 1, [&](CBigNum& A, u32, const CBigNum& M) {
            product.Mul(A, wm);
            A.Mod(product, M);
        });
    }
    product.Wipe();
}

// [Random] -----------------------------------------------------------------------------------
namespace {
// Folded into each seed word on its first use in a call.
constexpr u32 RANDOM_SEED_MASK = 0x6C078965;

u32 RandomStep(u32 v) {
    return u32((u64(v / 44488) + u64(v) * 48271) & 0x7FFFFFFF);
}
}  // namespace

void CBigNum::SetRandomBits(u32 bits, CBigNum* seed) {
    ASSERT(seed && seed->m_count);
    ASSERT(seed != this);
    if (!seed || !seed->m_count || seed == this) {
        m_count = 0;
        return;
    }
    u32 n = (bits + 31) / 32;
    u32 seedCount = seed->m_count;
    u32* sw = seed->m_limbs;
    Reserve(n);
    for (u32 k = 0; k < n; ++k) {
        u32 j = k % seedCount;
        u32 v = sw[j];
        if (k == j)
            v ^= RANDOM_SEED_MASK;
        v = RandomStep(v);
        u32 low = v & 0xFFFF;
        v = RandomStep(v);
        m_limbs[k] = low | (v << 16);
        sw[j] = v;
    }
    if (n && bits % 32)
        m_limbs[n - 1] &= (1u << (bits % 32)) - 1;
    m_count = n;
    Normalize();
    u32 shift = n % seedCount;
    if (shift) {
        CScratch rotated(seedCount);
        for (u32 i = 0; i < seedCount; ++i)
            rotated.Get()[i] = sw[(i + shift) % seedCount];
        MemCopy(sw, rotated.Get(), seedCount * 4);
    }
    seed->Normalize();
}
