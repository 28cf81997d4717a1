// Services/Crypt/CptProtect.cpp
// Stored-secret protection. A blob is
//   "OvP1" | IV (16) | AES-256-CBC ciphertext of the data with PKCS#7 padding | HMAC-SHA-256 (32)
// with the MAC over everything before it (encrypt, then MAC), under the two keys of the user's
// key file. The MAC is checked, in constant time, before anything is decrypted.
#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Platform/Log.h"
#include "Services/Crypt/CptInternal.h"
#include "Services/Crypt/Crypt.h"

namespace {

constexpr u8 MAGIC[4] = {'O', 'v', 'P', '1'};
constexpr u32 IV_BYTES = 16;
constexpr u32 MAC_BYTES = 32;
constexpr u32 HEADER_BYTES = sizeof(MAGIC) + IV_BYTES;
// The platform's codes, as the log lines carry them.
constexpr u32 ERROR_ACCESS_DENIED = 5;
constexpr u32 ERROR_INVALID_DATA = 13;

void Mac(const u8* key, const u8* data, u32 bytes, u8 mac[MAC_BYTES]) {
    CCryptHmac hmac(CHashSha256Create());
    hmac.SetKey(key, 32);
    hmac.Update(data, bytes);
    MemCopy(mac, hmac.GetDigest(), MAC_BYTES);
}

}  // namespace

bool CryptProtectBytes(const u8* data, u32 bytes, CByteArray* out) {
    ASSERT(out);
    ASSERT(data || !bytes);
    if (!out || (!data && bytes))
        return false;
    out->Clear();
    u8 key[PROTECT_KEY_FILE_BYTES];
    if (!CptLoadProtectKey(key)) {
        LogWrite(LOG_ERROR, "CryptProtectData failed with error %u", ERROR_ACCESS_DENIED);
        return false;
    }
    u32 padded = (bytes / 16 + 1) * 16;
    if (u64(padded) + HEADER_BYTES + MAC_BYTES > 0x7FFFFFFF) {
        CptWipe(key, sizeof(key));
        LogWrite(LOG_ERROR, "CryptProtectData failed with error %u", ERROR_INVALID_DATA);
        return false;
    }
    out->SetCount(HEADER_BYTES + padded + MAC_BYTES);
    u8* p = out->Ptr();
    MemCopy(p, MAGIC, sizeof(MAGIC));
    RandomBytes(p + sizeof(MAGIC), IV_BYTES);
    u8* body = p + HEADER_BYTES;
    MemCopy(body, data, bytes);
    MemSet(body + bytes, u8(padded - bytes), padded - bytes);

    CKeyCbc cbc(CKeyAesCreate(32, key));
    cbc.SetInitVector(IV_BYTES, p + sizeof(MAGIC));
    cbc.EncryptRaw(body, body, padded);
    Mac(key + 32, p, HEADER_BYTES + padded, body + padded);
    CptWipe(key, sizeof(key));
    return true;
}

bool CryptUnprotectBytes(const u8* data, u32 bytes, CByteArray* out) {
    ASSERT(out);
    ASSERT(data || !bytes);
    if (!out || (!data && bytes))
        return false;
    out->Clear();
    if (bytes < HEADER_BYTES + 16 + MAC_BYTES || (bytes - HEADER_BYTES - MAC_BYTES) % 16 ||
        MemCmp(data, MAGIC, sizeof(MAGIC))) {
        LogWrite(LOG_ERROR, "CryptUnprotectData failed with error %u", ERROR_INVALID_DATA);
        return false;
    }
    u8 key[PROTECT_KEY_FILE_BYTES];
    if (!CptLoadProtectKey(key)) {
        LogWrite(LOG_ERROR, "CryptUnprotectData failed with error %u", ERROR_ACCESS_DENIED);
        return false;
    }
    u32 padded = bytes - HEADER_BYTES - MAC_BYTES;
    u8 mac[MAC_BYTES];
    Mac(key + 32, data, HEADER_BYTES + padded, mac);
    if (!EqualConstTime(mac, data + HEADER_BYTES + padded, MAC_BYTES)) {
        CptWipe(key, sizeof(key));
        LogWrite(LOG_ERROR, "CryptUnprotectData failed with error %u", ERROR_INVALID_DATA);
        return false;
    }
    out->SetCount(padded);
    CKeyCbc cbc(CKeyAesCreate(32, key));
    cbc.SetInitVector(IV_BYTES, data + sizeof(MAGIC));
    cbc.DecryptRaw(out->Ptr(), data + HEADER_BYTES, padded);
    CptWipe(key, sizeof(key));
    u8 pad = (*out)[padded - 1];
    bool padOk = pad >= 1 && pad <= 16;
    for (u32 k = 0; padOk && k < pad; ++k)
        padOk = (*out)[padded - 1 - k] == pad;
    if (!padOk) {
        CptWipe(out->Ptr(), padded);
        out->Clear();
        LogWrite(LOG_ERROR, "CryptUnprotectData failed with error %u", ERROR_INVALID_DATA);
        return false;
    }
    CptWipe(out->Ptr() + padded - pad, pad);
    out->SetCount(padded - pad);
    return true;
}
