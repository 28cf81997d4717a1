// Fuzz target: the record parser over any byte stream, cut where the first byte says, without
// and with a fixed read security (AES-128-CBC, HMAC-SHA1), pausing and resuming on handshakes.
#include "Services/Crypt/Crypt.h"
#include "Services/Tls/TlsRecord.h"

#include <cstdlib>

namespace {

class CFuzzNotify final : public ITlsRecordNotify {
public:
    void OnRecordError(u32) override { ++errors; }
    void OnAlert(u32, u32) override {}
    void OnChangeCipherSpec() override {}
    void OnHandshake(u8 type, CTlsReader* body, const u8*, u32 headerBytes) override {
        if (headerBytes != 4)
            abort();
        while (body->Remaining())
            body->ReadU8();
        if (type & 1)
            parser->Pause();
    }
    void OnApplicationData(const u8* data, u32 bytes) override {
        if (bytes > MAX_TLS_CIPHERTEXT_LENGTH)
            abort();
        volatile u8 sink = bytes ? data[bytes - 1] : 0;
        (void)sink;
    }
    CTlsRecordParser* parser = nullptr;
    u32 errors = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size < 1 || size > 1 << 20)
        return 0;
    static const u8 key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    static const u8 macKey[20] = {9};
    u32 cut = 1 + data[0];
    bool secure = data[0] & 1;
    ++data;
    --size;
    CFuzzNotify notify;
    CTlsRecordParser parser(&notify);
    notify.parser = &parser;
    if (secure)
        parser.SetReadSecurity(new CTlsSecurity(macKey, 20, CKeyCbcCreate(CKeyAesCreate(16, key)),
                                                HmacCreate(CHashSha1Create())));
    while (size) {
        u32 take = size < cut ? u32(size) : cut;
        parser.Receive(data, take);
        if (parser.IsPaused())
            parser.Resume();
        data += take;
        size -= take;
    }
    if (notify.errors > 1)
        abort();
    return 0;
}
