#pragma once
// Result<T, E>: a value or an error, for the network side's fallible steps.

#include <utility>
#include <variant>

namespace net {

template <typename E> struct Err { E error; };
template <typename E> Err<std::decay_t<E>> err(E&& error) {
    return {std::forward<E>(error)};
}

template <typename T, typename E> class Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <typename F> Result(Err<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T& operator*() { return value(); }
    T* operator->() { return &value(); }
    const E& error() const { return std::get<1>(v_); }
    E& error() { return std::get<1>(v_); }

private:
    std::variant<T, E> v_;
};

// A result without a value.
struct Unit {};

} // namespace net
