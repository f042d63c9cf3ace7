#pragma once
// The session's asynchronous runtime: one single-threaded asio io_context per
// P2P session; every step is a coroutine on it. Helpers to wait, to race a
// deadline, and to use a link socket (a duplicate of its descriptor) for
// asynchronous I/O.

// Clang 14 runs C++20 coroutines but does not announce them the way asio
// checks for; tell asio (the sanitizer build uses clang).
#if defined(__clang__) && !defined(ASIO_HAS_CO_AWAIT)
#define ASIO_HAS_CO_AWAIT 1
#define ASIO_HAS_STD_COROUTINE 1
#endif
// The parts of asio the sessions use, not <asio.hpp>: the whole library is a
// third more to parse for every unit that includes this header.
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/buffer.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/ip/unicast.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <memory>
#include <optional>

#include "net/link/socket_address.h"
#include "net/link/udp_socket.h"

namespace net::link::p2p {

using asio::awaitable;
using asio::use_awaitable;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;
using namespace asio::experimental::awaitable_operators;
using asio::experimental::as_tuple;

inline awaitable<void> sleep_for(Clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(duration);
    co_await timer.async_wait(use_awaitable);
}

inline asio::ip::udp::endpoint to_endpoint(const SocketAddress& address) {
    asio::ip::udp::endpoint endpoint;
    std::memcpy(endpoint.data(), address.raw(), address.raw_length());
    endpoint.resize(address.raw_length());
    return endpoint;
}

inline SocketAddress from_endpoint(const asio::ip::udp::endpoint& endpoint) {
    return SocketAddress::from_sockaddr(endpoint.data(), static_cast<socklen_t>(endpoint.size()))
        .value_or(SocketAddress{});
}

// A duplicate of the socket's descriptor registered with the runtime; nothing
// when duplication or registration fails (errno-style code in *error).
inline std::optional<asio::ip::udp::socket> register_duplicate(asio::any_io_executor executor, const UdpSocket& socket,
                                                               int* error = nullptr) {
    const int fd = socket.duplicate();
    if (fd < 0) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    asio::ip::udp::socket registered(executor);
    asio::error_code ec;
    registered.assign(socket.is_ipv6() ? asio::ip::udp::v6() : asio::ip::udp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        if (error)
            *error = ec.value();
        return std::nullopt;
    }
    return registered;
}

} // namespace net::link::p2p
