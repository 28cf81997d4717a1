#include "Services/PriQ/PriQ.h"

#include "Testing/Testing.h"

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

struct CNode {
    u32 m_tag = 0;
    CPriority m_priority;
};

using NodeQueue = TPriQ<CNode>;

// Every node's link names its own slot, and no child comes strictly before its parent.
void ExpectHeap(const NodeQueue& q) {
    for (u32 i = 0; i < q.Count(); ++i) {
        CNode* node = q.At(i);
        ASSERT_EQ(node->m_priority.GetOwner(), &q);
        ASSERT_EQ(node->m_priority.GetIndex(), i);
        if (i > 0) {
            ASSERT_FALSE(CPriority::IsBefore(node->m_priority, q.At((i - 1) / 2)->m_priority)) << i;
        }
    }
}

struct WrapLess {
    bool operator()(u32 a, u32 b) const { return i32(a - b) < 0; }
};

TEST(PriQTest, RandomOperationsMatchAnOrderedReferenceAcrossTheTickWrap) {
    std::mt19937 rng(7);
    // Keys within 2^20 either side of the 32-bit wrap, where plain unsigned order is wrong.
    auto key = [&] { return u32(0xFFF00000u + (rng() & 0x1FFFFF)); };
    std::vector<std::unique_ptr<CNode>> nodes;
    for (u32 i = 0; i < 200; ++i) {
        nodes.push_back(std::make_unique<CNode>());
        nodes.back()->m_tag = i;
    }
    NodeQueue q(LIST_LINK_OFFSET(CNode, m_priority));
    std::multiset<u32, WrapLess> reference;

    for (int step = 0; step < 20000; ++step) {
        CNode* node = nodes[rng() % nodes.size()].get();
        switch (rng() % 5) {
            case 0:
            case 1:  // enqueue an unlinked node
                if (!node->m_priority.IsLinked()) {
                    node->m_priority.SetKey(key());
                    q.Enqueue(node);
                    reference.insert(node->m_priority.GetKey());
                }
                break;
            case 2:  // change the key of any node
            {
                u32 k = key();
                if (node->m_priority.IsLinked()) {
                    reference.erase(reference.find(node->m_priority.GetKey()));
                    reference.insert(k);
                }
                node->m_priority.SetKey(k);
                break;
            }
            case 3:  // remove from the middle
                if (node->m_priority.IsLinked()) {
                    reference.erase(reference.find(node->m_priority.GetKey()));
                    q.Remove(node->m_priority.GetIndex());
                    EXPECT_FALSE(node->m_priority.IsLinked());
                    EXPECT_EQ(node->m_priority.GetIndex(), 0u);
                }
                break;
            case 4:  // pop the front
                if (CNode* front = q.Front()) {
                    ASSERT_EQ(front->m_priority.GetKey(), *reference.begin());
                    reference.erase(reference.begin());
                    q.Remove(0);
                }
                break;
        }
        ASSERT_EQ(q.Count(), reference.size());
        if (step % 97 == 0)
            ExpectHeap(q);
    }
    ExpectHeap(q);
    // Draining gives the reference order.
    while (CNode* front = q.Front()) {
        ASSERT_EQ(front->m_priority.GetKey(), *reference.begin());
        reference.erase(reference.begin());
        q.Remove(0);
    }
    EXPECT_TRUE(reference.empty());
}

TEST(PriQTest, TickAfterTheWrapComesAfterTickBeforeIt) {
    CNode late, early;
    late.m_priority.SetKey(0x00000010);
    early.m_priority.SetKey(0xFFFFFFF0);
    NodeQueue q(LIST_LINK_OFFSET(CNode, m_priority));
    q.Enqueue(&late);
    q.Enqueue(&early);
    EXPECT_EQ(q.Front(), &early);
}

TEST(PriQTest, DestroyedNodeLeavesItsQueueAndDestroyedQueueUnlinksItsNodes) {
    auto q = std::make_unique<NodeQueue>(LIST_LINK_OFFSET(CNode, m_priority));
    CNode a, c;
    a.m_priority.SetKey(1);
    c.m_priority.SetKey(3);
    {
        CNode b;
        b.m_priority.SetKey(0);
        q->Enqueue(&a);
        q->Enqueue(&b);
        q->Enqueue(&c);
        EXPECT_EQ(q->Front(), &b);
    }
    EXPECT_EQ(q->Count(), 2u);
    EXPECT_EQ(q->Front(), &a);
    ExpectHeap(*q);
    q.reset();
    EXPECT_FALSE(a.m_priority.IsLinked());
    EXPECT_FALSE(c.m_priority.IsLinked());
}

TEST(PriQTest, ClearUnlinksEveryNode) {
    NodeQueue q(LIST_LINK_OFFSET(CNode, m_priority));
    CNode nodes[5];
    for (CNode& n : nodes)
        q.Enqueue(&n);
    q.Clear();
    EXPECT_EQ(q.Count(), 0u);
    EXPECT_EQ(q.Front(), nullptr);
    for (CNode& n : nodes)
        EXPECT_FALSE(n.m_priority.IsLinked());
    q.Enqueue(&nodes[0]);  // reusable after Clear
    EXPECT_EQ(q.Front(), &nodes[0]);
}

// An order supplied by the node's own link type: the largest key first.
class CLargestFirst : public CPriorityLink {
public:
    u32 m_size = 0;
    static bool IsBefore(const CLargestFirst& a, const CLargestFirst& b) { return a.m_size > b.m_size; }
};
struct CSized {
    CLargestFirst m_link;
};

TEST(PriQTest, LinkTypeSuppliesTheOrder) {
    TPriQ<CSized, CLargestFirst> q(LIST_LINK_OFFSET(CSized, m_link));
    CSized nodes[4];
    u32 sizes[4] = {100, 5000, 0x10000, 3};
    for (u32 i = 0; i < 4; ++i) {
        nodes[i].m_link.m_size = sizes[i];
        q.Enqueue(&nodes[i]);
    }
    std::vector<u32> order;
    while (CSized* front = q.Front()) {
        order.push_back(front->m_link.m_size);
        q.Remove(0);
    }
    EXPECT_EQ(order, (std::vector<u32>{0x10000, 5000, 100, 3}));
}

TEST(PriQTest, MisuseAsserts) {
    CNode node;
    NodeQueue q(LIST_LINK_OFFSET(CNode, m_priority));
    q.Enqueue(&node);
    EXPECT_ASSERT(q.Enqueue(&node), "!priority->IsLinked()");
    EXPECT_ASSERT(q.Remove(1), "index < m_count");
    EXPECT_EQ(q.Count(), 1u);

    NodeQueue unset;
    CNode other;
    EXPECT_ASSERT(unset.Enqueue(&other), "m_linkOffset != static_cast<int>(LINK_OFFSET_UNINIT)");
    unset.SetLinkOffset(LIST_LINK_OFFSET(CNode, m_priority));
    EXPECT_ASSERT(unset.SetLinkOffset(0), "m_linkOffset == static_cast<int>(LINK_OFFSET_UNINIT)");
    unset.Enqueue(&other);
    EXPECT_EQ(unset.Front(), &other);
}

}  // namespace
