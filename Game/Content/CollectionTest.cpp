// Game/Content/CollectionTest.cpp
#include "Game/Content/Content.h"

#include "Services/Packfile/PackFile.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Content;

namespace {

struct CollectionFixture : ::testing::Test {
    CollectionItem itemsA[3] = {{10, {}, {}}, {11, {}, {}}, {12, {}, {}}};
    CollectionItem itemsB[1] = {{20, {}, {}}};
    CollectionDef a{}, b{};
    const CollectionDef* ca = nullptr;
    const CollectionDef* cb = nullptr;

    void SetUp() override {
        a.obj.type = b.obj.type = CONTENT_TYPE_COLLECTION;
        a.obj.dataId = 1;
        b.obj.dataId = 2;
        memset(a.obj.guid, 1, 16);
        memset(b.obj.guid, 2, 16);
        a.items = {3, itemsA};
        b.items = {1, itemsB};
        CContentSetWriter w;
        w.Add(CONTENT_TYPE_COLLECTION, &a);
        w.Add(CONTENT_TYPE_COLLECTION, &b);
        TArray<u8> image;
        ASSERT_TRUE(w.Write(&image));
        CPackFile* pack = PackFileCreate(0, image.Count(), image.Ptr());
        ASSERT_TRUE(CnContextGet()->LoadSetFromPack(0, pack));
        pack->Release();
        ca = CnContextGet()->GetCollectionDef(1);
        cb = CnContextGet()->GetCollectionDef(2);
        ASSERT_TRUE(ca && cb);
    }
};

TEST_F(CollectionFixture, AddRemoveAndBounds) {
    CsCollection set;
    set.Init(1, 65535);
    EXPECT_FALSE(set.AddItems(ca, 10, 1));  // collection not held
    EXPECT_TRUE(set.AddCollection(ca));
    EXPECT_FALSE(set.AddCollection(ca));
    EXPECT_TRUE(set.HasCollection(ca));
    EXPECT_FALSE(set.HasCollection(cb));
    EXPECT_TRUE(set.AddItems(ca, 10, 65534));
    // Refused changes leave the table as it was.
    const struct {
        u32 key, count;
    } refused[] = {{10, 2}, {20, 1}, {13, 1}, {11, 0}, {11, 65536}};
    for (const auto& r : refused) {
        EXPECT_FALSE(set.AddItems(ca, r.key, r.count)) << r.key << " " << r.count;
        EXPECT_EQ(set.GetCount(ca, 10), 65534u);
        EXPECT_EQ(set.GetCount(ca, 11), 0u);
    }
    EXPECT_TRUE(set.AddItems(ca, 10, 1));
    EXPECT_EQ(set.GetCount(ca, 10), 65535u);
    EXPECT_FALSE(set.RemoveItems(ca, 12, 1));
    EXPECT_TRUE(set.RemoveItems(ca, 10, 65535));
    EXPECT_EQ(set.GetCount(ca, 10), 0u);
    EXPECT_FALSE(CollectionHas(&set, ca));  // only empty slots left
    EXPECT_ASSERT(set.Init(0, 5), "minCount >= 1 && minCount <= maxCount && maxCount <= 65535");
    set.Init(2, 5);
    set.AddCollection(ca);
    EXPECT_FALSE(set.AddItems(ca, 11, 1));  // below the lower bound
    EXPECT_TRUE(set.AddItems(ca, 11, 5));
    EXPECT_FALSE(set.AddItems(ca, 11, 1));
}

TEST_F(CollectionFixture, TablesAndRangesSkipEmptySlots) {
    CsCollection set;
    set.Init();
    set.AddCollection(cb);  // held but empty
    set.AddCollection(ca);
    set.AddItems(ca, 10, 3);
    set.AddItems(ca, 12, 7);
    u32 it = 0;
    EXPECT_EQ(CollectionNextTable(&set, &it), ca);
    EXPECT_EQ(CollectionNextTable(&set, &it), nullptr);
    EXPECT_EQ(CollectionFindTable(&set, ca), 2u);
    EXPECT_EQ(CollectionFindTable(&set, nullptr), 0u);
    EXPECT_TRUE(CollectionHas(&set, ca));
    EXPECT_FALSE(CollectionHas(&set, cb));
    std::vector<std::pair<u32, u16>> pairs;
    u32 cursor = 0, id = 0;
    u16 count = 0;
    while (CollectionGetRange(&set, ca, &cursor, &id, &count))
        pairs.push_back({id, count});
    EXPECT_EQ(pairs, (std::vector<std::pair<u32, u16>>{{10, 3}, {12, 7}}));
}

TEST_F(CollectionFixture, TextFormLineByLine) {
    CsCollection set;
    set.Init();
    const std::string text =
        "1 10 5\n"
        "1 12 65535\r\n"
        "\n"
        "3 10 1\n"      // unknown collection
        "1 13 1\n"      // not in the collection
        "2 20 0\n"      // count 0
        "2 20 65536\n"  // count above the bound
        "2 x 1\n"
        "2 20 1 extra\n"
        "2 20 4";
    Testing::CLogCapture log;
    EXPECT_EQ(set.ReadText(text.data(), u32(text.size())), 3u);
    EXPECT_EQ(log.TakeUtf8(LOG_ERROR).size(), 6u);
    EXPECT_EQ(set.GetCount(ca, 10), 5u);
    EXPECT_EQ(set.GetCount(ca, 12), 65535u);
    EXPECT_EQ(set.GetCount(cb, 20), 4u);
    EXPECT_EQ(set.GetCount(ca, 11), 0u);
}

TEST_F(CollectionFixture, ContextForgetsAtDisconnect) {
    CsContext* cs = CsContextGet();
    EXPECT_EQ(cs, CsContextGet());
    cs->GetAccountCollections()->AddCollection(ca);
    cs->GetAccountCollections()->AddItems(ca, 11, 2);
    EXPECT_TRUE(CollectionHas(cs->GetAccountCollections(), ca));
    cs->Disconnect();
    EXPECT_FALSE(cs->GetAccountCollections()->HasCollection(ca));
}

}  // namespace
