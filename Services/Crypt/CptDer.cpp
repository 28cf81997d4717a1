// Services/Crypt/CptDer.cpp
// A strict reader of the DER subset certificates use: low tag numbers, definite lengths. Every
// reader works on a copy of the input and moves the caller's input only on success.
#include "Core/Basics/Mem.h"
#include "Core/Platform/Time.h"
#include "Services/Crypt/Crypt.h"

namespace {

constexpr u32 TAG_BOOLEAN = 1;
constexpr u32 TAG_INTEGER = 2;
constexpr u32 TAG_BIT_STRING = 3;
constexpr u32 TAG_OCTET_STRING = 4;
constexpr u32 TAG_NULL = 5;
constexpr u32 TAG_OID = 6;
constexpr u32 TAG_SEQUENCE = 16;
constexpr u32 TAG_SET = 17;
constexpr u32 TAG_UTC_TIME = 23;
constexpr u32 TAG_GENERALIZED_TIME = 24;

struct OidEntry {
    u32 id;
    u8 bytes;
    u8 der[9];
};
const OidEntry OIDS[] = {
    {DER_OID_COMMON_NAME, 3, {0x55, 0x04, 0x03}},
    {DER_OID_SHA1, 5, {0x2B, 0x0E, 0x03, 0x02, 0x1A}},
    {DER_OID_RSA_ENCRYPTION, 9, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}},
    {DER_OID_SHA1_WITH_RSA, 9, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05}},
    {DER_OID_KEY_USAGE, 3, {0x55, 0x1D, 0x0F}},
    {DER_OID_BASIC_CONSTRAINTS, 3, {0x55, 0x1D, 0x13}},
    {DER_OID_SUBJECT_ALT_NAME, 3, {0x55, 0x1D, 0x11}},
};

// Reads one universal element of the given tag and form.
bool ReadTyped(DerInput* in, u32 tag, bool constructed, DerElement* out) {
    DerInput copy = *in;
    DerElement e;
    if (!DerReadElement(&copy, &e) || e.cls != DER_CLASS_UNIVERSAL ||
        e.constructed != constructed || e.tag != tag)
        return false;
    *out = e;
    *in = copy;
    return true;
}

bool Digits(const u8* p, u32 count, u32* value) {
    u32 v = 0;
    for (u32 k = 0; k < count; ++k) {
        if (p[k] < '0' || p[k] > '9')
            return false;
        v = v * 10 + (p[k] - '0');
    }
    *value = v;
    return true;
}

}  // namespace

bool DerReadElement(DerInput* in, DerElement* out) {
    if (!in || !out || !in->data || in->bytes < 2)
        return false;
    const u8* p = in->data;
    u32 left = in->bytes;
    u8 id = p[0];
    if ((id & 0x1F) == 0x1F)
        return false;  // high tag numbers are not used
    u32 pos = 1;
    u8 first = p[pos++];
    u64 length = 0;
    if (first < 0x80) {
        length = first;
    } else {
        u32 count = first & 0x7F;
        if (!count || count > left - pos)
            return false;
        for (u32 k = 0; k < count; ++k) {
            length = length << 8 | p[pos++];
            if (length > 0xFFFFFFFFull)
                return false;
        }
    }
    if (length > left - pos)
        return false;
    out->cls = id >> 6;
    out->constructed = (id >> 5) & 1;
    out->tag = id & 0x1F;
    out->length = u32(length);
    out->contents = p + pos;
    in->data = p + pos + length;
    in->bytes = left - pos - u32(length);
    return true;
}

bool DerPeekIs(const DerInput& in, u32 cls, bool constructed, u32 tag) {
    if (!in.data || !in.bytes)
        return false;
    u8 id = in.data[0];
    return u32(id >> 6) == cls && bool((id >> 5) & 1) == constructed && u32(id & 0x1F) == tag;
}

bool DerReadSequence(DerInput* in, DerInput* contents) {
    DerElement e;
    if (!ReadTyped(in, TAG_SEQUENCE, true, &e))
        return false;
    *contents = {e.contents, e.length};
    return true;
}

bool DerReadSet(DerInput* in, DerInput* contents) {
    DerElement e;
    if (!ReadTyped(in, TAG_SET, true, &e))
        return false;
    *contents = {e.contents, e.length};
    return true;
}

bool DerReadBoolean(DerInput* in, bool* value) {
    DerInput copy = *in;
    DerElement e;
    if (!ReadTyped(&copy, TAG_BOOLEAN, false, &e) || e.length != 1)
        return false;
    if (e.contents[0] != 0x00 && e.contents[0] != 0xFF)
        return false;
    *value = e.contents[0] == 0xFF;
    *in = copy;
    return true;
}

bool DerReadSmallInteger(DerInput* in, i64* value, i64 minimum, i64 maximum) {
    DerInput copy = *in;
    DerElement e;
    if (!ReadTyped(&copy, TAG_INTEGER, false, &e) || !e.length)
        return false;
    u32 limit = (e.contents[0] == 0x00 || e.contents[0] == 0x80) ? 5 : 4;
    if (e.length > limit)
        return false;
    i64 v = (e.contents[0] & 0x80) ? -1 : 0;
    for (u32 k = 0; k < e.length; ++k)
        v = i64(u64(v) << 8 | e.contents[k]);
    if (v < minimum || v > maximum)
        return false;
    *value = v;
    *in = copy;
    return true;
}

bool DerReadBigInteger(DerInput* in, CBigNum* value) {
    DerInput copy = *in;
    DerElement e;
    if (!ReadTyped(&copy, TAG_INTEGER, false, &e) || !e.length || (e.contents[0] & 0x80))
        return false;
    // Big-endian contents to the little-endian byte form.
    CByteArray le;
    le.SetCount(e.length);
    for (u32 k = 0; k < e.length; ++k)
        le[k] = e.contents[e.length - 1 - k];
    value->SetBytes(e.length, le.Ptr());
    *in = copy;
    return true;
}

bool DerReadOctetString(DerInput* in, const u8** data, u32* bytes) {
    DerElement e;
    if (!ReadTyped(in, TAG_OCTET_STRING, false, &e))
        return false;
    *data = e.contents;
    *bytes = e.length;
    return true;
}

bool DerReadOid(DerInput* in, u32* id) {
    DerElement e;
    if (!ReadTyped(in, TAG_OID, false, &e))
        return false;
    *id = DER_OID_UNKNOWN;
    for (const OidEntry& oid : OIDS) {
        if (oid.bytes == e.length && !MemCmp(oid.der, e.contents, e.length)) {
            *id = oid.id;
            break;
        }
    }
    return true;
}

bool DerReadAlgorithmIdentifier(DerInput* in, u32* id) {
    DerInput copy = *in;
    DerInput seq;
    u32 oid;
    DerElement null;
    if (!DerReadSequence(&copy, &seq) || !DerReadOid(&seq, &oid))
        return false;
    if (oid != DER_OID_SHA1 && oid != DER_OID_RSA_ENCRYPTION && oid != DER_OID_SHA1_WITH_RSA)
        return false;
    if (!ReadTyped(&seq, TAG_NULL, false, &null) || null.length || seq.bytes)
        return false;
    *id = oid;
    *in = copy;
    return true;
}

bool DerReadBitString(DerInput* in, const u8** data, u32* bits) {
    DerInput copy = *in;
    DerElement e;
    if (!ReadTyped(&copy, TAG_BIT_STRING, false, &e) || !e.length)
        return false;
    u32 unused = e.contents[0];
    if (unused >= 8 || (e.length == 1 && unused))
        return false;
    if (e.length > 1 && (e.contents[e.length - 1] & ((1u << unused) - 1)))
        return false;
    // The bit count must fit its 32 bits.
    u32 fullBits = 0;
    if (!MemArrayBytes(e.length - 1, 8, &fullBits))
        return false;
    *data = e.contents + 1;
    *bits = fullBits - unused;
    *in = copy;
    return true;
}

bool DerReadNamedBits(DerInput* in, u32* flags) {
    DerInput copy = *in;
    const u8* data;
    u32 bits;
    if (!DerReadBitString(&copy, &data, &bits) || bits > 32)
        return false;
    u32 v = 0;
    for (u32 i = 0; i < bits; ++i) {
        if (data[i / 8] & (0x80 >> (i % 8)))
            v |= 1u << i;
    }
    // DER drops trailing zero bits of a named bit list.
    if (bits && !(v & (1u << (bits - 1))))
        return false;
    *flags = v;
    *in = copy;
    return true;
}

bool DerReadTime(DerInput* in, u64* fileTime) {
    DerInput copy = *in;
    DerElement e;
    if (!DerReadElement(&copy, &e) || e.cls != DER_CLASS_UNIVERSAL || e.constructed)
        return false;
    TimeDesc desc = {};
    const u8* p = e.contents;
    u32 pos;
    if (e.tag == TAG_UTC_TIME) {
        if (e.length != 13)
            return false;
        u32 yy;
        if (!Digits(p, 2, &yy))
            return false;
        desc.year = yy < 50 ? 2000 + yy : 1900 + yy;
        pos = 2;
    } else if (e.tag == TAG_GENERALIZED_TIME) {
        if (e.length != 15 || !Digits(p, 4, &desc.year))
            return false;
        pos = 4;
    } else {
        return false;
    }
    if (!Digits(p + pos, 2, &desc.month) || !Digits(p + pos + 2, 2, &desc.day) ||
        !Digits(p + pos + 4, 2, &desc.hour) || !Digits(p + pos + 6, 2, &desc.minute) ||
        !Digits(p + pos + 8, 2, &desc.second) || p[pos + 10] != 'Z')
        return false;
    if (desc.month < 1 || desc.month > 12 || desc.day < 1 || desc.hour > 23 ||
        desc.minute > 59 || desc.second > 59)
        return false;
    u64 ft = TimeDescToFileTime(desc);
    if (!ft)
        return false;
    *fileTime = ft;
    *in = copy;
    return true;
}
