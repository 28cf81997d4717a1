// Engine/Gr/Dx9/Dx9FramePriv.h
// Shared between the frame and the state commands; not for other modules.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Gr/Dx9/Dx9Frame.h"

struct DdiCmd;

IDxTextureAccess* IDxFrameTextures();
const DxFrameHooks& IDxFrameGetHooks();
// Payload word index (0 is the first word after the type); 0 past the record's end.
u32 IDxFrameReadWord(const DdiCmd* cmd, u32 index);
void IDxStateInstallHandlers();
