// TList: the link rules, moving runs between lists, unlinking without a list, the contract
// assertions, and long random sequences checked against a plain model.
#include "Core/Collections/List.h"

#include "Testing/Testing.h"

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// The link under test is not the first member, so that every offset computation is exercised.
struct CListNode {
    u32 id = 0;
    TLink<CListNode> m_linkA;
    TLink<CListNode> m_linkB;
};

const i32 OFFSET_A = LIST_LINK_OFFSET(CListNode, m_linkA);
const i32 OFFSET_B = LIST_LINK_OFFSET(CListNode, m_linkB);

// Ids front to back; checks the backward walk, Prev and Next agree with it.
std::string Order(const TList<CListNode>& list) {
    std::vector<u32> ids;
    for (CListNode* n : list)
        ids.push_back(n->id);
    std::vector<u32> back;
    for (CListNode* n = list.Tail(); n; n = list.Prev(n))
        back.push_back(n->id);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(ids, back) << "forward and backward walks differ";
    std::string text;
    for (u32 id : ids)
        text += char('A' + id);
    return text;
}

struct Nodes {
    explicit Nodes(u32 n) : nodes(n) {
        for (u32 i = 0; i < n; ++i)
            nodes[i].id = i;
    }
    CListNode* operator[](char name) { return name ? &nodes[u32(name - 'A')] : nullptr; }
    std::vector<CListNode> nodes;
};

TEST(ListLink, FollowsTheLinkRules) {
    struct Case {
        char node;
        u32 type;
        char existing;  // 0: null
        const char* expected;
    };
    const Case cases[] = {
        {'D', LIST_LINK_AFTER, 0, "DABC"},    // after nothing: first
        {'D', LIST_LINK_BEFORE, 0, "ABCD"},   // before nothing: last
        {'D', LIST_LINK_AFTER, 'B', "ABDC"},
        {'D', LIST_LINK_BEFORE, 'B', "ADBC"},
        {'D', LIST_LINK_AFTER, 'C', "ABCD"},
        {'D', LIST_LINK_BEFORE, 'A', "DABC"},
        {'A', LIST_LINK_BEFORE, 0, "BCA"},    // already linked: moves to the tail
        {'C', LIST_LINK_AFTER, 0, "CAB"},
        {'A', LIST_LINK_AFTER, 'C', "BCA"},
        {'C', LIST_LINK_BEFORE, 'A', "CAB"},
        {'B', LIST_LINK_AFTER, 'A', "ABC"},   // where it already is
        {'B', LIST_LINK_BEFORE, 'C', "ABC"},
        {'A', LIST_LINK_AFTER, 'B', "BAC"},
        {'C', LIST_LINK_BEFORE, 'B', "ACB"},
    };
    for (const Case& c : cases) {
        Nodes n(4);
        TList<CListNode> list(OFFSET_A);
        for (char name : std::string("ABC"))
            list.Link(n[name], LIST_LINK_BEFORE, nullptr);
        list.Link(n[c.node], c.type, n[c.existing]);
        EXPECT_EQ(Order(list), c.expected) << c.node << " " << c.type << " " << (c.existing ? c.existing : '0');
        EXPECT_EQ(list.Head()->id, u32(c.expected[0] - 'A'));
        EXPECT_EQ(list.Tail()->id, u32(c.expected[std::string(c.expected).size() - 1] - 'A'));
    }
}

TEST(ListLink, LinkingTakesTheNodeOutOfItsOtherListAndLinksAreIndependent) {
    Nodes n(4);
    TList<CListNode> one(OFFSET_A);
    TList<CListNode> two(OFFSET_A);
    TList<CListNode> other(OFFSET_B);
    for (char name : std::string("ABC"))
        one.LinkTail(n[name]);
    two.LinkTail(n['D']);
    for (char name : std::string("CBA"))
        other.LinkTail(n[name]);
    two.Link(n['B'], LIST_LINK_BEFORE, n['D']);
    EXPECT_EQ(Order(one), "AC");
    EXPECT_EQ(Order(two), "BD");
    EXPECT_EQ(Order(other), "CBA");  // the second link is untouched

    // Linking next to a node uses that node's ring, whichever list this is.
    one.Link(n['A'], LIST_LINK_AFTER, n['D']);
    EXPECT_EQ(Order(one), "C");
    EXPECT_EQ(Order(two), "BDA");
}

TEST(ListLink, UnlinkNeedsNoListAndDestroyedNodesLeave) {
    Nodes n(4);
    TList<CListNode> list(OFFSET_B);
    for (char name : std::string("ABCD"))
        list.LinkTail(n[name]);
    n['B']->m_linkB.Unlink();
    EXPECT_FALSE(n['B']->m_linkB.IsLinked());
    EXPECT_EQ(Order(list), "ACD");
    n['B']->m_linkB.Unlink();  // unlinking an unlinked link changes nothing
    EXPECT_EQ(Order(list), "ACD");
    n['D']->m_linkB.Unlink();
    n['A']->m_linkB.Unlink();
    EXPECT_EQ(Order(list), "C");
    {
        CListNode temp;
        temp.id = 5;
        list.Link(&temp, LIST_LINK_AFTER, n['C']);
        EXPECT_EQ(Order(list), "CF");
    }
    EXPECT_EQ(Order(list), "C");
    n['C']->m_linkB.Unlink();
    EXPECT_EQ(list.Head(), nullptr);
    EXPECT_EQ(list.Tail(), nullptr);
}

TEST(ListLink, UnlinkAllLeavesEveryNodeSelfLinked) {
    Nodes n(5);
    TList<CListNode> list(OFFSET_A);
    for (char name : std::string("ABCDE"))
        list.LinkTail(n[name]);
    list.UnlinkAll();
    EXPECT_EQ(list.Head(), nullptr);
    EXPECT_EQ(list.Tail(), nullptr);
    EXPECT_EQ(Order(list), "");
    for (CListNode& node : n.nodes) {
        EXPECT_FALSE(node.m_linkA.IsLinked());
        EXPECT_EQ(list.Next(&node), nullptr);
    }
    // Each former node unlinks and relinks cleanly.
    TList<CListNode> again(OFFSET_A);
    for (char name : std::string("ECA"))
        again.LinkTail(n[name]);
    n['C']->m_linkA.Unlink();
    EXPECT_EQ(Order(again), "EA");
    EXPECT_EQ(Order(list), "");
}

TEST(ListLink, MovedListKeepsItsNodes) {
    Nodes n(3);
    TList<CListNode> list(OFFSET_A);
    for (char name : std::string("ABC"))
        list.LinkTail(n[name]);
    TList<CListNode> moved(std::move(list));
    EXPECT_EQ(Order(moved), "ABC");
    EXPECT_EQ(Order(list), "");
    moved.Unlink(n['B']);
    list.SetLinkOffset(OFFSET_A);
    list.LinkTail(n['B']);
    EXPECT_EQ(Order(moved), "AC");
    EXPECT_EQ(Order(list), "B");
}

TEST(ListMoveRange, MovesRunsAfterOrBeforeTheTarget) {
    struct Case {
        char first;   // 0: the head
        char before;  // 0: the end
        u32 type;
        char target;  // 0: the terminator
        const char* source;
        const char* dest;
    };
    // Source ABCDE, destination XYZ.
    const Case cases[] = {
        {'B', 'D', LIST_LINK_AFTER, 'X', "ADE", "XBCYZ"},
        {'B', 'D', LIST_LINK_BEFORE, 'X', "ADE", "BCXYZ"},
        {'B', 'D', LIST_LINK_AFTER, 0, "ADE", "BCXYZ"},
        {'B', 'D', LIST_LINK_BEFORE, 0, "ADE", "XYZBC"},
        {'B', 'D', LIST_LINK_AFTER, 'Z', "ADE", "XYZBC"},
        {0, 0, LIST_LINK_BEFORE, 0, "", "XYZABCDE"},
        {'D', 0, LIST_LINK_AFTER, 'Z', "ABC", "XYZDE"},
        {'A', 'B', LIST_LINK_BEFORE, 'Y', "BCDE", "XAYZ"},
        {'E', 0, LIST_LINK_BEFORE, 'Y', "ABCD", "XEYZ"},
        {0, 'E', LIST_LINK_AFTER, 'Y', "E", "XYABCDZ"},
    };
    for (const Case& c : cases) {
        Nodes n(26);
        TList<CListNode> source(OFFSET_A);
        TList<CListNode> dest(OFFSET_A);
        for (char name : std::string("ABCDE"))
            source.LinkTail(n[name]);
        for (char name : std::string("XYZ"))
            dest.LinkTail(n[name]);
        dest.MoveRange(&source, n[c.first], n[c.before], c.type, n[c.target]);
        EXPECT_EQ(Order(source), c.source) << c.dest;
        EXPECT_EQ(Order(dest), c.dest);
    }

    // Into an empty list, and from an empty list (nothing happens).
    Nodes n(4);
    TList<CListNode> source(OFFSET_A);
    TList<CListNode> dest(OFFSET_A);
    dest.MoveRange(&source, nullptr, nullptr, LIST_LINK_AFTER, nullptr);
    EXPECT_EQ(Order(dest), "");
    for (char name : std::string("ABCD"))
        source.LinkTail(n[name]);
    dest.MoveRange(&source, n['B'], n['D'], LIST_LINK_AFTER, nullptr);
    EXPECT_EQ(Order(source), "AD");
    EXPECT_EQ(Order(dest), "BC");
}

TEST(ListContract, BreachesAssertAndChangeNothing) {
    struct Case {
        const char* text;
        std::function<void(TList<CListNode>&, TList<CListNode>&, Nodes&)> op;
    };
    const Case cases[] = {
        {"node != existingNode", [](TList<CListNode>& a, TList<CListNode>&, Nodes& n) { a.Link(n['B'], LIST_LINK_AFTER, n['B']); }},
        {"(linkType == LIST_LINK_AFTER) || (linkType == LIST_LINK_BEFORE)",
         [](TList<CListNode>& a, TList<CListNode>&, Nodes& n) { a.Link(n['E'], 3, nullptr); }},
        {"m_linkOffset != LINK_OFFSET_UNINIT",
         [](TList<CListNode>&, TList<CListNode>&, Nodes& n) {
             TList<CListNode> uninit;
             uninit.Link(n['E'], LIST_LINK_AFTER, nullptr);
         }},
        // E's second link was never linked: it does not belong to a ring of this offset.
        {"linkOffset == CalcLinkOffset()", [](TList<CListNode>&, TList<CListNode>& b, Nodes& n) { b.Link(n['A'], LIST_LINK_AFTER, n['E']); }},
        {"linkOffset == CalcLinkOffset()", [](TList<CListNode>&, TList<CListNode>& b, Nodes& n) { b.Link(n['A'], LIST_LINK_BEFORE, n['E']); }},
        {"!TermCheck(ptr)",
         [](TList<CListNode>& a, TList<CListNode>&, Nodes& n) {
             a.Link(reinterpret_cast<CListNode*>(reinterpret_cast<u8*>(n['E']) + 1), LIST_LINK_AFTER, nullptr);
         }},
        {"!Head()", [](TList<CListNode>& a, TList<CListNode>&, Nodes&) { a.SetLinkOffset(OFFSET_B); }},
        {"sourceTerminator != &m_terminator",
         [](TList<CListNode>& a, TList<CListNode>&, Nodes& n) { a.MoveRange(&a, n['B'], n['C'], LIST_LINK_AFTER, nullptr); }},
        {"firstLink != beforeLink",
         [](TList<CListNode>& a, TList<CListNode>&, Nodes& n) {
             TList<CListNode> dest(OFFSET_A);
             dest.MoveRange(&a, n['B'], n['B'], LIST_LINK_AFTER, nullptr);
         }},
        {"m_linkOffset == list->m_linkOffset",
         [](TList<CListNode>& a, TList<CListNode>& b, Nodes& n) { b.MoveRange(&a, n['B'], nullptr, LIST_LINK_AFTER, nullptr); }},
        {"No valid case for switch variable 'linkType'",
         [](TList<CListNode>& a, TList<CListNode>&, Nodes& n) {
             TList<CListNode> dest(OFFSET_A);
             dest.MoveRange(&a, n['B'], nullptr, 0, nullptr);
         }},
    };
    for (const Case& c : cases) {
        Nodes n(5);
        TList<CListNode> a(OFFSET_A);
        TList<CListNode> b(OFFSET_B);
        for (char name : std::string("ABCD"))
            a.LinkTail(n[name]);
        b.LinkTail(n['D']);
        EXPECT_ASSERT(c.op(a, b, n), c.text);
        EXPECT_EQ(Order(a), "ABCD") << c.text;
        EXPECT_EQ(Order(b), "D") << c.text;
    }
}

// Random links, unlinks and run moves over three lists, checked after every step against vectors.
TEST(ListRandom, MatchesModelUnderRandomOperations) {
    constexpr u32 NODES = 48;
    constexpr u32 LISTS = 3;
    std::mt19937 rng(99);
    auto rnd = [&](u32 n) { return u32(rng() % n); };
    std::vector<CListNode> nodes(NODES);
    for (u32 i = 0; i < NODES; ++i)
        nodes[i].id = i;
    std::vector<TList<CListNode>> lists;
    for (u32 i = 0; i < LISTS; ++i)
        lists.emplace_back(OFFSET_B);
    std::vector<std::vector<u32>> model(LISTS);

    auto where = [&](u32 id, u32& list, u32& pos) {
        for (list = 0; list < LISTS; ++list) {
            auto it = std::find(model[list].begin(), model[list].end(), id);
            if (it != model[list].end()) {
                pos = u32(it - model[list].begin());
                return true;
            }
        }
        return false;
    };
    auto unlinkModel = [&](u32 id) {
        u32 list, pos;
        if (where(id, list, pos))
            model[list].erase(model[list].begin() + pos);
    };

    for (u32 step = 0; step < 40000; ++step) {
        u32 op = rnd(10);
        if (op < 5) {
            // Link next to a node of any list, or at an end of a chosen list.
            u32 id = rnd(NODES);
            u32 type = rnd(2) ? LIST_LINK_AFTER : LIST_LINK_BEFORE;
            u32 listIndex = rnd(LISTS);
            i32 existing = rnd(3) ? i32(rnd(NODES)) : -1;
            u32 existingList, existingPos;
            if (existing == i32(id) || (existing >= 0 && !where(u32(existing), existingList, existingPos)))
                existing = -1;
            lists[listIndex].Link(&nodes[id], type, existing >= 0 ? &nodes[u32(existing)] : nullptr);
            unlinkModel(id);
            if (existing < 0) {
                auto& m = model[listIndex];
                m.insert(type == LIST_LINK_AFTER ? m.begin() : m.end(), id);
            } else {
                where(u32(existing), existingList, existingPos);
                auto& m = model[existingList];
                m.insert(m.begin() + existingPos + (type == LIST_LINK_AFTER ? 1 : 0), id);
            }
        } else if (op < 7) {
            u32 id = rnd(NODES);
            if (rnd(2))
                nodes[id].m_linkB.Unlink();
            else
                lists[0].Unlink(&nodes[id]);  // any list unlinks any node
            unlinkModel(id);
        } else if (op < 9) {
            u32 from = rnd(LISTS);
            u32 to = (from + 1 + rnd(LISTS - 1)) % LISTS;
            auto& src = model[from];
            auto& dst = model[to];
            if (src.empty())
                continue;
            u32 first = rnd(u32(src.size()));
            u32 beforePos = first + 1 + rnd(u32(src.size()) - first);  // size: the end
            u32 type = rnd(2) ? LIST_LINK_AFTER : LIST_LINK_BEFORE;
            i32 target = (dst.empty() || !rnd(4)) ? -1 : i32(rnd(u32(dst.size())));
            lists[to].MoveRange(&lists[from], &nodes[src[first]],
                                beforePos < src.size() ? &nodes[src[beforePos]] : nullptr, type,
                                target >= 0 ? &nodes[dst[u32(target)]] : nullptr);
            std::vector<u32> run(src.begin() + first, src.begin() + beforePos);
            src.erase(src.begin() + first, src.begin() + beforePos);
            size_t at;
            if (target < 0)
                at = type == LIST_LINK_AFTER ? 0 : dst.size();
            else
                at = u32(target) + (type == LIST_LINK_AFTER ? 1 : 0);
            dst.insert(dst.begin() + at, run.begin(), run.end());
        } else if (rnd(50) == 0) {
            u32 listIndex = rnd(LISTS);
            lists[listIndex].UnlinkAll();
            model[listIndex].clear();
        }

        for (u32 l = 0; l < LISTS; ++l) {
            std::vector<u32> ids;
            for (CListNode* node : lists[l])
                ids.push_back(node->id);
            ASSERT_EQ(ids, model[l]) << "step " << step << " op " << op << " list " << l;
            std::vector<u32> back;
            for (CListNode* node = lists[l].Tail(); node; node = lists[l].Prev(node))
                back.push_back(node->id);
            std::reverse(back.begin(), back.end());
            ASSERT_EQ(back, model[l]) << "step " << step;
        }
        for (u32 i = 0; i < NODES; ++i) {
            u32 list, pos;
            ASSERT_EQ(nodes[i].m_linkB.IsLinked(), where(i, list, pos)) << "step " << step;
            ASSERT_FALSE(nodes[i].m_linkA.IsLinked());
        }
    }
}

}  // namespace
