// Services/StsLib/StsSrv.cpp
// DNS service records (SRV) through the C library's resolver, for host names of the service form
// ("_login._tcp.<host>") in the configured modes. Blocking: called on a Compute-pool thread.
// Answers are outside bytes: a malformed one gives no records and a log line, never an assertion.
#include "Core/Basics/Str.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Sync.h"
#include "Services/StsLib/StsLibPrivate.h"

#include <algorithm>

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

namespace {

CCritSect s_serverLock;
bool s_serverSet;
NetAddress s_server;

constexpr u32 kAnswerBytes = 8192;
constexpr u32 kMaxTargets = 16;

// The name's IPv4 addresses from the additional records of the answer.
void AddressesFor(const std::vector<StsSrvAddress>& additional, const std::string& name,
                  std::vector<u32>* out) {
    for (const StsSrvAddress& a : additional) {
        if (StrCmpI(a.name.c_str(), name.c_str()) == 0)
            out->push_back(a.ipv4);
    }
}

bool OpenResolver(res_state state) {
    memset(state, 0, sizeof(*state));
    if (res_ninit(state) != 0)
        return false;
    CLockGuard guard(s_serverLock);
    if (s_serverSet) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(u16(AddressGetPort(s_server)));
        addr.sin_addr.s_addr = htonl(AddressGetIpv4(s_server));
        state->nsaddr_list[0] = addr;
        state->nscount = 1;
        state->retry = 2;
        state->retrans = 2;
    }
    return true;
}

// One query; the answer's length, or -1 (no such name, no answer, or no server). The resolver
// gives the whole answer's length even when only the buffer's part of it was stored: the rest
// must not be read, so the stored part is what is parsed (and a cut answer fails to parse).
int Query(res_state state, const char* name, int type, u8* answer) {
    const int length = res_nquery(state, name, ns_c_in, type, answer, int(kAnswerBytes));
    return length > int(kAnswerBytes) ? int(kAnswerBytes) : length;
}

}  // namespace

bool StsSrvParseAnswer(const u8* message, u32 bytes, std::vector<StsSrvRecord>* records,
                       std::vector<StsSrvAddress>* additional) {
    records->clear();
    if (additional)
        additional->clear();
    ns_msg handle;
    if (!message || bytes > 0xFFFF || ns_initparse(message, int(bytes), &handle) != 0)
        return false;
    for (const ns_sect section : {ns_s_an, ns_s_ar}) {
        const int count = ns_msg_count(handle, section);
        for (int i = 0; i < count; ++i) {
            ns_rr rr;
            if (ns_parserr(&handle, section, i, &rr) != 0)
                return false;
            if (ns_rr_class(rr) != ns_c_in)
                continue;
            const u8* const data = ns_rr_rdata(rr);
            const u32 length = ns_rr_rdlen(rr);
            if (section == ns_s_an && ns_rr_type(rr) == ns_t_srv) {
                if (length < 7)
                    return false;
                StsSrvRecord record;
                record.priority = u16(data[0] << 8 | data[1]);
                record.weight = u16(data[2] << 8 | data[3]);
                record.port = u16(data[4] << 8 | data[5]);
                char target[NS_MAXDNAME];
                const int used = dn_expand(ns_msg_base(handle), ns_msg_end(handle), data + 6,
                                           target, sizeof(target));
                if (used < 0 || u32(used) + 6 > length)
                    return false;
                record.target = target;
                // "." is the record that says the service is not offered.
                if (!record.target.empty())
                    records->push_back(record);
            } else if (additional && ns_rr_type(rr) == ns_t_a) {
                if (length != 4)
                    return false;
                additional->push_back({ns_rr_name(rr),
                                       u32(data[0]) << 24 | u32(data[1]) << 16 |
                                           u32(data[2]) << 8 | data[3]});
            }
        }
    }
    // Lowest priority first; within one, heavier first (a fixed order: the socket manager
    // shuffles where it rotates).
    std::stable_sort(records->begin(), records->end(),
                     [](const StsSrvRecord& a, const StsSrvRecord& b) {
                         if (a.priority != b.priority)
                             return a.priority < b.priority;
                         return a.weight > b.weight;
                     });
    return true;
}

u32 StsSrvResolve(const char* name, std::vector<NetAddress>* out) {
    out->clear();
    struct __res_state state;
    if (!OpenResolver(&state)) {
        LogWrite(LOG_ERROR, "StsAddress: no resolver for %s", name);
        return STS_SRV_ERROR_NO_RESOLVER;
    }
    std::vector<u8> answer(kAnswerBytes);
    const int length = Query(&state, name, ns_t_srv, answer.data());
    std::vector<StsSrvRecord> records;
    std::vector<StsSrvAddress> additional;
    if (length < 0) {
        res_nclose(&state);
        return STS_SRV_ERROR_NOT_FOUND;
    }
    if (!StsSrvParseAnswer(answer.data(), u32(length), &records, &additional)) {
        res_nclose(&state);
        LogWrite(LOG_ERROR, "StsAddress: bad service answer for %s", name);
        return STS_SRV_ERROR_BAD_ANSWER;
    }
    if (records.size() > kMaxTargets)
        records.resize(kMaxTargets);
    for (const StsSrvRecord& record : records) {
        std::vector<u32> ipv4;
        AddressesFor(additional, record.target, &ipv4);
        if (ipv4.empty()) {
            // The target's own A records, from the same resolver.
            std::vector<u8> more(kAnswerBytes);
            const int got = Query(&state, record.target.c_str(), ns_t_a, more.data());
            std::vector<StsSrvRecord> none;
            std::vector<StsSrvAddress> found;
            // Every A record of this answer is the target's, under its name or an alias.
            if (got >= 0 && StsSrvParseAnswer(more.data(), u32(got), &none, &found)) {
                for (const StsSrvAddress& a : found)
                    ipv4.push_back(a.ipv4);
            }
        }
        for (const u32 ip : ipv4) {
            NetAddress addr;
            AddressSetIpv4(ip, record.port, &addr);
            out->push_back(addr);
        }
    }
    res_nclose(&state);
    return out->empty() ? u32(STS_SRV_ERROR_NOT_FOUND) : 0u;
}

void StsSrvSetServer(const NetAddress* server) {
    CLockGuard guard(s_serverLock);
    s_serverSet = server != nullptr;
    if (server)
        s_server = *server;
}
