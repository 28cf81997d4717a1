// Text conversions at the OS boundary.
#include "Core/Platform/Posix/FileUtil.h"

#include "Core/Platform/Path.h"
#include "Core/Platform/Platform.h"

#include <cerrno>
#include <climits>
#include <unistd.h>

bool PosixUtf8ToWide(const char* src, std::u16string& out) {
    out.clear();
    if (!src)
        return false;
    const u8* s = reinterpret_cast<const u8*>(src);
    while (*s) {
        u32 c = *s++;
        u32 extra;
        u32 minimum;
        if (c < 0x80) {
            out.push_back(char16_t(c));
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            minimum = 0x80;
            c &= 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            minimum = 0x800;
            c &= 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            minimum = 0x10000;
            c &= 0x07;
        } else {
            return false;
        }
        for (u32 k = 0; k < extra; ++k, ++s) {
            if ((*s & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (*s & 0x3F);
        }
        if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(char16_t(0xD800 + (c >> 10)));
            out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
    }
    return true;
}

bool PosixWideToUtf8(const wchar* src, std::string& out) {
    out.clear();
    if (!src)
        return false;
    for (const wchar* p = src; *p; ++p) {
        u32 c = *p;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (p[1] < 0xDC00 || p[1] > 0xDFFF)
                return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (u32(p[1]) - 0xDC00);
            ++p;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

bool PosixPathFromSystemString(const wchar* path, std::string& out) {
    char buffer[PATH_MAX];
    if (!path || !PosixPathFromSystem(path, buffer, sizeof(buffer))) {
        out.clear();
        return false;
    }
    out = buffer;
    return true;
}

bool PosixGetCurrentDirectory(std::u16string& out) {
    out.clear();
    char buffer[PATH_MAX];
    if (!getcwd(buffer, sizeof(buffer)))
        return false;
    std::u16string wide;
    if (!PosixUtf8ToWide(buffer, wide)) {
        errno = EILSEQ;
        return false;
    }
    for (char16_t& c : wide) {
        if (c == u'/')
            c = u'\\';
    }
    out = wide;
    return true;
}
