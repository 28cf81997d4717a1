// The server-error extension handler.
#include "Services/TlsActiveDirectory/TlsServerError.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Log.h"
#include "Services/Xml/XBuilder.h"
#include "Services/Xml/XParser.h"

#include <cstring>

namespace {

class CServerErrors final : public CTlsServerErrors {
public:
    CServerErrors(CTls* connection, ITlsServerErrorNotify* callback)
        : m_connection(connection), m_callback(callback) {}

    bool OnHandshakeMessage(u8 type, CTlsReader* reader) override {
        if (type != TLS_SERVER_ERROR_MESSAGE)
            return false;
        CTlsReader xml = reader->ReadVector(0xFFFF);
        if (reader->HasError() || xml.HasError()) {
            LogWrite(LOG_ERROR, "Tls: unreadable server error");
            return false;
        }
        TArray<char> text;
        text.SetCount(xml.Remaining() + 1);
        MemCopy(text.Ptr(), xml.CurrentPointer(), xml.Remaining());
        text[xml.Remaining()] = 0;
        XParser parser(TLS_SERVER_ERROR_XML_POOL, TLS_SERVER_ERROR_XML_POOL);
        const XNode* root = parser.Parse(text.Ptr());
        StsError error;
        if (!root || !StsErrorRead(root, STS_ERROR_SELF, &error)) {
            LogWrite(LOG_ERROR, "Tls: server error is not XML: %s", parser.GetErrorMessage());
            return false;
        }
        m_callback->ReceiveError(error);
        return true;
    }

    void OnClientHello() override {}

    void OnMasterSecret(u16, u8, const u8*, u32) override { m_connection->NextExtension(); }

    void SendError(const StsError& error) override {
        if (!m_enabled)
            return;
        TArray<char> xml;
        XArrayBuilder builder(&xml);
        StsErrorWrite(&builder, error, 0);
        builder.End();
        u32 bytes = u32(strlen(xml.Ptr()));
        CTlsWriter body;
        body.BeginVector(0xFFFF);
        body.Write(xml.Ptr(), bytes);
        body.EndVector();
        u32 total = body.Bytes();
        m_connection->SendHandshakeMessage(TLS_SERVER_ERROR_MESSAGE, body.Flatten(), total);
    }

    void Enable(bool enabled) override {
        m_enabled = enabled;
        if (enabled)
            m_connection->AddExtensionData(TLS_SERVER_ERROR_EXTENSION, nullptr, 0);
    }

private:
    CTls* m_connection;
    ITlsServerErrorNotify* m_callback;
    bool m_enabled = false;
};

}  // namespace

CTlsServerErrors* RegisterServerErrors(CTls* connection, ITlsServerErrorNotify* callback) {
    ASSERT(connection && callback);
    CServerErrors* handler = new CServerErrors(connection, callback);
    connection->RegisterExtension(TLS_SERVER_ERROR_EXTENSION, handler);
    connection->AddExtensionData(TLS_SERVER_ERROR_EXTENSION, nullptr, 0);
    return handler;
}
