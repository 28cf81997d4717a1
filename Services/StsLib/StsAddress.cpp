// Services/StsLib/StsAddress.cpp
// [Node]     node addresses and their text form
// [Objects]  literal, configured-system and host address objects; the library-wide list
//
// Lock order: the list lock, then the timer service's. Notifies are called with no lock held.
// A configured system served by a host name looks the host up through a sub-address of its own:
// each holds a reference on the other (the parent's is given back when it cancels the sub, the
// sub's when it is released), so the parent outlives every call the sub makes to it.
#include "Services/StsLib/StsAddress.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/AddrLookup.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/ThreadPool.h"
#include "Services/Config/Config.h"
#include "Services/StsLib/StsLibPrivate.h"
#include "Services/StsLib/StsMain.h"
#include "Services/StsLib/StsMonitor.h"
#include "Services/StsLib/StsServer.h"
#include "Services/StsLib/StsTimer.h"

#include <string>
#include <vector>

// [Node] --------------------------------------------------------------------------------------
namespace {

// " <digits>" at text[*pos]; false when not there.
bool BlankNumber(const char* text, u32* pos, u32* out) {
    if (text[*pos] != ' ')
        return false;
    u32 i = *pos + 1;
    u64 value = 0;
    const u32 start = i;
    while (text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + u32(text[i] - '0');
        if (value > 0xFFFFFFFFull)
            return false;
        ++i;
    }
    if (i == start)
        return false;
    *out = u32(value);
    *pos = i;
    return true;
}

}  // namespace

bool StsAddressParse(NetAddress* out, const char* text, u32 length) {
    *out = NetAddress{};
    if (!text || length > 54)
        return false;
    char copy[64];
    StrCopy(copy, text, length + 1);
    if (StrLen(copy) != length)
        return false;
    NetAddress addr;
    if (!AddressFromString(&addr, copy, STS_ADDRESS_DEFAULT_PORT))
        return false;
    if (AddressGetPort(addr) == STS_ADDRESS_DEFAULT_PORT)
        AddressSetPort(0, &addr);
    *out = addr;
    return true;
}

bool StsNodeAddressParse(StsNodeAddress* out, const char* text, u32* extra) {
    *out = StsNodeAddress{};
    if (extra)
        *extra = 0;
    if (!text)
        return false;
    u32 blank = 0;
    while (text[blank] && text[blank] != ' ')
        ++blank;
    StsNodeAddress result{};
    u32 more = 0;
    if (blank > 53 || !text[blank] || !StsAddressParse(&result.address, text, blank))
        return false;
    u32 pos = blank;
    if (!BlankNumber(text, &pos, &result.nodeIndex) || !BlankNumber(text, &pos, &result.appIndex) ||
        !BlankNumber(text, &pos, &result.instanceIndex) ||
        !BlankNumber(text, &pos, &result.startSeconds)) {
        return false;
    }
    if (text[pos] == ' ' && !BlankNumber(text, &pos, &more))
        return false;
    if (text[pos] && text[pos] != ';')
        return false;
    *out = result;
    if (extra)
        *extra = more;
    return true;
}

u32 StsNodeAddressFormat(char* text, u32 chars, const StsNodeAddress& addr, u32 extra) {
    if (!chars)
        return 0;
    char host[ADDRESS_STRING_CHARS];
    AddressToString(addr.address, sizeof(host), host,
                    AddressGetPort(addr.address) ? ADDRESS_FORMAT_ADDRESS_PORT
                                                 : ADDRESS_FORMAT_ADDRESS);
    char full[ADDRESS_STRING_CHARS + 64];
    if (extra)
        StrPrintf(full, sizeof(full), "%s %u %u %u %u %u", host, addr.nodeIndex, addr.appIndex,
                  addr.instanceIndex, addr.startSeconds, extra);
    else
        StrPrintf(full, sizeof(full), "%s %u %u %u %u", host, addr.nodeIndex, addr.appIndex,
                  addr.instanceIndex, addr.startSeconds);
    StrCopy(text, full, chars);
    return StrLen(text);
}

int StsNodeAddressCompare(const StsNodeAddress& a, const StsNodeAddress& b) {
    if (const int c = AddressCompare(a.address, b.address))
        return c;
    const u32 left[] = {a.nodeIndex, a.appIndex, a.instanceIndex, a.startSeconds};
    const u32 right[] = {b.nodeIndex, b.appIndex, b.instanceIndex, b.startSeconds};
    for (u32 i = 0; i < 4; ++i) {
        if (left[i] != right[i])
            return left[i] < right[i] ? -1 : 1;
    }
    return 0;
}

bool StsNodeAddressEqual(const StsNodeAddress& a, const StsNodeAddress& b) {
    return StsNodeAddressCompare(a, b) == 0;
}

void StsAddressServiceName(char* out, u32 chars, const char* name, const char* service) {
    std::string result;
    if (service && service[0] && name[0] != '_') {
        std::string word = service;
        if (word.size() >= 3 && word[0] == 'E' && word[1] == 'x' && word[2] >= 'A' && word[2] <= 'Z')
            word = word.substr(2);
        result = "_" + word;
        for (char& c : result) {
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        }
        result += "._tcp.";
    }
    result += name;
    if (result.size() > 255)
        result.resize(255);
    StrCopy(out, result.c_str(), chars);
}

// [Objects] -----------------------------------------------------------------------------------
namespace {

enum EKind : u32 { KIND_LITERAL, KIND_CONFIGURED, KIND_HOST };

class CAddress;

CCritSect s_listLock;
std::vector<CAddress*> s_live;

class CAddress final : public IStsAddress,
                       public CStsTimerPart,
                       public IStsMonitorNotify,
                       public IStsAddressNotify,
                       public IAddressLookupNotify,
                       public IStsTask {
public:
    CAddress(IStsAddressNotify* notify, EKind kind, const std::string& name, u32 port,
             u32 visibility, const char* logName, const char* fallbackHost)
        : m_kind(kind), m_notify(notify), m_name(name), m_port(port), m_visibility(visibility),
          m_logName(logName ? logName : ""), m_fallback(fallbackHost ? fallbackHost : "") {
        CLockGuard guard(s_listLock);
        s_live.push_back(this);
    }

    // IStsAddress
    void Start(u32 delayMs) override {
        if (Cancelled())
            return;
        if (delayMs) {
            StsTimerSet(this, delayMs, true);
            return;
        }
        switch (m_kind) {
        case KIND_LITERAL: {
            StsNodeAddress node;
            if (ParseLiteral(m_name, m_port, &node))
                m_notify->OnAddresses(&node, 1);
            break;
        }
        case KIND_CONFIGURED:
            if (m_monitor)
                m_monitor->Redeliver();
            break;
        case KIND_HOST: {
            CLockGuard guard(s_listLock);
            if (m_cancelId || m_srvPending || Cancelled())
                return;
            AddRef();
            if (m_srv) {
                // Not cancellable: the query ends by its own time-outs and Run drops the result.
                m_srvPending = true;
                if (!ThreadPoolQueueCompute(&SrvWork, this)) {
                    m_result.clear();
                    StsAppQueueTask(this);
                }
                break;
            }
            std::u16string wide(m_name.begin(), m_name.end());
            u32 id = 0;
            // The result's task clears the id under this lock, so it cannot come first.
            AddressLookupStart(&id, wide.c_str(), m_port, this);
            m_cancelId = id;
            break;
        }
        }
    }

    void Cancel() override {
        if (AtomicExchange(&m_cancelled, 1))
            return;
        if (m_kind == KIND_HOST) {
            u32 id;
            {
                CLockGuard guard(s_listLock);
                id = m_cancelId;
            }
            StsTimerDelete(this);
            if (id)
                AddressLookupCancel(id);
        }
        CancelHost();
        if (m_monitor)
            m_monitor->Remove();  // OnRemoved gives back the creator's reference
        else
            Release();
    }

    void AddRef() override { AtomicIncrement(&m_refCount); }
    void Release() override {
        ASSERT_TEXT(__atomic_load_n(&m_refCount, __ATOMIC_RELAXED), "m_refCount.count");
        if (!AtomicDecrement(&m_refCount))
            Destroy();
    }

    bool Cancelled() const { return __atomic_load_n(&m_cancelled, __ATOMIC_ACQUIRE) != 0; }

    // CStsTimerPart
    u32 OnTimer() override {
        Start(0);
        return STS_TIMER_STOP;
    }

    // IStsMonitorNotify: "StServer.ini"
    void OnXml(const XNode*) override {}
    void OnIni(const CConfig*) override {
        if (Cancelled())
            return;
        if (m_kind == KIND_CONFIGURED)
            ResolveConfigured();
        else
            DeliverFiltered();
    }
    void OnRemoved() override {
        m_monitor = nullptr;
        Release();
    }

    // IStsAddressNotify: the sub-address of a host-named server
    void OnAddressFailed() override {
        if (!Cancelled())
            m_notify->OnAddressFailed();
    }
    void OnAddresses(const StsNodeAddress* addresses, u32 count) override {
        if (Cancelled())
            return;
        {
            CLockGuard guard(m_listLock);
            m_filterList.assign(addresses, addresses + count);
            m_haveList = true;
        }
        DeliverFiltered();
    }
    // The sub-address ends (after this object let it go): its reference on this object goes back.
    void OnAddressReleased(IStsAddress*) override { Release(); }

    // IAddressLookupNotify (a Compute-pool thread): the result goes on as a Socket-pool task.
    void OnAddressLookup(const wchar*, u32 count, const NetAddress* addresses) override {
        m_result.assign(addresses, addresses + count);
        StsAppQueueTask(this);
    }

    // IStsTask: the host lookup's result.
    void Run() override {
        if (!Cancelled()) {
            std::vector<StsNodeAddress> nodes;
            for (const NetAddress& addr : m_result) {
                StsNodeAddress node{};
                node.address = addr;
                nodes.push_back(node);
            }
            if (nodes.empty()) {
                m_notify->OnAddressFailed();
            } else if (m_visibility == STS_VIS_ALL) {
                m_notify->OnAddresses(nodes.data(), u32(nodes.size()));
            } else {
                {
                    CLockGuard guard(m_listLock);
                    m_filterList = nodes;
                    m_haveList = true;
                }
                DeliverFiltered();
            }
        }
        {
            CLockGuard guard(s_listLock);
            m_cancelId = 0;
            m_srvPending = false;
            if (!Cancelled())
                Start(STS_ADDRESS_RELOOKUP_MS);
        }
        Release();
    }

    void Register() {
        if (m_visibility != STS_VIS_ALL || m_kind == KIND_CONFIGURED) {
            // The creator's reference goes back through OnRemoved once registered.
            m_monitor = StsMonitorAdd(u"StServer.ini", this);
        }
    }

    static bool ParseLiteral(const std::string& name, u32 port, StsNodeAddress* node) {
        if (StsNodeAddressParse(node, name.c_str()))
            return true;
        *node = StsNodeAddress{};
        return AddressFromString(&node->address, name.c_str(), port);
    }

    EKind m_kind;
    // A service name looked up as DNS service records (the configured modes).
    bool m_srv = false;

private:
    // A Compute-pool thread: the blocking SRV query, then the result task as for a host lookup.
    static void SrvWork(void* param) {
        CAddress* address = static_cast<CAddress*>(param);
        std::vector<NetAddress> found;
        StsSrvResolve(address->m_name.c_str(), &found);
        address->m_result = std::move(found);
        StsAppQueueTask(address);
    }

    ~CAddress() override = default;

    void Destroy() {
        ASSERT(!m_monitor);
        ASSERT(!m_hostMonitor);
        ASSERT(!m_cancelId);
        m_notify->OnAddressReleased(this);
        {
            CLockGuard guard(s_listLock);
            for (size_t i = 0; i < s_live.size(); ++i) {
                if (s_live[i] == this) {
                    s_live.erase(s_live.begin() + i);
                    break;
                }
            }
        }
        StsTimerDelete(this);
        delete this;
    }

    void DeliverFiltered() {
        TArray<StsNodeAddress> list;
        {
            CLockGuard guard(m_listLock);
            if (!m_haveList)
                return;
            for (const StsNodeAddress& node : m_filterList)
                list.Add(node);
        }
        StsServerFilterAddresses(&list, m_visibility);
        m_notify->OnAddresses(list.Ptr(), list.Count());
    }

    // Takes the sub-address out and cancels it; whoever takes it out does it, once.
    void CancelHost() {
        IStsAddress* host;
        {
            CLockGuard guard(m_listLock);
            host = m_hostMonitor;
            m_hostMonitor = nullptr;
        }
        if (host) {
            host->Cancel();
            host->Release();
        }
    }

    void ResolveConfigured() {
        CancelHost();
        std::string text = m_name.substr(1, 31);
        u32 visibility = STS_VIS_PREFER_DATACENTER;
        const size_t colon = text.find(':');
        if (colon != std::string::npos) {
            StsVisibilityParse(&visibility, text.c_str() + colon + 1, STS_VIS_PREFER_DATACENTER);
            text.resize(colon);
        }
        const std::u16string wide(text.begin(), text.end());
        const std::u16string logTag(m_logName.begin(), m_logName.end());
        TArray<StsServerInfo> infos;
        StsServerQuery(&infos, wide.c_str(), visibility,
                       m_fallback.empty() && !m_logName.empty() ? logTag.c_str() : nullptr, 0, 0);
        std::vector<StsNodeAddress> nodes;
        std::string host;
        u32 hostPort = 0;
        for (const StsServerInfo& info : infos) {
            const bool byHost = info.hostName[0] != 0;
            if ((byHost && !nodes.empty()) || (!byHost && !host.empty())) {
                LogWrite(LOG_ERROR, "%s: host combined with other hosts or addresses (%s)",
                         m_logName.empty() ? "StsAddress" : m_logName.c_str(), m_name.c_str());
                break;
            }
            if (byHost) {
                host = info.hostName;
                hostPort = AddressGetPort(info.address);
                continue;
            }
            StsNodeAddress node{};
            node.address = info.address;
            node.appIndex = info.appIndex;
            nodes.push_back(node);
        }
        if (infos.Count() == 0 && !m_fallback.empty()) {
            host = m_fallback;
            hostPort = m_port;
        }
        if (!host.empty()) {
            char letters[8];
            StsVisibilityFormat(letters, visibility);
            const std::string subName = host + ";" + letters;
            AddRef();  // the sub-address's, given back by OnAddressReleased
            IStsAddress* sub = StsAddressCreateService(this, subName.c_str(), hostPort,
                                                       m_logName.c_str(), nullptr, text.c_str());
            sub->AddRef();
            {
                CLockGuard guard(m_listLock);
                m_hostMonitor = sub;
            }
            // A Cancel that came meanwhile found no sub-address to cancel.
            if (Cancelled())
                CancelHost();
            return;
        }
        {
            CLockGuard guard(m_listLock);
            m_filterList = nodes;
            m_haveList = true;
        }
        DeliverFiltered();
    }

    IStsAddressNotify* m_notify;
    std::string m_name;
    u32 m_port;
    u32 m_visibility;
    std::string m_logName;
    std::string m_fallback;
    u32 m_refCount = 1;
    u32 m_cancelled = 0;
    IStsMonitorReg* m_monitor = nullptr;
    IStsAddress* m_hostMonitor = nullptr;
    u32 m_cancelId = 0;
    bool m_srvPending = false;
    std::vector<NetAddress> m_result;
    CCritSect m_listLock;
    std::vector<StsNodeAddress> m_filterList;
    bool m_haveList = false;
};

}  // namespace

IStsAddress* StsAddressCreateService(IStsAddressNotify* notify, const char* name, u32 defaultPort,
                                     const char* logName, const char* fallbackHost,
                                     const char* service) {
    ASSERT(notify && name);
    std::string full = name;
    std::string base = full;
    u32 visibility = STS_VIS_ALL;
    const size_t semi = full.find(';');
    StsNodeAddress node;
    // A node address may carry ";" itself; a literal keeps its whole text.
    const bool literal = CAddress::ParseLiteral(full, defaultPort, &node);
    if (!literal && semi != std::string::npos) {
        base = full.substr(0, semi);
        StsVisibilityParse(&visibility, full.c_str() + semi + 1, STS_VIS_ALL);
    }
    EKind kind;
    std::string lookup = base;
    if (literal || CAddress::ParseLiteral(base, defaultPort, &node)) {
        kind = KIND_LITERAL;
    } else if (base[0] == '@') {
        kind = KIND_CONFIGURED;
    } else {
        kind = KIND_HOST;
        char serviceName[256];
        StsAddressServiceName(serviceName, sizeof(serviceName), base.c_str(), service);
        lookup = serviceName;
    }
    CAddress* address =
        new CAddress(notify, kind, kind == KIND_LITERAL && literal ? full : lookup, defaultPort,
                     visibility, logName, fallbackHost);
    // The client's modes go through the platform lookup with the name as it stands.
    address->m_srv = kind == KIND_HOST && lookup[0] == '_' && StsAppWithConfig();
    address->Register();
    if (kind != KIND_CONFIGURED)
        address->Start(0);
    return address;
}

IStsAddress* StsAddressCreate(IStsAddressNotify* notify, const char* name, u32 defaultPort,
                              const char* logName, const char* fallbackHost) {
    return StsAddressCreateService(notify, name, defaultPort, logName, fallbackHost, nullptr);
}

void StsAddressCancelAll() {
    std::vector<CAddress*> live;
    {
        CLockGuard guard(s_listLock);
        live = s_live;
        for (CAddress* address : live)
            address->AddRef();
    }
    for (CAddress* address : live) {
        address->Cancel();
        address->Release();
    }
}

bool StsAddressAnyLeft() {
    CLockGuard guard(s_listLock);
    return !s_live.empty();
}
