// Counters: formatting by type, scale, unit and grouping; the shutdown dump; invalid descriptors.
#include "Services/StsLib/StsPerf.h"

#include "Core/Platform/Log.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Testing/Testing.h"

#include <cstring>
#include <string>

namespace {

u32 FloatBits(f32 f) {
    u32 bits;
    std::memcpy(&bits, &f, sizeof(bits));
    return bits;
}

u64 GetterValue(u32 id) {
    return u64(id) * 1000;
}

struct SFormatCase {
    u32 flags;
    u32 value;
    const void* text;
    const char* expected;
};

TEST(StsPerfFormat, ByTypeScaleUnitAndGrouping) {
    static const char kNarrow[] = "abc12345";
    static const wchar kWide[] = u"h\u00e9llo";
    const SFormatCase cases[] = {
        {STS_PERF_TYPE_UNSIGNED, 0, nullptr, "0"},
        {STS_PERF_TYPE_UNSIGNED, 999, nullptr, "999"},
        {STS_PERF_TYPE_UNSIGNED, 1000, nullptr, "1,000"},
        {STS_PERF_TYPE_UNSIGNED, 1234567, nullptr, "1,234,567"},
        {STS_PERF_TYPE_UNSIGNED, 0xFFFFFFFF, nullptr, "4,294,967,295"},
        // The documented vector: 3 GiB in MB.
        {STS_PERF_TYPE_UNSIGNED | STS_PERF_SCALE_MB | STS_PERF_UNIT_MB, 3221225472u, nullptr,
         "3,072MB"},
        {STS_PERF_TYPE_UNSIGNED | STS_PERF_SCALE_KB | STS_PERF_UNIT_KB, 1048575, nullptr, "1,023KB"},
        {STS_PERF_TYPE_UNSIGNED | STS_PERF_SCALE_MIN | STS_PERF_UNIT_MIN, 180000, nullptr, "3min"},
        {STS_PERF_TYPE_UNSIGNED | STS_PERF_SCALE_SEC | STS_PERF_UNIT_SEC, 61999, nullptr, "61sec"},
        {STS_PERF_TYPE_SIGNED, u32(-1234567), nullptr, "-1,234,567"},
        {STS_PERF_TYPE_SIGNED | STS_PERF_SCALE_SEC, u32(-5000), nullptr, "-5"},
        {STS_PERF_TYPE_UNSIGNED | STS_PERF_UNIT_PER_SEC, 12, nullptr, "12/sec"},
        {STS_PERF_TYPE_UNSIGNED | STS_PERF_UNIT_PERCENT, 50, nullptr, "50%"},
        {STS_PERF_TYPE_UNSIGNED | STS_PERF_UNIT_MS, 1500, nullptr, "1,500ms"},
        {STS_PERF_TYPE_UNSIGNED | STS_PERF_UNIT_PER_MIN, 7, nullptr, "7/min"},
        {STS_PERF_TYPE_FLOAT, FloatBits(1234.5f), nullptr, "1,234.500"},
        {STS_PERF_TYPE_FLOAT | STS_PERF_UNIT_PERCENT, FloatBits(0.25f), nullptr, "0.250%"},
        // Strings keep their text as it is.
        {STS_PERF_TYPE_STRING, 0, kNarrow, "\"abc12345\""},
        {STS_PERF_TYPE_WSTRING, 0, kWide, "\"h\xc3\xa9llo\""},
    };
    for (const SFormatCase& c : cases) {
        StsPerfCounter counter{0, c.flags, u"c", c.value, nullptr, c.text};
        char out[64];
        std::memset(out, '#', sizeof(out));
        const u32 written = StsPerfFormat(out, sizeof(out), counter);
        EXPECT_STREQ(out, c.expected) << std::hex << c.flags;
        EXPECT_EQ(written, std::strlen(c.expected));
    }
}

TEST(StsPerfFormat, GetterAndSmallBuffer) {
    StsPerfCounter counter{4, STS_PERF_GETTER | STS_PERF_UNIT_MS, u"g", 0, &GetterValue, nullptr};
    char out[16];
    StsPerfFormat(out, sizeof(out), counter);
    EXPECT_STREQ(out, "4,000ms");

    // Output stops at the buffer and stays terminated; the byte after it is untouched.
    StsPerfCounter big{0, STS_PERF_UNIT_MB, u"b", 1234567, nullptr, nullptr};
    char small[7];
    small[6] = 'Z';
    StsPerfFormat(small, 6, big);
    EXPECT_STREQ(small, "1,234");
    EXPECT_EQ(small[6], 'Z');
}

class StsPerfLog : public ::testing::Test {
protected:
    void SetUp() override {
        LogResetForTests();
        StsPerfLogAll();  // an empty registry
    }
};

TEST_F(StsPerfLog, DumpsNonZeroCountersOnceAndEmptiesTheRegistry) {
    static const char kEmpty[] = "";
    static StsPerfCounter counters[] = {
        {0, STS_PERF_TYPE_UNSIGNED, u"30d.1m.zero", 0, nullptr, nullptr},
        {1, STS_PERF_TYPE_UNSIGNED | STS_PERF_SCALE_MB | STS_PERF_UNIT_MB, u"30d.1m.bytes",
         3221225472u, nullptr, nullptr},
        {2, STS_PERF_TYPE_STRING, u"30d.1m.none", 0, nullptr, nullptr},
        {3, STS_PERF_TYPE_STRING, u"30d.1m.empty", 0, nullptr, kEmpty},
        {4, STS_PERF_GETTER, u"30d.1m.getter", 0, &GetterValue, nullptr},
        {0, STS_PERF_GETTER, u"30d.1m.getter zero", 0, &GetterValue, nullptr},
    };
    StsPerfRegister(6, counters);
    EXPECT_EQ(StsPerfGeneration(), 1u);
    Testing::CLogCapture log;
    StsPerfLogAll();
    const std::vector<std::string> lines = log.Utf8Lines(LOG_PERF);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Counter; 30d.1m.bytes; 3,072MB"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("Counter; 30d.1m.getter; 4,000"), std::string::npos) << lines[1];
    EXPECT_EQ(StsPerfGeneration(), 0u);

    // Taken whole: a second dump writes nothing.
    log.Take();
    StsPerfLogAll();
    EXPECT_TRUE(log.Lines(LOG_PERF).empty());
}

TEST_F(StsPerfLog, IncrementKeepsThePeak) {
    StsPerfCounter counters[] = {
        {0, STS_PERF_TYPE_UNSIGNED, u"current", 0, nullptr, nullptr},
        {1, STS_PERF_TYPE_UNSIGNED, u"peak", 0, nullptr, nullptr},
    };
    EXPECT_EQ(StsPerfIncrement(counters, 0, 1), 1u);
    EXPECT_EQ(StsPerfIncrement(counters, 0, 1), 2u);
    counters[0].value = 0;
    EXPECT_EQ(StsPerfIncrement(counters, 0, 1), 1u);
    EXPECT_EQ(counters[1].value, 2u);
}

TEST_F(StsPerfLog, InvalidDescriptorsAssertAndAreSkipped) {
    const u32 invalid[] = {
        STS_PERF_TYPE_FLOAT | STS_PERF_SCALE_KB,
        STS_PERF_TYPE_STRING | STS_PERF_SCALE_SEC,
        STS_PERF_TYPE_WSTRING | STS_PERF_SCALE_MB,
        0x5000,
        0xF000,
    };
    for (u32 flags : invalid) {
        StsPerfCounter counter{0, flags, u"bad", 1, nullptr, nullptr};
        EXPECT_ASSERT(StsPerfRegister(1, &counter), "ValidCounter(perfs[i])");
    }
    Testing::CLogCapture log;
    StsPerfLogAll();
    EXPECT_TRUE(log.Lines(LOG_PERF).empty());
}

}  // namespace
