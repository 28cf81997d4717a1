// Services/Reflection/Reflection.h
// Record definitions: the one reflection model of the system. Pack files, preference records and
// content records are declared with them, and every generic walker works from them: unpacking the
// file form into the memory form, packing it back, converting a record into another version's
// layout by field name, comparing two records and writing a record as XML.
//
// Two forms of one record:
//   file form    packed without gaps, little-endian; a reference (text, record, array data) is a
//                signed 32-bit offset from the reference's own position to its target inside the
//                chunk data, 0 for none; a variable array is a u32 count and a reference.
//   memory form  the C++ struct the caller declares, natural alignment, native pointers: a
//                variable array is TPackArray {u32 count; T* data}, a text or file name a
//                terminated string pointer, a reference to a record a pointer or null.
// A definition is an array of PackFieldDef entries ended by a PACK_TYPE_END entry whose name is
// the record's name and whose param is the record's packed size. Definitions are generated from
// the struct with PACK_DEF/PACK_FIELD, which check at compile time that every field's type code
// agrees with the member (size, pointer or array) and that the packed size is the declared one.
//
// Rules: definitions are constant and may be read from any thread; the walkers are reentrant.
// Bytes of a file never assert: unpacking fails with a reason text. Memory records are the
// caller's: a broken one (an array with a count and no data) asserts.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

#include <cstddef>
#include <type_traits>

class CTempHeap;
class CXBuilderBase;

// ---------------------------------------------------------------------------------------------
// Field types
// ---------------------------------------------------------------------------------------------
enum EPackType : u32 {
    PACK_TYPE_END = 0,          // terminator: name = record name, param = packed size
    PACK_TYPE_FIXED_ARRAY = 1,  // param elements of sub in place
    PACK_TYPE_ARRAY = 2,        // TPackArray<sub>: u32 count + reference (8 bytes)
    PACK_TYPE_PTR_ARRAY = 3,    // TPackArray<sub*>: u32 count + reference to count references
    PACK_TYPE_BYTE = 5,         // u8
    PACK_TYPE_BYTE4 = 6,        // u8[4]
    PACK_TYPE_DOUBLE = 7,       // f64
    PACK_TYPE_DWORD = 10,       // u32
    PACK_TYPE_FILENAME = 11,    // const wchar*: reference to a terminated wide file name
    PACK_TYPE_FLOAT = 12,       // f32
    PACK_TYPE_FLOAT2 = 13,      // f32[2]
    PACK_TYPE_FLOAT3 = 14,      // f32[3]
    PACK_TYPE_FLOAT4 = 15,      // f32[4]
    PACK_TYPE_PTR = 16,         // const sub*: reference to one record or none
    PACK_TYPE_QWORD = 17,       // u64 (tokens)
    PACK_TYPE_WSTRING = 18,     // const wchar*: reference to a terminated wide text
    PACK_TYPE_STRING = 19,      // const char*: reference to a terminated narrow text
    PACK_TYPE_INLINE = 20,      // sub embedded
    PACK_TYPE_WORD = 21,        // u16
    PACK_TYPE_BYTE16 = 22,      // u8[16]
    PACK_TYPE_BYTE3 = 23,       // u8[3]
    PACK_TYPE_DWORD2 = 24,      // u32[2]
    PACK_TYPE_DWORD4 = 25,      // u32[4]
    PACK_TYPE_WORD3 = 26,       // u16[3]
    PACK_TYPE_FILEREF = 27,     // const wchar*: reference to the wide name of a content file
    PACK_TYPES = 28,
};
// The low 16 bits of a field's type word are its type code; the high 16 bits are attributes that
// travel with the field and never change its layout.
constexpr u32 PACK_TYPE_MASK = 0xFFFF;
constexpr u32 PACK_ATTR_FLAGS = 0x20000;  // a flag word (written in hexadecimal)
constexpr u32 PACK_ATTR_TOKEN = 0x30000;  // tokens, sequence names

// Flags of a definition, kept in its terminator.
enum : u32 {
    PACK_DEF_FLAT = 0x1,         // no reference anywhere inside
    PACK_DEF_SAME_LAYOUT = 0x2,  // flat, and the memory form is byte for byte the file form
};

// References followed from the root at most (record inside record inside ...).
constexpr u32 PACK_MAX_DEPTH = 64;

struct PackFieldDef {
    u32 type = 0;
    const char* name = nullptr;
    const PackFieldDef* sub = nullptr;  // element or embedded record, or none
    u32 param = 0;                      // fixed arrays: element count; terminator: packed size
    // Filled in by the generator.
    u32 fieldCount = 0;  // fields of the record (the terminator's index), in every entry
    u32 packOffset = 0;
    u32 packSize = 0;  // terminator: the record's packed size
    u32 memOffset = 0;
    u32 memSize = 0;   // terminator: sizeof the record
    u32 memAlign = 0;  // alignof the member; terminator: alignof the record
    u32 defFlags = 0;  // terminator: PACK_DEF_*
};

template <class E>
struct TPackArray {
    u32 count;
    E* data;
};

// The terminator of a record's definition.
constexpr const PackFieldDef* PackDefEnd(const PackFieldDef* def) {
    return def + def->fieldCount;
}
inline const char* PackDefName(const PackFieldDef* def) {
    return PackDefEnd(def)->name;
}
inline u32 PackDefPackedSize(const PackFieldDef* def) {
    return PackDefEnd(def)->packSize;
}
inline u32 PackDefMemSize(const PackFieldDef* def) {
    return PackDefEnd(def)->memSize;
}
inline u32 PackDefMemAlign(const PackFieldDef* def) {
    return PackDefEnd(def)->memAlign;
}

// ---------------------------------------------------------------------------------------------
// Generating definitions
// ---------------------------------------------------------------------------------------------
// PACK_DEF(Record, packedSize, PACK_FIELD(...), ...) defines `RecordDef`, usable wherever a
// `const PackFieldDef*` is expected. A mistake in a definition stops the compile at a call of
// PackDefInvalid whose argument names it.
template <u32 N>
struct TPackDef {
    PackFieldDef fields[N];
    constexpr operator const PackFieldDef*() const { return fields; }
};

// Not constexpr on purpose: reaching it during constant evaluation is the compile error.
void PackDefInvalid(const char* why);

namespace PackDefDetail {

template <class M>
struct TArrayTraits {
    static constexpr bool isArray = false;
    static constexpr bool elemIsPointer = false;
    static constexpr u32 elemSize = 0;
};
template <class E>
struct TArrayTraits<TPackArray<E>> {
    static constexpr bool isArray = true;
    static constexpr bool elemIsPointer = std::is_pointer_v<E>;
    static constexpr u32 elemSize = u32(sizeof(E));
};

// Packed and memory sizes of a scalar type code; 0 for codes that are not scalars.
constexpr u32 ScalarSize(u32 code) {
    switch (code) {
    case PACK_TYPE_BYTE: return 1;
    case PACK_TYPE_WORD: return 2;
    case PACK_TYPE_BYTE3: return 3;
    case PACK_TYPE_BYTE4:
    case PACK_TYPE_DWORD:
    case PACK_TYPE_FLOAT: return 4;
    case PACK_TYPE_WORD3: return 6;
    case PACK_TYPE_DOUBLE:
    case PACK_TYPE_QWORD:
    case PACK_TYPE_FLOAT2:
    case PACK_TYPE_DWORD2: return 8;
    case PACK_TYPE_FLOAT3: return 12;
    case PACK_TYPE_FLOAT4:
    case PACK_TYPE_DWORD4:
    case PACK_TYPE_BYTE16: return 16;
    default: return 0;
    }
}

constexpr bool IsText(u32 code) {
    return code == PACK_TYPE_WSTRING || code == PACK_TYPE_STRING || code == PACK_TYPE_FILENAME ||
           code == PACK_TYPE_FILEREF;
}

}  // namespace PackDefDetail

// One field of record type member M at memOffset; hasSub tells whether sub is given (a sanitizer
// build cannot compare a constant address with null during constant evaluation).
template <class M>
constexpr PackFieldDef PackFieldMake(u32 type, const char* name, size_t memOffset,
                                     const PackFieldDef* sub, u32 param, bool hasSub) {
    using namespace PackDefDetail;
    PackFieldDef f;
    f.type = type;
    f.name = name;
    f.sub = sub;
    f.param = param;
    f.memOffset = u32(memOffset);
    f.memAlign = u32(alignof(M));
    const u32 code = type & PACK_TYPE_MASK;
    const bool needsSub = code == PACK_TYPE_FIXED_ARRAY || code == PACK_TYPE_ARRAY ||
                          code == PACK_TYPE_PTR_ARRAY || code == PACK_TYPE_PTR ||
                          code == PACK_TYPE_INLINE;
    if (needsSub != hasSub)
        PackDefInvalid("a sub-definition is given exactly for arrays, references and inline records");
    if (code != PACK_TYPE_FIXED_ARRAY && param)
        PackDefInvalid("only fixed arrays take an element count");
    if (const u32 size = ScalarSize(code)) {
        f.packSize = f.memSize = size;
        if (std::is_pointer_v<M>)
            PackDefInvalid("a scalar field is declared as a pointer");
    } else if (IsText(code)) {
        f.packSize = 4;
        f.memSize = u32(sizeof(void*));
        const bool wide = code != PACK_TYPE_STRING;
        if (wide && !std::is_same_v<M, const wchar*>)
            PackDefInvalid("a wide text or file name must be declared const wchar*");
        if (!wide && !std::is_same_v<M, const char*>)
            PackDefInvalid("a narrow text must be declared const char*");
    } else if (code == PACK_TYPE_PTR) {
        f.packSize = 4;
        f.memSize = u32(sizeof(void*));
        if (!std::is_pointer_v<M>)
            PackDefInvalid("a record reference must be declared as a pointer");
    } else if (code == PACK_TYPE_ARRAY || code == PACK_TYPE_PTR_ARRAY) {
        f.packSize = 8;
        f.memSize = u32(sizeof(TPackArray<u8>));
        if (!TArrayTraits<M>::isArray)
            PackDefInvalid("a variable array must be declared TPackArray<T>");
        if (code == PACK_TYPE_PTR_ARRAY && !TArrayTraits<M>::elemIsPointer)
            PackDefInvalid("an array of references must be declared TPackArray<T*>");
        if (code == PACK_TYPE_ARRAY && (TArrayTraits<M>::elemIsPointer ||
                                        TArrayTraits<M>::elemSize != PackDefEnd(sub)->memSize))
            PackDefInvalid("the array's element type does not match its definition");
    } else if (code == PACK_TYPE_INLINE) {
        f.packSize = PackDefEnd(sub)->packSize;
        f.memSize = PackDefEnd(sub)->memSize;
    } else if (code == PACK_TYPE_FIXED_ARRAY) {
        if (!param)
            PackDefInvalid("a fixed array needs an element count");
        f.packSize = PackDefEnd(sub)->packSize * param;
        f.memSize = PackDefEnd(sub)->memSize * param;
    } else {
        PackDefInvalid("unknown field type code");
    }
    if (u32(sizeof(M)) != f.memSize)
        PackDefInvalid("the member's size does not match its field type");
    return f;
}
template <class M>
constexpr PackFieldDef PackFieldOf(u32 type, const char* name, size_t memOffset) {
    return PackFieldMake<M>(type, name, memOffset, nullptr, 0, false);
}
template <class M>
constexpr PackFieldDef PackFieldOf(u32 type, const char* name, size_t memOffset,
                                   const PackFieldDef* sub, u32 param = 0) {
    return PackFieldMake<M>(type, name, memOffset, sub, param, true);
}

template <class T, class... F>
constexpr TPackDef<sizeof...(F) + 1> PackDefMake(const char* name, u32 packedSize,
                                                 const F&... fields) {
    using namespace PackDefDetail;
    static_assert(std::is_standard_layout_v<T>, "records are plain structs");
    constexpr u32 count = u32(sizeof...(F));
    TPackDef<count + 1> def{};
    const PackFieldDef list[count + 1] = {fields..., PackFieldDef{}};
    u32 pack = 0;
    u32 memEnd = 0;
    bool flat = true;
    bool same = true;
    for (u32 i = 0; i < count; ++i) {
        PackFieldDef f = list[i];
        f.fieldCount = count;
        f.packOffset = pack;
        pack += f.packSize;
        if (f.memOffset < memEnd)
            PackDefInvalid("fields must follow the struct's member order without overlap");
        memEnd = f.memOffset + f.memSize;
        const u32 code = f.type & PACK_TYPE_MASK;
        const bool embedded = code == PACK_TYPE_INLINE || code == PACK_TYPE_FIXED_ARRAY;
        // Only embedded records are read here: a reference may name the record being defined.
        const u32 subFlags = embedded ? PackDefEnd(f.sub)->defFlags : 0;
        if (!ScalarSize(code) && !(embedded && (subFlags & PACK_DEF_FLAT)))
            flat = false;
        if (f.memOffset != f.packOffset ||
            !(ScalarSize(code) || (embedded && (subFlags & PACK_DEF_SAME_LAYOUT))))
            same = false;
        for (u32 j = 0; j < i; ++j) {
            const char* a = list[j].name;
            const char* b = f.name;
            while (*a && *a == *b) {
                ++a;
                ++b;
            }
            if (*a == *b)
                PackDefInvalid("two fields share a name");
        }
        def.fields[i] = f;
    }
    if (memEnd > sizeof(T))
        PackDefInvalid("a field lies outside the struct");
    if (pack != packedSize)
        PackDefInvalid("the fields' packed sizes do not add up to the record's packed size");
    PackFieldDef& end = def.fields[count];
    end.type = PACK_TYPE_END;
    end.name = name;
    end.param = packedSize;
    end.fieldCount = count;
    end.packSize = packedSize;
    end.memSize = u32(sizeof(T));
    end.memAlign = u32(alignof(T));
    end.defFlags = (flat ? u32(PACK_DEF_FLAT) : 0u) |
                   (flat && same && sizeof(T) == packedSize ? u32(PACK_DEF_SAME_LAYOUT) : 0u);
    return def;
}

#define PACK_DEF(T, packedSize, ...)                                         \
    inline constexpr auto T##Def = [] {                                      \
        using PackRecord_ [[maybe_unused]] = T;                              \
        return PackDefMake<T>(#T, packedSize __VA_OPT__(, ) __VA_ARGS__);    \
    }()
// A record that refers to itself (PACK_TYPE_PTR or PACK_TYPE_PTR_ARRAY of its own definition)
// names its field count, so that `RecordDef` has a type before its initialiser, and names itself
// as `RecordDef.fields` (the object is not yet alive there, only its address may be taken).
#define PACK_DEF_RECURSIVE(T, fields, packedSize, ...)                       \
    extern const TPackDef<fields + 1> T##Def;                                \
    inline constexpr TPackDef<fields + 1> T##Def = [] {                      \
        using PackRecord_ [[maybe_unused]] = T;                              \
        return PackDefMake<T>(#T, packedSize __VA_OPT__(, ) __VA_ARGS__);    \
    }()
// A field of the record being defined: type code (with attribute bits), member.
#define PACK_FIELD(type, member) \
    PackFieldOf<decltype(PackRecord_::member)>(type, #member, offsetof(PackRecord_, member))
// Arrays, references and inline records name their element or record definition.
#define PACK_FIELD_SUB(type, member, sub)                                                \
    PackFieldOf<decltype(PackRecord_::member)>(type, #member, offsetof(PackRecord_, member), \
                                               sub)
#define PACK_FIELD_FIXED(member, sub, count)                                               \
    PackFieldOf<decltype(PackRecord_::member)>(PACK_TYPE_FIXED_ARRAY, #member,             \
                                               offsetof(PackRecord_, member), sub, count)

// Element records of arrays of plain values (an array of u32 is an array of PackElemDword).
struct PackElemByte {
    u8 value;
};
struct PackElemWord {
    u16 value;
};
struct PackElemDword {
    u32 value;
};
struct PackElemQword {
    u64 value;
};
struct PackElemFloat {
    f32 value;
};
struct PackElemDword4 {
    u32 value[4];
};
struct PackElemWString {
    const wchar* value;
};
struct PackElemString {
    const char* value;
};
PACK_DEF(PackElemByte, 1, PACK_FIELD(PACK_TYPE_BYTE, value));
PACK_DEF(PackElemWord, 2, PACK_FIELD(PACK_TYPE_WORD, value));
PACK_DEF(PackElemDword, 4, PACK_FIELD(PACK_TYPE_DWORD, value));
PACK_DEF(PackElemQword, 8, PACK_FIELD(PACK_TYPE_QWORD, value));
PACK_DEF(PackElemFloat, 4, PACK_FIELD(PACK_TYPE_FLOAT, value));
PACK_DEF(PackElemDword4, 16, PACK_FIELD(PACK_TYPE_DWORD4, value));
PACK_DEF(PackElemWString, 4, PACK_FIELD(PACK_TYPE_WSTRING, value));
PACK_DEF(PackElemString, 4, PACK_FIELD(PACK_TYPE_STRING, value));

// ---------------------------------------------------------------------------------------------
// Walkers
// ---------------------------------------------------------------------------------------------
// Unpacks the record at offset 0 of `data` into one new block (MemAlloc; the caller frees it
// with MemFree) that holds the root record first and everything it reaches after it. Every
// reference, count and text is checked against the data; references that form a cycle or nest
// deeper than PACK_MAX_DEPTH, and data that would unpack to more than 8 times its size plus
// 64 KiB, are refused. On failure returns null and sets *reason (when not null) to a short text.
void* PackRecordUnpack(const PackFieldDef* def, const void* data, u32 dataBytes,
                       u32* imageBytes = nullptr, const char** reason = nullptr);

// Packs a memory record into file form: appends the record and everything it reaches to *data
// (the root at the offset where *data ended) and the offset of every reference written to *refs.
// False, with *reason set, when the records nest deeper than PACK_MAX_DEPTH (a cycle); *data and
// *refs are then as they were. Asserts "def", "root", "data", "refs".
bool PackRecordPack(const PackFieldDef* def, const void* root, TArray<u8>* data, TArray<u32>* refs,
                    const char** reason = nullptr);

// Fills `to` (zeroed first) from `from` by field name: a field takes the value of the field of
// the same name (compared with case), the same type code and likewise a sub-definition or none;
// records, inline records and arrays of them are converted element by element; every other field
// stays zero. Arrays and records of `to` are allocated from heap (texts are shared with `from`),
// so `to` never points into memory of `from` except for texts. False when the records nest too
// deep. Asserts "toDef", "to", "fromDef", "from", "heap".
bool PackRecordConvert(const PackFieldDef* toDef, void* to, const PackFieldDef* fromDef,
                       const void* from, CTempHeap* heap);

// True when the two memory records hold the same values (texts by contents, referenced records
// and arrays by their elements). Otherwise false, and `where` (when not null) receives the path of
// the first differing field, for example "tabs[1].name" or "tabs.count".
bool PackRecordCompare(const PackFieldDef* def, const void* a, const void* b, char* where = nullptr,
                       u32 whereChars = 0);

// Writes the record as one element named after the record, with an element per field named after
// the field. Numbers are decimal (flag words and 16-byte values hexadecimal), texts are made valid
// XML text (characters XML cannot hold become U+FFFD), arrays carry a "count" attribute, a null
// text or reference is an empty element with null="1". Asserts "builder", "def", "record".
void PackRecordWriteXml(CXBuilderBase* builder, const PackFieldDef* def, const void* record);

// The reflection writer: the record as a whole XML document (UTF-8, terminated; the count
// excludes the terminator), written through an XBuilder that starts on 64 KiB of stack memory.
// False when the writer refused (it then logged why).
bool PackRecordToXml(const PackFieldDef* def, const void* record, TArray<char>* out);
