// Services/TlsActiveDirectory/TlsAdClient.h
// The directory login key exchange (suite 0xFFAD): the owner's security provider turns the
// server's key-exchange bytes into the client's, and supplies the premaster secret.
//
// Rules: the connection's thread; the exchange object belongs to the connection's suite entry and
// handshake. The owner calls Set from inside ReceiveServerKeyExchange. When no premaster secret
// was set by the ServerHelloDone the handshake ends with a fatal illegal_parameter alert: an
// empty key exchange would let anyone in the middle finish it.
#pragma once

#include "Core/Basics/Types.h"

class CTls;

constexpr u16 TLS_DIRECTORY_EXTENSION = 0xADAD;
constexpr u16 TLS_DIRECTORY_SUITE = 0xFFAD;
constexpr u32 TLS_DIRECTORY_NAME_MAX = 255;

class ITlsAdSetter {
public:
    virtual void Set(const u8* clientKeyExchange, u32 clientKeyExchangeBytes,
                     const u8* preMasterSecret, u32 preMasterSecretBytes) = 0;

protected:
    ~ITlsAdSetter() = default;
};

class ITlsAdNotify {
public:
    // The server's bytes; the owner answers through setter before returning.
    virtual void ReceiveServerKeyExchange(ITlsAdSetter* setter, const u8* bytes, u32 length) = 0;

protected:
    ~ITlsAdNotify() = default;
};

// Offers extension 0xADAD {name: 8-bit vector, token: 16-bit vector} and suite 0xFFAD.
// A name over 255 bytes or a token over 65,535 asserts.
void SetupDirectory(CTls* connection, const char* accountName, const u8* token, u32 tokenBytes,
                    ITlsAdNotify* callback);
// Suite 0xFFAD without a key exchange, for a resumed session.
void RegisterDirectoryResume(CTls* connection);
