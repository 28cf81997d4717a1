// The user's time settings on this OS: the zone from the C library's time-zone rules (TZ), the
// clock format from the LC_TIME locale of the environment.
#include "Core/Platform/Time.h"

#include "Core/Platform/Clock.h"

#include <clocale>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <locale.h>

i32 TimeGetZoneOffsetMinutes() {
    const time_t now = time_t(ClockWallNs() / 1000000000ll);
    tm local;
    if (!localtime_r(&now, &local))
        return 0;
    return i32(local.tm_gmtoff / 60);
}

u32 TimeClockFormatOf(const char* timeFormat) {
    if (!timeFormat)
        return 0;
    bool marker = false;
    for (const char* p = timeFormat; *p; ++p) {
        if (*p != '%' || !p[1])
            continue;
        ++p;
        // Skip the flags and modifiers glibc allows between '%' and the conversion.
        while (*p && std::strchr("_-0^#EO", *p))
            ++p;
        switch (*p) {
            case 'H':  // hour 00-23
            case 'k':  // hour 0-23
            case 'R':  // %H:%M
            case 'T':  // %H:%M:%S
                return 2;
            case 'p':  // AM/PM
            case 'P':  // am/pm
            case 'r':  // %I:%M:%S %p
                marker = true;
                break;
            case 0:
                return marker ? 1 : 0;
            default:
                break;
        }
    }
    return marker ? 1 : 0;
}

u32 TimeGetClockFormat() {
    locale_t locale = newlocale(LC_TIME_MASK, "", locale_t(0));
    if (!locale)
        locale = newlocale(LC_TIME_MASK, "C", locale_t(0));
    if (!locale)
        return 0;
    const u32 format = TimeClockFormatOf(nl_langinfo_l(T_FMT, locale));
    freelocale(locale);
    return format;
}
