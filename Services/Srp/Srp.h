// Services/Srp/Srp.h
// CSrp: the SRP-6 client over SHA-256 and the built-in 1,024-bit group, in this system's own
// little-endian number format (TLS suites 0xFF01, 0xFF02). It also makes the salt and verifier
// sent when a password is set, and the stored 32-byte password hash used as a login token.
//
// Rules
// - One thread at a time; the group is built once and read-only afterwards.
// - Server bytes never assert: a body that fails its checks makes TlsClientStep return false and
//   leaves both outputs empty. A stored hash of the wrong length is refused (the object then
//   refuses every step), never replaced by a default.
// - Kept because the portal stores it: the 1,024-bit group and this flavour's own format.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

constexpr u32 SRP_TEXT = 0xFFFFFFFF;  // a password length: up to the terminator
constexpr u32 SRP_HASH_BYTES = 32;

using SrpRandomProc = void (*)(u32 count, u8* buffer);

class CSrp {
public:
    enum EState : u32 { ST_SALT_B = 0, ST_DONE = 3, ST_NO_HASH = 4 };

    explicit CSrp(SrpRandomProc random);
    ~CSrp();
    CSrp(const CSrp&) = delete;
    CSrp& operator=(const CSrp&) = delete;

    // P = SHA-256(user ":" password); the user name is used exactly as given.
    void SetCredentials(const char* user, const char* password, u32 passwordBytes = SRP_TEXT);
    // Only a 32-byte hash is accepted; false otherwise (and the object is unusable until set).
    bool SetPasswordHash(const char* user, const u8* hash, u32 bytes);
    const u8* GetPasswordHash(u32* bytes) const;
    // Asserts "state == ST_SALT_B". An 8-byte salt and the verifier's byte string.
    void MakeSaltAndVerifier(TArray<u8>* salt, TArray<u8>* verifier);
    // The ServerKeyExchange body in, the ClientKeyExchange body and premaster secret out.
    bool TlsClientStep(TArray<u8>* clientKeyExchange, TArray<u8>* preMasterSecret, u32 bytes,
                       const u8* body);
    u32 GetState() const { return m_state; }

private:
    SrpRandomProc m_random;
    u32 m_state = ST_NO_HASH;
    u8 m_userHash[SRP_HASH_BYTES] = {};
    u8 m_password[SRP_HASH_BYTES] = {};
};

// The group's modulus as big-endian bytes (128), for tests and tools.
const u8* SrpGroupModulus(u32* bytes);

class CBigNum;
// The client's secret of SRP-6 and SRP-6a: S = (B - k·g^x)^(a + u·x) mod N.
void SrpClientSecret(const CBigNum& n, const CBigNum& g, const CBigNum& k, const CBigNum& b,
                     const CBigNum& a, const CBigNum& u, const CBigNum& x, CBigNum* s);
