// Stored-secret protection: round trips, every flipped byte and truncation refused, another
// user's key file refused, and the key file's own protection.
#include "Services/Crypt/Crypt.h"
#include "Services/Crypt/Testing/CryptTestSupport.h"

#include "Testing/Testing.h"

#include <sys/stat.h>

namespace {

using namespace CryptTesting;

class Protect : public ::testing::Test {
protected:
    Testing::CTempDir m_dir;
    Testing::CEnvVar m_xdg{"XDG_DATA_HOME", m_dir.Path().c_str()};

    std::string KeyPath() const { return m_dir.Path() + "/Ov2/Protect.key"; }

    std::vector<u8> Seal(const std::vector<u8>& data) {
        CByteArray out;
        EXPECT_TRUE(CryptProtectBytes(data.data(), u32(data.size()), &out));
        return std::vector<u8>(out.begin(), out.end());
    }
    bool Open(const std::vector<u8>& blob, std::vector<u8>* data = nullptr) {
        CByteArray out;
        bool ok = CryptUnprotectBytes(blob.data(), u32(blob.size()), &out);
        if (!ok) {
            EXPECT_EQ(out.Count(), 0u);
        }
        if (data)
            data->assign(out.begin(), out.end());
        return ok;
    }
};

TEST_F(Protect, RoundTripsAndMakesAPrivateKeyFile) {
    std::mt19937 rng(31);
    for (size_t bytes : {0u, 1u, 15u, 16u, 17u, 1000u}) {
        std::vector<u8> data = RandomVector(rng, bytes);
        std::vector<u8> blob = Seal(data);
        std::vector<u8> back;
        EXPECT_TRUE(Open(blob, &back)) << bytes;
        EXPECT_EQ(back, data);
        EXPECT_NE(Seal(data), blob) << "each blob has its own IV";
    }
    struct stat st;
    ASSERT_EQ(stat(KeyPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 64);
    ASSERT_EQ(stat((m_dir.Path() + "/Ov2").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(Protect, EveryFlippedByteAndTruncationFails) {
    std::vector<u8> data = Bytes("a stored login token");
    std::vector<u8> blob = Seal(data);
    Testing::CLogCapture log;
    for (size_t k = 0; k < blob.size(); ++k) {
        for (u8 bit : {0x01, 0x80}) {
            std::vector<u8> bad = blob;
            bad[k] ^= bit;
            EXPECT_FALSE(Open(bad)) << "byte " << k;
        }
    }
    for (size_t n = 0; n < blob.size(); ++n)
        EXPECT_FALSE(Open(std::vector<u8>(blob.begin(), blob.begin() + long(n)))) << n;
    std::vector<u8> longer = blob;
    longer.push_back(0);
    EXPECT_FALSE(Open(longer));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "CryptUnprotectData failed with error 13"));
    EXPECT_TRUE(Open(blob)) << "the original still opens";
}

TEST_F(Protect, AnotherUsersKeyFileFails) {
    std::vector<u8> blob = Seal(Bytes("secret"));
    Testing::CTempDir other;
    {
        Testing::CEnvVar otherUser("XDG_DATA_HOME", other.Path().c_str());
        EXPECT_FALSE(Open(blob));
        // That user's own blobs open for that user only.
        std::vector<u8> theirs = Seal(Bytes("theirs"));
        EXPECT_TRUE(Open(theirs));
    }
    EXPECT_TRUE(Open(blob));
    // Someone else's key file copied over ours does not open our blobs either.
    std::string copied = other.ReadFile("Ov2/Protect.key");
    ASSERT_EQ(copied.size(), 64u);
    m_dir.WriteFile("Ov2/Protect.key", copied);
    chmod(KeyPath().c_str(), 0600);
    EXPECT_FALSE(Open(blob));
}

TEST_F(Protect, KeyFileOpenToOthersOrDamagedIsRefused) {
    std::vector<u8> blob = Seal(Bytes("secret"));
    Testing::CLogCapture log;
    ASSERT_EQ(chmod(KeyPath().c_str(), 0644), 0);
    EXPECT_FALSE(Open(blob));
    CByteArray out;
    EXPECT_FALSE(CryptProtectBytes(reinterpret_cast<const u8*>("x"), 1, &out));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "open to other users"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "CryptProtectData failed with error 5"));
    ASSERT_EQ(chmod(KeyPath().c_str(), 0600), 0);
    EXPECT_TRUE(Open(blob));
    m_dir.WriteFile("Ov2/Protect.key", "short");
    chmod(KeyPath().c_str(), 0600);
    EXPECT_FALSE(Open(blob));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "damaged"));
}

}  // namespace
