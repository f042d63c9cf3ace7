#pragma once
// Length-prefixed messages on the control link's TCP links: a 4-byte
// little-endian payload length, then the JSON text of one record. Payloads
// over 16384 bytes are skipped in 4096-byte chunks (with a warning); the
// vehicle link limits each prefix, payload and skip chunk to
// TimeLimits::tcp_read, the operator link waits for ever.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tpx {

inline constexpr std::uint32_t TCP_MESSAGE_MAX_SIZE = 16384;
inline constexpr std::size_t TCP_DRAIN_CHUNK_SIZE = 4096;

struct TcpReadError {
    enum class Kind { Io, Timeout };
    Kind kind = Kind::Io;
    std::error_code io;  // Io: end of stream shows as asio::error::eof
    std::string text;    // Timeout: the text naming the limit
};

struct TcpRead {
    std::vector<std::uint8_t> payload;
    std::optional<TcpReadError> error;
};

// A listener on "address:port" (reuse-address set); the error otherwise.
std::error_code open_listener(asio::ip::tcp::acceptor& acceptor, const std::string& address, std::uint16_t port);

// Accepts one connection; a failure is logged once on `log_tag` ("<what>
// accept failed: ...") until an accept succeeds again, and retried after
// `retry_pause`, so a lasting failure (no file descriptors) never spins.
asio::awaitable<asio::ip::tcp::socket> accept_with_retry(asio::ip::tcp::acceptor& acceptor,
                                                         std::chrono::nanoseconds retry_pause, const char* log_tag,
                                                         const char* what);

// Seconds as the time-out texts show them: "2s", "0.05s".
std::string limit_text(std::chrono::nanoseconds limit);

// The next payload of at most 16384 bytes. `log_tag` names the link in the
// oversize warning.
asio::awaitable<TcpRead> read_tcp_message(asio::ip::tcp::socket& socket, std::optional<std::chrono::nanoseconds> timeout,
                                          const char* log_tag);

// Writes one frame (prefix and payload). A payload over 16384 bytes is sent
// whole; the first of a connection logs a warning (`warned` is the
// connection's flag), since readers skip it.
asio::awaitable<std::error_code> write_tcp_message(asio::ip::tcp::socket& socket, const std::string& payload,
                                                   const char* log_tag, bool& warned);

} // namespace tpx
