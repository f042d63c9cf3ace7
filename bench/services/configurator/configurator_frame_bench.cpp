// Latency of one encoded frame from the streamer to the operator: the
// configurator server and client over mutual TLS on loopback, beside the same
// length-prefixed frames over a plain TCP socket pair (the baseline). One
// frame in flight at a time: send, then wait until the receiver has it.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "services/configurator/configurator_client.h"
#include "utils/temp_folder.h"
#include "services/configurator/configurator_protocol.h"
#include "services/configurator/configurator_server.h"
#include "services/configurator/test_certificates.h"

using namespace Kavo;
using namespace std::chrono_literals;

namespace {

// Counts delivered frames; the sender waits for the count to move.
struct Delivery {
    // Guards frames, which is raised by the receiving side and read by the sending thread.
    std::mutex mutex;
    std::condition_variable changed;
    u64 frames = 0;
    // The count changes under the lock, so a waiter can't miss it between testing its condition
    // and going to sleep. The lock is released before notifying, so a woken waiter need not block
    // on it again.
    void deliver() {
        {
            std::lock_guard lock(mutex);
            ++frames;
        }
        changed.notify_all();
    }
    // Takes a running total, not a number of new frames, so a frame that arrived before the call
    // is still seen and returns at once. Gives false if the total is not reached within 10
    // seconds.
    bool waitFor(u64 count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return frames >= count; });
    }
};

// The user pointer must be the Delivery given at registration; the frame's bytes are ignored
// because only its arrival is timed.
void on_frame(const u8*, u32, u8, void* user) { static_cast<Delivery*>(user)->deliver(); }

void BM_FrameOverTls(benchmark::State& state) {
    const std::string folder = test::make_process_temp_folder("configurator_bench");
    test::TestAuthority authority(folder, "bench");
    const auto serverFiles = authority.issue("server", {"server", "kavo-configurator.test"});
    const auto clientFiles = authority.issue("client", {"client", ""});
    ConfiguratorServerHandle* server = configurator_server_create();
    configurator_server_set_tls_files(server, serverFiles);
    // Loopback only: no listener on other interfaces, no multicast beyond this host.
    configurator_server_set_listen_address(server, "127.0.0.1");
    configurator_server_set_mdns(server, "", false);
    configurator_server_start(server, 0);
    // The server was started on port 0, which lets the system pick a free port, so the real one
    // has to be asked for before the client can be given an address.
    const std::string address = "127.0.0.1:" + std::to_string(configurator_server_listening_port(server, 10000));
    ConfiguratorClientHandle* client = configurator_client_create();
    configurator_client_set_tls_files(client, clientFiles);
    Delivery delivery;
    configurator_client_add_frame_callback(client, on_frame, &delivery);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Repeats the connect request every 5 ms until the server reports a connection or 20 seconds
    // have passed. Setup stays outside the timed loop.
    for (;;) {
        configurator_client_connect(client, "127.0.0.1:0", address.c_str(), 1920, 1080, 10.0f);
        configurator_server_latch_connected(server);
        if (configurator_server_is_connected(server) || std::chrono::steady_clock::now() > deadline) {
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    const std::vector<u8> frame(static_cast<size_t>(state.range(0)), 0x5A);
    u64 sent = 0;
    for (auto _ : state) {
        // True at frames 0, 256, 512 and so on, so the first iteration also sends one, and its
        // cost is part of the measured time.
        if (sent % 256 == 0) {
            // The keep-alive the server's 5 s read limit needs.
            configurator_client_connect(client, "127.0.0.1:0", address.c_str(), 1920, 1080, 10.0f);
        }
        configurator_server_send_video_frame(server, frame.data(), static_cast<i32>(frame.size()), 0);
        // The increment comes first: after the first send this waits for a total of 1, which keeps
        // a single frame in flight.
        if (!delivery.waitFor(++sent)) {
            state.SkipWithError("frame not delivered within 10 s");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<i64>(state.iterations()) * state.range(0));
    // The client goes first, while the Delivery its callback points to is still alive; the
    // certificate folder is removed only after both ends are gone.
    configurator_client_destroy(client);
    configurator_server_destroy(server);
    std::filesystem::remove_all(folder);
}

// Baseline: the same frames (4-byte length, payload) over plain TCP.
void BM_FrameOverPlainTcp(benchmark::State& state) {
    using asio::ip::tcp;
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket sender(io);
    // Connecting before accepting works on one thread because the listening socket's backlog
    // completes the handshake.
    sender.connect(acceptor.local_endpoint());
    tcp::socket receiver = acceptor.accept();
    // Turns off Nagle's algorithm, which could otherwise hold back small writes and add delay to
    // the measured latency.
    sender.set_option(tcp::no_delay(true));
    Delivery delivery;
    // Uses the receiver and delivery by reference, so the thread must be joined before either goes
    // out of scope. Read errors come back as codes and end the thread instead of throwing out of
    // it.
    std::thread reader([&] {
        std::vector<u8> payload;
        for (;;) {
            std::array<u8, 4> header{};
            asio::error_code ec;
            asio::read(receiver, asio::buffer(header), ec);
            if (ec) {
                return;
            }
            // The length is big-endian and leaves out its own four bytes: 0, 0, 4, 1 gives 4 * 256
            // + 1 = 1025.
            const u32 n = (u32(header[0]) << 24) | (u32(header[1]) << 16) | (u32(header[2]) << 8) | header[3];
            payload.resize(n);
            asio::read(receiver, asio::buffer(payload), ec);
            if (ec) {
                return;
            }
            delivery.deliver();
        }
    });
    const std::vector<u8> frame(static_cast<size_t>(state.range(0)), 0x5A);
    u64 sent = 0;
    for (auto _ : state) {
        // The same message encoding as the TLS path.
        std::vector<u8> out(4);
        configurator::encode_video_frame(configurator::VideoFrameCodec::H264, frame, &out);
        // The first four bytes were set aside for the header and the encoder appends after them,
        // so they are taken off the length.
        const u32 n = static_cast<u32>(out.size() - 4);
        out[0] = static_cast<u8>(n >> 24);
        out[1] = static_cast<u8>(n >> 16);
        out[2] = static_cast<u8>(n >> 8);
        out[3] = static_cast<u8>(n);
        asio::write(sender, asio::buffer(out));
        if (!delivery.waitFor(++sent)) {
            state.SkipWithError("frame not delivered within 10 s");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<i64>(state.iterations()) * state.range(0));
    // Closing the sender ends the reader's blocking read with an error, which lets the join
    // return; without it the join would wait forever.
    sender.close();
    reader.join();
}

} // namespace

// Wall time is used because much of the work happens on other threads while this one sleeps, which
// its CPU time would not show.
BENCHMARK(BM_FrameOverTls)->Arg(1024)->Arg(64 * 1024)->Arg(1024 * 1024)->UseRealTime();
BENCHMARK(BM_FrameOverPlainTcp)->Arg(1024)->Arg(64 * 1024)->Arg(1024 * 1024)->UseRealTime();
