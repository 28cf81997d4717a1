// Tools/PackDump/PackDump.h
// PackDump: what a pack file holds. It lists the file's type and its chunks with their versions,
// sizes and references, and shows each chunk's record as XML when a layout is known for its type,
// chunk and version (the preference and content set layouts are registered).
//
//   PackDump [--xml] FILE
//     (default)  a text listing; each record's XML follows its chunk's line
//     --xml      one XML document: <PackFile type="..."> with a <Chunk> element per chunk
// Exit codes: 0 done, 1 usage, 2 the file cannot be read, 3 it is not a pack file.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

enum : int {
    PACKDUMP_OK = 0,
    PACKDUMP_USAGE = 1,
    PACKDUMP_UNREADABLE = 2,
    PACKDUMP_NOT_A_PACK_FILE = 3,
};

// Runs the tool: the output goes to out, messages to errors (both UTF-8, not terminated).
int PackDumpRun(int argc, const char* const* argv, TArray<char>* out, TArray<char>* errors);
