// Game/AgentView/AgentViewTest.cpp
#include "Game/AgentView/AgentView.h"
#include "Testing/Testing.h"

namespace {

struct RegionCase {
    u32 world;
    u32 region;
};
// The edges of each rule.
const RegionCase s_regions[] = {
    {0, 0},    {1, 1},    {64, 1},   {65, 2},    {128, 2},   {129, 0},  {999, 0},
    {1000, 1}, {1999, 1}, {2000, 2}, {9999, 9},  {10000, 0}, {0xFFFFFFFF, 0},
};

TEST(AgentViewTest, ShardIdToRegionFollowsItsRanges) {
    for (const RegionCase& c : s_regions)
        EXPECT_EQ(ShardIdToRegion(c.world), c.region) << c.world;
}

}  // namespace
