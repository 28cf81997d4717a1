// The record layer: reader, writer, PRF, record protection and the record parser.
#include "Services/Tls/TlsRecord.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Services/Crypt/Crypt.h"

// ---------------------------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------------------------
CTlsReader::CTlsReader(const u8* data, u32 bytes)
    : m_data(data), m_bytes(data ? bytes : 0), m_error(!data || !bytes) {}

void CTlsReader::Rewind() {
    m_position = 0;
    m_error = !m_data || !m_bytes;
}

const u8* CTlsReader::Read(u32 n) {
    if (m_error || n > m_bytes - m_position) {
        m_error = true;
        return nullptr;
    }
    const u8* p = m_data + m_position;
    m_position += n;
    return p;
}

u8 CTlsReader::ReadU8() {
    const u8* p = Read(1);
    return p ? p[0] : 0;
}

u16 CTlsReader::ReadU16() {
    const u8* p = Read(2);
    return p ? u16((p[0] << 8) | p[1]) : 0;
}

u32 CTlsReader::ReadU24() {
    const u8* p = Read(3);
    return p ? (u32(p[0]) << 16) | (u32(p[1]) << 8) | p[2] : 0;
}

u32 CTlsReader::ReadU32() {
    const u8* p = Read(4);
    return p ? (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | p[3] : 0;
}

u32 TlsVectorLengthBytes(u32 maximum) {
    if (maximum < 0x100)
        return 1;
    if (maximum < 0x10000)
        return 2;
    if (maximum < 0x1000000)
        return 3;
    return 4;
}

CTlsReader CTlsReader::ReadVector(u32 maximum) {
    u32 width = TlsVectorLengthBytes(maximum);
    u32 length = 0;
    switch (width) {
        case 1: length = ReadU8(); break;
        case 2: length = ReadU16(); break;
        case 3: length = ReadU24(); break;
        default: length = ReadU32(); break;
    }
    if (m_error)
        return CTlsReader();
    if (length > maximum) {
        m_error = true;
        return CTlsReader();
    }
    const u8* p = Read(length);
    if (!p)
        return CTlsReader();
    return CTlsReader(p, length);
}

// ---------------------------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------------------------
CTlsWriter::CTlsWriter() : m_buffer(sizeof(m_first), m_first, 16384) {}

void CTlsWriter::WriteU8(u8 value) {
    m_buffer.PutByte(value);
}

void CTlsWriter::WriteU16(u16 value) {
    u8 b[2] = {u8(value >> 8), u8(value)};
    m_buffer.Write(b, 2);
}

void CTlsWriter::WriteU24(u32 value) {
    u8 b[3] = {u8(value >> 16), u8(value >> 8), u8(value)};
    m_buffer.Write(b, 3);
}

void CTlsWriter::WriteU32(u32 value) {
    u8 b[4] = {u8(value >> 24), u8(value >> 16), u8(value >> 8), u8(value)};
    m_buffer.Write(b, 4);
}

void CTlsWriter::Write(const void* data, u32 bytes) {
    if (bytes)
        m_buffer.Write(data, bytes);
}

void CTlsWriter::BeginVector(u32 maximum) {
    m_vectorStack.Add(Vector{m_buffer.Bytes(), maximum});
    u8 zero[4] = {};
    m_buffer.Write(zero, TlsVectorLengthBytes(maximum));
}

void CTlsWriter::EndVector() {
    ASSERT_TEXT(m_vectorStack.Count(), "m_vectorStack.Count()");
    if (!m_vectorStack.Count())
        return;
    Vector vector = m_vectorStack.Top();
    m_vectorStack.SetCount(m_vectorStack.Count() - 1);
    u32 width = TlsVectorLengthBytes(vector.max);
    u32 length = m_buffer.Bytes() - vector.start - width;
    ASSERT_TEXT(length <= vector.max, "length <= vector.max");
    u8 b[4];
    for (u32 i = 0; i < width; ++i)
        b[i] = u8(length >> (8 * (width - 1 - i)));
    m_buffer.Overwrite(vector.start, width, b);
}

void CTlsWriter::Clear() {
    m_buffer.Clear();
    m_vectorStack.SetCount(0);
}

// ---------------------------------------------------------------------------------------------
// PRF
// ---------------------------------------------------------------------------------------------
CTlsPrf::CTlsPrf(CCryptHmac* hmac) : m_hmac(hmac) {
    ASSERT(hmac && hmac->GetDigestBytes() <= sizeof(m_a));
}

CTlsPrf::~CTlsPrf() {
    MemZero(m_secret.Ptr(), m_secret.Count());
    MemZero(m_a, sizeof(m_a));
    MemZero(m_block, sizeof(m_block));
    delete m_hmac;
}

void CTlsPrf::Init(const u8* secret, u32 bytes) {
    MemZero(m_secret.Ptr(), m_secret.Count());
    m_secret.SetCount(0);
    m_secret.Add(secret, bytes);
    m_seed.SetCount(0);
    m_initialized = true;
    m_complete = false;
}

void CTlsPrf::AddLabel(const char* label) {
    ASSERT_TEXT(m_initialized && !m_complete, "m_initialized && !m_complete");
    while (*label)
        m_seed.Add(u8(*label++));
}

void CTlsPrf::AddSeed(const u8* data, u32 bytes) {
    ASSERT_TEXT(m_initialized && !m_complete, "m_initialized && !m_complete");
    m_seed.Add(data, bytes);
}

void CTlsPrf::NextBlock() {
    u32 size = m_hmac->GetDigestBytes();
    m_hmac->SetKey(m_secret.Ptr(), m_secret.Count());
    m_hmac->Update(m_a, size);
    MemCopy(m_a, m_hmac->GetDigest(), size);
    m_hmac->SetKey(m_secret.Ptr(), m_secret.Count());
    m_hmac->Update(m_a, size);
    m_hmac->Update(m_seed.Ptr(), m_seed.Count());
    MemCopy(m_block, m_hmac->GetDigest(), size);
    m_position = 0;
}

void CTlsPrf::Output(u8* out, u32 bytes) {
    ASSERT_TEXT(m_initialized, "m_initialized");
    if (!m_initialized)
        return;
    u32 size = m_hmac->GetDigestBytes();
    if (!m_complete) {
        // A(1) = HMAC(secret, seed): the first block starts from A(0) = seed.
        m_hmac->SetKey(m_secret.Ptr(), m_secret.Count());
        m_hmac->Update(m_seed.Ptr(), m_seed.Count());
        MemCopy(m_a, m_hmac->GetDigest(), size);
        m_hmac->SetKey(m_secret.Ptr(), m_secret.Count());
        m_hmac->Update(m_a, size);
        m_hmac->Update(m_seed.Ptr(), m_seed.Count());
        MemCopy(m_block, m_hmac->GetDigest(), size);
        m_position = 0;
        m_complete = true;
    }
    while (bytes) {
        if (m_position == size)
            NextBlock();
        u32 take = size - m_position < bytes ? size - m_position : bytes;
        MemCopy(out, m_block + m_position, take);
        m_position += take;
        out += take;
        bytes -= take;
    }
}

void TlsPrfSha256(const u8* secret, u32 secretBytes, const char* label, const u8* seed1,
                  u32 seed1Bytes, const u8* seed2, u32 seed2Bytes, u8* out, u32 outBytes) {
    CTlsPrf prf(HmacCreate(CHashSha256Create()));
    prf.Init(secret, secretBytes);
    prf.AddLabel(label);
    prf.AddSeed(seed1, seed1Bytes);
    prf.AddSeed(seed2, seed2Bytes);
    prf.Output(out, outBytes);
}

// ---------------------------------------------------------------------------------------------
// Protection
// ---------------------------------------------------------------------------------------------
CTlsSecurity::CTlsSecurity(const u8* key, u32 keyBytes, CKey* cipherObject, CCryptHmac* macObject)
    : macKeyBytes(keyBytes), cipher(cipherObject), mac(macObject) {
    ASSERT(keyBytes <= sizeof(macKey));
    MemZero(macKey, sizeof(macKey));
    MemCopy(macKey, key, keyBytes <= sizeof(macKey) ? keyBytes : sizeof(macKey));
}

CTlsSecurity::~CTlsSecurity() {
    MemZero(macKey, sizeof(macKey));
    delete cipher;
    delete mac;
}

static void MacRecord(CTlsSecurity* security, u64 sequence, u8 type, u8 major, u8 minor,
                      const u8* content, u32 bytes, u8* out) {
    u8 pseudo[13];
    for (u32 i = 0; i < 8; ++i)
        pseudo[i] = u8(sequence >> (56 - 8 * i));
    pseudo[8] = type;
    pseudo[9] = major;
    pseudo[10] = minor;
    pseudo[11] = u8(bytes >> 8);
    pseudo[12] = u8(bytes);
    security->mac->SetKey(security->macKey, security->macKeyBytes);
    security->mac->Update(pseudo, sizeof(pseudo));
    security->mac->Update(content, bytes);
    MemCopy(out, security->mac->GetDigest(), security->mac->GetDigestBytes());
}

u32 TlsProtectRecord(CTlsSecurity* security, u64* sequence, u8* record, u8 type, u8 major,
                     u8 minor, u32 bytes) {
    ASSERT_TEXT(bytes <= MAX_TLS_COMPRESSED_LENGTH, "dataBytes <= MAX_TLS_COMPRESSED_LENGTH");
    record[0] = type;
    record[1] = major;
    record[2] = minor;
    if (!security) {
        record[3] = u8(bytes >> 8);
        record[4] = u8(bytes);
        return TLS_RECORD_HEADER_BYTES + bytes;
    }
    u32 ivBytes = security->cipher->GetInitVectorBytes();
    u32 block = security->cipher->GetBlockBytes();
    u32 macBytes = security->mac->GetDigestBytes();
    u8* iv = record + TLS_RECORD_HEADER_BYTES;
    u8* plain = iv + ivBytes;
    MacRecord(security, (*sequence)++, type, major, minor, plain, bytes, plain + bytes);
    u32 used = bytes + macBytes;
    // p + 1 bytes of value p, p from 1 to the block size.
    u32 pad = block - ((used + 1) % block);
    MemSet(plain + used, u8(pad), pad + 1);
    used += pad + 1;
    security->cipher->GetInitVector(iv, ivBytes);
    security->cipher->SetInitVector(ivBytes, iv);
    security->cipher->EncryptRaw(plain, plain, used);
    u32 length = ivBytes + used;
    record[3] = u8(length >> 8);
    record[4] = u8(length);
    return TLS_RECORD_HEADER_BYTES + length;
}

// ---------------------------------------------------------------------------------------------
// Record parser
// ---------------------------------------------------------------------------------------------
CTlsRecordParser::CTlsRecordParser(ITlsRecordNotify* notify) : m_notify(notify) {}

CTlsRecordParser::~CTlsRecordParser() {
    for (u32 i = m_queueHead; i < m_queue.Count(); ++i)
        delete m_queue[i];
    delete m_readSecurity;
}

void CTlsRecordParser::SetReadSecurity(CTlsSecurity* security) {
    delete m_readSecurity;
    m_readSecurity = security;
    m_readSequence = 0;
}

void CTlsRecordParser::SetVersion(u8 major, u8 minor) {
    m_major = major;
    m_minor = minor;
}

void CTlsRecordParser::Error(u32 description) {
    if (m_failed)
        return;
    m_failed = true;
    m_notify->OnRecordError(description);
}

void CTlsRecordParser::Receive(const u8* data, u32 bytes) {
    while (bytes && !m_failed) {
        if (m_collected < TLS_RECORD_HEADER_BYTES) {
            u32 take = TLS_RECORD_HEADER_BYTES - m_collected;
            if (take > bytes)
                take = bytes;
            MemCopy(m_record + m_collected, data, take);
            m_collected += take;
            data += take;
            bytes -= take;
            if (m_collected < TLS_RECORD_HEADER_BYTES)
                return;
            u32 length = (u32(m_record[3]) << 8) | m_record[4];
            if (length > MAX_TLS_CIPHERTEXT_LENGTH) {
                Error(TLS_ALERT_RECORD_OVERFLOW);
                return;
            }
        }
        u32 length = (u32(m_record[3]) << 8) | m_record[4];
        u32 need = TLS_RECORD_HEADER_BYTES + length - m_collected;
        u32 take = need < bytes ? need : bytes;
        MemCopy(m_record + m_collected, data, take);
        m_collected += take;
        data += take;
        bytes -= take;
        if (m_collected == TLS_RECORD_HEADER_BYTES + length) {
            m_collected = 0;
            OnRecord();
        }
    }
}

void CTlsRecordParser::OnRecord() {
    u32 length = (u32(m_record[3]) << 8) | m_record[4];
    if (m_paused || m_busy || m_queueHead < m_queue.Count()) {
        if (m_queuedBytes + length > TLS_MAX_QUEUED_BYTES) {
            Error(TLS_ALERT_UNEXPECTED_MESSAGE);
            return;
        }
        m_queuedBytes += length;
        Queued* q = new Queued;
        q->type = m_record[0];
        q->major = m_record[1];
        q->minor = m_record[2];
        q->fragment.Add(m_record + TLS_RECORD_HEADER_BYTES, length);
        m_queue.Add(q);
        if (!m_paused && !m_busy)
            Drain();
        return;
    }
    ++m_busy;
    Process(m_record[0], m_record[1], m_record[2], m_record + TLS_RECORD_HEADER_BYTES, length);
    --m_busy;
    if (!m_paused && m_queueHead < m_queue.Count())
        Drain();
}

void CTlsRecordParser::Resume() {
    ASSERT_TEXT(m_paused, "m_paused");
    m_paused = false;
    if (m_busy)
        return;  // the delivery below us goes on when its notify call returns
    Drain();
}

void CTlsRecordParser::Drain() {
    ++m_busy;
    DeliverAlerts();
    DeliverHandshake();
    while (!m_paused && !m_failed && m_queueHead < m_queue.Count()) {
        Queued* q = m_queue[m_queueHead];
        m_queue[m_queueHead++] = nullptr;
        m_queuedBytes -= q->fragment.Count();
        if (m_queueHead == m_queue.Count()) {
            m_queue.SetCount(0);
            m_queueHead = 0;
        }
        Process(q->type, q->major, q->minor, q->fragment.Ptr(), q->fragment.Count());
        delete q;
    }
    --m_busy;
}

void CTlsRecordParser::DeliverAlerts() {
    u32 delivered = 0;
    while (!m_paused && !m_failed && m_alerts.Count() - delivered >= 2) {
        u8 level = m_alerts[delivered];
        u8 description = m_alerts[delivered + 1];
        delivered += 2;
        m_notify->OnAlert(level, description);
    }
    if (delivered)
        m_alerts.DeleteOrdered(0, delivered);
}

void CTlsRecordParser::DeliverHandshake() {
    while (!m_paused && !m_failed) {
        u32 left = m_handshake.Count() - m_consumed;
        if (left < 4)
            break;
        const u8* header = m_handshake.Ptr() + m_consumed;
        u32 length = (u32(header[1]) << 16) | (u32(header[2]) << 8) | header[3];
        if (length > TLS_MAX_HANDSHAKE_MESSAGE) {
            Error(TLS_ALERT_DECODE_ERROR);
            return;
        }
        if (left - 4 < length)
            break;
        m_consumed += 4 + length;
        CTlsReader body(header + 4, length);
        m_notify->OnHandshake(header[0], &body, header, 4);
    }
    if (!m_paused && m_consumed) {
        m_handshake.DeleteOrdered(0, m_consumed);
        m_consumed = 0;
    }
}

void CTlsRecordParser::Process(u8 type, u8 major, u8 minor, u8* fragment, u32 bytes) {
    if (m_failed)
        return;
    if ((m_major || m_minor) && (major != m_major || minor != m_minor)) {
        Error(TLS_ALERT_PROTOCOL_VERSION);
        return;
    }
    const u8* content = fragment;
    u32 contentBytes = bytes;
    if (CTlsSecurity* security = m_readSecurity) {
        u32 ivBytes = security->cipher->GetInitVectorBytes();
        u32 block = security->cipher->GetBlockBytes();
        u32 macBytes = security->mac->GetDigestBytes();
        if (bytes < ivBytes) {
            Error(TLS_ALERT_DECODE_ERROR);
            return;
        }
        u8* encrypted = fragment + ivBytes;
        u32 length = bytes - ivBytes;
        // Lengths are public: only what the padding and MAC hold must not leak through timing.
        if (!length || length % block || length < macBytes + 1) {
            Error(TLS_ALERT_BAD_RECORD_MAC);
            return;
        }
        security->cipher->SetInitVector(ivBytes, fragment);
        security->cipher->DecryptRaw(encrypted, encrypted, length);
        u32 pad = encrypted[length - 1];
        // Padding check over the largest padding the record could hold, masked without branches.
        u32 good = 0u - u32(pad + 1 + macBytes <= length);
        u32 span = length - macBytes;  // bytes that may be padding, including the length byte
        if (span > 256)
            span = 256;
        for (u32 i = 1; i < span; ++i) {
            u32 inPad = 0u - u32(i <= pad);
            u32 same = 0u - u32(encrypted[length - 1 - i] == pad);
            good &= ~inPad | same;
        }
        // With bad padding the MAC still runs, over the record as if it had none (RFC 5246
        // 6.2.3.2), so both failures take the same path.
        u32 padBytes = (pad + 1) & good;
        if (!good)
            padBytes = 1;
        contentBytes = length - padBytes - macBytes;
        u8 mac[64];
        MacRecord(security, m_readSequence++, type, major, minor, encrypted, contentBytes, mac);
        bool macOk = EqualConstTime(mac, encrypted + contentBytes, macBytes);
        if (!(macOk & (good != 0))) {
            Error(TLS_ALERT_BAD_RECORD_MAC);
            return;
        }
        content = encrypted;
    }
    switch (type) {
        case TLS_CONTENT_CHANGE_CIPHER_SPEC:
            if (contentBytes != 1 || content[0] != 1) {
                Error(TLS_ALERT_DECODE_ERROR);
                return;
            }
            m_notify->OnChangeCipherSpec();
            break;
        case TLS_CONTENT_ALERT:
            m_alerts.Add(content, contentBytes);
            DeliverAlerts();
            break;
        case TLS_CONTENT_HANDSHAKE:
            if (m_handshake.Count() - m_consumed + contentBytes > TLS_MAX_HANDSHAKE_MESSAGE + 4) {
                Error(TLS_ALERT_DECODE_ERROR);
                return;
            }
            m_handshake.Add(content, contentBytes);
            DeliverHandshake();
            break;
        case TLS_CONTENT_APPLICATION_DATA:
            m_notify->OnApplicationData(content, contentBytes);
            break;
        default:
            Error(TLS_ALERT_UNEXPECTED_MESSAGE);
            break;
    }
}
