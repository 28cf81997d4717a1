// Services/Reflection/ReflPack.cpp
// File form <-> memory form.
//
// Unpacking runs twice over the same walk: the measuring pass checks every offset, count and text
// against the data and adds up the memory the records, wide texts and narrow texts need; the
// filling pass, over data the first pass accepted, writes them into one zeroed block laid out as
// [records][wide texts][narrow texts]. Both passes allocate in the same order, so the cursors of
// the second land where the first counted. A target referenced twice is unpacked twice: the
// memory form is a tree, which keeps every walker simple, and the memory budget bounds what a
// file can make of shared targets.
#include "Services/Reflection/Reflection.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"

#include <bit>
#include <cstring>

void PackDefInvalid(const char* why) {
    AssertFailed(why, __FILE__, __LINE__);
}

namespace {

constexpr bool HOST_LITTLE_ENDIAN = std::endian::native == std::endian::little;
constexpr u32 NO_TARGET = 0xFFFFFFFF;
constexpr u32 ARRAY_DATA_OFFSET = u32(offsetof(TPackArray<u8>, data));
// Unpacked memory allowed per byte of data, and on top of it.
constexpr u64 BUDGET_PER_BYTE = 8;
constexpr u64 BUDGET_EXTRA = 64 * 1024;
constexpr u64 IMAGE_MAX = 0x7FFF0000;

u16 Load16(const u8* p) {
    return u16(p[0] | p[1] << 8);
}
u32 Load32(const u8* p) {
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}
void Store16(u8* p, u16 v) {
    p[0] = u8(v);
    p[1] = u8(v >> 8);
}
void Store32(u8* p, u32 v) {
    p[0] = u8(v);
    p[1] = u8(v >> 8);
    p[2] = u8(v >> 16);
    p[3] = u8(v >> 24);
}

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

u64 AlignUp(u64 value, u32 align) {
    return (value + align - 1) & ~u64(align - 1);
}

// The unit width of a scalar type: its value is a run of little-endian units of that width.
u32 UnitBytes(u32 code) {
    switch (code) {
    case PACK_TYPE_WORD:
    case PACK_TYPE_WORD3: return 2;
    case PACK_TYPE_DWORD:
    case PACK_TYPE_FLOAT:
    case PACK_TYPE_FLOAT2:
    case PACK_TYPE_FLOAT3:
    case PACK_TYPE_FLOAT4:
    case PACK_TYPE_DWORD2:
    case PACK_TYPE_DWORD4: return 4;
    case PACK_TYPE_DOUBLE:
    case PACK_TYPE_QWORD: return 8;
    default: return 1;
    }
}

// File bytes -> memory value.
void UnpackScalar(u32 code, u8* dst, const u8* src, u32 bytes) {
    switch (UnitBytes(code)) {
    case 1:
        std::memcpy(dst, src, bytes);
        return;
    case 2:
        for (u32 i = 0; i < bytes; i += 2)
            StoreNative<u16>(dst + i, Load16(src + i));
        return;
    case 4:
        for (u32 i = 0; i < bytes; i += 4)
            StoreNative<u32>(dst + i, Load32(src + i));
        return;
    default:
        for (u32 i = 0; i < bytes; i += 8)
            StoreNative<u64>(dst + i, u64(Load32(src + i)) | u64(Load32(src + i + 4)) << 32);
        return;
    }
}

// Memory value -> file bytes.
void PackScalar(u32 code, u8* dst, const u8* src, u32 bytes) {
    switch (UnitBytes(code)) {
    case 1:
        std::memcpy(dst, src, bytes);
        return;
    case 2:
        for (u32 i = 0; i < bytes; i += 2)
            Store16(dst + i, LoadNative<u16>(src + i));
        return;
    case 4:
        for (u32 i = 0; i < bytes; i += 4)
            Store32(dst + i, LoadNative<u32>(src + i));
        return;
    default:
        for (u32 i = 0; i < bytes; i += 8) {
            const u64 v = LoadNative<u64>(src + i);
            Store32(dst + i, u32(v));
            Store32(dst + i + 4, u32(v >> 32));
        }
        return;
    }
}

bool IsScalar(u32 code) {
    return PackDefDetail::ScalarSize(code) != 0;
}

// ---------------------------------------------------------------------------------------------
// Unpacking
// ---------------------------------------------------------------------------------------------
class CUnpacker {
public:
    CUnpacker(const u8* data, u32 bytes) : m_data(data), m_bytes(bytes) {
        const u64 budget = u64(bytes) * BUDGET_PER_BYTE + BUDGET_EXTRA;
        m_budget = budget < IMAGE_MAX ? budget : IMAGE_MAX;
    }

    void* Run(const PackFieldDef* def, u32* imageBytes, const char** reason) {
        const PackFieldDef* end = PackDefEnd(def);
        if (end->packSize > m_bytes) {
            m_reason = "data shorter than its root record";
        } else {
            Alloc<false>(end->memSize, end->memAlign);
            if (!m_reason)
                Record<false>(def, 0, nullptr);
        }
        if (m_reason) {
            if (reason)
                *reason = m_reason;
            return nullptr;
        }
        const u64 wideBase = AlignUp(m_rec, 8);
        const u64 narrowBase = wideBase + m_wide;
        const u64 total = narrowBase + m_narrow;
        u8* image = static_cast<u8*>(MemHeapAlloc(u32(total ? total : 1), true));
        if (!image) {
            if (reason)
                *reason = "no memory for the unpacked records";
            return nullptr;
        }
        m_image = image;
        m_rec = 0;
        m_wide = wideBase;
        m_narrow = narrowBase;
        u8* root = Alloc<true>(end->memSize, end->memAlign);
        Record<true>(def, 0, root);
        if (imageBytes)
            *imageBytes = u32(total);
        return image;
    }

private:
    bool Fail(const char* reason) {
        if (!m_reason)
            m_reason = reason;
        return false;
    }

    bool Charge(u64 bytes) {
        (void)bytes;
        if (m_rec + m_wide + m_narrow > m_budget)
            return Fail("data unpacks to too much memory");
        return true;
    }

    // Records area: the measuring pass counts, the filling pass hands out the same places.
    template <bool FILL>
    u8* Alloc(u64 bytes, u32 align) {
        if constexpr (!FILL) {
            if (bytes > m_budget) {
                Fail("data unpacks to too much memory");
                return nullptr;
            }
        }
        const u64 at = AlignUp(m_rec, align);
        m_rec = at + bytes;
        if constexpr (FILL)
            return m_image + at;
        Charge(bytes);
        return nullptr;
    }

    // The target of the reference at `at`, NO_TARGET for none; false for a reference out of range.
    template <bool FILL>
    bool Reference(u32 at, u32* target) {
        const i32 rel = i32(Load32(m_data + at));
        if (!rel) {
            *target = NO_TARGET;
            return true;
        }
        const i64 to = i64(at) + rel;
        if constexpr (!FILL) {
            if (to < 0 || to >= i64(m_bytes))
                return Fail("reference outside the data");
        }
        *target = u32(to);
        return true;
    }

    // Going into the records at target: cycles and depth are refused.
    bool Enter(u32 target, const PackFieldDef* def) {
        for (u32 i = 0; i < m_depth; ++i)
            if (m_path[i].offset == target && m_path[i].def == def)
                return Fail("references form a cycle");
        if (m_depth >= PACK_MAX_DEPTH)
            return Fail("references nest too deep");
        m_path[m_depth++] = {target, def};
        return true;
    }
    void Leave() { --m_depth; }

    template <bool FILL>
    bool Text(bool wide, u32 at, u8* dst) {
        u32 target;
        if (!Reference<FILL>(at, &target))
            return false;
        if (target == NO_TARGET)
            return true;
        u64 units = 0;
        if (wide) {
            u64 p = target;
            while (p + 1 < m_bytes && Load16(m_data + p))
                p += 2;
            if (p + 1 >= m_bytes)
                return Fail("text without terminator");
            units = (p - target) / 2 + 1;
        } else {
            const void* zero = std::memchr(m_data + target, 0, m_bytes - target);
            if (!zero)
                return Fail("text without terminator");
            units = u64(static_cast<const u8*>(zero) - (m_data + target)) + 1;
        }
        if constexpr (FILL) {
            u8* text;
            if (wide) {
                text = m_image + m_wide;
                m_wide += units * 2;
                for (u64 i = 0; i < units; ++i)
                    StoreNative<u16>(text + i * 2, Load16(m_data + target + i * 2));
            } else {
                text = m_image + m_narrow;
                m_narrow += units;
                std::memcpy(text, m_data + target, units);
            }
            StoreNative<void*>(dst, text);
            return true;
        } else {
            if (wide)
                m_wide += units * 2;
            else
                m_narrow += units;
            return Charge(units);
        }
    }

    // count elements of sub at target into mem (null while measuring).
    template <bool FILL>
    bool Elements(const PackFieldDef* sub, u32 target, u32 count, u8* mem) {
        const PackFieldDef* end = PackDefEnd(sub);
        if constexpr (FILL) {
            if (HOST_LITTLE_ENDIAN && (end->defFlags & PACK_DEF_SAME_LAYOUT)) {
                std::memcpy(mem, m_data + target, size_t(count) * end->packSize);
                return true;
            }
        } else {
            if (end->defFlags & PACK_DEF_FLAT)
                return true;
        }
        for (u32 i = 0; i < count; ++i)
            if (!Record<FILL>(sub, target + i * end->packSize, FILL ? mem + u64(i) * end->memSize
                                                                     : nullptr))
                return false;
        return true;
    }

    template <bool FILL>
    bool Record(const PackFieldDef* def, u32 at, u8* mem) {
        const PackFieldDef* end = PackDefEnd(def);
        if constexpr (FILL) {
            if (HOST_LITTLE_ENDIAN && (end->defFlags & PACK_DEF_SAME_LAYOUT)) {
                std::memcpy(mem, m_data + at, end->packSize);
                return true;
            }
        } else {
            if (end->defFlags & PACK_DEF_FLAT)
                return true;
        }
        for (const PackFieldDef* f = def; f != end; ++f) {
            const u32 src = at + f->packOffset;
            u8* dst = FILL ? mem + f->memOffset : nullptr;
            const u32 code = f->type & PACK_TYPE_MASK;
            switch (code) {
            case PACK_TYPE_INLINE:
                if (!Record<FILL>(f->sub, src, dst))
                    return false;
                break;
            case PACK_TYPE_FIXED_ARRAY:
                if (!Elements<FILL>(f->sub, src, f->param, dst))
                    return false;
                break;
            case PACK_TYPE_WSTRING:
            case PACK_TYPE_FILENAME:
            case PACK_TYPE_FILEREF:
                if (!Text<FILL>(true, src, dst))
                    return false;
                break;
            case PACK_TYPE_STRING:
                if (!Text<FILL>(false, src, dst))
                    return false;
                break;
            case PACK_TYPE_PTR: {
                u32 target;
                if (!Reference<FILL>(src, &target))
                    return false;
                if (target == NO_TARGET)
                    break;
                const PackFieldDef* se = PackDefEnd(f->sub);
                if (!FILL && u64(target) + se->packSize > m_bytes)
                    return Fail("record outside the data");
                u8* rec = Alloc<FILL>(se->memSize, se->memAlign);
                if (!FILL && (m_reason || !Enter(target, f->sub)))
                    return false;
                const bool ok = Record<FILL>(f->sub, target, rec);
                if constexpr (FILL)
                    StoreNative<void*>(dst, rec);
                else
                    Leave();
                if (!ok)
                    return false;
                break;
            }
            case PACK_TYPE_ARRAY:
            case PACK_TYPE_PTR_ARRAY: {
                const u32 count = Load32(m_data + src);
                if (!count)
                    break;
                u32 target;
                if (!Reference<FILL>(src + 4, &target))
                    return false;
                if (target == NO_TARGET)
                    return Fail("array without data");
                const PackFieldDef* se = PackDefEnd(f->sub);
                const bool pointers = code == PACK_TYPE_PTR_ARRAY;
                const u64 packed = u64(count) * (pointers ? 4 : se->packSize);
                if (!FILL && packed > m_bytes - target)
                    return Fail("array outside the data");
                u8* elements = pointers ? Alloc<FILL>(u64(count) * sizeof(void*), alignof(void*))
                                        : Alloc<FILL>(u64(count) * se->memSize, se->memAlign);
                if (!FILL && (m_reason || !Enter(target, f->sub)))
                    return false;
                const bool ok = pointers ? Pointers<FILL>(f->sub, target, count, elements)
                                         : Elements<FILL>(f->sub, target, count, elements);
                if constexpr (FILL) {
                    StoreNative<u32>(dst, count);
                    StoreNative<void*>(dst + ARRAY_DATA_OFFSET, elements);
                } else {
                    Leave();
                }
                if (!ok)
                    return false;
                break;
            }
            default:
                if (!IsScalar(code))
                    return Fail("unknown field type");
                if constexpr (FILL)
                    UnpackScalar(code, dst, m_data + src, f->packSize);
                break;
            }
        }
        return true;
    }

    // A table of count references at target, each to one record of sub or none.
    template <bool FILL>
    bool Pointers(const PackFieldDef* sub, u32 target, u32 count, u8* table) {
        const PackFieldDef* se = PackDefEnd(sub);
        for (u32 i = 0; i < count; ++i) {
            u32 element;
            if (!Reference<FILL>(target + i * 4, &element))
                return false;
            if (element == NO_TARGET)
                continue;
            if (!FILL && u64(element) + se->packSize > m_bytes)
                return Fail("record outside the data");
            u8* rec = Alloc<FILL>(se->memSize, se->memAlign);
            if (!FILL && m_reason)
                return false;
            if (!Record<FILL>(sub, element, rec))
                return false;
            if constexpr (FILL)
                StoreNative<void*>(table + u64(i) * sizeof(void*), rec);
        }
        return true;
    }

    struct SPathEntry {
        u32 offset;
        const PackFieldDef* def;
    };

    const u8* m_data;
    u32 m_bytes;
    u8* m_image = nullptr;
    u64 m_budget;
    // Measuring: bytes counted; filling: cursors into the image.
    u64 m_rec = 0;
    u64 m_wide = 0;
    u64 m_narrow = 0;
    u32 m_depth = 0;
    SPathEntry m_path[PACK_MAX_DEPTH];
    const char* m_reason = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Packing
// ---------------------------------------------------------------------------------------------
class CPacker {
public:
    CPacker(TArray<u8>* data, TArray<u32>* refs) : m_data(data), m_refs(refs) {}

    bool Run(const PackFieldDef* def, const u8* root) {
        const u32 at = Reserve(PackDefPackedSize(def));
        return !m_reason && Record(def, root, at);
    }
    const char* Reason() const { return m_reason; }

private:
    bool Fail(const char* reason) {
        if (!m_reason)
            m_reason = reason;
        return false;
    }

    // Appends bytes zeroed; returns where they start.
    u32 Reserve(u64 bytes) {
        const u32 at = m_data->Count();
        if (u64(at) + bytes >= IMAGE_MAX) {
            Fail("records too large to pack");
            return at;
        }
        m_data->SetCountZeroed(u32(at + bytes));
        return at;
    }

    void PutReference(u32 at, u32 target) {
        Store32(m_data->Ptr() + at, u32(i32(target) - i32(at)));
        m_refs->Add(at);
    }

    bool Text(bool wide, u32 at, const void* text) {
        if (!text)
            return true;
        u32 units;
        u32 target;
        if (wide) {
            const wchar* w = static_cast<const wchar*>(text);
            units = StrLen(w) + 1;
            target = Reserve(u64(units) * 2);
            if (m_reason)
                return false;
            u8* out = m_data->Ptr() + target;
            for (u32 i = 0; i < units; ++i)
                Store16(out + i * 2, w[i]);
        } else {
            const char* n = static_cast<const char*>(text);
            units = StrLen(n) + 1;
            target = Reserve(units);
            if (m_reason)
                return false;
            std::memcpy(m_data->Ptr() + target, n, units);
        }
        PutReference(at, target);
        return true;
    }

    bool Enter() {
        if (m_depth >= PACK_MAX_DEPTH)
            return Fail("records nest too deep");
        ++m_depth;
        return true;
    }

    bool Elements(const PackFieldDef* sub, const u8* mem, u32 count, u32 at) {
        const PackFieldDef* end = PackDefEnd(sub);
        if (HOST_LITTLE_ENDIAN && (end->defFlags & PACK_DEF_SAME_LAYOUT)) {
            std::memcpy(m_data->Ptr() + at, mem, size_t(count) * end->packSize);
            return true;
        }
        for (u32 i = 0; i < count; ++i)
            if (!Record(sub, mem + u64(i) * end->memSize, at + i * end->packSize))
                return false;
        return true;
    }

    bool Record(const PackFieldDef* def, const u8* mem, u32 at) {
        const PackFieldDef* end = PackDefEnd(def);
        if (HOST_LITTLE_ENDIAN && (end->defFlags & PACK_DEF_SAME_LAYOUT)) {
            std::memcpy(m_data->Ptr() + at, mem, end->packSize);
            return true;
        }
        for (const PackFieldDef* f = def; f != end; ++f) {
            const u8* src = mem + f->memOffset;
            const u32 dst = at + f->packOffset;
            const u32 code = f->type & PACK_TYPE_MASK;
            switch (code) {
            case PACK_TYPE_INLINE:
                if (!Record(f->sub, src, dst))
                    return false;
                break;
            case PACK_TYPE_FIXED_ARRAY:
                if (!Elements(f->sub, src, f->param, dst))
                    return false;
                break;
            case PACK_TYPE_WSTRING:
            case PACK_TYPE_FILENAME:
            case PACK_TYPE_FILEREF:
                if (!Text(true, dst, LoadNative<const void*>(src)))
                    return false;
                break;
            case PACK_TYPE_STRING:
                if (!Text(false, dst, LoadNative<const void*>(src)))
                    return false;
                break;
            case PACK_TYPE_PTR: {
                const u8* target = LoadNative<const u8*>(src);
                if (!target)
                    break;
                if (!Enter())
                    return false;
                const u32 rec = Reserve(PackDefPackedSize(f->sub));
                if (m_reason || !Record(f->sub, target, rec))
                    return false;
                --m_depth;
                PutReference(dst, rec);
                break;
            }
            case PACK_TYPE_ARRAY:
            case PACK_TYPE_PTR_ARRAY: {
                u32 count = LoadNative<u32>(src);
                const u8* elements = LoadNative<const u8*>(src + ARRAY_DATA_OFFSET);
                ASSERT_TEXT(elements || !count, "array.data || !array.count");
                if (!elements)
                    count = 0;
                Store32(m_data->Ptr() + dst, count);
                if (!count)
                    break;
                if (!Enter())
                    return false;
                const bool pointers = code == PACK_TYPE_PTR_ARRAY;
                const u32 target =
                    Reserve(u64(count) * (pointers ? 4 : PackDefPackedSize(f->sub)));
                if (m_reason)
                    return false;
                if (pointers) {
                    for (u32 i = 0; i < count; ++i) {
                        const u8* element = LoadNative<const u8*>(elements + u64(i) * sizeof(void*));
                        if (!element)
                            continue;
                        const u32 rec = Reserve(PackDefPackedSize(f->sub));
                        if (m_reason || !Record(f->sub, element, rec))
                            return false;
                        PutReference(target + i * 4, rec);
                    }
                } else if (!Elements(f->sub, elements, count, target)) {
                    return false;
                }
                --m_depth;
                PutReference(dst + 4, target);
                break;
            }
            default:
                PackScalar(code, m_data->Ptr() + dst, src, f->packSize);
                break;
            }
        }
        return true;
    }

    TArray<u8>* m_data;
    TArray<u32>* m_refs;
    u32 m_depth = 0;
    const char* m_reason = nullptr;
};

}  // namespace

void* PackRecordUnpack(const PackFieldDef* def, const void* data, u32 dataBytes, u32* imageBytes,
                       const char** reason) {
    ASSERT(def);
    if (!def)
        return nullptr;
    if (!data)
        dataBytes = 0;
    static const u8 s_empty[1] = {0};
    CUnpacker unpacker(data ? static_cast<const u8*>(data) : s_empty, dataBytes);
    return unpacker.Run(def, imageBytes, reason);
}

bool PackRecordPack(const PackFieldDef* def, const void* root, TArray<u8>* data, TArray<u32>* refs,
                    const char** reason) {
    ASSERT(def);
    ASSERT(root);
    ASSERT(data);
    ASSERT(refs);
    if (!def || !root || !data || !refs)
        return false;
    const u32 dataCount = data->Count();
    const u32 refCount = refs->Count();
    CPacker packer(data, refs);
    // A broken record raises its assertion through here; the arrays go back as they were.
    struct SRestore {
        TArray<u8>* data;
        TArray<u32>* refs;
        u32 dataCount;
        u32 refCount;
        bool done = false;
        ~SRestore() {
            if (!done) {
                data->SetCount(dataCount);
                refs->SetCount(refCount);
            }
        }
    } restore{data, refs, dataCount, refCount};
    if (!packer.Run(def, static_cast<const u8*>(root))) {
        if (reason)
            *reason = packer.Reason();
        return false;
    }
    restore.done = true;
    return true;
}
