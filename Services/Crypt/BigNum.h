// Services/Crypt/BigNum.h
// CBigNum: unsigned multi-precision numbers on 32-bit limbs, least significant limb first, for
// the key exchange, SRP and RSA.
//
// Rules: every operation writes its result into `this`, and any operand may be `this` itself.
// The top used limb is never zero; zero has no limbs. A number is used by one thread at a time.
// A zero divisor or modulus, and a subtraction below zero, are contract breaches: they assert and
// leave zero. Limbs are wiped before their memory goes back, since numbers carry secrets.
#pragma once

#include "Core/Basics/Types.h"

class CBigNum {
public:
    static constexpr u32 GROWTH_STEP = 64;

    CBigNum() = default;
    explicit CBigNum(u32 w) { SetU32(w); }
    CBigNum(u32 bytes, const u8* data) { SetBytes(bytes, data); }
    CBigNum(const CBigNum& other) { Set(other); }
    CBigNum& operator=(const CBigNum& other) {
        Set(other);
        return *this;
    }
    ~CBigNum();

    void SetU32(u32 w);
    // Little-endian bytes of any length.
    void SetBytes(u32 bytes, const u8* data);
    void Set(const CBigNum& a);
    // The limbs as little-endian bytes: 4 x count of them (0 for zero).
    const u8* GetBytes(u32* bytes) const;

    int Compare(const CBigNum& a) const;
    int CompareU32(u32 w) const;
    bool IsZero() const { return !m_count; }
    u32 Count() const { return m_count; }
    const u32* Limbs() const { return m_limbs; }
    // Index of the highest set bit plus one; 0 for zero.
    u32 BitCount() const;

    void Add(const CBigNum& a, const CBigNum& b);
    void AddU32(const CBigNum& a, u32 w);
    // a - b; a must not be below b.
    void Sub(const CBigNum& a, const CBigNum& b);
    void Mul(const CBigNum& a, const CBigNum& b);
    void MulU32(const CBigNum& a, u32 w);
    void Square(const CBigNum& a);
    // Either output may be null; they must be different objects. m must be non-zero.
    static void DivMod(CBigNum* quotient, const CBigNum& a, const CBigNum& m, CBigNum* remainder);
    void Mod(const CBigNum& a, const CBigNum& m);
    void ModMul(const CBigNum& a, const CBigNum& b, const CBigNum& m);
    void ModExp(const CBigNum& base, const CBigNum& exponent, const CBigNum& m);
    void ModExpU32(u32 w, const CBigNum& exponent, const CBigNum& m);
    // 0 <= s <= 31.
    void ShiftLeft(const CBigNum& a, u32 s);
    void ShiftRight(const CBigNum& a, u32 s);
    // Bits first .. first + n - 1 set, the rest clear.
    void SetBitRange(u32 first, u32 n);
    // At most `bits` bits drawn from the seed words, which move on (the seed must be non-zero).
    // Not a secret source by itself: callers mix system randomness into the seed.
    void SetRandomBits(u32 bits, CBigNum* seed);
    // Zeroes the used limbs (the value becomes zero).
    void Wipe();

private:
    friend struct CBigNumAccess;

    u32* Reserve(u32 count);
    void Assign(const u32* limbs, u32 count);
    void Normalize();
    void Release();

    u32* m_limbs = nullptr;
    u32 m_alloc = 0;
    u32 m_count = 0;
    u32 m_growth = GROWTH_STEP;
};
