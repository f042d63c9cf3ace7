#pragma once
// Scalar names used by settings field kinds and wire layouts.

#include <cstddef>
#include <cstdint>

namespace Kavo {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i8 = std::int8_t;
using i16 = std::int16_t;
using i32 = std::int32_t;
using i64 = std::int64_t;
using r32 = float;
using r64 = double;

// Pointer and element count over memory owned elsewhere.
template <typename T> struct Slice {
    T* data = nullptr;
    i32 count = 0;

    T* begin() const { return data; }
    T* end() const { return data + count; }
    bool empty() const { return count == 0; }
    T& operator[](i32 i) const { return data[i]; }
};

} // namespace Kavo

using Kavo::i16;
using Kavo::i32;
using Kavo::i64;
using Kavo::i8;
using Kavo::r32;
using Kavo::r64;
using Kavo::u16;
using Kavo::u32;
using Kavo::u64;
using Kavo::u8;
