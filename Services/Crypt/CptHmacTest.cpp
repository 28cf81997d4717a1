// HMAC against RFC 2202 (HMAC-SHA-1) and RFC 4231 (HMAC-SHA-256) and against libcrypto for keys
// around the block size.
#include "Services/Crypt/Crypt.h"
#include "Services/Crypt/Testing/CryptTestSupport.h"

#include "Testing/Testing.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>

namespace {

using namespace CryptTesting;

std::string Mac(CHash* hash, const std::vector<u8>& key, const std::vector<u8>& data) {
    std::unique_ptr<CCryptHmac> hmac(HmacCreate(hash));
    hmac->SetKey(key.data(), u32(key.size()));
    hmac->Update(data.data(), u32(data.size()));
    return Hex(hmac->GetDigest(), hmac->GetDigestBytes());
}

std::string EvpMac(const EVP_MD* md, const std::vector<u8>& key, const std::vector<u8>& data) {
    u8 out[64];
    unsigned len = 0;
    HMAC(md, key.data(), int(key.size()), data.data(), data.size(), out, &len);
    return Hex(out, len);
}

TEST(Hmac, Rfc2202AndRfc4231Vectors) {
    const struct {
        std::vector<u8> key, data;
        std::string sha1, sha256;
    } cases[] = {
        {std::vector<u8>(20, 0x0b), Bytes("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {Bytes("Jefe"), Bytes("what do ya want for nothing?"),
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::vector<u8>(20, 0xaa), std::vector<u8>(50, 0xdd),
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3",
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {std::vector<u8>(80, 0xaa), Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "aa4ae5e15272d00e95705637ce8a3b55ed402112", ""},
        {std::vector<u8>(131, 0xaa), Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "", "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const auto& c : cases) {
        if (!c.sha1.empty()) {
            EXPECT_EQ(Mac(CHashSha1Create(), c.key, c.data), c.sha1);
        }
        if (!c.sha256.empty()) {
            EXPECT_EQ(Mac(CHashSha256Create(), c.key, c.data), c.sha256);
        }
    }
}

TEST(Hmac, KeysAroundTheBlockSizeAgainstLibcrypto) {
    std::mt19937 rng(41);
    for (u32 keyBytes : {0u, 1u, 20u, 63u, 64u, 65u, 200u}) {
        std::vector<u8> key = RandomVector(rng, keyBytes);
        std::vector<u8> data = RandomVector(rng, rng() % 300);
        EXPECT_EQ(Mac(CHashSha256Create(), key, data), EvpMac(EVP_sha256(), key, data)) << keyBytes;
        EXPECT_EQ(Mac(CHashSha1Create(), key, data), EvpMac(EVP_sha1(), key, data)) << keyBytes;
    }
    // A 65-byte key is replaced by its SHA-256; a 64-byte key is used as it is.
    std::vector<u8> k65 = RandomVector(rng, 65);
    u8 hashed[32];
    Sha256Hash(hashed, 65, k65.data());
    std::vector<u8> data = Bytes("message");
    EXPECT_EQ(Mac(CHashSha256Create(), k65, data),
              Mac(CHashSha256Create(), std::vector<u8>(hashed, hashed + 32), data));
    std::vector<u8> k64 = RandomVector(rng, 64);
    u8 hashed64[32];
    Sha256Hash(hashed64, 64, k64.data());
    EXPECT_NE(Mac(CHashSha256Create(), k64, data),
              Mac(CHashSha256Create(), std::vector<u8>(hashed64, hashed64 + 32), data));
}

TEST(Hmac, DigestTwiceRekeyAndMisuse) {
    std::unique_ptr<CCryptHmac> hmac(HmacCreate(CHashSha256Create()));
    EXPECT_ASSERT(hmac->Update(reinterpret_cast<const u8*>("x"), 1), "m_initialized && !m_complete");
    EXPECT_ASSERT(hmac->GetDigest(), "m_initialized");
    EXPECT_ASSERT(hmac->Reset(), "CCryptHmac must be initialized with a key");
    hmac->SetKey(reinterpret_cast<const u8*>("key"), 3);
    hmac->Update(reinterpret_cast<const u8*>("data"), 4);
    std::string first = Hex(hmac->GetDigest(), 32);
    EXPECT_EQ(Hex(hmac->GetDigest(), 32), first);
    EXPECT_ASSERT(hmac->Update(reinterpret_cast<const u8*>("x"), 1), "m_initialized && !m_complete");
    EXPECT_EQ(first, EvpMac(EVP_sha256(), Bytes("key"), Bytes("data")));
    // SetKey starts a new MAC.
    hmac->SetKey(reinterpret_cast<const u8*>("key"), 3);
    hmac->Update(reinterpret_cast<const u8*>("da"), 2);
    hmac->Update(reinterpret_cast<const u8*>("ta"), 2);
    EXPECT_EQ(Hex(hmac->GetDigest(), 32), first);
    EXPECT_EQ(hmac->GetDigestBytes(), 32u);
    EXPECT_EQ(hmac->GetBlockBytes(), 64u);
}

}  // namespace
