// The rules and request bodies of the portal login.
#include "Core/Basics/Language.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Services/Crypt/Crypt.h"
#include "Services/DnsName/DnsName.h"
#include "Services/InetMsg/InetMsgOut.h"
#include "Services/PortalCli/PortalCli.h"
#include "Services/PortalCli/PortalCliPrivate.h"
#include "Services/TlsSrp/TlsSrpClient.h"
#include "Services/Xml/XParser.h"

namespace {

// Zeroing that the compiler may not drop as a dead store.
void Wipe(void* data, u32 bytes) {
    MemZero(data, bytes);
    __asm__ __volatile__("" : : "r"(data) : "memory");
}

i16 Clamp16(i64 v) {
    return v < -32768 ? i16(-32768) : v > 32767 ? i16(32767) : i16(v);
}

bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.';
}

// host (no final dot) equals base or ends in "." + base, A-Z folded.
bool UnderDomain(const char* host, u32 hostLen, const char* base) {
    u32 baseLen = StrLen(base);
    while (baseLen && base[baseLen - 1] == '.')
        --baseLen;
    if (!baseLen || hostLen < baseLen)
        return false;
    if (StrCmpI(host + hostLen - baseLen, base, baseLen) != 0)
        return false;
    return hostLen == baseLen || host[hostLen - baseLen - 1] == '.';
}

void StartAuth(CInetMsgOut* out, u32 command) {
    PhAuthRequestStart(out, command);
    PhRequestBegin(out);
}

}  // namespace

void IPortalCliLoginNotify::OnError(const StsError& error) {
    StsErrorCompact compact;
    compact.code = Clamp16(error.code);
    compact.server = u16(error.server > 0xFFFF ? 0xFFFF : error.server);
    compact.module = u16(error.module > 0xFFFF ? 0xFFFF : error.module);
    compact.line = Clamp16(error.line);
    OnLoginError(compact);
}

void PortalCliLoginUnavailable(u32 a, u32 b, u32 c, u32 d, u32 e, IPortalCliLoginNotify* caller) {
    (void)a, (void)b, (void)c, (void)d, (void)e;
    if (!caller)
        return;
    StsErrorCompact error{};
    error.code = PORTAL_CLI_ERROR_LOGIN_UNAVAILABLE;
    caller->OnLoginError(error);
    caller->Release();
}

bool PortalCliTokenIsUsable(const u8* protectedBytes, u32 bytes) {
    if (!protectedBytes || !bytes)
        return false;
    CByteArray clear;
    const bool ok = CryptUnprotectBytes(protectedBytes, bytes, &clear);
    if (clear.Count())
        Wipe(clear.Ptr(), clear.Count());
    return ok;
}

bool PortalCliLoginArgsFit(const wchar* loginName, const wchar* password) {
    if (!loginName || !*loginName)
        return false;
    if (StrLen(loginName) > PORTAL_CLI_LOGIN_NAME_MAX)
        return false;
    return !password || StrLen(password) <= PORTAL_CLI_PASSWORD_MAX;
}

i32 PortalCliAlertCode(u32 level, u32 description) {
    if (level != 2)
        return 0;
    switch (description) {
    case 20:  // bad_record_mac: the keys differ, so the password does
    case 71:  // insufficient_security
        return PORTAL_CLI_ERROR_BAD_CREDENTIALS;
    case 49:  // access_denied
        return 3039;
    case 115:  // unknown_psk_identity: no such account
        return 3002;
    default:
        return 48;
    }
}

bool PortalCliGateNameAllowed(const char* host) {
    if (!host)
        return false;
    u32 len = StrLen(host);
    if (len && host[len - 1] == '.')
        --len;
    if (!len || len > 253 || host[0] == '.' || host[0] == '-')
        return false;
    for (u32 i = 0; i < len; ++i) {
        if (!IsHostChar(host[i]))
            return false;
        if (host[i] == '.' && i + 1 < len && host[i + 1] == '.')
            return false;
    }
    for (u32 set = 0; set < DNSBASE_SETS; ++set)
        for (u32 base = 0; base < DNSBASES; ++base) {
            const char* domain = DnsNameGetBase(set, base);
            if (domain && *domain && UnderDomain(host, len, domain))
                return true;
        }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Request bodies
// ---------------------------------------------------------------------------------------------
void PortalCliAuthWriteGetHostname(CInetMsgOut* out, const char* loginName, const char* provider) {
    StartAuth(out, PH_AUTH_GET_HOSTNAME);
    PhTextRequired(out, "LoginName", loginName);
    PhTextOptional(out, "Provider", provider);
    PhRequestEnd(out);
}

void PortalCliAuthWriteStartTls(CInetMsgOut* out) {
    StartAuth(out, PH_AUTH_START_TLS);
    PhRequestEnd(out);
}

void PortalCliAuthWriteStartSsoLogin(CInetMsgOut* out, const char* provider, const char* loginName,
                                     u32 kind, const u8* secret, u32 bytes, u32 tokenType,
                                     bool savePassword) {
    StartAuth(out, PH_AUTH_START_SSO_LOGIN);
    PhTextRequired(out, "Provider", provider && *provider ? provider : "Portal");
    PhTextRequired(out, "LoginName", loginName);
    switch (kind) {
    case PORTAL_CLI_SECRET_PASSWORD:
        out->ElementBase64("Password", secret, bytes);
        break;
    case PORTAL_CLI_SECRET_TOKEN:
        out->ElementBase64("PasswordToken", secret, bytes);
        if (tokenType < 3)
            PhTextRequired(out, "PasswordType", PhPasswordTypeName(tokenType));
        break;
    default:
        out->ElementBase64("KeyData", secret, bytes);
        break;
    }
    if (savePassword)
        out->ElementEmpty("SavePassword");
    PhRequestEnd(out);
}

void PortalCliAuthWriteLoginFinish(CInetMsgOut* out, u32 status, i32 language) {
    StartAuth(out, PH_AUTH_LOGIN_FINISH);
    if (status != 3)
        PhTextRequired(out, "Status", PhStatusName(status));
    if (language >= 0 && u32(language) < LANGUAGES)
        PhTextWRequired(out, "Language", LanguageGetCode(u32(language)));
    PhRequestEnd(out);
}

void PortalCliAuthWriteResume(CInetMsgOut* out, const GUID& userId, const GUID& resumeToken) {
    StartAuth(out, PH_AUTH_RESUME);
    PhGuidRequired(out, "UserId", userId);
    PhGuidRequired(out, "ResumeToken", resumeToken);
    PhRequestEnd(out);
}

void PortalCliAuthWriteLogout(CInetMsgOut* out) {
    StartAuth(out, PH_AUTH_LOGOUT_MY_CLIENT);
    PhRequestEnd(out);
}

void PortalCliAuthWriteWaitForAuthz(CInetMsgOut* out, bool cliConn3, const char* requestId) {
    if (cliConn3)
        StartAuth(out, PH_AUTH_WAIT_FOR_SSO_AUTHZ);
    else {
        PhAuth2fRequestStart(out, PH_AUTH2F_WAIT_FOR_AUTHZ);
        PhRequestBegin(out);
    }
    PhTextRequired(out, "RequestId", requestId ? requestId : "");
    PhRequestEnd(out);
}

namespace {
void StartAnswer(CInetMsgOut* out, bool cliConn3) {
    if (cliConn3)
        StartAuth(out, PH_AUTH_UPGRADE_SSO_LOGIN);
    else {
        PhAuth2fRequestStart(out, PH_AUTH2F_UPGRADE);
        PhRequestBegin(out);
    }
}
}  // namespace

void PortalCliAuthWritePromptAnswers(CInetMsgOut* out, bool cliConn3, const char* const* values,
                                     const GUID* inputIds, u32 count, bool whitelist) {
    StartAnswer(out, cliConn3);
    for (u32 i = 0; i < count; ++i) {
        out->ElementBegin("AuthPromptInput");
        PhGuidRequired(out, "InputId", inputIds[i]);
        PhTextRequired(out, "InputValue", values[i] ? values[i] : "");
        out->ElementEnd();
    }
    if (whitelist)
        out->ElementEmpty("WhitelistIp");
    PhRequestEnd(out);
}

void PortalCliAuthWriteOtp(CInetMsgOut* out, bool cliConn3, const wchar* otp, bool whitelist) {
    StartAnswer(out, cliConn3);
    PhTextWRequired(out, "Otp", otp ? otp : u"");
    if (whitelist)
        out->ElementEmpty("WhitelistIp");
    PhRequestEnd(out);
}

// ---------------------------------------------------------------------------------------------
// Login replies
// ---------------------------------------------------------------------------------------------
SPortalCliLoginReply::~SPortalCliLoginReply() {
    if (keyData.Count())
        Wipe(keyData.Ptr(), keyData.Count());
    if (token.Count())
        Wipe(token.Ptr(), token.Count());
}

namespace {
bool NonEmpty(const char* text) {
    return text && *text;
}

void Fail(SPortalCliLoginReply* out, i32 code) {
    out->step = PORTAL_CLI_STEP_FAIL;
    out->code = code;
}
}  // namespace

void PortalCliAuthReadReply(const XNode* root, bool cliConn3, bool domainRound,
                            SPortalCliLoginReply* out) {
    if (!root) {
        Fail(out, PORTAL_CLI_ERROR_BAD_GATE);
        return;
    }
    // A prompt header means the reply waits for the player whatever else it holds.
    const char* header = root->ChildText("AuthPromptHeader");
    if (NonEmpty(header)) {
        out->promptHeader = header;
        for (const XNode* n = XFirstNode(root, "AuthPromptInput"); n;
             n = XNextSibling(n, "AuthPromptInput")) {
            const char* message = n->ChildText("Message");
            const char* id = n->ChildText("InputId");
            SPortalCliPrompt prompt{message, GUID{}};
            if (NonEmpty(message) && NonEmpty(id) && GuidFromText(id, &prompt.inputId))
                out->prompts.Add(prompt);
        }
        out->step = PORTAL_CLI_STEP_PROMPTS;
        return;
    }
    if (domainRound && NonEmpty(root->ChildText("KeyData"))) {
        root->ChildBase64(&out->keyData, "KeyData");
        if (!out->keyData.Count()) {
            Fail(out, PORTAL_CLI_ERROR_BAD_GATE);
            return;
        }
        out->step = PORTAL_CLI_STEP_KEY_DATA;
        return;
    }
    if (const char* kind = root->ChildText("AuthType")) {
        out->authKind = PhAuthTypeFromName(kind);
        if (out->authKind == PH_AUTH_TYPE_UNKNOWN) {
            Fail(out, PORTAL_CLI_ERROR_BAD_GATE);
            return;
        }
        if (out->authKind == PH_AUTH_TYPE_TOTP) {
            out->step = PORTAL_CLI_STEP_TOTP;
            return;
        }
        if (out->authKind != PH_AUTH_TYPE_NONE) {
            const char* requestId = root->ChildText("RequestId");
            if (!NonEmpty(requestId)) {
                Fail(out, PORTAL_CLI_ERROR_BAD_GATE);
                return;
            }
            out->requestId = requestId;
            out->step = PORTAL_CLI_STEP_WAIT;
            return;
        }
    }
    const char* userId = root->ChildText("UserId");
    if (!userId || !GuidFromText(userId, &out->userId)) {
        out->userId = GUID{};
        Fail(out, PORTAL_CLI_ERROR_BAD_GATE);
        return;
    }
    if (const char* resume = root->ChildText("ResumeToken")) {
        if (!GuidFromText(resume, &out->resumeToken))
            out->resumeToken = GUID{};
    }
    const char* verified = root->ChildText("EmailVerified");
    out->emailVerified = verified && root->ChildInt64("EmailVerified", 0) != 0;
    if (cliConn3) {
        root->ChildBase64(&out->token, "PasswordToken");
        if (!out->token.Count())
            out->tokenType = 3;
        else {
            const char* version = root->ChildText("PasswordTokenVersion");
            out->tokenType = NonEmpty(version) ? PhPasswordTypeFromName(version) : 255;
        }
    }
    out->step = PORTAL_CLI_STEP_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Password tokens
// ---------------------------------------------------------------------------------------------
void PortalCliAuthSaveToken(u32 type, const u8* token, u32 bytes) {
    CByteArray sealed;
    if (token && bytes && CryptProtectBytes(token, bytes, &sealed)) {
        PortalCliRaisePasswordToken(type, sealed.Ptr(), sealed.Count());
        Wipe(sealed.Ptr(), sealed.Count());
        return;
    }
    PortalCliRaisePasswordToken(3, nullptr, 0);
}

bool PortalCliAuthShouldUpgrade(u32 tokenType, bool hasPassword, const char* provider) {
    if (tokenType != TLS_SRP_VERSION_SRP6 && tokenType != TLS_SRP_VERSION_SRP6A_OV1)
        return false;
    return hasPassword && (!provider || !*provider || StrCmp(provider, "Portal") == 0);
}

void PortalCliAuthWriteUpgrade(CInetMsgOut* out, const char* loginName, const char* password,
                               u32 oldType, const u8* oldToken, u32 oldBytes,
                               TArray<u8>* newToken) {
    TArray<u8> salt, verifier;
    MakeVerifier(TLS_SRP_VERSION_SRP6A, loginName, password, &salt, &verifier);
    u8 legacy[20];
    CryptPasswordHash(legacy, loginName, password, 0xFFFFFFFF);
    StartAuth(out, PH_AUTH_CHANGE_MY_PASSWORD);
    out->ElementBase64("OldPasswordHash", oldToken, oldBytes);
    const char* oldName = PhPasswordTypeName(oldType);
    PhTextRequired(out, "OldPasswordType", oldName ? oldName : "");
    out->ElementBase64("Salt", salt.Ptr(), salt.Count());
    out->ElementBase64("Verifier", verifier.Ptr(), verifier.Count());
    PhTextRequired(out, "PasswordType", PhPasswordTypeName(TLS_SRP_VERSION_SRP6A));
    out->ElementBase64("Ov1PasswordHash", legacy, sizeof(legacy));
    PhRequestEnd(out);
    Wipe(salt.Ptr(), salt.Count());
    Wipe(verifier.Ptr(), verifier.Count());
    Wipe(legacy, sizeof(legacy));
    if (newToken->Count())
        Wipe(newToken->Ptr(), newToken->Count());
    MakePasswordHash(TLS_SRP_VERSION_SRP6A, loginName, password, newToken);
}

// ---------------------------------------------------------------------------------------------
// Gate and domain names
// ---------------------------------------------------------------------------------------------
i32 PortalCliAuthReadGate(const XNode* root, u32 transportMode, SPortalCliGate* out) {
    const char* host = root ? root->ChildText("Hostname") : nullptr;
    if (!NonEmpty(host) || !PortalCliGateNameAllowed(host))
        return PORTAL_CLI_ERROR_BAD_GATE;
    out->host = host;
    out->keep = root->FirstNode("Local") != nullptr;
    out->useCliConn3 = root->FirstNode("UseCliConn3") != nullptr;
    if (transportMode == 1)
        out->useCliConn3 = false;
    else if (transportMode == 2)
        out->useCliConn3 = true;
    return 0;
}

bool PortalCliAuthSplitDomainName(const char* loginName, const char** domain, u32* domainBytes,
                                  const char** user, u32* userBytes) {
    const char* slash = loginName;
    while (*slash && *slash != '\\')
        ++slash;
    if (!*slash)
        return false;
    *domain = loginName;
    *domainBytes = u32(slash - loginName);
    *user = slash + 1;
    const char* end = nullptr;
    for (const char* p = *user; *p; ++p)
        if (*p == ';')
            end = p;
    *userBytes = end ? u32(end - *user) : StrLen(*user);
    return true;
}
