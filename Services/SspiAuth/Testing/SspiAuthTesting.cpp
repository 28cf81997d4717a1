#include "Services/SspiAuth/Testing/SspiAuthTesting.h"

#include <cstring>

namespace SspiTesting {

u32 CFakeSspiAuth::AcquireCredentials(const char* d, u32 dBytes, const char* u, u32 uBytes,
                                      const char* p, u32 pBytes) {
    domain.assign(d ? d : "", dBytes);
    user.assign(u ? u : "", uBytes);
    password.assign(p ? p : "", pBytes);
    return m_script.credentialsResult;
}

u32 CFakeSspiAuth::Step(const u8* input, u32 inputBytes, TArray<u8>* out, bool* done) {
    out->SetCount(0);
    *done = false;
    inputs.emplace_back(input, input + inputBytes);
    if (m_step >= m_script.steps.size())
        return SSPI_FAILED;
    const Script::StepRow& row = m_script.steps[m_step++];
    if (inputs.back() != row.expectInput)
        return SSPI_FAILED;
    out->Add(row.output.data(), u32(row.output.size()));
    *done = row.done;
    m_done = row.done && row.result == SSPI_OK;
    return row.result;
}

u32 CFakeSspiAuth::GetUserName(TArray<u8>* out) {
    out->SetCount(0);
    if (!m_done)
        return SSPI_FAILED;
    out->Add(reinterpret_cast<const u8*>(m_script.userName.c_str()),
             u32(m_script.userName.size() + 1));
    return SSPI_OK;
}

u32 CFakeSspiAuth::GetSessionKey(TArray<u8>* out) {
    out->SetCount(0);
    if (!m_done || m_script.sessionKey.empty())
        return SSPI_NO_SESSION_KEY;
    out->Add(m_script.sessionKey.data(), u32(m_script.sessionKey.size()));
    return SSPI_OK;
}

CFakeProvider::CFakeProvider(const Script& script) : m_script(script) {
    SspiAuthSetProvider(this);
}

CFakeProvider::~CFakeProvider() {
    SspiAuthSetProvider(nullptr);
}

CSspiAuth* CFakeProvider::Create(const char* package, u32 role) {
    if (!package || strcmp(package, "NTLM") != 0 || role != SSPI_ROLE_CLIENT)
        return nullptr;
    last = new CFakeSspiAuth(m_script);
    return last;
}

}  // namespace SspiTesting
