// Services/InetMsg/InetHeader.cpp
#include "Services/InetMsg/InetHeader.h"

#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Services/TokenTable/TokenTable.h"

namespace {

// ---- Character classes ----------------------------------------------------------------------

constexpr bool IsAlnum(u32 c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

constexpr bool In(u32 c, const char* set) {
    for (; *set; ++set) {
        if (u8(*set) == c)
            return true;
    }
    return false;
}

struct SClassTable {
    u8 v[256];
};

constexpr SClassTable MakeUrlClasses() {
    SClassTable t{};
    for (u32 c = 0; c < 256; ++c) {
        u8 f = 0;
        const bool unreserved = IsAlnum(c) || In(c, "-._~");
        const bool gen = In(c, ":/?#[]@");
        const bool sub = In(c, "!$&'()*+,;=");
        if (unreserved)
            f |= INET_URL_UNRESERVED;
        if (gen)
            f |= INET_URL_GEN_DELIM;
        if (sub)
            f |= INET_URL_SUB_DELIM;
        const bool pchar = unreserved || sub || c == ':' || c == '@';
        if (pchar)
            f |= INET_URL_PCHAR;
        if ((pchar || c == '/' || c == '?') && c != '+')
            f |= INET_URL_FORM;
        t.v[c] = f;
    }
    return t;
}

constexpr SClassTable MakeHeaderClasses() {
    SClassTable t{};
    for (u32 c = 0; c < 256; ++c) {
        u8 f = 0;
        if (IsAlnum(c) || In(c, "!#$%&'*+-.^_`|~"))
            f = INET_HDR_NAME | INET_HDR_VALUE | INET_HDR_PARAM;
        else if (In(c, "()<>@,;:\\\"/[]?={} ") || c >= 0x80)
            f = INET_HDR_VALUE;
        t.v[c] = f;
    }
    return t;
}

constexpr SClassTable s_urlClasses = MakeUrlClasses();
constexpr SClassTable s_headerClasses = MakeHeaderClasses();

// ---- Header records ---------------------------------------------------------------------------

struct SHeaderRow {
    const char* name;
    char code;
    EInetHeaderType type;
};

const SHeaderRow s_coded[] = {
    {"Accept", 'a', TYP_MULTI},
    {"Content-Type", 'c', TYP_SINGLE},
    {"Content-Encoding", 'e', TYP_SINGLE},
    {"From", 'f', TYP_MULTI},
    {"X-From-Game", 'g', TYP_MULTI},
    {"X-From-Rights", 'h', TYP_MULTI},
    {"X-Trace-ID", 'i', TYP_SINGLE},
    {"Content-Length", 'l', TYP_LENGTH},
    {"Stream", 'm', TYP_SINGLE},
    {"Content-Range", 'n', TYP_SINGLE},
    {"X-From-Addr", 'o', TYP_MULTI},
    {"Reply-To", 'p', TYP_SINGLE},
    {"X-Sequence", 'q', TYP_SINGLE},
    {"Refer-To", 'r', TYP_MULTI},
    {"Subject", 's', TYP_TXN},
    {"To", 't', TYP_MULTI},
    {"Via", 'v', TYP_SINGLE},
    {"Server", 'w', TYP_SINGLE},
    {"Transfer-Encoding", 'x', TYP_MULTI},
    {"Timestamp", 'z', TYP_SINGLE},
};
static_assert(arrsize(s_coded) == INET_HEADER_CODED_COUNT);

const SHeaderRow s_uncoded[] = {
    {"Accept-Charset", 0, TYP_MULTI},
    {"Accept-Encoding", 0, TYP_MULTI},
    {"Accept-Language", 0, TYP_MULTI},
    {"Accept-Ranges", 0, TYP_MULTI},
    {"Allow", 0, TYP_MULTI},
    {"Cache-Control", 0, TYP_MULTI},
    {"Connection", 0, TYP_MULTI},
    {"Content-Language", 0, TYP_MULTI},
    {"Expect", 0, TYP_MULTI},
    {"If-Match", 0, TYP_MULTI},
    {"If-None-Match", 0, TYP_MULTI},
    {"Pragma", 0, TYP_MULTI},
    {"Proxy-Authenticate", 0, TYP_MULTI},
    {"Set-Cookie", 0, TYP_MULTI},
    {"TE", 0, TYP_MULTI},
    {"Trailer", 0, TYP_MULTI},
    {"Upgrade", 0, TYP_MULTI},
    {"User-Agent", 0, TYP_MULTI},
    {"Vary", 0, TYP_MULTI},
    {"Warning", 0, TYP_MULTI},
    {"WWW-Authenticate", 0, TYP_MULTI},
    {"X-Forwarded-For", 0, TYP_MULTI},
    {"Age", 0, TYP_SINGLE},
    {"Authorization", 0, TYP_SINGLE},
    {"Content-Disposition", 0, TYP_SINGLE},
    {"Content-Location", 0, TYP_SINGLE},
    {"Content-MD5", 0, TYP_SINGLE},
    {"Cookie", 0, TYP_SINGLE},
    {"Date", 0, TYP_SINGLE},
    {"ETag", 0, TYP_SINGLE},
    {"Expires", 0, TYP_SINGLE},
    {"Host", 0, TYP_SINGLE},
    {"If-Modified-Since", 0, TYP_SINGLE},
    {"If-Range", 0, TYP_SINGLE},
    {"If-Unmodified-Since", 0, TYP_SINGLE},
    {"Last-Modified", 0, TYP_SINGLE},
    {"Location", 0, TYP_SINGLE},
    {"Max-Forwards", 0, TYP_SINGLE},
    {"Proxy-Authorization", 0, TYP_SINGLE},
    {"Range", 0, TYP_SINGLE},
    {"Referer", 0, TYP_SINGLE},
    {"Retry-After", 0, TYP_SINGLE},
};
static_assert(arrsize(s_uncoded) == INET_HEADER_UNCODED_COUNT);

const TokenPair s_reasons[] = {
    {"Continue", 100},
    {"Switching Protocols", 101},
    {"OK", 200},
    {"Created", 201},
    {"Accepted", 202},
    {"Non-Authoritative Information", 203},
    {"No Content", 204},
    {"Reset Content", 205},
    {"Partial Content", 206},
    {"Multiple Choices", 300},
    {"Moved Permanently", 301},
    {"Found", 302},
    {"See Other", 303},
    {"Not Modified", 304},
    {"Use Proxy", 305},
    {"Temporary Redirect", 307},
    {"Permanent Redirect", 308},
    {"Bad Request", 400},
    {"Unauthorized", 401},
    {"Payment Required", 402},
    {"Forbidden", 403},
    {"Not Found", 404},
    {"Method Not Allowed", 405},
    {"Not Acceptable", 406},
    {"Proxy Authentication Required", 407},
    {"Request Timeout", 408},
    {"Conflict", 409},
    {"Gone", 410},
    {"Length Required", 411},
    {"Precondition Failed", 412},
    {"Request Representation Too Large", 413},
    {"URI Too Long", 414},
    {"Unsupported Media Type", 415},
    {"Requested Range Not Satisfiable", 416},
    {"Expectation Failed", 417},
    {"Upgrade Required", 426},
    {"Internal Server Error", 500},
    {"Not Implemented", 501},
    {"Bad Gateway", 502},
    {"Service Unavailable", 503},
    {"Gateway Timeout", 504},
    {"HTTP Version Not Supported", 505},
};
static_assert(arrsize(s_reasons) == 42);

const TokenPair s_classes[] = {
    {"Informational", 100}, {"Successful", 200}, {"Redirection", 300},
    {"Client Error", 400},  {"Server Error", 500},
};

// Built once: the records, their registration by name, and the two status tables.
struct STables {
    InetHeaderDef records[INET_HEADER_CODED_COUNT + INET_HEADER_UNCODED_COUNT];
    const InetHeaderDef* codes[26];
    InetHeaderDef defaultRecord;
    THash<InetHeaderDef, const char*> names;
    CTokenTable reasons;
    CTokenTable classes;

    STables() : names(LIST_LINK_OFFSET(InetHeaderDef, link), 128) {
        defaultRecord.name = nullptr;
        defaultRecord.code = 0;
        defaultRecord.type = TYP_SINGLE;
        for (const InetHeaderDef*& c : codes)
            c = &defaultRecord;
        u32 n = 0;
        for (const SHeaderRow& row : s_coded) {
            InetHeaderDef& r = records[n++];
            r.name = row.name;
            r.code = row.code;
            r.type = row.type;
            codes[row.code - 'a'] = &r;
        }
        for (const SHeaderRow& row : s_uncoded) {
            InetHeaderDef& r = records[n++];
            r.name = row.name;
            r.code = 0;
            r.type = row.type;
        }
        for (InetHeaderDef& r : records)
            names.Add(&r, StrHashI(r.name));
        reasons.Init(arrsize(s_reasons), s_reasons);
        classes.Init(arrsize(s_classes), s_classes);
    }
    ~STables() { names.UnlinkAll(); }
};

const STables& Tables() {
    static const STables s_tables;
    return s_tables;
}

}  // namespace

const u8 g_inetUrlClass[256] = {
#define OV_ROW(i)                                                                             \
    s_urlClasses.v[i], s_urlClasses.v[i + 1], s_urlClasses.v[i + 2], s_urlClasses.v[i + 3], \
        s_urlClasses.v[i + 4], s_urlClasses.v[i + 5], s_urlClasses.v[i + 6], s_urlClasses.v[i + 7]
#define OV_ROWS(i) OV_ROW(i), OV_ROW(i + 8), OV_ROW(i + 16), OV_ROW(i + 24)
    OV_ROWS(0), OV_ROWS(32), OV_ROWS(64), OV_ROWS(96),
    OV_ROWS(128), OV_ROWS(160), OV_ROWS(192), OV_ROWS(224),
#undef OV_ROWS
#undef OV_ROW
};

const u8 g_inetHeaderClass[256] = {
#define OV_ROW(i)                                                                      \
    s_headerClasses.v[i], s_headerClasses.v[i + 1], s_headerClasses.v[i + 2],         \
        s_headerClasses.v[i + 3], s_headerClasses.v[i + 4], s_headerClasses.v[i + 5], \
        s_headerClasses.v[i + 6], s_headerClasses.v[i + 7]
#define OV_ROWS(i) OV_ROW(i), OV_ROW(i + 8), OV_ROW(i + 16), OV_ROW(i + 24)
    OV_ROWS(0), OV_ROWS(32), OV_ROWS(64), OV_ROWS(96),
    OV_ROWS(128), OV_ROWS(160), OV_ROWS(192), OV_ROWS(224),
#undef OV_ROWS
#undef OV_ROW
};

bool InetHeaderDef::operator==(const char* key) const {
    return name && !StrCmpI(name, key);
}

const InetHeaderDef* InetHeaderDefDefault() {
    return &Tables().defaultRecord;
}

const InetHeaderDef* InetHeaderDefFromCode(char code) {
    const STables& t = Tables();
    u8 c = u8(code);
    if (c >= 'A' && c <= 'Z')
        c = u8(c - 'A' + 'a');
    if (c < 'a' || c > 'z')
        return &t.defaultRecord;
    return t.codes[c - 'a'];
}

const InetHeaderDef* InetHeaderDefFind(const char* name, u32 length) {
    const STables& t = Tables();
    if (!name)
        return &t.defaultRecord;
    if (length == STR_ALL)
        length = StrLen(name);
    if (length == 1)
        return InetHeaderDefFromCode(name[0]);
    if (length == 0)
        return &t.defaultRecord;
    // Every known name is far shorter; a longer one cannot match. The name is copied rather than
    // read at name[length], which may lie past the caller's bytes.
    constexpr u32 MAX_NAME = 64;
    if (length >= MAX_NAME)
        return &t.defaultRecord;
    char key[MAX_NAME];
    MemCopy(key, name, length);
    key[length] = 0;
    if (StrLen(key) != length)  // an embedded zero byte: no name can match
        return &t.defaultRecord;
    const char* k = key;
    const InetHeaderDef* found = t.names.Find(StrHashI(key), k);
    return found ? found : &t.defaultRecord;
}

const char* InetStatusReason(u32 code) {
    const STables& t = Tables();
    const char* text = nullptr;
    if (t.reasons.FindName(code, &text) && text)
        return text;
    if (t.classes.FindName(code / 100 * 100, &text) && text)
        return text;
    return "Server Error";
}
