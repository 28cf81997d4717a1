// Services/Cmd/CmdFile.cpp
// Plain synchronous reads through the C library on the OS's path; the shared file objects with
// whole-file buffers will take over the response files here.
#include "Services/Cmd/CmdFile.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/File.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Platform.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr u32 POSIX_PATH_BYTES = 4096;

bool NeedsQuotes(const std::u16string& arg) {
    if (arg.empty())
        return true;
    for (wchar c : arg) {
        if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0x1A)
            return true;
    }
    return false;
}

}  // namespace

bool CmdReadFile(const wchar* path, TArray<u8>* out) {
    ASSERT(path);
    out->SetCount(0);
    // Only regular files: a pipe or a terminal would block, a device would never end.
    if (!path || !FileIsFile(path))
        return false;
    char posixPath[POSIX_PATH_BYTES];
    if (!PosixPathFromSystem(path, posixPath, sizeof(posixPath)))
        return false;
    FILE* file = std::fopen(posixPath, "rb");
    if (!file)
        return false;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(file) : -1;
    ok = ok && size >= 0 && u64(size) <= CMD_MAX_FILE_BYTES && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        out->SetCount(u32(size));
        // A file that shrank since its size was taken gives what it still holds.
        const size_t got = size ? std::fread(out->Ptr(), 1, size_t(size), file) : 0;
        ok = !std::ferror(file);
        out->SetCount(u32(got));
    }
    std::fclose(file);
    if (!ok)
        out->SetCount(0);
    return ok;
}

std::u16string CmdJoinArguments(u32 count, const char* const* args) {
    std::u16string line;
    for (u32 i = 0; i < count; ++i) {
        const u32 bytes = StrLen(args[i]);
        std::u16string arg(bytes + 1, u'\0');
        arg.resize(StrUtf8ToWide(arg.data(), args[i], bytes + 1, bytes));
        if (i)
            line += u' ';
        if (NeedsQuotes(arg))
            line += u'"' + arg + u'"';
        else
            line += arg;
    }
    return line;
}

std::u16string CmdReadProcessArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<const char*> args;
    for (size_t i = 0; i < bytes.size(); i += StrLen(bytes.c_str() + i) + 1)
        args.push_back(bytes.c_str() + i);
    return CmdJoinArguments(u32(args.size()), args.data());
}
