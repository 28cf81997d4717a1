// The text store: its methods' result codes with and without locks, text and insertion, locks
// asked for inside locks, layout, attributes and the data object, and compositions made by the
// fake framework's scripted text service.
#include "Core/Basics/Mem.h"
#include "Engine/Input/IME/CtfTextStore.h"
#include "Engine/Input/IME/ImePriv.h"
#include "Platform/TextInput/Testing/TxtFake.h"
#include "Platform/Window/Testing/WndTesting.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace {

class CStoreTestSink final : public ITextStoreACPSink {
public:
    std::function<HRESULT(u32)> onLock;
    std::vector<u32> grants;
    u32 layoutChanges = 0;

    HRESULT QueryInterface(const GUID& iid, void** out) override {
        return TxtQueryOne<ITextStoreACPSink>(this, iid, out);
    }
    u32 AddRef() override { return ++refs; }
    u32 Release() override { return --refs; }
    HRESULT OnTextChange(u32, const TS_TEXTCHANGE*) override { return S_OK; }
    HRESULT OnSelectionChange() override { return S_OK; }
    HRESULT OnLayoutChange(u32 code, u32 view) override {
        EXPECT_EQ(code, u32(TS_LC_CHANGE));
        EXPECT_EQ(view, 0u);
        ++layoutChanges;
        return S_OK;
    }
    HRESULT OnStatusChange(u32) override { return S_OK; }
    HRESULT OnLockGranted(u32 flags) override {
        grants.push_back(flags);
        return onLock ? onLock(flags) : S_OK;
    }

    u32 refs = 1;
};

class CStoreTestPoster final : public ICtfStorePoster {
public:
    std::vector<std::array<u32, 3>> selections;
    std::vector<void*> compositions;
    bool shuttingDown = false;

    ~CStoreTestPoster() {
        for (void* block : compositions)
            MemFree(block);
    }
    void PostSelection(u32 caret, u32 start, u32 end) override {
        selections.push_back({caret, start, end});
    }
    void PostComposition(void* record) override { compositions.push_back(record); }
    bool ShuttingDown() override { return shuttingDown; }
};

std::u16string Text(const CCtfTextStore& store) {
    return std::u16string(reinterpret_cast<const char16_t*>(store.Text()), store.TextLength());
}

const wchar* StoreW(const std::u16string& s) {
    return reinterpret_cast<const wchar*>(s.c_str());
}

class StoreFixture : public ::testing::Test {
protected:
    CStoreTestSink m_sink;
    CStoreTestPoster m_poster;
    CCtfTextStore* m_store = nullptr;
    WndHandle m_window = nullptr;

    void SetUp() override {
        WndResetForTests();
        WndCreateInfo info{u"game", 100, 50, 640, 480, WND_STYLE_VISIBLE, nullptr,
                           WndTest::RecordingProc, nullptr};
        m_window = WndCreate(info);
        m_store = new CCtfTextStore(m_window, &m_poster);
        ASSERT_EQ(m_store->AdviseSink(ITextStoreACPSink::IID, &m_sink, 0x1F), S_OK);
    }
    void TearDown() override {
        m_store->UnadviseSink(&m_sink);
        m_store->Release();
        EXPECT_EQ(m_sink.refs, 1u);
        WndResetForTests();
    }

    // Runs the body under a lock of the kind.
    HRESULT Locked(u32 flags, const std::function<void()>& body) {
        m_sink.onLock = [&](u32) {
            body();
            return S_OK;
        };
        HRESULT session = E_FAIL;
        const HRESULT hr = m_store->RequestLock(flags, &session);
        m_sink.onLock = nullptr;
        EXPECT_EQ(hr, S_OK);
        return session;
    }
};

// ---- The method table ------------------------------------------------------------------------------------
TEST_F(StoreFixture, MethodsNeedTheirLocksAndGiveTheirCodes) {
    m_store->SetText(StoreW(u"hello"), 6);
    struct Row {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT unlocked, readLocked, writeLocked;
    };
    TS_SELECTION_ACP selection{};
    TS_SELECTION_ACP one{1, 2, {TS_AE_END, false}};
    u32 fetched = 0;
    wchar buffer[16];
    u32 got = 0;
    i32 next = 0, end = 0, a = 0, b = 0;
    WndRect rect{};
    bool clipped = false;
    IDataObject* object = nullptr;
    TS_TEXTCHANGE change{};
    WndHandle window = nullptr;
    u32 view = 9;
    TS_STATUS status{};
    bool insertable = true;
    const GUID ids[1] = {TSATTRID_Text_Orientation};
    const Row rows[] = {
        {"GetSelection", [&] { return m_store->GetSelection(0, 1, &selection, &fetched); },
         TS_E_NOLOCK, S_OK, S_OK},
        {"GetSelection index 2", [&] { return m_store->GetSelection(2, 1, &selection, &fetched); },
         TS_E_NOLOCK, E_INVALIDARG, E_INVALIDARG},
        {"SetSelection", [&] { return m_store->SetSelection(1, &one); }, TS_E_NOLOCK, S_OK, S_OK},
        {"SetSelection two", [&] { return m_store->SetSelection(2, &one); }, E_INVALIDARG,
         E_INVALIDARG, E_INVALIDARG},
        {"GetText", [&] {
             return m_store->GetText(0, -1, buffer, 16, &got, nullptr, 0, nullptr, &next);
         }, TS_E_NOLOCK, S_OK, S_OK},
        {"GetText past the end", [&] {
             return m_store->GetText(6, -1, buffer, 16, &got, nullptr, 0, nullptr, &next);
         }, TS_E_NOLOCK, TS_E_INVALIDPOS, TS_E_INVALIDPOS},
        {"GetText before the start", [&] {
             return m_store->GetText(-1, -1, buffer, 16, &got, nullptr, 0, nullptr, &next);
         }, TS_E_NOLOCK, TS_E_INVALIDPOS, TS_E_INVALIDPOS},
        {"GetEndACP", [&] { return m_store->GetEndACP(&end); }, TS_E_NOLOCK, S_OK, S_OK},
        {"GetTextExt", [&] { return m_store->GetTextExt(0, 0, 1, &rect, &clipped); }, TS_E_NOLOCK,
         S_OK, S_OK},
        {"GetTextExt view 1", [&] { return m_store->GetTextExt(1, 0, 1, &rect, &clipped); },
         E_INVALIDARG, E_INVALIDARG, E_INVALIDARG},
        {"GetTextExt no clip out", [&] { return m_store->GetTextExt(0, 0, 1, &rect, nullptr); },
         E_INVALIDARG, E_INVALIDARG, E_INVALIDARG},
        {"GetFormattedText", [&] {
             const HRESULT hr = m_store->GetFormattedText(0, -1, &object);
             TxtRelease(object);
             return hr;
         }, TS_E_NOLOCK, S_OK, S_OK},
        {"GetFormattedText no out", [&] { return m_store->GetFormattedText(0, -1, nullptr); },
         E_INVALIDARG, E_INVALIDARG, E_INVALIDARG},
        {"InsertTextAtSelection query", [&] {
             return m_store->InsertTextAtSelection(TS_IAS_QUERYONLY, nullptr, 0, &a, &b, nullptr);
         }, TS_E_NOLOCK, S_OK, S_OK},
        {"InsertTextAtSelection both flags", [&] {
             return m_store->InsertTextAtSelection(TS_IAS_QUERYONLY | TS_IAS_NOQUERY, StoreW(u"x"), 1,
                                                   nullptr, nullptr, nullptr);
         }, E_INVALIDARG, E_INVALIDARG, E_INVALIDARG},
        {"InsertTextAtSelection no text", [&] {
             return m_store->InsertTextAtSelection(TS_IAS_NOQUERY, nullptr, 1, nullptr, nullptr,
                                                   nullptr);
         }, E_INVALIDARG, E_INVALIDARG, E_INVALIDARG},
        {"SetText", [&] { return m_store->SetText(0, 5, 5, StoreW(u""), 0, &change); }, TS_E_NOLOCK,
         S_OK, S_OK},
        {"GetStatus", [&] { return m_store->GetStatus(&status); }, S_OK, S_OK, S_OK},
        {"QueryInsert", [&] { return m_store->QueryInsert(1, 3, 1, &a, &b); }, S_OK, S_OK, S_OK},
        {"QueryInsert past", [&] { return m_store->QueryInsert(1, 6, 1, &a, &b); }, E_INVALIDARG,
         E_INVALIDARG, E_INVALIDARG},
        {"QueryInsert reversed", [&] { return m_store->QueryInsert(3, 1, 1, &a, &b); },
         E_INVALIDARG, E_INVALIDARG, E_INVALIDARG},
        {"GetActiveView", [&] { return m_store->GetActiveView(&view); }, S_OK, S_OK, S_OK},
        {"GetWnd", [&] { return m_store->GetWnd(0, &window); }, S_OK, S_OK, S_OK},
        {"GetWnd view 1", [&] { return m_store->GetWnd(1, &window); }, E_INVALIDARG,
         E_INVALIDARG, E_INVALIDARG},
        {"GetScreenExt", [&] { return m_store->GetScreenExt(0, &rect); }, S_OK, S_OK, S_OK},
        {"GetScreenExt view 1", [&] { return m_store->GetScreenExt(1, &rect); }, E_INVALIDARG,
         E_INVALIDARG, E_INVALIDARG},
        {"GetEmbedded", [&] { return m_store->GetEmbedded(0, GUID_NULL, GUID_NULL, nullptr); },
         E_NOTIMPL, E_NOTIMPL, E_NOTIMPL},
        {"QueryInsertEmbedded", [&] {
             return m_store->QueryInsertEmbedded(nullptr, nullptr, &insertable);
         }, S_OK, S_OK, S_OK},
        {"InsertEmbedded", [&] { return m_store->InsertEmbedded(0, 0, 0, nullptr, nullptr); },
         E_NOTIMPL, E_NOTIMPL, E_NOTIMPL},
        {"InsertEmbeddedAtSelection", [&] {
             return m_store->InsertEmbeddedAtSelection(0, nullptr, nullptr, nullptr, nullptr);
         }, E_NOTIMPL, E_NOTIMPL, E_NOTIMPL},
        {"RequestSupportedAttrs", [&] { return m_store->RequestSupportedAttrs(0, 1, ids); }, S_OK,
         S_OK, S_OK},
        {"RequestAttrsAtPosition past", [&] {
             return m_store->RequestAttrsAtPosition(6, 1, ids, 0);
         }, TS_E_INVALIDPOS, TS_E_INVALIDPOS, TS_E_INVALIDPOS},
        {"RequestAttrsTransitionsAtPosition", [&] {
             return m_store->RequestAttrsTransitionsAtPosition(0, 1, ids, 0);
         }, E_NOTIMPL, E_NOTIMPL, E_NOTIMPL},
        {"FindNextAttrTransition", [&] {
             return m_store->FindNextAttrTransition(0, 0, 1, ids, 0, nullptr, nullptr, nullptr);
         }, E_NOTIMPL, E_NOTIMPL, E_NOTIMPL},
        {"GetACPFromPoint", [&] { return m_store->GetACPFromPoint(0, nullptr, 0, &a); },
         E_NOTIMPL, E_NOTIMPL, E_NOTIMPL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.call(), row.unlocked);
        HRESULT read = E_FAIL, write = E_FAIL;
        Locked(TS_LF_READ, [&] { read = row.call(); });
        Locked(TS_LF_READWRITE, [&] { write = row.call(); });
        EXPECT_EQ(read, row.readLocked);
        EXPECT_EQ(write, row.writeLocked);
    }
    EXPECT_EQ(view, 0u);
    EXPECT_EQ(window, m_window);
    EXPECT_FALSE(insertable);
    EXPECT_EQ(status.dwStaticFlags, u32(TS_SS_NOHIDDENTEXT));
    EXPECT_EQ(Text(*m_store), u"hello");
}

TEST_F(StoreFixture, SinksAdviseOnceAndLocksNeedOne) {
    CStoreTestSink other;
    EXPECT_EQ(m_store->AdviseSink(ITextStoreACPSink::IID, &m_sink, 0x3), S_OK);  // a new mask
    EXPECT_EQ(m_store->AdviseSink(ITextStoreACPSink::IID, &other, 0x1), CONNECT_E_ADVISELIMIT);
    EXPECT_EQ(m_store->UnadviseSink(&other), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(m_store->UnadviseSink(&m_sink), S_OK);
    EXPECT_EQ(m_sink.refs, 1u);
    HRESULT session = S_OK;
    EXPECT_EQ(m_store->RequestLock(TS_LF_READ, &session), E_UNEXPECTED);
    EXPECT_EQ(m_store->AdviseSink(ITfTextEditSink::IID, &other, 0x1), E_INVALIDARG);
    EXPECT_EQ(m_store->AdviseSink(ITextStoreACPSink::IID, &other, 0x1), S_OK);
    EXPECT_EQ(m_store->RequestLock(TS_LF_READ, nullptr), E_INVALIDARG);
    EXPECT_EQ(m_store->UnadviseSink(&other), S_OK);
    EXPECT_EQ(other.refs, 1u);
    EXPECT_EQ(m_store->AdviseSink(ITextStoreACPSink::IID, &m_sink, 0x1F), S_OK);
    EXPECT_GT(m_sink.refs, 1u);
}

// ---- Locks ------------------------------------------------------------------------------------------------
TEST_F(StoreFixture, AWriteLockAskedForDuringAReadLockFollowsIt) {
    HRESULT inner = S_OK, sync = S_OK, readAgain = S_OK;
    HRESULT outer = S_OK;
    m_sink.onLock = [&](u32 flags) {
        if (flags == TS_LF_READ && m_sink.grants.size() == 1) {
            EXPECT_EQ(m_store->RequestLock(TS_LF_READWRITE, &inner), S_OK);
            EXPECT_EQ(m_store->RequestLock(TS_LF_READWRITE | TS_LF_SYNC, &sync), S_OK);
            EXPECT_EQ(m_store->RequestLock(TS_LF_READ, &readAgain), E_FAIL);
            EXPECT_EQ(m_sink.grants.size(), 1u);  // not yet
        }
        return HRESULT(0x1234);
    };
    EXPECT_EQ(m_store->RequestLock(TS_LF_READ, &outer), S_OK);
    EXPECT_EQ(outer, HRESULT(0x1234));  // the sink's answer
    EXPECT_EQ(inner, TS_S_ASYNC);
    EXPECT_EQ(sync, TS_E_SYNCHRONOUS);
    EXPECT_EQ(readAgain, E_FAIL);
    EXPECT_EQ(m_sink.grants, (std::vector<u32>{TS_LF_READ, TS_LF_READWRITE}));

    // A write request during a write lock is refused.
    HRESULT during = S_OK;
    m_sink.grants.clear();
    m_sink.onLock = [&](u32) {
        EXPECT_EQ(m_store->RequestLock(TS_LF_READWRITE, &during), E_FAIL);
        return S_OK;
    };
    m_store->RequestLock(TS_LF_READWRITE, &outer);
    EXPECT_EQ(m_sink.grants.size(), 1u);
    // The game changes nothing while a text service holds the store.
    m_sink.onLock = [&](u32) {
        m_store->SetText(StoreW(u"zz"), 3);
        m_store->SetSelection(1, 0, 1);
        return S_OK;
    };
    m_store->RequestLock(TS_LF_READWRITE, &outer);
    EXPECT_EQ(Text(*m_store), u"");
    EXPECT_EQ(m_store->SelectionEnd(), 0u);
}

// ---- Text --------------------------------------------------------------------------------------------------
TEST_F(StoreFixture, TextIsReadToItsEndAndCutToTheBuffer) {
    m_store->SetText(StoreW(u"abcdef"), 7);
    struct {
        i32 start, end;
        u32 size;
        std::u16string text;
        i32 next;
    } const cases[] = {
        {0, -1, 16, u"abcdef", 6}, {2, 4, 16, u"cd", 4}, {2, 99, 16, u"cdef", 6},
        {4, 1, 16, u"ef", 6},      {1, -1, 3, u"bcd", 4}, {6, -1, 16, u"", 6},
        {1, 1, 16, u"", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.end);
        Locked(TS_LF_READ, [&] {
            wchar buffer[16] = {};
            u32 got = 99, runsGot = 99;
            TS_RUNINFO run{};
            i32 next = -5;
            EXPECT_EQ(m_store->GetText(c.start, c.end, buffer, c.size, &got, &run, 1, &runsGot,
                                       &next),
                      S_OK);
            EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer), got), c.text);
            EXPECT_EQ(next, c.next);
            if (c.text.empty()) {
                EXPECT_EQ(runsGot, c.start == 6 ? 0u : 1u);
            } else {
                EXPECT_EQ(runsGot, 1u);
                EXPECT_EQ(run.uCount, got);
                EXPECT_EQ(run.type, u32(TS_RT_PLAIN));
            }
        });
    }
}

TEST_F(StoreFixture, InsertionsReplaceTheSelectionSelectTheirTextAndChangeTheLayoutOnce) {
    m_store->SetText(StoreW(u"hello"), 6);
    m_store->SetSelection(4, 4, 1);
    EXPECT_EQ(m_store->SelectionStart(), 1u);
    EXPECT_EQ(m_store->SelectionEnd(), 4u);
    Locked(TS_LF_READWRITE, [&] {
        i32 start = -1, end = -1;
        EXPECT_EQ(m_store->InsertTextAtSelection(TS_IAS_QUERYONLY, nullptr, 0, &start, &end,
                                                 nullptr),
                  S_OK);
        EXPECT_EQ(start, 1);
        EXPECT_EQ(end, 4);
        EXPECT_EQ(Text(*m_store), u"hello");
        TS_TEXTCHANGE change{};
        EXPECT_EQ(m_store->InsertTextAtSelection(0, StoreW(u"EYYY"), 4, &start, &end, &change), S_OK);
        EXPECT_EQ(Text(*m_store), u"hEYYYo");
        EXPECT_EQ(start, 1);
        EXPECT_EQ(end, 5);
        EXPECT_EQ(change.acpStart, 1);
        EXPECT_EQ(change.acpOldEnd, 4);
        EXPECT_EQ(change.acpNewEnd, 5);
        EXPECT_EQ(m_store->SelectionEnd(), 5u);
        // Shrinking, with the outputs left alone under NOQUERY.
        start = end = -7;
        EXPECT_EQ(m_store->InsertTextAtSelection(TS_IAS_NOQUERY, StoreW(u"Z"), 1, &start, &end,
                                                 &change),
                  S_OK);
        EXPECT_EQ(Text(*m_store), u"hZo");
        EXPECT_EQ(start, -7);
        EXPECT_EQ(change.acpOldEnd, 5);
        // SetText cuts its range to the text.
        EXPECT_EQ(m_store->SetText(0, 2, 50, StoreW(u"!!"), 2, &change), S_OK);
        EXPECT_EQ(Text(*m_store), u"hZ!!");
        EXPECT_EQ(m_sink.layoutChanges, 0u);
    });
    EXPECT_EQ(m_sink.layoutChanges, 1u);
    // Query-only insertions change no layout.
    Locked(TS_LF_READWRITE, [&] {
        m_store->InsertTextAtSelection(TS_IAS_QUERYONLY, nullptr, 0, nullptr, nullptr, nullptr);
    });
    EXPECT_EQ(m_sink.layoutChanges, 1u);
}

TEST_F(StoreFixture, SelectionsCarryTheirActiveEndAndArePostedOutsideCompositions) {
    m_store->SetText(StoreW(u"abcdef"), 7);
    struct {
        TS_SELECTION_ACP in;
        u32 caret, start, end;
        u32 ase;
    } const cases[] = {
        {{1, 3, {TS_AE_END, false}}, 3, 1, 3, TS_AE_END},
        {{1, 3, {TS_AE_START, false}}, 1, 1, 3, TS_AE_START},
        {{2, 2, {TS_AE_END, false}}, 2, 2, 2, TS_AE_START},  // the caret equals the start
        {{1, 2, {TS_AE_START, true}}, 2, 1, 2, TS_AE_NONE},
        {{-4, 99, {TS_AE_END, false}}, 6, 0, 6, TS_AE_END},
        {{5, 2, {TS_AE_END, false}}, 2, 2, 2, TS_AE_START},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.acpStart << " " << c.in.acpEnd);
        m_poster.selections.clear();
        Locked(TS_LF_READWRITE, [&] {
            EXPECT_EQ(m_store->SetSelection(1, &c.in), S_OK);
            TS_SELECTION_ACP out{};
            u32 fetched = 0;
            EXPECT_EQ(m_store->GetSelection(TS_DEFAULT_SELECTION, 1, &out, &fetched), S_OK);
            EXPECT_EQ(fetched, 1u);
            EXPECT_EQ(u32(out.acpStart), c.start);
            EXPECT_EQ(u32(out.acpEnd), c.end);
            EXPECT_EQ(out.style.ase, c.ase);
        });
        ASSERT_EQ(m_poster.selections.size(), 1u);
        EXPECT_EQ(m_poster.selections[0], (std::array<u32, 3>{c.caret, c.start, c.end}));
    }
    // While composing nothing is posted.
    bool ok = false;
    m_store->OnStartComposition(nullptr, &ok);
    EXPECT_TRUE(ok);
    m_poster.selections.clear();
    Locked(TS_LF_READWRITE, [&] { m_store->SetSelection(1, &cases[0].in); });
    EXPECT_TRUE(m_poster.selections.empty());
}

// ---- Layout and attributes --------------------------------------------------------------------------------
TEST_F(StoreFixture, TheTextExtentIsTheRectangleTheGameSetForAnyRange) {
    i32 ox = 0, oy = 0;
    WndClientToScreen(m_window, &ox, &oy);
    u32 width = 0, height = 0;
    WndGetClientSize(m_window, &width, &height);
    struct {
        WndRect set;
        bool clipped;
    } const cases[] = {
        {{10, 20, 110, 40}, false},
        {{-1, 20, 110, 40}, true},
        {{0, 0, i32(width), i32(height)}, false},
        {{0, 0, i32(width) + 1, 10}, true},
    };
    for (const auto& c : cases) {
        m_store->SetTextRect(c.set.left, c.set.top, c.set.right, c.set.bottom);
        for (const std::pair<i32, i32>& range : {std::pair{0, 0}, std::pair{3, 1}}) {
            Locked(TS_LF_READ, [&] {
                WndRect rect{};
                bool clipped = !c.clipped;
                ASSERT_EQ(m_store->GetTextExt(0, range.first, range.second, &rect, &clipped),
                          S_OK);
                EXPECT_EQ(rect.left, c.set.left + ox);
                EXPECT_EQ(rect.top, c.set.top + oy);
                EXPECT_EQ(rect.right, c.set.right + ox);
                EXPECT_EQ(rect.bottom, c.set.bottom + oy);
                EXPECT_EQ(clipped, c.clipped);
            });
        }
    }
    WndRect screen{};
    ASSERT_EQ(m_store->GetScreenExt(0, &screen), S_OK);
    EXPECT_EQ(screen.left, ox);
    EXPECT_EQ(screen.right, ox + i32(width));
    // Without its window the store has no layout.
    WndDestroy(m_window);
    Locked(TS_LF_READ, [&] {
        WndRect rect{};
        bool clipped = false;
        EXPECT_EQ(m_store->GetTextExt(0, 0, 0, &rect, &clipped), TS_E_NOLAYOUT);
        EXPECT_EQ(m_store->GetScreenExt(0, &rect), TS_E_NOLAYOUT);
    });
}

TEST_F(StoreFixture, RequestedAttributesAreRetrievedOnceWithTheirDefaults) {
    const GUID all[] = {TSATTRID_Text_VerticalWriting, GUID_PROP_MODEBIAS,
                        TSATTRID_Text_Orientation, GUID_PROP_ATTRIBUTE};
    for (u32 flags : {0u, u32(TS_ATTR_FIND_WANT_VALUE)}) {
        SCOPED_TRACE(flags);
        ASSERT_EQ(m_store->RequestSupportedAttrs(flags, 4, all), S_OK);
        TS_ATTRVAL values[4] = {};
        u32 fetched = 0;
        // Two at a time: the order of the store's table.
        ASSERT_EQ(m_store->RetrieveRequestedAttrs(2, values, &fetched), S_OK);
        ASSERT_EQ(fetched, 2u);
        EXPECT_EQ(values[0].idAttr, GUID_PROP_MODEBIAS);
        EXPECT_EQ(values[0].varValue.vt, VT_I4);
        EXPECT_EQ(values[1].idAttr, TSATTRID_Text_Orientation);
        EXPECT_EQ(values[1].varValue.lVal, 0);
        ASSERT_EQ(m_store->RetrieveRequestedAttrs(4, values, &fetched), S_OK);
        ASSERT_EQ(fetched, 1u);
        EXPECT_EQ(values[0].idAttr, TSATTRID_Text_VerticalWriting);
        EXPECT_EQ(values[0].varValue.vt, VT_BOOL);
        EXPECT_EQ(values[0].varValue.boolVal, 0);
        ASSERT_EQ(m_store->RetrieveRequestedAttrs(4, values, &fetched), S_OK);
        EXPECT_EQ(fetched, 0u);
    }
    // A request at a position outside the text still clears the earlier request.
    ASSERT_EQ(m_store->RequestSupportedAttrs(0, 1, all), S_OK);
    EXPECT_EQ(m_store->RequestAttrsAtPosition(1, 1, all, 0), TS_E_INVALIDPOS);
    u32 fetched = 9;
    TS_ATTRVAL value{};
    EXPECT_EQ(m_store->RetrieveRequestedAttrs(1, &value, &fetched), S_OK);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(m_store->RetrieveRequestedAttrs(1, &value, nullptr), E_INVALIDARG);
}

// ---- The data object ----------------------------------------------------------------------------------------
TEST_F(StoreFixture, TheDataObjectHandsOutItsTextAndRefusesOtherFormats) {
    m_store->SetText(StoreW(u"abc\u4E2D"), 5);
    IDataObject* object = nullptr;
    Locked(TS_LF_READ, [&] { ASSERT_EQ(m_store->GetFormattedText(1, -1, &object), S_OK); });
    ASSERT_NE(object, nullptr);
    const FORMATETC text{CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    ASSERT_EQ(object->GetData(&text, &medium), S_OK);
    EXPECT_EQ(medium.tymed, u32(TYMED_HGLOBAL));
    EXPECT_EQ(medium.pUnkForRelease, nullptr);
    ASSERT_EQ(TxtGlobalSize(medium.hGlobal), 8u);
    const auto* bytes = static_cast<const char16_t*>(TxtGlobalLock(medium.hGlobal));
    EXPECT_EQ(std::u16string(bytes), u"bc\u4E2D");
    TxtGlobalUnlock(medium.hGlobal);

    FORMATETC other = text;
    other.cfFormat = 1;
    EXPECT_EQ(object->GetData(&other, &medium), E_INVALIDARG);
    EXPECT_EQ(object->GetDataHere(&other, &medium), DV_E_FORMATETC);
    FORMATETC file = text;
    file.tymed = TYMED_FILE;
    EXPECT_EQ(object->GetDataHere(&file, &medium), DV_E_TYMED);
    STGMEDIUM small{TYMED_HGLOBAL, TxtGlobalAlloc(GMEM_MOVEABLE, 6), nullptr};
    EXPECT_EQ(object->GetDataHere(&text, &small), STG_E_MEDIUMFULL);
    TxtGlobalFree(small.hGlobal);
    STGMEDIUM none{TYMED_HGLOBAL, nullptr, nullptr};
    EXPECT_EQ(object->GetDataHere(&text, &none), E_FAIL);
    TxtGlobalFree(medium.hGlobal);

    FORMATETC aspect = text;
    aspect.dwAspect = 4;
    EXPECT_EQ(object->QueryGetData(&aspect), DV_E_DVASPECT);
    EXPECT_EQ(object->QueryGetData(&text), S_OK);
    EXPECT_EQ(object->QueryGetData(&file), DV_E_TYMED);
    FORMATETC canonical = text;
    canonical.ptd = &canonical;
    EXPECT_EQ(object->GetCanonicalFormatEtc(&text, &canonical), DATA_S_SAMEFORMATETC);
    EXPECT_EQ(canonical.ptd, nullptr);
    EXPECT_EQ(object->GetCanonicalFormatEtc(&text, nullptr), E_INVALIDARG);
    EXPECT_EQ(object->SetData(&text, &medium, false), E_NOTIMPL);
    EXPECT_EQ(object->EnumFormatEtc(1, nullptr), E_NOTIMPL);
    EXPECT_EQ(object->DAdvise(&text, 0, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(object->DUnadvise(0), E_NOTIMPL);
    EXPECT_EQ(object->EnumDAdvise(nullptr), E_NOTIMPL);
    EXPECT_EQ(object->Release(), 0u);

    // An empty range gives the terminator alone.
    Locked(TS_LF_READ, [&] { ASSERT_EQ(m_store->GetFormattedText(4, -1, &object), S_OK); });
    ASSERT_EQ(object->GetData(&text, &medium), S_OK);
    EXPECT_EQ(*static_cast<const char16_t*>(TxtGlobalLock(medium.hGlobal)), u'\0');
    TxtGlobalUnlock(medium.hGlobal);
    TxtGlobalFree(medium.hGlobal);
    object->Release();
}

// ---- Compositions through the framework -----------------------------------------------------------------------
class StoreFrameworkFixture : public ::testing::Test {
protected:
    TxtTest::CFakeProvider m_provider;
    CStoreTestPoster m_poster;
    CCtfTextStore* m_store = nullptr;
    ITfThreadMgr* m_threadMgr = nullptr;
    ITfDocumentMgr* m_documentMgr = nullptr;
    ITfCategoryMgr* m_categories = nullptr;
    ITfDisplayAttributeMgr* m_attributes = nullptr;

    void SetUp() override {
        WndResetForTests();
        WndHandle window = WndTest::MakeWindow();
        ITxtProvider* p = TxtGetProvider();
        ASSERT_EQ(p->CoCreateInstance(CLSID_TF_ThreadMgr, ITfThreadMgr::IID,
                                      reinterpret_cast<void**>(&m_threadMgr)),
                  S_OK);
        ITfThreadMgrEx* ex = TxtQuery<ITfThreadMgrEx>(m_threadMgr);
        TfClientId client = 0;
        ex->ActivateEx(&client, TF_TMAE_UIELEMENTENABLEDONLY);
        ex->Release();
        ASSERT_EQ(p->CoCreateInstance(CLSID_TF_CategoryMgr, ITfCategoryMgr::IID,
                                      reinterpret_cast<void**>(&m_categories)),
                  S_OK);
        ASSERT_EQ(p->CoCreateInstance(CLSID_TF_DisplayAttributeMgr, ITfDisplayAttributeMgr::IID,
                                      reinterpret_cast<void**>(&m_attributes)),
                  S_OK);
        ASSERT_EQ(m_threadMgr->CreateDocumentMgr(&m_documentMgr), S_OK);
        m_store = new CCtfTextStore(window, &m_poster);
        ASSERT_EQ(m_store->Attach(m_documentMgr, client, m_categories, m_attributes), S_OK);
        ASSERT_EQ(m_threadMgr->SetFocus(m_documentMgr), S_OK);
        ASSERT_TRUE(m_provider.Tsf().FocusHasContext());
    }
    void TearDown() override {
        m_store->Detach();
        m_documentMgr->Pop(TF_POPF_ALL);
        m_store->Release();
        m_threadMgr->SetFocus(nullptr);
        TxtRelease(m_documentMgr);
        TxtRelease(m_categories);
        TxtRelease(m_attributes);
        m_threadMgr->Deactivate();
        TxtRelease(m_threadMgr);
        // Every reference the framework held on the store and its sinks was given back.
        EXPECT_EQ(m_provider.Tsf().Held(), 0);
        EXPECT_EQ(m_provider.Tsf().Live(), 0);
        WndResetForTests();
    }

    TxtTest::CFakeTextService& Service() { return m_provider.Tsf().Service(); }

    struct Seen {
        std::u16string text;
        u32 words[5];
        std::vector<u32> runs;
    };
    Seen Last() {
        Seen s{};
        EXPECT_FALSE(m_poster.compositions.empty());
        if (m_poster.compositions.empty())
            return s;
        const void* block = m_poster.compositions.back();
        for (u32 i = 0; i < 5; ++i)
            s.words[i] = ImeGetWord(block, i);
        const u8* p = static_cast<const u8*>(block) + IME_COMPOSITION_HEADER_BYTES;
        for (u32 i = 0; i + 1 < ImeGetWord(block, 6) / 2; ++i)
            s.text.push_back(char16_t(p[2 * i] | p[2 * i + 1] << 8));
        p += ImeGetWord(block, 6);
        for (u32 i = 0; i < ImeGetWord(block, 7) / 4; ++i)
            s.runs.push_back(ImeGetWord(p, i));
        EXPECT_EQ(ImeGetWord(block, 5) * 3, s.runs.size());
        return s;
    }
};

TEST_F(StoreFrameworkFixture, CompositionsArePostedWithTheirDisplayAttributes) {
    m_store->SetText(StoreW(u"ab"), 3);
    m_store->SetSelection(1, 1, 1);
    ASSERT_TRUE(Service().Compose(u"xyz", 3, {1, 1, 9}));
    EXPECT_TRUE(m_store->Composing());
    Seen s = Last();
    EXPECT_EQ(s.text, u"axyzb");
    EXPECT_EQ(s.words[3], 1u);
    // Codes above 5 become 6; neighbours of one code are one run.
    EXPECT_EQ(s.runs, (std::vector<u32>{1, 3, 1, 3, 4, 6}));
    EXPECT_EQ(m_provider.Tsf().LayoutChanges(), 1u);

    // Committing the front moves the caret to the rest of the composition.
    m_store->SetSelection(0, 0, 0);  // the caret before the composition
    ASSERT_TRUE(Service().CommitFront(2));
    EXPECT_EQ(m_store->Caret(), 3u);
    ASSERT_TRUE(Service().Commit());
    EXPECT_FALSE(m_store->Composing());
    s = Last();
    EXPECT_EQ(s.text, u"axyzb");
    EXPECT_EQ(s.words[3], 0u);
    EXPECT_TRUE(s.runs.empty());

    // Values that are no atoms are skipped, and nothing is posted once shutdown has begun.
    Service().emptyValues = true;
    ASSERT_TRUE(Service().Compose(u"q", 1, {2}));
    EXPECT_TRUE(Last().runs.empty());
    const size_t posted = m_poster.compositions.size();
    m_poster.shuttingDown = true;
    ASSERT_TRUE(Service().Compose(u"qq", 1, {2, 2}));
    EXPECT_EQ(m_poster.compositions.size(), posted);
}

TEST_F(StoreFrameworkFixture, ACompositionPastPosition255KeepsItsAttributesInBounds) {
    const std::u16string text(400, u'.');
    m_store->SetText(StoreW(text), u32(text.size()) + 1);
    m_store->SetSelection(390, 390, 390);
    const std::vector<u32> codes(10, 3);
    ASSERT_TRUE(Service().Compose(u"0123456789", 10, codes));
    const Seen s = Last();
    EXPECT_EQ(s.runs, (std::vector<u32>{390, 400, 3}));
    ASSERT_TRUE(Service().Commit());
}

TEST_F(StoreFrameworkFixture, TerminatingEndsTheCompositionThroughTheFramework) {
    ASSERT_TRUE(Service().Compose(u"ab", 2));
    m_store->TerminateCompositions();
    EXPECT_FALSE(m_store->Composing());
    EXPECT_FALSE(Service().Composing());
}

}  // namespace
