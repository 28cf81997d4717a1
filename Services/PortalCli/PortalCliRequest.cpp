// The request kinds: one object per outstanding request, deleted by the transport when the
// transaction is over; each kind reads its reply its own way.
#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Services/InetMsg/InetMsg.h"
#include "Services/InetMsg/InetMsgOut.h"
#include "Services/PortalCli/PortalCli.h"
#include "Services/PortalCli/PortalCliPrivate.h"
#include "Services/Crypt/Crypt.h"
#include "Services/StsInetSocket/StsInetSocket.h"
#include "Services/TlsSrp/TlsSrpClient.h"
#include "Services/Xml/XParser.h"

namespace {

constexpr u32 ALL_REPLIES = 0xFFFFFFFF;
constexpr u32 ALIAS_CHARS = 64;
constexpr i32 ERROR_NO_LOCAL_USER = 7;
constexpr i32 ERROR_NOT_STARTED = 42;
constexpr i32 ERROR_BAD_ARGUMENT = 11;
constexpr u32 PORTAL_CLI_MODULE = 9101;

StsError NoValue() {
    return StsErrorFromCode(PORTAL_CLI_ERROR_NO_REPLY_VALUE);
}

class CPortalCliRequest : public IStsInetTransNotify {
public:
    CPortalCliRequest(IPortalCliRequestNotify* caller, u32 flags) : m_caller(caller) {
        replyFlags = flags;
        PortalCliCountRequest(1);
    }
    ~CPortalCliRequest() override {
        if (m_caller)
            m_caller->Release();
        PortalCliCountRequest(-1);
    }
    void OnTransError(const StsError& status) override {
        if (m_caller)
            m_caller->OnResult(status);
    }
    // A reply message the kind does not read is dropped: bytes from the portal never assert.
    void OnTransMessage(CInetMsg*) override {}

protected:
    IPortalCliRequestNotify* m_caller;
};

// The reply and its XML root to the caller.
class CCommonRequest final : public CPortalCliRequest {
public:
    using CPortalCliRequest::CPortalCliRequest;
    void OnTransMessage(CInetMsg* msg) override {
        const XNode* root = msg->GetXml();
        if (!root) {
            OnTransError(NoValue());
            return;
        }
        if (m_caller)
            m_caller->OnReply(msg, root);
    }
};

// Any reply is success; an optional handler reads the reply's XML.
class CSuccessRequest : public CPortalCliRequest {
public:
    CSuccessRequest(IPortalCliRequestNotify* caller, u32 flags,
                    IPortalCliReplyHandler* handler = nullptr)
        : CPortalCliRequest(caller, flags), m_handler(handler) {}
    void OnTransMessage(CInetMsg* msg) override {
        if (m_handler) {
            if (const XNode* root = msg->GetXml())
                m_handler->OnReply(msg, root);
        }
        OnTransError(StsError{});
    }

private:
    IPortalCliReplyHandler* m_handler;
};

// The portal answers 3013 and 3053 when the index has nothing to watch: not the caller's news.
class CIndexWatchRequest final : public CSuccessRequest {
public:
    using CSuccessRequest::CSuccessRequest;
    void OnTransError(const StsError& status) override {
        if (status.code == 3013 || status.code == 3053)
            return;
        CSuccessRequest::OnTransError(status);
    }
};

class CSessionRequest final : public CPortalCliRequest {
public:
    using CPortalCliRequest::CPortalCliRequest;
    void OnTransMessage(CInetMsg* msg) override {
        const XNode* root = msg->GetXml();
        const char* text = XChildText(root, "SessionId");
        if (!text)
            text = XChildText(root, "Session");
        GUID id = {};
        if (!text || !GuidFromText(text, &id)) {
            OnTransError(NoValue());
            return;
        }
        if (m_caller)
            m_caller->OnReply(id);
    }
};

class CGameTokenRequest final : public CPortalCliRequest {
public:
    using CPortalCliRequest::CPortalCliRequest;
    void OnTransMessage(CInetMsg* msg) override {
        const char* text = XChildText(msg->GetXml(), "Token");
        GUID id = {};
        if (!text || !GuidFromText(text, &id)) {
            OnTransError(NoValue());
            return;
        }
        if (m_caller)
            m_caller->OnReply(id);
    }
};

class CUserInfoRequest final : public CPortalCliRequest {
public:
    CUserInfoRequest(IPortalCliRequestNotify* caller, IPortalCliReplyHandler* handler)
        : CPortalCliRequest(caller, ALL_REPLIES), m_handler(handler) {}
    void OnTransMessage(CInetMsg* msg) override {
        const XNode* root = msg->GetXml();
        if (!root) {
            OnTransError(NoValue());
            return;
        }
        if (m_handler)
            m_handler->OnReply(msg, root);
    }

private:
    IPortalCliReplyHandler* m_handler;
};

// Every child's "Alias" as a list of terminated texts closed by an empty one.
class CAliasListRequest final : public CPortalCliRequest {
public:
    using CPortalCliRequest::CPortalCliRequest;
    void OnTransMessage(CInetMsg* msg) override {
        const XNode* root = msg->GetXml();
        if (!root) {
            OnTransError(NoValue());
            return;
        }
        TArray<wchar> list;
        for (const XNode* child = XFirstNode(root); child; child = child->NextSibling()) {
            const char* alias = XChildText(child, "Alias");
            if (!alias) {
                OnTransError(NoValue());
                return;
            }
            wchar wide[ALIAS_CHARS + 1];
            StrUtf8ToWide(wide, alias, ALIAS_CHARS + 1);
            if (!wide[0])
                continue;
            for (const wchar* p = wide; *p; ++p)
                list.Add(*p);
            list.Add(0);
        }
        list.Add(0);
        if (m_caller)
            m_caller->OnReply(list.Ptr());
    }
};

void Send(CInetMsgOut* msg, CPortalCliRequest* request) {
    IStsInetMgr* mgr = PortalCliManager();
    if (!mgr) {
        request->OnTransError(StsErrorMake(ERROR_NOT_STARTED, PORTAL_CLI_MODULE, __LINE__, nullptr));
        request->Release();
        return;
    }
    mgr->SendTransaction(msg, request, PORTAL_CLI_TIMEOUT_MS);
}

void Refuse(IPortalCliRequestNotify* caller, i32 code) {
    if (!caller)
        return;
    caller->OnResult(StsErrorMake(code, PORTAL_CLI_MODULE, __LINE__, nullptr));
    caller->Release();
}

}  // namespace

void PortalCliCreateSession(IPortalCliRequestNotify* caller) {
    CInetMsgOut out(0);
    out.StartRequest(PortalCliIsCliConn3() ? "CreateLinked" : "CreateSession", "Session");
    PhRequestBegin(&out);
    PhRequestEnd(&out);
    Send(&out, new CSessionRequest(caller, STS_REPLY_SINGLE));
}

void PortalCliGetUserInfo(const GUID& userId, const char* portalName,
                          IPortalCliReplyHandler* handler, IPortalCliRequestNotify* caller) {
    CInetMsgOut out(0);
    PhAuthRequestStart(&out, PH_AUTH_GET_USER_INFO);
    const bool noName = !portalName || !*portalName;
    if (!(noName && PhGuidIsZero(userId)))
        PortalCliGateAddress(&out, userId, noName ? nullptr : portalName, nullptr, nullptr);
    PhRequestBegin(&out);
    PhRequestEnd(&out);
    Send(&out, new CUserInfoRequest(caller, handler));
}

void PortalCliChangeLoginName(const wchar* oldName, const wchar* password, u32 tokenType,
                              const wchar* newName, IPortalCliRequestNotify* caller) {
    // UTF-8 copies; the password and every hash made from it are wiped before they go.
    char oldUtf8[190] = {};
    char newUtf8[190] = {};
    char passUtf8[298] = {};
    StrWideToUtf8(oldUtf8, oldName ? oldName : u"", sizeof(oldUtf8));
    StrWideToUtf8(newUtf8, newName ? newName : u"", sizeof(newUtf8));
    StrWideToUtf8(passUtf8, password ? password : u"", sizeof(passUtf8));
    const char* typeName = PhPasswordTypeName(tokenType);
    if (tokenType >= TLS_SRP_VERSIONS || !typeName) {
        MemZero(passUtf8, sizeof(passUtf8));
        Refuse(caller, ERROR_BAD_ARGUMENT);
        return;
    }
    const ETlsSrpVersion version = ETlsSrpVersion(tokenType);
    TArray<u8> newHash, oldHash;
    MakePasswordHash(version, newUtf8, passUtf8, &newHash);
    MakePasswordHash(version, oldUtf8, passUtf8, &oldHash);
    u8 legacy[20];
    CryptPasswordHash(legacy, newUtf8, passUtf8, 0xFFFFFFFF);
    MemZero(passUtf8, sizeof(passUtf8));

    CInetMsgOut out(0);
    PhAuthRequestStart(&out, PH_AUTH_CHANGE_MY_LOGIN_NAME);
    PhRequestBegin(&out);
    PhTextRequired(&out, "LoginName", newUtf8);
    out.ElementBase64("PasswordHash", newHash.Ptr(), newHash.Count());
    PhTextRequired(&out, "PasswordType", typeName);
    out.ElementBase64("OldPasswordHash", oldHash.Ptr(), oldHash.Count());
    PhTextRequired(&out, "OldPasswordType", typeName);
    out.ElementBase64("Ov1PasswordHash", legacy, sizeof(legacy));
    PhRequestEnd(&out);
    MemZero(newHash.Ptr(), newHash.Count());
    MemZero(oldHash.Ptr(), oldHash.Count());
    MemZero(legacy, sizeof(legacy));
    Send(&out, new CSuccessRequest(caller, STS_REPLY_MESSAGE_REQUIRED));
}

void PortalCliListGameAccounts(const char* gameCode, IPortalCliRequestNotify* caller) {
    CInetMsgOut out(0);
    PhAuthRequestStart(&out, PH_AUTH_LIST_MY_GAME_ACCOUNTS);
    PhRequestBegin(&out);
    PhTextOptional(&out, "GameCode", gameCode);
    PhRequestEnd(&out);
    Send(&out, new CAliasListRequest(caller, STS_REPLY_SINGLE));
}

void PortalCliRequestGameToken(const char* gameCode, const char* accountAlias,
                               IPortalCliRequestNotify* caller) {
    CInetMsgOut out(0);
    PhAuthRequestStart(&out, PH_AUTH_REQUEST_GAME_TOKEN);
    PhRequestBegin(&out);
    PhTextRequired(&out, "GameCode", gameCode);
    PhTextRequired(&out, "AccountAlias", accountAlias);
    PhRequestEnd(&out);
    Send(&out, new CGameTokenRequest(caller, STS_REPLY_SINGLE));
}

void PortalCliChannelInvite(const PhChannelRef& channel, u32 type, const PhUserRef& from,
                            const PhUserRef& invited, const char* password, const wchar* text,
                            IPortalCliRequestNotify* caller) {
    CInetMsgOut out(0);
    PhChannelInvite(&out, channel, type, from, invited, password, text);
    Send(&out, new CCommonRequest(caller, STS_REPLY_SINGLE));
}

void PortalCliChannelInviteDirect(const PhChannelRef& channel, u32 type,
                                  const PhUserRef& invited, const char* password,
                                  const wchar* text, IPortalCliRequestNotify* caller) {
    CInetMsgOut out(0);
    PhChannelInviteData(&out, channel, type, invited, password, text, nullptr);
    Send(&out, new CCommonRequest(caller, STS_REPLY_SINGLE));
}

void PortalCliChannelJoin(const PhChannelRef& channel, const PhUserRef& user, u32 role,
                          u32 type, const char* password, const wchar* text, bool force,
                          IPortalCliRequestNotify* caller) {
    CInetMsgOut out(0);
    PhChannelJoin(&out, channel, user, role, type, password, text, force, nullptr);
    Send(&out, new CCommonRequest(caller, STS_REPLY_SINGLE));
}

void PortalCliChannelSetRole(const wchar* channel, const GUID& userId, u32 role,
                             const wchar* text, IPortalCliRequestNotify* caller) {
    PhUserRef local;
    IPortalCliLocalUser* user = PortalCliLocalUser();
    if (!user || !user->GetLocalUser(&local) || !local.IsValid()) {
        Refuse(caller, ERROR_NO_LOCAL_USER);
        return;
    }
    CInetMsgOut out(0);
    PhChannelSetRole(&out, PhChannelRef(channel, local), userId, role, text);
    Send(&out, new CCommonRequest(caller, STS_REPLY_SINGLE));
}

void PortalCliChannelTalk(const wchar* channel, const wchar* text,
                          IPortalCliRequestNotify* caller) {
    PhUserRef local;
    IPortalCliLocalUser* user = PortalCliLocalUser();
    if (!user || !user->GetLocalUser(&local) || !local.IsValid()) {
        Refuse(caller, ERROR_NO_LOCAL_USER);
        return;
    }
    CInetMsgOut out(0);
    PhChannelTalk(&out, PhChannelRef(channel, local), local, text);
    Send(&out, new CPortalCliRequest(caller, STS_REPLY_MESSAGE_REQUIRED));
}

void PortalCliGroupGetInfo(const PhGroupRef& group, u32 parts, IPortalCliRequestNotify* caller) {
    CInetMsgOut out(0);
    PhGroupGetInfo(&out, group, parts);
    Send(&out, new CCommonRequest(caller, STS_REPLY_SINGLE));
}

void PortalCliGroupInvite(const GUID& groupId, const PhUserRef& invited, u32 groupType,
                          const char* password, const wchar* text,
                          IPortalCliRequestNotify* caller) {
    CInetMsgOut out(0);
    PhGroupInvite(&out, groupId, invited, groupType, password, text);
    Send(&out, new CSuccessRequest(caller, STS_REPLY_SINGLE));
}

void PortalCliGroupSetRoleData(const GUID& groupId, const char* name, const char* newName,
                               u32 rank, u32 flags, IPortalCliRequestNotify* caller) {
    CInetMsgOut out(0);
    PhGroupSetRoleData(&out, groupId, name, newName, rank, flags, nullptr);
    Send(&out, new CPortalCliRequest(caller, STS_REPLY_SINGLE));
}

void PortalCliGroupSetRole(const GUID& groupId, const GUID& userId, u32 role,
                           IPortalCliRequestNotify* caller) {
    CInetMsgOut out(0);
    PhGroupSetRole(&out, groupId, userId, role);
    Send(&out, new CPortalCliRequest(caller, STS_REPLY_MESSAGE_REQUIRED));
}

void PortalCliGroupSetWatch(const GUID& groupId, u32 groupType, u32 parts,
                            const PhHistoryWatch* watches, u32 count,
                            IPortalCliRequestNotify* caller) {
    CInetMsgOut out(0);
    PhGroupSetWatch(&out, groupId, groupType, parts, watches, count);
    Send(&out, new CSuccessRequest(caller, STS_REPLY_SINGLE));
}

void PortalCliIndexSetWatch(const char* groupFinder, const char* dataCenter, const char* world,
                            bool worldFlag, u32 parts, IPortalCliRequestNotify* caller) {
    CInetMsgOut out(0);
    PhIndexSetWatch(&out, groupFinder, dataCenter, world, worldFlag, parts);
    Send(&out, new CIndexWatchRequest(caller, STS_REPLY_SINGLE));
}

void PortalCliItemSearchCategory(u32 category, IPortalCliRequestNotify* caller) {
    CInetMsgOut out(0);
    PhItemSearchCategory(&out, category);
    Send(&out, new CCommonRequest(caller, STS_REPLY_SINGLE));
}

void PortalCliItemSearchItem(const GUID* guids, u32 count, IPortalCliRequestNotify* caller) {
    CInetMsgOut out(0);
    PhItemSearchItems(&out, guids, count);
    Send(&out, new CCommonRequest(caller, STS_REPLY_SINGLE));
}

void PortalCliGemStorePurchase(u32 typeId, u32 dataId, u32 quantity, u32 totalPrice,
                               IPortalCliRequestNotify* caller) {
    CInetMsgOut out(0);
    PhGemStorePurchase(&out, typeId, dataId, quantity, totalPrice);
    Send(&out, new CCommonRequest(caller, STS_REPLY_MESSAGE_REQUIRED));
}

void PortalCliPresenceGetUserInfo(const PhUserRef& user, u32 parts,
                                  IPortalCliRequestNotify* caller) {
    CInetMsgOut out(0);
    PhPresenceGetUserInfo(&out, user, parts);
    Send(&out, new CCommonRequest(caller, STS_REPLY_SINGLE));
}

void PortalCliPresenceSetContactData(const PhUserRef& user, const PhUserRef& contact,
                                     u32 dataCenter, const wchar* nickname,
                                     IPortalCliRequestNotify* caller) {
    CInetMsgOut out(0);
    PhPresenceSetContactData(&out, user, contact, dataCenter, nickname);
    Send(&out, new CCommonRequest(caller, STS_REPLY_MESSAGE_REQUIRED));
}

void PortalCliPresenceSetContactRelation(const PhUserRef& user, const PhUserRef& contact,
                                         u32 dataCenter, u32 relation, const wchar* text,
                                         IPortalCliRequestNotify* caller) {
    CInetMsgOut out(0);
    PhPresenceSetContactRelation(&out, user, contact, dataCenter, relation, text);
    Send(&out, new CCommonRequest(caller, STS_REPLY_SINGLE));
}

void PortalCliPresenceSetStatus(const PhUserRef& user, u32 status, const wchar* text,
                                IPortalCliRequestNotify* caller) {
    CInetMsgOut out(0);
    PhPresenceSetStatus(&out, user, status, text);
    Send(&out, new CCommonRequest(caller, STS_REPLY_MESSAGE_REQUIRED));
}

void PortalCliPresenceWhisper(const PhUserRef& user, const wchar* text,
                              IPortalCliRequestNotify* caller) {
    CInetMsgOut out(0);
    PhPresenceWhisper(&out, user, text);
    Send(&out, new CCommonRequest(caller, STS_REPLY_SINGLE));
}

void PortalCliMailSetOptIn(bool optIn, IPortalCliRequestNotify* caller) {
    CInetMsgOut out(0);
    PhMailSetOptIn(&out, optIn);
    Send(&out, new CPortalCliRequest(caller, STS_REPLY_MESSAGE_REQUIRED));
}

void PortalCliSendTransaction(CInetMsgOut* msg, u32 replyFlags, IPortalCliRequestNotify* caller) {
    Send(msg, new CSuccessRequest(caller, replyFlags));
}

void PortalCliSendTransactionEx(CInetMsgOut* msg, u32 replyFlags, IPortalCliRequestNotify* caller,
                                IPortalCliReplyHandler* handler) {
    Send(msg, new CSuccessRequest(caller, replyFlags, handler));
}
