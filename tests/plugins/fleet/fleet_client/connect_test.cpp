// Resolving, binding and connecting: bind candidates taken in turn, the
// 2000 ms connect time-out against a listener whose backlog is full, and
// the server address forms.
#include "fake_fleet_server.h"
#include "fleet_client/connection.h"
#include "fleet_client/session.h"
#include "net/relay/loopback_port.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/detached.hpp>

#include <gtest/gtest.h>

namespace fleet_client_test {
namespace {

using asio::ip::tcp;

// Runs connect_to_server on `io` into `out` (the result has no default value).
void spawn_connect(asio::io_context& io, std::string address, std::vector<fleet_client::BindCandidate> binds,
                   fleet_client::ConnectionTimings timings, std::optional<fleet_client::Connected>* out) {
    asio::co_spawn(
        io,
        [=]() -> asio::awaitable<void> {
            auto connected = co_await fleet_client::connect_to_server(address, binds, timings);
            out->emplace(std::move(connected));
        },
        asio::detached);
}

std::vector<fleet_client::BindCandidate> candidates(std::initializer_list<const char*> ips) {
    std::vector<fleet_client::BindCandidate> out;
    for (const char* ip : ips)
        out.push_back({asio::ip::make_address(ip), "eth0"});
    return out;
}

std::vector<std::string> bind_lines(LogCollector& logs) {
    std::vector<std::string> out;
    for (const auto& l : logs.lines.snapshot())
        if (l.text.rfind("Connecting on bind_ip: ", 0) == 0)
            out.push_back(l.text.substr(23, l.text.find(' ', 23) - 23));
    return out;
}

TEST(ConnectToServer, TakesTheBindCandidatesInTurnStartingWithTheSecond) {
    LogCollector logs;
    // A port nothing listens on: every try is refused at once.
    asio::io_context io;
    const int port = net::relay::free_loopback_port(SOCK_STREAM);
    fleet_client::ConnectionTimings timings;
    timings.lookup_retry = 20ms;
    std::optional<fleet_client::Connected> connected;
    spawn_connect(io, "127.0.0.1:" + std::to_string(port), candidates({"127.0.0.1", "127.0.0.2", "127.0.0.3", "::1"}),
                  timings, &connected);
    std::thread runner([&] { io.run(); });
    EXPECT_TRUE(logs.wait_for("Connecting on bind_ip: ", 5));
    io.stop();
    runner.join();
    const auto binds = bind_lines(logs);
    ASSERT_GE(binds.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(binds.begin(), binds.begin() + 5),
              (std::vector<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.1", "127.0.0.2", "127.0.0.3"}));
    EXPECT_TRUE(logs.count("and bind_device: None") >= 5);
    EXPECT_GE(logs.count("All 1 resolved addresses for 127.0.0.1:" + std::to_string(port) +
                         " failed. Retrying DNS lookup..."),
              4u);
}

TEST(ConnectToServer, ConnectsFromTheUnspecifiedAddressWithoutACandidateOfTheFamily) {
    LogCollector logs;
    asio::io_context io;
    tcp::acceptor listener(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::optional<fleet_client::Connected> connected;
    spawn_connect(io, "127.0.0.1:" + std::to_string(listener.local_endpoint().port()), candidates({"::1"}), {},
                  &connected);
    io.run();
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->bind_ip.to_string(), "0.0.0.0");
    EXPECT_EQ(connected->address.port(), listener.local_endpoint().port());
}

TEST(ConnectToServer, AListenerWithAFullBacklogTimesOutAfter2000Ms) {
    LogCollector logs;
    // A listener that never accepts, its queue filled by earlier connections.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);
    std::vector<int> fill;
    for (int i = 0; i < 4; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address); // in progress or queued
        fill.push_back(s);
    }
    asio::io_context io;
    const auto start = std::chrono::steady_clock::now();
    std::optional<fleet_client::Connected> connected;
    spawn_connect(io, "127.0.0.1:" + std::to_string(port), {}, {}, &connected);
    std::thread runner([&] { io.run(); });
    const bool timed_out = logs.wait_for("Connection timeout after 2000ms to server 127.0.0.1:" + std::to_string(port) +
                                             " using bind_ip 0.0.0.0 and bind_device None. Trying next address...",
                                         1, 6s);
    const auto took = std::chrono::steady_clock::now() - start;
    io.stop();
    runner.join();
    ::close(fd);
    for (const int s : fill)
        ::close(s);
    EXPECT_TRUE(timed_out);
    EXPECT_GE(took, 1900ms);
}

// A time-out of 0 ms has the timer's handler ready in the same turn as the
// connect's own completion, so it is still queued when the attempt moves on:
// the next attempt, its socket in the same place, must not be closed by it.
// Each round lists a refused address first and a listening one second; the
// only failures are refusals of the first, and every round connects.
TEST(ConnectToServer, AnAttemptsTimerLeavesTheNextAttemptsSocketAlone) {
    LogCollector logs;
    asio::io_context listener_io;
    tcp::acceptor listener(listener_io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const tcp::endpoint listening = listener.local_endpoint();
    // Bound and never listening: refused, and no other program can take the port meanwhile.
    tcp::socket holder(listener_io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const tcp::endpoint refused = holder.local_endpoint();
    fleet_client::ConnectionTimings timings;
    timings.connect_timeout = 0ms;
    timings.lookup_retry = 1ms;
    timings.lookup = [&](const std::string&, const std::string&) { return std::vector<tcp::endpoint>{refused, listening}; };
    for (int round = 0; round < 20; ++round) {
        asio::io_context io;
        std::optional<fleet_client::Connected> connected;
        spawn_connect(io, "fleet.test:1", {}, timings, &connected);
        // A round that timed out on the listening address too tries again;
        // the bound is only for a client that never connects.
        io.run_for(kEventLimit);
        ASSERT_TRUE(connected) << "round " << round;
        EXPECT_TRUE(connected->socket.is_open()) << "round " << round;
        EXPECT_EQ(connected->address, listening);
        tcp::socket accepted(listener_io);
        listener.accept(accepted);
    }
    for (const auto& line : logs.lines.snapshot()) {
        if (line.text.rfind("Connection failed to server ", 0) == 0)
            EXPECT_EQ(line.text.find("Connection failed to server " + fleet_client::endpoint_text(refused) + " "), 0u)
                << line.text;
    }
}

TEST(ConnectToServer, AddressTextsSplitIntoHostAndPort) {
    const struct {
        const char* text;
        bool ok;
        const char* host;
        const char* port;
    } cases[] = {
        {"fleet.example:32000", true, "fleet.example", "32000"},
        {"10.0.0.1:32000", true, "10.0.0.1", "32000"},
        {"[::1]:32000", true, "::1", "32000"},
        {"::1:32000", false, "", ""},
        {"fleet.example", false, "", ""},
        {"fleet.example:", false, "", ""},
    };
    for (const auto& c : cases) {
        std::string host, port;
        EXPECT_EQ(fleet_client::split_host_port(c.text, host, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
}

} // namespace
} // namespace fleet_client_test
