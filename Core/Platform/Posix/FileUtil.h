// Core/Platform/Posix/FileUtil.h
// Private helpers of the file, environment and platform-information layer: text at the OS
// boundary. Not for use outside Core/Platform.
#pragma once

#include "Core/Basics/Types.h"

#include <string>

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) to UTF-16;
// false for anything else.
bool PosixUtf8ToWide(const char* src, std::u16string& out);
// UTF-16 to UTF-8 with surrogate pairs combined; false for an unpaired surrogate.
bool PosixWideToUtf8(const wchar* src, std::string& out);

// A system path as the OS's path; false for null, a drive or UNC path, or one too long for the OS.
bool PosixPathFromSystemString(const wchar* path, std::string& out);
// The current directory in the system's grammar; false (errno set) when it cannot be read.
bool PosixGetCurrentDirectory(std::u16string& out);
