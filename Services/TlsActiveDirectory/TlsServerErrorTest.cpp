// The server-error extension: type-200 messages read into error records, bad ones ending the
// handshake, no other type claimed, and SendError only when enabled.
#include "Services/TlsActiveDirectory/TlsServerError.h"

#include "Services/Crypt/Testing/CryptTestSupport.h"
#include "Services/TlsRsa/Testing/TlsRsaTesting.h"

#include "Testing/Testing.h"

#include <string>
#include <vector>

namespace {

using namespace TlsTesting;

class CErrorLog final : public ITlsServerErrorNotify {
public:
    void ReceiveError(const StsError& e) override {
        received.push_back(std::to_string(e.code) + " " + std::to_string(e.server) + " " +
                           std::to_string(e.module) + " " + std::to_string(e.line) + " " +
                           (e.text ? e.text : "(none)"));
    }
    std::vector<std::string> received;
};

std::vector<u8> Record(u8 type, const std::vector<u8>& fragment) {
    std::vector<u8> r = {type, 3, 3, u8(fragment.size() >> 8), u8(fragment.size())};
    r.insert(r.end(), fragment.begin(), fragment.end());
    return r;
}

std::vector<u8> HandshakeRecord(u8 type, const std::vector<u8>& body) {
    std::vector<u8> m = {type, u8(body.size() >> 16), u8(body.size() >> 8), u8(body.size())};
    m.insert(m.end(), body.begin(), body.end());
    return Record(22, m);
}

std::vector<u8> ServerHello() {
    std::vector<u8> body = {3, 3};
    body.resize(2 + 32, 0x42);
    body.push_back(0);  // no session id
    body.push_back(0x00);
    body.push_back(0x2F);
    body.push_back(0);
    return HandshakeRecord(2, body);
}

std::vector<u8> ErrorMessage(const std::string& xml) {
    std::vector<u8> body = {u8(xml.size() >> 8), u8(xml.size())};
    body.insert(body.end(), xml.begin(), xml.end());
    return HandshakeRecord(TLS_SERVER_ERROR_MESSAGE, body);
}

struct Fixture {
    Fixture() {
        handler = RegisterServerErrors(client.tls, &log);
        client.Attach([](const u8*, u32) {});
        client.tls->StartHandshake();
        std::vector<u8> hello = ServerHello();
        client.Receive(hello.data(), u32(hello.size()));
    }
    CClient client;
    CErrorLog log;
    CTlsServerErrors* handler;
};

TEST(TlsServerErrors, MessagesAreReadOrEndTheHandshake) {
    const struct {
        const char* name;
        std::vector<u8> records;
        std::vector<std::string> received;
        std::vector<u32> errors;
    } rows[] = {
        {"all five fields",
         ErrorMessage("<Error code=\"42\" server=\"7\" module=\"9001\" line=\"12\" text=\"no &amp; go\"/>"),
         {"42 7 9001 12 no & go"}, {}},
        {"no text", ErrorMessage("<Error code=\"3\"/>"), {"3 0 0 0 (none)"}, {}},
        {"malformed XML", ErrorMessage("<Error code=\"3\""), {}, {TLS_ALERT_UNEXPECTED_MESSAGE}},
        {"vector longer than the message", HandshakeRecord(200, {0, 9, '<', 'a', '/', '>'}), {},
         {TLS_ALERT_UNEXPECTED_MESSAGE}},
        {"another type is not claimed", HandshakeRecord(4, {0, 0, 0, 1, 0, 0}), {},
         {TLS_ALERT_UNEXPECTED_MESSAGE}},
        {"a HelloRequest is ignored", HandshakeRecord(0, {}), {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        ASSERT_TRUE(f.client.errors.empty());
        f.client.Receive(row.records.data(), u32(row.records.size()));
        EXPECT_EQ(f.log.received, row.received);
        EXPECT_EQ(f.client.errors, row.errors);
    }
}

TEST(TlsServerErrors, OfferedInTheHelloAndSentOnlyWhenEnabled) {
    CClient client;
    CErrorLog log;
    CTlsServerErrors* handler = RegisterServerErrors(client.tls, &log);
    client.Attach([](const u8*, u32) {});
    client.tls->StartHandshake();
    const std::vector<u8>& hello = client.socket->sent;
    // The extension block holds the one empty extension.
    EXPECT_EQ(CryptTesting::Hex(&hello[hello.size() - 6], 6), "0004adae0000");
    std::vector<u8> serverHello = ServerHello();
    client.Receive(serverHello.data(), u32(serverHello.size()));
    size_t before = client.socket->sent.size();
    handler->SendError(StsErrorMake(5, 77, 9, "bad"));
    EXPECT_EQ(client.socket->sent.size(), before);
    handler->Enable(true);
    handler->SendError(StsErrorMake(5, 77, 9, "bad"));
    std::string sent(client.socket->sent.begin() + long(before), client.socket->sent.end());
    ASSERT_GT(sent.size(), 11u);
    EXPECT_EQ(u8(sent[5]), TLS_SERVER_ERROR_MESSAGE);
    std::string xml = sent.substr(11);
    EXPECT_EQ(xml, "<Error code=\"5\" module=\"77\" line=\"9\" text=\"bad\"/>\n");
    EXPECT_TRUE(client.errors.empty());
}

}  // namespace
