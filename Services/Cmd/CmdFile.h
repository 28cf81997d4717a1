// Services/Cmd/CmdFile.h
// What the parser needs of the operating system, private to the module: whole response files
// and the process's own arguments.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

#include <string>

// Largest response file taken: its text must still fit a wide buffer of (size + 1) characters.
constexpr u32 CMD_MAX_FILE_BYTES = 0x3FFFFFF0;

// The whole of a regular file into out; false (out empty) when it cannot be read, is a
// directory, device or pipe, or holds more than CMD_MAX_FILE_BYTES.
bool CmdReadFile(const wchar* path, TArray<u8>* out);

// Joins arguments (UTF-8) into one command line: single spaces between them, each argument that
// is empty or holds a token delimiter in double quotes.
std::u16string CmdJoinArguments(u32 count, const char* const* args);

// The process's own arguments, program path first.
std::u16string CmdReadProcessArguments();
