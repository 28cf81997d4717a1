// Services/InetMsg/InetHeader.h
// The tables shared by the internet-message parser and writer: the known header names with their
// value kinds and one-letter compact codes, the reason texts of status codes, and the character
// classes of URL text and header text.
//
// The tables are built on first use (thread-safe) and only read afterwards; any thread may look
// up. Lookups never fail: an unknown header gives the default record (no name, no code,
// single-valued), an unknown status code the reason of its class or "Server Error".
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Hash.h"

// How a header's value is parsed and written.
enum EInetHeaderType : u32 {
    TYP_LENGTH = 0,  // the body length; kept in the message's content length, never as a header
    TYP_TXN = 1,     // the STS transaction header; kept in the message's transaction fields
    TYP_SINGLE = 2,  // one value: the rest of the line
    TYP_MULTI = 3,   // a comma-separated list of values, quoted strings allowed
};

struct InetHeaderDef {
    const char* name;  // canonical spelling; null only for the default record
    char code;         // lower-case compact code, 0 for none
    EInetHeaderType type;
    THashLink<InetHeaderDef> link;

    bool operator==(const char* key) const;  // ASCII case ignored
};

// Compact codes double as header identifiers.
constexpr char INET_ACCEPT = 'a';
constexpr char INET_CONTENT_TYPE = 'c';
constexpr char INET_CONTENT_ENCODING = 'e';
constexpr char INET_FROM = 'f';
constexpr char INET_FROM_GAME = 'g';
constexpr char INET_FROM_RIGHTS = 'h';
constexpr char INET_TRACE_ID = 'i';
constexpr char INET_CONTENT_LENGTH = 'l';
constexpr char INET_STREAM = 'm';
constexpr char INET_CONTENT_RANGE = 'n';
constexpr char INET_FROM_ADDR = 'o';
constexpr char INET_REPLY_TO = 'p';
constexpr char INET_SEQUENCE = 'q';
constexpr char INET_REFER_TO = 'r';
constexpr char INET_SUBJECT = 's';  // the transaction header
constexpr char INET_TO = 't';
constexpr char INET_VIA = 'v';
constexpr char INET_SERVER = 'w';
constexpr char INET_TRANSFER_ENCODING = 'x';
constexpr char INET_TIMESTAMP = 'z';

constexpr u32 INET_HEADER_CODED_COUNT = 20;
constexpr u32 INET_HEADER_UNCODED_COUNT = 42;

// The record of a header name; never null. A length of 1 is a compact code (either letter case);
// other lengths look the name up ignoring ASCII case. name need not be terminated at length;
// STR_ALL (all bits set) measures a terminated name.
const InetHeaderDef* InetHeaderDefFind(const char* name, u32 length);
// The record of a compact code letter (either case); the default record for anything else.
const InetHeaderDef* InetHeaderDefFromCode(char code);
// The record every failed lookup gives.
const InetHeaderDef* InetHeaderDefDefault();

// The exact reason of a known code, else the reason of its class (code / 100 * 100), else
// "Server Error".
const char* InetStatusReason(u32 code);

// URL character classes, indexed by byte value.
enum : u8 {
    INET_URL_UNRESERVED = 0x01,  // letters, digits, - . _ ~
    INET_URL_GEN_DELIM = 0x02,   // : / ? # [ ] @
    INET_URL_SUB_DELIM = 0x04,   // ! $ & ' ( ) * + , ; =
    INET_URL_PCHAR = 0x08,       // unreserved, sub-delims, : and @ (kept as is in a path segment)
    INET_URL_FORM = 0x10,        // PCHAR plus / and ?, without + (kept as is in form-encoded text)
};
extern const u8 g_inetUrlClass[256];

// Header text classes, indexed by byte value.
enum : u8 {
    INET_HDR_NAME = 0x01,   // token characters: header names
    INET_HDR_VALUE = 0x02,  // every byte but the control bytes and DEL: value text
    INET_HDR_PARAM = 0x04,  // token characters: parameter names
};
extern const u8 g_inetHeaderClass[256];
