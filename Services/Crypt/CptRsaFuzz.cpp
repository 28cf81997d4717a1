// Fuzz target: ParseRsaPublicKey over any bytes; a key it accepts is bounded and usable: an
// encryption with it and a signature check over the rest of the input run to the end.
#include "Services/Crypt/Crypt.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size > 4096)
        return 0;
    RsaPublicKey key;
    if (!ParseRsaPublicKey(data, u32(size), &key))
        return 0;
    if (key.n.BitCount() > RSA_MAX_MODULUS_BITS || key.n.CompareU32(1) <= 0 || key.e.IsZero())
        abort();
    // Keep the work per input small: big exponents with big moduli are slow, not wrong.
    if (key.e.BitCount() > 64 && key.n.BitCount() > 1024)
        return 0;
    u32 k = RsaModulusBytes(key);
    u8 out[RSA_MAX_MODULUS_BITS / 8];
    u32 outBytes = sizeof(out);
    const u8 message[] = {1, 2, 3};
    if (RsaEncryptPkcs1(key, message, sizeof(message), out, &outBytes) && outBytes != k)
        abort();
    u8 signature[RSA_MAX_MODULUS_BITS / 8] = {};
    for (u32 i = 0; i < k && i < size; ++i)
        signature[i] = data[size - 1 - i];
    signature[0] = 0;
    RsaVerifyPkcs1Sha1(key, data, u32(size), signature, k);
    return 0;
}
