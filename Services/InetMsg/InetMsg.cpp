// Services/InetMsg/InetMsg.cpp
// The message object: creation and the process-wide pool, headers, values and parameters,
// start-line building, body access, and the summary text. The parser is InetMsgParse.cpp.
#include "Services/InetMsg/InetMsg.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Sync.h"
#include "Services/ChunkedBuffer/ChunkedBuffer.h"
#include "Services/InetMsg/InetMsgOut.h"
#include "Services/InetMsg/InetUrl.h"

#include <new>

namespace {

const char s_empty[1] = {0};
constexpr u32 SUMMARY_MIN_BYTES = 200;
constexpr u32 ADDRESS_BYTES = 200;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool NameEquals(const char* stored, u32 storedLength, const char* name, u32 length) {
    return storedLength == length && !StrCmpI(stored, name, length);
}

u32 Measure(const char* text, u32 length) {
    if (!text)
        return 0;
    if (length == STR_ALL)
        return StrLen(text);
    return length;
}

}  // namespace

// ---- Creation ---------------------------------------------------------------------------------

CInetMsg::CInetMsg(void* poolMemory, u32 poolBytes, u32 growth)
    : m_pool(poolMemory, poolBytes, growth) {}

CInetMsg::~CInetMsg() = default;

CInetMsg* CInetMsg::Create(u32 room, u32 growth) {
    const u64 poolBytes = u64(XParser::DocumentBytes()) + room;
    const u64 bytes = sizeof(CInetMsg) + poolBytes;
    ASSERT(bytes < MAX_ALLOC);
    u8* memory = static_cast<u8*>(MemAlloc(u32(bytes)));
    return new (memory) CInetMsg(memory + sizeof(CInetMsg), u32(poolBytes), growth);
}

void CInetMsg::operator delete(void* p) {
    MemFree(p);
}

CInetMsg* CreateInetMsg(u32 room, u32 growth) {
    return CInetMsg::Create(room, growth);
}

char* CInetMsg::PoolCopy(const void* text, u32 length) {
    char* copy = static_cast<char*>(m_pool.Allocate(length + 1, 0, 1));
    MemCopy(copy, text, length);
    copy[length] = 0;
    return copy;
}

void CInetMsg::Reset() {
    m_headers = nullptr;
    m_lastHeader = nullptr;
    m_pool.Clear();
    m_heap.Clear();
    m_segments.Shrink(0);
    m_protocol = nullptr;
    m_minor = m_major = 0;
    m_method = nullptr;
    m_pathText = nullptr;
    m_query = m_fragment = nullptr;
    m_status = 0;
    m_reason = nullptr;
    m_txnId = m_timeout = m_replyNumber = m_txnFlags = 0;
    m_reply = m_replyR = false;
    m_error = nullptr;
    m_state = INET_PARSE_LINE;
    m_failed = false;
    m_bodyReceived = m_headBytes = m_total = 0;
    m_headInPlace = false;
    m_rawMessage = m_rawHead = nullptr;
    m_xmlRoot = nullptr;
    m_xmlParsed = m_bodyPrepared = m_bodyWritable = false;
    m_bodyLength = 0;
    m_bodyText = nullptr;
    m_contentLength = 0;
    m_lengthSeen = false;
    m_body = m_bodyBuffer = m_rawBody = nullptr;
    m_received = false;
}

// ---- The pool ---------------------------------------------------------------------------------

class CInetMsgPool {
public:
    ~CInetMsgPool() { Release(); }

    void AddRef() { AtomicIncrement(&m_refCount); }

    void Release() {
        ASSERT_TEXT(__atomic_load_n(&m_refCount, __ATOMIC_SEQ_CST), "m_refCount.count");
        if (!__atomic_load_n(&m_refCount, __ATOMIC_SEQ_CST))
            return;
        if (AtomicDecrement(&m_refCount))
            return;
        m_lock.Enter();
        CInetMsg* list = m_head;
        m_head = m_tail = nullptr;
        m_lock.Leave();
        while (list) {
            CInetMsg* next = list->m_poolNext;
            delete list;
            list = next;
        }
    }

    CInetMsg* Pop() {
        m_lock.Enter();
        CInetMsg* msg = m_head;
        if (msg) {
            m_head = msg->m_poolNext;
            if (!m_head)
                m_tail = nullptr;
            msg->m_poolNext = nullptr;
        }
        m_lock.Leave();
        return msg;
    }

    void Push(CInetMsg* msg) {
        msg->m_poolNext = nullptr;
        m_lock.Enter();
        if (m_tail)
            m_tail->m_poolNext = msg;
        else
            m_head = msg;
        m_tail = msg;
        m_lock.Leave();
    }

private:
    u32 m_refCount = 1;  // the process's own, dropped at exit
    CCritSect m_lock;
    CInetMsg* m_head = nullptr;
    CInetMsg* m_tail = nullptr;
};

namespace {

CInetMsgPool& Pool() {
    static CInetMsgPool s_pool;
    return s_pool;
}

}  // namespace

CInetMsg* InetMsgAcquire() {
    CInetMsgPool& pool = Pool();
    pool.AddRef();
    if (CInetMsg* msg = pool.Pop()) {
        msg->Reset();
        return msg;
    }
    return CInetMsg::Create(INET_MSG_ROOM, INET_MSG_GROWTH);
}

void InetMsgRelease(CInetMsg* msg) {
    ASSERT(msg);
    if (!msg)
        return;
    CInetMsgPool& pool = Pool();
    pool.Push(msg);
    pool.Release();
}

CInetMsgHolder::~CInetMsgHolder() {
    if (m_msg)
        InetMsgRelease(m_msg);
}

CInetMsg* CInetMsgHolder::Get() {
    if (!m_msg)
        m_msg = InetMsgAcquire();
    return m_msg;
}

// ---- Start line -------------------------------------------------------------------------------

const char* CInetMsg::GetSegment(u32 index) const {
    return index < m_segments.Count() ? m_segments[index].text : nullptr;
}

u32 CInetMsg::GetSegmentLength(u32 index) const {
    return index < m_segments.Count() ? m_segments[index].length : 0;
}

const char* CInetMsg::GetSegment0() const {
    const char* s = GetSegment(0);
    return s ? s : s_empty;
}

const char* CInetMsg::GetSegment1() const {
    const char* s = GetSegment(1);
    return s ? s : s_empty;
}

const char* CInetMsg::GetExtension(const char* defaultValue) const {
    if (!m_segments.Count())
        return defaultValue;
    const SSegment& last = m_segments.Top();
    const char* dot = StrChr(last.text, '.', last.length);
    return dot ? dot : defaultValue;
}

const char* CInetMsg::GetPath() {
    if (m_pathText)
        return m_pathText;
    TArray<char> text;
    if (!m_segments.Count())
        text.Add('/');
    for (const SSegment& segment : m_segments) {
        text.Add('/');
        for (u32 i = 0; i < segment.length; ++i) {
            const u8 c = u8(segment.text[i]);
            if (g_inetUrlClass[c] & INET_URL_PCHAR) {
                text.Add(char(c));
            } else {
                text.Add('%');
                text.Add(StrHexDigit(c >> 4));
                text.Add(StrHexDigit(c));
            }
        }
    }
    if (m_query)
        text.Add(m_query, StrLen(m_query));
    if (m_fragment)
        text.Add(m_fragment, StrLen(m_fragment));
    m_pathText = PoolCopy(text.Ptr(), text.Count());
    return m_pathText;
}

bool CInetMsg::IsHttp() const {
    return m_protocol && !StrCmp(m_protocol, "HTTP/", 5);
}

void CInetMsg::ClearRaw() {
    m_rawMessage = nullptr;
    m_rawHead = nullptr;
}

void CInetMsg::SetRequest(const char* name, const char* service) {
    if (!name)
        name = s_empty;
    if (!service)
        service = s_empty;
    while (m_segments.Count() < 2)
        m_segments.Add(SSegment{s_empty, 0});
    const u32 serviceLength = StrLen(service);
    const u32 nameLength = StrLen(name);
    m_segments[0] = SSegment{PoolCopy(service, serviceLength), serviceLength};
    m_segments[1] = SSegment{PoolCopy(name, nameLength), nameLength};
    if (!m_method)
        m_method = "P";
    if (!m_query)
        m_query = s_empty;
    if (!m_fragment)
        m_fragment = s_empty;
    m_status = 0;
    m_reason = nullptr;
    m_pathText = nullptr;
    ClearRaw();
}

void CInetMsg::SetStatus(u32 code, const char* reason) {
    m_method = nullptr;
    m_segments.Shrink(0);
    m_query = nullptr;
    m_fragment = nullptr;
    m_pathText = nullptr;
    m_status = code;
    if (!reason)
        reason = InetStatusReason(code);
    m_reason = PoolCopy(reason, StrLen(reason));
    ClearRaw();
}

void CInetMsg::SetTxnId(u32 id) {
    m_txnId = id;
    ClearRaw();
}

// ---- Headers ----------------------------------------------------------------------------------

InetHeader* CInetMsg::FindStored(const char* storedName, u32 length) const {
    for (InetHeader* h = m_headers; h; h = h->m_next) {
        if (NameEquals(h->m_name, h->m_nameLength, storedName, length))
            return h;
    }
    return nullptr;
}

InetHeader* CInetMsg::FindByDef(const InetHeaderDef* def, const char* name, u32 length) const {
    if (def->code)
        return FindStored(&def->code, 1);
    return FindStored(name, length);
}

InetHeader* CInetMsg::FindHeader(const char* name, u32 length) const {
    if (!name)
        return nullptr;
    length = Measure(name, length);
    return FindByDef(InetHeaderDefFind(name, length), name, length);
}

InetHeader* CInetMsg::FindHeader(char code) const {
    return FindByDef(InetHeaderDefFromCode(code), &code, 1);
}

InetValue* CInetMsg::FirstValue(const char* name, u32 length) const {
    InetHeader* h = FindHeader(name, length);
    return h ? h->m_first : nullptr;
}

InetValue* CInetMsg::FirstValue(char code) const {
    InetHeader* h = FindHeader(code);
    return h ? h->m_first : nullptr;
}

InetHeader* CInetMsg::NewHeader(const char* storedName, u32 length) {
    auto* h = static_cast<InetHeader*>(m_pool.Allocate(sizeof(InetHeader), 1, alignof(InetHeader)));
    h->m_name = PoolCopy(storedName, length);
    h->m_nameLength = length;
    h->m_prev = m_lastHeader;
    if (m_lastHeader)
        m_lastHeader->m_next = h;
    else
        m_headers = h;
    m_lastHeader = h;
    return h;
}

InetValue* CInetMsg::AppendValue(InetHeader* header, const u8* text, u32 length) {
    auto* v = static_cast<InetValue*>(m_pool.Allocate(sizeof(InetValue), 1, alignof(InetValue)));
    v->m_text = PoolCopy(text, length);
    v->m_length = length;
    v->m_prev = header->m_last;
    if (header->m_last)
        header->m_last->m_next = v;
    else
        header->m_first = v;
    header->m_last = v;
    header->m_joined = nullptr;
    return v;
}

void CInetMsg::UnlinkHeader(InetHeader* header) {
    if (header->m_prev)
        header->m_prev->m_next = header->m_next;
    else
        m_headers = header->m_next;
    if (header->m_next)
        header->m_next->m_prev = header->m_prev;
    else
        m_lastHeader = header->m_prev;
    header->m_next = header->m_prev = nullptr;
}

InetValue* CInetMsg::AddHeader(const char* name, const char* value, u32 nameLength,
                               u32 valueLength) {
    ASSERT(name);
    if (!name)
        return nullptr;
    nameLength = Measure(name, nameLength);
    valueLength = Measure(value, valueLength);
    const InetHeaderDef* def = InetHeaderDefFind(name, nameLength);
    InetHeader* header = FindByDef(def, name, nameLength);
    if (header && header->m_first) {
        ASSERT_TEXT(def->type == TYP_MULTI, "def.type == TYP_MULTI");
        if (def->type != TYP_MULTI)
            return nullptr;
    }
    if (!header) {
        header = def->code ? NewHeader(&def->code, 1) : NewHeader(name, nameLength);
    }
    ClearRaw();
    return AppendValue(header, reinterpret_cast<const u8*>(value ? value : s_empty), valueLength);
}

InetValue* CInetMsg::AddHeader(char code, const char* value, u32 valueLength) {
    return AddHeader(&code, value, 1, valueLength);
}

void CInetMsg::RemoveAllHeaders() {
    m_headers = m_lastHeader = nullptr;
    ClearRaw();
}

bool CInetMsg::RemoveHeader(const char* name, u32 length) {
    InetHeader* h = FindHeader(name, length);
    if (!h)
        return false;
    UnlinkHeader(h);
    ClearRaw();
    return true;
}

bool CInetMsg::RemoveHeader(char code) {
    return RemoveHeader(&code, 1);
}

bool CInetMsg::RemoveValueOf(InetHeader* header, InetValue* value) {
    if (!header || !value)
        return false;
    InetValue* v = header->m_first;
    while (v && v != value)
        v = v->m_next;
    if (!v)
        return false;
    if (v->m_prev)
        v->m_prev->m_next = v->m_next;
    else
        header->m_first = v->m_next;
    if (v->m_next)
        v->m_next->m_prev = v->m_prev;
    else
        header->m_last = v->m_prev;
    v->m_next = v->m_prev = nullptr;
    header->m_joined = nullptr;
    if (!header->m_first)
        UnlinkHeader(header);
    ClearRaw();
    return true;
}

bool CInetMsg::RemoveValue(const char* name, InetValue* value, u32 length) {
    return RemoveValueOf(FindHeader(name, length), value);
}

bool CInetMsg::RemoveValue(char code, InetValue* value) {
    return RemoveValueOf(FindHeader(code), value);
}

const char* CInetMsg::JoinValues(InetHeader* header) {
    if (!header)
        return nullptr;
    if (header->m_joined)
        return header->m_joined;
    u8 memory[512];
    CChunkedBuffer text(sizeof(memory), memory, 0);
    for (InetValue* v = header->m_first; v; v = v->m_next) {
        if (v != header->m_first)
            text.PutByte(',');
        InetWriteQuoted(&text, v->m_text, v->m_length, ",");
    }
    header->m_joined = PoolCopy(text.Flatten(), text.Bytes());
    return header->m_joined;
}

// ---- Parameters -------------------------------------------------------------------------------

namespace {

// A quoted string starting at s[p] == '"', unescaped into out; false when it does not end.
// *cursor moves past the closing quote.
bool Unquote(const char* s, u32 n, u32* cursor, TArray<char>* out) {
    u32 p = *cursor + 1;
    out->Shrink(0);
    while (p < n && s[p] != '"') {
        if (s[p] == '\\' && p + 1 < n) {
            out->Add(s[p + 1]);
            p += 2;
        } else {
            out->Add(s[p]);
            ++p;
        }
    }
    if (p >= n)
        return false;
    *cursor = p + 1;
    return true;
}

u32 TrimEnd(const char* s, u32 begin, u32 end) {
    while (end > begin && IsBlank(s[end - 1]))
        --end;
    return end;
}

}  // namespace

void CInetMsg::ParseParams(InetValue* value) {
    value->m_paramsParsed = true;
    const char* s = value->m_text;
    const u32 n = value->m_length;
    auto newParam = [&](const char* name, u32 nameLength, const char* text, u32 textLength,
                        bool hasValue) {
        auto* param =
            static_cast<InetParam*>(m_pool.Allocate(sizeof(InetParam), 1, alignof(InetParam)));
        param->m_name = name ? PoolCopy(name, nameLength) : nullptr;
        param->m_nameLength = name ? nameLength : 0;
        param->m_value = hasValue ? PoolCopy(text, textLength) : nullptr;
        param->m_valueLength = hasValue ? textLength : 0;
        return param;
    };

    TArray<char> unquoted;
    u32 p = 0;
    while (p < n && IsBlank(s[p]))
        ++p;
    InetParam* first = nullptr;
    bool more = false;
    if (p < n && s[p] == '"') {
        u32 q = p;
        if (Unquote(s, n, &q, &unquoted)) {
            first = newParam(nullptr, 0, unquoted.Ptr(), unquoted.Count(), true);
            p = q;
            more = p < n && s[p] == ';';
        } else {
            // An unterminated quote: the value stands as it is, without parameters.
            first = newParam(nullptr, 0, s + p, TrimEnd(s, p, n) - p, true);
            p = n;
        }
    } else {
        u32 q = p;
        while (q < n && s[q] != ';') {
            if (s[q] == '"') {
                ++q;
                while (q < n && s[q] != '"')
                    q += (s[q] == '\\') ? 2 : 1;
                if (q < n)
                    ++q;
            } else {
                ++q;
            }
        }
        if (q > n)
            q = n;
        first = newParam(nullptr, 0, s + p, TrimEnd(s, p, q) - p, true);
        p = q;
        more = p < n;
    }
    value->m_params = first;
    InetParam* last = first;

    while (more) {
        while (p < n && (s[p] == ';' || IsBlank(s[p])))
            ++p;
        if (p >= n)
            break;
        const u32 nameStart = p;
        while (p < n && s[p] != '=' && s[p] != ';')
            ++p;
        const u32 nameEnd = TrimEnd(s, nameStart, p);
        InetParam* param;
        if (p < n && s[p] == '=') {
            ++p;
            while (p < n && IsBlank(s[p]))
                ++p;
            if (p < n && s[p] == '"') {
                if (!Unquote(s, n, &p, &unquoted))
                    break;  // an unterminated quote ends the parameters; this one is dropped
                param = newParam(s + nameStart, nameEnd - nameStart, unquoted.Ptr(),
                                 unquoted.Count(), true);
                while (p < n && IsBlank(s[p]))
                    ++p;
            } else {
                const u32 valueStart = p;
                while (p < n && s[p] != ';')
                    ++p;
                param = newParam(s + nameStart, nameEnd - nameStart, s + valueStart,
                                 TrimEnd(s, valueStart, p) - valueStart, true);
            }
        } else {
            param = newParam(s + nameStart, nameEnd - nameStart, nullptr, 0, false);
        }
        last->m_next = param;
        last = param;
    }
}

const InetParam* CInetMsg::GetParam(InetValue* value, const char* name) {
    if (!value)
        return nullptr;
    if (!value->m_paramsParsed)
        ParseParams(value);
    const InetParam* param = value->m_params;
    if (!name)
        return param;
    const u32 length = StrLen(name);
    for (param = param ? param->m_next : nullptr; param; param = param->m_next) {
        if (NameEquals(param->m_name, param->m_nameLength, name, length))
            return param;
    }
    return nullptr;
}

const char* CInetMsg::GetParamValue(InetValue* value, const char* name) {
    const InetParam* param = GetParam(value, name);
    return param ? param->m_value : nullptr;
}

i32 CInetMsg::GetParamInt(InetValue* value, const char* name, i32 defaultValue) {
    const char* text = GetParamValue(value, name);
    if (!text || !*text)
        return defaultValue;
    return StrToInt(text, nullptr, 0);
}

// ---- Body -------------------------------------------------------------------------------------

void CInetMsg::PrepareBody() {
    if (m_bodyPrepared)
        return;
    m_bodyPrepared = true;
    m_bodyLength = m_contentLength;
    m_bodyText = m_body ? reinterpret_cast<char*>(m_body) : const_cast<char*>(s_empty);
    m_rawMessage = nullptr;
    m_rawBody = nullptr;
    m_received = false;
    m_xmlRoot = nullptr;
    m_xmlParsed = false;
}

const char* CInetMsg::GetBodyText() {
    PrepareBody();
    if (m_xmlRoot || m_error)
        return nullptr;
    return m_bodyText;
}

u32 CInetMsg::GetBodyLength() {
    PrepareBody();
    return m_bodyLength;
}

void CInetMsg::SetBody(const void* data, u32 length) {
    ASSERT(data || !length);
    m_body = static_cast<u8*>(const_cast<void*>(data));
    m_contentLength = data ? length : 0;
    m_bodyPrepared = true;
    m_bodyWritable = false;
    m_bodyLength = m_contentLength;
    m_bodyText = data ? static_cast<char*>(const_cast<void*>(data)) : const_cast<char*>(s_empty);
    m_rawMessage = nullptr;
    m_rawBody = nullptr;
    m_received = false;
    m_xmlRoot = nullptr;
    m_xmlParsed = false;
}

XNode* CInetMsg::NewXmlRoot(const char* name) {
    PrepareBody();
    m_xmlRoot = m_pool.CreateRoot(name);
    m_xmlParsed = true;
    return m_xmlRoot;
}

XNode* CInetMsg::GetXml() {
    PrepareBody();
    if (m_xmlParsed || m_xmlRoot)
        return m_xmlRoot;
    m_xmlParsed = true;
    const u32 length = m_bodyLength;
    if (m_error || !length || m_bodyText[length - 1] != '\n')
        return nullptr;
    // A body given by SetBody may be read-only: parse a copy of it.
    char* text = m_bodyWritable ? m_bodyText : PoolCopy(m_bodyText, length);
    text[length - 1] = 0;
    m_xmlRoot = m_pool.ParseNoReset(text);
    if (!m_xmlRoot) {
        char line[INET_ERROR_PREFIX_BYTES];
        const char* pos = m_pool.GetErrorPos();
        const u32 offset = pos ? u32(pos - text + 1) : 0;
        const int n = StrPrintf(line, arrsize(line), "Error (char %u): %s", offset,
                                m_pool.GetErrorMessage());
        m_error = PoolCopy(line, u32(n));
    }
    return m_xmlRoot;
}

// ---- Further operations -----------------------------------------------------------------------

bool IsXmlBody(CInetMsg* msg, bool defaultValue) {
    if (!msg)
        return defaultValue;
    if (InetValue* type = msg->FirstValue(INET_CONTENT_TYPE)) {
        const InetParam* bare = msg->GetParam(type, nullptr);
        return bare && IsXmlType(bare->Value(), bare->ValueLength());
    }
    const char* extension = msg->GetExtension(nullptr);
    if (extension)
        return !StrCmpI(extension, ".xml");
    return defaultValue;
}

void FormatSummary(TArray<char>* out, CInetMsg* msg) {
    ASSERT(out && msg);
    if (!out || !msg)
        return;
    out->Shrink(0);
    out->Reserve(SUMMARY_MIN_BYTES);
    char address[ADDRESS_BYTES];
    const u32 n = FormatTxnAddress(address, arrsize(address), msg->GetSegment1(),
                                   msg->GetSegment0(), msg->GetTxnId(), msg->IsReply(),
                                   msg->IsReplyR(), msg->GetReplyNumber());
    out->Add(address, n);
    out->Add(" -", 2);
    for (InetHeader* h = msg->FirstHeader(); h; h = h->Next()) {
        out->Add(" [", 2);
        out->Add(h->Name(), h->NameLength());
        for (InetValue* v = h->FirstValue(); v; v = v->Next()) {
            out->Add(' ');
            out->Add(v->Text(), v->Length());
        }
        out->Add(']');
    }
    out->Add(char(0));
}
