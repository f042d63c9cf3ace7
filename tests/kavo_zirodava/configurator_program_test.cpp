// The configurator as an operator uses it: the real streamer started with
// --configurator and certificates of the test's own authority, and the
// program's own configurator client connecting to it with the operator's
// certificate. In a network namespace of the test's own (the server listens
// on every interface and advertises itself by multicast).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>

#include "config/kavo_settings.h"
#include "e2e/loopback_projects.h"
#include "kavo_zirodava/configurator_streamer.h"
#include "kavo_zirodava/own_network_namespace.h"
#include "kavo_zirodava/program_process.h"
#include "services/configurator/configurator_client.h"
#include "services/configurator/test_certificates.h"
#include "utils/temp_folder.h"

namespace Kavo::test {
namespace {

// What the client's frame callback received (connection thread).
struct ReceivedFrames {
    std::mutex mutex; // ReceivedFrames::frames and ReceivedFrames::codec
    std::vector<std::vector<u8>> frames;
    u8 codec = 0;
    std::atomic<int> count{0};
};

void on_frame(const u8* data, u32 length, u8 codec, void* user) {
    auto* received = static_cast<ReceivedFrames*>(user);
    std::lock_guard lock(received->mutex);
    if (received->frames.size() < 3000) {
        received->frames.emplace_back(data, data + length);
    }
    received->codec = codec;
    received->count.fetch_add(1);
}

// Whether a coded frame (Annex B) holds a sequence parameter set: where a
// decoder can start.
bool holds_parameter_set(const std::vector<u8>& frame, bool hevc) {
    for (size_t i = 0; i + 3 < frame.size(); ++i) {
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1) {
            const u8 header = frame[i + 3];
            if (hevc ? ((header >> 1) & 0x3F) == 33 : (header & 0x1F) == 7) {
                return true;
            }
        }
    }
    return false;
}

// The size of every picture ffprobe decodes from an elementary stream, in order.
std::vector<std::pair<int, int>> decode(const std::string& path, bool hevc) {
    const std::string command = std::string("ffprobe -v error -f ") + (hevc ? "hevc" : "h264") +
                                " -show_entries frame=width,height -of csv=p=0 '" + path + "' 2>/dev/null";
    std::vector<std::pair<int, int>> sizes;
    if (FILE* out = ::popen(command.c_str(), "r")) {
        // One line a picture, "width,height," (blank lines between some).
        char line[128];
        while (std::fgets(line, sizeof line, out) != nullptr) {
            int w = 0;
            int h = 0;
            if (std::sscanf(line, "%d,%d", &w, &h) == 2) {
                sizes.emplace_back(w, h);
            }
        }
        ::pclose(out);
    }
    return sizes;
}

// The streamer with its configurator, started, and the port it listens on.
struct ConfiguredStreamer {
    ConfiguratorStreamerSetup setup;
    const configurator::TlsFiles& clientFiles = setup.clientFiles;
    std::unique_ptr<Program> program;
    int port = 0;

    explicit ConfiguredStreamer(const std::string& root) : setup(root) {
        program = std::make_unique<Program>(root, std::vector<std::string>{"--headless", "--configurator",
                                                                           "--project", setup.project});
        port = ConfiguratorStreamerSetup::awaitPort(*program);
        EXPECT_GT(port, 0) << "the configurator never listened:\n" << program->log();
    }
    ~ConfiguredStreamer() {
        program->signal(SIGTERM);
        EXPECT_EQ(program->waitExit(Program::kShutdownBound), 0) << program->err();
    }
};

// A connected client receives the streamer's encoded output within 5 s,
// at the size it asked for; the frames decode; a new size asked of a
// connected streamer reaches its encoder.
void configurator_client_receives_the_output(const std::string& root) {
    ConfiguredStreamer configured(root);
    ASSERT_GT(configured.port, 0);
    Program& streamer = *configured.program;
    const configurator::TlsFiles& clientFiles = configured.clientFiles;
    const std::string server = "127.0.0.1:" + std::to_string(configured.port);

    ReceivedFrames received;
    ConfiguratorClientHandle* client = configurator_client_create();
    configurator_client_set_tls_files(client, clientFiles);
    configurator_client_add_frame_callback(client, on_frame, &received);
    // The client's upkeep, once a frame of the operator's render loop, asking
    // for `width` x `height` at 1 Mbit/s, until `done` or the bound.
    auto drive = [&](i32 width, i32 height, double boundSeconds, auto done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(boundSeconds);
        while (std::chrono::steady_clock::now() < until) {
            configurator_client_connect(client, "0.0.0.0:0", server.c_str(), width, height, 1.0f);
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        return false;
    };
    // Connected first (a connection attempt waits a second after the
    // client's creation); then the frames, within 5 s of the connection.
    ASSERT_TRUE(drive(640, 360, Program::kEventBound, [&] { return configurator_client_is_connected(client); }))
        << "the client never connected:\n" << streamer.log();
    const auto connectedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(drive(640, 360, Program::kEventBound, [&] { return received.count.load() >= 1; }))
        << "no frame reached the client:\n" << streamer.log();
    std::printf("the client's first frame %.2f s after it connected\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - connectedAt).count());
    ASSERT_TRUE(drive(640, 360, Program::kEventBound, [&] { return received.count.load() >= 30; }))
        << received.count.load() << " frames reached the client:\n" << streamer.log();
    const double firstSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - connectedAt).count();
    std::printf("the client had 30 frames %.2f s after it connected\n", firstSeconds);
    EXPECT_TRUE(streamer.log().find("Configurator Client Connected") != std::string::npos) << streamer.log();

    // The frames decode, from the first sequence start (a parameter set)
    // of those received from `from` on; the sizes of the pictures, in order.
    auto decodeFrom = [&](size_t from, const std::string& name) {
        std::lock_guard lock(received.mutex);
        const bool hevc = received.codec == 1;
        size_t start = from;
        while (start < received.frames.size() && !holds_parameter_set(received.frames[start], hevc)) {
            ++start;
        }
        const std::string file = root + "/" + name;
        std::ofstream out(file, std::ios::binary);
        for (size_t i = start; i < received.frames.size(); ++i) {
            out.write(reinterpret_cast<const char*>(received.frames[i].data()),
                      static_cast<std::streamsize>(received.frames[i].size()));
        }
        out.close();
        return std::make_pair(received.frames.size() - start, decode(file, hevc));
    };
    const auto [firstSent, first] = decodeFrom(0, "first.bit");
    EXPECT_GE(first.size(), 20u) << "pictures decoded of the client's first " << firstSent << " frames";
    EXPECT_GE(first.size() + 2, firstSent) << "frames the client could not decode";
    for (const auto& [w, h] : first) {
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 360);
    }

    // Another size asked while connected reaches the encoder: the frames go
    // on, in a new sequence at that size.
    const size_t before = static_cast<size_t>(received.count.load());
    EXPECT_TRUE(drive(480, 270, Program::kEventBound,
                      [&] { return received.count.load() >= static_cast<int>(before) + 60; }))
        << "the frames stopped after the new size:\n"
        << streamer.log();
    const auto [secondSent, second] = decodeFrom(before, "second.bit");
    ASSERT_FALSE(second.empty()) << "nothing decoded of " << secondSent << " frames after the new size";
    EXPECT_EQ(second.back(), std::make_pair(480, 270)) << "the new size did not reach the encoder";
    EXPECT_GE(second.size() + 2, secondSent) << "frames the client could not decode";

    configurator_client_disconnect(client);
    configurator_client_destroy(client);
}

// A TCP relay on 127.0.0.1 that hands each chunk on 25 ms after it arrived,
// both ways: the operator's station across a wide-area network (a handshake
// of two round trips takes 100 ms and more).
class DelayingRelay {
public:
    explicit DelayingRelay(int target) : target_(target) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        ::listen(listener_, 16);
        socklen_t length = sizeof local;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~DelayingRelay() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    static void pump(int from, int to) {
        std::vector<char> buffer(65536);
        for (ssize_t n; (n = ::read(from, buffer.data(), buffer.size())) > 0;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            if (::write(to, buffer.data(), static_cast<size_t>(n)) != n) {
                break;
            }
        }
        ::shutdown(to, SHUT_WR);
    }
    void run() {
        for (int client; (client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(static_cast<u16>(target_));
            if (::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
                ::close(server);
                ::close(client);
                continue;
            }
            std::thread up(pump, client, server);
            pump(server, client);
            up.join();
            ::close(server);
            ::close(client);
        }
    }
    int target_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// One mutual-TLS handshake with the configurator at 127.0.0.1:port, as the
// operator's client makes it; whether it completed.
bool operator_handshake(const configurator::TlsFiles& files, int port, std::string* error) {
    asio::io_context io;
    asio::ssl::context context(asio::ssl::context::tls_client);
    context.load_verify_file(files.caPath);
    context.use_certificate_chain_file(files.certificatePath);
    context.use_private_key_file(files.keyPath, asio::ssl::context::pem);
    context.set_verify_mode(asio::ssl::verify_peer);
    asio::ssl::stream<asio::ip::tcp::socket> stream(io, context);
    asio::error_code ec;
    stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), static_cast<u16>(port)}, ec);
    if (!ec) {
        // A server that gives the handshake up closes it: the call ends.
        timeval bound{30, 0};
        ::setsockopt(stream.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        stream.handshake(asio::ssl::stream_base::client, ec);
    }
    *error = ec.message();
    return !ec;
}

// About 470 new connections a second from 200 other addresses, each silent
// for half a second, beside an operator 25 ms away whose client makes a new
// handshake every second: every one of the operator's handshakes completes.
void operator_handshakes_through_a_churn_of_connections(const std::string& root) {
    ConfiguredStreamer configured(root);
    ASSERT_GT(configured.port, 0);
    std::atomic<bool> stop{false};
    std::atomic<u64> opened{0};
    std::thread churn([&] {
        struct Held {
            int fd;
            std::chrono::steady_clock::time_point until;
        };
        std::deque<Held> held;
        const auto period = std::chrono::microseconds(1'000'000 / 470);
        auto next = std::chrono::steady_clock::now();
        for (u32 n = 0; !stop.load(); ++n) {
            const auto now = std::chrono::steady_clock::now();
            while (!held.empty() && held.front().until <= now) {
                ::close(held.front().fd);
                held.pop_front();
            }
            if (now < next) {
                std::this_thread::sleep_until(next);
                continue;
            }
            next += period;
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(0x7F000002u + n % 200); // 127.0.0.2 .. 127.0.0.201
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(static_cast<u16>(configured.port));
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
                if (fd >= 0) {
                    ::close(fd);
                }
                continue;
            }
            (void)::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
            held.push_back({fd, now + std::chrono::milliseconds(500)});
            opened.fetch_add(1);
        }
        for (const Held& h : held) {
            ::close(h.fd);
        }
    });
    // The churn at its rate first.
    while (opened.load() < 470) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const DelayingRelay wideArea(configured.port);
    constexpr int kHandshakes = 10;
    int completed = 0;
    std::string failures;
    for (int i = 0; i < kHandshakes; ++i) {
        const auto start = std::chrono::steady_clock::now();
        std::string error;
        if (operator_handshake(configured.clientFiles, wideArea.port(), &error)) {
            ++completed;
        } else {
            failures += " #" + std::to_string(i) + ": " + error;
        }
        std::this_thread::sleep_until(start + std::chrono::seconds(1));
    }
    const u64 churned = opened.load();
    stop.store(true);
    churn.join();
    std::printf("%d of %d handshakes completed beside %llu churned connections\n", completed, kHandshakes,
                static_cast<unsigned long long>(churned));
    EXPECT_EQ(completed, kHandshakes) << "failed:" << failures << "\n" << configured.program->log();
    EXPECT_TRUE(configured.program->running());
}

class ConfiguratorProgramTest : public TempFolderTest {};

TEST_F(ConfiguratorProgramTest, AConnectedClientReceivesTheOutputAtTheSizeItAskedFor) {
    run_in_own_network_namespace([&] { configurator_client_receives_the_output(root()); });
}

TEST_F(ConfiguratorProgramTest, AnOperatorsHandshakesCompleteThroughAChurnOfConnectionsFromOtherAddresses) {
    run_in_own_network_namespace([&] { operator_handshakes_through_a_churn_of_connections(root()); });
}

} // namespace
} // namespace Kavo::test
