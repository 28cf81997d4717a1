// Services/TlsRsa/TrClient.h
// The RSA key exchange's side of certificates: the X.509 v3 parser that reads a server's
// certificate (DER) into a record of borrowed views.
//
// Rules: any thread; the record points into the caller's DER bytes and is valid while they are.
// Certificate bytes come from the network: a malformed one is refused with false, never asserted.
#pragma once

#include "Core/Basics/Types.h"

// keyUsage flags: bit i of the named bit list is 1 << i.
enum ETrKeyUsage : u32 {
    TR_KEY_USAGE_DIGITAL_SIGNATURE = 1u << 0,
    TR_KEY_USAGE_NON_REPUDIATION = 1u << 1,
    TR_KEY_USAGE_KEY_ENCIPHERMENT = 1u << 2,
    TR_KEY_USAGE_DATA_ENCIPHERMENT = 1u << 3,
    TR_KEY_USAGE_KEY_AGREEMENT = 1u << 4,
    TR_KEY_USAGE_KEY_CERT_SIGN = 1u << 5,
    TR_KEY_USAGE_CRL_SIGN = 1u << 6,
};

struct TrCertificate {
    const u8* issuer = nullptr;  // contents of the issuer Name SEQUENCE
    u32 issuerBytes = 0;
    const u8* subject = nullptr;  // contents of the subject Name SEQUENCE
    u32 subjectBytes = 0;
    u64 notBefore = 0;  // FILETIME
    u64 notAfter = 0;
    u32 publicKeyAlgorithm = 0;  // EDerOid
    const u8* publicKey = nullptr;  // the subject public key bit string
    u32 publicKeyBits = 0;
    bool keyUsagePresent = false;
    u32 keyUsage = 0;  // ETrKeyUsage flags
    bool basicConstraintsPresent = false;
    bool cA = false;
    bool pathLenPresent = false;
    u32 pathLen = 0;
    const u8* subjectAltNames = nullptr;  // contents of the extension's OCTET STRING
    u32 subjectAltNamesBytes = 0;
    u32 signatureAlgorithm = 0;  // EDerOid
    const u8* signature = nullptr;
    u32 signatureBits = 0;
    const u8* tbs = nullptr;  // the whole TBSCertificate element, header included
    u32 tbsBytes = 0;
};

bool ParseCertificate(const u8* der, u32 bytes, TrCertificate* out);

// ---------------------------------------------------------------------------------------------
// The RSA key exchange (suites 0x002F, 0x0035, 0x003C, 0x003D)
//
// The server's chain is checked against the trusted-issuer table: every certificate in its
// validity period (the clock hook's wall time), SHA-1 with RSA, the server certificate naming the
// expected host in a dNSName (ASCII letters without case; a wildcard stands for the whole
// left-most label only) and allowing key encipherment when it limits its use, each issuer a CA
// whose path length holds, signing the certificate below it; the last certificate signed by a
// table row with its issuer's name. Revocation is not checked. Trust anchors should have keys of
// 2,048 bits or more.
// ---------------------------------------------------------------------------------------------
class CTls;

struct TrTrustedIssuer {
    const u8* name;  // the issuer Name's contents (inside its DER SEQUENCE)
    u32 nameBytes;
    const u8* key;   // DER SEQUENCE { modulus, exponent }
    u32 keyBytes;
};

// The table the build ships; a start-up may replace it (the rows must outlive every handshake).
void TrSetTrustedIssuers(const TrTrustedIssuer* rows, u32 count);

// Whether a dNSName entry names the host.
bool TrHostNameMatches(const u8* name, u32 nameBytes, const char* host);

using TrRandomProc = void (*)(u32 count, u8* buffer);

// Registers the four RSA suites on the connection with a key exchange expecting host.
void SetupRsa(CTls* connection, TrRandomProc random, const char* host);
