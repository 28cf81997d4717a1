// The writer of "Crash.dmp" (the format is described in ErrDump.h).
//
// It runs inside a crash report: the failing thread may hold any lock of the C library or the
// heap. So it reads with open/read and process_vm_readv, keeps its state in static buffers (one
// report runs at a time) and writes through its own buffer with write().
#include "Engine/Error/Err.h"
#include "Engine/Error/ErrDump.h"

#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/DebugHelp.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Platform.h"

#include <cerrno>
#include <elf.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// ---- Output --------------------------------------------------------------------------------------

class CDumpWriter {
public:
    // One dump at a time: the buffer is the module's (a failing thread's stack may be small).
    explicit CDumpWriter(int fd) : m_fd(fd) {}
    ~CDumpWriter() { Flush(); }

    void Bytes(const void* data, u32 count) {
        const u8* p = static_cast<const u8*>(data);
        while (count) {
            u32 room = sizeof(m_buffer) - m_used;
            u32 n = count < room ? count : room;
            MemCopy(m_buffer + m_used, p, n);
            m_used += n;
            p += n;
            count -= n;
            if (m_used == sizeof(m_buffer))
                Flush();
        }
    }
    void U32(u32 v) {
        u8 b[4] = {u8(v), u8(v >> 8), u8(v >> 16), u8(v >> 24)};
        Bytes(b, 4);
    }
    void U64(u64 v) {
        U32(u32(v));
        U32(u32(v >> 32));
    }
    void Text(const char* text) {
        u32 n = text ? StrLen(text) : 0;
        U32(n);
        Bytes(text, n);
    }
    void Chunk(const char tag[4], u32 bytes) {
        Bytes(tag, 4);
        U32(bytes);
    }
    bool Failed() const { return m_failed; }
    void Flush() {
        u32 done = 0;
        while (done < m_used) {
            ssize_t n = write(m_fd, m_buffer + done, m_used - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_failed = true;
                break;
            }
            done += u32(n);
        }
        m_used = 0;
    }

private:
    int m_fd;
    static u8 m_buffer[64 * 1024];
    u32 m_used = 0;
    bool m_failed = false;
};

u8 CDumpWriter::m_buffer[64 * 1024];

// ---- What the dump holds ---------------------------------------------------------------------------

u32 ReadFileInto(const char* path, char* buf, u32 bytes) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    u32 total = 0;
    while (total < bytes) {
        ssize_t n = read(fd, buf + total, bytes - total);
        if (n <= 0)
            break;
        total += u32(n);
    }
    close(fd);
    return total;
}

constexpr u32 MAPS_BYTES = 512 * 1024;
char s_maps[MAPS_BYTES];
u32 s_mapsLength = 0;

struct MapLine {
    u64 lo, hi, offset;
    bool readable;
    const char* path;  // into s_maps, up to the line end
    u32 pathLength;
};

u64 Hex(const char*& p, const char* end) {
    u64 v = 0;
    while (p < end) {
        char c = *p;
        u32 d = c >= '0' && c <= '9' ? u32(c - '0') : c >= 'a' && c <= 'f' ? u32(c - 'a' + 10) : 99;
        if (d == 99)
            break;
        v = v * 16 + d;
        ++p;
    }
    return v;
}

// Walks the lines of s_maps; false at the end.
bool NextMapLine(u32* at, MapLine* out) {
    if (*at >= s_mapsLength)
        return false;
    const char* line = s_maps + *at;
    const char* end = line;
    while (end < s_maps + s_mapsLength && *end != '\n')
        ++end;
    *at = u32(end - s_maps) + 1;
    const char* p = line;
    out->lo = Hex(p, end);
    ++p;
    out->hi = Hex(p, end);
    ++p;
    out->readable = p < end && *p == 'r';
    while (p < end && *p != ' ')
        ++p;
    ++p;
    out->offset = Hex(p, end);
    // Device and inode, then the path.
    for (int field = 0; field < 2; ++field) {
        while (p < end && *p == ' ')
            ++p;
        while (p < end && *p != ' ')
            ++p;
    }
    while (p < end && *p == ' ')
        ++p;
    out->path = p;
    out->pathLength = u32(end - p);
    return true;
}

bool IsReadable(u64 address) {
    u32 at = 0;
    MapLine m;
    while (NextMapLine(&at, &m))
        if (address >= m.lo && address < m.hi)
            return m.readable;
    return false;
}

// The range of the mapping that holds the address.
bool MappingOf(u64 address, u64* lo, u64* hi) {
    u32 at = 0;
    MapLine m;
    while (NextMapLine(&at, &m))
        if (address >= m.lo && address < m.hi) {
            *lo = m.lo;
            *hi = m.hi;
            return true;
        }
    return false;
}

// The GNU build id of the ELF image loaded at base, read through probed memory.
u32 BuildIdOf(u64 base, u8* out, u32 bytes) {
    Elf64_Ehdr eh;
    if (DebugHelpReadMemory(base, &eh, sizeof(eh)) != sizeof(eh) ||
        MemCmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_phentsize != sizeof(Elf64_Phdr))
        return 0;
    // Position-independent images are placed at base; others at their own addresses.
    u64 bias = eh.e_type == ET_DYN ? base : 0;
    for (u32 i = 0; i < eh.e_phnum && i < 64; ++i) {
        Elf64_Phdr ph;
        if (DebugHelpReadMemory(base + eh.e_phoff + u64(i) * sizeof(ph), &ph, sizeof(ph)) !=
            sizeof(ph))
            return 0;
        if (ph.p_type != PT_NOTE)
            continue;
        u64 at = bias + ph.p_vaddr;
        u64 end = at + ph.p_memsz;
        while (at + sizeof(Elf64_Nhdr) <= end) {
            Elf64_Nhdr nh;
            if (DebugHelpReadMemory(at, &nh, sizeof(nh)) != sizeof(nh))
                break;
            u64 name = at + sizeof(nh);
            u64 desc = name + ((nh.n_namesz + 3) & ~3u);
            if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4) {
                char owner[4];
                if (DebugHelpReadMemory(name, owner, 4) == 4 && MemCmp(owner, "GNU", 4) == 0) {
                    u32 n = nh.n_descsz < bytes ? nh.n_descsz : bytes;
                    return DebugHelpReadMemory(desc, out, n);
                }
            }
            at = desc + ((nh.n_descsz + 3) & ~3u);
        }
    }
    return 0;
}

// Memory ranges to dump, merged; one report at a time.
struct Range {
    u64 lo, hi;
};
constexpr u32 MAX_RANGES = 4096;
Range s_ranges[MAX_RANGES];
u32 s_rangeCount = 0;

void AddRange(u64 lo, u64 hi) {
    if (hi <= lo)
        return;
    for (u32 i = 0; i < s_rangeCount; ++i) {
        Range& r = s_ranges[i];
        if (lo <= r.hi && hi >= r.lo) {
            r.lo = lo < r.lo ? lo : r.lo;
            r.hi = hi > r.hi ? hi : r.hi;
            return;
        }
    }
    if (s_rangeCount < MAX_RANGES)
        s_ranges[s_rangeCount++] = {lo, hi};
}

void AddAround(u64 value) {
    if (value < ERR_DUMP_MEMORY_AROUND || !IsReadable(value))
        return;
    AddRange(value - ERR_DUMP_MEMORY_AROUND / 2, value + ERR_DUMP_MEMORY_AROUND / 2);
}

void Registers(CDumpWriter& w, const ErrorCpuContext& c) {
    const u64 regs[ERR_DUMP_REGISTERS] = {c.rip, c.rsp, c.rbp, c.rax, c.rbx, c.rcx,
                                          c.rdx, c.rsi, c.rdi, c.r8,  c.r9,  c.r10,
                                          c.r11, c.r12, c.r13, c.r14, c.r15, c.eflags};
    for (u64 r : regs)
        w.U64(r);
}

void ThreadName(u32 id, char out[ERR_DUMP_NAME_BYTES]) {
    MemZero(out, ERR_DUMP_NAME_BYTES);
    char path[64];
    StrPrintf(path, sizeof(path), "/proc/self/task/%u/comm", id);
    u32 n = ReadFileInto(path, out, ERR_DUMP_NAME_BYTES - 1);
    while (n && (out[n - 1] == '\n' || out[n - 1] == 0))
        out[--n] = 0;
}

ErrorThreadCapture s_threads[512];
DebugStackFrame s_frames[128];

void ThreadChunk(CDumpWriter& w, u32 id, u32 flags, const ErrorCpuContext* context) {
    char name[ERR_DUMP_NAME_BYTES];
    ThreadName(id, name);
    u32 frames = 0;
    if (context)
        frames = DebugHelpStackWalk(context, s_frames, 128);
    w.Chunk("THRD", ERR_DUMP_THRD_FIXED + frames * 8);
    w.U32(id);
    w.U32(flags | (context ? u32(ERR_DUMP_THREAD_REGISTERS) : 0u));
    w.Bytes(name, ERR_DUMP_NAME_BYTES);
    ErrorCpuContext none = {};
    Registers(w, context ? *context : none);
    w.U32(frames);
    for (u32 i = 0; i < frames; ++i)
        w.U64(s_frames[i].pc);
}

}  // namespace

bool ErrWriteMinidump(IErrorInfo* record, const wchar* name) {
    const ErrorExceptionPointers* pointers = record ? record->GetExceptionPointers() : nullptr;
    if (!pointers || !pointers->record || !pointers->context || !record->GetThreadCount() ||
        !name)
        return false;
    // A relative name is taken in the data directory, beside "Zantrel.log".
    char path[4 * EXE_MAX_PATH + 64];
    if (!PosixPathInExeDirectory(name, path, sizeof(path)))
        return false;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    s_mapsLength = ReadFileInto("/proc/self/maps", s_maps, MAPS_BYTES);

    const ErrorExceptionRecord& exception = *pointers->record;
    const ErrorCpuContext* failing = pointers->context;
    u32 failingId = record->GetThreadId(0);
    // With a caller context the dump's failure is the failing call, not the error core.
    ErrorCpuContext callerContext;
    u64 exceptionAddress = exception.address;
    if (const ErrorCallerContext* caller = record->GetCallerContext()) {
        callerContext = *failing;
        callerContext.rip = caller->pc;
        callerContext.rsp = caller->frame;
        callerContext.rbp = caller->framePointer;
        failing = &callerContext;
        exceptionAddress = caller->pc;
    }
    ErrorCrashInfo* crash = nullptr;
    static ErrorCrashInfo s_crash;
    if (ErrorGetCrashInfo(pointers->context, &s_crash))
        crash = &s_crash;

    CDumpWriter w(fd);
    w.Bytes(ERR_DUMP_MAGIC, 4);
    w.U32(ERR_DUMP_VERSION);

    const char* message = record->GetMessage() ? record->GetMessage() : "";
    const char* file = record->GetFile() ? record->GetFile() : "";
    w.Chunk("EXCP", ERR_DUMP_EXCP_FIXED + 4 + StrLen(message) + 4 + StrLen(file));
    w.U32(record->GetType());
    w.U32(exception.code);
    w.U32(u32(crash ? crash->signal : 0));
    w.U32(u32(crash ? crash->code : 0));
    w.U64(crash ? crash->address : (exception.paramCount >= 2 ? exception.params[1] : 0));
    w.U64(exceptionAddress);
    w.U32(failingId);
    w.U32(exception.paramCount);
    for (u32 i = 0; i < 4; ++i)
        w.U64(i < exception.paramCount ? exception.params[i] : 0);
    w.U32(record->GetLine());
    w.Text(message);
    w.Text(file);

    // Threads: the record's own first, then every other thread of the process as it stands.
    ThreadChunk(w, failingId, ERR_DUMP_THREAD_FAILING, failing);
    for (u32 i = 1; i < record->GetThreadCount(); ++i)
        ThreadChunk(w, record->GetThreadId(i), 0, record->GetThreadContext(i));
    u32 others = 0;
    ErrorCaptureThreads(s_threads, 512, failingId, 1000, &others);
    for (u32 i = 0; i < others; ++i) {
        u32 id = s_threads[i].id;
        bool listed = id == failingId;
        for (u32 k = 1; k < record->GetThreadCount() && !listed; ++k)
            listed = record->GetThreadId(k) == id;
        if (listed)
            continue;
        ThreadChunk(w, id, 0, s_threads[i].captured ? &s_threads[i].context : nullptr);
    }

    // Modules: each file's first mapping at offset 0 is its load address.
    u32 at = 0;
    MapLine m;
    while (NextMapLine(&at, &m)) {
        if (m.offset != 0 || !m.pathLength || m.path[0] != '/')
            continue;
        u64 end = m.hi;
        u32 next = at;
        MapLine later;
        while (NextMapLine(&next, &later))
            if (later.pathLength == m.pathLength && MemCmp(later.path, m.path, m.pathLength) == 0)
                end = later.hi;
        u8 id[64];
        u32 idBytes = BuildIdOf(m.lo, id, sizeof(id));
        w.Chunk("MODL", ERR_DUMP_MODL_FIXED + idBytes + 4 + m.pathLength);
        w.U64(m.lo);
        w.U64(end);
        w.U32(idBytes);
        w.Bytes(id, idBytes);
        w.U32(m.pathLength);
        w.Bytes(m.path, m.pathLength);
    }

    // Memory: the failing thread's stack (from below its red zone to 64 KB up, within its
    // mapping), and 256 bytes around each register and each stack word that points somewhere.
    s_rangeCount = 0;
    u64 lo = 0, hi = 0;
    u64 sp = failing->rsp;
    if (MappingOf(sp, &lo, &hi)) {
        u64 from = sp >= lo + 128 ? sp - 128 : lo;
        u64 to = sp + 65536 < hi ? sp + 65536 : hi;
        AddRange(from, to);
        for (u64 word = sp & ~u64(7); word + 8 <= to; word += 8) {
            u64 value = 0;
            if (DebugHelpReadMemory(word, &value, 8) == 8 && !(value >= from && value < to))
                AddAround(value);
        }
    }
    const u64 regs[] = {failing->rip, failing->rax, failing->rbx, failing->rcx, failing->rdx,
                        failing->rsi, failing->rdi, failing->rbp, failing->r8,  failing->r9,
                        failing->r10, failing->r11, failing->r12, failing->r13, failing->r14,
                        failing->r15};
    for (u64 value : regs)
        AddAround(value);
    static u8 s_copy[64 * 1024];
    for (u32 i = 0; i < s_rangeCount; ++i) {
        for (u64 a = s_ranges[i].lo; a < s_ranges[i].hi;) {
            u64 left = s_ranges[i].hi - a;
            u32 want = u32(left < sizeof(s_copy) ? left : sizeof(s_copy));
            u32 got = DebugHelpReadMemory(a, s_copy, want);
            if (!got) {
                // Skip to the next page.
                a = (a + 4096) & ~u64(4095);
                continue;
            }
            w.Chunk("MEMR", ERR_DUMP_MEMR_FIXED + got);
            w.U64(a);
            w.U32(got);
            w.Bytes(s_copy, got);
            a += got;
        }
    }

    w.Chunk("MAPS", s_mapsLength);
    w.Bytes(s_maps, s_mapsLength);
    w.Flush();
    bool ok = !w.Failed();
    close(fd);
    return ok;
}
