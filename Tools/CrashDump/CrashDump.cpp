// Tools/CrashDump/CrashDump.cpp
#include "Tools/CrashDump/CrashDump.h"

#include "Core/Basics/Str.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr u32 REGISTERS = 18;
constexpr u32 NAME_BYTES = 16;
constexpr u32 EXCP_FIXED = 76;
constexpr u32 THRD_FIXED = 4 + 4 + NAME_BYTES + REGISTERS * 8 + 4;
constexpr u32 MODL_FIXED = 8 + 8 + 4;
constexpr u32 MEMR_FIXED = 8 + 4;

// Reads little-endian fields from a bounded run of bytes; any read past the end fails the rest.
class CReader {
public:
    CReader(const u8* p, u32 n) : m_p(p), m_left(n) {}
    bool Ok() const { return m_ok; }
    u32 Left() const { return m_left; }
    const u8* Take(u32 n) {
        if (!m_ok || n > m_left) {
            m_ok = false;
            return nullptr;
        }
        const u8* at = m_p;
        m_p += n;
        m_left -= n;
        return at;
    }
    u32 U32() {
        const u8* b = Take(4);
        return b ? u32(b[0]) | u32(b[1]) << 8 | u32(b[2]) << 16 | u32(b[3]) << 24 : 0;
    }
    u64 U64() {
        u64 lo = U32();
        return lo | u64(U32()) << 32;
    }
    CrashDumpText Text() {
        u32 n = U32();
        const u8* b = Take(n);
        return {b ? reinterpret_cast<const char*>(b) : "", b ? n : 0};
    }

private:
    const u8* m_p;
    u32 m_left;
    bool m_ok = true;
};

bool Tag(const u8* tag, const char* name) {
    return memcmp(tag, name, 4) == 0;
}

void Append(TArray<char>* out, const char* text, u32 bytes) {
    out->Add(text, bytes);
}

template <typename... Args>
void Print(TArray<char>* out, const char* format, Args... args) {
    char line[1024];
    int n = snprintf(line, sizeof(line), format, args...);
    if (n > 0)
        Append(out, line, u32(n) < sizeof(line) ? u32(n) : u32(sizeof(line) - 1));
}

const CrashDumpModule* ModuleOf(const CrashDump& dump, u64 address) {
    for (u32 i = 0; i < dump.modules.Count(); ++i)
        if (address >= dump.modules[i].base && address < dump.modules[i].end)
            return &dump.modules[i];
    return nullptr;
}

// "function at file:line" from addr2line for an offset in a module file; false when it cannot
// run. The path and offset go to it as arguments, never through a shell.
bool Resolve(const CrashDumpModule& module, u64 offset, char* out, u32 bytes) {
    char path[4096];
    if (module.path.bytes >= sizeof(path))
        return false;
    memcpy(path, module.path.text, module.path.bytes);
    path[module.path.bytes] = 0;
    char address[32];
    snprintf(address, sizeof(address), "0x%llx", static_cast<unsigned long long>(offset));
    int pipes[2];
    if (pipe2(pipes, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipes[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char arg0[] = "addr2line", argF[] = "-f", argC[] = "-C", argE[] = "-e";
    char* argv[] = {arg0, argF, argC, argE, path, address, nullptr};
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, "addr2line", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipes[1]);
    u32 got = 0;
    if (spawned == 0) {
        for (;;) {
            ssize_t n = read(pipes[0], out + got, bytes - 1 - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += u32(n);
            if (got == bytes - 1)
                break;
        }
    }
    close(pipes[0]);
    if (spawned != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    out[got] = 0;
    // Two lines: the function and "file:line"; joined as "function at file:line".
    char* newline = strchr(out, '\n');
    if (!newline || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    *newline = 0;
    char* second = newline + 1;
    if (char* end = strchr(second, '\n'))
        *end = 0;
    char joined[2048];
    snprintf(joined, sizeof(joined), "%.1000s at %.1000s", out, second);
    StrCopy(out, joined, bytes);
    return true;
}

void PrintAddress(TArray<char>* out, const CrashDump& dump, u64 address, bool resolve) {
    Print(out, "%016llx", static_cast<unsigned long long>(address));
    const CrashDumpModule* module = ModuleOf(dump, address);
    if (!module) {
        Append(out, "\n", 1);
        return;
    }
    const char* slash = module->path.text;
    for (u32 i = 0; i < module->path.bytes; ++i)
        if (module->path.text[i] == '/')
            slash = module->path.text + i + 1;
    int nameBytes = int(module->path.text + module->path.bytes - slash);
    u64 offset = address - module->base;
    Print(out, " %.*s+0x%llx", nameBytes, slash, static_cast<unsigned long long>(offset));
    char where[1024];
    if (resolve && Resolve(*module, offset, where, sizeof(where)))
        Print(out, " %s", where);
    Append(out, "\n", 1);
}

}  // namespace

const char* CrashDumpRegisterName(u32 index) {
    static const char* const names[REGISTERS] = {"rip", "rsp", "rbp", "rax", "rbx", "rcx",
                                                 "rdx", "rsi", "rdi", "r8",  "r9",  "r10",
                                                 "r11", "r12", "r13", "r14", "r15", "eflags"};
    return index < REGISTERS ? names[index] : "";
}

bool CrashDumpRead(const u8* data, u32 bytes, CrashDump* out) {
    *out = CrashDump();
    CReader file(data, bytes);
    const u8* magic = file.Take(4);
    if (!magic || memcmp(magic, "OVCD", 4) != 0 || file.U32() != 1 || !file.Ok())
        return false;
    while (file.Left()) {
        const u8* tag = file.Take(4);
        u32 size = file.U32();
        const u8* content = file.Take(size);
        if (!file.Ok())
            return false;
        CReader c(content, size);
        if (Tag(tag, "EXCP")) {
            if (size < EXCP_FIXED)
                return false;
            CrashDumpException& e = out->exception;
            e.type = c.U32();
            e.code = c.U32();
            e.signal = i32(c.U32());
            e.signalCode = i32(c.U32());
            e.faultAddress = c.U64();
            e.exceptionAddress = c.U64();
            e.threadId = c.U32();
            e.paramCount = c.U32();
            for (u64& p : e.params)
                p = c.U64();
            e.line = c.U32();
            e.message = c.Text();
            e.file = c.Text();
            out->hasException = true;
        } else if (Tag(tag, "THRD")) {
            if (size < THRD_FIXED)
                return false;
            CrashDumpThread t = {};
            t.id = c.U32();
            t.flags = c.U32();
            memcpy(t.name, c.Take(NAME_BYTES), NAME_BYTES);
            t.name[NAME_BYTES] = 0;
            for (u64& r : t.registers)
                r = c.U64();
            u32 count = c.U32();
            if (count > c.Left() / 8)
                return false;
            t.traceFirst = out->trace.Count();
            t.traceCount = count;
            for (u32 i = 0; i < count; ++i)
                out->trace.Add(c.U64());
            out->threads.Add(t);
        } else if (Tag(tag, "MODL")) {
            if (size < MODL_FIXED)
                return false;
            CrashDumpModule m = {};
            m.base = c.U64();
            m.end = c.U64();
            m.buildIdBytes = c.U32();
            m.buildId = c.Take(m.buildIdBytes);
            m.path = c.Text();
            out->modules.Add(m);
        } else if (Tag(tag, "MEMR")) {
            if (size < MEMR_FIXED)
                return false;
            CrashDumpMemory m = {};
            m.address = c.U64();
            m.count = c.U32();
            m.bytes = c.Take(m.count);
            out->memory.Add(m);
        } else if (Tag(tag, "MAPS")) {
            out->maps = {reinterpret_cast<const char*>(content), size};
        }
        // Unknown chunks are skipped.
        if (!c.Ok())
            return false;
    }
    return true;
}

int CrashDumpRun(int argc, const char* const* argv, TArray<char>* out, TArray<char>* errors) {
    bool resolve = true;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--no-resolve") == 0)
            resolve = false;
        else if (!path && argv[i][0] != '-')
            path = argv[i];
        else
            path = nullptr, i = argc;
    }
    if (!path) {
        static const char usage[] = "usage: CrashDump [--no-resolve] FILE\n";
        Append(errors, usage, sizeof(usage) - 1);
        return CRASHDUMP_USAGE;
    }
    TArray<u8> bytes;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        u8 block[65536];
        for (;;) {
            ssize_t n = read(fd, block, sizeof(block));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n < 0) {
                    close(fd);
                    fd = -1;
                }
                break;
            }
            if (bytes.Count() + u64(n) > 0xFFFFFFFFu)
                break;
            bytes.Add(block, u32(n));
        }
        if (fd >= 0)
            close(fd);
    }
    if (fd < 0) {
        Print(errors, "CrashDump: cannot read %s\n", path);
        return CRASHDUMP_UNREADABLE;
    }
    CrashDump dump;
    if (!CrashDumpRead(bytes.Ptr(), bytes.Count(), &dump)) {
        Print(errors, "CrashDump: %s is not a valid crash dump\n", path);
        return CRASHDUMP_INVALID;
    }
    if (dump.hasException) {
        const CrashDumpException& e = dump.exception;
        Print(out, "Error type: %u\nCode: %08X\nSignal: %d code %d\nFault address: %016llx\n",
              e.type, e.code, e.signal, e.signalCode,
              static_cast<unsigned long long>(e.faultAddress));
        Append(out, "Exception address: ", 19);
        PrintAddress(out, dump, e.exceptionAddress, resolve);
        Print(out, "Thread: %u\n", e.threadId);
        for (u32 i = 0; i < e.paramCount && i < 4; ++i)
            Print(out, "Param %u: %016llx\n", i, static_cast<unsigned long long>(e.params[i]));
        Print(out, "Message: %.*s\nFile: %.*s(%u)\n", int(e.message.bytes), e.message.text,
              int(e.file.bytes), e.file.text, e.line);
    }
    for (u32 i = 0; i < dump.threads.Count(); ++i) {
        const CrashDumpThread& t = dump.threads[i];
        Print(out, "\nThread %u \"%s\"%s\n", t.id, t.name, (t.flags & 1) ? " (failing)" : "");
        if (t.flags & 2) {
            for (u32 r = 0; r < REGISTERS; ++r)
                Print(out, "  %-6s %016llx%s", CrashDumpRegisterName(r),
                      static_cast<unsigned long long>(t.registers[r]), r % 3 == 2 ? "\n" : "");
        } else {
            Append(out, "  registers unknown\n", 20);
        }
        for (u32 k = 0; k < t.traceCount; ++k) {
            Print(out, "  #%-3u ", k);
            PrintAddress(out, dump, dump.trace[t.traceFirst + k], resolve);
        }
    }
    Append(out, "\nModules:\n", 10);
    for (u32 i = 0; i < dump.modules.Count(); ++i) {
        const CrashDumpModule& m = dump.modules[i];
        Print(out, "  %016llx-%016llx ", static_cast<unsigned long long>(m.base),
              static_cast<unsigned long long>(m.end));
        for (u32 b = 0; b < m.buildIdBytes; ++b)
            Print(out, "%02x", m.buildId[b]);
        Print(out, " %.*s\n", int(m.path.bytes), m.path.text);
    }
    Append(out, "\nMemory:\n", 9);
    for (u32 i = 0; i < dump.memory.Count(); ++i)
        Print(out, "  %016llx %u bytes\n", static_cast<unsigned long long>(dump.memory[i].address),
              dump.memory[i].count);
    Append(out, "\nMaps:\n", 7);
    Append(out, dump.maps.text ? dump.maps.text : "", dump.maps.bytes);
    return CRASHDUMP_OK;
}
