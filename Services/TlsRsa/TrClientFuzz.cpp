// Fuzz target: ParseCertificate over any bytes; every view of an accepted certificate lies
// inside the input.
#include "Services/TlsRsa/TrClient.h"

#include <cstdlib>

namespace {
const u8* s_begin;
const u8* s_end;
void Inside(const u8* p, u64 bytes) {
    if (!p && !bytes)
        return;
    if (p < s_begin || p + bytes > s_end)
        abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size > 1 << 16)
        return 0;
    TrCertificate cert;
    if (!ParseCertificate(data, u32(size), &cert))
        return 0;
    s_begin = data;
    s_end = data + size;
    Inside(cert.issuer, cert.issuerBytes);
    Inside(cert.subject, cert.subjectBytes);
    Inside(cert.publicKey, (u64(cert.publicKeyBits) + 7) / 8);
    Inside(cert.subjectAltNames, cert.subjectAltNamesBytes);
    Inside(cert.signature, (u64(cert.signatureBits) + 7) / 8);
    Inside(cert.tbs, cert.tbsBytes);
    if (cert.notBefore == 0 || cert.notAfter == 0)
        abort();
    return 0;
}
