// The user and computer names from this platform: getpwuid_r and gethostname.
#include "Core/Basics/Str.h"
#include "Engine/SystemInfo/SystemInfo.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace {

bool CopyOut(const char* text, u32 chars, wchar* out) {
    if (!chars)
        return false;
    out[0] = 0;
    if (!text || !text[0])
        return false;
    StrUtf8ToWide(out, text, chars);
    return out[0] != 0;
}

}  // namespace

bool SysUserName(u32 chars, wchar* out) {
    passwd entry{};
    passwd* found = nullptr;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) || !found) {
        if (chars)
            out[0] = 0;
        return false;
    }
    return CopyOut(found->pw_name, chars, out);
}

bool SysComputerName(u32 chars, wchar* out) {
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1)) {
        if (chars)
            out[0] = 0;
        return false;
    }
    return CopyOut(name, chars, out);
}

u32 SystemInfoSummaryWord() {
    SystemInfoSummary summary{};
    SystemInfoGetSummary(&summary);
    return u32(summary.compatLayer) | u32(summary.processorCount) << 8 | u32(summary.cpuMHz) << 16;
}
