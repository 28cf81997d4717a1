#include "Services/Time/Iso8601.h"

#include "Core/Platform/Time.h"
#include "Testing/Testing.h"

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr u64 E = TIME_FILETIME_2001;  // 2001-01-01T00:00:00Z
constexpr u64 HOUR = 3600 * TIME_FILETIME_PER_SECOND;

struct ParseCase {
    const char* text;
    u64 fileTime;  // 0: the read fails
    u32 used;      // characters taken on success
};

const ParseCase kParseCases[] = {
    // The accepted spellings of one instant.
    {"2001-01-01T00:00:00Z", E, 20},
    {"2001-01-01 00:00:00", E, 19},
    {"2001-01-01t00:00:00z", E, 20},
    {"2001-01-01", E, 10},
    {"2001-01-01T01:00:00+01:00", E, 25},
    {"2000-12-31T23:00:00-01:00", E, 25},
    {"2001-01-01T05:30:00+05:30", E, 25},
    // Fractions: scaled up below seven digits, cut beyond.
    {"2001-01-01T00:00:00.5Z", E + 5000000, 22},
    {"2001-01-01T00:00:00.123456789", E + 1234567, 29},
    {"2001-01-01T00:00:00.0000001Z", E + 1, 28},
    {"2001-01-01T00:00:00.9999999999Z", E + 9999999, 31},
    {"2001-01-01T00:00:00.12345678901234567890+00:00", E + 1234567, 46},
    {"2001-01-01T00:00:00.25-02:00", E + 2500000 + 2 * HOUR, 28},
    // The read stops after the zone; what follows is the caller's.
    {"2001-01-01T00:00:00Z and more", E, 20},
    {"2004-02-29T12:00:00Z", 127224864000000000ull + 12 * HOUR, 20},
    // Failures.
    {"2001-1-01", 0, 0},
    {"2001-01-1", 0, 0},
    {"2001-01-01X00:00:00", 0, 0},
    {"2001-01-01T00:00:00Q", 0, 0},
    {"2001-01-01T00:00:00 ", 0, 0},
    {"12:00:00", 0, 0},
    {"2001-02-30", 0, 0},
    {"2001-02-29T00:00:00Z", 0, 0},
    {"2001-13-01", 0, 0},
    {"2001-01-01T24:00:00Z", 0, 0},
    {"2001-01-01T00:60:00Z", 0, 0},
    {"2001-01-01T00:00:60Z", 0, 0},
    {"2001-01-01T00:00", 0, 0},
    {"2001-01-01T", 0, 0},
    {"2001-01-01T00:00:00.Z", 0, 0},
    {"2001-01-01T00:00:00+24:00", 0, 0},
    {"2001-01-01T00:00:00+01:60", 0, 0},
    {"2001-01-01T00:00:00+1:00", 0, 0},
    {"2001-01-01T00:00:00+01:0", 0, 0},
    {"2001-01-01T00:00:00+0100", 0, 0},
    {"1600-12-31T23:00:00Z", 0, 0},
    {"1601-01-01T00:00:00+00:01", 0, 0},  // before the first FILETIME
    {"", 0, 0},
    {"2001", 0, 0},
    {"2001-", 0, 0},
};

TEST(Iso8601, ParsesEveryRowNarrowAndWide) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.text);
        const char* end = reinterpret_cast<const char*>(1);
        EXPECT_EQ(TimeParseIso8601(c.text, &end), c.fileTime);
        EXPECT_EQ(end, c.text + c.used);
        EXPECT_EQ(TimeParseIso8601(c.text), c.fileTime);

        std::u16string wide(c.text, c.text + strlen(c.text));
        const wchar* wend = nullptr;
        EXPECT_EQ(TimeParseIso8601(wide.c_str(), &wend), c.fileTime);
        EXPECT_EQ(wend, wide.c_str() + c.used);
    }
    const char* end = reinterpret_cast<const char*>(1);
    EXPECT_EQ(TimeParseIso8601(static_cast<const char*>(nullptr), &end), 0u);
    EXPECT_EQ(end, nullptr);
}

TEST(Iso8601, NeverReadsPastTheEndOfTheText) {
    // Every prefix of a full text, in a block of exactly its size, so that ASan sees any read
    // past the terminator.
    const std::string full = "2001-01-01T01:02:03.4567+05:30";
    for (size_t n = 0; n <= full.size(); ++n) {
        std::vector<char> block(full.begin(), full.begin() + n);
        block.push_back(0);
        const u64 ft = TimeParseIso8601(block.data());
        const bool complete = n == 10 || n == 19 || (n >= 21 && n <= 24) || n == full.size();
        EXPECT_EQ(ft != 0, complete) << block.data();
    }
}

struct FormatCase {
    u64 fileTime;
    u32 digits;
    i32 zone;
    const char* text;
};

const FormatCase kFormatCases[] = {
    {E, 7, 60, "2001-01-01T01:00:00.0000000+01:00"},
    {E, 3, -90, "2000-12-31T22:30:00.000-01:30"},
    {E, 0, 0, "2001-01-01T00:00:00Z"},
    {E + 1234567, 7, 0, "2001-01-01T00:00:00.1234567Z"},
    {E + 1234567, 9, 0, "2001-01-01T00:00:00.1234567Z"},
    {E + 1234567, 2, 0, "2001-01-01T00:00:00.12Z"},
    {E + 1234567, 0, 0, "2001-01-01T00:00:00Z"},
    {E + 999, 1, 5, "2001-01-01T00:05:00.0+00:05"},
    {E, 0, -(23 * 60 + 59), "2000-12-31T00:01:00-23:59"},
    // Local times outside the four-digit years are clamped.
    {0, 0, -60, "1601-01-01T00:00:00-01:00"},
    {~0ull, 7, 60, "9999-12-31T23:59:59.9999999+01:00"},
};

TEST(Iso8601, FormatsEveryRowWithItsLengthByte) {
    for (const FormatCase& c : kFormatCases) {
        SCOPED_TRACE(c.text);
        IsoTimeText text(c.fileTime, c.digits, c.zone);
        EXPECT_STREQ(text.Str(), c.text);
        const u32 length = u32(strlen(c.text));
        EXPECT_EQ(text.Length(), length);
        const char* raw = text.Str();
        EXPECT_EQ(u8(raw[IsoTimeText::BYTES - 1]), 33 - length);
        EXPECT_EQ(raw[length], 0);
    }
}

TEST(Iso8601, ZoneBeyondADayAssertsAndIsClamped) {
    EXPECT_ASSERT(IsoTimeText(E, 0, 24 * 60),
                  "zoneMinutes >= -MAX_ZONE_MINUTES && zoneMinutes <= MAX_ZONE_MINUTES");
    std::string clamped;
    EXPECT_ASSERT_RETURNS(clamped = IsoTimeText(E, 0, -100000).Str(),
                          "zoneMinutes >= -MAX_ZONE_MINUTES && zoneMinutes <= MAX_ZONE_MINUTES");
    EXPECT_EQ(clamped, "2000-12-31T00:01:00-23:59");
}

// The text of a FILETIME in a zone with n fraction digits, by python's datetime.
const char* const kFormatOracle = R"(
import sys, datetime
base = datetime.datetime(1601, 1, 1)
for line in sys.stdin:
    ft, n, zone = map(int, line.split())
    local = ft + zone * 600000000
    dt = base + datetime.timedelta(seconds=local // 10**7)
    text = dt.strftime('%Y-%m-%dT%H:%M:%S')
    if n:
        text += '.' + str(local % 10**7).zfill(7)[:n]
    if zone:
        text += ('+' if zone > 0 else '-') + '%02d:%02d' % divmod(abs(zone), 60)
    else:
        text += 'Z'
    print(text)
)";

TEST(Iso8601, FormatAndParseAgreeWithPythonAndRoundTrip) {
    struct Sample {
        u64 fileTime;
        u32 digits;
        i32 zone;
    };
    std::vector<Sample> samples;
    std::mt19937_64 random(8601);
    // 1700 to 9900, away from the clamped ends.
    std::uniform_int_distribution<u64> time(31000000000000000ull, 2620000000000000000ull);
    std::uniform_int_distribution<u32> digits(0, 7);
    std::uniform_int_distribution<i32> zone(-IsoTimeText::MAX_ZONE_MINUTES,
                                            IsoTimeText::MAX_ZONE_MINUTES);
    for (int i = 0; i < 1000; ++i)
        samples.push_back({time(random), digits(random), i % 4 ? zone(random) : 0});

    Testing::CTempDir dir;
    std::string input;
    for (const Sample& s : samples)
        input += std::to_string(s.fileTime) + " " + std::to_string(s.digits) + " " +
                 std::to_string(s.zone) + "\n";
    dir.WriteFile("oracle.py", kFormatOracle);
    dir.WriteFile("in.txt", input);
    const std::string command = std::string(Testing::Python3()) + " " + dir.File("oracle.py") + " < " + dir.File("in.txt") +
                                " > " + dir.File("out.txt");
    ASSERT_EQ(std::system(command.c_str()), 0) << "python3 is needed as the date oracle";
    std::istringstream out(dir.ReadFile("out.txt"));

    for (const Sample& s : samples) {
        std::string want;
        ASSERT_TRUE(std::getline(out, want));
        IsoTimeText text(s.fileTime, s.digits, s.zone);
        EXPECT_EQ(std::string(text.Str()), want);
        // Reading the text back gives the time cut to the digits shown.
        u64 unit = 1;
        for (u32 k = s.digits; k < 7; ++k)
            unit *= 10;
        EXPECT_EQ(TimeParseIso8601(text.Str()), s.fileTime - s.fileTime % unit) << want;
    }
}

}  // namespace
