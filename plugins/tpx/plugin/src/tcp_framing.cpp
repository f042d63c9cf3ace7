/*
 * Moves whole messages over a TCP socket as a length prefix followed by the payload, and sets up
 * the listening and accepting side. A reader loops until it has a message that fits the size
 * limit, passing over larger ones, and every bounded read goes through one helper that races the
 * socket against a timer. Failures come back as values: the socket calls redirect their errors
 * into an error code. After a read error or time-out the position in the stream is unknown, so the
 * connection can't be used for further messages.
 */
#include "tcp_framing.h"

#include "log.h"

#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <array>
#include <cstdio>

namespace tpx {

using asio::awaitable;
using asio::use_awaitable;
using namespace asio::experimental::awaitable_operators;

namespace {

// Reads exactly `buffer` bytes; false with `timed_out` when the limit passed first.
awaitable<std::error_code> read_exact(asio::ip::tcp::socket& socket, asio::mutable_buffer buffer,
                                      std::optional<std::chrono::nanoseconds> timeout, bool& timed_out) {
    // Both operations redirect their errors, so a failed read still counts as finished. If it
    // threw instead, the || operator would keep waiting for the timer to succeed. The operator
    // cancels the loser and waits for it to end, so nothing writes to the buffer after the return.
    std::error_code ec;
    timed_out = false;
    if (!timeout) {
        co_await asio::async_read(socket, buffer, asio::redirect_error(use_awaitable, ec));
        co_return ec;
    }
    asio::steady_timer timer(socket.get_executor(), *timeout);
    std::error_code timer_ec;
    const auto done = co_await (asio::async_read(socket, buffer, asio::redirect_error(use_awaitable, ec)) ||
                                timer.async_wait(asio::redirect_error(use_awaitable, timer_ec)));
    // Index 1 is the timer. Part of the buffer may already be filled by then, and those bytes are
    // gone from the stream.
    if (done.index() == 1) {
        timed_out = true;
        co_return std::error_code(asio::error::timed_out);
    }
    co_return ec;
}

TcpRead io_error(std::error_code ec) { return TcpRead{{}, TcpReadError{TcpReadError::Kind::Io, ec, {}}}; }
TcpRead timeout_error(std::string text) {
    return TcpRead{{}, TcpReadError{TcpReadError::Kind::Timeout, std::error_code(asio::error::timed_out), std::move(text)}};
}

} // namespace

// Takes a numeric address only, as make_address does no name lookup. Each step runs only if the
// one before it succeeded, so the first error is the one returned.
std::error_code open_listener(asio::ip::tcp::acceptor& acceptor, const std::string& address, std::uint16_t port) {
    std::error_code ec;
    const auto ip = asio::ip::make_address(address, ec);
    if (ec)
        return ec;
    const asio::ip::tcp::endpoint endpoint(ip, port);
    acceptor.open(endpoint.protocol(), ec);
    // Has to come before bind, where the option takes effect.
    if (!ec)
        acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    return ec;
}

awaitable<asio::ip::tcp::socket> accept_with_retry(asio::ip::tcp::acceptor& acceptor,
                                                   std::chrono::nanoseconds retry_pause, const char* log_tag,
                                                   const char* what) {
    // Lives for one call, which ends at the first success, so a run of failures gives a single log
    // line.
    bool failing = false;
    for (;;) {
        asio::ip::tcp::socket socket(acceptor.get_executor());
        std::error_code ec;
        co_await acceptor.async_accept(socket, asio::redirect_error(use_awaitable, ec));
        if (!ec) {
            // Prefix and payload are sent as separate writes; without this the small second one
            // could be held back until the first is acknowledged.
            socket.set_option(asio::ip::tcp::no_delay(true), ec); // a failure is ignored
            co_return socket;
        }
        if (!failing)
            log(Level::error, log_tag, std::string(what) + " accept failed: " + ec.message());
        failing = true;
        asio::steady_timer pause(acceptor.get_executor(), retry_pause);
        co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
    }
}

// Whole seconds print as an integer; otherwise 500000000 ns becomes 0.5 and gives "0.5s".
std::string limit_text(std::chrono::nanoseconds limit) {
    const auto ns = limit.count();
    if (ns % 1000000000 == 0)
        return std::to_string(ns / 1000000000) + "s";
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.9g", static_cast<double>(ns) / 1e9);
    return std::string(buf) + "s";
}

awaitable<TcpRead> read_tcp_message(asio::ip::tcp::socket& socket, std::optional<std::chrono::nanoseconds> timeout,
                                    const char* log_tag) {
    for (;;) {
        std::array<std::uint8_t, 4> prefix{};
        bool timed_out = false;
        std::error_code ec = co_await read_exact(socket, asio::buffer(prefix), timeout, timed_out);
        if (timed_out)
            co_return timeout_error("TPX: TCP read timeout, no data in " + limit_text(*timeout));
        if (ec)
            co_return io_error(ec);
        // Lowest byte first: 00 40 00 00 is 16384 and is accepted, 01 40 00 00 is 16385 and is
        // skipped. The casts come before the shifts so that a high top byte isn't shifted into the
        // sign bit of an int.
        const std::uint32_t length = static_cast<std::uint32_t>(prefix[0]) | static_cast<std::uint32_t>(prefix[1]) << 8 |
                                     static_cast<std::uint32_t>(prefix[2]) << 16 |
                                     static_cast<std::uint32_t>(prefix[3]) << 24;
        if (length > TCP_MESSAGE_MAX_SIZE) {
            log(Level::warning, log_tag,
                "TPX TCP message size " + std::to_string(length) + " exceeds maximum " +
                    std::to_string(TCP_MESSAGE_MAX_SIZE) + ", skipping");
            std::array<std::uint8_t, TCP_DRAIN_CHUNK_SIZE> scratch{};
            // The oversize payload must be consumed to its last byte, or the next prefix would be
            // read from the middle of it. A length of 20000 takes four chunks of 4096 and one of
            // 3616.
            std::uint64_t remaining = length;
            while (remaining > 0) {
                const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, scratch.size()));
                ec = co_await read_exact(socket, asio::buffer(scratch.data(), chunk), timeout, timed_out);
                if (timed_out)
                    co_return timeout_error("TPX: TCP read timeout after " + limit_text(*timeout) + " while " +
                                            std::to_string(remaining) + " bytes remaining of message.");
                if (ec)
                    co_return io_error(ec);
                remaining -= chunk;
            }
            // Back to the next prefix; the caller sees only a longer wait, not an error.
            continue;
        }
        TcpRead out;
        out.payload.resize(length);
        // A zero length is a valid message: it returns an empty payload with no error, so callers
        // must test the error and not the payload to detect a closed link.
        if (length > 0) {
            ec = co_await read_exact(socket, asio::buffer(out.payload), timeout, timed_out);
            if (timed_out)
                co_return timeout_error("TPX: TCP read after " + limit_text(*timeout) + " while reading message");
            if (ec)
                co_return io_error(ec);
        }
        co_return out;
    }
}

// The socket and payload are held by reference across the awaits, so both must outlive the call.
// Only one write may be in progress per socket, since a second could put its bytes between this
// prefix and its payload.
awaitable<std::error_code> write_tcp_message(asio::ip::tcp::socket& socket, const std::string& payload,
                                             const char* log_tag, bool& warned) {
    if (payload.size() > TCP_MESSAGE_MAX_SIZE && !warned) {
        warned = true;
        log(Level::warning, log_tag,
            "TPX TCP message of " + std::to_string(payload.size()) + " bytes exceeds the maximum " +
                std::to_string(TCP_MESSAGE_MAX_SIZE) + " that readers accept; it is sent whole");
    }
    // The same byte order as the reader: 16385 goes out as 01 40 00 00.
    const auto length = static_cast<std::uint32_t>(payload.size());
    const std::array<std::uint8_t, 4> prefix = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                                static_cast<std::uint8_t>(length >> 16),
                                                static_cast<std::uint8_t>(length >> 24)};
    std::error_code ec;
    co_await asio::async_write(socket, asio::buffer(prefix), asio::redirect_error(use_awaitable, ec));
    if (ec)
        co_return ec;
    co_await asio::async_write(socket, asio::buffer(payload), asio::redirect_error(use_awaitable, ec));
    co_return ec;
}

} // namespace tpx
