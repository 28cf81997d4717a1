// Services/InetMsg/InetUrl.cpp
#include "Services/InetMsg/InetUrl.h"

#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Services/ChunkedBuffer/ChunkedBuffer.h"
#include "Services/InetMsg/InetHeader.h"
#include "Services/Xml/XParser.h"

#include <new>

namespace {

bool IsHex(u8 c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

u32 HexValue(u8 c) {
    if (c <= '9')
        return u32(c - '0');
    return u32((c | 0x20) - 'a' + 10);
}

// Appends to a bounded text, counting what was written.
struct SBoundedText {
    char* dst;
    u32 cap;  // bytes that may hold text (size - 1)
    u32 length = 0;

    void Put(char c) {
        if (length < cap)
            dst[length++] = c;
    }
    void Escaped(const char* text) {
        for (const char* p = text; p && *p; ++p) {
            const u8 c = u8(*p);
            if (g_inetUrlClass[c] & INET_URL_PCHAR) {
                Put(char(c));
            } else {
                Put('%');
                Put(StrHexDigit(c >> 4));
                Put(StrHexDigit(c));
            }
        }
    }
    void Number(u32 value) {
        char digits[16];
        const u32 n = StrFromUnsigned(digits, arrsize(digits), value);
        for (u32 i = 0; i < n; ++i)
            Put(digits[i]);
    }
};

}  // namespace

void UrlFormEncode(CChunkedBuffer* buffer, const char* text, u32 count) {
    ASSERT(buffer);
    if (!buffer || !text)
        return;
    for (u32 i = 0; i < count && text[i]; ++i) {
        const u8 c = u8(text[i]);
        if (g_inetUrlClass[c] & INET_URL_FORM) {
            buffer->PutByte(c);
        } else if (c == ' ') {
            buffer->PutByte('+');
        } else {
            const u8 escaped[3] = {'%', u8(StrHexDigit(c >> 4)), u8(StrHexDigit(c))};
            buffer->Write(escaped, 3);
        }
    }
}

bool UrlDecode(CChunkedBuffer* buffer, bool plusAsSpace, const char* text, u32 count) {
    ASSERT(buffer);
    if (!buffer || !text)
        return true;
    for (u32 i = 0; i < count && text[i]; ++i) {
        const u8 c = u8(text[i]);
        if (c == '%') {
            // Both digits must lie within the count; a zero byte is not a digit.
            if (count - i < 3 || !IsHex(u8(text[i + 1])) || !IsHex(u8(text[i + 2])))
                return false;
            buffer->PutByte(u8(HexValue(u8(text[i + 1])) << 4 | HexValue(u8(text[i + 2]))));
            i += 2;
        } else if (c == '+' && plusAsSpace) {
            buffer->PutByte(' ');
        } else {
            buffer->PutByte(c);
        }
    }
    return true;
}

u32 FormatTxnAddress(char* dst, u32 size, const char* name, const char* service, u32 txnId,
                     bool reply, bool replyR, u32 replyNumber) {
    if (!dst || !size)
        return 0;
    SBoundedText out{dst, size - 1};
    out.Put('/');
    out.Escaped(service);
    out.Put('/');
    out.Escaped(name);
    if (txnId) {
        out.Put('#');
        out.Number(txnId);
        if (reply) {
            out.Put(replyR ? 'R' : 'r');
            if (replyNumber)
                out.Number(replyNumber);
        }
    }
    dst[out.length] = 0;
    return out.length;
}

// ---- Query tables -----------------------------------------------------------------------------

bool InetQueryEntry::operator==(const char* k) const {
    const u32 length = StrLen(k);
    return length == keyLength && !MemCmp(key, k, length);
}

CInetQueryTable::CInetQueryTable() : m_hash(LIST_LINK_OFFSET(InetQueryEntry, link), 0) {}

CInetQueryTable::~CInetQueryTable() {
    Clear();
}

void CInetQueryTable::Clear() {
    while (InetQueryEntry* entry = m_hash.Head()) {
        m_hash.Remove(entry);
        if (entry->fromHeap) {
            entry->~InetQueryEntry();
            MemFree(entry);
        }
    }
}

const InetQueryEntry* CInetQueryTable::Find(const char* key) const {
    if (!key)
        return nullptr;
    return m_hash.Find(StrHash(key), key);
}

u32 CInetQueryTable::Count() const {
    u32 n = 0;
    for (const InetQueryEntry* e = m_hash.Head(); e; e = m_hash.Next(e))
        ++n;
    return n;
}

bool ParseQueryString(CInetQueryTable* table, const char* text, u32 length, XDocument* allocator) {
    ASSERT(table);
    if (!table || !text)
        return true;
    if (length == STR_ALL)
        length = StrLen(text);
    u32 pos = 0;
    if (pos < length && text[pos] == '?')
        ++pos;
    if (pos < length && text[pos] == '&')
        ++pos;

    u8 keyMemory[256];
    u8 valueMemory[256];
    CChunkedBuffer key(sizeof(keyMemory), keyMemory, 0);
    CChunkedBuffer value(sizeof(valueMemory), valueMemory, 0);
    while (pos < length) {
        u32 end = pos;
        while (end < length && text[end] != '&')
            ++end;
        u32 eq = pos;
        while (eq < end && text[eq] != '=')
            ++eq;
        key.Reset();
        value.Reset();
        UrlDecode(&key, true, text + pos, eq - pos);
        if (eq < end)
            UrlDecode(&value, true, text + eq + 1, end - eq - 1);

        const u32 keyBytes = key.Bytes();
        const u32 valueBytes = value.Bytes();
        const u64 bytes = u64(sizeof(InetQueryEntry)) + keyBytes + valueBytes + 2;
        ASSERT(bytes < MAX_ALLOC);
        void* memory = allocator
                           ? allocator->Allocate(u32(bytes), 0, alignof(InetQueryEntry))
                           : MemAlloc(u32(bytes));
        auto* entry = new (memory) InetQueryEntry();
        char* texts = reinterpret_cast<char*>(entry + 1);
        key.CopyOut(0, texts, keyBytes);
        texts[keyBytes] = 0;
        value.CopyOut(0, texts + keyBytes + 1, valueBytes);
        texts[keyBytes + 1 + valueBytes] = 0;
        entry->key = texts;
        entry->value = texts + keyBytes + 1;
        entry->keyLength = keyBytes;
        entry->valueLength = valueBytes;
        entry->fromHeap = !allocator;
        table->m_hash.Add(entry, StrHash(entry->key));

        // A "&" that ends the text starts no further part.
        if (end >= length || end + 1 >= length)
            break;
        pos = end + 1;
    }
    return true;
}

const InetQueryEntry* FindQueryValue(const CInetQueryTable* table, const char* key) {
    return table ? table->Find(key) : nullptr;
}

// ---- Content types and ranges -----------------------------------------------------------------

bool IsXmlType(const char* text, u32 length) {
    if (!text)
        return false;
    if (length == STR_ALL)
        length = StrLen(text);
    auto equals = [&](const char* literal, u32 n) {
        return length == n && !MemCmp(text, literal, n);
    };
    if (equals("application/xml", 15) || equals("text/xml", 8))
        return true;
    return length >= 5 && !MemCmp(text + length - 4, "+xml", 4);
}

namespace {

// Decimal digits into *value; false when they overflow 32 bits.
bool ReadDecimal(const char** cursor, u32* value) {
    u64 v = 0;
    const char* p = *cursor;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + u32(*p - '0');
        if (v > 0xFFFFFFFFull)
            return false;
    }
    *cursor = p;
    *value = u32(v);
    return true;
}

}  // namespace

bool ParseContentRange(const char* text, u32* first, u32* last, u32* total) {
    ASSERT(first && last && total);
    if (!first || !last || !total)
        return false;
    *first = *last = *total = 0;
    if (!text || StrCmp(text, "bytes ", 6))
        return false;
    const char* p = text + 6;
    if (!ReadDecimal(&p, first) || *p != '-')
        return false;
    ++p;
    if (!ReadDecimal(&p, last) || *p != '/')
        return false;
    ++p;
    return ReadDecimal(&p, total);
}
