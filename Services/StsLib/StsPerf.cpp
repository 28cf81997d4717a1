// Services/StsLib/StsPerf.cpp
#include "Services/StsLib/StsPerf.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Lock.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Sync.h"

#include <cstring>

namespace {

CLock s_lock;
TArray<StsPerfCounter*> s_counters;
u32 s_generation;

bool ValidCounter(const StsPerfCounter* counter) {
    const u32 type = counter->flags & STS_PERF_TYPE_MASK;
    if (type > STS_PERF_TYPE_WSTRING)
        return false;
    if (type >= STS_PERF_TYPE_FLOAT && (counter->flags & STS_PERF_SCALE_MASK))
        return false;
    return true;
}

const char* UnitSuffix(u32 flags) {
    static const char* const s_units[] = {"", "/sec", "%", "sec", "KB", "MB", "ms", "min", "/min"};
    const u32 unit = (flags & STS_PERF_UNIT_MASK) >> 8;
    return unit < sizeof(s_units) / sizeof(s_units[0]) ? s_units[unit] : "";
}

u64 RawValue(const StsPerfCounter& counter) {
    if (counter.flags & STS_PERF_GETTER)
        return counter.getter ? counter.getter(counter.id) : 0;
    const u32 type = counter.flags & STS_PERF_TYPE_MASK;
    if (type == STS_PERF_TYPE_STRING || type == STS_PERF_TYPE_WSTRING)
        return u64(reinterpret_cast<uintptr_t>(counter.text));
    return __atomic_load_n(&counter.value, __ATOMIC_RELAXED);
}

u32 Scale(u32 value, u32 flags, bool isSigned) {
    switch (flags & STS_PERF_SCALE_MASK) {
    case STS_PERF_SCALE_KB:
        return isSigned ? u32(i32(value) >> 10) : value >> 10;
    case STS_PERF_SCALE_MB:
        return isSigned ? u32(i32(value) >> 20) : value >> 20;
    case STS_PERF_SCALE_MIN:
        return isSigned ? u32(i32(value) / 60000) : value / 60000;
    case STS_PERF_SCALE_SEC:
        return isSigned ? u32(i32(value) / 1000) : value / 1000;
    default:
        return value;
    }
}

// Copies src to dst with a "," before every group of three digits of its first run of digits.
u32 GroupDigits(char* dst, u32 size, const char* src) {
    if (!size)
        return 0;
    u32 out = 0;
    auto put = [&](char c) {
        if (out + 1 < size)
            dst[out++] = c;
    };
    u32 i = 0;
    while (src[i] && (src[i] < '0' || src[i] > '9'))
        put(src[i++]);
    u32 run = 0;
    while (src[i + run] >= '0' && src[i + run] <= '9')
        ++run;
    for (u32 k = 0; k < run; ++k) {
        if (k && (run - k) % 3 == 0)
            put(',');
        put(src[i + k]);
    }
    i += run;
    while (src[i])
        put(src[i++]);
    dst[out] = 0;
    return out;
}

}  // namespace

void StsPerfRegister(u32 count, StsPerfCounter* counters) {
    // Checked before the lock: an assertion may leave by exception.
    for (u32 i = 0; i < count; ++i)
        ASSERT_TEXT(ValidCounter(&counters[i]), "ValidCounter(perfs[i])");
    s_lock.EnterWrite();
    for (u32 i = 0; i < count; ++i) {
        if (ValidCounter(&counters[i]))
            s_counters.Add(&counters[i]);
    }
    ++s_generation;
    s_lock.LeaveWrite();
}

u32 StsPerfIncrement(StsPerfCounter* counters, u32 index, u32 peakIndex) {
    const u32 value = AtomicIncrement(&counters[index].value);
    if (value > __atomic_load_n(&counters[peakIndex].value, __ATOMIC_RELAXED))
        __atomic_store_n(&counters[peakIndex].value, value, __ATOMIC_RELAXED);
    return value;
}

u32 StsPerfFormat(char* text, u32 size, const StsPerfCounter& counter) {
    if (!size)
        return 0;
    const u64 raw = RawValue(counter);
    const u32 value = u32(raw);
    char printed[512];
    bool number = true;
    switch (counter.flags & STS_PERF_TYPE_MASK) {
    case STS_PERF_TYPE_UNSIGNED:
        StrPrintf(printed, sizeof(printed), "%u", Scale(value, counter.flags, false));
        break;
    case STS_PERF_TYPE_SIGNED:
        StrPrintf(printed, sizeof(printed), "%d", i32(Scale(value, counter.flags, true)));
        break;
    case STS_PERF_TYPE_FLOAT: {
        f32 f;
        std::memcpy(&f, &value, sizeof(f));
        StrPrintf(printed, sizeof(printed), "%.03f", f64(f));
        break;
    }
    case STS_PERF_TYPE_STRING: {
        const char* s = reinterpret_cast<const char*>(uintptr_t(raw));
        StrPrintf(printed, sizeof(printed), "\"%s\"", s ? s : "");
        number = false;
        break;
    }
    case STS_PERF_TYPE_WSTRING: {
        const wchar* s = reinterpret_cast<const wchar*>(uintptr_t(raw));
        char utf8[480];
        StrWideToUtf8(utf8, s ? s : u"", sizeof(utf8));
        StrPrintf(printed, sizeof(printed), "\"%s\"", utf8);
        number = false;
        break;
    }
    default:
        printed[0] = 0;
        break;
    }
    // Strings keep their own text: grouping is for numbers only.
    u32 written = number ? GroupDigits(text, size, printed) : StrCopyCount(text, printed, size);
    written = StrLen(text);
    StrCopyCount(text + written, UnitSuffix(counter.flags), size - written);
    return StrLen(text);
}

void StsPerfLogAll() {
    s_lock.EnterWrite();
    TArray<StsPerfCounter*> counters(std::move(s_counters));
    s_counters = TArray<StsPerfCounter*>();
    s_generation = 0;
    s_lock.LeaveWrite();

    for (StsPerfCounter* counter : counters) {
        const u32 type = counter->flags & STS_PERF_TYPE_MASK;
        u64 value;
        if ((counter->flags >> 24) == 0x80)
            value = counter->getter ? counter->getter(counter->id) : 0;
        else
            value = (counter->flags & STS_PERF_GETTER) ? 0 : RawValue(*counter);
        if (type == STS_PERF_TYPE_STRING || type == STS_PERF_TYPE_WSTRING) {
            if (!value)
                continue;
            value = type == STS_PERF_TYPE_STRING
                        ? u64(u8(*reinterpret_cast<const char*>(uintptr_t(value))))
                        : u64(*reinterpret_cast<const wchar*>(uintptr_t(value)));
        }
        if (!u32(value))
            continue;
        char formatted[512];
        StsPerfFormat(formatted, sizeof(formatted), *counter);
        LogWrite(LOG_PERF, u"Counter; %s; %S", counter->name, formatted);
    }
}

u32 StsPerfGeneration() {
    s_lock.EnterRead();
    const u32 generation = s_generation;
    s_lock.LeaveRead();
    return generation;
}
