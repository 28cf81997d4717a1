#include "Services/RectSheet/RectSheet.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

// Builds a sheet nobody holds, to reach the count-0 contract of Release.
struct RectSheetTestAccess {
    static CRectSheet* NewUnheld(u32 width, u32 height) { return new CRectSheet(width, height); }
    static void Delete(CRectSheet* sheet) { delete sheet; }
};

namespace {

// A sheet released at the end of the scope.
struct SheetHolder {
    CRectSheet* sheet;
    SheetHolder(u32 width, u32 height) : sheet(RectSheetCreate({width, height})) {}
    ~SheetHolder() {
        if (sheet)
            sheet->Release();
    }
    CRectSheet* operator->() const { return sheet; }
};

bool SameRect(const RectSheetRect& r, u32 left, u32 top, u32 right, u32 bottom) {
    return r.left == left && r.top == top && r.right == right && r.bottom == bottom;
}

const RectSheetRect SENTINEL = {0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC, 0xDDDDDDDD};

TEST(RectSheetTest, WholeSheetRequestTakesTheRoot) {
    SheetHolder sheet(256, 256);
    EXPECT_FALSE(sheet->IsFull());
    RectSheetRect rect = SENTINEL;
    ASSERT_NE(sheet->Alloc({256, 256}, &rect), nullptr);
    EXPECT_TRUE(SameRect(rect, 0, 0, 256, 256));
    EXPECT_TRUE(sheet->IsFull());
    EXPECT_EQ(sheet->GetFreeTexels(), 0u);
    RectSheetSize size{};
    sheet->GetSize(&size);
    EXPECT_EQ(size.width, 256u);
    EXPECT_EQ(size.height, 256u);
}

TEST(RectSheetTest, PlacesRequestsInCutOrder) {
    // Each row: a request and where a fresh 256 x 256 sheet puts it after the rows above.
    struct Step {
        u32 w, h;
        RectSheetRect expected;
    } const steps[] = {
        {64, 32, {0, 0, 64, 32}},     // root cut across at 32, then the strip cut at 64
        {64, 32, {64, 0, 128, 32}},   // next to it in the same strip
        {128, 32, {128, 0, 256, 32}}, // the rest of the strip, exactly
        {256, 16, {0, 32, 256, 48}},  // a full-width strip below
        {10, 208, {0, 48, 10, 256}},  // full remaining height: cut down the side
    };
    SheetHolder sheet(256, 256);
    u32 used = 0;
    for (const Step& step : steps) {
        RectSheetRect rect = SENTINEL;
        ASSERT_NE(sheet->Alloc({step.w, step.h}, &rect), nullptr) << step.w << "x" << step.h;
        EXPECT_TRUE(SameRect(rect, step.expected.left, step.expected.top, step.expected.right,
                             step.expected.bottom))
            << step.w << "x" << step.h << " at " << rect.left << "," << rect.top;
        used += step.w * step.h;
        EXPECT_EQ(sheet->GetFreeTexels(), 256u * 256u - used);
    }
}

// Replays requests on a sheet; the rectangles each got, zeroed for refusals.
std::vector<RectSheetRect> Replay(CRectSheet* sheet, const std::vector<RectSheetSize>& requests) {
    std::vector<RectSheetRect> out;
    for (const RectSheetSize& r : requests) {
        RectSheetRect rect;
        sheet->Alloc(r, &rect);
        out.push_back(rect);
    }
    return out;
}

TEST(RectSheetTest, RefusalReturnsZeroedRectAndLeavesSheetUnchanged) {
    const std::vector<RectSheetSize> before = {{100, 60}, {50, 60}, {30, 30}};
    const std::vector<RectSheetSize> after = {{40, 20}, {120, 70}, {16, 16}, {200, 10}};
    struct Case {
        const char* what;
        RectSheetSize request;
    } const cases[] = {
        {"wider than the sheet", {201, 1}},
        {"taller than the sheet", {1, 151}},
        {"zero width", {0, 10}},
        {"zero height", {10, 0}},
        {"both zero", {0, 0}},
        {"area above the free texels", {200, 120}},
        {"fits the free texel count but no free leaf", {200, 80}},
        {"overflowing area", {0x10000, 0x10000}},
    };
    for (const Case& c : cases) {
        SheetHolder reference(200, 150);
        SheetHolder sheet(200, 150);
        Replay(reference.sheet, before);
        Replay(sheet.sheet, before);
        const u32 freeBefore = sheet->GetFreeTexels();

        RectSheetRect rect = SENTINEL;
        EXPECT_EQ(sheet->Alloc(c.request, &rect), nullptr) << c.what;
        EXPECT_TRUE(SameRect(rect, 0, 0, 0, 0)) << c.what;
        EXPECT_EQ(sheet->GetFreeTexels(), freeBefore) << c.what;

        // No cut was left behind: later requests land exactly where they land on a sheet that
        // never saw the refusal.
        std::vector<RectSheetRect> expected = Replay(reference.sheet, after);
        std::vector<RectSheetRect> got = Replay(sheet.sheet, after);
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_TRUE(SameRect(got[i], expected[i].left, expected[i].top, expected[i].right,
                                 expected[i].bottom))
                << c.what << ", later request " << i;
        }
    }
}

TEST(RectSheetTest, ExactTilingFillsTheSheet) {
    SheetHolder sheet(256, 128);
    for (u32 i = 0; i < 8; ++i) {
        RectSheetRect rect;
        ASSERT_NE(sheet->Alloc({64, 64}, &rect), nullptr) << i;
    }
    EXPECT_TRUE(sheet->IsFull());
    RectSheetRect rect = SENTINEL;
    EXPECT_EQ(sheet->Alloc({1, 1}, &rect), nullptr);
    EXPECT_TRUE(SameRect(rect, 0, 0, 0, 0));
}

// Random requests and frees against a texel map of the sheet: every placement has the requested
// size, lies inside the sheet and covers no texel that another live placement covers; the free
// texel count follows; freeing everything folds the tree back into one root leaf.
TEST(RectSheetTest, RandomPackingNeverOverlapsAndMergesBack) {
    std::mt19937 rng(20240611);
    for (int round = 0; round < 40; ++round) {
        const u32 width = 16 + rng() % 241;
        const u32 height = 16 + rng() % 241;
        SheetHolder sheet(width, height);
        std::vector<u32> owner(size_t(width) * height, 0);  // 0 = free, else live index + 1
        struct Live {
            CRectSheet::Node* leaf;
            RectSheetRect rect;
            u32 id;
        };
        std::vector<Live> live;
        u32 nextId = 1;
        u64 usedTexels = 0;
        u32 placed = 0;

        for (int op = 0; op < 400; ++op) {
            if (!live.empty() && rng() % 3 == 0) {
                const size_t k = rng() % live.size();
                const Live item = live[k];
                for (u32 y = item.rect.top; y < item.rect.bottom; ++y) {
                    for (u32 x = item.rect.left; x < item.rect.right; ++x)
                        owner[size_t(y) * width + x] = 0;
                }
                usedTexels -= u64(item.rect.right - item.rect.left) * (item.rect.bottom - item.rect.top);
                sheet->Free(item.leaf);
                live[k] = live.back();
                live.pop_back();
            } else {
                // Mostly small requests, some as large as the sheet, a few beyond it.
                const u32 w = 1 + rng() % (rng() % 4 ? width / 3 : width + 8);
                const u32 h = 1 + rng() % (rng() % 4 ? height / 3 : height + 8);
                const u32 freeBefore = sheet->GetFreeTexels();
                RectSheetRect rect = SENTINEL;
                CRectSheet::Node* leaf = sheet->Alloc({w, h}, &rect);
                if (!leaf) {
                    EXPECT_TRUE(SameRect(rect, 0, 0, 0, 0));
                    EXPECT_EQ(sheet->GetFreeTexels(), freeBefore);
                    continue;
                }
                ASSERT_LE(u64(w) * h, freeBefore);
                ASSERT_EQ(rect.right - rect.left, w);
                ASSERT_EQ(rect.bottom - rect.top, h);
                ASSERT_LE(rect.right, width);
                ASSERT_LE(rect.bottom, height);
                const u32 id = nextId++;
                for (u32 y = rect.top; y < rect.bottom; ++y) {
                    for (u32 x = rect.left; x < rect.right; ++x) {
                        ASSERT_EQ(owner[size_t(y) * width + x], 0u)
                            << "texel " << x << "," << y << " given twice (round " << round << ")";
                        owner[size_t(y) * width + x] = id;
                    }
                }
                usedTexels += u64(w) * h;
                ++placed;
                live.push_back({leaf, rect, id});
            }
            ASSERT_EQ(sheet->GetFreeTexels(), u64(width) * height - usedTexels);
            ASSERT_EQ(sheet->IsFull(), usedTexels == u64(width) * height);
        }
        EXPECT_GT(placed, 20u) << "round " << round;

        while (!live.empty()) {
            sheet->Free(live.back().leaf);
            live.pop_back();
        }
        EXPECT_EQ(sheet->GetFreeTexels(), width * height);
        // Only a sheet folded back into its root leaf can give the whole sheet in one piece.
        RectSheetRect whole;
        EXPECT_NE(sheet->Alloc({width, height}, &whole), nullptr) << "round " << round;
        EXPECT_TRUE(SameRect(whole, 0, 0, width, height));
    }
}

TEST(RectSheetTest, FreeRefusesPointersThatAreNotLiveLeaves) {
    SheetHolder sheet(64, 64);
    RectSheetRect rect;
    CRectSheet::Node* a = sheet->Alloc({16, 16}, &rect);
    CRectSheet::Node* b = sheet->Alloc({16, 16}, &rect);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const u32 freeWithBoth = sheet->GetFreeTexels();

    // An inner node: a's parent was cut to hold a and its sibling.
    EXPECT_ASSERT(sheet->Free(a->parent), "!node->child[0] && !node->child[1]");
    // A node that never came from this sheet, even one with the right guard value.
    CRectSheet::Node foreign{};
    foreign.guardValue = CRectSheet::Node::GUARD_VALUE;
    EXPECT_ASSERT(sheet->Free(&foreign), "node->guardValue == Node::GUARD_VALUE");
    EXPECT_ASSERT(sheet->Free(nullptr), "node");
    EXPECT_EQ(sheet->GetFreeTexels(), freeWithBoth);

    // Freeing both folds their nodes away: the old pointers are dead now.
    sheet->Free(b);
    sheet->Free(a);
    EXPECT_EQ(sheet->GetFreeTexels(), 64u * 64u);
    EXPECT_ASSERT(sheet->Free(a), "node->guardValue == Node::GUARD_VALUE");
    EXPECT_EQ(sheet->GetFreeTexels(), 64u * 64u);
}

TEST(RectSheetTest, FreeingAFreeLeafTwiceDoesNotCountItTwice) {
    SheetHolder sheet(64, 64);
    RectSheetRect rect;
    CRectSheet::Node* a = sheet->Alloc({16, 16}, &rect);
    CRectSheet::Node* keep = sheet->Alloc({16, 16}, &rect);  // keeps a's node from folding
    ASSERT_NE(keep, nullptr);
    sheet->Free(a);
    const u32 freeTexels = sheet->GetFreeTexels();
    sheet->Free(a);
    EXPECT_EQ(sheet->GetFreeTexels(), freeTexels);
    // The leaf is free again and takes the next request of its size.
    CRectSheet::Node* again = sheet->Alloc({16, 16}, &rect);
    EXPECT_EQ(again, a);
    EXPECT_TRUE(SameRect(rect, 0, 0, 16, 16));
}

TEST(RectSheetTest, CreateRefusesEmptyAndOversizedSheets) {
    struct Case {
        RectSheetSize size;
        const char* assertion;
    } const cases[] = {
        {{0, 16}, "size.width && size.height"},
        {{16, 0}, "size.width && size.height"},
        {{0x10000, 0x10000}, "u64(size.width) * size.height <= 0xFFFFFFFFull"},
        {{0xFFFFFFFF, 2}, "u64(size.width) * size.height <= 0xFFFFFFFFull"},
    };
    for (const Case& c : cases) {
        CRectSheet* sheet = reinterpret_cast<CRectSheet*>(1);
        EXPECT_ASSERT(sheet = RectSheetCreate(c.size), c.assertion);
        (void)sheet;
    }
    // Largest area that still fits the 32-bit count.
    SheetHolder big(0x10000, 0xFFFF);
    ASSERT_NE(big.sheet, nullptr);
    EXPECT_EQ(big->GetFreeTexels(), 0xFFFF0000u);
}

TEST(RectSheetTest, ReferenceCounting) {
    CRectSheet* sheet = RectSheetCreate({32, 32});
    EXPECT_EQ(sheet->GetRefCount(), 1u);
    sheet->AddRef();
    EXPECT_EQ(sheet->GetRefCount(), 2u);
    EXPECT_EQ(sheet->Release(), 1u);
    EXPECT_EQ(sheet->Release(), 0u);  // destroyed; a leak here shows in the sanitizer build

    CRectSheet* unheld = RectSheetTestAccess::NewUnheld(8, 8);
    EXPECT_ASSERT(unheld->Release(), "m_refCount.count");
    EXPECT_EQ(unheld->GetRefCount(), 0u);
    RectSheetTestAccess::Delete(unheld);
}

}  // namespace
