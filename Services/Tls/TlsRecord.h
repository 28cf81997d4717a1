// Services/Tls/TlsRecord.h
// The TLS record layer: the big-endian reader and writer every TLS structure is read and built
// with, the TLS 1.2 PRF, one direction's record protection, and the parser that turns the byte
// stream from the socket into records, messages and alerts.
//
// Rules
// - One thread per object (the connection's); nothing is locked.
// - Bytes from the peer never assert: a reader sets its error flag and returns 0 or null, the
//   record parser reports OnRecordError once and reads nothing further. Misuse of the writer
//   (a vector overrun, an unbalanced EndVector) and of the PRF asserts.
// - Records are CBC with MAC-then-encrypt and explicit IVs, as the servers speak them. The
//   padding and the MAC of a received record are both checked every time, without an early exit.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Services/ChunkedBuffer/ChunkedBuffer.h"

class CKey;
class CCryptHmac;

// Content types.
enum : u8 {
    TLS_CONTENT_CHANGE_CIPHER_SPEC = 20,
    TLS_CONTENT_ALERT = 21,
    TLS_CONTENT_HANDSHAKE = 22,
    TLS_CONTENT_APPLICATION_DATA = 23,
};

// Alert descriptions used here.
enum : u32 {
    TLS_ALERT_CLOSE_NOTIFY = 0,
    TLS_ALERT_UNEXPECTED_MESSAGE = 10,
    TLS_ALERT_BAD_RECORD_MAC = 20,
    TLS_ALERT_RECORD_OVERFLOW = 22,
    TLS_ALERT_HANDSHAKE_FAILURE = 40,
    TLS_ALERT_BAD_CERTIFICATE = 42,
    TLS_ALERT_DECODE_ERROR = 50,
    TLS_ALERT_PROTOCOL_VERSION = 70,
    TLS_ALERT_INTERNAL_ERROR = 80,
};
constexpr u32 TLS_ALERT_LEVEL_WARNING = 1;
constexpr u32 TLS_ALERT_LEVEL_FATAL = 2;

constexpr u32 TLS_RECORD_HEADER_BYTES = 5;
constexpr u32 MAX_TLS_PLAINTEXT_LENGTH = 16384;
constexpr u32 MAX_TLS_COMPRESSED_LENGTH = 16384 + 1024;
constexpr u32 MAX_TLS_CIPHERTEXT_LENGTH = 16384 + 2048;
// One handshake message may not be longer (the servers' certificate chains are a few KiB).
constexpr u32 TLS_MAX_HANDSHAKE_MESSAGE = 128 * 1024;
// Record bytes that may wait while the parser is paused: a server waits for our Finished then,
// so a peer sending more is refused instead of filling memory.
constexpr u32 TLS_MAX_QUEUED_BYTES = 1024 * 1024;

// =============================================================================================
// Reader: a view of bytes with a sticky error flag. Copies are independent views.
// =============================================================================================
class CTlsReader {
public:
    CTlsReader() = default;
    CTlsReader(const u8* data, u32 bytes);

    u32 Remaining() const { return m_bytes - m_position; }
    u32 Position() const { return m_position; }
    // Back to the start; the error flag is recomputed as at construction.
    void Rewind();
    bool HasError() const { return m_error; }
    // n bytes, advancing; null (and the error flag) when fewer remain.
    const u8* Read(u32 n);
    const u8* CurrentPointer() const { return m_data ? m_data + m_position : nullptr; }
    u8 ReadU8();
    u16 ReadU16();
    u32 ReadU24();
    u32 ReadU32();
    // The vector's length field is 1, 2, 3 or 4 bytes wide as maximum is below 2^8, 2^16, 2^24
    // or not. A length above maximum, or past the end, sets this reader's error flag. An empty
    // vector gives a reader whose own error flag is set while this one stays valid.
    CTlsReader ReadVector(u32 maximum);

private:
    const u8* m_data = nullptr;
    u32 m_bytes = 0;
    u32 m_position = 0;
    bool m_error = true;
};

// Width of a vector's length field for a maximum.
u32 TlsVectorLengthBytes(u32 maximum);

// =============================================================================================
// Writer: appends big-endian fields to a chunked buffer; vectors patch their length at the end.
// =============================================================================================
class CTlsWriter {
public:
    CTlsWriter();
    CTlsWriter(const CTlsWriter&) = delete;
    CTlsWriter& operator=(const CTlsWriter&) = delete;

    void WriteU8(u8 value);
    void WriteU16(u16 value);
    void WriteU24(u32 value);
    void WriteU32(u32 value);
    void Write(const void* data, u32 bytes);
    void BeginVector(u32 maximum);
    // Asserts "m_vectorStack.Count()" and "length <= vector.max".
    void EndVector();
    u32 Bytes() const { return m_buffer.Bytes(); }
    const u8* Flatten() { return m_buffer.Flatten(); }
    void Clear();

private:
    struct Vector {
        u32 start;
        u32 max;
    };
    u8 m_first[1000];
    CChunkedBuffer m_buffer;
    TArray<Vector> m_vectorStack{32};
};

// =============================================================================================
// PRF: TLS 1.2 P_hash over an HMAC (HMAC-SHA256 for TLS 1.2).
// =============================================================================================
class CTlsPrf {
public:
    // Takes ownership of the HMAC.
    explicit CTlsPrf(CCryptHmac* hmac);
    ~CTlsPrf();
    CTlsPrf(const CTlsPrf&) = delete;
    CTlsPrf& operator=(const CTlsPrf&) = delete;

    void Init(const u8* secret, u32 bytes);
    // Both assert "m_initialized && !m_complete".
    void AddLabel(const char* label);
    void AddSeed(const u8* data, u32 bytes);
    // Continues the output stream; asserts "m_initialized".
    void Output(u8* out, u32 bytes);

private:
    void NextBlock();

    CCryptHmac* m_hmac;
    u8 m_a[64] = {};
    u8 m_block[64] = {};
    u32 m_position = 0;
    TArray<u8> m_secret;
    TArray<u8> m_seed;
    bool m_initialized = false;
    bool m_complete = false;
};

// PRF with HMAC-SHA256 in one call: out = PRF(secret, label, seed1 ‖ seed2).
void TlsPrfSha256(const u8* secret, u32 secretBytes, const char* label, const u8* seed1,
                  u32 seed1Bytes, const u8* seed2, u32 seed2Bytes, u8* out, u32 outBytes);

// =============================================================================================
// One direction's protection: a CBC cipher and an HMAC with its key.
// =============================================================================================
struct CTlsSecurity {
    // Owns both objects.
    CTlsSecurity(const u8* macKey, u32 macKeyBytes, CKey* cipher, CCryptHmac* mac);
    ~CTlsSecurity();
    CTlsSecurity(const CTlsSecurity&) = delete;
    CTlsSecurity& operator=(const CTlsSecurity&) = delete;

    u8 macKey[64];
    u32 macKeyBytes;
    CKey* cipher;
    CCryptHmac* mac;
};

// =============================================================================================
// Record parser
// =============================================================================================
class ITlsRecordNotify {
public:
    virtual void OnRecordError(u32 description) = 0;
    virtual void OnAlert(u32 level, u32 description) = 0;
    virtual void OnChangeCipherSpec() = 0;
    // header: the message's 4 header bytes (for the handshake hashes).
    virtual void OnHandshake(u8 type, CTlsReader* body, const u8* header, u32 headerBytes) = 0;
    virtual void OnApplicationData(const u8* data, u32 bytes) = 0;

protected:
    ~ITlsRecordNotify() = default;
};

class CTlsRecordParser {
public:
    explicit CTlsRecordParser(ITlsRecordNotify* notify);
    ~CTlsRecordParser();
    CTlsRecordParser(const CTlsRecordParser&) = delete;
    CTlsRecordParser& operator=(const CTlsRecordParser&) = delete;

    // Takes every byte; stops for good after the first error it reports.
    void Receive(const u8* data, u32 bytes);
    // Records received while paused wait in arrival order.
    void Pause() { m_paused = true; }
    // Asserts "m_paused". Delivers what waits: buffered alerts, then the rest of the handshake
    // buffer, then queued records. Called from inside a notify call it only clears the pause and
    // the delivery that is running goes on.
    void Resume();
    // Takes ownership; the read sequence number restarts at 0.
    void SetReadSecurity(CTlsSecurity* security);
    // 0, 0: versions are not checked.
    void SetVersion(u8 major, u8 minor);
    bool IsPaused() const { return m_paused; }
    bool HasReadSecurity() const { return m_readSecurity != nullptr; }
    bool HasFailed() const { return m_failed; }

private:
    struct Queued {
        u8 type;
        u8 major;
        u8 minor;
        TArray<u8> fragment;
    };
    void OnRecord();
    void Process(u8 type, u8 major, u8 minor, u8* fragment, u32 bytes);
    void Drain();
    void DeliverAlerts();
    void DeliverHandshake();
    void Error(u32 description);

    ITlsRecordNotify* m_notify;
    bool m_paused = false;
    bool m_failed = false;
    u32 m_busy = 0;
    u8 m_record[TLS_RECORD_HEADER_BYTES + MAX_TLS_CIPHERTEXT_LENGTH];
    u32 m_collected = 0;
    CTlsSecurity* m_readSecurity = nullptr;
    TArray<u8> m_handshake{16384};
    u32 m_consumed = 0;
    TArray<u8> m_alerts{16};
    TArray<Queued*> m_queue;
    u32 m_queueHead = 0;
    u32 m_queuedBytes = 0;
    u64 m_readSequence = 0;
    u8 m_major = 0;
    u8 m_minor = 0;
};

// Protects one record in place. record: the 5-byte header, then room for the IV, then the
// plaintext (bytes), then room for MAC and padding. Writes the header length and returns the
// whole record's length. Used by the connection and by tests building records of their own.
u32 TlsProtectRecord(CTlsSecurity* security, u64* sequence, u8* record, u8 type, u8 major,
                     u8 minor, u32 bytes);
// Bytes of room a protected record of MAX_TLS_PLAINTEXT_LENGTH needs beyond the plaintext.
constexpr u32 TLS_MAX_RECORD_OVERHEAD = TLS_RECORD_HEADER_BYTES + 16 + 64 + 256;
