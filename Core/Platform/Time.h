// Core/Platform/Time.h
// The system's clocks and time conversions. Four time bases:
//   - the millisecond tick: 32 bits, wraps every 2^32 ms; compare ticks by their difference
//     taken modulo 2^32 (TimeTickDiff), never by their order;
//   - the performance counter and its frequency;
//   - FILETIME: 100-ns units since 1601-01-01 00:00:00 UTC, as u64;
//   - the system's epoch: seconds (or minutes) since 2001-01-01 00:00:00 UTC, for time stamps
//     that are stored or sent.
// Every clock reads through the clock hook (Core/Platform/Clock.h). Dates follow the proleptic
// Gregorian calendar. Any thread.
#pragma once

#include "Core/Basics/Types.h"

struct TimeDesc {
    u32 year;
    u32 month;      // 1-12
    u32 day;        // 1-31
    u32 dayOfWeek;  // 0 Sunday to 6
    u32 hour;
    u32 minute;
    u32 second;
};

constexpr u64 TIME_FILETIME_2001 = 126227808000000000ull;  // 2001-01-01 00:00:00 UTC
constexpr u64 TIME_SECONDS_1601_TO_2001 = 12622780800ull;
constexpr u64 TIME_MINUTES_1601_TO_2001 = 210379680ull;
constexpr u64 TIME_FILETIME_PER_SECOND = 10000000ull;
constexpr u64 TIME_FILETIME_PER_MINUTE = 600000000ull;
static_assert(TIME_FILETIME_2001 == 0x1C07385C89DC000ull);
static_assert(TIME_SECONDS_1601_TO_2001 == 146097ull * 86400);
static_assert(TIME_MINUTES_1601_TO_2001 * 60 == TIME_SECONDS_1601_TO_2001);

// The signed distance from tick `earlier` to tick `later`, right across the wrap of the tick
// as long as the two are less than 2^31 ms apart.
inline i32 TimeTickDiff(u32 later, u32 earlier) {
    return i32(later - earlier);
}

u32 TimeGetTime();
// Now, as seconds since 2001-01-01 UTC (as TimeFileTimeToSeconds).
u32 TimeGetSeconds();
u64 TimeGetFileTime();
u64 TimeGetSystemFileTime();

// Whole seconds since 2001-01-01 UTC, truncated. A time before 2001 gives 0 and a time past the
// 32-bit range (in 2137) gives 0xFFFFFFFF, rather than a wrapped value.
u32 TimeFileTimeToSeconds(u64 fileTime);
u64 TimeSecondsToFileTime(u32 seconds);
// Whole minutes since 2001-01-01 UTC, clamped to 0 and 0xFFFFFFFF as the seconds are.
u32 TimeFileTimeToMinutes(u64 fileTime);
// The UTC time in the local zone, by the zone's offset in force now.
u64 TimeFileTimeToLocal(u64 fileTime);
// Fills every field, dayOfWeek included (asserts "desc").
void TimeFileTimeToDesc(TimeDesc* desc, u64 fileTime);
// The FILETIME of the description (dayOfWeek ignored); 0 when it is not a valid date and time
// (years 1601 to 30827, seconds 0-59).
u64 TimeDescToFileTime(const TimeDesc& desc);
// "YYYY-MM-DDThh:mm:ssZ" of the UTC time; returns as StrPrintf.
int TimeFormatIso8601(char* dst, u32 dstChars, u64 fileTime);
int TimeFormatIso8601(wchar* dst, u32 dstChars, u64 fileTime);

u64 TimeGetPerfCounter();
u64 TimeGetPerfFrequency();
// The conversions keep full precision: the intermediate products are 128-bit, and a result past
// 64 bits saturates.
u64 TimePerfCounterToMs(u64 counter);
u64 TimeMsToPerfCounter(u64 ms);
f32 TimePerfCounterToSeconds(u64 counter);

// 2 when the user's time format is a 24-hour clock, 1 when it shows an AM/PM marker, else 0.
u32 TimeGetClockFormat();
// The same reading of a POSIX time format (strftime conversions, as nl_langinfo(T_FMT) gives).
u32 TimeClockFormatOf(const char* timeFormat);
// The local offset from UTC in minutes, east positive, daylight time included when in force.
i32 TimeGetZoneOffsetMinutes();
