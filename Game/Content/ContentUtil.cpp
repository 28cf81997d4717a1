// Game/Content/ContentUtil.cpp
// Hashes and dates of content lookups, and the content set writer.
#include "Game/Content/Content.h"
#include "Game/Content/ContentInternal.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/HashKey.h"
#include "Core/Platform/Log.h"
#include "Services/Packfile/PackFile.h"

#include <cstring>

namespace Content {

u32 HashGuid(const u8* guid) {
    ASSERT(guid);
    return HashBytes(guid, 16);
}

u32 StrHashIgnoreDots(const wchar* name, u32 skipDots) {
    if (!name)
        return 0;
    if (skipDots != 1)
        return StrHashI(name);
    u32 len = 0;
    bool dots = false;
    for (; name[len]; ++len)
        dots = dots || name[len] == u'.';
    if (!dots)
        return StrHashI(name, len);
    // Names are short; longer ones hash through a heap copy.
    wchar local[256];
    TArray<wchar> heap;
    wchar* buffer = local;
    if (len >= 256) {
        heap.SetCount(len + 1);
        buffer = heap.Ptr();
    }
    u32 n = 0;
    for (u32 i = 0; i < len; ++i)
        if (name[i] != u'.')
            buffer[n++] = name[i];
    buffer[n] = 0;
    return StrHashI(buffer, n);
}

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date.
i64 DaysFromCivil(i64 y, u32 m, u32 d) {
    y -= m <= 2;
    const i64 era = (y >= 0 ? y : y - 399) / 400;
    const u32 yoe = u32(y - era * 400);
    const u32 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const u32 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + i64(doe) - 719468;
}

bool IsLeap(i32 y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

u32 ContentDateToSeconds(const u8 date[8]) {
    ASSERT(date);
    const i32 year = i16(u16(date[0] | date[1] << 8));
    const u32 month = date[2], day = date[3], hour = date[4], minute = date[5], second = date[6];
    static const u8 s_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool monthOk = month >= 1 && month <= 12;
    const u32 monthDays = monthOk ? s_days[month - 1] + (month == 2 && IsLeap(year)) : 0;
    if (year < 2001 || !monthOk || day < 1 || day > monthDays || hour > 23 || minute > 59 ||
        second > 59) {
        LogWrite(LOG_ERROR, "Content: date %d-%u-%u %u:%u:%u is out of range", year, month, day,
                 hour, minute, second);
        return 0;
    }
    const i64 days = DaysFromCivil(year, month, day) - DaysFromCivil(2001, 1, 1);
    const i64 seconds = days * 86400 + hour * 3600 + minute * 60 + second;
    if (seconds > i64(0xFFFFFFFFu)) {
        LogWrite(LOG_ERROR, "Content: date %d-%u-%u is out of range", year, month, day);
        return 0;
    }
    return u32(seconds);
}

// ---------------------------------------------------------------------------------------------
void CContentSetWriter::Add(u32 type, const void* record) {
    ASSERT_TEXT(type < CONTENT_TYPES, "type < CONTENT_TYPES");
    ASSERT(ContentTypeGetDef(type));
    ASSERT(record);
    if (type >= CONTENT_TYPES || !ContentTypeGetDef(type) || !record)
        return;
    ASSERT(static_cast<const ContentObject*>(record)->type == type);
    m_entries.Add({type, record});
}

bool CContentSetWriter::Write(TArray<u8>* image) const {
    ASSERT(image);
    ContentRegisterDefinitions();
    CPackFile* pack = PackFileCreateEmpty(CONTENT_FILE_TYPE);
    TArray<ContentIndexEntry> index;
    index.Reserve(m_entries.Count());
    bool ok = true;
    // One chunk per type, records in the order added.
    for (u32 type = 0; type < CONTENT_TYPES && ok; ++type) {
        const PackFieldDef* def = ContentTypeGetDef(type);
        if (!def)
            continue;
        const u32 stride = PackDefMemSize(def);
        u32 total = 0;
        for (const Entry& e : m_entries)
            total += e.type == type;
        if (!total)
            continue;
        TArray<u8> records;
        records.Reserve(total * stride);
        u32 count = 0;
        for (const Entry& e : m_entries) {
            if (e.type != type)
                continue;
            const auto* obj = static_cast<const ContentObject*>(e.record);
            ContentIndexEntry entry{};
            memcpy(entry.guid, obj->guid, 16);
            entry.type = type;
            entry.dataId = obj->dataId;
            entry.key = obj->key;
            entry.name = obj->name;
            entry.nameHash = obj->name ? StrHashIgnoreDots(obj->name, 1) : 0;
            entry.recordIndex = count++;
            index.Add(entry);
            records.Add(static_cast<const u8*>(e.record), stride);
        }
        if (!count)
            continue;
        // Records are copied into one block so that the chunk's root array is contiguous.
        TArray<u8> aligned;
        aligned.SetCount(records.Count() + 16);
        u8* base = aligned.Ptr();
        while (reinterpret_cast<uintptr_t>(base) % 16)
            ++base;
        memcpy(base, records.Ptr(), records.Count());
        TPackArray<u8> root{count, base};
        ok = pack->ChunkWrite(ContentChunkFourCC(type), 0, ContentChunkDef(type), &root);
    }
    if (ok) {
        ContentIndex root{index.Count(), index.Ptr()};
        ok = pack->ChunkWrite(PackFourCC("CIDX"), 0, ContentIndexDefPtr, &root);
    }
    if (ok)
        pack->Serialize(image);
    else
        LogWrite(LOG_ERROR, "Content: the content set could not be written");
    pack->Release();
    return ok;
}

}  // namespace Content
