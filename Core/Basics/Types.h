// Core/Basics/Types.h
// The basic scalar types of the whole code base. Wide text is UTF-16 (`wchar` is char16_t),
// never the platform's 4-byte wchar_t.
#pragma once

#include <cstddef>
#include <cstdint>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i8 = std::int8_t;
using i16 = std::int16_t;
using i32 = std::int32_t;
using i64 = std::int64_t;
using f32 = float;
using f64 = double;
using wchar = char16_t;
using unsigned_ptr = std::uintptr_t;

static_assert(sizeof(f32) == 4 && sizeof(f64) == 8);
static_assert(sizeof(wchar) == 2);

template <typename T, std::size_t N>
constexpr u32 arrsize(const T (&)[N]) {
    return static_cast<u32>(N);
}
