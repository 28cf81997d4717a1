// Services/TlsSessionTicket/TlsStClient.h
// Session tickets (RFC 5077) for the TLS client: a stored ticket and master secret offered for
// resumption, and the new ticket the server issues handed to the owner to store.
//
// Rules: the connection's thread; the connection owns the handler once set up. The owner's
// StoreTicket comes once per handshake, when both the new ticket and the master secret are known,
// whichever arrives last. A NewSessionTicket that cannot be read ends the handshake.
#pragma once

#include "Core/Basics/Types.h"

class CTls;

constexpr u16 TLS_SESSIONTICKET_EXTENSION = 35;

class ITlsStNotify {
public:
    virtual void StoreTicket(const u8* ticket, u32 ticketBytes, const u8* masterSecret,
                             u32 masterSecretBytes) = 0;

protected:
    ~ITlsStNotify() = default;
};

// ticket and masterSecret may be empty (ask for a ticket); both are copied.
void SetupSessionTicket(CTls* connection, ITlsStNotify* callback, const u8* ticket,
                        u32 ticketBytes, const u8* masterSecret, u32 masterSecretBytes);
