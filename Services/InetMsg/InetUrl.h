// Services/InetMsg/InetUrl.h
// Small text operations of the internet-message layer: percent escaping and decoding, the
// transaction address that names an STS request, URL query tables, the XML test of a content
// type and the Content-Range reader.
//
// Counts of STR_ALL (all bits set) mean "up to the terminating zero"; every operation also stops
// at a zero byte. Pure functions over caller memory; any thread. A query table belongs to one
// thread at a time.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Hash.h"

class CChunkedBuffer;
class XDocument;

// Appends text: URL class INET_URL_FORM bytes as they are, a space as "+", any other byte as "%"
// and two upper-case hexadecimal digits. Used for snippets in error and log texts.
void UrlFormEncode(CChunkedBuffer* buffer, const char* text, u32 count);

// Appends the decoded text: "%" and two hexadecimal digits give that byte, "+" a space when
// plusAsSpace, other bytes stay. A "%" without two hexadecimal digits after it stops the decoding
// and gives false; what was decoded before it stays appended.
bool UrlDecode(CChunkedBuffer* buffer, bool plusAsSpace, const char* text, u32 count);

// "/" service "/" name, each byte outside INET_URL_PCHAR escaped as "%XX"; then, only when txnId
// is not 0, "#" and the id, then with reply "R" (replyR) or "r" and the reply number when not 0.
// Cut to size - 1 bytes and terminated (nothing is written when size is 0); returns the length.
u32 FormatTxnAddress(char* dst, u32 size, const char* name, const char* service, u32 txnId,
                     bool reply, bool replyR, u32 replyNumber);

// One decoded key and value of a query string. The texts are terminated; they may hold zero
// bytes of their own (from "%00"), which their lengths count.
struct InetQueryEntry {
    THashLink<InetQueryEntry> link;
    const char* key;
    const char* value;
    u32 keyLength;
    u32 valueLength;
    bool fromHeap;

    bool operator==(const char* k) const;
};

// The entries of query strings, keyed exactly (case matters); a repeated key keeps every entry
// and lookups find the first. Entries taken from the system heap are freed with the table; those
// taken from a caller's pool stay in the pool, so such a table must go before its pool is
// cleared.
class CInetQueryTable {
public:
    CInetQueryTable();
    ~CInetQueryTable();
    CInetQueryTable(const CInetQueryTable&) = delete;
    CInetQueryTable& operator=(const CInetQueryTable&) = delete;

    void Clear();
    const InetQueryEntry* Find(const char* key) const;
    const InetQueryEntry* First() const { return m_hash.Head(); }
    const InetQueryEntry* Next(const InetQueryEntry* entry) const { return m_hash.Next(entry); }
    u32 Count() const;

private:
    friend bool ParseQueryString(CInetQueryTable*, const char*, u32, XDocument*);
    THash<InetQueryEntry, const char*> m_hash;
};

// Adds the parts of text (length STR_ALL: to the terminator) to table: a leading "?" and then
// one leading "&" are skipped; each part up to the next "&" is split at its first "=" into key
// and value (no "=": an empty value), both decoded with plus as space. Stops at the end or at a
// "&" that is the last byte. Entries come from allocator (Allocate(bytes, 0, alignment)) or,
// without one, from the system heap. Returns true.
bool ParseQueryString(CInetQueryTable* table, const char* text, u32 length, XDocument* allocator);
const InetQueryEntry* FindQueryValue(const CInetQueryTable* table, const char* key);

// Exactly "application/xml" or "text/xml", or at least 5 bytes ending in "+xml"; case matters.
bool IsXmlType(const char* text, u32 length);

// "bytes " first "-" last "/" total, decimal; missing digits give 0. False when the prefix, the
// "-" or the "/" is missing, or a number does not fit 32 bits.
bool ParseContentRange(const char* text, u32* first, u32* last, u32* total);
