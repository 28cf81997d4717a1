// Core/Platform/Path.h
// Splitting, building and normalising paths in the system's own grammar, in wide text, on caller
// buffers. Input may use "\" or "/" as separators; every path built here uses "\". A path may
// start with a drive ("C:") or a UNC prefix ("\\server\share"). Nothing here touches the file
// system (full paths are File.h's).
//
// Destinations take their capacity in characters, terminator included; a result that does not
// fit is cut and terminated unless the function says it fails instead. Null buffers and outputs
// that alias inputs are programming errors and assert. Pure functions; any thread.
#pragma once

#include "Core/Basics/Types.h"

// Capacity of each part buffer of PathSplit; longer parts are cut to PATH_PART_CHARS - 1.
constexpr u32 PATH_PART_CHARS = 256;

// Separators of the grammar.
inline bool PathIsSlash(wchar c) {
    return c == u'\\' || c == u'/';
}

// Splits path into drive (a letter and ":", or the whole UNC prefix), directory (up to and
// including the last separator), file name and extension (from the last "." of the file name,
// dot included). Each output may be null and holds PATH_PART_CHARS characters; an absent part is
// empty. Parts are copied as they stand (separators are not changed).
void PathSplit(const wchar* path, wchar* drive, wchar* dir, wchar* fname, wchar* ext);

// drive + dir + fname + ext into dst, "/" turned into "\": dir gets a trailing "\", one leading
// separator of fname is dropped, and ext gets its "." when it lacks one. Inputs may be null or
// empty; dst must be none of them.
void PathMake(wchar* dst, u32 dstChars, const wchar* drive, const wchar* dir, const wchar* fname,
              const wchar* ext);

// PathMake of dir and fname. dst may be dir or fname.
void PathCombine(wchar* dst, const wchar* dir, const wchar* fname, u32 dstChars);

// Drive and directory of src ("C:\a\" for "C:/a/b.txt"). dst may be src.
void PathGetDirectory(wchar* dst, const wchar* src, u32 dstChars);
// File name and extension of src. dst may be src.
void PathGetFileName(wchar* dst, const wchar* src, u32 dstChars);

// src without its extension; the extension (dot included) goes to extOut when extChars is not 0.
// dst may be src.
void PathRemoveExtension(wchar* dst, wchar* extOut, const wchar* src, u32 dstChars, u32 extChars);
void PathRemoveExtension(wchar* dst, const wchar* src, u32 dstChars);
// src with its extension replaced by ext (or ext added). dst may be src, not ext.
void PathSetExtension(wchar* dst, const wchar* src, const wchar* ext, u32 dstChars);
// src as it stands when it has an extension, else with ext added. dst may be src, not ext.
void PathSetDefaultExtension(wchar* dst, const wchar* src, const wchar* ext, u32 dstChars);

// Just after the last "\", "/" or ":" (the UNC server and share are skipped first).
const wchar* PathFindFileName(const wchar* path);
wchar* PathFindFileName(wchar* path);
// The last "." of the file name part, or the terminator when there is none.
const wchar* PathFindExtension(const wchar* path);
wchar* PathFindExtension(wchar* path);

// False when, after an optional UNC server or drive, the path starts with a separator.
// The empty path is relative.
bool PathIsRelative(const wchar* src);

// base (rooted) with the components of relative (not rooted, no drive or UNC prefix) appended,
// "." dropped and ".." removing the previous component. False with dst empty when a condition
// fails, a path holds an invalid character, the result would climb above the root, or the result
// does not fit.
bool PathResolveRelative(wchar* dst, const wchar* base, const wchar* relative, u32 dstChars);

// The system path (UTF-16, "\" separators) as a POSIX path in UTF-8; false when the path has a
// drive letter or a UNC prefix, or does not fit. Surrogate pairs are combined.
bool PosixPathFromSystem(const wchar* path, char* dst, u32 dstBytes);
// The POSIX path (UTF-8, "/" separators) in the system's grammar; false when it does not fit.
bool PosixPathToSystem(const char* path, wchar* dst, u32 dstChars);
// A file name in the system's grammar as a POSIX path: a relative name is taken in the program's
// folder (where "Zantrel.log" lies), a rooted one as it stands. False as PosixPathFromSystem.
bool PosixPathInExeDirectory(const wchar* name, char* dst, u32 dstBytes);
// The user's data folder of the client, "$XDG_DATA_HOME/Ov2" or "$HOME/.local/share/Ov2" (only
// absolute settings count); false when neither is set or the path does not fit. Not created.
bool PosixUserDataFolder(char* dst, u32 dstBytes);
