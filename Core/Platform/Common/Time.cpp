// Clock reads through the clock hook, and the calendar conversions between FILETIME, the 2001
// epoch and dates.
#include "Core/Platform/Time.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Clock.h"

namespace {

constexpr u64 FILETIME_PER_DAY = 864000000000ull;
constexpr i64 DAYS_1601_TO_1970 = 134774;
constexpr i64 FILETIME_1970 = 116444736000000000ll;
// The performance counter counts nanoseconds of the monotonic clock.
constexpr u64 PERF_FREQUENCY = 1000000000ull;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (era arithmetic: 400-year
// cycles of 146097 days, years starting in March so that the leap day comes last).
i64 DaysFromCivil(i64 y, u32 m, u32 d) {
    y -= m <= 2;
    const i64 era = (y >= 0 ? y : y - 399) / 400;
    const u32 yoe = u32(y - era * 400);
    const u32 doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const u32 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + i64(doe) - 719468;
}

void CivilFromDays(i64 z, i64* year, u32* month, u32* day) {
    z += 719468;
    const i64 era = (z >= 0 ? z : z - 146096) / 146097;
    const u32 doe = u32(z - era * 146097);
    const u32 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const u32 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const u32 mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = i64(yoe) + era * 400 + (*month <= 2);
}

bool IsLeapYear(u32 year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

u32 DaysInMonth(u32 year, u32 month) {
    static const u8 s_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : s_days[month - 1];
}

u64 ClampedMulDiv(u64 value, u64 mul, u64 div) {
    unsigned __int128 r = (unsigned __int128)value * mul / div;
    return r > ~u64(0) ? ~u64(0) : u64(r);
}

template <typename C>
int FormatIso8601(C* dst, u32 dstChars, u64 fileTime) {
    TimeDesc d;
    TimeFileTimeToDesc(&d, fileTime);
    static const C s_format[] = {'%', '4', 'd', '-', '%', '0', '2', 'd', '-', '%', '0', '2', 'd',
                                 'T', '%', '0', '2', 'd', ':', '%', '0', '2', 'd', ':', '%', '0',
                                 '2', 'd', 'Z', 0};
    return StrPrintf(dst, dstChars, s_format, int(d.year), int(d.month), int(d.day), int(d.hour),
                     int(d.minute), int(d.second));
}

}  // namespace

u32 TimeGetTime() {
    return u32(ClockMonotonicNs() / 1000000u);
}

u64 TimeGetFileTime() {
    const i64 ft = ClockWallNs() / 100 + FILETIME_1970;
    return ft < 0 ? 0 : u64(ft);
}

u64 TimeGetSystemFileTime() {
    return TimeGetFileTime();
}

u32 TimeGetSeconds() {
    return TimeFileTimeToSeconds(TimeGetFileTime());
}

u32 TimeFileTimeToSeconds(u64 fileTime) {
    if (fileTime < TIME_FILETIME_2001)
        return 0;
    const u64 seconds = (fileTime - TIME_FILETIME_2001) / TIME_FILETIME_PER_SECOND;
    return seconds > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(seconds);
}

u64 TimeSecondsToFileTime(u32 seconds) {
    return (u64(seconds) + TIME_SECONDS_1601_TO_2001) * TIME_FILETIME_PER_SECOND;
}

u32 TimeFileTimeToMinutes(u64 fileTime) {
    const u64 minutes = fileTime / TIME_FILETIME_PER_MINUTE;
    if (minutes < TIME_MINUTES_1601_TO_2001)
        return 0;
    const u64 since2001 = minutes - TIME_MINUTES_1601_TO_2001;
    return since2001 > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(since2001);
}

u64 TimeFileTimeToLocal(u64 fileTime) {
    const i64 shift = i64(TimeGetZoneOffsetMinutes()) * i64(TIME_FILETIME_PER_MINUTE);
    if (shift < 0 && fileTime < u64(-shift))
        return 0;
    return fileTime + u64(shift);
}

void TimeFileTimeToDesc(TimeDesc* desc, u64 fileTime) {
    ASSERT(desc);
    if (!desc)
        return;
    const u64 days = fileTime / FILETIME_PER_DAY;
    const u64 secondOfDay = fileTime % FILETIME_PER_DAY / TIME_FILETIME_PER_SECOND;
    i64 year;
    CivilFromDays(i64(days) - DAYS_1601_TO_1970, &year, &desc->month, &desc->day);
    desc->year = u32(year);
    // 1601-01-01 was a Monday.
    desc->dayOfWeek = u32((days + 1) % 7);
    desc->hour = u32(secondOfDay / 3600);
    desc->minute = u32(secondOfDay / 60 % 60);
    desc->second = u32(secondOfDay % 60);
}

u64 TimeDescToFileTime(const TimeDesc& desc) {
    if (desc.year < 1601 || desc.year > 30827 || desc.month < 1 || desc.month > 12 ||
        desc.day < 1 || desc.day > DaysInMonth(desc.year, desc.month) || desc.hour > 23 ||
        desc.minute > 59 || desc.second > 59)
        return 0;
    const i64 days = DaysFromCivil(desc.year, desc.month, desc.day) + DAYS_1601_TO_1970;
    const u64 seconds = u64(days) * 86400 + desc.hour * 3600 + desc.minute * 60 + desc.second;
    return seconds * TIME_FILETIME_PER_SECOND;
}

int TimeFormatIso8601(char* dst, u32 dstChars, u64 fileTime) {
    return FormatIso8601(dst, dstChars, fileTime);
}

int TimeFormatIso8601(wchar* dst, u32 dstChars, u64 fileTime) {
    return FormatIso8601(dst, dstChars, fileTime);
}

u64 TimeGetPerfCounter() {
    return ClockMonotonicNs();
}

u64 TimeGetPerfFrequency() {
    return PERF_FREQUENCY;
}

u64 TimePerfCounterToMs(u64 counter) {
    return ClampedMulDiv(counter, 1000, PERF_FREQUENCY);
}

u64 TimeMsToPerfCounter(u64 ms) {
    return ClampedMulDiv(ms, PERF_FREQUENCY, 1000);
}

f32 TimePerfCounterToSeconds(u64 counter) {
    return f32(f64(counter) / f64(PERF_FREQUENCY));
}
