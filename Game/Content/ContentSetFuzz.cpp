// Fuzz target: any bytes as a content set. The set is loaded (pack file -> index -> records ->
// references) into data set 1 over a small valid common set, then enumerated and looked up.
// Inputs whose first byte is odd are wrapped first into a valid content pack whose index chunk
// holds the rest of the bytes, so that the index checks get random entries and not only random
// files.
#include "Game/Content/Content.h"

#include "Services/Packfile/PackFile.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace Content;

namespace {

CPackFile* CommonSet() {
    static ContentItemDef item{};
    item.obj.type = CONTENT_TYPE_ITEM_DEF;
    item.obj.dataId = 1;
    memset(item.obj.guid, 7, 16);
    CContentSetWriter w;
    w.Add(CONTENT_TYPE_ITEM_DEF, &item);
    TArray<u8> image;
    w.Write(&image);
    return PackFileCreate(0, image.Count(), image.Ptr());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!size || size > (1u << 20))
        return 0;
    static CContext* s_context = [] {
        auto* c = new CContext;
        CPackFile* common = CommonSet();
        c->LoadSetFromPack(0, common);
        common->Release();
        return c;
    }();
    CPackFile* pack = nullptr;
    if (data[0] & 1) {
        // A valid header and one chunk "CIDX" (or a type chunk) holding the bytes as data.
        TArray<u8> image;
        const u8 header[12] = {'P', 'F', 1, 0, 0, 0, 12, 0, 'C', 'N', 'T', 'S'};
        image.Add(header, 12);
        const u32 fourCC = size > 1 && (data[1] & 1) ? ContentChunkFourCC(data[1] % CONTENT_TYPES)
                                                     : PackFourCC("CIDX");
        const u32 dataBytes = u32(size - 1);
        const u32 rest = 8 + dataBytes + 4;
        const u8 chunk[16] = {u8(fourCC), u8(fourCC >> 8), u8(fourCC >> 16), u8(fourCC >> 24),
                              u8(rest), u8(rest >> 8), u8(rest >> 16), u8(rest >> 24),
                              0, 0, 16, 0,
                              u8(dataBytes), u8(dataBytes >> 8), u8(dataBytes >> 16), u8(dataBytes >> 24)};
        image.Add(chunk, 16);
        image.Add(data + 1, dataBytes);
        const u8 noRefs[4] = {0, 0, 0, 0};
        image.Add(noRefs, 4);
        pack = PackFileCreate(0, image.Count(), image.Ptr());
    } else {
        pack = PackFileCreate(0, u32(size), data);
    }
    if (!pack)
        return 0;
    s_context->LoadSetFromPack(1, pack);
    pack->Release();
    for (u32 type = 0; type < CONTENT_TYPES; type += 7) {
        u32 cursor = 0;
        while (const void* o = s_context->GetNextObject(type, &cursor))
            s_context->GetObjectById(static_cast<const ContentObject*>(o)->guid);
    }
    s_context->UnloadSet(1);
    return 0;
}
