// Fuzz target: response files from any bytes. The file is parsed as named on a command line;
// when it is UTF-8 text that names no further file, the same text written as UTF-16 must give
// the same values and reports.
#include "Core/Basics/Str.h"
#include "Core/Platform/Error.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Platform.h"
#include "Services/Cmd/Cmd.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const CmdDef s_defs[] = {
    {CMD_KIND_SWITCH | CmdType(CMD_ARG_FLAG), u"a", 1},
    {CMD_KIND_SWITCH | CmdType(CMD_ARG_FLAG), u"ab", 2},
    {CMD_KIND_SWITCH | CmdType(CMD_ARG_FLAG) | CMD_FLAG_DEFAULT_ON, u"nosound", 3},
    {CMD_KIND_SWITCH | CmdType(CMD_ARG_FLAG) | CMD_FLAG_CASE_SENSITIVE, u"nomusic", 4},
    {CMD_KIND_SWITCH | CmdType(CMD_ARG_UNSIGNED), u"fps", 5},
    {CMD_KIND_SWITCH | CmdType(CMD_ARG_INT), u"lang", 6},
    {CMD_KIND_SWITCH | CmdType(CMD_ARG_FLOAT), u"scale", 7},
    {CMD_KIND_SWITCH | CmdType(CMD_ARG_STRING), u"name", 8},
    {CMD_KIND_SWITCH | CmdType(CMD_ARG_STRING), u"N", 9},
    {CMD_KIND_SWITCH | CmdType(CMD_ARG_FLAG), u"", 10},
    {CMD_KIND_REQUIRED | CmdType(CMD_ARG_STRING), nullptr, 11},
    {CMD_KIND_OPTIONAL | CmdType(CMD_ARG_INT), nullptr, 12},
};

std::string s_dir;

void OnRest(const wchar* text, void* user) {
    *static_cast<std::u16string*>(user) += u"#" + std::u16string(text);
}
bool OnExtra(const wchar* token, void* user) {
    *static_cast<std::u16string*>(user) += u"+" + std::u16string(token);
    return token[0] == u'x';
}
void OnError(const wchar* message, u32 code, const wchar* name, const wchar* value, void* user) {
    if (code > CMD_ERROR_TOO_MANY || !message)
        __builtin_trap();
    std::u16string& out = *static_cast<std::u16string*>(user);
    out += u"!" + std::u16string(message) + u"|" + (name ? name : u"-") + u"|" + (value ? value : u"-");
}

std::u16string Run(const std::string& posixPath) {
    wchar path[1024];
    if (!PosixPathToSystem(posixPath.c_str(), path, 1024))
        __builtin_trap();
    ICmd* cmd = nullptr;
    CmdCreate(arrsize(s_defs), s_defs, &cmd);
    std::u16string out;
    const std::u16string text = u"-fps 1 \"@" + std::u16string(path) + u"\" -a";
    out += cmd->Parse(OnRest, OnExtra, OnError, text.c_str(), &out) ? u"T" : u"F";
    for (const CmdDef& def : s_defs) {
        out += cmd->IsGiven(def.id) ? u"1" : u"0";
        if ((def.flags & CMD_TYPE_MASK) == CmdType(CMD_ARG_STRING))
            out += cmd->GetString(def.id);
        else
            out += std::u16string(1, wchar(cmd->GetUnsigned(def.id))) +
                   std::u16string(1, wchar(cmd->GetUnsigned(def.id) >> 16));
    }
    cmd->Release();
    return out;
}

void WriteFile(const std::string& path, const void* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        __builtin_trap();
    if (size)
        std::fwrite(data, 1, size, file);
    std::fclose(file);
}

void RemoveFiles() {
    std::remove((s_dir + "/r8.rsp").c_str());
    std::remove((s_dir + "/r16.rsp").c_str());
    std::remove(s_dir.c_str());
}

}  // namespace

// Crashes go to libFuzzer, which keeps the input: the error core's signal handlers step aside.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorShutdown();
    std::signal(SIGABRT, SIG_DFL);
    // Files are written twice per input: a memory file system keeps that cheap where there is one.
    char pattern[] = "/dev/shm/cmdfuzz.XXXXXX";
    std::string fallback = std::filesystem::temp_directory_path().string() + "/cmdfuzz.XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir)
        dir = mkdtemp(fallback.data());
    if (!dir)
        std::abort();
    s_dir = dir;
    std::atexit(RemoveFiles);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    const std::string file8 = s_dir + "/r8.rsp";
    WriteFile(file8, data, size);
    const std::u16string result8 = Run(file8);
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE)
        return 0;
    // The UTF-8 reading of the file, written again as UTF-16 after its byte-order mark.
    const u32 skip = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF ? 3 : 0;
    std::u16string text(size + 1, u'\0');
    if (size > skip)
        StrUtf8ToWide(text.data(), reinterpret_cast<const char*>(data) + skip, u32(size + 1),
                      u32(size - skip));
    text.resize(StrLen(text.c_str()));
    if (text.find(u'@') != std::u16string::npos)
        return 0;
    std::string bytes = "\xFF\xFE";
    for (wchar c : text) {
        bytes += char(c & 0xFF);
        bytes += char(c >> 8);
    }
    const std::string file16 = s_dir + "/r16.rsp";
    WriteFile(file16, bytes.data(), bytes.size());
    if (Run(file16) != result8)
        __builtin_trap();
    return 0;
}
