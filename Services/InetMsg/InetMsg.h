// Services/InetMsg/InetMsg.h
// CInetMsg: one internet message in memory, a request or a reply of HTTP/1.1 or STS/1.0, with its
// start line, headers, transaction fields and body. It is filled by the parser (Feed and the
// whole-buffer parses) from received bytes, or field by field (SetRequest, SetStatus, AddHeader,
// SetBody, NewXmlRoot); CInetMsgOut (InetMsgOut.h) serialises any message.
//
// - Memory: every text and node of a message lives in the message's own pool (an XML reader's
//   pool, which is also the document of the XML body) and goes at once with Reset. Pointers
//   returned by a message stay valid until its next Reset, Release or destruction.
// - Bytes given to Feed are used in place: a message that arrives in one piece keeps pointers
//   into them (head and body), and folded header lines are rewritten there (their CR LF becomes
//   two spaces). The caller owns those bytes, keeps them valid and unchanged while the message
//   is used, and lets them be written.
// - Received bytes never assert: a parse error makes Feed return false with GetError giving
//   "InetMsg {char <offset>}: parsing error, line <check>, last char of {<snippet>}". A failed
//   message must be Reset (or released) before it is used again. Misuse by the program (a second
//   value on a single-valued header, whole-buffer parses of bad data) asserts.
// - Threads: one thread at a time per message; InetMsgAcquire and InetMsgRelease may be called
//   from any thread.
#pragma once

#include "Core/Basics/Str.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Services/InetMsg/InetHeader.h"
#include "Services/Xml/XParser.h"

class CInetMsg;
class CInetMsgOut;

constexpr u32 INET_MSG_ROOM = 4096;           // pool room of a pooled message
constexpr u32 INET_MSG_GROWTH = 16384;        // pool growth of a pooled message
constexpr u32 INET_HEAD_LIMIT = 32768;        // a head reaching this without its end fails
constexpr u32 INET_FEED_BODY_LIMIT = 65536;   // largest body Feed takes
constexpr u32 INET_WHOLE_BODY_LIMIT = 67108864;  // largest body of the whole-buffer parses
constexpr u32 INET_ERROR_PREFIX_BYTES = 200;  // the formatted part of an error text

// Transaction flags.
constexpr u32 INET_TXN_TO_PROXY = 0x01;

// Parse states.
enum EInetParseState : u32 {
    INET_PARSE_LINE = 0,        // inside a head line
    INET_PARSE_CR = 1,          // after a CR in the head
    INET_PARSE_LINE_START = 2,  // at the start of a head line
    INET_PARSE_BLANK_CR = 3,    // after the blank line's CR
    INET_PARSE_HEAD_DONE = 4,   // head parsed, body not started
    INET_PARSE_BODY = 5,        // taking body bytes
    INET_PARSE_COMPLETE = 6,
};

// A parameter of a header value; the first of a value has no name and holds the bare value.
class InetParam {
public:
    const char* Name() const { return m_name; }  // null for the first
    u32 NameLength() const { return m_nameLength; }
    const char* Value() const { return m_value; }  // null when the parameter has no "="
    u32 ValueLength() const { return m_valueLength; }
    const InetParam* Next() const { return m_next; }

private:
    friend class CInetMsg;
    InetParam* m_next;
    const char* m_name;
    u32 m_nameLength;
    const char* m_value;
    u32 m_valueLength;
};

class InetValue {
public:
    const char* Text() const { return m_text; }
    u32 Length() const { return m_length; }
    InetValue* Next() const { return m_next; }
    InetValue* Prev() const { return m_prev; }

private:
    friend class CInetMsg;
    InetValue* m_next;
    InetValue* m_prev;
    char* m_text;
    u32 m_length;
    bool m_paramsParsed;
    InetParam* m_params;
};

// A header is stored under its compact code when it has one, else under the name it came with.
class InetHeader {
public:
    const char* Name() const { return m_name; }
    u32 NameLength() const { return m_nameLength; }
    InetValue* FirstValue() const { return m_first; }
    InetValue* LastValue() const { return m_last; }
    InetHeader* Next() const { return m_next; }

private:
    friend class CInetMsg;
    InetHeader* m_next;
    InetHeader* m_prev;
    char* m_name;
    u32 m_nameLength;
    InetValue* m_first;
    InetValue* m_last;
    char* m_joined;  // JoinValues cache
};

// A received message as the transport queues it: dataLen bytes holding exactly one message.
struct InetQueuedMsg {
    u8* data;
    u32 dataLen;
};

class CInetMsg {
public:
    // A standalone message with room bytes of pool and later pool blocks of growth bytes; the
    // owner ends it with delete. Pooled messages come from InetMsgAcquire instead.
    static CInetMsg* Create(u32 room, u32 growth);
    static void operator delete(void* p);
    ~CInetMsg();
    CInetMsg(const CInetMsg&) = delete;
    CInetMsg& operator=(const CInetMsg&) = delete;

    // ---- Transaction
    const char* GetSegment0() const;  // "" when absent
    const char* GetSegment1() const;
    // Segment 0 becomes service and segment 1 name (at least two segments afterwards); the
    // method becomes "P" when unset, query and fragment "" when unset; status and reason go.
    void SetRequest(const char* name, const char* service);
    u32 GetTxnId() const { return m_txnId; }
    u32 GetReplyNumber() const { return m_replyNumber; }
    bool IsReplyR() const { return m_replyR; }
    bool IsReply() const { return m_reply; }
    u32 GetTimeout() const { return m_timeout; }
    u32 GetTxnFlags() const { return m_txnFlags; }
    void SetTxnId(u32 id);

    // ---- Body. The first access prepares the body: the received bytes can then no longer be
    // sent on unchanged.
    // The body parsed as XML on the first call (only a body ending with LF, which becomes the
    // terminator); the same root afterwards; null on failure, with GetError set.
    XNode* GetXml();
    // Null when an XML root exists or an error is set.
    const char* GetBodyText();
    u32 GetBodyLength();
    // The body refers to data (no copy), which must outlive the message's use.
    void SetBody(const void* data, u32 length);
    // An empty document in the pool with a root element of that name; the writer serialises it.
    XNode* NewXmlRoot(const char* name);

    // ---- Headers. Names are compared ignoring ASCII case; the full name of a coded header finds
    // it under its code, and a one-letter name is taken as a code.
    InetHeader* FirstHeader() const { return m_headers; }
    InetHeader* FindHeader(const char* name, u32 length = STR_ALL) const;
    InetHeader* FindHeader(char code) const;
    InetValue* FirstValue(const char* name, u32 length = STR_ALL) const;
    InetValue* FirstValue(char code) const;
    // The values joined by ",", list values quoted as the writer quotes them; cached until the
    // header changes.
    const char* JoinValues(InetHeader* header);
    // The parameter of that name (case ignored), or with a null name the first node (the bare
    // value); parsed on first use.
    const InetParam* GetParam(InetValue* value, const char* name);
    const char* GetParamValue(InetValue* value, const char* name);
    // The value in C notation (decimal, 0x hexadecimal, leading-zero octal), or defaultValue when
    // the parameter is missing or has no value.
    i32 GetParamInt(InetValue* value, const char* name, i32 defaultValue);
    // Finds or creates the header and appends a copy of the value; a second value is allowed only
    // on a TYP_MULTI header (asserts "def.type == TYP_MULTI" and adds nothing).
    InetValue* AddHeader(const char* name, const char* value, u32 nameLength = STR_ALL,
                         u32 valueLength = STR_ALL);
    InetValue* AddHeader(char code, const char* value, u32 valueLength = STR_ALL);
    void RemoveAllHeaders();
    bool RemoveHeader(const char* name, u32 length = STR_ALL);
    bool RemoveHeader(char code);
    // The header goes with its last value.
    bool RemoveValue(const char* name, InetValue* value, u32 length = STR_ALL);
    bool RemoveValue(char code, InetValue* value);

    // ---- Parsing
    // Empties the headers and the pool, frees the accumulation array, zeroes every other field.
    void Reset();
    // Reset, then parses exactly one complete message of the queued bytes (body limit 64 MiB);
    // anything else asserts ("parsed", "complete", "used == qm->dataLen").
    void ParseQueued(const InetQueuedMsg& queued);
    // Reset, then parses a copy of a finished out message's bytes (body limit 64 MiB); asserts
    // "false && \"unable to parse CInetMsgOut\"" when they are not one message.
    void ParseOut(CInetMsgOut* out);
    // Parses further bytes. False on a parse error. Otherwise *complete tells whether the message
    // ended, and *used how many of the bytes belong to it (all of them when it has not ended).
    bool Feed(bool* complete, u32* used, u8* data, u32 length) {
        return Feed(complete, used, data, length, INET_FEED_BODY_LIMIT);
    }
    // The same with another body limit (at most INET_WHOLE_BODY_LIMIT).
    bool Feed(bool* complete, u32* used, u8* data, u32 length, u32 bodyLimit);
    // The head stage of Feed alone: *complete tells whether the head ended.
    bool ParseHead(bool* complete, u32* used, u8* data, u32 length);
    const char* GetError() const { return m_error; }

    // ---- Start line
    const char* GetMethod() const { return m_method; }
    // "/" and the escaped segments joined by "/", then query and fragment as received.
    const char* GetPath();
    const char* GetSegment(u32 index) const;  // null past the end
    u32 GetSegmentLength(u32 index) const;    // decoded segments may hold zero bytes
    u32 GetSegmentCount() const { return m_segments.Count(); }
    // The last segment from its first "." on, or defaultValue.
    const char* GetExtension(const char* defaultValue) const;
    const char* GetQuery() const { return m_query; }
    const char* GetFragment() const { return m_fragment; }
    u32 GetStatus() const { return m_status; }
    const char* GetReason() const { return m_reason; }
    // Clears method, target, query and fragment; a null reason takes InetStatusReason.
    void SetStatus(u32 code, const char* reason);
    const char* GetProtocol() const { return m_protocol; }
    u32 GetMajor() const { return m_major; }
    u32 GetMinor() const { return m_minor; }
    bool IsHttp() const;
    XParser* GetPool() { return &m_pool; }
    u32 GetContentLength() const { return m_contentLength; }
    // Whether the head declared a body length (GetContentLength is 0 either way without one).
    bool HasContentLength() const { return m_lengthSeen; }
    bool IsComplete() const { return m_state == INET_PARSE_COMPLETE; }

    // A terminated copy in the pool.
    char* PoolCopy(const void* text, u32 length);

private:
    friend class CInetMsgOut;
    friend void InetMsgRelease(CInetMsg* msg);
    friend CInetMsg* InetMsgAcquire();
    friend class CInetMsgPool;
    friend void FormatForLog(TArray<char>* out, CInetMsg* msg, const char* prefix, u32 indent);

    struct SSegment {
        const char* text;
        u32 length;
    };
    // Where the bytes before an offset lie while the head is read: the accumulated part, then
    // the caller's bytes.
    struct SSource {
        const u8* first;
        u32 firstBytes;
        const u8* second;
        u32 secondBytes;
        u8 At(u32 offset) const {
            return offset < firstBytes ? first[offset] : second[offset - firstBytes];
        }
    };

    CInetMsg(void* poolMemory, u32 poolBytes, u32 growth);

    bool Fail(u32 check, u32 offset, const SSource& source);
    bool HeadStage(bool* complete, u32* used, u8* data, u32 length);
    bool ParseHeadText(u8* text, u32 length);
    bool ParseStartLine(const u8* s, u32* cursor, const SSource& source);
    bool ParseVersion(const u8* s, u32* cursor);
    bool ParseHeaderLine(const u8* s, u32* cursor, const SSource& source);
    bool BodyStage(u32* used, u8* data, u32 length);
    void PrepareBody();
    void ClearRaw();
    void ParseParams(InetValue* value);

    InetHeader* FindStored(const char* storedName, u32 length) const;
    InetHeader* FindByDef(const InetHeaderDef* def, const char* name, u32 length) const;
    InetHeader* NewHeader(const char* storedName, u32 length);
    InetValue* AppendValue(InetHeader* header, const u8* text, u32 length);
    void UnlinkHeader(InetHeader* header);
    bool RemoveValueOf(InetHeader* header, InetValue* value);

    CInetMsg* m_poolNext = nullptr;  // the pool's free list

    const char* m_protocol = nullptr;
    u32 m_minor = 0;
    u32 m_major = 0;
    const char* m_method = nullptr;
    char* m_pathText = nullptr;
    TArray<SSegment> m_segments;
    const char* m_query = nullptr;
    const char* m_fragment = nullptr;
    u32 m_status = 0;
    const char* m_reason = nullptr;
    u32 m_txnId = 0;
    u32 m_timeout = 0;
    bool m_reply = false;
    bool m_replyR = false;
    u32 m_replyNumber = 0;
    u32 m_txnFlags = 0;
    XParser m_pool;
    const char* m_error = nullptr;
    u32 m_state = INET_PARSE_LINE;
    bool m_failed = false;
    u32 m_bodyReceived = 0;
    u32 m_headBytes = 0;
    TArray<u8> m_heap{256};  // accumulated head, and the body after it
    bool m_headInPlace = false;
    u32 m_total = 0;
    u8* m_rawMessage = nullptr;
    u8* m_rawHead = nullptr;
    InetHeader* m_headers = nullptr;
    InetHeader* m_lastHeader = nullptr;
    XNode* m_xmlRoot = nullptr;
    bool m_xmlParsed = false;
    bool m_bodyPrepared = false;
    bool m_bodyWritable = false;
    u32 m_bodyLength = 0;
    char* m_bodyText = nullptr;
    u32 m_contentLength = 0;
    bool m_lengthSeen = false;
    u8* m_body = nullptr;
    u8* m_bodyBuffer = nullptr;
    u8* m_rawBody = nullptr;
    bool m_received = false;  // raw body present: the received bytes can be sent on unchanged
};

// Standalone message (see CInetMsg::Create).
CInetMsg* CreateInetMsg(u32 room, u32 growth);

// The process-wide pool: a message taken from it is empty; released messages wait for the next
// taker. Any thread.
CInetMsg* InetMsgAcquire();
void InetMsgRelease(CInetMsg* msg);

// Acquires a message on first use and releases it when it goes.
class CInetMsgHolder {
public:
    CInetMsgHolder() = default;
    ~CInetMsgHolder();
    CInetMsgHolder(const CInetMsgHolder&) = delete;
    CInetMsgHolder& operator=(const CInetMsgHolder&) = delete;
    CInetMsg* Get();
    bool Has() const { return m_msg != nullptr; }

private:
    CInetMsg* m_msg = nullptr;
};

// Content-Type says XML (IsXmlType of its bare value); without one, the last segment's extension
// is ".xml" (case ignored); otherwise defaultValue.
bool IsXmlBody(CInetMsg* msg, bool defaultValue);

// The transaction address, then " -", then " [" name, " " value ... "]" per header; terminated.
void FormatSummary(TArray<char>* out, CInetMsg* msg);
// The message as it would be written, XML bodies re-formatted with indent spaces per level,
// after the prefix and the error text (each with CR LF, and CR LF before the message when
// either came). Terminated.
void FormatForLog(TArray<char>* out, CInetMsg* msg, const char* prefix, u32 indent);
