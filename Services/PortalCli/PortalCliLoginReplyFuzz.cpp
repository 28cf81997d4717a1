// The login-reply reader on any XML the gate might send, both transports and rounds.
#include "Services/PortalCli/PortalCliPrivate.h"
#include "Services/Xml/XParser.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const u8 mode = data[0];
    std::vector<char> text(reinterpret_cast<const char*>(data) + 1,
                           reinterpret_cast<const char*>(data) + size);
    text.push_back('\0');
    XParser parser;
    const XNode* root = parser.Parse(text.data());
    SPortalCliLoginReply reply;
    PortalCliAuthReadReply(root, (mode & 1) != 0, (mode & 2) != 0, &reply);
    u32 seen = reply.keyData.Count() + reply.token.Count();
    for (u32 i = 0; i < reply.prompts.Count(); ++i)
        seen += reply.prompts[i].message[0] != 0;
    if (reply.requestId)
        seen += reply.requestId[0] != 0;
    return seen == 0xFFFFFFFF ? 1 : 0;
}
