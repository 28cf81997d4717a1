// Services/InetMsg/InetMsgOut.h
// CInetMsgOut: the writer of one outgoing internet message (HTTP/1.1 or STS/1.0) as bytes ready
// for a socket: a start line, header lines, a blank line and a body. The body is written through
// the XML builder it derives from (or as raw bytes); the head lives in a buffer of its own, so
// header lines can still be added or replaced after the body and after EndHead (the transport
// fills in the transaction header when it sends). An out message can also be made from a
// CInetMsg, forwarding a received message unchanged or converting it.
//
// - Calling order of an STS request: construct, StartRequest, headers, body, EndHead (which
//   declares the body length), then GetBuffers for a gathered send.
// - Misuse by the calling code asserts (start line twice, a value without an open header, a
//   second value on a single-valued header, ...). Text that cannot appear in a header is not an
//   assertion: it is logged ("invalid header text", "unquotable content") and left out or
//   replaced by an empty quoted string, and the message is still written.
// - Bytes(), CopyOut and Flatten are the builder's and cover the body alone; the whole message is
//   TotalBytes, GetBuffers, GetAllBuffers and CopyTo.
// - A message this object was made from must outlive it and stay unchanged while the out
//   message refers to it. One thread at a time; nothing is locked.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Services/ChunkedBuffer/ChunkedBuffer.h"
#include "Services/InetMsg/InetHeader.h"
#include "Services/InetMsg/InetMsg.h"
#include "Services/Xml/XBuilder.h"

// Construction flags.
enum : u32 {
    INET_OUT_NEW_HEAD = 0x01,      // made from a message: take its body only, write a new head
    INET_OUT_HTTP = 0x02,          // HTTP (else STS)
    INET_OUT_HTTP_CHUNKED = 0x04,  // a piece of an HTTP message with chunked transfer coding
    INET_OUT_CHUNK = 0x08,         // a piece of a chunked message (no start line needed)
};

// GetFlags bits.
enum : u32 {
    START_LINE_MARK = 0x01,
    REQUEST_MARK = 0x02,
    HEADER_END_MARK = 0x04,
    COPY_PENDING_MARK = 0x08,  // head and body are still the message's received bytes
    BODY_FROM_MSG_MARK = 0x10,
    HTTP_MARK = 0x20,
    CHUNK_MARK = 0x40,
};

enum EInetHeadState : u32 {
    HEAD_STARTLINE = 0,
    HEAD_HEADER = 1,
    HEAD_FIRST_VALUE = 2,
    HEAD_VALUE = 3,
};

constexpr u32 INET_OUT_HEAD_INLINE = 500;
constexpr u32 INET_OUT_BODY_INLINE = 5000;
constexpr u32 INET_OUT_BODY_CHUNK = 50000;
constexpr u32 INET_OUT_TXN_VALUE_BYTES = 49;

// Appends a list value by the quoting rule: written as it is unless a separator byte appears
// outside quoted sections or a quoted section is left open, then as one quoted string with
// backslashes before quotes and backslashes. A control byte makes it "" (logged).
void InetWriteQuoted(CChunkedBuffer* out, const char* text, u32 length, const char* separators);

class CInetMsgOut : public XBuilder {
public:
    explicit CInetMsgOut(u32 flags);
    // Made from msg, which the caller keeps alive.
    CInetMsgOut(CInetMsg* msg, u32 flags);
    // Made from a received record through a message of its own from the pool: with
    // INET_OUT_CHUNK the record is the body, otherwise it is parsed (one whole message).
    CInetMsgOut(const InetQueuedMsg& received, u32 flags);
    ~CInetMsgOut() override;

    // Empties head and body; the mode (HTTP, chunk piece) stays.
    void Reset() override;
    // Appends raw body bytes, zero bytes included (the builder's Write stops at a zero byte).
    void WriteBody(const void* data, u32 bytes) { GetBuffer()->Write(data, bytes); }

    // ---- Start lines (once, first; each ends with CR LF)
    // "POST" or "P", "/" service "/" name (escaped, at most 199 bytes), "HTTP/1.1" or "STS/1.0".
    void StartRequest(const char* name, const char* service);
    // A null protocol takes the mode's.
    void StartRequestLine(const char* method, const char* target, const char* protocol);
    // A null reason takes InetStatusReason, a null protocol the mode's. An HTTP code outside 100
    // to 999 asserts.
    void StartReply(u32 code, const char* reason, const char* protocol);

    // ---- Headers. Lengths of -1 mean "up to the terminator".
    // In HTTP a known name is written in its canonical spelling ("l" becomes "Content-Length");
    // in STS as given (callers give the compact codes).
    void BeginHeader(const char* name, i32 length = -1);
    void BeginHeaderCode(char letter);
    void AddValue(const char* text, i32 length = -1);
    // A value of a TYP_MULTI header that carries or is followed by parameters.
    void AddListValue(const char* text, i32 length = -1);
    // ";" name, and "=" value when a value is given.
    void AddParam(const char* name, const char* value, i32 nameLength = -1, i32 valueLength = -1);
    // A header without a value leaves no trace.
    void EndHeader();
    void HeaderInt(char letter, i32 value);
    void HeaderText(char letter, const char* text, i32 length = -1);
    void Header(const char* name, const char* value, i32 nameLength = -1, i32 valueLength = -1);
    // "bytes first-last/total" under the code n; asserts when the message has one already.
    void SetContentRange(u32 first, u32 last, u32 total);
    bool HasHeader(char letter);
    u32 HeaderBytes() const;

    // ---- The transaction header, written or replaced in place (also after EndHead).
    // id[;timeout=n]; an id of 0 gives an empty value.
    void SetTxnRequest(u32 id, u32 timeout);
    // id, "R" or "r", the number when not 0, ";toProxy" with INET_TXN_TO_PROXY.
    void SetTxnReply(u32 id, bool replyR, u32 number, u32 flags);

    // ---- Closing and output
    // Declares the body length (Content-Length, or the chunk framing of a chunk piece) and
    // closes the head.
    void EndHead();
    u32 TotalBytes() const;
    // The bytes from offset, at most maxBytes, as {length, address} pairs: head, then body. The
    // head must be closed. The array lasts until the next change of the message.
    const ChunkedBufferPiece* GetBuffers(u32* outCount, u32 offset, u32 maxBytes);
    const ChunkedBufferPiece* GetAllBuffers(u32* outCount) {
        return GetBuffers(outCount, 0, 0xFFFFFFFF);
    }
    // The first bytes of the message, at most maxBytes; returns the bytes copied.
    u32 CopyTo(void* dst, u32 maxBytes);
    // True when a receiving parser takes the message (head below 32,768 bytes, body below
    // 65,536); *near when it fits but reaches nine tenths of either limit.
    bool CheckSize(bool* near) const;
    // Writes msg's start line (when the head is empty), its headers and its transaction header.
    void CopyHead(CInetMsg* msg);
    // Takes over another out message's head (without its Content-Length) to send another body.
    void CopyHeadFrom(CInetMsgOut* other);

    bool IsHttp() const { return (m_flags & HTTP_MARK) != 0; }
    bool IsChunk() const { return (m_flags & CHUNK_MARK) != 0; }
    // A later piece of an HTTP chunked message that carries data.
    bool IsHttpChunkMiddle() const;
    u32 GetFlags() const { return m_flags; }
    u32 GetHeadState() const { return m_headState; }
    CInetMsg* GetMsg() const { return m_msg; }
    u32 GetContentLength() const { return m_contentLength; }

private:
    static constexpr u32 NO_POS = 0xFFFFFFFF;

    enum EClose : u8 {
        CLOSE_BLANK,        // the blank line
        CLOSE_NONE,         // nothing: the head counts as closed as it is
        CLOSE_FIRST_PIECE,  // the first piece of an HTTP chunked message: blank line and size
    };

    void MakeFrom(CInetMsg* msg, u32 flags);
    void CarryOutCopy();
    void Reopen();
    void WriteClose();
    void SetHeaderValue(char letter, u32* position, u32* length, const char* text, u32 count);
    void PutHead(const char* text, u32 length) { m_head.Write(text, length); }
    void PutHead(const char* text);
    void LogInvalid(const char* reason, const char* text, u32 length);
    const char* ModeProtocol() const { return IsHttp() ? "HTTP/1.1" : "STS/1.0"; }

    CInetMsg* m_msg = nullptr;
    CInetMsgHolder m_owned;
    u32 m_headState = HEAD_STARTLINE;
    const InetHeaderDef* m_headerDef = nullptr;
    u32 m_flags = 0;
    u32 m_headerMask = 0;
    u32 m_contentLength = 0;
    u32 m_headerStart = 0;
    u32 m_txnValuePos = NO_POS;
    u32 m_txnValueLen = 0;
    u32 m_lenPos = NO_POS;
    u32 m_lenLen = 0;
    u32 m_closeStart = 0;  // where the closing bytes of EndHead begin
    EClose m_closeKind = CLOSE_BLANK;
    bool m_reopened = false;  // a header is being added to a closed head
    alignas(16) u8 m_headMemory[INET_OUT_HEAD_INLINE];
    CChunkedBuffer m_head;
    TArray<ChunkedBufferPiece> m_ranges;
    alignas(16) u8 m_bodyMemory[INET_OUT_BODY_INLINE + 256];
};
