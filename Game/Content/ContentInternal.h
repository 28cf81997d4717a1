// Game/Content/ContentInternal.h
// Shared inside the module: the chunk layouts of content sets and their registration.
#pragma once

#include "Services/Reflection/Reflection.h"

namespace Content {

// The root layout of a type's chunk (an array of its records), or null.
const PackFieldDef* ContentChunkDef(u32 type);

}  // namespace Content
