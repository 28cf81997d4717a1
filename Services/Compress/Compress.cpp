// Services/Compress/Compress.cpp
// The dictionary and delta coders: byte-aligned LZ77 sequences.
//
// A sequence is a token byte (literal count in the high nibble, match length - 4 in the low
// nibble, 15 meaning "the rest follows" as a varint of 7-bit groups, low group first), the
// literal count's extension, the literals, then, unless the stream ends there, the match distance and the match
// length's extension. Method 0 writes the distance as a u16 (1..65535, within the output so
// far); method 1 as a 7-bit-group varint counting back through the old source data followed by
// the output so far, so a new version of a file is mostly long matches into its old version.
#include "Services/Compress/Compress.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Platform/Log.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr u32 MIN_MATCH = 4;
constexpr u32 NONE = 0xFFFFFFFFu;
constexpr u32 CHAIN_DEPTH = 16;
// The delta coder's concatenation must stay addressable by MemAlloc.
constexpr u64 MAX_DELTA_TOTAL = CMP_MAX_DELTA_TOTAL;

inline u32 Read32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

inline u32 ReadLe32(const u8* p) {
    return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
}

inline void WriteLe32(u8* p, u32 v) {
    p[0] = u8(v);
    p[1] = u8(v >> 8);
    p[2] = u8(v >> 16);
    p[3] = u8(v >> 24);
}

inline u32 Hash(u32 v, u32 bits) {
    return (v * 2654435761u) >> (32 - bits);
}

inline u32 CeilLog2(u64 v) {
    u32 bits = 0;
    while ((u64(1) << bits) < v)
        ++bits;
    return bits;
}

inline u32 Clamp(u32 v, u32 lo, u32 hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Bytes equal at a and b, at most limit - b.
inline u32 MatchLength(const u8* a, const u8* b, const u8* limit) {
    const u8* start = b;
    while (limit - b >= 8) {
        u64 x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (const u64 diff = x ^ y)
            return u32(b - start) + (__builtin_ctzll(diff) >> 3);
        a += 8;
        b += 8;
    }
    while (b < limit && *a == *b) {
        ++a;
        ++b;
    }
    return u32(b - start);
}

// ---- Encoder ----------------------------------------------------------------------------------

class CWriter {
public:
    CWriter(u8* p, u8* end) : m_p(p), m_end(end) {}

    // Appends one sequence; false when the output limit would be passed.
    bool Sequence(const u8* literals, u32 literalCount, u32 distance, u32 matchLength,
                  bool delta) {
        const u64 need = 1 + 5 + u64(literalCount) + 5 + 5;
        if (u64(m_end - m_p) < need)
            return false;
        const u32 extra = matchLength ? matchLength - MIN_MATCH : 0;
        *m_p++ = u8(((literalCount < 15 ? literalCount : 15) << 4) | (extra < 15 ? extra : 15));
        if (literalCount >= 15)
            Extension(literalCount - 15);
        std::memcpy(m_p, literals, literalCount);
        m_p += literalCount;
        if (!matchLength)
            return true;
        if (delta) {
            while (distance >= 0x80) {
                *m_p++ = u8(distance | 0x80);
                distance >>= 7;
            }
            *m_p++ = u8(distance);
        } else {
            *m_p++ = u8(distance);
            *m_p++ = u8(distance >> 8);
        }
        if (extra >= 15)
            Extension(extra - 15);
        return true;
    }

    u8* Position() const { return m_p; }

private:
    void Extension(u32 rest) {
        while (rest >= 0x80) {
            *m_p++ = u8(rest | 0x80);
            rest >>= 7;
        }
        *m_p++ = u8(rest);
    }

    u8* m_p;
    u8* m_end;
};

// Greedy hash-chain parse of base[start, end) with matches reaching back at most maxDistance
// (into base[0, start) too). Returns the end of the stream, or null when it does not fit.
u8* Encode(u8* out, u8* outEnd, const u8* base, u32 start, u32 end, u32 maxDistance, bool delta) {
    // The delta coder's chains wrap past 4M positions: a stale link still names an earlier
    // position, whose bytes are compared before use.
    const u32 hashBits = Clamp(CeilLog2(end) + 1, 10, delta ? 20 : 16);
    const u32 chainBits = Clamp(CeilLog2(end), 4, delta ? 22 : 16);
    const u32 mask = (u32(1) << chainBits) - 1;
    u32* head = static_cast<u32*>(MemAlloc(u32(sizeof(u32)) << hashBits));
    u32* prev = static_cast<u32*>(MemAlloc(u32(sizeof(u32)) << chainBits));
    std::memset(head, 0xFF, sizeof(u32) << hashBits);

    auto insert = [&](u32 pos) {
        const u32 h = Hash(Read32(base + pos), hashBits);
        prev[pos & mask] = head[h];
        head[h] = pos;
    };
    if (start >= MIN_MATCH)
        for (u32 pos = 0; pos + MIN_MATCH <= start; ++pos)
            insert(pos);

    CWriter writer(out, outEnd);
    const u8* limit = base + end;
    u32 pos = start;
    u32 anchor = start;
    // The delta coder first tries the same place in the old data.
    u32 lastDistance = delta ? start : 0;
    bool fits = true;
    while (fits && pos + MIN_MATCH <= end) {
        const u32 seq = Read32(base + pos);
        u32 bestLength = 0;
        u32 bestDistance = 0;
        if (lastDistance && lastDistance <= pos && lastDistance <= maxDistance &&
            Read32(base + pos - lastDistance) == seq) {
            bestLength = MatchLength(base + pos - lastDistance, base + pos, limit);
            bestDistance = lastDistance;
        }
        const u32 h = Hash(seq, hashBits);
        u32 candidate = head[h];
        for (u32 depth = CHAIN_DEPTH; candidate != NONE && depth; --depth) {
            const u32 distance = pos - candidate;
            if (distance > maxDistance)
                break;
            if (pos + bestLength < end && base[candidate + bestLength] == base[pos + bestLength] &&
                Read32(base + candidate) == seq) {
                const u32 length = MatchLength(base + candidate, base + pos, limit);
                if (length > bestLength) {
                    bestLength = length;
                    bestDistance = distance;
                }
            }
            candidate = prev[candidate & mask];
        }
        prev[pos & mask] = head[h];
        head[h] = pos;

        if (bestLength < MIN_MATCH) {
            // Search less often through data that does not match, but keep every position
            // findable.
            const u32 next = pos + 1 + ((pos - anchor) >> 6);
            for (++pos; pos < next && pos + MIN_MATCH <= end; ++pos)
                insert(pos);
            pos = next;
            continue;
        }
        const u32 found = pos;
        u32 from = pos - bestDistance;
        while (pos > anchor && from > 0 && base[pos - 1] == base[from - 1]) {
            --pos;
            --from;
            ++bestLength;
        }
        fits = writer.Sequence(base + anchor, pos - anchor, bestDistance, bestLength, delta);
        const u32 matchEnd = pos + bestLength;
        for (u32 i = found + 1; i < matchEnd && i + MIN_MATCH <= end; ++i)
            insert(i);
        pos = matchEnd;
        anchor = pos;
        lastDistance = bestDistance;
    }
    if (fits && anchor < end)
        fits = writer.Sequence(base + anchor, end - anchor, 0, 0, delta);
    MemFree(prev);
    MemFree(head);
    return fits ? writer.Position() : nullptr;
}

// ---- Decoder ----------------------------------------------------------------------------------

// Reads a varint onto *value; false at the end of the input, past five bytes, or when the value
// passes max.
inline bool ReadExtension(const u8*& ip, const u8* iend, size_t* value, size_t max) {
    size_t extra = 0;
    for (u32 shift = 0;; shift += 7) {
        if (ip >= iend || shift > 28)
            return false;
        const u8 b = *ip++;
        extra |= size_t(b & 0x7F) << shift;
        if (!(b & 0x80))
            break;
    }
    *value += extra;
    return *value <= max;
}

// Copies a match of length bytes from dist bytes back within the output; the caller checked
// that both ends lie inside it.
inline void CopyMatch(u8* op, size_t dist, size_t length, const u8* oend) {
    const u8* src = op - dist;
    u8* const end = op + length;
    if (dist >= 16 && size_t(oend - op) >= length + 16) {
        do {
            std::memcpy(op, src, 16);
            op += 16;
            src += 16;
        } while (op < end);
    } else if (dist >= 8 && size_t(oend - op) >= length + 8) {
        do {
            std::memcpy(op, src, 8);
            op += 8;
            src += 8;
        } while (op < end);
    } else if (dist == 1) {
        std::memset(op, *src, length);
    } else {
        while (op < end)
            *op++ = *src++;
    }
}

template <bool DELTA>
bool Decode(u8* out, u32 outBytes, const u8* ip, const u8* iend, const u8* old, u32 oldBytes) {
    u8* op = out;
    u8* const oend = out + outBytes;
    while (ip < iend) {
        const u32 token = *ip++;
        size_t literals = token >> 4;
        if (!DELTA && literals < 15 && (token & 15) < 15 && iend - ip >= 32 && oend - op >= 64) {
            // The common short sequence, with room for whole 16-byte copies on both sides.
            std::memcpy(op, ip, 16);
            op += literals;
            ip += literals;
            const size_t dist = size_t(ip[0]) | (size_t(ip[1]) << 8);
            ip += 2;
            const size_t length = (token & 15) + MIN_MATCH;
            if (dist == 0 || dist > size_t(op - out))
                return false;
            if (dist >= 16) {
                const u8* const match = op - dist;
                std::memcpy(op, match, 16);
                std::memcpy(op + 16, match + 16, 2);
            } else {
                CopyMatch(op, dist, length, oend);
            }
            op += length;
            continue;
        }
        if (literals == 15 && !ReadExtension(ip, iend, &literals, size_t(iend - ip)))
            return false;
        if (literals > size_t(iend - ip) || literals > size_t(oend - op))
            return false;
        if (iend - ip >= 16 && oend - op >= 16 && literals <= 16)
            std::memcpy(op, ip, 16);
        else
            std::memcpy(op, ip, literals);
        op += literals;
        ip += literals;
        if (ip == iend)
            break;

        size_t dist;
        if constexpr (DELTA) {
            dist = 0;
            for (u32 shift = 0;; shift += 7) {
                if (ip >= iend || shift > 28)
                    return false;
                const u8 b = *ip++;
                dist |= size_t(b & 0x7F) << shift;
                if (!(b & 0x80))
                    break;
            }
        } else {
            if (iend - ip < 2)
                return false;
            dist = size_t(ip[0]) | (size_t(ip[1]) << 8);
            ip += 2;
        }
        size_t length = token & 15;
        if (length == 15 && !ReadExtension(ip, iend, &length, size_t(oend - op)))
            return false;
        length += MIN_MATCH;
        if (length > size_t(oend - op) || dist == 0)
            return false;

        const size_t produced = size_t(op - out);
        if (dist <= produced) {
            CopyMatch(op, dist, length, oend);
            op += length;
            continue;
        }
        if constexpr (DELTA) {
            // Starts in the old data, may run on into the output's beginning.
            const size_t back = dist - produced;
            if (back > oldBytes)
                return false;
            const size_t fromOld = back < length ? back : length;
            std::memcpy(op, old + (oldBytes - back), fromOld);
            op += fromOld;
            length -= fromOld;
            if (length) {
                CopyMatch(op, size_t(op - out), length, oend);
                op += length;
            }
        } else {
            return false;
        }
    }
    return op == oend;
}

}  // namespace

void CmpCompress(void* output, u32* outputBytes, const void* source, u32 sourceBytes,
                 const void* oldSource, u32 oldSourceBytes, u32 flags) {
    (void)flags;
    ASSERT(*outputBytes >= sourceBytes);
    u8* const out = static_cast<u8*>(output);
    const u8* const src = static_cast<const u8*>(source);
    u8* end = nullptr;
    if (sourceBytes > CMP_HEADER_BYTES + 1 && sourceBytes <= CMP_MAX_CODED_BYTES) {
        // Strictly smaller than the source, so that a coded block never reads as stored.
        u8* const limit = out + sourceBytes - 1;
        const bool delta = oldSource && oldSourceBytes &&
                           u64(oldSourceBytes) + sourceBytes <= MAX_DELTA_TOTAL;
        if (oldSource && oldSourceBytes && !delta) {
            // Still a correct block, only a larger one: worth a line for whoever made it.
            LogWrite(LOG_DEBUG,
                     "CmpCompress(): old and new data of %u and %u bytes pass %u; coded without "
                     "the old data",
                     oldSourceBytes, sourceBytes, u32(MAX_DELTA_TOTAL));
        }
        if (delta) {
            const u32 total = oldSourceBytes + sourceBytes;
            u8* joined = static_cast<u8*>(MemAlloc(total));
            std::memcpy(joined, oldSource, oldSourceBytes);
            std::memcpy(joined + oldSourceBytes, src, sourceBytes);
            end = Encode(out + CMP_HEADER_BYTES, limit, joined, oldSourceBytes, total, NONE, true);
            MemFree(joined);
        } else {
            end = Encode(out + CMP_HEADER_BYTES, limit, src, 0, sourceBytes, CMP_WINDOW_BYTES - 1,
                         false);
        }
        if (end) {
            const u32 method = delta ? CMP_METHOD_DELTA : CMP_METHOD_DICTIONARY;
            WriteLe32(out, (method << 28) | sourceBytes);
            WriteLe32(out + 4, Crc32c(0, src, sourceBytes));
        }
    }
    if (!end) {
        if (sourceBytes)
            std::memcpy(out, src, sourceBytes);
        *outputBytes = sourceBytes;
        return;
    }
    *outputBytes = u32(end - out);
}

u32 CmpDecompress(void* output, u32 outputBytes, const void* compressed, u32 compressedBytes,
                  const void* oldSource, u32 oldSourceBytes) {
    ASSERT(compressedBytes <= outputBytes);
    if (compressedBytes == outputBytes) {
        if (outputBytes)
            std::memmove(output, compressed, outputBytes);
        return 1;
    }
    const u8* const in = static_cast<const u8*>(compressed);
    u8 first[4] = {};
    if (compressedBytes)
        std::memcpy(first, in, compressedBytes < 4 ? compressedBytes : 4);
    const u32 word = ReadLe32(first);
    const u32 method = word >> 28;
    bool ok = false;
    if (compressedBytes >= CMP_HEADER_BYTES && (word & CMP_MAX_CODED_BYTES) == outputBytes &&
        outputBytes <= CMP_MAX_CODED_BYTES) {
        u8* const out = static_cast<u8*>(output);
        const u8* const ip = in + CMP_HEADER_BYTES;
        const u8* const iend = in + compressedBytes;
        if (method == CMP_METHOD_DICTIONARY)
            ok = Decode<false>(out, outputBytes, ip, iend, nullptr, 0);
        else if (method == CMP_METHOD_DELTA)
            ok = Decode<true>(out, outputBytes, ip, iend, static_cast<const u8*>(oldSource),
                              oldSource ? oldSourceBytes : 0);
        ok = ok && Crc32c(0, out, outputBytes) == ReadLe32(in + 4);
    }
    if (!ok) {
        LogWrite(LOG_ERROR, "CmpDecompress(): corrupt data, Method = %d ", i32(method));
        return 0;
    }
    return 1;
}
