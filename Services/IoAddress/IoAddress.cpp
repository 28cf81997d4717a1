// Services/IoAddress/IoAddress.cpp
// Pending lookups sit in a table keyed by their procedure, under one lock. A lookup is entered and
// started under that lock, so its completion (which takes the lock to leave the table) always
// finds its handle recorded.
#include "Services/IoAddress/IoAddress.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Collections/Hash.h"
#include "Core/Collections/HashKey.h"
#include "Core/Platform/AddrLookup.h"
#include "Core/Platform/Sync.h"

#include <new>

namespace {

class CLookupRequest final : public IAddressLookupNotify {
public:
    CLookupRequest(IoAddressProc proc, void* param) : m_proc(proc), m_param(param) {}
    void OnAddressLookup(const wchar* name, u32 count, const NetAddress* addresses) override;

    bool operator==(IoAddressProc proc) const { return m_proc == proc; }

    THashLink<CLookupRequest> m_hashLink;
    IoAddressProc m_proc;
    void* m_param;
    u32 m_handle = 0;
};

u32 ProcHash(IoAddressProc proc) {
    const unsigned_ptr value = reinterpret_cast<unsigned_ptr>(proc);
    return HashBytes(&value, sizeof(value));
}

struct LookupModule {
    CCritSect lock;
    THash<CLookupRequest, IoAddressProc> pending{LIST_LINK_OFFSET(CLookupRequest, m_hashLink), 0};
};

// Never torn down: a completion may still arrive while statics are destroyed.
alignas(LookupModule) u8 s_moduleStorage[sizeof(LookupModule)];

LookupModule& M() {
    static LookupModule* s_module = new (s_moduleStorage) LookupModule;
    return *s_module;
}

void CLookupRequest::OnAddressLookup(const wchar* name, u32 count, const NetAddress* addresses) {
    LookupModule& m = M();
    m.lock.Enter();
    m.pending.Remove(this);
    m.lock.Leave();
    m_proc(m_param, name, count, addresses);
    delete this;
}

}  // namespace

void IoAddressLookup(u32* handle, IoAddressProc proc, const wchar* host, u32 port, void* param) {
    ASSERT_TEXT(proc, "proc");
    ASSERT_TEXT(host, "host");
    if (!proc || !host)
        return;
    NetAddress numeric;
    if (AddressFromString(&numeric, host, port)) {
        proc(param, host, 1, &numeric);
        return;
    }
    CLookupRequest* request = new CLookupRequest(proc, param);
    LookupModule& m = M();
    m.lock.Enter();
    m.pending.Add(request, ProcHash(proc));
    u32 id = 0;
    AddressLookupStart(&id, host, port, request);
    request->m_handle = id;
    if (handle)
        *handle = id;
    m.lock.Leave();
}

void IoAddressCancel(IoAddressProc proc, u32 handle) {
    LookupModule& m = M();
    TArray<u32> handles;
    m.lock.Enter();
    for (CLookupRequest* r = m.pending.Find(ProcHash(proc), proc); r; r = m.pending.FindNext(r, proc)) {
        if (!handle || r->m_handle == handle)
            handles.Add(r->m_handle);
    }
    // Completions come on a pool thread and wait for the lock to leave the table.
    for (u32 id : handles)
        AddressLookupCancel(id);
    m.lock.Leave();
}

void IoAddressFormat(const NetAddress* address, wchar* buffer, u32 chars, u32 format) {
    ASSERT_TEXT(address && buffer && chars, "address && buffer && chars");
    if (!address || !buffer || !chars)
        return;
    switch (format) {
    case ADDRESS_FORMAT_ADDRESS:
    case ADDRESS_FORMAT_ADDRESS_PORT:
        AddressToString(*address, chars, buffer, format);
        return;
    default:
        ASSERT_UNREACHABLE_SWITCH(format);
        buffer[0] = 0;
        return;
    }
}

namespace {

bool IsDigit(wchar ch) {
    return ch >= u'0' && ch <= u'9';
}

// A decimal number of 1 to maxDigits digits at *p not above maxValue; *p moves past it.
bool ReadDecimal(const wchar** p, u32 maxDigits, u32 maxValue, u32* value) {
    u32 digits = 0;
    u32 v = 0;
    while (IsDigit(**p)) {
        if (++digits > maxDigits)
            return false;
        v = v * 10 + u32(**p - u'0');
        ++*p;
    }
    if (!digits || v > maxValue)
        return false;
    *value = v;
    return true;
}

// Nothing, or ":" and a port; the text must end there.
bool ReadPort(const wchar* p, u32 defaultPort, u32* port) {
    *port = defaultPort;
    if (*p == u':') {
        ++p;
        if (!ReadDecimal(&p, 5, 0xFFFF, port))
            return false;
    }
    return !*p && *port <= 0xFFFF;
}

}  // namespace

bool IoAddressParse(NetAddress* out, const wchar* text, u32 defaultPort) {
    ASSERT_TEXT(out, "out");
    if (!out)
        return false;
    *out = NetAddress{};
    if (!text)
        return false;
    u32 port = 0;
    if (text[0] == u'[') {
        const wchar* close = StrChr(text, u']');
        if (!close || close == text + 1 || !ReadPort(close + 1, defaultPort, &port))
            return false;
        // The bracketed address alone, which the address parser reads.
        wchar bracketed[ADDRESS_STRING_CHARS];
        const u32 length = u32(close - text) + 1;
        if (length >= ADDRESS_STRING_CHARS)
            return false;
        StrCopy(bracketed, text, length + 1);
        if (!AddressFromString(out, bracketed, port) || !AddressIsIpv6(*out)) {
            *out = NetAddress{};
            return false;
        }
        return true;
    }
    const wchar* p = text;
    u32 address = 0;
    for (u32 part = 0; part < 4; ++part) {
        if (part && *p++ != u'.')
            return false;
        u32 value = 0;
        if (!ReadDecimal(&p, 3, 255, &value))
            return false;
        address = address << 8 | value;
    }
    if (!ReadPort(p, defaultPort, &port))
        return false;
    AddressSetIpv4(address, port, out);
    return true;
}
