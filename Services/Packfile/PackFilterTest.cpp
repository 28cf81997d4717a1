#include "Services/Packfile/PackFile.h"

#include "Services/Packfile/Testing/PackFileTesting.h"
#include "Services/TempHeap/TempHeap.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace PackTest;

constexpr u32 TYPE_FILTER = PackFourCC("FILT");
constexpr u32 CHUNK_VERS = PackFourCC("VERS");
constexpr u32 CHUNK_ADDED = PackFourCC("ADDD");
constexpr u32 CHUNK_OTHER = PackFourCC("OTHR");

// "VERS": flags widens from u8 to u16 in V1; name becomes title and ids become entries in V2.
struct VersV0 {
    u8 a;
    u8 flags;
    const wchar* name;
    TPackArray<PackElemDword> ids;
};
PACK_DEF(VersV0, 14, PACK_FIELD(PACK_TYPE_BYTE, a), PACK_FIELD(PACK_TYPE_BYTE, flags),
         PACK_FIELD(PACK_TYPE_WSTRING, name), PACK_FIELD_SUB(PACK_TYPE_ARRAY, ids, PackElemDwordDef));
struct VersV1 {
    u8 a;
    u16 flags;
    const wchar* name;
    TPackArray<PackElemDword> ids;
    u32 added;
};
PACK_DEF(VersV1, 19, PACK_FIELD(PACK_TYPE_BYTE, a), PACK_FIELD(PACK_TYPE_WORD, flags),
         PACK_FIELD(PACK_TYPE_WSTRING, name), PACK_FIELD_SUB(PACK_TYPE_ARRAY, ids, PackElemDwordDef),
         PACK_FIELD(PACK_TYPE_DWORD, added));
struct VersEntry {
    u32 id;
    u32 extra;
};
PACK_DEF(VersEntry, 8, PACK_FIELD(PACK_TYPE_DWORD, id), PACK_FIELD(PACK_TYPE_DWORD, extra));
struct VersV2 {
    u8 a;
    u16 flags;
    const wchar* title;
    TPackArray<VersEntry> entries;
    u32 added;
};
PACK_DEF(VersV2, 19, PACK_FIELD(PACK_TYPE_BYTE, a), PACK_FIELD(PACK_TYPE_WORD, flags),
         PACK_FIELD(PACK_TYPE_WSTRING, title),
         PACK_FIELD_SUB(PACK_TYPE_ARRAY, entries, VersEntryDef), PACK_FIELD(PACK_TYPE_DWORD, added));

// "ADDD": written at version 0 by the V2 step of "VERS".
struct AddedV0 {
    u32 value;
};
PACK_DEF(AddedV0, 4, PACK_FIELD(PACK_TYPE_DWORD, value));
struct AddedV1 {
    u32 value;
    u32 more;
};
PACK_DEF(AddedV1, 8, PACK_FIELD(PACK_TYPE_DWORD, value), PACK_FIELD(PACK_TYPE_DWORD, more));

// What each step saw.
struct Call {
    std::string step;
    void* context;
    std::string seen;
};
std::vector<Call> s_calls;
// Whether the V2 step writes "ADDD" into the pack file it gets as context.
bool s_writeAdded = false;

void VersToV1(void* context, const void* oldRoot, void* newRoot, CTempHeap*) {
    const VersV0* old = static_cast<const VersV0*>(oldRoot);
    VersV1* fresh = static_cast<VersV1*>(newRoot);
    s_calls.push_back({"V1", context,
                       "old flags " + std::to_string(old->flags) + ", new flags " +
                           std::to_string(fresh->flags) + ", a " + std::to_string(fresh->a) +
                           ", name " + Testing::Utf8(fresh->name) + ", ids " +
                           std::to_string(fresh->ids.count)});
    fresh->flags = u16(old->flags | 0x100);
    fresh->added = 7;
}

void VersToV2(void* context, const void* oldRoot, void* newRoot, CTempHeap* heap) {
    const VersV1* old = static_cast<const VersV1*>(oldRoot);
    VersV2* fresh = static_cast<VersV2*>(newRoot);
    s_calls.push_back({"V2", context,
                       "old flags " + std::to_string(old->flags) + ", title " +
                           (fresh->title ? "set" : "none") + ", entries " +
                           std::to_string(fresh->entries.count) + ", added " +
                           std::to_string(fresh->added)});
    fresh->title = u"";
    VersEntry* entries = static_cast<VersEntry*>(heap->AllocAligned(8 * old->ids.count + 8, 4));
    for (u32 i = 0; i < old->ids.count; ++i)
        entries[i] = {old->ids.data[i].value, i};
    fresh->entries = {old->ids.count, entries};
    if (s_writeAdded) {
        const AddedV0 added = {40};
        static_cast<CPackFile*>(context)->ChunkWrite(CHUNK_ADDED, 0, AddedV0Def, &added);
    }
}

void AddedToV1(void* context, const void* oldRoot, void* newRoot, CTempHeap*) {
    s_calls.push_back({"ADDD V1", context, ""});
    static_cast<AddedV1*>(newRoot)->more = static_cast<const AddedV0*>(oldRoot)->value + 1;
}

void Unused(void*, const void*, void*, CTempHeap*) {
    s_calls.push_back({"unused", nullptr, ""});
}

const PackFilterVersion s_versVersions[] = {
    {VersV0Def, nullptr, 0}, {VersV1Def, VersToV1, 0}, {VersV2Def, VersToV2, 0}};
const PackFilterVersion s_addedVersions[] = {{AddedV0Def, nullptr, 0}, {AddedV1Def, AddedToV1, 0}};
const PackFilter s_table[] = {{CHUNK_ADDED, 2, s_addedVersions}, {CHUNK_VERS, 3, s_versVersions}};

class PackFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        s_calls.clear();
        s_writeAdded = false;
    }

    // A file with "VERS" stored at version 0 and an unrelated chunk.
    static PackFilePtr StoredV0() {
        static PackElemDword ids[3] = {{5}, {6}, {7}};
        const VersV0 v0 = {9, 0x08, u"old name", {3, ids}};
        const AddedV0 other = {77};
        const std::vector<u8> image = CImageWriter(TYPE_FILTER)
                                          .Add(CHUNK_VERS, 0, VersV0Def, &v0)
                                          .Add(CHUNK_OTHER, 3, AddedV0Def, &other)
                                          .Bytes();
        return PackFilePtr(PackFileCreate(0, u32(image.size()), image.data()));
    }
    static std::vector<u8> Image(CPackFile* file) {
        TArray<u8> bytes;
        file->Serialize(&bytes);
        return std::vector<u8>(bytes.Ptr(), bytes.Ptr() + bytes.Count());
    }
};

TEST_F(PackFilterTest, UpgradesOneVersionAtATimeThroughTheSteps) {
    PackFilePtr file = StoredV0();
    int context = 0;
    file->FilterChunks(1, &s_table[1], &context);

    ASSERT_EQ(s_calls.size(), 2u);
    EXPECT_EQ(s_calls[0].step, "V1");
    EXPECT_EQ(s_calls[0].context, &context);
    // The new record came filled by field name; the widened flags start at zero.
    EXPECT_EQ(s_calls[0].seen, "old flags 8, new flags 0, a 9, name old name, ids 3");
    EXPECT_EQ(s_calls[1].step, "V2");
    // The renamed text starts as none, the added field kept its value.
    EXPECT_EQ(s_calls[1].seen, "old flags 264, title none, entries 0, added 7");

    u32 version = 0;
    ASSERT_TRUE(file->GetChunkVersion(CHUNK_VERS, &version));
    EXPECT_EQ(version, 2u);
    const VersV2* v2 = static_cast<const VersV2*>(file->ChunkLock(CHUNK_VERS, 2));
    ASSERT_TRUE(v2);
    EXPECT_EQ(v2->a, 9);
    EXPECT_EQ(v2->flags, 0x108);
    EXPECT_EQ(v2->added, 7u);
    // The step's constant text and heap array became part of the chunk.
    ASSERT_TRUE(v2->title);
    EXPECT_EQ(v2->title[0], 0);
    ASSERT_EQ(v2->entries.count, 3u);
    EXPECT_EQ(v2->entries.data[2].id, 7u);
    EXPECT_EQ(v2->entries.data[2].extra, 2u);
    file->ChunkUnlock(CHUNK_VERS);

    // Asking for the stored version now is bad data, not a broken contract.
    Testing::CLogCapture log;
    EXPECT_EQ(file->ChunkLock(CHUNK_VERS, 0), nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "(chunk->version == version)"));
}

TEST_F(PackFilterTest, StartsFromTheStoredVersionAndLeavesCurrentChunksAlone) {
    PackFilePtr file = StoredV0();
    file->FilterChunks(1, &s_table[1], nullptr);
    s_calls.clear();
    const std::vector<u8> upgraded = Image(file.get());
    u32 bytes = 0;
    const void* data = file->GetChunkData(CHUNK_VERS, &bytes);

    // Already current: no step, the same bytes, the same storage.
    file->FilterChunks(1, &s_table[1], nullptr);
    EXPECT_TRUE(s_calls.empty());
    EXPECT_EQ(file->GetChunkData(CHUNK_VERS, nullptr), data);
    EXPECT_EQ(Image(file.get()), upgraded);

    // Stored at version 1: only the last step runs.
    static PackElemDword ids[1] = {{3}};
    const VersV1 v1 = {1, 0x200, u"n", {1, ids}, 5};
    const std::vector<u8> image = CImageWriter(TYPE_FILTER).Add(CHUNK_VERS, 1, VersV1Def, &v1).Bytes();
    PackFilePtr fromV1(PackFileCreate(0, u32(image.size()), image.data()));
    fromV1->FilterChunks(1, &s_table[1], nullptr);
    ASSERT_EQ(s_calls.size(), 1u);
    EXPECT_EQ(s_calls[0].step, "V2");
    EXPECT_EQ(s_calls[0].seen, "old flags 512, title none, entries 0, added 5");
}

TEST_F(PackFilterTest, ASkippedVersionIsPassedOver) {
    // Version 1 is marked: the record goes from version 0 straight into version 2.
    static const PackFilterVersion versions[] = {
        {VersV0Def, nullptr, 0}, {nullptr, nullptr, PACK_VERSION_SKIP}, {VersV1Def, nullptr, 0}};
    const PackFilter row = {CHUNK_VERS, 3, versions};
    PackFilePtr file = StoredV0();
    file->FilterChunks(1, &row, nullptr);
    const VersV1* v = static_cast<const VersV1*>(file->ChunkLock(CHUNK_VERS, 2));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->a, 9);
    EXPECT_EQ(v->flags, 0) << "widened: starts at zero";
    EXPECT_EQ(Testing::Utf8(v->name), "old name");
    ASSERT_EQ(v->ids.count, 3u);
    EXPECT_EQ(v->ids.data[1].value, 6u);
    file->ChunkUnlock(CHUNK_VERS);
}

TEST_F(PackFilterTest, BrokenTablesAssertAndChangeNothing) {
    static const PackFilterVersion firstWithStep[] = {{VersV0Def, Unused, 0}, {VersV1Def, nullptr, 0}};
    static const PackFilterVersion skipWithStep[] = {
        {VersV0Def, nullptr, 0}, {VersV1Def, Unused, PACK_VERSION_SKIP}, {VersV2Def, nullptr, 0}};
    static const PackFilterVersion noLayout[] = {{VersV0Def, nullptr, 0}, {nullptr, Unused, 0}};
    const struct {
        const char* name;
        PackFilter row;
        const char* text;
    } cases[] = {
        {"version 0 with a step", {CHUNK_VERS, 2, firstWithStep},
         "filters[i].versionCount == 0 || filters[i].versions[0].filterFunc == NULL"},
        {"a marked version before the last with a step", {CHUNK_VERS, 3, skipWithStep},
         "!filter.filterFunc"},
        {"a produced version without a layout", {CHUNK_VERS, 2, noLayout}, "filter.rootType"},
        {"versions missing", {CHUNK_VERS, 2, nullptr}, "filters[i].versions"},
    };
    for (const auto& c : cases) {
        PackFilePtr file = StoredV0();
        const std::vector<u8> before = Image(file.get());
        // Behind a healthy row, so that nothing of the table runs when one row is broken.
        const PackFilter table[] = {{CHUNK_OTHER, 0, nullptr}, c.row};
        EXPECT_ASSERT(file->FilterChunks(2, table, nullptr), c.text);
        EXPECT_EQ(Image(file.get()), before) << c.name;
        EXPECT_TRUE(s_calls.empty()) << c.name;
    }

    // A locked chunk.
    PackFilePtr file = StoredV0();
    static const PackFilterVersion otherVersions[4] = {{}, {}, {}, {AddedV0Def, nullptr, 0}};
    const PackFilter other = {CHUNK_OTHER, 4, otherVersions};
    file->FilterChunks(1, &other, nullptr);
    const void* locked = file->ChunkLock(CHUNK_OTHER, 3);
    ASSERT_TRUE(locked);
    const PackFilter remove = {CHUNK_OTHER, 0, nullptr};
    EXPECT_ASSERT(file->FilterChunks(1, &remove, nullptr), "chunk->readLock == 0");
    EXPECT_EQ(file->ChunkLock(CHUNK_OTHER, 3), locked);
    file->ChunkUnlock(CHUNK_OTHER);
    file->ChunkUnlock(CHUNK_OTHER);
}

TEST_F(PackFilterTest, RowsRemoveTheirChunksAndUnlistedChunksStay) {
    PackFilePtr file = StoredV0();
    u32 bytes = 0;
    const u8* before = static_cast<const u8*>(file->GetChunkData(CHUNK_OTHER, &bytes));
    const std::vector<u8> other(before, before + bytes);
    const PackFilter table[] = {{CHUNK_VERS, 0, nullptr}, {PackFourCC("NONE"), 2, s_addedVersions}};
    file->FilterChunks(2, table, nullptr);
    EXPECT_EQ(file->GetChunkCount(), 1u);
    EXPECT_FALSE(file->GetChunkVersion(CHUNK_VERS, nullptr));
    u32 version = 0;
    ASSERT_TRUE(file->GetChunkVersion(CHUNK_OTHER, &version));
    EXPECT_EQ(version, 3u);
    const u8* after = static_cast<const u8*>(file->GetChunkData(CHUNK_OTHER, &bytes));
    EXPECT_EQ(std::vector<u8>(after, after + bytes), other);
}

TEST_F(PackFilterTest, DataNewerThanTheProgramIsLoggedAndDropped) {
    PackFilePtr file = StoredV0();
    // "OTHR" is stored at version 3; this program knows two versions of it.
    const PackFilter table[] = {{CHUNK_OTHER, 2, s_addedVersions}, s_table[1]};
    Testing::CLogCapture log;
    file->FilterChunks(2, table, nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR,
                             "PackFile 'FILT' chunk 'OTHR': The executable version is behind the "
                             "data version. Rebuild the executable. (stored version 3, versions "
                             "known 2)"))
        << log.Joined();
    EXPECT_FALSE(file->GetChunkVersion(CHUNK_OTHER, nullptr));
    // The rows after it still ran.
    u32 version = 0;
    ASSERT_TRUE(file->GetChunkVersion(CHUNK_VERS, &version));
    EXPECT_EQ(version, 2u);
}

TEST_F(PackFilterTest, UnreadableOrBadStoredDataIsLoggedAndDropped) {
    // Version 0 has no layout in this table: data stored at it cannot be read.
    static const PackFilterVersion unreadable[] = {{nullptr, nullptr, 0}, {VersV1Def, nullptr, 0}};
    const PackFilter noOld = {CHUNK_VERS, 2, unreadable};
    PackFilePtr file = StoredV0();
    Testing::CLogCapture log;
    file->FilterChunks(1, &noOld, nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "stored version 0 cannot be read by this program"));
    EXPECT_FALSE(file->GetChunkVersion(CHUNK_VERS, nullptr));

    // Stored bytes whose array runs past the data.
    Chunk bad;
    bad.fourCC = CHUNK_VERS;
    bad.data = {1, 2, 0, 0, 0, 0, 9, 0, 0, 0, 2, 0, 0, 0};
    const std::vector<u8> image = CImageWriter(TYPE_FILTER).Add(bad).Bytes();
    PackFilePtr broken(PackFileCreate(0, u32(image.size()), image.data()));
    ASSERT_TRUE(broken);
    log.Clear();
    broken->FilterChunks(1, &s_table[1], nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "version 0 not brought to version 2: array outside the data"))
        << log.Joined();
    EXPECT_FALSE(broken->GetChunkVersion(CHUNK_VERS, nullptr));
    EXPECT_TRUE(s_calls.empty());
}

TEST_F(PackFilterTest, AChunkAStepAddsAtVersionZeroIsBroughtUpInTheSamePass) {
    PackFilePtr file = StoredV0();
    s_writeAdded = true;
    // "ADDD" comes first in the table, so its row has run before the "VERS" step writes it.
    file->FilterChunks(2, s_table, file.get());
    std::vector<std::string> steps;
    for (const Call& call : s_calls)
        steps.push_back(call.step);
    EXPECT_EQ(steps, (std::vector<std::string>{"V1", "V2", "ADDD V1"}));
    const AddedV1* added = static_cast<const AddedV1*>(file->ChunkLock(CHUNK_ADDED, 1));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->value, 40u);
    EXPECT_EQ(added->more, 41u);
    file->ChunkUnlock(CHUNK_ADDED);
}

TEST_F(PackFilterTest, CreateDefaultFiltersWithThePackFileAsContext) {
    static PackElemDword ids[1] = {{1}};
    const VersV0 v0 = {1, 2, nullptr, {1, ids}};
    const std::vector<u8> image = CImageWriter(TYPE_FILTER).Add(CHUNK_VERS, 0, VersV0Def, &v0).Bytes();
    PackFilePtr file(PackFileCreateDefault(0, u32(image.size()), image.data(), 1, &s_table[1]));
    ASSERT_TRUE(file);
    ASSERT_EQ(s_calls.size(), 2u);
    EXPECT_EQ(s_calls[1].context, file.get());
    u32 version = 0;
    ASSERT_TRUE(file->GetChunkVersion(CHUNK_VERS, &version));
    EXPECT_EQ(version, 2u);
}

}  // namespace
