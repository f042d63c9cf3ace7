// Length-prefixed messages on real loopback sockets: the size limit and its
// skipping, frames arriving a byte at a time, the vehicle link's three
// time-outs and the operator link's none, and the writer.
#include "log.h"
#include "tcp_framing.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

namespace tpx {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

// Drives the framing coroutines over a real loopback connection: tests write raw bytes through a
// blocking POSIX socket, and the asio side reads frames made of a four-byte little-endian length
// and the payload. In the fixture nothing on the asio side advances until the test thread runs the
// io_context, through poll or run_for. A started read leaves its outcome in result_, which poll
// watches and read hands back. Warnings reach the tests through the log observer. The accept test
// stands apart, with its own context and observer.
std::string frame(const std::string& payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    return std::string{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 24)} +
           payload;
}

class TcpFraming : public ::testing::Test {
protected:
    void SetUp() override {
        // The observer captures this, so TearDown has to remove it before the fixture is
        // destroyed. The lock allows for log lines arriving on another thread.
        set_log_observer([this](Level level, const std::string& tag, const std::string& message) {
            std::lock_guard<std::mutex> lock(log_mutex_);
            if (level == Level::warning)
                warnings_.push_back(tag + ": " + message);
        });
        // Port 0 lets the system pick a free port, read back below through local_endpoint.
        tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        client_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(acceptor.local_endpoint().port());
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes the handshake for a listening socket before accept is called, so
        // one thread can connect here and accept afterwards.
        ASSERT_EQ(::connect(client_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        // Without this option small writes could be held back and merged, and the byte-at-a-time
        // test depends on each one leaving at once.
        int one = 1;
        ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        acceptor.accept(server_);
    }
    void TearDown() override {
        set_log_observer(nullptr);
        if (client_ >= 0)
            ::close(client_);
    }

    // Loops because one call may take only part of the bytes. Nothing reads meanwhile on this
    // thread, so whatever a test sends before reading has to fit in the socket buffers.
    // MSG_NOSIGNAL turns a closed peer into a failed assertion instead of a signal that ends the
    // process.
    void send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(client_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            sent += static_cast<std::size_t>(n);
        }
    }

    // Starts one read; `poll(d)` runs the runtime for up to d.
    void start_read(std::optional<std::chrono::nanoseconds> timeout) {
        // Clears the previous outcome, which poll would otherwise report at once as the new one.
        // Only one read may be pending, since reads share server_ and result_.
        result_.reset();
        asio::co_spawn(
            io_, [this, timeout]() -> asio::awaitable<void> { result_ = co_await read_tcp_message(server_, timeout, "test::tcp"); },
            asio::detached);
    }
    bool poll(std::chrono::milliseconds d) {
        const auto until = std::chrono::steady_clock::now() + d;
        while (!result_ && std::chrono::steady_clock::now() < until) {
            // A context that ran out of work stays stopped, and run_for would return immediately
            // without this restart. Time is checked only between slices, so poll(2ms) can last
            // about 5 ms.
            io_.restart();
            io_.run_for(5ms);
        }
        return result_.has_value();
    }
    TcpRead read(std::optional<std::chrono::nanoseconds> timeout = std::nullopt) {
        start_read(timeout);
        EXPECT_TRUE(poll(5000ms));
        // After a failed wait there is no result, so a default TcpRead is returned rather than an
        // empty optional being dereferenced.
        return result_.value_or(TcpRead{});
    }
    std::vector<std::string> warnings() {
        std::lock_guard<std::mutex> lock(log_mutex_);
        return warnings_;
    }

    // Declared before server_ so that the socket is destroyed first, while its context still
    // exists.
    asio::io_context io_;
    tcp::socket server_{io_};
    int client_ = -1;
    std::optional<TcpRead> result_;
    std::mutex log_mutex_;
    std::vector<std::string> warnings_;
};

TEST_F(TcpFraming, LargestFrameIsReadAndOneByteMoreIsSkipped) {
    const std::string largest(16384, 'a');
    const std::string over(16385, 'b');
    // All three frames are queued before the first read, so the second read must pass over the
    // oversize one and return the third by itself.
    send(frame(largest) + frame(over) + frame("{\"next\":1}"));
    TcpRead first = read();
    ASSERT_FALSE(first.error);
    EXPECT_EQ(first.payload.size(), 16384u);
    TcpRead second = read();
    ASSERT_FALSE(second.error);
    EXPECT_EQ(std::string(second.payload.begin(), second.payload.end()), "{\"next\":1}");
    EXPECT_EQ(warnings(), std::vector<std::string>{"test::tcp: TPX TCP message size 16385 exceeds maximum 16384, skipping"});
}

TEST_F(TcpFraming, BigEndianPrefixIsSkippedAsItsLittleEndianLength) {
    // 256 written big-endian reads as 65536: that many bytes are consumed.
    send(std::string{0, 0, 1, 0} + std::string(65536, 'x') + frame("after"));
    // One call consumes the prefix, all 65536 bytes and the next frame; stopping short would take
    // some of the x bytes for a length.
    TcpRead r = read();
    ASSERT_FALSE(r.error);
    EXPECT_EQ(std::string(r.payload.begin(), r.payload.end()), "after");
    EXPECT_EQ(warnings(), std::vector<std::string>{"test::tcp: TPX TCP message size 65536 exceeds maximum 16384, skipping"});
}

TEST_F(TcpFraming, FrameArrivingByteAtATimeIsAssembled) {
    const std::string bytes = frame("{\"ack_time\":1}");
    start_read(std::nullopt);
    // The same read stays pending throughout. The frame has 4 + 14 = 18 bytes, and after each of
    // the first 17 it must still be incomplete.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        send(bytes.substr(i, 1));
        EXPECT_FALSE(poll(2ms)) << "complete after " << i + 1 << " bytes";
    }
    send(bytes.substr(bytes.size() - 1));
    ASSERT_TRUE(poll(5000ms));
    ASSERT_FALSE(result_->error);
    EXPECT_EQ(std::string(result_->payload.begin(), result_->payload.end()), "{\"ack_time\":1}");
}

TEST_F(TcpFraming, EmptyPayloadAndEndOfStream) {
    // The last two bytes are half a prefix, left for the third read to find.
    send(frame("") + frame("ab") + std::string{5, 0});
    EXPECT_TRUE(read().payload.empty());
    EXPECT_EQ(read().payload.size(), 2u);
    ::shutdown(client_, SHUT_WR); // inside a prefix
    TcpRead r = read();
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->kind, TcpReadError::Kind::Io);
    EXPECT_EQ(r.error->io, asio::error::eof);
}

TEST_F(TcpFraming, CloseBetweenFramesIsEndOfStream) {
    send(frame("x"));
    EXPECT_FALSE(read().error);
    ::shutdown(client_, SHUT_WR);
    // The end of the stream is already there, so it must be reported instead of the 100 ms
    // time-out.
    TcpRead r = read(100ms);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->io, asio::error::eof);
}

TEST_F(TcpFraming, VehicleLinkTimeOutTexts) {
    // Nothing at all.
    TcpRead silent = read(50ms);
    ASSERT_TRUE(silent.error);
    EXPECT_EQ(silent.error->kind, TcpReadError::Kind::Timeout);
    EXPECT_EQ(silent.error->text, "TPX: TCP read timeout, no data in 0.05s");
    // A prefix of 100 and 50 bytes of payload.
    send(std::string{100, 0, 0, 0} + std::string(50, 'p'));
    // The prefix has arrived, so the text speaks of reading a message, unlike the silent case
    // above.
    TcpRead partial = read(50ms);
    ASSERT_TRUE(partial.error);
    EXPECT_EQ(partial.error->text, "TPX: TCP read after 0.05s while reading message");
}

TEST_F(TcpFraming, VehicleLinkSkipChunkTimeOutCountsTheChunk) {
    // 20000 announced, 4096 sent: the first chunk is skipped, the second times out.
    send(std::string{0x20, 0x4E, 0, 0} + std::string(4096, 's'));
    TcpRead r = read(50ms);
    ASSERT_TRUE(r.error);
    // The bytes already skipped are subtracted: 20000 - 4096 = 15904.
    EXPECT_EQ(r.error->text, "TPX: TCP read timeout after 0.05s while 15904 bytes remaining of message.");
    // The oversize warning is logged even though the skip never finishes.
    EXPECT_EQ(warnings().size(), 1u);
    EXPECT_EQ(limit_text(std::chrono::seconds(2)), "2s");
}

TEST_F(TcpFraming, OperatorLinkWaitsThroughStalls) {
    start_read(std::nullopt);
    // The wait is three times the 50 ms limit used in the vehicle link tests, and the read must
    // remain pending.
    EXPECT_FALSE(poll(150ms)) << "no data: no time-out";
    send(std::string{10, 0, 0, 0} + "01234");
    EXPECT_FALSE(poll(150ms)) << "half a payload: no time-out";
    send("56789");
    ASSERT_TRUE(poll(5000ms));
    EXPECT_FALSE(result_->error);
    EXPECT_EQ(result_->payload.size(), 10u);
}

TEST_F(TcpFraming, WriterSendsOversizeWholeAndWarnsOncePerConnection) {
    // The caller owns this flag and passes it to both writes, so the second finds it already set
    // and stays quiet.
    bool warned = false;
    std::error_code first, second;
    const std::string big(20000, 'w');
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
            first = co_await write_tcp_message(server_, big, "test::tcp", warned);
            second = co_await write_tcp_message(server_, big, "test::tcp", warned);
        },
        asio::detached);
    std::string received;
    // The main thread is busy running the context, so another one drains the client side;
    // otherwise the writes could stall on full buffers. Each message takes 4 + 20000 bytes.
    std::thread reader([&] {
        char buf[65536];
        while (received.size() < 2 * 20004) {
            const ssize_t n = ::recv(client_, buf, sizeof(buf), 0);
            if (n <= 0)
                break;
            received.append(buf, static_cast<std::size_t>(n));
        }
    });
    // Returns as soon as both writes are done and no work is left; 2 s is only the upper bound.
    io_.run_for(2s);
    // The reader appends to `received` without a lock, so the string may be looked at only after
    // the join.
    reader.join();
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    ASSERT_EQ(received.size(), 2u * 20004);
    EXPECT_EQ(received.substr(0, 4), (std::string{0x20, 0x4E, 0, 0}));
    EXPECT_EQ(warnings().size(), 1u);
}

// A lasting accept error (here a listening socket shut for reading, which
// fails every accept at once) is logged once and retried after the pause,
// not in a loop that spins a core.
TEST(TcpAccept, LastingFailureIsLoggedOnceAndRetriedAfterThePause) {
    std::mutex mutex;
    std::vector<std::string> errors;
    set_log_observer([&](Level level, const std::string& tag, const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex);
        if (level == Level::error)
            errors.push_back(tag + ": " + message);
    });
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    ASSERT_EQ(::shutdown(acceptor.native_handle(), SHUT_RD), 0);
    bool accepted = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await accept_with_retry(acceptor, 20ms, "test::tcp", "Test TCP server");
            accepted = true;
        },
        asio::detached);
    // Ten pauses' worth: about ten attempts of a few handlers each; a retry
    // without the pause runs hundreds of thousands.
    const std::size_t handlers = io.run_for(200ms);
    // The observer refers to this test's locals and must not stay installed beyond them.
    set_log_observer(nullptr);
    EXPECT_FALSE(accepted);
    EXPECT_GE(handlers, 2u) << "retried";
    EXPECT_LT(handlers, 200u);
    // Several attempts fail within the window, yet only the first may leave a line.
    ASSERT_EQ(errors.size(), 1u);
    // rfind from position 0 tests for a prefix; the system's error text follows it and is not
    // fixed here.
    EXPECT_EQ(errors[0].rfind("test::tcp: Test TCP server accept failed: ", 0), 0u) << errors[0];
}

} // namespace
} // namespace tpx
