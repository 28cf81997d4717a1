// Services/Msg/Testing/MsgConnTesting.cpp
#include "Services/Msg/Testing/MsgConnTesting.h"

#include "Services/IoSocket/IoSocket.h"
#include "Services/Msg/MsgConnPrivate.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace Testing {

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<u8> FromHex(const std::string& hex) {
    std::vector<u8> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(u8(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CStandIn
// ---------------------------------------------------------------------------------------------
CStandIn::CStandIn(const std::string& script, const std::vector<std::string>& args) : m_args(args) {
    m_dir.WriteFile("script.txt", script);
}

bool CStandIn::Start() {
    std::vector<std::string> args = {"--script", m_dir.File("script.txt"), "--report",
                                     m_dir.File("report.txt"), "--record", m_dir.File("record.bin")};
    args.insert(args.end(), m_args.begin(), m_args.end());
    const std::string path = ProgramPath("Tools/GameServerStandIn");
    if (!m_program.Start(path, args)) {
        ADD_FAILURE() << "cannot start " << path;
        return false;
    }
    const std::optional<std::string> port = m_program.ReadLine();
    const std::optional<std::string> params = m_program.ReadLine();
    if (!port || port->rfind("port ", 0) || !params || params->rfind("params ", 0)) {
        ADD_FAILURE() << "the stand-in did not come up: " << ReportText();
        return false;
    }
    m_port = u32(std::stoul(port->substr(5)));
    m_params = FromHex(params->substr(7));
    return m_params.size() == MSG_KEY_PARAMS_BYTES;
}

NetAddress CStandIn::Address() const {
    NetAddress addr;
    AddressSetIpv4(0x7F000001, m_port, &addr);
    return addr;
}

int CStandIn::Finish(u32 timeoutMs) {
    return m_program.Wait(timeoutMs);
}

std::vector<std::string> CStandIn::Report() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadAll(m_dir.File("report.txt")));
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::string CStandIn::ReportText() const {
    return ReadAll(m_dir.File("report.txt"));
}

std::string CStandIn::Line(const std::string& prefix, u32 index) const {
    for (const std::string& line : Report()) {
        if (line.rfind(prefix, 0) == 0 && index-- == 0)
            return line;
    }
    return "";
}

std::string CStandIn::Value(const std::string& line, const std::string& key) {
    const std::string needle = " " + key + "=";
    const size_t at = line.find(needle);
    if (at == std::string::npos)
        return "";
    const size_t start = at + needle.size();
    return line.substr(start, line.find(' ', start) - start);
}

std::vector<u8> CStandIn::Record() const {
    const std::string bytes = ReadAll(m_dir.File("record.bin"));
    return std::vector<u8>(bytes.begin(), bytes.end());
}

std::vector<u8> ConnectBytes(u32 type, u32 x, u32 y, const std::vector<u8>& data) {
    std::vector<u8> out = {0, u8(type), 12, 0};
    for (u32 word : {x, y, u32(data.size() + 4)})
        for (u32 i = 0; i < 4; ++i)
            out.push_back(u8(word >> (8 * i)));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// ---------------------------------------------------------------------------------------------
// CMsgClient
// ---------------------------------------------------------------------------------------------
u32 CMsgClient::Proc(CIoSocket* socket, u32 event, const void* record, void** userSlot) {
    CMsgClient* self = static_cast<CMsgClient*>(
        event <= IO_SOCKET_EVENT_CONNECTED ? static_cast<const IoSocketConnectRecord*>(record)->param
                                           : *userSlot);
    switch (event) {
    case IO_SOCKET_EVENT_CONNECT_FAILED:
        self->m_failed = true;
        return 0;
    case IO_SOCKET_EVENT_CONNECTED:
        *userSlot = self;
        self->m_socket = socket;
        self->m_connected = true;
        return 1;
    case IO_SOCKET_EVENT_READ: {
        auto* read = static_cast<IoSocketReadRecord*>(const_cast<void*>(record));
        std::lock_guard<std::mutex> guard(self->m_lock);
        self->m_queue.insert(self->m_queue.end(), read->data, read->data + read->bytes);
        read->consumed = read->bytes;
        return 1;
    }
    case IO_SOCKET_EVENT_DISCONNECTED:
        self->m_closed = true;
        return 0;
    default:
        return 0;
    }
}

bool CMsgClient::Connect(const NetAddress& address, const std::vector<u8>& header) {
    IoSocketConnect(nullptr, &address, Proc, this, u32(header.size()), header.data());
    return WaitUntil([&] { return m_connected || m_failed; }) && m_connected;
}

CMsgClient::~CMsgClient() {
    Close();
}

void CMsgClient::Close() {
    if (!m_socket)
        return;
    IoSocketClose(m_socket);
    WaitUntil([&] { return m_closed.load(); });
    IoSocketDestroy(m_socket);
    m_socket = nullptr;
}

u32 CMsgClient::Queued() {
    std::lock_guard<std::mutex> guard(m_lock);
    return u32(m_queue.size());
}

bool CMsgClient::WaitQueued(u32 bytes) {
    return WaitUntil([&] { return Queued() >= bytes || m_closed; });
}

std::vector<u8> CMsgClient::Take() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<u8> out;
    out.swap(m_queue);
    return out;
}

MsgError CMsgClient::DispatchQueued(MsgConn* conn, void* context) {
    const std::vector<u8> bytes = Take();
    return MsgConnDispatch(conn, bytes.data(), u32(bytes.size()), context);
}

MsgError CMsgClient::DispatchUntil(MsgConn* conn, void* context, const std::function<bool()>& done) {
    MsgError result;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        const bool closed = m_closed;  // read before taking: no bytes come after the end
        std::vector<u8> bytes = Take();
        if (!bytes.empty()) {
            result = MsgConnDispatch(conn, bytes.data(), u32(bytes.size()), context);
            if (!result.IsSuccess())
                return result;
            continue;
        }
        if (closed || std::chrono::steady_clock::now() > until)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return result;
}

bool MsgConnIsQueued(const MsgConn* conn) {
    return conn->sendLink.IsLinked();
}

u32 MsgConnRateCount(const MsgConn* conn) {
    return conn->rate.times.Count();
}

}  // namespace Testing
