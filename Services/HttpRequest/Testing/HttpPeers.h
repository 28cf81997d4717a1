// Services/HttpRequest/Testing/HttpPeers.h
// Real HTTP servers on loopback for the tests: nginx with a generated configuration, Python's
// http.server (HTTP/1.0, a close after each reply) and a scripted Python HTTP/1.1 server for the
// cases nginx will not make (chunk extensions and trailers, bodies ended by the close, paced and
// silent replies, malformed chunks), which also records the requests it gets.
// Test programs only. Each peer is killed when its object goes.
#pragma once

#include "Testing/Testing.h"

#include <memory>
#include <string>
#include <vector>

namespace HttpPeers {

// A loopback port nothing listens on now.
u32 FreeLoopbackPort();
// Whether something accepts connections on the loopback port.
bool PortAccepts(u32 port);
// "127.0.0.1:<port>".
std::string Address(u32 port);

class CNginx {
public:
    // Serves the files of dir/www; "/close/..." with "keepalive_requests 1" (so its replies say
    // "Connection: close"). False when nginx did not come up.
    bool Start(const Testing::CTempDir& dir);
    u32 Port() const { return m_port; }
    // Distinct connections in the access log, and the requests logged.
    u32 Connections() const;
    u32 Requests() const;

private:
    std::unique_ptr<Testing::CChildProgram> m_child;
    std::string m_log;
    u32 m_port = 0;
};

// python3 -m http.server over dir/www.
class CPythonHttp10 {
public:
    bool Start(const Testing::CTempDir& dir);
    u32 Port() const { return m_port; }

private:
    std::unique_ptr<Testing::CChildProgram> m_child;
    u32 m_port = 0;
};

// The scripted server. Paths:
//   /chunked/<case>   a chunked reply written as the case says (see the script)
//   /until-close      a body with neither length nor chunks, then the close
//   /short            a 10-byte body by length cut after 3 bytes by the close
//   /status/<n>       status n with a short body
//   /paced            a 3-byte body, one byte each time the test calls Step
//   /silent           reads the request and answers nothing until Release
//   POST anything     recorded (and "PEER <client port>" after the Host), answered 200
// Each request's line and Host header are recorded as "REQUEST <line>" and "HOST <host>".
class CScripted {
public:
    bool Start(const Testing::CTempDir& dir);
    u32 Port() const { return m_port; }
    // The next recorded line ("" when none came).
    std::string NextLine();
    void Step(u32 step);
    void Release();

private:
    Testing::CChildProgram m_child;
    std::string m_dir;
    u32 m_port = 0;
};

}  // namespace HttpPeers
