// Services/Reflection/ReflWalk.cpp
// Walkers over memory records: conversion by field name, comparison, and the XML writer.
#include "Services/Reflection/Reflection.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Log.h"
#include "Services/TempHeap/TempHeap.h"
#include "Services/Xml/XBuilder.h"

#include <cstring>

namespace {

constexpr u32 ARRAY_DATA_OFFSET = u32(offsetof(TPackArray<u8>, data));
constexpr u64 HEAP_MAX = 0x7FFF0000;

template <class T>
T LoadNative(const u8* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}
template <class T>
void StoreNative(u8* p, T v) {
    std::memcpy(p, &v, sizeof(T));
}

bool IsScalar(u32 code) {
    return PackDefDetail::ScalarSize(code) != 0;
}
bool IsText(u32 code) {
    return PackDefDetail::IsText(code);
}

// ---------------------------------------------------------------------------------------------
// Conversion by field name
// ---------------------------------------------------------------------------------------------
class CConverter {
public:
    explicit CConverter(CTempHeap* heap) : m_heap(heap) {}

    bool Record(const PackFieldDef* toDef, u8* to, const PackFieldDef* fromDef, const u8* from) {
        if (m_depth >= PACK_MAX_DEPTH)
            return false;
        ++m_depth;
        const PackFieldDef* end = PackDefEnd(toDef);
        for (const PackFieldDef* f = toDef; f != end; ++f) {
            const PackFieldDef* g = Partner(fromDef, f);
            if (g && !Field(f, to + f->memOffset, g, from + g->memOffset))
                return false;
        }
        --m_depth;
        return true;
    }

private:
    // The field of `fromDef` that `f` takes its value from, or null.
    static const PackFieldDef* Partner(const PackFieldDef* fromDef, const PackFieldDef* f) {
        const PackFieldDef* end = PackDefEnd(fromDef);
        for (const PackFieldDef* g = fromDef; g != end; ++g)
            if ((g->type & PACK_TYPE_MASK) == (f->type & PACK_TYPE_MASK) &&
                !g->sub == !f->sub && !StrCmp(g->name, f->name))
                return g;
        return nullptr;
    }

    u8* New(u64 bytes, u32 align) {
        if (bytes > HEAP_MAX)
            return nullptr;
        u8* p = static_cast<u8*>(m_heap->AllocAligned(u32(bytes ? bytes : 1), align));
        MemZero(p, u32(bytes));
        return p;
    }

    bool Elements(const PackFieldDef* toSub, u8* to, const PackFieldDef* fromSub, const u8* from,
                  u32 count) {
        const u32 toSize = PackDefMemSize(toSub);
        const u32 fromSize = PackDefMemSize(fromSub);
        for (u32 i = 0; i < count; ++i)
            if (!Record(toSub, to + u64(i) * toSize, fromSub, from + u64(i) * fromSize))
                return false;
        return true;
    }

    bool Field(const PackFieldDef* f, u8* to, const PackFieldDef* g, const u8* from) {
        const u32 code = f->type & PACK_TYPE_MASK;
        if (IsScalar(code)) {
            std::memcpy(to, from, f->memSize);
            return true;
        }
        if (IsText(code)) {
            StoreNative<const void*>(to, LoadNative<const void*>(from));
            return true;
        }
        switch (code) {
        case PACK_TYPE_INLINE:
            return Record(f->sub, to, g->sub, from);
        case PACK_TYPE_FIXED_ARRAY:
            return Elements(f->sub, to, g->sub, from, f->param < g->param ? f->param : g->param);
        case PACK_TYPE_PTR: {
            const u8* source = LoadNative<const u8*>(from);
            if (!source)
                return true;
            u8* rec = New(PackDefMemSize(f->sub), PackDefMemAlign(f->sub));
            if (!rec || !Record(f->sub, rec, g->sub, source))
                return false;
            StoreNative<u8*>(to, rec);
            return true;
        }
        case PACK_TYPE_ARRAY:
        case PACK_TYPE_PTR_ARRAY: {
            const u32 count = LoadNative<u32>(from);
            const u8* source = LoadNative<const u8*>(from + ARRAY_DATA_OFFSET);
            if (!count || !source)
                return true;
            u8* elements;
            if (code == PACK_TYPE_ARRAY) {
                elements = New(u64(count) * PackDefMemSize(f->sub), PackDefMemAlign(f->sub));
                if (!elements || !Elements(f->sub, elements, g->sub, source, count))
                    return false;
            } else {
                elements = New(u64(count) * sizeof(void*), alignof(void*));
                if (!elements)
                    return false;
                for (u32 i = 0; i < count; ++i) {
                    const u8* element = LoadNative<const u8*>(source + u64(i) * sizeof(void*));
                    if (!element)
                        continue;
                    u8* rec = New(PackDefMemSize(f->sub), PackDefMemAlign(f->sub));
                    if (!rec || !Record(f->sub, rec, g->sub, element))
                        return false;
                    StoreNative<u8*>(elements + u64(i) * sizeof(void*), rec);
                }
            }
            StoreNative<u32>(to, count);
            StoreNative<u8*>(to + ARRAY_DATA_OFFSET, elements);
            return true;
        }
        default:
            return true;
        }
    }

    CTempHeap* m_heap;
    u32 m_depth = 0;
};

// ---------------------------------------------------------------------------------------------
// Comparison
// ---------------------------------------------------------------------------------------------
class CComparer {
public:
    // The path of the first difference, kept as the walk goes down.
    char m_path[512] = {};
    u32 m_length = 0;

    bool Record(const PackFieldDef* def, const u8* a, const u8* b, u32 depth) {
        if (depth > PACK_MAX_DEPTH)
            return Differ("(too deep)");
        const PackFieldDef* end = PackDefEnd(def);
        for (const PackFieldDef* f = def; f != end; ++f) {
            const u32 mark = m_length;
            Append(mark ? "." : "");
            Append(f->name);
            if (!Field(f, a + f->memOffset, b + f->memOffset, depth))
                return false;
            Cut(mark);
        }
        return true;
    }

private:
    bool Differ(const char* suffix) {
        Append(suffix);
        return false;
    }
    void Append(const char* text) {
        while (*text && m_length + 1 < sizeof(m_path))
            m_path[m_length++] = *text++;
        m_path[m_length] = 0;
    }
    void AppendIndex(u32 index) {
        char digits[16];
        StrPrintf(digits, arrsize(digits), "[%u]", index);
        Append(digits);
    }
    void Cut(u32 length) {
        m_length = length;
        m_path[m_length] = 0;
    }

    bool Elements(const PackFieldDef* sub, const u8* a, const u8* b, u32 count, u32 depth) {
        const u32 size = PackDefMemSize(sub);
        for (u32 i = 0; i < count; ++i) {
            const u32 mark = m_length;
            AppendIndex(i);
            if (!Record(sub, a + u64(i) * size, b + u64(i) * size, depth + 1))
                return false;
            Cut(mark);
        }
        return true;
    }

    // Two references to records: both none, or equal records.
    bool Referenced(const PackFieldDef* sub, const u8* a, const u8* b, u32 depth) {
        if (!a || !b)
            return a == b || Differ("");
        return Record(sub, a, b, depth + 1);
    }

    bool Field(const PackFieldDef* f, const u8* a, const u8* b, u32 depth) {
        const u32 code = f->type & PACK_TYPE_MASK;
        if (IsScalar(code))
            return !std::memcmp(a, b, f->memSize) || Differ("");
        if (IsText(code)) {
            const void* ta = LoadNative<const void*>(a);
            const void* tb = LoadNative<const void*>(b);
            if (!ta || !tb)
                return ta == tb || Differ("");
            const bool same = code == PACK_TYPE_STRING
                                  ? !StrCmp(static_cast<const char*>(ta), static_cast<const char*>(tb))
                                  : !StrCmp(static_cast<const wchar*>(ta),
                                            static_cast<const wchar*>(tb));
            return same || Differ("");
        }
        switch (code) {
        case PACK_TYPE_INLINE:
            return Record(f->sub, a, b, depth + 1);
        case PACK_TYPE_FIXED_ARRAY:
            return Elements(f->sub, a, b, f->param, depth);
        case PACK_TYPE_PTR:
            return Referenced(f->sub, LoadNative<const u8*>(a), LoadNative<const u8*>(b), depth);
        case PACK_TYPE_ARRAY:
        case PACK_TYPE_PTR_ARRAY: {
            const u32 ca = LoadNative<u32>(a);
            const u32 cb = LoadNative<u32>(b);
            if (ca != cb)
                return Differ(".count");
            const u8* da = LoadNative<const u8*>(a + ARRAY_DATA_OFFSET);
            const u8* db = LoadNative<const u8*>(b + ARRAY_DATA_OFFSET);
            if (!ca)
                return true;
            if (!da || !db)
                return da == db || Differ("");
            if (code == PACK_TYPE_ARRAY)
                return Elements(f->sub, da, db, ca, depth);
            for (u32 i = 0; i < ca; ++i) {
                const u32 mark = m_length;
                AppendIndex(i);
                if (!Referenced(f->sub, LoadNative<const u8*>(da + u64(i) * sizeof(void*)),
                                LoadNative<const u8*>(db + u64(i) * sizeof(void*)), depth))
                    return false;
                Cut(mark);
            }
            return true;
        }
        default:
            return true;
        }
    }
};

// ---------------------------------------------------------------------------------------------
// XML
// ---------------------------------------------------------------------------------------------
// Characters XML 1.0 can hold.
bool XmlChar(u32 c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

void PutUtf8(TArray<char>* out, u32 c) {
    if (!XmlChar(c))
        c = 0xFFFD;
    if (c < 0x80) {
        out->Add(char(c));
    } else if (c < 0x800) {
        out->Add(char(0xC0 | c >> 6));
        out->Add(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->Add(char(0xE0 | c >> 12));
        out->Add(char(0x80 | (c >> 6 & 0x3F)));
        out->Add(char(0x80 | (c & 0x3F)));
    } else {
        out->Add(char(0xF0 | c >> 18));
        out->Add(char(0x80 | (c >> 12 & 0x3F)));
        out->Add(char(0x80 | (c >> 6 & 0x3F)));
        out->Add(char(0x80 | (c & 0x3F)));
    }
}

// UTF-16 with pairs joined; a lone surrogate becomes U+FFFD.
void WideToXmlText(TArray<char>* out, const wchar* text) {
    for (u32 i = 0; text[i]; ++i) {
        u32 c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        PutUtf8(out, c);
    }
}

// Well-formed UTF-8 passes; every byte of a malformed sequence becomes U+FFFD.
void NarrowToXmlText(TArray<char>* out, const char* text) {
    const u8* p = reinterpret_cast<const u8*>(text);
    while (*p) {
        const u8 lead = *p;
        u32 need = 0;
        u32 c = lead;
        u32 min = 0;
        if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            c = lead & 0x07;
            min = 0x10000;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            c = lead & 0x0F;
            min = 0x800;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
            c = lead & 0x1F;
            min = 0x80;
        } else if (lead >= 0x80) {
            PutUtf8(out, 0xFFFD);
            ++p;
            continue;
        }
        u32 i = 1;
        for (; i <= need; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                break;
            c = c << 6 | (p[i] & 0x3F);
        }
        if (i <= need || c < min || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            PutUtf8(out, 0xFFFD);
            ++p;
            continue;
        }
        PutUtf8(out, c);
        p += need + 1;
    }
}

class CXmlWriter {
public:
    explicit CXmlWriter(CXBuilderBase* builder) : m_builder(builder) {}

    void Record(const PackFieldDef* def, const u8* rec, const char* name, u32 depth) {
        m_builder->ElementBegin(name);
        if (depth > PACK_MAX_DEPTH) {
            m_builder->Attribute("truncated", "1");
            m_builder->ElementEnd();
            return;
        }
        const PackFieldDef* end = PackDefEnd(def);
        for (const PackFieldDef* f = def; f != end; ++f)
            Field(f, rec + f->memOffset, f->name, depth);
        m_builder->ElementEnd();
    }

private:
    void Null(const char* name) {
        m_builder->ElementBegin(name);
        m_builder->Attribute("null", "1");
        m_builder->ElementEnd();
    }

    void Count(u32 count) {
        char digits[16];
        StrPrintf(digits, arrsize(digits), "%u", count);
        m_builder->Attribute("count", digits);
    }

    // An element of an array: a record of one plain field is written as that field alone.
    void Element(const PackFieldDef* sub, const u8* rec, u32 depth) {
        const PackFieldDef* end = PackDefEnd(sub);
        const u32 code = sub->type & PACK_TYPE_MASK;
        if (end->fieldCount == 1 && (IsScalar(code) || IsText(code)))
            Field(sub, rec + sub->memOffset, sub->name, depth);
        else
            Record(sub, rec, end->name, depth + 1);
    }

    void Scalar(const PackFieldDef* f, const u8* value) {
        const u32 code = f->type & PACK_TYPE_MASK;
        const bool hex = (f->type & ~PACK_TYPE_MASK) != 0;
        char text[160];
        u32 length = 0;
        auto put = [&](const char* format, auto v) {
            if (length)
                text[length++] = ' ';
            length += u32(StrPrintf(text + length, arrsize(text) - length, format, v));
        };
        switch (code) {
        case PACK_TYPE_BYTE3:
        case PACK_TYPE_BYTE4:
        case PACK_TYPE_BYTE16:
            for (u32 i = 0; i < f->memSize; ++i)
                length += u32(StrPrintf(text + length, arrsize(text) - length, "%02X", value[i]));
            break;
        case PACK_TYPE_BYTE:
            put(hex ? "0x%X" : "%u", u32(value[0]));
            break;
        case PACK_TYPE_WORD:
        case PACK_TYPE_WORD3:
            for (u32 i = 0; i < f->memSize; i += 2)
                put(hex ? "0x%X" : "%u", u32(LoadNative<u16>(value + i)));
            break;
        case PACK_TYPE_DWORD:
        case PACK_TYPE_DWORD2:
        case PACK_TYPE_DWORD4:
            for (u32 i = 0; i < f->memSize; i += 4)
                put(hex ? "0x%X" : "%u", LoadNative<u32>(value + i));
            break;
        case PACK_TYPE_QWORD:
            put(hex ? "0x%llX" : "%llu", LoadNative<u64>(value));
            break;
        case PACK_TYPE_DOUBLE:
            put("%.17g", LoadNative<f64>(value));
            break;
        default:  // the float types
            for (u32 i = 0; i < f->memSize; i += 4)
                put("%.9g", f64(LoadNative<f32>(value + i)));
            break;
        }
        m_builder->ElementBegin(f->name);
        m_builder->Text(text, i32(length));
        m_builder->ElementEnd();
    }

    void Field(const PackFieldDef* f, const u8* value, const char* name, u32 depth) {
        const u32 code = f->type & PACK_TYPE_MASK;
        if (IsScalar(code)) {
            Scalar(f, value);
            return;
        }
        if (IsText(code)) {
            const void* text = LoadNative<const void*>(value);
            if (!text) {
                Null(name);
                return;
            }
            TArray<char> utf8;
            if (code == PACK_TYPE_STRING)
                NarrowToXmlText(&utf8, static_cast<const char*>(text));
            else
                WideToXmlText(&utf8, static_cast<const wchar*>(text));
            m_builder->ElementBegin(name);
            if (utf8.Count())
                m_builder->Text(utf8.Ptr(), i32(utf8.Count()));
            m_builder->ElementEnd();
            return;
        }
        switch (code) {
        case PACK_TYPE_INLINE:
            Record(f->sub, value, name, depth + 1);
            return;
        case PACK_TYPE_PTR: {
            const u8* rec = LoadNative<const u8*>(value);
            if (rec)
                Record(f->sub, rec, name, depth + 1);
            else
                Null(name);
            return;
        }
        case PACK_TYPE_FIXED_ARRAY:
        case PACK_TYPE_ARRAY:
        case PACK_TYPE_PTR_ARRAY: {
            u32 count = f->param;
            const u8* elements = value;
            if (code != PACK_TYPE_FIXED_ARRAY) {
                count = LoadNative<u32>(value);
                elements = LoadNative<const u8*>(value + ARRAY_DATA_OFFSET);
                if (!elements)
                    count = 0;
            }
            m_builder->ElementBegin(name);
            Count(count);
            const u32 size = PackDefMemSize(f->sub);
            for (u32 i = 0; i < count; ++i) {
                if (code != PACK_TYPE_PTR_ARRAY) {
                    Element(f->sub, elements + u64(i) * size, depth);
                    continue;
                }
                const u8* rec = LoadNative<const u8*>(elements + u64(i) * sizeof(void*));
                if (rec)
                    Record(f->sub, rec, PackDefName(f->sub), depth + 1);
                else
                    Null(PackDefName(f->sub));
            }
            m_builder->ElementEnd();
            return;
        }
        default:
            return;
        }
    }

    CXBuilderBase* m_builder;
};

}  // namespace

bool PackRecordConvert(const PackFieldDef* toDef, void* to, const PackFieldDef* fromDef,
                       const void* from, CTempHeap* heap) {
    ASSERT(toDef);
    ASSERT(to);
    ASSERT(fromDef);
    ASSERT(from);
    ASSERT(heap);
    if (!toDef || !to || !fromDef || !from || !heap)
        return false;
    MemZero(to, PackDefMemSize(toDef));
    CConverter converter(heap);
    return converter.Record(toDef, static_cast<u8*>(to), fromDef, static_cast<const u8*>(from));
}

bool PackRecordCompare(const PackFieldDef* def, const void* a, const void* b, char* where,
                       u32 whereChars) {
    ASSERT(def);
    if (!def || a == b)
        return true;
    CComparer comparer;
    bool same;
    if (!a || !b)
        same = false;
    else
        same = comparer.Record(def, static_cast<const u8*>(a), static_cast<const u8*>(b), 0);
    if (!same && where && whereChars)
        StrCopy(where, comparer.m_path, whereChars);
    return same;
}

void PackRecordWriteXml(CXBuilderBase* builder, const PackFieldDef* def, const void* record) {
    ASSERT(builder);
    ASSERT(def);
    ASSERT(record);
    if (!builder || !def || !record)
        return;
    CXmlWriter writer(builder);
    writer.Record(def, static_cast<const u8*>(record), PackDefName(def), 0);
}

bool PackRecordToXml(const PackFieldDef* def, const void* record, TArray<char>* out) {
    ASSERT(out);
    if (!out)
        return false;
    alignas(16) u8 stack[XBUILDER_STACK_BYTES];
    XBuilder builder(sizeof(stack), stack, 0);
    builder.SetIndent(2);
    PackRecordWriteXml(&builder, def, record);
    const char* text = builder.Finish();
    const bool ok = builder.GetMode() == XBUILDER_MODE_DONE;
    const u32 length = StrLen(text);
    out->Add(text, length);
    out->Add(char(0));
    out->SetCount(out->Count() - 1);
    return ok;
}
