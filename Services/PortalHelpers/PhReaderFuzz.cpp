// Every reader over whatever XML the portal might send.
#include "Services/PortalHelpers/PortalHelpers.h"
#include "Services/TempHeap/TempHeap.h"
#include "Services/Xml/XParser.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back(0);
    XParser parser;
    const XNode* root = parser.Parse(text.data());
    if (!root)
        return 0;
    CTempHeap heap(4096u);
    for (const XNode* e = root; e; e = XFirstNode(e)) {
        (void)PhReadDataCenter(e);
        (void)PhReadJoinTime(e);
        (void)PhReadText(e, &heap);
        (void)PhReadUserName(e, &heap);
        (void)PhReadNickname(e, &heap);
        (void)PhReadGroupName(e, &heap);
        (void)PhReadChannel(e, &heap);
        (void)PhReadChannelName(e, &heap);
        (void)PhReadUserId(e);
        (void)PhReadGroupId(e);
        (void)PhReadContentGuid(e);
        (void)PhReadGemStoreGuid(e);
        (void)PhReadChannelRole(e);
        (void)PhReadUserRole(e);
        (void)PhReadChannelType(e);
        (void)PhReadStatus(e);
        (void)PhReadRelation(e);
        u8 f8 = 0;
        u16 f16 = 0;
        PhReadFlag8(e, "Talk", &f8, 1);
        PhReadFlag16(e, "Talk", &f16, 1);
        (void)PhReadAlias(e, &heap);
        (void)PhReadAliasCenter(e);
        (void)PhReadOnlineAge(e);
        (void)PhReadPrice(e, 1);
        (void)PhHasDiscount(e, 1);
        (void)PhReadDataId(e);
        (void)PhReadTypeId(e);
        (void)PhIsNewItem(e);
        (void)PhReadGroupType(e->Name());
        (void)PhGroupMsgType(e->Name());
        (void)PhChannelMsgType(e->Name());
        (void)PhPresenceMsgType(e->Name());
        (void)PhServiceFromName(e->Name());
        (void)PhPasswordTypeFromName(e->Name());
        (void)PhAuthTypeFromName(e->Name());
        heap.FreeAll();
    }
    return 0;
}
