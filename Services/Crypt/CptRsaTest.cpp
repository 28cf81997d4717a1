// RSA with keys the openssl tool makes: our PKCS#1 ciphertexts open with `openssl pkeyutl
// -decrypt`, openssl's SHA-1 signatures verify and every one-bit flip fails, and hand-made
// signature blocks with wrong padding fail.
#include "Services/Crypt/Crypt.h"
#include "Services/Crypt/Testing/CryptTestSupport.h"

#include "Testing/Testing.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace {

using namespace CryptTesting;

struct TestKey {
    std::string pem;
    RsaPublicKey key;
    CBigNum d;
};

// Makes a key with the openssl tool; reads its public half with our parser and its private
// exponent with libcrypto (to sign hand-made blocks).
TestKey MakeKey(const Testing::CTempDir& dir, u32 bits, const std::string& name) {
    TestKey k;
    k.pem = dir.File(name + ".pem");
    std::string pub = dir.File(name + ".der");
    Shell("openssl genrsa -out " + k.pem + " " + std::to_string(bits) + " 2>/dev/null");
    Shell("openssl rsa -in " + k.pem + " -RSAPublicKey_out -outform DER -out " + pub +
          " 2>/dev/null");
    std::string der = dir.ReadFile(name + ".der");
    EXPECT_TRUE(ParseRsaPublicKey(reinterpret_cast<const u8*>(der.data()), u32(der.size()), &k.key));
    FILE* f = fopen(k.pem.c_str(), "r");
    EVP_PKEY* pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    BIGNUM* d = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(pkey, "d", &d), 1);
    std::vector<u8> be(RsaModulusBytes(k.key));
    BN_bn2binpad(d, be.data(), int(be.size()));
    BigFromBytesBE(be.data(), u32(be.size()), &k.d);
    // The modulus matches what openssl prints.
    std::string modulus = Shell("openssl rsa -in " + k.pem + " -noout -modulus 2>/dev/null");
    std::vector<u8> ours(RsaModulusBytes(k.key));
    BigToBytesBE(k.key.n, ours.data(), u32(ours.size()));
    std::string hex = Hex(ours);
    for (char& c : hex)
        c = char(toupper(c));
    EXPECT_EQ("Modulus=" + hex + "\n", modulus);
    BN_free(d);
    EVP_PKEY_free(pkey);
    return k;
}

// The private-key operation on a block we shape ourselves.
std::vector<u8> SignRaw(const TestKey& k, const std::vector<u8>& block) {
    CBigNum m, s;
    EXPECT_TRUE(BigFromBytesBE(block.data(), u32(block.size()), &m));
    s.ModExp(m, k.d, k.key.n);
    std::vector<u8> out(block.size());
    BigToBytesBE(s, out.data(), u32(out.size()));
    return out;
}

TEST(Rsa, OurCiphertextsDecryptWithOpenssl) {
    Testing::CTempDir dir;
    for (u32 bits : {1024u, 2048u}) {
        TestKey k = MakeKey(dir, bits, "k" + std::to_string(bits));
        u32 kBytes = RsaModulusBytes(k.key);
        ASSERT_EQ(kBytes, bits / 8);
        std::mt19937 rng(51);
        for (u32 len : {0u, 1u, 48u, kBytes - 11}) {
            std::vector<u8> message = RandomVector(rng, len);
            std::vector<u8> ct(kBytes + 8);
            u32 ctBytes = u32(ct.size());
            ASSERT_TRUE(RsaEncryptPkcs1(k.key, message.data(), len, ct.data(), &ctBytes));
            ASSERT_EQ(ctBytes, kBytes);
            ct.resize(ctBytes);
            dir.WriteFile("ct", std::string(ct.begin(), ct.end()));
            Shell("openssl pkeyutl -decrypt -inkey " + k.pem + " -in " + dir.File("ct") +
                  " -out " + dir.File("pt"));
            EXPECT_EQ(dir.ReadFile("pt"), std::string(message.begin(), message.end())) << len;
        }
        std::vector<u8> big(kBytes - 10), out(kBytes);
        u32 outBytes = kBytes;
        EXPECT_FALSE(RsaEncryptPkcs1(k.key, big.data(), u32(big.size()), out.data(), &outBytes));
        outBytes = kBytes - 1;
        EXPECT_FALSE(RsaEncryptPkcs1(k.key, big.data(), 5, out.data(), &outBytes)) << "no room";
        // Two encryptions of one message differ (random padding).
        std::vector<u8> a(kBytes), b(kBytes);
        u32 na = kBytes, nb = kBytes;
        RsaEncryptPkcs1(k.key, big.data(), 5, a.data(), &na);
        RsaEncryptPkcs1(k.key, big.data(), 5, b.data(), &nb);
        EXPECT_NE(a, b);
    }
}

TEST(Rsa, OpensslSignaturesVerifyAndEveryBitFlipFails) {
    Testing::CTempDir dir;
    TestKey k = MakeKey(dir, 1024, "k");
    dir.WriteFile("data", "the signed bytes of a certificate");
    Shell("openssl dgst -sha1 -sign " + k.pem + " -out " + dir.File("sig") + " " + dir.File("data"));
    std::string sigText = dir.ReadFile("sig");
    std::vector<u8> sig(sigText.begin(), sigText.end());
    std::vector<u8> data = Bytes("the signed bytes of a certificate");
    ASSERT_TRUE(RsaVerifyPkcs1Sha1(k.key, data.data(), u32(data.size()), sig.data(), u32(sig.size())));
    for (size_t bit = 0; bit < sig.size() * 8; ++bit) {
        std::vector<u8> bad = sig;
        bad[bit / 8] ^= u8(1 << (bit % 8));
        EXPECT_FALSE(RsaVerifyPkcs1Sha1(k.key, data.data(), u32(data.size()), bad.data(), u32(bad.size())))
            << "bit " << bit;
    }
    for (size_t bit = 0; bit < data.size() * 8; bit += 7) {
        std::vector<u8> bad = data;
        bad[bit / 8] ^= u8(1 << (bit % 8));
        EXPECT_FALSE(RsaVerifyPkcs1Sha1(k.key, bad.data(), u32(bad.size()), sig.data(), u32(sig.size())));
    }
    EXPECT_FALSE(RsaVerifyPkcs1Sha1(k.key, data.data(), u32(data.size()), sig.data(), u32(sig.size() - 4)));
}

TEST(Rsa, HandMadeBlocksWithWrongPaddingFail) {
    Testing::CTempDir dir;
    TestKey k = MakeKey(dir, 1024, "k");
    u32 kb = RsaModulusBytes(k.key);
    std::vector<u8> data = Bytes("message");
    u8 digest[20];
    CHashSha1 sha;
    sha.Update(data.data(), u32(data.size()));
    std::copy(sha.GetDigest(), sha.GetDigest() + 20, digest);
    const std::vector<u8> info = FromHex("3021300906052b0e03021a05000414");
    const std::vector<u8> infoNoNull = FromHex("301f300706052b0e03021a0414");
    // 00 01, padding, 00, tail; the padding fills the block unless a length is given.
    auto block = [&](u8 type, u8 pad, const std::vector<u8>& tail, size_t padLen = 0) {
        std::vector<u8> b = {0x00, type};
        size_t n = padLen ? padLen : kb - 3 - tail.size();
        b.insert(b.end(), n, pad);
        b.push_back(0x00);
        b.insert(b.end(), tail.begin(), tail.end());
        b.resize(kb, 0x00);
        return b;
    };
    std::vector<u8> good = info;
    good.insert(good.end(), digest, digest + 20);
    std::vector<u8> noNull = infoNoNull;
    noNull.insert(noNull.end(), digest, digest + 20);
    std::vector<u8> garbage = good;
    garbage.insert(garbage.end(), {1, 2, 3, 4});
    std::vector<u8> badDigest = good;
    badDigest.back() ^= 1;

    const struct {
        const char* what;
        std::vector<u8> block;
        bool ok;
    } cases[] = {
        {"the proper block", block(0x01, 0xFF, good), true},
        {"padding of other non-zero bytes", block(0x01, 0x01, good), false},
        {"block type 2", block(0x02, 0xFF, good), false},
        {"seven padding bytes, the rest after the digest", block(0x01, 0xFF, good, 7), false},
        {"garbage after the digest", block(0x01, 0xFF, garbage), false},
        {"digest info without NULL", block(0x01, 0xFF, noNull), false},
        {"another digest", block(0x01, 0xFF, badDigest), false},
    };
    for (const auto& c : cases) {
        std::vector<u8> sig = SignRaw(k, c.block);
        EXPECT_EQ(RsaVerifyPkcs1Sha1(k.key, data.data(), u32(data.size()), sig.data(), u32(sig.size())), c.ok)
            << c.what;
    }
}

TEST(Rsa, PublicOperationBounds) {
    Testing::CTempDir dir;
    TestKey k = MakeKey(dir, 1024, "k");
    u32 kb = RsaModulusBytes(k.key);
    std::vector<u8> out(kb);
    u32 outBytes = kb;
    std::vector<u8> n(kb);
    BigToBytesBE(k.key.n, n.data(), kb);
    std::vector<u8> zero(kb, 0);
    std::vector<u8> one(kb, 0);
    one.back() = 1;
    EXPECT_FALSE(RsaPublic(k.key, n.data(), kb, out.data(), &outBytes)) << "input equal to n";
    EXPECT_FALSE(RsaPublic(k.key, zero.data(), kb, out.data(), &outBytes)) << "zero";
    EXPECT_FALSE(RsaPublic(k.key, one.data(), kb - 1, out.data(), &outBytes)) << "not whole words";
    ASSERT_TRUE(RsaPublic(k.key, one.data(), kb, out.data(), &outBytes));
    EXPECT_EQ(out, one) << "1 ^ e is 1";
    outBytes = kb - 1;
    EXPECT_FALSE(RsaPublic(k.key, one.data(), kb, out.data(), &outBytes)) << "no room";
}

std::vector<u8> Tlv(u8 tag, const std::vector<u8>& contents) {
    std::vector<u8> out = {tag};
    size_t n = contents.size();
    if (n < 0x80) {
        out.push_back(u8(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, u8(n)});
    } else {
        out.insert(out.end(), {0x82, u8(n >> 8), u8(n)});
    }
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

std::vector<u8> Integer(std::vector<u8> be) {
    if (be.empty() || be[0] & 0x80)
        be.insert(be.begin(), 0x00);
    return Tlv(0x02, be);
}

TEST(Rsa, ParsePublicKeyLimits) {
    auto key = [](u32 modulusBits, const std::vector<u8>& after = {}) {
        std::vector<u8> n((modulusBits + 7) / 8, 0xC5);
        if (modulusBits % 8)
            n[0] = u8(1 << (modulusBits % 8 - 1));
        else
            n[0] = 0x80;
        std::vector<u8> seq = Integer(n);
        std::vector<u8> e = Integer({0x01, 0x00, 0x01});
        seq.insert(seq.end(), e.begin(), e.end());
        seq.insert(seq.end(), after.begin(), after.end());
        return Tlv(0x30, seq);
    };
    RsaPublicKey k;
    std::vector<u8> der = key(4096);
    EXPECT_TRUE(ParseRsaPublicKey(der.data(), u32(der.size()), &k));
    EXPECT_EQ(k.n.BitCount(), 4096u);
    EXPECT_EQ(k.e.CompareU32(65537), 0);
    der = key(4097);
    EXPECT_FALSE(ParseRsaPublicKey(der.data(), u32(der.size()), &k)) << "above 4,096 bits";
    der = key(20000);
    EXPECT_FALSE(ParseRsaPublicKey(der.data(), u32(der.size()), &k));
    der = key(1024, {0x05, 0x00});
    EXPECT_FALSE(ParseRsaPublicKey(der.data(), u32(der.size()), &k)) << "more after e";
    der = key(1024);
    der.push_back(0);
    EXPECT_FALSE(ParseRsaPublicKey(der.data(), u32(der.size()), &k)) << "more after the key";
    std::vector<u8> negative = Tlv(0x30, [] {
        std::vector<u8> s = Tlv(0x02, {0x80, 0x01});
        std::vector<u8> e = Integer({0x03});
        s.insert(s.end(), e.begin(), e.end());
        return s;
    }());
    EXPECT_FALSE(ParseRsaPublicKey(negative.data(), u32(negative.size()), &k));
    std::vector<u8> zeroE = Tlv(0x30, [] {
        std::vector<u8> s = Integer({0xC1, 0x23});
        std::vector<u8> e = Integer({0x00});
        s.insert(s.end(), e.begin(), e.end());
        return s;
    }());
    EXPECT_FALSE(ParseRsaPublicKey(zeroE.data(), u32(zeroE.size()), &k));
}

TEST(Rsa, BigEndianConversions) {
    CBigNum n;
    EXPECT_FALSE(BigFromBytesBE(FromHex("010203").data(), 3, &n)) << "not whole words";
    ASSERT_TRUE(BigFromBytesBE(FromHex("0000000102030405").data(), 8, &n));
    EXPECT_EQ(n.Count(), 2u);
    EXPECT_EQ(n.Limbs()[0], 0x02030405u);
    EXPECT_EQ(n.Limbs()[1], 0x01u);
    u8 out[8];
    ASSERT_TRUE(BigToBytesBE(n, out, 8));
    EXPECT_EQ(Hex(out, 8), "0000000102030405");
    ASSERT_TRUE(BigToBytesBE(n, out, 5));
    EXPECT_EQ(Hex(out, 5), "0102030405");
    EXPECT_FALSE(BigToBytesBE(n, out, 4)) << "does not fit";
    ASSERT_TRUE(BigToBytesBE(CBigNum(), out, 3));
    EXPECT_EQ(Hex(out, 3), "000000");
}

}  // namespace
