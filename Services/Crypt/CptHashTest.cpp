// SHA-1 and SHA-256 against the published vectors and libcrypto, through the processor's SHA
// instructions and through the portable block functions.
#include "Services/Crypt/Crypt.h"
#include "Services/Crypt/CptInternal.h"
#include "Services/Crypt/Testing/CryptTestSupport.h"

#include "Testing/Testing.h"

#include <openssl/evp.h>

namespace {

using namespace CryptTesting;

std::string EvpHex(const EVP_MD* md, const std::vector<u8>& data) {
    u8 out[64];
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
    return Hex(out, len);
}

std::string OursSha1(const std::vector<u8>& data) {
    CHashSha1 h;
    h.Update(data.data(), u32(data.size()));
    return Hex(h.GetDigest(), 20);
}

std::string OursSha256(const std::vector<u8>& data) {
    CHashSha256 h;
    h.Update(data.data(), u32(data.size()));
    return Hex(h.GetDigest(), 32);
}

// Both block paths: the processor's instructions (where present) and the portable one.
class HashPaths : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam() && !CptCpuHasShaNi())
            GTEST_SKIP() << "no SHA instructions on this processor";
        CptShaUseHardware(GetParam());
    }
    void TearDown() override { CptShaUseHardware(true); }
};

TEST_P(HashPaths, PublishedVectors) {
    const std::string million(1000000, 'a');
    const struct {
        std::string message, sha1, sha256;
    } cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OursSha1(Bytes(c.message)), c.sha1) << c.message.size();
        EXPECT_EQ(OursSha256(Bytes(c.message)), c.sha256) << c.message.size();
    }
}

// Lengths around the padding boundaries (55, 56, 64 bytes and their multiples), fed whole and in
// random pieces, against libcrypto.
TEST_P(HashPaths, RandomLengthsAgainstLibcrypto) {
    std::mt19937 rng(11);
    std::vector<u32> lengths;
    for (u32 base : {0u, 55u, 56u, 64u, 119u, 120u, 128u, 183u, 184u, 192u})
        for (int d = -2; d <= 2; ++d)
            if (int(base) + d >= 0)
                lengths.push_back(u32(int(base) + d));
    for (int i = 0; i < 40; ++i)
        lengths.push_back(rng() % 5000);
    for (u32 len : lengths) {
        std::vector<u8> data = RandomVector(rng, len);
        EXPECT_EQ(OursSha1(data), EvpHex(EVP_sha1(), data)) << len;
        EXPECT_EQ(OursSha256(data), EvpHex(EVP_sha256(), data)) << len;
        CHashSha1 h1;
        CHashSha256 h256;
        size_t pos = 0;
        while (pos < data.size()) {
            size_t n = std::min<size_t>(data.size() - pos, rng() % 150);
            h1.Update(data.data() + pos, u32(n));
            h256.Update(data.data() + pos, u32(n));
            pos += n;
        }
        EXPECT_EQ(Hex(h1.GetDigest(), 20), EvpHex(EVP_sha1(), data)) << "pieces " << len;
        EXPECT_EQ(Hex(h256.GetDigest(), 32), EvpHex(EVP_sha256(), data)) << "pieces " << len;
    }
}

INSTANTIATE_TEST_SUITE_P(Crypt, HashPaths, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Hardware" : "Portable"; });

TEST(Hash, ShaHashStoresWordsLittleEndian) {
    u32 words[5];
    ShaHash(words, 3, reinterpret_cast<const u8*>("abc"));
    EXPECT_EQ(Hex(reinterpret_cast<const u8*>(words), 20),
              "363e99a96a81064771253eba6cc250789dd8d09c");  // a9993e36... reversed per word
    // Random lengths against python's hashlib with each 4-byte group reversed.
    std::mt19937 rng(12);
    for (u32 len : {0u, 1u, 55u, 56u, 64u, 1000u}) {
        std::vector<u8> data = RandomVector(rng, len);
        ShaHash(words, len, data.data());
        std::string expect = Python(
            "import hashlib,struct;d=hashlib.sha1(bytes.fromhex('" + Hex(data) +
            "')).digest();print(b''.join(struct.pack('<I',w) for w in struct.unpack('>5I',d)).hex())");
        EXPECT_EQ(Hex(reinterpret_cast<const u8*>(words), 20), expect) << len;
    }
}

TEST(Hash, SeparateStateStepsMatchObject) {
    std::mt19937 rng(13);
    std::vector<u8> data = RandomVector(rng, 300);
    ShaContext context;
    u32 state[5];
    ShaInit(&context, state);
    ShaUpdate(&context, state, data.data(), 100);
    ShaUpdate(&context, state, data.data() + 100, 200);
    ShaFinal(&context, state);
    u8 bytes[20];
    for (u32 k = 0; k < 5; ++k)
        for (u32 b = 0; b < 4; ++b)
            bytes[4 * k + b] = u8(state[k] >> (24 - 8 * b));
    EXPECT_EQ(Hex(bytes, 20), OursSha1(data));

    EXPECT_ASSERT(ShaUpdate(&context, state, nullptr, 5), "buffer || !bytes");
    EXPECT_ASSERT(ShaInit(nullptr, state), "shsInfo");
    EXPECT_ASSERT(ShaFinal(&context, nullptr), "digest");
}

TEST(Hash, DigestTwiceThenUpdateAssertsAndResetStartsOver) {
    CHashSha256 h256;
    h256.Update(reinterpret_cast<const u8*>("abc"), 3);
    std::string first = Hex(h256.GetDigest(), 32);
    EXPECT_EQ(Hex(h256.GetDigest(), 32), first);
    EXPECT_ASSERT(h256.Update(reinterpret_cast<const u8*>("d"), 1), "!m_complete");
    EXPECT_EQ(Hex(h256.GetDigest(), 32), first) << "the refused update changed nothing";
    h256.Reset();
    h256.Update(reinterpret_cast<const u8*>("abc"), 3);
    EXPECT_EQ(Hex(h256.GetDigest(), 32), first);

    CHashSha1* h1 = CHashSha1Create();
    h1->Update(reinterpret_cast<const u8*>("abc"), 3);
    std::string sha1 = Hex(h1->GetDigest(), 20);
    EXPECT_EQ(Hex(h1->GetDigest(), 20), sha1);
    EXPECT_ASSERT(h1->Update(reinterpret_cast<const u8*>("d"), 1), "!m_complete");
    delete h1;
}

TEST(Hash, Sha256OneShotAndPieces) {
    u8 whole[32], pieces[32];
    Sha256Hash(whole, 3, reinterpret_cast<const u8*>("abc"));
    const u8* parts[] = {reinterpret_cast<const u8*>("ab"), reinterpret_cast<const u8*>("c")};
    const u32 lengths[] = {2, 1};
    Sha256HashPieces(pieces, 2, lengths, parts);
    EXPECT_EQ(Hex(pieces, 32), Hex(whole, 32));
    EXPECT_EQ(Hex(whole, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // Many pieces, some empty, crossing block edges.
    std::mt19937 rng(14);
    std::vector<u8> data = RandomVector(rng, 700);
    std::vector<const u8*> ptrs;
    std::vector<u32> lens;
    size_t pos = 0;
    while (pos < data.size()) {
        u32 n = u32(std::min<size_t>(data.size() - pos, rng() % 90));
        ptrs.push_back(data.data() + pos);
        lens.push_back(n);
        pos += n;
    }
    Sha256HashPieces(pieces, u32(ptrs.size()), lens.data(), ptrs.data());
    EXPECT_EQ(Hex(pieces, 32), EvpHex(EVP_sha256(), data));
    Sha256HashPieces(pieces, 0, nullptr, nullptr);
    EXPECT_EQ(Hex(pieces, 32), EvpHex(EVP_sha256(), {}));
}

}  // namespace
