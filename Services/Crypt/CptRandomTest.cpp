// System random bytes (and their failure, which is fatal), the entropy pool, the legacy password
// hash against python's hashlib, the seeded shuffle and the byte utilities.
#include "Services/Crypt/Crypt.h"
#include "Services/Crypt/CptInternal.h"
#include "Services/Crypt/Testing/CryptTestSupport.h"

#include "Testing/Testing.h"

#include <algorithm>
#include <mutex>
#include <numeric>
#include <thread>

namespace {

using namespace CryptTesting;

TEST(RandomBytes, FillEveryChunkAndDifferCallToCall) {
    std::vector<u8> a(1000, 0), b(1000, 0);
    CryptRandomBytes(u32(a.size()), a.data());
    RandomBytes(b.data(), u32(b.size()));
    EXPECT_NE(a, b);
    // No stretch of 64 bytes is left untouched (the source is read in 256-byte pieces).
    for (size_t k = 0; k + 64 <= a.size(); k += 64) {
        EXPECT_FALSE(std::all_of(a.begin() + long(k), a.begin() + long(k + 64), [](u8 x) { return !x; }));
        EXPECT_FALSE(std::all_of(b.begin() + long(k), b.begin() + long(k + 64), [](u8 x) { return !x; }));
    }
    // Random bytes are XORed in: XORing the same buffer into itself's copy twice differs.
    std::vector<u8> c(32, 0xAA);
    CryptRandomBytes(32, c.data());
    EXPECT_NE(c, std::vector<u8>(32, 0xAA));
}

TEST(RandomBytesDeathTest, AFailingSourceIsFatal) {
    EXPECT_OV_DEATH(
        {
            CptSetSystemRandomFails(true);
            u8 secret[16] = {};
            CryptRandomBytes(sizeof(secret), secret);
            exit(0);  // not reached: going on with unchanged bytes would be the fault
        },
        Testing::ReportPattern(ERROR_TYPE_FATAL, ".*CryptRandomBytes.*"));
    EXPECT_OV_DEATH(
        {
            CptSetSystemRandomFails(true);
            u8 seed[20] = {};
            EntropyPoolMix(sizeof(seed), seed);
            exit(0);
        },
        Testing::ReportPattern(ERROR_TYPE_FATAL, ".*CryptRandomBytes.*"));
}

TEST(EntropyPool, SameInputGivesDifferentOutput) {
    for (u32 bytes : {0u, 1u, 4u, 20u, 33u}) {
        std::vector<u8> a(bytes, 0x11), b(bytes, 0x11);
        EntropyPoolMix(bytes, a.data());
        EntropyPoolMix(bytes, b.data());
        if (bytes >= 4) {
            EXPECT_NE(a, b) << bytes;
            EXPECT_NE(a, std::vector<u8>(bytes, 0x11)) << bytes;
        }
    }
    u8 x[4] = {}, y[4] = {};
    EntropyPoolMix32(x);
    EntropyPoolMix32(y);
    EXPECT_NE(Hex(x, 4), Hex(y, 4));
}

// Many threads mixing at once: the lock keeps the pool consistent (the ThreadSanitizer build
// checks for races), and no two draws come out alike.
TEST(EntropyPool, ConcurrentMixingIsRaceFree) {
    constexpr int THREADS = 8, DRAWS = 200;
    std::vector<std::string> results(THREADS * DRAWS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < DRAWS; ++i) {
                u8 buffer[20] = {};
                EntropyPoolMix(sizeof(buffer), buffer);
                results[size_t(t * DRAWS + i)] = Hex(buffer, 20);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    std::sort(results.begin(), results.end());
    EXPECT_EQ(std::unique(results.begin(), results.end()), results.end());
}

std::string PythonPasswordHash(const std::string& name, const std::string& password) {
    return Python(
        "import hashlib,struct\n"
        "n=bytes.fromhex('" + Hex(Bytes(name)) + "').decode('utf-8')\n"
        "p=bytes.fromhex('" + Hex(Bytes(password)) + "').decode('utf-8')\n"
        "n=''.join(c.lower() if 'A'<=c<='Z' else c for c in n)\n"
        "d=hashlib.sha1((p+n).encode('utf-16-le')).digest()\n"
        "print(b''.join(struct.pack('<I',w) for w in struct.unpack('>5I',d)).hex())");
}

std::string PasswordHash(const std::string& name, const std::string& password,
                         u32 bytes = 0xFFFFFFFF) {
    u8 digest[20];
    CryptPasswordHash(digest, name.c_str(), password.c_str(), bytes);
    return Hex(digest, 20);
}

TEST(PasswordHash, MatchesHashlibOverUtf16AndFoldsAsciiOnly) {
    const struct {
        std::string name, password;
    } cases[] = {
        {"Player@Example.com", "hunter2"},
        {"", ""},
        {"ÄÖÜ Name", "pässwörd"},
        {"名前", "パスワード"},
        {"user", "smile \xF0\x9F\x98\x80"},  // a character outside the 16-bit range
    };
    for (const auto& c : cases)
        EXPECT_EQ(PasswordHash(c.name, c.password), PythonPasswordHash(c.name, c.password))
            << c.name;
    EXPECT_EQ(PasswordHash("MiXeD@CaSe.COM", "pw"), PasswordHash("mixed@case.com", "pw"));
    EXPECT_NE(PasswordHash("Ärger", "pw"), PasswordHash("ärger", "pw")) << "non-ASCII keeps case";
    EXPECT_NE(PasswordHash("name", "PW"), PasswordHash("name", "pw")) << "the password keeps case";
    // An explicit length takes only those bytes of the password.
    EXPECT_EQ(PasswordHash("name", "secretXYZ", 6), PasswordHash("name", "secret"));
}

struct WipeLog {
    std::mutex lock;
    std::vector<std::pair<u32, bool>> wipes;  // bytes, all zero when seen
};
WipeLog* s_wipeLog = nullptr;

TEST(PasswordHash, TemporaryBuffersReadZeroAfterwards) {
    WipeLog log;
    s_wipeLog = &log;
    CptSetWipeWatch([](const void* buffer, u32 bytes) {
        const u8* p = static_cast<const u8*>(buffer);
        bool zero = std::all_of(p, p + bytes, [](u8 b) { return !b; });
        std::lock_guard<std::mutex> guard(s_wipeLog->lock);
        s_wipeLog->wipes.emplace_back(bytes, zero);
    });
    std::string password = "correct horse battery staple";
    std::string name = "Someone@Example.com";
    PasswordHash(name, password);
    CptSetWipeWatch(nullptr);
    s_wipeLog = nullptr;
    // The UTF-16 copy of password and name, its byte form and the digest words.
    u32 units = u32(password.size() + name.size());
    bool sawWide = false, sawBytes = false;
    for (const auto& [bytes, zero] : log.wipes) {
        EXPECT_TRUE(zero) << bytes;
        sawWide |= bytes == (units + 1) * 2;
        sawBytes |= bytes == units * 2 + 1;
    }
    EXPECT_TRUE(sawWide);
    EXPECT_TRUE(sawBytes);
}

TEST(Shuffle, IsAReproduciblePermutation) {
    for (u32 elementBytes : {1u, 4u, 100u}) {
        for (u32 count : {0u, 1u, 2u, 3u, 50u, 255u}) {
            auto make = [&] {
                std::vector<u8> v(size_t(count) * elementBytes);
                for (u32 i = 0; i < count; ++i)
                    for (u32 b = 0; b < elementBytes; ++b)
                        v[size_t(i) * elementBytes + b] = u8(i + b * 7);
                return v;
            };
            std::vector<u8> a = make(), b = make(), c = make();
            ArrayShuffle(1234, count, elementBytes, a.data());
            ArrayShuffle(1234, count, elementBytes, b.data());
            ArrayShuffle(99, count, elementBytes, c.data());
            EXPECT_EQ(a, b) << "same seed, same order";
            // Every element once, whole.
            std::vector<u32> seen;
            for (u32 i = 0; i < count; ++i) {
                u32 first = a[size_t(i) * elementBytes];
                for (u32 k = 1; k < elementBytes; ++k)
                    EXPECT_EQ(a[size_t(i) * elementBytes + k], u8(first + k * 7));
                seen.push_back(first);
            }
            std::sort(seen.begin(), seen.end());
            std::vector<u32> all(count);
            std::iota(all.begin(), all.end(), 0u);
            EXPECT_EQ(seen, all);
            if (count >= 50) {
                EXPECT_NE(a, make()) << "it moved something";
                EXPECT_NE(a, c) << "another seed, another order";
            }
        }
    }
}

TEST(ByteUtilities, CompareIncrementSwap) {
    const u8 x[] = {1, 2, 3, 4}, y[] = {1, 2, 3, 5};
    EXPECT_TRUE(EqualConstTime(x, x, 4));
    EXPECT_FALSE(EqualConstTime(x, y, 4));
    EXPECT_TRUE(EqualConstTime(x, y, 3));
    EXPECT_TRUE(EqualConstTime(x, y, 0));

    const struct {
        std::string before, after;
    } counters[] = {{"00000000", "01000000"}, {"ff000000", "00010000"}, {"ffff0100", "00000200"},
                    {"ffffffff", "00000000"}};
    for (const auto& c : counters) {
        std::vector<u8> v = FromHex(c.before);
        IncrementCounter(v.data(), u32(v.size()));
        EXPECT_EQ(Hex(v), c.after) << c.before;
    }

    u32 words[2] = {0x01020304, 0xAABBCCDD};
    SwapWords(2, words);
    EXPECT_EQ(words[0], 0x04030201u);
    EXPECT_EQ(words[1], 0xDDCCBBAAu);
}

}  // namespace
