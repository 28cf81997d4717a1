// Services/SspiAuth/Testing/SspiAuthTesting.h
// A scripted security provider: each step checks the token it expects and answers with the
// scripted token and result; a session key and a user name once done.
#pragma once

#include "Services/SspiAuth/SspiAuth.h"

#include <string>
#include <vector>

namespace SspiTesting {

struct Script {
    struct StepRow {
        std::vector<u8> expectInput;  // what the peer must have sent
        std::vector<u8> output;
        u32 result = SSPI_OK;
        bool done = false;
    };
    std::vector<StepRow> steps;
    std::vector<u8> sessionKey;  // empty: 51
    std::string userName = "DOMAIN\\user";
    u32 credentialsResult = SSPI_OK;
};

class CFakeSspiAuth final : public CSspiAuth {
public:
    explicit CFakeSspiAuth(const Script& script) : m_script(script) {}
    u32 AcquireCredentials(const char* domain, u32 domainBytes, const char* user, u32 userBytes,
                           const char* password, u32 passwordBytes) override;
    u32 Step(const u8* input, u32 inputBytes, TArray<u8>* out, bool* done) override;
    u32 GetUserName(TArray<u8>* out) override;
    u32 GetSessionKey(TArray<u8>* out) override;

    std::string domain, user, password;
    std::vector<std::vector<u8>> inputs;  // what each step was given

private:
    Script m_script;
    u32 m_step = 0;
    bool m_done = false;
};

// Installs itself as the provider while it lives; serves package "NTLM" only.
class CFakeProvider final : public ISspiProvider {
public:
    explicit CFakeProvider(const Script& script);
    ~CFakeProvider();
    CSspiAuth* Create(const char* package, u32 role) override;
    CFakeSspiAuth* last = nullptr;

private:
    Script m_script;
};

}  // namespace SspiTesting
