#include "Core/Platform/Testing/MailPeer.h"

#include "Testing/Testing.h"

#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const char* const s_script = R"PY(
import asyncio, os, sys
from aiosmtpd.smtp import SMTP

mode, folder = sys.argv[1], sys.argv[2]
port_wanted = int(sys.argv[3]) if len(sys.argv) > 3 else 0

def put(name, text):
    with open(os.path.join(folder, name + '.tmp'), 'w', encoding='utf-8', newline='') as f:
        f.write(text)
    os.replace(os.path.join(folder, name + '.tmp'), os.path.join(folder, name))

class Handler:
    async def handle_DATA(self, server, session, envelope):
        put('from', envelope.mail_from)
        put('rcpt', '\n'.join(envelope.rcpt_tos))
        put('helo', session.host_name or '')
        put('data', envelope.content.decode('utf-8', 'replace'))
        return '250 OK'

async def main():
    loop = asyncio.get_running_loop()
    done = asyncio.Event()
    smtp = await loop.create_server(lambda: SMTP(Handler()), '127.0.0.1', 0)
    smtp_port = smtp.sockets[0].getsockname()[1]

    async def front(reader, writer):
        try:
            if mode == 'silent':
                while await reader.read(4096):
                    pass
                writer.close()
                return
            if mode == 'selector':
                first = await reader.readexactly(1)
                put('first', first.hex())
            up_reader, up_writer = await asyncio.open_connection('127.0.0.1', smtp_port)
            async def pipe(src, dst):
                try:
                    while True:
                        data = await src.read(65536)
                        if not data:
                            break
                        dst.write(data)
                        await dst.drain()
                finally:
                    dst.close()
            await asyncio.gather(pipe(reader, up_writer), pipe(up_reader, writer),
                                 return_exceptions=True)
        finally:
            done.set()

    server = await asyncio.start_server(front, '127.0.0.1', port_wanted)
    put('port', str(server.sockets[0].getsockname()[1]))
    try:
        await asyncio.wait_for(done.wait(), 120)
    except asyncio.TimeoutError:
        pass

asyncio.run(main())
)PY";

}  // namespace

bool CMailPeer::Available() {
    return std::system((std::string(Testing::Python3()) + " -c 'import aiosmtpd.smtp' 2>/dev/null").c_str()) == 0;
}

CMailPeer::CMailPeer(const char* mode, u32 port) {
    m_dir.WriteFile("peer.py", s_script);
    std::string script = m_dir.File("peer.py");
    std::string portText = std::to_string(port);
    const char* argv[] = {Testing::Python3(), script.c_str(), mode, m_dir.Path().c_str(),
                          portText.c_str(), nullptr};
    if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        m_pid = -1;
        return;
    }
    Testing::WaitUntil([&] { return !m_dir.ReadFile("port").empty(); });
    m_port = u32(std::atoi(m_dir.ReadFile("port").c_str()));
}

CMailPeer::~CMailPeer() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
}

bool CMailPeer::WaitForMail() {
    return Testing::WaitUntil([&] { return !m_dir.ReadFile("data").empty(); });
}
