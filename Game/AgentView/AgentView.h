// Game/AgentView/AgentView.h
// Agent presentation: what other modules read of it. Plain functions; any thread.
#pragma once

#include "Core/Basics/Types.h"

// The region of a world id: 1..64 -> 1, 65..128 -> 2, else id / 1000 when that is 1..9, else 0.
u32 ShardIdToRegion(u32 world);
