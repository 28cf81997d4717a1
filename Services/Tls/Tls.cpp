// The TLS client connection.
//
// Index
//   [Factories]   the four cipher and MAC factories
//   [Steps]       the handshake transition tables
//   [Connection]  CTlsClient: life cycle, records out, handshake in, finishing, socket filter
#include "Services/Tls/Tls.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Socket.h"
#include "Core/Platform/Time.h"
#include "Services/Crypt/Crypt.h"
#include "Services/StsLib/StsTimer.h"
#include "Services/ZantrelSocket/ZantrelSocket.h"

// =============================================================================================
// [Factories]
// =============================================================================================
namespace {

class CAesCbcFactory final : public ITlsCipherFactory {
public:
    explicit CAesCbcFactory(u32 keyBytes) : m_keyBytes(keyBytes) {}
    u32 KeyBytes() const override { return m_keyBytes; }
    CKey* Create(const u8* key, u32 bytes) override {
        ASSERT(bytes == m_keyBytes);
        return CKeyCbcCreate(CKeyAesCreate(bytes, key));
    }

private:
    u32 m_keyBytes;
};

class CHmacFactory final : public ITlsMacFactory {
public:
    explicit CHmacFactory(bool sha256) : m_sha256(sha256) {}
    u32 DigestBytes() const override { return m_sha256 ? SHA256_DIGEST_BYTES : SHA1_DIGEST_BYTES; }
    CCryptHmac* Create() override {
        return m_sha256 ? HmacCreate(CHashSha256Create()) : HmacCreate(CHashSha1Create());
    }

private:
    bool m_sha256;
};

}  // namespace

ITlsCipherFactory* TlsCipherAes128Cbc() {
    static CAesCbcFactory s_factory(16);
    return &s_factory;
}

ITlsCipherFactory* TlsCipherAes256Cbc() {
    static CAesCbcFactory s_factory(32);
    return &s_factory;
}

ITlsMacFactory* TlsMacSha1() {
    static CHmacFactory s_factory(false);
    return &s_factory;
}

ITlsMacFactory* TlsMacSha256() {
    static CHmacFactory s_factory(true);
    return &s_factory;
}

void ITlsNotify::OnError(CTls* connection, const TlsAlert& alert) {
    connection->SendAlert(alert);
}

void ITlsNotify::OnKeyExchangeDone(CTls* connection) {
    connection->BeginFinish();
}

// =============================================================================================
// [Steps]
// =============================================================================================
namespace {

struct StepRow {
    u8 type;
    u8 from;
    u8 to;
};

// Each step names what comes next; a message moves it along one row.
constexpr StepRow s_messageSteps[] = {
    {TLS_CLIENT_HELLO, 17, 1},         {TLS_CLIENT_HELLO, 0, 1},
    {TLS_SERVER_HELLO, 1, 2},          {TLS_CERTIFICATE, 2, 3},
    {TLS_CERTIFICATE, 6, 7},           {TLS_SERVER_KEY_EXCHANGE, 2, 4},
    {TLS_SERVER_KEY_EXCHANGE, 3, 4},   {TLS_CERTIFICATE_REQUEST, 2, 5},
    {TLS_CERTIFICATE_REQUEST, 3, 5},   {TLS_CERTIFICATE_REQUEST, 4, 5},
    {TLS_SERVER_HELLO_DONE, 2, 6},     {TLS_SERVER_HELLO_DONE, 3, 6},
    {TLS_SERVER_HELLO_DONE, 4, 6},     {TLS_SERVER_HELLO_DONE, 5, 6},
    {TLS_CLIENT_KEY_EXCHANGE, 6, 8},   {TLS_CLIENT_KEY_EXCHANGE, 7, 8},
    {TLS_CERTIFICATE_VERIFY, 8, 9},    {TLS_FINISHED, 10, 11},
    {TLS_FINISHED, 12, 17},            {TLS_FINISHED, 14, 15},
    {TLS_FINISHED, 16, 17},
};
static_assert(sizeof(s_messageSteps) / sizeof(s_messageSteps[0]) == 21);

constexpr StepRow s_cipherSpecSteps[] = {
    {0, 8, 10}, {0, 9, 10}, {0, 11, 12}, {0, 2, 14}, {0, 15, 16},
};

enum EStepResult { STEP_MOVED, STEP_REFUSED, STEP_UNLISTED };

EStepResult MessageStep(u8 type, u32* step) {
    bool listed = false;
    for (const StepRow& row : s_messageSteps) {
        if (row.type != type)
            continue;
        listed = true;
        if (row.from == *step) {
            *step = row.to;
            return STEP_MOVED;
        }
    }
    return listed ? STEP_REFUSED : STEP_UNLISTED;
}

bool CipherSpecStep(u32* step) {
    for (const StepRow& row : s_cipherSpecSteps) {
        if (row.from == *step) {
            *step = row.to;
            return true;
        }
    }
    return false;
}

}  // namespace

// =============================================================================================
// [Connection]
// =============================================================================================
namespace {

struct SuiteEntry {
    u16 suite;
    ITlsKeyExchangeFactory* keyExchange;
    ITlsCipherFactory* cipher;
    ITlsMacFactory* mac;
};

struct ExtensionEntry {
    u16 type;
    ITlsExtension* handler;
};

class CTlsClient final : public CTls,
                         public ISocketSecurity,
                         public CStsTimerPart,
                         public ITlsRecordNotify {
public:
    CTlsClient(ITlsNotify* owner, TlsRandomProc random);

    // CTls
    u32 Release() override;
    void AddRef() override { __atomic_add_fetch(&m_refCount, 1, __ATOMIC_ACQ_REL); }
    u32 GetRefCount() const override { return __atomic_load_n(&m_refCount, __ATOMIC_ACQUIRE); }
    ISocketSecurity* GetSocketSecurity() override { return this; }
    void SendHandshakeMessage(u8 type, const u8* body, u32 bytes) override;
    void SetPreMasterSecret(const u8* secret, u32 bytes) override;
    void Fail(const TlsAlert& alert) override;
    void SendAlert(const TlsAlert& alert) override;
    void BeginFinish() override;
    void NextExtension() override;
    void FinishNow() override;
    void AddCipherSuite(u16 suite, ITlsKeyExchangeFactory* keyExchange, ITlsCipherFactory* cipher,
                        ITlsMacFactory* mac) override;
    void AddExtensionData(u16 type, const u8* data, u32 bytes) override;
    void RegisterExtension(u16 type, ITlsExtension* handler) override;
    void GetVersion(u8* major, u8* minor) const override {
        *major = m_major;
        *minor = m_minor;
    }
    void StartHandshake() override;
    void SetSession(const u8* sessionId, u32 sessionIdBytes, const u8* masterSecret,
                    u32 masterSecretBytes) override;
    void Continue() override;
    u32 GetHandshakeStep() const override { return m_handshakeStep; }

    // ISocketSecurity (Release is shared with CTls)
    void SetSocket(CZantrelSocket* connection, IZantrelSocketNotify* notify,
                   ISocket* socket) override;
    bool Write(ISocket* socket, u32 count, const SocketBuf* buffers) override;
    bool OnReceive(IZantrelSocketNotify* notify, CZantrelSocket* connection, u32 bytes,
                   const u8* data, u32* consumed) override;
    void OnDisconnect(IZantrelSocketNotify* notify, CZantrelSocket* connection) override;

    // CStsTimerPart
    u32 OnTimer() override;

    // ITlsRecordNotify
    void OnRecordError(u32 description) override { Fail(TLS_ALERT(description)); }
    void OnAlert(u32 level, u32 description) override;
    void OnChangeCipherSpec() override;
    void OnHandshake(u8 type, CTlsReader* body, const u8* header, u32 headerBytes) override;
    void OnApplicationData(const u8* data, u32 bytes) override;

private:
    ~CTlsClient() override;

    bool HandleHandshakeMessage(u8 type, CTlsReader* reader);
    void OnServerHello(CTlsReader* reader);
    void VerifyFinished(CTlsReader* reader);
    void DeriveKeys();
    void EndFinishEvent();
    void Complete();
    void WriteRecords(u8 type, u32 count, const SocketBuf* buffers);
    void SendRecord(u8 type);
    void Close();
    const SuiteEntry* FindSuite(u16 suite) const;

    u32 m_refCount = 1;
    ITlsNotify* m_owner;
    TlsRandomProc m_random;
    u8 m_major = 3;
    u8 m_minor = 3;
    u32 m_handshakeStep = HANDSHAKE_STEP_CLIENT_HELLO;
    ITlsHandshakeNotify* m_handshakeNotify = nullptr;
    u8 m_clientRandom[TLS_RANDOM_LENGTH] = {};
    u8 m_serverRandom[TLS_RANDOM_LENGTH] = {};
    u8 m_masterSecret[TLS_MASTER_SECRET_LENGTH] = {};
    ITlsCipherFactory* m_cipherFactory = nullptr;
    ITlsMacFactory* m_macFactory = nullptr;
    u16 m_cipherSuite = 0;
    u8 m_compression = 0;
    CTlsWriter m_extensionData;
    TArray<SuiteEntry> m_cipherSuites;
    TArray<ExtensionEntry> m_extensions;
    CTlsRecordParser* m_recordParser;
    bool m_extensionEvent = false;
    u32 m_nextHandler = 0;
    CZantrelSocket* m_zantrelSocket = nullptr;
    ISocket* m_socket = nullptr;
    IZantrelSocketNotify* m_zantrelSocketNotify = nullptr;
    CTlsSecurity* m_writeSecurity = nullptr;
    CTlsSecurity* m_pendingReadSecurity = nullptr;
    CTlsSecurity* m_pendingWriteSecurity = nullptr;
    u64 m_writeSequence = 0;
    CHashSha256 m_hashA;
    CHashSha256 m_hashB;
    CChunkedBuffer m_pendingData{0, nullptr, 4000};
    u8 m_sessionId[TLS_SESSION_ID_LENGTH] = {};
    u32 m_sessionIdBytes = 0;
    bool m_failed = false;
    bool m_closed = false;
    u32 m_outBytes = 0;
    u8 m_outRecord[MAX_TLS_PLAINTEXT_LENGTH + TLS_MAX_RECORD_OVERHEAD];
};

CTlsClient::CTlsClient(ITlsNotify* owner, TlsRandomProc random)
    : m_owner(owner), m_random(random), m_recordParser(new CTlsRecordParser(this)) {
    ASSERT(random);
}

CTlsClient::~CTlsClient() {
    if (ITlsNotify* owner = m_owner) {
        m_owner = nullptr;
        owner->OnDisconnected(this);
    }
    StsTimerDelete(this);
    if (m_handshakeNotify)
        m_handshakeNotify->Release();
    for (SuiteEntry& entry : m_cipherSuites) {
        if (entry.keyExchange)
            entry.keyExchange->Release();
    }
    for (ExtensionEntry& entry : m_extensions)
        delete entry.handler;
    delete m_recordParser;
    delete m_writeSecurity;
    delete m_pendingReadSecurity;
    delete m_pendingWriteSecurity;
    MemZero(m_masterSecret, sizeof(m_masterSecret));
}

u32 CTlsClient::Release() {
    u32 count = GetRefCount();
    ASSERT_TEXT(count, "m_refCount.count");
    if (!count)
        return 0;
    u32 left = __atomic_sub_fetch(&m_refCount, 1, __ATOMIC_ACQ_REL);
    if (!left)
        delete this;
    return left;
}

const SuiteEntry* CTlsClient::FindSuite(u16 suite) const {
    for (const SuiteEntry& entry : m_cipherSuites) {
        if (entry.suite == suite)
            return &entry;
    }
    return nullptr;
}

void CTlsClient::AddCipherSuite(u16 suite, ITlsKeyExchangeFactory* keyExchange,
                                ITlsCipherFactory* cipher, ITlsMacFactory* mac) {
    ASSERT_TEXT(!FindSuite(suite), "!m_cipherSuites.Find(cipherSuite)");
    ASSERT(cipher && mac);
    if (FindSuite(suite) || !cipher || !mac)
        return;
    if (keyExchange)
        keyExchange->AddRef();
    m_cipherSuites.Add(SuiteEntry{suite, keyExchange, cipher, mac});
}

void CTlsClient::AddExtensionData(u16 type, const u8* data, u32 bytes) {
    m_extensionData.WriteU16(type);
    m_extensionData.BeginVector(0xFFFF);
    m_extensionData.Write(data, bytes);
    m_extensionData.EndVector();
}

void CTlsClient::RegisterExtension(u16 type, ITlsExtension* handler) {
    ASSERT(handler);
    m_extensions.Add(ExtensionEntry{type, handler});
}

void CTlsClient::SetSession(const u8* sessionId, u32 sessionIdBytes, const u8* masterSecret,
                            u32 masterSecretBytes) {
    ASSERT_TEXT(m_handshakeStep == HANDSHAKE_STEP_CLIENT_HELLO ||
                    m_handshakeStep == HANDSHAKE_STEP_COMPLETE,
                "m_handshakeStep == HANDSHAKE_STEP_CLIENT_HELLO || m_handshakeStep == "
                "HANDSHAKE_STEP_COMPLETE");
    ASSERT_TEXT(sessionIdBytes <= TLS_SESSION_ID_LENGTH, "sessionIdBytes <= TLS_SESSION_ID_LENGTH");
    ASSERT_TEXT(masterSecretBytes == TLS_MASTER_SECRET_LENGTH,
                "masterSecretBytes == TLS_MASTER_SECRET_LENGTH");
    if (sessionIdBytes > TLS_SESSION_ID_LENGTH || masterSecretBytes != TLS_MASTER_SECRET_LENGTH)
        return;
    MemCopy(m_sessionId, sessionId, sessionIdBytes);
    m_sessionIdBytes = sessionIdBytes;
    MemCopy(m_masterSecret, masterSecret, TLS_MASTER_SECRET_LENGTH);
}

// ---------------------------------------------------------------------------------------------
// Records out
// ---------------------------------------------------------------------------------------------
void CTlsClient::SendRecord(u8 type) {
    ASSERT_TEXT(m_outBytes <= MAX_TLS_PLAINTEXT_LENGTH, "m_outBytes <= MAX_TLS_PLAINTEXT_LENGTH");
    u32 length = TlsProtectRecord(m_writeSecurity, &m_writeSequence, m_outRecord, type, m_major,
                                  m_minor, m_outBytes);
    m_outBytes = 0;
    if (m_socket && !m_closed)
        m_socket->Send(length, m_outRecord);
}

void CTlsClient::WriteRecords(u8 type, u32 count, const SocketBuf* buffers) {
    u32 ivBytes = m_writeSecurity ? m_writeSecurity->cipher->GetInitVectorBytes() : 0;
    u8* area = m_outRecord + TLS_RECORD_HEADER_BYTES + ivBytes;
    m_outBytes = 0;
    for (u32 i = 0; i < count; ++i) {
        const u8* data = static_cast<const u8*>(buffers[i].data);
        u32 left = buffers[i].bytes;
        while (left) {
            if (m_outBytes == MAX_TLS_PLAINTEXT_LENGTH)
                SendRecord(type);
            u32 take = MAX_TLS_PLAINTEXT_LENGTH - m_outBytes;
            if (take > left)
                take = left;
            MemCopy(area + m_outBytes, data, take);
            m_outBytes += take;
            data += take;
            left -= take;
        }
    }
    SendRecord(type);
}

void CTlsClient::SendHandshakeMessage(u8 type, const u8* body, u32 bytes) {
    u32 step = m_handshakeStep;
    EStepResult result = MessageStep(type, &step);
    ASSERT_TEXT(result != STEP_REFUSED, "handshake message sent out of order");
    if (result == STEP_REFUSED)
        return;
    m_handshakeStep = step;
    u8 header[4] = {type, u8(bytes >> 16), u8(bytes >> 8), u8(bytes)};
    m_hashA.Update(header, 4);
    m_hashB.Update(header, 4);
    if (bytes) {
        m_hashA.Update(body, bytes);
        m_hashB.Update(body, bytes);
    }
    const SocketBuf buffers[2] = {{4, header}, {bytes, body}};
    WriteRecords(TLS_CONTENT_HANDSHAKE, 2, buffers);
}

void CTlsClient::SendAlert(const TlsAlert& alert) {
    u8 body[2] = {u8(alert.level), u8(alert.description)};
    const SocketBuf buffer{2, body};
    WriteRecords(TLS_CONTENT_ALERT, 1, &buffer);
    if (alert.level == TLS_ALERT_LEVEL_FATAL && !m_recordParser->IsPaused())
        m_recordParser->Pause();
}

void CTlsClient::Close() {
    if (m_closed)
        return;
    m_closed = true;
    if (m_socket)
        m_socket->Close();
}

void CTlsClient::Fail(const TlsAlert& alert) {
    if (m_failed)
        return;
    m_failed = true;
    LogWrite(LOG_ERROR, "Tls: alert %u at %s:%u", alert.description, alert.file, alert.line);
    if (!m_recordParser->IsPaused())
        m_recordParser->Pause();
    StsTimerSet(this, STS_TIMER_STOP, false);
    AddRef();  // the owner may drop its reference in OnError
    if (ITlsNotify* owner = m_owner)
        owner->OnError(this, alert);
    // A connection that failed is never used again: without the close it would wait, paused,
    // until the peer gave up.
    Close();
    Release();
}

// ---------------------------------------------------------------------------------------------
// ClientHello and ServerHello
// ---------------------------------------------------------------------------------------------
void CTlsClient::StartHandshake() {
    for (ExtensionEntry& entry : m_extensions)
        entry.handler->OnClientHello();
    u64 seconds = TimeGetFileTime() / 10000000ull;
    u32 now = u32(seconds);
    m_clientRandom[0] = u8(now >> 24);
    m_clientRandom[1] = u8(now >> 16);
    m_clientRandom[2] = u8(now >> 8);
    m_clientRandom[3] = u8(now);
    MemZero(m_clientRandom + 4, TLS_RANDOM_LENGTH - 4);
    m_random(TLS_RANDOM_LENGTH - 4, m_clientRandom + 4);

    CTlsWriter body;
    body.WriteU8(3);
    body.WriteU8(3);
    body.Write(m_clientRandom, TLS_RANDOM_LENGTH);
    body.BeginVector(TLS_SESSION_ID_LENGTH);
    body.Write(m_sessionId, m_sessionIdBytes);
    body.EndVector();
    body.BeginVector(65534);
    for (const SuiteEntry& entry : m_cipherSuites)
        body.WriteU16(entry.suite);
    body.EndVector();
    body.BeginVector(255);
    body.WriteU8(0);
    body.EndVector();
    if (m_extensionData.Bytes()) {
        body.BeginVector(0xFFFF);
        u32 bytes = m_extensionData.Bytes();
        body.Write(m_extensionData.Flatten(), bytes);
        body.EndVector();
        m_extensionData.Clear();
    }
    u32 bytes = body.Bytes();
    SendHandshakeMessage(TLS_CLIENT_HELLO, body.Flatten(), bytes);
}

void CTlsClient::OnServerHello(CTlsReader* reader) {
    u8 major = reader->ReadU8();
    u8 minor = reader->ReadU8();
    const u8* serverRandom = reader->Read(TLS_RANDOM_LENGTH);
    CTlsReader sessionId = reader->ReadVector(TLS_SESSION_ID_LENGTH);
    u16 suite = reader->ReadU16();
    u8 compression = reader->ReadU8();
    if (!reader->HasError() && reader->Remaining())
        reader->ReadVector(0xFFFF);
    if (reader->HasError() || reader->Remaining()) {
        Fail(TLS_ALERT(TLS_ALERT_DECODE_ERROR));
        return;
    }
    if (major != 3 || minor != 3) {
        Fail(TLS_ALERT(TLS_ALERT_PROTOCOL_VERSION));
        return;
    }
    // Only the one method offered.
    if (compression != 0) {
        Fail(TLS_ALERT(TLS_ALERT_HANDSHAKE_FAILURE));
        return;
    }
    m_major = major;
    m_minor = minor;
    m_recordParser->SetVersion(major, minor);
    MemCopy(m_serverRandom, serverRandom, TLS_RANDOM_LENGTH);
    m_cipherSuite = suite;
    m_compression = compression;
    const SuiteEntry* entry = FindSuite(suite);
    if (!entry) {
        Fail(TLS_ALERT(TLS_ALERT_HANDSHAKE_FAILURE));
        return;
    }
    m_cipherFactory = entry->cipher;
    m_macFactory = entry->mac;
    u32 idBytes = sessionId.Remaining();
    if (m_sessionIdBytes && idBytes == m_sessionIdBytes &&
        EqualConstTime(sessionId.CurrentPointer(), m_sessionId, idBytes)) {
        DeriveKeys();
        return;
    }
    if (idBytes)
        MemCopy(m_sessionId, sessionId.CurrentPointer(), idBytes);
    m_sessionIdBytes = idBytes;
    if (!entry->keyExchange) {
        Fail(TLS_ALERT(TLS_ALERT_HANDSHAKE_FAILURE));
        return;
    }
    if (m_handshakeNotify)
        m_handshakeNotify->Release();
    m_handshakeNotify = entry->keyExchange->Create();
}

bool CTlsClient::HandleHandshakeMessage(u8 type, CTlsReader* reader) {
    switch (type) {
        case TLS_SERVER_HELLO:
            OnServerHello(reader);
            return true;
        // Without a key exchange (a resumed session) these are unexpected, not a broken contract.
        case TLS_SERVER_KEY_EXCHANGE:
            return m_handshakeNotify && m_handshakeNotify->OnServerKeyExchange(this, reader);
        case TLS_SERVER_HELLO_DONE:
            return m_handshakeNotify && m_handshakeNotify->OnServerHelloDone(this, reader);
        default:
            return m_handshakeNotify && m_handshakeNotify->OnHandshakeMessage(this, type, reader);
    }
}

// ---------------------------------------------------------------------------------------------
// Handshake and records in
// ---------------------------------------------------------------------------------------------
void CTlsClient::OnHandshake(u8 type, CTlsReader* body, const u8* header, u32 headerBytes) {
    if (m_failed)
        return;
    // A HelloRequest is outside the handshake hashes and never starts a renegotiation.
    if (type == TLS_HELLO_REQUEST)
        return;
    m_hashA.Update(header, headerBytes);
    if (body->Remaining())
        m_hashA.Update(body->CurrentPointer(), body->Remaining());
    if (type != TLS_FINISHED) {
        m_hashB.Update(header, headerBytes);
        if (body->Remaining())
            m_hashB.Update(body->CurrentPointer(), body->Remaining());
    }
    u32 step = m_handshakeStep;
    if (MessageStep(type, &step) == STEP_REFUSED) {
        Fail(TLS_ALERT(TLS_ALERT_HANDSHAKE_FAILURE));
        return;
    }
    m_handshakeStep = step;
    AddRef();  // a handler may drop the last outside reference
    bool handled;
    if (type == TLS_FINISHED) {
        VerifyFinished(body);
        handled = true;
    } else {
        handled = HandleHandshakeMessage(type, body);
    }
    for (u32 i = 0; i < m_extensions.Count() && !m_failed; ++i) {
        body->Rewind();
        if (m_extensions[i].handler->OnHandshakeMessage(type, body))
            handled = true;
    }
    if (!handled && !m_failed)
        Fail(TLS_ALERT(TLS_ALERT_UNEXPECTED_MESSAGE));
    Release();
}

void CTlsClient::VerifyFinished(CTlsReader* reader) {
    const u8* received = reader->Read(TLS_FINISHED_LENGTH);
    if (!received) {
        Fail(TLS_ALERT(TLS_ALERT_DECODE_ERROR));
        return;
    }
    CHashSha256 hash = m_hashB;
    u8 expected[TLS_FINISHED_LENGTH];
    TlsPrfSha256(m_masterSecret, TLS_MASTER_SECRET_LENGTH, "server finished", hash.GetDigest(),
                 SHA256_DIGEST_BYTES, nullptr, 0, expected, TLS_FINISHED_LENGTH);
    if (!EqualConstTime(expected, received, TLS_FINISHED_LENGTH)) {
        Fail(TLS_ALERT(TLS_ALERT_BAD_RECORD_MAC));
        return;
    }
    if (m_handshakeStep == HANDSHAKE_STEP_COMPLETE)
        Complete();
    else
        Continue();
}

void CTlsClient::OnChangeCipherSpec() {
    if (m_failed)
        return;
    u32 step = m_handshakeStep;
    if (!CipherSpecStep(&step)) {
        Fail(TLS_ALERT(TLS_ALERT_HANDSHAKE_FAILURE));
        return;
    }
    m_handshakeStep = step;
    if (!m_pendingReadSecurity) {
        // Keys are always derived before the step table lets a ChangeCipherSpec in; waiting
        // here would only hold the connection until the peer gave up.
        Fail(TLS_ALERT(TLS_ALERT_UNEXPECTED_MESSAGE));
        return;
    }
    m_recordParser->SetReadSecurity(m_pendingReadSecurity);
    m_pendingReadSecurity = nullptr;
}

void CTlsClient::OnAlert(u32 level, u32 description) {
    AddRef();
    if (ITlsNotify* owner = m_owner)
        owner->OnAlert(this, level, description);
    if (level == TLS_ALERT_LEVEL_FATAL) {
        if (!m_recordParser->IsPaused())
            m_recordParser->Pause();
        m_failed = true;
        Close();
    }
    Release();
}

void CTlsClient::OnApplicationData(const u8* data, u32 bytes) {
    if (m_failed)
        return;
    if (m_handshakeStep != HANDSHAKE_STEP_COMPLETE && !m_recordParser->HasReadSecurity()) {
        Fail(TLS_ALERT(TLS_ALERT_UNEXPECTED_MESSAGE));
        return;
    }
    if (m_zantrelSocketNotify && bytes) {
        u32 consumed = 0;
        m_zantrelSocketNotify->OnReceive(m_zantrelSocket, bytes, data, &consumed);
    }
}

// ---------------------------------------------------------------------------------------------
// Keys and finishing
// ---------------------------------------------------------------------------------------------
void CTlsClient::SetPreMasterSecret(const u8* secret, u32 bytes) {
    TlsPrfSha256(secret, bytes, "master secret", m_clientRandom, TLS_RANDOM_LENGTH, m_serverRandom,
                 TLS_RANDOM_LENGTH, m_masterSecret, TLS_MASTER_SECRET_LENGTH);
    DeriveKeys();
}

void CTlsClient::DeriveKeys() {
    ASSERT_TEXT(!m_pendingReadSecurity && !m_pendingWriteSecurity,
                "!m_pendingReadSecurity && !m_pendingWriteSecurity");
    ASSERT(m_cipherFactory && m_macFactory);
    if (m_pendingReadSecurity || m_pendingWriteSecurity || !m_cipherFactory || !m_macFactory)
        return;
    u32 macBytes = m_macFactory->DigestBytes();
    u32 keyBytes = m_cipherFactory->KeyBytes();
    u8 block[2 * 32 + 2 * 32];
    u32 total = 2 * macBytes + 2 * keyBytes;
    TlsPrfSha256(m_masterSecret, TLS_MASTER_SECRET_LENGTH, "key expansion", m_serverRandom,
                 TLS_RANDOM_LENGTH, m_clientRandom, TLS_RANDOM_LENGTH, block, total);
    const u8* clientMac = block;
    const u8* serverMac = block + macBytes;
    const u8* clientKey = block + 2 * macBytes;
    const u8* serverKey = clientKey + keyBytes;
    m_pendingWriteSecurity = new CTlsSecurity(clientMac, macBytes,
                                              m_cipherFactory->Create(clientKey, keyBytes),
                                              m_macFactory->Create());
    m_pendingReadSecurity = new CTlsSecurity(serverMac, macBytes,
                                             m_cipherFactory->Create(serverKey, keyBytes),
                                             m_macFactory->Create());
    MemZero(block, sizeof(block));
    m_cipherFactory = nullptr;
    m_macFactory = nullptr;
}

void CTlsClient::Continue() {
    if (!m_recordParser->IsPaused())
        m_recordParser->Pause();
    if (ITlsNotify* owner = m_owner)
        owner->OnKeyExchangeDone(this);
    else
        BeginFinish();
}

void CTlsClient::BeginFinish() {
    ASSERT_TEXT(m_recordParser->IsPaused(), "m_recordParser->IsPaused()");
    ASSERT_TEXT(!m_extensionEvent, "!m_extensionEvent");
    if (m_extensionEvent)
        return;
    m_extensionEvent = true;
    m_nextHandler = 0;
    if (!m_recordParser->IsPaused())
        m_recordParser->Pause();
    NextExtension();
}

void CTlsClient::NextExtension() {
    ASSERT_TEXT(m_extensionEvent, "m_extensionEvent");
    if (!m_extensionEvent)
        return;
    if (m_nextHandler < m_extensions.Count()) {
        ITlsExtension* handler = m_extensions[m_nextHandler++].handler;
        handler->OnMasterSecret(m_cipherSuite, m_compression, m_masterSecret,
                                TLS_MASTER_SECRET_LENGTH);
        return;
    }
    EndFinishEvent();
}

void CTlsClient::FinishNow() {
    ASSERT_TEXT(m_extensionEvent, "m_extensionEvent");
    if (!m_extensionEvent)
        return;
    m_nextHandler = m_extensions.Count();
    EndFinishEvent();
}

void CTlsClient::EndFinishEvent() {
    m_extensionEvent = false;
    if (m_failed)
        return;
    AddRef();
    u32 step = m_handshakeStep;
    bool moved = CipherSpecStep(&step);
    ASSERT_TEXT(moved, "ChangeCipherSpec sent out of order");
    m_handshakeStep = step;
    u8 one = 1;
    const SocketBuf buffer{1, &one};
    WriteRecords(TLS_CONTENT_CHANGE_CIPHER_SPEC, 1, &buffer);
    delete m_writeSecurity;
    m_writeSecurity = m_pendingWriteSecurity;
    m_pendingWriteSecurity = nullptr;
    m_writeSequence = 0;

    CHashSha256 hash = m_hashA;
    u8 verify[TLS_FINISHED_LENGTH];
    TlsPrfSha256(m_masterSecret, TLS_MASTER_SECRET_LENGTH, "client finished", hash.GetDigest(),
                 SHA256_DIGEST_BYTES, nullptr, 0, verify, TLS_FINISHED_LENGTH);
    SendHandshakeMessage(TLS_FINISHED, verify, TLS_FINISHED_LENGTH);
    if (m_handshakeStep == HANDSHAKE_STEP_COMPLETE)
        Complete();
    if (!m_failed && m_recordParser->IsPaused())
        m_recordParser->Resume();
    Release();
}

void CTlsClient::Complete() {
    ASSERT_TEXT(m_handshakeStep == HANDSHAKE_STEP_COMPLETE,
                "m_handshakeStep == HANDSHAKE_STEP_COMPLETE");
    StsTimerSet(this, STS_TIMER_STOP, false);
    m_hashA.Reset();
    m_hashB.Reset();
    if (m_handshakeNotify) {
        m_handshakeNotify->Release();
        m_handshakeNotify = nullptr;
    }
    for (SuiteEntry& entry : m_cipherSuites) {
        if (entry.keyExchange) {
            entry.keyExchange->Release();
            entry.keyExchange = nullptr;
        }
    }
    if (m_pendingData.Bytes()) {
        u32 count = 0;
        const ChunkedBufferPiece* pieces = m_pendingData.GetChunkRanges(&count, 0,
                                                                        m_pendingData.Bytes());
        TArray<SocketBuf> buffers;
        for (u32 i = 0; i < count; ++i)
            buffers.Add(SocketBuf{pieces[i].length, pieces[i].data});
        WriteRecords(TLS_CONTENT_APPLICATION_DATA, buffers.Count(), buffers.Ptr());
        m_pendingData.Clear();
    }
    if (ITlsNotify* owner = m_owner)
        owner->OnHandshakeComplete(this, m_cipherSuite);
}

// ---------------------------------------------------------------------------------------------
// Socket filter and timer
// ---------------------------------------------------------------------------------------------
void CTlsClient::SetSocket(CZantrelSocket* connection, IZantrelSocketNotify* notify,
                           ISocket* socket) {
    ASSERT_TEXT(!m_zantrelSocket && !m_zantrelSocketNotify && !m_socket,
                "!m_zantrelSocket && !m_zantrelSocketNotify && !m_socket");
    m_zantrelSocket = connection;
    m_zantrelSocketNotify = notify;
    m_socket = socket;
    StsTimerSet(this, TLS_HANDSHAKE_TIMEOUT_MS, false);
}

bool CTlsClient::Write(ISocket* socket, u32 count, const SocketBuf* buffers) {
    ASSERT_TEXT(socket == m_socket, "sock == m_socket");
    if (m_handshakeStep == HANDSHAKE_STEP_COMPLETE && !m_failed) {
        WriteRecords(TLS_CONTENT_APPLICATION_DATA, count, buffers);
        return true;
    }
    for (u32 i = 0; i < count; ++i)
        m_pendingData.Write(buffers[i].data, buffers[i].bytes);
    return true;
}

bool CTlsClient::OnReceive(IZantrelSocketNotify*, CZantrelSocket*, u32 bytes, const u8* data,
                           u32* consumed) {
    AddRef();
    m_recordParser->Receive(data, bytes);
    *consumed = bytes;
    Release();
    return true;
}

void CTlsClient::OnDisconnect(IZantrelSocketNotify* notify, CZantrelSocket* connection) {
    ASSERT_TEXT(m_zantrelSocket == connection && m_zantrelSocketNotify == notify,
                "m_zantrelSocket == socket && m_zantrelSocketNotify == notify");
    AddRef();
    if (ITlsNotify* owner = m_owner) {
        m_owner = nullptr;
        owner->OnDisconnected(this);
    }
    m_closed = true;
    if (notify)
        notify->OnDisconnected(connection);
    // The front end's own reference is not dropped here: it releases its filter itself when the
    // connection object ends or takes another filter.
    Release();
}

u32 CTlsClient::OnTimer() {
    if (m_handshakeStep != HANDSHAKE_STEP_COMPLETE) {
        LogWrite(LOG_ERROR, "Tls: handshake timed out");
        Close();
    }
    return STS_TIMER_STOP;
}

}  // namespace

CTls* TlsClientCreate(ITlsNotify* owner, TlsRandomProc random) {
    return new CTlsClient(owner, random);
}
