// The push dispatcher on any message the gate might push, with an observer that reads what it
// is given.
#include "Services/InetMsg/InetMsg.h"
#include "Services/PortalCli/PortalCli.h"
#include "Services/PortalCli/PortalCliPrivate.h"
#include "Services/Xml/XParser.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

class CReader final : public IPortalCliEventNotify {
public:
    void Read(const XNode* root) {
        for (const XNode* n = XFirstNode(root); n; n = n->NextSibling())
            m_seen += n->ValueLength();
    }
    void OnChannelInfo(CInetMsg*, const XNode* r) override { Read(r); }
    void OnChannelTalk(CInetMsg*, const XNode* r) override { Read(r); }
    void OnChannelMessage(CInetMsg*, const XNode* r) override { Read(r); }
    void OnGroupInfo(CInetMsg*, const XNode* r) override { Read(r); }
    void OnGroupMessage(CInetMsg*, const XNode* r) override { Read(r); }
    void OnIndexMessage(CInetMsg*, const XNode* r) override { Read(r); }
    void OnPresenceBroadcast(CInetMsg*, const XNode* r) override { Read(r); }
    void OnPresenceUserInfo(CInetMsg*, const XNode* r) override { Read(r); }
    void OnPresenceWhisper(CInetMsg*, const XNode* r) override { Read(r); }
    void OnPresenceMessage(CInetMsg*, const XNode* r) override { Read(r); }
    u32 m_seen = 0;
};

CReader s_reader;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool s_added = false;
    if (!s_added) {
        PortalCliNotifyAdd(&s_reader);
        s_added = true;
    }
    std::vector<u8> bytes(data, data + size);
    CInetMsgHolder holder;
    CInetMsg* msg = holder.Get();
    bool complete = false;
    u32 used = 0;
    if (!msg->Feed(&complete, &used, bytes.data(), u32(bytes.size())) || !complete)
        return 0;
    PortalCliDispatchPush(msg);
    return 0;
}
