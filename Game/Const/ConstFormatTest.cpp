// Game/Const/ConstFormatTest.cpp
#include "Game/Const/Const.h"

#include "Core/Platform/Time.h"
#include "Engine/Text/Testing/TextTesting.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace {

std::string FormatShape(const wchar* coded) {
    return TextCodedShape(coded);
}

TEST(ConstFormatDuration, EachUnitAtItsEdgesWithBothNameSets) {
    const struct {
        u32 seconds;
        const char* longShape;
        const char* shortShape;
    } cases[] = {
        {0, "49177(n0,47546)", "49177(n0,47687)"},
        {59, "49177(n59,47546)", "49177(n59,47687)"},
        {60, "49177(n1,48963)", "49177(n1,47578)"},
        {3599, "49177(n59,48963)", "49177(n59,47578)"},
        {3600, "49177(n1,48222)", "49177(n1,47713)"},
        {86399, "49177(n23,48222)", "49177(n23,47713)"},
        {86400, "49177(n1,49355)", "49177(n1,46447)"},
        {604799, "49177(n6,49355)", "49177(n6,46447)"},
        {604800, "49177(n1,47307)", "49177(n1,47796)"},
        {2591999, "49177(n4,47307)", "49177(n4,47796)"},
        {2592000, "49177(n1,49161)", "49177(n1,46369)"},
        {31535999, "49177(n12,49161)", "49177(n12,46369)"},
        {31536000, "49177(n1,49318)", "49177(n1,46769)"},
        {0xFFFFFFFF, "49177(n136,49318)", "49177(n136,46769)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatShape(ConstFormatDuration(c.seconds, 1)), c.longShape) << c.seconds;
        EXPECT_EQ(FormatShape(ConstTimeFormatDuration(c.seconds, 0)), c.shortShape) << c.seconds;
        EXPECT_EQ(FormatShape(ConstFormatDurationUnits(c.seconds, 1, CONST_UNIT_NAMES_LONG)),
                  c.seconds ? std::string("49789+") + c.longShape : c.longShape);
    }
}

TEST(ConstFormatDuration, UnitsJoinedFromTheEmptyStart) {
    const struct {
        u32 seconds, maxUnits, nameSet;
        const char* shape;
    } cases[] = {
        {0, 3, 0, "49177(n0,47546)"},
        {0, 3, 1, "49177(n0,47687)"},
        {3661, 1, 0, "49789+49177(n1,48222)"},
        {3661, 2, 0, "49789+49177(n1,48222)+49779+49177(n1,48963)"},
        {3661, 3, 0, "49789+49177(n1,48222)+49779+49177(n1,48963)+49779+49177(n1,47546)"},
        {3661, 3, 1, "49789+49177(n1,47713)+49779+49177(n1,47578)+49779+49177(n1,47687)"},
        {3600, 3, 0, "49789+49177(n1,48222)"},       // stops when nothing remains
        {90061, 2, 0, "49789+49177(n1,49355)+49779+49177(n1,48222)"},
        {3601, 2, 0, "49789+49177(n1,48222)+49779+49177(n1,47546)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatShape(ConstFormatDurationUnits(c.seconds, c.maxUnits, c.nameSet)),
                  c.shape)
            << c.seconds << " " << c.maxUnits;
}

TEST(ConstFormatDuration, ChangedWhenUnitOrCountChanges) {
    EXPECT_FALSE(ConstFormatDurationChanged(60, 119));
    EXPECT_TRUE(ConstFormatDurationChanged(119, 120));
    EXPECT_TRUE(ConstFormatDurationChanged(59, 60));
    EXPECT_FALSE(ConstFormatDurationChanged(3600, 7199));
    EXPECT_FALSE(ConstFormatDurationChanged(5, 5));
}

TEST(ConstFormatTime, HmsAndPlainTimes) {
    EXPECT_EQ(FormatShape(ConstFormatTimeHms(3599)), "46818('59','59')");
    EXPECT_EQ(FormatShape(ConstFormatTimeHms(3600)), "48612('01','00','00')");
    EXPECT_EQ(FormatShape(ConstFormatTimeHms(5)), "46818('00','05')");
    EXPECT_EQ(FormatShape(ConstFormatTimeHms(360000)), "48612('100','00','00')");
    wchar buf[16];
    const struct {
        u32 seconds;
        bool twoDigits;
        const char16_t* text;
    } cases[] = {
        {0, false, u"00:00"}, {65, false, u"01:05"}, {3599, true, u"59:59"},
        {3600, false, u"1:00:00"}, {3661, true, u"01:01:01"}, {36000, false, u"10:00:00"},
    };
    for (const auto& c : cases) {
        ConstFormatTime(c.seconds, c.twoDigits, buf, 16);
        EXPECT_EQ(std::u16string(buf), c.text) << c.seconds;
    }
    ConstFormatTime(3661, false, buf, 4);  // cut to the buffer
    EXPECT_EQ(std::u16string(buf), u"1:0");
}

TEST(ConstFormatTime, MonthNames) {
    for (u32 m = 1; m <= 12; ++m) {
        EXPECT_EQ(FormatShape(ConstTimeMonthName(m, false)), std::to_string(50000 + m));
        EXPECT_EQ(FormatShape(ConstTimeMonthName(m, true)), std::to_string(50012 + m));
    }
    EXPECT_ASSERT(ConstTimeMonthName(0, false), "month >= 1 && month <= 12");
    EXPECT_ASSERT(ConstTimeMonthName(13, true), "month >= 1 && month <= 12");
}

// The fixed zone and "now" of a local-time test: TZ for the offset, the fake clock at the time
// converted (the offset is the one in force now).
struct SZone {
    Testing::CEnvVar tz;
    explicit SZone(const char* zone) : tz("TZ", zone) { tzset(); }
    ~SZone() { tzset(); }
};

u64 FileTimeOfUnix(i64 unixSeconds) {
    return u64(unixSeconds + 11644473600ll) * 10000000ull;
}

TEST(ConstFormatTime, TimeOfDayFlagsAndNoon) {
    SZone zone("UTC");
    const struct {
        i64 unix;  // UTC
        u32 flags;
        const char* shape;
    } cases[] = {
        {1700000000 - 1700000000 % 86400, 0, "47506('12','00',46680)"},              // midnight
        {1700000000 - 1700000000 % 86400, 1, "47506('0','00',46680)"},
        {1700000000 - 1700000000 % 86400, 5, "47506('00','00',46680)"},
        {1700000000 - 1700000000 % 86400 + 43200, 2, "185890('12','00',47277)"},     // noon
        {1700000000 - 1700000000 % 86400 + 43140, 2, "185890('11','59',46680)"},
        {1700000000 - 1700000000 % 86400 + 13 * 3600 + 5 * 60, 2, "185890('1','05',47277)"},
        {1700000000 - 1700000000 % 86400 + 13 * 3600 + 5 * 60, 6, "185890('01','05',47277)"},
        {1700000000 - 1700000000 % 86400 + 13 * 3600 + 5 * 60, 1, "47506('13','05',47277)"},
    };
    for (const auto& c : cases) {
        Testing::CFakeClock clock(1000000000ull, c.unix * 1000000000ll);
        EXPECT_EQ(FormatShape(ConstFormatTimeOfDay(FileTimeOfUnix(c.unix), c.flags)), c.shape)
            << c.unix << " " << c.flags;
    }
    EXPECT_ASSERT(ConstFormatTimeOfDay(FileTimeOfUnix(1700000000), 3), "!showAmPm || !use24");
    Testing::CFakeClock clock(1000000000ull, 1700000000ll * 1000000000ll);
    EXPECT_EQ(FormatShape(ConstFormatLocalTime(2, FileTimeOfUnix(1700000000))),
              FormatShape(ConstFormatTimeOfDay(FileTimeOfUnix(1700000000), 1)));
    EXPECT_EQ(FormatShape(ConstFormatLocalTime(1, FileTimeOfUnix(1700000000))),
              FormatShape(ConstFormatTimeOfDay(FileTimeOfUnix(1700000000), 2)));
}

// python3's datetime with zoneinfo gives the local fields of each time.
const char ZONE_SCRIPT[] = R"PY(
import sys, datetime, zoneinfo
for line in sys.stdin:
    zone, t = line.split()
    d = datetime.datetime.fromtimestamp(int(t), zoneinfo.ZoneInfo(zone))
    print(d.year, d.month, d.day, d.hour, d.minute)
)PY";

TEST(ConstFormatTime, LocalTimesAgreeWithPython) {
    const char* zones[] = {"UTC", "Asia/Kolkata", "Europe/Berlin", "America/New_York"};
    std::vector<std::pair<std::string, i64>> cases;
    for (const char* z : zones) {
        for (i64 t : {i64(1700000000), i64(1719800000), i64(1711846800 - 1), i64(1711846800),
                      i64(1729990800), i64(978307200), i64(1735689599)})
            cases.emplace_back(z, t);
    }
    std::string input;
    for (const auto& c : cases)
        input += c.first + " " + std::to_string(c.second) + "\n";
    Testing::CTempDir dir;
    dir.WriteFile("zones.py", ZONE_SCRIPT);
    dir.WriteFile("input.txt", input);
    std::string cmd = std::string(Testing::Python3()) + " '" + dir.File("zones.py") + "' < '" +
                      dir.File("input.txt") + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    for (const auto& c : cases) {
        int y = 0, mo = 0, d = 0, h = 0, mi = 0;
        ASSERT_EQ(std::fscanf(p, "%d %d %d %d %d", &y, &mo, &d, &h, &mi), 5) << "python3 failed";
        SZone zone(c.first.c_str());
        Testing::CFakeClock clock(1000000000ull, c.second * 1000000000ll);
        char hh[8], mm[8];
        std::snprintf(hh, sizeof hh, "%d", h);
        std::snprintf(mm, sizeof mm, "%02d", mi);
        std::string want = std::string("47506('") + hh + "','" + mm + "'," +
                           (h < 12 ? "46680" : "47277") + ")";
        EXPECT_EQ(FormatShape(ConstFormatTimeOfDay(FileTimeOfUnix(c.second), 1)), want)
            << c.first << " " << c.second;
        EXPECT_EQ(FormatShape(ConstFormatDate(FileTimeOfUnix(c.second))),
                  "46200(n" + std::to_string(d) + ",n" + std::to_string(mo) + ",n" +
                      std::to_string(y) + ")")
            << c.first << " " << c.second;
    }
    pclose(p);
}

}  // namespace
