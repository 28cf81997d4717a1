// Services/SspiAuth/SspiAuth.h
// The integrated-logon object of a directory (domain account) login: one authentication
// exchange with a named security package, stepped token by token, then the user name and the
// session key.
//
// Rules
// - One thread at a time; a new exchange needs a new object.
// - This platform has no security support provider and no domain: SspiAuthCreate gives null
//   (the login reports 51) unless a provider was installed at start-up.
// - Every provider failure becomes a result code: 0 success or continue, 11 logon denied,
//   48 any other failure, 51 no session key.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

enum ESspiResult : u32 {
    SSPI_OK = 0,
    SSPI_LOGON_DENIED = 11,
    SSPI_FAILED = 48,
    SSPI_NO_SESSION_KEY = 51,
};

enum ESspiRole : u32 {
    SSPI_ROLE_SERVER = 0,
    SSPI_ROLE_CLIENT = 1,
};

class CSspiAuth {
public:
    virtual ~CSspiAuth() = default;
    // Parts with a zero length are left out; with none given the current logon is used.
    virtual u32 AcquireCredentials(const char* domain, u32 domainBytes, const char* user,
                                   u32 userBytes, const char* password, u32 passwordBytes) = 0;
    u32 AcquireDefaultCredentials() { return AcquireCredentials(nullptr, 0, nullptr, 0, nullptr, 0); }
    // One exchange step; input may be empty (the first client step). out gets the token to send.
    virtual u32 Step(const u8* input, u32 inputBytes, TArray<u8>* out, bool* done) = 0;
    // The name with its terminator.
    virtual u32 GetUserName(TArray<u8>* out) = 0;
    virtual u32 GetSessionKey(TArray<u8>* out) = 0;
};

// What creates the objects; installed once at start-up, before any login.
class ISspiProvider {
public:
    virtual CSspiAuth* Create(const char* package, u32 role) = 0;

protected:
    ~ISspiProvider() = default;
};

void SspiAuthSetProvider(ISspiProvider* provider);
// Null when no provider is installed or it cannot serve the package.
CSspiAuth* SspiAuthCreate(const char* package, u32 role);
