// Services/ClientErrorCli/ClientErrorCli.h
// The client error reporter: one HTTP POST per network error the player saw, to the maker's
// error-collection service, with the error's four parts in the path and an empty body
// ("POST /clienterror/post/<error>/<product>/<module>/<line>/"). Fire and forget: nothing waits
// for it, the answer is ignored, and every failure ends in a log line. Also the shell's "open".
//
// Rules
// - A submitter owns itself: it lives from Create until its lookup fails, its connect fails or
//   its connection closes (it closes the connection once the server has answered).
// - Create may be called from any thread; the submitter runs on the lookup and socket threads.
// - The service's host name is built once per process from the configured base domain (base 1,
//   service word "clienterror", the program id); the port is a setting, 80 by default.
#pragma once

#include "Core/Basics/Types.h"
#include "Services/NetResult/NetResult.h"

constexpr u32 CLIENT_ERROR_HOST_CHARS = 128;
constexpr u32 CLIENT_ERROR_PORT = 80;
constexpr u32 CLIENT_ERROR_PROGRAM_ID = 101;

class CClientErrorSubmitter {
public:
    // Starts a report of a copy of *error.
    static void Create(const ErrInfo* error);
};

// Settings, for the start-up (and tests) before the first report: the program id of the host
// name (the start-up gives ProgramId()) and the service's port.
void ClientErrorSetProgramId(u32 programId);
void ClientErrorSetPort(u32 port);

// Opens a document or address with the desktop's default handler ("xdg-open" with the target as
// its one argument, never through a shell). Returns the opener's result: 0 when it was started,
// an errno value otherwise.
int ShellOpen(const wchar* target);
