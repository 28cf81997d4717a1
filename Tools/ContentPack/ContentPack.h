// Tools/ContentPack/ContentPack.h
// ContentPack: builds a content set ("CNTS" pack file) from an XML source.
//
//   ContentPack SOURCE.xml OUT
//
// The source's root element holds one element per record, named after the record's definition
// (ContentItemDef, NamedDef, ...), with one child element per field named after the field, in the
// form the reflection writer prints (PackDump shows content sets in the same form): numbers in
// decimal or 0x hexadecimal, byte fields and 16-byte ids as hexadecimal digit pairs, floats as
// decimal numbers, texts as element text, arrays as one child per element (a "count" attribute,
// when present, must agree), null texts and references as null="1". The record's type is its
// obj/type field; content references are the 16-byte ids of their targets. Missing fields are 0.
// Exit codes: 0 done, 1 usage, 2 the source cannot be read, 3 the source is not a content source,
// 4 the output cannot be written.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

enum : int {
    CONTENTPACK_OK = 0,
    CONTENTPACK_USAGE = 1,
    CONTENTPACK_UNREADABLE = 2,
    CONTENTPACK_BAD_SOURCE = 3,
    CONTENTPACK_UNWRITABLE = 4,
};

// The source bytes as a content set image; false with the reason in errors (UTF-8 lines).
bool ContentPackBuild(u32 bytes, const void* source, TArray<u8>* image, TArray<char>* errors);
// Runs the tool; messages go to errors.
int ContentPackRun(int argc, const char* const* argv, TArray<char>* errors);
