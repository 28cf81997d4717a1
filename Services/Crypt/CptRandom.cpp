// Services/Crypt/CptRandom.cpp
// Random bytes from the system, the process-wide entropy pool, the legacy password hash, the
// seeded shuffle and the byte utilities.
#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Error.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Perf.h"
#include "Core/Platform/Platform.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/Time.h"
#include "Services/Crypt/CptInternal.h"
#include "Services/Crypt/Crypt.h"
#include "Services/Random/Random.h"

#include <atomic>

namespace {

std::atomic<CptWipeWatch> s_wipeWatch{nullptr};

inline u32 Rol(u32 v, u32 s) {
    return (v << s) | (v >> (32 - s));
}
inline u32 LoadLE(const u8* p) {
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}
inline void StoreLE(u8* p, u32 v) {
    p[0] = u8(v);
    p[1] = u8(v >> 8);
    p[2] = u8(v >> 16);
    p[3] = u8(v >> 24);
}

// The pool: five words kept as their little-endian bytes, as the hash reads them.
CCritSect s_poolLock;
u8 s_pool[20];

}  // namespace

void CptWipe(void* buffer, u32 bytes) {
    if (!buffer || !bytes)
        return;
    volatile u8* p = static_cast<volatile u8*>(buffer);
    for (u32 k = 0; k < bytes; ++k)
        p[k] = 0;
    if (CptWipeWatch watch = s_wipeWatch.load(std::memory_order_acquire))
        watch(buffer, bytes);
}

void CptSetWipeWatch(CptWipeWatch watch) {
    s_wipeWatch.store(watch, std::memory_order_release);
}

void CryptRandomBytes(u32 bytes, u8* buffer) {
    ASSERT(buffer || !bytes);
    if (!buffer)
        return;
    u8 chunk[256];
    while (bytes) {
        u32 n = bytes < sizeof(chunk) ? bytes : u32(sizeof(chunk));
        if (!CptSystemRandom(chunk, n)) {
            // Callers pass these bytes on as secrets: never go on without them.
            LogWrite(LOG_ERROR, "CryptRandomBytes: the system random source failed");
            ErrorFatalF(__FILE__, __LINE__, "CryptRandomBytes: no system random bytes");
            return;
        }
        for (u32 k = 0; k < n; ++k)
            buffer[k] ^= chunk[k];
        buffer += n;
        bytes -= n;
    }
    CptWipe(chunk, sizeof(chunk));
}

void RandomBytes(u8* buffer, u32 length) {
    ASSERT(buffer || !length);
    if (!buffer)
        return;
    MemZero(buffer, length);
    CryptRandomBytes(length, buffer);
}

void EntropyPoolMix(u32 bytes, u8* buffer) {
    ASSERT(buffer || !bytes);
    if (!buffer)
        bytes = 0;
    u8 fresh[20];
    MemZero(fresh, sizeof(fresh));
    CryptRandomBytes(sizeof(fresh), fresh);
    u32 steps = bytes > 20 ? bytes : 20;

    s_poolLock.Enter();
    if (bytes) {
        for (u32 k = 0; k < steps; ++k)
            s_pool[k % 20] ^= buffer[k % bytes];
    }
    u32 w[5];
    for (u32 k = 0; k < 5; ++k)
        w[k] = LoadLE(s_pool + 4 * k) ^ LoadLE(fresh + 4 * k);
    w[0] ^= TimeGetTime();
    w[1] ^= Rol(w[0], 1);
    w[2] ^= u32(TimeGetSystemFileTime());
    w[3] ^= Rol(w[0], 1);
    w[0] ^= PerfGetValue(5);
    w[1] ^= Rol(w[0], 1);
    w[2] ^= PerfGetValue(7);
    w[3] ^= Rol(w[0], 1);
    for (u32 k = 0; k < 5; ++k)
        StoreLE(s_pool + 4 * k, w[k]);

    u32 digest[5];
    ShaHash(digest, sizeof(s_pool), s_pool);
    u8 d[20];
    for (u32 k = 0; k < 5; ++k)
        StoreLE(d + 4 * k, digest[k]);
    if (bytes) {
        for (u32 k = 0; k < steps; ++k)
            buffer[k % bytes] ^= d[k % 20];
    }
    for (u32 k = 0; k < 20; ++k)
        s_pool[k] ^= d[k];
    s_poolLock.Leave();

    CptWipe(fresh, sizeof(fresh));
    CptWipe(w, sizeof(w));
    CptWipe(d, sizeof(d));
    CptWipe(digest, sizeof(digest));
}

void EntropyPoolMix32(u8* buffer) {
    EntropyPoolMix(4, buffer);
}

// UTF-8 to UTF-16 as the platform converts: sequences of up to 4 bytes (4-byte ones become
// surrogate pairs); a malformed sequence becomes U+FFFD. Returns the units written; dst has room
// for one unit per source byte.
static u32 Utf8ToUtf16(wchar* dst, const u8* src, u32 bytes) {
    u32 out = 0;
    u32 k = 0;
    while (k < bytes) {
        u32 c = src[k];
        u32 need = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2
                 : (c & 0xF8) == 0xF0 ? 3 : 4;
        if (need == 4) {
            dst[out++] = 0xFFFD;
            ++k;
            continue;
        }
        u32 v = need ? c & (0x3F >> need) : c;
        u32 got = 0;
        while (got < need && k + 1 + got < bytes && (src[k + 1 + got] & 0xC0) == 0x80) {
            v = v << 6 | (src[k + 1 + got] & 0x3F);
            ++got;
        }
        static const u32 s_min[4] = {0, 0x80, 0x800, 0x10000};
        if (got < need || v < s_min[need] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
            dst[out++] = 0xFFFD;
            k += got ? got + 1 : 1;
            continue;
        }
        k += need + 1;
        if (v >= 0x10000) {
            v -= 0x10000;
            dst[out++] = wchar(0xD800 + (v >> 10));
            dst[out++] = wchar(0xDC00 + (v & 0x3FF));
        } else {
            dst[out++] = wchar(v);
        }
    }
    return out;
}

void CryptPasswordHash(u8 digest[20], const char* loginName, const char* password,
                       u32 passwordBytes) {
    ASSERT(digest);
    ASSERT(loginName);
    ASSERT(password);
    if (!digest || !loginName || !password)
        return;
    if (passwordBytes == 0xFFFFFFFF)
        passwordBytes = StrLen(password);
    u32 nameBytes = StrLen(loginName);
    // A UTF-8 byte never gives more than one UTF-16 unit.
    u32 wideChars = passwordBytes + nameBytes + 1;
    wchar* wide = static_cast<wchar*>(MemAlloc(wideChars * 2, true));
    u32 pwChars = Utf8ToUtf16(wide, reinterpret_cast<const u8*>(password), passwordBytes);
    wchar* name = wide + pwChars;
    u32 nameChars = Utf8ToUtf16(name, reinterpret_cast<const u8*>(loginName), nameBytes);
    for (u32 k = 0; k < nameChars; ++k) {
        if (name[k] >= u'A' && name[k] <= u'Z')
            name[k] = wchar(name[k] + (u'a' - u'A'));
    }
    u32 units = pwChars + nameChars;
    u32 byteCount = units * 2 + 1;
    u8* bytes = static_cast<u8*>(MemAlloc(byteCount, true));
    for (u32 k = 0; k < units; ++k) {
        bytes[2 * k] = u8(wide[k]);
        bytes[2 * k + 1] = u8(wide[k] >> 8);
    }
    u32 words[5];
    ShaHash(words, units * 2, bytes);
    MemCopy(digest, words, 20);
    CptWipe(words, sizeof(words));
    CptWipe(bytes, byteCount);
    CptWipe(wide, wideChars * 2);
    MemFree(bytes);
    MemFree(wide);
}

void ArrayShuffle(u32 seed, u32 count, u32 elementBytes, void* elements) {
    if (count < 2)
        return;
    ASSERT(elements);
    if (!elements || !elementBytes)
        return;
    CRandomMwc random(seed, 0);
    u8* base = static_cast<u8*>(elements);
    u8 small[64];
    u8* tmp = elementBytes <= sizeof(small) ? small : static_cast<u8*>(MemAlloc(elementBytes));
    for (u32 i = 0; i + 1 < count; ++i) {
        u32 j = i + random.Next() % (count - i);
        if (j != i) {
            MemCopy(tmp, base + u64(i) * elementBytes, elementBytes);
            MemCopy(base + u64(i) * elementBytes, base + u64(j) * elementBytes, elementBytes);
            MemCopy(base + u64(j) * elementBytes, tmp, elementBytes);
        }
    }
    if (tmp != small)
        MemFree(tmp);
}

bool EqualConstTime(const u8* a, const u8* b, u32 length) {
    u8 acc = 0;
    for (u32 k = 0; k < length; ++k)
        acc |= u8(a[k] ^ b[k]);
    // Keep the loop whole: the compiler may not turn it into an early exit.
    __asm__ volatile("" : "+r"(acc));
    return acc == 0;
}

void IncrementCounter(u8* bytes, u32 length) {
    for (u32 k = 0; k < length; ++k) {
        if (++bytes[k])
            break;
    }
}

void SwapWords(u32 count, u32* words) {
    for (u32 k = 0; k < count; ++k)
        words[k] = __builtin_bswap32(words[k]);
}
