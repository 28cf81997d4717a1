// Services/ArtRoot/ArtRoot.h
// The development root folders - art, content and tools - from the environment ("ArtRoot",
// "ArtRoot2", "ContentRoot", "ToolsRoot") with fixed defaults, and names turned into paths under
// them (or art paths back into names).
//
// Each root is read on first use and then stays fixed for the life of the process. A root taken
// from the environment is the variable's full path with a trailing "\"; a variable that is empty,
// or whose full path cannot be formed within ROOT_FOLDER_MAX_CHARS, counts as unset. Any thread.
#pragma once

#include "Core/Basics/Types.h"

constexpr u32 ROOT_FOLDER_MAX_CHARS = 260;  // terminator included

// "ArtRoot", else "ArtRoot2", else "R:\".
const wchar* ArtRootGet();
// "ContentRoot", else "U:\Content".
const wchar* ContentRootGet();
// "ToolsRoot", else "ArtRoot2" with "Tools\" appended, else "R:\Tools\".
const wchar* ToolsRootGet();

// The root and name joined (PathCombine) into dst.
void ArtRootPath(const wchar* name, u32 dstChars, wchar* dst);
void ContentRootPath(const wchar* name, u32 dstChars, wchar* dst);
void ToolsRootPath(const wchar* name, u32 dstChars, wchar* dst);

// path without the art root when it begins with it (ASCII case ignored), else path whole, copied
// into dst and cut to dstChars. Writes nothing when the art root is not shorter than dstChars.
void ArtRootMakeRelative(const wchar* path, u32 dstChars, wchar* dst);
