#pragma once
// Kavo::PodRingbuf: fixed-capacity ring of plain values (frame-time graphs,
// statistics, bandwidth histories). Pushing onto a full ring drops the element
// at the other end. Element i (0 = oldest) lives in slot (head + i) % capacity.
// Misuse (empty pops, indices out of range) aborts. Not synchronised.

#include <cstring>
#include <type_traits>

#include "utils/kavo_assert.h"
#include "utils/types.h"

namespace Kavo {

// The untyped part, shared by every element type.
struct PodRingbufRaw {
    i32 len;
    i32 capacity;
    i32 head;
    void* data;
};
void pod_ringbuf_init(void* ring, i32 capacity, i32 elementSize, bool zeroFill);
void pod_ringbuf_free(void* ring);

template <typename T> struct PodRingbuf {
    static_assert(std::is_trivially_copyable_v<T>, "PodRingbuf holds plain values only");

    i32 len = 0;
    i32 capacity = 0;
    i32 head = 0;
    T* data = nullptr;

    PodRingbuf() = default;
    explicit PodRingbuf(i32 slots) { pod_ringbuf_init(this, slots, sizeof(T), true); }
    // A full ring with every slot set to value.
    PodRingbuf(i32 slots, const T& value) {
        pod_ringbuf_init(this, slots, sizeof(T), false);
        for (i32 i = 0; i < capacity; ++i) {
            data[i] = value;
        }
        len = capacity;
    }
    PodRingbuf(const PodRingbuf& other) {
        pod_ringbuf_init(this, other.capacity, sizeof(T), false);
        if (other.capacity > 0) {
            std::memcpy(data, other.data, sizeof(T) * static_cast<std::size_t>(other.capacity));
        }
        len = other.len;
        head = other.head;
    }
    PodRingbuf(PodRingbuf&& other) noexcept
        : len(other.len), capacity(other.capacity), head(other.head), data(other.data) {
        other.len = other.capacity = other.head = 0;
        other.data = nullptr;
    }
    PodRingbuf& operator=(const PodRingbuf& other) {
        if (this != &other) {
            PodRingbuf copy(other);
            *this = static_cast<PodRingbuf&&>(copy);
        }
        return *this;
    }
    PodRingbuf& operator=(PodRingbuf&& other) noexcept {
        if (this != &other) {
            pod_ringbuf_free(this);
            len = other.len;
            capacity = other.capacity;
            head = other.head;
            data = other.data;
            other.len = other.capacity = other.head = 0;
            other.data = nullptr;
        }
        return *this;
    }
    ~PodRingbuf() { pod_ringbuf_free(this); }

    void pushBack(const T& value) {
        KAVO_ASSERT(capacity > 0);
        data[(head + len) % capacity] = value;
        if (len == capacity) {
            head = (head + 1) % capacity;
        } else {
            len += 1;
        }
    }
    void pushFront(const T& value) {
        KAVO_ASSERT(capacity > 0);
        head = head == 0 ? capacity - 1 : head - 1;
        data[head] = value;
        if (len < capacity) {
            len += 1;
        }
    }
    T popFront() {
        KAVO_ASSERT(len > 0);
        const T value = data[head];
        head = (head + 1) % capacity;
        len -= 1;
        return value;
    }
    T popBack() {
        KAVO_ASSERT(len > 0);
        const T value = data[(head + len - 1) % capacity];
        len -= 1;
        return value;
    }
    T& front() {
        KAVO_ASSERT(len > 0);
        return data[head];
    }
    T& back() {
        KAVO_ASSERT(len > 0);
        return data[(head + len - 1) % capacity];
    }
    // Element i counted from the oldest.
    T& at(i32 i) {
        KAVO_ASSERT(i >= 0 && i < len);
        return data[(head + i) % capacity];
    }
    const T& at(i32 i) const {
        KAVO_ASSERT(i >= 0 && i < len);
        return data[(head + i) % capacity];
    }
    T& operator[](i32 i) { return at(i); }
    const T& operator[](i32 i) const { return at(i); }

    void clear() {
        len = 0;
        head = 0;
    }
    i32 size() const { return len; }
    i32 getCapacity() const { return capacity; }
    bool full() const { return len == capacity; }
    bool empty() const { return len == 0; }
    i32 sizeInBytes() const { return len * static_cast<i32>(sizeof(T)); }
};

static_assert(sizeof(PodRingbufRaw) == sizeof(PodRingbuf<u8>));

} // namespace Kavo
