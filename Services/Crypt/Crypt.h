// Services/Crypt/Crypt.h
// The client's cryptographic primitives: SHA-1 and SHA-256, HMAC, RC4, AES and CBC behind one
// cipher interface, the key mixing before RC4 keys, system random bytes, the entropy pool, the
// legacy password hash, stored-secret protection, a strict DER reader, RSA public-key operations
// with PKCS#1 v1.5 padding, and a seeded shuffle. Big numbers are in BigNum.h.
//
// Rules:
// - Hash, HMAC and cipher objects are used by one thread at a time; the free functions and the
//   entropy pool may be called from any thread.
// - Misuse of an interface (a wrong IV size, a length that is not a whole number of blocks, an
//   unsupported AES key size, updating a finished hash) asserts. Bytes from outside (DER, RSA
//   signatures, protected blobs) never assert: they fail with false.
// - The system random source failing is fatal: a caller never goes on with bytes it did not get.
// - RC4, SHA-1 and the unsalted legacy password hash are kept only because servers speak them;
//   nothing new should be built on them.
// - Secret temporaries (password copies, key blocks) are zeroed before their memory goes back.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Services/Crypt/BigNum.h"

using CByteArray = TArray<u8>;

// ---------------------------------------------------------------------------------------------
// Hashes
// ---------------------------------------------------------------------------------------------
class CHash {
public:
    virtual ~CHash() = default;
    virtual void Reset() = 0;
    // Asserts "!m_complete" once the digest has been taken.
    virtual void Update(const u8* data, u32 bytes) = 0;
    // Finishes on the first call; later calls return the same digest.
    virtual const u8* GetDigest() = 0;
    virtual u32 GetDigestBytes() const = 0;
    virtual u32 GetBlockBytes() const = 0;
};

constexpr u32 SHA1_DIGEST_BYTES = 20;
constexpr u32 SHA256_DIGEST_BYTES = 32;
constexpr u32 SHA_BLOCK_BYTES = 64;

class CHashSha1 final : public CHash {
public:
    CHashSha1() { Reset(); }
    void Reset() override;
    void Update(const u8* data, u32 bytes) override;
    const u8* GetDigest() override;
    u32 GetDigestBytes() const override { return SHA1_DIGEST_BYTES; }
    u32 GetBlockBytes() const override { return SHA_BLOCK_BYTES; }

private:
    u64 m_bits = 0;
    u8 m_block[SHA_BLOCK_BYTES] = {};
    u32 m_state[5] = {};
    u8 m_digest[SHA1_DIGEST_BYTES] = {};
    bool m_complete = false;
};

class CHashSha256 final : public CHash {
public:
    CHashSha256() { Reset(); }
    void Reset() override;
    void Update(const u8* data, u32 bytes) override;
    const u8* GetDigest() override;
    u32 GetDigestBytes() const override { return SHA256_DIGEST_BYTES; }
    u32 GetBlockBytes() const override { return SHA_BLOCK_BYTES; }

private:
    u64 m_bits = 0;
    u32 m_index = 0;
    u32 m_state[8] = {};
    u8 m_block[SHA_BLOCK_BYTES] = {};
    u8 m_digest[SHA256_DIGEST_BYTES] = {};
    bool m_complete = false;
};

CHashSha1* CHashSha1Create();
CHashSha256* CHashSha256Create();

// SHA-1 on a separate five-word state; the context carries the bit count and the partial block.
struct ShaContext {
    u64 bits;
    u8 block[SHA_BLOCK_BYTES];
};
void ShaInit(ShaContext* context, u32 state[5]);
void ShaUpdate(ShaContext* context, u32 state[5], const u8* data, u32 bytes);
// Leaves the state words as the digest (word values, not bytes).
void ShaFinal(ShaContext* context, u32 state[5]);
// One-shot SHA-1 whose five words are stored little-endian: each group of four bytes is reversed
// against the standard digest bytes. Peers depend on this order.
void ShaHash(u32 digest[5], u32 bytes, const u8* data);
void Sha256Hash(u8 digest[SHA256_DIGEST_BYTES], u32 bytes, const u8* data);
void Sha256HashPieces(u8 digest[SHA256_DIGEST_BYTES], u32 count, const u32* lengths,
                      const u8* const* pieces);

// ---------------------------------------------------------------------------------------------
// HMAC (RFC 2104) over any CHash
// ---------------------------------------------------------------------------------------------
class CCryptHmac final : public CHash {
public:
    // Takes ownership of the hash.
    explicit CCryptHmac(CHash* hash);
    ~CCryptHmac() override;
    CCryptHmac(const CCryptHmac&) = delete;
    CCryptHmac& operator=(const CCryptHmac&) = delete;

    // Not allowed: an HMAC restarts with SetKey.
    void Reset() override;
    void Update(const u8* data, u32 bytes) override;
    const u8* GetDigest() override;
    u32 GetDigestBytes() const override { return m_hash->GetDigestBytes(); }
    u32 GetBlockBytes() const override { return m_hash->GetBlockBytes(); }
    void SetKey(const u8* key, u32 bytes);

private:
    CHash* m_hash;
    u8 m_outer[128] = {};
    u8 m_inner[128] = {};
    u8 m_mac[64] = {};
    bool m_initialized = false;
    bool m_complete = false;
};

CCryptHmac* HmacCreate(CHash* hash);

// ---------------------------------------------------------------------------------------------
// Ciphers
// ---------------------------------------------------------------------------------------------
class CKey {
public:
    virtual ~CKey() = default;
    // out is resized to sourceBytes and receives the result.
    virtual void Decrypt(CByteArray* out, u32 sourceBytes, const u8* source) = 0;
    virtual void Encrypt(CByteArray* out, u32 sourceBytes, const u8* source) = 0;
    virtual u32 GetBlockBytes() const = 0;
    virtual u32 GetInitVectorBytes() const = 0;
    virtual void SetKey(u32 keyBytes, const u8* key) = 0;
    virtual void SetInitVector(u32 bytes, const u8* iv) = 0;
    virtual void GetInitVector(u8* out, u32 bytes) = 0;

    // The same work on caller buffers (dst may equal src), for wrappers and hot paths.
    virtual void EncryptRaw(u8* dst, const u8* src, u32 bytes) = 0;
    virtual void DecryptRaw(u8* dst, const u8* src, u32 bytes) = 0;
    // CBC encryption of whole blocks with the chain block given and updated, for ciphers that do
    // it faster than block by block through EncryptRaw; false when the cipher does not.
    virtual bool EncryptCbc(u8* dst, const u8* src, u32 bytes, u8* chain) {
        (void)dst, (void)src, (void)bytes, (void)chain;
        return false;
    }
};

class CKeyRc4 final : public CKey {
public:
    ~CKeyRc4() override;
    void Decrypt(CByteArray* out, u32 sourceBytes, const u8* source) override;
    void Encrypt(CByteArray* out, u32 sourceBytes, const u8* source) override;
    u32 GetBlockBytes() const override { return 1; }
    u32 GetInitVectorBytes() const override { return 0; }
    void SetKey(u32 keyBytes, const u8* key) override;
    void SetInitVector(u32 bytes, const u8* iv) override;
    void GetInitVector(u8* out, u32 bytes) override;
    void EncryptRaw(u8* dst, const u8* src, u32 bytes) override;
    void DecryptRaw(u8* dst, const u8* src, u32 bytes) override { EncryptRaw(dst, src, bytes); }

private:
    u32 m_i = 0;
    u32 m_j = 0;
    u8 m_s[256] = {};
};

constexpr u32 AES_BLOCK_BYTES = 16;

class CKeyAes final : public CKey {
public:
    ~CKeyAes() override;
    void Decrypt(CByteArray* out, u32 sourceBytes, const u8* source) override;
    void Encrypt(CByteArray* out, u32 sourceBytes, const u8* source) override;
    u32 GetBlockBytes() const override { return AES_BLOCK_BYTES; }
    u32 GetInitVectorBytes() const override { return 0; }
    // 16, 24 or 32 bytes.
    void SetKey(u32 keyBytes, const u8* key) override;
    void SetInitVector(u32 bytes, const u8* iv) override;
    void GetInitVector(u8* out, u32 bytes) override;
    void EncryptRaw(u8* dst, const u8* src, u32 bytes) override;
    void DecryptRaw(u8* dst, const u8* src, u32 bytes) override;
    bool EncryptCbc(u8* dst, const u8* src, u32 bytes, u8* chain) override;

    // Whether the processor's AES instructions are in use, and a switch to the table path (for
    // checking one against the other). Any key set afterwards follows the switch.
    static bool HardwareAvailable();
    void UseHardware(bool use);

private:
    void Expand();

    alignas(16) u32 m_encKeys[60] = {};
    alignas(16) u32 m_decKeys[60] = {};
    alignas(16) u8 m_hwEncKeys[240] = {};  // the schedules as the AES instructions take them
    alignas(16) u8 m_hwDecKeys[240] = {};
    u32 m_encRounds = 0;
    u32 m_decRounds = 0;
    u8 m_key[32] = {};
    u32 m_keyBytes = 0;
    bool m_hardware = HardwareAvailable();
};

class CKeyCbc final : public CKey {
public:
    // Owns the block cipher.
    explicit CKeyCbc(CKey* blockCipher);
    ~CKeyCbc() override;
    CKeyCbc(const CKeyCbc&) = delete;
    CKeyCbc& operator=(const CKeyCbc&) = delete;

    void Decrypt(CByteArray* out, u32 sourceBytes, const u8* source) override;
    void Encrypt(CByteArray* out, u32 sourceBytes, const u8* source) override;
    u32 GetBlockBytes() const override { return m_crypt->GetBlockBytes(); }
    u32 GetInitVectorBytes() const override { return m_crypt->GetBlockBytes(); }
    void SetKey(u32 keyBytes, const u8* key) override;
    void SetInitVector(u32 bytes, const u8* iv) override;
    // The next IV: the wrapped cipher's encryption of a counter that starts at random bytes.
    void GetInitVector(u8* out, u32 bytes) override;
    void EncryptRaw(u8* dst, const u8* src, u32 bytes) override;
    void DecryptRaw(u8* dst, const u8* src, u32 bytes) override;

private:
    CKey* m_crypt;
    CByteArray m_initVector{256};
    CByteArray m_counter{256};
};

CKeyRc4* CKeyRc4Create(u32 keyBytes, const u8* key);
CKeyAes* CKeyAesCreate(u32 keyBytes, const u8* key);
CKeyCbc* CKeyCbcCreate(CKey* blockCipher);

// The 20-byte key derived from any number of key bytes (at least one), for RC4.
void CryptMixKey20(u32 keyBytes, const u8* key, CByteArray* out);

// ---------------------------------------------------------------------------------------------
// Random bytes, entropy pool, password hash, protection, shuffle
// ---------------------------------------------------------------------------------------------
// XORs bytes of the system's random source into the buffer. Also the random-source callback of
// TLS and SRP. The source failing ends the process.
void CryptRandomBytes(u32 bytes, u8* buffer);
// Mixes the buffer into the process-wide pool (with fresh system randomness) and XORs the pool's
// output into the buffer. Locked; any thread.
void EntropyPoolMix(u32 bytes, u8* buffer);
void EntropyPoolMix32(u8* buffer);
// SHA-1 (ShaHash word order) of the password's UTF-16LE units followed by the login name's, the
// name's ASCII letters lower-cased. passwordBytes 0xFFFFFFFF: up to the terminator.
void CryptPasswordHash(u8 digest[20], const char* loginName, const char* password,
                       u32 passwordBytes);
// Stored secrets: AES-256-CBC then HMAC-SHA-256 under a random key kept in a 0600 file of the
// user's data folder ($XDG_DATA_HOME/Ov2). A blob opens only with the same key file: it binds
// the secret to the user's files, not to the user's login. False (and an Error log line) on
// failure; out is left empty then.
bool CryptProtectBytes(const u8* data, u32 bytes, CByteArray* out);
bool CryptUnprotectBytes(const u8* data, u32 bytes, CByteArray* out);
// A seeded Fisher-Yates shuffle; the same seed gives the same order.
void ArrayShuffle(u32 seed, u32 count, u32 elementBytes, void* elements);

// ---------------------------------------------------------------------------------------------
// DER reading. Each reader takes the remaining input, consumes one element on success and leaves
// the input where it was on failure.
// ---------------------------------------------------------------------------------------------
struct DerInput {
    const u8* data;
    u32 bytes;
};

struct DerElement {
    u32 cls;          // 0 universal, 1 application, 2 context, 3 private
    bool constructed;
    u32 tag;          // low-tag-number form only
    u32 length;
    const u8* contents;
};

enum EDerOid : u32 {
    DER_OID_UNKNOWN = 0,
    DER_OID_COMMON_NAME = 1,
    DER_OID_SHA1 = 2,
    DER_OID_RSA_ENCRYPTION = 3,
    DER_OID_SHA1_WITH_RSA = 4,
    DER_OID_KEY_USAGE = 5,
    DER_OID_BASIC_CONSTRAINTS = 6,
    DER_OID_SUBJECT_ALT_NAME = 7,
};

constexpr u32 DER_CLASS_UNIVERSAL = 0;
constexpr u32 DER_CLASS_CONTEXT = 2;

bool DerReadElement(DerInput* in, DerElement* out);
bool DerPeekIs(const DerInput& in, u32 cls, bool constructed, u32 tag);
// The contents of a SEQUENCE or SET, as input of its own.
bool DerReadSequence(DerInput* in, DerInput* contents);
bool DerReadSet(DerInput* in, DerInput* contents);
bool DerReadBoolean(DerInput* in, bool* value);
bool DerReadSmallInteger(DerInput* in, i64* value, i64 minimum, i64 maximum);
bool DerReadBigInteger(DerInput* in, CBigNum* value);
bool DerReadOctetString(DerInput* in, const u8** data, u32* bytes);
bool DerReadOid(DerInput* in, u32* id);
bool DerReadAlgorithmIdentifier(DerInput* in, u32* id);
bool DerReadBitString(DerInput* in, const u8** data, u32* bits);
bool DerReadNamedBits(DerInput* in, u32* flags);
// UTCTime or GeneralizedTime, digits only, ending in "Z"; a FILETIME.
bool DerReadTime(DerInput* in, u64* fileTime);

// ---------------------------------------------------------------------------------------------
// RSA (public key only) and byte utilities
// ---------------------------------------------------------------------------------------------
constexpr u32 RSA_MAX_MODULUS_BITS = 4096;

struct RsaPublicKey {
    CBigNum n;
    CBigNum e;
};

// SEQUENCE { INTEGER n, INTEGER e }; moduli above RSA_MAX_MODULUS_BITS bits are refused.
bool ParseRsaPublicKey(const u8* der, u32 bytes, RsaPublicKey* key);
// Bytes of the modulus as the big-number byte form counts them (whole 32-bit words).
u32 RsaModulusBytes(const RsaPublicKey& key);
// out = in ^ e mod n, big-endian, exactly RsaModulusBytes bytes; *outBytes is the room on entry
// and the length on success.
bool RsaPublic(const RsaPublicKey& key, const u8* in, u32 inBytes, u8* out, u32* outBytes);
bool RsaEncryptPkcs1(const RsaPublicKey& key, const u8* message, u32 messageBytes, u8* out,
                     u32* outBytes);
bool RsaVerifyPkcs1Sha1(const RsaPublicKey& key, const u8* data, u32 dataBytes,
                        const u8* signature, u32 signatureBytes);
// The length must be a multiple of 4.
bool BigFromBytesBE(const u8* bytes, u32 length, CBigNum* out);
// Exactly `length` bytes, leading zeros as needed; false when the number does not fit.
bool BigToBytesBE(const CBigNum& number, u8* buffer, u32 length);
// Overwrites the buffer with bytes of the system's random source.
void RandomBytes(u8* buffer, u32 length);
bool EqualConstTime(const u8* a, const u8* b, u32 length);
// Adds 1 to a little-endian byte counter.
void IncrementCounter(u8* bytes, u32 length);
// Reverses the byte order of each of count 32-bit words in place.
void SwapWords(u32 count, u32* words);
