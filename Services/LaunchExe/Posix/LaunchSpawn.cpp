// Services/LaunchExe/Posix/LaunchSpawn.cpp
// Starting a program on this platform: posix_spawn with an argument vector built from the
// argument text, the environment inherited and every descriptor above standard error closed in
// the child (handles are not inherited). No shell ever sees the arguments.
#include "Services/LaunchExe/LaunchExe.h"
#include "Services/LaunchExe/LaunchExePriv.h"

#include "Core/Basics/Str.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Path.h"

#include <cerrno>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::string ToUtf8(const wchar* text, u32 count) {
    std::string out(StrUtf8Bytes(text, count), '\0');
    StrWideToUtf8(out.data(), text, static_cast<u32>(out.size()), count);
    out.resize(StrLen(out.c_str()));
    return out;
}

// A program path in the system's grammar becomes a POSIX one; anything else stays as written.
std::string ProgramPath(const wchar* path) {
    std::string posix(4096, '\0');
    if (PosixPathFromSystem(path, posix.data(), static_cast<u32>(posix.size()))) {
        posix.resize(StrLen(posix.c_str()));
        return posix;
    }
    return ToUtf8(path, STR_ALL);
}

int Spawn(const wchar* executable, const wchar* args) {
    std::vector<std::string> argv;
    const wchar* cursor = args;
    const wchar* token = nullptr;
    u32 length = 0;
    while (StrTokenizeSpan(&cursor, LAUNCH_ARG_DELIMITERS, &token, &length))
        argv.push_back(ToUtf8(token, length));

    std::string program;
    if (executable) {
        program = ProgramPath(executable);
        argv.insert(argv.begin(), program);
    } else {
        if (argv.empty())
            return ENOENT;
        // The first argument names the program.
        std::u16string first;
        const wchar* c = args;
        StrTokenizeSpan(&c, LAUNCH_ARG_DELIMITERS, &token, &length);
        first.assign(token, length);
        program = ProgramPath(first.c_str());
    }
    if (program.empty())
        return ENOENT;

    std::vector<char*> raw;
    for (auto& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    int err = posix_spawn_file_actions_init(&actions);
    if (err)
        return err;
    err = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    if (!err)
        err = posix_spawn(&pid, program.c_str(), &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return err ? err : -pid;
}

}  // namespace

u32 LaunchSpawn(const wchar* executable, const wchar* args, bool reap) {
    const wchar* text = args ? args : u"";
    const int result = Spawn(executable, text);
    if (result >= 0) {
        LogWrite(LOG_ERROR, u"LaunchApplication failed for %s with error %u (%s)",
                 executable ? executable : u"(null)", static_cast<u32>(result), text);
        return 0;
    }
    const pid_t pid = -result;
    if (reap) {
        // Not waited for, but not left a zombie either.
        std::thread([pid] {
            int status;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    return 1;
}

u32 LaunchApplication(const wchar* executable, const wchar* args) {
    return LaunchSpawn(executable, args, true);
}
