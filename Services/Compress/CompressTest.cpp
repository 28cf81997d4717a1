// Services/Compress/CompressTest.cpp
#include "Services/Compress/Compress.h"

#include "Core/Platform/Log.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

std::string CorruptLine(int method) {
    return "CmpDecompress(): corrupt data, Method = " + std::to_string(method) + " ";
}

// ---- Data ------------------------------------------------------------------------------------

Bytes RandomBytes(size_t bytes, u32 seed) {
    std::mt19937 gen(seed);
    Bytes out(bytes);
    for (u8& b : out)
        b = u8(gen());
    return out;
}

// Words from a small vocabulary with punctuation: text-like, compresses well.
Bytes Text(size_t bytes, u32 seed) {
    static const char* words[] = {"the ", "archive ", "block ", "of ", "compressed ", "data ",
                                  "is ", "read ", "from ", "disk, ", "and ", "checked. ",
                                  "Every ", "entry ", "has ", "a ", "size\n"};
    std::mt19937 gen(seed);
    Bytes out;
    while (out.size() < bytes) {
        const char* w = words[gen() % (sizeof(words) / sizeof(words[0]))];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(bytes);
    return out;
}

// Records of a binary table: ids counting up, small values, floats.
Bytes Table(size_t bytes, u32 seed) {
    std::mt19937 gen(seed);
    Bytes out;
    for (u32 id = 0; out.size() < bytes; ++id) {
        u8 record[16] = {u8(id), u8(id >> 8), u8(id >> 16), 0, u8(gen() % 4), 0, 0, 0};
        const f32 value = f32(id) * 0.25f;
        std::memcpy(record + 8, &value, 4);
        record[12] = u8(gen() % 3);
        out.insert(out.end(), record, record + 16);
    }
    out.resize(bytes);
    return out;
}

// A short pattern repeated: matches at distances below 16 (the decoder's overlap copies).
Bytes Periodic(size_t bytes, u32 period) {
    Bytes out(bytes);
    for (size_t i = 0; i < bytes; ++i)
        out[i] = u8(i % period * 37 + 1);
    return out;
}

// ---- Helpers ---------------------------------------------------------------------------------

Bytes Compress(const Bytes& source, const Bytes* old = nullptr) {
    // Guard bytes past the capacity catch a write beyond it.
    Bytes out(source.size() + 64, 0xA5);
    u32 bytes = u32(source.size());
    CmpCompress(out.data(), &bytes, source.data(), u32(source.size()), old ? old->data() : nullptr,
                old ? u32(old->size()) : 0);
    for (size_t i = source.size(); i < out.size(); ++i)
        EXPECT_EQ(0xA5, out[i]) << "written past the capacity at " << i;
    EXPECT_LE(bytes, source.size());
    out.resize(bytes);
    return out;
}

// Decodes into an exactly sized heap block (so ASan sees any overrun) from an exactly sized copy.
u32 Decompress(Bytes* out, size_t outBytes, const u8* compressed, size_t compressedBytes,
               const Bytes* old = nullptr) {
    Bytes in(compressed, compressed + compressedBytes);
    out->assign(outBytes, 0);
    return CmpDecompress(out->data(), u32(outBytes), in.data(), u32(in.size()),
                         old ? old->data() : nullptr, old ? u32(old->size()) : 0);
}

u32 MethodOf(const Bytes& compressed) {
    return compressed[3] >> 4;
}

// ---- Round trips -----------------------------------------------------------------------------

struct SRoundTripCase {
    const char* name;
    Bytes data;
    // Largest compressed size as a fraction of the input; 1 = stored.
    double maxRatio;
};

TEST(CmpCompress, RoundTripsEveryKindAndSize) {
    const size_t window = CMP_WINDOW_BYTES;
    const std::vector<SRoundTripCase> cases = {
        {"empty", {}, 1},
        {"one byte", {0x42}, 1},
        {"nine zeros", Bytes(9, 0), 1},
        {"short text", Text(40, 1), 1},
        {"random 1000", RandomBytes(1000, 2), 1},
        {"random window - 1", RandomBytes(window - 1, 3), 1},
        {"random window", RandomBytes(window, 4), 1},
        {"random window + 1", RandomBytes(window + 1, 5), 1},
        {"text window - 1", Text(window - 1, 6), 0.5},
        {"text window", Text(window, 7), 0.5},
        {"text window + 1", Text(window + 1, 8), 0.5},
        {"table 3 windows + 5", Table(3 * window + 5, 9), 0.5},
        {"zeros 1 MiB", Bytes(1 << 20, 0), 0.01},
        {"period 1..15", [] {
             Bytes all;
             for (u32 p = 1; p < 16; ++p) {
                 const Bytes part = Periodic(1000 + p * 7, p);
                 all.insert(all.end(), part.begin(), part.end());
             }
             return all;
         }(), 0.1},
        {"text 6 MiB", Text(6 << 20, 10), 0.5},
        {"random 5 MiB", RandomBytes(5 << 20, 11), 1},
        {"text, random, table mixed", [] {
             Bytes all = Text(100000, 12);
             const Bytes r = RandomBytes(70000, 13), t = Table(90000, 14);
             all.insert(all.end(), r.begin(), r.end());
             all.insert(all.end(), t.begin(), t.end());
             all.insert(all.end(), all.begin(), all.begin() + 50000);
             return all;
         }(), 0.75},
    };
    for (const SRoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes compressed = Compress(c.data);
        if (c.maxRatio >= 1) {
            EXPECT_EQ(c.data, compressed) << "expected stored";
        } else {
            EXPECT_LE(double(compressed.size()), c.maxRatio * double(c.data.size()));
            EXPECT_EQ(CMP_METHOD_DICTIONARY, MethodOf(compressed));
        }
        Bytes back;
        ASSERT_EQ(1u, Decompress(&back, c.data.size(), compressed.data(), compressed.size()));
        EXPECT_TRUE(back == c.data);
    }
}

// A repeat exactly at the window's reach is found; one byte further it is out of reach.
TEST(CmpCompress, MatchesReachBackExactlyTheWindow) {
    for (size_t distance : {size_t(CMP_WINDOW_BYTES - 1), size_t(CMP_WINDOW_BYTES)}) {
        SCOPED_TRACE(distance);
        Bytes data = RandomBytes(distance, 21);
        data.insert(data.end(), data.begin(), data.begin() + 8192);
        const Bytes compressed = Compress(data);
        if (distance < CMP_WINDOW_BYTES) {
            EXPECT_LT(compressed.size(), data.size() - 8000);
        } else {
            EXPECT_EQ(data.size(), compressed.size());
        }
        Bytes back;
        ASSERT_EQ(1u, Decompress(&back, data.size(), compressed.data(), compressed.size()));
        EXPECT_TRUE(back == data);
    }
}

// ---- Delta coder -----------------------------------------------------------------------------

TEST(CmpCompress, DeltaOfASmallEditOfALargeFileIsSmall) {
    const Bytes old = RandomBytes(4 << 20, 31);
    Bytes edited = old;
    // Ten bytes inserted, a hundred overwritten, a block removed.
    const Bytes inserted = RandomBytes(10, 32);
    edited.insert(edited.begin() + (1 << 20), inserted.begin(), inserted.end());
    std::memset(edited.data() + (3 << 20), 0x77, 100);
    edited.erase(edited.begin() + 3500000, edited.begin() + 3600000);

    const Bytes delta = Compress(edited, &old);
    EXPECT_EQ(CMP_METHOD_DELTA, MethodOf(delta));
    EXPECT_LT(delta.size(), 200u);
    Bytes back;
    ASSERT_EQ(1u, Decompress(&back, edited.size(), delta.data(), delta.size(), &old));
    EXPECT_TRUE(back == edited);
    // Without an old version the same random data does not shrink at all.
    EXPECT_EQ(edited.size(), Compress(edited).size());

    // Against a missing or different old version it fails instead of giving wrong bytes.
    Testing::CLogCapture log;
    Bytes other = old;
    other[2 << 20] ^= 1;
    EXPECT_EQ(0u, Decompress(&back, edited.size(), delta.data(), delta.size(), nullptr));
    EXPECT_EQ(0u, Decompress(&back, edited.size(), delta.data(), delta.size(), &other));
    EXPECT_EQ(std::vector<std::string>(2, CorruptLine(1)), log.TakeUtf8(LOG_ERROR));
}

// The delta coder holds the old and new data in one block: past 1 GiB together the block is made
// by the dictionary coder, which decodes without the old data, and the log says so. The old data
// is a sparse mapping: it is never read.
TEST(CmpCompress, OldDataPastTheDeltaLimitFallsBackToTheDictionaryCoderAndSaysSo) {
    const u32 oldBytes = CMP_MAX_DELTA_TOTAL - 1000;
    void* oldData = mmap(nullptr, oldBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                         -1, 0);
    if (oldData == MAP_FAILED)
        GTEST_SKIP() << "no room for a sparse mapping";
    const Bytes text = Text(5000, 41);
    for (u32 newBytes : {1001u, 5000u}) {
        SCOPED_TRACE(newBytes);
        const Bytes source(text.begin(), text.begin() + newBytes);
        Testing::CLogCapture log;
        Bytes out(source.size());
        u32 outBytes = u32(out.size());
        CmpCompress(out.data(), &outBytes, source.data(), u32(source.size()), oldData, oldBytes);
        out.resize(outBytes);
        ASSERT_LT(out.size(), source.size());
        const std::vector<std::string> lines = log.TakeUtf8();
        EXPECT_EQ(CMP_METHOD_DICTIONARY, MethodOf(out));
        EXPECT_EQ(lines, std::vector<std::string>{
                             "CmpCompress(): old and new data of " + std::to_string(oldBytes) +
                             " and " + std::to_string(newBytes) +
                             " bytes pass 1073741824; coded without the old data"});
        Bytes back;
        ASSERT_EQ(1u, Decompress(&back, source.size(), out.data(), out.size(), nullptr));
        EXPECT_TRUE(back == source);
    }
    munmap(oldData, oldBytes);
}

// Matches that start in the old data and run on into the new, and small new data against a
// large old version (distances far beyond the dictionary window).
TEST(CmpCompress, DeltaMatchesCrossIntoTheOutput) {
    const Bytes old = RandomBytes(200000, 41);
    struct SCase {
        const char* name;
        Bytes data;
    };
    Bytes tail3(old.end() - 100, old.end());
    tail3.insert(tail3.end(), tail3.begin(), tail3.end());
    tail3.insert(tail3.end(), tail3.begin(), tail3.begin() + 100);
    Bytes headAndTail(old.begin(), old.begin() + 5000);
    headAndTail.insert(headAndTail.end(), old.end() - 5000, old.end());
    const SCase cases[] = {
        {"old tail three times", tail3},
        {"head then tail", headAndTail},
        {"new text with old pieces", [&] {
             Bytes t = Text(30000, 42);
             t.insert(t.begin() + 1000, old.begin() + 777, old.begin() + 2777);
             return t;
         }()},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes delta = Compress(c.data, &old);
        EXPECT_EQ(CMP_METHOD_DELTA, MethodOf(delta));
        EXPECT_LT(delta.size(), c.data.size() / 2);
        Bytes back;
        ASSERT_EQ(1u, Decompress(&back, c.data.size(), delta.data(), delta.size(), &old));
        EXPECT_TRUE(back == c.data);
    }
}

// ---- Corrupt data ----------------------------------------------------------------------------

struct SStream {
    const char* name;
    Bytes data;
    Bytes compressed;
    const Bytes* old;
};

std::vector<SStream> Streams(const Bytes& old) {
    std::vector<SStream> streams;
    Bytes mixed = Text(3000, 51);
    const Bytes periodic = Periodic(500, 5), random = RandomBytes(300, 52), table = Table(1500, 53);
    mixed.insert(mixed.end(), periodic.begin(), periodic.end());
    mixed.insert(mixed.end(), random.begin(), random.end());
    mixed.insert(mixed.end(), table.begin(), table.end());
    streams.push_back({"dictionary", mixed, Compress(mixed), nullptr});
    Bytes edited = old;
    edited.insert(edited.begin() + 700, mixed.begin(), mixed.begin() + 200);
    streams.push_back({"delta", edited, Compress(edited, &old), &old});
    return streams;
}

TEST(CmpDecompress, EveryTruncationFails) {
    const Bytes old = RandomBytes(5000, 50);
    for (const SStream& s : Streams(old)) {
        SCOPED_TRACE(s.name);
        ASSERT_LT(s.compressed.size(), s.data.size());
        const int method = MethodOf(s.compressed);
        Testing::CLogCapture log;
        Bytes out;
        for (size_t length = 0; length < s.compressed.size(); ++length) {
            ASSERT_EQ(0u, Decompress(&out, s.data.size(), s.compressed.data(), length, s.old))
                << length;
            const std::vector<std::string> lines = log.TakeUtf8(LOG_ERROR);
            ASSERT_EQ(1u, lines.size());
            // Fewer than four bytes carry no method.
            EXPECT_EQ(CorruptLine(length < 4 ? 0 : method), lines[0]) << length;
        }
    }
}

// Every single bit flip, and many random multi-byte corruptions: the result is either a failure
// with the log line or, where the damage happens to decode to the same bytes, the right output.
TEST(CmpDecompress, BitFlipsFailCleanly) {
    const Bytes old = RandomBytes(5000, 60);
    std::mt19937 gen(61);
    for (const SStream& s : Streams(old)) {
        SCOPED_TRACE(s.name);
        Testing::CLogCapture log;
        Bytes out;
        size_t failed = 0, tried = 0;
        auto check = [&](const Bytes& damaged) {
            ++tried;
            if (Decompress(&out, s.data.size(), damaged.data(), damaged.size(), s.old)) {
                EXPECT_TRUE(out == s.data) << "corrupt data decoded as success";
                EXPECT_TRUE(log.TakeUtf8(LOG_ERROR).empty());
                return;
            }
            ++failed;
            const std::vector<std::string> lines = log.TakeUtf8(LOG_ERROR);
            ASSERT_EQ(1u, lines.size());
            EXPECT_EQ(0u, lines[0].find("CmpDecompress(): corrupt data, Method = "));
        };
        for (size_t bit = 0; bit < s.compressed.size() * 8; ++bit) {
            Bytes damaged = s.compressed;
            damaged[bit / 8] ^= u8(1 << (bit % 8));
            check(damaged);
        }
        for (int round = 0; round < 20000; ++round) {
            Bytes damaged = s.compressed;
            for (int n = 1 + gen() % 4; n; --n)
                damaged[CMP_HEADER_BYTES + gen() % (damaged.size() - CMP_HEADER_BYTES)] = u8(gen());
            check(damaged);
        }
        EXPECT_GT(failed, tried * 9 / 10);
    }
}

TEST(CmpDecompress, OtherMethodsAndBadHeadersFail) {
    const Bytes data = Text(5000, 70);
    const Bytes compressed = Compress(data);
    ASSERT_EQ(CMP_METHOD_DICTIONARY, MethodOf(compressed));
    Testing::CLogCapture log;
    Bytes out;
    for (u32 method = 2; method < 16; ++method) {
        Bytes bad = compressed;
        bad[3] = u8((bad[3] & 0x0F) | (method << 4));
        EXPECT_EQ(0u, Decompress(&out, data.size(), bad.data(), bad.size()));
        EXPECT_EQ(std::vector<std::string>{CorruptLine(int(method))}, log.TakeUtf8(LOG_ERROR));
    }
    // The header's size must be the output size; a delta block without the old data it names.
    EXPECT_EQ(0u, Decompress(&out, data.size() + 1, compressed.data(), compressed.size()));
    EXPECT_EQ(0u, Decompress(&out, data.size() - 1, compressed.data(), compressed.size()));
    EXPECT_EQ(std::vector<std::string>(2, CorruptLine(0)), log.TakeUtf8(LOG_ERROR));
}

TEST(CmpDecompress, EqualSizesCopyAndLargerInputAsserts) {
    const Bytes data = RandomBytes(100, 80);
    Bytes out;
    EXPECT_EQ(1u, Decompress(&out, data.size(), data.data(), data.size()));
    EXPECT_TRUE(out == data);
    EXPECT_EQ(1u, Decompress(&out, 0, data.data(), 0));
    u8 small[10];
    EXPECT_ASSERT(CmpDecompress(small, 10, data.data(), 11, nullptr, 0),
                  "compressedBytes <= outputBytes");
    u32 capacity = 99;
    EXPECT_ASSERT(CmpCompress(small, &capacity, data.data(), 100, nullptr, 0, 0),
                  "*outputBytes >= sourceBytes");
}

}  // namespace
