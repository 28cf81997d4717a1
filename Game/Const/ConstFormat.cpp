// Game/Const/ConstFormat.cpp
// Durations, clock times, dates and month names as coded text.
#include "Game/Const/Const.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Time.h"
#include "Engine/Text/TextCoded.h"

namespace {

constexpr u32 UNITS = 7;
constexpr u32 UNIT_SECONDS[UNITS] = {31536000, 2592000, 604800, 86400, 3600, 60, 1};
// Year .. second, per name set (long, short).
constexpr u32 UNIT_NAMES[2][UNITS] = {
    {49318, 49161, 47307, 49355, 48222, 48963, 47546},
    {46769, 46369, 47796, 46447, 47713, 47578, 47687},
};

u32 LargestUnit(u32 seconds) {
    for (u32 u = 0; u < UNITS; ++u) {
        if (seconds >= UNIT_SECONDS[u])
            return u;
    }
    return UNITS - 1;
}

const wchar* UnitPiece(u32 count, u32 unit, u32 nameSet) {
    return TextMakeStrParams(TEXT_ID_DURATION, TEXT_PARAM_NUM1, i32(count), TEXT_PARAM_CODED1,
                             TextMakeStr(UNIT_NAMES[nameSet][unit]), 0);
}

u32 NameSet(u32 value) {
    return value == CONST_UNIT_NAMES_LONG ? 0 : 1;
}

}  // namespace

const wchar* ConstFormatDuration(u32 seconds, u32 form) {
    u32 unit = LargestUnit(seconds);
    // Form 1 asks for the long names, which are set 0.
    return UnitPiece(seconds / UNIT_SECONDS[unit], unit, form == 1 ? 0 : 1);
}

const wchar* ConstFormatDurationUnits(u32 seconds, u32 maxUnits, u32 nameSet) {
    u32 set = NameSet(nameSet);
    if (!seconds)
        return UnitPiece(0, UNITS - 1, set);
    const wchar* result = TextMakeStr(TEXT_ID_EMPTY);
    u32 remainder = seconds;
    bool first = true;
    for (u32 shown = 0; shown < maxUnits && remainder; ++shown) {
        u32 unit = LargestUnit(remainder);
        u32 count = remainder / UNIT_SECONDS[unit];
        remainder %= UNIT_SECONDS[unit];
        if (!first)
            result = TextAppendId(result, TEXT_ID_DURATION_JOIN);
        result = TextConcatCoded(result, UnitPiece(count, unit, set));
        first = false;
    }
    return result;
}

bool ConstFormatDurationChanged(u32 secondsA, u32 secondsB) {
    u32 unitA = LargestUnit(secondsA);
    u32 unitB = LargestUnit(secondsB);
    return unitA != unitB || secondsA / UNIT_SECONDS[unitA] != secondsB / UNIT_SECONDS[unitB];
}

const wchar* ConstFormatTimeHms(u32 seconds) {
    wchar h[12], m[4], s[4];
    StrPrintf(m, 4, u"%02u", seconds / 60 % 60);
    StrPrintf(s, 4, u"%02u", seconds % 60);
    if (seconds < 3600)
        return TextMakeStrParams(TEXT_ID_TIME_MS, TEXT_PARAM_STR1 + 1, m, TEXT_PARAM_STR1 + 2, s,
                                 0);
    StrPrintf(h, 12, u"%02u", seconds / 3600);
    return TextMakeStrParams(TEXT_ID_TIME_HMS, TEXT_PARAM_STR1, h, TEXT_PARAM_STR1 + 1, m,
                             TEXT_PARAM_STR1 + 2, s, 0);
}

void ConstFormatTime(u32 seconds, bool twoDigitHours, wchar* out, u32 outChars) {
    ASSERT(out || !outChars);
    if (!out || !outChars)
        return;
    u32 hours = seconds / 3600;
    if (hours)
        StrPrintf(out, outChars, twoDigitHours ? u"%02u:%02u:%02u" : u"%u:%02u:%02u", hours,
                  seconds / 60 % 60, seconds % 60);
    else
        StrPrintf(out, outChars, u"%02u:%02u", seconds / 60 % 60, seconds % 60);
}

const wchar* ConstFormatTimeOfDay(u64 utcFileTime, u32 flags) {
    bool use24 = flags & CONST_TIME_24_HOUR;
    bool showAmPm = flags & CONST_TIME_AM_PM;
    ASSERT(!showAmPm || !use24);
    TimeDesc desc;
    TimeFileTimeToDesc(&desc, TimeFileTimeToLocal(utcFileTime));
    u32 hour = use24 ? desc.hour : (desc.hour % 12 ? desc.hour % 12 : 12);
    wchar h[4], m[4];
    StrPrintf(h, 4, (flags & CONST_TIME_TWO_DIGIT_HOUR) ? u"%02u" : u"%u", hour);
    StrPrintf(m, 4, u"%02u", desc.minute);
    return TextMakeStrParams(showAmPm ? TEXT_ID_TIME_OF_DAY_AM_PM : TEXT_ID_TIME_OF_DAY,
                             TEXT_PARAM_STR1, h, TEXT_PARAM_STR1 + 1, m, TEXT_PARAM_CODED1 + 2,
                             TextMakeStr(desc.hour < 12 ? TEXT_ID_AM : TEXT_ID_PM), 0);
}

const wchar* ConstFormatLocalTime(u32 clockFormat, u64 utcFileTime) {
    u32 flags = clockFormat == 2 ? u32(CONST_TIME_24_HOUR) : clockFormat == 1 ? u32(CONST_TIME_AM_PM) : 0u;
    return ConstFormatTimeOfDay(utcFileTime, flags);
}

const wchar* ConstFormatDate(u64 utcFileTime) {
    TimeDesc desc;
    TimeFileTimeToDesc(&desc, TimeFileTimeToLocal(utcFileTime));
    return TextMakeStrParams(TEXT_ID_DATE, TEXT_PARAM_NUM1 + 1, i32(desc.day), TEXT_PARAM_NUM1 + 2,
                             i32(desc.month), TEXT_PARAM_NUM1 + 3, i32(desc.year), 0);
}

const wchar* ConstTimeMonthName(u32 month, bool shortForm) {
    ASSERT(month >= 1 && month <= 12);
    if (month < 1 || month > 12)
        return TextMakeStr(TEXT_ID_EMPTY);
    return TextMakeStr((shortForm ? TEXT_ID_MONTH_SHORT_FIRST : TEXT_ID_MONTH_LONG_FIRST) + month -
                       1);
}
