// RC4, AES and CBC against libcrypto (RC4 through its legacy provider) and the published vectors;
// the AES instruction path against the table path; the key mixing's fold.
#include "Services/Crypt/Crypt.h"
#include "Services/Crypt/Testing/CryptTestSupport.h"

#include "Testing/Testing.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <memory>

namespace {

using namespace CryptTesting;

std::vector<u8> EvpCipher(const EVP_CIPHER* cipher, bool encrypt, const std::vector<u8>& key,
                          const std::vector<u8>& iv, const std::vector<u8>& in) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EXPECT_EQ(EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0), 1);
    EVP_CIPHER_CTX_set_key_length(ctx, int(key.size()));
    EXPECT_EQ(EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                                encrypt ? 1 : 0),
              1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<u8> out(in.size() + 32);
    int n = 0, m = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    out.resize(size_t(n + m));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

const EVP_CIPHER* Rc4() {
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
    EXPECT_TRUE(legacy && base) << "libcrypto's legacy provider is needed for RC4";
    static EVP_CIPHER* rc4 = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    return rc4;
}

const EVP_CIPHER* AesEcb(size_t keyBytes) {
    return keyBytes == 16 ? EVP_aes_128_ecb() : keyBytes == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
}
const EVP_CIPHER* AesCbc(size_t keyBytes) {
    return keyBytes == 16 ? EVP_aes_128_cbc() : keyBytes == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
}

std::vector<u8> Apply(CKey& key, bool encrypt, const std::vector<u8>& in) {
    CByteArray out;
    if (encrypt)
        key.Encrypt(&out, u32(in.size()), in.data());
    else
        key.Decrypt(&out, u32(in.size()), in.data());
    return std::vector<u8>(out.begin(), out.end());
}

TEST(Rc4, PublishedVectorsAndLibcrypto) {
    // RFC 6229: the first 32 keystream bytes for a 40-bit and a 64-bit key.
    const struct {
        std::string key, stream;
    } vectors[] = {
        {"0102030405", "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919"},
        {"0102030405060708", "97ab8a1bf0afb96132f2f67258da15a88263efdb45c4a18684ef87e6b19e5b09"},
    };
    for (const auto& v : vectors) {
        std::vector<u8> key = FromHex(v.key);
        std::unique_ptr<CKeyRc4> rc4(CKeyRc4Create(u32(key.size()), key.data()));
        EXPECT_EQ(Hex(Apply(*rc4, true, std::vector<u8>(32))), v.stream);
    }
    std::mt19937 rng(21);
    for (int i = 0; i < 40; ++i) {
        std::vector<u8> key = RandomVector(rng, 1 + rng() % 64);
        std::vector<u8> data = RandomVector(rng, rng() % 3000);
        std::unique_ptr<CKeyRc4> rc4(CKeyRc4Create(u32(key.size()), key.data()));
        // The stream continues across calls of any size.
        std::vector<u8> ours;
        size_t pos = 0;
        while (pos < data.size()) {
            size_t n = std::min<size_t>(data.size() - pos, rng() % 200);
            std::vector<u8> piece(data.begin() + long(pos), data.begin() + long(pos + n));
            std::vector<u8> out = Apply(*rc4, true, piece);
            ours.insert(ours.end(), out.begin(), out.end());
            pos += n;
        }
        EXPECT_EQ(Hex(ours), Hex(EvpCipher(Rc4(), true, key, {}, data))) << key.size();
        std::unique_ptr<CKeyRc4> back(CKeyRc4Create(u32(key.size()), key.data()));
        EXPECT_EQ(Apply(*back, false, ours), data);
    }
}

TEST(Rc4, OneByteKeyRepeatsInTheSchedule) {
    const u8 one = 0x5A;
    std::vector<u8> repeated(256, one);
    std::unique_ptr<CKeyRc4> a(CKeyRc4Create(1, &one));
    std::unique_ptr<CKeyRc4> b(CKeyRc4Create(256, repeated.data()));
    std::vector<u8> zeros(100);
    EXPECT_EQ(Apply(*a, true, zeros), Apply(*b, true, zeros));
}

TEST(Rc4, MisuseAsserts) {
    CKeyRc4 rc4;
    EXPECT_ASSERT(rc4.SetKey(0, reinterpret_cast<const u8*>("x")), "keyBytes");
    u8 iv[4];
    EXPECT_ASSERT(rc4.SetInitVector(4, iv), "CKeyRc4 does not have an initialization vector");
    EXPECT_ASSERT(rc4.GetInitVector(iv, 4), "CKeyRc4 does not have an initialization vector");
}

// Both AES paths: the processor's instructions (where present) and the tables.
class AesPaths : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam() && !CKeyAes::HardwareAvailable())
            GTEST_SKIP() << "no AES instructions on this processor";
    }
    CKeyAes* Make(const std::vector<u8>& key) {
        CKeyAes* aes = new CKeyAes();
        aes->UseHardware(GetParam());
        aes->SetKey(u32(key.size()), key.data());
        return aes;
    }
};

TEST_P(AesPaths, Fips197Vectors) {
    const std::vector<u8> plain = FromHex("00112233445566778899aabbccddeeff");
    const struct {
        std::string key, cipher;
    } vectors[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const auto& v : vectors) {
        std::unique_ptr<CKeyAes> aes(Make(FromHex(v.key)));
        EXPECT_EQ(Hex(Apply(*aes, true, plain)), v.cipher);
        EXPECT_EQ(Apply(*aes, false, FromHex(v.cipher)), plain);
    }
}

TEST_P(AesPaths, RandomBlocksAgainstLibcryptoAndTheOtherPath) {
    std::mt19937 rng(22);
    for (size_t keyBytes : {16u, 24u, 32u}) {
        for (int i = 0; i < 20; ++i) {
            std::vector<u8> key = RandomVector(rng, keyBytes);
            std::vector<u8> data = RandomVector(rng, 16 * (rng() % 40));
            std::unique_ptr<CKeyAes> aes(Make(key));
            std::vector<u8> enc = Apply(*aes, true, data);
            EXPECT_EQ(Hex(enc), Hex(EvpCipher(AesEcb(keyBytes), true, key, {}, data)));
            EXPECT_EQ(Apply(*aes, false, enc), data);
            CKeyAes other;
            other.UseHardware(!GetParam());
            other.SetKey(u32(keyBytes), key.data());
            EXPECT_EQ(Apply(other, true, data), enc);
        }
    }
}

TEST_P(AesPaths, CbcAgainstLibcryptoAndSplitCalls) {
    std::mt19937 rng(23);
    for (size_t keyBytes : {16u, 24u, 32u}) {
        for (int i = 0; i < 15; ++i) {
            std::vector<u8> key = RandomVector(rng, keyBytes);
            std::vector<u8> iv = RandomVector(rng, 16);
            std::vector<u8> data = RandomVector(rng, 16 * (1 + rng() % 80));
            std::vector<u8> expect = EvpCipher(AesCbc(keyBytes), true, key, iv, data);

            CKeyCbc whole(Make(key));
            whole.SetInitVector(16, iv.data());
            EXPECT_EQ(Hex(Apply(whole, true, data)), Hex(expect));

            CKeyCbc split(Make(key));
            split.SetInitVector(16, iv.data());
            std::vector<u8> joined;
            size_t pos = 0;
            while (pos < data.size()) {
                size_t n = std::min<size_t>(data.size() - pos, 16 * (rng() % 4));
                std::vector<u8> piece(data.begin() + long(pos), data.begin() + long(pos + n));
                std::vector<u8> out = Apply(split, true, piece);
                joined.insert(joined.end(), out.begin(), out.end());
                pos += n;
            }
            EXPECT_EQ(Hex(joined), Hex(expect)) << "split calls continue one chain";

            CKeyCbc dec(Make(key));
            dec.SetInitVector(16, iv.data());
            std::vector<u8> first(expect.begin(), expect.begin() + 16);
            std::vector<u8> rest(expect.begin() + 16, expect.end());
            std::vector<u8> plain = Apply(dec, false, first);
            std::vector<u8> plain2 = Apply(dec, false, rest);
            plain.insert(plain.end(), plain2.begin(), plain2.end());
            EXPECT_EQ(plain, data);
            EXPECT_EQ(Hex(EvpCipher(AesCbc(keyBytes), false, key, iv, expect)), Hex(data));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Crypt, AesPaths, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Hardware" : "Tables"; });

TEST(Cbc, InPlaceDecryptOverManyChunks) {
    std::mt19937 rng(24);
    std::vector<u8> key = RandomVector(rng, 32), iv = RandomVector(rng, 16);
    std::vector<u8> data = RandomVector(rng, 16 * 300);
    std::vector<u8> enc = EvpCipher(EVP_aes_256_cbc(), true, key, iv, data);
    CKeyCbc cbc(CKeyAesCreate(32, key.data()));
    cbc.SetInitVector(16, iv.data());
    cbc.DecryptRaw(enc.data(), enc.data(), u32(enc.size()));
    EXPECT_EQ(enc, data);
}

TEST(Cbc, GetInitVectorDiffersCallToCallAndIsTheEncryptedCounter) {
    std::vector<u8> key(16, 7);
    CKeyCbc cbc(CKeyAesCreate(16, key.data()));
    u8 a[16], b[16], c[16];
    cbc.GetInitVector(a, 16);
    cbc.GetInitVector(b, 16);
    cbc.GetInitVector(c, 16);
    EXPECT_NE(Hex(a, 16), Hex(b, 16));
    EXPECT_NE(Hex(b, 16), Hex(c, 16));
    // Decrypting consecutive IVs gives counters that differ by one.
    std::unique_ptr<CKeyAes> aes(CKeyAesCreate(16, key.data()));
    std::vector<u8> ca = Apply(*aes, false, std::vector<u8>(a, a + 16));
    std::vector<u8> cb = Apply(*aes, false, std::vector<u8>(b, b + 16));
    IncrementCounter(ca.data(), 16);
    EXPECT_EQ(ca, cb);
    // A new key starts a new random counter.
    cbc.SetKey(16, key.data());
    u8 d[16];
    cbc.GetInitVector(d, 16);
    std::vector<u8> cd = Apply(*aes, false, std::vector<u8>(d, d + 16));
    IncrementCounter(cb.data(), 16);
    EXPECT_NE(cd, cb);
}

TEST(Cbc, MisuseAsserts) {
    std::vector<u8> key(16, 1);
    CKeyCbc cbc(CKeyAesCreate(16, key.data()));
    CByteArray out;
    u8 buf[32] = {};
    EXPECT_ASSERT(cbc.Encrypt(&out, 16, buf), "m_initVector.Count()");
    EXPECT_ASSERT(cbc.SetInitVector(8, buf), "initVectorBytes == GetInitVectorBytes()");
    cbc.SetInitVector(16, buf);
    EXPECT_ASSERT(cbc.Encrypt(&out, 17, buf), "!(sourceBytes % m_crypt->GetBlockBytes())");
    EXPECT_ASSERT(cbc.Decrypt(&out, 5, buf), "!(sourceBytes % m_crypt->GetBlockBytes())");
    EXPECT_ASSERT(cbc.GetInitVector(buf, 15), "outBytes == GetInitVectorBytes()");
    EXPECT_EQ(cbc.GetBlockBytes(), 16u);
    EXPECT_EQ(cbc.GetInitVectorBytes(), 16u);

    CKeyAes aes;
    EXPECT_ASSERT(aes.SetKey(20, buf), "AES key must be 128, 192, or 256 bits");
    aes.SetKey(16, buf);
    EXPECT_ASSERT(aes.Encrypt(&out, 15, buf), "!(sourceBytes % BLOCK_SIZE)");
    EXPECT_ASSERT(aes.SetInitVector(16, buf), "CKeyAes does not have an initialization vector");
    EXPECT_ASSERT(aes.GetInitVector(buf, 16), "CKeyAes does not have an initialization vector");
}

TEST(MixKey20, FoldsKeyBytesBeforeMixing) {
    auto mix = [](const std::vector<u8>& key) {
        CByteArray out;
        CryptMixKey20(u32(key.size()), key.data(), &out);
        EXPECT_EQ(out.Count(), 20u);
        return std::vector<u8>(out.begin(), out.end());
    };
    std::mt19937 rng(25);
    std::vector<u8> k20 = RandomVector(rng, 20);
    // A 20-byte key is used as it is: padding it with zeros changes nothing.
    std::vector<u8> k40 = k20;
    k40.resize(40, 0);
    EXPECT_EQ(mix(k20), mix(k40));
    // Bytes 20-24 of a 25-byte key are XORed into positions 0-4.
    std::vector<u8> k25 = RandomVector(rng, 25);
    std::vector<u8> folded(k25.begin(), k25.begin() + 20);
    for (u32 k = 0; k < 5; ++k)
        folded[k] ^= k25[20 + k];
    EXPECT_EQ(mix(k25), folded.empty() ? std::vector<u8>() : mix(folded));
    // A short key repeats to fill the 20 bytes.
    std::vector<u8> k7 = RandomVector(rng, 7);
    std::vector<u8> repeated;
    for (u32 k = 0; k < 20; ++k)
        repeated.push_back(k7[k % 7]);
    EXPECT_EQ(mix(k7), mix(repeated));
    // The mixing itself changes the bytes, and every input byte matters.
    EXPECT_NE(mix(k20), k20);
    for (u32 k = 0; k < 20; ++k) {
        std::vector<u8> flipped = k20;
        flipped[k] ^= 1;
        EXPECT_NE(mix(flipped), mix(k20)) << k;
    }
}

}  // namespace

namespace {

// A block cipher with no CBC path of its own, so that the wrapper chains block by block.
class CPlainBlocks final : public CKey {
public:
    explicit CPlainBlocks(CKey* inner) : m_inner(inner) {}
    ~CPlainBlocks() override { delete m_inner; }
    void Decrypt(CByteArray* out, u32 n, const u8* s) override { m_inner->Decrypt(out, n, s); }
    void Encrypt(CByteArray* out, u32 n, const u8* s) override { m_inner->Encrypt(out, n, s); }
    u32 GetBlockBytes() const override { return m_inner->GetBlockBytes(); }
    u32 GetInitVectorBytes() const override { return 0; }
    void SetKey(u32 n, const u8* k) override { m_inner->SetKey(n, k); }
    void SetInitVector(u32, const u8*) override {}
    void GetInitVector(u8*, u32) override {}
    void EncryptRaw(u8* d, const u8* s, u32 n) override { m_inner->EncryptRaw(d, s, n); }
    void DecryptRaw(u8* d, const u8* s, u32 n) override { m_inner->DecryptRaw(d, s, n); }

private:
    CKey* m_inner;
};

TEST(Cbc, BlockByBlockChainingMatchesTheCipherOwnPath) {
    std::mt19937 rng(26);
    std::vector<u8> key = RandomVector(rng, 16), iv = RandomVector(rng, 16);
    std::vector<u8> data = RandomVector(rng, 16 * 50);
    CKeyCbc plain(new CPlainBlocks(CKeyAesCreate(16, key.data())));
    plain.SetInitVector(16, iv.data());
    std::vector<u8> first = Apply(plain, true, std::vector<u8>(data.begin(), data.begin() + 48));
    std::vector<u8> rest = Apply(plain, true, std::vector<u8>(data.begin() + 48, data.end()));
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_EQ(Hex(first), Hex(EvpCipher(EVP_aes_128_cbc(), true, key, iv, data)));
}

}  // namespace
