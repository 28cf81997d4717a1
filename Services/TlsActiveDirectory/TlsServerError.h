// Services/TlsActiveDirectory/TlsServerError.h
// The server-error extension of the TLS client (type 0xADAE): a handshake message of type 200
// carrying an XML "Error" element, read into an STS error record for the owner; and the owner's
// way of sending one.
//
// Rules: the connection's thread; the connection owns the handler once registered. A message of
// type 200 that cannot be read or parsed is not handled, which ends the handshake; the handler
// claims no other type.
#pragma once

#include "Core/Basics/Types.h"
#include "Services/StsInetError/StsInetError.h"
#include "Services/Tls/Tls.h"

constexpr u16 TLS_SERVER_ERROR_EXTENSION = 0xADAE;
constexpr u8 TLS_SERVER_ERROR_MESSAGE = 200;
constexpr u32 TLS_SERVER_ERROR_XML_POOL = 50000;

class ITlsServerErrorNotify {
public:
    // The record's text points into the parsed message and lasts for the call.
    virtual void ReceiveError(const StsError& error) = 0;

protected:
    ~ITlsServerErrorNotify() = default;
};

class CTlsServerErrors : public ITlsExtension {
public:
    // Sends the record as a type-200 message when enabled; nothing otherwise.
    virtual void SendError(const StsError& error) = 0;
    // Sets the enabled flag; enabling offers the extension again in the next ClientHello.
    virtual void Enable(bool enabled) = 0;
};

// Registers the handler and offers the extension (empty data) in the next ClientHello.
CTlsServerErrors* RegisterServerErrors(CTls* connection, ITlsServerErrorNotify* callback);
