// Fuzz target: any bytes as a pack file. An image that is accepted serialises to an image that is
// accepted again with the same bytes; its chunks then go through a filter that converts between
// the test records, and every chunk is locked (and written as XML when it unpacks).
#include "Services/Packfile/PackFile.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

struct Leaf {
    u16 x;
    u16 y;
    u32 z;
};
PACK_DEF(Leaf, 8, PACK_FIELD(PACK_TYPE_WORD, x), PACK_FIELD(PACK_TYPE_WORD, y),
         PACK_FIELD(PACK_TYPE_DWORD, z));
struct Item {
    u8 kind;
    const wchar* label;
    const char* tag;
    u32 z;
};
PACK_DEF(Item, 13, PACK_FIELD(PACK_TYPE_BYTE, kind), PACK_FIELD(PACK_TYPE_WSTRING, label),
         PACK_FIELD(PACK_TYPE_STRING, tag), PACK_FIELD(PACK_TYPE_DWORD, z));
struct Node {
    u32 z;
    const Node* next;
    TPackArray<Node*> children;
    TPackArray<Item> items;
    Leaf leaves[2];
    const wchar* file;
    u64 token;
    f64 weight;
};
PACK_DEF_RECURSIVE(Node, 8, 60, PACK_FIELD(PACK_TYPE_DWORD, z),
                   PACK_FIELD_SUB(PACK_TYPE_PTR, next, NodeDef.fields),
                   PACK_FIELD_SUB(PACK_TYPE_PTR_ARRAY, children, NodeDef.fields),
                   PACK_FIELD_SUB(PACK_TYPE_ARRAY, items, ItemDef),
                   PACK_FIELD_FIXED(leaves, LeafDef, 2), PACK_FIELD(PACK_TYPE_FILENAME, file),
                   PACK_FIELD(PACK_TYPE_QWORD, token), PACK_FIELD(PACK_TYPE_DOUBLE, weight));

// Chunks convert between the records by the fields they share.
const PackFilterVersion s_all[] = {{ItemDef, nullptr, 0}, {NodeDef, nullptr, 0}};
const PackFilterVersion s_node[] = {{NodeDef, nullptr, 0}};
const PackFilterVersion s_leaf[] = {
    {LeafDef, nullptr, 0}, {nullptr, nullptr, PACK_VERSION_SKIP}, {ItemDef, nullptr, 0}};
const PackFilter s_table[] = {{PackFourCC("ALL1"), 2, s_all},
                              {PackFourCC("NODE"), 1, s_node},
                              {PackFourCC("LEAF"), 3, s_leaf},
                              {PackFourCC("GONE"), 0, nullptr}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!size || size > (1u << 20))
        return 0;
    CPackFile* file = PackFileCreate(0, u32(size), data);
    if (!file)
        return 0;
    TArray<u8> image;
    file->Serialize(&image);
    CPackFile* again = PackFileCreate(0, image.Count(), image.Ptr());
    if (!again)
        __builtin_trap();
    TArray<u8> image2;
    again->Serialize(&image2);
    if (image2.Count() != image.Count() || std::memcmp(image.Ptr(), image2.Ptr(), image.Count()))
        __builtin_trap();
    again->Release();

    file->FilterChunks(sizeof(s_table) / sizeof(s_table[0]), s_table, nullptr);
    for (u32 i = 0; i < file->GetChunkCount(); ++i) {
        PackChunkInfo info;
        file->GetChunkInfo(i, &info);
        const void* root = file->ChunkLock(info.fourCC, info.version);
        if (!root)
            continue;
        TArray<char> xml;
        PackRecordToXml(info.def, root, &xml);
        file->ChunkUnlock(info.fourCC);
    }
    file->Release();
    return 0;
}
