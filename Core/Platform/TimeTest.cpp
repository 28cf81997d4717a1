#include "Core/Platform/Time.h"

#include "Testing/Testing.h"

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr u64 E = TIME_FILETIME_2001;
constexpr u64 SECOND = TIME_FILETIME_PER_SECOND;

// Runs a python3 script over lines of input; one output line per input line.
std::vector<std::string> RunPython(const std::string& script, const std::string& input) {
    Testing::CTempDir dir;
    dir.WriteFile("oracle.py", script);
    dir.WriteFile("in.txt", input);
    const std::string command = std::string(Testing::Python3()) + " " + dir.File("oracle.py") + " < " + dir.File("in.txt") +
                                " > " + dir.File("out.txt");
    EXPECT_EQ(std::system(command.c_str()), 0) << "python3 is needed as the date oracle";
    std::vector<std::string> lines;
    std::istringstream out(dir.ReadFile("out.txt"));
    for (std::string line; std::getline(out, line);)
        lines.push_back(line);
    return lines;
}

// Per FILETIME: the UTC fields, the day of the week (Sunday 0), the seconds and minutes since
// 2001 (clamped to 0 before it), the FILETIME of the whole second through timegm, and the ISO
// text.
const char* const kFileTimeOracle = R"(
import sys, datetime, calendar
base = datetime.datetime(1601, 1, 1)
epoch = datetime.datetime(2001, 1, 1)
for line in sys.stdin:
    ft = int(line)
    dt = base + datetime.timedelta(microseconds=ft // 10)
    dt = dt.replace(microsecond=0)
    since = dt - epoch
    secs = since.days * 86400 + since.seconds
    mins = secs // 60
    clamp = lambda v: 0 if v < 0 else min(v, 0xFFFFFFFF)
    back = (calendar.timegm((dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second)) + 11644473600) * 10**7
    wd = (dt.weekday() + 1) % 7
    print(dt.year, dt.month, dt.day, wd, dt.hour, dt.minute, dt.second, clamp(secs), clamp(mins),
          back, dt.isoformat() + 'Z')
)";

TEST(Time, FileTimeConversionsMatchPythonDatetime) {
    std::vector<u64> times = {
        0, 1, SECOND - 1, E - 1, E, E + SECOND - 1, E + SECOND,
        E - 24 * 3600 * SECOND,                         // 2000-12-31
        TimeSecondsToFileTime(0xFFFFFFFFu),             // 2137-02-07T06:28:15Z
        TimeSecondsToFileTime(0xFFFFFFFFu) + SECOND,    // past the 32-bit seconds
        125911584000000000ull,                          // 2000-01-01
        125962560000000000ull,                          // 2000-02-29 (a leap day of a 400 year)
        94354848000000000ull,                           // 1900-01-01 (1900 has no leap day)
        2650467743999999999ull,                         // 9999-12-31T23:59:59.9999999
    };
    std::mt19937_64 random(20010101);
    std::uniform_int_distribution<u64> any(0, 2650467743999999999ull);
    std::uniform_int_distribution<u64> near(E - 40 * 365 * 86400 * SECOND, E + 200ull * 365 * 86400 * SECOND);
    for (int i = 0; i < 1500; ++i)
        times.push_back(i % 2 ? any(random) : near(random));

    std::string input;
    for (u64 t : times)
        input += std::to_string(t) + "\n";
    const std::vector<std::string> lines = RunPython(kFileTimeOracle, input);
    ASSERT_EQ(lines.size(), times.size());

    for (size_t i = 0; i < times.size(); ++i) {
        const u64 ft = times[i];
        std::istringstream in(lines[i]);
        TimeDesc want;
        u32 seconds, minutes;
        u64 back;
        std::string iso;
        in >> want.year >> want.month >> want.day >> want.dayOfWeek >> want.hour >> want.minute >>
            want.second >> seconds >> minutes >> back >> iso;
        SCOPED_TRACE(lines[i]);

        TimeDesc got;
        TimeFileTimeToDesc(&got, ft);
        EXPECT_EQ(got.year, want.year);
        EXPECT_EQ(got.month, want.month);
        EXPECT_EQ(got.day, want.day);
        EXPECT_EQ(got.dayOfWeek, want.dayOfWeek);
        EXPECT_EQ(got.hour, want.hour);
        EXPECT_EQ(got.minute, want.minute);
        EXPECT_EQ(got.second, want.second);
        EXPECT_EQ(TimeDescToFileTime(got), back);
        EXPECT_EQ(back, ft - ft % SECOND);
        EXPECT_EQ(TimeFileTimeToSeconds(ft), seconds);
        EXPECT_EQ(TimeFileTimeToMinutes(ft), minutes);

        char narrow[32];
        EXPECT_EQ(TimeFormatIso8601(narrow, 32, ft), int(iso.size()));
        EXPECT_EQ(std::string(narrow), iso);
        wchar wide[32];
        TimeFormatIso8601(wide, 32, ft);
        EXPECT_EQ(std::u16string(wide), std::u16string(iso.begin(), iso.end()));
    }
}

// Per candidate date: the FILETIME by timegm when python's datetime takes it (from 1601 on),
// else 0.
const char* const kDescOracle = R"(
import sys, datetime, calendar
for line in sys.stdin:
    y, mo, d, h, mi, s = map(int, line.split())
    try:
        if y < 1601:
            raise ValueError
        datetime.datetime(y, mo, d, h, mi, s)
        print((calendar.timegm((y, mo, d, h, mi, s)) + 11644473600) * 10**7)
    except ValueError:
        print(0)
)";

TEST(Time, DescriptionsAreValidatedAsPythonDatetimeDoes) {
    std::vector<TimeDesc> descs;
    for (u32 year : {1600u, 1601u, 1900u, 1999u, 2000u, 2001u, 2004u, 2100u, 2400u, 9999u})
        for (u32 month : {0u, 1u, 2u, 4u, 12u, 13u})
            for (u32 day : {0u, 1u, 28u, 29u, 30u, 31u, 32u})
                for (u32 hms : {0u, 1u, 2u, 3u})
                    descs.push_back({year, month, day, 0, hms == 1 ? 24u : 23u,
                                     hms == 2 ? 60u : 59u, hms == 3 ? 60u : 0u});
    std::string input;
    for (const TimeDesc& d : descs)
        input += std::to_string(d.year) + " " + std::to_string(d.month) + " " +
                 std::to_string(d.day) + " " + std::to_string(d.hour) + " " +
                 std::to_string(d.minute) + " " + std::to_string(d.second) + "\n";
    const std::vector<std::string> lines = RunPython(kDescOracle, input);
    ASSERT_EQ(lines.size(), descs.size());
    for (size_t i = 0; i < descs.size(); ++i) {
        const TimeDesc& d = descs[i];
        EXPECT_EQ(TimeDescToFileTime(d), std::stoull(lines[i]))
            << d.year << "-" << d.month << "-" << d.day << " " << d.hour << ":" << d.minute << ":"
            << d.second;
    }

    // Past python's range: the last year the FILETIME conversions take is 30827.
    TimeDesc last = {30827, 12, 31, 6, 23, 59, 59};
    const u64 ft = TimeDescToFileTime(last);
    ASSERT_NE(ft, 0u);
    TimeDesc back;
    TimeFileTimeToDesc(&back, ft);
    EXPECT_EQ(TimeDescToFileTime(back), ft);
    EXPECT_EQ(back.dayOfWeek, 5u);  // a Friday
    EXPECT_EQ(TimeDescToFileTime(TimeDesc{30828, 1, 1, 0, 0, 0, 0}), 0u);
}

TEST(Time, EpochConversionsAtTheirEdges) {
    struct Case {
        u64 fileTime;
        u32 seconds;
        u32 minutes;
    };
    const Case cases[] = {
        {E, 0, 0},
        {E + SECOND - 1, 0, 0},
        {E + SECOND, 1, 0},
        {E + 60 * SECOND - 1, 59, 0},
        {E + 60 * SECOND, 60, 1},
        // Before 2001 both clamp to 0 instead of wrapping.
        {E - 1, 0, 0},
        {E - 3600 * SECOND, 0, 0},
        {0, 0, 0},
        // The last second of the 32-bit range, and past it.
        {TimeSecondsToFileTime(0xFFFFFFFFu), 0xFFFFFFFFu, 0xFFFFFFFFu / 60},
        {TimeSecondsToFileTime(0xFFFFFFFFu) + SECOND, 0xFFFFFFFFu, 0xFFFFFFFFu / 60},
        {~0ull, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileTime);
        EXPECT_EQ(TimeFileTimeToSeconds(c.fileTime), c.seconds);
        EXPECT_EQ(TimeFileTimeToMinutes(c.fileTime), c.minutes);
    }
    EXPECT_EQ(TimeSecondsToFileTime(0), E);
    for (u32 s : {0u, 1u, 59u, 86399u, 0x7FFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu})
        EXPECT_EQ(TimeFileTimeToSeconds(TimeSecondsToFileTime(s)), s);
    EXPECT_EQ(TimeDescToFileTime(TimeDesc{2001, 13, 1, 0, 0, 0, 0}), 0u);
    char text[32];
    TimeFormatIso8601(text, 32, E);
    EXPECT_STREQ(text, "2001-01-01T00:00:00Z");
    // Cut like any StrPrintf.
    EXPECT_EQ(TimeFormatIso8601(text, 11, E), 10);
    EXPECT_STREQ(text, "2001-01-01");
    EXPECT_ASSERT(TimeFileTimeToDesc(nullptr, E), "desc");
}

TEST(Time, ClocksReadTheClockHook) {
    // 2027-01-15T08:00:00Z and a monotonic start of 5 s.
    Testing::CFakeClock clock(5000000000ull, 1800000000ll * 1000000000ll + 250);
    EXPECT_EQ(TimeGetTime(), 5000u);
    EXPECT_EQ(TimeGetFileTime(), (1800000000ull + 11644473600ull) * SECOND + 2);
    EXPECT_EQ(TimeGetSystemFileTime(), TimeGetFileTime());
    EXPECT_EQ(TimeGetSeconds(), 1800000000u - 978307200u);
    EXPECT_EQ(TimeGetPerfCounter(), 5000000000ull);
    clock.AdvanceNs(1500000);
    EXPECT_EQ(TimeGetTime(), 5001u);
    EXPECT_EQ(TimeGetPerfCounter() * 1000 / TimeGetPerfFrequency(), 5001u);
}

TEST(Time, TickDifferencesSurviveTheWrap) {
    Testing::CFakeClock clock(((1ull << 32) - 3) * 1000000ull);
    const u32 before = TimeGetTime();
    EXPECT_EQ(before, 0xFFFFFFFDu);
    clock.AdvanceMs(5);
    const u32 after = TimeGetTime();
    EXPECT_EQ(after, 2u);
    EXPECT_EQ(after - before, 5u);
    EXPECT_EQ(TimeTickDiff(after, before), 5);
    EXPECT_EQ(TimeTickDiff(before, after), -5);
    EXPECT_GT(TimeTickDiff(after, before), 0) << "a plain comparison would put the later tick first";
    EXPECT_EQ(TimeTickDiff(0x80000000u, 0), i32(0x80000000u));  // the limit: 2^31 apart
}

TEST(Time, PerfCounterConversionsKeepPrecisionAndSaturate) {
    const u64 f = TimeGetPerfFrequency();
    ASSERT_EQ(f, 1000000000ull);
    EXPECT_EQ(TimePerfCounterToMs(1500000000ull), 1500u);
    EXPECT_EQ(TimePerfCounterToMs(999999), 0u);
    // 2^63 ns: counter * 1000 would overflow 64 bits.
    EXPECT_EQ(TimePerfCounterToMs(1ull << 63), (1ull << 63) / 1000000);
    EXPECT_EQ(TimeMsToPerfCounter(1500), 1500000000ull);
    EXPECT_EQ(TimeMsToPerfCounter(~0ull / 1000000), (~0ull / 1000000) * 1000000);
    EXPECT_EQ(TimeMsToPerfCounter(~0ull), ~0ull);
    EXPECT_FLOAT_EQ(TimePerfCounterToSeconds(2500000000ull), 2.5f);
}

class TimeZoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        m_had = tz != nullptr;
        if (tz)
            m_saved = tz;
    }
    void TearDown() override {
        if (m_had)
            setenv("TZ", m_saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static void SetZone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }

private:
    bool m_had = false;
    std::string m_saved;
};

TEST_F(TimeZoneTest, OffsetFollowsTheZoneAndItsDaylightTime) {
    struct Case {
        const char* zone;
        i64 unixSeconds;
        i32 minutes;
    };
    const Case cases[] = {
        {"UTC0", 1800000000, 0},
        {"IST-5:30", 1800000000, 330},
        {"EST5EDT,M3.2.0,M11.1.0", 1800000000, -300},  // January: standard time
        {"EST5EDT,M3.2.0,M11.1.0", 1815000000, -240},  // July: daylight time
        {"NZST-12NZDT,M9.5.0,M4.1.0/3", 1815000000, 720},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        SetZone(c.zone);
        Testing::CFakeClock clock(1000000000ull, c.unixSeconds * 1000000000ll);
        EXPECT_EQ(TimeGetZoneOffsetMinutes(), c.minutes);
        EXPECT_EQ(TimeFileTimeToLocal(E), u64(i64(E) + i64(c.minutes) * 600000000ll));
    }
    // A local time before 1601 stays at 0.
    SetZone("EST5");
    EXPECT_EQ(TimeFileTimeToLocal(60 * SECOND), 0u);
}

TEST(Time, ClockFormatFromTheTimePattern) {
    struct Case {
        const char* pattern;
        u32 format;
    };
    const Case cases[] = {
        {"%H:%M:%S", 2},    {"%T", 2},          {"%R", 2},  {"%k:%M", 2}, {"%OH:%M", 2},
        {"%I:%M:%S %p", 1}, {"%r", 1},          {"%l:%M %P", 1},
        {"%I:%M", 0},       {"", 0},            {"%", 0},   {"100%%", 0}, {"%E", 0},
        {"%p %H", 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimeClockFormatOf(c.pattern), c.format) << c.pattern;
    EXPECT_EQ(TimeClockFormatOf(nullptr), 0u);

    // The C locale's time format is "%H:%M:%S".
    const char* saved = getenv("LC_ALL");
    std::string keep = saved ? saved : "";
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(TimeGetClockFormat(), 2u);
    if (saved)
        setenv("LC_ALL", keep.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

}  // namespace
