// Services/StsLib/StsPort.h
// TCP settings per port number (buffer sizes and nagling for accepted and for connected
// sockets), the process's listening ports, and the program source: how this process derives its
// program id from "StServer.ini". Both matter only in the server modes; in the console mode the
// table holds its built-in rows, no port is opened and the program source is not read.
#pragma once

#include "Core/Basics/Types.h"

struct CConfig;

struct StsPortSettings {
    u32 port;
    u32 acceptedBufferA;
    u32 acceptedBufferB;
    u32 acceptedNagling;
    u32 connectedBufferA;
    u32 connectedBufferB;
    u32 connectedNagling;
};

enum EStsProgramSource : u32 {
    STS_PROGRAM_INVALID = 0,
    STS_PROGRAM_BAKED = 1,
    STS_PROGRAM_HASH = 2,
    STS_PROGRAM_HASH100 = 3,
    STS_PROGRAM_METADATA = 4,
    STS_PROGRAM_OVERRIDE = 5,
};

// The port's row, or the defaults (65535, 65535, 0 both ways). Any thread.
void StsPortGetSettings(StsPortSettings* record, u32 port);
// The port table from "Network.ini" section "Tcpip" (built-in rows first). Logs bad arguments
// with "StsPort:" and keeps the row's previous value.
void StsPortConfigure(const CConfig* config);

// Open-port list flags: 0x1 is passed to the listen, 0x2 an optional port.
enum : u32 {
    STS_PORT_FLAG_LISTEN = 0x1,
    STS_PORT_FLAG_OPTIONAL = 0x2,
};
// The ports StsPortOpenAll opens (nothing in this system adds one but tests).
void StsPortAddOpen(u32 port, u32 flags);
// The port of an open entry's listener (0 when the port is not open).
u32 StsPortListening(u32 port);

// Reads the program source from a "StServer.ini" configuration and applies it.
void StsProgramConfigure(const CConfig* config);
// The kind last read, and the program id last applied.
EStsProgramSource StsProgramSourceKind();
u32 StsProgramId();
// Receives every program id applied (null: none; the client installs none).
void StsProgramSetHook(void (*hook)(u32 programId));
