// Services/AssetPatcher/ApAnalyzeTest.cpp
// The corruption analyser's steps on fixed input: the log reader, the good copy, the report rows.
#include "Services/AssetPatcher/ApAnalyze.h"

#include "Services/Archive3/Archive.h"
#include "Services/Compress/Compress.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A record as the archive writes it.
std::string LogRecord(u32 reason, u32 fileId, u32 total, u32 blockOffset, u32 blockBytes,
                      const char* xid) {
    char text[512];
    std::snprintf(text, sizeof(text),
                  "Reason: %d\r\nFileId: 0x%08x (%u)\r\nTotalBytes: %u\r\nBlockOffset: %u\r\n"
                  "BlockBytes: %u\r\nDecodeOffset: %u\r\nDecodeBytes: %u\r\nReadOffset: %u\r\n"
                  "ReadLength: %u\r\nXid: 2-0x%s\r\n\r\n",
                  int(reason), fileId, fileId, total, blockOffset, blockBytes, 0u, blockBytes - 4,
                  0u, 100u, xid);
    return text;
}

std::vector<ApCorruptRecord> Parse(const std::string& text) {
    std::vector<ApCorruptRecord> records;
    ApParseCorruptLog(text.data(), u32(text.size()), &records);
    return records;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "a line without CR LF";
    return lines;
}

size_t Count(const std::vector<std::string>& lines, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& l : lines)
        n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
}

TEST(ApCorruptLog, RecordsAsTheArchiveWritesThem) {
    const std::string text = LogRecord(1, 0x0F00ABCD, 5000, 65536, 65536, "0badf00d") +
                             LogRecord(2, 0x10, 12, 12, 12, "DEADBEEF");
    const auto records = Parse(text);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].reason, 1u);
    EXPECT_EQ(records[0].loggedFileId, 0x0F00ABCDu);
    EXPECT_EQ(records[0].totalBytes, 5000u);
    EXPECT_EQ(records[0].blockOffset, 65536u);
    EXPECT_EQ(records[0].blockBytes, 65536u);
    EXPECT_EQ(records[0].decodeBytes, 65532u);
    EXPECT_EQ(Testing::Utf8(records[0].xid), "0badf00d");
    EXPECT_EQ(records[1].reason, 2u);
    EXPECT_EQ(records[1].loggedFileId, 0x10u);
    EXPECT_EQ(Testing::Utf8(records[1].xid), "DEADBEEF");
    // Plain LF ends read the same.
    std::string lf = text;
    for (size_t at; (at = lf.find('\r')) != std::string::npos;)
        lf.erase(at, 1);
    EXPECT_EQ(Parse(lf).size(), 2u);
}

TEST(ApCorruptLog, BadRecordsAreDroppedAndReadingResumes) {
    const std::string good = LogRecord(1, 0x20, 10, 10, 10, "00000001");
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    struct Case {
        const char* name;
        std::string bad;
    } cases[] = {
        {"a field out of order", replace("TotalBytes", "BlockOffset")},
        {"a field name with a suffix", replace("BlockBytes:", "BlockBytesX:")},
        {"a number without digits", replace("TotalBytes: 10", "TotalBytes: x")},
        {"a number over 32 bits", replace("BlockOffset: 10", "BlockOffset: 4294967296")},
        {"a hexadecimal id over 32 bits", replace("0x00000020", "0x100000000")},
        {"a negative reason", replace("Reason: 1", "Reason: -1")},
        {"a short xid", replace("00000001", "0000001")},
        {"a long xid", replace("00000001", "000000012")},
        {"a xid that is not hexadecimal", replace("00000001", "../../x1")},
        {"no xid line", replace("Xid: 2-0x", "Xid: 3-0x")},
        {"a cut record", good.substr(0, good.find("DecodeOffset"))},
    };
    const std::string after = LogRecord(3, 0x30, 30, 30, 30, "00000003");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto records = Parse(good + c.bad + after);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].loggedFileId, 0x20u);
        EXPECT_EQ(records[1].loggedFileId, 0x30u);
        EXPECT_EQ(Testing::Utf8(records[1].xid), "00000003");
    }
    // The largest values still fit; text before the first record is passed over.
    const auto edge = Parse("noise\r\n:\r\n" + replace("BlockOffset: 10", "BlockOffset: 4294967295"));
    ASSERT_EQ(edge.size(), 1u);
    EXPECT_EQ(edge[0].blockOffset, 0xFFFFFFFFu);
    EXPECT_TRUE(Parse("").empty());
}

TEST(ApGoodCopy, StoredFormOfPlainAndCompressedBodies) {
    // A compressed body gets the header; the image is what the archive's own writer makes.
    std::string plain(200000, 'p');
    for (size_t i = 0; i < plain.size(); i += 7)
        plain[i] = char(i);
    std::vector<u8> packed(plain.size());
    u32 n = u32(packed.size());
    CmpCompress(packed.data(), &n, plain.data(), u32(plain.size()), nullptr, 0);
    ASSERT_LT(n, plain.size());
    std::vector<u8> image;
    ASSERT_TRUE(ApMakeGoodCopy(packed.data(), n, u32(plain.size()), &image));
    ASSERT_GE(image.size(), 12u);
    EXPECT_EQ(image[0] | image[1] << 8 | image[2] << 16 | u32(image[3]) << 24, ARCHIVE_STORED_MAGIC);
    // Blocks of 65,532 bytes, each followed by its Crc32c.
    const u32 first = std::min<u32>(u32(image.size()) - 4, ARCHIVE_BLOCK_DATA_BYTES);
    const u32 crc = image[first] | image[first + 1] << 8 | image[first + 2] << 16 |
                    u32(image[first + 3]) << 24;
    EXPECT_EQ(crc, Crc32c(0, image.data(), first));
    // A plain body is stored as it stands.
    ASSERT_TRUE(ApMakeGoodCopy(reinterpret_cast<const u8*>("abc"), 3, 3, &image));
    EXPECT_EQ(image.size(), 7u);
    EXPECT_EQ(std::string(image.begin(), image.begin() + 3), "abc");
    // A body longer than the file cannot be it.
    EXPECT_FALSE(ApMakeGoodCopy(reinterpret_cast<const u8*>("abcd"), 4, 3, &image));
    EXPECT_TRUE(image.empty());
}

TEST(ApCompare, OneFlippedBitAndTheHexLayout) {
    std::vector<u8> good(40);
    for (u32 i = 0; i < good.size(); ++i)
        good[i] = u8(i);
    std::vector<u8> dump(good.begin() + 8, good.end());  // the block starts at 8
    dump[16 + 5] ^= 0x10;                                 // second row, sixth byte
    ApCorruptRecord r;
    r.blockOffset = 8 + 32;
    r.blockBytes = 32;
    CApAnalysisText text;
    ApCompareBlock(r, dump.data(), u32(dump.size()), good.data(), u32(good.size()), 16, &text);
    const auto lines = Lines(text.Text());
    const std::vector<std::string> expected = {
        "Found corruption [0x00000010]",
        "Original:    1b1a1918 1f1e1d1c 23222120 27262524 ",
        "Corrupted:   1b1a1918 1f1e0d1c 23222120 27262524 ",
        "Difference:  00000000 00001000 00000000 00000000 ",
        "",
        "Found 1 flipped bit across 1 corrupted byte (out of 32 bytes)",
        "",
    };
    EXPECT_EQ(lines, expected);

    // A short last row: whole words, then single bytes.
    CApAnalysisText hex;
    const u8 seven[7] = {1, 2, 3, 4, 5, 6, 7};
    hex.HexLine("L:", seven, 7);
    EXPECT_EQ(hex.Text(), "L:  04030201 050607\r\n");
}

TEST(ApCompare, RowLimitAndTotals) {
    // Seventeen differing rows, two bits in each: sixteen shown, the notice once, all counted.
    std::vector<u8> good(17 * 16, 0);
    std::vector<u8> dump = good;
    for (u32 row = 0; row < 17; ++row)
        dump[row * 16] = 0x03;
    ApCorruptRecord r;
    r.blockOffset = r.blockBytes = u32(good.size());
    CApAnalysisText limited;
    ApCompareBlock(r, dump.data(), u32(dump.size()), good.data(), u32(good.size()), 16, &limited);
    auto lines = Lines(limited.Text());
    EXPECT_EQ(Count(lines, "Found corruption ["), 16u);
    EXPECT_EQ(Count(lines, "To keep log-sizes low, only the first 16 rows are shown"), 1u);
    EXPECT_EQ(Count(lines, "Run with -full to bypass this restriction (may be a lot!)"), 1u);
    EXPECT_EQ(Count(lines, "The totals listed below do cover the entire block"), 1u);
    EXPECT_EQ(Count(lines, "Found 34 flipped bits across 17 corrupted bytes (out of 272 bytes)"), 1u);
    CApAnalysisText full;
    ApCompareBlock(r, dump.data(), u32(dump.size()), good.data(), u32(good.size()), 0, &full);
    lines = Lines(full.Text());
    EXPECT_EQ(Count(lines, "Found corruption ["), 17u);
    EXPECT_EQ(Count(lines, "To keep log-sizes low"), 0u);
}

TEST(ApCompare, BoundedByTheDumpAndTheGoodCopy) {
    std::vector<u8> good(64, 0);
    std::vector<u8> dump(64, 0xFF);
    ApCorruptRecord r;
    r.blockOffset = 64;
    r.blockBytes = 64;
    struct Case {
        const char* name;
        u32 dumpBytes, goodBytes, blockOffset, blockBytes;
        const char* totals;
    } cases[] = {
        {"dump shorter than the block", 20, 64, 64, 64,
         "Found 160 flipped bits across 20 corrupted bytes (out of 20 bytes)"},
        {"good copy shorter than the block", 64, 24, 64, 64,
         "Found 192 flipped bits across 24 corrupted bytes (out of 64 bytes)"},
        {"block beyond the good copy", 64, 64, 0xFFFFFFF0, 16,
         "Found 0 flipped bits across 0 corrupted bytes (out of 64 bytes)"},
        {"block bytes past its end offset", 8, 64, 4, 0xFFFFFFFF,
         "Found 64 flipped bits across 8 corrupted bytes (out of 8 bytes)"},
        {"empty dump", 0, 64, 64, 64, "Found 0 flipped bits across 0 corrupted bytes (out of 0 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r.blockOffset = c.blockOffset;
        r.blockBytes = c.blockBytes;
        // Exact-size copies, so a read past either end is caught by the sanitizer.
        std::vector<u8> d(dump.begin(), dump.begin() + c.dumpBytes);
        std::vector<u8> g(good.begin(), good.begin() + c.goodBytes);
        CApAnalysisText text;
        ApCompareBlock(r, d.data(), c.dumpBytes, g.data(), c.goodBytes, 0, &text);
        EXPECT_EQ(Count(Lines(text.Text()), c.totals), 1u);
    }
}

}  // namespace
