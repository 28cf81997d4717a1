// Services/StsLib/StsPort.cpp
// [Table]    port settings
// [Open]     the listening ports of the process
// [Program]  the program source
#include "Services/StsLib/StsPort.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/DebugHelp.h"
#include "Core/Platform/Env.h"
#include "Core/Platform/Lock.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Socket.h"
#include "Core/Platform/Sync.h"
#include "Services/Config/Config.h"
#include "Services/StsLib/StsLibPrivate.h"
#include "Services/StsLib/StsMain.h"
#include "Services/StsLib/StsMonitor.h"
#include "Services/StsLib/StsServer.h"
#include "Services/Xml/XParser.h"
#include "Services/ZantrelSocket/ZantrelSocket.h"

#include <vector>

// [Table] -------------------------------------------------------------------------------------
namespace {

constexpr StsPortSettings kBuiltIn[] = {
    {80, 65535, 0, 0, 65535, 0, 0},
    {6112, 65535, 0, 0, 65535, 0, 0},
    {6124, 262140, 262140, 1, 262140, 262140, 1},
};

CLock s_tableLock;
std::vector<StsPortSettings> s_table(std::begin(kBuiltIn), std::end(kBuiltIn));

}  // namespace

void StsPortGetSettings(StsPortSettings* record, u32 port) {
    s_tableLock.EnterRead();
    *record = {port, 65535, 65535, 0, 65535, 65535, 0};
    for (const StsPortSettings& row : s_table) {
        if (row.port == port)
            *record = row;
    }
    s_tableLock.LeaveRead();
}

void StsPortConfigure(const CConfig* config) {
    std::vector<StsPortSettings> table(std::begin(kBuiltIn), std::end(kBuiltIn));
    u32 line = 0;
    for (const CConfigVar* var = ConfigFindVar(config, u"Tcpip", u"Port", &line); var;
         var = ConfigNextVar(var, &line)) {
        const u32 port = ConfigVarGetNumber(var, 0, 0);
        if (port < 1 || port > 65535) {
            LogWrite(LOG_ERROR, "StsPort: invalid port value in section '%S' line %d", u"Tcpip",
                     i32(line));
            continue;
        }
        StsPortSettings* row = nullptr;
        for (StsPortSettings& r : table) {
            if (r.port == port)
                row = &r;
        }
        if (!row) {
            table.push_back({port, 65535, 65535, 0, 65535, 65535, 0});
            row = &table.back();
        }
        u32* const fields[] = {&row->acceptedBufferA, &row->acceptedBufferB,
                               &row->acceptedNagling, &row->connectedBufferA,
                               &row->connectedBufferB, &row->connectedNagling};
        for (u32 arg = 1; arg <= 6; ++arg) {
            const wchar* text = ConfigVarGetValue(var, arg, u"");
            if (!text[0])
                continue;
            const u32 value = ConfigVarGetNumber(var, arg, 0);
            const bool nagling = arg == 3 || arg == 6;
            if (nagling && value > 1) {
                LogWrite(LOG_ERROR, "StsPort: Tcpip nagling on line %d arg %d not in range [0..1]",
                         i32(line), i32(arg + 1));
                continue;
            }
            if (!nagling && value && (value < 16384 || value > 1048576)) {
                LogWrite(LOG_ERROR, "StsPort: Tcpip buffer on line %d arg %d not in range [%u..%u]",
                         i32(line), i32(arg + 1), 16384u, 1048576u);
                continue;
            }
            *fields[arg - 1] = value;
        }
    }
    s_tableLock.EnterWrite();
    s_table.swap(table);
    s_tableLock.LeaveWrite();
}

// [Open] --------------------------------------------------------------------------------------
namespace {

struct SOpenPort {
    u32 port;
    u32 flags;
    ISocketListener* listener;
};

CCritSect s_openLock;
std::vector<SOpenPort> s_open;

}  // namespace

void StsPortAddOpen(u32 port, u32 flags) {
    CLockGuard guard(s_openLock);
    s_open.push_back({port, flags, nullptr});
}

u32 StsPortListening(u32 port) {
    CLockGuard guard(s_openLock);
    for (const SOpenPort& entry : s_open) {
        if (entry.port == port && entry.listener)
            return entry.listener->GetPort();
    }
    return 0;
}

void StsPortOpenAll() {
    if (!StsAppWithPorts())
        return;
    CLockGuard guard(s_openLock);
    ASSERT_TEXT(!s_open.empty(), "Sts: no ports listed in StServer.ini");
    for (size_t i = 0; i < s_open.size();) {
        SOpenPort& entry = s_open[i];
        u32 port = entry.port;
        ISocketListener* listener = nullptr;
        if (ZantrelSocketListen(&port, nullptr, &listener)) {
            entry.listener = listener;
            ++i;
            continue;
        }
        if (entry.flags & STS_PORT_FLAG_OPTIONAL) {
            s_open.erase(s_open.begin() + i);
            continue;
        }
        char text[64];
        StrPrintf(text, sizeof(text), "StsPort: can't open port %u", entry.port);
        ++i;
        AssertFailed(text, __FILE__, __LINE__);
    }
}

void StsPortCloseAll() {
    std::vector<SOpenPort> open;
    {
        CLockGuard guard(s_openLock);
        open.swap(s_open);
    }
    for (SOpenPort& entry : open) {
        if (entry.listener) {
            entry.listener->Close();
            entry.listener->Release();
        }
    }
}

// [Program] -----------------------------------------------------------------------------------
namespace {

CCritSect s_programLock;
EStsProgramSource s_kind = STS_PROGRAM_INVALID;
u32 s_value;
u32 s_programId;
void (*s_programHook)(u32);

const struct {
    const wchar* name;
    EStsProgramSource kind;
} kSources[] = {
    {u"Baked", STS_PROGRAM_BAKED},       {u"Hash", STS_PROGRAM_HASH},
    {u"Hash100", STS_PROGRAM_HASH100},   {u"Metadata", STS_PROGRAM_METADATA},
    {u"Override", STS_PROGRAM_OVERRIDE},
};

void ApplyProgram() {
    u32 id;
    EStsProgramSource kind;
    u32 value;
    {
        CLockGuard guard(s_programLock);
        kind = s_kind;
        value = s_value;
    }
    switch (kind) {
    case STS_PROGRAM_HASH:
        id = StsServerHash() % 9000000 + 1000000;
        break;
    case STS_PROGRAM_HASH100:
        id = (StsServerHash() % 90000 + 10000) * 100 + ErrGetProgramId() % 100;
        break;
    case STS_PROGRAM_METADATA:
    case STS_PROGRAM_OVERRIDE:
        id = value;
        break;
    default:
        id = ErrGetProgramId();
        break;
    }
    void (*hook)(u32);
    {
        CLockGuard guard(s_programLock);
        s_programId = id;
        hook = s_programHook;
    }
    if (hook)
        hook(id);
}

class CProgramServerNotify final : public IStsMonitorNotify {
public:
    void OnXml(const XNode*) override {}
    void OnIni(const CConfig* config) override { StsProgramConfigure(config); }
    void OnRemoved() override {}
};

class CProgramNetworkNotify final : public IStsMonitorNotify {
public:
    void OnXml(const XNode*) override {}
    void OnIni(const CConfig*) override { ApplyProgram(); }
    void OnRemoved() override {}
};

CProgramServerNotify s_programServer;
CProgramNetworkNotify s_programNetwork;

}  // namespace

void StsProgramConfigure(const CConfig* config) {
    const CConfigVar* var = StsConfigFind(config, StsAppName(), u"ProgramSource", nullptr);
    if (!var)
        var = ConfigFindVar(config, u"Program", u"Source", nullptr);
    const wchar* name = var ? ConfigVarGetValue(var, 0, u"Baked") : u"Baked";
    EStsProgramSource kind = STS_PROGRAM_INVALID;
    for (const auto& source : kSources) {
        if (StrCmpI(source.name, name) == 0)
            kind = source.kind;
    }
    u32 value = 0;
    if (kind == STS_PROGRAM_INVALID) {
        LogWrite(LOG_ERROR, "StsProgram: invalid program source, %S", name);
    } else if (kind == STS_PROGRAM_OVERRIDE) {
        value = var ? ConfigVarGetNumber(var, 1, 0) : 0;
        if (!value) {
            LogWrite(LOG_ERROR, "StsProgram: program source missing override value");
            kind = STS_PROGRAM_INVALID;
        }
    } else if (kind == STS_PROGRAM_METADATA) {
        wchar expanded[260];
        EnvExpandStrings(260, expanded, var ? ConfigVarGetValue(var, 1, u"") : u"");
        wchar path[260];
        if (PathIsRelative(expanded))
            StsAppConfigPath(260, path, expanded);
        else
            StrCopy(path, expanded, 260);
        if (StsXmlDoc* doc = StsXmlLoad(path, false, STS_CONFIG_MAX_BYTES)) {
            const XNode* program = doc->root ? doc->root->FirstNode("Program") : nullptr;
            value = program ? u32(program->AttributeInt("Id", 0)) : 0;
            StsXmlFree(doc);
        }
        if (!value) {
            LogWrite(LOG_ERROR, "StsProgram: metadata program source missing %S/Program/@Id", path);
            kind = STS_PROGRAM_INVALID;
        }
    }
    {
        CLockGuard guard(s_programLock);
        s_kind = kind;
        s_value = value;
    }
    ApplyProgram();
}

EStsProgramSource StsProgramSourceKind() {
    CLockGuard guard(s_programLock);
    return s_kind;
}

u32 StsProgramId() {
    CLockGuard guard(s_programLock);
    return s_programId;
}

void StsProgramSetHook(void (*hook)(u32 programId)) {
    CLockGuard guard(s_programLock);
    s_programHook = hook;
}

void StsProgramLoad() {
    StsMonitorAdd(u"StServer.ini", &s_programServer);
    StsMonitorAdd(u"Network.ini", &s_programNetwork);
}

void StsPortReset() {
    StsPortCloseAll();
    s_tableLock.EnterWrite();
    s_table.assign(std::begin(kBuiltIn), std::end(kBuiltIn));
    s_tableLock.LeaveWrite();
    CLockGuard guard(s_programLock);
    s_kind = STS_PROGRAM_INVALID;
    s_value = 0;
    s_programId = 0;
    s_programHook = nullptr;
}
