// Fuzzes the length-prefixed TCP reader: the bytes arrive on a real socket
// (one end of a socket pair, the whole input written first) and are read as frames until the stream ends;
// every frame returned is within the size limit.
#include "log.h"
#include "tcp_framing.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {

asio::awaitable<void> read_all(asio::ip::tcp::socket& socket) {
    for (;;) {
        tpx::TcpRead read = co_await tpx::read_tcp_message(socket, std::nullopt, "fuzz");
        if (read.error)
            co_return;
        if (read.payload.size() > tpx::TCP_MESSAGE_MAX_SIZE)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    // The whole input fits the pair's buffer: written before the reads.
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fds[1], data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fds[1], SHUT_WR);
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.assign(asio::ip::tcp::v4(), fds[0]);
    asio::co_spawn(io, read_all(socket), asio::detached);
    io.run();
    ::close(fds[1]);
    return 0;
}
