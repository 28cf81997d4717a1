#include "Engine/Gr/GrRegistry.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

struct CTestKernel final : CGrRegistryEntry {
    CTestKernel(u32 k0, u32 k1 = 0, u32 k2 = 0, int tag = 0) : CGrRegistryEntry(k0, k1, k2), m_tag(tag) {}
    int m_tag;
};

u32 HashIdentity(const u32 key[3]) {
    return key[0];
}

u32 HashConstant(const u32*) {
    return 7;
}

TEST(GrRegistryTest, TheFirstOfEqualKeysIsFoundAlsoAfterGrowth) {
    CGrRegistry registry(HashIdentity);
    CTestKernel first(5, 0, 0, 1), second(5, 0, 0, 2);
    registry.Register(&first);
    registry.Register(&second);
    EXPECT_EQ(&first, registry.Find(5));
    // Enough entries of other keys to grow the slot array several times.
    std::vector<std::unique_ptr<CTestKernel>> others;
    for (u32 key = 100; key < 400; ++key) {
        others.push_back(std::make_unique<CTestKernel>(key * 8 + 5));
        registry.Register(others.back().get());
    }
    EXPECT_GT(registry.SlotCount(), 8u);
    EXPECT_EQ(&first, registry.Find(5));
    EXPECT_EQ(nullptr, registry.Find(6));
    EXPECT_EQ(others[10].get(), registry.Find(110 * 8 + 5));
}

TEST(GrRegistryTest, FourForeignHashesInASlotDoubleIt) {
    CGrRegistry registry(HashIdentity);
    CTestKernel a(0), b(8), c(16), d(24), e(32);
    for (CTestKernel* k : {&a, &b, &c, &d})
        registry.Register(k);
    EXPECT_EQ(8u, registry.SlotCount());
    registry.Register(&e);  // meets four other hashes in slot 0
    EXPECT_EQ(16u, registry.SlotCount());
    for (CTestKernel* k : {&a, &b, &c, &d, &e})
        EXPECT_EQ(k, registry.Find(k->m_key[0]));

    // Entries of one hash never cause growth.
    CGrRegistry same(HashConstant);
    std::vector<std::unique_ptr<CTestKernel>> kernels;
    for (u32 i = 0; i < 50; ++i) {
        kernels.push_back(std::make_unique<CTestKernel>(i));
        same.Register(kernels.back().get());
    }
    EXPECT_EQ(8u, same.SlotCount());
    EXPECT_EQ(kernels[33].get(), same.Find(33)) << "told apart by the key words";
}

TEST(GrRegistryTest, GrowthStopsAt1024SlotLists) {
    CGrRegistry registry(HashIdentity);
    std::vector<std::unique_ptr<CTestKernel>> kernels;
    // Keys that share slot 0 at every size up to 1024 and beyond.
    for (u32 i = 0; i < 40; ++i) {
        kernels.push_back(std::make_unique<CTestKernel>(i * 4096));
        registry.Register(kernels.back().get());
    }
    EXPECT_EQ(GR_REGISTRY_MAX_SLOTS, registry.SlotCount());
    for (u32 i = 0; i < 40; ++i)
        EXPECT_EQ(kernels[i].get(), registry.Find(i * 4096));
}

TEST(GrRegistryTest, EntriesLeaveAtExitInEitherOrder) {
    auto registry = std::make_unique<CGrRegistry>(HashIdentity);
    CTestKernel lasting(1);
    {
        CTestKernel shortLived(2);
        registry->Register(&lasting);
        registry->Register(&shortLived);
        EXPECT_EQ(2u, registry->Count());
    }
    // The destroyed entry left both lists.
    EXPECT_EQ(1u, registry->Count());
    EXPECT_EQ(nullptr, registry->Find(2));
    EXPECT_EQ(&lasting, registry->Find(1));
    registry->UnregisterAll();
    EXPECT_EQ(0u, registry->Count());
    registry->Register(&lasting);
    // A registry destroyed while entries are linked unlinks them without asserting.
    registry.reset();
    CGrRegistry again(HashIdentity);
    again.Register(&lasting);
    EXPECT_EQ(&lasting, again.Find(1));
}

TEST(GrRegistryTest, KeyHashes) {
    struct {
        GrRegistryHashFn fn;
        u32 key[3];
        u32 hash;
    } cases[] = {
        {GrRegistryHashVertexConversion, {0x30, 0x5, 0x2}, (5u << 1) ^ (0x30u >> 4) ^ 2u ^ 0x30u},
        {GrRegistryHashFontConverter, {4, 3, 0}, (3u << 2) ^ 4u},
        {GrRegistryHashBlitKernel, {2, 21, 1}, (((21u << 3) | 2u) << 3) | 1u},
        {GrRegistryHashFormat, {19, 0, 0}, 19},
        {GrRegistryHashFlipKernel, {32, 1, 0}, 1u ^ (32u << 2) ^ 5u},
        {GrRegistryHashFlipKernel, {24, 1, 1}, 2u ^ (24u << 2) ^ 4u},
        {GrRegistryHashFlipKernel, {3, 0, 1}, 1u ^ (3u << 2)},
        {GrRegistryHashClothWriter, {3, 1, 0}, 3u << 4},
        {GrRegistryHashClothWriter, {3, 1, 1}, 3u << 12},
        {GrRegistryHashClothWriter, {3, 0, 1}, 3u << 8},
        {GrRegistryHashClothWriter, {0, 1, 1}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.hash, c.fn(c.key)) << c.key[0] << " " << c.key[1] << " " << c.key[2];
}

TEST(GrRegistryTest, TheFixedRegistriesFindEveryKeyInOrder) {
    // Flip kernels: 24 keys, the pair (0, 0) absent.
    CGrRegistry flips(GrRegistryHashFlipKernel);
    std::vector<std::unique_ptr<CTestKernel>> kernels;
    for (const GrRegistryKey& key : g_grFlipKernelKeys) {
        kernels.push_back(std::make_unique<CTestKernel>(key.words[0], key.words[1], key.words[2]));
        flips.Register(kernels.back().get());
    }
    for (u32 i = 0; i < GR_FLIP_KERNEL_ENTRIES; ++i)
        EXPECT_EQ(kernels[i].get(), flips.Find(kernels[i]->m_key[0], kernels[i]->m_key[1],
                                               kernels[i]->m_key[2]));
    EXPECT_EQ(nullptr, flips.Find(8, 0, 0));
    EXPECT_EQ(8u, g_grFlipKernelKeys[0].words[0]);
    EXPECT_EQ(3u, g_grFlipKernelKeys[23].words[0]);
    EXPECT_EQ(1u, g_grFlipKernelKeys[23].words[2]);

    // Cloth writers: every layout-0 key hashes to 0 and is told apart by its words.
    CGrRegistry cloth(GrRegistryHashClothWriter);
    kernels.clear();
    for (const GrRegistryKey& key : g_grClothWriterKeys) {
        kernels.push_back(std::make_unique<CTestKernel>(key.words[0], key.words[1], key.words[2]));
        cloth.Register(kernels.back().get());
    }
    for (u32 i = 0; i < GR_CLOTH_WRITER_ENTRIES; ++i)
        EXPECT_EQ(kernels[i].get(), cloth.Find(kernels[i]->m_key[0], kernels[i]->m_key[1],
                                               kernels[i]->m_key[2]));

    // Mip reducers: no reducer for P 8 (19).
    CGrRegistry mips(GrRegistryHashFormat);
    kernels.clear();
    for (u32 format : g_grMipReducerFormats) {
        kernels.push_back(std::make_unique<CTestKernel>(format));
        mips.Register(kernels.back().get());
    }
    EXPECT_EQ(nullptr, mips.Find(19));
    for (u32 format : {0u, 1u, 9u, 10u, 11u, 12u, 30u, 31u})
        EXPECT_EQ(nullptr, mips.Find(format)) << format;
    EXPECT_EQ(kernels.back().get(), mips.Find(13));
    EXPECT_EQ(17u, sizeof(g_grColorAdjusterFormats) / sizeof(u32));
}

}  // namespace
