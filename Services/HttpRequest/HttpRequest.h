// Services/HttpRequest/HttpRequest.h
// GET requests to plain HTTP/1.1 servers: one host object per server resolves its name once,
// keeps a few keep-alive connections, queues requests, runs each on a free connection and streams
// the response body back through the requester's notify.
//
// Rules
// - Plain HTTP protects nothing: a body can be read or changed on its way. The integrity checks
//   of the content layer above (CRCs, manifests) are the only ones that count.
// - Ownership: HttpHostCreate gives the caller one reference on the host; the host lives on
//   while its lookup, connections or the registry still hold theirs. A notify given to Submit or
//   Get belongs to the request until its Release: exactly one of OnComplete (when the notify's
//   OnData calls it) or OnError ends a request, then Release follows.
// - Threads: any thread may submit and close. Notifications come on the thread that caused them:
//   a socket thread (data, disconnects), the timer thread (time-outs) or the submitter (a closing
//   host). A notify may submit further requests from inside its callbacks.
// - Failures are error records (StsInetError.h) whose code alone is set: 7 when the host closes,
//   a connection fails or drops, or the response is malformed; 42 when no data came within the
//   request's time-out; 51 for status 404 and 4 for other statuses (HttpNotifyHandleResponse).
//   Bytes from the server never assert: a malformed response is logged and its connection
//   closed.
#pragma once

#include "Core/Basics/String.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Dictionary.h"

class CChunkedBuffer;
class CInetMsg;
struct StsError;

constexpr u32 HTTP_TIMEOUT_DEFAULT_MS = 30000;
constexpr u32 HTTP_TIMEOUT_NONE = 0xFFFFFFFF;
constexpr u32 HTTP_PORT = 80;
constexpr u32 HTTP_ADDRESS_NAME_CHARS = 128;  // terminator included
constexpr u32 HTTP_HOST_HEADER_CHARS = 256;   // terminator included
constexpr u32 HTTP_SPEC_DICT_CAPACITY = 8;
constexpr u32 HTTP_SHUTDOWN_WAIT_MS = 5000;
constexpr u32 HTTP_SHUTDOWN_POLL_MS = 10;
// The cookie whose value goes into the "Cookie" header as it stands.
constexpr const char* HTTP_PRECONDITION_COOKIE = "__PRECON__";

// Error codes of the records a notify receives.
enum : i32 {
    HTTP_ERROR_STATUS = 4,
    HTTP_ERROR_FAILED = 7,
    HTTP_ERROR_TIMEOUT = 42,
    HTTP_ERROR_NOT_FOUND = 51,
};

// OnData flags.
enum : u32 {
    HTTP_DATA_FIRST = 0x01,  // the head is complete: start a new body
    HTTP_DATA_LAST = 0x02,   // the body is complete
};

// A narrow text key of HttpRequestSpec's dictionaries.
struct HttpText {
    TString<char> text;

    u32 GetHash() const;
    bool operator==(const HttpText& other) const;
};

struct HttpRequestSpec {
    u32 timeout = HTTP_TIMEOUT_DEFAULT_MS;  // inactivity limit; HTTP_TIMEOUT_NONE for none
    TString<char> path;                     // the request target, sent as it stands
    TDictionary<HttpText, TString<char>> cookies{HTTP_SPEC_DICT_CAPACITY};
    TDictionary<HttpText, TString<char>> headers{HTTP_SPEC_DICT_CAPACITY};

    HttpRequestSpec() = default;
    ~HttpRequestSpec();
    HttpRequestSpec(const HttpRequestSpec&) = delete;
    HttpRequestSpec& operator=(const HttpRequestSpec&) = delete;
};

void HttpRequestSpecInit(HttpRequestSpec* spec, const char* path);
// Sets a header line sent with the request (a second call with the same name replaces it).
void HttpRequestSpecAddHeader(HttpRequestSpec* spec, const char* name, const char* value);
// Sets the precondition cookie.
void HttpRequestSpecSetPrecondition(HttpRequestSpec* spec, const char* text);

class IHttpRequestNotify {
public:
    virtual ~IHttpRequestNotify() = default;
    // The whole response has come (HttpNotifyHandleResponse calls it for status 200).
    virtual void OnComplete(CInetMsg* response, CChunkedBuffer* body) = 0;
    virtual void OnError(const StsError* error) = 0;
    // The request is over; the host never touches the notify again.
    virtual void Release() = 0;
    // A piece of the response: flags HTTP_DATA_FIRST with no data when the head is complete,
    // then the body in the pieces it arrived in, the last one with HTTP_DATA_LAST. body is the
    // connection's buffer, which the notify may use to collect the body.
    virtual void OnData(CChunkedBuffer* body, CInetMsg* response, const void* data, u32 bytes,
                        u32 flags) = 0;
};

class CHttpHost {
public:
    virtual void AddRef() = 0;
    // The last reference destroys the host.
    virtual u32 Release() = 0;
    // Ends all activity once: fails every waiting request with code 7 and disconnects every
    // connection. The host is not freed.
    virtual void Close() = 0;
    // Queues a GET request; the HttpRequestSpec is copied into the request's head and may go
    // afterwards.
    virtual void Submit(const HttpRequestSpec* spec, IHttpRequestNotify* notify) = 0;
    // Submit with an HttpRequestSpec of the path, the time-out and, when the precondition is not
    // empty, the precondition cookie.
    virtual void Get(const char* path, const char* precondition, IHttpRequestNotify* notify,
                     u32 timeout) = 0;
    virtual bool IsClosing() = 0;

protected:
    virtual ~CHttpHost() = default;
};

// addressName: the name or numeric address to resolve, with an optional ":port" (else port 80),
// at most 127 characters. hostHeader: the "Host" header's text (a trailing "." is dropped), at
// most 255 characters. The caller gets one reference.
void HttpHostCreate(CHttpHost** out, const char* addressName, const char* hostHeader,
                    u32 maxConnections);

// A ready-made OnData for notifies that want the whole body: HTTP_DATA_FIRST empties the buffer,
// the data is appended, and with HTTP_DATA_LAST the status decides: 200 calls OnComplete, 404
// OnError with 51, any other OnError with 4.
void HttpNotifyHandleResponse(IHttpRequestNotify* notify, CChunkedBuffer* body,
                              CInetMsg* response, const void* data, u32 bytes, u32 flags);

// Waits up to 5 s (by the clock hook) for every host to go, then closes and releases the ones
// left and ends the time-out timer. Not from a socket or timer thread.
void HttpShutdown();
