// Services/Time/Iso8601.h
// ISO 8601 date-time text ("YYYY-MM-DDThh:mm:ss[.fraction][Z|+hh:mm|-hh:mm]") to and from
// FILETIME values (100-ns units since 1601-01-01 UTC). The text comes from servers, so a read
// never asserts: text it cannot take gives 0. Reentrant; any thread.
#pragma once

#include "Core/Basics/Types.h"

// 0 on failure. With `end`, *end is first the start of the text and, after a successful read,
// just past the last character used. A time without a date, a date that does not exist and a
// zone outside -23:59 to +23:59 fail; fraction digits past the seventh are ignored.
u64 TimeParseIso8601(const char* text, const char** end = nullptr);
u64 TimeParseIso8601(const wchar* text, const wchar** end = nullptr);

// The text of a time in a zone, at most 33 characters in 34 bytes: the last byte holds 33 minus
// the length, so a text of 33 characters has its terminator there.
class IsoTimeText {
public:
    static constexpr u32 BYTES = 34;
    static constexpr u32 MAX_FRACTION_DIGITS = 7;
    static constexpr i32 MAX_ZONE_MINUTES = 23 * 60 + 59;

    // fileTime (UTC) as local time in the zone zoneMinutes east of UTC (0: UTC, written "Z"),
    // with fractionDigits digits of fraction (0: none; more than 7 count as 7). A zone beyond
    // MAX_ZONE_MINUTES asserts "zoneMinutes >= -MAX_ZONE_MINUTES && zoneMinutes <=
    // MAX_ZONE_MINUTES" and is clamped; a local time outside the years 1601 to 9999 is clamped
    // to the nearest of them.
    IsoTimeText(u64 fileTime, u32 fractionDigits, i32 zoneMinutes);

    const char* Str() const { return m_text; }
    operator const char*() const { return m_text; }
    u32 Length() const { return 33 - u8(m_text[BYTES - 1]); }

private:
    char m_text[BYTES] = {};
};
static_assert(sizeof(IsoTimeText) == IsoTimeText::BYTES);
