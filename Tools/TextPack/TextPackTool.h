// Tools/TextPack/TextPackTool.h
// TextPack: builds one language's text database files from a text source.
//
//   TextPack SOURCE.txt LANGUAGE INDEX_FILE_ID FIRST_BLOCK_FILE_ID OUT_FOLDER
//
// The source is UTF-8, one text per line: "ID[ voice=N][ key=KEYID:HEXKEY]<TAB>TEXT". Empty lines
// and lines starting with "#" are skipped; in TEXT, "\n" is a new line, "\t" a tab and "\\" a
// backslash. A text with a key is stored enciphered under it. The index goes to
// OUT_FOLDER/<index id in hex>.bin and each block of 256 ids to the next file id from
// FIRST_BLOCK_FILE_ID; those files are what the archive holds under those ids, with the index
// named "Text-<code>" in a manifest. Exit codes: 0 done, 1 usage, 2 the source cannot be read,
// 3 the source is not valid, 4 the output cannot be written.
#pragma once

#include "Core/Basics/Types.h"

#include <map>
#include <string>
#include <vector>

enum : int {
    TEXTPACK_OK = 0,
    TEXTPACK_USAGE = 1,
    TEXTPACK_UNREADABLE = 2,
    TEXTPACK_BAD_SOURCE = 3,
    TEXTPACK_UNWRITABLE = 4,
};

// The files (file id -> bytes) of a source; false with the reasons in errors.
bool TextPackBuild(const std::string& source, u32 language, u32 indexFileId, u32 firstBlockFileId,
                   std::map<u32, std::vector<u8>>* files, std::string* errors);
int TextPackRun(int argc, const char* const* argv, std::string* errors);
