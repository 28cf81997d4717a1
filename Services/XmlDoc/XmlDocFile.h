// Services/XmlDoc/XmlDocFile.h
// Whole-file reads and writes of the XML documents, private to the module. Every file access of
// the documents goes through these two functions.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

// The whole file into out; false when it cannot be read (or holds 4 GB or more).
bool XmlFileRead(const wchar* path, TArray<u8>* out);
// A new file (or a replaced one) holding exactly bytes; false when it cannot be written, and then
// an earlier file at path is left as it was.
bool XmlFileWrite(const wchar* path, const void* data, u32 bytes);
