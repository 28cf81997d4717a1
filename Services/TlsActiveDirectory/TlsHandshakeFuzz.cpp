// Fuzz target: the client handshake from the ServerHello on, through the record parser: a
// connection with the RSA suites, session tickets and the server-error handler gets any bytes
// after its ClientHello, cut where the first byte says.
#include "Core/Platform/Socket.h"
#include "Services/Crypt/Crypt.h"
#include "Services/Tls/Tls.h"
#include "Services/TlsActiveDirectory/TlsServerError.h"
#include "Services/TlsRsa/TrClient.h"
#include "Services/TlsSessionTicket/TlsStClient.h"
#include "Services/ZantrelSocket/ZantrelSocket.h"

namespace {

class CNullSocket final : public ISocket {
public:
    u32 Release() override { return 1; }
    void AddRef() override {}
    u32 GetRefCount() const override { return 1; }
    void Close() override {}
    void SetNagling(bool) override {}
    bool SendV(u32, const SocketBuf*) override { return true; }
    bool Send(u32, const void*) override { return true; }
    bool SendWithNotify(ISocketSendNotify*, u32, const void*) override { return false; }
    bool Duplicate(TArray<u8>*, u32) override { return false; }
    void CloseDuplicated() override {}
};

class COwner final : public ITlsNotify, public IZantrelSocketNotify, public ITlsStNotify,
                     public ITlsServerErrorNotify {
public:
    bool OnConnected(CZantrelSocket*, const ZantrelConnectRecord*) override { return true; }
    void OnConnectFailed(const ZantrelConnectRecord*) override {}
    u32 OnAccept(CZantrelSocket*, const ZantrelAcceptRecord*) override { return 0; }
    void OnDisconnected(CZantrelSocket*) override {}
    void OnDisconnected(CTls*) override {}
    bool OnReceive(CZantrelSocket*, u32 bytes, const u8*, u32* consumed) override {
        *consumed = bytes;
        return true;
    }
    void StoreTicket(const u8*, u32, const u8*, u32) override {}
    void ReceiveError(const StsError&) override {}
};

void FixedRandom(u32 count, u8* buffer) {
    for (u32 i = 0; i < count; ++i)
        buffer[i] = u8(i * 7 + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size < 1 || size > 1 << 20)
        return 0;
    u32 cut = 1 + data[0] * 64;
    ++data;
    --size;
    COwner owner;
    CNullSocket socket;
    CTls* tls = TlsClientCreate(&owner, FixedRandom);
    SetupRsa(tls, FixedRandom, "localhost");
    SetupSessionTicket(tls, &owner, nullptr, 0, nullptr, 0);
    RegisterServerErrors(tls, &owner);
    tls->AddRef();
    tls->GetSocketSecurity()->SetSocket(nullptr, &owner, &socket);
    tls->StartHandshake();
    while (size) {
        u32 take = size < cut ? u32(size) : cut;
        u32 consumed = 0;
        tls->GetSocketSecurity()->OnReceive(&owner, nullptr, take, data, &consumed);
        data += take;
        size -= take;
    }
    tls->GetSocketSecurity()->OnDisconnect(&owner, nullptr);
    tls->Release();  // as the front end does
    tls->Release();
    return 0;
}
