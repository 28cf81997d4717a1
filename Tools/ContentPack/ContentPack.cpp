// Tools/ContentPack/ContentPack.cpp
// Sections: numbers and texts - the record reader (the inverse of the reflection writer) - the
// tool.
#include "Tools/ContentPack/ContentPack.h"

#include "Core/Basics/Format.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Game/Content/Content.h"
#include "Services/XmlDoc/XmlDoc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Content;

namespace {

// Memory of the records read: zeroed blocks that live until the set is written.
class CArena {
public:
    u8* Alloc(size_t bytes) {
        m_blocks.emplace_back(new u8[bytes ? bytes : 1]());
        return m_blocks.back().get();
    }

private:
    std::vector<std::unique_ptr<u8[]>> m_blocks;
};

std::string Utf8(const wchar* text) {
    if (!text)
        return std::string();
    const u32 n = StrLen(text);
    std::string out(size_t(n) * 3 + 1, '\0');
    const u32 written = StrWideToUtf8(out.data(), text, u32(out.size()), n);
    out.resize(written ? strlen(out.c_str()) : 0);
    return out;
}

std::u16string Wide(const char* text) {
    std::u16string out;
    while (*text)
        out.push_back(char16_t(u8(*text++)));
    return out;
}

constexpr u32 MAX_DEPTH = 32;

class CReader {
public:
    CReader(CArena* arena, TArray<char>* errors) : m_arena(arena), m_errors(errors) {}

    // Fills rec (zeroed, the definition's memory size) from the element.
    bool Record(const PackFieldDef* def, const CXmlNode* node, u8* rec, u32 depth) {
        if (depth > MAX_DEPTH)
            return Fail(node, "records nest too deep");
        const PackFieldDef* end = PackDefEnd(def);
        for (const PackFieldDef* f = def; f != end; ++f) {
            const std::u16string name = Wide(f->name);
            const CXmlNode* child = node->FindChild(name.c_str());
            if (child && !Field(f, child, rec + f->memOffset, depth))
                return false;
        }
        return true;
    }

    bool Fail(const CXmlNode* node, const char* why) {
        char line[256];
        const int n = snprintf(line, sizeof(line), "ContentPack: line %u: %s\n",
                               node ? node->GetLine() : 0u, why);
        m_errors->Add(line, u32(n > 0 ? n : 0));
        return false;
    }

private:
    static bool IsNull(const CXmlNode* node) {
        const wchar* v = node->GetAttributeValue(u"null", nullptr);
        return v && v[0] == u'1' && !v[1];
    }

    // Whitespace-separated numbers of the element's text.
    bool Numbers(const CXmlNode* node, u32 code, u8* out, u32 bytes, bool isFloat, u32 unit) {
        const std::string text = Utf8(node->GetText());
        const char* p = text.c_str();
        if (code == PACK_TYPE_BYTE3 || code == PACK_TYPE_BYTE4 || code == PACK_TYPE_BYTE16) {
            for (u32 i = 0; i < bytes; ++i) {
                char pair[3] = {p[0], p[0] ? p[1] : '\0', 0};
                char* endp = nullptr;
                if (!isxdigit(u8(pair[0])) || !isxdigit(u8(pair[1])))
                    return Fail(node, "expected hexadecimal byte pairs");
                out[i] = u8(strtoul(pair, &endp, 16));
                p += 2;
            }
            return *p == 0 || Fail(node, "too many bytes");
        }
        for (u32 at = 0; at < bytes; at += unit) {
            while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
                ++p;
            char* endp = nullptr;
            if (isFloat) {
                const double v = strtod(p, &endp);
                if (endp == p)
                    return Fail(node, "expected a number");
                if (unit == 8) {
                    memcpy(out + at, &v, 8);
                } else {
                    const f32 f = f32(v);
                    memcpy(out + at, &f, 4);
                }
            } else {
                if (*p == '-')
                    return Fail(node, "expected an unsigned number");
                errno = 0;
                const unsigned long long v = strtoull(p, &endp, 0);
                if (endp == p || errno)
                    return Fail(node, "expected a number");
                if (unit < 8 && v >> (unit * 8))
                    return Fail(node, "number out of range");
                memcpy(out + at, &v, unit);  // little-endian
            }
            p = endp;
        }
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
            ++p;
        return *p == 0 || Fail(node, "too many numbers");
    }

    bool Text(const PackFieldDef* f, const CXmlNode* node, u8* value) {
        if (IsNull(node)) {
            memset(value, 0, sizeof(void*));
            return true;
        }
        const wchar* text = node->GetText();
        const u32 n = text ? StrLen(text) : 0;
        if ((f->type & PACK_TYPE_MASK) == PACK_TYPE_STRING) {
            const std::string utf8 = Utf8(text);
            char* copy = reinterpret_cast<char*>(m_arena->Alloc(utf8.size() + 1));
            memcpy(copy, utf8.c_str(), utf8.size());
            const char* p = copy;
            memcpy(value, &p, sizeof(p));
        } else {
            auto* copy = reinterpret_cast<wchar*>(m_arena->Alloc((size_t(n) + 1) * sizeof(wchar)));
            if (n)
                memcpy(copy, text, n * sizeof(wchar));
            const wchar* p = copy;
            memcpy(value, &p, sizeof(p));
        }
        return true;
    }

    // One element of an array: a record of one plain field is written as that field alone.
    bool Element(const PackFieldDef* sub, const CXmlNode* node, u8* rec, u32 depth) {
        const u32 code = sub->type & PACK_TYPE_MASK;
        if (sub->fieldCount == 1 && (IsScalarCode(code) || IsTextCode(code)))
            return Field(sub, node, rec + sub->memOffset, depth);
        return Record(sub, node, rec, depth + 1);
    }

    static bool IsTextCode(u32 code) {
        return code == PACK_TYPE_WSTRING || code == PACK_TYPE_STRING || code == PACK_TYPE_FILENAME ||
               code == PACK_TYPE_FILEREF;
    }
    static bool IsScalarCode(u32 code) { return PackDefDetail::ScalarSize(code) != 0; }

    bool Field(const PackFieldDef* f, const CXmlNode* node, u8* value, u32 depth) {
        const u32 code = f->type & PACK_TYPE_MASK;
        switch (code) {
        case PACK_TYPE_BYTE:
            return Numbers(node, code, value, 1, false, 1);
        case PACK_TYPE_WORD:
        case PACK_TYPE_WORD3:
            return Numbers(node, code, value, f->memSize, false, 2);
        case PACK_TYPE_DWORD:
        case PACK_TYPE_DWORD2:
        case PACK_TYPE_DWORD4:
            return Numbers(node, code, value, f->memSize, false, 4);
        case PACK_TYPE_QWORD:
            return Numbers(node, code, value, 8, false, 8);
        case PACK_TYPE_DOUBLE:
            return Numbers(node, code, value, 8, true, 8);
        case PACK_TYPE_FLOAT:
        case PACK_TYPE_FLOAT2:
        case PACK_TYPE_FLOAT3:
        case PACK_TYPE_FLOAT4:
            return Numbers(node, code, value, f->memSize, true, 4);
        case PACK_TYPE_BYTE3:
        case PACK_TYPE_BYTE4:
        case PACK_TYPE_BYTE16:
            return Numbers(node, code, value, f->memSize, false, 1);
        case PACK_TYPE_WSTRING:
        case PACK_TYPE_STRING:
        case PACK_TYPE_FILENAME:
        case PACK_TYPE_FILEREF:
            return Text(f, node, value);
        case PACK_TYPE_INLINE:
            return Record(f->sub, node, value, depth + 1);
        case PACK_TYPE_PTR: {
            u8* rec = nullptr;
            if (!IsNull(node)) {
                rec = m_arena->Alloc(PackDefMemSize(f->sub));
                if (!Record(f->sub, node, rec, depth + 1))
                    return false;
            }
            memcpy(value, &rec, sizeof(rec));
            return true;
        }
        case PACK_TYPE_FIXED_ARRAY:
        case PACK_TYPE_ARRAY:
        case PACK_TYPE_PTR_ARRAY: {
            const u32 count = node->GetChildCount();
            const wchar* declared = node->GetAttributeValue(u"count", nullptr);
            if (declared && Utf8(declared) != std::to_string(count))
                return Fail(node, "the count attribute disagrees with the elements");
            if (code == PACK_TYPE_FIXED_ARRAY && count != f->param)
                return Fail(node, "a fixed array needs all its elements");
            if (count > 1000000)
                return Fail(node, "too many elements");
            const u32 size = PackDefMemSize(f->sub);
            u8* elements = value;
            if (code == PACK_TYPE_ARRAY)
                elements = m_arena->Alloc(size_t(size) * count);
            if (code == PACK_TYPE_PTR_ARRAY)
                elements = m_arena->Alloc(sizeof(void*) * size_t(count));
            for (u32 i = 0; i < count; ++i) {
                const CXmlNode* child = node->GetChild(i);
                if (code != PACK_TYPE_PTR_ARRAY) {
                    if (!Element(f->sub, child, elements + size_t(i) * size, depth))
                        return false;
                    continue;
                }
                u8* rec = nullptr;
                if (!IsNull(child)) {
                    rec = m_arena->Alloc(size);
                    if (!Record(f->sub, child, rec, depth + 1))
                        return false;
                }
                memcpy(elements + sizeof(void*) * size_t(i), &rec, sizeof(rec));
            }
            if (code != PACK_TYPE_FIXED_ARRAY) {
                memcpy(value, &count, 4);
                u8* data = count ? elements : nullptr;
                memcpy(value + offsetof(TPackArray<u8>, data), &data, sizeof(data));
            }
            return true;
        }
        default:
            return Fail(node, "unknown field type");
        }
    }

    CArena* m_arena;
    TArray<char>* m_errors;
};

// The definition whose name an element carries, for a record of that type.
const PackFieldDef* DefByName(const std::string& name) {
    for (u32 type = 0; type < CONTENT_TYPES; ++type) {
        const PackFieldDef* def = ContentTypeGetDef(type);
        if (def && name == PackDefName(def))
            return def;
    }
    return nullptr;
}

void Print(TArray<char>* errors, const char* text) {
    errors->Add(text, u32(strlen(text)));
}

}  // namespace

bool ContentPackBuild(u32 bytes, const void* source, TArray<u8>* image, TArray<char>* errors) {
    // Sources are UTF-8 with or without a byte-order mark; the document reader takes 8-bit text
    // as UTF-8 only behind one. It may also convert in place: work on a copy.
    const u8* in = static_cast<const u8*>(source);
    const bool marked = bytes >= 2 && ((in[0] == 0xEF && bytes >= 3 && in[1] == 0xBB && in[2] == 0xBF) ||
                                       (in[0] == 0xFF && in[1] == 0xFE) || (in[0] == 0xFE && in[1] == 0xFF));
    const size_t prefix = !marked && bytes ? 3 : 0;
    std::vector<u8> copy(prefix + bytes);
    if (prefix) {
        copy[0] = 0xEF;
        copy[1] = 0xBB;
        copy[2] = 0xBF;
    }
    if (bytes)
        memcpy(copy.data() + prefix, in, bytes);
    CXmlNode* root = bytes ? XmlDocumentLoad(u32(copy.size()), copy.data()) : nullptr;
    if (!root) {
        Print(errors, "ContentPack: the source is not XML\n");
        return false;
    }
    CArena arena;
    CReader reader(&arena, errors);
    CContentSetWriter writer;
    bool ok = true;
    for (u32 i = 0; i < root->GetChildCount() && ok; ++i) {
        const CXmlNode* node = root->GetChild(i);
        const std::string name = Utf8(node->GetName());
        const PackFieldDef* def = DefByName(name);
        if (!def) {
            ok = reader.Fail(node, "unknown record kind");
            break;
        }
        u8* rec = arena.Alloc(PackDefMemSize(def));
        if (!reader.Record(def, node, rec, 0)) {
            ok = false;
            break;
        }
        const u32 type = reinterpret_cast<const ContentObject*>(rec)->type;
        if (type >= CONTENT_TYPES || ContentTypeGetDef(type) != def) {
            ok = reader.Fail(node, "the record's obj/type does not take this kind of record");
            break;
        }
        writer.Add(type, rec);
    }
    XmlDocumentFree(root);
    if (ok && !writer.Write(image)) {
        Print(errors, "ContentPack: the records could not be packed\n");
        ok = false;
    }
    return ok;
}

int ContentPackRun(int argc, const char* const* argv, TArray<char>* errors) {
    if (argc != 3) {
        Print(errors, "usage: ContentPack SOURCE.xml OUT\n");
        return CONTENTPACK_USAGE;
    }
    FILE* in = fopen(argv[1], "rb");
    if (!in) {
        Print(errors, "ContentPack: cannot read the source\n");
        return CONTENTPACK_UNREADABLE;
    }
    std::vector<u8> source;
    u8 buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), in)) > 0)
        source.insert(source.end(), buffer, buffer + n);
    fclose(in);
    TArray<u8> image;
    if (!ContentPackBuild(u32(source.size()), source.data(), &image, errors))
        return CONTENTPACK_BAD_SOURCE;
    FILE* out = fopen(argv[2], "wb");
    const bool written = out && fwrite(image.Ptr(), 1, image.Count(), out) == image.Count();
    if (out && fclose(out) != 0)
        return CONTENTPACK_UNWRITABLE;
    if (!written) {
        Print(errors, "ContentPack: cannot write the output\n");
        return CONTENTPACK_UNWRITABLE;
    }
    return CONTENTPACK_OK;
}
