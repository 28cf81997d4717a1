// Services/Crypt/CptHmac.cpp
// HMAC (RFC 2104) over any hash object with a block of at most 128 bytes.
#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Services/Crypt/CptInternal.h"
#include "Services/Crypt/Crypt.h"

CCryptHmac::CCryptHmac(CHash* hash) : m_hash(hash) {
    ASSERT(hash);
    ASSERT(hash->GetBlockBytes() <= sizeof(m_inner) && hash->GetDigestBytes() <= sizeof(m_mac));
}

CCryptHmac::~CCryptHmac() {
    CptWipe(m_inner, sizeof(m_inner));
    CptWipe(m_outer, sizeof(m_outer));
    CptWipe(m_mac, sizeof(m_mac));
    delete m_hash;
}

void CCryptHmac::Reset() {
    ASSERT_TEXT(false, "CCryptHmac must be initialized with a key");
}

void CCryptHmac::SetKey(const u8* key, u32 bytes) {
    ASSERT(key || !bytes);
    u32 block = m_hash->GetBlockBytes();
    u8 padded[128] = {};
    if (bytes > block) {
        m_hash->Reset();
        m_hash->Update(key, bytes);
        MemCopy(padded, m_hash->GetDigest(), m_hash->GetDigestBytes());
    } else if (bytes) {
        MemCopy(padded, key, bytes);
    }
    for (u32 k = 0; k < block; ++k) {
        m_inner[k] = u8(padded[k] ^ 0x36);
        m_outer[k] = u8(padded[k] ^ 0x5c);
    }
    CptWipe(padded, sizeof(padded));
    m_hash->Reset();
    m_hash->Update(m_inner, block);
    m_initialized = true;
    m_complete = false;
}

void CCryptHmac::Update(const u8* data, u32 bytes) {
    ASSERT_TEXT(m_initialized && !m_complete, "m_initialized && !m_complete");
    if (!m_initialized || m_complete)
        return;
    m_hash->Update(data, bytes);
}

const u8* CCryptHmac::GetDigest() {
    ASSERT_TEXT(m_initialized, "m_initialized");
    if (!m_initialized)
        return m_mac;
    if (!m_complete) {
        u32 digestBytes = m_hash->GetDigestBytes();
        u8 inner[64];
        MemCopy(inner, m_hash->GetDigest(), digestBytes);
        m_hash->Reset();
        m_hash->Update(m_outer, m_hash->GetBlockBytes());
        m_hash->Update(inner, digestBytes);
        MemCopy(m_mac, m_hash->GetDigest(), digestBytes);
        CptWipe(inner, sizeof(inner));
        m_complete = true;
    }
    return m_mac;
}

CCryptHmac* HmacCreate(CHash* hash) {
    return new CCryptHmac(hash);
}
