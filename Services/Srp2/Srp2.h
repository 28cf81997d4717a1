// Services/Srp2/Srp2.h
// CSrp2: the SRP-6a client of RFC 5054 (SHA-1, big-endian numbers) over the built-in 1,024-bit
// group, for the TLS-SRP suites. It also makes the salt and verifier sent when a password is
// set, and the stored 20-byte password hash used as a login token.
//
// Rules
// - One thread at a time; the group is built once and read-only afterwards.
// - Server bytes never assert: a ServerKeyExchange that fails its checks (group, B, u, layout)
//   makes TlsClientStep return false with both outputs empty.
// - Kept because the portal stores them: SHA-1 SRP-6a over a 1,024-bit group, and the unsalted
//   legacy password hash used as the password of one flavour.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

constexpr u32 SRP2_TEXT = 0xFFFFFFFF;  // a password length: up to the terminator
constexpr u32 SRP2_GROUP_BYTES = 128;

using Srp2RandomProc = void (*)(u32 count, u8* buffer);

class CSrp2 {
public:
    explicit CSrp2(Srp2RandomProc random);
    ~CSrp2();
    CSrp2(const CSrp2&) = delete;
    CSrp2& operator=(const CSrp2&) = delete;

    // The stored hash = SHA-1(lower(user) ":" password); only ASCII A-Z are folded.
    void SetCredentials(const char* user, const char* password, u32 passwordBytes = SRP2_TEXT);
    // The hash must not overlap the stored one. An empty hash is refused (false).
    bool SetPasswordHash(const u8* hash, u32 bytes);
    const u8* GetPasswordHash(u32* bytes) const;
    // Asserts "m_hash.Count()". An 8-byte salt and the verifier (big-endian).
    void MakeSaltAndVerifier(TArray<u8>* salt, TArray<u8>* verifier);
    void ComputeVerifier(TArray<u8>* verifier, const u8* salt, u32 saltBytes);
    bool TlsClientStep(TArray<u8>* clientKeyExchange, TArray<u8>* preMasterSecret, u32 bytes,
                       const u8* body);

private:
    Srp2RandomProc m_random;
    TArray<u8> m_hash;
};

// The group's modulus (big-endian, 128 bytes) and generator.
const u8* Srp2GroupModulus(u32* bytes);
u32 Srp2GroupGenerator();
