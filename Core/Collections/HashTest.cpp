// THash: initialisation, the slot growth rule, duplicates, nodes that die while linked, and long
// random operation sequences against std::unordered_map with forced hash collisions.
#include "Core/Collections/Hash.h"

#include "Testing/Testing.h"

#include <algorithm>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

struct CHashNode {
    u64 before = 0x1111;  // the hash link sits after other data
    u32 key = 0;
    THashLink<CHashNode> m_hashLink;
    u64 after = 0x2222;
    bool operator==(u32 k) const { return key == k; }
};

using CTable = THash<CHashNode, u32>;
const i32 HASH_OFFSET = LIST_LINK_OFFSET(CHashNode, m_hashLink);

// Every node is in the slot its hash selects, each slot keeps insertion order, and the slots hold
// exactly the nodes of the full list.
::testing::AssertionResult SlotsConsistent(const CTable& table) {
    std::vector<const CHashNode*> full;
    for (CHashNode* node : table)
        full.push_back(node);
    u32 total = 0;
    for (u32 s = 0; s < table.SlotCount(); ++s) {
        size_t lastPos = 0;
        bool first = true;
        for (CHashNode* node : table.SlotList(s)) {
            ++total;
            if ((table.HashOf(node) & (table.SlotCount() - 1)) != s)
                return ::testing::AssertionFailure() << "node " << node->key << " in slot " << s;
            auto it = std::find(full.begin(), full.end(), node);
            if (it == full.end())
                return ::testing::AssertionFailure() << "node " << node->key << " not in the full list";
            size_t pos = size_t(it - full.begin());
            if (!first && pos < lastPos)
                return ::testing::AssertionFailure() << "slot " << s << " out of insertion order";
            lastPos = pos;
            first = false;
        }
    }
    if (total != full.size())
        return ::testing::AssertionFailure() << total << " nodes in slots, " << full.size() << " in the full list";
    return ::testing::AssertionSuccess();
}

TEST(Hash, InitRoundsSlotsAndRefusesASecondInit) {
    const u32 cases[][2] = {{0, 8}, {5, 8}, {8, 8}, {9, 16}, {100, 128}, {4096, 4096}};
    for (auto& c : cases) {
        CTable table(HASH_OFFSET, c[0]);
        EXPECT_EQ(table.SlotCount(), c[1]) << c[0];
    }

    CTable table(HASH_OFFSET, 8);
    EXPECT_ASSERT(table.Init(HASH_OFFSET, 8), "!m_slotListArray.Count()");
    CHashNode node;
    node.key = 1;
    table.Add(&node, 1);
    EXPECT_ASSERT(table.Init(HASH_OFFSET, 8), "!m_fullList.Head()");
    EXPECT_EQ(table.Find(1, 1), &node);
    EXPECT_EQ(table.SlotCount(), 8u);

    CTable uninit;
    EXPECT_EQ(uninit.Find(1, 1), nullptr);
    EXPECT_ASSERT(uninit.Add(&node, 1), "m_slotMask");
    EXPECT_EQ(table.Head(), &node);
}

// The hashes below all land in slot 0 of 8 slots.
TEST(Hash, GrowsWhenOtherHashesCrowdTheSlot) {
    struct Case {
        std::vector<u32> present;
        u32 added;
        u32 maxSlots;
        u32 slotsAfter;
        u32 slotsBefore = 8;
    };
    const Case cases[] = {
        {{0, 8, 16}, 24, 1024, 8},               // three others: not yet
        {{0, 8, 16, 24}, 32, 1024, 16},          // four others
        {{0, 0, 0, 0}, 0, 1024, 8},              // four of its own hash
        {{8, 8, 8, 0, 0, 0, 0}, 0, 1024, 8},     // its own hash reaches four first
        {{0, 0, 0, 8, 8, 8, 8}, 0, 1024, 16},    // the others reach four first
        {{0, 8, 16, 24}, 32, 8, 8},              // the maximum forbids it
        {{0, 8, 16, 24}, 32, 15, 8},             // 16 slots would pass the maximum
        {{0, 8, 16, 24}, 32, 16, 16},
        {{0, 64, 128, 192}, 256, 1024, 16},      // all still in one slot after doubling
        // The last 16 grows the table to 16 slots with all eight in slot 0; the walk for the
        // added 0 then meets its fourth 0 before a fourth 16.
        {{0, 0, 0, 16, 16, 16, 0, 16}, 0, 1024, 16, 16},
    };
    for (const Case& c : cases) {
        CTable table(HASH_OFFSET, 8, c.maxSlots);
        std::vector<std::unique_ptr<CHashNode>> nodes;
        for (u32 hash : c.present) {
            nodes.push_back(std::make_unique<CHashNode>());
            nodes.back()->key = u32(nodes.size());
            table.Add(nodes.back().get(), hash);
        }
        ASSERT_EQ(table.SlotCount(), c.slotsBefore);
        nodes.push_back(std::make_unique<CHashNode>());
        nodes.back()->key = 1000;
        table.Add(nodes.back().get(), c.added);
        EXPECT_EQ(table.SlotCount(), c.slotsAfter) << c.present.size() << " " << c.added;
        EXPECT_TRUE(SlotsConsistent(table));
        for (auto& node : nodes)
            EXPECT_EQ(table.Find(table.HashOf(node.get()), node->key), node.get());
    }

    // Many nodes of one hash never grow the table; many different hashes do.
    CTable same(HASH_OFFSET, 8);
    std::vector<CHashNode> sameNodes(200);
    for (u32 i = 0; i < 200; ++i) {
        sameNodes[i].key = i;
        same.Add(&sameNodes[i], 0x5A5A5A5A);
    }
    EXPECT_EQ(same.SlotCount(), 8u);
    EXPECT_EQ(same.Find(0x5A5A5A5A, 199), &sameNodes[199]);

    CTable spread(HASH_OFFSET, 8);
    std::vector<CHashNode> spreadNodes(2000);
    for (u32 i = 0; i < 2000; ++i) {
        spreadNodes[i].key = i;
        spread.Add(&spreadNodes[i], THashKey<u32>::Hash(i));
    }
    EXPECT_GE(spread.SlotCount(), 256u);
    EXPECT_TRUE(SlotsConsistent(spread));
}

TEST(Hash, DuplicateKeysAreFoundInInsertionOrderAndDeadNodesLeave) {
    CTable table(HASH_OFFSET, 8);
    CHashNode a, b, c, other;
    a.key = b.key = c.key = 5;
    other.key = 6;
    table.Add(&a, 77);
    table.Add(&other, 77);  // same hash, other key
    table.Add(&b, 77);
    {
        CHashNode temp;
        temp.key = 5;
        table.Add(&temp, 77);
        table.Add(&c, 77);
        EXPECT_EQ(table.FindNext(&b, 5), &temp);
    }
    EXPECT_EQ(table.Find(77, 5), &a);
    EXPECT_EQ(table.FindNext(&a, 5), &b);
    EXPECT_EQ(table.FindNext(&b, 5), &c);  // the destroyed node is gone from both lists
    EXPECT_EQ(table.FindNext(&c, 5), nullptr);
    EXPECT_EQ(table.Find(77, 6), &other);
    EXPECT_EQ(table.Find(78, 5), nullptr);

    std::vector<u32> order;
    for (CHashNode* node : table)
        order.push_back(node == &other ? 6 : node == &a ? 1 : node == &b ? 2 : 3);
    EXPECT_EQ(order, (std::vector<u32>{1, 6, 2, 3}));

    table.Remove(&b);
    EXPECT_EQ(table.FindNext(&a, 5), &c);
    table.Remove(&b);  // not in the table any more: nothing happens
    EXPECT_TRUE(SlotsConsistent(table));
    EXPECT_EQ(a.before, 0x1111u);
    EXPECT_EQ(a.after, 0x2222u);

    table.UnlinkAll();
    EXPECT_TRUE(table.Empty());
    EXPECT_FALSE(a.m_hashLink.m_fullLink.IsLinked());
    EXPECT_FALSE(a.m_hashLink.m_slotLink.IsLinked());
}

// Random adds, removes, finds and node deaths against std::unordered_map, with hash functions
// that collide heavily.
TEST(Hash, MatchesUnorderedMapUnderRandomOperations) {
    struct HashCase {
        const char* name;
        u32 (*hash)(u32 key);
        u32 maxSlots;
    };
    const HashCase hashes[] = {
        {"byte hash", [](u32 k) { return THashKey<u32>::Hash(k); }, THASH_DEFAULT_MAX_SLOTS},
        {"thirteen hashes", [](u32 k) { return (k % 13) * 0x01000193u; }, THASH_DEFAULT_MAX_SLOTS},
        {"low bits only", [](u32 k) { return k & 0xFF; }, THASH_DEFAULT_MAX_SLOTS},
        {"small maximum", [](u32 k) { return THashKey<u32>::Hash(k / 2); }, 32},
    };
    constexpr u32 KEYS = 2500;
    for (const HashCase& hc : hashes) {
        std::mt19937 rng(5);
        auto rnd = [&](u32 n) { return u32(rng() % n); };
        CTable table(HASH_OFFSET, 8, hc.maxSlots);
        std::vector<std::unique_ptr<CHashNode>> nodes(KEYS);
        std::unordered_map<u32, CHashNode*> ref;
        std::vector<u32> order;  // keys in insertion order
        u32 lastSlots = table.SlotCount();
        for (u32 step = 0; step < 40000; ++step) {
            u32 key = rnd(KEYS);
            u32 op = rnd(10);
            bool present = ref.count(key) == 1;
            if (op < 4 && !present) {
                nodes[key] = std::make_unique<CHashNode>();
                nodes[key]->key = key;
                table.Add(nodes[key].get(), hc.hash(key));
                ref[key] = nodes[key].get();
                order.push_back(key);
            } else if (op < 6 && present) {
                if (rnd(2))
                    table.Remove(nodes[key].get());
                nodes[key].reset();  // a node that dies unlinks itself
                ref.erase(key);
                order.erase(std::find(order.begin(), order.end(), key));
            } else {
                auto it = ref.find(key);
                CHashNode* found = table.Find(hc.hash(key), key);
                ASSERT_EQ(found, it == ref.end() ? nullptr : it->second) << hc.name << " step " << step;
                if (found) {
                    ASSERT_EQ(table.FindNext(found, key), nullptr);
                }
            }
            ASSERT_GE(table.SlotCount(), lastSlots);
            ASSERT_LE(table.SlotCount(), std::max(hc.maxSlots, 8u));
            lastSlots = table.SlotCount();
            if (step % 1000 == 0) {
                std::vector<u32> walked;
                for (CHashNode* node : table)
                    walked.push_back(node->key);
                ASSERT_EQ(walked, order) << hc.name << " step " << step;
                ASSERT_TRUE(SlotsConsistent(table)) << hc.name << " step " << step;
            }
        }
        for (auto& [key, node] : ref)
            ASSERT_EQ(table.Find(hc.hash(key), key), node) << hc.name;
        ASSERT_TRUE(SlotsConsistent(table)) << hc.name;
    }
}

}  // namespace
