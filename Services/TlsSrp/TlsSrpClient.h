// Services/TlsSrp/TlsSrpClient.h
// The TLS-SRP key exchange in three flavours: the portal's SRP-6 suites (0xFF01, 0xFF02), RFC
// 5054 SRP-6a (0xC01D, 0xC020) and SRP-6a over the legacy password hash (0xFF03, 0xFF04).
//
// Rules
// - The connection's thread. Factories are owned by the connection once registered.
// - A ServerKeyExchange that fails its checks ends the handshake at once with a fatal
//   illegal_parameter alert: an empty key exchange would let anyone in the middle finish it.
// - Kept because the portal stores them: SHA-1 SRP-6a over 1,024-bit groups, the SRP-6 flavour's
//   own format and the unsalted legacy hash.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Services/Tls/Tls.h"

constexpr u16 TLS_SRP_EXTENSION = 12;
constexpr u32 TLS_ALERT_ILLEGAL_PARAMETER = 47;

enum ETlsSrpVersion : u32 {
    TLS_SRP_VERSION_SRP6 = 0,
    TLS_SRP_VERSION_SRP6A = 1,
    TLS_SRP_VERSION_SRP6A_OV1 = 2,
    TLS_SRP_VERSIONS = 3,
};

// Offers all three flavours for user and password.
void SetupSrp(CTls* connection, const char* user, const char* password, TlsRandomProc random);
// One flavour from a stored password hash. False when the hash is refused (wrong length): nothing
// is registered and the token cannot be used.
bool SetupSrpWithHash(CTls* connection, ETlsSrpVersion version, const char* user, const u8* hash,
                      u32 hashBytes, TlsRandomProc random);
// The six suites without a key exchange, for a resumed session.
void RegisterSrpResume(CTls* connection);
// Asserts "Invalid ETlsSrpVersion" for another version.
void MakeVerifier(ETlsSrpVersion version, const char* user, const char* password,
                  TArray<u8>* salt, TArray<u8>* verifier);
void MakePasswordHash(ETlsSrpVersion version, const char* user, const char* password,
                      TArray<u8>* hash);
// The flavour of an SRP suite, or TLS_SRP_VERSIONS for any other suite.
u32 SuiteSrpVersion(u16 suite);
