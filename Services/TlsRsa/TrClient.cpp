// Services/TlsRsa/TrClient.cpp
// X.509 v3 certificates, read strictly: every structure must end where its length says, only
// the algorithms of the RSA key exchange are known, and an unknown critical extension, or a
// known extension given twice, refuses the certificate.
#include "Services/TlsRsa/TrClient.h"

#include "Services/Crypt/Crypt.h"

namespace {

constexpr u32 TAG_VERSION = 0;
constexpr u32 TAG_ISSUER_UID = 1;
constexpr u32 TAG_SUBJECT_UID = 2;
constexpr u32 TAG_EXTENSIONS = 3;
constexpr u32 X509_V3 = 2;

bool ReadContext(DerInput* in, u32 tag, DerInput* contents) {
    if (!DerPeekIs(*in, DER_CLASS_CONTEXT, true, tag))
        return false;
    DerElement e;
    if (!DerReadElement(in, &e))
        return false;
    *contents = {e.contents, e.length};
    return true;
}

bool SkipOptionalContext(DerInput* in, u32 tag) {
    if (DerPeekIs(*in, DER_CLASS_CONTEXT, false, tag) ||
        DerPeekIs(*in, DER_CLASS_CONTEXT, true, tag)) {
        DerElement e;
        return DerReadElement(in, &e);
    }
    return true;
}

// Name: SEQUENCE OF SET OF SEQUENCE { OID, value }. The attributes are walked, not kept.
bool ReadName(DerInput* in, const u8** data, u32* bytes) {
    DerInput name;
    if (!DerReadSequence(in, &name))
        return false;
    *data = name.data;
    *bytes = name.bytes;
    while (name.bytes) {
        DerInput set;
        if (!DerReadSet(&name, &set) || !set.bytes)
            return false;
        while (set.bytes) {
            DerInput attribute;
            u32 oid;
            DerElement value;
            if (!DerReadSequence(&set, &attribute) || !DerReadOid(&attribute, &oid) ||
                !DerReadElement(&attribute, &value) || attribute.bytes)
                return false;
        }
    }
    return true;
}

bool ReadBasicConstraints(DerInput value, TrCertificate* out) {
    DerInput seq;
    if (!DerReadSequence(&value, &seq) || value.bytes)
        return false;
    out->basicConstraintsPresent = true;
    if (DerPeekIs(seq, DER_CLASS_UNIVERSAL, false, 1) && !DerReadBoolean(&seq, &out->cA))
        return false;
    if (seq.bytes) {
        i64 pathLen;
        if (!DerReadSmallInteger(&seq, &pathLen, 0, 2147483647))
            return false;
        out->pathLenPresent = true;
        out->pathLen = u32(pathLen);
    }
    return !seq.bytes;
}

bool ReadExtensions(DerInput* in, TrCertificate* out) {
    DerInput list;
    if (!DerReadSequence(in, &list) || in->bytes)
        return false;
    bool seenKeyUsage = false, seenBasic = false, seenAltNames = false;
    while (list.bytes) {
        DerInput ext;
        u32 oid;
        if (!DerReadSequence(&list, &ext) || !DerReadOid(&ext, &oid))
            return false;
        bool critical = false;
        if (DerPeekIs(ext, DER_CLASS_UNIVERSAL, false, 1) && !DerReadBoolean(&ext, &critical))
            return false;
        const u8* valueData;
        u32 valueBytes;
        if (!DerReadOctetString(&ext, &valueData, &valueBytes) || ext.bytes)
            return false;
        DerInput value = {valueData, valueBytes};
        switch (oid) {
        case DER_OID_KEY_USAGE:
            if (seenKeyUsage || !DerReadNamedBits(&value, &out->keyUsage) || value.bytes)
                return false;
            seenKeyUsage = out->keyUsagePresent = true;
            break;
        case DER_OID_BASIC_CONSTRAINTS:
            if (seenBasic || !ReadBasicConstraints(value, out))
                return false;
            seenBasic = true;
            break;
        case DER_OID_SUBJECT_ALT_NAME:
            if (seenAltNames)
                return false;
            seenAltNames = true;
            out->subjectAltNames = valueData;
            out->subjectAltNamesBytes = valueBytes;
            break;
        default:
            if (critical)
                return false;
            break;
        }
    }
    return true;
}

bool ReadTbs(DerInput tbs, TrCertificate* out) {
    DerInput version;
    if (ReadContext(&tbs, TAG_VERSION, &version)) {
        i64 v;
        if (!DerReadSmallInteger(&version, &v, X509_V3, X509_V3) || version.bytes)
            return false;
    } else if (DerPeekIs(tbs, DER_CLASS_CONTEXT, true, TAG_VERSION)) {
        return false;
    }
    DerElement serial;
    u32 innerAlgorithm;
    if (!DerReadElement(&tbs, &serial) || !DerReadAlgorithmIdentifier(&tbs, &innerAlgorithm))
        return false;
    if (!ReadName(&tbs, &out->issuer, &out->issuerBytes))
        return false;
    DerInput validity;
    if (!DerReadSequence(&tbs, &validity) || !DerReadTime(&validity, &out->notBefore) ||
        !DerReadTime(&validity, &out->notAfter) || validity.bytes)
        return false;
    if (!ReadName(&tbs, &out->subject, &out->subjectBytes))
        return false;
    DerInput spki;
    if (!DerReadSequence(&tbs, &spki) ||
        !DerReadAlgorithmIdentifier(&spki, &out->publicKeyAlgorithm) ||
        !DerReadBitString(&spki, &out->publicKey, &out->publicKeyBits) || spki.bytes)
        return false;
    if (!SkipOptionalContext(&tbs, TAG_ISSUER_UID) || !SkipOptionalContext(&tbs, TAG_SUBJECT_UID))
        return false;
    DerInput extensions;
    if (ReadContext(&tbs, TAG_EXTENSIONS, &extensions)) {
        if (!ReadExtensions(&extensions, out))
            return false;
    }
    return !tbs.bytes;
}

}  // namespace

bool ParseCertificate(const u8* der, u32 bytes, TrCertificate* out) {
    if (!der || !out)
        return false;
    TrCertificate cert;
    DerInput in = {der, bytes};
    DerInput outer;
    if (!DerReadSequence(&in, &outer) || in.bytes)
        return false;
    const u8* tbsStart = outer.data;
    DerInput tbs;
    if (!DerReadSequence(&outer, &tbs))
        return false;
    cert.tbs = tbsStart;
    cert.tbsBytes = u32(outer.data - tbsStart);
    if (!ReadTbs(tbs, &cert) || !DerReadAlgorithmIdentifier(&outer, &cert.signatureAlgorithm) ||
        !DerReadBitString(&outer, &cert.signature, &cert.signatureBits) || outer.bytes)
        return false;
    *out = cert;
    return true;
}
