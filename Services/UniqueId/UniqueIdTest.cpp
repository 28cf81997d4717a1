#include "Services/UniqueId/UniqueId.h"

#include "Core/Platform/NetAddr.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

constexpr i64 UNIX_2001 = 978307200;  // 2001-01-01 00:00:00 UTC in seconds since 1970

i64 WallAt(i64 secondsSince2001) {
    return (UNIX_2001 + secondsSince2001) * 1000000000ll;
}

bool Ipv4Host(u32* host) {
    *host = UniqueIdHostFromIpv4(0xC0A80114);  // 192.168.1.20
    return true;
}

bool NoAddress(u32* host) {
    *host = 0xDEADBEEF;  // must not be used
    return false;
}

class UniqueIdTest : public ::testing::Test {
protected:
    void TearDown() override { UniqueIdSetHostSource(nullptr); }
};

TEST_F(UniqueIdTest, IdsAreTheSecondsAndTheCounterXorTheHost) {
    struct Case {
        UniqueIdHostSource source;
        u32 host;
    } const cases[] = {
        {Ipv4Host, 0x1401A8C0},  // the address's bytes in network order
        {NoAddress, 0},
    };
    Testing::CFakeClock clock(1000000000ull, WallAt(1000));
    for (const Case& c : cases) {
        UniqueIdSetHostSource(c.source);
        UniqueIdSource source;
        source.host = 0x12345678;
        UniqueIdSourceInit(&source);
        EXPECT_EQ(c.host, source.host);
        u64 first = UniqueIdNext(&source);
        u64 second = UniqueIdNext(&source);
        EXPECT_EQ(1000u, u32(first >> 32));
        EXPECT_EQ(first >> 32, second >> 32) << "same second, same high word";
        EXPECT_EQ(1u ^ c.host, u32(first));
        EXPECT_EQ(2u ^ c.host, u32(second));
    }
}

TEST_F(UniqueIdTest, DefaultHostWordComesFromTheFirstLocalAddress) {
    NetAddress addr;
    u32 expected = 0;
    if (AddressGetLocal(1, &addr))
        expected = AddressIsIpv4(addr) ? __builtin_bswap32(AddressGetIpv4(addr)) : AddressHash(addr);
    UniqueIdSetHostSource(NoAddress);
    UniqueIdSetHostSource(nullptr);  // back to the machine's own address
    UniqueIdSource source;
    source.host = 0x12345678;
    UniqueIdSourceInit(&source);
    EXPECT_EQ(expected, source.host);
}

TEST_F(UniqueIdTest, IdsNeverRepeatAcrossSecondsAndThreads) {
    Testing::CFakeClock clock(1000000000ull, WallAt(5));
    UniqueIdSetHostSource(Ipv4Host);
    UniqueIdSource source;
    UniqueIdSourceInit(&source);
    std::vector<std::vector<u64>> drawn(4);
    std::vector<std::thread> threads;
    for (u32 t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (u32 i = 0; i < 20000; ++i) {
                drawn[t].push_back(UniqueIdNext(&source));
                if (t == 0 && i % 5000 == 0)
                    clock.SetWallNs(WallAt(5 + i / 5000));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::set<u64> all;
    for (const std::vector<u64>& ids : drawn)
        all.insert(ids.begin(), ids.end());
    EXPECT_EQ(80000u, all.size());
    std::set<u32> lows;
    for (u64 id : all)
        lows.insert(u32(id));
    EXPECT_EQ(80000u, lows.size()) << "the counter alone tells the ids apart";
}

}  // namespace
