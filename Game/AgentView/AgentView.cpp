// Game/AgentView/AgentView.cpp
#include "Game/AgentView/AgentView.h"

u32 ShardIdToRegion(u32 world) {
    if (world >= 1 && world <= 64)
        return 1;
    if (world >= 65 && world <= 128)
        return 2;
    const u32 region = world / 1000;
    return region >= 1 && region <= 9 ? region : 0;
}
