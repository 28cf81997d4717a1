// Services/ClientErrorCli/ClientErrorCli.cpp
#include "Services/ClientErrorCli/ClientErrorCli.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Socket.h"
#include "Core/Platform/Sync.h"
#include "Services/DnsName/DnsName.h"
#include "Services/IoAddress/IoAddress.h"
#include "Services/Url/Url.h"

#include <atomic>
#include <cerrno>

// The test hooks' declarations (Testing/ClientErrorTesting.h), which production code does not
// include.
u32 ClientErrorLiveSubmitters();
void ClientErrorResetForTests();

namespace {

constexpr u32 DNS_BASE_CLIENT = 1;
constexpr u32 REQUEST_CHARS = 512;

struct SClientErrorState {
    CCritSect lock;
    wchar host[CLIENT_ERROR_HOST_CHARS] = {};
    u32 programId = CLIENT_ERROR_PROGRAM_ID;
    u32 port = CLIENT_ERROR_PORT;
    std::atomic<u32> live{0};
};

SClientErrorState& State() {
    static SClientErrorState* state = new SClientErrorState;
    return *state;
}

// The host name, built on first use; copied out under the lock.
void HostName(wchar* out) {
    SClientErrorState& s = State();
    CLockGuard guard(s.lock);
    if (!s.host[0])
        DnsNameBuild(DNS_BASE_CLIENT, u"clienterror", 0, s.programId, CLIENT_ERROR_HOST_CHARS,
                     s.host);
    StrCopy(out, s.host, CLIENT_ERROR_HOST_CHARS);
}

class CSubmitter final : public ISocketNotify {
public:
    explicit CSubmitter(const ErrInfo& error) : m_error(error) { State().live.fetch_add(1); }
    ~CSubmitter() override { State().live.fetch_sub(1); }

    void Start() {
        HostName(m_host);
        u32 port;
        {
            CLockGuard guard(State().lock);
            port = State().port;
        }
        IoAddressLookup(nullptr, &CSubmitter::OnLookup, m_host, port, this);
    }

    static void OnLookup(void* param, const wchar*, u32 count, const NetAddress* addresses) {
        ASSERT_TEXT(param, "param");
        if (!param)
            return;
        CSubmitter* self = static_cast<CSubmitter*>(param);
        if (!count) {
            LogWrite(LOG_ERROR, u"Couldn't find address for %s", self->m_host);
            delete self;
            return;
        }
        SocketConnect(nullptr, &addresses[0], self, 0, nullptr, 0, nullptr, 0, 0, 0, 0);
    }

    bool OnConnect(ISocket* socket, const SocketAddressPair*) override {
        wchar host[CLIENT_ERROR_HOST_CHARS];
        StrCopy(host, m_host, CLIENT_ERROR_HOST_CHARS);
        const u32 length = StrLen(host);
        if (length && host[length - 1] == u'.')
            host[length - 1] = 0;
        char request[REQUEST_CHARS];
        const int bytes = StrPrintf(
            request, REQUEST_CHARS,
            "POST /clienterror/post/%d/%d/%d/%d/ HTTP/1.1\r\nHost: %S\r\nContent-Length: 0\r\n\r\n",
            i32(i16(m_error.error)), u32(m_error.product), u32(m_error.module),
            i32(i16(m_error.line)), host);
        if (bytes > 0)
            socket->Send(u32(bytes), request);
        return true;
    }

    void OnConnectFailed(const SocketAddressPair* addresses) override {
        wchar text[64];
        IoAddressFormat(&addresses->remote, text, 64, ADDRESS_FORMAT_ADDRESS_PORT);
        LogWrite(LOG_ERROR, u"CClientErrorSubmitter: Failed to connect to address %s", text);
        delete this;
    }

    void OnDisconnect(ISocket*) override { delete this; }

    // The answer is not needed; once it comes the connection has done its work, and closing it
    // keeps a keep-alive server from holding the submitter for ever.
    bool OnRead(ISocket* socket, u32 bytes, const void*, u32* bytesProcessed) override {
        *bytesProcessed = bytes;
        socket->Close();
        return false;
    }

    void OnSendQueueState(ISocket*, const u32*) override {}

private:
    ErrInfo m_error;
    wchar m_host[CLIENT_ERROR_HOST_CHARS] = {};
};

}  // namespace

void CClientErrorSubmitter::Create(const ErrInfo* error) {
    ASSERT(error);
    if (!error)
        return;
    CSubmitter* submitter = new CSubmitter(*error);
    submitter->Start();
}

void ClientErrorSetProgramId(u32 programId) {
    CLockGuard guard(State().lock);
    State().programId = programId;
    State().host[0] = 0;
}

void ClientErrorSetPort(u32 port) {
    CLockGuard guard(State().lock);
    State().port = port;
}

int ShellOpen(const wchar* target) {
    if (!target || !target[0])
        return EINVAL;
    return UrlOpenW(target);
}

u32 ClientErrorLiveSubmitters() {
    return State().live.load();
}

void ClientErrorResetForTests() {
    CLockGuard guard(State().lock);
    State().host[0] = 0;
    State().programId = CLIENT_ERROR_PROGRAM_ID;
    State().port = CLIENT_ERROR_PORT;
}
