// Game/Main/Main.h
// The client's process entry, its start-up and shutdown, the handlers it registers first on the
// client context thread, the launcher and patching state machine, the opening of the local and
// main archives, and the language functions of the program.
//
// Threads: WinMain, ClientMain and ClientShutdown on the first thread; the handlers and the state
// machine on the client context thread. Failures of the start-up end the process in order
// (EvtQuit, then the shutdown); archive bytes never assert, a corrupt file the archive cannot
// repair ends in the assertion "A file was corrupted in the archive." after a message box.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Event/Event.h"

class CArchive;

// ---- Entry, start-up, shutdown -----------------------------------------------------------------
// Runs the start-up, waits for the exit event, runs the shutdown; returns 0.
int WinMain(int argc, char** argv);
void ClientMain();
void ClientShutdown();

void MainOnCreate(const EvtHandlerInfo* info, const void* data);
void MainOnQuit(const EvtHandlerInfo* info, const void* data);
void MainOnFrame(const EvtHandlerInfo* info, const void* data);

// Seeds the calling thread's random context from a FILETIME count.
void MainSeedRandom(u64 fileTime, u32* seedA, u32* seedB);

// ---- Languages ---------------------------------------------------------------------------------
// The user's interface language from LC_ALL, LC_MESSAGES or LANG (the first that is set).
u32 LanguageFromSystem();
// A code-page class: 932 -> 5, 936 -> 4, 949 -> 2, 950 -> 3, 1250 -> 6, 1251 -> 7, 1252 -> 1,
// else 0.
u32 LanguageFromCodePage(u32 codePage);
// The system's ANSI code page, from the locale's language.
u32 SystemCodePage();
u32 LanguageFromSystemCodePage();
u32 CodePageFromLanguage(u32 language);

// ---- Archives ----------------------------------------------------------------------------------
enum : u32 {
    MAIN_ARCHIVE_MULTI = 0x1,
    MAIN_ARCHIVE_COPY_DAT = 0x2,
    MAIN_ARCHIVE_LOCAL_DAT = 0x4,
    MAIN_ARCHIVE_SHARE = 0x8,
    MAIN_ARCHIVE_RESERVED = 0x10,
};
u32 MainArchiveOpenFlags();
void MainGetArchivePath(u32 flags, u32 chars, wchar* out);
// The streamed archive file, tried 10 times 500 ms apart; null (logged) on failure.
CArchive* MainOpenArchiveFile(u32 flags, const wchar* path);
CArchive* MainOpenMainArchive(u32 flags);
CArchive* MainOpenArchive(u32 flags, const wchar* path);
u32 MainCheckMainArchive();
void MainShowOpenError(const wchar* path);
// The path of "Local.dat": moved from the folder of kind 2 to that of kind 1 when found there.
void MainLocalArchivePath(u32 chars, wchar* out);

// Called by the file layer and the asynchronous files.
void MainOnArchiveCorrupt(u32 fileId, u32 canRepair);
void MainOnFileError(u32 fileId, u32 kind);

// The executable patcher's error handler.
void MainOnExePatchError(u32 error, u32 detail);

// ---- Installer strings -------------------------------------------------------------------------
constexpr u32 INSTALL_STRINGS = 31;
void InstallStringsInit();
void InstallStringsFree();
const wchar* InstallStringGet(u32 key);

// ---- Start-up protection -----------------------------------------------------------------------
// Data-execution prevention. This OS keeps stacks and data non-executable for every process whose
// binary asks for it (the build links with a non-executable stack), so there is nothing to switch
// on: true.
bool ProcessSetDep(bool enable);
