// ISO 8601 date-time text: the reader of fixed-position fields and the formatter.
#include "Services/Time/Iso8601.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Time.h"

namespace {

// 9999-12-31T23:59:59.9999999: the last time the four-digit year of the text can show.
constexpr u64 LAST_FOUR_DIGIT_FILETIME = 2650467743999999999ull;

// The first n characters are all there (none is the terminator).
template <typename C>
bool HasChars(const C* text, u32 n) {
    for (u32 i = 0; i < n; ++i) {
        if (!text[i])
            return false;
    }
    return true;
}

// A number read as StrToUnsigned reads it, which must end exactly at position `stop`. The
// caller guarantees that `start` lies within the text.
template <typename C>
bool ReadField(const C* text, u32 start, u32 stop, u32* value) {
    C* end = nullptr;
    const u32 v = StrToUnsigned(text + start, &end, 10);
    if (end != text + stop)
        return false;
    *value = v;
    return true;
}

bool IsDigit(u32 c) {
    return c >= '0' && c <= '9';
}

template <typename C>
u64 Parse(const C* text, const C** end) {
    if (end)
        *end = text;
    if (!text)
        return 0;

    TimeDesc desc = {};
    const C* t = text;
    if (HasChars(text, 5) && text[4] == '-') {
        if (!ReadField(text, 0, 4, &desc.year) || !ReadField(text, 5, 7, &desc.month) ||
            text[7] != '-' || !ReadField(text, 8, 10, &desc.day))
            return 0;
        const C sep = text[10];
        if (!sep) {
            const u64 fileTime = TimeDescToFileTime(desc);
            if (fileTime && end)
                *end = text + 10;
            return fileTime;
        }
        if (sep != ' ' && sep != 'T' && sep != 't')
            return 0;
        t = text + 11;
    }

    if (!ReadField(t, 0, 2, &desc.hour) || t[2] != ':' || !ReadField(t, 3, 5, &desc.minute) ||
        t[5] != ':' || !ReadField(t, 6, 8, &desc.second))
        return 0;
    const C* p = t + 8;

    // The fraction in 100-ns units: its first seven digits, the rest ignored (a long run of
    // digits would otherwise overflow the number read).
    u64 fraction = 0;
    if (*p == '.') {
        ++p;
        u32 digits = 0;
        for (; IsDigit(u32(*p)); ++p, ++digits) {
            if (digits < 7)
                fraction = fraction * 10 + u32(*p - '0');
        }
        if (!digits)
            return 0;
        for (; digits < 7; ++digits)
            fraction *= 10;
    }

    i64 zoneSeconds = 0;
    if (*p == 'Z' || *p == 'z') {
        ++p;
    } else if (*p == '+' || *p == '-') {
        u32 hours;
        u32 minutes;
        if (!ReadField(p, 1, 3, &hours) || p[3] != ':' || !ReadField(p, 4, 6, &minutes) ||
            hours > 23 || minutes > 59)
            return 0;
        // East of UTC is ahead of it: +01:00 is one hour less in UTC.
        zoneSeconds = i64(hours * 60 + minutes) * 60 * (*p == '+' ? -1 : 1);
        p += 6;
    } else if (*p) {
        return 0;
    }

    const u64 fileTime = TimeDescToFileTime(desc);
    if (!fileTime)
        return 0;
    const i64 shift = zoneSeconds * i64(TIME_FILETIME_PER_SECOND);
    const u64 local = fileTime + fraction;
    if (shift < 0 && local < u64(-shift))
        return 0;  // before 1601
    if (end)
        *end = p;
    return local + u64(shift);
}

}  // namespace

u64 TimeParseIso8601(const char* text, const char** end) {
    return Parse(text, end);
}

u64 TimeParseIso8601(const wchar* text, const wchar** end) {
    return Parse(text, end);
}

IsoTimeText::IsoTimeText(u64 fileTime, u32 fractionDigits, i32 zoneMinutes) {
    ASSERT(zoneMinutes >= -MAX_ZONE_MINUTES && zoneMinutes <= MAX_ZONE_MINUTES);
    if (zoneMinutes < -MAX_ZONE_MINUTES)
        zoneMinutes = -MAX_ZONE_MINUTES;
    else if (zoneMinutes > MAX_ZONE_MINUTES)
        zoneMinutes = MAX_ZONE_MINUTES;

    __int128 shifted = __int128(fileTime) + __int128(zoneMinutes) * TIME_FILETIME_PER_MINUTE;
    if (shifted < 0)
        shifted = 0;
    else if (shifted > __int128(LAST_FOUR_DIGIT_FILETIME))
        shifted = LAST_FOUR_DIGIT_FILETIME;
    const u64 local = u64(shifted);

    TimeDesc d;
    TimeFileTimeToDesc(&d, local);
    if (fractionDigits) {
        const u32 n = fractionDigits < MAX_FRACTION_DIGITS ? fractionDigits : MAX_FRACTION_DIGITS;
        u32 fraction = u32(local % TIME_FILETIME_PER_SECOND);
        for (u32 i = n; i < MAX_FRACTION_DIGITS; ++i)
            fraction /= 10;
        StrPrintf(m_text, BYTES, "%04d-%02d-%02dT%02d:%02d:%02d.%0*dZ", int(d.year), int(d.month),
                  int(d.day), int(d.hour), int(d.minute), int(d.second), int(n), int(fraction));
    } else {
        StrPrintf(m_text, BYTES, "%04d-%02d-%02dT%02d:%02d:%02dZ", int(d.year), int(d.month),
                  int(d.day), int(d.hour), int(d.minute), int(d.second));
    }

    if (zoneMinutes) {
        const u32 zone = u32(zoneMinutes < 0 ? -zoneMinutes : zoneMinutes);
        const u32 z = StrLen(m_text) - 1;
        m_text[z] = zoneMinutes > 0 ? '+' : '-';
        StrPrintf(m_text + z + 1, BYTES - z - 1, "%02d:%02d", int(zone / 60), int(zone % 60));
    }
    m_text[BYTES - 1] = char(33 - StrLen(m_text));
}
