// Services/StsInetSocket/StsInetConnect.cpp
// The connection identity: the first message Sts/Connect, the "X-Sts-Connect" header form and
// the HTTP fallback, and the table of internal commands.
#include "Core/Basics/Str.h"
#include "Core/Platform/DebugHelp.h"
#include "Core/Platform/NetAddr.h"
#include "Services/InetMsg/InetMsg.h"
#include "Services/InetMsg/InetMsgOut.h"
#include "Services/StsInetSocket/StsInetSocket.h"
#include "Services/StsLib/StsAddress.h"

#include <cstring>

namespace {

const char* const s_commands[] = {"Connect", "Disconnect", "Ping", "Shutdown", "Stopping"};

void AttributeU32(CInetMsgOut* out, const char* name, u32 value) {
    char text[16];
    StrPrintf(text, arrsize(text), "%u", value);
    out->Attribute(name, text);
}

// Strict unsigned decimal (or "-1"); false on anything else.
bool ParseU32(const char* text, u32 length, u32* out) {
    if (!text || !length)
        return false;
    if (length == 2 && text[0] == '-' && text[1] == '1') {
        *out = 0xFFFFFFFF;
        return true;
    }
    u64 value = 0;
    for (u32 i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9' || i >= 10)
            return false;
        value = value * 10 + u32(text[i] - '0');
    }
    if (value > 0xFFFFFFFFull)
        return false;
    *out = u32(value);
    return true;
}

// An optional number: absent is 0; present but malformed fails.
bool AttrU32(const XNode* node, const char* name, u32* out) {
    u32 length = 0;
    const char* text = node->AttributeText(name, &length);
    *out = 0;
    if (!text)
        return true;
    return ParseU32(text, length, out);
}

void CopyName(char* dst, const char* text, u32 length) {
    const u32 n = length < STS_INET_PRODUCT_BYTES - 1 ? length : STS_INET_PRODUCT_BYTES - 1;
    if (n)
        memcpy(dst, text, n);
    dst[n] = 0;
}

u32 OwnProgram(u32 program) {
    return program == STS_INET_ANY_PROGRAM ? ErrGetProgramId() : program;
}

bool ParseConnectElement(CInetMsg* msg, StsInetAccept* out) {
    XNode* root = msg->GetXml();
    if (!root || strcmp(root->Name(), "Connect") != 0)
        return false;
    bool ok = AttrU32(root, "ConnType", &out->connType) && AttrU32(root, "Process", &out->process) &&
              AttrU32(root, "Program", &out->program) && AttrU32(root, "Build", &out->build) &&
              AttrU32(root, "ProductType", &out->productType) &&
              AttrU32(root, "AppIndex", &out->appIndex) &&
              AttrU32(root, "Deployment", &out->deployment) &&
              AttrU32(root, "NotifyFlags", &out->notifyFlags) &&
              AttrU32(root, "VersionFlags", &out->versionFlags) &&
              AttrU32(root, "Epoch", &out->epoch) &&
              AttrU32(root, "ConnProductType", &out->connProductType) &&
              AttrU32(root, "ConnAppIndex", &out->connAppIndex) &&
              AttrU32(root, "ConnDeployment", &out->connDeployment) &&
              AttrU32(root, "ConnEpoch", &out->connEpoch);
    if (!ok || !out->connType || !out->process || !out->program || !out->build)
        return false;
    u32 length = 0;
    const char* address = root->AttributeText("Address", &length);
    if (!address || !StsAddressParse(&out->address, address, length))
        return false;
    if (const char* name = root->AttributeText("ProductName", &length))
        CopyName(out->productName, name, length);
    if (const char* name = root->AttributeText("ConnProductName", &length))
        CopyName(out->connProductName, name, length);
    out->program = OwnProgram(out->program);
    out->message = nullptr;
    return true;
}

bool ParamU32(CInetMsg* msg, InetValue* value, const char* name, u32* out, bool required) {
    const InetParam* param = msg->GetParam(value, name);
    *out = 0;
    if (!param || !param->Value())
        return !required;
    return ParseU32(param->Value(), param->ValueLength(), out) && (!required || *out);
}

bool ParseConnectHeader(CInetMsg* msg, InetValue* value, StsInetAccept* out) {
    const InetParam* bare = msg->GetParam(value, nullptr);
    // The bare value runs up to the first ";".
    const char* text = value->Text();
    u32 length = 0;
    while (length < value->Length() && text[length] != ';' && text[length] != ' ')
        ++length;
    (void)bare;
    if (!ParseU32(text, length, &out->connType) || !out->connType)
        return false;
    if (!ParamU32(msg, value, "product", &out->productType, false) ||
        !ParamU32(msg, value, "index", &out->appIndex, false) ||
        !ParamU32(msg, value, "deployment", &out->deployment, false) ||
        !ParamU32(msg, value, "epoch", &out->epoch, false) ||
        !ParamU32(msg, value, "notify", &out->notifyFlags, false) ||
        !ParamU32(msg, value, "version", &out->versionFlags, false) ||
        !ParamU32(msg, value, "process", &out->process, true) ||
        !ParamU32(msg, value, "program", &out->program, true) ||
        !ParamU32(msg, value, "build", &out->build, true))
        return false;
    const InetParam* address = msg->GetParam(value, "address");
    if (!address || !address->Value() ||
        !StsAddressParse(&out->address, address->Value(), address->ValueLength()))
        return false;
    if (const InetParam* name = msg->GetParam(value, "productName"); name && name->Value())
        CopyName(out->productName, name->Value(), name->ValueLength());
    out->program = OwnProgram(out->program);
    out->message = msg;
    return true;
}

bool HasWebSocketUpgrade(CInetMsg* msg) {
    for (InetValue* v = msg->FirstValue("Upgrade"); v; v = v->Next()) {
        // A value may be a list ("h2c, websocket"): compare each item.
        const char* text = v->Text();
        u32 start = 0;
        const u32 length = v->Length();
        while (start <= length) {
            u32 end = start;
            while (end < length && text[end] != ',')
                ++end;
            u32 a = start, b = end;
            while (a < b && (text[a] == ' ' || text[a] == '\t'))
                ++a;
            while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t'))
                --b;
            if (b - a == 9 && StrCmpI(text + a, "websocket", 9) == 0)
                return true;
            start = end + 1;
        }
    }
    return false;
}

}  // namespace

const char* StsInetCommandName(u32 command) {
    return command >= STS_CMD_CONNECT && command <= STS_CMD_STOPPING ? s_commands[command - 1]
                                                                      : "Invalid";
}

u32 StsInetCommandOf(CInetMsg* msg) {
    if (msg->IsHttp() || strcmp(msg->GetSegment0(), "Sts") != 0)
        return STS_CMD_NONE;
    const char* name = msg->GetSegment1();
    for (u32 i = 0; i < arrsize(s_commands); ++i) {
        if (strcmp(name, s_commands[i]) == 0)
            return i + 1;
    }
    return STS_CMD_NONE;
}

void StsInetCommandMessage(CInetMsgOut* out, u32 command) {
    out->StartRequest(StsInetCommandName(command), "Sts");
}

bool StsConnectBuild(CInetMsgOut* out, const StsInetAccept& local, const StsNodeAddress& target) {
    if (!local.connType)
        return false;
    StsInetCommandMessage(out, STS_CMD_CONNECT);
    out->ElementBegin("Connect");
    AttributeU32(out, "ConnType", local.connType);
    if (target.nodeIndex)
        AttributeU32(out, "ConnProductType", target.nodeIndex);
    if (target.appIndex)
        AttributeU32(out, "ConnAppIndex", target.appIndex);
    if (target.instanceIndex)
        AttributeU32(out, "ConnDeployment", target.instanceIndex);
    if (target.startSeconds)
        AttributeU32(out, "ConnEpoch", target.startSeconds);
    char address[54];
    AddressToString(local.localAddress, arrsize(address), address,
                    AddressGetPort(local.localAddress) ? 1 : 0);
    out->Attribute("Address", address);
    AttributeU32(out, "ProductType", local.connProductType);
    if (local.connProductName[0])
        out->Attribute("ProductName", local.connProductName);
    AttributeU32(out, "AppIndex", local.connAppIndex);
    if (local.connDeployment)
        AttributeU32(out, "Deployment", local.connDeployment);
    AttributeU32(out, "Epoch", local.connEpoch);
    AttributeU32(out, "Program", local.program ? local.program : ErrGetProgramId());
    AttributeU32(out, "Build", local.build ? local.build : ErrGetBuild());
    AttributeU32(out, "Process", local.process);
    if (local.notifyFlags)
        AttributeU32(out, "NotifyFlags", local.notifyFlags);
    if (local.versionFlags)
        AttributeU32(out, "VersionFlags", local.versionFlags);
    out->ElementEnd();
    out->EndHead();
    return true;
}

bool StsConnectParse(CInetMsg* msg, StsInetAccept* out) {
    memset(out, 0, sizeof(*out));
    if (!msg->GetMethod() || msg->IsReply())
        return false;
    if (StsInetCommandOf(msg) == STS_CMD_CONNECT)
        return ParseConnectElement(msg, out) || (memset(out, 0, sizeof(*out)), false);
    if (InetValue* value = msg->FirstValue("X-Sts-Connect")) {
        if (ParseConnectHeader(msg, value, out))
            return true;
        memset(out, 0, sizeof(*out));
        return false;
    }
    out->connType = HasWebSocketUpgrade(msg) ? STS_INET_TYPE_WEBSOCKET : STS_INET_TYPE_HTTP;
    out->notifyFlags = STS_INET_NOTIFY_HTTP;
    out->message = msg;
    return true;
}
