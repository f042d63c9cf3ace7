#pragma once
// Kavo::Option: a result that may be absent, and the type of optional settings
// fields. Layout: a 32-bit tag (0 a value is present, 1 empty) followed by the
// value; an empty option still holds a default-constructed value.

#include <utility>

#include "utils/types.h"

namespace Kavo {

template <typename T> struct Option {
    i32 tag = 1;
    T value{};

    Option() = default;
    Option(T v) : tag(0), value(std::move(v)) {}

    static Option none() { return Option(); }

    bool has_value() const { return tag == 0; }
    explicit operator bool() const { return has_value(); }

    T& operator*() { return value; }
    const T& operator*() const { return value; }
    T* operator->() { return &value; }
    const T* operator->() const { return &value; }

    T& emplace(T v) {
        value = std::move(v);
        tag = 0;
        return value;
    }
    void reset() {
        tag = 1;
        value = T{};
    }
    T take_or(T fallback) { return has_value() ? std::move(value) : std::move(fallback); }

    // Two options are equal when both are empty, or both hold equal values.
    friend bool operator==(const Option& a, const Option& b) {
        if (a.has_value() != b.has_value()) {
            return false;
        }
        return !a.has_value() || a.value == b.value;
    }
};

template <typename T> Option<T> some(T v) { return Option<T>(std::move(v)); }

} // namespace Kavo
