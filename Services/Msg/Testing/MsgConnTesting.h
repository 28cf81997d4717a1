// Services/Msg/Testing/MsgConnTesting.h
// Test support of the message connection: the stand-in game server (Tools/GameServerStandIn) run
// for one test, a client end over a real loopback socket whose received bytes the test thread
// dispatches (as the client context thread does with the bytes the socket layer posts to it),
// and a look at a connection's sending state.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Platform/NetAddr.h"
#include "Services/Msg/Msg.h"
#include "Testing/Testing.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Testing {

// ---------------------------------------------------------------------------------------------
// The stand-in game server
// ---------------------------------------------------------------------------------------------
class CStandIn {
public:
    // script: the stand-in's script (see Tools/GameServerStandIn/StandIn.h); args: more options
    // ("--modulus", "--secret", "--g").
    explicit CStandIn(const std::string& script, const std::vector<std::string>& args = {});
    CStandIn(const CStandIn&) = delete;
    CStandIn& operator=(const CStandIn&) = delete;

    // Starts the program and reads its port and parameter block; false (with a test failure)
    // when it does not come up.
    bool Start();
    NetAddress Address() const;
    // The 136-byte key-exchange block the stand-in answers to.
    const std::vector<u8>& Params() const { return m_params; }
    // Waits for the end of the script: the program's exit code (0: every check of the script
    // passed), then its report and record are there.
    int Finish(u32 timeoutMs = 30000);
    std::vector<std::string> Report() const;
    std::string ReportText() const;
    // The first report line starting with prefix ("" when none); Value reads "key=" from it.
    std::string Line(const std::string& prefix, u32 index = 0) const;
    static std::string Value(const std::string& line, const std::string& key);
    // Every byte the stand-in sent, in order.
    std::vector<u8> Record() const;

private:
    CTempDir m_dir;
    std::vector<std::string> m_args;
    CChildProgram m_program;
    u32 m_port = 0;
    std::vector<u8> m_params;
};

// The binary connection header {0, type, 12, x, y} followed by connect data that starts with its
// own u32 length.
std::vector<u8> ConnectBytes(u32 type, u32 x, u32 y, const std::vector<u8>& data);

// ---------------------------------------------------------------------------------------------
// The client end
// ---------------------------------------------------------------------------------------------
class CMsgClient {
public:
    CMsgClient() = default;
    // Closes and destroys the socket (the connection must be destroyed by then).
    ~CMsgClient();
    CMsgClient(const CMsgClient&) = delete;
    CMsgClient& operator=(const CMsgClient&) = delete;

    // Connects (the header goes first) and waits for the connect; false when it failed.
    bool Connect(const NetAddress& address, const std::vector<u8>& header);
    CIoSocket* Socket() const { return m_socket; }

    // Waits until at least bytes are queued (or the server closed); false on time-out.
    bool WaitQueued(u32 bytes);
    u32 Queued();
    bool Closed() const { return m_closed; }
    // Takes every byte queued so far.
    std::vector<u8> Take();
    // Dispatches what is queued, in one call.
    MsgError DispatchQueued(MsgConn* conn, void* context);
    // Dispatches queued bytes as they come until done() holds, the server closes, or dispatch
    // fails; the last result.
    MsgError DispatchUntil(MsgConn* conn, void* context, const std::function<bool()>& done);
    // Waits until the server has closed its end: a client that sent something waits for this
    // before it closes, since closing resets the connection and drops what is still unsent.
    bool WaitClosedByServer() { return WaitUntil([&] { return m_closed.load(); }); }
    // Closes the socket and waits for its end.
    void Close();

private:
    static u32 Proc(CIoSocket* socket, u32 event, const void* record, void** userSlot);

    CIoSocket* m_socket = nullptr;
    std::mutex m_lock;
    std::vector<u8> m_queue;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_closed{false};
};

// ---------------------------------------------------------------------------------------------
// Inside a connection
// ---------------------------------------------------------------------------------------------
// Whether the connection waits in a send queue, and the flush times its rate window holds.
bool MsgConnIsQueued(const MsgConn* conn);
u32 MsgConnRateCount(const MsgConn* conn);

}  // namespace Testing
