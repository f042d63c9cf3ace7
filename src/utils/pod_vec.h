#pragma once
// PodVec: growable buffer of plain values that crosses the boundary between the
// engine and the network, compression and parser modules. Both sides grow it
// only through Kavo::pod_vec_grow and free it with Kavo::pod_vec_free, so one
// allocator (the C heap) and one growth rule serve both.

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "utils/kavo_assert.h"
#include "utils/types.h"

template <typename T> struct PodVec;

namespace Kavo {
// The untyped interface; elementSize is in bytes.
void pod_vec_grow(void* vec, i32 n, i32 elementSize);
void pod_vec_realloc(void* vec, i32 n, i32 elementSize);
void pod_vec_free(void* vec);
void pod_vec_copy(const void* source, void* destination, i32 elementSize);
} // namespace Kavo

template <typename T> struct PodVec {
    static_assert(std::is_trivially_copyable_v<T>, "PodVec holds plain values only");

    i32 len = 0;
    i32 capacity = 0;
    T* data = nullptr;

    PodVec() = default;
    PodVec(const PodVec& other) {
        if (other.len > 0) {
            Kavo::pod_vec_grow(this, other.len, sizeof(T));
            len = other.len;
            Kavo::pod_vec_copy(&other, this, sizeof(T));
        }
    }
    PodVec(PodVec&& other) noexcept : len(other.len), capacity(other.capacity), data(other.data) {
        other.len = 0;
        other.capacity = 0;
        other.data = nullptr;
    }
    PodVec& operator=(const PodVec& other) {
        if (this != &other) {
            PodVec copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    PodVec& operator=(PodVec&& other) noexcept {
        if (this != &other) {
            Kavo::pod_vec_free(this);
            len = other.len;
            capacity = other.capacity;
            data = other.data;
            other.len = 0;
            other.capacity = 0;
            other.data = nullptr;
        }
        return *this;
    }
    ~PodVec() { Kavo::pod_vec_free(this); }

    void push(const T& value) {
        // A copy first: value may live in this buffer, which the grow moves.
        const T copy = value;
        if (capacity < len + 1) {
            Kavo::pod_vec_grow(this, 1, sizeof(T));
        }
        data[len] = copy;
        len += 1;
    }
    // Appends count elements (grows only when short).
    void append(const T* values, i32 count) {
        if (count <= 0) {
            return;
        }
        if (capacity < len + count) {
            // values may point into this buffer, which the grow moves.
            const bool inside = data != nullptr && values >= data && values < data + len;
            const std::ptrdiff_t offset = inside ? values - data : 0;
            Kavo::pod_vec_grow(this, count, sizeof(T));
            if (inside) {
                values = data + offset;
            }
        }
        std::memcpy(data + len, values, sizeof(T) * static_cast<std::size_t>(count));
        len += count;
    }
    void clear() { len = 0; }

    T& operator[](i32 i) {
        KAVO_ASSERT(i >= 0 && i < len);
        return data[i];
    }
    const T& operator[](i32 i) const {
        KAVO_ASSERT(i >= 0 && i < len);
        return data[i];
    }
    T* begin() { return data; }
    T* end() { return data + len; }
    const T* begin() const { return data; }
    const T* end() const { return data + len; }
    i32 size() const { return len; }
    bool empty() const { return len == 0; }
};

// The untyped functions see every PodVec<T> through this layout.
struct PodVecRaw {
    i32 len;
    i32 capacity;
    void* data;
};
static_assert(sizeof(PodVecRaw) == sizeof(PodVec<u8>));
