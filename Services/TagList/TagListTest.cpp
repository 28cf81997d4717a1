#include "Services/TagList/TagList.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <list>
#include <random>
#include <string>
#include <vector>

namespace TagListTest {

class CWidget;

struct IWidgetNotify {
    virtual void OnPing() = 0;
    virtual void OnValue(int value) = 0;
    virtual void OnFour(int a, int b, const std::string& c, int* out) = 0;
    virtual void OnWidgetDestroyed(CWidget* widget) = 0;

protected:
    ~IWidgetNotify() = default;
};

// An observer that records its calls in a shared log and runs an action on OnPing.
class CObserver : public IWidgetNotify {
public:
    CObserver(std::string name, std::vector<std::string>* log)
        : m_name(std::move(name)), m_log(log) {}
    void OnPing() override {
        m_log->push_back(m_name);
        if (m_onPing)
            m_onPing();
    }
    void OnValue(int value) override { m_log->push_back(m_name + "=" + std::to_string(value)); }
    void OnFour(int a, int b, const std::string& c, int* out) override {
        m_log->push_back(m_name + ":" + std::to_string(a + b) + c);
        *out += 1;
    }
    void OnWidgetDestroyed(CWidget* widget) override;

    std::function<void()> m_onPing;
    bool m_leaves = true;  // removes itself when the widget announces its end

private:
    std::string m_name;
    std::vector<std::string>* m_log;
};

// An owner that follows the conventions: add asserts absence, remove asserts presence, and the
// destructor announces itself before its list is destroyed.
class CWidget {
public:
    ~CWidget() { m_notify.Notify(&IWidgetNotify::OnWidgetDestroyed, this); }
    void AddNotify(IWidgetNotify* notify) {
        ASSERT(!m_notify.Find(notify).IsValid());
        m_notify.InsertAfter(notify);
    }
    void RemoveNotify(IWidgetNotify* notify) {
        auto iterator = m_notify.Find(notify);
        ASSERT(iterator.IsValid());
        m_notify.Erase(iterator);
    }
    TTagList<IWidgetNotify> m_notify;
};

void CObserver::OnWidgetDestroyed(CWidget* widget) {
    m_log->push_back(m_name + " announced");
    // Nothing has asserted yet: the announcement comes before the list's check.
    EXPECT_TRUE(Testing::TakeReports().empty());
    if (m_leaves)
        widget->RemoveNotify(this);
}

using Log = std::vector<std::string>;

TEST(TTagListTest, NotifyCallsEveryObserverInRegistrationOrderWithItsArguments) {
    Log log;
    CObserver a("a", &log), b("b", &log), c("c", &log);
    TTagList<IWidgetNotify> list;
    list.InsertAfter(&a);
    list.InsertAfter(&b);
    list.InsertAfter(&c);
    list.Notify(&IWidgetNotify::OnPing);
    list.Notify(&IWidgetNotify::OnValue, 7);
    int calls = 0;
    std::string text = "x";
    list.Notify(&IWidgetNotify::OnFour, 1, 2, text, &calls);
    EXPECT_EQ((Log{"a", "b", "c", "a=7", "b=7", "c=7", "a:3x", "b:3x", "c:3x"}), log);
    EXPECT_EQ(3, calls);
    list.Remove(&a);
    list.Remove(&b);
    list.Remove(&c);
    EXPECT_TRUE(list.IsEmpty());
}

TEST(TTagListTest, ChangesDuringNotifyFollowTheCursor) {
    // Observers a, b, c, d are registered; x is spare. What b does when it is called:
    using List = TTagList<IWidgetNotify>;
    struct Case {
        const char* name;
        std::function<void(List&, CObserver* const o[5])> action;  // o: a, b, c, d, x
        Log expected;
    } const cases[] = {
        {"b removes itself", [](List& l, CObserver* const o[5]) { l.Remove(o[1]); },
         {"a", "b", "c", "d"}},
        {"b removes the next observer", [](List& l, CObserver* const o[5]) { l.Remove(o[2]); },
         {"a", "b", "d"}},
        {"b removes the one before it", [](List& l, CObserver* const o[5]) { l.Remove(o[0]); },
         {"a", "b", "c", "d"}},
        {"b appends an observer", [](List& l, CObserver* const o[5]) { l.InsertAfter(o[4]); },
         {"a", "b", "c", "d", "x"}},
        {"b puts one at the front", [](List& l, CObserver* const o[5]) { l.InsertBefore(o[4]); },
         {"a", "b", "c", "d"}},
        // x lands between b and the cursor behind b: already passed.
        {"b inserts right after itself",
         [](List& l, CObserver* const o[5]) { l.InsertAfter(o[4], l.Find(o[1])); },
         {"a", "b", "c", "d"}},
        {"b inserts before the next one",
         [](List& l, CObserver* const o[5]) { l.InsertBefore(o[4], l.Find(o[2])); },
         {"a", "b", "x", "c", "d"}},
        {"b removes everyone and adds one",
         [](List& l, CObserver* const o[5]) {
             for (u32 i = 0; i < 4; ++i)
                 l.Remove(o[i]);
             l.InsertAfter(o[4]);
         },
         {"a", "b", "x"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Log log;
        CObserver a("a", &log), b("b", &log), c("c", &log), d("d", &log), x("x", &log);
        CObserver* const all[5] = {&a, &b, &c, &d, &x};
        List list;
        for (u32 i = 0; i < 4; ++i)
            list.InsertAfter(all[i]);
        b.m_onPing = [&] { k.action(list, all); };
        list.Notify(&IWidgetNotify::OnPing);
        EXPECT_EQ(k.expected, log);
        while (!list.IsEmpty())
            list.Erase(list.Head());
    }
}

TEST(TTagListTest, NestedNotifyCallsEveryObserverOnceInEachPass) {
    Log log;
    CObserver a("a", &log), b("b", &log), c("c", &log);
    TTagList<IWidgetNotify> list;
    list.InsertAfter(&a);
    list.InsertAfter(&b);
    list.InsertAfter(&c);
    bool nested = false;
    b.m_onPing = [&] {
        if (nested)
            return;
        nested = true;
        log.push_back("(");
        list.Notify(&IWidgetNotify::OnPing);
        log.push_back(")");
        // A plain walk inside both walks sees the observers only, never a cursor.
        u32 seen = 0;
        for (auto it = list.Head(); it.IsValid(); it = it.Next()) {
            EXPECT_NE(nullptr, it.Value());
            ++seen;
        }
        EXPECT_EQ(3u, seen);
    };
    list.Notify(&IWidgetNotify::OnPing);
    EXPECT_EQ((Log{"a", "b", "(", "a", "b", "c", ")", "c"}), log);
    for (CObserver* o : {&a, &b, &c})
        EXPECT_TRUE(list.Remove(o));
    EXPECT_TRUE(list.IsEmpty()) << "every cursor is gone";
}

TEST(TTagListTest, NodeBlocksDoubleFromTwentyOne) {
    Log log;
    std::vector<CObserver> observers;
    observers.reserve(100);
    for (u32 i = 0; i < 100; ++i)
        observers.emplace_back("o" + std::to_string(i), &log);
    TTagList<IWidgetNotify> list;
    EXPECT_EQ(0u, list.GetBlockNodes());
    for (u32 i = 0; i < 21; ++i)
        list.InsertAfter(&observers[i]);
    EXPECT_EQ(21u, list.GetBlockNodes());
    EXPECT_EQ(1u, list.GetBlockCount());
    list.InsertAfter(&observers[21]);  // the 22nd node
    EXPECT_EQ(42u, list.GetBlockNodes());
    EXPECT_EQ(2u, list.GetBlockCount());
    // Removed nodes are reused before any new block.
    for (u32 i = 0; i < 22; ++i)
        list.Remove(&observers[i]);
    for (u32 i = 0; i < 63; ++i)
        list.InsertAfter(&observers[i]);
    EXPECT_EQ(2u, list.GetBlockCount());
    list.InsertAfter(&observers[63]);
    EXPECT_EQ(84u, list.GetBlockNodes());
    for (u32 i = 0; i < 64; ++i)
        list.Remove(&observers[i]);
}

TEST(TTagListTest, BlockGrowthStopsAt2730Nodes) {
    std::vector<int> values(21 + 42 + 84 + 168 + 336 + 672 + 1344 + 2688 + 2730 + 1);
    TTagList<int> list;
    std::vector<u32> sizes;
    for (int& v : values) {
        u32 before = list.GetBlockCount();
        list.InsertAfter(&v);
        if (list.GetBlockCount() != before)
            sizes.push_back(list.GetBlockNodes());
    }
    EXPECT_EQ((std::vector<u32>{21, 42, 84, 168, 336, 672, 1344, 2688, 2730, 2730}), sizes);
    for (int& v : values)
        list.Remove(&v);
}

TEST(TTagListTest, InsertAndEraseAtNodesMatchAListModel) {
    std::mt19937 rng(5);
    std::vector<int> pool(64);
    TTagList<int> list;
    std::list<int*> model;
    for (u32 step = 0; step < 5000; ++step) {
        int* value = &pool[rng() % pool.size()];
        u32 op = rng() % 4;
        if (op < 2 && std::find(model.begin(), model.end(), value) == model.end()) {
            // Insert after or before a random present node, or at an end.
            int* anchor = nullptr;
            if (!model.empty() && rng() % 4)
                anchor = *std::next(model.begin(), rng() % model.size());
            auto at = anchor ? std::find(model.begin(), model.end(), anchor) : model.end();
            if (op == 0) {
                list.InsertAfter(value, list.Find(anchor));
                model.insert(anchor ? std::next(at) : model.end(), value);
            } else {
                list.InsertBefore(value, list.Find(anchor));
                model.insert(anchor ? at : model.begin(), value);
            }
        } else {
            bool present = std::find(model.begin(), model.end(), value) != model.end();
            ASSERT_EQ(present, list.Remove(value));
            model.remove(value);
        }
        std::list<int*> walked;
        for (auto it = list.Head(); it.IsValid(); it = it.Next())
            walked.push_back(it.Value());
        ASSERT_EQ(model, walked) << step;
    }
    while (!list.IsEmpty())
        list.Erase(list.Head());
}

TEST(TTagListTest, MisuseAsserts) {
    TTagList<IWidgetNotify> list;
    EXPECT_ASSERT(list.Erase(TTagList<IWidgetNotify>::Iterator()), "iterator.m_ptr");
    EXPECT_ASSERT(list.InsertAfter(nullptr), "value");
    EXPECT_ASSERT(list.InsertBefore(nullptr), "value");
    EXPECT_TRUE(list.IsEmpty());
    Log log;
    CObserver a("a", &log);
    EXPECT_FALSE(list.Remove(&a));
    EXPECT_FALSE(list.Find(&a).IsValid());
}

TEST(TTagListTest, DestroyingAListWithAnObserverAssertsItsLeakText) {
    Log log;
    CObserver a("a", &log);
    EXPECT_ASSERT_RETURNS(
        {
            TTagList<IWidgetNotify> list;
            list.InsertAfter(&a);
        },
        "TagList Leak: TTagList<struct TagListTest::IWidgetNotify>::~TTagList");
    static const wchar text[] = u"name";
    EXPECT_ASSERT_RETURNS(
        {
            TTagList<const wchar> names;
            names.InsertAfter(text);
        },
        "TagList Leak: TTagList<const char16_t>::~TTagList");
}

TEST(TTagListTest, OwnerAnnouncesItsEndThenTheListChecksForLeftovers) {
    Log log;
    CObserver a("a", &log), b("b", &log), c("c", &log);
    {
        CWidget widget;
        widget.AddNotify(&a);
        widget.AddNotify(&b);
        widget.AddNotify(&c);
        EXPECT_ASSERT(widget.AddNotify(&b), "!m_notify.Find(notify).IsValid()");
    }
    EXPECT_TRUE(Testing::TakeReports().empty()) << "every observer left when announced";
    EXPECT_EQ((Log{"a announced", "b announced", "c announced"}), log);

    log.clear();
    b.m_leaves = false;
    EXPECT_ASSERT_RETURNS(
        {
            CWidget widget;
            widget.AddNotify(&a);
            widget.AddNotify(&b);
            widget.AddNotify(&c);
        },
        "TagList Leak: TTagList<struct TagListTest::IWidgetNotify>::~TTagList");
    EXPECT_EQ((Log{"a announced", "b announced", "c announced"}), log);
}

}  // namespace TagListTest
