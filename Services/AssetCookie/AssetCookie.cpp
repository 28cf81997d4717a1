// Services/AssetCookie/AssetCookie.cpp
#include "Services/AssetCookie/AssetCookie.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/DebugHelp.h"

#ifndef OV_ASSET_DIGEST
#error "OV_ASSET_DIGEST is set by the build"
#endif

namespace {
// The program whose cookie this is: the start-up registers it with the error core.
void CheckProgram(u32 programId) {
    ASSERT_TEXT(programId == ErrGetProgramId(), "programId == ProgramId()");
}
}  // namespace

const char* AssetCookieDigest() {
    return OV_ASSET_DIGEST;
}

void AssetCookieFormat(u32 programId, u32 chars, char* out) {
    CheckProgram(programId);
    StrPrintf(out, chars, "authCookie=access=/latest/*!/manifest/program/*!/program/*~md5=%s",
              AssetCookieDigest());
}

u32 AssetCookieGetOption(u32 programId) {
    CheckProgram(programId);
    return 1;
}
