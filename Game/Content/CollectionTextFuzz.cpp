// Fuzz target: any bytes as the collection text form, over a content set with one collection of
// three items (collection 1, items 10, 11, 12).
#include "Game/Content/Content.h"

#include "Services/Packfile/PackFile.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace Content;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool s_ready = [] {
        static CollectionItem items[3] = {{10, {}, {}}, {11, {}, {}}, {12, {}, {}}};
        static CollectionDef def{};
        def.obj.type = CONTENT_TYPE_COLLECTION;
        def.obj.dataId = 1;
        memset(def.obj.guid, 3, 16);
        def.items = {3, items};
        CContentSetWriter w;
        w.Add(CONTENT_TYPE_COLLECTION, &def);
        TArray<u8> image;
        w.Write(&image);
        CPackFile* pack = PackFileCreate(0, image.Count(), image.Ptr());
        CnContextGet()->LoadSetFromPack(0, pack);
        pack->Release();
        return true;
    }();
    (void)s_ready;
    CsCollection set;
    set.Init();
    set.ReadText(reinterpret_cast<const char*>(data), u32(size));
    u32 it = 0;
    while (const CollectionDef* table = CollectionNextTable(&set, &it)) {
        u32 cursor = 0, id = 0;
        u16 count = 0;
        while (CollectionGetRange(&set, table, &cursor, &id, &count)) {
        }
    }
    return 0;
}
