#include "Services/BoxTree/BoxTree.h"

#include "Services/BoxTree/Testing/BoxTreeTesting.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

// Touching, written out independently of the header: on every axis the intervals share a point.
bool Touch(const QuantBox& a, const QuantBox& b) {
    for (u32 axis = 0; axis < 3; ++axis) {
        if (std::max(a.v[2 * axis], b.v[2 * axis]) > std::min(a.v[2 * axis + 1], b.v[2 * axis + 1]))
            return false;
    }
    return true;
}

QuantBox Box(i16 x0, i16 x1, i16 y0, i16 y1, i16 z0, i16 z1) {
    return QuantBox{{x0, x1, y0, y1, z0, z1}};
}

QuantBox RandomBox(std::mt19937& rng, i32 maxSize) {
    std::uniform_int_distribution<i32> pos(-32768, 32767);
    std::uniform_int_distribution<i32> size(0, maxSize);
    QuantBox b;
    for (u32 axis = 0; axis < 3; ++axis) {
        i32 lo = pos(rng);
        i32 hi = std::min(lo + size(rng), 32767);
        b.v[2 * axis] = i16(lo);
        b.v[2 * axis + 1] = i16(hi);
    }
    return b;
}

std::vector<u32> Sorted(const TArray<u32>& values) {
    std::vector<u32> v(values.begin(), values.end());
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<u32> QueryAll(CBoxTree& tree, const QuantBox& box, CBoxTree::FFilter filter = nullptr,
                          void* context = nullptr) {
    tree.Results().SetCount(0);
    tree.Query(box, filter, context);
    return Sorted(tree.Results());
}

// Walks the whole tree and checks what every operation must keep: slot counts, parent links,
// each node's box the union of its slots, handles pointing at the leaf that holds them. Returns
// the handles found.
void CheckNode(const CBoxTree::Node* node, const CBoxTree::Node* parent, std::set<const CBoxTree::Handle*>* handles,
               u32 depth, u32* maxDepth) {
    ASSERT_EQ(node->parent, parent);
    *maxDepth = std::max(*maxDepth, depth);
    QuantBox box = QUANT_BOX_EMPTY;
    u32 used = 0;
    for (u32 i = 0; i < CBoxTree::NODE_SLOTS; ++i) {
        if (node->leaf) {
            const CBoxTree::Entry& e = node->entries[i];
            if (!e.value)
                continue;
            ++used;
            ASSERT_NE(e.handle, nullptr);
            EXPECT_EQ(e.handle->leaf, node);
            EXPECT_EQ(e.handle->value, e.value);
            EXPECT_TRUE(handles->insert(e.handle).second);
            box = QuantBoxUnion(box, e.box);
        } else {
            const CBoxTree::Node* child = node->children[i];
            if (!child)
                continue;
            ++used;
            CheckNode(child, node, handles, depth + 1, maxDepth);
            box = QuantBoxUnion(box, child->box);
        }
    }
    EXPECT_EQ(node->count, used);
    EXPECT_TRUE(node->box == box);
    if (parent) {
        EXPECT_GT(used, 0u) << "an empty node below the root";
    }
}

std::set<const CBoxTree::Handle*> CheckTree(const CBoxTree& tree, u32* depth = nullptr) {
    std::set<const CBoxTree::Handle*> handles;
    u32 maxDepth = 0;
    CheckNode(tree.Root(), nullptr, &handles, 1, &maxDepth);
    if (depth)
        *depth = maxDepth;
    return handles;
}

CBoxTree MakeTree() {
    return CBoxTree(Vector3{-1000, -1000, -1000}, Vector3{1000, 1000, 1000});
}

// ---- Quantising --------------------------------------------------------------------------------

TEST(BoxTreeQuantize, MapsTheVolumeOntoSixteenBits) {
    // Volume -100 .. 100 on x, 0 .. 65535 on y, 10 .. 30 on z.
    CBoxTree tree(Vector3{-100, 0, 10}, Vector3{100, 65535, 30});
    struct Case {
        f32 x, y, z;
        i16 qx, qy, qz;
    } const cases[] = {
        {-100, 0, 10, -32768, -32768, -32768},     // the low faces
        {100, 65535, 30, 32767, 32767, 32767},     // the high faces: 32767.5 rounded down
        {0, 32767.5f, 20, 0, 0, 0},                // the centre
        {-0.001f, 32767, 19.9999f, -1, -1, -1},    // just below the centre rounds down
        {1, 32768.5f, 20.5f, 327, 1, 1638},        // 327.675, 1, 1638.375
        {-1e9f, -1e9f, -1e9f, -32768, -32768, -32768},  // outside: clamped to the faces
        {1e9f, 1e9f, 1e9f, 32767, 32767, 32767},
        {std::numeric_limits<f32>::quiet_NaN(), std::numeric_limits<f32>::infinity(),
         -std::numeric_limits<f32>::infinity(), -32768, 32767, -32768},
    };
    for (const Case& c : cases) {
        QuantBox q = tree.QuantizePoints(Vector3{c.x, c.y, c.z}, Vector3{c.x, c.y, c.z});
        EXPECT_EQ(q.Lo(0), c.qx) << c.x;
        EXPECT_EQ(q.Lo(1), c.qy) << c.y;
        EXPECT_EQ(q.Lo(2), c.qz) << c.z;
        EXPECT_TRUE(q.Lo(0) == q.Hi(0) && q.Lo(1) == q.Hi(1) && q.Lo(2) == q.Hi(2));
    }
}

TEST(BoxTreeQuantize, BoxOrderIsMinsThenMaxes) {
    CBoxTree tree(Vector3{0, 0, 0}, Vector3{65535, 65535, 65535});
    const f32 box[6] = {1, 2, 3, 65535, 65534, 65533};
    QuantBox q = tree.QuantizeBox(box);
    QuantBox expected = Box(-32767, 32767, -32766, 32766, -32765, 32765);
    EXPECT_TRUE(q == expected);
    EXPECT_TRUE(q == tree.QuantizePoints(Vector3{1, 2, 3}, Vector3{65535, 65534, 65533}));
}

TEST(BoxTreeQuantize, FlatAxisQuantisesToZero) {
    CBoxTree tree(Vector3{0, 5, 0}, Vector3{10, 5, 10});
    QuantBox q = tree.QuantizePoints(Vector3{1, -100, 1}, Vector3{2, 100, 2});
    EXPECT_EQ(q.Lo(1), 0);
    EXPECT_EQ(q.Hi(1), 0);
}

// Every quantised value stays in 16 bits, rounds down (the cell it names starts at or below the
// coordinate and ends above it) and keeps the order of the coordinates, for volumes of awkward
// sizes and coordinates anywhere.
TEST(BoxTreeQuantize, StaysInRangeRoundsDownAndKeepsOrder) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<f32> volumeEnd(-70000, 70000);
    for (u32 v = 0; v < 40; ++v) {
        f32 a = volumeEnd(rng);
        f32 b = volumeEnd(rng);
        f32 lo = std::min(a, b);
        f32 hi = std::max(a, b) + 0.01f;
        CBoxTree tree(Vector3{lo, lo, lo}, Vector3{hi, hi, hi});
        f64 centre = (f64(lo) + hi) / 2;
        f64 step = (f64(hi) - lo) / 65535.0;
        std::uniform_real_distribution<f32> coord(lo - (hi - lo), hi + (hi - lo));
        // The float subtraction from the centre is off by up to an ulp of the larger operand.
        f64 slack = 4e-7 * (std::fabs(lo) + std::fabs(hi)) + step * 0.01;
        std::vector<std::pair<f32, i16>> seen;
        for (u32 i = 0; i < 500; ++i) {
            f32 c = i < 2 ? (i ? hi : lo) : coord(rng);
            i16 q = tree.QuantizePoints(Vector3{c, c, c}, Vector3{c, c, c}).Lo(0);
            f64 clamped = std::clamp(f64(c), f64(lo), f64(hi));
            // q names the 1/65535 step of the volume holding the coordinate.
            EXPECT_LE(centre + q * step, clamped + slack) << c;
            EXPECT_GT(centre + (q + 1) * step, clamped - slack) << c;
            seen.push_back({c, q});
        }
        std::sort(seen.begin(), seen.end());
        for (size_t i = 1; i < seen.size(); ++i)
            EXPECT_LE(seen[i - 1].second, seen[i].second);
    }
}

// ---- Touching ----------------------------------------------------------------------------------

TEST(BoxTreeTouch, FacesEdgesAndCornersTouchGapsDoNot) {
    const QuantBox a = Box(0, 10, 0, 10, 0, 10);
    struct Case {
        QuantBox b;
        bool touch;
        const char* what;
    } const cases[] = {
        {Box(10, 20, 0, 10, 0, 10), true, "shared face on x"},
        {Box(0, 10, -5, 0, 0, 10), true, "shared face on y"},
        {Box(10, 20, 10, 20, 10, 20), true, "shared corner"},
        {Box(11, 20, 0, 10, 0, 10), false, "gap of one on x"},
        {Box(0, 10, 0, 10, 11, 12), false, "gap of one on z"},
        {Box(3, 4, 3, 4, 3, 4), true, "inside"},
        {Box(-100, 100, -100, 100, -100, 100), true, "around"},
        {QUANT_BOX_EMPTY, false, "the empty box"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QuantBoxTouch(a, c.b), c.touch) << c.what;
        EXPECT_EQ(QuantBoxTouch(c.b, a), c.touch) << c.what;
    }

    CBoxTree tree = MakeTree();
    tree.Insert(a, 1);
    for (const Case& c : cases)
        EXPECT_EQ(QueryAll(tree, c.b), c.touch ? std::vector<u32>{1} : std::vector<u32>{}) << c.what;
}

// ---- Structure -----------------------------------------------------------------------------------

// The eleventh entry of a full root leaf: the root becomes an inner node over two leaves, neither
// with more than six entries, whatever the layout of the boxes.
TEST(BoxTreeSplit, EleventhEntrySplitsTheRootIntoTwoLeaves) {
    struct Layout {
        const char* what;
        QuantBox (*box)(u32 i);
    } const layouts[] = {
        {"spread along x", [](u32 i) { return Box(i16(i * 100), i16(i * 100 + 50), 0, 10, 0, 10); }},
        {"identical boxes", [](u32) { return Box(0, 10, 0, 10, 0, 10); }},
        // Ten entries at the low end and one far off: the balance rule alone would put ten on
        // one side.
        {"ten low, one high", [](u32 i) {
             return i < 10 ? Box(0, 1, 0, 1, 0, 1) : Box(30000, 30001, 30000, 30001, 30000, 30001);
         }},
        {"ten high, one low", [](u32 i) {
             return i < 10 ? Box(30000, 30001, 30000, 30001, 30000, 30001) : Box(0, 1, 0, 1, 0, 1);
         }},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        CBoxTree tree = MakeTree();
        std::vector<CBoxTree::Handle*> handles;
        for (u32 i = 0; i < 10; ++i)
            handles.push_back(tree.Insert(layout.box(i), i + 1));
        EXPECT_TRUE(tree.Root()->leaf);
        EXPECT_EQ(tree.Root()->count, 10u);

        handles.push_back(tree.Insert(layout.box(10), 11));
        const CBoxTree::Node* root = tree.Root();
        ASSERT_FALSE(root->leaf);
        ASSERT_EQ(root->count, 2u);
        const CBoxTree::Node* a = root->children[0];
        const CBoxTree::Node* b = root->children[1];
        ASSERT_TRUE(a && b && a->leaf && b->leaf);
        EXPECT_EQ(a->count + b->count, 11u);
        EXPECT_LE(a->count, CBoxTree::SPLIT_MAX);
        EXPECT_LE(b->count, CBoxTree::SPLIT_MAX);
        EXPECT_EQ(CheckTree(tree).size(), 11u);
        for (u32 i = 0; i < 11; ++i)
            EXPECT_EQ(handles[i]->value, i + 1);
    }
}

// The split runs along the axis that parts the entries most evenly between the ends of their
// union: two clusters apart on one axis (and alike on the others) end in separate leaves.
TEST(BoxTreeSplit, SplitsAlongTheAxisThatSeparatesTheEntries) {
    for (u32 axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(testing::Message() << "axis " << axis);
        CBoxTree tree = MakeTree();
        for (u32 i = 0; i < 11; ++i) {
            // Alternating clusters so that slot order alone does not separate them.
            QuantBox box = Box(0, 100, 0, 100, 0, 100);
            if (i % 2) {
                box.v[2 * axis] = 5000;
                box.v[2 * axis + 1] = 5010;
            }
            tree.Insert(box, i + 1);
        }
        const CBoxTree::Node* root = tree.Root();
        ASSERT_FALSE(root->leaf);
        ASSERT_EQ(root->count, 2u);
        EXPECT_FALSE(QuantBoxTouch(root->children[0]->box, root->children[1]->box));
        EXPECT_EQ(root->children[0]->count, 6u) << "the six near the low end";
        EXPECT_EQ(root->children[1]->count, 5u);

        // A new entry goes to the leaf that grows least to take it.
        QuantBox nearHigh = Box(10, 20, 10, 20, 10, 20);
        nearHigh.v[2 * axis] = 4000;
        nearHigh.v[2 * axis + 1] = 4001;
        EXPECT_EQ(tree.Insert(nearHigh, 20)->leaf, root->children[1]);
        EXPECT_EQ(tree.Insert(Box(10, 20, 10, 20, 10, 20), 21)->leaf, root->children[0]);
    }
}

TEST(BoxTreeStructure, RemovingTheLastEntryLeavesAnEmptyRootLeaf) {
    CBoxTree tree = MakeTree();
    std::mt19937 rng(3);
    std::vector<CBoxTree::Handle*> handles;
    for (u32 i = 0; i < 500; ++i)
        handles.push_back(tree.Insert(RandomBox(rng, 3000), i + 1));
    u32 depth = 0;
    CheckTree(tree, &depth);
    EXPECT_GE(depth, 3u);

    std::shuffle(handles.begin(), handles.end(), rng);
    for (CBoxTree::Handle* h : handles)
        tree.Remove(h);
    const CBoxTree::Node* root = tree.Root();
    EXPECT_TRUE(root->leaf);
    EXPECT_EQ(root->count, 0u);
    EXPECT_TRUE(root->box == QUANT_BOX_EMPTY);
    EXPECT_TRUE(QueryAll(tree, Box(-32768, 32767, -32768, 32767, -32768, 32767)).empty());

    // And the tree works again from there.
    CBoxTree::Handle* h = tree.Insert(Box(0, 1, 0, 1, 0, 1), 77);
    EXPECT_EQ(QueryAll(tree, Box(1, 1, 1, 1, 1, 1)), std::vector<u32>{77});
    EXPECT_EQ(h->leaf, tree.Root());
}

TEST(BoxTreeStructure, ClearEmptiesTheTreeAndItFillsAgain) {
    CBoxTree tree = MakeTree();
    std::mt19937 rng(5);
    for (u32 i = 0; i < 300; ++i)
        tree.Insert(RandomBox(rng, 2000), i + 1);
    tree.Clear();
    EXPECT_TRUE(tree.Root()->leaf);
    EXPECT_EQ(tree.Root()->count, 0u);
    EXPECT_TRUE(QueryAll(tree, Box(-32768, 32767, -32768, 32767, -32768, 32767)).empty());
    for (u32 i = 0; i < 300; ++i)
        tree.Insert(RandomBox(rng, 2000), i + 1);
    EXPECT_EQ(CheckTree(tree).size(), 300u);
    EXPECT_EQ(QueryAll(tree, Box(-32768, 32767, -32768, 32767, -32768, 32767)).size(), 300u);
}

// ---- Against brute force ---------------------------------------------------------------------

bool OddOnly(void* context, u32 value) {
    ++*static_cast<u32*>(context);
    return value & 1;
}

// Random inserts, moves (far beyond the countdowns, so entries re-insert), removals and
// re-inserts; after each round the structure holds and every query, with and without a
// filter, finds exactly the values a plain scan finds.
TEST(BoxTreeBruteForce, QueriesMatchAPlainScanThroughInsertsMovesAndRemovals) {
    std::mt19937 rng(11);
    CBoxTree tree = MakeTree();
    struct Item {
        CBoxTree::Handle* handle;
        QuantBox box;
    };
    std::map<u32, Item> items;
    std::vector<u32> live;  // the keys of items, for picking one at random
    u32 nextValue = 1;
    auto pick = [&]() -> size_t { return size_t(rng() % live.size()); };
    std::uniform_int_distribution<u32> pct(0, 99);

    auto checkQueries = [&](u32 count) {
        for (u32 q = 0; q < count; ++q) {
            QuantBox query = RandomBox(rng, q % 4 == 0 ? 30000 : 6000);
            std::vector<u32> expected;
            std::vector<u32> expectedOdd;
            for (const auto& [value, item] : items) {
                if (Touch(item.box, query)) {
                    expected.push_back(value);
                    if (value & 1)
                        expectedOdd.push_back(value);
                }
            }
            ASSERT_EQ(QueryAll(tree, query), expected);
            u32 calls = 0;
            ASSERT_EQ(QueryAll(tree, query, OddOnly, &calls), expectedOdd);
            EXPECT_EQ(calls, expected.size()) << "the filter sees each touching value once";
        }
    };

    for (u32 round = 0; round < 12; ++round) {
        // Grow in the first rounds, then churn.
        for (u32 op = 0; op < 1500; ++op) {
            u32 p = pct(rng);
            if (items.empty() || p < (round < 4 ? 60u : 25u)) {
                QuantBox box = RandomBox(rng, p % 3 ? 2000 : 15000);
                u32 value = nextValue++;
                items[value] = {tree.Insert(box, value), box};
                live.push_back(value);
            } else if (p < 80) {
                auto it = items.find(live[pick()]);
                // Small drifts mostly, now and then a jump across the volume.
                QuantBox box = it->second.box;
                if (p % 5 == 0) {
                    box = RandomBox(rng, 4000);
                } else {
                    i32 d = i32(rng() % 401) - 200;
                    for (u32 axis = 0; axis < 3; ++axis) {
                        box.v[2 * axis] = i16(std::clamp<i32>(box.v[2 * axis] + d, -32768, 32767));
                        box.v[2 * axis + 1] = i16(std::clamp<i32>(box.v[2 * axis + 1] + d, box.v[2 * axis], 32767));
                    }
                }
                tree.Move(it->second.handle, box);
                it->second.box = box;
            } else {
                size_t i = pick();
                auto it = items.find(live[i]);
                tree.Remove(it->second.handle);
                items.erase(it);
                live[i] = live.back();
                live.pop_back();
            }
        }
        std::set<const CBoxTree::Handle*> handles = CheckTree(tree);
        ASSERT_EQ(handles.size(), items.size());
        for (const auto& [value, item] : items) {
            EXPECT_TRUE(handles.count(item.handle));
            EXPECT_EQ(item.handle->value, value);
        }
        checkQueries(60);
    }
}

// Float boxes that overlap give quantised boxes that touch: a query never misses a value whose
// float box meets the float query box, even for boxes partly or wholly outside the volume.
TEST(BoxTreeBruteForce, NoFloatOverlapIsMissed) {
    const f32 lo = -500, hi = 1500;
    CBoxTree tree(Vector3{lo, lo, lo}, Vector3{hi, hi, hi});
    std::mt19937 rng(13);
    std::uniform_real_distribution<f32> pos(lo - 300, hi + 300);
    std::uniform_real_distribution<f32> size(0, 150);
    auto randomBox = [&](f32 out[6]) {
        for (u32 axis = 0; axis < 3; ++axis) {
            out[axis] = pos(rng);
            out[axis + 3] = out[axis] + size(rng);
        }
    };
    std::vector<std::array<f32, 6>> boxes(3000);
    for (u32 i = 0; i < boxes.size(); ++i) {
        randomBox(boxes[i].data());
        tree.Insert(tree.QuantizeBox(boxes[i].data()), i + 1);
    }
    u32 found = 0;
    for (u32 q = 0; q < 300; ++q) {
        f32 query[6];
        randomBox(query);
        query[3] += 150;
        query[4] += 150;
        query[5] += 150;
        std::vector<u32> results = QueryAll(tree, tree.QuantizeBox(query));
        std::set<u32> got(results.begin(), results.end());
        for (u32 i = 0; i < boxes.size(); ++i) {
            // Both clamped to the volume: outside it, everything lies on the faces.
            bool overlap = true;
            for (u32 axis = 0; axis < 3; ++axis) {
                f32 a0 = std::clamp(boxes[i][axis], lo, hi), a1 = std::clamp(boxes[i][axis + 3], lo, hi);
                f32 b0 = std::clamp(query[axis], lo, hi), b1 = std::clamp(query[axis + 3], lo, hi);
                overlap = overlap && a0 <= b1 && b0 <= a1;
            }
            if (overlap) {
                EXPECT_TRUE(got.count(i + 1)) << "box " << i << " query " << q;
                ++found;
            }
        }
    }
    EXPECT_GT(found, 1000u);
}

TEST(BoxTreeBruteForce, BoxesOutsideTheVolumeTouchQueriesAtItsBorder) {
    CBoxTree tree(Vector3{0, 0, 0}, Vector3{100, 100, 100});
    tree.Insert(tree.QuantizePoints(Vector3{200, 40, 40}, Vector3{300, 60, 60}), 1);       // beyond max x
    tree.Insert(tree.QuantizePoints(Vector3{-90, -90, -90}, Vector3{-80, -80, -80}), 2);   // below every min
    EXPECT_EQ(QueryAll(tree, tree.QuantizePoints(Vector3{100, 50, 50}, Vector3{100, 50, 50})),
              std::vector<u32>{1});
    EXPECT_EQ(QueryAll(tree, tree.QuantizePoints(Vector3{0, 0, 0}, Vector3{0, 0, 0})), std::vector<u32>{2});
    EXPECT_TRUE(QueryAll(tree, tree.QuantizePoints(Vector3{50, 50, 50}, Vector3{60, 60, 60})).empty());
}

// ---- Moving --------------------------------------------------------------------------------------

// The first countdown is 15 .. 30 and falls by one per move; only the move made at 0 re-inserts
// (the countdown is drawn again). The box follows every move either way.
TEST(BoxTreeMove, ReinsertsOnlyWhenTheCountdownRunsOut) {
    CBoxTree tree = MakeTree();
    std::mt19937 rng(17);
    std::vector<CBoxTree::Handle*> others;
    for (u32 i = 0; i < 200; ++i)
        others.push_back(tree.Insert(RandomBox(rng, 3000), 1000 + i));
    std::set<u32> firstCountdowns;
    for (CBoxTree::Handle* h : others) {
        EXPECT_GE(h->countdown, CBoxTree::MOVE_COUNTDOWN_MIN);
        EXPECT_LE(h->countdown, CBoxTree::MOVE_COUNTDOWN_MAX);
        firstCountdowns.insert(h->countdown);
    }
    EXPECT_GT(firstCountdowns.size(), 8u) << "countdowns are spread";

    CBoxTree::Handle* h = tree.Insert(Box(0, 10, 0, 10, 0, 10), 5);
    u32 reinserts = 0;
    for (u32 move = 1; move <= 100; ++move) {
        u32 before = h->countdown;
        i16 x = i16(move * 300);
        QuantBox box = Box(x, i16(x + 10), 0, 10, 0, 10);
        tree.Move(h, box);
        if (before) {
            EXPECT_EQ(h->countdown, before - 1) << "move " << move;
        } else {
            ++reinserts;
            EXPECT_GE(h->countdown, CBoxTree::MOVE_COUNTDOWN_MIN);
            EXPECT_LE(h->countdown, CBoxTree::MOVE_COUNTDOWN_MAX);
        }
        if (move <= CBoxTree::MOVE_COUNTDOWN_MIN) {
            EXPECT_EQ(reinserts, 0u);
        }
        std::vector<u32> hits = QueryAll(tree, Box(i16(x + 5), i16(x + 5), 5, 5, 5, 5));
        EXPECT_TRUE(std::count(hits.begin(), hits.end(), 5u)) << "move " << move;
        std::vector<u32> old = QueryAll(tree, Box(i16(x - 295), i16(x - 295), 5, 5, 5, 5));
        EXPECT_FALSE(std::count(old.begin(), old.end(), 5u)) << "move " << move;
    }
    EXPECT_GE(reinserts, 100u / (CBoxTree::MOVE_COUNTDOWN_MAX + 1));
    EXPECT_LE(reinserts, 100u / (CBoxTree::MOVE_COUNTDOWN_MIN + 1));
    CheckTree(tree);
}

// A value stored twice (against the contract) does not mix up the two entries: each handle
// moves and removes its own.
TEST(BoxTreeMove, HandlesFindTheirOwnEntryWhenAValueRepeats) {
    CBoxTree tree = MakeTree();
    CBoxTree::Handle* a = tree.Insert(Box(0, 1, 0, 1, 0, 1), 9);
    CBoxTree::Handle* b = tree.Insert(Box(100, 101, 0, 1, 0, 1), 9);
    ASSERT_EQ(a->leaf, b->leaf);
    tree.Move(b, Box(200, 201, 0, 1, 0, 1));
    EXPECT_EQ(QueryAll(tree, Box(0, 0, 0, 0, 0, 0)), std::vector<u32>{9});
    EXPECT_EQ(QueryAll(tree, Box(200, 200, 0, 0, 0, 0)), std::vector<u32>{9});
    tree.Remove(b);
    EXPECT_EQ(QueryAll(tree, Box(0, 0, 0, 0, 0, 0)), std::vector<u32>{9});
    EXPECT_TRUE(QueryAll(tree, Box(200, 200, 0, 0, 0, 0)).empty());
    tree.Remove(a);
    EXPECT_TRUE(QueryAll(tree, Box(0, 0, 0, 0, 0, 0)).empty());
    CheckTree(tree);
}

// Entries with the empty box (or any inverted one) touch nothing; enough of them fill whole
// subtrees whose boxes stay inverted, and the tree still takes, finds and drops the others.
TEST(BoxTreeStructure, EmptyBoxEntriesAreKeptButNeverFound) {
    CBoxTree tree = MakeTree();
    std::mt19937 rng(31);
    std::vector<CBoxTree::Handle*> handles;
    std::map<u32, QuantBox> boxes;
    for (u32 i = 1; i <= 400; ++i) {
        QuantBox box = i % 3 ? QUANT_BOX_EMPTY : RandomBox(rng, 5000);
        if (i % 7 == 0)
            box = Box(100, -100, 0, 10, 0, 10);  // inverted on x only
        handles.push_back(tree.Insert(box, i));
        boxes[i] = box;
    }
    EXPECT_EQ(CheckTree(tree).size(), 400u);
    for (u32 q = 0; q < 50; ++q) {
        QuantBox query = RandomBox(rng, 40000);
        std::vector<u32> expected;
        for (const auto& [value, box] : boxes) {
            if (Touch(box, query))
                expected.push_back(value);
        }
        EXPECT_EQ(QueryAll(tree, query), expected);
    }
    for (CBoxTree::Handle* h : handles)
        tree.Remove(h);
    EXPECT_TRUE(tree.Root()->leaf);
    EXPECT_EQ(tree.Root()->count, 0u);
}

// ---- Misuse and statistics ------------------------------------------------------------------------

TEST(BoxTreeMisuse, ValueZeroAsserts) {
    CBoxTree tree = MakeTree();
    EXPECT_ASSERT(tree.Insert(Box(0, 1, 0, 1, 0, 1), 0), "value");
}

TEST(BoxTreeStats, DeepestQueryStackIsKept) {
    BoxTreeResetMaxQueryStack();
    EXPECT_EQ(CBoxTree::GetMaxQueryStack(), 0u);
    CBoxTree tree = MakeTree();
    tree.Insert(Box(0, 1, 0, 1, 0, 1), 1);
    QueryAll(tree, Box(0, 1, 0, 1, 0, 1));
    EXPECT_EQ(CBoxTree::GetMaxQueryStack(), 1u) << "a lone root leaf";

    std::mt19937 rng(19);
    for (u32 i = 0; i < 2000; ++i)
        tree.Insert(RandomBox(rng, 1000), i + 2);
    const CBoxTree::Node* root = tree.Root();
    ASSERT_FALSE(root->leaf);
    QueryAll(tree, Box(-32768, 32767, -32768, 32767, -32768, 32767));
    // Everything touches: the root's children are all pushed, and then some.
    EXPECT_GE(CBoxTree::GetMaxQueryStack(), root->count);
    u32 deepest = CBoxTree::GetMaxQueryStack();
    QueryAll(tree, Box(0, 0, 0, 0, 0, 0));
    EXPECT_EQ(CBoxTree::GetMaxQueryStack(), deepest) << "a smaller query keeps the maximum";
    BoxTreeResetMaxQueryStack();
    EXPECT_EQ(CBoxTree::GetMaxQueryStack(), 0u);
}

}  // namespace
