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
