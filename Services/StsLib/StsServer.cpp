// Services/StsLib/StsServer.cpp
// [Tables]      the network and server tables
// [Network]     "Network.ini": datacenters and address ranges
// [Servers]     "StServer.ini": rights, systems and their products
// [Resolve]     own addresses, local ranges, rights and localities
// [Fingerprint] StsServerHash
// [Queries]     visibility letters, StsServerFind, address filtering, setting lookup
#include "Services/StsLib/StsServer.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/HashKey.h"
#include "Core/Platform/Lock.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Time.h"
#include "Services/Config/Config.h"
#include "Services/StsLib/StsAddress.h"
#include "Services/StsLib/StsLibPrivate.h"
#include "Services/StsLib/StsMain.h"
#include "Services/StsLib/StsMonitor.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// [Tables] ------------------------------------------------------------------------------------
namespace {

using WString = std::u16string;

constexpr u32 LOCAL_DATACENTER_ID = 63;
constexpr u32 RIGHTS_SERVER = 2;

struct SDatacenter {
    WString name;
    u32 id;
    bool local;
};

struct SRange {
    NetAddress low;
    NetAddress high;
    u32 datacenter;  // index into the datacenters
    WString network;
    u32 line;
    bool local;
    u32 rights;
};

struct SNetworkTable {
    std::vector<SDatacenter> datacenters;
    std::vector<SRange> ranges;
    NetAddress chosenLocal{};
};

struct SRight {
    u32 level;
    WString datacenter;
    WString network;
};

struct SRecord {
    std::vector<u32> ports;
    u32 appIndex = 0;
    WString configName;
    u32 visibility = STS_VIS_ALL;
    WString host;
    std::vector<NetAddress> addresses;
    WString systemType;
    u32 stackIndex = 1;
    bool hasDatacenter = false;
    WString datacenter;
    u32 datacenterId = 0;
    WString network;
    u32 locality = STS_LOCALITY_REMOTE;
    u32 line = 0;
};

struct SProduct {
    WString name;
    std::vector<SRecord> records;
};

struct SServerTable {
    std::vector<SRight> rights;
    std::vector<NetAddress> own;
    bool anyAddress = false;
    std::vector<SProduct> products;
};

CLock s_lock;
std::shared_ptr<SNetworkTable> s_network;
std::shared_ptr<SServerTable> s_servers;
u32 s_changeSeconds;
TArray<NetAddress>* s_machineOverride;

bool EqualI(const WString& a, const WString& b) {
    return StrCmpI(a.c_str(), b.c_str()) == 0;
}

bool IsLoopbackOrLinkLocal(const NetAddress& addr) {
    const EAddressType type = AddressGetType(addr);
    return type == ADDRESS_TYPE_LOOPBACK || type == ADDRESS_TYPE_LINK_LOCAL;
}

void MachineAddresses(TArray<NetAddress>* list) {
    if (s_machineOverride) {
        *list = *s_machineOverride;
        return;
    }
    AddressGetLocalList(list);
}

bool AddressInRange(const NetAddress& addr, const SRange& range) {
    return AddressCompare(range.low, addr) <= 0 && AddressCompare(addr, range.high) <= 0;
}

// The bucket of a range: its /24 network (IPv6: its own prefix).
NetAddress Bucket(const NetAddress& addr) {
    NetAddress net;
    AddressGetNetwork(&net, addr);
    AddressSetPort(0, &net);
    return net;
}

const wchar* Arg(const CConfigVar* var, u32 index) {
    return ConfigVarGetValue(var, index, u"");
}

// Splits on blanks and tabs.
std::vector<WString> Words(const wchar* text) {
    std::vector<WString> words;
    WString word;
    for (const wchar* p = text;; ++p) {
        if (!*p || *p == ' ' || *p == '\t') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
            if (!*p)
                break;
        } else {
            word += *p;
        }
    }
    return words;
}

// A decimal number of the whole text (digits only); false otherwise.
bool ParseDecimal(const WString& text, u32* out) {
    if (text.empty() || text.size() > 10)
        return false;
    u64 value = 0;
    for (wchar c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + u32(c - '0');
    }
    if (value > 0xFFFFFFFFull)
        return false;
    *out = u32(value);
    return true;
}

bool ParseVisibilityName(const wchar* text, u32* out) {
    static const struct {
        const wchar* name;
        u32 mask;
    } s_names[] = {{u"All", STS_VIS_ALL},
                   {u"Datacenter", STS_VIS_DATACENTER},
                   {u"Machine", STS_VIS_MACHINE},
                   {u"Stack", STS_VIS_STACK}};
    for (const auto& entry : s_names) {
        if (StrCmpI(entry.name, text) == 0) {
            *out = entry.mask;
            return true;
        }
    }
    return false;
}

bool ParseRightsName(const wchar* text, u32* out) {
    static const struct {
        const wchar* name;
        u32 level;
    } s_names[] = {{u"None", 0}, {u"Basic", 1}, {u"Server", 2}};
    for (const auto& entry : s_names) {
        if (StrCmpI(entry.name, text) == 0) {
            *out = entry.level;
            return true;
        }
    }
    return false;
}

// [Network] -----------------------------------------------------------------------------------
void AddRange(SNetworkTable* table, const NetAddress& low, const NetAddress& high, u32 center,
              const wchar* network, u32 line) {
    const NetAddress bucket = Bucket(low);
    for (const SRange& other : table->ranges) {
        if (AddressCompare(Bucket(other.low), bucket) != 0)
            continue;
        if (AddressCompare(low, other.high) <= 0 && AddressCompare(other.low, high) <= 0) {
            LogWrite(LOG_ERROR, "StsServer: address range on line {%d} overlaps range on line {%d}",
                     i32(line), i32(other.line));
            return;
        }
    }
    SRange range;
    range.low = low;
    range.high = high;
    range.datacenter = center;
    WString net(network);
    range.network = net.substr(0, 31);
    range.line = line;
    range.local = false;
    range.rights = 0;
    table->ranges.push_back(range);
}

// One range specification ("*", "N", "N-M"): false ends the line.
bool ParseSpec(const WString& spec, u32* low, u32* high, bool* empty) {
    *empty = spec.empty();
    if (*empty)
        return false;
    if (spec == u"*") {
        *low = 0;
        *high = 255;
        return true;
    }
    size_t i = 0;
    auto number = [&](u32* out) {
        const size_t start = i;
        u32 value = 0;
        while (i < spec.size() && spec[i] >= '0' && spec[i] <= '9' && i - start < 4)
            value = value * 10 + u32(spec[i++] - '0');
        *out = value;
        return i > start;
    };
    if (!number(low))
        return false;
    while (i < spec.size() && spec[i] == ' ')
        ++i;
    if (i < spec.size() && spec[i] == '-') {
        ++i;
        while (i < spec.size() && spec[i] == ' ')
            ++i;
        if (!number(high))
            return false;
    } else {
        *high = *low;
    }
    if (i != spec.size())
        return false;
    return *low <= *high && *high <= 255;
}

void ParseAddrLine(SNetworkTable* table, const CConfigVar* var, u32 line) {
    const wchar* centerName = Arg(var, 0);
    u32 center = ~0u;
    for (u32 i = 0; i < table->datacenters.size(); ++i) {
        if (EqualI(table->datacenters[i].name, centerName))
            center = i;
    }
    if (center == ~0u) {
        LogWrite(LOG_ERROR, "StsServer: invalid center on line %d", i32(line));
        return;
    }
    const wchar* network = Arg(var, 1);
    const WString text = Arg(var, 2);
    if (!text.empty() && text[0] == '[') {
        NetAddress addr;
        if (!AddressFromString(&addr, text.c_str(), 0) || !AddressIsIpv6(addr)) {
            LogWrite(LOG_ERROR, "StsServer: invalid IPv6 address, line %d", i32(line));
            return;
        }
        static const u8 kZero[16] = {};
        if (std::equal(kZero, kZero + 16, AddressGetIpv6Bytes(addr))) {
            LogWrite(LOG_ERROR, "StsServer: invalid IPv6 address, line %d", i32(line));
            return;
        }
        AddRange(table, addr, addr, center, network, line);
        return;
    }
    const size_t dot = text.rfind(u'.');
    NetAddress prefix{};
    if (dot == WString::npos || !AddressFromString(&prefix, (text.substr(0, dot + 1) + u"0").c_str(), 0) ||
        !AddressIsIpv4(prefix)) {
        LogWrite(LOG_ERROR, "StsServer: invalid address, line %d", i32(line));
        return;
    }
    if (IsLoopbackOrLinkLocal(prefix)) {
        LogWrite(LOG_ERROR, "StServer:: invalid address (loopback), line %d", i32(line));
        return;
    }
    const u32 base = AddressGetIpv4(prefix) & 0xFFFFFF00u;
    WString spec = text.substr(dot + 1);
    for (u32 argument = 3;; ++argument) {
        u32 low = 0, high = 0;
        bool empty = false;
        if (!ParseSpec(spec, &low, &high, &empty)) {
            if (!empty)
                LogWrite(LOG_ERROR, "StsServer: invalid range '%S', line %d", spec.c_str(),
                         i32(line));
            return;
        }
        if (high) {
            // "0" and "0-0" add nothing; otherwise the range is N..M.
            NetAddress lo, hi;
            AddressSetIpv4(base | low, 0, &lo);
            AddressSetIpv4(base | high, 0, &hi);
            AddRange(table, lo, hi, center, network, line);
        }
        spec = Arg(var, argument);
    }
}

std::shared_ptr<SNetworkTable> ParseNetwork(const CConfig* config) {
    auto table = std::make_shared<SNetworkTable>();
    table->datacenters.push_back({u"<Local>", LOCAL_DATACENTER_ID, true});
    u32 line = 0;
    for (const CConfigVar* var = ConfigFindVar(config, u"Datacenters", u"center", &line); var;
         var = ConfigNextVar(var, &line)) {
        const WString name = Arg(var, 0);
        if (name.empty() || name.size() > 31) {
            LogWrite(LOG_ERROR, "StsServer: invalid datacenter name, line {%u}", line);
            continue;
        }
        u32 id = 0;
        if (!ParseDecimal(Arg(var, 1), &id) || id < 1 || id > 63) {
            LogWrite(LOG_ERROR, "StsServer: invalid datacenter id, line {%u}", line);
            continue;
        }
        bool duplicate = false;
        for (const SDatacenter& dc : table->datacenters) {
            if (EqualI(dc.name, name)) {
                LogWrite(LOG_ERROR, "StsServer: duplicate datacenter name, line {%u}", line);
                duplicate = true;
                break;
            }
            if (dc.id == id) {
                LogWrite(LOG_ERROR, "StsServer: duplicate datacenter id, line {%u}", line);
                duplicate = true;
                break;
            }
        }
        if (!duplicate)
            table->datacenters.push_back({name, id, false});
    }
    for (const CConfigVar* var = ConfigFindVar(config, u"Addresses", u"Addr", &line); var;
         var = ConfigNextVar(var, &line))
        ParseAddrLine(table.get(), var, line);

    TArray<NetAddress> machine;
    MachineAddresses(&machine);
    u32 bestLine = ~0u;
    for (const NetAddress& addr : machine) {
        for (const SRange& range : table->ranges) {
            if (AddressInRange(addr, range) && range.line < bestLine) {
                bestLine = range.line;
                table->chosenLocal = addr;
            }
        }
    }
    if (bestLine == ~0u && machine.Count())
        table->chosenLocal = machine[0];
    return table;
}

// [Servers] -----------------------------------------------------------------------------------
bool IsMachineAddress(const NetAddress& addr, const TArray<NetAddress>& machine) {
    for (const NetAddress& m : machine) {
        if (AddressEqual(m, addr))
            return true;
    }
    return false;
}

void ReadServers(SServerTable* table, const CConfig* config, const WString& type,
                 const std::vector<NetAddress>* addresses, const WString* host, u32 stackIndex,
                 u32 visibility) {
    const WString section = u"Systems." + type;
    wchar product[96];
    const CConfigKey* key = ConfigFirstKey(config, section.c_str(), 96, product);
    if (!key) {
        LogWrite(LOG_ERROR, "StsServer: no servers defined for system type, %S", type.c_str());
        return;
    }
    for (; key; key = ConfigNextKey(key, 96, product)) {
        u32 line = 0;
        for (const CConfigVar* var = ConfigKeyFirstVar(key, &line); var;
             var = ConfigNextVar(var, &line)) {
            SRecord record;
            bool bad = false;
            for (const WString& word : Words(Arg(var, 0))) {
                u32 port = 0;
                if (!ParseDecimal(word, &port) || port >= 65536) {
                    LogWrite(LOG_ERROR, "StsServer: invalid port number on line %d", i32(line));
                    bad = true;
                    break;
                }
                record.ports.push_back(port);
            }
            if (bad)
                continue;
            if (record.ports.empty()) {
                LogWrite(LOG_ERROR, "StsServer: missing port number on line %d", i32(line));
                continue;
            }
            record.appIndex = ConfigVarGetNumber(var, 1, 0);
            if (host && record.appIndex) {
                LogWrite(LOG_ERROR,
                         "StsServer: non-zero appIndex for server on 'host' system type, %S, line %u",
                         type.c_str(), line);
                continue;
            }
            record.configName = Arg(var, 2);
            if (record.configName.size() >= 64) {
                LogWrite(LOG_ERROR, "StsServer: config name on line %d was more than %u characters",
                         i32(line), 63u);
                continue;
            }
            record.visibility = visibility;
            const wchar* visName = Arg(var, 3);
            if (visName[0] && !ParseVisibilityName(visName, &record.visibility)) {
                LogWrite(LOG_ERROR, "StsServer: invalid visibility '%S' on line {%d}", visName,
                         i32(line));
                continue;
            }
            if (host) {
                record.host = *host;
                record.locality = STS_LOCALITY_STACK;
            } else {
                record.addresses = *addresses;
            }
            record.systemType = type.substr(0, 31);
            record.stackIndex = stackIndex;
            record.line = line;
            SProduct* target = nullptr;
            for (SProduct& p : table->products) {
                if (EqualI(p.name, product))
                    target = &p;
            }
            if (!target) {
                table->products.push_back({product, {}});
                target = &table->products.back();
            }
            target->records.push_back(std::move(record));
        }
    }
}

int CompareAddressArrays(const std::vector<NetAddress>& a, const std::vector<NetAddress>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (const int c = AddressCompare(a[i], b[i]))
            return c;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

int CompareRecords(const SRecord& a, const SRecord& b) {
    if (const int c = CompareAddressArrays(a.addresses, b.addresses))
        return c;
    if (a.stackIndex != b.stackIndex)
        return a.stackIndex < b.stackIndex ? -1 : 1;
    if (a.appIndex != b.appIndex)
        return a.appIndex < b.appIndex ? -1 : 1;
    return 0;
}

std::shared_ptr<SServerTable> ParseServers(const CConfig* config) {
    auto table = std::make_shared<SServerTable>();
    TArray<NetAddress> machine;
    MachineAddresses(&machine);
    u32 line = 0;
    for (const CConfigVar* var = ConfigFindVar(config, u"Rights", u"Right", &line); var;
         var = ConfigNextVar(var, &line)) {
        SRight right;
        const wchar* rightsName = Arg(var, 0);
        if (!ParseRightsName(rightsName, &right.level)) {
            LogWrite(LOG_ERROR, "StsServer: invalid rights '%S' on line %d", rightsName, i32(line));
            continue;
        }
        right.network = Arg(var, 1);
        if (right.network.empty() || right.network.size() > 31) {
            LogWrite(LOG_ERROR, "StsServer: invalid network, line %d", i32(line));
            continue;
        }
        right.datacenter = Arg(var, 2);
        if (right.datacenter.size() > 31) {
            LogWrite(LOG_ERROR, "StsServer: invalid datacenter, line %d", i32(line));
            continue;
        }
        table->rights.push_back(right);
    }

    bool ownFound = false;
    const u32 ownStack = StsAppStackIndexOrZero();
    for (const CConfigVar* var = ConfigFindVar(config, u"Systems", u"Addr", &line); var;
         var = ConfigNextVar(var, &line)) {
        std::vector<NetAddress> addresses;
        bool any = false;
        bool bad = false;
        for (const WString& word : Words(Arg(var, 0))) {
            if (word == u"*") {
                any = true;
                continue;
            }
            NetAddress addr;
            if (!AddressFromString(&addr, word.c_str(), 0)) {
                bad = true;
                break;
            }
            addresses.push_back(addr);
        }
        if (bad || addresses.empty()) {
            LogWrite(LOG_ERROR, "StsServer: missing or invalid address on line {%d}", i32(line));
            continue;
        }
        const std::vector<WString> types = Words(Arg(var, 1));
        if (types.empty()) {
            LogWrite(LOG_ERROR, "StsServer: missing system type on line {%d}", i32(line));
            continue;
        }
        u32 stack = ConfigVarGetNumber(var, 2, 0);
        if (!stack) {
            stack = 1;
            any = true;
        }
        u32 visibility = STS_VIS_ALL;
        const wchar* visName = Arg(var, 3);
        if (visName[0] && !ParseVisibilityName(visName, &visibility)) {
            LogWrite(LOG_ERROR, "StsServer: invalid visibility '%S' on line {%d}", visName,
                     i32(line));
            continue;
        }
        bool mine = false;
        for (const NetAddress& addr : addresses) {
            if (IsLoopbackOrLinkLocal(addr) || IsMachineAddress(addr, machine))
                mine = true;
        }
        if (mine && stack == ownStack) {
            if (ownFound) {
                LogWrite(LOG_ERROR, "StsServer: duplicate matching system on line {%d}", i32(line));
            } else {
                ownFound = true;
                table->own = addresses;
                table->anyAddress = any;
            }
        }
        for (const WString& type : types)
            ReadServers(table.get(), config, type, &addresses, nullptr, stack, visibility);
    }
    for (const CConfigVar* var = ConfigFindVar(config, u"Systems", u"Host", &line); var;
         var = ConfigNextVar(var, &line)) {
        const WString host = Arg(var, 0);
        if (host.empty() || host.size() > 254) {
            LogWrite(LOG_ERROR, "StsServer: missing or invalid hostname on line {%d}", i32(line));
            continue;
        }
        const std::vector<WString> types = Words(Arg(var, 1));
        if (types.empty()) {
            LogWrite(LOG_ERROR, "StsServer: missing system type on line {%d}", i32(line));
            continue;
        }
        u32 visibility = STS_VIS_ALL;
        const wchar* visName = Arg(var, 2);
        if (visName[0] && !ParseVisibilityName(visName, &visibility)) {
            LogWrite(LOG_ERROR, "StsServer: invalid visibility '%S' on line {%d}", visName,
                     i32(line));
            continue;
        }
        for (const WString& type : types)
            ReadServers(table.get(), config, type, nullptr, &host, 1, visibility);
    }
    for (SProduct& product : table->products) {
        std::stable_sort(product.records.begin(), product.records.end(),
                         [](const SRecord& a, const SRecord& b) { return CompareRecords(a, b) < 0; });
        std::vector<SRecord> unique;
        for (SRecord& record : product.records) {
            if (!unique.empty() && CompareRecords(unique.back(), record) == 0)
                continue;
            unique.push_back(std::move(record));
        }
        product.records = std::move(unique);
    }
    return table;
}

// [Resolve] -----------------------------------------------------------------------------------
// Makes addr a single-address local range, splitting a configured range that holds it.
void MakeOwnRange(SNetworkTable* net, const NetAddress& addrIn) {
    NetAddress addr = addrIn;
    AddressSetPort(0, &addr);
    for (size_t i = 0; i < net->ranges.size(); ++i) {
        SRange range = net->ranges[i];
        if (!AddressInRange(addr, range))
            continue;
        if (AddressCompare(range.low, range.high) == 0) {
            net->ranges[i].local = true;
            net->ranges[i].rights = RIGHTS_SERVER;
            net->datacenters[range.datacenter].local = true;
            return;
        }
        net->ranges.erase(net->ranges.begin() + i);
        if (AddressCompare(range.low, addr) < 0) {
            SRange below = range;
            AddressSubtract(&below.high, addr, 1);
            net->ranges.push_back(below);
        }
        if (AddressCompare(addr, range.high) < 0) {
            SRange above = range;
            AddressAdd(&above.low, addr, 1);
            net->ranges.push_back(above);
        }
        SRange own = range;
        own.low = own.high = addr;
        own.local = true;
        own.rights = RIGHTS_SERVER;
        net->ranges.push_back(own);
        net->datacenters[range.datacenter].local = true;
        return;
    }
    SRange own;
    own.low = own.high = addr;
    own.datacenter = 0;  // "<Local>"
    own.line = 0;
    own.local = true;
    own.rights = RIGHTS_SERVER;
    net->ranges.push_back(own);
}

const SRange* FindRange(const SNetworkTable& net, const NetAddress& addr) {
    NetAddress bare = addr;
    AddressSetPort(0, &bare);
    for (const SRange& range : net.ranges) {
        if (AddressInRange(bare, range))
            return &range;
    }
    return nullptr;
}

void Resolve(SNetworkTable* net, SServerTable* servers) {
    TArray<NetAddress> machine;
    MachineAddresses(&machine);
    for (NetAddress& own : servers->own) {
        if (IsLoopbackOrLinkLocal(own)) {
            const u32 port = AddressGetPort(own);
            own = net->chosenLocal;
            AddressSetPort(port, &own);
        }
    }
    for (SDatacenter& dc : net->datacenters)
        dc.local = dc.id == LOCAL_DATACENTER_ID;
    for (SRange& range : net->ranges)
        range.local = false;
    if (servers->anyAddress) {
        TArray<NetAddress> all = machine;
        TArray<NetAddress> loopback;
        AddressGetLoopbackList(0, &loopback);
        for (const NetAddress& addr : loopback)
            all.Add(addr);
        for (const NetAddress& addr : all)
            MakeOwnRange(net, addr);
    } else {
        for (const NetAddress& addr : servers->own)
            MakeOwnRange(net, addr);
    }
    for (SRange& range : net->ranges) {
        if (range.local)
            continue;
        u32 level = 0;
        for (const SRight& right : servers->rights) {
            if (!right.network.empty() && !EqualI(right.network, range.network))
                continue;
            if (!right.datacenter.empty() &&
                !EqualI(right.datacenter, net->datacenters[range.datacenter].name))
                continue;
            level = std::max(level, right.level);
        }
        range.rights = level;
    }
    const WString product = StsAppProductNameOrEmpty();
    const u32 appIndex = StsAppIndexOrZero();
    const u32 stack = StsAppStackIndexOrZero();
    for (SProduct& p : servers->products) {
        for (SRecord& record : p.records) {
            if (!record.host.empty()) {
                record.locality = STS_LOCALITY_STACK;
                continue;
            }
            for (NetAddress& addr : record.addresses) {
                if (IsLoopbackOrLinkLocal(addr)) {
                    const u32 port = AddressGetPort(addr);
                    addr = net->chosenLocal;
                    AddressSetPort(port, &addr);
                }
            }
            record.hasDatacenter = false;
            const SRange* range = record.addresses.empty() ? nullptr
                                                           : FindRange(*net, record.addresses[0]);
            if (range) {
                record.hasDatacenter = true;
                record.datacenter = net->datacenters[range->datacenter].name;
                record.datacenterId = net->datacenters[range->datacenter].id;
                record.network = range->network;
            } else if (!record.addresses.empty()) {
                char text[ADDRESS_STRING_CHARS];
                AddressToString(record.addresses[0], sizeof(text), text, ADDRESS_FORMAT_ADDRESS);
                LogWrite(LOG_ERROR, "StsServer: server on line {%d} {%s} wasn't specified in %S section",
                         i32(record.line), text, u"Addresses");
            }
            bool ownAddress = false;
            for (const NetAddress& addr : record.addresses) {
                for (const NetAddress& own : servers->own)
                    ownAddress |= AddressEqual(own, addr);
                ownAddress |= IsMachineAddress(addr, machine);
            }
            if (ownAddress && record.stackIndex == stack) {
                record.locality = EqualI(p.name, product) && record.appIndex == appIndex
                                      ? STS_LOCALITY_PROCESS
                                      : STS_LOCALITY_STACK;
            } else if (ownAddress) {
                record.locality = STS_LOCALITY_MACHINE;
            } else if (range && net->datacenters[range->datacenter].local) {
                record.locality = STS_LOCALITY_DATACENTER;
            } else {
                record.locality = STS_LOCALITY_REMOTE;
            }
        }
        std::stable_sort(p.records.begin(), p.records.end(), [](const SRecord& a, const SRecord& b) {
            if (a.locality != b.locality)
                return a.locality < b.locality;
            return CompareAddressArrays(a.addresses, b.addresses) < 0;
        });
    }
}

// The configuration object registered for both files.
class CServerConfig final : public IStsMonitorNotify {
public:
    void OnXml(const XNode*) override {}
    void OnIni(const CConfig* config) override {
        const wchar* name = ConfigGetName(config);
        const bool network = StrCmpI(name, u"Network.ini") == 0;
        std::shared_ptr<SNetworkTable> newNetwork;
        std::shared_ptr<SServerTable> newServers;
        if (network)
            newNetwork = ParseNetwork(config);
        else
            newServers = ParseServers(config);
        s_lock.EnterWrite();
        if (network)
            s_network = newNetwork;
        else
            s_servers = newServers;
        s_changeSeconds = TimeGetSeconds();
        if (s_network && s_servers)
            Resolve(s_network.get(), s_servers.get());
        s_lock.LeaveWrite();
        if (network)
            StsMonitorRefresh(u"StServer.ini");
    }
    void OnRemoved() override {}
};

CServerConfig s_serverConfig;

// [Fingerprint] -------------------------------------------------------------------------------
u32 FeedText(u32 h, const WString& text) {
    std::vector<u8> bytes;
    for (wchar c : text) {
        bytes.push_back(u8(c));
        bytes.push_back(u8(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return HashBytesContinue(h, bytes.data(), u32(bytes.size()));
}

u32 FeedU32(u32 h, u32 value) {
    const u8 bytes[4] = {u8(value), u8(value >> 8), u8(value >> 16), u8(value >> 24)};
    return HashBytesContinue(h, bytes, 4);
}

}  // namespace

void StsServerLoad() {
    StsMonitorAdd(u"Network.ini", &s_serverConfig);
    StsMonitorAdd(u"StServer.ini", &s_serverConfig);
}

void StsServerOwnAddresses(TArray<NetAddress>* list) {
    list->Clear();
    s_lock.EnterRead();
    if (s_servers) {
        for (const NetAddress& addr : s_servers->own)
            list->Add(addr);
    }
    s_lock.LeaveRead();
}

u32 StsServerRights(const NetAddress& addr) {
    s_lock.EnterRead();
    const SRange* range = s_network ? FindRange(*s_network, addr) : nullptr;
    const u32 rights = range ? range->rights : 0;
    s_lock.LeaveRead();
    return rights;
}

u32 StsServerHash() {
    u32 h = HASH_BYTES_SEED;
    s_lock.EnterRead();
    const std::shared_ptr<SServerTable> servers = s_servers;
    s_lock.LeaveRead();
    if (!servers)
        return h;
    std::vector<const SProduct*> products;
    for (const SProduct& p : servers->products)
        products.push_back(&p);
    std::sort(products.begin(), products.end(),
              [](const SProduct* a, const SProduct* b) { return a->name < b->name; });
    for (const SProduct* product : products) {
        h = FeedText(h, product->name);
        std::vector<const SRecord*> records;
        for (const SRecord& r : product->records)
            records.push_back(&r);
        std::stable_sort(records.begin(), records.end(), [](const SRecord* a, const SRecord* b) {
            return CompareRecords(*a, *b) < 0;
        });
        for (const SRecord* r : records) {
            for (const NetAddress& addr : r->addresses)
                h = HashBytesContinue(h, addr.bytes, NET_ADDRESS_BYTES);
            h = FeedU32(h, r->appIndex);
            if (r->hasDatacenter) {
                h = FeedText(h, r->datacenter);
                h = FeedU32(h, r->datacenterId);
                h = FeedText(h, r->network);
            }
            h = FeedText(h, r->configName);
            h = FeedText(h, r->systemType);
        }
    }
    return h;
}

// [Queries] -----------------------------------------------------------------------------------
template <class C>
static bool VisibilityParse(u32* mask, const C* text, u32 defaultMask) {
    u32 result = 0;
    bool ok = true;
    for (const C* p = text; p && *p; ++p) {
        switch (*p) {
        case 'a': result |= STS_VIS_ALL; break;
        case 'd': result |= STS_VIS_DATACENTER; break;
        case 'm': result |= STS_VIS_MACHINE; break;
        case 's':
        case 'c': result |= STS_VIS_STACK; break;
        case 'p': result |= STS_VIS_PROCESS; break;
        case 'x': result |= STS_VIS_EXCLUDE_SELF; break;
        case 'S':
        case 'C': result |= STS_VIS_PREFER_STACK; break;
        case 'M': result |= STS_VIS_PREFER_MACHINE; break;
        case 'D': result |= STS_VIS_PREFER_DATACENTER; break;
        default: ok = false; break;
        }
    }
    *mask = result ? result : defaultMask;
    return ok;
}

bool StsVisibilityParse(u32* mask, const wchar* text, u32 defaultMask) {
    return VisibilityParse(mask, text, defaultMask);
}
bool StsVisibilityParse(u32* mask, const char* text, u32 defaultMask) {
    return VisibilityParse(mask, text, defaultMask);
}

void StsVisibilityFormat(char* text, u32 mask) {
    u32 n = 0;
    static const struct {
        u32 level;
        char letter;
    } s_levels[] = {{STS_VIS_ALL, 'a'},
                    {STS_VIS_DATACENTER, 'd'},
                    {STS_VIS_MACHINE, 'm'},
                    {STS_VIS_STACK, 's'},
                    {STS_VIS_PROCESS, 'p'}};
    for (const auto& level : s_levels) {
        if ((mask & level.level) == level.level) {
            text[n++] = level.letter;
            break;
        }
    }
    if (mask & STS_VIS_EXCLUDE_SELF)
        text[n++] = 'x';
    if (mask & STS_VIS_PREFER_STACK)
        text[n++] = 'S';
    if (mask & STS_VIS_PREFER_MACHINE)
        text[n++] = 'M';
    if (mask & STS_VIS_PREFER_DATACENTER)
        text[n++] = 'D';
    text[n] = 0;
}

void StsVisibilityExpand(u32* levels, u32 mask) {
    const u32 high = mask & STS_VIS_HIGH_MASK;
    u32 n = 0;
    if (mask & STS_VIS_PREFER_STACK)
        levels[n++] = STS_VIS_STACK | high;
    if (mask & STS_VIS_PREFER_MACHINE)
        levels[n++] = STS_VIS_MACHINE | high;
    if (mask & STS_VIS_PREFER_DATACENTER)
        levels[n++] = STS_VIS_DATACENTER | high;
    u32 last = mask;
    if (mask & STS_VIS_PREFER_DATACENTER)
        last |= STS_VIS_ALL;
    else if (mask & STS_VIS_PREFER_MACHINE)
        last |= STS_VIS_DATACENTER;
    else if (mask & STS_VIS_PREFER_STACK)
        last |= STS_VIS_MACHINE;
    levels[n++] = last;
    levels[n] = 0;
}

namespace {

// Records of the name's products seen from here; under the read lock.
void FindLocked(std::vector<const SRecord*>* found, std::vector<const SProduct*>* owners,
                const wchar* name, u32 visibility, const wchar* logTag, u32 appIndex,
                u32 requiredVisibility, bool onlyFirstLevel) {
    WString product, configName;
    bool withConfig = false;
    if (name) {
        const WString text(name);
        const size_t dot = text.find(u'.');
        product = text.substr(0, dot);
        if (dot != WString::npos) {
            configName = text.substr(dot + 1);
            withConfig = true;
        }
    }
    u32 own = StsAppVisibility();
    if (!own)
        own = STS_VIS_PROCESS;
    u32 levels[5];
    StsVisibilityExpand(levels, visibility);
    bool foundLater = false;
    for (u32 li = 0; levels[li]; ++li) {
        if (onlyFirstLevel && li)
            break;
        const u32 level = levels[li];
        if (s_servers) {
            for (const SProduct& p : s_servers->products) {
                if (name && !EqualI(p.name, product))
                    continue;
                for (const SRecord& r : p.records) {
                    if (!r.hasDatacenter && r.host.empty())
                        continue;
                    if ((r.locality & r.visibility) == 0 || (r.locality & own) == 0)
                        continue;
                    if ((r.visibility & requiredVisibility) != requiredVisibility)
                        continue;
                    if (withConfig && !EqualI(r.configName, configName))
                        continue;
                    if (appIndex && r.appIndex != appIndex)
                        continue;
                    if ((r.locality & level) == 0)
                        continue;
                    if ((level & STS_VIS_EXCLUDE_SELF) && r.locality == STS_LOCALITY_PROCESS)
                        continue;
                    found->push_back(&r);
                    owners->push_back(&p);
                }
            }
        }
        if (!found->empty()) {
            foundLater = li > 0;
            break;
        }
    }
    if (logTag) {
        if (found->empty())
            LogWrite(LOG_ERROR, "{%S}: %s (%S)", logTag, "no servers found in config file",
                     name ? name : u"");
        else if (foundLater)
            LogWrite(LOG_ERROR, "{%S}: %s (%S)", logTag,
                     "no local servers found in config file; using remote servers",
                     name ? name : u"");
    }
}

void ToInfo(StsServerInfo* info, const SProduct& p, const SRecord& r) {
    *info = StsServerInfo{};
    StrWideToUtf8(info->product, p.name.c_str(), sizeof(info->product));
    info->appIndex = r.appIndex;
    StrWideToUtf8(info->configName, r.configName.c_str(), sizeof(info->configName));
    info->visibility = r.visibility;
    StrWideToUtf8(info->hostName, r.host.c_str(), sizeof(info->hostName));
    if (!r.addresses.empty())
        info->address = r.addresses[0];
    if (!r.ports.empty())
        AddressSetPort(r.ports[0], &info->address);
    StrWideToUtf8(info->systemType, r.systemType.c_str(), sizeof(info->systemType));
    info->stackIndex = r.stackIndex;
    info->line = r.line;
}

// The own record's datacenter and network names (empty without one).
void OwnPlace(WString* datacenter, WString* network) {
    datacenter->clear();
    network->clear();
    const WString product = StsAppProductNameOrEmpty();
    if (product.empty())
        return;
    std::vector<const SRecord*> found;
    std::vector<const SProduct*> owners;
    s_lock.EnterRead();
    FindLocked(&found, &owners, product.c_str(), STS_VIS_PROCESS, nullptr, StsAppIndexOrZero(), 0,
               false);
    if (!found.empty()) {
        *datacenter = found[0]->datacenter;
        *network = found[0]->network;
    }
    s_lock.LeaveRead();
}

}  // namespace

void StsServerQuery(TArray<StsServerInfo>* infos, const wchar* name, u32 visibility,
                    const wchar* logTag, u32 appIndex, u32 requiredVisibility) {
    std::vector<const SRecord*> found;
    std::vector<const SProduct*> owners;
    s_lock.EnterRead();
    FindLocked(&found, &owners, name, visibility, logTag, appIndex, requiredVisibility,
               infos->Count() != 0);
    for (size_t i = 0; i < found.size(); ++i) {
        StsServerInfo info;
        ToInfo(&info, *owners[i], *found[i]);
        infos->Add(info);
    }
    s_lock.LeaveRead();
}

void StsServerFilterAddresses(TArray<StsNodeAddress>* addresses, u32 visibility) {
    TArray<NetAddress> own;
    StsServerOwnAddresses(&own);
    s_lock.EnterRead();
    const std::shared_ptr<SNetworkTable> net = s_network;
    auto locality = [&](const StsNodeAddress& node) -> u32 {
        if (!net)
            return STS_LOCALITY_REMOTE;
        const SRange* range = FindRange(*net, node.address);
        if (!range)
            return STS_LOCALITY_REMOTE;
        if (range->local)
            return STS_LOCALITY_STACK;
        return net->datacenters[range->datacenter].local ? STS_LOCALITY_DATACENTER
                                                         : STS_LOCALITY_REMOTE;
    };
    // A server of this process's product seen as the process itself.
    bool selfKnown = false;
    if (s_servers) {
        const WString product = StsAppProductNameOrEmpty();
        for (const SProduct& p : s_servers->products) {
            if (!EqualI(p.name, product))
                continue;
            for (const SRecord& r : p.records)
                selfKnown |= r.locality == STS_LOCALITY_PROCESS;
        }
    }
    s_lock.LeaveRead();
    u32 levels[5];
    StsVisibilityExpand(levels, visibility);
    for (u32 li = 0; levels[li]; ++li) {
        const u32 level = levels[li];
        TArray<StsNodeAddress> moved;
        for (const StsNodeAddress& node : *addresses) {
            if ((locality(node) & level) == 0)
                continue;
            if ((level & STS_VIS_EXCLUDE_SELF) && selfKnown &&
                node.nodeIndex == StsAppNodeIndex() && node.appIndex == StsAppIndexOrZero())
                continue;
            moved.Add(node);
        }
        if (moved.Count()) {
            *addresses = std::move(moved);
            return;
        }
    }
    addresses->Clear();
}

const CConfigVar* StsConfigFind(const CConfig* config, const wchar* product, const wchar* key,
                                u32* line) {
    if (!config || !key)
        return nullptr;
    WString datacenter, network;
    OwnPlace(&datacenter, &network);
    const u32 appIndex = StsAppIndexOrZero();
    const wchar* productText = product ? product : u"";
    static const wchar* const s_keyForms[] = {u"%s.Override%.0s.%u", u"%s.%s.%u", u"%s.Override",
                                              u"%s.%s", u"%s"};
    static const wchar* const s_sectionForms[] = {u"Network.%s.%s", u"Network.%s",
                                                  u"Network.*%.0s.%s", u"Network.*"};
    for (const wchar* keyForm : s_keyForms) {
        wchar keyName[256];
        StrPrintf(keyName, 256, keyForm, key, productText, appIndex);
        for (const wchar* sectionForm : s_sectionForms) {
            wchar section[256];
            StrPrintf(section, 256, sectionForm, datacenter.c_str(), network.c_str());
            if (const CConfigVar* var = ConfigFindVar(config, section, keyName, line))
                return var;
        }
    }
    return nullptr;
}

const wchar* StsConfigGetString(const CConfig* config, const wchar* product, const wchar* key,
                                u32 argument, const wchar* defaultText) {
    const CConfigVar* var = StsConfigFind(config, product, key, nullptr);
    return var ? ConfigVarGetValue(var, argument, defaultText) : defaultText;
}

u32 StsConfigGetInt(const CConfig* config, const wchar* product, const wchar* key, u32 argument,
                    u32 defaultValue) {
    const CConfigVar* var = StsConfigFind(config, product, key, nullptr);
    return var ? ConfigVarGetNumber(var, argument, defaultValue) : defaultValue;
}

// ---- Library internals ----------------------------------------------------------------------
void StsServerReset() {
    s_lock.EnterWrite();
    s_network.reset();
    s_servers.reset();
    s_lock.LeaveWrite();
}

void StsServerSetMachineAddresses(TArray<NetAddress>* addresses) {
    s_machineOverride = addresses;
}

IStsMonitorNotify* StsServerConfigNotify() {
    return &s_serverConfig;
}
