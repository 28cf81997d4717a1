// Tools/TagNames/TagNames.h
// TagNames: finds a tag name for each grammar-fixup key (the key is StrHashI of the name; a
// replacement's name ends with its opening double quote).
//
//   TagNames [--max N] KEY[:QUOTED] ...
//
// KEY is hexadecimal; ":QUOTED" asks for a name of exactly QUOTED characters followed by a double
// quote (the lone quote is tried as a plain name first). The search tries short ASCII names (upper-case letters, digits and punctuation other than
// brackets and quotes) up to four characters, then one or two Hangul syllables, then names of
// upper-case letters, "_" and ":" up to N characters (default 6). Each key found prints
// "KEY NAME" (UTF-8); exit code 0 when every key was found, 1 on usage errors, 2 otherwise.
#pragma once

#include "Core/Basics/Types.h"

#include <map>
#include <string>
#include <vector>

struct TagNameQuery {
    u32 key;
    u32 quotedLength;  // 0: a plain name
};

// The names found, by key.
std::map<u32, std::u16string> TagNamesFind(const std::vector<TagNameQuery>& queries, u32 maxLength);
int TagNamesRun(int argc, const char* const* argv, std::string* out);
