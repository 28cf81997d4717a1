// The record layer: the PRF against libcrypto's TLS1-PRF, the reader's bounds, the writer's
// vectors, and the record parser fed byte streams cut every way, clear and protected.
#include "Services/Tls/TlsRecord.h"

#include "Services/Crypt/Crypt.h"
#include "Services/Crypt/Testing/CryptTestSupport.h"

#include "Testing/Testing.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace CryptTesting;

std::vector<u8> OpensslPrf(const std::vector<u8>& secret, const std::string& label,
                           const std::vector<u8>& seed, size_t bytes) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    std::vector<u8> labelSeed(label.begin(), label.end());
    labelSeed.insert(labelSeed.end(), seed.begin(), seed.end());
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, (void*)secret.data(),
                                          secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, labelSeed.data(),
                                          labelSeed.size()),
        OSSL_PARAM_construct_end()};
    std::vector<u8> out(bytes);
    EXPECT_EQ(EVP_KDF_derive(ctx, out.data(), out.size(), params), 1);
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    return out;
}

TEST(TlsPrf, MatchesLibcryptoAtEveryLengthAndAcrossCalls) {
    std::mt19937 rng(7);
    const char* labels[] = {"master secret", "key expansion", "client finished", "server finished"};
    for (size_t secretBytes : {1u, 48u, 64u, 65u, 200u}) {
        for (size_t outBytes : {1u, 12u, 31u, 32u, 33u, 48u, 104u, 200u}) {
            std::vector<u8> secret = RandomVector(rng, secretBytes);
            std::vector<u8> seed = RandomVector(rng, 64);
            const char* label = labels[outBytes % 4];
            std::vector<u8> expected = OpensslPrf(secret, label, seed, outBytes);
            std::vector<u8> one(outBytes);
            TlsPrfSha256(secret.data(), u32(secret.size()), label, seed.data(), 32,
                         seed.data() + 32, 32, one.data(), u32(outBytes));
            EXPECT_EQ(Hex(one), Hex(expected)) << secretBytes << " " << outBytes;
            // Output continues the same stream when called piece by piece.
            CTlsPrf prf(HmacCreate(CHashSha256Create()));
            prf.Init(secret.data(), u32(secret.size()));
            prf.AddLabel(label);
            prf.AddSeed(seed.data(), u32(seed.size()));
            std::vector<u8> pieces(outBytes);
            for (size_t at = 0; at < outBytes;) {
                size_t take = std::min<size_t>(outBytes - at, 1 + at % 7);
                prf.Output(pieces.data() + at, u32(take));
                at += take;
            }
            EXPECT_EQ(Hex(pieces), Hex(expected));
        }
    }
}

TEST(TlsPrf, SeedAfterOutputAsserts) {
    CTlsPrf prf(HmacCreate(CHashSha256Create()));
    u8 out[4];
    EXPECT_ASSERT(prf.Output(out, 4), "m_initialized");
    prf.Init(out, 4);
    prf.Output(out, 4);
    EXPECT_ASSERT(prf.AddSeed(out, 4), "m_initialized && !m_complete");
}

TEST(TlsReader, BoundsAndVectors) {
    const u8 bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x00, 0x03, 0xAA, 0xBB, 0xCC, 0x00};
    CTlsReader r(bytes, sizeof(bytes));
    EXPECT_EQ(r.ReadU8(), 0x01);
    EXPECT_EQ(r.ReadU16(), 0x0203);
    EXPECT_EQ(r.ReadU16(), 0x0405);
    CTlsReader v = r.ReadVector(0xFFFF);
    EXPECT_FALSE(r.HasError());
    EXPECT_EQ(v.Remaining(), 3u);
    EXPECT_EQ(v.ReadU24(), 0xAABBCCu);
    // An empty vector: its own reader is in error, the outer one is not.
    CTlsReader empty = r.ReadVector(255);
    EXPECT_TRUE(empty.HasError());
    EXPECT_FALSE(r.HasError());
    EXPECT_EQ(r.Remaining(), 0u);
    EXPECT_EQ(r.ReadU8(), 0);
    EXPECT_TRUE(r.HasError());
    EXPECT_EQ(r.ReadU32(), 0u);
    r.Rewind();
    EXPECT_FALSE(r.HasError());
    EXPECT_EQ(r.ReadU32(), 0x01020304u);

    // Maximums are enforced when reading; a length past the end fails too.
    const struct {
        std::vector<u8> data;
        u32 maximum;
        bool error;
    } cases[] = {
        {{33, 0}, 32, true},            // a 33-byte session id
        {{32}, 32, true},               // 32 announced, none there
        {{2, 1, 2}, 32, false},
        {{0, 3, 1, 2}, 0xFFFF, true},   // truncated
        {{0, 0, 2, 9, 9}, 0xFFFFFF, false},
        {{0, 0, 0, 5, 1, 2, 3, 4, 5}, 4, true},  // width 1 for maximum 4: length 0, then...
    };
    for (const auto& c : cases) {
        CTlsReader outer(c.data.data(), u32(c.data.size()));
        CTlsReader inner = outer.ReadVector(c.maximum);
        if (&c == &cases[5]) {
            // ... the vector is empty and the outer reader fine.
            EXPECT_FALSE(outer.HasError());
            EXPECT_TRUE(inner.HasError());
            continue;
        }
        EXPECT_EQ(outer.HasError(), c.error) << c.maximum;
    }
    CTlsReader none(nullptr, 5);
    EXPECT_TRUE(none.HasError());
    EXPECT_EQ(none.Read(0), nullptr);
}

TEST(TlsWriter, VectorsPatchTheirLengths) {
    CTlsWriter w;
    w.WriteU8(1);
    w.BeginVector(0xFFFFFF);
    w.BeginVector(255);
    w.WriteU32(0xA1B2C3D4);
    w.EndVector();
    w.BeginVector(0xFFFF);
    std::vector<u8> big(3000, 0x5A);  // spans the writer's first chunk
    w.Write(big.data(), u32(big.size()));
    w.EndVector();
    w.EndVector();
    std::vector<u8> expected = {1, 0, 0x0B, 0xBF, 4, 0xA1, 0xB2, 0xC3, 0xD4, 0x0B, 0xB8};
    expected.insert(expected.end(), big.begin(), big.end());
    u32 bytes = w.Bytes();
    const u8* flat = w.Flatten();
    ASSERT_EQ(bytes, expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flat));
    EXPECT_EQ(Hex(flat, 12), Hex(expected.data(), 12));

    CTlsWriter bad;
    EXPECT_ASSERT(bad.EndVector(), "m_vectorStack.Count()");
    bad.BeginVector(2);
    bad.WriteU24(0);
    EXPECT_ASSERT(bad.EndVector(), "length <= vector.max");
}

// ---------------------------------------------------------------------------------------------
// Record parser
// ---------------------------------------------------------------------------------------------
class CRecordLog final : public ITlsRecordNotify {
public:
    void OnRecordError(u32 description) override { events.push_back("error " + std::to_string(description)); }
    void OnAlert(u32 level, u32 description) override {
        events.push_back("alert " + std::to_string(level) + " " + std::to_string(description));
    }
    void OnChangeCipherSpec() override { events.push_back("ccs"); }
    void OnHandshake(u8 type, CTlsReader* body, const u8* header, u32 headerBytes) override {
        EXPECT_EQ(headerBytes, 4u);
        EXPECT_EQ(header[0], type);
        events.push_back("hs " + std::to_string(type) + " " + std::to_string(body->Remaining()));
        if (onHandshake)
            onHandshake(type);
    }
    void OnApplicationData(const u8* data, u32 bytes) override {
        events.push_back("data " + std::string((const char*)data, bytes));
    }
    std::vector<std::string> events;
    std::function<void(u8)> onHandshake;
};

std::vector<u8> Record(u8 type, const std::vector<u8>& fragment, u8 major = 3, u8 minor = 3) {
    std::vector<u8> r = {type, major, minor, u8(fragment.size() >> 8), u8(fragment.size())};
    r.insert(r.end(), fragment.begin(), fragment.end());
    return r;
}

std::vector<u8> Message(u8 type, size_t bytes) {
    std::vector<u8> m = {type, u8(bytes >> 16), u8(bytes >> 8), u8(bytes)};
    for (size_t i = 0; i < bytes; ++i)
        m.push_back(u8(i));
    return m;
}

using Events = std::vector<std::string>;

TEST(TlsRecordParser, RecordLengthLimit) {
    {
        CRecordLog log;
        CTlsRecordParser parser(&log);
        std::vector<u8> data = Record(23, std::vector<u8>(18432, 'x'));
        parser.Receive(data.data(), u32(data.size()));
        ASSERT_EQ(log.events.size(), 1u);
        EXPECT_EQ(log.events[0].size(), 5u + 18432u);
    }
    {
        CRecordLog log;
        CTlsRecordParser parser(&log);
        std::vector<u8> data = Record(23, std::vector<u8>(18433, 'x'));
        std::vector<u8> after = Record(23, {'y'});
        data.insert(data.end(), after.begin(), after.end());
        parser.Receive(data.data(), 5);
        parser.Receive(data.data() + 5, u32(data.size() - 5));
        EXPECT_EQ(log.events, (Events{"error 22"}));
        EXPECT_TRUE(parser.HasFailed());
    }
}

TEST(TlsRecordParser, HandshakeMessagesAcrossAndWithinRecords) {
    CRecordLog log;
    CTlsRecordParser parser(&log);
    std::vector<u8> message = Message(11, 300);
    std::vector<u8> stream;
    // One message over three records, the middle one cut inside the header.
    size_t cuts[] = {0, 2, 150, message.size()};
    for (int i = 0; i < 3; ++i) {
        std::vector<u8> r = Record(22, std::vector<u8>(message.begin() + cuts[i],
                                                         message.begin() + cuts[i + 1]));
        stream.insert(stream.end(), r.begin(), r.end());
    }
    // Fed one byte at a time: one delivery, after the third record.
    for (size_t i = 0; i < stream.size(); ++i) {
        parser.Receive(&stream[i], 1);
        if (i + 1 < stream.size()) {
            EXPECT_TRUE(log.events.empty()) << i;
        }
    }
    EXPECT_EQ(log.events, (Events{"hs 11 300"}));

    // Two messages in one record, the first asking for a pause; a later record waits.
    log.events.clear();
    log.onHandshake = [&](u8 type) {
        if (type == 2)
            parser.Pause();
    };
    std::vector<u8> two = Message(2, 5);
    std::vector<u8> second = Message(14, 0);
    two.insert(two.end(), second.begin(), second.end());
    std::vector<u8> data = Record(22, two);
    std::vector<u8> later = Record(23, {'h', 'i'});
    data.insert(data.end(), later.begin(), later.end());
    parser.Receive(data.data(), u32(data.size()));
    EXPECT_EQ(log.events, (Events{"hs 2 5"}));
    EXPECT_TRUE(parser.IsPaused());
    parser.Resume();
    EXPECT_EQ(log.events, (Events{"hs 2 5", "hs 14 0", "data hi"}));
    EXPECT_ASSERT(parser.Resume(), "m_paused");

    // A message longer than the cap is refused from its header.
    CRecordLog capped;
    CTlsRecordParser cap(&capped);
    std::vector<u8> huge = Record(22, {1, 0x02, 0x00, 0x01});
    cap.Receive(huge.data(), u32(huge.size()));
    EXPECT_EQ(capped.events, (Events{"error 50"}));
}

TEST(TlsRecordParser, RecordsWaitWhilePausedUpToALimit) {
    CRecordLog log;
    CTlsRecordParser parser(&log);
    parser.Pause();
    std::vector<u8> record = Record(23, std::vector<u8>(16384, 'q'));
    u32 fit = TLS_MAX_QUEUED_BYTES / 16384;
    for (u32 i = 0; i < fit; ++i)
        parser.Receive(record.data(), u32(record.size()));
    EXPECT_TRUE(log.events.empty());
    EXPECT_FALSE(parser.HasFailed());
    // Delivered in order on Resume; the queue is empty again afterwards.
    parser.Resume();
    EXPECT_EQ(log.events.size(), fit);
    parser.Pause();
    log.events.clear();
    for (u32 i = 0; i <= fit; ++i)
        parser.Receive(record.data(), u32(record.size()));
    EXPECT_EQ(log.events, (Events{"error 10"}));
    EXPECT_TRUE(parser.HasFailed());
}

TEST(TlsRecordParser, ContentRules) {
    const struct {
        std::vector<u8> stream;
        Events events;
    } cases[] = {
        {Record(20, {1}), {"ccs"}},
        {Record(20, {1, 1}), {"error 50"}},
        {Record(20, {2}), {"error 50"}},
        {Record(20, {}), {"error 50"}},
        {Record(24, {1}), {"error 10"}},
        {Record(23, {'a'}, 3, 1), {"error 70"}},  // the version is checked once set
        {Record(21, {2, 40, 1}), {"alert 2 40"}},
        {Record(23, {}), {"data "}},
    };
    for (const auto& c : cases) {
        CRecordLog log;
        CTlsRecordParser parser(&log);
        parser.SetVersion(3, 3);
        parser.Receive(c.stream.data(), u32(c.stream.size()));
        EXPECT_EQ(log.events, c.events) << Hex(c.stream);
    }
    // An alert split byte by byte, across records, delivers when its second byte comes.
    CRecordLog log;
    CTlsRecordParser parser(&log);
    std::vector<u8> a = Record(21, {1});
    std::vector<u8> b = Record(21, {0});
    parser.Receive(a.data(), u32(a.size()));
    EXPECT_TRUE(log.events.empty());
    parser.Receive(b.data(), u32(b.size()));
    EXPECT_EQ(log.events, (Events{"alert 1 0"}));
}

// A pair of securities with the same keys, one to protect and one to open.
struct SecurityPair {
    SecurityPair(u32 keyBytes, bool sha256) {
        std::mt19937 rng(keyBytes + sha256);
        key = RandomVector(rng, keyBytes);
        macKey = RandomVector(rng, sha256 ? 32 : 20);
    }
    CTlsSecurity* Make() const {
        CCryptHmac* mac = macKey.size() == 32 ? HmacCreate(CHashSha256Create())
                                              : HmacCreate(CHashSha1Create());
        return new CTlsSecurity(macKey.data(), u32(macKey.size()),
                                CKeyCbcCreate(CKeyAesCreate(u32(key.size()), key.data())), mac);
    }
    std::vector<u8> Protect(CTlsSecurity* security, u64* sequence, u8 type,
                            const std::vector<u8>& plain) const {
        std::vector<u8> out(plain.size() + TLS_MAX_RECORD_OVERHEAD);
        std::copy(plain.begin(), plain.end(), out.begin() + 5 + 16);
        u32 length = TlsProtectRecord(security, sequence, out.data(), type, 3, 3,
                                      u32(plain.size()));
        out.resize(length);
        return out;
    }
    std::vector<u8> key, macKey;
};

TEST(TlsRecordParser, ProtectedRecordsRoundTripAndPadSizes) {
    for (bool sha256 : {false, true}) {
        SecurityPair keys(sha256 ? 32 : 16, sha256);
        CTlsSecurity* writer = keys.Make();
        u64 sequence = 0;
        CRecordLog log;
        CTlsRecordParser parser(&log);
        parser.SetReadSecurity(keys.Make());
        for (size_t n : {0u, 1u, 11u, 12u, 16383u, 16384u}) {
            std::vector<u8> plain(n, 'p');
            std::vector<u8> record = keys.Protect(writer, &sequence, 23, plain);
            u32 mac = sha256 ? 32 : 20;
            u32 pad = 16 - ((u32(n) + mac + 1) % 16);
            EXPECT_EQ(record.size(), 5 + 16 + n + mac + pad + 1) << n;
            log.events.clear();
            parser.Receive(record.data(), u32(record.size()));
            EXPECT_EQ(log.events, (Events{"data " + std::string(n, 'p')})) << n;
        }
        delete writer;
    }
    // 11 bytes with HMAC-SHA1: 16 - ((11 + 20 + 1) mod 16) = 16, so 17 padding bytes.
    SecurityPair keys(16, false);
    CTlsSecurity* writer = keys.Make();
    u64 sequence = 0;
    std::vector<u8> record = keys.Protect(writer, &sequence, 23, std::vector<u8>(11, 'a'));
    EXPECT_EQ(record.size(), 5u + 16u + 11u + 20u + 17u);
    delete writer;
}

TEST(TlsRecordParser, DamagedProtectedRecordsFail) {
    SecurityPair keys(16, false);
    CTlsSecurity* writer = keys.Make();
    u64 sequence = 0;
    std::vector<u8> good = keys.Protect(writer, &sequence, 23, std::vector<u8>(40, 'g'));
    // A record made with the right MAC but bad padding bytes: encrypt by hand.
    auto withPadding = [&](u8 last, u8 fill) {
        std::vector<u8> plain(30, 'q');
        CCryptHmac* mac = HmacCreate(CHashSha1Create());
        mac->SetKey(keys.macKey.data(), 20);
        u8 pseudo[13] = {0, 0, 0, 0, 0, 0, 0, 0, 23, 3, 3, 0, 30};
        mac->Update(pseudo, 13);
        mac->Update(plain.data(), 30);
        plain.insert(plain.end(), mac->GetDigest(), mac->GetDigest() + 20);
        delete mac;
        // 50 bytes + 14 padding = 64.
        for (int i = 0; i < 13; ++i)
            plain.push_back(fill);
        plain.push_back(last);
        std::vector<u8> iv(16, 7);
        CKey* cbc = CKeyCbcCreate(CKeyAesCreate(16, keys.key.data()));
        cbc->SetInitVector(16, iv.data());
        cbc->EncryptRaw(plain.data(), plain.data(), u32(plain.size()));
        delete cbc;
        iv.insert(iv.end(), plain.begin(), plain.end());
        return Record(23, iv);
    };
    std::vector<u8> flipped = good;
    flipped[5 + 16 + 3] ^= 1;  // inside the content
    std::vector<u8> flippedLast = good;
    flippedLast.back() ^= 0x40;  // the padding length
    std::vector<u8> shortIv = Record(23, std::vector<u8>(15, 0));
    std::vector<u8> seventeen = Record(23, std::vector<u8>(16 + 17, 0));
    std::vector<u8> onlyIv = Record(23, std::vector<u8>(16, 0));
    const struct {
        const char* name;
        std::vector<u8> record;
        Events events;
    } cases[] = {
        {"good", good, {"data " + std::string(40, 'g')}},
        {"content bit", flipped, {"error 20"}},
        {"padding length", flippedLast, {"error 20"}},
        {"shorter than the IV", shortIv, {"error 50"}},
        {"17 bytes after the IV", seventeen, {"error 20"}},
        {"only an IV", onlyIv, {"error 20"}},
        {"right padding by hand", withPadding(13, 13), {"data " + std::string(30, 'q')}},
        {"one padding byte wrong", withPadding(13, 12), {"error 20"}},
        {"padding longer than the record", withPadding(200, 13), {"error 20"}},
    };
    for (const auto& c : cases) {
        CRecordLog log;
        CTlsRecordParser parser(&log);
        parser.SetReadSecurity(keys.Make());
        parser.Receive(c.record.data(), u32(c.record.size()));
        EXPECT_EQ(log.events, c.events) << c.name;
    }
    // A replayed record fails: the sequence number is in the MAC.
    CRecordLog log;
    CTlsRecordParser parser(&log);
    parser.SetReadSecurity(keys.Make());
    parser.Receive(good.data(), u32(good.size()));
    parser.Receive(good.data(), u32(good.size()));
    EXPECT_EQ(log.events, (Events{"data " + std::string(40, 'g'), "error 20"}));
    delete writer;
}

}  // namespace
