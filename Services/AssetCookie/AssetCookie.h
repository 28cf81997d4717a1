// Services/AssetCookie/AssetCookie.h
// The access cookie the content servers require with every request for the latest build
// information, manifests and files. Its digest is a setting of the build (the CMake cache value
// OV_ASSET_DIGEST, 32 lowercase hexadecimal characters); the stand-in content server is started
// with the same value.
//
// Threads: any. Asking for another program's cookie is a programming error (asserts).
#pragma once

#include "Core/Basics/Types.h"

constexpr u32 ASSET_COOKIE_CHARS = 256;  // terminator included

// Formats the cookie of programId (asserts "programId == ProgramId()") into out, truncated and
// terminated to chars characters.
void AssetCookieFormat(u32 programId, u32 chars, char* out);
// The cookie option the asset HTTP client is created with: 1, send the cookie as it stands.
u32 AssetCookieGetOption(u32 programId);
// The build's access digest.
const char* AssetCookieDigest();
